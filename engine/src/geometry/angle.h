// AngleDegrees: an angle in degrees, kept in [0, 360).
#pragma once

#include <cmath>

namespace plyra
{

class AngleDegrees
{
    double value;

public:
    AngleDegrees() : value(0.0) {}
    //! Any angle, wrapped into [0, 360): −90 becomes 270, 720 becomes 0.
    AngleDegrees(double degrees) : value(std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0))
    {
        // fmod of a tiny negative value plus 360 can round to exactly 360.
        if (value >= 360.0)
        {
            value = 0.0;
        }
    }

    operator double() const { return value; }
};

} // namespace plyra
