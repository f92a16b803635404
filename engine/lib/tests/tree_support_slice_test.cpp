// Whole-engine tests of tree support through Slice: the bunny and a table
// built in code get branches in the G-code that stand on support or on the
// model, and the file does not depend on the worker count.
// The storage side of the same checks runs in the tree-support tests
// (TreeSupportPipeline.TheBunnysBranchesReachThePlateOrRestOnTheModel...).
#include "plyra/slice.h"
#include "test_host.h"
#include "testsupport/models.h"
#include "testsupport/ordinary_printer.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <array>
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

//! A table in millimetres: a 40 × 30 mm top 3 mm thick on four 5 mm legs 20 mm high.
std::shared_ptr<TestModel> table()
{
    auto model = std::make_shared<TestModel>();
    const auto box = [&model](float x0, float y0, float z0, float x1, float y1, float z1) {
        const float p[8][3] = { { x0, y0, z0 }, { x1, y0, z0 }, { x1, y1, z0 }, { x0, y1, z0 }, { x0, y0, z1 }, { x1, y0, z1 }, { x1, y1, z1 }, { x0, y1, z1 } };
        const int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
        for (const auto& q : quads)
        {
            for (const auto& tri : { std::array<int, 3>{ q[0], q[1], q[2] }, std::array<int, 3>{ q[0], q[2], q[3] } })
            {
                std::array<float, 9> face;
                for (int corner = 0; corner < 3; ++corner)
                {
                    for (int axis = 0; axis < 3; ++axis)
                    {
                        face[corner * 3 + axis] = p[tri[corner]][axis];
                    }
                }
                model->faces.push_back(face);
            }
        }
    };
    box(0, 0, 20, 40, 30, 23);
    box(0, 0, 0, 5, 5, 20);
    box(35, 0, 0, 40, 5, 20);
    box(0, 25, 0, 5, 30, 20);
    box(35, 25, 0, 40, 30, 20);
    return model;
}

std::string sliceWithTreeSupport(const std::shared_ptr<TestModel>& model, size_t workers, const std::string& support_type)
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
    config->fallback = "0";
    std::ostringstream gcode;
    testing::internal::CaptureStderr();
    Slice(config, { model }, &gcode, nullptr);
    testing::internal::GetCapturedStderr();
    getThreadPool().reset();
    return gcode.str();
}

//! Points every millimetre along the extruding moves of each layer (microns), by whether they print support.
struct LayerMoves
{
    std::vector<std::pair<long, long>> support;
    std::vector<std::pair<long, long>> other;
};

std::vector<LayerMoves> readMoves(const std::string& gcode)
{
    std::vector<LayerMoves> layers;
    std::istringstream lines(gcode);
    bool in_support = false;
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
            continue;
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

TEST(TreeSupportSlice, TheBunnyAndATableGetTreeSupportThatStandsOnThePlateOrTheModel)
{
    const std::shared_ptr<TestModel> bunny = TestModel::fromStl("objects/bunny.bin.stl", 1000.0, 1);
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
        }
    }
}

TEST(TreeSupportSlice, OneAndEightWorkersWriteTheSameTreeSupport)
{
    const std::shared_ptr<TestModel> bunny = TestModel::fromStl("objects/bunny.bin.stl", 1000.0, 1);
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

} // namespace
} // namespace plyra::test
