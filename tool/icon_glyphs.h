// The tool's three icons. The suite's icon font is not shipped with this build,
// so the icons are characters of the bundled text font, styled like text by
// the style sheet (colour and size).
#pragma once

#include <QString>

namespace Kyt::IconGlyphs
{

inline QString logo() { return QString(QChar(0x25C6)); }     // black diamond
inline QString minimise() { return QString(QChar(0x2012)); } // figure dash
inline QString close() { return QString(QChar(0x2715)); }    // multiplication x

} // namespace Kyt::IconGlyphs

#include <QFontMetrics>
#include <QGuiApplication>

namespace Kyt::IconGlyphs
{

//! The decorative character code when the application's font draws it, else
//! the stand-in, so that no empty box shows in its place.
inline QString markOrStandIn(char32_t code, char32_t standIn)
{
    const QFontMetrics metrics(QGuiApplication::font());
    return QString::fromUcs4(metrics.inFontUcs4(code) ? &code : &standIn, 1);
}

inline QString checking() { return markOrStandIn(0x26A1, 0x2605); }      // high voltage, else star
inline QString latest() { return markOrStandIn(0x1F389, 0x2713); }       // party popper, else check mark
inline QString newFeatures() { return markOrStandIn(0x2728, 0x2726); }   // sparkles, else four-pointed star

} // namespace Kyt::IconGlyphs
