// Tests of Infill::generate: the patterns on real shapes, the preparation, multiplied lines, connection and the failure paths.
#include "infill/infill.h"
#include "infill/sierpinski_fill_provider.h"
#include "infill_fixture.h"
#include "slicing/slicer.h"
#include "walls/wall_tool_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>

namespace plyra
{
namespace
{

using test::expectInside;
using test::generateInfill;
using test::InfillResult;
using test::plainParameters;
using test::WallPrint;

//! One cross-section of the bunny at 40 mm (scaled to millimetres), or nothing when the models are missing.
Polygons bunnyLayer()
{
    static const Polygons layer = []()
    {
        test::SlicingPrint print;
        if (! print.addStlModel("objects/bunny.bin.stl", 1000.0))
        {
            return Polygons();
        }
        print.group.finalize();
        Mesh& mesh = print.group.meshes.back();
        // The first layer is cut in its middle: a first layer of 80 mm is cut at 40 mm.
        Slicer slicer(&mesh, 80000, 200, 1, false, false, false, nullptr);
        return slicer.layers[0].polygons;
    }();
    return layer;
}

struct PatternCase
{
    EFillMethod pattern;
    bool zig_zaggify;
    size_t wall_line_count;
};

std::string patternName(const PatternCase& c)
{
    return std::to_string(static_cast<int>(c.pattern)) + (c.zig_zaggify ? " connected" : "") + " walls " + std::to_string(c.wall_line_count);
}

TEST(InfillGenerate, EveryPatternFillsASquareACircleWithAHoleAndABunnyLayerFromInside)
{
    WallPrint print;
    const std::vector<PatternCase> cases = {
        { EFillMethod::LINES, false, 0 },       { EFillMethod::LINES, true, 1 },       { EFillMethod::GRID, false, 1 },
        { EFillMethod::GRID, true, 0 },         { EFillMethod::CUBIC, false, 0 },      { EFillMethod::CUBIC, true, 1 },
        { EFillMethod::TETRAHEDRAL, false, 0 }, { EFillMethod::TETRAHEDRAL, true, 0 }, { EFillMethod::QUARTER_CUBIC, false, 1 },
        { EFillMethod::TRIANGLES, false, 0 },   { EFillMethod::TRIANGLES, true, 1 },   { EFillMethod::TRIHEXAGON, false, 0 },
        { EFillMethod::TRIHEXAGON, true, 0 },   { EFillMethod::ZIG_ZAG, false, 0 },    { EFillMethod::ZIG_ZAG, false, 1 },
        { EFillMethod::CONCENTRIC, false, 0 },  { EFillMethod::CONCENTRIC, false, 1 }, { EFillMethod::GYROID, false, 0 },
        { EFillMethod::GYROID, true, 1 },       { EFillMethod::HONEYCOMB, false, 0 },  { EFillMethod::HONEYCOMB, true, 0 },
    };
    std::vector<std::pair<std::string, Polygons>> shapes = { { "square", test::rectangle(0, 0, 30000, 30000) }, { "circle with hole", test::circleWithHole() } };
    const Polygons bunny = bunnyLayer();
    if (bunny.empty())
    {
        ADD_FAILURE() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR << "; the bunny layer is left out";
    }
    else
    {
        shapes.emplace_back("bunny layer", bunny);
    }

    for (const auto& [shape_name, area] : shapes)
    {
        for (const PatternCase& c : cases)
        {
            SCOPED_TRACE(shape_name + ", pattern " + patternName(c));
            InfillParameters parameters = plainParameters(c.pattern, area);
            parameters.zig_zaggify = c.zig_zaggify;
            parameters.connect_lines = c.zig_zaggify && c.pattern != EFillMethod::GYROID && c.pattern != EFillMethod::HONEYCOMB;
            parameters.wall_line_count = c.wall_line_count;
            parameters.z = 3000;
            const InfillResult result = generateInfill(parameters, print);
            const size_t walls = c.wall_line_count > 0 ? 1 : 0;
            EXPECT_GT(result.lines.size() + result.polygons.size() + result.toolpaths.size(), walls) << "nothing beyond the walls";
            expectInside(area, result);
        }
    }
}

TEST(InfillGenerate, ConnectedLinesMakeFewLongPolylinesInARectangle)
{
    WallPrint print;
    InfillParameters parameters = plainParameters(EFillMethod::LINES, test::rectangle(0, 0, 20000, 10000));
    parameters.zig_zaggify = true;
    parameters.connect_lines = true;
    const InfillResult connected = generateInfill(parameters, print);
    parameters.zig_zaggify = false;
    parameters.connect_lines = false;
    const InfillResult plain = generateInfill(parameters, print);
    EXPECT_GE(plain.lines.size(), 9u);
    ASSERT_EQ(connected.lines.size(), 1u) << "all lines join into one polyline";
    EXPECT_GE(connected.lines[0].size(), 2 * plain.lines.size());
}

TEST(InfillGenerate, CrossPatternsWithAProviderStayInside)
{
    WallPrint print;
    const Polygons area = test::circleWithHole();
    AABB3D box(Point3(0, 0, 0), Point3(40000, 40000, 10000));
    const std::unique_ptr<SierpinskiFillProvider> provider = SierpinskiFillProvider::create(box, 2000, 400);
    ASSERT_TRUE(provider);
    for (EFillMethod pattern : { EFillMethod::CROSS, EFillMethod::CROSS_3D })
    {
        for (bool zig_zaggify : { false, true })
        {
            SCOPED_TRACE(std::to_string(static_cast<int>(pattern)) + (zig_zaggify ? " as areas" : " as lines"));
            InfillParameters parameters = plainParameters(pattern, area);
            parameters.zig_zaggify = zig_zaggify;
            parameters.z = 1000;
            parameters.pocket_size = 2000;
            const InfillResult result = generateInfill(parameters, print, true, provider.get());
            EXPECT_FALSE(result.lines.empty() && result.polygons.empty());
            expectInside(area, result);
        }
    }
}

TEST(InfillGenerate, ALineDistanceThatGivesNoInfillIsWarnedAboutOncePerSliceNamingTheSetting)
{
    WallPrint print;
    struct Case
    {
        EFillMethod pattern;
        coord_t line_distance;
        bool warns;
    };
    for (const Case& c : { Case{ EFillMethod::CONCENTRIC, 0, true }, Case{ EFillMethod::CONCENTRIC, -400, true }, Case{ EFillMethod::GRID, -400, true }, Case{ EFillMethod::GRID, 0, false } })
    {
        Infill::resetLineDistanceWarning(); // a new slice
        testing::internal::CaptureStderr();
        for (int layer = 0; layer < 5; ++layer)
        {
            InfillParameters parameters = plainParameters(c.pattern, test::rectangle(0, 0, 20000, 20000));
            parameters.line_distance = c.line_distance;
            const InfillResult result = generateInfill(parameters, print);
            EXPECT_TRUE(result.toolpaths.empty() && result.lines.empty() && result.polygons.empty());
        }
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string name = std::to_string(static_cast<int>(c.pattern)) + " at " + std::to_string(c.line_distance);
        if (! c.warns)
        {
            EXPECT_EQ(log, "") << name;
            continue;
        }
        const size_t first = log.find("[WARNING]");
        ASSERT_NE(first, std::string::npos) << name;
        EXPECT_EQ(log.find("[WARNING]", first + 1), std::string::npos) << name << ": " << log;
        EXPECT_NE(log.find("\"infill_line_distance\""), std::string::npos) << log;
    }
}

TEST(InfillGenerate, AnEmptyAreaLeavesEveryOutputUntouched)
{
    WallPrint print;
    InfillParameters parameters = plainParameters(EFillMethod::GRID, Polygons());
    parameters.wall_line_count = 2;
    parameters.connect_polygons = true;
    InfillResult result;
    result.toolpaths.emplace_back(1, ExtrusionLine(0, false));
    result.polygons = test::rectangle(0, 0, 10, 10);
    result.lines = test::rectangle(5, 5, 20, 20);
    const InfillResult before = result;
    Infill infill(parameters);
    infill.generate(result.toolpaths, result.polygons, result.lines, print.print.group, nullptr, print.mesh.get());
    EXPECT_EQ(result.toolpaths.size(), before.toolpaths.size());
    EXPECT_EQ(*result.polygons[0], *before.polygons[0]);
    EXPECT_EQ(*result.lines[0], *before.lines[0]);
    EXPECT_EQ(result.polygons.size(), 1u);
    EXPECT_EQ(result.lines.size(), 1u);
}

TEST(InfillGenerate, WithoutAMeshTheWallsTakeTheirSettingsFromTheSettingsArgument)
{
    WallPrint print;
    const Polygons area = test::rectangle(0, 0, 20000, 20000);
    for (EFillMethod pattern : { EFillMethod::LINES, EFillMethod::CONCENTRIC, EFillMethod::ZIG_ZAG })
    {
        SCOPED_TRACE(static_cast<int>(pattern));
        InfillParameters parameters = plainParameters(pattern, area);
        parameters.wall_line_count = 1;
        const InfillResult with_mesh = generateInfill(parameters, print, true);
        const InfillResult without_mesh = generateInfill(parameters, print, false);
        EXPECT_EQ(without_mesh.toolpathLineCount(), with_mesh.toolpathLineCount());
        EXPECT_EQ(without_mesh.lines.size(), with_mesh.lines.size());
        EXPECT_GT(without_mesh.toolpathLineCount(), 0u);
    }
}

// A 20 mm square with lines every 2 mm, and apart from it a strip one line wide.
Polygons squareAndStrip()
{
    Polygons area = test::rectangle(0, 0, 20000, 20000);
    area.add(test::rectangle(0, 30000, 20000, 30400)[0]);
    return area;
}

size_t linesInStrip(const Polygons& lines)
{
    size_t count = 0;
    for (ConstPolygonRef line : lines)
    {
        if (line[0].Y >= 29000)
        {
            ++count;
        }
    }
    return count;
}

TEST(InfillGenerate, AnEvenMultiplierTurnsNarrowRegionsIntoGapLinesAndCutsThemOut)
{
    WallPrint print;
    struct Case
    {
        size_t multiplier;
        bool gap_line;
    };
    for (const Case& c : { Case{ 1, false }, Case{ 0, true }, Case{ 3, false } })
    {
        SCOPED_TRACE(c.multiplier);
        InfillParameters parameters = plainParameters(EFillMethod::LINES, squareAndStrip());
        parameters.infill_multiplier = c.multiplier;
        const InfillResult result = generateInfill(parameters, print);
        ASSERT_EQ(result.toolpaths.size(), c.gap_line ? 1u : 0u);
        if (c.gap_line)
        {
            ASSERT_EQ(result.toolpaths[0].size(), 1u);
            const ExtrusionLine& gap = result.toolpaths[0][0];
            EXPECT_TRUE(gap.is_odd);
            EXPECT_GE(gap.getLength(), 15000);
            EXPECT_EQ(linesInStrip(result.lines), 0u) << "the strip is cut out of the pattern's area";
        }
        else if (c.multiplier == 1)
        {
            EXPECT_GT(linesInStrip(result.lines), 5u);
        }
        expectInside(squareAndStrip(), result);
    }
}

TEST(InfillGenerate, MultiplierTwoPrintsALineOnEachSideOfEveryPatternLineAndNoneOnIt)
{
    WallPrint print;
    InfillParameters parameters = plainParameters(EFillMethod::LINES, test::rectangle(0, 0, 20000, 20000));
    parameters.infill_multiplier = 2;
    const InfillResult result = generateInfill(parameters, print);
    // The two lines beside a pattern line end close together, so stitching
    // may close them into a loop: look at the long vertical pieces of both.
    std::set<coord_t> xs;
    for (const Polygons* paths : { &result.lines, &result.polygons })
    {
        for (ConstPolygonRef path : *paths)
        {
            for (size_t i = 1; i < path.size(); ++i)
            {
                if (std::abs(path[i].X - path[i - 1].X) <= 2 && std::abs(path[i].Y - path[i - 1].Y) > 10000)
                {
                    xs.insert(path[i].X);
                }
            }
        }
    }
    ASSERT_FALSE(xs.empty());
    // Pattern lines lie on multiples of 2 mm; their copies 0.2 mm to either side.
    for (coord_t x : xs)
    {
        const coord_t off = ((x % 2000) + 2000) % 2000;
        EXPECT_TRUE(std::abs(off - 200) <= 2 || std::abs(off - 1800) <= 2) << "x " << x;
    }
    EXPECT_GE(xs.size(), 16u);
    expectInside(test::rectangle(0, 0, 20000, 20000), result);
}

// The rings of a multiplier stop where they can no longer change the result:
// a multiplier far beyond the area gives what one just beyond it gives (the
// same parity of rings), at once instead of after hours.
TEST(InfillGenerate, AHugeMultiplierGivesWhatTheLastRingThatReachesTheAreaGives)
{
    for (const bool zig_zaggify : { false, true })
    {
        SCOPED_TRACE(zig_zaggify ? "zig_zaggify" : "lines");
        WallPrint print;
        InfillParameters parameters = plainParameters(EFillMethod::LINES, test::rectangle(0, 0, 4000, 4000));
        parameters.zig_zaggify = zig_zaggify;
        std::vector<InfillResult> results;
        for (const size_t multiplier : { size_t(41), size_t(45), size_t(2000001) }) // 19, 21 and 999999 rings: the same parity
        {
            parameters.infill_multiplier = multiplier;
            results.push_back(generateInfill(parameters, print));
        }
        for (size_t i = 1; i < results.size(); ++i)
        {
            EXPECT_TRUE(results[i].polygons.samePaths(results[0].polygons)) << i;
            EXPECT_TRUE(results[i].lines.samePaths(results[0].lines)) << i;
        }
        EXPECT_FALSE(results[0].polygons.empty() && results[0].lines.empty());
        expectInside(test::rectangle(0, 0, 4000, 4000), results[2]);
    }
}

TEST(InfillGenerate, ConnectingPolygonsLeavesOneGroupOfWallLines)
{
    WallPrint print;
    InfillParameters parameters = plainParameters(EFillMethod::CONCENTRIC, test::circleWithHole());
    parameters.wall_line_count = 1;
    parameters.line_distance = 400; // rings side by side, close enough to join
    const InfillResult separate = generateInfill(parameters, print);
    parameters.connect_polygons = true;
    const InfillResult connected = generateInfill(parameters, print);
    EXPECT_GT(separate.toolpaths.size(), 1u);
    ASSERT_EQ(connected.toolpaths.size(), 1u);
    EXPECT_LE(connected.toolpaths[0].size(), separate.toolpathLineCount());
    EXPECT_GT(connected.toolpaths[0].size(), 0u);
}

TEST(InfillGenerate, ConnectingPolygonsBridgesConcentricRingsOneLineWidthApart)
{
    WallPrint print;
    InfillParameters parameters = plainParameters(EFillMethod::CONCENTRIC, test::circleWithHole());
    parameters.line_distance = 400;
    const InfillResult separate = generateInfill(parameters, print);
    parameters.connect_polygons = true;
    const InfillResult connected = generateInfill(parameters, print);
    ASSERT_GT(separate.toolpathLineCount(), 4u);
    // Side by side rings are bridged into a few long loops, each closing on its start.
    EXPECT_LT(connected.toolpathLineCount() * 4, separate.toolpathLineCount());
    for (const VariableWidthLines& group : connected.toolpaths)
    {
        for (const ExtrusionLine& line : group)
        {
            EXPECT_TRUE(line.is_closed);
        }
    }
    expectInside(test::circleWithHole(), connected);
}

TEST(InfillGenerate, ConcentricRingsEndForEveryLineDistance)
{
    WallPrint print;
    const Polygons area = test::rectangle(0, 0, 10000, 10000);
    struct Case
    {
        coord_t line_distance;
        bool rings;
    };
    // Below the line width the first ring lies partly outside (rings overlap
    // by design); every spacing must still come to an end.
    for (const Case& c : { Case{ -400, false }, Case{ 0, false }, Case{ 1, true }, Case{ 400, true }, Case{ 4000, true } })
    {
        SCOPED_TRACE(c.line_distance);
        InfillParameters parameters = plainParameters(EFillMethod::CONCENTRIC, area);
        parameters.line_distance = c.line_distance;
        testing::internal::CaptureStderr();
        const InfillResult result = generateInfill(parameters, print);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.toolpathLineCount() > 0, c.rings);
        if (c.line_distance >= parameters.infill_line_width)
        {
            expectInside(area, result);
        }
    }
}

TEST(InfillGenerate, ConcentricRingsFillTheAreaOnceEachAtTheirLineDistance)
{
    // Side by side (a line distance of one line width, as roofs, bottoms and
    // skins have it) the rings cover the area, lie inside it and do not print
    // over each other; with gaps they print about the line width's share of
    // the area, spread over all of it, on plain shapes and on a ragged one
    // made of many small discs (as tree support draws a contact roof).
    WallPrint print;
    Polygons ragged;
    for (int i = 0; i < 12; ++i)
    {
        for (int j = 0; j < 12; ++j)
        {
            Polygons disc;
            PolygonRef ring = disc.newPoly();
            for (int corner = 0; corner < 16; ++corner)
            {
                const double angle = corner * M_PI / 8;
                ring.add(IntPoint(i * 1700 + static_cast<coord_t>(1200 * std::cos(angle)), j * 1700 + static_cast<coord_t>(1200 * std::sin(angle))));
            }
            ragged = ragged.unionPolygons(disc);
        }
    }
    const std::vector<std::pair<std::string, Polygons>> shapes = {
        { "square", test::rectangle(0, 0, 30000, 30000) }, { "circle with hole", test::circleWithHole() }, { "ragged", ragged } };
    for (const auto& [name, area] : shapes)
    {
        for (const coord_t line_distance : { coord_t(400), coord_t(800), coord_t(2000) })
        {
            SCOPED_TRACE(name + " at a line distance of " + std::to_string(line_distance));
            InfillParameters parameters = plainParameters(EFillMethod::CONCENTRIC, area);
            ASSERT_EQ(parameters.infill_line_width, 400);
            parameters.line_distance = line_distance;
            const InfillResult result = generateInfill(parameters, print);
            expectInside(area, result);
            double printed = 0.0; // mm² of line
            Polygons covered;
            for (const VariableWidthLines& group : result.toolpaths)
            {
                for (const ExtrusionLine& line : group)
                {
                    EXPECT_EQ(line.inset_idx, 0u) << "every ring is printed as the outermost of its own";
                    for (size_t i = 0; i + 1 < line.size() + (line.is_closed ? 1 : 0); ++i)
                    {
                        const ExtrusionJunction& a = line[i];
                        const ExtrusionJunction& b = line[(i + 1) % line.size()];
                        printed += vSizeMM(b.p - a.p) * (a.w + b.w) / 2000.0;
                        Polygons segment;
                        segment.add(Polygon({ a.p, b.p }));
                        covered.add(segment.offsetPolylines(static_cast<int>(std::max(a.w, b.w) / 2)));
                    }
                }
            }
            covered = covered.unionPolygons();
            const double area_mm2 = area.area() / 1e6;
            const double share = 400.0 / static_cast<double>(line_distance);
            if (line_distance == parameters.infill_line_width)
            {
                EXPECT_GT(covered.intersection(area).area() / 1e6, 0.97 * area_mm2);
                EXPECT_LT(printed, 1.03 * area_mm2);
                continue;
            }
            // The line's share of the area, less what the rounding of the rings
            // to whole ones in each part's width leaves out (a 30 mm square at
            // 2 mm has seven rings, 0.9 of the share)...
            EXPECT_GT(printed, 0.8 * share * area_mm2);
            EXPECT_LT(printed, 1.03 * share * area_mm2);
            EXPECT_LT(printed, 1.03 * covered.area() / 1e6) << "rings print over each other";
            // ... spread over the whole area: hardly a place is more than a
            // gap from a ring (the ragged shape's narrowest notches are).
            EXPECT_LT(area.difference(covered.offset(static_cast<int>(line_distance - parameters.infill_line_width + 100))).area() / 1e6, 0.02 * area_mm2);
        }
    }
}

TEST(InfillGenerate, MissingInputsOfAPatternAreReportedAndGiveNoPattern)
{
    WallPrint print;
    struct Case
    {
        EFillMethod pattern;
        const char* message;
    };
    const Case cases[] = {
        { static_cast<EFillMethod>(42), "Fill pattern has unknown value.\n" },
        { EFillMethod::NONE, "Fill pattern has unknown value.\n" },
        { EFillMethod::CUBICSUBDIV, "Cannot generate Cubic Subdivision infill without a mesh!\n" },
        { EFillMethod::CROSS, "Cannot generate cross infill without a cross fill provider!\n" },
        { EFillMethod::CROSS_3D, "Cannot generate cross infill without a cross fill provider!\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        InfillParameters parameters = plainParameters(c.pattern, test::rectangle(0, 0, 10000, 10000));
        // Post-processing still runs: connecting, stitching and simplifying nothing.
        parameters.zig_zaggify = true;
        parameters.connect_lines = true;
        parameters.wall_line_count = 1;
        testing::internal::CaptureStderr();
        const InfillResult result = generateInfill(parameters, print, false);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_TRUE(result.lines.empty());
        EXPECT_TRUE(result.polygons.empty());
        EXPECT_EQ(result.toolpaths.size(), 1u) << "the infill wall is still made";
    }
}

TEST(InfillGenerate, ConcentricThreeDimensionalGivesOnlyWallsAndGapLines)
{
    WallPrint print;
    InfillParameters parameters = plainParameters(EFillMethod::CONCENTRIC_3D, squareAndStrip());
    parameters.wall_line_count = 1;
    const InfillResult result = generateInfill(parameters, print);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_TRUE(result.polygons.empty());
    EXPECT_GE(result.toolpaths.size(), 1u);
}

} // namespace
} // namespace plyra

namespace plyra
{
namespace
{

TEST(InfillGenerate, DegenerateWidthsAndDistancesFinishWithoutLeavingTheArea)
{
    WallPrint print;
    const Polygons area = test::circleWithHole();
    struct Case
    {
        coord_t line_width;
        coord_t line_distance;
    };
    const Case cases[] = { { 0, 2000 }, { -400, 2000 }, { 400, 1 }, { 400, -2000 }, { 400, 1000000000 } };
    for (const Case& c : cases)
    {
        for (EFillMethod pattern : { EFillMethod::LINES, EFillMethod::GRID, EFillMethod::ZIG_ZAG, EFillMethod::TETRAHEDRAL, EFillMethod::CONCENTRIC })
        {
            if (pattern == EFillMethod::CONCENTRIC && c.line_distance == 1)
            {
                continue; // twenty thousand rings: correct, only slow (a smaller case is above)
            }
            SCOPED_TRACE(std::to_string(c.line_width) + " " + std::to_string(c.line_distance) + " pattern " + std::to_string(static_cast<int>(pattern)));
            InfillParameters parameters = plainParameters(pattern, area);
            parameters.infill_line_width = c.line_width;
            parameters.line_distance = c.line_distance;
            parameters.zig_zaggify = true;
            parameters.connect_lines = pattern != EFillMethod::ZIG_ZAG;
            // Multiplying 40000 overlapping lines is merely slow; the single lines show the spacing is handled.
            parameters.infill_multiplier = c.line_distance == 1 ? 1 : 2;
            testing::internal::CaptureStderr();
            const InfillResult result = generateInfill(parameters, print);
            testing::internal::GetCapturedStderr();
            if (c.line_width > 0 && c.line_distance >= c.line_width)
            {
                expectInside(area, result, c.line_width);
            }
        }
    }
}

} // namespace
} // namespace plyra

namespace plyra
{
namespace
{

//! The union of the paths' areas.
Polygons unite(const std::vector<Polygon>& paths)
{
    Polygons all;
    for (const Polygon& path : paths)
    {
        all.add(path);
    }
    return all.unionPolygons();
}

//! A triangle with a tip of about ten degrees at the origin, 6 mm long.
Polygons wedge()
{
    Polygon path;
    path.add(IntPoint(0, 0));
    path.add(IntPoint(6000, -525));
    path.add(IntPoint(6000, 525));
    return unite({ path });
}

//! The lines of a one-wall skeleton that the fill would keep as gap lines (as Infill::generate picks them).
size_t keptGapLines(const Polygons& area, coord_t width, const SliceMeshStorage& settings)
{
    WallToolPaths walls(area, width, width, 1, 0, settings);
    size_t kept = 0;
    for (const VariableWidthLines& group : walls.getToolPaths())
    {
        for (const ExtrusionLine& line : group)
        {
            kept += line.is_odd && line.inset_idx == 0 && ! line.isShorterThan(4 * width) ? 1 : 0;
        }
    }
    return kept;
}

} // namespace

TEST(InfillGapLines, AreasWithoutANarrowPlaceAreToldApartFromWaistsBandsSpursAndSharpCorners)
{
    using test::circle;
    using test::rectangle;
    struct Case
    {
        const char* name;
        Polygons area;
        bool may_have;
    };
    Polygons ring_wide = unite({ circle(0, 0, 5000) });
    ring_wide.add(circle(0, 0, 3800, 64, true));
    Polygons ring_narrow = unite({ circle(0, 0, 5000) });
    ring_narrow.add(circle(0, 0, 4500, 64, true));
    Polygons spur = unite({ circle(0, 0, 3000) });
    spur = spur.unionPolygons(rectangle(2500, -250, 6000, 250));
    const Case cases[] = {
        { "circle", unite({ circle(0, 0, 3000) }), false },
        { "square", rectangle(0, 0, 5000, 5000), false },
        { "wide ring", ring_wide, false },
        { "ring with a narrow band", ring_narrow, true },
        { "two circles, a wide waist", unite({ circle(0, 0, 2000), circle(3600, 0, 2000) }), false },
        { "two circles, a narrow waist", unite({ circle(0, 0, 2000), circle(3980, 0, 2000) }), true },
        { "two circles, a short waist", unite({ circle(0, 0, 2000), circle(3400, 0, 2000) }), false },
        { "two circles joined by a short bar", unite({ circle(0, 0, 2000), circle(4300, 0, 2000) }).unionPolygons(rectangle(1000, -200, 3300, 200)), true },
        { "a circle with a spur", spur, true },
        { "a strip", rectangle(0, 0, 10000, 600), true },
        { "a sharp wedge", wedge(), true },
        { "two circles far apart", unite({ circle(0, 0, 2000), circle(10000, 0, 2000) }), false },
        { "two circles close together", unite({ circle(0, 0, 2000), circle(4500, 0, 2000) }), true },
        { "nothing", Polygons(), true },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Infill::mayHaveGapLines(c.area, 400), c.may_have) << c.name;
    }
    EXPECT_TRUE(Infill::mayHaveGapLines(unite({ circle(0, 0, 3000) }), 0)) << "no width: nothing is known";
}

TEST(InfillGapLines, WhereTheTestSaysNoTheSkeletonFindsNoGapLine)
{
    // Unions of circles, some cut by a rectangle, with a hole or with a
    // strip, and nets of circles, as the branches of tree support merge; with the split into two
    // beads at its usual place and as close to two line widths as it goes.
    for (const char* min_even : { "0.34", "0.79" })
    {
        SCOPED_TRACE(min_even);
        test::WallPrint print(test::Settings{ { "min_even_wall_line_width", min_even } });
        std::mt19937 random(66);
        std::uniform_int_distribution<coord_t> centre(-3000, 3000);
        std::uniform_int_distribution<coord_t> radius(500, 2500);
        std::uniform_int_distribution<int> count(1, 4);
        std::uniform_int_distribution<int> corners(12, 48);
        std::uniform_int_distribution<int> variant(0, 5);
        std::uniform_int_distribution<coord_t> strip_width(200, 1200);
        size_t skipped = 0;
        size_t looked_and_found = 0;
        for (int shape = 0; shape < 400; ++shape)
        {
            std::vector<Polygon> circles;
            for (int k = count(random); k > 0; --k)
            {
                circles.push_back(test::circle(centre(random), centre(random), radius(random), corners(random)));
            }
            Polygons area = unite(circles);
            const int kind = variant(random);
            if (kind == 1)
            {
                area = area.difference(test::rectangle(centre(random), -5000, 6000, 6000));
            }
            else if (kind == 5)
            {
                // A net of circles with a hole between every four, as a
                // layer of merged branches.
                const coord_t r = radius(random) / 2 + 500;
                const coord_t spacing = r * 2 - strip_width(random) / 2;
                std::vector<Polygon> net;
                for (int i = 0; i < 5; ++i)
                {
                    for (int j = 0; j < 5; ++j)
                    {
                        net.push_back(test::circle(i * spacing, j * spacing, r, 24));
                    }
                }
                area = unite(net);
            }
            else if (kind == 4)
            {
                // A strip out of the side: a spur, or a bridge to another circle.
                const coord_t x = centre(random);
                const coord_t y = centre(random);
                area = area.unionPolygons(test::rectangle(x, y, x + radius(random) * 2, y + strip_width(random)));
            }
            else if (kind == 2)
            {
                area = area.difference(unite({ test::circle(centre(random), centre(random), radius(random) / 2) }));
            }
            const coord_t width = kind == 3 ? 800 : 400;
            const size_t kept = keptGapLines(area, width, *print.mesh);
            if (! Infill::mayHaveGapLines(area, width))
            {
                ++skipped;
                EXPECT_EQ(kept, 0u) << "shape " << shape;
            }
            else if (kept > 0)
            {
                ++looked_and_found;
            }
        }
        // Both answers come up often enough to mean something.
        EXPECT_GT(skipped, 30u);
        EXPECT_GT(looked_and_found, 10u);
    }
}

TEST(InfillGapLines, AShortWaistBetweenCirclesHoldsNoGapLine)
{
    // Chains of two to four overlapping circles (merged branches, split by
    // the inset at each waist) and dumbbells: two circles joined by a bar
    // of any width up to two line widths and any length up to six, which
    // hold gap lines once the bar is long enough.
    for (const char* min_even : { "0.34", "0.79" })
    {
        SCOPED_TRACE(min_even);
        test::WallPrint print(test::Settings{ { "min_even_wall_line_width", min_even } });
        std::mt19937 random(7);
        std::uniform_int_distribution<coord_t> radius(500, 2500);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int> corners(12, 48);
        size_t skipped_split = 0;
        size_t found = 0;
        for (int shape = 0; shape < 600; ++shape)
        {
            const coord_t width = shape % 3 == 0 ? 800 : 400;
            std::vector<Polygon> circles;
            if (shape % 2 == 0)
            {
                IntPoint at(0, 0);
                coord_t r = radius(random);
                circles.push_back(test::circle(at.X, at.Y, r, corners(random)));
                for (int k = 2 + shape % 3; k > 1; --k)
                {
                    const coord_t next = radius(random);
                    const double distance = static_cast<double>(std::max(r, next)) + unit(random) * static_cast<double>(std::min(r, next)) * 1.05;
                    const double angle = unit(random) * 2 * M_PI;
                    at = at + IntPoint(static_cast<coord_t>(distance * std::cos(angle)), static_cast<coord_t>(distance * std::sin(angle)));
                    r = next;
                    circles.push_back(test::circle(at.X, at.Y, r, corners(random)));
                }
            }
            Polygons area = unite(circles);
            if (shape % 2 == 1)
            {
                const coord_t r1 = radius(random);
                const coord_t r2 = radius(random);
                const coord_t bar_length = static_cast<coord_t>(unit(random) * 6 * static_cast<double>(width));
                const coord_t bar_width = static_cast<coord_t>((0.3 + unit(random) * 1.9) * static_cast<double>(width));
                area = unite({ test::circle(0, 0, r1, corners(random)), test::circle(r1 + bar_length + r2, 0, r2, corners(random)) });
                area = area.unionPolygons(test::rectangle(r1 / 2, -bar_width / 2, r1 + bar_length + r2 / 2, bar_width - bar_width / 2));
            }
            const size_t kept = keptGapLines(area, width, *print.mesh);
            found += kept > 0 ? 1 : 0;
            if (! Infill::mayHaveGapLines(area, width))
            {
                EXPECT_EQ(kept, 0u) << "shape " << shape;
                skipped_split += area.offset(-(width + std::max(width / 10, coord_t(50)))).size() > 1 ? 1 : 0;
            }
        }
        // The waists are told without the skeleton often, and the bars give
        // gap lines often enough to catch a rule that lets them through.
        EXPECT_GT(skipped_split, 40u);
        EXPECT_GT(found, 100u);
    }
}

} // namespace plyra


namespace plyra
{
namespace
{

//! The open and closed lines of the walls' tool paths, junction by junction, to compare two generations.
std::vector<std::vector<std::tuple<coord_t, coord_t, coord_t>>> junctions(const std::vector<VariableWidthLines>& toolpaths)
{
    std::vector<std::vector<std::tuple<coord_t, coord_t, coord_t>>> all;
    for (const VariableWidthLines& group : toolpaths)
    {
        for (const ExtrusionLine& line : group)
        {
            all.emplace_back();
            for (const ExtrusionJunction& junction : line)
            {
                all.back().emplace_back(junction.p.X, junction.p.Y, junction.w);
            }
        }
    }
    return all;
}

//! A plate of \p columns by \p rows square holes of side \p hole, \p bar apart, as the net of a tip layer.
Polygons lattice(int columns, int rows, coord_t hole, coord_t bar)
{
    const coord_t pitch = hole + bar;
    Polygons area = test::rectangle(0, 0, columns * pitch + bar, rows * pitch + bar);
    Polygons holes;
    for (int i = 0; i < columns; ++i)
    {
        for (int j = 0; j < rows; ++j)
        {
            holes.add(test::rectangle(bar + i * pitch, bar + j * pitch, bar + i * pitch + hole, bar + j * pitch + hole));
        }
    }
    return area.difference(holes);
}

} // namespace

TEST(InfillGapLines, SingleBeadsAreToldFromTheOutlineTheSkeletonSees)
{
    using test::circle;
    using test::rectangle;
    test::WallPrint print;
    struct Case
    {
        const char* name;
        Polygons area;
        bool may_have;
    };
    // Two holes of a lattice nearly touching: a sliver the walls' opening
    // and closing leave, too narrow for any bead.
    Polygons pinched = lattice(4, 4, 2000, 1000).difference(rectangle(2950, 1000, 3050, 1600));
    const Case cases[] = {
        { "a lattice of bars wider than two beads need", lattice(6, 6, 2000, 900), false },
        { "a lattice of bars that take one bead", lattice(6, 6, 2000, 600), true },
        { "a lattice with a pinch between two holes", pinched, false },
        { "a circle", unite({ circle(0, 0, 3000) }), false },
        { "a strip", rectangle(0, 0, 10000, 600), true },
        { "a circle with a long spur", unite({ circle(0, 0, 3000) }).unionPolygons(rectangle(2500, -250, 6000, 250)), true },
        { "a sharp wedge", wedge(), true },
        { "nothing", Polygons(), false },
    };
    for (const Case& c : cases)
    {
        WallToolPaths walls(c.area, 400, 400, 1, 0, *print.mesh);
        EXPECT_EQ(Infill::mayHaveSingleBeads(walls.getPreparedOutline(), walls.singleBeadMinThickness(), walls.singleBeadMaxThickness(), print.mesh->wall_transition_angle), c.may_have) << c.name;
    }
    const Polygons small_lattice = lattice(2, 2, 2000, 900);
    WallToolPaths walls(small_lattice, 400, 400, 1, 0, *print.mesh);
    EXPECT_EQ(walls.singleBeadMaxThickness(), 680) << "one and seven tenths of the width at the usual minimum even width";
    EXPECT_TRUE(Infill::mayHaveSingleBeads(walls.getPreparedOutline(), walls.singleBeadMinThickness(), 0, print.mesh->wall_transition_angle)) << "no split width: nothing is known";
}

TEST(InfillGapLines, WhereTheCloserLookSaysNoTheSkeletonFindsNoGapLine)
{
    // Lattices with bars on either side of the split into two beads (some
    // with pinches between holes), combs of spurs, unions of circles with
    // holes and cuts; at the usual split and as close to two widths as it
    // goes. The skeleton made from the kept prepared outline is compared
    // with one made afresh, line by line.
    using test::circle;
    using test::rectangle;
    for (const char* min_even : { "0.34", "0.79" })
    {
        SCOPED_TRACE(min_even);
        test::WallPrint print(test::Settings{ { "min_even_wall_line_width", min_even } });
        std::mt19937 random(78);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<coord_t> centre(-3000, 3000);
        std::uniform_int_distribution<coord_t> radius(500, 2500);
        std::uniform_int_distribution<int> corners(12, 48);
        size_t skipped = 0;
        size_t looked_and_found = 0;
        for (int shape = 0; shape < 300; ++shape)
        {
            const coord_t width = shape % 5 == 4 ? 800 : 400;
            const auto scaled = [&](double low, double high) { return static_cast<coord_t>((low + unit(random) * (high - low)) * static_cast<double>(width)); };
            Polygons area;
            switch (shape % 4)
            {
            case 0:
            {
                area = lattice(2 + shape % 3, 2 + shape % 2, scaled(2.0, 8.0), scaled(1.2, 3.0));
                for (int k = shape % 3; k > 0; --k)
                {
                    // A pinch or a narrow stretch between two holes.
                    const coord_t x = centre(random) + 3000;
                    const coord_t y = centre(random) + 3000;
                    area = area.difference(rectangle(x, y, x + scaled(0.05, 3.0), y + scaled(0.2, 4.0)));
                }
                break;
            }
            case 1:
            {
                // A comb: teeth of any width and length out of a bar.
                area = rectangle(0, 0, 8000, 2000);
                const coord_t tooth = scaled(0.3, 2.0);
                const coord_t length = scaled(0.1, 2.5);
                const coord_t gap = scaled(0.3, 2.0);
                for (coord_t x = 0; x + tooth < 8000; x += tooth + gap)
                {
                    area = area.unionPolygons(rectangle(x, 2000, x + tooth, 2000 + length));
                }
                if (shape % 8 == 5)
                {
                    // A second comb, its teeth facing these tip to tip across a gap:
                    // short lines of two pieces that the stitching could join.
                    const coord_t across = scaled(0.05, 1.5);
                    Polygons mirrored;
                    for (const ClipperLib::Path& path : area)
                    {
                        Polygon flipped;
                        for (auto point = path.rbegin(); point != path.rend(); ++point)
                        {
                            flipped.add(IntPoint(point->X, 2 * (2000 + length) + across - point->Y));
                        }
                        mirrored.add(flipped);
                    }
                    area = area.unionPolygons(mirrored);
                }
                break;
            }
            case 2:
            {
                std::vector<Polygon> circles;
                for (int k = 1 + shape % 4; k > 0; --k)
                {
                    circles.push_back(circle(centre(random), centre(random), radius(random), corners(random)));
                }
                area = unite(circles).difference(unite({ circle(centre(random), centre(random), radius(random) / 2) }));
                break;
            }
            default:
            {
                // A ring of any band width, cut or not.
                const coord_t outer = radius(random) + 1000;
                area = unite({ circle(0, 0, outer, corners(random)) });
                area.add(circle(0, 0, outer - scaled(0.6, 3.0), corners(random), true));
                area = area.unionPolygons();
                if (shape % 3 == 0)
                {
                    area = area.difference(rectangle(centre(random), -5000, 6000, 6000));
                }
                break;
            }
            }
            WallToolPaths walls(area, width, width, 1, 0, *print.mesh);
            const bool may_have = Infill::mayHaveSingleBeads(walls.getPreparedOutline(), walls.singleBeadMinThickness(), walls.singleBeadMaxThickness(), print.mesh->wall_transition_angle);
            WallToolPaths fresh(area, width, width, 1, 0, *print.mesh);
            EXPECT_EQ(junctions(walls.getToolPaths()), junctions(fresh.getToolPaths())) << "shape " << shape;
            const size_t kept = keptGapLines(area, width, *print.mesh);
            if (! may_have)
            {
                ++skipped;
                EXPECT_EQ(kept, 0u) << "shape " << shape;
            }
            else if (kept > 0)
            {
                ++looked_and_found;
            }
        }
        EXPECT_GT(skipped, 30u);
        EXPECT_GT(looked_and_found, 30u);
    }
}

} // namespace plyra
