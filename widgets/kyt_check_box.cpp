/*
 * Binds a QCheckBox to the view's data value: a refresh sets the box, and a change of the box is
 * written back.
 */
#include <widgetry/kyt_check_box.h>

#include <QVBoxLayout>

namespace Kyt {

KytCheckBox::KytCheckBox() = default;

KytCheckBox::KytCheckBox(const KytCheckBox&) : KytCheckBox() {}

KytCheckBox::~KytCheckBox() = default;

void KytCheckBox::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_checkBox = new QCheckBox(Translate(m_role.text), this);
    m_checkBox->setObjectName(QStringLiteral("CommonCheckBox"));
    m_checkBox->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_checkBox);

    UpdateViewSelf(m_fullId);
    // Connected after the first refresh, so the initial state is not written.
    connect(m_checkBox, &QCheckBox::stateChanged, this,
            [this](int state) { WriteData(QVariant(state == Qt::Checked)); }, Qt::DirectConnection);
}

bool KytCheckBox::UpdateViewSelf(const QString& id)
{
    // The plain comparison admits the call from InitSelf even without a data id, for which Matches
    // is false.
    if (id == m_fullId || Matches(m_dataId, id)) {
        QVariant value;
        // setChecked emits stateChanged only when the state differs, so a refresh with the value
        // already shown writes nothing.
        if (ReadData(m_fullId, value) && m_checkBox)
            m_checkBox->setChecked(value.toBool());
    }
    return true;
}

} // namespace Kyt
