#include "geometry/list_poly_it.h"
#include "geometry/polygon.h"

#include <gtest/gtest.h>

#include <vector>

using namespace plyra;

namespace
{

ClipperLib::Path pathOf(const ConstPolygonRef& polygon)
{
    return ClipperLib::Path(polygon.begin(), polygon.end());
}

Polygons setOf(std::initializer_list<ClipperLib::Path> paths)
{
    Polygons result;
    for (const ClipperLib::Path& path : paths)
    {
        result.add(Polygon(path));
    }
    return result;
}

const ClipperLib::Path square_10mm = { IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(0, 10000) };

} // namespace

TEST(Smooth, KeepsTrianglesAndConvexShapesAndDropsPathsBelowThreePoints)
{
    const ClipperLib::Path triangle = { IntPoint(0, 0), IntPoint(10, 0), IntPoint(0, 10) };
    const ClipperLib::Path octagon = { IntPoint(300, 0), IntPoint(700, 0), IntPoint(1000, 300), IntPoint(1000, 700),
                                       IntPoint(700, 1000), IntPoint(300, 1000), IntPoint(0, 700), IntPoint(0, 300) };
    const Polygons smoothed = setOf({ triangle, { IntPoint(0, 0), IntPoint(5, 5) }, octagon, { IntPoint(3, 3) } }).smooth(500);
    ASSERT_EQ(smoothed.size(), 2u);
    EXPECT_EQ(pathOf(smoothed[0]), triangle);
    EXPECT_EQ(pathOf(smoothed[1]), octagon);
}

TEST(Smooth, ShortSharpStepLosesItsFirstVertex)
{
    // The side steps down by 30 microns: a short segment between two right angles.
    const Polygons stepped = setOf({ { IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, -30), IntPoint(2000, -30), IntPoint(2000, 1000), IntPoint(0, 1000) } });
    const Polygons smoothed = stepped.smooth(50);
    ASSERT_EQ(smoothed.size(), 1u);
    EXPECT_EQ(pathOf(smoothed[0]), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(1000, -30), IntPoint(2000, -30), IntPoint(2000, 1000), IntPoint(0, 1000) }));

    // Longer than the remove length: kept.
    EXPECT_EQ(pathOf(stepped.smooth(20)[0]), pathOf(stepped[0]));
}

TEST(SmoothOutward, LeavesACounterClockwiseSquareAlone)
{
    const Polygons smoothed = setOf({ square_10mm }).smoothOutward(135, 3000);
    ASSERT_EQ(smoothed.size(), 1u);
    EXPECT_EQ(pathOf(smoothed[0]), square_10mm);
}

TEST(SmoothOutward, FillsANarrowNotch)
{
    // A V notch 2 mm wide at the top edge and 5 mm deep.
    const Polygons notched = setOf({ { IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(6000, 10000), IntPoint(5000, 5000), IntPoint(4000, 10000),
                                       IntPoint(0, 10000) } });

    // Shortcut longer than the opening: the ends move apart along the edge until
    // the chord between them is the shortcut, and the notch is gone.
    const Polygons filled = notched.smoothOutward(135, 3000);
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(pathOf(filled[0]), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(6500, 10000), IntPoint(3500, 10000), IntPoint(0, 10000) }));

    // Shortcut shorter than the opening: the tip is cut where the notch is 1 mm wide.
    const Polygons cut = notched.smoothOutward(135, 1000);
    ASSERT_EQ(cut.size(), 1u);
    ASSERT_EQ(cut[0].size(), 8u);
    const IntPoint right = cut[0][4];
    const IntPoint left = cut[0][5];
    EXPECT_EQ(right.Y, left.Y);
    EXPECT_NEAR(right.Y, 7450, 5);
    EXPECT_NEAR(right.X - left.X, 980, 5);
}

TEST(SmoothOutward, DropsAPolygonThatTheShortcutWouldSwallow)
{
    // A small clockwise square (a hole): its corners all count as inward, and the
    // walk around it never gets as far apart as the 5 mm shortcut.
    const ClipperLib::Path small_hole = { IntPoint(0, 0), IntPoint(0, 1000), IntPoint(1000, 1000), IntPoint(1000, 0) };
    const Polygons smoothed = setOf({ small_hole, square_10mm }).smoothOutward(135, 5000);
    ASSERT_EQ(smoothed.size(), 1u);
    EXPECT_EQ(pathOf(smoothed[0]), square_10mm);
}

TEST(SmoothOutward, RemovesPointsCloserThanTenMicronsFirst)
{
    const Polygons smoothed = setOf({ { IntPoint(0, 0), IntPoint(9995, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(0, 10000) } }).smoothOutward(135, 3000);
    ASSERT_EQ(smoothed.size(), 1u);
    EXPECT_EQ(pathOf(smoothed[0]), square_10mm);
}

TEST(ListPolyIt, WalksCyclicallyAndConvertsBothWays)
{
    const Polygon triangle({ IntPoint(0, 0), IntPoint(10, 0), IntPoint(0, 10) });
    ListPolygon list;
    ListPolyIt::convertPolygonToList(triangle, list);
    ASSERT_EQ(list.size(), 3u);
    const ListPolyIt first(list, list.begin());
    EXPECT_EQ(first.prev().p(), IntPoint(0, 10));
    EXPECT_EQ(first.prev().next(), first);
    first.next().insertBefore(IntPoint(5, -1));
    Polygon back;
    ListPolyIt::convertListPolygonToPolygon(list, back);
    EXPECT_EQ(pathOf(back), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(5, -1), IntPoint(10, 0), IntPoint(0, 10) }));
}
