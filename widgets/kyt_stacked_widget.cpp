#include <widgetry/kyt_stacked_widget.h>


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
    // The page the data holds is the user's choice: a form rebuilt (a tree
    // that the application rebuilds on every change) shows it again rather
    // than writing its first page over it. Only data without a page (none,
    // or the text a lenient store answers for an id it lacks) gets the
    // descriptor's index, written once the build is over (a build notifies
    // nothing while it runs).
    QVariant value;
    bool page = false;
    if (ReadData(m_fullId, value))
        value.toInt(&page);
    if (page) {
        UpdateViewSelf(m_fullId);
        return;
    }
    StackedWidgetRole role;
    role.fromJson(descriptor);
    if (m_stack)
        m_stack->setCurrentIndex(role.index);
    WriteData(QVariant(role.index));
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
