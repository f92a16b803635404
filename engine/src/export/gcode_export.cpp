// GCodeExport: state, set-up from settings, line composition and the plain line writers.
#include "export/gcode_export.h"

#include "export/gcode_flavor_rules.h"
#include "export/gcode_number_format.h"
#include "export/gcode_words.h"
#include "settings/settings_base.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <streambuf>

namespace plyra
{

namespace
{

/*!
 * The put area of any stream buffer. What sputn does with bytes that fit
 * into the put area is defined as what sputc does with each of them: they are
 * copied there and the next pointer moves on. The exporter does that itself
 * for its lines, without the virtual call and its copy loop per line.
 */
struct PutArea : std::streambuf
{
    // Naming the protected member through PutArea satisfies the access check, yet the pointer's
    // type belongs to std::streambuf, so it applies to a buffer that is no PutArea. No cast is
    // needed and no PutArea object exists.
    static char* next(std::streambuf& buffer) { return (buffer.*&PutArea::pptr)(); }
    static char* end(std::streambuf& buffer) { return (buffer.*&PutArea::epptr)(); }
    // pbump takes an int, so the caller has to keep the count within that range; writeBytes does
    // so by comparing the size with LINE_CAPACITY.
    static void advance(std::streambuf& buffer, int count) { (buffer.*&PutArea::pbump)(count); }
};

} // namespace

GCodeExport::GCodeExport()
    : output_stream(&std::cout)
{
    // -1 is no percentage, so a fan that has been given no speed yet differs from one set to 0.
    // preSetup puts the same value back for each train in use.
    fan_speed.fill(-1.0);
    for (ExtruderTrainAttributes& attributes : extruder_attr)
    {
        attributes.extruder_character = 'E';
    }
}

GCodeExport::~GCodeExport() = default;

// Turns an extruder number into an array index and throws for one outside the arrays. The check
// comes before the cast, because -1 as std::size_t would become a huge index. The operation name
// goes into the message so that the failing call can be told from the text.
std::size_t GCodeExport::slot(int extruder, const char* operation)
{
    if (extruder < 0 || extruder >= MAX_EXTRUDERS)
    {
        throw std::out_of_range(std::string(operation) + ": extruder " + std::to_string(extruder) + " is outside 0.." + std::to_string(MAX_EXTRUDERS - 1));
    }
    return static_cast<std::size_t>(extruder);
}

// The exporter keeps the bare pointer, so the stream has to outlive the writing. A null stream is
// refused before any state changes.
void GCodeExport::setOutputStream(std::ostream* stream)
{
    if (stream == nullptr)
    {
        throw std::invalid_argument("GCodeExport::setOutputStream: the output stream is null");
    }
    output_stream = stream;
    // The remembered header position and length describe a place in the previous stream and mean
    // nothing in the new one.
    header_start.reset();
    header_reserved_length = 0;
}

void GCodeExport::setFlavor(GCodeFlavor new_flavor)
{
    flavor = new_flavor;
    // All MAX_EXTRUDERS slots get their letter, not just those in use: preSetup calls this before
    // it has read the extruder count.
    for (int extruder = 0; extruder < MAX_EXTRUDERS; ++extruder)
    {
        extruder_attr[static_cast<std::size_t>(extruder)].extruder_character = flavorExtruderLetter(flavor, extruder);
    }
    is_volumetric = flavorIsVolumetric(flavor);
}

// Loads the exporter's state from the settings: flavor and extruder count, then each train, then
// machine-wide values that need the trains checked. setInitialTemps relies on the flavor and count
// set here, so it comes later. Bad input ends in SliceAbandoned after a log line, with the values
// read up to then already stored.
void GCodeExport::preSetup(const SettingsBaseVirtual& global, const ExtruderSettingsList& trains)
{
    setFlavor(global.getSettingAsGCodeFlavor("machine_gcode_flavor"));
    firmware_retract = global.getSettingBoolean("machine_firmware_retract");
    use_extruder_offset_to_offset_coords = global.getSettingBoolean("machine_use_extruder_offset_to_offset_coords");
    const int count = global.getSettingAsCount("machine_extruder_count");
    // The per-extruder arrays have MAX_EXTRUDERS entries, so the count is checked before it bounds
    // a loop over them. A count of 0 is accepted and skips the train loops.
    if (count < 0 || count > MAX_EXTRUDERS)
    {
        logError("machine_extruder_count=%d: the G-code export handles 0 to %d extruders.\n", count, MAX_EXTRUDERS);
        throw SliceAbandoned("machine_extruder_count out of range");
    }
    extruder_count = count;
    const coord_t layer_height = global.getSettingInMicrons("layer_height");

    for (int extruder = 0; extruder < extruder_count; ++extruder)
    {
        const std::size_t n = static_cast<std::size_t>(extruder);
        // The list may be longer than the extruder count; entries past the count are not looked
        // at. A missing or null entry below it stops the slice here, which lets the later loop
        // over the trains dereference without a check.
        if (n >= trains.size() || trains[n] == nullptr)
        {
            logError("The G-code export has no settings for extruder train %d of machine_extruder_count=%d.\n", extruder, extruder_count);
            throw SliceAbandoned("no settings for extruder train " + std::to_string(extruder));
        }
        const SettingsBaseVirtual& train = *trains[n];
        ExtruderTrainAttributes& attributes = extruder_attr[n];

        // The micron getter scales by 1000 and the division undoes it: a density of 1.24 is read
        // as 1240 and stored as 1.24.
        attributes.density = static_cast<double>(train.getSettingInMicrons("material_density")) / 1000.0;
        const double radius = static_cast<double>(train.getSettingInMicrons("material_diameter")) / 1000.0 / 2.0;
        // Cross-section in mm², the factor between millimetres of filament and mm³ in eToVolume. A
        // diameter of 1.75 mm gives a radius of 0.875 mm and an area of about 2.405 mm².
        attributes.filament_area = 3.14159265358979323846 * radius * radius;
        attributes.prime_pos = Point3(train.getSettingInMicrons("extruder_prime_pos_x"), train.getSettingInMicrons("extruder_prime_pos_y"), train.getSettingInMicrons("extruder_prime_pos_z"));
        attributes.prime_pos_is_abs = train.getSettingBoolean("extruder_prime_pos_abs");
        attributes.nozzle_temp_enabled = train.getSettingBoolean("machine_nozzle_temp_enabled");
        attributes.prime_blob_enable = train.getSettingBoolean("prime_blob_enable");
        attributes.nozzle_size = train.getSettingInMicrons("machine_nozzle_size");
        attributes.nozzle_offset = IntPoint(train.getSettingInMicrons("machine_nozzle_offset_x"), train.getSettingInMicrons("machine_nozzle_offset_y"));
        attributes.material_guid = train.getSettingString("material_guid");
        attributes.material_name = train.getSettingString("material_name");
        attributes.material_key = train.getSettingString("material_key");
        attributes.start_code = train.getSettingString("machine_extruder_start_code");
        attributes.end_code = train.getSettingString("machine_extruder_end_code");
        attributes.last_retraction_prime_speed = train.getSettingInMillimetersPerSecond("retraction_prime_speed");
        attributes.nozzle_id = train.getSettingString("machine_nozzle_id");
        fan_speed[n] = -1.0;

        interval_cleanup_enabled[n] = train.getSettingBoolean("enable_extruder_interval_cleanup");
        max_interval_extrusion[n] = train.getSettingAsNumber("max_interval_extrusion_value");
        layer_cleanup_enabled[n] = train.getSettingBoolean("enable_extruder_layer_cleanup");
        cleanup_layer_interval[n] = train.getSettingAsCount("interval_layer_num_cleanup");
        cleanup_before_top_bottom_skin[n] = train.getSettingBoolean("enable_clean_extruder_before_top_bottom_Skin_layer");
        cleanup_code[n] = train.getSettingString("machine_extruder_clean_up_code");
        extruded_since_cleanup[n] = 0.0;
        layers_since_cleanup[n] = 0;

        attributes.nozzle_offset_z = train.getSettingInMicrons("machine_nozzle_offset_z");
        // Stored in whole microns, cut toward zero: a coefficient of 0.333 at a layer height of
        // 200 µm gives 66.6, kept as 66. A product that cannot be converted counts as 0.
        attributes.z_offset_overlap = truncateOr<coord_t>(train.getSettingAsNumber("z_offset_overlap_coefficient") * static_cast<double>(layer_height), 0);
        enable_preheat[n] = train.getSettingBoolean("enable_preheat");
        // The scan below writes a temperature just when it finds a matching command, so a value
        // from an earlier set-up would survive without this reset. The scan reads
        // attributes.end_code, which has to be assigned before it.
        attributes.end_code_temperature.reset();
        scanEndCodeTemperature(extruder);
    }

    machine_name = global.getSettingString("machine_name");
    machine_key = global.getSettingString("machine_key");
    layer_height_mm = global.getSettingAsNumber("layer_height");

    relative_extrusion = global.getSettingBoolean("relative_extrusion");
    new_line = flavorLineEnd(flavor);

    machine_max_feedrate_z = global.getSettingAsNumber("machine_max_feedrate_z");
    for (int extruder = 0; extruder < extruder_count; ++extruder)
    {
        // One train without a positive override is enough to put the machine's limit in force. If
        // all trains have one, current_max_z_feedrate keeps the value it had. The negated
        // comparison makes NaN count as no override too.
        if (! (trains[static_cast<std::size_t>(extruder)]->getSettingInMillimetersPerSecond("max_feedrate_z_override") > 0.0))
        {
            current_max_z_feedrate = machine_max_feedrate_z;
            break;
        }
    }

    estimate_calculator.setFirmwareDefaults(global);
}

// Looks in the extruder's own end code for the M109 that names this extruder and keeps its
// temperature. In the end code of extruder 1, "M109 T1 S180" gives 180, while "M109 T0 S200" or an
// M109 without T is passed over. With several matches the last one wins, as each overwrites the
// one before.
void GCodeExport::scanEndCodeTemperature(int extruder)
{
    ExtruderTrainAttributes& attributes = extruder_attr[slot(extruder, "scanEndCodeTemperature")];
    for (const std::string_view line : splitCodeLines(attributes.end_code))
    {
        if (line.size() <= 1 || line.front() == ';')
        {
            continue;
        }
        const GCodeWords words(line);
        if (! words.isCommand('M', 109))
        {
            continue;
        }
        try
        {
            const std::optional<int> tool = words.integer('T');
            const std::optional<double> temperature = words.number('S');
            if (tool && *tool == extruder && temperature)
            {
                attributes.end_code_temperature = truncateOr<int>(*temperature, 0);
            }
        }
        catch (const std::logic_error& error) // invalid_argument, out_of_range
        {
            // The line is a string_view without a terminating zero, so its length is passed along
            // with the pointer. A number that cannot be read abandons the slice instead of leaving
            // the temperature unset.
            logError("machine_extruder_end_code of extruder %d: malformed number in '%.*s' (%s).\n", extruder, static_cast<int>(line.size()), line.data(), error.what());
            throw SliceAbandoned("malformed number in machine_extruder_end_code");
        }
    }
}

// Gives the starting extruder its first-layer temperature and the others their standby
// temperature. It depends on preSetup for the extruder count and the flavor.
void GCodeExport::setInitialTemps(const ExtruderSettingsList& trains, int start_extruder)
{
    for (int extruder = 0; extruder < extruder_count; ++extruder)
    {
        const std::size_t n = static_cast<std::size_t>(extruder);
        if (n >= trains.size() || trains[n] == nullptr)
        {
            logError("The initial temperatures have no settings for extruder train %d.\n", extruder);
            throw SliceAbandoned("no settings for extruder train " + std::to_string(extruder));
        }
        const SettingsBaseVirtual& train = *trains[n];
        double temperature = 0.0;
        if (extruder == start_extruder)
        {
            temperature = train.getSettingAsNumber("material_print_temperature_layer_0");
            // 0 stands for no separate first-layer temperature: with 0 there and a print
            // temperature of 210, the extruder starts at 210.
            if (temperature == 0.0)
            {
                temperature = train.getSettingAsNumber("material_print_temperature");
            }
        }
        else
        {
            temperature = train.getSettingAsNumber("material_standby_temperature");
        }
        ExtruderTrainAttributes& attributes = extruder_attr[n];
        attributes.initial_temperature = truncateOr<int>(temperature, 0);
        // With the other flavors current_temperature stays as it is, so the exporter does not take
        // the nozzle to be at its initial temperature already.
        if (flavorStartsAtInitialTemperature(flavor))
        {
            attributes.current_temperature = attributes.initial_temperature;
        }
    }
}

// Starts the totals, the E position and the time estimate from zero. It also sets
// current_temperature to 0, undoing what setInitialTemps put there, whereas initial_temperature is
// kept.
void GCodeExport::resetTotalPrintTimeAndFilament()
{
    total_print_times.fill(0.0);
    for (ExtruderTrainAttributes& attributes : extruder_attr)
    {
        attributes.total_filament = 0.0;
        attributes.current_temperature = 0;
    }
    current_e_value = 0.0;
    last_output_e = 0.0;
    estimate_calculator.resetExtraTime();
    estimate_calculator.reset();
}

void GCodeExport::setFlowRateExtrusionSettings(double max_offset, double offset_factor)
{
    max_extrusion_offset = max_offset;
    extrusion_offset_factor = offset_factor;
}

// Unlike the accessors that go through slot, this one answers an unknown extruder with default
// settings instead of throwing. The default object is static so that the returned reference stays
// valid after the call.
const RetractionSettings& GCodeExport::getRetractionConfig(int extruder) const
{
    static const RetractionSettings no_retraction{};
    if (extruder < 0 || static_cast<std::size_t>(extruder) >= retraction_configs.size())
    {
        return no_retraction;
    }
    return retraction_configs[static_cast<std::size_t>(extruder)];
}

void GCodeExport::incrementLayersSinceCleanup(int extruder)
{
    ++layers_since_cleanup[slot(extruder, "incrementLayersSinceCleanup")];
}

bool GCodeExport::isLayerCleanupEnabled(int extruder) const
{
    return layer_cleanup_enabled[slot(extruder, "isLayerCleanupEnabled")];
}

void GCodeExport::addPrimeVolume(double mm3)
{
    activeAttributes().prime_volume += mm3;
}

// Changes one extruder under the same flavor rule as setInitialTemps, so the two have to stay in
// step.
void GCodeExport::setInitialTemperature(int extruder, double temperature)
{
    ExtruderTrainAttributes& attributes = extruder_attr[slot(extruder, "setInitialTemperature")];
    attributes.initial_temperature = truncateOr<int>(temperature, 0);
    if (flavorStartsAtInitialTemperature(flavor))
    {
        attributes.current_temperature = attributes.initial_temperature;
    }
}

const ExtruderTrainAttributes& GCodeExport::getExtruderAttributes(int extruder) const
{
    return extruder_attr[slot(extruder, "getExtruderAttributes")];
}

bool GCodeExport::cleanupBeforeTopBottomSkin(int extruder) const
{
    return cleanup_before_top_bottom_skin[slot(extruder, "cleanupBeforeTopBottomSkin")];
}

bool GCodeExport::isPreheatEnabled(int extruder) const
{
    return enable_preheat[slot(extruder, "isPreheatEnabled")];
}

double GCodeExport::getFanSpeed(int extruder) const
{
    return fan_speed[slot(extruder, "getFanSpeed")];
}

// Covers the time that updateTotalPrintTime has already moved into the totals; moves still held by
// the estimate calculator are not in the sum.
double GCodeExport::getSumTotalPrintTimes() const
{
    double sum = 0.0;
    for (const double seconds : total_print_times)
    {
        sum += seconds;
    }
    return sum;
}

// ---- Line composition ---------------------------------------------------

void GCodeExport::flushLineBuffer()
{
    if (line_length == 0)
    {
        return;
    }
    const std::size_t size = line_length;
    line_length = 0; // emptied first: a stream that throws leaves no half line behind for the next one
    writeBytes(line_buffer, size);
}

// Hands finished bytes to the stream by one of three ways: ostream::write for a stream with
// special state, a direct copy when the put area has room, and sputn otherwise. All output of the
// exporter in this part passes through here, so stream errors are settled in one place.
void GCodeExport::writeBytes(const char* data, std::size_t size)
{
    std::ostream& stream = *output_stream;
    const std::streamsize count = static_cast<std::streamsize>(size);
    // What ostream::write does, without building its guard object for every
    // line: a good stream with nothing tied to it and no unit buffering gets
    // the bytes straight into its buffer; any other stream goes the long way,
    // so its flushing and error state behave exactly as with write.
    if (stream.rdstate() != std::ios_base::goodbit || stream.tie() != nullptr || (stream.flags() & std::ios_base::unitbuf) != 0 || stream.rdbuf() == nullptr)
    {
        stream.write(data, count);
        return;
    }
    std::streambuf& buffer = *stream.rdbuf();
    char* const next = PutArea::next(buffer);
    // A buffer without a put area returns null, which is tested before the subtraction. With 40
    // bytes free, a line of 60 goes to sputn, which can empty the buffer and go on. The limit on
    // the size keeps the cast to int for pbump in range.
    if (next != nullptr && PutArea::end(buffer) - next >= count && size <= LINE_CAPACITY)
    {
        std::memcpy(next, data, size);
        PutArea::advance(buffer, static_cast<int>(count));
        return;
    }
    std::streamsize written = 0;
    try
    {
        written = buffer.sputn(data, count);
    }
    catch (...)
    {
        // As write: the stream turns bad, and the error goes on only when the stream asked for exceptions on badbit.
        if ((stream.exceptions() & std::ios_base::badbit) == 0)
        {
            stream.setstate(std::ios_base::badbit);
            return;
        }
        try
        {
            // With badbit in the exception mask, setstate itself throws. That failure is swallowed
            // so that the throw below passes on the buffer's own exception, which tells more about
            // the cause.
            stream.setstate(std::ios_base::badbit);
        }
        catch (const std::ios_base::failure&)
        {
        }
        throw;
    }
    // sputn reports a full disk or a closed sink by a short count rather than an exception, so the
    // count has to be compared.
    if (written != count)
    {
        stream.setstate(std::ios_base::badbit);
    }
}

// Collects text in the line buffer. Text longer than the whole buffer can't be held, so what is
// pending goes out before it to keep the order, and the text itself is written directly.
void GCodeExport::append(std::string_view text)
{
    if (text.size() > LINE_CAPACITY)
    {
        flushLineBuffer();
        writeRaw(text);
        return;
    }
    reserveLine(text.size());
    std::memcpy(line_buffer + line_length, text.data(), text.size());
    line_length += text.size();
}

void GCodeExport::appendInt(long long value)
{
    // The longest value, -9223372036854775808, takes 20 characters and a terminating zero, so 24
    // bytes hold any long long.
    char text[24];
    const auto length = std::snprintf(text, sizeof(text), "%lld", value);
    append(std::string_view(text, static_cast<std::size_t>(length)));
}

// The number is formatted straight into the line buffer, which is why room for the longest text is
// reserved beforehand. line_length moves on after the formatting has succeeded.
void GCodeExport::appendTrimmedDouble(int precision, double value)
{
    reserveLine(DOUBLE_TEXT_CAPACITY);
    const std::size_t length = formatTrimmedDouble(line_buffer + line_length, precision, value);
    if (length == 0)
    {
        // A length of 0 is the formatter's sign for infinity or NaN. The words already collected
        // for this line are thrown away, or they would end up in front of the next line if the
        // caller caught the exception.
        discardLine();
        logError("A number that is not finite (%f) cannot be written into the G-code; the line is dropped.\n", value);
        throw SliceAbandoned("non-finite number in the G-code output");
    }
    line_length += length;
}

// Goes past the line buffer. Text still waiting there would come out after this text, so a line
// built with append has to be ended before a raw write.
void GCodeExport::writeRaw(std::string_view text)
{
    writeBytes(text.data(), text.size());
}

// ---- Plain lines and comments --------------------------------------------

void GCodeExport::writeLine(std::string_view text)
{
    // The text and the line end go out separately, which spares building a joined string. The
    // count rises by one per call, even if the text holds line breaks of its own.
    writeRaw(text);
    writeRaw(new_line);
    ++line_count;
}

void GCodeExport::writeUncountedLine(std::string_view text)
{
    writeRaw(text);
    writeRaw(new_line);
}

// Keeps a comment on one line: a line break inside the text would let the rest of it reach the
// printer as a command. Tabs and bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
// Backslashes are not escaped, so the result cannot be turned back without doubt.
std::string GCodeExport::escapeControlCharacters(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        // Where char is signed, UTF-8 bytes are negative and would pass the test for codes below
        // 0x20; as unsigned values they lie above it.
        const unsigned char code = static_cast<unsigned char>(c);
        if (c == '\n')
        {
            escaped += "\\n";
        }
        else if (c == '\r')
        {
            escaped += "\\r";
        }
        else if ((code < 0x20 && c != '\t') || code == 0x7f)
        {
            static const char hex[] = "0123456789ABCDEF";
            escaped += "\\x";
            // The high half of the byte gives the first digit and the low half the second: 0x1B
            // becomes 1 and 11, written as \x1B.
            escaped += hex[code >> 4];
            escaped += hex[code & 0xf];
        }
        else
        {
            escaped += c;
        }
    }
    return escaped;
}

void GCodeExport::writeComment(std::string_view text)
{
    writeRaw(";");
    writeRaw(escapeControlCharacters(text));
    writeRaw(new_line);
}

void GCodeExport::writeTypeComment(PrintFeatureType type)
{
    const char* tag = typeCommentTag(type);
    // Feature types without a tag leave no line, so the last type comment in the G-code stays in
    // force for a reader.
    if (tag == nullptr)
    {
        return;
    }
    writeRaw(";TYPE:");
    writeRaw(tag);
    writeRaw(new_line);
}

void GCodeExport::writeWipeStart()
{
    writeUncountedLine(";WIPE_START");
}

void GCodeExport::writeWipeEnd()
{
    writeUncountedLine(";WIPE_END");
}

void GCodeExport::writeExtrusionMode(bool relative)
{
    writeLine(relative ? "M83 ;relative extrusion mode" : "M82 ;absolute extrusion mode");
}

// Puts the printer back into the state the exporter counts on after a custom code has run. The
// code is scanned for what it changes, and just those states are written again; write_mode forces
// the extrusion mode line regardless. The order matters: the extrusion mode comes after G90,
// because G90 can alter it. The returned changes tell the caller what else needs restoring.
InsertedCodeChanges GCodeExport::writeStateAfterInsertedCode(std::string_view code, bool write_mode, bool restore_tool)
{
    InsertedCodeChanges changes = changesOfInsertedCode(code, activeAttributes().extruder_character);
    // A code that selects another tool (a purge with the second nozzle)
    // leaves the printer extruding with it: every move after it is meant for
    // the current one.
    if (restore_tool && changes.tool && *changes.tool != current_extruder)
    {
        append(flavor == GCodeFlavor::Makerbot ? "M135 T" : "T");
        appendInt(current_extruder);
        endLine(true);
        // Marks the E coordinate as changed, since after the tool change the printer's E value
        // need not match the exporter's; writeEPosition is the method that states it again.
        changes.e_coordinate = true;
    }
    if (changes.positioning)
    {
        writeLine("G90 ;absolute positioning");
    }
    if (changes.units)
    {
        writeLine("G21 ;millimetres");
    }
    // Firmwares apply G90 and G91 to the extruder too: the mode follows them.
    if (write_mode || changes.extrusion_mode || changes.positioning)
    {
        writeExtrusionMode(relative_extrusion);
    }
    return changes;
}

// Tells the firmware which E value the exporter takes as current, without moving the filament.
// With relative extrusion there is no running E value to restore, so nothing is written.
void GCodeExport::writeEPosition()
{
    if (relative_extrusion || flavor == GCodeFlavor::BFB)
    {
        return;
    }
    append("G92 ");
    append(activeAttributes().extruder_character);
    appendTrimmedDoubleAt<5>(last_output_e);
    endLine(true);
}

void GCodeExport::writeDelay(double seconds)
{
    // Tested before the clamp: std::max(0.0, NaN) yields 0.0 and would hide the NaN, and infinity
    // would spoil the time estimate.
    if (! std::isfinite(seconds))
    {
        logWarning("A dwell of %f s cannot be written; it is left out.\n", seconds);
        return;
    }
    seconds = std::max(0.0, seconds);
    append("G4 P");
    // G4 P takes milliseconds, cut to whole ones: 1.5 s becomes P1500. The estimate below gets the
    // uncut seconds.
    appendInt(truncateOr<long long>(seconds * 1000.0, 0));
    endLine(true);
    estimate_calculator.addTime(seconds);
}

void GCodeExport::writeMicronsAsMm(coord_t microns)
{
    char text[MICRONS_TEXT_CAPACITY];
    writeRaw(std::string_view(text, formatMicronsAsMm(text, microns)));
}

// Uses the line buffer for formatting and empties it at once, so text already waiting there goes
// out too, ahead of the number.
void GCodeExport::writeTrimmedDouble(int precision, double value)
{
    appendTrimmedDouble(precision, value);
    flushLineBuffer();
}

// Splits at the delimiter and drops empty pieces. For "a,,b" the pieces are "a" and "b": the
// second round finds start and end both at 2 and adds nothing. After the last piece start is one
// past the size, which ends the loop; an empty text gives an empty list.
std::vector<std::string> GCodeExport::splitString(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        if (end > start)
        {
            pieces.emplace_back(text, start, end - start);
        }
        start = end + 1;
    }
    return pieces;
}

// ---- E bookkeeping ------------------------------------------------------------

void GCodeExport::refuseFilamentArea(double area) const
{
    logError("material_diameter of extruder %d gives a filament area of %f mm²: no extrusion amount can be computed.\n", current_extruder, area);
    throw SliceAbandoned("material_diameter is not positive");
}

// Volumetric flavors state E in mm³ already. Otherwise E is filament length: 10 mm of 1.75 mm
// filament is about 24.05 mm³.
double GCodeExport::eToVolume(double e) const
{
    if (is_volumetric)
    {
        return e;
    }
    return e * extruder_attr[static_cast<std::size_t>(current_extruder)].filament_area;
}

double GCodeExport::getCurrentExtrudedVolume() const
{
    const ExtruderTrainAttributes& attributes = extruder_attr[static_cast<std::size_t>(current_extruder)];
    double e = current_e_value;
    if (! firmware_retract)
    {
        // Takes retractions out of the E position. After extruding 100 and retracting 6.5, E is
        // 93.5 and 93.5 - 0 + 6.5 gives 100. If E was reset while retracted by 6.5, undoing the
        // retraction brings E to 6.5 and 6.5 - 6.5 + 0 gives 0, as nothing was printed.
        e = e - attributes.retraction_e_amount_at_e_start + attributes.retraction_e_amount_current;
    }
    return eToVolume(e);
}

// Sets E back to zero and books the volume since the last reset to the active extruder. It has to
// run while that extruder is still current, because both the filament area and the retraction
// amounts are read from it.
void GCodeExport::resetExtrusionValue()
{
    ExtruderTrainAttributes& attributes = activeAttributes();
    if (! relative_extrusion && flavor != GCodeFlavor::BFB) // BFB writes no E word at all
    {
        append("G92 ");
        append(attributes.extruder_character);
        append('0');
        endLine(true);
    }
    // Computed before E and the retraction amount at the start are overwritten below, since the
    // volume depends on both.
    const double volume = getCurrentExtrudedVolume();
    attributes.total_filament += volume;
    for (double& entry : attributes.extruded_volume_at_previous_n_retractions)
    {
        // The entries are volumes on the same scale as E, so they shift with its zero and may turn
        // negative. With 24 mm³ booked, an entry of 20 becomes -4 and still lies 4 mm³ back.
        entry -= volume;
    }
    current_e_value = 0.0;
    last_output_e = 0.0;
    attributes.retraction_e_amount_at_e_start = attributes.retraction_e_amount_current;
    estimate_calculator.setPositionE(0.0);
}

// In mm³. The current extruder's total lacks what it has extruded since the last E reset, so that
// part is added here. An unknown extruder has used nothing and gives 0 instead of an exception.
double GCodeExport::getTotalFilamentUsed(int extruder) const
{
    if (extruder < 0 || extruder >= MAX_EXTRUDERS)
    {
        return 0.0;
    }
    const double total = extruder_attr[static_cast<std::size_t>(extruder)].total_filament;
    if (extruder == current_extruder)
    {
        return total + getCurrentExtrudedVolume();
    }
    return total;
}

// Moves the estimated times into the totals and empties the calculator, so that a second call
// doesn't count the same moves twice. The elapsed time written afterwards is therefore the running
// sum up to this point in the G-code.
void GCodeExport::updateTotalPrintTime()
{
    const PerFeatureTimes times = estimate_calculator.calculate();
    for (std::size_t i = 0; i < NUM_PRINT_FEATURE_TYPES; ++i)
    {
        total_print_times[i] += times[i];
    }
    // Extra time belongs to no printed feature, so it is booked under NoFeature. It has to be read
    // before the reset on the next line.
    total_print_times[toIndex(PrintFeatureType::NoFeature)] += estimate_calculator.getExtraTime();
    estimate_calculator.resetExtraTime();
    estimate_calculator.reset();

    char text[DOUBLE_TEXT_CAPACITY];
    writeRaw(";TIME_ELAPSED:");
    writeRaw(std::string_view(text, formatFixedDecimals(text, 6, getSumTotalPrintTimes())));
    writeRaw(new_line);
}

} // namespace plyra
