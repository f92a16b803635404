// The number fields of the step and layer bars: a spin box with its own
// focus and hover frame, and one with two small arrow buttons on hover.
#pragma once

#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

namespace Kyt {

// The frame and the editor's place are worked out at paint time from the private fields, so code
// that changes one of them must also call update().
class SpinBox : public QSpinBox
{
    Q_OBJECT
public:
    explicit SpinBox(QWidget* parent = nullptr);

    void SetTextMargins(int left, int top, int right, int bottom);
    void SetSuffixSpacing(int spacing);

signals:
    void EnterPress();
    void FocusOut();
    // Sent when the mouse is released over either arrow, even if a limit kept the value from
    // changing.
    void valueChangedByClick(int value);

public slots:
    void onValueChanged(int value);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;

private:
    // Wins over hover_ when both are set.
    bool focus_ = false;
    bool hover_ = false;
    int margin_left_ = 10, margin_top_ = 0, margin_right_ = 10, margin_bottom_ = 0;
    int suffix_spacing_ = 4;
};

// The field and arrows are Qt children of this widget and are deleted with it.
class DualArrowSpinBox : public QWidget
{
    Q_OBJECT
public:
    explicit DualArrowSpinBox(QWidget* parent = nullptr);

    SpinBox* spinBox() const { return spin_box_; }
    QPushButton* upButton() const { return up_button_; }
    QPushButton* downButton() const { return down_button_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    SpinBox* spin_box_;
    QPushButton* up_button_;
    QPushButton* down_button_;
    // True from the field's FocusIn to its FocusOut; meanwhile hovering does not bring up the
    // arrows.
    bool editing_ = false;
};

} // namespace Kyt
