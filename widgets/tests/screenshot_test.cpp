// Forms built from JSON descriptions against a test controller, styled with
// the library's style sheet and saved as pictures under the build folder
// (screenshots/) for a person to look at.
#include "widget_test_support.h"

#include <widgetry/kyt_bool_button.h>
#include <widgetry/kyt_color_button.h>
#include <widgetry/kyt_combo.h>
#include <widgetry/kyt_input.h>
#include <widgetry/kyt_int_button.h>
#include <widgetry/kyt_label.h>
#include <widgetry/kyt_switch_button.h>
#include <widgetry/kyt_grid_view.h>
#include <widgetry/kyt_line_edit_with_unit.h>
#include <widgetry/kyt_nephogram_widget.h>
#include <widgetry/kyt_tree_widget.h>
#include <widgetry/kyt_scroll_area.h>
#include <widgetry/kyt_stacked_widget.h>

#include <QSignalSpy>
#include <QStyle>
#include <QVBoxLayout>

using namespace widget_tests;

namespace {

// Hosts a view as a window would: the style sheet's window background and margins.
class Host {
public:
    // The layout makes the view a child of the window, which the destructor has to undo. A view
    // handed to this class must therefore be held by a shared pointer that outlives the host.
    explicit Host(const std::shared_ptr<KytView>& view, int width)
    {
        window.setObjectName(QStringLiteral("ViewRoot"));
        // Makes the widget draw its background through the style, so that a style sheet rule for
        // ViewRoot shows behind the view.
        window.setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(view.get());
        // The stretch takes the spare height, so the view keeps its own height at the top instead
        // of being pulled down to fill the window.
        layout->addStretch(1);
        // The height is taken from what the view asks for now. A test that shows or changes parts
        // of the form afterwards has to resize the window again before the picture.
        window.resize(width, window.sizeHint().height() + 16);
    }
    // Runs before the window member is destroyed. A QWidget deletes its children, so a view still
    // attached would be deleted here and once more by its shared pointer. The same detaching lets
    // a test add a widget from its own stack to the window's layout.
    ~Host()
    {
        // The view belongs to its shared pointer, not to the window.
        for (QWidget* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            child->setParent(nullptr);
    }
    QWidget window;
};

// Tests of this fixture run with the library's style sheet. The form is a member, so it outlives
// the views and hosts that a test body keeps in local variables.
class Screenshot : public ::testing::Test {
protected:
    void SetUp() override { Widgetry::loadStyleSheet(); }
    // The style sheet belongs to the whole application. Left in place, it would also style the
    // tests outside this fixture, such as the one that checks painting where no colour is set.
    void TearDown() override { qApp->setStyleSheet(QString()); }
    Form form;
};

TEST(StyleSheet, TheEmbeddedStyleSheetIsLoadedIntoTheApplication)
{
    Widgetry::loadStyleSheet();
    // Keeps a copy, because the sheet is removed again before the checks and so does not stay
    // behind when one of them fails.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    // Qt style sheets spell the :: of a namespaced class as two dashes, so this is the selector
    // for Kyt::KytLabel.
    EXPECT_TRUE(sheet.contains(QStringLiteral("Kyt--KytLabel")));
    // With the qproperty- prefix a rule sets a declared Qt property of the widget when the style
    // is applied to it.
    EXPECT_TRUE(sheet.contains(QStringLiteral("qproperty-")));
}

TEST_F(Screenshot, APrintSettingsFormBuiltFromJsonWorksAndIsDrawn)
{
    // The data is in place before the form is built. Mode starts at 1, the data_value of "single",
    // and chamber starts false, so the hint bound to it has to start hidden.
    form.Set(QStringLiteral("root#name"), QStringLiteral("bracket_v2"));
    form.Set(QStringLiteral("root#quality"), 0.2);
    form.Set(QStringLiteral("root#mode"), 1);
    form.Set(QStringLiteral("root#support"), true);
    form.Set(QStringLiteral("root#fan"), true);
    form.Set(QStringLiteral("root#chamber"), false);
    form.Set(QStringLiteral("root#status"), QStringLiteral("Ready to slice"));
    // The keys are the "text" entries of the description below. The hint holds a literal sentence
    // instead and turns translation off for itself.
    form.controller->translations = {{QStringLiteral("title"), QStringLiteral("Print settings")},
                                     {QStringLiteral("name"), QStringLiteral("Model")},
                                     {QStringLiteral("support"), QStringLiteral("Support")},
                                     {QStringLiteral("fan"), QStringLiteral("Part cooling fan")},
                                     {QStringLiteral("chamber"), QStringLiteral("Heated chamber")},
                                     {QStringLiteral("single"), QStringLiteral("Single")},
                                     {QStringLiteral("mirror"), QStringLiteral("Mirror")},
                                     {QStringLiteral("copy"), QStringLiteral("Copy")},
                                     {QStringLiteral("colour"), QStringLiteral("Filament colour")},
                                     {QStringLiteral("slice"), QStringLiteral("Slice")}};

    // Each name in a "children" list refers to another entry of the same object. The three mode
    // buttons share the data "mode" and differ in data_value, which makes them exclusive: the one
    // whose value equals the data is checked. The condition on "copy" holds for the modes 1 to 3,
    // so it stays shown.
    const auto view = form.Build(R"({
        "root": {"type": "KytViewImpl", "object_name": "Form",
                 "children": ["title", "name", "quality", "modes", "support", "fan", "chamber",
                              "chamber_hint", "colour", "status", "slice"]},
        "title": {"type": "KytLabel", "object_name": "Title", "icon": "2699", "text": "title"},
        "name": {"type": "KytInput", "data": "name", "text": "name"},
        "quality": {"type": "KytCombo", "data": "quality",
                    "candidates": {"Fine 0.1 mm": 0.1, "Normal 0.2 mm": 0.2, "Draft 0.3 mm": 0.3}},
        "modes": {"type": "KytViewImpl", "children": ["single", "mirror", "copy"]},
        "single": {"type": "KytIntButton", "data": "mode", "data_value": 1, "icon": "25CB", "icon_checked": "25CF",
                   "text": "single"},
        "mirror": {"type": "KytIntButton", "data": "mode", "data_value": 2, "icon": "25CB", "icon_checked": "25CF",
                   "text": "mirror"},
        "copy": {"type": "KytIntButton", "data": "mode", "data_value": 3, "icon": "25CB", "icon_checked": "25CF",
                 "text": "copy", "visible_condition": "root#mode!=9"},
        "support": {"type": "KytBoolButton", "data": "support", "icon": "2610", "icon_checked": "2611",
                    "text": "support"},
        "fan": {"type": "KytCheckBox", "data": "fan", "text": "fan"},
        "chamber": {"type": "KytSwitchButton", "data": "chamber", "text": "chamber"},
        "chamber_hint": {"type": "KytLabel", "object_name": "Hint", "translate": "false",
                         "text": "Shown while the chamber is heated", "visible_condition": "root#chamber==true"},
        "colour": {"type": "KytColorButton", "text": "colour", "icon": "25A0", "enabled": true},
        "status": {"type": "KytLabel", "object_name": "RightAligned", "text_id": "status"},
        "slice": {"type": "KytCommonControl", "object_name": "SliceButton", "control_type": "QPushButton",
                  "icon": "25B6", "text": "slice", "enable_condition": "root#name!="}
    })");
    ASSERT_TRUE(view);
    // The cast needs no check at run time because the description gives "root" the type
    // KytViewImpl.
    auto* root = static_cast<KytViewImpl*>(view.get());
    root->layout()->setSpacing(8);
    // ChildViews follows the order of the "children" list: title 0, name 1, quality 2, modes 3,
    // and so on to chamber 6. Adding or moving a child in the description means changing the
    // indexes used in this test.
    auto* modes = qobject_cast<KytViewImpl*>(root->ChildViews().at(3).second.get());
    ASSERT_NE(modes, nullptr);
    // Declared after the view, so it is destroyed first and detaches the view while the shared
    // pointer still holds it.
    Host host(view, 360);

    // The form works: a user's clicks reach the data, and the data reaches the form.
    auto* mirror = qobject_cast<KytIntButton*>(modes->ChildViews().at(1).second.get());
    ASSERT_NE(mirror, nullptr);
    // click() works on a button that is not on screen yet, so this part can run before the window
    // is shown.
    mirror->Button()->click();
    EXPECT_EQ(form.Get(QStringLiteral("root#mode")), QVariant(2));
    auto* single = qobject_cast<KytIntButton*>(modes->ChildViews().at(0).second.get());
    // The click wrote 2 to the data. "single" stands for 1 and no longer matches, so it must have
    // followed the change made through its neighbour.
    EXPECT_FALSE(single->IsButtonChecked());

    auto* chamber = qobject_cast<KytSwitchButton*>(root->ChildViews().at(6).second.get());
    ASSERT_NE(chamber, nullptr);
    QWidget* hint = view->FindWidget(QStringLiteral("Hint"), 1, FindByObjectName);
    ASSERT_NE(hint, nullptr);
    // isVisible() is false for every widget of a window that is not shown. Without this call the
    // next check would pass whatever the hint's condition gave.
    host.window.show();
    EXPECT_FALSE(hint->isVisible());
    QTest::mouseClick(chamber->Switch(), Qt::LeftButton);
    EXPECT_EQ(form.Get(QStringLiteral("root#chamber")), QVariant(true));
    // Checked straight after the click, with no wait between: the hint has to follow the data
    // while the click is being handled.
    EXPECT_TRUE(hint->isVisible());
    // The knob slides to its new place over time. Waiting for it to arrive keeps the picture from
    // catching it halfway.
    EXPECT_TRUE(WaitUntil([chamber] { return chamber->Switch()->sliderOffset() == chamber->Switch()->targetOffset(); }));

    // The other direction: a value written to the data selects the candidate that carries it, here
    // 0.1 for the entry "Fine 0.1 mm".
    form.Set(QStringLiteral("root#quality"), 0.1);
    auto* quality = qobject_cast<KytCombo*>(root->ChildViews().at(2).second.get());
    EXPECT_EQ(quality->ComboBox()->currentText(), QStringLiteral("Fine 0.1 mm"));

    // The hint has appeared since the host chose its height, so the window is fitted again before
    // the picture is taken.
    host.window.resize(360, host.window.sizeHint().height());
    const QImage image = SaveScreenshot(&host.window, QStringLiteral("print_settings_form"));
    // A layout does not let its window become narrower than its contents need, so this also fails
    // when the form does not fit into 360 pixels.
    EXPECT_EQ(image.width(), 360);
    // A low bound that tells a drawn form from an empty or flat picture. It is not the expected
    // number of colours.
    EXPECT_GT(DistinctColours(image), 20);
}

// Without a style sheet (or where no rule sets them) the colour properties
// are unset: the controls then paint with their palette, not with black.
TEST(Painting, ControlsPaintWithTheirPaletteWhereNoColourIsSet)
{
    struct Case {
        const char* what;
        const char* json;
    };
    // Each case is a form of one control. The label and the colour button are bound to no data;
    // the two other buttons are given values below that make them checked.
    const Case cases[] = {
        {"label", R"({"root": {"type": "KytLabel", "icon": "2699", "text": "Label", "translate": "false"}})"},
        {"int button", R"({"root": {"type": "KytIntButton", "data": "mode", "data_value": 1, "icon": "25CB",
                                    "icon_checked": "25CF", "text": "Mode"}})"},
        {"bool button", R"({"root": {"type": "KytBoolButton", "data": "on", "icon": "2610", "icon_checked": "2611",
                                     "text": "On"}})"},
        {"colour button", R"({"root": {"type": "KytColorButton", "icon": "25A0", "text": "Colour"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new form for each case, so no data or view carries over from the control before.
        Form form;
        form.Set(QStringLiteral("root#mode"), 1);
        form.Set(QStringLiteral("root#on"), true);
        const auto view = form.Build(c.json);
        ASSERT_TRUE(view);
        // Setting a property that a class does not declare only adds a dynamic one to the object,
        // so the same two lines can serve all the controls.
        view->setProperty("button_width", 160); // the bool button's push button fills the view
        view->setProperty("button_height", 32);
        view->resize(160, 32);
        const QImage image = SaveScreenshot(view.get(), QStringLiteral("unstyled_") + QString::fromLatin1(c.what));
        // Counts the pixels with a grey value under 48 on the scale from 0 to 255.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 48;
        // At 160 by 32 the picture has 5120 pixels, so fewer than 1280 may be dark. Text and icons
        // stay under that, while a control filled with black would come near the full count.
        EXPECT_LT(dark, image.width() * image.height() / 4) << "mostly black: " << dark << " dark pixels";
    }
}

// On a panel, labels and the colour button's icon and caption show the
// panel's colour around them, not boxes of the window's colour.
// Top-level items are drawn with no connector in front of them: one would
// make the second top-level item look like a child of the first.
TEST_F(Screenshot, TopLevelTreeItemsHaveNoConnectorsAndChildrenDo)
{
    // "models" is the only item with children, so top-level item 0 has an expand mark, while items
    // 1 and 2 should have nothing in front of them.
    const auto tree = form.BuildAs<KytTreeWidget>(R"({
        "root": {"type": "KytTreeWidget", "treeitems": ["models", "settings", "last"]},
        "models": {"type": "KytTreeWidgetItem", "text": "Models", "treeitems": ["cube", "bunny"]},
        "cube": {"type": "KytTreeWidgetItem", "text": "cube.stl"},
        "bunny": {"type": "KytTreeWidgetItem", "text": "bunny.stl"},
        "settings": {"type": "KytTreeWidgetItem", "text": "Settings"},
        "last": {"type": "KytTreeWidgetItem", "text": "Last"}
    })");
    ASSERT_TRUE(tree);
    tree->resize(300, 200);
    QTreeWidget* control = tree->getTreeWidget();
    // Has to come before the picture and the measuring: the row of a child under a collapsed item
    // is not laid out and has no rectangle.
    control->expandAll();
    SaveScreenshot(tree.get(), QStringLiteral("tree_branches"));
    // Only the viewport is grabbed, because visualItemRect() answers in viewport coordinates. The
    // frame or a header in the picture would shift every row.
    const QImage image = control->viewport()->grab().toImage();
    // Each level of the tree has a branch column of this width. With an indentation of 20, column
    // 0 covers x from 0 to 19 and column 1 from 20 to 39.
    const int indent = control->indentation();
    // The distinct colours in the branch column of the top level, and in the
    // column before a child, on an item's row.
    const auto coloursIn = [&](QTreeWidgetItem* item, int column) {
        // Only the top and bottom of the rectangle are used. Its left edge lies after the branch
        // columns, which are the part to be examined.
        const QRect row = control->visualItemRect(item);
        QSet<QRgb> colours;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = column * indent; x < (column + 1) * indent; ++x)
                colours.insert(image.pixel(x, y));
        // One colour means that nothing is drawn on the background in that column; a line or a
        // mark adds at least a second.
        return colours.size();
    };
    EXPECT_EQ(coloursIn(control->topLevelItem(1), 0), 1) << "a connector before the second top-level item";
    EXPECT_EQ(coloursIn(control->topLevelItem(2), 0), 1) << "a connector before the last top-level item";
    // This and the next check also show that the measuring can see a drawn branch, so the counts
    // of 1 are not the result of looking in the wrong place.
    EXPECT_GT(coloursIn(control->topLevelItem(0), 0), 1) << "the expand mark of the item with children";
    EXPECT_GT(coloursIn(control->topLevelItem(0)->child(0), 1), 1) << "the connector of a child";
    // The child's row is also examined in column 0, where a line from one top-level item down to
    // the next would pass.
    EXPECT_EQ(coloursIn(control->topLevelItem(0)->child(0), 0), 1) << "a line joining the top-level items";
}

TEST_F(Screenshot, LabelsShowThePanelBehindThem)
{
    const auto panel = form.Build(R"({
        "root": {"type": "KytPanelWidget", "content_widget": "content"},
        "content": {"type": "KytViewImpl", "object_name": "contentwidget", "children": ["colour", "label"]},
        "colour": {"type": "KytColorButton", "icon": "25CF", "text": "Colour", "enabled": true},
        "label": {"type": "KytLabel", "icon": "2699", "text": "Walls", "translate": "false"}
    })");
    ASSERT_TRUE(panel);
    Host host(panel, 240);
    const QImage image = SaveScreenshot(&host.window, QStringLiteral("labels_on_a_panel"));
    // The picture is of the whole window, so a point inside the panel, three pixels from its right
    // edge, is mapped to window coordinates first.
    const QColor panelColour = image.pixelColor(panel->mapTo(&host.window, QPoint(panel->width() - 3, 3)));
    // Ties the sample to the panel's colour in the style sheet. Without it, a panel that was not
    // painted would give the window's colour and the comparisons below could still pass. A new
    // panel colour in the sheet has to be entered here too.
    EXPECT_EQ(panelColour, QColor(QStringLiteral("#232a32")));
    // findChild searches all levels below the panel, and the description names one control of each
    // of these two types.
    auto* button = panel->findChild<KytColorButton*>();
    auto* label = panel->findChild<KytLabel*>();
    ASSERT_NE(button, nullptr);
    ASSERT_NE(label, nullptr);
    // The names are the object names of the inner QLabels that draw each part: two in the colour
    // button, one in the label.
    const std::pair<QWidget*, const char*> parts[] = {{button, "Icon"}, {button, "Text"}, {label, "Label"}};
    for (const auto& part : parts) {
        auto* inner = part.first->findChild<QLabel*>(QLatin1String(part.second));
        ASSERT_NE(inner, nullptr) << part.second;
        // Near its top right corner, where no glyph is drawn and the panel's border is not.
        const QPoint corner = inner->mapTo(&host.window, QPoint(inner->width() - 2, 1));
        EXPECT_EQ(image.pixelColor(corner), panelColour) << part.second;
    }
}

// The outer grid puts "left" and "right" side by side with a span of 6 each. In the panel's grid
// of 4 columns the four mode buttons share a row and the controls with a span of 4 take one each;
// "right" does the same with 2 columns. The margin list of three numbers and the stack's index of
// 1, which differs from the page in the data, are deliberate inputs of the test below.
const char* const kEveryControlJson = R"json({
    "root": {"type": "KytGridView", "object_name": "Form", "horizontalSpacing": 12, "contentsMargins": "0,0,0",
             "children": ["left", "right"]},

    "left": {"type": "KytViewImpl", "col_span": 6, "alignment": ["top"], "children": ["panel", "stack"]},
    "panel": {"type": "KytPanelWidget", "title_widget": "panel_title", "content_widget": "panel_content"},
    "panel_title": {"type": "KytLabel", "object_name": "titlewidget", "icon": "2699", "text": "Print settings",
                    "fixed_height": 28, "padding_left": 8},
    "panel_content": {"type": "KytGridView", "object_name": "contentwidget", "max_cols": 4,
                      "contentsMargins": "10,8,10,10", "horizontalSpacing": 6, "verticalSpacing": 8,
                      "children": ["name", "quality", "single", "mirror", "copy", "fill", "support", "fan",
                                   "chamber", "colour", "open"]},
    "name": {"type": "KytInput", "data": "name", "text": "Model", "col_span": 4},
    "quality": {"type": "KytCombo", "data": "quality", "col_span": 4,
                "candidates": {"Fine 0.1 mm": 0.1, "Normal 0.2 mm": 0.2, "Draft 0.3 mm": 0.3}},
    "single": {"type": "KytIntButton", "data": "mode", "data_value": 1, "text": "Single", "col_span": 1},
    "mirror": {"type": "KytIntButton", "data": "mode", "data_value": 2, "text": "Mirror", "col_span": 1},
    "copy": {"type": "KytIntButton", "data": "mode", "data_value": 3, "text": "Copy", "col_span": 1},
    "fill": {"type": "KytIntButton", "data": "mode", "data_value": 4, "icon": "25A1", "icon_checked": "25A0",
             "col_span": 1},
    "support": {"type": "KytBoolButton", "data": "support", "icon": "2610", "icon_checked": "2611",
                "text": "Support", "col_span": 4},
    "fan": {"type": "KytCheckBox", "data": "fan", "text": "Part cooling fan", "col_span": 4},
    "chamber": {"type": "KytSwitchButton", "data": "chamber", "text": "Heated chamber", "col_span": 4},
    "colour": {"type": "KytColorButton", "text": "Filament colour", "icon": "25CF", "enabled": true, "col_span": 4},
    "open": {"type": "KytCommonControl", "control_type": "QPushButton", "icon": "25B6", "text": "Slice",
             "object_name": "SliceButton", "col_span": 4},
    "stack": {"type": "KytStackedWidget", "data": "page", "index": 1, "children": ["page0", "page1"]},
    "page0": {"type": "KytLabel", "text": "First page", "translate": "false"},
    "page1": {"type": "KytLabel", "object_name": "Hint", "text": "Second page of the stack", "translate": "false",
              "fixed_height": 24},

    "right": {"type": "KytGridView", "col_span": 6, "max_cols": 2, "horizontalSpacing": 8, "verticalSpacing": 8,
              "alignment": ["top"], "children": ["time", "weight", "legend", "tree", "list", "scroll"]},
    "time": {"type": "KytDataLabel", "data_name": "Print time", "data_value_id": "estimate", "col_span": 1},
    "weight": {"type": "KytDataLabel", "object_name": "Weight", "data_name": "Filament", "data_value": "48 g",
               "col_span": 1},
    "legend": {"type": "KytNephogramWidget", "data": "range", "precision": 0, "fixed_height": 56, "col_span": 2},
    "tree": {"type": "KytTreeWidget", "selection_mode": 1, "treeitems": ["models", "settings"], "col_span": 2,
             "fixed_height": 150, "expand_status_data_id": "root#expanded"},
    "models": {"type": "KytTreeWidgetItem", "text": "Models", "treeitems": ["cube", "bunny"]},
    "cube": {"type": "KytTreeWidgetItem", "text": "calibration_cube.stl", "treeitem_data": "model#1"},
    "bunny": {"type": "KytTreeWidgetItem", "text": "bunny.stl", "treeitem_data": "model#2"},
    "settings": {"type": "KytTreeWidgetItem", "text": "Settings", "treeitems": ["walls", "infill"]},
    "walls": {"type": "KytTreeWidgetItem", "text": "Walls", "treeitem_data": "walls"},
    "infill": {"type": "KytLabel", "text": "Infill (a view in the tree)", "translate": "false",
               "treeitem_data": "infill"},
    "list": {"type": "KytListWidget", "listitems": ["row_a", "row_b"], "col_span": 2, "fixed_height": 56},
    "row_a": {"type": "KytLabel", "icon": "2714", "text": "Walls generated", "translate": "false"},
    "row_b": {"type": "KytLabel", "icon": "2714", "text": "Support generated", "translate": "false"},
    "scroll": {"type": "KytScrollArea", "data": "scroll_to", "col_span": 2, "fixed_height": 70,
               "children": ["s1", "s2", "s3", "s4"]},
    "s1": {"type": "KytLabel", "object_name": "s1", "text": "Layer 1", "translate": "false", "fixed_height": 24},
    "s2": {"type": "KytLabel", "object_name": "s2", "text": "Layer 2", "translate": "false", "fixed_height": 24},
    "s3": {"type": "KytLabel", "object_name": "s3", "text": "Layer 3 (scrolled to)", "translate": "false",
           "fixed_height": 24},
    "s4": {"type": "KytLabel", "object_name": "s4", "text": "Layer 4", "translate": "false", "fixed_height": 24}
})json";

TEST_F(Screenshot, AFormWithEveryControlBuildsFromJsonAndExchangesSelectionAsData)
{
    form.Set(QStringLiteral("root#name"), QStringLiteral("bracket_v2"));
    form.Set(QStringLiteral("root#quality"), 0.2);
    form.Set(QStringLiteral("root#mode"), 2);
    form.Set(QStringLiteral("root#support"), true);
    form.Set(QStringLiteral("root#fan"), true);
    form.Set(QStringLiteral("root#chamber"), true);
    // The description gives the stack index 1, so the test can tell whether building the form
    // overwrites the page in the data.
    form.Set(QStringLiteral("root#page"), 0);
    form.Set(QStringLiteral("root#estimate"), QStringLiteral("2 h 14 min"));
    // The legend takes its two ends as one pair of floats, which has to be wrapped with fromValue
    // to travel in a QVariant.
    form.Set(QStringLiteral("root#range"), QVariant::fromValue(QPair<float, float>(20.0f, 120.0f)));
    form.Set(QStringLiteral("root#expanded"), false);
    form.Set(QStringLiteral("root#scroll_to"), QString());

    const auto view = form.Build(kEveryControlJson);
    ASSERT_TRUE(view);
    auto* grid = qobject_cast<KytGridView*>(view.get());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->layout()->contentsMargins(), QMargins(0, 0, 0, 0)) << "a short margin list is padded with 0";

    // A line edit with a unit, which the application builds itself, below the form.
    KytLineEditWithUnit speed;
    speed.setValueType(LINE_EDIT_FLOAT);
    speed.setSuffix(QStringLiteral("mm/s"));
    speed.setText(QStringLiteral("60.5"));

    Host host(view, 720);
    // Added after the host's stretch, so it sits at the bottom. The window becomes the parent of
    // this local variable; the host is declared later and therefore destroyed first, which
    // detaches it before the window could delete it.
    host.window.layout()->addWidget(&speed);
    host.window.show();
    // Lets the shown window finish its layout, since the mouse click further down depends on where
    // the tree's rows are.
    QApplication::processEvents();

    // Selection travels as data both ways.
    auto* tree = view->findChild<KytTreeWidget*>();
    ASSERT_NE(tree, nullptr);
    QSignalSpy selection(tree, &KytTreeWidget::SelectionChanged);
    // Opens the tree through the data named by expand_status_data_id. The row of "cube" has to be
    // on screen before it can be clicked.
    form.Set(QStringLiteral("root#expanded"), true);
    // Items are found by their treeitem_data, so this selects "bunny" and must raise the signal
    // once.
    tree->SetSelectionByData({QVariant(QStringLiteral("model#2"))}, true);
    ASSERT_EQ(selection.count(), 1);
    QTreeWidget* control = tree->getTreeWidget();
    QTreeWidgetItem* cube = control->topLevelItem(0)->child(0);
    // The click goes to the viewport, which is where an item view receives the mouse and what the
    // item's rectangle is measured in.
    QTest::mouseClick(control->viewport(), Qt::LeftButton, Qt::NoModifier, control->visualItemRect(cube).center());
    ASSERT_EQ(selection.count(), 2);
    // The set holds "cube" alone: the click replaced the earlier selection of "bunny" and did not
    // add to it.
    EXPECT_EQ(selection.last().at(0).value<std::set<QVariant>>(),
              std::set<QVariant>{QVariant(QStringLiteral("model#1"))});

    // The stacked page follows its data; the scroll area scrolls to the view its data names.
    auto* stack = view->findChild<KytStackedWidget*>();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(form.Get(QStringLiteral("root#page")), QVariant(0)) << "the page the data holds stays";
    EXPECT_EQ(stack->currentIndex(), 0);
    form.Set(QStringLiteral("root#page"), 1);
    EXPECT_EQ(stack->currentIndex(), 1);
    auto* scroll = view->findChild<KytScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The four labels of 24 pixels need at least 96 in an area 70 high, so there is something to
    // scroll, and "s3" ends below the visible part until the area moves.
    form.Set(QStringLiteral("root#scroll_to"), QStringLiteral("s3"));
    EXPECT_GT(scroll->GetVerticalScrollBarPosition(), 0);

    auto* legend = view->findChild<KytNephogramWidget*>();
    ASSERT_NE(legend, nullptr);
    // The last label shows the upper end of the range set above.
    EXPECT_EQ(legend->ValueLabels().last()->text(), QStringLiteral("120.0"));

    QWidget* weight = view->FindWidget(QStringLiteral("Weight"), 3, FindByObjectName);
    ASSERT_NE(weight, nullptr);
    // A style sheet rule that depends on a property is not looked up again when the property
    // changes. Taking the style off and putting it back makes the new status show.
    weight->setProperty("Status", QStringLiteral("Warning"));
    weight->style()->unpolish(weight);
    weight->style()->polish(weight);
    // The children are restyled as well, because a rule can select them through the property of
    // the widget they are in.
    for (QWidget* child : weight->findChildren<QWidget*>()) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }

    // The page and the scroll position have changed since the host was sized, so the height is
    // fitted once more.
    host.window.resize(720, host.window.sizeHint().height());
    const QImage image = SaveScreenshot(&host.window, QStringLiteral("every_control_form"));
    EXPECT_EQ(image.width(), 720);
    EXPECT_GT(DistinctColours(image), 40);
}

} // namespace
