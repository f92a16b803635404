/*
 * Tests two kinds of data node that are read and written by id and tell observers of changes: a
 * record, whose fields are gadget properties, and a generic store of values keyed by id. In a
 * record, an id one segment below its own goes to the property of that name, and a deeper id to a
 * method whose name ends in the first segment, such as one that hands the full id to a sub-store.
 * A setter finds the writer's context in pendingExtra and passes it on in an ExtraChange.
 * Observers are called on the writing thread and may read, write or drop the node meanwhile.
 */
#include <nodehive/data_id.h>
#include <nodehive/kyt_data.h>

#include "log_capture.h"
#include "recording_observer.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Kyt;

namespace {

// A property type that was never declared to Qt's meta-type system.
struct Unregistered {
    int value = 0;
};

// A record as the application writes one: properties for its fields, a
// generic store as a sub-record reached by methods of the naming convention.
class ModelRecord : public KytData {
    Q_GADGET
    Q_PROPERTY(int width READ width WRITE setWidth)
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(Unregistered raw READ raw)

public:
    // The sub-store is strict (false), so reading or modifying an id it does not hold is refused
    // instead of answered. It sits behind a shared pointer, so a copy of the record works on the
    // same layers.
    explicit ModelRecord(const std::shared_ptr<IDataId>& dataId)
        : KytData(dataId), layers(std::make_shared<KytDataImpl>(false))
    {}

    int width() const { return m_width; }
    void setWidth(int width)
    {
        // Noted before the equality test, so that the extra is seen even if the value turns out to
        // be unchanged.
        extraSeenBySetter = pendingExtra;
        // An equal value ends here, without a notification.
        if (width == m_width)
            return;
        m_width = width;
        // The record lives on this stack frame, so an observer that wants its content later has to
        // copy it while being told.
        ExtraChange change{0, pendingExtra, QVariant()};
        // The record's own id was made with "#model", so its base is root#model and the field is
        // announced as root#model#width, the same id a reader asks for.
        NotifyChange(GetDataId()->CreateDataId(QStringLiteral("width"))->GetFullId(), &change);
    }
    QString name() const { return QStringLiteral("cube"); }
    Unregistered raw() const { return {}; }

    // Q_INVOKABLE puts these methods into the meta-object, where they can be found by name. The id
    // arrives whole, so the keys in layers are full ids such as root#model#layers#3 and need no
    // translation when the store notifies.
    Q_INVOKABLE bool get_data_layers(const QString& id, QVariant& out) { return layers->GetData(id, out); }
    Q_INVOKABLE bool change_data_layers(DataChangeType type, const QString& id, const QVariant& value, void* extra)
    {
        return layers->ChangeData(type, id, value, extra);
    }
    Q_INVOKABLE void add_observer_layers(ObserverWeakPtr observer) { layers->AddObserver(observer); }
    // Taken by const reference, unlike the add method; Qt's normalized signatures drop const and
    // the reference, so both parameters have the same type in the meta-object.
    Q_INVOKABLE void remove_observer_layers(const ObserverWeakPtr& observer) { layers->RemoveObserver(observer); }

    // Two methods of one name: the one declared first (lower index) answers.
    Q_INVOKABLE bool get_data_twice(const QString&, QVariant& out)
    {
        out = QStringLiteral("first");
        return true;
    }
    Q_INVOKABLE bool get_data_twice(const QString&, QVariant& out, bool)
    {
        out = QStringLiteral("second");
        return true;
    }

    // Named by the convention but not shaped by it: never called.
    Q_INVOKABLE bool get_data_wrong(int) { return wrongCalled = true; }
    Q_INVOKABLE void add_observer_wrong(int) { wrongCalled = true; }

    void* pending() const { return pendingExtra; }

    std::shared_ptr<KytDataImpl> layers;
    // Filled by setWidth with the extra that was pending during the call, for tests to compare
    // with the context they passed.
    void* extraSeenBySetter = nullptr;
    // Turned true if a method with the right name but the wrong parameters is run after all.
    bool wrongCalled = false;

protected:
    // Q_GADGET adds a static meta-object but no virtual access to it. This override is how code in
    // the base class gets at the properties and methods declared here.
    const QMetaObject* metaObject() const override { return &staticMetaObject; }

private:
    // The tests use this starting value to tell that a refused write left the field alone.
    int m_width = 10;
};

QString id(const char* text)
{
    return QString::fromLatin1(text);
}

std::shared_ptr<ModelRecord> makeModel()
{
    return std::make_shared<ModelRecord>(std::make_shared<DataIdImpl>(id("root"), id("#model")));
}

} // namespace

TEST(KytData, ReadsAChildIdFromTheGadgetProperty)
{
    auto model = makeModel();
    QVariant out;
    EXPECT_TRUE(model->GetData(id("root#model#width"), out));
    EXPECT_EQ(out, QVariant(10));
    EXPECT_TRUE(model->GetData(id("root#model#name"), out));
    EXPECT_EQ(out, QVariant(QStringLiteral("cube")));
}

TEST(KytData, ReadsADescendantIdThroughTheGetDataMethodWithTheFullId)
{
    auto model = makeModel();
    // Written straight into the sub-store under the full id. The read through the record below
    // succeeds only if get_data_layers is given that same full id and not just "3".
    ASSERT_TRUE(model->layers->ChangeData(DataChangeAdd, id("root#model#layers#3"), QVariant(0.2), nullptr));
    QVariant out;
    EXPECT_TRUE(model->GetData(id("root#model#layers#3"), out));
    EXPECT_EQ(out, QVariant(0.2));
    EXPECT_FALSE(model->GetData(id("root#model#layers#4"), out)); // the strict store answers false

    EXPECT_TRUE(model->GetData(id("root#model#twice#x"), out));
    EXPECT_EQ(out, QVariant(QStringLiteral("first")));
}

TEST(KytData, RefusedReadsAreLoggedWithTheIdAndTheRecordClass)
{
    auto model = makeModel();
    struct Case {
        const char* id;
        const char* line;
    };
    // In order: the record's own id and an id outside it, which are both invalid here, then a
    // missing property, a property of an undeclared type, a missing method and a method of the
    // wrong shape.
    const Case cases[] = {
        {"root#model", "invalid id: root#model in KytData::GetData"},
        {"elsewhere#width", "invalid id: elsewhere#width in KytData::GetData"},
        {"root#model#depth", "filed: root#model#depth not found in ModelRecord"},
        {"root#model#raw", "field: root#model#raw in ModelRecord not registered, try use Q_DECLARE_METATYPE first."},
        {"root#model#parts#1", "get_data_parts not found in ModelRecord"},
        {"root#model#wrong#1", "get_data_wrong in ModelRecord"},
    };
    for (const Case& c : cases) {
        // Opened inside the loop so that each row is judged by its own messages.
        LogCapture log;
        QVariant out;
        EXPECT_FALSE(model->GetData(id(c.id), out)) << c.id;
        EXPECT_TRUE(log.contains(id(c.line))) << c.id << ": " << log.all().join('|').toStdString();
    }
    // A false result alone would not show this: the misshapen method could have run before the
    // read was refused.
    EXPECT_FALSE(model->wrongCalled);
}

TEST(KytData, WritesAChildPropertyAndHandsTheExtraToItsSetterOnly)
{
    auto model = makeModel();
    auto observer = std::make_shared<RecordingObserver>();
    model->AddObserver(observer);
    int context = 0;
    // The value is the text "12" on purpose: the property is an int, so the write has to convert
    // it before the setter is called.
    EXPECT_TRUE(model->ChangeData(DataChangeModify, id("root#model#width"), QVariant(QStringLiteral("12")), &context));
    EXPECT_EQ(model->width(), 12);
    EXPECT_EQ(model->extraSeenBySetter, &context);
    // The extra is pending for the length of one write. If it stayed, a later call of the setter
    // would announce a stale pointer as its context.
    EXPECT_EQ(model->pending(), nullptr) << "the extra of a finished write stayed pending";
    ASSERT_EQ(observer->calls.size(), 1u);
    EXPECT_EQ(observer->calls[0].id, id("root#model#width"));
    // The same address comes back out of the ExtraChange that the setter built, so an observer can
    // recognise the writer.
    EXPECT_EQ(observer->calls[0].context, &context);
}

TEST(KytData, RefusedWritesAreLoggedAndChangeNothing)
{
    auto model = makeModel();
    struct Case {
        DataChangeType type;
        const char* id;
        QVariant value;
        const char* line;
    };
    // A property can be modified but not added or removed, so the first two rows fail although 3
    // would fit. "name" has no WRITE method, and "wide" does not convert to int, so those two fail
    // at the write itself.
    const Case cases[] = {
        {DataChangeAdd, "root#model#width", QVariant(3), "Unsupported type: 2 in KytData::ChangeData"},
        {DataChangeRemove, "root#model#width", QVariant(3), "Unsupported type: 3 in KytData::ChangeData"},
        {DataChangeModify, "root#model#depth", QVariant(3), "filed: depth not found in ModelRecord"},
        {DataChangeModify, "root#model#name", QVariant(QStringLiteral("x")), "Failed to write to field: name in ModelRecord"},
        {DataChangeModify, "root#model#width", QVariant(QStringLiteral("wide")), "Failed to write to field: width in ModelRecord"},
        {DataChangeModify, "root#model#parts#1", QVariant(3), "change_data_parts not found in ModelRecord"},
        {DataChangeModify, "root#model", QVariant(3), "invalid id: root#model in KytData::ChangeData"},
    };
    int context = 0;
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(model->ChangeData(c.type, id(c.id), c.value, &context)) << c.id;
        EXPECT_TRUE(log.contains(id(c.line))) << c.id << ": " << log.all().join('|').toStdString();
        // A refused write must clear the extra just as a finished one does.
        EXPECT_EQ(model->pending(), nullptr) << c.id;
    }
    EXPECT_EQ(model->width(), 10);
}

TEST(KytData, WritesADescendantThroughTheChangeDataMethod)
{
    auto model = makeModel();
    int context = 0;
    EXPECT_TRUE(model->ChangeData(DataChangeAdd, id("root#model#layers#3"), QVariant(0.3), &context));
    // The id is present by now, so the second add is refused, and the result comes back through
    // the record. The store keeps 0.3, which the read below confirms.
    EXPECT_FALSE(model->ChangeData(DataChangeAdd, id("root#model#layers#3"), QVariant(0.4), &context));
    QVariant out;
    ASSERT_TRUE(model->layers->GetData(id("root#model#layers#3"), out));
    EXPECT_EQ(out, QVariant(0.3));
    EXPECT_TRUE(model->ChangeData(DataChangeRemove, id("root#model#layers#3"), QVariant(), nullptr));
    EXPECT_FALSE(model->layers->GetData(id("root#model#layers#3"), out));
}

TEST(KytData, ObserversReachTheSubRecordsThroughTheForwardingMethods)
{
    auto model = makeModel();
    auto observer = std::make_shared<RecordingObserver>();
    // Adding an observer to the record also hands it to layers through add_observer_layers.
    // add_observer_wrong has the right prefix but takes an int, so it must be passed over, as the
    // next line checks.
    model->AddObserver(observer);
    EXPECT_FALSE(model->wrongCalled);
    int context = 0;
    ASSERT_TRUE(model->ChangeData(DataChangeAdd, id("root#model#layers#0"), QVariant(0.3), &context));
    ASSERT_EQ(observer->calls.size(), 1u);
    EXPECT_EQ(observer->calls[0].id, id("root#model#layers#0"));
    EXPECT_EQ(observer->calls[0].context, &context);

    // Removal has to reach both places. The two writes that follow, one to layers and one to a
    // property, would each raise the count if the observer were still registered there.
    model->RemoveObserver(observer);
    ASSERT_TRUE(model->ChangeData(DataChangeAdd, id("root#model#layers#1"), QVariant(0.3), nullptr));
    ASSERT_TRUE(model->ChangeData(DataChangeModify, id("root#model#width"), QVariant(20), nullptr));
    EXPECT_EQ(observer->calls.size(), 1u);
}

TEST(KytData, AnObserverMayReadTheRecordBackDuringTheNotification)
{
    auto model = makeModel();
    auto observer = std::make_shared<RecordingObserver>();
    QVariant seen;
    // The new value has to be in place before observers are told, or this read would give the old
    // 10.
    observer->onNotify = [&](const QString& changed) { model->GetData(changed, seen); };
    model->AddObserver(observer);
    ASSERT_TRUE(model->ChangeData(DataChangeModify, id("root#model#width"), QVariant(30), nullptr));
    EXPECT_EQ(seen, QVariant(30));
}

// An observer that writes the record it is told about, on the same thread,
// while the write that told it is still running: the second write is made
// and told in full, and the first goes on telling the rest afterwards.
TEST(KytData, AnObserverMayWriteTheRecordAgainDuringTheNotification)
{
    // If clamp is told first, 250 is stored, clamp writes 100, and that inner write tells clamp
    // (100 is not above the limit, so it stops) and then reader. Back in the outer write, reader
    // is told once more and reads 100 again. That makes two calls for each observer.
    auto model = makeModel();
    auto clamp = std::make_shared<RecordingObserver>();
    clamp->onNotify = [&](const QString& changed) {
        QVariant width;
        // The limit also ends the recursion: the value written back, 100, does not pass this test
        // a second time.
        if (model->GetData(changed, width) && width.toInt() > 100) {
            EXPECT_TRUE(model->ChangeData(DataChangeModify, changed, QVariant(100), nullptr));
        }
    };
    auto reader = std::make_shared<RecordingObserver>();
    std::vector<int> read;
    reader->onNotify = [&](const QString& changed) {
        QVariant width;
        ASSERT_TRUE(model->GetData(changed, width));
        read.push_back(width.toInt());
    };
    model->AddObserver(clamp);
    model->AddObserver(reader);
    ASSERT_TRUE(model->ChangeData(DataChangeModify, id("root#model#width"), QVariant(250), nullptr));
    EXPECT_EQ(model->width(), 100);
    EXPECT_EQ(clamp->calls.size(), 2u);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.back(), 100) << "the last the reader is told of is the value that stays";
}

namespace {

// A record whose one field tells as many notifications as its value, each
// with its own extra record, and writes its sub-store after the first.
class BurstRecord : public KytData {
    Q_GADGET
    Q_PROPERTY(int count READ count WRITE setCount)

public:
    // An empty child id makes both the base and the full id "burst". The store is lenient (true),
    // so the setter may modify burst#store#0 although nothing was added under it.
    BurstRecord() : KytData(std::make_shared<DataIdImpl>(id("burst"), QString())), store(std::make_shared<KytDataImpl>(true)) {}

    int count() const { return m_count; }
    // There is no equality test here, unlike in setWidth: a write announces its full number of
    // notifications.
    void setCount(int count)
    {
        m_count = count;
        for (int i = 0; i < count; ++i) {
            // The record is rebuilt on each pass, so observers told after the setter has returned
            // depend on its content having been kept for each notification.
            ExtraChange change{i, pendingExtra, QVariant(i * 10)};
            NotifyChange(QStringLiteral("burst#%1").arg(i), &change);
            // The store's notification falls between those of i = 0 and i = 1, which shows whether
            // sub-record notifications keep their place among the record's own. It is written with
            // a null extra, so it arrives without an extra record.
            if (i == 0)
                store->ChangeData(DataChangeModify, id("burst#store#0"), QVariant(count), nullptr);
        }
    }
    Q_INVOKABLE void add_observer_store(ObserverWeakPtr observer) { store->AddObserver(observer); }

    std::shared_ptr<KytDataImpl> store;

protected:
    const QMetaObject* metaObject() const override { return &staticMetaObject; }

private:
    int m_count = 0;
};

// Keeps what each notification carried while it was being told.
class ExtraRecorder : public IObserver {
public:
    void NotifyChange(const QString& changed, ExtraChange* extra) override
    {
        // Turned into text at once, because the extra pointer is not to be relied on after the
        // call. For i = 2 the entry reads "burst#2 2 20": id, code, value.
        seen.push_back(changed + (extra ? QStringLiteral(" %1 %2").arg(extra->code).arg(extra->value.toInt()) : QString()));
    }
    std::vector<QString> seen;
};

} // namespace

// Every notification a write tells, its own and its sub-records', reaches the
// observers once the write is done, in the order told, each with its extra
// record as the setter built it; for a record owned by a shared pointer and
// for one that nothing owns.
TEST(KytData, AWriteThatNotifiesSeveralTimesTellsThemAllInOrder)
{
    for (const bool owned : {true, false}) {
        for (const int count : {1, 2, 3, 7}) {
            SCOPED_TRACE(QStringLiteral("owned %1, count %2").arg(owned).arg(count).toStdString());
            BurstRecord onStack;
            const std::shared_ptr<BurstRecord> shared = owned ? std::make_shared<BurstRecord>() : nullptr;
            // The same steps run on either record, so the two kinds of ownership are held to one
            // result.
            BurstRecord& record = owned ? *shared : onStack;
            auto recorder = std::make_shared<ExtraRecorder>();
            record.AddObserver(recorder);
            int context = 0;
            ASSERT_TRUE(record.ChangeData(DataChangeModify, id("burst#count"), QVariant(count), &context));
            // For count 3 this becomes burst#0 0 0, burst#store#0, burst#1 1 10, burst#2 2 20. For
            // count 1 the loop adds nothing and the store's entry is the last.
            std::vector<QString> expected{id("burst#0 0 0"), id("burst#store#0")};
            for (int i = 1; i < count; ++i)
                expected.push_back(QStringLiteral("burst#%1 %1 %2").arg(i).arg(i * 10));
            EXPECT_EQ(recorder->seen, expected);
        }
    }
}

TEST(KytData, ARecordWithoutADataIdAnswersFalse)
{
    // Braces are needed: with parentheses this line would declare a function.
    ModelRecord orphan{std::shared_ptr<IDataId>()};
    QVariant out;
    EXPECT_FALSE(orphan.GetData(id("width"), out));
    EXPECT_FALSE(orphan.ChangeData(DataChangeModify, id("width"), QVariant(1), nullptr));
    EXPECT_EQ(orphan.width(), 10);
}

TEST(KytData, ACopySharesTheDataIdButNoObservers)
{
    auto model = makeModel();
    auto observer = std::make_shared<RecordingObserver>();
    model->AddObserver(observer);
    ModelRecord copy(*model);
    EXPECT_EQ(copy.GetDataId(), model->GetDataId());
    // The copy starts from width 10, so 11 is a real change and its setter does notify. The
    // original's observer stays silent because it was not copied, not because nothing changed.
    ASSERT_TRUE(copy.ChangeData(DataChangeModify, id("root#model#width"), QVariant(11), nullptr));
    EXPECT_TRUE(observer->calls.empty());
}

TEST(KytDataImpl, AddRemoveAndModifyFollowWhetherTheIdIsPresent)
{
    // While ids are added before they are read or modified, leniency makes no difference, so both
    // kinds must pass the same steps.
    for (const bool lenient : {false, true}) {
        KytDataImpl store(lenient);
        auto observer = std::make_shared<RecordingObserver>();
        store.AddObserver(observer);
        const QString key = id("a#b");
        QVariant out;

        // Removing an absent id is refused even by the lenient store.
        EXPECT_FALSE(store.ChangeData(DataChangeRemove, key, QVariant(), nullptr));
        EXPECT_TRUE(store.ChangeData(DataChangeAdd, key, QVariant(1), nullptr));
        EXPECT_FALSE(store.ChangeData(DataChangeAdd, key, QVariant(2), nullptr));
        ASSERT_TRUE(store.GetData(key, out));
        EXPECT_EQ(out, QVariant(1)) << "a refused add changed the value";
        EXPECT_TRUE(store.ChangeData(DataChangeModify, key, QVariant(1), nullptr)); // equal: no notification
        EXPECT_TRUE(store.ChangeData(DataChangeModify, key, QVariant(5), nullptr));
        ASSERT_TRUE(store.GetData(key, out));
        EXPECT_EQ(out, QVariant(5));
        EXPECT_TRUE(store.ChangeData(DataChangeRemove, key, QVariant(), nullptr));

        // Six writes are made between the first remove and the last; the refused ones and the
        // equal modify must not be counted.
        ASSERT_EQ(observer->calls.size(), 3u) << "lenient " << lenient; // add, modify, remove
        for (const Notification& call : observer->calls) {
            EXPECT_EQ(call.id, key);
            // The writes above passed a null context, so no extra record is made.
            EXPECT_EQ(call.extra, nullptr);
        }
    }
}

TEST(KytDataImpl, StrictStoreRefusesAbsentIdsWhileLenientOneAnswersThem)
{
    auto observer = std::make_shared<RecordingObserver>();

    KytDataImpl strict(false);
    strict.AddObserver(observer);
    // Set beforehand to show that a refused read leaves the caller's variable as it was.
    QVariant out(7);
    {
        LogCapture log;
        EXPECT_FALSE(strict.GetData(id("a#b"), out));
        EXPECT_EQ(out, QVariant(7));
        EXPECT_TRUE(log.contains(id("get data failed. id:a#b")));
    }
    EXPECT_FALSE(strict.ChangeData(DataChangeModify, id("a#b"), QVariant(1), nullptr));
    EXPECT_TRUE(observer->calls.empty());

    // Lenient is the default.
    KytDataImpl lenient;
    lenient.AddObserver(observer);
    {
        LogCapture log;
        EXPECT_TRUE(lenient.GetData(id("a#b"), out));
        // For an absent id the lenient store answers with the id itself as a string, and logs the
        // same message as the strict one.
        EXPECT_EQ(out, QVariant(QStringLiteral("a#b")));
        EXPECT_TRUE(log.contains(id("get data failed. id:a#b")));
    }
    // Modifying an absent id in a lenient store puts the value in and notifies. The strict store
    // told the shared observer nothing, so the count of 1 below belongs to this write.
    EXPECT_TRUE(lenient.ChangeData(DataChangeModify, id("a#b"), QVariant(1), nullptr));
    EXPECT_EQ(observer->calls.size(), 1u);
    ASSERT_TRUE(lenient.GetData(id("a#b"), out));
    EXPECT_EQ(out, QVariant(1));
}

TEST(KytDataImpl, NotifiesWithAnExtraRecordOnlyWhenTheWriterGaveAContext)
{
    KytDataImpl store;
    auto observer = std::make_shared<RecordingObserver>();
    ExtraChange copied;
    observer->onNotify = [&](const QString&) {
        // Relies on the observer recording the call before it runs onNotify. The content is copied
        // here because the recorded pointer may be compared after the write but not followed.
        if (observer->calls.back().extra)
            copied = *observer->calls.back().extra;
    };
    store.AddObserver(observer);
    int context = 0;
    ASSERT_TRUE(store.ChangeData(DataChangeModify, id("x"), QVariant(1), &context));
    ASSERT_TRUE(store.ChangeData(DataChangeModify, id("x"), QVariant(2), nullptr));
    ASSERT_EQ(observer->calls.size(), 2u);
    EXPECT_NE(observer->calls[0].extra, nullptr);
    EXPECT_EQ(copied.code, 0);
    EXPECT_EQ(copied.extra, &context);
    EXPECT_FALSE(copied.value.isValid());
    EXPECT_EQ(observer->calls[1].extra, nullptr);
}

// The usual wiring: a view hears of a change and reads the store back on the
// same thread. The store must not hold its values lock while it notifies.
TEST(KytDataImpl, AnObserverMayReadAndWriteTheStoreBackOnTheNotifyingThread)
{
    auto store = std::make_shared<KytDataImpl>(false);
    auto observer = std::make_shared<RecordingObserver>();
    QVariant seen;
    observer->onNotify = [&](const QString& changed) {
        store->GetData(changed, seen);
        // Only "a" triggers the second write. The notification for "derived" comes through here
        // too, and without this test it would try to add the id again.
        if (changed == id("a"))
            store->ChangeData(DataChangeAdd, id("derived"), QVariant(2), nullptr);
    };
    store->AddObserver(observer);
    ASSERT_TRUE(store->ChangeData(DataChangeAdd, id("a"), QVariant(1), nullptr));
    EXPECT_EQ(observer->calls.size(), 2u);
    QVariant derived;
    EXPECT_TRUE(store->GetData(id("derived"), derived));
    EXPECT_EQ(derived, QVariant(2));
}

TEST(KytDataImpl, CopiesCarryValuesAndLeniencyButAssignmentKeepsTheDataId)
{
    KytDataImpl strict(false);
    strict.SetDataId(std::make_shared<DataIdImpl>(id("root"), id("#a")));
    ASSERT_TRUE(strict.ChangeData(DataChangeAdd, id("k"), QVariant(4), nullptr));

    KytDataImpl copy(strict);
    EXPECT_EQ(copy.GetDataId(), strict.GetDataId());
    QVariant out;
    EXPECT_TRUE(copy.GetData(id("k"), out));
    // The absent id is refused, so the copy took over the strict setting along with the values.
    EXPECT_FALSE(copy.GetData(id("absent"), out));

    KytDataImpl assigned;
    auto ownId = std::make_shared<DataIdImpl>(id("root"), id("#b"));
    assigned.SetDataId(ownId);
    assigned = strict;
    // The values and the strict setting come from the source, but the node keeps its own place in
    // the tree. A default-made store is lenient, so the refusal of "absent" below shows that the
    // setting was replaced.
    EXPECT_EQ(assigned.GetDataId(), ownId);
    EXPECT_TRUE(assigned.GetData(id("k"), out));
    EXPECT_FALSE(assigned.GetData(id("absent"), out));
}

TEST(KytDataImpl, ConcurrentWritersLoseNoValue)
{
    KytDataImpl store(false);
    // Atomic because the four writers may be inside NotifyChange at the same moment.
    std::atomic<int> notified{0};
    class Counter : public IObserver {
    public:
        explicit Counter(std::atomic<int>& count) : m_count(count) {}
        void NotifyChange(const QString&, ExtraChange*) override { ++m_count; }

    private:
        std::atomic<int>& m_count;
    };
    auto counter = std::make_shared<Counter>(notified);
    store.AddObserver(counter);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&store, t] {
            // Each thread writes ids of its own, w0#0 to w3#499, so no add can be refused as a
            // duplicate and 4 times 500 makes the 2000 notifications expected.
            for (int i = 0; i < 500; ++i)
                store.ChangeData(DataChangeAdd, QStringLiteral("w%1#%2").arg(t).arg(i), QVariant(i), nullptr);
        });
    // Joined before anything is read: the count and the values are final only then.
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(notified.load(), 2000);
    QVariant out;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 500; ++i)
            ASSERT_TRUE(store.GetData(QStringLiteral("w%1#%2").arg(t).arg(i), out));
}

// The observer that is told of a write holds the last reference to the node
// written and drops it; the write must finish on a node that is still whole
// (the sanitizer build reports any use of it after it is freed).
TEST(KytData, ARecordOrStoreDroppedByTheObserverOfItsWriteFinishesTheWrite)
{
    int context = 0;
    {
        // Made by new, not make_shared, so that its memory goes with it (the
        // sanitizer build then sees any use after that).
        std::shared_ptr<ModelRecord> owner(new ModelRecord(std::make_shared<DataIdImpl>(id("root"), id("#model"))));
        std::weak_ptr<ModelRecord> watch = owner;
        auto dropper = std::make_shared<RecordingObserver>();
        // Captures owner by reference; a copy in the lambda would itself keep the record alive.
        dropper->onNotify = [&](const QString&) { owner.reset(); };
        owner->AddObserver(dropper);
        // A plain pointer holds no reference, so the reset in the observer really gives up the
        // last one held by the test while the call is still running.
        ModelRecord* record = owner.get();
        EXPECT_TRUE(record->ChangeData(DataChangeModify, id("root#model#width"), QVariant(12), &context));
        // Checked after the return: whatever kept the record whole during the write must have let
        // go of it by then.
        EXPECT_TRUE(watch.expired());
        ASSERT_EQ(dropper->calls.size(), 1u);
        EXPECT_EQ(dropper->calls[0].context, &context);
    }
    for (const DataChangeType type : {DataChangeAdd, DataChangeModify, DataChangeRemove}) {
        SCOPED_TRACE(static_cast<int>(type));
        std::shared_ptr<KytDataImpl> owner(new KytDataImpl(true));
        // Modify and remove need a value to act on. It is added before the observer is attached,
        // or this first write would already drop the store.
        if (type != DataChangeAdd) {
            ASSERT_TRUE(owner->ChangeData(DataChangeAdd, id("a"), QVariant(1), nullptr));
        }
        std::weak_ptr<KytDataImpl> watch = owner;
        auto dropper = std::make_shared<RecordingObserver>();
        dropper->onNotify = [&](const QString&) { owner.reset(); };
        owner->AddObserver(dropper);
        KytDataImpl* store = owner.get();
        // The value 2 differs from the stored 1, since an equal modify would not notify and the
        // store would not be dropped.
        EXPECT_TRUE(store->ChangeData(type, id("a"), QVariant(2), &context));
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(dropper->calls.size(), 1u);
    }
}

#include "kyt_data_test.moc"
