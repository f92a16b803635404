// WallsComputation: the variable-width walls of the layer parts of one layer.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"

namespace plyra
{

class SliceDataStorage;
class SliceMeshStorage;
class SliceLayer;
class SliceLayerPart;

/*!
 * Decides per layer part how many variable-width walls it gets, how wide
 * they are and how far the outer wall is shifted inward, and fills the
 * part's walls (`wall_toolpaths`), the area inside them (`inner_area`) and
 * its print outline. Three roads differ from the plain one: spiralize (a
 * spiral wall outline, and walls only on the bottom layers), the fixed-width
 * outer wall (one classic offset, with the variable-width walls inside it)
 * and the surface pass (separate counts and widths for top and bottom
 * surface parts, run once the skins are known).
 *
 * A small value made per layer; it holds nothing but the layer number.
 * Parts and layers may be processed on several threads at once: each call
 * touches only its own part and reads the mesh cache and the trains.
 */
class WallsComputation
{
public:
    explicit WallsComputation(int layer_nr) : layer_nr(layer_nr) {}

    //! The first pass for every part of \p layer, in order.
    void generateWalls(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayer& layer) const;

    //! The first pass for one part.
    void generateWallsForPart(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part) const;

    /*!
     * The surface pass for one part: top and bottom surface parts get their
     * own wall counts and widths; \p wall_count is the caller's choice for
     * parts that are no top or bottom surface.
     */
    void generateWallsForLayer(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part, int wall_count) const;

    /*!
     * The fixed-width outer wall: the outline offset inward by half the
     * outer width, appended to the part's `insets`, and the area inside it in
     * `fixed_wall_inner_area`. With `try_variable_wall_line_width` a part too
     * thin for it gets one wall as wide as half its mean thickness, and a wall
     * that breaks into many pieces is retried slightly narrower.
     */
    void generateFixedOuterWall(const SliceMeshStorage& mesh, SliceLayerPart& part) const;

    //! The spiral wall outline: the outline offset inward by \p outer_inset plus half \p outer_width.
    void generateSpiralInsets(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part, coord_t outer_width, coord_t outer_inset) const;

    const int layer_nr; //!< The layer being processed.

private:
    //! A width setting on this layer: times the train's initial-layer factor on layer 0, truncated; 0 when that is not a number.
    coord_t layerLineWidth(const SliceDataStorage& storage, coord_t width, int extruder_nr) const;

    //! 0 or 1: whether this layer is odd (also for negative layers).
    int alternate() const;

    //! 5 extra walls on odd bottom layers when spiralizing, else 0.
    int spiralBonus(const SliceMeshStorage& mesh, bool spiralize) const;

    //! The expand lines simplified into `expand_wall_lines`.
    void generateExpandWallLines(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part) const;

    //! The variable-width walls of \p outline into the part's walls and inner area.
    void generateVariableWalls(
        const SliceMeshStorage& mesh,
        SliceLayerPart& part,
        const Polygons& outline,
        coord_t bead_width_0,
        coord_t bead_width_x,
        int wall_count,
        coord_t wall_0_inset) const;

    //! False, after one error line per process, when a width is not positive.
    bool widthsArePrintable(coord_t width_0, coord_t width_x) const;
};

} // namespace plyra
