// Whole-engine checks of the mesh planners: Slice of real models writes walls,
// skin, infill and travels; outer-wall seams line up with z-seam alignment;
// spiralize gives one rising wall.
#include "testsupport/models.h"
#include "plyra/slice.h"
#include "test_host.h"
#include "testsupport/ordinary_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace plyra::test
{
namespace
{

// What one run of the slicer leaves behind: the G-code the tests parse, and the stderr text they
// search for "[ERROR]".
struct Sliced
{
    std::string gcode;
    std::string log;
};

// Slices one model in-process and returns its output. The settings are layered, so an entry in
// extra wins over both the minimal and the ordinary printer values; a test passes only what it
// wants to differ.
Sliced slice(const std::shared_ptr<TestModel>& model, const std::map<std::string, std::string>& extra = {})
{
    auto config = std::make_shared<MapConfig>();
    config->values = MapConfig::minimalValues();
    for (const auto& [key, value] : ordinaryPrinterValues())
    {
        config->values[key] = value;
    }
    // This loop has to stay last, since each assignment overwrites what the earlier layers put
    // under the same key.
    for (const auto& [key, value] : extra)
    {
        config->values[key] = value;
    }
    config->fallback = "0";
    std::vector<std::shared_ptr<ISliceModel>> models{ model };
    std::ostringstream gcode;
    // The capture brackets only the Slice call. GoogleTest allows one stderr capture at a time, so
    // it must be ended below before slice() can run again, as the seam test does.
    testing::internal::CaptureStderr();
    Slice(config, models, &gcode, nullptr);
    Sliced result;
    result.log = testing::internal::GetCapturedStderr();
    result.gcode = gcode.str();
    return result;
}

//! The text of every ";LAYER:" section, in file order.
std::vector<std::string> layerTexts(const std::string& gcode)
{
    std::vector<std::string> layers;
    std::istringstream lines(gcode);
    for (std::string line; std::getline(lines, line);)
    {
        // rfind with position 0 matches only at the start of the line, so it works as a prefix
        // test. Lines before the first marker belong to no layer and are dropped.
        if (line.rfind(";LAYER:", 0) == 0)
        {
            layers.emplace_back();
        }
        else if (! layers.empty() && line.rfind(";End of Gcode", 0) == 0)
        {
            // Stopping here keeps the closing commands out of the last layer's text, where they
            // would otherwise count as that layer's moves.
            break;
        }
        if (! layers.empty())
        {
            // The marker line itself is kept, so each section begins with ";LAYER:" and any
            // command in it follows a newline. The bare-layer check relies on this when it
            // searches for "\nG".
            layers.back() += line + "\n";
        }
    }
    return layers;
}

// Reads the number behind a parameter letter, or nothing if the line lacks that letter. For "G1
// X10.5 E2 ;X3" and 'X' the comment is cut off first, then the word after the first space gives
// 10.5. The command word itself is never examined, because only letters right after a space count.
std::optional<double> word(const std::string& line, char letter)
{
    const std::string command = line.substr(0, line.find(';'));
    for (size_t position = command.find(' '); position != std::string::npos; position = command.find(' ', position + 1))
    {
        if (position + 1 < command.size() && command[position + 1] == letter)
        {
            return std::stod(command.substr(position + 2));
        }
    }
    return std::nullopt;
}

// A nozzle position in the XY plane, in the coordinates of the G-code.
struct Point
{
    double x;
    double y;
};

//! Per layer, where each outer wall starts: the position when the first move after ";TYPE:WALL-OUTER" begins.
std::vector<std::vector<Point>> outerWallStarts(const std::string& gcode)
{
    std::vector<std::vector<Point>> result;
    std::istringstream lines(gcode);
    // Carried across layer and type markers, because a move names only the axes it changes.
    Point position{ 0, 0 };
    bool in_outer_wall = false;
    bool start_taken = false;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            result.emplace_back();
        }
        else if (line.rfind(";TYPE:", 0) == 0)
        {
            in_outer_wall = line == ";TYPE:WALL-OUTER";
            start_taken = false;
        }
        else if (line.rfind("G0 ", 0) == 0 || line.rfind("G1 ", 0) == 0)
        {
            // Extrusion alone is not enough: a G1 with E but neither X nor Y, such as a
            // retraction, draws no wall and must not use up the start.
            const bool extrudes = line.rfind("G1 ", 0) == 0 && word(line, 'E').has_value() && (word(line, 'X') || word(line, 'Y'));
            if (in_outer_wall && extrudes && ! start_taken && ! result.empty())
            {
                // Recorded before position is updated, so it is the point the move leaves from.
                // After "G0 X5 Y3", the line "G1 X7 Y3 E0.1" yields (5, 3). Each
                // ";TYPE:WALL-OUTER" marker gives at most one start.
                result.back().push_back(position);
                start_taken = true;
            }
            position.x = word(line, 'X').value_or(position.x);
            position.y = word(line, 'Y').value_or(position.y);
        }
    }
    return result;
}

//! A closed cylinder of 64 sides standing on z = 0 (millimetres).
std::shared_ptr<TestModel> cylinder(float radius, float height)
{
    auto model = std::make_shared<TestModel>();
    const int sides = 64;
    // Each step adds four triangles: a bottom wedge, a top wedge and two halves of the side
    // rectangle. The vertex order makes the normals point outwards, so swapping two corners would
    // turn a face inside out.
    for (int i = 0; i < sides; ++i)
    {
        const double a0 = 2.0 * M_PI * i / sides;
        const double a1 = 2.0 * M_PI * (i + 1) / sides;
        const float x0 = static_cast<float>(radius * std::cos(a0)), y0 = static_cast<float>(radius * std::sin(a0));
        const float x1 = static_cast<float>(radius * std::cos(a1)), y1 = static_cast<float>(radius * std::sin(a1));
        model->faces.push_back({ 0, 0, 0, x1, y1, 0, x0, y0, 0 }); // bottom, facing down
        model->faces.push_back({ 0, 0, height, x0, y0, height, x1, y1, height }); // top
        model->faces.push_back({ x0, y0, 0, x1, y1, 0, x1, y1, height });
        model->faces.push_back({ x0, y0, 0, x1, y1, height, x0, y0, height });
    }
    return model;
}

// Both models go through the same checks, which look for type markers in each layer's text rather
// than for exact coordinates.
TEST(MeshPlannersSlice, RealModelsGetWallsSkinInfillAndTravelsOnTheirLayers)
{
    for (const auto& [path, scale] : { std::pair<const char*, double>{ "objects/gearwheel.bin.stl", 1.0 }, { "objects/bunny.bin.stl", 1000.0 } })
    {
        SCOPED_TRACE(path);
        const std::shared_ptr<TestModel> model = TestModel::fromStl(path, scale, 1);
        if (! model)
        {
            PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
        }
        const Sliced sliced = slice(model);
        EXPECT_EQ(sliced.log.find("[ERROR]"), std::string::npos) << sliced.log.substr(0, 2000);
        const std::vector<std::string> layers = layerTexts(sliced.gcode);
        // Fatal on purpose: front() and the middle index below need a non-empty list.
        ASSERT_GT(layers.size(), 10u);
        size_t printing_layers = 0;
        size_t bare_layers = 0;
        for (size_t layer_nr = 0; layer_nr < layers.size(); ++layer_nr)
        {
            const std::string& text = layers[layer_nr];
            if (text.find(";TYPE:") == std::string::npos)
            {
                // The bunny's mesh leaves layers without a closed outline: their
                // blocks keep the layer's place in the file and move nothing.
                EXPECT_EQ(text.find("\nG"), std::string::npos) << "layer " << layer_nr;
                ++bare_layers;
                continue;
            }
            ++printing_layers;
            EXPECT_NE(text.find(";TYPE:WALL-OUTER"), std::string::npos) << "layer " << layer_nr;
            EXPECT_NE(text.find(";TYPE:WALL-INNER"), std::string::npos) << "layer " << layer_nr;
            EXPECT_NE(text.find("G0 "), std::string::npos) << "layer " << layer_nr;
        }
        EXPECT_EQ(printing_layers + bare_layers, layers.size());
        // Bounds how many layers may be bare. The division is in integers, so 11 layers give 8 and
        // at least 9 must print.
        EXPECT_GT(printing_layers, layers.size() * 3 / 4);
        // Solid bottom, sparse middle.
        EXPECT_NE(layers.front().find(";TYPE:SKIN"), std::string::npos);
        EXPECT_NE(layers[layers.size() / 2].find(";TYPE:FILL"), std::string::npos);
    }
}

TEST(MeshPlannersSlice, AlignedRandomSeamsOfACylinderLineUp)
{
    // Returns the largest XY distance between the wall starts of neighbouring layers. The first
    // pair compared is layers 1 and 2, so a jump from layer 0 does not count.
    const auto maxStep = [](const std::map<std::string, std::string>& settings) {
        const Sliced sliced = slice(cylinder(10.0f, 6.0f), settings);
        const std::vector<std::vector<Point>> starts = outerWallStarts(sliced.gcode);
        double worst = 0.0;
        size_t compared = 0;
        for (size_t layer = 2; layer < starts.size(); ++layer)
        {
            // With no start or several there is no single seam to pair up, so the step is skipped.
            if (starts[layer].size() != 1 || starts[layer - 1].size() != 1)
            {
                continue;
            }
            ++compared;
            worst = std::max(worst, std::hypot(starts[layer][0].x - starts[layer - 1][0].x, starts[layer][0].y - starts[layer - 1][0].y));
        }
        // Without this, a run in which every pair was skipped would return 0 and pass the
        // alignment limit. It is an EXPECT because fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_GT(compared, 20u);
        return worst;
    };
    // At radius 10 one of the 64 sides is about 0.98 mm long, so the limit is roughly half a side.
    EXPECT_LT(maxStep({ { "z_seam_type", "random" }, { "enable_z_seam_alignment", "true" } }), 0.5);
    // Without the alignment, random seams wander round the cylinder.
    EXPECT_GT(maxStep({ { "z_seam_type", "random" }, { "enable_z_seam_alignment", "false" } }), 2.0);
}

// Checks the layers above the solid bottom one by one: no inner wall, no infill, and a Z that
// climbs during the extruding moves.
TEST(MeshPlannersSlice, SpiralizedCylinderIsOneContinuouslyRisingWall)
{
    const Sliced sliced = slice(cylinder(10.0f, 6.0f), { { "magic_spiralize", "true" } });
    EXPECT_EQ(sliced.log.find("[ERROR]"), std::string::npos) << sliced.log.substr(0, 2000);
    const std::vector<std::string> layers = layerTexts(sliced.gcode);
    ASSERT_GT(layers.size(), 10u);
    const size_t bottom_layers = 4; // ordinary printer
    // The top layer's wall tapers off after the spiral and stays at the height
    // the spiral reached; only what that layer prints after the wall is left out.
    for (size_t layer_nr = bottom_layers + 1; layer_nr < layers.size(); ++layer_nr)
    {
        const bool top = layer_nr + 1 == layers.size();
        // The + 1 moves the search past the outer wall's own marker to the next type. If no type
        // follows, find returns npos and substr keeps the whole layer.
        const std::string text = top ? layers[layer_nr].substr(0, layers[layer_nr].find(";TYPE:", layers[layer_nr].find(";TYPE:WALL-OUTER") + 1)) : layers[layer_nr];
        SCOPED_TRACE("layer " + std::to_string(layer_nr));
        EXPECT_EQ(text.find(";TYPE:WALL-INNER"), std::string::npos);
        EXPECT_EQ(text.find(";TYPE:FILL"), std::string::npos);
        // Z rises with the extrusion, never falls, over many heights per layer.
        std::istringstream lines(text);
        // Starts empty for each layer, so the first Z only sets the reference and heights are not
        // compared across a layer change.
        std::optional<double> last_z;
        size_t rises = 0;
        for (std::string line; std::getline(lines, line);)
        {
            // Only G1 lines that carry a Z are judged; G0 travels may change height freely.
            if (line.rfind("G1 ", 0) != 0 || ! word(line, 'Z'))
            {
                continue;
            }
            const double z = *word(line, 'Z');
            if (last_z)
            {
                EXPECT_GE(z, *last_z - 1e-9) << line;
                rises += z > *last_z ? 1 : 0;
            }
            last_z = z;
        }
        // Equal heights pass the check above, so this count is what proves a gradual climb: a
        // single step per layer would give far fewer rises.
        EXPECT_GT(rises, 10u);
    }
}

} // namespace
} // namespace plyra::test
