#include "plain_text.h"

#include <QTextDocument>

namespace Kyt {

QString PlainToolTip(const QString& text)
{
    // Qt shows a tool tip that looks like markup as rich text; such a text is
    // escaped inside a paragraph that keeps its blanks.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace Kyt
