/*
 * Shows a colour scale of eleven steps with numbers for a range of values, as a smooth gradient or
 * as a row of separate markers. Both rows are built once and take the same place, and a flag
 * decides which is visible. The numbers lie outside the layout and are positioned by hand over the
 * markers, so the marker row must be laid out even while the gradient is on show. SetValueRange()
 * does this work, and resizing or showing the widget runs it again with the stored range.
 */
#include "nephogram_widget.h"

#include "number_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

#include <cmath>

namespace Kyt {

// The mode chooses the arrows on the square: 0 draws both, 1 the upper and 2 the lower. Any other
// value leaves the square alone.
BandedWidget::BandedWidget(int arrowMode, QWidget* parent) : QWidget(parent), arrow_mode_(arrowMode)
{
    setFixedSize(12, 20);
}

void BandedWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // The text colour of the palette is the fill, which is how the "color" style sheet set on each
    // marker reaches the drawing.
    painter.setBrush(QBrush(palette().color(QPalette::WindowText), Qt::SolidPattern));
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Qt4CompatiblePainting);
    if (arrow_mode_ == 0 || arrow_mode_ == 1) {
        const QPointF top[3] = {QPointF(3, 2), QPointF(7, 2), QPointF(5, 0)};
        painter.drawPolygon(top, 3);
    }
    painter.drawRoundedRect(QRectF(0, 4, 10, 10), 1, 1, Qt::AbsoluteSize);
    if (arrow_mode_ == 0 || arrow_mode_ == 2) {
        const QPointF below[3] = {QPointF(3, 16), QPointF(7, 16), QPointF(5, 18)};
        painter.drawPolygon(below, 3);
    }
}

// The gradients in the constructor's style sheet repeat these eleven colours at stops 0.1 apart,
// so a change here has to be made there as well, in both directions.
const QStringList& NephogramWidget::ScaleColorNames()
{
    static const QStringList names = {"#014DFF", "#0196F9", "#01DAF3", "#01FFC8", "#50FF9C", "#83E125",
                                      "#FBFF48", "#FFD601", "#FFA513", "#FF7501", "#FF1101"};
    return names;
}

NephogramWidget::NephogramWidget(bool banded, int edgeMode, bool negative, QWidget* parent)
    : QFrame(parent), banded_(banded), edge_mode_(edgeMode), negative_(negative)
{
    setObjectName("Frame");
    setFixedHeight(68);
    setAttribute(Qt::WA_StyledBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top_edge = new QWidget(this);
    auto* bottom_edge = new QWidget(this);
    for (QWidget* edge : {top_edge, bottom_edge}) {
        edge->setObjectName("EdgeWidget");
        edge->setFixedHeight(20);
        edge->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        edge->setAttribute(Qt::WA_StyledBackground);
    }

    bar_row_ = new QWidget(this);
    bar_row_->setObjectName("NephogramWidget");
    bar_row_->setFixedHeight(28);
    auto* bar_layout = new QHBoxLayout(bar_row_);
    bar_layout->setContentsMargins(16, 9, 16, 9);
    auto* bar = new QLabel(bar_row_);
    bar->setObjectName("NephogramBar");
    bar->setFixedHeight(10);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->setProperty("Direction", negative_ ? "Negative" : "Positive");
    bar_layout->addWidget(bar);

    band_row_ = new QWidget(this);
    band_row_->setObjectName("BandedsWidget");
    band_row_->setFixedHeight(28);
    auto* band_layout = new QHBoxLayout(band_row_);
    band_layout->setContentsMargins(16, 4, 16, 4);
    const QStringList& colours = ScaleColorNames();
    for (int i = 0; i < 11; ++i) {
        // Even markers point up and odd ones down, towards their numbers, which alternate between
        // the two edges so that neighbours have more room.
        auto* cell = new BandedWidget(i % 2 == 0 ? 1 : 2, band_row_);
        // A negative scale reverses only the colours: marker 0 then gets colour 10, while the
        // numbers still rise from left to right.
        cell->setStyleSheet(QString("color:%1;").arg(colours[negative_ ? 10 - i : i]));
        band_layout->addWidget(cell);
        cells_ << cell;
    }
    layout->addWidget(top_edge);
    layout->addWidget(bar_row_);
    layout->addWidget(band_row_);
    layout->addWidget(bottom_edge);

    for (int i = 0; i < 11; ++i) {
        // Created after the rows and so stacked above them, and kept out of the layout because
        // SetValueRange() places each one itself.
        auto* label = new QLabel("0", this);
        label->setObjectName("ValueLabel");
        labels_ << label;
    }
    band_row_->setVisible(banded_);
    bar_row_->setVisible(!banded_);
    if (edge_mode_ == 1) {
        bottom_edge->hide();
        // One edge of 20 and a row of 28 remain of the full 68.
        setFixedHeight(48);
    } else if (edge_mode_ == 2) {
        top_edge->hide();
        setFixedHeight(48);
    }
    setStyleSheet(
        "Kyt--NephogramWidget#Frame{background-color: #2a323c;border: 1px solid #444D56;border-radius: 4px;}"
        "QWidget#EdgeWidget{background-color: #0DDEE5E9;}"
        "QLabel#NephogramBar[Direction = Positive]{background-color:qlineargradient(x1:0, y1:0, x2:1, y2:0,stop:0.0 "
        "#014DFF,stop:0.1 #0196F9,stop:0.2 #01DAF3,stop:0.3 #01FFC8,stop:0.4 #50FF9C,stop:0.5 #83E125,stop:0.6 "
        "#FBFF48,stop:0.7 #FFD601,stop:0.8 #FFA513,stop:0.9 #FF7501,stop:1.0 #FF1101);border-radius: 5px;}"
        "QLabel#NephogramBar[Direction = Negative]{background-color:qlineargradient(x1:0, y1:0, x2:1, y2:0,stop:0.0 "
        "#FF1101,stop:0.1 #FF7501,stop:0.2 #FFA513,stop:0.3 #FFD601,stop:0.4 #FBFF48,stop:0.5 #83E125,stop:0.6 "
        "#50FF9C,stop:0.7 #01FFC8,stop:0.8 #01DAF3,stop:0.9 #0196F9,stop:1.0 #014DFF);border-radius: 5px;}"
        "QLabel#ValueLabel{color: #F3F4F4;font-weight: 400;font-size: 12px;line-height: 16px;}");
}

void NephogramWidget::SetValueRange(float minimum, float maximum)
{
    // A layout passes over hidden widgets, so the marker row is shown in the gradient's place
    // while the positions are read, and swapped back at the end.
    if (!banded_) {
        band_row_->show();
        bar_row_->hide();
    }
    minimum_ = minimum;
    maximum_ = maximum;
    // Layouts normally wait for the event loop. Both are run now, the outer one first because it
    // gives the marker row its width, so that the cell positions read below are current.
    layout()->activate();
    band_row_->layout()->activate();

    float scale = 1;
    for (int i = 0; i < decimals_; ++i) scale *= 10;
    // A range near a float's limits (a file's wild numbers) would overflow
    // once scaled or stepped through: its ends are taken as they are and
    // its steps added in double.
    float c = std::floor(minimum * scale) / scale;
    // The lower end is rounded down and the upper end up, so the scale covers the whole range.
    // With one decimal, 0.26 to 5.11 becomes 0.2 to 5.2, and the step is 0.5.
    float d = std::ceil(maximum * scale) / scale;
    if (!std::isfinite(c)) c = minimum;
    if (!std::isfinite(d)) d = maximum;
    const float t = static_cast<float>((static_cast<double>(d) - c) / 10);
    for (int i = 0; i < 11; ++i) {
        float value;
        // Equal ends put the same number on every marker. The last marker takes the upper end
        // itself instead of a sum that could miss it by rounding.
        if (c == d || i == 0) {
            value = c;
        } else if (i == 10) {
            value = d;
        } else {
            value = c + i * t;
            // From -3e38 to 3e38 the step is 6e37, and nine steps are 5.4e38, more than a float
            // holds. In double the sum is 2.4e38, which fits again.
            if (!std::isfinite(value)) value = static_cast<float>(c + i * static_cast<double>(t));
        }
        QLabel* label = labels_[i];
        label->setText(NumberText(static_cast<double>(value), decimals_));
        label->adjustSize();
        const QRect cell = cells_[i]->geometry();
        // At the full height of 68, 12 lies in the upper edge and 58 in the lower one.
        const int centre_y = i % 2 == 0 ? 12 : 58;
        label->move(band_row_->x() + cell.x() + cell.width() / 2 - label->width() / 2, centre_y - label->height() / 2);
        const bool hidden = (edge_mode_ == 1 && i % 2 == 1) || (edge_mode_ == 2 && i % 2 == 0);
        label->setVisible(!hidden);
        cells_[i]->setVisible(!hidden);
    }
    if (!banded_) {
        bar_row_->show();
        band_row_->hide();
    }
}

QStringList NephogramWidget::LabelTexts() const
{
    QStringList texts;
    for (const QLabel* label : labels_) texts << label->text();
    return texts;
}

void NephogramWidget::SetBanded(bool banded)
{
    banded_ = banded;
    // While the widget is hidden only the flag is stored; showEvent() applies it to the rows.
    if (isVisible()) {
        band_row_->setVisible(banded);
        bar_row_->setVisible(!banded);
    }
}

void NephogramWidget::resizeEvent(QResizeEvent* event)
{
    // The markers spread with the width, so the hand-placed numbers have to be moved after them.
    SetValueRange(minimum_, maximum_);
    QFrame::resizeEvent(event);
}

void NephogramWidget::showEvent(QShowEvent* event)
{
    band_row_->setVisible(banded_);
    bar_row_->setVisible(!banded_);
    SetValueRange(minimum_, maximum_);
    QFrame::showEvent(event);
}

} // namespace Kyt
