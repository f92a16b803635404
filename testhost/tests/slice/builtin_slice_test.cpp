// The suite's typical slice, end to end: a configuration composed from the
// built-in database, adapted to the engine's ISliceConfig and sliced through
// Slice, for every built-in printer with each of its materials and for a
// composite profile on both extruders of the dual printer; the user's values
// and the values derived from them reach the G-code; a key no schema defines
// ends the slice naming it.
#include "host_fixture.h"

#include <profilery/profilery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

namespace testhost
{
namespace
{

// Reads a key back from the context the configuration reports for an extruder, such as the quality
// a composition settled on.
QString heldKey(Kyt::SliceConfig& config, const char* entry, int extruder)
{
    Kyt::ConfigContext info;
    config.GetInfo("Any", extruder, info);
    return info.Conditions[entry];
}

// The tolerance absorbs rounding from parsing and from the division by 60 in featureSpeeds. An
// empty list contains nothing, so a missing command fails the check that looks for it.
bool contains(const std::vector<double>& values, double wanted)
{
    return std::any_of(values.begin(), values.end(), [wanted](double value) { return std::fabs(value - wanted) < 1e-6; });
}

std::string shown(const std::vector<double>& values)
{
    std::ostringstream text;
    for (double value : values)
    {
        text << value << " ";
    }
    return text.str();
}

//! The feed rates (mm/s) of the moves in one feature's sections.
std::vector<double> featureSpeeds(const std::string& gcode, const std::string& type)
{
    std::istringstream lines(gcode);
    bool inside = false;
    std::vector<double> speeds;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";TYPE:", 0) == 0)
        {
            // Each ";TYPE:" line switches the flag on or off, so a section lasts until the next
            // such line. The whole line is compared, so a type that merely begins with the wanted
            // name does not match.
            inside = line == ";TYPE:" + type;
        }
        const std::size_t f = line.find(" F");
        // Travel moves written as G0 are left out, and so is a G1 without F, which runs on at the
        // feed rate set before it.
        if (inside && line.rfind("G1 ", 0) == 0 && f != std::string::npos)
        {
            // F is in mm per minute: F1500 gives 25 mm/s. stod stops at the first character that
            // is not part of the number, so words after F do no harm.
            speeds.push_back(std::stod(line.substr(f + 2)) / 60.0);
        }
    }
    return speeds;
}

//! What every slice of the built-in content must show about extruder \p e
//! (the one bed is heated for the main extruder's material).
void expectMaterialOf(Kyt::SliceConfig& config, const std::string& gcode, int e)
{
    const std::string tool = "T" + std::to_string(e);
    std::vector<double> nozzle = commandValues(gcode, "M104", tool);
    const std::vector<double> waited = commandValues(gcode, "M109", tool);
    // The printing temperature may be set with or without waiting, so both commands count for it.
    // The first layer's temperature is looked for in the M109 values alone, as the head must have
    // reached it before it prints.
    nozzle.insert(nozzle.end(), waited.begin(), waited.end());
    const double first = numberOf(config, "material_print_temperature_layer_0", e);
    const double printing = numberOf(config, "material_print_temperature", e);
    EXPECT_TRUE(contains(waited, first)) << tool << " waits for " << shown(waited) << ", not the first layer's " << first;
    EXPECT_TRUE(contains(nozzle, printing)) << tool << " heats to " << shown(nozzle) << ", never to " << printing;
    if (e == config.GetMainExtruder())
    {
        const double bed = numberOf(config, "material_bed_temperature_layer_0", e);
        std::vector<double> beds = commandValues(gcode, "M140", "");
        const std::vector<double> bedWaits = commandValues(gcode, "M190", "");
        // As for the nozzle, M140 and M190 are pooled, since either may carry the bed's
        // temperature.
        beds.insert(beds.end(), bedWaits.begin(), bedWaits.end());
        EXPECT_TRUE(contains(beds, bed)) << "bed " << shown(beds) << ", not " << bed;
        // After the first layer, the bed's own temperature.
        const double after = numberOf(config, "material_bed_temperature", e);
        EXPECT_TRUE(contains(beds, after)) << "bed " << shown(beds) << ", never " << after;
    }

    const std::vector<double> fans = commandValues(gcode, "M106", tool);
    // A disabled fan is expected at 0 whatever cool_fan_speed says.
    const double fan = valueOf(config, "cool_fan_enabled", e) == "True" ? numberOf(config, "cool_fan_speed", e) : 0.0;
    // max_element of an empty list gives end(), which must not be dereferenced; no M106 for this
    // tool counts as a fan at 0.
    const double highest = fans.empty() ? 0.0 : *std::max_element(fans.begin(), fans.end());
    // The setting is a percentage and M106 counts to 255: 50 % is 127.5, and the tolerance of 0.51
    // accepts it written as 127 or as 128.
    EXPECT_NEAR(highest, fan * 255 / 100, 0.51) << tool << "'s fan";
}

class BuiltInMaterial : public testing::TestWithParam<PrinterMaterial>
{
};

TEST_P(BuiltInMaterial, SlicesTheCubeWithTheMaterialsTemperaturesSpeedsAndFans)
{
    const QString machine = GetParam().machine;
    const QString material = GetParam().material;
    Composed composed = composeForMaterial(machine, material);
    Kyt::SliceConfig& config = *composed.config;
    EXPECT_TRUE(heldKey(config, "Quality", 0).endsWith("_balance")) << heldKey(config, "Quality", 0).toStdString();

    // Extruder -1 asks in the global scope, where the layer heights are read for the whole print.
    const int layers = cubeLayers(20, numberOf(config, "layer_height_0", -1), numberOf(config, "layer_height", -1));
    auto host = std::make_shared<ComposedConfig>(composed.config);
    // The engine logs to standard error. The capture has to end before the log can be searched,
    // and a second capture cannot start while this one runs.
    testing::internal::CaptureStderr();
    const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, 20, { -10, -10 }) });
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(host->unresolvedKeys(), std::vector<std::string>());
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
    const std::vector<std::string> problems = gcodeProblems(gcode, layers);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    // The closing line break makes the match exact, so a longer key that begins with this one does
    // not pass for it.
    EXPECT_NE(gcode.find(";EXTRUDER_TRAIN.0.MATERIAL.KEY:" + material.toStdString() + "\n"), std::string::npos);
    EXPECT_EQ(gcode.find("\nT1\n"), std::string::npos) << "one material prints with one head";
    expectMaterialOf(config, gcode, 0);
    const std::vector<double> chambers = commandValues(gcode, "M141", "");
    EXPECT_FALSE(chambers.empty());
    // EXPECT_FALSE above lets the test run on, so front() is guarded here; -1 stands in for the
    // missing value and fails the comparison.
    EXPECT_EQ(chambers.empty() ? -1.0 : chambers.front(), numberOf(config, "chamber_temperature", 0));
    const std::vector<double> walls = featureSpeeds(gcode, "WALL-OUTER");
    EXPECT_TRUE(contains(walls, numberOf(config, "speed_wall_0", 0))) << "outer walls at " << shown(walls);

    // The engineering plastics print hot, in a heated chamber, without the fan.
    const QString type = composed.db->Get("Material", material)->ExtraMeta.value("MaterialType").toString();
    // The prefix takes in PEEK-CF as well as PEEK.
    if (type.startsWith("PEEK"))
    {
        EXPECT_GE(numberOf(config, "material_print_temperature", 0), 380);
        EXPECT_GT(numberOf(config, "chamber_temperature", 0), 60);
        EXPECT_EQ(commandValues(gcode, "M106", "T0"), std::vector<double>());
    }
    // The header writes the value with decimals. The cast drops them and the dot ends the whole
    // part, so a setting of 70 looks for "70." and does not match 700.
    EXPECT_NE(gcode.find(";PRINT.CHAMBER_TEMPERATURE:" + std::to_string(static_cast<int>(numberOf(config, "chamber_temperature", 0))) + "."),
              std::string::npos);

    // Runs after the slice because it goes through the answers that host has gathered from the
    // engine's questions.
    const std::vector<std::string> forms = answerFormProblems(*host, config.GetExtruderCount());
    EXPECT_TRUE(forms.empty()) << joined(forms);
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, BuiltInMaterial, testing::ValuesIn(everyMaterialOfEveryPrinter()),
                         printerMaterialName);

TEST(BuiltInSlice, EveryPrinterOffersTheMakersMaterials)
{
    const auto db = builtInDb();
    for (const QString& machine : db->Keys("Machine"))
    {
        std::vector<QString> types;
        for (const QString& material : materialsOf(db, machine))
        {
            types.push_back(db->Get("Material", material)->ExtraMeta.value("MaterialType").toString());
        }
        // Sorting makes the check independent of the order of the materials. A vector is compared
        // rather than a set, so a type offered twice fails as well.
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, (std::vector<QString>{ "ABS", "PEEK", "PEEK-CF", "PETG", "PLA" })) << machine.toStdString();
    }
}

TEST(BuiltInSlice, ACompositeProfileOnBothExtrudersPrintsEachCubeWithItsOwnMaterial)
{
    const auto db = builtInDb();
    const auto config = Profilery::GenerateSliceConfig(db, true);
    ASSERT_TRUE(config->SetMachine(db, "mervikcore420", "420_PLA_PETG_Balance"));
    ASSERT_EQ(config->GetSlaveExtruder(), 1);
    // The configuration learns here which extruder prints each model. The ids and extruders must
    // agree with those given to the cubes below, where model 1 is on extruder 0 and model 2 on
    // extruder 1.
    config->SetModelExtruder(1, 0);
    config->SetModelExtruder(2, 1);
    // The extruders resolve apart: each its material, and the profile's own values per extruder.
    EXPECT_EQ(valueOf(*config, "material_name", 0), "PLA");
    EXPECT_EQ(valueOf(*config, "material_name", 1), "PETG");
    EXPECT_NE(numberOf(*config, "material_print_temperature", 0), numberOf(*config, "material_print_temperature", 1));
    EXPECT_EQ(numberOf(*config, "infill_sparse_density", 0), 25) << "the profile's value for the main extruder";
    EXPECT_EQ(numberOf(*config, "speed_print", 1), 50) << "the profile's value for the other extruder";
    // The profile sets speed_print to 50 and the outer wall follows at half of it, which shows
    // that derived values are worked out from the extruder's own settings.
    EXPECT_EQ(numberOf(*config, "speed_wall_0", 1), 25) << "derived from it by the schema";

    const int layers = cubeLayers(20, numberOf(*config, "layer_height_0", -1), numberOf(*config, "layer_height", -1));
    auto host = std::make_shared<ComposedConfig>(config);
    testing::internal::CaptureStderr();
    // The cubes span X from -30 to -10 and from 10 to 30, so 20 mm of free plate lies between
    // them.
    const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, 20, { -30, -10 }), TriangleModel::cube(2, 1, 20, { 10, -10 }) });
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(host->unresolvedKeys(), std::vector<std::string>());
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
    const std::vector<std::string> problems = gcodeProblems(gcode, layers);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_NE(gcode.find(";EXTRUDER_TRAIN.0.MATERIAL.NAME:PLA\n"), std::string::npos);
    EXPECT_NE(gcode.find(";EXTRUDER_TRAIN.1.MATERIAL.NAME:PETG\n"), std::string::npos);
    // A tool change stands on a line of its own; with the line breaks in the search, a T1 argument
    // of a temperature command is not taken for one.
    EXPECT_NE(gcode.find("\nT0\n"), std::string::npos);
    EXPECT_NE(gcode.find("\nT1\n"), std::string::npos);
    EXPECT_GT(featureLines(gcode, "PRIME-TOWER"), 0) << "two heads in use share a prime tower";
    expectMaterialOf(*config, gcode, 0);
    expectMaterialOf(*config, gcode, 1);
    const std::vector<std::string> forms = answerFormProblems(*host, 2);
    EXPECT_TRUE(forms.empty()) << joined(forms);
}

TEST(BuiltInSlice, AUsersLayerHeightReachesTheGcode)
{
    Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
    // A default context names neither extruder nor model, so the value is set for the whole print;
    // the next line reads it back through extruder 0.
    composed.config->SetValue("layer_height", Kyt::SliceContext(), "0.1");
    EXPECT_EQ(valueOf(*composed.config, "layer_height", 0), "0.1");
    const int layers = cubeLayers(20, numberOf(*composed.config, "layer_height_0", -1), 0.1);
    // Checks the expectation itself: 20 mm in steps of 0.1 is close to 200 layers, and a count
    // taken from the profile's own height would fall short.
    EXPECT_GT(layers, 190);

    auto host = std::make_shared<ComposedConfig>(composed.config);
    const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, 20, { -10, -10 }) });
    const std::vector<std::string> problems = gcodeProblems(gcode, layers);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    // Layer 0 has a height of its own, layer_height_0, so the user's value is looked for from
    // layer 1 on.
    const std::size_t second = gcode.find("\n;LAYER:1\n");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(gcode.find(";LAYER_HEIGHT:0.100000\n", second), gcode.find(";LAYER_HEIGHT:", second));
}

//! The layer numbers of the ";LAYER:" lines, in order.
std::vector<int> layerNumbers(const std::string& gcode)
{
    std::vector<int> numbers;
    // The colon keeps ";LAYER_COUNT:" and ";LAYER_HEIGHT:" out, and the search resumes one
    // character on so that it does not find the same line again.
    for (std::size_t at = gcode.find("\n;LAYER:"); at != std::string::npos; at = gcode.find("\n;LAYER:", at + 1))
    {
        // The marker with its line break is 8 characters long. stoi reads a minus sign too, so a
        // raft's "-3" becomes -3.
        numbers.push_back(std::stoi(gcode.substr(at + 8)));
    }
    return numbers;
}

//! The number after the first line that starts with \p key, or -1.
double lineNumber(const std::string& gcode, const std::string& key)
{
    // The line break ties the key to the start of a line, so a key on the very first line of the
    // text is not found. It also accounts for the 1 added when the number is cut out.
    const std::size_t at = gcode.find("\n" + key);
    return at == std::string::npos ? -1.0 : std::stod(gcode.substr(at + 1 + key.size()));
}

TEST(BuiltInSlice, TheLayerCountIsTheNumberOfLayersTheBodyHolds)
{
    const struct
    {
        float size;               //!< cube edge, mm
        const char* layer;        //!< "layer_height"
        const char* first;        //!< "layer_height_0"
        const char* adhesion;     //!< "adhesion_type", null: the profile's
        bool adaptive;            //!< "adaptive_layer_height_enabled"
    } cases[] = {
        { 20, "0.1", "0.3", nullptr, false },  // the top plane of a whole number of layers lies above the cube
        { 20, "0.1", "0.2", nullptr, false },
        { 20, "0.2", "0.3", nullptr, false },  // the top plane on the cube's top face
        { 20, "0.15", "0.3", nullptr, false },
        { 20, "0.12", "0.3", nullptr, false },
        { 20, "0.3", "0.3", nullptr, false },
        { 20.05f, "0.1", "0.3", nullptr, false }, // not a whole number of layers
        { 20.04f, "0.1", "0.3", nullptr, false },
        { 20, "0.1", "0.3", "raft", false },
        { 20, "0.2", "0.3", nullptr, true },
    };
    for (const auto& c : cases)
    {
        const std::string name = std::to_string(c.size) + " mm at " + c.layer + "/" + c.first + (c.adhesion ? std::string(" on a ") + c.adhesion : "") + (c.adaptive ? ", adaptive" : "");
        SCOPED_TRACE(name);
        // Each case composes anew, so no value set for one row carries over to the next.
        Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
        composed.config->SetValue("layer_height", Kyt::SliceContext(), c.layer);
        composed.config->SetValue("layer_height_0", Kyt::SliceContext(), c.first);
        // Setting nothing for null leaves the adhesion to the profile.
        if (c.adhesion)
        {
            composed.config->SetValue("adhesion_type", Kyt::SliceContext(), c.adhesion);
        }
        if (c.adaptive)
        {
            composed.config->SetValue("adaptive_layer_height_enabled", Kyt::SliceContext(), "True");
        }
        auto host = std::make_shared<ComposedConfig>(composed.config);
        const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, c.size, { -10, -10 }) });
        ASSERT_NE(gcode.find(";End of Gcode"), std::string::npos);

        const std::vector<int> numbers = layerNumbers(gcode);
        const int count = static_cast<int>(lineNumber(gcode, ";LAYER_COUNT:"));
        EXPECT_EQ(count, static_cast<int>(numbers.size())) << "the header counts other layers than the body holds";
        // The header states the number of layers twice, and both must agree with the ";LAYER:"
        // lines counted in the body.
        EXPECT_EQ(lineNumber(gcode, ";PRINT.TOTAL.LAYERS:"), numbers.size());
        // The model's layers run from 0 without a gap; a raft's come first, below 0.
        const auto first_model_layer = std::find(numbers.begin(), numbers.end(), 0);
        ASSERT_NE(first_model_layer, numbers.end());
        // Raft is the one adhesion the table names, so a non-null entry means that layers below 0
        // are expected. A row with a skirt or a brim would need another condition here.
        EXPECT_EQ(c.adhesion != nullptr, first_model_layer != numbers.begin());
        for (auto it = first_model_layer; it != numbers.end(); ++it)
        {
            // The distance from layer 0 must equal the number itself, which rules out gaps,
            // repeats and swaps at once. A failed ASSERT leaves the whole test, so the remaining
            // rows are not run.
            ASSERT_EQ(*it, it - first_model_layer) << "layer " << *it << " out of order";
        }
        const int model_layers = static_cast<int>(numbers.end() - first_model_layer);
        // Adaptive layers vary in height, so their number does not follow from the two settings.
        if (! c.adaptive)
        {
            EXPECT_EQ(model_layers, cubeLayers(c.size, std::stod(c.first), std::stod(c.layer)));
        }
        // The top layer prints the cube's top skin.
        const std::size_t top = gcode.rfind("\n;LAYER:");
        EXPECT_NE(gcode.find(";TYPE:SKIN", top), std::string::npos) << "the last layer holds no skin";
    }
}

TEST(BuiltInSlice, AUsersInfillDensityChangesTheInfillLineDistanceTheEngineReads)
{
    // Slices the cube at one density, null for the profile's own, and returns the number of infill
    // lines; distance receives the value the engine was given. Every call composes its own
    // configuration, so the two runs do not affect each other.
    auto infill = [](const char* density, std::string& distance) {
        Composed composed = composeForMaterial("mervikhx", "mervikhx_abs");
        if (density != nullptr)
        {
            composed.config->SetValue("infill_sparse_density", extruderContext(0), density);
        }
        auto host = std::make_shared<ComposedConfig>(composed.config);
        const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, 20, { -10, -10 }) });
        for (const ComposedConfig::Answer& answer : host->answers())
        {
            // The same key may also have been asked without a model, and only the answer for the
            // cube, model 1, is wanted. If several extruders asked for it, the last in the map's
            // order stays.
            if (answer.key == "infill_line_distance" && answer.model == 1)
            {
                distance = answer.value;
            }
        }
        return featureLines(gcode, "FILL");
    };
    // These stay empty if the engine does not ask for the distance; stod then throws and the test
    // fails.
    std::string before;
    std::string after;
    const int sparse = infill(nullptr, before);
    const int dense = infill("40", after);
    // A grid lays lines in two directions, each with half the density: 2 * 0.4 * 100 / 20 is 4 mm,
    // and at 40 % it is 2 mm.
    EXPECT_DOUBLE_EQ(std::stod(before), 4.0) << "20 % grid of 0.4 mm lines";
    EXPECT_DOUBLE_EQ(std::stod(after), 2.0) << "40 % grid of 0.4 mm lines";
    // Half the distance should give about twice the lines; one and a half times leaves room for
    // lines at the edges.
    EXPECT_GT(dense, sparse * 3 / 2);
}

TEST(BuiltInSlice, AKeyNoSchemaDefinesEndsTheSliceNamingIt)
{
    Composed composed = composeForMaterial("mervikhx", "mervikhx_pla_20250115093000");
    // A database whose schema lacks a setting the engine reads.
    ASSERT_EQ(composed.db->Get("Schema", "printer_base")->Schemas.remove("cool_fan_full_layer"), 1);
    QString value = "untouched";
    // The direct queries have a capture of their own, so their messages cannot satisfy the checks
    // on the slice's log further down.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(composed.config->GetValue("cool_fan_full_layer", extruderContext(0), value));
    EXPECT_FALSE(composed.config->GetValue("no_such_setting", Kyt::SliceContext(), value));
    const std::string queries = testing::internal::GetCapturedStderr();
    EXPECT_NE(queries.find("not found in schema: \"cool_fan_full_layer\""), std::string::npos) << queries;
    EXPECT_NE(queries.find("not found in schema: \"no_such_setting\""), std::string::npos) << queries;

    auto host = std::make_shared<ComposedConfig>(composed.config);
    testing::internal::CaptureStderr();
    const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, 20, { -10, -10 }) });
    const std::string log = testing::internal::GetCapturedStderr();
    // A single entry shows that the slice met no other unresolved key. "no_such_setting" is absent
    // because it was put to the configuration directly and not through host.
    EXPECT_EQ(host->unresolvedKeys(), std::vector<std::string>{ "cool_fan_full_layer" });
    EXPECT_NE(log.find("key =cool_fan_full_layer"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("[ERROR] The slice was stopped (no value for the setting 'cool_fan_full_layer')"), std::string::npos)
        << log.substr(0, 2000);
    EXPECT_EQ(log.find("Unknown exception"), std::string::npos) << log.substr(0, 2000);
    // What was written before the stop is still returned, so the missing closing line is what
    // marks the G-code as unfinished.
    EXPECT_EQ(gcode.find(";End of Gcode"), std::string::npos);
}

//! What the tools of a G-code do, as a printer runs it.
struct ToolUse
{
    std::map<std::string, std::set<int>> extruding; //!< ";TYPE:" feature ("start" before the first) → the tools that extrude in it
    std::set<int> heated;                           //!< tools given a temperature above 0
    std::set<int> primed;                           //!< tools selected at a prime line (G280)
};

// Replays the G-code line by line with the state a printer would keep: the selected tool, the
// current feature, the extrusion mode and the last absolute E. The sets it fills hold tools, not
// amounts, so a single extruding move is enough to enter one.
ToolUse toolUse(const std::string& gcode)
{
    ToolUse use;
    int tool = -1; // none selected yet
    std::string feature = "start";
    bool relative = false;
    double e = 0;
    std::istringstream lines(gcode);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";TYPE:", 0) == 0)
        {
            feature = line.substr(6);
            continue;
        }
        // Cuts off a trailing comment. Without a semicolon find gives npos and substr keeps the
        // whole line; a line that is blank or all comment yields no command and is skipped.
        std::istringstream words(line.substr(0, line.find(';')));
        std::string command;
        if (! (words >> command))
        {
            continue;
        }
        std::map<char, double> arguments;
        for (std::string word; words >> word;)
        {
            // Each word is split into its letter and its number, so X10.5 is stored as 10.5 under
            // X. A bare letter counts as 0, and text that is no number makes stod throw.
            arguments[word[0]] = word.size() > 1 ? std::stod(word.substr(1)) : 0.0;
        }
        if (command[0] == 'T')
        {
            tool = std::stoi(command.substr(1));
        }
        else if (command == "M82" || command == "M83")
        {
            relative = command == "M83";
        }
        else if (command == "M104" || command == "M109")
        {
            // Indexing adds a missing S as 0, so a command without S counts as no heating, just
            // like S0, which turns the heater off.
            if (arguments['S'] > 0)
            {
                // T names the tool to heat, and without it the selected one is meant. Before any
                // selection that is -1, which then shows up in the set and fails a comparison with
                // the expected tools.
                use.heated.insert(arguments.count('T') ? static_cast<int>(arguments['T']) : tool);
            }
        }
        else if (command == "G280")
        {
            use.primed.insert(tool);
        }
        else if (command == "G92" && arguments.count('E'))
        {
            // G92 redefines the position without moving: after G92 E0 the next absolute E is
            // measured against 0.
            e = arguments['E'];
        }
        else if ((command == "G1" || command == "G2" || command == "G3") && arguments.count('E'))
        {
            // In relative mode E is the step itself, in absolute mode the new position. From 5.0,
            // E5.2 extrudes and E4.7 retracts; going back from 4.7 to 5.2 counts as extruding
            // again.
            if (relative ? arguments['E'] > 0 : arguments['E'] > e + 1e-9)
            {
                use.extruding[feature].insert(tool);
            }
            // A relative step is no position, so e keeps the last absolute one.
            if (! relative)
            {
                e = arguments['E'];
            }
        }
    }
    return use;
}

//! A prism along Y (\p y0 to \p y1 mm) over a cross-section in X and Z (mm) that every corner sees from the first one.
std::shared_ptr<TriangleModel> prism(int id, int extruder, const std::vector<std::array<float, 2>>& xz, float y0, float y1)
{
    std::vector<std::array<float, 9>> faces;
    // Lifts point i of the outline to a corner of the solid: its first number is X, its second Z,
    // and y picks the end.
    auto corner = [&xz](std::size_t i, float y) { return std::array<float, 3>{ xz[i][0], y, xz[i][1] }; };
    auto add = [&faces](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
        faces.push_back({ a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2] });
    };
    const std::size_t n = xz.size();
    // Each end is a fan of n - 2 triangles around corner 0, which is why that corner must see all
    // the others. The test is written i + 1 < n because n - 1 would wrap around for an empty
    // outline.
    for (std::size_t i = 1; i + 1 < n; ++i)
    {
        add(corner(0, y0), corner(i, y0), corner(i + 1, y0));
        // The far end lists its corners the other way round so that it faces away from the near
        // one. For all faces to point outwards, the outline must run counterclockwise with X to
        // the right and Z up.
        add(corner(0, y1), corner(i + 1, y1), corner(i, y1));
    }
    for (std::size_t i = 0; i < n; ++i)
    {
        // Joins the last corner back to the first: with six corners, i = 5 gives j = 0. Every edge
        // becomes two triangles, so six corners make 8 end and 12 side triangles.
        const std::size_t j = (i + 1) % n;
        add(corner(i, y0), corner(j, y1), corner(j, y0));
        add(corner(i, y0), corner(i, y1), corner(j, y1));
    }
    return std::make_shared<TriangleModel>(id, extruder, std::move(faces));
}

//! The dual printer with its second head as the main one and no other head; model 1 on it.
std::shared_ptr<Kyt::SliceConfig> secondHeadAlone(const std::shared_ptr<Kyt::ConfigDb>& db)
{
    auto config = Profilery::GenerateSliceConfig(db, true);
    EXPECT_TRUE(config->SetMachine(db, "mervikcore420", QString()));
    // The slave is switched off before head 1 becomes the main one, so the two roles are not both
    // asked of the same head along the way.
    config->SetMode("SlaveExtruder", "-1");
    config->SetMode("MainExtruder", "1");
    config->SetModelExtruder(1, 1);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(config->GetMainExtruder(), 1);
    EXPECT_EQ(config->GetSlaveExtruder(), -1);
    return config;
}

TEST(BuiltInSlice, EveryExtruderChoiceNamesAnExtruderTheCompositionUses)
{
    // Every setting that picks an extruder, in whatever context it is asked:
    // with one head in use it names that head; with two, one of them.
    const auto db = builtInDb();
    std::vector<QString> choices;
    for (const char* schema : { "printer_base", "extruder_base" })
    {
        const auto set = db->Get("Schema", schema);
        for (auto item = set->Schemas.constBegin(); item != set->Schemas.constEnd(); ++item)
        {
            // "extruder_nr" is the number of the extruder asked for, not a choice.
            if ((item->type == "extruder" || item->type == "optional_extruder") && item.key() != "extruder_nr")
            {
                choices.push_back(item.key());
            }
        }
    }
    // Guards the loops below, which would pass without checking anything if no setting had matched
    // the two types.
    ASSERT_GE(choices.size(), 20u);
    // Covers either head alone and both heads in either order; -1 means no slave.
    for (const auto& [main, slave] : std::vector<std::pair<int, int>>{ { 0, -1 }, { 1, -1 }, { 0, 1 }, { 1, 0 } })
    {
        auto config = Profilery::GenerateSliceConfig(db, true);
        ASSERT_TRUE(config->SetMachine(db, "mervikcore420", QString()));
        config->SetMode("SlaveExtruder", QString::number(slave));
        config->SetMode("MainExtruder", QString::number(main));
        // The slave is set again after the main extruder. The two ASSERTs below make sure that
        // both settings took, as all the checks in this round rest on them.
        config->SetMode("SlaveExtruder", QString::number(slave));
        config->SetModelExtruder(1, main);
        ASSERT_EQ(config->GetMainExtruder(), main);
        ASSERT_EQ(config->GetSlaveExtruder(), slave);
        std::vector<std::string> wrong;
        for (const QString& key : choices)
        {
            // -1 is the global scope. With three extruder scopes and two model scopes, every
            // setting is asked six times for each pair.
            for (int extruder = -1; extruder < 2; ++extruder)
            {
                for (int model : { -1, 1 })
                {
                    Kyt::SliceContext context = extruderContext(extruder);
                    context.ModelId = model;
                    QString value;
                    const bool resolved = config->GetValue(key, context, value);
                    const int chosen = value.toInt();
                    // With two heads in use either one will do; with one, the choice must be the
                    // main head itself.
                    if (! resolved || ! config->IsExtruderUsed(chosen) || (slave == -1 && chosen != main))
                    {
                        // Failures are gathered and reported together below, so one run shows all
                        // settings that choose wrongly for this pair.
                        wrong.push_back(key.toStdString() + " for extruder " + std::to_string(extruder) + ", model "
                                        + std::to_string(model) + ": '" + value.toStdString() + "'");
                    }
                }
            }
        }
        EXPECT_TRUE(wrong.empty()) << "main " << main << ", slave " << slave << ":\n" << joined(wrong);
    }
}

TEST(BuiltInSlice, TheSecondHeadAlonePrintsEverythingItselfWhateverTheAdhesion)
{
    const auto db = builtInDb();
    for (const char* adhesion : { "skirt", "brim", "raft" })
    {
        SCOPED_TRACE(adhesion);
        const auto config = secondHeadAlone(db);
        config->SetValue("adhesion_type", Kyt::SliceContext(), adhesion);
        config->SetValue("support_enable", Kyt::SliceContext(), "True");
        EXPECT_EQ(valueOf(*config, "prime_tower_enable", -1), "False") << "one head prints: nothing to prime";

        // A block with a shelf sticking out over its top half: the shelf needs support.
        const auto shelf = prism(1, 1, { { -12, 20 }, { -12, 0 }, { -2, 0 }, { -2, 12 }, { 13, 12 }, { 13, 20 } }, -10, 10);
        auto host = std::make_shared<ComposedConfig>(config);
        testing::internal::CaptureStderr();
        const std::string gcode = sliceModels(host, { shelf });
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(host->unresolvedKeys(), std::vector<std::string>());
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
        const int layers = cubeLayers(20, numberOf(*config, "layer_height_0", -1), numberOf(*config, "layer_height", -1));
        int raft_layers = 0;
        // The minus sign picks out the layers below 0, which come before the model's own.
        for (std::size_t at = gcode.find("\n;LAYER:-"); at != std::string::npos; at = gcode.find("\n;LAYER:-", at + 1))
        {
            ++raft_layers;
        }
        // Compares two conditions, so it fails both when a raft has no layers below 0 and when a
        // skirt or brim has some.
        EXPECT_EQ(raft_layers > 0, std::string(adhesion) == "raft");
        const std::vector<std::string> problems = gcodeProblems(gcode, layers, raft_layers);
        EXPECT_TRUE(problems.empty()) << joined(problems);

        const ToolUse use = toolUse(gcode);
        // A brim is written under the same ";TYPE:" name as a skirt.
        const std::string adhesionFeature = std::string(adhesion) == "raft" ? "RAFT" : "SKIRT";
        for (const std::string& feature : { adhesionFeature, std::string("SUPPORT"), std::string("WALL-OUTER") })
        {
            // The loop below looks only at features that were extruded; without this check, a
            // missing support would pass unnoticed.
            EXPECT_EQ(use.extruding.count(feature), 1u) << feature << " is printed";
        }
        // Also covers "start", whatever is extruded before the first ";TYPE:" line.
        for (const auto& [feature, tools] : use.extruding)
        {
            EXPECT_EQ(tools, std::set<int>{ 1 }) << feature << " is extruded by the second head alone";
        }
        // The sets are compared whole, so neither tool 0 nor a command given before any tool was
        // selected, recorded as -1, gets through.
        EXPECT_EQ(use.heated, std::set<int>{ 1 }) << "the idle head stays cold";
        EXPECT_EQ(use.primed, std::set<int>{ 1 }) << "only the head that prints is primed";
        EXPECT_EQ(featureLines(gcode, "PRIME-TOWER"), 0);
        EXPECT_EQ(gcode.find(";EXTRUDER_TRAIN.0."), std::string::npos) << "the header names the second head alone";
        EXPECT_NE(gcode.find(";EXTRUDER_TRAIN.1.MATERIAL.NAME:"), std::string::npos);
        // Head 1 is the main extruder here, so the bed's temperatures are checked against its
        // material too.
        expectMaterialOf(*config, gcode, 1);
        const std::vector<std::string> forms = answerFormProblems(*host, 2);
        EXPECT_TRUE(forms.empty()) << joined(forms);
    }
}

} // namespace
} // namespace testhost
