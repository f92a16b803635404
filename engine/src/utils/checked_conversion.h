// Checked conversions from double to integer types: the only road by which a
// computed or parsed double becomes an integer in the engine.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace plyra
{

/*!
 * Whether a whole-valued double lies in the range of Int. Both bounds are
 * exact powers of two as doubles, so the comparison itself is exact (a plain
 * comparison with max() would round max() up and let 2^63 through).
 */
template<typename Int>
constexpr bool wholeDoubleFitsIn(double whole)
{
    static_assert(std::is_integral_v<Int>, "integer types only");
    constexpr double lowest = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double above_highest = 2.0 * static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1);
    return whole >= lowest && whole < above_highest;
}

/*!
 * The value truncated toward zero, or nothing when the value is not finite or
 * its truncation lies outside Int's range.
 */
template<typename Int>
std::optional<Int> truncateToInteger(double value)
{
    if (! std::isfinite(value))
    {
        return std::nullopt;
    }
    const double whole = std::trunc(value);
    if (! wholeDoubleFitsIn<Int>(whole))
    {
        return std::nullopt;
    }
    return static_cast<Int>(whole);
}

/*!
 * The value rounded to the nearest integer, halves away from zero (as
 * std::llround), or nothing when it is not finite or out of Int's range.
 */
template<typename Int>
std::optional<Int> roundToInteger(double value)
{
    if (! std::isfinite(value))
    {
        return std::nullopt;
    }
    return truncateToInteger<Int>(std::round(value));
}

//! truncateToInteger, with the caller's fallback when the value does not fit.
template<typename Int>
Int truncateOr(double value, Int fallback)
{
    return truncateToInteger<Int>(value).value_or(fallback);
}

//! roundToInteger, with the caller's fallback when the value does not fit.
template<typename Int>
Int roundOr(double value, Int fallback)
{
    return roundToInteger<Int>(value).value_or(fallback);
}

} // namespace plyra
