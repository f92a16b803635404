// KytLabel: an icon glyph and a text, styled through Qt properties.
//
// Style sheets set the properties with "qproperty-" entries; the label applies
// them at every show, so values set when the style polishes the widget take
// effect.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QColor>
#include <QLabel>
#include <QSpacerItem>

class KytLabelRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(object_name, QString);
    QS_FIELD(icon, QString);      // hexadecimal code point of the icon glyph; empty: no icon
    QS_FIELD(text_id, QString);   // relative id of a data value shown as the text
    QS_FIELD(text, QString);      // caption text id
    QS_FIELD(translate, QString); // "false": show "text" verbatim
    QS_FIELD(spacing, int) = 0;   // values above 0 replace the property of the same name
    QS_FIELD(padding_left, int) = 0;
    QS_FIELD(padding_top, int) = 0;
    QS_FIELD(padding_right, int) = 0;
    QS_FIELD(padding_bottom, int) = 0;
};

namespace Kyt {

class WIDGETRY_EXPORT KytLabel : public KytViewImpl {
    Q_OBJECT
    Q_PROPERTY(QColor icon_color READ getIconColor WRITE setIconColor)
    Q_PROPERTY(QColor text_color READ getTextColor WRITE setTextColor)
    Q_PROPERTY(QColor background_color READ getBackgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(int icon_font_size READ getIconFontSize WRITE setIconFontSize)
    Q_PROPERTY(int font_size READ getTextFontSize WRITE setTextFontSize)
    Q_PROPERTY(int spacing READ getLayoutSpacing WRITE setLayoutSpacing)
    Q_PROPERTY(Qt::Alignment icon_alignment READ getIconAlignment WRITE setIconAlignment)
    Q_PROPERTY(Qt::Alignment text_alignment READ getTextAlignment WRITE setTextAlignment)
    Q_PROPERTY(int font_weight READ getTextFontWeight WRITE setTextFontWeight)

public:
    KytLabel();
    KytLabel(const KytLabel& other);
    ~KytLabel() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    // Each does nothing when its label is absent.
    void setIcon(const QChar& icon);
    void setText(const QString& text);
    // Stores the margins and applies them to the container's layout at once.
    void setWidgetContentsMargins(int left, int top, int right, int bottom);

    QLabel* IconLabel() const { return m_icon; }
    QLabel* TextLabel() const { return m_text; }
    QSpacerItem* Spacer() const { return m_spacer; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString GetTranslation(const QString& text) const;
    void BuildContent();

    QColor getIconColor() const { return m_iconColor; }
    void setIconColor(const QColor& color) { m_iconColor = color; }
    QColor getTextColor() const { return m_textColor; }
    void setTextColor(const QColor& color) { m_textColor = color; }
    QColor getBackgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    int getIconFontSize() const { return m_iconFontSize; }
    void setIconFontSize(int size) { m_iconFontSize = size; }
    int getTextFontSize() const { return m_fontSize; }
    void setTextFontSize(int size) { m_fontSize = size; }
    int getLayoutSpacing() const { return m_spacing; }
    void setLayoutSpacing(int spacing) { m_spacing = spacing; }
    Qt::Alignment getIconAlignment() const { return m_iconAlignment; }
    void setIconAlignment(Qt::Alignment alignment) { m_iconAlignment = alignment; }
    Qt::Alignment getTextAlignment() const { return m_textAlignment; }
    void setTextAlignment(Qt::Alignment alignment) { m_textAlignment = alignment; }
    int getTextFontWeight() const { return m_fontWeight; }
    void setTextFontWeight(int weight) { m_fontWeight = weight; }

    KytLabelRole m_role;
    std::shared_ptr<IDataId> m_textDataId;
    QColor m_iconColor;
    QColor m_textColor;
    QColor m_backgroundColor;
    int m_iconFontSize = 12; // pixels
    int m_fontSize = 12;     // pixels
    int m_spacing = 0;
    Qt::Alignment m_iconAlignment;
    Qt::Alignment m_textAlignment = Qt::AlignVCenter;
    int m_fontWeight = 50; // QFont::Normal
    int m_marginLeft = 0;
    int m_marginTop = 0;
    int m_marginRight = 0;
    int m_marginBottom = 0;
    QLabel* m_container = nullptr; // "Label"
    QLabel* m_icon = nullptr;      // "Icon"
    QLabel* m_text = nullptr;      // "Text"
    QSpacerItem* m_spacer = nullptr;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytLabel)
