/*
 * Checks the viewer's controls by driving real widgets with synthetic mouse, key, hover and focus
 * events and reading back their values, signals, texts and geometry. The slider and spin box cases
 * build their widgets on the spot, while the step and layer bars get a fresh bar with a known
 * range from a fixture before each case. Signal spies count from the moment they are made, so
 * where a spy is created decides which earlier changes it includes. The legend cases compare
 * eleven label texts and their positions. The widgets need a running QApplication.
 */
#include "animation_bar.h"
#include "nephogram_widget.h"
#include "range_slider.h"
#include "spin_box.h"

#include <QApplication>
#include <QHoverEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Kyt;

namespace {

// The parent owns the slider, so the caller must keep the parent alive and not delete the result.
// On the scale of 0 to 100, 200 pixels of travel make 2 pixels per value.
RangeSlider* MakeSlider(QWidget& parent, bool current_enabled = true)
{
    auto* slider = new RangeSlider(Qt::Horizontal, 7, &parent);
    slider->setGeometry(0, 0, 218, 44); // 200 pixels of travel
    slider->SetRangeHandlesEnabled(true);
    slider->SetCurrentHandleEnabled(current_enabled);
    return slider;
}

} // namespace

// A press on the track beside a handle moves that handle by 10 values, wherever on that side it
// lands, and the result is held within 0 to 100.
TEST(RangeSlider, PressesBesideTheHandlesStepByATenth)
{
    QWidget parent;
    RangeSlider* slider = MakeSlider(parent);
    QSignalSpy lower(slider, &RangeSlider::lowerValueChanged);
    slider->setLowerValue(5);
    const QRect upper_rect = slider->UpperHandleRect();
    // Left of the lower handle, inside the track: down by 10, not below 0.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->LowerHandleRect().x() - 1, 35));
    EXPECT_EQ(slider->GetLowerValue(), 0);
    // The spy was made before setLowerValue(5), so it holds that change and the press: 5, then 5 -
    // 10 held at 0.
    ASSERT_EQ(lower.count(), 2);
    EXPECT_EQ(lower.last().at(0).toInt(), 0);

    slider->setUpperValue(60);
    // Both spies start after the setter, so the one signal each expects comes from the press
    // alone. The current value goes along with the upper handle from 60 to 70.
    QSignalSpy upper(slider, &RangeSlider::upperValueChanged);
    QSignalSpy current(slider, &RangeSlider::currentValueChanged);
    const QRect moved_upper = slider->UpperHandleRect();
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(moved_upper.x() + 20, 35));
    EXPECT_EQ(slider->GetUpperValue(), 70);
    EXPECT_EQ(slider->GetCurrentValue(), 70);
    EXPECT_EQ(upper.count(), 1);
    EXPECT_EQ(current.count(), 1);
    // 92 + 10 would be 102, so this press shows the limit at the top end.
    slider->setUpperValue(92);
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->TrackRect().right() - 1, 35));
    EXPECT_EQ(slider->GetUpperValue(), 100);
    Q_UNUSED(upper_rect);
}

// Both sliders lie at the same place in one parent, which does no harm because each press is sent
// straight to its own widget.
TEST(RangeSlider, APressBetweenTheHandlesMovesTheCurrentValueOnlyWhenItsHandleIsEnabled)
{
    QWidget parent;
    RangeSlider* disabled = MakeSlider(parent, false);
    QSignalSpy quiet(disabled, &RangeSlider::currentValueChanged);
    QTest::mousePress(disabled, Qt::LeftButton, {}, QPoint(100, 35));
    EXPECT_EQ(disabled->GetCurrentValue(), 100);
    EXPECT_EQ(quiet.count(), 0);

    RangeSlider* enabled = MakeSlider(parent, true);
    QSignalSpy moved(enabled, &RangeSlider::currentValueChanged);
    QTest::mousePress(enabled, Qt::LeftButton, {}, QPoint(100, 35));
    // Pixel 100 is half of the 200 pixels of travel, hence 50.
    EXPECT_EQ(enabled->GetCurrentValue(), 50);
    EXPECT_EQ(moved.count(), 1);
}

// Dragging one handle far past the other must leave the two equal, never crossed.
TEST(RangeSlider, DraggedHandlesStopAtEachOther)
{
    QWidget parent;
    RangeSlider* slider = MakeSlider(parent, false);
    slider->setLowerValue(10);
    slider->setUpperValue(50);
    const QRect lower = slider->LowerHandleRect();
    QTest::mousePress(slider, Qt::LeftButton, {}, lower.center());
    // The move is built by hand so that it carries the held left button, which marks it as a drag.
    QMouseEvent drag(QEvent::MouseMove, QPointF(210, 35), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &drag);
    EXPECT_EQ(slider->GetLowerValue(), 50);
    // The release ends the first drag, so that the next press can pick up the other handle.
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(210, 35));

    slider->setLowerValue(30);
    slider->setUpperValue(80);
    QTest::mousePress(slider, Qt::LeftButton, {}, slider->UpperHandleRect().center());
    QMouseEvent back(QEvent::MouseMove, QPointF(5, 35), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &back);
    EXPECT_EQ(slider->GetUpperValue(), 30);
    // The current value may not stay above the range, so it comes down to 30 with the upper
    // handle.
    EXPECT_EQ(slider->GetCurrentValue(), 30);
}

// In the normal mode the current value is held between the lower and upper values, here 20 and 80.
// In single mode the three values are one, and setting either end moves the other two.
TEST(RangeSlider, SetValuesFollowSingleModeAndClampTheCurrentValue)
{
    RangeSlider slider(Qt::Horizontal, 7);
    slider.setUpperValue(80);
    slider.setLowerValue(20);
    EXPECT_EQ(slider.GetCurrentValue(), 80); // lower moves current to upper
    QSignalSpy current(&slider, &RangeSlider::currentValueChanged);
    slider.setCurrentValue(95); // clamped to 80: unchanged, no signal
    EXPECT_EQ(current.count(), 0);
    slider.setCurrentValue(5);
    EXPECT_EQ(slider.GetCurrentValue(), 20);
    // Only the second call counts: 5 is raised to 20, a real change from 80.
    EXPECT_EQ(current.count(), 1);

    slider.singleMode = true;
    slider.setLowerValue(40);
    EXPECT_EQ(slider.GetUpperValue(), 40);
    EXPECT_EQ(slider.GetCurrentValue(), 40);
    slider.setUpperValue(60);
    EXPECT_EQ(slider.GetLowerValue(), 60);
    slider.setCurrentValue(10);
    // With both ends at 60 there is no other value left to take, so 10 becomes 60.
    EXPECT_EQ(slider.GetCurrentValue(), 60);
}

// A width of 218 leaves 200 pixels of travel, so 18 leaves none, and a position cannot be divided
// by the travel. The vertical slider is made even shorter, at 16.
TEST(RangeSlider, TinySlidersNeitherDivideByZeroNorCrash)
{
    for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        RangeSlider slider(orientation, 7);
        slider.SetRangeHandlesEnabled(true);
        slider.SetCurrentHandleEnabled(true);
        slider.resize(orientation == Qt::Horizontal ? QSize(18, 44) : QSize(18, 16));
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(5, 5));
        QMouseEvent drag(QEvent::MouseMove, QPointF(9, 9), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slider, &drag);
        // Rendering into a pixmap runs the paint code without showing the slider.
        slider.grab();
        EXPECT_GE(slider.GetCurrentValue(), 0);
        EXPECT_LE(slider.GetCurrentValue(), 100);
    }
}

// The key goes to the box itself, whose handler swallows the comma before the editor can see it.
// Return is sent afterwards to show that other keys still get through.
TEST(SpinBox, IgnoresTheCommaKey)
{
    SpinBox box;
    box.setValue(12);
    auto* editor = box.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setCursorPosition(2);
    QTest::keyClick(&box, Qt::Key_Comma);
    EXPECT_EQ(editor->text(), "12");
    QSignalSpy enter(&box, &SpinBox::EnterPress);
    QTest::keyClick(&box, Qt::Key_Return);
    // A key click is a press and a release, and only the press emits the signal.
    EXPECT_EQ(enter.count(), 1);
}

// Hover and focus events are sent by hand, so the result does not depend on where the real pointer
// is.
TEST(DualArrowSpinBox, ShowsArrowsOnHoverUnlessItsFieldIsBeingEdited)
{
    DualArrowSpinBox box;
    box.resize(60, 24);
    // isVisible() is false for a child of a hidden window, so the box must be shown before its
    // arrows can be checked.
    box.show();
    QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(-1, -1));
    QApplication::sendEvent(&box, &enter);
    EXPECT_TRUE(box.upButton()->isVisible());
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(5, 5));
    QApplication::sendEvent(&box, &leave);
    EXPECT_FALSE(box.upButton()->isVisible());

    // The focus event goes to the inner field, since the filter starts an edit only for that
    // widget. The same hover that showed the arrows above must now leave them hidden.
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(box.spinBox(), &focus);
    QApplication::sendEvent(&box, &enter);
    EXPECT_FALSE(box.upButton()->isVisible());
    EXPECT_FALSE(box.downButton()->isVisible());
}

// The range of 100 to 200 makes one slider value equal one step: slider value v stands for step
// 100 + v. The parent deletes the bar.
class StepBar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        parent_.resize(1000, 200);
        bar_ = new HorizontalAnimationBar(&parent_);
        bar_->SetBarGeometry(10, 10, 800, 90);
        bar_->setValueRange(100, 200);
    }
    QWidget parent_;
    HorizontalAnimationBar* bar_ = nullptr;
};

TEST_F(StepBar, TheCurrentHandleMovesTheStepOnce)
{
    QSignalSpy pos(bar_, &HorizontalAnimationBar::posChanged);
    bar_->onSliderUpdateMiddle(50);
    ASSERT_EQ(pos.count(), 1);
    EXPECT_EQ(pos.last().at(0).toULongLong(), 150u);
    EXPECT_EQ(bar_->CurrentStep(), 150u);
    bar_->onSliderUpdateMiddle(50);
    // Repeating the same position is no change, so the count stays at 1.
    EXPECT_EQ(pos.count(), 1);
}

// One edit must reach the slider, the current step and the range together: (150 - 100) of 100
// steps puts the upper handle at 50, and each signal goes out once.
TEST_F(StepBar, TypingAnEndMovesTheUpperHandleAndTheCurrentStep)
{
    QSignalSpy pos(bar_, &HorizontalAnimationBar::posChanged);
    QSignalSpy range(bar_, &HorizontalAnimationBar::rangeChanged);
    bar_->endEdit()->setValue(150);
    EXPECT_EQ(bar_->slider()->GetUpperValue(), 50);
    ASSERT_EQ(pos.count(), 1);
    EXPECT_EQ(pos.last().at(0).toULongLong(), 150u);
    ASSERT_EQ(range.count(), 1);
    EXPECT_EQ(range.last().at(0).toULongLong(), 100u);
    EXPECT_EQ(range.last().at(1).toULongLong(), 150u);
}

TEST_F(StepBar, StartValuesAreClampedToTheRange)
{
    QSignalSpy range(bar_, &HorizontalAnimationBar::rangeChanged);
    bar_->endEdit()->setValue(150);
    bar_->startEdit()->setValue(180); // above the range end
    EXPECT_EQ(bar_->RangeStart(), 150u);
    // The field is written back too, so it does not go on showing the refused 180.
    EXPECT_EQ(bar_->startEdit()->value(), 150);
    bar_->startEdit()->setValue(0); // below the minimum: the field's own range holds it at 100
    EXPECT_EQ(bar_->RangeStart(), 100u);
    // One signal for each accepted change: the end to 150, the start to 150, the start to 100.
    EXPECT_EQ(range.count(), 3);
}

// The range end limits the handles but not this call, which is bounded only by the full range of
// 100 to 200.
TEST_F(StepBar, MoveToStepReachesBeyondTheRangeEndButNotTheMaximum)
{
    bar_->endEdit()->setValue(150);
    QSignalSpy pos(bar_, &HorizontalAnimationBar::posChanged);
    bar_->MoveToStep(170);
    EXPECT_EQ(bar_->CurrentStep(), 170u);
    bar_->MoveToStep(900);
    EXPECT_EQ(bar_->CurrentStep(), 200u);
    bar_->MoveToStep(200);
    // The moves to 170 and 200 count; asking for 200 again while already there does not.
    EXPECT_EQ(pos.count(), 2);
    bar_->MoveToStep(10);
    EXPECT_EQ(bar_->CurrentStep(), 100u);
}

// From 7 to 7 there are no steps to spread the slider over, so slider moves and setStep() alike
// must leave the step at 7 and send nothing.
TEST_F(StepBar, ABarWithoutARangeIgnoresEveryChange)
{
    bar_->setValueRange(7, 7);
    QSignalSpy pos(bar_, &HorizontalAnimationBar::posChanged);
    QSignalSpy range(bar_, &HorizontalAnimationBar::rangeChanged);
    bar_->onSliderUpdateLower(30);
    bar_->onSliderUpdateUpper(60);
    bar_->onSliderUpdateMiddle(40);
    bar_->setStep(9);
    EXPECT_EQ(pos.count(), 0);
    EXPECT_EQ(range.count(), 0);
    EXPECT_EQ(bar_->CurrentStep(), 7u);
}

// Whole numbers lose their decimals and 0.3f reads 0.3 without float noise. An empty name and
// value drop the last part altogether, while the space after the E number stays.
TEST_F(StepBar, PositionInfoWritesTheShortestNumbers)
{
    bar_->SetPositionInfo(150.5f, 20, 0.3f, 1.25f, "Speed", "25");
    EXPECT_EQ(bar_->PositionText(), QString("X:150.5 Y:20 Z:0.3 ") + QChar(0x25B3) + "E:1.25 Speed:25 ");
    bar_->SetPositionInfo(1, 2, 3, 4, QString(), QString());
    EXPECT_EQ(bar_->PositionText(), QString("X:1 Y:2 Z:3 ") + QChar(0x25B3) + "E:4 ");
}

// The bar stands at x 300 in a parent 400 wide, which leaves room on its left for the bubble that
// names the layer.
class LayerBar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        parent_.resize(400, 800);
        bar_ = new VerticalAnimationBar(&parent_);
        bar_->SetBarGeometry(300, 10, 80, 700);
        bar_->setValueRange(1, 100);
        parent_.show();
        bar_->show();
    }
    QWidget parent_;
    VerticalAnimationBar* bar_ = nullptr;
};

// Single layer mode pulls the start up to the end, 5 to 40 becoming 40 to 40, and keeps the 5
// aside. Leaving the mode brings the 5 back, even after the layer has been moved in between.
TEST_F(LayerBar, SingleLayerModeRemembersTheRangeStart)
{
    bar_->startEdit()->setValue(5);
    bar_->endEdit()->setValue(40);
    QSignalSpy range(bar_, &VerticalAnimationBar::rangeChanged);
    QSignalSpy mode(bar_, &VerticalAnimationBar::layerModeChanged);
    bar_->switchButton()->click();
    EXPECT_TRUE(bar_->IsSingleLayer());
    EXPECT_EQ(bar_->RangeStart(), 40u);
    EXPECT_EQ(bar_->RangeEnd(), 40u);
    EXPECT_EQ(bar_->switchButton()->toolTip(), "Multi Layer");
    ASSERT_EQ(mode.count(), 1);
    EXPECT_FALSE(mode.last().at(0).toBool());
    bar_->switchButton()->click();
    EXPECT_EQ(bar_->RangeStart(), 5u);
    EXPECT_EQ(bar_->RangeEnd(), 40u);

    bar_->switchButton()->click();
    bar_->MoveToLayer(20);
    EXPECT_EQ(bar_->RangeStart(), 20u);
    EXPECT_EQ(bar_->RangeEnd(), 20u);
    bar_->switchButton()->click();
    EXPECT_EQ(bar_->RangeStart(), 5u);
    EXPECT_EQ(bar_->RangeEnd(), 20u);
    // Four clicks and one move each change the range after the spy was made, so at least 5 signals
    // are due.
    EXPECT_GE(range.count(), 5);
}

// MoveToLayer() moves the end of the range, so its lower bound is the start, 30, and not the first
// layer. Above, it stops at the last layer, 100.
TEST_F(LayerBar, MovingDownNeverPutsTheEndBelowTheStart)
{
    bar_->startEdit()->setValue(30);
    bar_->MoveToLayer(10);
    EXPECT_EQ(bar_->RangeStart(), 30u);
    EXPECT_EQ(bar_->RangeEnd(), 30u);
    bar_->MoveToLayer(0);
    EXPECT_EQ(bar_->RangeEnd(), 30u);
    bar_->MoveToLayer(1000);
    EXPECT_EQ(bar_->RangeEnd(), 100u);
    EXPECT_EQ(bar_->CurrentLayer(), 100u);
}

// Single mode has to be on first, or the return to the full range of 1 to 100 would prove nothing.
TEST_F(LayerBar, ALoadReturnsToTheFullRangeInRangeMode)
{
    bar_->switchButton()->click();
    ASSERT_TRUE(bar_->IsSingleLayer());
    bar_->SetLayerMode(false, true, true);
    EXPECT_FALSE(bar_->IsSingleLayer());
    EXPECT_FALSE(bar_->switchButton()->isChecked());
    EXPECT_EQ(bar_->RangeStart(), 1u);
    EXPECT_EQ(bar_->RangeEnd(), 100u);
}

TEST_F(LayerBar, AMillionLayersFitTheLabelsAndFields)
{
    // The labels and fields widen to what a million layers need, centred in the bar.
    const QLabel* top = nullptr;
    // Keeps the last label found under this name; the text check below confirms that it is the one
    // showing the maximum.
    for (QLabel* label : bar_->findChildren<QLabel*>("EndValueLabel")) top = label;
    ASSERT_TRUE(top);
    EXPECT_EQ(top->width(), 48);
    bar_->setValueRange(1, 1000000);
    EXPECT_EQ(top->text(), "1000000");
    EXPECT_GE(top->width(), top->fontMetrics().horizontalAdvance("1000000") + 4);
    // Compares centres, so a label that grew to one side only would fail.
    EXPECT_EQ(top->x() + top->width() / 2, bar_->width() / 2);
    // Measured in bold on a copy of the font, so the field must have room for the digits in that
    // weight as well.
    QFont bold = bar_->endEdit()->font();
    bold.setWeight(QFont::Bold);
    EXPECT_GE(bar_->endEdit()->width(), QFontMetrics(bold).horizontalAdvance("1000000"));
    // A small file afterwards gets the usual sizes back.
    bar_->setValueRange(1, 100);
    EXPECT_EQ(top->width(), 48);
}

TEST_F(LayerBar, TheBubbleNamesTheLayerAndItsHeightLeftOfTheMark)
{
    bar_->setLayer(12);
    bar_->SetLayerHeight(3.6f);
    HeightInfoWidget* bubble = bar_->heightInfo();
    EXPECT_EQ(bubble->LayerText(), "12");
    EXPECT_EQ(bubble->HeightText(), "3.60mm");
    // A height near the largest float must switch to the short exponent form instead of writing
    // out 39 digits.
    bar_->SetLayerHeight(3.4e38f);
    EXPECT_EQ(bubble->HeightText(), "3.4e+38mm");
    bar_->SetLayerHeight(3.6f);
    EXPECT_EQ(bar_->CurrentLayer(), 12u);
    const QPoint mark = bar_->slider()->mapTo(&parent_, bar_->slider()->CurrentHandleCenter());
    // QRect::right() is x + width - 1, so the added 1 gives the true edge; the bubble ends 15
    // pixels left of the handle's centre. The mark is mapped into the parent because the bubble's
    // geometry is in the parent's coordinates.
    EXPECT_EQ(bubble->geometry().right() + 1 + 15, mark.x());
    EXPECT_EQ(bubble->y(), mark.y() - bubble->height() / 2);
}

// The legend writes eleven values from the floor of the minimum to the
// ceiling of the maximum at the legend's decimals.
struct LegendCase
{
    // The two may be equal or reversed, as in 12 to 12 and 10 to 0.
    float minimum, maximum;
    int decimals;
    QStringList labels;
};

TEST(NephogramWidget, LabelsFollowTheRangeAndDecimals)
{
    // This Qt writes 12.5 with no decimals as "13" (half away from zero), so
    // the sixth label of 12.3 to 12.3 (12 + 5 x 0.1 = 12.5) reads 13.
    ASSERT_EQ(QString::number(12.5, 'f', 0), "13");
    // Each label is the rounded minimum plus i tenths of the rounded span: for 0.15 to 0.47 the
    // step is 0.032, so the fourth is 0.246, written 0.25. The float 0.2f lies slightly above 0.2,
    // yet its ceiling must not jump to 0.3. From -3.4e38 to 3.4e38 the span of 6.8e38 is more than
    // a float can hold.
    const LegendCase cases[] = {
        {0.15f, 0.47f, 2, {"0.15", "0.18", "0.21", "0.25", "0.28", "0.31", "0.34", "0.37", "0.41", "0.44", "0.47"}},
        {20, 210, 0, {"20", "39", "58", "77", "96", "115", "134", "153", "172", "191", "210"}},
        {12.3f, 12.3f, 0, {"12", "12", "12", "12", "12", "13", "13", "13", "13", "13", "13"}},
        {12, 12, 0, QVector<QString>(11, "12").toList()},
        {0.2f, 0.2f, 1, QVector<QString>(11, "0.2").toList()},
        {10, 0, 0, {"10", "9", "8", "7", "6", "5", "4", "3", "2", "1", "0"}},
        // A file's wild numbers: a few digits each, not forty that run into
        // each other, and no "inf" from scaling the range.
        {0.85f, 1.2e20f, 2, {"0.85", "1.2e+19", "2.4e+19", "3.6e+19", "4.8e+19", "6e+19", "7.2e+19", "8.4e+19",
                             "9.6e+19", "1.08e+20", "1.2e+20"}},
        {-3.4e38f, 3.4e38f, 2, {"-3.4e+38", "-2.72e+38", "-2.04e+38", "-1.36e+38", "-6.8e+37", "0.00", "6.8e+37",
                                "1.36e+38", "2.04e+38", "2.72e+38", "3.4e+38"}},
    };
    for (const LegendCase& c : cases) {
        NephogramWidget legend(true, 0, false);
        legend.resize(234, 68);
        legend.SetDecimals(c.decimals);
        legend.SetValueRange(c.minimum, c.maximum);
        EXPECT_EQ(legend.LabelTexts(), c.labels) << c.minimum << " to " << c.maximum;
    }
}

// The resize comes after the labels were first placed, and banding is switched on later still, so
// labels left at their old positions would miss the cells.
TEST(NephogramWidget, LabelsStayOverTheirCellsAfterAResize)
{
    QWidget parent;
    auto* legend = new NephogramWidget(false, 0, false, &parent);
    legend->SetDecimals(0);
    legend->resize(234, 68);
    parent.show();
    legend->SetValueRange(0, 100);
    legend->resize(400, 68);
    // Layout changes are delivered as posted events, so the queue must run before any geometry is
    // read.
    QApplication::processEvents();
    legend->SetBanded(true);
    QApplication::processEvents();
    for (int i = 0; i < 11; ++i) {
        const QLabel* label = legend->ValueLabels()[i];
        // A cell's geometry is relative to the band row, so it is shifted by the row's position to
        // compare with the labels, which lie in the legend itself.
        const QRect cell = legend->Cells()[i]->geometry().translated(legend->BandRow()->pos());
        EXPECT_NEAR(label->geometry().center().x(), cell.center().x(), 1) << "label " << i;
        // Even labels sit above the band at y 12 and odd ones below at 58, so neighbours do not
        // compete for width. One pixel of tolerance allows for integer centres.
        EXPECT_NEAR(label->geometry().center().y(), i % 2 == 0 ? 12 : 58, 1);
    }
    EXPECT_TRUE(legend->BandRow()->isVisible());
    EXPECT_FALSE(legend->BarRow()->isVisible());
}
