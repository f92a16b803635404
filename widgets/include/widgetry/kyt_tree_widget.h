// KytTreeWidget: a tree whose items are plain text items or child views,
// nested as the descriptors' "treeitems" say. Each item may carry data (role
// Qt::UserRole + 1 of column 0); selections are exchanged as sets of those
// data values, by the signal SelectionChanged and by SetSelectionByData.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QTreeWidget>
#include <QVariant>

#include <set>

// Orders the variants of a selection set by QVariant's own comparison. Qt
// 5.15 marks QVariant's operator< obsolete without offering another public
// order, and a std::set needs one.
namespace std {
template<>
struct less<QVariant> {
    bool operator()(const QVariant& a, const QVariant& b) const
    {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        return a < b;
        QT_WARNING_POP
    }
};
} // namespace std

namespace Kyt {

// The role under which an item keeps its data in column 0.
constexpr int kTreeItemDataRole = Qt::UserRole + 1;

class KytTreeWidgetItemRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(treeitems, QVector<QString>);     // keys of the top-level items, or of an item's sub-items
    QS_FIELD(expand_status_data_id, QString);  // tree: full data id of the expand-all value
    QS_FIELD(selection_mode, int) = 0;         // tree: 0 none, 1 single, 2 multi, 3 extended, 4 contiguous
    QS_FIELD(treeitem_data, QString);          // item: the data attached to the item
    QS_FIELD(text, QString);                   // text item: caption text id (translated)
    QS_FIELD(tooltip, QString);                // text item: tooltip
};

// A tree control that ignores presses on empty space, so they neither clear
// the selection nor move the current item.
class WIDGETRY_EXPORT TreeWidget : public QTreeWidget {
    Q_OBJECT

public:
    explicit TreeWidget(QWidget* parent = nullptr);
    ~TreeWidget() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // Top-level items get no connecting lines, only their expand mark: a
    // connector there would make a later top-level item look like a child
    // of the one above it.
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
};

class WIDGETRY_EXPORT KytTreeWidget : public KytViewImpl {
    Q_OBJECT

public:
    KytTreeWidget();
    KytTreeWidget(const KytTreeWidget& other);
    ~KytTreeWidget() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool Init(const std::shared_ptr<IDataId>& dataId, const QJsonObject& descriptor,
              const std::shared_ptr<IViewController>& controller, const QJsonObject& library) override;
    void InitSelf(const QJsonObject& descriptor) override;
    // Builds the items from "treeitems" instead of "children".
    void InitChildren(const UIBaseInfo& info, const QJsonObject& library) override;
    // Follows the expand-all value; no other id does anything here.
    bool UpdateViewSelf(const QString& id) override;

    TreeWidget* getTreeWidget() const { return m_tree; }
    void setExpandDataId(const QString& id);
    // Applied for 0 to 4, ignored otherwise.
    void setSelectionMode(int mode);
    // Selects the items whose data is in data (as text when both convert to
    // text); nothing happens when that is the selection already. Reports the
    // set by SelectionChanged only when notify is true.
    void SetSelectionByData(const std::set<QVariant>& data, bool notify);
    bool IsSelectionSame(const std::set<QVariant>& data);
    void GetSelectionData(std::set<QVariant>& data);
    // Rebuilds the tree from the descriptors it was built from. Asked for
    // while the tree is being built or an item added (from a notification
    // the build set off), it runs once that is over.
    void Reset();
    void addChildItem(QTreeWidgetItem* parent, const QJsonObject& descriptor, const QVariant& data);
    void addChildItem(QTreeWidgetItem* parent, QWidget* widget, const QVariant& data);
    // The rows the user can see below item (the whole tree without one).
    static unsigned getVisibleItemCount(QTreeWidget* tree, QTreeWidgetItem* item);

    // Every item created that is still in the tree, in creation order.
    const QList<QTreeWidgetItem*>& Items() const;

signals:
    void SelectionChanged(std::set<QVariant> data);
    void expandStatusChanged();
    void deleteKeyPressEvent();

public slots:
    void OnTreeSelectionChanged();

private:
    void CreateTreeItem(QTreeWidget* tree, QTreeWidgetItem* parent, const KytTreeWidgetItemRole& role,
                        const QJsonObject& library);
    // Deletes an item with everything below it, the views in it included.
    void DropItem(QTreeWidgetItem* item);
    QTreeWidgetItem* NewItem(QTreeWidget* tree, QTreeWidgetItem* parent);
    // One rebuild: the old control and views go, the tree is built again.
    void Rebuild();
    // Runs the rebuilds asked for during a build, once it is over.
    void RebuildWhileAsked();
    // addChildItem with a descriptor, while a Reset waits.
    void AddChildItem(QTreeWidgetItem* parent, const QJsonObject& descriptor, const QVariant& data);

    QJsonObject m_library;
    QJsonObject m_descriptor;
    TreeWidget* m_tree = nullptr;
    KytTreeWidgetItemRole m_role;
    mutable QList<QTreeWidgetItem*> m_items;
    mutable bool m_itemsStale = false; // items were removed from the tree since m_items was last pruned
    bool m_notify = true;
    bool m_building = false;   // Init, a rebuild or addChildItem runs
    bool m_rebuildAsked = false; // Reset was called while it ran
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytTreeWidget)
Q_DECLARE_METATYPE(std::set<QVariant>)
