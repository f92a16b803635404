// FffGcodeWriter: the start of the G-code file and the move between mesh groups.
#include "writer/fff_gcode_writer.h"

#include "utils/engine_build.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "export/print_feature.h"
#include "storage/slice_data_storage.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace plyra
{
namespace
{

// The values are kept in a plain int and passed to the exporter as numbers, so they must not be
// renumbered on this side alone.
enum PrintMode
{
    regular_mode = 0,
    mirror_mode = 1,
    duplication_mode = 2,
};

// Case-sensitive, and a match may lie anywhere in the text, including inside a longer word.
bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

//! A double as a stream writes it by default: up to six significant digits, no trailing zeros.
std::string defaultFormat(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

//! Replaces the first "Xinitial_offset_x_pos" of a start code line by the head's X offset.
std::string substituteXOffset(std::string line, const std::string& machine_key, int start_extruder)
{
    static const std::string token = "Xinitial_offset_x_pos";
    const size_t found = line.find(token);
    if (found == std::string::npos)
    {
        return line;
    }
    // The token includes the axis letter, so each replacement brings its own X. Start extruder 0
    // gives X-24 on a "420_boreas" machine and X-5 elsewhere; any other start extruder gives X380
    // or X355.
    const bool boreas = contains(machine_key, "420_boreas");
    const char* replacement = start_extruder == 0 ? (boreas ? "X-24" : "X-5") : (boreas ? "X380" : "X355");
    return line.replace(found, token.size(), replacement);
}

} // namespace

// Reads the bed temperature under the given key from the train that prints the outer wall. On
// machines with "730" in their name, a chamber more than 10 degrees hotter than a heated bed
// raises the result to 10 below the chamber: bed 60 and chamber 80 give 70, while chamber 70
// leaves 60. A bed of 0 stays 0.
double FffGcodeWriter::bedTemperature(const SliceDataStorage& storage, const char* key) const
{
    const MeshGroup& group = *storage.meshgroup;
    int wall_extruder = getSettingAsCount("wall_0_extruder_nr");
    // An index outside the extruder slots falls back to 0. writeStartCode applies the same rule,
    // so the bed and chamber values come from the same train.
    if (wall_extruder < 0 || wall_extruder > extruderSlotCount(*this) - 1)
    {
        wall_extruder = 0;
    }
    const ExtruderTrain& wall_train = group.getExtruderTrain(wall_extruder);
    const double chamber = wall_train.getSettingAsNumber("chamber_temperature");
    const double bed = wall_train.getSettingAsNumber(key);
    return contains(getSettingString("machine_name"), "730") && bed > 0 && chamber > bed + 10 ? chamber - 10 : bed;
}

// The order of output matters here: the mode line is found first because it decides later steps,
// then come the header, homing, chamber and bed, nozzle heating, the user's start code, and last
// the exporter state and the opening retraction. The trains are modified on the way, so the
// storage cannot be const.
void FffGcodeWriter::writeStartCode(SliceDataStorage& storage, int start_extruder)
{
    MeshGroup& group = *storage.meshgroup;
    const std::vector<bool> used = storage.getExtrudersUsed();
    const int extruder_count = extruderSlotCount(*this);
    const GCodeFlavor flavor = exporter.getFlavor();
    const std::string machine_name = getSettingString("machine_name");
    const std::string machine_key = getSettingString("machine_key");
    const bool quon = flavor == GCodeFlavor::QuonGCode;
    const bool vorlane = flavor == GCodeFlavor::Vorlane;

    // The print mode of the two heads comes from an "M605" line of the start code.
    const std::string start_code = getSettingString("machine_start_gcode");
    std::vector<std::string> lines = GCodeExport::splitString(start_code, '\n');
    std::string mode_line;
    int print_mode = regular_mode;
    // The first M605 line with S4 or S2 sets the mode, S4 being tested first. An M605 line with
    // neither is passed over and stays in the list.
    for (auto line = lines.begin(); line != lines.end(); ++line)
    {
        if (! contains(*line, "M605"))
        {
            continue;
        }
        if (contains(*line, "S4"))
        {
            print_mode = mirror_mode;
        }
        else if (contains(*line, "S2"))
        {
            print_mode = duplication_mode;
        }
        else
        {
            continue;
        }
        // The text is copied before the erase destroys it, and the loop has to end right after,
        // since erasing invalidates the iterator.
        mode_line = *line;
        lines.erase(line);
        break;
    }
    exporter.setPrintMode(print_mode);

    {
        const HeaderStatistics statistics = collectHeaderStatistics(used, static_cast<size_t>(extruder_count));
        exporter.writeHeaderBlock(used, statistics.print_time, statistics.materials, statistics.weights, statistics.names, statistics.keys);
        header_written = true;
    }

    // The Quon flavour gets neither the homing command nor the mode line from here, and the
    // chamber command below is left out for it as well.
    if (! quon)
    {
        if (! contains(machine_name, "730"))
        {
            exporter.writeUncountedLine("G28");
        }
        if (! mode_line.empty())
        {
            exporter.writeUncountedLine(mode_line);
        }
    }

    int wall_extruder = getSettingAsCount("wall_0_extruder_nr");
    if (wall_extruder < 0 || wall_extruder > extruder_count - 1)
    {
        wall_extruder = 0;
    }
    const ExtruderTrain& wall_train = group.getExtruderTrain(wall_extruder);
    const double chamber = wall_train.getSettingAsNumber("chamber_temperature");
    // A negative value suppresses the command, whereas 0 still writes "M141 S0".
    if (chamber >= 0 && ! quon)
    {
        exporter.writeLine("M141 S" + defaultFormat(chamber));
    }

    // A printer without a heated bed gets no bed temperature, nor does its header name one.
    const bool heated_bed = getSettingBoolean("machine_heated_bed");
    const double bed = heated_bed ? bedTemperature(storage, "material_bed_temperature_layer_0") : 0.0;
    if (heated_bed)
    {
        exporter.writeBedTemperatureCommand(bed, false);
    }
    // Both values are recorded even if no command was written; without a heated bed the recorded
    // bed value is 0.
    exporter.setBuildTemperature(bed);
    exporter.setChamberTemperature(chamber);

    if (vorlane)
    {
        // The printer is on its first head from here; a print that starts on
        // another one must get its tool change below.
        exporter.writeUncountedLine("T0");
        exporter.setSelectedExtruder(0);
    }

    // The start extruder heats to its first-layer temperature, the others wait on standby.
    auto startTemperature = [&](int extruder) {
        const ExtruderTrain& train = group.getExtruderTrain(extruder);
        if (extruder != start_extruder)
        {
            return train.getSettingAsNumber("material_standby_temperature");
        }
        const double first_layer = train.getSettingAsNumber("material_print_temperature_layer_0");
        // A first-layer temperature of 0 means unset: 0 with a print temperature of 210 gives 210.
        return first_layer != 0 ? first_layer : train.getSettingAsNumber("material_print_temperature");
    };
    // The list of used extruders may be shorter than the slot count, so an index past its end
    // counts as unused.
    auto isUsed = [&used](int extruder) { return static_cast<size_t>(extruder) < used.size() && used[static_cast<size_t>(extruder)]; };

    if (! quon && ! vorlane)
    {
        // In mirror and duplication mode no tool is selected here.
        if ((extruder_count >= 1 || flavor == GCodeFlavor::RepRap) && print_mode == regular_mode)
        {
            exporter.writeLine("T" + std::to_string(start_extruder));
        }
        if (getSettingBoolean("material_bed_temp_prepend") && heated_bed && bed > 0)
        {
            exporter.writeBedTemperatureCommand(bed, getSettingBoolean("material_bed_temp_wait"));
        }
        if (getSettingBoolean("material_print_temp_prepend"))
        {
            int used_count = 0;
            // This first pass sets the targets without waiting, so the nozzles heat at the same
            // time. The waiting is left to a second pass, and used_count feeds the check in
            // between.
            for (int extruder = 0; extruder < extruder_count; ++extruder)
            {
                if (isUsed(extruder))
                {
                    ++used_count;
                    exporter.writeTemperatureCommand(extruder, startTemperature(extruder), false);
                }
            }
            if ((extruder_count == 1 || used_count == 1) && print_mode == regular_mode && engineBuild() == EngineBuild::Library
                && (contains(machine_name, "420") || contains(machine_name, "520") || contains(machine_name, "730")))
            {
                // The idle nozzle of the pair stays cold.
                exporter.writeUncountedLine(start_extruder % 2 == 0 ? "M104 T1 S0" : "M104 T0 S0");
            }
            if (getSettingBoolean("material_print_temp_wait"))
            {
                for (int extruder = 0; extruder < extruder_count; ++extruder)
                {
                    if (isUsed(extruder))
                    {
                        exporter.writeTemperatureCommand(extruder, startTemperature(extruder), true);
                    }
                }
            }
        }
    }

    exporter.writeExtrusionMode(false);

    // Only this branch writes the start code exactly as given. The other one works on the split
    // lines, from which the chosen mode line was removed, and fills in the X offset.
    if (print_mode == regular_mode && ! contains(machine_name, "420"))
    {
        exporter.writeUncountedLine(start_code);
    }
    else
    {
        for (const std::string& line : lines)
        {
            // Further M605 lines are dropped in the two-head modes, so that they cannot replace
            // the mode found above.
            if (print_mode != regular_mode && contains(line, "M605"))
            {
                continue;
            }
            exporter.writeUncountedLine(substituteXOffset(line, machine_key, start_extruder));
        }
    }
    // Many printers' own start codes switch to relative extrusion (or relative
    // positioning, or inches) for a purge line: every move from here on is
    // written for the exporter's modes, so they are set again, and the E
    // coordinate starts again from 0 below when the code moved or set it.
    const bool start_code_moves_e = exporter.writeStateAfterInsertedCode(start_code, getSettingBoolean("relative_extrusion")).e_coordinate;

    // Null when the start extruder has no retraction settings; a negative number also ends up
    // here, as the cast makes it very large. Both uses below test for it.
    const RetractionSettings* start_retraction
        = static_cast<size_t>(start_extruder) < storage.retraction_settings_per_extruder.size() ? &storage.retraction_settings_per_extruder[static_cast<size_t>(start_extruder)] : nullptr;
    if (flavor == GCodeFlavor::BFB)
    {
        exporter.writeComment("enable auto-retraction");
        // Multiplying before dividing keeps the precision, and the wide type leaves room for the
        // product: 4500 microns give 11,520,000 and then 11520.
        const long long r = static_cast<long long>(getSettingInMicrons("retraction_amount")) * 2560 / 1000;
        exporter.writeLine("M227 S" + std::to_string(r) + " P" + std::to_string(r));
    }
    else if (vorlane)
    {
        // This flavour skipped the heating block above, so the start extruder is selected, heated
        // with a wait and only then primed and retracted.
        exporter.startExtruder(start_extruder);
        exporter.writeTemperatureCommand(start_extruder, startTemperature(start_extruder), true);
        exporter.writePrimeTrain(group.getExtruderTrain(start_extruder).getSettingInMillimetersPerSecond("speed_travel"));
        if (start_extruder >= 0 && start_extruder < MAX_EXTRUDERS)
        {
            extruder_prime_layers[start_extruder] = INT_MIN; // primed here: the layers never prime it again
        }
        if (start_retraction != nullptr)
        {
            exporter.writeRetraction(*start_retraction, false, false);
        }
    }

    // No layer of this slice plans a prime blob: the trains answer false from now on.
    for (int extruder = 0; extruder < extruder_count; ++extruder)
    {
        group.getExtruderTrain(extruder).setSetting("prime_blob_enable", "false");
    }

    // Resetting comes before the retraction below, so that the retraction is counted from an E
    // value of 0. With retraction off, the reset is still needed if the start code touched E.
    if (! vorlane && (getSettingBoolean("retraction_enable") || start_code_moves_e))
    {
        exporter.resetExtrusionValue();
    }
    if (! vorlane && getSettingBoolean("retraction_enable") && start_retraction != nullptr)
    {
        exporter.writeRetraction(*start_retraction, false, false);
    }
}

// Switches the fan off, raises the travel height, reheats the bed for the new group and moves over
// its corner, in that order. The extruder stays the one the last group ended with.
void FffGcodeWriter::writeNextMeshGroupCode(SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    const int current = exporter.getExtruderNr();
    exporter.writeFanCommand(0, current);
    // 5000 microns, or 5 mm, above the tallest model so far. It has to be set before travelTo
    // runs, which takes its height from this value.
    exporter.setCurrentLayerZ(highest_model_top + 5000);

    const ExtruderTrain& train = group.getExtruderTrain(current);
    if (getSettingBoolean("machine_heated_bed"))
    {
        const double group_bed = getSettingAsNumber("material_bed_temperature_layer_0");
        if (group_bed != 0)
        {
            // The hotter of the group's and the current train's values wins, 60 and 70 giving 70,
            // and the print waits for it. A group value of 0 skips the command altogether.
            exporter.writeBedTemperatureCommand(std::max(group_bed, train.getSettingAsNumber("material_bed_temperature_layer_0")), true);
        }
    }

    const double speed = std::max(0.0, train.getSettingInMillimetersPerSecond("speed_travel"));
    auto travelTo = [&](coord_t x, coord_t y) {
        const coord_t layer_z = exporter.getCurrentLayerZ();
        const coord_t hop = exporter.getZHopHeight();
        const coord_t current_z = exporter.getPositionZ();
        // A nozzle already between the layer height and the full hop keeps its height; otherwise
        // it goes to the full hop. With a layer at 25000 and a hop of 1000, a nozzle at 25400
        // stays there, and one at 12000 goes to 26000.
        const coord_t z = current_z > layer_z && current_z < layer_z + hop ? current_z : layer_z + hop;
        if (exporter.getFlavor() == GCodeFlavor::BFB)
        {
            exporter.writeMoveBFB(x, y, z, speed, 0.0, PrintFeatureType::Travel);
        }
        else
        {
            exporter.writeTravel(x, y, z, speed);
        }
    };
    const IntPoint position = exporter.getPositionXY();
    // The first move keeps X and Y and changes only the height, so the nozzle is above the
    // finished models before the second move crosses them.
    travelTo(position.X, position.Y);
    travelTo(storage.model_min.x, storage.model_min.y);
}

} // namespace plyra
