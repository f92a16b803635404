// The viewer draws its icons as glyphs of the "Velm" font compiled into its
// resources; a code point the font lacks shows as an empty box.
#include "main_window.h"
#include "simulation_widget.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

using namespace Kyt;

namespace {

bool HasGlyph(const QFont& font, QChar c)
{
    return QFontMetrics(font).inFont(c);
}

} // namespace

TEST(IconFont, HoldsEveryIconTheViewerShows)
{
    ASSERT_TRUE(QFontDatabase().families().contains("Velm"));
    const QFont font("Velm");
    EXPECT_EQ(QFontInfo(font).family(), "Velm");
    // Title bar, file buttons, view buttons, panels; the glyphs of every state.
    const ushort icons[] = {0xE6A7, 0xE701, 0xE702, 0xE6A9, 0xE6AA, 0xE619, 0xE6FC, 0xE603, 0xE602,
                            0xE604, 0xE605, 0xE606, 0xE61A, 0xE61D, 0xE6B4, 0xE6CE, 0xE6D2, 0xE731,
                            0xE740, 0xE6CC, 0xE6BA};
    for (const ushort code : icons) {
        EXPECT_TRUE(HasGlyph(font, QChar(code))) << std::hex << code;
    }
}

TEST(IconFont, EveryIconWidgetOfTheWindowHasItsGlyph)
{
    MainWindow window;
    window.resize(1400, 860);
    window.show();
    int icons = 0;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->font().family() != "Velm") continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        for (const QChar c : text) {
            EXPECT_TRUE(HasGlyph(widget->font(), c)) << widget->objectName().toStdString() << " U+" << std::hex
                                                     << c.unicode();
        }
        icons += text.isEmpty() ? 0 : 1;
    }
    // Title bar, file buttons, view buttons and the panels' icons at least.
    EXPECT_GE(icons, 15);
}
