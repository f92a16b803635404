// ExtruderSwitchTemperatures: the planned temperatures around an extruder switch of one extruder plan.
#pragma once

#include <optional>

namespace plyra
{

/*!
 * The values that the temperature planning and the switch-code simulation
 * (GCodeExport::planSwitchCodeTemperatures) leave on an extruder plan, each
 * unset until computed. Temperatures in °C, times in seconds.
 */
struct ExtruderSwitchTemperatures
{
    std::optional<double> prev_extruder_used_time; //!< how long the extruder before the switch was in use
    std::optional<double> preheat_start_temperature; //!< the temperature from which the preheat starts
    std::optional<double> pre_heated_during_time; //!< seconds of preheating before the plan starts
    std::optional<double> end_code_own_temperature; //!< this nozzle after the end code before the switch
    std::optional<double> end_code_other_temperature; //!< the other nozzle after that end code
    std::optional<double> start_code_own_temperature; //!< this nozzle after its start code
    std::optional<double> start_code_other_temperature; //!< the other nozzle after that start code
    std::optional<double> end_code_duration; //!< seconds the end code takes
    std::optional<double> start_code_duration; //!< seconds the start code takes
};

} // namespace plyra
