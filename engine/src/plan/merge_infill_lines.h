// MergeInfillLines: writes runs of short parallel infill lines as one widened extrusion.
#ifndef PLYRA_PATHPLANNING_MERGE_INFILL_LINES_H
#define PLYRA_PATHPLANNING_MERGE_INFILL_LINES_H

#include "plan/gcode_path.h"
#include "geometry/intpoint.h"

#include <cstddef>
#include <vector>

namespace plyra
{

class ExtruderPlan;
class GCodeExport;
struct GCodePathConfig;

/*!
 * Narrow infill and skin areas come out as many very short parallel lines,
 * each reached by its own travel. Where a travel, a one-point line, a travel
 * and a second one-point line of the same infill or skin configuration lie
 * exactly one line width apart, this writes one travel to the middle of the
 * first line and one extrusion through the middles of the following lines,
 * as wide as the short lines are long.
 *
 * Built on the spot by the layer-plan writer for each path index; holds
 * references only (the exporter, the extruder plan's paths, the plan and
 * the travel configuration all outlive it).
 */
class MergeInfillLines
{
public:
    MergeInfillLines(GCodeExport& gcode, const std::vector<GCodePath>& paths, ExtruderPlan& extruder_plan, const GCodePathConfig& travel_config, coord_t nozzle_size, bool speed_equalize_flow_enabled,
                     double speed_equalize_flow_max);

    /*!
     * When the pattern starts at \p path_idx, writes the replacement moves,
     * leaves \p path_idx at the last path consumed (an extrusion path) and
     * returns true: the caller goes on with the path after it. Otherwise
     * writes nothing, leaves the index alone and returns false.
     */
    bool tryMergeAt(size_t& path_idx);

    /*!
     * Whether paths \p path_idx .. \p path_idx + 3 form the pattern; gives the
     * middles of the two lines and the merged width (microns).
     */
    bool canMergeAt(size_t path_idx, IntPoint& first_middle, IntPoint& second_middle, coord_t& width) const;

    /*!
     * Whether line a-b and line c-d (the second one printed after the first)
     * are short, parallel, one line width \p line_width apart and close.
     * \p width is written as soon as it is known, even when a later test fails.
     */
    bool checkLinePair(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d, coord_t line_width, IntPoint& first_middle, IntPoint& second_middle, coord_t& width) const;

    //! Whether some end of either segment lies within \p distance of the other segment.
    static bool linesAreClose(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d, coord_t distance);

    //! An extrusion to \p to as wide as \p new_width (microns) instead of the path's own width.
    void writeWidenedMove(const IntPoint& to, double speed, const GCodePath& path, coord_t new_width);

private:
    GCodeExport& gcode;
    const std::vector<GCodePath>& paths;
    ExtruderPlan& extruder_plan;
    const GCodePathConfig& travel_config;
    coord_t nozzle_size; //!< microns
    bool speed_equalize_flow_enabled;
    double speed_equalize_flow_max; //!< mm/s

    //! Writes the inserts due at path \p path_idx (the merged paths take \p merged_time seconds).
    void writeDueInserts(size_t path_idx, double merged_time);
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_MERGE_INFILL_LINES_H
