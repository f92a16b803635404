// Tests of the print-time estimator.
#include "export/time_estimate.h"

#include "settings/settings_base.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plyra
{

namespace
{

// Checks the estimator that turns planned moves into seconds per print feature. Moves go in
// through plan(), which fixes the limits for each block when it is added, and calculate() then
// returns the time booked for each feature. Limits must therefore be set before the moves they
// should govern. The tests also cover asking for times while moves are still being added, and
// reset(), which drops the blocks but keeps the position. This helper adds up all features, to
// show that no time lands in an unexpected slot.
double total(const PerFeatureTimes& times)
{
    double sum = 0.0;
    for (const double seconds : times)
    {
        sum += seconds;
    }
    return sum;
}

} // namespace

TEST(TimeEstimateCalculator, TenMillimetreMoveCruisesThenDecelerates)
{
    TimeEstimateCalculator estimator;
    estimator.plan({ 10.0, 0.0, 0.0, 0.0 }, 100.0, PrintFeatureType::WallOuter);
    const PerFeatureTimes times = estimator.calculate();

    ASSERT_EQ(estimator.getBlocks().size(), 1u);
    const TimeEstimateCalculator::PlannedMove& block = estimator.getBlocks().front();
    EXPECT_DOUBLE_EQ(block.entry_rate, 100.0); // half the jerk of 200
    EXPECT_NEAR(block.end_rate, 0.05, 1e-12);
    // The move enters at full speed, so there is no acceleration phase. Braking from 100 to 0.05
    // at 3000 mm/s² takes about 100² / (2 * 3000) = 1.6667 mm, which leaves 8.3333 of the 10 mm
    // for cruising.
    EXPECT_NEAR(block.decel_start_distance - block.accel_end_distance, 8.3333, 1e-3);
    const double cruise = 8.33333 / 100.0;
    // Braking time is the change of speed divided by the acceleration, about 0.033 s, on top of
    // about 0.083 s of cruising.
    const double decelerate = (100.0 - 0.05) / 3000.0;
    EXPECT_NEAR(times[toIndex(PrintFeatureType::WallOuter)], cruise + decelerate, 1e-5);
    EXPECT_NEAR(total(times), times[toIndex(PrintFeatureType::WallOuter)], 1e-12);
}

// The second call targets the position already reached, so it must not add a block of zero length.
TEST(TimeEstimateCalculator, MoveWithoutChangeAddsNothing)
{
    TimeEstimateCalculator estimator;
    estimator.plan({ 1.0, 2.0, 3.0, 4.0 }, 50.0, PrintFeatureType::Travel);
    estimator.plan({ 1.0, 2.0, 3.0, 4.0 }, 50.0, PrintFeatureType::Travel);
    EXPECT_EQ(estimator.getBlocks().size(), 1u);
    EXPECT_EQ(estimator.getPosition(), (TimeEstimateCalculator::Position{ 1.0, 2.0, 3.0, 4.0 }));
}

// Without X, Y or Z motion, the length is the filament distance, taken as positive although the
// move goes backwards. The requested 400 is cut to the filament axis limit.
TEST(TimeEstimateCalculator, PureRetractionIsLimitedByTheFilamentAxis)
{
    TimeEstimateCalculator estimator;
    estimator.plan({ 0.0, 0.0, 0.0, -5.0 }, 400.0, PrintFeatureType::Retraction);
    const TimeEstimateCalculator::PlannedMove& block = estimator.getBlocks().front();
    EXPECT_DOUBLE_EQ(block.length, 5.0);
    EXPECT_DOUBLE_EQ(block.cruise_rate, 250.0); // the E maximum feedrate
    // 5 mm at 250 mm/s would take 0.02 s at constant speed; speeding up and braking must make it
    // longer.
    EXPECT_GT(estimator.calculate()[toIndex(PrintFeatureType::Retraction)], 5.0 / 250.0);
}

TEST(TimeEstimateCalculator, FeaturesAreBookedSeparately)
{
    TimeEstimateCalculator estimator;
    estimator.plan({ 10.0, 0.0, 0.0, 0.0 }, 100.0, PrintFeatureType::Travel);
    estimator.plan({ 10.0, 10.0, 0.0, 1.0 }, 50.0, PrintFeatureType::Fill);
    estimator.plan({ 0.0, 10.0, 0.0, 2.0 }, 50.0, PrintFeatureType::Fill);
    const PerFeatureTimes times = estimator.calculate();
    // The bounds are the times at full speed: 10 mm at 100 mm/s for the travel, and twice 10 mm at
    // 50 mm/s for the fill. Changes of speed can only add to them.
    EXPECT_GT(times[toIndex(PrintFeatureType::Travel)], 0.1);
    EXPECT_GT(times[toIndex(PrintFeatureType::Fill)], 0.4);
    EXPECT_EQ(times[toIndex(PrintFeatureType::WallOuter)], 0.0);
    estimator.reset();
    EXPECT_TRUE(estimator.getBlocks().empty());
    EXPECT_EQ(total(estimator.calculate()), 0.0);
}

// Limits, accelerations and speeds all end up as divisors or caps in such a calculation, so zeros
// could give infinite or undefined times. Zero and negative speeds are mixed with a normal one to
// cover the junctions between them.
TEST(TimeEstimateCalculator, ZeroLimitsAndZeroSpeedsGiveFiniteTimes)
{
    SettingsBase settings;
    for (const char* key : { "machine_max_feedrate_x", "machine_max_feedrate_y", "machine_max_feedrate_z", "machine_max_feedrate_e", "machine_minimum_feedrate", "machine_acceleration", "machine_max_acceleration_x",
                             "machine_max_acceleration_y", "machine_max_acceleration_z", "machine_max_acceleration_e", "machine_max_jerk_xy", "machine_max_jerk_z", "machine_max_jerk_e" })
    {
        settings.setSetting(key, "0");
    }
    TimeEstimateCalculator estimator;
    // The limits have to be in place before the first plan(), as moves already planned keep the
    // limits they were planned with.
    estimator.setFirmwareDefaults(settings);
    estimator.plan({ 10.0, 0.0, 0.0, 0.0 }, 0.0, PrintFeatureType::Travel);
    estimator.plan({ 10.0, 10.0, 1.0, 3.0 }, 100.0, PrintFeatureType::Fill);
    estimator.plan({ 0.0, 0.0, 0.0, 3.0 }, -5.0, PrintFeatureType::Travel);
    const PerFeatureTimes times = estimator.calculate();
    for (const double seconds : times)
    {
        EXPECT_TRUE(std::isfinite(seconds));
        EXPECT_GE(seconds, 0.0);
    }
    EXPECT_GT(times[toIndex(PrintFeatureType::Travel)], 0.0);
    EXPECT_GT(times[toIndex(PrintFeatureType::Fill)], 0.0);

    // Moves can still be added after calculate(), and a zero acceleration set directly must be
    // handled like one from the settings.
    estimator.setAcceleration(0.0);
    estimator.plan({ 5.0, 5.0, 0.0, 3.0 }, 20.0, PrintFeatureType::Skin);
    EXPECT_TRUE(std::isfinite(total(estimator.calculate())));
}

// A negative limit counts as zero, and zero means no limit. The move then has no ramps at all and
// takes exactly 10 mm / 100 mm/s = 0.1 s.
TEST(TimeEstimateCalculator, NegativeSettingsReadAsZero)
{
    SettingsBase settings;
    for (const char* key : { "machine_max_feedrate_x", "machine_max_feedrate_y", "machine_max_feedrate_z", "machine_max_feedrate_e", "machine_minimum_feedrate", "machine_acceleration", "machine_max_acceleration_x",
                             "machine_max_acceleration_y", "machine_max_acceleration_z", "machine_max_acceleration_e", "machine_max_jerk_xy", "machine_max_jerk_z", "machine_max_jerk_e" })
    {
        settings.setSetting(key, "-10");
    }
    TimeEstimateCalculator estimator;
    estimator.setFirmwareDefaults(settings);
    estimator.plan({ 10.0, 0.0, 0.0, 0.0 }, 100.0, PrintFeatureType::Travel);
    // Nothing limits the move: it takes its length at its speed.
    EXPECT_NEAR(estimator.calculate()[toIndex(PrintFeatureType::Travel)], 0.1, 1e-9);
}

// NaN and negative times are ignored, so only the 2.0 remains. Extra time is not part of what
// calculate() returns, so a caller wanting the full duration has to add it.
TEST(TimeEstimateCalculator, ExtraTimeIsKeptApart)
{
    TimeEstimateCalculator estimator;
    estimator.addTime(2.0);
    estimator.addTime(std::nan(""));
    estimator.addTime(-1.0);
    EXPECT_DOUBLE_EQ(estimator.getExtraTime(), 2.0);
    EXPECT_EQ(total(estimator.calculate()), 0.0);
}

namespace
{

//! A layer of moves in the shape of one of the streams below.
struct MoveStream
{
    const char* name;
    double step; //!< mm along X per move
    double speed;
    int moves;
};

// Plans moves from up to but not including to. Position, speed and feature depend only on the
// index, so a stream planned in several parts gives the same moves as one planned in a single
// call.
void planStream(TimeEstimateCalculator& estimator, const MoveStream& stream, int from, int to)
{
    for (int i = from; i < to; ++i)
    {
        // A slight zig-zag in Y and changing speeds, so that junctions differ.
        const double y = (i % 3) * 0.01;
        // Speeds cycle through 1.0 to 1.3 times the base, so 60 gives 60, 66, 72 and 78. Every
        // fifth move is an outer wall and the rest are fill.
        estimator.plan({ stream.step * (i + 1), y, 0.2, 0.02 * (i + 1) }, stream.speed * (1.0 + 0.1 * (i % 4)), i % 5 == 0 ? PrintFeatureType::WallOuter : PrintFeatureType::Fill);
    }
}

} // namespace

// Short moves at a high speed never settle, so the whole layer stays open;
// long ones settle at every junction. Asking for the time halfway through, or
// changing nothing between two runs, must give the same bits at the end.
TEST(TimeEstimateCalculator, TimesDoNotDependOnWhenTheyAreAskedFor)
{
    const MoveStream streams[] = {
        { "settling", 2.0, 60.0, 3000 },
        { "never settling", 0.01, 200.0, 3000 },
    };
    for (const MoveStream& stream : streams)
    {
        SCOPED_TRACE(stream.name);
        TimeEstimateCalculator once;
        planStream(once, stream, 0, stream.moves);
        const PerFeatureTimes expected = once.calculate();

        TimeEstimateCalculator asked;
        for (int part = 0; part < 4; ++part)
        {
            // Multiplying before dividing makes each part start where the last one ended, here at
            // 0, 750, 1500 and 2250, so no move is skipped or planned twice.
            planStream(asked, stream, part * stream.moves / 4, (part + 1) * stream.moves / 4);
            // The result in the middle must treat the open end as a stop only for this answer;
            // fixing it for good would slow the moves that follow.
            const double partial = total(asked.calculate());
            EXPECT_TRUE(std::isfinite(partial));
            EXPECT_GT(partial, 0.0);
            EXPECT_FALSE(asked.getBlocks().empty());
        }
        // Nothing was planned since the last call in the loop, so this also covers asking twice in
        // a row.
        const PerFeatureTimes times = asked.calculate();
        for (std::size_t i = 0; i < times.size(); ++i)
        {
            // The comparison is exact on purpose. Adding the same times in another order can
            // change the last bits of a double, so work resumed after an earlier call must add
            // them up as a single run does.
            EXPECT_EQ(times[i], expected[i]) << "slot " << i;
        }
        EXPECT_GT(times[toIndex(PrintFeatureType::Fill)], times[toIndex(PrintFeatureType::WallOuter)]);
    }
}

TEST(TimeEstimateCalculator, ALimitChangedAfterAMoveAppliesOnlyToLaterMoves)
{
    TimeEstimateCalculator unchanged;
    unchanged.plan({ 10.0, 0.0, 0.0, 0.0 }, 100.0, PrintFeatureType::Travel);

    TimeEstimateCalculator changed;
    changed.plan({ 10.0, 0.0, 0.0, 0.0 }, 100.0, PrintFeatureType::Travel);
    changed.setAcceleration(100.0);
    changed.setMaxXyJerk(1.0);
    changed.setMaxZFeedrate(1.0);

    // Speed, jerk and Z limits changed after planning must leave the existing block untouched,
    // down to the last bit.
    EXPECT_EQ(changed.calculate(), unchanged.calculate());

    // The next move is planned under the new limits: slower than under the old ones.
    changed.plan({ 20.0, 0.0, 0.0, 0.0 }, 100.0, PrintFeatureType::Fill);
    unchanged.plan({ 20.0, 0.0, 0.0, 0.0 }, 100.0, PrintFeatureType::Fill);
    // The two estimators share the same first move, and the second move is booked under another
    // feature, so the difference comes from the new limits.
    EXPECT_GT(changed.calculate()[toIndex(PrintFeatureType::Fill)], unchanged.calculate()[toIndex(PrintFeatureType::Fill)]);
}

TEST(TimeEstimateCalculator, ResetKeepsThePositionAndStartsTheNextLayerWithoutAJunction)
{
    TimeEstimateCalculator estimator;
    // X and filament advance by the same amount, so both axes run at the same speed and the
    // filament jerk limits the move directly.
    estimator.plan({ 10.0, 0.0, 0.0, 10.0 }, 100.0, PrintFeatureType::Fill);
    estimator.reset();
    EXPECT_EQ(estimator.getPosition(), (TimeEstimateCalculator::Position{ 10.0, 0.0, 0.0, 10.0 }));
    // Within a layer this junction would allow the full 100 mm/s.
    estimator.plan({ 20.0, 0.0, 0.0, 20.0 }, 100.0, PrintFeatureType::Fill);
    ASSERT_EQ(estimator.getBlocks().size(), 1u);
    // The length is measured from the kept position, 20 - 10 = 10 mm. Had reset() returned to the
    // origin, it would be 20.
    EXPECT_DOUBLE_EQ(estimator.getBlocks().front().length, 10.0);
    EXPECT_DOUBLE_EQ(estimator.getBlocks().front().entry_rate_limit, 25.0); // half the E jerk: no junction with the previous layer
}

} // namespace plyra
