/*
 * Shows a slider with up to three handles (lower, upper, current) and turns presses and drags into
 * integer values and signals. The handles are labels that ignore the mouse: hit tests use
 * rectangles computed from the values, and paintEvent moves the labels to those same rectangles. A
 * press decides which handle is held or makes a jump on the track, moves turn the cursor position
 * back into a value, and a release lets go. A vertical slider has its maximum at the top, so its
 * formulas use one minus the fraction. In single mode the three values are kept equal.
 */
#include "range_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace Kyt {

// `handles` is a bit mask of the handles to show. The three labels are created in any case, so the
// other methods can use them without null checks.
RangeSlider::RangeSlider(Qt::Orientation orientation, int handles, QWidget* parent)
    : QWidget(parent), orientation_(orientation)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    installEventFilter(this);
    const bool horizontal = orientation_ == Qt::Horizontal;
    const auto make_handle = [this](const QString& picture, int w, int h) {
        auto* label = new QLabel(this);
        label->setScaledContents(true);
        label->setFixedSize(w, h);
        if (!picture.isEmpty()) label->setPixmap(QPixmap(picture));
        // Presses on a handle reach the slider itself, which does the hit testing.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    lower_label_ = make_handle(horizontal ? ":/image/LeftHandle.svg" : ":/image/BottomHandle.svg",
                               horizontal ? 8 : 18, horizontal ? 18 : 8);
    upper_label_ = make_handle(horizontal ? ":/image/RightHandle.svg" : ":/image/TopHandle.svg",
                               horizontal ? 8 : 18, horizontal ? 18 : 8);
    if (horizontal) {
        current_label_ = make_handle(":/image/MiddleHandle3.svg", 16, 27);
    } else {
        // The vertical current handle is a plain coloured bar; its width here is provisional, as
        // paintEvent fits it to the widget.
        current_label_ = make_handle(QString(), 10, 2);
        current_label_->setStyleSheet("background-color : #5DC264;");
    }
    lower_label_->setVisible(handles & LowerHandle);
    upper_label_->setVisible(handles & UpperHandle);
    current_label_->setVisible(handles & CurrentHandle);
    // Both groups start out deaf to the mouse until enabled; the value setters work regardless.
    SetCurrentHandleEnabled(false);
    SetRangeHandlesEnabled(false);
}

QSize RangeSlider::minimumSizeHint() const
{
    return QSize(2 * kHandleLength + 2, kHandleLength);
}

bool RangeSlider::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

void RangeSlider::SetCurrentHandleEnabled(bool enabled)
{
    current_enabled_ = enabled;
    current_label_->setEnabled(enabled);
}

void RangeSlider::SetRangeHandlesEnabled(bool enabled)
{
    range_enabled_ = enabled;
    lower_label_->setEnabled(enabled);
    upper_label_->setEnabled(enabled);
}

// Where a value lies along the track, from 0 to 1: with a minimum of 0 and an interval of 200, 50
// gives 0.25. An empty interval gives 0 instead of dividing by zero.
float RangeSlider::Fraction(int value) const
{
    return interval_ > 0 ? static_cast<float>(value - minimum_) / interval_ : 0.0f;
}

// The pixels a handle can travel. Lengthwise the two range handles take 8 px each, and the
// horizontal layout adds a 1 px margin at both ends: a width of 218 or a height of 216 leaves 200.
// At least 1, because callers divide by it.
int RangeSlider::Span() const
{
    const int span = orientation_ == Qt::Horizontal ? width() - 18 : height() - 16;
    return std::max(1, span);
}

QRect RangeSlider::TrackRect() const
{
    if (orientation_ == Qt::Horizontal) return QRect(10, 30, width() - 20, 10);
    return QRect(4, 8, width() - 8, height() - 16);
}

// The lower and upper handles are offset by their own length, so at equal values they sit side by
// side instead of overlapping. With a span of 200 and a fraction of 0.25, the horizontal ones
// start at x = 51 and 59, the vertical ones at y = 158 and 150. The drag formulas in
// mouseMoveEvent undo these offsets, so change them together.
QRect RangeSlider::LowerHandleRect() const
{
    const int s = Span();
    if (orientation_ == Qt::Horizontal) return QRect(static_cast<int>(s * Fraction(lower_) + 1), 26, 8, 18);
    return QRect(0, static_cast<int>(s * (1 - Fraction(lower_)) + 8), 18, 8);
}

QRect RangeSlider::UpperHandleRect() const
{
    const int s = Span();
    if (orientation_ == Qt::Horizontal) return QRect(static_cast<int>(s * Fraction(upper_) + 9), 26, 8, 18);
    return QRect(0, static_cast<int>(s * (1 - Fraction(upper_))), 18, 8);
}

// Placed around the seam between the range handles: in the same example the horizontal one covers
// x = 50 to 65, centred on 58, and the vertical bar starts at y = 158.
QRect RangeSlider::CurrentHandleRect() const
{
    const int s = Span();
    if (orientation_ == Qt::Horizontal) return QRect(static_cast<int>(s * Fraction(current_)), 13, 16, 27);
    return QRect(4, static_cast<int>(s * (1 - Fraction(current_)) + 8), width() - 8, 2);
}

QPoint RangeSlider::CurrentHandleCenter() const
{
    // A QRectF has its centre at left plus half the width, 58 for 50 and 16, where the integer
    // QRect would give 57.
    const QRectF r = CurrentHandleRect();
    if (orientation_ == Qt::Horizontal) return QPoint(static_cast<int>(r.center().x()), static_cast<int>(r.top()));
    return QPoint(static_cast<int>(r.left()), static_cast<int>(r.center().y()));
}

// Also puts the current value back on the upper one, without a currentValueChanged. The signal
// goes out before that, so a directly connected slot still reads the old current value.
void RangeSlider::setLowerValue(int value, bool emitSignal)
{
    lower_ = Clamp(value);
    if (emitSignal) emit lowerValueChanged(lower_);
    if (singleMode) {
        upper_ = current_ = lower_;
    } else {
        current_ = upper_;
    }
    update();
}

// The current value follows the upper one, and currentValueChanged is emitted even if it was there
// already.
void RangeSlider::setUpperValue(int value, bool emitSignal)
{
    upper_ = Clamp(value);
    if (emitSignal) emit upperValueChanged(upper_);
    current_ = upper_;
    if (singleMode) lower_ = upper_;
    if (emitSignal) emit currentValueChanged(upper_);
    update();
}

void RangeSlider::setCurrentValue(int value, bool emitSignal)
{
    const int c = value < lower_ ? lower_ : std::min(value, upper_);
    // An unchanged value emits nothing, which also ends a loop between two objects that set each
    // other's value.
    if (c == current_) return;
    current_ = c;
    if (singleMode) lower_ = upper_ = c;
    if (emitSignal) emit currentValueChanged(current_);
    update();
}

// Steps by a tenth of the interval, at least 1: an interval of 250 steps by 25, one of 7 by 1.
// There is no update() here; mousePressEvent asks for the repaint after the step.
void RangeSlider::StepLower()
{
    const int step = interval_ >= 10 ? interval_ / 10 : 1;
    lower_ = Clamp(lower_ - step);
    emit lowerValueChanged(lower_);
    if (singleMode) {
        upper_ = current_ = lower_;
    } else {
        current_ = upper_;
    }
}

void RangeSlider::StepUpper()
{
    const int step = interval_ >= 10 ? interval_ / 10 : 1;
    upper_ = Clamp(upper_ + step);
    emit upperValueChanged(upper_);
    current_ = upper_;
    if (singleMode) lower_ = upper_;
    emit currentValueChanged(current_);
}

// Puts the current value at a pixel along the slider, kept between lower and upper. With a span of
// 200, a minimum of 0 and an interval of 100, pixel 50 means 25 horizontally and 75 vertically.
// The caller has to repaint.
void RangeSlider::MoveCurrentTo(int along)
{
    if (!current_enabled_) return;
    const double s = Span();
    const double f = orientation_ == Qt::Horizontal ? along / s : 1.0 - along / s;
    const int value = std::clamp(static_cast<int>(minimum_ + interval_ * f), lower_, std::max(lower_, upper_));
    if (value == current_) return;
    current_ = value;
    if (singleMode) lower_ = upper_ = value;
    emit currentValueChanged(current_);
}

void RangeSlider::mousePressEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mousePressEvent(event);
        return;
    }
    const bool horizontal = orientation_ == Qt::Horizontal;
    const QPoint pos = event->pos();
    // p runs along the slider and q across it, so much of the code below serves both orientations.
    const int p = horizontal ? pos.x() : pos.y();
    const int q = horizontal ? pos.y() : pos.x();
    const QRect lower = LowerHandleRect();
    const QRect upper = UpperHandleRect();
    const int lx = horizontal ? lower.x() : lower.y();
    const int ux = horizontal ? upper.x() : upper.y();

    current_pressed_ = false;
    upper_pressed_ = false;
    lower_pressed_ = false;
    if (current_enabled_) {
        const QRect c = CurrentHandleRect();
        // Only the first 18 rows of the current handle can be grabbed. Horizontally that leaves
        // most of the range handles' height free beneath it; vertically it makes the 2 px bar easy
        // to hit.
        current_pressed_ = QRect(c.left(), c.top(), c.width(), 18).contains(pos);
    }
    // When the current value equals the upper one, the usual state after a range change, the two
    // handles overlap, and the upper one must still be reachable. Both flags may then be set;
    // mouseMoveEvent tests the upper one first. The lower handle is treated likewise but yields to
    // the upper.
    if (range_enabled_ && (!current_pressed_ || upper_ == current_)) {
        upper_pressed_ = upper.contains(pos);
    }
    lower_pressed_ = range_enabled_ && !upper_pressed_ && (!current_pressed_ || lower_ == current_) &&
                     lower.contains(pos);
    // How far from the handle's middle it was grabbed. Drags subtract this, so the handle does not
    // jump to the cursor.
    if (lower_pressed_) press_offset_ = p - kHandleWidth / 2 - lx;
    if (upper_pressed_) press_offset_ = p - kHandleWidth / 2 - ux;

    const int across = horizontal ? height() : width();
    // Presses within 2 px of the long edges do not step or jump.
    if (range_enabled_ && q >= 2 && q <= across - 2) {
        const bool in_track = TrackRect().contains(pos);
        // On the track, left of the lower handle steps it down, right of the upper one steps that
        // up, and in between moves the current value there. Pressing a range handle itself steps
        // nothing.
        if (horizontal) {
            if (p < lx && in_track) {
                StepLower();
            } else if (p <= lx + 8 || p >= ux) {
                if (p > ux + kHandleWidth && in_track) StepUpper();
            } else if (in_track) {
                MoveCurrentTo(p);
            }
        } else {
            // Below the lower handle lie the smaller values, so this steps down.
            if (p > lx + 8) {
                StepLower();
            } else if (p >= lx || p <= ux) {
                if (p < ux + 8) StepUpper();
            } else {
                MoveCurrentTo(p);
            }
        }
    }
    update();
    QWidget::mousePressEvent(event);
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const bool horizontal = orientation_ == Qt::Horizontal;
    const int p = horizontal ? event->pos().x() : event->pos().y();
    // A double, so the divisions below keep their fraction until the cast truncates the result.
    const double s = Span();
    const QRect lower = LowerHandleRect();
    const QRect upper = UpperHandleRect();
    const int lx = horizontal ? lower.x() : lower.y();
    const int ux = horizontal ? upper.x() : upper.y();
    const int w = kHandleWidth;

    if (lower_pressed_) {
        int value;
        if (horizontal) {
            // The lower handle has reached the upper one, so it stops at the upper value instead
            // of passing it.
            if (p - press_offset_ + w / 2 > ux) {
                value = upper_;
            } else {
                // The inverse of LowerHandleRect. With a span of 200, a minimum of 0 and an
                // interval of 100, a handle grabbed at x = 51 and dragged 20 px right gives 100 *
                // 70 / 200 = 35.
                value = static_cast<int>(minimum_ + interval_ * (p - press_offset_ - w / 2 - 1) / s);
            }
        } else {
            const int pp = p - press_offset_;
            // In single mode the upper handle moves along with the lower one, so it must not act
            // as a stop.
            if (pp + 4 < ux && !singleMode) {
                value = upper_;
            } else {
                value = static_cast<int>(minimum_ + interval_ * (1 - (pp - 9) / s));
            }
        }
        lower_ = Clamp(value);
        emit lowerValueChanged(lower_);
        if (singleMode) {
            upper_ = current_ = lower_;
        } else {
            current_ = upper_;
        }
    } else if (upper_pressed_) {
        int value;
        if (horizontal) {
            // The lower handle is the stop here: closer to it than this, the upper value becomes
            // the lower one.
            value = p - press_offset_ >= lx + 12
                        ? static_cast<int>(minimum_ + interval_ * (p - press_offset_ - 13) / s)
                        : lower_;
        } else {
            value = (lx + 12 >= p - press_offset_ || singleMode)
                        ? static_cast<int>(minimum_ + interval_ * (1 - (p - press_offset_ - 4) / s))
                        : lower_;
        }
        upper_ = Clamp(value);
        emit upperValueChanged(upper_);
        current_ = upper_;
        if (singleMode) lower_ = upper_;
        emit currentValueChanged(current_);
    } else if (current_pressed_) {
        int value;
        if (horizontal) {
            // Reaching either range handle gives exactly its value, so truncation cannot keep the
            // ends out of reach.
            if (p <= lx + w) {
                value = lower_;
            } else if (p >= ux) {
                value = upper_;
            } else {
                value = std::clamp(static_cast<int>(minimum_ + interval_ * (p - w / 2) / s), lower_,
                                   std::max(lower_, upper_));
            }
        } else {
            // Top is the maximum.
            if (p >= lx) {
                value = lower_;
            } else if (p <= ux + 8) {
                value = upper_;
            } else {
                value = std::clamp(static_cast<int>(minimum_ + interval_ * (1 - (p - 8) / s)), lower_,
                                   std::max(lower_, upper_));
            }
        }
        // Signals only real changes, whereas dragging a range handle emits on each move event.
        if (value != current_) {
            current_ = value;
            if (singleMode) lower_ = upper_ = value;
            emit currentValueChanged(current_);
        }
    }
    update();
    QWidget::mouseMoveEvent(event);
}

void RangeSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing any button ends the drag. No signal is sent, as the values were reported during
    // the moves.
    lower_pressed_ = upper_pressed_ = current_pressed_ = false;
    QWidget::mouseReleaseEvent(event);
}

void RangeSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Qt4CompatiblePainting);
    const QRect track = TrackRect();
    painter.setBrush(QColor("#5C6E7E"));
    painter.drawRoundedRect(track, 5, 5, Qt::AbsoluteSize);

    const QRect lower = LowerHandleRect();
    const QRect upper = UpperHandleRect();
    // The labels get their places here and not in the setters, so a changed value shows once
    // update() has led to a paint.
    lower_label_->move(lower.topLeft());
    upper_label_->move(upper.topLeft());

    // Smoothing is off for the fills, so the two shades meet at a sharp edge at the current
    // handle.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPoint centre = CurrentHandleCenter();
    if (orientation_ == Qt::Horizontal) {
        painter.fillRect(QRect(lower.right(), track.y(), centre.x() - lower.right(), track.height()), QColor("#3295FB"));
        painter.fillRect(QRect(centre.x(), track.y(), upper.left() - centre.x(), track.height()), QColor("#004FB3"));
    } else {
        // y grows downwards, so the stretch from lower to current begins at the current handle and
        // ends at the lower one.
        painter.fillRect(QRect(track.x(), centre.y(), track.width(), lower.top() - centre.y()), QColor("#3295FB"));
        painter.fillRect(QRect(track.x(), upper.bottom(), track.width(), centre.y() - upper.bottom()),
                         QColor("#004FB3"));
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect current = CurrentHandleRect();
    // The bar's width follows the widget's, which may have changed since the last paint; the max
    // avoids a width of zero or less.
    if (orientation_ == Qt::Vertical) current_label_->setFixedSize(std::max(1, current.width()), current.height());
    current_label_->move(current.topLeft());
}

} // namespace Kyt
