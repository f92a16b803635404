// KytDataLabel: a name above a value, each fixed in the descriptor or bound
// to a data value. The style sheet colours it by its dynamic property
// "Status" ("Normal" from the start, "Warning" when the application says so).
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QFrame>
#include <QLabel>

namespace Kyt {

class KytDataLabelRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(data_name, QString);     // text id of the name (translated)
    QS_FIELD(data_name_id, QString);  // relative id of a data value shown as the name instead
    QS_FIELD(data_value, QString);    // fixed value text, shown as it is
    QS_FIELD(data_value_id, QString); // relative id of a data value shown as the value instead
};

class WIDGETRY_EXPORT KytDataLabel : public KytViewImpl {
    Q_OBJECT

public:
    KytDataLabel();
    KytDataLabel(const KytDataLabel& other);
    ~KytDataLabel() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    QLabel* NameLabel() const { return m_name; }
    QLabel* ValueLabel() const { return m_value; }

private:
    KytDataLabelRole m_role;
    std::shared_ptr<IDataId> m_nameDataId;
    std::shared_ptr<IDataId> m_valueDataId;
    QFrame* m_frame = nullptr; // "Frame"
    QLabel* m_name = nullptr;  // "DataName"
    QLabel* m_value = nullptr; // "DataValue"
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytDataLabel)
