// Tests of the tree-support stages one by one: growth variants, merging and
// its refusals, the merge cadence, node placement, branch drawing, the
// floating-hole filter, the finishing step and the roof skin.
#include "support/tree/tree_model_volumes.h"
#include "support/tree/tree_support.h"
#include "tree_fixture.h"

#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace plyra
{
namespace
{

//! A square of the given half size around a point.
Polygons squareAround(IntPoint centre, coord_t half)
{
    return test::rectangle(centre.X - half, centre.Y - half, centre.X + half, centre.Y + half);
}

//! Far from the table: nothing collides there.
const IntPoint open_ground(30000, 30000);
//! The middle of the first leg of the table.
const IntPoint leg_centre(test::TablePrint::x0 + test::TablePrint::leg / 2, test::TablePrint::y0 + test::TablePrint::leg / 2);

/*!
 * The table's tree support with the first group selected and its volumes
 * precalculated, as the pipeline prepares a group; elements made here are
 * deleted with the run.
 */
struct GroupRun
{
    test::TablePrint table;
    SliceDataStorage* storage = nullptr;
    std::unique_ptr<TreeSupport> tree;
    std::vector<std::unique_ptr<TreeSupportElement>> elements;
    std::vector<std::unique_ptr<Polygons>> areas;

    GroupRun& set(const std::string& key, const std::string& value)
    {
        table.set(key, value);
        return *this;
    }

    TreeSupport& prepare()
    {
        storage = &table.build();
        tree = std::make_unique<TreeSupport>(*storage);
        tree->config = tree->settings_groups.at(0).first;
        tree->volumes = std::make_unique<TreeModelVolumes>(*storage, tree->config.move_limit, tree->config.move_limit_slow, tree->config.support_line_width / 2, 0);
        tree->volumes->precalculate(table.legs_top);
        return *tree;
    }

    //! A tip-like element on the layer with the area, owned by the run.
    TreeSupportElement* element(int layer, IntPoint point, const Polygons& area, bool plate_bound = true)
    {
        elements.push_back(std::make_unique<TreeSupportElement>(0, layer, point, plate_bound, plate_bound, false, 0, false, true, false, false, false, 0));
        areas.push_back(std::make_unique<Polygons>(area));
        elements.back()->area = areas.back().get();
        return elements.back().get();
    }
};

TEST(TreeSupportGrowth, AVariantThatDoesNotMoveSpreadsNothing)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    TreeSupportElement* parent = run.element(10, open_ground, squareAround(open_ground, 500));
    Polygons plate;
    Polygons model;
    Polygons increased;
    const AreaIncreaseSettings still(AvoidanceKind::SlowMove, 0, false, true, false, false);
    const auto grown = tree.increaseSingleArea(still, LayerIndex(10), parent, squareAround(open_ground, 5000), plate, model, increased, 1000, false);
    ASSERT_TRUE(grown.has_value());
    EXPECT_DOUBLE_EQ(increased.area(), parent->area->area());
    EXPECT_EQ(grown->layers_below_tip, 1u);
    EXPECT_EQ(grown->area, parent->area); // a working copy
    EXPECT_TRUE(grown->plate_bound);

    // A moving variant takes the spread area it was given.
    const AreaIncreaseSettings moving(AvoidanceKind::FastMove, tree.config.move_limit, false, true, false, true);
    ASSERT_TRUE(tree.increaseSingleArea(moving, LayerIndex(10), parent, squareAround(open_ground, 900), plate, model, increased, 0, false).has_value());
    EXPECT_NEAR(increased.area(), 1800.0 * 1800.0, 1800.0 * 1800.0 * 0.02);
}

TEST(TreeSupportGrowth, OnAMergeLayerAnElementThatCanReachThePlateBecomesPlateBound)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    TreeSupportElement* parent = run.element(10, open_ground, squareAround(open_ground, 500), false);
    const AreaIncreaseSettings variant(AvoidanceKind::FastMove, tree.config.move_limit, false, true, false, true);
    Polygons plate;
    Polygons model;
    Polygons increased;
    EXPECT_FALSE(tree.increaseSingleArea(variant, LayerIndex(10), parent, *parent->area, plate, model, increased, 0, false).has_value());
    const auto grown = tree.increaseSingleArea(variant, LayerIndex(10), parent, *parent->area, plate, model, increased, 0, true);
    ASSERT_TRUE(grown.has_value());
    EXPECT_TRUE(grown->plate_bound);
    EXPECT_GT(plate.area(), 1.0);
}

TEST(TreeSupportGrowth, WithGracefulRestTheBuildPlatePartIsLeftAlone)
{
    GroupRun run;
    run.set("support_type", "everywhere").set("support_tree_rest_preference", "graceful");
    TreeSupport& tree = run.prepare();
    ASSERT_EQ(tree.config.rest_preference, RestPreference::GRACEFUL);
    TreeSupportElement* parent = run.element(10, open_ground, squareAround(open_ground, 500), false);
    const Polygons marker = squareAround(IntPoint(1000, 1000), 100);
    Polygons plate = marker;
    Polygons model;
    Polygons increased;
    const AreaIncreaseSettings variant(AvoidanceKind::FastMove, tree.config.move_limit, false, true, false, true);
    tree.increaseSingleArea(variant, LayerIndex(10), parent, *parent->area, plate, model, increased, 0, true);
    EXPECT_DOUBLE_EQ(plate.area(), marker.area());
    EXPECT_GT(model.area(), 1.0);
}

TEST(TreeSupportGrowth, AnElementThatCannotGrowEndsItsBranchAndPlacementRemovesItWithItsParents)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    // Deep inside a leg: every variant stays inside the collision.
    TreeSupportElement* stuck = run.element(5, leg_centre, squareAround(leg_centre, 100));
    TreeSupportElement* free = run.element(5, open_ground, squareAround(open_ground, 500));
    TreeSupport::PlateAreas plate;
    TreeSupport::ModelAreas model;
    TreeSupport::FreeAreas free_areas;
    std::vector<TreeSupportElement*> unmerged;
    tree.increaseAreas(plate, model, free_areas, unmerged, { stuck, free }, LayerIndex(5), false);
    EXPECT_FALSE(stuck->hasPlacedPoint());
    EXPECT_TRUE(free->hasPlacedPoint());
    EXPECT_EQ(free_areas.count(*stuck), 0u);
    EXPECT_EQ(plate.count(*stuck), 0u);
    ASSERT_EQ(free_areas.size() + unmerged.size(), 1u);
    for (TreeSupportElement* element : unmerged)
    {
        delete element->area;
        delete element;
    }

    // Placement: a plate-bound branch end without a point goes, and so does
    // the element above it, which loses its point with it.
    std::vector<ElementSet> layers(run.table.layer_count);
    auto* above = new TreeSupportElement(0, 7, leg_centre, true, true, false, 0, false, true, false, false, false, 0);
    above->area = new Polygons(squareAround(leg_centre, 100));
    auto* end = new TreeSupportElement(above);
    end->area = new Polygons(squareAround(leg_centre, 100));
    layers[7].insert(above);
    layers[6].insert(end);
    ASSERT_TRUE(above->hasPlacedPoint());
    tree.placeBranchNodes(*run.storage, layers);
    EXPECT_TRUE(layers[6].empty());
    EXPECT_TRUE(layers[7].empty());
}

TEST(TreeSupportMerge, BucketsGrowWithTheAreaCountUpToAFixedCap)
{
    const std::vector<std::pair<size_t, size_t>> cases = { { 1, 1 }, { 4, 1 }, { 5, 2 }, { 14, 2 }, { 15, 4 }, { 40, 4 }, { 41, 8 }, { 108, 8 }, { 109, 8 }, { 100000, 8 } };
    for (const auto& [entries, buckets] : cases)
    {
        EXPECT_EQ(TreeSupport::mergeBucketCount(entries), buckets) << entries;
    }
}

TEST(TreeSupportMerge, OverlappingBranchesMergeAndTheRefusalsKeepThemApart)
{
    const coord_t half = 600;
    const IntPoint a = open_ground;
    struct Case
    {
        const char* name;
        IntPoint b; //!< the second branch's point; its area is a square of the same size
        bool limit_reach_differs;
        bool second_on_model_and_thick; //!< the second rests on the model and is much thicker
        bool merges;
    };
    const Case cases[] = {
        { "overlapping", a + IntPoint(half, 0), false, false, true },
        { "touching only along an edge", a + IntPoint(2 * half, 0), false, false, false },
        { "apart", a + IntPoint(5 * half, 0), false, false, false },
        { "different reach limits", a + IntPoint(half, 0), true, false, false },
        { "over the radius increase limit", a + IntPoint(half, 0), false, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GroupRun run;
        run.set("support_type", "everywhere");
        TreeSupport& tree = run.prepare();
        TreeSupportElement* first = run.element(20, a, squareAround(a, half));
        TreeSupportElement* second = run.element(21, c.b, squareAround(c.b, half));
        first->layers_below_tip = second->layers_below_tip = 30;
        if (c.limit_reach_differs)
        {
            first->limit_branch_reach = second->limit_branch_reach = true;
            first->branch_reach_limit = 20000;
            second->branch_reach_limit = 30000;
        }
        if (c.second_on_model_and_thick)
        {
            // The thinner one rests on the model: merging would thicken it by far more than allowed.
            second->plate_bound = false;
            first->radius_layers = 200;
            second->radius_layers = 0;
        }
        TreeSupport::PlateAreas plate;
        TreeSupport::ModelAreas model;
        TreeSupport::FreeAreas free_areas;
        for (TreeSupportElement* element : { first, second })
        {
            free_areas.emplace(*element, *element->area);
            model.emplace(*element, *element->area);
            if (element->plate_bound)
            {
                plate.emplace(*element, *element->area);
            }
        }
        tree.mergeInfluenceAreas(plate, model, free_areas, LayerIndex(10));
        EXPECT_EQ(free_areas.size(), c.merges ? 1u : 2u);
        if (c.merges)
        {
            // The merged branch takes the key of the higher tip and both parents.
            EXPECT_EQ(free_areas.begin()->first.origin_layer, 21);
            EXPECT_GT(free_areas.begin()->second.area(), 1.0);
            EXPECT_EQ(plate.size(), 1u);
        }
    }
}

TEST(TreeSupportMerge, AThinBranchMergesWithAThickOneItGrowsIntoAndNotWithOneBeyondItsGrowth)
{
    // Merging grows the thinner branch by the difference of the radii before
    // it looks for an overlap: areas a gap apart meet when the growth spans
    // the gap, and stay apart when it does not.
    const coord_t half = 600;
    const IntPoint a = open_ground;
    struct Case
    {
        const char* name;
        double gap_in_radius_differences; //!< the gap between the two squares
        bool merges;
    };
    const Case cases[] = {
        { "a gap of half the growth", 0.5, true },
        { "a gap beyond the growth", 1.5, false },
        { "a gap far beyond the growth", 4.0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GroupRun run;
        run.set("support_type", "everywhere");
        TreeSupport& tree = run.prepare();
        TreeSupportElement probe_thick(0, 20, a, true, true, false, 0, false, true, false, false, false, 0);
        probe_thick.radius_layers = 200;
        probe_thick.layers_below_tip = 30;
        TreeSupportElement probe_thin(probe_thick);
        probe_thin.radius_layers = 0;
        const coord_t growth = tree.config.getRadius(probe_thick) - tree.config.getRadius(probe_thin);
        ASSERT_GT(growth, 200);
        const coord_t gap = static_cast<coord_t>(c.gap_in_radius_differences * static_cast<double>(growth));
        const IntPoint b = a + IntPoint(2 * half + gap, 0);
        TreeSupportElement* thick = run.element(20, a, squareAround(a, half));
        TreeSupportElement* thin = run.element(21, b, squareAround(b, half));
        thick->layers_below_tip = thin->layers_below_tip = 30;
        thick->radius_layers = 200;
        TreeSupport::PlateAreas plate;
        TreeSupport::ModelAreas model;
        TreeSupport::FreeAreas free_areas;
        for (TreeSupportElement* element : { thick, thin })
        {
            free_areas.emplace(*element, *element->area);
            model.emplace(*element, *element->area);
            plate.emplace(*element, *element->area);
        }
        tree.mergeInfluenceAreas(plate, model, free_areas, LayerIndex(10));
        EXPECT_EQ(free_areas.size(), c.merges ? 1u : 2u);
    }
}

TEST(TreeSupportMerge, TheCadenceMergesEveryLayerWhileItMattersAndThenEveryFewLayers)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    // tan(40°) × 0.2 mm = 168 µm slow move: 1000 / 168 = 5 layers at most.
    TreeSupport::MergeCadence cadence(tree.config, 100);
    EXPECT_EQ(cadence.maximum, 5u);
    std::vector<int64_t> merged_layers;
    for (int64_t layer = 99; layer >= 60; --layer)
    {
        cadence.own_tips = layer == 70;
        if (cadence.mergeNow(layer))
        {
            merged_layers.push_back(layer);
            cadence.merged(layer, 10, 10); // nothing joined
        }
    }
    // Intervals 1, 2, 3, 4, 5, 5, … ; new tips on layer 70 merge at once and start over.
    const std::vector<int64_t> expected = { 99, 97, 94, 90, 85, 80, 75, 70, 69, 67, 64, 60 };
    EXPECT_EQ(merged_layers, expected);

    // A merge that joins something keeps merging every layer.
    TreeSupport::MergeCadence busy(tree.config, 10);
    for (int64_t layer = 9; layer >= 1; --layer)
    {
        ASSERT_TRUE(busy.mergeNow(layer)) << layer;
        busy.merged(layer, 10, 9);
    }

    // Moves of a millimetre per layer (the most 1 mm lines let a 2 mm branch
    // step) leave no room between merges.
    GroupRun steep;
    steep.set("support_tree_angle", "89").set("support_tree_angle_slow", "85").set("support_line_width", "1");
    TreeSupport::MergeCadence every(steep.prepare().config, 10);
    EXPECT_LE(every.maximum, 1u);
    for (int64_t layer = 9; layer >= 1; --layer)
    {
        ASSERT_TRUE(every.mergeNow(layer)) << layer;
        every.merged(layer, 10, 10);
    }
}

TEST(TreeSupportPlacement, OnThePlateAPointOnTheBorderStaysAndOneOutsideMovesIn)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    std::vector<ElementSet> layers(run.table.layer_count);
    const Polygons area = squareAround(open_ground, 1000);
    auto* on_border = new TreeSupportElement(0, 3, open_ground + IntPoint(1000, 0), true, true, false, 0, false, true, false, false, false, 0);
    on_border->area = new Polygons(area);
    auto* outside = new TreeSupportElement(0, 3, open_ground + IntPoint(0, 3000), true, true, false, 0, false, true, false, false, false, 0);
    outside->area = new Polygons(area);
    layers[0].insert(on_border);
    layers[0].insert(outside);
    tree.placeBranchNodes(*run.storage, layers);
    ASSERT_EQ(layers[0].size(), 2u);
    EXPECT_EQ(on_border->placed_point, open_ground + IntPoint(1000, 0));
    EXPECT_TRUE(area.inside(outside->placed_point, true));
    EXPECT_LE(std::abs(outside->placed_point.Y - (open_ground.Y + 1000)), 2);
    for (TreeSupportElement* element : layers[0])
    {
        delete element->area;
        delete element;
    }
}

TEST(TreeSupportPlacement, ABranchEndOnTheModelIsSeatedOutsideTheModelsAvoidance)
{
    GroupRun run;
    run.set("support_type", "everywhere");
    TreeSupport& tree = run.prepare();
    std::vector<ElementSet> layers(run.table.layer_count);
    // Planned inside a leg, with an area reaching well beside it.
    auto* end = new TreeSupportElement(0, 8, leg_centre, false, false, false, 0, false, true, false, false, false, 0);
    end->layers_below_tip = 20;
    end->placed_point = IntPoint(-1, -1);
    end->area = new Polygons(squareAround(leg_centre, 6000));
    layers[4].insert(end);
    tree.placeBranchNodes(*run.storage, layers);
    ASSERT_EQ(layers[4].size(), 1u);
    EXPECT_TRUE(end->hasPlacedPoint());
    EXPECT_FALSE(end->gracious_model_rest);
    EXPECT_TRUE(end->area->inside(end->placed_point, true));
    const Polygons& avoidance = tree.volumes->getAvoidance(tree.config.getCollisionRadius(*end), LayerIndex(4), AvoidanceKind::CollisionOnly, true, false);
    EXPECT_FALSE(avoidance.inside(end->placed_point, false));
    delete end->area;
    delete end;
}

//! Draws the one element with the given parents and returns its area.
Polygons drawAlone(TreeSupport& tree, TreeSupportElement* element, size_t layer_count)
{
    std::vector<TreeSupport::LayerBranchAreas> branch_areas(layer_count);
    tree.generateBranchAreas({ { LayerIndex(element->origin_layer), element } }, branch_areas, {});
    const Polygons* area = branch_areas[static_cast<size_t>(element->origin_layer)].find(element);
    return area ? *area : Polygons();
}

TEST(TreeSupportDrawing, AnElementAloneIsATwelveCornerCircleOfItsRadius)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    TreeSupportElement* element = run.element(5, open_ground, squareAround(open_ground, 3000));
    element->radius_layers = element->layers_below_tip = 40;
    const coord_t radius = tree.config.getRadius(*element);
    const Polygons area = drawAlone(tree, element, run.table.layer_count);
    ASSERT_EQ(area.size(), 1u);
    EXPECT_EQ(area[0].size(), 12u);
    // The circle grows by min(line width / 4, 50) all round.
    for (const IntPoint& corner : area[0])
    {
        const double distance = std::sqrt(vSize2f(corner - open_ground));
        EXPECT_GT(distance, static_cast<double>(radius));
        EXPECT_LT(distance, static_cast<double>(radius) + 60.0);
    }

    // A tip of no width draws nothing: such a group stops the slice before any stage runs.
    test::TablePrint zero_tip;
    zero_tip.set("support_tree_tip_diameter", "0");
    testing::internal::CaptureStderr();
    EXPECT_THROW(const TreeSupport refused(zero_tip.build()), SliceAbandoned);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("support_tree_tip_diameter"), std::string::npos);
}

TEST(TreeSupportDrawing, ANeighbourTwoRadiiAwayStretchesTheCircleIntoAnEllipseTowardIt)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    TreeSupportElement* parent = run.element(6, open_ground, squareAround(open_ground, 6000));
    parent->radius_layers = parent->layers_below_tip = 40;
    TreeSupportElement* element = run.element(5, open_ground, squareAround(open_ground, 6000));
    element->radius_layers = element->layers_below_tip = 41;
    const coord_t radius = tree.config.getRadius(*element);
    parent->placed_point = open_ground + IntPoint(2 * radius, 0);
    element->parents = { parent };
    const Polygons area = drawAlone(tree, element, run.table.layer_count);
    EXPECT_TRUE(area.inside(open_ground));
    EXPECT_TRUE(area.inside(parent->placed_point));
    const AABB box(area);
    const coord_t width = box.max.X - box.min.X;
    const coord_t height = box.max.Y - box.min.Y;
    EXPECT_GT(width, 3 * radius);
    EXPECT_LT(height, 2 * radius + 2 * 60 + 2 * tree.config.branch_radius / 50);
    EXPECT_GT(width, height * 3 / 2);
}

TEST(TreeSupportHoles, HolesOnLayerZeroAreFilledAndOnlyCarriedHolesStayOpen)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    ASSERT_EQ(tree.config.support_wall_count, 0);
    const Polygons outer = squareAround(open_ground, 10000);
    const Polygons hole = squareAround(open_ground, 3000);
    const Polygons other_hole = squareAround(open_ground + IntPoint(6000, 6000), 2000);
    std::vector<Polygons> support_areas = {
        outer.difference(hole),
        outer.difference(hole),
        outer.difference(other_hole), // over solid support on layer 1
        outer,
    };
    tree.filterFloatingLines(support_areas);
    ASSERT_EQ(support_areas.size(), 4u);
    // Layer 0: no hole; layer 1: the hole stands over the hole of layer 0, which counts as open.
    EXPECT_TRUE(support_areas[0].inside(open_ground));
    EXPECT_FALSE(support_areas[1].inside(open_ground));
    EXPECT_NEAR(support_areas[1].area(), outer.area() - hole.area(), outer.area() * 0.01);
    // Layer 2: its hole has nothing open below and is filled.
    EXPECT_TRUE(support_areas[2].inside(open_ground + IntPoint(6000, 6000)));
    EXPECT_NEAR(support_areas[3].area(), outer.area(), outer.area() * 0.01);
}

TEST(TreeSupportHoles, AHoleOverAirThatCanBeBridgedIsFilledAWideOneStaysOpen)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    // Layer 0: three bars side by side, a narrow and a wide gap between them.
    const coord_t narrow = 5 * tree.config.support_line_width / 2;
    const coord_t wide = 20 * tree.config.support_line_width;
    const coord_t x = open_ground.X;
    const coord_t y = open_ground.Y;
    const coord_t a_end = x + 10000;
    const coord_t b_start = a_end + narrow;
    const coord_t b_end = b_start + 8000;
    const coord_t c_start = b_end + wide;
    const coord_t c_end = c_start + 8000;
    Polygons bars = test::rectangle(x, y, a_end, y + 16000);
    bars.add(test::rectangle(b_start, y, b_end, y + 16000));
    bars.add(test::rectangle(c_start, y, c_end, y + 16000));
    // Layers 1 and 2: one block over all three, with a hole over each gap.
    const Polygons narrow_hole = test::rectangle(a_end, y + 2000, b_start, y + 14000);
    const Polygons wide_hole = test::rectangle(b_end, y + 2000, c_start, y + 14000);
    const Polygons block = test::rectangle(x, y, c_end, y + 16000).difference(narrow_hole).difference(wide_hole);
    std::vector<Polygons> support_areas = { bars, block, block };
    tree.filterFloatingLines(support_areas);
    ASSERT_EQ(support_areas.size(), 3u);
    const IntPoint narrow_centre((a_end + b_start) / 2, y + 8000);
    const IntPoint wide_centre((b_end + c_start) / 2, y + 8000);
    for (size_t layer : { 1u, 2u })
    {
        SCOPED_TRACE(layer);
        // Bridged from both sides: filled, and filled above.
        EXPECT_TRUE(support_areas[layer].inside(narrow_centre));
        // Filled, the wide hole would be a sheet on air: open, and open above it.
        EXPECT_FALSE(support_areas[layer].inside(wide_centre));
        EXPECT_NEAR(support_areas[layer].area(), block.area() + narrow_hole.area(), block.area() * 0.01);
    }
}

TEST(TreeSupportHoles, AColumnOfHolesFromTheWallBandStaysOpenHoweverNarrow)
{
    GroupRun run;
    run.set("support_wall_count", "1");
    TreeSupport& tree = run.prepare();
    ASSERT_EQ(tree.config.support_wall_count, 1);
    const coord_t line = tree.config.support_line_width;
    const Polygons outer = squareAround(open_ground, 10000);
    // A hole of layer 1 that touches the band of the wall printed around
    // layer 0, and a narrow hole over it on layer 2 that lies over no air
    // beyond a bridge: both stay open, as the wall below carries their edges.
    const Polygons on_band = test::rectangle(open_ground.X - 10000 + line / 2, open_ground.Y - 1000, open_ground.X, open_ground.Y + 1000);
    const Polygons narrow = test::rectangle(open_ground.X - 3000, open_ground.Y - line, open_ground.X - 1000, open_ground.Y + line);
    std::vector<Polygons> support_areas = { outer, outer.difference(on_band), outer.difference(narrow) };
    tree.filterFloatingLines(support_areas);
    ASSERT_EQ(support_areas.size(), 3u);
    EXPECT_FALSE(support_areas[1].inside(open_ground + IntPoint(-5000, 0)));
    EXPECT_FALSE(support_areas[2].inside(open_ground + IntPoint(-2000, 0)));
    EXPECT_NEAR(support_areas[2].area(), outer.area() - narrow.area(), outer.area() * 0.01);
}

Polygons partsOn(const SliceDataStorage& storage, size_t layer)
{
    Polygons area;
    for (const SupportInfillPart& part : storage.support.supportLayers[layer].support_infill_parts)
    {
        area.add(part.outline);
    }
    return area.unionPolygons();
}

TEST(TreeSupportFinishing, RoofsWinOverSupportWhereBothClaimAnArea)
{
    GroupRun run;
    TreeSupport& tree = run.prepare();
    ASSERT_EQ(tree.config.interface_overlap_rule, InterfaceOverlapRule::InterfaceAreaWins);
    const size_t layers = static_cast<size_t>(run.table.layer_count);
    std::vector<Polygons> support(layers);
    std::vector<Polygons> roofs(layers);
    std::vector<Polygons> fractional(layers);
    // The cases stand on one another, the first on a column from the plate.
    for (size_t layer = 0; layer < 3; ++layer)
    {
        support[layer] = test::rectangle(20000, 20000, 40000, 30000);
    }
    const Polygons left = test::rectangle(20000, 20000, 30000, 30000);
    const Polygons right = test::rectangle(25000, 20000, 40000, 30000);
    support[3] = left;
    roofs[3] = right;
    // Touching in a line only: nothing changes.
    support[4] = test::rectangle(20000, 20000, 30000, 30000);
    roofs[4] = test::rectangle(30000, 20000, 40000, 30000);
    support[5] = squareAround(IntPoint(27000, 25000), 1000);
    roofs[5] = squareAround(IntPoint(27000, 25000), 2000); // covers the support entirely
    tree.finalizeInterfaceAndSupportAreas(support, roofs, fractional, *run.storage);

    const auto& layer3 = run.storage->support.supportLayers[3];
    EXPECT_NEAR(partsOn(*run.storage, 3).area(), left.difference(right).area(), 1.0);
    EXPECT_NEAR(layer3.support_roof.area(), right.area(), 1.0);
    EXPECT_NEAR(partsOn(*run.storage, 4).area(), support[4].area(), 1.0);
    EXPECT_NEAR(run.storage->support.supportLayers[4].support_roof.area(), roofs[4].area(), 1.0);
    EXPECT_TRUE(run.storage->support.supportLayers[5].support_infill_parts.empty());
    EXPECT_NEAR(run.storage->support.supportLayers[5].support_roof.area(), roofs[5].area(), 1.0);
    EXPECT_EQ(run.storage->support.max_filled_layer, 5);
}

/*!
 * The shortcut that tells a branch part too wide for its lines to miss
 * without insetting it must never claim a part whose inset is empty: tried
 * on circles, ellipses, two merged circles (a waist), stars (sharp inner
 * corners) and rings around the size at which the inset vanishes.
 */
TEST(TreeSupportFinishing, APartSurelyOutlastingItsInsetNeverInsetsToNothing)
{
    const coord_t inset = 1530;
    const auto ring = [](IntPoint centre, double rx, double ry, size_t corners, double spike, double turn) {
        Polygons area;
        PolygonRef path = area.newPoly();
        for (size_t i = 0; i < corners; ++i)
        {
            const double angle = turn + 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(corners);
            const double scale = (i % 2 == 1) ? 1.0 - spike : 1.0;
            path.add(centre + IntPoint(std::llround(rx * scale * std::cos(angle)), std::llround(ry * scale * std::sin(angle))));
        }
        return area;
    };
    size_t sure = 0;
    size_t tried = 0;
    for (int size = 0; size < 60; ++size)
    {
        const double r = static_cast<double>(inset) * (0.9 + 0.04 * size);
        for (const size_t corners : { 6u, 12u, 13u, 32u })
        {
            for (int shape = 0; shape < 5; ++shape)
            {
                const IntPoint centre(1000 * size + 7 * shape, 333 * shape - 17 * size);
                Polygons area;
                switch (shape)
                {
                case 0: // a circle
                    area.add(ring(centre, r, r, corners, 0.0, 0.1 * size));
                    break;
                case 1: // an ellipse, twice as long as wide
                    area.add(ring(centre, 2.0 * r, r, corners, 0.0, 0.3));
                    break;
                case 2: // two circles merged: a waist between them
                    area.add(ring(centre, r, r, corners, 0.0, 0.0));
                    area.add(ring(centre + IntPoint(std::llround(1.6 * r), 0), r, r, corners, 0.0, 0.2));
                    area = area.unionPolygons();
                    break;
                case 3: // a star: sharp inner corners
                    area.add(ring(centre, 1.3 * r, 1.3 * r, corners, 0.35, 0.05));
                    break;
                default: // a ring: a circle with a hole in it
                    area.add(ring(centre, 1.8 * r, 1.8 * r, corners, 0.0, 0.0));
                    area.add(ring(centre + IntPoint(100, -50), 0.4 * r, 0.4 * r, corners, 0.0, 0.0));
                    area = area.unionPolygons();
                    break;
                }
                for (const PolygonsPart& part : area.splitIntoParts(true))
                {
                    ++tried;
                    if (TreeSupport::surelyOutlastsInset(part, inset))
                    {
                        ++sure;
                        EXPECT_FALSE(part.offset(-static_cast<int>(inset)).empty()) << "shape " << shape << " size " << size << " corners " << corners;
                    }
                }
            }
        }
    }
    // Not a mere "don't know" everywhere: wide circles are told apart.
    EXPECT_GT(sure, tried / 4);
    EXPECT_TRUE(TreeSupport::surelyOutlastsInset(ring(IntPoint(0, 0), 3.0 * inset, 3.0 * inset, 12, 0.0, 0.0), inset));
    EXPECT_FALSE(TreeSupport::surelyOutlastsInset(ring(IntPoint(0, 0), 0.9 * inset, 0.9 * inset, 12, 0.0, 0.0), inset));
    EXPECT_FALSE(TreeSupport::surelyOutlastsInset(Polygons(), inset));
}

TEST(TreeSupportRoofSkin, RoofUnderTheModelBecomesSkinAndTheLayerThicknessFollowsTheTopDistance)
{
    const struct
    {
        const char* top_distance;
        int thickness;
    } cases[] = { { "0.2", 200 }, { "0.3", 100 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.top_distance);
        test::TablePrint table;
        table.set("support_top_distance", c.top_distance);
        table.set("support_interface_top_skin_layer_count", "1");
        table.set("minimum_roof_area", "0");
        SliceDataStorage& storage = table.build();
        storage.layer_height = 200;
        for (SliceLayer& layer : storage.meshes[0].layers)
        {
            for (SliceLayerPart& part : layer.parts)
            {
                part.print_outline = part.outline;
            }
        }
        // A roof right under the table top and one far beside it.
        const int roof_layer = table.legs_top - 1;
        const Polygons under_top = squareAround(IntPoint(test::TablePrint::x0 + 10000, test::TablePrint::y0 + 10000), 3000);
        const Polygons beside = squareAround(IntPoint(40000, 40000), 3000);
        storage.support.supportLayers[static_cast<size_t>(roof_layer)].support_roof = under_top.unionPolygons(beside);
        TreeSupport::generateRoofSkin(storage, storage.meshes[0]);
        EXPECT_EQ(storage.support.roof_skin_layer_thickness, c.thickness);
        const SupportLayer& layer = storage.support.supportLayers[static_cast<size_t>(roof_layer)];
        EXPECT_NEAR(layer.support_roof_skin.area(), under_top.area(), 1.0);
        EXPECT_NEAR(layer.support_roof.area(), beside.area(), 1.0);
    }
}

} // namespace
} // namespace plyra
