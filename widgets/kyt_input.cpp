#include <widgetry/kyt_input.h>
#include <widgetry/view_controller.h>

#include "value_text.h"

#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>

#include <cmath>
#include <limits>

namespace Kyt {

KytInput::KytInput() = default;

KytInput::KytInput(const KytInput&) : KytInput() {}

KytInput::~KytInput()
{
    // The edit goes with the widget base, after this part of the view; losing
    // the focus on its way it reports the end of editing, which must not
    // reach us any more.
    if (m_edit)
        m_edit->disconnect(this);
}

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
        m_edit->setText(shownText(value));
    caption->setText(Translate(info.text));

    // textEdited comes from the user only; refreshes use setText.
    connect(m_edit, &QLineEdit::textEdited, this, &KytInput::OnTextEdited);
    // Once the user leaves the edit it shows what is stored: a text that was
    // no value of the field's type was not written.
    connect(m_edit, &QLineEdit::editingFinished, this, &KytInput::ShowStored);
}

namespace {

// text read as a value of the type of like, the value it edits. Numbers are
// read whole, in the C locale, and must fit the type: a text that does not
// (an int beyond its range, 1e400, "1,5", "0x10", "-", nothing) is no value,
// rather than the wrapped or partly read number a conversion would give.
// A float takes a text that names the float it becomes, or that float
// exactly. A JSON value (a combo's choice) stays one of its kind: a number,
// a bool or a text. Values of other types are taken as text.
bool readsAs(const QString& text, const QVariant& like, QVariant& out)
{
    const int type = like.userType();
    bool ok = false;
    // An 8-bit field is a number too, not a character.
    const auto small = [&](int low, int high) {
        const int value = text.toInt(&ok);
        ok = ok && value >= low && value <= high;
        return value;
    };
    switch (type) {
    case QMetaType::SChar:
        out = QVariant::fromValue(static_cast<qint8>(small(-128, 127)));
        return ok;
    case QMetaType::UChar:
        out = QVariant::fromValue(static_cast<quint8>(small(0, 255)));
        return ok;
    case QMetaType::Char:
        out = QVariant::fromValue(static_cast<char>(small(std::numeric_limits<char>::min(), std::numeric_limits<char>::max())));
        return ok;
    case QMetaType::QJsonValue: {
        const QJsonValue json = like.toJsonValue();
        QVariant read;
        if (json.isDouble() || json.isBool()) {
            if (!readsAs(text, json.isDouble() ? QVariant(0.0) : QVariant(false), read))
                return false;
            out = QVariant::fromValue(json.isDouble() ? QJsonValue(read.toDouble()) : QJsonValue(read.toBool()));
            return true;
        }
        out = json.isString() ? QVariant::fromValue(QJsonValue(text)) : QVariant(text);
        return true;
    }
    case QMetaType::Bool:
        // Only what the field shows for the two values, or 1 and 0: any
        // other text ("no") would convert to true.
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            out = true;
        else if (text == QLatin1String("false") || text == QLatin1String("0"))
            out = false;
        else
            return false;
        return true;
    case QMetaType::Int:
        out = text.toInt(&ok);
        return ok;
    case QMetaType::UInt:
        out = text.toUInt(&ok);
        return ok;
    case QMetaType::Long:
        out = QVariant::fromValue(text.toLong(&ok));
        return ok;
    case QMetaType::ULong:
        out = QVariant::fromValue(text.toULong(&ok));
        return ok;
    case QMetaType::LongLong:
        out = text.toLongLong(&ok);
        return ok;
    case QMetaType::ULongLong:
        out = text.toULongLong(&ok);
        return ok;
    case QMetaType::Short:
        out = QVariant::fromValue(text.toShort(&ok));
        return ok;
    case QMetaType::UShort:
        out = QVariant::fromValue(text.toUShort(&ok));
        return ok;
    case QMetaType::Double: {
        const double value = text.toDouble(&ok);
        out = value;
        return ok && std::isfinite(value);
    }
    case QMetaType::Float: {
        const double value = text.toDouble(&ok);
        // Beyond the largest float the record's own conversion refuses the
        // text, though the float it would round to ("3.4028235e38") exists.
        if (!ok || !std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max()))
            return false;
        const float narrow = static_cast<float>(value);
        out = QVariant::fromValue(narrow);
        // The float exactly, or as the field spells it.
        return std::isfinite(narrow)
               && (static_cast<double>(narrow) == value || shownText(out).toDouble() == value);
    }
    default:
        out = text;
        return true;
    }
}

// Whether text, read as a value of stored's type, is that value. While the
// user types a number each keystroke is written and read back in the
// record's own form: "1." comes back as 1 and "1e3" as 1000. Putting that
// text into the edit would drop the dot and move the cursor, so the next
// digit would land in the wrong place and the wrong number would be stored.
bool showsValue(const QString& text, const QVariant& stored)
{
    if (text == shownText(stored))
        return true;
    if (!stored.isValid() || stored.userType() == QMetaType::QString)
        return false;
    QVariant typed;
    if (!readsAs(text, stored, typed) || typed.userType() == QMetaType::QString)
        return false;
    return typed == stored;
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
            const bool same = m_edit->hasFocus() ? showsValue(text, value) : text == shownText(value);
            if (!same)
                m_edit->setText(shownText(value));
        }
    }
    return true;
}

void KytInput::OnTextEdited(const QString& text)
{
    // A number field takes only a text that is a number of its type, and
    // whole: a wrapped or partly read number would be stored otherwise. The
    // type is the one of the value the field held when the edit began, and
    // the value is written in it: a store that keeps whatever it is given
    // (a map of values) would otherwise keep the text, and the field would
    // take any text from the next keystroke on.
    QVariant stored;
    QVariant typed;
    const bool read = ReadData(m_fullId, stored) && stored.isValid();
    if (!m_editing) {
        m_editing = true;
        m_before = read ? stored : QVariant();
        m_written = QVariant();
    }
    if (!readsAs(text, m_before.isValid() ? m_before : QVariant(QString()), typed))
        return;
    m_written = typed;
    WriteData(typed);
}

bool KytInput::ContinueEdit(const KytInput& from)
{
    QVariant value;
    if (!m_edit || !from.m_edit || !from.m_editing || from.m_fullId != m_fullId || !ReadData(m_fullId, value))
        return false;
    const QString text = from.m_edit->text();
    // What the store held the last time the edit wrote or began: a text that
    // is no value yet stands for that.
    const QVariant& last = from.m_written.isValid() ? from.m_written : from.m_before;
    if (!showsValue(text, value) && value != last)
        return false;
    m_editing = true;
    m_before = from.m_before;
    m_written = from.m_written;
    if (m_edit->text() != text)
        m_edit->setText(text);
    m_edit->setCursorPosition(from.m_edit->cursorPosition());
    return true;
}

void KytInput::ShowStored()
{
    QVariant value;
    if (!m_edit || !ReadData(m_fullId, value))
        return;
    const bool editing = m_editing;
    m_editing = false;
    // Each keystroke of a number was written as long as it made one: what
    // the user ended with may be none (2147483648 in an int field, "1,5"),
    // while its last part that was (214748364, 1) is stored. Such an entry
    // is refused whole: the value from before the edit comes back, unless
    // someone else has changed the value meanwhile.
    QVariant typed;
    if (editing && m_before.isValid() && value.isValid() && !readsAs(m_edit->text(), value, typed)
        && m_written.isValid() && value == m_written && value != m_before) {
        const QPointer<KytInput> self(this);
        const QVariant before = m_before;
        WriteData(before);
        if (!self || !m_edit || !ReadData(m_fullId, value))
            return;
    }
    if (m_edit->text() != shownText(value))
        m_edit->setText(shownText(value));
}

} // namespace Kyt
