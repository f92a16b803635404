// Corner smoothing of polygons: ConstPolygonRef/Polygons::smooth and ::smoothOutward.
#include "geometry/linear_alg_2d.h"
#include "geometry/list_poly_it.h"
#include "geometry/polygon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace plyra
{

namespace
{

IntPoint turnLeft(const IntPoint& v)
{
    return IntPoint(-v.Y, v.X);
}

//! \p v scaled to \p length (integer division by its truncated length); a vector shorter than 1 gives (length, 0).
IntPoint scaleToLength(const IntPoint& v, coord_t length)
{
    const coord_t current = vSize(v);
    if (current < 1)
    {
        return IntPoint(length, 0);
    }
    return IntPoint(v.X * length / current, v.Y * length / current);
}

/*!
 * Replaces the corner p1 (between p0 and p2, whose chord is at least the
 * shortcut long) by a shortcut: p1 is removed, and up to two points on its
 * legs take its place.
 */
void smoothCornerSimple(const ListPolyIt& p0, const ListPolyIt& p1, const ListPolyIt& p2, coord_t shortcut_length, float cos_angle)
{
    const IntPoint a = p0.p();
    const IntPoint corner = p1.p();
    const IntPoint c = p2.p();
    const IntPoint u10 = a - corner;
    const IntPoint u12 = c - corner;
    const IntPoint u02 = c - a;
    if (vSize2(u02) <= (shortcut_length + 10) * shortcut_length || (cos_angle > 0.9999 && LinearAlg2D::dist2FromLine(c, a, corner) < 400))
    {
        p1.remove(); // the chord is about as short as the shortcut, or the corner is a needle
        return;
    }
    // Distance along each leg at which a shortcut of the given length meets it. For a
    // corner of (nearly) zero angle the tangent is 0 and the distance infinite: the
    // comparisons below then fail and the legs' own points are used instead.
    const float half_angle = std::acos(cos_angle) * 0.5f;
    const double leg_distance = std::trunc(static_cast<double>(shortcut_length / 2) / std::tan(static_cast<double>(half_angle)));
    const double leg_distance2 = leg_distance * leg_distance;
    if (leg_distance2 < vSize2f(u10) && leg_distance2 < vSize2f(u12))
    {
        const coord_t leg = static_cast<coord_t>(leg_distance); // below both leg lengths, so it fits
        const IntPoint on_10 = corner + scaleToLength(u10, leg);
        if (on_10 != a && on_10 != corner)
        {
            p1.insertBefore(on_10);
        }
        const IntPoint on_12 = corner + scaleToLength(u12, leg);
        if (on_12 != corner && on_12 != c)
        {
            p2.insertBefore(on_12);
        }
        p1.remove();
        return;
    }
    IntPoint on_leg;
    if (vSize2(u12) < vSize2(u10))
    {
        if (LinearAlg2D::pointOnSegmentAtDistance(c, corner, a, shortcut_length, on_leg) && on_leg != a && on_leg != corner)
        {
            p1.insertBefore(on_leg);
        }
    }
    else if (LinearAlg2D::pointOnSegmentAtDistance(a, corner, c, shortcut_length, on_leg) && on_leg != corner && on_leg != c)
    {
        p2.insertBefore(on_leg);
    }
    p1.remove();
}

/*!
 * Cuts off a corner whose chord is shorter than the shortcut: the ends B
 * (starting at the corner's predecessor) and F (its successor) walk outward
 * until the chord between them reaches the shortcut length or the outline
 * would be crossed; then the ends are placed and everything between them is
 * removed. On return F is where the corner walk continues.
 * \return false when the walk went around the whole polygon (the polygon is
 * consumed and dropped), true otherwise.
 */
bool smoothCornerComplex(const IntPoint& corner, ListPolyIt& backward, ListPolyIt& forward, coord_t shortcut_length)
{
    const coord_t shortcut_length2 = shortcut_length * shortcut_length;
    bool forward_blocked = false;
    bool forward_too_far = false;
    bool backward_blocked = false;
    bool backward_too_far = false;

    // Every step moves an end outward or sets a flag, and flags are only cleared by
    // a move; the moves end once the ends meet around the ring. So this terminates.
    while (true)
    {
        const bool forward_done = forward_blocked || forward_too_far;
        const bool backward_done = backward_blocked || backward_too_far;
        if (forward_done && backward_done)
        {
            if (forward_too_far && backward_too_far && vSize2(backward.prev().p() - forward.next().p()) < shortcut_length2)
            {
                backward = backward.prev();
                forward = forward.next();
                forward_too_far = false;
                backward_too_far = false;
            }
            else
            {
                break;
            }
        }
        else
        {
            const bool extend_backward = forward_done || (! backward_done && vSize2(forward.p() - corner) >= vSize2(backward.p() - corner));
            if (extend_backward)
            {
                const ListPolyIt further = backward.prev();
                if (cross(forward.p() - further.p(), backward.p() - further.p()) < 0)
                {
                    backward_blocked = true;
                }
                else if (vSize2(forward.p() - further.p()) > shortcut_length2)
                {
                    backward_too_far = true;
                }
                else
                {
                    backward = further;
                    forward_blocked = false;
                    forward_too_far = false;
                }
            }
            else
            {
                const ListPolyIt further = forward.next();
                if (cross(further.p() - backward.p(), forward.p() - backward.p()) < 0)
                {
                    forward_blocked = true;
                }
                else if (vSize2(further.p() - backward.p()) > shortcut_length2)
                {
                    forward_too_far = true;
                }
                else
                {
                    forward = further;
                    backward_blocked = false;
                    backward_too_far = false;
                }
            }
        }
        if (backward.prev() == forward || backward == forward)
        {
            if (forward_too_far && backward_too_far)
            {
                break;
            }
            return false;
        }
    }

    const coord_t chord2 = vSize2(forward.p() - backward.p());
    if (std::abs(chord2 - shortcut_length2) >= 10 * shortcut_length)
    {
        if (backward_blocked && ! forward_blocked)
        {
            const ListPolyIt further = forward.next();
            IntPoint placed;
            if (LinearAlg2D::pointOnSegmentAtDistance(backward.p(), forward.p(), further.p(), shortcut_length, placed))
            {
                if (placed == further.p())
                {
                    forward = further;
                }
                else if (placed != forward.p())
                {
                    forward = further.insertBefore(placed);
                }
            }
            else if (vSize(backward.p() - further.p()) < chord2)
            {
                forward = further;
            }
        }
        else if (forward_blocked && ! backward_blocked)
        {
            const ListPolyIt further = backward.prev();
            IntPoint placed;
            if (LinearAlg2D::pointOnSegmentAtDistance(forward.p(), backward.p(), further.p(), shortcut_length, placed))
            {
                if (placed == further.p())
                {
                    backward = further;
                }
                else if (placed != backward.p())
                {
                    backward = backward.insertBefore(placed);
                }
            }
            else if (vSize(forward.p() - further.p()) < chord2)
            {
                backward = further;
            }
        }
        else if (! forward_blocked && ! backward_blocked)
        {
            // Both ends move toward their outer neighbours by the fraction that brings the
            // chord to the shortcut length, judged by the chord between those neighbours.
            const ListPolyIt before = backward.prev();
            const ListPolyIt after = forward.next();
            const coord_t chord = vSize(forward.p() - backward.p());
            const coord_t outer_chord = vSize(after.p() - before.p());
            // Equal chords give no direction to interpolate in: the ends stay.
            const float ratio = outer_chord == chord ? 0.0f : static_cast<float>(std::min(1.0, ((shortcut_length - chord) / 1000.0) / ((outer_chord - chord) / 1000.0)));
            const auto toward = [ratio](const IntPoint& from, const IntPoint& to) {
                return IntPoint(from.X + static_cast<coord_t>(static_cast<float>(to.X - from.X) * ratio), from.Y + static_cast<coord_t>(static_cast<float>(to.Y - from.Y) * ratio));
            };
            const IntPoint new_backward = toward(backward.p(), before.p());
            if (new_backward == before.p())
            {
                backward = before;
            }
            else if (new_backward != backward.p())
            {
                backward = backward.insertBefore(new_backward);
            }
            const IntPoint new_forward = toward(forward.p(), after.p());
            if (new_forward == after.p())
            {
                forward = after;
            }
            else if (new_forward != forward.p())
            {
                forward = after.insertBefore(new_forward);
            }
        }
    }

    for (ListPolyIt it = backward.next(); it != forward;)
    {
        const ListPolyIt following = it.next();
        it.remove();
        it = following;
    }
    return true;
}

} // namespace

void ConstPolygonRef::smooth(int remove_length, PolygonRef result) const
{
    const ClipperLib::Path& poly = *path;
    const size_t n = poly.size();
    if (n < 3)
    {
        // Too few points to have a zigzag (and no third point to measure from).
        for (const IntPoint& point : poly)
        {
            result.add(point);
        }
        return;
    }
    result.add(poly[0]);
    IntPoint v02 = poly[2] - poly[0];
    coord_t v02_size = vSize(v02);
    bool previous_dropped = false;
    for (size_t i = 1; i < n; ++i)
    {
        const IntPoint& p1 = poly[i];
        const IntPoint& p2 = poly[(i + 1) % n];
        const IntPoint& p3 = poly[(i + 2) % n];
        const IntPoint v12 = p2 - p1;
        const IntPoint v13 = p3 - p1;
        const coord_t v12_size = vSize(v12);
        const coord_t v13_size = vSize(v13);
        const coord_t dot1 = dot(turnLeft(v02), v12);
        const coord_t dot2 = dot(turnLeft(v13), v12);
        // p1 goes when its outgoing segment is short and turns sharply (more than 60°)
        // to the right of both the chord before it and the chord after it.
        const bool drop = ! previous_dropped && v12_size <= remove_length && dot1 < 0 && dot2 <= 0 && -dot1 > v02_size * v12_size / 2 && -dot2 > v13_size * v12_size / 2;
        if (drop)
        {
            previous_dropped = true;
        }
        else
        {
            result.add(p1);
            previous_dropped = false;
        }
        v02 = v13;
        v02_size = v13_size;
    }
}

Polygons Polygons::smooth(int remove_length) const
{
    Polygons result;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        const ConstPolygonRef poly = constPathAt(i);
        if (poly.size() < 3)
        {
            continue;
        }
        if (poly.size() == 3)
        {
            result.add(poly);
            continue;
        }
        poly.smooth(remove_length, result.newPoly());
        if (result.back().size() < 3)
        {
            result.remove(result.size() - 1);
        }
    }
    return result;
}

void ConstPolygonRef::smoothOutward(double angle, int shortcut_length, PolygonRef result) const
{
    const float cos_max_angle = static_cast<float>(std::cos(angle / 180.0 * M_PI));
    const coord_t shortcut = shortcut_length;
    const coord_t shortcut2 = shortcut * shortcut;

    ListPolygon poly;
    ListPolyIt::convertPolygonToList(*this, poly);

    // Points closer than 10 microns to their successor go first.
    if (poly.size() >= 2)
    {
        ListPolyIt it(poly, poly.begin());
        while (poly.size() >= 2)
        {
            const ListPolyIt following = it.next();
            if (vSize2(it.p() - following.p()) < 100)
            {
                it.remove();
            }
            it = following;
            if (it == ListPolyIt(poly, poly.begin()))
            {
                break;
            }
        }
    }

    // A shortcut of no length cuts nothing; a polygon of fewer than 3 points has no corner.
    if (shortcut > 0 && poly.size() >= 3)
    {
        // The walk normally visits each point about once; the cap only guards against
        // a list front that keeps being replaced ahead of the walk.
        const size_t max_visits = 8 * poly.size() + 64;
        size_t visits = 0;
        ListPolyIt p1(poly, poly.begin());
        do
        {
            const ListPolyIt p0 = p1.prev();
            const ListPolyIt p2 = p1.next();
            const IntPoint a = p0.p();
            const IntPoint corner = p1.p();
            const IntPoint c = p2.p();
            const IntPoint u10 = a - corner;
            const IntPoint u12 = c - corner;
            const double u10_mm = vSizeMM(u10);
            const double u12_mm = vSizeMM(u12);
            bool treat = false;
            float cos_angle = 0.0f;
            // A leg of no length (a list of one or two points) has no direction: not a corner.
            if (u10_mm > 0.0 && u12_mm > 0.0)
            {
                cos_angle = static_cast<float>(static_cast<double>(dot(u10, u12)) / 1000.0 / 1000.0 / (u10_mm * u12_mm));
                // Sharper than the limit, and p1 left of the chord p0 → p2: an inward corner of a counter-clockwise outline.
                treat = cos_angle > cos_max_angle && (c.X - a.X) * (corner.Y - a.Y) - (c.Y - a.Y) * (corner.X - a.X) > 0;
            }
            if (! treat)
            {
                p1 = p2;
            }
            else if (vSize2(c - a) >= shortcut2)
            {
                smoothCornerSimple(p0, p1, p2, shortcut, cos_angle);
                p1 = p2;
            }
            else
            {
                ListPolyIt backward = p0;
                ListPolyIt forward = p2;
                if (! smoothCornerComplex(corner, backward, forward, shortcut))
                {
                    return; // the shortcut would swallow the whole polygon: it is dropped
                }
                p1 = forward;
            }
        } while (p1 != ListPolyIt(poly, poly.begin()) && ++visits < max_visits);
    }

    ListPolyIt::convertListPolygonToPolygon(poly, result);
}

Polygons Polygons::smoothOutward(double angle, int shortcut_length) const
{
    Polygons result;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        const ConstPolygonRef poly = constPathAt(i);
        if (poly.size() < 3)
        {
            continue;
        }
        if (poly.size() == 3)
        {
            result.add(poly);
            continue;
        }
        poly.smoothOutward(angle, shortcut_length, result.newPoly());
        if (result.back().size() < 3)
        {
            result.remove(result.size() - 1);
        }
    }
    return result;
}

} // namespace plyra
