// The schema generator, run as the build runs it: a definition file and an
// overlay in, a schema set out; every conflict stops it naming the key.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// The definition each run reads unless a test passes its own text. fan_layer sits under fan_on,
// not directly under a category, so the generator has to descend through settings too. Defaults
// here are JSON numbers and booleans while overlays write strings, so 0.4 here is matched with
// "0.4" there. Changing a default or a minimum also changes the messages expected in the conflict
// table.
const char* const kDefinition = R"({
  "name": "base",
  "settings": {
    "resolution": { "type": "category", "children": {
      "line_size": { "type": "float", "unit": "mm", "default_value": 0.4, "minimum_value": 0.1 },
      "start_code": { "type": "str", "default_value": "G28" } } },
    "cooling": { "type": "category", "children": {
      "fan_on": { "type": "bool", "default_value": true,
        "children": { "fan_layer": { "type": "int", "default_value": 2 } } } } },
    "adhesion": { "type": "category", "children": {
      "skirt_extruder": { "type": "extruder", "default_value": 0 } } }
  }
})";

struct Generated
{
    // Stays at -1 until the process has run, a value none of the tests expects.
    int exitCode = -1;
    QString errors;
    // The "Schemas" object of the output, or empty if the run left no readable output file; the
    // conflict test takes empty as "nothing written".
    QJsonObject schemas;
};

// Runs the generator once and copies its exit code, error text and output into the result. The
// copying has to finish before the return, because the temporary folder and its files are removed
// then.
Generated generate(const QString& overlaySchemas, bool listedOnly = false, const QByteArray& definitionText = kDefinition)
{
    QTemporaryDir folder;
    const QString definition = folder.filePath("base.def.json");
    const QString overlay = folder.filePath("overlay.json");
    const QString output = folder.filePath("out.json");
    // The file object is destroyed at the end of each call, which flushes and closes it, so the
    // child process later finds the full text on disk.
    auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(definition, definitionText);
    // The overlay is joined as text, so callers pass a complete JSON object; "{}" gives an overlay
    // that changes nothing.
    write(overlay, ("{\"Key\": \"base\", \"Meta\": {\"Type\": \"Schema\"}, \"Schemas\": " + overlaySchemas + "}").toUtf8());
    QProcess process;
    QStringList arguments{ definition, overlay, output };
    if (listedOnly)
    {
        arguments << "--listed-only";
    }
    process.start(SCHEMAGEN_PATH, arguments);
    // An EXPECT, since the fatal ASSERT form only compiles in functions returning void. The limit
    // is one minute.
    EXPECT_TRUE(process.waitForFinished(60000));
    Generated run;
    run.exitCode = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    QFile result(output);
    // An output file that cannot be opened is no failure at this point. The folder is new for each
    // call, so a result cannot be left over from an earlier run.
    if (result.open(QIODevice::ReadOnly))
    {
        run.schemas = QJsonDocument::fromJson(result.readAll()).object().value("Schemas").toObject();
    }
    return run;
}

TEST(SchemaGen, EveryDefinitionSettingGetsTheOverlaysFieldsOverTheEnginesDefaults)
{
    // Four cases in one overlay: added fields, a changed type, a new setting with a unit, and a
    // new setting whose default is an empty string. The minimum repeats the definition's 0.1, so
    // it is no conflict.
    const Generated run = generate(R"({
        "line_size": { "value": "nozzle * 1", "minimum_value": "0.1", "maximum_value": "nozzle * 2" },
        "start_code": { "type": "gcode" },
        "nozzle": { "type": "float", "category": "machine", "default_value": "0.4", "unit": "mm" },
        "note": { "type": "str", "category": "machine", "default_value": "" } })");
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // QJsonObject returns its keys sorted, so the list is alphabetical: five settings from the
    // definition plus nozzle and note.
    EXPECT_EQ(run.schemas.keys(), QStringList({ "fan_layer", "fan_on", "line_size", "note", "nozzle", "skirt_extruder", "start_code" }));
    const QJsonObject line = run.schemas.value("line_size").toObject();
    EXPECT_EQ(line.value("default_value").toString(), "0.4") << "the engine's default";
    EXPECT_EQ(line.value("category").toString(), "resolution");
    EXPECT_EQ(line.value("unit").toString(), "mm");
    EXPECT_EQ(line.value("value").toString(), "nozzle * 1") << "the overlay's formula";
    EXPECT_EQ(line.value("minimum_value").toString(), "0.1");
    EXPECT_EQ(run.schemas.value("start_code").toObject().value("type").toString(), "gcode") << "a narrower word";
    EXPECT_EQ(run.schemas.value("fan_on").toObject().value("default_value").toString(), "True") << "the evaluator's boolean";
    EXPECT_EQ(run.schemas.value("fan_layer").toObject().value("category").toString(), "cooling") << "nested settings keep the category";
}

TEST(SchemaGen, AnOptionalExtrudersMinusOneStandsForTheEnginesExtruderZero)
{
    // "-1" follows the main extruder, which is 0 until the user picks another.
    const Generated run = generate(R"({ "skirt_extruder": { "type": "optional_extruder", "default_value": "-1" } })");
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QJsonObject skirt = run.schemas.value("skirt_extruder").toObject();
    EXPECT_EQ(skirt.value("type").toString(), "optional_extruder");
    // The overlay's own text is written out; the definition's 0 is only what it is checked
    // against.
    EXPECT_EQ(skirt.value("default_value").toString(), "-1");
    EXPECT_EQ(skirt.value("category").toString(), "adhesion");
}

TEST(SchemaGen, ListedOnlyKeepsTheOverlaysKeys)
{
    // The overlay gives only a minimum, so the default of 2 checked below can only come from the
    // definition. Without the flag the other four settings would be listed as well.
    const Generated run = generate(R"({ "fan_layer": { "minimum_value": "1" } })", true);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.schemas.keys(), QStringList({ "fan_layer" }));
    EXPECT_EQ(run.schemas.value("fan_layer").toObject().value("default_value").toString(), "2");
}

TEST(SchemaGen, AConflictStopsTheBuildNamingTheKey)
{
    // Each row breaks one rule. In the last one, for example, the minimum 0.2 is still below the
    // default 0.4, so only its difference from the definition's 0.1 can stop the run.
    const struct
    {
        const char* overlay;
        const char* key;
        const char* says;
    } cases[] = {
        { R"({ "line_size": { "default_value": "0.5" } })", "line_size", "differs from the engine's 0.4" },
        { R"({ "fan_layer": { "type": "float" } })", "fan_layer", "the engine reads it as int" },
        // A plain extruder's "-1" is the slave extruder; an optional one's "-1" is no other number.
        { R"({ "skirt_extruder": { "default_value": "-1" } })", "skirt_extruder", "differs from the engine's 0" },
        { R"({ "skirt_extruder": { "type": "optional_extruder", "default_value": "1" } })", "skirt_extruder",
          "differs from the engine's 0" },
        { R"({ "fan_layer": { "type": "optional_extruder", "default_value": "-1" } })", "fan_layer",
          "the engine reads it as int" },
        { R"({ "fan_on": { "type": "optional_extruder" } })", "fan_on", "the engine reads it as bool" },
        { R"({ "extra": { "type": "float", "default_value": "1" } })", "extra", "needs its category" },
        { R"({ "extra": { "type": "floats", "category": "x", "default_value": "1" } })", "extra", "not one the evaluator knows" },
        { R"({ "line_size": { "maximum_value": "0.3" } })", "line_size", "lies above the maximum" },
        { R"({ "fan_layer": { "minimum_value": "3" } })", "fan_layer", "lies below the minimum" },
        // The command line checks the definition's bound, the suite the overlay's: they must agree.
        { R"({ "line_size": { "minimum_value": "0.2" } })", "line_size", "the definition's minimum 0.1 differs from the overlay's 0.2" },
    };
    for (const auto& conflict : cases)
    {
        const Generated run = generate(conflict.overlay);
        EXPECT_EQ(run.exitCode, 1) << conflict.overlay;
        // The colon ties the match to a message that is about this key, not one that merely
        // mentions it.
        EXPECT_TRUE(run.errors.contains(QString(conflict.key) + ":")) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(conflict.says)) << run.errors.toStdString();
        EXPECT_TRUE(run.schemas.isEmpty()) << "nothing written: " << conflict.overlay;
    }
}

// The command line refuses a word by the definition's options, the suite by its own
// table of choices: a word one of them lacks stops the build.
TEST(SchemaGen, ADefinitionsOptionsMustBeTheConfigurationsChoices)
{
    QByteArray definition = kDefinition;
    // QByteArray::replace changes nothing when the text is not found, so this must match the
    // spelling and spacing in kDefinition exactly.
    definition.replace(R"("skirt_extruder": { "type": "extruder", "default_value": 0 })",
                       R"("skirt_extruder": { "type": "extruder", "default_value": 0 },
      "adhesion_type": { "type": "enum", "default_value": "skirt", "options": { "skirt": "Skirt", "brim": "Brim", "raft": "Raft", "none": "None" } })");
    EXPECT_EQ(generate("{}", false, definition).exitCode, 0);
    // One word more on the definition's side only. The message lists both sides sorted, so glue
    // appears between brim and none although it is added last.
    definition.replace(R"("none": "None")", R"("none": "None", "glue": "Glue")");
    const Generated run = generate("{}", false, definition);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("adhesion_type: the definition's options brim, glue, none, raft, skirt differ from the configuration's choices brim, none, raft, skirt"))
        << run.errors.toStdString();
}

TEST(SchemaGen, UnreadableInputsAndWrongArgumentsFail)
{
    QProcess process;
    // One argument instead of three is a usage error with exit code 2, distinct from the 1 for bad
    // input.
    process.start(SCHEMAGEN_PATH, { "only-one" });
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    // The same QProcess can be started again only because the first run has finished.
    process.start(SCHEMAGEN_PATH, { "/no/such/file.def.json", "/no/overlay.json", QDir::temp().filePath("never.json") });
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains("/no/such/file.def.json"));
}

} // namespace
