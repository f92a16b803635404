// TreeSupportElement and BranchCircle: one branch of tree support on one
// layer, and the shared small circle that branch and tip circles scale.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"
#include "support/tree/tree_support_records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace plyra
{

/*!
 * One branch on one layer: its influence area (where the branch may stand on
 * this layer) and what travels with the branch from its tip downward.
 *
 * Identity: two elements are the same branch when they descend from the same
 * tip (origin_layer and origin_point); equality, order and hash look at
 * nothing else, so elements serve as keys of the merge maps whatever their
 * other fields hold.
 *
 * Ownership: elements live on the heap, held by the per-layer sets of
 * layer_elements, which the pipeline deletes with their areas when a settings
 * group is done. An element stored there owns its area; working copies made
 * without a new area share the area pointer and own nothing. parents never
 * own.
 */
class TreeSupportElement
{
public:
    int32_t origin_layer; //!< layer of the tip this branch was made for (after a merge: of the higher tip)
    IntPoint origin_point; //!< position of that tip
    IntPoint planned_point; //!< preferred point on this element's layer
    int32_t planned_layer; //!< layer for which planned_point was chosen
    uint64_t radius_layers; //!< layer count the branch radius is computed from
    bool plate_bound; //!< the branch can still reach the build plate
    std::vector<TreeSupportElement*> parents; //!< the elements of the layer above this one continues; not owned
    uint64_t layers_below_tip; //!< 0 at the tip
    Polygons* area; //!< the influence area on this layer; may be null
    IntPoint placed_point; //!< the point chosen on this layer; (-1, -1) when not yet set
    int64_t model_radius_increase; //!< radius gained toward the model (microns)
    bool gracious_model_rest; //!< the branch may rest on the model the graceful way
    double buildplate_radius_increases; //!< build-plate widening steps on top of the height-based radius
    bool min_xy_gap_only; //!< collision and avoidance use the minimum xy distance
    bool carries_roof;
    uint64_t hold_until; //!< while layers_below_tip is below this, growth may keep the branch in place
    bool safe_radius_ok; //!< the branch may use the safe avoidance variant
    AreaIncreaseSettings last_growth; //!< the growth variant that succeeded on the layer above
    uint64_t roof_layers_owed; //!< while layers_below_tip is below this, this layer prints as roof
    bool no_ovalisation; //!< drawn as a plain circle
    std::vector<IntPoint> tip_points; //!< every tip this branch carries
    bool limit_branch_reach; //!< the branch stays within branch_reach_limit of its tips
    int64_t branch_reach_limit; //!< microns; 0 when the limit is off
    Polygons branch_reach_area; //!< circles of branch_reach_limit around the tips; empty when the limit is off
    std::vector<IntPoint> ovalisation_targets; //!< points the drawn circle stretches toward

    //! A new tip (tip generation passes distance_to_top 0). The caller gives it its area.
    TreeSupportElement(uint64_t distance_to_top, int32_t layer, IntPoint point, bool plate_bound, bool gracious_model_rest, bool min_xy_gap_only, uint64_t hold_until,
                       bool carries_roof, bool safe_radius_ok, bool tips_make_roof, bool no_ovalisation, bool limit_branch_reach, int64_t branch_reach_limit);

    /*!
     * A copy with new_area as its area, or the source's area pointer when
     * new_area is null (a working copy that owns nothing). The ovalisation
     * targets are not copied.
     */
    TreeSupportElement(const TreeSupportElement& source, Polygons* new_area = nullptr);

    //! The continuation of element_above one layer below; shares its area until growth gives it one.
    explicit TreeSupportElement(TreeSupportElement* element_above);

    /*!
     * The merge of two branches on the layer below the merge layer. The
     * radius function maps (radius_layers, buildplate_radius_increases) to a
     * radius (the settings' getRadius); the three numbers are the settings'.
     */
    TreeSupportElement(const TreeSupportElement& first, const TreeSupportElement& second, int32_t planned_layer, IntPoint planned_point, int64_t model_radius_increase,
                       const std::function<coord_t(uint64_t, double)>& radius_function, double plate_widen_per_layer, coord_t branch_radius, double radius_growth_per_layer);

    //! Copies every field, parents and ovalisation targets included.
    TreeSupportElement& operator=(const TreeSupportElement& other) = default;

    //! Whether placed_point has been set.
    bool hasPlacedPoint() const { return placed_point.X != -1 || placed_point.Y != -1; }

    //! Rebuilds branch_reach_area from tip_points; nothing when the reach is not limited.
    void recreateBranchReachArea();

    /*!
     * Sets plate_bound (and raises gracious_model_rest with it) on this
     * element and every element reachable upward through parents.
     */
    void markPlateBoundUpward(bool value);

    //! Same tip: same origin_layer and origin_point.
    bool operator==(const TreeSupportElement& other) const { return origin_layer == other.origin_layer && origin_point == other.origin_point; }
    bool operator!=(const TreeSupportElement& other) const { return ! (*this == other); }

    //! By origin_layer, then origin_point's X, then its Y.
    bool operator<(const TreeSupportElement& other) const
    {
        if (origin_layer != other.origin_layer)
        {
            return origin_layer < other.origin_layer;
        }
        if (origin_point.X != other.origin_point.X)
        {
            return origin_point.X < other.origin_point.X;
        }
        return origin_point.Y < other.origin_point.Y;
    }

    //! The hash of the identity: a point hash of the low 32 bits of both coordinates combined with origin_layer.
    size_t hash() const;
};

/*!
 * The order of the per-layer sets: by the tip a branch descends from, then by
 * its height below that tip and its planned point, and only then by address.
 * Every stage walks a layer in this order, so the output never depends on
 * where the allocator put an element. Only fields that stay fixed while an
 * element is held in a set take part.
 */
struct ElementOrder
{
    bool operator()(const TreeSupportElement* a, const TreeSupportElement* b) const
    {
        if (*a < *b || *b < *a)
        {
            return *a < *b;
        }
        if (a->layers_below_tip != b->layers_below_tip)
        {
            return a->layers_below_tip < b->layers_below_tip;
        }
        if (a->planned_point != b->planned_point)
        {
            return a->planned_point.X != b->planned_point.X ? a->planned_point.X < b->planned_point.X : a->planned_point.Y < b->planned_point.Y;
        }
        return std::less<const TreeSupportElement*>()(a, b);
    }
};

//! The per-layer sets of elements that carry the branches through the stages.
using ElementSet = std::set<TreeSupportElement*, ElementOrder>;

//! The shared base circle: 12 corners on a circle of 50 microns around the origin.
class BranchCircle
{
public:
    static constexpr coord_t base_radius = 50;
    static constexpr int resolution = 12;

    //! A copy of the base circle (computed once per process).
    static Polygon circlePolygon();
};

} // namespace plyra

template<>
struct std::hash<plyra::TreeSupportElement>
{
    size_t operator()(const plyra::TreeSupportElement& element) const noexcept { return element.hash(); }
};
