// The Voronoi builder with the engine's exact number types makes the same
// diagram, bit for bit, as with the library's own, above all on the nearly
// collinear outlines where the exact predicates run.
#include "walls/voronoi_exact.h"

#include <boost/polygon/point_data.hpp>
#include <boost/polygon/segment_data.hpp>
#include <boost/polygon/voronoi.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace plyra
{
namespace
{

using Segment = boost::polygon::segment_data<std::int32_t>;
using Point = boost::polygon::point_data<std::int32_t>;
using Diagram = boost::polygon::voronoi_diagram<double>;

// Checks the engine's exact number types for the Voronoi builder against Boost.Polygon and the
// standard library, from the parts up to whole diagrams. The first tests compare splitExponent,
// scaleByPowerOfTwo and BigInt with frexp, ldexp and Boost's extended_int. The later ones turn
// outlines into segments and pass them to expectSameDiagram, which builds the diagram twice and
// compares by index, so the order of construction must match too. Doubles go through bitsOf
// because == takes 0.0 and -0.0 for equal. Random input has fixed seeds, so a failure can be
// repeated.
std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

//! Same cells, vertices (to the bit) and edges, linked the same way.
void expectSameDiagram(const std::vector<Segment>& segments)
{
    Diagram expected;
    boost::polygon::construct_voronoi(segments.begin(), segments.end(), &expected);
    Diagram actual;
    voronoi_exact::Builder builder;
    boost::polygon::insert(segments.begin(), segments.end(), &builder);
    builder.construct(&actual);

    // The counts come first because the loops below index both diagrams up to the expected size. A
    // failed ASSERT leaves this helper only; the caller goes on to its next outline.
    ASSERT_EQ(actual.num_cells(), expected.num_cells());
    ASSERT_EQ(actual.num_vertices(), expected.num_vertices());
    ASSERT_EQ(actual.num_edges(), expected.num_edges());
    for (std::size_t i = 0; i < expected.num_vertices(); ++i)
    {
        ASSERT_EQ(bitsOf(actual.vertices()[i].x()), bitsOf(expected.vertices()[i].x())) << "vertex " << i;
        ASSERT_EQ(bitsOf(actual.vertices()[i].y()), bitsOf(expected.vertices()[i].y())) << "vertex " << i;
    }
    // An edge that runs to infinity has no vertex there and counts as -1. Otherwise the offset
    // from the first vertex is the index, as the vertices lie in one vector; addresses themselves
    // can't be compared between two diagrams.
    const auto vertexIndex = [](const Diagram& diagram, const Diagram::vertex_type* vertex) -> long
    { return vertex == nullptr ? -1 : static_cast<long>(vertex - &diagram.vertices()[0]); };
    for (std::size_t i = 0; i < expected.num_edges(); ++i)
    {
        const Diagram::edge_type& want = expected.edges()[i];
        const Diagram::edge_type& have = actual.edges()[i];
        ASSERT_EQ(vertexIndex(actual, have.vertex0()), vertexIndex(expected, want.vertex0())) << "edge " << i;
        ASSERT_EQ(have.cell()->source_index(), want.cell()->source_index()) << "edge " << i;
        // A segment can have up to three cells, for itself and its two end points; the category
        // tells them apart where the index is the same.
        ASSERT_EQ(have.cell()->source_category(), want.cell()->source_category()) << "edge " << i;
        ASSERT_EQ(have.is_primary(), want.is_primary()) << "edge " << i;
    }
}

//! A closed polygon through the points.
std::vector<Segment> closedOutline(const std::vector<Point>& points)
{
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        segments.emplace_back(points[i], points[(i + 1) % points.size()]);
    }
    return segments;
}

TEST(VoronoiExact, SplittingAndScalingDoublesMatchTheLibrary)
{
    const double samples[] = { 0.0, -0.0, 1.0, -3.5, 0.1, 1e-300, 4.9e-324, 2.2e-308, 1e300, 1.7976931348623157e308,
                               std::numeric_limits<double>::infinity(), 123456789.123 };
    for (const double value : samples)
    {
        int want_exponent = 0;
        int have_exponent = 0;
        const double want = std::frexp(value, &want_exponent);
        const double have = voronoi_exact::splitExponent(value, have_exponent);
        EXPECT_EQ(bitsOf(have), bitsOf(want)) << value;
        EXPECT_EQ(have_exponent, want_exponent) << value;
        // The result must also hold when the power itself is no finite double: 4.9e-324 is
        // 2^-1074, so scaling it by 2^2000 gives 2^926, which is finite, though 2^2000 alone would
        // overflow.
        for (const int exponent : { -2000, -1074, -1022, -60, -1, 0, 1, 54, 1023, 2000 })
        {
            EXPECT_EQ(bitsOf(voronoi_exact::scaleByPowerOfTwo(value, exponent)), bitsOf(std::ldexp(value, exponent))) << value << " * 2^" << exponent;
        }
    }
}

TEST(VoronoiExact, BigIntegersRoundAsTheLibrarysDo)
{
    using Library = boost::polygon::detail::extended_int<64>;
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> coordinate(-(std::int64_t{ 1 } << 31), (std::int64_t{ 1 } << 31) - 1);
    for (int round = 0; round < 2000; ++round)
    {
        // Both factors are at most 2^31 in size, so the product stays within 2^62 and fits 64
        // bits.
        const std::int64_t a = coordinate(random) * coordinate(random);
        const std::int64_t b = coordinate(random);
        const std::int64_t c = coordinate(random) * ((round % 3) - 1);
        const Library la = Library(a) * Library(b) * Library(b) - Library(c) * Library(a) + Library(b);
        const voronoi_exact::BigInt va = voronoi_exact::BigInt(a) * voronoi_exact::BigInt(b) * voronoi_exact::BigInt(b) - voronoi_exact::BigInt(c) * voronoi_exact::BigInt(a) + voronoi_exact::BigInt(b);
        ASSERT_EQ(va.p(), la.p()) << a << " " << b << " " << c;
        ASSERT_EQ(bitsOf(va.d()), bitsOf(la.d()));
        // la can reach about 2^124 and its cube 2^372, so many 32-bit words take part while p()
        // returns only a fraction and an exponent.
        const Library lb = la * la * la - la * Library(c);
        const voronoi_exact::BigInt vb = va * va * va - va * voronoi_exact::BigInt(c);
        ASSERT_EQ(vb.p(), lb.p());
    }
}

TEST(VoronoiExact, NearlyCollinearOutlinesGiveTheSameDiagram)
{
    // A smooth closed curve of short segments in microns, as sliced outlines of
    // round models are: the case of the exact predicates.
    for (const int points : { 12, 200, 2000 })
    {
        for (const double radius : { 800.0, 25000.0, 150000.0 })
        {
            std::vector<Point> outline;
            for (int i = 0; i < points; ++i)
            {
                const double angle = 2 * M_PI * i / points;
                // The wobble adds seven waves of 5 percent, so the curve bends both ways. With
                // 2000 points at radius 800, neighbours are only about 2 microns apart on average.
                const double wobble = 1.0 + 0.05 * std::sin(7 * angle);
                outline.emplace_back(static_cast<std::int32_t>(std::lround(radius * wobble * std::cos(angle))), static_cast<std::int32_t>(std::lround(0.6 * radius * wobble * std::sin(angle))));
            }
            SCOPED_TRACE(::testing::Message() << points << " points, radius " << radius);
            expectSameDiagram(closedOutline(outline));
        }
    }
}

TEST(VoronoiExact, RandomOutlinesWithHolesGiveTheSameDiagram)
{
    std::mt19937 random(53);
    for (int round = 0; round < 30; ++round)
    {
        // Star-shaped outline with a hole: jagged, with collinear and parallel runs.
        std::uniform_int_distribution<int> jitter(-3, 3);
        std::vector<Segment> segments;
        const int points = 50 + round * 20;
        const double scale = round % 2 ? 100000.0 : 3000.0;
        std::vector<Point> outer;
        std::vector<Point> inner;
        for (int i = 0; i < points; ++i)
        {
            const double angle = 2 * M_PI * i / points;
            // 7919 is 2 modulo 13, so the steps go 0, 2, 4 up to 12 and then 1, 3, 5: the radius
            // jumps between 1 and about 1.28 times the scale in a pattern of 13.
            const double r = scale * (1.0 + 0.3 * ((i * 7919) % 13) / 13.0);
            outer.emplace_back(static_cast<std::int32_t>(r * std::cos(angle)) + jitter(random), static_cast<std::int32_t>(r * std::sin(angle)) + jitter(random));
            // The negative angle runs the hole the other way round, and 0.3 times the scale keeps
            // it clear of the outline, since the builder needs segments that meet only at end
            // points.
            inner.emplace_back(static_cast<std::int32_t>(0.3 * scale * std::cos(-angle)), static_cast<std::int32_t>(0.3 * scale * std::sin(-angle)));
        }
        segments = closedOutline(outer);
        for (const Segment& hole_segment : closedOutline(inner))
        {
            segments.push_back(hole_segment);
        }
        SCOPED_TRACE(::testing::Message() << "round " << round);
        expectSameDiagram(segments);
    }
}

} // namespace
} // namespace plyra
