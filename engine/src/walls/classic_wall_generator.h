// ClassicWallGenerator: walls as concentric offsets of a layer part's outline,
// with an optional widening of walls in regions too thin for whole lines.
#pragma once

#include "geometry/intpoint.h"

namespace plyra
{

class SliceDataStorage;
class SliceLayer;
class SliceLayerPart;
class SliceMeshStorage;

//! The parameters of one run of the classic generator; lengths in microns.
struct ClassicWallParameters
{
    coord_t wall_0_inset = 0; //!< extra inward shift of the outer wall only
    coord_t line_width_0 = 0; //!< width of the outer wall
    coord_t line_width_x = 0; //!< width of the other walls
    int inset_count = 0; //!< walls wanted
    bool outline_from_outer_wall = false; //!< print_outline is rebuilt from the outer wall
    bool remove_parts_without_walls = false; //!< parts that got no wall leave the layer
    bool try_variable_width = false; //!< widen walls where whole lines no longer fit
};

/*!
 * The parameters for layer layer_nr of a mesh from its settings: the first
 * layer's wall count and width factors, the spiralize and alternate extra
 * walls, and the support and gap switches.
 */
ClassicWallParameters classicWallParametersForLayer(const SliceDataStorage& storage, const SliceMeshStorage& mesh, int layer_nr);

/*!
 * Built on the stack for one layer; holds only its parameters. One run
 * touches only the parts of its own layer.
 */
class ClassicWallGenerator
{
public:
    explicit ClassicWallGenerator(const ClassicWallParameters& parameters);

    /*!
     * The walls of every part of the layer, turned into wall tool paths.
     * Afterwards, when asked and when walls were wanted at all, parts without
     * walls are removed (the last part moves into the freed place).
     */
    void generateInsets(SliceLayer& layer) const;

    //! The walls of one part: insets, their widths and the print outline.
    void generatePartInsets(SliceLayerPart& part) const;

    /*!
     * The surface pass of one part: a part whose top or bottom surface wants
     * no walls is cleared (print_outline and inner_area become its outline);
     * any other part gets its expand wall lines.
     */
    static void generateSpecialModeWalls(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part);

private:
    //! Where some wall would vanish or shatter, widens one; false when no wall needed (or got) that help.
    bool tryVariableWidthWalls(SliceLayerPart& part) const;
    //! Fixed-width walls, optionally with fewer fragments.
    void generateNormalWalls(SliceLayerPart& part) const;
    //! print_outline from the first wall (grown by half its width) or from the outline.
    void setPrintOutline(SliceLayerPart& part, coord_t half_outer_width) const;

    ClassicWallParameters parameters;
};

} // namespace plyra
