// Reading values out of setting texts: the leading-number rules of the C
// library's atoi/atof, the integer list and the flow-temperature graph.
#pragma once

#include "settings/flow_temp_graph.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plyra
{

/*!
 * atof of the text, but independent of the process locale (a host that sets a
 * decimal comma does not turn "0.4" into 0): leading whitespace, then a
 * decimal or hexadecimal floating-point number, "inf" or "nan"; the rest is
 * ignored. No number gives 0. Overflow gives an infinity, which callers must
 * check.
 */
double leadingDouble(const std::string& text);

//! Result of reading an integer at the start of a text.
struct LeadingInteger
{
    long long value = 0; //!< 0 when there are no digits or they overflow 64 bits
    bool out_of_range = false; //!< the digits form a number beyond 64 bits
};

/*!
 * atoi's reading of the text, with overflow reported instead of undefined:
 * leading whitespace, an optional sign, decimal digits; the first other
 * character ends the number ("3.7" reads 3); no digits read 0.
 */
LeadingInteger leadingInteger(const std::string& text);

//! One element of a list setting that could not be read, for the error line.
struct RejectedElement
{
    std::string first;
    std::string second; //!< empty for integer lists
};

/*!
 * The integers of a list setting such as "[45, -45]": the content of the
 * first bracket (up to the first closing bracket or the end of the text) is
 * searched for successive "-?digits" runs, each optionally followed by
 * whitespace and a comma; other characters are skipped ("[1, 2.5]" gives 1,
 * 2, 5). A text without an opening bracket gives an empty list. A number
 * outside the 32-bit range is not taken but listed in rejected.
 */
std::vector<int32_t> parseIntegerList(const std::string& text, std::vector<RejectedElement>& rejected);

/*!
 * The pairs "[flow,temperature]" of a graph setting such as
 * "[[1.0,200],[2.5,220]]", in text order; text between pairs is ignored. Each
 * field is read from its start like atof, but a field that holds no number or
 * a number that is not finite makes the pair rejected.
 */
FlowTempGraph parseFlowTempGraph(const std::string& text, std::vector<RejectedElement>& rejected);

} // namespace plyra
