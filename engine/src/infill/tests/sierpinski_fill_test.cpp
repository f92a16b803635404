// Tests of the cross-fill curve and its provider: square choice, refusals, lengths and the layer-dependent cross.
#include "infill/density_provider.h"
#include "infill/sierpinski_fill.h"
#include "infill/sierpinski_fill_provider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace plyra
{
namespace
{

AABB3D box3(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    return AABB3D(Point3(x0, y0, 0), Point3(x1, y1, 10000));
}

//! The closed length of a polygon, mm.
double closedLengthMM(const Polygon& polygon)
{
    double length = 0;
    for (size_t i = 0; i < polygon.size(); ++i)
    {
        length += vSizeMM(polygon[(i + 1) % polygon.size()] - polygon[i]);
    }
    return length;
}

TEST(SierpinskiFillSquare, DoublesTheLineDistanceUntilTheBoxFitsThenTriesTheDiagonalHalf)
{
    struct Case
    {
        AABB3D box;
        coord_t min_line_distance;
        coord_t size;
        int depth;
    };
    const Case cases[] = {
        // 10, 20, 40, 80, 160 mm (depth 8); 160 mm × √½ = 113.137 mm still covers 100 mm: depth 7.
        { box3(0, 0, 100000, 60000), 10000, 113137, 7 },
        // 5, 10, 20 mm (depth 4); 20 mm × √½ no longer covers 15 mm.
        { box3(-7500, -2000, 7500, 2000), 5000, 20000, 4 },
        // The Y extent counts as much as X.
        { box3(0, 0, 15000, 30000), 5000, 40000, 6 },
        // A line distance at least the box: depth 0, the size is the line distance.
        { box3(0, 0, 8000, 8000), 10000, 10000, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const SierpinskiFillProvider::FillSquare square = SierpinskiFillProvider::chooseFillSquare(c.box, c.min_line_distance);
        EXPECT_EQ(square.depth, c.depth);
        const IntPoint centre((c.box.min.x + c.box.max.x) / 2, (c.box.min.y + c.box.max.y) / 2);
        EXPECT_EQ(square.box.min, centre - IntPoint(c.size / 2, c.size / 2));
        EXPECT_EQ(square.box.max, centre + IntPoint(c.size / 2, c.size / 2));
    }
}

TEST(SierpinskiFillProvider, RefusesDistancesAndWidthsThatCannotMakeACurve)
{
    const AABB3D box = box3(0, 0, 100000, 100000);
    EXPECT_EQ(SierpinskiFillProvider::create(box, 0, 400), nullptr);
    EXPECT_EQ(SierpinskiFillProvider::create(box, -2000, 400), nullptr);
    EXPECT_EQ(SierpinskiFillProvider::create(box, 2000, 0), nullptr);
    // 1 µm over a 300 mm model would need a tree of 2^39 triangles.
    EXPECT_EQ(SierpinskiFillProvider::create(box3(0, 0, 300000, 300000), 1, 400), nullptr);
    EXPECT_EQ(SierpinskiFillProvider::create(box, 2000, 400, "density.png") == nullptr, false);
    EXPECT_THROW(SierpinskiFillProvider::chooseFillSquare(box, 0), std::invalid_argument);
    EXPECT_THROW(SierpinskiFillProvider(box, 0, 400), std::invalid_argument);
}

TEST(SierpinskiFillProvider, BuildsAUniformFillInsideItsSquare)
{
    const std::unique_ptr<SierpinskiFillProvider> provider = SierpinskiFillProvider::create(box3(0, 0, 40000, 40000), 4000, 400);
    ASSERT_NE(provider, nullptr);
    ASSERT_TRUE(provider->fill.has_value());
    EXPECT_EQ(provider->fill->getMaxDepth(), provider->fill_depth);
    EXPECT_FLOAT_EQ(provider->density_provider->densityFor(box3(0, 0, 1, 1)), 0.1f);
    const Polygon cross = provider->fill->generateCross();
    ASSERT_EQ(cross.size(), provider->fill->getCurve().size());
    for (const IntPoint& p : cross)
    {
        EXPECT_GE(p.X, provider->fill_box.min.X);
        EXPECT_LE(p.X, provider->fill_box.max.X);
        EXPECT_GE(p.Y, provider->fill_box.min.Y);
        EXPECT_LE(p.Y, provider->fill_box.max.Y);
    }
}

TEST(SierpinskiFill, TheCurveMakesAboutTheRequestedLengthOfLine)
{
    // 32 mm square at a line distance of 4 mm asks for 32² / 4 = 256 mm;
    // a deep enough tree lets the curve follow that closely.
    for (const float line_distance : { 2.0f, 4.0f, 8.0f })
    {
        SCOPED_TRACE(line_distance);
        const UniformDensityProvider density(0.4f / line_distance);
        const SierpinskiFill fill(density, AABB(IntPoint(0, 0), IntPoint(32000, 32000)), 12, 400, true);
        const float requested = 32.0f * 32.0f / line_distance;
        EXPECT_NEAR(fill.getRoot().requested_length, requested, 0.01f * requested);
        float realized = 0;
        for (const SierpinskiFill::Triangle* triangle : fill.getCurve())
        {
            realized += triangle->realized_length;
        }
        EXPECT_NEAR(realized, requested, 0.05f * requested);
        EXPECT_NEAR(closedLengthMM(fill.generateCross()), realized, 0.05f * realized);
    }
}

TEST(SierpinskiFillProvider, ADenserFillMakesMoreLine)
{
    const AABB3D box = box3(0, 0, 40000, 40000);
    const auto coarse = SierpinskiFillProvider::create(box, 8000, 400);
    const auto fine = SierpinskiFillProvider::create(box, 2000, 400);
    ASSERT_TRUE(coarse && fine);
    EXPECT_GT(closedLengthMM(fine->fill->generateCross()), 3.0 * closedLengthMM(coarse->fill->generateCross()));
}

TEST(SierpinskiFillProvider, ADensityImageFallsBackToUniformDensity)
{
    const AABB3D box = box3(0, 0, 30000, 30000);
    const auto uniform = SierpinskiFillProvider::create(box, 3000, 400);
    const auto imaged = SierpinskiFillProvider::create(box, 3000, 400, "/nonexistent/density.png");
    ASSERT_TRUE(uniform && imaged);
    EXPECT_EQ(*uniform->fill->generateCross(), *imaged->fill->generateCross());
}

TEST(SierpinskiFill, ACurveOfOnlyTheRootDrawsNothing)
{
    // A line distance that covers the whole model gives depth 0: at most the
    // root's two halves, which the final dithering may still split the root into.
    const auto provider = SierpinskiFillProvider::create(box3(0, 0, 5000, 5000), 10000, 400);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->fill_depth, 0);
    EXPECT_LE(provider->fill->getCurve().size(), 2u);
    EXPECT_LE(provider->fill->generateCross(1000, 200, 0).size(), 3u);

    // Nothing asked for anywhere: the root is never split and has no corners to draw.
    const UniformDensityProvider nothing(0.0f);
    const SierpinskiFill empty_fill(nothing, AABB(IntPoint(0, 0), IntPoint(10000, 10000)), 6, 400, true);
    EXPECT_TRUE(empty_fill.generateCross().empty());
    EXPECT_TRUE(empty_fill.generateCross(0, 200, 0).empty());
}

TEST(SierpinskiFill, TheRootsHalvesExistAtDepthOne)
{
    const UniformDensityProvider dense(1.0f);
    const SierpinskiFill fill(dense, AABB(IntPoint(0, 0), IntPoint(10000, 10000)), 1, 400, true);
    ASSERT_EQ(fill.getRoot().children.size(), 2u);
    EXPECT_TRUE(fill.getRoot().children[0].children.empty());
    EXPECT_LE(fill.getCurve().size(), 2u);
    for (const SierpinskiFill::Triangle* triangle : fill.getCurve())
    {
        EXPECT_LE(triangle->depth, 1);
    }
}

TEST(SierpinskiFill, UniformLeavesAskForTheirAreaOverTheLineDistance)
{
    // Density = width / distance, so requested = area × (w / d) / w = area / d.
    const UniformDensityProvider density(0.4f / 2.0f);
    const SierpinskiFill fill(density, AABB(IntPoint(0, 0), IntPoint(16000, 16000)), 6, 400, true);
    const SierpinskiFill::Triangle* leaf = &fill.getRoot();
    while (! leaf->children.empty())
    {
        leaf = &leaf->children.front();
    }
    EXPECT_EQ(leaf->depth, 6);
    EXPECT_NEAR(leaf->requested_length, leaf->area / 2.0f, 1e-4);
    EXPECT_NEAR(fill.getRoot().requested_length, 16.0f * 16.0f / 2.0f, 0.01);
}

class SierpinskiCross3D : public testing::Test
{
protected:
    UniformDensityProvider density{ 0.2f };
    SierpinskiFill fill{ density, AABB(IntPoint(0, 0), IntPoint(32000, 32000)), 8, 400, true };
};

TEST_F(SierpinskiCross3D, HasOnePointPerTriangleAndOneToLeaveWithoutPockets)
{
    for (const coord_t pocket_size : { coord_t(0), coord_t(10) })
    {
        EXPECT_EQ(fill.generateCross(300, 200, pocket_size).size(), fill.getCurve().size() + 1);
    }
}

TEST_F(SierpinskiCross3D, AtHeightZeroEveryPointKeepsTheSideMarginFromACorner)
{
    const coord_t margin = 200;
    const Polygon cross = fill.generateCross(0, margin, 0);
    for (const IntPoint& p : cross)
    {
        coord_t nearest = std::numeric_limits<coord_t>::max();
        for (const SierpinskiFill::Triangle* triangle : fill.getCurve())
        {
            for (const IntPoint& corner : { triangle->apex, triangle->corner_a, triangle->corner_b })
            {
                nearest = std::min(nearest, vSize(p - corner));
            }
        }
        EXPECT_NEAR(nearest, margin, 1) << p.X << "," << p.Y;
    }
}

TEST_F(SierpinskiCross3D, PointsSlideAlongTheirEdgesWithHeight)
{
    const Polygon bottom = fill.generateCross(0, 200, 0);
    const Polygon higher = fill.generateCross(1000, 200, 0);
    ASSERT_EQ(bottom.size(), higher.size());
    size_t moved = 0;
    for (size_t i = 0; i < bottom.size(); ++i)
    {
        moved += bottom[i] != higher[i] ? 1 : 0;
    }
    EXPECT_GT(moved, bottom.size() / 2);
}

TEST_F(SierpinskiCross3D, PocketsAreCutIntoSquareCornersWithLegsOfAtMostTheirSize)
{
    const Polygon plain = fill.generateCross(0, 200, 0);
    for (const auto& [pocket_size, max_leg] : { std::pair<coord_t, coord_t>{ 11, 7 }, { 400, 282 } })
    {
        SCOPED_TRACE(pocket_size);
        const Polygon pocketed = fill.generateCross(0, 200, pocket_size);
        EXPECT_GT(pocketed.size(), plain.size());
        // Every point is a kept point or a pocket point on a leg from one.
        for (const IntPoint& p : pocketed)
        {
            coord_t nearest = std::numeric_limits<coord_t>::max();
            for (const IntPoint& q : plain)
            {
                nearest = std::min(nearest, vSize(p - q));
            }
            EXPECT_LE(nearest, max_leg);
        }
    }
}

TEST(SierpinskiCrossPockets, APointOnItsNeighbourIsNoSquareCorner)
{
    // Depth 1: two triangles, three points; the exit point of the last
    // triangle coincides with the entry point of the first at z = 0.
    const UniformDensityProvider dense(1.0f);
    const SierpinskiFill fill(dense, AABB(IntPoint(0, 0), IntPoint(10000, 10000)), 1, 400, true);
    const Polygon plain = fill.generateCross(0, 200, 0);
    const Polygon pocketed = fill.generateCross(0, 200, 400);
    EXPECT_LE(pocketed.size(), 2 * plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
    {
        const IntPoint& next = plain[(i + 1) % plain.size()];
        if (plain[i] == next)
        {
            // Both copies stay where they are.
            size_t copies = 0;
            for (const IntPoint& p : pocketed)
            {
                copies += p == next ? 1 : 0;
            }
            EXPECT_GE(copies, 2u);
        }
    }
}

} // namespace
} // namespace plyra
