// KytBoolButton: a two-state button bound to a boolean value; a click writes
// the negation of the value.
#pragma once

#include <widgetry/kyt_state_button.h>

#include "qserializer.h"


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

class WIDGETRY_EXPORT KytBoolButton : public KytStateButton {
    Q_OBJECT
    Q_PROPERTY(int button_height READ getButtonHeight WRITE setButtonHeight)
    Q_PROPERTY(int button_width READ getButtonWidth WRITE setButtonWidth)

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

signals:
    void clicked(bool checked = false);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetupUi();
    void OnClicked();

    int getButtonHeight() const { return m_buttonHeight; }
    void setButtonHeight(int height)
    {
        m_buttonHeight = height;
        m_heightGiven = true;
    }
    int getButtonWidth() const { return m_buttonWidth; }
    void setButtonWidth(int width)
    {
        m_buttonWidth = width;
        m_widthGiven = true;
    }

    KytBoolButtonRole m_role;
    std::shared_ptr<IDataId> m_textDataId;
    int m_buttonHeight = 16;
    int m_buttonWidth = 16;
    // Whether a style rule (or the application) gave the size; without one
    // the button is at least as large as its icon and caption.
    bool m_widthGiven = false;
    bool m_heightGiven = false;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytBoolButton)
