// The configuration database at a realistic size: a synthetic database of
// about 15,000 sets (mostly quality and composite profiles, as the built-in
// one has) saved to a folder and loaded back, each in a process of its own
// for its peak memory, and candidate searches over the loaded database.
// Prints seconds and MB; never fails on a figure.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

#include "bench_mode.h"
#include "process_measure.h"
#include "profilery/config_db_helper.h"

namespace
{

using namespace Kyt;
using plyra::bench::seconds;

// One row of the table that makeDatabase works through: a category, its number of sets at full
// size and the number of setting values in each set.
struct Shape
{
    const char* category;
    int count;
    int values;
};

// The set follows from its arguments alone, so a search can be written to match a known set. The
// index picks the nozzle size, the material and the internal flag; the remainder by 4 drives both
// flag and nozzle, so the internal sets are the ones for 0.8 mm.
std::shared_ptr<ConfigSet> makeSet(const QString& category, const QString& key, int values, int machine, int index)
{
    auto set = std::make_shared<ConfigSet>();
    set->Version = 1;
    set->Key = key;
    set->ID = "id-" + key;
    set->Meta.Type = category;
    set->Meta.DisplayName = "Set " + key;
    set->Meta.Internal = index % 4 == 3;
    SupportCondition machines;
    machines.Support = { QString("machine_%1").arg(machine), QString("machine_%1").arg(machine + 1) };
    machines.Weight = { 1.0f, 1.0f };
    set->Meta.Supported["Machine"] = machines;
    SupportCondition nozzle;
    // One decimal hides the rounding of 0.2 * 3, so index 2 gives "0.6". The searches in main
    // format their sizes the same way; the texts would not match otherwise.
    nozzle.Support = { QString::number(0.2 * (1 + index % 4), 'f', 1) };
    nozzle.Weight = { 1.25f };
    set->Meta.Supported["NozzleSize"] = nozzle;
    SupportCondition material;
    material.Support = { QString("material_%1").arg(index % 40) };
    material.Weight = { 1.5f };
    set->Meta.Supported["MaterialType"] = material;
    for (int v = 0; v < values; ++v)
    {
        // The index is part of the text, so sets share their keys but not their values: set 7 has
        // "3 * layer_height + 7" under setting_key_3.
        set->Values.insert(QString("setting_key_%1").arg(v), QString("%1 * layer_height + %2").arg(v).arg(index));
    }
    return set;
}

std::shared_ptr<ConfigDb> makeDatabase(bool small)
{
    const Shape shapes[] = {
        { "Extruder", 48, 0 }, { "Machine", 117, 0 }, { "Material", 940, 60 }, { "Nozzle", 15, 1 },
        { "Quality", 3394, 40 }, { "Schema", 28, 0 }, { "SliceConfig", 10743, 1 },
    };
    auto db = std::make_shared<ConfigDb>();
    for (const Shape& shape : shapes)
    {
        // The added 1 keeps small categories from vanishing in short mode: Nozzle has 15 / 20 + 1
        // = 1 set, Quality 3394 / 20 + 1 = 170.
        const int count = small ? shape.count / 20 + 1 : shape.count;
        for (int i = 0; i < count; ++i)
        {
            const QString key = QString("%1_%2").arg(QString(shape.category).toLower()).arg(i, 6, 10, QChar('0'));
            // The same key goes to the database and into the set, so the two agree. Machines
            // repeat after 117 sets: set 120 is for machine_3 and machine_4.
            db->Upsert(shape.category, key, makeSet(shape.category, key, shape.values, i % 117, i));
        }
    }
    return db;
}

// Counts through the database's own key lists, so the number printed after loading can be compared
// with the one printed after building.
int setCount(const std::shared_ptr<ConfigDb>& db)
{
    int count = 0;
    for (const QString& category : db->Categories())
    {
        count += static_cast<int>(db->Keys(category).size());
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const bool small = plyra::bench::benchShort();
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";

    std::printf("configuration database: %s\n", small ? "short mode (1/20 of the size)" : "full size");
    // The saved folder is what links the two processes: the database built here is not handed on
    // in memory, so this step has to come before the load.
    plyra::bench::inOwnProcess([&] {
        plyra::bench::resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        const auto db = makeDatabase(small);
        const double built = seconds(start);
        const auto saveStart = std::chrono::steady_clock::now();
        const bool saved = ConfigDbHelper::SaveDb(folder, db);
        std::printf("  build %d sets: %.3f s; save: %.3f s (%s); peak %.1f MB\n", setCount(db), built,
                    seconds(saveStart), saved ? "ok" : "FAILED", plyra::bench::peakMemoryMb());
    });
    plyra::bench::inOwnProcess([&] {
        plyra::bench::resetPeakMemory();
        // Taken before the database exists, as the base to subtract from the peak printed below.
        const double before = plyra::bench::residentMemoryMb();
        const auto start = std::chrono::steady_clock::now();
        auto db = std::make_shared<ConfigDb>();
        const bool loaded = ConfigDbHelper::LoadDb(folder, db);
        std::printf("  load %d sets: %.3f s (%s); peak %.1f MB (%.1f MB before)\n", setCount(db), seconds(start),
                    loaded ? "ok" : "FAILED", plyra::bench::peakMemoryMb(), before);

        const int searches = small ? 20 : 200;
        int found = 0;
        const auto searchStart = std::chrono::steady_clock::now();
        for (int i = 0; i < searches; ++i)
        {
            // Search i asks for the machine, nozzle size and material that makeSet gave to quality
            // set i, so at least one set supports all three. Search 5 asks for machine_5, 0.4 and
            // material_5.
            ConfigContext context{ "Quality",
                                   { { "Machine", QString("machine_%1").arg(i % 117) },
                                     { "NozzleSize", QString::number(0.2 * (1 + i % 4), 'f', 1) },
                                     { "MaterialType", QString("material_%1").arg(i % 40) } } };
            found += static_cast<int>(db->FindCandidates(&context, 0).size());
            // Both results go into the printed total, which shows whether the searches found
            // anything.
            found += db->Find(&context).isEmpty() ? 0 : 1;
        }
        const double searchSeconds = seconds(searchStart);
        const auto slicesStart = std::chrono::steady_clock::now();
        for (int i = 0; i < searches; ++i)
        {
            // The two contexts put one condition each: the machine changes with i, while 0.4 stays
            // and fits the sets whose index leaves 1 when divided by 4.
            ConfigContext first{ "SliceConfig", { { "Machine", QString("machine_%1").arg(i % 117) } } };
            ConfigContext second{ "SliceConfig", { { "NozzleSize", "0.4" } } };
            found += static_cast<int>(db->FindCandidatesAdvanced(&first, &second).size());
        }
        // Seconds over all searches become milliseconds for one: 0.5 s over 200 searches prints as
        // 2.5 ms. The first figure covers a FindCandidates and a Find together.
        std::printf("  %d quality searches (Find + FindCandidates): %.3f ms each; %d composite-profile searches "
                    "(FindCandidatesAdvanced): %.3f ms each; %d results\n",
                    searches, 1000 * searchSeconds / searches, searches, 1000 * seconds(slicesStart) / searches,
                    found);
    });
    return 0;
}
