// Benchmarks of data nodes: each link is checked for closing a cycle, and
// that check must stay cheap next to a node with very many observers or
// sources; a record write tells its observers after letting go of its lock,
// and that must cost no more than telling them under it.
#include <nodehive/data_id.h>
#include <nodehive/kyt_data.h>
#include <nodehive/observable_node.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

class Node final : public Kyt::ObservableNode
{
};

// A node that relays into count others; links from them back to it would
// close a cycle and are refused, one per iteration.
void BM_RefusedLinkBesideAWideNode(benchmark::State& state)
{
    auto top = std::make_shared<Node>();
    std::vector<std::shared_ptr<Node>> below;
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        below.push_back(std::make_shared<Node>());
        below.back()->Attach(top);
    }
    std::size_t next = 0;
    for (auto _ : state)
    {
        top->Attach(below[next]);
        next = (next + 7) % below.size();
    }
}
BENCHMARK(BM_RefusedLinkBesideAWideNode)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A node with count sources gets one more source per iteration.
void BM_NewSourceOfAWideNode(benchmark::State& state)
{
    auto sink = std::make_shared<Node>();
    std::vector<std::shared_ptr<Node>> sources;
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        sources.push_back(std::make_shared<Node>());
        sink->Attach(sources.back());
    }
    for (auto _ : state)
    {
        sources.push_back(std::make_shared<Node>());
        sink->Attach(sources.back());
    }
}
BENCHMARK(BM_NewSourceOfAWideNode)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A record as the application writes one: a property whose setter notifies
// with the writer's context.
class Record : public Kyt::KytData
{
    Q_GADGET
    Q_PROPERTY(int value READ value WRITE setValue)

public:
    Record() : Kyt::KytData(std::make_shared<Kyt::DataIdImpl>(QStringLiteral("root"), QString())) {}

    int value() const { return m_value; }
    void setValue(int value)
    {
        m_value = value;
        Kyt::ExtraChange change{0, pendingExtra, QVariant()};
        NotifyChange(m_id, &change);
    }

protected:
    const QMetaObject* metaObject() const override { return &staticMetaObject; }

private:
    int m_value = 0;
    const QString m_id = QStringLiteral("root#value");
};

class Counter final : public Kyt::IObserver
{
public:
    void NotifyChange(const QString&, Kyt::ExtraChange*) override { ++count; }
    int64_t count = 0;
};

// One write of a record property per iteration, told to count observers
// (a form's controller is the usual one).
void BM_RecordWrite(benchmark::State& state)
{
    auto record = std::make_shared<Record>();
    std::vector<std::shared_ptr<Counter>> observers;
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        observers.push_back(std::make_shared<Counter>());
        record->AddObserver(observers.back());
    }
    const QString id = QStringLiteral("root#value");
    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(record->ChangeData(Kyt::DataChangeModify, id, ++value, nullptr));
}
BENCHMARK(BM_RecordWrite)->Arg(1)->Arg(20);

} // namespace

BENCHMARK_MAIN();

#include "data_nodes.moc"
