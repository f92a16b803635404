// Tests of skirt and brim, the ooze and draft shields, platform adhesion and
// the fuzzy skin.
#include "layers/adhesion_limits.h"
#include "layers/fff_polygon_generator.h"
#include "layers/skirt_brim.h"
#include "storage/slice_data_storage.h"
#include "testsupport/layer_fixture.h"
#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace plyra::test
{
namespace
{

//! A layer part with its outline as the print outline too.
SliceLayerPart printedPart(const Polygons& outline)
{
    // Both outlines get the same polygons. Tests that swap a part of a built layer go through this
    // helper, so the two never differ inside a part.
    SliceLayerPart part = makePart(outline);
    part.print_outline = outline;
    return part;
}

/*!
 * A print with `extruders` trains and one mesh per extruder; mesh e prints
 * with extruder e. Settings go on the group before build(); build() gives
 * every mesh the same first-layer outline on each of its layers.
 */
struct AdhesionPrint
{
    SlicingPrint print;
    // Owned here and replaced by build(), so the reference that build() returns lives as long as
    // this fixture or until build() runs again.
    std::unique_ptr<SliceDataStorage> storage;
    // Takes the address of print.group, so print has to stay declared above it: members are
    // constructed in declaration order.
    FffPolygonGenerator generator{ &print.group };

    explicit AdhesionPrint(int extruders = 1)
    {
        // Runs before the table below, so that the table's values win where both set the same key.
        setLayerSettings(print.group);
        // Defaults for the whole group, as text in the units of the settings: lengths in
        // millimetres, the line width factor in percent. A test overrides single keys with set()
        // before build(). With these values a first-layer line is 0.4 mm × 100 % = 400 microns
        // wide, the width behind the distances most skirt and brim tests expect.
        const std::map<std::string, std::string> values = {
            { "machine_extruder_count", std::to_string(extruders) },
            { "adhesion_type", "skirt" },
            { "skirt_brim_extruder_nr", "0" },
            { "skirt_brim_line_width", "0.4" },
            { "initial_layer_line_width_factor", "100" },
            { "skirt_brim_minimal_length", "0" },
            { "skirt_gap", "3" },
            { "skirt_line_count", "1" },
            { "brim_line_count", "3" },
            { "brim_outside_only", "true" },
            { "ooze_shield_enabled", "false" },
            { "ooze_shield_dist", "2" },
            { "ooze_shield_angle", "60" },
            { "draft_shield_enabled", "false" },
            { "draft_shield_dist", "10" },
            { "draft_shield_height_limitation", "full" },
            { "draft_shield_height", "10" },
            { "magic_fuzzy_skin_thickness", "0.3" },
            { "magic_fuzzy_skin_point_dist", "0.8" },
        };
        for (const auto& [key, value] : values)
        {
            print.group.setSetting(key, value);
        }
        // Starts at 1, since this loop adds just the trains beyond train 0. Each one is tied to
        // the group, so values set on the group serve it too unless the train gets a value of its
        // own.
        for (int extruder_nr = 1; extruder_nr < extruders; ++extruder_nr)
        {
            print.group.extruders[extruder_nr] = std::make_unique<ExtruderTrain>(extruder_nr, &print.group);
        }
        for (int extruder_nr = 0; extruder_nr < extruders; ++extruder_nr)
        {
            print.newMesh();
        }
    }

    void set(const std::string& key, const std::string& value) { print.group.setSetting(key, value); }

    SliceDataStorage& build(const Polygons& outline, size_t layer_count = 1)
    {
        // The trains cache their settings before the storage is made from the group, so values
        // from set() have to be in place by now. Empty slots in the train list are skipped.
        for (const auto& train : print.group.extruders)
        {
            if (train)
            {
                train->cacheSettings();
            }
        }
        storage = std::make_unique<SliceDataStorage>(&print.group, nullptr);
        for (size_t mesh_idx = 0; mesh_idx < print.group.meshes.size(); ++mesh_idx)
        {
            storage->meshes.emplace_back(&print.group.meshes[mesh_idx], static_cast<int>(mesh_idx), layer_count);
            SliceMeshStorage& mesh = storage->meshes.back();
            mesh.cacheSettings();
            // All five features of a mesh print with the train of the mesh's own index, so a mesh
            // stands for exactly one extruder in the tests with several.
            mesh.wall_0_extruder_nr = static_cast<int>(mesh_idx);
            mesh.wall_x_extruder_nr = static_cast<int>(mesh_idx);
            mesh.infill_extruder_nr = static_cast<int>(mesh_idx);
            mesh.top_bottom_extruder_nr = static_cast<int>(mesh_idx);
            mesh.roofing_extruder_nr = static_cast<int>(mesh_idx);
            for (SliceLayer& layer : mesh.layers)
            {
                // Just mesh 0 gets the outline as a part. The layers of further meshes exist but
                // hold no parts; a test that needs another mesh to print something adds the part
                // after build().
                if (mesh_idx == 0)
                {
                    layer.parts.push_back(printedPart(outline));
                }
            }
        }
        storage->layer_count = static_cast<int>(layer_count);
        // The outline of each layer is kept here as well as in the parts of mesh 0. A test that
        // changes one layer of a shield print sets both, so that they go on describing the same
        // shape.
        storage->layer_print_outlines.assign(layer_count, outline);
        return *storage;
    }
};

//! The smallest and largest distance of the path's points from the outline \p outline (0 inside).
std::pair<double, double> distanceRange(ConstPolygonRef path, const Polygons& outline)
{
    // Start values that any real point replaces. A path without points gives back 1e18 and 0,
    // which fails a check for a nearby distance instead of passing it.
    double nearest = 1e18;
    double farthest = 0;
    for (const IntPoint& point : path)
    {
        const ClosestPolygonPoint closest = PolygonUtils::findClosest(point, outline);
        // A point inside the outline counts as 0, so a line that strays into the print pulls the
        // nearest distance down to 0. The square root turns the squared length into microns. Just
        // the path's own points are measured, not the stretches between them.
        const double distance = outline.inside(point) ? 0.0 : std::sqrt(vSize2f(point - closest.location));
        nearest = std::min(nearest, distance);
        farthest = std::max(farthest, distance);
    }
    return { nearest, farthest };
}

//! An L: a 20 mm square with its top right 10 mm quarter cut away.
Polygons lShape()
{
    Polygons l;
    // The notch has its inner corner at (10000, 10000). The convex hull bridges it with a diagonal
    // from (20000, 10000) to (10000, 20000), which is what tells a line around the hull from one
    // around the real outline.
    l.add(Polygon({ IntPoint(0, 0), IntPoint(20000, 0), IntPoint(20000, 10000), IntPoint(10000, 10000), IntPoint(10000, 20000), IntPoint(0, 20000) }));
    return l;
}

TEST(SkirtBrim, ASkirtLiesItsGapAndHalfALineOutsideTheHull)
{
    AdhesionPrint fixture;
    SliceDataStorage& storage = fixture.build(lShape());
    // The expected distance is the gap plus half a line: 3000 + 400 / 2 = 3200 microns.
    SkirtBrim::generate(storage, 3000, 1, true);
    ASSERT_EQ(storage.skirt_brim_lines[0].size(), 1u);
    // Measuring from the hull catches a skirt that follows the notch: its corner there would lie
    // near (13200, 13200), inside the hull, and the nearest distance would become 0.
    const Polygons hull = lShape().approxConvexHull();
    const auto [nearest, farthest] = distanceRange(storage.skirt_brim_lines[0][0], hull);
    EXPECT_NEAR(nearest, 3200, 15);
    EXPECT_NEAR(farthest, 3200, 15); // around the hull, not into the L's notch
}

TEST(SkirtBrim, ASkirtWithoutGapIsABrimAroundTheRealOutline)
{
    AdhesionPrint fixture;
    SliceDataStorage& storage = fixture.build(lShape());
    SkirtBrim::generate(storage, 0, 2, true);
    ASSERT_EQ(storage.skirt_brim_lines[0].size(), 2u);
    // The first line touches the L, also in its notch: half a line from the outline everywhere.
    const auto [nearest, farthest] = distanceRange(storage.skirt_brim_lines[0][0], lShape());
    EXPECT_NEAR(nearest, 200, 15);
    EXPECT_NEAR(farthest, 200, 15);
    // The second ring lies one full line width beyond the first: 200 + 400 = 600 microns.
    EXPECT_NEAR(distanceRange(storage.skirt_brim_lines[0][1], lShape()).second, 600, 15);
}

TEST(SkirtBrim, LinesAreAddedOneByOneUntilTheMinimalLength)
{
    // How the cases work out: one ring is short of 150 mm, two give over 200 mm and are enough.
    // For 300 mm two rings fall short and the third passes it, whether one or three were asked
    // for. With a count of 0 nothing is made, even though a minimal length is set.
    struct Case
    {
        const char* minimal_length;
        int line_count;
        size_t expected_lines;
    };
    // One line around a 20 mm square at 3.2 mm is about 105 mm long.
    for (const Case& c : { Case{ "0", 1, 1 }, Case{ "150", 1, 2 }, Case{ "300", 1, 3 }, Case{ "300", 3, 3 }, Case{ "300", 0, 0 } })
    {
        SCOPED_TRACE(std::string(c.minimal_length) + " mm, " + std::to_string(c.line_count) + " lines");
        // A new print per case, so that the lines of one case cannot count towards the length of
        // the next.
        AdhesionPrint fixture;
        fixture.set("skirt_brim_minimal_length", c.minimal_length);
        SliceDataStorage& storage = fixture.build(rectangle(0, 0, 20000, 20000));
        SkirtBrim::generate(storage, 3000, c.line_count, true);
        EXPECT_EQ(storage.skirt_brim_lines[0].size(), c.expected_lines);
    }
}

TEST(SkirtBrim, TheFirstLayerFactorIsARatio)
{
    AdhesionPrint fixture;
    // As a ratio this is 1.5, so the rings lie at 600 / 2 = 300 and 300 + 600 = 900 microns. With
    // the factor ignored they would lie at 200 and 600.
    fixture.set("initial_layer_line_width_factor", "150"); // 0.6 mm lines on the first layer
    SliceDataStorage& storage = fixture.build(rectangle(0, 0, 20000, 20000));
    SkirtBrim::generate(storage, 0, 2, true);
    ASSERT_EQ(storage.skirt_brim_lines[0].size(), 2u);
    EXPECT_NEAR(distanceRange(storage.skirt_brim_lines[0][0], rectangle(0, 0, 20000, 20000)).first, 300, 15);
    EXPECT_NEAR(distanceRange(storage.skirt_brim_lines[0][1], rectangle(0, 0, 20000, 20000)).first, 900, 15);
}

TEST(SkirtBrim, ABrimOutsideOnlyLeavesEmptyHolesOut)
{
    // A 30 mm square with a 10 mm hole; with a second part inside the hole, the hole is not empty.
    Polygons frame = rectangle(0, 0, 30000, 30000);
    // The points run clockwise, against the direction of the outer square, which makes this
    // polygon a hole.
    frame.add(Polygon({ IntPoint(10000, 10000), IntPoint(10000, 20000), IntPoint(20000, 20000), IntPoint(20000, 10000) }));
    for (const bool island : { false, true })
    {
        SCOPED_TRACE(island ? "a part in the hole" : "an empty hole");
        Polygons outline = frame;
        if (island)
        {
            // The 4 mm island leaves 3 mm free on each side of the hole, enough room for a brim
            // line.
            outline.add(rectangle(13000, 13000, 17000, 17000));
        }
        AdhesionPrint fixture;
        SliceDataStorage& storage = fixture.build(outline);
        SkirtBrim::generate(storage, 0, 1, true);
        bool line_in_hole = false;
        for (ConstPolygonRef line : storage.skirt_brim_lines[0])
        {
            // Tells the lines by their right edge. The ring around the frame reaches past 30000,
            // while a line in the hole, be it around the island or along the hole's edge, ends
            // before 20000.
            line_in_hole = line_in_hole || AABB(line).max.X < 20000;
        }
        EXPECT_EQ(line_in_hole, island);
    }
}

TEST(SkirtBrim, ASecondExtruderGetsLinesOutsideAndOneWithoutMinimalLengthOnlyWidensTheGap)
{
    AdhesionPrint fixture(3);
    // One ring around the square is about 81 mm long, more than the 50 mm asked for, so a train
    // that has to reach this length is done after a single line.
    fixture.set("skirt_brim_minimal_length", "50");
    SliceDataStorage& storage = fixture.build(rectangle(0, 0, 20000, 20000));
    // Extruder 1 needs no length, extruder 2 gets its own line beyond extruder 1's place.
    storage.meshgroup->getExtruderTrain(1).setSetting("skirt_brim_minimal_length", "0");
    // Called after the override on train 1, so the three trains differ in nothing but their
    // minimal length: 50, 0 and 50 mm.
    SkirtBrim::generate(storage, 0, 1, true);
    ASSERT_EQ(storage.skirt_brim_lines[0].size(), 1u);
    EXPECT_TRUE(storage.skirt_brim_lines[1].empty());
    // The distance of this line shows that the place of extruder 1 is kept free: 200 + 400 + 400 =
    // 1000 microns. Without that place the line would lie at 600.
    ASSERT_EQ(storage.skirt_brim_lines[2].size(), 1u);
    // Primary at 0.2 mm; extruder 1's slot 0.4 mm further, extruder 2's another 0.4 mm.
    EXPECT_NEAR(distanceRange(storage.skirt_brim_lines[2][0], rectangle(0, 0, 20000, 20000)).first, 1000, 15);
}

TEST(SkirtBrim, ABrimFillsTheBandInsideADraftShieldAndAZeroWidthMakesNothing)
{
    AdhesionPrint fixture;
    SliceDataStorage& storage = fixture.build(rectangle(0, 0, 20000, 20000));
    // Set directly on the storage, so the test depends on generate() alone and not on how a draft
    // shield is built.
    storage.draft_shield = rectangle(-10000, -10000, 30000, 30000);
    SkirtBrim::generate(storage, 0, 1, true);
    // The model's line, then the band of 0.4 × (2 + 1) = 1.2 mm inside the shield in concentric lines.
    const Polygons& lines = storage.skirt_brim_lines[0];
    int shield_lines = 0;
    for (ConstPolygonRef line : lines)
    {
        // The model's own brim line starts near -200 and the shield's edge is at -10000, so -5000
        // separates the two groups. A band of 1.2 mm holds 1.2 / 0.4 = 3 lines.
        shield_lines += AABB(line).min.X < -5000 ? 1 : 0;
    }
    EXPECT_GE(shield_lines, 3);

    AdhesionPrint zero;
    zero.set("skirt_brim_line_width", "0");
    SliceDataStorage& zero_storage = zero.build(rectangle(0, 0, 20000, 20000));
    // The shield is present here too, so that the width of 0 is tried with the band as well as
    // with the ring around the model.
    zero_storage.draft_shield = rectangle(-10000, -10000, 30000, 30000);
    testing::internal::CaptureStderr();
    SkirtBrim::generate(zero_storage, 0, 1, true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(zero_storage.skirt_brim_lines[0].empty());
    // The message has to name the setting, so that the user can find the value to change.
    EXPECT_NE(log.find("skirt_brim_line_width"), std::string::npos) << log;
}

TEST(SkirtBrim, AnEmptyFirstLayerIsReported)
{
    AdhesionPrint fixture;
    SliceDataStorage& storage = fixture.build(Polygons());
    testing::internal::CaptureStderr();
    SkirtBrim::generate(storage, 3000, 1, true);
    // Compares the whole captured output, so a second message or a changed wording fails the test
    // too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] Couldn't generate skirt / brim! No polygons on first layer.");
    EXPECT_TRUE(storage.skirt_brim_lines[0].empty());
}

// Lines are added one by one until the minimal length is met; however long
// that is, they stop once a line would lie beyond the plate's diagonal.
TEST(SkirtBrim, NoLengthAddsLinesBeyondThePlate)
{
    for (const int extruders : { 1, 2 })
    {
        SCOPED_TRACE(std::to_string(extruders) + " extruders");
        AdhesionPrint fixture(extruders);
        fixture.set("machine_width", "20");
        fixture.set("machine_depth", "20"); // a diagonal of 28.3 mm: 71 lines of 0.4 mm
        fixture.set("skirt_brim_minimal_length", "1000000000");
        SliceDataStorage& storage = fixture.build(rectangle(0, 0, 5000, 5000));
        // With one extruder the last mesh is mesh 0, which then holds two parts side by side. With
        // two it is mesh 1, whose first layer is empty until this line.
        storage.meshes.back().layers[0].parts.push_back(printedPart(rectangle(10000, 0, 15000, 5000))); // the last extruder prints too
        // Asks for two lines; the rest up to the limit come from the minimal length, which is far
        // too long to be reached on this plate.
        SkirtBrim::generate(storage, 0, 2, true);
        // The diagonal of 28.3 mm divided by 0.4 mm is 70.7, rounded up to 71 rings. The second
        // train is held to 71 lines of its own, so the limit counts per train and not for both
        // together.
        EXPECT_EQ(storage.skirt_brim_lines[0].size(), 71u);
        if (extruders == 2)
        {
            EXPECT_EQ(storage.skirt_brim_lines[1].size(), 71u);
        }
    }
}

// Values that print a broken part (lines inside the print, a raft below the
// model's footprint, a shield through it) or never end are refused by key;
// values that are only far are printed.
TEST(AdhesionLimits, UnusableValuesAreRefusedByTheirKey)
{
    struct Case
    {
        // Laid over the fixture's defaults and the machine values below, so a case names just what
        // it changes.
        std::map<std::string, std::string> settings;
        std::string message; //!< empty: accepted
    };
    // The limits follow from the 300 x 300 mm plate. Its diagonal of 424.3 mm holds 1061 lines of
    // 0.4 mm, and exactly 1061 is still accepted. Its area divided by the line width gives 300 ×
    // 300 / 0.4 = 225000 mm of line. For the raft, 100000 × 0.2 + 0.3 + 2 × 0.2 + 0.2 = 20000.9
    // mm, and 2000 surface layers of 0.2 mm alone are 400 mm, above the height of 300 mm.
    const std::vector<Case> cases = {
        { {}, "" },
        { { { "skirt_gap", "1000" } }, "" }, // far, but a skirt: printed with a warning
        { { { "adhesion_type", "brim" }, { "brim_line_count", "1061" } }, "" },
        { { { "skirt_gap", "-5" } }, "The setting skirt_gap of extruder 0 is -5, but a skirt at a negative gap lies inside the print" },
        { { { "skirt_line_count", "-1" } }, "The setting skirt_line_count of extruder 0 is -1, but a count of lines or layers must be 0 or more" },
        { { { "adhesion_type", "brim" }, { "brim_line_count", "100000" } }, "The setting brim_line_count of extruder 0 is 100000, but lines of 0.4 mm beyond the first 1061 lie off the 300 x 300 mm plate" },
        { { { "skirt_brim_minimal_length", "1000000000" } }, "The setting skirt_brim_minimal_length of extruder 0 is 1000000000, but lines of 0.4 mm longer than 225000 mm cannot lie on" },
        { { { "adhesion_type", "raft" }, { "raft_margin", "-100" } }, "The setting raft_margin of extruder 0 is -100, but a raft with a negative margin" },
        { { { "adhesion_type", "raft" }, { "raft_smoothing", "-1" } }, "The setting raft_smoothing of extruder 0 is -1" },
        { { { "adhesion_type", "raft" }, { "raft_interface_layers", "-3" } }, "The setting raft_interface_layers of extruder 0 is -3, but a count" },
        { { { "adhesion_type", "raft" }, { "raft_surface_layers", "-1" } }, "The setting raft_surface_layers of extruder 0 is -1, but a count" },
        { { { "adhesion_type", "raft" }, { "raft_base_thickness", "-0.3" } }, "The setting raft_base_thickness of extruder 0 is -0.3, but a raft layer of negative thickness" },
        { { { "adhesion_type", "raft" }, { "raft_interface_layers", "100000" } }, "The setting raft_interface_layers of extruder 0 is 100000, but the raft would be 20000.9 mm thick, more than the machine's height of 300 mm" },
        { { { "adhesion_type", "raft" }, { "raft_surface_layers", "2000" } }, "The setting raft_surface_layers of extruder 0 is 2000, but the raft would be" },
        { { { "adhesion_type", "none" }, { "ooze_shield_enabled", "true" }, { "ooze_shield_dist", "-2" } }, "The setting ooze_shield_dist of the mesh group is -2, but a shield at a negative distance" },
        { { { "draft_shield_enabled", "true" }, { "draft_shield_dist", "-2" } }, "The setting draft_shield_dist of the mesh group is -2" },
        { { { "draft_shield_dist", "-2" } }, "" }, // no shield, nothing to refuse
    };
    for (const Case& c : cases)
    {
        std::string label;
        for (const auto& [key, value] : c.settings)
        {
            label += key + "=" + value + " ";
        }
        SCOPED_TRACE(label);
        AdhesionPrint fixture;
        // A usable machine and raft, so that in each refused case the one bad value is the cause.
        const std::map<std::string, std::string> machine = { { "machine_width", "300" }, { "machine_depth", "300" },         { "machine_height", "300" },
                                                             { "raft_margin", "15" },    { "raft_smoothing", "5" },          { "raft_remove_inside_corners", "false" },
                                                             { "raft_base_thickness", "0.3" }, { "raft_interface_thickness", "0.2" }, { "raft_interface_layers", "1" },
                                                             { "raft_surface_thickness", "0.2" }, { "raft_surface_layers", "2" }, { "raft_skin_thickness", "0.2" } };
        for (const auto& [key, value] : machine)
        {
            fixture.set(key, value);
        }
        // Has to come after the machine values: both maps can hold the same key, such as
        // raft_margin, and the last value set counts.
        for (const auto& [key, value] : c.settings)
        {
            fixture.set(key, value);
        }
        SliceDataStorage& storage = fixture.build(rectangle(0, 0, 20000, 20000));
        testing::internal::CaptureStderr();
        bool refused = false;
        try
        {
            refuseUnusableAdhesionSettings(storage);
        }
        catch (const SliceAbandoned&)
        {
            // A refusal arrives as this exception. Any other type is not caught here and fails the
            // test.
            refused = true;
        }
        // Read after the try block, so that the capture ends for accepted and refused cases alike.
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused, ! c.message.empty()) << log;
        if (! c.message.empty())
        {
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // prefix test. The messages in the table may therefore stop early, but the refusal
            // must be the first thing logged.
            EXPECT_EQ(log.rfind("[ERROR] " + c.message, 0), 0u) << log;
        }
    }
}

TEST(Shields, TheOozeShieldSpreadsByItsAngle)
{
    // Three layers: a wide square at the bottom, a small one above.
    for (const char* angle : { "90", "0" })
    {
        SCOPED_TRACE(angle);
        AdhesionPrint fixture;
        fixture.set("ooze_shield_enabled", "true");
        fixture.set("ooze_shield_angle", angle);
        SliceDataStorage& storage = fixture.build(rectangle(0, 0, 10000, 10000), 3);
        // The bottom layer becomes a 30 mm square, in the outlines and in the part below, while
        // layers 1 and 2 keep their 10 mm square.
        storage.layer_print_outlines[0] = rectangle(-10000, -10000, 20000, 20000);
        storage.meshes[0].layers[0].parts[0] = printedPart(rectangle(-10000, -10000, 20000, 20000));
        // The index of the top layer, so the shield has to cover layers 0 to 2, three in all.
        storage.last_multi_extruder_layer = 2;
        fixture.generator.buildOozeShield(storage);
        ASSERT_EQ(storage.ooze_shield.size(), 3u);
        const double top_area = storage.ooze_shield[2].area();
        if (std::string(angle) == "90")
        {
            // Its own outline grown by 2 mm with round corners.
            EXPECT_NEAR(top_area, 10000.0 * 10000.0 + 4 * 10000.0 * 2000.0 + M_PI * 2000.0 * 2000.0, 1e6);
        }
        else
        {
            EXPECT_NEAR(top_area, storage.ooze_shield[0].area(), 1.0); // every layer holds all of them
        }
    }

    AdhesionPrint single;
    single.set("ooze_shield_enabled", "true");
    SliceDataStorage& storage = single.build(rectangle(0, 0, 10000, 10000), 3);
    // With -1 no layer uses several extruders, so no shield is made although the setting is on.
    storage.last_multi_extruder_layer = -1; // one extruder
    single.generator.buildOozeShield(storage);
    EXPECT_TRUE(storage.ooze_shield.empty());
}

TEST(Shields, ALimitedDraftShieldSamplesTheLayersBelowItsHeight)
{
    struct Case
    {
        const char* height;
        bool made;
    };
    // First layer 0.3 mm, layers 0.2 mm: 0.1 mm gives no shield, 0.2 mm one from layer 0.
    for (const Case& c : { Case{ "0.1", false }, Case{ "0.2", true } })
    {
        SCOPED_TRACE(c.height);
        AdhesionPrint fixture;
        fixture.set("draft_shield_enabled", "true");
        fixture.set("draft_shield_height_limitation", "limited");
        fixture.set("draft_shield_height", c.height);
        fixture.set("layer_height_0", "0.3");
        // Four layers, so that there are layers above the limited height which the shield has to
        // ignore.
        SliceDataStorage& storage = fixture.build(rectangle(0, 0, 10000, 10000), 4);
        storage.layer_print_outlines[1] = rectangle(-50000, -50000, 60000, 60000); // never sampled
        storage.meshes[0].layers[1].parts[0] = printedPart(rectangle(-50000, -50000, 60000, 60000));
        fixture.generator.buildDraftShield(storage);
        EXPECT_EQ(! storage.draft_shield.empty(), c.made);
        if (c.made)
        {
            const AABB box(storage.draft_shield);
            // If layer 1 were sampled, its 110 mm square would push the edge to 60000 + 10000 =
            // 70000.
            EXPECT_NEAR(box.max.X, 20000, 100); // layer 0 grown by 10 mm; layer 1 is not sampled
        }
    }
}

TEST(PlatformAdhesion, NoneBuildsNothing)
{
    AdhesionPrint fixture;
    fixture.set("adhesion_type", "none");
    fixture.set("skirt_brim_extruder_nr", "0");
    SliceDataStorage& storage = fixture.build(rectangle(0, 0, 10000, 10000));
    // The group still holds usable skirt and brim values, so the adhesion type alone has to keep
    // the lines away.
    fixture.generator.buildPlatformAdhesion(storage);
    EXPECT_TRUE(storage.skirt_brim_lines[0].empty());
    EXPECT_TRUE(storage.raftOutline.empty());
}

//! A mesh whose layers each hold a part with a classic outer wall (insets[0] and the wall line made from it).
struct FuzzyPrint : AdhesionPrint
{
    SliceDataStorage& buildWithWalls(size_t layer_count)
    {
        SliceDataStorage& storage = build(rectangle(0, 0, 20000, 20000), layer_count);
        SliceMeshStorage& mesh = storage.meshes[0];
        mesh.wall_line_count = 1;
        for (SliceLayer& layer : mesh.layers)
        {
            SliceLayerPart& part = layer.parts[0];
            // The centre line of a 0.4 mm wall lies 0.2 mm inside the 20 mm outline. It is 4 ×
            // 19.6 = 78.4 mm long, the base for the point counts checked later.
            part.insets.push_back(rectangle(200, 200, 19800, 19800));
            part.inset_line_widths.push_back(400.0f);
            // Makes the wall lines from the insets and their widths, so both have to be added
            // first.
            part.setWallToolpathsFromInsets();
        }
        return storage;
    }
};

TEST(FuzzySkin, RoughensTheOuterWallThatIsPrintedAndRepeatsAtAnyThreadCount)
{
    std::vector<std::vector<Polygons>> walls;
    for (const int threads : { 1, 8 })
    {
        // Built anew for each thread count: roughening changes the walls in place, and a second
        // pass has to start from the same smooth square.
        FuzzyPrint fixture;
        SliceDataStorage& storage = fixture.buildWithWalls(6);
        // The stage sets the thread count of its loops before the post-processing.
        omp_set_num_threads(threads);
        fixture.generator.applyFuzzySkin(storage.meshes[0]);
        std::vector<Polygons> per_layer;
        for (const SliceLayer& layer : storage.meshes[0].layers)
        {
            const SliceLayerPart& part = layer.parts[0];
            ASSERT_EQ(part.insets[0].size(), 1u);
            ConstPolygonRef wall = part.insets[0][0];
            EXPECT_GT(wall.size(), 60u); // about one point per 0.6 to 1 mm of the 78 mm wall
            for (const IntPoint& point : wall)
            {
                // Within the thickness of the original line.
                const coord_t across = std::min({ std::abs(point.X - 200), std::abs(point.X - 19800), std::abs(point.Y - 200), std::abs(point.Y - 19800) });
                // 300 microns is the fuzzy skin thickness of 0.3 mm. The distance is taken to the
                // closest of the square's four sides.
                EXPECT_LE(across, 300);
            }
            // The printed wall line follows the roughened polygon.
            ASSERT_EQ(part.wall_toolpaths[0].size(), 1u);
            ASSERT_EQ(part.wall_toolpaths[0][0].size(), wall.size());
            EXPECT_EQ(part.wall_toolpaths[0][0][0].p, wall[0]);
            EXPECT_EQ(part.wall_toolpaths[0][0][0].w, 400);
            // Copied out, because the fixture and its storage are gone before the two runs are
            // compared.
            per_layer.push_back(part.insets[0]);
        }
        walls.push_back(per_layer);
    }
    ASSERT_EQ(walls[0].size(), walls[1].size());
    for (size_t layer = 0; layer < walls[0].size(); ++layer)
    {
        EXPECT_EQ(walls[0][layer][0].size(), walls[1][layer][0].size());
        const ConstPolygonRef one = walls[0][layer][0];
        const ConstPolygonRef eight = walls[1][layer][0];
        // Compares each point in order. The offsets look random but may not depend on which thread
        // handles a layer, or the same print would slice differently from run to run.
        EXPECT_TRUE(std::vector<IntPoint>(one.begin(), one.end()) == std::vector<IntPoint>(eight.begin(), eight.end())) << "layer " << layer;
    }
}

// Variable-width walls are their own lines (and leave insets empty): the
// printed outer wall itself is roughened, its widths carried along, and an
// open line keeps the ends where other lines meet it.
TEST(FuzzySkin, RoughensAVariableWidthOuterWallWhereItIsPrinted)
{
    FuzzyPrint fixture;
    // Uses build() and not buildWithWalls(), so the insets stay empty as they are for
    // variable-width walls.
    SliceDataStorage& storage = fixture.build(rectangle(0, 0, 20000, 20000), 2);
    SliceMeshStorage& mesh = storage.meshes[0];
    mesh.wall_line_count = 1;
    for (SliceLayer& layer : mesh.layers)
    {
        SliceLayerPart& part = layer.parts[0];
        ExtrusionLine closed(0, false);
        closed.is_closed = true;
        // The widths alternate between 350 and 450 from corner to corner, so a point added along a
        // side has to get a width within that range. The first corner is not repeated; is_closed
        // joins the ends.
        for (const auto& [x, y, w] : { std::tuple{ 200, 200, 350 }, std::tuple{ 19800, 200, 450 }, std::tuple{ 19800, 19800, 350 }, std::tuple{ 200, 19800, 450 } })
        {
            closed.emplace_back(IntPoint(x, y), w, 0);
        }
        ExtrusionLine open(0, true);
        // A straight 10 mm line at constant Y and width, so a shift across it shows in Y alone and
        // its width has to stay at 300.
        open.emplace_back(IntPoint(5000, 10000), 300, 0);
        open.emplace_back(IntPoint(15000, 10000), 300, 0);
        part.wall_toolpaths = { { closed, open } };
    }
    fixture.generator.applyFuzzySkin(mesh);

    for (const SliceLayer& layer : mesh.layers)
    {
        const SliceLayerPart& part = layer.parts[0];
        EXPECT_TRUE(part.insets.empty());
        ASSERT_EQ(part.wall_toolpaths.size(), 1u);
        ASSERT_EQ(part.wall_toolpaths[0].size(), 2u);
        const ExtrusionLine& closed = part.wall_toolpaths[0][0];
        EXPECT_TRUE(closed.is_closed);
        EXPECT_GT(closed.size(), 60u); // about one point per 0.6 to 1 mm of the 78 mm wall
        coord_t widest_offset = 0;
        for (const ExtrusionJunction& junction : closed)
        {
            const coord_t across = std::min({ std::abs(junction.p.X - 200), std::abs(junction.p.X - 19800), std::abs(junction.p.Y - 200), std::abs(junction.p.Y - 19800) });
            EXPECT_LE(across, 300);
            widest_offset = std::max(widest_offset, across);
            EXPECT_GE(junction.w, 350);
            EXPECT_LE(junction.w, 450);
        }
        // Resampling alone would leave the points on the square with an offset of 0. Half of the
        // 300 micron thickness has to be passed somewhere on the wall.
        EXPECT_GT(widest_offset, 150) << "the wall is roughened, not only resampled";
        // The smooth square covers 384.2 mm². The tolerance of 5 covers what the roughening adds
        // or takes away.
        EXPECT_NEAR(closed.area_closed, 19.6 * 19.6, 5.0); // mm², as the wall computation sets it
        const ExtrusionLine& open = part.wall_toolpaths[0][1];
        // At most about 1 mm apart, the points of a 10 mm line number well over 8, against the 2
        // it started with.
        ASSERT_GT(open.size(), 8u);
        EXPECT_EQ(open.front().p, IntPoint(5000, 10000));
        EXPECT_EQ(open.back().p, IntPoint(15000, 10000));
        for (const ExtrusionJunction& junction : open)
        {
            EXPECT_LE(std::abs(junction.p.Y - 10000), 300);
            EXPECT_EQ(junction.w, 300);
        }
    }
}

TEST(FuzzySkin, LeavesTheWallsAloneWithoutWallsOrWithTooSmallValues)
{
    // A mesh without walls is passed over silently. A thickness of 0 and a point distance of 0.002
    // mm, which is 2 microns, are each left unused with a warning.
    struct Case
    {
        int wall_line_count;
        const char* thickness;
        const char* point_distance;
        bool warns;
    };
    for (const Case& c : { Case{ 0, "0.3", "0.8", false }, Case{ 1, "0", "0.8", true }, Case{ 1, "0.3", "0.002", true } })
    {
        SCOPED_TRACE(std::string(c.thickness) + " " + c.point_distance);
        FuzzyPrint fixture;
        fixture.set("magic_fuzzy_skin_thickness", c.thickness);
        fixture.set("magic_fuzzy_skin_point_dist", c.point_distance);
        SliceDataStorage& storage = fixture.buildWithWalls(2);
        // Has to follow buildWithWalls(), which sets the count to 1. The walls themselves stay in
        // the layer, so the first case shows that the count decides.
        storage.meshes[0].wall_line_count = c.wall_line_count;
        testing::internal::CaptureStderr();
        fixture.generator.applyFuzzySkin(storage.meshes[0]);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(storage.meshes[0].layers[0].parts[0].insets[0].size(), 1u);
        // The four corners of the original square; a roughened wall would have more than 60
        // points.
        EXPECT_EQ(storage.meshes[0].layers[0].parts[0].insets[0][0].size(), 4u);
        // Checks both ways: the warning has to appear where it is expected and be absent where it
        // is not.
        EXPECT_EQ(log.find("[WARNING]") != std::string::npos, c.warns) << log;
    }
}

} // namespace
} // namespace plyra::test
