#include <widgetry/kyt_input.h>
#include <widgetry/view_controller.h>

#include <QHBoxLayout>
#include <QLabel>

namespace Kyt {

KytInput::KytInput() = default;

KytInput::KytInput(const KytInput&) : KytInput() {}

KytInput::~KytInput() = default;

void KytInput::InitSelf(const QJsonObject& descriptor)
{
    UIBaseInfo info;
    info.fromJson(descriptor);

    auto* caption = new QLabel(this);
    m_edit = new QLineEdit(this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(m_edit);

    QVariant value;
    if (ReadData(m_fullId, value))
        m_edit->setText(value.toString());
    caption->setText(Translate(info.text));

    // textEdited comes from the user only; refreshes use setText.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) { WriteData(QVariant(text)); });
}

bool KytInput::UpdateViewSelf(const QString& id)
{
    if (id == m_fullId || Matches(m_dataId, id)) {
        QVariant value;
        // Each keystroke is written and comes back here; setting the text the
        // edit already shows would move the cursor to the end, so typing in
        // the middle would go on at the end.
        if (ReadData(m_fullId, value) && m_edit && m_edit->text() != value.toString())
            m_edit->setText(value.toString());
    }
    return true;
}

} // namespace Kyt
