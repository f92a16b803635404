#include <widgetry/kyt_tree_widget.h>
#include <widgetry/kyt_input.h>
#include <widgetry/ui_helper.h>
#include <widgetry/view_controller.h>

#include "view_build_guard.h"
#include "view_call_out.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <vector>

namespace Kyt {

// ---- TreeWidget ----

TreeWidget::TreeWidget(QWidget* parent) : QTreeWidget(parent) {}

TreeWidget::~TreeWidget() = default;

void TreeWidget::mousePressEvent(QMouseEvent* event)
{
    if (indexAt(event->pos()).isValid())
        QTreeView::mousePressEvent(event);
}

void TreeWidget::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    const int indent = indentation();
    if (!rootIsDecorated() || indent <= 0) {
        QTreeWidget::drawBranches(painter, rect, index);
        return;
    }
    // The column of the top level is the outermost one of the branch area.
    const QRect topColumn(isRightToLeft() ? rect.right() - indent + 1 : rect.left(), rect.top(), indent, rect.height());
    const bool topLevel = !index.parent().isValid();
    if (!topLevel) {
        // Below the top level, Qt draws the lines as usual, but for the line
        // that would join this item's top-level ancestor to its siblings.
        painter->save();
        painter->setClipRegion(QRegion(rect).subtracted(QRegion(topColumn)), Qt::IntersectClip);
        QTreeWidget::drawBranches(painter, rect, index);
        painter->restore();
    }
    // The top column itself: the expand mark of a top-level item with
    // children, and the selection's background, but no lines.
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.rect = topColumn;
    option.state = QStyle::State_None;
    if (isEnabled())
        option.state |= QStyle::State_Enabled;
    if (topLevel && model()->hasChildren(index)) {
        option.state |= QStyle::State_Children;
        if (isExpanded(index))
            option.state |= QStyle::State_Open;
    }
    if (selectionModel() && selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, painter, this);
}

// ---- KytTreeWidget ----

namespace {

// A tree view standing in an item has built the item's "treeitems" in its own
// control already, and shows them there. Built again as the item's sub-items
// they would be a second copy of every view below, and so on at each level
// of nesting: twice the views per level.
bool holdsItsOwnItems(const QWidget* view)
{
    return qobject_cast<const KytTreeWidget*>(view) != nullptr;
}

} // namespace

KytTreeWidget::KytTreeWidget() = default;

KytTreeWidget::KytTreeWidget(const KytTreeWidget&) : KytTreeWidget() {}

KytTreeWidget::~KytTreeWidget()
{
    // The control goes with the widget base, after this part of the view:
    // what it signals on its way (its model's reset) must not reach us.
    if (m_tree) {
        m_tree->removeEventFilter(this);
        m_tree->model()->disconnect(this);
        m_tree->disconnect(this);
    }
}

bool KytTreeWidget::Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
                         const std::shared_ptr<IViewController>& controller, const QJsonObject& library)
{
    m_descriptor = descriptor;
    m_library = library;
    const QPointer<KytTreeWidget> self(this);
    m_building = true;
    const bool made = KytViewImpl::Init(dataId, descriptor, controller, library);
    if (!self)
        return made;
    m_building = false;
    if (made)
        RebuildWhileAsked();
    return made;
}

void KytTreeWidget::InitSelf(const QJsonObject& descriptor)
{
    m_role.fromJson(descriptor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tree = new TreeWidget(this);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setVerticalScrollBar(new QScrollBar());
    m_tree->setHeaderHidden(true);
    setSelectionMode(m_role.selection_mode);
    layout->addWidget(m_tree);
    SetChildHost(m_tree->viewport());
    m_tree->installEventFilter(this);
    // The application may delete items (or clear the control); the item list
    // then holds items that are gone. It is pruned before it is next read.
    connect(m_tree->model(), &QAbstractItemModel::rowsRemoved, this, [this] { m_itemsStale = true; });
    connect(m_tree->model(), &QAbstractItemModel::modelReset, this, [this] { m_itemsStale = true; });
    connect(m_tree, &QTreeWidget::itemClicked, this, &KytTreeWidget::OnTreeSelectionChanged);
    // The application may drop this view from any of its signals while the
    // control that reported the user's action is still running.
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [this] {
        const ViewCallOut callOut;
        emit expandStatusChanged();
    });
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this] {
        const ViewCallOut callOut;
        emit expandStatusChanged();
    });
}

void KytTreeWidget::InitChildren(const UIBaseInfo&, const QJsonObject& library)
{
    CreateTreeItem(m_tree, nullptr, m_role, library);
    m_tree->adjustSize();
}

const QList<QTreeWidgetItem*>& KytTreeWidget::Items() const
{
    if (m_itemsStale) {
        m_itemsStale = false;
        // Only addresses are compared: the items that left are not touched.
        QSet<QTreeWidgetItem*> live;
        if (m_tree) {
            for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
                live.insert(*it);
        }
        m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                     [&live](QTreeWidgetItem* item) { return !live.contains(item); }),
                      m_items.end());
    }
    return m_items;
}

QTreeWidgetItem* KytTreeWidget::NewItem(QTreeWidget* tree, QTreeWidgetItem* parent)
{
    QTreeWidgetItem* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree ? tree : m_tree);
    m_items.append(item);
    return item;
}

void KytTreeWidget::CreateTreeItem(QTreeWidget* tree, QTreeWidgetItem* parent, const KytTreeWidgetItemRole& role,
                                   const QJsonObject& library)
{
    for (const QString& key : role.treeitems) {
        if (ViewBuildGuard::Exhausted())
            return;
        QJsonObject descriptor;
        if (!UIHelper::GetUiInfoByKey(library, key, descriptor))
            continue;
        // Each item is one level of the build, whether or not a view stands in it.
        const ViewBuildGuard guard("Kyt::KytTreeWidget::CreateTreeItem", descriptor, library,
                                   ViewBuildGuard::TreeItem);
        if (!guard.allowed())
            return;

        UIBaseInfo info;
        info.fromJson(descriptor);
        bool created = true;
        if (!info.create_condition.isEmpty() && EvaluateCondition(info.create_condition, created) && !created)
            continue;
        KytTreeWidgetItemRole itemRole;
        itemRole.fromJson(descriptor);

        QTreeWidgetItem* item = nullptr;
        bool ownsSubItems = false;
        if (info.type == QLatin1String("KytTreeWidgetItem")) {
            item = NewItem(tree, parent);
            const QString text = Translate(itemRole.text);
            item->setText(0, text);
            if (!itemRole.tooltip.isEmpty())
                item->setToolTip(0, itemRole.tooltip);
            else if (!text.isEmpty())
                item->setToolTip(0, text);
        } else if (!info.type.isEmpty()) {
            const std::shared_ptr<KytView> view = CreateChildView(key, descriptor, library);
            if (view && !info.object_name.isEmpty())
                view->setObjectName(info.object_name);
            item = NewItem(tree, parent);
            if (view)
                m_tree->setItemWidget(item, 0, view.get());
            ownsSubItems = holdsItsOwnItems(view.get());
        } else {
            continue;
        }
        if (!itemRole.treeitem_data.isEmpty())
            item->setData(0, kTreeItemDataRole, itemRole.treeitem_data);
        if (!itemRole.treeitems.isEmpty() && !ownsSubItems)
            CreateTreeItem(nullptr, item, itemRole, library);
        // An item that holds itself below it is not kept, nor anything below it.
        if (guard.refused()) {
            DropItem(item);
            continue;
        }
    }
}

void KytTreeWidget::DropItem(QTreeWidgetItem* item)
{
    // The control would let go of the views in the item's sub-items only
    // when it is next laid out; they go with the item instead.
    std::vector<QTreeWidgetItem*> pending{item};
    while (!pending.empty()) {
        QTreeWidgetItem* current = pending.back();
        pending.pop_back();
        if (QWidget* widget = m_tree->itemWidget(current, 0)) {
            m_tree->removeItemWidget(current, 0);
            ReleaseChild(widget);
        }
        for (int i = 0; i < current->childCount(); ++i)
            pending.push_back(current->child(i));
    }
    delete item;
}

void KytTreeWidget::addChildItem(QTreeWidgetItem* parent, const QJsonObject& descriptor, const QVariant& data)
{
    // The view's build may set off a Reset (a write it puts off notifies
    // once that build is over): like one asked for while the tree builds, it
    // waits until the item is whole, rather than replace the control the
    // item is being added to.
    const bool outermost = !m_building;
    m_building = true;
    const QPointer<KytTreeWidget> self(this);
    AddChildItem(parent, descriptor, data);
    if (!self || !outermost)
        return;
    m_building = false;
    RebuildWhileAsked();
}

void KytTreeWidget::AddChildItem(QTreeWidgetItem* parent, const QJsonObject& descriptor, const QVariant& data)
{
    UIBaseInfo info;
    info.fromJson(descriptor);
    std::shared_ptr<KytView> view;
    if (!info.type.isEmpty())
        view = UIHelper::CreateKytViewByName(info.type);
    if (view) {
        view->setToolTip(!info.tooltip.isEmpty() ? info.tooltip : info.text);
        view->setParent(ChildHost());
        view->Init(CreateChildDataId(info.data), descriptor, m_controller, m_library);
        AdoptChild(info.data, view);
        if (!info.object_name.isEmpty())
            view->setObjectName(info.object_name);
    }
    QTreeWidgetItem* item = NewItem(m_tree, parent);
    if (view)
        m_tree->setItemWidget(item, 0, view.get());
    if (data.isValid())
        item->setData(0, kTreeItemDataRole, data);
    KytTreeWidgetItemRole itemRole;
    itemRole.fromJson(descriptor);
    if (!itemRole.treeitems.isEmpty() && !holdsItsOwnItems(view.get()))
        CreateTreeItem(nullptr, item, itemRole, m_library);
}

void KytTreeWidget::addChildItem(QTreeWidgetItem* parent, QWidget* widget, const QVariant& data)
{
    QTreeWidgetItem* item = NewItem(m_tree, parent);
    if (widget)
        m_tree->setItemWidget(item, 0, widget);
    if (data.isValid())
        item->setData(0, kTreeItemDataRole, data);
}

void KytTreeWidget::setExpandDataId(const QString& id)
{
    m_role.expand_status_data_id = id;
}

void KytTreeWidget::setSelectionMode(int mode)
{
    if (m_tree && mode >= QAbstractItemView::NoSelection && mode <= QAbstractItemView::ContiguousSelection)
        m_tree->setSelectionMode(static_cast<QAbstractItemView::SelectionMode>(mode));
}

void KytTreeWidget::GetSelectionData(std::set<QVariant>& data)
{
    if (!m_tree)
        return;
    for (QTreeWidgetItem* item : m_tree->selectedItems()) {
        const QVariant value = item->data(0, kTreeItemDataRole);
        if (value.isValid())
            data.insert(value);
    }
}

bool KytTreeWidget::IsSelectionSame(const std::set<QVariant>& data)
{
    std::set<QVariant> current;
    GetSelectionData(current);
    if (current.size() != data.size())
        return false;
    for (const QVariant& value : data) {
        if (current.find(value) == current.end())
            return false;
    }
    return true;
}

void KytTreeWidget::SetSelectionByData(const std::set<QVariant>& data, bool notify)
{
    if (!m_tree || IsSelectionSame(data))
        return;
    m_notify = false;
    m_tree->clearSelection();
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        const QVariant itemData = (*it)->data(0, kTreeItemDataRole);
        if (!itemData.isValid())
            continue;
        for (const QVariant& wanted : data) {
            const bool same = wanted.canConvert<QString>() && itemData.canConvert<QString>()
                                  ? wanted.toString() == itemData.toString()
                                  : wanted == itemData;
            if (same) {
                (*it)->setSelected(true);
                break;
            }
        }
    }
    m_notify = true;
    if (notify)
        emit SelectionChanged(data);
}

void KytTreeWidget::OnTreeSelectionChanged()
{
    if (!m_notify)
        return;
    std::set<QVariant> data;
    GetSelectionData(data);
    const ViewCallOut callOut;
    emit SelectionChanged(data);
}

bool KytTreeWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (m_tree && watched == m_tree && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            const ViewCallOut callOut;
            emit deleteKeyPressEvent();
        } else if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            QTreeWidgetItem* current = m_tree->currentItem();
            QTreeWidgetItem* next = nullptr;
            if (current)
                next = key->key() == Qt::Key_Up ? m_tree->itemAbove(current) : m_tree->itemBelow(current);
            if (next) {
                m_tree->setCurrentItem(next);
                OnTreeSelectionChanged();
            }
        }
        return true;
    }
    return KytViewImpl::eventFilter(watched, event);
}

bool KytTreeWidget::UpdateViewSelf(const QString& id)
{
    if (!m_tree || m_role.expand_status_data_id.isEmpty() || id != m_role.expand_status_data_id)
        return true;
    QVariant value;
    ReadData(id, value);
    if (value.toBool())
        m_tree->expandAll();
    else
        m_tree->collapseAll();
    const ViewCallOut callOut;
    emit expandStatusChanged();
    return true;
}

namespace {

// What a rebuild leaves behind: the old control and the views in its items.
// A rebuild is often asked for from within an event of a view in the tree
// (the user types into an item's input, the write notifies, the application
// rebuilds), so these are deleted only once control is back in the event
// loop, after the running event has returned.
class ReleasedTree : public QObject {
public:
    ReleasedTree(TreeWidget* tree, KytViewImpl::ChildList children) : m_tree(tree), m_children(std::move(children)) {}
    ~ReleasedTree() override
    {
        if (m_tree) {
            // The item views belong to the child list: take them out of the
            // control before it goes, so that deleting it does not delete
            // them too (a view someone else still holds survives).
            for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
                if (QWidget* widget = m_tree->itemWidget(*it, 0))
                    widget->setParent(nullptr);
            }
            delete m_tree.data();
        }
        m_children.clear();
    }

private:
    QPointer<TreeWidget> m_tree;
    KytViewImpl::ChildList m_children;
};

// Where the keyboard focus is inside a tree control: the item (as the row
// numbers from the top level down) whose widget holds it, and which of that
// widget's descendants of the same class it is.
struct FocusPlace {
    std::vector<int> rows;
    QByteArray className;
    int index = -1; // among the item widget's descendants of that class; -1: the item widget itself
    int cursor = -1; // a line edit's cursor position
};

bool findFocus(QTreeWidget* tree, FocusPlace& place)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !tree->isAncestorOf(focus))
        return false;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QWidget* widget = tree->itemWidget(*it, 0);
        if (!widget || (widget != focus && !widget->isAncestorOf(focus)))
            continue;
        for (QTreeWidgetItem* item = *it; item; item = item->parent())
            place.rows.insert(place.rows.begin(),
                              item->parent() ? item->parent()->indexOfChild(item) : tree->indexOfTopLevelItem(item));
        place.className = focus->metaObject()->className();
        if (focus != widget) {
            const QList<QWidget*> same = widget->findChildren<QWidget*>();
            int index = 0;
            for (QWidget* candidate : same) {
                if (candidate == focus)
                    break;
                if (place.className == candidate->metaObject()->className())
                    ++index;
            }
            place.index = index;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(focus))
            place.cursor = edit->cursorPosition();
        return true;
    }
    return false;
}

// The widget at place in a rebuilt control, its item's ancestors expanded so
// it can be shown; null when the control has no such widget.
QWidget* widgetAt(QTreeWidget* tree, const FocusPlace& place)
{
    QTreeWidgetItem* item = nullptr;
    for (const int row : place.rows) {
        item = item ? item->child(row) : tree->topLevelItem(row);
        if (!item)
            return nullptr;
    }
    QWidget* widget = item ? tree->itemWidget(item, 0) : nullptr;
    if (!widget)
        return nullptr;
    if (place.index >= 0) {
        QWidget* found = nullptr;
        int index = 0;
        for (QWidget* candidate : widget->findChildren<QWidget*>()) {
            if (place.className != candidate->metaObject()->className())
                continue;
            if (index++ == place.index) {
                found = candidate;
                break;
            }
        }
        widget = found;
    }
    if (!widget || place.className != widget->metaObject()->className())
        return nullptr;
    for (QTreeWidgetItem* above = item->parent(); above; above = above->parent())
        above->setExpanded(true);
    return widget;
}

} // namespace

void KytTreeWidget::Reset()
{
    // A build that is half done would be torn down under its own feet, and
    // the same descriptors built within it taken for a tree that contains
    // itself: the rebuild waits for it.
    if (m_building) {
        m_rebuildAsked = true;
        return;
    }
    m_rebuildAsked = true;
    RebuildWhileAsked();
}

void KytTreeWidget::RebuildWhileAsked()
{
    // Each rebuild may ask for another (a write it puts off notifies once it
    // is over); a few in a row settle any form whose build does not write
    // what it reads.
    constexpr int kMostRebuildsInARow = 8;
    const QPointer<KytTreeWidget> self(this);
    for (int round = 0; m_rebuildAsked; ++round) {
        m_rebuildAsked = false;
        if (round == kMostRebuildsInARow) {
            qWarning().noquote() << "Kyt::KytTreeWidget::Reset: the tree" << objectName()
                                 << "asked to be rebuilt again by each of" << kMostRebuildsInARow
                                 << "rebuilds in a row; it is left as the last one built";
            return;
        }
        Rebuild();
        if (!self)
            return;
    }
}

void KytTreeWidget::Rebuild()
{
    if (!layout() || !m_tree)
        return;
    TreeWidget* old = m_tree;
    // From here on a Reset asked for (from what tearing down the old tree
    // sets off) waits for this one to end.
    m_building = true;
    // Hiding the old control would let Qt pass a focus inside it on to the
    // next field of the window, and the rest of what the user is typing would
    // land there. The focus is parked on this view (keys sent to it go
    // nowhere) and moved to the same place in the rebuilt control. Parking
    // it ends no edit: the widget that had it reports nothing on its way out
    // (an input would take it for the user leaving the field), and the edit
    // goes on in the rebuilt one.
    FocusPlace focusPlace;
    const bool hadFocus = findFocus(old, focusPlace);
    const QPointer<QWidget> oldFocus = hadFocus ? QApplication::focusWidget() : nullptr;
    if (hadFocus || old->isAncestorOf(QApplication::focusWidget())) {
        const QSignalBlocker quiet(oldFocus.data());
        setFocus(Qt::OtherFocusReason);
    }
    layout()->removeWidget(old);
    delete layout();
    // Nothing the old control does on its way out concerns this view any more.
    old->removeEventFilter(this);
    old->model()->disconnect(this);
    old->disconnect(this);
    old->hide();
    m_items.clear();
    m_itemsStale = false;
    m_tree = nullptr;
    ChildList children;
    children.swap(m_children);
    for (const auto& child : children) {
        if (child.second)
            disconnect(child.second.get(), &QObject::destroyed, this, nullptr);
    }
    (new ReleasedTree(old, std::move(children)))->deleteLater();
    const QPointer<KytTreeWidget> self(this);
    KytViewImpl::Init(m_dataId, m_descriptor, m_controller, m_library);
    if (!self)
        return;
    // Shown now rather than once the event loop gets to it: a key that is
    // handled before then (a Tab queued behind a rebuild from elsewhere)
    // would find the focus on a field that is not shown and go nowhere.
    if (m_tree)
        m_tree->show();
    QWidget* const again = hadFocus && m_tree && QApplication::focusWidget() == this ? widgetAt(m_tree, focusPlace) : nullptr;
    if (again) {
        again->setFocus(Qt::OtherFocusReason);
        auto* edit = qobject_cast<QLineEdit*>(again);
        if (edit && focusPlace.cursor >= 0)
            edit->setCursorPosition(std::min(focusPlace.cursor, edit->text().size()));
    }
    // An input's edit goes on in the rebuilt input, or, where that has gone
    // or stands for other data, ends as leaving the field ends it; a Reset
    // that ending sets off waits for this one.
    auto* const from = oldFocus ? qobject_cast<KytInput*>(oldFocus->parentWidget()) : nullptr;
    auto* const to = again ? qobject_cast<KytInput*>(again->parentWidget()) : nullptr;
    if (from && from->Edit() == oldFocus && !(to && to->Edit() == again && to->ContinueEdit(*from))) {
        from->ShowStored();
        if (!self)
            return;
    }
    m_building = false;
}

unsigned KytTreeWidget::getVisibleItemCount(QTreeWidget* tree, QTreeWidgetItem* item)
{
    unsigned count = 0;
    if (item) {
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            if (child->isHidden())
                continue;
            ++count;
            if (child->isExpanded())
                count += getVisibleItemCount(tree, child);
        }
        return count;
    }
    if (!tree)
        return 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        if (top->isHidden())
            continue;
        ++count;
        if (top->isExpanded())
            count += getVisibleItemCount(tree, top);
    }
    return count;
}

} // namespace Kyt
