// SpaghettiInfillPathGenerator: turns the spaghetti volumes of a layer part into short, heavy extrusions.
#include "infill/spaghetti_infill_path_generator.h"

#include "plan/layer_plan.h"
#include "plan/path_config_storage.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "geometry/aabb.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"

#include <cmath>
#include <limits>

namespace plyra
{

// Turns each volume gathered for a layer part into a travel to a point in its filling area and a
// 10-micron line with a very high flow. The flow is the wanted volume divided by what that short
// line would hold at normal flow, so line width and layer thickness are checked before any entry
// is handled. Entries are independent: one that cannot be extruded is skipped and the rest still
// go into the layer plan. The result is false on every path, including after extrusions were
// added.
bool SpaghettiInfillPathGenerator::processSpaghettiInfill(const SliceDataStorage& /*storage*/, const FffGcodeWriter* /*writer*/, LayerPlan& layer_plan, const SliceMeshStorage& mesh, int mesh_index, int extruder_nr,
                                                          const MeshPathConfigs& mesh_configs, const SliceLayerPart& part)
{
    if (mesh.infill_extruder_nr != extruder_nr || part.spaghetti_volumes.empty())
    {
        return false;
    }
    if (mesh_configs.infill_config.empty())
    {
        logError("Spaghetti infill on layer %d: the mesh has no infill configuration\n", layer_plan.layer_nr);
        return false;
    }
    const GCodePathConfig& config = mesh_configs.infill_config[0];
    const coord_t line_width = config.getLineWidth();
    const char* thickness_key = layer_plan.layer_nr == 0 ? "layer_height_0" : "layer_height";
    const double layer_thickness_mm = mesh.getSettingAsNumber(thickness_key);
    // The flow scales a 10-micron line up to the volume; without a width or a
    // thickness that line holds nothing and any flow would be infinite.
    if (line_width <= 0 || ! (layer_thickness_mm > 0.0) || ! std::isfinite(layer_thickness_mm))
    {
        logError("Spaghetti infill on layer %d: cannot extrude with infill line width %lld microns and %s = %f\n", layer_plan.layer_nr, static_cast<long long>(line_width), thickness_key, layer_thickness_mm);
        return false;
    }
    const double flow_ratio = mesh.getSettingAsNumber("spaghetti_flow") / 100.0;
    const double extra_volume = mesh.getSettingAsNumber("spaghetti_infill_extra_volume");
    // Width and length in microns are turned into mm² and multiplied by the thickness in mm: a
    // 400-micron width at 0.2 mm gives 0.0008 mm³.
    const double ten_micron_line_volume = (static_cast<double>(line_width) * 10.0) / 1000000.0 * layer_thickness_mm;

    for (const auto& [filling_area, volume] : part.spaghetti_volumes)
    {
        // The extra volume is added once per entry and is not scaled by the flow percentage. At 50
        // percent, 20 mm³ plus an extra 1 gives 11 mm³, which is a flow of 13750 for a line of
        // 0.0008 mm³.
        const double total_volume = flow_ratio * volume + extra_volume;
        if (! (total_volume > 0.0) || filling_area.empty())
        {
            continue;
        }
        const float flow = static_cast<float>(total_volume / ten_micron_line_volume);
        if (! std::isfinite(flow))
        {
            logError("Spaghetti infill on layer %d: volume %f mm3 gives no finite flow\n", layer_plan.layer_nr, total_volume);
            continue;
        }
        const AABB box(filling_area);
        IntPoint middle((box.min.X + box.max.X) / 2, (box.min.Y + box.max.Y) / 2);
        // For a ring or a concave area the middle of the bounding box can fall outside, so another
        // point is looked for half a line width within the border.
        if (! filling_area.inside(middle, false))
        {
            const int inside_distance = static_cast<int>(line_width / 2);
            const ClosestPolygonPoint found = PolygonUtils::findAndMoveInside(filling_area, middle, inside_distance, std::numeric_limits<int64_t>::max());
            PolygonUtils::ensureInsideOrOutside(filling_area, middle, found, inside_distance);
        }
        layer_plan.addTravel(middle);
        GCodePath& path = layer_plan.getLatestPathWithConfig(config, PathFillKind::Lines, mesh_index, flow, 1.0f, false, 1.0);
        const IntPoint end = middle + IntPoint(0, 10);
        path.points.push_back(end);
        // The end point goes straight into the path's list, so the plan's position has to be set
        // by hand to match where the line ends.
        layer_plan.last_planned_position = end;
    }
    return false;
}

} // namespace plyra
