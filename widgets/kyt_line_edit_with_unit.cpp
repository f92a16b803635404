/*
 * Extends QLineEdit with a unit label inside its right edge and with validators for single numbers
 * and bracketed lists. setValueType picks the validator and sets m_list, and both steer how commas
 * are treated before QLineEdit sees them. Typed keys and input-method text arrive by separate
 * handlers, so a change to the comma rules in one usually needs its match in the other.
 */
#include <widgetry/kyt_line_edit_with_unit.h>

#include <QBoxLayout>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QRegularExpression>

namespace Kyt {

namespace {

// Chinese input methods commit these for the comma and full stop keys; the validators accept only
// the ASCII forms.
const QChar kFullWidthComma(0xFF0C);
const QChar kIdeographicFullStop(0x3002);

QRegularExpressionValidator* makeValidator(const char* pattern, QObject* parent)
{
    return new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), parent);
}

} // namespace

KytLineEditWithUnit::KytLineEditWithUnit(QWidget* parent) : QLineEdit(parent)
{
    init();
}

KytLineEditWithUnit::~KytLineEditWithUnit() = default;

void KytLineEditWithUnit::init()
{
    // "-12" and "0" pass, "007" does not. A lone "-" can still be typed, since the validator
    // treats the start of a possible match as intermediate.
    m_intValidator = makeValidator(R"(^(-?(0|[1-9][0-9]*))$)", this);
    // Both parts are optional: an empty text, "5", ".5" and "-1.25" pass. A minus needs a digit
    // next, so "-0.5" can be typed but "-.5" cannot.
    m_floatValidator = makeValidator(R"(^(-?(0|[1-9][0-9]*))?(\.[0-9]+)?$)", this);
    // A comma may lack its number, so that "[1,]" passes while an entry is being added. "[1,,2]"
    // passes too, which is why the two input handlers refuse a doubled comma themselves.
    m_intListValidator = makeValidator(R"(^\[\s?-?\s?\]$|^\[\s?-?(0|[1-9][0-9]*)(,(\s?-?(0|[1-9][0-9]*))?)*\s?\]$)", this);
    // Unlike the single float, an entry may end in its point: "[1.,2.5]" passes.
    m_floatListValidator = makeValidator(R"(^\[\s?-?\s?\]$|^\[\s?-?(0|[1-9][0-9]*)(\.[0-9]*)?(,(\s?-?((0|[1-9][0-9]*)(\.[0-9]*)?)?)?)*\s?\]$)",
                                     this);
    setValidator(m_floatValidator);
    setFixedHeight(32);

    // The layout sits on the edit itself; the stretch pushes the unit to the right edge, 10 pixels
    // in.
    auto* layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout->addStretch();
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 10, 0);
    m_unit = new QLabel(this);
    m_unit->setFixedHeight(height());
    layout->addWidget(m_unit);
}

void KytLineEditWithUnit::setValueType(LINE_EDIT_VALUE_TYPE type)
{
    switch (type) {
    case LINE_EDIT_INT:
        setValidator(m_intValidator);
        m_list = false;
        break;
    case LINE_EDIT_FLOAT:
        setValidator(m_floatValidator);
        m_list = false;
        break;
    case LINE_EDIT_INT_LIST:
        setValidator(m_intListValidator);
        m_list = true;
        break;
    case LINE_EDIT_FLOAT_LIST:
        setValidator(m_floatListValidator);
        m_list = true;
        break;
    default:
        m_list = false;
        break;
    }
}

void KytLineEditWithUnit::clearValidator()
{
    // Without a validator the list rules in both handlers are off too, and a comma becomes a point
    // only if setCommaConvert asked for it. The validators stay alive as children, so setValueType
    // can bring one back.
    setValidator(nullptr);
}

void KytLineEditWithUnit::setCommaConvert(bool convert)
{
    m_commaConvert = convert;
}

void KytLineEditWithUnit::setSuffix(const QString& suffix)
{
    if (suffix.isEmpty() || suffix == m_unit->text())
        return;
    m_unit->setText(suffix);
    const int width = QFontMetrics(font()).boundingRect(suffix).width();
    m_unit->setFixedWidth(width);
    // Keeps the typed text from running under the unit: a right layout margin of 10 and a unit 20
    // wide give a right text margin of 30.
    const QMargins margins = layout()->contentsMargins();
    setTextMargins(margins.left(), margins.top(), margins.right() + width, margins.bottom());
}

QString KytLineEditWithUnit::suffix() const
{
    return m_unit->text();
}

void KytLineEditWithUnit::setText(const QString& text)
{
    QLineEdit::setText(text);
}

QChar KytLineEditWithUnit::charAt(int position) const
{
    const QString current = text();
    // The null character equals neither comma nor space, so callers may ask about a position
    // beyond either end.
    return position >= 0 && position < current.size() ? current.at(position) : QChar();
}

bool KytLineEditWithUnit::commaIsPoint() const
{
    // A single decimal number takes no comma: the user who types one means
    // the decimal point. Refused, the comma would vanish and the digits on
    // either side run together ("1,5" would become 15).
    return m_commaConvert || (!m_list && validator() == m_floatValidator);
}

void KytLineEditWithUnit::keyPressEvent(QKeyEvent* event)
{
    if (m_list && validator()) {
        const int p = cursorPosition();
        const QString t = event->text();
        if (p > 0) {
            // Refuses a comma after a comma, a space after a space and a comma after a space. A
            // space after a comma is let through, as in "[1, 2]".
            const QChar before = charAt(p - 1);
            if ((before == QLatin1Char(',') && t == QLatin1String(","))
                || (before == QLatin1Char(' ') && t == QLatin1String(" "))
                || (before == QLatin1Char(' ') && t == QLatin1String(",")))
                return;
        }
        // The same rule towards the right: in "[1,2]" with the cursor at 2, just before the comma,
        // another comma is dropped.
        if (p < text().size() - 1 && t == QLatin1String(",") && charAt(p) == QLatin1Char(','))
            return;
    }
    if (event->key() == Qt::Key_Comma && commaIsPoint()) {
        // QLineEdit is handed a period key press instead, so it inserts and validates the point as
        // if it had been typed.
        QKeyEvent period(event->type(), Qt::Key_Period, Qt::NoModifier, QStringLiteral("."), false, 1);
        QLineEdit::keyPressEvent(&period);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void KytLineEditWithUnit::resizeEvent(QResizeEvent* event)
{
    m_unit->setFixedHeight(height());
    QLineEdit::resizeEvent(event);
}

void KytLineEditWithUnit::inputMethodEvent(QInputMethodEvent* event)
{
    QString t = event->commitString();
    if (commaIsPoint()) {
        if (t.contains(kFullWidthComma)) {
            t.replace(kFullWidthComma, QLatin1Char('.'));
            event->setCommitString(t, 0, 0);
        }
        if (t.contains(kIdeographicFullStop)) {
            t.replace(kIdeographicFullStop, QLatin1Char('.'));
            event->setCommitString(t, 0, 0);
        }
    }
    // Looks at t as the block above left it: with comma conversion on, no full-width comma remains
    // and this step is skipped.
    if (m_list && validator() && t.contains(kFullWidthComma)) {
        const int p = cursorPosition();
        // At position 0 this asks for -1 and gets the null character. Returning below drops the
        // whole committed text, since the base class never sees the event.
        const QChar before = charAt(p - 1);
        if (p > 0 && (before == QLatin1Char(',') || before == QLatin1Char(' ')))
            return;
        if (p < text().size() - 1 && t == QString(kFullWidthComma) && charAt(p) == QLatin1Char(','))
            return;
        t.replace(kFullWidthComma, QLatin1Char(','));
        event->setCommitString(t, 0, 0);
    }
    QLineEdit::inputMethodEvent(event);
}

} // namespace Kyt
