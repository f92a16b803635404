// GCodeExport: following inserted G-code (extruder start, clean-up and switch codes) for its effect on the state.
#include "export/gcode_export.h"

#include "export/gcode_number_format.h"
#include "export/gcode_words.h"
#include "export/preheat.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace plyra
{

namespace
{

//! E values at or below this read as "no E" in inserted code.
constexpr double LOWEST_E = -2147483648.0;

/*!
 * Runs one line's reading; a malformed number ends the slice with an error
 * line that names the code and the line.
 */
template<typename Body>
void readLine(const char* code_name, int extruder, std::string_view line, Body body)
{
    // The body is a lambda, so a return inside it ends the reading of that one line and the
    // caller's loop goes on with the next. Only a std::logic_error is caught here; what the
    // earlier lines did to the exporter's state before a malformed number is not undone.
    try
    {
        body();
    }
    catch (const std::logic_error& error) // invalid_argument, out_of_range from the number readers
    {
        // A string_view has no terminating zero, so the precision argument is what stops the print
        // at the end of the line.
        logError("%s of extruder %d: malformed number in '%.*s' (%s).\n", code_name, extruder, static_cast<int>(line.size()), line.data(), error.what());
        throw SliceAbandoned(std::string("malformed number in ") + code_name);
    }
}

//! Farther out than any machine reaches (1000 km): inserted code going there is followed only that far.
constexpr double max_inserted_coordinate_mm = 1e9;
//! Whether the warning about such a coordinate was given already.
std::atomic<bool> far_coordinate_warned{ false };

// Limits the value before the conversion to microns, so the largest magnitude handed to roundOr is
// 1e9 mm * 1000 = 1e12 um. For ordinary values this is a plain change of unit: 12.5 mm gives
// 12500.
coord_t micronsFromMm(double mm)
{
    if (std::fabs(mm) > max_inserted_coordinate_mm)
    {
        // The exchange sets the flag and returns its old value in one step, so the warning comes
        // out once even when several threads meet such a coordinate together.
        if (! far_coordinate_warned.exchange(true))
        {
            logWarning("Inserted G-code moves to %s mm, beyond any machine; positions are followed only up to %s mm.\n", fixedDecimals(mm, 3).c_str(), fixedDecimals(max_inserted_coordinate_mm, 0).c_str());
        }
        // The sign is kept, so a move to -2e9 mm is followed to -1e9 mm and still goes the right
        // way.
        mm = std::copysign(max_inserted_coordinate_mm, mm);
    }
    return roundOr<coord_t>(mm * 1000.0, 0);
}

//! In doubles: the difference of two coordinates never overflows.
double distanceMm(const IntPoint& a, const IntPoint& b)
{
    // The inputs are microns and the result is millimetres: a step of 3000 by 4000 um gives 5 mm.
    const double dx = static_cast<double>(b.X) - static_cast<double>(a.X);
    const double dy = static_cast<double>(b.Y) - static_cast<double>(a.Y);
    return std::sqrt(dx * dx + dy * dy) / 1000.0;
}

// Strips spaces, tabs and carriage returns from both ends. The result is a view into the same
// characters, so it must not outlive the code string that the line came from.
std::string_view trimBlanks(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    // A line of blanks alone has no first character to keep. Without this exit, substr would be
    // called with npos as its start and throw std::out_of_range, outside readLine's handler.
    if (first == std::string_view::npos)
    {
        return std::string_view();
    }
    const std::size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

} // namespace

// Applies an M106 line to fan_speed, which is kept in percent. The fan number comes from P, else
// from T, else it is 0. A line without S, or one with a fan number outside the array, changes
// nothing.
void GCodeExport::interpretFanWords(const GCodeWords& words)
{
    std::optional<int> index = words.integer('P');
    if (! index)
    {
        index = words.integer('T');
    }
    const std::optional<double> value = words.number('S');
    const int fan = index.value_or(0);
    if (! value || fan < 0 || fan >= MAX_EXTRUDERS)
    {
        return;
    }
    // A value outside 0 to 255 leaves the fan's old speed in place instead of being clamped.
    // Within the range, S255 gives 100 and S51 gives 20.
    if (*value >= 0.0 && *value <= 255.0)
    {
        fan_speed[static_cast<std::size_t>(fan)] = *value * 100.0 / 255.0;
    }
}

// Follows the E moves of a start code to find how far it leaves this extruder's filament drawn
// back. The result is zero or negative: after G92 E0, the lines G1 E10 and G1 E4 give -6. The
// exporter's own E state is not touched; position and retracted are local and kept per tool,
// because the code may switch tools on the way.
double GCodeExport::interpretExtruderStartCode(int extruder, const std::string& start_code)
{
    slot(extruder, "interpretExtruderStartCode");
    std::array<double, MAX_EXTRUDERS> position{};
    std::array<double, MAX_EXTRUDERS> retracted{};
    // Lines before the first T command count for the extruder whose start code this is.
    int tool = extruder;

    for (const std::string_view line : splitCodeLines(start_code))
    {
        const GCodeWords words(line);
        readLine("machine_extruder_start_code", extruder, line, [&] {
            if (words.isCommand('M', 106))
            {
                interpretFanWords(words);
            }
            else if (words.isCommand('G', 0))
            {
                // travels do not change the filament
            }
            else if (const std::optional<int> new_tool = words.commandNumber('T'))
            {
                // The tool number is used as an array index by the lines that follow, so a number
                // out of range must not be taken over. The return skips this line alone; later
                // lines still count for the previous tool.
                if (*new_tool < 0 || *new_tool >= MAX_EXTRUDERS)
                {
                    logWarning("machine_extruder_start_code of extruder %d: tool %d in '%.*s' does not exist; the line is not followed.\n", extruder, *new_tool, static_cast<int>(line.size()), line.data());
                    return;
                }
                tool = *new_tool;
            }
            else if (words.isCommand('G', 92))
            {
                // An empty optional does not equal 0.0, so G92 X0 leaves the E position as it was.
                if (words.number('E') == 0.0)
                {
                    position[static_cast<std::size_t>(tool)] = 0.0;
                }
            }
            else if (words.isCommand('G', 1))
            {
                const std::optional<double> e = words.number('E');
                if (e && *e > LOWEST_E)
                {
                    const std::size_t t = static_cast<std::size_t>(tool);
                    const double change = *e - position[t];
                    position[t] = std::max(*e, 0.0);
                    // A forward move first uses up what was drawn back. With -6 retracted, a
                    // change of +2 leaves -4; a further +5 would give +1, so the filament is back
                    // at the nozzle and the sum returns to 0 instead of going positive.
                    if (change < 0.0 || retracted[t] + change < 0.0)
                    {
                        retracted[t] += change;
                    }
                    else
                    {
                        retracted[t] = 0.0;
                    }
                }
            }
        });
    }
    // What the code did to the other tools' filament is dropped here.
    return retracted[static_cast<std::size_t>(extruder)];
}

// Works out what a clean-up code does to retraction, E and print time. The nozzle's path is
// followed in a local position only, so current_position still holds the place before the
// clean-up, which is where writeCleanUp moves back to. The retracted amount is positive here, in
// the same unit as the E words.
void GCodeExport::interpretCleanUpCode(int extruder, coord_t start_x, coord_t start_y, double return_speed)
{
    const std::size_t n = slot(extruder, "interpretCleanUpCode");
    ExtruderTrainAttributes& attributes = extruder_attr[n];
    double retracted = attributes.retraction_e_amount_current;
    const float e_start = static_cast<float>(current_e_value);
    float e = e_start;
    const IntPoint start(start_x, start_y);
    IntPoint position = start;
    double duration = 0.0;

    for (const std::string_view line : splitCodeLines(cleanup_code[n]))
    {
        const GCodeWords words(line);
        readLine("machine_extruder_clean_up_code", extruder, line, [&] {
            if (words.isCommand('G', 92))
            {
                if (words.number('E') == 0.0)
                {
                    e = 0.0f;
                }
                return;
            }
            if (! words.isCommand('G', 0) && ! words.isCommand('G', 1))
            {
                return;
            }
            // All words are read before any is used, so a malformed number in a word that has no
            // effect on this line still ends the slice.
            const std::optional<double> x = words.number('X');
            const std::optional<double> y = words.number('Y');
            const std::optional<double> z = words.number('Z');
            const std::optional<double> e_word = words.number('E');
            std::optional<double> speed = words.number('F');
            if (speed)
            {
                *speed /= 60.0;
            }
            const bool has_speed = speed && *speed > 0.0; // F0 would take forever: such a move is not timed
            // Each line is timed by one kind of movement: X with Y first, then Z, then E. F is
            // given per minute, so G0 X10 Y0 F600 from the origin runs at 10 mm/s and takes 1 s. A
            // line with only one of X and Y does not move the tracked position.
            if (x && y && speed)
            {
                const IntPoint target(micronsFromMm(*x), micronsFromMm(*y));
                const double distance = distanceMm(position, target);
                if (distance != 0.0)
                {
                    if (has_speed)
                    {
                        duration += distance / *speed;
                    }
                    position = target;
                }
            }
            else if (z && speed)
            {
                if (has_speed)
                {
                    // The height before the line is not known here, so the Z word itself is taken
                    // as the distance: Z10 at F600 counts as 1 s.
                    duration += std::fabs(*z) / *speed;
                }
            }
            else if (e_word)
            {
                if (has_speed)
                {
                    duration += std::fabs(*e_word) / (2.0 * *speed);
                }
            }
            // The E bookkeeping stands apart from the timing, so an E word on a line that was
            // timed by its X and Y still counts.
            if (e_word)
            {
                const float new_e = static_cast<float>(*e_word);
                // With 5 retracted and E at 100, G1 E98 raises the retracted amount to 7. G1 E101
                // then pushes 3 forward and leaves 4, and G1 E110 pushes 9, more than was
                // retracted, so the amount becomes 0.
                if (new_e <= e)
                {
                    retracted += e - new_e;
                }
                else if (retracted < new_e - e)
                {
                    retracted = 0.0;
                }
                else
                {
                    retracted -= new_e - e;
                }
                attributes.retraction_e_amount_current = retracted;
                current_e_value = new_e;
                e = new_e;
            }
        });
    }

    // When no line set E, e is still the very same float as e_start, so the exact comparison holds
    // and current_e_value keeps its double precision.
    if (e != e_start)
    {
        attributes.total_filament += is_volumetric ? e_start : e_start * activeAttributes().filament_area;
        current_e_value = e;
    }
    // In relative mode appendEWord writes the difference to last_output_e. Without this update,
    // the first E word after the clean-up would also contain the E changes made by the inserted
    // code.
    last_output_e = current_e_value;
    // Counts the move back to the start that writeCleanUp writes after this call. The test on
    // return_speed keeps a speed of 0 from being a divisor.
    if (position != start && return_speed > 0.0)
    {
        duration += distanceMm(position, start) / return_speed;
    }
    // The three seconds are added for every clean-up that is interpreted, even if none of its
    // lines could be timed.
    estimate_calculator.addTime(duration + 3.0);
}

// Follows a switch code from start and updates fans, E, retraction and print time. The end
// parameter is written only by a G0 with both X and Y, so the caller must give it a sensible value
// beforehand for codes that do not travel.
void GCodeExport::interpretSwitchCode(int extruder, const std::string& switch_code, const IntPoint& start, IntPoint& end)
{
    const std::size_t n = slot(extruder, "interpretSwitchCode");
    ExtruderTrainAttributes& attributes = extruder_attr[n];
    IntPoint position = start;
    double duration = 0.0;

    for (const std::string_view raw_line : splitCodeLines(switch_code))
    {
        const std::string_view line = trimBlanks(raw_line);
        if (line.empty())
        {
            continue;
        }
        const GCodeWords words(line);
        readLine("model/support switch code", extruder, line, [&] {
            if (words.isCommand('M', 106))
            {
                interpretFanWords(words);
            }
            else if (words.isCommand('G', 92))
            {
                if (words.number('E') == 0.0)
                {
                    // The volume has to go into the total before E is set to 0, since afterwards
                    // the amount extruded up to here could no longer be worked out.
                    attributes.total_filament += getCurrentExtrudedVolume();
                    current_e_value = 0.0;
                }
            }
            else if (words.isCommand('G', 1))
            {
                const std::optional<double> e = words.number('E');
                std::optional<double> speed = words.number('F');
                if (e && *e > LOWEST_E)
                {
                    const double change = *e - current_e_value;
                    current_e_value = *e;
                    if (change < 0.0)
                    {
                        attributes.retraction_e_amount_current += -change;
                    }
                    else
                    {
                        attributes.retraction_e_amount_current = 0.0;
                    }
                    if (speed && *speed > 0.0)
                    {
                        // For G1 E-6 F1800 from E0 the speed is 30 mm/s and the time counted is 6
                        // / (2 * 30) = 0.1 s.
                        duration += std::fabs(change) / (2.0 * (*speed / 60.0));
                    }
                }
            }
            else if (words.isCommand('G', 4))
            {
                // P is in milliseconds and wins over S, which is in seconds. A negative pause
                // counts as 0, so it cannot shorten the estimate.
                if (const std::optional<double> milliseconds = words.number('P'))
                {
                    duration += std::max(0.0, *milliseconds / 1000.0);
                }
                else if (const std::optional<double> seconds = words.number('S'))
                {
                    duration += std::max(0.0, *seconds);
                }
            }
            else if (words.isCommand('G', 0))
            {
                const std::optional<double> x = words.number('X');
                const std::optional<double> y = words.number('Y');
                const std::optional<double> speed = words.number('F');
                words.number('Z'); // read for its form only
                if (x && y)
                {
                    const IntPoint target(micronsFromMm(*x), micronsFromMm(*y));
                    const double distance = distanceMm(position, target);
                    // Without a usable F the move adds no time, but position and end are still
                    // updated below, so later distances start from the right place.
                    if (distance > 0.0 && speed && *speed > 0.0)
                    {
                        duration += distance / (*speed / 60.0);
                    }
                    position = target;
                    end = target;
                }
            }
        });
    }
    last_output_e = current_e_value;
    estimate_calculator.addTime(duration);
}

// Gives a nozzle's temperature after some seconds of heating or cooling. Cooling is linear and
// stops at standby. Heating is linear up to 50 degrees below the print temperature and then
// flattens out along a parabola that meets the print temperature after sqrt(50 / k) seconds.
double GCodeExport::temperatureAfterTime(int extruder, const Preheat& preheat, double temperature, double seconds, bool heating)
{
    const Preheat::Config& config = preheat.getConfig(extruder);
    const double standby = config.standby_temperature;
    const double print = config.print_temperature;
    const double initial = config.initial_print_temperature;
    const double heat = config.heat_up_time_per_degree.idle;
    const double k = config.heat_up_sqrt_coefficient.idle;
    const double cool = config.cool_down_time_per_degree.idle;

    if (! heating)
    {
        return std::max(standby, temperature - seconds / cool);
    }
    double result = print;
    if (std::fabs(temperature - print) < 50.0)
    {
        const double q = std::sqrt(std::fabs(print - temperature) / k);
        if (seconds < q)
        {
            result = print - k * (q - seconds) * (q - seconds);
        }
    }
    else
    {
        // With print 210, temperature 110, heat 0.5 s per degree and k 0.5, the linear part lasts
        // (160 - 110) * 0.5 = 25 s and the curved part sqrt(100) = 10 s. After 30 s, left is 5 and
        // the result is 210 - 0.5 * 25 = 197.5; from 35 s on it is 210.
        const double linear = temperature + seconds / heat;
        if (linear <= print - 50.0)
        {
            result = linear;
        }
        else
        {
            const double q = std::sqrt(50.0 / k);
            const double linear_time = (print - 50.0 - temperature) * heat;
            if (seconds <= q + linear_time)
            {
                const double left = q - (seconds - linear_time);
                result = print - k * left * left;
            }
        }
    }
    // An initial print temperature of 0 means there is none to stop at.
    if (initial > 0.0)
    {
        result = std::min(result, initial);
    }
    return result;
}

namespace
{

//! One nozzle's simulated temperature in the switch-code simulation.
struct SimulatedNozzle
{
    int extruder;
    double temperature;
    // While this is false, passing time leaves the temperature as it is. An M104 for the nozzle
    // switches it on.
    bool tracked;
    // The direction passed to temperatureAfterTime: true rises towards the print temperature,
    // false falls towards standby.
    bool heating;
};

} // namespace

// Simulates the start or end code of extruder_a for both nozzles and stores the temperatures and
// the duration in plan_a; the exporter's state and plan_b are only read. A start code begins from
// the end-code temperatures in plan_b, so the end code of extruder_b must have been planned first,
// or the standby temperatures are used instead.
void GCodeExport::planSwitchCodeTemperatures(const IntPoint& start, const Preheat& preheat, int extruder_a, ExtruderSwitchTemperatures& plan_a, int extruder_b, const ExtruderSwitchTemperatures& plan_b, SwitchCode which) const
{
    const Preheat::Config& config_a = preheat.getConfig(extruder_a);
    const Preheat::Config& config_b = preheat.getConfig(extruder_b);
    const std::size_t slot_a = slot(extruder_a, "planSwitchCodeTemperatures");
    const std::size_t slot_b = slot(extruder_b, "planSwitchCodeTemperatures");
    const std::string& code = which == SwitchCode::EndCode ? extruder_attr[slot_a].end_code : extruder_attr[slot_a].start_code;

    SimulatedNozzle f{ extruder_a, 0.0, false, false };
    SimulatedNozzle g{ extruder_b, 0.0, false, false };
    double duration = 0.0;
    if (which == SwitchCode::EndCode)
    {
        f.temperature = config_a.final_print_temperature;
        if (enable_preheat[slot_b])
        {
            // The other nozzle is already warming up when the end code begins: it starts at its
            // preheat temperature and has been heating for the preheat time.
            g = SimulatedNozzle{ extruder_b, temperatureAfterTime(extruder_b, preheat, plan_b.preheat_start_temperature.value_or(config_b.standby_temperature), plan_b.pre_heated_during_time.value_or(0.0), true), true, true };
        }
        else
        {
            // Without preheating, the other nozzle has been cooling while this one printed. From
            // 200 degrees with 0.5 s per degree, 20 s bring it to 160, and standby is the floor.
            g.temperature = std::max(config_b.standby_temperature, config_b.final_print_temperature - plan_b.prev_extruder_used_time.value_or(0.0) / config_b.cool_down_time_per_degree.idle);
        }
    }
    else
    {
        g.temperature = plan_b.end_code_own_temperature.value_or(config_b.standby_temperature);
        double other = plan_b.end_code_other_temperature.value_or(config_a.standby_temperature);
        if (enable_preheat[slot_a])
        {
            other = temperatureAfterTime(extruder_a, preheat, other, 0.1, true);
        }
        f.temperature = config_a.initial_print_temperature;
        // The wait for this nozzle to reach its initial print temperature counts as part of the
        // start code, so the other nozzle cools for that time before the first line is read.
        duration = preheat.getTimeToChangeTemperature(extruder_a, other, f.temperature, false) + 0.1;
        g.temperature = std::max(config_b.standby_temperature, g.temperature - duration / config_b.cool_down_time_per_degree.idle);
        f.heating = true;
        g.tracked = true;
        g.heating = false;
    }

    // Every span of time in the code must pass through here for both nozzles, so that they stay at
    // the same moment.
    const auto advance = [&](double seconds) {
        for (SimulatedNozzle* nozzle : { &f, &g })
        {
            if (nozzle->tracked)
            {
                nozzle->temperature = temperatureAfterTime(nozzle->extruder, preheat, nozzle->temperature, seconds, nozzle->heating);
            }
        }
    };

    IntPoint position = start;
    const char* code_name = which == SwitchCode::EndCode ? "machine_extruder_end_code" : "machine_extruder_start_code";
    for (const std::string_view line : splitCodeLines(code))
    {
        // The size test comes first because front() on an empty view is undefined.
        if (line.size() <= 1 || line.front() == ';')
        {
            continue;
        }
        const GCodeWords words(line);
        readLine(code_name, extruder_a, line, [&] {
            if (words.isCommand('G', 92))
            {
                return;
            }
            if (words.isCommand('T', 0))
            {
                advance(0.5);
                duration += 0.1;
            }
            else if (words.isCommand('T', 1))
            {
                advance(1.0);
                duration += 0.1;
            }

            if (words.isCommand('G', 4))
            {
                double seconds = 0.0;
                if (const std::optional<double> milliseconds = words.number('P'))
                {
                    seconds = *milliseconds / 1000.0;
                }
                else if (const std::optional<double> s = words.number('S'))
                {
                    seconds = *s;
                }
                seconds = std::max(0.0, seconds);
                advance(seconds);
                duration += seconds;
            }
            else if (words.isCommand('M', 104) || words.isCommand('M', 109))
            {
                const std::optional<int> tool = words.integer('T');
                const std::optional<double> target = words.number('S');
                if (! tool || ! target)
                {
                    return; // without both words the line names no nozzle and no temperature
                }
                SimulatedNozzle* named = *tool == extruder_a ? &f : (*tool == extruder_b ? &g : nullptr);
                if (named == nullptr)
                {
                    return;
                }
                SimulatedNozzle* other = named == &f ? &g : &f;
                if (words.isCommand('M', 104))
                {
                    named->tracked = true;
                    // M104 does not wait, so the temperature stays as it is and only the direction
                    // is chosen; the lines that follow then move it.
                    named->heating = named->temperature <= *target;
                }
                else
                {
                    // M109 waits until the target is reached. The waiting time must be worked out
                    // from the old temperature before that is overwritten, and the other nozzle
                    // goes on heating or cooling meanwhile.
                    const double seconds = preheat.getTimeToChangeTemperature(named->extruder, named->temperature, *target, false);
                    if (other->tracked)
                    {
                        other->temperature = temperatureAfterTime(other->extruder, preheat, other->temperature, seconds, other->heating);
                    }
                    duration += seconds;
                    named->temperature = *target;
                }
            }
            else if (words.isCommand('G', 0) || words.isCommand('G', 1))
            {
                const std::optional<double> x = words.number('X');
                const std::optional<double> y = words.number('Y');
                const std::optional<double> z = words.number('Z');
                const std::optional<double> e = words.number('E');
                const std::optional<double> feedrate = words.number('F');
                if (! feedrate || ! (*feedrate > 0.0))
                {
                    return; // no positive speed: no time, and the position is not followed
                }
                const double speed = *feedrate / 60.0;
                double seconds = 0.0;
                if (x || y)
                {
                    // An axis that the line leaves out keeps its value: from (10, 20), G1 X30
                    // F6000 goes to (30, 20), which is 20 mm at 100 mm/s, or 0.2 s.
                    const IntPoint target(x ? micronsFromMm(*x) : position.X, y ? micronsFromMm(*y) : position.Y);
                    seconds = distanceMm(position, target) / speed;
                    position = target;
                }
                else if (z)
                {
                    seconds = std::fabs(*z) / speed;
                }
                else if (e)
                {
                    seconds = std::fabs(*e) / speed;
                }
                advance(seconds);
                duration += seconds;
            }
        });
    }

    if (which == SwitchCode::EndCode)
    {
        plan_a.end_code_own_temperature = f.temperature;
        plan_a.end_code_other_temperature = g.temperature;
        plan_a.end_code_duration = duration;
    }
    else
    {
        plan_a.start_code_own_temperature = f.temperature;
        plan_a.start_code_other_temperature = g.temperature;
        plan_a.start_code_duration = duration;
    }
}

} // namespace plyra
