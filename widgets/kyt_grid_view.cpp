/*
 * Places child widgets in a grid from left to right and starts a new row when the next one does
 * not fit. InitSelf reads the role and makes the layout; AddWidget turns a child's descriptor into
 * arguments for AddChild, which moves the shared cursor m_row and m_freeColumns. InitSelf has to
 * come first: without m_grid a child would move the cursor but be placed nowhere.
 */
#include <widgetry/kyt_grid_view.h>

#include <QDebug>

namespace Kyt {

KytGridView::KytGridView() = default;

KytGridView::KytGridView(const KytGridView&) : KytGridView() {}

KytGridView::~KytGridView() = default;

void KytGridView::InitSelf(const QJsonObject& descriptor)
{
    setAttribute(Qt::WA_StyledBackground);
    m_role.fromJson(descriptor);
    // A max_cols of 0 or less keeps the count the members start with. m_freeColumns has to follow
    // m_columns, as a child's column is the difference of the two.
    if (m_role.max_cols > 0) {
        if (m_role.max_cols > kMaxColumns)
            qCritical().noquote() << "Kyt::KytGridView::InitSelf: max_cols" << m_role.max_cols << "of"
                                  << objectName() << "is more than" << kMaxColumns << "; using" << kMaxColumns;
        m_columns = qMin(m_role.max_cols, kMaxColumns);
        m_freeColumns = m_columns;
    }
    if (m_role.horizontalSpacing > 0)
        m_horizontalSpacing = m_role.horizontalSpacing;
    if (m_role.verticalSpacing > 0)
        m_verticalSpacing = m_role.verticalSpacing;
    if (!m_role.contentsMargins.isEmpty()) {
        // Parts that are no number give 0; a list shorter than four is padded
        // with 0 rather than read past its end.
        const QStringList parts = m_role.contentsMargins.split(QLatin1Char(','), Qt::KeepEmptyParts);
        // Without the clear, the new numbers would land behind the old ones and at(0) to at(3)
        // would still read those. "5,,7" ends up as 5, 0, 7, 0.
        m_margins.clear();
        for (const QString& part : parts)
            m_margins.append(part.toInt(nullptr, 10));
        while (m_margins.size() < 4)
            m_margins.append(0);
    }

    m_grid = new QGridLayout();
    m_grid->setContentsMargins(m_margins.at(0), m_margins.at(1), m_margins.at(2), m_margins.at(3));
    m_grid->setHorizontalSpacing(m_horizontalSpacing);
    m_grid->setVerticalSpacing(m_verticalSpacing);
    setLayout(m_grid);
}

Qt::Alignment KytGridView::getGridItemAlignment(const GridItemRole& role) const
{
    Qt::Alignment alignment;
    // Words add up: "right" and "top" give the top right corner. With no known word the alignment
    // stays empty, and the layout lets the widget fill its cell.
    for (const QString& word : role.alignment) {
        if (word == QLatin1String("left"))
            alignment |= Qt::AlignLeft;
        else if (word == QLatin1String("right"))
            alignment |= Qt::AlignRight;
        else if (word == QLatin1String("top"))
            alignment |= Qt::AlignTop;
        else if (word == QLatin1String("bottom"))
            alignment |= Qt::AlignBottom;
        else if (word == QLatin1String("center"))
            alignment |= Qt::AlignCenter;
        else
            qDebug().noquote() << QStringLiteral("The alignment %1 does not exist").arg(word);
    }
    return alignment;
}

bool KytGridView::AddWidget(QWidget* widget, const QJsonObject& descriptor)
{
    GridItemRole role;
    role.fromJson(descriptor);
    AddChild(widget, role.col_span, role.skip_rows, role.row_min_height, getGridItemAlignment(role));
    return true;
}

void KytGridView::AddChild(QWidget* widget, int columnSpan, int skipRows, int rowMinHeight, Qt::Alignment alignment)
{
    if (columnSpan > m_columns) {
        qDebug() << "max colSpan allowed is " << m_columns << "\n";
        return;
    }
    // Negative spans or skips would walk the counters backwards onto placed
    // children, and rows without bound would make the grid's tables grow
    // without bound: such a child is left out like one that is too wide.
    if (columnSpan < 0 || skipRows < 0 || skipRows > kMaxRows - m_row - 1) {
        qCritical().noquote() << "Kyt::KytGridView::AddChild: a child of" << objectName() << "with col_span"
                              << columnSpan << "and skip_rows" << skipRows << "at row" << m_row
                              << "cannot be placed; it is left out";
        return;
    }
    // The limit above is written as a subtraction so that a huge skip cannot overflow this sum.
    m_row += skipRows;
    // A skip starts at column 0, whatever was left of the old row. Without one, four columns and
    // spans of 3 and 2 go like this: the first leaves 1 free, the second needs 2, moves down a row
    // and leaves 2.
    if (skipRows > 0) {
        m_freeColumns = m_columns;
    } else if (columnSpan > m_freeColumns) {
        m_row += 1;
        m_freeColumns = m_columns;
    }
    if (widget && m_grid) {
        // A span of 0 uses up no column; the grid layout still needs one cell.
        m_grid->addWidget(widget, m_row, m_columns - m_freeColumns, 1, qMax(1, columnSpan), alignment);
        if (rowMinHeight != 0)
            m_grid->setRowMinimumHeight(m_row, rowMinHeight);
    }
    // Counted even when widget is null, which leaves a gap as wide as the span.
    m_freeColumns -= columnSpan;
}

void KytGridView::AfterChildInit(const QJsonObject&)
{
    // Replaces a minimum height that a child in row 0 has set through row_min_height.
    if (m_role.row0_height > 0 && m_grid)
        m_grid->setRowMinimumHeight(0, m_role.row0_height);
}

int KytGridView::rowCount() const
{
    // A QGridLayout without items already reports one row, so 0 means that InitSelf has not run.
    return m_grid ? m_grid->rowCount() : 0;
}

int KytGridView::columnCount() const
{
    return m_grid ? m_grid->columnCount() : 0;
}

} // namespace Kyt
