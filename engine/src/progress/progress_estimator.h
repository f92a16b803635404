// ProgressEstimator family: turns the step of a sub-task into the fraction of
// its stage (linear, or over several weighted sub-stages).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace plyra
{

//! Maps a step count of some work to the fraction (0 to 1) of that work done.
class ProgressEstimator
{
public:
    virtual double progress(int current_step) = 0;
    virtual ~ProgressEstimator() = default;
};

//! step / step_count; a step count of 0 reports the work as done (1).
class ProgressEstimatorLinear final : public ProgressEstimator
{
public:
    explicit ProgressEstimatorLinear(uint32_t step_count)
        : step_count(step_count)
    {
    }

    double progress(int current_step) override;

private:
    uint32_t step_count;
};

/*!
 * Work in weighted sub-stages, entered one after the other, each with its
 * own estimator. Not thread-safe: the threads of one loop share it only under
 * the log lock.
 */
class ProgressStageEstimator final : public ProgressEstimator
{
public:
    explicit ProgressStageEstimator(const std::vector<double>& weights);

    /*!
     * Enters the next stage, which takes ownership of the estimator. Past the
     * last stage nothing changes and the estimator is deleted at once.
     */
    void enterNextStage(ProgressEstimator* estimator);
    void enterNextStage(std::unique_ptr<ProgressEstimator> estimator);

    /*!
     * (current stage's estimate × its weight + finished weights) / total
     * weight. Before the first stage, or with a total weight of 0, it reports
     * the finished share only (0 when nothing weighs anything).
     */
    double progress(int current_step) override;

private:
    struct Stage
    {
        double weight;
        std::unique_ptr<ProgressEstimator> estimator; // null until the stage is entered
    };

    std::vector<Stage> stages;
    double total_weight = 0.0;
    double finished_weight = 0.0;
    int current_stage = -1;
};

} // namespace plyra
