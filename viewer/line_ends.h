// Where a line of G-code text ends. Lines end with a line feed, a carriage
// return and a line feed, or a carriage return alone (files written with the
// old line ends of some systems); every part of the viewer cuts lines alike,
// so that a step, a line number of the text panel and a line of the file
// always agree.
#pragma once

#include <algorithm>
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
    // Both kinds of line end are looked for in a window that doubles while
    // it holds neither, so that finding a line costs about its own length
    // whichever end the file uses: looking for one kind through the whole
    // rest of the text first makes a file of the other kind quadratic.
    size_t window = 128;
    for (const char* from = p; from < end;) {
        const char* stop = from + std::min(window, static_cast<size_t>(end - from));
        const char* feed = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(stop - from)));
        const char* limit = feed ? feed : stop;
        if (const char* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<size_t>(limit - from)))) {
            if (cr + 1 < end && cr[1] == '\n') {
                // A carriage return right before the line feed belongs to that line end.
                next = cr + 2;
                return cr + 1;
            }
            next = cr + 1;
            return cr;
        }
        if (feed) {
            next = feed + 1;
            return feed;
        }
        from = stop;
        window = std::min<size_t>(window * 2, size_t(1) << 20);
    }
    next = end;
    return end;
}

} // namespace Kyt
