// OutlinesNear: the model outlines of a layer that can matter within a box.
#pragma once

#include "geometry/aabb.h"
#include "geometry/polygon.h"
#include "storage/slice_data_storage.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace plyra
{

/*!
 * The outlines of a layer (as SliceDataStorage::getLayerOutlines gives them
 * without support) limited to the meshes whose print outlines come within a
 * box: within that box, and whatever reaches into it no further than the
 * box was grown by, they cover what all outlines cover. A plate of many
 * small parts then costs each part its neighbours, not the whole plate.
 *
 * Where every mesh comes within the box (one mesh alone always does), the
 * layer's own list is used, so the result is the very same polygons; else
 * the near meshes' parts in the order that list holds them.
 */
class OutlinesNear
{
public:
    //! Every mesh: the layer's own list.
    explicit OutlinesNear(const SliceDataStorage& storage)
        : storage(storage)
    {
    }

    OutlinesNear(const SliceDataStorage& storage, const AABB& box)
        : storage(storage)
    {
        const std::vector<AABB>& boxes = storage.mesh_print_boxes;
        if (boxes.size() != storage.meshes.size())
        {
            return; // boxes not known: every mesh
        }
        std::vector<size_t> near;
        bool leaves_out = false;
        for (size_t mesh_idx = 0; mesh_idx < boxes.size(); ++mesh_idx)
        {
            const AABB& mesh_box = boxes[mesh_idx];
            if (mesh_box.min.X > mesh_box.max.X)
            {
                continue; // adds nothing to the layers
            }
            if (mesh_box.max.X < box.min.X || mesh_box.min.X > box.max.X || mesh_box.max.Y < box.min.Y || mesh_box.min.Y > box.max.Y)
            {
                leaves_out = true;
            }
            else
            {
                near.push_back(mesh_idx);
            }
        }
        if (leaves_out)
        {
            meshes = std::move(near);
            all = false;
        }
    }

    //! True when no mesh is left out.
    bool everyMesh() const
    {
        return all;
    }

    Polygons at(int layer_nr) const
    {
        if (all || layer_nr < 0 || static_cast<size_t>(layer_nr) >= storage.layer_print_outlines.size())
        {
            return storage.getLayerOutlines(layer_nr, false);
        }
        Polygons result;
        for (const size_t mesh_idx : meshes)
        {
            const SliceMeshStorage& mesh = storage.meshes[mesh_idx];
            if (static_cast<size_t>(layer_nr) < mesh.layers.size())
            {
                for (const SliceLayerPart& part : mesh.layers[static_cast<size_t>(layer_nr)].parts)
                {
                    result.add(part.print_outline);
                }
            }
        }
        return result;
    }

    //! The box grown by distance on every side (saturating; an empty box stays empty).
    static AABB grown(AABB box, coord_t distance)
    {
        if (box.min.X > box.max.X || box.min.Y > box.max.Y)
        {
            return box;
        }
        const auto add = [](coord_t value, coord_t delta) {
            constexpr coord_t far = coord_t(1) << 60;
            return std::max(-far, std::min(far, value + delta));
        };
        const coord_t d = std::max<coord_t>(0, std::min<coord_t>(distance, coord_t(1) << 60));
        box.min = IntPoint(add(box.min.X, -d), add(box.min.Y, -d));
        box.max = IntPoint(add(box.max.X, d), add(box.max.Y, d));
        return box;
    }

    //! Whether the box holds every point of the polygons.
    static bool holds(const AABB& box, const Polygons& polygons)
    {
        for (ConstPolygonRef path : polygons)
        {
            for (const IntPoint& point : path)
            {
                if (point.X < box.min.X || point.X > box.max.X || point.Y < box.min.Y || point.Y > box.max.Y)
                {
                    return false;
                }
            }
        }
        return true;
    }

private:
    const SliceDataStorage& storage;
    std::vector<size_t> meshes;
    bool all = true;
};

} // namespace plyra
