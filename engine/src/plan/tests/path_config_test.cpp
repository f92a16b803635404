// Tests of the path configurations of a layer: widths, flows, fans and the initial-layer speed blend.
#include "plan/path_config_storage.h"

#include "testsupport/layer_plan_fixture.h"

#include <gtest/gtest.h>

namespace plyra::test
{
namespace
{

using PathConfigTest = LayerPlanFixture;

TEST(GCodePathConfig, VolumePerMmIsWidthTimesThicknessTimesFlow)
{
    // Widths and thicknesses are in microns and the volume in cubic mm per mm: 0.4 * 0.2 * 1.0 =
    // 0.08.
    EXPECT_DOUBLE_EQ(GCodePathConfig(PrintFeatureType::Fill, 400, 200, 1.0, SpeedAccelJerk{ 60, 1000, 10 }).volume_per_mm, 0.08);
    EXPECT_DOUBLE_EQ(GCodePathConfig(PrintFeatureType::Travel, 0, 0, 0.0, SpeedAccelJerk{ 150, 1000, 10 }).volume_per_mm, 0.0);
}

// The speed rises linearly from the first-layer value to the normal one. With 4 slowdown layers,
// layer 1 has a wall speed of 20 + (60 - 20) * 1 / 4 = 30 and a travel speed of 50 + (150 - 50) *
// 1 / 4 = 75. From the layer equal to the count onwards the normal speed holds, so a count of 0
// leaves even layer 0 at full speed.
TEST_F(PathConfigTest, InitialLayerSpeedsBlendOverTheSlowdownLayers)
{
    struct Case
    {
        const char* slowdown;
        int layer_nr;
        double wall_speed;
        double travel_speed;
    };
    // Walls 60 mm/s (first layer 20), travel 150 mm/s (first layer 50). Without a raft
    // there are no filler layers, so a raft layer (-1) keeps its speeds.
    for (const Case& c : { Case{ "0", 0, 60, 150 }, Case{ "1", 0, 20, 50 }, Case{ "1", 1, 60, 150 }, Case{ "4", 0, 20, 50 }, Case{ "4", 1, 30, 75 }, Case{ "4", 2, 40, 100 },
                           Case{ "4", 3, 50, 125 }, Case{ "4", 4, 60, 150 }, Case{ "4", -1, 60, 150 } })
    {
        // The setting is changed before the storage is built anew, so each case starts from a
        // storage made with its own slowdown count.
        meshgroup.setSetting("speed_slowdown_layers", c.slowdown);
        makeStorage();
        storage->meshes[0].layers.resize(5);
        const PathConfigStorage configs(*storage, c.layer_nr, 200);
        EXPECT_DOUBLE_EQ(configs.mesh_configs[0].outer_wall_config.getSpeed(), c.wall_speed) << "slowdown " << c.slowdown << ", layer " << c.layer_nr;
        EXPECT_DOUBLE_EQ(configs.travel_config_per_extruder[1].getSpeed(), c.travel_speed) << "slowdown " << c.slowdown << ", layer " << c.layer_nr;
        EXPECT_DOUBLE_EQ(configs.skirt_brim_config_per_extruder[0].getSpeed(), 30.0) << "skirt and brim are never blended";
    }
}

TEST_F(PathConfigTest, InitialLineWidthFactorAppliesBelowTheInitialSupportLayerCount)
{
    for (int extruder_nr = 0; extruder_nr < 2; ++extruder_nr)
    {
        meshgroup.extruders[extruder_nr]->initial_layer_line_width_factor = 1.5;
    }
    makeStorage();
    struct Case
    {
        int initial_layers;
        int layer_nr;
        int wall_width;
    };
    // The factor applies where the layer number is less than the count, giving 400 * 1.5 = 600.
    // With a count of 0, layer 0 keeps 400 but layer -1 is still widened; with a count of 1, layer
    // 0 is widened and layer 1 is not.
    for (const Case& c : { Case{ 0, 0, 400 }, Case{ 0, -1, 600 }, Case{ 1, 0, 600 }, Case{ 1, 1, 400 } })
    {
        // The count is changed on extruder 0 alone and after the storage was made. The expected
        // widths follow it in each new set of configurations, including the skirt width of
        // extruder 1.
        meshgroup.extruders[0]->support_initial_layer_count = c.initial_layers;
        const PathConfigStorage configs(*storage, c.layer_nr, 200);
        EXPECT_EQ(configs.mesh_configs[0].outer_wall_config.line_width, c.wall_width) << "count " << c.initial_layers << ", layer " << c.layer_nr;
        EXPECT_EQ(configs.skirt_brim_config_per_extruder[1].line_width, c.wall_width) << "every extruder gets its factor";
        EXPECT_EQ(configs.raft_base_config.line_width, 0) << "raft widths are never scaled";
    }
}

TEST_F(PathConfigTest, CombinedInfillAndSupportInfillWidthsGrowWithTheLayerCount)
{
    makeStorage();
    const PathConfigStorage configs(*storage, 3, 200);
    // The size check must stop the test on failure, because index 7 is read next. Index n stands
    // for n + 1 combined layers: index 7 is 8 * 400 = 3200 wide, and index 1 is 800 wide with a
    // volume of 0.8 * 0.2 = 0.16.
    ASSERT_EQ(configs.support_infill_config.size(), MAX_INFILL_COMBINE);
    EXPECT_EQ(configs.support_infill_config[7].line_width, 8 * configs.support_infill_config[0].line_width);
    EXPECT_EQ(configs.mesh_configs[0].infill_config[7].line_width, 3200);
    EXPECT_DOUBLE_EQ(configs.mesh_configs[0].infill_config[1].volume_per_mm, 0.16);
}

TEST_F(PathConfigTest, FlooringUsesTheFirstLayerFanSpeedOnLayerZeroOnly)
{
    meshgroup.extruders[0]->cool_fan_speed_0 = 35;
    makeStorage();
    storage->meshes[0].override_fan_enable = false;
    const PathConfigStorage layer0(*storage, 0, 200);
    EXPECT_DOUBLE_EQ(layer0.mesh_configs[0].flooring_skin_config.fan_speed, 35);
    EXPECT_DOUBLE_EQ(layer0.mesh_configs[0].flooring_outer_wall_config.fan_speed, 35);
    // The outer wall on the same layer keeps -1.0, so the first-layer fan speed belongs to the
    // flooring and not to layer 0 as a whole.
    EXPECT_DOUBLE_EQ(layer0.mesh_configs[0].outer_wall_config.fan_speed, -1.0);
    const PathConfigStorage layer1(*storage, 1, 200);
    EXPECT_DOUBLE_EQ(layer1.mesh_configs[0].flooring_skin_config.fan_speed, -1.0);
}

TEST_F(PathConfigTest, LayerZeroUsesTheFirstLayerFlow)
{
    makeStorage();
    storage->meshes[0].material_flow_layer_0 = 1.2;
    storage->meshes[0].wall_0_material_flow = 0.9;
    storage->meshes[0].bridge_wall_material_flow = 0.5;
    // Each line builds its configurations afresh, after the mesh values were changed. On layer 0
    // the 1.2 replaces the wall's own 0.9 instead of being multiplied with it, and the bridge wall
    // keeps 0.5 even there.
    EXPECT_DOUBLE_EQ(PathConfigStorage(*storage, 0, 200).mesh_configs[0].outer_wall_config.flow, 1.2);
    EXPECT_DOUBLE_EQ(PathConfigStorage(*storage, 1, 200).mesh_configs[0].outer_wall_config.flow, 0.9);
    EXPECT_DOUBLE_EQ(PathConfigStorage(*storage, 0, 200).mesh_configs[0].bridge_outer_wall_config.flow, 0.5) << "bridges always use their own flow";
}

TEST_F(PathConfigTest, SupportRoofSkinThicknessOnlyWhereTheLayerHasRoofSkin)
{
    makeStorage();
    storage->support.roof_skin_layer_thickness = 120;
    storage->support.supportLayers.resize(2);
    // Only layer 1 gets a roof skin area. Layer 0 therefore falls back to the layer thickness of
    // 200, and the bottom skin on layer 1 is not affected by the roof's value either.
    storage->support.supportLayers[1].support_roof_skin.add(rectanglePath(0, 0, 1000, 1000));
    EXPECT_EQ(PathConfigStorage(*storage, 0, 200).support_roof_skin_config.layer_thickness, 200);
    EXPECT_EQ(PathConfigStorage(*storage, 1, 200).support_roof_skin_config.layer_thickness, 120);
    EXPECT_EQ(PathConfigStorage(*storage, 1, 200).support_bottom_skin_config.layer_thickness, 200);
}

TEST_F(PathConfigTest, RaftFillerLayersBlendLikeLayerZeroAndLowerRaftLayersKeepTheirSpeeds)
{
    // Airgap 0.4 mm over a 0.2 mm first layer: (100 + 600) / 200 = 3 filler layers, 2 + 1 + 3 + 2 = 8 extra layers.
    meshgroup.setSetting("adhesion_type", "raft");
    meshgroup.setSetting("raft_airgap", "0.4");
    meshgroup.setSetting("speed_slowdown_layers", "2");
    makeStorage();
    struct Case
    {
        int layer_nr;
        double wall_speed;
    };
    // The three filler layers are -1 to -3 and run at the first-layer speed of 20, while -4 is the
    // first layer below them and keeps 60. Layer 1 is halfway through a slowdown of 2 layers: 20 +
    // 40 * 1 / 2 = 40.
    for (const Case& c : { Case{ -1, 20 }, Case{ -3, 20 }, Case{ -4, 60 }, Case{ 1, 40 } })
    {
        EXPECT_DOUBLE_EQ(PathConfigStorage(*storage, c.layer_nr, 200).mesh_configs[0].outer_wall_config.getSpeed(), c.wall_speed) << "layer " << c.layer_nr;
    }
    // With 8 extra layers the print starts at layer -8, so that one is the initial layer. Filler
    // layers count as neither initial nor raft layers, which puts the raft's upper limit at -4.
    auto lowest = makePlan(-8, ECombingMode::OFF);
    EXPECT_TRUE(lowest->is_initial_layer);
    EXPECT_TRUE(lowest->is_raft_layer);
    auto filler = makePlan(-3, ECombingMode::OFF);
    EXPECT_FALSE(filler->is_initial_layer);
    EXPECT_FALSE(filler->is_raft_layer);
    EXPECT_TRUE(makePlan(-4, ECombingMode::OFF)->is_raft_layer);
}

TEST_F(PathConfigTest, AbsurdWidthEndsTheSliceWithAnError)
{
    makeStorage();
    // The cast comes before the shift because shifting a 32-bit int by 40 is undefined. The
    // resulting width is far beyond the range of a 32-bit integer, and building the configurations
    // has to throw instead of carrying on with it.
    storage->meshes[0].wall_line_width_0 = coord_t(1) << 40;
    EXPECT_ANY_THROW(PathConfigStorage(*storage, 1, 200));
}

} // namespace
} // namespace plyra::test
