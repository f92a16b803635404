/*
 * Builds a list whose rows each hold a child view made from a library descriptor. InitSelf creates
 * the list control and makes its viewport the child host; InitChildren then passes the role's keys
 * to CreateListItem, which needs both in place. Rows follow the order of the keys.
 */
#include <widgetry/kyt_list_widget.h>
#include <widgetry/ui_helper.h>

#include <QVBoxLayout>

namespace Kyt {

KytListWidget::KytListWidget() = default;

// Nothing is taken from the source: a copy starts as a default-built view and needs its own
// initialisation.
KytListWidget::KytListWidget(const KytListWidget&) : KytListWidget() {}

KytListWidget::~KytListWidget() = default;

void KytListWidget::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_list = new QListWidget(this);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(m_list);
    SetChildHost(m_list->viewport());
}

void KytListWidget::InitChildren(const UIBaseInfo&, const QJsonObject& library)
{
    CreateListItem(m_list, m_role, library);
}

void KytListWidget::CreateListItem(QListWidget* list, const KytListWidgetItemRole& role, const QJsonObject& library)
{
    if (!list)
        return;
    for (const QString& key : role.listitems) {
        QJsonObject descriptor;
        // A key that cannot be resolved is skipped before any item exists, so it leaves no blank
        // row.
        if (!UIHelper::GetUiInfoByKey(library, key, descriptor))
            continue;
        const std::shared_ptr<KytView> view = CreateChildView(key, descriptor, library);
        if (!view)
            continue;
        const QString objectName = descriptor.value(QStringLiteral("object_name")).toString();
        if (!objectName.isEmpty())
            view->setObjectName(objectName);
        auto* item = new QListWidgetItem(list);
        // An item does not learn its height from the widget placed on it, so the view's size hint
        // is copied here, once; a view that grows later does not enlarge its row.
        item->setSizeHint(QSize(list->childrenRect().width(), view->sizeHint().height()));
        list->setItemWidget(item, view.get());
    }
}

void KytListWidget::Reset() {}

} // namespace Kyt
