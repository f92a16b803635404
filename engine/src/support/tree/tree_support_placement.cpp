// TreeSupport: node placement, one point per element from the bottom up, and
// seating the branches that rest on the model.
#include "support/tree/branch_geometry.h"
#include "support/tree/tree_support.h"

#include "geometry/polygon_utils.h"

#include <limits>
#include <vector>

namespace plyra
{

namespace
{
//! Moves the point to the nearest place in the area unless it lies inside (a border counts as inside); an area without paths leaves it.
void keepInside(const Polygons& area, IntPoint& point)
{
    if (area.empty() || area.inside(point, true))
    {
        return;
    }
    PolygonUtils::moveInside(area, point, 0, std::numeric_limits<int64_t>::max());
}

//! Takes the element out of its layer's set and deletes it with its area.
void removeElement(ElementSet& layer, TreeSupportElement* element)
{
    layer.erase(element);
    delete element->area;
    delete element;
}
} // namespace

void TreeSupport::choosePositions(TreeSupportElement* element)
{
    if (! element->hasPlacedPoint())
    {
        return;
    }
    for (TreeSupportElement* parent : element->parents)
    {
        if (parent->hasPlacedPoint())
        {
            continue; // a branch that stood still under a roof keeps its own point
        }
        IntPoint point = element->placed_point;
        keepInside(*parent->area, point);
        parent->placed_point = point;
    }
}

bool TreeSupport::seatOnModel(std::vector<ElementSet>& layer_elements, TreeSupportElement* element, LayerIndex layer)
{
    if (element->gracious_model_rest)
    {
        bool found = config.rest_preference != RestPreference::BUILDPLATE && layer.value == 0;
        int32_t base = layer.value;
        Polygons valid;
        std::vector<TreeSupportElement*> chain;
        TreeSupportElement* current = element;
        for (int32_t k = layer.value; current->planned_layer >= k; ++k)
        {
            Polygons placeable = BranchGeometry::intersectionNear(*current->area, volumes->getPlaceableAreas(config.getCollisionRadius(*current), LayerIndex(k)));
            if (! placeable.empty())
            {
                found = true;
                base = k;
                valid = std::move(placeable);
            }
            chain.push_back(current);
            if (current->parents.size() != 1)
            {
                break;
            }
            current = current->parents.front();
        }
        if (! found)
        {
            element->gracious_model_rest = false;
            return seatOnModel(layer_elements, element, layer);
        }
        // The chain between the element and its seat goes; the seat carries the branch.
        for (int32_t k = layer.value + 1; k <= base - 2; ++k)
        {
            removeElement(layer_elements[static_cast<size_t>(k)], chain[static_cast<size_t>(k - layer.value)]);
        }
        if (config.rest_preference != RestPreference::BUILDPLATE && base == 0)
        {
            return false;
        }
        TreeSupportElement* seat = chain[static_cast<size_t>(base - layer.value)];
        IntPoint point = seat->planned_point;
        keepInside(valid, point);
        seat->placed_point = point;
        return base != layer.value;
    }

    IntPoint point = element->planned_point;
    const coord_t radius = config.getCollisionRadius(*element);
    const Polygons valid = BranchGeometry::differenceNear(*element->area, volumes->getAvoidance(radius, layer, AvoidanceKind::CollisionOnly, true, element->min_xy_gap_only));
    if (valid.inside(point, true))
    {
        // stays
    }
    else if (! valid.empty())
    {
        PolygonUtils::moveInside(valid, point, 0, std::numeric_limits<int64_t>::max());
    }
    else
    {
        bool moved = false;
        for (const coord_t offset : { -radius, -(radius / 2), coord_t(0) })
        {
            const Polygons candidate = element->area->intersection(volumes->getAccumulatedPlaceable0(layer).offset(static_cast<int>(offset)));
            if (! candidate.empty())
            {
                PolygonUtils::moveInside(candidate, point, 0, std::numeric_limits<int64_t>::max());
                moved = true;
                break;
            }
        }
        if (! moved)
        {
            keepInside(*element->area, point);
        }
    }
    element->placed_point = point;
    element->gracious_model_rest = false;
    return false;
}

void TreeSupport::placeBranchNodes(SliceDataStorage&, std::vector<ElementSet>& layer_elements)
{
    if (layer_elements.empty())
    {
        return;
    }
    // Removals wait until the layer has been walked: the set is not changed under its own iteration.
    const auto removeMarked = [](ElementSet& layer, std::vector<TreeSupportElement*>& marked) {
        for (TreeSupportElement* element : marked)
        {
            removeElement(layer, element);
        }
        marked.clear();
    };
    std::vector<TreeSupportElement*> marked;

    for (TreeSupportElement* element : layer_elements[0])
    {
        IntPoint point = element->planned_point;
        keepInside(*element->area, point);
        element->placed_point = point;
        choosePositions(element);
        if (config.rest_preference != RestPreference::BUILDPLATE)
        {
            if (seatOnModel(layer_elements, element, LayerIndex(0)))
            {
                marked.push_back(element);
            }
            else
            {
                element->markPlateBoundUpward(true);
            }
        }
    }
    removeMarked(layer_elements[0], marked);

    for (size_t layer = 1; layer < layer_elements.size(); ++layer)
    {
        for (TreeSupportElement* element : layer_elements[layer])
        {
            if (element->hasPlacedPoint())
            {
                choosePositions(element);
            }
            else if (element->plate_bound || (element->layers_below_tip < config.min_layers_to_model && ! element->carries_roof))
            {
                // A branch that cannot stand: it goes, and so does every branch that fed it, on its own layer.
                marked.push_back(element);
                for (TreeSupportElement* parent : element->parents)
                {
                    parent->placed_point = IntPoint(-1, -1);
                }
            }
            else if (seatOnModel(layer_elements, element, LayerIndex(static_cast<int32_t>(layer))))
            {
                marked.push_back(element);
            }
            else
            {
                choosePositions(element);
            }
        }
        removeMarked(layer_elements[layer], marked);
    }
}

} // namespace plyra
