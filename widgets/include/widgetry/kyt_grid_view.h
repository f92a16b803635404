// KytGridView: places its children in a grid, row by row. Each child takes
// "col_span" columns of the current row, or wraps to the next row when they
// are not free; "skip_rows" moves it down first and starts a fresh row.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QGridLayout>
#include <QPointer>
#include <QVector>

namespace Kyt {

class GridRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(max_cols, int) = 0;          // columns of the grid; 0 or less keeps 12
    QS_FIELD(row0_height, int) = 0;       // minimum height of row 0 when above 0
    QS_FIELD(horizontalSpacing, int) = 0; // grid spacing when above 0
    QS_FIELD(verticalSpacing, int) = 0;
    QS_FIELD(contentsMargins, QString);   // "left,top,right,bottom"; missing numbers are 0
};

class GridItemRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(col_span, int) = 0;       // columns the child spans (0 uses none)
    QS_FIELD(skip_rows, int) = 0;      // rows to move down before placing the child
    QS_FIELD(row_min_height, int) = 0; // minimum height of the child's row when not 0
    QS_FIELD(alignment, QVector<QString>); // "left", "right", "top", "bottom", "center"
};

class WIDGETRY_EXPORT KytGridView : public KytViewImpl {
    Q_OBJECT

public:
    // Beyond these the grid layout's own tables would grow without bound.
    static constexpr int kMaxColumns = 1000;
    static constexpr int kMaxRows = 100000;

    KytGridView();
    KytGridView(const KytGridView& other);
    ~KytGridView() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool AddWidget(QWidget* widget, const QJsonObject& descriptor) override;
    void AfterChildInit(const QJsonObject& descriptor) override;

    // Places one widget (a null widget keeps its cells empty).
    void AddChild(QWidget* widget, int columnSpan, int skipRows, int rowMinHeight, Qt::Alignment alignment);
    QPointer<QGridLayout> layout() const { return m_grid; }
    int rowCount() const;
    int columnCount() const;
    Qt::Alignment getGridItemAlignment(const GridItemRole& role) const;

private:
    GridRole m_role;
    QPointer<QGridLayout> m_grid;
    int m_row = 0;
    int m_freeColumns = 12;
    int m_columns = 12;
    int m_horizontalSpacing = 0;
    int m_verticalSpacing = 0;
    QVector<int> m_margins{0, 0, 0, 0}; // left, top, right, bottom
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytGridView)
