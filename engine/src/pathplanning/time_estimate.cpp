// TimeEstimateCalculator: print-time prediction of the written moves, booked per feature kind.
#include "pathplanning/time_estimate.h"

#include "settings/settings_base.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plyra
{

namespace
{

// Predicts how long a series of moves takes by modelling each as a speed-up, cruise and slow-down
// profile. plan() turns every real move into a block with its cruise rate, acceleration and
// highest entry rate, using the position and axis speeds left by the previous one. calculate()
// then settles the entry rates in a backward and a forward pass, derives the profiles from them
// and sums the seconds per feature. The limits must be set before plan(), because a block keeps
// the values it was planned with. Blocks stay in the list until reset().
constexpr double INFINITE_SPEED = std::numeric_limits<double>::infinity();

/*!
 * The highest speed from which a block can still slow down (or up to which it
 * can speed up) to `target` within `distance`. An acceleration of 0 stands
 * for "not limited".
 */
double maxAllowableSpeed(double acceleration, double target, double distance)
{
    // Zero acceleration has to be caught here: the formula below would return the target speed
    // itself, as if the block could not change speed at all.
    if (acceleration <= 0.0)
    {
        return INFINITE_SPEED;
    }
    // This is v² = u² + 2as: with target 10, acceleration 1000 and distance 1 the result is
    // sqrt(100 + 2000), about 45.8.
    return std::sqrt(target * target + 2.0 * acceleration * distance);
}

//! A limit read from the settings: never negative.
double nonNegative(const SettingsBaseVirtual& settings, const char* key)
{
    // The order of the arguments matters: with 0.0 first, std::max also returns 0 for a NaN
    // setting.
    return std::max(0.0, settings.getSettingAsNumber(key));
}

} // namespace

TimeEstimateCalculator::TimeEstimateCalculator()
{
    blocks.reserve(1024);
}

// Zero does not mean the same for all limits. A feedrate or acceleration of 0 switches that limit
// off in plan(), while a jerk of 0 permits no sudden speed change, so corners are entered at speed
// 0.
void TimeEstimateCalculator::setFirmwareDefaults(const SettingsBaseVirtual& settings)
{
    max_feedrate[X_AXIS] = nonNegative(settings, "machine_max_feedrate_x");
    max_feedrate[Y_AXIS] = nonNegative(settings, "machine_max_feedrate_y");
    max_feedrate[Z_AXIS] = nonNegative(settings, "machine_max_feedrate_z");
    max_feedrate[E_AXIS] = nonNegative(settings, "machine_max_feedrate_e");
    minimum_feedrate = nonNegative(settings, "machine_minimum_feedrate");
    acceleration = nonNegative(settings, "machine_acceleration");
    max_acceleration[X_AXIS] = nonNegative(settings, "machine_max_acceleration_x");
    max_acceleration[Y_AXIS] = nonNegative(settings, "machine_max_acceleration_y");
    max_acceleration[Z_AXIS] = nonNegative(settings, "machine_max_acceleration_z");
    max_acceleration[E_AXIS] = nonNegative(settings, "machine_max_acceleration_e");
    max_xy_jerk = nonNegative(settings, "machine_max_jerk_xy");
    max_z_jerk = nonNegative(settings, "machine_max_jerk_z");
    max_e_jerk = nonNegative(settings, "machine_max_jerk_e");
}

void TimeEstimateCalculator::setAcceleration(double new_acceleration)
{
    // A non-finite value becomes 0, which plan() treats as no general limit; the limits per axis
    // still apply.
    acceleration = std::isfinite(new_acceleration) ? std::max(0.0, new_acceleration) : 0.0;
}

void TimeEstimateCalculator::setMaxXyJerk(double jerk)
{
    max_xy_jerk = std::isfinite(jerk) ? std::max(0.0, jerk) : 0.0;
}

void TimeEstimateCalculator::setMaxZFeedrate(double max_z_feedrate)
{
    // As with the other feedrates, 0 lifts the Z limit and does not stop Z moves.
    max_feedrate[Z_AXIS] = std::isfinite(max_z_feedrate) ? std::max(0.0, max_z_feedrate) : 0.0;
}

void TimeEstimateCalculator::addTime(double seconds)
{
    // Skipping NaN matters because a single one would make the whole sum NaN from then on.
    if (std::isfinite(seconds) && seconds > 0.0)
    {
        extra_time += seconds;
    }
}

void TimeEstimateCalculator::reset()
{
    // The current position and the previous axis speeds are kept, so the next move is still
    // measured from where the last one ended. With the list empty, plan() gives that move the safe
    // start speed and ignores the old junction.
    blocks.clear();
}

void TimeEstimateCalculator::plan(const Position& target, double feedrate, PrintFeatureType feature)
{
    PlannedMove block;
    block.feature = feature;
    for (int axis = 0; axis < NUM_AXIS; ++axis)
    {
        block.axis_delta[axis] = target[axis] - current_position[axis];
        block.axis_abs_delta[axis] = std::fabs(block.axis_delta[axis]);
        if (! std::isfinite(block.axis_delta[axis]))
        {
            // Returning before current_position is updated means that the next valid move is
            // measured from the last finite position.
            return; // no time can be given to a move to nowhere
        }
        block.largest_axis_travel = std::max(block.largest_axis_travel, block.axis_abs_delta[axis]);
    }
    // Moves without any travel must not become blocks, since their length of 0 would be used as a
    // divisor below.
    if (! (block.largest_axis_travel > 0.0))
    {
        return;
    }

    double speed = std::isfinite(feedrate) ? feedrate : 0.0;
    speed = std::max(speed, minimum_feedrate);
    if (! (speed > 0.0))
    {
        speed = MINIMUM_PLANNER_SPEED; // a move at speed 0 would never end
    }

    const Position& d = block.axis_delta;
    block.length = static_cast<double>(std::sqrt(static_cast<float>(d[X_AXIS] * d[X_AXIS] + d[Y_AXIS] * d[Y_AXIS] + d[Z_AXIS] * d[Z_AXIS])));
    // A move of the E axis alone has no XYZ length, so its E distance stands in: a change of -5
    // gives a length of 5, and the feedrate then applies to E.
    if (block.length == 0.0)
    {
        block.length = block.axis_abs_delta[E_AXIS];
    }

    const double inverse_length = 1.0 / block.length;
    Position axis_speed;
    double speed_factor = 1.0;
    for (int axis = 0; axis < NUM_AXIS; ++axis)
    {
        axis_speed[axis] = d[axis] * speed * inverse_length;
        const double limit = max_feedrate[axis];
        if (limit > 0.0 && std::fabs(axis_speed[axis]) > limit)
        {
            // The strictest axis decides for the whole move, and all axes are scaled alike so that
            // the direction is kept. With a limit of 10 on an axis that would run at 50, the
            // factor is 0.2.
            speed_factor = std::min(speed_factor, limit / std::fabs(axis_speed[axis]));
        }
    }
    if (speed_factor < 1.0)
    {
        for (double& axis_value : axis_speed)
        {
            axis_value *= speed_factor;
        }
        speed *= speed_factor;
    }
    block.cruise_rate = speed;

    double block_acceleration = acceleration > 0.0 ? acceleration : INFINITE_SPEED;
    for (int axis = 0; axis < NUM_AXIS; ++axis)
    {
        const double limit = max_acceleration[axis];
        // For an axis that does not move while the acceleration is still infinite, the product is
        // NaN and the comparison is false, so an idle axis never limits the block.
        if (limit > 0.0 && limit < block_acceleration * block.axis_abs_delta[axis] * inverse_length)
        {
            block_acceleration = limit;
        }
    }
    block.block_acceleration = std::isinf(block_acceleration) ? 0.0 : block_acceleration; // 0: not limited

    // The speed at which the block may start and end without a junction.
    double safe_speed = max_xy_jerk / 2.0;
    if (std::fabs(axis_speed[Z_AXIS]) > max_z_jerk / 2.0)
    {
        safe_speed = std::min(safe_speed, max_z_jerk / 2.0);
    }
    if (std::fabs(axis_speed[E_AXIS]) > max_e_jerk / 2.0)
    {
        safe_speed = std::min(safe_speed, max_e_jerk / 2.0);
    }
    safe_speed = std::min(safe_speed, block.cruise_rate);

    double junction_limit = safe_speed;
    // A junction needs a preceding block that really moved; otherwise the block starts from the
    // safe speed.
    if (! blocks.empty() && previous_cruise_rate > 0.0001)
    {
        double factor = 1.0;
        const double dx = axis_speed[X_AXIS] - previous_axis_speed[X_AXIS];
        const double dy = axis_speed[Y_AXIS] - previous_axis_speed[Y_AXIS];
        const double xy_jerk = std::sqrt(dx * dx + dy * dy);
        if (xy_jerk > max_xy_jerk)
        {
            // Turning from X at 100 to Y at 100 changes the velocity by 141.4. With an XY jerk of
            // 20 the factor is 0.141, so the corner may be taken at about 14.1.
            factor = max_xy_jerk / xy_jerk;
        }
        const double z_jerk = std::fabs(axis_speed[Z_AXIS] - previous_axis_speed[Z_AXIS]);
        if (z_jerk > max_z_jerk)
        {
            factor = std::min(factor, max_z_jerk / z_jerk);
        }
        const double e_jerk = std::fabs(axis_speed[E_AXIS] - previous_axis_speed[E_AXIS]);
        if (e_jerk > max_e_jerk)
        {
            factor = std::min(factor, max_e_jerk / e_jerk);
        }
        // The corner cannot be entered faster than the previous block cruises, whatever the jerk
        // limits allow.
        junction_limit = std::min(previous_cruise_rate, block.cruise_rate * factor);
    }

    block.entry_rate_limit = junction_limit;
    const double allowable = maxAllowableSpeed(block.block_acceleration, MINIMUM_PLANNER_SPEED, block.length);
    block.entry_rate = std::min(junction_limit, allowable);
    // True when the block could brake from its cruise rate to the minimum speed within its own
    // length. Such a block puts no bound on its neighbours, so the passes need not limit them
    // because of it.
    block.reaches_nominal = block.cruise_rate <= allowable;
    block.needs_trapezoid = true;

    previous_cruise_rate = block.cruise_rate;
    previous_axis_speed = axis_speed;
    current_position = target;

    // Every new block needs its profile, and calculate() computes each profile
    // from the final junction speeds, so none is computed here.
    blocks.push_back(block);
}

void TimeEstimateCalculator::calculateTrapezoid(PlannedMove& block, double entry_factor, double exit_factor)
{
    const double start = block.cruise_rate * entry_factor;
    const double end = block.cruise_rate * exit_factor;
    const double a = block.block_acceleration;
    const double cruise = block.cruise_rate;

    // With cruise 100, start 10 and acceleration 1000, speeding up takes (10000 - 100) / 2000 =
    // 4.95. Without an acceleration limit both ramps are 0 and the whole block is cruise.
    float accelerate_distance = a > 0.0 ? static_cast<float>((cruise * cruise - start * start) / (2.0 * a)) : 0.0f;
    const float decelerate_distance = a > 0.0 ? static_cast<float>((end * end - cruise * cruise) / (-2.0 * a)) : 0.0f;
    double plateau = block.length - accelerate_distance - decelerate_distance;
    if (plateau < 0.0)
    {
        // Never reaches the cruise rate: accelerate until the profiles meet.
        double meet = a > 0.0 ? (2.0 * a * block.length - start * start + end * end) / (4.0 * a) : 0.0;
        // In the example with an end rate of 10 and a length of 5, the two ramps need 9.9, so they
        // meet at 10000 / 4000 = 2.5. The clamp covers start and end rates too far apart for the
        // length, where the meeting point would fall outside the block.
        accelerate_distance = static_cast<float>(std::clamp(meet, 0.0, block.length));
        plateau = 0.0;
    }
    block.accel_end_distance = accelerate_distance;
    block.decel_start_distance = accelerate_distance + plateau;
    block.start_rate = start;
    block.end_rate = end;
}

void TimeEstimateCalculator::plannerReversePass()
{
    // The pass skips the first and the last block, so fewer than three leave nothing to do; the
    // return also keeps the unsigned start index from wrapping below zero.
    if (blocks.size() < 3)
    {
        return;
    }
    for (std::size_t i = blocks.size() - 2; i >= 1; --i)
    {
        PlannedMove& current = blocks[i];
        const PlannedMove& next = blocks[i + 1];
        if (current.entry_rate != current.entry_rate_limit)
        {
            if (! current.reaches_nominal && current.entry_rate_limit > next.entry_rate)
            {
                // plan() assumed that each block must brake to the minimum speed. Since the next
                // block may be entered faster, the entry can rise to what still allows braking to
                // that rate. Going backwards ensures that next.entry_rate is already raised.
                current.entry_rate = std::min(current.entry_rate_limit, maxAllowableSpeed(current.block_acceleration, next.entry_rate, current.length));
            }
            else
            {
                current.entry_rate = current.entry_rate_limit;
            }
            current.needs_trapezoid = true;
        }
    }
}

void TimeEstimateCalculator::plannerForwardPass()
{
    for (std::size_t i = 1; i < blocks.size(); ++i)
    {
        const PlannedMove& previous = blocks[i - 1];
        PlannedMove& current = blocks[i];
        if (! previous.reaches_nominal && previous.entry_rate < current.entry_rate)
        {
            // The reverse pass looked at braking alone. Here the entry is lowered to what the
            // previous block can reach by accelerating over its length, going forwards so that
            // each reduction carries on to later blocks.
            const double entry = std::min(current.entry_rate, maxAllowableSpeed(previous.block_acceleration, previous.entry_rate, previous.length));
            if (entry != current.entry_rate)
            {
                current.entry_rate = entry;
                current.needs_trapezoid = true;
            }
        }
    }
}

void TimeEstimateCalculator::recalculateTrapezoids()
{
    if (blocks.empty())
    {
        return;
    }
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
    {
        PlannedMove& current = blocks[i];
        const PlannedMove& next = blocks[i + 1];
        // A block ends at the entry rate of the next one, so a change there outdates this profile
        // too. The flag of the next block is still set at this point because it is cleared one
        // step later.
        if (current.needs_trapezoid || next.needs_trapezoid)
        {
            calculateTrapezoid(current, current.entry_rate / current.cruise_rate, next.entry_rate / current.cruise_rate);
            current.needs_trapezoid = false;
        }
    }
    PlannedMove& last = blocks.back();
    // Nothing follows the last block, so it brakes to the minimum speed. Its profile is computed
    // each time, as is needed when more blocks were added since the last calculation.
    calculateTrapezoid(last, last.entry_rate / last.cruise_rate, MINIMUM_PLANNER_SPEED / last.cruise_rate);
    last.needs_trapezoid = false;
}

// The order of the calls is fixed: the forward pass corrects what the reverse pass raised, and the
// profiles need the final entry rates.
PerFeatureTimes TimeEstimateCalculator::calculate()
{
    plannerReversePass();
    plannerForwardPass();
    recalculateTrapezoids();

    PerFeatureTimes times{};
    for (const PlannedMove& block : blocks)
    {
        const double a = block.block_acceleration;
        const double start = block.start_rate;
        const double end = block.end_rate;
        double seconds = (block.decel_start_distance - block.accel_end_distance) / block.cruise_rate;
        if (a > 0.0)
        {
            seconds += (std::sqrt(std::max(0.0, start * start + 2.0 * a * block.accel_end_distance)) - start) / a;
            // The slow-down is timed as a speed-up from the end rate, which takes equally long.
            // For a length of 20 with the rates 10, 100 and 10 and acceleration 1000, the ramps
            // take 0.09 s each and the plateau of 10.1 takes 0.101 s, 0.281 s in all.
            seconds += (std::sqrt(std::max(0.0, end * end + 2.0 * a * (block.length - block.decel_start_distance))) - end) / a;
        }
        // The index test keeps an unexpected feature value from writing outside the array.
        if (std::isfinite(seconds) && toIndex(block.feature) < NUM_PRINT_FEATURE_TYPES)
        {
            times[toIndex(block.feature)] += seconds;
        }
    }
    return times;
}

} // namespace plyra
