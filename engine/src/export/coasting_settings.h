// CoastingSettings: how one extruder coasts at the end of a path.
#pragma once

namespace plyra
{

//! One per extruder train, appended to the slice storage by the G-code writer.
struct CoastingSettings
{
    bool coasting_enable = false;
    double coasting_volume = 0.0; //!< mm³ not extruded at the end of a path
    double coasting_speed = 0.0; //!< ratio of the print speed while coasting
    double coasting_min_volume = 0.0; //!< mm³ a path must extrude before it coasts
};

} // namespace plyra
