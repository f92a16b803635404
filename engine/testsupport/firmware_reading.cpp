// Reading G-code as a printer's firmware reads it.
#include "testsupport/firmware_reading.h"

#include "testsupport/printer_reading.h"

#include <sstream>

namespace plyra::test
{

// Reads the G-code line by line, carrying the state a printer would hold (extrusion mode, filament
// position, firmware retraction, origin of the feed rate), and reports the lines that clash with
// it. An empty result means no problem was found. Text before the first ";LAYER:" line only sets
// up state, apart from G10 and G11, which are checked everywhere. e_letters holds the axis letters
// accepted as extruder words.
std::vector<std::string> firmwareProblems(const std::string& gcode, const std::string& e_letters)
{
    std::vector<std::string> problems;
    std::istringstream lines(gcode);
    bool in_body = false;
    bool relative = false;
    bool in_wipe = false;
    double e = 0.0;
    bool feed_rate_of_an_extrusion = false; //!< whether the F in force was set by an extruding move
    int retracted = 0; //!< firmware retraction: +1 after G10, back to 0 after G11
    int line_nr = 0;
    auto problem = [&](const std::string& what, const std::string& line) {
        // Caps the list, so that one repeated mistake in a long print does not flood the result.
        if (problems.size() < 20)
        {
            problems.push_back("line " + std::to_string(line_nr) + ": " + what + ": " + line);
        }
    };
    for (std::string line; std::getline(lines, line);)
    {
        ++line_nr;
        // getline leaves the carriage return of a CRLF file, which would make the exact
        // comparisons with the wipe markers fail.
        if (! line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        // Stays true once set. It must come before the comment lines are skipped, as the layer
        // marker is itself a comment.
        in_body = in_body || line.rfind(";LAYER:", 0) == 0;
        if (line.empty())
        {
            continue;
        }
        if (line == ";WIPE_START" || line == ";WIPE_END")
        {
            in_wipe = line == ";WIPE_START";
            continue;
        }
        if (line[0] == ';')
        {
            continue;
        }
        const GCodeLineWords command = parseGCodeLine(line);
        if (command.command == "M82" || command.command == "M83")
        {
            relative = command.command == "M83";
            continue;
        }
        if (command.command == "G10" || command.command == "G11")
        {
            if (command.values.count('S') == 0)
            {
                // G10 needs retracted to be 0 and G11 needs it to be 1. A second G10 in a row
                // gives true != false and is reported.
                if ((command.command == "G10") != (retracted == 0))
                {
                    problem(command.command == "G10" ? "retracted twice" : "primed without a retraction", line);
                }
                retracted = command.command == "G10" ? 1 : 0;
            }
            continue;
        }
        if (! in_body)
        {
            // The start code is the user's text: only the states it leaves count.
            if (command.command == "G92")
            {
                for (const auto& [letter, value] : command.values)
                {
                    e = e_letters.find(letter) != std::string::npos ? value : e;
                }
            }
            for (const auto& [letter, value] : command.values)
            {
                if (e_letters.find(letter) != std::string::npos && (command.command == "G0" || command.command == "G1"))
                {
                    // In relative mode the word is a distance, so the absolute position is left as
                    // it was.
                    e = relative ? e : value;
                }
            }
            continue;
        }
        std::optional<double> e_word;
        for (const auto& [letter, value] : command.values)
        {
            if (letter != 'F' && letter != 'X' && letter != 'Y' && letter != 'Z' && letter != 'I' && letter != 'J' && letter != 'S' && letter != 'P' && letter != 'T')
            {
                if (e_letters.find(letter) == std::string::npos)
                {
                    problem("an extruder word this flavour does not write", line);
                }
                e_word = value;
            }
        }
        // Written as a negated comparison so that NaN fails too; a line without F passes.
        if (const std::optional<double> f = command.word('F'); f && ! (*f > 0.0))
        {
            problem("a feed rate not above 0", line);
        }
        if (command.command == "G92")
        {
            e = e_word.value_or(e);
            continue;
        }
        const bool move = command.command == "G0" || command.command == "G1" || command.command == "G2" || command.command == "G3";
        if (! move)
        {
            continue;
        }
        const bool arc = command.command == "G2" || command.command == "G3";
        const bool moves_xy = command.word('X') || command.word('Y');
        // Tested before this line's own F updates the flag: an arc without F inherits the speed of
        // whichever move last set one.
        if (arc && ! command.word('F') && ! feed_rate_of_an_extrusion)
        {
            problem("an arc at the speed of a travel, a lift or a prime", line);
        }
        if (command.word('F'))
        {
            // An F on a lift, a travel or a lone prime clears the flag.
            feed_rate_of_an_extrusion = (arc || command.command == "G1") && moves_xy && e_word.has_value();
        }
        if (e_word && ! relative)
        {
            // Absolute: backwards only where the filament is drawn back.
            const bool retraction = ! moves_xy || in_wipe || command.command == "G0";
            // With e at 12.5, "G1 X10 E12.3" is reported, while "G1 E12.3" passes as a retraction.
            // The tolerance absorbs rounding in the printed numbers.
            if (*e_word < e - 1e-5 && ! retraction)
            {
                problem("extrusion runs backwards", line);
            }
            // Taken over even after a report, so one backward step is not reported again on the
            // following moves.
            e = *e_word;
        }
        else if (e_word && relative && *e_word < 0.0 && moves_xy && ! in_wipe && command.command != "G0")
        {
            problem("a negative extrusion along a move", line);
        }
    }
    if (! in_body)
    {
        problems.push_back("no layer at all");
    }
    return problems;
}

} // namespace plyra::test
