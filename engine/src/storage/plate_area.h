// The plate's shape, as the machine's settings give it: the area every head
// may extrude in (in the G-code's coordinates), the copy mode of mirror or
// duplication printing, how far a point lies beyond it, and its outline as a
// head sees it. Every stage that keeps to the plate reads these.
#pragma once

#include "geometry/intpoint.h" // coord_t
#include "geometry/polygon.h"

#include <string>

namespace plyra
{

class MeshGroup;

//! How the second head follows the first, as the start code's "M605" line sets it.
enum class CopyMode
{
    NONE,        //!< each head prints its own parts
    MIRROR,      //!< "M605 S4": the second head prints a mirrored copy on the right half
    DUPLICATION, //!< "M605 S2": the second head prints a copy half the plate to the right
};

//! The copy mode of a start code: the first line with "M605" and "S4" or "S2" decides, as the writer reads it.
CopyMode copyModeOfStartCode(const std::string& start_code);

//! The area every head may extrude in, in the G-code's coordinates (microns).
struct PlateArea
{
    coord_t min_x = 0;
    coord_t max_x = 0;
    coord_t min_y = 0;
    coord_t max_y = 0;
    coord_t height = 0;
    CopyMode copies = CopyMode::NONE;
    //! A round plate ("machine_shape" "elliptic"): the ellipse inscribed in the machine's rectangle.
    bool elliptic = false;
    coord_t machine_width = 0; //!< the whole rectangle's width, also with copies
};

/*!
 * How far the point (\p x, \p y) of the G-code lies beyond \p plate
 * (microns, greater than 0), or 0 or less when it lies on it: beyond a
 * rectangular plate, the farthest of the four edges; beyond a round one, the
 * distance to its ellipse (negative inside), together with the edge of the
 * copy modes' left half and, in duplication printing, the copy's point.
 */
double beyondPlate(const PlateArea& plate, double x, double y);

/*!
 * The plate in the model's coordinates of the head \p extruder_nr (its nozzle
 * offset undone), grown by \p outset (shrunk when negative): the rectangle,
 * or a polygon inscribed in the ellipse of a round plate; in the copy modes
 * only the part where the original may lie. Empty when no plate is set.
 */
Polygons plateOutline(MeshGroup& machine, int extruder_nr, coord_t outset = 0);

/*!
 * The plate of \p machine ("machine_width", "machine_depth", "machine_height",
 * "machine_center_is_zero", "machine_shape"); with copies the first head keeps to the left
 * half, so that the copy neither leaves the plate nor meets the original.
 */
PlateArea plateArea(MeshGroup& machine);

/*!
 * How the G-code coordinates of the head \p extruder_nr are moved from the
 * model's: its nozzle offset, when "machine_use_extruder_offset_to_offset_coords"
 * is set; none for a head the machine lacks.
 */
IntPoint nozzleOffset(MeshGroup& group, int extruder_nr);

} // namespace plyra
