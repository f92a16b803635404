// Benchmarks of linking data nodes: each link is checked for closing a cycle,
// and that check must stay cheap next to a node with very many observers or
// sources.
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

} // namespace

BENCHMARK_MAIN();
