// Mesh planners of the G-code writer.
// The seam passes, and the planning of one mesh on one layer part by part;
// the walls, infill and skin of a part are in fff_gcode_writer_mesh_*.cpp.
#include "writer/fff_gcode_writer.h"

#include "writer/fff_gcode_writer_mesh_common.h"
#include "plan/layer_plan.h"
#include "order/path_order_optimizer.h"
#include "plan/path_config_storage.h"
#include "writer/seam_placement.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "geometry/extrusion_line.h"

#include <algorithm>

namespace plyra
{

// Connects the writer to the seam code and plans the parts of one mesh on one layer. The seam
// methods only forward to SeamPlacement, converting arguments and results where the types differ.
// planMeshLayer orders the parts of the layer and gives them one by one to planMeshPart, which
// adds walls, infill and skin in the sequence the mesh asks for. Both write into the same
// LayerPlan, whose last position decides where the ordering starts.
void FffGcodeWriter::findSpiralSeams(SliceDataStorage& storage, int total_layers)
{
    // A negative total would wrap to a huge unsigned count, so it becomes 0 first.
    SeamPlacement::findSpiralSeams(storage, layer_extruder_orders, mesh_orders, static_cast<size_t>(std::max(0, total_layers)));
}

int FffGcodeWriter::findLayerSeamsForSpiralize(const SliceDataStorage& storage, const SliceMeshStorage& mesh, int layer_nr, int last_layer_nr)
{
    return SeamPlacement::findLayerSeamsForSpiralize(storage, mesh, layer_nr, last_layer_nr);
}

void FffGcodeWriter::precomputeWallSeams(SliceMeshStorage& mesh)
{
    SeamPlacement::precomputeWallSeams(mesh);
}

void FffGcodeWriter::alignZSeams(SliceMeshStorage& mesh)
{
    SeamPlacement::alignZSeams(mesh);
}

FffGcodeWriter::SeamCorner FffGcodeWriter::findCornerNearSeam(const ExtrusionLine& line, int seam_idx, coord_t line_length, coord_t wall_width) const
{
    const SeamPlacement::Corner corner = SeamPlacement::findCornerNearSeam(line, seam_idx, line_length, wall_width);
    // Copies the result into the writer's own type; the found field tells whether a corner was met
    // at all.
    return SeamCorner{ corner.found, corner.vertex, corner.angle };
}

FffGcodeWriter::SeamCorner FffGcodeWriter::findCornerNearProjection(const ExtrusionLine& line, coord_t line_length, coord_t wall_width, const IntPoint& projected, int vertex_1, int vertex_2, int seam_idx) const
{
    const SeamPlacement::Corner corner = SeamPlacement::findCornerNearProjection(line, line_length, wall_width, projected, vertex_1, vertex_2, seam_idx);
    return SeamCorner{ corner.found, corner.vertex, corner.angle };
}

IntPoint FffGcodeWriter::pointAlongWall(const ExtrusionLine& line, int vertex_idx, coord_t distance) const
{
    return SeamPlacement::pointAlongWall(line, vertex_idx, distance);
}

// Runs once for each extruder that has this mesh in its order, so steps that belong to a single
// extruder test extruder_nr themselves. Layers above the last filled one, layers without parts,
// and support or anti-overhang meshes add nothing.
void FffGcodeWriter::planMeshLayer(const SliceDataStorage& storage, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, LayerPlan& plan)
{
    const int layer_nr = plan.layer_nr;
    if (layer_nr < 0 || layer_nr > mesh.max_filled_layer_nr || static_cast<size_t>(layer_nr) >= mesh.layers.size())
    {
        return;
    }
    if (mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("support_mesh"))
    {
        return;
    }
    const SliceLayer& layer = mesh.layers[static_cast<size_t>(layer_nr)];
    if (layer.parts.empty())
    {
        return;
    }

    // Ordering starts from the last planned position, so the result depends on what was planned
    // before this mesh. The optimizer holds pointers into layer.parts, which stays unchanged while
    // they are in use.
    PathOrderOptimizer<const SliceLayerPart*> part_order(plan.getLastPlannedPositionOrStartingPosition(), meshSeamConfig(mesh));
    for (const SliceLayerPart& part : layer.parts)
    {
        part_order.addPolygon(&part);
    }
    part_order.optimize();
    for (const PathOrderPath<const SliceLayerPart*>& entry : part_order.entries)
    {
        planMeshPart(storage, mesh, mesh_idx, extruder_nr, mesh_config, *entry.item, plan);
    }

    // Ironing belongs to the extruder of the topmost skin: the roofing extruder if the mesh has
    // roofing layers, otherwise the top and bottom one.
    const int ironing_extruder = mesh.roofing_layer_count > 0 ? mesh.roofing_extruder_nr : mesh.top_bottom_extruder_nr;
    if (extruder_nr == ironing_extruder && (! mesh.getSettingBoolean("ironing_only_highest_layer") || layer_nr == mesh.max_filled_layer_nr))
    {
        layer.top_surface.ironing(mesh, mesh_config.ironing_config, plan);
    }

    // Limited to the outer wall's extruder, so that the open lines are not repeated in another
    // extruder's turn.
    if (mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") != ESurfaceMode::NORMAL && extruder_nr == mesh.wall_0_extruder_nr)
    {
        planMeshOpenPolylines(mesh, mesh_idx, mesh_config, plan);
    }
}

// Returns whether any planner added something. The results are joined with |=, which does not
// short-circuit, so a later planner still runs after an earlier one has added paths. Infill and
// skin each go before or after the walls by their own flag; where both are on the same side,
// infill goes first.
bool FffGcodeWriter::planMeshPart(const SliceDataStorage& storage, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part, LayerPlan& plan)
{
    bool added = false;
    if (mesh.infill_before_walls)
    {
        added |= planPartInfill(storage, plan, mesh, mesh_idx, extruder_nr, mesh_config, part);
    }
    if (mesh.skin_before_walls)
    {
        added |= planPartSkins(storage, plan, mesh, mesh_idx, extruder_nr, mesh_config, part);
    }
    added |= planPartWalls(storage, plan, mesh, mesh_idx, extruder_nr, mesh_config, part);
    if (! mesh.infill_before_walls)
    {
        added |= planPartInfill(storage, plan, mesh, mesh_idx, extruder_nr, mesh_config, part);
    }
    if (! mesh.skin_before_walls)
    {
        added |= planPartSkins(storage, plan, mesh, mesh_idx, extruder_nr, mesh_config, part);
    }

    // Skipped when nothing was added, and in spiralize mode from the end of the bottom layers
    // upwards.
    if (added && (! getSettingBoolean("magic_spiralize") || plan.layer_nr < mesh.bottom_layers))
    {
        // Start the next travel inside the part, at the innermost wall's width.
        coord_t innermost_wall_width = mesh.wall_line_count > 1 ? mesh.wall_line_width_x : mesh.wall_line_width_0;
        if (plan.layer_nr == 0)
        {
            // Matches the scaled lines of the first layer: a width of 400 with factor 1.2 moves
            // the nozzle in by 480.
            innermost_wall_width = static_cast<coord_t>(static_cast<double>(innermost_wall_width) * mesh.initial_layer_line_width_factor);
        }
        plan.moveInsideCombBoundary(innermost_wall_width, &part.outline);
    }
    // Reset even when nothing was added, so the inside state of this part does not carry over to
    // the next one.
    plan.is_inside = false;
    return added;
}

} // namespace plyra
