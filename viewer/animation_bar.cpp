/*
 * Two slider bars pick a range and a current position, one over steps and one over layers, and a
 * small bubble shows the layer and height beside the vertical one. The sliders work in whole per
 * cent, while the members and number fields hold the real values, so each slot converts, stores
 * the value, updates the other control and then signals the new range or position. Fields are
 * written with their signals blocked, which keeps slider and field from driving each other in a
 * loop. setValueRange has to run first, since conversions and limits rest on the minimum and
 * maximum it stores.
 */
#include "animation_bar.h"

#include "number_text.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include <algorithm>
#include <climits>
#include <cmath>

namespace Kyt {

namespace {

// The minimum is taken in 64 bits before the cast, so large values saturate instead of wrapping:
// 3000000000 becomes 2147483647.
int ToField(uint64_t value)
{
    return static_cast<int>(std::min<uint64_t>(value, INT_MAX));
}

// A negative number cast directly to uint64_t would turn into a huge value, so it becomes 0 here.
uint64_t FromField(int value)
{
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

} // namespace

// ---------------------------------------------------------------- bubble

HeightInfoWidget::HeightInfoWidget(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    // The layout holds the bubble at its size hint, so it grows and shrinks with its texts. The
    // height works out at 4 + 24 + 4 = 32, matching the fixed height above.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layer_label_ = new QLabel(this);
    layer_label_->setObjectName("LayerLabel");
    layer_label_->setFixedHeight(24);
    layer_label_->setAlignment(Qt::AlignCenter);
    auto* line = new QLabel(this);
    line->setObjectName("LineLabel");
    line->setFixedSize(1, 12);
    height_label_ = new QLabel(this);
    height_label_->setObjectName("HeightLabel");
    height_label_->setFixedHeight(24);
    height_label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(layer_label_);
    layout->addWidget(line);
    layout->addWidget(height_label_);
    setStyleSheet(" Kyt--HeightInfoWidget { background-color: #293440; border-radius: 4px; } QLabel#LayerLabel { "
                  "background-color: #335DC264; color: #5DC264; font-size: 14px; font-weight: 700; line-height: "
                  "20px; padding: 2; } QLabel#LineLabel { background-color: #14F3F4F4; } QLabel#HeightLabel { "
                  "color: #CCF3F4F4; font-size: 14px; font-weight: 400; line-height: 20px; padding: 2; }");
    SetLayer(0);
    SetHeight(0);
}

void HeightInfoWidget::SetLayer(uint64_t layer)
{
    layer_ = layer;
    layer_label_->setText(LayerText());
    // Resized at once because PlaceHeightInfo reads the bubble's width right after a text change
    // to work out its left edge.
    adjustSize();
}

void HeightInfoWidget::SetHeight(float height)
{
    height_ = height;
    height_label_->setText(HeightText());
    adjustSize();
}

QString HeightInfoWidget::LayerText() const
{
    return QString::number(layer_);
}

QString HeightInfoWidget::HeightText() const
{
    return NumberText(static_cast<double>(height_), 2) + "mm";
}

// ---------------------------------------------------------------- step bar

HorizontalAnimationBar::HorizontalAnimationBar(QWidget* parent) : QFrame(parent)
{
    // Registering the type under this name lets signals that carry a uint64_t go through queued
    // connections, where Qt looks the type up by name.
    qRegisterMetaType<uint64_t>("uint64_t");
    setObjectName("PAHSliderBarFrame");
    setFixedHeight(90);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);

    steps_label_ = new QLabel("Steps", this);
    steps_label_->setObjectName("StepsLabel");

    // Builds one caption and value pair. The value label is handed back through the reference
    // parameter, so the call fills the member directly; text_first puts "Start" left of its number
    // and "End" right of its number.
    const auto make_frame = [this](const char* name, const char* text_name, const QString& text,
                                   const char* value_name, bool text_first, QLabel*& value_label) {
        auto* frame = new QFrame(this);
        frame->setObjectName(name);
        frame->setFixedHeight(24);
        frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* layout = new QHBoxLayout(frame);
        layout->setContentsMargins(10, 2, 10, 2);
        layout->setSpacing(10);
        auto* label = new QLabel(text, frame);
        label->setObjectName(text_name);
        label->setFixedHeight(20);
        label->setAlignment(Qt::AlignCenter);
        value_label = new QLabel(frame);
        value_label->setObjectName(value_name);
        value_label->setFixedHeight(20);
        value_label->setAlignment(Qt::AlignCenter);
        if (text_first) {
            layout->addWidget(label);
            layout->addWidget(value_label);
        } else {
            layout->addWidget(value_label);
            layout->addWidget(label);
        }
        return frame;
    };
    start_frame_ = make_frame("StartFrame", "StartLabel", "Start", "StartValueLabel", true, start_value_label_);
    end_frame_ = make_frame("EndFrame", "EndLabel", "End", "EndValueLabel", false, end_value_label_);

    // The starting values are set before the signals are connected further down, so they cannot
    // reach the slots while the bar is still being built.
    const auto make_edit = [this](const char* name, int value) {
        auto* edit = new SpinBox(this);
        edit->setObjectName(name);
        edit->SetTextMargins(6, 0, 6, 0);
        edit->SetSuffixSpacing(0);
        edit->setFixedHeight(24);
        edit->setAlignment(Qt::AlignCenter);
        edit->setValue(value);
        return edit;
    };
    start_edit_ = make_edit("StartLineEdit", 0);
    end_edit_ = make_edit("EndLineEdit", 10000);

    slider_ = new RangeSlider(Qt::Horizontal,
                              RangeSlider::LowerHandle | RangeSlider::UpperHandle | RangeSlider::CurrentHandle, this);
    slider_->setMinimumWidth(300);
    slider_->setFixedHeight(44);

    info_widget_ = new QWidget(this);
    info_widget_->setObjectName("GcodeInfoWidget");
    // This strip lies over the top of the slider, so mouse events have to pass through it for the
    // handles beneath to stay usable.
    info_widget_->setAttribute(Qt::WA_TransparentForMouseEvents);
    info_widget_->setWindowFlags(info_widget_->windowFlags() | Qt::WindowStaysOnTopHint);
    auto* info_layout = new QHBoxLayout(info_widget_);
    info_layout->setContentsMargins(8, 2, 8, 2);
    info_label_ = new QLabel(info_widget_);
    info_label_->setObjectName("GcodeInfoLabel");
    auto* line = new QLabel(info_widget_);
    line->setObjectName("Line");
    line->setFixedSize(1, 12);
    current_step_label_ = new QLabel("0", info_widget_);
    current_step_label_->setObjectName("CurrentStepLabel");
    info_layout->addWidget(info_label_);
    info_layout->addWidget(line);
    info_layout->addWidget(current_step_label_);

    setStyleSheet(
        "QFrame#PAHSliderBarFrame{background-color:#E6394551;border-radius:10px;border:1px solid #14F3F4F4;}"
        "QLabel#StepsLabel{color:#CCF3F4F4;font-size:14px;font-weight:700;background:transparent;}"
        "QFrame#StartFrame,QFrame#EndFrame{background-color:#0DDEE5E9;border-radius:2px;border:none;}"
        "QLabel#StartLabel,QLabel#EndLabel{color:#59F3F4F4;font-size:14px;font-weight:700;background:transparent;}"
        "QLabel#StartValueLabel,QLabel#EndValueLabel{color:#CCF3F4F4;font-size:14px;background:transparent;}"
        "Kyt--SpinBox#StartLineEdit{background-color:#33FFAE43;color:#FFAE43;font-weight:700;border:none;}"
        "Kyt--SpinBox#StartLineEdit::up-arrow{image:url(:/image/SpinBoxUpArrow_Yellow.svg);}"
        "Kyt--SpinBox#StartLineEdit::down-arrow{image:url(:/image/SpinBoxDownArrow_Yellow.svg);}"
        "Kyt--SpinBox#EndLineEdit{background-color:#3354A9FF;color:#54A9FF;font-weight:700;border:none;}"
        "Kyt--SpinBox#EndLineEdit::up-arrow{image:url(:/image/SpinBoxUpArrow_Blue.svg);}"
        "Kyt--SpinBox#EndLineEdit::down-arrow{image:url(:/image/SpinBoxDownArrow_Blue.svg);}"
        "Kyt--SpinBox::up-button,Kyt--SpinBox::down-button{background:transparent;border:none;}"
        "QWidget#GcodeInfoWidget{background-color:rgba(93,194,100,0.2);border-bottom-left-radius:6px;"
        "border-bottom-right-radius:6px;}"
        "QLabel#GcodeInfoLabel{color:rgba(93,194,100,1);font-size:14px;font-weight:700;background:transparent;}"
        "QLabel#Line{background-color:rgba(243,244,244,0.08);}"
        "QLabel#CurrentStepLabel{color:rgba(243,244,244,0.8);font-size:14px;background:transparent;}");

    connect(slider_, &RangeSlider::lowerValueChanged, this, &HorizontalAnimationBar::onSliderUpdateLower);
    connect(slider_, &RangeSlider::upperValueChanged, this, &HorizontalAnimationBar::onSliderUpdateUpper);
    connect(slider_, &RangeSlider::currentValueChanged, this, &HorizontalAnimationBar::onSliderUpdateMiddle);
    connect(start_edit_, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &HorizontalAnimationBar::onMinEditFinished);
    connect(end_edit_, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &HorizontalAnimationBar::onMaxEditFinished);
    hide();
}

// Multiplies before dividing, so the fraction is lost only once: with a range of 0 to 250, 33 per
// cent gives 33 * 250 / 100 = 82. Percentages outside 0 to 100 are clamped first.
uint64_t HorizontalAnimationBar::FromPercent(int percent) const
{
    const uint64_t p = static_cast<uint64_t>(std::clamp(percent, 0, 100));
    return minimum_ + p * (maximum_ - minimum_) / 100;
}

// Rounds down: in a range of 0 to 250, step 83 is 33.2 per cent and gives 33. The value must not
// be below minimum_, or the unsigned subtraction wraps; the callers clamp before they call.
int HorizontalAnimationBar::TruncatedPercent(uint64_t value) const
{
    if (maximum_ <= minimum_) return 0;
    return static_cast<int>((value - minimum_) * 100 / (maximum_ - minimum_));
}

// Rounds up, so step 83 of 0 to 250 gives 34 where TruncatedPercent gives 33. It has the same need
// for a value not below minimum_.
int HorizontalAnimationBar::CeilPercent(uint64_t value) const
{
    if (maximum_ <= minimum_) return 0;
    return static_cast<int>(std::ceil(static_cast<double>(value - minimum_) * 100.0 /
                                      static_cast<double>(maximum_ - minimum_)));
}

// The range is read from the fields, not from start_ and end_, so a caller must write the new
// value into its field before calling this.
void HorizontalAnimationBar::EmitRange()
{
    emit rangeChanged(FromField(start_edit_->value()), FromField(end_edit_->value()));
}

// The members are set first on purpose. Should the slider calls below signal, 0 and 100 per cent
// convert back to exactly start and end, the slots find nothing changed, and no range or position
// signal goes out.
void HorizontalAnimationBar::setValueRange(uint64_t start, uint64_t end)
{
    minimum_ = start_ = start;
    maximum_ = end_ = current_ = end;
    {
        const QSignalBlocker block_start(start_edit_);
        const QSignalBlocker block_end(end_edit_);
        // The range goes in before the value, because a spin box clamps a new value to the range
        // it has at that moment.
        start_edit_->setRange(ToField(start), ToField(end));
        end_edit_->setRange(ToField(start), ToField(end));
        start_edit_->setValue(ToField(start));
        end_edit_->setValue(ToField(end));
    }
    start_value_label_->setText(QString::number(start));
    end_value_label_->setText(QString::number(end));
    current_step_label_->setText(QString::number(end));
    slider_->setLowerValue(0);
    slider_->setUpperValue(100);
    slider_->setCurrentValue(100);
    // The field width is measured from the end field's text, so a new range needs a new layout
    // even when the bar keeps its size.
    SetBarGeometry(x(), y(), width(), height());
}

void HorizontalAnimationBar::setStep(uint64_t pos)
{
    // The upper bound goes through std::max because std::clamp is undefined when the upper bound
    // is below the lower one.
    pos = std::clamp(pos, minimum_, std::max(minimum_, maximum_));
    if (pos == current_ || minimum_ >= maximum_) return;
    // Rounding follows the direction of travel, so the handle does not lag behind the move. In a
    // range of 0 to 1000, going forward to 501 gives 51, and going back from 510 to 509 gives 50.
    // The exact step stays in current_, since a whole percentage cannot hold it.
    const int percent = current_ > pos ? TruncatedPercent(pos) : CeilPercent(pos);
    current_ = pos;
    slider_->setCurrentValue(percent, false);
    current_step_label_->setText(QString::number(pos));
}

// Unlike setStep, this announces the move through posChanged, and only if the step really changes.
// The lower bound is start_ but the upper one is maximum_, not end_: with start_ at 20, a request
// for step 5 goes to 20, while a step beyond end_ is accepted.
void HorizontalAnimationBar::MoveToStep(uint64_t step)
{
    step = std::clamp(step, start_, std::max(start_, maximum_));
    if (step == current_) return;
    setStep(step);
    emit posChanged(current_);
}

// The step is read back from the label text, so a path that changes current_ must write the label
// too.
uint64_t HorizontalAnimationBar::CurrentStep() const
{
    return current_step_label_->text().toUInt();
}

// Blocking the field keeps onMinEditFinished from running, which would turn the value back into a
// percentage and move the handle again while it is being dragged.
void HorizontalAnimationBar::onSliderUpdateLower(int percent)
{
    const uint64_t v = FromPercent(percent);
    if (v == start_ || minimum_ >= maximum_) return;
    start_ = v;
    {
        const QSignalBlocker block(start_edit_);
        start_edit_->setValue(ToField(v));
    }
    EmitRange();
}

// Take a range of 0 to 1000 with 505 typed as the end. The handle sits at 51 per cent, which
// converts to 510, while 50 per cent converts to 500. As 505 lies between the two, a report of 51
// is ignored and end_ stays 505 instead of jumping to 510.
void HorizontalAnimationBar::onSliderUpdateUpper(int percent)
{
    const uint64_t v = FromPercent(percent);
    if (v == end_ || minimum_ >= maximum_) return;
    // The range end lies inside this per-cent step: a handle placed by a
    // field value stays where it is.
    if (v > end_ && percent > 0 && FromPercent(percent - 1) < end_) return;
    end_ = v;
    {
        const QSignalBlocker block(end_edit_);
        end_edit_->setValue(ToField(v));
    }
    EmitRange();
}

// The position is held inside the chosen range, whatever the handle shows: with a range of 200 to
// 800 out of 1000, a handle at 90 per cent means 900 and gives 800. A drag further out then
// changes nothing and sends no signal.
void HorizontalAnimationBar::onSliderUpdateMiddle(int percent)
{
    const uint64_t v = std::clamp(FromPercent(percent), start_, std::max(start_, end_));
    if (v == current_) return;
    current_ = v;
    emit posChanged(v);
    current_step_label_->setText(QString::number(v));
}

// Connected to valueChanged, so it runs on each change of the field and not just when editing
// ends. The start cannot pass the end: with end_ at 300, an entry of 400 becomes 300 and is
// written back to the field.
void HorizontalAnimationBar::onMinEditFinished()
{
    const uint64_t v = std::clamp(FromField(start_edit_->value()), minimum_, std::max(minimum_, end_));
    if (v == start_ || minimum_ >= maximum_) return;
    start_ = v;
    // The lower handle rounds down and the upper one rounds up, so together they enclose the exact
    // range. Steps 83 to 158 out of 250 put the handles at 33 and 64 per cent.
    slider_->setLowerValue(TruncatedPercent(v), false);
    {
        const QSignalBlocker block(start_edit_);
        start_edit_->setValue(ToField(v));
    }
    EmitRange();
}

void HorizontalAnimationBar::onMaxEditFinished()
{
    // Text that is not a plain unsigned number converts to 0, and the clamp then lifts it to
    // start_.
    const uint64_t typed = end_edit_->text().toUInt();
    const uint64_t v = std::clamp(typed, start_, std::max(start_, maximum_));
    if (v == end_ || minimum_ >= maximum_) return;
    // end_ has to be stored before the slider moves. If the slider reports the rounded-up
    // percentage back, onSliderUpdateUpper compares it with end_ and leaves the exact value alone.
    end_ = v;
    slider_->setUpperValue(CeilPercent(v), true);
    {
        const QSignalBlocker block(end_edit_);
        end_edit_->setValue(ToField(v));
    }
    EmitRange();
}

void HorizontalAnimationBar::SetPositionInfo(float x, float y, float z, float e, const QString& name,
                                             const QString& value)
{
    QString text = QString("X:%1 Y:%2 Z:%3 ").arg(double(x)).arg(double(y)).arg(double(z)) + QChar(0x25B3) +
                   QString("E:%1").arg(double(e)) + " ";
    if (!name.isEmpty()) text += name + ":" + value + " ";
    info_label_->setText(text);
    // The strip is fitted to the new text first, because centring it uses its width.
    info_widget_->adjustSize();
    info_widget_->move((width() - info_widget_->width()) / 2, 0);
}

QString HorizontalAnimationBar::PositionText() const
{
    return info_label_->text();
}

void HorizontalAnimationBar::SetEditsEnabled(bool enabled)
{
    start_edit_->setEnabled(enabled);
    end_edit_->setEnabled(enabled);
}

void HorizontalAnimationBar::SetBarGeometry(int x, int y, int w, int h)
{
    move(x, y);
    setFixedSize(std::max(0, w), std::max(0, h));
    start_frame_->adjustSize();
    end_frame_->adjustSize();
    // Both fields take their width from the end field's text, so they match in size and the start
    // field has room for numbers as long as the end value.
    const QFontMetrics metrics(end_edit_->font());
    const int field_width = metrics.horizontalAdvance(end_edit_->text()) + 40;
    const int field_height = end_edit_->height();
    start_edit_->setFixedSize(field_width, field_height);
    end_edit_->setFixedSize(field_width, field_height);
    steps_label_->adjustSize();
    steps_label_->move(20, 5);
    slider_->setGeometry(12, 10, std::max(0, w - 24), 42);
    start_frame_->move(12, h - start_frame_->height() - 10);
    // QRect::right() is the last column inside the rectangle, hence the extra 1 for a true gap of
    // 6 pixels. A frame at x 12 that is 100 wide has right() 111, so the field starts at 118.
    start_edit_->move(start_frame_->geometry().right() + 1 + 6, start_frame_->y());
    end_frame_->move(w - end_frame_->width() - 12, h - end_frame_->height() - 10);
    end_edit_->move(end_frame_->x() - 6 - field_width, end_frame_->y());
    info_widget_->adjustSize();
    info_widget_->move((w - info_widget_->width()) / 2, 0);
    // The slider begins at y 10, under the strip that starts at y 0, so the strip has to be on top
    // to stay readable.
    info_widget_->raise();
}

// ---------------------------------------------------------------- layer bar

VerticalAnimationBar::VerticalAnimationBar(QWidget* parent) : QFrame(parent)
{
    qRegisterMetaType<uint64_t>("uint64_t");
    setObjectName("PAVSliderBarFrame");
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    start_value_label_ = new QLabel(this);
    start_value_label_->setObjectName("StartValueLabel");
    end_value_label_ = new QLabel(this);
    end_value_label_->setObjectName("EndValueLabel");
    for (QLabel* label : {start_value_label_, end_value_label_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setFixedSize(48, 24);
    }
    start_box_ = new DualArrowSpinBox(this);
    start_box_->setObjectName("StartDualArrowSpinBox");
    end_box_ = new DualArrowSpinBox(this);
    end_box_->setObjectName("EndDualArrowSpinBox");
    for (DualArrowSpinBox* box : {start_box_, end_box_}) {
        box->setFixedSize(60, 24);
        box->setAttribute(Qt::WA_Hover);
    }
    // These point at spin boxes inside the two arrow boxes. The bar listens to them and writes to
    // them directly, while size and position are set on the boxes around them.
    start_edit_ = start_box_->spinBox();
    end_edit_ = end_box_->spinBox();

    slider_ = new RangeSlider(Qt::Vertical,
                              RangeSlider::LowerHandle | RangeSlider::UpperHandle | RangeSlider::CurrentHandle, this);
    slider_->setMinimumHeight(200);
    slider_->setFixedWidth(18);

    switch_button_ = new QPushButton(this);
    switch_button_->setObjectName("SwitchButton");
    switch_button_->setFocusPolicy(Qt::NoFocus);
    switch_button_->setCheckable(true);
    switch_button_->setChecked(false);
    switch_button_->setFixedSize(36, 36);
    switch_button_->setIcon(QIcon(":/image/SwitchLayerMode.svg"));
    switch_button_->setIconSize(QSize(24, 24));
    switch_button_->setToolTip(tr("Single Layer"));

    // The bubble sits to the left of the bar, and a child widget is clipped to its parent, so it
    // is made a child of the bar's own parent when there is one. That parent then owns it.
    info_ = new HeightInfoWidget(parent ? parent : this);

    setStyleSheet(
        "QFrame#PAVSliderBarFrame{background-color:#E6394551;border-radius:10px;border:1px solid #14F3F4F4;}"
        "QLabel#StartValueLabel,QLabel#EndValueLabel{background-color:#0DDEE5E9;border-radius:2px;color:#CCF3F4F4;"
        "font-size:14px;}"
        "QPushButton#SwitchButton{background-color:#0DE6E8EA;border:none;border-radius:4px;}"
        "QPushButton#SwitchButton:checked{background-color:#663295FB;}"
        "Kyt--DualArrowSpinBox#StartDualArrowSpinBox QPushButton{background-color:#FFAE43;border:none;border-radius:2px;}"
        "Kyt--DualArrowSpinBox#StartDualArrowSpinBox QPushButton:hover{background-color:#FFC772;}"
        "Kyt--DualArrowSpinBox#StartDualArrowSpinBox QPushButton:pressed{background-color:#FFDDA1;}"
        "Kyt--DualArrowSpinBox#StartDualArrowSpinBox Kyt--SpinBox{background-color:#33FFAE43;color:#FFAE43;font-weight:700;"
        "border:none;}"
        "Kyt--DualArrowSpinBox#StartDualArrowSpinBox Kyt--SpinBox:focus{background-color:#293440;border:1px solid #FFAE43;}"
        "Kyt--DualArrowSpinBox#EndDualArrowSpinBox QPushButton{background-color:#54A9FF;border:none;border-radius:2px;}"
        "Kyt--DualArrowSpinBox#EndDualArrowSpinBox QPushButton:hover{background-color:#65B2FC;}"
        "Kyt--DualArrowSpinBox#EndDualArrowSpinBox QPushButton:pressed{background-color:#98CDFD;}"
        "Kyt--DualArrowSpinBox#EndDualArrowSpinBox Kyt--SpinBox{background-color:#3354A9FF;color:#54A9FF;font-weight:700;"
        "border:none;}"
        "Kyt--DualArrowSpinBox#EndDualArrowSpinBox Kyt--SpinBox:focus{background-color:#293440;border:1px solid #54A9FF;}"
        "QPushButton#UpButton{image:url(:/image/DualArrowSpinBox_UpArrow.svg);}"
        "QPushButton#DownButton{image:url(:/image/DualArrowSpinBox_DownArrow.svg);}"
        "Kyt--SpinBox::up-button,Kyt--SpinBox::down-button{width:0px;height:0px;border:none;}");

    connect(slider_, &RangeSlider::lowerValueChanged, this, &VerticalAnimationBar::onSliderUpdateLower);
    connect(slider_, &RangeSlider::upperValueChanged, this, &VerticalAnimationBar::onSliderUpdateUpper);
    connect(slider_, &RangeSlider::currentValueChanged, this, &VerticalAnimationBar::onSliderUpdateCurrent);
    connect(start_edit_, QOverload<int>::of(&QSpinBox::valueChanged), this, &VerticalAnimationBar::onMinEditFinished);
    connect(end_edit_, QOverload<int>::of(&QSpinBox::valueChanged), this, &VerticalAnimationBar::onMaxEditFinished);
    // clicked comes from the user and not from setChecked, so SetLayerMode can set the button
    // without running this. The tooltip names the mode the next click leads to, and
    // layerModeChanged carries true for several layers and false for one.
    connect(switch_button_, &QPushButton::clicked, this, [this](bool checked) {
        SwitchLayerMode(checked, true);
        switch_button_->setToolTip(checked ? tr("Multi Layer") : tr("Single Layer"));
        emit layerModeChanged(!checked);
    });
    hide();
}

uint64_t VerticalAnimationBar::FromPercent(int percent) const
{
    const uint64_t p = static_cast<uint64_t>(std::clamp(percent, 0, 100));
    return (maximum_ - minimum_) * p / 100 + minimum_;
}

// Converting to per cent and back can lose the exact layer. In a range of 1 to 350, 50 per cent is
// layer 175, but layer 175 gives 174 * 100 / 349 = 49. That is why start_ and end_ hold the layers
// and are not recovered from the slider. A value below the minimum gives 0, as the unsigned
// subtraction would wrap.
int VerticalAnimationBar::Percent(uint64_t value) const
{
    if (maximum_ <= minimum_ || value < minimum_) return 0;
    return static_cast<int>((value - minimum_) * 100 / (maximum_ - minimum_));
}

// With signals blocked, writing a field does not start onMinEditFinished or onMaxEditFinished, so
// the slots can correct both fields freely.
void VerticalAnimationBar::SetFieldValue(SpinBox* field, uint64_t value)
{
    const QSignalBlocker block(field);
    field->setValue(ToField(value));
}

void VerticalAnimationBar::ShowBubble(uint64_t layer)
{
    info_->SetLayer(layer);
    PlaceHeightInfo();
}

void VerticalAnimationBar::setValueRange(uint64_t minHeight, uint64_t maxHeight)
{
    minimum_ = start_ = minHeight;
    maximum_ = end_ = maxHeight;
    for (SpinBox* field : {start_edit_, end_edit_}) {
        const QSignalBlocker block(field);
        field->setRange(ToField(minHeight), ToField(maxHeight));
    }
    SetFieldValue(start_edit_, minHeight);
    SetFieldValue(end_edit_, maxHeight);
    start_value_label_->setText(QString::number(minHeight));
    end_value_label_->setText(QString::number(maxHeight));
    // Fitted to the larger of the two numbers, as labels and fields share one width per kind.
    FitFieldsTo(QString::number(std::max(minHeight, maxHeight)));
    slider_->setLowerValue(0);
    slider_->setUpperValue(100);
    slider_->setCurrentValue(100);
    ShowBubble(maximum_);
}

void VerticalAnimationBar::FitFieldsTo(const QString& widest)
{
    // The labels and fields keep their sizes unless a layer number needs
    // more room (a million layers), then they widen, centred as before.
    start_value_label_->ensurePolished();
    // Style sheet fonts take effect when a widget is polished. Measuring before that would use the
    // default font and give the wrong width.
    start_edit_->ensurePolished();
    const int label_width =
        std::max(48, QFontMetrics(start_value_label_->font()).horizontalAdvance(widest) + 8);
    // The style sheet shows the fields in weight 700, so the text is measured in bold, which tends
    // to run wider than the normal weight.
    QFont bold = start_edit_->font();
    bold.setWeight(QFont::Bold);
    const int box_width = std::max(60, QFontMetrics(bold).horizontalAdvance(widest) + 24);
    // Most range changes need no new widths and stop here, which spares the bar another layout
    // pass.
    if (label_width == start_value_label_->width() && box_width == start_box_->width()) return;
    for (QLabel* label : {start_value_label_, end_value_label_}) label->setFixedSize(label_width, 24);
    for (DualArrowSpinBox* box : {start_box_, end_box_}) box->setFixedSize(box_width, 24);
    if (width() > 0 && height() > 0) SetBarGeometry(x(), y(), width(), height());
}

// Moves the current handle and the bubble only; start_, end_ and the fields keep their values.
void VerticalAnimationBar::setLayer(uint64_t layer)
{
    if (minimum_ < maximum_) {
        // The signed cast turns a layer below the minimum into a small negative number instead of
        // a huge unsigned one: with a range of 1 to 101, layer 0 gives -1 per cent.
        const double percent = std::ceil(static_cast<double>(static_cast<int64_t>(layer - minimum_)) * 100.0 /
                                         static_cast<double>(maximum_ - minimum_));
        slider_->setCurrentValue(static_cast<int>(percent), false);
    }
    ShowBubble(layer);
}

void VerticalAnimationBar::SetLayerHeight(float height)
{
    info_->SetHeight(height);
    PlaceHeightInfo();
}

// In single mode both ends follow whichever handle moves, so the range stays one layer thick.
// Otherwise only the start changes, and the bubble stays where it is.
void VerticalAnimationBar::onSliderUpdateLower(int percent)
{
    const uint64_t v = FromPercent(percent);
    if (v == start_) return;
    start_ = v;
    if (single_) {
        end_ = v;
        ShowBubble(v);
        SetFieldValue(start_edit_, v);
        SetFieldValue(end_edit_, v);
    } else {
        SetFieldValue(start_edit_, v);
    }
    emit rangeChanged(start_, end_);
}

void VerticalAnimationBar::onSliderUpdateUpper(int percent)
{
    const uint64_t v = FromPercent(percent);
    if (v == end_) return;
    end_ = v;
    if (single_) {
        start_ = v;
        ShowBubble(v);
        SetFieldValue(start_edit_, v);
        SetFieldValue(end_edit_, v);
    } else {
        SetFieldValue(end_edit_, v);
    }
    emit rangeChanged(start_, end_);
}

// With several layers shown, this handle merely moves the bubble and leaves the range alone. In
// single mode it picks the layer itself, and rangeChanged goes out even when the layer is the same
// as before.
void VerticalAnimationBar::onSliderUpdateCurrent(int percent)
{
    const uint64_t v = FromPercent(percent);
    if (single_) {
        start_ = end_ = v;
        ShowBubble(v);
        SetFieldValue(start_edit_, v);
        SetFieldValue(end_edit_, v);
        emit rangeChanged(start_, end_);
    } else {
        ShowBubble(v);
    }
}

void VerticalAnimationBar::onMinEditFinished()
{
    uint64_t v = std::max(FromField(start_edit_->value()), minimum_);
    // The upper limit depends on the mode. With end_ at 80 and a maximum of 100, an entry of 90
    // becomes 80 when a range is shown, but stays 90 in single mode, where the end is about to
    // move along.
    v = single_ ? std::min(v, maximum_) : std::min(v, end_);
    if (v == start_ || minimum_ >= maximum_) return;
    start_ = v;
    slider_->setLowerValue(Percent(v), false);
    if (single_) {
        end_ = v;
        slider_->setUpperValue(Percent(v), false);
        SetFieldValue(start_edit_, v);
        SetFieldValue(end_edit_, v);
    } else {
        SetFieldValue(start_edit_, v);
    }
    emit rangeChanged(start_, end_);
}

void VerticalAnimationBar::onMaxEditFinished()
{
    uint64_t v = std::min(FromField(end_edit_->value()), maximum_);
    // The mirror of the start field: a range cannot end below start_, while a single layer may go
    // down to minimum_.
    v = single_ ? std::max(v, minimum_) : std::max(v, start_);
    if (v == end_ || minimum_ >= maximum_) return;
    end_ = v;
    if (single_) {
        start_ = v;
        slider_->setLowerValue(Percent(v), false);
        slider_->setUpperValue(Percent(v), false);
        SetFieldValue(start_edit_, v);
    } else {
        slider_->setUpperValue(Percent(v), false);
    }
    SetFieldValue(end_edit_, v);
    emit rangeChanged(start_, end_);
    ShowBubble(v);
}

// Entering single mode pulls the start up to the end; leaving it brings the remembered start back.
// From 20 to 80, single mode shows layer 80 alone, and returning gives 20 to 80 again. With just
// one layer in the range there is nothing to switch, and the mode stays as it is.
void VerticalAnimationBar::SwitchLayerMode(bool single, bool remember)
{
    if (minimum_ == maximum_) return;
    single_ = single;
    slider_->singleMode = single;
    if (single) {
        // Without remember, an earlier remembered start stays in force and is the one restored
        // later.
        if (remember) remembered_start_ = start_;
        start_ = end_;
        SetFieldValue(start_edit_, start_);
        slider_->setLowerValue(Percent(start_), false);
        slider_->setCurrentValue(Percent(start_), false);
    } else {
        // The layer may have moved below the remembered start in the meantime. With 20 remembered
        // and the single layer now at 10, the start becomes 10, so it does not end up above the
        // end.
        start_ = std::min(remembered_start_, end_);
        SetFieldValue(start_edit_, start_);
        slider_->setLowerValue(Percent(start_), false);
    }
    emit rangeChanged(start_, end_);
}

void VerticalAnimationBar::SetLayerMode(bool single, bool reset, bool remember)
{
    if (reset && single_ && !single) {
        // Back to the full range first.
        for (SpinBox* field : {start_edit_, end_edit_}) {
            const QSignalBlocker block(field);
            field->setRange(ToField(minimum_), ToField(maximum_));
        }
        SetFieldValue(start_edit_, minimum_);
        SetFieldValue(end_edit_, maximum_);
        start_value_label_->setText(QString::number(minimum_));
        end_value_label_->setText(QString::number(maximum_));
        start_ = minimum_;
        end_ = maximum_;
        slider_->setLowerValue(0);
        slider_->setUpperValue(100);
        slider_->setCurrentValue(100);
        ShowBubble(maximum_);
        // SwitchLayerMode, called below, restores the start from this member, so it has to hold
        // the minimum for the full range to survive the switch.
        remembered_start_ = minimum_;
    }
    switch_button_->setChecked(single);
    // setChecked above does not emit clicked, so the mode is switched here by hand, and
    // layerModeChanged is not sent on this path.
    if (single != single_) SwitchLayerMode(single, remember);
}

// With a range shown, the layer becomes the new end and the start is kept. From 20 to 80, a move
// to 50 gives 20 to 50, and a move to 5 gives 20 to 20, because the end cannot drop below the
// start.
void VerticalAnimationBar::MoveToLayer(uint64_t layer)
{
    const uint64_t d = std::clamp(layer, minimum_, std::max(minimum_, maximum_));
    if (single_) {
        ApplyLayerRange(d, d);
    } else {
        ApplyLayerRange(start_, std::max(d, start_));
    }
    ShowBubble(end_);
}

// Two different ends cannot be shown in single mode, so such a range switches it off in the bar,
// the slider and the button alike; equal ends leave the mode unchanged. Only last is capped here,
// so first has to lie within the range already. rangeChanged is sent on each call, even for the
// same range.
void VerticalAnimationBar::ApplyLayerRange(uint64_t first, uint64_t last)
{
    if (first != last && single_) {
        single_ = false;
        slider_->singleMode = false;
        const QSignalBlocker block(switch_button_);
        switch_button_->setChecked(false);
    }
    start_ = first;
    SetFieldValue(start_edit_, start_);
    end_ = std::min(maximum_, last);
    SetFieldValue(end_edit_, end_);
    slider_->setLowerValue(Percent(start_), false);
    slider_->setCurrentValue(Percent(end_), false);
    slider_->setUpperValue(Percent(end_), false);
    emit rangeChanged(start_, end_);
}

void VerticalAnimationBar::SetEditsEnabled(bool enabled)
{
    start_edit_->setEnabled(enabled);
    end_edit_->setEnabled(enabled);
}

// The handle's position goes through global coordinates because the bubble may belong to another
// widget than the slider. Its right edge ends 15 pixels left of the handle's centre: a handle at x
// 400 and a bubble 90 wide put its left edge at 295.
void VerticalAnimationBar::PlaceHeightInfo()
{
    const QPoint centre = slider_->mapToGlobal(slider_->CurrentHandleCenter());
    QPoint top_left(centre.x() - info_->width() - 15, centre.y() - info_->height() / 2);
    if (QWidget* parent = info_->parentWidget()) top_left = parent->mapFromGlobal(top_left);
    info_->move(top_left);
}

void VerticalAnimationBar::moveEvent(QMoveEvent* event)
{
    QFrame::moveEvent(event);
    // A bubble that belongs to the bar's parent does not travel with the bar, so it has to be
    // placed again after a move.
    PlaceHeightInfo();
}

void VerticalAnimationBar::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    PlaceHeightInfo();
}

// Button and start controls are stacked up from the bottom, the end controls down from the top, so
// the button must be placed before the label and the label before the box that refers to it.
void VerticalAnimationBar::SetBarGeometry(int x, int y, int w, int h)
{
    move(x, y);
    setFixedSize(std::max(0, w), std::max(0, h));
    const int label_h = start_value_label_->height();
    switch_button_->move((w - switch_button_->width()) / 2, h - 10 - switch_button_->height());
    start_value_label_->move((w - start_value_label_->width()) / 2, switch_button_->y() - 10 - label_h);
    end_value_label_->move((w - end_value_label_->width()) / 2, 10);
    start_box_->move((w - start_box_->width()) / 2, start_value_label_->y() - 2 - start_box_->height());
    end_box_->move((w - end_box_->width()) / 2, label_h + 12);
    // The 74 makes up the fixed gaps. With h at 600, labels 24 high and a button of 36, the slider
    // is 600 - 96 - 36 - 74 = 394 high and runs from 80 to 474. That leaves 20 pixels to the end
    // box above and to the start box at 494. A bar too short for this gets a height of 0.
    const int slider_height = std::max(0, h - 4 * label_h - switch_button_->height() - 74);
    slider_->setGeometry((w - slider_->width()) / 2, 2 * label_h + 32, slider_->width(), slider_height);
    adjustSize();
    // Comes last because it reads the handle's position, which depends on the slider geometry just
    // set.
    PlaceHeightInfo();
}

} // namespace Kyt
