// A standalone G-code checker for the exporter's tests: every line a comment or a known command with well-formed words.
#include "testsupport/gcode_checker.h"

#include <charconv>
#include <set>
#include <string>

namespace plyra::test
{

namespace
{

// Checks G-code text line by line and collects a message for each offending line. checkGCode
// splits the text at '\n', sorts lines into empty, comment and command, and hands commands to
// checkCommand, which cuts off a trailing comment, splits the rest at blanks and tests the first
// word here and the others with isDecimalNumber. An empty string from checkCommand means the line
// is well formed. The helpers keep no state between calls; counts and messages gather in the
// returned GCodeCheck.
bool isKnownCommand(const std::string& word)
{
    static const std::set<std::string> known = {
        "G0",   "G1",   "G2",   "G3",   "G4",   "G10",  "G11",  "G28",  "G92",  "G280", "M82",  "M83",  "M84",  "M103", "M104", "M106", "M107", "M108", "M109", "M126",
        "M127", "M135", "M140", "M141", "M190", "M201", "M202", "M203", "M204", "M205", "M207", "M227", "M566", "M605",
    };
    if (known.count(word) != 0)
    {
        return true;
    }
    // "T0" to "T15"; for BFB the extruder start words "M101", "M201", ... "M1601".
    if (word.size() >= 2 && word[0] == 'T' && word.find_first_not_of("0123456789", 1) == std::string::npos)
    {
        const int tool = std::stoi(word.substr(1));
        // The size test rejects leading zeros: "T5" and "T15" pass, while "T05" and "T16" do not.
        return tool <= 15 && word.size() <= 3 && (word.size() == 2 || word[1] != '0');
    }
    if (word.size() >= 4 && word[0] == 'M' && word.compare(word.size() - 2, 2, "01") == 0 && word.find_first_not_of("0123456789", 1) == std::string::npos)
    {
        const int code = std::stoi(word.substr(1));
        // The lower bound turns away "M001", whose code is 1; "M1601" is the highest word that
        // passes.
        return code >= 101 && code <= 1601 && code % 100 == 1;
    }
    return false;
}

//! A decimal number: an optional minus, digits, and optionally a point and digits.
bool isDecimalNumber(const std::string& text)
{
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-')
    {
        ++i;
    }
    const std::size_t integer_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    {
        ++i;
    }
    // At least one digit must come before the point, so "-", ".5" and "+1" fail here.
    if (i == integer_start)
    {
        return false;
    }
    if (i == text.size())
    {
        return true;
    }
    if (text[i] != '.')
    {
        return false;
    }
    const std::size_t fraction_start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    {
        ++i;
    }
    // A point needs digits after it and nothing behind them: "5." and "1.5e3" both fail.
    return i > fraction_start && i == text.size();
}

bool hasControlCharacter(const std::string& text)
{
    for (const char c : text)
    {
        // Where char is signed, bytes of 0x80 and above are negative and would count as below
        // 0x20; the cast lets UTF-8 text through.
        const unsigned char code = static_cast<unsigned char>(c);
        if ((code < 0x20 && c != '\t') || code == 0x7f)
        {
            return true;
        }
    }
    return false;
}

std::string checkCommand(const std::string& line)
{
    std::string command = line;
    const std::size_t comment = line.find(';');
    if (comment != std::string::npos)
    {
        if (comment == 0 || line[comment - 1] != ' ')
        {
            return "a comment after a command must follow a blank";
        }
        if (hasControlCharacter(line.substr(comment)))
        {
            return "control character in a comment";
        }
        // Drops the one blank before ';' as well. A second blank would stay and give an empty last
        // word, reported as malformed.
        command = line.substr(0, comment - 1);
    }
    if (hasControlCharacter(command))
    {
        return "control character";
    }
    std::vector<std::string> words;
    std::size_t start = 0;
    // Using <= lets a trailing blank yield an empty word: "G1 X5 " splits into "G1", "X5" and "".
    // Doubled blanks show up the same way.
    while (start <= command.size())
    {
        std::size_t end = command.find(' ', start);
        if (end == std::string::npos)
        {
            end = command.size();
        }
        words.push_back(command.substr(start, end - start));
        start = end + 1;
    }
    if (words.empty() || ! isKnownCommand(words.front()))
    {
        return "unknown command '" + (words.empty() ? std::string() : words.front()) + "'";
    }
    for (std::size_t i = 1; i < words.size(); ++i)
    {
        const std::string& word = words[i];
        if (word.size() < 2 || word[0] < 'A' || word[0] > 'Z' || ! isDecimalNumber(word.substr(1)))
        {
            return "malformed word '" + word + "'";
        }
        double value = 0.0;
        // from_chars ignores the locale, so the point is read as the decimal sign everywhere.
        std::from_chars(word.data() + 1, word.data() + word.size(), value);
        if (word[0] == 'F' && value <= 0.0)
        {
            return "feedrate not positive in '" + word + "'";
        }
    }
    return std::string();
}

} // namespace

GCodeCheck checkGCode(const std::string& text, const std::string& line_end)
{
    GCodeCheck result;
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the line end. With a line end that closes in '\n', passing this also means the find below
    // always succeeds.
    if (text.size() < line_end.size() || text.compare(text.size() - line_end.size(), line_end.size(), line_end) != 0)
    {
        result.problems.push_back("the text does not end with a line end");
        return result;
    }
    // Lines end at '\n'. With "\r\n" line ends a '\r' before it belongs to the line end; inserted code
    // written verbatim may bring plain '\n' line ends of its own.
    const bool crlf = line_end == "\r\n";
    std::size_t start = 0;
    int line_number = 0;
    while (start < text.size())
    {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (crlf && ! line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        // Only one '\r' was removed above, so "G1 X1\r\r\n" is still reported. Such a line enters
        // none of the counts.
        if (line.find('\r') != std::string::npos)
        {
            result.problems.push_back("line " + std::to_string(line_number) + ": stray carriage return");
            continue;
        }
        if (line.empty())
        {
            ++result.empty_lines;
            continue;
        }
        if (line.front() == ';')
        {
            ++result.comment_lines;
            if (hasControlCharacter(line))
            {
                result.problems.push_back("line " + std::to_string(line_number) + ": control character in a comment");
            }
            continue;
        }
        const std::string problem = checkCommand(line);
        if (! problem.empty())
        {
            result.problems.push_back("line " + std::to_string(line_number) + " '" + line + "': " + problem);
            continue;
        }
        // Reached only by commands without a problem, whereas a comment with a control character
        // is both counted and reported.
        ++result.command_lines;
    }
    return result;
}

} // namespace plyra::test
