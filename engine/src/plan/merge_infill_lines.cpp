// MergeInfillLines: writes runs of short parallel infill lines as one widened extrusion.
#include "plan/merge_infill_lines.h"

#include "export/gcode_export.h"
#include "plan/layer_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace plyra
{
namespace
{

//! Truncated length of a vector.
coord_t lengthOf(const IntPoint& v)
{
    return vectorLength(v);
}

IntPoint half(const IntPoint& v)
{
    // Integer division cuts each coordinate toward zero, so a sum of (5, -5) gives (2, -2).
    return IntPoint(v.X / 2, v.Y / 2);
}

//! Squared distance from \p p to the segment \p s - \p e, in the integer steps the merge test has always used.
int64_t squaredDistanceToSegment(const IntPoint& p, const IntPoint& s, const IntPoint& e)
{
    const IntPoint segment = e - s;
    const IntPoint to_p = p - s;
    const coord_t length = lengthOf(segment);
    if (length == 0)
    {
        return vSize2(to_p);
    }
    // t is how far along the segment the projection of p falls, measured from s. With s (0, 0), e
    // (300, 0) and p (100, 40), t is 30000 / 300 = 100 and q becomes (0, 40), giving 1600.
    const coord_t t = (to_p.X * segment.X + to_p.Y * segment.Y) / length;
    if (t < 0)
    {
        return vSize2(to_p);
    }
    if (t > length)
    {
        return vSize2(p - e);
    }
    const IntPoint q(to_p.X - segment.X * t / length, to_p.Y - segment.Y * t / length);
    return vSize2(q);
}

} // namespace

MergeInfillLines::MergeInfillLines(GCodeExport& gcode, const std::vector<GCodePath>& paths, ExtruderPlan& extruder_plan, const GCodePathConfig& travel_config, coord_t nozzle_size,
                                   bool speed_equalize_flow_enabled, double speed_equalize_flow_max)
    : gcode(gcode)
    , paths(paths)
    , extruder_plan(extruder_plan)
    , travel_config(travel_config)
    , nozzle_size(nozzle_size)
    , speed_equalize_flow_enabled(speed_equalize_flow_enabled)
    , speed_equalize_flow_max(speed_equalize_flow_max)
{
}

bool MergeInfillLines::linesAreClose(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d, coord_t distance)
{
    // Two segments that do not cross are nearest to each other at an end of one of them, so
    // measuring from the four ends is enough.
    const int64_t limit2 = distance * distance;
    return squaredDistanceToSegment(c, a, b) <= limit2 || squaredDistanceToSegment(d, a, b) <= limit2 || squaredDistanceToSegment(a, c, d) <= limit2 || squaredDistanceToSegment(b, c, d) <= limit2;
}

bool MergeInfillLines::checkLinePair(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d, coord_t line_width, IntPoint& first_middle, IntPoint& second_middle, coord_t& width) const
{
    if (b == c)
    {
        return false;
    }
    IntPoint u = b - a;
    const IntPoint v = d - c;
    const coord_t length_u = lengthOf(u);
    const coord_t length_v = lengthOf(v);
    if (length_u > nozzle_size || length_v > nozzle_size)
    {
        return false;
    }
    // Both lines are at most a nozzle size long, so these products stay small.
    const int64_t dot = u.X * v.X + u.Y * v.Y;
    // For parallel vectors the dot product equals the product of the lengths. The slack of 400 is
    // absolute: two lines of length 400 need at least 159600 out of 160000, about 4 degrees, while
    // shorter lines may differ by more.
    if (std::llabs(dot) + 400 < length_u * length_v)
    {
        return false; // not parallel enough
    }
    if (dot < 0)
    {
        u = IntPoint(-u.X, -u.Y); // count the first line in the second line's direction
    }
    else if (dot > 0)
    {
        if (b == d || a == c)
        {
            return false;
        }
    }
    else
    {
        // Reached by perpendicular lines short enough to pass the slack, and by a line of zero
        // length.
        return false;
    }
    const IntPoint m1 = half(a + b);
    const IntPoint m2 = half(c + d);
    const IntPoint between = m2 - m1;
    const coord_t middle_distance = lengthOf(between);
    // A zero distance has to be ruled out before the division below. With a nozzle size of 400 the
    // middles may lie at most 440 apart.
    if (middle_distance == 0 || static_cast<double>(middle_distance) > 1.1 * static_cast<double>(nozzle_size))
    {
        return false;
    }
    const IntPoint direction = half(v + u);
    // Dividing the cross product by the middle distance keeps the part of the averaged line vector
    // that stands across the new move. Lines of (0, 300) whose middles are (400, 0) apart give 400
    // * 300 / 400 = 300.
    width = std::llabs((between.X * direction.Y - between.Y * direction.X) / middle_distance);
    if (width > (3 * nozzle_size) / 2 || width == 0)
    {
        return false;
    }
    const coord_t direction_length = lengthOf(direction);
    if (direction_length == 0)
    {
        return false;
    }
    // This is the distance of c from the axis through the first middle, less the line width. At a
    // width of 400, a spacing of 410 leaves 10 and passes, while 430 leaves 30 and fails.
    const coord_t spacing_error = std::llabs(direction.X * (c.Y - m1.Y) - direction.Y * (c.X - m1.X)) / direction_length - line_width;
    if (std::llabs(spacing_error) > 20)
    {
        return false;
    }
    if (! linesAreClose(a, b, c, d, 2 * line_width))
    {
        return false;
    }
    first_middle = m1;
    second_middle = m2;
    return true;
}

bool MergeInfillLines::canMergeAt(size_t path_idx, IntPoint& first_middle, IntPoint& second_middle, coord_t& width) const
{
    // Adding to the index rather than subtracting from the size keeps the unsigned arithmetic from
    // wrapping when there are fewer than three paths.
    if (path_idx + 3 >= paths.size())
    {
        return false;
    }
    const GCodePath& first_travel = paths[path_idx];
    const GCodePath& first_line = paths[path_idx + 1];
    const GCodePath& second_travel = paths[path_idx + 2];
    const GCodePath& second_line = paths[path_idx + 3];
    if (first_travel.config != &travel_config || second_travel.config != &travel_config || first_travel.points.empty() || second_travel.points.empty())
    {
        return false;
    }
    // The merged moves travel without retracting: a travel planned to retract
    // (over air, or forced) is written as planned.
    if (first_travel.retract || second_travel.retract)
    {
        return false;
    }
    // A one-point line starts at the last point of the travel before it. Configurations are
    // compared by address, so both lines share one width and speed.
    if (first_line.points.size() != 1 || second_line.points.size() != 1 || first_line.config != second_line.config || first_line.config == &travel_config)
    {
        return false;
    }
    const PrintFeatureType type = first_line.config->type;
    if (type != PrintFeatureType::Fill && type != PrintFeatureType::Skin)
    {
        return false;
    }
    if (first_line.space_fill_type != PathFillKind::Lines || second_line.space_fill_type != PathFillKind::Lines)
    {
        return false;
    }
    return checkLinePair(first_travel.points.back(), first_line.points.front(), second_travel.points.back(), second_line.points.front(), first_line.config->getLineWidth(), first_middle, second_middle, width);
}

bool MergeInfillLines::tryMergeAt(size_t& path_idx)
{
    IntPoint first_middle;
    IntPoint second_middle;
    coord_t width = 0;
    if (! canMergeAt(path_idx, first_middle, second_middle, width))
    {
        return false;
    }
    const GCodePath& travel = paths[path_idx];
    const double merged_time = travel.estimates.getTotalTime();
    // Plans carry no travel slow-down, so the travel speed factor is 1.
    for (size_t k = 0; k + 1 < travel.points.size(); ++k)
    {
        gcode.writeTravel(travel.points[k], travel.config->getSpeed());
    }
    // This replaces the travel's last point, which the loop above leaves out, so the nozzle
    // arrives at the middle of the line instead of its start.
    gcode.writeTravel(first_middle, travel_config.getSpeed());
    writeWidenedMove(second_middle, paths[path_idx + 3].config->getSpeed() * extruder_plan.extrude_speed_factor, paths[path_idx + 3], width);
    path_idx += 2;
    writeDueInserts(path_idx, merged_time);
    while (canMergeAt(path_idx, first_middle, second_middle, width))
    {
        writeDueInserts(path_idx, merged_time);
        // The merged extrusion runs on from the previous middle; the new first middle is not visited.
        writeWidenedMove(second_middle, paths[path_idx + 3].config->getSpeed() * extruder_plan.extrude_speed_factor, paths[path_idx + 3], width);
        path_idx += 2;
    }
    path_idx += 1; // the last extrusion path consumed
    writeDueInserts(path_idx, merged_time);
    return true;
}

void MergeInfillLines::writeDueInserts(size_t path_idx, double merged_time)
{
    if (! (merged_time > 0.0))
    {
        return; // the layer plan writes them
    }
    while (! extruder_plan.inserts.empty())
    {
        const NozzleTempInsert& insert = extruder_plan.inserts.front();
        // The first insert that is not yet due ends the loop and leaves those behind it queued.
        // With a merged time of 0.5, an offset of 0.2 is due and one of 0.6 is not.
        if (path_idx < insert.path_idx || ! (insert.time_after_path_start / merged_time < 1.0))
        {
            break;
        }
        // The reference points into the queue, so the insert must be written before it is popped.
        insert.write(gcode);
        extruder_plan.inserts.pop_front();
    }
}

void MergeInfillLines::writeWidenedMove(const IntPoint& to, double speed, const GCodePath& path, coord_t new_width)
{
    const double old_width_mm = path.config->getLineWidth() / 1000.0;
    const double new_width_mm = new_width / 1000.0;
    if (speed_equalize_flow_enabled && new_width_mm > 0.0)
    {
        // Speed changes inversely with width to hold the volume per second: 60 mm/s at 0.4 mm
        // becomes 80 mm/s at 0.3 mm, unless the maximum is lower.
        speed = std::min(speed * old_width_mm / new_width_mm, speed_equalize_flow_max);
    }
    const float flow_factor = path.flow * path.width_factor;
    // Volume per millimetre follows the width: 0.08 at 0.4 mm becomes 0.06 at 0.3 mm. A configured
    // width of zero gives no extrusion instead of a division by zero.
    const double extrusion = old_width_mm > 0.0 ? static_cast<double>(flow_factor) * path.config->getExtrusionMM3perMM() * new_width_mm / old_width_mm : 0.0;
    gcode.writeExtrusion(to, speed, extrusion, path.config->type);
}

} // namespace plyra
