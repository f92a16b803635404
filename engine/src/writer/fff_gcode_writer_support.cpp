// FffGcodeWriter: the support planners (support infill with its walls,
// density steps and combined layers; roofs, bottoms and their skins),
// support staggering and the default support skin angle.
#include "writer/fff_gcode_writer.h"

#include "geometry/polygon_utils.h"
#include "infill/infill.h"
#include "order/inset_order_optimizer.h"
#include "order/path_order_optimizer.h"
#include "plan/layer_plan.h"
#include "plan/path_config_storage.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "writer/fff_gcode_writer_mesh_common.h"

#include <algorithm>
#include <cmath>

namespace plyra
{

namespace
{

//! The scan-line patterns whose lines may be joined along the contour.
bool connectsLines(EFillMethod pattern)
{
    // ZIG_ZAG falls to the default: planSupportInfill passes zig_zaggify separately, so false here
    // only keeps connect_lines off.
    switch (pattern)
    {
    case EFillMethod::LINES:
    case EFillMethod::GRID:
    case EFillMethod::CUBIC:
    case EFillMethod::TETRAHEDRAL:
    case EFillMethod::QUARTER_CUBIC:
    case EFillMethod::TRIANGLES:
    case EFillMethod::TRIHEXAGON:
        return true;
    default:
        return false;
    }
}

// The outer vector may hold groups that are all empty, so walls.empty() alone would report walls
// where there is nothing to print.
bool anyWalls(const std::vector<VariableWidthLines>& walls)
{
    return std::any_of(walls.begin(), walls.end(), [](const VariableWidthLines& lines) { return ! lines.empty(); });
}

//! The support layer record of a plan's layer (raft layers read record 0); null when there is none.
const SupportLayer* supportLayerAt(const SliceDataStorage& storage, int layer_nr)
{
    // The clamp comes before the cast because a negative layer would become a huge size_t. Layer
    // -3 therefore reads record 0 instead of an index past the end.
    const size_t idx = static_cast<size_t>(std::max(layer_nr, 0));
    return idx < storage.support.supportLayers.size() ? &storage.support.supportLayers[idx] : nullptr;
}

/*!
 * A pattern and line distance the infill generator fills nothing with
 * quietly: a distance of 0 or less fills nothing, and the writer has said
 * so once, naming the key, before the layers were planned.
 */
void noPatternWithoutDistance(EFillMethod& pattern, coord_t& line_distance)
{
    // Both arguments are changed in place, so call this before copying them into the infill
    // parameters. CONCENTRIC at -50 becomes NONE at 0, while LINES at -50 stays LINES at 0. A
    // positive distance leaves both untouched.
    if (line_distance <= 0)
    {
        line_distance = 0;
        if (pattern == EFillMethod::CONCENTRIC || pattern == EFillMethod::CONCENTRIC_3D)
        {
            pattern = EFillMethod::NONE; // rings at no spacing: nothing, and no word about another key
        }
    }
}

//! Lines (zigzag: polylines) of a support pattern.
PathFillKind supportLineKind(EFillMethod pattern)
{
    return pattern == EFillMethod::ZIG_ZAG ? PathFillKind::PolyLines : PathFillKind::Lines;
}

} // namespace

//! Support walls: shortest seam from where the nozzle is, no wipes, the piece's configuration throughout.
bool FffGcodeWriter::addSupportWalls(const SliceDataStorage& storage, LayerPlan& plan, const ExtruderTrain& train, int extruder_nr, const GCodePathConfig& config, const std::vector<VariableWidthLines>& walls)
{
    // Returning false here lets callers add the result to their own "something was planned" flag
    // without testing the walls first.
    if (! anyWalls(walls))
    {
        return false;
    }
    // The seam target is the position at the moment of the call, so the configuration is built
    // anew for each set of walls. Building it once for a whole layer would aim later walls at a
    // place the nozzle has already left.
    const ZSeamConfig seam(EZSeamType::SHORTEST, plan.getLastPlannedPositionOrStartingPosition(), EZSeamPosition::NONE, EZSeamCorner::NONE, 0);
    InsetOrderOptimizer wall_order(this, storage, plan, train, -1, extruder_nr, config, config, config, config, false, 0, 0, extruder_nr, extruder_nr, seam, walls, SkinPositionType::OTHER);
    return wall_order.addToLayer();
}

// One pass over the layers notes which kinds of support area occur at all, and the warnings follow
// after it. That gives at most one message per kind however many layers are affected, and none for
// a bad setting whose areas do not occur.
void FffGcodeWriter::warnAboutSupportWithoutLineDistance(const SliceDataStorage& storage) const
{
    if (storage.meshes.empty() || storage.meshgroup == nullptr)
    {
        return;
    }
    const MeshGroup& group = *storage.meshgroup;
    // The split between first layers and the rest has to match the one in planSupportInfill, or a
    // warning would name a setting that the layers in question do not use.
    const int first_layers = group.getExtruderTrain(group.support_extruder_nr_layer_0).support_initial_layer_count;
    bool first_infill = false;
    bool infill = false;
    bool roof = false;
    bool roof_skin = false;
    bool bottom = false;
    bool bottom_skin = false;
    for (size_t layer_nr = 0; layer_nr < storage.support.supportLayers.size(); ++layer_nr)
    {
        const SupportLayer& layer = storage.support.supportLayers[layer_nr];
        // This is the same emptiness test that planSupportInfill applies before it fills a part.
        // The outer empty() has to come first, because front() on an empty vector is undefined.
        const bool any_infill = std::any_of(layer.support_infill_parts.begin(), layer.support_infill_parts.end(), [](const SupportInfillPart& part) {
            return ! part.infill_area_per_combine_per_density.empty() && ! part.infill_area_per_combine_per_density.front().empty();
        });
        (static_cast<int>(layer_nr) < first_layers ? first_infill : infill) |= any_infill;
        roof |= ! layer.support_roof.empty();
        roof_skin |= ! layer.support_roof_skin.empty();
        bottom |= ! layer.support_bottom.empty();
        bottom_skin |= ! layer.support_bottom_skin.empty();
    }
    // A distance of 0 or less warns only when such areas are present: 0 with a roof somewhere in
    // the print is reported, 400 is not, and 0 without any roof stays silent.
    const auto warn = [](bool present, const char* what, coord_t line_distance, const char* key) {
        if (present && line_distance <= 0)
        {
            logWarning("The %s has a line distance of %lld microns (\"%s\"); its areas get no infill. Set \"%s\" above 0.\n", what, static_cast<long long>(line_distance), key, key);
        }
    };
    warn(first_infill, "support infill of the first layers", group.getExtruderTrain(group.support_extruder_nr_layer_0).support_initial_layer_line_distance, "support_initial_layer_line_distance");
    warn(infill, "support infill", group.getExtruderTrain(group.support_infill_extruder_nr).support_line_distance, "support_line_distance");
    warn(roof, "support roof", group.getExtruderTrain(group.support_roof_extruder_nr).support_roof_line_distance, "support_roof_line_distance");
    warn(roof_skin, "support roof skin", group.getExtruderTrain(group.support_roof_skin_extruder_nr).support_roof_skin_line_distance, "support_roof_skin_line_distance");
    warn(bottom, "support bottom", group.getExtruderTrain(group.support_bottom_extruder_nr).support_bottom_line_distance, "support_bottom_line_distance");
    warn(bottom_skin, "support bottom skin", group.getExtruderTrain(group.support_bottom_skin_extruder_nr).support_bottom_skin_line_distance, "support_bottom_skin_line_distance");
}

// Plans the support infill parts of one layer, nearest part first: a part's ready-made walls, then
// its fill, one combine count at a time. Returns true when at least one path was added, so a layer
// whose parts turn out empty reports false.
bool FffGcodeWriter::planSupportInfill(const SliceDataStorage& storage, LayerPlan& plan)
{
    const int layer_nr = plan.layer_nr;
    if (layer_nr > storage.support.max_filled_layer)
    {
        return false;
    }
    const SupportLayer* support_layer = supportLayerAt(storage, layer_nr);
    if (support_layer == nullptr || support_layer->support_infill_parts.empty() || storage.meshes.empty())
    {
        return false;
    }
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& layer0_train = group.getExtruderTrain(group.support_extruder_nr_layer_0);
    // Raft layers have negative numbers and so count as first layers too. With a count of 2,
    // layers -3 to 1 use the layer 0 extruder and its settings, and layer 2 is the first to use
    // the regular ones.
    const bool first_layers = layer_nr < layer0_train.support_initial_layer_count;
    const int extruder_nr = first_layers ? group.support_extruder_nr_layer_0 : group.support_infill_extruder_nr;
    const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
    coord_t line_distance = first_layers ? train.support_initial_layer_line_distance : train.support_line_distance;
    EFillMethod pattern = first_layers ? train.support_pattern_layer_0 : train.support_pattern;
    // This flag is kept for the loop over the parts, where a part without a usable distance still
    // gets its walls but, unless the support is a tree, no fill.
    const bool without_line_distance = line_distance <= 0;
    noPatternWithoutDistance(pattern, line_distance);
    // The factor is applied as a plain multiplier, not a percentage, and the result is cut to
    // whole microns: 400 with a factor of 1.5 gives 600.
    const coord_t line_width = first_layers ? static_cast<coord_t>(static_cast<double>(train.support_line_width) * train.initial_layer_line_width_factor) : train.support_line_width;
    // An empty first-layers list (a raft filler layer without first support layers) prints at 0 degrees.
    const int angle = angleForLayer(first_layers ? storage.support.support_infill_angles_layer_0 : storage.support.support_infill_angles, layer_nr);
    // Half of the configured overlap, in integer microns: 45 gives 22. It takes effect only for
    // parts that have walls.
    const coord_t overlap_base = train.infill_overlap_mm / 2;
    const bool tree = train.getSettingAsSupportStructure("support_structure") == ESupportStructure::TREE;
    const std::vector<GCodePathConfig>& configs = plan.configs_storage.support_infill_config;
    // Below, configs[0] is read and size() - 1 is computed. With an empty list the first would
    // read out of bounds and the second would wrap around.
    if (configs.empty())
    {
        return false;
    }

    // The optimizer works with pointers into the layer record, so the parts are ordered without
    // being copied. The order is settled for the whole layer before the first path is added.
    PathOrderOptimizer<const SupportInfillPart*> part_order(plan.getLastPlannedPositionOrStartingPosition(), ZSeamConfig(), true);
    for (const SupportInfillPart& part : support_layer->support_infill_parts)
    {
        part_order.addPolygon(&part);
    }
    part_order.optimize();

    const SliceMeshStorage& first_mesh = storage.meshes.front();
    bool added = false;
    for (const PathOrderPath<const SupportInfillPart*>& entry : part_order.entries)
    {
        const SupportInfillPart& part = *entry.item;
        // Overlap pushes the fill into the surrounding wall. A part without walls has nothing to
        // push into, and its lines would stick out of the support area, so it gets 0.
        const coord_t overlap = part.wall_count > 0 ? overlap_base : 0;
        // These walls were generated before planning and do not depend on the line distance, so
        // they are added before the test that may skip the fill.
        if (! part.wall_lines.empty())
        {
            added |= addSupportWalls(storage, plan, train, extruder_nr, configs[0], part.wall_lines);
        }
        // A tree goes on even without a line distance and leaves it to the generator what comes
        // out. The two emptiness tests also protect the front() calls, here and just below, so
        // their order matters.
        if ((without_line_distance && ! tree) || part.infill_area_per_combine_per_density.empty() || part.infill_area_per_combine_per_density.front().empty())
        {
            continue;
        }
        const std::vector<std::vector<Polygons>>& areas = part.infill_area_per_combine_per_density;
        // The first index is the density step and the second the number of combined layers minus
        // one. The count is taken from step 0; other steps may have fewer entries, which is why
        // the loop below checks their size again.
        const size_t combine_count = areas.front().size();
        for (size_t combine_idx = 0; combine_idx < combine_count; ++combine_idx)
        {
            // Infill combined over several layers is printed as one thicker line. With a line
            // width of 400, index 0 gives 400, index 1 gives 800 and index 2 gives 1200.
            const coord_t combined_width = line_width * static_cast<coord_t>(combine_idx + 1);
            // These three lists are shared by the density steps of one combine index, so the paths
            // of all its steps are ordered together afterwards rather than step by step.
            std::vector<VariableWidthLines> walls;
            Polygons polygons;
            Polygons lines;
            // The decrement sits in the condition because an unsigned index can never fall below
            // 0. With three steps the body sees 2, 1 and 0, then the loop ends.
            for (size_t density = areas.size(); density-- > 0;)
            {
                if (combine_idx >= areas[density].size() || areas[density][combine_idx].empty())
                {
                    continue;
                }
                // The spacing depends on the step and on the number of steps, not on the base
                // distance alone, so it has to be worked out again for each step.
                const auto [distance, shift] = infillDensityStepDistance(line_distance, density, areas.size(), pattern);
                InfillParameters parameters;
                parameters.pattern = pattern;
                parameters.zig_zaggify = train.zig_zaggify_support;
                parameters.connect_lines = train.zig_zaggify_support && connectsLines(pattern);
                parameters.connect_polygons = false;
                parameters.outer_contour = areas[density][combine_idx];
                parameters.infill_line_width = combined_width;
                parameters.line_distance = distance;
                parameters.infill_overlap = overlap;
                // The lower bound is applied before the cast, as a negative setting would
                // otherwise become an enormous count.
                parameters.infill_multiplier = static_cast<size_t>(std::max(train.support_infill_multiplier, 1));
                parameters.fill_angle = angle;
                parameters.z = plan.z;
                parameters.shift = shift;
                parameters.max_resolution = train.meshfix_maximum_resolution;
                parameters.max_deviation = train.meshfix_maximum_deviation;
                // No walls are requested from the generator, since the part's own walls were
                // already added from wall_lines and would be printed twice.
                parameters.wall_line_count = 0;
                // The origin is the same for each part and layer, so the position of the line
                // pattern does not follow the shape of the part.
                parameters.infill_origin = IntPoint(0, 0);
                parameters.skip_line_stitching = false;
                parameters.connect_zigzags = true;
                parameters.use_end_pieces = true;
                parameters.skip_some_zags = train.support_skip_some_zags;
                parameters.zag_skip_count = train.support_zag_skip_count;
                parameters.pocket_size = 0;
                // A branch of a tree is mostly a circle: one wide enough all
                // round has no narrow place for a gap line, and the search
                // for one (a skeleton per branch, thousands per layer under
                // a wide overhang) is left out.
                parameters.no_gap_lines = tree && areas[density][combine_idx].size() == 1
                                       && PolygonUtils::roundishWidth(areas[density][combine_idx][0]) >= 3 * combined_width;
                Infill(parameters).generate(walls, polygons, lines, train, storage.support.cross_fill_provider.get(), &first_mesh);
            }
            // The extruder has to be selected before paths are added to the plan, as they belong
            // to the extruder that is active at that time.
            setExtruderAddPrimeByTowerType(storage, plan, extruder_nr);
            plan.is_inside = false;
            // There may be fewer configurations than combine counts; the last one then serves the
            // rest. With two configurations, index 3 uses configs[1].
            const GCodePathConfig& config = configs[std::min(combine_idx, configs.size() - 1)];
            if (! polygons.empty())
            {
                plan.addPolygonsByOptimizer(polygons, -1, config, ZSeamConfig(), 0, false, 1.0, std::nullopt);
                added = true;
            }
            if (! lines.empty())
            {
                plan.addLinesByOptimizer(lines, -1, config, supportLineKind(pattern), false, 0, 1.0f, std::nullopt, -1.0);
                added = true;
            }
            // The |= evaluates its right side even when added is already true. Writing added ||
            // addSupportWalls(...) instead would skip these walls as soon as lines or polygons had
            // been planned.
            added |= addSupportWalls(storage, plan, train, extruder_nr, configs[0], walls);
        }
    }
    return added;
}

// Plans one interface piece of a layer. It picks the piece's area, extruder and settings,
// generates the whole fill, and touches the plan only once it is clear that the piece goes ahead.
// A false result therefore means that the plan, including its active extruder, was left as it was.
bool FffGcodeWriter::planSupportInterface(const SliceDataStorage& storage, LayerPlan& plan, SupportInterfacePiece piece)
{
    const int layer_nr = plan.layer_nr;
    if (! storage.support.generated || layer_nr > storage.support.max_filled_layer || storage.meshes.empty())
    {
        return false;
    }
    const SupportLayer* support_layer = supportLayerAt(storage, layer_nr);
    if (support_layer == nullptr)
    {
        return false;
    }
    const MeshGroup& group = *storage.meshgroup;
    const bool roof_side = piece == SupportInterfacePiece::Roof || piece == SupportInterfacePiece::RoofSkin;
    const bool skin = piece == SupportInterfacePiece::RoofSkin || piece == SupportInterfacePiece::BottomSkin;
    const Polygons* area = nullptr;
    int extruder_nr = 0;
    const GCodePathConfig* config = nullptr;
    // Area, extruder and configuration are chosen first so that an empty area can leave early. The
    // pattern settings need the extruder train and follow in a second switch.
    switch (piece)
    {
    case SupportInterfacePiece::Roof:
        area = &support_layer->support_roof;
        extruder_nr = group.support_roof_extruder_nr;
        config = &plan.configs_storage.support_roof_config;
        break;
    case SupportInterfacePiece::RoofSkin:
        area = &support_layer->support_roof_skin;
        extruder_nr = group.support_roof_skin_extruder_nr;
        config = &plan.configs_storage.support_roof_skin_config;
        break;
    case SupportInterfacePiece::Bottom:
        area = &support_layer->support_bottom;
        extruder_nr = group.support_bottom_extruder_nr;
        config = &plan.configs_storage.support_bottom_config;
        break;
    case SupportInterfacePiece::BottomSkin:
        area = &support_layer->support_bottom_skin;
        extruder_nr = group.support_bottom_skin_extruder_nr;
        config = &plan.configs_storage.support_bottom_skin_config;
        break;
    }
    if (area->empty())
    {
        return false;
    }
    const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);

    EFillMethod pattern;
    coord_t line_distance;
    int angle;
    bool monotonic = false;
    // A skin shares the angle list of its side: roof and roof skin read the same list, as do
    // bottom and bottom skin.
    const std::vector<int>& angles = roof_side ? storage.support.support_roof_angles : storage.support.support_bottom_angles;
    switch (piece)
    {
    case SupportInterfacePiece::Roof:
        pattern = train.support_roof_pattern;
        line_distance = train.support_roof_line_distance;
        angle = angles.empty() ? 0 : angleForLayer(angles, layer_nr);
        break;
    case SupportInterfacePiece::RoofSkin:
        pattern = train.support_roof_skin_pattern;
        line_distance = train.support_roof_skin_line_distance;
        // With an empty list the skin does not fall back to 0 as the plain roof does, but to an
        // angle derived from the pattern and the interface height.
        angle = angles.empty() ? supportSkinDefaultAngle(storage, pattern, "support_roof_height", layer_nr) : angleForLayer(angles, layer_nr);
        monotonic = train.support_roof_skin_monotonic;
        break;
    case SupportInterfacePiece::Bottom:
        pattern = train.support_bottom_pattern;
        line_distance = train.support_bottom_line_distance;
        angle = angles.empty() ? 0 : angleForLayer(angles, layer_nr);
        break;
    // This branch stands for BottomSkin. Being the default, it also makes sure that pattern,
    // line_distance and angle are set on every path through the switch.
    default:
        pattern = train.support_bottom_skin_pattern;
        line_distance = train.support_bottom_skin_line_distance;
        angle = angles.empty() ? supportSkinDefaultAngle(storage, pattern, "support_bottom_height", layer_nr) : angleForLayer(angles, layer_nr);
        monotonic = train.support_floor_skin_monotonic;
        break;
    }

    // Roofs on the first layer: the outline shrunk by half a line width is
    // printed as closed polygons, the fill goes inside it.
    Polygons fill_area = *area;
    Polygons first_layer_outline;
    const bool first_layer_roof = roof_side && layer_nr == 0;
    if (first_layer_roof)
    {
        const coord_t roof_width = train.support_roof_line_width;
        // Only a dense fill is widened along with the thicker first-layer lines. With a roof width
        // of 400 and a factor of 1.5, a distance of 400 is below 800 and becomes 600, while a
        // distance of 1000 stays.
        if (line_distance < 2 * roof_width)
        {
            line_distance = truncateOr<coord_t>(static_cast<double>(line_distance) * train.initial_layer_line_width_factor, line_distance);
        }
        // The path runs along the middle of the printed line, so a 400 wide outline is moved in by
        // 200 to keep its outer edge on the area's border. The second offset moves in another 200,
        // and the fill starts at the inner edge of the outline.
        first_layer_outline = area->offset(static_cast<int>(-(roof_width / 2)));
        fill_area = first_layer_outline.offset(static_cast<int>(-(roof_width / 2)));
    }

    noPatternWithoutDistance(pattern, line_distance);
    InfillParameters parameters;
    parameters.pattern = pattern;
    parameters.zig_zaggify = pattern == EFillMethod::ZIG_ZAG;
    parameters.connect_lines = false;
    parameters.connect_polygons = piece == SupportInterfacePiece::Bottom;
    parameters.outer_contour = fill_area;
    parameters.infill_line_width = config->getLineWidth();
    parameters.line_distance = line_distance;
    parameters.infill_overlap = 0;
    parameters.infill_multiplier = 1;
    parameters.fill_angle = angle;
    // A roof skin is generated for a height lowered by the top distance of the first mesh: at z
    // 10000 with a distance of 200, the generator sees 9800. This matters to patterns that change
    // with height; the nozzle height is not affected.
    parameters.z = piece == SupportInterfacePiece::RoofSkin ? plan.z - storage.meshes.front().support_top_distance : plan.z;
    parameters.shift = 0;
    parameters.max_resolution = train.meshfix_maximum_resolution;
    parameters.max_deviation = train.meshfix_maximum_deviation;
    // The skins use the wall count of their side. A negative setting is raised to 0 before the
    // cast to an unsigned type.
    parameters.wall_line_count = static_cast<size_t>(std::max(0, roof_side ? train.getSettingAsCount("support_roof_wall_count") : train.getSettingAsCount("support_bottom_wall_count")));
    parameters.infill_origin = IntPoint(0, 0);
    // Monotonic ordering sorts single lines by position, so they must not be joined into longer
    // polylines beforehand.
    parameters.skip_line_stitching = skin && monotonic;
    parameters.connect_zigzags = false;
    parameters.use_end_pieces = true;
    parameters.pocket_size = 0;
    std::vector<VariableWidthLines> walls;
    Polygons polygons;
    Polygons lines;
    Infill(parameters).generate(walls, polygons, lines, train, nullptr, &storage.meshes.front());
    const bool generated = anyWalls(walls) || ! polygons.empty() || ! lines.empty();

    // On the first layer a plain roof is worth planning for its outline alone, even when the area
    // is too narrow for fill. A roof skin needs fill as well.
    if (first_layer_roof)
    {
        if (first_layer_outline.empty() || (skin && ! generated))
        {
            return false;
        }
    }
    else if (! generated && (layer_nr >= 0 || skin || ! roof_side))
    {
        return false;
    }

    // This stands after the last early return, because changing the extruder may add a prime to
    // the plan, which a piece without paths should not cause.
    setExtruderAddPrimeByTowerType(storage, plan, extruder_nr);
    plan.is_inside = false;
    if (first_layer_roof)
    {
        plan.addPolygonsByOptimizer(first_layer_outline, -1, *config, ZSeamConfig(), 0, false, 1.0, std::nullopt);
    }
    if (! polygons.empty())
    {
        // The list being non-empty does not mean its first polygon has points, so that is checked
        // before the first point is read as the travel target.
        if (! polygons[0].empty())
        {
            plan.addTravel(polygons[0][0]);
        }
        plan.addPolygonsByOptimizer(polygons, -1, *config, ZSeamConfig(), 0, false, 1.0, std::nullopt);
    }
    // The result can be ignored, since at this point the method returns true in any case.
    addSupportWalls(storage, plan, train, extruder_nr, *config, walls);
    if (! lines.empty())
    {
        if (skin && monotonic)
        {
            // A line's direction repeats every 180 degrees, so 270 becomes 90. The double fmod
            // then brings negative angles into the range from 0 up to 2 pi: -45 degrees, about
            // -0.785, becomes about 5.498.
            double direction = angle;
            while (direction > 180.0)
            {
                direction -= 180.0;
            }
            direction = std::fmod(std::fmod(direction * M_PI / 180.0, 2.0 * M_PI) + 2.0 * M_PI, 2.0 * M_PI);
            const double width = static_cast<double>(config->getLineWidth());
            // Both distances follow the line width: a width of 400 gives 440 and 320. The fill
            // area is passed rather than the full area, as on the first layer the outline already
            // occupies the border.
            plan.addLinesMonotonic(fill_area, lines, -1, *config, supportLineKind(pattern), direction, static_cast<coord_t>(width * 1.1), static_cast<coord_t>(width * 0.8), 0, 1.0f, -1.0);
        }
        else
        {
            plan.addLinesByOptimizer(lines, -1, *config, supportLineKind(pattern), false, 0, 1.0f, std::nullopt, -1.0);
        }
    }
    return true;
}

// This wrapper and the three after it differ only in the piece they pass on. Each piece can have
// its own extruder, so each can be planned by a separate call.
bool FffGcodeWriter::planSupportRoof(const SliceDataStorage& storage, LayerPlan& plan)
{
    return planSupportInterface(storage, plan, SupportInterfacePiece::Roof);
}

bool FffGcodeWriter::planSupportRoofSkin(const SliceDataStorage& storage, LayerPlan& plan)
{
    return planSupportInterface(storage, plan, SupportInterfacePiece::RoofSkin);
}

bool FffGcodeWriter::planSupportBottom(const SliceDataStorage& storage, LayerPlan& plan)
{
    return planSupportInterface(storage, plan, SupportInterfacePiece::Bottom);
}

bool FffGcodeWriter::planSupportBottomSkin(const SliceDataStorage& storage, LayerPlan& plan)
{
    return planSupportInterface(storage, plan, SupportInterfacePiece::BottomSkin);
}

// Cycles through the list by layer number, including the negative numbers of raft layers. With
// angles 45 and 135, layer 0 gives 45, layer 3 gives 135 and layer -1 also gives 135.
int FffGcodeWriter::angleForLayer(const std::vector<int>& angles, int layer_nr)
{
    if (angles.empty())
    {
        return 0; // a list can be empty (no first support layers, one raft filler layer)
    }
    // The size is made signed first. In C++ the remainder keeps the sign of the dividend, so -1 %
    // 2 is -1; adding the size and taking the remainder again yields 1.
    const std::int64_t size = static_cast<std::int64_t>(angles.size());
    const std::int64_t index = ((static_cast<std::int64_t>(layer_nr) % size) + size) % size;
    return angles[static_cast<size_t>(index)];
}

// Supplies the angle for interface skins when no angle list is set. height_key names the roof or
// bottom height, so one method serves both sides.
int FffGcodeWriter::supportSkinDefaultAngle(const SliceDataStorage& storage, EFillMethod pattern, const std::string& height_key, int layer_nr) const
{
    if (pattern == EFillMethod::CONCENTRIC)
    {
        return 0;
    }
    if (pattern == EFillMethod::TRIANGLES)
    {
        return 90;
    }
    const coord_t layer_height = getSettingInMicrons("layer_height");
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        // Crossing directions need at least two layers of interface. With a layer height of 200, a
        // height of 400 alternates and 399 gives a fixed 90. One mesh that is high enough decides
        // for the whole layer.
        if (mesh.getSettingInMicrons(height_key) >= 2 * layer_height)
        {
            // The same remainder trick keeps the alternation intact below layer 0: layer -1 gives
            // 135, next to 45 on layer 0.
            return ((layer_nr % 2) + 2) % 2 == 0 ? 45 : 135;
        }
    }
    return 90;
}

// Reverses the point order of the support outlines on selected layers, directly in the storage.
// The covered areas stay the same. It has to run before the infill is planned, and only once,
// because a second run with the same settings would turn the outlines back.
void FffGcodeWriter::staggerZigzagSupport(SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    if (! group.getSettingBoolean("support_enable"))
    {
        return;
    }
    const ExtruderTrain& train = group.getExtruderTrain(group.getSettingAsExtruderNr("support_infill_extruder_nr"));
    if (train.getSettingAsSupportStructure("support_structure") != ESupportStructure::NORMAL || train.getSettingAsFillMethod("support_pattern") != EFillMethod::ZIG_ZAG)
    {
        return;
    }

    // The reference heights come from the model mesh with the most layers.
    const SliceMeshStorage* reference = nullptr;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingBoolean("support_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("cutting_mesh") || mesh.getSettingBoolean("infill_mesh"))
        {
            continue;
        }
        // The strict comparison keeps the earlier mesh when two have the same number of layers, so
        // the choice depends only on the mesh order.
        if (reference == nullptr || mesh.layers.size() > reference->layers.size())
        {
            reference = &mesh;
        }
    }
    // When the meshes are all modifier or support meshes, the first one still provides heights, so
    // support made from them can be treated too.
    if (reference == nullptr)
    {
        if (storage.meshes.empty())
        {
            return;
        }
        reference = &storage.meshes.front();
    }

    const coord_t start_height = getSettingInMicrons("staggered_zigzag_support_start_height");
    const coord_t end_height = getSettingInMicrons("staggered_zigzag_support_end_height");
    const int interval = getSettingAsCount("interval_zigzag_support_layer_num");
    const int stagger = getSettingAsCount("staggered_zigzag_support_layer_num");
    // Besides switching the feature off, this keeps the divisor interval + stagger below from
    // being 0.
    if (interval <= 0 || stagger <= 0)
    {
        return;
    }

    int count = 0;
    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    for (size_t layer_idx = 0; layer_idx < layers.size(); ++layer_idx)
    {
        // Leaving the loop is enough, since the index only grows from here.
        if (static_cast<int>(layer_idx) > storage.support.max_filled_layer)
        {
            break;
        }
        SupportLayer& layer = layers[layer_idx];
        if (layer.support_infill_parts.empty())
        {
            continue;
        }
        // Layers are counted by whether they have support, not by their number, so a gap in the
        // support does not use up part of the cycle. The count also advances outside the height
        // range, so the phase does not depend on the start height.
        ++count;
        // Support records can outnumber the layers of the reference mesh. Without a layer there is
        // no print height to compare, so such a layer stays unchanged.
        if (layer_idx >= reference->layers.size())
        {
            continue;
        }
        const coord_t z = reference->layers[layer_idx].print_z;
        if (z < start_height || z > end_height || count % (interval + stagger) <= interval)
        {
            continue;
        }
        for (SupportInfillPart& part : layer.support_infill_parts)
        {
            std::vector<std::vector<Polygons>>& areas = part.infill_area_per_combine_per_density;
            if (areas.empty())
            {
                continue;
            }
            const size_t combine_count = areas.front().size();
            for (size_t combine_idx = 0; combine_idx < combine_count; ++combine_idx)
            {
                for (size_t density = areas.size(); density-- > 0;)
                {
                    if (combine_idx >= areas[density].size())
                    {
                        continue;
                    }
                    // PolygonRef refers to the stored points, so reversing it changes the support
                    // record itself although the loop variable is taken by value.
                    for (PolygonRef path : areas[density][combine_idx])
                    {
                        std::reverse(path.begin(), path.end());
                    }
                }
            }
        }
    }
}

} // namespace plyra
