// The condition language, its evaluation, and the standard controller.
#include "widget_test_support.h"

#include <QSignalSpy>

#include <functional>

using namespace widget_tests;

namespace {

// One row of the parse table: text goes in, the rest is what ParseCondition must answer and leave
// behind. The field all is checked for rows that do not parse too, and items are compared by
// position, so a row lists its comparisons from left to right.
struct ParseCase {
    const char* text;
    bool parses;
    bool all;
    std::vector<EvalParamItem> items;
};

// The right operand expected for a function-style condition such as IsEven(x), which has no right
// side of its own.
const QString kU1 = QString(QChar(0x0001));

TEST(EvalParamHelper, ParsesConditionsIntoComparisons)
{
    // Spaces round an ordinary comparison are dropped, so "  spaced  ==  out  " gives spaced and
    // out, but the function form keeps them: " IsEven(n) " stays as written. A second "==" makes
    // "a==b==c" fail, while the same tail after IsEven(a) is taken whole as the left side. A lone
    // comparison leaves all false.
    const std::vector<ParseCase> cases = {
        {"a==1 && b!=2", true, true, {{"a", "1", true}, {"b", "2", false}}},
        {"mode==1 || mode==3", true, false, {{"mode", "1", true}, {"mode", "3", true}}},
        // Any "&&" makes the whole text a conjunction; the piece with "||" in it is no comparison.
        {"a==1 || b==2 && c==3", true, true, {{"c", "3", true}}},
        {"  spaced  ==  out  ", true, false, {{"spaced", "out", true}}},
        {"x", false, false, {}},
        {"", false, false, {}},
        {"IsEven(x)", true, false, {{"IsEven(x)", kU1, true}}},
        // "==" is tried first.
        {"a!==b", true, false, {{"a!", "b", true}}},
        {"a==b==c", false, false, {}},
        {"IsEven(a)==b==c", true, false, {{"IsEven(a)==b==c", kU1, true}}},
        {" IsEven(n) != 1 != 2", true, false, {{" IsEven(n) ", kU1, true}}},
    };
    for (const ParseCase& c : cases) {
        // A fresh param for each row: ParseCondition appends, so a shared one would carry earlier
        // comparisons into the size check.
        EvalParam param;
        EXPECT_EQ(EvalParamHelper::ParseCondition(QString::fromUtf8(c.text), param), c.parses) << c.text;
        EXPECT_EQ(param.all, c.all) << c.text;
        // This has to stop the test on a mismatch, because the loop below indexes param.items by
        // the expected count.
        ASSERT_EQ(param.items.size(), static_cast<int>(c.items.size())) << c.text;
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(param.items[i].left, c.items[i].left) << c.text;
            EXPECT_EQ(param.items[i].right, c.items[i].right) << c.text;
            EXPECT_EQ(param.items[i].expected, c.items[i].expected) << c.text;
        }
    }
}

// The second call adds its two comparisons to the one from the first, 1 + 2 = 3. A caller that
// reuses a param has to clear items itself.
TEST(EvalParamHelper, ParsingAppendsToItemsAlreadyThere)
{
    EvalParam param;
    EvalParamHelper::ParseCondition(QStringLiteral("a==1"), param);
    EvalParamHelper::ParseCondition(QStringLiteral("b==2 || c==3"), param);
    EXPECT_EQ(param.items.size(), 3);
}

// Runs the same two items in both modes. With the first failing and the second holding, "any" must
// give true and "all" must give false.
TEST(EvalParamHelper, EvaluatesEveryItemAndCombinesByAllOrAny)
{
    EvalParam param;
    param.items = {{"a", "x", true}, {"b", "y", true}};
    std::vector<QString> compared;
    const auto compare = [&compared](const QString& left, const QString&) {
        compared.push_back(left);
        return left == QLatin1String("b"); // the first item fails, the second holds
    };

    // Before each run out holds the opposite of the expected answer, so a call that left it
    // untouched would fail the check.
    bool out = false;
    param.all = false;
    EvalParamHelper::EvalResult(compare, param, out);
    EXPECT_TRUE(out);
    param.all = true;
    EvalParamHelper::EvalResult(compare, param, out);
    EXPECT_FALSE(out);
    // Two runs of two items make 4 calls. A conjunction that stopped at its first failing item
    // would leave 3.
    EXPECT_EQ(compared.size(), 4u) << "no early exit";

    // "!=" items hold when the comparison fails.
    param.items = {{"a", "x", false}};
    // compare answers false for "a" and the item expects false, so the two agree and the item
    // holds.
    EvalParamHelper::EvalResult(compare, param, out);
    EXPECT_TRUE(out);

    param.items.clear();
    // out is true from the run above; without this reset the next check would pass even if nothing
    // were written. param.all is still true, so it is the empty conjunction that is tested.
    out = false;
    EvalParamHelper::EvalResult(compare, param, out);
    EXPECT_TRUE(out) << "no items hold";
}

TEST(EvalParamHelper, AnEmptyCompareFunctionThrows)
{
    EvalParam param;
    // One item is needed to make EvalResult call the function at all. Calling an empty
    // std::function throws, and the exception has to reach the caller.
    param.items = {{"a", "1", true}};
    bool out = false;
    EXPECT_THROW(EvalParamHelper::EvalResult(std::function<bool(const QString&, const QString&)>(), param, out),
                 std::bad_function_call);
}

TEST(EvalParam, TravelsInAVariantUnderItsQualifiedName)
{
    EvalParam param;
    param.all = true;
    param.items = {{"a", "1", false}};
    const QVariant variant = QVariant::fromValue(param);
    EXPECT_STREQ(variant.typeName(), "Kyt::EvalParam");
    EXPECT_EQ(variant.value<EvalParam>().items.at(0).left, QStringLiteral("a"));
    // QMetaType::type answers 0 for a name it does not know, so this shows that the type can also
    // be looked up by its text name.
    EXPECT_NE(QMetaType::type("Kyt::EvalParam"), 0);
}

// An observable that records how a controller registers with it.
class RecordingObservable : public IObservable {
public:
    // Both lists hold weak pointers, so recording a controller does not keep it alive; a strong
    // one would stop its destructor from running when the test lets go of it.
    void AddObserver(const std::weak_ptr<IObserver>& observer) override { added.push_back(observer); }
    void RemoveObserver(const std::weak_ptr<IObserver>& observer) override { removed.push_back(observer); }
    std::vector<std::weak_ptr<IObserver>> added;
    std::vector<std::weak_ptr<IObserver>> removed;
};

TEST(ViewController, ForwardsReadsAndWritesToItsDataRoot)
{
    auto store = std::make_shared<KytDataImpl>(false);
    store->ChangeData(DataChangeAdd, QStringLiteral("root#a"), 5, nullptr);
    ViewController controller(store);

    QVariant out;
    EXPECT_TRUE(controller.GetData(QStringLiteral("root#a"), out));
    EXPECT_EQ(out, QVariant(5));
    EXPECT_FALSE(controller.GetData(QStringLiteral("root#missing"), out));

    controller.OnDataChanged(DataChangeModify, QStringLiteral("root#a"), 6, nullptr);
    // Read from the store and not through the controller, to show that the write really arrived in
    // the data root.
    store->GetData(QStringLiteral("root#a"), out);
    EXPECT_EQ(out, QVariant(6));
    // A refused change is not reported and does not throw.
    controller.OnDataChanged(DataChangeModify, QStringLiteral("root#missing"), 1, nullptr);

    EXPECT_EQ(controller.GetTranaltion(QStringLiteral("Open")), QStringLiteral("Open"));
}

// The controller gets no data root here; answering a custom event must work without one.
TEST(ViewController, AnswersEveryCustomEventWithFalseAndLogsIt)
{
    ViewController controller(nullptr);
    LogCapture log;
    auto in = std::make_shared<QVariant>(QVariant::fromValue(EvalParam()));
    // Starts as true, so the false checked below must have been written by the controller.
    auto out = std::make_shared<QVariant>(true);
    controller.OnCustomEvent(QStringLiteral("Eval"), in, out);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, QVariant(false));
    EXPECT_TRUE(log.contains(QStringLiteral("event id:  Eval  received!")));
}

TEST(ViewController, TurnsDataNotificationsIntoInvalidateView)
{
    auto store = std::make_shared<KytDataImpl>(false);
    auto controller = std::make_shared<ViewController>(store);
    // The controller is passed as its own observer, which is why it has to live in a shared_ptr.
    controller->WatchData(store, controller);
    // Attached before the change, since a spy records just the signals sent after it was created.
    QSignalSpy spy(controller.get(), &ViewController::invalidateView);

    store->ChangeData(DataChangeAdd, QStringLiteral("root#width"), 3, nullptr);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("root#width"));
}

TEST(ViewController, UnregistersFromTheObservablesStillAliveWhenDestroyed)
{
    auto kept = std::make_shared<RecordingObservable>();
    auto gone = std::make_shared<RecordingObservable>();
    {
        auto controller = std::make_shared<ViewController>(nullptr);
        controller->WatchData(kept, controller);
        // Watching the same observable again registers a second time but leaves one watch in the
        // controller: kept sees two additions here and a single removal at the end.
        controller->WatchData(kept, controller); // replaces the first watch
        controller->WatchData(gone, controller);
        ASSERT_EQ(kept->added.size(), 2u);
        EXPECT_FALSE(kept->added.front().expired()) << "registered weakly, the controller is alive";
        // The test gives up its reference while the controller is still alive, so the destructor
        // meets a watch whose observable has gone and must pass over it.
        gone.reset();
    }
    // The controller died at the end of the block above, so its removal is already recorded.
    ASSERT_EQ(kept->removed.size(), 1u);
}

// This controller answers false to custom events, so the conditional child is left out, while its
// sibling without a condition is built and proves that the library itself works.
TEST(ViewController, TheStandardControllerCreatesNoViewWithACreateCondition)
{
    auto store = std::make_shared<KytDataImpl>(false);
    auto controller = std::make_shared<ViewController>(store);
    const QJsonObject library = ParseJson(R"({
        "root": {"type": "KytViewImpl", "children": ["plain", "conditional"]},
        "plain": {"type": "KytLabel", "object_name": "plain"},
        "conditional": {"type": "KytLabel", "object_name": "conditional", "create_condition": "root#a==1"}
    })");
    KytViewImpl view;
    // Init gets the root descriptor and also the whole library, because children are listed by key
    // and looked up there.
    ASSERT_TRUE(view.Init(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString()),
                          library.value(QStringLiteral("root")).toObject(), controller, library));
    EXPECT_NE(view.FindWidget(QStringLiteral("plain"), 1, FindByObjectName), nullptr);
    EXPECT_EQ(view.FindWidget(QStringLiteral("conditional"), 1, FindByObjectName), nullptr);
}

} // namespace
