// Speed look-ahead: corner marking, forward and backward speed passes, junction smoothing and the support-path clean-up.
#include "plan/speed_lookahead.h"

#include "plan/gcode_path.h"
#include "geometry/linear_alg_2d.h"

#include <algorithm>
#include <cmath>

namespace plyra
{
namespace
{

//! Speed, acceleration and jerk that bound a path: its override when set, else its configuration's.
struct Limits
{
    // The limits are combined with distances from distanceMM, so they count in millimetres.
    double v_max;
    double accel;
    double jerk;
};

Limits limitsOf(const GCodePath& path)
{
    // An override replaces the three limits together; no value is mixed in from the configuration.
    if (path.speed_override_set)
    {
        return { path.override_speed, path.override_acceleration, path.override_jerk };
    }
    return { path.config->getSpeed(), path.config->getAcceleration(), path.config->getJerk() };
}

//! Exact distance in millimetres.
double distanceMM(const IntPoint& a, const IntPoint& b)
{
    return std::sqrt(vSize2f(b - a)) / 1000.0;
}

//! The neighbour exists and prints the same kind of feature as \p path.
bool sameKind(const GCodePath& path, const GCodePath* other)
{
    return other != nullptr && other->config->type == path.config->type;
}

//! Entry \p i of a speed list, 0 when the pass that fills it has not run that far.
double entry(const std::vector<double>& list, size_t i)
{
    return i < list.size() ? list[i] : 0.0;
}

// Speed at which a path ends. A path without entries gives 0, so its follower accelerates from
// standstill.
double lastEntry(const std::vector<double>& list)
{
    return list.empty() ? 0.0 : list.back();
}

double firstEntry(const std::vector<double>& list)
{
    return list.empty() ? 0.0 : list.front();
}

// A path on which markCorners has not run, or a point beyond its flags, counts as no corner.
bool isCorner(const GCodePath& path, size_t i)
{
    return i < path.corner_flags.size() && path.corner_flags[i];
}

//! Speed reached from \p entry_speed after accelerating with \p accel over \p distance_mm.
double accelerated(double entry_speed, double accel, double distance_mm)
{
    // From v² = v0² + 2as: from standstill with 1000 mm/s² over 5 mm this gives sqrt(10000) = 100
    // mm/s.
    return std::sqrt(entry_speed * entry_speed + 2.0 * accel * distance_mm);
}

//! The least of the four limits at point \p i of \p path.
double leastLimit(const GCodePath& path, size_t i)
{
    // A list that is still empty contributes 0 through entry(), so the result is only meaningful
    // after both the forward and the backward pass.
    return std::min({ entry(path.forward_speeds, i), entry(path.backward_speeds, i), entry(path.forward_corner_speeds, i), entry(path.backward_corner_speeds, i) });
}

} // namespace

// Change of direction at b in radians: 0 for straight on, pi for a full reversal. Left and right
// turns give the same value.
double turnAngle(const IntPoint& a, const IntPoint& b, const IntPoint& c)
{
    const double ux = (b.X - a.X) / 1000.0;
    const double uy = (b.Y - a.Y) / 1000.0;
    const double wx = (c.X - b.X) / 1000.0;
    const double wy = (c.Y - b.Y) / 1000.0;
    const double lengths = std::sqrt(ux * ux + uy * uy) * std::sqrt(wx * wx + wy * wy);
    // Coinciding points have no direction. They count as straight on, which also avoids dividing
    // by zero.
    if (lengths == 0.0)
    {
        return 0.0;
    }
    // Rounding can push the cosine slightly past 1, for which acos returns NaN.
    const double cos_theta = std::clamp((ux * wx + uy * wy) / lengths, -1.0, 1.0);
    return std::acos(cos_theta);
}

// Turning by an angle t at speed v changes the velocity by 2 * v * sin(t / 2); the result is the v
// at which that change equals the jerk. With jerk 10, a 90 degree turn allows about 7.07 and a
// full reversal 5.
double cornerSpeed(double jerk, double turn_angle)
{
    // Near zero the sine would make the quotient explode, so an almost straight junction gets a
    // fixed speed instead.
    if (std::abs(turn_angle) < 0.001)
    {
        return lookahead_straight_speed;
    }
    return jerk / (2.0 * std::sin(turn_angle / 2.0));
}

// Flags the points at which the head must come to a stop. The speed passes leave their entries at
// 0 there, so this has to run before them.
void GCodePath::markCorners(const GCodePath* prev, const GCodePath* next, const IntPoint& position_before, double threshold_degrees)
{
    const size_t n = points.size();
    corner_flags.assign(n, false);
    if (n == 0)
    {
        return;
    }
    // A next path without points gives no direction to continue in: stop there.
    const bool next_continues = sameKind(*this, next) && ! next->points.empty();
    // The comparison is strict: a turn of exactly the threshold is not a corner.
    auto sharper = [&](const IntPoint& in, const IntPoint& out) { return vectorAngleDegrees(in, out) > threshold_degrees; };

    if (prev == nullptr)
    {
        corner_flags[0] = true;
    }
    else if (n == 1)
    {
        // A lone point is both start and end of the path, so its outgoing direction can only come
        // from the next path.
        corner_flags[0] = ! next_continues || sharper(points[0] - position_before, next->points.front() - points[0]);
    }
    else
    {
        corner_flags[0] = sharper(points[0] - position_before, points[1] - points[0]);
    }
    for (size_t i = 1; i + 1 < n; ++i)
    {
        corner_flags[i] = sharper(points[i] - points[i - 1], points[i + 1] - points[i]);
    }
    if (n >= 2)
    {
        const IntPoint& last = points[n - 1];
        // The last point is a corner when it closes the loop back to the start, when no path of
        // the same kind continues, or when the turn into the next path is too sharp.
        corner_flags[n - 1] = last == position_before || ! next_continues || sharper(last - points[n - 2], next->points.front() - last);
    }
}

// Walks from the first point to the last. F holds the speed reachable by accelerating from the
// previous point, C the speed the turn at the point permits; the smaller of the two is the speed
// at which the next segment starts. The previous path's forward pass must already have run, as its
// last entries give the entry speed.
void GCodePath::computeForwardSpeeds(const GCodePath* prev, const GCodePath* next, const IntPoint& position_before)
{
    const size_t n = points.size();
    forward_speeds.assign(n, 0.0);
    forward_corner_speeds.assign(n, 0.0);
    if (n == 0)
    {
        return;
    }
    const Limits limits = limitsOf(*this);
    std::vector<double>& F = forward_speeds;
    std::vector<double>& C = forward_corner_speeds;
    const bool next_usable = next != nullptr && ! next->points.empty();

    if (prev != nullptr && ! isCorner(*this, 0))
    {
        // A change of feature kind starts from standstill.
        const double entry_speed = sameKind(*this, prev) ? std::min(lastEntry(prev->forward_speeds), lastEntry(prev->forward_corner_speeds)) : 0.0;
        F[0] = accelerated(entry_speed, limits.accel, distanceMM(position_before, points[0]));
        if (n >= 2)
        {
            C[0] = cornerSpeed(limits.jerk, turnAngle(position_before, points[0], points[1]));
        }
        else if (! next_usable)
        {
            // With nothing to follow, the single point is the end of the movement and the head
            // stops there.
            F[0] = 0.0;
            C[0] = 0.0;
        }
        else
        {
            C[0] = sameKind(*this, prev) ? cornerSpeed(limits.jerk, turnAngle(position_before, points[0], next->points.front())) : 0.0;
        }
        F[0] = std::min(F[0], limits.v_max);
    }
    for (size_t i = 1; i + 1 < n; ++i)
    {
        if (isCorner(*this, i))
        {
            continue; // both stay 0
        }
        // After a corner the previous entries are 0, so the segment accelerates from rest: 5 mm at
        // 1000 mm/s² would reach 100, and a v_max of 60 cuts that to 60.
        F[i] = std::min(limits.v_max, accelerated(std::min(F[i - 1], C[i - 1]), limits.accel, distanceMM(points[i - 1], points[i])));
        C[i] = std::min(limits.v_max, cornerSpeed(limits.jerk, turnAngle(points[i - 1], points[i], points[i + 1])));
    }
    if (n >= 2 && ! isCorner(*this, n - 1))
    {
        F[n - 1] = std::min(limits.v_max, accelerated(std::min(F[n - 2], C[n - 2]), limits.accel, distanceMM(points[n - 2], points[n - 1])));
        const bool stops = points[n - 1] == position_before || ! sameKind(*this, next) || ! next_usable;
        C[n - 1] = stops ? 0.0 : std::min(limits.v_max, cornerSpeed(limits.jerk, turnAngle(points[n - 2], points[n - 1], next->points.front())));
    }
}

// Mirror of the forward pass, walking from the last point to the first: B holds the highest speed
// from which the head can still brake in time for what follows, K the speed the turn permits.
// Without a next path the last entries stay 0, so braking is planned down to a stop.
void GCodePath::computeBackwardSpeeds(const GCodePath* next, const GCodePath* prev, const IntPoint& position_after)
{
    const size_t n = points.size();
    backward_speeds.assign(n, 0.0);
    backward_corner_speeds.assign(n, 0.0);
    if (n == 0)
    {
        return;
    }
    const Limits limits = limitsOf(*this);
    std::vector<double>& B = backward_speeds;
    std::vector<double>& K = backward_corner_speeds;
    const bool prev_usable = prev != nullptr && ! prev->points.empty();

    if (next != nullptr && ! isCorner(*this, n - 1))
    {
        const double exit_speed = sameKind(*this, next) ? firstEntry(next->forward_speeds) : 0.0;
        B[n - 1] = accelerated(exit_speed, limits.accel, distanceMM(points[n - 1], position_after));
        if (n >= 2)
        {
            K[n - 1] = cornerSpeed(limits.jerk, turnAngle(position_after, points[n - 1], points[n - 2]));
        }
        else if (prev_usable)
        {
            // A single-point path has no earlier point of its own, so the turn is measured against
            // the end of the previous path.
            K[0] = cornerSpeed(limits.jerk, turnAngle(position_after, points[0], prev->points.back()));
        }
        else
        {
            B[0] = 0.0;
            K[0] = 0.0;
        }
        B[n - 1] = std::min(B[n - 1], limits.v_max);
    }
    // The decrement happens in the condition, so the body sees n - 2 down to 1; with four points
    // that is 2, then 1. The two end points are handled separately, as their turns involve the
    // neighbouring paths.
    for (size_t i = n - 1; i-- > 1;)
    {
        if (isCorner(*this, i))
        {
            continue;
        }
        B[i] = std::min(limits.v_max, accelerated(std::min(B[i + 1], K[i + 1]), limits.accel, distanceMM(points[i], points[i + 1])));
        K[i] = cornerSpeed(limits.jerk, turnAngle(points[i - 1], points[i], points[i + 1]));
    }
    if (n >= 2 && ! isCorner(*this, 0))
    {
        B[0] = std::min(limits.v_max, accelerated(std::min(B[1], K[1]), limits.accel, distanceMM(points[0], points[1])));
        K[0] = prev_usable ? cornerSpeed(limits.jerk, turnAngle(points[1], points[0], prev->points.back())) : 0.0;
    }
}

// Turns the limits of both passes into one speed per segment, entry i belonging to the segment
// that ends at point i. It needs both passes done on this path, and on the previous one when that
// is of the same kind.
void GCodePath::computeLookAheadSpeeds(const GCodePath* prev, const IntPoint& position_before)
{
    const size_t n = points.size();
    // Filled afresh: a second run must not shift the speeds against the points.
    junction_speeds.clear();
    lookahead_speeds.clear();
    if (n == 0)
    {
        return;
    }
    const double accel = limitsOf(*this).accel;
    std::vector<double> least(n);
    for (size_t i = 0; i < n; ++i)
    {
        least[i] = leastLimit(*this, i);
    }

    if (! sameKind(*this, prev) || prev->points.empty())
    {
        // The segment is taken to start from rest, so the start speed drops out of the formula
        // used below.
        junction_speeds.push_back(std::sqrt(least[0] * least[0] / 2.0 + accel * distanceMM(points[0], position_before)));
    }
    else
    {
        const double prev_least = leastLimit(*prev, prev->points.size() - 1);
        junction_speeds.push_back(std::sqrt((prev_least * prev_least + least[0] * least[0]) / 2.0 + accel * distanceMM(points[0], prev->points.back())));
    }
    for (size_t i = 1; i < n; ++i)
    {
        // Peak speed when accelerating from one limit and braking to the other within the segment:
        // sqrt((v1² + v2²) / 2 + a * d). From rest to rest over 10 mm at 1000 mm/s² it is 100,
        // reached halfway after 5 mm.
        junction_speeds.push_back(std::sqrt((least[i - 1] * least[i - 1] + least[i] * least[i]) / 2.0 + accel * distanceMM(points[i], points[i - 1])));
    }

    // Smoothing: small changes keep the previous speed so the head does not
    // hunt between nearly equal speeds; corners take the junction speed as is.
    lookahead_speeds.resize(junction_speeds.size());
    lookahead_speeds[0] = junction_speeds[0];
    for (size_t i = 1; i < junction_speeds.size(); ++i)
    {
        // The comparison uses the smoothed speed, not the previous junction speed, so slow drift
        // adds up until it is followed: 100, 105, 111 becomes 100, 100, 111.
        const double p = lookahead_speeds[i - 1];
        const double v = junction_speeds[i];
        if (isCorner(*this, i - 1))
        {
            lookahead_speeds[i] = v;
        }
        else if (isCorner(*this, i))
        {
            // Ahead of a corner a drop is followed sooner than elsewhere: with p = 100, 92 keeps
            // 100 but 88 is taken.
            lookahead_speeds[i] = std::abs(v - p) < 0.1 * p ? p : v;
        }
        else
        {
            // Rises count from 10 percent, drops from 20: with p = 100, 85 and 109 keep 100, while
            // 79 and 111 are taken.
            lookahead_speeds[i] = (v < 0.8 * p || v - p > 0.1 * p) ? v : p;
        }
    }
}

// Never returns less than the floor, and returns exactly the floor for an index without a computed
// speed.
double GCodePath::getLookAheadSpeed(size_t point_idx) const
{
    if (point_idx >= lookahead_speeds.size())
    {
        return lookahead_speed_floor;
    }
    return std::max(lookahead_speeds[point_idx], lookahead_speed_floor);
}

// Removes needless points from a support path. Only the points are edited, so this must come
// before the corner and speed passes, whose lists are indexed by point.
void GCodePath::simplifySupportPath(const IntPoint& position_before)
{
    std::vector<IntPoint>& P = points;
    if (P.empty())
    {
        return;
    }
    const bool loop = P.back() == position_before;
    if (P.size() < (loop ? 3u : 4u))
    {
        return;
    }
    // Cosines of 1.8 and 18 degrees: a dot product of unit vectors above the value means a smaller
    // angle between them.
    const float straight = static_cast<float>(std::cos(M_PI / 100.0));
    const float parallel = static_cast<float>(std::cos(M_PI / 10.0));
    const coord_t jog_limit = 2 * static_cast<coord_t>(config->getLineWidth());

    struct Unit
    {
        float x = 0.0f;
        float y = 0.0f;
    };
    auto unit = [](const IntPoint& from, const IntPoint& to) {
        const float dx = static_cast<float>(to.X - from.X);
        const float dy = static_cast<float>(to.Y - from.Y);
        const float length = std::sqrt(dx * dx + dy * dy);
        // The zero vector gives a dot product of 0, so a segment without length never passes as
        // straight or parallel.
        return length > 0.0f ? Unit{ dx / length, dy / length } : Unit{};
    };
    auto dotClamped = [](const Unit& a, const Unit& b) { return std::clamp(a.x * b.x + a.y * b.y, -1.0f, 1.0f); };

    // A loop wraps its indexes round. An open path starts at 1 and stops two short of the end, so
    // the window a, b, c, d stays inside and the first and last points are kept.
    size_t i = loop ? 0 : 1;
    // Every step that does not advance removes a point, so the scan ends.
    while (P.size() > 3 && i < (loop ? P.size() - 1 : P.size() - 2))
    {
        const size_t n = P.size();
        const size_t ia = (i + n - 1) % n;
        const size_t ic = (i + 1) % n;
        const size_t id = (i + 2) % n;
        const IntPoint a = P[ia];
        const IntPoint b = P[i];
        const IntPoint c = P[ic];
        const IntPoint d = P[id];
        const coord_t l1 = vSize(b - a);
        const coord_t l2 = vSize(c - b);
        const coord_t l3 = vSize(d - c);
        // Drops a doubled point. This must come first, as l2 is a divisor below.
        if (l2 == 0)
        {
            P.erase(P.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const Unit u1 = unit(a, b);
        const Unit u2 = unit(b, c);
        const Unit u3 = unit(c, d);
        // With three segments nearly in line, b and c add nothing. The index stays put so that the
        // new neighbours are tested again.
        if (dotClamped(u1, u2) > straight && dotClamped(u2, u3) > straight)
        {
            // Erase the higher index first so the lower one stays valid.
            const size_t high = std::max(i, ic);
            const size_t low = std::min(i, ic);
            P.erase(P.begin() + static_cast<std::ptrdiff_t>(high));
            P.erase(P.begin() + static_cast<std::ptrdiff_t>(low));
            continue;
        }
        // A short sideways jog between two long, nearly parallel segments. At a line width of 400
        // the limit is 800, so a jog of 500 between segments of 2500 qualifies, with a ratio of 5
        // on both sides.
        if (dotClamped(u1, u3) > parallel && l2 < jog_limit && l1 / l2 > 3 && l3 / l2 > 3)
        {
            // The jog collapses into its midpoint, written before the erase shifts the indexes.
            P[ic] = (b + c) / 2;
            P.erase(P.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

} // namespace plyra
