/*
 * Builds and links the elements that carry a support branch downward layer by layer. A branch
 * starts with the tip constructor, is extended by the constructor that takes the element above,
 * and is joined to another by the merging constructor. Links run only upward through parents, so a
 * change found low in a branch is passed back to the elements that fed it by walking those links.
 * The tip points gathered on the way feed the reach area, which has to be rebuilt whenever they
 * change. The hash uses the same fields as equality, so equal elements share a hash.
 */
#include "support/tree/tree_support_element.h"

#include <algorithm>
#include <cmath>

namespace plyra
{

// The planned and placed points both start at the tip itself, so a new tip already counts as
// placed. With tips_make_roof the roof debt equals hold_until: a value of 4 owes roof on
// layers_below_tip 0 to 3.
TreeSupportElement::TreeSupportElement(uint64_t distance_to_top, int32_t layer, IntPoint point, bool plate_bound, bool gracious_model_rest, bool min_xy_gap_only,
                                       uint64_t hold_until, bool carries_roof, bool safe_radius_ok, bool tips_make_roof, bool no_ovalisation, bool limit_branch_reach,
                                       int64_t branch_reach_limit)
    : origin_layer(layer)
    , origin_point(point)
    , planned_point(point)
    , planned_layer(layer)
    , radius_layers(distance_to_top)
    , plate_bound(plate_bound)
    , layers_below_tip(distance_to_top)
    , area(nullptr)
    , placed_point(point)
    , model_radius_increase(0)
    , gracious_model_rest(gracious_model_rest)
    , buildplate_radius_increases(0.0)
    , min_xy_gap_only(min_xy_gap_only)
    , carries_roof(carries_roof)
    , hold_until(hold_until)
    , safe_radius_ok(safe_radius_ok)
    , last_growth(AvoidanceKind::FastMove, 0, false, false, false, false)
    , roof_layers_owed(tips_make_roof ? hold_until : 0)
    , no_ovalisation(no_ovalisation)
    , tip_points{ point }
    , limit_branch_reach(limit_branch_reach)
    , branch_reach_limit(branch_reach_limit)
{
    recreateBranchReachArea();
}

// The default argument makes this the copy constructor, so copies by value also lose their
// ovalisation targets, while assignment keeps them. The reach area is copied as it is, since the
// tip points are the same.
TreeSupportElement::TreeSupportElement(const TreeSupportElement& source, Polygons* new_area)
    : origin_layer(source.origin_layer)
    , origin_point(source.origin_point)
    , planned_point(source.planned_point)
    , planned_layer(source.planned_layer)
    , radius_layers(source.radius_layers)
    , plate_bound(source.plate_bound)
    , parents(source.parents)
    , layers_below_tip(source.layers_below_tip)
    , area(new_area != nullptr ? new_area : source.area)
    , placed_point(source.placed_point)
    , model_radius_increase(source.model_radius_increase)
    , gracious_model_rest(source.gracious_model_rest)
    , buildplate_radius_increases(source.buildplate_radius_increases)
    , min_xy_gap_only(source.min_xy_gap_only)
    , carries_roof(source.carries_roof)
    , hold_until(source.hold_until)
    , safe_radius_ok(source.safe_radius_ok)
    , last_growth(source.last_growth)
    , roof_layers_owed(source.roof_layers_owed)
    , no_ovalisation(source.no_ovalisation)
    , tip_points(source.tip_points)
    , limit_branch_reach(source.limit_branch_reach)
    , branch_reach_limit(source.branch_reach_limit)
    , branch_reach_area(source.branch_reach_area)
{
}

TreeSupportElement::TreeSupportElement(TreeSupportElement* element_above)
    : TreeSupportElement(*element_above)
{
    // Only this count advances here; radius_layers keeps the value from above. The origin is
    // unchanged too, so the new element compares equal to the one it continues.
    layers_below_tip = element_above->layers_below_tip + 1;
    // The copy brought along the point placed on the layer above, which must not pass for a choice
    // made on this one.
    placed_point = IntPoint(-1, -1);
    no_ovalisation = false;
    ovalisation_targets.clear();
    // Replaces the copied list, which names the parents of element_above, so that each upward step
    // crosses a single link.
    parents = { element_above };
}

// The higher tip gives the merged branch its identity, and on equal layers the second one does:
// tips on layers 40 and 35 give 40. Abilities that both branches must have are joined with "and",
// while needs of either one are joined with "or" or the larger value. The roof debt takes the
// smaller value.
TreeSupportElement::TreeSupportElement(const TreeSupportElement& first, const TreeSupportElement& second, int32_t planned_layer, IntPoint planned_point,
                                       int64_t model_radius_increase, const std::function<coord_t(uint64_t, double)>& radius_function, double plate_widen_per_layer,
                                       coord_t branch_radius, double radius_growth_per_layer)
    : origin_layer(first.origin_layer > second.origin_layer ? first.origin_layer : second.origin_layer)
    , origin_point(first.origin_layer > second.origin_layer ? first.origin_point : second.origin_point)
    , planned_point(planned_point)
    , planned_layer(planned_layer)
    , radius_layers(std::max(first.radius_layers, second.radius_layers))
    , plate_bound(first.plate_bound && second.plate_bound)
    , layers_below_tip(std::max(first.layers_below_tip, second.layers_below_tip))
    , area(nullptr)
    , placed_point(-1, -1)
    , model_radius_increase(model_radius_increase)
    , gracious_model_rest(first.gracious_model_rest && second.gracious_model_rest)
    , buildplate_radius_increases(0.0)
    , min_xy_gap_only(first.min_xy_gap_only || second.min_xy_gap_only)
    , carries_roof(first.carries_roof || second.carries_roof)
    , hold_until(std::max(first.hold_until, second.hold_until))
    , safe_radius_ok(first.safe_radius_ok || second.safe_radius_ok)
    , roof_layers_owed(std::min(first.roof_layers_owed, second.roof_layers_owed))
    , no_ovalisation(false)
    , limit_branch_reach(first.limit_branch_reach || second.limit_branch_reach)
    , branch_reach_limit(std::max(first.branch_reach_limit, second.branch_reach_limit))
{
    // The merged element takes over the parents of both inputs, not the inputs themselves, so it
    // keeps no pointer to either of them.
    parents = first.parents;
    parents.insert(parents.end(), second.parents.begin(), second.parents.end());

    if (plate_widen_per_layer > 0.0)
    {
        // Keep the width of the wider branch without a jump in radius.
        const coord_t first_radius = radius_function(first.radius_layers, first.buildplate_radius_increases);
        const coord_t second_radius = radius_function(second.radius_layers, second.buildplate_radius_increases);
        const coord_t merged_radius = radius_function(radius_layers, 0.0);
        const double widening_step = (plate_widen_per_layer - radius_growth_per_layer) * static_cast<double>(branch_radius);
        // Without a positive step the radius function ignores the widening
        // count; dividing by that step would only make it infinite.
        if (widening_step > 0.0)
        {
            // Turns the missing width into a number of widening steps. If the wider branch
            // measures 1250, the merged radius without widening is 1200 and a step is 10, the
            // result is 5.
            buildplate_radius_increases = std::abs(static_cast<double>(std::max(first_radius, second_radius) - merged_radius)) / widening_step;
        }
    }

    // The merge keeps the lower of the two enum values, so the result depends on the order in
    // which AvoidanceKind is declared.
    last_growth.type = std::min(first.last_growth.type, second.last_growth.type);
    last_growth.growth_speed = std::min(first.last_growth.growth_speed, second.last_growth.growth_speed);
    last_growth.grow_radius = first.last_growth.grow_radius || second.last_growth.grow_radius;
    last_growth.non_emergency = first.last_growth.non_emergency || second.last_growth.non_emergency;
    last_growth.move = first.last_growth.move || second.last_growth.move;
    last_growth.min_gap = first.last_growth.min_gap && second.last_growth.min_gap;

    tip_points = first.tip_points;
    tip_points.insert(tip_points.end(), second.tip_points.begin(), second.tip_points.end());

    // Must follow the joining of the tip points, or the area would lack the circles of the second
    // branch.
    recreateBranchReachArea();

    // When the flags differ, the merged flag is already false, but the parents from one side still
    // say true.
    if (first.plate_bound != second.plate_bound)
    {
        // Every element above that fed this branch no longer reaches the build plate.
        markPlateBoundUpward(false);
    }
}

void TreeSupportElement::recreateBranchReachArea()
{
    // Leaves any existing area untouched.
    if (! limit_branch_reach)
    {
        return;
    }
    branch_reach_area.clear();
    const Polygon base = BranchCircle::circlePolygon();
    for (const IntPoint& tip : tip_points)
    {
        Polygons circle;
        PolygonRef path = circle.newPoly();
        for (const IntPoint& corner : base)
        {
            // Multiplies before dividing because these are integers: a corner at 43 with a limit
            // of 5000 gives 43 * 5000 / 50 = 4300, whereas 43 / 50 first would give 0.
            path.add(IntPoint(tip.X + corner.X * branch_reach_limit / BranchCircle::base_radius, tip.Y + corner.Y * branch_reach_limit / BranchCircle::base_radius));
        }
        // A union, so a point within reach of one tip is enough.
        branch_reach_area = branch_reach_area.empty() ? circle : branch_reach_area.unionPolygons(circle);
    }
}

void TreeSupportElement::markPlateBoundUpward(bool value)
{
    plate_bound = value;
    // True raises this flag, but false never lowers it.
    gracious_model_rest = gracious_model_rest || value;
    std::vector<TreeSupportElement*> generation = parents;
    // Goes up one generation at a time until no element has parents. An element reached by two
    // paths is simply set twice to the same value. All linked parents must still be alive.
    while (! generation.empty())
    {
        std::vector<TreeSupportElement*> next;
        for (TreeSupportElement* element : generation)
        {
            element->plate_bound = value;
            element->gracious_model_rest = element->gracious_model_rest || value;
            next.insert(next.end(), element->parents.begin(), element->parents.end());
        }
        generation = std::move(next);
    }
}

size_t TreeSupportElement::hash() const
{
    // Point hash in 32-bit wrapping arithmetic on the low halves of the coordinates.
    uint32_t point_hash = 89;
    // Unsigned arithmetic makes the overflow well defined. Points whose coordinates differ only
    // above the low 32 bits collide, and equality then tells them apart.
    point_hash = point_hash * 31u + static_cast<uint32_t>(origin_point.X);
    point_hash = point_hash * 31u + static_cast<uint32_t>(origin_point.Y);
    // Widens with the sign: 0x80000000 becomes 0xFFFFFFFF80000000, so changing a cast changes the
    // hashes.
    uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(point_hash)));

    // Combined with the height the MurmurHash2 way.
    constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
    uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(origin_layer));
    k *= m;
    k ^= k >> 47;
    k *= m;
    h ^= k;
    h *= m;
    h += 0xe6546b64ULL;
    return static_cast<size_t>(h);
}

Polygon BranchCircle::circlePolygon()
{
    // A function-local static: the first caller computes it while others wait.
    static const Polygon base = [] {
        Polygon circle;
        for (int i = 0; i < resolution; ++i)
        {
            const double full_turn = 2.0 * M_PI;
            // The cast has to come before the division, since i / resolution in integers would be
            // 0 for every corner.
            double angle = static_cast<double>(i) / resolution * full_turn;
            angle = std::fmod(std::fmod(angle, full_turn) + full_turn, full_turn);
            // The cast cuts toward zero, so 43.30 becomes 43 and corners may lie slightly inside
            // the true circle.
            circle.add(IntPoint(static_cast<coord_t>(std::cos(angle) * base_radius), static_cast<coord_t>(std::sin(angle) * base_radius)));
        }
        return circle;
    }();
    return base;
}

} // namespace plyra
