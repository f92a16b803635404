// The colour legend of a numeric colour scheme: eleven colours from the
// minimum to the maximum value, as one gradient bar or as eleven cells, with
// the value of each step written under or over it.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QWidget>

namespace Kyt {

// One colour cell of the banded scale; it paints in its palette's text
// colour, which the legend sets through the style sheet.
class BandedWidget : public QWidget
{
    Q_OBJECT
public:
    // Arrow modes: 0 on top and below, 1 on top, 2 below, other none.
    BandedWidget(int arrowMode, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int arrow_mode_;
};

class NephogramWidget : public QFrame
{
    Q_OBJECT
public:
    // Edge modes: 0 both margins, 1 no bottom margin, 2 no top margin.
    NephogramWidget(bool banded, int edgeMode, bool negative, QWidget* parent = nullptr);

    void SetDecimals(int decimals) { decimals_ = decimals; }
    void SetValueRange(float minimum, float maximum);
    void SetBanded(bool banded);
    bool IsBanded() const { return banded_; }

    QStringList LabelTexts() const;
    const QList<QLabel*>& ValueLabels() const { return labels_; }
    const QList<BandedWidget*>& Cells() const { return cells_; }
    QWidget* BarRow() const { return bar_row_; }
    QWidget* BandRow() const { return band_row_; }

    static const QStringList& ScaleColorNames();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* bar_row_;
    QWidget* band_row_;
    QList<BandedWidget*> cells_;
    QList<QLabel*> labels_;
    bool banded_;
    int edge_mode_;
    bool negative_;
    int decimals_ = 1;
    float minimum_ = 0;
    float maximum_ = 0;
};

} // namespace Kyt
