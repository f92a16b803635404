// A printer whose schema gives "machine_disallowed_areas" a 40,000-point
// polygon, with 60 material formulas that read it: the time of one value
// query of such a formula, of every schema key of the configuration
// (machine-wide and for the extruder), and of one evaluation that reads the
// polygon three times. All of it runs under the evaluator's process-wide
// lock. Prints seconds; never fails on a figure.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <set>

#include "bench_mode.h"
#include "process_measure.h"
#include "qt_messages.h"
#include "profilery/profilery.h"

namespace
{

using plyra::bench::seconds;

//! Polygons in the notation of a setting: one polygon of \p points corners.
QString bigPolygon(int points)
{
    QString text = QStringLiteral("[[");
    text.reserve(points * 20);
    for (int i = 0; i < points; ++i)
    {
        if (i > 0)
        {
            text += QLatin1String(", ");
        }
        text += QStringLiteral("[%1, %2]").arg(-100.0 + (i % 997) * 0.2, 0, 'f', 3).arg(50.0 - (i % 991) * 0.1, 0, 'f', 3);
    }
    return text + QStringLiteral("]]");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    plyra::bench::hideDebugLines();
    const bool small = plyra::bench::benchShort();
    const int points = small ? 4000 : 40000;
    Profilery::Init();
    const auto db = Profilery::LoadConfigDb(":/ConfigDb", QString());

    // The printer's own schema item, and formulas of its material that read it.
    const auto machine = db->Get("Machine", "mervikhx");
    Kyt::SchemaItem areas;
    areas.type = "polygons";
    areas.default_value = bigPolygon(points);
    machine->Schemas["machine_disallowed_areas"] = areas;
    const auto schema = db->Get("Schema", "printer_base");
    const auto config = Profilery::GenerateSliceConfig(db, false);
    if (! config->SetMachine(db, "mervikhx", ""))
    {
        std::fprintf(stderr, "the printer did not compose\n");
        return 1;
    }
    Kyt::ConfigContext selection;
    config->GetInfo("Quality", 0, selection);
    const auto material = db->Get("Material", selection.Conditions["Material"]);
    std::vector<QString> formulas;
    QString threeReads; // a formula that reads the polygon three times
    for (auto it = schema->Schemas.cbegin(); it != schema->Schemas.cend() && formulas.size() < 60; ++it)
    {
        bool number = false;
        const double fallback = it->default_value.toDouble(&number);
        // Settings the printer does not redefine: each formula gives the
        // schema's default, a usable value.
        if (it->type != "float" || ! it->value.isEmpty() || ! number || material->Values.contains(it.key())
            || machine->Schemas.contains(it.key()))
        {
            continue;
        }
        if (threeReads.isEmpty() && it->minimum_value.isEmpty() && it->maximum_value.isEmpty())
        {
            threeReads = it.key();
            material->Values[it.key()] = QStringLiteral(
                "len(machine_disallowed_areas) + len(machine_disallowed_areas) + len(machine_disallowed_areas)");
            continue;
        }
        material->Values[it.key()] =
            QStringLiteral("%1 + 0 * len(machine_disallowed_areas)").arg(fallback, 0, 'g', 17);
        formulas.push_back(it.key());
    }

    if (formulas.empty())
    {
        return 1;
    }
    std::printf("machine_disallowed_areas of %d points (%lld characters), read by %zu formulas\n", points,
                static_cast<long long>(areas.default_value.size()), formulas.size());

    Kyt::SliceContext head;
    head.ExtruderIndex = 0;
    QString value;
    double longest = 0;
    for (const QString& key : formulas)
    {
        const auto start = std::chrono::steady_clock::now();
        config->GetValue(key, head, value);
        longest = std::max(longest, seconds(start));
    }
    std::printf("  one formula's value: %.4f s at most\n", longest);

    std::set<QString> keys;
    for (const char* name : { "printer_base", "extruder_base" })
    {
        for (const QString& key : db->Get("Schema", name)->Schemas.keys())
        {
            keys.insert(key);
        }
    }
    long failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const int extruder : { -1, 0 })
    {
        Kyt::SliceContext context;
        context.ExtruderIndex = extruder;
        for (const QString& key : keys)
        {
            failed += config->GetValue(key, context, value) ? 0 : 1;
        }
    }
    std::printf("  every schema key, machine-wide and for the extruder (%zu queries): %.3f s; %ld without value\n",
                2 * keys.size(), seconds(start), failed);

    const auto evalStart = std::chrono::steady_clock::now();
    const bool evaluated = config->GetValue(threeReads, head, value);
    std::printf("  one formula reading it three times: %.4f s (%s)\n", seconds(evalStart),
                evaluated ? qPrintable(value) : "failed");
    Profilery::UnInit();
    return 0;
}
