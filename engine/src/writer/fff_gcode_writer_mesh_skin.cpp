// Mesh planners of the G-code writer: the skin of a layer part (roofing, flooring, top and bottom skin, bridged skin, skin walls).
#include "layers/bridge.h"
#include "writer/fff_gcode_writer.h"
#include "writer/fff_gcode_writer_mesh_common.h"
#include "infill/infill.h"
#include "order/inset_order_optimizer.h"
#include "plan/layer_plan.h"
#include "plan/path_config_storage.h"
#include "order/path_order_optimizer.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "geometry/aabb.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace plyra
{

namespace
{
//! Skin area kinds: they choose the feature, the skin wall configuration and the walls' skin position.
constexpr int area_top_skin = 0;
// planSkinArea casts these numbers straight to SkinPositionType, so they have to stay in step with
// the values of that enumeration.
constexpr int area_bottom_skin = 1;
constexpr int area_roofing = 2;
constexpr int area_flooring = 3;

/*!
 * A bridge skin density as read from its setting; a density of 0 or less
 * (or not a number) would give an infinite or negative line distance, so
 * it is refused and solid skin is kept.
 */
double validBridgeDensity(double density, const char* key, int layer_nr)
{
    // Not-a-number fails the first comparison and infinity fails the second test, so both reach
    // the warning. Densities are fractions, and the message multiplies by 100 to show a
    // percentage.
    if (density > 0.0 && std::isfinite(density))
    {
        return density;
    }
    logWarning("Bridge skin on layer %d: %s = %f is not a usable density, printing solid skin instead\n", layer_nr, key, density * 100.0);
    return 1.0;
}
} // namespace

// Plans all skin parts of a layer part for one extruder. The parts are first put in a travel order
// starting from the last planned position, and each is then handed to planSkinPart.
bool FffGcodeWriter::planPartSkins(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part)
{
    // The roofing count cannot exceed the number of top layers, so a mesh without top layers has
    // no roofing even if a count is set. Flooring is limited by the bottom layers in the same way.
    const int roofing_layers = std::min(mesh.top_layers, mesh.roofing_layer_count);
    const int flooring_layers = std::min(mesh.bottom_layers, mesh.flooring_layer_count);
    // This is a coarse filter. An extruder that passes may still plan nothing, since planSkinPart
    // and planTopBottomSkin compare it again for each kind of area.
    if (! (extruder_nr == mesh.top_bottom_extruder_nr || extruder_nr == mesh.wall_0_extruder_nr || (extruder_nr == mesh.roofing_extruder_nr && roofing_layers > 0)
           || (extruder_nr == mesh.flooring_extruder_nr && flooring_layers > 0)))
    {
        return false;
    }
    PathOrderOptimizer<const SkinPart*> skin_order(plan.getLastPlannedPositionOrStartingPosition(), ZSeamConfig());
    for (const SkinPart& skin_part : part.skin_parts)
    {
        // The optimizer stores pointers into the part's own list, so the part must stay unchanged
        // until the ordered entries have been read.
        skin_order.addPolygon(&skin_part);
    }
    skin_order.optimize();
    bool added = false;
    for (const PathOrderPath<const SkinPart*>& entry : skin_order.entries)
    {
        // The compound assignment evaluates the call each time, so later skin parts are planned
        // even after one has already reported output.
        added |= planSkinPart(storage, plan, mesh, mesh_idx, extruder_nr, mesh_config, *entry.item);
    }
    return added;
}

// Plans the areas of one skin part in a fixed order: roofing, flooring, then top and bottom skin.
// Each has its own extruder check, so an extruder that serves several kinds prints them in this
// order.
bool FffGcodeWriter::planSkinPart(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SkinPart& skin_part)
{
    bool added = false;
    // Roofing and flooring advance one entry in their angle lists per layer. Negative layer
    // numbers use the first position, as the cast to an unsigned type would otherwise give a huge
    // index.
    const size_t cycle = static_cast<size_t>(std::max(0, plan.layer_nr));
    if (extruder_nr == mesh.roofing_extruder_nr && ! skin_part.roofing_fill.empty())
    {
        planSkinArea(storage, plan, mesh, mesh_config, mesh_idx, extruder_nr, skin_part.roofing_fill, mesh_config.roofing_skin_config, mesh.roofing_pattern, cycleAngle(mesh.roofing_angles, cycle), 0, 1.0,
                     mesh.roofing_monotonic, added, area_roofing);
    }
    if (extruder_nr == mesh.flooring_extruder_nr && ! skin_part.flooring_fill.empty())
    {
        // On layer 0 the initial layer pattern takes precedence over the flooring pattern.
        const EFillMethod pattern = plan.layer_nr == 0 ? mesh.top_bottom_pattern_0 : mesh.flooring_pattern;
        planSkinArea(storage, plan, mesh, mesh_config, mesh_idx, extruder_nr, skin_part.flooring_fill, mesh_config.flooring_skin_config, pattern, cycleAngle(mesh.flooring_angles, cycle), 0, 1.0,
                     mesh.flooring_monotonic, added, area_flooring);
    }
    planTopBottomSkin(storage, plan, mesh, mesh_idx, extruder_nr, mesh_config, skin_part, added);
    return added;
}

// Starts from the plain top or bottom skin settings, then replaces the pattern, angle,
// configuration, overlap and density if the skin turns out to be a bridge. The final values are
// used for the regular fill and, apart from configuration and overlap, for the initial top fill as
// well.
void FffGcodeWriter::planTopBottomSkin(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SkinPart& skin_part,
                                       bool& added)
{
    if ((skin_part.skin_fill.empty() && skin_part.initial_top_fill.empty()) || extruder_nr != mesh.top_bottom_extruder_nr)
    {
        return;
    }
    const int layer_nr = plan.layer_nr;
    EFillMethod pattern = layer_nr == 0 ? mesh.top_bottom_pattern_0 : mesh.top_bottom_pattern;
    double angle = cycleAngle(mesh.skin_angles, static_cast<size_t>(std::max(0, layer_nr)));

    const GCodePathConfig* config = &mesh_config.top_skin_config;
    coord_t overlap = mesh.skin_top_overlap_mm / 2;
    int area_kind = area_top_skin;
    // Kinds 1 and 3 take the bottom skin settings, and the others keep the top ones. The area kind
    // chosen here is not changed by bridging, so skin walls keep the plain configuration.
    if (skin_part.skin_kind == 1 || skin_part.skin_kind == 3)
    {
        config = &mesh_config.bottom_skin_config;
        overlap = mesh.skin_bottom_overlap_mm / 2;
        area_kind = area_bottom_skin;
    }
    double density = 1.0;
    // Bridged skin overlaps its surroundings by at least a quarter of an inner wall line: with an
    // overlap of 50 and a width of 400 it becomes 100.
    const coord_t bridge_overlap = std::max<coord_t>(overlap, mesh_config.inner_wall_config.getLineWidth() / 4);

    // The value -1 makes the range test in bridgeSkinLevel fail for all three levels, so no
    // support layer is looked up when support is off.
    const int support_layer_nr = mesh.getSettingBoolean("support_enable") ? layer_nr - 1 : -1;
    // A threshold of 0 disables the supported-area test at the end of bridgeSkinLevel, so without
    // bridge settings a found bridge direction is the one thing that makes the skin a bridge.
    const double threshold = mesh.bridge_settings_enabled ? mesh.bridge_skin_support_threshold : 0.0;
    const Polygons& bridge_area = skin_part.skin_fill.empty() ? skin_part.initial_top_fill : skin_part.skin_fill;
    const std::array<double, 3> bridge_densities{ mesh.bridge_skin_density, mesh.bridge_skin_density_2, mesh.bridge_skin_density_3 };
    const std::array<const char*, 3> density_keys{ "bridge_skin_density", "bridge_skin_density_2", "bridge_skin_density_3" };

    // Whether the skin is bridged when looked at `level` layers down; sets the angle when a bridge direction is found.
    const auto bridgeSkinLevel = [&](int level) {
        const SupportLayer* support_layer = nullptr;
        // Each level looks one support layer further down: on layer 5, levels 1, 2 and 3 use
        // support layers 4, 3 and 2.
        const int support_idx = support_layer_nr - level + 1;
        if (support_layer_nr >= level - 1 && support_idx >= 0 && static_cast<size_t>(support_idx) < storage.support.supportLayers.size())
        {
            support_layer = &storage.support.supportLayers[static_cast<size_t>(support_idx)];
        }
        Polygons supported_regions;
        const double bridge_angle = computeBridgeAngle(mesh, bridge_area, storage, layer_nr, level, support_layer, supported_regions);
        // A result above -1 counts as a direction. The captured angle is changed only in this
        // branch, which returns true, so a level that is rejected leaves the angle as it was.
        if (bridge_angle > -1.0)
        {
            switch (level)
            {
            case 1:
                angle = bridge_angle;
                break;
            case 2:
                // Successive bridge layers are turned relative to the bridge direction. With a
                // direction of 30 degrees and three bottom layers the levels use 30, 75 and 165;
                // with two bottom layers the second uses 120.
                angle = bridge_angle + (mesh.bottom_layers <= 2 ? 90.0 : 45.0);
                break;
            default:
                angle = bridge_angle + 135.0;
                break;
            }
            return true;
        }
        // Without a direction, skin still counts as a bridge if too little of it is supported: 30
        // supported out of an area of 99 gives 30 / 100 = 0.3, which is below a threshold of 0.5.
        // The + 1.0 keeps the divisor above zero.
        return threshold > 0.0 && threshold > supported_regions.area() / (skin_part.skin_fill.area() + 1.0);
    };
    const auto applyLevel = [&](int level) {
        // Lines are used for any detected bridge, but the special configuration, overlap and
        // density apply only with bridge settings enabled. Levels count from 1 and the arrays from
        // 0.
        pattern = EFillMethod::LINES;
        if (mesh.bridge_settings_enabled)
        {
            config = &mesh_config.bridge_top_skin_config[static_cast<size_t>(level - 1)];
            overlap = bridge_overlap;
            density = validBridgeDensity(bridge_densities[static_cast<size_t>(level - 1)], density_keys[static_cast<size_t>(level - 1)], layer_nr);
        }
    };

    // Layer 0 has no layer below it. Deeper levels are tried only after the nearer ones said no,
    // and the layer number and bottom layer count must both be large enough for the level being
    // tested.
    if (layer_nr != 0)
    {
        if (bridgeSkinLevel(1))
        {
            applyLevel(1);
        }
        else if (mesh.bridge_settings_enabled && mesh.bridge_enable_more_layers && layer_nr > 1 && mesh.bottom_layers > 1)
        {
            if (bridgeSkinLevel(2))
            {
                applyLevel(2);
            }
            else if (layer_nr > 2 && mesh.bottom_layers > 2 && bridgeSkinLevel(3))
            {
                applyLevel(3);
            }
        }
    }
    // Brings the angle into the range from 0 up to but not including 360, since the additions
    // above can pass 360 and fmod keeps the sign of a negative input: -45 becomes 315 and 405
    // becomes 45.
    angle = std::fmod(std::fmod(angle, 360.0) + 360.0, 360.0);

    planSkinArea(storage, plan, mesh, mesh_config, mesh_idx, extruder_nr, skin_part.skin_fill, *config, pattern, angle, overlap, density, mesh.skin_monotonic, added, area_kind);
    if (! skin_part.initial_top_fill.empty())
    {
        // The initial top fill has its own configuration and overlap even over a bridge, but
        // follows the angle, pattern and density found above.
        planSkinArea(storage, plan, mesh, mesh_config, mesh_idx, extruder_nr, skin_part.initial_top_fill, mesh_config.initial_top_skin_config, pattern, angle, mesh.initial_top_layer_overlap_mm / 2, density,
                     mesh.skin_monotonic, added, area_kind);
    }
}

// Generates and plans one skin area: walls first, then closed polygons, then lines. The flag added
// is raised when there is output and is not reset here, so callers can pass the same flag through
// several areas.
void FffGcodeWriter::planSkinArea(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, const MeshPathConfigs& mesh_config, size_t mesh_idx, int extruder_nr, const Polygons& area,
                                  const GCodePathConfig& config, EFillMethod pattern, double angle, coord_t skin_overlap, double skin_density, bool monotonic, bool& added, int area_kind)
{
    if (area.empty())
    {
        return;
    }
    const coord_t w = config.getLineWidth();
    const bool normal_ear = mesh.getSettingBoolean("normal_ear_mesh");
    // The density divides the line width below. Negating the comparison also catches not-a-number,
    // which a plain test for 0 or less would let through.
    if (! (skin_density > 0.0) || ! std::isfinite(skin_density))
    {
        logWarning("Skin of mesh %zu on layer %d: density %f is not usable, printing solid skin\n", mesh_idx, plan.layer_nr, skin_density);
        skin_density = 1.0;
    }
    const EFillMethod fill_pattern = normal_ear ? EFillMethod::CONCENTRIC : pattern;

    InfillParameters parameters;
    parameters.pattern = fill_pattern;
    parameters.zig_zaggify = pattern == EFillMethod::ZIG_ZAG;
    parameters.connect_lines = false;
    parameters.connect_polygons = mesh.connect_skin_polygons;
    parameters.outer_contour = area;
    parameters.infill_line_width = w;
    // Lower density widens the spacing: a width of 400 at density 0.5 gives 800. Ear meshes ignore
    // the density and use 1.1 line widths.
    parameters.line_distance = normal_ear ? static_cast<coord_t>(static_cast<double>(w) * 1.1) : static_cast<coord_t>(static_cast<double>(w) / skin_density);
    parameters.infill_overlap = skin_overlap;
    parameters.infill_multiplier = 1;
    parameters.fill_angle = angle;
    parameters.z = plan.z;
    parameters.shift = 0;
    parameters.max_resolution = mesh.meshfix_maximum_resolution;
    parameters.max_deviation = mesh.meshfix_maximum_deviation;
    parameters.wall_line_count = static_cast<size_t>(std::max(0, mesh.skin_outline_count));
    // Skin is anchored at the coordinate origin, unlike sparse infill, which is anchored at the
    // centre of the mesh's box plus an offset.
    parameters.infill_origin = IntPoint(0, 0);
    parameters.skip_line_stitching = false;
    parameters.connect_zigzags = true;
    parameters.use_end_pieces = false;
    std::vector<VariableWidthLines> skin_walls;
    Polygons polygons;
    Polygons lines;
    Infill(parameters).generate(skin_walls, polygons, lines, mesh, mesh.cross_fill_provider.get(), &mesh);

    const bool has_walls = std::any_of(skin_walls.begin(), skin_walls.end(), [](const VariableWidthLines& group) { return ! group.empty(); });
    // Returning here leaves the extruder and the flag untouched if the generator found no room for
    // any path.
    if (! has_walls && polygons.empty() && lines.empty())
    {
        return;
    }
    added = true;
    setExtruderAddPrimeByTowerType(storage, plan, extruder_nr);
    plan.is_inside = true;

    if (has_walls)
    {
        // Skin walls always take the plain skin configuration of their kind,
        // and only the extruder that prints that kind plans them.
        const GCodePathConfig* wall_config = nullptr;
        if (extruder_nr == mesh.roofing_extruder_nr && area_kind == area_roofing)
        {
            wall_config = &mesh_config.roofing_skin_config;
        }
        else if (extruder_nr == mesh.flooring_extruder_nr && area_kind == area_flooring)
        {
            wall_config = &mesh_config.flooring_skin_config;
        }
        else if (extruder_nr == mesh.top_bottom_extruder_nr && area_kind == area_top_skin)
        {
            wall_config = &mesh_config.top_skin_config;
        }
        else if (extruder_nr == mesh.top_bottom_extruder_nr && area_kind == area_bottom_skin)
        {
            wall_config = &mesh_config.bottom_skin_config;
        }
        // If no kind matches the extruder the walls are left out, while the polygons and lines
        // below are still planned.
        if (wall_config != nullptr)
        {
            InsetOrderOptimizer wall_order(this, storage, plan, mesh, static_cast<int>(mesh_idx), extruder_nr, *wall_config, *wall_config, *wall_config, *wall_config, false, 0, 0, extruder_nr, extruder_nr,
                                           meshWallSeamConfig(mesh, w), skin_walls, static_cast<SkinPositionType>(area_kind));
            added |= wall_order.addToLayer();
        }
    }

    if (! polygons.empty())
    {
        if (! polygons[0].empty())
        {
            plan.addTravel(polygons[0][0]);
        }
        plan.addPolygonsByOptimizer(polygons, static_cast<int>(mesh_idx), config, ZSeamConfig(), 0, false, 1.0, std::nullopt);
    }

    if (lines.empty())
    {
        return;
    }
    if (monotonic)
    {
        const auto [kind, wipe] = lineKindAndWipe(fill_pattern, mesh.infill_wipe_dist);
        // The angle is converted to radians here, so 90 degrees becomes about 1.571. The two
        // distances are 1.1 and 0.8 line widths, 440 and 320 for a width of 400.
        plan.addLinesMonotonic(area, lines, static_cast<int>(mesh_idx), config, kind, angle * 2.0 * M_PI / 360.0, static_cast<coord_t>(static_cast<double>(w) * 1.1), static_cast<coord_t>(static_cast<double>(w) * 0.8),
                               wipe, 1.0f, -1.0);
        return;
    }
    // The layer's top/bottom pattern decides how lines are added, whatever pattern this area used.
    const EFillMethod layer_pattern = plan.layer_nr == 0 ? mesh.top_bottom_pattern_0 : mesh.top_bottom_pattern;
    std::optional<IntPoint> start_near;
    // A start point is derived from the line angle only for these two patterns. For the others it
    // stays unset.
    if (layer_pattern == EFillMethod::LINES || layer_pattern == EFillMethod::ZIG_ZAG)
    {
        start_near = skinLineStartPoint(area, std::trunc(angle), plan.getLastPlannedPositionOrStartingPosition());
    }
    const auto [kind, wipe] = lineKindAndWipe(layer_pattern, mesh.infill_wipe_dist);
    plan.addLinesByOptimizer(lines, static_cast<int>(mesh_idx), config, kind, false, static_cast<int>(wipe), 1.0f, start_near, -1.0);
}

// Finds the outermost vertices of the area on two opposite sides along a direction derived from
// the angle, and returns the one closer to the current position.
std::optional<IntPoint> FffGcodeWriter::skinLineStartPoint(const Polygons& area, double angle, const IntPoint& current_position) const
{
    if (area.empty())
    {
        return std::nullopt;
    }
    const AABB box(area);
    if (box.min.X > box.max.X)
    {
        return std::nullopt; // only empty paths
    }
    const IntPoint centre((box.min.X + box.max.X) / 2, (box.min.Y + box.max.Y) / 2);
    // The probe points lie 100 half-diagonals from the centre of the box, so the vertex nearest to
    // each is practically the outermost one in that direction.
    const double reach = 100.0 * static_cast<double>(vSize(box.max - centre));
    // For an angle of 0 this gives 90 degrees and an offset along negative X, so the candidates
    // are the leftmost and rightmost vertices. For 90 degrees the offset points along positive Y.
    const double a = std::fmod(90.0 - angle, 360.0) * M_PI / 180.0;
    const IntPoint offset(static_cast<coord_t>(-std::sin(a) * reach), static_cast<coord_t>(std::cos(a) * reach));
    const PolygonsPointIndex first = PolygonUtils::findNearestVert(centre + offset, area);
    const PolygonsPointIndex second = PolygonUtils::findNearestVert(centre - offset, area);
    if (! first.initialized() || ! second.initialized())
    {
        return std::nullopt;
    }
    const IntPoint q1 = first.p();
    const IntPoint q2 = second.p();
    // Squared distances are enough to compare which is nearer. On a tie the second candidate is
    // returned.
    return vSize2(q1 - current_position) < vSize2(q2 - current_position) ? q1 : q2;
}

} // namespace plyra
