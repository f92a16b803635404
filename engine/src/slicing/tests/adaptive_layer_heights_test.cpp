// Tests of adaptive layer heights: the allowed heights, the one-step growth
// rule and heights that follow the slope of the model.
#include "slicing/adaptive_layer_heights.h"
#include "testsupport/slicing_fixture.h"

#include <gtest/gtest.h>

namespace plyra::test
{
namespace
{

std::vector<int> heightsOf(const std::vector<AdaptiveLayerEntry>& layers)
{
    std::vector<int> heights;
    for (const AdaptiveLayerEntry& entry : layers)
    {
        heights.push_back(entry.layer_height);
    }
    return heights;
}

TEST(AdaptiveLayering, AllowedHeightsStepDownFromBasePlusVariation)
{
    const struct
    {
        int base, variation, step;
        std::vector<int> heights;
        bool usable;
    } cases[] = {
        { 200, 100, 50, { 300, 250, 200, 150, 100 }, true },
        { 100, 100, 30, { 200, 170, 140, 110, 80, 50, 20 }, true }, // stops above 0
        { 200, 0, 50, { 200 }, true },
        { 200, -10, 50, {}, false }, // a negative variation allows nothing
        { 200, 100, 0, {}, false }, // would never end
        { 200, 100, -50, {}, false },
        { 100, 1000000, 1, {}, false }, // two million heights are refused, not allocated
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.base << " " << c.variation << " " << c.step);
        EXPECT_EQ(AdaptiveLayering::allowedHeightsProblem(c.base, c.variation, c.step)[0] == '\0', c.usable);
        if (c.usable)
        {
            EXPECT_EQ(AdaptiveLayering::allowedHeights(c.base, c.variation, c.step), c.heights);
        }
        else if (c.step <= 0)
        {
            EXPECT_TRUE(AdaptiveLayering::allowedHeights(c.base, c.variation, c.step).empty());
        }
    }
}

TEST(AdaptiveLayering, OnVerticalWallsLayersGrowOneStepAtATime)
{
    SlicingPrint print;
    print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 3000));
    AdaptiveLayering layering(&print.group, 200, 100, 100, 50, 200.0);
    layering.computeFaceSlopes();
    layering.computeLayers();
    const std::vector<int> heights = heightsOf(layering.getLayers());
    ASSERT_GE(heights.size(), 6u);
    EXPECT_EQ(std::vector<int>(heights.begin(), heights.begin() + 6), (std::vector<int>{ 100, 150, 200, 250, 300, 300 }));
    // Layers run until their top passes the model's top, each top the sum of the heights.
    int z = 0;
    for (const AdaptiveLayerEntry& entry : layering.getLayers())
    {
        z += entry.layer_height;
        EXPECT_EQ(entry.z_position, z);
    }
    EXPECT_GT(z, 3000);
    EXPECT_LE(z - layering.getLayers().back().layer_height, 3000);
}

TEST(AdaptiveLayering, OnASphereLayersAreThinWhereTheSurfaceIsFlat)
{
    SlicingPrint print;
    print.addSphere(10000, 40, 48);
    AdaptiveLayering layering(&print.group, 200, 300, 100, 50, 200.0);
    layering.computeFaceSlopes();
    layering.computeLayers();
    const std::vector<AdaptiveLayerEntry>& layers = layering.getLayers();
    int near_pole_max = 0;
    int near_equator_min = 1000;
    for (size_t layer_nr = 1; layer_nr < layers.size(); ++layer_nr)
    {
        const int bottom = layers[layer_nr].z_position - layers[layer_nr].layer_height;
        if (bottom > 19000 && layers[layer_nr].z_position < 20000)
        {
            near_pole_max = std::max(near_pole_max, layers[layer_nr].layer_height);
        }
        if (bottom > 8000 && layers[layer_nr].z_position < 12000)
        {
            near_equator_min = std::min(near_equator_min, layers[layer_nr].layer_height);
        }
    }
    EXPECT_EQ(near_pole_max, 100); // the smallest height near the flat top
    EXPECT_EQ(near_equator_min, 300); // the largest on the steep middle
}

TEST(AdaptiveLayering, APrintLowerThanItsFirstLayerStillGetsTwoLayers)
{
    SlicingPrint print;
    print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 100));
    AdaptiveLayering layering(&print.group, 200, 300, 100, 50, 200.0);
    layering.computeFaceSlopes();
    layering.computeLayers();
    // No face reaches above the first layer: the second takes the smallest height.
    EXPECT_EQ(heightsOf(layering.getLayers()), (std::vector<int>{ 300, 100 }));

    // Without faces (only an infill mesh) the smallest height follows the first layer.
    SlicingPrint infill_only;
    infill_only.addBox(Point3(0, 0, 0), Point3(10000, 10000, 1000)).setSetting("infill_mesh", "true");
    AdaptiveLayering faceless(&infill_only.group, 200, 300, 100, 50, 200.0);
    faceless.computeFaceSlopes();
    faceless.computeLayers();
    EXPECT_EQ(heightsOf(faceless.getLayers()), (std::vector<int>{ 300, 100 }));
}

} // namespace
} // namespace plyra::test
