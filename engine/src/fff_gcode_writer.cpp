// Stand-in for FffGcodeWriter until the G-code writer issues land: it writes
// no layers, only the finishing step's end and header to the output stream.
#include "fff_gcode_writer.h"

#include <cstring>
#include <iostream>
#include <string>

namespace plyra
{

FffGcodeWriter::FffGcodeWriter(SettingsBaseVirtual* processor)
    : SettingsMessenger(processor)
    , output(&std::cout)
{
}

void FffGcodeWriter::setOutputStream(std::ostream* stream)
{
    output = stream != nullptr ? stream : &std::cout;
}

std::ostream* FffGcodeWriter::getOutputStream() const
{
    return output;
}

void FffGcodeWriter::finalize()
{
    std::ostream& out = *output;
    if (out.tellp() != std::streampos(0))
    {
        // The stream held text before the slice (or cannot tell its
        // position): nothing of it is overwritten.
        out << end_comment;
        out.flush();
        return;
    }
    // A placeholder as wide as the header, so the rewrite covers only it.
    out << std::string(std::strlen(header) - 1, ';') << '\n';
    out << end_comment;
    if (out.seekp(0).fail())
    {
        out.clear(out.rdstate() & ~std::ios::failbit);
    }
    else
    {
        out << header;
        out.seekp(0, std::ios::end);
    }
    out.flush();
}

void FffGcodeWriter::writeGCode(SliceDataStorage&, TimeKeeper&)
{
}

} // namespace plyra
