// Tests of the two prime towers: their geometry, and what they add to a layer plan.
#include "export/gcode_export.h"
#include "layers/plate_limits.h"
#include "layers/prime_tower.h"
#include "layers/ring_prime_tower.h"
#include "plan/layer_plan.h"
#include "testsupport/layer_plan_fixture.h"
#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plyra::test
{
namespace
{

/*!
 * The layer plan fixture's print (two extruders) with a 20 mm square prime
 * tower from (80, 100) to (100, 120) mm: three rings of 0.4 mm per extruder.
 */
class Towers : public LayerPlanFixture
{
public:
    // Only handed on to addToGcode; the tests read their results from the layer plan, not from
    // this exporter.
    GCodeExport gcode;

    void SetUp() override
    {
        // The base values go in first, so that a key set by both ends up with the value from the
        // list below.
        LayerPlanFixture::SetUp();
        // The position names the tower's largest X and smallest Y: X 100 with size 20 spans 80 to
        // 100 mm, while Y 100 spans 100 to 120 mm. Base, brim, purge and pre-wipe start switched
        // off, so a test that needs one sets it before building its tower.
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 { "prime_tower_enable", "true" }, { "prime_tower_size", "20" }, { "prime_tower_line_count", "3" }, { "prime_tower_line_width", "0.4" },
                 { "prime_tower_position_x", "100" }, { "prime_tower_position_y", "100" }, { "prime_tower_circular", "false" },
                 { "prime_tower_height_type", "normal" }, { "prime_tower_wipe_enabled", "true" }, { "machine_nozzle_size", "0.4" },
                 { "prime_tower_base_size", "0" }, { "prime_tower_base_height", "0" }, { "prime_tower_base_curve_magnitude", "1" },
                 { "prime_tower_brim_enable", "false" }, { "dual_pre_wipe", "false" }, { "prime_tower_purge_volume", "0" }, { "wall_0_extruder_nr", "0" },
                 { "layer_height", "0.2" }, { "layer_height_0", "0.2" } })
        {
            meshgroup.setSetting(key, value);
        }
        // Speed and flow are plain fields of the train, so they are written directly rather than
        // through setSetting. The purge test relies on the speed of 10 mm/s.
        for (int extruder_nr = 0; extruder_nr < 2; ++extruder_nr)
        {
            meshgroup.extruders[extruder_nr]->speed_prime_tower = 10;
            meshgroup.extruders[extruder_nr]->prime_tower_flow = 1.0;
        }
    }

    //! A third train like the other two; call before the storage is made.
    void addThirdExtruder()
    {
        // The count and the train in slot 2 belong together. The line width is a field in microns,
        // so 400 matches the 0.4 mm given as a setting to the others.
        meshgroup.setSetting("machine_extruder_count", "3");
        meshgroup.extruders[2] = std::make_unique<ExtruderTrain>(2, &meshgroup);
        meshgroup.extruders[2]->prime_tower_line_width = 400;
        meshgroup.extruders[2]->initial_layer_line_width_factor = 1.0;
    }

    //! The nested tower of a new storage, with its geometry built.
    PrimeTower& nestedTower(int last_multi_extruder_layer = 10)
    {
        // Settings have to be in place before this call. As each call makes a new storage, a tower
        // reference from an earlier call should not be used after the next one.
        makeStorage();
        // Normally computeExtruderPrintHeights finds this layer. That stage does not run here, so
        // the value is put in by hand.
        storage->last_multi_extruder_layer = last_multi_extruder_layer;
        PrimeTower& tower = storage->primeTower;
        // The outline comes before the test of enabled, and the geometry steps run only for an
        // enabled tower. A disabled one is returned without them, which is why tests assert
        // enabled before looking at rings.
        tower.generateOutline(*storage);
        if (tower.enabled)
        {
            tower.generateRings(*storage);
            tower.placeStartLocations();
            tower.generateBase(*storage);
        }
        return tower;
    }

    //! The ring tower of a new storage, with its geometry built.
    RingPrimeTower& ringTower(int last_multi_extruder_layer = 10)
    {
        // The type stays set in the shared mesh group after this returns. A test that builds a
        // nested tower afterwards has to set it back to "nested" itself.
        meshgroup.setSetting("prime_tower_type", "ring");
        makeStorage();
        storage->last_multi_extruder_layer = last_multi_extruder_layer;
        RingPrimeTower& tower = storage->ringPrimeTower;
        if (tower.enabled)
        {
            tower.generateRings(*storage);
            tower.placeWipeLocations(*storage);
            tower.generateBase(*storage);
        }
        return tower;
    }

    // A storage must exist already, and the extruder list must not be empty because its first
    // entry becomes the starting extruder. Layers are 200 microns thick and z is the top of the
    // layer: layer 3 gets 200 * 4 = 800.
    std::unique_ptr<LayerPlan> plan(int layer_nr, std::vector<int> extruders = { 0, 1 })
    {
        return std::make_unique<LayerPlan>(nullptr, *storage, layer_nr, 200 * (layer_nr + 1), 200, extruders.front(), extruders, cooling, ECombingMode::OFF, 400, 100, 625);
    }
};

//! The printed prime tower paths of a plan.
std::vector<const GCodePath*> towerPaths(const LayerPlan& plan)
{
    // The result points into the plan's own paths, so the plan has to outlive it.
    std::vector<const GCodePath*> paths;
    for (const ExtruderPlan& extruder_plan : plan.extruder_plans)
    {
        for (const GCodePath& path : extruder_plan.paths)
        {
            // A path can exist without points, for instance when nothing was added to it yet;
            // counting it would make a layer look as if the tower had been printed.
            if (path.config->type == PrintFeatureType::PrimeTower && ! path.points.empty())
            {
                paths.push_back(&path);
            }
        }
    }
    return paths;
}

//! The area of the largest ring of a set (the outer one).
double outerArea(const Polygons& rings)
{
    // Starting from zero makes an empty set give 0 instead of failing.
    double largest = 0;
    for (size_t idx = 0; idx < rings.size(); ++idx)
    {
        largest = std::max(largest, rings[idx].area());
    }
    return largest;
}

// With one extruder the order lists it twice, so it prints 2 * 3 = 6 rings. The filled first layer
// goes from the side to the centre: 10 mm / 0.4 mm = 25 rings.
TEST_F(Towers, ASingleExtruderGetsTwiceTheRingsAndAFullFirstLayer)
{
    meshgroup.setSetting("machine_extruder_count", "1");
    const PrimeTower& tower = nestedTower();
    ASSERT_TRUE(tower.enabled);
    EXPECT_EQ(tower.extruder_order, (std::vector<int>{ 0, 0 }));
    EXPECT_EQ(tower.rings_per_extruder[0].polygons.size(), 6u);
    // The first layer is filled: rings 0.4 mm apart all the way into the 20 mm square.
    ASSERT_EQ(tower.first_layer_fill.size(), 2u);
    EXPECT_EQ(tower.first_layer_fill[0].polygons.size(), 25u);
    EXPECT_EQ(tower.start_locations.size(), 21u);
    // Half the size is taken from X and added to Y: 100 - 10 = 90 mm and 100 + 10 = 110 mm.
    EXPECT_EQ(tower.centre, IntPoint(90000, 110000));
}

// The outer wall extruder moves to the front of the order and the others follow by number, giving
// 1, 0, 2. The rings nest in that order, so the largest ring of each extruder has to be smaller
// than that of the one before.
TEST_F(Towers, EveryExtruderOfThreeGetsItsOwnRingsTheOuterWallExtruderOutermost)
{
    // Has to precede nestedTower, which makes the storage.
    addThirdExtruder();
    meshgroup.setSetting("wall_0_extruder_nr", "1");
    const PrimeTower& tower = nestedTower();
    ASSERT_TRUE(tower.enabled);
    EXPECT_EQ(tower.extruder_order, (std::vector<int>{ 1, 0, 2 }));
    ASSERT_EQ(tower.rings_per_extruder.size(), 3u);
    const double area_1 = outerArea(tower.rings_per_extruder[1].polygons);
    const double area_0 = outerArea(tower.rings_per_extruder[0].polygons);
    const double area_2 = outerArea(tower.rings_per_extruder[2].polygons);
    for (int extruder_nr = 0; extruder_nr < 3; ++extruder_nr)
    {
        EXPECT_EQ(tower.rings_per_extruder[extruder_nr].polygons.size(), 3u) << extruder_nr;
    }
    EXPECT_GT(area_1, area_0);
    EXPECT_GT(area_0, area_2);
}

TEST_F(Towers, AZeroLineWidthLeavesRingsAndBaseOutInsteadOfLoopingOrDividingByZero)
{
    meshgroup.setSetting("prime_tower_brim_enable", "true");
    meshgroup.setSetting("prime_tower_base_size", "5");
    meshgroup.setSetting("prime_tower_base_height", "1");
    // Only the second extruder loses its width, so the checks can show that the first keeps its
    // rings and base. The entries of the second stay in the lists but are empty, which keeps
    // indexing by extruder number valid.
    meshgroup.extruders[1]->prime_tower_line_width = 0;
    // Capturing starts before the tower is built, because the message naming the setting is
    // written during the building.
    testing::internal::CaptureStderr();
    const PrimeTower& tower = nestedTower();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tower.rings_per_extruder[1].polygons.empty());
    EXPECT_FALSE(tower.rings_per_extruder[0].polygons.empty());
    EXPECT_TRUE(tower.first_layer_fill[1].polygons.empty());
    ASSERT_EQ(tower.base_outlines.size(), 2u);
    EXPECT_FALSE(tower.base_outlines[0].empty());
    EXPECT_TRUE(tower.base_outlines[1].empty());
    EXPECT_NE(log.find("prime_tower_line_width"), std::string::npos) << log;
}

TEST_F(Towers, TheBaseNarrowsWithHeight)
{
    meshgroup.setSetting("prime_tower_brim_enable", "true");
    meshgroup.setSetting("prime_tower_base_size", "5");
    meshgroup.setSetting("prime_tower_base_height", "1");
    const PrimeTower& tower = nestedTower();
    // 5 mm × (1 - u / 1 mm) in whole 0.4 mm rings at u = 0, 0.2, 0.4, 0.6 and 0.8 mm.
    ASSERT_EQ(tower.base_rings[0].size(), 5u);
    // The width left is divided by 0.4 mm and rounded down: 5 / 0.4 = 12.5 gives 12, 4 / 0.4 gives
    // 10, 3 / 0.4 = 7.5 gives 7, 2 / 0.4 gives 5 and 1 / 0.4 = 2.5 gives 2. At a height of 1 mm
    // nothing is left, hence five layers.
    const std::vector<size_t> ring_counts = { 12, 10, 7, 5, 2 };
    for (size_t layer = 0; layer < 5; ++layer)
    {
        EXPECT_EQ(tower.base_rings[0][layer].size(), ring_counts[layer]) << layer;
        // The base grows outward from the tower's right side at 100 mm: 12 rings reach 100000 +
        // 4800 = 104800. The tolerance of 20 microns allows for rounding in the offsets.
        EXPECT_NEAR(AABB(tower.base_outlines[0][layer]).max.X, 100000 + 400 * static_cast<coord_t>(ring_counts[layer]), 20) << layer;
    }
}

// The last layer with two extruders is 4 here, so layer 5 still gets a tower and layer 6 does not.
TEST_F(Towers, TheNestedTowerIsAddedOncePerExtruderAndLayerWithinItsHeight)
{
    const PrimeTower& tower = nestedTower(4);
    struct Case
    {
        int layer;
        bool added;
    };
    // Up to one layer above the last layer with two extruders, never on raft layers.
    for (const Case& c : { Case{ -2, false }, Case{ 0, true }, Case{ 5, true }, Case{ 6, false } })
    {
        SCOPED_TRACE(c.layer);
        std::unique_ptr<LayerPlan> layer_plan = plan(c.layer);
        // The last two arguments are the extruder before and the extruder now. Equal numbers mean
        // no switch, and the tower is still added.
        tower.addToGcode(*storage, *layer_plan, gcode, 0, 0);
        const size_t paths = towerPaths(*layer_plan).size();
        EXPECT_EQ(paths > 0, c.added);
        tower.addToGcode(*storage, *layer_plan, gcode, 0, 0);
        EXPECT_EQ(towerPaths(*layer_plan).size(), paths); // a second call adds nothing
    }

    // At full height the limit of layer 4 + 1 no longer applies, so even layer 50 gets a tower.
    // The setting is changed before a new tower is built.
    meshgroup.setSetting("prime_tower_height_type", "full");
    const PrimeTower& full = nestedTower(4);
    std::unique_ptr<LayerPlan> high = plan(50);
    full.addToGcode(*storage, *high, gcode, 0, 0);
    EXPECT_FALSE(towerPaths(*high).empty());
}

TEST_F(Towers, TheNestedTowerStartsFromAPointBesideItAndWipesAfterASwitch)
{
    PrimeTower& tower = nestedTower();
    std::unique_ptr<LayerPlan> layer_plan = plan(3);
    // The plan starts with extruder 0, so this switch matches the pair 0, 1 passed to addToGcode
    // below.
    layer_plan->setExtruder(1);
    // Points planned up to and including the switch are counted here and cut off below, so that
    // the first travel found belongs to the tower.
    const size_t before = plannedPoints(*layer_plan).size();
    tower.addToGcode(*storage, *layer_plan, gcode, 0, 1);
    // The first travel goes to a start point outside the footprint, the last one to the centre.
    const std::vector<PlannedPoint> all_points = plannedPoints(*layer_plan);
    const std::vector<PlannedPoint> points(all_points.begin() + static_cast<std::ptrdiff_t>(before), all_points.end());
    ASSERT_FALSE(points.empty());
    const auto first_travel = std::find_if(points.begin(), points.end(), [](const PlannedPoint& p) { return ! p.extruded; });
    ASSERT_NE(first_travel, points.end());
    EXPECT_FALSE(tower.outline.inside(first_travel->point));
    EXPECT_EQ(points.back().point, tower.wipe_point);

    // Fewer start locations than the count asked for: the index wraps at those there are.
    tower.start_locations.resize(3);
    std::unique_ptr<LayerPlan> later = plan(7);
    tower.addToGcode(*storage, *later, gcode, 1, 1);
    EXPECT_FALSE(towerPaths(*later).empty());
    // Without start locations there is no point to approach from, but the rings must still be
    // printed.
    tower.start_locations.clear();
    std::unique_ptr<LayerPlan> none = plan(8);
    tower.addToGcode(*storage, *none, gcode, 1, 1);
    EXPECT_FALSE(towerPaths(*none).empty());
}

// The boundary itself counts as full: at 2.4 mm the rings from both sides just meet, and one
// micron more makes the tower hollow.
TEST_F(Towers, TheRingTowerIsHollowOnlyWhenItsRingsLeaveRoom)
{
    struct Case
    {
        const char* size;
        bool hollow;
    };
    // Three rings of 0.4 mm from each side: 2.4 mm.
    for (const Case& c : { Case{ "2.4", false }, Case{ "2.401", true } })
    {
        SCOPED_TRACE(c.size);
        meshgroup.setSetting("prime_tower_size", c.size);
        EXPECT_EQ(ringTower().hollow, c.hollow);
    }
}

// The far corner at (195, 195) lies 95 mm from the centre on both axes, so 95 * √2 = 134.35 mm
// away. Less the radius of 100 mm, that is the 34.35 mm in the ring tower's message.
TEST_F(Towers, OnARoundPlateATowerInTheCornerIsRefusedThoughItFitsTheRectangle)
{
    // The 200 mm plate's circle: the corner tower from X 175 to 195 and Y 175
    // to 195 reaches 134.35 mm from the centre.
    const struct
    {
        const char* shape;
        const char* x;
        const char* y;
        bool refused;
    } cases[] = {
        { "elliptic", "195", "175", true },
        { "rectangular", "195", "175", false },
        { "elliptic", "100", "100", false },
    };
    // What the check reads besides the tower: the heads in use and their offsets.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
             { "machine_start_gcode", "G28" }, { "machine_use_extruder_offset_to_offset_coords", "false" }, { "magic_mesh_surface_mode", "normal" },
             { "magic_spiralize", "false" }, { "support_mesh", "false" }, { "skirt_brim_extruder_nr", "0" } })
    {
        meshgroup.setSetting(key, value);
    }
    for (const auto& c : cases)
    {
        for (const char* type : { "nested", "ring" })
        {
            SCOPED_TRACE(std::string(c.shape) + " " + c.x + ", " + c.y + " " + type);
            meshgroup.setSetting("machine_shape", c.shape);
            meshgroup.setSetting("prime_tower_position_x", c.x);
            meshgroup.setSetting("prime_tower_position_y", c.y);
            if (std::string(type) == "nested")
            {
                nestedTower();
            }
            else
            {
                ringTower();
            }
            // The capture wraps the whole try block and ends after the catch, so it is closed
            // whether or not the check throws. Google Test allows just one capture of stderr at a
            // time, and the next round starts another.
            testing::internal::CaptureStderr();
            bool refused = false;
            try
            {
                refuseTowerOffThePlateOrInModels(*storage);
            }
            catch (const SliceAbandoned&)
            {
                refused = true;
            }
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(refused, c.refused) << log;
            if (c.refused)
            {
                // The nested tower's travels reach it from two nozzle widths outside its corner.
                EXPECT_NE(log.find(std::string("The prime tower lies off the build plate by ") + (std::string(type) == "nested" ? "34.477" : "34.35")), std::string::npos) << log;
                EXPECT_NE(log.find("the ellipse of 200.000 x 200.000 mm about X 100.000, Y 100.000 mm"), std::string::npos) << log;
                EXPECT_NE(log.find("Change prime_tower_position_x (195)"), std::string::npos) << log;
            }
            // ringTower leaves the type at "ring"; without this reset the nested round of the next
            // case would be built with the wrong type.
            meshgroup.setSetting("prime_tower_type", "nested");
        }
    }
}

// The ring tower is shared by the extruders of a layer. The first call prints all the rings and
// sets ring_prime_tower_planned; the call after the switch back to extruder 0 then adds nothing.
TEST_F(Towers, TheRingTowerIsPrintedOncePerLayerByTheFirstExtruderAsked)
{
    const RingPrimeTower& tower = ringTower();
    ASSERT_TRUE(tower.enabled);
    std::unique_ptr<LayerPlan> layer_plan = plan(3);
    layer_plan->setExtruder(1);
    tower.addToGcode(*storage, *layer_plan, gcode, 0, 1);
    const std::vector<const GCodePath*> paths = towerPaths(*layer_plan);
    ASSERT_EQ(paths.size(), 3u); // its three rings
    EXPECT_TRUE(layer_plan->ring_prime_tower_planned);
    layer_plan->setExtruder(0);
    tower.addToGcode(*storage, *layer_plan, gcode, 1, 0);
    EXPECT_EQ(towerPaths(*layer_plan).size(), 3u);
    for (const GCodePath* path : paths)
    {
        // The rings carry the settings of extruder 1, which asked first, and not those of extruder
        // 0, with which the plan started.
        EXPECT_EQ(path->config, &layer_plan->configs_storage.prime_tower_config_per_extruder[1]);
    }
}

TEST_F(Towers, APurgeRunsAtMostThreeCubicMillimetresPerSecondAndIsSkippedWithoutFlow)
{
    const RingPrimeTower& tower = ringTower();
    std::unique_ptr<LayerPlan> layer_plan = plan(3);
    const ExtruderTrain& train = meshgroup.getExtruderTrain(0);
    const double speed = layer_plan->configs_storage.prime_tower_config_per_extruder[0].getSpeed();
    ASSERT_DOUBLE_EQ(speed, 10.0);
    // 10 mm³ over 1 mm at 10 mm/s would be 100 mm³/s.
    ASSERT_TRUE(tower.purgeAlong(*layer_plan, 0, train, IntPoint(50000, 50000), IntPoint(51000, 50000), 10.0));
    const GCodePath& purge = layer_plan->extruder_plans.back().paths.back();
    // Limiting 100 mm³/s to 3 mm³/s needs a factor of 3 / 100 = 0.03, so the head moves at 0.3
    // mm/s.
    EXPECT_NEAR(purge.speed_factor, 0.03, 1e-12);
    // Flow is the purge volume over that of a normal line, 0.4 * 1.0 * 0.2 = 0.08 mm³, which makes
    // 125.
    EXPECT_NEAR(purge.flow, 10.0 / (0.4 * 1.0 * 0.2), 1e-3);
    EXPECT_EQ(layer_plan->last_planned_position, IntPoint(51000, 50000));

    // No length, or no layer height: nothing to purge with.
    const size_t path_count = layer_plan->extruder_plans.back().paths.size();
    // A refused purge has to return false and leave the plan as it was, which the unchanged path
    // count shows at the end. The layer height is zeroed on the train because that is what
    // purgeAlong receives.
    EXPECT_FALSE(tower.purgeAlong(*layer_plan, 0, train, IntPoint(50000, 50000), IntPoint(50000, 50000), 10.0));
    meshgroup.extruders[0]->setSetting("layer_height", "0");
    EXPECT_FALSE(tower.purgeAlong(*layer_plan, 0, train, IntPoint(50000, 50000), IntPoint(51000, 50000), 10.0));
    EXPECT_EQ(layer_plan->extruder_plans.back().paths.size(), path_count);
}

TEST_F(Towers, APreWipeFromTheCentreHopsInThenMovesToTheEdgeAndInside)
{
    meshgroup.setSetting("retraction_hop_enabled", "true");
    meshgroup.setSetting("dual_pre_wipe", "true");
    RingPrimeTower& tower = ringTower();
    // The 20 mm tower keeps 20 - 2.4 = 17.6 mm free inside its rings, which gives the nozzle room
    // to come down at the centre.
    ASSERT_TRUE(tower.hollow);
    ASSERT_TRUE(tower.wipe_from_centre);
    ASSERT_EQ(tower.wipe_locations.size(), 21u);
    std::unique_ptr<LayerPlan> layer_plan = plan(2);
    layer_plan->setExtruder(1);
    tower.preWipe(*storage, *layer_plan, 1);
    const std::vector<GCodePath>& paths = layer_plan->extruder_plans.back().paths;
    // Hop travel to the centre; retracting plain travel to the start point; a tiny extrusion inward.
    std::vector<const GCodePath*> used;
    for (const GCodePath& path : paths)
    {
        if (! path.points.empty())
        {
            used.push_back(&path);
        }
    }
    ASSERT_GE(used.size(), 3u);
    // Counted from the back, because the extruder switch may have planned paths of its own before
    // the three of the pre-wipe.
    const GCodePath& hop = *used[used.size() - 3];
    const GCodePath& to_start = *used[used.size() - 2];
    const GCodePath& inward = *used.back();
    EXPECT_TRUE(hop.perform_z_hop);
    EXPECT_EQ(hop.points.back(), tower.centre);
    EXPECT_TRUE(to_start.retract);
    EXPECT_FALSE(to_start.perform_z_hop);
    EXPECT_FALSE(tower.outline.inside(to_start.points.back()));
    // The flow is almost zero but not zero, so the move inward is planned as an extrusion and not
    // as a travel.
    EXPECT_FLOAT_EQ(inward.flow, 0.0001f);
    EXPECT_TRUE(tower.outline.inside(inward.points.back()));

    // Fewer wipe locations than asked for, or none: no reading past them.
    tower.wipe_locations.resize(2);
    std::unique_ptr<LayerPlan> later = plan(5);
    tower.preWipe(*storage, *later, 0);
    tower.wipe_locations.clear();
    std::unique_ptr<LayerPlan> none = plan(6);
    tower.preWipe(*storage, *none, 0);
    // With no wipe location left, preWipe plans no move at all, so the new plan still has no
    // position.
    EXPECT_FALSE(none->last_planned_position.has_value());
}

TEST_F(Towers, TheApproachPointIsTheAverageStartPositionOrTheMachineCentre)
{
    const RingPrimeTower& tower = ringTower();
    // Changed after the tower was built, as are the settings below. The results follow each
    // change, so getApproachPoint reads them when it is called.
    meshgroup.extruders[1]->setSetting("machine_extruder_start_pos_x", "15");
    EXPECT_EQ(tower.getApproachPoint(*storage), IntPoint(10000, 6000)); // (5 + 15) / 2, 6
    meshgroup.setSetting("machine_extruder_start_pos_abs", "false");
    // Start positions that are not absolute cannot be averaged as places on the plate, so the
    // machine centre is used: the middle of the 200 mm plate, or zero when the origin lies in the
    // centre.
    EXPECT_EQ(tower.getApproachPoint(*storage), IntPoint(100000, 100000));
    meshgroup.setSetting("machine_center_is_zero", "true");
    EXPECT_EQ(tower.getApproachPoint(*storage), IntPoint(0, 0));
}

} // namespace
} // namespace plyra::test
