// Reading values out of setting texts: the leading-number rules of the C
// library's atoi/atof, the integer list and the flow-temperature graph.
#include "settings/setting_text.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace plyra
{

namespace
{

// The "C" locale, made once: number texts always use a decimal point.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// strtod in the "C" locale; end is set to where the number stopped.
double readDouble(const char* start, const char** end)
{
    char* stop = nullptr;
    const double value = strtod_l(start, &stop, cLocale());
    *end = stop;
    return value;
}

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one field of a graph pair like stod: whitespace, then a number, then
// anything. Nothing when the field holds no number or a non-finite one.
bool readGraphField(const std::string& field, double& value)
{
    const char* end = nullptr;
    value = readDouble(field.c_str(), &end);
    return end != field.c_str() && std::isfinite(value);
}

} // namespace

double leadingDouble(const std::string& text)
{
    const char* end = nullptr;
    return readDouble(text.c_str(), &end);
}

LeadingInteger leadingInteger(const std::string& text)
{
    LeadingInteger result;
    std::size_t pos = 0;
    while (pos < text.size() && isSpace(text[pos]))
    {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
    {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate as a negative number so that the lowest value fits too.
    constexpr long long lowest = std::numeric_limits<long long>::min();
    long long value = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos)
    {
        const int digit = text[pos] - '0';
        if (value < (lowest + digit) / 10)
        {
            result.out_of_range = true;
            return result;
        }
        value = value * 10 - digit;
    }
    if (! negative)
    {
        if (value == lowest)
        {
            result.out_of_range = true;
            return result;
        }
        value = -value;
    }
    result.value = value;
    return result;
}

std::vector<int32_t> parseIntegerList(const std::string& text, std::vector<RejectedElement>& rejected)
{
    std::vector<int32_t> result;
    const std::size_t open = text.find('[');
    if (open == std::string::npos)
    {
        return result;
    }
    const std::size_t close = text.find(']', open + 1);
    const std::string content = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);

    std::size_t pos = 0;
    while (pos < content.size())
    {
        // The next element starts at the first digit, or '-' before a digit.
        const bool starts = isDigit(content[pos]) || (content[pos] == '-' && pos + 1 < content.size() && isDigit(content[pos + 1]));
        if (! starts)
        {
            ++pos;
            continue;
        }
        const std::size_t begin = pos;
        if (content[pos] == '-')
        {
            ++pos;
        }
        while (pos < content.size() && isDigit(content[pos]))
        {
            ++pos;
        }
        const std::string element = content.substr(begin, pos - begin);
        const LeadingInteger read = leadingInteger(element);
        if (read.out_of_range || read.value < std::numeric_limits<int32_t>::min() || read.value > std::numeric_limits<int32_t>::max())
        {
            rejected.push_back({ element, "" });
        }
        else
        {
            result.push_back(static_cast<int32_t>(read.value));
        }
        while (pos < content.size() && isSpace(content[pos]))
        {
            ++pos;
        }
        if (pos < content.size() && content[pos] == ',')
        {
            ++pos;
        }
    }
    return result;
}

FlowTempGraph parseFlowTempGraph(const std::string& text, std::vector<RejectedElement>& rejected)
{
    FlowTempGraph graph;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        // A pair is '[', a field without ',' or '[', ',', a field without ',' or ']', ']'.
        if (text[pos] != '[')
        {
            ++pos;
            continue;
        }
        const std::size_t comma = text.find_first_of(",[", pos + 1);
        if (comma == std::string::npos || text[comma] != ',')
        {
            ++pos;
            continue;
        }
        const std::size_t close = text.find_first_of(",]", comma + 1);
        if (close == std::string::npos || text[close] != ']')
        {
            ++pos;
            continue;
        }
        const std::string first = text.substr(pos + 1, comma - pos - 1);
        const std::string second = text.substr(comma + 1, close - comma - 1);
        double flow = 0.0;
        double temperature = 0.0;
        if (readGraphField(first, flow) && readGraphField(second, temperature))
        {
            graph.data.push_back({ flow, temperature });
        }
        else
        {
            rejected.push_back({ first, second });
        }
        pos = close + 1;
    }
    return graph;
}

} // namespace plyra
