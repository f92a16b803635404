// The expression module: setting texts by type code, the expression language,
// expression functions, and expressions refused before anything runs.
#include "evaluator_host.h"

#include <chrono>
#include <cstdio>

#include <unistd.h>

namespace
{

using namespace exprhost_test;
using Evaluator::ValueType;

// Pairs an expression with the exact text Eval has to give for it. The comparison is by
// characters, so the type of a result is checked too: "2" and "2.0" are different answers. Both
// members point to string literals, which live as long as the program. One test below uses the
// first member for the text of a setting instead.
struct Case
{
    const char* expression;
    const char* expected;
};

// Used on error texts, which hold more than the words a test looks for. An empty part is found in
// every text, so a test that passes one checks nothing.
bool contains(const std::string& text, const std::string& part)
{
    // A match at the very start has position 0, so the result is compared with npos and not used
    // as a truth value.
    return text.find(part) != std::string::npos;
}

// Each setting pairs a type code with a text, and the expression that reads it is chosen so that
// its result shows which kind of value the text became.
TEST(ExpressionModule, SettingTextsBecomeValuesByTheirTypeCode)
{
    // The body runs in a forked child, with the evaluator started before it and shut down after
    // it. Expectations that fail there are printed by the child and reach the parent only as a
    // nonzero exit code.
    runWithEvaluator(
        []
        {
            FakeConfig config;
            // The table covers more than tidy texts: spaces around an integer, a fraction under
            // the integer code, a bool in lower case, a list of bare words, an empty list, and
            // texts without a type.
            config.values = {
                { "wall_line_count", { Evaluator::ValueTypeInt, "3" } },
                { "extruder_nr", { Evaluator::ValueTypeInt, " -1 " } },
                { "odd_int", { Evaluator::ValueTypeInt, "2.5" } },
                { "line_width", { Evaluator::ValueTypeFloat, "0.4" } },
                { "whole_float", { Evaluator::ValueTypeFloat, "2" } },
                { "support_enable", { Evaluator::ValueTypeBool, "True" } },
                { "lower_bool", { Evaluator::ValueTypeBool, "false" } },
                { "adhesion_type", { Evaluator::ValueTypeString, "brim" } },
                { "numeric_text", { Evaluator::ValueTypeString, "12" } },
                { "extruders", { Evaluator::ValueTypeIntList, "[0, 1]" } },
                { "joined", { Evaluator::ValueTypeIntList, "[brim,skirt]" } },
                { "floats", { Evaluator::ValueTypeIntList, "[0.4,0.6]" } },
                { "empty_list", { Evaluator::ValueTypeIntList, "" } },
                { "outline", { Evaluator::ValueTypePolygon, "[[0, 0], [10, 0], [10, 5]]" } },
                { "islands", { Evaluator::ValueTypePolygons, "[[[0, 0], [1, 0]], [[5, 5]]]" } },
                { "start_code", { Evaluator::ValueTypeGCode, "G28 ; home\nG1 Z5" } },
                { "untyped_number", { Evaluator::ValueTypeNone, "7" } },
                { "untyped_text", { Evaluator::ValueTypeNone, "grid" } },
            };
            // Several results tell two readings apart. odd_int is "2.5" under the integer code and
            // doubles to 5.0, where cutting it to 2 would give 4. numeric_text stays text, so
            // adding '!' gives "12!" although it looks like a number. outline[2][1] is the 5 of
            // the last point, and 5 * 2 is 10. untyped_number becomes a number, since 7 + 1 gives
            // 8.
            const Case cases[] = {
                { "wall_line_count + 1", "4" },
                { "extruder_nr", "-1" },
                { "odd_int * 2", "5.0" },
                { "line_width * 2", "0.8" },
                { "whole_float", "2.0" },
                { "not support_enable", "False" },
                { "lower_bool or 5", "5" },
                { "adhesion_type == 'brim'", "True" },
                { "numeric_text + '!'", "12!" },
                { "sum(extruders) + len(extruders)", "3" },
                { "joined[1]", "skirt" },
                { "max(floats)", "0.6" },
                { "len(empty_list)", "0" },
                { "outline[2][1] * 2", "10" },
                { "len(islands[1])", "1" },
                { "start_code", "G28 ; home\nG1 Z5" },
                { "untyped_number + 1", "8" },
                { "untyped_text", "grid" },
            };
            for (const Case& c : cases)
            {
                const Outcome outcome = evaluate(config, c.expression);
                // The code is checked apart from the result because evaluate leaves the result
                // empty on failure. The error text printed with it then tells why.
                EXPECT_EQ(outcome.code, 0) << c.expression << "\n" << outcome.error;
                EXPECT_EQ(outcome.result, c.expected) << c.expression;
            }
        });
}

// In this table the first member of a case is the text of the setting, and the expression
// evaluated is just the setting's name.
TEST(ExpressionModule, ListSettingsReadAlikeInEitherNotationAndALongOneIsReadOnce)
{
    runWithEvaluator(
        []
        {
            // A list of numbers alone is read by a faster reader: the values
            // are those of Python's notation, for short texts and for long
            // ones (which are kept by their text), read once or again.
            const Case cases[] = {
                { "[[1, 2.5], [-3e2, 4]]", "[[1, 2.5], [-300.0, 4]]" },
                { "[1_000, +2, 0x10]", "[1000, 2, 16]" },
                { "(1, 2)", "[1, 2]" },
                { "[1, 2,]", "[1, 2]" },
                { "[1e999, -0.0, 1E2]", "[inf, -0.0, 100.0]" },
                { "[True, 'a', [3]]", "[True, 'a', [3]]" },
            };
            // The outermost brackets come out as a list even when written as a tuple: "(1, 2)"
            // gives "[1, 2]". Whole numbers stay whole while an exponent makes a float, so -3e2
            // gives -300.0. A number too large for a float, such as 1e999, reads as inf.
            for (const Case& c : cases)
            {
                // The 2000 spaces make the text long without changing the value it stands for, so
                // both lengths share one expected result.
                for (const std::string& padding : { std::string(), std::string(2000, ' ') })
                {
                    // The padding goes in after the opening bracket: "(1, 2)" becomes "(", 2000
                    // spaces, then "1, 2)". The text thus still starts with its bracket.
                    const std::string text = std::string(1, c.expression[0]) + padding + (c.expression + 1);
                    // The configuration is new for each variant, but the evaluator is the same for
                    // the whole child, so what it keeps from one read is still there for the next.
                    FakeConfig config;
                    config.values["points"] = { Evaluator::ValueTypePolygon, text };
                    // The second pass reads the same text again. If a kept value differed from a
                    // freshly read one, only this pass would show it.
                    for (int read = 0; read < 2; ++read)
                    {
                        const Outcome outcome = evaluate(config, "points");
                        EXPECT_EQ(outcome.result, c.expected) << c.expression << " " << padding.size() << "\n"
                                                              << outcome.error;
                    }
                }
            }
            // A printer's polygon of 50,000 points that a formula reads three
            // times: read once, well within the work bound.
            std::string polygon = "[[";
            for (int i = 0; i < 50000; ++i)
            {
                // The remainders keep the numbers short while the points vary: point 1000 is
                // [3.25, 9.5], as 1000 % 997 is 3 and 1000 % 991 is 9. The fractions make every
                // coordinate a float.
                polygon += (i > 0 ? ", [" : "[") + std::to_string(i % 997) + ".25, " + std::to_string(i % 991) + ".5]";
            }
            polygon += "]]";
            FakeConfig config;
            config.values["machine_disallowed_areas"] = { Evaluator::ValueTypePolygons, polygon };
            // The setting is one polygon of 50,000 points inside an outer list, so the sum is
            // 50000 + 1 * 3 = 50003.
            const char* three = "len(machine_disallowed_areas[0]) + len(machine_disallowed_areas) * 3";
            for (int evaluation = 0; evaluation < 2; ++evaluation)
            {
                const Outcome outcome = evaluate(config, three);
                EXPECT_EQ(outcome.result, "50003") << outcome.error;
            }
            // A long text that is no list fails alike every time it is read.
            config.values["machine_disallowed_areas"] = { Evaluator::ValueTypePolygons,
                                                          "(" + std::string(5000, 'x') + ")" };
            for (int read = 0; read < 2; ++read)
            {
                const Outcome outcome = evaluate(config, "machine_disallowed_areas");
                // The result is printed as well, because a read that wrongly succeeds leaves the
                // error text empty.
                EXPECT_TRUE(contains(outcome.error, "is a list but holds")) << outcome.result << outcome.error;
            }
        });
}

// Each round first uses up the work bound and then reads a long list, and afterwards evaluates the
// list alone. The second evaluation tells whether the first one's failure was wrongly remembered
// as a property of the text.
TEST(ExpressionModule, AListReadWhenAnEvaluationRunsOutOfWorkStillReadsInTheNext)
{
    runWithEvaluator(
        []
        {
            // An evaluation that spends its work and then reads a long list
            // fails; the list itself is good, and the next evaluation that
            // reads it must get it (it was kept as "no list" and failed there
            // too, for as long as it stayed kept).
            FakeConfig config;
            // Holds the numbers 0 to 149999. Sorting them is what spends the work.
            std::string big = "[0";
            for (int i = 1; i < 150000; ++i)
            {
                big += "," + std::to_string(i);
            }
            // The closing bracket is added to a temporary, and the setting stays the same for all
            // rounds.
            config.values["big"] = { Evaluator::ValueTypeIntList, big + "]" };
            // The number of sorts varies so that the work runs out at different points relative to
            // the read of the outline.
            for (int spent = 1; spent <= 3; ++spent)
            {
                SCOPED_TRACE(spent);
                std::string polygon = "[[0, 0]";
                // The number of points depends on the round, so each round's text is new to the
                // evaluator. With the same text every time, a list kept from an earlier round
                // could answer and the failing read would not be repeated. Round 1 has the first
                // point plus 100000 more, which makes 100001.
                for (int i = 1; i < 100000 + spent; ++i)
                {
                    polygon += ", [" + std::to_string(i) + ", " + std::to_string(i) + "]";
                }
                config.values["outline"] = { Evaluator::ValueTypePolygon, polygon + "]" };
                std::string expression;
                for (int i = 0; i < spent; ++i)
                {
                    // A list that isn't empty counts as true, so "and" goes on to the next operand
                    // and each sort is carried out. For two rounds of spending the expression is
                    // "sorted(big) and sorted(big) and len(outline)", which reads the outline
                    // last.
                    expression += "sorted(big) and ";
                }
                const Outcome tired = evaluate(config, expression + "len(outline)");
                EXPECT_TRUE(contains(tired.error, "too much work")) << tired.result << tired.error;
                // The same setting text is read again without the sorts. The evaluation has a
                // bound of its own, so this read has to succeed.
                const Outcome fresh = evaluate(config, "len(outline)");
                EXPECT_EQ(fresh.result, std::to_string(100000 + spent)) << fresh.error;
            }
        });
}

// Under the address sanitizer freed memory is held back for a while and
// shadow memory is mapped beside it: the resident size no longer tells what
// the evaluator keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Reached by a compiler that reports the sanitizer through __has_feature and not through the macro
// above. The check is nested in its own #if because a compiler without __has_feature could not
// parse the call, even behind a defined() test on the same line.
constexpr bool kResidentSizeTells = false;
#else
// The compiler knows __has_feature and says that the sanitizer is off.
constexpr bool kResidentSizeTells = true;
#endif
#else
// Neither way of asking exists here, so the build is taken as one without the sanitizer.
constexpr bool kResidentSizeTells = true;
#endif

//! Resident memory of this process in megabytes.
long residentMegabytes()
{
    long pages = 0;
    long resident = 0;
    // On Linux this file is one line of counts in pages: the total size of the process first, then
    // its resident part.
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm != nullptr)
    {
        // The total is read only to get past it. Unless both numbers are read, the count goes back
        // to 0, the same answer as when the file can't be opened.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        {
            resident = 0;
        }
        std::fclose(statm);
    }
    // The multiplication comes first, since a page size divided by a megabyte is 0 in whole
    // numbers. With pages of 4096 bytes, 25600 pages give 100. Parts of a megabyte are dropped.
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

TEST(ExpressionModule, WhatIsKeptForLaterEvaluationsHasAMemoryBound)
{
    runWithEvaluator(
        []
        {
            // Many printers' polygons and many long formulas, each read once,
            // as a session that goes through many profiles reads them: what
            // is kept of them for a later read stays near a hundred megabytes
            // (it grew to 250 for the polygons alone, and to gigabytes for the
            // formulas).
            FakeConfig config;
            config.values["a"] = { Evaluator::ValueTypeInt, "1" };
            // One evaluation before measuring, so that what the first one sets up counts as part
            // of the base and not as growth. A failed ASSERT returns from this lambda only, so the
            // evaluator is still shut down afterwards.
            ASSERT_EQ(evaluate(config, "a").code, 0);
            const long before = residentMegabytes();
            for (int printer = 0; printer < 40; ++printer)
            {
                std::string polygon = "[[";
                for (int i = 0; i < 40000; ++i)
                {
                    // The printer's number shifts the first coordinate, which gives each of the 40
                    // texts different content: printer 0 starts with [0, 0], printer 1 with [1,
                    // 0]. Equal texts could be kept once and would not test the bound.
                    polygon += (i > 0 ? ", [" : "[") + std::to_string(i + printer) + ", " + std::to_string(i) + "]";
                }
                polygon += "]]";
                config.values["machine_disallowed_areas"] = { Evaluator::ValueTypePolygons, polygon };
                const Outcome outcome = evaluate(config, "len(machine_disallowed_areas[0])");
                ASSERT_EQ(outcome.result, "40000") << outcome.error;
            }
            for (int formula = 0; formula < 150; ++formula)
            {
                // The list has the first "a", 3000 more and the formula's number at its end, so
                // its length is 3002. That last number makes each of the 150 formulas a different
                // text.
                std::string expression = "len([a";
                for (int i = 0; i < 3000; ++i)
                {
                    expression += ", a";
                }
                expression += ", " + std::to_string(formula) + "])";
                const Outcome outcome = evaluate(config, expression);
                ASSERT_EQ(outcome.result, "3002") << outcome.error;
            }
            if (kResidentSizeTells)
            {
                // Only the growth since the first evaluation is compared. The limit lies well
                // above the hundred megabytes expected to be kept, because resident size also
                // moves with the allocator and with memory in passing use.
                EXPECT_LT(residentMegabytes() - before, 200);
            }
        });
}

// The expression is the bare name of the setting, so nothing but reading it can fail. An empty
// text is an error for a float, although the same text under the list code reads as an empty list
// in the first test.
TEST(ExpressionModule, SettingTextsThatDoNotFitTheirTypeAreErrorsNamingTheSetting)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            config.values = {
                { "count", { Evaluator::ValueTypeInt, "three" } },
                { "width", { Evaluator::ValueTypeFloat, "" } },
                { "flag", { Evaluator::ValueTypeBool, "maybe" } },
                { "points", { Evaluator::ValueTypePolygon, "square" } },
            };
            for (const char* key : { "count", "width", "flag", "points" })
            {
                const Outcome outcome = evaluate(config, key);
                EXPECT_EQ(outcome.code, -2) << key;
                // The name is looked for in its quotes and after the error's class, so a message
                // that merely mentions the key somewhere else does not pass.
                EXPECT_TRUE(contains(outcome.error, std::string("ExpressionError: setting '") + key + "'"))
                    << outcome.error;
            }
        });
}

TEST(ExpressionModule, OperatorsAndBuiltInFunctionsBehaveAsInPython)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            config.values["layer_height"] = { Evaluator::ValueTypeFloat, "0.2" };
            config.values["speed_print"] = { Evaluator::ValueTypeFloat, "60" };
            config.values["infill_sparse_density"] = { Evaluator::ValueTypeFloat, "20" };
            config.values["adhesion_type"] = { Evaluator::ValueTypeString, "raft" };
            // A comma at the top level makes a tuple, which lets one case check several operators.
            // -7 // 2 is -4 because Python rounds down, not towards zero. The rounding calls hide
            // the last binary digits: 0.2 * 3 is slightly more than 0.6, and round(..., 2) brings
            // it back to "0.6".
            const Case cases[] = {
                { "  1 + 2 * 3 - 4 / 8", "6.5" },
                { "7 // 2, 7 % 2, -7 // 2, 2 ** 10", "(3, 1, -4, 1024)" },
                { "speed_print / 2 if adhesion_type == 'raft' else speed_print", "30.0" },
                { "0 < infill_sparse_density <= 20 != 21", "True" },
                { "adhesion_type in ['brim', 'raft'] and not adhesion_type not in ('raft',)", "True" },
                { "0 or '' or 'fallback'", "fallback" },
                { "1 and 0", "0" },
                { "round(layer_height * 3, 2)", "0.6" },
                { "int(speed_print * 1.5)", "90" },
                { "max(1, 4, 2), min([3, 5]), abs(-2.5)", "(4, 3, 2.5)" },
                { "sorted([3, 1, 2])[::-1]", "[3, 2, 1]" },
                { "'abcdef'[1:4], [1, 2, 3][-1]", "('bcd', 3)" },
                { "str(12) + 'mm', float('1.5'), bool(0)", "('12mm', 1.5, False)" },
                { "any([0, 0, 1]), all([]), tuple([1]), list('ab')", "(True, True, (1,), ['a', 'b'])" },
                { "math.ceil(infill_sparse_density / 7)", "3" },
                { "round(math.sqrt(2) * math.cos(math.pi / 4), 6)", "1.0" },
                { "math.floor(-0.5), math.radians(180) == math.pi", "(-1, True)" },
                { "[layer_height, 2 * layer_height][1]", "0.4" },
                { "None", "None" },
            };
            for (const Case& c : cases)
            {
                const Outcome outcome = evaluate(config, c.expression);
                EXPECT_EQ(outcome.code, 0) << c.expression << "\n" << outcome.error;
                EXPECT_EQ(outcome.result, c.expected) << c.expression;
            }
            // Settings are looked up only when their branch is taken.
            config.asked.clear();
            // missing_setting has no value in the configuration, so these two expressions can
            // succeed only if the untaken operand is left alone.
            EXPECT_EQ(evaluate(config, "1 if True else missing_setting").result, "1");
            EXPECT_EQ(evaluate(config, "True or missing_setting").result, "True");
            // The configuration records every key it is asked for, found or not, so an empty
            // record proves that no lookup took place. It was cleared just before because the
            // cases above filled it.
            EXPECT_TRUE(config.asked.empty());
        });
}

TEST(ExpressionModule, OtherFunctionsGoToTheConfigurationWithArgumentsNumberedInJson)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            config.values["adhesion_extruder_nr"] = { Evaluator::ValueTypeInt, "1" };
            config.function = [](const std::string& name, const std::string&) -> std::optional<FakeConfig::Answer>
            {
                if (name == "extruderValue")
                {
                    return FakeConfig::Answer{ Evaluator::ValueTypeFloat, "0.3" };
                }
                if (name == "extruderValues")
                {
                    return FakeConfig::Answer{ Evaluator::ValueTypeIntList, "[200,215]" };
                }
                if (name == "getExtruderMaterialName")
                {
                    return FakeConfig::Answer{ Evaluator::ValueTypeString, "PEEK" };
                }
                return std::nullopt;
            };
            // The first argument is a setting. It is evaluated before the call, so the
            // configuration receives the number 1 and not the setting's name.
            EXPECT_EQ(evaluate(config, "extruderValue(adhesion_extruder_nr, 'layer_height') * 2").result, "0.6");
            EXPECT_EQ(evaluate(config, "max(extruderValues('material_print_temperature'))").result, "215");
            EXPECT_EQ(evaluate(config, "getExtruderMaterialName() == 'PEEK'").result, "True");
            // The arguments form a JSON object whose keys are their positions, counted from 1 and
            // written as strings. Numbers and texts keep their JSON kinds, and a call without
            // arguments passes an empty object.
            const std::vector<std::pair<std::string, std::string>> expected = {
                { "extruderValue", R"({"1": 1, "2": "layer_height"})" },
                { "extruderValues", R"({"1": "material_print_temperature"})" },
                { "getExtruderMaterialName", "{}" },
            };
            // Order and number of calls count as well as their content. The comparison has to come
            // before the failing calls below, since those may add to the record.
            EXPECT_EQ(config.calls, expected);

            // A function the configuration does not know, or that fails, answers
            // (0, "") and the expression fails naming it.
            const Outcome unknown = evaluate(config, "getUsedExtruders()");
            EXPECT_EQ(unknown.code, -2);
            EXPECT_TRUE(contains(unknown.error, "ExpressionError: function 'getUsedExtruders' is unknown or failed"))
                << unknown.error;
            // The configuration does know extruderValue, so the failure comes from the argument:
            // JSON has no way to write infinity.
            const Outcome not_finite = evaluate(config, "extruderValue(math.inf, 'x')");
            EXPECT_EQ(not_finite.code, -2);
            EXPECT_TRUE(contains(not_finite.error, "not a finite number")) << not_finite.error;
        });
}

TEST(ExpressionModule, UnsafeExpressionsAreRefusedBeforeAnythingRuns)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            config.values["layer_height"] = { Evaluator::ValueTypeFloat, "0.2" };
            // Answers every name with success. Were a name such as open or eval passed on as a
            // configuration function, the expression would return "ran" with code 0 and the case
            // would fail.
            config.function = [](const std::string&, const std::string&)
            { return std::optional<FakeConfig::Answer>(FakeConfig::Answer{ Evaluator::ValueTypeString, "ran" }); };
            // The list goes by the form of an expression and not by what it would do: 1 << 3 and 1
            // is 1 are harmless and still refused. Names of functions and of math are accepted
            // only where they are used as such, so min or math alone is an error.
            const char* refused[] = {
                "__import__('os')",
                "__import__('os').system('echo unsafe')",
                "layer_height.real",
                "(1).__class__",
                "''.__class__.__mro__[1].__subclasses__()",
                "math.__dict__",
                "math.sys",
                "math",
                "[x for x in [layer_height]]",
                "[c.__class__ for c in [1]]",
                "{x for x in [1]}",
                "{x: 1 for x in [1]}",
                "sum(x for x in [1, 2])",
                "lambda: 1",
                "(lambda: layer_height)()",
                "(y := 1)",
                "f'{layer_height}'",
                "{'a': 1}",
                "max(*[1, 2])",
                "sorted([1], key=abs)",
                "open('/etc/passwd')",
                "eval('1')",
                "exec('x = 1')",
                "getattr(math, 'pi')",
                "globals()",
                "__builtins__",
                "'%s' % layer_height",
                "b'bytes'",
                "min",
                "layer_height[0]",
                "1 << 3",
                "1 is 1",
            };
            for (const char* expression : refused)
            {
                const Outcome outcome = evaluate(config, expression);
                EXPECT_EQ(outcome.code, -2) << expression << " gave " << outcome.result;
                EXPECT_TRUE(contains(outcome.error, "eval_config.ExpressionError:")) << expression << "\n"
                                                                                     << outcome.error;
            }
            // The results can't show a call made before an expression was refused, so the record
            // of calls is checked too.
            EXPECT_TRUE(config.calls.empty()) << "nothing refused may reach the configuration's functions";
        });
}

TEST(ExpressionModule, PowersWithoutARealValueAreRefused)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            // A negative value, so that one of the powers gets its base from a setting rather than
            // from a literal.
            config.values["layer_height"] = { Evaluator::ValueTypeFloat, "-1" };
            // Python answers a negative base with a fractional exponent by a complex number. That
            // includes (-8) ** (1 / 3): the exponent is a float near a third, so the real root -2
            // is not what Python gives. Two cases place the power inside a list and inside str,
            // where looking at the final result alone would miss it.
            for (const char* expression : { "(-1) ** 0.5", "[1, (-1) ** 0.5]", "(-8) ** (1 / 3)", "layer_height ** 0.5",
                                            "str((-1) ** 0.5)" })
            {
                const Outcome outcome = evaluate(config, expression);
                EXPECT_EQ(outcome.code, -2) << expression << " gave " << outcome.result;
                EXPECT_TRUE(contains(outcome.error, "no real value")) << expression << "\n" << outcome.error;
            }
            // The neighbours that must keep working: a negative base with a whole exponent, a
            // negative exponent, and a fractional exponent on a positive base.
            const Case cases[] = { { "(-1) ** 2", "1" }, { "2 ** -1", "0.5" }, { "(-2.0) ** 3", "-8.0" },
                                   { "4 ** 0.5", "2.0" } };
            for (const Case& c : cases)
            {
                EXPECT_EQ(evaluate(config, c.expression).result, c.expected) << c.expression;
            }
        });
}

TEST(ExpressionModule, ExpressionsThatWouldExhaustMemoryOrStackFailCleanly)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            // Nests the source text itself, whereas the long sum below has no brackets and nests
            // only once parsed: each + takes the whole sum before it as its left operand.
            const std::string deep_parentheses = std::string(5000, '(') + "1" + std::string(5000, ')');
            std::string long_sum = "1";
            for (int i = 0; i < 20000; ++i)
            {
                long_sum += "+1";
            }
            // Repeats the term count times with the separator between: joined("x", ",", 3) gives
            // "x,x,x". A count of 1 or less still gives the term once.
            auto joined = [](const std::string& term, const std::string& separator, int count)
            {
                std::string text = term;
                for (int i = 1; i < count; ++i)
                {
                    text += separator + term;
                }
                return text;
            };
            // 1000 rows of 998 zeros, 998,000 numbers in all. The term is accepted by itself, so
            // the cases that use it fail through what is done with it or how often.
            const std::string big_lists = "[[0] * 998] * 1000";
            // The evaluator holds one lock for the whole process while it runs,
            // so each of these must end soon, and most of them with an error.
            const struct
            {
                // A std::string and not a pointer as in Case, because many of these expressions
                // are put together at run time.
                std::string expression;
                std::string expected; //!< the result, or a part of the error text
                bool fails;
            } cases[] = {
                { "9 ** 9 ** 9", "too large", true },
                { "2 ** 200000", "too large", true },
                { "'a' * 10 ** 9", "too long", true },
                { "[[0] * 1000] * 1000 * 1000", "too long", true },
                { "(2 ** 9000) * (2 ** 9000)", "too large", true },
                { deep_parentheses, "nested", true },
                { long_sum, "nested too deeply", true },
                { std::string(40000, '-') + "1", "nested too deeply", true },
                { "round(12345, -10 ** 8)", "0", false },
                { "round(12345, -10 ** 100) + round(1.5, -10 ** 8)", "0.0", false },
                { "len(sum([[1] * 99] * 10000, []))", "too long", true },
                { "len(sum([[1] * 99] * 5000, []))", "495000", false },
                { joined("'a' * 999999", " + ", 300), "too long", true },
                { joined("[0] * 999999", " + ", 300), "too long", true },
                { "[" + joined("'a' * 999999", ", ", 300) + "]", "too much work", true },
                { joined("('a' * 999999)[::-1]", " and ", 300), "too much work", true },
                { joined("(" + big_lists + " == " + big_lists + ")", " and ", 300), "too much work", true },
                { joined("len(max(" + big_lists + "))", " and ", 300), "too much work", true },
                { joined("sum([0.5] * 999999)", " + ", 300), "too much work", true },
                { joined("len(str(2 ** 13999))", " and ", 4000), "too much work", true },
                { joined("1", " and ", 60000), "too much work", true }, // refused before it is parsed
                { "str(" + big_lists + " * 2)", "too long", true },
                { "int('1' * 100000)", "too many digits", true },
                // A value's text is bounded, and made no further than the bound.
                { "[1.2345678901234567e-300] * 999999", "text is too long", true },
                { "str([1.2345678901234567e-300] * 999999)", "text is too long", true },
                { "'a' * 999999 + 'b' * 999", "too long", true },
                { "len(str([0.5] * 100000))", "500000", false },
                // Parsing is priced as it costs: such lists are refused before they are parsed.
                { "[" + joined("a[0]", ",", 49800) + "]", "needs too much work to parse", true },
                { "[" + joined("-1", ",", 83000) + "]", "needs too much work to parse", true },
                { "f(" + joined("x", ",", 60000) + ")", "needs too much work to parse", true },
                // A long text literal costs far less than code.
                { "len('" + std::string(200000, 'x') + "')", "200000", false },
                { "len(f'{" + joined("1", "+", 30000) + "}')", "needs too much work to parse", true },
            };
            // The terms joined by "and" are all true, so none of them cuts the evaluation short.
            // The cases that succeed sit close to ones that fail: 5000 lists of 99 numbers sum to
            // 495000 elements, while 10000 such lists are too long. The text of 100,000 times 0.5
            // has 300,000 characters of numbers, 199,998 of separators and 2 brackets, which is
            // 500000.
            for (const auto& c : cases)
            {
                // The steady clock does not jump when the system time is set, so the measured time
                // can't be wrong for that reason.
                const auto start = std::chrono::steady_clock::now();
                const Outcome outcome = evaluate(config, c.expression);
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // A normal evaluation takes well under a millisecond.
                EXPECT_LT(seconds, 10.0) << c.expression.substr(0, 60);
                if (c.fails)
                {
                    EXPECT_EQ(outcome.code, -2) << c.expression.substr(0, 60);
                    EXPECT_TRUE(contains(outcome.error, "ExpressionError")) << c.expression.substr(0, 60) << "\n"
                                                                            << outcome.error;
                    EXPECT_TRUE(contains(outcome.error, c.expected)) << c.expression.substr(0, 60) << "\n"
                                                                     << outcome.error;
                    // Some of the expressions have hundreds of thousands of characters, and the
                    // message must not carry them whole. For the same reason the test prints only
                    // their first 60.
                    EXPECT_LT(outcome.error.size(), 4000u) << c.expression.substr(0, 60);
                }
                else
                {
                    EXPECT_EQ(outcome.code, 0) << c.expression.substr(0, 60) << "\n" << outcome.error;
                    EXPECT_EQ(outcome.result, c.expected) << c.expression.substr(0, 60);
                }
            }
            // An ordinary list after all the refused ones: the evaluator has to go on working in
            // the same process.
            EXPECT_EQ(evaluate(config, "len([[0] * 500] * 1000)").result, "1000");
            // A large list's text, made piece by piece, is the one Python writes.
            std::string pairs = "[";
            for (int i = 0; i < 6000; ++i)
            {
                // One operand has to be a std::string, since two character pointers can't be
                // added. Each round writes three elements, and the separator is left out before
                // the first, so the text matches a list of 18,000 elements.
                pairs += (i != 0 ? ", " : "") + std::string("(1,), (), ['a', -2.5, True]");
            }
            pairs += "]";
            EXPECT_EQ(evaluate(config, "[(1,), (), ['a', -2.5, True]] * 6000").result, pairs);
            // The number has 4215 digits. One such conversion is allowed, while 4000 of them
            // joined in a case above run out of work.
            EXPECT_EQ(evaluate(config, "len(str(2 ** 13999)) > 4000").result, "True");
        });
}

TEST(ExpressionModule, SettingsThatReadEachOtherManyTimesOverShareOneBound)
{
    runWithEvaluator(
        []
        {
            // Each level reads the next four times: 4^10 evaluations in all.
            FakeConfig config;
            const std::string names = "abcdefghijk";
            // Stops one letter before the end, so k gets no expression. It has a plain value
            // instead, which ends the chain.
            for (size_t i = 0; i + 1 < names.size(); ++i)
            {
                const std::string next(1, names[i + 1]);
                // For a this gives "b + b + b + b". Each read of b makes the configuration call
                // Eval again from within GetValue, while the outer evaluation is still running.
                config.expressions[std::string(1, names[i])] = next + " + " + next + " + " + next + " + " + next;
            }
            config.values["k"] = { Evaluator::ValueTypeFloat, "1" };
            // From d to k there are seven levels, and 4^7 is 16384. The result is a float because
            // k is one.
            EXPECT_EQ(evaluate(config, "d").result, "16384.0") << "a few thousand evaluations are fine";

            const auto start = std::chrono::steady_clock::now();
            // Starting at a there are ten levels, and 4^10 is 1048576. Each nested evaluation is
            // small by itself, so only a bound shared by all of them can stop this.
            const Outcome outcome = evaluate(config, "a");
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(seconds, 10.0);
            EXPECT_EQ(outcome.code, -2);
            // The work may run out deep inside, where the configuration answers a null pointer for
            // the failed setting. The outermost error still has to name the real cause.
            EXPECT_TRUE(contains(outcome.error, "too much work")) << outcome.error;
            // The next evaluation has its own bound again.
            EXPECT_EQ(evaluate(config, "k * 2").result, "2.0");
        });
}

TEST(ExpressionModule, ErrorTextsShowAtMostTheStartOfALongExpressionOrText)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            const std::string long_text(200000, 'x');
            config.values["long_number"] = { Evaluator::ValueTypeFloat, long_text };
            config.values["long_list"] = { Evaluator::ValueTypeIntList, long_text };
            // The long text reaches the message in four ways: as the expression itself, as a
            // setting read as a number, as a setting read as a list, and through an error raised
            // by Python.
            const std::string cases[] = {
                "1 + (" + long_text, // not valid: the message names the expression
                "long_number",
                "long_list",
                "float('" + long_text + "')", // Python's own message holds the whole text
            };
            for (const std::string& expression : cases)
            {
                const Outcome outcome = evaluate(config, expression);
                EXPECT_EQ(outcome.code, -2);
                EXPECT_LT(outcome.error.size(), 4000u) << outcome.error.substr(0, 300);
                // A short message alone could also be one that leaves the text out. These words
                // show that its start was kept and its full length stated.
                EXPECT_TRUE(contains(outcome.error, "cut")) << outcome.error.substr(0, 300);
                EXPECT_TRUE(contains(outcome.error, "characters in all")) << outcome.error.substr(0, 300);
            }
        });
}

} // namespace

namespace
{

// The refusal has to come when the setting is read, before an operator gets at the value. Two of
// the expressions would be very costly if the value were let through.
TEST(ExpressionModule, ListSettingsHoldingSetsDictsBytesOrComplexNumbersAreRefusedWhereRead)
{
    runWithEvaluator(
        []
        {
            // A set of the numbers 0 to 49999. polyS holds it twice, so comparing its two elements
            // means comparing two equal large sets.
            std::string big_set = "{0";
            for (int i = 1; i < 50000; ++i)
            {
                big_set += "," + std::to_string(i);
            }
            big_set += "}";
            FakeConfig config;
            config.values = {
                { "polyS", { Evaluator::ValueTypePolygons, "[" + big_set + "," + big_set + "]" } },
                { "dicts", { Evaluator::ValueTypeIntList, "[{1: 2}]" } },
                { "raw", { Evaluator::ValueTypeIntList, "[b'xxxxxxxxxx']" } },
                { "complex", { Evaluator::ValueTypeIntList, "[[1j]]" } },
                { "nothing", { Evaluator::ValueTypeIntList, "[None]" } },
                { "untyped", { Evaluator::ValueTypeNone, "[(1, {2})]" } },
                { "fine", { Evaluator::ValueTypePolygons, "[[[0, 0.5], [1, 2]], ('a', True)]" } },
            };
            // The setting's name and the kind of value are kept apart from the expression because
            // both must appear in the message.
            const struct
            {
                const char* expression;
                const char* key;
                const char* what;
            } cases[] = {
                { "[polyS[0]] * 1000000 == [polyS[1]] * 1000000", "polyS", "a set" },
                { "dicts", "dicts", "a dict" },
                { "raw[0] * 150000000", "raw", "bytes" },
                { "complex", "complex", "a complex number" },
                { "nothing", "nothing", "None" },
                { "untyped", "untyped", "a set" },
            };
            // In "untyped" the set sits in a tuple inside a list and the setting has no type, so
            // the check has to go down through the nesting and cover untyped texts as well. The
            // repetitions by a million or more are never reached, since the setting fails first.
            for (const auto& c : cases)
            {
                const Outcome outcome = evaluate(config, c.expression);
                EXPECT_EQ(outcome.code, -2) << c.expression;
                EXPECT_TRUE(contains(outcome.error, std::string("setting '") + c.key + "' holds " + c.what))
                    << outcome.error.substr(0, 500);
            }
            const Outcome fine = evaluate(config, "fine");
            EXPECT_EQ(fine.code, 0) << fine.error;
            // Shows what stays allowed: numbers, texts, bools, lists and tuples. The inner tuple
            // remains a tuple, as only the outermost brackets are turned into a list.
            EXPECT_EQ(fine.result, "[[[0, 0.5], [1, 2]], ('a', True)]");
        });
}

} // namespace
