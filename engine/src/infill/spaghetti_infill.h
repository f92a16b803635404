// SpaghettiInfill and SpaghettiPillar: gathering a mesh's infill volume into pillars that are extruded in one go.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <list>

namespace plyra
{

class SliceLayerPart;
class SliceMeshStorage;

/*!
 * A column of stacked infill areas, alive only while the pillars of a mesh
 * are gathered. Its whole volume is delivered to the part of the last layer
 * added, which extrudes it into the cavity below.
 */
class SpaghettiPillar
{
public:
    SliceLayerPart* top_part = nullptr; //!< part of the last layer added; not owned
    Polygons top_slice; //!< area of the last layer added
    double total_volume = 0.0; //!< mm³
    coord_t connection_inset_dist = 0; //!< a new piece is shrunk by this before it is tested against top_slice
    coord_t bottom_z = 0; //!< bottom of the pillar's first layer (microns)
    int last_layer_added = -1;

    SpaghettiPillar(const Polygons& top_slice, double total_volume, coord_t connection_inset_dist, coord_t bottom_z);

    //! Appends (filling area of the top slice, total volume) to the top part's spaghetti volumes; nothing without a top part.
    void deliverToTopPart(coord_t filling_inset, coord_t line_width) const;
};

class SpaghettiInfill
{
public:
    /*!
     * Fills the spaghetti volumes of the mesh's layer parts: one pillar for
     * the whole mesh, or (with "spaghetti_infill_stepped") pillars that grow
     * up the mesh while each new layer overlaps the one below.
     */
    static void generateSpaghettiInfill(SliceMeshStorage& mesh);

    //! The whole infill volume of the mesh delivered to its topmost part that has infill.
    static void generateSinglePillar(SliceMeshStorage& mesh);

    /*!
     * Adds \p piece (\p layer_thickness microns thick) to every pillar it
     * connects to, merging those pillars, or starts a new pillar.
     * \return the pillar that took the piece; it stays valid while it is in \p pillars.
     */
    static SpaghettiPillar& addPartToPillars(const Polygons& piece, std::list<SpaghettiPillar>& pillars, coord_t connection_inset_dist, coord_t layer_thickness, coord_t bottom_z);

    /*!
     * \p area shrunk by \p filling_inset; when nothing is left, a small square
     * (half side line_width / 2 + 10) around the area's middle moved inside it.
     * An empty area gives nothing.
     */
    static Polygons fillingAreaOf(const Polygons& area, coord_t filling_inset, coord_t line_width);

    //! Volume in mm³ of \p area (signed sum, holes negative) as a layer \p layer_thickness microns thick.
    static double volumeOf(const Polygons& area, coord_t layer_thickness);
};

} // namespace plyra
