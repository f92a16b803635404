// Tests of the G-code writer's mesh planners: part order, wall masks, spiralized walls, infill steps and skin.
#include "utils/engine_build.h"
#include "writer/fff_gcode_writer.h"
#include "writer/fff_gcode_writer_mesh_common.h"
#include "plan/layer_plan.h"
#include "testsupport/layer_plan_fixture.h"
#include "storage/slice_data_storage.h"
#include "storage/extruder_train.h"
#include "plan/path_config_storage.h"

#include "testsupport/layer_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plyra
{
namespace
{

using test::rectanglePath;

/*!
 * The layer plan fixture's print with a G-code writer and a mesh whose parts
 * have two walls, a skin part in one corner and infill in the rest.
 */
class MeshPlanners : public test::LayerPlanFixture
{
public:
    // Stays null until build() creates it. plan() hands its raw pointer to the LayerPlan it makes,
    // so a test has to call build() before plan().
    std::unique_ptr<FffGcodeWriter> writer;

    // Supplies the keys the mesh planners need on top of the base fixture's settings. Tests change
    // single keys afterwards with the same setSetting() call, where a later value replaces an
    // earlier one, as the wall overhang test does with 405 and then 90.
    void SetUp() override
    {
        LayerPlanFixture::SetUp();
        // Values are strings in setting units, so lengths here are millimetres and percentages run
        // to 100. The storage fields filled by build() hold microns: the distance "2" below
        // corresponds to 2000 there.
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 { "support_mesh", "false" }, { "cutting_mesh", "false" }, { "ironing_only_highest_layer", "false" }, { "magic_mesh_surface_mode", "normal" },
                 { "magic_spiralize", "false" }, { "travel_retract_before_outer_wall", "false" }, { "spaghetti_infill_enabled", "false" },
                 { "infill_sparse_thickness", "0.2" }, { "infill_offset_x", "0" }, { "infill_offset_y", "0" }, { "cross_infill_pocket_size", "2" },
                 { "infill_randomize_start_location", "false" }, { "normal_ear_mesh", "false" }, { "skin_edge_support_layers", "0" },
                 { "infill_line_distance", "2" }, { "infill_extruder_nr", "0" }, { "optimize_wall_printing_order", "false" }, { "inset_direction", "inside_out" },
                 { "material_alternate_walls", "false" }, { "bridge_wall_min_length", "5" }, { "bridge_wall_coast", "0" }, { "small_inner_wall_area", "0" },
                 { "inner_wall_small_area_flow_factor", "100" }, { "inner_wall_small_area_speed_factor", "100" }, { "filament_scarf_seam_type", "none" },
                 { "filament_scarf_length", "0" }, { "filament_scarf_height", "100" }, { "seam_slope_steps", "1" }, { "extreme_angle_threshold", "180" },
                 { "meshfix_maximum_extrusion_area_deviation", "50000" }, { "speed_between_wall_travel", "150" }, { "acceleration_between_wall_travel", "1000" },
                 { "jerk_between_wall_travel", "10" }, { "small_feature_max_length", "0" }, { "small_feature_speed_factor", "50" },
                 { "small_feature_speed_factor_0", "50" }, { "wall_overhang_angle", "90" }, { "bridge_wall_max_overhang", "100" },
                 { "meshfix_maximum_resolution", "0.5" }, { "meshfix_maximum_deviation", "0.025" }, { "bridge_sparse_infill_max_density", "0" },
                 { "wall_overhang_speed_factor_0", "100" }, { "wall_overhang_speed_factor_1", "100" }, { "wall_overhang_speed_factor_2", "100" },
                 { "bridge_settings_enabled", "false" }, { "small_feature_max_length_level_1", "0" }, { "small_feature_max_length_level_2", "0" },
                 { "small_feature_speed_factor_level_1", "100" }, { "small_feature_speed_factor_level_2", "100" }, { "wall_overhang_fan_speed_0", "100" }, { "wall_overhang_fan_speed_1", "100" }, { "wall_overhang_fan_speed_2", "100" } })
        {
            meshgroup.setSetting(key, value);
        }
    }

    // Looks the mesh up again on every call instead of caching it, because build() runs
    // makeStorage() and tests such as BridgeSkin build several times. A reference obtained before
    // a rebuild should not be used after it.
    SliceMeshStorage& mesh()
    {
        return storage->meshes[0];
    }

    //! The storage with walls as tool paths, one skin part and the infill area around it; mesh cache for two walls and line infill.
    SliceDataStorage& build()
    {
        // A new writer for each build, so nothing a writer may have kept from an earlier plan
        // carries over when a test builds repeatedly.
        writer = std::make_unique<FffGcodeWriter>(&meshgroup);
        // Has to run before the first mesh() call below, which reads the storage made here.
        makeStorage();
        SliceMeshStorage& m = mesh();
        m.wall_line_count = 2;
        // The highest layer that gets planned, inclusive: layer 1 is still printed, and lowering
        // this to 0 makes planMeshLayer() leave layer 1 empty.
        m.max_filled_layer_nr = 1;
        m.infill_line_distance = 2000;
        m.infill_pattern = EFillMethod::LINES;
        m.top_bottom_pattern = EFillMethod::LINES;
        m.top_bottom_pattern_0 = EFillMethod::LINES;
        m.infill_multiplier = 1;
        m.layer_height = 200;
        for (SliceLayer& layer : m.layers)
        {
            // Relies on the base fixture giving each layer at least one part; parts[0] is the one
            // the tests plan.
            SliceLayerPart& part = layer.parts[0];
            part.bounding_box = AABB(outline);
            part.setWallToolpathsFromInsets();
            SkinPart skin;
            Polygons skin_area;
            // A 6 × 6 mm square. Its corner lies 1 mm inside the part's corner at (10000, 10000),
            // which leaves a margin for the walls.
            skin_area.add(rectanglePath(11000, 11000, 17000, 17000));
            skin.outline = PolygonsPart(skin_area);
            skin.skin_fill = skin_area;
            part.skin_parts.push_back(skin);
            // The outer list runs over density steps and the inner one over combined layer counts,
            // so this is one density step with one uncombined area. Subtracting the skin keeps
            // infill and skin from covering the same region, which lets the order test tell the
            // two stages apart.
            part.infill_area_per_combine_per_density = { { part.inner_area.difference(skin_area) } };
        }
        return *storage;
    }

    // Makes a fresh plan each time, so the paths and masks of one case cannot leak into the next.
    // It reads the writer and the storage, and both have to exist by then.
    std::unique_ptr<LayerPlan> plan(int layer_nr)
    {
        // The height is the top of the layer at 200 microns per layer: layer 0 prints at 200 and
        // layer 1 at 400. Both extruders are in the order, so a planner asked for extruder 1 still
        // has a valid place in the plan.
        return std::make_unique<LayerPlan>(writer.get(), *storage, layer_nr, 200 * (layer_nr + 1), 200, 0, std::vector<int>{ 0, 1 }, cooling, ECombingMode::ALL, 400, 100, 625);
    }

    // The configurations belong to the plan passed in. Tests compare them by address with the
    // configurations of printed paths, so the reference is meaningful only for that plan and only
    // while it lives.
    const MeshPathConfigs& configs(const LayerPlan& layer_plan) const
    {
        return layer_plan.configs_storage.mesh_configs[0];
    }
};

//! The feature types of the printing paths in order, runs of one type as one entry.
std::vector<PrintFeatureType> featureSequence(const LayerPlan& plan)
{
    std::vector<PrintFeatureType> result;
    for (const ExtruderPlan& extruder_plan : plan.extruder_plans)
    {
        for (const GCodePath& path : extruder_plan.paths)
        {
            if (path.isTravelPath() || path.points.empty())
            {
                continue;
            }
            // Inner walls are reported as outer walls, so the two walls of a part form a single
            // entry and the expected sequences do not depend on the order of the insets.
            const PrintFeatureType type = path.config->type == PrintFeatureType::WallInner ? PrintFeatureType::WallOuter : path.config->type;
            // Adds an entry only when the type changes: Fill, Fill, Skin becomes Fill, Skin. A
            // type that returns after another one is listed again, so a stage split in two would
            // show up.
            if (result.empty() || result.back() != type)
            {
                result.push_back(type);
            }
        }
    }
    return result;
}

// Runs the four combinations of the two flags through planMeshPart() and compares the order of the
// stages, not their geometry.
TEST_F(MeshPlanners, PartOrderFollowsTheInfillAndSkinBeforeWallsSettings)
{
    using F = PrintFeatureType;
    struct Case
    {
        bool infill_first;
        bool skin_first;
        std::vector<F> expected;
    };
    // Each flag moves its own stage to before or after the walls. When infill and skin land on the
    // same side of the walls, infill comes first, as the first and last rows show.
    const Case cases[] = {
        { true, true, { F::Fill, F::Skin, F::WallOuter } },
        { true, false, { F::Fill, F::WallOuter, F::Skin } },
        { false, true, { F::Skin, F::WallOuter, F::Fill } },
        { false, false, { F::WallOuter, F::Fill, F::Skin } },
    };
    build();
    for (const Case& c : cases)
    {
        mesh().infill_before_walls = c.infill_first;
        mesh().skin_before_walls = c.skin_first;
        // Paths accumulate in a plan, so reusing one would put the previous case's sequence in
        // front of this one's.
        std::unique_ptr<LayerPlan> layer_plan = plan(1);
        const bool added = writer->planMeshPart(*storage, mesh(), 0, 0, configs(*layer_plan), mesh().layers[1].parts[0], *layer_plan);
        EXPECT_TRUE(added);
        EXPECT_FALSE(layer_plan->is_inside);
        EXPECT_EQ(featureSequence(*layer_plan), c.expected) << "infill first " << c.infill_first << ", skin first " << c.skin_first;
    }
}

// Checks three separate conditions that make planMeshLayer() print nothing. Each uses its own plan
// and starts from a state in which the other two conditions do not hold.
TEST_F(MeshPlanners, NothingIsPlannedAboveTheMeshOrForSupportMeshesOrOtherExtruders)
{
    build();
    mesh().max_filled_layer_nr = 0;
    std::unique_ptr<LayerPlan> above = plan(1);
    writer->planMeshLayer(*storage, mesh(), 0, 0, configs(*above), *above);
    EXPECT_TRUE(featureSequence(*above).empty());

    // Restores the limit, so that the extruder number alone accounts for the empty plan that
    // follows.
    mesh().max_filled_layer_nr = 1;
    std::unique_ptr<LayerPlan> other_extruder = plan(1);
    writer->planMeshLayer(*storage, mesh(), 0, 1, configs(*other_extruder), *other_extruder);
    EXPECT_TRUE(featureSequence(*other_extruder).empty());

    // Set on the mesh itself, overriding the "false" that SetUp() gave to the whole group.
    meshgroup.meshes[0].setSetting("support_mesh", "true");
    std::unique_ptr<LayerPlan> support = plan(1);
    writer->planMeshLayer(*storage, mesh(), 0, 0, configs(*support), *support);
    EXPECT_TRUE(featureSequence(*support).empty());
}

// With no part below, the entire wall region is both overhang and bridge, so the masks can be
// compared by area with offsets of the part's outline.
TEST_F(MeshPlanners, UnsupportedPartGetsOverhangAndBridgeMasksOfItsWholeOutline)
{
    build();
    mesh().bridge_settings_enabled = true;
    mesh().wall_overhang_settings_enabled = true;
    mesh().layers[0].parts.clear(); // nothing below layer 1
    const SliceLayerPart& part = mesh().layers[1].parts[0];
    std::unique_ptr<LayerPlan> layer_plan = plan(1);
    writer->planPartWalls(*storage, *layer_plan, mesh(), 0, 0, configs(*layer_plan), part);

    // Wall centre lines run half a line width inside the outline, which is why both expected areas
    // start from an inset of w / 2.
    const int w = configs(*layer_plan).outer_wall_config.getLineWidth();
    EXPECT_TRUE(layer_plan->overhang_mask_0.empty());
    EXPECT_TRUE(layer_plan->overhang_mask_1.empty());
    // The three growths of 10 microns are applied one after another. For a line width of 400 the
    // edge moves 200 inward and then 30 outward, ending 170 inside the outline.
    const Polygons whole = part.outline.offset(-w / 2).offset(10).offset(10).offset(10);
    // The tolerance is relative because areas are in square microns: for a region about 20 mm wide
    // the value is near 4e8, and one part in a million is about 400.
    EXPECT_NEAR(layer_plan->overhang_mask_2.area(), whole.area(), 1e-6 * whole.area());
    // The integer halving is deliberate in the expectation: 2 * (w / 2) equals w for an even width
    // but w - 1 for an odd one, so 401 grows the region by 400.
    const Polygons bridge = part.outline.offset(-w / 2).offset(2 * (w / 2));
    EXPECT_NEAR(layer_plan->bridge_wall_mask.area(), bridge.area(), 1e-6 * bridge.area());

    // On layer 0 the masks are empty whatever the settings.
    std::unique_ptr<LayerPlan> first = plan(0);
    // Filled beforehand, so the check below proves that planPartWalls() clears the mask on layer
    // 0. A mask that was empty from the start would pass even if nothing touched it.
    first->bridge_wall_mask = bridge;
    // Borrows the part of layer 1, since the parts of layer 0 were removed above. The layer number
    // that counts is the plan's.
    writer->planPartWalls(*storage, *first, mesh(), 0, 0, configs(*first), mesh().layers[1].parts[0]);
    EXPECT_TRUE(first->bridge_wall_mask.empty());
    EXPECT_TRUE(first->overhang_mask_2.empty());
}

// The fixture's two layers share one outline, so with the same settings switched on as in the test
// before, the part below supports the walls fully.
TEST_F(MeshPlanners, SupportedPartGetsNoMasks)
{
    build();
    mesh().bridge_settings_enabled = true;
    mesh().wall_overhang_settings_enabled = true;
    std::unique_ptr<LayerPlan> layer_plan = plan(1);
    writer->planPartWalls(*storage, *layer_plan, mesh(), 0, 0, configs(*layer_plan), mesh().layers[1].parts[0]);
    EXPECT_TRUE(layer_plan->bridge_wall_mask.empty());
    EXPECT_TRUE(layer_plan->overhang_mask_1.empty());
    EXPECT_TRUE(layer_plan->overhang_mask_2.empty());
}

// Plans the same part twice with the command line build selected, once with an overhanging angle
// and once upright, then checks the mask by sample points and the paths by speed factor.
TEST_F(MeshPlanners, CommandLineWallsOverhangBeyondTheAngleAndSlowDownByItsOwnFactor)
{
    build();
    // 405 is one full turn plus 45, and the tangent of 45 degrees is 1, so the allowed reach
    // equals the layer height of 200 microns.
    meshgroup.setSetting("wall_overhang_angle", "405"); // 45 degrees: 0.2 mm beyond the layer below
    meshgroup.setSetting("wall_overhang_speed_factor", "50");
    // The layer below holds only the left half of the part.
    SliceLayerPart& below = mesh().layers[0].parts[0];
    below.outline.clear();
    below.outline.add(rectanglePath(10000, 10000, 20000, 30000));
    // Recomputed because the outline was replaced; the old box would still span the full part.
    below.bounding_box = AABB(below.outline);
    const SliceLayerPart& part = mesh().layers[1].parts[0];

    // Switches a setting that outlives this test, so it is put back to Library once both plans are
    // made. No ASSERT stands in between, since one would return early and leave the other tests
    // running with the command line build.
    setEngineBuild(EngineBuild::CommandLine);
    std::unique_ptr<LayerPlan> layer_plan = plan(1);
    writer->planPartWalls(*storage, *layer_plan, mesh(), 0, 0, configs(*layer_plan), part);
    meshgroup.setSetting("wall_overhang_angle", "90");
    std::unique_ptr<LayerPlan> upright = plan(1);
    writer->planPartWalls(*storage, *upright, mesh(), 0, 0, configs(*upright), part);
    setEngineBuild(EngineBuild::Library);

    const Polygons& mask = layer_plan->overhang_mask_0;
    // The points bracket the mask's edge. The layer below ends at x = 20000 and 200 microns of
    // reach are allowed, so the edge lies near 20200: 20300 is overhang and 20100 is not.
    EXPECT_TRUE(mask.inside(IntPoint(29800, 20000)));
    EXPECT_TRUE(mask.inside(IntPoint(20300, 10200)));
    EXPECT_FALSE(mask.inside(IntPoint(20100, 10200)));
    EXPECT_FALSE(mask.inside(IntPoint(10200, 20000)));
    EXPECT_TRUE(layer_plan->overhang_mask_1.empty());
    EXPECT_TRUE(layer_plan->overhang_mask_2.empty());
    EXPECT_TRUE(upright->overhang_mask_0.empty());

    // Outer wall paths over the overhang run at half speed and keep the fan; the others at full speed.
    bool slowed = false;
    bool full = false;
    for (const ExtruderPlan& extruder_plan : layer_plan->extruder_plans)
    {
        for (const GCodePath& path : extruder_plan.paths)
        {
            if (path.isTravelPath() || path.config->type != PrintFeatureType::WallOuter)
            {
                continue;
            }
            // Collects over the paths whether each speed occurs at least once, because the walls
            // cross the edge of the mask and so contain both kinds. Exact comparison works: 50
            // percent gives 0.5, which a double holds exactly.
            slowed |= path.speed_factor == 0.5;
            full |= path.speed_factor == 1.0;
            EXPECT_FALSE(path.fan_speed_set);
        }
    }
    EXPECT_TRUE(slowed);
    EXPECT_TRUE(full);
}

// Pure arithmetic, so it needs no fixture: the line distance and the shift for each density step
// of gradual infill.
TEST(InfillDensitySteps, DistanceAndShiftPerStep)
{
    struct Case
    {
        size_t steps;
        size_t step;
        coord_t distance;
        coord_t shift;
    };
    const coord_t l0 = 1000;
    // The shift is the base distance doubled once per step. The distance equals the shift for the
    // last step and is twice the shift for the others. With three steps the spacings are 2, 4 and
    // 4 times the base, and 1/2 + 1/4 + 1/4 adds up to the full density where all steps overlap.
    const Case cases[] = {
        { 1, 0, l0, l0 },
        { 2, 1, 2 * l0, 2 * l0 },
        { 2, 0, 2 * l0, l0 },
        { 3, 2, 4 * l0, 4 * l0 },
        { 3, 1, 4 * l0, 2 * l0 },
        { 3, 0, 2 * l0, l0 },
        // Far past what 32 bits hold: 10 mm × 2^21.
        { 21, 20, 10000LL << 20, 10000LL << 20 },
    };
    for (const Case& c : cases)
    {
        // The row with 21 steps uses a 10000 micron base. Shifted by 20 bits it gives
        // 10,485,760,000, which would wrap in 32-bit arithmetic.
        const coord_t base = c.steps == 21 ? 10000 : l0;
        const auto [distance, shift] = infillDensityStepDistance(base, c.step, c.steps, EFillMethod::LINES);
        EXPECT_EQ(distance, c.distance) << c.steps << " steps, step " << c.step;
        EXPECT_EQ(shift, c.shift) << c.steps << " steps, step " << c.step;
    }
    // The cross patterns print every step at its shift.
    EXPECT_EQ(infillDensityStepDistance(l0, 0, 3, EFillMethod::CROSS).first, l0);
}

TEST_F(MeshPlanners, RandomInfillStartDependsOnlyOnTheLayer)
{
    meshgroup.setSetting("infill_randomize_start_location", "true");
    build();
    // Returns the first printed point of the infill. It plans the part of layer 1 whatever the
    // layer number, so the geometry stays the same and a difference can come only from the plan's
    // layer.
    const auto firstFill = [this](int layer_nr) {
        std::unique_ptr<LayerPlan> layer_plan = plan(layer_nr);
        writer->planLayerInfill(*storage, *layer_plan, mesh(), 0, 0, configs(*layer_plan), mesh().layers[1].parts[0]);
        for (const GCodePath& path : layer_plan->extruder_plans.back().paths)
        {
            if (! path.isTravelPath() && ! path.points.empty())
            {
                return path.points.front();
            }
        }
        // Marks that nothing was printed. It cannot be mistaken for a real point, because the part
        // starts at 10000 on both axes.
        return IntPoint(-1, -1);
    };
    const IntPoint first = firstFill(1);
    // Without this check, two empty plans would compare equal below and the test would pass
    // without any infill.
    ASSERT_NE(first, IntPoint(-1, -1));
    firstFill(0); // other draws between
    EXPECT_EQ(firstFill(1), first);
}

// The infill gets a second, combined area, and the configurations of the printed paths show in
// which order the two are planned.
TEST_F(MeshPlanners, CombinedLayersPrintFirstWithTheirOwnConfiguration)
{
    build();
    SliceLayerPart& part = mesh().layers[1].parts[0];
    Polygons thick;
    thick.add(rectanglePath(23000, 11000, 28000, 16000));
    // Position in the inner list is the combine index: 0 is the ordinary infill and 1 the area
    // printed for two layers at once. The two areas are disjoint.
    part.infill_area_per_combine_per_density = { { part.inner_area.difference(thick), thick } };
    std::unique_ptr<LayerPlan> layer_plan = plan(1);
    ASSERT_TRUE(writer->planPartInfill(*storage, *layer_plan, mesh(), 0, 0, configs(*layer_plan), part));
    std::vector<const GCodePathConfig*> printed;
    for (const GCodePath& path : layer_plan->extruder_plans.back().paths)
    {
        if (! path.isTravelPath() && ! path.points.empty() && (printed.empty() || printed.back() != path.config))
        {
            printed.push_back(path.config);
        }
    }
    // Compared by address, so index 1 must have been printed with its own configuration and before
    // index 0. Both pointers lead into layer_plan, which has to stay alive until the comparison.
    const std::vector<const GCodePathConfig*> expected{ &configs(*layer_plan).infill_config[1], &configs(*layer_plan).infill_config[0] };
    EXPECT_EQ(printed, expected);
}

TEST_F(MeshPlanners, AnEmptyInfillAreaStillCountsAsAdded)
{
    build();
    SliceLayerPart& part = mesh().layers[1].parts[0];
    // One density step holding one empty area, so the lists have their usual shape and only the
    // geometry is missing.
    part.infill_area_per_combine_per_density = { { Polygons() } };
    std::unique_ptr<LayerPlan> layer_plan = plan(1);
    EXPECT_TRUE(writer->planPartInfill(*storage, *layer_plan, mesh(), 0, 0, configs(*layer_plan), part));
    EXPECT_TRUE(featureSequence(*layer_plan).empty());
    // The return value tells whether this extruder is responsible for the infill, not whether
    // lines were printed. infill_extruder_nr is 0, so extruder 1 gets false for the same part.
    EXPECT_FALSE(writer->planPartInfill(*storage, *layer_plan, mesh(), 0, 1, configs(*layer_plan), part));
}

TEST_F(MeshPlanners, SkinEdgeSupportIsTheSparseInfillUnderTheSkinAbove)
{
    build();
    SliceLayerPart& part = mesh().layers[0].parts[0];
    // Extends the infill of layer 0 under the skin corner as well, since build() cut that corner
    // out on both layers and nothing would be left beneath the skin of layer 1.
    part.infill_area_per_combine_per_density = { { part.inner_area } };
    std::unique_ptr<LayerPlan> layer_plan = plan(0);
    Polygons edge;
    Polygons rest;
    // SetUp() leaves skin_edge_support_layers at 0, which switches the split off.
    EXPECT_FALSE(writer->computeSkinEdgeSupport(*layer_plan, mesh(), part, 400, edge, rest));
    EXPECT_TRUE(edge.empty());

    meshgroup.meshes[0].setSetting("skin_edge_support_layers", "1");
    ASSERT_TRUE(writer->computeSkinEdgeSupport(*layer_plan, mesh(), part, 400, edge, rest));
    Polygons skin_above;
    skin_above.add(rectanglePath(11000, 11000, 17000, 17000));
    // One percent of the 6 × 6 mm square, 360,000 square microns, allows for small changes that
    // offsetting makes at the borders.
    EXPECT_NEAR(edge.area(), skin_above.area(), 0.01 * skin_above.area());
    EXPECT_NEAR(rest.area(), part.inner_area.area() - skin_above.area(), 0.01 * skin_above.area());
    // Edge and rest must divide the infill without overlapping; slivers along the shared border
    // below 1000 square microns are tolerated.
    EXPECT_TRUE(edge.intersection(rest).empty() || edge.intersection(rest).area() < 1000.0);
}

TEST_F(MeshPlanners, SpiralizeGivesOneClosedWallAtTheBottomThenSpiralSlices)
{
    meshgroup.setSetting("magic_spiralize", "true");
    build();
    mesh().initial_bottom_layers = 1;
    mesh().bottom_layers = 1;
    for (SliceLayer& layer : mesh().layers)
    {
        Polygons spiral;
        spiral.add(rectanglePath(10200, 10200, 29800, 29800));
        layer.parts[0].spiral_wall = spiral;
    }
    // A third spiral layer above, so that layer 1 is not the top (which tapers off).
    storage->spiral_seam_index_per_layer = { 0, 2, 2 };
    // These are pointers into the parts, so they are taken after the spiral walls have been filled
    // in, and the layers must not be resized afterwards. The mesh has two layers only, so the
    // third entry reuses the wall of layer 1.
    storage->spiral_wall_per_layer = { &mesh().layers[0].parts[0].spiral_wall, &mesh().layers[1].parts[0].spiral_wall, &mesh().layers[1].parts[0].spiral_wall };

    std::unique_ptr<LayerPlan> bottom = plan(1);
    EXPECT_TRUE(writer->planPartWalls(*storage, *bottom, mesh(), 0, 0, configs(*bottom), mesh().layers[1].parts[0]));
    std::vector<const GCodePath*> printed;
    for (const GCodePath& path : bottom->extruder_plans.back().paths)
    {
        if (! path.isTravelPath() && ! path.points.empty())
        {
            printed.push_back(&path);
        }
    }
    // The closed wall and the spiral each need at least one path, and front() below must not be
    // called on an empty list.
    ASSERT_GE(printed.size(), 2u);
    // First the closed wall from the spiral's seam vertex (29800, 29800)...
    EXPECT_FALSE(printed.front()->spiralize);
    // The wall ends where it began: a travel reaches the seam vertex, and the last printed point
    // returns to it.
    EXPECT_EQ(printed.front()->points.back(), IntPoint(29800, 29800));
    size_t closed_points = 0;
    size_t index = 0;
    // index is shared with the loop further down: it stops at the first spiral path, which splits
    // the list into the closed wall and what follows.
    for (; index < printed.size() && ! printed[index]->spiralize; ++index)
    {
        closed_points += printed[index]->points.size();
    }
    // A path stores the end points of its segments, so four sides give four points; the start was
    // reached by travel and is not counted.
    EXPECT_EQ(closed_points, 4u);
    // ...then only the rising spiral.
    ASSERT_LT(index, printed.size());
    // Begins at the first spiral path, so a flat path anywhere after it fails. The assertion above
    // makes sure there is at least one to look at.
    for (; index < printed.size(); ++index)
    {
        EXPECT_TRUE(printed[index]->spiralize);
    }
}

/*!
 * A 30 × 10 mm bottom skin on the top layer of a stack whose lowest layer is
 * two pillars (the ends of the skin) and whose other layers are full slabs:
 * with the skin on layer k the bridge shows k layers down.
 */
class BridgeSkin : public MeshPlanners
{
public:
    Polygons skin_area;
    SkinPart skin;

    // Rebuilds everything from scratch, so one test can call it for several stacks. The settings
    // come before build() and the mesh fields after it, because build() makes new storage that
    // would discard them.
    void buildStack(int skin_layer, int bottom_layers)
    {
        meshgroup.setSetting("bridge_settings_enabled", "true");
        meshgroup.setSetting("bridge_skin_support_threshold", "50");
        build();
        SliceMeshStorage& m = mesh();
        m.bridge_settings_enabled = true;
        m.bridge_enable_more_layers = true;
        // The same threshold as the setting above, as a ratio instead of a percentage.
        m.bridge_skin_support_threshold = 0.5;
        m.bridge_skin_density = m.bridge_skin_density_2 = m.bridge_skin_density_3 = 1.0;
        m.bottom_layers = bottom_layers;
        m.infill_line_distance = 0;
        // Layers run from 0 to skin_layer, hence one more than its number. The mesh layers, the
        // storage's layer count, its outlines and the highest filled layer have to agree.
        m.layers.resize(static_cast<size_t>(skin_layer) + 1);
        storage->layer_count = skin_layer + 1;
        storage->layer_print_outlines.resize(static_cast<size_t>(skin_layer) + 1);
        m.max_filled_layer_nr = skin_layer;

        skin_area = Polygons();
        skin_area.add(rectanglePath(0, 0, 30000, 10000));
        for (int layer_nr = 0; layer_nr <= skin_layer; ++layer_nr)
        {
            SliceLayer& layer = m.layers[static_cast<size_t>(layer_nr)];
            layer.parts.clear();
            if (layer_nr == 0)
            {
                Polygons left;
                // The pillars cover x from 0 to 5000 and from 25000 to 30000. That supports 10 of
                // the skin's 30 mm, a third, which stays below the threshold of one half and so
                // makes the skin a bridge.
                left.add(rectanglePath(0, 0, 5000, 10000));
                Polygons right;
                right.add(rectanglePath(25000, 0, 30000, 10000));
                layer.parts.push_back(test::makePart(left));
                layer.parts.push_back(test::makePart(right));
            }
            else
            {
                layer.parts.push_back(test::makePart(skin_area));
            }
        }
        skin.outline = PolygonsPart(skin_area);
        skin.skin_fill = skin_area;
        skin.skin_kind = 1;
    }

    //! Direction (degrees in [0, 180)) of the longest printed segment, and the configuration of the printed skin.
    std::pair<double, const GCodePathConfig*> planSkin(int layer_nr, std::unique_ptr<LayerPlan>& layer_plan)
    {
        // The plan goes to the caller through the reference, because the returned configuration
        // pointer leads into it and would dangle if the plan ended with this function.
        layer_plan = plan(layer_nr);
        bool added = false;
        writer->planTopBottomSkin(*storage, *layer_plan, mesh(), 0, 0, configs(*layer_plan), skin, added);
        EXPECT_TRUE(added);
        double best_length = 0.0;
        double direction = -1.0;
        const GCodePathConfig* config = nullptr;
        // Kept across paths and updated by travels too, since the first printed segment of a path
        // starts where the previous path ended. It is empty until the first point, which has no
        // segment.
        std::optional<IntPoint> last;
        for (const GCodePath& path : layer_plan->extruder_plans.back().paths)
        {
            for (const IntPoint& b : path.points)
            {
                if (! path.isTravelPath() && last)
                {
                    config = path.config;
                    const IntPoint d = b - *last;
                    if (vSizeMM(d) > best_length)
                    {
                        best_length = vSizeMM(d);
                        // Adding 360 makes the angle positive and the remainder by 180 merges
                        // opposite directions, so zigzagging lines count as one: -45 becomes 315
                        // and then 135, the same as a line at 135.
                        direction = std::fmod(std::atan2(static_cast<double>(d.Y), static_cast<double>(d.X)) * 180.0 / M_PI + 360.0, 180.0);
                    }
                }
                last = b;
            }
        }
        return { direction, config };
    }
};

TEST_F(BridgeSkin, LevelsTurnTheBridgeAngle)
{
    std::unique_ptr<LayerPlan> layer_plan;
    buildStack(1, 3);
    const auto [level_1, level_1_config] = planSkin(1, layer_plan);
    ASSERT_GE(level_1, 0.0);
    // Checked before the loop, because the next planSkin() call replaces the plan that owns this
    // configuration.
    EXPECT_EQ(level_1_config, &configs(*layer_plan).bridge_top_skin_config[0]);

    struct Case
    {
        int skin_layer;
        int bottom_layers;
        size_t level;
        double turn; //!< degrees added to the level-1 angle
    };
    // Level 2 turns by 90 degrees when there are two bottom layers but by 45 when there are three,
    // and level 3 turns by 135.
    const Case cases[] = {
        { 2, 2, 2, 90.0 },
        { 2, 3, 2, 45.0 },
        { 3, 3, 3, 135.0 },
    };
    for (const Case& c : cases)
    {
        buildStack(c.skin_layer, c.bottom_layers);
        const auto [direction, config] = planSkin(c.skin_layer, layer_plan);
        // Fill angles turn clockwise, the measured directions counter-clockwise.
        const double turned = std::fmod(level_1 - direction + 360.0, 180.0);
        // One degree of slack covers directions measured from end points rounded to whole microns.
        EXPECT_NEAR(turned, std::fmod(c.turn, 180.0), 1.0) << "level " << c.level << ", bottom layers " << c.bottom_layers;
        EXPECT_EQ(config, &configs(*layer_plan).bridge_top_skin_config[c.level - 1]) << "level " << c.level;
    }
}

TEST_F(BridgeSkin, ZeroBridgeDensityKeepsSolidSkin)
{
    // Counts the printed points of the skin at a given density. The density is set after
    // buildStack(), which resets it to 1.0, and before planSkin(), which uses it.
    const auto countLines = [this](double density) {
        buildStack(1, 3);
        mesh().bridge_skin_density = density;
        std::unique_ptr<LayerPlan> layer_plan;
        planSkin(1, layer_plan);
        size_t segments = 0;
        for (const GCodePath& path : layer_plan->extruder_plans.back().paths)
        {
            segments += path.isTravelPath() ? 0 : path.points.size();
        }
        return segments;
    };
    const size_t solid = countLines(1.0);
    // A count above zero keeps the equality below from holding merely because nothing was printed.
    EXPECT_GT(solid, 0u);
    EXPECT_EQ(countLines(0.0), solid);
    EXPECT_LT(countLines(0.5), solid);
}

TEST_F(MeshPlanners, SkinLineStartPointIsTheAreaEndNearerTheNozzle)
{
    build();
    Polygons area;
    area.add(rectanglePath(0, 0, 10000, 2000));
    // Lines at 0 degrees run along Y; the ends lie left and right of the centre.
    EXPECT_EQ(writer->skinLineStartPoint(area, 90, IntPoint(-5000, 0)), std::optional<IntPoint>(IntPoint(0, 0)));
    // Only X is checked for this side, as the end chosen is what matters here and not the height
    // along it.
    const std::optional<IntPoint> right = writer->skinLineStartPoint(area, 90, IntPoint(20000, 3000));
    ASSERT_TRUE(right);
    EXPECT_EQ(right->X, 10000);
    // An empty area has no ends, so the result is an empty optional.
    EXPECT_FALSE(writer->skinLineStartPoint(Polygons(), 0, IntPoint(0, 0)));
}

} // namespace
} // namespace plyra

namespace plyra
{

//! Support pieces on layer 1 of the mesh planners' print: an infill part with a combined area, and a roof beside it.
class SupportPlanners : public MeshPlanners
{
public:
    // Order matters: the base setup creates the extruders and settings, build() then makes the
    // storage, and only after that can its support be filled in.
    void SetUp() override
    {
        MeshPlanners::SetUp();
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 { "support_structure", "normal" }, { "skirt_brim_extruder_nr", "0" }, { "support_roof_wall_count", "0" }, { "support_bottom_wall_count", "0" } })
        {
            meshgroup.setSetting(key, value);
        }
        // Both extruders get the same values. The roof's line distance equals its line width of
        // 400 microns, so its lines lie side by side and the fill is solid.
        for (int extruder_nr = 0; extruder_nr < 2; ++extruder_nr)
        {
            ExtruderTrain& train = *meshgroup.extruders[extruder_nr];
            train.support_pattern = EFillMethod::LINES;
            train.support_line_distance = 2000;
            train.support_roof_pattern = EFillMethod::LINES;
            train.support_roof_line_distance = 400;
            train.support_roof_line_width = 400;
            train.support_infill_multiplier = 1;
            train.support_initial_layer_count = 0;
        }
        build();
        SupportStorage& support = storage->support;
        support.generated = true;
        support.max_filled_layer = 1;
        // Layer 0 stays empty here; the support lies on layer 1, and the first layer test adds its
        // own roof to layer 0.
        support.supportLayers.resize(2);
        support.support_infill_angles = { 0 };
        support.support_roof_angles = { 90 };
        Polygons area;
        // Starts at x = 40000, 10 mm to the right of the mesh part, so support and model do not
        // touch.
        area.add(test::rectanglePath(40000, 10000, 50000, 20000));
        Polygons combined;
        combined.add(test::rectanglePath(40000, 10000, 45000, 20000));
        SupportInfillPart part(PolygonsPart(area), 400, true);
        // The right half has combine index 0 and the left half index 1. They are set before
        // push_back(), which copies the part, so later changes to the local one would not reach
        // the storage.
        part.infill_area_per_combine_per_density = { { area.difference(combined), combined } };
        support.supportLayers[1].support_infill_parts.push_back(part);
        support.supportLayers[1].support_roof.add(test::rectanglePath(40000, 25000, 50000, 30000));
    }

    //! The configurations of the printing paths in order, runs of one as one entry.
    static std::vector<const GCodePathConfig*> configSequence(const LayerPlan& layer_plan)
    {
        // Works like featureSequence() but compares configurations by address, which also
        // separates the combine indices that a feature type cannot tell apart.
        std::vector<const GCodePathConfig*> result;
        for (const ExtruderPlan& extruder_plan : layer_plan.extruder_plans)
        {
            for (const GCodePath& path : extruder_plan.paths)
            {
                if (! path.isTravelPath() && ! path.points.empty() && (result.empty() || result.back() != path.config))
                {
                    result.push_back(path.config);
                }
            }
        }
        return result;
    }
};

TEST_F(SupportPlanners, InfillPrintsEachCombineIndexWithItsConfigurationAndTheRoofWithItsOwn)
{
    std::unique_ptr<LayerPlan> layer_plan = plan(1);
    ASSERT_TRUE(writer->planSupportInfill(*storage, *layer_plan));
    const PathConfigStorage& configs = layer_plan->configs_storage;
    // Here index 0 comes before index 1, the reverse of the order in which the mesh infill prints
    // its combined areas.
    EXPECT_EQ(configSequence(*layer_plan), (std::vector<const GCodePathConfig*>{ &configs.support_infill_config[0], &configs.support_infill_config[1] }));
    EXPECT_EQ(configs.support_infill_config[0].type, PrintFeatureType::Support);

    // A second plan, so that the sequence checked below holds the roof's paths without the infill
    // planned above.
    std::unique_ptr<LayerPlan> roof_plan = plan(1);
    ASSERT_TRUE(writer->planSupportRoof(*storage, *roof_plan));
    EXPECT_EQ(configSequence(*roof_plan), (std::vector<const GCodePathConfig*>{ &roof_plan->configs_storage.support_roof_config }));
    EXPECT_FALSE(writer->planSupportBottom(*storage, *roof_plan)); // no bottom area
    EXPECT_FALSE(writer->planSupportRoofSkin(*storage, *roof_plan));
}

TEST_F(SupportPlanners, NothingIsPlannedAboveTheSupportOrWithoutALineDistance)
{
    storage->support.max_filled_layer = 0;
    std::unique_ptr<LayerPlan> above = plan(1);
    EXPECT_FALSE(writer->planSupportInfill(*storage, *above));
    EXPECT_FALSE(writer->planSupportRoof(*storage, *above));

    // Restored, so that the missing line distance is the one reason left for planning nothing.
    storage->support.max_filled_layer = 1;
    meshgroup.extruders[0]->support_line_distance = 0;
    std::unique_ptr<LayerPlan> no_distance = plan(1);
    EXPECT_FALSE(writer->planSupportInfill(*storage, *no_distance));
    EXPECT_TRUE(configSequence(*no_distance).empty());
}

TEST_F(SupportPlanners, AFirstLayerRoofNarrowerThanALineWidthPrintsNothing)
{
    SupportLayer& layer0 = storage->support.supportLayers[0];
    // The strip is 300 microns high. Shrinking it by half a line width takes 200 from both sides,
    // so nothing remains to print.
    layer0.support_roof.add(test::rectanglePath(40000, 25000, 50000, 25300));
    std::unique_ptr<LayerPlan> narrow = plan(0);
    EXPECT_FALSE(writer->planSupportRoof(*storage, *narrow));
    // A wide one prints its outline shrunk by half a line width, then its fill.
    layer0.support_roof.clear();
    layer0.support_roof.add(test::rectanglePath(40000, 25000, 50000, 30000));
    std::unique_ptr<LayerPlan> wide = plan(0);
    ASSERT_TRUE(writer->planSupportRoof(*storage, *wide));
    // Starts above every coordinate in this print, so the first printed point replaces it; if
    // nothing were printed, the check at the end would fail.
    coord_t min_x = 1000000;
    for (const GCodePath& path : wide->extruder_plans.back().paths)
    {
        for (const IntPoint& point : path.points)
        {
            if (! path.isTravelPath())
            {
                min_x = std::min(min_x, point.X);
            }
        }
    }
    // The roof's left edge at 40000 plus half of the 400 micron line width. Fill lines must not
    // reach further left than this outline.
    EXPECT_EQ(min_x, 40200);
}

} // namespace plyra
