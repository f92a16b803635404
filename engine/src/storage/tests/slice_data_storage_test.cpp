/*
 * Checks what SliceDataStorage and SliceMeshStorage derive from settings and from layer data
 * filled in by hand, without slicing anything. The Print fixture builds a group with trains and
 * one mesh, and its storage() call adds a mesh storage on top. Some values are fixed when a
 * storage is built or its cache is read, so settings for those must be set beforehand. Other
 * queries read the settings at each call, and several tests change a setting between two calls to
 * show it. Lengths are set in millimetres and compared in microns.
 */
#include "processor/fff_processor.h"
#include "storage/mesh_group.h"
#include "testsupport/mesh_settings.h"
#include "layers/raft.h"
#include "storage/slice_data_storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace plyra;
using ClipperLib::Path;
using ClipperLib::Paths;

namespace
{

// Corners run counter-clockwise with y pointing up, starting at the lower left, which gives
// Clipper a positive area.
Path square(coord_t x0, coord_t y0, coord_t size)
{
    return Path{ { x0, y0 }, { x0 + size, y0 }, { x0 + size, y0 + size }, { x0, y0 + size } };
}

// A group of `extruders` trains and one mesh, with neutral settings on every object.
struct Print
{
    // Storages made from this fixture point into the group, so the Print has to outlive them.
    MeshGroup group;

    explicit Print(int extruders = 1)
    {
        // Settings go in before the trains are made, because each train reads its cache right
        // after construction.
        test::setNeutralSettings(group);
        group.setSetting("machine_extruder_count", std::to_string(extruders));
        for (int i = 0; i < extruders; ++i)
        {
            group.extruders[i] = std::make_unique<ExtruderTrain>(i, &group);
            group.extruders[i]->cacheSettings();
        }
        Mesh mesh(&group);
        // Spans 0 to 10000 on all three axes, so the box centre is at 5000, 5000. The seam hint
        // and bounding box tests depend on these numbers.
        mesh.addFace(Point3(0, 0, 0), Point3(10000, 0, 0), Point3(0, 10000, 10000));
        group.meshes.push_back(std::move(mesh));
    }

    //! The storage with one mesh storage of `layers` layers, its cache read.
    std::unique_ptr<SliceDataStorage> storage(int layers = 3)
    {
        auto result = std::make_unique<SliceDataStorage>(&group, nullptr);
        result->layer_count = layers;
        // Keeps a pointer to the group's first mesh, so no mesh should be added to the group after
        // this call: growing the list could move it.
        result->meshes.emplace_back(&group.meshes[0], 0, static_cast<size_t>(layers));
        // Mesh settings meant for cached fields, such as wall_transition_angle, must be set before
        // storage() is called.
        result->meshes.back().cacheSettings();
        return result;
    }
};

} // namespace

TEST(SliceDataStorage, TheMachineVolumeIsCentredWhenTheOriginIsTheCentre)
{
    Print print;
    print.group.setSetting("machine_center_is_zero", "true");
    print.group.setSetting("machine_width", "200");
    print.group.setSetting("machine_depth", "200");
    print.group.setSetting("machine_height", "180");
    const SliceDataStorage storage(&print.group, nullptr);
    // Height is centred along with width and depth: 180 mm gives -90000 to 90000.
    EXPECT_EQ(storage.machine_size.min, Point3(-100000, -100000, -90000));
    EXPECT_EQ(storage.machine_size.max, Point3(100000, 100000, 90000));
    EXPECT_EQ(storage.layer_height, 200);
    EXPECT_EQ(storage.retraction_settings_per_extruder.size(), 1u);
    EXPECT_TRUE(storage.coasting_settings_per_extruder.empty());
    EXPECT_EQ(storage.last_multi_extruder_layer, -1);
}

TEST(SliceDataStorage, AnEllipticBedBorderHasFiftyPointsStartingAtTheRightEnd)
{
    Print print;
    print.group.setSetting("machine_shape", "elliptic");
    print.group.setSetting("machine_depth", "100");
    const SliceDataStorage storage(&print.group, nullptr);
    const Polygons border = storage.getMachineBorder();
    ASSERT_EQ(border.size(), 1u);
    ASSERT_EQ(border[0].size(), 50u);
    // The bed is 220 x 100 mm, so the half axes are 110000 and 50000 and the centre is at 110000,
    // 50000. Point 25 is half of the 50 steps round, at the left end.
    EXPECT_EQ(border[0][0], IntPoint(220000, 50000));
    EXPECT_EQ(border[0][25], IntPoint(0, 50000));
    // A 50-sided polygon inscribed in an ellipse covers about 99.7 % of it, so a tolerance of 1 %
    // passes while a wrong half axis would not.
    EXPECT_NEAR(border.area(), M_PI * 110000.0 * 50000.0, 0.01 * M_PI * 110000.0 * 50000.0);

    print.group.setSetting("machine_shape", "rectangular");
    const SliceDataStorage rectangular(&print.group, nullptr);
    // Paths compare point by point, so this also fixes the starting corner and the direction.
    EXPECT_EQ(*rectangular.getMachineBorder()[0], (Path{ { 0, 0 }, { 220000, 0 }, { 220000, 100000 }, { 0, 100000 } }));
}

TEST(SliceDataStorage, OnlyTheChosenPrimeTowerIsBuilt)
{
    struct Case
    {
        const char* type;
        const char* size;
        bool ring_enabled;
        bool nested_enabled;
    };
    // The sizes 0.010 and 0.011 sit on either side of the limit: a tower of 10 microns stays off,
    // one of 11 microns is built.
    for (const Case& c : { Case{ "nested", "20", false, true }, Case{ "nested", "0.010", false, false }, Case{ "nested", "0.011", false, true }, Case{ "ring", "0.010", false, false }, Case{ "ring", "0.011", true, false },
                           Case{ "", "20", true, false } })
    {
        Print print;
        print.group.setSetting("prime_tower_type", c.type);
        print.group.setSetting("prime_tower_enable", "true");
        print.group.setSetting("prime_tower_line_count", "2");
        print.group.setSetting("prime_tower_size", c.size);
        const SliceDataStorage storage(&print.group, nullptr);
        EXPECT_EQ(storage.ringPrimeTower.enabled, c.ring_enabled) << c.type << " " << c.size;
        EXPECT_EQ(storage.primeTower.enabled, c.nested_enabled) << c.type << " " << c.size;
    }
}

TEST(SliceDataStorage, AStorageWithoutAGroupMakesAndOwnsOneUnderTheProcessor)
{
    // Declared before the storage and therefore destroyed after it, so the parent of the storage's
    // own group is still there when that group goes. The width of 300 mm is set only here, and
    // reaches machine_size through the new group.
    FffProcessor processor;
    test::setNeutralSettings(processor);
    processor.setSetting("machine_width", "300");
    const SliceDataStorage storage(nullptr, &processor);
    ASSERT_NE(storage.meshgroup, nullptr);
    EXPECT_TRUE(storage.meshgroup->meshes.empty());
    EXPECT_EQ(storage.machine_size.max.x, 300000);
    // The group is released with the storage; the sanitizer build checks that nothing leaks.
}

TEST(SliceDataStorage, LayerOutlinesOfLayersThatDoNotExistAreEmpty)
{
    Print print;
    auto storage = print.storage(3);
    storage->layer_print_outlines.assign(3, Polygons(Paths{ square(0, 0, 1000) }));
    EXPECT_EQ(storage->getLayerOutlines(0, false).size(), 1u);
    EXPECT_TRUE(storage->getLayerOutlines(3, false).empty());
    EXPECT_TRUE(storage->getLayerOutlines(1000, true, true).empty());
    // Layer 2 is still below the layer count of 3 but no longer has an entry, so the lookup must
    // respect the length of the outline list too.
    storage->layer_print_outlines.resize(1); // fewer outlines than layers
    EXPECT_TRUE(storage->getLayerOutlines(2, false).empty());
    // A layer height of zero gives an empty result even for layer 0, which still has its outline.
    storage->layer_height = 0;
    EXPECT_TRUE(storage->getLayerOutlines(0, false).empty());
}

TEST(SliceDataStorage, LayerOutlinesGatherMeshesSupportAndTheRaft)
{
    Print print;
    auto storage = print.storage(2);
    SliceLayerPart part;
    // Two contours, a 1000 micron square and a 200 micron one within it, so that asking for outer
    // contours alone gives a different count from asking for all.
    part.outline = PolygonsPart(Polygons(Paths{ square(0, 0, 1000), square(400, 400, 200) }));
    part.print_outline = part.outline;
    storage->meshes[0].layers[1].parts.push_back(part);
    storage->support.generated = true;
    storage->support.supportLayers.resize(2);
    storage->support.supportLayers[1].support_roof = Polygons(Paths{ square(5000, 0, 100) });
    storage->raftOutline = Polygons(Paths{ square(-100, -100, 2000) });

    EXPECT_EQ(storage->getLayerOutlines(1, false, true).size(), 1u); // only the outer contour
    // Two contours from the part plus one from the support roof. The second argument brings in
    // support and the third keeps outer contours only.
    EXPECT_EQ(storage->getLayerOutlines(1, true, false).size(), 3u); // the hole and the roof too
    // The raft outline comes with the support flag: the same negative layer without it is empty.
    EXPECT_EQ(storage->getLayerOutlines(-5, true).size(), 1u); // a raft layer
    EXPECT_TRUE(storage->getLayerOutlines(-5, false).empty());
}

TEST(SliceDataStorage, ARaftAlwaysUsesItsBaseAndSkinTrains)
{
    Print print(4);
    print.group.setSetting("adhesion_type", "raft");
    // Different trains for base, middle layers and skin show which roles count. Train 2 is named
    // for interface and surface, yet is expected to stay unused.
    print.group.raft_base_extruder_nr = 1;
    print.group.raft_interface_extruder_nr = 2;
    print.group.raft_surface_extruder_nr = 2;
    print.group.raft_skin_extruder_nr = 3;
    auto storage = print.storage();
    const std::vector<bool> used = storage->getExtrudersUsed();
    EXPECT_EQ(used, (std::vector<bool>{ false, true, false, true }));
}

TEST(SliceDataStorage, TheRaftBaseLayerUsesEveryTrainThatPrimesABlob)
{
    Print print(3);
    print.group.setSetting("adhesion_type", "raft");
    print.group.extruders[2]->setSetting("prime_blob_enable", "true");
    auto storage = print.storage();
    // No interface or surface layers: base, skin, and two filler layers for the 0.3 mm first layer at 0.2 mm.
    ASSERT_EQ(Raft::getTotalExtraLayers(*storage), 4);
    // With four raft layers, -4 is the base, -3 the skin, and -2 and -1 are filler. Train 2
    // appears on the base layer just for its prime blob.
    EXPECT_EQ(storage->getExtrudersUsed(LayerIndex(-4)), (std::vector<bool>{ true, false, true }));
    // Changed after the storage was built: the query reads the raft trains from the group at each
    // call.
    print.group.raft_skin_extruder_nr = 1;
    EXPECT_EQ(storage->getExtrudersUsed(LayerIndex(-3)), (std::vector<bool>{ false, true, false })); // the raft skin
    EXPECT_EQ(storage->getExtrudersUsed(LayerIndex(-1)), (std::vector<bool>{ false, false, false })); // a filler layer
}

TEST(SliceDataStorage, ASkirtExtruderBeyondTheTrainsIsRefusedWithAWarning)
{
    Print print(2);
    print.group.setSetting("adhesion_type", "skirt");
    print.group.setSetting("skirt_brim_extruder_nr", "5");
    auto storage = print.storage();
    // Capture starts once the storage exists, so the exact comparison covers the output of
    // getExtrudersUsed alone. Number 5 must not be used as an index, and the result keeps one
    // entry for each of the two trains.
    testing::internal::CaptureStderr();
    const std::vector<bool> used = storage->getExtrudersUsed();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Trying to get extruder skirt_brim_extruder_nr=5, while there are only 2 extruders.\n");
    EXPECT_EQ(used, (std::vector<bool>{ true, false }));
}

TEST(SliceDataStorage, ASpiralizedMeshUsesOnlyItsOuterWallTrain)
{
    // Three trains keep the roles apart: 1 for the outer wall, 2 for infill. Spiralizing must
    // suppress train 2 even though infill is configured.
    Print print(3);
    print.group.meshes[0].setSetting("magic_spiralize", "true");
    print.group.meshes[0].setSetting("wall_0_extruder_nr", "1");
    print.group.meshes[0].setSetting("infill_extruder_nr", "2");
    print.group.meshes[0].setSetting("infill_line_distance", "2");
    print.group.meshes[0].setSetting("wall_line_count", "2");
    auto storage = print.storage();
    EXPECT_EQ(storage->getExtrudersUsed(), (std::vector<bool>{ false, true, false }));

    // Switched on the mesh after storage() has run, and the next call already follows it.
    print.group.meshes[0].setSetting("magic_spiralize", "false");
    EXPECT_EQ(storage->getExtrudersUsed(), (std::vector<bool>{ true, true, true }));
}

TEST(SliceMeshStorage, ExtrudersUsedOnALayerFollowWhatThePartsHold)
{
    Print print(2);
    print.group.meshes[0].setSetting("wall_line_count", "2");
    print.group.meshes[0].setSetting("infill_line_distance", "2");
    print.group.meshes[0].setSetting("infill_extruder_nr", "1");
    auto storage = print.storage(2);
    SliceMeshStorage& mesh = storage->meshes[0];
    SliceLayerPart part;
    part.wall_toolpaths.resize(1);
    // One toolpath entry is enough for train 0 to count. Train 1 is set for infill and stays
    // unused until the part has an infill area.
    part.wall_toolpaths[0].emplace_back(0, false);
    mesh.layers[0].parts.push_back(part);
    EXPECT_TRUE(mesh.getExtruderIsUsed(0, LayerIndex(0)));
    EXPECT_FALSE(mesh.getExtruderIsUsed(1, LayerIndex(0)));
    // Layer 1 exists but holds no parts, while -1 and 7 fall outside the two layers. All of them
    // answer false instead of failing.
    EXPECT_FALSE(mesh.getExtruderIsUsed(0, LayerIndex(1)));
    EXPECT_FALSE(mesh.getExtruderIsUsed(0, LayerIndex(-1)));
    EXPECT_FALSE(mesh.getExtruderIsUsed(0, LayerIndex(7)));
    // Edits the part stored in the layer, since push_back copied the local one and changing that
    // would have no effect.
    mesh.layers[0].parts[0].infill_area_own = Polygons(Paths{ square(0, 0, 100) });
    EXPECT_TRUE(mesh.getExtruderIsUsed(1, LayerIndex(0)));
}

TEST(SliceMeshStorage, TheSeamHintIsRelativeToTheBoxCentreWhenAsked)
{
    Print print;
    print.group.meshes[0].setSetting("z_seam_x", "1");
    print.group.meshes[0].setSetting("z_seam_y", "-2");
    auto storage = print.storage();
    EXPECT_EQ(storage->meshes[0].getZSeamHint(), IntPoint(1000, -2000));
    EXPECT_EQ(storage->meshes[0].z_seam_hint, IntPoint(1000, -2000));
    print.group.meshes[0].setSetting("z_seam_relative", "true");
    // The box centre 5000, 5000 plus the offset 1000, -2000 gives 6000, 3000. The getter works
    // this out from the current settings, whereas z_seam_hint was filled when the cache was read.
    EXPECT_EQ(storage->meshes[0].getZSeamHint(), IntPoint(6000, 3000));
}

TEST(SliceMeshStorage, TheWallTransitionAngleIsKeptWithinOneTurn)
{
    Print print;
    print.group.meshes[0].setSetting("wall_transition_angle", "-90");
    auto storage = print.storage();
    // -90 degrees plus one full turn is 270 degrees, or 1.5 pi in radians.
    EXPECT_NEAR(storage->meshes[0].wall_transition_angle, 1.5 * M_PI, 1e-12);
    EXPECT_EQ(storage->meshes[0].bounding_box.max, Point3(10000, 10000, 10000));
    EXPECT_EQ(storage->meshes[0].layers.size(), 3u);
}

TEST(SliceDataStorage, IsPrintableMeshRefusesModifierMeshes)
{
    SettingsBase settings;
    test::setNeutralSettings(settings);
    EXPECT_TRUE(isPrintableMesh(settings));
    // The capitalised True is the spelling the mesh collector writes for its markers, so it has to
    // be read as a set flag.
    settings.setSetting("cutting_mesh", "True");
    EXPECT_FALSE(isPrintableMesh(settings));
}
