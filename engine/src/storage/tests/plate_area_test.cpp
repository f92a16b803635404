// Tests of how far a point lies beyond the plate: the rectangle, the ellipse
// of a round plate and the left half the copy modes leave the original.
#include "storage/plate_area.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace plyra
{
namespace
{

//! A plate 200 x 100 mm from the origin: round when \p elliptic, its left half with \p copies.
PlateArea plate(bool elliptic, CopyMode copies = CopyMode::NONE)
{
    PlateArea area;
    area.min_x = 0;
    area.min_y = 0;
    area.max_x = copies == CopyMode::NONE ? 200000 : 100000;
    area.max_y = 100000;
    area.machine_width = 200000;
    area.elliptic = elliptic;
    area.copies = copies;
    return area;
}

TEST(PlateArea, HowFarAPointLiesBeyondARectangularOrRoundPlate)
{
    const struct
    {
        const char* what;
        PlateArea plate;
        double x;
        double y;
        double beyond; // microns, negative inside: the nearest of 200,000 points along the ellipse
    } cases[] = {
        { "round: on the right end", plate(true), 200000, 50000, 0 },
        { "round: 10 mm right of it", plate(true), 210000, 50000, 10000 },
        { "round: 10 mm above the top", plate(true), 100000, 110000, 10000 },
        { "round: the centre, the half depth from the edge", plate(true), 100000, 50000, -50000 },
        { "round: on the ellipse off the axes", plate(true), 20000, 80000, 0 },
        { "round: the rectangle's corner", plate(true), 200000, 100000, 27889 }, // well off the ellipse, on the rectangle
        { "rectangle: the same corner", plate(false), 200000, 100000, 0 },
        { "rectangle: 5 mm left", plate(false), -5000, 50000, 5000 },
        { "round, mirrored: past the middle", plate(true, CopyMode::MIRROR), 103000, 50000, 3000 },
        { "round, duplicated: the copy 100 mm right leaves the ellipse", plate(true, CopyMode::DUPLICATION), 95000, 90000, 16915 },
        { "round, duplicated: near the middle the copy fits", plate(true, CopyMode::DUPLICATION), 50000, 50000, -40825 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const double beyond = beyondPlate(c.plate, c.x, c.y);
        EXPECT_NEAR(beyond, c.beyond, 2.0);
    }
}

} // namespace
} // namespace plyra
