// INI files read as text, with the rules of Qt's INI settings format but
// without its decoding of stored values: an "@Variant(...)" value is a
// binary stream that Qt's reader decodes, and a few hostile bytes of it
// allocate without bound or recurse until the stack ends.
#include "ini_text.h"

#include <QStringList>
#include <QTextCodec>

#include <cstring>

namespace Kyt
{

namespace
{

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

//! Turns the bytes of names and values into text: UTF-8, or Latin-1 for a
//! file that is not valid UTF-8.
class Decoder
{
public:
    explicit Decoder(bool utf8) : utf8_(utf8) {}
    QString operator()(const char* bytes, int size) const
    {
        return utf8_ ? QString::fromUtf8(bytes, size) : QString::fromLatin1(bytes, size);
    }

private:
    bool utf8_;
};

/*!
 * The next logical line from \p pos: leading blanks, empty lines and comment
 * lines skipped; it ends at a line end outside quotes (a backslash carries
 * it on to the next line) or at a ";" outside quotes. \p equals is the
 * position of its first "=" outside quotes, -1 when it has none. False at
 * the end of the data.
 */
bool NextLine(const QByteArray& data, int& pos, int& start, int& length, int& equals)
{
    const int size = data.size();
    bool quoted = false;
    equals = -1;
    start = pos;
    while (start < size && IsSpace(data.at(start)))
    {
        ++start;
    }
    int i = start;
    while (i < size)
    {
        char c = data.at(i);
        while (! IsSpecial(c))
        {
            if (++i == size)
            {
                goto end;
            }
            c = data.at(i);
        }
        ++i;
        if (c == '=')
        {
            if (! quoted && equals == -1)
            {
                equals = i - 1;
            }
        }
        else if (c == '\n' || c == '\r')
        {
            if (i == start + 1)
            {
                ++start;
            }
            else if (! quoted)
            {
                --i;
                goto end;
            }
        }
        else if (c == '\\')
        {
            if (i < size)
            {
                const char escaped = data.at(i++);
                if (i < size)
                {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                    {
                        ++i;
                    }
                }
            }
        }
        else if (c == '"')
        {
            quoted = ! quoted;
        }
        else // ';'
        {
            if (i == start + 1)
            {
                // A comment line: skipped with the blanks after it.
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                {
                    ++i;
                }
                while (i < size && IsSpace(data.at(i)))
                {
                    ++i;
                }
                start = i;
            }
            else if (! quoted)
            {
                --i;
                goto end;
            }
        }
    }
end:
    pos = i;
    length = i - start;
    return length > 0;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

//! A section or key name: "\" is the group separator "/", %XX and %UXXXX are characters.
QString Name(const QByteArray& data, int from, int to, const Decoder& decode)
{
    QString name;
    int run = from;
    auto flush = [&](int at) {
        if (at > run)
        {
            name += decode(data.constData() + run, at - run);
        }
    };
    int i = from;
    while (i < to)
    {
        const char c = data.at(i);
        if (c == '\\')
        {
            flush(i);
            name += QLatin1Char('/');
            run = ++i;
            continue;
        }
        if (c != '%' || i == to - 1)
        {
            ++i;
            continue;
        }
        int first = i + 1;
        int digits = 2;
        if (data.at(first) == 'U')
        {
            ++first;
            digits = 4;
        }
        if (first + digits > to)
        {
            ++i;
            continue;
        }
        // Read as Qt reads it, blanks and a sign around the digits allowed.
        bool ok = false;
        const int code = data.mid(first, digits).toInt(&ok, 16);
        if (! ok)
        {
            ++i;
            continue;
        }
        flush(i);
        name += QChar(static_cast<ushort>(code));
        i = first + digits;
        run = i;
    }
    flush(to);
    return name;
}

//! Removes blanks at the end of \p text, not before \p limit.
void ChopBlanks(QString& text, int limit)
{
    int n = text.size();
    while (n > limit && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
    {
        --n;
    }
    text.truncate(n);
}

/*!
 * The text of a value: quotes removed, escapes (\n, \t, \x41, \101, ...)
 * turned into their characters, blanks around unquoted parts trimmed.
 * Unquoted commas split it into \p items (then true).
 */
bool ValueItems(const QByteArray& data, int from, int to, const Decoder& decode, QStringList& items)
{
    static const char escapes[][2] = { { 'a', '\a' }, { 'b', '\b' }, { 'f', '\f' },  { 'n', '\n' },
                                       { 'r', '\r' }, { 't', '\t' }, { 'v', '\v' },  { '"', '"' },
                                       { '?', '?' },  { '\'', '\'' }, { '\\', '\\' } };
    bool list = false;
    bool quoted = false;
    bool itemQuoted = false;
    QString item;
    int i = from;
    auto skipBlanks = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
        {
            ++i;
        }
    };
    skipBlanks();
    int chopLimit = 0;
    while (i < to)
    {
        const char c = data.at(i);
        if (c == '\\')
        {
            ++i;
            if (i >= to)
            {
                // A backslash that ends the value: the blanks before it stay.
                items << item;
                return list;
            }
            const char e = data.at(i++);
            bool known = false;
            for (const auto& escape : escapes)
            {
                if (e == escape[0])
                {
                    item += QLatin1Char(escape[1]);
                    known = true;
                    break;
                }
            }
            if (! known && (e == 'x' || (e >= '0' && e <= '7')))
            {
                // \x and hexadecimal digits, or octal digits: one character.
                const bool hex = e == 'x';
                uint code = hex ? 0 : static_cast<uint>(e - '0');
                bool any = ! hex;
                while (i < to)
                {
                    const int digit = hex ? HexDigit(data.at(i)) : (data.at(i) >= '0' && data.at(i) <= '7' ? data.at(i) - '0' : -1);
                    if (digit < 0)
                    {
                        break;
                    }
                    code = hex ? (code << 4) + static_cast<uint>(digit) : (code << 3) + static_cast<uint>(digit);
                    any = true;
                    ++i;
                }
                if (any)
                {
                    item += QChar(static_cast<ushort>(code));
                    chopLimit = item.size();
                    continue;
                }
            }
            else if (! known && (e == '\n' || e == '\r') && i < to)
            {
                // A line continuation: the line end pair goes too.
                const char next = data.at(i);
                if ((next == '\n' || next == '\r') && next != e)
                {
                    ++i;
                }
            }
            // Any other escaped character is dropped.
            chopLimit = item.size();
            continue;
        }
        if (c == '"')
        {
            ++i;
            itemQuoted = true;
            quoted = ! quoted;
            if (! quoted)
            {
                skipBlanks();
                chopLimit = item.size();
            }
            continue;
        }
        if (c == ',' && ! quoted)
        {
            if (! itemQuoted)
            {
                ChopBlanks(item, chopLimit);
            }
            list = true;
            items << item;
            item.clear();
            itemQuoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
            continue;
        }
        int j = i + 1;
        while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
        {
            ++j;
        }
        item += decode(data.constData() + i, j - i);
        i = j;
    }
    if (! itemQuoted)
    {
        ChopBlanks(item, chopLimit);
    }
    items << item;
    return list;
}

/*!
 * One item as text: "@@x" stands for "@x", "@ByteArray(x)" and "@String(x)"
 * for x, "@Invalid()" for nothing. The other stored values are refused:
 * \p refused names them.
 */
QString ItemText(const QString& item, QString& refused)
{
    if (! item.startsWith(QLatin1Char('@')))
    {
        return item;
    }
    if (item.endsWith(QLatin1Char(')')))
    {
        for (const char* kind : { "@ByteArray(", "@String(" })
        {
            if (item.startsWith(QLatin1String(kind)))
            {
                const int open = static_cast<int>(qstrlen(kind));
                return item.mid(open, item.size() - open - 1);
            }
        }
        if (item == QLatin1String("@Invalid()"))
        {
            return QString();
        }
        for (const char* kind : { "@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point(" })
        {
            if (item.startsWith(QLatin1String(kind)))
            {
                refused = QStringLiteral("it holds a stored %1...) value, which is no text").arg(QLatin1String(kind));
                return QString();
            }
        }
    }
    return item.startsWith(QLatin1String("@@")) ? item.mid(1) : item;
}

} // namespace

IniText ReadIniText(const QByteArray& data)
{
    IniText ini;
    int pos = 0;
    bool utf8 = true;
    if (data.startsWith("\xEF\xBB\xBF"))
    {
        pos = 3;
    }
    else
    {
        QTextCodec::ConverterState state;
        QTextCodec::codecForMib(106)->toUnicode(data.constData(), data.size(), &state);
        utf8 = state.invalidChars == 0 && state.remainingChars == 0;
    }
    const Decoder decode(utf8);
    QString section;
    int start = 0;
    int length = 0;
    int equals = -1;
    while (NextLine(data, pos, start, length, equals))
    {
        if (data.at(start) == '[')
        {
            // The bracket is looked for in this line only: searching on to
            // the end of the data for every header without one would make a
            // file of such lines take hours.
            const void* bracket = std::memchr(data.constData() + start, ']', static_cast<size_t>(length));
            int close = start + length;
            if (bracket != nullptr)
            {
                close = static_cast<int>(static_cast<const char*>(bracket) - data.constData());
            }
            else
            {
                ini.wellFormed = false;
            }
            const QByteArray name = data.mid(start + 1, close - start - 1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0)
            {
                section.clear();
            }
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
            {
                section = decode(name.constData() + 1, name.size() - 1) + QLatin1Char('/');
            }
            else
            {
                section = Name(name, 0, name.size(), decode) + QLatin1Char('/');
            }
            continue;
        }
        if (equals == -1)
        {
            continue;
        }
        int keyEnd = equals;
        while (keyEnd > start && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
        {
            --keyEnd;
        }
        const QString key = section + Name(data, start, keyEnd, decode);
        QStringList items;
        const bool list = ValueItems(data, equals + 1, start + length, decode, items);
        IniValue value;
        for (QString& item : items)
        {
            item = ItemText(item, value.refused);
        }
        if (value.refused.isEmpty())
        {
            value.text = list ? items.join(QStringLiteral(", ")) : items.first();
        }
        ini.values.insert(key, value);
    }
    return ini;
}

} // namespace Kyt
