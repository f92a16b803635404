/*
 * Scans the text once from left to right, copying what lies between tags unchanged and handing the
 * inside of each "<...>" to rebuildTag. That answers with a new tag written from the allowed
 * parts, or with an empty string, on which the scan shows the original tag escaped. Tags are
 * judged one at a time with no record of open ones, so unbalanced input stays unbalanced.
 */
#include "safe_rich_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace Kyt
{

namespace
{

const QSet<QString>& plainTags()
{
    static const QSet<QString> tags{
        QStringLiteral("b"),  QStringLiteral("i"),     QStringLiteral("u"),   QStringLiteral("em"),
        QStringLiteral("strong"), QStringLiteral("br"), QStringLiteral("p"),  QStringLiteral("ul"),
        QStringLiteral("ol"), QStringLiteral("li"),    QStringLiteral("sub"), QStringLiteral("sup"),
        QStringLiteral("small"), QStringLiteral("code"),
    };
    return tags;
}

//! The tag rebuilt from what is allowed of it, or empty when nothing is.
QString rebuildTag(const QString& inside, const QString& linkHost)
{
    // Group 1 is the closing slash, 2 the name, 3 the attributes with their leading space. The dot
    // must match line breaks too, or a tag whose attributes span lines would be refused.
    static const QRegularExpression form(QStringLiteral("^(/?)([A-Za-z][A-Za-z0-9]*)(\\s.*)?/?$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(inside.trimmed());
    if (! match.hasMatch())
    {
        return QString();
    }
    const bool closing = ! match.captured(1).isEmpty();
    const QString name = match.captured(2).toLower();
    if (plainTags().contains(name))
    {
        return closing ? QStringLiteral("</%1>").arg(name) : QStringLiteral("<%1>").arg(name);
    }
    if (name != QLatin1String("a"))
    {
        return QString();
    }
    if (closing)
    {
        return QStringLiteral("</a>");
    }
    static const QRegularExpression href(QStringLiteral("\\bhref\\s*=\\s*(\"([^\"]*)\"|'([^']*)')"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch link = href.match(match.captured(3));
    // Group 2 holds a double-quoted address and group 3 a single-quoted one; at most one is
    // filled.
    const QString target = link.captured(2).isEmpty() ? link.captured(3) : link.captured(2);
    const QUrl url(target, QUrl::StrictMode);
    // An empty linkHost refuses every link.
    if (url.isValid() && url.scheme() == QLatin1String("https") && ! linkHost.isEmpty() &&
        url.host().compare(linkHost, Qt::CaseInsensitive) == 0)
    {
        return QStringLiteral("<a href=\"%1\">").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped());
    }
    // A refused link keeps a bare tag, so that its "</a>" still has a partner.
    return QStringLiteral("<a>");
}

} // namespace

QString SafeRichText(const QString& text, const QString& linkHost)
{
    QString out;
    int position = 0;
    while (position < text.size())
    {
        const int open = text.indexOf(QLatin1Char('<'), position);
        if (open < 0)
        {
            out += text.midRef(position);
            break;
        }
        out += text.midRef(position, open - position);
        const int close = text.indexOf(QLatin1Char('>'), open + 1);
        // With no ">" left, as in "1 < 2", the rest is escaped from the "<" on.
        if (close < 0)
        {
            out += text.mid(open).toHtmlEscaped();
            break;
        }
        const QString tag = rebuildTag(text.mid(open + 1, close - open - 1), linkHost);
        out += tag.isEmpty() ? text.mid(open, close - open + 1).toHtmlEscaped() : tag;
        position = close + 1;
    }
    return out;
}

} // namespace Kyt
