// GCodeWords: the letter-and-number words of one line of inserted G-code.
#include "export/gcode_words.h"

#include "utils/checked_conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

namespace plyra
{

namespace
{

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Newline is left out of this set because splitCodeLines already cuts there; in a line that holds
// one, it would become part of a word's text.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

// std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over by hand
// before it runs; it then stops by itself at the first character that cannot belong to the number.
double parseLeadingNumber(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start]))
    {
        ++start;
    }
    if (start < text.size() && text[start] == '+')
    {
        ++start;
    }
    double value = 0.0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // This has to be tested before the general error check below, so callers can tell a number
    // that is too large from text that is no number.
    if (result.ec == std::errc::result_out_of_range)
    {
        throw std::out_of_range("number out of range: '" + std::string(text) + "'");
    }
    // from_chars also reads "inf" and "nan" successfully, hence the separate test for a finite
    // value.
    if (result.ec != std::errc() || ! std::isfinite(value))
    {
        throw std::invalid_argument("not a number: '" + std::string(text) + "'");
    }
    return value;
}

// The returned views point into the text behind code, so that text must outlive them.
std::vector<std::string_view> splitCodeLines(std::string_view code)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= code.size())
    {
        // A carriage return ends a line for the firmware as a newline does
        // (a CR LF pair gives an empty line between them, which is skipped).
        std::size_t end = code.find_first_of("\r\n", start);
        // Without this replacement, npos + 1 would wrap start back to 0 and the loop would never
        // end. With it, start becomes size + 1 after the last line.
        if (end == std::string_view::npos)
        {
            end = code.size();
        }
        const std::string_view line = code.substr(start, end - start);
        if (! line.empty())
        {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

GCodeWords::GCodeWords(std::string_view line)
{
    // The firmware reads a line up to its comment or its checksum ("N10 M83*35").
    const std::size_t end = std::min(line.find(';'), line.find('*'));
    // npos is the largest value of its type, so the minimum is whichever mark comes first, and
    // npos only when the line has neither.
    if (end != std::string_view::npos)
    {
        line = line.substr(0, end);
    }
    std::size_t i = 0;
    while (i < line.size())
    {
        if (! isLetter(line[i]))
        {
            ++i; // blanks and stray characters between words
            continue;
        }
        const char letter = upper(line[i]);
        const std::size_t text_start = ++i;
        // "G1X10 Y5" gives G with "1", X with "10" and Y with "5". A blank directly after the
        // letter leaves the text empty: "X 10" gives an X without a number, and the 10 is skipped
        // as stray. An exponent cannot survive either, since "X1e5" splits into X "1" and E "5".
        while (i < line.size() && ! isLetter(line[i]) && ! isBlank(line[i]))
        {
            ++i;
        }
        words.push_back(Word{ letter, line.substr(text_start, i - text_start) });
    }
    // A leading line number ("N10 G1 ...") is not the command.
    while (! words.empty() && words.front().letter == 'N')
    {
        words.erase(words.begin());
    }
}

std::optional<int> GCodeWords::commandNumber(char letter) const
{
    if (words.empty() || words.front().letter != upper(letter))
    {
        return std::nullopt;
    }
    const std::string_view text = words.front().text;
    if (text.empty())
    {
        return std::nullopt;
    }
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, and a number too large for int also ends here. Leading
    // zeros are accepted ("01" is 1), and so is a minus sign.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
    {
        return std::nullopt; // "G1.5", "Tx": not a whole command number
    }
    return value;
}

bool GCodeWords::isCommand(char letter, int number) const
{
    const std::optional<int> value = commandNumber(letter);
    return value && *value == number;
}

const GCodeWords::Word* GCodeWords::find(char letter) const
{
    const char wanted = upper(letter);
    // Starting at 1 keeps the command itself out of the search: in "T1" no T is found, in "M135
    // T1" it is. Of repeated letters, the first one wins.
    for (std::size_t i = 1; i < words.size(); ++i)
    {
        if (words[i].letter == wanted)
        {
            return &words[i];
        }
    }
    return nullptr;
}

bool GCodeWords::has(char letter) const
{
    return find(letter) != nullptr;
}

std::optional<double> GCodeWords::number(char letter) const
{
    const Word* word = find(letter);
    if (word == nullptr)
    {
        return std::nullopt;
    }
    try
    {
        // Only the missing number is rethrown, to name the letter; std::out_of_range passes
        // through unchanged.
        return parseLeadingNumber(word->text);
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument(std::string("no number after '") + word->letter + "'");
    }
}

std::optional<int> GCodeWords::integer(char letter) const
{
    const std::optional<double> value = number(letter);
    if (! value)
    {
        return std::nullopt;
    }
    const std::optional<int> whole = truncateToInteger<int>(*value);
    if (! whole)
    {
        throw std::out_of_range(std::string("number out of range after '") + letter + "'");
    }
    return whole;
}

// The flags only ever go from false to true across the lines, while tool is overwritten, so the
// last selection stands.
InsertedCodeChanges changesOfInsertedCode(std::string_view code, char e_letter)
{
    InsertedCodeChanges changes;
    for (const std::string_view line : splitCodeLines(code))
    {
        const GCodeWords words(line);
        if (const std::optional<int> t = words.commandNumber('T'))
        {
            changes.tool = t;
            continue;
        }
        if (const std::optional<int> m = words.commandNumber('M'))
        {
            changes.extrusion_mode = changes.extrusion_mode || *m == 82 || *m == 83;
            if (*m == 135 && words.has('T'))
            {
                try
                {
                    // If integer() throws, the assignment does not happen and a tool selected by
                    // an earlier line is kept.
                    changes.tool = words.integer('T');
                }
                catch (const std::exception&)
                {
                    // A malformed word changes nothing here.
                }
            }
            continue;
        }
        const std::optional<int> g = words.commandNumber('G');
        if (! g)
        {
            continue;
        }
        changes.positioning = changes.positioning || *g == 90 || *g == 91;
        changes.units = changes.units || *g == 20 || *g == 21;
        if (*g == 92)
        {
            // A bare "G92" sets every axis to 0.
            const bool any_axis = words.has('X') || words.has('Y') || words.has('Z') || words.has(e_letter);
            // "G92 X0" leaves the flag as it was, whereas "G92 E0" with e_letter 'E' sets it.
            changes.e_coordinate = changes.e_coordinate || words.has(e_letter) || ! any_axis;
        }
        else if (*g >= 0 && *g <= 3)
        {
            changes.e_coordinate = changes.e_coordinate || words.has(e_letter);
        }
    }
    return changes;
}

} // namespace plyra
