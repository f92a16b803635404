// Tests of the checked double-to-integer conversions.
#include "utils/checked_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace plyra
{
namespace
{

// The fraction is dropped before the range is judged, so a value slightly beyond a limit can still
// convert.
TEST(CheckedConversion, TruncatesTowardZeroInsideTheRange)
{
    EXPECT_EQ(truncateToInteger<int64_t>(1004.9999), 1004);
    EXPECT_EQ(truncateToInteger<int64_t>(-0.5), 0);
    EXPECT_EQ(truncateToInteger<int64_t>(-50.7), -50);
    EXPECT_EQ(roundToInteger<int64_t>(2.5), 3);
    // Halves round away from zero; rounding to the even neighbour would give 2 and -2 here.
    EXPECT_EQ(roundToInteger<int64_t>(-2.5), -3);
    EXPECT_EQ(truncateToInteger<int32_t>(2147483647.9), 2147483647);
    EXPECT_EQ(truncateToInteger<int32_t>(-2147483648.9), std::numeric_limits<int32_t>::min());
    // -2^63 is exact as a double and is itself the smallest int64_t, so the lower bound is
    // inclusive.
    EXPECT_EQ(truncateToInteger<int64_t>(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(truncateToInteger<uint32_t>(-0.9), 0u);
}

TEST(CheckedConversion, RefusesNonFiniteAndOutOfRangeValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 2^63 is one past the int64_t maximum, which a double cannot hold exactly;
    // -9223372036854777856.0 is the next double below -2^63.
    for (double value : { nan, inf, -inf, 9223372036854775808.0, -9223372036854777856.0, 1e300 })
    {
        EXPECT_FALSE(truncateToInteger<int64_t>(value)) << value;
        EXPECT_EQ(truncateOr<int64_t>(value, -7), -7) << value;
    }
    EXPECT_FALSE(truncateToInteger<int32_t>(2147483648.0));
    EXPECT_FALSE(truncateToInteger<int32_t>(-2147483649.0));
    EXPECT_FALSE(roundToInteger<int32_t>(2147483647.5)); // rounds up past the top
    EXPECT_FALSE(truncateToInteger<uint32_t>(-1.0));
    EXPECT_FALSE(truncateToInteger<uint64_t>(18446744073709551616.0));
    EXPECT_EQ(roundOr<int>(nan, 5), 5);
}

} // namespace
} // namespace plyra
