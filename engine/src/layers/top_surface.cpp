// TopSurface: the part of a mesh layer that is exposed from above.
#include "layers/top_surface.h"

#include "plan/layer_plan.h"
#include "storage/slice_data_storage.h"
#include "geometry/aabb.h"
#include "utils/checked_conversion.h"
#include "geometry/polygon_utils.h"

#include <cmath>
#include <cstdint>

namespace plyra
{

// Finds the area of a mesh layer that the layer above leaves uncovered, and plans a travel to one
// end of it. The constructor stores that area in areas, and ironing reads it later without
// changing it. Ironing adds at most one travel to the layer plan and returns false on all paths.
TopSurface::TopSurface(const SliceMeshStorage& mesh, int layer_nr)
{
    const int64_t layer_count = static_cast<int64_t>(mesh.layers.size());
    if (layer_nr < 0 || layer_nr >= layer_count)
    {
        return;
    }
    Polygons above;
    // Signed comparison: a mesh without layers never reads past its end.
    if (int64_t(layer_nr) + 1 < layer_count)
    {
        // For the highest layer this is skipped, so nothing is subtracted and its full outlines
        // count as exposed.
        above = mesh.layers[layer_nr + 1].getOutlines();
    }
    areas = mesh.layers[layer_nr].getOutlines().difference(above);
}

bool TopSurface::ironing(const SliceMeshStorage& mesh, const GCodePathConfig&, LayerPlan& layer) const
{
    if (areas.empty())
    {
        return false;
    }
    const std::vector<int>& angles = mesh.roofing_layer_count > 0 ? mesh.roofing_angles : mesh.skin_angles;
    // Raft layers are negative: the remainder is taken into the list's range.
    int angle = 0;
    if (! angles.empty())
    {
        const int64_t count = static_cast<int64_t>(angles.size());
        // With two angles, layer -1 gives remainder -1, then 1, and so picks the second; layer 3
        // also picks the second.
        angle = angles[static_cast<size_t>(((int64_t(layer.layer_nr) % count) + count) % count)];
    }
    const double direction = angle + 90.0;

    const EFillMethod pattern = mesh.getSettingAsFillMethod("ironing_pattern");
    if (pattern == EFillMethod::LINES || pattern == EFillMethod::ZIG_ZAG)
    {
        const AABB box(areas);
        const IntPoint centre((box.min.X + box.max.X) / 2, (box.min.Y + box.max.Y) / 2);
        // From a point this far out, the nearest vertex is practically the outermost one in that
        // direction. For direction 225 the offset points to positive X and negative Y, the lower
        // right corner of a square.
        const double far = 100.0 * static_cast<double>(vSize(box.max - centre));
        const double theta = (90.0 - direction) * M_PI / 180.0;
        const IntPoint offset(truncateOr<coord_t>(-far * std::sin(theta), 0), truncateOr<coord_t>(far * std::cos(theta), 0));
        const auto nearestVertex = [this](const IntPoint& from) {
            const PolygonsPointIndex vertex = PolygonUtils::findNearestVert(from, areas);
            return vertex.initialized() ? vertex.p() : IntPoint(0, 0);
        };
        const IntPoint first = nearestVertex(centre + offset);
        const IntPoint second = nearestVertex(centre - offset);
        const IntPoint position = layer.getLastPlannedPositionOrStartingPosition();
        // Squared distances suffice for the comparison; on a tie the second end is taken.
        layer.addTravel(vSize2(first - position) < vSize2(second - position) ? first : second);
    }
    mesh.getSettingAsRatio("ironing_flow");
    return false;
}

} // namespace plyra
