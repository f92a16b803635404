// The list and tree views: rows and items from descriptors, selection
// exchanged as data, keys and the expand-all value.
#include "widget_test_support.h"

#include <widgetry/kyt_input.h>
#include <widgetry/kyt_int_button.h>
#include <widgetry/kyt_stacked_widget.h>
#include <widgetry/kyt_label.h>
#include <widgetry/kyt_list_widget.h>
#include <widgetry/kyt_tree_widget.h>

#include <QJsonArray>
#include <QSignalSpy>

#include <functional>

using namespace widget_tests;

namespace {

// GoogleTest constructs the fixture anew for each TEST_F, so values and translations set on the
// form in one test cannot leak into another.
class ItemViews : public ::testing::Test {
protected:
    Form form;
};

// Four names in "listitems" give two rows: "missing" has no descriptor and "untyped" has no type,
// so both drop out without disturbing the order of the rest. A list takes its rows from
// "listitems", not from "children".
TEST_F(ItemViews, ListRowsAreTheViewsItsListItemsName)
{
    const auto list = form.BuildAs<KytListWidget>(R"({
        "root": {"type": "KytListWidget", "listitems": ["one", "missing", "untyped", "two"], "children": ["ignored"]},
        "one": {"type": "KytLabel", "object_name": "one", "text": "One"},
        "untyped": {"object_name": "untyped"},
        "two": {"type": "KytLabel", "object_name": "two", "text": "Two", "create_condition": "root#x==1"},
        "ignored": {"type": "KytLabel", "object_name": "ignored"}
    })");
    ASSERT_TRUE(list);
    QListWidget* rows = list->getListWidget();
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(rows->itemWidget(rows->item(0))->objectName(), QStringLiteral("one"));
    // Nothing sets root#x, so the create condition of "two" does not hold, yet its row stands. The
    // tree differs here: it leaves out an item whose condition fails.
    EXPECT_EQ(rows->itemWidget(rows->item(1))->objectName(), QStringLiteral("two")) << "Init's answer is not used";
    EXPECT_EQ(rows->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(list->FindWidget(QStringLiteral("ignored"), 1, FindByObjectName), nullptr);
    // The same search that misses "ignored" finds "one", so the null above means that the view was
    // not built, not that the lookup fails for rows.
    EXPECT_NE(list->FindWidget(QStringLiteral("one"), 1, FindByObjectName), nullptr);
    // Reset has to replace the rows. If it appended to the old ones, the count would be 4.
    list->Reset();
    EXPECT_EQ(rows->count(), 2);
}

// Shared by most of the tree tests, which count on its shape: "models" has three children and
// "settings" has one, because "missing" has no descriptor. That makes 2 + 3 + 1 = 6 items while
// root#expert is not 1. "refused" becomes a third top-level item when it is 1, with a second
// "cube" below it. "gear" is a label, so it stands in its item as a view, while the
// KytTreeWidgetItem entries are plain items. Changing an entry here shifts the counts and indexes
// in those tests.
const char* const kTreeJson = R"({
    "root": {"type": "KytTreeWidget", "selection_mode": 3, "expand_status_data_id": "root#expanded",
             "treeitems": ["models", "settings", "refused", "blank"]},
    "models": {"type": "KytTreeWidgetItem", "text": "Models", "treeitem_data": "models",
               "treeitems": ["cube", "bunny", "gear"]},
    "cube": {"type": "KytTreeWidgetItem", "text": "cube.stl", "tooltip": "A cube", "treeitem_data": "model#1"},
    "bunny": {"type": "KytTreeWidgetItem", "text": "bunny.stl", "treeitem_data": "model#2"},
    "gear": {"type": "KytLabel", "object_name": "gear", "text": "gear.stl", "translate": "false",
             "treeitem_data": "model#3"},
    "settings": {"type": "KytTreeWidgetItem", "text": "Settings", "treeitems": ["walls", "missing"]},
    "walls": {"type": "KytTreeWidgetItem", "text": "Walls", "treeitem_data": "walls"},
    "refused": {"type": "KytTreeWidgetItem", "text": "Hidden", "create_condition": "root#expert==1",
                "treeitems": ["cube"]},
    "blank": {"text": "no type"}
})";

// Builds the expected selection as a set, so comparisons ignore the order in which the texts are
// written and a repeated text counts once.
std::set<QVariant> strings(std::initializer_list<const char*> texts)
{
    std::set<QVariant> set;
    for (const char* text : texts)
        set.insert(QVariant(QString::fromUtf8(text)));
    return set;
}

TEST_F(ItemViews, TreeItemsNestAsTheDescriptorsSay)
{
    form.Set(QStringLiteral("root#expert"), 0);
    // The translation is registered before the build because the texts are looked up while the
    // items are made.
    form.controller->translations[QStringLiteral("Models")] = QStringLiteral("Models on the plate");
    const auto tree = form.BuildAs<KytTreeWidget>(kTreeJson);
    ASSERT_TRUE(tree);
    QTreeWidget* control = tree->getTreeWidget();
    ASSERT_EQ(control->topLevelItemCount(), 2) << "the refused item and the untyped one are left out";
    QTreeWidgetItem* models = control->topLevelItem(0);
    EXPECT_EQ(models->text(0), QStringLiteral("Models on the plate"));
    // "models" names no tooltip, so the tooltip falls back to the text as shown, after
    // translation. "cube" has its own and keeps it.
    EXPECT_EQ(models->toolTip(0), QStringLiteral("Models on the plate"));
    ASSERT_EQ(models->childCount(), 3);
    EXPECT_EQ(models->child(0)->toolTip(0), QStringLiteral("A cube"));
    // An item's "treeitem_data" is kept in column 0 under Qt::UserRole + 1. Selection by data goes
    // by this value, not by the text that the user sees.
    EXPECT_EQ(models->child(0)->data(0, Qt::UserRole + 1), QVariant(QStringLiteral("model#1")));
    QWidget* gear = control->itemWidget(models->child(2), 0);
    ASSERT_NE(gear, nullptr);
    EXPECT_EQ(gear->objectName(), QStringLiteral("gear"));
    // "settings" lists "walls" and "missing"; the name without a descriptor adds no empty item.
    EXPECT_EQ(control->topLevelItem(1)->childCount(), 1);
    EXPECT_EQ(tree->Items().size(), 6);
    EXPECT_TRUE(control->isHeaderHidden());
    // The 3 in "selection_mode" is the value of ExtendedSelection in Qt's SelectionMode enum.
    EXPECT_EQ(control->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(ItemViews, TreeSelectsItemsByTheirData)
{
    const auto tree = form.BuildAs<KytTreeWidget>(kTreeJson);
    ASSERT_TRUE(tree);
    // Attached after the build, so the counts below start at zero whatever the build itself
    // reported.
    QSignalSpy changed(tree.get(), &KytTreeWidget::SelectionChanged);

    // The two items sit under different parents, so the search has to go through the whole tree
    // and not just one level.
    tree->SetSelectionByData(strings({"model#1", "walls"}), true);
    QList<QTreeWidgetItem*> selected = tree->getTreeWidget()->selectedItems();
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected[0]->text(0), QStringLiteral("cube.stl"));
    EXPECT_EQ(selected[1]->text(0), QStringLiteral("Walls"));
    // Two items become selected in one call, yet there is a single report, and it carries the
    // whole selection rather than one item at a time.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<std::set<QVariant>>(), strings({"model#1", "walls"}));
    EXPECT_TRUE(tree->IsSelectionSame(strings({"walls", "model#1"})));

    tree->SetSelectionByData(strings({"walls", "model#1"}), true);
    EXPECT_EQ(changed.count(), 1) << "the same selection again does nothing";

    // Numbers and texts meet as text; without notify nothing is reported.
    std::set<QVariant> byNumber{QVariant(QStringLiteral("model#2"))};
    tree->SetSelectionByData(byNumber, false);
    EXPECT_EQ(changed.count(), 1);
    // After the silent call the set holds "model#2" alone: SetSelectionByData replaces the earlier
    // selection and does not add to it.
    std::set<QVariant> now;
    tree->GetSelectionData(now);
    EXPECT_EQ(now, strings({"model#2"}));

    // An empty set is a valid request and clears the selection; it does not mean "leave things as
    // they are".
    tree->SetSelectionByData({}, true);
    EXPECT_TRUE(tree->getTreeWidget()->selectedItems().isEmpty());
}

TEST_F(ItemViews, TreeReportsClicksAndKeyMovesButNotEmptySpace)
{
    const auto tree = form.BuildAs<KytTreeWidget>(kTreeJson);
    ASSERT_TRUE(tree);
    QTreeWidget* control = tree->getTreeWidget();
    // The clicks below are aimed with visualItemRect, which is empty for an item under a collapsed
    // parent, so the tree must be expanded and laid out first.
    control->expandAll();
    // The height leaves blank space below the six rows, which the second click needs.
    tree->resize(300, 400);
    tree->show();
    QApplication::processEvents();
    QSignalSpy changed(tree.get(), &KytTreeWidget::SelectionChanged);
    QSignalSpy deleted(tree.get(), &KytTreeWidget::deleteKeyPressEvent);

    QTreeWidgetItem* bunny = control->topLevelItem(0)->child(1);
    // Mouse events go to the viewport, the widget that shows the rows, and visualItemRect gives
    // its result in viewport coordinates. Key events further down go to the control itself.
    QTest::mouseClick(control->viewport(), Qt::LeftButton, Qt::NoModifier, control->visualItemRect(bunny).center());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).value<std::set<QVariant>>(), strings({"model#2"}));

    // Below the last item: nothing is hit, the selection stays.
    QTest::mouseClick(control->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, control->viewport()->height() - 5));
    EXPECT_EQ(control->selectedItems(), QList<QTreeWidgetItem*>{bunny});
    EXPECT_EQ(control->currentItem(), bunny);

    // Down moves from "bunny" to "gear", whose item holds a label instead of text, and the move is
    // reported like a click: the count goes from 1 to 2.
    QTest::keyClick(control, Qt::Key_Down);
    EXPECT_EQ(control->currentItem(), control->topLevelItem(0)->child(2));
    EXPECT_EQ(changed.count(), 2);

    QTest::keyClick(control, Qt::Key_A); // letters are swallowed
    EXPECT_EQ(control->currentItem(), control->topLevelItem(0)->child(2));
    // The tree removes nothing by itself here; the Delete key is passed on as a signal for the
    // application to act on.
    QTest::keyClick(control, Qt::Key_Delete);
    EXPECT_EQ(deleted.count(), 1);

    QTreeWidgetItem* last = control->topLevelItem(1)->child(0);
    control->setCurrentItem(last);
    // Read after setCurrentItem, since that call may itself change the selection and be reported.
    // The check is then about the Down key alone.
    const int before = changed.count();
    QTest::keyClick(control, Qt::Key_Down);
    EXPECT_EQ(control->currentItem(), last) << "nothing below the last item";
    EXPECT_EQ(changed.count(), before);
}

// The control's itemSelectionChanged is wired straight to OnTreeSelectionChanged, so a change made
// by code reaches the same slot as one made by the user. With notify false that slot still has to
// stay silent, or an application that sets the selection would hear its own call back.
TEST_F(ItemViews, AProgrammaticSelectionIsNotReportedThroughTheClickPath)
{
    const auto tree = form.BuildAs<KytTreeWidget>(kTreeJson);
    ASSERT_TRUE(tree);
    QSignalSpy changed(tree.get(), &KytTreeWidget::SelectionChanged);
    QObject::connect(tree->getTreeWidget(), &QTreeWidget::itemSelectionChanged, tree.get(),
                     &KytTreeWidget::OnTreeSelectionChanged);
    tree->SetSelectionByData(strings({"walls"}), false);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ItemViews, TreeSelectionModeIsTakenOnlyWhenItIsOne)
{
    // Qt numbers the selection modes 0 to 4. Values outside that range, here 7 and -1, fall back
    // to SingleSelection. Mode 1 is left out because it equals the fallback and would prove
    // nothing; mode 3 is covered by kTreeJson.
    const struct {
        int mode;
        QAbstractItemView::SelectionMode expected;
    } cases[] = {{0, QAbstractItemView::NoSelection}, {2, QAbstractItemView::MultiSelection},
                 {4, QAbstractItemView::ContiguousSelection}, {7, QAbstractItemView::SingleSelection},
                 {-1, QAbstractItemView::SingleSelection}};
    for (const auto& c : cases) {
        const QString json = QStringLiteral(R"({"root": {"type": "KytTreeWidget", "selection_mode": %1}})").arg(c.mode);
        const auto tree = std::dynamic_pointer_cast<KytTreeWidget>(form.Build(ParseJson(json.toUtf8())));
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->getTreeWidget()->selectionMode(), c.expected) << c.mode;
    }
}

TEST_F(ItemViews, TreeFollowsItsExpandAllValueAndNothingElse)
{
    // Set before the build so that the later true is a real change. Nothing calls the tree
    // directly for that step: the change has to reach it through the controller's notification.
    form.Set(QStringLiteral("root#expanded"), false);
    const auto tree = form.BuildAs<KytTreeWidget>(kTreeJson);
    ASSERT_TRUE(tree);
    QTreeWidget* control = tree->getTreeWidget();
    QSignalSpy expandChanged(tree.get(), &KytTreeWidget::expandStatusChanged);

    form.Set(QStringLiteral("root#expanded"), true);
    EXPECT_TRUE(control->topLevelItem(0)->isExpanded());
    EXPECT_TRUE(control->topLevelItem(1)->isExpanded());
    // At least one report is asked for, not an exact number, because two top-level items open at
    // once.
    EXPECT_GE(expandChanged.count(), 1);

    // Collapsed by hand while the stored value is still true. If match_all made the tree read the
    // value again, the items would open.
    control->collapseAll();
    tree->OnViewInvalidated(QStringLiteral("match_all"));
    EXPECT_FALSE(control->topLevelItem(0)->isExpanded()) << "match_all neither expands nor collapses";

    // Expanded first, so that the collapse after the failed read can be seen.
    control->expandAll();
    // With the entry removed, the notification below finds no value to read, which counts as
    // false.
    form.store->ChangeData(DataChangeRemove, QStringLiteral("root#expanded"), QVariant(), nullptr);
    tree->OnViewInvalidated(QStringLiteral("root#expanded"));
    EXPECT_FALSE(control->topLevelItem(0)->isExpanded()) << "a failed read collapses";
}

TEST_F(ItemViews, VisibleItemCountSkipsHiddenAndCollapsedRows)
{
    // getVisibleItemCount is static and works on a bare control, so no descriptors or form are
    // needed. The control owns the items made below and deletes them with itself.
    TreeWidget control;
    for (int top = 0; top < 2; ++top) {
        auto* item = new QTreeWidgetItem(&control);
        for (int child = 0; child < 3; ++child)
            new QTreeWidgetItem(item);
    }
    control.topLevelItem(0)->child(1)->setHidden(true);
    control.expandAll();
    // Two top-level items with three children each make 8 rows; one hidden child leaves 7. A null
    // item stands for the whole tree.
    EXPECT_EQ(KytTreeWidget::getVisibleItemCount(&control, nullptr), 7u);
    // Given an item, the count covers what is below it and not the item itself: 3 children less
    // the hidden one is 2.
    EXPECT_EQ(KytTreeWidget::getVisibleItemCount(&control, control.topLevelItem(0)), 2u);
    control.topLevelItem(1)->setExpanded(false);
    // The collapsed item still counts as a row but its three children do not: 7 - 3 = 4.
    EXPECT_EQ(KytTreeWidget::getVisibleItemCount(&control, nullptr), 4u);
}

TEST_F(ItemViews, ResetRebuildsTheTreeFromItsDescriptors)
{
    form.Set(QStringLiteral("root#expert"), 0);
    const auto tree = form.BuildAs<KytTreeWidget>(kTreeJson);
    ASSERT_TRUE(tree);
    // Kept for comparing addresses and not dereferenced after the Reset, because the old control
    // may be gone by then.
    QTreeWidget* before = tree->getTreeWidget();
    form.Set(QStringLiteral("root#expert"), 1);
    // Shown before the Reset on purpose: Qt does not show a child that is added to an already
    // visible parent, so the rebuild has to show the new control itself.
    tree->show();
    tree->Reset();
    ASSERT_NE(tree->getTreeWidget(), nullptr);
    EXPECT_NE(tree->getTreeWidget(), before);
    EXPECT_EQ(tree->getTreeWidget()->topLevelItemCount(), 3) << "the create condition now holds";
    // "gear" is the one entry of kTreeJson that becomes a view. A count of 2 would mean that the
    // view from before the Reset was still held.
    EXPECT_EQ(tree->ChildViews().size(), 1u) << "the old item views are released";
    QWidget* gear = tree->FindWidget(QStringLiteral("gear"), 1, FindByObjectName);
    ASSERT_NE(gear, nullptr);
    // "gear" sits one level down, so it can be visible on screen only while "Models" is open.
    tree->getTreeWidget()->expandAll();
    QApplication::processEvents();
    EXPECT_TRUE(tree->getTreeWidget()->isVisible()) << "rebuilt on screen, the tree shows";
    EXPECT_TRUE(gear->isVisible());
}

// The application may clear the list or tree control itself; Qt then deletes
// the item views (later, from the event loop). The views leave the
// container's lists when they go, so later notifications, a Reset and the
// container's own end never touch them.
TEST_F(ItemViews, ItemViewsThatTheApplicationClearsAwayLeaveTheContainer)
{
    struct Case {
        const char* what;
        const char* json;
        std::function<void(KytView*)> clear;
    };
    // Three ways for the application to drop items: clearing the list, clearing the tree, and
    // deleting a single top-level item. The last removes "Models" with "gear" below it, the tree's
    // one view, so in all three cases no child view may remain.
    const Case cases[] = {
        {"list", R"({"root": {"type": "KytListWidget", "listitems": ["one", "two"]},
                     "one": {"type": "KytLabel", "text_id": "one"},
                     "two": {"type": "KytLabel", "text_id": "two"}})",
         [](KytView* view) { static_cast<KytListWidget*>(view)->getListWidget()->clear(); }},
        {"tree", kTreeJson, [](KytView* view) { static_cast<KytTreeWidget*>(view)->getTreeWidget()->clear(); }},
        {"tree item", kTreeJson,
         [](KytView* view) { delete static_cast<KytTreeWidget*>(view)->getTreeWidget()->topLevelItem(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hides the fixture's form, giving each case a store and controller of its own.
        Form form;
        auto view = form.Build(c.json);
        ASSERT_TRUE(view);
        auto* container = static_cast<KytViewImpl*>(view.get());
        // Makes sure that there were views to lose; otherwise the check for an empty list below
        // would pass for nothing.
        ASSERT_FALSE(container->ChildViews().empty());
        view->show();
        QApplication::processEvents();
        c.clear(view.get());
        // Qt lets go of the item views when it next lays the control out, and
        // deletes them later still.
        QApplication::processEvents();
        // processEvents alone does not deliver deletions posted with deleteLater from outside an
        // event loop, so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(container->ChildViews().empty());
        for (const auto& child : container->ChildViews())
            EXPECT_NE(child.second, nullptr);

        container->OnViewInvalidated(QStringLiteral("match_all"));
        form.Set(QStringLiteral("root#one"), QStringLiteral("changed"));
        EXPECT_EQ(container->FindWidget(QStringLiteral("gear"), 1, FindByObjectName), nullptr);
        if (auto* tree = qobject_cast<KytTreeWidget*>(view.get())) {
            // In the "tree item" case "Settings" and "Walls" are still listed, 6 - 4 = 2. A
            // pointer left over from a deleted item would be dereferenced here.
            for (QTreeWidgetItem* item : tree->Items())
                EXPECT_EQ(item->treeWidget(), tree->getTreeWidget()) << "only items still in the tree are listed";
            // A Reset works from the descriptors, not from what is left in the control, so the
            // items that were cleared away come back.
            tree->Reset();
            EXPECT_NE(tree->FindWidget(QStringLiteral("gear"), 1, FindByObjectName), nullptr);
        }
        view.reset();
    }
}

// A tree view standing in an item shows that item's "treeitems" in its own
// control; they are not built a second time as the item's sub-items, which
// would double the views at every level of nesting.
TEST_F(ItemViews, ATreeViewInAnItemBuildsItsItemsOnce)
{
    QJsonObject library;
    // Deep enough that doubling at every level would show as thousands of views instead of 16,
    // while a correct build stays small.
    constexpr int depth = 16;
    for (int level = 0; level < depth; ++level) {
        // The levels form a chain: "root" lists "t1", "t1" lists "t2", and so on to "t15", which
        // lists "leaf". Each level also lists the plain item "text".
        const QString next = level + 1 < depth ? QStringLiteral("t%1").arg(level + 1) : QStringLiteral("leaf");
        library.insert(level == 0 ? QStringLiteral("root") : QStringLiteral("t%1").arg(level),
                       QJsonObject{{QStringLiteral("type"), QStringLiteral("KytTreeWidget")},
                                   {QStringLiteral("treeitems"), QJsonArray{next, QStringLiteral("text")}}});
    }
    library.insert(QStringLiteral("leaf"), QJsonObject{{QStringLiteral("type"), QStringLiteral("KytLabel")},
                                                       {QStringLiteral("object_name"), QStringLiteral("leaf")}});
    library.insert(QStringLiteral("text"), QJsonObject{{QStringLiteral("type"), QStringLiteral("KytTreeWidgetItem")},
                                                       {QStringLiteral("text"), QStringLiteral("note")}});
    const auto tree = std::dynamic_pointer_cast<KytTreeWidget>(form.Build(library));
    ASSERT_TRUE(tree);
    // The root is not among its own children, so the count is the 15 nested trees plus the label,
    // 16 in all.
    EXPECT_EQ(tree->findChildren<KytView*>().size(), depth) << "each nested tree and the label once";
    EXPECT_EQ(tree->findChildren<KytView*>(QStringLiteral("leaf")).size(), 1);
    // Each tree holds its own two items, and nothing below the one that is a tree.
    KytTreeWidget* level = tree.get();
    // Runs 15 times, from the root down to "t14". It stops short of "t15", whose first item holds
    // the label and not another tree.
    for (int i = 0; i + 1 < depth; ++i) {
        ASSERT_NE(level, nullptr) << i;
        QTreeWidget* control = level->getTreeWidget();
        ASSERT_EQ(control->topLevelItemCount(), 2) << i;
        EXPECT_EQ(control->topLevelItem(0)->childCount(), 0) << i;
        EXPECT_EQ(control->topLevelItem(1)->text(0), QStringLiteral("note"));
        // The cast gives null if the first item does not hold a tree, and the assertion at the top
        // of the next round then stops the walk.
        level = qobject_cast<KytTreeWidget*>(control->itemWidget(control->topLevelItem(0), 0));
    }
}

// The application rebuilds the tree from the notification of an edit made
// inside the tree: the input being typed into (and its id, on its way down to
// the data) must outlive the keystroke that is being handled.
TEST(TreeReset, ARebuildFromTheNotificationOfAnEditInTheTreeLeavesTheEditWhole)
{
    // A controller that rebuilds the tree before it passes the write on.
    class RebuildingController : public TestController {
    public:
        using TestController::TestController;
        // The Reset comes first and the base class writes afterwards, so id and value are still
        // used after the views have been replaced. A Reset that deleted the old input at once
        // could leave those references dangling.
        void OnDataChanged(DataChangeType type, const QString& id, const QVariant& value, void* extra) override
        {
            if (tree)
                tree->Reset();
            TestController::OnDataChanged(type, id, value, extra);
        }
        // While null, the controller behaves as its base does. It does not own the tree, so it has
        // to be cleared before the tree goes.
        KytTreeWidget* tree = nullptr;
    };
    const char* const json = R"({
        "root": {"type": "KytTreeWidget", "treeitems": ["row"]},
        "row": {"type": "KytInput", "data": "name", "object_name": "row"}
    })";
    // The rebuild strikes at two moments: on the notification that follows a write, or inside
    // OnDataChanged before the write has been passed on.
    for (const bool inWrite : {false, true}) {
        SCOPED_TRACE(inWrite ? "rebuilt as the write is passed on" : "rebuilt on the notification");
        auto store = std::make_shared<KytDataImpl>(false);
        ASSERT_TRUE(store->ChangeData(DataChangeAdd, QStringLiteral("root#name"), QStringLiteral("gear"), nullptr));
        auto controller = std::make_shared<RebuildingController>(store);
        controller->WatchData(store, controller);
        const QJsonObject library = ParseJson(json);
        auto tree = std::dynamic_pointer_cast<KytTreeWidget>(UIHelper::CreateKytViewByName(QStringLiteral("KytTreeWidget")));
        ASSERT_TRUE(tree);
        // Init gets the root's own descriptor and the whole library, because "row" is looked up
        // there by name, now and at every rebuild.
        ASSERT_TRUE(tree->Init(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString()), library.value(QStringLiteral("root")).toObject(),
                               controller, library));
        // Qt calls slots in the order in which they were connected, so the tree handles the
        // notification itself before the Reset connected below replaces its views.
        QObject::connect(controller.get(), &ViewController::invalidateView, tree.get(), &KytView::OnViewInvalidated);
        // Either way the rebuilding is switched on after Init, so the first build runs
        // undisturbed. In the signal case the tree is the connection's context object, which ends
        // the connection when the tree is destroyed.
        if (inWrite)
            controller->tree = tree.get();
        else
            QObject::connect(controller.get(), &ViewController::invalidateView, tree.get(), [&tree] { tree->Reset(); });
        tree->show();
        // Keyboard focus is given inside the active window, so the tree is made active before its
        // input asks for focus.
        QApplication::setActiveWindow(tree.get());

        // Two keystrokes, because the second one lands in an input that the first rebuild made.
        // The text goes from "gear" to "gears" to "gears!", and the input is looked up again each
        // time.
        for (const char* key : {"s", "!"}) {
            auto* input = qobject_cast<KytInput*>(tree->FindWidget(QStringLiteral("row"), 1, FindByObjectName));
            ASSERT_NE(input, nullptr);
            // A QPointer turns null when its object is destroyed, so it can tell whether the old
            // input has gone where a raw pointer would dangle.
            QPointer<KytInput> typedInto = input;
            input->Edit()->setFocus();
            // Moves the cursor to the end without selecting, so that the key is appended and does
            // not replace the text.
            input->Edit()->end(false);
            QTest::keyClicks(input->Edit(), QLatin1String(key));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(typedInto.isNull()) << "the old views go once the keystroke has been handled";
        }
        QVariant value;
        ASSERT_TRUE(store->GetData(QStringLiteral("root#name"), value));
        EXPECT_EQ(value, QVariant(QStringLiteral("gears!")));
        auto* rebuilt = qobject_cast<KytInput*>(tree->FindWidget(QStringLiteral("row"), 1, FindByObjectName));
        ASSERT_NE(rebuilt, nullptr);
        EXPECT_EQ(rebuilt->Edit()->text(), QStringLiteral("gears!"));
        // After two rebuilds there is still one view: the replaced inputs have left the list.
        EXPECT_EQ(tree->ChildViews().size(), 1u);
        controller->tree = nullptr;
        tree.reset();
        // Sends the deletions still pending from this round while its store and controller exist,
        // so nothing carries over into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A settings tree that the application rebuilds on every change (which the
// library supports), holding a stacked page, the option buttons that pick it
// and an input. One click on an option, one keystroke: the tree rebuilds
// whole each time (its build writes nothing it reads, and a rebuild asked
// for while it builds runs after it), the page follows the user's choice,
// and what the input shows is what the store holds.
TEST(TreeReset, ATreeRebuiltOnEveryChangeTakesAClickOnItsPagePickerAndAKeystroke)
{
    const char* const json = R"({
        "root": {"type": "KytTreeWidget", "treeitems": ["pick0", "pick1", "pages", "name"]},
        "pick0": {"type": "KytIntButton", "data": "page", "data_value": 0, "object_name": "pick0", "text": "Zero"},
        "pick1": {"type": "KytIntButton", "data": "page", "data_value": 1, "object_name": "pick1", "text": "One"},
        "pages": {"type": "KytStackedWidget", "data": "page", "index": 1, "object_name": "pages", "children": ["p0", "p1"]},
        "p0": {"type": "KytLabel", "text": "page zero"},
        "p1": {"type": "KytLabel", "text": "page one"},
        "name": {"type": "KytInput", "data": "name", "object_name": "name"}
    })";
    Form form;
    // The page is in the store before the build, so the stacked widget finds a value and has no
    // need to write its "index". It is 1, so that the click on "Zero" is a real change.
    form.Set(QStringLiteral("root#page"), 1);
    form.Set(QStringLiteral("root#name"), QStringLiteral("gear"));
    auto tree = form.BuildAs<KytTreeWidget>(json);
    ASSERT_TRUE(tree);
    int resets = 0;
    // Connected after the build, so resets counts what the click and the keystroke cause.
    QObject::connect(form.controller.get(), &ViewController::invalidateView, tree.get(), [&] {
        ++resets;
        tree->Reset();
    });
    tree->resize(300, 400);
    tree->show();
    QApplication::setActiveWindow(tree.get());
    // Looks the stacked widget up on every call, since each rebuild replaces it and a kept pointer
    // would go stale. It gives -1 when the widget is not found, which matches neither page.
    const auto page = [&] {
        auto* pages = qobject_cast<KytStackedWidget*>(tree->FindWidget(QStringLiteral("pages"), 1, FindByObjectName));
        return pages ? pages->currentIndex() : -1;
    };
    ASSERT_EQ(page(), 1);

    auto* pick0 = qobject_cast<KytIntButton*>(tree->FindWidget(QStringLiteral("pick0"), 1, FindByObjectName));
    ASSERT_NE(pick0, nullptr);
    // The click sets off the rebuild that replaces the very button being clicked, so pick0 must
    // not be used after this line.
    QTest::mouseClick(pick0->Button(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_GE(resets, 1);
    ASSERT_NE(tree->getTreeWidget(), nullptr) << "the tree control is there after the rebuild";
    EXPECT_EQ(tree->getTreeWidget()->topLevelItemCount(), 4);
    // The "index" in the descriptor is 1 and the stored page was 1, so a 0 can come only from the
    // click. A rebuild that wrote its default back would show here as 1.
    EXPECT_EQ(form.Get(QStringLiteral("root#page")), QVariant(0)) << "the user's choice stays";
    EXPECT_EQ(page(), 0);

    auto* input = qobject_cast<KytInput*>(tree->FindWidget(QStringLiteral("name"), 1, FindByObjectName));
    ASSERT_NE(input, nullptr);
    input->Edit()->setFocus();
    input->Edit()->end(false);
    QTest::keyClicks(input->Edit(), QStringLiteral("s"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(tree->getTreeWidget(), nullptr);
    EXPECT_EQ(tree->getTreeWidget()->topLevelItemCount(), 4);
    EXPECT_EQ(form.Get(QStringLiteral("root#name")), QVariant(QStringLiteral("gears")));
    // The input typed into has been replaced, so the text is read from its successor, which took
    // it from the store.
    input = qobject_cast<KytInput*>(tree->FindWidget(QStringLiteral("name"), 1, FindByObjectName));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->Edit()->text(), QStringLiteral("gears"));
    // The rebuild caused by the edit of the name must not disturb the page chosen earlier.
    EXPECT_EQ(page(), 0);
    // The tree goes first because the lambda connected to it refers to local variables; the
    // pending deletions are then sent while the form is still alive.
    tree.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ItemViews, AddChildItemAddsAViewOrAWidgetWithItsData)
{
    const auto tree = form.BuildAs<KytTreeWidget>(kTreeJson);
    ASSERT_TRUE(tree);
    QTreeWidget* control = tree->getTreeWidget();
    QTreeWidgetItem* models = control->topLevelItem(0);
    // The descriptor is passed in directly and has no name in the library, but the names inside it
    // are still looked up there: "walls" becomes the sub-item of the new item.
    tree->addChildItem(models, ParseJson(R"({"type": "KytLabel", "data": "extra", "text": "Extra", "tooltip": "More",
                                             "object_name": "extra", "treeitems": ["walls"]})"),
                       QVariant(42));
    ASSERT_EQ(models->childCount(), 4);
    QTreeWidgetItem* added = models->child(3);
    // The data comes back as the integer that was passed in, not turned into text.
    EXPECT_EQ(added->data(0, Qt::UserRole + 1), QVariant(42));
    QWidget* view = control->itemWidget(added, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->toolTip(), QStringLiteral("More"));
    EXPECT_EQ(view->objectName(), QStringLiteral("extra"));
    EXPECT_EQ(added->childCount(), 1) << "its own tree items follow";
    EXPECT_EQ(tree->ChildViews().back().first, QStringLiteral("extra"));

    // A ready-made widget needs no descriptor. Once it is an item's widget the control owns it, so
    // there is no delete here.
    auto* plain = new QLabel(QStringLiteral("plain"));
    tree->addChildItem(models, plain, QVariant());
    EXPECT_EQ(control->itemWidget(models->child(4), 0), plain);
    // An invalid QVariant leaves the item without data.
    EXPECT_FALSE(models->child(4)->data(0, Qt::UserRole + 1).isValid());
}

// An item added to a tree that the application rebuilds on every change,
// whose view writes as it is built (a stacked page on data without a page):
// the Reset that the write sets off runs once the item is whole, as it does
// for the tree's own build, and the tree is then what a rebuild makes. It
// once replaced the control under the half-added item: the item went into
// the old control and its view stayed behind in the new one, in no item.
TEST(TreeReset, AnItemAddedToATreeRebuiltOnEveryChangeLeavesItWhole)
{
    Form form;
    // Store and controller are replaced before the build, since the tree is tied to whichever
    // controller it is built with. WatchData then links the new pair.
    form.store = std::make_shared<KytDataImpl>(true);
    form.controller = std::make_shared<TestController>(form.store);
    form.controller->WatchData(form.store, form.controller);
    auto tree = form.BuildAs<KytTreeWidget>(R"({
        "root": {"type": "KytTreeWidget", "treeitems": ["top"]},
        "top": {"type": "KytTreeWidgetItem", "text": "Extruders"},
        "p0": {"type": "KytLabel", "text": "page zero"},
        "p1": {"type": "KytLabel", "text": "page one"}
    })");
    ASSERT_TRUE(tree);
    int resets = 0;
    QObject::connect(form.controller.get(), &ViewController::invalidateView, tree.get(), [&] {
        ++resets;
        tree->Reset();
    });
    // Nothing has been stored under root#extruder1, so the stacked widget writes its "index" of 1
    // while it is being built, and that write asks for the Reset in the middle of addChildItem.
    const QJsonObject pages = ParseJson(
        R"({"type": "KytStackedWidget", "data": "extruder1", "index": 1, "object_name": "added", "children": ["p0", "p1"]})");
    // The item passed in belongs to the control that the Reset replaces, so neither may be used
    // after this call; the control is fetched again below.
    tree->addChildItem(tree->getTreeWidget()->topLevelItem(0), pages, QVariant(QStringLiteral("e1")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // One write gives one notification and one Reset. Putting the rebuild off must not repeat it,
    // and the rebuild itself writes nothing more.
    EXPECT_EQ(resets, 1);
    // The value written during the build stays in the store although the item that caused it is
    // gone.
    EXPECT_EQ(form.Get(QStringLiteral("root#extruder1")), QVariant(1));
    QTreeWidget* control = tree->getTreeWidget();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->topLevelItemCount(), 1);
    // The added item was not named in any "treeitems", so a rebuild does not bring it back. "top"
    // is a plain item, which is why no child view remains either.
    EXPECT_EQ(control->topLevelItem(0)->childCount(), 0) << "rebuilt from its descriptors";
    EXPECT_TRUE(tree->ChildViews().empty()) << "no view is left outside an item";
    EXPECT_EQ(tree->FindWidget(QStringLiteral("added"), 1, FindByObjectName), nullptr);
    tree.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
