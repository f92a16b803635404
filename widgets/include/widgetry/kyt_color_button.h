// KytColorButton: an icon, a flat colour swatch and a caption. A click on the
// swatch opens the colour dialog and reports the colour chosen by signal;
// nothing is written to data.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>

namespace Kyt {

class KytColorButtonRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(object_name, QString); // read, not applied
    QS_FIELD(icon, QString);        // glyph of the leading icon label; empty: none
    QS_FIELD(text_id, QString);
    QS_FIELD(text, QString);
    QS_FIELD(textElide, QString);   // "Left", "Middle" or "Right" in any case; else no eliding
    QS_FIELD(enabled, bool) = false; // whether the swatch takes clicks
};

class WIDGETRY_EXPORT KytColorButton : public KytViewImpl {
    Q_OBJECT
    Q_PROPERTY(QColor icon_color READ getIconColor WRITE setIconColor)
    Q_PROPERTY(QColor icon_bk_color READ getIconBackgroundColor WRITE setIconBackgroundColor)
    Q_PROPERTY(QColor text_color READ getTextColor WRITE setTextColor)
    Q_PROPERTY(QColor text_bk_color READ getTextBackgroundColor WRITE setTextBackgroundColor)
    Q_PROPERTY(QColor button_color READ getButtonColor WRITE setButtonColor)
    Q_PROPERTY(QColor button_bk_color READ getButtonBackgroundColor WRITE setButtonBackgroundColor)
    Q_PROPERTY(int button_height READ getButtonHeight WRITE setButtonHeight)
    Q_PROPERTY(int button_width READ getButtonWidth WRITE setButtonWidth)
    Q_PROPERTY(int font_size READ getFontSize WRITE setFontSize)
    Q_PROPERTY(int spacing READ getLayoutSpacing WRITE setLayoutSpacing)
    Q_PROPERTY(Qt::TextElideMode textElide READ getTextElide WRITE setTextElide)

public:
    KytColorButton();
    KytColorButton(const KytColorButton& other);
    ~KytColorButton() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    // The swatch's colour, as "background-color:#rrggbb;border:none;".
    void setColor(const QColor& color);
    void setColorButtonVisable(bool visible);
    void setColorChangeEnable(bool enable);
    // Stores the spacing and applies it at once.
    void setSpacing(int spacing);
    // The caption, elided with the current mode to the caption label's width.
    void setText(const QString& text);
    // Stores the mode and elides the caption again.
    void setTextElide(Qt::TextElideMode mode);
    void setTextTooltip(const QString& tooltip);

    QPushButton* Swatch() const { return m_swatch; }
    QLabel* IconLabel() const { return m_icon; }
    QLabel* TextLabel() const { return m_text; }
    Qt::TextElideMode getTextElide() const { return m_elide; }

signals:
    void colorChanged(const QColor& color);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetupUi();
    void OnSwatchClicked();

    QColor getIconColor() const { return m_iconColor; }
    void setIconColor(const QColor& color) { m_iconColor = color; }
    QColor getIconBackgroundColor() const { return m_iconBackground; }
    void setIconBackgroundColor(const QColor& color) { m_iconBackground = color; }
    QColor getTextColor() const { return m_textColor; }
    void setTextColor(const QColor& color) { m_textColor = color; }
    QColor getTextBackgroundColor() const { return m_textBackground; }
    void setTextBackgroundColor(const QColor& color) { m_textBackground = color; }
    QColor getButtonColor() const { return m_buttonColor; }
    void setButtonColor(const QColor& color) { m_buttonColor = color; }
    QColor getButtonBackgroundColor() const { return m_buttonBackground; }
    void setButtonBackgroundColor(const QColor& color) { m_buttonBackground = color; }
    int getButtonHeight() const { return m_buttonHeight; }
    void setButtonHeight(int height) { m_buttonHeight = height; }
    int getButtonWidth() const { return m_buttonWidth; }
    void setButtonWidth(int width) { m_buttonWidth = width; }
    int getFontSize() const { return m_fontSize; }
    void setFontSize(int size) { m_fontSize = size; }
    int getLayoutSpacing() const { return m_spacing; }
    void setLayoutSpacing(int spacing) { m_spacing = spacing; }

    KytColorButtonRole m_role;
    std::shared_ptr<IDataId> m_textDataId;
    bool m_firstShow = true;
    QLabel* m_icon = nullptr;  // "Icon"
    QPushButton* m_swatch = nullptr;
    QLabel* m_text = nullptr;  // "Text"
    QColor m_iconColor;
    QColor m_iconBackground;
    QColor m_textColor;
    QColor m_textBackground;
    QColor m_buttonColor;
    QColor m_buttonBackground;
    int m_buttonHeight = 16;
    int m_buttonWidth = 16;
    int m_fontSize = 12; // pixels
    int m_spacing = 0;
    Qt::TextElideMode m_elide = Qt::ElideNone;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytColorButton)
