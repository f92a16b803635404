// Whole-engine checks of platform adhesion and the prime towers: Slice of the
// stl-models cube writes its skirt, brim or raft; two cubes on two extruders
// get a prime tower of either kind; the output repeats at any thread count.
#include "plyra/slice.h"
#include "ordinary_slice.h"
#include "test_host.h"
#include "testsupport/ordinary_printer.h"
#include "testsupport/printer_reading.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace plyra::test
{
namespace
{

//! One extrusion move: its layer, its ";TYPE:" and its end point (mm).
struct Extrusion
{
    int layer;
    std::string type;
    double x;
    double y;
    double from_x; //!< where the move starts
    double from_y;
};

struct Sliced
{
    std::string gcode;
    std::string log;
    std::vector<int> layers; //!< the ";LAYER:" numbers in file order
    std::vector<Extrusion> extrusions;
    std::vector<std::pair<int, int>> tool_changes; //!< (layer, extruder) of every "T" line after the start code

    //! The extrusions of one type on one layer.
    std::vector<Extrusion> of(int layer, const std::string& type) const
    {
        std::vector<Extrusion> result;
        std::copy_if(extrusions.begin(), extrusions.end(), std::back_inserter(result), [&](const Extrusion& e) { return e.layer == layer && e.type == type; });
        return result;
    }
};

std::optional<double> word(const std::string& command, char letter)
{
    for (size_t position = command.find(' '); position != std::string::npos; position = command.find(' ', position + 1))
    {
        if (position + 1 < command.size() && command[position + 1] == letter)
        {
            return std::stod(command.substr(position + 2));
        }
    }
    return std::nullopt;
}

Sliced read(std::string gcode, std::string log)
{
    Sliced sliced;
    sliced.gcode = std::move(gcode);
    sliced.log = std::move(log);
    std::istringstream lines(sliced.gcode);
    std::optional<int> layer;
    std::string type;
    double x = 0;
    double y = 0;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            layer = std::stoi(line.substr(7));
            sliced.layers.push_back(*layer);
        }
        else if (line.rfind(";TYPE:", 0) == 0)
        {
            type = line.substr(6);
        }
        else if (! layer)
        {
            continue;
        }
        else if (line.size() >= 2 && line[0] == 'T' && std::isdigit(static_cast<unsigned char>(line[1])))
        {
            sliced.tool_changes.emplace_back(*layer, std::stoi(line.substr(1)));
        }
        else if (line.rfind("G1 ", 0) == 0 || line.rfind("G0 ", 0) == 0)
        {
            const std::string command = line.substr(0, line.find(';'));
            const double new_x = word(command, 'X').value_or(x);
            const double new_y = word(command, 'Y').value_or(y);
            if (line[1] == '1' && (new_x != x || new_y != y) && word(command, 'E'))
            {
                sliced.extrusions.push_back({ *layer, type, new_x, new_y, x, y });
            }
            x = new_x;
            y = new_y;
        }
    }
    return sliced;
}

//! The ordinary printer with `changes`, slicing `models` with a pool of `pool_threads` workers.
Sliced slice(const std::vector<std::shared_ptr<TestModel>>& models, const std::map<std::string, std::string>& changes, std::size_t pool_threads = 3)
{
    std::string log;
    const std::string gcode = sliceOrdinaryPrinter(models, { changes }, pool_threads, &log);
    return read(gcode, log);
}

//! The stl-models cube, 20 mm wide; the test fails when the corpus is missing.
std::shared_ptr<TestModel> cube(int id = 1)
{
    std::shared_ptr<TestModel> model = TestModel::fromStl("polytopes/cube.ascii.stl", 10.0, id);
    EXPECT_TRUE(model) << "the stl-models corpus is missing from " << PLYRA_STL_MODELS_DIR << " (scripts/setup installs it)";
    return model;
}

//! The cube moved by (dx, dy) mm from the bed centre and lifted onto the bed, printed by `extruder`.
std::shared_ptr<TestModel> placedCube(int id, int extruder, float dx, float dy)
{
    std::shared_ptr<TestModel> model = cube(id);
    if (model)
    {
        for (auto& face : model->faces)
        {
            for (int corner = 0; corner < 3; ++corner)
            {
                face[corner * 3] += dx;
                face[corner * 3 + 1] += dy;
                face[corner * 3 + 2] += 10.0f;
            }
        }
        model->extruder = extruder;
    }
    return model;
}

//! The raft settings of a stack with `interface_layers` and `surface_layers`, base lines at `base_angle` degrees.
std::map<std::string, std::string> raftPrint(int interface_layers, int surface_layers, const std::string& base_angle = "0")
{
    std::map<std::string, std::string> values = { { "adhesion_type", "raft" }, { "raft_margin", "5" }, { "raft_airgap", "0.3" }, { "layer_0_z_overlap", "0.2" },
                                                   { "raft_base_line_angle", base_angle }, { "raft_interface_layers", std::to_string(interface_layers) },
                                                   { "raft_surface_layers", std::to_string(surface_layers) }, { "raft_base_line_width", "0.8" }, { "raft_base_line_spacing", "1.6" } };
    for (const std::string kind : { "base", "interface", "surface", "skin" })
    {
        values["raft_" + kind + "_thickness"] = kind == "base" ? "0.3" : "0.2";
        values["raft_" + kind + "_speed"] = "20";
        values["raft_" + kind + "_material_flow"] = "100";
        values["raft_" + kind + "_print_temperature"] = "210";
        if (kind != "base")
        {
            values["raft_" + kind + "_line_width"] = "0.4";
            values["raft_" + kind + "_line_spacing"] = kind == "interface" ? "0.8" : "0.4";
        }
    }
    return values;
}

//! The direction (degrees in [0, 180)) of most extrusion moves longer than 5 mm on a layer.
int mainDirection(const Sliced& sliced, int layer)
{
    std::map<int, int> counts;
    for (const Extrusion& move : sliced.of(layer, "RAFT"))
    {
        const double dx = move.x - move.from_x;
        const double dy = move.y - move.from_y;
        if (std::hypot(dx, dy) > 5.0)
        {
            const int direction = static_cast<int>(std::lround(std::atan2(dy, dx) * 180.0 / M_PI));
            ++counts[((direction % 180) + 180) % 180];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? -1 : most->first;
}

TEST(AdhesionSlice, SkirtBrimAndRaftEachGiveTheirLinesAroundTheCube)
{
    const std::shared_ptr<TestModel> model = cube();
    ASSERT_TRUE(model);
    // The cube stands centred on the 220 mm bed: 100 to 120 mm in X and Y.
    const auto outside = [](const Extrusion& move) {
        const double dx = std::max({ 100.0 - move.x, move.x - 120.0, 0.0 });
        const double dy = std::max({ 100.0 - move.y, move.y - 120.0, 0.0 });
        return std::sqrt(dx * dx + dy * dy);
    };
    const auto nearest = [&](const std::vector<Extrusion>& moves) {
        double distance = 1e9;
        for (const Extrusion& move : moves)
        {
            distance = std::min(distance, outside(move));
        }
        return distance;
    };
    const auto farthest = [&](const std::vector<Extrusion>& moves) {
        double distance = 0;
        for (const Extrusion& move : moves)
        {
            distance = std::max(distance, outside(move));
        }
        return distance;
    };

    {
        SCOPED_TRACE("skirt");
        const Sliced sliced = slice({ model }, { { "adhesion_type", "skirt" }, { "skirt_gap", "3" }, { "skirt_line_count", "1" } });
        EXPECT_EQ(sliced.log.find("[ERROR]"), std::string::npos) << sliced.log.substr(0, 2000);
        EXPECT_EQ(sliced.layers.front(), 0);
        const std::vector<Extrusion> skirt = sliced.of(0, "SKIRT");
        ASSERT_FALSE(skirt.empty());
        EXPECT_NEAR(nearest(skirt), 3.2, 0.02); // one line, its centre half a width beyond the gap
        EXPECT_NEAR(farthest(skirt), 3.2, 0.02);
        EXPECT_TRUE(sliced.of(1, "SKIRT").empty());
    }
    {
        SCOPED_TRACE("brim");
        const Sliced sliced = slice({ model }, { { "adhesion_type", "brim" }, { "brim_line_count", "5" }, { "brim_outside_only", "true" } });
        EXPECT_EQ(sliced.log.find("[ERROR]"), std::string::npos) << sliced.log.substr(0, 2000);
        const std::vector<Extrusion> brim = sliced.of(0, "SKIRT");
        ASSERT_FALSE(brim.empty());
        EXPECT_NEAR(nearest(brim), 0.2, 0.02); // touching the cube
        EXPECT_NEAR(farthest(brim), 0.2 + 4 * 0.4, 0.02);
    }
    {
        SCOPED_TRACE("raft");
        const Sliced sliced = slice({ model }, raftPrint(1, 2));
        EXPECT_EQ(sliced.log.find("[ERROR]"), std::string::npos) << sliced.log.substr(0, 2000);
        // Gap 0.3 + 0.3 - 0.2 mm: two filler layers, so base, interface, two surface layers and the skin are -7 to -3.
        ASSERT_GE(sliced.layers.size(), 6u);
        EXPECT_EQ(std::vector<int>(sliced.layers.begin(), sliced.layers.begin() + 6), (std::vector<int>{ -7, -6, -5, -4, -3, 0 }));
        for (int layer = -7; layer <= -3; ++layer)
        {
            const std::vector<Extrusion> raft = sliced.of(layer, "RAFT");
            ASSERT_FALSE(raft.empty()) << "layer " << layer;
            // Out to the footprint: the cube grown by the margin.
            EXPECT_GT(farthest(raft), 4.0) << "layer " << layer;
            EXPECT_LE(farthest(raft), 5.01) << "layer " << layer;
        }
        EXPECT_TRUE(sliced.of(0, "SKIRT").empty());
        EXPECT_FALSE(sliced.of(0, "WALL-OUTER").empty());
    }
}

TEST(AdhesionSlice, RaftLayersRunAtTheirAnglesForZeroAndTwoSurfaceLayers)
{
    const std::shared_ptr<TestModel> model = cube();
    ASSERT_TRUE(model);
    struct Case
    {
        int interface_layers;
        int surface_layers;
        std::vector<int> directions; //!< of the lines from the base layer up; fill angle a runs along a + 90 degrees
    };
    // Two surface layers: interface at the base angle turned by 90, surfaces at 90 and 180, skin at 270.
    // No surface layers: interfaces at 90 and 0, skin at 90.
    for (const Case& c : { Case{ 1, 2, { 90, 0, 0, 90, 0 } }, Case{ 2, 0, { 90, 0, 90, 0 } } })
    {
        SCOPED_TRACE(std::to_string(c.interface_layers) + " interface, " + std::to_string(c.surface_layers) + " surface layers");
        const Sliced sliced = slice({ model }, raftPrint(c.interface_layers, c.surface_layers));
        EXPECT_EQ(sliced.log.find("[ERROR]"), std::string::npos) << sliced.log.substr(0, 2000);
        // Two filler layers between the raft and the model, which print nothing here.
        const int raft_layers = static_cast<int>(c.directions.size());
        std::vector<int> expected_layers;
        for (int layer = -(raft_layers + 2); layer < -2; ++layer)
        {
            expected_layers.push_back(layer);
        }
        expected_layers.push_back(0);
        ASSERT_GE(sliced.layers.size(), expected_layers.size());
        EXPECT_EQ(std::vector<int>(sliced.layers.begin(), sliced.layers.begin() + static_cast<std::ptrdiff_t>(expected_layers.size())), expected_layers);
        for (int idx = 0; idx < raft_layers; ++idx)
        {
            EXPECT_EQ(mainDirection(sliced, expected_layers[static_cast<size_t>(idx)]), c.directions[static_cast<size_t>(idx)]) << "raft layer " << idx;
        }
    }
}

//! Two cubes side by side on two extruders (70 to 90 and 105 to 125 mm in X), with a prime tower of `tower_type` at 150 to 170 mm in X, 100 to 120 mm in Y.
std::map<std::string, std::string> twoExtruderPrint(const std::string& tower_type)
{
    return { { "machine_extruder_count", "2" },
             { "center_object", "false" },
             { "wall_0_extruder_nr", "-1" },
             { "wall_x_extruder_nr", "-1" },
             { "infill_extruder_nr", "-1" },
             { "top_bottom_extruder_nr", "-1" },
             { "roofing_extruder_nr", "-1" },
             { "flooring_extruder_nr", "-1" },
             { "adhesion_type", "none" },
             { "prime_tower_enable", "true" },
             { "prime_tower_type", tower_type },
             { "prime_tower_size", "20" },
             { "prime_tower_line_count", "3" },
             { "prime_tower_position_x", "170" },
             { "prime_tower_position_y", "100" },
             { "prime_tower_height_type", "normal" },
             { "prime_tower_wipe_enabled", "true" },
             { "dual_pre_wipe", "true" },
             { "prime_tower_purge_volume", "1" },
             { "speed_prime_tower", "40" },
             { "switch_extruder_retraction_amount", "2" },
             { "switch_extruder_retraction_speed", "20" },
             { "switch_extruder_prime_speed", "20" } };
}

TEST(AdhesionSlice, TwoCubesOnTwoExtrudersGetAPrimeTowerOfEitherKind)
{
    for (const std::string tower_type : { "nested", "ring" })
    {
        SCOPED_TRACE(tower_type);
        const std::shared_ptr<TestModel> left = placedCube(1, 0, -30, 0);
        const std::shared_ptr<TestModel> right = placedCube(2, 1, 5, 0);
        ASSERT_TRUE(left && right);
        const Sliced sliced = slice({ left, right }, twoExtruderPrint(tower_type));
        EXPECT_EQ(sliced.log.find("[ERROR]"), std::string::npos) << sliced.log.substr(0, 2000);
        ASSERT_FALSE(sliced.layers.empty());
        EXPECT_FALSE(sliced.tool_changes.empty());

        // Both extruders print on every layer, so the tower stands on every layer.
        for (const int layer : sliced.layers)
        {
            const std::vector<Extrusion> tower = sliced.of(layer, "PRIME-TOWER");
            ASSERT_FALSE(tower.empty()) << "layer " << layer;
            // On the footprint; the ring tower's pre-wipe starts up to two nozzle widths outside it.
            const double margin = tower_type == "ring" ? 0.81 : 0.01;
            for (const Extrusion& move : tower)
            {
                EXPECT_TRUE(move.x >= 150 - margin && move.x <= 170 + margin && move.y >= 100 - margin && move.y <= 120 + margin) << "layer " << layer << " at " << move.x << ", " << move.y;
            }
        }
    }
}

TEST(AdhesionSlice, APrimeTowerAtThePlatesEdgeKeepsEveryMoveOnThePlateOrIsRefusedByKey)
{
    // The nested tower is reached from points two nozzle widths outside it all
    // around: at the plate's edge those travels left the 220 mm plate with a
    // warning that named no key. The ring tower's pre-wipes (purging from four
    // nozzle widths out) start on the side that faces the plate's middle.
    const std::shared_ptr<TestModel> left = placedCube(1, 0, -30, 0);
    const std::shared_ptr<TestModel> right = placedCube(2, 1, 5, 0);
    ASSERT_TRUE(left && right);
    for (const std::string tower_type : { "nested", "ring" })
    {
        // At the largest and smallest positions the tower itself fits; 2 mm in, its moves do too.
        const bool ring = tower_type == "ring";
        for (const auto& [x, y, fits] : std::vector<std::tuple<std::string, std::string, bool>>{ { "220", "100", ring }, { "170", "200", ring }, { "40", "0", ring }, { "218", "198", true } })
        {
            SCOPED_TRACE(tower_type + " tower at " + x + ", " + y);
            std::map<std::string, std::string> changes = twoExtruderPrint(tower_type);
            changes["prime_tower_position_x"] = x;
            changes["prime_tower_position_y"] = y;
            changes["prime_tower_purge_volume"] = "1";
            const Sliced sliced = slice({ left, right }, changes);
            EXPECT_EQ(sliced.gcode.find(";End of Gcode") != std::string::npos, fits) << sliced.log.substr(0, 3000);
            if (! fits)
            {
                EXPECT_NE(sliced.log.find("[ERROR] The prime tower lies off the build plate"), std::string::npos) << sliced.log.substr(0, 3000);
                EXPECT_NE(sliced.log.find("Change prime_tower_position_x (" + x + "), prime_tower_position_y (" + y + ") or prime_tower_size (20)"), std::string::npos) << sliced.log.substr(0, 3000);
                continue;
            }
            EXPECT_EQ(sliced.log.find("reaches outside the machine"), std::string::npos) << sliced.log.substr(0, 3000);
            for (const PrinterMove& move : readAsPrinter(sliced.gcode, "E"))
            {
                if (move.layer >= 0)
                {
                    ASSERT_TRUE(move.x1 >= 0 && move.x1 <= 220 && move.y1 >= 0 && move.y1 <= 220) << "line " << move.line_nr << " to " << move.x1 << ", " << move.y1;
                }
            }
        }
    }
}

TEST(AdhesionSlice, OneAndEightThreadsWriteTheSameBytesWithTowersRaftAndFuzzySkin)
{
    const std::shared_ptr<TestModel> left = placedCube(1, 0, -30, 0);
    const std::shared_ptr<TestModel> right = placedCube(2, 1, 5, 0);
    ASSERT_TRUE(left && right);
    std::map<std::string, std::string> changes = twoExtruderPrint("ring");
    changes["adhesion_type"] = "raft";
    changes["raft_base_speed"] = changes["raft_interface_speed"] = changes["raft_surface_speed"] = changes["raft_skin_speed"] = "20"; // no feed rate of 0
    changes["raft_margin"] = "3";
    changes["raft_base_thickness"] = "0.3";
    changes["raft_base_line_width"] = "0.8";
    changes["raft_base_line_spacing"] = "1.6";
    changes["raft_skin_thickness"] = "0.2";
    changes["raft_skin_line_width"] = "0.4";
    changes["raft_skin_line_spacing"] = "0.4";
    changes["magic_fuzzy_skin_enabled"] = "true";
    changes["magic_fuzzy_skin_thickness"] = "0.3";
    changes["magic_fuzzy_skin_point_dist"] = "0.8";
    changes["outer_wall_fixed_width"] = "true";
    changes["ooze_shield_enabled"] = "true";
    changes["ooze_shield_dist"] = "2";
    changes["ooze_shield_angle"] = "60";
    const Sliced alone = slice({ left, right }, changes, 0);
    const Sliced eight = slice({ left, right }, changes, 7);
    EXPECT_EQ(alone.log.find("[ERROR]"), std::string::npos) << alone.log.substr(alone.log.find("[ERROR]") == std::string::npos ? 0 : alone.log.find("[ERROR]"), 2000);
    ASSERT_FALSE(alone.layers.empty());
    EXPECT_LT(alone.layers.front(), 0); // the raft
    EXPECT_TRUE(alone.gcode == eight.gcode) << "the outputs differ; sizes " << alone.gcode.size() << " and " << eight.gcode.size();
}

} // namespace
} // namespace plyra::test
