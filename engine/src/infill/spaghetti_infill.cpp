// SpaghettiInfill and SpaghettiPillar: gathering a mesh's infill volume into pillars that are extruded in one go.
#include "infill/spaghetti_infill.h"

#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "geometry/aabb.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace plyra
{

namespace
{
//! Used instead of the tangent of a maximum infill angle of 90° or more: 500 mm, so that in practice only huge pieces join.
constexpr coord_t unreachable_connection_inset = 500000;

// The first layer has its own height setting, so volumes and heights must ask per layer instead of
// multiplying by one height.
coord_t layerThickness(const SliceMeshStorage& mesh, size_t layer_nr)
{
    return layer_nr == 0 ? mesh.getSettingInMicrons("layer_height_0") : mesh.getSettingInMicrons("layer_height");
}
} // namespace

SpaghettiPillar::SpaghettiPillar(const Polygons& top_slice, double total_volume, coord_t connection_inset_dist, coord_t bottom_z)
    : top_slice(top_slice)
    , total_volume(total_volume)
    , connection_inset_dist(connection_inset_dist)
    , bottom_z(bottom_z)
{
}

// Appends one entry to the part that took the pillar's last piece. A part on which several pillars
// end collects one entry from each.
void SpaghettiPillar::deliverToTopPart(coord_t filling_inset, coord_t line_width) const
{
    if (top_part == nullptr)
    {
        return;
    }
    top_part->spaghetti_volumes.emplace_back(SpaghettiInfill::fillingAreaOf(top_slice, filling_inset, line_width), total_volume);
}

// Square microns become mm² and microns become mm before multiplying: a 10 mm square is 100000000
// square microns or 100 mm², and at 200 microns thick it holds 20 mm³.
double SpaghettiInfill::volumeOf(const Polygons& area, coord_t layer_thickness)
{
    const int32_t thickness = static_cast<int32_t>(layer_thickness);
    return area.area() / 1000000.0 * (thickness / 1000.0);
}

// Stepped mode walks up the layers, lets each infill piece join or start a pillar, and closes
// pillars as soon as they stop growing or get too tall. Closing a pillar writes its volume to the
// part on top of it.
void SpaghettiInfill::generateSpaghettiInfill(SliceMeshStorage& mesh)
{
    if (! mesh.getSettingBoolean("spaghetti_infill_stepped"))
    {
        generateSinglePillar(mesh);
        return;
    }
    const coord_t max_height = mesh.getSettingInMicrons("spaghetti_max_height");
    const coord_t filling_inset = mesh.getSettingInMicrons("spaghetti_inset");
    const double max_angle = mesh.getSettingAsNumber("spaghetti_max_infill_angle");
    const coord_t layer_height = mesh.getSettingInMicrons("layer_height");
    const int top_layers = mesh.getSettingAsCount("top_layers");
    const coord_t line_width = mesh.infill_line_width;

    // The sideways reach of the angle over one layer: 60° at a layer height of 200 gives 346
    // microns. A piece has to overlap the pillar by more than this to join it. The tangent has no
    // usable value at 90°, hence the constant.
    const coord_t connection_inset = max_angle < 90.0 ? static_cast<coord_t>(std::tan(max_angle / 180.0 * M_PI) * static_cast<double>(layer_height)) : unreachable_connection_inset;

    // Signed arithmetic lets a mesh with fewer layers than its top skin give a negative number
    // instead of wrapping. With 100 layers and 4 top layers the last one used is 95.
    const int64_t last = static_cast<int64_t>(mesh.layers.size()) - top_layers - 1;
    if (last < 0)
    {
        return;
    }
    std::list<SpaghettiPillar> pillars;
    coord_t z = 0;
    for (int64_t layer_nr = 0; layer_nr <= last; ++layer_nr)
    {
        const coord_t thickness = layerThickness(mesh, static_cast<size_t>(layer_nr));
        // Raised before the bottom layers are skipped, so that z is the top of the current layer
        // and pillar bottoms are true heights.
        z += thickness;
        if (layer_nr < mesh.bottom_layers)
        {
            continue;
        }
        SliceLayer& layer = mesh.layers[static_cast<size_t>(layer_nr)];
        for (SliceLayerPart& part : layer.parts)
        {
            for (const PolygonsPart& piece : part.getOwnInfillArea().splitIntoParts(false))
            {
                SpaghettiPillar& pillar = addPartToPillars(piece, pillars, connection_inset, thickness, z - thickness);
                // Overwritten on each layer, so the pillar points at its highest part when it is
                // closed. The pointer relies on the layers and their parts not being moved
                // meanwhile.
                pillar.top_part = &part;
                pillar.last_layer_added = static_cast<int>(layer_nr);
            }
        }
        for (auto it = pillars.begin(); it != pillars.end();)
        {
            // Runs once all parts of the layer are in. A pillar stays open only if it took a piece
            // on this layer and is below the maximum: started at 600 with a maximum of 2000, it
            // closes when z reaches 2600.
            if (z - it->bottom_z < max_height && layer_nr <= it->last_layer_added)
            {
                ++it;
                continue;
            }
            it->deliverToTopPart(filling_inset, line_width);
            it = pillars.erase(it);
        }
    }
    // Pillars still growing at the last usable layer have not been closed by the loop above.
    for (const SpaghettiPillar& pillar : pillars)
    {
        pillar.deliverToTopPart(filling_inset, line_width);
    }
}

SpaghettiPillar& SpaghettiInfill::addPartToPillars(const Polygons& piece, std::list<SpaghettiPillar>& pillars, coord_t connection_inset_dist, coord_t layer_thickness, coord_t bottom_z)
{
    const double piece_volume = volumeOf(piece, layer_thickness);
    auto result = pillars.end();
    for (auto it = pillars.begin(); it != pillars.end(); ++it)
    {
        // Shrinking the new piece makes a mere touch or a narrow overlap count as unconnected.
        // Each pillar uses the inset stored when it was started.
        const Polygons shrunk = piece.offset(static_cast<int>(-it->connection_inset_dist));
        if (shrunk.intersection(it->top_slice).empty())
        {
            continue;
        }
        it->total_volume += piece_volume;
        it->top_slice = piece;
        if (result != pillars.end())
        {
            // The piece bridges two pillars: the later one swallows the earlier.
            it->total_volume += result->total_volume;
            // Erasing from a std::list invalidates only the erased element's iterator, so the
            // loop's own iterator stays usable.
            pillars.erase(result);
        }
        result = it;
    }
    if (result != pillars.end())
    {
        return *result;
    }
    pillars.emplace_back(piece, piece_volume, connection_inset_dist, bottom_z);
    return pillars.back();
}

// Sums the infill between the bottom and top layers first, then searches from the top of the mesh
// for a part to receive it all.
void SpaghettiInfill::generateSinglePillar(SliceMeshStorage& mesh)
{
    const coord_t filling_inset = mesh.getSettingInMicrons("spaghetti_inset");
    const int top_layers = mesh.getSettingAsCount("top_layers");
    const int64_t last = static_cast<int64_t>(mesh.layers.size()) - top_layers - 1;

    double total_volume = 0.0;
    for (int64_t layer_nr = 0; layer_nr <= last; ++layer_nr)
    {
        if (layer_nr < mesh.bottom_layers)
        {
            continue;
        }
        const coord_t thickness = layerThickness(mesh, static_cast<size_t>(layer_nr));
        for (const SliceLayerPart& part : mesh.layers[static_cast<size_t>(layer_nr)].parts)
        {
            total_volume += volumeOf(part.getOwnInfillArea(), thickness);
        }
    }

    for (auto layer = mesh.layers.rbegin(); layer != mesh.layers.rend(); ++layer)
    {
        for (SliceLayerPart& part : layer->parts)
        {
            const Polygons& infill_area = part.getOwnInfillArea();
            if (infill_area.empty())
            {
                continue;
            }
            const std::vector<PolygonsPart> pieces = infill_area.splitIntoParts(false);
            if (pieces.empty())
            {
                continue; // only degenerate paths
            }
            // The first piece takes the whole volume, even if the part's infill area has several
            // pieces.
            part.spaghetti_volumes.emplace_back(fillingAreaOf(pieces.front(), filling_inset, mesh.infill_line_width), total_volume);
            return;
        }
    }
    logError("Spaghetti Infill mesh doesn't have any volume!\n");
}

Polygons SpaghettiInfill::fillingAreaOf(const Polygons& area, coord_t filling_inset, coord_t line_width)
{
    if (area.empty())
    {
        return Polygons();
    }
    Polygons result = area.offset(static_cast<int>(-filling_inset));
    if (! result.empty())
    {
        return result;
    }
    // The box middle can lie in a hole or outside a concave area, so it is moved inside before the
    // square is built around it.
    const AABB box(area);
    IntPoint middle((box.min.X + box.max.X) / 2, (box.min.Y + box.max.Y) / 2);
    PolygonUtils::moveInside(area, middle, 0, std::numeric_limits<int64_t>::max());
    // A line width of 400 gives a half side of 210, so a square 420 microns wide.
    const coord_t half = line_width / 2 + 10;
    PolygonRef square = result.newPoly();
    square.add(IntPoint(middle.X - half, middle.Y + half));
    square.add(IntPoint(middle.X + half, middle.Y + half));
    square.add(IntPoint(middle.X + half, middle.Y - half));
    square.add(IntPoint(middle.X - half, middle.Y - half));
    return result;
}

} // namespace plyra
