// A standalone G-code checker for the exporter's tests: every line a comment or a known command with well-formed words.
#pragma once

#include <string>
#include <vector>

namespace plyra::test
{

struct GCodeCheck
{
    std::vector<std::string> problems; //!< one text per offending line, with its line number
    int command_lines = 0; //!< lines that hold a command
    int comment_lines = 0;
    int empty_lines = 0;
};

/*!
 * Reads a G-code text line by line (the text must end with \p line_end; a
 * '\r' is allowed only before a '\n' and only with "\r\n" line ends, since
 * inserted code keeps its own line ends). A line is empty, a comment (starting with ';'), or a
 * command: a known command word, then words of one upper-case letter and a
 * decimal number ("-12.5", never "nan", "inf", "1e5" or "1,5"), separated by
 * single blanks, optionally followed by " ;" and a comment. "F" words must be
 * positive. Comments must not hold control characters.
 */
GCodeCheck checkGCode(const std::string& text, const std::string& line_end);

} // namespace plyra::test
