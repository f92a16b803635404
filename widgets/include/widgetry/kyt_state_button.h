// KytStateButton: what the bool and int buttons share: a push button holding
// an icon glyph and a caption, shown in a checked or an unchecked look whose
// colours, font sizes and icon alignment the style sheet sets.
#pragma once

#include <widgetry/kyt_view.h>

#include <QColor>
#include <QLabel>
#include <QPushButton>

namespace Kyt {

// Holds state and style values only: it declares no signal, no event handler and no step that
// builds or paints anything. A derived class such as KytIntButton has to create the button and
// labels, keep m_checked current and apply the colours, sizes and alignment to them.
class WIDGETRY_EXPORT KytStateButton : public KytViewImpl {
    Q_OBJECT
    Q_PROPERTY(QColor icon_checked_color READ getIconCheckedColor WRITE setIconCheckedColor)
    Q_PROPERTY(QColor icon_unchecked_color READ getIconUncheckedColor WRITE setIconUncheckedColor)
    Q_PROPERTY(QColor text_checked_color READ getTextCheckedColor WRITE setTextCheckedColor)
    Q_PROPERTY(QColor text_unchecked_color READ getTextUncheckedColor WRITE setTextUncheckedColor)
    Q_PROPERTY(QColor checked_bk_color READ getCheckedBackgroundColor WRITE setCheckedBackgroundColor)
    Q_PROPERTY(QColor unchecked_bk_Color READ getUncheckedBackgroundColor WRITE setUncheckedBackgroundColor)
    Q_PROPERTY(int icon_font_size READ getIconFontSize WRITE setIconFontSize)
    Q_PROPERTY(int text_font_size READ getTextFontSize WRITE setTextFontSize)
    Q_PROPERTY(Qt::Alignment icon_alignment READ getIconAlignment WRITE setIconAlignment)

public:
    // Returns the flag kept in this class, not QPushButton's own checked state, so the two agree
    // only as far as the derived class keeps them in step.
    bool IsButtonChecked() const { return m_checked; }
    // Null until a derived class has assigned the button; the same holds for the two label
    // getters.
    QPushButton* Button() const { return m_button; }
    QLabel* IconLabel() const { return m_icon; }
    QLabel* TextLabel() const { return m_text; }

protected:
    // Protected, so the class serves only as a base. It leaves the three widget pointers null.
    KytStateButton() = default;

    QColor getIconCheckedColor() const { return m_iconCheckedColor; }
    // Like the other setters here, this only stores the value and requests no repaint. A change
    // made while the button is visible shows once derived code applies the stored values again.
    void setIconCheckedColor(const QColor& color) { m_iconCheckedColor = color; }
    QColor getIconUncheckedColor() const { return m_iconUncheckedColor; }
    void setIconUncheckedColor(const QColor& color) { m_iconUncheckedColor = color; }
    QColor getTextCheckedColor() const { return m_textCheckedColor; }
    void setTextCheckedColor(const QColor& color) { m_textCheckedColor = color; }
    QColor getTextUncheckedColor() const { return m_textUncheckedColor; }
    void setTextUncheckedColor(const QColor& color) { m_textUncheckedColor = color; }
    QColor getCheckedBackgroundColor() const { return m_checkedBackground; }
    void setCheckedBackgroundColor(const QColor& color) { m_checkedBackground = color; }
    QColor getUncheckedBackgroundColor() const { return m_uncheckedBackground; }
    // Reached from a style sheet as qproperty-unchecked_bk_Color, with the capital C, because Qt
    // property names are case-sensitive.
    void setUncheckedBackgroundColor(const QColor& color) { m_uncheckedBackground = color; }
    int getIconFontSize() const { return m_iconFontSize; }
    void setIconFontSize(int size) { m_iconFontSize = size; }
    int getTextFontSize() const { return m_textFontSize; }
    void setTextFontSize(int size) { m_textFontSize = size; }
    Qt::Alignment getIconAlignment() const { return m_iconAlignment; }
    void setIconAlignment(Qt::Alignment alignment) { m_iconAlignment = alignment; }

    bool m_checked = false;
    // Raw pointers with no destructor declared here to delete them, so their lifetime has to be
    // settled where they are created.
    QPushButton* m_button = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    // A default QColor is invalid, so each of these six colours reports isValid() as false until a
    // setter or style rule gives it a value.
    QColor m_iconCheckedColor;
    QColor m_iconUncheckedColor;
    QColor m_textCheckedColor;
    QColor m_textUncheckedColor;
    QColor m_checkedBackground;
    QColor m_uncheckedBackground;
    int m_iconFontSize = 12; // pixels
    int m_textFontSize = 12; // pixels
    // Starts with no flag set, which a Qt layout takes as filling the whole cell rather than as
    // centring.
    Qt::Alignment m_iconAlignment;
};

} // namespace Kyt
