// Preheat: the nozzle heating model that times temperature changes of the extruders.
#include "export/preheat.h"

#include "utils/engine_build.h"
#include "settings/settings_base.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace plyra
{

namespace
{

//! Heating and cooling coefficients measured for one material family on one printer model.
struct Coefficients
{
    // The constant sets below fill these three pairs by position, idle value first and printing
    // value second, so reordering the members would silently swap coefficients.
    Preheat::IdleAndPrinting heat_up_time_per_degree;
    Preheat::IdleAndPrinting heat_up_sqrt_coefficient;
    Preheat::IdleAndPrinting cool_down_time_per_degree;
};

constexpr Coefficients PEEK_FIRST_NOZZLE{ { 0.22612156295224314, 0.2386919680152763 }, { 0.04, 0.0395 }, { 0.3895597974289053, 0.43365134431916735 } };
// Differs from the first nozzle's set in the square-root coefficients alone, which are slightly
// lower and so give a longer approach to the target.
constexpr Coefficients PEEK_SECOND_NOZZLE{ { 0.22612156295224314, 0.2386919680152763 }, { 0.0385, 0.038 }, { 0.3895597974289053, 0.43365134431916735 } };
constexpr Coefficients OTHER_LARGE_MODEL{ { 0.5106469897359955, 0.5106469897359955 }, { 0.0765, 0.0765 }, { 1.2484394506866416, 1.2484394506866416 } };
constexpr Coefficients OTHER_MODELS{ { 0.26703695791497545, 0.34737902525445513 }, { 0.0512, 0.0631 }, { 0.8839388314328649, 0.771366862079605 } };

// Matches the words anywhere in the name and with exact case, so a longer name that contains one
// of them counts too.
bool isPeekFamily(const std::string& material_name)
{
    for (const char* word : { "PEEK", "PEEK-CF", "PEEK-GF", "PEKK", "VICTREX" })
    {
        if (material_name.find(word) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

/*!
 * The coefficients of train i. The PEEK family was measured on the first two
 * nozzles only; further trains take the coefficients of other materials on
 * the same printer model rather than zeros, which would divide by zero.
 */
const Coefficients& chooseCoefficients(std::size_t train, bool peek, bool large_model)
{
    if (peek && train == 0)
    {
        return PEEK_FIRST_NOZZLE;
    }
    if (peek && train == 1)
    {
        // On the large model both nozzles share one set; the separate second-nozzle set applies to
        // the other models.
        return large_model ? PEEK_FIRST_NOZZLE : PEEK_SECOND_NOZZLE;
    }
    return large_model ? OTHER_LARGE_MODEL : OTHER_MODELS;
}

} // namespace

// Builds the whole list locally and swaps it in at the end, so an exception on the way leaves the
// previous configuration in use. A successful call replaces the vector, so references obtained
// earlier from getConfig must not be kept across it.
void Preheat::setConfig(const SettingsBaseVirtual& global_settings, const ExtruderSettingsList& trains)
{
    // The command-line build has no tuning for the maker's models.
    const bool command_line = engineBuild() == EngineBuild::CommandLine;
    const bool large_model = ! command_line && global_settings.getSettingString("machine_name").find("730") != std::string::npos;
    std::vector<Config> configs;
    configs.reserve(trains.size());
    for (std::size_t train_nr = 0; train_nr < trains.size(); ++train_nr)
    {
        const SettingsBaseVirtual* train = trains[train_nr];
        // Tested before the first setting is read, because everything below dereferences the
        // pointer. One missing train abandons the whole configuration, since the list is indexed
        // by train number and cannot have gaps.
        if (train == nullptr)
        {
            logError("The nozzle heating model has no settings for extruder train %zu.\n", train_nr);
            throw SliceAbandoned("no settings for extruder train " + std::to_string(train_nr));
        }
        Config config;
        config.pre_heating_time = truncateOr<int>(train->getSettingAsNumber("machine_nozzle_pre_heating_time"), 0);
        const Coefficients& coefficients = chooseCoefficients(train_nr, isPeekFamily(train->getSettingString("material_name")), large_model);
        config.heat_up_time_per_degree = coefficients.heat_up_time_per_degree;
        config.heat_up_sqrt_coefficient = coefficients.heat_up_sqrt_coefficient;
        config.cool_down_time_per_degree = coefficients.cool_down_time_per_degree;
        // The command-line build takes the window from the settings and lifts a negative value to
        // 0; the other build uses a fixed 2.5 s and does not read the setting.
        config.min_time_window = command_line ? std::max(0.0, train->getSettingAsNumber("machine_min_cool_heat_time_window")) : 2.5;
        config.standby_temperature = train->getSettingAsNumber("material_standby_temperature");
        config.print_temperature = train->getSettingAsNumber("material_print_temperature");
        config.initial_layer_print_temperature = train->getSettingAsNumber("material_print_temperature_layer_0");
        config.initial_print_temperature = train->getSettingAsNumber("material_initial_print_temperature");
        config.final_print_temperature = train->getSettingAsNumber("material_final_print_temperature");
        config.flow_dependent_temperature = train->getSettingBoolean("material_flow_dependent_temperature");
        config.flow_temp_graph = train->getSettingAsFlowTempGraph("material_flow_temp_graph");
        configs.push_back(std::move(config));
    }
    config_per_extruder = std::move(configs);
}

const Preheat::Config& Preheat::getConfig(int extruder) const
{
    // The sign is tested before the cast, as a negative index would turn into a huge unsigned one.
    // The reference returned below stays valid until setConfig next replaces the list.
    if (extruder < 0 || static_cast<std::size_t>(extruder) >= config_per_extruder.size())
    {
        throw std::out_of_range("the nozzle heating model has no extruder " + std::to_string(extruder));
    }
    return config_per_extruder[static_cast<std::size_t>(extruder)];
}

// Heating near the target follows T = top - k * t², so the time left from a temperature T to top
// is sqrt((top - T) / k), and a partial rise is the difference of two such times. Farther away
// each degree costs a constant time, as does all cooling.
double Preheat::getTimeToChangeTemperature(int extruder, double from, double to, bool during_printing) const
{
    const Config& config = getConfig(extruder);
    const double print_temperature = config.print_temperature;
    const double heat = config.heat_up_time_per_degree.get(during_printing);
    const double k = config.heat_up_sqrt_coefficient.get(during_printing);
    const double cool = config.cool_down_time_per_degree.get(during_printing);

    double seconds = 0.0;
    if (to > from)
    {
        if (std::fabs(to - print_temperature) < 50.0)
        {
            // A target above the print temperature becomes the end of the curve itself. Since from
            // < to <= top, neither root below gets a negative argument.
            const double top = std::max(to, print_temperature);
            if (std::fabs(from - print_temperature) < 50.0)
            {
                // With k = 0.0512 and a print temperature of 200, going from 180 to 200 takes
                // sqrt(20 / 0.0512) - 0, about 19.8 s.
                seconds = std::sqrt(std::fabs(top - from) / k) - std::sqrt(std::fabs(top - to) / k);
            }
            else
            {
                // Here from lies at least 50 °C below the print temperature, so the linear leg up
                // to top - 50 is never negative. From 100 to 200 with k = 0.0512 and 0.267 s/°C
                // this gives 31.25 s for the curve plus 50 * 0.267 for the linear leg, about 44.6
                // s.
                seconds = std::sqrt(50.0 / k) - std::sqrt(std::fabs(top - to) / k) + (top - 50.0 - from) * heat;
            }
        }
        else
        {
            seconds = (to - from) * heat;
        }
    }
    else
    {
        seconds = (from - to) * cool;
    }
    if (! (seconds >= 0.001)) // also catches a not-a-number
    {
        return 0.0;
    }
    return seconds;
}

// The first layer's own temperature wins over the graph, and the plain print temperature serves
// when the graph is switched off or empty.
double Preheat::getTemperatureForFlow(int extruder, double flow, bool initial_layer) const
{
    const Config& config = getConfig(extruder);
    if (initial_layer && config.initial_layer_print_temperature != 0.0)
    {
        return config.initial_layer_print_temperature;
    }
    const std::vector<FlowTempGraph::Datum>& graph = config.flow_temp_graph.data;
    if (! config.flow_dependent_temperature || graph.empty())
    {
        return config.print_temperature;
    }
    // A single point gives a constant temperature for any flow, without a range warning.
    if (graph.size() == 1)
    {
        return graph.front().temperature;
    }
    if (flow < graph.front().flow)
    {
        logWarning("Warning! Flow too low!\n");
        return graph.front().temperature;
    }
    for (std::size_t i = 1; i < graph.size(); ++i)
    {
        const FlowTempGraph::Datum& low = graph[i - 1];
        const FlowTempGraph::Datum& high = graph[i];
        // On an ascending graph the first upper end that reaches the flow closes the right
        // segment, because the earlier ones ended below it. Between the points (2, 200) and (6,
        // 220) a flow of 3 gives 200 + 1/4 * 20 = 205.
        if (high.flow >= flow)
        {
            const double span = high.flow - low.flow;
            if (span == 0.0)
            {
                return high.temperature; // two points at one flow: no slope to follow
            }
            return low.temperature + (flow - low.flow) / span * (high.temperature - low.temperature);
        }
    }
    logWarning("Warning! Flow too high!\n");
    return graph.back().temperature;
}

// Works in three steps: a window too short even for the direct change from start to end gets no
// cool-down, one long enough for the full way down to standby and back up gets exactly that, and
// solveWarmUpPoint finds the turn for those in between.
Preheat::WarmUpPoint Preheat::getWarmUpPointAfterCoolDown(double window, int extruder, double start_temperature, double standby_temperature, double end_temperature) const
{
    const Config& config = getConfig(extruder);
    const double cool = config.cool_down_time_per_degree.idle;
    const int pre_heating_time = config.pre_heating_time;

    WarmUpPoint result;
    result.time_window = window;

    double rest = 0.0;
    if (end_temperature >= start_temperature)
    {
        double heating = getTimeToChangeTemperature(extruder, start_temperature, end_temperature, false);
        if (pre_heating_time >= 0)
        {
            // The cap also applies to this first test, so a long heating that is limited by the
            // setting does not by itself rule out cooling.
            heating = std::min(heating, static_cast<double>(pre_heating_time));
        }
        rest = window - heating;
    }
    else
    {
        rest = window - (start_temperature - end_temperature) * cool;
    }
    if (rest < 0.0)
    {
        // No time is left to cool first: a rise heats through the whole window, and a drop needs
        // no heating at all.
        if (end_temperature >= start_temperature)
        {
            result.heating_time = window;
            result.lowest_temperature = start_temperature;
        }
        else
        {
            result.heating_time = 0.0;
            result.lowest_temperature = end_temperature;
        }
        return result;
    }

    // With start and end at 200, standby at 100, k = 0.0512, 0.267 s/°C up and 0.884 s/°C down,
    // the way up takes 44.6 s and the way down 88.4 s. A window above 133 s therefore reaches
    // standby; a shorter one goes to the solver.
    const double time_up = getTimeToChangeTemperature(extruder, standby_temperature, end_temperature, false);
    const double time_down = getTimeToChangeTemperature(extruder, start_temperature, standby_temperature, false);
    if (window > time_up + time_down)
    {
        result.heating_time = time_up;
        if (pre_heating_time >= 0)
        {
            result.heating_time = std::min(result.heating_time, static_cast<double>(pre_heating_time));
        }
        result.lowest_temperature = standby_temperature;
    }
    else
    {
        result = solveWarmUpPoint(window, extruder, start_temperature, standby_temperature, end_temperature);
        result.time_window = window;
    }
    // The warning changes nothing; the caller still receives the values as computed.
    if (result.heating_time > window || result.heating_time < 0.0)
    {
        logWarning("getWarmUpPointAfterCoolDown returns result outside of the time window!\n");
    }
    return result;
}

// Looks for the temperature T at which cooling from start to T and heating from T to end together
// fill the window. The heating curve is taken to end at end_temperature, and which equation
// applies depends on whether T falls within the last 50 °C below it.
Preheat::WarmUpPoint Preheat::solveWarmUpPoint(double window, int extruder, double start_temperature, double standby_temperature, double end_temperature) const
{
    const Config& config = getConfig(extruder);
    const double cool = config.cool_down_time_per_degree.idle;
    const double b = 1.0 / cool; // °C/s of cooling
    const double a = 1.0 / config.heat_up_time_per_degree.idle; // °C/s of linear heating
    const double k = config.heat_up_sqrt_coefficient.idle;
    const double limit_temperature = end_temperature - 50.0;
    const int pre_heating_time = config.pre_heating_time;

    bool accepted = false;
    double turning_temperature = 0.0;
    if (getTimeToChangeTemperature(extruder, limit_temperature, end_temperature, false) > window)
    {
        // The turn lies within the square-root phase: solve the quadratic.
        const double v = window - start_temperature / b;
        // Squaring sqrt((end - T) / k) = v + T / b and collecting powers of T gives q * T² + w * T
        // + (v² - end / k) = 0.
        const double w = 2.0 * v / b + 1.0 / k;
        const double q = 1.0 / (b * b);
        const double discriminant = w * w - 4.0 * q * (v * v - end_temperature / k);
        // Squaring the time equation adds a false root, at which the cooling would have to take longer than
        // the window; only a root whose heating time lies within the window is a real turning point.
        const auto in_range = [&](double t) {
            const double heating_time = window - (start_temperature - t) * cool;
            return limit_temperature <= t && t <= end_temperature && heating_time >= 0.0 && heating_time <= window;
        };
        // A discriminant this close to zero counts as a double root, which avoids taking the root
        // of a tiny negative rounding error. A clearly negative one leaves accepted false and
        // leads to the fallback.
        if (std::fabs(discriminant) < 0.000001)
        {
            const double root = -w / (2.0 * q);
            if (in_range(root))
            {
                turning_temperature = root;
                accepted = true;
            }
        }
        else if (discriminant > 0.000001)
        {
            const double root_1 = (-w - std::sqrt(discriminant)) / (2.0 * q);
            const double root_2 = (std::sqrt(discriminant) - w) / (2.0 * q);
            // As q is positive, root_1 is the lower root. For a 30 s window with start and end at
            // 200, k = 0.0512 and 0.884 s/°C of cooling, it is about 121.9 and fails the limit of
            // 150, so root_2, about 185.3, is taken: 13 s of cooling, then 17 s of heating.
            if (in_range(root_1))
            {
                turning_temperature = root_1;
                accepted = true;
            }
            else if (in_range(root_2))
            {
                turning_temperature = root_2;
                accepted = true;
            }
        }
    }
    else
    {
        // Solves (start - T) / b + (limit - T) / a + sqrt(50 / k) = window for T. With the same
        // figures, 0.267 s/°C of heating and an 80 s window, T is about 146.0 and heating takes
        // about 32.3 s.
        const double root = (limit_temperature * b + a * start_temperature - (window - std::sqrt(50.0 / k)) * a * b) / (a + b);
        const double heating_time = window - (start_temperature - root) * cool;
        if (standby_temperature < root && root < end_temperature && heating_time >= 0.0 && heating_time <= window)
        {
            turning_temperature = root;
            accepted = true;
        }
    }

    WarmUpPoint result;
    result.time_window = window;
    if (accepted)
    {
        // Heating gets what cooling leaves over, so the two phases add up to the window.
        result.heating_time = window - (start_temperature - turning_temperature) * cool;
        result.lowest_temperature = turning_temperature;
    }
    else
    {
        // Without an acceptable root the window is split evenly, cooling in the first half and
        // heating in the second.
        result.heating_time = window / 2.0;
        result.lowest_temperature = start_temperature - (window / 2.0) * b;
    }
    // Capping the heating lengthens the cooling, so the lowest temperature is computed again and
    // held at standby or above. In the 80 s example a cap of 20 s means 60 s of cooling, down to
    // about 132 °C.
    if (pre_heating_time >= 0 && result.heating_time > pre_heating_time)
    {
        result.heating_time = pre_heating_time;
        result.lowest_temperature = std::max(standby_temperature, start_temperature - (window - pre_heating_time) * b);
    }
    return result;
}

// Counts back from the end of the run: the drop from start to final temperature, if there is one,
// plus a share for the difference between the average and the higher of start and final
// temperature.
double Preheat::getCoolDownPointAfterWarmUp(double window, int extruder, double start_temperature, double average_temperature, double final_temperature) const
{
    const Config& config = getConfig(extruder);
    const double cool = config.cool_down_time_per_degree.printing;
    const double k = config.heat_up_sqrt_coefficient.printing;

    double warm = 0.0;
    double cooled = 0.0;
    double top = start_temperature;
    if (final_temperature > start_temperature)
    {
        warm = getTimeToChangeTemperature(extruder, start_temperature, final_temperature, false);
        top = final_temperature;
    }
    else
    {
        cooled = (start_temperature - final_temperature) * cool;
    }
    const double rest = window - warm - cooled;
    // The run is too short even for the direct change, so no earlier command is planned.
    if (rest < 0.0)
    {
        return 0.0;
    }
    const double time_up = getTimeToChangeTemperature(extruder, average_temperature, top, true);
    double result = 0.0;
    // Both branches agree at the threshold, where rest * k / (k + cool) equals time_up, so the
    // result does not jump as the window grows. With k = 0.0631, 0.771 s/°C of cooling, start 200,
    // average 205, final 190 and a 60 s window, rest is 52.3 s against a threshold of 51.0 s,
    // giving 3.9 + 7.7, about 11.6 s; a 40 s window takes the other branch and gives about 10.2 s.
    if (rest > (cool / k + 1.0) * time_up)
    {
        result = time_up + cooled;
    }
    else
    {
        result = rest * k / (k + cool) + cooled;
    }
    if (result > window || result < 0.0)
    {
        logWarning("getCoolDownPointAfterWarmUp returns result outside of the time window!\n");
    }
    return result;
}

} // namespace plyra
