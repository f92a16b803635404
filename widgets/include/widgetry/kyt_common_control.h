// KytCommonControl: one plain Qt control chosen by the descriptor's
// "control_type" ("QComboBox", "QPushButton", "QWidget" or "QLabel"), for the
// application to reach through FindWidget and wire up itself.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

class CommonControlRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(object_name, QString); // object name of the control
    QS_FIELD(control_type, QString);
    QS_FIELD(text_id, QString); // read, not used
    QS_FIELD(text, QString);    // push button caption text id
    QS_FIELD(icon, QString);    // push button icon glyph (hexadecimal code point)
};

namespace Kyt {

class WIDGETRY_EXPORT KytCommonControl : public KytViewImpl {
    Q_OBJECT

public:
    KytCommonControl();
    // Shares the source's control.
    KytCommonControl(const KytCommonControl& other);
    ~KytCommonControl() override;

    void AfterChildInit(const QJsonObject& descriptor) override;
    // The wrapped control (not the view) when name matches; children are not searched.
    QWidget* FindWidget(const QString& name, int depth, EnumFindCondition condition) override;

    QWidget* Control() const { return m_control.get(); }

private:
    CommonControlRole m_role;
    std::shared_ptr<QWidget> m_control;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytCommonControl)
