// Whole-engine tests of the G-code that Slice writes for real models: the
// header agrees with the body, layers come in order, numbers are sane, every
// layer the model fills is written with its walls and area, and the output
// does not depend on the thread count.
#include "testsupport/models.h"
#include "ordinary_slice.h"
#include "storage/extruder_train.h"
#include "processor/fff_processor.h"
#include "storage/mesh_group.h"
#include "plyra/slice.h"
#include "storage/plyra_mesh_collector.h"
#include "test_host.h"
#include "testsupport/definitions_config.h"
#include "testsupport/gcode_checker.h"
#include "testsupport/ordinary_printer.h"
#include "testsupport/solid_faces.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <map>
#include <numeric>
#include <sstream>

namespace plyra::test
{
namespace
{

//! A single-extruder printer with a 0.4 mm nozzle and PLA-like material.
std::map<std::string, std::string> printerValues()
{
    std::map<std::string, std::string> values = MapConfig::minimalValues();
    for (const auto& [key, value] : ordinaryPrinterValues())
    {
        values[key] = value;
    }
    return values;
}

struct GcodeSlice
{
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::vector<std::shared_ptr<ISliceModel>> models;
    std::ostringstream gcode;
    std::string log;

    GcodeSlice()
    {
        config->values = printerValues();
        config->fallback = "0";
    }

    void run()
    {
        testing::internal::CaptureStderr();
        Slice(config, models, &gcode, nullptr);
        log = testing::internal::GetCapturedStderr();
    }
};

//! What the body of a G-code file says, read line by line.
struct BodyFacts
{
    std::vector<int> layers; //!< the ";LAYER:" numbers in order
    int layer_count_lines = 0;
    int layer_count = -1;
    double last_time_elapsed = 0.0;
    double extruded_mm = 0.0; //!< filament pushed by moves with X or Y
    std::vector<std::string> problems;
    double min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9; //!< extent of the extrusion moves
};

//! The number after a word letter in a command line, if the word is there.
std::optional<double> word(const std::string& line, char letter)
{
    const size_t comment = line.find(';');
    const std::string command = line.substr(0, comment);
    for (size_t position = command.find(' '); position != std::string::npos; position = command.find(' ', position + 1))
    {
        if (position + 1 < command.size() && command[position + 1] == letter)
        {
            return std::stod(command.substr(position + 2));
        }
    }
    return std::nullopt;
}

BodyFacts readBody(const std::string& gcode)
{
    BodyFacts facts;
    std::istringstream lines(gcode);
    double e = 0.0;
    bool relative_e = false;
    int line_nr = 0;
    for (std::string line; std::getline(lines, line);)
    {
        ++line_nr;
        if (line.rfind(";LAYER:", 0) == 0)
        {
            facts.layers.push_back(std::stoi(line.substr(7)));
        }
        else if (line.rfind(";LAYER_COUNT:", 0) == 0)
        {
            ++facts.layer_count_lines;
            facts.layer_count = std::stoi(line.substr(13));
        }
        else if (line.rfind(";TIME_ELAPSED:", 0) == 0)
        {
            facts.last_time_elapsed = std::stod(line.substr(14));
        }
        else if (line.rfind("M82", 0) == 0)
        {
            relative_e = false;
        }
        else if (line.rfind("M83", 0) == 0)
        {
            relative_e = true;
        }
        else if (line.rfind("G92", 0) == 0)
        {
            e = word(line, 'E').value_or(e);
        }
        else if (line.rfind("G0 ", 0) == 0 || line.rfind("G1 ", 0) == 0)
        {
            const std::optional<double> new_e = word(line, 'E');
            if (! new_e)
            {
                continue;
            }
            const double delta = relative_e ? *new_e : *new_e - e;
            e = relative_e ? e + delta : *new_e;
            const std::optional<double> x = word(line, 'X');
            const std::optional<double> y = word(line, 'Y');
            if (! x && ! y)
            {
                continue; // a retraction or a prime
            }
            if (delta < 0)
            {
                facts.problems.push_back("line " + std::to_string(line_nr) + ": a move lowers E: " + line);
            }
            facts.extruded_mm += delta;
            if (x && y && delta > 0)
            {
                facts.min_x = std::min(facts.min_x, *x);
                facts.max_x = std::max(facts.max_x, *x);
                facts.min_y = std::min(facts.min_y, *y);
                facts.max_y = std::max(facts.max_y, *y);
            }
        }
    }
    return facts;
}

//! The number of a header line ";KEY:number".
std::optional<double> headerValue(const std::string& gcode, const std::string& key)
{
    const size_t header_end = gcode.find(";END_OF_HEADER");
    const size_t found = gcode.find(";" + key + ":");
    if (found == std::string::npos || found > header_end)
    {
        return std::nullopt;
    }
    return std::stod(gcode.substr(found + key.size() + 2));
}

//! Slices one model with a pool of `pool_threads` workers and the printer's settings changed by `changes`.
std::string sliceWithThreads(const std::shared_ptr<TestModel>& model, std::size_t pool_threads, std::string* log = nullptr, const std::map<std::string, std::string>& changes = {})
{
    getThreadPool() = std::make_unique<ThreadPool>(pool_threads);
    GcodeSlice run;
    for (const auto& [key, value] : changes)
    {
        run.config->values[key] = value;
    }
    run.models.push_back(model);
    run.run();
    getThreadPool().reset(); // the next Slice starts a pool of its usual size
    if (log != nullptr)
    {
        *log = run.log;
    }
    return run.gcode.str();
}

//! The properties every file has.
void expectConsistentFile(const std::shared_ptr<TestModel>& model, const std::string& gcode, const std::string& log)
{
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});
    const BodyFacts body = readBody(gcode);
    EXPECT_EQ(body.problems, std::vector<std::string>{});

    // Layers: the count in the header is the number of layers in the body,
    // each once and in order (a layer that prints nothing keeps its block).
    EXPECT_EQ(body.layer_count_lines, 1);
    ASSERT_GT(body.layer_count, 0);
    EXPECT_EQ(headerValue(gcode, "PRINT.TOTAL.LAYERS"), std::optional<double>(body.layer_count));
    ASSERT_EQ(body.layers.size(), static_cast<size_t>(body.layer_count));
    for (size_t position = 0; position < body.layers.size(); ++position)
    {
        EXPECT_EQ(body.layers[position], static_cast<int>(position));
    }

    // Print time and material of the header match the body.
    const std::optional<double> print_time = headerValue(gcode, "PRINT.TIME");
    ASSERT_TRUE(print_time);
    EXPECT_NEAR(*print_time, body.last_time_elapsed, std::max(0.01 * *print_time, 0.01));
    const std::optional<double> volume = headerValue(gcode, "EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED");
    const double filament_area = M_PI * 0.875 * 0.875;
    if (body.extruded_mm > 0)
    {
        ASSERT_TRUE(volume);
        EXPECT_NEAR(*volume, body.extruded_mm * filament_area, 0.01 * *volume);
    }

    // Extrusion stays inside the model's box (centred on the bed) grown by three line widths.
    float min_xyz[3] = { 1e9f, 1e9f, 1e9f }, max_xyz[3] = { -1e9f, -1e9f, -1e9f };
    for (const auto& face : model->faces)
    {
        for (int corner = 0; corner < 3; ++corner)
        {
            for (int axis = 0; axis < 3; ++axis)
            {
                min_xyz[axis] = std::min(min_xyz[axis], face[corner * 3 + axis]);
                max_xyz[axis] = std::max(max_xyz[axis], face[corner * 3 + axis]);
            }
        }
    }
    const double margin = 3 * 0.4;
    const double half_x = (max_xyz[0] - min_xyz[0]) / 2 + margin, half_y = (max_xyz[1] - min_xyz[1]) / 2 + margin;
    if (body.extruded_mm > 0)
    {
        EXPECT_GE(body.min_x, 110 - half_x);
        EXPECT_LE(body.max_x, 110 + half_x);
        EXPECT_GE(body.min_y, 110 - half_y);
        EXPECT_LE(body.max_y, 110 + half_y);
    }
}

TEST(GcodeOutput, TheCubeAndTheBunnyGiveFilesWhoseHeaderMatchesTheBody)
{
    for (const auto& [path, scale] : { std::pair<const char*, double>{ "polytopes/cube.ascii.stl", 10.0 }, { "objects/bunny.bin.stl", 1000.0 } })
    {
        SCOPED_TRACE(path);
        const std::shared_ptr<TestModel> model = TestModel::fromStl(path, scale, 1);
        if (! model)
        {
            PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
        }
        std::string log;
        const std::string gcode = sliceWithThreads(model, 3, &log);
        expectConsistentFile(model, gcode, log);
    }
}

TEST(GcodeOutput, OneAndEightThreadsWriteTheSameBytes)
{
    // The bunny with the default variable-width walls: its many-branched
    // skeletons are where output that hangs on memory addresses would show
    // (at half size, for the same skeletons in an eighth of the work).
    const struct
    {
        const char* path;
        double scale;
        std::map<std::string, std::string> changes;
    } cases[] = {
        { "polytopes/cube.ascii.stl", 10.0, {} },
        { "polytopes/tetrahedronIrregular.ascii.stl", 20.0, {} },
        // Random seams draw per layer from the layer's own seed, on whichever thread plans it.
        { "polytopes/tetrahedronIrregular.ascii.stl", 20.0, { { "z_seam_type", "random" } } },
        { "objects/bunny.bin.stl", 500.0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const std::shared_ptr<TestModel> model = TestModel::fromStl(c.path, c.scale, 1);
        if (! model)
        {
            PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
        }
        const std::string alone = sliceWithThreads(model, 0, nullptr, c.changes);
        const std::string eight = sliceWithThreads(model, 7, nullptr, c.changes);
        EXPECT_NE(alone.find(";LAYER:0\n"), std::string::npos);
        EXPECT_TRUE(alone == eight) << "the outputs differ; sizes " << alone.size() << " and " << eight.size();
    }
}

//! One ";LAYER:" block of a file: its number and its lines.
struct LayerBlock
{
    int number = -1;
    std::vector<std::string> lines;
};

std::vector<LayerBlock> layerBlocks(const std::string& gcode)
{
    std::vector<LayerBlock> blocks;
    std::istringstream lines(gcode);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            blocks.push_back(LayerBlock{ std::stoi(line.substr(7)), {} });
        }
        else if (line == ";End of Gcode")
        {
            break;
        }
        else if (! blocks.empty())
        {
            blocks.back().lines.push_back(line);
        }
    }
    return blocks;
}

/*!
 * The area enclosed by the outer walls of one layer (mm²): each
 * ";TYPE:WALL-OUTER" section is taken as closed loops, one per travel.
 */
double outerWallArea(const LayerBlock& block)
{
    double area = 0.0;
    bool in_outer_wall = false;
    std::vector<std::pair<double, double>> loop;
    std::pair<double, double> position{ 0.0, 0.0 };
    const auto close_loop = [&]()
    {
        double twice = 0.0;
        for (size_t i = 0; i < loop.size(); ++i)
        {
            const auto& a = loop[i];
            const auto& b = loop[(i + 1) % loop.size()];
            twice += a.first * b.second - b.first * a.second;
        }
        area += twice / 2.0;
        loop.clear();
    };
    for (const std::string& line : block.lines)
    {
        if (line.rfind(";TYPE:", 0) == 0)
        {
            if (in_outer_wall && loop.size() > 2)
            {
                close_loop();
            }
            loop.clear();
            in_outer_wall = line == ";TYPE:WALL-OUTER";
            continue;
        }
        const bool travel = line.rfind("G0 ", 0) == 0;
        const bool extrude = line.rfind("G1 ", 0) == 0 && word(line, 'E');
        if (! travel && ! (line.rfind("G1 ", 0) == 0))
        {
            continue;
        }
        const std::pair<double, double> next{ word(line, 'X').value_or(position.first), word(line, 'Y').value_or(position.second) };
        if (in_outer_wall)
        {
            if (travel || ! extrude)
            {
                if (loop.size() > 2)
                {
                    close_loop();
                }
                loop.assign(1, next);
            }
            else
            {
                if (loop.empty())
                {
                    loop.push_back(position);
                }
                loop.push_back(next);
            }
        }
        position = next;
    }
    if (in_outer_wall && loop.size() > 2)
    {
        close_loop();
    }
    return std::abs(area);
}

//! Whole-model slices through Slice, checked against what the model must give.
TEST(SliceEndToEnd, SolidModelsWriteEveryLayerWithWallsAndTheCubeItsArea)
{
    const struct
    {
        const char* path;
        double scale;
        int layers; //!< planes that cut the model: a 0.3 mm first layer, then 0.2 mm, each cut at its middle
    } cases[] = {
        { "polytopes/cube.ascii.stl", 10.0, 99 }, // 20 mm: planes at 0.15, 0.4, 0.6 … 19.8 mm
        { "objects/gearwheel.bin.stl", 1.0, 39 }, // 8 mm: … 7.8 mm
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const std::shared_ptr<TestModel> model = TestModel::fromStl(c.path, c.scale, 1);
        if (! model)
        {
            PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
        }
        std::string log;
        const std::string gcode = sliceWithThreads(model, 3, &log);
        expectConsistentFile(model, gcode, log);
        EXPECT_EQ(readBody(gcode).layer_count, c.layers);
        const std::vector<LayerBlock> blocks = layerBlocks(gcode);
        ASSERT_EQ(blocks.size(), static_cast<size_t>(c.layers));
        for (const LayerBlock& block : blocks)
        {
            EXPECT_NE(std::find(block.lines.begin(), block.lines.end(), ";TYPE:WALL-OUTER"), block.lines.end()) << "layer " << block.number << " has no outer wall";
            if (c.scale == 10.0)
            {
                // The outer wall's centre line runs half a line width inside the 20 mm square.
                const double area = outerWallArea(block);
                EXPECT_GE(area, (20.0 - 2 * 0.4) * (20.0 - 2 * 0.4)) << "layer " << block.number;
                EXPECT_LE(area, 20.0 * 20.0) << "layer " << block.number;
            }
        }
    }
}

//! The faces of an axis-aligned box (mm), outward wound.
std::vector<std::array<float, 9>> boxFaces(float x0, float y0, float z0, float x1, float y1, float z1)
{
    std::vector<std::array<float, 9>> faces;
    appendBoxFaces(x0, y0, z0, x1, y1, z1, faces);
    return faces;
}

//! A square pyramid of base \p side and height \p height (mm): its tip is too small to print.
std::shared_ptr<TestModel> pyramid(float side, float height)
{
    auto model = std::make_shared<TestModel>();
    const std::array<float, 3> a{ 0, 0, 0 }, b{ side, 0, 0 }, c{ side, side, 0 }, d{ 0, side, 0 }, top{ side / 2, side / 2, height };
    auto face = [](const std::array<float, 3>& p, const std::array<float, 3>& q, const std::array<float, 3>& r) {
        return std::array<float, 9>{ p[0], p[1], p[2], q[0], q[1], q[2], r[0], r[1], r[2] };
    };
    model->faces = { face(a, c, b), face(a, d, c), face(a, b, top), face(b, c, top), face(c, d, top), face(d, a, top) };
    return model;
}

std::shared_ptr<TestModel> boxes(const std::vector<std::array<float, 6>>& corners)
{
    auto model = std::make_shared<TestModel>();
    for (const auto& box : corners)
    {
        const std::vector<std::array<float, 9>> faces = boxFaces(box[0], box[1], box[2], box[3], box[4], box[5]);
        model->faces.insert(model->faces.end(), faces.begin(), faces.end());
    }
    return model;
}

//! Whether a block's lines extrude.
bool printsSomething(const LayerBlock& block)
{
    return std::any_of(block.lines.begin(), block.lines.end(), [](const std::string& line) { return line.rfind("G1 ", 0) == 0 && word(line, 'E') && (word(line, 'X') || word(line, 'Y')); });
}

TEST(SliceEndToEnd, TheLayerCountIsTheNumberOfLayerBlocksWhateverTheModelAndLayers)
{
    const struct
    {
        const char* name;
        std::shared_ptr<TestModel> model;
        std::map<std::string, std::string> changes;
        int bare_layers; //!< layers inside the print that print nothing
    } cases[] = {
        // The plane of the last layer of a whole number of layers lies above the cube.
        { "20 mm cube at 0.1 mm", boxes({ { 0, 0, 0, 20, 20, 20 } }), { { "layer_height", "0.1" } }, 0 },
        { "20 mm cube at 0.15 mm", boxes({ { 0, 0, 0, 20, 20, 20 } }), { { "layer_height", "0.15" } }, 0 },
        { "20 mm cube at 0.1 mm on 0.2 mm", boxes({ { 0, 0, 0, 20, 20, 20 } }), { { "layer_height", "0.1" }, { "layer_height_0", "0.2" } }, 0 },
        { "20.05 mm box at 0.1 mm", boxes({ { 0, 0, 0, 20, 20, 20.05f } }), { { "layer_height", "0.1" } }, 0 },
        { "20 mm cube, adaptive", boxes({ { 0, 0, 0, 20, 20, 20 } }), { { "adaptive_layer_height_enabled", "true" }, { "adaptive_layer_height_variation", "0.1" }, { "adaptive_layer_height_variation_step", "0.05" }, { "adaptive_layer_height_threshold", "0.2" } }, 0 },
        { "pyramid at 0.1 mm", pyramid(20, 10), { { "layer_height", "0.1" } }, 0 },
        { "pyramid, adaptive", pyramid(20, 10), { { "adaptive_layer_height_enabled", "true" }, { "adaptive_layer_height_variation", "0.1" }, { "adaptive_layer_height_variation_step", "0.05" }, { "adaptive_layer_height_threshold", "0.2" } }, 0 },
        { "20 mm cube on a raft", boxes({ { 0, 0, 0, 20, 20, 20 } }), { { "layer_height", "0.1" }, { "adhesion_type", "raft" }, { "raft_base_thickness", "0.3" }, { "raft_base_line_width", "0.8" }, { "raft_base_line_spacing", "1.6" }, { "raft_interface_layers", "1" }, { "raft_interface_thickness", "0.2" }, { "raft_interface_line_width", "0.4" }, { "raft_interface_line_spacing", "0.8" }, { "raft_surface_layers", "2" }, { "raft_surface_thickness", "0.2" }, { "raft_surface_line_width", "0.4" }, { "raft_surface_line_spacing", "0.4" }, { "raft_skin_thickness", "0.2" }, { "raft_skin_line_width", "0.4" }, { "raft_skin_line_spacing", "0.4" }, { "raft_margin", "5" }, { "raft_airgap", "0.3" }, { "raft_base_speed", "20" }, { "raft_interface_speed", "20" }, { "raft_surface_speed", "20" }, { "raft_skin_speed", "20" } }, 0 },
        // A box floating 1 mm above another: five layers between them print nothing.
        { "two boxes with a gap", boxes({ { 0, 0, 0, 20, 20, 5 }, { 0, 0, 6, 20, 20, 10 } }), {}, 5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string log;
        const std::string gcode = sliceWithThreads(c.model, 3, &log, c.changes);
        ASSERT_NE(gcode.find(";End of Gcode"), std::string::npos) << log.substr(log.find("[ERROR]") == std::string::npos ? 0 : log.find("[ERROR]"), 2000);
        const BodyFacts body = readBody(gcode);
        const std::vector<LayerBlock> blocks = layerBlocks(gcode);

        EXPECT_EQ(body.layer_count_lines, 1);
        EXPECT_EQ(body.layer_count, static_cast<int>(blocks.size())) << "the header counts other layers than the body holds";
        EXPECT_EQ(headerValue(gcode, "PRINT.TOTAL.LAYERS"), std::optional<double>(blocks.size()));
        const std::optional<double> print_time = headerValue(gcode, "PRINT.TIME");
        ASSERT_TRUE(print_time);
        EXPECT_NEAR(*print_time, body.last_time_elapsed, std::max(0.01 * *print_time, 0.01));

        // The model's layers follow the raft's (numbered below 0), from 0 on without a gap.
        const auto first = std::find_if(blocks.begin(), blocks.end(), [](const LayerBlock& block) { return block.number == 0; });
        ASSERT_NE(first, blocks.end());
        EXPECT_EQ(first != blocks.begin(), c.changes.count("adhesion_type") > 0);
        for (auto block = blocks.begin(); block != first; ++block)
        {
            EXPECT_LT(block->number, 0);
        }
        int bare = 0;
        for (auto block = first; block != blocks.end(); ++block)
        {
            ASSERT_EQ(block->number, block - first) << "layer " << block->number << " out of order";
            if (! printsSomething(*block))
            {
                ++bare;
                EXPECT_EQ(block->lines.size(), 1u) << "layer " << block->number << " prints nothing but holds more than its elapsed time";
            }
        }
        EXPECT_EQ(bare, c.bare_layers);
        EXPECT_TRUE(printsSomething(blocks.back())) << "the top layer " << blocks.back().number << " prints nothing";
    }
}

TEST(SliceEndToEnd, TheBunnysLayersOpenedByItsHolesArePrintedByDefaultAndWhenKept)
{
    const std::shared_ptr<TestModel> bunny = TestModel::fromStl("objects/bunny.bin.stl", 1000.0, 1);
    if (! bunny)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }

    // The mesh has holes in its sides, so a hundred layers around its middle
    // cut into outlines that stay open. Dropped, they once left those layers
    // empty and everything above them printing in the air. They are closed
    // across their gaps by default, and kept as they are on request: either
    // way every layer prints, each with its outer wall.
    for (const bool keep_open : { false, true })
    {
        SCOPED_TRACE(keep_open ? "kept open" : "default");
        std::string log;
        const std::map<std::string, std::string> changes = keep_open ? std::map<std::string, std::string>{ { "meshfix_keep_open_polygons", "true" } }
                                                                     : std::map<std::string, std::string>{};
        const std::string gcode = sliceWithThreads(bunny, 3, &log, changes);
        const BodyFacts body = readBody(gcode);
        EXPECT_GE(body.layer_count, 600); // 120.7 mm: a 0.3 mm first layer, then 0.2 mm
        EXPECT_EQ(body.layers.size(), static_cast<size_t>(body.layer_count));
        EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});
        const std::vector<LayerBlock> blocks = layerBlocks(gcode);
        EXPECT_EQ(blocks.size(), static_cast<size_t>(body.layer_count));
        for (const LayerBlock& block : blocks)
        {
            EXPECT_NE(std::find(block.lines.begin(), block.lines.end(), ";TYPE:WALL-OUTER"), block.lines.end()) << "layer " << block.number << " has no outer wall";
        }
    }
}

/*!
 * The 64-bit FNV-1a hash of G-code, with the date of the header (the day the
 * slice ran) left out so that the hash only changes with the output.
 */
std::string gcodeHash(const std::string& gcode)
{
    const std::string date_key = ";GENERATOR.BUILD_DATE:";
    const size_t date = gcode.find(date_key);
    const size_t date_end = date == std::string::npos ? date : gcode.find('\n', date);
    std::uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < gcode.size(); ++i)
    {
        if (date != std::string::npos && i == date + date_key.size())
        {
            i = date_end - 1;
            continue;
        }
        hash = (hash ^ static_cast<unsigned char>(gcode[i])) * 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

TEST(GcodeOutput, TheBunnyAtTheBenchmarkSettingsKeepsItsBytes)
{
    // The settings of bench/peer_compare. Work that is meant only to make the
    // engine faster must leave these bytes alone; a change meant to alter the
    // output records the new hash printed below.
    const char* recorded = "12e501d0d9165e4b";
    const std::shared_ptr<TestModel> model = TestModel::fromStl("objects/bunny.bin.stl", 1000.0, 1);
    if (! model)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    const std::map<std::string, std::string> changes = { { "meshfix_keep_open_polygons", "true" } };
    const std::string gcode = sliceWithThreads(model, 7, nullptr, changes);
    ASSERT_NE(gcode.find(";LAYER:0\n"), std::string::npos);
    EXPECT_EQ(gcodeHash(gcode), recorded) << "the bunny's G-code changed (" << gcode.size() << " bytes); if that is meant, record the new hash";
    EXPECT_TRUE(gcode == sliceWithThreads(model, 0, nullptr, changes)) << "one thread writes other bytes than eight";
}

/*!
 * The G-code of a model at the bundled printer's defaults (what a user of it
 * gets, and what bench/peer_compare times), with a pool of pool_threads
 * workers; fails the test on a key the definitions lack.
 */
std::string sliceAtBundledDefaults(const std::shared_ptr<TestModel>& model, std::size_t pool_threads, const std::map<std::string, std::string>& changes)
{
    std::map<std::string, std::string> kept_open = changes;
    kept_open["meshfix_keep_open_polygons"] = "true";
    std::string log;
    const std::string gcode = sliceBundledPrinter({ model }, kept_open, pool_threads, &log);
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
    return gcode;
}

/*!
 * The bunny's bytes at the bundled printer's defaults, without support, with
 * area support and with tree support. Work that is meant only to make the
 * engine faster must leave them alone, at any thread count; a change meant to
 * alter the output records the new hash printed. The supported bunnies are
 * sliced at half size (the same overhangs and branches in an eighth of the
 * work), so that a busy machine stays far from the tests' time limit.
 */
void expectBunnyAtBundledDefaults(const std::map<std::string, std::string>& changes, const char* recorded, double scale = 1000.0)
{
    const std::shared_ptr<TestModel> model = TestModel::fromStl("objects/bunny.bin.stl", scale, 1);
    if (! model)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    const std::string gcode = sliceAtBundledDefaults(model, 7, changes);
    // 120.7 mm at full size: a 0.3 mm first layer, then 0.2 mm ones.
    const int last_layer = static_cast<int>(std::lround((120.7 * scale / 1000.0 - 0.3) / 0.2));
    ASSERT_NE(gcode.find(";LAYER:" + std::to_string(last_layer) + "\n"), std::string::npos) << "the top layer " << last_layer << " is missing";
    ASSERT_NE(gcode.find(";End of Gcode\n"), std::string::npos);
    EXPECT_EQ(gcodeHash(gcode), recorded) << "the bunny's G-code changed (" << gcode.size() << " bytes); if that is meant, record the new hash";
    EXPECT_TRUE(gcode == sliceAtBundledDefaults(model, 0, changes)) << "one thread writes other bytes than eight";
}

TEST(GcodeOutput, TheBunnyAtTheBundledDefaultsKeepsItsBytes)
{
    expectBunnyAtBundledDefaults({}, "b5a938bf32df9936");
}

TEST(GcodeOutput, TheBunnyWithAreaSupportAtTheBundledDefaultsKeepsItsBytes)
{
    expectBunnyAtBundledDefaults({ { "support_enable", "true" } }, "d6fa68dc76aa24af", 500.0);
}

TEST(GcodeOutput, TheBunnyWithTreeSupportAtTheBundledDefaultsKeepsItsBytes)
{
    expectBunnyAtBundledDefaults({ { "support_enable", "true" }, { "support_structure", "tree" } }, "e9280fcccf3c01ba", 500.0);
}

TEST(GcodeOutput, ABookOfAThousandPagesOnOneSpineEdgeSlicesToFinishedGcodeWithWalls)
{
    // A thousand thin pages share one spine edge (testdata/make_book.py makes
    // the same model, 20 mm tall, for the command line): every page end could
    // stitch to every other one. The book is 1 mm tall, so that the later
    // stages, which pay for the pages' many crossings, stay quick.
    auto model = std::make_shared<TestModel>();
    for (int i = 0; i < 1000; ++i)
    {
        const double angle = M_PI * i / 1000;
        const float z = static_cast<float>(std::fmod(i * 0.6180339887498949, 1.0));
        model->faces.push_back({ 100.0f, 100.0f, 0.0f, 100.0f, 100.0f, 1.0f, static_cast<float>(100.0 + 30.0 * std::cos(angle)),
                                 static_cast<float>(100.0 + 30.0 * std::sin(angle)), z });
    }
    auto config = std::make_shared<DefinitionsSliceConfig>(PLYRA_DEFINITIONS_DIR, "plyra_p300");
    getThreadPool() = std::make_unique<ThreadPool>(3);
    std::ostringstream out;
    testing::internal::CaptureStderr();
    Slice(config, { model }, &out, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    getThreadPool().reset();
    const std::string gcode = out.str();
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
    ASSERT_NE(gcode.find(";End of Gcode\n"), std::string::npos) << log.substr(0, 2000);

    const BodyFacts body = readBody(gcode);
    ASSERT_GE(body.layer_count, 3); // 0.3 mm, then 0.2 mm layers up to 1 mm
    std::vector<int> expected(body.layer_count);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(body.layers, expected);
    EXPECT_EQ(body.problems, std::vector<std::string>{});
    EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});
    EXPECT_GT(body.extruded_mm, 10.0);
    // The pages fan 30 mm out over half a turn; the skirt, 3 mm out, adds a few mm all round.
    EXPECT_LE(body.max_x - body.min_x, 60.0 + 8.0);
    EXPECT_LE(body.max_y - body.min_y, 30.0 + 8.0);
    EXPECT_GE(body.max_x - body.min_x, 40.0);
    for (const LayerBlock& block : layerBlocks(gcode))
    {
        EXPECT_NE(std::find(block.lines.begin(), block.lines.end(), ";TYPE:WALL-OUTER"), block.lines.end()) << "layer " << block.number << " has no outer wall";
    }
}

/*!
 * Slices one single-extruder model the way the library entry does, but with
 * the writer's layer hand-off chosen by the test.
 */
std::string sliceWithHandOff(const std::shared_ptr<TestModel>& model, FffGcodeWriter::LayerHandOff hand_off)
{
    auto config = std::make_shared<MapConfig>();
    config->values = printerValues();
    config->fallback = "0";
    const SettingScope global{ -1, -1, -1 };
    FffProcessor processor;
    processor.setHostConfig(config, global);
    processor.gcode_writer.setLayerHandOff(hand_off);
    MeshGroup group;
    group.setHostConfig(config, global);
    group.extruders[0] = std::make_unique<ExtruderTrain>(0, &group);
    group.extruders[0]->setHostConfig(config, SettingScope{ 0, -1, -1 });
    group.extruders[0]->setSetting("extruder_nr", "0");
    group.extruders[0]->cacheSettings();
    PlyraMeshCollector collector(&group, config);
    collector.collect({ model });
    std::ostringstream gcode;
    gcode << std::fixed;
    processor.gcode_writer.setOutputStream(&gcode);
    group.finalize();
    testing::internal::CaptureStderr();
    processor.processMeshGroup(&group);
    processor.gcode_writer.finalize();
    testing::internal::GetCapturedStderr();
    return gcode.str();
}

TEST(GcodeOutput, TheLayerThreaderWritesWhatTheOrderedHandOffWrites)
{
    const std::shared_ptr<TestModel> model = TestModel::fromStl("polytopes/cube.ascii.stl", 10.0, 1);
    if (! model)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    getThreadPool() = std::make_unique<ThreadPool>(3);
    const std::string ordered = sliceWithHandOff(model, FffGcodeWriter::LayerHandOff::OrderedConsumer);
    const std::string threaded = sliceWithHandOff(model, FffGcodeWriter::LayerHandOff::LayerThreader);
    getThreadPool().reset();
    EXPECT_NE(ordered.find(";LAYER:98\n"), std::string::npos);
    EXPECT_TRUE(ordered == threaded) << "sizes " << ordered.size() << " and " << threaded.size();
}

TEST(GcodeOutput, AFailureWhileLayersArePlannedEndsTheSliceWithoutEndingTheHost)
{
    const std::shared_ptr<TestModel> model = TestModel::fromStl("polytopes/cube.ascii.stl", 10.0, 1);
    if (! model)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    // Read first by the layer planners on the pool threads.
    getThreadPool() = std::make_unique<ThreadPool>(3);
    GcodeSlice run;
    run.config->fault = MapConfig::Fault::Throws;
    run.config->fault_key = "travel_avoid_other_parts";
    run.models.push_back(model);
    run.run();
    getThreadPool().reset();
    EXPECT_NE(run.log.find("[ERROR] Unknown exception\n"), std::string::npos) << run.log.substr(0, 2000);
    EXPECT_NE(run.gcode.str().find(";LAYER_COUNT:"), std::string::npos);
    EXPECT_EQ(run.gcode.str().find(";End of Gcode"), std::string::npos); // the finishing step is skipped
}

} // namespace
} // namespace plyra::test
