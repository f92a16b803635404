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

namespace {

// Whether text, read as a value of stored's type, is that value. While the
// user types a number each keystroke is written and read back in the
// record's own form: "1." comes back as 1 and "1e3" as 1000. Putting that
// text into the edit would drop the dot and move the cursor, so the next
// digit would land in the wrong place and the wrong number would be stored.
bool showsValue(const QString& text, const QVariant& stored)
{
    if (text == stored.toString())
        return true;
    if (!stored.isValid() || stored.userType() == QMetaType::QString)
        return false;
    QVariant typed(text);
    if (!typed.convert(stored.userType()))
        return false;
    switch (stored.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Exact: a text that rounds elsewhere is a different value.
        return typed.toDouble() == stored.toDouble();
    default:
        return typed == stored;
    }
}

} // namespace

bool KytInput::UpdateViewSelf(const QString& id)
{
    if (id == m_fullId || Matches(m_dataId, id)) {
        QVariant value;
        // Each keystroke is written and comes back here; setting the text the
        // edit already shows would move the cursor to the end, so typing in
        // the middle would go on at the end. While the user is typing, the
        // edit is left alone as long as it shows the stored value, however
        // it is spelt.
        if (ReadData(m_fullId, value) && m_edit) {
            const QString text = m_edit->text();
            const bool same = m_edit->hasFocus() ? showsValue(text, value) : text == value.toString();
            if (!same)
                m_edit->setText(value.toString());
        }
    }
    return true;
}

} // namespace Kyt
