// Tests of the seam choice: target points, corner angles and the vertex scoring.
#include "order/seam_choice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plyra
{
namespace
{

// Counter-clockwise rectangle 100 × 50 mm: vertex 0 at the origin.
Polygon rectangle()
{
    return Polygon({ IntPoint(0, 0), IntPoint(100000, 0), IntPoint(100000, 50000), IntPoint(0, 50000) });
}

// Counter-clockwise L: the reflex vertex is index 3 at (10, 10) mm.
Polygon lShape()
{
    return Polygon({ IntPoint(0, 0), IntPoint(20000, 0), IntPoint(20000, 10000), IntPoint(10000, 10000), IntPoint(10000, 20000), IntPoint(0, 20000) });
}

std::vector<coord_t> segmentLengths(ConstPolygonRef poly, coord_t& total)
{
    std::vector<coord_t> lengths;
    total = 0;
    for (size_t i = 0; i < poly.size(); ++i)
    {
        lengths.push_back(vSize(poly[(i + 1) % poly.size()] - poly[i]));
        total += lengths.back();
    }
    return lengths;
}

TEST(SeamChoice, PlatePositionTargetsTheGrownBoundingBox)
{
    const Polygon rect = rectangle();
    struct Case
    {
        EZSeamPosition position;
        IntPoint target;
    };
    const Case cases[] = {
        { EZSeamPosition::BACKLEFT, IntPoint(-10, 50010) },  { EZSeamPosition::BACK, IntPoint(50000, 50010) },
        { EZSeamPosition::BACKRIGHT, IntPoint(100010, 50010) }, { EZSeamPosition::RIGHT, IntPoint(100010, 25000) },
        { EZSeamPosition::FRONTRIGHT, IntPoint(100010, -10) }, { EZSeamPosition::FRONT, IntPoint(50000, -10) },
        { EZSeamPosition::FRONTLEFT, IntPoint(-10, -10) },     { EZSeamPosition::LEFT, IntPoint(-10, 25000) },
        { EZSeamPosition::NONE, IntPoint(123, 456) },
    };
    for (const Case& c : cases)
    {
        const ZSeamConfig seam(EZSeamType::DIRECTION, IntPoint(123, 456), c.position, EZSeamCorner::NONE, 0);
        const IntPoint target = seamTarget(rect, seam);
        EXPECT_EQ(target.X, c.target.X) << static_cast<int>(c.position);
        EXPECT_EQ(target.Y, c.target.Y) << static_cast<int>(c.position);
    }
}

TEST(SeamChoice, DefaultConfigIsShortestFrontLeftWithoutCorner)
{
    const ZSeamConfig seam;
    EXPECT_EQ(seam.type, EZSeamType::SHORTEST);
    EXPECT_EQ(seam.pos.X, 0);
    EXPECT_EQ(seam.pos.Y, 0);
    EXPECT_EQ(seam.position, EZSeamPosition::FRONTLEFT);
    EXPECT_EQ(seam.corner_pref, EZSeamCorner::NONE);
    EXPECT_EQ(seam.simplify_curvature, 0);
}

TEST(SeamChoice, CornerAnglesAreNegativeConvexZeroStraightPositiveConcave)
{
    const Polygon l_shape = lShape();
    coord_t total;
    const std::vector<coord_t> lengths = segmentLengths(l_shape, total);
    EXPECT_FLOAT_EQ(normalizedCornerAngle(l_shape, 0, lengths, total, true), -0.5f);
    EXPECT_FLOAT_EQ(normalizedCornerAngle(l_shape, 3, lengths, total, true), 0.5f);

    // A vertex in the middle of a straight side.
    const Polygon straight({ IntPoint(0, 0), IntPoint(5000, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(0, 10000) });
    const std::vector<coord_t> straight_lengths = segmentLengths(straight, total);
    EXPECT_NEAR(normalizedCornerAngle(straight, 1, straight_lengths, total, true), 0.0f, 1e-6);

    // The same outline read clockwise swaps convex and concave.
    Polygon clockwise = lShape();
    clockwise.reverse();
    const std::vector<coord_t> cw_lengths = segmentLengths(clockwise, total);
    // Index 2 of the reversed L is the reflex vertex (10, 10) mm.
    EXPECT_FLOAT_EQ(normalizedCornerAngle(clockwise, 2, cw_lengths, total, false), 0.5f);
}

TEST(SeamChoice, AllCoincidentPointsGiveAngleMinusOneAndFirstVertex)
{
    const Polygon dot_poly({ IntPoint(500, 500), IntPoint(500, 500), IntPoint(500, 500) });
    coord_t total;
    const std::vector<coord_t> lengths = segmentLengths(dot_poly, total);
    EXPECT_EQ(total, 0);
    EXPECT_FLOAT_EQ(normalizedCornerAngle(dot_poly, 1, lengths, total, true), -1.0f);
    const ZSeamConfig seam(EZSeamType::SHARPEST_CORNER, IntPoint(0, 0), EZSeamPosition::NONE, EZSeamCorner::INNER, 0);
    EXPECT_EQ(bestSeamVertex(dot_poly, IntPoint(0, 0), seam), 0u);
}

TEST(SeamChoice, PointAlongOutlineWalksBothWaysAndInterpolates)
{
    const Polygon rect = rectangle();
    coord_t total;
    const std::vector<coord_t> lengths = segmentLengths(rect, total);
    const IntPoint forward = pointAlongOutline(rect, 0, 1200, lengths);
    EXPECT_EQ(forward.X, 1200);
    EXPECT_EQ(forward.Y, 0);
    const IntPoint backward = pointAlongOutline(rect, 0, -1200, lengths);
    EXPECT_EQ(backward.X, 0);
    EXPECT_EQ(backward.Y, 1200);
    const IntPoint exact = pointAlongOutline(rect, 1, 50000, lengths);
    EXPECT_EQ(exact.X, 100000);
    EXPECT_EQ(exact.Y, 50000);
    const IntPoint zero = pointAlongOutline(rect, 2, 0, lengths);
    EXPECT_EQ(zero.X, 100000);
    EXPECT_EQ(zero.Y, 50000);
}

TEST(SeamChoice, DirectionSeamStartsAtCornerNearUserPoint)
{
    const ZSeamConfig seam(EZSeamType::DIRECTION, IntPoint(100500, 50500), EZSeamPosition::NONE, EZSeamCorner::NONE, 0);
    EXPECT_EQ(bestSeamVertex(rectangle(), seamTarget(rectangle(), seam), seam), 2u);
}

TEST(SeamChoice, BackPositionTieGoesToFirstVertexOfTheScan)
{
    // Both back corners are equally far from (50, 50.01) mm; the scan starts at
    // the first of them (index 2), which keeps the tie.
    const ZSeamConfig seam(EZSeamType::DIRECTION, IntPoint(0, 0), EZSeamPosition::BACK, EZSeamCorner::NONE, 0);
    const Polygon rect = rectangle();
    EXPECT_EQ(bestSeamVertex(rect, seamTarget(rect, seam), seam), 2u);
}

TEST(SeamChoice, SharpestCornerWithoutStrongPreferenceTakesTheVertexNearestTheTarget)
{
    const Polygon l_shape = lShape();
    const IntPoint target(21000, 11000); // nearest vertex: index 2
    for (EZSeamCorner corner : { EZSeamCorner::ANY, EZSeamCorner::NONE })
    {
        const ZSeamConfig seam(EZSeamType::SHARPEST_CORNER, target, EZSeamPosition::NONE, corner, 0);
        EXPECT_EQ(bestSeamVertex(l_shape, target, seam), 2u) << static_cast<int>(corner);
    }
}

TEST(SeamChoice, SharpestInnerCornerPicksTheReflexVertexOfAnL)
{
    const ZSeamConfig seam(EZSeamType::SHARPEST_CORNER, IntPoint(0, 0), EZSeamPosition::NONE, EZSeamCorner::INNER, 0);
    EXPECT_EQ(bestSeamVertex(lShape(), IntPoint(0, 0), seam), 3u);
}

TEST(SeamChoice, ShortestWithCornerPreferenceLetsTheCornerOutweighDistance)
{
    // Target right at convex vertex 0; the inner preference still picks the reflex vertex.
    const ZSeamConfig inner(EZSeamType::SHORTEST, IntPoint(0, 0), EZSeamPosition::FRONTLEFT, EZSeamCorner::INNER, 0);
    EXPECT_EQ(bestSeamVertex(lShape(), IntPoint(0, 0), inner), 3u);
    // Target at the reflex vertex; an outer preference moves away to a convex one.
    const ZSeamConfig outer(EZSeamType::SHORTEST, IntPoint(0, 0), EZSeamPosition::FRONTLEFT, EZSeamCorner::OUTER, 0);
    EXPECT_NE(bestSeamVertex(lShape(), IntPoint(10000, 10000), outer), 3u);
}

TEST(SeamChoice, DirectionOuterPenalisesConcaveCornersNearTheTarget)
{
    // The only vertex near the target is the reflex one: +1000 makes a convex corner win.
    const IntPoint target(10000, 10000);
    const ZSeamConfig outer(EZSeamType::DIRECTION, target, EZSeamPosition::NONE, EZSeamCorner::OUTER, 0);
    EXPECT_NE(bestSeamVertex(lShape(), target, outer), 3u);
    const ZSeamConfig none(EZSeamType::DIRECTION, target, EZSeamPosition::NONE, EZSeamCorner::NONE, 0);
    EXPECT_EQ(bestSeamVertex(lShape(), target, none), 3u);
}

TEST(SeamChoice, FarBackReferenceDoesNotOverflowForPointsInFront)
{
    // Without a plate position the scan starts at the vertex nearest a point far
    // behind the plate; vertices at negative Y must not overflow that distance.
    const Polygon far_front({ IntPoint(0, -2000000000), IntPoint(1000, -2000000000), IntPoint(1000, -1999999000), IntPoint(0, -1999999000) });
    const ZSeamConfig seam(EZSeamType::SHORTEST, IntPoint(0, 0), EZSeamPosition::NONE, EZSeamCorner::NONE, 0);
    EXPECT_EQ(bestSeamVertex(far_front, IntPoint(1000, -2000000000), seam), 1u);
}

TEST(SeamChoice, CombedDistanceReplacesTheStraightOne)
{
    // A distance function that makes vertex 1 the cheapest.
    const Polygon rect = rectangle();
    const ZSeamConfig seam(EZSeamType::DIRECTION, IntPoint(0, 0), EZSeamPosition::NONE, EZSeamCorner::NONE, 0);
    const auto distance2 = [](const IntPoint& p) -> coord_t { return p == IntPoint(100000, 0) ? 0 : coord_t(1000000000000LL); };
    EXPECT_EQ(bestSeamVertex(rect, IntPoint(0, 0), seam, distance2), 1u);
}

} // namespace
} // namespace plyra
