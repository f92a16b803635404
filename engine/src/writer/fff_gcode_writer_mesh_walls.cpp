// Mesh planners of the G-code writer: the walls of a layer part, their bridge and overhang masks, spiralized walls and expansion lines.
#include "writer/fff_gcode_writer.h"
#include "writer/fff_gcode_writer_mesh_common.h"
#include "geometry/boxed_polygons.h"
#include "order/inset_order_optimizer.h"
#include "utils/engine_build.h"
#include "plan/layer_plan.h"
#include "plan/path_config_storage.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace plyra
{

namespace
{
/*!
 * Above this many parts below touching a part's box, the outlines below are
 * opened and grown once for the whole layer and each part takes what lies
 * near it. Parts that cross each other (a book of pages on one spine, spikes
 * through one ball) each touch a different set of hundreds, and opening
 * those for every part made a layer cost its part count times the
 * crossings of them all. With few, a part opens just its own, as that is
 * cheaper.
 */
constexpr size_t many_touching = 16;

/*!
 * The outlines, one layer down, of every part of every mesh that holds
 * material (anti-overhang meshes do not) whose box overlaps a part's box,
 * opened by half the outer wall so that slivers narrower than that wall do
 * not count; and those grown by the distances the masks use.
 *
 * Kept in the plan by the parts they were made from, so parts that touch
 * the same parts below share them. Where many parts touch the part they
 * are made for the whole layer below, once, and cut down to the part's box
 * grown by the reach of the masks: the same inside that box.
 */
class OutlinesBelow
{
public:
    OutlinesBelow(const SliceDataStorage& storage, LayerPlan& plan, const AABB& part_box, int wall_width) : storage(storage), plan(plan), wall_width(wall_width)
    {
        const int layer_nr = plan.layer_nr;
        key.assign({ 0, wall_width });
        size_t touching_count = 0;
        for (size_t mesh_idx = 0; mesh_idx < storage.meshes.size(); ++mesh_idx)
        {
            const SliceMeshStorage& other = storage.meshes[mesh_idx];
            if (! holdsMaterialBelow(other, layer_nr))
            {
                continue;
            }
            touching.emplace_back(&other.layers[static_cast<size_t>(layer_nr - 1)].parts, other.partsTouching(layer_nr - 1, part_box));
            touching_count += touching.back().second.size();
            key.push_back(static_cast<int64_t>(mesh_idx));
            key.push_back(static_cast<int64_t>(touching.back().second.size()));
            key.insert(key.end(), touching.back().second.begin(), touching.back().second.end());
        }
        whole_layer = touching_count > many_touching;
        // The masks reach a wall width out of the part and their last
        // offsets a little further; beyond that nothing is read.
        const coord_t reach = std::max(wall_width, 0) + 100;
        near = AABB(part_box.min - IntPoint(reach, reach), part_box.max + IntPoint(reach, reach));
    }

    //! The outlines below, opened.
    const Polygons& opened()
    {
        if (whole_layer)
        {
            return nearOf(wholeOpened(), opened_slot);
        }
        const auto known = plan.wall_mask_outlines_below.find(key);
        if (known != plan.wall_mask_outlines_below.end())
        {
            return known->second;
        }
        Polygons below;
        for (const auto& [parts, part_indices] : touching)
        {
            for (const unsigned part_idx : part_indices)
            {
                below.add((*parts)[part_idx].outline);
            }
        }
        return plan.wall_mask_outlines_below.emplace(key, below.offset(-wall_width / 2).offset(wall_width / 2)).first->second;
    }

    //! opened() offset by distance.
    const Polygons& grown(int distance)
    {
        if (whole_layer)
        {
            const std::vector<int64_t> grown_key{ 1, wall_width, distance };
            auto known = plan.wall_mask_layer_below.find(grown_key);
            if (known == plan.wall_mask_layer_below.end())
            {
                known = plan.wall_mask_layer_below.emplace(grown_key, std::make_unique<BoxedPolygons>(wholeOpened().all().offset(distance))).first;
            }
            return nearOf(*known->second, distance);
        }
        std::vector<int64_t> grown_key = key;
        grown_key[0] = 1;
        grown_key.push_back(distance);
        const auto known = plan.wall_mask_outlines_below.find(grown_key);
        if (known != plan.wall_mask_outlines_below.end())
        {
            return known->second;
        }
        const Polygons& below = opened();
        return plan.wall_mask_outlines_below.emplace(std::move(grown_key), below.offset(distance)).first->second;
    }

private:
    static bool holdsMaterialBelow(const SliceMeshStorage& mesh, int layer_nr)
    {
        if (! (isPrintableMesh(mesh) || mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("cutting_mesh")))
        {
            return false;
        }
        return layer_nr - 1 >= 0 && static_cast<size_t>(layer_nr - 1) < mesh.layers.size();
    }

    const BoxedPolygons& wholeOpened()
    {
        const std::vector<int64_t> whole_key{ 0, wall_width };
        const auto known = plan.wall_mask_layer_below.find(whole_key);
        if (known != plan.wall_mask_layer_below.end())
        {
            return *known->second;
        }
        Polygons below;
        for (const SliceMeshStorage& other : storage.meshes)
        {
            if (holdsMaterialBelow(other, plan.layer_nr))
            {
                for (const SliceLayerPart& part : other.layers[static_cast<size_t>(plan.layer_nr - 1)].parts)
                {
                    below.add(part.outline);
                }
            }
        }
        return *plan.wall_mask_layer_below.emplace(whole_key, std::make_unique<BoxedPolygons>(below.offset(-wall_width / 2).offset(wall_width / 2))).first->second;
    }

    //! What of whole lies near the part, kept here under distance.
    const Polygons& nearOf(const BoxedPolygons& whole, int64_t distance)
    {
        const auto known = near_by_distance.find(distance);
        if (known != near_by_distance.end())
        {
            return known->second;
        }
        return near_by_distance.emplace(distance, whole.near(near)).first->second;
    }

    const SliceDataStorage& storage;
    LayerPlan& plan;
    int wall_width;
    std::vector<int64_t> key;
    std::vector<std::pair<const std::vector<SliceLayerPart>*, std::vector<unsigned>>> touching;
    bool whole_layer = false;
    AABB near;
    //! For whole_layer: opened() under opened_slot and grown() by their distance.
    std::map<int64_t, Polygons> near_by_distance;
    static constexpr int64_t opened_slot = INT64_MIN;
};

/*!
 * The command-line engine's one overhang level: where walls lie further
 * beyond the layer below than "wall_overhang_angle" allows over one layer
 * (tan(angle) × layer height). From 90 degrees up nothing overhangs.
 */
Polygons commandLineOverhangMask(const SliceMeshStorage& mesh, const SliceLayerPart& part, OutlinesBelow& below, int wall_width)
{
    const double angle = std::fmod(std::fmod(mesh.getSettingAsNumber("wall_overhang_angle"), 360.0) + 360.0, 360.0);
    if (! (angle < 90.0))
    {
        return Polygons();
    }
    const double reach = std::tan(angle * M_PI / 180.0) * static_cast<double>(mesh.getSettingInMicrons("layer_height"));
    return part.outline.offset(wall_width).difference(below.grown(static_cast<int>(std::min(reach, 1e9))));
}

void clearWallMasks(LayerPlan& plan)
{
    plan.bridge_wall_mask.clear();
    plan.setWallMasks(Polygons(), Polygons(), Polygons());
}

/*!
 * The bridge mask and the three overhang masks of a part: where its walls
 * run over air, and over increasingly little of the layer below.
 */
void setPartWallMasks(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, const SliceLayerPart& part, int wall_width)
{
    if (plan.layer_nr <= 0)
    {
        clearWallMasks(plan);
        return;
    }
    const int w = wall_width;
    OutlinesBelow below(storage, plan, part.bounding_box, w);

    plan.bridge_wall_mask = mesh.bridge_settings_enabled ? part.outline.difference(below.opened()).offset(-w / 2).offset(2 * (w / 2)) : Polygons();

    if (engineBuild() == EngineBuild::CommandLine)
    {
        plan.setWallMasks(commandLineOverhangMask(mesh, part, below, w), Polygons(), Polygons());
        return;
    }
    if (! mesh.wall_overhang_settings_enabled)
    {
        plan.setWallMasks(Polygons(), Polygons(), Polygons());
        return;
    }
    const Polygons a = part.outline.offset(-w / 2).difference(below.grown(w / 10 - w / 2 + 10)).offset(10);
    if (a.empty())
    {
        plan.setWallMasks(Polygons(), Polygons(), Polygons());
        return;
    }
    const Polygons b = a.intersection(below.grown(w / 4 - w / 10 + 10)).offset(10);
    const Polygons c = a.difference(b.offset(10)).offset(10);
    const Polygons& below_grown = below.grown(w / 2 + 10);
    const Polygons d = c.intersection(below_grown).offset(10);
    const Polygons e = c.difference(below_grown).offset(10);
    plan.setWallMasks(b, d, e);
}

//! The part's expansion lines, after its walls; they never count as added.
void planExpansionLines(LayerPlan& plan, const SliceLayerPart& part, size_t mesh_idx, const GCodePathConfig& outer_wall_config)
{
    const Polygons& lines = part.expand_wall_lines;
    if (lines.empty() || lines[0].empty())
    {
        return;
    }
    plan.addTravel(lines[0][0]);
    plan.addPolygonsByOptimizer(lines, static_cast<int>(mesh_idx), outer_wall_config, ZSeamConfig(), 0, false, 1.0, std::nullopt);
}
} // namespace

bool FffGcodeWriter::planPartWalls(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part)
{
    if ((extruder_nr != mesh.wall_0_extruder_nr && extruder_nr != mesh.wall_x_extruder_nr) || mesh.wall_line_count == 0)
    {
        return false;
    }
    const int layer_nr = plan.layer_nr;
    const GCodePathConfig& outer_wall_config = mesh_config.outer_wall_config;
    const bool spiralize = getSettingBoolean("magic_spiralize");
    bool added = false;

    if (spiralize && layer_nr >= mesh.initial_bottom_layers)
    {
        if (part.spiral_wall.empty())
        {
            return false;
        }
        if (layer_nr == mesh.initial_bottom_layers && extruder_nr == mesh.wall_0_extruder_nr)
        {
            // The last normal wall, started where the spiral will start.
            added = true;
            setExtruderAddPrimeByTowerType(storage, plan, extruder_nr);
            plan.is_inside = true;
            const ConstPolygonRef first = part.spiral_wall[0];
            if (static_cast<size_t>(layer_nr) < storage.spiral_seam_index_per_layer.size())
            {
                const int seam = storage.spiral_seam_index_per_layer[static_cast<size_t>(layer_nr)];
                if (seam >= 0 && static_cast<size_t>(seam) < first.size())
                {
                    plan.addTravel(first[static_cast<size_t>(seam)]);
                }
            }
            plan.addPolygonsByOptimizer(part.spiral_wall, static_cast<int>(mesh_idx), outer_wall_config, ZSeamConfig(), 0, false, 1.0, std::nullopt);
        }
        clearWallMasks(plan);
        if (extruder_nr == mesh.wall_0_extruder_nr)
        {
            added = true;
            setExtruderAddPrimeByTowerType(storage, plan, extruder_nr);
            plan.is_inside = true;
            const SliceLayer& layer = mesh.layers[static_cast<size_t>(layer_nr)];
            if (! layer.parts.empty() && &part == &layer.parts.front())
            {
                planSpiralWallSlice(storage, plan, outer_wall_config, part, mesh, mesh_idx);
            }
            else
            {
                plan.addWalls(part.spiral_wall, mesh, static_cast<int>(mesh_idx), outer_wall_config, outer_wall_config, ZSeamConfig(), 1.0f);
            }
            planExpansionLines(plan, part, mesh_idx, outer_wall_config);
            return added;
        }
        // Only the inner-wall extruder gets here: it prints the part's ordinary inner walls.
    }
    else
    {
        if (spiralize && part.wall_toolpaths.empty())
        {
            return false;
        }
        setPartWallMasks(storage, plan, mesh, part, outer_wall_config.getLineWidth());
    }

    InsetOrderOptimizer wall_order(this, storage, plan, mesh, static_cast<int>(mesh_idx), extruder_nr, mesh_config.outer_wall_config, mesh_config.inner_wall_config, mesh_config.bridge_outer_wall_config,
                                   mesh_config.bridge_inner_wall_config, mesh.getSettingBoolean("travel_retract_before_outer_wall"), mesh.wall_0_wipe_dist, mesh.wall_x_wipe_dist, mesh.wall_0_extruder_nr,
                                   mesh.wall_x_extruder_nr, meshWallSeamConfig(mesh, mesh.wall_line_width_0), part.wall_toolpaths, part.getInsideWallsKind());
    wall_order.feature_type = PrintFeatureType::WallOuter;
    added = wall_order.addToLayer();
    planExpansionLines(plan, part, mesh_idx, outer_wall_config);
    return added;
}

void FffGcodeWriter::planSpiralWallSlice(const SliceDataStorage& storage, LayerPlan& plan, const GCodePathConfig& outer_wall_config, const SliceLayerPart& part, const SliceMeshStorage& mesh, size_t mesh_idx)
{
    if (part.spiral_wall.empty() || part.spiral_wall[0].empty())
    {
        return;
    }
    const int layer_nr = plan.layer_nr;
    const size_t layer_count = storage.spiral_wall_per_layer.size();
    const auto seamOf = [&storage](int layer) {
        return layer >= 0 && static_cast<size_t>(layer) < storage.spiral_seam_index_per_layer.size() ? storage.spiral_seam_index_per_layer[static_cast<size_t>(layer)] : 0;
    };
    const ConstPolygonRef wall = part.spiral_wall[0];
    ConstPolygonRef last_wall = wall;
    int last_seam = -1;
    if (layer_nr > 0 && static_cast<size_t>(layer_nr - 1) < layer_count)
    {
        const Polygons* below = storage.spiral_wall_per_layer[static_cast<size_t>(layer_nr - 1)];
        if (below != nullptr && ! below->empty() && ! (*below)[0].empty())
        {
            last_wall = (*below)[0];
            last_seam = seamOf(layer_nr - 1);
            if (last_seam < 0 || static_cast<size_t>(last_seam) >= last_wall.size())
            {
                last_seam = 0;
            }
        }
    }
    const bool is_top_layer = static_cast<size_t>(layer_nr) + 1 >= layer_count || storage.spiral_wall_per_layer[static_cast<size_t>(layer_nr) + 1] == nullptr;
    const bool is_bottom_layer = layer_nr == mesh.initial_bottom_layers;
    int seam = seamOf(layer_nr);
    if (seam < 0 || static_cast<size_t>(seam) >= wall.size())
    {
        seam = 0;
    }
    plan.spiralizeWallSlice(outer_wall_config, wall, last_wall, static_cast<int>(mesh_idx), seam, last_seam, is_top_layer, is_bottom_layer);
}

} // namespace plyra
