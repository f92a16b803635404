// GCodeExport: machine commands (extruders, temperatures, fans, motion limits) and the exporter's finish.
#include "export/gcode_export.h"

#include "export/gcode_number_format.h"
#include "export/gcode_words.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <cmath>
#include <ostream>
#include <stdexcept>

namespace plyra
{

// Turns extruder, temperature, fan and motion settings into G-code lines and remembers the last
// value sent, so that repeated fan, nozzle, acceleration, jerk and Z limit settings can be left
// out. A tool change runs through switchExtruder, which retracts, inserts the old end code and
// stops the old fan, into startExtruder, which selects the tool and resets E.
// writeExtruderStartCode and writePrimeTrain act on the active extruder, so they need the new one
// selected first. startExtruder raises extruder_newly_used on first use, and
// writeExtruderStartCode consumes it. Motion limits are also handed to the time estimator.
void GCodeExport::startExtruder(int extruder)
{
    ExtruderTrainAttributes& attributes = extruder_attr[slot(extruder, "startExtruder")];
    if (! attributes.is_used)
    {
        extruder_newly_used = true;
    }
    attributes.is_used = true;
    if (extruder != current_extruder)
    {
        append(flavor == GCodeFlavor::Makerbot ? "M135 T" : "T");
        appendInt(extruder);
        endLine(true);
    }
    current_extruder = extruder;
    resetExtrusionValue();
    // Nothing is written: the next travel sees the nozzle 1 µm above its
    // target and so writes its Z again, for the new nozzle.
    current_position.z += 1;
}

// Records the extruder as active and used without writing a tool command. Because is_used is
// already set, a later startExtruder for it does not raise extruder_newly_used.
void GCodeExport::setInitialExtruder(int extruder)
{
    extruder_attr[slot(extruder, "setInitialExtruder")].is_used = true;
    current_extruder = extruder;
}

// Changes the exporter's idea of the active tool and nothing else: no line is written and is_used
// stays as it was. The result of slot is dropped, so the call is there for its check of the
// number.
void GCodeExport::setSelectedExtruder(int extruder)
{
    slot(extruder, "setSelectedExtruder");
    current_extruder = extruder;
}

// Retraction, end code and fan stop must come before startExtruder, because they concern the old
// nozzle while it is still the selected tool. Asking for the extruder that is already active
// writes nothing.
void GCodeExport::switchExtruder(int new_extruder, const RetractionSettings& retraction_config_old_extruder)
{
    slot(new_extruder, "switchExtruder");
    if (new_extruder == current_extruder)
    {
        return;
    }
    writeRetraction(retraction_config_old_extruder, true, true);
    resetExtrusionValue();

    const int old_extruder = current_extruder;
    const std::string& end_code = extruder_attr[static_cast<std::size_t>(old_extruder)].end_code;
    if (! end_code.empty())
    {
        // Inserted code runs with relative extrusion switched off; writeStateAfterInsertedCode is
        // then told which mode the print itself uses.
        if (relative_extrusion)
        {
            writeExtrusionMode(false);
        }
        writeRaw(end_code);
        writeRaw(new_line);
        applyEndCodeTemperatures(end_code, old_extruder);
        // The E coordinate starts again from 0 with the new extruder below,
        // which is selected there whatever tool the code chose.
        writeStateAfterInsertedCode(end_code, relative_extrusion, false);
    }
    // The old extruder is passed explicitly and its own fan_speed entry becomes 0, so switching
    // back to it later writes its fan speed again.
    writeFanCommand(0.0, old_extruder);
    startExtruder(new_extruder);
}

// Reads the nozzle temperatures that the end code sets, so the stored ones match the printer.
// After "M104 T0 S150", current_temperature of extruder 0 is 150: a later request for 150 without
// waiting writes nothing, while one for 210 is written. The T word decides which extruder is
// updated, and it need not be the old one.
void GCodeExport::applyEndCodeTemperatures(const std::string& end_code, int old_extruder)
{
    for (const std::string_view line : splitCodeLines(end_code))
    {
        if (line.size() <= 1 || line.front() == ';')
        {
            continue;
        }
        const GCodeWords words(line);
        if (! words.isCommand('M', 104) && ! words.isCommand('M', 109))
        {
            continue;
        }
        std::optional<int> tool;
        std::optional<double> temperature;
        try
        {
            // Number conversion errors such as std::invalid_argument and std::out_of_range derive
            // from std::logic_error, so the handler below turns them into an abandoned slice
            // instead of going on with an unknown temperature.
            tool = words.integer('T');
            temperature = words.number('S');
        }
        catch (const std::logic_error& error)
        {
            logError("machine_extruder_end_code of extruder %d: malformed number in '%.*s' (%s).\n", old_extruder, static_cast<int>(line.size()), line.data(), error.what());
            throw SliceAbandoned("malformed number in machine_extruder_end_code");
        }
        if (! tool || ! temperature)
        {
            continue; // a line without both words says nothing about a particular nozzle
        }
        // The tool number comes from user text and indexes extruder_attr below, so it must be
        // checked before use.
        if (*tool < 0 || *tool >= MAX_EXTRUDERS)
        {
            logWarning("machine_extruder_end_code of extruder %d: tool %d in '%.*s' does not exist; the line is not followed.\n", old_extruder, *tool, static_cast<int>(line.size()), line.data());
            continue;
        }
        extruder_attr[static_cast<std::size_t>(*tool)].current_temperature = truncateOr<int>(*temperature, 0);
    }
}

// Inserts the active extruder's start code and brings the exporter's state back in line with the
// printer. It clears extruder_newly_used on both paths, so the flag cannot carry over to a later
// extruder.
void GCodeExport::writeExtruderStartCode()
{
    ExtruderTrainAttributes& attributes = activeAttributes();
    if (attributes.start_code.empty())
    {
        extruder_newly_used = false;
        return;
    }
    if (relative_extrusion)
    {
        writeExtrusionMode(false);
    }
    writeRaw(attributes.start_code);
    writeRaw(new_line);
    const double net_movement = interpretExtruderStartCode(current_extruder, attributes.start_code);
    // The amounts counted since the last cleanup start again for this extruder once its start code
    // has been inserted.
    extruded_since_cleanup[static_cast<std::size_t>(current_extruder)] = 0.0;
    layers_since_cleanup[static_cast<std::size_t>(current_extruder)] = 0;
    // The code's own E moves left the printer's E elsewhere: the prime below
    // and the moves after count from the exporter's E again.
    if (writeStateAfterInsertedCode(attributes.start_code, relative_extrusion).e_coordinate)
    {
        writeEPosition();
    }
    // Start code that ends with filament pulled back is undone on first use. With a net movement
    // of -3.5 the line pushes E3.5, and G92 E0 then makes that point the new zero.
    if (extruder_newly_used && net_movement < 0.0 && flavor != GCodeFlavor::BFB)
    {
        append("G1");
        appendFeedRate(attributes.last_retraction_prime_speed);
        append(" E");
        appendTrimmedDouble(5, std::fabs(net_movement));
        endLine(true);
        writeLine("G92 E0");
    }
    extruder_newly_used = false;
}

// Primes an extruder once: is_primed is set at the end even when no blob was asked for, so later
// calls return at once. A prime position that is not absolute counts from the current position.
void GCodeExport::writePrimeTrain(double travel_speed)
{
    ExtruderTrainAttributes& attributes = activeAttributes();
    if (attributes.is_primed)
    {
        return;
    }
    if (attributes.prime_blob_enable)
    {
        Point3 target = attributes.prime_pos;
        if (! attributes.prime_pos_is_abs)
        {
            target += current_position;
        }
        if (flavor == GCodeFlavor::BFB)
        {
            writeMoveBFB(target.x, target.y, target.z + is_z_hopped, travel_speed, 0.0, PrintFeatureType::Travel);
        }
        else
        {
            const coord_t top = target.z + is_z_hopped;
            // A nozzle already between the target and the hopped height keeps its Z. With target
            // 2000 and hop 1000, a nozzle at 2500 stays there, while one at 3500 goes to 3000.
            // Without a hop both bounds are equal and the target Z is used.
            const coord_t z = (current_position.z > target.z && current_position.z < top) ? current_position.z : top;
            writeTravel(target.x, target.y, z, travel_speed, RetractionAction::None, ZHopAction::None, false, RetractionVariant::Plain);
        }
    }
    if (flavor == GCodeFlavor::Vorlane)
    {
        writeLine(attributes.prime_blob_enable ? "G280" : "G280 S1");
    }
    attributes.is_primed = true;
}

// Takes the speed in percent. In print modes 1 and 2 a command for extruder 0 is repeated for tool
// 1, except for the Makerbot flavor, whose fan lines name T0 whatever the extruder.
void GCodeExport::writeFanCommand(double speed, int extruder)
{
    const std::size_t n = slot(extruder, "writeFanCommand");
    // Changes under 0.1 percent are dropped. The comparison is with the last speed written, so
    // small steps add up until they pass the limit.
    if (std::fabs(fan_speed[n] - speed) < 0.1)
    {
        return;
    }
    const bool copy_to_second = (print_mode == 1 || print_mode == 2) && extruder == 0;
    if (speed <= 0.0)
    {
        if (flavor == GCodeFlavor::Makerbot)
        {
            writeLine("M127 T0");
        }
        else
        {
            append("M107 T");
            appendInt(extruder);
            endLine(true);
            if (copy_to_second)
            {
                writeLine("M107 T1");
            }
        }
    }
    else
    {
        if (flavor == GCodeFlavor::Makerbot)
        {
            writeLine("M126 T0");
        }
        else
        {
            // The second pass, for tool 1, is reached when the command has to be copied; otherwise
            // the loop ends after the given extruder.
            for (int tool : { extruder, 1 })
            {
                append("M106 T");
                appendInt(tool);
                append(" S");
                // Percent becomes the 0 to 255 range of M106: 50 percent gives 127.5 and 100
                // percent gives 255.
                appendTrimmedDouble(1, speed * 255.0 / 100.0);
                endLine(true);
                if (! copy_to_second)
                {
                    break;
                }
            }
        }
    }
    fan_speed[n] = speed;
}

// Writes nothing for a negative temperature or an extruder whose nozzle temperature control is
// disabled. M104 sets the target and goes on, while M109 holds the print until it is reached.
void GCodeExport::writeTemperatureCommand(int extruder, double temperature, bool wait)
{
    ExtruderTrainAttributes& attributes = extruder_attr[slot(extruder, "writeTemperatureCommand")];
    if (! attributes.nozzle_temp_enabled || temperature < 0.0)
    {
        return;
    }
    if (! wait && attributes.current_temperature == temperature)
    {
        return;
    }
    // Waiting has its own record, because current_temperature tells what was commanded and not
    // whether the nozzle has got there. An M109 is therefore still written after an M104 for the
    // same value.
    if (wait && last_waited_extruder == extruder && last_waited_temperature == temperature)
    {
        return;
    }
    const bool copy_to_second = (print_mode == 1 || print_mode == 2) && extruder == 0;
    for (int tool : { extruder, 1 })
    {
        append(wait ? "M109 T" : "M104 T");
        appendInt(tool);
        append(" S");
        appendTrimmedDouble(1, temperature);
        endLine(true);
        // The copy for tool 1 updates that tool's record too. The fraction is cut off, so 205.7 is
        // kept as 205.
        extruder_attr[static_cast<std::size_t>(tool)].current_temperature = truncateOr<int>(temperature, 0);
        if (! copy_to_second)
        {
            break;
        }
    }
    if (wait)
    {
        last_waited_temperature = temperature;
        last_waited_extruder = extruder;
    }
}

// Keeps no record of the last value, so a repeated call repeats the line.
void GCodeExport::writeBedTemperatureCommand(double temperature, bool wait)
{
    if (flavor == GCodeFlavor::QuonGCode)
    {
        return;
    }
    append(wait ? "M190 S" : "M140 S");
    appendTrimmedDouble(1, temperature);
    endLine(true);
}

// Joins one value to one or two axis words: "M201 X" with " Y" and 3000 gives "M201 X3000 Y3000",
// and a null infix_y leaves the second word out. Jerk and Z feed rate lines use it as well.
void GCodeExport::writeAccelerationLine(const char* prefix_x, const char* infix_y, double value, int precision)
{
    append(prefix_x);
    appendTrimmedDouble(precision, value);
    if (infix_y != nullptr)
    {
        append(infix_y);
        appendTrimmedDouble(precision, value);
    }
    endLine(true);
}

void GCodeExport::requireAcceleration(double acceleration) const
{
    // The writer refuses acceleration settings written as 0 by name before
    // the first layer; this stops any other way one could come about.
    if (! writesAcceleration(acceleration))
    {
        logError("An acceleration of %s mm/s^2 would be written as 0; every acceleration setting must be more than 0.5 mm/s^2.\n",
                 fixedDecimals(acceleration, 6).c_str());
        throw SliceAbandoned("an acceleration written as 0");
    }
}

void GCodeExport::writePrintAcceleration(double acceleration)
{
    if (acceleration == current_print_acceleration)
    {
        return;
    }
    // Checked before anything is written or recorded, so a refused value leaves both the output
    // and the stored acceleration untouched.
    requireAcceleration(acceleration);
    switch (flavor)
    {
    case GCodeFlavor::Repetier:
        writeAccelerationLine("M201 X", " Y", acceleration, 0);
        break;
    case GCodeFlavor::RepRap:
        writeAccelerationLine("M204 P", nullptr, acceleration, 0);
        break;
    default:
        writeAccelerationLine("M204 S", nullptr, acceleration, 0);
        break;
    }
    current_print_acceleration = acceleration;
    estimate_calculator.setAcceleration(acceleration);
}

// Repetier and RepRap have a separate travel command, with its own stored value to compare
// against. The estimator is given the value on each call, since writePrintAcceleration sets the
// same estimator field.
void GCodeExport::writeTravelAcceleration(double acceleration)
{
    if (acceleration != current_travel_acceleration)
    {
        requireAcceleration(acceleration);
    }
    switch (flavor)
    {
    case GCodeFlavor::Repetier:
        if (acceleration != current_travel_acceleration)
        {
            writeAccelerationLine("M202 X", " Y", acceleration, 0);
        }
        break;
    case GCodeFlavor::RepRap:
        if (acceleration != current_travel_acceleration)
        {
            writeAccelerationLine("M204 T", nullptr, acceleration, 0);
        }
        break;
    default:
        // These flavors have one M204 S for both kinds of move. Going through the print setter
        // keeps current_print_acceleration equal to what the printer holds, so the next print
        // acceleration is written again if it differs.
        writePrintAcceleration(acceleration);
        break;
    }
    current_travel_acceleration = acceleration;
    estimate_calculator.setAcceleration(acceleration);
}

void GCodeExport::writeJerk(double jerk)
{
    if (jerk == current_jerk)
    {
        return;
    }
    switch (flavor)
    {
    case GCodeFlavor::Repetier:
        writeAccelerationLine("M207 X", nullptr, jerk, 2);
        break;
    case GCodeFlavor::RepRap:
        // RepRap firmware takes M566 in mm/min, so a jerk of 20 mm/s is written as 1200.
        writeAccelerationLine("M566 X", " Y", 60.0 * jerk, 2);
        break;
    default:
        writeAccelerationLine("M205 X", " Y", jerk, 2);
        break;
    }
    current_jerk = jerk;
    estimate_calculator.setMaxXyJerk(jerk);
}

void GCodeExport::writeMaxZFeedrate(double max_z_feedrate)
{
    if (max_z_feedrate == current_max_z_feedrate)
    {
        return;
    }
    if (max_z_feedrate > 0.0 && ! writesMaxZFeedrate(max_z_feedrate))
    {
        // "M203 Z0" stops the Z axis for the rest of the print.
        logError("The maximum Z feed rate %s mm/s would be written as 0; max_feedrate_z_override and machine_max_feedrate_z must be at least 0.005 mm/s.\n",
                 fixedDecimals(max_z_feedrate, 6).c_str());
        throw SliceAbandoned("a maximum Z feed rate written as 0");
    }
    switch (flavor)
    {
    case GCodeFlavor::RepRap:
        writeAccelerationLine("M203 Z", nullptr, 60.0 * max_z_feedrate, 2);
        break;
    case GCodeFlavor::Repetier:
        // No line is written for Repetier, but the limit is still recorded and passed to the
        // estimator below.
        break;
    default:
        writeAccelerationLine("M203 Z", nullptr, max_z_feedrate, 2);
        break;
    }
    current_max_z_feedrate = max_z_feedrate;
    estimate_calculator.setMaxZFeedrate(max_z_feedrate);
}

// Stops the active fan before the end code, logs the totals and flushes the stream, which stays
// open.
void GCodeExport::finalize(const std::string& end_code)
{
    writeFanCommand(0.0, current_extruder);
    writeRaw(end_code);
    writeRaw(new_line);

    const int seconds = truncateOr<int>(getSumTotalPrintTimes(), 0);
    const int hours = seconds / 3600;
    log("Print time: %d\n", seconds);
    // 7384 seconds give 2 hours, then 123 - 120 = 3 minutes and 4 seconds.
    log("Print time (readable): %dh %dm %ds\n", hours, seconds / 60 - 60 * hours, seconds % 60);
    log("Filament: %d\n", truncateOr<int>(getTotalFilamentUsed(0), 0));
    for (int extruder = 1; extruder < MAX_EXTRUDERS; ++extruder)
    {
        const double used = getTotalFilamentUsed(extruder);
        if (used > 0.0)
        {
            // Names count from one, so extruder 1 is logged as "Filament2". Extruder 0 has its own
            // line above, written even when it used nothing.
            log("Filament%d: %d\n", extruder + 1, truncateOr<int>(used, 0));
        }
    }
    output_stream->flush();
}

} // namespace plyra
