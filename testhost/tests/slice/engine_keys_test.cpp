// Every setting the engine reads, through the composed configuration of every
// built-in printer: defined by the built-in schemas with the engine's own
// default, resolved for the machine and for each extruder, and given in the
// form the engine's readers take.
#include "host_fixture.h"

#include <profilery/profilery.h>

#include <gtest/gtest.h>

namespace testhost
{
namespace
{

// Walks the engine's settings and looks each one up in the schema, so a key that only the schema
// has is not reported. Differences are gathered and shown together instead of stopping at the
// first.
TEST(EngineKeys, TheBuiltInSchemasDefineEveryEngineSettingWithTheEnginesDefault)
{
    ASSERT_GT(engineSettings().size(), 600u) << "the engine's definitions were not read from " << PLYRA_DEFINITIONS_DIR;
    const auto db = builtInDb();
    const auto printer = db->Get("Schema", "printer_base");
    ASSERT_TRUE(printer);
    std::vector<std::string> differences;
    for (const auto& [key, setting] : engineSettings())
    {
        Kyt::SchemaItem item;
        // When the key is absent the item holds nothing to compare, so the other checks are
        // skipped for it.
        if (! printer->GetSchema(QString::fromStdString(key), item))
        {
            differences.push_back(key + ": not in the schema");
            continue;
        }
        const std::string type = item.type.toStdString();
        // The schema may be more specific than the engine: "gcode" or "[int]" where the engine
        // says "str", "optional_extruder" where it says "extruder". The reverse, such as "str" for
        // an engine "[int]", is a difference.
        const bool narrower = (setting.type == "str" && (type == "gcode" || type == "[int]"))
            || (setting.type == "extruder" && type == "optional_extruder");
        if (type != setting.type && ! narrower)
        {
            differences.push_back(key + ": type " + type + ", the engine's " + setting.type);
        }
        // An optional extruder's "-1" follows the main extruder, 0 until the user picks another.
        const bool followsMain = type == "optional_extruder" && item.default_value == "-1" && setting.default_value == "0";
        // Defaults are compared as text, so "0" and "0.0" count as different.
        if (item.default_value.toStdString() != setting.default_value && ! followsMain)
        {
            differences.push_back(key + ": default '" + item.default_value.toStdString() + "', the engine's '" + setting.default_value + "'");
        }
        if (item.category.isEmpty())
        {
            differences.push_back(key + ": no category");
        }
    }
    EXPECT_TRUE(differences.empty()) << joined(differences);
}

//! Every engine setting of \p config for the machine and each extruder; the problems found.
std::vector<std::string> engineKeyProblems(Kyt::SliceConfig& config)
{
    const int extruders = config.GetExtruderCount();
    std::vector<std::string> problems;
    // Pass -1 asks for the machine's own values, the others for one extruder each; two extruders
    // give the passes -1, 0 and 1.
    for (int extruder = -1; extruder < extruders; ++extruder)
    {
        for (const auto& [key, setting] : engineSettings())
        {
            QString value;
            if (! config.GetValue(QString::fromStdString(key), extruderContext(extruder), value))
            {
                problems.push_back(key + " for extruder " + std::to_string(extruder) + ": not resolved");
                continue;
            }
            // An empty string means that the value has a form the engine reads; otherwise the text
            // describes the problem, and the extruder is appended to it.
            const std::string problem = formProblem(key, value.toStdString(), extruders);
            if (! problem.empty())
            {
                problems.push_back(problem + " (extruder " + std::to_string(extruder) + ")");
            }
        }
    }
    return problems;
}

TEST(EngineKeys, EverySettingOfEachPrintersRecommendedProfileResolvesInAFormTheEngineReads)
{
    const auto db = builtInDb();
    for (const QString& machine : builtInMachines())
    {
        const auto config = Profilery::GenerateSliceConfig(db, true);
        ASSERT_TRUE(config->SetMachine(db, machine, QString()));
        // With no extruders only the machine's pass would run, and nothing would be checked per
        // extruder.
        ASSERT_GE(config->GetExtruderCount(), 1);
        const std::vector<std::string> problems = engineKeyProblems(*config);
        EXPECT_TRUE(problems.empty()) << machine.toStdString() << ":\n" << joined(problems);
    }
}

// Takes its keys from the schemas instead of the engine's settings, and asks only that each value
// resolves; its form is not examined.
TEST(EngineKeys, EveryFormulaOfTheBuiltInSchemasEvaluates)
{
    // The settings only the configuration side knows too: a formula that
    // names a key no schema defines would fail here.
    const auto db = builtInDb();
    for (const QString& machine : builtInMachines())
    {
        const auto config = Profilery::GenerateSliceConfig(db, true);
        ASSERT_TRUE(config->SetMachine(db, machine, QString()));
        std::vector<std::string> failures;
        for (int extruder = -1; extruder < config->GetExtruderCount(); ++extruder)
        {
            // With two extruders, printer_base is evaluated three times, for the machine and for
            // each extruder, and extruder_base twice.
            for (const char* schema : { "printer_base", "extruder_base" })
            {
                if (extruder < 0 && QString(schema) == "extruder_base")
                {
                    continue; // an extruder's settings, not the machine's
                }
                for (const QString& key : db->Get("Schema", schema)->Schemas.keys())
                {
                    QString value;
                    if (! config->GetValue(key, extruderContext(extruder), value))
                    {
                        failures.push_back(key.toStdString() + " for extruder " + std::to_string(extruder));
                    }
                }
            }
        }
        EXPECT_TRUE(failures.empty()) << machine.toStdString() << ":\n" << joined(failures);
    }
}

// Adds nothing to the base class; it exists to hand each test its pair of printer and material.
class EngineKeysOfMaterial : public testing::TestWithParam<PrinterMaterial>
{
};

TEST_P(EngineKeysOfMaterial, EverySettingResolvesInAFormTheEngineReads)
{
    // The local object keeps the composed configuration alive while engineKeyProblems works on a
    // reference to it.
    Composed composed = composeForMaterial(GetParam().machine, GetParam().material);
    const std::vector<std::string> problems = engineKeyProblems(*composed.config);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The list of pairs is built when googletest registers the tests, before any of them runs. The
// name function must give each pair a distinct name made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BuiltIn, EngineKeysOfMaterial, testing::ValuesIn(everyMaterialOfEveryPrinter()), printerMaterialName);

} // namespace
} // namespace testhost
