// Seam choice: where a closed path starts (the scoring of its vertices) and the seam target.
#include "order/seam_choice.h"

#include "geometry/aabb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace plyra
{

namespace
{

// Scores the vertices of a closed path and starts it at the lowest score: usually the squared
// distance to a target, in square millimetres, shifted by how sharply the outline turns there.
// seamTarget yields such a target. bestSeamVertex builds one table of segment lengths per path,
// which normalizedCornerAngle hands on to pointAlongOutline to sample the outline on both sides of
// a vertex. That table must belong to the same outline and have one entry for each vertex.
constexpr coord_t box_margin = 10;
// Where the vertex scan starts without a plate position: far behind the plate.
// y is the square root of 2^63, truncated; distances to it are taken in double,
// because points in front of the plate's origin would overflow 64 bits.
constexpr coord_t far_back_y = 3037000499;
constexpr double distance_scale = 1000000.0;
constexpr float fixed_corner_score = 2000.0f;
constexpr double shortest_corner_weight = 1e8;
constexpr float wrong_corner_penalty = 1000.0f;
// In square millimetres when distance is scored. With the fixed corner score, whose weight is 400,
// it spans an angle difference of 0.0625, or 11.25 degrees.
constexpr float tie_window = 25.0f;
constexpr coord_t corner_reach_limit = 1200;
constexpr coord_t interpolation_scale = 1000;

size_t wrap(long long index, size_t count)
{
    // A C++ remainder keeps the sign of the dividend, so n is added to lift a negative one: index
    // -1 with count 4 gives 3. The count must not be zero.
    const long long n = static_cast<long long>(count);
    return static_cast<size_t>(((index % n) + n) % n);
}

//! The lowest index of the point nearest to \p reference (squared distance in double).
size_t nearestIndex(ConstPolygonRef points, const IntPoint& reference)
{
    size_t best = 0;
    double best_distance2 = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < points.size(); ++i)
    {
        const double distance2 = vSize2f(points[i] - reference);
        if (distance2 < best_distance2)
        {
            best_distance2 = distance2;
            best = i;
        }
    }
    return best;
}

} // namespace

IntPoint seamTarget(ConstPolygonRef points, const ZSeamConfig& seam)
{
    if (seam.position == EZSeamPosition::NONE)
    {
        return seam.pos;
    }
    AABB box(points);
    box.min -= IntPoint(box_margin, box_margin);
    box.max += IntPoint(box_margin, box_margin);
    const coord_t mid_x = (box.min.X + box.max.X) / 2;
    const coord_t mid_y = (box.min.Y + box.max.Y) / 2;
    switch (seam.position)
    {
        case EZSeamPosition::BACKLEFT:
            return IntPoint(box.min.X, box.max.Y);
        case EZSeamPosition::BACK:
            return IntPoint(mid_x, box.max.Y);
        case EZSeamPosition::BACKRIGHT:
            return IntPoint(box.max.X, box.max.Y);
        case EZSeamPosition::RIGHT:
            return IntPoint(box.max.X, mid_y);
        case EZSeamPosition::FRONTRIGHT:
            return IntPoint(box.max.X, box.min.Y);
        case EZSeamPosition::FRONT:
            return IntPoint(mid_x, box.min.Y);
        case EZSeamPosition::FRONTLEFT:
            return IntPoint(box.min.X, box.min.Y);
        case EZSeamPosition::LEFT:
            return IntPoint(box.min.X, mid_y);
        case EZSeamPosition::NONE:
            break;
    }
    return seam.pos;
}

IntPoint pointAlongOutline(ConstPolygonRef outline, size_t vertex, coord_t distance, const std::vector<coord_t>& segment_lengths)
{
    const size_t count = outline.size();
    const bool forward = distance > 0;
    const coord_t wanted = distance < 0 ? -distance : distance;
    coord_t walked = 0;
    long long k = 0;
    const long long start = static_cast<long long>(vertex);
    // Bounded by one turn: an outline shorter than the distance cannot loop forever.
    while (walked < wanted && k < static_cast<long long>(count))
    {
        walked += forward ? segment_lengths[wrap(start + k, count)] : segment_lengths[wrap(start - k - 1, count)];
        ++k;
    }
    const size_t reached = forward ? wrap(start + k, count) : wrap(start - k, count);
    // True when a vertex lies exactly at the distance, when the distance is zero, or when a full
    // turn fell short and led back to the start. Below, walked exceeds wanted, so the last segment
    // has a length above zero to divide by.
    if (walked <= wanted)
    {
        return outline[reached];
    }
    const size_t from = forward ? wrap(start + k - 1, count) : wrap(start - k + 1, count);
    const coord_t last_length = forward ? segment_lengths[from] : segment_lengths[reached];
    // How far into the last segment the point lies: two segments of 1000 and a distance of 1200
    // give walked 2000, so 1000 + 1200 - 2000 = 200.
    const coord_t along = last_length + wanted - walked;
    const IntPoint f = outline[from];
    const IntPoint r = outline[reached];
    // The slope is truncated to thousandths before it is multiplied: 1500 along a segment 3000
    // long with an X step of 1000 gives 1500 * 333 / 1000 = 499, not 500.
    return IntPoint(f.X + along * ((r.X - f.X) * interpolation_scale / last_length) / interpolation_scale,
                    f.Y + along * ((r.Y - f.Y) * interpolation_scale / last_length) / interpolation_scale);
}

float normalizedCornerAngle(ConstPolygonRef outline, size_t vertex, const std::vector<coord_t>& segment_lengths, coord_t total_length, bool counter_clockwise)
{
    // Half the outline at most, so that on a short loop the two walks do not pass each other: a
    // perimeter of 1600 gives a reach of 800.
    const coord_t reach = std::min(total_length / 2, corner_reach_limit);
    const IntPoint here = outline[vertex];
    const IntPoint a = pointAlongOutline(outline, vertex, reach, segment_lengths) - here;
    const IntPoint b = pointAlongOutline(outline, vertex, -reach, segment_lengths) - here;
    const coord_t cross_product = a.X * b.Y - a.Y * b.X;
    const coord_t dot_product = a.X * b.X + a.Y * b.Y;
    constexpr double pi = 3.14159265358979323846;
    double theta;
    if (cross_product != 0)
    {
        const double angle = std::atan2(static_cast<double>(cross_product), static_cast<double>(dot_product));
        // The angle runs from the forward to the backward direction, and the sign flip for
        // clockwise paths makes it the one inside the enclosed area. A square's corner gives pi /
        // 2 and returns -0.5; a notch of 270 degrees returns 0.5.
        theta = counter_clockwise ? angle : -angle;
        if (theta < 0)
        {
            theta += 2 * pi;
        }
    }
    else
    {
        // Collinear: the two directions agree (a needle) or oppose (a straight run).
        const coord_t deciding_x = counter_clockwise ? b.X : a.X;
        const bool same_way = deciding_x != 0 ? ((a.X > 0) == (b.X > 0)) : ((a.Y > 0) == (b.Y > 0));
        theta = same_way ? 0.0 : pi;
    }
    return static_cast<float>((theta - pi) / pi);
}

size_t bestSeamVertex(ConstPolygonRef points, const IntPoint& target, const ZSeamConfig& seam, const std::function<coord_t(const IntPoint&)>& distance2)
{
    const size_t count = points.size();
    const IntPoint reference = seam.position == EZSeamPosition::NONE ? IntPoint(0, far_back_y) : target;
    // The scan order matters for ties: the vertex scanned first stays when a later one is equally
    // good and equally far from the target.
    const size_t scan_start = nearestIndex(points, reference);

    // Only an inner or outer corner preference reads the corner angles.
    const bool corners_count = seam.corner_pref == EZSeamCorner::INNER || seam.corner_pref == EZSeamCorner::OUTER;
    const bool counter_clockwise = corners_count && points.area() >= 0;
    std::vector<coord_t> segment_lengths;
    coord_t total_length = 0;
    if (corners_count)
    {
        segment_lengths.resize(count);
        for (size_t j = 0; j < count; ++j)
        {
            segment_lengths[j] = vSize(points[(j + 1) % count] - points[j]);
            total_length += segment_lengths[j];
        }
    }

    float best_score = std::numeric_limits<float>::infinity();
    // Not compared before the first vertex replaces it, since the difference to an infinite best
    // score lies outside the tie window.
    IntPoint best_point(0, 0);
    for (size_t step = 0; step < count; ++step)
    {
        const size_t index = (scan_start + step) % count;
        const IntPoint& here = points[index];
        const coord_t distance_2 = distance2 ? distance2(here) : vSize2(here - target);

        float score = (seam.type == EZSeamType::SHARPEST_CORNER && seam.corner_pref != EZSeamCorner::NONE)
                        ? fixed_corner_score
                        : static_cast<float>(static_cast<double>(distance_2) / distance_scale);
        const float angle = corners_count ? normalizedCornerAngle(points, index, segment_lengths, total_length, counter_clockwise) : 0.0f;
        double weight;
        switch (seam.type)
        {
            case EZSeamType::SHORTEST:
                // Large enough for the angle to outweigh the distance: a right-angled corner
                // shifts the score by 50,000,000, so distance counts only between nearly equal
                // angles.
                weight = shortest_corner_weight;
                break;
            case EZSeamType::SHARPEST_CORNER:
                // With the fixed score the weight is 2000 / 5 = 400, so under an outer preference
                // a convex right angle scores 2000 - 200 = 1800 wherever it lies.
                weight = score / 5.0f;
                break;
            default:
                weight = score / 50.0f;
                break;
        }
        switch (seam.corner_pref)
        {
            case EZSeamCorner::INNER:
                score = static_cast<float>(score - angle * weight);
                break;
            case EZSeamCorner::OUTER:
                score = static_cast<float>(score + angle * weight);
                break;
            case EZSeamCorner::NONE:
            case EZSeamCorner::ANY:
                break;
        }
        if (seam.type == EZSeamType::DIRECTION
            && ((seam.corner_pref == EZSeamCorner::INNER && angle <= 0) || (seam.corner_pref == EZSeamCorner::OUTER && angle >= 0)))
        {
            // A straight run counts as wrong too. With an outer preference, a wrong corner right
            // on the target scores 1000 and loses to a convex right angle 30 mm away (900 - 9 =
            // 891), but beats one 40 mm away (1600 - 16 = 1584).
            score += wrong_corner_penalty;
        }

        if (std::abs(best_score - score) <= tie_window)
        {
            // As good as the best: the vertex nearer to the target wins.
            if (vSize2f(here - target) < vSize2f(best_point - target))
            {
                best_point = here;
            }
            // The score may drop while the point stays, so later vertices are held against the
            // lowest score of the tie, not against that of the point kept.
            best_score = std::min(best_score, score);
        }
        else if (score < best_score)
        {
            best_point = here;
            best_score = score;
        }
    }
    // Goes back from coordinates to an index, so a point that occurs twice in the path yields its
    // first occurrence.
    return nearestIndex(points, best_point);
}

} // namespace plyra
