// The basic data controls: input, label, check box, combo box and the plain
// control wrapper.
#include "widget_test_support.h"

#include <widgetry/kyt_check_box.h>
#include <widgetry/kyt_combo.h>
#include <widgetry/kyt_common_control.h>
#include <widgetry/kyt_input.h>
#include <widgetry/kyt_label.h>

#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <cstring>

using namespace widget_tests;

namespace {

// Googletest makes a new fixture object for each test, so a test starts with its own form, data
// and list of recorded writes. That is why the tests can expect an empty list, or exactly one
// entry, without clearing anything first.
class BasicControls : public ::testing::Test {
protected:
    Form form;
};

TEST_F(BasicControls, InputShowsTheValueAndWritesOnlyWhatTheUserTypes)
{
    // The id joins parent and child with a hash: the view below asks for "name" under "root" and
    // so reads "root#name". Set changes the data from the application's side and is not counted in
    // the controller's list of writes, which holds what a view reports.
    form.Set(QStringLiteral("root#name"), QStringLiteral("cube"));
    form.controller->translations[QStringLiteral("Name")] = QStringLiteral("Model name");
    const auto input = form.BuildAs<KytInput>(R"({"root": {"type": "KytInput", "data": "name", "text": "Name"}})");
    ASSERT_TRUE(input);
    ASSERT_NE(input->Edit(), nullptr);
    EXPECT_EQ(input->Edit()->text(), QStringLiteral("cube"));
    EXPECT_EQ(input->findChild<QLabel*>()->text(), QStringLiteral("Model name"));

    form.Set(QStringLiteral("root#name"), QStringLiteral("sphere"));
    EXPECT_EQ(input->Edit()->text(), QStringLiteral("sphere"));
    EXPECT_TRUE(form.controller->writes.empty()) << "a refresh is not reported";

    input->Edit()->setFocus();
    QTest::keyClicks(input->Edit(), QStringLiteral("s"));
    // The size is asserted, not just expected, because the next line indexes the list and must not
    // run on an empty one.
    ASSERT_EQ(form.controller->writes.size(), 1u);
    EXPECT_EQ(form.controller->writes[0], std::make_pair(QStringLiteral("root#name"), QVariant(QStringLiteral("spheres"))));
    EXPECT_EQ(form.Get(QStringLiteral("root#name")), QVariant(QStringLiteral("spheres")));

    // Nothing is stored under "root#absent". A failed read must still leave a usable view with an
    // empty edit, not a failed build.
    const auto empty = form.BuildAs<KytInput>(R"({"root": {"type": "KytInput", "data": "absent"}})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Edit()->text().isEmpty());
}

// Every keystroke is written and comes back as a refresh; a refresh that
// brings the text the edit already shows must not move the cursor, or typing
// in the middle of the text lands at its end.
TEST_F(BasicControls, TypingInTheMiddleOfAnInputStaysWhereTheCursorIs)
{
    // With the direct connection the refresh runs inside the write, while the edit is still
    // handling the key. With the queued one it arrives later, from the event loop. The cursor has
    // to survive both.
    for (const Qt::ConnectionType wiring : {Qt::DirectConnection, Qt::QueuedConnection}) {
        SCOPED_TRACE(wiring == Qt::DirectConnection ? "direct" : "queued");
        // This form hides the fixture's own, so each wiring starts with fresh data and a fresh
        // controller.
        Form form;
        form.Set(QStringLiteral("root#name"), QStringLiteral("gear"));
        const auto input = form.BuildAs<KytInput>(R"({"root": {"type": "KytInput", "data": "name"}})");
        ASSERT_TRUE(input);
        // Whatever connection the build made is dropped first. Left in place, it would refresh the
        // view alongside the one under test and blur the difference between the two wirings.
        QObject::disconnect(form.controller.get(), &ViewController::invalidateView, input.get(), nullptr);
        QObject::connect(form.controller.get(), &ViewController::invalidateView, input.get(),
                         &KytView::OnViewInvalidated, wiring);
        QLineEdit* edit = input->Edit();
        // The cursor stands at ge|ar. X gives geX|ar and Y gives geXY|ar, position 4. Had the
        // refresh after X moved the cursor to the end, Y would have made geXarY.
        edit->setCursorPosition(2);
        for (const char* key : {"X", "Y"}) {
            QTest::keyClicks(edit, QLatin1String(key));
            // Delivers the queued refresh before the next key; otherwise both keys would be typed
            // before any refresh came back.
            QApplication::processEvents();
        }
        EXPECT_EQ(form.Get(QStringLiteral("root#name")), QVariant(QStringLiteral("geXYar")));
        EXPECT_EQ(edit->text(), QStringLiteral("geXYar"));
        EXPECT_EQ(edit->cursorPosition(), 4);

        // A refresh that does change the text still shows it.
        form.Set(QStringLiteral("root#name"), QStringLiteral("gearbox"));
        QApplication::processEvents();
        EXPECT_EQ(edit->text(), QStringLiteral("gearbox"));
    }
}

// A record with a number field, as the application binds a form to one.
class PartRecord : public KytData {
    // Gives the class a static meta object without making it a QObject, so height can be reached
    // by name. As the class lives in a .cpp file, the moc output has to be included at the end of
    // it.
    Q_GADGET
    Q_PROPERTY(double height READ height WRITE setHeight)

public:
    PartRecord() : KytData(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString())) {}

    double height() const { return m_height; }
    void setHeight(double height)
    {
        // Writing the number already held, say 2 over 2, notifies nobody. A change that does pass
        // is an exact one, with no tolerance.
        if (height == m_height)
            return;
        // Stored before the notification: a directly connected view may read the height back from
        // inside that call and would otherwise get the old number.
        m_height = height;
        NotifyChange(QStringLiteral("root#height"), nullptr);
    }

protected:
    // Lets code that holds the record as a KytData find the height property declared here.
    const QMetaObject* metaObject() const override { return &staticMetaObject; }

private:
    double m_height = 0.0;
};

// A number is typed one key at a time; every keystroke is written to the
// record and read back. What the user typed must stay in the edit and the
// number stored at the end must be the one typed.
TEST(InputOnANumber, KeepsWhatIsTypedKeyByKeyAndStoresTheWholeNumber)
{
    struct Case {
        const char* keys;
        double stored;
    };
    // The texts are chosen for their awkward steps. "0.05" passes through "0", "0." and "0.0", all
    // worth 0; if a refresh turned "0.0" back into "0", the 5 would make "05". "1e3" passes
    // through "1e" and "+.5" through "+", which are no complete numbers. "2.0" must keep its
    // ending although the record holds plain 2.
    const Case cases[] = {{"1.5", 1.5},       {"0.05", 0.05},    {"2.0", 2.0},        {"-3.25", -3.25},
                          {"1e3", 1000.0},    {"2.5e-3", 0.0025}, {"-1.5E+2", -150.0}, {"+.5", 0.5},
                          {"12.034", 12.034}, {"100", 100.0}};
    for (const Qt::ConnectionType wiring : {Qt::DirectConnection, Qt::QueuedConnection}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(wiring == Qt::DirectConnection ? "direct: " : "queued: ") + c.keys);
            // A new record per case starts at 0, which is what the edit is expected to show before
            // typing.
            auto record = std::make_shared<PartRecord>();
            auto controller = std::make_shared<ViewController>(record);
            controller->WatchData(record, controller);
            const QJsonObject library = ParseJson(R"({"root": {"type": "KytInput", "data": "height"}})");
            QJsonObject descriptor = library.value(QStringLiteral("root")).toObject();
            const auto input = std::dynamic_pointer_cast<KytInput>(UIHelper::CreateKytViewByName(QStringLiteral("KytInput")));
            ASSERT_TRUE(input);
            // The view is built by hand here, not through Form, because the data is a record's
            // property. The id comes out as "root#height", the same one setHeight notifies.
            ASSERT_TRUE(input->Init(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString())->CreateDataId(QStringLiteral("height")),
                                    descriptor, controller, library));
            QObject::connect(controller.get(), &ViewController::invalidateView, input.get(),
                             &KytView::OnViewInvalidated, wiring);
            QLineEdit* edit = input->Edit();
            ASSERT_EQ(edit->text(), QStringLiteral("0"));

            input->show();
            // A widget has the keyboard focus only while its window is the active one, and
            // activation may take some turns of the event loop, hence the wait below.
            QApplication::setActiveWindow(input.get());
            edit->setFocus();
            ASSERT_TRUE(WaitUntil([edit] { return edit->hasFocus(); }));
            // Select all and Backspace remove the initial "0", so that the keys do not land next
            // to it.
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_Backspace);
            for (const char key : std::string(c.keys)) {
                QTest::keyClicks(edit, QString(QLatin1Char(key)));
                // One round of events per key lets a queued refresh fall between two keys, where
                // it could disturb the unfinished number.
                QApplication::processEvents();
            }
            // The text is compared as typed, not as the record would print it: "1e3" must stay,
            // although 1000 is stored.
            EXPECT_EQ(edit->text(), QLatin1String(c.keys));
            EXPECT_EQ(edit->cursorPosition(), static_cast<int>(std::strlen(c.keys)));
            // Exact comparison of doubles is right here: text and literal stand for the same
            // decimal number, so both convert to the same nearest double.
            EXPECT_EQ(record->height(), c.stored);

            // A change made elsewhere still shows, in the record's own form.
            record->setHeight(7.25);
            QApplication::processEvents();
            EXPECT_EQ(edit->text(), QStringLiteral("7.25"));
            input->hide();
        }
    }
}

// Editing inside a shown number: with 10.5 shown, Backspace and 7 make 10.7.
TEST(InputOnANumber, EditingInsideTheNumberStoresTheEditedNumber)
{
    auto record = std::make_shared<PartRecord>();
    // Set before the view exists, so 10.5 is what its first read brings.
    record->setHeight(10.5);
    auto controller = std::make_shared<ViewController>(record);
    controller->WatchData(record, controller);
    const QJsonObject library = ParseJson(R"({"root": {"type": "KytInput", "data": "height"}})");
    const auto input = std::dynamic_pointer_cast<KytInput>(UIHelper::CreateKytViewByName(QStringLiteral("KytInput")));
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->Init(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString())->CreateDataId(QStringLiteral("height")),
                            library.value(QStringLiteral("root")).toObject(), controller, library));
    // Sender and receiver share a thread, so the default connection is direct and the checks below
    // need no event processing.
    QObject::connect(controller.get(), &ViewController::invalidateView, input.get(), &KytView::OnViewInvalidated);
    QLineEdit* edit = input->Edit();
    input->show();
    QApplication::setActiveWindow(input.get());
    edit->setFocus();
    ASSERT_TRUE(WaitUntil([edit] { return edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_End);
    // This leaves "10.", which is worth 10. If a refresh rewrote it as "10", the 7 would make 107.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_7);
    EXPECT_EQ(edit->text(), QStringLiteral("10.7"));
    EXPECT_EQ(record->height(), 10.7);

    // In the middle: 10.7 -> 1|0.7, Delete, 5 -> 15.7
    edit->setCursorPosition(1);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClick(edit, Qt::Key_5);
    EXPECT_EQ(edit->text(), QStringLiteral("15.7"));
    EXPECT_EQ(edit->cursorPosition(), 2);
    EXPECT_EQ(record->height(), 15.7);
}

TEST_F(BasicControls, LabelTranslatesItsTextUnlessToldNotTo)
{
    form.controller->translations[QStringLiteral("Speed")] = QStringLiteral("Print speed");
    const auto translated = form.BuildAs<KytLabel>(R"({"root": {"type": "KytLabel", "text": "Speed"}})");
    // The flag is given as the string "false", not as a JSON boolean.
    const auto verbatim =
        form.BuildAs<KytLabel>(R"({"root": {"type": "KytLabel", "text": "Speed", "translate": "false"}})");
    ASSERT_TRUE(translated && verbatim);
    EXPECT_EQ(translated->TextLabel()->text(), QStringLiteral("Print speed"));
    EXPECT_EQ(verbatim->TextLabel()->text(), QStringLiteral("Speed"));
    EXPECT_EQ(translated->TextLabel()->objectName(), QStringLiteral("Text"));
    // findChild searches all levels, so the parent is checked as well: the container named "Label"
    // must sit directly in the view.
    EXPECT_EQ(translated->findChild<QLabel*>(QStringLiteral("Label"))->parentWidget(), translated.get());
}

TEST_F(BasicControls, LabelHasATextLabelAndSpacerOnlyWithATextOrATextId)
{
    // The icon is a character code in hexadecimal: "2699" becomes the single character 0x2699.
    const auto bare = form.BuildAs<KytLabel>(R"({"root": {"type": "KytLabel", "icon": "2699"}})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->TextLabel(), nullptr);
    EXPECT_EQ(bare->Spacer(), nullptr);
    ASSERT_NE(bare->IconLabel(), nullptr);
    EXPECT_EQ(bare->IconLabel()->text(), QString(QChar(0x2699)));
    EXPECT_EQ(bare->IconLabel()->objectName(), QStringLiteral("Icon"));

    form.Set(QStringLiteral("root#status"), QStringLiteral("Ready"));
    const auto bound = form.BuildAs<KytLabel>(R"({"root": {"type": "KytLabel", "text_id": "status"}})");
    ASSERT_TRUE(bound);
    ASSERT_NE(bound->TextLabel(), nullptr);
    EXPECT_NE(bound->Spacer(), nullptr);
    EXPECT_EQ(bound->TextLabel()->text(), QStringLiteral("Ready"));
    form.Set(QStringLiteral("root#status"), QStringLiteral("Slicing"));
    EXPECT_EQ(bound->TextLabel()->text(), QStringLiteral("Slicing"));

    // "zz" is no hexadecimal number and gives code 0. The icon label then holds one null
    // character, which is not the same as an empty string.
    const auto badIcon = form.BuildAs<KytLabel>(R"({"root": {"type": "KytLabel", "icon": "zz"}})");
    ASSERT_TRUE(badIcon);
    EXPECT_EQ(badIcon->IconLabel()->text(), QString(QChar(0)));
}

TEST_F(BasicControls, LabelAppliesItsStylePropertiesAtShow)
{
    const auto label = form.BuildAs<KytLabel>(
        R"({"root": {"type": "KytLabel", "text": "Right", "icon": "2605", "padding_left": 5, "spacing": 7}})");
    ASSERT_TRUE(label);
    // The properties are set after the build and before show, since it is at show that the label
    // applies them.
    label->setProperty("text_alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter)));
    label->setProperty("text_color", QColor(Qt::red));
    label->setProperty("font_size", 20);
    label->resize(200, 30);
    label->show();
    QApplication::processEvents();

    // With right alignment the spacer gives up its room: no size of its own and no wish to grow.
    EXPECT_EQ(label->Spacer()->sizeHint(), QSize(0, 0));
    EXPECT_EQ(label->Spacer()->expandingDirections(), Qt::Orientations());
    EXPECT_EQ(label->TextLabel()->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(label->TextLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(label->TextLabel()->font().pixelSize(), 20);
    const auto* container = label->findChild<QLabel*>(QStringLiteral("Label"));
    ASSERT_NE(container, nullptr);
    const QLayout* inner = container->layout();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->spacing(), 7);
    EXPECT_EQ(inner->contentsMargins().left(), 5);

    // Four different numbers reveal swapped sides. The call also replaces the left margin of 5
    // that came from the descriptor.
    label->setWidgetContentsMargins(1, 2, 3, 4);
    EXPECT_EQ(inner->contentsMargins(), QMargins(1, 2, 3, 4));
}

TEST_F(BasicControls, CheckBoxReportsChangesAfterItsFirstRefresh)
{
    form.Set(QStringLiteral("root#fan"), true);
    const auto box = form.BuildAs<KytCheckBox>(R"({"root": {"type": "KytCheckBox", "data": "fan", "text": "Fan"}})");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->CheckBox()->isChecked());
    EXPECT_EQ(box->CheckBox()->objectName(), QStringLiteral("CommonCheckBox"));
    EXPECT_TRUE(form.controller->writes.empty()) << "the initial state is not reported";

    box->OnViewInvalidated(QStringLiteral("root#fan")); // same state: no change, no report
    EXPECT_TRUE(form.controller->writes.empty());

    form.Set(QStringLiteral("root#fan"), false); // a refresh that changes the state reports it back
    // Unlike the input, the box reports a state changed by a refresh. It ends after one write,
    // because the value written back equals the state already shown.
    ASSERT_EQ(form.controller->writes.size(), 1u);
    EXPECT_EQ(form.controller->writes[0].second, QVariant(false));

    box->CheckBox()->click();
    EXPECT_EQ(form.Get(QStringLiteral("root#fan")), QVariant(true));
}

// QJsonObject keeps its keys sorted, so the items come as Coarse, Fine, Normal, neither in the
// order written here nor by value.
const char* const kComboJson = R"({
    "root": {"type": "KytCombo", "data": "quality", "candidates": {"Fine": 0.1, "Coarse": 0.3, "Normal": 0.2}}
})";

TEST_F(BasicControls, ComboListsCandidatesByNameAndSelectsTheDataValue)
{
    form.Set(QStringLiteral("root#quality"), 0.2);
    const auto combo = form.BuildAs<KytCombo>(kComboJson);
    ASSERT_TRUE(combo);
    QComboBox* box = combo->ComboBox();
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("Coarse"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("Fine"));
    EXPECT_EQ(box->currentText(), QStringLiteral("Normal"));

    form.Set(QStringLiteral("root#quality"), 0.3);
    EXPECT_EQ(box->currentText(), QStringLiteral("Coarse"));

    form.Set(QStringLiteral("root#quality"), 0.7); // matches nothing
    // An unknown value clears the selection; keeping "Coarse" would show a value the data no
    // longer has.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_TRUE(form.controller->writes.empty()) << "following the data writes nothing";
}

TEST_F(BasicControls, ComboWritesTheUsersChoice)
{
    form.Set(QStringLiteral("root#quality"), 0.2);
    const auto combo = form.BuildAs<KytCombo>(kComboJson);
    ASSERT_TRUE(combo);
    QComboBox* box = combo->ComboBox();
    box->show();
    QTest::keyClick(box, Qt::Key_Up); // the user moves to the item above: Fine
    ASSERT_EQ(form.controller->writes.size(), 1u);
    // Compared as a number, so the test does not depend on the type the variant holds.
    EXPECT_EQ(form.Get(QStringLiteral("root#quality")).toDouble(), 0.1);
    EXPECT_EQ(box->currentText(), QStringLiteral("Fine"));
}

TEST_F(BasicControls, ComboRefillKeepsTheValueTheUserChose)
{
    // Candidates map the shown name to the stored value, so "peek" in the data selects the item
    // "PEEK".
    form.Set(QStringLiteral("root#materials"), QJsonObject{{"ABS", "abs"}, {"PEEK", "peek"}});
    form.Set(QStringLiteral("root#material"), QStringLiteral("peek"));
    const auto combo = form.BuildAs<KytCombo>(
        R"({"root": {"type": "KytCombo", "data": "material", "candidates_data_id": "root#materials"}})");
    ASSERT_TRUE(combo);
    QComboBox* box = combo->ComboBox();
    EXPECT_EQ(box->currentText(), QStringLiteral("PEEK"));

    // New candidates arrive: the refill passes through "no item" and "ABS"
    // (the first candidate) before it selects the data value again.
    form.Set(QStringLiteral("root#materials"), QJsonObject{{"ABS", "abs"}, {"PC", "pc"}, {"PEEK", "peek"}});
    // "PC" sorts before "PEEK" and moves it from index 1 to 2. A refill that restored the old
    // index would select "PC".
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentText(), QStringLiteral("PEEK"));
    EXPECT_EQ(form.Get(QStringLiteral("root#material")), QVariant(QStringLiteral("peek")));
    // Had the passing selections been written, the material would now be "abs".
    EXPECT_TRUE(form.controller->writes.empty());

    form.store->ChangeData(DataChangeRemove, QStringLiteral("root#materials"), QVariant(), nullptr);
    // The refresh is called by hand, so the check does not rest on the removal notifying the view.
    combo->OnViewInvalidated(QStringLiteral("root#materials"));
    EXPECT_EQ(box->count(), 0) << "a failed candidates read leaves the box empty";
    EXPECT_EQ(form.Get(QStringLiteral("root#material")), QVariant(QStringLiteral("peek")));
}

TEST_F(BasicControls, ComboWhoseDataIdIsItsCandidatesIdRefillsAndSelectsOnce)
{
    form.Set(QStringLiteral("root#both"), QJsonObject{{"A", 1}});
    const auto combo = form.BuildAs<KytCombo>(
        R"({"root": {"type": "KytCombo", "data": "both", "candidates_data_id": "root#both"}})");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->ComboBox()->count(), 1);
    // One id now matches both roles, candidates and value. A refill that did not clear the box
    // first would leave two items.
    combo->OnViewInvalidated(QStringLiteral("root#both"));
    EXPECT_EQ(combo->ComboBox()->count(), 1);
}

TEST_F(BasicControls, CommonControlWrapsThePlainControlItNames)
{
    form.controller->translations[QStringLiteral("Open")] = QStringLiteral("Open file");
    const auto button = form.BuildAs<KytCommonControl>(R"({"root": {"type": "KytCommonControl",
        "object_name": "open", "pos_id": "toolbar.open",
        "control_type": "QPushButton", "icon": "e601", "text": "Open"}})");
    ASSERT_TRUE(button);
    auto* push = qobject_cast<QPushButton*>(button->Control());
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->text(), QString(QChar(0xe601)) + QStringLiteral("  Open file"));
    EXPECT_EQ(push->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(push->parentWidget(), button.get());
    // The names in the descriptor belong to the wrapped control: the search returns the button,
    // not the wrapper around it, and finds it even at depth 0.
    EXPECT_EQ(button->FindWidget(QStringLiteral("open"), 0, FindByObjectName), push);
    EXPECT_EQ(button->FindWidget(QStringLiteral("toolbar.open"), 0, FindByPosId), push);
    EXPECT_EQ(button->FindWidget(QStringLiteral("other"), 5, FindByObjectName), nullptr);

    const struct {
        const char* type;
        const char* className;
    } kinds[] = {{"QComboBox", "QComboBox"}, {"QWidget", "QWidget"}, {"QLabel", "QLabel"}};
    for (const auto& kind : kinds) {
        const QString json = QStringLiteral(R"({"root": {"type": "KytCommonControl", "control_type": "%1"}})")
                                 .arg(QLatin1String(kind.type));
        const auto control = std::dynamic_pointer_cast<KytCommonControl>(form.Build(ParseJson(json.toUtf8())));
        ASSERT_TRUE(control && control->Control()) << kind.type;
        // The exact class name is compared because a cast to QWidget would accept any of the
        // controls.
        EXPECT_STREQ(control->Control()->metaObject()->className(), kind.className);
    }

    // For a control type it does not make, the wrapper itself is still built, but it holds no
    // control, and a search for its own object name finds nothing.
    const auto none = form.BuildAs<KytCommonControl>(
        R"({"root": {"type": "KytCommonControl", "object_name": "x", "control_type": "QSlider"}})");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Control(), nullptr);
    EXPECT_EQ(none->FindWidget(QStringLiteral("x"), 0, FindByObjectName), nullptr);
}

} // namespace

#include "basic_controls_test.moc"
