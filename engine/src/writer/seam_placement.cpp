// SeamPlacement: the passes that fix where outer walls start before any layer is planned.
#include "writer/seam_placement.h"

#include "utils/random.h"

#include "writer/fff_gcode_writer_mesh_common.h"
#include "order/path_order_optimizer.h"
#include "settings/z_seam_config.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "geometry/aabb.h"
#include "geometry/linear_alg_2d.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace plyra
{

namespace
{
// Maps any index onto a closed line, backwards as well: with 5 points, 7 becomes 2 and -1 becomes
// 4. The count must not be 0, as that would divide by zero.
int wrap(int64_t index, size_t count)
{
    const int64_t n = static_cast<int64_t>(count);
    int64_t result = index % n;
    if (result < 0)
    {
        result += n;
    }
    return static_cast<int>(result);
}

// Returns a reference into the junction list. Inserting a junction may invalidate it, and the line
// must have at least one point.
const IntPoint& position(const ExtrusionLine& line, int64_t index)
{
    return line.junctions[static_cast<size_t>(wrap(index, line.size()))].p;
}

//! Euclidean distance truncated to whole microns.
coord_t distance(const IntPoint& a, const IntPoint& b)
{
    return vSize(a - b);
}

//! Length of the walk from \p from to \p to in direction \p dir (+1 or -1); at most one lap.
coord_t walkLength(const ExtrusionLine& line, int from, int to, int dir)
{
    // Segments are cut to whole microns one by one, so the sum can fall slightly short of the true
    // length. The step limit ends the walk when "to" is not an index of the line.
    coord_t sum = 0;
    int current = from;
    for (size_t step = 0; step < line.size() && current != to; ++step)
    {
        const int next = wrap(static_cast<int64_t>(current) + dir, line.size());
        sum += distance(position(line, current), position(line, next));
        current = next;
    }
    return sum;
}

// Compares squared distances, which gives the same winner without a square root. On a tie the
// lower index wins, and an empty polygon yields 0, so callers make sure there are points.
size_t nearestVertex(ConstPolygonRef polygon, const IntPoint& target)
{
    size_t best = 0;
    coord_t best_dist2 = std::numeric_limits<coord_t>::max();
    for (size_t i = 0; i < polygon.size(); ++i)
    {
        const coord_t dist2 = vSize2(polygon[i] - target);
        if (dist2 < best_dist2)
        {
            best_dist2 = dist2;
            best = i;
        }
    }
    return best;
}

//! The first path of the spiral wall of the first part of the mesh's layer, when there is one.
const Polygons* spiralWall(const SliceMeshStorage& mesh, int layer_nr)
{
    // The sign is tested before the cast to size_t. A non-null result promises a first polygon
    // with at least one point, which the callers rely on when they index it directly.
    if (layer_nr < 0 || static_cast<size_t>(layer_nr) >= mesh.layers.size())
    {
        return nullptr;
    }
    const SliceLayer& layer = mesh.layers[static_cast<size_t>(layer_nr)];
    if (layer.parts.empty() || layer.parts.front().spiral_wall.empty() || layer.parts.front().spiral_wall[0].empty())
    {
        return nullptr;
    }
    return &layer.parts.front().spiral_wall;
}
} // namespace

// Settles one spiral wall and its seam for each layer, from the bottom up. Each seam is looked up
// from the one found before it, so the layers cannot be handled out of order or in parallel. The
// stored pointers lead into the meshes and hold only while the layer parts stay in place.
void SeamPlacement::findSpiralSeams(SliceDataStorage& storage, const std::vector<std::vector<int>>& layer_extruder_orders, const std::vector<std::vector<size_t>>& mesh_orders, size_t layer_count)
{
    // Layers without a spiral wall keep these values, so the null pointer is what marks them;
    // index 0 alone is also a valid seam.
    storage.spiral_seam_index_per_layer.assign(layer_count, 0);
    storage.spiral_wall_per_layer.assign(layer_count, nullptr);
    int last = -1;
    for (size_t layer_nr = 0; layer_nr < layer_count && layer_nr < layer_extruder_orders.size(); ++layer_nr)
    {
        // The first mesh with a spiral wall wins, in extruder order and then in mesh order. Other
        // meshes on the layer are not considered.
        const SliceMeshStorage* chosen = nullptr;
        for (const int extruder_nr : layer_extruder_orders[layer_nr])
        {
            if (extruder_nr < 0 || static_cast<size_t>(extruder_nr) >= mesh_orders.size())
            {
                continue;
            }
            for (const size_t mesh_idx : mesh_orders[static_cast<size_t>(extruder_nr)])
            {
                if (mesh_idx < storage.meshes.size() && spiralWall(storage.meshes[mesh_idx], static_cast<int>(layer_nr)) != nullptr)
                {
                    chosen = &storage.meshes[mesh_idx];
                    break;
                }
            }
            if (chosen != nullptr)
            {
                break;
            }
        }
        if (chosen == nullptr)
        {
            continue;
        }
        // The search reads the wall and seam stored for layer "last", so "last" moves on only
        // after both entries of this layer are written. Skipped layers leave it alone: if layer 6
        // has no wall, layer 7 continues from layer 5.
        storage.spiral_seam_index_per_layer[layer_nr] = findLayerSeamsForSpiralize(storage, *chosen, static_cast<int>(layer_nr), last);
        storage.spiral_wall_per_layer[layer_nr] = spiralWall(*chosen, static_cast<int>(layer_nr));
        last = static_cast<int>(layer_nr);
    }
}

// Chooses the vertex where this layer's spiral begins. It takes the vertex nearest to the previous
// seam if that is close enough, and otherwise walks along the wall to the place where it passes
// that seam.
int SeamPlacement::findLayerSeamsForSpiralize(const SliceDataStorage& storage, const SliceMeshStorage& mesh, int layer_nr, int last_layer_nr)
{
    const Polygons* wall_polygons = spiralWall(mesh, layer_nr);
    if (wall_polygons == nullptr)
    {
        return 0;
    }
    const ConstPolygonRef wall = (*wall_polygons)[0];
    const size_t count = wall.size();

    const Polygons* last_wall = nullptr;
    int last_seam = 0;
    if (last_layer_nr >= 0 && static_cast<size_t>(last_layer_nr) < storage.spiral_wall_per_layer.size())
    {
        last_wall = storage.spiral_wall_per_layer[static_cast<size_t>(last_layer_nr)];
        last_seam = storage.spiral_seam_index_per_layer[static_cast<size_t>(last_layer_nr)];
    }
    // This applies to the first spiral layer, or when the stored seam does not fit its wall. The
    // tests run in this order because each one makes the next access valid.
    if (last_wall == nullptr || last_wall->empty() || (*last_wall)[0].empty() || last_seam < 0 || static_cast<size_t>(last_seam) >= (*last_wall)[0].size())
    {
        // Only the DIRECTION type uses the hint; with other seam types the vertex nearest to the
        // origin is taken.
        const IntPoint target = mesh.z_seam_type == EZSeamType::DIRECTION ? mesh.z_seam_hint : IntPoint(0, 0);
        return static_cast<int>(nearestVertex(wall, target));
    }

    const ConstPolygonRef last_polygon = (*last_wall)[0];
    const IntPoint last_seam_point = last_polygon[static_cast<size_t>(last_seam)];
    const size_t closest = nearestVertex(wall, last_seam_point);
    // With a resolution of 500, a vertex 499 away is accepted at once, while one at 500 starts the
    // walk below.
    if (distance(wall[closest], last_seam_point) < mesh.meshfix_maximum_resolution)
    {
        return static_cast<int>(closest);
    }

    // Walk forward until a vertex lies on the outward side of the previous
    // seam's inward normal: the spiral continues from the vertex before it.
    const IntPoint normal = PolygonUtils::getVertexInwardNormal(last_polygon, static_cast<unsigned int>(last_seam));
    for (size_t k = 1; k < count; ++k)
    {
        const size_t vertex = (closest + k) % count;
        const IntPoint v = wall[vertex] - last_seam_point;
        const coord_t cross_product = cross(normal, v);
        float angle;
        // A vertex exactly on the line of the normal gets 0 or pi. Both are outside the strict
        // range tested below, so the walk goes on.
        if (cross_product == 0)
        {
            angle = dot(normal, v) >= 0 ? 0.0f : static_cast<float>(M_PI);
        }
        else
        {
            // The minus sign makes this the clockwise angle from the normal, brought into 0 to 2
            // pi. For a normal of (0, 1), a vertex offset of (1, 0) gives pi / 2 and passes, while
            // (-1, 0) gives 3 pi / 2 and does not.
            angle = -std::atan2(static_cast<float>(cross_product), static_cast<float>(dot(normal, v)));
            if (angle < 0.0f)
            {
                angle += static_cast<float>(2.0 * M_PI);
            }
        }
        if (angle > 0.0f && angle < static_cast<float>(M_PI))
        {
            // Steps back one vertex, around the end if needed: with 10 vertices, closest 8 and k
            // 3, vertex 1 passed the test and 0 is returned.
            return static_cast<int>((closest + k - 1) % count);
        }
    }
    logWarning("WARNING: findLayerSeamsForSpiralize() failed to find a suitable seam vertex on layer %d\n", layer_nr);
    return static_cast<int>(closest);
}

// Runs the path optimizer over the outer walls only for the seams it picks; the resulting print
// order is not used here. alignZSeams starts from each line's seam_index, so this pass belongs
// before it.
void SeamPlacement::precomputeWallSeams(SliceMeshStorage& mesh)
{
    const ZSeamConfig seam_config = meshSeamConfig(mesh);
    for (size_t layer_nr = 0; layer_nr < mesh.layers.size(); ++layer_nr)
    {
        // Random seams draw from the layer's own seed, not from whatever this
        // thread drew before: the same bytes at any thread count.
        reseedRandom(static_cast<uint32_t>(layer_nr));
        for (SliceLayerPart& part : mesh.layers[layer_nr].parts)
        {
            // Each part gets its own optimizer with a fixed start point, so the position where
            // another part ended cannot influence its seams.
            PathOrderOptimizer<ExtrusionLine*> optimizer(IntPoint(0, 0), seam_config);
            for (VariableWidthLines& group : part.wall_toolpaths)
            {
                for (ExtrusionLine& line : group)
                {
                    if (line.inset_idx != 0)
                    {
                        continue;
                    }
                    if (line.is_closed)
                    {
                        optimizer.addPolygon(&line);
                    }
                    else
                    {
                        optimizer.addPolyline(&line);
                    }
                }
            }
            optimizer.optimizePolygons();
        }
    }
}

// Moves each outer wall seam to a nearby corner or into line with a seam of the layer below.
// Layers must be handled from the bottom up, as each reads the finished seam_track of the one
// beneath. The tracks are only appended to, so a second run would add the points again.
void SeamPlacement::alignZSeams(SliceMeshStorage& mesh)
{
    const coord_t w = mesh.wall_line_width_0;
    for (size_t layer_nr = 0; layer_nr < mesh.layers.size(); ++layer_nr)
    {
        SliceLayer& layer = mesh.layers[layer_nr];
        const SeamTrack* below = layer_nr > 0 ? &mesh.layers[layer_nr - 1].seam_track : nullptr;
        for (SliceLayerPart& part : layer.parts)
        {
            for (VariableWidthLines& group : part.wall_toolpaths)
            {
                for (ExtrusionLine& line : group)
                {
                    if (line.inset_idx != 0 || line.seam_index < 0 || line.empty())
                    {
                        continue;
                    }
                    if (static_cast<size_t>(line.seam_index) >= line.size())
                    {
                        line.seam_index = 0; // a stale index from before the line was changed
                    }
                    int seam = line.seam_index;
                    const coord_t length = line.getLength();

                    // A corner near the seam is looked for first, whether or not there is a track
                    // below, because it also decides how the seam may be moved afterwards.
                    const Corner corner = findCornerNearSeam(line, seam, length, w);
                    if (corner.found)
                    {
                        seam = corner.vertex;
                    }
                    line.seam_index = seam;
                    // With nothing below to follow, the seam stays, but it is still recorded so
                    // that the next layer has something to align to.
                    if (below == nullptr || below->points.empty())
                    {
                        layer.seam_track.append(position(line, seam));
                        continue;
                    }

                    AABB box;
                    for (const ExtrusionJunction& junction : line)
                    {
                        box.include(junction.p);
                    }
                    const Polygon polygon = line.toPolygon();
                    std::optional<IntPoint> chosen_point;
                    IntPoint projected;
                    size_t i1 = 0;
                    size_t i2 = 0;
                    double best_h = std::numeric_limits<double>::infinity();
                    for (const IntPoint& point : below->points)
                    {
                        const coord_t box_dist2 = box.distanceSquared(point);
                        // The box test is a cheap filter before the search along the polygon.
                        // Nothing useful is lost: the wall is never nearer than its box, and the
                        // limit here, 2000 for a width of 400, is wider than the 1000 allowed
                        // below.
                        if (box_dist2 > 0 && static_cast<coord_t>(std::sqrt(static_cast<double>(box_dist2))) >= 5 * w)
                        {
                            continue;
                        }
                        IntPoint closest;
                        size_t a = 0;
                        size_t b = 0;
                        const double h = static_cast<double>(polygon.closestPointTo(point, closest, a, b));
                        // The nearest wall point must lie within 2.5 widths of the track point and
                        // within 50 widths of the current seam, measured in a straight line. For a
                        // width of 400 that is 1000 and 20000. Among the points that pass, the
                        // smallest distance wins.
                        if (h < 2.5 * static_cast<double>(w) && distance(closest, position(line, seam)) < 50 * w && h < best_h)
                        {
                            best_h = h;
                            chosen_point = point;
                            projected = closest;
                            i1 = a;
                            i2 = b;
                        }
                    }
                    if (! chosen_point)
                    {
                        layer.seam_track.append(position(line, seam));
                        continue;
                    }

                    // A seam on a corner moves only to another corner, and only if that one is
                    // within 5 widths of both the track point and the current seam. Otherwise it
                    // stays where it is, even if the track runs elsewhere.
                    if (corner.found)
                    {
                        const Corner near = findCornerNearProjection(line, length, w, projected, static_cast<int>(i1), static_cast<int>(i2), seam);
                        if (near.found && static_cast<double>(distance(*chosen_point, position(line, near.vertex))) < 5.0 * static_cast<double>(w)
                            && static_cast<double>(distance(position(line, near.vertex), position(line, seam))) < 5.0 * static_cast<double>(w))
                        {
                            seam = near.vertex;
                        }
                    }
                    else
                    {
                        // With a width of 400 this is 20 microns. If the projected point is nearer
                        // than that to an end of its segment, the existing vertex is used, which
                        // avoids adding very short segments.
                        const coord_t snap = static_cast<coord_t>(0.05 * static_cast<double>(w));
                        if (distance(projected, position(line, seam)) > snap)
                        {
                            if (distance(projected, position(line, static_cast<int64_t>(i1))) < snap)
                            {
                                seam = static_cast<int>(i1);
                            }
                            else if (distance(projected, position(line, static_cast<int64_t>(i2))) < snap)
                            {
                                seam = static_cast<int>(i2);
                            }
                            else
                            {
                                // The new junction copies the other values of the one before it
                                // and changes only the position. Inserting shifts all later
                                // indices, so the seam index is set from i1 afterwards.
                                ExtrusionJunction inserted = line.junctions[i1];
                                inserted.p = projected;
                                line.junctions.insert(line.junctions.begin() + static_cast<std::ptrdiff_t>(i1 + 1), inserted);
                                seam = static_cast<int>(i1 + 1);
                            }
                        }
                    }
                    line.seam_index = seam;
                    layer.seam_track.append(position(line, seam));
                }
            }
        }
    }
}

// Measures how sharply the wall turns, using points a probe length away on either side instead of
// the direct neighbours, so tiny segments do not count as corners. A straight run gives 0 and a
// right angle 90. An undefined angle counts as straight.
double SeamPlacement::turnAngle(const ExtrusionLine& line, int vertex, coord_t probe)
{
    const IntPoint before = pointAlongWall(line, vertex, -probe);
    const IntPoint after = pointAlongWall(line, vertex, probe);
    const IntPoint& here = position(line, vertex);
    const double angle = vectorAngleDegrees(here - before, after - here);
    return std::isnan(angle) ? 0.0 : angle;
}

// Looks for the sharpest turn at the seam and close to it. vertex and angle are filled in even
// when no corner is found, so check "found" before using them.
SeamPlacement::Corner SeamPlacement::findCornerNearSeam(const ExtrusionLine& line, int seam_idx, coord_t line_length, coord_t wall_width)
{
    Corner result;
    if (line.empty())
    {
        return result;
    }
    const size_t count = line.size();
    const coord_t probe = std::min(line_length / 2, 4 * wall_width);

    // Neighbours within two wall widths along the line, behind then ahead.
    // At most one lap each way: on a line of zero length the distance never grows.
    std::vector<int> candidates;
    for (const int dir : { -1, 1 })
    {
        int current = wrap(static_cast<int64_t>(seam_idx) + dir, count);
        coord_t walked = distance(position(line, seam_idx), position(line, current));
        for (size_t step = 0; step < count && walked < 2 * wall_width; ++step)
        {
            candidates.push_back(current);
            const int next = wrap(static_cast<int64_t>(current) + dir, count);
            walked += distance(position(line, current), position(line, next));
            current = next;
        }
    }

    double best_angle = turnAngle(line, seam_idx, probe);
    int best_vertex = wrap(seam_idx, count);
    for (const int candidate : candidates)
    {
        const double angle = turnAngle(line, candidate, probe);
        // The strict comparison leaves the seam where it is when a neighbour is only equally
        // sharp.
        if (angle > best_angle)
        {
            best_angle = angle;
            best_vertex = candidate;
        }
    }
    // A weaker turn is enough when no other vertex is close by: 30 degrees counts as a corner for
    // a lone vertex, but not when there are neighbours within two widths.
    result.found = best_angle >= 45.0 || (best_angle >= 22.5 && candidates.empty());
    result.vertex = best_vertex;
    result.angle = best_angle;
    return result;
}

// Looks for a corner between the projected point and the current seam. i1 and i2 are the ends of
// the segment that holds the projection; g is the end from which the way to the seam is shorter,
// and dir the direction of that way.
SeamPlacement::Corner SeamPlacement::findCornerNearProjection(const ExtrusionLine& line, coord_t line_length, coord_t wall_width, const IntPoint& projected, int i1, int i2, int seam_idx)
{
    Corner result;
    if (line.empty())
    {
        return result;
    }
    const int count = static_cast<int>(line.size());
    int g = i2;
    coord_t sum = 0;
    int dir = 0; // 0: the seam is a segment end already
    if (i1 == seam_idx)
    {
        g = i1;
    }
    else if (i2 != seam_idx)
    {
        const int s = seam_idx;
        const bool backward = (i1 >= i2 && i1 - s < s - i2) || (i1 < i2 && (i1 >= s || count + i1 - s < s - i2));
        g = backward ? i1 : i2;
        dir = backward ? -1 : 1;
        sum = walkLength(line, g, s, dir);
        // The rest of the wall without this segment can be walked either way. With a length of
        // 10000 and a segment of 1000, the rest is 9000; a way of 6000 exceeds half of it, so the
        // other end is used and the way is 3000.
        const coord_t rest = line_length - distance(position(line, i2), position(line, i1));
        if (rest / 2 < sum)
        {
            g = backward ? i2 : i1;
            sum = rest - sum;
            dir = -dir;
        }
    }
    if (sum > 4 * wall_width)
    {
        return result;
    }

    const int other = g == i1 ? i2 : i1;
    const coord_t q = distance(position(line, g), projected);
    const coord_t r = distance(position(line, other), projected);
    const coord_t probe = std::min(line_length / 2, 4 * wall_width);
    const double other_angle = turnAngle(line, other, probe);
    const double g_angle = turnAngle(line, g, probe);
    // The far end is preferred if it is sharper and nearer to the projection, or almost as sharp
    // and clearly nearer. With 90 degrees at g, 89 at the other end and distances of 500 and 300,
    // the second rule applies, since 0.8 * 500 is above 300.
    if (other_angle > 45.0)
    {
        const double difference = g_angle - other_angle;
        if ((other_angle > g_angle && r < q) || (difference > 0.0 && difference < 1.5 && 0.8 * static_cast<double>(q) > static_cast<double>(r)))
        {
            result = Corner{ true, other, other_angle };
        }
    }

    // A corner found on the way to the seam replaces the far end chosen above. The walk starts at
    // g, stops before the seam itself and covers less than 2.5 widths from the projection.
    if (dir != 0)
    {
        coord_t walked = distance(position(line, g), projected);
        for (int step = 0; step < count && g != seam_idx && static_cast<double>(walked) < 2.5 * static_cast<double>(wall_width); ++step)
        {
            const double angle = turnAngle(line, g, probe);
            if (angle > 45.0)
            {
                return Corner{ true, g, angle };
            }
            const int next = wrap(static_cast<int64_t>(g) + dir, static_cast<size_t>(count));
            walked += distance(position(line, g), position(line, next));
            g = next;
        }
    }
    return result;
}

// Returns the point at a given distance from a vertex along the closed line; a negative distance
// goes backwards. Distances longer than the line continue into another lap.
IntPoint SeamPlacement::pointAlongWall(const ExtrusionLine& line, int vertex, coord_t distance_along)
{
    if (line.empty())
    {
        return IntPoint(0, 0);
    }
    if (distance_along == 0)
    {
        return position(line, vertex);
    }
    const int dir = distance_along > 0 ? 1 : -1;
    const coord_t target = distance_along > 0 ? distance_along : -distance_along;
    const size_t count = line.size();
    coord_t sum = 0;
    coord_t last_length = 0;
    int reached = wrap(vertex, count);
    int previous = reached;
    size_t steps = 0;
    while (sum < target)
    {
        // When all points coincide the sum never grows, and without this check the loop would not
        // end.
        if (steps == count && sum == 0)
        {
            return position(line, vertex); // a lap of length zero: there is nowhere to go
        }
        previous = reached;
        reached = wrap(static_cast<int64_t>(reached) + dir, count);
        last_length = distance(position(line, previous), position(line, reached));
        sum += last_length;
        ++steps;
    }
    // The last step went too far, so the point lies inside that segment. With a target of 800, a
    // sum of 1500 and a last length of 1000, it is 300 past the previous vertex. last_length
    // cannot be 0 here, because this step is the one that raised the sum above the target.
    if (target < sum)
    {
        const IntPoint& p = position(line, previous);
        const IntPoint segment = position(line, reached) - p;
        const coord_t along = last_length + target - sum;
        // The direction is kept in thousandths so the calculation stays in integers; the result
        // can be off by a small rounding error.
        return IntPoint(p.X + along * (segment.X * 1000 / last_length) / 1000, p.Y + along * (segment.Y * 1000 / last_length) / 1000);
    }
    return position(line, reached);
}

} // namespace plyra
