/*
 * Puts child views in a vertically scrolling column and scrolls to the one whose object name the
 * bound data holds. InitSelf builds the scroll area with its contents widget, AddWidget appends to
 * the contents' layout, and AfterChildInit closes the column and fixes its width. Resizing keeps
 * that width equal to the scroll area's. The position accessors answer 0 or do nothing while there
 * is no scroll area.
 */
#include <widgetry/kyt_scroll_area.h>

#include <QScrollBar>
#include <QSpacerItem>

namespace Kyt {

KytScrollArea::KytScrollArea() = default;

KytScrollArea::KytScrollArea(const KytScrollArea&) : KytScrollArea() {}

KytScrollArea::~KytScrollArea() = default;

void KytScrollArea::InitSelf(const QJsonObject& descriptor)
{
    // The base call comes first because this method creates no layout for the view itself, yet
    // adds the scroll area to layout() further down.
    KytViewImpl::InitSelf(descriptor);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_scrollArea->setWidgetResizable(true);
    m_contents = new QWidget();
    m_contents->setObjectName(QStringLiteral("ScrollAreaWidgetContents"));
    m_contents->setAttribute(Qt::WA_StyledBackground);
    m_contentsLayout = new QVBoxLayout(m_contents);
    m_contentsLayout->setContentsMargins(0, 0, 0, 0);
    m_contentsLayout->setSpacing(0);
    m_contents->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The contents widget was created without a parent; the scroll area takes ownership of it
    // here.
    m_scrollArea->setWidget(m_contents);
    // The bar is hidden, but its value can still change from code, so its signal is connected as
    // well.
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_scrollArea->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &KytScrollArea::HorizontalScrollBarValueChanged);
    connect(m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &KytScrollArea::VerticalScrollBarValueChanged);
    layout()->addWidget(m_scrollArea);
    SetChildHost(m_contents);
}

bool KytScrollArea::AddWidget(QWidget* widget, const QJsonObject&)
{
    if (!widget || !m_contentsLayout)
        return false;
    m_contentsLayout->addWidget(widget);
    return true;
}

void KytScrollArea::AfterChildInit(const QJsonObject&)
{
    // The spacer takes the surplus height and keeps short content at the top. It has to follow the
    // children: a widget added later would land below it.
    m_contentsLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Expanding));
    m_contents->setMinimumWidth(m_scrollArea->width());
    m_contents->setMaximumWidth(m_scrollArea->width());
}

void KytScrollArea::resizeEvent(QResizeEvent* event)
{
    KytViewImpl::resizeEvent(event);
    // A resize can arrive before InitSelf has created these.
    if (m_contents && m_scrollArea)
        m_contents->setFixedWidth(m_scrollArea->width());
    update();
}

bool KytScrollArea::UpdateViewSelf(const QString& id)
{
    if (!m_scrollArea || !Matches(m_dataId, id))
        return true;
    QVariant value;
    if (!ReadData(m_fullId, value))
        return true;
    // Only a view inside the contents has a place to scroll to (the name may
    // also be the scroll area's own).
    QWidget* target = FindWidget(value.toString(), 1, FindByObjectName);
    if (!target || !m_contents->isAncestorOf(target))
        return true;
    // Measured against the contents, not the viewport, so the result does not depend on the
    // current scroll position.
    const QPoint position = target->mapTo(m_contents, QPoint(0, 0));
    m_scrollArea->ensureVisible(position.x(), position.y(), 0, 0);
    // ensureVisible stops as soon as the point is in sight; this brings the target to the top.
    // With a viewport 200 high and a target at 500, the first call scrolls to 300 and this one to
    // 500, or to the bar's maximum if that is less.
    m_scrollArea->verticalScrollBar()->setValue(position.y());
    return true;
}

int KytScrollArea::GetHorizontalScrollBarPosition()
{
    return m_scrollArea ? m_scrollArea->horizontalScrollBar()->value() : 0;
}

void KytScrollArea::SetHorizontalScrollBarPosition(int value)
{
    if (m_scrollArea)
        m_scrollArea->horizontalScrollBar()->setValue(value);
}

int KytScrollArea::GetVerticalScrollBarPosition()
{
    return m_scrollArea ? m_scrollArea->verticalScrollBar()->value() : 0;
}

void KytScrollArea::SetVerticalScrollBarPosition(int value)
{
    if (m_scrollArea)
        m_scrollArea->verticalScrollBar()->setValue(value);
}

} // namespace Kyt
