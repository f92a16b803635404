/*
 * Builds a support area record, computing its box once from the outline; code that later replaces
 * the outline must refresh the box.
 */
#include "storage/support_infill_part.h"

namespace plyra
{

SupportInfillPart::SupportInfillPart(const PolygonsPart& outline, coord_t line_width, bool producer_flag, int wall_count, coord_t line_distance_override)
    : outline(outline)
    , outline_box(outline)
    , line_width(line_width)
    , wall_count(wall_count)
    , line_distance_override(line_distance_override)
    , producer_flag(producer_flag)
{
}

} // namespace plyra
