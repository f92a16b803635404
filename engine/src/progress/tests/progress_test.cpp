// Tests of progress reporting: stage weights, the receiver and the estimators.
#include "plyra/slice.h"
#include "progress/progress.h"
#include "progress/progress_estimator.h"
#include "utils/logoutput.h"
#include "utils/time_keeper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace plyra
{
namespace
{

// Checks the overall fraction against sums worked out by hand from the weight table, and the
// estimators against short weight lists. Recorder plays the host: it stores each fraction before
// it throws on request, so a failing receiver has still been reached. The receiver is
// process-wide, so each test that sets one clears it again before it ends. Log output is judged by
// capturing standard error, and CountedEstimator tracks ownership by counting constructions
// against destructions.
class Recorder : public IProgresFeedback
{
public:
    std::vector<float> fractions;
    bool fail = false;
    void progress(float fraction) override
    {
        fractions.push_back(fraction);
        if (fail)
        {
            throw std::runtime_error("host receiver failed");
        }
    }
};

TEST(Progress, StageFractionsFollowTheWeights)
{
    Progress::init();
    // 6.802 is the weight before this stage (0 + 5.269 + 1.533) and 284.342 the sum of all seven,
    // so half of the stage gives about 0.150.
    EXPECT_FLOAT_EQ(Progress::fraction(Progress::Stage::INSET_SKIN, 5, 10), static_cast<float>((0.5 * 71.811 + 6.802) / 284.342));
    EXPECT_FLOAT_EQ(Progress::fraction(Progress::Stage::FINISH, 1, 1), 1.0f);
    EXPECT_FLOAT_EQ(Progress::fraction(Progress::Stage::SLICING, 0, 4), 0.0f);
    // With no step done, only the five earlier stages count: 78.613 + 51.009 = 129.622.
    EXPECT_FLOAT_EQ(Progress::fraction(Progress::Stage::EXPORT, 0, 1), static_cast<float>(129.622 / 284.342));
}

TEST(Progress, ATotalOfZeroSendsAFiniteFractionToTheHost)
{
    Progress::init();
    auto recorder = std::make_shared<Recorder>();
    Progress::setReceiver(recorder);
    Progress::messageProgress(Progress::Stage::SUPPORT, 0, 0);
    Progress::messageProgress(Progress::Stage::SUPPORT, 3, -2);
    // The test's own shared pointer keeps the recorder alive, so its fractions can still be read
    // after this.
    Progress::setReceiver(nullptr);
    ASSERT_EQ(recorder->fractions.size(), 2u);
    for (float fraction : recorder->fractions)
    {
        EXPECT_TRUE(std::isfinite(fraction));
        // Both totals, 0 and -2, take the finished-stage branch, so the 3 steps of the second call
        // play no part and each report is about 0.456.
        EXPECT_FLOAT_EQ(fraction, static_cast<float>((51.009 + 78.613) / 284.342));
    }
}

TEST(Progress, AThrowingReceiverCostsOneErrorLineAndTheReportGoesOn)
{
    Progress::init();
    auto recorder = std::make_shared<Recorder>();
    recorder->fail = true;
    Progress::setReceiver(recorder);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Progress::messageProgress(Progress::Stage::SLICING, 1, 2));
    // The exact match also requires that progress lines are switched off, as one would follow the
    // error line here.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] Unknown exception\n");
    Progress::setReceiver(nullptr);
}

TEST(Progress, StageMarksRestartTheTimerAndLogOnlyWhenVerbose)
{
    TimeKeeper timer;
    // Set far below the clock reading, so that a restart shows as an increase.
    timer.start_time = -100.0;
    testing::internal::CaptureStderr();
    Progress::messageProgressStage(Progress::Stage::EXPORT, &timer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The timer restarts even though the log lines were suppressed.
    EXPECT_GT(timer.start_time, -100.0);

    increaseVerboseLevel();
    testing::internal::CaptureStderr();
    Progress::messageProgressStage(Progress::Stage::EXPORT, &timer);
    // FINISH closes the export timing but announces no stage of its own, hence the check that
    // "Starting process" is absent.
    Progress::messageProgressStage(Progress::Stage::FINISH, &timer);
    Progress::messageProgressStage(Progress::Stage::EXPORT, nullptr);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("Progress: support accomplished in "), std::string::npos) << lines;
    EXPECT_NE(lines.find("Starting export...\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Progress: export accomplished in "), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Starting process"), std::string::npos) << lines;
}

// Counts live instances, to see that every handed-over estimator is freed.
class CountedEstimator : public ProgressEstimator
{
public:
    static int alive;
    CountedEstimator()
    {
        ++alive;
    }
    ~CountedEstimator() override
    {
        --alive;
    }
    double progress(int step) override
    {
        return step / 10.0;
    }
};
int CountedEstimator::alive = 0;

TEST(ProgressStageEstimator, WeighsTheCurrentStageAndFreesEveryEstimator)
{
    {
        ProgressStageEstimator estimator({ 22.953, 48.858 });
        estimator.enterNextStage(new ProgressEstimatorLinear(4));
        EXPECT_DOUBLE_EQ(estimator.progress(2), 0.5 * 22.953 / 71.811);
        estimator.enterNextStage(new ProgressEstimatorLinear(2));
        // Entering the second stage books the full 22.953 of the first, although its last report
        // stood at step 2 of 4.
        EXPECT_DOUBLE_EQ(estimator.progress(1), (0.5 * 48.858 + 22.953) / 71.811);
        // Past the last stage: nothing changes, and the estimator is not leaked.
        estimator.enterNextStage(new CountedEstimator);
        // The rejected estimator dies inside the call, as the unique_ptr parameter still owns it
        // on the early return.
        EXPECT_EQ(CountedEstimator::alive, 0);
        EXPECT_DOUBLE_EQ(estimator.progress(1), (0.5 * 48.858 + 22.953) / 71.811);
        estimator.enterNextStage(new CountedEstimator);
    }
    {
        ProgressStageEstimator estimator({ 1.0 });
        estimator.enterNextStage(new CountedEstimator);
        // An accepted estimator lives as long as the stage list that holds it, so the count falls
        // only when the block ends.
        EXPECT_EQ(CountedEstimator::alive, 1);
    }
    EXPECT_EQ(CountedEstimator::alive, 0);
}

TEST(ProgressStageEstimator, ZeroStepsOrZeroWeightGiveFiniteFractions)
{
    ProgressEstimatorLinear none(0);
    EXPECT_DOUBLE_EQ(none.progress(0), 1.0);

    ProgressStageEstimator weightless({ 0.0, 0.0 });
    weightless.enterNextStage(new ProgressEstimatorLinear(0));
    // The weights sum to 0, so the guard answers before the division; 0 / 0 would be NaN.
    EXPECT_TRUE(std::isfinite(weightless.progress(0)));

    ProgressStageEstimator empty({});
    EXPECT_DOUBLE_EQ(empty.progress(3), 0.0);
    // With no stage to enter, this call leaves the index at -1 and frees the estimator.
    empty.enterNextStage(new ProgressEstimatorLinear(1));
    EXPECT_DOUBLE_EQ(empty.progress(3), 0.0);

    ProgressStageEstimator not_started({ 2.0 });
    EXPECT_DOUBLE_EQ(not_started.progress(1), 0.0);
}

} // namespace
} // namespace plyra
