// Tests of TopSurface::ironing: the travel to the end of the surface along
// the ironing direction, and no ironing lines.
#include "testsupport/layer_plan_fixture.h"
#include "layers/top_surface.h"

#include <gtest/gtest.h>

namespace plyra::test
{
namespace
{

class Ironing : public LayerPlanFixture
{
public:
    TopSurface surface;

    //! Plans ironing of a 20 mm square on layer 3; returns the points planned by it.
    std::vector<PlannedPoint> iron(const char* pattern, bool with_area = true)
    {
        meshgroup.setSetting("ironing_pattern", pattern);
        meshgroup.setSetting("ironing_flow", "10");
        makeStorage();
        SliceMeshStorage& mesh = storage->meshes[0];
        mesh.roofing_layer_count = 0;
        mesh.skin_angles = { 45, 135 };
        surface.areas.clear();
        if (with_area)
        {
            surface.areas.add(rectanglePath(10000, 10000, 30000, 30000));
        }
        std::unique_ptr<LayerPlan> plan = makePlan(3, ECombingMode::OFF);
        const size_t before = plannedPoints(*plan).size();
        EXPECT_FALSE(surface.ironing(mesh, GCodePathConfig(), *plan));
        std::vector<PlannedPoint> points = plannedPoints(*plan);
        points.erase(points.begin(), points.begin() + before);
        return points;
    }
};

TEST_F(Ironing, LinesTravelToTheSurfaceEndAcrossTheSkinDirection)
{
    // Skin angle 135 on layer 3: direction 225 degrees; the two ends are the
    // square's corners along that diagonal.
    const std::vector<PlannedPoint> points = iron("lines");
    ASSERT_FALSE(points.empty());
    EXPECT_FALSE(points.back().extruded);
    const IntPoint end = points.back().point;
    EXPECT_TRUE(end == IntPoint(30000, 10000) || end == IntPoint(10000, 30000)) << end.X << ", " << end.Y;
}

TEST_F(Ironing, ConcentricOrAnEmptySurfacePlansNothing)
{
    EXPECT_TRUE(iron("concentric").empty());
    EXPECT_TRUE(iron("lines", false).empty());
}

} // namespace
} // namespace plyra::test
