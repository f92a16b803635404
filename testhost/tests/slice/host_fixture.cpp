// Shared pieces of the test host's slice tests.
#include "host_fixture.h"

#include "settings/enums.h"
#include "settings/gcode_flavor.h"
#include "settings/setting_text.h"
#include "testsupport/firmware_reading.h"
#include "testsupport/gcode_checker.h"

#include <profilery/profilery.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>

namespace testhost
{

namespace
{

//! The evaluator is process-wide: started once before the first test of the process.
class EvaluatorEnvironment : public testing::Environment
{
public:
    // Pairs with UnInit in TearDown: GoogleTest calls SetUp once before the first test and
    // TearDown once after the last, so each test and fixture helper can use Profilery without
    // starting it.
    void SetUp() override { Profilery::Init(); }
    void TearDown() override { Profilery::UnInit(); }
};

// Initialising this constant is what registers the environment, before RUN_ALL_TESTS starts.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const g_environment = testing::AddGlobalTestEnvironment(new EvaluatorEnvironment);

// Flattens a nested tree of definitions into one map by key, parents before their children. A key
// that is already in the map is overwritten, so the definition read last wins.
void readSettings(const QJsonObject& tree, std::map<std::string, EngineSetting>& settings)
{
    for (auto member = tree.begin(); member != tree.end(); ++member)
    {
        const QJsonObject definition = member.value().toObject();
        const QString type = definition.value("type").toString();
        // Categories and definitions without a default give no entry of their own, but the
        // recursion below still visits their children.
        if (type != "category" && definition.contains("default_value"))
        {
            const QJsonValue value = definition.value("default_value");
            EngineSetting& setting = settings[member.key().toStdString()];
            setting.type = type.toStdString();
            // Booleans are spelled out by hand because QVariant would write "true" and "false" in
            // lower case, while formProblem compares values with this text.
            setting.default_value = value.isBool() ? (value.toBool() ? "True" : "False") : value.toVariant().toString().toStdString();
        }
        // A definition without children yields an empty object here, and that ends the recursion.
        readSettings(definition.value("children").toObject(), settings);
    }
}

// The whole text must parse, so "1e3" passes and "0.4mm" or an empty text fails. Qt also parses
// "inf" and "nan", hence the separate check that the number is finite.
bool isNumber(const std::string& text)
{
    bool ok = false;
    const double number = QString::fromStdString(text).toDouble(&ok);
    return ok && std::isfinite(number);
}

// Takes any whole number that fits a long long, negative ones included: "-1" passes, "2.5" does
// not. formProblem relies on this range check before it calls std::stoll.
bool isCount(const std::string& text)
{
    bool ok = false;
    QString::fromStdString(text).toLongLong(&ok);
    return ok;
}

//! Enumerations the engine maps through a parser: a word is known when it
//! maps elsewhere than a text no parser knows, or is the engine's own default.
const std::map<std::string, std::function<int(const std::string&)>>& enumParsers()
{
    using namespace plyra;
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid.
    static const std::map<std::string, std::function<int(const std::string&)>> parsers = [] {
        std::map<std::string, std::function<int(const std::string&)>> table;
        // The parsers return different enumeration types. Wrapping each one to return an int lets
        // them share one table and lets their results be compared.
        auto as = [](auto parser) { return [parser](const std::string& text) { return static_cast<int>(parser(text)); }; };
        table["machine_gcode_flavor"] = as(parseGCodeFlavor);
        for (const char* key : { "infill_pattern", "ironing_pattern", "roofing_pattern", "flooring_pattern", "top_bottom_pattern",
                                 "top_bottom_pattern_0", "support_pattern", "support_pattern_layer_0", "support_roof_pattern",
                                 "support_bottom_pattern", "support_roof_skin_pattern", "support_bottom_skin_pattern",
                                 "support_interface_pattern" })
        {
            table[key] = as(parseFillMethod);
        }
        table["adhesion_type"] = as(parseAdhesionType);
        table["support_type"] = as(parseSupportType);
        table["z_seam_type"] = as(parseZSeamType);
        table["z_seam_corner"] = as(parseZSeamCorner);
        table["z_seam_position"] = as(parseZSeamPosition);
        table["magic_mesh_surface_mode"] = as(parseSurfaceMode);
        table["support_structure"] = as(parseSupportStructure);
        table["retraction_combing"] = as(parseCombingMode);
        table["support_xy_overrides_z"] = as(parseSupportXYOverridesZ);
        table["slicing_tolerance"] = as(parseSlicingTolerance);
        table["prime_tower_type"] = as(parsePrimeTowerType);
        table["prime_tower_height_type"] = as(parsePrimeTowerHeightType);
        table["inset_direction"] = as(parseInsetDirection);
        table["wipe_retraction_mode"] = as(parseWipeRetractionMode);
        table["perimeter_generator_type"] = as(parsePerimeterGeneratorType);
        table["draft_shield_height_limitation"] = as(parseDraftShieldHeightLimitation);
        return table;
    }();
    return parsers;
}

} // namespace

std::shared_ptr<Kyt::ConfigDb> builtInDb()
{
    return Profilery::LoadConfigDb(":/ConfigDb", QString());
}

std::vector<QString> builtInMachines()
{
    std::vector<QString> machines;
    for (const QString& key : builtInDb()->Keys("Machine"))
    {
        machines.push_back(key);
    }
    return machines;
}

// Asks the database for the candidates of category "Material" under the condition that the machine
// is this one.
std::vector<QString> materialsOf(const std::shared_ptr<Kyt::ConfigDb>& db, const QString& machine)
{
    Kyt::ConfigContext query;
    query.Category = "Material";
    query.Conditions["Machine"] = machine;
    std::vector<QString> materials = db->FindCandidates(&query, 0.0f);
    // Sorting keeps the order of the test cases independent of the order in which the database
    // finds them.
    std::sort(materials.begin(), materials.end());
    return materials;
}

// Builds the configuration in steps: the machine, the idle second head, the material on extruder
// 0, then model 1 on that extruder. A failed EXPECT marks the calling test as failed but does not
// stop it, so a composition is returned even when a step was refused.
Composed composeForMaterial(const QString& machine, const QString& material)
{
    Composed composed{ builtInDb(), nullptr };
    composed.config = Profilery::GenerateSliceConfig(composed.db, true);
    EXPECT_TRUE(composed.config->SetMachine(composed.db, machine, QString()));
    // One material, one extruder: a dual printer leaves its second head idle.
    composed.config->SetMode("SlaveExtruder", "-1");
    EXPECT_TRUE(composed.config->SelectExtruderSet(composed.db, "Material", 0, material, true, true));
    composed.config->SetModelExtruder(1, 0);
    return composed;
}

void PrintTo(const PrinterMaterial& printerMaterial, std::ostream* out)
{
    *out << printerMaterial.machine.toStdString() << " with " << printerMaterial.material.toStdString();
}

// Turns a key into a name GoogleTest accepts, for example "a-b.c" into "a_b_c". The machine is not
// part of the name, so the material keys within one instantiation have to differ, since GoogleTest
// wants unique names.
std::string printerMaterialName(const testing::TestParamInfo<PrinterMaterial>& info)
{
    std::string name = info.param.material.toStdString();
    // The cast matters for bytes above 127: std::isalnum is undefined for negative values, which a
    // plain char can hold.
    std::replace_if(name.begin(), name.end(), [](char c) { return ! std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

std::vector<PrinterMaterial> everyMaterialOfEveryPrinter()
{
    std::vector<PrinterMaterial> cases;
    // One database serves all machines, so it is loaded once and not again for each printer.
    const auto db = builtInDb();
    for (const QString& machine : db->Keys("Machine"))
    {
        for (const QString& material : materialsOf(db, machine))
        {
            cases.push_back({ machine, material });
        }
    }
    return cases;
}

Kyt::SliceContext extruderContext(int extruder)
{
    Kyt::SliceContext context;
    context.ExtruderIndex = extruder;
    return context;
}

QString valueOf(Kyt::SliceConfig& config, const char* key, int extruder)
{
    QString value;
    EXPECT_TRUE(config.GetValue(key, extruderContext(extruder), value)) << key << " for extruder " << extruder;
    return value;
}

double numberOf(Kyt::SliceConfig& config, const char* key, int extruder)
{
    const QString text = valueOf(config, key, extruder);
    bool ok = false;
    const double number = text.toDouble(&ok);
    EXPECT_TRUE(ok) << key << " = " << text.toStdString();
    return number;
}

const std::map<std::string, EngineSetting>& engineSettings()
{
    static const std::map<std::string, EngineSetting> settings = [] {
        std::map<std::string, EngineSetting> read;
        // The extruder's definitions are read second, so they replace those of the base printer
        // for a key that stands in both.
        for (const char* name : { "plyra_base.def.json", "plyra_base_extruder_0.def.json" })
        {
            QFile file(QString(PLYRA_DEFINITIONS_DIR) + "/" + name);
            if (file.open(QIODevice::ReadOnly))
            {
                const QJsonObject definition = QJsonDocument::fromJson(file.readAll()).object();
                readSettings(definition.value("settings").toObject(), read);
            }
        }
        return read;
    }();
    return settings;
}

// The declared type picks the check. Keys whose type has no check of its own are then tried by
// name, as angle lists or as the flow-temperature graph, and whatever is left passes.
std::string formProblem(const std::string& key, const std::string& value, int extruderCount)
{
    const auto found = engineSettings().find(key);
    if (found == engineSettings().end())
    {
        return {}; // the host's own keys ("MasterExtruderId") and the configuration's
    }
    const EngineSetting& setting = found->second;
    const std::string shown = key + " = '" + value + "'";
    if (setting.type == "float")
    {
        return isNumber(value) ? std::string() : shown + " is not a finite number";
    }
    if (setting.type == "int")
    {
        return isCount(value) ? std::string() : shown + " is not a whole number";
    }
    if (setting.type == "bool")
    {
        return value == "True" || value == "False" || value == "true" || value == "false" ? std::string() : shown + " is not a boolean word";
    }
    if (setting.type == "extruder")
    {
        // isCount comes first so that std::stoll cannot throw on a bad text. With an extruderCount
        // of 2 the values -1, 0 and 1 pass and 2 is refused.
        const bool ok = isCount(value) && std::stoll(value) >= -1 && std::stoll(value) < extruderCount;
        return ok ? std::string() : shown + " is not an extruder of " + std::to_string(extruderCount);
    }
    if (setting.type == "enum")
    {
        // Words that select the very value an unknown text falls back to.
        static const std::set<std::pair<std::string, std::string>> fallbackWords = {
            { "z_seam_type", "shortest" }, { "z_seam_corner", "z_seam_corner_none" }, { "magic_mesh_surface_mode", "normal" },
            { "support_structure", "normal" }, { "retraction_combing", "all" }, { "support_xy_overrides_z", "xy_overrides_z" },
            { "draft_shield_height_limitation", "full" },
        };
        const auto parser = enumParsers().find(key);
        // The parsers do not report an unknown word, so the result is compared with that of a text
        // no parser knows. A word that selects the same value, such as "shortest" for z_seam_type,
        // would look unknown and has to be listed above. A key without a parser passes only with
        // its default or a listed word.
        const bool known = value == setting.default_value || fallbackWords.count({ key, value }) != 0
            || (parser != enumParsers().end() && parser->second(value) != parser->second("\x01 no such word"));
        return known ? std::string() : shown + " is not a word the engine knows for it";
    }
    // The length check keeps size() - 7 from wrapping around on short keys.
    if (key.size() > 7 && key.compare(key.size() - 7, 7, "_angles") == 0)
    {
        std::vector<plyra::RejectedElement> rejected;
        plyra::parseIntegerList(value, rejected);
        // The opening bracket is checked here as well as the elements, so a bare "45" is a problem
        // even if no element was rejected.
        return value.rfind('[', 0) == 0 && rejected.empty() ? std::string() : shown + " is not a list of whole numbers";
    }
    if (key == "material_flow_temp_graph")
    {
        std::vector<plyra::RejectedElement> rejected;
        const plyra::FlowTempGraph graph = plyra::parseFlowTempGraph(value, rejected);
        // A graph without any points counts as a problem too, even when nothing in the text was
        // rejected.
        return rejected.empty() && ! graph.data.empty() ? std::string() : shown + " is not a flow-temperature graph";
    }
    return {};
}

std::vector<std::string> answerFormProblems(const ComposedConfig& host, int extruderCount)
{
    std::vector<std::string> problems;
    for (const ComposedConfig::Answer& answer : host.answers())
    {
        const std::string problem = formProblem(answer.key, answer.value, extruderCount);
        if (! problem.empty())
        {
            problems.push_back(problem);
        }
    }
    return problems;
}

// Collects the problems of every check and does not stop at the first, so one failing test shows
// them together.
std::vector<std::string> gcodeProblems(const std::string& gcode, int layers, int raft_layers)
{
    std::vector<std::string> problems;
    for (const std::string& problem : plyra::test::checkGCode(gcode, "\n").problems)
    {
        problems.push_back("form: " + problem);
    }
    for (const std::string& problem : plyra::test::firmwareProblems(gcode, "E"))
    {
        problems.push_back("firmware: " + problem);
    }
    // The count says how many layers the body holds: a firmware or viewer
    // that trusts it must find each of them, and no more.
    // The raft's layers (numbered below 0) are written, so they are counted.
    const int written = layers + raft_layers;
    const std::size_t count = gcode.find("\n;LAYER_COUNT:");
    // 14 is the length of "\n;LAYER_COUNT:", so the number is read right behind the colon. The
    // npos test must come first, because adding 14 to npos would wrap around to a wrong position.
    if (count == std::string::npos || std::stoi(gcode.substr(count + 14)) != written)
    {
        problems.push_back("no ;LAYER_COUNT:" + std::to_string(written));
    }
    const std::size_t total = gcode.find("\n;PRINT.TOTAL.LAYERS:");
    // 21 is the length of the mark searched for. The number is read as a double, so a fractional
    // total does not pass by being cut to a whole one.
    if (total == std::string::npos || std::stod(gcode.substr(total + 21)) != written)
    {
        problems.push_back("no ;PRINT.TOTAL.LAYERS of " + std::to_string(written));
    }
    std::size_t at = 0;
    for (int layer = 0; layer < layers; ++layer)
    {
        // The closing line break keeps layer 1 from matching the mark of layer 10.
        const std::string mark = "\n;LAYER:" + std::to_string(layer) + "\n";
        const std::size_t found = gcode.find(mark, at);
        if (found == std::string::npos)
        {
            problems.push_back("layer " + std::to_string(layer) + " is missing or out of order");
            // One gap is reported once; going on would add a message for later layers that are
            // merely out of step.
            break;
        }
        // Searching on from behind the last mark is what proves the order: a layer written too
        // early is not found.
        at = found + mark.size();
    }
    if (gcode.find("\n;LAYER:" + std::to_string(layers) + "\n") != std::string::npos)
    {
        problems.push_back("a layer beyond " + std::to_string(layers - 1));
    }
    const std::string end = "\n;End of Gcode\n";
    // The size is compared first because the subtraction would wrap around for a text shorter than
    // the end mark.
    if (gcode.size() < end.size() || gcode.compare(gcode.size() - end.size(), end.size(), end) != 0)
    {
        problems.push_back("the last line is not ;End of Gcode");
    }
    return problems;
}

int cubeLayers(double height, double firstLayer, double layer)
{
    // In microns, as the engine cuts: the first layer, then one layer for
    // every cutting plane (the middle of a layer) not above the top.
    const long long top = std::llround(height * 1000);
    const long long first = std::llround(firstLayer * 1000);
    const long long thickness = std::llround(layer * 1000);
    // The 2 stands for the first layer and the one above it; the division adds a layer for each
    // further plane. At 20 mm with layers of 0.3 and 0.2 mm this is 2 + (20000 - 300 - 100) / 200
    // = 100, and the last plane lies exactly at the top. The cube must reach at least the middle
    // of the second layer, as the division rounds towards zero.
    return static_cast<int>(2 + (top - first - thickness / 2) / thickness);
}

std::vector<double> commandValues(const std::string& gcode, const std::string& command, const std::string& tool)
{
    std::vector<double> values;
    std::istringstream lines(gcode);
    for (std::string line; std::getline(lines, line);)
    {
        // Cutting at the semicolon keeps words in a comment from being read as parameters; without
        // one, find gives npos and the whole line stays.
        std::istringstream words(line.substr(0, line.find(';')));
        std::string word;
        if (! (words >> word) || word != command)
        {
            continue;
        }
        std::string named;
        // NAN marks a line without an S word, so that it is told apart from a real S0.
        double value = NAN;
        while (words >> word)
        {
            if (word[0] == 'T')
            {
                named = word;
            }
            else if (word[0] == 'S')
            {
                value = std::stod(word.substr(1));
            }
        }
        // The tool is compared as the whole word: "M104 T1 S200" gives 200 for tool "T1" and
        // nothing for "", which matches only lines without a T word.
        if (named == tool && ! std::isnan(value))
        {
            values.push_back(value);
        }
    }
    return values;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
    {
        text += line + "\n";
    }
    return text;
}

// Walks the lines with one flag that says whether the current section is of the wanted type. A
// section lasts until the next ";TYPE:" line, also across layer marks.
int featureLines(const std::string& gcode, const std::string& type)
{
    std::istringstream lines(gcode);
    bool inside = false;
    int count = 0;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";TYPE:", 0) == 0)
        {
            // The whole line must match, so a type whose name merely begins with the wanted one is
            // not counted.
            inside = line == ";TYPE:" + type;
        }
        else if (inside && line.rfind("G1 ", 0) == 0 && line.find(" E") != std::string::npos)
        {
            // Any G1 line with an E word counts, whatever its amount or sign; travel moves without
            // E do not.
            ++count;
        }
    }
    return count;
}

} // namespace testhost
