/*
 * Checks where the tips of tree supports start under a test table, how lines are turned into
 * spaced points, and how TreeSupport groups meshes by their settings. Tests that need a generator
 * go through TipRun: settings are set first, prepare() then builds storage, volumes and generator,
 * and generate() fills per-layer sets of tips, extra areas and fake roofs that the checks read.
 * Other tests call static helpers or build a TreeSupport directly from a table's storage.
 * Coordinates are whole micrometres while settings are strings in millimetres, so a roof height of
 * "0.6" means three layers of 200.
 */
#include "geometry/polygon_utils.h"
#include "support/tree/tree_model_volumes.h"
#include "support/tree/tree_support.h"
#include "support/tree/tree_support_tip_generator.h"
#include "tree_fixture.h"

#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>

#include "geometry/simplify.h"
#include "support/tree/branch_geometry.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

namespace plyra
{
namespace
{

using LineStatus = TreeSupportTipGenerator::LineStatus;
using ClassifiedLine = TreeSupportTipGenerator::ClassifiedLine;

// Middle of the table top, used as a point that a roof under the top has to cover.
const IntPoint table_centre(test::TablePrint::x0 + test::TablePrint::size / 2, test::TablePrint::y0 + test::TablePrint::size / 2);

//! The table's volumes and a tip generator for its mesh, as the pipeline builds them.
struct TipRun
{
    // Declared first so that it is destroyed last: storage points at what its build() returned,
    // and volumes and generator are made from that storage.
    test::TablePrint table;
    SliceDataStorage* storage = nullptr;
    std::unique_ptr<TreeModelVolumes> volumes;
    std::unique_ptr<TreeSupportTipGenerator> generator;
    // One set of tips per support layer. The sets hold raw pointers, and this struct owns the
    // elements behind them, together with each element's area.
    std::vector<ElementSet> layer_elements;
    std::vector<Polygons> additional_support_areas;
    std::vector<std::vector<FakeRoofArea>> placed_line_areas;

    // Frees what generateTips() or applyAdditions() put into the sets. The area goes first because
    // its pointer is read from the element. Each element may stand in one layer only, or it would
    // be deleted twice.
    ~TipRun()
    {
        for (ElementSet& layer : layer_elements)
        {
            for (TreeSupportElement* element : layer)
            {
                delete element->area;
                delete element;
            }
        }
    }

    // Returns the run itself so that calls can be chained. Settings belong before prepare(), which
    // builds the storage and the config from the table.
    TipRun& set(const std::string& key, const std::string& value)
    {
        table.set(key, value);
        return *this;
    }

    // Builds everything up to the point where tips could be placed, without placing them, so a
    // test can read the generator's derived values or feed it by hand. Meant to run once, before
    // any tips exist: assign() drops the raw element pointers without deleting them.
    TreeSupportTipGenerator& prepare()
    {
        storage = &table.build();
        const TreeSupportSettings config(storage->meshes[0]);
        // The volumes take their limits from a config made of the same mesh settings that the
        // generator gets below. The storage must be built before this, since the config reads its
        // mesh.
        volumes = std::make_unique<TreeModelVolumes>(*storage, config.move_limit, config.move_limit_slow, config.support_line_width / 2, 0);
        volumes->precalculate(table.legs_top);
        generator = std::make_unique<TreeSupportTipGenerator>(storage->meshes[0], *volumes);
        // The layer count is known only after build(). All three result vectors get that length,
        // so generateTips() and the checks can index them by layer.
        const size_t layers = storage->support.supportLayers.size();
        layer_elements.assign(layers, ElementSet());
        additional_support_areas.assign(layers, Polygons());
        placed_line_areas.assign(layers, std::vector<FakeRoofArea>());
        return *generator;
    }

    // Places the tips of the first mesh. A generator that a test has already prepared is kept, so
    // its state can be looked at before and after the same run.
    void generate()
    {
        if (! generator)
        {
            prepare();
        }
        generator->generateTips(*storage, storage->meshes[0], layer_elements, additional_support_areas, placed_line_areas);
    }

    size_t tipCount() const
    {
        size_t count = 0;
        for (const ElementSet& layer : layer_elements)
        {
            count += layer.size();
        }
        return count;
    }
};

TEST(TreeSupportTipGenerator, TipSpacingFollowsTheTopRateAndThePattern)
{
    TipRun run;
    run.set("support_tree_top_rate", "50").set("support_pattern", "grid");
    const TreeSupportTipGenerator& generator = run.prepare();
    // The distance between lines is twice the spacing of tips: 2 × 1200 = 2400. The fake roof
    // distance below carries the same factor of two.
    EXPECT_EQ(generator.tip_spacing, 1200);
    EXPECT_EQ(generator.tip_line_distance, 2400);
    EXPECT_EQ(generator.roof_line_distance, 1600); // fake roofs: 400 × 100 / 50 × 2
    EXPECT_TRUE(generator.fake_roof_enabled);
    EXPECT_EQ(generator.support_roof_layers, 1u);
    EXPECT_EQ(generator.roof_grow, 0);
    EXPECT_FALSE(generator.tips_make_roof);
    EXPECT_GE(generator.minimum_roof_area, 100.0);
    EXPECT_EQ(generator.overhang_layer_delta, 2u); // one top-distance layer, plus one
    EXPECT_GT(generator.min_tip_distance, 400 + 2 * 400);
}

TEST(TreeSupportTipGenerator, MaxDropLayersFollowsTheSupportAngle)
{
    struct Case
    {
        const char* angle;
        uint64_t expected;
    };
    // xy distance 800, one top-distance layer: 2 × 1 = 2 at the least; tan 45° × 200 truncates to 199, half of it is 99.
    const Case cases[] = { { "90", 2 }, { "45", 9 }, { "0.1", uint64_t(INT64_MAX) } };
    // At 45° the 800 of xy distance divided by 99 is about 8.08, and 9 is the next whole number.
    // At 90° the tangent is huge, so the minimum of 2 holds. At 0.1° the tangent times 200 is
    // about 0.35 and truncates to 0, which leaves nothing to divide by, hence the largest value.
    // Each case needs its own run because the angle is read while preparing.
    for (const Case& c : cases)
    {
        TipRun run;
        run.set("support_angle", c.angle);
        EXPECT_EQ(run.prepare().max_drop_layers, c.expected) << c.angle;
    }
}

TEST(TreeSupportTipGenerator, ATopRateOfZeroIsRefusedAndPlacesNothing)
{
    TipRun run;
    run.set("support_tree_top_rate", "0");
    // The generator is still built and only reports that it is not usable. The generate() that
    // follows keeps this same generator, so it tests that generateTips() itself places nothing.
    EXPECT_FALSE(run.prepare().usable);
    run.generate();
    EXPECT_EQ(run.tipCount(), 0u);
}

TEST(TreeSupportTipGenerator, PointsAlongLines)
{
    TipRun run;
    const TreeSupportTipGenerator& generator = run.prepare();
    Polygons lines;
    // A line of a single point has no length to divide; the point must come back as it is.
    lines.add(Polygon({ IntPoint(7, 9) }));
    lines.add(Polygon({ IntPoint(0, 0), IntPoint(600, 0), IntPoint(600, 400) }));
    lines.add(Polygon({ IntPoint(0, 0), IntPoint(10000, 0) }));
    // The second line is 600 + 400 = 1000 long, so its middle lies 500 along it, still on the
    // first leg. The third is 10000 long: ten steps of 1000 give eleven points with both ends
    // counted.
    const Polygons points = generator.placePointsAlongLines(lines, 1000, 1, false);
    ASSERT_EQ(points.size(), 3u);
    ASSERT_EQ(points[0].size(), 1u);
    EXPECT_EQ(points[0][0], IntPoint(7, 9));
    ASSERT_EQ(points[1].size(), 1u);
    EXPECT_EQ(points[1][0], IntPoint(500, 0)); // the middle of a line shorter than twice the distance
    ASSERT_EQ(points[2].size(), 11u);
    EXPECT_EQ(points[2][1], IntPoint(1000, 0));
    EXPECT_EQ(points[2].back(), IntPoint(10000, 0));

    // A closed square outline: both far corners get a point, the others spaced between.
    Polygons square;
    // The outline repeats its first point to close itself. That point must not come back twice, as
    // the pairwise check below would then find a distance of 0.
    square.add(Polygon({ IntPoint(0, 0), IntPoint(3000, 0), IntPoint(3000, 3000), IntPoint(0, 3000), IntPoint(0, 0) }));
    const Polygons corners = generator.placePointsAlongLines(square, 2000, 3, true);
    ASSERT_EQ(corners.size(), 1u);
    ASSERT_GE(corners[0].size(), 3u);
    EXPECT_EQ(corners[0][0], IntPoint(0, 0));
    EXPECT_NE(std::find(corners[0].begin(), corners[0].end(), IntPoint(3000, 3000)), corners[0].end());
    for (size_t i = 0; i < corners[0].size(); ++i)
    {
        for (size_t j = i + 1; j < corners[0].size(); ++j)
        {
            // Measured straight across between every pair, not along the outline. The bound is
            // half of the 2000 asked for, which leaves room for moving points closer together to
            // reach the wanted number.
            EXPECT_GE(vSize(corners[0][i] - corners[0][j]), 1000) << i << " " << j;
        }
    }
    // Without enforcement only the distance along the line counts.
    Polygons hairpin;
    // The two long arms run only 200 apart. The spot 9000 along the line is (1200, 200), just 283
    // away from the spot 1000 along at (1000, 0), so enforcing the distance has to cost points
    // that the loose call keeps.
    hairpin.add(Polygon({ IntPoint(0, 0), IntPoint(5000, 0), IntPoint(5000, 200), IntPoint(0, 200) }));
    const Polygons loose = generator.placePointsAlongLines(hairpin, 1000, 1, false);
    const Polygons strict = generator.placePointsAlongLines(hairpin, 1000, 1, true);
    EXPECT_GT(loose[0].size(), strict[0].size());
}

TEST(TreeSupportTipGenerator, SpreadPointsKeepBothEndsAndCrossingsAndNoGapWiderThanAsked)
{
    Polygons lines;
    lines.add(Polygon({ IntPoint(0, 0), IntPoint(1500, 0) })); // shorter than twice the short line: its middle
    lines.add(Polygon({ IntPoint(0, 0), IntPoint(4000, 0) })); // within one step: both ends only
    lines.add(Polygon({ IntPoint(0, 0), IntPoint(6000, 0), IntPoint(6000, 4000) })); // around a corner
    // 4500 is the widest gap allowed between neighbouring points and 1000 the short line. The
    // first line's 1500 is below 2 × 1000, so it gets one point at 750; the second's 4000 fits in
    // a single gap.
    const Polygons points = TreeSupportTipGenerator::spreadPointsAlongLines(lines, 4500, 1000);
    ASSERT_EQ(points.size(), 3u);
    ASSERT_EQ(points[0].size(), 1u);
    EXPECT_EQ(points[0][0], IntPoint(750, 0));
    ASSERT_EQ(points[1].size(), 2u);
    EXPECT_EQ(points[1][0], IntPoint(0, 0));
    EXPECT_EQ(points[1][1], IntPoint(4000, 0));
    // 10 mm in steps of at most 4.5 mm: three even steps of 3.33 mm.
    ASSERT_EQ(points[2].size(), 4u);
    EXPECT_EQ(points[2][0], IntPoint(0, 0));
    EXPECT_EQ(points[2][1], IntPoint(3333, 0));
    // Steps are measured along the line, around the corner: two steps are 6666, of which 6000 use
    // up the first leg and 666 go up the second.
    EXPECT_EQ(points[2][2], IntPoint(6000, 666));
    EXPECT_EQ(points[2][3], IntPoint(6000, 4000));

    // Where two lines cross, both hold the crossing and spread their other points from it.
    Polygons grid;
    grid.add(Polygon({ IntPoint(0, 0), IntPoint(10000, 0) }));
    grid.add(Polygon({ IntPoint(2000, -5000), IntPoint(2000, 5000) }));
    const Polygons crossed = TreeSupportTipGenerator::spreadPointsAlongLines(grid, 4500, 1000);
    ASSERT_EQ(crossed.size(), 2u);
    // The crossing at 2000 splits the line into 2000 and 8000. The first part fits in one gap, the
    // second needs two steps of 4000, which gives the point at 6000. Spread evenly without the
    // crossing, the points would have been at 3333 and 6666.
    EXPECT_EQ(std::vector<IntPoint>(crossed[0].begin(), crossed[0].end()), (std::vector<IntPoint>{ IntPoint(0, 0), IntPoint(2000, 0), IntPoint(6000, 0), IntPoint(10000, 0) }));
    // The crossing is the middle of this line, so both halves are 5000 long, just over one gap of
    // 4500, and get two steps of 2500 each.
    EXPECT_EQ(std::vector<IntPoint>(crossed[1].begin(), crossed[1].end()),
              (std::vector<IntPoint>{ IntPoint(2000, -5000), IntPoint(2000, -2500), IntPoint(2000, 0), IntPoint(2000, 2500), IntPoint(2000, 5000) }));
}

//! A star-shaped outline round centre: a jagged ring like a slope's strip, or a blob.
Polygon jaggedOutline(std::mt19937& random, IntPoint centre, coord_t radius, coord_t jag, size_t corners)
{
    std::uniform_int_distribution<coord_t> wobble(-jag, jag);
    Polygon outline;
    for (size_t i = 0; i < corners; ++i)
    {
        // The angle only grows from corner to corner, so the outline runs once round the centre in
        // a fixed direction, whatever the radii are.
        const double angle = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(corners);
        // The lower limit keeps the radius positive. A negative one would throw the corner to the
        // far side of the centre and make the outline cross itself.
        const coord_t r = std::max<coord_t>(radius + wobble(random), 50);
        outline.add(centre + IntPoint(std::llround(std::cos(angle) * static_cast<double>(r)), std::llround(std::sin(angle) * static_cast<double>(r))));
    }
    return outline;
}

// The tips' stepwise growth leaves out work whose result it knows: the
// covered area is taken out as the growth gives it (united already), and a
// small piece is judged against the gathered overhang before its outset is
// made, both read near the piece. Each shortcut against the long way, on
// jagged strips, blobs and pieces near and far.
TEST(TreeSupportTipGenerator, ShortcutsOfTheStepwiseGrowthGiveWhatTheLongWayGives)
{
    // The fixed seed makes the shapes the same on each run, so a failure reported by round and
    // piece can be repeated. The distributions may draw other numbers with another standard
    // library.
    std::mt19937 random(66);
    const Simplify simplifier(250, 25, 50000);
    std::uniform_int_distribution<coord_t> place(0, 20000);
    // Counts pieces that meet the outset and pieces that do not. Together they come to 60 rounds ×
    // 6 pieces = 360.
    size_t met = 0;
    size_t missed = 0;
    for (int round = 0; round < 60; ++round)
    {
        // A model with a hole in it and strips beside it: collision, and an area to grow.
        Polygons collision;
        collision.add(jaggedOutline(random, IntPoint(10000, 10000), 6000, 400, 90));
        Polygon hole = jaggedOutline(random, IntPoint(10000, 10000), 3000, 300, 40);
        // Turned round so that it winds against the outer outline and counts as a hole. The
        // collision is then a ring, with material between radii of roughly 3000 and 6000 and free
        // space inside.
        hole.reverse();
        collision.add(hole);
        Polygons area;
        // One to four strips by round, each larger and with more corners than the one before: the
        // fourth has a radius of 800 + 300 × 3 = 1700 and 54 corners.
        for (int strip = 0; strip < 1 + round % 4; ++strip)
        {
            area.add(jaggedOutline(random, IntPoint(place(random), place(random)), 800 + 300 * strip, 250, 24 + 10 * strip));
        }
        // Strips are placed at random and may overlap, so they are united before they serve as the
        // area to grow and to judge pieces against.
        area = area.unionPolygons();
        for (const coord_t reach : { coord_t(900), coord_t(1350), coord_t(1425) })
        {
            const Polygons grown = BranchGeometry::offsetAvoidingStepwise(area, reach, collision, 600, 0, 1, 1333, &simplifier);
            // Uniting the grown area with nothing must give back the very same paths. That is what
            // allows a caller to use the result without another union.
            EXPECT_TRUE(grown.unionPolygons(Polygons()).samePaths(grown)) << "round " << round << ", reach " << reach;
        }

        // Pieces judged against the overhang and its outset.
        const Polygons outset = area.offset(3100);
        for (int piece_nr = 0; piece_nr < 6; ++piece_nr)
        {
            Polygons piece;
            piece.add(jaggedOutline(random, IntPoint(place(random), place(random)), 150 + 100 * piece_nr, 60, 5 + piece_nr));
            const bool meets = ! piece.intersection(area).empty();
            // Only whether the two meet is compared, not the shape of the overlap: the near
            // variant has to be empty exactly when the full intersection is.
            EXPECT_EQ(! BranchGeometry::intersectionNear(piece, area).empty(), meets) << "round " << round << ", piece " << piece_nr;
            const bool meets_outset = ! piece.intersection(outset).empty();
            EXPECT_EQ(! BranchGeometry::intersectionNear(piece, outset).empty(), meets_outset) << "round " << round << ", piece " << piece_nr;
            // The outset contains the area, so a piece that meets the area must also meet the
            // outset. This is why a hit on the area settles the question before any outset is
            // made.
            if (meets)
            {
                EXPECT_TRUE(meets_outset) << "round " << round << ", piece " << piece_nr;
            }
            (meets_outset ? met : missed) += 1;
        }
    }
    // Both answers came up, so neither side of the test went unread.
    EXPECT_GT(met, 0U);
    EXPECT_GT(missed, 0U);
}

TEST(TreeSupportTipGenerator, SplitByStatusCutsLinesIntoRunsInOrder)
{
    // Plate, model, plate, plate, model: this gives the plate runs {0} and {2, 3} and the model
    // runs {1} and {4}. A run ends as soon as the answer changes, and a single point is a run too.
    const ClassifiedLine line = { { IntPoint(0, 0), LineStatus::PlateRest }, { IntPoint(1, 0), LineStatus::ModelRest }, { IntPoint(2, 0), LineStatus::PlateRest },
                                  { IntPoint(3, 0), LineStatus::PlateRest }, { IntPoint(4, 0), LineStatus::ModelRest } };
    // The first result holds the runs for which the predicate is true, the second all the others.
    // Points on both sides of a change are not shared between runs.
    const auto [plate, model] = TreeSupportTipGenerator::splitByStatus({ line }, [](const auto& point) { return point.second == LineStatus::PlateRest; });
    ASSERT_EQ(plate.size(), 2u);
    ASSERT_EQ(model.size(), 2u);
    EXPECT_EQ(plate[0].size(), 1u);
    EXPECT_EQ(plate[1].size(), 2u);
    EXPECT_EQ(plate[1][0].first, IntPoint(2, 0));
    EXPECT_EQ(model[1][0].first, IntPoint(4, 0));
    // Drops the statuses and keeps one polyline per run, with the points in the same order.
    const Polygons polylines = TreeSupportTipGenerator::linesToPolylines(plate);
    ASSERT_EQ(polylines.size(), 2u);
    EXPECT_EQ(polylines[1][1], IntPoint(3, 0));
}

TEST(TreeSupportTipGenerator, APointOnTheAvoidanceBorderCountsAsInside)
{
    TipRun run;
    TreeSupportTipGenerator& generator = run.prepare();
    const int layer = run.table.legs_top - 1;
    // Must ask for the avoidance that decides between PlateRestSafe and the lesser statuses, at
    // the radius of a tip's very top; a corner of any other area would not lie on the border under
    // test.
    const Polygons& safe = run.volumes->getAvoidance(generator.config.getRadius(0, 0.0), layer, AvoidanceKind::FastMoveNoHoles, false, true);
    // A corner of the safe avoidance inside the bed, and a point well clear of everything.
    IntPoint border(-1, -1);
    for (ConstPolygonRef path : safe)
    {
        for (const IntPoint& point : path)
        {
            // Keeps away from the edges of the bed, where the avoidance may have corners that have
            // nothing to do with the table. Any corner within the window will do; the last one
            // wins.
            if (point.X > 50000 && point.X < 170000 && point.Y > 50000 && point.Y < 170000)
            {
                border = point;
            }
        }
    }
    ASSERT_NE(border, IntPoint(-1, -1));
    Polygons lines;
    lines.add(Polygon({ border, IntPoint(60000, 60000) }));
    const std::vector<ClassifiedLine> classified = generator.classifyLinePoints(lines, layer);
    ASSERT_EQ(classified.size(), 1u);
    for (const auto& [point, status] : classified[0])
    {
        if (point == border)
        {
            // A point exactly on the border belongs to the avoidance, so it must not get the
            // status kept for points outside it. Which lesser status it gets is left open.
            EXPECT_NE(status, LineStatus::PlateRestSafe);
        }
        else
        {
            EXPECT_EQ(status, LineStatus::PlateRestSafe);
        }
    }
    // With neither the build plate nor the model to rest on, every point is dropped.
    TipRun graceful;
    graceful.set("support_tree_rest_preference", "graceful").set("support_type", "buildplate");
    EXPECT_EQ(graceful.prepare().config.rest_preference, RestPreference::BUILDPLATE);
}

TEST(TreeSupportTipGenerator, TipsStartUnderTheTableTopWithFakeRoofs)
{
    TipRun run;
    run.generate();
    // The overhang is supported from two layers below it, by a (fake) roof
    // layer; the tips start under that roof.
    const int roof_layer = run.table.legs_top + 1 - 2;
    // The roof is at legs_top − 1, which puts the tips at legs_top − 2.
    const int tip_layer = roof_layer - 1;
    ASSERT_GT(run.layer_elements[tip_layer].size(), 4u);
    const Polygons top = test::TablePrint::top().offset(1000);
    std::map<int, std::set<std::pair<coord_t, coord_t>>> cells;
    // Grid size in whole units, a tenth of the smallest radius. Dividing an origin point by it
    // names the cell, and emplace() reports false when a second tip of the same layer falls into a
    // cell already taken.
    const coord_t cell = (run.generator->config.min_radius + 1) / 10;
    for (size_t layer = 0; layer < run.layer_elements.size(); ++layer)
    {
        for (const TreeSupportElement* tip : run.layer_elements[layer])
        {
            EXPECT_EQ(tip->origin_layer, static_cast<int32_t>(layer));
            EXPECT_TRUE(top.inside(tip->origin_point)) << tip->origin_point.X << ", " << tip->origin_point.Y;
            EXPECT_FALSE(test::TablePrint::legs().inside(tip->origin_point));
            EXPECT_TRUE(tip->plate_bound);
            // Asserted rather than expected, as the next check reads through the pointer.
            ASSERT_NE(tip->area, nullptr);
            EXPECT_TRUE(tip->area->inside(tip->origin_point));
            // One tip per grid cell and layer.
            EXPECT_TRUE(cells[static_cast<int>(layer)].emplace(tip->origin_point.X / cell, tip->origin_point.Y / cell).second);
        }
    }
    // The total equals the count of this one layer, so no other layer holds a tip.
    EXPECT_EQ(run.tipCount(), run.layer_elements[tip_layer].size());
    ASSERT_FALSE(run.placed_line_areas[roof_layer].empty());
    EXPECT_TRUE(run.placed_line_areas[roof_layer][0].area.inside(table_centre));
    EXPECT_EQ(run.placed_line_areas[roof_layer][0].line_distance, run.generator->roof_line_distance);
    // The tips' own layer does have an entry, but one without area; only the layer above carries
    // the lines of the fake roof.
    EXPECT_TRUE(run.placed_line_areas[tip_layer][0].area.empty());
    // A fake roof is kept as lines in placed_line_areas and must not show up as a real roof in the
    // support layer.
    EXPECT_TRUE(run.storage->support.supportLayers[roof_layer].support_roof.empty());
}

TEST(TreeSupportTipGenerator, RealRoofsGoIntoTheSupportLayersAndRoofCarryingTipsNeedARoofAbove)
{
    TipRun run;
    run.set("support_roof_enable", "true").set("support_roof_height", "0.6").set("support_roof_line_distance", "0.4");
    run.generate();
    const int top_roof_layer = run.table.legs_top + 1 - 2;
    EXPECT_EQ(run.generator->support_roof_layers, 3u);
    EXPECT_TRUE(run.storage->support.supportLayers[top_roof_layer].support_roof.inside(table_centre));
    // 0.6 mm at 0.2 mm a layer makes three roof layers, so this is the lowest of them.
    EXPECT_TRUE(run.storage->support.supportLayers[top_roof_layer - 2].support_roof.inside(table_centre));
    EXPECT_TRUE(run.placed_line_areas[top_roof_layer].empty());
    ASSERT_GT(run.tipCount(), 0u);
    const coord_t tip_radius = run.generator->config.getRadius(0, 0.0);
    // Written as layer + 1 so that the layer above exists for every layer visited, and so that the
    // unsigned count cannot wrap below zero.
    for (size_t layer = 0; layer + 1 < run.layer_elements.size(); ++layer)
    {
        const SupportLayer& here = run.storage->support.supportLayers[layer];
        const SupportLayer& above = run.storage->support.supportLayers[layer + 1];
        for (const TreeSupportElement* tip : run.layer_elements[layer])
        {
            // A roof may be in the support layer already or still wait in
            // additional_support_areas, so both are united before asking whether a tip starts
            // inside its own layer's roof.
            EXPECT_FALSE(here.support_roof.unionPolygons(run.additional_support_areas[layer]).inside(tip->placed_point, false));
            if (tip->carries_roof)
            {
                const Polygons roof_above = above.support_roof.unionPolygons(run.additional_support_areas[layer + 1]);
                ASSERT_FALSE(roof_above.empty()) << "layer " << layer;
                IntPoint nearest = tip->placed_point;
                PolygonUtils::moveInside(roof_above, nearest, 0);
                // A tip need not be centred under the roof as long as its circle reaches it.
                // Squares are compared to avoid a root, and the added 2500 is the square of 50: a
                // radius of 400 would allow up to about 403.
                EXPECT_TRUE(roof_above.inside(tip->placed_point) || vSize2(nearest - tip->placed_point) <= tip_radius * tip_radius + 2500);
            }
        }
    }
}

TEST(TreeSupportTipGenerator, RoofTipsCarryTheirRoofDownBeforeTheTipStarts)
{
    // A tip circle larger than the smallest roof: tips make roofs of their own.
    TipRun run;
    // A tip 1.2 mm wide covers π × 0.6² ≈ 1.13 mm², well above the 0.1 mm² set as the smallest
    // roof.
    run.set("support_roof_enable", "true").set("support_roof_height", "0.6").set("minimum_roof_area", "0.1").set("support_tree_tip_diameter", "1.2");
    run.generate();
    ASSERT_TRUE(run.generator->tips_make_roof);
    // Under the three roof layers (ending two layers below the overhang) come
    // three layers of tip roofs, then the tips.
    const int first_tip_roof = run.table.legs_top + 1 - 2 - 3;
    // With the ordinary roofs at legs_top − 1 to − 3, the tip roofs take legs_top − 4 to − 6 and
    // the tips start at − 7. Each tip roof has to be both remembered by the generator and written
    // as a real roof.
    for (int layer = first_tip_roof; layer > first_tip_roof - 3; --layer)
    {
        EXPECT_FALSE(run.generator->tip_roof_areas[layer].empty()) << layer;
        EXPECT_FALSE(run.storage->support.supportLayers[layer].support_roof.empty()) << layer;
    }
    EXPECT_FALSE(run.generator->roof_top_areas[first_tip_roof].empty());
    const int tip_layer = first_tip_roof - 3;
    ASSERT_FALSE(run.layer_elements[tip_layer].empty());
    EXPECT_EQ(run.tipCount(), run.layer_elements[tip_layer].size());
    for (const TreeSupportElement* tip : run.layer_elements[tip_layer])
    {
        EXPECT_TRUE(tip->carries_roof);
        EXPECT_EQ(tip->hold_until, 0u); // dont-move-until 3 − 3 roof layers
        // Each tip has to start under a tip roof in the layer directly above, otherwise the roof
        // it carries would not rest on it.
        EXPECT_TRUE(run.generator->tip_roof_areas[tip_layer + 1].inside(tip->origin_point));
    }
}

TEST(TreeSupportTipGenerator, OneTipPerGridCellAndLayerAndTheFirstWins)
{
    TipRun run;
    TreeSupportTipGenerator& generator = run.prepare();
    // Separate lists that are filled on their own and merged afterwards. Which tip counts as first
    // is decided by the order of the lists.
    std::vector<TreeSupportTipGenerator::LayerAdditions> additions(3);
    const IntPoint point(50000, 50000);
    generator.insertTip(additions[0], { point, LineStatus::PlateRest }, 4, 0, false, false, {});
    generator.insertTip(additions[1], { point + IntPoint(5, 5), LineStatus::PlateRestSafe }, 4, 0, true, false, {}); // same cell
    generator.insertTip(additions[1], { point, LineStatus::PlateRest }, 5, 0, false, false, {}); // same point, other layer
    generator.insertTip(additions[2], { point + IntPoint(20000, 0), LineStatus::ModelRest }, 4, 0, false, false, {}); // needs the model: refused
    // The second tip differs from the first in status and in carrying a roof, so the checks on
    // carries_roof and safe_radius_ok below would show it if it had won the cell.
    generator.applyAdditions(additions, run.layer_elements);
    ASSERT_EQ(run.layer_elements[4].size(), 1u);
    const TreeSupportElement& first = **run.layer_elements[4].begin();
    EXPECT_EQ(first.origin_point, point);
    EXPECT_FALSE(first.carries_roof);
    EXPECT_FALSE(first.safe_radius_ok);
    EXPECT_EQ(run.layer_elements[5].size(), 1u);
    // One tip in layer 4 and one in layer 5: a cell is taken per layer, and the tip resting on the
    // model adds none.
    EXPECT_EQ(run.tipCount(), 2u);
}

TEST(TreeSupportTipGenerator, TipsOnARoofOrCarryingAMissingRoofAreRemoved)
{
    TipRun run;
    run.set("support_roof_enable", "true");
    TreeSupportTipGenerator& generator = run.prepare();
    const Polygons roof = test::rectangle(40000, 40000, 60000, 60000);
    // Written by hand, since generate() is not called. It is the only roof in the storage, so the
    // fate of each tip below depends on this rectangle alone.
    run.storage->support.supportLayers[6].support_roof = roof;
    std::vector<TreeSupportTipGenerator::LayerAdditions> additions(1);
    generator.insertTip(additions[0], { IntPoint(50000, 50000), LineStatus::PlateRest }, 3, 0, true, false, {}); // carries a roof, none above
    generator.insertTip(additions[0], { IntPoint(50000, 50000), LineStatus::PlateRest }, 5, 0, true, false, {}); // carries the roof above it
    generator.insertTip(additions[0], { IntPoint(50000, 50000), LineStatus::PlateRest }, 6, 0, false, false, {}); // stands on a roof
    generator.insertTip(additions[0], { IntPoint(40000, 50000), LineStatus::PlateRest }, 6, 0, false, false, {}); // on its border
    generator.applyAdditions(additions, run.layer_elements);
    // Inserting and merging do not judge roofs; all four tips must be there before removal starts,
    // or the checks below would prove nothing.
    ASSERT_EQ(run.tipCount(), 4u);
    for (const int layer : { 3, 5, 6 })
    {
        generator.removeUselessAddedPoints(run.layer_elements, *run.storage, run.additional_support_areas, layer);
    }
    EXPECT_TRUE(run.layer_elements[3].empty());
    EXPECT_EQ(run.layer_elements[5].size(), 1u);
    ASSERT_EQ(run.layer_elements[6].size(), 1u);
    // The tip at X = 40000 lies on the rectangle's edge and stays; only the one truly inside the
    // roof goes.
    EXPECT_EQ((*run.layer_elements[6].begin())->origin_point, IntPoint(40000, 50000));
}

//! The tips of a run as comparable values, and the roofs it wrote.
std::vector<std::tuple<int32_t, coord_t, coord_t, bool, bool>> tipsOf(TipRun& run)
{
    std::vector<std::tuple<int32_t, coord_t, coord_t, bool, bool>> tips;
    for (const ElementSet& layer : run.layer_elements)
    {
        for (const TreeSupportElement* tip : layer)
        {
            tips.emplace_back(tip->origin_layer, tip->origin_point.X, tip->origin_point.Y, tip->carries_roof, tip->plate_bound);
        }
    }
    // The order inside a set of pointers can depend on addresses, which differ between runs.
    // Sorting by value makes two runs comparable.
    std::sort(tips.begin(), tips.end());
    return tips;
}

TEST(TreeSupportTipGenerator, EightWorkersPlaceTheSameTipsAndRoofsAsOne)
{
    const auto runWith = [](size_t workers, std::vector<Polygons>& roofs) {
        // Declared before the run, so the workers live through generate() and go only after the
        // run is destroyed. The thread that calls counts as well: 0 workers mean one thread, 7
        // mean eight.
        test::PoolOfWorkers pool(workers);
        TipRun run;
        run.set("support_roof_enable", "true").set("support_roof_height", "0.6").set("support_type", "everywhere").set("support_xy_overrides_z", "xy_overrides_z");
        run.set("minimum_roof_area", "0.1").set("support_tree_tip_diameter", "1.2");
        run.generate();
        for (const SupportLayer& layer : run.storage->support.supportLayers)
        {
            // Copied out, as the storage ends with the run when the lambda returns. The tips are
            // returned as plain values for the same reason.
            roofs.push_back(layer.support_roof);
        }
        return tipsOf(run);
    };
    std::vector<Polygons> roofs_one;
    std::vector<Polygons> roofs_eight;
    const auto one = runWith(0, roofs_one);
    const auto eight = runWith(7, roofs_eight);
    // Two empty results would be equal too and prove nothing.
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, eight);
    ASSERT_EQ(roofs_one.size(), roofs_eight.size());
    for (size_t i = 0; i < roofs_one.size(); ++i)
    {
        // Stops before the loop below could index past the shorter list. Paths are then compared
        // in order and point by point, which is stricter than covering the same area.
        ASSERT_EQ(roofs_one[i].size(), roofs_eight[i].size()) << i;
        for (size_t p = 0; p < roofs_one[i].size(); ++p)
        {
            EXPECT_EQ(*roofs_one[i][p], *roofs_eight[i][p]) << i;
        }
    }
}

TEST(TreeSupport, MeshesWithEqualTreeSettingsShareAGroup)
{
    test::TablePrint table(14, 3, 4);
    SliceDataStorage& storage = table.build();
    // Mesh 0 only blocks support and so belongs to no group. Mesh 3 differs in its angle, while 1
    // and 2 are left alike. All this is set before TreeSupport is built, as its constructor does
    // the grouping.
    table.print.print.group.meshes[0].setSetting("anti_overhang_mesh", "true");
    table.print.print.group.meshes[3].setSetting("support_tree_angle", "30");
    TreeSupport tree(storage);
    ASSERT_EQ(tree.settings_groups.size(), 2u);
    EXPECT_EQ(tree.settings_groups[0].second, (std::vector<uint64_t>{ 1, 2 }));
    EXPECT_EQ(tree.settings_groups[1].second, (std::vector<uint64_t>{ 3 }));
    EXPECT_EQ(tree.settings_groups[0].first.layer_heights.size(), static_cast<size_t>(table.layer_count));
    EXPECT_EQ(tree.placed_line_areas.size(), static_cast<size_t>(table.layer_count));
    tree.selectProgressShare(0);
    EXPECT_EQ(tree.progress_offset, 0.0);
    // Two groups share the progress evenly, a factor of 0.5 each, so the second starts at 5000
    // where the first one's share ends.
    tree.selectProgressShare(1);
    EXPECT_EQ(tree.progress_multiplier, 0.5);
    EXPECT_EQ(tree.progress_offset, 5000.0);
}

TEST(TreeSupport, AGroupWithUndefinedBranchGeometryStopsTheSlice)
{
    // One mesh of two without a usable branch: the slice stops, naming the key
    // and the mesh, instead of printing that mesh's overhangs on nothing.
    test::TablePrint table(14, 3, 2);
    SliceDataStorage& storage = table.build();
    table.print.print.group.meshes[1].setSetting("support_tree_branch_diameter", "0");
    // Capturing has to start before the constructor runs, as the message is written while it
    // fails. It ends when the text is fetched, so later failures are printed as usual.
    testing::internal::CaptureStderr();
    EXPECT_THROW(TreeSupport tree(storage), SliceAbandoned);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("support_tree_branch_diameter"), std::string::npos) << log;
    // Meshes are counted from 0, so this is the second one, whose diameter was set to zero.
    EXPECT_NE(log.find("mesh 1"), std::string::npos) << log;
}

TEST(TreeSupport, EachStorageSetsTheProcessFlagsAfresh)
{
    {
        // The flags are static and outlive any one TreeSupport. The thick roof comes first and
        // turns both on; in the other order, flags that are never cleared would go unnoticed.
        test::TablePrint thick;
        thick.set("support_roof_height", "1");
        thick.set("support_top_distance", "0");
        TreeSupport tree(thick.build());
        EXPECT_TRUE(TreeSupportSettings::thick_roof_anywhere);
        EXPECT_TRUE(TreeSupportSettings::min_xy_distance_only);
    }
    test::TablePrint thin;
    thin.set("support_roof_height", "0.2");
    TreeSupport tree(thin.build());
    EXPECT_FALSE(TreeSupportSettings::thick_roof_anywhere);
    EXPECT_FALSE(TreeSupportSettings::min_xy_distance_only);

    // Nothing to group: no meshes at all.
    test::TablePrint empty(14, 3, 0);
    // Without meshes the constructor must finish normally and leave no groups, not stop the slice.
    TreeSupport none(empty.build());
    EXPECT_TRUE(none.settings_groups.empty());
}

} // namespace
} // namespace plyra
