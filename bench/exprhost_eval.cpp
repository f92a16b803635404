// Setting-expression evaluation: microseconds per Eval of a trivial
// expression, of one with ten nested look-ups (each setting's value is an
// expression that reads the next, as profile values do), and of one with ten
// look-ups side by side.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include <exprhost/evaluator.h>
#include <exprhost/value_type.h>

namespace
{

//! Answers literal settings, and evaluates expression settings through Eval
//! the way the slice configuration does.
class BenchConfig : public IConfigData
{
public:
    std::map<std::string, std::string> literals;
    std::map<std::string, std::string> expressions;

    const char* GetValue(const char* key, int* type) override
    {
        *type = Evaluator::ValueTypeInt;
        if (auto it = literals.find(key); it != literals.end())
        {
            buffer_ = it->second;
            return buffer_.c_str();
        }
        if (auto it = expressions.find(key); it != expressions.end())
        {
            char* result = nullptr;
            if (Eval(this, it->second.c_str(), &result, nullptr) != 0)
            {
                return nullptr;
            }
            buffer_ = result;
            return buffer_.c_str();
        }
        return nullptr;
    }

    const char* CustomFunction(const char*, const char*, int*) override { return nullptr; }

private:
    std::string buffer_;
};

void evaluateRepeatedly(benchmark::State& state, BenchConfig& config, const char* expression, const char* expected)
{
    for (auto _ : state)
    {
        char* result = nullptr;
        char* error = nullptr;
        if (Eval(&config, expression, &result, &error) != 0 || std::string(result) != expected)
        {
            state.SkipWithError(error != nullptr ? error : "wrong result");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}

void TrivialEval(benchmark::State& state)
{
    BenchConfig config;
    evaluateRepeatedly(state, config, "1", "1");
}

void EvalWithTenNestedLookups(benchmark::State& state)
{
    // s1 -> s2 -> ... -> s10: nine nested evaluations inside the outer one.
    BenchConfig config;
    for (int i = 1; i < 10; ++i)
    {
        config.expressions["s" + std::to_string(i)] = "s" + std::to_string(i + 1) + " + 1";
    }
    config.literals["s10"] = "1";
    evaluateRepeatedly(state, config, "s1 + 0", "10");
}

void EvalWithTenLookupsSideBySide(benchmark::State& state)
{
    BenchConfig config;
    std::string expression;
    for (int i = 1; i <= 10; ++i)
    {
        config.literals["s" + std::to_string(i)] = "1";
        expression += (i == 1 ? "s" : " + s") + std::to_string(i);
    }
    evaluateRepeatedly(state, config, expression.c_str(), "10");
}

BENCHMARK(TrivialEval)->Unit(benchmark::kMicrosecond);
BENCHMARK(EvalWithTenNestedLookups)->Unit(benchmark::kMicrosecond);
BENCHMARK(EvalWithTenLookupsSideBySide)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    if (InitEvaluator() != 0)
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    UninitEvaluator();
    benchmark::Shutdown();
    return 0;
}
