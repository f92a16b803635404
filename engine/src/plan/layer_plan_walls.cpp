// LayerPlan walls: variable-width walls with scarf seams and wipes, wall pieces with bridges and overhang levels, polygon walls.
#include "plan/layer_plan_walls.h"

#include "storage/extruder_train.h"
#include "plan/layer_plan.h"
#include "order/path_order_optimizer.h"
#include "utils/engine_build.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace plyra
{
namespace
{

//! Pieces this short (microns) are not worth a move.
constexpr coord_t min_piece_length = 5;
//! After a bridge the speed recovers in steps of this length (microns).
constexpr coord_t acceleration_segment_length = 1000;
// Share of the missing speed that remains after each recovery step, so the speed approaches full
// speed without a jump.
constexpr double acceleration_factor = 0.75;
//! Running non-bridge volume at the start of each wall and the most that counts for coasting.
constexpr float max_non_bridge_volume = 100000.0f;
constexpr double coasting_divisor = 4000.0;

//! \p index modulo \p n in 0 .. n-1, for signed walks around a wall.
size_t wrap(std::int64_t index, size_t n)
{
    // The remainder of a negative number is negative in C++, hence the second step: for index -1
    // and n of 5, -1 plus 5 gives 4. An unsigned index would wrap around before it got here. n
    // must not be zero.
    const std::int64_t count = static_cast<std::int64_t>(n);
    return static_cast<size_t>(((index % count) + count) % count);
}

IntPoint midpoint(const IntPoint& a, const IntPoint& b)
{
    return (a + b) / 2;
}

//! The open segment a-b as a polyline set, for clipping.
Polygons segmentAsPolyline(const IntPoint& a, const IntPoint& b)
{
    Polygons line;
    Polygon path;
    path.add(a);
    path.add(b);
    line.add(path);
    return line;
}

//! Index of the stretch whose first point is nearest \p from (single precision, the first of equals wins).
size_t nearestStretch(const Polygons& stretches, const IntPoint& from)
{
    // Returns 0 also when there is no usable stretch, so callers still check the result for being
    // empty. Only the first point of a stretch is compared, and orientedStretch then picks the
    // direction.
    size_t best = 0;
    float best_distance = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < stretches.size(); ++i)
    {
        if (stretches[i].empty())
        {
            continue;
        }
        const float distance = static_cast<float>(vSize2f(stretches[i][0] - from));
        if (distance < best_distance)
        {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

//! The ends of \p stretch, the one nearer \p from first.
std::pair<IntPoint, IntPoint> orientedStretch(ConstPolygonRef stretch, const IntPoint& from)
{
    // Needs at least one point. If both ends are equally far, the given direction is kept.
    const IntPoint first = stretch[0];
    const IntPoint last = stretch.back();
    if (vSize2f(last - from) < vSize2f(first - from))
    {
        return { last, first };
    }
    return { first, last };
}

//! Removes stretch \p index (and any stretch without points, which clipping may leave).
void removeStretch(Polygons& stretches, size_t index)
{
    // Each call drops at least the stretch just handled, which is what brings the callers' loops
    // to an end.
    Polygons rest;
    for (size_t i = 0; i < stretches.size(); ++i)
    {
        if (i != index && ! stretches[i].empty())
        {
            rest.add(stretches[i]);
        }
    }
    stretches = std::move(rest);
}

//! Halves a junction pair until the pieces are short enough, appending the piece ends.
void splitScarfSegment(const ExtrusionJunction& a, const ExtrusionJunction& b, coord_t max_piece_length, std::vector<ExtrusionJunction>& result)
{
    // Appends b but not a, so consecutive calls do not duplicate the shared junction and the
    // caller adds the very first one. A length of 1000 with a maximum of 300 is halved to 500 and
    // again to 250, giving four junctions. Each midpoint takes the mean of the two widths.
    if (vSize(b.p - a.p) > max_piece_length)
    {
        const ExtrusionJunction middle(midpoint(a.p, b.p), (a.w + b.w) / 2, a.perimeter_index);
        // Integer halving reaches a point where the midpoint is an end: stop there.
        if (middle.p != a.p && middle.p != b.p)
        {
            splitScarfSegment(a, middle, max_piece_length, result);
            splitScarfSegment(middle, b, max_piece_length, result);
            return;
        }
    }
    result.push_back(b);
}

// Turns a width in microns into a multiple of the configured line width, so 440 on a 400 line
// gives 1.1. A configuration without a width gives 1.0 instead of a division by zero.
double widthFactor(coord_t width, const GCodePathConfig& config)
{
    return config.getLineWidth() > 0 ? static_cast<double>(width) / config.getLineWidth() : 1.0;
}

//! The settings of the wall routine, read once per call.
struct WallSettings
{
    coord_t bridge_wall_min_length;
    coord_t area_deviation;
    coord_t resolution;
    coord_t outer_wall_width;
    coord_t layer_height;
    double overhang_speed_factor[3];
    double overhang_fan_speed[3];
};

/*!
 * Speed factor and fan speed of the three overhang levels. The command-line
 * engine has one level, slowed by "wall_overhang_speed_factor", and leaves
 * the fan alone (-1).
 */
void readOverhangLevels(const SettingsBaseVirtual& settings, double speed_factor[3], double fan_speed[3])
{
    const bool command_line = engineBuild() == EngineBuild::CommandLine;
    for (int k = 0; k < 3; ++k)
    {
        if (command_line)
        {
            speed_factor[k] = k == 0 ? settings.getSettingAsRatio("wall_overhang_speed_factor") : 1.0;
            fan_speed[k] = -1.0;
        }
        else
        {
            speed_factor[k] = settings.getSettingAsRatio("wall_overhang_speed_factor_" + std::to_string(k));
            // Clamped at zero so that a setting can never be mistaken for -1, which applyFanSpeed
            // takes as leaving the fan alone.
            fan_speed[k] = std::max(0.0, settings.getSettingAsNumber("wall_overhang_fan_speed_" + std::to_string(k)));
        }
    }
}

// The deviation and the resolution are raised to at least 1 because splitWallSegment divides by
// them.
WallSettings readWallSettings(const SettingsBaseVirtual& settings)
{
    WallSettings result{};
    result.bridge_wall_min_length = settings.getSettingInMicrons("bridge_wall_min_length");
    result.area_deviation = std::max(1, settings.getSettingAsCount("meshfix_maximum_extrusion_area_deviation"));
    // Read as a whole number of microns, unlike other readers of this key.
    result.resolution = std::max(1, settings.getSettingAsCount("meshfix_maximum_resolution"));
    result.outer_wall_width = settings.getSettingInMicrons("wall_line_width_0");
    result.layer_height = settings.getSettingInMicrons("layer_height");
    readOverhangLevels(settings, result.overhang_speed_factor, result.overhang_fan_speed);
    return result;
}

} // namespace

// Chooses how many pieces a segment of changing width needs. The area rule asks for length times
// change over 4, divided by the deviation and rounded up, and the resolution caps it. Length
// 10000, change 80, deviation 50000, resolution 500 and outer width 400 give 200000 / 50000 = 4
// against a cap of 20, so four pieces of 2500.
WallPieceSplit splitWallSegment(coord_t length, coord_t width_change, coord_t area_deviation, coord_t resolution, coord_t outer_wall_width)
{
    const coord_t dw = std::abs(width_change);
    const std::uint64_t deviation = static_cast<std::uint64_t>(std::max<coord_t>(1, area_deviation));
    std::uint64_t area_pieces = (static_cast<std::uint64_t>(length * dw / 4) + deviation - 1) / deviation;
    // A small change along a long segment is not worth splitting: a change of 10 over 1000 with an
    // outer width of 400 is below both limits. A zero length yields zero area pieces, so the first
    // test keeps the division from being reached.
    if (area_pieces >= 2 && static_cast<double>(dw) < 0.05 * static_cast<double>(outer_wall_width) && static_cast<float>(dw) / static_cast<float>(length) < 0.0175f)
    {
        area_pieces = 1; // the width hardly changes
    }
    const coord_t resolution_pieces = length / std::max<coord_t>(1, resolution);
    // At least one piece, even when the segment is shorter than the resolution or its width does
    // not change.
    const coord_t count = std::max<coord_t>(1, std::min(static_cast<coord_t>(std::min<std::uint64_t>(area_pieces, static_cast<std::uint64_t>(std::numeric_limits<coord_t>::max()))), resolution_pieces));
    // Rounded to the nearest micron: 1000 in three pieces gives 333, so the pieces add up to the
    // length only to within rounding.
    return { count, (length + count / 2) / count };
}

// Tests the masks from level 2 down, so the highest level that holds the whole piece wins. Both
// ends and the middle must be inside, borders included, which rules out a piece that merely
// bridges a notch in the mask with its ends. No match means the piece prints as ordinary wall.
std::optional<int> overhangLevel(const IntPoint& a, const IntPoint& b, const IntPoint& mid, const Polygons* const masks[3])
{
    for (int k = 2; k >= 0; --k)
    {
        const Polygons& mask = *masks[k];
        if (mask.empty())
        {
            continue;
        }
        if (mask.inside(a, true) && mask.inside(b, true) && mask.inside(mid, true))
        {
            return k;
        }
    }
    return std::nullopt;
}

namespace
{

//! What one segment of a wall adds to the distance to the next bridge.
struct SegmentToBridge
{
    double distance; //!< microns added by this segment (up to the bridge start when it holds one)
    bool bridge_starts; //!< a long enough bridge stretch starts in this segment: the walk ends here
};

// Cuts the segment at the mask and takes the stretches over it nearest first. A stretch shorter
// than the minimum is passed over as ordinary wall, and the first one that is long enough ends the
// walk.
SegmentToBridge segmentToBridge(const IntPoint& a, const IntPoint& b, const Polygons& bridge_wall_mask, coord_t bridge_wall_min_length)
{
    SegmentToBridge result{ 0.0, false };
    if (PolygonUtils::polygonCollidesWithLineSegment(bridge_wall_mask, a, b))
    {
        Polygons stretches = bridge_wall_mask.intersectionPolyLines(segmentAsPolyline(a, b), false);
        while (! stretches.empty())
        {
            const size_t nearest = nearestStretch(stretches, a);
            if (stretches[nearest].empty())
            {
                break;
            }
            const auto [b0, b1] = orientedStretch(stretches[nearest], a);
            result.distance += static_cast<double>(vSize(b0 - a));
            const coord_t stretch_length = vSize(b1 - b0);
            if (stretch_length >= bridge_wall_min_length)
            {
                result.bridge_starts = true;
                return result;
            }
            result.distance += static_cast<double>(stretch_length);
            removeStretch(stretches, nearest);
        }
    }
    else if (! bridge_wall_mask.inside(a, true))
    {
        result.distance += static_cast<double>(vSize(b - a));
    }
    return result;
}

} // namespace

// Walks from the given junction to the end of the list, with the last segment leading back to the
// first junction. It does not go on past that point. Zero stands for no bridge ahead, and
// addWallPiece does not coast on a distance of zero.
double bridgeStartDistance(const ExtrusionLine& wall, size_t junction_idx, const Polygons& bridge_wall_mask, coord_t bridge_wall_min_length)
{
    if (bridge_wall_mask.empty() || wall.empty())
    {
        return 0.0;
    }
    const size_t n = wall.size();
    double distance = 0.0;
    for (size_t j = junction_idx; j < n; ++j)
    {
        const SegmentToBridge segment = segmentToBridge(wall[j].p, wall[(j + 1) % n].p, bridge_wall_mask, bridge_wall_min_length);
        distance += segment.distance;
        if (segment.bridge_starts)
        {
            return distance;
        }
    }
    return 0.0; // no bridge ahead
}

// Gives the same values as calling bridgeStartDistance for each junction, in one pass. With shares
// of 1000 and 500 and a bridge 200 into the third segment, the results are 1700, 700 and 200, and
// 0 for junctions after the last bridge.
std::vector<double> bridgeStartDistances(const ExtrusionLine& wall, const Polygons& bridge_wall_mask, coord_t bridge_wall_min_length)
{
    const size_t n = wall.size();
    std::vector<double> result(n, 0.0);
    if (bridge_wall_mask.empty() || n == 0)
    {
        return result;
    }
    // From the end backwards: a junction's distance is its segment's share
    // plus the next junction's distance, as long as a bridge lies ahead.
    // The shares are whole microns, so the sums are exact in any order.
    bool bridge_ahead = false;
    double ahead = 0.0;
    for (size_t j = n; j-- > 0;)
    {
        const SegmentToBridge segment = segmentToBridge(wall[j].p, wall[(j + 1) % n].p, bridge_wall_mask, bridge_wall_min_length);
        if (segment.bridge_starts)
        {
            bridge_ahead = true;
            // Assigned, not added: walking backwards, a nearer bridge replaces the one found
            // before it.
            ahead = segment.distance;
        }
        else if (bridge_ahead)
        {
            ahead += segment.distance;
        }
        result[j] = bridge_ahead ? ahead : 0.0;
    }
    return result;
}

// Collects the junctions from start_idx to end_idx and on to end_junction, with long segments
// halved. The start junction comes first, and a true forward means increasing index. The walk goes
// round the wall at most once.
std::vector<ExtrusionJunction> collectScarfJunctions(const ExtrusionLine& wall, bool forward, coord_t max_piece_length, const ExtrusionJunction& end_junction, size_t end_idx, size_t start_idx)
{
    std::vector<ExtrusionJunction> result;
    const size_t n = wall.size();
    if (n == 0)
    {
        return result;
    }
    // A piece length below one micron would halve forever.
    max_piece_length = std::max<coord_t>(1, max_piece_length);
    start_idx %= n;
    end_idx %= n;
    ExtrusionJunction start = wall[start_idx];
    start.perimeter_index = wall.inset_idx;
    result.push_back(start);
    // The scarf ends within the segment next to the start, so there are no junctions in between to
    // visit.
    if (end_idx == start_idx)
    {
        splitScarfSegment(wall[start_idx], end_junction, max_piece_length, result);
        return result;
    }
    const std::int64_t step = forward ? 1 : -1;
    size_t previous = start_idx;
    for (size_t k = 1; k < n; ++k)
    {
        const size_t index = wrap(static_cast<std::int64_t>(start_idx) + step * static_cast<std::int64_t>(k), n);
        splitScarfSegment(wall[previous], wall[index], max_piece_length, result);
        if (index == end_idx)
        {
            // Without this test an end junction lying on the wall junction would be appended
            // twice.
            if (end_junction.p != wall[index].p)
            {
                splitScarfSegment(wall[index], end_junction, max_piece_length, result);
            }
            break;
        }
        previous = index;
    }
    return result;
}

// Read once per settings object, since addWallPiece asks for these for each piece. The cache is
// keyed on the address alone: switching extruders refreshes it, but a value changed inside the
// same object is not noticed.
const LayerPlan::WallPieceSettings& LayerPlan::wallPieceSettings()
{
    const SettingsBaseVirtual& settings = extruderSettings();
    if (wall_piece_settings.source != &settings)
    {
        wall_piece_settings.source = &settings;
        wall_piece_settings.bridge_wall_min_length = settings.getSettingInMicrons("bridge_wall_min_length");
        wall_piece_settings.bridge_wall_coast = std::max(0.0, settings.getSettingAsNumber("bridge_wall_coast"));
        readOverhangLevels(settings, wall_piece_settings.overhang_speed_factor, wall_piece_settings.overhang_fan_speed);
    }
    return wall_piece_settings;
}

namespace
{

//! Applies the roofing or flooring wall speeds of \p mesh_index's own configurations to \p path.
void applySkinPositionSpeeds(GCodePath& path, const LayerPlan& plan, int mesh_index, const GCodePathConfig& config, SkinPositionType skin_position_type)
{
    if (skin_position_type != SkinPositionType::ROOFING && skin_position_type != SkinPositionType::FLOORING)
    {
        return;
    }
    if (config.type != PrintFeatureType::WallOuter && config.type != PrintFeatureType::WallInner)
    {
        return;
    }
    const std::vector<MeshPathConfigs>& mesh_configs = plan.configs_storage.mesh_configs;
    if (mesh_index < 0 || static_cast<size_t>(mesh_index) >= mesh_configs.size())
    {
        return; // no mesh of its own: nothing to take the speeds from
    }
    const MeshPathConfigs& mesh = mesh_configs[mesh_index];
    const bool outer = config.type == PrintFeatureType::WallOuter;
    const GCodePathConfig& surface = skin_position_type == SkinPositionType::ROOFING ? (outer ? mesh.roofing_outer_wall_config : mesh.roofing_inner_wall_config)
                                                                                      : (outer ? mesh.flooring_outer_wall_config : mesh.flooring_inner_wall_config);
    // Applies to the whole path and not just to the point added last.
    path.setSpeedOverride(surface.getSpeed(), surface.getAcceleration(), surface.getJerk());
    // This runs after the overhang fan speed has been applied, in both callers, so the surface's
    // fan speed wins when the override is enabled. Differences up to 0.1 are ignored.
    if (plan.storage.getSettingBoolean("override_fan_enable") && std::abs(surface.getFanSpeed() - path.fan_speed) > 0.1)
    {
        path.fan_speed_set = true;
        path.fan_speed = surface.getFanSpeed();
    }
}

void applyFanSpeed(GCodePath& path, double fan_speed)
{
    if (fan_speed != -1.0 && std::abs(fan_speed - path.fan_speed) > 0.1)
    {
        path.fan_speed_set = true;
        path.fan_speed = fan_speed;
    }
}

} // namespace

// Relies on addExtrusionMove leaving the new point in the last path of the current extruder plan,
// as that is the path whose speeds are adjusted.
void LayerPlan::addWallExtrusionMove(const IntPoint& p, int mesh_index, const GCodePathConfig& config, PathFillKind space_fill_type, double flow, double width_factor, bool spiralize, double speed_factor,
                                     double fan_speed, SkinPositionType skin_position_type)
{
    addExtrusionMove(p, config, space_fill_type, mesh_index, static_cast<float>(flow), static_cast<float>(width_factor), spiralize, speed_factor, fan_speed);
    applySkinPositionSpeeds(extruder_plans.back().paths.back(), *this, mesh_index, config, skin_position_type);
    last_planned_position = p;
}

// Adds a scarf point to the ramp lists of an existing path rather than to its points. A direction
// of zero or more goes to the rising list, a negative one to the falling list. The position is
// updated as well, so the next travel starts at the last ramp point added.
void LayerPlan::addRampPoint(const IntPoint& p, size_t path_idx, int direction, double height_fraction, const GCodePathConfig& config, double width_factor, double fan_speed, SkinPositionType skin_position_type)
{
    std::vector<GCodePath>& paths = extruder_plans.back().paths;
    if (path_idx >= paths.size())
    {
        return; // no such path: nothing to ramp into
    }
    GCodePath& path = paths[path_idx];
    RampPoint point;
    point.height_fraction = height_fraction;
    point.flow_fraction = 1.0;
    point.width = config.getLineWidth() * width_factor;
    point.reserved = 0.0;
    point.position = p;
    (direction >= 0 ? path.ramp_up : path.ramp_down).push_back(point);
    applyFanSpeed(path, fan_speed);
    // The path's own mesh index: the ramp belongs to the wall the path prints.
    applySkinPositionSpeeds(path, *this, path.mesh_index, config, skin_position_type);
    last_planned_position = p;
}

// Prints one piece of wall, changing between wall and bridge configuration where the bridge mask
// begins and ends. non_bridge_volume is passed by reference and carries over to the next piece,
// while the speed factor and the bridge distance are local copies that develop within this piece.
void LayerPlan::addWallPiece(const IntPoint& p0, const IntPoint& p1, int mesh_index, const GCodePathConfig& non_bridge_config, const GCodePathConfig& bridge_config, float flow, double width_factor,
                             float& non_bridge_volume, double speed_factor, double distance_to_bridge_start, SkinPositionType skin_position_type)
{
    const WallPieceSettings& piece_settings = wallPieceSettings();
    const Polygons* const masks[3] = { &overhang_mask_0, &overhang_mask_1, &overhang_mask_2 };
    // The overhang level always belongs to the whole piece, not to a stretch of it.
    const std::optional<int> level = overhangLevel(p0, p1, midpoint(p0, p1), masks);

    // On an overhang the level's own speed factor replaces the current one, including the reduced
    // speed that follows a bridge.
    auto extrudeClassified = [&](const IntPoint& to, double current_speed_factor) {
        if (level)
        {
            addWallExtrusionMove(to, mesh_index, non_bridge_config, PathFillKind::Polygons, flow, width_factor, false, piece_settings.overhang_speed_factor[*level], piece_settings.overhang_fan_speed[*level],
                                 skin_position_type);
        }
        else
        {
            addWallExtrusionMove(to, mesh_index, non_bridge_config, PathFillKind::Polygons, flow, width_factor, false, current_speed_factor, -1.0, skin_position_type);
        }
    };
    // Clearing the volume makes the coast before a following bridge depend on what has been
    // extruded since this one.
    auto extrudeBridge = [&](const IntPoint& to) {
        addWallExtrusionMove(to, mesh_index, bridge_config, PathFillKind::Polygons, flow, width_factor, false, 1.0, -1.0, skin_position_type);
        non_bridge_volume = 0.0f;
    };

    // Without bridges there is nothing to cut, speed up from or coast into, so one move is enough.
    if (bridge_wall_mask.empty())
    {
        extrudeClassified(p1, speed_factor);
        return;
    }

    const double non_bridge_rate = non_bridge_config.getFlowRatio() * non_bridge_config.getSpeed();
    const double bridge_rate = bridge_config.getFlowRatio() * bridge_config.getSpeed();
    IntPoint current = p0;

    // Extrudes from the current point to `end` off the bridge: speeding up
    // again after a bridge in 1 mm steps and coasting into the next bridge.
    auto extrudeNonBridge = [&](const IntPoint& end) {
        // What remains at the end can be up to 5 microns, and current then stays short of it.
        // Later lengths are therefore measured from current and not from the nominal point.
        for (coord_t distance = vSize(end - current); distance > min_piece_length; distance = vSize(end - current))
        {
            // At full speed, or with less than 1 mm left, the rest goes in one move. Otherwise
            // 2500 microns starting at factor 0.5 become 1000 at 0.5, 1000 at 0.625 and 500 at
            // about 0.72.
            IntPoint segment_end = (speed_factor == 1.0 || distance < acceleration_segment_length) ? end : current + (end - current) * acceleration_segment_length / distance;
            coord_t length = vSize(segment_end - current);
            if (distance_to_bridge_start > 0.0)
            {
                // The coast grows with the drop in flow rate at the bridge and with the volume
                // extruded so far. With a bridge rate half the wall rate, a volume of 20000 and a
                // coast setting of 10, it is 0.5 * 20000 * 10 / 4000 = 25 microns. A bridge rate
                // above the wall rate makes it negative, and the test below then skips coasting.
                const double coast = non_bridge_rate > 0.0
                                         ? (1.0 - bridge_rate / non_bridge_rate) * std::min(non_bridge_volume, max_non_bridge_volume) * piece_settings.bridge_wall_coast / coasting_divisor
                                         : 0.0;
                // Once the bridge comes within coasting reach of the end, the rest is taken as one
                // move, so the coast is not chopped up by the 1 mm steps.
                if (distance_to_bridge_start - static_cast<double>(distance) <= coast)
                {
                    segment_end = end;
                }
                length = vSize(segment_end - current);
                if (coast > 0.0 && distance_to_bridge_start - static_cast<double>(length) <= coast)
                {
                    // Extrudes up to the point where coasting starts, if that part is longer than
                    // 5 microns. Otherwise the whole segment is coasted.
                    if (static_cast<double>(length) - coast > min_piece_length)
                    {
                        // Fraction of the segment to go back from its end: a coast of 250 on a
                        // length of 1000 gives 0.25, so extrusion stops after 750.
                        const double back = coast / static_cast<double>(length);
                        const IntPoint coast_start(segment_end.X + static_cast<coord_t>(static_cast<double>(current.X - segment_end.X) * back),
                                                   segment_end.Y + static_cast<coord_t>(static_cast<double>(current.Y - segment_end.Y) * back));
                        addWallExtrusionMove(coast_start, mesh_index, non_bridge_config, PathFillKind::Polygons, flow, width_factor, false, speed_factor, -1.0, skin_position_type);
                    }
                    // Zero flow moves along the wall at wall speed without feeding material.
                    addWallExtrusionMove(segment_end, mesh_index, non_bridge_config, PathFillKind::Polygons, 0.0, width_factor, false, speed_factor, -1.0, skin_position_type);
                }
                else
                {
                    extrudeClassified(segment_end, speed_factor);
                }
                distance_to_bridge_start -= static_cast<double>(length);
            }
            else
            {
                extrudeClassified(segment_end, speed_factor);
            }
            non_bridge_volume += static_cast<float>(static_cast<double>(length) * flow * width_factor * speed_factor * non_bridge_config.getSpeed());
            current = segment_end;
            // Leaves 0.75 of the missing speed: 0.5 becomes 0.625, then 0.71875. A factor of 1.0
            // stays exactly 1.0, which the comparison above depends on.
            speed_factor = 1.0 - (1.0 - speed_factor) * acceleration_factor;
        }
    };

    if (PolygonUtils::polygonCollidesWithLineSegment(bridge_wall_mask, p0, p1))
    {
        Polygons stretches = bridge_wall_mask.intersectionPolyLines(segmentAsPolyline(p0, p1), false);
        while (! stretches.empty())
        {
            // Nearest to the current point rather than to p0, so that the stretches are handled in
            // the order the nozzle meets them.
            const size_t nearest = nearestStretch(stretches, current);
            if (stretches[nearest].empty())
            {
                break;
            }
            const auto [b0, b1] = orientedStretch(stretches[nearest], current);
            extrudeNonBridge(b0);
            // Measured from where the nozzle really is, since the move up to b0 may have stopped a
            // few microns early.
            const coord_t bridge_length = vSize(b1 - current);
            if (bridge_length >= piece_settings.bridge_wall_min_length)
            {
                if (bridge_length > min_piece_length)
                {
                    extrudeBridge(b1);
                    current = b1;
                    // The wall after a bridge starts at the bridge's speed and recovers from
                    // there. It is capped at 1.0, so a fast bridge does not speed up the wall
                    // behind it.
                    const double bridge_speed_ratio = non_bridge_config.getSpeed() > 0.0 ? bridge_config.getSpeed() / non_bridge_config.getSpeed() : 1.0;
                    speed_factor = std::min(1.0, bridge_speed_ratio);
                }
            }
            else
            {
                extrudeNonBridge(b1);
            }
            removeStretch(stretches, nearest);
        }
        extrudeNonBridge(p1);
        return;
    }
    // No edge of the mask is crossed, so one end inside means the whole piece is inside. A piece
    // below the minimum length still prints as ordinary wall.
    if (bridge_wall_mask.inside(p0, true) && vSize(p1 - p0) >= piece_settings.bridge_wall_min_length)
    {
        extrudeBridge(p1); // the whole piece is over air
        return;
    }
    extrudeNonBridge(p1);
}

// Prints one wall from its seam, in this order: choose the start, settle scarf, speed and flow,
// then print the segments. Without a scarf the wall begins with a travel to the seam and may end
// with a wipe. With one it begins at a lowered point behind the seam, and ramps are added to its
// first and last path afterwards.
void LayerPlan::addWall(const ExtrusionLine& wall, int mesh_index, int start_idx, const SettingsBaseVirtual& settings, const GCodePathConfig& non_bridge_config, const GCodePathConfig& bridge_config,
                        coord_t wipe_dist, float flow_ratio, bool always_retract, bool is_closed, bool is_reversed, SkinPositionType skin_position_type, PrintFeatureType feature_type)
{
    const size_t n = wall.size();
    if (n == 0)
    {
        return;
    }
    const std::int64_t dir = is_reversed ? -1 : 1;
    // A seam index stored in the wall takes precedence over start_idx. Wrapping allows a start_idx
    // that is negative or past the end.
    size_t s = wrap(wall.seam_index >= 0 ? wall.seam_index : start_idx, n);

    // Closed walls should not start over air: the seam would sag.
    if (is_closed && (! bridge_wall_mask.empty() || ! overhang_mask_0.empty()))
    {
        const Polygons air = bridge_wall_mask.unionPolygons(overhang_mask_0, ClipperLib::pftNonZero);
        // Searches in increasing index, whatever the printing direction, and takes the first
        // junction that is not over air. If there is none, the chosen seam stays.
        for (size_t k = 0; k < n; ++k)
        {
            const size_t index = (s + k) % n;
            if (! air.inside(wall[index].p, true))
            {
                s = index;
                break;
            }
        }
    }

    const WallSettings ws = readWallSettings(settings);
    const coord_t wall_length = wall.getLength();

    // Scarf seams only on closed walls: on an open one the ramp would cross the gap between its ends.
    const std::string scarf_type = settings.getSettingString("filament_scarf_seam_type");
    const bool scarf_wanted = (scarf_type == "external" || scarf_type == "all") && ! settings.getSettingBoolean("magic_spiralize") && non_bridge_config.type == PrintFeatureType::WallOuter
                           && wall.inset_idx == 0 && layer_nr > 0 && is_closed;
    coord_t scarf_length = 0;
    double scarf_height = 1.0;
    bool scarf = false;
    if (scarf_wanted)
    {
        scarf_length = settings.getSettingInMicrons("filament_scarf_length");
        // The scarf must leave some ordinary wall: a length of 20000 needs a wall longer than
        // 22000.
        scarf = scarf_length > 0 && static_cast<double>(scarf_length) * 1.1 < static_cast<double>(wall_length);
        scarf_height = settings.getSettingAsRatio("filament_scarf_height");
    }

    // Small features and small inner walls print slower (and inner ones thinner).
    double small_feature_factor = 1.0;
    bool small_feature = false;
    {
        static const char* const length_keys[3] = { "small_feature_max_length", "small_feature_max_length_level_1", "small_feature_max_length_level_2" };
        static const char* const factor_keys[3] = { "small_feature_speed_factor", "small_feature_speed_factor_level_1", "small_feature_speed_factor_level_2" };
        for (int k = 0; k < 3; ++k)
        {
            const coord_t threshold = settings.getSettingInMicrons(length_keys[k]);
            // The first limit that the wall stays under decides, so the order of the keys matters.
            // A limit of 0 switches its level off. On layer 0 the levels share a single factor.
            if (threshold >= 1 && wall.isShorterThan(threshold))
            {
                small_feature = true;
                small_feature_factor = settings.getSettingAsRatio(layer_nr == 0 ? "small_feature_speed_factor_0" : factor_keys[k]);
                break;
            }
        }
    }
    double piece_speed_factor = 1.0;
    float flow = flow_ratio;
    // Applies to walls other than inset 0. The speed factor takes effect through
    // small_feature_factor for a small feature and through piece_speed_factor otherwise. The flow
    // is lowered if needed but not raised.
    if (wall.inset_idx != 0 && settings.getSettingAsNumber("small_inner_wall_area") > (is_closed ? wall.area_closed : wall.area_open))
    {
        const double factor = settings.getSettingAsRatio("inner_wall_small_area_speed_factor");
        small_feature_factor = std::min(small_feature_factor, factor);
        piece_speed_factor = std::min(1.0, factor);
        flow = std::min(flow_ratio, static_cast<float>(settings.getSettingAsRatio("inner_wall_small_area_flow_factor")));
    }

    // Starts at the maximum, so a bridge soon after the seam is coasted into as if plenty of wall
    // had come before it.
    float non_bridge_volume = max_non_bridge_volume;
    double distance_to_bridge_start = 0.0;
    // Looked up per segment; computed once, as a walk from every junction would be quadratic.
    const std::vector<double> bridge_distances = bridgeStartDistances(wall, bridge_wall_mask, ws.bridge_wall_min_length);
    const Polygons* const masks[3] = { &overhang_mask_0, &overhang_mask_1, &overhang_mask_2 };

    // The piece rule: one segment cut into pieces of nearly constant width.
    auto addSegment = [&](const ExtrusionJunction& a, const ExtrusionJunction& b) {
        const coord_t length = vSize(b.p - a.p);
        const coord_t width_change = b.w - a.w;
        const WallPieceSplit split = splitWallSegment(length, width_change, ws.area_deviation, ws.resolution, ws.outer_wall_width);
        IntPoint piece_start = a.p;
        for (coord_t j = 0; j < split.count; ++j)
        {
            // Measured from the start of the segment each time, so the rounding of one direction
            // vector does not build up from piece to piece.
            const IntPoint piece_end = a.p + vectorWithLength(b.p - a.p, (j + 1) * split.piece_length);
            // The width in the middle of the piece. From 400 with a change of 80 in four pieces,
            // the widths are 410, 430, 450 and 470.
            const float piece_width = static_cast<float>(a.w) + static_cast<float>(width_change) * (static_cast<float>(j) + 0.5f) / static_cast<float>(split.count);
            const double piece_width_factor = widthFactor(static_cast<coord_t>(piece_width), non_bridge_config);
            // A small feature skips addWallPiece, so it gets neither bridge speeds nor coasting.
            // On an overhang the slower of the two factors is used.
            if (small_feature)
            {
                const std::optional<int> level = overhangLevel(a.p, piece_end, midpoint(a.p, piece_end), masks);
                const double factor = level ? std::min(small_feature_factor, ws.overhang_speed_factor[*level]) : small_feature_factor;
                const double fan = level ? ws.overhang_fan_speed[*level] : -1.0;
                addWallExtrusionMove(piece_end, mesh_index, non_bridge_config, PathFillKind::Polygons, flow, piece_width_factor, false, factor, fan, skin_position_type);
            }
            else
            {
                addWallPiece(piece_start, piece_end, mesh_index, non_bridge_config, bridge_config, flow, piece_width_factor, non_bridge_volume, piece_speed_factor, distance_to_bridge_start,
                             skin_position_type);
            }
            piece_start = piece_end;
        }
    };

    // The loop runs from 1 to one below this count, so a closed wall gets n segments, the last one
    // returning to the seam, and an open wall gets n - 1.
    const size_t segment_count = is_closed ? n + 1 : n;
    const coord_t retraction_variant = wall.inset_idx == 0 ? 0 : 2;

    // The segments from the seam in printing direction; stops before the
    // segment into `stop_at` (the scarf region), printing all without one.
    // Returns the last junction printed up to.
    auto printSegments = [&](std::optional<size_t> stop_at, bool travel_first) {
        size_t previous = s;
        for (size_t k = 1; k < segment_count; ++k)
        {
            const size_t index = wrap(static_cast<std::int64_t>(s) + static_cast<std::int64_t>(k) * dir, n);
            if (stop_at && index == *stop_at)
            {
                break;
            }
            if (! bridge_wall_mask.empty())
            {
                distance_to_bridge_start = bridge_distances[wrap(static_cast<std::int64_t>(s) + static_cast<std::int64_t>(k) * dir - 1, n)];
            }
            if (travel_first && k == 1)
            {
                // Planned inside the loop, so a wall without segments causes no travel. The flags
                // are set before the segment is added, because new paths may move the one this
                // reference points to.
                GCodePath& travel = addTravel(wall[s].p, always_retract, 0);
                travel.between_walls = true;
                travel.retraction_variant = static_cast<int>(retraction_variant);
            }
            addSegment(wall[previous], wall[index]);
            previous = index;
        }
        return previous;
    };

    if (! scarf)
    {
        if (segment_count >= 2)
        {
            printSegments(std::nullopt, true);
        }
        // Polygon walls arrive with NoFeature and therefore do not wipe.
        const bool wipes = is_closed && (feature_type == PrintFeatureType::WallOuter || feature_type == PrintFeatureType::WallInner);
        if (wipes && n < 2)
        {
            logWarning("WARNING: point added as wall sequence! (LayerPlan)\n");
        }
        if (wipes && n >= 2 && wipe_dist > 0 && layer_nr >= 0)
        {
            // Always in increasing junction order, whichever way the wall was printed.
            const PrintFeatureType kind = wall.inset_idx == 0 ? PrintFeatureType::WipeTravel : PrintFeatureType::WipeTravelSecond;
            // Follows the wall until the wipe distance is used up, at most once around. With a
            // distance of 500 and segments of 300 and 400, the wipe goes to the first junction and
            // then 200 into the next segment.
            coord_t walked = 0;
            IntPoint previous = wall[s].p;
            for (size_t k = 1; k < n; ++k)
            {
                const IntPoint next = wall[(s + k) % n].p;
                const coord_t segment = vSize(next - previous);
                if (walked + segment < wipe_dist)
                {
                    addTravelSimple(next, nullptr, kind);
                    walked += segment;
                    previous = next;
                }
                else
                {
                    addTravelSimple(previous + vectorWithLength(next - previous, wipe_dist - walked), nullptr, kind);
                    break;
                }
            }
            // Keeps the next travel out of the wipe's path, where it would take on the wipe's kind
            // and retraction variant.
            forceNewPathStart();
        }
        return;
    }

    // ---- Scarf seam: start low at the scarf point O behind the seam, rise to
    // full height at the seam, and fill the remaining height back down at the end.
    const std::int64_t walk = -dir;
    // K and N enclose the scarf point: N lies farther from the seam than K. The walk goes back
    // against the printing direction until the scarf length is covered, and the step limit ends it
    // on a wall that is too short.
    size_t K = s;
    size_t N = wrap(static_cast<std::int64_t>(s) + walk, n);
    coord_t accumulated = vSize(wall[N].p - wall[K].p);
    for (size_t steps = 0; scarf_length > accumulated && steps < n; ++steps)
    {
        K = N;
        N = wrap(static_cast<std::int64_t>(N) + walk, n);
        accumulated += vSize(wall[N].p - wall[K].p);
    }
    const coord_t segment_length = vSize(wall[K].p - wall[N].p);
    IntPoint O = wall[N].p;
    if (segment_length >= 1)
    {
        // The walk usually goes past the scarf length, and the excess is taken back from N towards
        // K. For a scarf of 1000 and segments of 600 and 700, the excess is 300, so O lies 300
        // from N and 400 beyond K. Coinciding junctions would divide by zero, so O stays on N
        // then.
        const coord_t back = std::max<coord_t>(0, accumulated - scarf_length);
        O = wall[N].p + (wall[K].p - wall[N].p) * back / segment_length;
    }
    // Kept for the step length below, which should not depend on the snapping.
    const coord_t unsnapped_length = scarf_length;
    // A scarf point within a tenth of the outer wall width of a junction moves onto it, 40 microns
    // for a width of 400, which avoids a tiny leftover segment. The scarf length is corrected to
    // match: longer when snapping to N, shorter when snapping to K.
    const double snap = 0.1 * static_cast<double>(ws.outer_wall_width);
    coord_t scarf_width;
    // The junction before which printSegments stops, leaving the last segment to end at O.
    // Printing reaches N before K, so with O between them, or on K, the stop is K and the wall is
    // printed up to N.
    size_t stop;
    if (static_cast<double>(vSize(O - wall[N].p)) < snap)
    {
        scarf_length += vSize(O - wall[N].p);
        O = wall[N].p;
        scarf_width = wall[N].w;
        stop = N;
    }
    else if (static_cast<double>(vSize(O - wall[K].p)) < snap)
    {
        scarf_length -= vSize(O - wall[K].p);
        O = wall[K].p;
        scarf_width = wall[K].w;
        stop = K;
    }
    else
    {
        scarf_width = (wall[N].w + wall[K].w) / 2;
        stop = K;
    }

    const int steps_setting = std::max(1, settings.getSettingAsCount("seam_slope_steps"));
    // The scarf length divided by the number of steps: 20000 in 10 steps allows pieces of 2000.
    // The lower bounds keep both the division and the halving valid.
    const coord_t max_piece_length = std::max<coord_t>(1, static_cast<coord_t>(static_cast<double>(std::min(unsnapped_length, wall_length)) / steps_setting));
    size_t end_index = stop;
    // With O on a junction, the list has to end one junction closer to the seam, from where the
    // final segment leads to O. At the seam itself there is no such junction to step to.
    if (O == wall[stop].p && stop != s)
    {
        end_index = wrap(static_cast<std::int64_t>(stop) + dir, n); // one step back toward the seam
    }
    const ExtrusionJunction scarf_point(O, scarf_width, wall.inset_idx);
    // Collected from the seam back to O, against the printing direction, which is why is_reversed
    // serves as the forward flag.
    std::vector<ExtrusionJunction> collected = collectScarfJunctions(wall, is_reversed, max_piece_length, scarf_point, end_index, s);
    while (! collected.empty() && collected.back().p == O)
    {
        collected.pop_back(); // O opens the rising list itself
    }

    struct Ramp
    {
        IntPoint p;
        coord_t w;
        double height;
    };
    std::vector<Ramp> rising{ { O, scarf_width, scarf_height } };
    {
        coord_t walked = 0;
        IntPoint previous = O;
        // Read backwards, so the ramp runs from O to the seam in printing direction.
        for (auto it = collected.rbegin(); it != collected.rend(); ++it)
        {
            walked += vSize(it->p - previous);
            previous = it->p;
            // Height rises linearly with the distance walked. From a scarf height of 0.2, the
            // halfway point is at 0.2 + 0.8 * 0.5 = 0.6. It is capped because rounding and
            // snapping can make the walked length exceed the scarf length.
            const double along = scarf_length >= 1 ? std::min(1.0, static_cast<double>(walked) / static_cast<double>(scarf_length)) : 1.0;
            rising.push_back({ it->p, it->w, scarf_height + (1.0 - scarf_height) * along });
        }
    }

    // The nozzle height at the low start of the scarf: a layer of 200 with a scarf height of 0.25
    // starts 150 below the layer's z.
    const coord_t z_override = z - static_cast<coord_t>(static_cast<double>(ws.layer_height) * (1.0 - scarf_height));
    {
        GCodePath& travel = addTravel(O, always_retract, z_override);
        travel.between_walls = true;
        travel.retraction_variant = 0;
    }
    // Taken after the travel, so this is the index that the first path of the wall will get.
    const size_t first_wall_path = extruder_plans.back().paths.size();

    // No travel to the seam here, as the nozzle is already at O and the rising ramp leads from
    // there to the seam.
    const size_t last_printed = printSegments(stop, false);
    // Closes the gap between the last printed junction and O, unless they coincide.
    if (vSize(O - wall[last_printed].p) >= 1)
    {
        addWallPiece(wall[last_printed].p, O, mesh_index, non_bridge_config, bridge_config, flow, widthFactor(wall[last_printed].w, non_bridge_config), non_bridge_volume, piece_speed_factor,
                     distance_to_bridge_start, skin_position_type);
    }
    if (extruder_plans.back().paths.size() == first_wall_path)
    {
        // A degenerate wall: print its first segment so the ramps have a path.
        addSegment(wall[s], wall[wrap(static_cast<std::int64_t>(s) + dir, n)]);
    }

    // Adds the ramp to one path, starting at the second point, since O is where the nozzle already
    // is. The falling ramp uses the complement of the height, so both layers of the scarf add up
    // to one: at O 0.25 rising and 0.75 falling, at the seam 1 and 0.
    auto addRamp = [&](size_t path_idx, int direction, bool falling) {
        for (size_t r = 1; r < rising.size(); ++r)
        {
            const Ramp& from = rising[r - 1];
            const Ramp& to = rising[r];
            const double h0 = falling ? 1.0 - from.height : from.height;
            const double h1 = falling ? 1.0 - to.height : to.height;
            const coord_t length = vSize(to.p - from.p);
            const coord_t height_change = static_cast<coord_t>(static_cast<double>(ws.layer_height) * (h1 - h0));
            // The height change takes the place of the width change here, so a steeper ramp is cut
            // into more pieces.
            const WallPieceSplit split = splitWallSegment(length, height_change, ws.area_deviation, ws.resolution, ws.outer_wall_width);
            const double ramp_width_factor = widthFactor((from.w + to.w) / 2, non_bridge_config);
            for (coord_t j = 0; j < split.count; ++j)
            {
                const IntPoint piece_end = from.p + vectorWithLength(to.p - from.p, (j + 1) * split.piece_length);
                // The height at the end of the piece, so the last piece reaches the target
                // exactly.
                const double height = h0 + (h1 - h0) * static_cast<double>(j + 1) / static_cast<double>(split.count);
                addRampPoint(piece_end, path_idx, direction, height, non_bridge_config, ramp_width_factor, -1.0, skin_position_type);
            }
        }
    };
    if (extruder_plans.back().paths.size() > first_wall_path)
    {
        // The rising ramp goes to the wall's first path and the falling one to its last, which may
        // be the same path. Both run from O to the seam, so the position ends up at the seam.
        addRamp(first_wall_path, 1, false);
        addRamp(extruder_plans.back().paths.size() - 1, -1, true);
    }
}

// Orders the polygons starting from the current position and prints them in that order, each from
// the start index the optimizer found. Nothing is planned if no polygon has points.
void LayerPlan::addWalls(const Polygons& walls, const SettingsBaseVirtual& settings, int mesh_index, const GCodePathConfig& non_bridge_config, const GCodePathConfig& bridge_config,
                         const ZSeamConfig& z_seam_config, float flow_ratio)
{
    PathOrderOptimizer<ConstPolygonPointer> order(getLastPlannedPositionOrStartingPosition(), z_seam_config);
    for (size_t i = 0; i < walls.size(); ++i)
    {
        if (! walls[i].empty()) // an empty polygon has no seam to order by
        {
            order.addPolygon(ConstPolygonPointer(walls[i]));
        }
    }
    if (order.entries.empty())
    {
        return;
    }
    order.optimize();
    for (const PathOrderPath<ConstPolygonPointer>& entry : order.entries)
    {
        if (entry.item)
        {
            // Polygon walls always print in point order: the entry's direction is not used.
            addWallPolygon(*entry.item, mesh_index, static_cast<int>(entry.start_index), settings, non_bridge_config, bridge_config, flow_ratio);
        }
    }
}

void LayerPlan::addWallPolygon(ConstPolygonRef polygon, int mesh_index, int start_idx, const SettingsBaseVirtual& settings, const GCodePathConfig& non_bridge_config, const GCodePathConfig& bridge_config,
                               float flow_ratio)
{
    // This is a warning and no more: a point or a line is still passed on to addWall.
    if (polygon.size() < 3)
    {
        logWarning("WARNING: point, or line added as (polygon) wall sequence! (LayerPlan)\n");
    }
    // The first point repeated at the end closes the loop, so the line is not marked closed itself.
    ExtrusionLine line(std::numeric_limits<size_t>::max(), true);
    line.from_polygon = true;
    for (const IntPoint& point : polygon)
    {
        // The widths are all equal, so splitWallSegment finds no change and returns one piece per
        // segment.
        line.emplace_back(point, non_bridge_config.getLineWidth(), 0);
    }
    if (! polygon.empty())
    {
        line.emplace_back(polygon[0], non_bridge_config.getLineWidth(), 0);
    }
    // Passed as closed, with no wipe distance, in point order and without a forced retraction.
    addWall(line, mesh_index, start_idx, settings, non_bridge_config, bridge_config, 0, flow_ratio, false, true, false, SkinPositionType::OTHER, PrintFeatureType::NoFeature);
}

} // namespace plyra
