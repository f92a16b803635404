// INI files read as text: the quality profiles of an older installation and
// the suite's settings file.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace Kyt
{

//! One value of an INI file.
struct IniValue
{
    QString text;
    //! Why the value is not taken, empty when it is: a stored Qt value
    //! ("@Variant(...)" and its kin) is no text and is never decoded.
    QString refused;
};

//! The keys of an INI file: "section/key", or "key" for the top level.
struct IniText
{
    QMap<QString, IniValue> values;
    //! False when a section header has no closing bracket.
    bool wellFormed = true;
};

/*!
 * Reads INI text with the rules of Qt's INI settings format for texts:
 * sections in brackets ("General" in any letter case is the top level),
 * "key = value" lines, ";" comments, quoted parts, backslash escapes and
 * line continuations, %XX and %UXXXX in names, and unquoted commas that
 * make a list (whose items come back joined by ", "). Unlike Qt's reader it
 * never decodes a stored value ("@Variant(...)", "@DateTime(...)",
 * "@Rect(...)", "@Size(...)", "@Point(...)"): those are refused by key. The
 * text is UTF-8 when it is valid UTF-8 (a leading byte-order mark is
 * skipped), else Latin-1.
 */
IniText ReadIniText(const QByteArray& data);

} // namespace Kyt
