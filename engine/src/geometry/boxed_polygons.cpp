// BoxedPolygons: a set of polygons filed by the boxes of its paths.
#include "geometry/boxed_polygons.h"

#include "geometry/polygon_utils.h"

#include <utility>

namespace plyra
{

BoxedPolygons::BoxedPolygons(Polygons polygons) : polygons(std::move(polygons))
{
    // The parameter has been moved from, so this-> is needed to reach the member of the same name.
    boxes.reserve(this->polygons.size());
    for (ConstPolygonRef path : this->polygons)
    {
        boxes.emplace_back(path);
    }
    if (boxes.size() > 16)
    {
        // The index gets its own copy of the boxes in the same order, so the numbers it returns
        // are valid for boxes and polygons alike.
        index = std::make_unique<BoxGridIndex>(boxes);
    }
}

Polygons BoxedPolygons::near(const AABB& box) const
{
    Polygons result;
    const auto take = [&](size_t path_idx) {
        const AABB& path_box = boxes[path_idx];
        if (box.min.X <= path_box.max.X && path_box.min.X <= box.max.X && box.min.Y <= path_box.max.Y && path_box.min.Y <= box.max.Y)
        {
            PolygonUtils::addNearAABB(polygons[path_idx], box, result);
        }
    };
    if (index)
    {
        // touching() returns ascending numbers, so the paths come out in the same order as from
        // the plain loop below.
        for (const unsigned path_idx : index->touching(box))
        {
            take(path_idx);
        }
    }
    else
    {
        for (size_t path_idx = 0; path_idx < boxes.size(); ++path_idx)
        {
            take(path_idx);
        }
    }
    return result;
}

} // namespace plyra
