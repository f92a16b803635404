// Palette helpers shared by the views that paint with colours from Qt
// properties (which the style sheet sets with qproperty rules).
#pragma once

#include <QBrush>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace Kyt {

namespace detail {

// The roles of a widget's palette that SetPaletteColor set, one bit per role
// as in QPalette's own resolve mask (one bit per role in Qt 5).
constexpr const char* kSetRolesProperty = "_kyt_palette_roles";

} // namespace detail

// Gives role the colour in every colour group. A colour that is not set
// (invalid: no style rule and no setter gave one) leaves the palette as it
// is; it used to be applied as a solid black brush. When an earlier call set
// the role (the other state of a two-state button), the role goes back to
// what the widget inherits.
inline void SetPaletteBrush(QWidget* widget, QPalette::ColorRole role, const QBrush& brush)
{
    const uint bit = 1u << uint(role);
    const uint setRoles = widget->property(detail::kSetRolesProperty).toUInt();
    QPalette palette = widget->palette();
    if (brush.color().isValid()) {
        palette.setBrush(QPalette::All, role, brush);
        widget->setPalette(palette);
        widget->setProperty(detail::kSetRolesProperty, setRoles | bit);
        return;
    }
    if (!(setRoles & bit))
        return;
    // A role without its resolve bit is taken from the parent (or the application).
    palette.resolve(palette.resolve() & ~bit);
    widget->setPalette(palette);
    widget->setProperty(detail::kSetRolesProperty, setRoles & ~bit);
}

inline void SetPaletteColor(QWidget* widget, QPalette::ColorRole role, const QColor& color)
{
    SetPaletteBrush(widget, role, color.isValid() ? QBrush(color) : QBrush(QColor()));
}

// A label inside a push button is painted with the button's colour roles, so
// the button's checked and unchecked colours reach it.
inline void UseButtonRoles(QWidget* label)
{
    label->setBackgroundRole(QPalette::Button);
    label->setForegroundRole(QPalette::ButtonText);
}

} // namespace Kyt
