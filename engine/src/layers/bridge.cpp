// computeBridgeAngle: whether a skin region lies over air and in which
// direction its lines should span the gap.
#include "layers/bridge.h"

#include "storage/slice_data_storage.h"
#include "storage/support_layer.h"
#include "geometry/aabb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace plyra
{

namespace
{

// Decides whether a skin region needs bridging and at what angle. The material below and the given
// support are gathered first, both as whole areas and clipped to the skin; if the clipped share
// reaches the threshold, there is no bridge. Otherwise the skin's edges are cut against the
// remaining air and the longest piece sets the direction, and only when no edge hangs over air are
// the two largest islands used. The supported regions are filled before the first return, so
// callers get them in either case.
bool boxesTouch(const AABB& a, const AABB& b)
{
    return a.min.X <= b.max.X && b.min.X <= a.max.X && a.min.Y <= b.max.Y && b.min.Y <= a.max.Y;
}

//! atan2(dx, dy) in degrees within [0, 360).
double directionDegrees(const IntPoint& from, const IntPoint& to)
{
    // The arguments are swapped against the usual atan2(y, x), which puts 0 along +Y. A step along
    // -X gives -90 and is returned as 270.
    double angle = std::atan2(static_cast<double>(to.X - from.X), static_cast<double>(to.Y - from.Y)) * 180.0 / M_PI;
    if (angle < 0)
    {
        angle += 360.0;
    }
    return angle;
}

} // namespace

double computeBridgeAngle(const SettingsBaseVirtual& settings, const Polygons& skin_outline, const SliceDataStorage& storage, int layer_nr, int bridge_layer,
                          const SupportLayer* support_layer, Polygons& supported_regions)
{
    const AABB box(skin_outline);
    Polygons solid_below;
    Polygons islands;

    const double sparse_max_density = settings.getSettingAsRatio("bridge_sparse_infill_max_density");
    const int below_layer_nr = layer_nr - bridge_layer;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        // The sign is tested before the cast to size_t, where a negative layer would turn into a
        // huge index. Layer 1 looking 2 down gives -1 and finds no material.
        if (! isPrintableMesh(mesh) || below_layer_nr < 0 || static_cast<size_t>(below_layer_nr) >= mesh.layers.size())
        {
            continue;
        }
        // A line distance of 0 counts as sparse and also keeps the division from being reached.
        // With a limit of 0.25, lines of 400 at a distance of 2000 (0.2) are sparse, and at 1000
        // (0.4) they are solid.
        const bool sparse = mesh.infill_line_distance == 0
                         || static_cast<float>(mesh.infill_line_width) / static_cast<float>(mesh.infill_line_distance) <= sparse_max_density;
        for (const SliceLayerPart& part : mesh.layers[below_layer_nr].parts)
        {
            Polygons below = part.outline;
            if (bridge_layer == 1 && sparse)
            {
                below = below.difference(part.getOwnInfillArea()); // sparse infill is air to the first bridge layer
            }
            solid_below.add(below);
            // The box test spares the polygon intersection for parts that cannot overlap the skin.
            if (boxesTouch(part.bounding_box, box))
            {
                islands.add(skin_outline.intersection(below));
            }
        }
    }

    // Copied before support is added: islands must keep to the meshes' own material for the
    // fallback at the end, while the share of supported skin counts support too.
    supported_regions = islands;

    if (support_layer != nullptr)
    {
        const auto addSupportArea = [&](const Polygons& area) {
            if (boxesTouch(AABB(area), box))
            {
                solid_below.add(area);
                supported_regions.add(skin_outline.intersection(area));
            }
        };
        // Only the first kind present is used: roof, then roof skin, then the infill parts.
        if (! support_layer->support_roof.empty())
        {
            addSupportArea(support_layer->support_roof);
        }
        else if (! support_layer->support_roof_skin.empty())
        {
            addSupportArea(support_layer->support_roof_skin);
        }
        else
        {
            for (const SupportInfillPart& support_part : support_layer->support_infill_parts)
            {
                addSupportArea(support_part.outline);
            }
        }
    }

    // The setting is a percentage, so 50 becomes 0.5. With bridge settings off the threshold is 0
    // and no angle is reported.
    const double threshold = settings.getSettingBoolean("bridge_settings_enabled") ? settings.getSettingAsNumber("bridge_skin_support_threshold") / 100.0 : 0.0;
    if (threshold <= 0)
    {
        return -1;
    }
    // The added square micron keeps an empty skin from dividing by zero.
    const double skin_area_plus_one = skin_outline.area() + 1.0;
    if (skin_area_plus_one != 0 && supported_regions.area() / skin_area_plus_one >= threshold)
    {
        return -1;
    }
    if (box.min.X > box.max.X)
    {
        return -1; // no skin: nothing to bridge
    }

    const coord_t margin = std::max(box.max.X - box.min.X, box.max.Y - box.min.Y);
    const int margin_distance = static_cast<int>(std::min<coord_t>(margin, std::numeric_limits<int>::max()));
    Polygons box_polygon;
    box_polygon.add(box.toPolygon());
    // Growing the box by its longer side keeps the skin's outer edges well inside the air area.
    // Shrinking by 10 microns then drops edges that merely run along the border of solid material.
    const Polygons air = box_polygon.offset(margin_distance).difference(solid_below).offset(-10);

    Polygons edges;
    for (ConstPolygonRef path : skin_outline)
    {
        if (path.empty())
        {
            continue;
        }
        PolygonRef edge = edges.newPoly();
        for (const IntPoint& point : path)
        {
            edge.add(point);
        }
        // The first point is repeated because polylines are open; without it the closing edge of
        // the contour would be missed.
        edge.add(path.front());
    }
    const Polygons over_air = air.intersectionPolyLines(edges, true);

    if (! over_air.empty())
    {
        coord_t longest = 0;
        IntPoint longest_from;
        IntPoint longest_to;
        for (ConstPolygonRef polyline : over_air)
        {
            for (size_t point_idx = 1; point_idx < polyline.size(); ++point_idx)
            {
                // Squared lengths order the same way as lengths, so no root is needed. On a tie
                // the first segment is kept.
                const coord_t length2 = vSize2(polyline[point_idx] - polyline[point_idx - 1]);
                if (length2 > longest)
                {
                    longest = length2;
                    longest_from = polyline[point_idx - 1];
                    longest_to = polyline[point_idx];
                }
            }
        }
        if (longest == 0)
        {
            return -1;
        }
        // From the segment's end to its start.
        return directionDegrees(longest_to, longest_from);
    }

    // Reached when no edge hangs over air, so the direction can come only from the islands; with
    // more than 5 paths none is chosen.
    if (islands.empty() || islands.size() > 5)
    {
        return -1;
    }
    int largest = -1;
    int second = -1;
    double largest_area = 0;
    double second_area = 0;
    for (size_t island_idx = 0; island_idx < islands.size(); ++island_idx)
    {
        const double area = islands[island_idx].area();
        // Paths of negative area wind the other way, as holes do, and are no islands.
        if (area < 0)
        {
            continue;
        }
        // The old largest moves down to second: areas 4, 9 and 6 end with 9 and 6. An island as
        // large as the largest still becomes second through the other branch.
        if (area > largest_area)
        {
            second = largest;
            second_area = largest_area;
            largest = static_cast<int>(island_idx);
            largest_area = area;
        }
        else if (area > second_area)
        {
            second = static_cast<int>(island_idx);
            second_area = area;
        }
    }
    if (largest < 0 || second < 0)
    {
        return -1;
    }
    return directionDegrees(islands[largest].centerOfMass(), islands[second].centerOfMass());
}

} // namespace plyra
