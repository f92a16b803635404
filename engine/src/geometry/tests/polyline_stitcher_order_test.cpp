// PolylineStitcher where ties decide: many line ends share a point or lie within the snap distance,
// so the result depends on the order in which candidates are visited. Pinned to digests of a
// known-good build, and checked to be the same whether the line ends fill their grid densely or not.
#include "geometry/extrusion_line.h"
#include "geometry/polygon.h"
#include "geometry/polyline_stitcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace plyra;

namespace
{

using PolygonStitcher = PolylineStitcher<Polygons, Polygon, IntPoint>;
using WallStitcher = PolylineStitcher<VariableWidthLines, ExtrusionLine, ExtrusionJunction>;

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

//! FNV-1a over path sizes and coordinates in order.
class Hasher
{
public:
    void path(size_t size)
    {
        ++result.paths;
        result.points += size;
        mix(static_cast<int64_t>(size));
    }
    void point(const IntPoint& p)
    {
        mix(p.X);
        mix(p.Y);
    }
    Digest digest() const { return result; }

private:
    Digest result{ 0, 0, 14695981039346656037ull };
    void mix(int64_t value)
    {
        for (int byte = 0; byte < 8; ++byte)
        {
            result.hash ^= static_cast<uint64_t>(value >> (8 * byte)) & 0xff;
            result.hash *= 1099511628211ull;
        }
    }
};

Digest digest(const Polygons& paths)
{
    Hasher hasher;
    for (ConstPolygonRef path : paths)
    {
        hasher.path(path.size());
        for (const IntPoint& p : path)
        {
            hasher.point(p);
        }
    }
    return hasher.digest();
}

Digest digest(const VariableWidthLines& lines)
{
    Hasher hasher;
    for (const ExtrusionLine& line : lines)
    {
        hasher.path(line.size());
        for (const ExtrusionJunction& junction : line)
        {
            hasher.point(junction.p);
        }
    }
    return hasher.digest();
}

/*!
 * The edges of a 14 × 14 lattice with 300 µm spacing, shuffled and flipped at
 * random, some ends nudged by a few microns: at most lattice points four line
 * ends meet, so every join chooses among tied candidates. A few lines have one
 * point or three.
 */
Polygons tiedLattice()
{
    std::mt19937 random(20261216);
    std::vector<Polygon> lines;
    const auto jitter = [&random]() { return static_cast<coord_t>(random() % 7) - 3; };
    for (coord_t i = 0; i < 14; ++i)
    {
        for (coord_t j = 0; j < 14; ++j)
        {
            const IntPoint corner(300 * i, 300 * j);
            lines.push_back(Polygon({ corner, IntPoint(300 * (i + 1) + jitter(), 300 * j) }));
            lines.push_back(Polygon({ corner, IntPoint(300 * i, 300 * (j + 1) + jitter()) }));
        }
    }
    lines.push_back(Polygon({ IntPoint(1500, 1500) }));
    lines.push_back(Polygon({ IntPoint(600, 600), IntPoint(750, 700), IntPoint(900, 600) }));
    Polygons result;
    while (! lines.empty())
    {
        const size_t pick = random() % lines.size();
        Polygon line = lines[pick];
        if (random() % 2 == 1)
        {
            line.reverse();
        }
        result.add(line);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return result;
}

//! The lattice as wall lines, every third one odd.
VariableWidthLines tiedWallLattice()
{
    VariableWidthLines result;
    size_t index = 0;
    for (ConstPolygonRef path : tiedLattice())
    {
        ExtrusionLine line(1, index++ % 3 == 0);
        for (const IntPoint& p : path)
        {
            line.emplace_back(p, 400, 1);
        }
        result.push_back(line);
    }
    return result;
}

//! A line so far from everything that the grid's cells around the lattice lie sparse.
const IntPoint far_away(5000000000, -7000000000);

TEST(PolylineStitcherOrder, TiedPolylinesStitchExactlyAsCaptured)
{
    for (const bool with_far_line : { false, true })
    {
        SCOPED_TRACE(with_far_line ? "sparse grid" : "dense grid");
        Polygons lines = tiedLattice();
        if (with_far_line)
        {
            lines.add(Polygon({ far_away, far_away + IntPoint(1000, 0) }));
        }
        Polygons open;
        Polygons closed;
        PolygonStitcher::stitch(lines, open, closed, 400, 10);
        if (with_far_line)
        {
            // The far line stays alone; it was the last chain started.
            ASSERT_FALSE(open.empty());
            EXPECT_EQ(open.back()[0], far_away + IntPoint(1000, 0));
            open.remove(open.size() - 1);
        }
        EXPECT_EQ(digest(open), (Digest{ 9, 222, 0x7f4157c2177e72c1ull }));
        EXPECT_EQ(digest(closed), (Digest{ 8, 223, 0xfa524ec70552966eull }));
    }
}

TEST(PolylineStitcherOrder, TiedWallLinesStitchExactlyAsCaptured)
{
    for (const bool with_far_line : { false, true })
    {
        SCOPED_TRACE(with_far_line ? "sparse grid" : "dense grid");
        VariableWidthLines lines = tiedWallLattice();
        if (with_far_line)
        {
            ExtrusionLine far_line(1, false);
            far_line.emplace_back(far_away, 400, 1);
            far_line.emplace_back(far_away + IntPoint(1000, 0), 400, 1);
            lines.push_back(far_line);
        }
        VariableWidthLines open;
        VariableWidthLines closed;
        WallStitcher::stitch(lines, open, closed, 399, 10);
        if (with_far_line)
        {
            ASSERT_FALSE(open.empty());
            EXPECT_EQ(open.back().front().p, far_away);
            open.pop_back();
        }
        EXPECT_EQ(digest(open), (Digest{ 49, 562, 0xfbd7b3e3283ff583ull }));
        EXPECT_EQ(digest(closed), (Digest{ 11, 64, 0x5b2526ba14401874ull }));
    }
}

} // namespace
