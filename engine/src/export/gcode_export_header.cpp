// GCodeExport: the fixed-width header block, its in-place rewrite, and the classic header text.
#include "export/gcode_export.h"

#include "utils/engine_build.h"
#include "export/gcode_flavor_rules.h"
#include "export/gcode_number_format.h"
#include "utils/checked_conversion.h"
#include "utils/date.h"
#include "utils/logoutput.h"

#include <cmath>
#include <ostream>

namespace plyra
{

namespace
{

// Builds the comment header that opens a G-code file, in a fixed-width form that can be replaced
// in place and a classic form of plain text. writeHeaderBlock goes first: it reserves room for the
// longest block expected, writes a provisional one with padding, and records the start and the
// reserved length. Once the real totals are known, rewriteHeaderBlock builds the block again and
// overwrites exactly that room, then returns to the end of the stream. The classic getFileHeader
// changes no state and takes no part in this.
const char* const HEADER_GENERATOR_VERSION = "4.4.0";
// Used by getFileHeader; the fixed-width block reports the constant above instead.
const char* const CLASSIC_HEADER_GENERATOR_VERSION = "4.5.0";
// The command-line engine is an older build and says so in either header.
const char* const COMMAND_LINE_GENERATOR_VERSION = "4.2.6";

// Gives the caller's version for a library build and the command-line version otherwise, whichever
// header is being built.
const char* generatorVersion(const char* library_version)
{
    return engineBuild() == EngineBuild::CommandLine ? COMMAND_LINE_GENERATOR_VERSION : library_version;
}

// Lets the header be built from lists shorter than the extruder count, or empty ones, as long as
// the caller names a fallback. The negative test comes before the cast, which would turn -1 into a
// huge index.
template<typename T>
T entryOr(const std::vector<T>& list, int index, T fallback)
{
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)] : fallback;
}

// An extruder beyond the end of the list counts as unused.
bool usedFlag(const std::vector<bool>& list, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < list.size() && list[static_cast<std::size_t>(index)];
}

//! Text of an integer as the stream writes it.
template<typename Int>
std::string integerText(Int value)
{
    return std::to_string(value);
}

/*!
 * The box the header reports: the print box, or when nothing was extruded a
 * stand-in box that readers recognise (the print box itself stays as it is).
 */
AABB3D reportedBox(const AABB3D& box, coord_t empty_min)
{
    // A maximum below the minimum marks a box that no point was added to; testing X is enough to
    // tell. With empty_min 1000000 the header shows a minimum of 1000 mm and a maximum of 0.001
    // mm.
    if (box.max.x < box.min.x)
    {
        return AABB3D(Point3(empty_min, empty_min, empty_min), Point3(1, 1, 1));
    }
    return box;
}

//! The diameter in mm of filament with this cross-section in mm² (0 for none).
double filamentDiameter(double area)
{
    // Solves area = pi * r^2 for the diameter: 2.405 mm² gives about 1.75 mm. The test also turns
    // a NaN area into 0.
    return area > 0.0 ? 2.0 * std::sqrt(area / 3.14159265358979323846) : 0.0;
}

} // namespace

// Numbers are padded to a set width, so the block keeps its length when values change between the
// first writing and the rewrite. The length still depends on the names and keys, the set of used
// extruders and whether a print time is given. Each call also replaces header_length.
std::string GCodeExport::getFixedWidthHeader(const std::vector<bool>& extruder_is_used, std::optional<double> print_time, const std::vector<double>& filament_used, const std::vector<double>& material_weights, const std::vector<std::string>& material_names, const std::vector<std::string>& material_keys)
{
    const std::string& nl = new_line;
    std::string header;
    header.reserve(2048);
    const auto line = [&](const std::string& text) { header += text; header += nl; };

    const bool full = flavorHasFullHeader(flavor);
    // A flavor without the full header gets these short lines ahead of the block, and below it a
    // single extruder section, for extruder 0, whatever extruder_is_used says.
    if (! full)
    {
        line(";FLAVOR:QuonGCode");
        if (print_time)
        {
            // Without a print time the line is left out, not filled with a dummy, which makes the
            // block shorter. writeHeaderBlock allows for this when it measures.
            line(";TIME:" + formatFixedWidth(*print_time, 10));
        }
        line(";MATERIAL:" + formatFixedWidth(entryOr(filament_used, 0, 0.0), 10));
        line(";MATERIAL2:0");
    }
    line(";START_OF_HEADER");
    line(std::string(";FLAVOR:") + (full ? toString(flavor) : std::string("SD CARD")));
    line(std::string(";GENERATOR.VERSION:") + generatorVersion(HEADER_GENERATOR_VERSION));
    line(";GENERATOR.BUILD_DATE:" + Date::getDate().toStringDashed());
    line(";TARGET_MACHINE.NAME:" + escapeControlCharacters(machine_name));
    line(";TARGET_MACHINE.KEY:" + escapeControlCharacters(machine_key));

    // Missing list entries become 0 or an empty string, so a section has the same lines for any
    // input. The classic header leaves such lines out instead.
    const auto extruder_lines = [&](int extruder) {
        const std::string prefix = ";EXTRUDER_TRAIN." + std::to_string(extruder);
        const ExtruderTrainAttributes& attributes = extruder_attr[static_cast<std::size_t>(extruder)];
        line(prefix + ".INITIAL_TEMPERATURE:" + formatFixedWidth(attributes.initial_temperature, 7));
        line(prefix + ".MATERIAL.VOLUME_USED:" + formatFixedWidth(entryOr(filament_used, extruder, 0.0), 10));
        line(prefix + ".MATERIAL.WEIGHT_USED:" + formatFixedWidth(entryOr(material_weights, extruder, 0.0), 10));
        line(prefix + ".MATERIAL.NAME:" + escapeControlCharacters(entryOr(material_names, extruder, std::string())));
        line(prefix + ".MATERIAL.KEY:" + escapeControlCharacters(entryOr(material_keys, extruder, std::string())));
        // nozzle_size is in µm: 400 is reported as 0.4 mm.
        line(prefix + ".NOZZLE.DIAMETER:" + formatFixedWidth(static_cast<double>(attributes.nozzle_size) / 1000.0, 4));
        // The filament's diameter in mm: without it a reader cannot turn the
        // volumes above or the E amounts of the body into lengths and widths.
        line(prefix + ".MATERIAL.DIAMETER:" + formatFixedWidth(filamentDiameter(attributes.filament_area), 7));
    };
    if (full)
    {
        for (int extruder = 0; extruder < extruder_count; ++extruder)
        {
            if (usedFlag(extruder_is_used, extruder))
            {
                extruder_lines(extruder);
            }
        }
    }
    else
    {
        extruder_lines(0);
    }

    line(";PRINT.BUILD_TEMPERATURE:" + formatFixedWidth(build_temperature, 7));
    line(";PRINT.CHAMBER_TEMPERATURE:" + formatFixedWidth(chamber_temperature, 7));
    if (print_time)
    {
        // The fraction of a second is cut off before formatting, so 59.9 is reported as 59.
        line(";PRINT.TIME:" + formatFixedWidth(truncateOr<long long>(*print_time, 0), 10));
    }
    // The box is in µm and the lines below are in mm, hence the division by 1000.
    const AABB3D box = reportedBox(total_bounding_box, 1000000);
    line(";PRINT.SIZE.MIN.X:" + formatFixedWidth(box.min.x / 1000.0, 7));
    line(";PRINT.SIZE.MIN.Y:" + formatFixedWidth(box.min.y / 1000.0, 7));
    line(";PRINT.SIZE.MIN.Z:" + formatFixedWidth(box.min.z / 1000.0, 7));
    line(";PRINT.SIZE.MAX.X:" + formatFixedWidth(box.max.x / 1000.0, 7));
    line(";PRINT.SIZE.MAX.Y:" + formatFixedWidth(box.max.y / 1000.0, 7));
    line(";PRINT.SIZE.MAX.Z:" + formatFixedWidth(box.max.z / 1000.0, 7));
    line(";PRINT.TOTAL.LAYERS:" + formatFixedWidth(layer_count, 7));
    line(";PRINT.TOTAL.LINES:" + formatFixedWidth(line_count, 10));
    // Modes 1 and 2 are the ones in which fan and temperature commands for extruder 0 are copied
    // to tool 1. Any other value writes no mode line.
    switch (print_mode)
    {
    case 0:
        line(";PRINT.MODE:Regular");
        break;
    case 1:
        line(";PRINT.MODE:Mirror");
        break;
    case 2:
        line(";PRINT.MODE:Duplication");
        break;
    default:
        break;
    }
    // One line is written for each key in the table, even when its time is 0, so the number of
    // lines does not depend on what was printed.
    for (const HeaderTimeKey& key : HEADER_TIME_KEYS)
    {
        line(std::string(";PRINT_TIME.LINE_TYPE.") + key.key + ":" + formatFixedWidth(total_print_times[toIndex(key.type)], 10));
    }
    line(";END_OF_HEADER");

    // Covers the block alone; the padding that writeHeaderBlock adds is not counted.
    header_length = header.size();
    return header;
}

// Writes values at their natural length, so the text cannot be swapped in place for a later one.
// Flavors with the full header return from the first branch; the others get a few short lines,
// with extra ones for QuonGCode and RepRap.
std::string GCodeExport::getFileHeader(const std::vector<bool>& extruder_is_used, std::optional<double> print_time, const std::vector<double>& filament_used, const std::vector<double>& material_weights, const std::vector<std::string>& material_names, const std::vector<std::string>& material_keys) const
{
    const std::string& nl = new_line;
    std::string header;
    const auto line = [&](const std::string& text) { header += text; header += nl; };
    const std::size_t count = static_cast<std::size_t>(extruder_count);

    if (flavorHasFullHeader(flavor))
    {
        line(";START_OF_HEADER");
        line(";HEADER_VERSION:0.1");
        line(";FLAVOR:" + toString(flavor));
        line(";GENERATOR.NAME:Velmora_Drevnik");
        line(std::string(";GENERATOR.VERSION:") + generatorVersion(CLASSIC_HEADER_GENERATOR_VERSION));
        line(";GENERATOR.BUILD_DATE:" + Date::getDate().toStringDashed());
        line(";TARGET_MACHINE.NAME:" + escapeControlCharacters(machine_name));
        line(";TARGET_MACHINE.Key:" + escapeControlCharacters(machine_key));
        for (int extruder = 0; extruder < extruder_count; ++extruder)
        {
            if (! usedFlag(extruder_is_used, extruder))
            {
                continue;
            }
            const std::size_t n = static_cast<std::size_t>(extruder);
            const ExtruderTrainAttributes& attributes = extruder_attr[n];
            const std::string prefix = ";EXTRUDER_TRAIN." + std::to_string(extruder);
            line(prefix + ".INITIAL_TEMPERATURE:" + integerText(attributes.initial_temperature));
            // A list is used when it covers the whole extruder count, which makes the index n
            // valid. With two extruders and one entry, the line is left out for both, even though
            // extruder 0 has a value.
            if (filament_used.size() >= count)
            {
                line(prefix + ".MATERIAL.VOLUME_USED:" + integerText(truncateOr<long long>(filament_used[n], 0)));
            }
            if (material_weights.size() >= count)
            {
                line(prefix + ".MATERIAL.WEIGHT_USED:" + integerText(truncateOr<long long>(material_weights[n], 0)));
            }
            // An empty name writes no line here, whereas the fixed-width block keeps the line with
            // nothing after the colon.
            if (material_names.size() >= count && ! material_names[n].empty())
            {
                line(prefix + ".MATERIAL.NAME:" + escapeControlCharacters(material_names[n]));
            }
            if (material_keys.size() >= count && ! material_keys[n].empty())
            {
                line(prefix + ".MATERIAL.KEY:" + escapeControlCharacters(material_keys[n]));
            }
            line(prefix + ".NOZZLE.DIAMETER:" + fixedDecimals(static_cast<float>(attributes.nozzle_size / 1000.0), 6));
            line(prefix + ".NOZZLE.NAME:" + escapeControlCharacters(attributes.nozzle_id));
        }
        if (print_time)
        {
            line(";PRINT.TIME:" + integerText(truncateOr<unsigned long long>(*print_time, 0)));
        }
        const AABB3D box = reportedBox(total_bounding_box, 1000);
        line(";PRINT.SIZE.MIN.X:" + fixedDecimals(box.min.x / 1000.0, 6));
        line(";PRINT.SIZE.MIN.Y:" + fixedDecimals(box.min.y / 1000.0, 6));
        line(";PRINT.SIZE.MIN.Z:" + fixedDecimals(box.min.z / 1000.0, 6));
        line(";PRINT.SIZE.MAX.X:" + fixedDecimals(box.max.x / 1000.0, 6));
        line(";PRINT.SIZE.MAX.Y:" + fixedDecimals(box.max.y / 1000.0, 6));
        line(";PRINT.SIZE.MAX.Z:" + fixedDecimals(box.max.z / 1000.0, 6));
        line(";END_OF_HEADER");
        return header;
    }

    line(";FLAVOR:" + toString(flavor));
    // 6666 is written when the print time is not known, so the line is present either way.
    line(";TIME:" + (print_time ? integerText(truncateOr<long long>(*print_time, 0)) : std::string("6666")));
    if (flavor == GCodeFlavor::QuonGCode)
    {
        line(";MATERIAL:" + (filament_used.empty() ? std::string("6666") : integerText(truncateOr<long long>(filament_used[0], 0))));
        // A missing second entry is reported as 0, while a missing first one gets the same 6666 as
        // the time.
        line(";MATERIAL2:" + (filament_used.size() < 2 ? std::string("0") : integerText(truncateOr<long long>(filament_used[1], 0))));
        line(";NOZZLE_DIAMETER:" + fixedDecimals(extruder_attr[0].nozzle_size / 1000.0, 6));
    }
    else if (flavor == GCodeFlavor::RepRap)
    {
        const double area = extruder_attr[0].filament_area;
        // Volume in mm³ divided by area in mm² gives mm, and the factor 1000 makes it metres: 2405
        // / (2.405 * 1000) is 1 m. No list or no positive area gives 0 and avoids a division by
        // zero.
        const double metres = (filament_used.empty() || ! (area > 0.0)) ? 0.0 : filament_used[0] / (area * 1000.0);
        line(";Filament used: " + fixedDecimals(metres, 6) + "m");
        line(";Layer height: " + fixedDecimals(layer_height_mm, 6));
    }
    return header;
}

// Writes the provisional block and reserves the room that rewriteHeaderBlock later fills. Names
// and keys are measured as given here, so longer ones at the end may no longer fit.
void GCodeExport::writeHeaderBlock(const std::vector<bool>& extruder_is_used, std::optional<double> print_time, const std::vector<double>& filament_used, const std::vector<double>& material_weights, const std::vector<std::string>& material_names, const std::vector<std::string>& material_keys)
{
    // The longest block this print can have at the end: every extruder used, a print time given.
    const std::vector<bool> all_used(static_cast<std::size_t>(std::max(extruder_count, 1)), true);
    // The time passed is 0.0 because its presence is what adds lines; its value is formatted to a
    // fixed width. This call comes before the real one so that header_length ends up describing
    // the block that is written.
    const std::size_t longest = getFixedWidthHeader(all_used, 0.0, filament_used, material_weights, material_names, material_keys).size();
    const std::string block = getFixedWidthHeader(extruder_is_used, print_time, filament_used, material_weights, material_names, material_keys);

    // One padding comment line after the block always, so any shorter final block can be padded to the same room.
    const std::size_t minimal_padding = 1 + new_line.size();
    // With longest 1800, a block of 1500 and a one-byte newline, 1802 bytes are reserved. The
    // padding is then 302: a semicolon, 300 spaces and the newline.
    header_reserved_length = std::max(longest, block.size()) + minimal_padding;

    const std::streamoff position = output_stream->tellp();
    // tellp returns -1 when the stream has failed or cannot report a position, as with some pipes.
    if (position >= 0)
    {
        header_start = static_cast<long long>(position);
    }
    else
    {
        header_start.reset(); // the stream cannot tell where it is: the block cannot be rewritten
    }
    writeRaw(block);
    const std::size_t padding = header_reserved_length - block.size();
    writeRaw(";");
    writeRaw(std::string(padding - minimal_padding, ' '));
    writeRaw(new_line);
    // The empty line that separates the header block from the body; outside
    // the reserved room, so a rewrite of the block never touches it.
    writeRaw(new_line);
}

// Replaces the provisional block with the final one and returns whether that worked. The checks
// for a known start, enough room and a working stream come before the first write, so a refusal
// there leaves the file's header as it was.
bool GCodeExport::rewriteHeaderBlock(const std::vector<bool>& extruder_is_used, std::optional<double> print_time, const std::vector<double>& filament_used, const std::vector<double>& material_weights, const std::vector<std::string>& material_names, const std::vector<std::string>& material_keys)
{
    if (! header_rewritable)
    {
        return false; // the caller knows and has said so at its own verbosity
    }
    const std::string block = getFixedWidthHeader(extruder_is_used, print_time, filament_used, material_weights, material_names, material_keys);
    if (! header_start)
    {
        logWarning("The G-code header block cannot be rewritten: no block was written at a known stream position. The header at the start stays as it was.\n");
        return false;
    }
    const std::size_t minimal_padding = 1 + new_line.size();
    // This also protects the subtractions further down: the sizes are unsigned, and a block that
    // is too long would wrap around to a huge padding.
    if (block.size() + minimal_padding > header_reserved_length)
    {
        logWarning("The final G-code header block (%zu bytes) does not fit the %zu bytes reserved at the start; the header at the start stays as it was.\n", block.size(), header_reserved_length);
        return false;
    }
    std::ostream& stream = *output_stream;
    // Flushing first brings out errors from earlier buffered writes, so they are not mistaken for
    // a failure of the rewrite.
    stream.flush();
    if (! stream.good())
    {
        logWarning("The G-code header block cannot be rewritten: the output stream is in a failed state.\n");
        return false;
    }
    // The end is remembered because the body is already written, and output must continue after
    // it.
    const std::streampos end = stream.tellp();
    if (end < 0)
    {
        logWarning("The G-code header block cannot be rewritten: the output stream cannot seek.\n");
        // The failure is cleared so that the caller can go on writing to a stream that merely
        // cannot seek.
        stream.clear();
        return false;
    }
    stream.seekp(static_cast<std::streamoff>(*header_start));
    if (! stream.good())
    {
        logWarning("The G-code header block cannot be rewritten: seeking back to the header failed; the header at the start stays as it was.\n");
        // seekp does nothing while the stream is in a failed state, so the state is cleared before
        // going back to the end, and once more in case that seek fails too.
        stream.clear();
        stream.seekp(end);
        stream.clear();
        return false;
    }
    const std::size_t padding = header_reserved_length - block.size();
    // Block, semicolon, spaces and newline together are exactly header_reserved_length bytes, so
    // the old block is covered completely and the empty line after it stays untouched.
    std::string text = block;
    text += ';';
    text.append(padding - minimal_padding, ' ');
    text += new_line;
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Without this seek, anything written later would overwrite the start of the body.
    stream.seekp(end);
    stream.flush();
    // Error bits stay set until cleared, so one test here covers the write, the seek and the
    // flush.
    if (! stream.good())
    {
        logWarning("Writing the final G-code header block failed.\n");
        stream.clear();
        return false;
    }
    return true;
}

} // namespace plyra
