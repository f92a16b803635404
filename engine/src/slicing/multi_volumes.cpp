// Multiple volumes: how the sliced layers of overlapping meshes are shared
// out (cutting meshes, ear meshes, carving and growing into neighbours).
#include "slicing/multi_volumes.h"

#include "storage/mesh.h"
#include "slicing/slicer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace plyra
{

namespace
{

// Shares out area between overlapping meshes by rewriting the polygons of their sliced layers in
// place, comparing layers of equal index. Cutting and ear meshes are picked by their settings;
// carving and growing work on printed meshes, meaning those that are not infill, anti-overhang or
// support meshes, and use the mesh boxes to skip pairs that cannot meet. Because the changes are
// made in place, each step sees what earlier ones left, so mesh order matters. Growing belongs
// after carving, which would cut the gained overlap away again.
bool isPrintedMesh(const Mesh& mesh)
{
    return ! mesh.getSettingBoolean("infill_mesh") && ! mesh.getSettingBoolean("anti_overhang_mesh") && ! mesh.getSettingBoolean("support_mesh");
}

//! Whether two boxes overlap or touch on all three axes.
bool boxesOverlap(const AABB3D& a, const AABB3D& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y && a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// Bounds a loop over both meshes; layers above the shorter one have no counterpart and stay as
// they are.
size_t commonLayerCount(const Slicer& a, const Slicer& b)
{
    return std::min(a.layers.size(), b.layers.size());
}

} // namespace

// Moves area from the carved meshes to the cutter: each cutter layer ends as just the area it
// took. With several cutters the first one takes a shared spot, and the later ones find it gone.
void applyCuttingMeshes(std::vector<Slicer*>& slicers, std::vector<Mesh>& meshes)
{
    const size_t mesh_count = std::min(slicers.size(), meshes.size());
    std::vector<bool> is_cutting(mesh_count);
    std::vector<bool> is_carved(mesh_count);
    for (size_t mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
    {
        is_cutting[mesh_idx] = meshes[mesh_idx].getSettingBoolean("cutting_mesh");
        // Cutting meshes do not carve one another, and anti-overhang meshes are left whole.
        is_carved[mesh_idx] = ! is_cutting[mesh_idx] && ! meshes[mesh_idx].getSettingBoolean("anti_overhang_mesh");
    }

    for (size_t cutter_idx = 0; cutter_idx < mesh_count; ++cutter_idx)
    {
        if (! is_cutting[cutter_idx])
        {
            continue;
        }
        Slicer& cutter = *slicers[cutter_idx];
        for (size_t layer_nr = 0; layer_nr < cutter.layers.size(); ++layer_nr)
        {
            // A reference to the polygons that are replaced after the inner loop. Storing the
            // result any earlier would change the cut for the remaining meshes.
            const Polygons& cut = cutter.layers[layer_nr].polygons;
            Polygons collected;
            for (size_t carved_idx = 0; carved_idx < mesh_count; ++carved_idx)
            {
                if (! is_carved[carved_idx] || layer_nr >= slicers[carved_idx]->layers.size())
                {
                    continue;
                }
                Polygons& carved = slicers[carved_idx]->layers[layer_nr].polygons;
                // Must come before the difference below, after which carved no longer holds the
                // area to collect.
                collected.add(cut.intersection(carved));
                carved = carved.difference(cut);
            }
            // Joins the pieces taken from different meshes. Where the cutter met no carved mesh,
            // its layer becomes empty.
            cutter.layers[layer_nr].polygons = collected.unionPolygons();
        }
    }
}

// Reduces each ear mesh to a flat first layer, cut by the models it overlaps there. With a single
// mesh nothing is changed, not even an ear's upper layers.
void processEarMeshes(std::vector<Slicer*>& slicers, std::vector<Mesh>& meshes)
{
    const size_t mesh_count = std::min(slicers.size(), meshes.size());
    if (mesh_count <= 1)
    {
        return;
    }
    std::vector<bool> is_ear(mesh_count);
    std::vector<bool> is_model(mesh_count);
    for (size_t mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
    {
        const Mesh& mesh = meshes[mesh_idx];
        is_ear[mesh_idx] = mesh.getSettingBoolean("normal_ear_mesh");
        is_model[mesh_idx] = ! mesh.getSettingBoolean("support_mesh") && ! mesh.getSettingBoolean("anti_overhang_mesh") && ! mesh.getSettingBoolean("cutting_mesh")
                          && ! mesh.getSettingBoolean("infill_mesh") && ! is_ear[mesh_idx];
    }

    for (size_t ear_idx = 0; ear_idx < mesh_count; ++ear_idx)
    {
        if (! is_ear[ear_idx] || slicers[ear_idx]->layers.empty())
        {
            continue;
        }
        std::vector<SlicerLayer>& ear_layers = slicers[ear_idx]->layers;
        const Polygons& ear = ear_layers[0].polygons;
        Polygons collected;
        for (size_t model_idx = 0; model_idx < mesh_count; ++model_idx)
        {
            if (! is_model[model_idx] || slicers[model_idx]->layers.empty())
            {
                continue;
            }
            const Polygons& model = slicers[model_idx]->layers[0].polygons;
            // Only models that the ear really overlaps contribute, so an ear that meets none ends
            // up empty.
            if (! ear.intersection(model).empty())
            {
                collected.add(ear.difference(model));
            }
        }
        // Pulls every edge in by 20 microns, which leaves a narrow gap along the cut; strips less
        // than 40 wide vanish.
        ear_layers[0].polygons = collected.unionPolygons().offset(-20);
        for (size_t layer_nr = 1; layer_nr < ear_layers.size(); ++layer_nr)
        {
            ear_layers[layer_nr].polygons.clear();
        }
    }
}

// Takes overlap away from one mesh of each printed pair, so that the area is not printed twice.
// Normally the earlier mesh in the list keeps it.
void carveOverlappingVolumes(std::vector<Slicer*>& slicers, bool alternate_carve_order)
{
    const size_t mesh_count = slicers.size();
    if (mesh_count < 2)
    {
        return;
    }
    std::vector<bool> is_printed(mesh_count);
    for (size_t mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
    {
        is_printed[mesh_idx] = isPrintedMesh(*slicers[mesh_idx]->mesh);
    }

    for (size_t later_idx = 1; later_idx < mesh_count; ++later_idx)
    {
        if (! is_printed[later_idx])
        {
            continue;
        }
        Slicer& later = *slicers[later_idx];
        // Visits each pair once: with three meshes the order is 1 and 0, 2 and 0, 2 and 1.
        for (size_t earlier_idx = 0; earlier_idx < later_idx; ++earlier_idx)
        {
            Slicer& earlier = *slicers[earlier_idx];
            if (! is_printed[earlier_idx] || ! boxesOverlap(later.mesh->aabb, earlier.mesh->aabb))
            {
                continue;
            }
            const size_t layer_count = commonLayerCount(later, earlier);
            for (size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
            {
                Polygons& later_polygons = later.layers[layer_nr].polygons;
                Polygons& earlier_polygons = earlier.layers[layer_nr].polygons;
                // When alternating, the earlier mesh gives way on layers 0, 2, 4 and the later one
                // on layers 1, 3, 5, so the two interlock in height.
                if (! alternate_carve_order || layer_nr % 2 == 1)
                {
                    later_polygons = later_polygons.difference(earlier_polygons);
                }
                else
                {
                    earlier_polygons = earlier_polygons.difference(later_polygons);
                }
            }
        }
    }
}

// Lets each printed mesh reach into its neighbours by half its own overlap setting. At 150 the
// outline moves out by 75, and only where a neighbour is, so free-standing walls keep their place.
// A negative overlap cannot shrink a mesh, since the union at the end keeps its own polygons.
void growVolumesIntoNeighbours(std::vector<Slicer*>& slicers)
{
    const size_t mesh_count = slicers.size();
    if (mesh_count < 2)
    {
        return;
    }
    std::vector<bool> is_printed(mesh_count);
    std::vector<int> overlaps(mesh_count);
    for (size_t mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
    {
        const Mesh& mesh = *slicers[mesh_idx]->mesh;
        is_printed[mesh_idx] = isPrintedMesh(mesh);
        const coord_t overlap = mesh.getSettingInMicrons("multiple_mesh_overlap");
        // Held at the int range, since the plain cast could wrap a huge setting to the other sign.
        overlaps[mesh_idx] = static_cast<int>(std::clamp<coord_t>(overlap, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }

    for (size_t grown_idx = 0; grown_idx < mesh_count; ++grown_idx)
    {
        const int overlap = overlaps[grown_idx];
        if (! is_printed[grown_idx] || overlap == 0)
        {
            continue;
        }
        Slicer& grown = *slicers[grown_idx];

        // The box widened by the overlap in X and Y; turned inside out it overlaps nothing.
        AABB3D search_box = grown.mesh->aabb;
        // Z is not widened, because growth happens only within a layer.
        search_box.min.x -= overlap;
        search_box.min.y -= overlap;
        search_box.max.x += overlap;
        search_box.max.y += overlap;
        const bool box_is_empty = search_box.min.x > search_box.max.x || search_box.min.y > search_box.max.y;
        std::vector<size_t> neighbours;
        for (size_t other_idx = 0; other_idx < mesh_count && ! box_is_empty; ++other_idx)
        {
            if (other_idx != grown_idx && is_printed[other_idx] && boxesOverlap(search_box, slicers[other_idx]->mesh->aabb))
            {
                neighbours.push_back(other_idx);
            }
        }

        for (size_t layer_nr = 0; layer_nr < grown.layers.size(); ++layer_nr)
        {
            Polygons neighbour_area;
            for (size_t other_idx : neighbours)
            {
                if (layer_nr < slicers[other_idx]->layers.size())
                {
                    // The extra 20 microns make the gained strip reach back over a shared edge or
                    // across a narrow gap, so the union below joins it to the mesh. Meshes grown
                    // earlier in this loop already count with their new outline.
                    neighbour_area.add(slicers[other_idx]->layers[layer_nr].polygons.offset(20));
                }
            }
            neighbour_area = neighbour_area.unionPolygons();
            Polygons& polygons = grown.layers[layer_nr].polygons;
            // Clipping to the neighbours comes before the union; the bare offset would widen the
            // mesh on all sides.
            polygons = polygons.unionPolygons(neighbour_area.intersection(polygons.offset(overlap / 2)));
        }
    }
}

} // namespace plyra
