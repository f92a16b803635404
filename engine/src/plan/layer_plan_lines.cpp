// LayerPlan polygons and lines: closed polygons with wipes, optimised, given and monotonic line orders, the spiralized wall.
#include "storage/extruder_train.h"
#include "plan/layer_plan.h"
#include "order/path_order_monotonic.h"
#include "order/path_order_optimizer.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"

#include <algorithm>
#include <cmath>

namespace plyra
{
namespace
{

//! Sum of the truncated segment lengths of an open polyline.
coord_t polylineLength(ConstPolygonRef line)
{
    // Starts at the second point, so an empty line or a single point gives 0. The segment from the
    // last point back to the first is not counted, even when the caller prints the line closed.
    coord_t length = 0;
    for (size_t i = 1; i < line.size(); ++i)
    {
        length += vectorLength(line[i] - line[i - 1]);
    }
    return length;
}

//! The first point an order entry prints, or nothing when the entry has no points.
std::optional<IntPoint> entryStart(const PathOrderPath<ConstPolygonPointer>& entry)
{
    // The empty case has to leave here, since the clamp below computes the size minus one, which
    // would wrap around for an unsigned zero.
    if (! entry.item || entry.item->empty())
    {
        return std::nullopt;
    }
    const ConstPolygonRef line = *entry.item;
    // The same clamp as in addLinesInGivenOrder, so both agree on where a line begins.
    return line[std::min(entry.start_index, line.size() - 1)];
}

//! Distance in millimetres.
double distanceMM(const IntPoint& a, const IntPoint& b)
{
    return std::sqrt(vSize2f(b - a)) / 1000.0;
}

// In microns; lineTravelBoundaryOffset adds it on top of the largest overlap it finds.
constexpr coord_t travel_boundary_margin = 100;
constexpr coord_t min_point_distance2 = 5 * 5; //!< points of a line closer than 5 microns are dropped
// In microns; a join from the last layer's seam that is shorter than this gets no move of its own.
constexpr coord_t spiral_min_join_distance = 11;
constexpr double spiral_taper_length_mm = 10.0;

} // namespace

// Travels to the start vertex, extrudes along the other vertices in the chosen direction, closes
// the loop and then, if asked, travels on along the same outline as a wipe. A start index beyond
// the polygon wraps around; an empty polygon plans nothing, not even the travel.
void LayerPlan::addPolygon(ConstPolygonRef polygon, int mesh_index, size_t start_idx, bool backwards, const GCodePathConfig& config, coord_t wall_0_wipe_dist, bool spiralize, double flow_ratio)
{
    const size_t n = polygon.size();
    if (n == 0)
    {
        return;
    }
    const size_t s = start_idx % n;
    const float flow = static_cast<float>(flow_ratio);
    // Gives the k-th vertex from the start in printing direction; k may exceed n, which the wipe
    // relies on. Adding n before subtracting keeps the unsigned index from wrapping below zero:
    // with n = 4, s = 1 and backwards set, k = 1, 2, 3 gives vertices 0, 3, 2.
    auto vertex = [&](size_t k) { return backwards ? polygon[(s + n - (k % n)) % n] : polygon[(s + k) % n]; };

    addTravel(polygon[s], false, 0);
    for (size_t i = 1; i < n; ++i)
    {
        addExtrusionMove(vertex(i), config, PathFillKind::Polygons, mesh_index, flow, 1.0f, spiralize, 1.0);
    }
    // Two points are printed once as a line, without the way back and without a wipe; a single
    // point has only been travelled to.
    if (n < 3)
    {
        logWarning("WARNING: line added as polygon! (LayerPlan)\n");
        return;
    }
    addExtrusionMove(polygon[s], config, PathFillKind::Polygons, mesh_index, flow, 1.0f, spiralize, 1.0);

    if (wall_0_wipe_dist > 0)
    {
        // Wipe along the polygon in the printing direction; a wipe longer than
        // the perimeter goes round again, and a perimeter of no length ends it.
        coord_t walked = 0;
        // The distance walked when the current round began; comparing it after the round shows
        // whether the round made any progress.
        coord_t walked_at_turn_start = 0;
        IntPoint previous = polygon[s];
        for (size_t k = 1;; ++k)
        {
            const IntPoint next = vertex(k);
            const coord_t segment = vectorLength(next - previous);
            // The walked distance stays below the wipe distance while the loop runs, so the
            // remainder used in the other branch is positive and the segment there has a length.
            // For a wipe of 500 over sides of 300, the first corner is reached at 300 and the wipe
            // ends 200 into the second side.
            if (walked + segment < wall_0_wipe_dist)
            {
                addTravelSimple(next);
                walked += segment;
                previous = next;
            }
            else
            {
                addTravelSimple(previous + vectorWithLength(next - previous, wall_0_wipe_dist - walked));
                break;
            }
            // Back at the start vertex. If all segments of the round had length 0, the wipe
            // distance would never be reached and the loop would not end, so such a round stops
            // it.
            if (k % n == 0)
            {
                if (walked == walked_at_turn_start)
                {
                    break;
                }
                walked_at_turn_start = walked;
            }
        }
        forceNewPathStart();
    }
}

// Lets the optimizer choose the order of the polygons and, for each, its start vertex and
// direction, then prints them through addPolygon. The search begins at the given location or,
// without one, at the last planned position.
void LayerPlan::addPolygonsByOptimizer(const Polygons& polygons, int mesh_index, const GCodePathConfig& config, const ZSeamConfig& seam_config, coord_t wall_0_wipe_dist, bool spiralize, double flow_ratio,
                                       const std::optional<IntPoint>& start_near_location)
{
    if (polygons.empty())
    {
        return;
    }
    PathOrderOptimizer<ConstPolygonPointer> order(start_near_location.value_or(getLastPlannedPositionOrStartingPosition()), seam_config);
    for (size_t i = 0; i < polygons.size(); ++i)
    {
        order.addPolygon(ConstPolygonPointer(polygons[i]));
    }
    order.optimize();
    for (const PathOrderPath<ConstPolygonPointer>& entry : order.entries)
    {
        if (! entry.item)
        {
            continue;
        }
        addPolygon(*entry.item, mesh_index, entry.start_index, entry.reversed, config, wall_0_wipe_dist, spiralize, flow_ratio);
    }
}

// Tells how far addLinesByOptimizer grows the minimum combing boundary: the largest skin or infill
// overlap of the meshes plus a fixed margin. With a skin overlap of 50 and an infill overlap of
// 120 the result is 220.
coord_t LayerPlan::lineTravelBoundaryOffset() const
{
    // Layers below zero have no entry in the meshes' layer lists; they get no growth, not even the
    // margin. The cast to an unsigned index further down depends on this check.
    if (layer_nr < 0)
    {
        return 0;
    }
    coord_t largest = 0;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        coord_t skin_overlap = mesh.skin_top_overlap_mm;
        // A mesh that ends below this layer still counts with its top skin and infill overlaps.
        if (static_cast<size_t>(layer_nr) < mesh.layers.size())
        {
            for (const SliceLayerPart& part : mesh.layers[layer_nr].parts)
            {
                for (const SkinPart& skin : part.skin_parts)
                {
                    // One skin part of this kind on the layer is enough to make the bottom overlap
                    // count for the whole mesh, in place of the top one.
                    if (skin.skin_kind == 1)
                    {
                        skin_overlap = mesh.skin_bottom_overlap_mm;
                    }
                }
            }
        }
        largest = std::max(largest, std::max(skin_overlap, mesh.infill_overlap_mm));
    }
    return largest + travel_boundary_margin;
}

// Orders the lines for short travels and hands the result to addLinesInGivenOrder. The search
// starts at the given location, or at the last planned position when there is none.
void LayerPlan::addLinesByOptimizer(const Polygons& lines, int mesh_index, const GCodePathConfig& config, PathFillKind space_fill_type, bool enable_travel_optimization, int wipe_dist, float flow_ratio,
                                    const std::optional<IntPoint>& start_near_location, double fan_speed)
{
    if (lines.empty())
    {
        return;
    }
    Polygons travel_boundary;
    // Without travel optimization, or without a combing boundary, the polygon set stays empty and
    // the optimizer gets a null boundary below.
    if (enable_travel_optimization && ! comb_boundary_minimum.empty())
    {
        const coord_t offset = lineTravelBoundaryOffset();
        // The offset is computed as coord_t but passed on as an int, so it is capped first to keep
        // the conversion from overflowing.
        travel_boundary = comb_boundary_minimum.offset(static_cast<int>(std::min<coord_t>(offset, std::numeric_limits<int>::max())), ClipperLib::jtMiter, 1.2);
        travel_boundary.simplify(100, 100);
    }
    PathOrderOptimizer<ConstPolygonPointer> order(start_near_location.value_or(getLastPlannedPositionOrStartingPosition()), ZSeamConfig(), true, travel_boundary.empty() ? nullptr : &travel_boundary);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        order.addPolyline(ConstPolygonPointer(lines[i]));
    }
    order.optimize();
    addLinesInGivenOrder(order.entries, mesh_index, config, space_fill_type, wipe_dist, flow_ratio, fan_speed);
}

// Prints the entries in exactly the order given, joining each to the last planned position by
// nothing, a zero-flow move or a travel, depending on the gap. The fan speed given goes to the
// extrusion moves, including those without flow.
void LayerPlan::addLinesInGivenOrder(const std::vector<PathOrderPath<ConstPolygonPointer>>& paths, int mesh_index, const GCodePathConfig& config, PathFillKind space_fill_type, coord_t wipe_dist, float flow_ratio,
                                     double fan_speed)
{
    const coord_t line_width = config.getLineWidth();
    const coord_t half_width = line_width / 2;
    // A squared distance, compared with squared gaps to avoid a root. For a line width of 400
    // microns the half width is 200 and the limit 20000, so gaps under about 141 microns are
    // bridged without a travel.
    const double join_limit2 = 0.5 * static_cast<double>(half_width) * static_cast<double>(half_width);

    for (size_t entry_idx = 0; entry_idx < paths.size(); ++entry_idx)
    {
        const PathOrderPath<ConstPolygonPointer>& entry = paths[entry_idx];
        if (! entry.item || entry.item->empty())
        {
            continue; // an empty line prints nothing
        }
        const ConstPolygonRef line = *entry.item;
        const size_t n = line.size();
        const size_t s = std::min(entry.start_index, n - 1);

        const IntPoint start = line[s];
        const IntPoint here = getLastPlannedPositionOrStartingPosition();
        if (start != here)
        {
            if (vSize2f(start - here) < join_limit2)
            {
                // Closer than a fraction of the line width: a zero-flow move keeps the path going without a travel.
                addExtrusionMove(start, config, space_fill_type, mesh_index, 0.0f, 1.0f, false, 1.0, fan_speed);
            }
            else
            {
                addTravel(start);
            }
        }

        IntPoint previous = start;
        for (size_t i = 0; i < n; ++i)
        {
            size_t idx;
            // A closed entry runs from the vertex after the start round to the start itself: with
            // n = 4 and s = 2 the order is 3, 0, 1, 2.
            if (entry.closed)
            {
                idx = (s + i + 1) % n;
            }
            else if (s != 0)
            {
                // A nonzero start means an open line is printed backwards down to vertex 0: with n
                // = 3 and s = 2 the order is 2, 1, 0. An open line must therefore start at one of
                // its ends; from a start in the middle, the vertices after it are not printed.
                if (i > s)
                {
                    break;
                }
                idx = s - i;
            }
            else
            {
                idx = i;
            }
            const IntPoint& point = line[idx];
            // This also drops the start vertex, which open lines visit first. The distance is
            // taken from the last point kept, not the last one seen, so tiny steps add up: of
            // points 3 microns apart on a straight line, every second one is printed.
            if (vSize2(point - previous) < min_point_distance2)
            {
                continue;
            }
            addExtrusionMove(point, config, space_fill_type, mesh_index, flow_ratio, 1.0f, false, 1.0, fan_speed);
            previous = point;
        }

        // A short wipe off the end of the line, unless the next line starts right there.
        const IntPoint end = s != 0 ? line[0] : line[n - 1];
        // A nonzero start index implies at least two points, so line[1] exists; only the single
        // point needs its own case.
        const IntPoint before_end = n == 1 ? end : (s != 0 ? line[1] : line[n - 2]);
        // Lines no longer than twice their width get no wipe, however far away the next one
        // starts.
        if (wipe_dist != 0 && polylineLength(line) > 2 * line_width)
        {
            std::optional<IntPoint> next_start;
            // Entries without points print nothing, so the search passes over them to the next
            // line that will really be printed.
            for (size_t next_idx = entry_idx + 1; next_idx < paths.size() && ! next_start; ++next_idx)
            {
                next_start = entryStart(paths[next_idx]);
            }
            const double far2 = 4.0 * static_cast<double>(line_width) * static_cast<double>(line_width);
            // The limit is two line widths, squared: at a width of 400 microns, a next line
            // starting within 800 microns suppresses the wipe. The last line has no successor and
            // is wiped.
            if (! next_start || vSize2f(*next_start - end) > far2)
            {
                // Goes on in the direction of the line's last segment for the wipe distance, with
                // zero flow.
                addExtrusionMove(end + vectorWithLength(end - before_end, wipe_dist), config, space_fill_type, mesh_index, 0.0f, 1.0f, false, 1.0, fan_speed);
            }
        }
    }
}

// Prints lines in monotonic order, except for the inner lines of runs of short edge lines. A first
// optimizer pass only serves to find these runs; the monotonic order is then computed and printed,
// and the lines held back follow in an order of their own.
void LayerPlan::addLinesMonotonic(const Polygons& area, const Polygons& lines, int mesh_index, const GCodePathConfig& config, PathFillKind space_fill_type, double monotonic_direction, coord_t max_adjacent_distance,
                                  coord_t exclude_distance, coord_t wipe_dist, float flow_ratio, double fan_speed)
{
    if (lines.empty())
    {
        return;
    }
    const int exclude = static_cast<int>(std::clamp<coord_t>(exclude_distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    const Polygons exclude_areas = area.tubeShape(exclude, exclude);
    const double exclude2 = static_cast<double>(exclude_distance) * static_cast<double>(exclude_distance);
    // Judges a line by its first segment alone: it must be shorter than the exclude distance and
    // have its middle in the band along the edge of the area. Null entries and lines of fewer than
    // two points do not count as excluded.
    auto is_excluded = [&](const ConstPolygonPointer& line) {
        if (! line || line->size() < 2)
        {
            return false;
        }
        const ConstPolygonRef points = *line;
        const IntPoint middle = (points[0] + points[1]) / 2;
        return vSize2f(points[1] - points[0]) < exclude2 && exclude_areas.inside(middle, false);
    };

    PathOrderOptimizer<ConstPolygonPointer> order(getLastPlannedPositionOrStartingPosition());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        order.addPolyline(ConstPolygonPointer(lines[i]));
    }
    order.optimize();

    // Short edge lines in runs of three or more would zig-zag along the edge in
    // monotonic order: the inner ones of such a run are printed afterwards.
    Polygons left_over;
    PathOrderMonotonic<ConstPolygonPointer> monotonic(monotonic_direction, max_adjacent_distance, getLastPlannedPositionOrStartingPosition());
    // Computed for all entries beforehand, because the loop below looks at the entry after the
    // current one too.
    std::vector<bool> excluded(order.entries.size());
    for (size_t i = 0; i < order.entries.size(); ++i)
    {
        excluded[i] = is_excluded(order.entries[i].item);
    }
    bool previous_excluded = false;
    for (size_t i = 0; i < order.entries.size(); ++i)
    {
        const ConstPolygonPointer item = order.entries[i].item;
        const bool next_excluded = i + 1 < order.entries.size() && excluded[i + 1];
        // Both neighbours must be excluded as well, so the two ends of a run stay in the monotonic
        // order. In a run of four, the second and third are held back; a run of two is kept whole.
        // The first and last entries lack a neighbour and are never held back.
        if (excluded[i] && previous_excluded && next_excluded)
        {
            if (item)
            {
                left_over.add(*item);
            }
        }
        else
        {
            monotonic.addPolyline(item);
        }
        // Carries the flag itself, not whether the line was held back; otherwise the first line of
        // a run, which is kept, would end the run for the next one.
        previous_excluded = excluded[i];
    }
    monotonic.optimize();
    addLinesInGivenOrder(monotonic.entries, mesh_index, config, space_fill_type, wipe_dist, flow_ratio, fan_speed);
    // Must come after the monotonic lines are planned, as the position read here is where they
    // ended. With nothing held back the call returns at once.
    addLinesByOptimizer(left_over, mesh_index, config, space_fill_type, true, static_cast<int>(wipe_dist), flow_ratio, getLastPlannedPositionOrStartingPosition(), fan_speed);
}

// Plans one turn of the spiral, from the last layer's seam (or this wall's own) round to this
// wall's seam. A bottom layer ramps the flow up, a top layer may be slowed down for its minimum
// layer time and gets a second, tapering turn, and smoothing blends the vertices from the last
// wall into this one.
void LayerPlan::spiralizeWallSlice(const GCodePathConfig& config, ConstPolygonRef wall, ConstPolygonRef last_wall, int mesh_index, int seam_vertex_idx, int last_seam_vertex_idx, bool is_top_layer, bool is_bottom_layer)
{
    const size_t n = wall.size();
    if (n == 0)
    {
        return; // nothing to spiral around
    }
    const size_t s = (seam_vertex_idx >= 0 && static_cast<size_t>(seam_vertex_idx) < n) ? static_cast<size_t>(seam_vertex_idx) : 0;
    // A seam outside the last wall counts as none.
    const int t = (last_seam_vertex_idx >= 0 && static_cast<size_t>(last_seam_vertex_idx) < last_wall.size()) ? last_seam_vertex_idx : -1;
    const bool smooth = extruderSettings().getSettingBoolean("smooth_spiralized_contours");
    auto wall_at = [&](size_t i) { return wall[(s + i) % n]; };

    const IntPoint origin = (t < 0 || is_bottom_layer) ? wall[s] : last_wall[t];
    // The spiral goes on from where the last layer's ended; when other parts
    // of the layer were printed first, the nozzle comes from one of them and
    // travels as any travel does (retracted over air).
    const coord_t min_travel = retractionMinTravelDistance();
    if (last_planned_position && vSize2f(origin - *last_planned_position) > static_cast<double>(min_travel) * static_cast<double>(min_travel))
    {
        addTravel(origin);
    }
    else
    {
        addTravelSimple(origin);
    }

    // With smoothing on, the blending below closes the step between the layers instead. On a
    // bottom layer the origin is already this wall's seam, so the join has no length and no move
    // is added.
    if (! smooth && t >= 0)
    {
        // Join the last layer's seam to this wall's first segment.
        const IntPoint a = wall[s];
        const IntPoint b = wall_at(1);
        IntPoint join = a;
        const IntPoint ab = b - a;
        const double length2 = vSize2f(ab);
        if (length2 > 0)
        {
            // Projects the origin onto the first segment, clamped to its ends. With a = (0, 0), b
            // = (1000, 0) and origin (300, 50), the factor is 0.3 and the join (300, 0), a move of
            // 50 microns. The turn then goes on to b, without going back to a.
            const double along = std::clamp((static_cast<double>(origin.X - a.X) * ab.X + static_cast<double>(origin.Y - a.Y) * ab.Y) / length2, 0.0, 1.0);
            join = a + IntPoint(static_cast<coord_t>(ab.X * along), static_cast<coord_t>(ab.Y * along));
        }
        if (vSize2f(join - origin) >= double(spiral_min_join_distance) * spiral_min_join_distance)
        {
            addExtrusionMove(join, config, PathFillKind::Polygons, mesh_index, 1.0f, 1.0f, true, 1.0);
        }
    }

    // Measured from the origin in the same steps as the walked length below, so that the walked
    // share reaches exactly 1 at the last vertex.
    double total = 0.0;
    {
        IntPoint previous = origin;
        for (size_t i = 1; i <= n; ++i)
        {
            total += distanceMM(previous, wall_at(i));
            previous = wall_at(i);
        }
    }
    // All points coincide; the divisions by the total below need a length.
    if (total == 0.0)
    {
        return;
    }

    double speed_factor = 1.0;
    const double speed = config.getSpeed();
    const CoolingSettings* cooling = extruder_plans.back().fan_speed_layer_time_settings;
    if (is_top_layer && cooling && speed > 0.0)
    {
        const double wall_time = total / speed;
        if (cooling->cool_min_layer_time > wall_time)
        {
            // Stretches the turn towards the minimum layer time, but to at most 1.75 times its own
            // duration. With a minimum of 10 s, a turn of 8 s gets factor 8 / 10 = 0.8, while one
            // of 4 s gets 4 / 7, about 0.57, and stays shorter than the minimum.
            speed_factor = wall_time / std::min(cooling->cool_min_layer_time, 1.75 * wall_time);
        }
    }

    // Two line widths, squared; a vertex farther than this from the last wall is not blended and
    // keeps its place.
    const double max_join2 = 4.0 * double(config.getLineWidth()) * double(config.getLineWidth());
    double walked = 0.0;
    IntPoint previous = origin;
    for (size_t i = 1; i <= n; ++i)
    {
        const IntPoint vertex = wall_at(i);
        walked += distanceMM(previous, vertex);
        previous = vertex;
        // On a bottom layer the flow rises with the distance walked, from just above a quarter to
        // full: 0.625 halfway round.
        const float flow = is_bottom_layer ? static_cast<float>(0.25 + 0.75 * walked / total) : 1.0f;
        IntPoint target = vertex;
        // The last vertex is left out, so the turn ends exactly on this wall's seam, where the
        // taper starts.
        if (smooth && ! is_bottom_layer && i < n && ! last_wall.empty())
        {
            // Blend from last layer's wall towards this one along the turn.
            const ClosestPolygonPoint closest = PolygonUtils::findClosest(vertex, last_wall);
            if (closest.isValid() && vSize2f(vertex - closest.location) <= max_join2)
            {
                // The share of the turn already walked decides how far the vertex has moved from
                // the last wall to its own place: halfway round it lies midway between the two.
                const double fraction = walked / total;
                const IntPoint c = closest.location;
                target = c + IntPoint(static_cast<coord_t>((vertex.X - c.X) * fraction), static_cast<coord_t>((vertex.Y - c.Y) * fraction));
            }
        }
        addExtrusionMove(target, config, PathFillKind::Polygons, mesh_index, flow, 1.0f, true, speed_factor);
    }

    if (is_top_layer)
    {
        // Taper the last turn off to nothing, in steps of 5 %, ending 10 mm after the flow is gone.
        double tail = 0.0;
        double coasted = 0.0;
        // The turn above ended at the seam, so the taper measures its length from there, going
        // round the same vertices again.
        IntPoint from = wall[s];
        for (size_t i = 1; i <= n; ++i)
        {
            const IntPoint vertex = wall_at(i);
            const double segment = distanceMM(from, vertex);
            from = vertex;
            tail += segment;
            const double unrounded = 1.0 - tail / total;
            double flow = unrounded < 0.25 ? 0.0 : unrounded;
            // Rounds down to a multiple of 0.05: 0.63 becomes 0.60. The small addition keeps a
            // value that is a whole step, but was computed a hair too low, from dropping a full
            // step.
            flow = std::floor(flow * 20.0 + 1e-9) / 20.0;
            addExtrusionMove(vertex, config, PathFillKind::Polygons, mesh_index, static_cast<float>(flow), 1.0f, false, speed_factor);
            // Tests the unrounded value, so coasting begins with the segment that brings it under
            // a quarter, counted in full. The loop stops at the first vertex with at least 10 mm
            // coasted, or after one round if the wall is too short for that.
            if (unrounded < 0.25)
            {
                coasted += segment;
                if (coasted >= spiral_taper_length_mm)
                {
                    break;
                }
            }
        }
    }
}

} // namespace plyra
