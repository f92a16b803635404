// ProgressEstimator family: turns the step of a sub-task into the fraction of
// its stage (linear, or over several weighted sub-stages).
#include "progress/progress_estimator.h"

namespace plyra
{

// The linear estimator divides steps by a fixed count, while the staged one blends the current
// stage's own estimate with the weight of the stages already left. Its constructor sums all
// weights once, enterNextStage advances the index and books the weight of the stage it leaves, and
// progress only reads that state.
double ProgressEstimatorLinear::progress(int current_step)
{
    if (step_count == 0)
    {
        return 1.0;
    }
    return static_cast<double>(current_step) / static_cast<double>(step_count);
}

ProgressStageEstimator::ProgressStageEstimator(const std::vector<double>& weights)
{
    stages.reserve(weights.size());
    for (double weight : weights)
    {
        stages.push_back({ weight, nullptr });
        total_weight += weight;
    }
}

void ProgressStageEstimator::enterNextStage(ProgressEstimator* estimator)
{
    enterNextStage(std::unique_ptr<ProgressEstimator>(estimator));
}

void ProgressStageEstimator::enterNextStage(std::unique_ptr<ProgressEstimator> estimator)
{
    // The cast comes before the subtraction, so an empty list gives -1, which current_stage
    // already equals, and no stage is indexed.
    if (current_stage >= static_cast<int>(stages.size()) - 1)
    {
        return; // estimator is freed here
    }
    if (current_stage >= 0)
    {
        finished_weight += stages[current_stage].weight;
    }
    ++current_stage;
    stages[current_stage].estimator = std::move(estimator);
}

double ProgressStageEstimator::progress(int current_step)
{
    if (! (total_weight > 0.0))
    {
        return 0.0;
    }
    if (current_stage < 0 || ! stages[current_stage].estimator)
    {
        return finished_weight / total_weight;
    }
    const Stage& stage = stages[current_stage];
    return (stage.estimator->progress(current_step) * stage.weight + finished_weight) / total_weight;
}

} // namespace plyra
