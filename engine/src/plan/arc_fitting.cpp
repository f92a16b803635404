// Arc fitting: runs of path points written as circular arcs (circle construction, tolerance tests, emission).
#include "plan/arc_fitting.h"

#include "plan/gcode_path.h"
#include "settings/settings_base.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plyra
{
namespace
{

// Turns the points of a path into a list of straight and arc segments that refer to the points by
// index. The main loop extends a run by one point at a time, looks for a circle within the
// tolerance, makes a directed arc of it and checks that arc against the end of the run. The last
// arc that passed is held and is emitted once a further point breaks it; the search then restarts
// from the latest two points. All working state is local to one call, so paths do not influence
// each other apart from the start point handed in.
constexpr double two_pi = 2.0 * M_PI;
//! Twice the triangle area (square microns) at or below which three points count as collinear.
constexpr double collinear_area2 = 100.0;
//! Feet of the perpendicular this close to a segment end count as the end (already tested as a point).
constexpr double foot_margin = 0.000005;
// In radians. An arc with a smaller sweep is rejected, since its direction and length would rest
// on rounding.
constexpr double min_sweep = 0.0001;
//! |cross| below which a ray and a segment count as parallel.
constexpr double parallel_cross = 100.0;

//! Angle of \p p seen from \p center in [0, 2π).
double angleFrom(const IntPoint& center, const IntPoint& p)
{
    // atan2 gives values from -π to π; the negative half is moved up so that directions can be
    // compared as plain numbers. A point straight below the centre changes from -π/2 to 3π/2.
    double angle = std::atan2(static_cast<double>(p.Y - center.Y), static_cast<double>(p.X - center.X));
    if (angle < 0.0)
    {
        angle += two_pi;
    }
    return angle;
}

double distanceFrom(const IntPoint& center, const IntPoint& p)
{
    return std::sqrt(vSize2f(p - center));
}

IntPoint midpoint(const IntPoint& a, const IntPoint& b)
{
    return (a + b) / 2;
}

//! Sum of the truncated segment lengths.
double runLength(const std::vector<IntPoint>& run)
{
    coord_t length = 0;
    for (size_t i = 1; i < run.size(); ++i)
    {
        length += vSize(run[i] - run[i - 1]);
    }
    return static_cast<double>(length);
}

/*!
 * Walks the deviations of a run from a circle (inner points first, then the
 * perpendicular feet on the segments) and hands each to \p visit, which
 * returns false to stop the walk. Returns false when the walk was stopped.
 */
template<typename Visit>
bool forEachDeviation(const std::vector<IntPoint>& run, const Circle& circle, Visit visit)
{
    // The two end points are left out because the circles tested here are built through them.
    for (size_t i = 1; i + 1 < run.size(); ++i)
    {
        if (! visit(std::abs(distanceFrom(circle.center, run[i]) - circle.radius)))
        {
            return false;
        }
    }
    // Points on the circle are not enough, because a long segment can cut deep inside it: on a
    // radius of 1000, a chord of 1000 comes within 866 of the centre, a deviation of 134. The foot
    // of the perpendicular is where that gap is largest.
    for (size_t i = 1; i < run.size(); ++i)
    {
        const IntPoint& p = run[i - 1];
        const IntPoint& q = run[i];
        const double length2 = vSize2f(q - p);
        // Repeated points make a segment of length 0, which would be divided by in the next step.
        if (length2 == 0.0)
        {
            continue;
        }
        // Position of the foot as a fraction of the segment. For p (0,0), q (100,0) and centre
        // (30,50) it is 3000 / 10000 = 0.3, so the foot is (30,0).
        const double u = (static_cast<double>(circle.center.X - p.X) * static_cast<double>(q.X - p.X) + static_cast<double>(circle.center.Y - p.Y) * static_cast<double>(q.Y - p.Y)) / length2;
        if (u <= 0.0 || u >= 1.0 || u < foot_margin || 1.0 - u < foot_margin)
        {
            continue;
        }
        const IntPoint foot(p.X + static_cast<coord_t>(u * static_cast<double>(q.X - p.X)), p.Y + static_cast<coord_t>(u * static_cast<double>(q.Y - p.Y)));
        if (! visit(std::abs(distanceFrom(circle.center, foot) - circle.radius)))
        {
            return false;
        }
    }
    return true;
}

//! Whether the segment p→q crosses the ray from \p center through \p through.
bool segmentCrossesRay(const IntPoint& p, const IntPoint& q, const IntPoint& center, const IntPoint& through, double radius)
{
    // Dividing by the radius makes a direction of about unit length, so the cross product below is
    // in microns. Segments shorter than about 100 microns therefore always count as parallel.
    const double rx = static_cast<double>(through.X - center.X) / radius;
    const double ry = static_cast<double>(through.Y - center.Y) / radius;
    const double vx = static_cast<double>(q.X - p.X);
    const double vy = static_cast<double>(q.Y - p.Y);
    const double r_cross_v = rx * vy - ry * vx;
    if (std::abs(r_cross_v) < parallel_cross)
    {
        return false;
    }
    const double wx = static_cast<double>(p.X - center.X);
    const double wy = static_cast<double>(p.Y - center.Y);
    // Solves centre + t·r = p + s·v for both parameters. With the centre at the origin, the ray
    // along +X and a segment from (900,-200) to (900,200), t is 900 and s is 0.5, so they cross.
    const double ray_param = (wx * vy - wy * vx) / r_cross_v;
    const double segment_param = (wx * ry - wy * rx) / r_cross_v;
    return segment_param >= 0.0 && segment_param <= 1.0 && ray_param >= 0.0;
}

//! Appends \p arc as the segment [from, to]; the first segment of the list starts at the path's start point.
void appendArc(std::vector<FittedSegment>& segments, FittedSegment arc, size_t from, size_t to, const IntPoint& start, bool& has_arcs)
{
    arc.start_index = from;
    arc.end_index = to;
    if (from == 0 && segments.empty())
    {
        arc.start_point = start;
    }
    segments.push_back(arc);
    has_arcs = true;
}

void appendStraight(std::vector<FittedSegment>& segments, size_t from, size_t to)
{
    FittedSegment straight;
    straight.start_index = from;
    straight.end_index = to;
    straight.kind = 1;
    straight.direction = 0;
    segments.push_back(straight);
}

} // namespace

ArcFittingSettings ArcFittingSettings::fromSettings(const SettingsBaseVirtual& settings)
{
    ArcFittingSettings result;
    result.max_deviation = settings.getSettingInMicrons("max_arc_path_deviation");
    result.max_radius = settings.getSettingInMicrons("max_arc_radius");
    // The setting is a percentage: 5 becomes 0.05. A tolerance of 0 rejects every arc, because
    // arcOnCircle() compares with a strict "less than".
    result.length_tolerance = std::max(0.0, settings.getSettingAsNumber("max_arc_path_length_tolerance")) / 100.0;
    return result;
}

// Two points suffice because the start position comes on top of them, giving the three that a
// circle needs. The path must have a config, as it is read without a null check.
bool isArcFittingCandidate(const GCodePath& path)
{
    const PrintFeatureType type = path.config->type;
    return (type == PrintFeatureType::WallOuter || type == PrintFeatureType::WallInner) && path.points.size() >= 2;
}

std::optional<Circle> circleThroughPoints(const IntPoint& a, const IntPoint& b, const IntPoint& c, double max_radius)
{
    const double ax = static_cast<double>(a.X), ay = static_cast<double>(a.Y);
    const double bx = static_cast<double>(b.X), by = static_cast<double>(b.Y);
    const double cx = static_cast<double>(c.X), cy = static_cast<double>(c.Y);
    // Twice the signed area of the triangle: (0,0), (1000,0), (0,1000) gives 1,000,000, a centre
    // of (500,500) and a radius of about 707.1. Two equal points give 0 and so no circle.
    const double d = (by - cy) * ax - (bx - cx) * ay + cy * bx - cx * by;
    if (std::abs(d) <= collinear_area2)
    {
        return std::nullopt;
    }
    const double ma = ax * ax + ay * ay;
    const double mb = bx * bx + by * by;
    const double mc = cx * cx + cy * cy;
    const double center_x = (ma * (by - cy) + mb * (cy - ay) + mc * (ay - by)) / (2.0 * d);
    const double center_y = (ma * (cx - bx) + mb * (ax - cx) + mc * (bx - ax)) / (2.0 * d);
    const double radius = std::hypot(ax - center_x, ay - center_y);
    // A centre beyond the coordinate range would not survive truncation: no usable circle.
    constexpr double coordinate_limit = 1e15;
    // Written as a negated comparison so that a NaN radius is rejected as well.
    if (! (radius <= max_radius) || ! std::isfinite(center_x) || ! std::isfinite(center_y) || std::abs(center_x) > coordinate_limit || std::abs(center_y) > coordinate_limit)
    {
        return std::nullopt;
    }
    // The centre is cut to whole microns while the radius keeps its exact value, so even the three
    // defining points can lie slightly off the returned circle.
    return Circle{ IntPoint(static_cast<coord_t>(center_x), static_cast<coord_t>(center_y)), radius };
}

bool runDeviates(const std::vector<IntPoint>& run, const Circle& circle, double tolerance)
{
    return ! forEachDeviation(run, circle, [&](double deviation) { return deviation <= tolerance; });
}

// The score is the sum of squared deviations over inner points and feet. An empty result means
// either that one deviation exceeds the tolerance or that the sum passed give_up_at; a negative
// give_up_at sets no such bound.
std::optional<double> runDeviationScore(const std::vector<IntPoint>& run, const Circle& circle, double tolerance, double give_up_at)
{
    double score = 0.0;
    const bool passed = forEachDeviation(run, circle, [&](double deviation) {
        if (deviation > tolerance)
        {
            return false;
        }
        score += deviation * deviation;
        // The sum only grows: once it exceeds the bound the caller has no use for it.
        return give_up_at < 0.0 || score <= give_up_at;
    });
    if (! passed)
    {
        return std::nullopt;
    }
    return score;
}

// Tries one circle through the middle of the run first and falls back to the other split points if
// it fails. Every candidate passes through the first and last point, so neighbouring segments stay
// joined. The fallback may scan the run once per point, so its cost grows with the square of the
// length.
std::optional<Circle> circleForRun(const std::vector<IntPoint>& run, double max_radius, double max_deviation)
{
    const size_t n = run.size();
    if (n < 3)
    {
        return std::nullopt;
    }
    if (n == 3)
    {
        std::optional<Circle> circle = circleThroughPoints(run[0], run[1], run[2], max_radius);
        if (circle && ! runDeviates(run, *circle, max_deviation))
        {
            return circle;
        }
        return std::nullopt;
    }
    const size_t k = n / 2;
    // The middle is averaged from two points, which evens out their rounding: for 5 points from
    // indices 1 and 3, for 6 points from indices 2 and 3.
    const IntPoint middle = (n % 2 == 1) ? midpoint(run[k - 1], run[k + 1]) : midpoint(run[k - 1], run[k]);
    std::optional<Circle> circle = circleThroughPoints(run[0], middle, run[n - 1], max_radius);
    if (circle && ! runDeviates(run, *circle, max_deviation))
    {
        return circle;
    }
    // Every other split point: the best passing circle wins, earlier ones on a
    // tie. A candidate's scoring stops once it exceeds the best score so far.
    std::optional<Circle> best;
    double best_score = std::numeric_limits<double>::infinity();
    for (size_t i = 1; i + 1 < n; ++i)
    {
        if (i == k)
        {
            continue;
        }
        std::optional<Circle> candidate = circleThroughPoints(run[0], run[i], run[n - 1], max_radius);
        if (! candidate)
        {
            continue;
        }
        const std::optional<double> score = runDeviationScore(run, *candidate, max_deviation, best ? best_score : -1.0);
        if (score && *score < best_score)
        {
            best = candidate;
            best_score = *score;
        }
    }
    return best;
}

// Start and end leave two possible arcs on a circle, and the middle point tells which one the run
// follows. Direction 1 means rising angles, direction 2 falling ones. The result is empty when the
// middle shares its angle with the start or end, or when neither arc is about as long as the run.
std::optional<FittedSegment> arcOnCircle(const Circle& circle, const IntPoint& start, const IntPoint& middle, const IntPoint& end, double run_length, double length_tolerance)
{
    const double a_s = angleFrom(circle.center, start);
    const double a_m = angleFrom(circle.center, middle);
    const double a_e = angleFrom(circle.center, end);
    int direction = 0;
    double sweep = 0.0;
    if (a_s < a_e)
    {
        // For start 0.5 and end 2.0, a middle of 1.0 gives direction 1 with a sweep of 1.5, while
        // a middle of 3.0 gives direction 2 with 2π - 1.5, about 4.78.
        if (a_s < a_m && a_m < a_e)
        {
            direction = 1;
            sweep = a_e - a_s;
        }
        else if ((0.0 <= a_m && a_m < a_s) || (a_e < a_m && a_m < two_pi))
        {
            direction = 2;
            sweep = two_pi - a_e + a_s;
        }
    }
    else if (a_s > a_e)
    {
        // Here the rising arc passes through angle 0: start 6.0, middle 6.2 and end 0.5 give a
        // sweep of 2π - 6.0 + 0.5, about 0.78.
        if ((a_s < a_m && a_m < two_pi) || (0.0 < a_m && a_m < a_e))
        {
            direction = 1;
            sweep = two_pi - a_s + a_e;
        }
        else if (a_e < a_m && a_m < a_s)
        {
            direction = 2;
            sweep = a_s - a_e;
        }
    }
    // The test for a run length of 0 also protects the divisions below.
    if (direction == 0 || std::abs(sweep) < min_sweep || run_length <= 0.0)
    {
        return std::nullopt;
    }
    double length = circle.radius * sweep;
    // Radius 1000 and sweep 1.5 give a length of 1500; against a run of 1480 that is off by 1.4 %,
    // which passes a tolerance of 5 %.
    if (! (std::abs((length - run_length) / run_length) < length_tolerance))
    {
        // The rest of the circle is tried next, in case the run goes the other way round; if its
        // length fits, the direction is swapped.
        length = std::abs(sweep - two_pi) * circle.radius;
        if (! (std::abs((length - run_length) / run_length) < length_tolerance))
        {
            return std::nullopt;
        }
        direction = direction == 1 ? 2 : 1;
    }
    FittedSegment arc;
    // Kind 3 goes with direction 1 and kind 2 with direction 2, whose sweep is stored as negative.
    // Straight segments carry kind 1 and direction 0.
    arc.kind = direction == 1 ? 3 : 2;
    arc.center = circle.center;
    arc.radius = circle.radius;
    arc.is_arc = true;
    arc.length = length;
    arc.sweep = direction == 2 ? -sweep : sweep;
    arc.start_angle = a_s;
    arc.end_angle = a_e;
    arc.start_point = start;
    arc.end_point = end;
    arc.direction = static_cast<std::uint8_t>(direction);
    return arc;
}

// Checks that the run moves along the arc in its direction and does not pass its ends. Only the
// last two points are examined, since fitArcs() extends a run just when its shorter form has
// passed.
bool arcMatchesRun(const FittedSegment& arc, const std::vector<IntPoint>& run)
{
    const size_t n = run.size();
    if (n < 3 || ! arc.is_arc)
    {
        return false;
    }
    const double a_s = arc.start_angle;
    const double a_e = arc.end_angle;
    const bool ccw = arc.direction == 1;
    // True when the arc passes angle 0, where the angles jump between 0 and 2π.
    const bool wraps = a_s != a_e && (ccw ? a_s >= a_e : a_s <= a_e);
    double previous = a_s;
    int backward_steps = 0;
    for (size_t k = n - 2; k < n; ++k)
    {
        const double angle = k == n - 2 ? angleFrom(arc.center, run[k]) : a_e;
        if (k == n - 2)
        {
            const bool inside = ccw ? (wraps ? (angle > a_s || angle < a_e) : (a_s < angle && angle < a_e)) : (wraps ? (angle < a_s || angle > a_e) : (a_e < angle && angle < a_s));
            if (! inside)
            {
                return false;
            }
        }
        const bool forward = ccw ? angle >= previous : angle <= previous;
        if (! forward)
        {
            ++backward_steps;
            // One step against the direction is the jump at angle 0 and is allowed only for an arc
            // that wraps. From 6.0 over 6.2 to 0.5 there is exactly one such step; a second would
            // mean that the run turns back.
            if (! wraps || backward_steps > 1)
            {
                return false;
            }
        }
        // The first segment begins on the start ray and the last one ends on the end ray, so each
        // is exempt from the test it would meet by touching.
        if (k != 1 && segmentCrossesRay(run[k - 1], run[k], arc.center, arc.start_point, arc.radius))
        {
            return false;
        }
        if (k != n - 1 && segmentCrossesRay(run[k - 1], run[k], arc.center, arc.end_point, arc.radius))
        {
            return false;
        }
        previous = angle;
    }
    // A wrapping arc must also have made its jump; if it did not, the angles do not describe this
    // arc.
    return (backward_steps == 1) == wraps;
}

// The start is the position before points[0] and is not part of the points, while segment indices
// count in points. With fewer than two points the list is left empty.
void fitArcs(const std::vector<IntPoint>& points, const IntPoint& start, coord_t max_deviation, coord_t max_radius, double length_tolerance, std::vector<FittedSegment>& segments, bool& has_arcs)
{
    segments.clear();
    has_arcs = false;
    const size_t n = points.size();
    if (n < 2)
    {
        return;
    }
    const double deviation = static_cast<double>(max_deviation);
    const double radius_limit = static_cast<double>(max_radius);
    std::vector<IntPoint> run{ start };
    size_t l = 0; // index in points where the current run's segment starts
    std::optional<FittedSegment> held; // the arc found for the run up to the previous point

    for (size_t i = 0; i < n; ++i)
    {
        run.push_back(points[i]);
        if (i == l || run.size() < 3)
        {
            continue;
        }
        const bool last = i == n - 1;
        // A closed run has equal first and last points, for which circleThroughPoints() finds no
        // circle. The closing point is therefore added to the held arc without another fit.
        if (last && points[i] == start && held && l == 0)
        {
            // The path closes on its start and fitted as one arc so far: a full circle.
            held->length = two_pi * held->radius;
            held->start_point = start;
            held->end_point = points[i];
        }
        else
        {
            std::optional<FittedSegment> arc;
            if (const std::optional<Circle> circle = circleForRun(run, radius_limit, deviation))
            {
                arc = arcOnCircle(*circle, run.front(), run[run.size() / 2], run.back(), runLength(run), length_tolerance);
            }
            if (arc && arcMatchesRun(*arc, run))
            {
                held = arc;
            }
            else
            {
                const size_t k = i - l;
                // A held arc covers the run up to the previous point, so it ends at i - 1. Runs
                // starting at a later index need a distance of 3 to have one; the very first run
                // has the start position as an extra point and can have one at 2, which the next
                // branch handles.
                if (k >= 3 && held)
                {
                    appendArc(segments, *held, l, i - 1, start, has_arcs);
                }
                else if (k == 2 && l == 0 && segments.empty() && held)
                {
                    appendArc(segments, *held, 0, i - 1, start, has_arcs);
                }
                else
                {
                    appendStraight(segments, l, l + 1);
                }
                // The segment that broke the run becomes the beginning of the next one, so it may
                // still be part of a new arc.
                run = { points[i - 1], points[i] };
                l = i - 1;
                held.reset();
                // No further point can complete an arc here, so the remaining segment is written
                // as straight.
                if (last)
                {
                    appendStraight(segments, i - 1, i);
                }
                continue;
            }
        }
        if (last)
        {
            // held is set whenever this line is reached, because the failing branch has already
            // continued the loop.
            appendArc(segments, *held, l, i, start, has_arcs);
            l = i;
        }
    }
    segments.shrink_to_fit();
}

// Run this once the points are final: the segments hold indices into them, and later changes would
// leave these pointing at other points. The start is the end of the previous path, or the current
// position if there is no such path or it has no points.
void GCodePath::fitArcs(const GCodePath* previous, const IntPoint& current_position, coord_t max_deviation, coord_t max_radius, double length_tolerance)
{
    const IntPoint start = (previous != nullptr && ! previous->points.empty()) ? previous->points.back() : current_position;
    plyra::fitArcs(points, start, max_deviation, max_radius, length_tolerance, fitted_segments, has_fitted_segments);
}

} // namespace plyra
