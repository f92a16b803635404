// What the user's own edits may set off: the application dropping the whole
// form or rebuilding a tree from the edit's notification, and numbers typed
// that the field's value cannot hold.
#include "widget_test_support.h"

#include <widgetry/kyt_combo.h>
#include <widgetry/kyt_input.h>
#include <widgetry/kyt_switch_button.h>
#include <widgetry/kyt_tree_widget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <limits>

using namespace widget_tests;

namespace {

void DeleteDeferred()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template<class T>
T* Find(QWidget* form, const char* name)
{
    return qobject_cast<T*>(static_cast<KytView*>(form)->FindWidget(QLatin1String(name), 8, FindByObjectName));
}

// Shows view, gives the keyboard to the edit of its input named name and
// types text over what the edit holds. The edit, or null when it would not
// take the keyboard.
QLineEdit* TypeOver(QWidget* view, const char* name, const QString& text)
{
    view->show();
    QApplication::setActiveWindow(view);
    QLineEdit* edit = Find<KytInput>(view, name)->Edit();
    edit->setFocus();
    if (!WaitUntil([edit] { return edit->hasFocus(); }))
        return nullptr;
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
    return edit;
}

// The application drops the whole form from the notification of the user's
// own edit: the edit is stored, the form goes once the event loop has the
// control again, and nothing of it is used after that.
TEST(UserEdit, AFormDroppedFromTheNotificationOfItsOwnEditGoesQuietly)
{
    struct Case {
        const char* name;
        const char* control; // the descriptor of the control "ctl" in the form
        const char* id;
        QVariant before;
        std::function<void(QWidget* control)> act;
        QVariant after;
    };
    const Case cases[] = {
        {"input", R"({"type": "KytInput", "data": "name", "object_name": "ctl"})", "root#name", QStringLiteral("gear"),
         [](QWidget* control) {
             QLineEdit* edit = static_cast<KytInput*>(control)->Edit();
             edit->setFocus();
             edit->end(false);
             QTest::keyClicks(edit, QStringLiteral("s"));
         },
         QStringLiteral("gears")},
        {"int button", R"({"type": "KytIntButton", "data": "mode", "data_value": 3, "custom_event_id": "Chosen",
                          "object_name": "ctl"})",
         "root#mode", 1, [](QWidget* control) { QTest::mouseClick(control->findChild<QPushButton*>(), Qt::LeftButton); },
         3},
        {"bool button", R"({"type": "KytBoolButton", "data": "on", "object_name": "ctl"})", "root#on", false,
         [](QWidget* control) { QTest::mouseClick(control->findChild<QPushButton*>(), Qt::LeftButton); }, true},
        {"check box", R"({"type": "KytCheckBox", "data": "on", "object_name": "ctl"})", "root#on", false,
         [](QWidget* control) { control->findChild<QCheckBox*>()->click(); }, true},
        {"combo", R"({"type": "KytCombo", "data": "pick", "candidates": {"a": 1, "b": 2}, "object_name": "ctl"})",
         "root#pick", QVariant::fromValue(QJsonValue(1)),
         [](QWidget* control) {
             QComboBox* combo = control->findChild<QComboBox*>();
             combo->setFocus();
             QTest::keyClick(combo, Qt::Key_Down);
         },
         QVariant::fromValue(QJsonValue(2))},
        {"switch", R"({"type": "KytSwitchButton", "data": "on", "object_name": "ctl"})", "root#on", false,
         [](QWidget* control) { QTest::mouseClick(static_cast<KytSwitchButton*>(control)->Switch(), Qt::LeftButton); },
         true},
    };
    for (const bool inTree : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inTree ? " in a tree" : ""));
            Form form;
            form.Set(QLatin1String(c.id), c.before);
            const QString json = inTree ? QStringLiteral(R"({"root": {"type": "KytTreeWidget", "treeitems": ["ctl"]}, "ctl": %1})")
                                        : QStringLiteral(R"({"root": {"type": "KytViewImpl", "children": ["ctl"]}, "ctl": %1})");
            std::shared_ptr<KytView> view = form.Build(ParseJson(json.arg(QLatin1String(c.control)).toUtf8().constData()));
            ASSERT_TRUE(view);
            QPointer<KytView> gone = view.get();
            int drops = 0;
            QObject::connect(form.controller.get(), &ViewController::invalidateView, [&view, &drops] {
                ++drops;
                view.reset();
            });
            view->resize(300, 200);
            view->show();
            QApplication::setActiveWindow(view.get());
            QWidget* control = Find<QWidget>(view.get(), "ctl");
            ASSERT_NE(control, nullptr);
            c.act(control);
            EXPECT_EQ(drops, 1);
            EXPECT_FALSE(view);
            EXPECT_EQ(form.Get(QLatin1String(c.id)), c.after);
            DeleteDeferred();
            EXPECT_TRUE(gone.isNull()) << "the dropped form is deleted once the edit has been handled";
        }
    }
}

// The application drops a tree from its selection or expansion signal, which
// the tree control raises in the middle of handling the user's click.
TEST(UserEdit, ATreeDroppedFromItsSelectionSignalGoesQuietly)
{
    Form form;
    const QJsonObject library = ParseJson(R"({
        "root": {"type": "KytTreeWidget", "treeitems": ["group", "other"]},
        "group": {"type": "KytTreeWidgetItem", "text": "Group", "treeitems": ["leaf"]},
        "leaf": {"type": "KytTreeWidgetItem", "text": "Leaf"},
        "other": {"type": "KytTreeWidgetItem", "text": "Other"}
    })");
    for (const bool onExpand : {false, true}) {
        SCOPED_TRACE(onExpand ? "expanded" : "selected");
        auto tree = std::dynamic_pointer_cast<KytTreeWidget>(form.Build(library));
        ASSERT_TRUE(tree);
        QPointer<KytTreeWidget> gone = tree.get();
        int drops = 0;
        const auto drop = [&tree, &drops] {
            ++drops;
            tree.reset();
        };
        if (onExpand)
            QObject::connect(tree.get(), &KytTreeWidget::expandStatusChanged, drop);
        else
            QObject::connect(tree.get(), &KytTreeWidget::SelectionChanged, drop);
        tree->resize(300, 200);
        tree->show();
        QApplication::processEvents();
        QTreeWidget* control = tree->getTreeWidget();
        const QRect row = control->visualItemRect(control->topLevelItem(1));
        if (onExpand) {
            control->expandItem(control->topLevelItem(0));
        } else {
            QTest::mouseClick(control->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
        }
        EXPECT_EQ(drops, 1);
        DeleteDeferred();
        EXPECT_TRUE(gone.isNull());
    }
}

// A form dropped outside any edit is deleted at once, as before.
TEST(UserEdit, AFormDroppedOutsideAnEditIsDeletedAtOnce)
{
    Form form;
    std::shared_ptr<KytView> view = form.Build(R"({"root": {"type": "KytInput", "data": "name"}})");
    ASSERT_TRUE(view);
    QPointer<KytView> gone = view.get();
    view.reset();
    EXPECT_TRUE(gone.isNull());
}

// The application rebuilds a tree from the notification of each keystroke in
// an input inside it: what the user goes on typing stays in that input.
TEST(UserEdit, KeysTypedWhileTheTreeIsRebuiltStayInTheRebuiltInput)
{
    Form form;
    form.Set(QStringLiteral("root#name"), QStringLiteral("gear"));
    form.Set(QStringLiteral("root#other"), QStringLiteral("keep"));
    const QJsonObject library = ParseJson(R"({
        "root": {"type": "KytViewImpl", "children": ["tree", "outside"]},
        "tree": {"type": "KytTreeWidget", "treeitems": ["group"]},
        "group": {"type": "KytTreeWidgetItem", "text": "Group", "treeitems": ["row"]},
        "row": {"type": "KytInput", "data": "name", "object_name": "row"},
        "outside": {"type": "KytInput", "data": "other", "object_name": "outside"}
    })");
    const std::shared_ptr<KytView> view = form.Build(library);
    ASSERT_TRUE(view);
    auto* tree = Find<KytTreeWidget>(view.get(), "");
    for (const auto& child : static_cast<KytViewImpl*>(view.get())->ChildViews())
        if (auto* found = qobject_cast<KytTreeWidget*>(child.second.get()))
            tree = found;
    ASSERT_NE(tree, nullptr);
    QObject::connect(form.controller.get(), &ViewController::invalidateView, tree, [tree](const QString& id) {
        if (id == QLatin1String("root#name"))
            tree->Reset();
    });
    view->resize(400, 300);
    view->show();
    QApplication::setActiveWindow(view.get());
    tree->getTreeWidget()->expandAll();
    QApplication::processEvents();

    auto* row = Find<KytInput>(view.get(), "row");
    ASSERT_NE(row, nullptr);
    row->Edit()->setFocus();
    ASSERT_TRUE(WaitUntil([row] { return row->Edit()->hasFocus(); }));
    QTest::keyClick(row->Edit(), Qt::Key_End);
    for (const char key : std::string("abc")) {
        QTest::keyClicks(QApplication::focusWidget(), QString(QLatin1Char(key)));
        DeleteDeferred();
    }
    EXPECT_EQ(form.Get(QStringLiteral("root#name")), QVariant(QStringLiteral("gearabc")));
    EXPECT_EQ(form.Get(QStringLiteral("root#other")), QVariant(QStringLiteral("keep")));
    auto* outside = Find<KytInput>(view.get(), "outside");
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->Edit()->text(), QStringLiteral("keep"));
    auto* rebuilt = Find<KytInput>(view.get(), "row");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->Edit()->text(), QStringLiteral("gearabc"));
    EXPECT_TRUE(rebuilt->Edit()->hasFocus());
}

// A record with number fields of several types, and a switch, as the
// application binds a form to one.
class NumbersRecord : public KytData {
    Q_GADGET
    Q_PROPERTY(int count READ count WRITE setCount)
    Q_PROPERTY(float scale READ scale WRITE setScale)
    Q_PROPERTY(double height READ height WRITE setHeight)
    Q_PROPERTY(qint8 offset READ offset WRITE setOffset)
    Q_PROPERTY(quint8 level READ level WRITE setLevel)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled)

public:
    NumbersRecord() : KytData(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString())) {}

    int count() const { return m_count; }
    float scale() const { return m_scale; }
    double height() const { return m_height; }
    qint8 offset() const { return m_offset; }
    quint8 level() const { return m_level; }
    bool enabled() const { return m_enabled; }
    void setCount(int value) { set(m_count, value, "root#count"); }
    void setScale(float value) { set(m_scale, value, "root#scale"); }
    void setHeight(double value) { set(m_height, value, "root#height"); }
    void setOffset(qint8 value) { set(m_offset, value, "root#offset"); }
    void setLevel(quint8 value) { set(m_level, value, "root#level"); }
    void setEnabled(bool value) { set(m_enabled, value, "root#enabled"); }

    // The same values in the generic store, which keeps whatever it is given.
    static std::shared_ptr<KytDataImpl> AsStore()
    {
        NumbersRecord record;
        auto store = std::make_shared<KytDataImpl>(false);
        for (const char* field : {"count", "scale", "height", "offset", "level", "enabled"}) {
            QVariant value;
            const QString id = QStringLiteral("root#") + QLatin1String(field);
            record.GetData(id, value);
            store->ChangeData(DataChangeAdd, id, value, nullptr);
        }
        return store;
    }

protected:
    const QMetaObject* metaObject() const override { return &staticMetaObject; }

private:
    template<class T>
    void set(T& field, T value, const char* id)
    {
        if (field == value)
            return;
        field = value;
        NotifyChange(QLatin1String(id), nullptr);
    }

    int m_count = 7;
    float m_scale = 1.5f;
    double m_height = 2.5;
    qint8 m_offset = 5;
    quint8 m_level = 5;
    bool m_enabled = true;
};

// Numbers typed into a field, one key at a time: a text that the field's
// value holds is stored as typed; an entry that it cannot hold (out of range,
// not wholly a number of its kind) is refused whole, never wrapped or cut to
// the part that reads: the value from before comes back. Once the user
// leaves the field it shows the stored value, and so does a second field on
// the same value. The type of the value decides, whatever holds it: a record
// (whose field converts what is written) or the generic store (which keeps
// whatever it is given, and once kept the text of the first keystroke).
TEST(UserEdit, ANumberTypedIsStoredAsTypedOrNotAtAllAndTheFieldShowsTheStoredValue)
{
    struct Case {
        const char* field;
        const char* typed;
        QVariant stored;
        const char* shown = nullptr; // when not as QVariant spells it
    };
    const Case cases[] = {
        {"count", "2147483647", 2147483647},
        {"count", "-2147483648", -2147483647 - 1},
        {"count", "2147483648", 7},
        {"count", "4294967297", 7},
        {"count", "-2147483649", 7},
        {"count", "0x10", 7},
        {"count", "1 000", 7},
        {"count", "1e3", 7},
        {"count", "-", 7},
        {"count", "", 7},
        {"count", "42", 42},
        {"scale", "16777217", 1.5f, "1.5"},
        {"scale", "16777216", 16777216.0f, "16777216"},
        {"scale", "0.1", 0.1f, "0.1"},
        {"scale", "0.3", 0.3f, "0.3"},
        {"scale", "1e-7", 1e-7f, "1e-07"},
        {"scale", "3e38", 3e38f, "3e+38"},
        {"scale", "1e39", 1.5f, "1.5"},
        // The largest float's shortest spelling lies just above it.
        {"scale", "3.4028235e38", 1.5f, "1.5"},
        {"scale", "-3.4028235e38", 1.5f, "1.5"},
        // What the field shows for the largest float reads back as it.
        {"scale", "3.4028234e+38", std::numeric_limits<float>::max(), "3.4028234e+38"},
        {"scale", "-3.4028234e+38", -std::numeric_limits<float>::max(), "-3.4028234e+38"},
        {"height", "1e400", 2.5},
        {"height", "9e999", 2.5},
        {"height", "1,5", 2.5},
        {"height", "nan", 2.5},
        {"height", "0.25", 0.25},
        {"count", "12x", 7},
        {"count", "99999999999", 7},
        {"count", "1,5", 7},
        // Eight bits are a number, not a character.
        {"offset", "-12", QVariant::fromValue(qint8(-12)), "-12"},
        {"offset", "-129", QVariant::fromValue(qint8(5)), "5"},
        {"level", "200", QVariant::fromValue(quint8(200)), "200"},
        {"level", "256", QVariant::fromValue(quint8(5)), "5"},
        {"enabled", "no", true},
        {"enabled", "false", false},
    };
    for (const bool inRecord : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(inRecord ? "record, " : "generic store, ") + c.field + " <- \"" + c.typed + "\"");
            std::shared_ptr<IAgentable> record;
            std::shared_ptr<IObservable> observable;
            if (inRecord) {
                auto numbers = std::make_shared<NumbersRecord>();
                record = numbers;
                observable = numbers;
            } else {
                auto store = NumbersRecord::AsStore();
                record = store;
                observable = store;
            }
            QVariant before;
            ASSERT_TRUE(record->GetData(QStringLiteral("root#") + QLatin1String(c.field), before));
            auto controller = std::make_shared<ViewController>(record);
            controller->WatchData(observable, controller);
            const QString json = QStringLiteral(R"({"root": {"type": "KytViewImpl", "children": ["a", "b"]},
                "a": {"type": "KytInput", "data": "%1", "object_name": "a"},
                "b": {"type": "KytInput", "data": "%1", "object_name": "b"}})").arg(QLatin1String(c.field));
            const QJsonObject library = ParseJson(json.toUtf8().constData());
            const auto view = UIHelper::CreateKytViewByName(QStringLiteral("KytViewImpl"));
            ASSERT_TRUE(view->Init(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString()),
                                   library.value(QStringLiteral("root")).toObject(), controller, library));
            QObject::connect(controller.get(), &ViewController::invalidateView, view.get(), &KytView::OnViewInvalidated);
            view->show();
            QApplication::setActiveWindow(view.get());
            QLineEdit* a = Find<KytInput>(view.get(), "a")->Edit();
            QLineEdit* b = Find<KytInput>(view.get(), "b")->Edit();
            a->setFocus();
            ASSERT_TRUE(WaitUntil([a] { return a->hasFocus(); }));
            QTest::keyClick(a, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(a, Qt::Key_Backspace);
            for (const char key : std::string(c.typed))
                QTest::keyClicks(a, QString(QLatin1Char(key)));
            QTest::keyClick(a, Qt::Key_Tab);
            ASSERT_TRUE(WaitUntil([a] { return !a->hasFocus(); }));

            QVariant stored;
            ASSERT_TRUE(record->GetData(QStringLiteral("root#") + QLatin1String(c.field), stored));
            EXPECT_EQ(stored, c.stored);
            EXPECT_EQ(stored.userType(), before.userType()) << "the value keeps its type";
            // A float is shown by its own shortest spelling, not by the double
            // it widens to ("0.10000000149011612").
            EXPECT_EQ(a->text(), c.shown ? QString::fromLatin1(c.shown) : stored.toString());
            EXPECT_EQ(b->text(), a->text());
        }
    }
}

// The same numbers typed into a settings tree that the application rebuilds
// on every change, key by key with the event loop running between keys as a
// user types, and once more with the tree also rebuilt mid-entry from
// elsewhere (another thread's change, handed over by the event loop). Each
// rebuild goes on with the edit under way: the text as typed (the sign of
// "-0", which the stored number does not spell, an entry that is no number
// yet) and the value the edit began from. So the store ends as in a form that
// is not rebuilt: the number as typed, or the value from before for an entry
// that is none (it once kept 0.25 for "-0.25" and 214748364 for "2147483648").
TEST(UserEdit, ANumberTypedIntoATreeRebuiltOnEveryChangeIsStoredAsTypedOrNotAtAll)
{
    struct Case {
        const char* field;
        const char* typed;
        QVariant stored;
    };
    const Case cases[] = {
        {"height", "-0.25", -0.25}, {"height", "1.5x", 2.5}, {"height", "-", 2.5},
        {"count", "-12", -12},      {"count", "2147483648", 7}, {"count", "1.5", 7}, {"count", "1e3", 7},
    };
    for (const bool rebuiltMidEntry : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rebuiltMidEntry ? "also rebuilt mid-entry, " : "") + c.field + " <- \"" + c.typed + "\"");
            const auto store = NumbersRecord::AsStore();
            const auto controller = std::make_shared<ViewController>(store);
            controller->WatchData(store, controller);
            const QJsonObject library = ParseJson(R"({"root": {"type": "KytTreeWidget", "treeitems": ["height", "count"]},
                "height": {"type": "KytInput", "data": "height", "object_name": "height"},
                "count": {"type": "KytInput", "data": "count", "object_name": "count"}})");
            auto tree = std::dynamic_pointer_cast<KytTreeWidget>(UIHelper::CreateKytViewByName(QStringLiteral("KytTreeWidget")));
            ASSERT_TRUE(tree->Init(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString()),
                                   library.value(QStringLiteral("root")).toObject(), controller, library));
            QObject::connect(controller.get(), &ViewController::invalidateView, tree.get(), [&tree] { tree->Reset(); });
            tree->show();
            QApplication::setActiveWindow(tree.get());
            QLineEdit* edit = Find<KytInput>(tree.get(), c.field)->Edit();
            edit->setFocus();
            ASSERT_TRUE(WaitUntil([edit] { return edit->hasFocus(); }));
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_Backspace);
            const std::string typed(c.typed);
            for (std::size_t i = 0; i < typed.size(); ++i) {
                if (rebuiltMidEntry && i == typed.size() - 1)
                    tree->Reset();
                QTest::keyClicks(QApplication::focusWidget(), QString(QLatin1Char(typed[i])));
                QApplication::processEvents();
                DeleteDeferred();
            }
            auto* focus = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            ASSERT_NE(focus, nullptr) << "the keyboard stays in the field";
            EXPECT_EQ(focus->text(), QString::fromLatin1(c.typed)) << "the field shows what was typed";
            QTest::keyClick(focus, Qt::Key_Tab);
            QApplication::processEvents();
            DeleteDeferred();

            QVariant stored;
            ASSERT_TRUE(store->GetData(QStringLiteral("root#") + QLatin1String(c.field), stored));
            EXPECT_EQ(stored, c.stored);
            EXPECT_EQ(stored.userType(), c.stored.userType());
            EXPECT_EQ(Find<KytInput>(tree.get(), c.field)->Edit()->text(), stored.toString())
                << "once left, the field shows the stored value";
            tree.reset();
            DeleteDeferred();
        }
    }
}

// A rebuild that leaves out the field being typed into (a change made
// elsewhere removes it) ends the edit as leaving the field does: an entry
// that is no number is refused whole.
TEST(UserEdit, ARebuildThatLeavesOutTheFieldBeingTypedIntoEndsItsEdit)
{
    Form form;
    form.Set(QStringLiteral("root#mode"), QStringLiteral("1"));
    form.Set(QStringLiteral("root#count"), 7);
    auto tree = form.BuildAs<KytTreeWidget>(R"({"root": {"type": "KytTreeWidget", "treeitems": ["count", "mode"]},
        "count": {"type": "KytInput", "data": "count", "object_name": "count", "create_condition": "root#mode==1"},
        "mode": {"type": "KytInput", "data": "mode", "object_name": "mode"}})");
    ASSERT_TRUE(tree);
    QObject::connect(form.controller.get(), &ViewController::invalidateView, tree.get(), [&tree](const QString& id) {
        if (id == QLatin1String("root#mode"))
            tree->Reset();
    });
    ASSERT_NE(TypeOver(tree.get(), "count", QStringLiteral("12x")), nullptr);
    EXPECT_EQ(form.Get(QStringLiteral("root#count")), QVariant(12));
    form.Set(QStringLiteral("root#mode"), QStringLiteral("2"));
    DeleteDeferred();
    EXPECT_EQ(Find<KytInput>(tree.get(), "count"), nullptr);
    EXPECT_EQ(form.Get(QStringLiteral("root#count")), QVariant(7));
    tree.reset();
    DeleteDeferred();
}

// A Tab that comes right after a rebuild, before the event loop has run
// (keys queued behind a rebuild handed over from another thread), leaves the
// field: the rebuilt control is shown at once, not only once the event loop
// gets to it, so the keyboard focus is on a field that is shown. (The Tab
// once went nowhere, and the entry stayed unfinished.)
TEST(UserEdit, ATabRightAfterARebuildLeavesTheField)
{
    Form form;
    form.Set(QStringLiteral("root#count"), 7);
    auto tree = form.BuildAs<KytTreeWidget>(R"({"root": {"type": "KytTreeWidget", "treeitems": ["count", "other"]},
        "count": {"type": "KytInput", "data": "count", "object_name": "count"},
        "other": {"type": "KytInput", "data": "other", "object_name": "other"}})");
    ASSERT_TRUE(tree);
    ASSERT_NE(TypeOver(tree.get(), "count", QStringLiteral("12x")), nullptr);
    tree->Reset();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->isVisible());
    QTest::keyClick(focus, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), focus);
    EXPECT_EQ(form.Get(QStringLiteral("root#count")), QVariant(7)) << "the entry was refused whole";
    tree.reset();
    DeleteDeferred();
}

// A combo writes the JSON value of the candidate chosen, and the generic
// store keeps it as that: an input and a data label on the same value show
// it (they once showed nothing for a number or a bool), and what is typed is
// written as a JSON value of the same kind, so the combo still finds its
// candidate (a typed "1" once became the text "1", which no candidate is).
TEST(UserEdit, AJsonValueChosenInAComboIsShownAndTypedAsWhatItIs)
{
    const auto store = std::make_shared<KytDataImpl>(false);
    store->ChangeData(DataChangeAdd, QStringLiteral("root#mode"), QVariant::fromValue(QJsonValue(2)), nullptr);
    store->ChangeData(DataChangeAdd, QStringLiteral("root#brim"), QVariant::fromValue(QJsonValue(true)), nullptr);
    store->ChangeData(DataChangeAdd, QStringLiteral("root#name"), QVariant::fromValue(QJsonValue(QStringLiteral("PLA"))), nullptr);
    const auto controller = std::make_shared<ViewController>(store);
    controller->WatchData(store, controller);
    const QJsonObject library = ParseJson(R"({"root": {"type": "KytViewImpl", "children": ["combo", "mode", "label", "brim", "name"]},
        "combo": {"type": "KytCombo", "data": "mode", "object_name": "combo", "candidates": {"Draft": 0, "Normal": 1, "Fine": 2.5}},
        "mode": {"type": "KytInput", "data": "mode", "object_name": "mode"},
        "label": {"type": "KytDataLabel", "data_name": "Mode", "data_value_id": "mode", "object_name": "label"},
        "brim": {"type": "KytInput", "data": "brim", "object_name": "brim"},
        "name": {"type": "KytInput", "data": "name", "object_name": "name"}})");
    const auto view = UIHelper::CreateKytViewByName(QStringLiteral("KytViewImpl"));
    ASSERT_TRUE(view->Init(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString()), library.value(QStringLiteral("root")).toObject(),
                           controller, library));
    QObject::connect(controller.get(), &ViewController::invalidateView, view.get(), &KytView::OnViewInvalidated);
    view->show();
    QApplication::setActiveWindow(view.get());
    QComboBox* combo = Find<QWidget>(view.get(), "combo")->findChild<QComboBox*>();
    QLabel* label = view->findChild<QLabel*>(QStringLiteral("DataValue"));
    ASSERT_TRUE(combo && label);
    EXPECT_EQ(Find<KytInput>(view.get(), "mode")->Edit()->text(), QStringLiteral("2"));
    EXPECT_EQ(label->text(), QStringLiteral("2"));
    EXPECT_EQ(Find<KytInput>(view.get(), "brim")->Edit()->text(), QStringLiteral("true"));
    EXPECT_EQ(Find<KytInput>(view.get(), "name")->Edit()->text(), QStringLiteral("PLA"));

    const auto type = [&](const char* field, const char* text, const char* shown) {
        QLineEdit* edit = TypeOver(view.get(), field, QLatin1String(text));
        if (!edit)
            return QVariant();
        QTest::keyClick(edit, Qt::Key_Tab);
        EXPECT_TRUE(WaitUntil([edit] { return !edit->hasFocus(); }));
        QVariant value;
        store->GetData(QStringLiteral("root#") + QLatin1String(field), value);
        EXPECT_EQ(edit->text(), QLatin1String(shown)) << field << " <- " << text;
        return value;
    };
    EXPECT_EQ(type("mode", "2.5", "2.5"), QVariant::fromValue(QJsonValue(2.5)));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Fine"));
    EXPECT_EQ(type("mode", "1", "1"), QVariant::fromValue(QJsonValue(1)));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Normal"));
    EXPECT_EQ(label->text(), QStringLiteral("1"));
    EXPECT_EQ(type("mode", "0x", "1"), QVariant::fromValue(QJsonValue(1))) << "no number: refused whole";
    EXPECT_EQ(type("brim", "false", "false"), QVariant::fromValue(QJsonValue(false)));
    EXPECT_EQ(type("brim", "no", "false"), QVariant::fromValue(QJsonValue(false)));
    EXPECT_EQ(type("name", "PETG", "PETG"), QVariant::fromValue(QJsonValue(QStringLiteral("PETG"))));
}

// A refused entry brings back the value from before the edit only while the
// value is still the one the edit wrote: a change made meanwhile elsewhere
// stays.
TEST(UserEdit, ARefusedEntryLeavesAChangeMadeElsewhereMeanwhile)
{
    auto record = std::make_shared<NumbersRecord>();
    auto controller = std::make_shared<ViewController>(record);
    controller->WatchData(record, controller);
    const QJsonObject library = ParseJson(R"({"root": {"type": "KytInput", "data": "count"}})");
    const auto input = std::dynamic_pointer_cast<KytInput>(UIHelper::CreateKytViewByName(QStringLiteral("KytInput")));
    ASSERT_TRUE(input->Init(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString())->CreateDataId(QStringLiteral("count")),
                            library.value(QStringLiteral("root")).toObject(), controller, library));
    QObject::connect(controller.get(), &ViewController::invalidateView, input.get(), &KytView::OnViewInvalidated);
    input->show();
    QApplication::setActiveWindow(input.get());
    QLineEdit* edit = input->Edit();
    edit->setFocus();
    ASSERT_TRUE(WaitUntil([edit] { return edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("12"));
    EXPECT_EQ(record->count(), 12);
    record->setCount(99);
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClicks(edit, QStringLiteral("x"));
    edit->clearFocus();
    EXPECT_EQ(record->count(), 99);
    EXPECT_EQ(edit->text(), QStringLiteral("99"));
}

} // namespace

#include "user_edit_test.moc"
