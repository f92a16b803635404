// Preheat: the nozzle heating model that times temperature changes of the extruders.
#pragma once

#include "export/extruder_settings.h"
#include "settings/flow_temp_graph.h"

#include <cstddef>
#include <vector>

namespace plyra
{

class SettingsBaseVirtual;

/*!
 * Heating is linear far from the print temperature and follows a square-root
 * approach in the last 50 °C below it; cooling is linear. The coefficients
 * are fixed per material family and printer model, not settings.
 *
 * Temperatures in °C, times in seconds, flows in mm³/s.
 */
class Preheat
{
public:
    //! A coefficient that differs between an idle nozzle and one that prints.
    struct IdleAndPrinting
    {
        double idle = 0.0;
        double printing = 0.0;

        double get(bool during_printing) const { return during_printing ? printing : idle; }
    };

    struct Config
    {
        double standby_temperature = 0.0; //!< temperature of an idle nozzle
        double min_time_window = 0.0; //!< idle windows shorter than this do not cool the nozzle
        double print_temperature = 0.0;
        double initial_layer_print_temperature = 0.0; //!< 0: none
        double initial_print_temperature = 0.0; //!< 0: none
        double final_print_temperature = 0.0; //!< 0: none
        bool flow_dependent_temperature = false;
        int pre_heating_time = 0; //!< longest heating planned before a use; negative: no limit
        FlowTempGraph flow_temp_graph; //!< ascending flow expected
        IdleAndPrinting heat_up_time_per_degree; //!< s/°C of linear heating
        IdleAndPrinting heat_up_sqrt_coefficient; //!< k in °C/s² of the square-root approach
        IdleAndPrinting cool_down_time_per_degree; //!< s/°C of cooling
    };

    //! Where cooling turns into heating within an idle window.
    struct WarmUpPoint
    {
        double time_window = 0.0; //!< the idle window
        double heating_time = 0.0; //!< how long before the end of the window heating starts
        double lowest_temperature = 0.0; //!< the temperature reached when heating starts
    };

    /*!
     * Rebuilds the configuration of every train from its settings: the
     * material temperatures, "machine_nozzle_pre_heating_time",
     * "material_flow_dependent_temperature", "material_flow_temp_graph", and
     * the coefficients chosen by "material_name" (the PEEK family) and the
     * global "machine_name" (the large "730" model).
     */
    void setConfig(const SettingsBaseVirtual& global_settings, const ExtruderSettingsList& trains);

    std::size_t getExtruderCount() const { return config_per_extruder.size(); }

    //! Throws std::out_of_range for an extruder without a configuration.
    const Config& getConfig(int extruder) const;

    //! Seconds to go from one temperature to another (at least 0; below 0.001 s counts as 0).
    double getTimeToChangeTemperature(int extruder, double from, double to, bool during_printing) const;

    //! The print temperature for an average flow; warns and takes the graph's end outside its range.
    double getTemperatureForFlow(int extruder, double flow, bool initial_layer) const;

    //! How far the nozzle may cool in an idle window and when it must start heating again.
    WarmUpPoint getWarmUpPointAfterCoolDown(double window, int extruder, double start_temperature, double standby_temperature, double end_temperature) const;

    //! The cooling/heating turning point for a window too short for a full cool-down and warm-up.
    WarmUpPoint solveWarmUpPoint(double window, int extruder, double start_temperature, double standby_temperature, double end_temperature) const;

    //! Seconds before the end of an extruder's run at which its final print temperature is commanded.
    double getCoolDownPointAfterWarmUp(double window, int extruder, double start_temperature, double average_temperature, double final_temperature) const;

private:
    std::vector<Config> config_per_extruder;
};

} // namespace plyra
