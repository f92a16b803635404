// Progress: the overall fraction of a slice from the progress of its seven
// weighted stages, reported to the host and, on request, as log lines.
#pragma once

#include <memory>

class IProgresFeedback;

namespace plyra
{

struct TimeKeeper;

/*!
 * Process-wide progress state: the stage sums (reset by every Slice call),
 * the host's receiver (kept after Slice returns) and the switch for progress
 * lines (set by the command-line program only). Slice runs one call at a
 * time; the report functions may be called from any engine thread.
 */
class Progress
{
public:
    //! The stages of a slice, in running order.
    enum class Stage : int
    {
        START = 0, //!< "start", weight 0
        SLICING = 1, //!< "slice": cutting meshes into layers
        PARTS = 2, //!< "layerparts": layer parts per layer
        INSET_SKIN = 3, //!< "inset+skin": walls and skins
        SUPPORT = 4, //!< "support"
        EXPORT = 5, //!< "export": G-code writing
        FINISH = 6, //!< "process": end of a mesh group; never started as a stage
    };
    static constexpr int stage_count = 7;

    //! Resets the running sums and the total weight to their table values.
    static void init();

    //! Replaces the receiver of progress fractions (null: none).
    static void setReceiver(std::shared_ptr<IProgresFeedback> receiver);
    static std::shared_ptr<IProgresFeedback> getReceiver();

    //! Whether every report is also written as a "Progress:" line to standard error.
    static void setShowProgressLines(bool show);

    /*!
     * Reports `done` of `total` steps of a stage as one overall fraction. A
     * total of 0 or less counts as a finished stage, so no inf or NaN ever
     * reaches the host. A receiver that throws costs one error line; the
     * slice goes on.
     */
    static void messageProgress(Stage stage, int done, int total);

    /*!
     * Marks the start of a stage: logs the time the previous stage took and
     * restarts the timer (nothing when the timer is null).
     */
    static void messageProgressStage(Stage stage, TimeKeeper* time_keeper);

    //! The stage's name as the progress lines show it.
    static const char* stageName(Stage stage);

    //! The overall fraction for `done` of `total` steps of a stage (what messageProgress sends).
    static float fraction(Stage stage, int done, int total);
};

} // namespace plyra
