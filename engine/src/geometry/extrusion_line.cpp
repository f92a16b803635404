// ExtrusionLine and VariableWidthLines: lines whose extrusion width varies along them.
#include "geometry/extrusion_line.h"

#include <algorithm>

namespace plyra
{

void ExtrusionLine::reverse()
{
    std::reverse(junctions.begin(), junctions.end());
}

coord_t ExtrusionLine::getLength() const
{
    if (junctions.empty())
    {
        return 0;
    }
    coord_t length = 0;
    for (size_t i = 1; i < junctions.size(); ++i)
    {
        length += vSize(junctions[i].p - junctions[i - 1].p);
    }
    // With junctions at (0, 0), (10, 0) and (10, 10) the sum is 20 when open and 34 when closed,
    // as the diagonal of 14.14 is cut to 14.
    if (is_closed)
    {
        length += vSize(junctions.front().p - junctions.back().p);
    }
    return length;
}

bool ExtrusionLine::isShorterThan(coord_t check_length) const
{
    // front() and back() need a junction, so an empty line is settled first and counts as shorter
    // whatever the limit.
    if (junctions.empty())
    {
        return true;
    }
    // The closing segment counts first, also for open lines.
    coord_t length = vSize(junctions.front().p - junctions.back().p);
    if (length >= check_length)
    {
        return false;
    }
    for (size_t i = 1; i < junctions.size(); ++i)
    {
        length += vSize(junctions[i].p - junctions[i - 1].p);
        // An open line from (0, 0) to (30, 0) reaches 60 here, so it is not shorter than 50
        // although getLength() gives 30.
        if (length >= check_length)
        {
            return false;
        }
    }
    return true;
}

Polygon ExtrusionLine::toPolygon() const
{
    Polygon result;
    result.reserve(junctions.size());
    for (const ExtrusionJunction& junction : junctions)
    {
        result.add(junction.p);
    }
    return result;
}

} // namespace plyra
