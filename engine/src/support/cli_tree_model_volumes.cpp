// CliTreeModelVolumes: the collision and avoidance areas of the command-line
// engine's tree support, per branch radius and layer, computed on first use.
#include "support/cli_tree_model_volumes.h"

#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace plyra
{

namespace
{

//! An offset distance as the signed 32-bit value Clipper's offsets take, clamped to that range.
int offsetDistance(coord_t distance)
{
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

CliTreeModelVolumes::CliTreeModelVolumes(const SliceDataStorage& storage)
{
    const coord_t layer_height = storage.getSettingInMicrons("layer_height");
    if (layer_height <= 0)
    {
        logError("layer_height=%s: tree support needs a layer height above 0.\n", storage.getSettingString("layer_height").c_str());
        throw SliceAbandoned("layer_height of 0 or less for tree support");
    }
    radius_step = storage.getSettingInMicrons("support_tree_collision_resolution");
    if (radius_step <= 0)
    {
        logError("support_tree_collision_resolution=%s: tree support needs a collision resolution above 0.\n", storage.getSettingString("support_tree_collision_resolution").c_str());
        throw SliceAbandoned("support_tree_collision_resolution of 0 or less");
    }

    const Polygons border = storage.getMachineBorder();
    machine_border = border.offset(1000000);
    for (ConstPolygonRef path : border)
    {
        Polygon reversed(path);
        reversed.reverse();
        machine_border.add(reversed);
    }

    xy_distance = storage.getSettingInMicrons("support_xy_distance");
    xy_distance_overhang = storage.getSettingInMicrons("support_xy_distance_overhang");
    const coord_t top_distance = std::max<coord_t>(0, storage.getSettingInMicrons("support_top_distance"));
    top_gap_layers = static_cast<int>(std::min<coord_t>((top_distance + layer_height - 1) / layer_height + 1, std::numeric_limits<int>::max()));
    distance_rule = storage.getSettingAsSupportXYOverridesZ("support_xy_overrides_z") == ESupportXYOverridesZ::Z_OVERRIDES_XY ? 1 : 0;

    const double two_pi = 2 * M_PI;
    double angle = std::fmod(storage.getSettingInAngleRadians("support_tree_angle"), two_pi);
    if (angle < 0)
    {
        angle += two_pi;
    }
    // A branch steps sideways at most its own radius per layer, and at most
    // one support line width, whatever the angle: each layer's circle then
    // covers the middle of the one below and its outer line overhangs the
    // one below by no more than a line. Steeper angles (90 degrees gives no
    // limit at all), or a radius of centimetres as the only limit, made
    // branches jump millimetres between layers and print beside what they
    // stood on.
    const coord_t branch_radius = storage.getSettingInMicrons("support_tree_branch_diameter") / 2;
    const coord_t line_width = storage.getSettingInMicrons("support_line_width");
    const coord_t step_limit = std::clamp<coord_t>(std::min(branch_radius, line_width), 1, std::numeric_limits<int>::max());
    max_move = step_limit;
    const double angle_move = angle < M_PI / 2 ? std::tan(angle) * static_cast<double>(layer_height) : std::numeric_limits<double>::infinity();
    if (angle_move < static_cast<double>(step_limit))
    {
        max_move = static_cast<coord_t>(angle_move);
    }
    else if (angle_move > static_cast<double>(step_limit) + 1.0)
    {
        const double effective = std::atan2(static_cast<double>(step_limit), static_cast<double>(layer_height)) * 180.0 / M_PI;
        const std::string bound = step_limit == line_width ? "support_line_width=" + storage.getSettingString("support_line_width")
                                                           : "support_tree_branch_diameter=" + storage.getSettingString("support_tree_branch_diameter");
        logWarning("support_tree_angle=%s: a branch steps at most %.3f mm sideways a layer (%s bounds the step, as the branch radius and the support line width do), as at "
                   "%.1f degrees with layer_height=%s; the branches lean no further.\n",
                   storage.getSettingString("support_tree_angle").c_str(), static_cast<double>(step_limit) / 1000.0, bound.c_str(),
                   effective, storage.getSettingString("layer_height").c_str());
    }

    const size_t layer_count = storage.support.supportLayers.size();
    layer_outlines.reserve(layer_count);
    for (size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        // Tree support runs before the prime tower is placed, so the outlines without support hold no tower yet.
        layer_outlines.push_back(storage.getLayerOutlines(static_cast<int>(layer_nr), false));
    }
}

coord_t CliTreeModelVolumes::roundRadius(coord_t radius) const
{
    const coord_t remainder = radius % radius_step;
    return remainder == 0 ? radius : radius + radius_step - remainder;
}

bool CliTreeModelVolumes::hasAvoidance(coord_t radius, int layer) const
{
    return avoidance_cache.count(Key(roundRadius(radius), layer)) != 0;
}

const Polygons& CliTreeModelVolumes::getCollision(coord_t radius, int layer)
{
    const Key key(roundRadius(radius), layer);
    const auto cached = collision_cache.find(key);
    if (cached != collision_cache.end())
    {
        return cached->second;
    }
    return collision_cache.emplace(key, computeCollision(key.first, layer)).first->second;
}

Polygons CliTreeModelVolumes::computeCollision(coord_t radius, int layer) const
{
    Polygons result = machine_border;
    if (layer < 0 || static_cast<size_t>(layer) >= layer_outlines.size())
    {
        return result;
    }
    const Polygons& outline = layer_outlines[layer];
    if (distance_rule == 0)
    {
        return result.unionPolygons(outline.offset(offsetDistance(xy_distance + radius)));
    }
    if (static_cast<size_t>(layer) + static_cast<size_t>(top_gap_layers) >= layer_outlines.size())
    {
        return result;
    }
    // Z overrides xy: right under an overhang the smaller overhang distance holds.
    const Polygons overhang = layer_outlines[layer + top_gap_layers].difference(outline);
    Polygons near_model = outline.offset(offsetDistance(xy_distance));
    const Polygons near_overhang = overhang.offset(offsetDistance(xy_distance));
    if (! near_overhang.empty())
    {
        near_model = near_model.difference(near_overhang);
    }
    const Polygons clearance = near_model.unionPolygons(outline.offset(offsetDistance(xy_distance_overhang)));
    return result.unionPolygons(clearance.offset(offsetDistance(radius)));
}

const Polygons& CliTreeModelVolumes::getAvoidance(coord_t radius, int layer)
{
    const Key key(roundRadius(radius), layer);
    const auto cached = avoidance_cache.find(key);
    if (cached != avoidance_cache.end())
    {
        return cached->second;
    }
    if (layer <= 0)
    {
        return avoidance_cache.emplace(key, getCollision(key.first, 0)).first->second;
    }
    if (layer >= 100 && ! hasAvoidance(key.first, layer - 100))
    {
        // Layer by layer from 100 down at most: keeps the recursion shallow.
        getAvoidance(key.first, layer - 100);
    }
    const Polygons& below = getAvoidance(key.first, layer - 1);
    Polygons shrunk;
    if (max_move != std::numeric_limits<coord_t>::max())
    {
        shrunk = below.offset(-offsetDistance(max_move)).smooth(5);
    }
    Polygons avoidance = shrunk.unionPolygons(getCollision(key.first, layer));
    return avoidance_cache.emplace(key, std::move(avoidance)).first->second;
}

} // namespace plyra
