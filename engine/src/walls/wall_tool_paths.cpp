// WallToolPaths: the variable-width walls of one outline and the area left inside them.
#include "walls/wall_tool_paths.h"

#include "walls/beading_strategy_factory.h"
#include "walls/skeletal_trapezoidation.h"
#include "storage/slice_data_storage.h"
#include "geometry/polygon_utils.h"
#include "geometry/polyline_stitcher.h"
#include "geometry/simplify.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace plyra
{

namespace
{

constexpr double pi = 3.14159265358979323846;

//! A length setting as the int that the polygon operations take; absurd values are clamped, not wrapped.
int toIntLength(coord_t value)
{
    constexpr coord_t limit = coord_t(1) << 28; // Doubling it still fits an int.
    return static_cast<int>(std::clamp(value, -limit, limit));
}

//! Removes the lines of \p lines for which \p remove holds by moving the last line into their place.
template<typename Predicate>
void removeUnordered(VariableWidthLines& lines, Predicate&& remove)
{
    // The index stays put after a removal, so the line moved in from the back is tested too.
    // Removing A from A, B, C leaves C, B.
    for (size_t i = 0; i < lines.size();)
    {
        if (remove(lines[i]))
        {
            // The last line needs no replacement, just the pop.
            if (i + 1 < lines.size())
            {
                lines[i] = std::move(lines.back());
            }
            lines.pop_back();
        }
        else
        {
            ++i;
        }
    }
}

//! Whether \p line is made of exactly two junctions less than \p max_resolution apart.
bool isShortTwoJunctionLine(const ExtrusionLine& line, coord_t max_resolution)
{
    return line.size() == 2 && vSize(line[1].p - line[0].p) < max_resolution;
}

//! Removes empty wall index lists; the others keep their order (and so their extruder and print order).
void removeEmptyLists(std::vector<VariableWidthLines>& toolpaths)
{
    toolpaths.erase(std::remove_if(toolpaths.begin(), toolpaths.end(), [](const VariableWidthLines& lines) { return lines.empty(); }), toolpaths.end());
}

double absAreaMm2(const ExtrusionLine& line)
{
    // The sign of the area depends on the winding, so it is dropped. An open line is measured as
    // if a straight edge joined its ends. A loop of 2000 by 1000 microns gives 2.0.
    return std::abs(line.toPolygon().area()) / 1000000.0;
}

} // namespace

// Walls are not computed here but on the first call to getToolPaths or getInnerContour.
// small_area_length is half the outer bead width in millimetres, so 400 microns give 0.2;
// prepareOutline squares it into an area limit.
WallToolPaths::WallToolPaths(
    const Polygons& outline,
    coord_t bead_width_0,
    coord_t bead_width_x,
    size_t inset_count,
    coord_t wall_0_inset,
    const SliceMeshStorage& settings)
    : outline(outline)
    , bead_width_0(bead_width_0)
    , bead_width_x(bead_width_x)
    , inset_count(inset_count)
    , wall_0_inset(wall_0_inset)
    , print_thin_walls(settings.fill_outline_gaps)
    , min_feature_size(settings.min_feature_size)
    , min_bead_width(settings.min_bead_width)
    , small_area_length(static_cast<double>(bead_width_0) * 0.5 / 1000.0)
    , settings(settings)
{
}

WallToolPaths::WallToolPaths(const Polygons& outline, coord_t nominal_bead_width, size_t inset_count, coord_t wall_0_inset, const SliceMeshStorage& settings)
    : WallToolPaths(outline, nominal_bead_width, nominal_bead_width, inset_count, wall_0_inset, settings)
{
}

const std::vector<VariableWidthLines>& WallToolPaths::getToolPaths()
{
    // generate sets this flag as its last step. After an early return the list is left as it was,
    // and the next call runs generate again.
    if (! toolpaths_generated)
    {
        generate(settings);
    }
    return toolpaths;
}

const Polygons& WallToolPaths::getInnerContour()
{
    // Without walls the whole outline is left inside. It is returned as given, without the changes
    // prepareOutline makes.
    if (inset_count == 0)
    {
        return outline;
    }
    if (! toolpaths_generated)
    {
        generate(settings);
    }
    return inner_contour;
}

// The minimum width is in millimetres and the line width in microns, hence the factor 1000. With
// 0.34 and 400, |680 - 400| * 100 / 400 is 70 percent, so the result is 0.7.
double WallToolPaths::splitMiddleThreshold(double min_even_wall_line_width, coord_t wall_line_width_0)
{
    double percent = 99;
    if (wall_line_width_0 > 0)
    {
        // The absolute value makes widths below half the outer width act like widths above it.
        percent = std::abs(2.0 * min_even_wall_line_width * 1000.0 - static_cast<double>(wall_line_width_0)) * 100.0 / static_cast<double>(wall_line_width_0);
    }
    // A setting that is NaN or infinite ends at the same 99 percent as an outer width of zero or
    // less.
    if (! std::isfinite(percent))
    {
        percent = 99;
    }
    return std::max(1.0, std::min(99.0, percent)) / 100.0;
}

// Here the width is compared directly, without the doubling of splitMiddleThreshold: 0.34 mm
// against 400 microns is 85 percent, giving 0.85. The result stays between 0.01 and 0.99.
double WallToolPaths::addMiddleThreshold(double min_odd_wall_line_width, coord_t wall_line_width_x)
{
    double percent = 99;
    if (wall_line_width_x > 0)
    {
        percent = min_odd_wall_line_width * 1000.0 * 100.0 / static_cast<double>(wall_line_width_x);
    }
    if (! std::isfinite(percent))
    {
        percent = 99;
    }
    return std::max(1.0, std::min(99.0, percent)) / 100.0;
}

BeadingStrategyPtr WallToolPaths::makeBeadingStrategy(const SliceMeshStorage& settings) const
{
    // The thresholds use the line widths from the settings, while the strategy itself gets the
    // bead widths passed to the constructor; the two can differ.
    const double wall_split_middle_threshold = splitMiddleThreshold(settings.min_even_wall_line_width, settings.wall_line_width_0);
    const double wall_add_middle_threshold = addMiddleThreshold(settings.min_odd_wall_line_width, settings.wall_line_width_x);
    // Each inset counts as two beads, one on either side of the middle, so 3 insets allow 6.
    // Doubling 2^62 - 1 still fits a signed 64-bit integer; counts from there up become the
    // largest coord_t instead of overflowing.
    constexpr size_t largest_halvable = (size_t(1) << 62) - 1;
    const coord_t max_bead_count
        = inset_count >= largest_halvable ? std::numeric_limits<coord_t>::max() : static_cast<coord_t>(inset_count) * 2;

    return BeadingStrategyFactory::makeStrategy(
        bead_width_0,
        bead_width_x,
        settings.wall_transition_length,
        settings.wall_transition_angle,
        print_thin_walls,
        min_bead_width,
        min_feature_size,
        wall_split_middle_threshold,
        wall_add_middle_threshold,
        max_bead_count,
        wall_0_inset,
        settings.wall_distribution_count,
        0.5);
}

const Polygons& WallToolPaths::getPreparedOutline()
{
    // The result is kept for generate, which moves it out when it runs with the same settings and
    // clears the flag. Copy the returned outline if it is needed after the walls are generated.
    if (! outline_prepared)
    {
        prepared_outline = prepareOutline(settings);
        outline_prepared = true;
    }
    return prepared_outline;
}

coord_t WallToolPaths::singleBeadMaxThickness() const
{
    // Below this thickness the strategy keeps one bead; above it, it splits into two.
    return makeBeadingStrategy(settings)->getTransitionThickness(1);
}

coord_t WallToolPaths::singleBeadMinThickness() const
{
    // The argument is the bead count below the transition, so 0 asks where the first bead appears.
    // As in singleBeadMaxThickness, a new strategy is built on each call.
    return makeBeadingStrategy(settings)->getTransitionThickness(0);
}

Polygons WallToolPaths::prepareOutline(const SliceMeshStorage& settings) const
{
    const int max_resolution = toIntLength(settings.meshfix_maximum_resolution);
    const int max_deviation = toIntLength(settings.meshfix_maximum_deviation);
    // Half the allowed deviation less one micron: 25 gives 11.
    const coord_t epsilon_offset = settings.meshfix_maximum_deviation / 2 - 1;
    const double small_area = small_area_length * small_area_length;

    // Open and close: slivers narrower than about the minimum feature (or wall) width go.
    const coord_t open_close_width = settings.fill_outline_gaps ? settings.min_feature_size : settings.min_wall_line_width;
    // For a width of 100 the distance is 45, so strips narrower than about 90 vanish in the first
    // shrink.
    const int open_close_distance = toIntLength(open_close_width / 2 - 5);
    // Shrinking by 45, growing by 90 and shrinking by 45 ends at the original size. The growth in
    // the middle also closes gaps narrower than about 90.
    Polygons prepared = outline.offset(-open_close_distance).offset(open_close_distance * 2).offset(-open_close_distance);

    prepared.removeSmallAreas(small_area, false);
    prepared.simplify(max_resolution, max_deviation, false);
    // Simplifying can make edges cross, so crossings are repaired after it.
    PolygonUtils::fixSelfIntersections(epsilon_offset, prepared);
    prepared.removeDegenerateVerts();

    for (size_t path_idx = 0; path_idx < prepared.size();)
    {
        PolygonRef path = prepared[path_idx];
        // The remainder leaves 0.005 unchanged, an angle in radians of about 0.29 degrees.
        path.removeColinearEdges(std::fmod(0.005, 2 * pi));
        // Fewer than three vertices enclose no area. Removing colinear edges can bring a path down
        // to this.
        if (path.size() < 3)
        {
            prepared.remove(path_idx); // The last path moves here and is examined next.
        }
        else
        {
            path_idx++;
        }
    }

    // The loop above changed the paths again, so the repair, the simplification and the removal of
    // small areas get a second round.
    PolygonUtils::fixSelfIntersections(epsilon_offset, prepared);
    prepared.simplify(max_resolution, max_deviation, false);
    prepared.removeDegenerateVerts();
    prepared.removeSmallAreas(small_area, false);
    prepared = prepared.unionPolygons();
    // The union can add vertices where paths crossed, so the result is simplified once more.
    prepared.simplify(max_resolution, max_deviation, false);
    return prepared;
}

void WallToolPaths::generate(const SliceMeshStorage& settings)
{
    // Returning here leaves toolpaths, inner_contour and the flags untouched.
    if (bead_width_0 <= 0 || bead_width_x <= 0)
    {
        return; // Walls of no width print nothing; the caller reports the setting.
    }

    // The outline prepared ahead from these same settings is taken, not made again.
    const Polygons prepared_outline = outline_prepared && &settings == &this->settings ? std::move(this->prepared_outline) : prepareOutline(settings);
    // The member may have been moved from just above, so it must not count as prepared any longer;
    // getPreparedOutline would otherwise return whatever the move left behind.
    outline_prepared = false;
    if (prepared_outline.area() <= 0)
    {
        return;
    }

    // Declared outside the block below because wall_maker is given the strategy by reference and
    // must not outlive it.
    const BeadingStrategyPtr beading_strategy = makeBeadingStrategy(settings);

    {
        // The block ends the life of wall_maker, and of what it holds, before the lines are
        // processed further.
        SkeletalTrapezoidation wall_maker(
            prepared_outline,
            *beading_strategy,
            beading_strategy->getTransitioningAngle(),
            settings.wall_transition_filter_distance,
            settings.wall_transition_filter_deviation,
            settings.wall_transition_length);
        toolpaths.clear();
        wall_maker.generateToolpaths(toolpaths);
    }

    // The order matters. Stitching comes first so that later steps judge whole lines instead of
    // fragments, and because it sets is_closed, which they read. The inner contour is taken out
    // after simplifying and merging, so it gets the same treatment as the walls. Areas come last,
    // when the shapes are final.
    stitchToolPaths(toolpaths, settings.wall_line_width_x);
    removeSmallLines(toolpaths, settings.wall_line_width_x, settings.min_region_area);
    simplifyToolPaths(toolpaths, settings.meshfix_maximum_resolution, settings.meshfix_maximum_deviation, settings.meshfix_maximum_extrusion_area_deviation);
    mergeShortSegments(toolpaths, settings.meshfix_maximum_resolution, settings.meshfix_maximum_deviation);
    separateOutInnerContour();
    removeEmptyToolPaths(toolpaths);
    removeTinyLines(toolpaths, settings.meshfix_maximum_resolution);
    setLineAreas(toolpaths);
    toolpaths_generated = true;
}

void WallToolPaths::stitchToolPaths(std::vector<VariableWidthLines>& toolpaths, coord_t wall_line_width_x)
{
    // One micron less than a line width, so 400 gives 399 and ends a full line width apart stay
    // separate.
    const coord_t stitch_distance = wall_line_width_x - 1;
    for (VariableWidthLines& wall_lines : toolpaths)
    {
        VariableWidthLines stitched_polylines;
        VariableWidthLines closed_polygons;
        PolylineStitcher<VariableWidthLines, ExtrusionLine, ExtrusionJunction>::stitch(std::move(wall_lines), stitched_polylines, closed_polygons, stitch_distance, 10);
        // The list was moved into the stitcher, so it is refilled here: open lines first, loops
        // after them.
        wall_lines = std::move(stitched_polylines);
        for (ExtrusionLine& loop : closed_polygons)
        {
            if (loop.junctions.empty())
            {
                continue;
            }
            // The steps after this rely on the flag to tell loops from open lines: the area test,
            // simplifying, merging, the inner contour and the line areas.
            loop.is_closed = true;
            wall_lines.push_back(std::move(loop));
        }
    }
}

void WallToolPaths::removeSmallLines(std::vector<VariableWidthLines>& toolpaths, coord_t wall_line_width_x, double min_region_area)
{
    // The zero-width marker lines are still in these lists, so a marker loop around an area below
    // min_region_area goes as well and adds nothing to the inner contour.
    for (VariableWidthLines& inset : toolpaths)
    {
        removeUnordered(
            inset,
            [&](ExtrusionLine& line)
            {
                // An empty line gets width 0; starting from the maximum would make the length
                // limit below enormous.
                coord_t min_width = line.empty() ? 0 : std::numeric_limits<coord_t>::max();
                for (const ExtrusionJunction& junction : line)
                {
                    min_width = std::min(min_width, junction.w);
                }
                if (! line.is_closed)
                {
                    // Open lines that are not odd stay, whatever their length.
                    if (! line.is_odd)
                    {
                        return false;
                    }
                    // The length test comes first because isNegligibleOddLine may erase junctions.
                    // With a narrowest width of 300, lines shorter than 150 go without it.
                    return line.isShorterThan(min_width / 2) || isNegligibleOddLine(line, wall_line_width_x, min_region_area);
                }
                // The strict comparison keeps a loop of exactly the minimum area, and keeps every
                // loop when the minimum is 0.
                return min_region_area > absAreaMm2(line);
            });
    }
}

// The line is thinned in place, and the thinning stays even when the answer is false and the line
// is kept.
bool WallToolPaths::isNegligibleOddLine(ExtrusionLine& line, coord_t wall_line_width_x, double min_region_area)
{
    const double width = static_cast<double>(wall_line_width_x);
    if (line.size() < 3)
    {
        // With a line width of 400, two junctions 150 apart are negligible and two that are 200
        // apart are not. A line of one junction or none counts as length 0.
        const coord_t distance = line.size() >= 2 ? vSize(line[1].p - line[0].p) : 0;
        return width * 0.5 > static_cast<double>(distance);
    }

    // Thin out junctions where the line goes on nearly straight over a short step.
    for (size_t i = 1; i + 1 < line.size();)
    {
        const IntPoint a = line[i].p - line[i - 1].p;
        const IntPoint b = line[i + 1].p - line[i].p;
        const coord_t a_length = vSize(a);
        const coord_t b_length = vSize(b);
        bool remove = false;
        if (a_length == 0 || b_length == 0)
        {
            remove = true; // A repeated junction has no direction to measure an angle with.
        }
        else
        {
            const double ax = static_cast<double>(a.X) / 1000.0;
            const double ay = static_cast<double>(a.Y) / 1000.0;
            const double bx = static_cast<double>(b.X) / 1000.0;
            const double by = static_cast<double>(b.Y) / 1000.0;
            // The lengths are rounded to integers, so the quotient can fall slightly outside -1 to
            // 1; without the clamp below, acos would return NaN.
            const double cosine = (ax * bx + ay * by) / ((static_cast<double>(a_length) / 1000.0) * (static_cast<double>(b_length) / 1000.0));
            const int angle_degrees = static_cast<int>(std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / pi);
            // With a line width of 400, a junction goes when one of its two steps is under 40
            // microns and the line turns by less than 45 degrees there.
            remove = (width * 0.1 > static_cast<double>(a_length) || width * 0.1 > static_cast<double>(b_length)) && angle_degrees < 45;
        }
        if (remove)
        {
            // The index stays, so the next junction is measured from the same predecessor. The
            // first and last junctions are outside the loop's range and keep their place.
            line.junctions.erase(line.junctions.begin() + static_cast<std::ptrdiff_t>(i));
        }
        else
        {
            i++;
        }
        // Thinning ends once three junctions remain, so a line that came in with four or more
        // still has a shape whose area can be measured.
        if (line.size() == 3)
        {
            break;
        }
    }

    // The farthest distance from the first junction, not the length along the line: a line that
    // curls back on itself has a small reach. With a width of 400, a reach above 200 keeps the
    // line.
    coord_t reach = 0;
    for (size_t i = 1; i < line.size(); i++)
    {
        reach = std::max(reach, vSize(line[i].p - line[0].p));
    }
    if (static_cast<double>(reach) > width * 0.5)
    {
        return false;
    }
    // Unlike the test for loops, equality counts as negligible here, so a compact line with no
    // area goes even when the minimum is 0.
    return absAreaMm2(line) <= min_region_area;
}

void WallToolPaths::simplifyToolPaths(std::vector<VariableWidthLines>& toolpaths, coord_t max_resolution, coord_t max_deviation, coord_t max_area_deviation)
{
    const Simplify simplifier(max_resolution, max_deviation, max_area_deviation);
    for (VariableWidthLines& inset : toolpaths)
    {
        for (ExtrusionLine& line : inset)
        {
            line = simplifier.extrusionLine(line, line.is_closed);
        }
    }
    // A separate pass after simplifying, because that can leave a line with just two junctions.
    // Empty lines pass this test and are left for removeTinyLines.
    for (VariableWidthLines& inset : toolpaths)
    {
        removeUnordered(inset, [&](const ExtrusionLine& line) { return isShortTwoJunctionLine(line, max_resolution); });
    }
    removeEmptyLists(toolpaths);
}

void WallToolPaths::mergeShortSegments(std::vector<VariableWidthLines>& toolpaths, coord_t max_resolution, coord_t max_deviation)
{
    for (VariableWidthLines& inset : toolpaths)
    {
        for (ExtrusionLine& line : inset)
        {
            // Open lines are left alone, and a loop is not reduced below three junctions, the
            // fewest that can enclose an area.
            if (! line.is_closed || line.size() < 4)
            {
                continue;
            }
            std::vector<ExtrusionJunction>& junctions = line.junctions;
            size_t j = 0;
            while (j < junctions.size() && junctions.size() > 3)
            {
                const size_t n = junctions.size();
                // Neighbours wrap around the loop. Adding n before subtracting 1 keeps the
                // unsigned index from wrapping when j is 0.
                const ExtrusionJunction& p = junctions[(j + n - 1) % n];
                const ExtrusionJunction& a = junctions[j];
                ExtrusionJunction& b = junctions[(j + 1) % n];
                const ExtrusionJunction& q = junctions[(j + 2) % n];
                const coord_t step = vSize(b.p - a.p);
                bool merge = false;
                // With a resolution of 500, steps under 50 microns are merged whatever the widths
                // are.
                if (step == 0 || step < max_resolution / 10)
                {
                    merge = true; // Also covers a resolution below 10 microns, where the test below would divide by 0.
                }
                else
                {
                    // Longer steps merge when the widths are nearly equal and both neighbouring
                    // segments are much longer. A step of 20 needs neighbours of at least 220, as
                    // the integer quotient must exceed 10. For zero-width marker junctions the
                    // width limit is 0, so this test fails and the one above decides alone.
                    merge = std::llabs(a.w - p.w) < a.w / 10 && std::llabs(b.w - a.w) < a.w / 10 && step < max_deviation && vSize(a.p - p.p) / step > 10
                         && vSize(q.p - b.p) / step > 10;
                }
                if (merge)
                {
                    // The midpoint and mean width go into b before a is erased; the erase
                    // invalidates all four references. b then moves to index j, so the merged
                    // junction is examined again with its new neighbours.
                    b.p = IntPoint((a.p.X + b.p.X) / 2, (a.p.Y + b.p.Y) / 2);
                    b.w = (a.w + b.w) / 2;
                    junctions.erase(junctions.begin() + static_cast<std::ptrdiff_t>(j));
                }
                else
                {
                    j++;
                }
            }
        }
    }
}

void WallToolPaths::separateOutInnerContour()
{
    // Cleared first so that contours from an earlier run do not add up.
    inner_contour.clear();
    std::vector<VariableWidthLines> actual_toolpaths;
    actual_toolpaths.reserve(toolpaths.size());
    for (VariableWidthLines& inset : toolpaths)
    {
        if (inset.empty())
        {
            continue;
        }
        // The zero-width marker beads form the lines along the inner contour.
        bool is_contour = false;
        // The last line that has junctions decides for the whole list, so markers and real walls
        // must not share one. Empty lines have no front junction to read and are passed over.
        for (auto line = inset.rbegin(); line != inset.rend(); ++line)
        {
            if (! line->empty())
            {
                is_contour = line->front().w == 0;
                break;
            }
        }
        if (is_contour)
        {
            for (const ExtrusionLine& line : inset)
            {
                // Open or odd marker lines bound no area. They are dropped with the rest of the
                // list, since a marker list is not passed on to actual_toolpaths.
                if (! line.is_odd && line.is_closed)
                {
                    inner_contour.add(line.toPolygon());
                }
            }
        }
        else
        {
            actual_toolpaths.push_back(std::move(inset));
        }
    }
    toolpaths = std::move(actual_toolpaths);
    // The even-odd rule makes outlines positive and holes negative whatever the winding of the lines.
    inner_contour = inner_contour.unionEvenOdd();
}

void WallToolPaths::removeEmptyToolPaths(std::vector<VariableWidthLines>& toolpaths)
{
    removeEmptyLists(toolpaths);
}

void WallToolPaths::removeTinyLines(std::vector<VariableWidthLines>& toolpaths, coord_t max_resolution)
{
    for (VariableWidthLines& inset : toolpaths)
    {
        // This pass also drops empty lines. It runs after the inner contour was taken out, so it
        // can't change that area.
        removeUnordered(inset, [&](const ExtrusionLine& line) { return line.empty() || isShortTwoJunctionLine(line, max_resolution); });
    }
    removeEmptyLists(toolpaths);
}

void WallToolPaths::setLineAreas(std::vector<VariableWidthLines>& toolpaths)
{
    for (VariableWidthLines& inset : toolpaths)
    {
        for (ExtrusionLine& line : inset)
        {
            // Both fields are set on each line, so no earlier value remains. A loop gets its area
            // in square millimetres whatever its winding, and an open line gets 0.
            line.area_open = 0.0;
            line.area_closed = line.is_closed ? absAreaMm2(line) : 0.0;
        }
    }
}

} // namespace plyra
