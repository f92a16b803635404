// Where a line of G-code text ends. Lines end with a line feed, a carriage
// return and a line feed, or a carriage return alone (files written with the
// old line ends of some systems); every part of the viewer cuts lines alike,
// so that a step, a line number of the text panel and a line of the file
// always agree.
#pragma once

#include <cstddef>
#include <cstring>

namespace Kyt {

// The end of the line that starts at `p`: returns where its text ends (the
// carriage return of a line that ends with one alone, else the line feed,
// else `end`) and sets `next` to where the next line starts (`end` when the
// line is the last). The carriage return of a carriage return and line feed
// stays in the text.
inline const char* LineEnd(const char* p, const char* end, const char*& next)
{
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = feed ? feed : end;
    // A carriage return right before the line feed belongs to that line end.
    const char* limit = (feed && feed > p && feed[-1] == '\r') ? feed - 1 : stop;
    if (const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(limit - p)))) {
        next = cr + 1;
        return cr;
    }
    next = feed ? feed + 1 : end;
    return stop;
}

} // namespace Kyt
