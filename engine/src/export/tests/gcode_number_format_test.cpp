// Tests of the G-code number formats: microns as millimetres, trimmed decimals, fixed-width header numbers.
#include "export/gcode_number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace plyra
{

namespace
{

// Checks the exact text that the G-code number formatters produce, character for character. Small
// helpers wrap the calls that fill a caller's buffer and return a length, so the tests can compare
// plain strings. Tables of expected strings fix the edge cases, and sweeps with fixed seeds
// compare the fast formatters with references built from snprintf and trimmed in the same way. The
// references work apart from the formatters under test, so a rule changed in one must be changed
// in the other too.
std::string microns(coord_t value)
{
    char buffer[MICRONS_TEXT_CAPACITY];
    // The length returned by the formatter sets the end of the string, so no terminating zero is
    // needed in the buffer.
    return std::string(buffer, formatMicronsAsMm(buffer, value));
}

std::string trimmed(int precision, double value)
{
    char buffer[DOUBLE_TEXT_CAPACITY];
    // A refused value returns length 0 and so becomes an empty string here.
    return std::string(buffer, formatTrimmedDouble(buffer, precision, value));
}

//! What printf's "%.nF" gives, trimmed the same way; the reference for the fast formatter.
std::string printfTrimmed(int precision, double value)
{
    char buffer[DOUBLE_TEXT_CAPACITY];
    char pattern[8];
    // Precision 5 gives the pattern "%.5F". The pattern has room for the one-digit precisions used
    // here.
    std::snprintf(pattern, sizeof(pattern), "%%.%dF", precision);
    int length = std::snprintf(buffer, sizeof(buffer), pattern, value);
    // With precision 0 there is no decimal point, and trimming would eat zeros of the integer
    // itself: "3000" would become "3".
    if (precision > 0)
    {
        // The loop needs no lower bound because the decimal point stops it: "1500.0" becomes
        // "1500." here, and the point is dropped afterwards.
        while (buffer[length - 1] == '0')
        {
            --length;
        }
        if (buffer[length - 1] == '.')
        {
            --length;
        }
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace

// Zero is the special case: it keeps two decimals, while other whole millimetres lose the point as
// well. The smallest coord_t is included because its magnitude does not fit in the signed type, so
// simply negating it would overflow.
TEST(GCodeNumberFormat, MicronsAreWrittenAsShortestMillimetres)
{
    const struct
    {
        coord_t value;
        const char* text;
    } cases[] = {
        { 0, "0.00" },      { 1, "0.001" },    { 10, "0.01" },     { 100, "0.1" },     { 999, "0.999" },
        { 1000, "1" },      { 1001, "1.001" }, { 1500, "1.5" },    { 12000, "12" },    { 12340, "12.34" },
        { -5, "-0.005" },   { -123, "-0.123" }, { -500, "-0.5" },  { -1000, "-1" },    { -1500, "-1.5" },
        { 2147483647, "2147483.647" }, { -2147483648LL, "-2147483.648" },
        { 10000000000LL, "10000000" }, // beyond 32 bits still exact
        { std::numeric_limits<coord_t>::min(), "-9223372036854775.808" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(microns(c.value), c.text) << c.value;
    }
}

// Only zeros after the point may go, so 2999.7 at precision 0 is "3000". The values 0.125 and
// 0.375 are exact in binary and lie halfway between two results; they go to the even digit, giving
// "0.12" and "0.38". A tiny negative value keeps its sign and is written "-0".
TEST(GCodeNumberFormat, TrimmedDoublesDropTrailingZerosAndPoint)
{
    const struct
    {
        int precision;
        double value;
        const char* text;
    } cases[] = {
        { 1, 1500.0, "1500" },   { 5, 1.234, "1.234" }, { 5, 0.0, "0" },       { 0, 2999.7, "3000" },
        { 0, 1500.0, "1500" },   { 1, 6000.0, "6000" }, { 1, 1800.25, "1800.2" }, { 5, -1.0, "-1" },
        { 5, 0.000004, "0" },    { 5, -0.000004, "-0" }, { 2, 0.125, "0.12" }, { 2, 0.375, "0.38" },
        { 5, 123456.789, "123456.789" }, { 1, 1e20, "100000000000000000000" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(trimmed(c.precision, c.value), c.text) << c.precision << " " << c.value;
    }
}

TEST(GCodeNumberFormat, TrimmedDoublesMatchPrintfRoundingEverywhere)
{
    // printf takes its decimal point from the locale, and the reference trims only at '.', so the
    // locale is fixed first.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    std::mt19937_64 random(42);
    // The exponent is drawn evenly, so sizes from 1e-8 to 1e8 are equally covered; drawing the
    // value itself would almost never give small numbers.
    std::uniform_real_distribution<double> magnitude(-8.0, 8.0);
    std::uniform_int_distribution<int> precision_choice(0, 9);
    for (int i = 0; i < 200000; ++i)
    {
        const int precision = precision_choice(random);
        double value = std::pow(10.0, magnitude(random)) * (random() % 2 ? 1.0 : -1.0);
        // Every fourth value is rounded to one digit more than will be printed, so that its last
        // digit can be a 5. At precision 1, 3.147 becomes 3.15, right at the rounding limit. Half
        // of these then get a tiny offset, which has an effect only on small values, as larger
        // doubles cannot resolve it.
        if (i % 4 == 0)
        {
            // Exact ties and near-ties at the rounding digit.
            value = std::round(value * std::pow(10.0, precision + 1)) / std::pow(10.0, precision + 1) + (i % 8 == 0 ? 0.0 : 5e-16);
        }
        ASSERT_EQ(trimmed(precision, value), printfTrimmed(precision, value)) << precision << " " << value;
    }
}

TEST(GCodeNumberFormat, NonFiniteDoublesAreRefusedWithoutWriting)
{
    for (const double value : { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        char buffer[DOUBLE_TEXT_CAPACITY];
        // The known fill makes a stray write visible: a refusal must return 0 and leave the first
        // character as it was.
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(formatTrimmedDouble(buffer, 5, value), 0u);
        EXPECT_EQ(buffer[0], 'x');
    }
}

// The answer follows the rounded text and not the raw value: at precision 1, 0.04 is written as
// zero and 0.0504 as 0.1. Infinity counts as not above zero, in line with the formatter refusing
// to write it.
TEST(GCodeNumberFormat, AValueIsAboveZeroOnlyWhenItIsWrittenSo)
{
    const struct
    {
        int precision;
        double value;
        bool above;
    } cases[] = {
        { 1, 0.006, false }, { 1, 0.04, false }, { 1, 0.0504, true }, { 1, 0.1, true }, { 2, 0.001, false }, { 2, 0.005, true }, { 0, 0.4, false },
        { 0, 0.6, true },    { 1, 0.0, false },  { 1, -0.5, false },  { 1, -0.01, false }, { 1, std::numeric_limits<double>::quiet_NaN(), false },
        { 1, std::numeric_limits<double>::infinity(), false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(isWrittenAboveZero(c.precision, c.value), c.above) << c.precision << " " << c.value;
    }
}

// The width counts the sign and the point, so -0.5 at width 7 is "-0.5000". Surplus digits are cut
// and not rounded, and a number too long for the width loses integer digits: 12345678 becomes
// "1234567".
TEST(GCodeNumberFormat, FixedWidthNumbersKeepTheirWidth)
{
    const struct
    {
        double value;
        int width;
        const char* text;
    } cases[] = {
        { 210.0, 7, "210.000" },     { 0.0, 10, "0.00000000" }, { 1234.5, 10, "1234.50000" },
        { 0.4, 4, "0.40" },          { -0.5, 7, "-0.5000" },    { 12345678.0, 7, "1234567" },
        { 123456.7, 7, "123456." },  { 1000.0, 7, "1000.00" },  { 0.001, 7, "0.00100" },
        { 3725.0, 10, "3725.00000" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(formatFixedWidth(c.value, c.width), c.text) << c.value;
    }
    EXPECT_EQ(formatFixedWidth(std::numeric_limits<double>::quiet_NaN(), 7), "0.00000");
    EXPECT_EQ(formatFixedWidth(std::numeric_limits<double>::infinity(), 7), "9999999");
    // For negative infinity only the length is fixed, not the characters.
    EXPECT_EQ(formatFixedWidth(-std::numeric_limits<double>::infinity(), 7).size(), 7u);
    EXPECT_EQ(formatFixedWidth(1e30, 10), "1000000015"); // the float's own digits, cut to the width
}

} // namespace plyra

namespace plyra
{

TEST(GCodeNumberFormat, MicronsMatchIntegerMillimetresAtEveryDigitCount)
{
    // Around every power of ten, where the digit count changes, and a spread of values between.
    std::vector<coord_t> values;
    coord_t power = 1;
    // The condition in the step stops the multiplication after 10^18, since 10^19 would overflow a
    // 64-bit coord_t. The largest value built below, 3 * 10^18 + 7, still fits.
    for (int exponent = 0; exponent <= 18; ++exponent, power = exponent <= 18 ? power * 10 : power)
    {
        for (const coord_t near : { power - 1, power, power + 1, power + 10, power + 100, 3 * power + 7 })
        {
            values.push_back(near);
            values.push_back(-near);
        }
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i)
    {
        // Shifting by 0 to 63 bits spreads the values over all digit counts; without it nearly all
        // of them would have 18 or 19 digits.
        values.push_back(static_cast<coord_t>(random() >> (random() % 64)) * (i % 2 ? 1 : -1));
    }
    for (const coord_t value : values)
    {
        // The subtraction is done in unsigned arithmetic, so the magnitude of the smallest coord_t
        // is found without signed overflow.
        const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        char reference[48];
        // The remainder is padded to three digits, or 1001 would read "1.1" instead of "1.001".
        int length = std::snprintf(reference, sizeof(reference), "%s%llu.%03llu", value < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
        while (reference[length - 1] == '0')
        {
            --length;
        }
        if (reference[length - 1] == '.')
        {
            --length;
        }
        // Trimming turns "0.000" into "0", but the formatter writes "0.00" for zero, so that case
        // is set by hand.
        const std::string expected = value == 0 ? "0.00" : std::string(reference, static_cast<std::size_t>(length));
        ASSERT_EQ(microns(value), expected) << value;
    }
}

} // namespace plyra
