// Palette helpers shared by the buttons: colours set for every colour group.
#pragma once

#include <QPalette>
#include <QWidget>

namespace Kyt {

inline void SetPaletteColor(QWidget* widget, QPalette::ColorRole role, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::All, role, color);
    widget->setPalette(palette);
}

// A label inside a push button is painted with the button's colour roles, so
// the button's checked and unchecked colours reach it.
inline void UseButtonRoles(QWidget* label)
{
    label->setBackgroundRole(QPalette::Button);
    label->setForegroundRole(QPalette::ButtonText);
}

} // namespace Kyt
