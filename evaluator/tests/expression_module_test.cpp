// The expression module: setting texts by type code, the expression language,
// expression functions, and expressions refused before anything runs.
#include "evaluator_host.h"

namespace
{

using namespace exprhost_test;
using Evaluator::ValueType;

struct Case
{
    const char* expression;
    const char* expected;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(ExpressionModule, SettingTextsBecomeValuesByTheirTypeCode)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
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
                EXPECT_EQ(outcome.code, 0) << c.expression << "\n" << outcome.error;
                EXPECT_EQ(outcome.result, c.expected) << c.expression;
            }
        });
}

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
            EXPECT_EQ(evaluate(config, "1 if True else missing_setting").result, "1");
            EXPECT_EQ(evaluate(config, "True or missing_setting").result, "True");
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
            EXPECT_EQ(evaluate(config, "extruderValue(adhesion_extruder_nr, 'layer_height') * 2").result, "0.6");
            EXPECT_EQ(evaluate(config, "max(extruderValues('material_print_temperature'))").result, "215");
            EXPECT_EQ(evaluate(config, "getExtruderMaterialName() == 'PEEK'").result, "True");
            const std::vector<std::pair<std::string, std::string>> expected = {
                { "extruderValue", R"({"1": 1, "2": "layer_height"})" },
                { "extruderValues", R"({"1": "material_print_temperature"})" },
                { "getExtruderMaterialName", "{}" },
            };
            EXPECT_EQ(config.calls, expected);

            // A function the configuration does not know, or that fails, answers
            // (0, "") and the expression fails naming it.
            const Outcome unknown = evaluate(config, "getUsedExtruders()");
            EXPECT_EQ(unknown.code, -2);
            EXPECT_TRUE(contains(unknown.error, "ExpressionError: function 'getUsedExtruders' is unknown or failed"))
                << unknown.error;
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
            config.function = [](const std::string&, const std::string&)
            { return std::optional<FakeConfig::Answer>(FakeConfig::Answer{ Evaluator::ValueTypeString, "ran" }); };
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
            EXPECT_TRUE(config.calls.empty()) << "nothing refused may reach the configuration's functions";
        });
}

TEST(ExpressionModule, ExpressionsThatWouldExhaustMemoryOrStackFailCleanly)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            const std::string deep_parentheses = std::string(5000, '(') + "1" + std::string(5000, ')');
            std::string long_sum = "1";
            for (int i = 0; i < 20000; ++i)
            {
                long_sum += "+1";
            }
            const std::string cases[] = {
                "9 ** 9 ** 9",
                "2 ** 200000",
                "'a' * 10 ** 9",
                "[[0] * 1000] * 1000 * 1000",
                "(2 ** 90000) * (2 ** 90000)",
                deep_parentheses,
                long_sum,
                std::string(100000, '-') + "1",
            };
            for (const std::string& expression : cases)
            {
                const Outcome outcome = evaluate(config, expression);
                EXPECT_EQ(outcome.code, -2) << expression.substr(0, 40);
                EXPECT_TRUE(contains(outcome.error, "ExpressionError")) << expression.substr(0, 40) << "\n"
                                                                        << outcome.error;
            }
            EXPECT_EQ(evaluate(config, "len([[0] * 500] * 1000)").result, "1000");
        });
}

} // namespace
