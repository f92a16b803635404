// KytCheckBox: a check box bound to a boolean value.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QCheckBox>

class KytCheckBoxRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(text, QString); // caption text id
};

namespace Kyt {

// Every change of the check state after the first refresh is written back,
// a change made by a later refresh too (the data then already holds it).
class WIDGETRY_EXPORT KytCheckBox : public KytViewImpl {
    Q_OBJECT

public:
    KytCheckBox();
    KytCheckBox(const KytCheckBox& other);
    ~KytCheckBox() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    QCheckBox* CheckBox() const { return m_checkBox; }

private:
    KytCheckBoxRole m_role;
    QCheckBox* m_checkBox = nullptr; // "CommonCheckBox"
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytCheckBox)
