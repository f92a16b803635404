// Slice configuration values through the evaluator: resolution order,
// extruder mapping, failures, placeholders, expression functions, value
// records and key recording. Each case runs in its own process.
#include "evaluator_process.h"
#include "slice_fixture.h"

#include <chrono>

namespace
{

using namespace slice_test;

//! Stores user values as a restored selection does, past SetValue's checks:
//! the placeholder tests need keys that no schema defines.
void store(SliceConfigImpl& config, int extruderIndex, const QMap<QString, QString>& values)
{
    // Starts from an export of what the configuration holds now and lays the new values over it,
    // so keys stored by an earlier call go back in with them. A later store call in the same test
    // therefore adds to the first one, and only a key named again gets a new value.
    UserValues all;
    config.ExportUserValues(all);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
    {
        all.ExtruderValues[extruderIndex][it.key()] = it.value();
    }
    config.ImportUserValues(all);
}

// A printer with two extruders, set up from the built-in database for one test. The configuration
// comes with the sets and user values that SetMachine brings, such as the print speed of 50 on
// extruder 1 that several tests count on without setting it.
struct Dual
{
    // Must stay declared before config: members are initialised in the order of their declaration,
    // and config is built from this pointer.
    std::shared_ptr<ConfigDb> db = builtInDb();
    SliceConfigImpl config{ db, false };
    // EXPECT and not ASSERT, because a fatal assertion contains a return statement that a
    // constructor does not accept. A failed selection is therefore recorded and the test body
    // still runs.
    Dual() { EXPECT_TRUE(config.SetMachine(db, "mervikcore420", "")); }

    // Reads a key that the test expects to resolve. A failed query is recorded with the key's name
    // and does not stop the test, as ASSERT cannot be used in a function that returns a value.
    // Queries that should fail call config.GetValue directly instead.
    QString value(const QString& key, const SliceContext& context)
    {
        QString text;
        EXPECT_TRUE(config.GetValue(key, context, text)) << key.toStdString();
        return text;
    }
};

// The form of the text shows which way a value came. Results of a division or a product by a
// fraction carry a decimal point, as in "25.0" for 50 halved, while "200" was never evaluated and
// keeps the spelling of the schema.
TEST(SliceEvaluation, ValuesResolveThroughTheLevelsAndTheEvaluator)
{
    withEvaluator([] {
        Dual dual;
        EXPECT_EQ(dual.value("line_width", extruder(0)), "0.4") << "schema value expression over the nozzle";
        EXPECT_EQ(dual.value("speed_wall", extruder(1)), "25.0") << "user value 50 of extruder 1, halved";
        EXPECT_EQ(dual.value("speed_infill", extruder(0)), "72.0") << "quality's expression over speed_print";
        EXPECT_EQ(dual.value("speed_travel", extruder(0)), "200") << "schema default, taken literally";
        EXPECT_EQ(dual.value("wall_line_count", extruder(0)), "3");
        EXPECT_EQ(dual.value("top_layers", extruder(0)), "4");
        QString unknown = "untouched";
        EXPECT_FALSE(dual.config.GetValue("no_such_key", extruder(0), unknown)) << "not found, not its own name";
        EXPECT_EQ(dual.value("build_volume_temperature", machineWide()), "0");

        // A machine-wide user value beats the extruder's profile value.
        dual.config.SetValue("material_print_temperature", machineWide(), "199");
        EXPECT_EQ(dual.value("material_print_temperature", extruder(1)), "199");
        // The first layer's temperature follows the machine-wide value through its expression: 199
        // + 5 gives "204.0". So the override is seen by expressions that read the key as well as
        // by a direct query.
        EXPECT_EQ(dual.value("material_print_temperature_layer_0", extruder(1)), "204.0");
    });
}

// -1 stands for "no fixed extruder". What it becomes depends on the kind of the setting and on the
// query: the slave for an extruder setting, the main extruder or the model's own for an optional
// one. With main 0 and slave 1 both answers differ, so a mix-up shows.
TEST(SliceEvaluation, MinusOneMapsToAnExtruderOnlyWhenItComesFromTheSchemaChain)
{
    withEvaluator([] {
        Dual dual;
        EXPECT_EQ(dual.value("support_extruder_nr", extruder(0)), "1") << "extruder: the slave";
        EXPECT_EQ(dual.value("infill_extruder_nr", extruder(0)), "0") << "optional extruder: the main";
        // Model 4 is assigned to extruder 1, but this counts only for a context that carries its
        // ModelId. The query for extruder 0 without a model answered 0 just above; the same
        // extruder with ModelId 4 answers 1.
        dual.config.SetModelExtruder(4, 1);
        SliceContext model = extruder(0);
        model.ModelId = 4;
        EXPECT_EQ(dual.value("infill_extruder_nr", model), "1") << "optional extruder: the model's";
        EXPECT_EQ(dual.value("support_interface_extruder_nr", extruder(0)), "1") << "through an expression";

        // Here -1 switches the slave off. The setting still resolves to -1 in the schema chain,
        // but there is no slave to map it to, so the extruder of the query, 0, takes its place.
        dual.config.SetMode("SlaveExtruder", "-1");
        EXPECT_EQ(dual.value("support_extruder_nr", extruder(0)), "0") << "without slave: the context extruder";

        // From here on the key has a value of the user's, so the mapping no longer applies and the
        // text comes back as "-1". This has to follow the checks above, which need the schema's
        // value to be the one found.
        dual.config.SetValue("support_extruder_nr", extruder(0), "-1");
        EXPECT_EQ(dual.value("support_extruder_nr", extruder(0)), "-1") << "a user value stays as it is";
        EXPECT_FALSE(dual.config.SetValue("skirt_line_count", extruder(0), "-1")) << "below the count's least value";
        EXPECT_EQ(dual.value("skirt_line_count", extruder(0)), "1") << "a refused value leaves the old one";
    });
}

TEST(SliceEvaluation, FailingExpressionsAndSelfReferenceFailTheQuery)
{
    withEvaluator([] {
        Dual dual;
        // The pointer leads to the same set that the configuration reads, so edits to its Values
        // take effect at the next query. They also go round the checks of SetValue, which is how
        // broken expressions get in here.
        const auto quality = dual.db->Get("Quality", "mervikcore420_0.4_pla_balance");
        quality->Values["speed_layer_0"] = "speed_print *";
        quality->Values["speed_print"] = "speed_print * 2";
        // The two formulas agree with each other for any height, yet neither leads to a number to
        // start from. Resolving one asks for the other, which asks for the first again, so failure
        // is the only answer.
        quality->Values["layer_height"] = "layer_height_0 / 2";
        quality->Values["layer_height_0"] = "layer_height * 2";
        QString value;
        EXPECT_FALSE(dual.config.GetValue("speed_layer_0", extruder(0), value));
        // A loop is found by the chain of keys being resolved, which the log
        // names, long before the evaluator's bound on nesting would stop it.
        const struct
        {
            const char* key;
            const char* chain;
        } loops[] = {
            { "speed_print", "speed_print -> speed_print" },
            { "layer_height", "layer_height -> layer_height_0 -> layer_height" },
        };
        for (const auto& loop : loops)
        {
            LogLines log;
            EXPECT_FALSE(dual.config.GetValue(loop.key, extruder(0), value)) << loop.key;
            EXPECT_TRUE(log.has({ "leads back to itself", loop.chain })) << log.text();
            EXPECT_FALSE(log.has({ "nest deeper" })) << log.text();
        }
        // A value record is built on the same resolution, so the loop must fail it too and not
        // yield a record with an empty value.
        ValueInfo info;
        EXPECT_FALSE(dual.config.GetValueInfo("speed_print", extruder(0), info));
        // An expression that reads a key no schema defines fails; the evaluator hears "no value".
        quality->Values["speed_topbottom"] = "no_such_key * 2";
        EXPECT_FALSE(dual.config.GetValue("speed_topbottom", extruder(0), value));
        SliceConfigDataImpl& bridge = dual.config.Bridge();
        // Direct calls to the bridge answer for the context set last, so it is set before them.
        // Inside GetValue the configuration takes care of this itself.
        bridge.SetContext(&dual.config, extruder(0));
        int type = -1;
        EXPECT_EQ(bridge.GetValue("no_such_key", &type), nullptr);
        // The arguments arrive as a JSON object whose keys are their positions: this is the call
        // extruderValue(0, 'no_such_key') as a formula would write it. The missing key must come
        // back as a null pointer, not as text.
        EXPECT_EQ(bridge.CustomFunction("extruderValue", R"({"1": 0, "2": "no_such_key"})", &type), nullptr);
        // The same key for another extruder is not a loop.
        dual.config.SetValue("speed_print", extruder(1), "50");
        // Extruder 1 does not use the quality edited here, so its speed_wall still halves its
        // print speed: 50 / 2 = 25.0. The chain must therefore tell keys apart by extruder as well
        // as by name, or the second speed_wall would be taken for a loop.
        quality->Values["speed_wall"] = "extruderValue(1, 'speed_wall')";
        EXPECT_EQ(dual.value("speed_wall", extruder(0)), "25.0");
    });
}

// A NUL ends a C string, so text that crosses to or from the evaluator as one would lose its tail
// without a sign. The cases differ in where the NUL arises: in a result, in stored text, in a
// value that another formula reads, and inside a formula only.
TEST(SliceEvaluation, ANulInAValueFailsTheQueryInsteadOfCuttingIt)
{
    withEvaluator([] {
        Dual dual;
        const auto quality = dual.db->Get("Quality", "mervikcore420_0.4_pla_balance");
        // Written as an escape in a stored profile's text literal; or
        // standing in a stored text itself (a JSON file may hold one).
        quality->Values["machine_start_gcode"] = "'M109 S215\\x00\\nG92 E0'";
        // Built from a QChar because a plain literal would itself end at the NUL. Cut at that
        // place the text would read as 50, a believable speed, which is why the query has to fail
        // rather than return it.
        quality->Values["speed_print"] = "50" + QString(QChar(0)) + "0";
        quality->Values["speed_infill"] = "speed_print * 2";
        // A NUL is harmless while it stays inside the formula: the literal has three characters,
        // so the result is 40 + 3 = 43. A literal cut at the NUL would give 41.
        quality->Values["speed_wall"] = "40 + len('a\\x00b')";
        const char* refused[] = { "machine_start_gcode", "speed_print", "speed_infill" };
        for (const char* key : refused)
        {
            LogLines log;
            QString value;
            EXPECT_FALSE(dual.config.GetValue(key, extruder(0), value)) << key << ": " << value.toStdString();
            EXPECT_TRUE(log.has({ "has no value", "NUL" })) << log.text();
        }
        EXPECT_EQ(dual.value("speed_wall", extruder(0)).toStdString(), "43");

        // A schema's own text, handed to a formula as a C string.
        SchemaItem item;
        item.type = "str";
        item.default_value = "a" + QString(QChar(0)) + "b";
        // Adding the item to the machine's schemas makes a_text a known key. A null answer below
        // is then due to its content and not to a missing definition.
        dual.db->Get("Machine", "mervikcore420")->Schemas["a_text"] = item;
        SliceConfigDataImpl& bridge = dual.config.Bridge();
        bridge.SetContext(&dual.config, extruder(0));
        int type = -1;
        EXPECT_EQ(bridge.GetValue("a_text", &type), nullptr);
        // A cut text would give 100 + 1 = 101 and the whole one 103. Neither is returned: the
        // formula fails because the key it reads has no value that can be handed over.
        quality->Values["speed_travel"] = "100 + len(a_text)";
        QString value;
        EXPECT_FALSE(dual.config.GetValue("speed_travel", extruder(0), value)) << value.toStdString();
    });
}

// Guards time, memory and log size together, since a profile's text decides all three. A query may
// fail on such input, but it must come back soon and must not write the input at full length into
// the log.
TEST(SliceEvaluation, HugeOrSlowProfileValuesFailTheQueryQuickly)
{
    withEvaluator([] {
        Dual dual;
        const auto quality = dual.db->Get("Quality", "mervikcore420_0.4_pla_balance");
        // Each repetition stays just below a million characters, but the sum joins 301 of them,
        // about 301 million, out of an expression of some 4500 characters. A limit on the single
        // repetition or on the length of the formula would let it through.
        std::string sum = "len('a' * 999999";
        for (int i = 0; i < 300; ++i)
        {
            sum += " + 'a' * 999999";
        }
        sum += ")";
        // The bracket is never closed, so this one fails as a formula that cannot be read. Its
        // 200000 characters test that the error message does not repeat the whole text.
        const QString invalid = "1 + (" + QString(200000, 'x');
        for (const QString& expression : { QString::fromStdString(sum), invalid })
        {
            quality->Values["speed_print"] = expression;
            LogLines log;
            // A steady clock, so that a change of the system time cannot shorten or stretch the
            // measured span. The ten seconds are a wide margin for slow machines and not a target.
            const auto start = std::chrono::steady_clock::now();
            QString value;
            EXPECT_FALSE(dual.config.GetValue("speed_print", extruder(0), value));
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
            EXPECT_TRUE(log.has({ "Value Deduction failed" })) << log.text().substr(0, 2000);
            EXPECT_TRUE(log.has({ "characters in all" })) << log.text().substr(0, 2000);
            for (const QString& line : log.lines())
            {
                EXPECT_LT(line.size(), 5000) << line.left(300).toStdString();
            }
        }
        // The power binds before the minus, so this rounds to minus a hundred million digits. The
        // result is plainly 0, and 0 + 50 gives "50", but working it out by way of the power of
        // ten would build a number of a hundred million digits.
        quality->Values["speed_print"] = "round(12345, -10 ** 8) + 50";
        EXPECT_EQ(dual.value("speed_print", extruder(0)), "50");
    });
}

// GetValue gives the text to print with, so names in braces are replaced by values for the queried
// extruder; GetValueInfo gives the text as it was entered. ASSERT in these bodies leaves only the
// lambda: withEvaluator still shuts the evaluator down and reports the failure through the exit
// code.
TEST(SliceEvaluation, PlaceholdersExpandInValuesButNotInValueRecords)
{
    withEvaluator([] {
        Dual dual;
        dual.config.SetValue("machine_start_gcode", extruder(0), "M190 S{material_bed_temperature}\nM109 S{material_print_temperature}");
        const QString start = dual.value("machine_start_gcode", extruder(0));
        EXPECT_TRUE(start.contains("M190 S60\n")) << start.toStdString();
        EXPECT_TRUE(start.contains("M109 S210")) << start.toStdString();
        EXPECT_FALSE(start.contains("{"));
        ValueInfo info;
        ASSERT_TRUE(dual.config.GetValueInfo("machine_start_gcode", extruder(0), info));
        EXPECT_TRUE(info.Value.contains("{material_bed_temperature}"));
        // A placeholder that names no setting fails the value rather than keep
        // its name; SetValue refuses such a value, a restored one fails where read.
        EXPECT_FALSE(dual.config.SetValue("machine_end_gcode", extruder(0), "M104 S{no_such_key}"));
        store(dual.config, 0, { { "machine_end_gcode", "M104 S{no_such_key}" } });
        QString end;
        EXPECT_FALSE(dual.config.GetValue("machine_end_gcode", extruder(0), end));

        SliceConfigDataImpl& bridge = dual.config.Bridge();
        bridge.SetContext(&dual.config, extruder(0));
        // Three kinds of braces in one text: a name is replaced each time it occurs, an empty pair
        // disappears and leaves two spaces side by side, and a name with hyphens is not taken for
        // a placeholder and stays with its braces.
        QString text = "{layer_height} and {layer_height}, {} and {not-a-name}";
        ASSERT_TRUE(bridge.ExpandPlaceholders(text));
        EXPECT_EQ(text, "0.2 and 0.2,  and {not-a-name}");

        // Values that expand to each other end with a failure, not a hang.
        store(dual.config, 0, { { "a", "x{b}" }, { "b", "{a}" } });
        QString looping;
        EXPECT_FALSE(dual.config.GetValue("a", extruder(0), looping));
    });
}

TEST(SliceEvaluation, PlaceholdersThatMultiplyOrLeadBackToThemselvesFailTheValue)
{
    withEvaluator([] {
        Dual dual;
        QString value;
        // A value naming itself twice would double each round.
        store(dual.config, 0, { { "a", "{a}{a}" } });
        {
            LogLines log;
            EXPECT_FALSE(dual.config.GetValue("a", extruder(0), value));
            EXPECT_TRUE(log.has({ "leads back to itself", "a -> a" })) << log.text();
        }
        // Without a cycle: b0 = "{b1}{b1}", ..., b40 = "x" would make 2^40 characters.
        QMap<QString, QString> doubling{ { "b40", "x" } };
        for (int i = 0; i < 40; ++i)
        {
            // QString::arg replaces every occurrence of the lowest numbered marker, so one
            // argument fills both names: for i = 0 the value of b0 is "{b1}{b1}".
            doubling[QStringLiteral("b%1").arg(i)] = QStringLiteral("{b%1}{b%1}").arg(i + 1);
        }
        store(dual.config, 0, doubling);
        {
            LogLines log;
            EXPECT_FALSE(dual.config.GetValue("b0", extruder(0), value));
            // Either bound may be the first to stop this, the one on the length of the text or the
            // one on the work done, so both messages are accepted.
            EXPECT_TRUE(log.has({ "longer than" }) || log.has({ "characters of work" })) << log.text();
        }
        // Fewer levels stay within the bound and expand whole.
        EXPECT_EQ(dual.value("b30", extruder(0)), QString(1024, 'x'));
        // A chain of placeholders deeper than any real text ends too.
        QMap<QString, QString> chain;
        for (int i = 0; i < 5000; ++i)
        {
            chain[QStringLiteral("c%1").arg(i)] = QStringLiteral("-{c%1}").arg(i + 1);
        }
        store(dual.config, 0, chain);
        EXPECT_FALSE(dual.config.GetValue("c0", extruder(0), value));
        // One placeholder named many times is expanded once and stays correct.
        store(dual.config, 0, { { "many", QString("{layer_height};").repeated(1000) } });
        EXPECT_EQ(dual.value("many", extruder(0)), QString("0.2;").repeated(1000));

        // Long names are cut in log lines.
        const QString longKey = QString(200000, 'k');
        // Two ways to bring a long name into a message: "named" leads to a key that does not
        // exist, and the second key names itself. One log collects both queries, and the different
        // phrases tell the two messages apart.
        store(dual.config, 0, { { "named", "{" + longKey + "}" }, { "loop_" + longKey, "{loop_" + longKey + "}" } });
        LogLines log;
        EXPECT_FALSE(dual.config.GetValue("named", extruder(0), value));
        EXPECT_FALSE(dual.config.GetValue("loop_" + longKey, extruder(0), value));
        EXPECT_TRUE(log.has({ "not found in schema:", "characters in all" })) << log.text().substr(0, 2000);
        EXPECT_TRUE(log.has({ "leads back to itself", "characters in all" })) << log.text().substr(0, 2000);
        for (const QString& line : log.lines())
        {
            EXPECT_LT(line.size(), 5000) << line.left(300).toStdString();
        }
    });
}

TEST(SliceEvaluation, PlaceholderRoundsTimesLengthTimesDepthShareOneWorkBound)
{
    withEvaluator([] {
        Dual dual;
        // Each round joins a value and the text around it into new
        // placeholders: every bound holds on its own, the whole would take
        // seconds and millions of characters.
        store(dual.config, 0, { { "a", "{b}{b}}}" }, { "b", "{c" }, { "c", "}}{b{b}" } });
        SliceConfigDataImpl& bridge = dual.config.Bridge();
        bridge.SetContext(&dual.config, extruder(0));
        LogLines log;
        QString text = "{a}";
        EXPECT_FALSE(bridge.ExpandPlaceholders(text));
        EXPECT_TRUE(log.has({ "characters of work" })) << log.text().substr(0, 2000);
        QString value;
        EXPECT_FALSE(dual.config.GetValue("a", extruder(0), value));
        // A real start code with many placeholders is far within the bound.
        text = QString("G1 X{layer_height} Y{layer_height} ; {material_print_temperature}\n").repeated(5000);
        ASSERT_TRUE(bridge.ExpandPlaceholders(text));
        EXPECT_EQ(text, QString("G1 X0.2 Y0.2 ; 210\n").repeated(5000));
    });
}

TEST(SliceEvaluation, ExpressionFunctionsAnswerForOtherExtruders)
{
    withEvaluator([] {
        Dual dual;
        // The profile puts a different material on each extruder, 400 degrees on 0 and 410 on 1.
        // An answer that came from the wrong extruder would therefore show in the numbers below.
        ASSERT_TRUE(dual.config.SwitchCompositeProfile(dual.db, "420_PEEK_PEEK-CF_Balance"));
        SliceConfigDataImpl& bridge = dual.config.Bridge();
        bridge.SetContext(&dual.config, extruder(0));
        // Calls one function as the evaluator would and returns its answer as text. A null pointer
        // becomes "<null>" so that it can be compared like the others, and in that case the
        // expected type is not looked at. The answer is copied before the next call, so nothing
        // depends on how long the bridge keeps it.
        auto call = [&bridge](const char* name, const char* argument, int expectedType) {
            int type = -1;
            const char* answer = bridge.CustomFunction(name, argument, &type);
            if (answer == nullptr)
            {
                return QString("<null>");
            }
            EXPECT_EQ(type, expectedType) << name;
            return QString::fromUtf8(answer);
        };
        // One entry for each extruder in use, in order and without spaces.
        EXPECT_EQ(call("extruderValues", R"({"1": "chamber_temperature"})", 5), "[90,90]");
        EXPECT_EQ(call("extruderValues", R"({"1": "layer_height"})", 5), "[0.2,0.2]");
        EXPECT_EQ(call("extruderValue", R"({"1": 1, "2": "material_print_temperature"})", 3), "410");
        EXPECT_EQ(call("extruderValue", R"({"1": "1", "2": "material_print_temperature"})", 3), "400")
            << "a text extruder counts as 0";
        EXPECT_EQ(call("extruderValue", R"({"1": 1})", 3), "<null>");
        EXPECT_EQ(call("extruderValue", "not json", 3), "<null>");
        // A head the printer lacks has no value, not the schema's default; a
        // formula that asks for one is refused, naming it.
        EXPECT_EQ(call("extruderValue", R"({"1": 2, "2": "material_print_temperature"})", 3), "<null>");
        EXPECT_EQ(call("extruderValue", R"({"1": -2, "2": "material_print_temperature"})", 3), "<null>");
        {
            LogLines log;
            EXPECT_FALSE(dual.config.SetValue("speed_wall", extruder(0), "extruderValue(2, 'speed_print')"));
            EXPECT_TRUE(log.has({ "of speed_wall is refused: ", "extruderValue(2, 'speed_print') asks for extruder 2, which this printer does not have (its extruders are 0 to 1)" }))
                << log.text();
            EXPECT_TRUE(dual.config.SetValue("speed_wall", extruder(0), "extruderValue(1, 'speed_print')"));
            // Taken back so that the checks after this block see the profile's own speed again.
            dual.config.RemoveValue("speed_wall", extruder(0));
        }
        // Set again after the setters above, so the answers below do not depend on the context
        // that those calls leave behind.
        bridge.SetContext(&dual.config, extruder(0));
        // Nested look-ups on the way do not spoil the answer.
        EXPECT_EQ(call("extruderValue", R"({"1": 1, "2": "speed_infill"})", 3), "60.0") << "the user's 50, times 1.2";
        EXPECT_EQ(call("getSingleExtruderMaterialName", R"({"1": 1})", 1), "PEEK-CF");
        // Extruder 5 does not exist, but this function answers with an empty text and not with
        // null as extruderValue does.
        EXPECT_EQ(call("getSingleExtruderMaterialName_Str", R"({"1": 5})", 1), "");
        EXPECT_EQ(call("getExtruderMaterialName", "", 1), "PEEK");
        EXPECT_EQ(call("getSupportInterfaceExtruderMaterialName", "", 1), "PEEK-CF");
        EXPECT_EQ(call("getExtruderMaterialIsEnableIntervalCleanup", R"({"1": 1})", 4), "True");
        EXPECT_EQ(call("getExtruderMaterialMaximalIntervalExtrusionValue", R"({"1": 1})", 3), "10");
        EXPECT_EQ(call("getInitialExtruderIndex", "", 2), "0") << "the adhesion extruder: optional, so the main";
        dual.config.SetValue("adhesion_extruder_nr", machineWide(), "1");
        EXPECT_EQ(call("getInitialExtruderIndex", "", 2), "1");
        // Without adhesion the adhesion extruder no longer decides, although its user value of 1
        // is still in place, and the answer goes back to 0.
        dual.config.SetValue("adhesion_type", machineWide(), "none");
        EXPECT_EQ(call("getInitialExtruderIndex", "", 2), "0");
        EXPECT_EQ(call("getUsedExtruders", "", 0), "<null>");
        // Function names are matched with their case: extruderValues with a small first letter
        // answered the same argument above.
        EXPECT_EQ(call("ExtruderValues", R"({"1": "layer_height"})", 5), "<null>");
        EXPECT_EQ(call("noSuchFunction", "{}", 0), "<null>");

        // Only extruder 1 is left in use, so the list has a single entry, and it is that
        // extruder's 410 rather than the 400 of the extruder in the context.
        dual.config.SetMode("MainExtruder", "1");
        dual.config.SetMode("SlaveExtruder", "-1");
        bridge.SetContext(&dual.config, extruder(0));
        EXPECT_EQ(call("extruderValues", R"({"1": "material_print_temperature"})", 5), "[410]");
        EXPECT_EQ(call("getInitialExtruderIndex", "", 2), "1") << "without slave: the context extruder";
        EXPECT_EQ(bridge.Context()->ExtruderIndex, 0) << "the functions put the context back";
    });
}

TEST(SliceEvaluation, ValueRecordNormalisesAndEvaluatesTheBounds)
{
    withEvaluator([] {
        Dual dual;
        ValueInfo info;
        ASSERT_TRUE(dual.config.GetValueInfo("layer_height", extruder(0), info));
        EXPECT_EQ(info.Value, "0.2");
        EXPECT_FALSE(info.Changed);
        EXPECT_EQ(info.Type, "float");
        EXPECT_EQ(info.Unit, "mm");
        EXPECT_EQ(info.MinimumValue, "0.01");
        // Only the start is compared, because an evaluated bound can carry a floating point tail
        // after the digits that matter.
        EXPECT_TRUE(info.MaximumValue.startsWith("0.32")) << info.MaximumValue.toStdString();

        // A record rounds to four decimals, so 0.123456 reads 0.1235, while BaseValue keeps
        // showing what would apply without the user's value.
        dual.config.SetValue("layer_height", extruder(0), "0.123456");
        ASSERT_TRUE(dual.config.GetValueInfo("layer_height", extruder(0), info));
        EXPECT_EQ(info.Value, "0.1235");
        EXPECT_EQ(info.BaseValue, "0.2");
        EXPECT_TRUE(info.Changed);

        // After rounding this equals the base value of 0.2, so the record counts as unchanged
        // although a user value is stored.
        dual.config.SetValue("layer_height", extruder(0), "0.20000001");
        ASSERT_TRUE(dual.config.GetValueInfo("layer_height", extruder(0), info));
        EXPECT_EQ(info.Value, "0.2");
        EXPECT_FALSE(info.Changed);

        ValueInfo untouched;
        untouched.Type = "kept";
        EXPECT_FALSE(dual.config.GetValueInfo("no_such_key", extruder(0), untouched)) << "not found";
        EXPECT_EQ(untouched.Type, "kept");

        const struct
        {
            const char* text;
            const char* normal;
        } numbers[] = { { "0.30000001", "0.3" }, { "5", "5" }, { "2.50", "2.5" }, { "1e-17", "0" } };
        for (const auto& n : numbers)
        {
            EXPECT_TRUE(dual.config.SetValue("retraction_amount", extruder(0), n.text)) << n.text;
            ASSERT_TRUE(dual.config.GetValueInfo("retraction_amount", extruder(0), info));
            EXPECT_EQ(info.Value, n.normal) << n.text;
        }
        // Texts that are no number are not taken; the last number stays.
        for (const char* text : { "1.2.3", "abc", "-" })
        {
            EXPECT_FALSE(dual.config.SetValue("retraction_amount", extruder(0), text)) << text;
            ASSERT_TRUE(dual.config.GetValueInfo("retraction_amount", extruder(0), info));
            EXPECT_EQ(info.Value, "0") << text;
        }
    });
}

TEST(SliceEvaluation, RecordingKeepsTheKeysThatExpressionsRead)
{
    withEvaluator([] {
        Dual dual;
        dual.config.StartKeyRecording();
        QString value;
        ASSERT_TRUE(dual.config.GetValue("wall_thickness", extruder(0), value));
        EXPECT_TRUE(value.startsWith("1.2")) << value.toStdString();
        std::vector<QString> keys;
        dual.config.StopKeyRecording(keys);
        // The keys stand in the order in which they were resolved: line_width is an expression
        // over the nozzle size, so the nozzle comes first. The key that was asked for,
        // wall_thickness, is not in the list.
        EXPECT_EQ(keys, (std::vector<QString>{ "machine_nozzle_size", "line_width" }));
    });
}

} // namespace
