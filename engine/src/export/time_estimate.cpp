// TimeEstimateCalculator: print-time prediction of the written moves, booked per feature kind.
#include "export/time_estimate.h"

#include "settings/settings_base.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__GNUC__)
#define PLYRA_ESTIMATE_INLINE __attribute__((always_inline)) inline
#else
#define PLYRA_ESTIMATE_INLINE inline
#endif

namespace plyra
{

namespace
{

constexpr double INFINITE_SPEED = std::numeric_limits<double>::infinity();

/*!
 * The highest speed from which a block can still slow down (or up to which it
 * can speed up) to `target` within `distance`. An acceleration of 0 stands
 * for "not limited".
 */
double maxAllowableSpeed(double acceleration, double target, double distance)
{
    if (acceleration <= 0.0)
    {
        return INFINITE_SPEED;
    }
    return std::sqrt(target * target + 2.0 * acceleration * distance);
}

/*!
 * Whether √squared ≤ bound holds for certain without taking the root: true
 * only with a margin far above the rounding of the two products, so a true
 * answer is the answer the root would give and a false one only means "take
 * the root".
 */
bool certainlyRootAtMost(double squared, double bound)
{
    const double bound_squared = bound * bound;
    return bound_squared >= std::numeric_limits<double>::min() && squared < 0.99 * bound_squared;
}

//! Whether √squared ≥ value holds for certain without taking the root (same margin as above).
bool certainlyRootAtLeast(double squared, double value)
{
    return squared >= std::numeric_limits<double>::min() && value * value < 0.99 * squared;
}

/*!
 * One step of the backward pass: the block's entry as the entry of the block
 * after it allows.
 */
PLYRA_ESTIMATE_INLINE void reverseStep(TimeEstimateCalculator::PlannedMove& current, double next_entry_rate)
{
    if (current.entry_rate != current.entry_rate_limit)
    {
        if (! current.reaches_nominal && current.entry_rate_limit > next_entry_rate)
        {
            current.entry_rate = std::min(current.entry_rate_limit, maxAllowableSpeed(current.block_acceleration, next_entry_rate, current.length));
        }
        else
        {
            current.entry_rate = current.entry_rate_limit;
        }
    }
}

//! One step of the forward pass: the next block's entry as the previous block's entry allows.
PLYRA_ESTIMATE_INLINE void forwardStep(const TimeEstimateCalculator::PlannedMove& previous, TimeEstimateCalculator::PlannedMove& current)
{
    if (! previous.reaches_nominal && previous.entry_rate < current.entry_rate)
    {
        current.entry_rate = std::min(current.entry_rate, maxAllowableSpeed(previous.block_acceleration, previous.entry_rate, previous.length));
    }
}

/*!
 * A lower bound of the square of the entry that the backward pass can give a
 * block with this junction limit, acceleration and length, whatever follows
 * it: the entry is never below the smaller of the limit and √(2 × a ×
 * length), and as the pass squares it, the bound is below that square's
 * rounding.
 */
double lowestEntrySquared(double entry_rate_limit, double block_acceleration, double length)
{
    const double limit_squared = entry_rate_limit * entry_rate_limit;
    if (! (block_acceleration > 0.0))
    {
        return limit_squared; // not limited: the entry is the limit
    }
    const double braking = 2.0 * block_acceleration * length;
    return braking >= std::numeric_limits<double>::min() ? std::min(limit_squared, 0.999 * braking) : 0.0;
}

/*!
 * Whether the backward pass certainly leaves the block's entry at its limit
 * when the next block enters at a speed whose square is at least
 * `next_entry_squared`.
 */
bool certainlyBrakesFromLimit(const TimeEstimateCalculator::PlannedMove& block, double next_entry_squared)
{
    if (! (block.block_acceleration > 0.0))
    {
        return block.entry_rate_limit >= 0.0; // not limited: the entry is the limit
    }
    return certainlyRootAtLeast(next_entry_squared + 2.0 * block.block_acceleration * block.length, block.entry_rate_limit);
}

/*!
 * Whether the rate is positive and its square neither overflows nor loses
 * precision to underflow: then the root of the rounded square is the rate
 * again, exactly, and the square minus itself is +0.
 */
bool hasExactSquare(double rate)
{
    return rate >= 1e-150 && rate <= 1e150;
}

//! rate / cruise_rate, without dividing in the common case of equal rates (exactly 1 then).
double speedFactor(double rate, double cruise_rate)
{
    if (rate == cruise_rate && hasExactSquare(cruise_rate))
    {
        return 1.0;
    }
    return rate / cruise_rate;
}

//! A limit read from the settings: never negative.
double nonNegative(const SettingsBaseVirtual& settings, const char* key)
{
    return std::max(0.0, settings.getSettingAsNumber(key));
}

} // namespace

TimeEstimateCalculator::TimeEstimateCalculator()
{
    block_storage.resize(1024);
    planned_entry_rates.reserve(64);
}

void TimeEstimateCalculator::setFirmwareDefaults(const SettingsBaseVirtual& settings)
{
    planPendingMoves(); // planned with the limits they were written under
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
    planPendingMoves();
    acceleration = std::isfinite(new_acceleration) ? std::max(0.0, new_acceleration) : 0.0;
}

void TimeEstimateCalculator::setMaxXyJerk(double jerk)
{
    planPendingMoves();
    max_xy_jerk = std::isfinite(jerk) ? std::max(0.0, jerk) : 0.0;
}

void TimeEstimateCalculator::setMaxZFeedrate(double max_z_feedrate)
{
    planPendingMoves();
    max_feedrate[Z_AXIS] = std::isfinite(max_z_feedrate) ? std::max(0.0, max_z_feedrate) : 0.0;
}

void TimeEstimateCalculator::addTime(double seconds)
{
    if (std::isfinite(seconds) && seconds > 0.0)
    {
        extra_time += seconds;
    }
}

const std::vector<TimeEstimateCalculator::PlannedMove>& TimeEstimateCalculator::getBlocks() const
{
    // Only an estimator that was given moves has pending ones, and it is not a
    // const object, so planning them here is sound.
    const_cast<TimeEstimateCalculator*>(this)->planPendingMoves();
    blocks_view.assign(block_storage.begin() + static_cast<std::ptrdiff_t>(open_begin), block_storage.begin() + static_cast<std::ptrdiff_t>(open_end));
    return blocks_view;
}

PLYRA_ESTIMATE_INLINE TimeEstimateCalculator::PlannedMove& TimeEstimateCalculator::appendSlot()
{
    if (open_end == block_storage.size()) [[unlikely]]
    {
        if (open_begin > 0)
        {
            // Move the open tail (usually a block or two) to the front.
            std::copy(block_storage.begin() + static_cast<std::ptrdiff_t>(open_begin), block_storage.begin() + static_cast<std::ptrdiff_t>(open_end), block_storage.begin());
            open_end -= open_begin;
            open_begin = 0;
        }
        if (open_end == block_storage.size())
        {
            block_storage.resize(block_storage.size() * 2); // a layer that never settles: keep all of it
        }
    }
    return block_storage[open_end++];
}

void TimeEstimateCalculator::reset()
{
    planPendingMoves(); // their speeds are the previous speeds of the next junction
    open_begin = 0;
    open_end = 0;
    booked_times = PerFeatureTimes{};
    tail_calculated = false;
}

void TimeEstimateCalculator::planPendingMoves()
{
    for (std::size_t i = 0; i < pending_count; ++i)
    {
        planBlock(pending_moves[i]);
    }
    pending_count = 0;
}

void TimeEstimateCalculator::planBlock(const PendingMove& move)
{
    if (tail_calculated)
    {
        restorePlannedEntries();
    }

    // The block is filled in place: a record built aside and copied in costs
    // more than all the arithmetic below.
    PlannedMove& block = appendSlot();
    block.accel_end_distance = 0.0;
    block.decel_start_distance = 0.0;
    block.start_rate = 0.0;
    block.end_rate = 0.0;
    block.feature = move.feature;
    // The four axes are written out: the loops over them cost more than their arithmetic.
    const double d_x = move.axis_delta[X_AXIS];
    const double d_y = move.axis_delta[Y_AXIS];
    const double d_z = move.axis_delta[Z_AXIS];
    const double d_e = move.axis_delta[E_AXIS];

    double speed = std::isfinite(move.feedrate) ? move.feedrate : 0.0;
    speed = std::max(speed, minimum_feedrate);
    if (! (speed > 0.0))
    {
        speed = MINIMUM_PLANNER_SPEED; // a move at speed 0 would never end
    }

    double length = static_cast<double>(std::sqrt(static_cast<float>(d_x * d_x + d_y * d_y + d_z * d_z)));
    if (length == 0.0)
    {
        length = std::fabs(d_e);
    }
    block.length = length;

    const double inverse_length = 1.0 / length;
    double speed_x = d_x * speed * inverse_length;
    double speed_y = d_y * speed * inverse_length;
    double speed_z = d_z * speed * inverse_length;
    double speed_e = d_e * speed * inverse_length;
    double speed_factor = 1.0;
    auto limitSpeed = [&speed_factor](double axis_speed, double limit) {
        if (limit > 0.0 && std::fabs(axis_speed) > limit)
        {
            speed_factor = std::min(speed_factor, limit / std::fabs(axis_speed));
        }
    };
    limitSpeed(speed_x, max_feedrate[X_AXIS]);
    limitSpeed(speed_y, max_feedrate[Y_AXIS]);
    limitSpeed(speed_z, max_feedrate[Z_AXIS]);
    limitSpeed(speed_e, max_feedrate[E_AXIS]);
    if (speed_factor < 1.0)
    {
        speed_x *= speed_factor;
        speed_y *= speed_factor;
        speed_z *= speed_factor;
        speed_e *= speed_factor;
        speed *= speed_factor;
    }
    const double cruise_rate = speed;
    block.cruise_rate = cruise_rate;

    // In axis order: each axis compares with the acceleration the ones before it left.
    double block_acceleration = acceleration > 0.0 ? acceleration : INFINITE_SPEED;
    auto limitAcceleration = [&block_acceleration, inverse_length](double axis_delta, double limit) {
        if (limit > 0.0 && limit < block_acceleration * std::fabs(axis_delta) * inverse_length)
        {
            block_acceleration = limit;
        }
    };
    limitAcceleration(d_x, max_acceleration[X_AXIS]);
    limitAcceleration(d_y, max_acceleration[Y_AXIS]);
    limitAcceleration(d_z, max_acceleration[Z_AXIS]);
    limitAcceleration(d_e, max_acceleration[E_AXIS]);
    if (std::isinf(block_acceleration))
    {
        block_acceleration = 0.0; // 0: not limited
    }
    block.block_acceleration = block_acceleration;

    // The speed at which the block may start and end without a junction.
    double safe_speed = max_xy_jerk / 2.0;
    if (std::fabs(speed_z) > max_z_jerk / 2.0)
    {
        safe_speed = std::min(safe_speed, max_z_jerk / 2.0);
    }
    if (std::fabs(speed_e) > max_e_jerk / 2.0)
    {
        safe_speed = std::min(safe_speed, max_e_jerk / 2.0);
    }
    safe_speed = std::min(safe_speed, cruise_rate);

    double junction_limit = safe_speed;
    if (openCount() >= 2 && previous_cruise_rate > 0.0001)
    {
        double factor = 1.0;
        const double dx = speed_x - previous_axis_speed[X_AXIS];
        const double dy = speed_y - previous_axis_speed[Y_AXIS];
        const double xy_jerk_squared = dx * dx + dy * dy;
        // Most junctions stay well inside the jerk limit; then the root is not needed.
        if (! certainlyRootAtMost(xy_jerk_squared, max_xy_jerk))
        {
            const double xy_jerk = std::sqrt(xy_jerk_squared);
            if (xy_jerk > max_xy_jerk)
            {
                factor = max_xy_jerk / xy_jerk;
            }
        }
        const double z_jerk = std::fabs(speed_z - previous_axis_speed[Z_AXIS]);
        if (z_jerk > max_z_jerk)
        {
            factor = std::min(factor, max_z_jerk / z_jerk);
        }
        const double e_jerk = std::fabs(speed_e - previous_axis_speed[E_AXIS]);
        if (e_jerk > max_e_jerk)
        {
            factor = std::min(factor, max_e_jerk / e_jerk);
        }
        junction_limit = std::min(previous_cruise_rate, cruise_rate * factor);
    }
    block.entry_rate_limit = junction_limit;

    const double allowable_squared = MINIMUM_PLANNER_SPEED * MINIMUM_PLANNER_SPEED + 2.0 * block_acceleration * length;
    if (block_acceleration > 0.0 && junction_limit <= cruise_rate && certainlyRootAtLeast(allowable_squared, cruise_rate))
    {
        // Long enough to reach the cruise rate, so the junction limit (never
        // above the cruise rate) is reachable too: the same outcome as below
        // without the root.
        block.entry_rate = junction_limit;
        block.reaches_nominal = true;
    }
    else
    {
        const double allowable = maxAllowableSpeed(block_acceleration, MINIMUM_PLANNER_SPEED, length);
        block.entry_rate = std::min(junction_limit, allowable);
        block.reaches_nominal = cruise_rate <= allowable;
    }
    // Every new block needs its profile, and each profile is computed from the
    // final junction speeds, so none is computed here.

    previous_cruise_rate = cruise_rate;
    previous_axis_speed = { speed_x, speed_y, speed_z, speed_e };

    if (openCount() >= 3)
    {
        // The backward pass gives the block before this one (not the first of
        // the tail, whose entry is final already) an entry of its limit when
        // the block is at its limit already, or when even the lowest entry
        // this move can end up with lets it brake from its limit. That entry
        // then holds whatever follows, and so do the speeds of the blocks
        // before it.
        PlannedMove& previous = openBlocks()[openCount() - 2];
        if (previous.entry_rate == previous.entry_rate_limit || certainlyBrakesFromLimit(previous, lowestEntrySquared(junction_limit, block_acceleration, length)))
        {
            previous.entry_rate = previous.entry_rate_limit;
            bookBefore(openCount() - 2);
        }
    }
}

PLYRA_ESTIMATE_INLINE void TimeEstimateCalculator::calculateTrapezoid(PlannedMove& block, double entry_factor, double exit_factor)
{
    const double start = block.cruise_rate * entry_factor;
    const double end = block.cruise_rate * exit_factor;
    const double a = block.block_acceleration;
    const double cruise = block.cruise_rate;

    // Most blocks start or end at their cruise rate; then the difference of the
    // squares is +0 and the distance +0 (or −0 for decelerating) without dividing.
    const bool exact_squares = hasExactSquare(cruise);
    float accelerate_distance = 0.0f;
    float decelerate_distance = 0.0f;
    if (a > 0.0)
    {
        accelerate_distance = start == cruise && exact_squares ? 0.0f : static_cast<float>((cruise * cruise - start * start) / (2.0 * a));
        decelerate_distance = end == cruise && exact_squares ? -0.0f : static_cast<float>((end * end - cruise * cruise) / (-2.0 * a));
    }
    double plateau = block.length - accelerate_distance - decelerate_distance;
    if (plateau < 0.0)
    {
        // Never reaches the cruise rate: accelerate until the profiles meet.
        double meet = a > 0.0 ? (2.0 * a * block.length - start * start + end * end) / (4.0 * a) : 0.0;
        accelerate_distance = static_cast<float>(std::clamp(meet, 0.0, block.length));
        plateau = 0.0;
    }
    block.accel_end_distance = accelerate_distance;
    block.decel_start_distance = accelerate_distance + plateau;
    block.start_rate = start;
    block.end_rate = end;
}

PLYRA_ESTIMATE_INLINE void TimeEstimateCalculator::addBlockTime(PerFeatureTimes& times, const PlannedMove& block)
{
    const double a = block.block_acceleration;
    const double start = block.start_rate;
    const double end = block.end_rate;
    double seconds = (block.decel_start_distance - block.accel_end_distance) / block.cruise_rate;
    if (a > 0.0)
    {
        // Without accelerating (or decelerating) distance the root is of the
        // rate's own square, which gives the rate back exactly: the term is +0.
        if (block.accel_end_distance == 0.0 && hasExactSquare(start))
        {
            seconds += 0.0;
        }
        else
        {
            seconds += (std::sqrt(std::max(0.0, start * start + 2.0 * a * block.accel_end_distance)) - start) / a;
        }
        const double decelerate_distance = block.length - block.decel_start_distance;
        if (decelerate_distance == 0.0 && hasExactSquare(end))
        {
            seconds += 0.0;
        }
        else
        {
            seconds += (std::sqrt(std::max(0.0, end * end + 2.0 * a * decelerate_distance)) - end) / a;
        }
    }
    if (std::isfinite(seconds) && toIndex(block.feature) < NUM_PRINT_FEATURE_TYPES)
    {
        times[toIndex(block.feature)] += seconds;
    }
}

void TimeEstimateCalculator::bookBefore(std::size_t settled)
{
    PlannedMove* const blocks = openBlocks();
    // The first block's entry is final already; the others up to the settled
    // one follow backward from its entry.
    for (std::size_t i = settled - 1; i >= 1; --i)
    {
        reverseStep(blocks[i], blocks[i + 1].entry_rate);
    }
    // Forward pass, profiles and times in block order, as at the layer's end.
    for (std::size_t i = 0; i < settled; ++i)
    {
        PlannedMove& current = blocks[i];
        PlannedMove& next = blocks[i + 1];
        forwardStep(current, next);
        calculateTrapezoid(current, speedFactor(current.entry_rate, current.cruise_rate), speedFactor(next.entry_rate, current.cruise_rate));
        addBlockTime(booked_times, current);
    }
    open_begin += settled;
}

void TimeEstimateCalculator::restorePlannedEntries()
{
    PlannedMove* const blocks = openBlocks();
    for (std::size_t i = 1; i < openCount(); ++i)
    {
        blocks[i].entry_rate = planned_entry_rates[i - 1];
    }
    tail_calculated = false;
}

PerFeatureTimes TimeEstimateCalculator::calculate()
{
    planPendingMoves();
    PerFeatureTimes times = booked_times;
    PlannedMove* const blocks = openBlocks();
    const std::size_t count = openCount();
    if (count == 0)
    {
        return times;
    }
    if (tail_calculated)
    {
        restorePlannedEntries();
    }
    planned_entry_rates.clear();
    for (std::size_t i = 1; i < count; ++i)
    {
        planned_entry_rates.push_back(blocks[i].entry_rate);
    }
    tail_calculated = true;

    // Backward pass from the second-last block down to the second (the first
    // block's entry is final), then the forward pass, the profiles and the
    // times in one sweep in block order, the last block ending at the minimum
    // planner speed.
    for (std::size_t i = count - 1; i-- > 1;)
    {
        reverseStep(blocks[i], blocks[i + 1].entry_rate);
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        PlannedMove& current = blocks[i];
        if (i + 1 < count)
        {
            PlannedMove& next = blocks[i + 1];
            forwardStep(current, next);
            calculateTrapezoid(current, speedFactor(current.entry_rate, current.cruise_rate), speedFactor(next.entry_rate, current.cruise_rate));
        }
        else
        {
            calculateTrapezoid(current, speedFactor(current.entry_rate, current.cruise_rate), MINIMUM_PLANNER_SPEED / current.cruise_rate);
        }
        addBlockTime(times, current);
    }
    return times;
}

} // namespace plyra
