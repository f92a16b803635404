// Tests of the command-line engine's tree support: the model volumes, the
// spanning tree and the branches from contact nodes to the support layers.
#include "support/cli_tree_model_volumes.h"
#include "support/cli_tree_support.h"
#include "support/spanning_tree.h"

#include "geometry/aabb.h"
#include "storage/slice_data_storage.h"
#include "testsupport/slicing_fixture.h"
#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace plyra::test
{
namespace
{

Polygons square(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    Polygons result;
    result.add(AABB(IntPoint(x0, y0), IntPoint(x1, y1)).toPolygon());
    return result;
}

/*!
 * A slice storage made by hand: the layer outlines of a model of boxes, one
 * mesh whose overhangs a test gives, and empty support layers. Layers are
 * 0.2 mm; the machine is 220 mm square.
 */
struct TreePrint
{
    SlicingPrint print;
    std::unique_ptr<SliceDataStorage> storage;

    explicit TreePrint(int layer_count, const std::map<std::string, std::string>& overrides = {})
    {
        const std::map<std::string, std::string> values = {
            { "layer_height", "0.2" },
            { "support_enable", "true" },
            { "support_structure", "tree" },
            { "support_type", "buildplate" },
            { "support_angle", "50" },
            { "support_top_distance", "0.2" },
            { "support_bottom_distance", "0.2" },
            { "support_xy_distance", "0.7" },
            { "support_xy_distance_overhang", "0.2" },
            { "support_xy_overrides_z", "z_overrides_xy" },
            { "support_roof_enable", "false" },
            { "support_roof_height", "1" },
            { "support_bottom_enable", "false" },
            { "support_bottom_height", "1" },
            { "support_interface_skip_height", "0.2" },
            { "support_wall_count", "1" },
            { "support_line_width", "0.4" },
            { "support_tree_branch_distance", "1" },
            { "support_tree_collision_resolution", "0.4" },
            { "support_tree_angle", "40" },
            { "support_tree_branch_diameter", "2" },
            { "support_tree_branch_diameter_angle", "5" },
        };
        for (const auto& [key, value] : values)
        {
            print.group.setSetting(key, value);
        }
        for (const auto& [key, value] : overrides)
        {
            print.group.setSetting(key, value);
        }
        Mesh& mesh = print.addBox(Point3(0, 0, 0), Point3(1000, 1000, 1000));
        storage = std::make_unique<SliceDataStorage>(&print.group, nullptr);
        storage->layer_count = layer_count;
        storage->layer_print_outlines.assign(layer_count, Polygons());
        storage->support.supportLayers.resize(layer_count);
        storage->meshes.emplace_back(&mesh, 0, static_cast<size_t>(layer_count));
        storage->meshes[0].overhang_basic_areas.assign(layer_count, Polygons());
        storage->meshes[0].bounding_box = AABB3D(); // the model's boxes make it
    }

    //! The model holds `area` on layers [from, to).
    void addModel(const Polygons& area, int from, int to)
    {
        for (int layer = from; layer < to; ++layer)
        {
            storage->layer_print_outlines[layer] = storage->layer_print_outlines[layer].unionPolygons(area);
        }
        AABB box(area);
        SliceMeshStorage& mesh = storage->meshes[0];
        mesh.bounding_box.include(Point3(box.min.X, box.min.Y, from * 200));
        mesh.bounding_box.include(Point3(box.max.X, box.max.Y, to * 200));
    }

    //! Each layer's overhang: its outline minus the one below.
    void computeOverhangs()
    {
        for (int layer = 1; layer < storage->layer_count; ++layer)
        {
            storage->meshes[0].overhang_basic_areas[layer] = storage->layer_print_outlines[layer].difference(storage->layer_print_outlines[layer - 1]);
        }
    }

    Polygons supportOn(int layer) const
    {
        Polygons area;
        for (const SupportInfillPart& part : storage->support.supportLayers[layer].support_infill_parts)
        {
            area.add(part.outline);
        }
        return area.unionPolygons();
    }
};

//! A table: a 30 × 20 mm top 2 mm thick on four 4 mm legs 10 mm high, at (50, 50).
constexpr int table_top_layer = 50;
constexpr int table_layers = 60;

void addTable(TreePrint& print)
{
    print.addModel(square(50000, 50000, 80000, 70000), table_top_layer, table_layers);
    for (const IntPoint corner : { IntPoint(51000, 51000), IntPoint(75000, 51000), IntPoint(51000, 65000), IntPoint(75000, 65000) })
    {
        print.addModel(square(corner.X, corner.Y, corner.X + 4000, corner.Y + 4000), 0, table_top_layer);
    }
    print.computeOverhangs();
}

//! A regular polygon of `corners` around (cx, cy).
Polygons disc(coord_t cx, coord_t cy, coord_t radius, int corners)
{
    Polygons result;
    PolygonRef ring = result.newPoly();
    for (int corner = 0; corner < corners; ++corner)
    {
        const double angle = corner * 2 * M_PI / corners;
        ring.add(IntPoint(cx + static_cast<coord_t>(std::lround(radius * std::cos(angle))), cy + static_cast<coord_t>(std::lround(radius * std::sin(angle)))));
    }
    return result;
}

//! All support drawn on a layer: parts, roofs and bottoms.
Polygons allSupportOn(const TreePrint& print, int layer)
{
    const SupportLayer& support = print.storage->support.supportLayers[layer];
    return print.supportOn(layer).unionPolygons(support.support_roof).unionPolygons(support.support_bottom);
}

/*!
 * Per layer, the support farther than `reach` from everything on the layer
 * below (support and model): "layer: mm²" for each layer with some of it at
 * least half a line wide (a narrower sliver holds no line).
 */
std::vector<std::string> floatingSupport(const TreePrint& print, coord_t reach)
{
    std::vector<std::string> floating;
    for (int layer = 1; layer < print.storage->layer_count; ++layer)
    {
        const Polygons below = allSupportOn(print, layer - 1).unionPolygons(print.storage->layer_print_outlines[layer - 1]);
        const Polygons beyond = allSupportOn(print, layer).difference(below.offset(static_cast<int>(reach))).offset(-100).offset(100);
        if (areaMm2(beyond) > 0.01)
        {
            floating.push_back(std::to_string(layer) + ": " + std::to_string(areaMm2(beyond)) + " mm²");
        }
    }
    return floating;
}

} // namespace

TEST(CliTreeModelVolumes, RoundsRadiiUpToTheCollisionResolution)
{
    TreePrint print(10, { { "support_tree_collision_resolution", "0.5" } });
    CliTreeModelVolumes volumes(*print.storage);
    const std::vector<std::pair<coord_t, coord_t>> cases = { { 0, 0 }, { 1, 500 }, { 499, 500 }, { 500, 500 }, { 501, 1000 } };
    for (const auto& [radius, rounded] : cases)
    {
        EXPECT_EQ(volumes.roundRadius(radius), rounded) << radius;
    }
    // Radii that round alike share one cached area.
    EXPECT_EQ(&volumes.getCollision(1, 3), &volumes.getCollision(500, 3));
    EXPECT_NE(&volumes.getCollision(501, 3), &volumes.getCollision(500, 3));
}

TEST(CliTreeModelVolumes, CollidesWithTheModelGrownByTheDistancesAndWithTheMachineBorder)
{
    TreePrint print(20);
    print.addModel(square(50000, 50000, 60000, 60000), 0, 10);
    CliTreeModelVolumes volumes(*print.storage);
    const Polygons& collision = volumes.getCollision(1000, 5);
    // xy distance 0.7 mm, radius rounded to 1.2 mm: the model grows by 1.9 mm.
    EXPECT_TRUE(collision.inside(IntPoint(48200, 55000)));
    EXPECT_FALSE(collision.inside(IntPoint(48000, 55000)));
    EXPECT_TRUE(collision.inside(IntPoint(-1000, 55000))); // beyond the plate
    EXPECT_FALSE(collision.inside(IntPoint(100000, 100000)));
    // Above the model, and on the top z distance below an overhang (z overrides xy), only the border.
    EXPECT_FALSE(volumes.getCollision(0, 15).inside(IntPoint(55000, 55000)));
    EXPECT_FALSE(volumes.getCollision(0, 19).inside(IntPoint(55000, 55000)));
    EXPECT_TRUE(volumes.getCollision(0, 25).inside(IntPoint(-1000, 55000)));
}

TEST(CliTreeModelVolumes, AvoidanceGrowsByTheBranchAngleAndIsComputedInChunksOf100Layers)
{
    TreePrint print(400);
    print.addModel(square(50000, 50000, 60000, 60000), 0, 400);
    CliTreeModelVolumes deep(*print.storage);
    const Polygons& avoidance = deep.getAvoidance(0, 250);
    for (int layer = 0; layer <= 250; ++layer)
    {
        EXPECT_TRUE(deep.hasAvoidance(0, layer)) << layer;
    }
    EXPECT_FALSE(deep.hasAvoidance(0, 251));

    // The same areas as asking layer by layer from the bottom.
    CliTreeModelVolumes stepwise(*print.storage);
    for (int layer = 0; layer < 250; ++layer)
    {
        stepwise.getAvoidance(0, layer);
    }
    EXPECT_EQ(stepwise.getAvoidance(0, 250).difference(avoidance).area(), 0.0);
    EXPECT_EQ(avoidance.difference(stepwise.getAvoidance(0, 250)).area(), 0.0);

    // Above a model a branch must keep tan(40°) × 0.2 mm further away per layer from it.
    TreePrint low(30);
    low.addModel(square(50000, 50000, 60000, 60000), 0, 10);
    CliTreeModelVolumes volumes(*low.storage);
    const coord_t move = volumes.max_move;
    EXPECT_EQ(move, 167);
    EXPECT_GT(areaMm2(volumes.getAvoidance(0, 20).intersection(square(40000, 40000, 70000, 70000))), 0.0);
    EXPECT_LT(areaMm2(volumes.getAvoidance(0, 20).intersection(square(40000, 40000, 70000, 70000))), areaMm2(volumes.getAvoidance(0, 9).intersection(square(40000, 40000, 70000, 70000))));
}

TEST(CliTreeModelVolumes, ABranchStepsAtMostItsRadiusAndALineWidthALayerAtAnyAngle)
{
    // 90 degrees and beyond set no limit of their own: a branch would jump
    // anywhere between layers and stand beside what it rests on. Nor does a
    // branch of centimetres: it steps at most one support line.
    const struct
    {
        const char* angle;
        const char* diameter;
        coord_t move;
    } cases[] = {
        { "80", "2", 400 }, { "90", "2", 400 }, { "200", "2", 400 }, { "359", "2", 400 }, // the 0.4 mm line
        { "90", "100", 400 }, { "90", "0.5", 250 }, // the radius, when it is smaller
        { "60", "2", 346 }, { "40", "2", 167 }, // tan(angle) × layer height, below both
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.angle) + " degrees, diameter " + c.diameter);
        TreePrint print(30, { { "support_tree_angle", c.angle }, { "support_tree_branch_diameter", c.diameter } });
        print.addModel(square(50000, 50000, 60000, 60000), 0, 10);
        testing::internal::CaptureStderr();
        CliTreeModelVolumes volumes(*print.storage);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(volumes.max_move, c.move);
        // Said once, by key, when the angle asks for more than the step allows.
        const bool bounded = std::string(c.angle) != "60" && std::string(c.angle) != "40";
        EXPECT_EQ(log.find("[WARNING] support_tree_angle=" + std::string(c.angle) + ": a branch steps at most " + (c.move == 400 ? "0.400" : "0.250") + " mm sideways a layer"),
                  bounded ? 0u : std::string::npos) << log;
        // Above the model the avoidance still keeps a branch from reaching it within its steps.
        EXPECT_GT(volumes.getAvoidance(800, 12).difference(volumes.getCollision(800, 12)).area(), 0.0);
    }
}

TEST(SpanningTree, JoinsEveryPointByTheShortestEdges)
{
    // Two clusters: the long edge between them is the one from (10, 0) to (100, 0).
    const std::vector<IntPoint> points = { IntPoint(0, 0), IntPoint(10, 0), IntPoint(100, 0), IntPoint(110, 5), IntPoint(0, 8) };
    const SpanningTree tree(points);
    auto neighbours = [&](const IntPoint& point) {
        std::set<std::pair<coord_t, coord_t>> set;
        for (const IntPoint& p : tree.adjacentPoints(point))
        {
            set.emplace(p.X, p.Y);
        }
        return set;
    };
    using Set = std::set<std::pair<coord_t, coord_t>>;
    EXPECT_EQ(neighbours(IntPoint(0, 0)), (Set{ { 10, 0 }, { 0, 8 } }));
    EXPECT_EQ(neighbours(IntPoint(10, 0)), (Set{ { 0, 0 }, { 100, 0 } }));
    EXPECT_EQ(neighbours(IntPoint(100, 0)), (Set{ { 10, 0 }, { 110, 5 } }));
    EXPECT_EQ(neighbours(IntPoint(110, 5)), (Set{ { 100, 0 } }));
    EXPECT_EQ(neighbours(IntPoint(0, 8)), (Set{ { 0, 0 } }));
    EXPECT_TRUE(tree.adjacentPoints(IntPoint(50, 50)).empty());
    EXPECT_TRUE(SpanningTree(std::vector<IntPoint>{ IntPoint(3, 3) }).adjacentPoints(IntPoint(3, 3)).empty());
}

namespace
{

//! Prim's method over every pair of points: the edges each point gets, in the order they join.
std::map<std::pair<coord_t, coord_t>, std::vector<std::pair<coord_t, coord_t>>> everyPairPrim(const std::vector<IntPoint>& points)
{
    std::map<std::pair<coord_t, coord_t>, std::vector<std::pair<coord_t, coord_t>>> edges;
    std::vector<bool> in_tree(points.size(), false);
    std::vector<coord_t> distance2(points.size(), std::numeric_limits<coord_t>::max());
    std::vector<size_t> nearest(points.size(), 0);
    in_tree[0] = true;
    for (size_t i = 1; i < points.size(); ++i)
    {
        distance2[i] = vSize2(points[i] - points[0]);
    }
    for (size_t joined = 1; joined < points.size(); ++joined)
    {
        size_t next = points.size();
        for (size_t i = 0; i < points.size(); ++i)
        {
            if (! in_tree[i] && (next == points.size() || distance2[i] < distance2[next]))
            {
                next = i;
            }
        }
        in_tree[next] = true;
        const IntPoint& from = points[nearest[next]];
        edges[{ from.X, from.Y }].emplace_back(points[next].X, points[next].Y);
        edges[{ points[next].X, points[next].Y }].emplace_back(from.X, from.Y);
        for (size_t i = 0; i < points.size(); ++i)
        {
            const coord_t d2 = vSize2(points[i] - points[next]);
            if (! in_tree[i] && d2 < distance2[i])
            {
                distance2[i] = d2;
                nearest[i] = next;
            }
        }
    }
    return edges;
}

} // namespace

TEST(SpanningTree, GivesTheSameTreeAsPrimsMethodOverEveryPair)
{
    // Random points, a regular grid full of equal distances (branch contact
    // points lie on one), points on a line, and clusters far apart.
    std::vector<std::vector<IntPoint>> cases;
    std::mt19937 random(5);
    std::uniform_int_distribution<coord_t> coordinate(-50000, 50000);
    std::set<std::pair<coord_t, coord_t>> seen;
    cases.emplace_back();
    while (cases.back().size() < 600)
    {
        const IntPoint p(coordinate(random), coordinate(random));
        if (seen.emplace(p.X, p.Y).second)
        {
            cases.back().push_back(p);
        }
    }
    cases.emplace_back();
    for (coord_t x = 0; x < 20; ++x)
    {
        for (coord_t y = 0; y < 15; ++y)
        {
            cases.back().emplace_back(x * 1000, y * 1000);
        }
    }
    cases.emplace_back();
    for (coord_t x = 0; x < 50; ++x)
    {
        cases.back().emplace_back(x * 700, x * 300);
    }
    cases.emplace_back();
    for (coord_t i = 0; i < 40; ++i)
    {
        cases.back().emplace_back((i % 2) * 100000 + (i % 5) * 900, (i % 3) * 80000 + (i % 7) * 600);
    }
    for (size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE(c);
        const std::vector<IntPoint>& points = cases[c];
        const SpanningTree tree(points);
        const auto expected = everyPairPrim(points);
        size_t edge_ends = 0;
        for (const IntPoint& point : points)
        {
            std::vector<std::pair<coord_t, coord_t>> got;
            for (const IntPoint& other : tree.adjacentPoints(point))
            {
                got.emplace_back(other.X, other.Y);
            }
            const auto found = expected.find({ point.X, point.Y });
            const std::vector<std::pair<coord_t, coord_t>> want = found == expected.end() ? std::vector<std::pair<coord_t, coord_t>>() : found->second;
            EXPECT_EQ(got, want) << point.X << " " << point.Y;
            edge_ends += got.size();
        }
        EXPECT_EQ(edge_ends, 2 * (points.size() - 1));
    }
}

TEST(CliTreeSupport, RadiusGrowsOverTheTipLayersThenByTheDiameterAngle)
{
    TreePrint print(10);
    const CliTreeSupport support(*print.storage); // radius 1 mm: 5 tip layers
    EXPECT_EQ(support.radiusAt(0), 0);
    EXPECT_EQ(support.radiusAt(1), 200);
    EXPECT_EQ(support.radiusAt(5), 1000);
    EXPECT_EQ(support.radiusAt(6), 1000 + static_cast<coord_t>(6 * 1000 * std::sin(5 * M_PI / 180) * 200 / 1000));

    // A branch thinner than a layer is high is its full radius from the tip.
    TreePrint thin(10, { { "support_tree_branch_diameter", "0.3" } });
    const CliTreeSupport thin_support(*thin.storage);
    EXPECT_EQ(thin_support.radiusAt(0), 150);
    EXPECT_GE(thin_support.radiusAt(3), 150);
}

TEST(CliTreeSupport, UnitingBranchesInStripsGivesTheirUnionLessTheModel)
{
    // 16-cornered circles and ellipses as branches are drawn: on a jittered
    // grid closer than their size (enough of them to be split into strips
    // twice), along a merging line, one inside another, one alone, and two
    // sharing their middle; less a model with a hole, a square over part of
    // the grid, and an area that overlaps the model.
    const auto outline = [](IntPoint centre, coord_t radius, double skew) {
        std::vector<IntPoint> corners;
        for (int corner = 0; corner < 16; ++corner)
        {
            const double angle = corner * M_PI / 8;
            const double x = radius * std::cos(angle);
            const double y = radius * std::sin(angle);
            corners.push_back(centre + IntPoint(static_cast<coord_t>(x * (1 - skew) + y * skew), static_cast<coord_t>(y * (1 - skew) + x * skew)));
        }
        return corners;
    };
    std::vector<std::vector<IntPoint>> outlines;
    std::mt19937 random(5);
    std::uniform_int_distribution<coord_t> jitter(-300, 300);
    for (int x = 0; x < 40; ++x)
    {
        for (int y = 0; y < 40; ++y)
        {
            outlines.push_back(outline(IntPoint(x * 1000 + jitter(random), y * 1000 + jitter(random)), 1000 + jitter(random), (x + y) % 7 == 0 ? 0.3 : 0.0));
        }
    }
    for (int step = 0; step < 40; ++step)
    {
        outlines.push_back(outline(IntPoint(50000 + step * 400, 5000 + step * 150), 1200, 0.0));
    }
    outlines.push_back(outline(IntPoint(70000, 0), 3000, 0.0));
    outlines.push_back(outline(IntPoint(70500, 0), 1000, 0.0)); // wholly inside the one before
    outlines.push_back({}); // an empty outline adds nothing
    outlines.push_back(outline(IntPoint(90000, 90000), 500, 0.0));
    outlines.push_back(outline(IntPoint(80000, 0), 1000, 0.0));
    outlines.push_back(outline(IntPoint(80000, 0), 1500, 0.4));

    Polygons model = square(10000, 10000, 30000, 30000).difference(square(15000, 15000, 20000, 20000));
    const Polygons corner = square(-5000, -5000, 3000, 3000);
    const Polygons over_model = square(25000, 25000, 35000, 35000);

    Polygons plain;
    for (const std::vector<IntPoint>& path : outlines)
    {
        if (! path.empty())
        {
            plain.add(Polygon(path));
        }
    }
    plain = plain.unionPolygons();
    const auto mismatch = [](const Polygons& a, const Polygons& b) { return a.difference(b).area() + b.difference(a).area(); };

    const Polygons united = CliTreeSupport::uniteOutlines(outlines, {});
    // Only the rounding of the corners where outlines cross may differ: far
    // less than the smallest branch here (785,000 square microns).
    EXPECT_LT(mismatch(united, plain), plain.area() * 1e-5) << "of " << plain.area() << " square microns";
    EXPECT_EQ(united.splitIntoParts().size(), plain.splitIntoParts().size());

    const Polygons less = CliTreeSupport::uniteOutlines(outlines, { &model, &corner, &over_model });
    const Polygons expected = plain.difference(model.unionPolygons(corner).unionPolygons(over_model));
    EXPECT_LT(mismatch(less, expected), expected.area() * 1e-5) << "of " << expected.area() << " square microns";
    EXPECT_TRUE(less.inside(IntPoint(17500, 17500))) << "the model's hole keeps its branches";
    EXPECT_FALSE(less.inside(IntPoint(12000, 12000)));
    EXPECT_FALSE(less.inside(IntPoint(0, 0)));
    EXPECT_FALSE(less.inside(IntPoint(32000, 32000)));
    EXPECT_TRUE(less.inside(IntPoint(90000, 90000))) << "a lone branch stays";

    EXPECT_TRUE(CliTreeSupport::uniteOutlines({}, { &model }).empty());
    EXPECT_TRUE(CliTreeSupport::uniteOutlines({ outline(IntPoint(20000, 12000), 500, 0.0) }, { &model }).empty()) << "a branch inside the model goes";
}

TEST(CliTreeSupport, TwoLoneNodesCloserThanTheMovementLimitFuseHalfwayOnTheLayerBelow)
{
    TreePrint print(20);
    CliTreeSupport support(*print.storage);
    std::deque<CliTreeSupport::Node> tips(2);
    tips[0].position = IntPoint(100000, 100000);
    tips[1].position = IntPoint(100100, 100000); // 0.1 mm apart; the limit is 0.167 mm a layer
    tips[1].layers_below_tip = 3;
    CliTreeSupport::NodeLayers layers(20);
    layers[10] = { &tips[0], &tips[1] };
    testing::internal::CaptureStderr();
    support.lowerNodes(*print.storage, layers);
    testing::internal::GetCapturedStderr();

    ASSERT_EQ(layers[9].size(), 1u);
    const CliTreeSupport::Node& fused = *layers[9][0];
    EXPECT_EQ(fused.position, IntPoint(100050, 100000));
    EXPECT_EQ(fused.layers_below_tip, 4u);
    EXPECT_EQ(fused.parent, &tips[0]);
    EXPECT_EQ(tips[0].absorbed_nodes, std::vector<CliTreeSupport::Node*>{ &tips[1] });
    // From there one branch goes straight down to the plate.
    for (int layer = 0; layer < 9; ++layer)
    {
        ASSERT_EQ(layers[layer].size(), 1u) << layer;
        EXPECT_EQ(layers[layer][0]->position, IntPoint(100050, 100000));
    }

    // Further apart than the limit, they come closer but stay two.
    tips = std::deque<CliTreeSupport::Node>(2);
    tips[0].position = IntPoint(100000, 100000);
    tips[1].position = IntPoint(101000, 100000);
    CliTreeSupport::NodeLayers apart(20);
    apart[10] = { &tips[0], &tips[1] };
    support.lowerNodes(*print.storage, apart);
    ASSERT_EQ(apart[9].size(), 2u);
    EXPECT_EQ(apart[9][0]->position, IntPoint(100167, 100000));
    EXPECT_EQ(apart[9][1]->position, IntPoint(100833, 100000));
}

TEST(CliTreeSupport, ATipTakenInAlongTheOtherDiagonalStandsOnTheBranchBelow)
{
    // Two tips of a 10 mm branch from layers two apart, their ellipses along
    // different diagonals, meet on layer 10: below it one branch goes on,
    // drawn along both diagonals, so neither ellipse ends in mid-air.
    TreePrint print(20, { { "support_tree_branch_diameter", "10" } });
    CliTreeSupport support(*print.storage);
    std::deque<CliTreeSupport::Node> tips(2);
    tips[0].position = IntPoint(100000, 100000);
    tips[0].oval_direction = true;
    tips[1].position = IntPoint(100000, 100000);
    tips[1].oval_direction = false;
    CliTreeSupport::NodeLayers layers(20);
    layers[12] = { &tips[0] };
    layers[10] = { &tips[1] };
    testing::internal::CaptureStderr();
    support.lowerNodes(*print.storage, layers);
    support.drawNodes(*print.storage, layers);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(layers[9].size(), 1u);
    EXPECT_TRUE(layers[9][0]->both_diagonals);
    for (int layer = 1; layer <= 12; ++layer)
    {
        const Polygons here = allSupportOn(print, layer);
        EXPECT_GT(areaMm2(here), 0.5) << layer;
        EXPECT_LT(areaMm2(here.difference(allSupportOn(print, layer - 1).offset(100))), 0.01) << layer;
    }
}

TEST(CliTreeSupport, TheTableGetsBranchesFromUnderItsTopToThePlate)
{
    TreePrint print(table_layers);
    addTable(print);
    testing::internal::CaptureStderr();
    CliTreeSupport(*print.storage).generateSupportAreas(*print.storage);
    testing::internal::GetCapturedStderr();

    const SupportStorage& support = print.storage->support;
    EXPECT_TRUE(support.generated);
    // Contact nodes sit z distance (2 layers) below the top; without roofs they are drawn as roof there.
    const int contact_layer = table_top_layer - 2;
    EXPECT_EQ(support.max_filled_layer, contact_layer);
    EXPECT_GT(areaMm2(support.supportLayers[contact_layer].support_roof), 300.0);
    for (int layer = contact_layer + 1; layer < table_layers; ++layer)
    {
        EXPECT_TRUE(support.supportLayers[layer].support_infill_parts.empty()) << layer;
    }
    for (const int layer : { 0, 25, contact_layer - 1 })
    {
        const Polygons area = print.supportOn(layer);
        EXPECT_GT(areaMm2(area), 100.0) << layer;
        // Under the table (branches grow and are pushed away from the legs a little), clear of the legs by the xy distance.
        EXPECT_EQ(area.difference(square(44000, 44000, 86000, 76000)).area(), 0.0) << layer;
        EXPECT_EQ(areaMm2(area.intersection(print.storage->layer_print_outlines[layer].offset(600))), 0.0) << layer;
        for (const SupportInfillPart& part : support.supportLayers[layer].support_infill_parts)
        {
            EXPECT_EQ(part.wall_count, 1);
            EXPECT_EQ(part.line_width, 400);
        }
    }
}

TEST(CliTreeSupport, AtEveryAllowedBranchSizeAndAngleEachLayerStandsOnTheOneBelow)
{
    // A hundred capped pins (0.6 mm pins on a 6 mm pitch, 12 mm tall, under
    // caps of 2.2 mm from 12 to 13.5 mm) and a mushroom (a 3 mm stem 20 mm
    // tall under a 20 mm cap 4 mm thick). Support on a layer lies at most
    // about a line width beyond what the layer below holds.
    const auto pins = [](TreePrint& print) {
        for (int i = 0; i < 10; ++i)
        {
            for (int j = 0; j < 10; ++j)
            {
                print.addModel(disc(80000 + i * 6000, 80000 + j * 6000, 600, 16), 0, 60);
                print.addModel(disc(80000 + i * 6000, 80000 + j * 6000, 2200, 16), 60, 68);
            }
        }
        print.computeOverhangs();
    };
    const auto mushroom = [](TreePrint& print) {
        print.addModel(disc(110000, 110000, 3000, 32), 0, 100);
        print.addModel(disc(110000, 110000, 20000, 64), 100, 120);
        print.computeOverhangs();
    };
    // A 20 mm slab on a 4 mm stem with a 0.4 mm wall under it that ends 1 mm
    // below the slab: thin branches coming down onto the wall were pushed
    // more than a millimetre sideways in one layer to clear it.
    const auto wall = [](TreePrint& print) {
        print.addModel(square(108000, 108000, 112000, 112000), 0, 50);
        print.addModel(square(100000, 100000, 120000, 120000), 50, 60);
        print.addModel(square(104000, 102000, 104400, 118000), 0, 45);
        print.computeOverhangs();
    };
    using Values = std::vector<std::map<std::string, std::string>>;
    const std::map<std::string, std::string> steep = { { "support_tree_angle", "90" } };
    const std::map<std::string, std::string> steep_wide = { { "support_tree_angle", "90" }, { "support_tree_branch_diameter", "100" } };
    const std::map<std::string, std::string> steep_thin = { { "support_tree_angle", "90" }, { "support_tree_branch_diameter", "0.1" } };
    const std::map<std::string, std::string> widening = { { "support_tree_branch_diameter_angle", "90" } };
    // Branches of 0.1 mm drawn at the tip's 0.6 mm and widening by a layer
    // height a layer: the simplification of a layer's support took the
    // drawn circles away just under the contact layer.
    const std::map<std::string, std::string> thin_widening = { { "support_tree_branch_diameter", "0.1" }, { "support_tree_branch_diameter_angle", "90" } };
    const std::map<std::string, std::string> thin_on_model = { { "support_type", "everywhere" }, { "support_tree_branch_diameter", "1" } };
    const std::map<std::string, std::string> thinner_on_model = { { "support_type", "everywhere" }, { "support_tree_branch_diameter", "0.5" } };
    const struct
    {
        const char* name;
        std::function<void(TreePrint&)> model;
        int layers;
        Values values;
        coord_t reach; //!< how far support may lie beyond what the layer below holds
    } models[] = {
        // Two and a half lines of 0.4 mm: a step of one line, the push out
        // of the model's way and the rounding of the radii.
        { "pins", pins, 68, { {}, steep, steep_wide, steep_thin, thin_widening }, 1000 },
        { "mushroom", mushroom, 120, { {}, steep_wide, widening, thin_widening }, 1000 },
        // A line and the step of a 40 degree branch (0.167 mm): the push
        // around the wall's top stays within it.
        { "wall", wall, 60, { thin_on_model, thinner_on_model }, 600 },
    };
    for (const auto& model : models)
    {
        for (const auto& changes : model.values)
        {
            std::string trace = model.name;
            for (const auto& [key, value] : changes)
            {
                trace += " " + key + "=" + value;
            }
            SCOPED_TRACE(trace);
            TreePrint print(model.layers, changes);
            model.model(print);
            testing::internal::CaptureStderr();
            CliTreeSupport(*print.storage).generateSupportAreas(*print.storage);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(floatingSupport(print, model.reach), std::vector<std::string>{});
            if (model.layers == 120)
            {
                EXPECT_GT(areaMm2(allSupportOn(print, 0)), 100.0) << "the mushroom's cap stands on branches from the plate";
            }
        }
    }
}

TEST(CliTreeSupport, ABranchRestsOnTheModelOnlyWhereTheModelIsUnderIt)
{
    // A 30 × 20 mm slab 1 mm above a 10 mm block. Branches may rest on the
    // model, which keeps a large xy distance: a branch that comes down within
    // that distance beside the block lies deep inside the block's clearance
    // but over nothing. It must not stop there in mid-air: every layer of
    // support stands on the support or the model below it, a branch resting
    // on the block's edge overhanging it by no more than its radius and a
    // line.
    for (const char* xy : { "0.7", "3", "5" })
    {
        for (const char* diameter : { "2", "1", "0.4" })
        {
            SCOPED_TRACE(std::string("xy ") + xy + ", diameter " + diameter);
            TreePrint print(40, { { "support_type", "everywhere" }, { "support_xy_distance", xy }, { "support_tree_branch_diameter", diameter } });
            print.addModel(square(100000, 100000, 110000, 110000), 0, 25);
            print.addModel(square(90000, 95000, 120000, 115000), 30, 40);
            print.computeOverhangs();
            testing::internal::CaptureStderr();
            CliTreeSupport(*print.storage).generateSupportAreas(*print.storage);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(floatingSupport(print, static_cast<coord_t>(std::stod(diameter) * 500) + 600), std::vector<std::string>{});
            if (std::string(xy) == "5")
            {
                // The branches left out are said to be, with the setting that left them no room.
                EXPECT_NE(log.find("nor rest on the model (support_type=everywhere): they would end beside the model, within support_xy_distance (5)"), std::string::npos) << log;
            }
            // Beside the block the branches still reach the plate; over it they rest on it.
            EXPECT_GT(areaMm2(print.supportOn(10)), 20.0);
            EXPECT_GT(areaMm2(allSupportOn(print, 27).intersection(square(103000, 103000, 107000, 107000))), 4.0);
        }
    }

    // Stairs 4 mm deep and 2 mm high under a slab, with 2 mm branches: a
    // branch over a step that comes down into the step's clearance by more
    // than a line where the clearance starts is drawn there only clipped by
    // it, and the layer above hangs over the clearance unless the branch
    // rests on the step's top. It overhangs the step's edge by no more than
    // its radius and a line.
    TreePrint stairs(45, { { "support_type", "everywhere" }, { "support_xy_distance", "3" } });
    for (int step = 0; step < 3; ++step)
    {
        stairs.addModel(square(100000, 100000, 116000 - step * 4000, 120000), 0, 10 * (step + 1));
    }
    stairs.addModel(square(95000, 95000, 125000, 125000), 35, 45);
    stairs.computeOverhangs();
    testing::internal::CaptureStderr();
    CliTreeSupport(*stairs.storage).generateSupportAreas(*stairs.storage);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(floatingSupport(stairs, 1400), std::vector<std::string>{});
    EXPECT_GT(areaMm2(allSupportOn(stairs, 25)), 10.0);
}

TEST(CliTreeSupport, NoBranchIsDrawnInsideTheModelWhereItWidensWithinTheBottomDistance)
{
    // Stairs that widen by 4 mm every 2 mm, with a bottom distance of 2 mm
    // (10 layers): each step's overhang lies within the bottom distance
    // above the step below, and branches beside a step must keep clear of
    // the step on their own layer, not only of the model 10 layers down.
    for (const char* type : { "everywhere", "buildplate" })
    {
        SCOPED_TRACE(type);
        TreePrint print(40, { { "support_type", type }, { "support_bottom_distance", "2" }, { "support_bottom_enable", "true" } });
        for (int step = 0; step < 4; ++step)
        {
            print.addModel(square(100000, 100000, 104000 + step * 4000, 120000), step * 10, 40);
        }
        print.computeOverhangs();
        testing::internal::CaptureStderr();
        CliTreeSupport(*print.storage).generateSupportAreas(*print.storage);
        testing::internal::GetCapturedStderr();
        double drawn = 0;
        for (int layer = 0; layer < 40; ++layer)
        {
            const Polygons support = allSupportOn(print, layer);
            drawn += areaMm2(support);
            EXPECT_EQ(areaMm2(support.intersection(print.storage->layer_print_outlines[layer])), 0.0) << layer;
        }
        EXPECT_GT(drawn, 100.0);
    }
}

TEST(CliTreeSupport, BranchesThinnerThanALineAreDrawnWideEnoughToPrint)
{
    // A branch drawn 0.3 mm across under 0.4 mm lines prints nothing, and the
    // roof or branch above it would stand on air: every part of every layer
    // holds at least a line width across.
    for (const char* diameter : { "0.01", "0.3" })
    {
        SCOPED_TRACE(diameter);
        TreePrint print(60, { { "support_tree_branch_diameter", diameter } });
        print.addModel(square(98000, 98000, 102000, 102000), 0, 60);
        print.addModel(square(75000, 95000, 125000, 105000), 50, 60);
        print.computeOverhangs();
        testing::internal::CaptureStderr();
        CliTreeSupport(*print.storage).generateSupportAreas(*print.storage);
        testing::internal::GetCapturedStderr();
        size_t parts = 0;
        for (int layer = 0; layer < 60; ++layer)
        {
            for (const PolygonsPart& part : allSupportOn(print, layer).splitIntoParts())
            {
                ++parts;
                EXPECT_FALSE(part.offset(-199).empty()) << "layer " << layer << ": a part narrower than a line";
            }
        }
        EXPECT_GT(parts, 0u);
    }
}

TEST(CliTreeSupport, BranchesThatCannotReachThePlateGoUnlessTheyMayRestOnTheModel)
{
    // A 14 mm block 2 mm high, 2 mm of air, then a 30 mm slab over it: the branches over the block cannot reach the plate.
    for (const std::string type : { "buildplate", "everywhere" })
    {
        TreePrint print(40, { { "support_type", type } });
        print.addModel(square(58000, 58000, 72000, 72000), 0, 10);
        print.addModel(square(50000, 50000, 80000, 80000), 20, 25);
        print.computeOverhangs();
        testing::internal::CaptureStderr();
        CliTreeSupport(*print.storage).generateSupportAreas(*print.storage);
        testing::internal::GetCapturedStderr();

        // Just under the contact layer: with buildplate the whole branch above the block is gone.
        const Polygons over_block = print.supportOn(17).intersection(square(60000, 60000, 70000, 70000));
        const Polygons beside = print.supportOn(5);
        EXPECT_GT(areaMm2(beside), 10.0) << type; // the branches outside the block reach the plate either way
        if (type == "buildplate")
        {
            EXPECT_EQ(areaMm2(over_block), 0.0) << type;
        }
        else
        {
            EXPECT_GT(areaMm2(over_block), 50.0) << type;
        }
    }
}

TEST(CliTreeSupport, ContactNodesForSmallOverhangsAndNoneInHoles)
{
    TreePrint print(20);
    CliTreeSupport support(*print.storage);
    SliceMeshStorage& mesh = print.storage->meshes[0];
    mesh.bounding_box = AABB3D(Point3(0, 0, 0), Point3(100000, 100000, 4000));
    // A 0.5 mm overhang between grid points, and a 20 mm one with a 10 mm hole;
    // a 5 mm one right above the top distance from the plate.
    mesh.overhang_basic_areas[12] = square(33300, 33300, 33800, 33800);
    mesh.overhang_basic_areas[2] = square(10000, 10000, 15000, 15000);
    Polygons ring = square(60000, 60000, 80000, 80000);
    Polygon hole(square(65000, 65000, 75000, 75000)[0]);
    hole.reverse();
    ring.add(hole);
    mesh.overhang_basic_areas[14] = ring;

    CliTreeSupport::NodeLayers layers(20);
    support.placeContactNodes(mesh, layers);
    ASSERT_EQ(layers[10].size(), 1u); // z distance: 2 layers
    EXPECT_GE(layers[0].size(), 4u); // a 5 mm square on a 1 mm grid
    EXPECT_TRUE(square(33300, 33300, 33800, 33800).inside(layers[10][0]->position, true));
    EXPECT_GT(layers[12].size(), 100u);
    for (const CliTreeSupport::Node* node : layers[12])
    {
        EXPECT_FALSE(square(65001, 65001, 74999, 74999).inside(node->position)) << node->position.X << " " << node->position.Y;
        EXPECT_TRUE(square(60000, 60000, 80000, 80000).inside(node->position, true));
        EXPECT_EQ(node->layers_below_tip, 0u);
        EXPECT_TRUE(node->plate_bound);
    }

    // A roof taller than a count of layers can hold roofs every layer below the contact, no more.
    TreePrint tall_roof(20, { { "support_roof_enable", "true" }, { "support_roof_height", "1e9" } });
    CliTreeSupport roofed(*tall_roof.storage);
    SliceMeshStorage& roofed_mesh = tall_roof.storage->meshes[0];
    roofed_mesh.bounding_box = mesh.bounding_box;
    roofed_mesh.overhang_basic_areas[12] = square(33300, 33300, 33800, 33800);
    CliTreeSupport::NodeLayers roofed_layers(20);
    roofed.placeContactNodes(roofed_mesh, roofed_layers);
    ASSERT_EQ(roofed_layers[10].size(), 1u);
    EXPECT_GT(roofed_layers[10][0]->roof_layers_left, 20);
}

TEST(CliTreeSupport, SettingsThatWouldNeverEndOrDivideByZeroAreRefused)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "support_tree_collision_resolution", "0" },
        { "support_tree_branch_diameter", "0" },
        { "layer_height", "0" },
        // Wider than the 220 mm plate: areas far beyond the machine.
        { "support_tree_branch_diameter", "1e9" },
        { "support_tree_branch_diameter", "312" },
        // No line to draw a tip or a part with, as the library refuses it.
        { "support_line_width", "0" },
        { "support_line_width", "-0.4" },
    };
    for (const auto& [key, value] : cases)
    {
        TreePrint print(10, { { key, value } });
        testing::internal::CaptureStderr();
        EXPECT_THROW(CliTreeSupport support(*print.storage), SliceAbandoned) << key << "=" << value;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(log.find(key + "=" + value) != std::string::npos || log.find("'" + key + "' = '" + value + "'") != std::string::npos) << log;
    }
    // A branch as wide as the plate's diagonal still fits.
    TreePrint widest(10, { { "support_tree_branch_diameter", "311" } });
    EXPECT_NO_THROW(CliTreeSupport support(*widest.storage));

    // A branch distance that never ends the grid, or one that would put more
    // than a million grid points over the model's 40 mm box (turned, 52 mm
    // wide), is refused before the grid is made; the message says what would do.
    for (const char* distance : { "0", "0.001", "0.04" })
    {
        SCOPED_TRACE(distance);
        TreePrint print(table_layers, { { "support_tree_branch_distance", distance } });
        print.addModel(square(0, 0, 40000, 40000), 20, 25);
        print.computeOverhangs();
        CliTreeSupport support(*print.storage);
        testing::internal::CaptureStderr();
        EXPECT_THROW(support.generateSupportAreas(*print.storage), SliceAbandoned);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string("support_tree_branch_distance=") + distance), std::string::npos) << log;
        if (std::string(distance) != "0")
        {
            EXPECT_NE(log.find("at least 0.053 mm"), std::string::npos) << log;
        }
    }
    TreePrint coarse(table_layers, { { "support_tree_branch_distance", "1" } });
    coarse.addModel(square(0, 0, 40000, 40000), 20, 25);
    coarse.computeOverhangs();
    CliTreeSupport support(*coarse.storage);
    EXPECT_NO_THROW(support.generateSupportAreas(*coarse.storage));
}

TEST(CliTreeSupport, LeavesTheSupportLayersAloneWhenNoMeshAsksForTrees)
{
    TreePrint print(table_layers, { { "support_structure", "normal" } });
    addTable(print);
    EXPECT_FALSE(CliTreeSupport::isWanted(*print.storage));
    CliTreeSupport(*print.storage).generateSupportAreas(*print.storage);
    EXPECT_FALSE(print.storage->support.generated);
    EXPECT_EQ(print.storage->support.max_filled_layer, -1);
}

} // namespace plyra::test
