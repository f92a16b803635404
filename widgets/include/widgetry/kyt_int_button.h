// KytIntButton: one of a group of option buttons bound to an integer value.
// A click writes the button's own integer (raising its custom event first,
// when it has one); the button shows itself checked while the value equals it.
#pragma once

#include <widgetry/kyt_state_button.h>

#include "qserializer.h"


namespace Kyt {

class KytIntButtonRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(object_name, QString); // read, not applied
    QS_FIELD(data_value, int) = 0;  // the integer this button writes and stands for
    QS_FIELD(icon, QString);        // glyph while unchecked
    QS_FIELD(icon_checked, QString);
    QS_FIELD(text_id, QString);
    QS_FIELD(text, QString);
    QS_FIELD(custom_event_id, QString); // raised on each click; empty raises none
};

class WIDGETRY_EXPORT KytIntButton : public KytStateButton {
    Q_OBJECT
    Q_PROPERTY(Qt::Alignment text_alignment READ getTextAlignment WRITE setTextAlignment)

public:
    KytIntButton();
    KytIntButton(const KytIntButton& other);
    ~KytIntButton() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    void setButtonChecked(bool checked);
    // Replaces the integer the button stands for and recomputes its state.
    void SetDataValue(int value);

signals:
    void clicked(bool checked = false);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetupUi();
    void OnClicked();

    Qt::Alignment getTextAlignment() const { return m_textAlignment; }
    void setTextAlignment(Qt::Alignment alignment) { m_textAlignment = alignment; }

    KytIntButtonRole m_role;
    std::shared_ptr<IDataId> m_textDataId;
    Qt::Alignment m_textAlignment;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytIntButton)
