// The buttons: two-state, option, colour and switch.
#include "widget_test_support.h"

#include <widgetry/kyt_bool_button.h>
#include <widgetry/kyt_color_button.h>
#include <widgetry/kyt_int_button.h>
#include <widgetry/kyt_switch_button.h>

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace widget_tests;

namespace {

// Builds buttons from small JSON descriptors and checks how they follow a data store and write
// back to it. A typical test puts values in the form's store, builds a view, then changes the data
// or clicks, and compares the icon, caption, colours and size with what is expected. Writes and
// events recorded by the form's controller show what a click sent out, while values set through
// the form itself do not count as writes. The SwitchButton tests work on the bare slider widget
// without a form and step its animation by hand or wait for its timer.
class Buttons : public ::testing::Test {
protected:
    // GoogleTest constructs a new fixture object for each test, so stored values and the
    // controller's recorded writes and events do not carry over from one test to the next.
    Form form;
};

// The descriptors name an icon by its hexadecimal code point as text: "2605" must come out as this
// one character, and "2606" as the hollow one below.
const QString kStar = QString(QChar(0x2605));
const QString kHollowStar = QString(QChar(0x2606));

TEST_F(Buttons, BoolButtonShowsTheValueAndAClickWritesItsNegation)
{
    // The value is stored before the build, so the button has to come up checked without any click
    // or notification.
    form.Set(QStringLiteral("root#support"), true);
    const auto button = form.BuildAs<KytBoolButton>(R"({"root": {"type": "KytBoolButton", "data": "support",
        "icon": "2606", "icon_checked": "2605", "text": "Support"}})");
    ASSERT_TRUE(button);
    button->setProperty("checked_bk_color", QColor(Qt::green));
    // Property names are case-sensitive, and setProperty with a name the class does not declare
    // just adds a dynamic property without an error. The capital C therefore has to stay as it is.
    button->setProperty("unchecked_bk_Color", QColor(Qt::gray));
    EXPECT_TRUE(button->IsButtonChecked());
    ASSERT_NE(button->IconLabel(), nullptr);
    EXPECT_EQ(button->IconLabel()->text(), kStar);
    button->show();
    EXPECT_EQ(button->Button()->palette().color(QPalette::Button), QColor(Qt::green));
    // No style rule gives the size: the button holds its icon and caption.
    EXPECT_GE(button->Button()->width(), button->IconLabel()->sizeHint().width() + button->TextLabel()->sizeHint().width());
    EXPECT_GE(button->TextLabel()->width(), button->TextLabel()->sizeHint().width()) << "the caption is cut";
    EXPECT_GE(button->Button()->height(), 16);

    // The qOverload picks the signal that carries a bool, so the spy can read its argument. It is
    // created before the click because a spy records nothing that was emitted earlier.
    QSignalSpy clicked(button.get(), qOverload<bool>(&KytBoolButton::clicked));
    button->Button()->click();
    ASSERT_EQ(clicked.count(), 1);
    // The signal carries the state after the click: the value was true, so its negation false is
    // both sent here and found in the store below.
    EXPECT_EQ(clicked.at(0).at(0), QVariant(false));
    EXPECT_FALSE(button->IsButtonChecked());
    EXPECT_EQ(button->IconLabel()->text(), kHollowStar);
    EXPECT_EQ(button->Button()->palette().color(QPalette::Button), QColor(Qt::gray));
    EXPECT_EQ(form.Get(QStringLiteral("root#support")), QVariant(false));

    // The second click negates the stored false again, which shows that the button works from the
    // current value and not from the one it was built with.
    button->Button()->click();
    EXPECT_EQ(form.Get(QStringLiteral("root#support")), QVariant(true));
    EXPECT_TRUE(button->IsButtonChecked());
}

// The button's size comes from its style when the style gives one; without
// one it is an icon's size at least, and large enough for its caption.
TEST_F(Buttons, BoolButtonTakesTheStylesSizeOrFitsItsCaption)
{
    form.Set(QStringLiteral("root#on"), true);
    const char* const iconOnly = R"({"root": {"type": "KytBoolButton", "data": "on", "icon": "2606", "icon_checked": "2605"}})";
    const char* const captioned = R"({"root": {"type": "KytBoolButton", "data": "on", "icon": "2606",
        "icon_checked": "2605", "text": "Generate support"}})";
    const auto plain = form.BuildAs<KytBoolButton>(iconOnly);
    ASSERT_TRUE(plain);
    plain->show();
    // With neither a caption nor a style size, the button falls back to a square of 16 by 16
    // pixels.
    EXPECT_EQ(plain->Button()->size(), QSize(16, 16));

    const auto styled = form.BuildAs<KytBoolButton>(captioned);
    ASSERT_TRUE(styled);
    // The two size properties stand in for a style sheet and are set before show(). The exact 120
    // by 28 expected afterwards means that the caption no longer has a say in the size.
    styled->setProperty("button_width", 120);
    styled->setProperty("button_height", 28);
    styled->show();
    EXPECT_EQ(styled->Button()->size(), QSize(120, 28));

    const auto unstyled = form.BuildAs<KytBoolButton>(captioned);
    ASSERT_TRUE(unstyled);
    unstyled->show();
    // Pending layout requests have to be handled first; otherwise the label's width could still be
    // the one from before the layout ran.
    QApplication::processEvents();
    EXPECT_GE(unstyled->TextLabel()->width(), unstyled->TextLabel()->sizeHint().width())
        << "the caption is cut to " << unstyled->TextLabel()->width() << " pixels";
}

// A style may colour only one of the two states; the other then shows the
// palette's own colour, also after the coloured state has been shown.
TEST_F(Buttons, AStateWithoutItsOwnColourShowsThePaletteColour)
{
    // Starting from false shows the state that has no colour of its own first; the two clicks then
    // go to the coloured state and back.
    form.Set(QStringLiteral("root#support"), false);
    const auto button = form.BuildAs<KytBoolButton>(R"({"root": {"type": "KytBoolButton", "data": "support",
        "icon": "2606", "icon_checked": "2605", "text": "Support"}})");
    ASSERT_TRUE(button);
    button->setProperty("checked_bk_color", QColor(Qt::green));
    button->setProperty("text_checked_color", QColor(Qt::red));
    button->show();
    // The expected colours come from the application palette for this kind of widget, not from
    // constants, so the test holds under whatever platform style it runs with.
    const QColor plain = QApplication::palette(button->Button()).color(QPalette::Button);
    const QColor plainText = QApplication::palette(button->TextLabel()).color(QPalette::ButtonText);
    EXPECT_EQ(button->Button()->palette().color(QPalette::Button), plain);
    EXPECT_EQ(button->TextLabel()->palette().color(QPalette::ButtonText), plainText);
    button->Button()->click();
    EXPECT_EQ(button->Button()->palette().color(QPalette::Button), QColor(Qt::green));
    EXPECT_EQ(button->TextLabel()->palette().color(QPalette::ButtonText), QColor(Qt::red));
    button->Button()->click();
    // Going back to unchecked must take the green away again. A button that merely skipped setting
    // a colour for this state would keep the one from the checked state.
    EXPECT_EQ(button->Button()->palette().color(QPalette::Button), plain);
    EXPECT_EQ(button->TextLabel()->palette().color(QPalette::ButtonText), plainText);
}

// The id "absent" is not in the store, so there is no value to negate. The click still turns the
// display from unchecked to checked, but the controller must record no write, or a click would
// create data that was not there.
TEST_F(Buttons, BoolButtonWithoutAValueToReadWritesNothing)
{
    const auto button = form.BuildAs<KytBoolButton>(R"({"root": {"type": "KytBoolButton", "data": "absent"}})");
    ASSERT_TRUE(button);
    button->Button()->click();
    EXPECT_TRUE(button->IsButtonChecked()) << "the display flips";
    EXPECT_TRUE(form.controller->writes.empty());
}

// An icon label needs a character for both states, and here "icon_checked" is missing. The
// descriptor has no caption either, so both accessors return null and callers have to check for
// that.
TEST_F(Buttons, BoolButtonNeedsBothIconsForAnIconLabel)
{
    const auto button = form.BuildAs<KytBoolButton>(R"({"root": {"type": "KytBoolButton", "icon": "2606"}})");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->IconLabel(), nullptr);
    EXPECT_EQ(button->TextLabel(), nullptr);
}

TEST_F(Buttons, MatchAllRefreshesOnlyTheBoolButtonsCaptionWhenItHasATextId)
{
    form.Set(QStringLiteral("root#flag"), false);
    form.Set(QStringLiteral("root#caption"), QStringLiteral("Off"));
    const auto button = form.BuildAs<KytBoolButton>(
        R"({"root": {"type": "KytBoolButton", "data": "flag", "text_id": "caption"}})");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->TextLabel()->text(), QStringLiteral("Off"));
    // The quiet setter changes the store without refreshing the button, so the direct calls to
    // OnViewInvalidated below are what makes it read again.
    form.SetQuietly(QStringLiteral("root#flag"), true);
    form.SetQuietly(QStringLiteral("root#caption"), QStringLiteral("On"));
    // Both values changed; only the caption follows "match_all".
    button->OnViewInvalidated(QStringLiteral("match_all"));
    EXPECT_EQ(button->TextLabel()->text(), QStringLiteral("On"));
    EXPECT_FALSE(button->IsButtonChecked());
    // The full id of the bound value does refresh the checked state, so the true stored earlier
    // shows up now.
    button->OnViewInvalidated(QStringLiteral("root#flag"));
    EXPECT_TRUE(button->IsButtonChecked());
}

// Several such buttons can share one value, each with its own "data_value", and behave like a
// group of options. The checked state is a comparison: stored 2 against own 2 is checked, stored 3
// against own 2 is not.
TEST_F(Buttons, IntButtonIsCheckedWhileTheValueIsItsOwn)
{
    form.Set(QStringLiteral("root#mode"), 2);
    form.Set(QStringLiteral("root#modeName"), QStringLiteral("Mirror"));
    const auto button = form.BuildAs<KytIntButton>(R"({"root": {"type": "KytIntButton", "data": "mode",
        "data_value": 2, "icon": "2606", "icon_checked": "2605", "text_id": "modeName"}})");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->IsButtonChecked());
    // The inner Qt button keeps a checked flag of its own, which has to agree with the state the
    // view reports.
    EXPECT_TRUE(button->Button()->isChecked());
    EXPECT_EQ(button->IconLabel()->text(), kStar);
    EXPECT_EQ(button->TextLabel()->text(), QStringLiteral("Mirror"));

    form.Set(QStringLiteral("root#mode"), 3);
    EXPECT_FALSE(button->IsButtonChecked());
    EXPECT_EQ(button->IconLabel()->text(), kHollowStar);

    // Changing the button's own value compares again at once: the store still holds 3, so the
    // button becomes checked without any change to the data.
    button->SetDataValue(3);
    EXPECT_TRUE(button->IsButtonChecked());

    // "match_all" refreshes the checked state only.
    form.SetQuietly(QStringLiteral("root#modeName"), QStringLiteral("Copy"));
    // The stored 1 differs from the button's own 3, so the refresh unchecks it. The caption stays
    // "Mirror" although its text changed too, the reverse of what the two-state button does with
    // the same id.
    form.SetQuietly(QStringLiteral("root#mode"), 1);
    button->OnViewInvalidated(QStringLiteral("match_all"));
    EXPECT_FALSE(button->IsButtonChecked());
    EXPECT_EQ(button->TextLabel()->text(), QStringLiteral("Mirror"));
}

TEST_F(Buttons, IntButtonRaisesItsEventBeforeItWritesItsValue)
{
    form.Set(QStringLiteral("root#mode"), 1);
    const auto button = form.BuildAs<KytIntButton>(R"({"root": {"type": "KytIntButton", "data": "mode",
        "data_value": 2, "custom_event_id": "ModeChosen"}})");
    ASSERT_TRUE(button);
    QSignalSpy clicked(button.get(), qOverload<bool>(&KytIntButton::clicked));
    button->Button()->click();
    ASSERT_EQ(form.controller->events.size(), 1u);
    // The event carries the full id of the bound value, "root#mode", as its argument and not the
    // number chosen; the number 2 goes out through the write.
    EXPECT_EQ(form.controller->events[0], std::make_pair(QStringLiteral("ModeChosen"), QVariant(QStringLiteral("root#mode"))));
    ASSERT_EQ(form.controller->writes.size(), 1u);
    EXPECT_EQ(form.controller->writes[0].second, QVariant(2));
    EXPECT_TRUE(button->IsButtonChecked());
    ASSERT_EQ(clicked.count(), 1);
    // The argument is false although the button has just become checked, so a listener cannot take
    // it for the new state as it can with the two-state button.
    EXPECT_EQ(clicked.at(0).at(0), QVariant(false));

    // Without an event id no event is raised; the value is written every click.
    const auto plain =
        form.BuildAs<KytIntButton>(R"({"root": {"type": "KytIntButton", "data": "mode", "data_value": 4}})");
    plain->Button()->click();
    plain->Button()->click();
    EXPECT_EQ(form.controller->events.size(), 1u);
    // One write from the first button and two from this one make three. The second click writes 4
    // again although the store already holds it, so repeated clicks are not filtered out.
    EXPECT_EQ(form.controller->writes.size(), 3u);
    EXPECT_EQ(form.Get(QStringLiteral("root#mode")), QVariant(4));
    // Both buttons are bound to "root#mode". When the second stores 4, the first, whose own value
    // is 2, has to lose its check.
    EXPECT_FALSE(button->IsButtonChecked());
}

// Leaving "enabled" out counts as disabled for the swatch, which differs from the usual default of
// a Qt widget. Without an "icon" the icon label is null, as with the two-state button.
TEST_F(Buttons, ColorButtonSwatchIsEnabledOnlyWhenTheDescriptorSaysSo)
{
    const auto off = form.BuildAs<KytColorButton>(R"({"root": {"type": "KytColorButton", "text": "Colour"}})");
    const auto on = form.BuildAs<KytColorButton>(R"({"root": {"type": "KytColorButton", "enabled": true}})");
    ASSERT_TRUE(off && on);
    EXPECT_FALSE(off->Swatch()->isEnabled());
    EXPECT_TRUE(on->Swatch()->isEnabled());
    EXPECT_EQ(off->IconLabel(), nullptr);
    EXPECT_EQ(off->TextLabel()->text(), QStringLiteral("Colour"));
    on->setColor(QColor(0x12, 0x34, 0x56));
    // The colour is written as six hexadecimal digits, so the parts 0x12, 0x34 and 0x56 become
    // #123456. The comparison is on the whole string, so a change in spacing or order of the style
    // text fails here.
    EXPECT_EQ(on->Swatch()->styleSheet(), QStringLiteral("background-color:#123456;border:none;"));
}

// The colour button is one row high: given more height beside a view that
// wants it, it keeps its own.
TEST_F(Buttons, ColorButtonDoesNotGrowInHeight)
{
    const auto button = form.BuildAs<KytColorButton>(R"({"root": {"type": "KytColorButton", "text": "Colour",
                                                                   "icon": "25A0"}})");
    ASSERT_TRUE(button);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(button.get());
    auto* greedy = new QWidget(&host);
    // The expanding policy lets this neighbour take the spare part of the 300 pixels, which leaves
    // the button free to stay at its size hint.
    greedy->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(greedy);
    host.resize(200, 300);
    host.show();
    QApplication::processEvents();
    EXPECT_LE(button->height(), button->sizeHint().height());
    // Adding the button to the layout made the host its parent, and a parent deletes its children.
    // The host is destroyed before the shared pointer, so without this line the button would be
    // deleted twice.
    button->setParent(nullptr);
}

// The three known words match in any mix of cases, while a word that is not known, such as
// "centre", gives no eliding at all and not an error.
TEST_F(Buttons, ColorButtonReadsItsElideModeWithoutRegardToCase)
{
    const struct {
        const char* text;
        Qt::TextElideMode mode;
    } cases[] = {{"Middle", Qt::ElideMiddle}, {"MIDDLE", Qt::ElideMiddle}, {"left", Qt::ElideLeft},
                 {"Right", Qt::ElideRight}, {"centre", Qt::ElideNone}, {"", Qt::ElideNone}};
    for (const auto& c : cases) {
        // The descriptor is put together at run time for each row of the table, so it goes through
        // ParseJson and Build, and the cast is done by hand.
        const QString json = QStringLiteral(R"({"root": {"type": "KytColorButton", "textElide": "%1"}})")
                                 .arg(QLatin1String(c.text));
        const auto button = std::dynamic_pointer_cast<KytColorButton>(form.Build(ParseJson(json.toUtf8())));
        ASSERT_TRUE(button);
        // The id belongs to nothing in the descriptor, so the mode checked next is the one the
        // button has after an unrelated refresh.
        button->OnViewInvalidated(QStringLiteral("root#anything"));
        EXPECT_EQ(button->getTextElide(), c.mode) << c.text;
    }
}

TEST_F(Buttons, ColorButtonElidesItsCaptionToTheLabelWidth)
{
    const auto button = form.BuildAs<KytColorButton>(R"({"root": {"type": "KytColorButton"}})");
    ASSERT_TRUE(button);
    button->TextLabel()->setFixedWidth(60);
    button->setTextElide(Qt::ElideRight);
    // The label's width and the mode are already set when the text arrives, so the label holds the
    // shortened text, ending in the ellipsis character U+2026, and not the full caption.
    button->setText(QStringLiteral("A very long caption that does not fit"));
    EXPECT_TRUE(button->TextLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(button->TextLabel()->font()).horizontalAdvance(button->TextLabel()->text()), 60);
}

// The knob is as wide as the switch is high, so it can travel 30 - 15 = 15 pixels. A step is 30 /
// 10 = 3 pixels, which takes five ticks; further ticks must hold it at 15. The test calls
// updateValue() itself and runs no event loop, so timer events cannot add steps in between.
TEST(SwitchButton, AnimationMovesTheSliderATenthOfTheWidthEveryTick)
{
    SwitchButton button;
    button.resize(30, 15);
    EXPECT_EQ(button.sliderOffset(), 0);
    button.setChecked(true);
    EXPECT_EQ(button.targetOffset(), 15);
    std::vector<int> offsets;
    for (int tick = 0; tick < 7; ++tick) {
        button.updateValue();
        offsets.push_back(button.sliderOffset());
    }
    EXPECT_EQ(offsets, (std::vector<int>{3, 6, 9, 12, 15, 15, 15}));

    button.setChecked(false);
    // The way back uses the same step, now towards 0: 15 - 3 = 12.
    button.updateValue();
    EXPECT_EQ(button.sliderOffset(), 12);

    button.setAnimation(false);
    // The slider stands at 12 here, so reaching 15 without a call to updateValue() shows that the
    // target is taken over directly.
    button.setChecked(true);
    EXPECT_EQ(button.sliderOffset(), 15) << "without animation the slider jumps";
}

TEST(SwitchButton, TheTimerTicksEveryThirtyMilliseconds)
{
    SwitchButton button;
    button.resize(30, 15);
    QSignalSpy status(&button, &SwitchButton::statusChanged);
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0), QVariant(true));
    // Here nobody calls updateValue(): the slider gets to 15 through the widget's own timer, so
    // this must wait instead of checking at once.
    EXPECT_TRUE(WaitUntil([&button] { return button.sliderOffset() == 15; }));
    button.setChecked(true); // unchanged: nothing happens, no signal
    EXPECT_EQ(status.count(), 1);
}

// A tenth of 8 pixels is less than one, and as a whole number it would be a step of 0 that leaves
// the slider where it is. A step has to be at least one pixel; the target is 8 - 4 = 4, well
// within ten ticks.
TEST(SwitchButton, ANarrowSwitchStillReachesItsTarget)
{
    SwitchButton button;
    button.resize(8, 4);
    button.setChecked(true);
    for (int tick = 0; tick < 10; ++tick)
        button.updateValue();
    EXPECT_EQ(button.sliderOffset(), 4);
}

TEST_F(Buttons, SwitchButtonFollowsTheDataWithoutWritingItBack)
{
    form.Set(QStringLiteral("root#heat"), false);
    const auto view = form.BuildAs<KytSwitchButton>(R"({"root": {"type": "KytSwitchButton", "data": "heat",
        "switchBtn_object_name": "HeatSwitch", "text": "Heated bed"}})");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Switch()->objectName(), QStringLiteral("HeatSwitch"));
    EXPECT_EQ(view->TextLabel()->text(), QStringLiteral("Heated bed"));
    view->show();
    EXPECT_EQ(view->Switch()->size(), QSize(30, 15));

    form.Set(QStringLiteral("root#heat"), true);
    EXPECT_TRUE(view->Switch()->checked());
    // A change that comes from the data must move the switch without being sent back as a write,
    // or each notification could start another one.
    EXPECT_TRUE(form.controller->writes.empty());

    // A real click does write, once, and with the negation of the true that the data had set.
    QTest::mouseClick(view->Switch(), Qt::LeftButton);
    ASSERT_EQ(form.controller->writes.size(), 1u);
    EXPECT_EQ(form.Get(QStringLiteral("root#heat")), QVariant(false));
}

// The value is true before the view is built, so the switch is turned on before it has been shown
// at its final size. The target must still be the 30 - 15 = 15 of the shown switch; one kept from
// another width would put the slider in the wrong place.
TEST_F(Buttons, ASwitchSetBeforeItsFirstShowDrawsItsSliderInside)
{
    form.Set(QStringLiteral("root#heat"), true);
    const auto view =
        form.BuildAs<KytSwitchButton>(R"({"root": {"type": "KytSwitchButton", "data": "heat"}})");
    ASSERT_TRUE(view);
    view->show();
    EXPECT_TRUE(WaitUntil([&view] { return view->Switch()->sliderOffset() == 15; }));
    EXPECT_EQ(view->Switch()->targetOffset(), 15);
}

} // namespace
