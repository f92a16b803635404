// GCodePathConfig and SpeedAccelJerk: how one kind of line is printed on one layer.
#include "plan/gcode_path_config.h"

#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <optional>

namespace plyra
{

// Blends first-layer speeds into a line's own, builds the configuration of one kind of line with
// its volume per mm worked out once, and turns widths into whole microns or ends the slice.
void SpeedAccelJerk::blend(const SpeedAccelJerk& initial, int layer_nr, int layer_count)
{
    if (layer_count == 0)
    {
        *this = initial;
        return;
    }
    const double layer = std::max(layer_nr, 0);
    const double count = layer_count;
    // With initial 20, own 60 and a count of 4, layer 1 gives (3 × 20 + 1 × 60) / 4 = 30 and layer
    // 3 gives 50. The own value is reached when layer equals count.
    auto mix = [&](double first, double own) { return ((count - layer) * first + layer * own) / count; };
    speed = mix(initial.speed, speed);
    acceleration = mix(initial.acceleration, acceleration);
    jerk = mix(initial.jerk, jerk);
}

GCodePathConfig::GCodePathConfig(PrintFeatureType type, int line_width, int layer_thickness, double flow, const SpeedAccelJerk& speed_derivatives, bool is_bridge, double fan_speed)
    : type(type)
    , speed_derivatives(speed_derivatives)
    , line_width(line_width)
    , layer_thickness(layer_thickness)
    , flow(flow)
    , volume_per_mm(double(line_width) / 1000.0 * double(layer_thickness) / 1000.0 * flow)
    , is_bridge(is_bridge)
    , fan_speed(fan_speed)
{
}

int configWidth(double microns, const std::string& what)
{
    const std::optional<int> width = truncateToInteger<int>(microns);
    // LayerPlan calls this from its initializer list, so the throw ends construction before any
    // plan exists.
    if (! width)
    {
        logError("Path configuration: %s of %f microns is out of range\n", what.c_str(), microns);
        throw SliceAbandoned("path configuration: " + what + " out of range");
    }
    return *width;
}

} // namespace plyra
