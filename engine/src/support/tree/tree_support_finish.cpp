// TreeSupport: the floating-hole filter, writing a group's support, roofs,
// floors and fake roofs into the support layers, and the roof skin.
#include "support/tree/branch_geometry.h"
#include "support/tree/tree_support.h"

#include "geometry/polygon_utils.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace plyra
{

namespace
{
int offsetDistance(coord_t distance)
{
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! Every path with its point order reversed: holes act as outlines and back.
Polygons reversed(Polygons polygons)
{
    for (PolygonRef path : polygons)
    {
        path.reverse();
    }
    return polygons;
}

AABB widened(const AABB& box, coord_t distance)
{
    if (box.min.X > box.max.X || box.min.Y > box.max.Y)
    {
        return box;
    }
    return AABB(IntPoint(box.min.X - distance, box.min.Y - distance), IntPoint(box.max.X + distance, box.max.Y + distance));
}

bool overlaps(const AABB& a, const AABB& b)
{
    return a.max.X >= b.min.X && a.min.X <= b.max.X && a.max.Y >= b.min.Y && a.min.Y <= b.max.Y;
}
/*!
 * The area opened and closed by \p distance: slivers and gaps narrower than
 * twice the distance go. Under a wide overhang a layer holds hundreds of
 * branch parts, and one clipper run over the whole layer costs far more than
 * one per group of nearby paths (fewer edges on each scanline), so the paths
 * are grouped by their boxes, widened well past what the three offsets can
 * reach, and each group is opened and closed on its own. Groups that far
 * apart never touch in any of the offsets: the area is the same but for the
 * rounding of crossing points, which the clipping library snaps to the
 * scanlines of every path in a run (a point may move by a micron).
 */
Polygons openAndClose(const Polygons& area, int distance)
{
    const auto whole = [distance](const Polygons& paths) { return paths.offset(-distance).offset(2 * distance).offset(-distance); };
    const size_t count = area.size();
    if (count < 2 || distance <= 0)
    {
        return whole(area);
    }
    // A miter joint reaches at most 1.2 times an offset's distance past a
    // corner; four times the distance on each side leaves room to spare.
    const coord_t margin = 4 * static_cast<coord_t>(distance) + 10;
    std::vector<AABB> boxes;
    boxes.reserve(count);
    for (size_t path = 0; path < count; ++path)
    {
        boxes.push_back(widened(AABB(area[path]), margin));
    }
    std::vector<size_t> group_of(count);
    for (size_t path = 0; path < count; ++path)
    {
        group_of[path] = path;
    }
    const auto root = [&group_of](size_t path) {
        while (group_of[path] != path)
        {
            group_of[path] = group_of[group_of[path]];
            path = group_of[path];
        }
        return path;
    };
    std::vector<size_t> by_left(count);
    for (size_t path = 0; path < count; ++path)
    {
        by_left[path] = path;
    }
    std::sort(by_left.begin(), by_left.end(), [&boxes](size_t a, size_t b) { return boxes[a].min.X < boxes[b].min.X || (boxes[a].min.X == boxes[b].min.X && a < b); });
    std::vector<size_t> active;
    for (const size_t path : by_left)
    {
        const AABB& box = boxes[path];
        active.erase(std::remove_if(active.begin(), active.end(), [&](size_t other) { return boxes[other].max.X < box.min.X; }), active.end());
        for (const size_t other : active)
        {
            if (overlaps(boxes[other], box))
            {
                const size_t a = root(other);
                const size_t b = root(path);
                if (a != b)
                {
                    group_of[std::max(a, b)] = std::min(a, b);
                }
            }
        }
        active.push_back(path);
    }
    // Groups in the order of their first path, each with its paths in order.
    std::vector<size_t> group_index(count, count);
    std::vector<Polygons> groups;
    for (size_t path = 0; path < count; ++path)
    {
        const size_t group = root(path);
        if (group_index[group] == count)
        {
            group_index[group] = groups.size();
            groups.emplace_back();
        }
        groups[group_index[group]].add(area[path]);
    }
    if (groups.size() < 2)
    {
        return whole(area);
    }
    // Each offset of the whole layer unites what it offsets first; a group
    // of one path must be united as well (offset() leaves a lone path as it
    // is), or a path the simplifier left crossing itself would be offset
    // unresolved.
    const auto united = [](const Polygons& paths) {
        if (paths.size() > 1)
        {
            return paths.unionPolygons();
        }
        ClipperLib::Clipper clipper;
        for (ConstPolygonRef path : paths)
        {
            clipper.AddPath(ClipperLib::Path(path.begin(), path.end()), ClipperLib::ptSubject, true);
        }
        ClipperLib::Paths result;
        clipper.Execute(ClipperLib::ctUnion, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        return Polygons(std::move(result));
    };
    Polygons result;
    for (const Polygons& group : groups)
    {
        result.add(united(united(united(group).offsetUnited(-distance)).offsetUnited(2 * distance)).offsetUnited(-distance));
    }
    return result;
}

//! Whether the part's box is narrower than \p width one way: then no disc of
//! half that width fits in it, and shrinking it by half the width leaves
//! nothing (most branch parts; the offset is not worked out for them).
bool narrowerThan(const PolygonsPart& part, coord_t width)
{
    const AABB box(part);
    return box.max.X - box.min.X < width || box.max.Y - box.min.Y < width;
}

//! Per layer, the points of its paths: how much polygon work the layer holds.
std::vector<uint64_t> pointsPerLayer(const std::vector<Polygons>& layers)
{
    std::vector<uint64_t> points(layers.size(), 0);
    for (size_t layer = 0; layer < layers.size(); ++layer)
    {
        for (ConstPolygonRef path : layers[layer])
        {
            points[layer] += path.size();
        }
    }
    return points;
}
} // namespace

bool TreeSupport::surelyOutlastsInset(const Polygons& part, coord_t distance)
{
    // The clipping library insets each path by moving every edge inward by
    // the distance (rounded to whole microns) and joining the moved edges
    // at each vertex: at a left turn of an outline through the vertex
    // itself, at any other vertex by a miter (up to twice the distance from
    // the vertex at the miter limit used) or a square corner (up to 1.42
    // times). Every point of an inset path thus lies within "reach" of the
    // edge it comes from, reach being the larger of the two ends' bounds. A
    // point of the part farther than that from every edge is never crossed
    // while the paths move from their places to their insets, so it keeps
    // its winding number: the inset goes around it and is not empty.
    if (part.empty() || distance <= 0)
    {
        return false;
    }
    const double h = static_cast<double>(distance);
    const double near_reach = h + 2.0; // through the vertex: the two moved ends, rounded
    const double far_reach = 2.0 * h + 2.0; // a miter or a square corner, rounded
    // With holes the offset unites the part first, which may join paths and
    // turn their vertices: there every vertex counts as a far one. The
    // outline must be the path with the lowest point and turn positively, so
    // that the offset keeps the paths' directions.
    const bool lone = part.size() == 1;
    if (! ClipperLib::Orientation(*part[0]))
    {
        return false;
    }
    const AABB outline_box(part[0]);
    for (size_t path = 1; path < part.size(); ++path)
    {
        if (AABB(part[path]).max.Y >= outline_box.max.Y)
        {
            return false;
        }
    }
    std::vector<std::vector<double>> reaches(part.size());
    for (size_t path = 0; path < part.size(); ++path)
    {
        ConstPolygonRef points = part[path];
        const size_t n = points.size();
        if (n < 3)
        {
            return false;
        }
        reaches[path].resize(n, far_reach);
        for (size_t i = 0; i < n; ++i)
        {
            const IntPoint& previous = points[(i + n - 1) % n];
            const IntPoint& vertex = points[i];
            const IntPoint& next = points[(i + 1) % n];
            if (vertex == next)
            {
                return false; // the library drops repeated points: the turns would not be these
            }
            if (! lone)
            {
                continue;
            }
            const double ax = static_cast<double>(vertex.X - previous.X);
            const double ay = static_cast<double>(vertex.Y - previous.Y);
            const double bx = static_cast<double>(next.X - vertex.X);
            const double by = static_cast<double>(next.Y - vertex.Y);
            // Clearly left, so that the library's rounded sine cannot see it otherwise.
            if (ax * by - ay * bx > 1e-9 * std::hypot(ax, ay) * std::hypot(bx, by))
            {
                reaches[path][i] = near_reach;
            }
        }
    }
    const auto clear = [&](const IntPoint& candidate) {
        const double px = static_cast<double>(candidate.X);
        const double py = static_cast<double>(candidate.Y);
        for (size_t path = 0; path < part.size(); ++path)
        {
            ConstPolygonRef points = part[path];
            const size_t n = points.size();
            for (size_t i = 0; i < n; ++i)
            {
                const IntPoint& a = points[i];
                const IntPoint& b = points[(i + 1) % n];
                const double reach = std::max(reaches[path][i], reaches[path][(i + 1) % n]);
                const double abx = static_cast<double>(b.X - a.X);
                const double aby = static_cast<double>(b.Y - a.Y);
                const double apx = px - static_cast<double>(a.X);
                const double apy = py - static_cast<double>(a.Y);
                const double t = std::clamp((apx * abx + apy * aby) / (abx * abx + aby * aby), 0.0, 1.0);
                const double dx = apx - t * abx;
                const double dy = apy - t * aby;
                if (dx * dx + dy * dy <= reach * reach)
                {
                    return false;
                }
            }
        }
        return part.inside(candidate, false);
    };
    // The middle of the box first, then a grid over it: where two circles
    // merge the middle lies on the waist.
    const AABB box(part);
    const double width = static_cast<double>(box.max.X - box.min.X);
    const double height = static_cast<double>(box.max.Y - box.min.Y);
    constexpr int steps = 5;
    for (int k = 0; k < steps * steps; ++k)
    {
        const int cell = (k + steps * steps / 2) % (steps * steps);
        const double fx = (cell % steps + 0.5) / steps;
        const double fy = (cell / steps + 0.5) / steps;
        if (clear(IntPoint(box.min.X + std::llround(fx * width), box.min.Y + std::llround(fy * height))))
        {
            return true;
        }
    }
    return false;
}

void TreeSupport::filterFloatingLines(std::vector<Polygons>& support_areas)
{
    const size_t layer_count = support_areas.size();
    const coord_t closing_distance = config.support_line_width * config.support_wall_count;
    const coord_t open_close_distance = (config.fill_outline_gaps ? config.min_feature_size : config.min_wall_line_width) / 2 - 5;
    const double small_area_edge = static_cast<double>(config.support_line_width) / 1000.0 * 1.25; // mm

    std::vector<Polygons> gap_sets(layer_count);
    std::vector<std::vector<PolygonsPart>> gap_parts(layer_count);
    std::vector<std::set<size_t>> holes_on_walls(layer_count);
    std::vector<std::map<size_t, std::vector<size_t>>> gap_supports(layer_count);
    std::vector<Polygons> open_holes(layer_count);
    // Each layer's outer outlines, as getOutsidePolygons() gives them: the
    // nesting sort below makes the same union, so it is not made again.
    std::vector<Polygons> outsides(layer_count);

    // A few layers under a wide overhang hold most of the work: they start first, each on its own thread.
    const std::vector<uint64_t> points = pointsPerLayer(support_areas);
    parallel_for_costliest_first(points, [&](size_t layer) {
        // The areas come united from drawing: no second union.
        Polygons area = std::move(support_areas[layer]);
        area = config.simplifier.polygons(area);
        area = openAndClose(area, offsetDistance(open_close_distance));
        area.removeSmallAreas(small_area_edge * small_area_edge, false);
        std::vector<Polygons> by_depth = area.sortByNesting();
        if (by_depth.size() > 1)
        {
            for (size_t depth = 1; depth < by_depth.size(); ++depth)
            {
                gap_sets[layer].add(reversed(by_depth[depth]));
            }
        }
        if (! by_depth.empty())
        {
            outsides[layer] = std::move(by_depth[0]);
        }
        support_areas[layer] = std::move(area);
    });

    // Under a wide overhang a layer's net holds thousands of holes, each tried
    // against every hole of the layer below: their boxes are made once.
    std::vector<std::vector<AABB>> gap_boxes(layer_count);
    parallel_for_costliest_first(pointsPerLayer(gap_sets), [&](size_t layer) {
        gap_parts[layer] = gap_sets[layer].splitIntoParts(false);
        gap_boxes[layer].reserve(gap_parts[layer].size());
        for (const PolygonsPart& part : gap_parts[layer])
        {
            gap_boxes[layer].emplace_back(part);
        }
    });

    // Per layer, the holes (not on the wall band) that reach over the air
    // beside the support below farther than can be bridged.
    const int bridged = offsetDistance(config.support_line_width * 3 / 2);
    std::vector<std::vector<char>> over_air(layer_count);
    parallel_for<size_t>(1, std::max<size_t>(layer_count, 1), [&](size_t layer) {
        if (gap_parts[layer].empty())
        {
            return;
        }
        over_air[layer].assign(gap_parts[layer].size(), 0);
        const Polygons& outside_below = outsides[layer - 1];
        const Polygons wall_band = BranchGeometry::asPolylines(outside_below).tubeShape(offsetDistance(closing_distance), 0);
        // Worked out for the whole layer at once: under a wide overhang
        // thousands of holes lie over support, and none of them needs a
        // clipper call of its own.
        const std::vector<PolygonsPart> beyond = gap_sets[layer].difference(outside_below.offset(bridged)).splitIntoParts(false);
        std::vector<AABB> beyond_boxes;
        beyond_boxes.reserve(beyond.size());
        for (const PolygonsPart& piece : beyond)
        {
            beyond_boxes.emplace_back(piece);
        }
        for (size_t hole = 0; hole < gap_parts[layer].size(); ++hole)
        {
            const PolygonsPart& part = gap_parts[layer][hole];
            const AABB box = widened(gap_boxes[layer][hole], 5);
            if (! part.intersection(PolygonUtils::clipPolygonWithAABB(wall_band, box)).empty())
            {
                holes_on_walls[layer].insert(hole);
                continue;
            }
            for (size_t piece = 0; piece < beyond.size() && ! over_air[layer][hole]; ++piece)
            {
                over_air[layer][hole] = overlaps(beyond_boxes[piece], box) && ! part.intersection(beyond[piece]).empty();
            }
            for (size_t below = 0; below < gap_parts[layer - 1].size(); ++below)
            {
                const PolygonsPart& part_below = gap_parts[layer - 1][below];
                if (overlaps(gap_boxes[layer - 1][below], box) && ! part.intersection(part_below).empty())
                {
                    gap_supports[layer][hole].push_back(below);
                }
            }
        }
    });

    // Bottom up: a hole stays open over the wall band or over a hole that
    // stays open for it. Filled, a hole over wide air (beside the support
    // below, or over a hole below that stays open for the air under it)
    // would print in mid-air: under a plate whose branches could not all
    // reach the plate it became a sheet standing on nothing. Air within a
    // line and a half of the support below is bridged instead. So the
    // small holes of the net that branch circles form under a wide flat
    // overhang are filled, and the layers right under it are whole instead
    // of a lace of thousands of holes. Every other hole is filled; every
    // hole of layer 0 is filled, and counts as open for layer 1.
    enum class Hole : char
    {
        Filled,
        OpenForWalls,
        OpenForAir
    };
    std::vector<Polygons> filled_holes(layer_count);
    std::vector<Hole> below_state;
    // Of each hole below that stays open for the air: the part of it beyond
    // what can be bridged from its edges.
    std::vector<Polygons> below_far;
    if (layer_count > 0)
    {
        for (const PolygonsPart& hole : gap_parts[0])
        {
            filled_holes[0].add(hole);
        }
        below_state.assign(gap_parts[0].size(), Hole::OpenForWalls);
        below_far.assign(gap_parts[0].size(), Polygons());
    }
    for (size_t layer = 1; layer < layer_count; ++layer)
    {
        std::vector<Hole> state(gap_parts[layer].size(), Hole::Filled);
        std::vector<Polygons> far(gap_parts[layer].size());
        parallel_for<size_t>(0, gap_parts[layer].size(), [&](size_t hole) {
            const PolygonsPart& part = gap_parts[layer][hole];
            if (holes_on_walls[layer].count(hole) != 0)
            {
                state[hole] = Hole::OpenForWalls;
                return;
            }
            bool open_for_air = over_air[layer][hole] != 0;
            const auto supports = gap_supports[layer].find(hole);
            if (supports != gap_supports[layer].end())
            {
                for (const size_t below : supports->second)
                {
                    if (below_state[below] == Hole::OpenForWalls)
                    {
                        state[hole] = Hole::OpenForWalls;
                        return;
                    }
                    open_for_air = open_for_air || (below_state[below] == Hole::OpenForAir && ! part.intersection(below_far[below]).empty());
                }
            }
            if (open_for_air)
            {
                state[hole] = Hole::OpenForAir;
                far[hole] = part.offset(-bridged);
            }
        });
        for (size_t hole = 0; hole < gap_parts[layer].size(); ++hole)
        {
            (state[hole] == Hole::Filled ? filled_holes[layer] : open_holes[layer]).add(gap_parts[layer][hole]);
        }
        below_state = std::move(state);
        below_far = std::move(far);
    }

    parallel_for<size_t>(0, layer_count, [&](size_t layer) {
        if (gap_parts[layer].empty())
        {
            return;
        }
        Polygons rebuilt = std::move(outsides[layer]);
        rebuilt.add(reversed(open_holes[layer]));
        if (! filled_holes[layer].empty())
        {
            // A filled hole may hold the model (a leg or a stem the branches
            // surround): the filling gives way to it and its xy distance again.
            const Polygons model = filled_holes[layer].intersection(volumes->getCollision(0, LayerIndex(static_cast<int32_t>(layer)), false));
            if (! model.empty())
            {
                rebuilt = rebuilt.difference(model);
            }
        }
        support_areas[layer] = std::move(rebuilt);
    });
}

void TreeSupport::finalizeInterfaceAndSupportAreas(std::vector<Polygons>& support_areas, const std::vector<Polygons>& roof_areas, std::vector<Polygons>& fractional_support_areas,
                                                   SliceDataStorage& storage)
{
    const size_t layer_count = std::min(support_areas.size(), storage.support.supportLayers.size());
    const SierpinskiFillProvider* cross_fill_provider = storage.support.cross_fill_provider.get();

    std::vector<uint64_t> points = pointsPerLayer(support_areas);
    points.resize(layer_count);
    parallel_for_costliest_first(points, [&](size_t layer_idx) {
        const LayerIndex layer(static_cast<int32_t>(layer_idx));
        SupportLayer& support_layer = storage.support.supportLayers[layer_idx];
        Polygons& support = support_areas[layer_idx];

        // Support lines are not printed where a fake roof's own lines go.
        Polygons fake_roof_lines;
        for (const FakeRoofArea& fake_roof : placed_line_areas[layer_idx])
        {
            fake_roof_lines.add(BranchGeometry::makeSupportLines(cross_fill_provider, fake_roof.area, config, false, layer, fake_roof.line_distance, false, false)
                                    .offsetPolylines(offsetDistance(config.support_line_width / 2)));
        }
        if (! fake_roof_lines.empty())
        {
            support = support.difference(fake_roof_lines.unionPolygons());
        }

        support_layer.support_roof = support_layer.support_roof.unionPolygons(roof_areas[layer_idx]);

        if (! support_layer.support_roof.empty() && support.intersection(support_layer.support_roof).area() > 1)
        {
            switch (config.interface_overlap_rule)
            {
            case InterfaceOverlapRule::InterfaceAreaWins:
                support = support.difference(support_layer.support_roof);
                break;
            case InterfaceOverlapRule::SupportAreaWins:
                support_layer.support_roof = support_layer.support_roof.difference(support);
                break;
            case InterfaceOverlapRule::InterfaceLinesWin:
                support = support.difference(BranchGeometry::makeSupportLines(cross_fill_provider, support_layer.support_roof, config, true, layer, config.support_roof_line_distance,
                                                                              true, false)
                                                 .offsetPolylines(offsetDistance(config.support_roof_line_width / 2)));
                break;
            case InterfaceOverlapRule::SupportLinesWin:
                support_layer.support_roof = support_layer.support_roof.difference(
                    BranchGeometry::makeSupportLines(cross_fill_provider, support, config, false, layer, config.line_spacing, true, false)
                        .offsetPolylines(offsetDistance(config.support_line_width / 2))
                        .unionPolygons());
                break;
            case InterfaceOverlapRule::KeepBoth:
                break;
            }
        }

        if (config.support_bottom_layers > 0 && ! support.empty())
        {
            Polygons floor = support_layer.support_bottom;
            const Polygons outset = support.offset(offsetDistance(config.support_bottom_offset)).difference(volumes->getCollision(0, layer, false));
            for (uint64_t depth = 0; depth <= config.support_bottom_layers; ++depth)
            {
                const int32_t sample = std::max<int32_t>(layer.value - static_cast<int32_t>(config.bottom_gap_layers) - static_cast<int32_t>(depth), 0);
                floor.add(outset.intersection(storage.getLayerOutlines(sample, false, false)));
            }
            floor = floor.unionPolygons();
            support_layer.support_bottom = support_layer.support_bottom.unionPolygons(floor);
            support = support.difference(floor.offset(10));
        }
    });

    // A roof stands on what the layer below prints. Roofs come from the
    // overhang and branches from the tips under it: where the branches
    // under a roof could not stand and went, the roof (and the roof
    // fragments printed as support beside it) stayed over nothing. The
    // lowest roof layer bridges between its tips, so a roof layer reaches a
    // support line beyond the layer below, no farther. Layers without roofs
    // stand on their branches by construction and are not checked, unless
    // the layer below them was cut back. Each roof layer is measured
    // against the layer below as it came (in parallel); where that layer
    // was cut back, bottom up, against what is left of it.
    const int roof_reach = offsetDistance(std::max(config.line_spacing, config.support_line_width));
    const auto reachOfLayerBelow = [&](size_t layer_idx) {
        const SupportLayer& below = storage.support.supportLayers[layer_idx - 1];
        Polygons carrying = support_areas[layer_idx - 1].unionPolygons(below.support_roof).unionPolygons(below.support_bottom);
        for (const SupportInfillPart& part : below.support_infill_parts)
        {
            carrying.add(part.outline);
        }
        for (const FakeRoofArea& fake_roof : placed_line_areas[layer_idx - 1])
        {
            carrying.add(fake_roof.area);
        }
        carrying.add(storage.getLayerOutlines(static_cast<int>(layer_idx) - 1, false, false));
        if (layer_idx >= 2)
        {
            carrying.add(storage.getLayerOutlines(static_cast<int>(layer_idx) - 2, false, false)); // the bottom distance under a roof on the model
        }
        return carrying.unionPolygons().offset(roof_reach);
    };
    std::vector<Polygons> reach_of_below(layer_count);
    parallel_for<size_t>(1, std::max<size_t>(layer_count, 1), [&](size_t layer_idx) {
        if (! storage.support.supportLayers[layer_idx].support_roof.empty())
        {
            reach_of_below[layer_idx] = reachOfLayerBelow(layer_idx);
        }
    });
    bool cut_below = false;
    for (size_t layer_idx = 1; layer_idx < layer_count; ++layer_idx)
    {
        SupportLayer& support_layer = storage.support.supportLayers[layer_idx];
        if (support_layer.support_roof.empty() && ! cut_below)
        {
            continue;
        }
        const Polygons reach = cut_below ? reachOfLayerBelow(layer_idx) : std::move(reach_of_below[layer_idx]);
        const double before = support_layer.support_roof.area() + support_areas[layer_idx].area();
        support_layer.support_roof = support_layer.support_roof.intersection(reach);
        support_areas[layer_idx] = support_areas[layer_idx].intersection(reach);
        support_layer.support_fractional_roof = support_layer.support_fractional_roof.intersection(reach);
        cut_below = support_layer.support_roof.area() + support_areas[layer_idx].area() < before - 1.0;
    }

    double progress = 9666.666666666668;
    std::mutex progress_mutex;
    // A branch is often narrower than the distance between support lines:
    // without a wall some of its layers would get no line at all and the
    // layer above would stand on air. Such a branch gets at least one wall;
    // one wide enough that the lines must cross it keeps the walls asked
    // for (a wall on every part costs the variable-width walls on each).
    const coord_t crossed_width = config.line_spacing + config.support_line_width;
    const auto addBranchParts = [&](SupportLayer& support_layer, const Polygons& area, bool producer_flag) {
        const coord_t half_crossed = std::min<coord_t>(crossed_width / 2, std::numeric_limits<int>::max());
        for (const PolygonsPart& part : area.splitIntoParts(true))
        {
            int wall_count = config.support_wall_count;
            if (wall_count == 0
                && (config.line_spacing <= 0 || narrowerThan(part, 2 * half_crossed - 10)
                    || (! surelyOutlastsInset(part, half_crossed) && part.offset(-static_cast<int>(half_crossed)).empty())))
            {
                wall_count = 1;
            }
            support_layer.support_infill_parts.emplace_back(part, config.support_line_width, producer_flag, wall_count, 0);
        }
    };
    points = pointsPerLayer(support_areas);
    points.resize(layer_count);
    parallel_for_costliest_first(points, [&](size_t layer_idx) {
        SupportLayer& support_layer = storage.support.supportLayers[layer_idx];
        addBranchParts(support_layer, support_areas[layer_idx], false);
        const Polygons fractional = layer_idx > 0 ? fractional_support_areas[layer_idx].intersection(support_areas[layer_idx - 1]) : fractional_support_areas[0];
        addBranchParts(support_layer, fractional, true);
        for (const FakeRoofArea& fake_roof : placed_line_areas[layer_idx])
        {
            support_layer.addInfillPartsFromAreas(fake_roof.area, config.support_line_width, 0, fake_roof.fractional, fake_roof.line_distance);
        }
        {
            std::lock_guard<std::mutex> lock(progress_mutex);
            progress += 333.3333333333333 / static_cast<double>(layer_count);
            reportProgress(progress);
        }
        std::lock_guard<std::mutex> lock(progress_mutex);
        if (! support_layer.support_infill_parts.empty() || ! support_layer.support_roof.empty())
        {
            storage.support.max_filled_layer = std::max(storage.support.max_filled_layer, static_cast<int>(layer_idx));
        }
    });
}

void TreeSupport::generateRoofSkin(SliceDataStorage& storage, const SliceMeshStorage& mesh)
{
    const coord_t layer_height = storage.layer_height;
    if (layer_height <= 0)
    {
        return; // no layers to count the top distance in
    }
    const coord_t top_distance = mesh.support_top_distance;
    const int64_t top_layers = top_distance / layer_height;
    storage.support.roof_skin_layer_thickness = static_cast<int>(layer_height - top_distance % layer_height);

    const ExtruderTrain& roof_extruder = storage.meshgroup->getExtruderTrain(storage.meshgroup->support_roof_extruder_nr);
    const ExtruderTrain& skin_extruder = storage.meshgroup->getExtruderTrain(storage.meshgroup->support_roof_skin_extruder_nr);
    const coord_t line_width = roof_extruder.support_roof_line_width;
    const coord_t roof_offset = roof_extruder.support_roof_offset;
    const coord_t overhang_distance = roof_extruder.getSettingInMicrons("support_xy_distance_overhang");
    const double minimum_area = mesh.minimum_roof_area;
    const int64_t look_up = top_layers + skin_extruder.support_interface_top_skin_layer_count;

    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    const int64_t layer_count = static_cast<int64_t>(layers.size());
    for (int64_t layer = 0; layer < layer_count - top_layers; ++layer)
    {
        SupportLayer& support_layer = layers[static_cast<size_t>(layer)];
        if (support_layer.support_roof.empty())
        {
            continue;
        }
        const size_t model_layer = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(layer + look_up, 0), layer_count - 1));
        Polygons model;
        if (model_layer < mesh.layers.size())
        {
            mesh.layers[model_layer].getOutlines(model, false);
        }
        model = model.unionPolygons();
        Polygons skin = support_layer.support_roof.offset(offsetDistance(std::min(overhang_distance, line_width / 2))).intersection(model);
        skin = skin.offset(offsetDistance(line_width)).intersection(support_layer.support_roof);
        if (roof_offset != 0)
        {
            skin = skin.offset(offsetDistance(roof_offset));
            if (roof_offset > 0)
            {
                skin = skin.intersection(support_layer.support_roof);
            }
        }
        if (minimum_area > 0)
        {
            skin.removeSmallAreas(minimum_area, false);
        }
        support_layer.support_roof = support_layer.support_roof.difference(skin);
        support_layer.support_roof_skin.add(skin);
    }
}

} // namespace plyra
