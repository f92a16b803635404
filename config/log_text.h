// Texts in the configuration library's log lines: names, keys and values
// come from files and users and may be very long.
#pragma once

#include <QString>

namespace Kyt
{

//! A text for a log line: a long one is cut to its start, saying how long it
//! was; a control character other than a line end or tab is shown as \u and
//! its number, so that a NUL or an escape never reaches the log itself.
inline QString ShownInLog(const QString& text, int limit = 200)
{
    QString shown = text.size() <= limit ? text : text.left(limit);
    for (int i = shown.size() - 1; i >= 0; --i)
    {
        const QChar c = shown.at(i);
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t') && c != QLatin1Char('\r'))
        {
            shown.replace(i, 1, QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
        }
    }
    if (text.size() <= limit)
    {
        return shown;
    }
    return shown + QStringLiteral("... (cut, %1 characters in all)").arg(text.size());
}

} // namespace Kyt
