// TimeEstimateCalculator: print-time prediction of the written moves, booked per feature kind.
#pragma once

#include "export/print_feature.h"

#include <array>
#include <vector>

namespace plyra
{

class SettingsBaseVirtual;

/*!
 * Predicts how long a firmware motion planner takes for the moves the
 * exporter writes: every move becomes a block with its own acceleration limit
 * and junction speed; the blocks of one layer are planned backward and
 * forward for reachable speeds, and each block's trapezoidal speed profile
 * gives its duration.
 *
 * Only the tail of a layer's blocks is kept: once the backward pass is
 * certain to leave a block's entry at its limit whatever follows (for most
 * blocks that is known when the next move is planned), the speeds of every
 * block before it are fixed, so those are booked at once and dropped. The
 * times are the same, to the last bit, as planning the whole layer at its end.
 *
 * Units: mm, mm/s, mm/s²; E in the exporter's E units (divided by the
 * filament area in the volumetric flavours).
 *
 * A machine limit of 0 (a maximum feedrate, acceleration or the general
 * acceleration) means "not limited by this entry": the estimate stays finite
 * whatever the settings say. A move at a speed of 0 is taken at the minimum
 * planner speed.
 */
class TimeEstimateCalculator
{
public:
    enum Axis
    {
        X_AXIS = 0,
        Y_AXIS = 1,
        Z_AXIS = 2,
        E_AXIS = 3,
        NUM_AXIS = 4
    };

    using Position = std::array<double, NUM_AXIS>;

    //! One planned move.
    struct PlannedMove
    {
        double accel_end_distance = 0.0; //!< mm after which accelerating stops
        double decel_start_distance = 0.0; //!< mm at which decelerating starts
        double start_rate = 0.0; //!< mm/s at the start of the block
        double end_rate = 0.0; //!< mm/s at the end of the block
        double entry_rate = 0.0; //!< junction speed into the block
        double entry_rate_limit = 0.0; //!< its maximum
        bool reaches_nominal = false; //!< long enough to reach the cruise rate from the minimum planner speed
        double cruise_rate = 0.0; //!< nominal speed
        double length = 0.0; //!< mm
        double block_acceleration = 0.0; //!< mm/s²
        PrintFeatureType feature = PrintFeatureType::NoFeature;
    };

    //! Speed below which a junction never goes (mm/s).
    static constexpr double MINIMUM_PLANNER_SPEED = 0.05;

    TimeEstimateCalculator();

    /*!
     * Reads the machine limits: "machine_max_feedrate_x/_y/_z/_e",
     * "machine_minimum_feedrate", "machine_acceleration",
     * "machine_max_acceleration_x/_y/_z/_e", "machine_max_jerk_xy/_z/_e";
     * each as a number, negative values read as 0.
     */
    void setFirmwareDefaults(const SettingsBaseVirtual& settings);

    //! Adds a move to the position at the speed, booked under the feature. A move that changes no axis adds nothing.
    void plan(const Position& target, double feedrate, PrintFeatureType feature)
    {
        plan(target[X_AXIS], target[Y_AXIS], target[Z_AXIS], target[E_AXIS], feedrate, feature);
    }

    //! plan() with the target's axes one by one (inline: the exporter calls it for every move).
    void plan(double x, double y, double z, double e, double feedrate, PrintFeatureType feature)
    {
        const double dx = x - current_position[X_AXIS];
        const double dy = y - current_position[Y_AXIS];
        const double dz = z - current_position[Z_AXIS];
        const double de = e - current_position[E_AXIS];
        // A product with zero is zero for every finite value and not a number
        // for an infinity or not a number: one test for all four axes.
        if (! (dx * 0.0 + dy * 0.0 + dz * 0.0 + de * 0.0 == 0.0))
        {
            return; // no time can be given to a move to nowhere
        }
        if (dx == 0.0 && dy == 0.0 && dz == 0.0 && de == 0.0)
        {
            return;
        }
        // Filled in place: copying a record built aside costs more than filling it.
        PendingMove& move = pending_moves[pending_count];
        move.axis_delta = { dx, dy, dz, de };
        move.feedrate = feedrate;
        move.feature = feature;
        current_position = { x, y, z, e };
        ++pending_count;
        if (pending_count == pending_moves.size())
        {
            planPendingMoves();
        }
    }

    /*!
     * Seconds per feature kind of the blocks planned since the last reset,
     * as if the layer ended after the last of them. The blocks stay: later
     * moves are planned as if this had not been called.
     */
    PerFeatureTimes calculate();

    //! Drops the planned blocks and their times; the previous speeds stay for the next junction.
    void reset();

    void setAcceleration(double acceleration);
    void setMaxXyJerk(double jerk);
    void setMaxZFeedrate(double max_z_feedrate);

    //! Time that no move accounts for (dwells, inserted code), in seconds.
    void addTime(double seconds);
    double getExtraTime() const { return extra_time; }
    void resetExtraTime() { extra_time = 0.0; }

    //! Sets the E coordinate (after the exporter reset its E value).
    void setPositionE(double e) { current_position[E_AXIS] = e; }
    const Position& getPosition() const { return current_position; }

    //! The blocks whose speeds later moves can still change, oldest first; after calculate() with their profiles.
    const std::vector<PlannedMove>& getBlocks() const;

private:
    Position max_feedrate{ 6000.0, 6000.0, 400.0, 250.0 };
    double minimum_feedrate = 0.01;
    double acceleration = 3000.0;
    Position max_acceleration{ 90000.0, 90000.0, 1000.0, 90000.0 };
    double max_xy_jerk = 200.0;
    double max_z_jerk = 4.0;
    double max_e_jerk = 50.0;

    double extra_time = 0.0;
    Position previous_axis_speed{};
    double previous_cruise_rate = 0.0;
    Position current_position{};
    /*!
     * The open tail of the layer is block_storage[open_begin, open_end): the
     * first block's entry speed is final, the others' are as planned. Booked
     * blocks leave the front by moving open_begin; the slots are reused, so
     * planning allocates nothing once the storage has grown.
     */
    std::vector<PlannedMove> block_storage;
    std::size_t open_begin = 0;
    std::size_t open_end = 0;
    /*!
     * Moves given to plan() but not yet planned. Planning a run of moves in
     * one go lets the processor overlap their long chains of roots and
     * divisions; every query and every change of a limit plans them first.
     */
    struct PendingMove
    {
        Position axis_delta;
        double feedrate;
        PrintFeatureType feature;
    };
    std::array<PendingMove, 32> pending_moves;
    std::size_t pending_count = 0;
    //! A copy of the open tail for getBlocks().
    mutable std::vector<PlannedMove> blocks_view;
    //! Seconds of the blocks before the open tail, summed in block order.
    PerFeatureTimes booked_times{};
    //! calculate() has planned the open tail as the layer's end; its planned entries are kept below.
    bool tail_calculated = false;
    std::vector<double> planned_entry_rates;

    //! Sets the block's acceleration and deceleration distances and its start and end rates.
    static void calculateTrapezoid(PlannedMove& block, double entry_factor, double exit_factor);
    //! Adds the seconds of the block, whose profile is computed, to its feature's slot.
    static void addBlockTime(PerFeatureTimes& times, const PlannedMove& block);
    //! Books the blocks of the open tail before the one at `settled`, whose entry from the backward pass is final and set.
    void bookBefore(std::size_t settled);
    void planPendingMoves();
    //! Adds the block of a move (the rest of plan()).
    void planBlock(const PendingMove& move);
    PlannedMove* openBlocks() { return block_storage.data() + open_begin; }
    std::size_t openCount() const { return open_end - open_begin; }
    //! A slot for a new block at the end of the open tail (its fields are to be set).
    PlannedMove& appendSlot();
    //! Undoes what calculate() did to the entries of the open tail.
    void restorePlannedEntries();
};

} // namespace plyra
