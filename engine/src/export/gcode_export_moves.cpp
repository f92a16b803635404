// GCodeExport: moves, extrusion, retraction, primes, Z hops and the extruder clean-up.
#include "export/gcode_export.h"

#include "export/gcode_flavor_rules.h"
#include "export/gcode_number_format.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>

namespace plyra
{

namespace
{

// Retraction amounts closer together than this count as equal, so rounding in the sums does not
// lead to a retraction of practically nothing.
constexpr double RETRACTION_EPSILON = 0.000001;
//! Volume after which a prime resets E, so E values stay short and exact.
constexpr double E_RESET_VOLUME = 10000.0;
//! Speed at which a firmware retraction is timed.
constexpr double FIRMWARE_RETRACT_SPEED = 25.0;

// Z is part of the length, so sloped moves extrude for their true length: 3000, 4000 and 12000 um
// give 13 mm.
double distanceMm(const Point3& from, coord_t x, coord_t y, coord_t z)
{
    const double dx = static_cast<double>(x - from.x);
    const double dy = static_cast<double>(y - from.y);
    const double dz = static_cast<double>(z - from.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz) / 1000.0;
}

} // namespace

// The speed in mm/s must not turn into 0 once it is written in mm/min with one decimal. A speed of
// 0.001 gives 0.06 and is written as 0.1, while 0.0008 gives 0.048 and would be written as 0.
bool GCodeExport::writesFeedRate(double speed)
{
    return speed > 0.0 && isWrittenAboveZero(1, speed * 60.0);
}

// An acceleration is judged without decimals, so 0.4 does not count as written above zero although
// it is positive.
bool GCodeExport::writesAcceleration(double acceleration)
{
    return acceleration > 0.0 && isWrittenAboveZero(0, acceleration);
}

bool GCodeExport::writesMaxZFeedrate(double speed) const
{
    return writesFeedRate(speed) && isWrittenAboveZero(2, flavor == GCodeFlavor::RepRap ? 60.0 * speed : speed);
}

// The first test is written as a negated comparison so that NaN is refused as well. Infinity is
// above 0 and needs the separate isfinite check.
void GCodeExport::requireFeedRate(double speed) const
{
    // Firmware takes "F0" as a move that never ends (or as no move at all).
    // The writer refuses speed settings of 0 by name before the first layer;
    // this stops any other way a feed rate of 0 or less could come about,
    // including a speed above 0 that is too small to be written as one.
    if (! (speed > 0.0) || ! std::isfinite(speed))
    {
        logError("A move would be written with a feed rate of %s mm/s; every speed setting must be above 0 mm/s.\n", fixedDecimals(speed, 6).c_str());
        throw SliceAbandoned("a feed rate not above 0");
    }
    if (! writesFeedRate(speed))
    {
        logError("A move would be written with a feed rate of %s mm/s, which is F0 in mm/min with one decimal; a speed must be at least 0.00084 mm/s.\n",
                 fixedDecimals(speed, 6).c_str());
        throw SliceAbandoned("a feed rate written as 0");
    }
}

// Speeds are mm/s throughout the exporter and become mm/min here: 50 is written as F3000. Setting
// current_speed is left to the caller.
void GCodeExport::appendFeedRate(double speed)
{
    requireFeedRate(speed);
    append(" F");
    appendTrimmedDoubleAt<1>(speed * 60.0);
}

// Turns a position in model coordinates into the one to be written. With a nozzle offset of 18000,
// x 10000 becomes -8000. current_position stays without the offset, so the result must go into
// output words and bounding boxes, not back into the position.
IntPoint GCodeExport::outputXY(coord_t x, coord_t y) const
{
    if (use_extruder_offset_to_offset_coords)
    {
        const IntPoint& offset = extruder_attr[static_cast<std::size_t>(current_extruder)].nozzle_offset;
        return IntPoint(x - offset.X, y - offset.Y);
    }
    return IntPoint(x, y);
}

// A limit of 0 or less means that none has been set, and the machine's own maximum is used.
double GCodeExport::effectiveMaxZFeedrate() const
{
    return current_max_z_feedrate > 0.0 ? current_max_z_feedrate : machine_max_feedrate_z;
}

// Writes the Z line but leaves current_position.z alone. A caller that is done with the Z move
// must update it, as writeTravelMoves and the hop methods do; writeExtrusion relies on the old
// value so that its next line carries the Z again.
void GCodeExport::writeZLine(const char* command, coord_t z)
{
    const double z_speed = effectiveMaxZFeedrate();
    append(command);
    if (z_speed > 0.0)
    {
        appendFeedRate(z_speed);
        // Remembering the Z speed makes the next XY move at another speed write its own F word;
        // without this it would run at the Z feed rate.
        current_speed = z_speed;
    }
    append(" Z");
    appendMicronsAsMm(z);
    endLine(true);
    // Where the start code left the nozzle is not known; once a move has
    // set X and Y, a Z line goes up or down from there.
    if (moves_bounding_box.min.x <= moves_bounding_box.max.x)
    {
        const IntPoint out = outputXY(current_position.x, current_position.y);
        moves_bounding_box.include(Point3(out.X, out.Y, z));
    }
}

// An infinite or NaN rate would spoil every later E value, since E is a running sum, so the slice
// ends here. A negative rate is written all the same, with a warning if the caller asks for one.
void GCodeExport::refuseExtrusionRate(double mm3_per_mm, bool warn_negative) const
{
    if (std::isinf(mm3_per_mm))
    {
        logError("Extrusion rate is infinite!\n");
        throw SliceAbandoned("Extrusion rate is infinite!");
    }
    if (std::isnan(mm3_per_mm))
    {
        logError("Extrusion rate is not a number!\n");
        throw SliceAbandoned("Extrusion rate is not a number!");
    }
    if (warn_negative && mm3_per_mm < 0.0)
    {
        logWarning("Warning! Negative extrusion move!\n");
    }
}

// The target is an absolute E value in both modes. With last_output_e at 12.5 and a target of
// 13.1, relative mode writes 0.6 and absolute mode 13.1. current_e_value is not changed here,
// because the target may include the flow offset that this value must not hold.
void GCodeExport::appendEWord(double target)
{
    append(' ');
    append(extruder_attr[static_cast<std::size_t>(current_extruder)].extruder_character);
    appendTrimmedDoubleAt<5>(relative_extrusion ? target - last_output_e : target);
    last_output_e = target;
}

// Tells the time estimate about a move of the filament alone. It reads current_e_value, so it must
// be called after the E value has been updated. Volumetric E is divided by the filament area,
// since the estimate works with filament length.
void GCodeExport::planEMove(double speed, PrintFeatureType feature)
{
    const double e = is_volumetric ? current_e_value / activeAttributes().filament_area : current_e_value;
    estimate_calculator.plan(current_position.x / 1000.0, current_position.y / 1000.0, current_position.z / 1000.0, e, speed, feature);
}

// Moves the filament without moving the nozzle; a negative delta draws it back. The time estimate
// is not informed, so callers follow this with planEMove.
void GCodeExport::writeEMove(double speed, double delta)
{
    append("G1");
    appendFeedRate(speed);
    appendEWord(current_e_value + delta);
    endLine(true);
    current_e_value += delta;
    current_speed = speed;
}

void GCodeExport::writeExtraPrimeComment(double amount)
{
    writeRaw(";EXTRA_PRIME_RETRACTION_LENGTH:");
    writeRaw(fixedDecimals(amount, 6));
    writeRaw(new_line);
}

// Completes a line whose command, G0 or G1, the caller has already appended, then updates the
// position, E, both bounding boxes and the time estimate. Passing NO_E means that the move has no
// E word.
void GCodeExport::writeFXYZE(double speed, coord_t x, coord_t y, coord_t z, double e, PrintFeatureType feature)
{
    // The feed rate stays in force from line to line, so F is written only when it changes.
    // force_speed asks for it once even without a change.
    if (speed != current_speed || force_speed)
    {
        appendFeedRate(speed);
        current_speed = speed;
        force_speed = false;
    }
    const IntPoint out = outputXY(x, y);
    append(" X");
    appendMicronsAsMm(out.X);
    append(" Y");
    appendMicronsAsMm(out.Y);
    // A change of 1 um or less is not written; the position keeps the Z that
    // was written, so a ramp of tiny steps writes its Z once they add up.
    coord_t written_z = current_position.z;
    if (std::abs(z - current_position.z) > 1)
    {
        append(" Z");
        appendMicronsAsMm(z);
        written_z = z;
    }
    bool wrote_e = false;
    if (e != NO_E && e + current_e_offset != current_e_value)
    {
        // The flow offset is part of the written E but not of current_e_value, so it is not added
        // up from move to move. With offset 0.02, targets of 10.5 and 11 are written as 10.52 and
        // 11.02; in relative mode the second word is just 0.5.
        appendEWord(e + current_e_offset);
        // This box grows only with moves that write E, whereas moves_bounding_box below takes in
        // travels too.
        total_bounding_box.include(Point3(out.X, out.Y, z));
        wrote_e = true;
    }
    endLine(true);
    moves_bounding_box.include(Point3(out.X, out.Y, written_z));

    current_position = Point3(x, y, written_z);
    if (wrote_e)
    {
        current_e_value = e;
    }
    const double estimator_e = is_volumetric ? current_e_value / activeAttributes().filament_area : current_e_value;
    estimate_calculator.plan(x / 1000.0, y / 1000.0, z / 1000.0, estimator_e, speed, feature);
}

// Returns the E change that goes with a travel, or nothing if there is none to write. The
// retracted amount is already updated when this returns, so the caller must write the returned
// change, or the state no longer matches the filament. The speed passed in is raised to at least
// the retraction or prime speed. With firmware retraction the result is empty.
std::optional<double> GCodeExport::travelEChange(RetractionAction retraction, double& speed)
{
    ExtruderTrainAttributes& attributes = activeAttributes();
    const RetractionSettings& config = activeRetractionConfig();
    if (retraction == RetractionAction::Retract)
    {
        const double amount = is_volumetric ? config.distance * attributes.filament_area : config.distance;
        // With nothing retracted and a distance of 6.5, d is -6.5, a pull back. With 6.5 retracted
        // already it is 0, and with 8 it is 1.5; in both cases no change is returned, so a travel
        // does not push filament forward to reach a smaller retraction.
        const double d = attributes.retraction_e_amount_current - amount;
        if (std::fabs(d) >= RETRACTION_EPSILON && d <= RETRACTION_EPSILON && ! firmware_retract)
        {
            current_speed = config.speed;
            attributes.last_retraction_prime_speed = config.primeSpeed;
            attributes.retraction_e_amount_current = amount;
            // Grows in both extrusion modes: a prime still pending (from
            // coasting) must survive the retraction, or relative mode would
            // extrude less than absolute mode.
            attributes.prime_volume += config.prime_volume;
            speed = std::max(config.speed, speed);
            return d;
        }
    }
    else if (retraction == RetractionAction::Prime && ! firmware_retract)
    {
        // The pending prime is read but not cleared here, because the callers still need it for
        // the extra prime comment and the seam variant. They clear it after writing.
        const double prime = volumeToE(attributes.prime_volume);
        const double retracted = attributes.retraction_e_amount_current;
        if (retracted == 0.0 && attributes.prime_volume != 0.0)
        {
            current_speed = attributes.last_retraction_prime_speed;
            speed = std::max(speed, attributes.last_retraction_prime_speed);
            if (relative_extrusion)
            {
                return prime;
            }
            return std::nullopt; // absolute: the pending prime waits for the next unretract
        }
        if (retracted != 0.0)
        {
            current_speed = attributes.last_retraction_prime_speed;
            attributes.retraction_e_amount_current = 0.0;
            speed = std::max(attributes.last_retraction_prime_speed, speed);
            // The filament goes back by the retracted amount plus the extra prime: 6.5 and 0.1
            // give 6.6.
            return retracted + prime;
        }
    }
    return std::nullopt;
}

// Unless everything goes on one line, the sideways move is made at the higher of the two heights:
// up first and then across, or across first and then down. The other order could drag the nozzle
// through printed material.
void GCodeExport::writeTravelMoves(double speed, coord_t x, coord_t y, coord_t z, bool single_line)
{
    if (single_line)
    {
        append("G0");
        writeFXYZE(speed, x, y, z, current_e_value, PrintFeatureType::Travel);
        return;
    }
    if (current_position.z < z)
    {
        writeZLine("G0", z);
        // writeZLine does not record the new height. Without this line, the XY move below would
        // see a difference and write the Z a second time.
        current_position.z = z;
        if (x != current_position.x || y != current_position.y)
        {
            append("G0");
            writeFXYZE(speed, x, y, z, NO_E, PrintFeatureType::Travel);
        }
    }
    else if (current_position.z > z)
    {
        append("G0");
        // The current height is passed so that this line has no Z word; the descent follows on a
        // line of its own.
        writeFXYZE(speed, x, y, current_position.z, NO_E, PrintFeatureType::Travel);
        writeZLine("G0", z);
        current_position.z = z;
    }
    else
    {
        append("G0");
        writeFXYZE(speed, x, y, z, NO_E, PrintFeatureType::Travel);
    }
}

bool GCodeExport::writeTravel(const IntPoint& point, double speed, RetractionAction retraction, ZHopAction hop, bool retract_while_travelling, RetractionVariant variant)
{
    if (flavor == GCodeFlavor::BFB)
    {
        writeMoveBFB(point.X, point.Y, current_layer_z + is_z_hopped, speed, 0.0, PrintFeatureType::Travel);
        return true;
    }
    const coord_t top = current_layer_z + is_z_hopped;
    // A nozzle partway up a hop stays at its height. With the layer at 2000 and a hop of 400, a
    // current z of 2200 is kept, while 2000 or 2400 leads to a target of 2400.
    const coord_t z = (current_position.z > current_layer_z && current_position.z < top) ? current_position.z : top;
    return writeTravel(point.X, point.Y, z, speed, retraction, hop, retract_while_travelling, variant);
}

// Travels to a point with an optional retraction, prime and Z hop, and returns false if the nozzle
// is already there. In that case a requested retraction or hop is not carried out either, so
// callers cannot use a travel to the same place to get one.
bool GCodeExport::writeTravel(coord_t x, coord_t y, coord_t z, double speed, RetractionAction retraction, ZHopAction hop, bool retract_while_travelling, RetractionVariant variant)
{
    if (flavor == GCodeFlavor::BFB)
    {
        writeMoveBFB(x, y, z, speed, 0.0, PrintFeatureType::Travel);
        return true;
    }
    if (current_position == Point3(x, y, z))
    {
        return false;
    }
    ExtruderTrainAttributes& attributes = activeAttributes();
    const RetractionSettings& config = activeRetractionConfig();

    double s = speed;
    std::optional<double> e_change = travelEChange(retraction, s);
    // A prime folded into this travel uses up the pending extra prime.
    const bool prime_folded = retraction == RetractionAction::Prime && e_change.has_value();

    // A hop starts only if none is active, and both hop cases replace the z that was passed in
    // with a height measured from the layer.
    if (hop == ZHopAction::Start && config.zHop > 0 && is_z_hopped == 0)
    {
        z = current_layer_z + config.zHop;
        is_z_hopped = config.zHop;
        current_speed = effectiveMaxZFeedrate();
    }
    else if (hop == ZHopAction::End && is_z_hopped > 0)
    {
        z = current_layer_z;
        is_z_hopped = 0;
        current_speed = effectiveMaxZFeedrate();
    }
    if (hop != ZHopAction::None)
    {
        s = std::max(s, effectiveMaxZFeedrate());
    }

    if (! e_change && ! firmware_retract)
    {
        writeTravelMoves(s, x, y, z, retract_while_travelling);
    }
    else if (! retract_while_travelling)
    {
        // A retraction is written before the travel so that the nozzle does not ooze on the way,
        // and a prime after it, so that the material comes out at the destination.
        if (retraction == RetractionAction::Retract)
        {
            if (! firmware_retract)
            {
                const double v = variant == RetractionVariant::SeamRetract ? config.seam_retract_speed : config.speed;
                writeEMove(v, *e_change);
                planEMove(v, PrintFeatureType::Retraction);
            }
            else
            {
                // This call is not forced, so the limit on retractions per window can refuse it;
                // the travel is then made unretracted.
                writeRetraction(config, false, false);
            }
            writeTravelMoves(s, x, y, z, false);
        }
        else
        {
            writeTravelMoves(s, x, y, z, false);
            // With firmware retraction nothing is primed here. The retracted amount is still set,
            // so the next writeExtrusion sees it and calls writeUnretract.
            if (! firmware_retract && e_change)
            {
                double v = config.primeSpeed;
                double delta = *e_change;
                const double pending = volumeToE(attributes.prime_volume);
                if (variant == RetractionVariant::SeamPrime)
                {
                    v = config.seam_prime_speed;
                    const double seam_extra = volumeToE(config.seam_extra_prime);
                    // travelEChange has already added the pending prime, and the seam prime takes
                    // its place. With 6.5 retracted, 0.1 pending and a seam extra of 0.3, the
                    // delta is 6.6 - 0.1 + 0.3 = 6.8.
                    delta = delta - pending + seam_extra;
                    if (std::fabs(seam_extra) > 0.0)
                    {
                        writeExtraPrimeComment(seam_extra);
                    }
                }
                else if (std::fabs(pending) > 0.0)
                {
                    writeExtraPrimeComment(pending);
                }
                writeEMove(v, delta);
                planEMove(v, PrintFeatureType::Retraction);
                // The prime has been used up. If it stayed set, the next extrusion would write it
                // again.
                attributes.prime_volume = 0.0;
            }
        }
    }
    else
    {
        // Firmware retraction has commands of its own that cannot carry X and Y, so they are
        // written as a separate line before the travel even in this mode.
        if (firmware_retract)
        {
            if (retraction == RetractionAction::Retract)
            {
                writeRetraction(config, false, false);
            }
            else if (retraction == RetractionAction::Prime)
            {
                writeUnretract(RetractionVariant::Plain);
            }
        }
        append("G0");
        writeFXYZE(s, x, y, z, e_change ? current_e_value + *e_change : NO_E, PrintFeatureType::Travel);
        if (prime_folded)
        {
            attributes.prime_volume = 0.0;
        }
    }
    // writeCleanUp uses this speed for its way back, including any increase made above for the hop
    // or the retraction.
    last_travel_speed = s;
    return true;
}

// Works like writeTravel but keeps Z on a line of its own and goes to exactly the height passed
// in. Ending a hop therefore just clears the hop state, and the caller must pass the lowered z
// itself.
bool GCodeExport::writeTravelWithSeparateZ(const IntPoint& point, coord_t z, double speed, RetractionAction retraction, ZHopAction hop)
{
    if (flavor == GCodeFlavor::BFB)
    {
        writeMoveBFB(point.X, point.Y, z, speed, 0.0, PrintFeatureType::Travel);
        return true;
    }
    if (current_position == Point3(point.X, point.Y, z))
    {
        return false;
    }
    ExtruderTrainAttributes& attributes = activeAttributes();
    const RetractionSettings& config = activeRetractionConfig();

    double s = speed;
    const std::optional<double> e_change = travelEChange(retraction, s);
    if (hop == ZHopAction::End && is_z_hopped > 0)
    {
        is_z_hopped = 0;
    }
    if (hop != ZHopAction::None)
    {
        s = std::max(s, effectiveMaxZFeedrate());
    }

    if (! e_change && ! firmware_retract)
    {
        writeTravelMoves(s, point.X, point.Y, z, false);
    }
    else if (retraction == RetractionAction::Retract)
    {
        if (! firmware_retract)
        {
            writeEMove(config.speed, *e_change);
            planEMove(config.speed, PrintFeatureType::Retraction);
        }
        else
        {
            writeRetraction(config, false, false);
        }
        writeTravelMoves(s, point.X, point.Y, z, false);
    }
    else
    {
        writeTravelMoves(s, point.X, point.Y, z, false);
        if (! firmware_retract && e_change)
        {
            writeEMove(config.primeSpeed, *e_change);
            planEMove(config.primeSpeed, PrintFeatureType::Retraction);
            attributes.prime_volume = 0.0;
        }
    }
    last_travel_speed = s;
    return true;
}

// The lowering is subtracted from the layer height, so a positive value prints below the layer's
// plane.
bool GCodeExport::writeExtrusion(const IntPoint& point, double speed, double mm3_per_mm, PrintFeatureType feature, bool update_extrusion_offset, coord_t z_lowering, bool force_cleanup, RetractionVariant variant)
{
    const coord_t z = current_layer_z - z_lowering;
    if (flavor == GCodeFlavor::BFB)
    {
        writeMoveBFB(point.X, point.Y, z, speed, mm3_per_mm, feature);
        return true;
    }
    return writeExtrusion(point.X, point.Y, z, speed, mm3_per_mm, feature, update_extrusion_offset, force_cleanup, variant);
}

// Writes one extruding line and first brings the nozzle into a state to print: a due clean-up,
// then the end of a hop, then the unretract. The unretract comes after the hop so that the
// filament is pushed out at printing height. A move to the current position writes nothing and
// returns false.
bool GCodeExport::writeExtrusion(coord_t x, coord_t y, coord_t z, double speed, double mm3_per_mm, PrintFeatureType feature, bool update_extrusion_offset, bool force_cleanup, RetractionVariant variant)
{
    if (flavor == GCodeFlavor::BFB)
    {
        writeMoveBFB(x, y, z, speed, mm3_per_mm, feature);
        return true;
    }
    if (current_position == Point3(x, y, z))
    {
        return false;
    }
    // The rate is checked before anything is written or any counter is changed for this move.
    checkExtrusionRate(mm3_per_mm, true);

    const std::size_t n = static_cast<std::size_t>(current_extruder);
    const bool cleanup_due = ((interval_cleanup_enabled[n] && extruded_since_cleanup[n] >= max_interval_extrusion[n]) || (layer_cleanup_enabled[n] && layers_since_cleanup[n] >= cleanup_layer_interval[n]))
                          && allowsCleanUpBefore(feature);
    // A forced clean-up ignores both the counters and the kind of feature. The counters restart
    // even when the extruder has no clean-up code; otherwise every following move would find the
    // clean-up due again.
    if (force_cleanup || cleanup_due)
    {
        extruded_since_cleanup[n] = 0.0;
        layers_since_cleanup[n] = 0;
        if (! cleanup_code[n].empty())
        {
            writeCleanUp(current_extruder);
        }
    }

    if (is_z_hopped > 0)
    {
        writeZhopEnd();
    }
    ExtruderTrainAttributes& attributes = activeAttributes();
    if (attributes.retraction_e_amount_current != 0.0 || attributes.prime_volume != 0.0)
    {
        writeUnretract(variant);
    }
    else
    {
        // Nothing retracted and nothing to prime, the case of most moves: of
        // the unretract only the E reset remains, and the retraction settings
        // are not needed.
        current_e_value += attributes.prime_volume;
        if (flavorResetsEAutomatically(flavor) && getCurrentExtrudedVolume() > E_RESET_VOLUME)
        {
            resetExtrusionValue();
        }
        attributes.prime_volume = 0.0;
    }

    const double e_per_mm = volumeToE(mm3_per_mm);
    const double length = distanceMm(current_position, x, y, z);

    double offset = 0.0;
    // The length can be 0 despite the test at the top, because ending a hop may already have
    // brought the nozzle to the target.
    if (length != 0.0)
    {
        // The offset grows with the flow up to a limit. At 50 mm/s and 0.05 mm3/mm the flow is 2.5
        // mm3/s, and a factor of 0.02 gives 0.05.
        offset = std::min(speed * mm3_per_mm * extrusion_offset_factor, max_extrusion_offset);
    }
    if (update_extrusion_offset && offset != current_e_offset)
    {
        current_e_offset = offset;
        writeRaw(";FLOW_RATE_COMPENSATED_OFFSET = ");
        writeRaw(fixedDecimals(offset, 6));
        writeRaw(new_line);
    }
    if (interval_cleanup_enabled[n])
    {
        // Counted in E units, so max_interval_extrusion, which it is compared with, has to be in
        // the same unit.
        extruded_since_cleanup[n] += length * e_per_mm;
    }
    // The nozzle goes to its new height before it starts to extrude sideways, so the line is not
    // printed as a ramp. A move in Z alone needs no such step.
    if ((x != current_position.x || y != current_position.y) && z != current_position.z)
    {
        writeZLine("G1", z); // the extrusion line repeats the Z word
    }
    append("G1");
    writeFXYZE(speed, x, y, z, current_e_value + length * e_per_mm, feature);
    return true;
}

// The order matters: retract and hop before the inserted code, follow that code to learn its E and
// retraction, then return, lower and unretract. last_travel_speed must hold a valid speed by now,
// because appendFeedRate ends the slice otherwise.
void GCodeExport::writeCleanUp(int extruder)
{
    // The clean-up code is written for absolute E. In relative mode the
    // exporter's own E lines stay outside the absolute stretch, so each of
    // them is read in the mode it was written for.
    const std::size_t n = static_cast<std::size_t>(extruder);
    const RetractionSettings& config = activeRetractionConfig();
    writeRetraction(config, false, false);
    writeZhopStart(config.zHop);
    if (relative_extrusion)
    {
        writeExtrusionMode(false);
    }
    writeRaw(cleanup_code[n]);
    writeRaw(new_line);
    const Point3 start = current_position;
    interpretCleanUpCode(extruder, start.x, start.y, last_travel_speed);
    if (writeStateAfterInsertedCode(cleanup_code[n], relative_extrusion).e_coordinate)
    {
        writeEPosition();
    }

    // Back to where the clean-up began.
    const IntPoint out = outputXY(start.x, start.y);
    // The inserted code may have left the nozzle anywhere, but current_position was not changed by
    // it. This line makes the machine agree with it again, so X and Y are written without
    // comparing them with the recorded position.
    append("G0");
    appendFeedRate(last_travel_speed);
    append(" X");
    appendMicronsAsMm(out.X);
    append(" Y");
    appendMicronsAsMm(out.Y);
    endLine(true);
    current_speed = last_travel_speed;

    if (is_z_hopped > 0)
    {
        writeZhopEnd();
    }
    writeUnretract(RetractionVariant::Plain);
}

// Writes a line whose height changes along its length. Unlike writeExtrusion, it puts Z on the
// same line as X and Y without a Z line before it, since that would turn the slope into a step. It
// also starts no clean-up and does not update the flow offset.
void GCodeExport::writeSlopedExtrusion(const IntPoint& point, coord_t z, double speed, double mm3_per_mm, PrintFeatureType feature)
{
    if (flavor == GCodeFlavor::BFB)
    {
        writeMoveBFB(point.X, point.Y, z, speed, mm3_per_mm, feature);
        return;
    }
    if (current_position == Point3(point.X, point.Y, z))
    {
        return;
    }
    checkExtrusionRate(mm3_per_mm, true);
    writeUnretract(RetractionVariant::Plain);
    const double length = distanceMm(current_position, point.X, point.Y, z);
    append("G1");
    writeFXYZE(speed, point.X, point.Y, z, current_e_value + length * volumeToE(mm3_per_mm), feature);
}

void GCodeExport::writeArc(const IntPoint& end, double speed, double mm3_per_mm, double i, double j, double arc_length_mm, bool counter_clockwise)
{
    if (flavor == GCodeFlavor::BFB)
    {
        // The flavour has no arc command: the chord keeps its E bookkeeping.
        writeMoveBFB(end.X, end.Y, current_layer_z, speed, mm3_per_mm, PrintFeatureType::NoFeature);
        return;
    }
    checkExtrusionRate(mm3_per_mm, true);
    if (is_z_hopped > 0)
    {
        writeZhopEnd();
    }
    writeUnretract(RetractionVariant::Plain);

    const std::size_t n = static_cast<std::size_t>(current_extruder);
    const double delta_e = volumeToE(mm3_per_mm) * arc_length_mm;
    if (interval_cleanup_enabled[n])
    {
        extruded_since_cleanup[n] += delta_e;
    }
    // The arc line has no Z word, so a difference in height must be made up before it.
    if ((end.X != current_position.x || end.Y != current_position.y) && current_layer_z != current_position.z)
    {
        writeZLine("G1", current_layer_z);
    }
    const IntPoint out = outputXY(end.X, end.Y);
    append(counter_clockwise ? "G3" : "G2");
    // The arc runs at its own speed, not at whatever feed rate the last move left.
    if (speed != current_speed || force_speed)
    {
        appendFeedRate(speed);
        current_speed = speed;
        force_speed = false;
    }
    append(" X");
    appendMicronsAsMm(out.X);
    append(" Y");
    appendMicronsAsMm(out.Y);
    append(" I");
    appendTrimmedDouble(5, i);
    append(" J");
    appendTrimmedDouble(5, j);
    const double new_e = current_e_value + delta_e;
    // The same rule as in writeFXYZE: the offset goes into the written word, while current_e_value
    // takes the value without it.
    if (new_e + current_e_offset != current_e_value)
    {
        appendEWord(new_e + current_e_offset);
        total_bounding_box.include(Point3(out.X, out.Y, current_layer_z));
    }
    endLine(true);
    current_position = Point3(end.X, end.Y, current_layer_z);
    current_e_value = new_e;
}

// For this flavour the retracted amount serves as a switch: 1.0 means the extruder is stopped and
// 0 that it is running. That is why M103 is written once and not repeated for every travel.
void GCodeExport::stopExtruderBFB()
{
    ExtruderTrainAttributes& attributes = activeAttributes();
    if (attributes.retraction_e_amount_current == 0.0)
    {
        writeLine("M103");
        attributes.retraction_e_amount_current = 1.0;
    }
}

// Here the extruder runs at a set speed instead of following E words, so flow is turned into rpm.
// With 0.02 E per mm at 50 mm/s, that is 0.02 * 50 * 60 * 0.25 = 15 rpm. current_e_value is still
// kept up to date for the estimate and the filament total.
void GCodeExport::writeMoveBFB(coord_t x, coord_t y, coord_t z, double speed, double mm3_per_mm, PrintFeatureType feature)
{
    requireFeedRate(speed);
    checkExtrusionRate(mm3_per_mm, false);
    ExtruderTrainAttributes& attributes = activeAttributes();
    const double e_per_mm = volumeToE(mm3_per_mm);
    const IntPoint out = outputXY(x, y);

    const float rpm = static_cast<float>(e_per_mm * speed * 60.0) * 0.25f;
    float feedrate = static_cast<float>(speed * 60.0);
    if (rpm > 0.0f)
    {
        if (attributes.retraction_e_amount_current != 0.0)
        {
            // In this flavour current_speed holds the last rpm written, not a feed rate; G1 lines
            // here carry their F word every time.
            if (static_cast<double>(rpm) != current_speed)
            {
                append("M108 S");
                appendTrimmedDouble(1, rpm);
                endLine(true);
                current_speed = rpm;
            }
            append('M');
            // The start command depends on the extruder: M101 for extruder 0, M201 for extruder 1.
            appendInt(101 + 100 * current_extruder);
            endLine(true);
            attributes.retraction_e_amount_current = 0.0;
        }
        // The firmware turns the extruder at whole hundredths of an rpm: scale the feedrate to match.
        const float rounded_rpm = std::round(rpm * 100.0f);
        // An rpm below 0.005 rounds to 0 hundredths, which must not become a divisor.
        if (rounded_rpm != 0.0f)
        {
            feedrate = feedrate * rpm / (rounded_rpm / 100.0f);
        }
        // The length is measured from current_position, so this has to happen before the position
        // is updated below.
        current_e_value += distanceMm(current_position, x, y, z) * e_per_mm;
    }
    else
    {
        stopExtruderBFB();
    }
    append("G1 X");
    appendMicronsAsMm(out.X);
    append(" Y");
    appendMicronsAsMm(out.Y);
    append(" Z");
    appendMicronsAsMm(z);
    append(" F");
    appendTrimmedDouble(1, feedrate);
    endLine(true);
    moves_bounding_box.include(Point3(out.X, out.Y, z));

    current_position = Point3(x, y, z);
    const double estimator_e = is_volumetric ? current_e_value / attributes.filament_area : current_e_value;
    estimate_calculator.plan({ x / 1000.0, y / 1000.0, z / 1000.0, estimator_e }, speed, feature);
}

// Brings the filament to the configured retraction, whatever is retracted now. If it is there
// already, nothing happens. With force the limit on retractions per window is ignored;
// extruder_switch selects the firmware's long retraction, G10 S1.
void GCodeExport::writeRetraction(const RetractionSettings& config, bool force, bool extruder_switch)
{
    ExtruderTrainAttributes& attributes = activeAttributes();
    if (flavor == GCodeFlavor::BFB)
    {
        // The firmware retracts by itself (its auto-retraction is switched on
        // at the start); here a retraction only stops the extruder, once.
        stopExtruderBFB();
        return;
    }
    const double amount = is_volumetric ? config.distance * attributes.filament_area : config.distance;
    const double d = attributes.retraction_e_amount_current - amount;
    if (std::fabs(d) < RETRACTION_EPSILON)
    {
        return;
    }

    // Minimal extrusion window: at most retraction_count_max retractions per window of extruded material.
    const double extruded = getCurrentExtrudedVolume();
    std::deque<double>& history = attributes.extruded_volume_at_previous_n_retractions;
    const std::size_t count_max = static_cast<std::size_t>(std::max(0, config.retraction_count_max));
    // The settings may allow fewer retractions than when the history was filled. The newest entry
    // is in front, so the oldest ones go.
    while (history.size() > count_max)
    {
        history.pop_back();
    }
    if (! force)
    {
        // A maximum of 0 rules out every retraction that is not forced. Leaving here also keeps
        // back() below from being called on an empty history.
        if (count_max == 0)
        {
            return;
        }
        // The last entry is the volume at the retraction count_max retractions ago. With entries
        // 10, 9.5 and 9, a maximum of 3 and a window worth 2.4 mm3, a retraction at 10.5 is
        // refused because it is below 9 + 2.4 = 11.4.
        if (history.size() == count_max && extruded < history.back() + config.retraction_extrusion_window * attributes.filament_area)
        {
            return;
        }
    }
    history.push_front(extruded);
    if (history.size() == count_max + 1)
    {
        history.pop_back();
    }

    if (! firmware_retract)
    {
        // When more is retracted than this configuration asks for, d is positive and the filament
        // moves forward: from 16 to 6.5 gives 9.5. Such a move runs at the prime speed.
        const double speed = d >= 0.0 ? attributes.last_retraction_prime_speed : config.speed;
        writeEMove(speed, d);
        planEMove(speed, PrintFeatureType::Retraction);
        // The prime speed is kept with the extruder so that the later unretract uses the speed
        // belonging to this retraction, even if other settings are active by then.
        attributes.last_retraction_prime_speed = config.primeSpeed;
    }
    else
    {
        if (extruder_switch && attributes.retraction_e_amount_current != 0.0)
        {
            return;
        }
        writeLine(extruder_switch ? "G10 S1" : "G10");
        // The firmware moves the filament itself, so current_e_value stays as it is and just the
        // time estimate is given the changed E.
        const double e = current_e_value + d;
        estimate_calculator.plan({ current_position.x / 1000.0, current_position.y / 1000.0, current_position.z / 1000.0, is_volumetric ? e / attributes.filament_area : e }, FIRMWARE_RETRACT_SPEED, PrintFeatureType::Retraction);
    }
    attributes.retraction_e_amount_current = amount;
    attributes.prime_volume += config.prime_volume;
}

// Brings the filament back to the nozzle, adds the pending prime and clears both. It can be called
// when nothing is retracted; then it writes a pending prime, or checks whether E should be reset.
void GCodeExport::writeUnretract(RetractionVariant variant)
{
    ExtruderTrainAttributes& attributes = activeAttributes();
    if (flavor == GCodeFlavor::BFB)
    {
        // The next BFB extrusion starts the extruder again: no E word here.
        attributes.prime_volume = 0.0;
        return;
    }
    const RetractionSettings& config = activeRetractionConfig();
    const double prime = volumeToE(attributes.prime_volume);
    // The prime is added up front, so every E word written below already contains it.
    current_e_value += prime;
    const double retracted = attributes.retraction_e_amount_current;

    if (retracted == 0.0)
    {
        if (attributes.prime_volume != 0.0)
        {
            const double speed = attributes.last_retraction_prime_speed;
            append("G1");
            appendFeedRate(speed);
            appendEWord(current_e_value);
            endLine(true);
            current_speed = speed;
            planEMove(speed, PrintFeatureType::NoFeature);
        }
        else if (getCurrentExtrudedVolume() > E_RESET_VOLUME && flavorResetsEAutomatically(flavor))
        {
            resetExtrusionValue();
        }
    }
    else
    {
        if (firmware_retract)
        {
            writeLine("G11");
            // G11 undoes just what the firmware retracted. The extra prime is not known to it and
            // needs an E line of its own.
            if (attributes.prime_volume != 0.0)
            {
                const double speed = attributes.last_retraction_prime_speed;
                append("G1");
                appendFeedRate(speed);
                appendEWord(current_e_value);
                endLine(true);
                current_speed = speed;
            }
            planEMove(FIRMWARE_RETRACT_SPEED, PrintFeatureType::Retraction);
        }
        else
        {
            // Printing stopped at E 100 and 6.5 was retracted, so E stands at 93.5. A prime of 0.1
            // makes it 93.6, and the retracted amount brings it to 100.1.
            current_e_value += retracted;
            double speed = attributes.last_retraction_prime_speed;
            if (variant == RetractionVariant::SeamPrime)
            {
                const double seam_extra = volumeToE(config.seam_extra_prime);
                // The seam prime replaces the normal one, so the prime added at the top is taken
                // out again.
                current_e_value = current_e_value - prime + seam_extra;
                speed = config.seam_prime_speed;
                if (std::fabs(seam_extra) > 0.0)
                {
                    writeExtraPrimeComment(seam_extra);
                }
            }
            else
            {
                const double configured_extra = volumeToE(config.prime_volume);
                if (configured_extra != 0.0)
                {
                    writeExtraPrimeComment(configured_extra);
                }
            }
            append("G1");
            appendFeedRate(speed);
            appendEWord(current_e_value);
            endLine(true);
            current_speed = speed;
            planEMove(speed, PrintFeatureType::Retraction);
        }
        // The reset comes after the unretract line, since that line's E word still counts from the
        // old origin.
        if (getCurrentExtrudedVolume() > E_RESET_VOLUME && flavorResetsEAutomatically(flavor))
        {
            resetExtrusionValue();
        }
        attributes.retraction_e_amount_current = 0.0;
    }
    attributes.prime_volume = 0.0;
}

void GCodeExport::writeZhopStart()
{
    writeZhopStart(activeRetractionConfig().zHop);
}

// Raises the nozzle above the current layer. A height of 0 or less means that no hop is
// configured. is_z_hopped keeps the height, which later travels add to the layer and writeZhopEnd
// clears.
void GCodeExport::writeZhopStart(coord_t height)
{
    if (height <= 0)
    {
        return;
    }
    is_z_hopped = height;
    const coord_t z = current_layer_z + height;
    writeZLine("G1", z);
    current_position.z = z;
    // A Z line grows moves_bounding_box only, so the height of the hop has to be entered into this
    // box separately.
    total_bounding_box.min.z = std::min(total_bounding_box.min.z, z);
    total_bounding_box.max.z = std::max(total_bounding_box.max.z, z);
}

void GCodeExport::writeZhopEnd()
{
    if (is_z_hopped == 0)
    {
        return;
    }
    is_z_hopped = 0;
    // The nozzle returns to the height of the layer that is current now, not to the height at
    // which the hop began.
    writeZLine("G1", current_layer_z);
    current_position.z = current_layer_z;
}

// Draws the filament back while the nozzle wipes along the given points, or just before it does.
// Nothing is written with firmware retraction, with no points, or when the filament is already
// retracted far enough. The retracted amount is updated by travelEChange, so a retraction asked
// for afterwards finds its work done.
void GCodeExport::writeRetractionWipe(const std::vector<IntPoint>& points, coord_t wipe_length, double speed, bool retract_while_wiping)
{
    if (flavor == GCodeFlavor::BFB && ! points.empty())
    {
        // The wipe moves with the extruder stopped; the flavour writes no E word.
        writeWipeStart();
        for (const IntPoint& point : points)
        {
            writeMoveBFB(point.X, point.Y, current_layer_z, speed, 0.0, PrintFeatureType::Travel);
        }
        writeWipeEnd();
        last_travel_speed = speed;
        return;
    }
    if (firmware_retract || points.empty())
    {
        return;
    }
    const RetractionSettings& config = activeRetractionConfig();
    // travelEChange raises the speed it is given, but the wipe keeps its own speed, so the raised
    // value is dropped.
    double ignored_speed = speed;
    const std::optional<double> e_change = travelEChange(RetractionAction::Retract, ignored_speed);
    if (! e_change || ! (*e_change <= -RETRACTION_EPSILON))
    {
        return;
    }
    const double d = *e_change;

    writeWipeStart();
    if (retract_while_wiping)
    {
        if (points.size() == 1)
        {
            append("G1");
            writeFXYZE(speed, points.front().X, points.front().Y, current_layer_z, current_e_value + d, PrintFeatureType::Travel);
        }
        else
        {
            coord_t path_length = 0;
            for (std::size_t i = 1; i < points.size(); ++i)
            {
                path_length += vSize(points[i] - points[i - 1]);
            }
            // Each move takes its share of the retraction; without a wipe length the first move takes it all.
            const bool shares = wipe_length > 0;
            // The first move, from the current position to the first point, takes what the later
            // ones leave over. With a wipe length of 2000, later moves of 600 and 400 and d of -6,
            // the shares are -3, -1.8 and -1.2, which add up to d.
            const double first_share = shares ? static_cast<double>(wipe_length - path_length) * d / static_cast<double>(wipe_length) : d;
            append("G1");
            writeFXYZE(speed, points.front().X, points.front().Y, current_layer_z, current_e_value + first_share, PrintFeatureType::Travel);
            for (std::size_t i = 1; i < points.size(); ++i)
            {
                const double share = shares ? static_cast<double>(vSize(points[i] - points[i - 1])) * d / static_cast<double>(wipe_length) : 0.0;
                append("G1");
                // writeFXYZE has already moved current_e_value on by the previous share, so each
                // share is added to the last one's result.
                writeFXYZE(speed, points[i].X, points[i].Y, current_layer_z, current_e_value + share, PrintFeatureType::Travel);
            }
        }
    }
    else
    {
        // The whole retraction is done on the spot, and the wipe moves after it leave the filament
        // where it is.
        writeEMove(config.speed, d);
        planEMove(config.speed, PrintFeatureType::Retraction);
        for (const IntPoint& point : points)
        {
            append("G0");
            writeFXYZE(speed, point.X, point.Y, current_layer_z, current_e_value, PrintFeatureType::Travel);
        }
    }
    writeWipeEnd();
    last_travel_speed = speed;
}

} // namespace plyra
