/*
 * Checks the integer rounding and the zero-vector case of the point helpers.
 */
#include "geometry/intpoint.h"

#include <gtest/gtest.h>

using namespace plyra;

TEST(IntPoint, LengthIsTruncatedTowardZero)
{
    EXPECT_EQ(vSize(IntPoint(1, 1)), 1); // sqrt(2)
    EXPECT_EQ(vSize(IntPoint(3, 4)), 5);
    EXPECT_EQ(vSize(IntPoint(0, 0)), 0);
}

TEST(IntPoint, NormalScalesToTheGivenLengthAndLeavesZeroVectorsAtZero)
{
    EXPECT_EQ(normal(IntPoint(30, 40), 10), IntPoint(6, 8));
    // The length is 5, so the factor is 1000 / 5 = 200 and the signs are kept.
    EXPECT_EQ(normal(IntPoint(-3, 4), 1000), IntPoint(-600, 800));
    EXPECT_EQ(normal(IntPoint(0, 0), 1000), IntPoint(0, 0)); // no direction: nothing to divide by
}
