// Tests of the variable-width wall generator: the walls of simple shapes, the
// strategy thresholds and each post-processing step.
#include "testsupport/models.h"
#include "walls/wall_tool_paths.h"

#include "slicing/slicer.h"
#include "testsupport/wall_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>

namespace plyra::test
{
namespace
{

// Drives WallToolPaths from an outline to its finished walls and checks them. The shape tests take
// the mesh of a WallPrint for its settings, build WallToolPaths on an outline and read
// getToolPaths, or getInnerContour for the area left inside; the others call the static
// post-processing steps and threshold functions on values made by hand. Coordinates and junction
// widths are microns, while line areas are mm². describe writes the lines out for failure
// messages, and the last test also compares two runs by that text, so a field left out of it goes
// unchecked there.
std::string describe(const std::vector<VariableWidthLines>& toolpaths)
{
    std::ostringstream out;
    for (size_t inset = 0; inset < toolpaths.size(); inset++)
    {
        for (const ExtrusionLine& line : toolpaths[inset])
        {
            out << "list " << inset << " inset " << line.inset_idx << (line.is_odd ? " odd" : " even") << (line.is_closed ? " closed" : " open") << ":";
            for (const ExtrusionJunction& j : line)
            {
                out << " (" << j.p.X << "," << j.p.Y << " w" << j.w << ")";
            }
            out << "\n";
        }
    }
    return out.str();
}

//! The junctions of all lines whose x lies in [min_x, max_x].
std::vector<ExtrusionJunction> junctionsBetween(const std::vector<VariableWidthLines>& toolpaths, coord_t min_x, coord_t max_x)
{
    std::vector<ExtrusionJunction> result;
    for (const VariableWidthLines& lines : toolpaths)
    {
        for (const ExtrusionLine& line : lines)
        {
            for (const ExtrusionJunction& junction : line)
            {
                if (junction.p.X >= min_x && junction.p.X <= max_x)
                {
                    result.push_back(junction);
                }
            }
        }
    }
    return result;
}

TEST(WallToolPaths, StripTwoWidthsWideGetsTwoOuterLinesHalfAWidthFromEachSide)
{
    WallPrint print;
    const Polygons strip = rectangle(0, 0, 20000, 800);
    // Three walls are allowed, but 800 is only as wide as two beads of 400, so only inset 0 can
    // appear.
    WallToolPaths walls(strip, 400, 400, 3, 0, *print.mesh);
    const std::vector<VariableWidthLines>& toolpaths = walls.getToolPaths();
    ASSERT_FALSE(toolpaths.empty()) << describe(toolpaths);
    EXPECT_TRUE(walls.isGenerated());
    SCOPED_TRACE(describe(toolpaths));
    for (const VariableWidthLines& lines : toolpaths)
    {
        for (const ExtrusionLine& line : lines)
        {
            EXPECT_FALSE(line.is_odd);
            EXPECT_EQ(line.inset_idx, 0u);
        }
    }
    // One loop around the strip's centre line (simplification keeps only its corners).
    ASSERT_EQ(toolpaths.size(), 1u);
    ASSERT_EQ(toolpaths[0].size(), 1u);
    const ExtrusionLine& loop = toolpaths[0][0];
    EXPECT_TRUE(loop.is_closed);
    for (const ExtrusionJunction& junction : loop)
    {
        EXPECT_TRUE(std::llabs(junction.p.Y - 200) <= 5 || std::llabs(junction.p.Y - 600) <= 5) << junction.p.Y;
        EXPECT_NEAR(junction.w, 400, 5);
    }
    // The loop runs 200 inside the outline, so its sides are 20000 − 400 and 800 − 400 long.
    EXPECT_NEAR(loop.getLength(), 2 * 19600 + 2 * 400, 50);
    // The area is that inside the centre line of the bead, 19.6 × 0.4 = 7.84 mm², not the strip's
    // 16 mm².
    EXPECT_NEAR(loop.area_closed, 19.6 * 0.4, 0.05);
    EXPECT_EQ(loop.area_open, 0.0);
}

TEST(WallToolPaths, StripThreeWidthsWideAddsOneOddCentreLine)
{
    WallPrint print;
    const Polygons strip = rectangle(0, 0, 20000, 1200);
    WallToolPaths walls(strip, 400, 400, 3, 0, *print.mesh);
    const std::vector<VariableWidthLines>& toolpaths = walls.getToolPaths();
    SCOPED_TRACE(describe(toolpaths));
    ASSERT_EQ(toolpaths.size(), 2u);
    coord_t odd_length = 0;
    for (const VariableWidthLines& lines : toolpaths)
    {
        for (const ExtrusionLine& line : lines)
        {
            if (! line.is_odd)
            {
                continue;
            }
            EXPECT_EQ(line.inset_idx, 1u);
            EXPECT_FALSE(line.is_closed);
            odd_length += line.getLength();
            for (const ExtrusionJunction& junction : line)
            {
                EXPECT_NEAR(junction.p.Y, 600, 5);
            }
        }
    }
    // Made once: the quads on both sides of the centre line reach it.
    EXPECT_GT(odd_length, 15000);
    EXPECT_LT(odd_length, 20000);
    for (const ExtrusionJunction& junction : junctionsBetween(toolpaths, 2000, 18000))
    {
        EXPECT_TRUE(std::llabs(junction.p.Y - 200) <= 5 || std::llabs(junction.p.Y - 600) <= 5 || std::llabs(junction.p.Y - 1000) <= 5) << junction.p.Y;
    }
}

TEST(WallToolPaths, InnerContourLiesInsideTheWalls)
{
    WallPrint print;
    const Polygons square = rectangle(0, 0, 10000, 10000);
    WallToolPaths walls(square, 400, 400, 3, 0, *print.mesh);
    const std::vector<VariableWidthLines>& toolpaths = walls.getToolPaths();
    SCOPED_TRACE(describe(toolpaths));
    ASSERT_EQ(toolpaths.size(), 3u);
    for (size_t inset = 0; inset < toolpaths.size(); inset++)
    {
        ASSERT_EQ(toolpaths[inset].size(), 1u);
        const ExtrusionLine& loop = toolpaths[inset][0];
        EXPECT_TRUE(loop.is_closed);
        EXPECT_EQ(loop.inset_idx, inset);
        // Centre lines of neighbouring walls are 400 apart on both sides, so the loops measure
        // 9600, 8800 and 8000.
        const coord_t side = 10000 - 400 - 800 * static_cast<coord_t>(inset);
        // Dividing by 1e6 turns square microns into mm². The tolerance equals a shift of each side
        // by 12.5 microns, as 4 × side × 0.0125 = 0.05 × side.
        EXPECT_NEAR(loop.area_closed, side * side / 1e6, 0.05 * side / 1000.0);
    }
    // Three walls of 400 leave a square of 10000 − 2 × 1200 inside.
    const Polygons& inner = walls.getInnerContour();
    EXPECT_NEAR(inner.area(), 7600.0 * 7600.0, 7600.0 * 20);
}

TEST(WallToolPaths, PartNarrowerThanTheOpenCloseDistanceGetsNothing)
{
    // The strip is 300 thick, under the 0.34 mm set here, and with gap filling off nothing of it
    // is left to make walls from.
    WallPrint print(Settings{ { "fill_outline_gaps", "false" }, { "min_wall_line_width", "0.34" } });
    const Polygons strip = rectangle(0, 0, 20000, 300);
    WallToolPaths walls(strip, 400, 400, 3, 0, *print.mesh);
    EXPECT_TRUE(walls.getToolPaths().empty());
    // Here the inner contour is empty too, whereas without walls, as in the next test, it is the
    // whole outline.
    EXPECT_TRUE(walls.getInnerContour().empty());
    EXPECT_FALSE(walls.isGenerated());
}

TEST(WallToolPaths, WithoutWallsTheInnerContourIsTheOutline)
{
    WallPrint print;
    const Polygons square = rectangle(0, 0, 5000, 5000);
    WallToolPaths walls(square, 400, 0, 0, *print.mesh);
    EXPECT_EQ(walls.getInnerContour().area(), square.area());
    EXPECT_FALSE(walls.isGenerated());
}

TEST(WallToolPaths, ThresholdsAreClampedPercentagesOfTheWidths)
{
    // The setting is in mm and the width in microns, so 0.34 gives 2 × 340 / 400 − 1 = 0.70. In
    // the same way 0.1 gives −0.5, which counts as 0.50, and 0.2 gives 0, raised to the lower
    // limit of 0.01.
    EXPECT_NEAR(WallToolPaths::splitMiddleThreshold(0.34, 400), 0.70, 1e-9);
    // The absolute value: widths below half the outer width act like widths above it.
    EXPECT_NEAR(WallToolPaths::splitMiddleThreshold(0.1, 400), 0.50, 1e-9);
    EXPECT_NEAR(WallToolPaths::splitMiddleThreshold(0.2, 400), 0.01, 1e-9);
    // This threshold is the plain ratio: 500 / 400 = 1.25 is cut to 0.99, and 340 / 400 = 0.85
    // stays as it is.
    EXPECT_NEAR(WallToolPaths::addMiddleThreshold(0.5, 400), 0.99, 1e-9);
    EXPECT_NEAR(WallToolPaths::addMiddleThreshold(0.34, 400), 0.85, 1e-9);
    EXPECT_NEAR(WallToolPaths::addMiddleThreshold(0.0, 400), 0.01, 1e-9);
    // A width of 0 would divide by zero: it counts as the top of the range.
    EXPECT_NEAR(WallToolPaths::splitMiddleThreshold(0.34, 0), 0.99, 1e-9);
    EXPECT_NEAR(WallToolPaths::addMiddleThreshold(0.34, 0), 0.99, 1e-9);
}

// Builds a line whose junctions share one width and one inset index. The points are taken as
// given: for a closed line the callers don't repeat the first point, and is_closed alone stands
// for the closing segment.
ExtrusionLine line(std::initializer_list<IntPoint> points, coord_t width, bool is_odd, bool is_closed = false, size_t inset = 0)
{
    ExtrusionLine result(inset, is_odd);
    result.is_closed = is_closed;
    for (const IntPoint& p : points)
    {
        result.emplace_back(p, width, inset);
    }
    return result;
}

TEST(WallToolPaths, RemoveSmallLinesKeepsEvenOpenLinesAndDropsTinyOddAndSmallClosedOnes)
{
    // The numbers behind the rows: the odd line of 150 is shorter than half the width of 400, the
    // 250 × 200 loops cover 0.05 mm², under their limit of 0.1, and the large loop covers 1 mm².
    // The even open line is kept although it is only 5 long and its limit is 1 mm².
    const struct
    {
        const char* name;
        ExtrusionLine line;
        double min_region_area;
        bool kept;
    } cases[] = {
        { "short odd open line", line({ { 0, 0 }, { 150, 0 } }, 400, true), 0.0, false },
        { "long odd open line", line({ { 0, 0 }, { 5000, 0 } }, 400, true), 0.0, true },
        { "short even open line", line({ { 0, 0 }, { 5, 0 } }, 400, false), 1.0, true },
        { "odd blob within half a width", line({ { 0, 0 }, { 100, 0 }, { 100, 100 }, { 0, 100 } }, 400, true), 0.1, false },
        { "small closed even loop", line({ { 0, 0 }, { 250, 0 }, { 250, 200 }, { 0, 200 } }, 400, false, true), 0.1, false },
        { "small closed odd loop", line({ { 0, 0 }, { 250, 0 }, { 250, 200 }, { 0, 200 } }, 400, true, true), 0.1, false },
        { "large closed loop", line({ { 0, 0 }, { 1000, 0 }, { 1000, 1000 }, { 0, 1000 } }, 400, false, true), 0.1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<VariableWidthLines> toolpaths(1);
        toolpaths[0].push_back(c.line);
        WallToolPaths::removeSmallLines(toolpaths, 400, c.min_region_area);
        // removeSmallLines empties a list but leaves it in place, so toolpaths[0] still exists;
        // simplifyToolPaths and removeTinyLines also drop the emptied lists.
        EXPECT_EQ(toolpaths[0].size(), c.kept ? 1u : 0u);
    }
}

TEST(WallToolPaths, NegligibleOddLineTestSurvivesRepeatedJunctions)
{
    // Repeated junctions make segments of length 0, which a division by segment length would not
    // survive. The blob reaches about 71 from its first junction, well within half the width, 200.
    ExtrusionLine blob = line({ { 0, 0 }, { 0, 0 }, { 50, 0 }, { 50, 0 }, { 50, 50 } }, 400, true);
    EXPECT_TRUE(WallToolPaths::isNegligibleOddLine(blob, 400, 0.1));
    ExtrusionLine single = line({ { 0, 0 } }, 400, true);
    EXPECT_TRUE(WallToolPaths::isNegligibleOddLine(single, 400, 0.1));
    // The second junction is near the first, so the test has to look on to the third, 3000 away.
    ExtrusionLine far = line({ { 0, 0 }, { 10, 0 }, { 3000, 0 } }, 400, true);
    EXPECT_FALSE(WallToolPaths::isNegligibleOddLine(far, 400, 0.1));
}

TEST(WallToolPaths, EmptiedWallIndexListsAreRemovedKeepingTheOrder)
{
    std::vector<VariableWidthLines> toolpaths(4);
    toolpaths[0].push_back(line({ { 0, 0 }, { 5000, 0 }, { 5000, 5000 }, { 0, 5000 } }, 400, false, true, 0));
    // At 20 long this is the only line under the limit of 25 used below, so list 1 is the one that
    // empties.
    toolpaths[1].push_back(line({ { 0, 0 }, { 20, 0 } }, 400, false, false, 1));
    toolpaths[2].push_back(line({ { 1000, 1000 }, { 4000, 1000 }, { 4000, 4000 }, { 1000, 4000 } }, 400, false, true, 2));
    toolpaths[3].push_back(line({ { 2000, 2000 }, { 3000, 2000 }, { 3000, 3000 }, { 2000, 3000 } }, 400, false, true, 3));
    std::vector<VariableWidthLines> tiny = toolpaths;

    WallToolPaths::simplifyToolPaths(toolpaths, 25, 10, 50000);
    ASSERT_EQ(toolpaths.size(), 3u);
    EXPECT_EQ(toolpaths[0][0].inset_idx, 0u);
    // The lines keep their inset_idx when the lists close up, so after these steps the position in
    // toolpaths is no longer the inset index: inset 2 sits at position 1.
    EXPECT_EQ(toolpaths[1][0].inset_idx, 2u);
    EXPECT_EQ(toolpaths[2][0].inset_idx, 3u);

    WallToolPaths::removeTinyLines(tiny, 25);
    ASSERT_EQ(tiny.size(), 3u);
    EXPECT_EQ(tiny[1][0].inset_idx, 2u);
    EXPECT_EQ(tiny[2][0].inset_idx, 3u);
}

TEST(WallToolPaths, MergeShortSegmentsMergesRepeatedJunctionsAtAnyResolution)
{
    // Resolution 0 is the edge case: a repeated junction is 0 away, which is not less than 0, so a
    // plain length test against the resolution would keep it.
    for (const coord_t resolution : { coord_t(0), coord_t(5), coord_t(250) })
    {
        SCOPED_TRACE(resolution);
        std::vector<VariableWidthLines> toolpaths(1);
        toolpaths[0].push_back(line({ { 0, 0 }, { 0, 0 }, { 5000, 0 }, { 5000, 5000 }, { 0, 5000 } }, 400, false, true));
        WallToolPaths::mergeShortSegments(toolpaths, resolution, 25);
        EXPECT_EQ(toolpaths[0][0].size(), 4u);
    }
    // A short segment between long ones with even widths merges into its midpoint.
    std::vector<VariableWidthLines> toolpaths(1);
    // The segment from 2502 to 2498 is 4 long between neighbours of 2498 each, so it alone
    // collapses, to x = 2500; six junctions become five.
    toolpaths[0].push_back(line({ { 0, 0 }, { 5000, 0 }, { 5000, 5000 }, { 2502, 5000 }, { 2498, 5000 }, { 0, 5000 } }, 400, false, true));
    WallToolPaths::mergeShortSegments(toolpaths, 250, 25);
    ASSERT_EQ(toolpaths[0][0].size(), 5u);
    EXPECT_EQ(toolpaths[0][0][3].p, IntPoint(2500, 5000));
}

//! A gear-like outline: \p teeth teeth on a ring, with a round hole.
Polygons gear(int teeth)
{
    Polygon outer;
    for (int i = 0; i < teeth * 4; i++)
    {
        const double angle = 2 * M_PI * i / (teeth * 4);
        // Four points make a tooth, two at 10000 and two at 8000, so 12 teeth give 48 points 7.5°
        // apart.
        const double radius = (i % 4 < 2) ? 10000 : 8000;
        outer.add(IntPoint(std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))));
    }
    Polygon hole;
    for (int i = 0; i < 40; i++)
    {
        const double angle = -2 * M_PI * i / 40;
        hole.add(IntPoint(std::llround(3000 * std::cos(angle)), std::llround(3000 * std::sin(angle))));
    }
    Polygons result;
    result.add(outer);
    result.add(hole);
    return result;
}

TEST(WallToolPaths, GearGetsWallsWithinTheWidthLimitsInsideItsOutline)
{
    WallPrint print;
    const Polygons outline = gear(12);
    WallToolPaths walls(outline, 400, 400, 4, 0, *print.mesh);
    const std::vector<VariableWidthLines>& toolpaths = walls.getToolPaths();
    ASSERT_GE(toolpaths.size(), 4u);
    const Polygons grown = outline.offset(10);
    for (const VariableWidthLines& lines : toolpaths)
    {
        for (const ExtrusionLine& line : lines)
        {
            for (const ExtrusionJunction& junction : line)
            {
                EXPECT_TRUE(grown.inside(junction.p)) << junction.p.X << "," << junction.p.Y;
                EXPECT_GE(junction.w, 200);
                EXPECT_LE(junction.w, 800);
            }
        }
    }
    // Between the hole and the roots of the teeth the ring is about 5000 thick and four walls on
    // each side take 3200, so an area must remain.
    EXPECT_FALSE(walls.getInnerContour().empty());
}

TEST(WallToolPaths, SettingsOfZeroNeitherCrashNorHang)
{
    const std::map<std::string, std::string> cases[] = {
        { { "wall_transition_length", "0" } },
        { { "wall_line_width_0", "0" }, { "wall_line_width_x", "0" } },
        { { "meshfix_maximum_resolution", "0" }, { "meshfix_maximum_deviation", "0" }, { "meshfix_maximum_extrusion_area_deviation", "0" } },
        { { "min_feature_size", "0" }, { "min_bead_width", "0" }, { "min_wall_line_width", "0" } },
        { { "wall_transition_filter_distance", "0" }, { "wall_transition_filter_deviation", "0" }, { "wall_transition_angle", "0" } },
        { { "min_even_wall_line_width", "0" }, { "min_odd_wall_line_width", "0" }, { "wall_distribution_count", "0" } },
    };
    for (const auto& settings : cases)
    {
        // A map is sorted by key, so the trace shows the alphabetically first setting of the case,
        // for example meshfix_maximum_deviation for the third one.
        SCOPED_TRACE(settings.begin()->first);
        WallPrint print(settings);
        const Polygons outline = gear(8);
        // The widths reach WallToolPaths as arguments, not through the settings, so 0 has to be
        // tried here as well.
        for (const coord_t width : { coord_t(0), coord_t(400) })
        {
            WallToolPaths walls(outline, width, width, 3, 0, *print.mesh);
            for (const VariableWidthLines& lines : walls.getToolPaths())
            {
                for (const ExtrusionLine& line : lines)
                {
                    // A floating-point division by zero need not crash but can leave infinity or
                    // NaN, which would show up in the area.
                    EXPECT_TRUE(std::isfinite(line.area_closed));
                }
            }
            walls.getInnerContour();
        }
    }
}

TEST(WallToolPaths, RandomStarOutlinesGiveLinesInsideThem)
{
    WallPrint print;
    std::mt19937 random(12345);
    for (int shape = 0; shape < 40; shape++)
    {
        SCOPED_TRACE(shape);
        // A star of 5 to 60 spikes, 0.3 to 15 mm across, with a random hole.
        const int vertex_count = 5 + static_cast<int>(random() % 56) * 2;
        const double scale = 300.0 + static_cast<double>(random() % 15000);
        Polygon star;
        for (int i = 0; i < vertex_count; i++)
        {
            // The radius stays between 0.3 and 1 times the scale while the angle only grows, which
            // keeps the outline from crossing itself.
            const double radius = scale * (0.3 + 0.7 * static_cast<double>(random() % 1000) / 1000.0);
            const double angle = 2 * M_PI * i / vertex_count;
            star.add(IntPoint(std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))));
        }
        Polygons outline;
        outline.add(star);
        if (random() % 2 == 0)
        {
            // The hole's farthest corner is about 0.24 times the scale from the centre, nearer
            // than the innermost vertices at 0.3, so the hole lies inside the star.
            outline = outline.difference(rectangle(-static_cast<coord_t>(scale / 8), -static_cast<coord_t>(scale / 8), static_cast<coord_t>(scale / 8),
                                                   static_cast<coord_t>(scale / 5)));
        }
        const size_t inset_count = 1 + random() % 6;
        // Outer and inner widths are drawn apart, from 300 to 599, so either can be the wider one.
        // The compiler may evaluate the draws in any order, but their number is fixed, so the
        // outlines that follow don't change.
        WallToolPaths walls(outline, 300 + random() % 300, 300 + random() % 300, inset_count, random() % 100, *print.mesh);
        // The open-close of the outline fills the tips of notches narrower
        // than the minimum feature size, so lines may reach a little into them.
        const Polygons grown = outline.offset(60);
        for (const VariableWidthLines& lines : walls.getToolPaths())
        {
            for (const ExtrusionLine& line : lines)
            {
                EXPECT_LT(line.inset_idx, inset_count);
                for (const ExtrusionJunction& junction : line)
                {
                    EXPECT_TRUE(grown.inside(junction.p)) << junction.p.X << "," << junction.p.Y;
                    // The skeleton's zero-width markers for the inner contour must not reach the
                    // finished walls.
                    EXPECT_GT(junction.w, 0);
                }
            }
        }
    }
}

/*!
 * The walls of one outline must not depend on what else the process did
 * before: the same outline gives the same lines when computed again after
 * other outlines were computed and the heap was laid out differently.
 */
TEST(WallToolPaths, TheSameOutlineGivesTheSameLinesWhateverWasComputedAndAllocatedBefore)
{
    SlicingPrint model;
    if (! model.addStlModel("objects/bunny.bin.stl", 1000.0))
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    model.group.finalize();
    Mesh& bunny = model.group.meshes.back();
    // One layer of 300 and then layers of 200, with one more for the remainder the division drops:
    // a height of 10000 gives 9700 / 200 + 2 = 50 layers, which reach 10100.
    const int layer_count = static_cast<int>((bunny.aabb.max.z - 300) / 200 + 2);
    Slicer slicer(&bunny, 300, 200, layer_count, false, false, false, nullptr);
    // Layers from the feet to the ears, where the walls have many branches.
    std::vector<Polygons> outlines;
    for (size_t layer_nr = 35; layer_nr < slicer.layers.size(); layer_nr += 120)
    {
        if (! slicer.layers[layer_nr].polygons.empty())
        {
            outlines.push_back(slicer.layers[layer_nr].polygons);
        }
    }
    ASSERT_GE(outlines.size(), 3u);

    WallPrint print;

    const auto walls_of = [&](const Polygons& outline)
    {
        WallToolPaths walls(outline, 400, 400, 3, 0, *print.mesh);
        return describe(walls.getToolPaths());
    };
    std::vector<std::string> first;
    for (const Polygons& outline : outlines)
    {
        first.push_back(walls_of(outline));
    }
    // Keep blocks of assorted sizes alive, so that the second round's graph
    // elements land at other addresses, and go through the outlines backwards.
    std::vector<std::unique_ptr<char[]>> held;
    // The sizes run 8, 64, 232 and so on up to 61216, eight blocks in all, so small and large
    // allocations are both disturbed.
    for (size_t size = 8; size < 100000; size = size * 3 + 40)
    {
        held.push_back(std::make_unique<char[]>(size));
    }
    // The condition tests idx before lowering it, so an unsigned index can count down to 0 without
    // wrapping: three outlines are visited as 2, 1, 0.
    for (size_t idx = outlines.size(); idx-- > 0;)
    {
        SCOPED_TRACE(idx);
        const std::string again = walls_of(outlines[idx]);
        if (again != first[idx])
        {
            // Name the first line that differs rather than print whole layers.
            std::istringstream a(first[idx]), b(again);
            std::string line_a, line_b;
            size_t line_nr = 0;
            while (std::getline(a, line_a) && std::getline(b, line_b) && line_a == line_b)
            {
                line_nr++;
            }
            // ADD_FAILURE lets the loop go on, so the other outlines are still compared.
            ADD_FAILURE() << "line " << line_nr << " differs:\n  first: " << line_a.substr(0, 400) << "\n  again: " << line_b.substr(0, 400);
        }
    }
}

} // namespace
} // namespace plyra::test
