// CoolingSettings: the minimum layer time and fan values of one extruder.
#ifndef PLYRA_PATHPLANNING_COOLING_SETTINGS_H
#define PLYRA_PATHPLANNING_COOLING_SETTINGS_H

namespace plyra
{

//! One per extruder train, built once per mesh group by the G-code writer; every layer plan keeps a copy.
struct CoolingSettings
{
    double cool_min_layer_time = 0.0; //!< seconds
    double cool_min_layer_time_fan_speed_max = 0.0; //!< seconds
    double cool_fan_speed_0 = 0.0; //!< percent
    double cool_fan_speed_min = 0.0; //!< percent
    double cool_fan_speed_max = 0.0; //!< percent
    double cool_min_speed = 0.0; //!< mm/s
    int cool_fan_full_layer = 0; //!< layer index
    bool cool_fan_auto_control_enabled = false;
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_COOLING_SETTINGS_H
