// The step bar (range of moves and the current move) and the layer bar
// (range of layers or one layer, with a bubble naming the current layer),
// both over a three-handle per-cent slider.
#pragma once

#include "range_slider.h"
#include "spin_box.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <cstdint>

namespace Kyt {

// The layer number set here is also the layer bar's current layer:
// VerticalAnimationBar::CurrentLayer() reads it back through Layer(). It starts at 0, and the
// widget has to be kept up to date even while it is not on screen.
class HeightInfoWidget : public QWidget
{
    Q_OBJECT
public:
    explicit HeightInfoWidget(QWidget* parent = nullptr);
    void SetLayer(uint64_t layer);
    void SetHeight(float height);
    uint64_t Layer() const { return layer_; }
    QString LayerText() const;
    QString HeightText() const;

private:
    uint64_t layer_ = 0;
    float height_ = 0;
    QLabel* layer_label_;
    QLabel* height_label_;
};

// Positions are 64-bit steps while the slider speaks in whole per cents, so the exact values live
// in the fields below and not in the slider. In a range of 0 to 1000 there are 1001 steps, and the
// per cents 0 to 100 can name at most 101 of them.
class HorizontalAnimationBar : public QFrame
{
    Q_OBJECT
public:
    explicit HorizontalAnimationBar(QWidget* parent = nullptr);

    void MoveToStep(uint64_t step);
    uint64_t CurrentStep() const;
    void SetPositionInfo(float x, float y, float z, float e, const QString& name, const QString& value);
    void SetEditsEnabled(bool enabled);
    void SetBarGeometry(int x, int y, int width, int height);

    // These three hand out the live child widgets, so whatever a caller changes on them changes
    // the bar itself.
    RangeSlider* slider() const { return slider_; }
    SpinBox* startEdit() const { return start_edit_; }
    SpinBox* endEdit() const { return end_edit_; }
    QString PositionText() const;
    uint64_t Minimum() const { return minimum_; }
    uint64_t Maximum() const { return maximum_; }
    uint64_t RangeStart() const { return start_; }
    uint64_t RangeEnd() const { return end_; }

signals:
    void rangeChanged(uint64_t start, uint64_t end);
    void posChanged(uint64_t pos);

public slots:
    void setValueRange(uint64_t start, uint64_t end);
    void setStep(uint64_t pos);
    void onSliderUpdateLower(int percent);
    void onSliderUpdateUpper(int percent);
    void onSliderUpdateMiddle(int percent);
    void onMinEditFinished();
    void onMaxEditFinished();

private:
    uint64_t FromPercent(int percent) const;
    int TruncatedPercent(uint64_t value) const;
    int CeilPercent(uint64_t value) const;
    void EmitRange();

    // Both limits are 0 until a range is set, so maximum_ - minimum_ can be 0 and must not be
    // divided by unchecked. The values are unsigned: subtracting a larger one wraps to a huge
    // number instead of going below 0.
    uint64_t minimum_ = 0;
    uint64_t maximum_ = 0;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    uint64_t current_ = 0;
    QLabel* steps_label_;
    QFrame* start_frame_;
    QLabel* start_value_label_;
    SpinBox* start_edit_;
    SpinBox* end_edit_;
    QFrame* end_frame_;
    QLabel* end_value_label_;
    RangeSlider* slider_;
    QWidget* info_widget_;
    QLabel* info_label_;
    QLabel* current_step_label_;
};

class VerticalAnimationBar : public QFrame
{
    Q_OBJECT
public:
    explicit VerticalAnimationBar(QWidget* parent = nullptr);

    void SetLayerHeight(float height);
    // The bar has no field for its current layer. The answer comes from the bubble, so info_ must
    // exist before this is called and every change of layer has to reach it.
    uint64_t CurrentLayer() const { return info_->Layer(); }
    void MoveToLayer(uint64_t layer);
    void SetLayerMode(bool single, bool reset, bool remember);
    void SwitchLayerMode(bool single, bool remember);
    void SetEditsEnabled(bool enabled);
    void SetBarGeometry(int x, int y, int width, int height);
    void PlaceHeightInfo();

    RangeSlider* slider() const { return slider_; }
    // Callers get start_edit_ and end_edit_, not the DualArrowSpinBox pair, which has no accessor
    // here.
    SpinBox* startEdit() const { return start_edit_; }
    SpinBox* endEdit() const { return end_edit_; }
    QPushButton* switchButton() const { return switch_button_; }
    HeightInfoWidget* heightInfo() const { return info_; }
    bool IsSingleLayer() const { return single_; }
    uint64_t Minimum() const { return minimum_; }
    uint64_t Maximum() const { return maximum_; }
    uint64_t RangeStart() const { return start_; }
    uint64_t RangeEnd() const { return end_; }

signals:
    void rangeChanged(uint64_t minHeight, uint64_t maxHeight);
    void layerModeChanged(bool isLayerMode);
    void updateCurrentPosEvent(uint64_t layer, uint64_t step);

public slots:
    void setValueRange(uint64_t minHeight, uint64_t maxHeight);
    void setLayer(uint64_t layer);
    void onSliderUpdateLower(int percent);
    void onSliderUpdateUpper(int percent);
    void onSliderUpdateCurrent(int percent);
    void onMinEditFinished();
    void onMaxEditFinished();

protected:
    // Qt calls this when the bar's position within its parent changes.
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Widens the value labels and fields when `widest` does not fit them.
    void FitFieldsTo(const QString& widest);
    uint64_t FromPercent(int percent) const;
    int Percent(uint64_t value) const;
    void ShowBubble(uint64_t layer);
    void ApplyLayerRange(uint64_t first, uint64_t last);
    void SetFieldValue(SpinBox* field, uint64_t value);

    uint64_t minimum_ = 0;
    uint64_t maximum_ = 0;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    bool single_ = false;
    // Kept apart from start_, so that writing a new start does not lose this one.
    uint64_t remembered_start_ = 0;
    QLabel* start_value_label_;
    QLabel* end_value_label_;
    DualArrowSpinBox* start_box_;
    DualArrowSpinBox* end_box_;
    SpinBox* start_edit_;
    SpinBox* end_edit_;
    RangeSlider* slider_;
    QPushButton* switch_button_;
    HeightInfoWidget* info_;
};

} // namespace Kyt
