// Whole-engine tests of tree support through Slice: the bunny and tables and
// a slab built in code get branches in the G-code that stand on support or on
// the model, start on the first layer and keep off the model, and the file
// does not depend on the worker count.
// The storage side of the same checks runs in the tree-support tests
// (TreeSupportPipeline.TheBunnysBranchesReachThePlateOrRestOnTheModel...).
#include "plyra/slice.h"
#include "test_host.h"
#include "testsupport/models.h"
#include "testsupport/ordinary_printer.h"
#include "testsupport/solid_faces.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace plyra::test
{
namespace
{

//! Appends the twelve triangles of an axis-aligned box (millimetres) to the model.
void addBox(TestModel& model, float x0, float y0, float z0, float x1, float y1, float z1)
{
    appendBoxFaces(x0, y0, z0, x1, y1, z1, model.faces);
}

//! A table in millimetres: a 40 × 30 mm top 3 mm thick on four 5 mm legs 20 mm high.
std::shared_ptr<TestModel> table()
{
    auto model = std::make_shared<TestModel>();
    addBox(*model, 0, 0, 20, 40, 30, 23);
    addBox(*model, 0, 0, 0, 5, 5, 20);
    addBox(*model, 35, 0, 0, 40, 5, 20);
    addBox(*model, 0, 25, 0, 5, 30, 20);
    addBox(*model, 35, 25, 0, 40, 30, 20);
    return model;
}

//! A table whose thin legs (2.6 mm square, 25 mm high) stand 1.5 mm in from the edge of its 40 × 30 mm top: branches pass close by them.
std::shared_ptr<TestModel> tableWithInsetLegs()
{
    auto model = std::make_shared<TestModel>();
    addBox(*model, 0, 0, 25, 40, 30, 28);
    for (const float x : { 1.5f, 40.0f - 1.5f - 2.6f })
    {
        for (const float y : { 1.5f, 30.0f - 1.5f - 2.6f })
        {
            addBox(*model, x, y, 0, x + 2.6f, y + 2.6f, 25);
        }
    }
    return model;
}

//! A 20 × 20 mm slab 3 mm thick whose underside is \p under millimetres above the plate, on a 2 × 2 mm stem.
std::shared_ptr<TestModel> slabOnAShortStem(float under)
{
    auto model = std::make_shared<TestModel>();
    addBox(*model, 9, 9, 0, 11, 11, under);
    addBox(*model, 0, 0, under, 20, 20, under + 3);
    return model;
}

std::string sliceWithTreeSupport(const std::shared_ptr<TestModel>& model, size_t workers, const std::string& support_type, const std::map<std::string, std::string>& more = {},
                                 std::string* log = nullptr)
{
    getThreadPool() = std::make_unique<ThreadPool>(workers);
    auto config = std::make_shared<MapConfig>();
    config->values = MapConfig::minimalValues();
    for (const auto& [key, value] : ordinaryPrinterValues())
    {
        config->values[key] = value;
    }
    const std::map<std::string, std::string> tree = {
        { "support_enable", "true" },
        { "support_structure", "tree" },
        { "support_type", support_type },
        { "support_angle", "50" },
        { "support_tree_angle", "60" },
        { "support_tree_angle_slow", "40" },
        { "support_tree_branch_diameter", "2" },
        { "support_tree_tip_diameter", "0.8" },
        { "support_tree_max_diameter", "5" },
        { "support_tree_branch_diameter_angle", "5" },
        { "support_tree_bp_diameter", "5" },
        { "support_tree_top_rate", "30" },
        { "support_tree_min_height_to_model", "1" },
        { "support_tree_max_diameter_increase_by_merges_when_support_to_model", "1" },
        { "support_tree_rest_preference", "buildplate" },
        { "support_xy_distance", "0.8" },
        { "support_xy_distance_overhang", "0.4" },
        { "support_top_distance", "0.2" },
        { "support_bottom_distance", "0.2" },
        { "support_line_distance", "2" },
        { "support_roof_line_distance", "0.4" },
        { "support_roof_line_width", "0.4" },
        { "support_pattern", "lines" },
        { "support_roof_pattern", "lines" },
        // The bunny's mesh leaves some mid-height outlines open; dropped, they
        // would leave the model above them floating, and its support with it.
        { "meshfix_keep_open_polygons", "true" },
        { "meshfix_maximum_deviation", "0.025" },
        { "meshfix_maximum_resolution", "0.5" },
        { "minimum_roof_area", "1" },
        { "min_feature_size", "0.1" },
        { "min_even_wall_line_width", "0.34" },
    };
    for (const auto& [key, value] : tree)
    {
        config->values[key] = value;
    }
    for (const auto& [key, value] : more)
    {
        config->values[key] = value;
    }
    config->fallback = "0";
    std::ostringstream gcode;
    testing::internal::CaptureStderr();
    Slice(config, { model }, &gcode, nullptr);
    const std::string captured = testing::internal::GetCapturedStderr();
    if (log != nullptr)
    {
        *log = captured;
    }
    getThreadPool().reset();
    return gcode.str();
}

/*!
 * The tree-support values a printer ships with, where they differ from the
 * ones above: thick tips, slow branches and the small xy distance that the
 * z distance overrides next to overhangs.
 */
std::map<std::string, std::string> shippedTreeValues(std::map<std::string, std::string> more = {})
{
    const std::map<std::string, std::string> shipped = {
        { "support_xy_distance", "0.7" },
        { "support_xy_distance_overhang", "0.2" },
        { "support_xy_overrides_z", "z_overrides_xy" },
        { "support_tree_angle", "40" },
        { "support_tree_angle_slow", "40" },
        { "support_tree_bp_diameter", "7.5" },
        { "support_tree_max_diameter", "7.5" },
        { "support_tree_tip_diameter", "2" },
        { "support_tree_min_height_to_model", "3" },
        { "support_pattern", "zigzag" },
        { "support_line_distance", "2.6667" },
    };
    more.insert(shipped.begin(), shipped.end());
    return more;
}

//! Points every millimetre along the extruding moves of each layer (microns), by whether they print support.
struct LayerMoves
{
    std::vector<std::pair<long, long>> support;
    std::vector<std::pair<long, long>> other;
    //! The outer walls of the model as closed loops of their vertices.
    std::vector<std::vector<std::pair<long, long>>> outer_walls;
};

std::vector<LayerMoves> readMoves(const std::string& gcode)
{
    std::vector<LayerMoves> layers;
    std::istringstream lines(gcode);
    bool in_support = false;
    bool in_outer_wall = false;
    bool wall_loop_open = false; //!< the last move extended the last outer wall loop
    bool relative_e = false;
    double e = 0;
    std::pair<long, long> position(0, 0); //!< where the nozzle is, in microns
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            const int layer = std::stoi(line.substr(7));
            if (layer >= 0)
            {
                layers.resize(static_cast<size_t>(layer) + 1);
            }
            continue;
        }
        if (line.rfind(";TYPE:", 0) == 0)
        {
            in_support = line.rfind(";TYPE:SUPPORT", 0) == 0;
            in_outer_wall = line.rfind(";TYPE:WALL-OUTER", 0) == 0;
            wall_loop_open = false;
            continue;
        }
        relative_e = line.rfind("M83", 0) == 0 ? true : line.rfind("M82", 0) == 0 ? false : relative_e;
        if (line.rfind("G92", 0) == 0 && line.find(" E") != std::string::npos)
        {
            e = std::stod(line.substr(line.find(" E") + 2));
            continue;
        }
        if ((line.rfind("G1 ", 0) != 0 && line.rfind("G0 ", 0) != 0) || layers.empty())
        {
            continue;
        }
        const size_t x = line.find(" X");
        const size_t y = line.find(" Y");
        const size_t e_word = line.find(" E");
        const std::pair<long, long> from = position;
        if (x != std::string::npos)
        {
            position.first = std::lround(std::stod(line.substr(x + 2)) * 1000);
        }
        if (y != std::string::npos)
        {
            position.second = std::lround(std::stod(line.substr(y + 2)) * 1000);
        }
        if (e_word == std::string::npos)
        {
            wall_loop_open = wall_loop_open && position == from;
            continue;
        }
        const double new_e = std::stod(line.substr(e_word + 2));
        const bool extrudes = (relative_e ? new_e > 0 : new_e > e) && position != from;
        if (! relative_e)
        {
            e = new_e;
        }
        const std::pair<long, long> point = position;
        if (! extrudes)
        {
            wall_loop_open = false;
            continue;
        }
        if (in_outer_wall)
        {
            if (! wall_loop_open)
            {
                layers.back().outer_walls.push_back({ from });
                wall_loop_open = true;
            }
            layers.back().outer_walls.back().push_back(point);
        }
        // The whole line is printed: a point every millimetre along it, its ends included.
        auto& points = in_support ? layers.back().support : layers.back().other;
        const double length = std::hypot(double(point.first - from.first), double(point.second - from.second));
        const int steps = std::max(1, static_cast<int>(std::ceil(length / 1000.0)));
        for (int step = 0; step <= steps; ++step)
        {
            const double t = double(step) / steps;
            points.emplace_back(std::lround(from.first + t * (point.first - from.first)), std::lround(from.second + t * (point.second - from.second)));
        }
    }
    return layers;
}

//! Every support move of a layer above 0 has printed matter within reach on one of the two layers below.
void expectSupportStandsOnSomething(const std::vector<LayerMoves>& layers)
{
    constexpr long cell = 3000; // a branch is at most 5 mm wide
    for (size_t layer = 1; layer < layers.size(); ++layer)
    {
        std::set<std::pair<long, long>> occupied;
        for (size_t below = layer >= 2 ? layer - 2 : 0; below < layer; ++below)
        {
            for (const auto* moves : { &layers[below].support, &layers[below].other })
            {
                for (const auto& [x, y] : *moves)
                {
                    occupied.emplace(x / cell, y / cell);
                }
            }
        }
        for (const auto& [x, y] : layers[layer].support)
        {
            bool carried = false;
            for (long dx = -1; dx <= 1 && ! carried; ++dx)
            {
                for (long dy = -1; dy <= 1 && ! carried; ++dy)
                {
                    carried = occupied.count({ x / cell + dx, y / cell + dy }) != 0;
                }
            }
            EXPECT_TRUE(carried) << "support floats on layer " << layer << " at " << x << ", " << y;
        }
    }
}

//! Whether the point lies inside one of the closed loops (even-odd).
bool insideLoops(const std::vector<std::vector<std::pair<long, long>>>& loops, const std::pair<long, long>& point)
{
    bool inside = false;
    for (const auto& loop : loops)
    {
        for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++)
        {
            const auto& a = loop[i];
            const auto& b = loop[j];
            if ((a.second > point.second) != (b.second > point.second)
                && double(point.first) < double(b.first - a.first) * double(point.second - a.second) / double(b.second - a.second) + double(a.first))
            {
                inside = ! inside;
            }
        }
    }
    return inside;
}

//! Distance in microns from the point to the nearest edge of the loops; a large value without loops.
double distanceToLoops(const std::vector<std::vector<std::pair<long, long>>>& loops, const std::pair<long, long>& point)
{
    double nearest = 1e12;
    for (const auto& loop : loops)
    {
        for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++)
        {
            const double ax = double(loop[j].first), ay = double(loop[j].second);
            const double dx = double(loop[i].first) - ax, dy = double(loop[i].second) - ay;
            const double length2 = dx * dx + dy * dy;
            double t = length2 > 0 ? ((double(point.first) - ax) * dx + (double(point.second) - ay) * dy) / length2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            nearest = std::min(nearest, std::hypot(ax + t * dx - double(point.first), ay + t * dy - double(point.second)));
        }
    }
    return nearest;
}

/*!
 * No support line runs inside the model or closer to its outer wall than
 * \p keep_off microns: support keeps the xy distance from the printed outline.
 */
void expectSupportKeepsOffTheModel(const std::vector<LayerMoves>& layers, double keep_off)
{
    int faults = 0;
    for (size_t layer = 0; layer < layers.size(); ++layer)
    {
        for (const auto& point : layers[layer].support)
        {
            const bool inside = insideLoops(layers[layer].outer_walls, point);
            const double distance = distanceToLoops(layers[layer].outer_walls, point);
            if ((inside || distance < keep_off) && faults++ < 10)
            {
                ADD_FAILURE() << "support " << (inside ? "inside" : "next to") << " the model on layer " << layer << " at " << point.first << ", " << point.second << ", " << distance
                              << " microns from its outer wall";
            }
        }
    }
    EXPECT_EQ(faults, 0);
}

/*!
 * Every support line of layer 1 stands on something printed on layer 0
 * within \p reach microns: support of layer 0, or the model's layer 0 (the
 * branch then rests on the model). A tree that rests on the plate starts on layer 0.
 */
void expectLayerOneSupportStandsOnLayerZero(const std::vector<LayerMoves>& layers, double reach)
{
    ASSERT_GE(layers.size(), 2u);
    std::set<std::pair<long, long>> below;
    for (const auto& [x, y] : layers[0].support)
    {
        below.emplace(x / 1000, y / 1000);
    }
    int floating = 0;
    const long cells = static_cast<long>(std::ceil(reach / 1000.0));
    for (const auto& point : layers[1].support)
    {
        bool carried = insideLoops(layers[0].outer_walls, point) || distanceToLoops(layers[0].outer_walls, point) <= reach;
        for (long dx = -cells; dx <= cells && ! carried; ++dx)
        {
            for (long dy = -cells; dy <= cells && ! carried; ++dy)
            {
                carried = below.count({ point.first / 1000 + dx, point.second / 1000 + dy }) != 0;
            }
        }
        if (! carried && floating++ < 10)
        {
            ADD_FAILURE() << "support of layer 1 floats over the plate at " << point.first << ", " << point.second;
        }
    }
    EXPECT_EQ(floating, 0) << "of " << layers[1].support.size() << " points of layer 1";
}

//! Whether a line of the log starting with "[ERROR]" names the key (quoted or not).
bool anErrorNames(const std::string& log, const std::string& key)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        const size_t at = line.find(key);
        if (line.rfind("[ERROR]", 0) == 0 && at != std::string::npos)
        {
            const size_t end = at + key.size();
            if (end == line.size() || ! (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
            {
                return true;
            }
        }
    }
    return false;
}

/*!
 * Every support point of a layer above 0 lies within \p reach microns of
 * something printed on the layer right below it: a finer test than
 * expectSupportStandsOnSomething, for a top support layer that would bridge
 * between tips standing far apart.
 */
void expectSupportWithinReachOfTheLayerBelow(const std::vector<LayerMoves>& layers, long reach)
{
    int floating = 0;
    for (size_t layer = 1; layer < layers.size(); ++layer)
    {
        std::map<std::pair<long, long>, std::vector<std::pair<long, long>>> cells; // 1 mm cells
        for (const auto* moves : { &layers[layer - 1].support, &layers[layer - 1].other })
        {
            for (const auto& point : *moves)
            {
                cells[{ point.first / 1000, point.second / 1000 }].push_back(point);
            }
        }
        const long span = reach / 1000 + 1;
        for (const auto& point : layers[layer].support)
        {
            bool held = false;
            for (long dx = -span; dx <= span && ! held; ++dx)
            {
                for (long dy = -span; dy <= span && ! held; ++dy)
                {
                    const auto cell = cells.find({ point.first / 1000 + dx, point.second / 1000 + dy });
                    for (size_t i = 0; cell != cells.end() && i < cell->second.size() && ! held; ++i)
                    {
                        held = std::hypot(double(cell->second[i].first - point.first), double(cell->second[i].second - point.second)) <= double(reach);
                    }
                }
            }
            if (! held && floating++ < 10)
            {
                ADD_FAILURE() << "support on layer " << layer << " at " << point.first << ", " << point.second << " is more than " << reach << " microns from the layer below";
            }
        }
    }
    EXPECT_EQ(floating, 0);
}

TEST(TreeSupportSlice, TheBunnyAndATableGetTreeSupportThatStandsOnThePlateOrTheModel)
{
    // The bunny at half size: its overhangs of every kind in an eighth of the work.
    const std::shared_ptr<TestModel> bunny = TestModel::fromStl("objects/bunny.bin.stl", 500.0, 1);
    if (! bunny)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    for (const auto& [name, model] : { std::make_pair("bunny", bunny), std::make_pair("table", table()) })
    {
        for (const char* support_type : { "buildplate", "everywhere" })
        {
            SCOPED_TRACE(std::string(name) + " " + support_type);
            const std::string gcode = sliceWithTreeSupport(model, 3, support_type);
            ASSERT_NE(gcode.find(";TYPE:SUPPORT"), std::string::npos);
            const std::vector<LayerMoves> layers = readMoves(gcode);
            ASSERT_FALSE(layers.empty());
            EXPECT_FALSE(layers[0].support.empty()) << "no branch reaches the plate";
            expectSupportStandsOnSomething(layers);
            expectLayerOneSupportStandsOnLayerZero(layers, 1500);
        }
    }
}

TEST(TreeSupportSlice, OneAndEightWorkersWriteTheSameTreeSupport)
{
    // The bunny at half size: the same branching under its ears and chin in
    // an eighth of the work of the whole one.
    const std::shared_ptr<TestModel> bunny = TestModel::fromStl("objects/bunny.bin.stl", 500.0, 1);
    if (! bunny)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    for (const auto& model : { bunny, table() })
    {
        const std::string alone = sliceWithTreeSupport(model, 0, "everywhere");
        const std::string eight = sliceWithTreeSupport(model, 7, "everywhere");
        const std::string again = sliceWithTreeSupport(model, 7, "everywhere");
        EXPECT_NE(alone.find(";TYPE:SUPPORT"), std::string::npos);
        EXPECT_TRUE(eight == again) << "two runs differ";
        EXPECT_TRUE(alone == eight) << "the outputs differ; sizes " << alone.size() << " and " << eight.size();
    }
}


TEST(TreeSupportSlice, BranchesKeepTheXyDistanceFromThinLegsNearTheEdge)
{
    // Legs 1.5 mm in from the edge of the top: the branches under the top's
    // rim surround them, and must not print through them, also with roofs or
    // support walls.
    const std::map<std::string, std::string> variants[] = {
        {},
        { { "support_roof_enable", "true" }, { "support_roof_height", "1" } },
        { { "support_wall_count", "1" } },
    };
    for (const char* support_type : { "buildplate", "everywhere" })
    {
        for (const auto& more : variants)
        {
            SCOPED_TRACE(std::string(support_type) + (more.empty() ? "" : " with " + more.begin()->first));
            const std::vector<LayerMoves> layers = readMoves(sliceWithTreeSupport(tableWithInsetLegs(), 3, support_type, shippedTreeValues(more)));
            ASSERT_GT(layers.size(), 130u);
            size_t support_points = 0;
            for (const LayerMoves& layer : layers)
            {
                support_points += layer.support.size();
            }
            EXPECT_GT(support_points, 1000u);
            // Support keeps at least the overhang xy distance of 0.2 mm from
            // the outline, whose outer wall runs 0.2 mm inside it; support
            // lines may reach the edge of their area.
            expectSupportKeepsOffTheModel(layers, 350);
        }
    }
}

TEST(TreeSupportSlice, ASlabOnAShortStemGetsTreesThatStartOnTheFirstLayer)
{
    const struct
    {
        float underside; //!< mm above the plate
        const char* top_distance;
    } cases[] = {
        { 0.7f, "0" }, // support on layers 0 and 1
        { 0.9f, "0.2" }, // the same, one layer of gap
        { 0.7f, "0.1" }, // support on layer 0 only
        { 1.5f, "0.2" }, // branches from layer 4 down
    };
    for (const auto& c : cases)
    {
        for (const char* support_type : { "buildplate", "everywhere" })
        {
            SCOPED_TRACE(std::string(support_type) + " " + std::to_string(c.underside) + " mm up, top distance " + c.top_distance);
            const std::vector<LayerMoves> layers =
                readMoves(sliceWithTreeSupport(slabOnAShortStem(c.underside), 3, support_type, shippedTreeValues({ { "support_top_distance", c.top_distance } })));
            ASSERT_GT(layers.size(), 5u);
            EXPECT_GT(layers[0].support.size(), 50u) << "nothing under the slab on the first layer";
            expectLayerOneSupportStandsOnLayerZero(layers, 1500);
            expectSupportKeepsOffTheModel(layers, 350);
        }
    }
}

TEST(TreeSupportSlice, TreeSupportThatCannotBeBuiltStopsTheSliceNamingItsKey)
{
    // Branches of no width, or tips without spacing: tree support that cannot
    // be built must not leave a finished file with every overhang bare.
    for (const char* key : { "support_tree_branch_diameter", "support_tree_tip_diameter", "support_tree_max_diameter", "support_tree_top_rate" })
    {
        SCOPED_TRACE(key);
        std::string log;
        const std::string gcode = sliceWithTreeSupport(slabOnAShortStem(5.0f), 2, "buildplate", { { key, "0" } }, &log);
        EXPECT_TRUE(anErrorNames(log, key)) << log.substr(0, 2000);
        EXPECT_NE(log.find("[ERROR] The slice was stopped ("), std::string::npos) << log.substr(0, 2000);
        EXPECT_EQ(gcode.find(";End of Gcode"), std::string::npos);
        EXPECT_EQ(gcode.find(";TYPE:"), std::string::npos); // nothing was planned
    }
}

TEST(TreeSupportSlice, ValuesWhoseTreesCannotStandAreRefusedByKeyAndTheBoundsStillStand)
{
    // Within the old bounds these sliced with exit 0: one tip under a whole
    // slab, branches of 2 microns, tips narrower than a line.
    const struct
    {
        std::map<std::string, std::string> values;
        const char* key;
    } refused[] = {
        { { { "support_tree_top_rate", "0.001" } }, "support_tree_top_rate" },
        { { { "support_tree_top_rate", "14.9" } }, "support_tree_top_rate" },
        { { { "support_tree_tip_diameter", "0.002" }, { "support_tree_branch_diameter", "0.002" } }, "support_tree_branch_diameter" },
        { { { "support_tree_tip_diameter", "0.39" }, { "support_tree_branch_diameter", "0.39" } }, "support_tree_branch_diameter" },
        { { { "support_tree_tip_diameter", "0.002" } }, "support_tree_tip_diameter" },
        { { { "support_line_distance", "0" } }, "support_line_distance" },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.key + std::string(" = ") + c.values.begin()->second);
        std::string log;
        const std::string gcode = sliceWithTreeSupport(slabOnAShortStem(5.0f), 2, "buildplate", shippedTreeValues(c.values), &log);
        const size_t named = log.find(std::string("[ERROR] The setting ") + c.key + " of ");
        ASSERT_NE(named, std::string::npos) << log.substr(0, 2000);
        EXPECT_NE(log.find(std::string(" is ") + c.values.at(c.key) + ", but ", named), std::string::npos) << log.substr(named, 500);
        EXPECT_EQ(gcode.find(";End of Gcode"), std::string::npos);
        EXPECT_EQ(gcode.find(";TYPE:"), std::string::npos);
    }

    // Just inside the bounds: support under the whole slab, every point of it
    // within 3 mm of what the layer below prints (the shipped values reach 3.3 mm
    // only where a tip line ends at a corner of the slab).
    const std::map<std::string, std::string> inside[] = {
        { { "support_tree_top_rate", "15" } },
        { { "support_tree_tip_diameter", "0.4" }, { "support_tree_branch_diameter", "0.4" } },
    };
    for (const auto& values : inside)
    {
        SCOPED_TRACE(values.begin()->first + " = " + values.begin()->second);
        std::string log;
        const std::vector<LayerMoves> layers = readMoves(sliceWithTreeSupport(slabOnAShortStem(5.0f), 2, "buildplate", shippedTreeValues(values), &log));
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
        ASSERT_GT(layers.size(), 26u);
        EXPECT_FALSE(layers[0].support.empty());
        expectSupportWithinReachOfTheLayerBelow(layers, 3000);
        // The slab's underside is carried from edge to edge by the highest support below it.
        size_t slab = 0;
        std::pair<long, long> low(0, 0), high(0, 0);
        for (size_t layer = 1; layer < layers.size() && slab == 0; ++layer)
        {
            low = { 1L << 40, 1L << 40 };
            high = { -(1L << 40), -(1L << 40) };
            for (const auto& loop : layers[layer].outer_walls)
            {
                for (const auto& [x, y] : loop)
                {
                    low = { std::min(low.first, x), std::min(low.second, y) };
                    high = { std::max(high.first, x), std::max(high.second, y) };
                }
            }
            slab = high.first - low.first > 15000 ? layer : 0;
        }
        ASSERT_GT(slab, 10u);
        size_t top_support = 0;
        for (size_t layer = 0; layer < slab; ++layer)
        {
            top_support = layers[layer].support.empty() ? top_support : layer;
        }
        ASSERT_GE(top_support + 3, slab) << "no support right under the slab";
        const std::vector<std::pair<long, long>>& carried = layers[top_support].support;
        for (long x = low.first + 1000; x <= high.first - 1000; x += 1000)
        {
            for (long y = low.second + 1000; y <= high.second - 1000; y += 1000)
            {
                bool near = false;
                for (size_t i = 0; i < carried.size() && ! near; ++i)
                {
                    near = std::hypot(double(carried[i].first - x), double(carried[i].second - y)) <= 2500.0;
                }
                EXPECT_TRUE(near) << "no support within 2.5 mm of " << x << ", " << y << " under the slab";
            }
        }
    }
}

} // namespace
} // namespace plyra::test
