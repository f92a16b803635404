// Texts in the configuration library's log lines: names, keys and values
// come from files and users and may be very long.
#pragma once

#include <QString>

namespace Kyt
{

//! A text for a log line: a long one is cut to its start, saying how long it was.
inline QString ShownInLog(const QString& text, int limit = 200)
{
    if (text.size() <= limit)
    {
        return text;
    }
    return text.left(limit) + QStringLiteral("... (cut, %1 characters in all)").arg(text.size());
}

} // namespace Kyt
