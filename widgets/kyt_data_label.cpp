/*
 * Shows a name above a value in a frame, each text either fixed by the role or read from a data
 * id. InitSelf builds both labels and then binds the ids; UpdateViewSelf does the reading, for
 * that first fill as well as for any id passed in later.
 */
#include <widgetry/kyt_data_label.h>

#include "value_text.h"

#include <QVBoxLayout>

namespace Kyt {

KytDataLabel::KytDataLabel() = default;

// A copy takes nothing from its source; it gets labels and ids from its own InitSelf.
KytDataLabel::KytDataLabel(const KytDataLabel&) : KytDataLabel() {}

KytDataLabel::~KytDataLabel() = default;

void KytDataLabel::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("Frame"));
    layout->addWidget(m_frame);
    auto* inner = new QVBoxLayout(m_frame);
    inner->setContentsMargins(6, 4, 6, 4);
    inner->setSpacing(4);
    m_name = new QLabel(Translate(m_role.data_name), m_frame);
    m_name->setObjectName(QStringLiteral("DataName"));
    m_value = new QLabel(m_role.data_value, m_frame);
    m_value->setObjectName(QStringLiteral("DataValue"));
    inner->addWidget(m_name);
    inner->addWidget(m_value);

    setProperty("Status", QStringLiteral("Normal"));

    // The labels must exist by now, since the refresh writes straight into them. If the read
    // fails, the text from the role stays.
    if (!m_role.data_name_id.isEmpty()) {
        m_nameDataId = CreateChildDataId(m_role.data_name_id);
        if (m_nameDataId)
            UpdateViewSelf(m_nameDataId->GetFullId());
    }
    if (!m_role.data_value_id.isEmpty()) {
        m_valueDataId = CreateChildDataId(m_role.data_value_id);
        if (m_valueDataId)
            UpdateViewSelf(m_valueDataId->GetFullId());
    }
}

bool KytDataLabel::UpdateViewSelf(const QString& id)
{
    QVariant value;
    // The two checks are independent, so an id that matches both bindings refreshes both labels.
    if (!m_role.data_name_id.isEmpty() && m_nameDataId && Matches(m_nameDataId, id)
        && ReadData(m_nameDataId->GetFullId(), value))
        m_name->setText(shownText(value));
    if (!m_role.data_value_id.isEmpty() && m_valueDataId && Matches(m_valueDataId, id)
        && ReadData(m_valueDataId->GetFullId(), value))
        m_value->setText(shownText(value));
    return true;
}

} // namespace Kyt
