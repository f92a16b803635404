// Comb: keeps the travel moves of one layer inside the printed area.
#include "plan/comb.h"

#include "storage/mesh_group.h"
#include "plan/line_polygons_crossings.h"
#include "settings/settings_base.h"
#include "storage/slice_data_storage.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_set>

namespace plyra
{

namespace
{

//! Whether a travel of \p delta is no longer than \p limit.
bool notLongerThan(const IntPoint& delta, coord_t limit)
{
    // Testing each axis first means the squares below are taken only of components within the
    // limit. The box is wider than the circle, so the squared length still decides: with a limit
    // of 10, (8, 8) passes here but 128 > 100 rejects it. A zero limit accepts only a zero delta.
    if (std::llabs(delta.X) > limit || std::llabs(delta.Y) > limit)
    {
        return false;
    }
    return vSize2(delta) <= limit * limit;
}

//! The direction of \p vector scaled to \p length (integer arithmetic); (length, 0) for a zero vector.
IntPoint vectorWithLength(const IntPoint& vector, coord_t length)
{
    const coord_t current = vSize(vector);
    // Guards the divisions below; a zero vector has no direction, so the x axis stands in for one.
    if (current == 0)
    {
        return IntPoint(length, 0);
    }
    // Multiplying before dividing keeps the direction: (30, 40) scaled to 100 gives 3000 / 50 and
    // 4000 / 50, so (60, 80), while dividing first would truncate both to 0.
    return IntPoint(vector.X * length / current, vector.Y * length / current);
}

/*!
 * ((x - toward.x) / divisor)² + ((y - toward.y) / divisor)², computed in 64
 * bits and capped at the largest penalty a PenaltyFunction can return, so far
 * points only lose, never wrap around into a bonus.
 */
PenaltyFunction penaltyTowards(const IntPoint& toward, coord_t divisor)
{
    // Both values are captured by copy, so the returned function stays usable after the caller's
    // point is gone.
    return [toward, divisor](IntPoint candidate) -> int {
        // The division is done on integers, so offsets below the divisor cost nothing: with
        // divisor 10, a distance of 9 adds 0 and one of 25 adds 2 * 2 = 4.
        const double dx = static_cast<double>((candidate.X - toward.X) / divisor);
        const double dy = static_cast<double>((candidate.Y - toward.Y) / divisor);
        const double penalty = dx * dx + dy * dy;
        constexpr double cap = static_cast<double>(std::numeric_limits<int>::max());
        // Converting a double beyond the int range is undefined, so the cap is tested before the
        // cast.
        return penalty >= cap ? std::numeric_limits<int>::max() : static_cast<int>(penalty);
    };
}

// The square of a length, or the largest coord_t when it would overflow. Used as a squared
// distance limit, that maximum no longer excludes anything. The sign is lost, so a negative length
// gives a positive square.
coord_t saturatingSquare(coord_t value)
{
    coord_t square;
    if (__builtin_mul_overflow(value, value, &square))
    {
        return std::numeric_limits<coord_t>::max();
    }
    return square;
}

// Compares with half the maximum before doubling, so the product cannot overflow. Only the upper
// end needs a guard because the callers pass squares.
coord_t saturatingDouble(coord_t value)
{
    return value > std::numeric_limits<coord_t>::max() / 2 ? std::numeric_limits<coord_t>::max() : 2 * value;
}

// Narrows a length to a grid cell size of at least 1; zero and negative sizes become 1, and sizes
// too large for int become the largest int.
int toGridCellSize(coord_t size)
{
    return static_cast<int>(std::clamp<coord_t>(size, 1, std::numeric_limits<int>::max()));
}

} // namespace

// The second condition uses the same expression as the cell size in makeOutsideGrid, so it holds
// only when that size is positive before clamping. Integer division matters at the edge: a sum of
// 1 gives 3 / 2 = 1 and passes, a sum of 0 fails.
bool Comb::canComb(coord_t comb_boundary_offset, coord_t travel_avoid_distance)
{
    return comb_boundary_offset > 0 && (comb_boundary_offset + travel_avoid_distance) * 3 / 2 > 0;
}

// Limits are stored squared so that distances can be compared without roots. With a boundary
// offset of 400 and an avoid distance of 600, points move inside over at most 400 (160000
// squared), and a crossing may be about 1414 long (2 * 1000² = 2000000). The outside boundary,
// model outline and their grids are given as callables that capture this, which ties them to the
// address of this object; each grid callable dereferences its own polygons first.
Comb::Comb(const SliceDataStorage& storage,
           int layer_nr,
           const Polygons& comb_boundary_inside_minimum,
           const Polygons& comb_boundary_inside_preferred,
           coord_t comb_boundary_offset,
           coord_t travel_avoid_distance,
           coord_t move_inside_distance)
    : storage(storage)
    , layer_nr(layer_nr)
    , boundary_offset(comb_boundary_offset)
    , max_move_inside_dist2(saturatingSquare(comb_boundary_offset))
    , travel_avoid_distance(travel_avoid_distance)
    , inside_to_outside_offset(comb_boundary_offset + travel_avoid_distance)
    , max_crossing_length2(saturatingDouble(saturatingSquare(comb_boundary_offset + travel_avoid_distance)))
    , usable(canComb(comb_boundary_offset, travel_avoid_distance))
    , boundary_inside(comb_boundary_inside_minimum)
    , boundary_inside_preferred(comb_boundary_inside_preferred)
    , parts_inside(boundary_inside.splitIntoPartsView())
    , parts_inside_preferred(boundary_inside_preferred.splitIntoPartsView())
    , part_by_polygon_inside(partsByPolygon(parts_inside, boundary_inside.size()))
    , part_by_polygon_inside_preferred(partsByPolygon(parts_inside_preferred, boundary_inside_preferred.size()))
    , outside_boundary([this]() { return computeOutsideBoundary(); })
    , model_outline([this]() { return this->storage.getLayerOutlines(this->layer_nr, false); })
    , outside_grid([this]() { return makeOutsideGrid(*outside_boundary); })
    , model_outline_grid([this]() { return makeOutsideGrid(*model_outline); })
    , pull_in_distance(move_inside_distance)
{
    // Without usable offsets the inside grids are not built; calc checks the same flag before it
    // dereferences them.
    if (usable)
    {
        grid_inside = PolygonUtils::createLocToLineGrid(boundary_inside, toGridCellSize(boundary_offset));
        grid_inside_preferred = PolygonUtils::createLocToLineGrid(boundary_inside_preferred, toGridCellSize(boundary_offset));
    }
}

// Grows the layer's outlines by the avoid distance, giving the border that travels outside the
// parts follow. It looks at the extruders used in the whole print, whereas calc asks for those
// used on this layer when it decides whether to avoid parts at all.
Polygons Comb::computeOutsideBoundary() const
{
    // Support and prime tower count as obstacles when any extruder of the
    // print avoids both other parts and supports.
    bool avoid_supports = false;
    const std::vector<bool> used = storage.getExtrudersUsed();
    const int extruder_count = storage.meshgroup->getExtruderCount();
    // The usage list may be shorter than the extruder count, so both bound the index.
    for (int extruder_nr = 0; extruder_nr < extruder_count && static_cast<size_t>(extruder_nr) < used.size(); ++extruder_nr)
    {
        if (! used[extruder_nr])
        {
            continue;
        }
        const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(extruder_nr);
        // Both settings must be on for the same extruder; one such extruder is enough, which is
        // why the search stops there.
        if (train.getSettingBoolean("travel_avoid_other_parts") && train.getSettingBoolean("travel_avoid_supports"))
        {
            avoid_supports = true;
            break;
        }
    }
    const Polygons outlines = storage.getLayerOutlines(layer_nr, avoid_supports);
    return outlines.offset(static_cast<int>(std::clamp<coord_t>(travel_avoid_distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())), ClipperLib::jtMiter, 1.2);
}

// Cells are one and a half times the inside-to-outside distance, so 1000 gives cells of 1500.
// Serves both the outside boundary and the model outline.
std::unique_ptr<LocToLineGrid> Comb::makeOutsideGrid(const Polygons& polygons) const
{
    return PolygonUtils::createLocToLineGrid(polygons, toGridCellSize(inside_to_outside_offset * 3 / 2));
}

// Moves the point itself, through the reference, and returns the index in boundary_inside of the
// polygon it was moved to. NO_INDEX means the caller did not flag the point as inside or no valid
// position was found.
unsigned int Comb::moveInside(bool is_inside, IntPoint& point)
{
    if (! is_inside)
    {
        return NO_INDEX;
    }
    const ClosestPolygonPoint closest
        = PolygonUtils::findAndMoveInside(boundary_inside, point, offset_from_outlines, max_move_inside_dist2, &boundary_inside, grid_inside.get());
    // The first result is handed on as the starting point of this stricter step, and only this
    // step's validity decides the outcome.
    const ClosestPolygonPoint inside = PolygonUtils::ensureInsideOrOutside(boundary_inside, point, closest, offset_from_outlines, &boundary_inside, grid_inside.get());
    return inside.isValid() ? inside.poly_idx : NO_INDEX;
}

// Inverts the part lists into a table from polygon to part. Parts {0, 2} and {1} over four
// polygons give [0, 1, 0, no_part]; a polygon listed twice keeps its first part.
std::vector<size_t> Comb::partsByPolygon(const PartsView& parts, size_t polygon_count)
{
    // Filled once per layer: a plate of many parts asks for the part of a
    // polygon at every travel.
    std::vector<size_t> part_by_polygon(polygon_count, no_part);
    for (size_t part_idx = 0; part_idx < parts.size(); ++part_idx)
    {
        for (const unsigned int poly_idx : parts[part_idx])
        {
            if (poly_idx < polygon_count && part_by_polygon[poly_idx] == no_part)
            {
                part_by_polygon[poly_idx] = part_idx;
            }
        }
    }
    return part_by_polygon;
}

// Indices past the table give no_part, so calc can pass on what moveInside returned without
// checking it.
size_t Comb::partOf(const std::vector<size_t>& part_by_polygon, unsigned int poly_idx)
{
    return poly_idx < part_by_polygon.size() ? part_by_polygon[poly_idx] : no_part;
}

// Appends the legs in travel order: start part, middle, end part. True means the travel can be
// used as combed, and a short travel returns true without any leg. On false, legs added so far
// remain in comb_paths. Both points are copies, so moving them inside does not change the caller's
// points.
bool Comb::calc(const SettingsBaseVirtual& train_settings, IntPoint start_point, IntPoint end_point, CombLegs& comb_paths, bool start_inside, bool end_inside, coord_t straight_limit)
{
    // Tested before usable, so short travels succeed even when there is no boundary to comb in.
    if (notLongerThan(end_point - start_point, straight_limit))
    {
        return true;
    }
    if (! usable)
    {
        return false;
    }
    const bool hop_enabled = train_settings.getSettingBoolean("retraction_hop_enabled");
    // Only when hops are reserved for collisions does an unavoidable obstacle make combing fail;
    // otherwise the route is kept and the obstacle crossed.
    const bool fail_on_unavoidable_obstacles = hop_enabled && train_settings.getSettingBoolean("retraction_hop_only_when_collides");

    // Move both ends inside and find their parts in the preferred boundary.
    const unsigned int start_poly = moveInside(start_inside, start_point);
    const unsigned int end_poly = moveInside(end_inside, end_point);
    const bool start_moved = start_poly != NO_INDEX;
    const bool end_moved = end_poly != NO_INDEX;
    const size_t start_part = partOf(part_by_polygon_inside_preferred, start_poly);
    const size_t end_part = partOf(part_by_polygon_inside_preferred, end_poly);
    const unsigned int end_part_outline = end_part == no_part ? NO_INDEX : parts_inside_preferred[end_part].front();

    // Two ends without a part compare equal as well, so they also take this branch.
    if (start_inside && end_inside && start_part == end_part)
    {
        // Within one part of the preferred boundary.
        CombLeg& leg = comb_paths.addLeg();
        const Polygons part = parts_inside_preferred.assemblePart(start_part);
        // Routes inside a boundary pass a negative crossing offset; the route around the outside
        // further down passes a positive one.
        const bool combed = LinePolygonsCrossings::comb(part, *grid_inside_preferred, start_point, end_point, leg, -offset_from_crossing, straight_limit, fail_on_unavoidable_obstacles);
        // Neither end lies in a part with room to comb in (two parts too thin
        // for a boundary, say): the straight leg between them crosses the air
        // wherever it leaves the model's outline.
        if (start_part == no_part && ! leg.cross_boundary && PolygonUtils::polygonCollidesWithLineSegment(start_point, end_point, **model_outline_grid))
        {
            leg.cross_boundary = true;
        }
        return combed;
    }

    // The points were already moved by the first pair of calls, so this pass starts from the moved
    // positions. Its polygons are looked up in the minimum boundary, which may join ends that the
    // preferred boundary keeps apart.
    const unsigned int start_poly2 = moveInside(start_inside, start_point);
    const unsigned int end_poly2 = moveInside(end_inside, end_point);
    const bool start_inside2 = start_poly2 != NO_INDEX;
    const bool end_inside2 = end_poly2 != NO_INDEX;
    const size_t start_part2 = partOf(part_by_polygon_inside, start_poly2);
    const size_t end_part2 = partOf(part_by_polygon_inside, end_poly2);

    // Both moves must have succeeded here, so two failed moves do not count as lying in the same
    // part.
    if (start_inside2 && end_inside2 && start_part2 == end_part2)
    {
        // Within one part of the minimum boundary, then pulled into the preferred one.
        const size_t leg_idx = comb_paths.size();
        comb_paths.addLeg();
        const Polygons part = parts_inside.assemblePart(start_part2);
        CombLeg combed;
        const bool combed_ok = LinePolygonsCrossings::comb(part, *grid_inside, start_point, end_point, combed, -offset_from_crossing, straight_limit, fail_on_unavoidable_obstacles);
        // The route is combed into a separate leg because pulling reads all its points while
        // appending to the output. This also happens when combing failed.
        pullLegInside(combed, comb_paths[leg_idx]);
        return combed_ok;
    }

    if (hop_enabled && ! train_settings.getSettingBoolean("retraction_hop_only_when_collides"))
    {
        return false; // the travel hops anyway: no need to go around through the outside
    }

    // The first polygon of a part is its outer outline. A missing or empty part gives none, which
    // keeps the index in range.
    const auto outlineOf = [this](const PartsView& parts, size_t part_idx) -> std::optional<ConstPolygonRef> {
        if (part_idx == no_part || parts[part_idx].empty())
        {
            return std::nullopt;
        }
        return boundary_inside[parts[part_idx].front()];
    };
    std::optional<ConstPolygonRef> end_outline;
    if (end_inside2)
    {
        end_outline = end_part_outline != NO_INDEX && end_part_outline < boundary_inside.size() ? std::optional<ConstPolygonRef>(boundary_inside[end_part_outline])
                                                                                               : outlineOf(parts_inside, end_part2);
    }
    Crossing start_crossing(start_point, start_inside2, start_part2, start_inside2 ? outlineOf(parts_inside, start_part2) : std::nullopt, boundary_inside, *grid_inside);
    Crossing end_crossing(end_point, end_inside2, end_part2, end_outline, boundary_inside, *grid_inside);

    // The order matters: the end crossing aims at the point chosen for the start crossing, which
    // before this call is still just the start point.
    start_crossing.findCrossingInOrMid(parts_inside, end_point);
    end_crossing.findCrossingInOrMid(parts_inside, start_crossing.in_or_mid);

    // Close parts: one direct crossing is never longer than two crossings through the outside.
    const bool parts_near = vSize2f(start_crossing.in_or_mid - end_crossing.in_or_mid) < 4.0 * static_cast<double>(inside_to_outside_offset) * static_cast<double>(inside_to_outside_offset);

    bool avoid_parts = false;
    {
        const std::vector<bool> used = storage.getExtrudersUsed(LayerIndex(layer_nr));
        const int extruder_count = storage.meshgroup->getExtruderCount();
        for (int extruder_nr = 0; extruder_nr < extruder_count && static_cast<size_t>(extruder_nr) < used.size(); ++extruder_nr)
        {
            if (used[extruder_nr] && storage.meshgroup->getExtruderTrain(extruder_nr).getSettingBoolean("travel_avoid_other_parts"))
            {
                avoid_parts = true;
                break;
            }
        }
    }

    // Outside points are needed only for the route around other parts. Parts count as near when
    // their crossing points are less than twice the inside-to-outside distance apart, and then
    // this work is skipped.
    if (avoid_parts && ! parts_near)
    {
        if (! start_crossing.findOutside(*outside_boundary, end_crossing.in_or_mid, fail_on_unavoidable_obstacles, *this))
        {
            return false;
        }
        // Aims at the outside point of the start crossing, so that one must be found first.
        if (! end_crossing.findOutside(*outside_boundary, start_crossing.out, fail_on_unavoidable_obstacles, *this))
        {
            return false;
        }
    }

    if (start_inside2)
    {
        // Start leg: from the start to the inside end of its crossing.
        CombLeg& leg = comb_paths.addLeg();
        bool combed = false;
        if (start_moved)
        {
            // The preferred boundary is tried with failing switched on, so that a blocked route is
            // reported and the minimum boundary below gets its turn with the caller's own choice.
            combed = LinePolygonsCrossings::comb(boundary_inside_preferred, *grid_inside_preferred, start_point, start_crossing.in_or_mid, leg, -offset_from_crossing, straight_limit, true);
        }
        if (! combed
            && ! LinePolygonsCrossings::comb(start_crossing.dest_part, *grid_inside, start_point, start_crossing.in_or_mid, leg, -offset_from_crossing, straight_limit, fail_on_unavoidable_obstacles))
        {
            return false;
        }
    }

    // The exact opposite of the condition under which findOutside ran, so the other branch can
    // rely on both out points.
    if (! avoid_parts || parts_near)
    {
        // Middle leg: straight across.
        CombLeg& leg = comb_paths.addLeg();
        comb_paths.through_air = true;
        leg.cross_boundary = true;
        leg.points.push_back(start_crossing.in_or_mid);
        leg.points.push_back(end_crossing.in_or_mid);
        if (parts_near)
        {
            if (start_inside != end_inside)
            {
                leg.cross_boundary = true;
            }
            else if (start_part == end_part)
            {
                // Two ends outside received the same NO_INDEX and so the same part. Their leg
                // counts as a crossing only if the straight line between them hits an outline;
                // near ends in different situations count as crossing without a test.
                const LocToLineGrid& grid = start_inside ? *grid_inside_preferred : **model_outline_grid;
                leg.cross_boundary = PolygonUtils::polygonCollidesWithLineSegment(start_point, end_point, grid);
            }
            else
            {
                leg.cross_boundary = true;
            }
        }
    }
    else
    {
        // Middle leg: through the air around the other parts.
        const size_t leg_idx = comb_paths.size();
        comb_paths.addLeg();
        comb_paths.through_air = true;
        const coord_t direct = vSize(start_crossing.in_or_mid - end_crossing.in_or_mid);
        const coord_t via_outside = vSize(start_crossing.in_or_mid - start_crossing.out) + vSize(end_crossing.in_or_mid - end_crossing.out);
        // Going around costs at least the two steps to the outside. With steps of 1000 and 1200, a
        // direct distance of 2000 goes straight, while 3000 goes around.
        if (direct < via_outside)
        {
            comb_paths[leg_idx].points.push_back(start_crossing.in_or_mid);
            comb_paths[leg_idx].points.push_back(end_crossing.in_or_mid);
        }
        else
        {
            CombLeg around;
            // Combed into a local leg and added only on success, so a failed attempt leaves
            // nothing behind. The leg at leg_idx stays empty in this case.
            if (LinePolygonsCrossings::comb(*outside_boundary, **outside_grid, start_crossing.out, end_crossing.out, around, offset_from_crossing, straight_limit, true))
            {
                comb_paths.legs.push_back(std::move(around));
            }
            else
            {
                // No way around was found, so the travel goes straight across and is marked as
                // crossing. The leg is added even when false is returned just after.
                CombLeg& crossing = comb_paths.addLeg();
                crossing.cross_boundary = true;
                crossing.points.push_back(start_crossing.in_or_mid);
                crossing.points.push_back(end_crossing.in_or_mid);
                if (fail_on_unavoidable_obstacles)
                {
                    return false;
                }
            }
        }
    }

    if (! end_inside)
    {
        return true;
    }
    // The part stays empty when moving the end inside failed, because findCrossingInOrMid returns
    // before assembling it.
    if (end_crossing.dest_part.empty())
    {
        return false; // flagged inside, but its part was not found
    }
    // End leg: from the inside end of its crossing to the end.
    CombLeg& leg = comb_paths.addLeg();
    bool combed = false;
    if (end_moved)
    {
        // Same two attempts as for the start leg, but running from the crossing to the end so that
        // the points stay in travel order.
        combed = LinePolygonsCrossings::comb(boundary_inside_preferred, *grid_inside_preferred, end_crossing.in_or_mid, end_point, leg, -offset_from_crossing, straight_limit, true);
    }
    if (! combed
        && ! LinePolygonsCrossings::comb(end_crossing.dest_part, *grid_inside, end_crossing.in_or_mid, end_point, leg, -offset_from_crossing, straight_limit, fail_on_unavoidable_obstacles))
    {
        return false;
    }
    return true;
}

// Appends the input to the output with its inner points moved further from the boundary. The first
// and last points are copied unchanged so that the leg still meets its neighbours: of four points,
// only the second and third can move.
void Comb::pullLegInside(const CombLeg& input, CombLeg& output) const
{
    if (input.points.empty())
    {
        return;
    }
    output.points.push_back(input.points.front());
    const int distance = static_cast<int>(std::clamp<coord_t>(pull_in_distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // Written as i + 1 so that a leg of one or two points has no inner points to visit.
    for (size_t i = 1; i + 1 < input.points.size(); ++i)
    {
        IntPoint moved = input.points[i];
        PolygonUtils::moveInside(boundary_inside, moved, distance, saturatingSquare(pull_in_distance));
        // A moved point counts only if it landed within the preferred boundary; otherwise the
        // combed point is kept, which is known to belong to the route.
        output.points.push_back(boundary_inside_preferred.inside(moved, false) ? moved : input.points[i]);
    }
    // With a single point, front and back are the same and it must not be written twice.
    if (input.points.size() >= 2)
    {
        output.points.push_back(input.points.back());
    }
}

// Both crossing points begin at the anchor, so an end that is not inside has usable values before
// any search runs.
Comb::Crossing::Crossing(const IntPoint& anchor, bool point_inside, size_t part_index, std::optional<ConstPolygonRef> part_outline, const Polygons& boundary_inside, const LocToLineGrid& grid_inside)
    : point_inside(point_inside)
    , in_or_mid(anchor)
    , out(anchor)
    , part_outline(part_outline)
    , boundary_inside(boundary_inside)
    , grid_inside(grid_inside)
    , anchor(anchor)
    , part_index(part_index)
{
}

// Chooses the point where the travel leaves or enters the part and stores it in in_or_mid, along
// with the assembled part. Must run before findOutside, which starts from that point. An end
// outside keeps its anchor and an empty part.
void Comb::Crossing::findCrossingInOrMid(const PartsView& parts_inside, const IntPoint& close_to)
{
    if (! point_inside)
    {
        in_or_mid = anchor;
        return;
    }
    dest_part = parts_inside.assemblePart(part_index);
    std::unordered_set<unsigned int> part_polygons;
    // Without a part the set stays empty, every segment is skipped and the anchor becomes the
    // candidate.
    if (part_index != no_part)
    {
        part_polygons.insert(parts_inside[part_index].begin(), parts_inside[part_index].end());
    }

    // The outline point near the straight travel that is nearest to where we go,
    // with a little weight on staying near the anchor.
    coord_t best_score = std::numeric_limits<coord_t>::max();
    std::optional<ClosestPolygonPoint> best;
    grid_inside.processLine(std::make_pair(anchor, close_to), [&](const PolygonsPointIndex& segment) {
        if (part_polygons.count(segment.poly_idx) == 0)
        {
            return true;
        }
        const IntPoint a = segment.p();
        const IntPoint b = segment.next().p();
        const IntPoint ab = b - a;
        const coord_t length2 = vSize2(ab);
        // The projection is left multiplied by the segment length, to be compared with the squared
        // length. For a = (0, 0), b = (100, 0) and a target of (30, 40) it is 3000 against 10000,
        // which places x at (30, 0).
        const coord_t projection = dot(close_to - a, ab);
        IntPoint x;
        // Also catches a segment of zero length, whose projection is 0, before the division by its
        // squared length.
        if (projection <= 0)
        {
            x = a;
        }
        else if (projection >= length2)
        {
            x = b;
        }
        else
        {
            // The product grows with the cube of the length: a segment of 3000000 can reach about
            // 2.7e19, beyond 64 bits, so it is formed in 128.
            x = a + IntPoint(static_cast<coord_t>(static_cast<__int128>(ab.X) * projection / length2), static_cast<coord_t>(static_cast<__int128>(ab.Y) * projection / length2));
        }
        // Distance to the target counts ten times as much as distance to the anchor: 40 and 100
        // away give 1600 + 1000 = 2600. On a tie the first point found stays.
        const coord_t score = vSize2(close_to - x) + vSize2(anchor - x) / 10;
        if (score < best_score)
        {
            best_score = score;
            best = ClosestPolygonPoint(x, segment.point_idx, boundary_inside[segment.poly_idx], segment.poly_idx);
        }
        return true;
    });

    IntPoint candidate = best ? best->location : anchor;
    // Shifts the candidate in place to lie inside the part, favouring spots near the anchor. If
    // that fails, the anchor itself serves as the crossing point.
    const ClosestPolygonPoint moved = PolygonUtils::ensureInsideOrOutside(dest_part, candidate, best ? *best : ClosestPolygonPoint(), offset_from_crossing, &boundary_inside, &grid_inside, penaltyTowards(anchor, 10));
    if (moved.isValid())
    {
        // Remembers the polygon actually reached, so that findOutside later searches along that
        // one.
        part_outline = moved.poly;
        in_or_mid = candidate;
    }
    else
    {
        in_or_mid = anchor;
    }
}

// Finds the outside end of the crossing and may also replace in_or_mid by a better pair. Returns
// false only for an inside point whose crossing remains too long while failing on obstacles is
// requested.
bool Comb::Crossing::findOutside(const Polygons& outside, const IntPoint& close_to, bool fail_on_unavoidable_obstacles, Comb& comb)
{
    out = in_or_mid;
    // An outside point already clear of the obstacles needs no move and stays as it is.
    if (point_inside || outside.inside(in_or_mid, true))
    {
        // The search favours a spot one inside-to-outside distance towards the destination, so
        // that the crossing leads the way the travel is going.
        const IntPoint preferred = in_or_mid + vectorWithLength(close_to - in_or_mid, comb.inside_to_outside_offset);
        const std::optional<ClosestPolygonPoint> boundary_point = PolygonUtils::findClose(in_or_mid, outside, **comb.outside_grid, penaltyTowards(preferred, 2));
        if (boundary_point)
        {
            out = PolygonUtils::moveInside(*boundary_point, -offset_from_crossing);
        }
        else
        {
            // With no boundary point close by, the point is moved out without a practical distance
            // limit.
            PolygonUtils::moveInside(outside, out, -offset_from_crossing, std::numeric_limits<int64_t>::max());
        }
    }
    if (! point_inside)
    {
        return true;
    }
    if (vSize2(out - in_or_mid) <= comb.max_crossing_length2)
    {
        return true;
    }

    // Too long: look for a shorter crossing along the part's outline.
    if (part_outline)
    {
        if (const auto crossing = bestOutsideCrossing(outside, *part_outline, anchor, close_to, comb))
        {
            in_or_mid = PolygonUtils::moveInside(crossing->first, offset_from_crossing);
            out = PolygonUtils::moveInside(crossing->second, -offset_from_crossing);
        }
    }
    // If the search found nothing shorter, the long crossing stays in place and is accepted unless
    // failing was requested.
    return ! (fail_on_unavoidable_obstacles && vSize2(out - in_or_mid) > comb.max_crossing_length2);
}

std::optional<std::pair<ClosestPolygonPoint, ClosestPolygonPoint>> Comb::Crossing::bestOutsideCrossing(const Polygons& outside, ConstPolygonRef from, const IntPoint& estimated_start, const IntPoint& estimated_end, Comb& comb)
{
    const coord_t max_crossing2 = comb.max_crossing_length2;
    // Pairs somewhat over the limit are kept because they may still be shortened at the end. A
    // squared limit of 2000000 admits candidates up to 4000000.
    const coord_t skip_beyond = saturatingDouble(max_crossing2);
    std::optional<std::pair<ClosestPolygonPoint, ClosestPolygonPoint>> best;
    coord_t best_score = std::numeric_limits<coord_t>::max();
    bool seen_close = false;
    for (const auto& candidate : PolygonUtils::findClose(from, outside, **comb.outside_grid))
    {
        const coord_t distance2 = vSize2(candidate.second.location - candidate.first.location);
        if (distance2 > skip_beyond)
        {
            continue;
        }
        // The outside point counts for the detour, so that the crossing direction matters.
        const coord_t detour = vSize(candidate.second.location - estimated_start) + vSize(candidate.second.location - estimated_end);
        // Weighs the detour lightly against the crossing length: a detour of 10000 adds 100000000
        // / 1000 = 100000 to the squared distance.
        const coord_t detour_score = saturatingSquare(detour) / 1000;
        const coord_t score = detour_score > std::numeric_limits<coord_t>::max() - distance2 ? std::numeric_limits<coord_t>::max() : distance2 + detour_score;
        const bool close = distance2 <= max_crossing2;
        // The first pair within the limit wins over any longer one whatever its score; from then
        // on only pairs within the limit compete.
        const bool take = seen_close ? (close && score < best_score) : (score < best_score || close);
        if (take)
        {
            best = candidate;
            best_score = score;
            seen_close = seen_close || close;
        }
    }
    if (! best)
    {
        return std::nullopt;
    }
    if (vSize2(best->second.location - best->first.location) > max_crossing2)
    {
        // Slides both points of a too long pair towards a shorter connection, in place; if it is
        // still over the limit, no crossing is returned.
        PolygonUtils::findSmallestConnection(best->first, best->second);
        if (vSize2(best->second.location - best->first.location) > max_crossing2)
        {
            return std::nullopt;
        }
    }
    return best;
}

} // namespace plyra
