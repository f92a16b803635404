// Whole-engine checks of area support: Slice of the stl-models bunny and of
// two upside-down pyramids (one steeper than the support angle, one not)
// writes support and interface paths under every overhang and nowhere else,
// checked layer by layer against the overhangs of the printed outer walls;
// the output repeats at any thread count; a support line distance that fills
// nothing is named once.
#include "plyra/slice.h"
#include "ordinary_slice.h"
#include "test_host.h"
#include "geometry/aabb.h"
#include "geometry/polygon.h"
#include "testsupport/models.h"
#include "testsupport/ordinary_printer.h"
#include "testsupport/solid_faces.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <sstream>
#include <string>
#include <vector>

namespace plyra::test
{
namespace
{

//! Per layer: the outer walls as closed loops and the support moves as two-point lines (microns).
struct PrintedLayers
{
    std::map<int, Polygons> outer_walls;
    std::map<int, Polygons> support_lines;
    size_t support_moves = 0;
    size_t interface_moves = 0;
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

PrintedLayers readLayers(const std::string& gcode)
{
    PrintedLayers result;
    std::istringstream lines(gcode);
    std::optional<int> layer;
    std::string type;
    double x = 0;
    double y = 0;
    Polygon loop; // the outer-wall chain being followed
    const auto closeLoop = [&] {
        if (layer && loop.size() >= 3)
        {
            result.outer_walls[*layer].add(loop);
        }
        loop.clear();
    };
    const auto micron = [](double mm) { return static_cast<coord_t>(std::llround(mm * 1000.0)); };
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            closeLoop();
            layer = std::stoi(line.substr(7));
        }
        else if (line.rfind(";TYPE:", 0) == 0)
        {
            closeLoop();
            type = line.substr(6);
        }
        else if (layer && (line.rfind("G1 ", 0) == 0 || line.rfind("G0 ", 0) == 0))
        {
            const std::string command = line.substr(0, line.find(';'));
            const double new_x = word(command, 'X').value_or(x);
            const double new_y = word(command, 'Y').value_or(y);
            const bool extrudes = line[1] == '1' && (new_x != x || new_y != y) && word(command, 'E').has_value();
            if (! extrudes)
            {
                if (new_x != x || new_y != y)
                {
                    closeLoop();
                }
            }
            else if (type == "WALL-OUTER")
            {
                if (loop.empty())
                {
                    loop.add(IntPoint(micron(x), micron(y)));
                }
                loop.add(IntPoint(micron(new_x), micron(new_y)));
            }
            else if (type == "SUPPORT" || type == "SUPPORT-INTERFACE")
            {
                result.support_lines[*layer].add(Polygon({ IntPoint(micron(x), micron(y)), IntPoint(micron(new_x), micron(new_y)) }));
                ++(type == "SUPPORT" ? result.support_moves : result.interface_moves);
            }
            x = new_x;
            y = new_y;
        }
    }
    closeLoop();
    return result;
}

//! Every key area support and its planners read, with the values of an ordinary support print.
std::map<std::string, std::string> supportPrint()
{
    return {
        { "support_enable", "true" },
        { "support_structure", "normal" },
        { "support_type", "everywhere" },
        { "support_angle", "50" },
        { "support_pattern", "zigzag" },
        { "support_pattern_layer_0", "zigzag" },
        { "support_line_distance", "2" },
        { "support_initial_layer_line_distance", "2" },
        { "support_top_distance", "0.2" },
        { "support_bottom_distance", "0.2" },
        { "support_xy_distance", "0.7" },
        { "support_xy_distance_overhang", "0.2" },
        { "support_xy_overrides_z", "z_overrides_xy" },
        { "support_join_distance", "2" },
        { "support_use_towers", "true" },
        { "support_minimal_diameter", "3" },
        { "support_tower_diameter", "3" },
        { "support_tower_roof_angle", "65" },
        { "support_conical_angle", "30" },
        { "support_conical_min_width", "5" },
        { "support_roof_enable", "true" },
        { "support_roof_height", "1" },
        { "support_roof_line_width", "0.4" },
        { "support_roof_pattern", "lines" },
        { "support_roof_line_distance", "0.4" },
        { "support_roof_skin_pattern", "lines" },
        { "support_roof_skin_line_distance", "0.4" },
        { "support_interface_skip_height", "0.2" },
        { "support_infill_sparse_thickness", "0.2" },
        { "gradual_support_infill_step_height", "1" },
        { "support_infill_multiplier", "1" },
        { "support_infill_angles", "[]" },
        { "support_roof_angles", "[]" },
        { "support_bottom_angles", "[]" },
        { "speed_support_infill", "40" },
        { "speed_support_roof", "40" },
        { "speed_support_roof_skin", "40" },
        { "speed_support_bottom", "40" },
        { "speed_support_bottom_skin", "40" },
        { "support_infill_fan_speed", "100" },
        { "support_roof_fan_speed", "100" },
    };
}

std::string slice(const std::vector<std::shared_ptr<TestModel>>& models, std::size_t pool_threads, std::string* log = nullptr, const std::map<std::string, std::string>& more = {})
{
    return sliceOrdinaryPrinter(models, { supportPrint(), more }, pool_threads, log);
}

/*!
 * An upside-down square pyramid stump (mm): `bottom` wide at z = 0, `top`
 * wide at `height`, centred on (cx, cy); faces wound outward.
 */
std::shared_ptr<TestModel> stump(int id, float cx, float cy, float bottom, float top, float height)
{
    auto model = std::make_shared<TestModel>();
    model->id = id;
    const float b = bottom / 2;
    const float t = top / 2;
    const std::array<std::array<float, 3>, 8> p = { { { cx - b, cy - b, 0 }, { cx + b, cy - b, 0 }, { cx + b, cy + b, 0 }, { cx - b, cy + b, 0 },
                                                        { cx - t, cy - t, height }, { cx + t, cy - t, height }, { cx + t, cy + t, height }, { cx - t, cy + t, height } } };
    appendHexahedronFaces(p, model->faces);
    return model;
}

//! Findings of the layer-by-layer comparison of support with the overhangs.
struct SupportCheck
{
    int layers_needing_support = 0;
    std::vector<std::string> problems;
};

//! A square far larger than any bed, to take the complement of an area.
Polygons farBeyondTheBed()
{
    Polygons r;
    r.add(Polygon({ IntPoint(-1000000, -1000000), IntPoint(1000000, -1000000), IntPoint(1000000, 1000000), IntPoint(-1000000, 1000000) }));
    return r;
}

//! Cells of 0.5 mm that support lines pass through.
std::unordered_set<int64_t> lineCells(const Polygons& lines)
{
    std::unordered_set<int64_t> cells;
    for (const ClipperLib::Path& line : lines)
    {
        for (size_t i = 0; i + 1 < line.size(); ++i)
        {
            const IntPoint a = line[i];
            const IntPoint b = line[i + 1];
            const double length = std::hypot(static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y));
            const int steps = static_cast<int>(length / 250.0) + 1;
            for (int step = 0; step <= steps; ++step)
            {
                const double f = static_cast<double>(step) / steps;
                const int64_t cx = static_cast<int64_t>(std::floor((static_cast<double>(a.X) + f * static_cast<double>(b.X - a.X)) / 500.0));
                const int64_t cy = static_cast<int64_t>(std::floor((static_cast<double>(a.Y) + f * static_cast<double>(b.Y - a.Y)) / 500.0));
                cells.insert(cx * 1000003 + cy);
            }
        }
    }
    return cells;
}

/*!
 * mm² of the area farther than half the support line distance and half a
 * line width (1.2 mm) from every support line, sampled every 0.5 mm.
 */
double uncoveredArea(const Polygons& area, const Polygons& lines)
{
    const std::unordered_set<int64_t> cells = lineCells(lines);
    const AABB box(area);
    int missing = 0;
    for (coord_t x = box.min.X; x <= box.max.X; x += 500)
    {
        for (coord_t y = box.min.Y; y <= box.max.Y; y += 500)
        {
            if (! area.inside(IntPoint(x, y)))
            {
                continue;
            }
            const int64_t cx = static_cast<int64_t>(std::floor(static_cast<double>(x) / 500.0));
            const int64_t cy = static_cast<int64_t>(std::floor(static_cast<double>(y) / 500.0));
            bool near = false;
            for (int64_t dx = -2; dx <= 2 && ! near; ++dx)
            {
                for (int64_t dy = -2; dy <= 2 && ! near; ++dy)
                {
                    near = cells.count((cx + dx) * 1000003 + cy + dy) > 0;
                }
            }
            missing += near ? 0 : 1;
        }
    }
    return missing * 0.25;
}

/*!
 * The outline of each layer is taken from its outer walls; the overhang of
 * layer L is what of it lies beyond the outline of L - 1 grown by what the
 * support angle allows per layer. Support on layer k must cover what
 * overhangs on the layers k + 2 to k + 14 (the top distance is one layer of
 * 0.2 mm, so support stops two layers under an overhang) and is not hidden
 * from it by the model: the model between them, and the model on layer k and
 * k - 1 within the xy distance and a line width. Support may lie only under
 * an overhang somewhere above, within 5 mm (joining, towers and struts).
 */
SupportCheck compareWithOverhangs(const PrintedLayers& printed)
{
    SupportCheck check;
    if (printed.outer_walls.empty())
    {
        check.problems.push_back("no outer walls");
        return check;
    }
    const int top = printed.outer_walls.rbegin()->first;
    const coord_t step_allowed = static_cast<coord_t>((std::tan(50.0 * M_PI / 180.0) - 0.01) * 200.0);
    std::vector<Polygons> outline(static_cast<size_t>(top + 1));
    for (const auto& [layer, walls] : printed.outer_walls)
    {
        if (layer >= 0)
        {
            outline[static_cast<size_t>(layer)] = walls.unionEvenOdd();
        }
    }
    std::vector<Polygons> overhang(static_cast<size_t>(top + 1));
    for (int layer = 1; layer <= top; ++layer)
    {
        overhang[static_cast<size_t>(layer)] = outline[static_cast<size_t>(layer)].difference(outline[static_cast<size_t>(layer - 1)].offset(static_cast<int>(step_allowed)));
    }

    // Every overhang above the layer being checked, grown by the join distance
    // (2 mm, support closed over gaps and into corners) and the tower diameter (3 mm).
    Polygons allowed;
    for (int k = top; k >= 0; --k)
    {
        const auto found = printed.support_lines.find(k);
        const Polygons lines = found == printed.support_lines.end() ? Polygons() : found->second;

        // Nowhere else: every support line lies under an overhang above.
        const double outside = static_cast<double>(lines.polyLineLength() - allowed.intersectionPolyLines(lines, false).polyLineLength());
        if (outside > 1000.0)
        {
            const Polygons everywhere = Polygons(farBeyondTheBed()).difference(allowed);
            const AABB where(everywhere.intersectionPolyLines(lines, false));
            check.problems.push_back("layer " + std::to_string(k) + ": " + std::to_string(outside / 1000.0) + " mm of support under no overhang, at x " + std::to_string(where.min.X) + " to " + std::to_string(where.max.X) + ", y " + std::to_string(where.min.Y) + " to " + std::to_string(where.max.Y));
        }

        // Under every overhang: what support must cover here.
        Polygons need;
        Polygons blocking;
        for (int layer = k + 1; layer <= std::min(top, k + 14); ++layer)
        {
            if (layer >= k + 2)
            {
                need.add(overhang[static_cast<size_t>(layer)].difference(blocking));
            }
            blocking = blocking.unionPolygons(outline[static_cast<size_t>(layer)]);
        }
        Polygons hidden = outline[static_cast<size_t>(k)].offset(1100);
        if (k > 0)
        {
            hidden = hidden.unionPolygons(outline[static_cast<size_t>(k - 1)].offset(400));
        }
        // Close the gaps between the thin overhang rings of neighbouring layers, then keep what is clearly wide.
        need = need.unionPolygons().offset(200).offset(-200).difference(hidden).offset(-300);
        need.removeSmallAreas(1.0);
        if (! need.empty() && k > 0)
        {
            ++check.layers_needing_support;
            const double wanted = std::abs(need.area()) / 1e6;
            const double missing = uncoveredArea(need, lines);
            if (missing > 1.0 + 0.1 * wanted)
            {
                check.problems.push_back("layer " + std::to_string(k) + ": " + std::to_string(missing) + " of " + std::to_string(wanted) + " mm² of overhang without support");
            }
        }
        if (! overhang[static_cast<size_t>(k)].empty())
        {
            allowed = allowed.unionPolygons(overhang[static_cast<size_t>(k)].offset(5000));
        }
    }
    return check;
}

} // namespace

TEST(SupportSlice, TheSteepStumpGetsSupportAndInterfaceUnderItsOverhangAndTheGentleOneNone)
{
    // 56 degrees from vertical on every side, and beside it 35 degrees.
    const std::shared_ptr<TestModel> steep = stump(1, -25.0f, 0.0f, 10.0f, 40.0f, 10.0f);
    const std::shared_ptr<TestModel> gentle = stump(2, 30.0f, 0.0f, 10.0f, 24.0f, 10.0f);
    std::string log;
    // Side by side where the host put them, as the plate's centre is the models' origin.
    const std::map<std::string, std::string> as_placed{ { "center_object", "false" } };
    const std::string gcode = slice({ steep, gentle }, 3, &log, as_placed);
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
    const PrintedLayers printed = readLayers(gcode);
    EXPECT_GT(printed.support_moves, 100u);
    EXPECT_GT(printed.interface_moves, 20u);
    const SupportCheck check = compareWithOverhangs(printed);
    EXPECT_GT(check.layers_needing_support, 20);
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    // The same bytes with one worker.
    EXPECT_TRUE(slice({ steep, gentle }, 0, nullptr, as_placed) == gcode);
}

TEST(SupportSlice, TheBunnyGetsSupportUnderEveryOverhangAndNowhereElse)
{
    // The bunny at half size: its overhangs of every kind in an eighth of the work.
    const std::shared_ptr<TestModel> bunny = TestModel::fromStl("objects/bunny.bin.stl", 500.0, 1);
    if (! bunny)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    std::string log;
    const std::string gcode = slice({ bunny }, 3, &log);
    const PrintedLayers printed = readLayers(gcode);
    EXPECT_GT(printed.support_moves, 100u);
    EXPECT_GT(printed.interface_moves, 20u);
    const SupportCheck check = compareWithOverhangs(printed);
    EXPECT_GT(check.layers_needing_support, 10);
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_TRUE(slice({ bunny }, 7) == gcode);
    EXPECT_TRUE(slice({ bunny }, 0) == gcode) << "one worker writes other bytes than four";
}

TEST(SupportSlice, ALineDistanceThatFillsNothingUnderWhatStandsOnItStopsTheSliceNamingItsKey)
{
    // Support, roofs or bottoms without lines would leave the overhang (or
    // the support above a bottom) printed on nothing: refused before slicing,
    // naming the key, for the feature that is on.
    const struct
    {
        std::map<std::string, std::string> settings;
        const char* key;
    } cases[] = {
        { { { "support_line_distance", "0" } }, "support_line_distance" },
        { { { "support_line_distance", "-1" } }, "support_line_distance" },
        { { { "support_line_distance", "0" }, { "support_pattern", "cross" } }, "support_line_distance" },
        { { { "support_line_distance", "0" }, { "support_structure", "tree" } }, "support_line_distance" },
        { { { "support_initial_layer_line_distance", "0" }, { "support_initial_layer_count", "2" } }, "support_initial_layer_line_distance" },
        { { { "support_roof_line_distance", "0" }, { "support_roof_pattern", "concentric" } }, "support_roof_line_distance" },
        { { { "support_roof_skin_line_distance", "0" }, { "support_interface_top_skin_layer_count", "1" } }, "support_roof_skin_line_distance" },
        { { { "support_bottom_enable", "true" }, { "support_bottom_height", "1" }, { "support_bottom_line_distance", "0" } }, "support_bottom_line_distance" },
    };
    const std::shared_ptr<TestModel> steep = stump(1, 0.0f, 0.0f, 10.0f, 40.0f, 10.0f);
    for (const auto& c : cases)
    {
        std::string trace;
        for (const auto& [key, value] : c.settings)
        {
            trace += key + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        std::string log;
        const std::string gcode = slice({ steep }, 3, &log, c.settings);
        EXPECT_NE(log.find(std::string("[ERROR] The setting ") + c.key + " of extruder 0 is "), std::string::npos) << log.substr(0, 3000);
        EXPECT_NE(log.find("would print on nothing"), std::string::npos) << log.substr(0, 3000);
        EXPECT_EQ(gcode.find(";LAYER:0\n"), std::string::npos);
        EXPECT_EQ(gcode.find(";End of Gcode"), std::string::npos);
    }
    // Without the feature the distance is not read: no roofs, no lines needed for them.
    std::string unused;
    const std::string without_roofs = slice({ steep }, 3, &unused, { { "support_roof_enable", "false" }, { "support_roof_line_distance", "0" } });
    EXPECT_EQ(unused.find("[ERROR]"), std::string::npos) << unused.substr(0, 3000);
    EXPECT_NE(without_roofs.find(";End of Gcode"), std::string::npos);
    // A line distance above 0 is not mentioned.
    std::string log;
    slice({ steep }, 3, &log);
    EXPECT_EQ(log.find("its areas get no infill"), std::string::npos) << log.substr(0, 3000);
}

} // namespace plyra::test
