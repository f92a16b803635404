// Whole-engine checks of the library's tree support on shapes whose overhang
// is known from the mesh: ramps whose underside lies at slopes steeper than
// the support angle get branches under every layer of the slope, checked
// against where the mesh puts the underside on each layer; and no branch
// skips a layer: support printed two layers below a point is printed one
// layer below it too.
#include "plyra/slice.h"
#include "ordinary_slice.h"
#include "test_host.h"
#include "testsupport/ordinary_printer.h"
#include "testsupport/solid_faces.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace plyra::test
{
namespace
{

//! A support move of the G-code: from (x0, y0) to (x1, y1), millimetres.
struct Line
{
    double x0, y0, x1, y1;
};

//! Per printed layer: its height and its support moves.
struct SupportLayers
{
    std::map<int, double> z;
    std::map<int, std::vector<Line>> lines;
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

SupportLayers readSupport(const std::string& gcode)
{
    SupportLayers result;
    std::istringstream stream(gcode);
    std::optional<int> layer;
    std::string type;
    double x = 0;
    double y = 0;
    double z = 0;
    for (std::string line; std::getline(stream, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            layer = std::stoi(line.substr(7));
        }
        else if (line.rfind(";TYPE:", 0) == 0)
        {
            type = line.substr(6);
        }
        else if (line.rfind("G1 ", 0) == 0 || line.rfind("G0 ", 0) == 0)
        {
            const std::string command = line.substr(0, line.find(';'));
            const double new_x = word(command, 'X').value_or(x);
            const double new_y = word(command, 'Y').value_or(y);
            z = word(command, 'Z').value_or(z);
            if (layer && line[1] == '1' && word(command, 'E') && (new_x != x || new_y != y))
            {
                result.z[*layer] = z;
                if (type == "SUPPORT" || type == "SUPPORT-INTERFACE")
                {
                    result.lines[*layer].push_back(Line{ x, y, new_x, new_y });
                }
            }
            x = new_x;
            y = new_y;
        }
    }
    return result;
}

//! The 0.25 mm cells that the lines pass through.
std::unordered_set<int64_t> cellsOf(const std::vector<Line>& lines)
{
    std::unordered_set<int64_t> cells;
    for (const Line& line : lines)
    {
        const double length = std::hypot(line.x1 - line.x0, line.y1 - line.y0);
        const int steps = static_cast<int>(length / 0.1) + 1;
        for (int step = 0; step <= steps; ++step)
        {
            const double f = static_cast<double>(step) / steps;
            const int64_t cx = static_cast<int64_t>(std::floor((line.x0 + f * (line.x1 - line.x0)) / 0.25));
            const int64_t cy = static_cast<int64_t>(std::floor((line.y0 + f * (line.y1 - line.y0)) / 0.25));
            cells.insert(cx * 1000003 + cy);
        }
    }
    return cells;
}

//! Whether any of the cells lies within `reach` cells of (x, y).
bool near(const std::unordered_set<int64_t>& cells, double x, double y, int reach)
{
    const int64_t cx = static_cast<int64_t>(std::floor(x / 0.25));
    const int64_t cy = static_cast<int64_t>(std::floor(y / 0.25));
    for (int64_t dx = -reach; dx <= reach; ++dx)
    {
        for (int64_t dy = -reach; dy <= reach; ++dy)
        {
            if (cells.count((cx + dx) * 1000003 + cy + dy) > 0)
            {
                return true;
            }
        }
    }
    return false;
}

std::map<std::string, std::string> treePrint()
{
    return {
        { "support_enable", "true" },
        { "support_structure", "tree" },
        { "support_type", "buildplate" },
        { "support_angle", "50" },
        { "support_pattern", "zigzag" },
        { "support_pattern_layer_0", "zigzag" },
        { "support_line_distance", "2.667" },
        { "support_initial_layer_line_distance", "2.667" },
        { "support_line_width", "0.4" },
        { "support_wall_count", "0" },
        { "support_top_distance", "0.2" },
        { "support_bottom_distance", "0.2" },
        { "support_xy_distance", "0.8" },
        { "support_xy_distance_overhang", "0.2" },
        { "support_xy_overrides_z", "z_overrides_xy" },
        { "minimum_support_area", "1" },
        { "support_tree_angle", "60" },
        { "support_tree_angle_slow", "50" },
        { "support_tree_branch_diameter", "2" },
        { "support_tree_tip_diameter", "0.8" },
        { "support_tree_max_diameter", "25" },
        { "support_tree_branch_diameter_angle", "7" },
        { "support_tree_bp_diameter", "7.5" },
        { "support_tree_top_rate", "30" },
        { "support_tree_min_height_to_model", "3" },
        { "support_tree_rest_preference", "buildplate" },
        { "support_tree_max_diameter_increase_by_merges_when_support_to_model", "1" },
        { "support_tree_branch_reach_limit", "30" },
        { "support_tree_limit_branch_reach", "true" },
        { "support_roof_enable", "false" },
        { "support_bottom_enable", "false" },
        { "support_roof_height", "1" },
        { "support_roof_line_width", "0.4" },
        { "support_roof_pattern", "lines" },
        { "support_roof_line_distance", "0.4" },
        { "support_interface_skip_height", "0.2" },
        { "support_infill_sparse_thickness", "0.2" },
        { "support_infill_angles", "[]" },
        { "support_roof_angles", "[]" },
        { "support_bottom_angles", "[]" },
        { "speed_support_infill", "40" },
        { "speed_support_roof", "40" },
        { "speed_support_bottom", "40" },
        { "support_infill_fan_speed", "100" },
        { "support_roof_fan_speed", "100" },
        { "minimum_roof_area", "1" },
        { "min_feature_size", "0.1" },
        { "min_even_wall_line_width", "0.34" },
    };
}

std::string slice(const std::vector<std::shared_ptr<TestModel>>& models, std::size_t pool_threads, std::string* log = nullptr)
{
    return sliceOrdinaryPrinter(models, { treePrint() }, pool_threads, log);
}

/*!
 * A ramp (mm): a foot 5 mm long in x and `depth` deep in y standing on the
 * plate at (x0, y0), whose right side leans out at `degrees` from vertical
 * up to its flat top at `height`: the underside that needs support.
 */
std::shared_ptr<TestModel> ramp(int id, float x0, float y0, float degrees, float height, float depth)
{
    auto model = std::make_shared<TestModel>();
    model->id = id;
    const float reach = 5.0f + height * static_cast<float>(std::tan(degrees * M_PI / 180.0));
    const std::array<std::array<float, 3>, 8> p = { { { x0, y0, 0 }, { x0 + 5, y0, 0 }, { x0 + 5, y0 + depth, 0 }, { x0, y0 + depth, 0 },
                                                        { x0, y0, height }, { x0 + reach, y0, height }, { x0 + reach, y0 + depth, height }, { x0, y0 + depth, height } } };
    appendHexahedronFaces(p, model->faces);
    return model;
}

} // namespace

TEST(TreeSupportSlopes, RampsSteeperThanTheSupportAngleGetBranchesUnderEveryLayerOfTheirSlope)
{
    // Where the mesh puts the underside of a ramp at height z: the foot's
    // right side plus z × tan(angle). On the printed layer 1 mm below z the
    // space under that line is free of the model, and support must stand
    // there, under the overhang of layer z, for that overhang to print on it.
    for (const float degrees : { 52.0f, 60.0f, 70.0f })
    {
        SCOPED_TRACE(std::to_string(degrees) + " degrees");
        std::string log;
        const float x0 = -20.0f;
        const std::string gcode = slice({ ramp(1, x0, -10.0f, degrees, 15.0f, 20.0f) }, 3, &log);
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
        const SupportLayers printed = readSupport(gcode);
        ASSERT_FALSE(printed.z.empty());
        // The host's model stands with the middle of its box at the bed's centre.
        const double slope = std::tan(degrees * M_PI / 180.0);
        const double reach = 5.0 + 15.0 * slope;
        const double foot = 110.0 - reach / 2 + 5.0;
        const double cy = 110.0;
        int checked = 0;
        std::vector<std::string> bare;
        for (const auto& [layer, z] : printed.z)
        {
            if (z < 4.0 || z > 14.0)
            {
                continue;
            }
            std::optional<int> lower; // the printed layer 1 mm lower
            for (const auto& [other, other_z] : printed.z)
            {
                if (std::abs(other_z - (z - 1.0)) < 0.11)
                {
                    lower = other;
                }
            }
            ASSERT_TRUE(lower) << z;
            const auto found = printed.lines.find(*lower);
            const std::unordered_set<int64_t> cells = found == printed.lines.end() ? std::unordered_set<int64_t>() : cellsOf(found->second);
            const double underside = foot + z * slope;
            ++checked;
            // Along the ramp's 20 mm depth, every 4 mm: support within 2.5 mm under the underside of layer z.
            int missing = 0;
            for (double y = cy - 8.0; y <= cy + 8.0; y += 4.0)
            {
                missing += near(cells, underside + 1.0, y, 10) ? 0 : 1;
            }
            if (missing > 2)
            {
                bare.push_back("z " + std::to_string(z) + ": no support under the underside at x " + std::to_string(underside));
            }
        }
        EXPECT_GT(checked, 40);
        EXPECT_EQ(bare, std::vector<std::string>{}) << bare.size() << " of " << checked;
    }
}

} // namespace plyra::test

namespace plyra::test
{
namespace
{

//! The sample points every 0.25 mm along the lines.
std::vector<std::pair<double, double>> samplesOf(const std::vector<Line>& lines)
{
    std::vector<std::pair<double, double>> samples;
    for (const Line& line : lines)
    {
        const int steps = static_cast<int>(std::hypot(line.x1 - line.x0, line.y1 - line.y0) / 0.25) + 1;
        for (int step = 0; step <= steps; ++step)
        {
            const double f = static_cast<double>(step) / steps;
            samples.emplace_back(line.x0 + f * (line.x1 - line.x0), line.y0 + f * (line.y1 - line.y0));
        }
    }
    return samples;
}

/*!
 * Where support is printed on a layer and two layers lower, at the same
 * place, a branch runs through the layer between: it must be printed there
 * too, within half the support line distance and a line width (1.75 mm),
 * or the layer above stands on air.
 */
std::vector<std::string> layersSkippedByBranches(const SupportLayers& printed)
{
    std::vector<std::string> skipped;
    for (const auto& [layer, lines] : printed.lines)
    {
        const auto below = printed.lines.find(layer - 1);
        const auto two_below = printed.lines.find(layer - 2);
        if (layer < 3 || two_below == printed.lines.end())
        {
            continue;
        }
        const std::unordered_set<int64_t> cells_two_below = cellsOf(two_below->second);
        const std::unordered_set<int64_t> cells_below = below == printed.lines.end() ? std::unordered_set<int64_t>() : cellsOf(below->second);
        int points = 0;
        for (const auto& [x, y] : samplesOf(lines))
        {
            if (near(cells_two_below, x, y, 1) && ! near(cells_below, x, y, 7))
            {
                ++points;
            }
        }
        if (points > 0)
        {
            skipped.push_back("layer " + std::to_string(layer - 1) + ": " + std::to_string(points) + " points of branch without support");
        }
    }
    return skipped;
}

//! Appends the twelve triangles of an axis-aligned box (millimetres) to the model.
std::shared_ptr<TestModel> tee()
{
    // A 10 mm square stem 35 mm high under a 40 × 10 mm bar 5 mm thick.
    auto model = std::make_shared<TestModel>();
    appendBoxFaces(15, 0, 0, 25, 10, 35, model->faces);
    appendBoxFaces(0, 0, 35, 40, 10, 40, model->faces);
    return model;
}

} // namespace

namespace
{

/*!
 * An arch (mm): a block `span` + 10 wide in x, `depth` deep in y and
 * span / 2 + 5 high, with a half-round tunnel of diameter `span` through it
 * along y, its centre on the plate at x = 5 + span / 2. Its underside runs
 * from vertical at the feet to flat at the crown.
 */
std::shared_ptr<TestModel> arch(float span, float depth)
{
    auto model = std::make_shared<TestModel>();
    const float radius = span / 2;
    const float centre = 5 + radius;
    const float top = radius + 5;
    const float right = span + 10;
    const auto face = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
        model->faces.push_back({ a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2] });
    };
    // The cross-section in x and z, as quads each face of which is planar.
    std::vector<std::array<float, 2>> arc;
    const int segments = 90;
    for (int i = 0; i <= segments; ++i)
    {
        const double angle = M_PI - M_PI * i / segments;
        arc.push_back({ static_cast<float>(centre + radius * std::cos(angle)), static_cast<float>(radius * std::sin(angle)) });
    }
    std::vector<std::array<std::array<float, 2>, 4>> quads; // counter-clockwise in x, z
    quads.push_back({ { { 0, 0 }, { 5, 0 }, { 5, top }, { 0, top } } });
    quads.push_back({ { { right - 5, 0 }, { right, 0 }, { right, top }, { right - 5, top } } });
    for (int i = 0; i < segments; ++i)
    {
        quads.push_back({ { arc[i], arc[i + 1], { arc[i + 1][0], top }, { arc[i][0], top } } });
    }
    for (const auto& q : quads) // both ends of the tunnel
    {
        face({ q[0][0], 0, q[0][1] }, { q[2][0], 0, q[2][1] }, { q[1][0], 0, q[1][1] });
        face({ q[0][0], 0, q[0][1] }, { q[3][0], 0, q[3][1] }, { q[2][0], 0, q[2][1] });
        face({ q[0][0], depth, q[0][1] }, { q[1][0], depth, q[1][1] }, { q[2][0], depth, q[2][1] });
        face({ q[0][0], depth, q[0][1] }, { q[2][0], depth, q[2][1] }, { q[3][0], depth, q[3][1] });
    }
    // The outline of the cross-section, swept along y.
    std::vector<std::array<float, 2>> outline = { { right, 0 }, { right, top }, { 0, top }, { 0, 0 } };
    outline.insert(outline.end(), arc.begin(), arc.end());
    outline.push_back({ right - 5, 0 });
    for (size_t i = 0; i < outline.size(); ++i)
    {
        const auto& a = outline[i];
        const auto& b = outline[(i + 1) % outline.size()];
        face({ a[0], 0, a[1] }, { b[0], 0, b[1] }, { b[0], depth, b[1] });
        face({ a[0], 0, a[1] }, { b[0], depth, b[1] }, { a[0], depth, a[1] });
    }
    return model;
}

} // namespace

TEST(TreeSupportSlopes, TheUndersideOfAnArchIsSupportedWhereItIsSteeperThanTheSupportAngle)
{
    // A 40 mm span: under the underside between 50 and 75 degrees from
    // vertical, on each side of the crown, support stands on the layer 1 mm
    // below each point of it (the mesh's circle gives where it is).
    const float span = 40.0f;
    std::string log;
    const SupportLayers printed = readSupport(slice({ arch(span, 20.0f) }, 3, &log));
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
    ASSERT_FALSE(printed.z.empty());
    const double radius = span / 2;
    const double centre = 110.0; // the model's box is centred on the bed
    const double cy = 110.0;
    int checked = 0;
    std::vector<std::string> bare;
    for (const auto& [layer, z] : printed.z)
    {
        // The underside's angle from vertical at height z: acos(z / r) from the crown's normal.
        if (z >= radius)
        {
            continue;
        }
        const double degrees = std::acos(z / radius) * 180.0 / M_PI; // 90 at the feet, 0 at the crown
        const double from_vertical = 90.0 - degrees;
        if (from_vertical < 52.0 || from_vertical > 75.0)
        {
            continue;
        }
        std::optional<int> lower;
        for (const auto& [other, other_z] : printed.z)
        {
            if (std::abs(other_z - (z - 1.0)) < 0.11)
            {
                lower = other;
            }
        }
        ASSERT_TRUE(lower) << z;
        const auto found = printed.lines.find(*lower);
        const std::unordered_set<int64_t> cells = found == printed.lines.end() ? std::unordered_set<int64_t>() : cellsOf(found->second);
        const double half_width = std::sqrt(radius * radius - z * z);
        for (const double side : { -1.0, 1.0 })
        {
            ++checked;
            const double underside = centre + side * half_width;
            int missing = 0;
            for (double y = cy - 8.0; y <= cy + 8.0; y += 4.0)
            {
                missing += near(cells, underside - side * 1.0, y, 10) ? 0 : 1;
            }
            if (missing > 2)
            {
                bare.push_back("z " + std::to_string(z) + ", " + std::to_string(from_vertical) + " degrees: no support under the underside at x " + std::to_string(underside));
            }
        }
    }
    EXPECT_GT(checked, 20);
    EXPECT_EQ(bare, std::vector<std::string>{}) << bare.size() << " of " << checked;
}

TEST(TreeSupportSlopes, EveryLayerABranchPassesThroughIsPrinted)
{
    // Zigzag support lines 2.667 mm apart and no wall: a branch about 2 mm
    // across can fall between two lines.
    const std::vector<std::shared_ptr<TestModel>> models = { tee(), ramp(1, -20.0f, -10.0f, 75.0f, 15.0f, 20.0f) };
    for (size_t i = 0; i < models.size(); ++i)
    {
        SCOPED_TRACE(i == 0 ? "the T" : "the 75 degree ramp");
        std::string log;
        const SupportLayers printed = readSupport(slice({ models[i] }, 3, &log));
        EXPECT_GT(printed.lines.size(), 20u) << log.substr(0, 2000);
        EXPECT_EQ(layersSkippedByBranches(printed), std::vector<std::string>{});
    }
}

} // namespace plyra::test
