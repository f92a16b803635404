// Number formatting of the G-code text: microns as millimetres, trimmed and fixed-width decimals.
#include "export/gcode_number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define PLYRA_FORMAT_INLINE __attribute__((always_inline)) inline
#else
#define PLYRA_FORMAT_INLINE inline
#endif

namespace plyra
{

namespace
{

constexpr char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

//! The number of decimal digits of a value (at least 1).
std::size_t digitCount(std::uint64_t value)
{
    std::size_t count = 1;
    while (value >= 10000)
    {
        value /= 10000;
        count += 4;
    }
    if (value >= 1000)
    {
        return count + 3;
    }
    if (value >= 100)
    {
        return count + 2;
    }
    return value >= 10 ? count + 1 : count;
}

/*!
 * Writes the last \p count (1 to 8) digits of a value below 10^8, with
 * leading zeros when it has fewer. The four digit pairs are found
 * independently of each other, not by a chain of divisions, and are put
 * together in a register that lands with one 8-byte store: 8 bytes at \p out
 * are written, the ones after the digits hold no meaning and are for the
 * caller to overwrite.
 */
void writeUpToEightDigits(char* out, std::size_t count, std::uint32_t value)
{
    const std::uint32_t high = value / 10000;
    const std::uint32_t low = value % 10000;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    auto pair = [](std::uint32_t two_digits) {
        std::uint16_t text;
        std::memcpy(&text, DIGIT_PAIRS + 2 * two_digits, 2);
        return static_cast<std::uint64_t>(text);
    };
    // The first character sits in the lowest byte; shifting right drops the leading digits.
    std::uint64_t word = pair(high / 100) | (pair(high % 100) << 16) | (pair(low / 100) << 32) | (pair(low % 100) << 48);
    word >>= 8 * (8 - count);
    std::memcpy(out, &word, 8);
#else
    char digits[16] = {};
    std::memcpy(digits, DIGIT_PAIRS + 2 * (high / 100), 2);
    std::memcpy(digits + 2, DIGIT_PAIRS + 2 * (high % 100), 2);
    std::memcpy(digits + 4, DIGIT_PAIRS + 2 * (low / 100), 2);
    std::memcpy(digits + 6, DIGIT_PAIRS + 2 * (low % 100), 2);
    std::memcpy(out, digits + 8 - count, 8);
#endif
}

/*!
 * Writes exactly \p count digits of a value (leading zeros when it has
 * fewer; the value must be below 10^count). Up to 16 digits, up to 8 bytes
 * after them may be written too; the callers' buffers have that room.
 */
void writeDigitsBackward(char* out, std::size_t count, std::uint64_t value)
{
    if (count <= 8)
    {
        writeUpToEightDigits(out, count, static_cast<std::uint32_t>(value));
        return;
    }
    if (count <= 16)
    {
        writeUpToEightDigits(out, count - 8, static_cast<std::uint32_t>(value / 100000000));
        writeUpToEightDigits(out + count - 8, 8, static_cast<std::uint32_t>(value % 100000000));
        return;
    }
    char* digit = out + count;
    while (count >= 2)
    {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        *--digit = DIGIT_PAIRS[pair + 1];
        *--digit = DIGIT_PAIRS[pair];
        count -= 2;
    }
    if (count == 1)
    {
        *--digit = static_cast<char>('0' + value % 10);
    }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool LITTLE_ENDIAN_WORDS = true;
#else
constexpr bool LITTLE_ENDIAN_WORDS = false;
#endif

//! The two digits of a value below 100 as the bytes of a 16-bit word, the first digit in the lowest byte.
PLYRA_FORMAT_INLINE std::uint32_t digitPairWord(std::uint32_t two_digits)
{
    std::uint16_t text;
    std::memcpy(&text, DIGIT_PAIRS + 2 * two_digits, 2);
    return text;
}

/*!
 * Writes the digits of a value below 10^4 (the whole millimetres of every
 * coordinate on a printer, the whole part of most E values and feed rates)
 * with one 4-byte store; returns their count. 4 bytes at \p out are written.
 */
PLYRA_FORMAT_INLINE std::size_t writeUpToFourDigits(char* out, std::uint32_t value)
{
    const std::size_t count = value >= 100 ? (value >= 1000 ? 4 : 3) : (value >= 10 ? 2 : 1);
    std::uint32_t word = digitPairWord(value / 100) | (digitPairWord(value % 100) << 16);
    word >>= 8 * (4 - count); // the first character sits in the lowest byte: the shift drops leading zeros
    std::memcpy(out, &word, 4);
    return count;
}

//! Writes the decimal digits of a value; returns their count (at least 1).
PLYRA_FORMAT_INLINE std::size_t writeDigits(char* out, std::uint64_t value)
{
    if (LITTLE_ENDIAN_WORDS && value < 10000)
    {
        return writeUpToFourDigits(out, static_cast<std::uint32_t>(value));
    }
    const std::size_t count = digitCount(value);
    writeDigitsBackward(out, count, value);
    return count;
}

//! The index of the highest byte that is not zero in a word that is not zero.
PLYRA_FORMAT_INLINE std::size_t highestByteIndex(std::uint64_t word)
{
#if defined(__GNUC__)
    return static_cast<std::size_t>(63 - __builtin_clzll(word)) / 8;
#else
    std::size_t index = 7;
    while ((word >> (8 * index)) == 0)
    {
        --index;
    }
    return index;
#endif
}

/*!
 * The text of every fraction of a millimetre in microns: ".ddd" without
 * trailing zeros, in the low 32 bits (first character in the lowest byte),
 * and its length above them.
 */
struct FractionTexts
{
    std::uint64_t entries[1000];
    constexpr FractionTexts()
        : entries{}
    {
        for (unsigned fraction = 1; fraction < 1000; ++fraction)
        {
            const unsigned digits[3] = { fraction / 100, fraction / 10 % 10, fraction % 10 };
            const unsigned length = fraction % 100 == 0 ? 2 : (fraction % 10 == 0 ? 3 : 4);
            std::uint64_t text = static_cast<std::uint64_t>('.');
            for (unsigned i = 0; i < 3; ++i)
            {
                text |= static_cast<std::uint64_t>('0' + digits[i]) << (8 * (i + 1));
            }
            entries[fraction] = text | (static_cast<std::uint64_t>(length) << 32);
        }
    }
};
constexpr FractionTexts FRACTION_TEXTS;

constexpr double POWERS_OF_TEN[10] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9 };
constexpr std::uint64_t INTEGER_POWERS_OF_TEN[10] = { 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000 };

/*!
 * Below this magnitude the scaled value is exact to within a thousandth, so
 * a fraction clearly away from one half rounds the same way as the exact
 * decimal expansion that printf rounds.
 */
constexpr double FAST_PATH_LIMIT = 8796093022208.0; // 2^43
constexpr double TIE_MARGIN = 0.01;

int clampPrecision(int precision)
{
    return precision < 0 ? 0 : (precision > 9 ? 9 : precision);
}

std::size_t toCharsFixed(char* buffer, int precision, double value)
{
    const auto result = std::to_chars(buffer, buffer + DOUBLE_TEXT_CAPACITY, value, std::chars_format::fixed, precision);
    return static_cast<std::size_t>(result.ptr - buffer);
}

} // namespace

std::size_t formatMicronsAsMm(char* buffer, coord_t microns)
{
    const bool negative = microns < 0;
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(microns) : static_cast<std::uint64_t>(microns);
    if (magnitude == 0)
    {
        std::memcpy(buffer, "0.00", 4);
        return 4;
    }
    const std::uint64_t millimetres = magnitude / 1000;
    const std::size_t fraction = static_cast<std::size_t>(magnitude % 1000);

    char* out = buffer;
    if (negative)
    {
        *out++ = '-';
    }
    out += writeDigits(out, millimetres);
    if (LITTLE_ENDIAN_WORDS)
    {
        if (fraction != 0)
        {
            const std::uint64_t entry = FRACTION_TEXTS.entries[fraction];
            const std::uint32_t text = static_cast<std::uint32_t>(entry);
            std::memcpy(out, &text, 4);
            out += entry >> 32;
        }
    }
    else if (fraction != 0)
    {
        // Three digits are written; trailing zeros are then left out of the length.
        *out++ = '.';
        out[0] = static_cast<char>('0' + fraction / 100);
        out[1] = DIGIT_PAIRS[(fraction % 100) * 2];
        out[2] = DIGIT_PAIRS[(fraction % 100) * 2 + 1];
        out += fraction % 100 == 0 ? 1 : (fraction % 10 == 0 ? 2 : 3);
    }
    return static_cast<std::size_t>(out - buffer);
}

namespace
{

/*!
 * The fast path of formatTrimmedDouble for a fixed precision, so the
 * divisions by the power of ten compile to multiplications. Returns 0 when the
 * value needs the exact decimal expansion instead.
 */
template<int precision>
PLYRA_FORMAT_INLINE std::size_t formatTrimmedFast(char* buffer, double value)
{
    const double scaled = std::fabs(value) * POWERS_OF_TEN[precision];
    if (! (scaled < FAST_PATH_LIMIT))
    {
        return 0;
    }
    // Below the limit the conversion truncates exactly, as floor would.
    const std::uint64_t whole = static_cast<std::uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) <= TIE_MARGIN)
    {
        return 0; // near a tie: the exact decimal expansion decides
    }
    const std::uint64_t rounded = whole + (fraction > 0.5 ? 1 : 0);
    char* out = buffer;
    if (std::signbit(value))
    {
        *out++ = '-';
    }
    // Whole part and decimals apart (divisions by a constant), so every digit is stored once and never read back.
    constexpr std::uint64_t divisor = INTEGER_POWERS_OF_TEN[precision];
    out += writeDigits(out, rounded / divisor);
    if constexpr (precision > 0)
    {
        std::uint64_t decimals = rounded % divisor;
        if (precision == 1 && decimals != 0)
        {
            out[0] = '.';
            out[1] = static_cast<char>('0' + decimals);
            out += 2;
        }
        else if (LITTLE_ENDIAN_WORDS && precision <= 8 && decimals != 0)
        {
            // All the decimals with their leading zeros in one word (the first
            // in the lowest byte); the highest byte that is not '0' ends them.
            *out++ = '.';
            const std::uint64_t high = decimals / 10000;
            const std::uint64_t low = decimals % 10000;
            std::uint64_t word = digitPairWord(static_cast<std::uint32_t>(high / 100)) | (static_cast<std::uint64_t>(digitPairWord(static_cast<std::uint32_t>(high % 100))) << 16)
                               | (static_cast<std::uint64_t>(digitPairWord(static_cast<std::uint32_t>(low / 100))) << 32)
                               | (static_cast<std::uint64_t>(digitPairWord(static_cast<std::uint32_t>(low % 100))) << 48);
            constexpr int unused_bits = 8 * (8 - (precision <= 8 ? precision : 8));
            word >>= unused_bits;
            constexpr std::uint64_t zeros = 0x3030303030303030ULL >> unused_bits;
            const std::uint64_t not_zero = word ^ zeros;
            std::memcpy(out, &word, 8);
            out += highestByteIndex(not_zero) + 1;
        }
        else if (decimals != 0)
        {
            std::size_t count = precision;
            while (decimals % 10 == 0) // trailing zeros are left out
            {
                decimals /= 10;
                --count;
            }
            *out++ = '.';
            writeDigitsBackward(out, count, decimals);
            out += count;
        }
    }
    return static_cast<std::size_t>(out - buffer);
}

} // namespace

namespace
{
std::size_t formatTrimmedExact(char* buffer, int precision, double value);
} // namespace

std::size_t formatTrimmedDouble(char* buffer, int precision, double value)
{
    if (! std::isfinite(value))
    {
        return 0;
    }
    precision = clampPrecision(precision);

    std::size_t length = 0;
    switch (precision)
    {
    case 0: length = formatTrimmedFast<0>(buffer, value); break;
    case 1: length = formatTrimmedFast<1>(buffer, value); break;
    case 2: length = formatTrimmedFast<2>(buffer, value); break;
    case 3: length = formatTrimmedFast<3>(buffer, value); break;
    case 4: length = formatTrimmedFast<4>(buffer, value); break;
    case 5: length = formatTrimmedFast<5>(buffer, value); break;
    case 6: length = formatTrimmedFast<6>(buffer, value); break;
    case 7: length = formatTrimmedFast<7>(buffer, value); break;
    case 8: length = formatTrimmedFast<8>(buffer, value); break;
    default: length = formatTrimmedFast<9>(buffer, value); break;
    }
    if (length != 0)
    {
        return length; // already without trailing zeros
    }
    return formatTrimmedExact(buffer, precision, value);
}

template<int precision>
std::size_t formatTrimmedDoubleAt(char* buffer, double value)
{
    if (! std::isfinite(value))
    {
        return 0;
    }
    const std::size_t length = formatTrimmedFast<precision>(buffer, value);
    return length != 0 ? length : formatTrimmedExact(buffer, precision, value);
}

template std::size_t formatTrimmedDoubleAt<1>(char* buffer, double value);
template std::size_t formatTrimmedDoubleAt<5>(char* buffer, double value);

namespace
{

std::size_t formatTrimmedExact(char* buffer, int precision, double value)
{
    // Near a tie or very large: the exact decimal expansion decides.
    std::size_t length = toCharsFixed(buffer, precision, value);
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

} // namespace

bool isWrittenAboveZero(int precision, double value)
{
    if (value >= 1.0 && value <= 1e300)
    {
        return true; // its whole part alone has a digit that is not 0
    }
    char text[DOUBLE_TEXT_CAPACITY];
    const std::size_t length = formatTrimmedDouble(text, precision, value);
    if (length == 0 || text[0] == '-')
    {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i)
    {
        if (text[i] >= '1' && text[i] <= '9')
        {
            return true;
        }
    }
    return false;
}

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
    const std::string fraction_text(buffer, toCharsFixed(buffer, 6, static_cast<double>(fraction)));
    text += '.';
    text += fraction_text.substr(2); // without the leading "0."
    text.resize(field, '0');
    return text;
}

} // namespace plyra
