// GCodePath, RampPoint and PathFillKind: one run of points printed or travelled with one configuration.
#include "plan/gcode_path.h"

#include <cmath>

namespace plyra
{

// Gives a path its starting values and the small sums made on it. The override triple starts as
// the configuration's own speeds, so an override counts as set only once it differs from them.
// Volume and fan speed are read from the configuration on request through a stored pointer, so the
// configuration must outlive the path.
GCodePath::GCodePath(const GCodePathConfig& config, PathFillKind space_fill_type, int mesh_index, float flow, float width_factor, bool spiralize, double speed_factor)
    : config(&config)
    , space_fill_type(space_fill_type)
    , flow(flow)
    , width_factor(width_factor)
    , speed_factor(speed_factor)
    , mesh_index(mesh_index)
    , spiralize(spiralize)
    , override_speed(config.getSpeed())
    , override_acceleration(config.getAcceleration())
    , override_jerk(config.getJerk())
    , travel_kind(config.type)
{
}

double GCodePath::extrusionVolumePerMm() const
{
    return config->getExtrusionMM3perMM() * width_factor * flow;
}

double GCodePath::getFanSpeed() const
{
    // A NaN fails both comparisons and so also falls back to the configuration.
    return (fan_speed >= 0.0 && fan_speed <= 100.0) ? fan_speed : config->getFanSpeed();
}

void GCodePath::setSpeedOverride(double speed, double acceleration, double jerk)
{
    // Differences are measured from the stored triple, not from the last call: with 50 stored,
    // 50.08 is ignored and a following 50.16 is taken.
    if (std::abs(speed - override_speed) > 0.1 || std::abs(acceleration - override_acceleration) > 0.1 || std::abs(jerk - override_jerk) > 0.1)
    {
        override_speed = speed;
        override_acceleration = acceleration;
        override_jerk = jerk;
        speed_override_set = true;
    }
}

coord_t GCodePath::distanceFromFirstPoint(const IntPoint& point) const
{
    return vectorLength(point - points.front());
}

coord_t GCodePath::wipeLength(const IntPoint& start) const
{
    if (wipe_points.empty())
    {
        return 0;
    }
    coord_t length = vectorLength(wipe_points.front() - start);
    for (size_t i = 1; i < wipe_points.size(); ++i)
    {
        // Each piece is truncated before adding, so two diagonal steps of (1, 1) count as 2
        // microns, not 2.8.
        length += vectorLength(wipe_points[i] - wipe_points[i - 1]);
    }
    return length;
}

coord_t vectorLength(const IntPoint& vector)
{
    return static_cast<coord_t>(std::sqrt(vSize2f(vector)));
}

IntPoint vectorWithLength(const IntPoint& vector, coord_t length)
{
    const coord_t current = vectorLength(vector);
    // Guards the division below. Dividing by the truncated length makes short vectors come out
    // long: (1, 1) has length 1 here, so scaling it to 100 gives (100, 100).
    if (current == 0)
    {
        return IntPoint(length, 0);
    }
    // 128-bit product: component × length can leave 64 bits; the quotient is at most |length|.
    auto scale = [&](coord_t component) { return static_cast<coord_t>(static_cast<__int128>(component) * length / current); };
    return IntPoint(scale(vector.X), scale(vector.Y));
}

} // namespace plyra
