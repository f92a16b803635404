// The layout containers: grid, panel, scroll area and stacked pages.
#include "widget_test_support.h"

#include <widgetry/kyt_grid_view.h>
#include <widgetry/kyt_label.h>
#include <widgetry/kyt_panel_widget.h>
#include <widgetry/kyt_scroll_area.h>
#include <widgetry/kyt_stacked_widget.h>

#include <QScrollBar>
#include <QSignalSpy>

#include <QVBoxLayout>

using namespace widget_tests;

namespace {

// Builds layout containers from JSON descriptors and checks where their children end up on screen.
// The grid tests compare the cells of named labels, the panel tests collapse and expand the
// content, and the scroll and stacked tests let a stored value choose what is shown. Placement
// problems do not stop a build, so several tests also look in the captured log for the message.
// The last test works without the fixture, since it needs a form whose store and controller are
// replaced before a build that triggers another one.
class Containers : public ::testing::Test {
protected:
    Form form;
};

// Position of a view in the grid, with row and column counted from 0. A view that was not placed
// is described by row -1, column -1 and span 0, so a test can compare against that value too.
struct Cell {
    int row;
    int column;
    int columnSpan;
};

// Where the grid put the view named name.
Cell cellOf(const KytGridView& grid, const QString& name)
{
    // FindWidget cannot be called on a const grid, hence the cast; the lookup is by object name,
    // which is why the descriptors give each label one.
    QWidget* widget = const_cast<KytGridView&>(grid).FindWidget(name, 1, FindByObjectName);
    const int index = widget ? grid.layout()->indexOf(widget) : -1;
    // One check covers both failures: a name that was not found and a widget that exists but is
    // not in this layout, for which indexOf returns -1. getItemPosition must not be reached with
    // such an index, as it would leave the outputs unset.
    if (index < 0)
        return {-1, -1, 0};
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid.layout()->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return {row, column, columnSpan};
}

// EXPECT_EQ needs this comparison. It has to stay in the namespace of Cell so that GoogleTest
// finds it by argument-dependent lookup.
bool operator==(const Cell& a, const Cell& b)
{
    return a.row == b.row && a.column == b.column && a.columnSpan == b.columnSpan;
}

// GoogleTest looks for a function of exactly this name and signature when it prints a failed
// comparison; without it the message would show the raw bytes of the struct.
void PrintTo(const Cell& cell, std::ostream* os)
{
    *os << "(row " << cell.row << ", column " << cell.column << ", span " << cell.columnSpan << ")";
}

// A row has 12 columns. Labels a and b fill row 0, c starts row 1, and "skip_rows" 2 moves on to
// row 3, where columns 0 to 3 are used. The span of 13 cannot fit in any row and uses nothing. The
// unknown type still takes its 4 columns, 4 to 7, so the next free column is 8.
TEST_F(Containers, GridPlacesChildrenRowByRowAndWrapsWhenARowIsFull)
{
    // The capture has to exist before the build, because the messages checked below are logged
    // while the children are being placed.
    LogCapture log;
    const auto grid = form.BuildAs<KytGridView>(R"({
        "root": {"type": "KytGridView", "children": ["a", "b", "c", "skipped", "wide", "hole", "zero", "after_hole"]},
        "a": {"type": "KytLabel", "object_name": "a", "col_span": 6},
        "b": {"type": "KytLabel", "object_name": "b", "col_span": 6},
        "c": {"type": "KytLabel", "object_name": "c", "col_span": 4, "alignment": ["right", "top", "sideways"]},
        "skipped": {"type": "KytLabel", "object_name": "skipped", "col_span": 4, "skip_rows": 2, "row_min_height": 33},
        "wide": {"type": "KytLabel", "object_name": "wide", "col_span": 13},
        "hole": {"type": "KytNoSuchView", "col_span": 4},
        "after_hole": {"type": "KytLabel", "object_name": "after_hole", "col_span": 4},
        "zero": {"type": "KytLabel", "object_name": "zero", "col_span": 0}
    })");
    ASSERT_TRUE(grid);
    EXPECT_EQ(cellOf(*grid, "a"), (Cell{0, 0, 6}));
    EXPECT_EQ(cellOf(*grid, "b"), (Cell{0, 6, 6}));
    EXPECT_EQ(cellOf(*grid, "c"), (Cell{1, 0, 4})) << "wraps: no columns left in row 0";
    EXPECT_EQ(cellOf(*grid, "skipped"), (Cell{3, 0, 4})) << "two rows down, a fresh row";
    // The minimum height goes to the row the label finally landed in, row 3, and not to the one
    // that was current before the skip.
    EXPECT_EQ(grid->layout()->rowMinimumHeight(3), 33);
    EXPECT_EQ(cellOf(*grid, "wide"), (Cell{-1, -1, 0}));
    // The two spaces before the number are part of the logged text and have to match.
    EXPECT_TRUE(log.contains(QStringLiteral("max colSpan allowed is  12")));
    // A span of 0 is laid out as one cell but does not move the current column, so this label and
    // the one after it both start at column 8.
    EXPECT_EQ(cellOf(*grid, "zero"), (Cell{3, 8, 1})) << "placed at the current column, using none up";
    EXPECT_EQ(cellOf(*grid, "after_hole"), (Cell{3, 8, 4})) << "the unknown child's cells stay empty";

    const int c = grid->layout()->indexOf(grid->FindWidget(QStringLiteral("c"), 1, FindByObjectName));
    // The known words of the list are combined, while "sideways" is reported and left out without
    // spoiling the other two.
    EXPECT_EQ(grid->layout()->itemAt(c)->alignment(), Qt::AlignRight | Qt::AlignTop);
    EXPECT_TRUE(log.contains(QStringLiteral("The alignment sideways does not exist")));
}

// Label a uses 3 of the 4 columns, and b needs 2, so 3 + 2 = 5 forces a new row. The height and
// the alignment of b must be applied to that new place: row 1 gets 21, while row 0 keeps the 50
// from "row0_height".
TEST_F(Containers, AWrappingChildKeepsItsAlignmentAndSetsItsRowHeight)
{
    const auto grid = form.BuildAs<KytGridView>(R"({
        "root": {"type": "KytGridView", "max_cols": 4, "row0_height": 50, "children": ["a", "b"]},
        "a": {"type": "KytLabel", "object_name": "a", "col_span": 3},
        "b": {"type": "KytLabel", "object_name": "b", "col_span": 2, "row_min_height": 21, "alignment": ["center"]}
    })");
    ASSERT_TRUE(grid);
    EXPECT_EQ(cellOf(*grid, "b"), (Cell{1, 0, 2}));
    EXPECT_EQ(grid->layout()->rowMinimumHeight(1), 21);
    EXPECT_EQ(grid->layout()->rowMinimumHeight(0), 50);
    const int b = grid->layout()->indexOf(grid->FindWidget(QStringLiteral("b"), 1, FindByObjectName));
    EXPECT_EQ(grid->layout()->itemAt(b)->alignment(), Qt::AlignCenter);
}

// The list is read in the order left, top, right, bottom. Missing or unreadable entries count as 0
// and keep their place: "1,,3" gives left 1, top 0, right 3, bottom 0. A fifth number is ignored.
TEST_F(Containers, GridReadsItsMarginsAndSpacingPaddingShortMarginLists)
{
    struct Case {
        const char* margins;
        QMargins expected;
    };
    const std::vector<Case> cases = {
        {"4,2,4,2", QMargins(4, 2, 4, 2)}, {"8", QMargins(8, 0, 0, 0)}, {"1,,3", QMargins(1, 0, 3, 0)},
        {"a,b,c,d", QMargins(0, 0, 0, 0)}, {"1,2,3,4,5", QMargins(1, 2, 3, 4)}, {"", QMargins(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        const QString json = QStringLiteral(R"({"root": {"type": "KytGridView", "contentsMargins": "%1",
            "horizontalSpacing": 6, "verticalSpacing": -3}})").arg(QLatin1String(c.margins));
        const auto grid = std::dynamic_pointer_cast<KytGridView>(form.Build(ParseJson(json.toUtf8())));
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->layout()->contentsMargins(), c.expected) << c.margins;
        EXPECT_EQ(grid->layout()->horizontalSpacing(), 6);
        // A negative spacing becomes 0 and is not passed on to Qt, for which a negative value
        // means the spacing of the style.
        EXPECT_EQ(grid->layout()->verticalSpacing(), 0);
    }
}

// Extreme numbers from a descriptor must not reach the Qt layout, which keeps data for each row
// and column it has. A negative span and a huge row skip leave the child out, and neither moves
// the current position, so "ok" still gets cell 0, 0. The two thousand million columns asked for
// are limited to kMaxColumns.
TEST_F(Containers, GridLeavesOutChildrenItCannotPlace)
{
    LogCapture log;
    const auto grid = form.BuildAs<KytGridView>(R"({
        "root": {"type": "KytGridView", "max_cols": 2000000000, "children": ["back", "far", "ok"]},
        "back": {"type": "KytLabel", "object_name": "back", "col_span": -3},
        "far": {"type": "KytLabel", "object_name": "far", "col_span": 1, "skip_rows": 2000000000},
        "ok": {"type": "KytLabel", "object_name": "ok", "col_span": 1}
    })");
    ASSERT_TRUE(grid);
    EXPECT_EQ(cellOf(*grid, "back").row, -1);
    EXPECT_EQ(cellOf(*grid, "far").row, -1);
    EXPECT_EQ(cellOf(*grid, "ok"), (Cell{0, 0, 1}));
    EXPECT_LE(grid->columnCount(), KytGridView::kMaxColumns);
    EXPECT_TRUE(log.contains(QStringLiteral("cannot be placed")));
}

// The title and the content are named by keys of their own and not in the "children" list. Both
// are created directly for the panel, so the false "create_condition" of the content has no effect
// here.
TEST_F(Containers, PanelHoldsItsTitleAndContentAndCollapsesTheContent)
{
    const auto panel = form.BuildAs<KytPanelWidget>(R"({
        "root": {"type": "KytPanelWidget", "title_widget": "title", "content_widget": "content", "children": ["first"]},
        "first": {"type": "KytLabel", "object_name": "first"},
        "title": {"type": "KytLabel", "object_name": "titlewidget", "text": "Walls"},
        "content": {"type": "KytViewImpl", "object_name": "contentwidget", "children": ["line"],
                    "create_condition": "root#never==1"},
        "line": {"type": "KytLabel", "text": "Wall count"}
    })");
    ASSERT_TRUE(panel);
    ASSERT_NE(panel->TitleView(), nullptr);
    ASSERT_NE(panel->ContentView(), nullptr) << "created even though its create condition is false";
    // The title fills the width of the panel but keeps its own height, so spare height does not go
    // to the title.
    EXPECT_EQ(panel->TitleView()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(panel->TitleView()->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    // The children sit in the layout of an inner frame, found by its object name, and not directly
    // in the panel.
    auto* frameWidget = panel->findChild<QFrame*>(QStringLiteral("Frame"));
    ASSERT_NE(frameWidget, nullptr);
    QLayout* frame = frameWidget->layout();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->count(), 3);
    EXPECT_EQ(frame->itemAt(0)->widget()->objectName(), QStringLiteral("first")) << "children come first";
    EXPECT_EQ(frame->itemAt(1)->widget(), panel->TitleView());
    EXPECT_EQ(frame->itemAt(2)->widget(), panel->ContentView());

    // isVisible() is false for any widget whose parent is not shown, so without this the checks
    // after collapsing and expanding would say nothing.
    panel->show();
    panel->collapsePanel();
    EXPECT_FALSE(panel->ContentView()->isVisible());
    EXPECT_TRUE(panel->TitleView()->isVisible());
    panel->expandPanel();
    EXPECT_TRUE(panel->ContentView()->isVisible());
}

// A panel of fixed height shrinks to its title while collapsed, the title at
// the top, and comes back to its height when expanded.
TEST_F(Containers, ACollapsedPanelOfFixedHeightShrinksToItsTitle)
{
    const auto panel = form.BuildAs<KytPanelWidget>(R"({
        "root": {"type": "KytPanelWidget", "fixed_height": 200, "title_widget": "title", "content_widget": "content"},
        "title": {"type": "KytLabel", "object_name": "titlewidget", "text": "Walls", "fixed_height": 28},
        "content": {"type": "KytLabel", "object_name": "contentwidget", "text": "Wall count"}
    })");
    ASSERT_TRUE(panel);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // Without margins and with a stretch below, the host puts no pressure on the panel: its 400
    // pixels leave room for the 200 the panel asks for, and the stretch takes the rest.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel.get());
    layout->addStretch(1);
    host.resize(240, 400);
    host.show();
    QApplication::processEvents();
    ASSERT_EQ(panel->height(), 200);

    panel->collapsePanel();
    // The new height reaches the host through a posted layout request, so the events have to run
    // before it can be measured.
    QApplication::processEvents();
    // The 28 is the fixed height of the title alone, so the hidden content and the frame around it
    // must add nothing. The position check that follows is needed as well, since a title of the
    // right height could still be shifted or cut off.
    EXPECT_EQ(panel->height(), 28);
    EXPECT_EQ(panel->TitleView()->mapTo(panel.get(), QPoint(0, 0)).y(), 0) << "the title stays at the top";
    EXPECT_FALSE(panel->ContentView()->isVisible());

    panel->expandPanel();
    QApplication::processEvents();
    EXPECT_EQ(panel->height(), 200);
    EXPECT_TRUE(panel->ContentView()->isVisible());
    EXPECT_EQ(panel->TitleView()->mapTo(panel.get(), QPoint(0, 0)).y(), 0);
    // The host became the panel's parent and would delete it on the way out, before the shared
    // pointer does so again.
    panel->setParent(nullptr);
}

// One name has no descriptor and the other leads to a descriptor without a type, so neither view
// can be made. The panel itself is still built, and collapsing and expanding must cope with the
// two null pointers.
TEST_F(Containers, APanelWithoutItsViewsShowsWhatItHas)
{
    const auto panel = form.BuildAs<KytPanelWidget>(R"({
        "root": {"type": "KytPanelWidget", "title_widget": "missing", "content_widget": "untyped"},
        "untyped": {"object_name": "contentwidget"}
    })");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->TitleView(), nullptr);
    EXPECT_EQ(panel->ContentView(), nullptr);
    panel->collapsePanel();
    panel->expandPanel();
}

TEST_F(Containers, ScrollAreaBringsTheViewItsDataNamesToTheTop)
{
    QString children;
    QString descriptors;
    for (int i = 0; i < 20; ++i) {
        // The comma is put in front of each name but the first, so that the list is valid JSON.
        children += QStringLiteral("%1\"row%2\"").arg(i ? QStringLiteral(",") : QString()).arg(i);
        descriptors += QStringLiteral(R"(, "row%1": {"type": "KytLabel", "object_name": "row%1", "fixed_height": 40,
            "text": "Row %1", "translate": "false"})").arg(i);
    }
    // Passing both texts in one arg() call replaces the two markers in a single pass, so nothing
    // inside the inserted text is taken for a marker.
    const QString json = QStringLiteral(R"({"root": {"type": "KytScrollArea", "data": "target", "children": [%1]}%2})")
                             .arg(children, descriptors);
    const auto scroll = std::dynamic_pointer_cast<KytScrollArea>(form.Build(ParseJson(json.toUtf8())));
    ASSERT_TRUE(scroll);
    // Twenty rows of 40 pixels make 800, and 200 are visible, so the bar can go up to about 600.
    // Row 5 starts at 5 * 40 = 200, well inside that range, and can really be brought to the top.
    scroll->resize(200, 200);
    scroll->show();
    QApplication::processEvents();
    EXPECT_EQ(scroll->GetVerticalScrollBarPosition(), 0);
    EXPECT_EQ(scroll->ScrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // The spy starts after the first layout, so what it records comes from the change of the
    // target and not from showing the area.
    QSignalSpy moved(scroll.get(), &KytScrollArea::VerticalScrollBarValueChanged);
    form.Set(QStringLiteral("root#target"), QStringLiteral("row5"));
    QWidget* row5 = scroll->FindWidget(QStringLiteral("row5"), 1, FindByObjectName);
    ASSERT_NE(row5, nullptr);
    EXPECT_EQ(scroll->GetVerticalScrollBarPosition(), row5->y());
    EXPECT_EQ(row5->y(), 200);
    EXPECT_FALSE(moved.isEmpty());

    form.Set(QStringLiteral("root#target"), QStringLiteral("nothing"));
    EXPECT_EQ(scroll->GetVerticalScrollBarPosition(), 200) << "an unknown name leaves the position";
    // The position can also be set directly, and the bound name, which still leads to no row, does
    // not pull it back.
    scroll->SetVerticalScrollBarPosition(40);
    EXPECT_EQ(scroll->GetVerticalScrollBarPosition(), 40);
}

// The stacked widget shows the page its data holds: a form built again (a
// tree rebuilt on every change) keeps the user's page. Data without a page
// gets the descriptor's index, written once the build is over.
TEST_F(Containers, StackedWidgetShowsThePageOfItsValueAndWritesItsIndexOnlyWhereThereIsNone)
{
    const char* json = R"({
        "root": {"type": "KytStackedWidget", "data": "page", "index": 1, "children": ["p0", "p1", "p2"]},
        "p0": {"type": "KytLabel", "object_name": "p0"},
        "p1": {"type": "KytLabel", "object_name": "p1"},
        "p2": {"type": "KytLabel", "object_name": "p2"}
    })";
    // The stored 0 is a valid page and must win over the descriptor's "index" 1. A check that
    // treated 0 as no value would show page 1 and write it.
    form.Set(QStringLiteral("root#page"), 0);
    const auto stacked = form.BuildAs<KytStackedWidget>(json);
    ASSERT_TRUE(stacked);
    EXPECT_TRUE(form.controller->writes.empty()) << "a page the data holds is not written over";
    EXPECT_EQ(stacked->currentIndex(), 0);
    form.Set(QStringLiteral("root#page"), 2);
    EXPECT_EQ(stacked->currentIndex(), 2);
    // Changing the page in code is a matter of display: the store keeps its 2, so from here on the
    // two differ until the data changes again.
    stacked->setCurrentIndex(0);
    EXPECT_EQ(stacked->currentIndex(), 0);
    EXPECT_EQ(form.Get(QStringLiteral("root#page")), QVariant(2)) << "setting the page writes nothing";

    // A lenient store answers an id it lacks with the id's text: no page.
    Form lenient;
    // The controller is constructed on the store, so the two are replaced together and connected
    // again before anything is built.
    lenient.store = std::make_shared<KytDataImpl>(true);
    lenient.controller = std::make_shared<TestController>(lenient.store);
    lenient.controller->WatchData(lenient.store, lenient.controller);
    const auto fresh = lenient.BuildAs<KytStackedWidget>(json);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(lenient.controller->writes.size(), 1u);
    EXPECT_EQ(lenient.controller->writes[0], std::make_pair(QStringLiteral("root#page"), QVariant(1)));
    // The index went through the controller as a write and arrived in the store, so the next build
    // from the same store finds a page and has nothing to write.
    EXPECT_EQ(lenient.Get(QStringLiteral("root#page")), QVariant(1));
    EXPECT_EQ(fresh->currentIndex(), 1);
}

// The application builds its form again on every notification, the one
// its stacked widget's first write raises included: that write comes once
// the first build is over, so the form built again is whole (it once failed
// both builds as "contains itself" and showed a blank panel).
TEST(StackedWidgetForm, AFormBuiltAgainFromTheNotificationOfItsOwnBuildIsWhole)
{
    const QJsonObject library = ParseJson(R"({
        "root": {"type": "KytViewImpl", "children": ["title", "pages"]},
        "title": {"type": "KytLabel", "object_name": "title", "text": "Pages", "translate": "false"},
        "pages": {"type": "KytStackedWidget", "data": "page", "index": 1, "object_name": "pages", "children": ["p0", "p1"]},
        "p0": {"type": "KytLabel", "object_name": "p0"},
        "p1": {"type": "KytLabel", "object_name": "p1"}
    })");
    Form form;
    form.store = std::make_shared<KytDataImpl>(true);
    form.controller = std::make_shared<TestController>(form.store);
    form.controller->WatchData(form.store, form.controller);
    const LogCapture log;
    std::shared_ptr<KytView> view;
    int builds = 0;
    // The lambda runs inside itself: the first form.Build writes the index, the notification calls
    // the lambda again, and the inner build finishes first. The second run finds page 1 in the
    // store and writes nothing, which ends the chain at two builds. The outer call assigns last,
    // so view ends up holding the form that was built first.
    const auto build = [&] {
        ++builds;
        std::shared_ptr<KytView> built = form.Build(library);
        if (built)
            view = built;
    };
    // The connection must be made before the first build, because the write that raises the
    // notification happens during that call.
    QObject::connect(form.controller.get(), &ViewController::invalidateView, form.controller.get(), build);
    build();
    // Objects handed to deleteLater() are normally deleted by a running event loop, which this
    // test does not have. Sending those events here makes sure that the checks below see the form
    // after such deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(builds, 2) << "built, then built again from the notification of its write";
    ASSERT_TRUE(view);
    EXPECT_FALSE(log.contains(QStringLiteral("contains itself")));
    EXPECT_NE(view->FindWidget(QStringLiteral("title"), 1, FindByObjectName), nullptr);
    // The cast gives null both for a name that is not found and for a widget of another type, so
    // the next check covers the two cases.
    auto* pages = qobject_cast<KytStackedWidget*>(view->FindWidget(QStringLiteral("pages"), 1, FindByObjectName));
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(form.Get(QStringLiteral("root#page")), QVariant(1));
}

} // namespace
