// TreeSupport: drawing the placed branches as circles stretched toward their
// neighbours, smoothing jumps in thickness, dropping branch ends onto the
// model, and sorting the areas into support, roof and fractional support.
#include "support/tree/branch_geometry.h"
#include "support/tree/tree_support.h"

#include "geometry/polygon_utils.h"
#include "storage/slice_data_storage.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace plyra
{

namespace
{
// Polygons::offset is given an int here while lengths are coord_t. Clamping makes a distance
// beyond int's range stop at the limit; a bare cast could turn a large growth into a shrink.
int offsetDistance(coord_t distance)
{
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! Whether the point lies in the part: inside or on its outline and not inside or on any of its holes.
bool insidePart(const PolygonsPart& part, const IntPoint& point)
{
    // An empty part has no outline at index 0 to read, so it contains no point.
    if (part.empty())
    {
        return false;
    }
    Polygons outline;
    outline.add(part[0]);
    if (! outline.inside(point, true))
    {
        return false;
    }
    // Path 0 of a part is its outline and the paths from 1 on are its holes. A point on a hole's
    // border counts as in the hole, so it is rejected, while a point on the outline is accepted.
    for (size_t hole = 1; hole < part.size(); ++hole)
    {
        Polygons hole_area;
        hole_area.add(part[hole]);
        if (hole_area.inside(point, true))
        {
            return false;
        }
    }
    return true;
}
} // namespace

// The pointer leads into the areas vector, so a later insert on the same layer may invalidate it.
// Null means the element has no entry; an entry whose area is empty still gives a pointer.
Polygons* TreeSupport::LayerBranchAreas::find(const TreeSupportElement* element)
{
    const auto it = index.find(element);
    return it == index.end() ? nullptr : &areas[it->second].second;
}

const Polygons* TreeSupport::LayerBranchAreas::find(const TreeSupportElement* element) const
{
    const auto it = index.find(element);
    return it == index.end() ? nullptr : &areas[it->second].second;
}

// The slot number is taken before the append, so it equals the position the new pair gets. For an
// element already present the emplace fails, the first area stays and the new one is dropped.
void TreeSupport::LayerBranchAreas::insert(TreeSupportElement* element, Polygons area)
{
    if (index.emplace(element, areas.size()).second)
    {
        areas.emplace_back(element, std::move(area));
    }
}

// Workers compute the areas into one slot per list entry, and a serial loop then files them by
// layer. The order within a layer therefore follows element_list and not the timing of the
// threads.
void TreeSupport::generateBranchAreas(const std::vector<std::pair<LayerIndex, TreeSupportElement*>>& element_list, std::vector<LayerBranchAreas>& branch_areas,
                                      const ChildMap& child_map)
{
    double progress = 9000.0;
    std::mutex progress_mutex;
    // The base circle at the branch radius; each element scales and stretches it.
    Polygon branch_circle;
    for (const IntPoint& corner : BranchCircle::circlePolygon())
    {
        // Multiplying before dividing limits the integer rounding to one step per coordinate. With
        // a branch radius of 0 all corners fall on the origin.
        branch_circle.add(IntPoint(corner.X * config.branch_radius / BranchCircle::base_radius, corner.Y * config.branch_radius / BranchCircle::base_radius));
    }
    std::vector<Polygons> element_areas(element_list.size());
    // The interval is at least 1, so the modulo below is defined for short lists. With 100
    // elements it is 10, giving ten reports that take the progress from 9000 to about 9333.
    const size_t report_interval = std::max<size_t>(element_list.size() / 10, 1);
    const coord_t line_width = config.support_line_width;
    // A radius of 0 (a tip diameter of 0) would divide by zero in the scale; one micron is the smallest circle.
    const double branch_radius = static_cast<double>(std::max<coord_t>(config.branch_radius, 1));

    parallel_for<size_t>(0, element_list.size(), [&](size_t idx) {
        const LayerIndex layer = element_list[idx].first;
        const TreeSupportElement& element = *element_list[idx].second;
        // The radius ends up as a divisor in the stretch computation, so it is kept at 1 or more.
        const coord_t radius = std::max<coord_t>(config.getRadius(element), 1);
        const auto child_it = child_map.find(&element);
        const TreeSupportElement* child = child_it == child_map.end() ? nullptr : child_it->second;

        // Each movement adds one stretched circle to the area. The zero movement gives the plain
        // circle around the placed point, so an element without neighbours, or with ovalisation
        // turned off, still has an area.
        std::vector<std::pair<IntPoint, coord_t>> movements{ { IntPoint(0, 0), radius } };
        bool min_distance_parent = false;
        if (! element.no_ovalisation)
        {
            if (child != nullptr)
            {
                movements.emplace_back(child->placed_point - element.placed_point, radius);
            }
            for (const TreeSupportElement* parent : element.parents)
            {
                // A circle toward a parent takes the parent's radius but at least a line width, so
                // that the bridge to a thin parent stays wide enough to print.
                movements.emplace_back(parent->placed_point - element.placed_point, std::max(std::max<coord_t>(config.getRadius(*parent), 1), line_width));
                min_distance_parent = min_distance_parent || parent->min_xy_gap_only;
            }
            for (const IntPoint& target : element.ovalisation_targets)
            {
                movements.emplace_back(target - element.placed_point, std::max(radius, line_width));
            }
        }
        // One parent with the minimum gap is enough to use the minimum-distance collision for the
        // whole area, because the stretch toward that parent may run where only the smaller gap
        // leaves room. Parents are considered only when the element may be ovalised.
        const Polygons& collision = volumes->getCollision(0, layer, min_distance_parent || element.min_xy_gap_only);

        // Squared length of the longest movement, written by branchArea as a side effect. It is
        // meaningful only after the first call, so the speed test must come after that.
        coord_t max_speed2 = 0;
        const auto branchArea = [&](coord_t offset) {
            Polygons area;
            for (const auto& [movement, movement_radius] : movements)
            {
                const double scale = static_cast<double>(movement_radius + offset) / branch_radius;
                const double mx = static_cast<double>(movement.X) / (branch_radius * scale);
                const double my = static_cast<double>(movement.Y) / (branch_radius * scale);
                // The symmetric matrix a, b, d stretches along the movement and leaves the width
                // across it alone. With both radii 1000 and a movement of (1000, 0), mx is 1, k
                // about 0.495, a about 1.495, b 0 and d 1. The 0.01 keeps the division defined for
                // the zero movement, where the matrix becomes a pure scale.
                const double k = 0.5 / (std::sqrt(mx * mx + my * my) + 0.01);
                const double a = (1 + mx * mx * k) * scale;
                const double b = (mx * my * k) * scale;
                const double d = (1 + my * my * k) * scale;
                // The stretched circle sits halfway to the neighbour, so it covers both ends. In
                // the example of radius 1000 and movement 1000 it is centred at 500 and reaches
                // from about -995 to 1995.
                const IntPoint centre = element.placed_point + IntPoint(movement.X / 2, movement.Y / 2);
                PolygonRef circle = area.newPoly();
                for (const IntPoint& corner : branch_circle)
                {
                    const double x = static_cast<double>(corner.X);
                    const double y = static_cast<double>(corner.Y);
                    circle.add(centre + IntPoint(static_cast<coord_t>(a * x + b * y), static_cast<coord_t>(b * x + d * y)));
                }
                max_speed2 = std::max(max_speed2, vSize2(movement));
            }
            // Most branches stand far from the model: the collision's edges
            // need not be swept for them.
            return BranchGeometry::differenceByPlace(area.unionPolygons().offset(offsetDistance(std::min<coord_t>(line_width / 4, 50))), collision);
        };

        Polygons area = branchArea(0);
        // 0.5625 is 0.75 squared, which avoids a square root: with a radius of 1000, a movement
        // longer than 750 counts as fast. The other condition below catches branches drawn more
        // than a line width wider than their collision radius, which the model can cut deeply.
        const bool fast = static_cast<double>(max_speed2) > 0.5625 * static_cast<double>(radius) * static_cast<double>(radius);
        if (fast || config.getRadius(element) - config.getCollisionRadius(element) > line_width)
        {
            // Keep the nozzle's outer path in one loop: a stretched circle cut by the model may fall apart.
            const coord_t half_width = line_width / 2;
            // Insetting by half a line width gives the path of the nozzle's centre. A neck
            // narrower than a line vanishes in it, so an area that looks connected but cannot be
            // printed in one loop shows up as several parts.
            Polygons nozzle_path = area.offset(offsetDistance(-half_width));
            if (nozzle_path.splitIntoParts(false).size() > 1)
            {
                // The first remedy redraws all circles with half a line width more radius, which
                // may widen the neck enough to join the parts.
                area = branchArea(half_width);
                nozzle_path = area.offset(offsetDistance(-half_width));
            }
            const std::vector<PolygonsPart> parts = nozzle_path.splitIntoParts(false);
            // If the wider area still splits, parts away from the placed point are given up, since
            // the branch is meant to continue through that point.
            if (parts.size() > 1)
            {
                Polygons kept;
                for (const PolygonsPart& part : parts)
                {
                    bool keep = insidePart(part, element.placed_point);
                    if (! keep)
                    {
                        IntPoint moved = element.placed_point;
                        // The point is moved onto the part with no practical distance limit, and
                        // the length of the move then decides. 625 is 25 squared, so a part less
                        // than 25 away still counts as holding the point.
                        PolygonUtils::moveInside(part, moved, 0, std::numeric_limits<int64_t>::max());
                        keep = vSize2(moved - element.placed_point) < 625;
                    }
                    if (keep)
                    {
                        kept = kept.unionPolygons(part);
                    }
                }
                // The kept parts are inset paths, so they are grown back by half a line width and
                // cut by the collision again, as the growth may reach into the model. When no part
                // was kept the element ends up with an empty area.
                area = BranchGeometry::differenceByPlace(kept.offset(offsetDistance(half_width)).unionPolygons(), collision).unionPolygons();
            }
        }
        element_areas[idx] = std::move(area);

        if (idx % report_interval == 0)
        {
            // The workers share the running progress value, so adding to it and reporting it
            // happen under one lock.
            std::lock_guard<std::mutex> lock(progress_mutex);
            progress += 33.33333333333333;
            reportProgress(progress);
        }
    });

    // Insertion stays serial because elements of one layer share that layer's vector and index.
    for (size_t idx = 0; idx < element_list.size(); ++idx)
    {
        branch_areas[static_cast<size_t>(element_list[idx].first.value)].insert(element_list[idx].second, std::move(element_areas[idx]));
    }
}

// Two passes that only take area away: upward, a parent is cut to what its child carries;
// downward, a child is cut to what its parents ask for. Within a pass the layers go strictly in
// order, since each works on the result of the one before, and only the elements of one layer run
// in parallel.
void TreeSupport::smoothBranchAreas(std::vector<LayerBranchAreas>& branch_areas)
{
    const size_t layer_count = branch_areas.size();
    if (layer_count < 2)
    {
        return;
    }
    // Half a line width plus one: a width of 400 allows a step of 201 per layer.
    const coord_t max_radius_change = config.support_line_width / 2 + 1;

    // Upward: a parent never sticks out of its child by more than the allowed change.
    for (size_t layer = 0; layer + 1 < layer_count; ++layer)
    {
        const auto& pairs = branch_areas[layer].areas;
        std::vector<std::vector<std::pair<TreeSupportElement*, Polygons>>> updates(pairs.size());
        parallel_for<size_t>(0, pairs.size(), [&](size_t idx) {
            const TreeSupportElement* element = pairs[idx].first;
            const Polygons& area = pairs[idx].second;
            coord_t reach = 0;
            bool any = false;
            for (TreeSupportElement* parent : element->parents)
            {
                // Parents whose drawn radius equals their collision radius are left as they are;
                // this pass trims only those where the two differ.
                if (config.getRadius(*parent) != config.getCollisionRadius(*parent))
                {
                    any = true;
                    // How far the parent's full circle extends beyond the element's. With a parent
                    // radius of 900, points 300 apart and an element radius of 1000 this is 200,
                    // so with a line width of 400 the area is grown by 401. The largest value over
                    // the parents is used, and never less than 0.
                    reach = std::max<coord_t>(reach, config.getRadius(*parent) + static_cast<coord_t>(vSize(element->placed_point - parent->placed_point)) - config.getRadius(*element));
                }
            }
            if (! any)
            {
                return;
            }
            const Polygons allowed = area.offset(offsetDistance(reach + max_radius_change));
            for (TreeSupportElement* parent : element->parents)
            {
                if (config.getRadius(*parent) != config.getCollisionRadius(*parent))
                {
                    const Polygons* above = branch_areas[layer + 1].find(parent);
                    // Workers only read the layer above here and collect their results, which are
                    // stored after the parallel loop. Writing directly would change areas other
                    // workers may be reading.
                    updates[idx].emplace_back(parent, above ? above->intersection(allowed) : Polygons());
                }
            }
        });
        for (auto& list : updates)
        {
            for (auto& [parent, area] : list)
            {
                if (Polygons* existing = branch_areas[layer + 1].find(parent))
                {
                    *existing = std::move(area);
                }
                else
                {
                    branch_areas[layer + 1].insert(parent, std::move(area));
                }
            }
        }
    }
    reportProgress(9500.0);

    // Downward: a child never sticks out of its parents (moved onto its own point) by more than the allowed change.
    std::unordered_set<const TreeSupportElement*> changed_above;
    // The test decrements the index before the body runs, so the first layer handled is the second
    // from the top and the last is 0. With three layers the order is 1, 0. The top layer has
    // nothing above it to be compared with.
    for (size_t layer = layer_count - 1; layer-- > 0;)
    {
        const auto& pairs = branch_areas[layer].areas;
        std::vector<std::optional<Polygons>> updates(pairs.size());
        parallel_for<size_t>(0, pairs.size(), [&](size_t idx) {
            const TreeSupportElement* element = pairs[idx].first;
            const Polygons& area = pairs[idx].second;
            if (element->parents.empty())
            {
                return;
            }
            // Most elements need no work: find that out before growing any parent's area.
            const bool needs_work = std::any_of(element->parents.begin(), element->parents.end(), [&](const TreeSupportElement* parent) {
                return changed_above.count(parent) != 0 || config.getRadius(*parent) != config.getCollisionRadius(*parent);
            });
            if (! needs_work)
            {
                return;
            }
            Polygons allowed;
            for (const TreeSupportElement* parent : element->parents)
            {
                const Polygons* above = branch_areas[layer + 1].find(parent);
                if (above == nullptr)
                {
                    continue;
                }
                Polygons moved = above->offset(offsetDistance(max_radius_change));
                // Parent areas are moved from the parent's point to the element's before
                // comparing, so a branch that merely runs sideways is not cut; only a difference
                // in shape or thickness counts.
                const IntPoint shift = element->placed_point - parent->placed_point;
                for (PolygonRef path : moved)
                {
                    for (IntPoint& point : path)
                    {
                        point += shift;
                    }
                }
                allowed.add(moved);
            }
            Polygons candidate = allowed.unionPolygons().intersection(area);
            // The candidate is an intersection with the area itself, so it can only be equal or
            // smaller. Storing it only when smaller keeps unchanged elements out of changed_above
            // and saves their children needless work.
            if (candidate.area() < area.area())
            {
                updates[idx] = std::move(candidate);
            }
        });
        // The workers above read this set, so it is replaced only after they finish. From here on
        // it describes the layer just done, for the next one down.
        changed_above.clear();
        for (size_t idx = 0; idx < updates.size(); ++idx)
        {
            if (updates[idx])
            {
                changed_above.insert(branch_areas[layer].areas[idx].first);
                branch_areas[layer].areas[idx].second = std::move(*updates[idx]);
            }
        }
    }
    reportProgress(9666.666666666666);
}

// Each worker fills only the list of its own element, so dropped_areas must have as many entries
// as element_list. It reads the smoothed areas and leaves them unchanged.
void TreeSupport::dropNonGraciousAreas(std::vector<LayerBranchAreas>& branch_areas, const std::vector<std::pair<LayerIndex, TreeSupportElement*>>& element_list,
                                       std::vector<std::vector<std::pair<LayerIndex, Polygons>>>& dropped_areas, const ChildMap& child_map)
{
    parallel_for<size_t>(0, element_list.size(), [&](size_t idx) {
        const int32_t layer = element_list[idx].first.value;
        const TreeSupportElement* element = element_list[idx].second;
        // Only a branch end above layer 0 that is neither bound for the plate nor resting
        // graciously is dropped. An element with an entry in child_map continues below and is no
        // end.
        if (element->gracious_model_rest || child_map.count(element) != 0 || layer <= 0 || element->plate_bound)
        {
            return;
        }
        const Polygons* area = branch_areas[static_cast<size_t>(layer)].find(element);
        if (area == nullptr)
        {
            return;
        }
        // A branch end standing on the model where it may not rest gracefully falls down until the model has taken all of it.
        Polygons rest = area->intersection(volumes->getAccumulatedPlaceable0(LayerIndex(layer)));
        // The fall stops above layer 0: from layer 5 it visits layers 4, 3, 2 and 1. An area of 1
        // or less counts as used up.
        for (int32_t k = 1; ! rest.empty() && rest.area() > 1 && k < layer; ++k)
        {
            // The rest carries over from layer to layer, so what the model takes at one height
            // does not reappear beneath it.
            rest = rest.difference(volumes->getCollision(0, LayerIndex(layer - k), false));
            dropped_areas[idx].emplace_back(LayerIndex(layer - k), rest);
        }
    });
}

// The steps depend on each other: the child map feeds drawing and dropping, smoothing must precede
// dropping, and roofs too small to print must be turned into support before the areas are sorted.
// After uniting and filtering, the result goes to the storage's layers.
void TreeSupport::drawAreas(std::vector<ElementSet>& layer_elements, SliceDataStorage& storage)
{
    const size_t layer_count = layer_elements.size();
    std::vector<Polygons> support_areas(layer_count);
    std::vector<Polygons> roof_areas(layer_count);
    std::vector<Polygons> fractional_support_areas(layer_count);

    std::vector<std::pair<LayerIndex, TreeSupportElement*>> element_list;
    ChildMap child_map;
    // Layers go from the bottom up because an element enters itself as the child of its parents
    // one layer higher, and those parents look the entry up when their turn comes.
    for (size_t layer = 0; layer < layer_count; ++layer)
    {
        for (TreeSupportElement* element : layer_elements[layer])
        {
            const auto child = child_map.find(element);
            if (layer > 0)
            {
                // A tip still on the layer it started on, with nothing grown from it and not bound
                // for the plate, is not drawn when a minimum number of layers to the model is set.
                const bool never_reached_anything = child == child_map.end() && element->origin_layer == static_cast<int32_t>(layer) && config.min_layers_to_model > 0
                                                 && ! element->plate_bound;
                const bool child_unplaced = child != child_map.end() && ! child->second->hasPlacedPoint();
                if (never_reached_anything || child_unplaced)
                {
                    // A skipped element also does not enter itself as the child of its parents.
                    continue;
                }
            }
            for (TreeSupportElement* parent : element->parents)
            {
                if (parent->hasPlacedPoint())
                {
                    // emplace keeps the first child entered for a parent; later ones do not
                    // replace it.
                    child_map.emplace(parent, element);
                }
            }
            element_list.emplace_back(LayerIndex(static_cast<int32_t>(layer)), element);
        }
    }

    std::vector<LayerBranchAreas> branch_areas(layer_count);
    generateBranchAreas(element_list, branch_areas, child_map);
    smoothBranchAreas(branch_areas);

    std::vector<std::vector<std::pair<LayerIndex, Polygons>>> dropped_areas(element_list.size());
    dropNonGraciousAreas(branch_areas, element_list, dropped_areas, child_map);
    // Per layer, every area that becomes support as a group of its own (an
    // area with its holes), to be united by place below.
    std::vector<std::vector<Polygons>> support_groups(layer_count);
    for (const auto& dropped : dropped_areas)
    {
        for (const auto& [layer, area] : dropped)
        {
            support_groups[static_cast<size_t>(layer.value)].push_back(area);
        }
    }

    const SierpinskiFillProvider* cross_fill_provider = storage.support.cross_fill_provider.get();
    parallel_for<size_t>(0, layer_count, [&](size_t layer) {
        for (TreeSupportElement* element : layer_elements[layer])
        {
            // An element is roof while it owes more roof layers than it lies below its tip: with 3
            // owed, those at 0, 1 and 2 are roof and the one at 3 is support.
            if (element->roof_layers_owed <= element->layers_below_tip)
            {
                continue;
            }
            const Polygons* area = branch_areas[layer].find(element);
            if (area == nullptr)
            {
                continue; // not drawn
            }
            if (BranchGeometry::makeSupportLines(cross_fill_provider, *area, config, true, LayerIndex(static_cast<int32_t>(layer)), config.support_roof_line_distance, true, false)
                    .empty())
            {
                // This changes the element itself, and the sorting loop below repeats the same
                // comparison. The loops must therefore stay separate and in this order.
                element->roof_layers_owed = 0; // too small for a roof line: printed as support
            }
        }
    });

    // True when the top gap is no whole number of layers: with a layer height of 200, a gap of 250
    // leaves 50 over. The check for a positive height guards the modulo.
    const bool fractional_top = config.layer_height > 0 && config.top_gap % config.layer_height > 0;
    parallel_for<size_t>(0, layer_count, [&](size_t layer) {
        for (const auto& [element, area] : branch_areas[layer].areas)
        {
            const bool roof = element->roof_layers_owed > element->layers_below_tip;
            if (element->parents.empty() && ! element->carries_roof && ! roof && layer + 1 < layer_count && fractional_top)
            {
                // The tip's area is added one layer higher in addition to its normal support area.
                // Each worker writes the fractional slot above its own layer and no other worker
                // touches that slot, so no lock is needed.
                fractional_support_areas[layer + 1].add(area);
            }
            if (roof)
            {
                roof_areas[layer].add(area);
            }
            else
            {
                support_groups[layer].push_back(area);
            }
        }
        if (layer + 1 < layer_count)
        {
            fractional_support_areas[layer + 1] = fractional_support_areas[layer + 1].unionPolygons();
        }
    });

    // The two vectors may differ in length, so the loop is bounded by both.
    for (size_t layer = 0; layer < additional_support_areas.size() && layer < layer_count; ++layer)
    {
        if (! additional_support_areas[layer].empty())
        {
            support_groups[layer].push_back(additional_support_areas[layer]);
        }
    }

    // Under a wide overhang a layer holds thousands of branch circles: the
    // layers are united each on its own thread, the fullest first.
    std::vector<uint64_t> points(layer_count, 0);
    for (size_t layer = 0; layer < layer_count; ++layer)
    {
        for (const Polygons& group : support_groups[layer])
        {
            for (ConstPolygonRef path : group)
            {
                // The number of outline points serves as the estimated cost of uniting a layer.
                points[layer] += path.size();
            }
        }
    }
    parallel_for_costliest_first(points, [&](size_t layer) {
        for (Polygons& group : support_groups[layer])
        {
            // Each group is smoothed on its own before the union, so the smoothing works on single
            // branch outlines and not on the joined layer.
            group = group.smooth(50);
        }
        support_areas[layer] = PolygonUtils::unionGroups(std::move(support_groups[layer]));
    });

    filterFloatingLines(support_areas);
    // With a single layer there is no index 1 to read. This step comes after the filtering, so the
    // area added to the first layer does not go through filterFloatingLines.
    if (layer_count > 1)
    {
        // The first layer stands on the plate: it carries all of the second,
        // branches, roofs and fake roofs alike. Tips right above the plate
        // are joined toward each other only inward, so a fake roof over them
        // hung over the open bays between the tips along its edges.
        Polygons second = support_areas[1].unionPolygons(roof_areas[1]);
        for (const FakeRoofArea& fake_roof : placed_line_areas[1])
        {
            second.add(fake_roof.area);
        }
        if (! second.empty())
        {
            // The second layer's area was cut for its own height, so it is cut again by the first
            // layer's collision before it is added there.
            support_areas[0] = support_areas[0].unionPolygons(second.unionPolygons().difference(volumes->getCollision(0, LayerIndex(0), false)));
        }
    }
    finalizeInterfaceAndSupportAreas(support_areas, roof_areas, fractional_support_areas, storage);
}

} // namespace plyra
