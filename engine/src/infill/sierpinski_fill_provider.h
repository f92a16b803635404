// SierpinskiFillProvider: chooses the square and depth of the cross-fill curve for a model and owns it.
#pragma once

#include "infill/density_provider.h"
#include "infill/sierpinski_fill.h"
#include "geometry/aabb.h"
#include "geometry/aabb3d.h"
#include "geometry/intpoint.h"

#include <memory>
#include <optional>
#include <string>

namespace plyra
{

/*!
 * The cross-fill curve of one model (or of its support), built once before
 * any layer is filled and then only read by every layer's infill.
 */
class SierpinskiFillProvider
{
public:
    //! The square the curve covers and the depth of its tree.
    struct FillSquare
    {
        AABB box;
        int depth;
    };

    /*!
     * The deepest tree built: 2^(depth + 1) triangles. Deeper trees do not fit
     * in memory, so a provider that would need one is refused.
     */
    static constexpr int max_fill_depth = 22;

    int fill_depth;
    AABB fill_box; //!< a square
    std::unique_ptr<DensityProvider> density_provider;
    std::optional<SierpinskiFill> fill;

    /*!
     * Uniform density of line width / minimum line distance over the square
     * around \p model_box. Throws std::invalid_argument when
     * \p min_line_distance or \p line_width is not above 0 or the tree would
     * be deeper than max_fill_depth; create() checks first and logs instead.
     */
    SierpinskiFillProvider(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width);

    /*!
     * As above for a density image. Reading density images is not supported:
     * this logs so and uses the uniform density.
     */
    SierpinskiFillProvider(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width, const std::string& image_filename);

    SierpinskiFillProvider(const SierpinskiFillProvider&) = delete;
    SierpinskiFillProvider& operator=(const SierpinskiFillProvider&) = delete;

    /*!
     * A provider, or null after one error line naming the refused value when
     * \p min_line_distance or \p line_width is not above 0 or the box needs a
     * tree deeper than max_fill_depth.
     */
    static std::unique_ptr<SierpinskiFillProvider> create(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width);
    //! The same with a density image file name (see the image constructor).
    static std::unique_ptr<SierpinskiFillProvider> create(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width, const std::string& image_filename);

    /*!
     * The square centred on the box's XY centre whose side is the minimum
     * line distance doubled until it covers the larger XY extent (depth + 2
     * per doubling), or that size times √½ (depth − 1) when that still
     * covers it. \p min_line_distance must be above 0.
     */
    static FillSquare chooseFillSquare(const AABB3D& model_box, coord_t min_line_distance);

private:
    //! Empty when the arguments are fine, else the reason they are refused.
    static std::string refusalReason(const AABB3D& model_box, coord_t min_line_distance, coord_t line_width);
};

} // namespace plyra
