// Stand-in for FffGcodeWriter until the G-code writer issues land: it writes
// no layers, only the finishing step's end and header to the output stream.
#pragma once

#include "settings/settings_base.h"
#include "utils/time_keeper.h"

#include <ostream>

namespace plyra
{

class SliceDataStorage;

/*!
 * The G-code writer. Its settings come from its parent (the processor, or the
 * mesh group while one is processed). The real writer owns a GCodeExport
 * whose output stream Slice redirects to the host's; this stand-in holds the
 * stream pointer itself.
 */
class FffGcodeWriter : public SettingsMessenger, NoCopy
{
public:
    //! The header line the finishing step writes at the start of the stream.
    static constexpr const char* header = ";FLAVOR:Marlin\n;GENERATOR.NAME:plyra\n";
    //! The comment that ends the G-code.
    static constexpr const char* end_comment = ";End of Gcode\n";

    explicit FffGcodeWriter(SettingsBaseVirtual* processor);

    //! Where G-code goes: standard output until Slice gives the host's stream.
    void setOutputStream(std::ostream* stream);
    std::ostream* getOutputStream() const;

    /*!
     * Ends the G-code with the end comment. On an empty stream it first
     * writes a placeholder as wide as the header and, after the end comment,
     * moves back to the start and writes the header over the placeholder. A
     * stream that cannot move back keeps the placeholder; text the stream
     * held before is never overwritten. Flushes.
     */
    void finalize();

    //! Writes the layers of the sliced group; the stand-in writes none.
    void writeGCode(SliceDataStorage& storage, TimeKeeper& time_keeper);

private:
    std::ostream* output;
};

} // namespace plyra
