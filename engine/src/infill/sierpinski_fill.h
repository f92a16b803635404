// SierpinskiFill: the space-filling curve of cross infill over a tree of right triangles.
#pragma once

#include "geometry/aabb.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <list>
#include <vector>

namespace plyra
{

class DensityProvider;

/*!
 * A curve through a binary tree of right isosceles triangles covering a
 * square. Where the density provider asks for more line the curve runs
 * through deeper, smaller triangles, so its line length per area follows the
 * density. Built completely by the constructor; afterwards only read, so any
 * number of threads may ask it for polygons at once.
 *
 * Lengths of line and errors are millimetres (single precision), areas
 * square millimetres, coordinates microns.
 */
class SierpinskiFill
{
public:
    //! The edges of a triangle through which the curve enters and leaves it.
    //! The legs meet at the apex; leg A ends at corner_a, leg B at corner_b.
    enum class TriangleDirection
    {
        LEG_A_TO_HYPOTENUSE = 0, //!< enters through leg A, leaves through the hypotenuse
        LEG_A_TO_LEG_B = 1, //!< enters through leg A, leaves through leg B
        HYPOTENUSE_TO_LEG_B = 2 //!< enters through the hypotenuse, leaves through leg B
    };

    //! One node of the tree; owns its children.
    struct Triangle
    {
        IntPoint apex; //!< the corner with the right angle
        IntPoint corner_a; //!< first end of the hypotenuse
        IntPoint corner_b; //!< second end of the hypotenuse
        TriangleDirection direction = TriangleDirection::HYPOTENUSE_TO_LEG_B;
        bool apex_is_left = false; //!< edge orientation of the layer-dependent cross; alternates per level
        int depth = 0; //!< 0 for the root
        float area = 0; //!< mm²
        float requested_length = 0; //!< mm of line the density asks for
        float realized_length = 0; //!< mm of line the curve makes here
        float children_realized_length = 0; //!< sum over the children
        float error_left = 0; //!< length error exchanged with the previous triangle of the curve
        float error_right = 0; //!< length error exchanged with the next triangle of the curve
        std::vector<Triangle> children; //!< two, or none at the deepest level

        Triangle() = default;
        Triangle(IntPoint apex, IntPoint corner_a, IntPoint corner_b, TriangleDirection direction, bool apex_is_left, int depth)
            : apex(apex), corner_a(corner_a), corner_b(corner_b), direction(direction), apex_is_left(apex_is_left), depth(depth)
        {
        }

        //! error_left + error_right + requested_length − realized_length: positive where the curve makes too little line.
        float getValueError() const { return error_left + error_right + requested_length - realized_length; }
        //! The error if the triangle were replaced by its children.
        float getSubdivisionError() const { return error_left + error_right + requested_length - children_realized_length; }
    };

    //! A segment of a triangle's outline, as (left, right).
    struct Edge
    {
        IntPoint left;
        IntPoint right;
    };

    using Curve = std::list<Triangle*>;

    /*!
     * Builds the tree of \p max_depth levels over the square \p box and the
     * curve that follows the density of \p density_provider, which must
     * outlive the construction only. \p dithering turns on error carrying and
     * the spreading of constraint errors.
     */
    SierpinskiFill(const DensityProvider& density_provider, const AABB& box, int max_depth, coord_t line_width, bool dithering);

    SierpinskiFill(const SierpinskiFill&) = delete;
    SierpinskiFill& operator=(const SierpinskiFill&) = delete;

    /*!
     * The curve as a closed polygon, the same on every layer: the midpoint of
     * the edge through which the curve leaves each triangle. Empty when the
     * curve holds only the root (which has no corners).
     */
    Polygon generateCross() const;

    /*!
     * The curve for the layer at height \p z: one point per triangle on the
     * edge through which the curve enters it, sliding along that edge with z
     * and keeping \p side_margin from both ends. A \p pocket_size above 10
     * cuts pockets into square corners. Empty when the curve holds only the
     * root.
     */
    Polygon generateCross(coord_t z, coord_t side_margin, coord_t pocket_size) const;

    //! The triangles of the curve in curve order.
    const Curve& getCurve() const { return curve_sequence; }
    const Triangle& getRoot() const { return root; }
    int getMaxDepth() const { return max_depth; }
    const AABB& getBox() const { return box; }

private:
    static constexpr float allowed_length_error = 0.01f;
    static constexpr int max_refinement_passes = 999;

    bool carry_errors;
    bool spread_constraint_errors;
    bool use_neighbour_errors = true;
    const DensityProvider& density_provider;
    AABB box;
    coord_t line_width;
    int max_depth;
    Triangle root;
    Curve curve_sequence; //!< non-owning, in curve order; a split replaces a range in place

    //! Both halves of the root, then every triangle split down to max_depth.
    void buildTree();
    void splitTriangle(Triangle& parent);
    //! Area and realized lengths of every triangle.
    void measureTriangles(Triangle& triangle);
    //! Requested lengths from the density provider, summed upward.
    void assignRequestedLengths(Triangle& triangle);

    //! Positions of the curve per depth, 0 to max_depth, each in curve order.
    std::vector<std::vector<Curve::iterator>> trianglesByDepth();
    bool isConstrainedBackward(Curve::iterator it) const;
    bool isConstrainedForward(Curve::iterator it) const;
    //! First and last position of the range that handles the triangle at \p it.
    std::pair<Curve::iterator, Curve::iterator> rangeOf(Curve::iterator it) const;

    bool refineAll();
    bool pushConstraintErrors();
    //! Replaces the range [begin, last] by the children; returns the last new child.
    Curve::iterator splitRange(Curve::iterator begin, Curve::iterator last, bool redistribute_errors);
    void redistributeLeftoverErrors(Curve::iterator begin, Curve::iterator last, bool distribute_subdivision_errors);
    void levelChildErrors(Curve::iterator first_child, Curve::iterator last_child);
    void ditherCurve();
    void checkCurveErrors() const;

    //! Whether the curve holds triangles that have corners (anything but the bare root).
    bool hasDrawableCurve() const;
};

} // namespace plyra
