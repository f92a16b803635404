/*
 * Draws a sliding on/off switch and ties it to a data value, with an optional caption.
 * SwitchButton keeps the checked state apart from the slider's offset, which a timer moves towards
 * a target; painting takes colours from the state and position from the offset. A click emits
 * statusChanged, which KytSwitchButton writes to its data. Changes in the data return through
 * UpdateViewSelf and setChecked, which emits nothing, so loading a value does not write it back.
 */
#include <widgetry/kyt_switch_button.h>

#include "value_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPainterPath>

namespace Kyt {

// ---- SwitchButton ----

SwitchButton::SwitchButton(QWidget* parent) : QWidget(parent)
{
    m_timer.setInterval(30);
    connect(&m_timer, &QTimer::timeout, this, &SwitchButton::updateValue);
}

SwitchButton::~SwitchButton() = default;

void SwitchButton::setSpace(int space)
{
    if (m_space == space)
        return;
    m_space = space;
    update();
}

void SwitchButton::setRadius(int radius)
{
    if (m_radius == radius)
        return;
    m_radius = radius;
    update();
}

void SwitchButton::setChecked(bool checked)
{
    // Also ends the round trip of a click: the press has already set the state, so the same value
    // coming back from the data starts no second move.
    if (m_checked == checked)
        return;
    m_checked = checked;
    StartMove();
}

void SwitchButton::setAnimation(bool animation)
{
    if (m_animation == animation)
        return;
    // Takes effect at the next move; a slide already running continues on its timer.
    m_animation = animation;
    update();
}

void SwitchButton::setBkColorOn(const QColor& color)
{
    if (m_bkColorOn == color)
        return;
    m_bkColorOn = color;
    update();
}

void SwitchButton::setBkColorOff(const QColor& color)
{
    if (m_bkColorOff == color)
        return;
    m_bkColorOff = color;
    update();
}

void SwitchButton::setSliderColorOn(const QColor& color)
{
    if (m_sliderColorOn == color)
        return;
    m_sliderColorOn = color;
    update();
}

void SwitchButton::setSliderColorOff(const QColor& color)
{
    if (m_sliderColorOff == color)
        return;
    m_sliderColorOff = color;
    update();
}

void SwitchButton::mousePressEvent(QMouseEvent*)
{
    // Flipped before the signal goes out, so whoever handles it sees the new state.
    m_checked = !m_checked;
    // The view writes the value from the signal, and the application may
    // drop the form (this switch with it) from that write's notification.
    const QPointer<SwitchButton> self(this);
    emit statusChanged(m_checked);
    if (self)
        StartMove();
}

void SwitchButton::StartMove()
{
    // A switch narrower than ten pixels still moves, one pixel a tick.
    m_step = qMax(1, width() / 10);
    // The slider's travel is the width less one height, the room its round end takes: a 60 by 20
    // switch moves it from 0 to 40.
    m_target = m_checked ? width() - height() : 0;
    if (m_animation) {
        m_timer.start();
    } else {
        m_offset = m_target;
        update();
    }
}

void SwitchButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_step = qMax(1, width() / 10);
    m_target = m_checked ? width() - height() : 0;
    // A resting slider jumps to its new end, while a moving one keeps its offset and heads for the
    // new target.
    if (!m_timer.isActive())
        m_offset = m_target;
}

void SwitchButton::updateValue()
{
    if (m_checked && m_offset < m_target) {
        m_offset += m_step;
    } else if (!m_checked && m_offset > m_target) {
        m_offset -= m_step;
    } else {
        // A step may overshoot, and the next tick corrects it. At 50 by 24 the step is 5 and the
        // target 26, so the offset goes 5, 10, up to 25, then 30, and this branch sets 26 and
        // stops the timer.
        m_offset = m_target;
        m_timer.stop();
    }
    update();
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawBackGround(&painter);
    drawSlider(&painter);
}

void SwitchButton::drawBackGround(QPainter* painter)
{
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_checked ? m_bkColorOn : m_bkColorOff);
    const int w = width();
    const int h = height();
    const int d = qMin(w, h);
    QPainterPath left;
    left.addEllipse(QRectF(0, 0, d, d));
    QPainterPath right;
    right.addEllipse(QRectF(w - d, 0, d, d));
    QPainterPath middle;
    // Joins the centres of the two end circles: at 60 by 20 the circles start at 0 and 40, and the
    // rectangle spans 10 to 50.
    middle.addRect(QRectF(d / 2, 0, w - d, h));
    // United into one path, so a translucent colour is not blended twice where the shapes overlap.
    painter->drawPath(left.united(right).united(middle));
    painter->restore();
}

void SwitchButton::drawSlider(QPainter* painter)
{
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_checked ? m_sliderColorOn : m_sliderColorOff);
    const int d = qMin(width(), height());
    // The space is left on every side. With a space of 3 in a 60 by 20 switch that is on, the
    // slider is 14 wide and runs from 43 to 57, 3 short of the right edge.
    painter->drawEllipse(QRectF(m_space + m_offset, m_space, d - 2 * m_space, d - 2 * m_space));
    painter->restore();
}

// ---- KytSwitchButton ----

KytSwitchButton::KytSwitchButton() = default;

KytSwitchButton::KytSwitchButton(const KytSwitchButton&) : KytSwitchButton() {}

KytSwitchButton::~KytSwitchButton() = default;

void KytSwitchButton::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_switch = new SwitchButton(this);
    m_switch->setObjectName(m_role.switchBtn_object_name);
    layout->addWidget(m_switch);
    const QString caption = Translate(m_role.text);
    // A text id alone is enough to create the label, even with an empty caption, since its text
    // can come from the data.
    if (!m_role.text_id.isEmpty() || !caption.isEmpty()) {
        m_text = new QLabel(caption, this);
        layout->addWidget(m_text);
    }

    if (!m_role.text_id.isEmpty()) {
        m_textDataId = CreateChildDataId(m_role.text_id);
        if (m_textDataId)
            UpdateViewSelf(m_textDataId->GetFullId());
    }
    UpdateViewSelf(m_fullId);
    connect(m_switch, &SwitchButton::statusChanged, this, [this](bool checked) { WriteData(QVariant(checked)); });
}

bool KytSwitchButton::UpdateViewSelf(const QString& id)
{
    QVariant value;
    if (Matches(m_dataId, id)) {
        if (m_switch && ReadData(m_fullId, value))
            m_switch->setChecked(value.toBool());
    } else if (!m_role.text_id.isEmpty() && m_textDataId && m_textDataId->Meet(id)) {
        // A failed read leaves the present caption in place, as it does the state above.
        if (m_text && ReadData(m_textDataId->GetFullId(), value))
            m_text->setText(shownText(value));
    }
    return true;
}

void KytSwitchButton::SetTextVisible(bool visible)
{
    if (!m_text)
        return;
    m_text->setVisible(visible);
    updateGeometry();
}

void KytSwitchButton::showEvent(QShowEvent* event)
{
    // Size and spacing are applied at each show, so values changed while the view is visible wait
    // for the next one. The resize also recomputes the slider's target.
    if (m_switch)
        m_switch->setFixedSize(m_switchWidth, m_switchHeight);
    if (m_text && layout())
        layout()->setSpacing(m_spacing);
    update();
    KytViewImpl::showEvent(event);
}

} // namespace Kyt
