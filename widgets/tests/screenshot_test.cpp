// Forms built from JSON descriptions against a test controller, styled with
// the library's style sheet and saved as pictures under the build folder
// (screenshots/) for a person to look at.
#include "widget_test_support.h"

#include <widgetry/kyt_bool_button.h>
#include <widgetry/kyt_combo.h>
#include <widgetry/kyt_input.h>
#include <widgetry/kyt_int_button.h>
#include <widgetry/kyt_label.h>
#include <widgetry/kyt_switch_button.h>

#include <QVBoxLayout>

using namespace widget_tests;

namespace {

// Hosts a view as a window would: the style sheet's window background and margins.
class Host {
public:
    explicit Host(const std::shared_ptr<KytView>& view, int width)
    {
        window.setObjectName(QStringLiteral("ViewRoot"));
        window.setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(view.get());
        layout->addStretch(1);
        window.resize(width, window.sizeHint().height() + 16);
    }
    ~Host()
    {
        // The view belongs to its shared pointer, not to the window.
        for (QWidget* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            child->setParent(nullptr);
    }
    QWidget window;
};

class Screenshot : public ::testing::Test {
protected:
    void SetUp() override { Widgetry::loadStyleSheet(); }
    void TearDown() override { qApp->setStyleSheet(QString()); }
    Form form;
};

TEST(StyleSheet, TheEmbeddedStyleSheetIsLoadedIntoTheApplication)
{
    Widgetry::loadStyleSheet();
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(sheet.contains(QStringLiteral("Kyt--KytLabel")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("qproperty-")));
}

TEST_F(Screenshot, APrintSettingsFormBuiltFromJsonWorksAndIsDrawn)
{
    form.Set(QStringLiteral("root#name"), QStringLiteral("bracket_v2"));
    form.Set(QStringLiteral("root#quality"), 0.2);
    form.Set(QStringLiteral("root#mode"), 1);
    form.Set(QStringLiteral("root#support"), true);
    form.Set(QStringLiteral("root#fan"), true);
    form.Set(QStringLiteral("root#chamber"), false);
    form.Set(QStringLiteral("root#status"), QStringLiteral("Ready to slice"));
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
    auto* root = static_cast<KytViewImpl*>(view.get());
    root->layout()->setSpacing(8);
    auto* modes = qobject_cast<KytViewImpl*>(root->ChildViews().at(3).second.get());
    ASSERT_NE(modes, nullptr);
    Host host(view, 360);

    // The form works: a user's clicks reach the data, and the data reaches the form.
    auto* mirror = qobject_cast<KytIntButton*>(modes->ChildViews().at(1).second.get());
    ASSERT_NE(mirror, nullptr);
    mirror->Button()->click();
    EXPECT_EQ(form.Get(QStringLiteral("root#mode")), QVariant(2));
    auto* single = qobject_cast<KytIntButton*>(modes->ChildViews().at(0).second.get());
    EXPECT_FALSE(single->IsButtonChecked());

    auto* chamber = qobject_cast<KytSwitchButton*>(root->ChildViews().at(6).second.get());
    ASSERT_NE(chamber, nullptr);
    QWidget* hint = view->FindWidget(QStringLiteral("Hint"), 1, FindByObjectName);
    ASSERT_NE(hint, nullptr);
    host.window.show();
    EXPECT_FALSE(hint->isVisible());
    QTest::mouseClick(chamber->Switch(), Qt::LeftButton);
    EXPECT_EQ(form.Get(QStringLiteral("root#chamber")), QVariant(true));
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(WaitUntil([chamber] { return chamber->Switch()->sliderOffset() == chamber->Switch()->targetOffset(); }));

    form.Set(QStringLiteral("root#quality"), 0.1);
    auto* quality = qobject_cast<KytCombo*>(root->ChildViews().at(2).second.get());
    EXPECT_EQ(quality->ComboBox()->currentText(), QStringLiteral("Fine 0.1 mm"));

    host.window.resize(360, host.window.sizeHint().height());
    const QImage image = SaveScreenshot(&host.window, QStringLiteral("print_settings_form"));
    EXPECT_EQ(image.width(), 360);
    EXPECT_GT(DistinctColours(image), 20);
}

} // namespace
