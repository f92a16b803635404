// A per-cent slider with three handles: the start and end of a shown range
// and a current position inside it.
#pragma once

#include <QLabel>
#include <QWidget>

namespace Kyt {

class RangeSlider : public QWidget
{
    Q_OBJECT
public:
    enum HandleFlag
    {
        LowerHandle = 1,
        UpperHandle = 2,
        CurrentHandle = 4,
    };

    RangeSlider(Qt::Orientation orientation, int handles, QWidget* parent = nullptr);

    int GetMinimum() const { return minimum_; }
    int GetMaximum() const { return maximum_; }
    int GetLowerValue() const { return lower_; }
    int GetUpperValue() const { return upper_; }
    int GetCurrentValue() const { return current_; }

    void SetCurrentHandleEnabled(bool enabled);
    void SetRangeHandlesEnabled(bool enabled);

    // Rectangles of the track and the handles for the present size.
    QRect TrackRect() const;
    QRect LowerHandleRect() const;
    QRect UpperHandleRect() const;
    QRect CurrentHandleRect() const;
    QPoint CurrentHandleCenter() const;

    QSize minimumSizeHint() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Set by the owner: lower, upper and current value move together.
    bool singleMode = false;

signals:
    void lowerValueChanged(int value);
    void upperValueChanged(int value);
    void currentValueChanged(int value);

public slots:
    void setLowerValue(int value, bool emitSignal = true);
    void setUpperValue(int value, bool emitSignal = true);
    void setCurrentValue(int value, bool emitSignal = true);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    float Fraction(int value) const;
    // Pixels the handles travel over; never 0, so tiny sizes do not divide by it.
    int Span() const;
    int Clamp(int value) const { return std::max(minimum_, std::min(maximum_, value)); }
    void StepLower();
    void StepUpper();
    void MoveCurrentTo(int along);

    Qt::Orientation orientation_;
    int minimum_ = 0;
    int maximum_ = 100;
    int interval_ = 100;
    int lower_ = 0;
    int upper_ = 100;
    int current_ = 100;
    bool lower_pressed_ = false;
    bool upper_pressed_ = false;
    bool current_pressed_ = false;
    int press_offset_ = 0;
    bool current_enabled_ = false;
    bool range_enabled_ = false;
    QLabel* lower_label_ = nullptr;
    QLabel* upper_label_ = nullptr;
    QLabel* current_label_ = nullptr;
    static constexpr int kHandleWidth = 8;
    static constexpr int kHandleLength = 18;
};

} // namespace Kyt
