// Number formatting of the G-code text: microns as millimetres, trimmed and fixed-width decimals.
#include "pathplanning/gcode_number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace plyra
{

namespace
{

constexpr char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

//! Writes the decimal digits of a value; returns their count (at least 1).
std::size_t writeDigits(char* out, std::uint64_t value)
{
    // A 64-bit value has at most 20 digits. They are produced from the last one backward and then
    // copied to the front of the output.
    char reversed[24];
    char* end = reversed + sizeof(reversed);
    char* digit = end;
    while (value >= 100)
    {
        // The two digits of n stand at 2n and 2n + 1 in the table. For 12345 the remainder 45
        // gives offset 90, then 23 gives offset 46, and the 1 left over is written as a single
        // digit below.
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        *--digit = DIGIT_PAIRS[pair + 1];
        *--digit = DIGIT_PAIRS[pair];
    }
    if (value >= 10)
    {
        const std::size_t pair = static_cast<std::size_t>(value) * 2;
        *--digit = DIGIT_PAIRS[pair + 1];
        *--digit = DIGIT_PAIRS[pair];
    }
    else
    {
        *--digit = static_cast<char>('0' + value);
    }
    const std::size_t count = static_cast<std::size_t>(end - digit);
    std::memcpy(out, digit, count);
    return count;
}

constexpr double POWERS_OF_TEN[10] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9 };
constexpr std::uint64_t INTEGER_POWERS_OF_TEN[10] = { 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000 };

/*!
 * Below this magnitude the scaled value is exact to within a thousandth, so
 * a fraction clearly away from one half rounds the same way as the exact
 * decimal expansion that printf rounds.
 */
constexpr double FAST_PATH_LIMIT = 8796093022208.0; // 2^43
// Ten times the error of a thousandth assumed for the scaled value, so rounding noise cannot carry
// a fraction across one half unnoticed.
constexpr double TIE_MARGIN = 0.01;

// Limits the precision to 0 to 9, the valid indices of both power tables.
int clampPrecision(int precision)
{
    return precision < 0 ? 0 : (precision > 9 ? 9 : precision);
}

// The buffer must hold DOUBLE_TEXT_CAPACITY characters. No terminating null is written, so callers
// have to use the returned length.
std::size_t toCharsFixed(char* buffer, int precision, double value)
{
    const auto result = std::to_chars(buffer, buffer + DOUBLE_TEXT_CAPACITY, value, std::chars_format::fixed, precision);
    return static_cast<std::size_t>(result.ptr - buffer);
}

} // namespace

std::size_t formatMicronsAsMm(char* buffer, coord_t microns)
{
    const bool negative = microns < 0;
    // Negating in unsigned arithmetic is defined even for the smallest coord_t, whose magnitude
    // does not fit the signed type.
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(microns) : static_cast<std::uint64_t>(microns);
    char digits[24];
    const std::size_t count = writeDigits(digits, magnitude);
    std::size_t zeros = 0;
    while (zeros < 3 && zeros < count && digits[count - 1 - zeros] == '0')
    {
        ++zeros;
    }

    char* out = buffer;
    if (negative)
    {
        *out++ = '-';
    }
    // The first digit of a nonzero value is never 0, so three trailing zeros mean at least four
    // digits and something is left to copy: 12000 gives "12".
    if (zeros == 3)
    {
        // A whole number of millimetres.
        std::memcpy(out, digits, count - 3);
        out += count - 3;
    }
    else if (magnitude >= 1000)
    {
        // For 12340 one trailing zero was counted: "12" is copied, then the point, then 3 - 1 = 2
        // decimals, giving "12.34".
        std::memcpy(out, digits, count - 3);
        out += count - 3;
        *out++ = '.';
        std::memcpy(out, digits + count - 3, 3 - zeros);
        out += 3 - zeros;
    }
    else
    {
        *out++ = '0';
        *out++ = '.';
        // Restores the zeros between the point and the first digit: 5 gets two and becomes
        // "0.005", 50 gets one and, with its own last zero dropped, becomes "0.05".
        for (std::size_t i = count; i < 3; ++i)
        {
            *out++ = '0';
        }
        std::memcpy(out, digits, count - zeros);
        out += count - zeros;
    }
    return static_cast<std::size_t>(out - buffer);
}

// Returns length 0 for NaN and infinity, so callers must expect an empty text. Other values are
// rounded on integers where that is certain to match the exact expansion, and by std::to_chars
// otherwise; 2.675 at two decimals scales to about 267.5 and takes the second way.
std::size_t formatTrimmedDouble(char* buffer, int precision, double value)
{
    if (! std::isfinite(value))
    {
        return 0;
    }
    precision = clampPrecision(precision);

    std::size_t length = 0;
    const double scaled = std::fabs(value) * POWERS_OF_TEN[precision];
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (scaled < FAST_PATH_LIMIT && std::fabs(fraction - 0.5) > TIE_MARGIN)
    {
        const std::uint64_t rounded = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
        char* out = buffer;
        // Looks at the sign bit and not at value < 0, so a negative zero keeps its minus just as
        // it does with std::to_chars.
        if (std::signbit(value))
        {
            *out++ = '-';
        }
        const std::uint64_t divisor = INTEGER_POWERS_OF_TEN[precision];
        out += writeDigits(out, rounded / divisor);
        if (precision > 0)
        {
            *out++ = '.';
            std::uint64_t decimals = rounded % divisor;
            // Filled from the last place backward, which keeps leading zeros: 1.05 at precision 3
            // leaves decimals = 50 and writes "050".
            for (int i = precision - 1; i >= 0; --i)
            {
                out[i] = static_cast<char>('0' + decimals % 10);
                decimals /= 10;
            }
            out += precision;
        }
        length = static_cast<std::size_t>(out - buffer);
    }
    else
    {
        // Near a tie or very large: the exact decimal expansion decides.
        length = toCharsFixed(buffer, precision, value);
    }

    // Without decimals there is nothing to trim, and the loop would eat the zeros of a whole
    // number such as 100. With decimals it stops at the point at the latest, which is then dropped
    // too: "3.000" becomes "3".
    if (precision > 0)
    {
        while (buffer[length - 1] == '0')
        {
            --length;
        }
        if (buffer[length - 1] == '.')
        {
            --length;
        }
    }
    return length;
}

// Unlike formatTrimmedDouble it keeps trailing zeros and writes words for values that are not
// finite.
std::size_t formatFixedDecimals(char* buffer, int precision, double value)
{
    precision = clampPrecision(precision);
    if (std::isnan(value))
    {
        std::memcpy(buffer, "nan", 3);
        return 3;
    }
    if (std::isinf(value))
    {
        const char* text = value < 0 ? "-inf" : "inf";
        const std::size_t length = std::strlen(text);
        std::memcpy(buffer, text, length);
        return length;
    }
    return toCharsFixed(buffer, precision, value);
}

std::string fixedDecimals(double value, int precision)
{
    char buffer[DOUBLE_TEXT_CAPACITY];
    return std::string(buffer, formatFixedDecimals(buffer, precision, value));
}

std::string formatFixedWidth(double value, int width)
{
    if (width < 1)
    {
        return std::string();
    }
    float single = static_cast<float>(value);
    if (std::isnan(single))
    {
        single = 0.0f;
    }
    if (single < 0.0f)
    {
        // The minus sign uses up one column: -1.5 at width 6 is "-" followed by 1.5 at width 5,
        // "-1.500".
        return "-" + formatFixedWidth(-static_cast<double>(single), width - 1);
    }
    if (std::isinf(single))
    {
        return std::string(static_cast<std::size_t>(width), '9');
    }

    const float whole = std::trunc(single);
    char buffer[DOUBLE_TEXT_CAPACITY];
    std::string text(buffer, toCharsFixed(buffer, 0, static_cast<double>(whole)));
    const std::size_t field = static_cast<std::size_t>(width);
    if (text.size() >= field)
    {
        return text.substr(0, field);
    }

    const float fraction = single - whole;
    // The buffer can be reused, as text already holds its own copy of the whole part.
    const std::string fraction_text(buffer, toCharsFixed(buffer, 6, static_cast<double>(fraction)));
    text += '.';
    text += fraction_text.substr(2); // without the leading "0."
    // Cuts or pads to the width without rounding: 12.5 gives "12.500000", which becomes "12.500"
    // at width 6 and gains zeros at widths above 9.
    text.resize(field, '0');
    return text;
}

} // namespace plyra
