// Tests of area support on storages built in code: a "T" (pillar and slab),
// a floating slab over a base, ramps, small parts with towers, and the
// refinement steps of the support infill parts.
#include "support/area_support.h"

#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "testsupport/layer_fixture.h"
#include "testsupport/support_settings.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace plyra::test
{
namespace
{


constexpr coord_t mm = 1000;

/*!
 * One mesh whose layers are given as outlines, 0.2 mm apart, with the
 * storage's print outlines and support layers set up as the layer stage
 * leaves them for area support.
 */
struct SupportPrint
{
    LayerPrint print;
    int layer_count;
    std::vector<std::vector<Polygons>> models; //!< per mesh, per layer

    explicit SupportPrint(int layer_count, int mesh_count = 1)
        : print(mesh_count)
        , layer_count(layer_count)
        , models(static_cast<size_t>(mesh_count), std::vector<Polygons>(static_cast<size_t>(layer_count)))
    {
        setAreaSupportSettings(print.print.group);
    }

    void set(const std::string& key, const std::string& value)
    {
        print.set(key, value);
    }

    //! The shape on layers from to `to` (both included) of a mesh.
    void add(int from, int to, const Polygons& shape, size_t mesh_idx = 0)
    {
        for (int layer = from; layer <= to; ++layer)
        {
            models[mesh_idx][static_cast<size_t>(layer)].add(shape);
        }
    }

    SliceDataStorage& build()
    {
        SliceDataStorage& result = print.build(static_cast<size_t>(layer_count));
        result.support.supportLayers.resize(static_cast<size_t>(layer_count));
        result.layer_print_outlines.resize(static_cast<size_t>(layer_count));
        result.mesh_print_boxes.assign(models.size(), AABB());
        for (size_t mesh_idx = 0; mesh_idx < models.size(); ++mesh_idx)
        {
            SliceMeshStorage& mesh = result.meshes[mesh_idx];
            for (int layer = 0; layer < layer_count; ++layer)
            {
                SliceLayer& slice_layer = mesh.layers[static_cast<size_t>(layer)];
                slice_layer.print_z = 200 * (layer + 1);
                slice_layer.thickness = 200;
                const Polygons outline = models[mesh_idx][static_cast<size_t>(layer)].unionPolygons();
                for (const PolygonsPart& part : outline.splitIntoParts())
                {
                    SliceLayerPart slice_part = makePart(part);
                    slice_part.print_outline = part;
                    slice_layer.parts.push_back(std::move(slice_part));
                    result.layer_print_outlines[static_cast<size_t>(layer)].add(part);
                }
                for (const ClipperLib::Path& path : outline)
                {
                    for (const IntPoint& point : path)
                    {
                        mesh.bounding_box.include(Point3(point.X, point.Y, 200 * layer));
                        result.mesh_print_boxes[mesh_idx].include(point);
                    }
                }
            }
        }
        return result;
    }

    //! Overhangs and support areas, as the layer stage runs them.
    SliceDataStorage& run()
    {
        SliceDataStorage& result = build();
        for (SliceMeshStorage& mesh : result.meshes)
        {
            AreaSupport::generateOverhangAreasForMesh(result, mesh);
        }
        AreaSupport::generateSupportAreas(result);
        return result;
    }
};

//! Everything support prints on a layer: infill parts, roofs, bottoms and skins.
Polygons supportOf(const SliceDataStorage& storage, int layer)
{
    Polygons result;
    const SupportLayer& support = storage.support.supportLayers.at(static_cast<size_t>(layer));
    for (const SupportInfillPart& part : support.support_infill_parts)
    {
        result.add(part.outline);
    }
    result.add(support.support_roof);
    result.add(support.support_bottom);
    result.add(support.support_roof_skin);
    result.add(support.support_bottom_skin);
    return result.unionPolygons();
}

int topSupportLayer(const SliceDataStorage& storage)
{
    for (int layer = static_cast<int>(storage.support.supportLayers.size()) - 1; layer >= 0; --layer)
    {
        if (! supportOf(storage, layer).empty())
        {
            return layer;
        }
    }
    return -1;
}

// The "T": a 4 mm pillar on layers 0 to 14 under a 20 mm slab on layers 15 to 19.
const Polygons pillar = rectangle(98 * mm, 98 * mm, 102 * mm, 102 * mm);
const Polygons slab = rectangle(90 * mm, 90 * mm, 110 * mm, 110 * mm);

void addT(SupportPrint& print)
{
    print.add(0, 14, pillar);
    print.add(15, 19, slab);
}

/*!
 * Replaces the process-wide pool by one of the given worker count for the
 * life of the object.
 */
struct PoolOfWorkers
{
    explicit PoolOfWorkers(size_t workers) { getThreadPool() = std::make_unique<ThreadPool>(workers); }
    ~PoolOfWorkers() { getThreadPool().reset(); }
};

} // namespace

TEST(AreaSupport, TheTIsSupportedOnlyUnderItsSlabAndKeptOffThePillarByTheXyDistance)
{
    SupportPrint print(20);
    addT(print);
    SliceDataStorage& storage = print.run();

    EXPECT_TRUE(storage.support.generated);
    EXPECT_EQ(storage.meshes[0].overhang_basic_areas.size(), 20u);
    // The overhang is the slab's first layer minus the pillar.
    EXPECT_NEAR(areaMm2(storage.meshes[0].overhang_basic_areas[15]), 400.0 - 16.0, 8.0);
    EXPECT_TRUE(storage.meshes[0].overhang_basic_areas[14].empty());

    const Polygons keep_off = pillar.offset(700 - 10);
    for (int layer = 0; layer < 20; ++layer)
    {
        SCOPED_TRACE(layer);
        const Polygons support = supportOf(storage, layer);
        if (layer > 13)
        {
            EXPECT_TRUE(support.empty()); // the top distance of one layer, and the slab itself
            continue;
        }
        // Under the slab, not in the pillar's xy distance, and covering the slab but a margin.
        EXPECT_TRUE(support.difference(slab.offset(10)).empty());
        EXPECT_TRUE(support.intersection(keep_off).empty());
        EXPECT_GT(areaMm2(support), 400.0 - 5.4 * 5.4 - 10.0);
    }
    EXPECT_EQ(storage.support.max_filled_layer, 13);
}

TEST(AreaSupport, APartsSupportIsTheSameBesideFarPartsAndKeepsOffNearOnes)
{
    // Each part of a plate reads the model only near its support: parts far
    // away change nothing of it, and a part that its grown support reaches
    // still keeps it at the xy distance.
    const Polygons far_pillar = rectangle(160 * mm, 160 * mm, 164 * mm, 164 * mm);
    const Polygons near_pillar = rectangle(113 * mm, 98 * mm, 117 * mm, 102 * mm); // 3 mm beside the slab
    for (const char* offset : { "0", "6" })
    {
        SCOPED_TRACE(std::string("support offset ") + offset);
        SupportPrint alone(20);
        addT(alone);
        alone.set("support_offset", offset);
        const SliceDataStorage& alone_storage = alone.run();

        SupportPrint plate(20, 3);
        plate.add(0, 14, pillar, 0);
        plate.add(15, 19, slab, 0);
        plate.add(0, 19, far_pillar, 1);
        plate.add(0, 19, near_pillar, 2);
        plate.set("support_offset", offset);
        const SliceDataStorage& plate_storage = plate.run();

        const Polygons keep_off = near_pillar.offset(700 - 10);
        for (int layer = 0; layer < 20; ++layer)
        {
            SCOPED_TRACE(layer);
            const Polygons with_plate = supportOf(plate_storage, layer);
            const Polygons without = supportOf(alone_storage, layer);
            EXPECT_TRUE(with_plate.intersection(keep_off).empty());
            EXPECT_TRUE(with_plate.intersection(far_pillar.offset(5 * mm)).empty());
            // Away from the near pillar (whose shadow the growth does not
            // reach) the lone T's support, to rounding.
            const Polygons beside = near_pillar.offset(8 * mm);
            EXPECT_LT(areaMm2(with_plate.difference(without.offset(20)).difference(beside)), 0.05);
            EXPECT_LT(areaMm2(without.difference(with_plate.offset(20)).difference(beside)), 0.05);
        }
    }
}

TEST(AreaSupport, TheTopDistanceRoundsDownWithRoofsAndUpWithout)
{
    // 0.3 mm is one and a half layers: with roofs 2 layers of gap, without 3.
    for (const bool roofs : { true, false })
    {
        SCOPED_TRACE(roofs);
        SupportPrint print(20);
        addT(print);
        print.set("support_top_distance", "0.3");
        print.set("support_roof_enable", roofs ? "true" : "false");
        const SliceDataStorage& storage = print.run();
        EXPECT_EQ(topSupportLayer(storage), roofs ? 13 : 12);
        if (roofs)
        {
            EXPECT_FALSE(storage.support.supportLayers[13].support_roof.empty());
            EXPECT_TRUE(storage.support.supportLayers[13].support_infill_parts.empty() || areaMm2(storage.support.supportLayers[13].support_roof) > 100.0);
        }
    }
}

TEST(AreaSupport, ANegativeTopOrBottomDistanceIsNoDistance)
{
    // A slab floating over a block, with roofs, bottoms and their skins: a
    // distance below 0 gives what 0 gives (it used to run the roof loops past
    // the last layer).
    const auto supportWith = [](const char* distance) {
        SupportPrint print(30);
        print.set("support_roof_enable", "true");
        print.set("support_bottom_enable", "true");
        print.set("support_interface_top_skin_layer_count", "1");
        print.set("support_interface_bottom_skin_layer_count", "1");
        print.set("support_top_distance", distance);
        print.set("support_bottom_distance", distance);
        print.add(0, 9, slab);
        print.add(20, 29, slab);
        testing::internal::CaptureStderr();
        const SliceDataStorage& storage = print.run();
        const std::string log = testing::internal::GetCapturedStderr();
        std::vector<Polygons> layers;
        for (int layer = 0; layer < 30; ++layer)
        {
            layers.push_back(supportOf(storage, layer));
        }
        return std::make_pair(layers, log);
    };
    const auto [none, quiet] = supportWith("0");
    EXPECT_FALSE(none[15].empty());
    EXPECT_EQ(quiet.find("below 0"), std::string::npos);
    for (const char* negative : { "-1", "-0.3" })
    {
        SCOPED_TRACE(negative);
        const auto [layers, log] = supportWith(negative);
        for (int layer = 0; layer < 30; ++layer)
        {
            EXPECT_NEAR(areaMm2(layers[static_cast<size_t>(layer)]), areaMm2(none[static_cast<size_t>(layer)]), 0.01) << layer;
        }
        EXPECT_NE(log.find(std::string("support_top_distance = ") + negative + " mm is below 0"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("support_bottom_distance = ") + negative + " mm is below 0"), std::string::npos) << log;
    }
}

TEST(AreaSupport, AOneLayerIslandIsRemoved)
{
    // A slab floating z layers above a base leaves one layer of support between them; z + 1 layers leave two.
    for (const int gap : { 2, 3 })
    {
        SCOPED_TRACE(gap);
        SupportPrint print(20);
        print.set("support_bottom_distance", "0");
        print.add(0, 9, slab);
        print.add(10 + gap, 19, slab);
        const SliceDataStorage& storage = print.run();
        if (gap == 2)
        {
            EXPECT_EQ(topSupportLayer(storage), -1);
        }
        else
        {
            EXPECT_FALSE(supportOf(storage, 10).empty());
            EXPECT_FALSE(supportOf(storage, 11).empty());
        }
    }
}

TEST(AreaSupport, BuildplateSupportNeverReappearsAboveTheModel)
{
    // A 10 mm block under half of a floating slab: everywhere stands support on
    // the block, buildplate only beside it.
    const Polygons block = rectangle(90 * mm, 90 * mm, 100 * mm, 110 * mm);
    for (const char* type : { "everywhere", "buildplate" })
    {
        SCOPED_TRACE(type);
        SupportPrint print(30);
        print.set("support_type", type);
        print.add(0, 9, block);
        print.add(25, 29, slab);
        const SliceDataStorage& storage = print.run();
        const Polygons over_block = supportOf(storage, 15).intersection(block);
        if (std::string(type) == "everywhere")
        {
            EXPECT_GT(areaMm2(over_block), 50.0);
            continue;
        }
        double below = 1e18;
        for (int layer = 0; layer < 30; ++layer)
        {
            SCOPED_TRACE(layer);
            const Polygons support = supportOf(storage, layer);
            EXPECT_TRUE(support.intersection(block.offset(-10)).empty());
            EXPECT_LE(areaMm2(support), below + 0.01); // it only shrinks going up
            below = areaMm2(support);
        }
        EXPECT_GT(areaMm2(supportOf(storage, 15)), 40.0);
    }
}

TEST(AreaSupport, RampsNeedSupportOnlyWhenSteeperThanTheSupportAngle)
{
    // A wall 10 mm wide leaning out by one step per layer: 45 degrees steps
    // 0.2 mm, 60 degrees 0.346 mm; the support angle is 50 degrees.
    for (const auto& [degrees, supported] : { std::pair<double, bool>{ 45.0, false }, { 60.0, true } })
    {
        SCOPED_TRACE(degrees);
        SupportPrint print(30);
        const coord_t step = static_cast<coord_t>(std::lround(200.0 * std::tan(degrees * M_PI / 180.0)));
        for (int layer = 0; layer < 30; ++layer)
        {
            print.add(layer, layer, rectangle(90 * mm + layer * step, 90 * mm, 95 * mm + layer * step, 100 * mm));
        }
        const SliceDataStorage& storage = print.run();
        double overhang = 0;
        for (const Polygons& area : storage.meshes[0].overhang_basic_areas)
        {
            overhang += areaMm2(area);
        }
        EXPECT_EQ(overhang > 0.0, supported);
        EXPECT_EQ(topSupportLayer(storage) >= 0, supported);
    }
}

TEST(AreaSupport, ARampAndABridgeGiveTheSameSupportWithOneWorkerOrMany)
{
    const auto build = [](SupportPrint& print) {
        print.set("support_bottom_stair_step_height", "0.6"); // three-layer stairs
        print.set("support_roof_enable", "true");
        print.set("support_bottom_enable", "true");
        print.set("support_interface_top_skin_layer_count", "2");
        print.set("support_top_distance", "0.3");
        print.set("gradual_support_infill_steps", "2");
        // A ramp under a bridge between two piers.
        for (int layer = 0; layer < 40; ++layer)
        {
            print.add(layer, layer, rectangle(60 * mm + layer * 350, 90 * mm, 70 * mm + layer * 350, 110 * mm));
        }
        print.add(0, 29, rectangle(100 * mm, 90 * mm, 104 * mm, 110 * mm));
        print.add(0, 29, rectangle(130 * mm, 90 * mm, 134 * mm, 110 * mm));
        print.add(30, 34, rectangle(100 * mm, 90 * mm, 134 * mm, 110 * mm));
    };
    std::vector<std::vector<Polygons>> results;
    for (const size_t workers : { size_t(0), size_t(6) })
    {
        PoolOfWorkers pool(workers);
        SupportPrint print(40);
        build(print);
        SliceDataStorage& storage = print.run();
        AreaSupport::generateGradualSupport(storage);
        AreaSupport::combineSupportInfillLayers(storage);
        std::vector<Polygons> layers;
        for (const SupportLayer& layer : storage.support.supportLayers)
        {
            Polygons all;
            for (const SupportInfillPart& part : layer.support_infill_parts)
            {
                for (const std::vector<Polygons>& level : part.infill_area_per_combine_per_density)
                {
                    for (const Polygons& area : level)
                    {
                        all.add(area);
                    }
                }
                all.add(part.outline);
            }
            all.add(layer.support_roof);
            all.add(layer.support_bottom);
            all.add(layer.support_roof_skin);
            all.add(layer.support_bottom_skin);
            layers.push_back(all);
        }
        results.push_back(layers);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    size_t filled = 0;
    for (size_t layer = 0; layer < results[0].size(); ++layer)
    {
        EXPECT_EQ(ClipperLib::Paths(results[0][layer].begin(), results[0][layer].end()), ClipperLib::Paths(results[1][layer].begin(), results[1][layer].end())) << "layer " << layer;
        filled += results[0][layer].empty() ? 0 : 1;
    }
    EXPECT_GT(filled, 20u);
}

TEST(AreaSupport, AFractionalTopDistanceGivesAThinnerSkinThatIsNeverMerged)
{
    const struct
    {
        const char* top_distance;
        int thickness;
    } cases[] = {
        { "0.3", 100 }, // one and a half layers: a half-layer skin
        { "0.4", 200 }, // two layers: a full skin
        { "0.1", 100 }, // below one layer: the finishing walk starts at the last layer
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.top_distance);
        SupportPrint print(20);
        addT(print);
        print.set("support_roof_enable", "true");
        print.set("support_top_distance", c.top_distance);
        print.set("support_interface_top_skin_layer_count", "1");
        const SliceDataStorage& storage = print.run();
        EXPECT_EQ(storage.support.roof_skin_layer_thickness, c.thickness);
        bool any_skin = false;
        for (const SupportLayer& layer : storage.support.supportLayers)
        {
            if (! layer.support_roof_skin.empty())
            {
                any_skin = true;
                if (c.thickness != 200)
                {
                    EXPECT_EQ(layer.roof_skin_thickness, c.thickness); // one skin layer: never thickened
                }
            }
        }
        EXPECT_TRUE(any_skin);
    }

    // Finishing: a full-thickness skin with the roof's settings joins the roof; a thin one stays apart.
    for (const int thickness : { 200, 100 })
    {
        SCOPED_TRACE(thickness);
        SupportPrint print(20);
        print.set("support_roof_enable", "true");
        print.set("support_interface_top_skin_layer_count", "1");
        SliceDataStorage& storage = print.build();
        storage.support.roof_skin_layer_thickness = thickness;
        SupportLayer& layer = storage.support.supportLayers[10];
        layer.support_roof = rectangle(0, 0, 10 * mm, 10 * mm);
        layer.support_roof_skin = rectangle(10 * mm, 0, 20 * mm, 10 * mm);
        AreaSupport::finishRoofSkins(storage, storage.meshes[0]);
        EXPECT_EQ(layer.support_roof_skin.empty(), thickness == 200);
        EXPECT_NEAR(areaMm2(layer.support_roof), thickness == 200 ? 200.0 : 100.0, 0.01);
        if (thickness == 100)
        {
            EXPECT_EQ(layer.roof_skin_thickness, 100);
        }
    }
}

TEST(AreaSupport, GradualStepsGiveDensityLevelsAndZeroStepsOneLevel)
{
    for (const int steps : { 0, 2 })
    {
        SCOPED_TRACE(steps);
        SupportPrint print(30);
        print.set("gradual_support_infill_steps", std::to_string(steps));
        print.set("gradual_support_infill_step_height", "1");
        // A slab over a short pillar: the support under the slab ends soonest near its edge.
        print.add(0, 24, pillar);
        print.add(25, 29, slab);
        SliceDataStorage& storage = print.run();
        AreaSupport::generateGradualSupport(storage);
        size_t most_levels = 0;
        for (int layer = 0; layer < 30; ++layer)
        {
            for (const SupportInfillPart& part : storage.support.supportLayers[static_cast<size_t>(layer)].support_infill_parts)
            {
                ASSERT_FALSE(part.infill_area_per_combine_per_density.empty()) << layer;
                most_levels = std::max(most_levels, part.infill_area_per_combine_per_density.size());
                if (steps == 0 && layer > 0) // layer 0 has the extra wall of zigzag support
                {
                    ASSERT_EQ(part.infill_area_per_combine_per_density.size(), 1u);
                    EXPECT_NEAR(areaMm2(part.infill_area_per_combine_per_density[0][0]), areaMm2(part.outline), 0.5);
                }
            }
        }
        EXPECT_EQ(most_levels, steps == 0 ? 1u : 3u);
    }
}

TEST(AreaSupport, StepHeightBelowHalfALayerStillWalksUpOneLayerPerStep)
{
    SupportPrint print(30);
    print.set("gradual_support_infill_steps", "2");
    print.set("gradual_support_infill_step_height", "0.05");
    print.add(0, 24, pillar);
    print.add(25, 29, slab);
    SliceDataStorage& storage = print.run();
    testing::internal::CaptureStderr();
    AreaSupport::generateGradualSupport(storage);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("gradual_support_infill_step_height"), std::string::npos);
    ASSERT_FALSE(storage.support.supportLayers[5].support_infill_parts.empty());
    EXPECT_EQ(storage.support.supportLayers[5].support_infill_parts[0].infill_area_per_combine_per_density.size(), 3u);
}

TEST(AreaSupport, SettingsThatWouldDivideByZeroAreRefusedWithAWarningNamingThem)
{
    const struct
    {
        const char* key;
        const char* value;
        const char* other_key;
        const char* other_value;
    } cases[] = {
        { "support_tower_roof_angle", "0", "support_use_towers", "true" },
        { "support_bottom_stair_step_min_slope", "0", "support_bottom_stair_step_height", "0.6" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        SupportPrint print(30);
        print.set(c.key, c.value);
        print.set(c.other_key, c.other_value);
        print.add(0, 24, pillar);
        print.add(25, 29, slab);
        // A small floating part: a tower candidate.
        print.add(20, 29, rectangle(80 * mm, 80 * mm, 81 * mm, 81 * mm));
        testing::internal::CaptureStderr();
        const SliceDataStorage& storage = print.run();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.key), std::string::npos) << log;
        EXPECT_FALSE(supportOf(storage, 10).empty());
    }
}

TEST(AreaSupport, AnglesWhoseTangentIsBoundlessGiveDefinedSupport)
{
    // tan(90°) × a layer is about 3e18 microns: no offset can take it.
    const auto tSupport = [](const std::map<std::string, std::string>& settings, std::string* log = nullptr) {
        SupportPrint print(20);
        addT(print);
        for (const auto& [key, value] : settings)
        {
            print.set(key, value);
        }
        testing::internal::CaptureStderr();
        const SliceDataStorage& storage = print.run();
        const std::string captured = testing::internal::GetCapturedStderr();
        if (log)
        {
            *log = captured;
        }
        std::vector<double> areas;
        for (int layer = 0; layer < 20; ++layer)
        {
            areas.push_back(areaMm2(supportOf(storage, layer)));
        }
        return areas;
    };
    const std::vector<double> plain = tSupport({});
    ASSERT_GT(plain[10], 300.0);

    // Conical support that would shrink or grow without bound is no conical support.
    for (const char* angle : { "90", "-90", "270" })
    {
        SCOPED_TRACE(angle);
        std::string log;
        const std::vector<double> areas = tSupport({ { "support_conical_enabled", "true" }, { "support_conical_angle", angle } }, &log);
        for (size_t layer = 0; layer < areas.size(); ++layer)
        {
            EXPECT_NEAR(areas[layer], plain[layer], 0.01) << layer;
        }
        EXPECT_NE(log.find("support_conical_angle"), std::string::npos) << log;
    }
    // A support angle of 90 degrees lets every wall step out as far as it likes: nothing needs support.
    for (const char* angle : { "90", "120" })
    {
        SCOPED_TRACE(angle);
        const std::vector<double> areas = tSupport({ { "support_angle", angle } });
        for (size_t layer = 0; layer < areas.size(); ++layer)
        {
            EXPECT_EQ(areas[layer], 0.0) << layer;
        }
    }
}

TEST(AreaSupport, ConicalSupportNarrowsNoFasterThanItCanStand)
{
    // At 89 degrees the support would narrow by 11 mm a layer going down,
    // each layer printed beside the one under it. It narrows by what the
    // support angle lets the model overhang (50 degrees: 0.24 mm a layer).
    // A minimum width of 0 carries no thin part down at full size.
    const std::pair<const char*, const char*> cases[] = { { "89", "1" }, { "89", "0" }, { "60", "1" } };
    for (const auto& [angle, min_width] : cases)
    {
        SCOPED_TRACE(std::string(angle) + " degrees, minimum width " + min_width);
        SupportPrint print(20);
        addT(print);
        print.set("support_conical_enabled", "true");
        print.set("support_conical_angle", angle);
        print.set("support_conical_min_width", min_width);
        testing::internal::CaptureStderr();
        const SliceDataStorage& storage = print.run();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("support_conical_angle"), std::string::npos) << log;
        const double step = (std::tan(50.0 * M_PI / 180.0) - 0.01) * 200;
        for (int layer = 1; layer < 12; ++layer)
        {
            const Polygons here = supportOf(storage, layer);
            const Polygons below = supportOf(storage, layer - 1).unionPolygons(pillar);
            // What lies beyond the layer below grown by one step, less the rounding at its corners.
            const Polygons overhang = here.difference(below.offset(static_cast<int>(step) + 20, ClipperLib::jtMiter)).offset(-60);
            EXPECT_LT(areaMm2(overhang), 0.001) << layer;
            EXPECT_GT(areaMm2(here), areaMm2(supportOf(storage, layer - 1))) << layer; // still conical
        }
    }
}

TEST(AreaSupport, SupportGrownBeyondTheBedIsCutBackToIt)
{
    // Half a line width per step: a kilometre of offset would take millions
    // of steps per layer, and all of it beyond the 220 mm bed would be printed
    // in the air. The support covers the bed and stops half a line width
    // inside its edge, on a rectangular bed and on a round one.
    for (const char* shape : { "rectangular", "elliptic" })
    {
        for (const char* offset : { "1e6", "200" })
        {
            SCOPED_TRACE(std::string(shape) + ", offset " + offset);
            SupportPrint print(20);
            addT(print);
            print.set("support_offset", offset);
            print.set("machine_shape", shape);
            const SliceDataStorage& storage = print.run();
            const Polygons plate = storage.getMachineBorder();
            const double plate_area = areaMm2(plate);
            for (const int layer : { 0, 5, 10 })
            {
                const Polygons support = supportOf(storage, layer);
                EXPECT_GT(areaMm2(support), 0.97 * plate_area) << layer;
                EXPECT_LT(areaMm2(support.difference(plate.offset(-150))), 0.001) << layer; // half the 0.4 mm line, less rounding
            }
        }
    }
    // Support well inside the bed keeps its size.
    SupportPrint small(20);
    addT(small);
    small.set("support_offset", "2");
    const Polygons grown = supportOf(small.run(), 5);
    EXPECT_GT(areaMm2(grown), 22.0 * 22.0);
    EXPECT_LT(areaMm2(grown), 24.0 * 24.0);
}

TEST(AreaSupport, ASmallFloatingPartGetsATowerOfTheTowerDiameter)
{
    // With a sloped roof the tower widens layer by layer, with a flat one it
    // starts at its full diameter; either way it is never wider than that.
    for (const char* roof_angle : { "65", "0" })
    {
        SCOPED_TRACE(roof_angle);
        SupportPrint print(30);
        print.set("support_use_towers", "true");
        print.set("support_xy_distance", "0.2");
        print.set("support_tower_roof_angle", roof_angle);
        print.add(20, 29, rectangle(100 * mm, 100 * mm, 101 * mm, 101 * mm));
        testing::internal::CaptureStderr();
        const SliceDataStorage& storage = print.run();
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(storage.meshes[0].overhang_tower_areas.at(20).empty());
        // Under the 1 mm² part the tower widens to about the 3 mm diameter.
        const double bottom = areaMm2(supportOf(storage, 2));
        EXPECT_GT(bottom, 6.0);
        EXPECT_LT(bottom, 20.0);
        for (int layer = 0; layer < 19; ++layer)
        {
            const AABB box(supportOf(storage, layer));
            EXPECT_LE(box.max.X - box.min.X, 3 * mm + 50) << layer;
            EXPECT_LE(box.max.Y - box.min.Y, 3 * mm + 50) << layer;
            if (std::string(roof_angle) == "0" && layer < 17)
            {
                EXPECT_GE(box.max.X - box.min.X, 3 * mm - 100) << layer; // at full size from the top down
            }
        }
    }
}

TEST(AreaSupport, WallStrutsGoUnderThinFourPointAreasOnly)
{
    Polygons thin = rectangle(0, 0, 10 * mm, 300);
    AreaSupport::addWallStruts(thin, 3 * mm, 3 * mm);
    EXPECT_NEAR(areaMm2(thin), 3.0 + 9.0 - 0.9, 0.05); // the rib and a 3 mm square over its middle
    EXPECT_TRUE(thin.inside(IntPoint(5 * mm, 1400)));

    Polygons six_points;
    six_points.add(Polygon({ IntPoint(0, 0), IntPoint(5 * mm, 0), IntPoint(10 * mm, 0), IntPoint(10 * mm, 300), IntPoint(5 * mm, 300), IntPoint(0, 300) }));
    AreaSupport::addWallStruts(six_points, 3 * mm, 3 * mm);
    EXPECT_NEAR(areaMm2(six_points), 3.0, 0.01);
}

TEST(AreaSupport, JoiningMergesAreasCloserThanTwiceTheJoinDistance)
{
    Polygons here = rectangle(0, 0, 5 * mm, 5 * mm);
    const Polygons above = rectangle(6 * mm, 0, 11 * mm, 5 * mm);
    EXPECT_NEAR(areaMm2(AreaSupport::joinWithLayerAbove(above, here, 0, 0, false, 0, 0)), 50.0, 0.01);
    EXPECT_EQ(AreaSupport::joinWithLayerAbove(above, here, 600, 0, false, 0, 0).size(), 1u);
    EXPECT_EQ(AreaSupport::joinWithLayerAbove(above, here, 400, 0, false, 0, 0).size(), 2u);
    EXPECT_TRUE(AreaSupport::joinWithLayerAbove(Polygons(), Polygons(), 600, 400, true, -100, 1000).empty());
    // Conical: wide areas shrink, a rib narrower than the smallest breadth stays whole.
    Polygons ribbed = rectangle(0, 0, 20 * mm, 20 * mm);
    ribbed.add(rectangle(30 * mm, 0, 30 * mm + 500, 20 * mm));
    const Polygons joined = AreaSupport::joinWithLayerAbove(ribbed, Polygons(), 0, 0, true, -200, 2000);
    EXPECT_NEAR(areaMm2(joined.intersection(rectangle(29 * mm, -1 * mm, 31 * mm, 21 * mm))), 10.0, 0.2);
    EXPECT_NEAR(areaMm2(joined.intersection(rectangle(-1 * mm, -1 * mm, 21 * mm, 21 * mm))), 19.6 * 19.6, 0.5);
}

TEST(AreaSupport, CrossSupportGetsAProviderOnlyWithALineDistance)
{
    for (const char* distance : { "0", "2" })
    {
        SCOPED_TRACE(distance);
        SupportPrint print(20);
        addT(print);
        print.set("support_pattern", "cross");
        print.set("support_line_distance", distance);
        print.set("cross_support_density_image", "/nonexistent/density.png");
        testing::internal::CaptureStderr();
        const SliceDataStorage& storage = print.run();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(storage.support.cross_fill_provider != nullptr, std::string(distance) != "0");
        EXPECT_EQ(log.find("Cannot find density image '/nonexistent/density.png'.") != std::string::npos, std::string(distance) != "0");
    }
}

TEST(AreaSupport, RefinementCombinesThinLayersAndDropsSmallParts)
{
    SupportPrint print(20);
    addT(print);
    print.set("support_infill_sparse_thickness", "0.6"); // three layers at once
    SliceDataStorage& storage = print.run();
    AreaSupport::generateGradualSupport(storage);
    AreaSupport::combineSupportInfillLayers(storage);
    for (int layer = 0; layer <= 12; ++layer)
    {
        SCOPED_TRACE(layer);
        const std::vector<SupportInfillPart>& parts = storage.support.supportLayers[static_cast<size_t>(layer)].support_infill_parts;
        ASSERT_FALSE(parts.empty());
        const std::vector<Polygons>& level = parts[0].infill_area_per_combine_per_density.at(0);
        if (layer % 3 == 0 && layer > 0)
        {
            ASSERT_EQ(level.size(), 3u);
            EXPECT_GT(areaMm2(level[2]), 100.0); // printed once for three layers
        }
        else
        {
            EXPECT_EQ(level.size(), 1u);
            if (layer > 0 && layer < 12)
            {
                EXPECT_LT(areaMm2(level[0]), 10.0); // moved up into the thicker layer
            }
        }
    }

    // A part without walls no larger than a line width squared goes; one with a wall stays.
    SupportLayer& layer = storage.support.supportLayers[0];
    layer.support_infill_parts.clear();
    layer.support_infill_parts.emplace_back(PolygonsPart(rectangle(0, 0, 400, 400)), 400, true, 0);
    layer.support_infill_parts.back().infill_area_per_combine_per_density = { { rectangle(0, 0, 400, 400) } };
    layer.support_infill_parts.emplace_back(PolygonsPart(rectangle(0, 0, 400, 400)), 400, true, 1);
    AreaSupport::removeSmallSupportInfillParts(storage);
    ASSERT_EQ(layer.support_infill_parts.size(), 1u);
    EXPECT_EQ(layer.support_infill_parts[0].wall_count, 1);
}

} // namespace plyra::test
