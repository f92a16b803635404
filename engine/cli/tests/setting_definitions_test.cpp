/*
 * Checks how definition files become settings, from hand-written JSON up to the definitions
 * bundled with the engine. The tests write small files into a scratch folder, load them through
 * one helper that returns the result code together with the captured log, and then read the
 * outcome from the registry and the settings object. The registry gathers definitions, key names
 * and extruder names over successive loads, so a test that must start clean creates its own. The
 * last tests load the real printer and hold its values against each other and against the keys
 * found by scanning the engine's source text.
 */
#include "cli_test_support.h"

#include "storage/mesh_group.h"
#include "program_exit.h"
#include "setting_definitions.h"
#include "library_only_settings.h"
#include "settings/settings_base.h"

#include <gtest/gtest.h>

#include <fstream>
#include <cctype>
#include <set>
#include <filesystem>

#include <sys/stat.h>

namespace plyra::test
{

namespace
{

// What one load produced: its result code and whatever it wrote to standard error meanwhile. Both
// are needed because a load can return 0 and still have logged warnings.
struct Loaded
{
    int result;
    std::string log;
};

// Loads into a registry and a settings object that the caller owns, so several calls can build on
// each other. The flag warn goes straight to the loader, and the tests here leave it at true.
Loaded load(SettingDefinitionRegistry& registry, const std::string& file, SettingsBase& settings, bool warn = true)
{
    // The capture has to open before the load and close after it, with no other capture open in
    // between, since GoogleTest allows only one capture of standard error at a time. The result is
    // stored first so that the load has finished before the text is fetched.
    testing::internal::CaptureStderr();
    const int result = loadDefinitionFile(registry, file, settings, warn);
    return { result, testing::internal::GetCapturedStderr() };
}

// Builds one "key": {...} member for a settings object, with the key doubling as its label.
// default_json is pasted in as raw JSON, so a text default must bring its own quotes: leaf("g",
// "\"text\"", "str") gives "default_value": "text", while leaf("h", "null") gives a real null.
std::string leaf(const std::string& key, const std::string& default_json, const std::string& type = "float")
{
    return "\"" + key + "\": {\"label\": \"" + key + "\", \"type\": \"" + type + "\", \"default_value\": " + default_json + "}";
}

bool isKeyCharacter(char c)
{
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have for bytes above 127, such as those of an accented letter in a source comment.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

/*!
 * The setting keys a source line reads by name: the literal first argument
 * of every getSetting... call, and the key of a row X(type, key, getter) of
 * a cached-settings table.
 */
std::vector<std::string> keysReadOn(const std::string& line)
{
    std::vector<std::string> keys;
    for (std::size_t at = line.find("getSetting"); at != std::string::npos; at = line.find("getSetting", at + 1))
    {
        // 10 is the length of "getSetting". The loop below then walks over the rest of the
        // function's name, so in getSettingString("speed") the position ends on the opening
        // bracket.
        std::size_t position = at + 10;
        while (position < line.size() && isKeyCharacter(line[position]))
        {
            ++position;
        }
        // Only a call whose bracket is followed at once by a quote names its key literally. A
        // declaration, or a call with a variable as its argument, is passed over, and the search
        // goes on along the same line.
        if (line.compare(position, 2, "(\"") != 0)
        {
            continue;
        }
        const std::size_t begin = position + 2;
        const std::size_t end = line.find('"', begin);
        // A literal that does not close on this line yields no key.
        if (end != std::string::npos)
        {
            keys.push_back(line.substr(begin, end - begin));
        }
    }
    const std::size_t row = line.find_first_not_of(" \t");
    // A table row must begin with X( after its indentation and also name a getter. For X(int,
    // wall_count, getSettingAsCount) the loop above finds no quoted argument, and this branch
    // takes wall_count, the word after the first comma.
    if (row != std::string::npos && line.compare(row, 2, "X(") == 0 && line.find("getSetting") != std::string::npos)
    {
        std::size_t begin = line.find(',', row);
        if (begin != std::string::npos)
        {
            begin = line.find_first_not_of(' ', begin + 1);
            std::size_t end = begin;
            while (end < line.size() && isKeyCharacter(line[end]))
            {
                ++end;
            }
            keys.push_back(line.substr(begin, end - begin));
        }
    }
    return keys;
}

} // namespace

// The first cut is made at a semicolon only, which keeps the colon of "C:/defs" in its path. The
// rest, "/a:/b,/c;;/a", is then cut at colons, commas and semicolons alike; the empty piece
// between the two semicolons and the second "/a" are dropped, and the order of first appearance
// stays.
TEST(SettingDefinitionRegistry, SearchPathSplitsFirstAtSemicolonThenAtAnySeparator)
{
    SettingDefinitionRegistry registry("C:/defs;/a:/b,/c;;/a");
    EXPECT_EQ(registry.getSearchDirectories(), (std::vector<std::string>{ "C:/defs", "/a", "/b", "/c" }));
    EXPECT_TRUE(SettingDefinitionRegistry("").getSearchDirectories().empty());
}

TEST(DefinitionFile, DefaultValuesBecomeTextTheWayAStreamWritesThem)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/values.def.json",
              "{\"settings\": {\"cat\": {\"label\": \"Cat\", \"type\": \"category\", \"children\": {" + leaf("a", "2.5") + ", " + leaf("b", "true", "bool") + ", "
                  + leaf("c", "0.0001") + ", " + leaf("d", "1e-05") + ", " + leaf("e", "1000000") + ", " + leaf("f", "1234567") + ", " + leaf("g", "\"text\"", "str")
                  + ", " + leaf("h", "null") + ", " + leaf("i", "215") + "}}}}");
    SettingDefinitionRegistry registry;
    SettingsBase settings;
    const Loaded loaded = load(registry, dir + "/values.def.json", settings);
    ASSERT_EQ(loaded.result, 0) << loaded.log;

    // Numbers come out with six significant digits, as a stream prints a double by default. That
    // is why 1234567 turns into 1.23457e+06 and even the whole number 1000000 into 1e+06, while
    // 215 is short enough to stay as it is.
    const std::vector<std::pair<std::string, std::string>> expected = { { "a", "2.5" }, { "b", "true" }, { "c", "0.0001" }, { "d", "1e-05" }, { "e", "1e+06" },
                                                                        { "f", "1.23457e+06" }, { "g", "text" }, { "h", "" }, { "i", "215" } };
    for (const auto& [key, text] : expected)
    {
        EXPECT_EQ(settings.getSettingString(key), text) << key;
    }
    // A null default is no failure: the load returned 0, the setting holds an empty text, and a
    // warning names the key.
    EXPECT_NE(loaded.log.find("[WARNING] WARNING: Unrecognized data type in JSON: h has type null\n"), std::string::npos);
    // A category is only a container. Its name is remembered in key_map, but it has no definition
    // to look up, while its children a to i became ordinary settings.
    EXPECT_EQ(registry.findDefinition("cat"), nullptr);
    EXPECT_EQ(registry.key_map.count("cat"), 1u);
}

// The parent is named without folder or extension and lies beside the child. Its settings load
// first, then the child's own value 70 replaces the inherited 50, and the overrides change single
// fields of definitions that already exist.
TEST(DefinitionFile, InheritsFromItsOwnFolderAndRedefinesWithoutWarnings)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/parent.def.json", "{\"settings\": {" + leaf("speed", "50") + ", " + leaf("shape", "\"x\"", "polygons") + "}}");
    writeFile(dir + "/child.def.json",
              "{\"inherits\": \"parent\", \"settings\": {" + leaf("speed", "70") + "}, \"overrides\": {\"shape\": {\"type\": \"polygon\", \"default_value\": \"y\"},"
              " \"nothing\": {\"default_value\": 1}}}");
    SettingDefinitionRegistry registry;
    SettingsBase settings;
    const Loaded loaded = load(registry, dir + "/child.def.json", settings);
    ASSERT_EQ(loaded.result, 0) << loaded.log;
    EXPECT_EQ(settings.getSettingString("speed"), "70");
    // Giving an inherited key again is what a child file is for, so it must not be reported as a
    // duplicate, although the load runs with warnings on.
    EXPECT_EQ(loaded.log.find("Duplicate definition"), std::string::npos) << loaded.log;
    // An override for a key that no loaded file defines is skipped with a warning, and the load
    // still returns 0.
    EXPECT_NE(loaded.log.find("[WARNING] Trying to override unknown setting nothing.\n"), std::string::npos);
    // A polygons setting is registered but never stored; the override changed its type only.
    EXPECT_FALSE(settings.hasLocalSetting("shape"));
    EXPECT_EQ(registry.findDefinition("shape")->type, "polygon");
}

TEST(DefinitionFile, LoadingAFileTwiceWarnsAboutEveryDuplicateKey)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/plain.def.json", "{\"settings\": {" + leaf("a", "1") + ", " + leaf("b", "2") + "}}");
    SettingDefinitionRegistry registry;
    SettingsBase settings;
    ASSERT_EQ(load(registry, dir + "/plain.def.json", settings).result, 0);
    const Loaded again = load(registry, dir + "/plain.def.json", settings);
    EXPECT_EQ(again.result, 0);
    // Unlike redefinition through "inherits", a second separate load of the same keys is reported,
    // once for each of the two keys. The result stays 0 and the registry keeps two definitions
    // instead of growing to four.
    EXPECT_EQ(countOccurrences(again.log, "[WARNING] Duplicate definition of setting: "), 2);
    EXPECT_EQ(registry.definitions.size(), 2u);
}

TEST(DefinitionFile, FailuresGiveTheirResultAndMessage)
{
    const std::string dir = scratchDir();
    // This text is 14 characters long and stops inside an open object, so the parser gives up at
    // its end. That is the offset 14 in the expected message.
    writeFile(dir + "/syntax.def.json", "{\"settings\": {");
    writeFile(dir + "/array.def.json", "[1, 2]");
    writeFile(dir + "/orphan.def.json", "{\"inherits\": \"nowhere\"}");
    writeFile(dir + "/loop_a.def.json", "{\"inherits\": \"loop_b\"}");
    writeFile(dir + "/loop_b.def.json", "{\"inherits\": \"loop_a\"}");
    writeFile(dir + "/self.def.json", "{\"inherits\": \"self\"}");
    // The second train number has twenty digits and exceeds the largest unsigned 64-bit value,
    // 18446744073709551615. It must be refused as written and not wrapped round to some smaller
    // number.
    writeFile(dir + "/extruders.def.json", "{\"metadata\": {\"machine_extruder_trains\": {\"0\": \"e0\", \"99999999999999999999\": \"huge\"}}}");
    // Nested 75,000 levels deep: read without using up the stack, refused by name.
    writeFile(dir + "/deep_arrays.def.json", "{\"settings\": " + std::string(75000, '[') + std::string(75000, ']') + "}");
    std::string deep_objects = "{\"settings\": ";
    for (int level = 0; level < 75000; ++level)
    {
        deep_objects += "{\"children\": ";
    }
    deep_objects += "{}" + std::string(75000, '}') + "}";
    writeFile(dir + "/deep_objects.def.json", deep_objects);
    // An "inherits" chain far longer than any real one is refused by name, without using up the stack.
    for (int link = 0; link < 200; ++link)
    {
        // Each file names the next and the last one inherits nothing. chain_0 to chain_63 are the
        // 64 files allowed, so chain_64 is the one the message names; the chain of 50 built below
        // stays within the limit and loads.
        writeFile(dir + "/chain_" + std::to_string(link) + ".def.json", link == 199 ? "{}" : "{\"inherits\": \"chain_" + std::to_string(link + 1) + "\"}");
    }
    for (int link = 0; link < 50; ++link)
    {
        writeFile(dir + "/short_" + std::to_string(link) + ".def.json", link == 49 ? "{}" : "{\"inherits\": \"short_" + std::to_string(link + 1) + "\"}");
    }
    // Refused by their kind before any open: a FIFO without a writer would wait for ever.
    ASSERT_EQ(::mkfifo((dir + "/fifo.def.json").c_str(), 0600), 0);
    std::filesystem::create_directory(dir + "/folder.def.json");
    // Larger than any definition file (a sparse file: no room is taken): not read at all.
    writeFile(dir + "/huge.def.json", "{}");
    // 65 x 1024 x 1024 is 68157440 bytes, just over the limit of 67108864, which is 64 x 1024 x
    // 1024.
    std::filesystem::resize_file(dir + "/huge.def.json", 65 * 1024 * 1024);

    struct Case
    {
        std::string file;
        int result;
        std::string message;
    };
    // The result code tells the kinds of failure apart: 1 for a file that cannot be read, 2 for
    // broken or too deeply nested JSON, 3 for a document that is no object, 4 for a loop, 5 for a
    // bad extruder number, 6 for too long a chain and -1 for a missing parent.
    const std::vector<Case> cases = {
        { "missing.def.json", 1, "[ERROR] Couldn't open JSON file.\n" },
        { "syntax.def.json", 2, "[ERROR] Error parsing JSON(offset 14): " },
        { "array.def.json", 3, "[ERROR] JSON file is not an object.\n" },
        { "orphan.def.json", -1, "[ERROR] Inherited JSON file \"nowhere\" not found\n" },
        { "loop_a.def.json", 4, "loop_a.def.json inherits from itself: " },
        { "self.def.json", 4, "self.def.json inherits from itself: " },
        { "extruders.def.json", 5, "lists extruder 99999999999999999999 under machine_extruder_trains" },
        { "deep_arrays.def.json", 2, "deep_arrays.def.json nests arrays or objects more than 128 levels deep" },
        { "deep_objects.def.json", 2, "deep_objects.def.json nests arrays or objects more than 128 levels deep" },
        { "fifo.def.json", 1, "fifo.def.json is not a regular file (a pipe, a device or a socket).\n" },
        { "folder.def.json", 1, "folder.def.json is a directory, not a definition file.\n" },
        { "huge.def.json", 1, "huge.def.json is 68157440 bytes, more than a definition file holds (at most 67108864); it is not read.\n" },
        { "chain_0.def.json", 6, "chain_64.def.json is more than 64 files down an \"inherits\" chain (from " },
        { "short_0.def.json", 0, "" },
    };
    for (const Case& c : cases)
    {
        // A new registry and settings object for each case keep definitions left by one file from
        // changing how the next one loads.
        SettingDefinitionRegistry registry;
        SettingsBase settings;
        const Loaded loaded = load(registry, dir + "/" + c.file, settings);
        EXPECT_EQ(loaded.result, c.result) << c.file;
        // The empty message of the last case is found in any log, so for that file only the result
        // code counts.
        EXPECT_NE(loaded.log.find(c.message), std::string::npos) << c.file << ": " << loaded.log;
        // The list of files being loaded must be unwound on the failing paths as well as on
        // success.
        EXPECT_TRUE(registry.loading_chain.empty());
    }
}

TEST(ExtruderTrains, ListedDefinitionsLoadAndExtraTrainsFallBackToTheFirst)
{
    const std::string dir = scratchDir();
    // The machine claims three extruders but lists definitions for two, which leaves train 2
    // without a file of its own.
    writeFile(dir + "/machine.def.json",
              "{\"settings\": {" + leaf("machine_extruder_count", "3", "int") + ", " + leaf("nozzle", "0.4") + "},"
              " \"metadata\": {\"machine_extruder_trains\": {\"0\": \"left\", \"1\": \"right\"}}}");
    writeFile(dir + "/left.def.json", "{\"overrides\": {\"nozzle\": {\"default_value\": 0.6}}}");
    writeFile(dir + "/right.def.json", "{\"overrides\": {\"nozzle\": {\"default_value\": 0.8}}}");
    SettingDefinitionRegistry registry;
    MeshGroup group;
    ASSERT_EQ(load(registry, dir + "/machine.def.json", group).result, 0);
    EXPECT_EQ(registry.extruder_definition_names, (std::vector<std::string>{ "left", "right" }));

    EXPECT_EQ(provideExtruderTrain(group, 1, registry).getSettingString("nozzle"), "0.8");
    testing::internal::CaptureStderr();
    ExtruderTrain& third = provideExtruderTrain(group, 2, registry);
    const std::string log = testing::internal::GetCapturedStderr();
    // Train 2 borrows the first definition, hence the nozzle of 0.6 and not the machine's 0.4, but
    // it keeps its own number, 2, and the substitution is logged.
    EXPECT_EQ(third.getSettingString("nozzle"), "0.6");
    EXPECT_EQ(third.getSettingString("extruder_nr"), "2");
    EXPECT_NE(log.find("for extruder 2. Index out of bounds."), std::string::npos);
    // Comparing addresses shows that asking again returns the train already made, so values set on
    // it in the meantime are not lost.
    EXPECT_EQ(&provideExtruderTrain(group, 2, registry), &third);
}

TEST(ExtruderTrains, MissingDefinitionsOrSlotsEndWithExitCodeOne)
{
    SettingDefinitionRegistry registry;
    MeshGroup group;
    // The registry is empty, so train 0 has no definition to load, while -1 and 16 ask for slots
    // that do not exist. All three must end the same way.
    for (const int extruder_nr : { 0, -1, 16 })
    {
        testing::internal::CaptureStderr();
        // The end of the program arrives here as a ProgramExit exception, which lets the test read
        // the exit code and go on. Reaching the line after the call means that no exit was raised.
        try
        {
            provideExtruderTrain(group, extruder_nr, registry);
            ADD_FAILURE() << "extruder " << extruder_nr << " was provided without a definition";
        }
        catch (const ProgramExit& exit)
        {
            EXPECT_EQ(exit.code, 1);
        }
        EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERROR] "), std::string::npos);
    }
}

// The command line derives nothing: the distances the engine reads must agree
// with the densities and widths a user sees beside them in the same files.
TEST(BundledDefinitions, DerivedDistancesAgreeWithTheDensitiesAndWidthsTheyComeFrom)
{
    SettingDefinitionRegistry registry;
    SettingsBase settings;
    ASSERT_EQ(load(registry, bundledPrinter(), settings).result, 0);
    SettingsBase extruder;
    ASSERT_EQ(load(registry, definitionsDir() + "/plyra_base_extruder_0.def.json", extruder).result, 0);
    // The extruder's own value wins and the printer's value fills in where the extruder has none.
    auto number = [&](const std::string& key) { return std::stod(extruder.hasLocalSetting(key) ? extruder.getSettingString(key) : settings.getSettingString(key)); };
    auto text = [&](const std::string& key) { return extruder.hasLocalSetting(key) ? extruder.getSettingString(key) : settings.getSettingString(key); };
    // Lines per pattern repeat: a grid lays two directions, triangles, cubic and the like three.
    auto directions = [](const std::string& pattern) {
        if (pattern == "grid")
        {
            return 2.0;
        }
        if (pattern == "triangles" || pattern == "trihexagon" || pattern == "cubic" || pattern == "cubicsubdiv" || pattern == "tetrahedral" || pattern == "quarter_cubic")
        {
            return 3.0;
        }
        return 1.0;
    };
    struct Pair
    {
        const char* distance;
        const char* width;
        const char* density;
        const char* pattern;
    };
    for (const Pair& pair : { Pair{ "infill_line_distance", "infill_line_width", "infill_sparse_density", "infill_pattern" },
                              Pair{ "support_line_distance", "support_line_width", "support_infill_rate", "support_pattern" },
                              Pair{ "support_initial_layer_line_distance", "support_line_width", "support_infill_rate", "support_pattern" },
                              Pair{ "support_roof_line_distance", "support_roof_line_width", "support_roof_density", "support_roof_pattern" },
                              Pair{ "support_bottom_line_distance", "support_bottom_line_width", "support_roof_density", "support_bottom_pattern" } })
    {
        const double density = number(pair.density);
        // With a width of 0.4 mm, a density of 20 % and a grid, the lines lie 0.4 x 100 / 20 x 2 =
        // 4 mm apart. A density of 0 expects the distance 0, which also avoids the division.
        const double expected = density > 0 ? number(pair.width) * 100.0 / density * directions(text(pair.pattern)) : 0.0;
        EXPECT_NEAR(number(pair.distance), expected, 0.001) << pair.distance << " against " << pair.density << " " << density << " % of " << pair.width;
    }
    EXPECT_EQ(text("center_object"), "true");
}

// A key that the engine reads and no bundled definition gives ends every
// slice that reaches it with exit code -1; the scan finds such keys before a
// user does. Keys read under a computed name are covered by the slicing tests.
TEST(BundledDefinitions, GiveADefaultForEveryKeyTheEngineReads)
{
    SettingDefinitionRegistry registry;
    SettingsBase settings;
    const Loaded loaded = load(registry, bundledPrinter(), settings);
    ASSERT_EQ(loaded.result, 0) << loaded.log;
    EXPECT_EQ(loaded.log.find("[ERROR]"), std::string::npos) << loaded.log;
    EXPECT_EQ(loaded.log.find("[WARNING]"), std::string::npos) << loaded.log;
    setLibraryOnlyDefaults(settings); // the values that the program itself gives the library's keys

    // Names that the scan picks up but that are not settings: test probes in
    // the engine's own code paths and enumeration words.
    const std::set<std::string> not_settings = { "wall_overhang_fan_speed_", "wall_overhang_speed_factor_" };
    std::set<std::string> missing;
    for (const std::string root : { "/engine/src", "/engine/lib" })
    {
        // The iterator throws when the folder does not exist, so a moved source tree fails the
        // test instead of passing with nothing scanned.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(PLYRA_SOURCE_DIR) + root))
        {
            const std::string path = entry.path().string();
            // Test folders are left out because their sources may read made-up keys, and only .cpp
            // and .h files are searched.
            if (! entry.is_regular_file() || path.find("/tests/") != std::string::npos || (entry.path().extension() != ".cpp" && entry.path().extension() != ".h"))
            {
                continue;
            }
            std::ifstream file(path);
            for (std::string line; std::getline(file, line);)
            {
                for (const std::string& key : keysReadOn(line))
                {
                    if (! not_settings.count(key) && ! settings.hasLocalSetting(key))
                    {
                        // The set drops repeats, so a key read ten times in one file is listed
                        // once, and a key read in two files once for each.
                        missing.insert(key + " (" + entry.path().filename().string() + ")");
                    }
                }
            }
        }
    }
    // GoogleTest evaluates what is streamed into an expectation only when it fails, so the list is
    // put together only then.
    EXPECT_TRUE(missing.empty()) << [&] {
        std::string list;
        for (const std::string& key : missing)
        {
            list += key + "\n";
        }
        return "no default in resources/definitions for:\n" + list;
    }();
}

} // namespace plyra::test
