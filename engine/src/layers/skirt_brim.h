// SkirtBrim: the closed lines around the first layer, a skirt at a distance
// from the print or a brim touching it, for every extruder train used.
#pragma once

#include "geometry/polygon.h"

#include <cstdint>
#include <limits>

namespace plyra
{

class SliceDataStorage;

/*!
 * Fills the storage's skirt_brim_lines, innermost line first. The train that
 * "skirt_brim_extruder_nr" names gets the primary lines (more when they are
 * shorter than its "skirt_brim_minimal_length"); every other train the print
 * uses gets lines outside them until its own minimal length is reached.
 * Runs once per slice on one thread, after support, prime tower and shields.
 */
class SkirtBrim
{
public:
    /*!
     * \param start_distance Distance of the skirt from the print (microns);
     * 0 or less makes a brim.
     * \param primary_line_count Lines of the primary train; negative counts as 0.
     * \param outside_only A brim leaves out holes that hold nothing.
     */
    static void generate(SliceDataStorage& storage, int start_distance, int primary_line_count, bool outside_only);

    /*!
     * The outline the lines go around: for a skirt the hull of the first
     * layer with support and prime tower; for a brim the first layer's model
     * outline (empty holes left out when \p outside_only), with the support
     * of the first layer beyond the brim and the tower's footprint.
     * Removes support infill under the brim from the first support layer.
     * Logs an error when the first layer holds nothing.
     */
    static void firstLayerOutline(SliceDataStorage& storage, int primary_line_count, int primary_line_width, bool is_skirt, bool outside_only, Polygons& first_layer_outline);

    /*!
     * Appends \p line_count rings around \p outline, the first at
     * \p start_distance + half a \p line_width, then one more at a time while
     * the lines are shorter than \p minimal_length (microns). Small holes of
     * each ring (under 100 line widths squared) are left out. Never more than
     * \p max_line_count rings: the generator passes how many fit across the
     * machine's plate, so no setting can keep it adding rings for ever.
     * \return the offset of the last ring from the outline
     */
    static int addPrimaryLines(int start_distance, int line_count, int line_width, coord_t minimal_length, const Polygons& outline, Polygons& lines,
                               int64_t max_line_count = std::numeric_limits<int64_t>::max());
};

} // namespace plyra
