#include "geometry/geometry_error.h"
#include "support/tree/tree_model_volumes.h"
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace plyra
{
namespace
{

const IntPoint table_centre(test::TablePrint::x0 + test::TablePrint::size / 2, test::TablePrint::y0 + test::TablePrint::size / 2);
const IntPoint leg_centre(test::TablePrint::x0 + test::TablePrint::leg / 2, test::TablePrint::y0 + test::TablePrint::leg / 2);

std::unique_ptr<TreeModelVolumes> volumesOf(const SliceDataStorage& storage, coord_t min_offset_per_step = 200)
{
    const TreeSupportSettings config(storage.meshes[0]);
    return std::make_unique<TreeModelVolumes>(storage, config.move_limit, config.move_limit_slow, min_offset_per_step, 0);
}

TEST(TreeModelVolumes, CeilRadiusStepsFromTheTipRadius)
{
    test::TablePrint table;
    table.set("support_tree_tip_diameter", "0.6");
    SliceDataStorage& storage = table.build();
    const auto volumes = volumesOf(storage);
    const std::pair<coord_t, coord_t> cases[] = { { 0, 0 }, { 1, 300 }, { 300, 300 }, { 301, 900 }, { 900, 900 }, { 901, 1500 }, { 1501, 2250 }, { 2251, 3375 } };
    for (const auto& [radius, expected] : cases)
    {
        EXPECT_EQ(volumes->ceilRadius(radius), expected) << radius;
    }

    test::TablePrint wide;
    wide.set("support_tree_tip_diameter", "3.2");
    wide.set("support_tree_branch_diameter", "4");
    EXPECT_EQ(volumesOf(wide.build())->ceilRadius(1700), 2250); // no midpoint above a tip of 1500 or more
}

TEST(TreeModelVolumes, RadiiBetweenTheTipRadiiAreSkippedAfterPrecalculation)
{
    // One tip layer: the tip radii are 300 and 1500, so 900 is never needed.
    test::TablePrint table;
    table.set("support_tree_tip_diameter", "0.6");
    table.set("layer_height", "1");
    table.set("support_line_width", "2.4");
    table.set("support_xy_overrides_z", "xy_overrides_z");
    SliceDataStorage& storage = table.build();
    const auto volumes = volumesOf(storage);
    ASSERT_EQ(volumes->currentSettings().tip_layers, 1u);
    EXPECT_EQ(volumes->ceilRadius(301), 900);
    volumes->precalculate(0);
    EXPECT_EQ(volumes->ceilRadius(301), 1500);
    EXPECT_EQ(volumes->ceilRadius(300), 300);
}

TEST(TreeModelVolumes, CollisionKeepsTheFullOrTheMinimumXYDistanceFromTheModel)
{
    test::TablePrint table;
    SliceDataStorage& storage = table.build();
    const auto volumes = volumesOf(storage);
    ASSERT_EQ(volumes->minimumXYDistance(), 400);
    ASSERT_EQ(volumes->xyDistanceDelta(), 400);
    const coord_t leg_edge = test::TablePrint::x0 + test::TablePrint::leg;
    const auto reaches = [&](const Polygons& area, coord_t distance) { return area.inside(IntPoint(leg_edge + distance, leg_centre.Y)); };

    // Radius 0 is looked up as the bare xy distance, not rounded to a tip radius.
    const Polygons& full = volumes->getCollision(0, 5, false);
    EXPECT_TRUE(reaches(full, 790));
    EXPECT_FALSE(reaches(full, 810));
    const Polygons& minimum = volumes->getCollision(0, 5, true);
    EXPECT_TRUE(reaches(minimum, 390));
    EXPECT_FALSE(reaches(minimum, 410));
    const Polygons& tip = volumes->getCollision(1, 5, true); // rounded up to the tip radius 400
    EXPECT_TRUE(reaches(tip, 790));
    EXPECT_FALSE(reaches(tip, 810));

    // The top distance: the layer under the table top keeps the centre out; two layers below it does not.
    EXPECT_TRUE(volumes->getCollision(400, table.legs_top, true).inside(table_centre));
    EXPECT_FALSE(volumes->getCollision(400, table.legs_top - 1, true).inside(table_centre));
    // Outside the bed is always collision.
    EXPECT_TRUE(volumes->getCollision(400, 3, true).inside(IntPoint(-5000, 5000)));
}

TEST(TreeModelVolumes, LayerZeroAvoidanceAndWallRestrictionAreTheCollision)
{
    test::TablePrint table;
    SliceDataStorage& storage = table.build();
    const auto volumes = volumesOf(storage);
    for (const AvoidanceKind kind : { AvoidanceKind::SlowMove, AvoidanceKind::FastMoveNoHoles, AvoidanceKind::FastMove, AvoidanceKind::CollisionOnly })
    {
        EXPECT_EQ(&volumes->getAvoidance(700, 0, kind, false, true), &volumes->getCollision(700, 0, true));
        EXPECT_EQ(&volumes->getAvoidance(700, 0, kind, true, false), &volumes->getCollision(700, 0, false));
    }
    EXPECT_EQ(&volumes->getWallRestriction(700, 0, true), &volumes->getCollision(700, 0, true));
    // Collision-only avoidance below the highest blocker-free layer is the collision itself.
    EXPECT_EQ(volumes->highestBlockerFreeLayer(), table.layer_count - 1);
    EXPECT_EQ(&volumes->getAvoidance(700, 6, AvoidanceKind::CollisionOnly, true, true), &volumes->getCollision(volumes->ceilRadius(700), 6, true));
    // Above the increase-until radius there is no hole-free variant.
    const coord_t large = volumes->currentSettings().grow_radius_cap + volumes->xyDistanceDelta();
    EXPECT_EQ(&volumes->getAvoidance(large, 6, AvoidanceKind::FastMoveNoHoles, false, true), &volumes->getAvoidance(large, 6, AvoidanceKind::FastMove, false, true));
}

TEST(TreeModelVolumes, AvoidanceHoldsTheCollisionAndLingersAboveOverhangs)
{
    test::TablePrint table;
    SliceDataStorage& storage = table.build();
    const auto volumes = volumesOf(storage);
    volumes->precalculate(table.legs_top - 1);
    const int above_table = table.layer_count + 2;
    for (const AvoidanceKind kind : { AvoidanceKind::SlowMove, AvoidanceKind::FastMoveNoHoles, AvoidanceKind::FastMove })
    {
        const Polygons& under = volumes->getAvoidance(400, table.legs_top - 1, kind, false, true);
        EXPECT_TRUE(volumes->getCollision(400, table.legs_top - 1, true).difference(under).area() < 1e3) << static_cast<int>(kind);
        EXPECT_FALSE(under.inside(table_centre)) << static_cast<int>(kind);
        EXPECT_TRUE(under.inside(leg_centre));
        // A branch above the table cannot get down through it within a few layers.
        EXPECT_FALSE(volumes->getCollision(400, above_table, true).inside(table_centre));
        EXPECT_TRUE(volumes->getAvoidance(400, above_table, kind, false, true).inside(table_centre)) << static_cast<int>(kind);
    }
    // A layer above the precalculated ones is computed on demand and stays cached.
    const Polygons& above = volumes->getAvoidance(400, table.layer_count + 2, AvoidanceKind::FastMove, false, true);
    EXPECT_TRUE(above.inside(leg_centre));
    EXPECT_EQ(&above, &volumes->getAvoidance(400, table.layer_count + 2, AvoidanceKind::FastMove, false, true));
}

TEST(TreeModelVolumes, KindsThatMoveAlikeShareOneAvoidanceAndOthersDoNot)
{
    // The fixture's slow move is shorter than its fast one; with equal angles
    // the kinds that keep out of the same collision are one area.
    for (const bool equal_moves : { false, true })
    {
        test::TablePrint table;
        if (equal_moves)
        {
            table.set("support_tree_angle_slow", "60");
        }
        SliceDataStorage& storage = table.build();
        const auto volumes = volumesOf(storage);
        volumes->precalculate(table.layer_count - 1);
        const int layer = table.legs_top - 1;
        const coord_t small = 400;
        const coord_t large = volumes->currentSettings().grow_radius_cap + volumes->xyDistanceDelta();
        const auto avoidance = [&](coord_t radius, AvoidanceKind kind) -> const Polygons& { return volumes->getAvoidance(radius, layer, kind, false, true); };

        // Small radii: slow keeps out of the hole-free collision like the hole-free kind.
        EXPECT_EQ(equal_moves, &avoidance(small, AvoidanceKind::SlowMove) == &avoidance(small, AvoidanceKind::FastMoveNoHoles));
        EXPECT_NE(&avoidance(small, AvoidanceKind::SlowMove), &avoidance(small, AvoidanceKind::FastMove));
        // Large radii: no hole-free variant, so slow and fast differ only by their move.
        EXPECT_EQ(equal_moves, &avoidance(large, AvoidanceKind::SlowMove) == &avoidance(large, AvoidanceKind::FastMove));
        EXPECT_EQ(&avoidance(large, AvoidanceKind::FastMoveNoHoles), &avoidance(large, AvoidanceKind::FastMove));
        if (! equal_moves)
        {
            // Some layers above the table top a slow branch cannot yet get
            // round it where a fast one can: a band along the edge avoided
            // by slow branches only.
            const int above = table.layer_count + 6;
            const auto over_top = [&](coord_t radius, AvoidanceKind kind) { return volumes->getAvoidance(radius, above, kind, false, true).intersection(test::TablePrint::top()).area(); };
            EXPECT_GT(over_top(large, AvoidanceKind::SlowMove), over_top(large, AvoidanceKind::FastMove) + 1e7);
            EXPECT_GT(over_top(small, AvoidanceKind::SlowMove), over_top(small, AvoidanceKind::FastMoveNoHoles) + 1e7);
        }
    }
}

TEST(TreeModelVolumes, RadiusZeroPlaceableAreasLieOnTheModelAndNeverOnLayerZero)
{
    test::TablePrint table;
    table.set("support_type", "everywhere");
    SliceDataStorage& storage = table.build();
    const auto volumes = volumesOf(storage);
    EXPECT_TRUE(volumes->getPlaceableAreas(0, 0).empty());
    EXPECT_TRUE(volumes->getPlaceableAreas(0, 5).empty()); // a leg's top is under the table
    // The table's top surface carries branches standing the bottom distance
    // (one layer) above it.
    const int resting = table.layer_count + 1;
    EXPECT_TRUE(volumes->getPlaceableAreas(0, table.layer_count).empty());
    EXPECT_TRUE(volumes->getPlaceableAreas(0, resting).inside(table_centre));
    const Polygons& wide = volumes->getPlaceableAreas(1000, resting);
    EXPECT_TRUE(wide.inside(table_centre));
    EXPECT_LT(wide.area(), volumes->getPlaceableAreas(0, resting).area());
    // A wider branch on layer 0 gets the bed's surroundings minus its collision.
    EXPECT_FALSE(volumes->getPlaceableAreas(1000, 0).inside(table_centre));
    // Above the table a branch cannot reach the bed but can rest on the table.
    EXPECT_TRUE(volumes->getAvoidance(400, resting, AvoidanceKind::FastMove, false, true).inside(table_centre));
    EXPECT_FALSE(volumes->getAvoidance(400, resting, AvoidanceKind::FastMove, true, true).inside(table_centre));
}

TEST(TreeModelVolumes, QueriesThatNothingStoresReturnInsteadOfWaiting)
{
    test::TablePrint table;
    SliceDataStorage& storage = table.build();
    const auto volumes = volumesOf(storage);
    // During precalculation a build-plate-only group computes its radius-0
    // collision without placeable areas.
    volumes->precalculate(table.legs_top);
    EXPECT_TRUE(volumes->getPlaceableAreas(0, 3).empty());
    EXPECT_TRUE(volumes->getPlaceableAreas(0, 0).empty());
    EXPECT_TRUE(volumes->getPlaceableAreas(0, -2).empty());
    EXPECT_TRUE(volumes->getAccumulatedPlaceable0(0).inside(table_centre)); // the bed
    EXPECT_TRUE(volumes->getAccumulatedPlaceable0(-1).inside(table_centre));
    EXPECT_TRUE(volumes->getCollision(400, -1, true).empty());
    EXPECT_FALSE(volumes->getAccumulatedPlaceable0(4).empty());
}

TEST(TreeModelVolumes, AZeroStepShrinksAvoidanceInOneOffset)
{
    test::TablePrint table;
    table.set("support_xy_distance", "0");
    table.set("support_xy_distance_overhang", "0");
    table.set("min_feature_size", "0.2");
    table.set("support_tree_tip_diameter", "0");
    SliceDataStorage& storage = table.build();
    const auto volumes = volumesOf(storage, 0);
    ASSERT_EQ(volumes->minimumXYDistance(), 0);
    const Polygons& avoidance = volumes->getAvoidance(0, 6, AvoidanceKind::FastMove, false, true);
    EXPECT_TRUE(avoidance.inside(leg_centre));
    EXPECT_FALSE(avoidance.inside(table_centre));
}

TEST(TreeModelVolumes, BlockersMakeCollisionOnlyAvoidanceDifferFromTheCollision)
{
    test::TablePrint table;
    table.set("support_type", "everywhere");
    SliceDataStorage& storage = table.build();
    const Polygons blocked = test::rectangle(60000, 60000, 70000, 70000);
    storage.support.supportLayers[4].anti_overhang_area = blocked;
    const auto volumes = volumesOf(storage);
    EXPECT_EQ(volumes->highestBlockerFreeLayer(), 3);
    EXPECT_TRUE(volumes->getCollision(0, 4, true).inside(IntPoint(65000, 65000)));
    EXPECT_FALSE(volumes->getCollision(0, 5, true).inside(IntPoint(65000, 65000)));
    // Above the blocker a branch over it can no longer reach the bed there.
    const Polygons& avoidance = volumes->getAvoidance(400, 6, AvoidanceKind::CollisionOnly, true, true);
    EXPECT_TRUE(avoidance.inside(IntPoint(65000, 65000)));
    EXPECT_FALSE(avoidance.inside(table_centre));
    EXPECT_FALSE(volumes->getAccumulatedPlaceable0(6).inside(IntPoint(65000, 65000)));
    EXPECT_TRUE(volumes->getAccumulatedPlaceable0(6).inside(table_centre));
}

TEST(TreeModelVolumes, WallRestrictionIsTheModelOverlappingTheCollisionBelow)
{
    test::TablePrint table;
    SliceDataStorage& storage = table.build();
    const auto volumes = volumesOf(storage);
    const Polygons& plain = volumes->getWallRestriction(400, 6, false);
    const Polygons& minimum = volumes->getWallRestriction(400, 6, true);
    EXPECT_TRUE(plain.inside(leg_centre));
    EXPECT_TRUE(minimum.inside(leg_centre));
    EXPECT_GT(plain.area(), minimum.area());
    EXPECT_FALSE(plain.inside(table_centre));
}

TEST(TreeModelVolumes, AnErrorInsideAParallelComputationReachesTheCaller)
{
    test::TablePrint table;
    SliceDataStorage& storage = table.build();
    // Coordinates beyond what the clipping library accepts, united on a pool thread.
    storage.support.supportLayers[2].anti_overhang_area = test::rectangle(0, 0, 1000, 1000);
    storage.support.supportLayers[2].anti_overhang_area.add(test::rectangle(0, 0, coord_t(1) << 62, coord_t(1) << 62));
    EXPECT_THROW(volumesOf(storage), GeometryError);
}

//! Every query kind over a few radii and layers, in a fixed order.
std::vector<Polygons> everyAnswer(TreeModelVolumes& volumes, int top_layer)
{
    std::vector<Polygons> answers;
    for (const coord_t radius : { coord_t(0), coord_t(400), coord_t(1100), coord_t(2000) })
    {
        for (const int layer : { 0, 1, top_layer / 2, top_layer })
        {
            answers.push_back(volumes.getCollision(radius, layer, false));
            answers.push_back(volumes.getCollision(radius, layer, true));
            answers.push_back(volumes.getCollisionHolefree(radius, layer));
            for (const AvoidanceKind kind : { AvoidanceKind::SlowMove, AvoidanceKind::FastMoveNoHoles, AvoidanceKind::FastMove, AvoidanceKind::CollisionOnly })
            {
                answers.push_back(volumes.getAvoidance(radius, layer, kind, false, true));
                answers.push_back(volumes.getAvoidance(radius, layer, kind, true, false));
            }
            answers.push_back(volumes.getPlaceableAreas(radius, layer));
            answers.push_back(volumes.getWallRestriction(radius, layer, false));
            answers.push_back(volumes.getWallRestriction(radius, layer, true));
            answers.push_back(volumes.getAccumulatedPlaceable0(layer));
        }
    }
    return answers;
}

std::vector<Polygons> answersWithWorkers(size_t workers, bool concurrent_queries)
{
    test::PoolOfWorkers pool(workers);
    test::TablePrint table;
    table.set("support_type", "everywhere");
    SliceDataStorage& storage = table.build();
    storage.support.supportLayers[6].anti_overhang_area = test::rectangle(60000, 60000, 70000, 70000);
    const auto volumes = volumesOf(storage);
    const int top = table.layer_count + 3; // above the precalculated layers: computed on demand
    volumes->precalculate(table.legs_top - 2);
    if (concurrent_queries)
    {
        // Several threads miss overlapping keys at once.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back([&] { everyAnswer(*volumes, top); });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
    }
    return everyAnswer(*volumes, top);
}

TEST(TreeModelVolumes, EightWorkersOnOverlappingKeysAnswerAsOneWorker)
{
    const std::vector<Polygons> one = answersWithWorkers(0, false);
    const std::vector<Polygons> eight = answersWithWorkers(7, true);
    ASSERT_EQ(one.size(), eight.size());
    for (size_t i = 0; i < one.size(); ++i)
    {
        EXPECT_TRUE(one[i].samePaths(eight[i])) << "answer " << i;
    }
}

} // namespace
} // namespace plyra
