// The icon font: icons are single characters of one font family, written in
// descriptors as their hexadecimal code point without prefix ("2699"). The
// application makes the family available (it is a system font here).
#pragma once

#include <QFont>
#include <QString>

namespace Kyt {

inline QString IconFontFamily()
{
    return QStringLiteral("DejaVu Sans");
}

// The family at its default size, normal weight, not italic.
inline QFont IconFont()
{
    return QFont(IconFontFamily(), -1, -1, false);
}

// The one character whose code point is hex read in base 16; a text that is
// not a hexadecimal number, or no code point, gives the character 0.
inline QString IconGlyph(const QString& hex)
{
    bool ok = false;
    uint code = hex.toUInt(&ok, 16);
    if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0;
    const char32_t ucs4 = code;
    return QString::fromUcs4(&ucs4, 1);
}

} // namespace Kyt
