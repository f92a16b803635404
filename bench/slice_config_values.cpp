// Value queries of a composed dual-extruder configuration: GetValue of every
// schema key of the built-in database, machine-wide and for both extruders,
// through the evaluator. Prints the time per round and per query and how many
// expressions went to Eval (counted by standing in front of the evaluator's
// export).
#include <QCoreApplication>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>

#include <exprhost/evaluator.h>

#include "bench_mode.h"
#include "process_measure.h"
#include "qt_messages.h"
#include "profilery/profilery.h"

namespace
{

std::atomic<long> g_evals{ 0 };

} // namespace

// Interposes the evaluator's export: counts, then calls the real one.
__attribute__((visibility("default"))) int Eval(IConfigData* data, const char* expression, char** result, char** error)
{
    using EvalFunction = int (*)(IConfigData*, const char*, char**, char**);
    static const auto real = reinterpret_cast<EvalFunction>(dlsym(RTLD_NEXT, "_Z4EvalP11IConfigDataPKcPPcS4_"));
    if (real == nullptr)
    {
        return -1;
    }
    ++g_evals;
    return real(data, expression, result, error);
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The bridge's debug lines are left out; the figures are what this
    // program prints. A machine-wide query of a setting that only the
    // extruder schema defines ("enable") is not found, with a warning.
    plyra::bench::hideDebugLines();
    Profilery::Init();
    const auto db = Profilery::LoadConfigDb(":/ConfigDb", QString());
    const auto config = Profilery::GenerateSliceConfig(db, true);
    if (! config->SetMachine(db, "mervikcore420", ""))
    {
        std::fprintf(stderr, "the built-in dual printer did not compose\n");
        return 1;
    }
    std::set<QString> keys;
    for (const char* schema : { "printer_base", "mervik_base", "extruder_base" })
    {
        for (const QString& key : db->Get("Schema", schema)->Schemas.keys())
        {
            keys.insert(key);
        }
    }
    const int rounds = plyra::bench::benchShort() ? 1 : 20;
    long queries = 0;
    long failed = 0;
    g_evals = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round)
    {
        for (const int extruder : { -1, 0, 1 })
        {
            Kyt::SliceContext context;
            context.ExtruderIndex = extruder;
            for (const QString& key : keys)
            {
                QString value;
                failed += config->GetValue(key, context, value) ? 0 : 1;
                ++queries;
            }
        }
    }
    const double seconds = plyra::bench::seconds(start);
    std::printf("GetValue of %zu schema keys, machine-wide and for 2 extruders, %d rounds:\n", keys.size(), rounds);
    std::printf("  %.3f s in all, %.3f ms per round, %.1f us per query; %ld Eval calls (%.2f per query); "
                "%ld queries failed\n",
                seconds, 1000 * seconds / rounds, 1e6 * seconds / queries, g_evals.load(),
                double(g_evals.load()) / queries, failed);

    // A user's edits: each value is tried where the engine reads it, with
    // every setting whose formulas read it, before it is taken.
    const struct
    {
        const char* key;
        int extruder;
        const char* value;
    } edits[] = { { "layer_height", -1, "0.25" }, { "machine_nozzle_size", 0, "0.4" }, { "speed_print", 0, "60" },
                  { "infill_sparse_density", 0, "30" }, { "adhesion_type", -1, "brim" }, { "cool_fan_speed", 0, "80" } };
    for (const auto& edit : edits)
    {
        Kyt::SliceContext context;
        context.ExtruderIndex = edit.extruder;
        const int times = plyra::bench::benchShort() ? 1 : 5;
        g_evals = 0;
        const auto begin = std::chrono::steady_clock::now();
        bool taken = true;
        for (int time = 0; time < times; ++time)
        {
            taken = config->SetValue(edit.key, context, edit.value) && taken;
        }
        const double spent = plyra::bench::seconds(begin);
        std::printf("SetValue %s = %s (extruder %d): %.1f ms each, %.0f Eval calls each%s\n", edit.key, edit.value, edit.extruder,
                    1000 * spent / times, double(g_evals.load()) / times, taken ? "" : " (refused)");
    }
    Profilery::UnInit();
    return 0;
}
