// Pins the exact lines of the gyroid and honeycomb patterns (the generators and Infill::generate with
// its stitching) to digests taken from a known-good build, so that speed work cannot move a single point.
#include "infill/gyroid_infill.h"
#include "infill/honeycomb_infill.h"
#include "infill_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace plyra
{
namespace
{

//! What a digest summarises: the path and point counts, and a hash of every coordinate in order.
struct Digest
{
    size_t paths;
    size_t points;
    uint64_t hash;

    bool operator==(const Digest& other) const { return paths == other.paths && points == other.points && hash == other.hash; }
};

std::ostream& operator<<(std::ostream& out, const Digest& digest)
{
    return out << "{ " << digest.paths << ", " << digest.points << ", 0x" << std::hex << digest.hash << std::dec << "ull }";
}

//! FNV-1a over the path sizes and coordinates: any moved, added, dropped or reordered point changes it.
Digest digest(const Polygons& paths)
{
    Digest result{ paths.size(), 0, 14695981039346656037ull };
    const auto mix = [&result](int64_t value)
    {
        for (int byte = 0; byte < 8; ++byte)
        {
            result.hash ^= static_cast<uint64_t>(value >> (8 * byte)) & 0xff;
            result.hash *= 1099511628211ull;
        }
    };
    for (ConstPolygonRef path : paths)
    {
        mix(static_cast<int64_t>(path.size()));
        result.points += path.size();
        for (const IntPoint& p : path)
        {
            mix(p.X);
            mix(p.Y);
        }
    }
    return result;
}

//! An L shape 30 mm across with a rectangular hole in its upright, so that lines leave and re-enter it.
Polygons lShapeWithHole()
{
    Polygons result;
    result.add(Polygon({ IntPoint(0, 0), IntPoint(30000, 0), IntPoint(30000, 10000), IntPoint(10000, 10000), IntPoint(10000, 30000), IntPoint(0, 30000) }));
    result.add(Polygon({ IntPoint(2000, 14000), IntPoint(2000, 20000), IntPoint(6000, 20000), IntPoint(6000, 14000) }));
    return result;
}

struct GeneratorCase
{
    coord_t line_distance;
    coord_t z;
    bool zig_zaggify;
    Digest expected;
};

TEST(PinnedLines, GyroidGeneratorLinesStayExactlyAsCaptured)
{
    // Columns (z 0), rows (a quarter pitch up) and a slanted height, each plain and zig-zaggified.
    const GeneratorCase cases[] = {
        { 400, 0, false, { 4174, 8348, 0xa21bae45a7c31a46ull } },    { 400, 0, true, { 4290, 8582, 0x3dbf1a0aef092480ull } },    { 400, 241, false, { 4166, 8332, 0xe5ab37a323d8fb59ull } },
        { 1500, 900, true, { 642, 1288, 0x8fab626826c69384ull } },  { 2000, 0, false, { 680, 1360, 0x9167bf1bf75559b9ull } },  { 2000, 1204, true, { 678, 1359, 0x9067bd9ee6cec225ull } },
        { 2000, 3000, false, { 677, 1354, 0x42beb3e4a8056e4bull } }, { 2000, 3000, true, { 704, 1413, 0x91790fae7273c96cull } },
    };
    const Polygons outline = lShapeWithHole();
    for (const GeneratorCase& c : cases)
    {
        SCOPED_TRACE("line distance " + std::to_string(c.line_distance) + ", z " + std::to_string(c.z) + (c.zig_zaggify ? ", zig-zaggified" : ""));
        Polygons lines;
        GyroidGenerator::generateLines(lines, c.zig_zaggify, c.line_distance, outline, c.z);
        EXPECT_EQ(digest(lines), c.expected);
    }
}

struct InfillCase
{
    EFillMethod pattern;
    coord_t line_distance;
    bool zig_zaggify;
    Digest expected_lines;
    Digest expected_polygons;
};

TEST(PinnedLines, GyroidAndHoneycombInfillStaysExactlyAsCaptured)
{
    const InfillCase cases[] = {
        { EFillMethod::GYROID, 400, false, { 84, 9064, 0xbf8c1422aa39e7e3ull }, { 2, 221, 0xfeb87856f0bd82abull } },    { EFillMethod::GYROID, 400, true, { 4, 8899, 0x56bab140a3411e8full }, { 1, 132, 0x22582168161f5b59ull } },
        { EFillMethod::GYROID, 2000, false, { 26, 1510, 0x6577f1007b9030acull }, { 0, 0, 0xcbf29ce484222325ull } },   { EFillMethod::GYROID, 2000, true, { 3, 1508, 0xff4e912662b7c9f8ull }, { 0, 0, 0xcbf29ce484222325ull } },
        { EFillMethod::HONEYCOMB, 400, false, { 2380, 4760, 0x6d35b11c798db9f8ull }, { 0, 0, 0xcbf29ce484222325ull } }, { EFillMethod::HONEYCOMB, 400, true, { 5, 4850, 0xe5319705d5f1a706ull }, { 1, 89, 0x5d6cc792aa64cbb2ull } },
        { EFillMethod::HONEYCOMB, 2000, true, { 3, 238, 0x9c4fa7b4f7d2f6f4ull }, { 1, 44, 0xe9aaa78870b2016aull } },
    };
    test::WallPrint print;
    const Polygons area = test::circleWithHole();
    for (const InfillCase& c : cases)
    {
        SCOPED_TRACE("pattern " + std::to_string(static_cast<int>(c.pattern)) + ", line distance " + std::to_string(c.line_distance) + (c.zig_zaggify ? ", zig-zaggified" : ""));
        InfillParameters parameters = test::plainParameters(c.pattern, area);
        parameters.line_distance = c.line_distance;
        parameters.zig_zaggify = c.zig_zaggify;
        parameters.fill_angle = 30;
        parameters.z = 2700;
        const test::InfillResult result = test::generateInfill(parameters, print);
        EXPECT_EQ(digest(result.lines), c.expected_lines);
        EXPECT_EQ(digest(result.polygons), c.expected_polygons);
    }
}

} // namespace
} // namespace plyra
