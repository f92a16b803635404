/*
 * Checks that vSize gives an IntPoint's length with the fraction dropped.
 */
#include "utils/intpoint.h"

#include <gtest/gtest.h>

using namespace plyra;

TEST(IntPoint, LengthIsTruncatedTowardZero)
{
    EXPECT_EQ(vSize(IntPoint(1, 1)), 1); // sqrt(2)
    EXPECT_EQ(vSize(IntPoint(3, 4)), 5);
    EXPECT_EQ(vSize(IntPoint(0, 0)), 0);
}
