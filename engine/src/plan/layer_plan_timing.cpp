// Plan timing, minimum layer time and fan speed, coasting, and the point clean-up before the speed look-ahead.
#include "export/gcode_export.h"
#include "plan/layer_plan.h"
#include "settings/settings_base.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"

#include <algorithm>
#include <cmath>

namespace plyra
{
namespace
{

/*!
 * The slowest speed (mm/s) a time estimate divides by. A configuration (or
 * retraction) speed of 0 would make a plan last forever, and that infinity
 * would reach the temperature planning and the file header.
 */
constexpr double min_estimate_speed = 1.0;

// A NaN or infinite speed also falls back to the floor. The isfinite test has to come first,
// because std::max would hand a NaN first argument straight back.
double estimateSpeed(double speed)
{
    return std::isfinite(speed) ? std::max(speed, min_estimate_speed) : min_estimate_speed;
}

// A line width of zero marks a path that lays down no material. The time estimates and coasting go
// by this width, while the look-ahead selects paths by their feature type.
bool isPrinting(const GCodePath& path)
{
    return path.config->getLineWidth() != 0;
}

constexpr double min_lookahead_speed = 20.0; //!< mm/s; look-ahead speeds below this are not trusted while coasting

} // namespace

// ---- ExtruderPlan ----

void ExtruderPlan::computeTimesAndFanSpeed(const IntPoint& starting_position)
{
    // Both the plan's sum and, below, each path's own estimates restart from zero, so a repeated
    // call does not add to the earlier figures.
    estimates = TimeMaterialEstimates{};
    IntPoint position = starting_position;
    // A retracted move is charged distance / speed in total, half as unretracted and half as
    // retracted time: 4 mm at 40 mm/s gives 0.05 s to each. Without a retraction config the charge
    // is zero.
    const double half_retraction_time = retraction_config ? 0.5 * retraction_config->distance / estimateSpeed(retraction_config->speed) : 0.0;
    for (GCodePath& path : paths)
    {
        path.estimates = TimeMaterialEstimates{};
        const bool printing = isPrinting(path);
        const double speed = estimateSpeed(path.config->getSpeed());
        if (! printing && path.retract)
        {
            path.estimates.unretracted_travel_time += half_retraction_time;
            path.estimates.retracted_travel_time += half_retraction_time;
        }
        for (const IntPoint& point : path.points)
        {
            // Coordinates are in microns and speeds in mm/s, hence the division by 1000.
            const double distance_mm = std::sqrt(vSize2f(point - position)) / 1000.0;
            const double time = distance_mm / speed;
            if (printing)
            {
                path.estimates.extrude_time += time;
                // Height, length and width are all in mm here, so the product is mm³: a 200 µm
                // layer, 10 mm of path and a 400 µm line give 0.2 × 10 × 0.4 = 0.8 mm³.
                path.estimates.material += (layer_thickness / 1000.0) * distance_mm * (path.config->getLineWidth() / 1000.0);
            }
            else if (path.retract)
            {
                path.estimates.retracted_travel_time += time;
            }
            else
            {
                path.estimates.unretracted_travel_time += time;
            }
            // The position carries over from path to path, so a path's first segment starts where
            // the previous path ended.
            position = point;
        }
        estimates += path.estimates;
    }

    // These copies keep the times as they were before the slow-down. The estimates are divided by
    // the factor further down, while the extra time and the fan speed still need the original
    // values.
    const double extrude_time = estimates.extrude_time;
    const double travel_time = estimates.getTravelTime();
    total_time = estimates.getTotalTime();

    static const CoolingSettings no_cooling{};
    const CoolingSettings& cooling = fan_speed_layer_time_settings ? *fan_speed_layer_time_settings : no_cooling;

    // Without any extrusion there is nothing to slow down, and the factor would be 0 and then used
    // as a divisor.
    if (cooling.cool_fan_auto_control_enabled && cooling.cool_min_layer_time > extrude_time + travel_time && extrude_time > 0.0)
    {
        // Only printing is slowed, so it has to fill what travel leaves of the minimum layer time.
        // With a 10 s minimum, 2 s of travel and 4 s of extrusion the factor is 4 / 8 = 0.5. The
        // floor of 1 second keeps the divisor positive when travel uses up nearly all of the time.
        double factor = extrude_time / std::max(1.0, cooling.cool_min_layer_time - travel_time);
        for (const GCodePath& path : paths)
        {
            if (! isPrinting(path))
            {
                continue;
            }
            const double speed = estimateSpeed(path.config->getSpeed());
            // The factor can only rise here, until no printing path falls below the minimum speed.
            // With a factor of 0.5 and a minimum of 20 mm/s, a 60 mm/s path passes at 30, but a 30
            // mm/s path would drop to 15 and lifts the factor to 20 / 30 = 0.67.
            if (cooling.cool_min_speed > speed * factor)
            {
                factor = cooling.cool_min_speed / speed;
            }
        }
        // The factor reaches 1 or more when some path is already configured at or below the
        // minimum speed. It is then set to 1, so the divisions below change nothing and printing
        // is not sped up.
        if (factor < 1.0)
        {
            extrude_speed_factor = factor;
        }
        else
        {
            factor = 1.0;
        }
        estimates.extrude_time /= factor;
        for (GCodePath& path : paths)
        {
            // The paths are scaled like the plan, so their extrusion times still add up to the
            // plan's. Travel paths hold zero here and stay at zero.
            path.estimates.extrude_time /= factor;
        }
        // This is what the minimum speed kept the slow-down from filling. Continuing the example
        // with a factor of 0.67, 10 - 6 - 2 leaves 2 s. Remainders up to 0.1 s are ignored, and
        // the total time below does not include the extra time.
        const double extra = cooling.cool_min_layer_time - extrude_time / factor - travel_time;
        if (extra > 0.1)
        {
            extra_time = extra;
        }
        total_time = extrude_time / factor + travel_time;
    }

    // The fan follows the time before any slow-down.
    const double printing_time = extrude_time + estimates.unretracted_travel_time;
    // The printing time leaves out retracted travel. With automatic control it picks the fan
    // speed: maximum below the minimum layer time, minimum from the upper time onwards, and a
    // straight line between them. With times of 5 and 10 s and fan speeds of 35 and 100, a
    // printing time of 7 s gives 100 - 2 / 5 × 65 = 74.
    if (! cooling.cool_fan_auto_control_enabled)
    {
        fan_speed = cooling.cool_fan_speed_min;
    }
    else if (cooling.cool_min_layer_time > printing_time)
    {
        fan_speed = cooling.cool_fan_speed_max;
    }
    else if (cooling.cool_min_layer_time >= cooling.cool_min_layer_time_fan_speed_max)
    {
        fan_speed = cooling.cool_fan_speed_min;
    }
    else if (cooling.cool_min_layer_time_fan_speed_max > printing_time)
    {
        // The two times differ here (the branch above took the equal case), so the division is safe.
        fan_speed = cooling.cool_fan_speed_max
                  - (printing_time - cooling.cool_min_layer_time) / (cooling.cool_min_layer_time_fan_speed_max - cooling.cool_min_layer_time) * (cooling.cool_fan_speed_max - cooling.cool_fan_speed_min);
    }
    else
    {
        fan_speed = cooling.cool_fan_speed_min;
    }
    // The lower layers ramp from the first-layer fan speed to the value chosen above. The test for
    // a positive full layer also keeps zero from becoming the divisor when the layer number is
    // negative.
    if (layer_nr < cooling.cool_fan_full_layer && cooling.cool_fan_full_layer > 0 && ! is_raft_layer)
    {
        // Negative layer numbers count as layer 0 and get the first-layer speed. With the full
        // layer at 4, a first-layer speed of 0 and a chosen speed of 80, layer 2 gets 2 × 80 / 4 =
        // 40.
        fan_speed = std::max(layer_nr, 0) * (fan_speed - cooling.cool_fan_speed_0) / cooling.cool_fan_full_layer + cooling.cool_fan_speed_0;
    }
}

// Returns a copy of the plan's switch values that setSwitchTemperatures can put back. A field
// added to the struct has to be handled in both methods, or it is lost on the round trip.
ExtruderSwitchTemperatures ExtruderPlan::getSwitchTemperatures() const
{
    ExtruderSwitchTemperatures values;
    values.prev_extruder_used_time = prev_extruder_used_time;
    values.preheat_start_temperature = preheat_start_temperature;
    values.pre_heated_during_time = pre_heated_during_time;
    values.end_code_own_temperature = end_code_own_temperature;
    values.end_code_other_temperature = end_code_other_temperature;
    values.start_code_own_temperature = start_code_own_temperature;
    values.start_code_other_temperature = start_code_other_temperature;
    values.end_code_duration = end_code_duration;
    values.start_code_duration = start_code_duration;
    return values;
}

// Overwrites all the values that getSwitchTemperatures reads, so the struct must be completely
// filled in, not just the fields that changed.
void ExtruderPlan::setSwitchTemperatures(const ExtruderSwitchTemperatures& values)
{
    prev_extruder_used_time = values.prev_extruder_used_time;
    preheat_start_temperature = values.preheat_start_temperature;
    pre_heated_during_time = values.pre_heated_during_time;
    end_code_own_temperature = values.end_code_own_temperature;
    end_code_other_temperature = values.end_code_other_temperature;
    start_code_own_temperature = values.start_code_own_temperature;
    start_code_other_temperature = values.start_code_other_temperature;
    end_code_duration = values.end_code_duration;
    start_code_duration = values.start_code_duration;
}

// ---- Coasting ----

bool LayerPlan::writeCoastedPath(GCodeExport& gcode, size_t extruder_plan_idx, size_t path_idx, coord_t thickness, double coasting_volume, double coasting_speed_ratio, double coasting_min_volume,
                                 int first_move_retraction_variant)
{
    // Every false returned from this method comes before anything is written to the g-code, so the
    // caller can still write the path in the normal way.
    if (extruder_plan_idx >= extruder_plans.size())
    {
        return false;
    }
    ExtruderPlan& extruder_plan = extruder_plans[extruder_plan_idx];
    std::vector<GCodePath>& paths = extruder_plan.paths;
    // The negated comparison also turns away a NaN volume. The path must have a successor, since
    // coasting applies only just before a non-printing move.
    if (! (coasting_volume > 0.0) || path_idx + 1 >= paths.size())
    {
        return false;
    }
    GCodePath& path = paths[path_idx];
    // Two points are needed because the coasting length is measured between the path's own points;
    // the move from the nozzle to the first point does not count.
    if (! isPrinting(path) || isPrinting(paths[path_idx + 1]) || path.points.size() < 2)
    {
        return false;
    }
    const coord_t line_width = path.config->getLineWidth();
    if (thickness <= 0 || line_width <= 0)
    {
        return false; // no cross-section to turn a volume into a length
    }

    // The slow-down factor comes from computeTimesAndFanSpeed, so the plan's times have to be
    // worked out before this for it to take effect.
    const double extrude_speed = path.config->getSpeed() * extruder_plan.extrude_speed_factor;
    // mm³ × 10⁶ / µm × 1000 / µm = µm of path; a volume that does not fit 64 bits is not coasted.
    const std::optional<coord_t> volume_units = roundToInteger<coord_t>(coasting_volume * 1000000.0);
    const std::optional<coord_t> min_volume_units = roundToInteger<coord_t>((coasting_volume + coasting_min_volume) * 1000000.0);
    // Thickness is at least 1, so dividing by it cannot enlarge the value, and this bound is
    // enough to keep the later multiplication by 1000 from overflowing.
    if (! volume_units || ! min_volume_units || *volume_units > INT64_MAX / 1000 || *min_volume_units > INT64_MAX / 1000)
    {
        return false;
    }
    // For 0.064 mm³ at 200 µm thickness and 400 µm width: 64000 / 200 = 320, × 1000 / 400 = 800 µm
    // of path.
    const coord_t coasting_dist = (*volume_units / thickness * 1000) / line_width;
    const coord_t coasting_min_dist = (*min_volume_units / thickness * 1000) / line_width;

    const std::vector<IntPoint>& points = path.points;
    const size_t n = points.size();
    // Entry k holds the distance along the path from the last point back to points[n - 1 - k].
    std::vector<coord_t> accumulated_dist_per_point{ 0 };
    coord_t accumulated = 0;
    std::optional<size_t> coasting_index;
    bool long_enough = false;
    // Walks backwards from the end, noting the first point at least the coasting distance away,
    // and stops as soon as the minimum length is proven, so long paths are not measured in full.
    for (size_t back = 1; back < n; ++back)
    {
        accumulated += vectorLength(points[n - back] - points[n - back - 1]);
        accumulated_dist_per_point.push_back(accumulated);
        if (! coasting_index && accumulated >= coasting_dist)
        {
            coasting_index = back;
        }
        if (accumulated >= coasting_min_dist)
        {
            long_enough = true;
            break;
        }
    }
    // Less than 0.1 mm measured is not worth coasting. As the loop stops at the minimum distance,
    // this also applies when that distance is itself that small.
    if (accumulated < 100)
    {
        return false;
    }

    coord_t actual_coasting_dist = coasting_dist;
    size_t index = 0;
    // A path shorter than the minimum coasts a proportionally shorter distance: with distances of
    // 800 and 1600 µm, a 400 µm path coasts 400 × 800 / 1600 = 200 µm.
    if (! long_enough)
    {
        // coasting_min_dist > accumulated ≥ 100 here, so the division is safe.
        actual_coasting_dist = accumulated * coasting_dist / coasting_min_dist;
        index = accumulated_dist_per_point.size() - 1;
        for (size_t k = 0; k < accumulated_dist_per_point.size(); ++k)
        {
            if (accumulated_dist_per_point[k] > actual_coasting_dist)
            {
                index = k;
                break;
            }
        }
    }
    else
    {
        index = coasting_index.value_or(accumulated_dist_per_point.size() - 1);
    }
    index = std::max<size_t>(index, 1); // entry 0 is the last point itself

    // The index counts from the end, so a is the last point still printed normally and coasting
    // starts between a and a + 1. For points at 0, 1000 and 1500 µm and 800 µm of coasting, the
    // index is 2 and a is 0; the start lies 800 - 500 = 300 µm before the middle point, at 700.
    const size_t a = n - 1 - index;
    const IntPoint coasting_start = points[a + 1] + vectorWithLength(points[a] - points[a + 1], actual_coasting_dist - accumulated_dist_per_point[index - 1]);

    const double volume_per_mm = path.extrusionVolumePerMm();
    const bool bfb = gcode.getFlavor() == GCodeFlavor::BFB;
    const bool look_ahead = storage.getSettingBoolean("enable_speed_look_ahead");
    const coord_t layer_z = gcode.getCurrentLayerZ();
    // The seam prime goes with the first point that moves the nozzle.
    RetractionVariant variant = static_cast<RetractionVariant>(first_move_retraction_variant);
    for (size_t k = 0; k <= a; ++k)
    {
        double speed = extrude_speed;
        if (look_ahead)
        {
            // A point with no look-ahead speed gets the minimum, and the negated test below
            // catches NaN as well. The limit can only lower the speed: a path at 15 mm/s stays at
            // 15.
            double limit = k < path.lookahead_speeds.size() ? path.lookahead_speeds[k] : min_lookahead_speed;
            if (! (limit >= min_lookahead_speed))
            {
                limit = min_lookahead_speed;
            }
            speed = std::min(speed, limit);
        }
        if (bfb)
        {
            gcode.writeMoveBFB(points[k].X, points[k].Y, layer_z, speed, volume_per_mm, path.config->type);
        }
        else if (gcode.writeExtrusion(points[k], speed, volume_per_mm, path.config->type, false, 0, false, variant))
        {
            variant = RetractionVariant::Plain;
        }
    }
    if (bfb)
    {
        gcode.writeMoveBFB(coasting_start.X, coasting_start.Y, layer_z, extrude_speed, volume_per_mm, path.config->type);
    }
    else
    {
        gcode.writeExtrusion(coasting_start, extrude_speed, volume_per_mm, path.config->type, false, 0, false, variant);
    }

    const double coasting_speed = coasting_speed_ratio * path.config->getSpeed() * extruder_plan.extrude_speed_factor;
    const coord_t hopped_z = layer_z + gcode.getZHopHeight();
    const coord_t nozzle_z = gcode.getPositionZ();
    // A nozzle strictly between the layer and the hopped height keeps its height; otherwise the
    // hopped height is used. With a hop of zero the two are equal and the moves stay at layer
    // height.
    const coord_t travel_z = (nozzle_z > layer_z && nozzle_z < hopped_z) ? nozzle_z : hopped_z;
    for (size_t k = a + 1; k < n; ++k)
    {
        if (bfb)
        {
            gcode.writeMoveBFB(points[k].X, points[k].Y, travel_z, coasting_speed, 0.0, PrintFeatureType::Travel);
        }
        else
        {
            gcode.writeTravel(points[k].X, points[k].Y, travel_z, coasting_speed);
        }
    }
    // The volume left out is registered as prime volume: 0.08 mm³ per mm over 800 µm is 0.064 mm³.
    // It uses the actual distance, which may have been shortened for a short path.
    gcode.addPrimeVolume(volume_per_mm * static_cast<double>(actual_coasting_dist) / 1000.0);
    return true;
}

// ---- Look-ahead preparation ----

namespace
{

//! Drops collinear middle points and merges points closer than 5 microns, so the look-ahead sees real corners.
void cleanPointsForLookAhead(std::vector<IntPoint>& points, const IntPoint& position)
{
    // Collinear points that lie between their neighbours add nothing to the shape.
    size_t i = 0;
    while (i + 1 < points.size())
    {
        const IntPoint& previous = i == 0 ? position : points[i - 1];
        const IntPoint step_in = points[i] - previous;
        const IntPoint step_out = points[i + 1] - points[i];
        // The products of two coordinate differences may not fit 64 bits, so both are computed in
        // 128 bits to keep the exact test against zero reliable.
        const __int128 cross = static_cast<__int128>(step_in.X) * step_out.Y - static_cast<__int128>(step_in.Y) * step_out.X;
        const __int128 dot = static_cast<__int128>(step_in.X) * step_out.X + static_cast<__int128>(step_in.Y) * step_out.Y;
        // A zero cross product means the points are in line, and a positive dot product means the
        // direction carries on. A reversal has a negative dot product and is kept, as its turn
        // matters to the speeds. The last point is never a candidate.
        if (cross == 0 && dot > 0)
        {
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(i));
            if (i == 0)
            {
                ++i;
            }
            continue;
        }
        ++i;
    }
    if (points.size() < 3)
    {
        return;
    }
    i = 0;
    while (points.size() >= 2 && i + 2 < points.size()) // the last pair is never merged
    {
        // Compares squared lengths, so 25 stands for 5 µm. Points at 100 and 104 µm on an axis
        // differ by 4, 16 is below 25, and both become one point at 102. Leaving out the last pair
        // keeps the path's end where it was.
        if (vSize2(points[i + 1] - points[i]) < 25)
        {
            points[i] = IntPoint((points[i].X + points[i + 1].X) / 2, (points[i].Y + points[i + 1].Y) / 2);
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            if (i == 0)
            {
                ++i;
            }
            continue;
        }
        ++i;
    }
}

bool takesLookAhead(const GCodePath& path)
{
    return path.config->type != PrintFeatureType::Travel && path.config->type != PrintFeatureType::Retraction;
}

} // namespace

// Runs four sweeps over all the paths, and their order matters: each sweep finishes for every path
// before the next begins. Returns the position where the paths end.
IntPoint LayerPlan::applySpeedLookAhead(GCodeExport& gcode, std::vector<GCodePath>& paths)
{
    const double threshold = storage.getSettingAsNumber("extreme_angle_threshold");
    // The signed index lets a step back from path 0 become -1 instead of wrapping round. Both ends
    // of the list yield null, so the methods given a neighbour must accept that.
    auto neighbour = [&paths](size_t i, int step) -> const GCodePath* {
        const long long k = static_cast<long long>(i) + step;
        return k >= 0 && k < static_cast<long long>(paths.size()) ? &paths[static_cast<size_t>(k)] : nullptr;
    };

    // Pass 1: clean the points, then mark the corners where the head must slow down.
    IntPoint position = gcode.getPositionXY();
    for (size_t i = 0; i < paths.size(); ++i)
    {
        GCodePath& path = paths[i];
        if (takesLookAhead(path))
        {
            // Cleaning can erase and move points, so it must precede the corner marks and speeds
            // that are worked out from them.
            cleanPointsForLookAhead(path.points, position);
            path.markCorners(neighbour(i, -1), neighbour(i, 1), position, threshold);
        }
        // Skipped paths such as travel still move the position, while a path without points leaves
        // it alone.
        if (! path.points.empty())
        {
            position = path.points.back();
        }
    }

    // Pass 2: forward speeds.
    position = gcode.getPositionXY();
    for (size_t i = 0; i < paths.size(); ++i)
    {
        GCodePath& path = paths[i];
        if (takesLookAhead(path))
        {
            path.computeForwardSpeeds(neighbour(i, -1), neighbour(i, 1), position);
        }
        if (! path.points.empty())
        {
            position = path.points.back();
        }
    }

    // Pass 3: backward speeds, from where pass 2 ended.
    for (size_t i = paths.size(); i-- > 0;)
    {
        GCodePath& path = paths[i];
        if (takesLookAhead(path))
        {
            // The neighbours are swapped compared with the forward sweep: going backwards, the
            // path that follows in print order comes first. The position is likewise the start of
            // the following path, or the end of the plan for the last one.
            path.computeBackwardSpeeds(neighbour(i, 1), neighbour(i, -1), position);
        }
        if (! path.points.empty())
        {
            position = path.points.front();
        }
    }

    // Pass 4: the speeds the writer reads.
    position = gcode.getPositionXY();
    for (size_t i = 0; i < paths.size(); ++i)
    {
        GCodePath& path = paths[i];
        if (takesLookAhead(path))
        {
            path.computeLookAheadSpeeds(neighbour(i, -1), position);
        }
        if (! path.points.empty())
        {
            position = path.points.back();
        }
    }
    // This is the last point of the last path that has any, or the exporter's current position
    // when there are none.
    return position;
}

} // namespace plyra
