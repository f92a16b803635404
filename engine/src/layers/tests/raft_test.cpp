// Tests of the raft: its heights and layer counts and its footprint.
#include "layers/raft.h"
#include "storage/slice_data_storage.h"
#include "testsupport/slicing_fixture.h"

#include <gtest/gtest.h>

namespace plyra::test
{
namespace
{

struct RaftFixture
{
    SlicingPrint print;

    RaftFixture()
    {
        print.group.setSetting("adhesion_type", "raft");
        print.group.setSetting("raft_interface_layers", "2");
        print.group.setSetting("raft_surface_layers", "3");
        print.group.setSetting("layer_height_0", "0.3");
        print.group.setSetting("layer_height", "0.2");
        print.group.setSetting("raft_airgap", "0.25");
        print.group.setSetting("layer_0_z_overlap", "0.1");
    }
};

TEST(Raft, HeightsAndLayerCountsFollowTheStack)
{
    RaftFixture fixture;
    const SliceDataStorage storage(&fixture.print.group, nullptr);
    EXPECT_EQ(Raft::getTotalThickness(storage), 300 + 400 + 450 + 100);
    EXPECT_EQ(Raft::getZDiffToFirstLayer(storage), 450);
    EXPECT_EQ(Raft::getFillerLayerCount(storage), 2u); // (100 + 450) / 200
    EXPECT_EQ(Raft::getTotalExtraLayers(storage), 3 + 2 + 2 + 2);

    // An overlap that swallows the gap: no filler layers, 7 raft layers.
    fixture.print.group.setSetting("layer_0_z_overlap", "0.6");
    EXPECT_EQ(Raft::getZDiffToFirstLayer(storage), 0);
    EXPECT_EQ(Raft::getTotalExtraLayers(storage), 7);

    fixture.print.group.setSetting("raft_airgap", "-0.5"); // counts as no gap
    fixture.print.group.setSetting("layer_0_z_overlap", "0");
    EXPECT_EQ(Raft::getZDiffToFirstLayer(storage), 300);

    fixture.print.group.setSetting("layer_height", "0");
    EXPECT_EQ(Raft::getFillerLayerCount(storage), 0u);
}

TEST(Raft, WithoutARaftOnlyTheThicknessIsStillTheSum)
{
    RaftFixture fixture;
    fixture.print.group.setSetting("adhesion_type", "brim");
    const SliceDataStorage storage(&fixture.print.group, nullptr);
    EXPECT_EQ(Raft::getTotalThickness(storage), 1250);
    EXPECT_EQ(Raft::getZDiffToFirstLayer(storage), 0);
    EXPECT_EQ(Raft::getTotalExtraLayers(storage), 0);

    // Thicknesses far beyond any printer are held at the 32-bit range.
    fixture.print.group.setSetting("raft_interface_layers", "2000000000");
    EXPECT_EQ(Raft::getTotalThickness(storage), std::numeric_limits<int>::max());
}

TEST(Raft, TheFootprintGrowsTheFirstLayerAndRemovesInsideCornersOnRequest)
{
    RaftFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 1000));
    SliceDataStorage storage(&fixture.print.group, nullptr);
    storage.layer_count = 1;
    storage.meshes.emplace_back(&fixture.print.group.meshes[0], 0, 1);
    storage.meshes[0].cacheSettings();
    // An L: a 20 mm square less its upper right 10 mm quarter.
    SliceLayerPart part;
    part.print_outline.add(Polygon{ { 0, 0 }, { 20000, 0 }, { 20000, 10000 }, { 10000, 10000 }, { 10000, 20000 }, { 0, 20000 } });
    part.outline = PolygonsPart(part.print_outline);
    storage.meshes[0].layers[0].parts.push_back(part);

    Raft::generate(storage, 1000);
    ASSERT_EQ(storage.raftOutline.size(), 1u);
    // The L grown by 1 mm: area + perimeter × 1 + five quarter circles, less
    // the square counted twice at the inside corner.
    const double grown = 300.0 + 80.0 + 5 * M_PI / 4 - 1.0;
    EXPECT_NEAR(areaMm2(storage.raftOutline), grown, 0.1);

    fixture.print.group.setSetting("raft_remove_inside_corners", "true");
    Raft::generate(storage, 1000);
    ASSERT_EQ(storage.raftOutline.size(), 1u);
    EXPECT_TRUE(storage.raftOutline.inside(IntPoint(15000, 15000))); // the inside corner is filled
}

} // namespace
} // namespace plyra::test
