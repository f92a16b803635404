// KytBoolButton: a two-state button bound to a boolean value; a click writes
// the negation of the value.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>

namespace Kyt {

class KytBoolButtonRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(object_name, QString);  // read, not applied
    QS_FIELD(icon, QString);         // glyph while unchecked (hexadecimal code point)
    QS_FIELD(icon_checked, QString); // glyph while checked; without both there is no icon
    QS_FIELD(text_id, QString);      // relative id of the caption's data value
    QS_FIELD(text, QString);         // caption text id
};

class WIDGETRY_EXPORT KytBoolButton : public KytViewImpl {
    Q_OBJECT
    Q_PROPERTY(QColor icon_checked_color READ getIconCheckedColor WRITE setIconCheckedColor)
    Q_PROPERTY(QColor icon_unchecked_color READ getIconUncheckedColor WRITE setIconUncheckedColor)
    Q_PROPERTY(QColor text_checked_color READ getTextCheckedColor WRITE setTextCheckedColor)
    Q_PROPERTY(QColor text_unchecked_color READ getTextUncheckedColor WRITE setTextUncheckedColor)
    Q_PROPERTY(QColor checked_bk_color READ getCheckedBackgroundColor WRITE setCheckedBackgroundColor)
    Q_PROPERTY(QColor unchecked_bk_Color READ getUncheckedBackgroundColor WRITE setUncheckedBackgroundColor)
    Q_PROPERTY(int button_height READ getButtonHeight WRITE setButtonHeight)
    Q_PROPERTY(int button_width READ getButtonWidth WRITE setButtonWidth)
    Q_PROPERTY(int icon_font_size READ getIconFontSize WRITE setIconFontSize)
    Q_PROPERTY(int text_font_size READ getTextFontSize WRITE setTextFontSize)
    Q_PROPERTY(Qt::Alignment icon_alignment READ getIconAlignment WRITE setIconAlignment)

public:
    KytBoolButton();
    KytBoolButton(const KytBoolButton& other);
    ~KytBoolButton() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    // Shows the state; writes nothing.
    void setButtonChecked(bool checked);
    // Writes the value; the display follows through the notification.
    void setChecked(bool checked);

    bool IsButtonChecked() const { return m_checked; }
    QPushButton* Button() const { return m_button; }
    QLabel* IconLabel() const { return m_icon; }
    QLabel* TextLabel() const { return m_text; }

signals:
    void clicked(bool checked = false);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetupUi();
    void OnClicked();

    QColor getIconCheckedColor() const { return m_iconCheckedColor; }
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
    void setUncheckedBackgroundColor(const QColor& color) { m_uncheckedBackground = color; }
    int getButtonHeight() const { return m_buttonHeight; }
    void setButtonHeight(int height) { m_buttonHeight = height; }
    int getButtonWidth() const { return m_buttonWidth; }
    void setButtonWidth(int width) { m_buttonWidth = width; }
    int getIconFontSize() const { return m_iconFontSize; }
    void setIconFontSize(int size) { m_iconFontSize = size; }
    int getTextFontSize() const { return m_textFontSize; }
    void setTextFontSize(int size) { m_textFontSize = size; }
    Qt::Alignment getIconAlignment() const { return m_iconAlignment; }
    void setIconAlignment(Qt::Alignment alignment) { m_iconAlignment = alignment; }

    KytBoolButtonRole m_role;
    std::shared_ptr<IDataId> m_textDataId;
    bool m_checked = false;
    QPushButton* m_button = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QColor m_iconCheckedColor;
    QColor m_iconUncheckedColor;
    QColor m_textCheckedColor;
    QColor m_textUncheckedColor;
    QColor m_checkedBackground;
    QColor m_uncheckedBackground;
    int m_buttonHeight = 16;
    int m_buttonWidth = 16;
    int m_iconFontSize = 12; // pixels
    int m_textFontSize = 12; // pixels
    Qt::Alignment m_iconAlignment;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytBoolButton)
