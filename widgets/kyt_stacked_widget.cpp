#include <widgetry/kyt_stacked_widget.h>

#include <QPointer>

namespace Kyt {

KytStackedWidget::KytStackedWidget() = default;

KytStackedWidget::KytStackedWidget(const KytStackedWidget&) : KytStackedWidget() {}

KytStackedWidget::~KytStackedWidget() = default;

void KytStackedWidget::InitSelf(const QJsonObject&)
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
}

bool KytStackedWidget::AddWidget(QWidget* widget, const QJsonObject&)
{
    if (widget && m_stack)
        m_stack->addWidget(widget);
    return true;
}

void KytStackedWidget::AfterChildInit(const QJsonObject& descriptor)
{
    StackedWidgetRole role;
    role.fromJson(descriptor);
    const QPointer<KytStackedWidget> self(this);
    WriteData(QVariant(role.index));
    if (!self)
        return;
    // A data value that already held the index sends no notification; show
    // the page of the value itself so the two agree either way.
    UpdateViewSelf(m_fullId);
}

bool KytStackedWidget::UpdateViewSelf(const QString& id)
{
    if (m_stack && Matches(m_dataId, id)) {
        QVariant value;
        if (ReadData(m_fullId, value))
            m_stack->setCurrentIndex(value.toInt());
    }
    return true;
}

int KytStackedWidget::currentIndex() const
{
    return m_stack ? m_stack->currentIndex() : -1;
}

void KytStackedWidget::setCurrentIndex(int index)
{
    if (m_stack)
        m_stack->setCurrentIndex(index);
}

} // namespace Kyt
