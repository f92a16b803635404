// Number formatting of the G-code text: microns as millimetres, trimmed and fixed-width decimals.
#pragma once

#include "geometry/intpoint.h" // coord_t

#include <cstddef>
#include <string>

namespace plyra
{

/*!
 * All formatters write ASCII into a caller's buffer and return the number of
 * characters written (no terminating zero). They never consult the C or C++
 * locale: the decimal separator is always '.', whatever the host process set.
 */

//! Room formatMicronsAsMm needs: sign, 19 digits, point and one spare.
constexpr std::size_t MICRONS_TEXT_CAPACITY = 24;

//! Room formatTrimmedDouble and formatFixedDecimals need for any finite double.
constexpr std::size_t DOUBLE_TEXT_CAPACITY = 400;

/*!
 * A length in microns as millimetres with at most three decimals and no
 * trailing zeros: 12000 -> "12", 12340 -> "12.34", 1001 -> "1.001",
 * -1500 -> "-1.5", 5 -> "0.005", -500 -> "-0.5". Zero is written "0.00".
 * Every 64-bit value is written exactly.
 */
std::size_t formatMicronsAsMm(char* buffer, coord_t microns);

/*!
 * A double with `precision` decimals (0 to 9; other values are clamped),
 * rounded as printf's "%.nF" does, then trailing zeros and a trailing point
 * removed: (1, 1500.0) -> "1500", (5, 1.234) -> "1.234", (5, 0.0) -> "0",
 * (0, 2999.7) -> "3000". A negative value that rounds to zero keeps its sign
 * ("-0"), as printf does.
 *
 * \return the length, or 0 when the value is not finite: such a value has no
 * G-code form, and nothing is written into the buffer.
 */
std::size_t formatTrimmedDouble(char* buffer, int precision, double value);

/*!
 * formatTrimmedDouble at a precision fixed when compiling, for the numbers
 * of every move (E words at 5 decimals, feed rates at 1): the same text,
 * without choosing the precision at run time. Made for 1 and 5.
 */
template<int precision>
std::size_t formatTrimmedDoubleAt(char* buffer, double value);

/*!
 * Whether `value` is written above zero by formatTrimmedDouble at
 * `precision`: a positive speed so small that it rounds to "0" is no speed in
 * the file. False for values that are not finite.
 */
bool isWrittenAboveZero(int precision, double value);

/*!
 * A double with exactly `precision` decimals (0 to 9), untrimmed, as a stream
 * in fixed mode writes it ("0.200000" for six decimals). Not-finite values are
 * written "nan", "inf" or "-inf".
 */
std::size_t formatFixedDecimals(char* buffer, int precision, double value);

//! formatFixedDecimals as a string.
std::string fixedDecimals(double value, int precision = 6);

/*!
 * A number as text of exactly `width` characters, for the header block that
 * is rewritten in place: the value is taken in single precision; the digits
 * of its integer part, a point and the digits of its fraction, padded with
 * '0' or cut to the width; an integer part wider than the field is cut to
 * its first digits. Negative values are "-" and the magnitude at width - 1.
 * 210 at 7 -> "210.000", 0.4 at 4 -> "0.40", 12345678 at 7 -> "1234567".
 * Not-a-number is written as 0 and an infinity as the widest integer, so the
 * width always holds. A width below 1 gives an empty text.
 */
std::string formatFixedWidth(double value, int width);

} // namespace plyra
