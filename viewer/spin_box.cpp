/*
 * Draws and drives two number fields. The spin box writes its value as bare digits, records focus
 * and hover in its event handlers, and turns those flags into a frame when it paints. Painting
 * also places the text editor, so a change of margins needs no more than a repaint. The second
 * widget puts such a field between two arrow buttons and watches both its own events and the
 * field's to decide when the arrows show.
 */
#include "spin_box.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionSpinBox>

#include <limits>

namespace Kyt {

SpinBox::SpinBox(QWidget* parent) : QSpinBox(parent)
{
    // QSpinBox starts with 0 to 99 and clamps anything outside, so the range is opened to all of
    // int until an owner narrows it.
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    setAttribute(Qt::WA_StyledBackground);
    // Qt sends hover events only to widgets with this attribute, and event() depends on them.
    setAttribute(Qt::WA_Hover);
    connect(this, QOverload<int>::of(&QSpinBox::valueChanged), this, &SpinBox::onValueChanged);
}

void SpinBox::SetTextMargins(int left, int top, int right, int bottom)
{
    margin_left_ = left;
    margin_top_ = top;
    margin_right_ = right;
    margin_bottom_ = bottom;
    update();
}

void SpinBox::SetSuffixSpacing(int spacing)
{
    suffix_spacing_ = spacing;
    update();
}

void SpinBox::onValueChanged(int value)
{
    // setText() moves the cursor to the end, so its place is saved and put back, cut to the new
    // length: at 3 in "100", a step down to "99" leaves it at 2.
    const int cursor = lineEdit()->cursorPosition();
    lineEdit()->setText(QString::number(value));
    lineEdit()->setCursorPosition(std::min(cursor, lineEdit()->text().size()));
}

void SpinBox::focusInEvent(QFocusEvent* event)
{
    focus_ = true;
    QSpinBox::focusInEvent(event);
}

void SpinBox::focusOutEvent(QFocusEvent* event)
{
    focus_ = false;
    // Listeners hear this before the base class finishes the edit and emits editingFinished().
    emit FocusOut();
    QSpinBox::focusOutEvent(event);
}

void SpinBox::keyPressEvent(QKeyEvent* event)
{
    // The key still goes on to the base class, which commits the typed text after this signal.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit EnterPress();
    }
    if (event->key() == Qt::Key_Comma) {
        event->accept(); // numbers here have no decimal or group separator
        return;
    }
    QSpinBox::keyPressEvent(event);
}

void SpinBox::mouseReleaseEvent(QMouseEvent* event)
{
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
    const QRect down = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, this);
    // The base class steps on the press, so at the release value() already holds the stepped
    // number.
    if (up.contains(event->pos()) || down.contains(event->pos())) {
        emit valueChangedByClick(value());
    }
    QSpinBox::mouseReleaseEvent(event);
}

bool SpinBox::event(QEvent* event)
{
    if (event->type() == QEvent::HoverMove || event->type() == QEvent::HoverEnter) {
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
        const QPoint pos = static_cast<QHoverEvent*>(event)->pos();
        // The arrow column does not count as hovered: with a width of 60 and arrows 12 wide, x
        // runs from 0 to 47.
        const bool hover = rect().contains(pos) && pos.x() < width() - up.width();
        if (hover != hover_) {
            hover_ = hover;
            update();
        }
    } else if (event->type() == QEvent::HoverLeave) {
        hover_ = false;
        update();
    }
    return QSpinBox::event(event);
}

void SpinBox::paintEvent(QPaintEvent* event)
{
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    {
        // The enclosing block ends this painter before the base class opens its own, since a
        // widget takes one painter at a time.
        QPainter painter(this);
        style()->drawComplexControl(QStyle::CC_SpinBox, &option, &painter, this);
        const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
        const int w2 = width() - up.width();
        const int h2 = lineEdit()->height() > 0 ? height() : height();
        painter.setRenderHint(QPainter::Antialiasing);
        if (focus_) {
            painter.setPen(QColor("#3295FB"));
            painter.setBrush(QColor("#192028"));
            painter.drawRoundedRect(QRect(0, 0, w2, h2).adjusted(0, 0, -1, -1), 2, 2);
        } else if (isEnabled() && hover_) {
            painter.setPen(QColor(222, 229, 233, 23));
            painter.setBrush(QColor(222, 229, 233, 23));
            painter.drawRoundedRect(QRect(0, 0, w2, h2).adjusted(0, 0, -1, -1), 2, 2);
        }
        // With the default margins of 10 and a spacing of 4 the editor is w2 - 28 wide; the floor
        // of 0 covers a narrower widget.
        lineEdit()->setGeometry(margin_left_, margin_top_,
                                std::max(0, w2 - suffix_spacing_ - margin_left_ - margin_right_ - 4),
                                std::max(0, h2 - margin_bottom_ - margin_top_));
    }
    QSpinBox::paintEvent(event);
}

QString SpinBox::textFromValue(int value) const
{
    return QString::number(value);
}

int SpinBox::valueFromText(const QString& text) const
{
    QString rest = text;
    if (!prefix().isEmpty() && rest.startsWith(prefix())) rest = rest.mid(prefix().size());
    // toInt() gives 0 for text that is not a number.
    return rest.toInt();
}

DualArrowSpinBox::DualArrowSpinBox(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    spin_box_ = new SpinBox(this);
    spin_box_->SetTextMargins(2, 0, 0, 0);
    spin_box_->SetSuffixSpacing(0);
    spin_box_->setAlignment(Qt::AlignCenter);
    // Created after the field, the arrows are stacked above it where they overlap.
    up_button_ = new QPushButton(this);
    up_button_->setObjectName("UpButton");
    down_button_ = new QPushButton(this);
    down_button_->setObjectName("DownButton");
    for (QPushButton* button : {up_button_, down_button_}) {
        button->setFixedSize(12, 12);
        button->setFocusPolicy(Qt::NoFocus);
        button->hide();
    }
    auto* layout = new QHBoxLayout(this);
    // Side margins of 6 let each 12-pixel arrow cover 6 pixels of the field's edge.
    layout->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(spin_box_);
    installEventFilter(this);
    spin_box_->installEventFilter(this);
    connect(up_button_, &QPushButton::clicked, spin_box_, &QSpinBox::stepUp);
    connect(down_button_, &QPushButton::clicked, spin_box_, &QSpinBox::stepDown);
}

bool DualArrowSpinBox::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
        if (!editing_) {
            up_button_->show();
            down_button_->show();
        }
        break;
    case QEvent::HoverLeave:
        // Leaving just the field is ignored, because the pointer may have moved onto an arrow.
        if (watched == this) {
            up_button_->hide();
            down_button_->hide();
        }
        break;
    case QEvent::FocusIn:
        if (watched == spin_box_) {
            editing_ = true;
            up_button_->hide();
            down_button_->hide();
        }
        break;
    case QEvent::FocusOut:
        if (watched == spin_box_) editing_ = false;
        break;
    default:
        break;
    }
    // The base filter returns false, so the events watched here still reach their widgets.
    return QWidget::eventFilter(watched, event);
}

void DualArrowSpinBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    spin_box_->setFixedHeight(height());
    up_button_->setGeometry(0, (height() - 12) / 2, 12, 12);
    down_button_->setGeometry(width() - 12, (height() - 12) / 2, 12, 12);
}

} // namespace Kyt
