// Tests of the bridge angle: switched off, fully supported skin, a strip
// over a gap, and skins resting on too many islands.
#include "layers/bridge.h"
#include "testsupport/layer_fixture.h"
#include "storage/support_layer.h"

#include <gtest/gtest.h>

namespace plyra::test
{
namespace
{

struct BridgePrint
{
    LayerPrint print;

    explicit BridgePrint(bool enabled)
    {
        print.set("bridge_settings_enabled", enabled ? "true" : "false");
        print.set("bridge_skin_support_threshold", "50");
        print.build(2);
    }

    void addBelow(const Polygons& outline)
    {
        print.mesh().layers[0].parts.push_back(makePart(outline));
    }

    double angle(const Polygons& skin, Polygons& supported)
    {
        return computeBridgeAngle(print.mesh(), skin, *print.storage, 1, 1, nullptr, supported);
    }
};

TEST(BridgeAngle, SwitchedOffNeverBridgesButStillReportsSupport)
{
    BridgePrint print(false);
    print.addBelow(rectangle(0, 0, 2000, 2000));
    Polygons supported;
    EXPECT_EQ(print.angle(rectangle(0, 0, 10000, 2000), supported), -1);
    EXPECT_NEAR(areaMm2(supported), 4.0, 1e-6);
}

TEST(BridgeAngle, AFullySupportedSkinIsNoBridge)
{
    BridgePrint print(true);
    print.addBelow(rectangle(0, 0, 10000, 10000));
    Polygons supported;
    EXPECT_EQ(print.angle(rectangle(1000, 1000, 9000, 9000), supported), -1);
}

TEST(BridgeAngle, AStripOverAGapBridgesAlongItsLongSide)
{
    BridgePrint print(true);
    print.addBelow(rectangle(-1000, -1000, 1000, 3000));
    print.addBelow(rectangle(9000, -1000, 11000, 3000));
    Polygons supported;
    const double angle = print.angle(rectangle(0, 0, 10000, 2000), supported);
    EXPECT_TRUE(angle == 90 || angle == 270) << angle;
    EXPECT_NEAR(areaMm2(supported), 4.0, 1e-6); // 1 mm at each end
}

TEST(BridgeAngle, ASkinOnMoreThanFiveIslandsWithoutEdgeOverAirIsNoBridge)
{
    BridgePrint print(true);
    // A plate with five holes under the skin: the skin's edge rests on
    // material, and its islands are six paths.
    Polygons below = rectangle(0, 0, 30000, 10000);
    for (int hole = 0; hole < 5; ++hole)
    {
        Polygons square = rectangle(1000 + hole * 5800, 3000, 5000 + hole * 5800, 7000);
        below.add(Polygon({ square[0][3], square[0][2], square[0][1], square[0][0] })); // clockwise: a hole
    }
    print.addBelow(below);
    print.print.set("bridge_skin_support_threshold", "99");
    Polygons supported;
    EXPECT_EQ(print.angle(rectangle(0, 0, 30000, 10000), supported), -1);
}

TEST(BridgeAngle, NoSkinIsNoBridge)
{
    BridgePrint print(true);
    Polygons supported;
    EXPECT_EQ(print.angle(Polygons(), supported), -1);
    EXPECT_TRUE(supported.empty());
}

} // namespace
} // namespace plyra::test
