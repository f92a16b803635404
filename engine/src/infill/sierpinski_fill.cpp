// SierpinskiFill: the space-filling curve of cross infill over a tree of right triangles.
#include "infill/sierpinski_fill.h"

#include "infill/density_provider.h"
#include "geometry/aabb3d.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plyra
{

namespace
{

using Direction = SierpinskiFill::TriangleDirection;

//! (a + b) / 2 per coordinate, rounding toward zero.
IntPoint middle(const IntPoint& a, const IntPoint& b)
{
    return IntPoint((a.X + b.X) / 2, (a.Y + b.Y) / 2);
}

//! Length in millimetres; coordinates go to millimetres before squaring.
float lengthMM(const IntPoint& v)
{
    const double x = static_cast<double>(v.X) / 1000.0;
    const double y = static_cast<double>(v.Y) / 1000.0;
    return static_cast<float>(std::sqrt(x * x + y * y));
}

} // namespace

// Builds the whole tree first, because the curve is a sequence of pointers into it. The curve
// starts as the root alone and is refined by replacing triangles with their children where the
// requested length allows it. Length that a triangle cannot realize is recorded as error_left and
// error_right and traded with its neighbours on the curve. Dithering comes last, since its splits
// no longer pass these errors on to the children.
SierpinskiFill::SierpinskiFill(const DensityProvider& density_provider, const AABB& box, int max_depth, coord_t line_width, bool dithering)
    : carry_errors(dithering), spread_constraint_errors(dithering), density_provider(density_provider), box(box), line_width(line_width), max_depth(max_depth)
{
    buildTree();
    curve_sequence.push_back(&root);

    int pass = 0;
    // Splitting a triangle can free its neighbours for a split, and moved errors can make another
    // split affordable, so passes repeat until one changes nothing or the limit is reached.
    for (; pass < max_refinement_passes; ++pass)
    {
        bool changed = refineAll();
        if (spread_constraint_errors)
        {
            // The call stands on the left of the || so that it runs even when refineAll already
            // changed something.
            changed = pushConstraintErrors() || changed;
        }
        if (! changed)
        {
            logDebug("Finished after %i iterations, with a max depth of %i.\n", pass + 1, max_depth);
            break;
        }
    }

    for (const Triangle* triangle : curve_sequence)
    {
        if (triangle->getValueError() < -allowed_length_error)
        {
            logError("Node is subdivided without the appropriate value! value_error: %f from base %f el: %f er: %f, while the realized_length = %f\n",
                     static_cast<double>(triangle->getValueError()), static_cast<double>(triangle->requested_length), static_cast<double>(triangle->error_left),
                     static_cast<double>(triangle->error_right), static_cast<double>(triangle->realized_length));
        }
    }
    checkCurveErrors();

    const std::vector<std::vector<Curve::iterator>> by_depth = trianglesByDepth();
    for (const std::vector<Curve::iterator>& positions : by_depth)
    {
        // Redistribution only changes error values and leaves the sequence alone, so the iterators
        // gathered by depth remain usable throughout. A triangle with length to spare hands back
        // what it received from its neighbours.
        for (Curve::iterator it : positions)
        {
            redistributeLeftoverErrors(it, it, false);
        }
    }

    ditherCurve();
}

// ---------------------------------------------------------------- the tree

void SierpinskiFill::buildTree()
{
    // Marks the root's corners as unset; hasDrawableCurve keeps a curve that still consists of the
    // root from being drawn with them.
    constexpr coord_t no_coordinate = std::numeric_limits<coord_t>::min();
    const IntPoint no_point(no_coordinate, no_coordinate);
    root = Triangle(no_point, no_point, no_point, Direction::HYPOTENUSE_TO_LEG_B, false, 0);

    // The root is the whole square, which is not a triangle: it always gets
    // its two halves, whatever the depth, and has no corners of its own.
    root.children.reserve(2);
    // The diagonal of the box is the hypotenuse of both halves, and the remaining two box corners
    // are their right angles. Going from corner_a to corner_b the apex lies on the right in both,
    // hence false for apex_is_left.
    root.children.emplace_back(IntPoint(box.max.X, box.min.Y), box.min, box.max, Direction::LEG_A_TO_HYPOTENUSE, false, 1);
    root.children.emplace_back(IntPoint(box.min.X, box.max.Y), box.max, box.min, Direction::LEG_A_TO_HYPOTENUSE, false, 1);
    for (Triangle& half : root.children)
    {
        splitTriangle(half);
    }

    // Measuring has to precede assignRequestedLengths, which reads the areas and the children's
    // realized lengths. The root has no shape, so its own measures are set to 0.
    measureTriangles(root);
    root.area = 0;
    root.realized_length = 0;
    assignRequestedLengths(root);
}

// Cuts a triangle from its apex to the middle of the hypotenuse, recursively down to max_depth.
// The middle becomes the right angle of both children and the parent's legs become their
// hypotenuses. Apex (1000, 0) with corners (0, 0) and (1000, 1000) splits at (500, 500).
void SierpinskiFill::splitTriangle(Triangle& parent)
{
    if (parent.depth >= max_depth)
    {
        return;
    }
    Direction first_direction = Direction::HYPOTENUSE_TO_LEG_B;
    Direction second_direction = Direction::LEG_A_TO_HYPOTENUSE;
    // The directions are chosen so that the first child leaves through the new cut and the second
    // enters there, while the outer ends stay on the sides the parent used. A parent leg stays
    // whole as a child's hypotenuse, but of the parent's hypotenuse only one half is used.
    switch (parent.direction)
    {
    case Direction::LEG_A_TO_HYPOTENUSE:
        first_direction = Direction::HYPOTENUSE_TO_LEG_B;
        second_direction = Direction::LEG_A_TO_LEG_B;
        break;
    case Direction::LEG_A_TO_LEG_B:
        first_direction = Direction::HYPOTENUSE_TO_LEG_B;
        second_direction = Direction::LEG_A_TO_HYPOTENUSE;
        break;
    case Direction::HYPOTENUSE_TO_LEG_B:
        first_direction = Direction::LEG_A_TO_LEG_B;
        second_direction = Direction::LEG_A_TO_HYPOTENUSE;
        break;
    }
    const IntPoint m = middle(parent.corner_a, parent.corner_b);
    // Reserving both places keeps the first child from moving when the second is added. The
    // children must stay where they are from then on, since the curve points at them.
    parent.children.reserve(2);
    // The child's corners run along a parent leg with the new apex on the other side, so
    // apex_is_left flips at each level.
    parent.children.emplace_back(m, parent.corner_a, parent.apex, first_direction, ! parent.apex_is_left, parent.depth + 1);
    parent.children.emplace_back(m, parent.apex, parent.corner_b, second_direction, ! parent.apex_is_left, parent.depth + 1);
    for (Triangle& child : parent.children)
    {
        splitTriangle(child);
    }
}

// The realized length joins the middles of the two sides the curve crosses: half the hypotenuse
// from leg to leg, otherwise half a leg. Legs of 10 mm give an area of 50 mm², with a length of
// 7.07 mm or 5 mm.
void SierpinskiFill::measureTriangles(Triangle& triangle)
{
    const double leg = static_cast<double>(lengthMM(triangle.apex - triangle.corner_a));
    triangle.area = static_cast<float>(leg * leg * 0.5);
    if (triangle.direction == Direction::LEG_A_TO_LEG_B)
    {
        triangle.realized_length = lengthMM(triangle.corner_b - triangle.corner_a) * 0.5f;
    }
    else
    {
        triangle.realized_length = lengthMM(triangle.apex - triangle.corner_a) * 0.5f;
    }
    for (Triangle& child : triangle.children)
    {
        measureTriangles(child);
    }
}

// Only leaves ask the density provider; parents sum their children, so the root ends up with the
// length requested for the whole square.
void SierpinskiFill::assignRequestedLengths(Triangle& triangle)
{
    if (triangle.children.empty())
    {
        AABB3D region;
        for (const IntPoint& corner : { triangle.apex, triangle.corner_a, triangle.corner_b })
        {
            region.include(Point3(corner.X, corner.Y, 0));
        }
        // A second point at height 1 gives the queried box a thickness in Z.
        region.include(Point3(triangle.apex.X, triangle.apex.Y, 1));
        const float density = density_provider.densityFor(region);
        // Area to be covered divided by the line width in millimetres: density 0.2 on 50 mm² with
        // a 0.4 mm line asks for 25 mm.
        triangle.requested_length = density * triangle.area / (static_cast<float>(line_width) / 1000.0f);
        return;
    }
    triangle.requested_length = 0;
    triangle.children_realized_length = 0;
    for (Triangle& child : triangle.children)
    {
        assignRequestedLengths(child);
        triangle.requested_length += child.requested_length;
        triangle.children_realized_length += child.realized_length;
    }
}

// ---------------------------------------------------------------- curve queries

std::vector<std::vector<SierpinskiFill::Curve::iterator>> SierpinskiFill::trianglesByDepth()
{
    // The root's halves sit at depth 1 even when max_depth is 0.
    std::vector<std::vector<Curve::iterator>> result(static_cast<size_t>(std::max(max_depth, 1)) + 1);
    // Positions keep their curve order within a depth. The result is a snapshot: triangles
    // inserted by a later split are not in it.
    for (Curve::iterator it = curve_sequence.begin(); it != curve_sequence.end(); ++it)
    {
        const size_t depth = static_cast<size_t>((*it)->depth);
        if (depth >= result.size())
        {
            result.resize(depth + 1);
        }
        result[depth].push_back(it);
    }
    return result;
}

// A split halves the hypotenuse, which moves the place where the curve enters. A shallower
// predecessor has that side as a whole leg, so a triangle at depth 4 after one at depth 3 cannot
// be split until the predecessor has been. Entering through a leg sets no such limit.
bool SierpinskiFill::isConstrainedBackward(Curve::iterator it) const
{
    if (it == curve_sequence.begin() || (*it)->direction != Direction::HYPOTENUSE_TO_LEG_B)
    {
        return false;
    }
    return (*std::prev(it))->depth < (*it)->depth;
}

// The mirror case: the curve leaves through the hypotenuse towards a shallower triangle. The last
// triangle of the curve has no successor and is never constrained this way.
bool SierpinskiFill::isConstrainedForward(Curve::iterator it) const
{
    const Curve::iterator next = std::next(it);
    if (next == curve_sequence.end() || (*it)->direction != Direction::LEG_A_TO_HYPOTENUSE)
    {
        return false;
    }
    return (*next)->depth < (*it)->depth;
}

// Triangles that meet at a hypotenuse have to be split together, so the one entering through it
// takes its predecessor into the range. A range holds one or two triangles.
std::pair<SierpinskiFill::Curve::iterator, SierpinskiFill::Curve::iterator> SierpinskiFill::rangeOf(Curve::iterator it) const
{
    if ((*it)->direction == Direction::HYPOTENUSE_TO_LEG_B && it != curve_sequence.begin())
    {
        return { std::prev(it), it };
    }
    return { it, it };
}

bool SierpinskiFill::hasDrawableCurve() const
{
    return ! curve_sequence.empty() && curve_sequence.front() != &root;
}

// ---------------------------------------------------------------- refinement

// A range is split only when neither end is constrained, which makes both of
// its triangles the same depth; the predecessor in a range therefore sits
// earlier in the same depth list and is never visited after the split erased
// its curve position.
bool SierpinskiFill::refineAll()
{
    bool changed = false;
    // Works on the triangles present at the start of the pass, shallowest first; children created
    // here get their turn in the next pass.
    const std::vector<std::vector<Curve::iterator>> by_depth = trianglesByDepth();
    for (const std::vector<Curve::iterator>& positions : by_depth)
    {
        for (Curve::iterator it : positions)
        {
            Triangle& triangle = **it;
            if (triangle.direction == Direction::LEG_A_TO_HYPOTENUSE && std::next(it) != curve_sequence.end())
            {
                continue; // handled in the range of the triangle after it
            }
            const auto [first, last] = rangeOf(it);
            const bool constrained = isConstrainedBackward(first) || isConstrainedForward(last);
            if (triangle.depth == max_depth)
            {
                continue;
            }
            float subdivision_error = 0;
            // The errors of both triangles are added up, so spare length in one can pay for what
            // the other lacks.
            for (Curve::iterator r = first;; ++r)
            {
                subdivision_error += (*r)->getSubdivisionError();
                if (r == last)
                {
                    break;
                }
            }
            if (! triangle.children.empty() && subdivision_error >= 0 && ! constrained)
            {
                splitRange(first, last, true);
                changed = true;
            }
        }
    }
    return changed;
}

// Passes surplus length that a constrained triangle cannot use to the shallower neighbour blocking
// it, which may then have enough to be split itself.
bool SierpinskiFill::pushConstraintErrors()
{
    bool changed = false;
    const std::vector<std::vector<Curve::iterator>> by_depth = trianglesByDepth();
    // Deepest first: the receiving neighbour is shallower and thus visited later, so an error can
    // climb several depths in one call.
    for (auto depth_it = by_depth.rbegin(); depth_it != by_depth.rend(); ++depth_it)
    {
        for (Curve::iterator it : *depth_it)
        {
            Triangle& triangle = **it;
            float error = triangle.getValueError();
            if (error <= allowed_length_error)
            {
                continue;
            }
            const bool backward = isConstrainedBackward(it);
            if (isConstrainedForward(it))
            {
                // Blocked on both sides, the surplus is shared equally: 6 becomes 3 for each
                // neighbour.
                if (backward)
                {
                    error *= 0.5f;
                }
                // What is taken here is added on the other side of the junction, so error_right
                // and the successor's error_left stay opposite and the total over the curve is
                // unchanged.
                triangle.error_right -= error;
                (*std::next(it))->error_left += error;
                changed = changed || std::abs(error) > allowed_length_error;
            }
            if (backward)
            {
                triangle.error_left -= error;
                (*std::prev(it))->error_right += error;
                changed = changed || std::abs(error) > allowed_length_error;
            }
        }
    }
    return changed;
}

// Replaces the triangles from begin to last by their children, in order, and returns the position
// of the last child. With redistribute_errors the range's outer errors pass to the outermost
// children, so the first and last triangle must then have children.
SierpinskiFill::Curve::iterator SierpinskiFill::splitRange(Curve::iterator begin, Curve::iterator last, bool redistribute_errors)
{
    if (redistribute_errors)
    {
        // Length the children will not need goes back to the neighbours first; only what remains
        // in the outer errors is then inherited.
        redistributeLeftoverErrors(begin, last, true);
        (*begin)->children.front().error_left += (*begin)->error_left;
        (*last)->children.back().error_right += (*last)->error_right;
    }

    // Taken before the loop, because last itself gets erased.
    const Curve::iterator end = std::next(last);
    Curve::iterator first_child = end;
    Curve::iterator last_child = end;
    for (Curve::iterator it = begin; it != end;)
    {
        for (Triangle& child : (*it)->children)
        {
            // Inserting in front of the parent keeps the children in order, and the parent is
            // erased only after the last of them is in place.
            last_child = curve_sequence.insert(it, &child);
            if (first_child == end)
            {
                first_child = last_child;
            }
        }
        it = curve_sequence.erase(it);
    }

    if (redistribute_errors && first_child != end)
    {
        levelChildErrors(first_child, last_child);
    }
    return last_child;
}

// Returns received length that the range cannot use to the neighbours it came from. The flag
// selects whether the need is that of the children or that of the triangles themselves.
void SierpinskiFill::redistributeLeftoverErrors(Curve::iterator begin, Curve::iterator last, bool distribute_subdivision_errors)
{
    const Curve::iterator end = std::next(last);
    for (Curve::iterator it = begin; it != last; ++it)
    {
        const Triangle& here = **it;
        const Triangle& next = **std::next(it);
        if (std::abs(here.error_right + next.error_left) > allowed_length_error)
        {
            logWarning("Nodes aren't balanced! er: %f next el: %f\n", static_cast<double>(here.error_right), static_cast<double>(next.error_left));
        }
    }

    float total = 0;
    for (Curve::iterator it = begin; it != end; ++it)
    {
        const Triangle& t = **it;
        // What the range has minus what it draws: a request of 10 with error_left 1 and a need of
        // 8 leaves 3. Errors between two triangles of the range cancel out in the sum.
        total += t.error_left + t.error_right + t.requested_length - (distribute_subdivision_errors ? t.children_realized_length : t.realized_length);
    }
    if (total < allowed_length_error)
    {
        if (distribute_subdivision_errors && total < -allowed_length_error)
        {
            logWarning("redistributeLeftoverErrors shouldn't be called if the node isn't to be subdivided. Total error: %f\n", static_cast<double>(total));
        }
        return;
    }

    // At an end of the curve there is no neighbour to take anything back, so that side is skipped.
    Triangle* previous = begin != curve_sequence.begin() ? *std::prev(begin) : nullptr;
    Triangle* next = end != curve_sequence.end() ? *end : nullptr;
    Triangle& first = **begin;
    Triangle& final = **last;
    if (previous && next && first.error_left > allowed_length_error && final.error_right > allowed_length_error)
    {
        // Both sides get back in proportion to what they gave, and no more than the surplus: with
        // errors 3 and 1 and a surplus of 2, the left side gets 1.5 and the right 0.5.
        const float sum = first.error_left + final.error_right;
        const float moved = std::min(sum, total);
        const float left_share = moved * first.error_left / sum;
        const float right_share = moved * final.error_right / sum;
        first.error_left -= left_share;
        previous->error_right += left_share;
        final.error_right -= right_share;
        next->error_left += right_share;
    }
    else if (previous && first.error_left > allowed_length_error)
    {
        const float moved = std::min(total, first.error_left);
        first.error_left -= moved;
        previous->error_right += moved;
    }
    else if (next && final.error_right > allowed_length_error)
    {
        const float moved = std::min(total, final.error_right);
        final.error_right -= moved;
        next->error_left += moved;
    }
}

// Lifts children with a negative value error to zero at the expense of the others. For errors -2
// and 5 the first gets 2 and the second gives 2, leaving 0 and 3.
void SierpinskiFill::levelChildErrors(Curve::iterator first_child, Curve::iterator last_child)
{
    std::vector<Triangle*> children;
    for (Curve::iterator it = first_child;; ++it)
    {
        children.push_back(*it);
        if (it == last_child)
        {
            break;
        }
    }
    std::vector<float> value_errors(children.size());
    std::vector<size_t> order(children.size());
    for (size_t i = 0; i < children.size(); ++i)
    {
        value_errors[i] = children[i]->getValueError();
        order[i] = i;
    }
    // With the errors in ascending order, the loop that collects the negative ones can stop at the
    // first that is not.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return value_errors[a] < value_errors[b]; });

    std::vector<float> compensation(children.size(), 0);
    std::vector<bool> compensated(children.size(), false);
    float added = 0;
    for (size_t i : order)
    {
        if (value_errors[i] >= 0)
        {
            break;
        }
        compensation[i] = -value_errors[i];
        compensated[i] = true;
        added += compensation[i];
    }
    if (added == 0)
    {
        return;
    }

    float remaining = 0;
    for (size_t i = 0; i < children.size(); ++i)
    {
        if (! compensated[i])
        {
            remaining += value_errors[i];
        }
    }
    if (added - allowed_length_error > remaining)
    {
        logWarning("total_remaining: %f should be > %f\n", static_cast<double>(remaining), static_cast<double>(added));
    }
    // Without surplus there is nothing to share out, and the division below would be by almost
    // zero.
    if (std::abs(remaining) < 0.0001f)
    {
        return;
    }
    float subtracted = 0;
    for (size_t i = 0; i < children.size(); ++i)
    {
        if (! compensated[i])
        {
            // Each giver contributes in proportion to its surplus: for surpluses 6 and 2 and a
            // shortage of 4, the shares are 3 and 1.
            const float share = value_errors[i] * added / remaining;
            compensation[i] = -share;
            subtracted += share;
        }
    }
    if (std::abs(subtracted - added) > allowed_length_error)
    {
        logWarning("Redistribution didn't distribute well!! added %f subtracted %f\n", static_cast<double>(added), static_cast<double>(subtracted));
    }

    // Turns the compensations into transfers between neighbours. The carry is the amount still
    // owed from left to right; each junction adds it on one side and takes it off on the other.
    // Given and received amounts match, so the carry ends near 0 and nothing leaves the range.
    float carry = 0;
    for (size_t i = 0; i < children.size(); ++i)
    {
        children[i]->error_left -= carry;
        carry += compensation[i];
        children[i]->error_right += carry;
    }
}

// Walks the curve once and decides for each range that is free to split whether its present or its
// children's length comes closer to the value. With carry_errors the difference moves on to later
// triangles; without it carried_error stays 0 and each decision stands alone.
void SierpinskiFill::ditherCurve()
{
    float carried_error = 0;
    int pair_constrained_nodes = 0;
    int constrained_nodes = 0;
    int unconstrained_nodes = 0;
    int subdivided_nodes = 0;
    for (Curve::iterator it = curve_sequence.begin(); it != curve_sequence.end();)
    {
        Triangle& triangle = **it;
        const float value = use_neighbour_errors ? triangle.error_left + triangle.error_right + triangle.requested_length : triangle.requested_length;
        // The first triangle of a pair waits: the next position covers both through rangeOf.
        if (triangle.direction == Direction::LEG_A_TO_HYPOTENUSE && std::next(it) != curve_sequence.end())
        {
            ++pair_constrained_nodes;
            ++it;
            continue;
        }
        const auto [first, last] = rangeOf(it);
        bool constrained = false;
        for (Curve::iterator r = first;; ++r)
        {
            constrained = constrained || isConstrainedBackward(r) || isConstrainedForward(r);
            if (r == last)
            {
                break;
            }
        }
        // A constrained range must stay as it is, but its deviation still counts for the triangles
        // after it.
        if (constrained)
        {
            ++constrained_nodes;
            if (carry_errors)
            {
                carried_error += value - triangle.realized_length;
            }
            ++it;
            continue;
        }
        ++unconstrained_nodes;
        // The threshold lies halfway between both lengths. With 5 realized, 8 for the children and
        // a value of 7, the first triangle is split since 7 exceeds 6.5, and carries -1. An equal
        // one after it reaches only -0.5, stays whole and raises the carry to 1.
        if (value - (triangle.realized_length + triangle.children_realized_length) * 0.5f + carried_error >= 0 && ! triangle.children.empty()
            && ! (*first)->children.empty())
        {
            const float children_realized = triangle.children_realized_length;
            const Curve::iterator last_child = splitRange(first, last, false);
            ++subdivided_nodes;
            if (carry_errors)
            {
                carried_error += value - children_realized;
            }
            // The old position was erased by the split, so the walk resumes after the last child;
            // new children are not split again here.
            it = std::next(last_child);
            continue;
        }
        if (carry_errors)
        {
            carried_error += value - triangle.realized_length;
        }
        ++it;
    }
    logDebug("pair_constrained_nodes: %i, constrained_nodes: %i, unconstrained_nodes: %i, subdivided_nodes: %i\n", pair_constrained_nodes, constrained_nodes,
             unconstrained_nodes, subdivided_nodes);
}

// Only logs. The outer ends of the curve have no partner to trade with and should carry no error,
// and the two errors at a junction should cancel out.
void SierpinskiFill::checkCurveErrors() const
{
    if (curve_sequence.empty())
    {
        return;
    }
    if (std::abs(curve_sequence.front()->error_left) > allowed_length_error)
    {
        logWarning("First node has error left!\n");
    }
    if (std::abs(curve_sequence.back()->error_right) > allowed_length_error)
    {
        logWarning("Last node has error right!\n");
    }
    for (auto it = curve_sequence.begin(); std::next(it) != curve_sequence.end(); ++it)
    {
        const Triangle& here = **it;
        const Triangle& next = **std::next(it);
        if (std::abs(here.error_right + next.error_left) > allowed_length_error)
        {
            logWarning("Consecutive nodes in fractal don't have the same error! er: %f , nel: %f\n", static_cast<double>(here.error_right),
                       static_cast<double>(next.error_left));
        }
        if (here.getValueError() < -allowed_length_error)
        {
            logWarning("Fractal node shouldn't have been subdivided!\n");
        }
    }
}

// ---------------------------------------------------------------- output

Polygon SierpinskiFill::generateCross() const
{
    Polygon result;
    if (! hasDrawableCurve())
    {
        return result;
    }
    for (const Triangle* triangle : curve_sequence)
    {
        // The point is the middle of the side the curve leaves through: the hypotenuse for
        // LEG_A_TO_HYPOTENUSE, otherwise the leg from apex to corner_b.
        const IntPoint& other = triangle->direction == Direction::LEG_A_TO_HYPOTENUSE ? triangle->corner_a : triangle->apex;
        result.add(middle(triangle->corner_b, other));
    }

    // The polygon is closed, so the piece from the last point back to the first is added to the
    // length.
    const coord_t closed_length = result.polylineLength() + vSize(result.front() - result.back());
    const double realized = static_cast<double>(closed_length) / 1000.0;
    const double requested = static_cast<double>(root.requested_length);
    double error_percent = 0;
    if (requested > 0)
    {
        // Cuts the logged percentage to two decimals: 102.345 mm for a requested 100 mm shows as
        // 2.34. Without a requested length it stays 0.
        error_percent = static_cast<double>(truncateOr<int64_t>((realized - requested) / requested * 10000.0, 0)) * 0.01;
    }
    logDebug("realized_length: %f, requested_length: %f  :: %f%% error\n", realized, requested, error_percent);
    return result;
}

namespace
{

//! The point of \p edge for height \p z: it slides from left to right and back with period 2 × \p period, keeping \p side_margin from both ends.
IntPoint pointOnEdge(const SierpinskiFill::Edge& edge, coord_t period, coord_t z, coord_t side_margin)
{
    const IntPoint direction = edge.right - edge.left;
    const coord_t length = vSize(direction);
    coord_t distance = 0;
    if (period > 0)
    {
        // With a period of 1000, height 1300 gives r = 1300 and t = 700, so the point is on its
        // way back at 70% of the edge. On an edge of length 1000 with margin 200, height 1900
        // would give 100 and is held at 200.
        const coord_t r = z % (2 * period);
        const coord_t t = r <= period ? r : 2 * period - r;
        distance = length * t / period;
    }
    distance = std::max(distance, side_margin);
    distance = std::min(distance, length - side_margin);
    // An edge without length has no direction to scale and would mean dividing by 0, so the offset
    // is applied along X.
    if (length < 1)
    {
        return edge.left + IntPoint(distance, 0);
    }
    return edge.left + direction * distance / length;
}

// Orders the ends as seen along the direction of travel. The apex changes sides from level to
// level, so without the swap points on neighbouring edges would slide in opposite directions.
SierpinskiFill::Edge orientedEdge(const SierpinskiFill::Triangle& triangle, const IntPoint& first, const IntPoint& second)
{
    if (triangle.apex_is_left)
    {
        return { first, second };
    }
    return { second, first };
}

SierpinskiFill::Edge entryEdge(const SierpinskiFill::Triangle& triangle)
{
    switch (triangle.direction)
    {
    case Direction::LEG_A_TO_HYPOTENUSE:
    case Direction::LEG_A_TO_LEG_B:
        return orientedEdge(triangle, triangle.apex, triangle.corner_a);
    case Direction::HYPOTENUSE_TO_LEG_B:
        break;
    }
    return orientedEdge(triangle, triangle.corner_a, triangle.corner_b);
}

// Complements entryEdge; needed just for the end of the curve, as the other points are taken where
// triangles are entered.
SierpinskiFill::Edge exitEdge(const SierpinskiFill::Triangle& triangle)
{
    if (triangle.direction == Direction::LEG_A_TO_HYPOTENUSE)
    {
        return orientedEdge(triangle, triangle.corner_b, triangle.corner_a);
    }
    return orientedEdge(triangle, triangle.apex, triangle.corner_b);
}

} // namespace

// Gives the cross pattern at one height: a point on the entry side of each triangle plus one on
// the exit side of the last. The points slide with z, and corners that are nearly square are cut
// off if pocket_size is above 10.
Polygon SierpinskiFill::generateCross(coord_t z, coord_t side_margin, coord_t pocket_size) const
{
    Polygon curve;
    if (! hasDrawableCurve())
    {
        return curve;
    }
    for (const Triangle* triangle : curve_sequence)
    {
        // The period is the leg length, so small triangles swing faster. A hypotenuse uses the
        // same period and reaches its far end at the same height as a leg: for a leg of 1000 and z
        // 500, both are at their middle.
        const coord_t period = vSize(triangle->apex - triangle->corner_a);
        curve.add(pointOnEdge(entryEdge(*triangle), period, z, side_margin));
    }
    const Triangle& last = *curve_sequence.back();
    curve.add(pointOnEdge(exitEdge(last), vSize(last.apex - last.corner_a), z, side_margin));

    if (pocket_size <= 10)
    {
        return curve;
    }

    // Cutting a right angle at this distance along both sides leaves a diagonal of pocket_size:
    // 1000 gives legs of 707.
    const coord_t max_pocket_leg = static_cast<coord_t>(static_cast<float>(pocket_size) * 1.4142135f * 0.5f);
    Polygon result;
    const size_t count = curve.size();
    for (size_t i = 0; i < count; ++i)
    {
        const IntPoint& p = curve[i];
        // Indices wrap around, so the first and last points are treated as neighbours in a closed
        // polygon.
        const IntPoint u = curve[(i + count - 1) % count] - p;
        const IntPoint w = curve[(i + 1) % count] - p;
        const coord_t lu = vSize(u);
        const coord_t lw = vSize(w);
        // A zero-length neighbour makes the left side 0, so it is never square.
        const bool square_corner = std::sqrt(static_cast<double>(lu) * static_cast<double>(lw)) * static_cast<double>(side_margin)
                                   > std::abs(static_cast<double>(u.X) * static_cast<double>(w.X) + static_cast<double>(u.Y) * static_cast<double>(w.Y));
        // The dot product is lu * lw * cos, so the test asks for |cos| below side_margin / sqrt(lu
        // * lw). With both sides 1000 and a margin of 200 this accepts angles from about 78 to 102
        // degrees; other corners are kept as they are.
        if (! square_corner || lu == 0 || lw == 0)
        {
            result.add(p);
            continue;
        }
        // At most a third of each side is used, so two cuts on the same side cannot meet. Sides of
        // 900 and 3000 with a limit of 707 give 300.
        const coord_t leg = std::min({ lu / 3, lw / 3, max_pocket_leg });
        // The point towards the previous corner goes in first, which keeps the order of the
        // polygon.
        result.add(p + u * leg / lu);
        result.add(p + w * leg / lw);
    }
    return result;
}

} // namespace plyra
