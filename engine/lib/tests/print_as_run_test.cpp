// Whole slices at the bundled printer's defaults read as the printer runs
// them, move by move: no travel over air without a retraction (and a hop
// where asked) on plates of several parts; the filament a printer pushes and
// the heights it reaches are the same whatever modes the start code leaves;
// the bed's temperatures per layer; ironing, which is not carried out, named.
#include "ordinary_slice.h"
#include "testsupport/models.h"
#include "testsupport/printer_reading.h"
#include "testsupport/solid_faces.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace plyra::test
{
namespace
{

//! The G-code of `model` at the bundled printer's defaults with `changes`; `log` gets what the engine logged.
std::string sliceBundled(const std::shared_ptr<TestModel>& model, const std::map<std::string, std::string>& changes, std::string* log = nullptr)
{
    return sliceBundledPrinter({ model }, changes, 3, log);
}

//! Two 20 mm cubes 40 mm apart, one mesh.
std::shared_ptr<TestModel> twoCubes()
{
    auto model = std::make_shared<TestModel>();
    appendBoxFaces(0, 0, 0, 20, 20, 20, model->faces);
    appendBoxFaces(60, 0, 0, 80, 20, 20, model->faces);
    return model;
}

//! A plate of 3 x 3 gear wheels (stl-models) 5 mm apart, one mesh; null without the models.
std::shared_ptr<TestModel> gearPlate()
{
    const std::shared_ptr<TestModel> gear = TestModel::fromStl("objects/gearwheel.bin.stl", 1.0, 1);
    if (! gear)
    {
        return nullptr;
    }
    auto plate = std::make_shared<TestModel>();
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            for (std::array<float, 9> face : gear->faces)
            {
                for (int corner = 0; corner < 3; ++corner)
                {
                    face[static_cast<size_t>(corner * 3)] += 47.0f * static_cast<float>(i);
                    face[static_cast<size_t>(corner * 3 + 1)] += 47.0f * static_cast<float>(j);
                }
                plate->faces.push_back(face);
            }
        }
    }
    return plate;
}

std::string listed(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
    {
        text += line + "\n";
    }
    return text;
}

struct AirCase
{
    std::map<std::string, std::string> changes;
    bool hop;
};

//! Combing in each mode, hops always or on collisions, firmware retraction, relative extrusion, retracting while travelling.
const std::vector<AirCase>& airCases()
{
    static const std::vector<AirCase> cases = {
        { {}, false },
        { { { "retraction_combing", "off" } }, false },
        { { { "retraction_combing", "noskin" }, { "travel_avoid_other_parts", "false" } }, false },
        { { { "retraction_hop_enabled", "true" } }, true },
        { { { "retraction_hop_enabled", "true" }, { "retraction_hop_only_when_collides", "true" } }, false },
        { { { "machine_firmware_retract", "true" }, { "relative_extrusion", "true" } }, false },
        { { { "enable_retract_while_traveling", "true" }, { "retraction_min_travel", "10" } }, false },
    };
    return cases;
}

/*!
 * Slices the plate with each set of changes and expects every travel over
 * air retracted (and hopped when the changes ask), and at least
 * `min_air_travels_per_layer` such travels a layer: the parts stand apart.
 */
void expectRetractedOverAir(const std::shared_ptr<TestModel>& plate, const char* plate_name, int layers, int min_air_travels_per_layer, const std::vector<AirCase>& cases)
{
    for (const AirCase& c : cases)
    {
        std::string name = plate_name;
        for (const auto& [key, value] : c.changes)
        {
            name += " " + key + "=" + value;
        }
        std::string log;
        const std::string gcode = sliceBundled(plate, c.changes, &log);
        ASSERT_NE(gcode.find(";LAYER:" + std::to_string(layers - 1) + "\n"), std::string::npos) << name << "\n" << log.substr(0, 2000);
        AirTravelLimits limits;
        limits.expect_hop = c.hop;
        limits.min_travel = c.changes.count("retraction_min_travel") ? 10.0 : 0.8;
        const AirTravelReport report = travelsOverAir(readAsPrinter(gcode, "E"), limits);
        EXPECT_GE(report.air_travels, layers * min_air_travels_per_layer) << name;
        EXPECT_EQ(report.retracted, report.air_travels) << name << "\n" << listed(report.problems);
        EXPECT_TRUE(report.problems.empty()) << name << "\n" << listed(report.problems);
    }
}

TEST(PrintAsRun, EveryTravelOverAirBetweenTwoCubesRetracts)
{
    expectRetractedOverAir(twoCubes(), "two cubes", 100, 1, airCases());
}

TEST(PrintAsRun, EveryTravelOverAirOnAPlateOfGearsRetracts)
{
    const std::shared_ptr<TestModel> plate = gearPlate();
    if (! plate)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    // 8 mm tall: 40 layers, nine gears, so at least eight crossings a layer.
    // The combing modes and the hop; the cubes try the rest.
    expectRetractedOverAir(plate, "nine gears", 40, 8, { airCases()[0], airCases()[1], airCases()[3] });
}

TEST(PrintAsRun, EveryTravelOverAirToAPillarTooThinToCombInRetracts)
{
    // A part with no room to comb inside it that a layer prints first: the
    // travel from the layer before must retract on its way there, wherever
    // the layer goes next.
    // Nor may the nozzle leave a thinner pillar 1 mm from the cube for a
    // point inside the cube before that travel.
    const struct
    {
        double gap, width; // mm
    } pillars[] = { { 3.0, 1.0 }, { 1.0, 0.45 } };
    for (const auto& pillar : pillars)
    {
        auto plate = std::make_shared<TestModel>();
        appendBoxFaces(0, 0, 0, 10, 10, 3, plate->faces);
        appendBoxFaces(10 + pillar.gap, 4, 0, 10 + pillar.gap + pillar.width, 4 + pillar.width, 3, plate->faces);
        const std::string name = "a cube and a pillar " + std::to_string(pillar.width) + " mm wide " + std::to_string(pillar.gap) + " mm away";
        expectRetractedOverAir(plate, name.c_str(), 15, 1, { airCases()[0], airCases()[3], airCases()[6] });
    }
    // From one such pillar to another: neither has room to comb in.
    auto plate = std::make_shared<TestModel>();
    appendBoxFaces(0, 0, 0, 10, 10, 3, plate->faces);
    appendBoxFaces(20, 4, 0, 20.45, 4.45, 3, plate->faces);
    appendBoxFaces(23.45, 4, 0, 23.9, 4.45, 3, plate->faces);
    expectRetractedOverAir(plate, "a cube and two thin pillars 3 mm apart", 15, 2, { airCases()[0], airCases()[2] });
}

TEST(PrintAsRun, EveryTravelOverAirToTheSpiralOfAVaseOfTwoPartsRetracts)
{
    // One part spirals, the other is printed before it on each layer.
    auto plate = std::make_shared<TestModel>();
    appendBoxFaces(0, 0, 0, 10, 10, 4, plate->faces);
    appendBoxFaces(0, 30, 0, 3, 33, 4, plate->faces);
    expectRetractedOverAir(plate, "a vase of two parts", 20, 1, { { { { "magic_spiralize", "true" } }, false } });
}

//! The filament (mm) the printer pushes in the layers and the highest extrusion's height (mm).
std::pair<double, double> filamentAndHeight(const std::string& gcode)
{
    const std::vector<PrinterMove> moves = readAsPrinter(gcode, "E");
    double highest = 0.0;
    for (const PrinterMove& move : moves)
    {
        highest = move.layer >= 0 && move.extrudes() ? std::max(highest, move.z1) : highest;
    }
    return { filamentOfLayers(moves), highest };
}

TEST(PrintAsRun, StartCodesThatChangeModesLeaveThePrinterInTheModesOfTheMoves)
{
    // Printers' own start codes switch to relative extrusion for a purge
    // line, lift in relative positioning, or set the E axis: the printer must
    // push the filament and reach the heights it does after the bundled start
    // code, not metres more.
    auto cube = std::make_shared<TestModel>();
    appendBoxFaces(0, 0, 0, 20, 20, 10, cube->faces);
    const char* start_codes[] = { "G28\nM83\nG1 Z5 F3000", "G28\nM82\nG1 Z5 F3000", "G28\nG91\nG1 Z5 F3000", "G28\nG20\nG1 Z0.2 F3000", "G28\nG1 X5 Y5 E12 F1500" };
    for (const char* relative : { "false", "true" })
    {
        for (const char* wire : { "false", "true" })
        {
            // Without retraction nothing else sets the E axis after the start code.
            std::map<std::string, std::string> changes = { { "relative_extrusion", relative }, { "retraction_enable", "false" }, { "wireframe_enabled", wire } };
            const std::pair<double, double> reference = filamentAndHeight(sliceBundled(cube, changes));
            ASSERT_GT(reference.first, 10.0);
            ASSERT_GT(reference.second, 5.0);
            for (const char* start_code : start_codes)
            {
                changes["machine_start_gcode"] = start_code;
                const std::pair<double, double> print = filamentAndHeight(sliceBundled(cube, changes));
                const std::string name = std::string(start_code) + ", relative_extrusion=" + relative + ", wireframe_enabled=" + wire;
                EXPECT_NEAR(print.first, reference.first, 0.01) << name;
                EXPECT_NEAR(print.second, reference.second, 0.001) << name;
            }
        }
    }
}

//! The bed temperature commands of a G-code with the layer they are written in (-1 before the first).
std::vector<std::pair<int, std::string>> bedCommands(const std::string& gcode)
{
    std::vector<std::pair<int, std::string>> commands;
    std::istringstream lines(gcode);
    int layer = -1;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            layer = std::stoi(line.substr(7));
        }
        else if (line.rfind("M140 ", 0) == 0 || line.rfind("M190 ", 0) == 0)
        {
            commands.emplace_back(layer, line);
        }
    }
    return commands;
}

TEST(PrintAsRun, TheBedHeatsForTheFirstLayerThenToItsOwnTemperatureAndNotAtAllWithoutAHeatedBed)
{
    auto cube = std::make_shared<TestModel>();
    appendBoxFaces(0, 0, 0, 20, 20, 2, cube->faces);
    using Commands = std::vector<std::pair<int, std::string>>;
    const struct
    {
        std::map<std::string, std::string> changes;
        Commands expected;
    } cases[] = {
        { { { "material_bed_temperature_layer_0", "70" }, { "material_bed_temperature", "55" } }, { { -1, "M140 S70" }, { -1, "M190 S70" }, { 1, "M140 S55" } } },
        { { { "material_bed_temperature_layer_0", "60" }, { "material_bed_temperature", "60" } }, { { -1, "M140 S60" }, { -1, "M190 S60" } } },
        { { { "machine_heated_bed", "false" } }, {} },
    };
    for (const auto& c : cases)
    {
        std::map<std::string, std::string> changes = c.changes;
        changes["machine_end_gcode"] = "M84"; // the bundled end code turns the bed off itself
        const std::string gcode = sliceBundled(cube, changes);
        ASSERT_NE(gcode.find(";LAYER:5\n"), std::string::npos);
        EXPECT_EQ(bedCommands(gcode), c.expected) << c.changes.begin()->first << "=" << c.changes.begin()->second;
        EXPECT_EQ(gcode.find(";PRINT.BUILD_TEMPERATURE:0.00000\n") != std::string::npos, c.expected.empty());
    }
}

TEST(PrintAsRun, IroningIsLoggedAsNotCarriedOut)
{
    auto cube = std::make_shared<TestModel>();
    appendBoxFaces(0, 0, 0, 20, 20, 2, cube->faces);
    cube->settings["ironing_enabled"] = "true";
    std::string log;
    const std::string gcode = sliceBundled(cube, {}, &log);
    ASSERT_NE(gcode.find(";End of Gcode"), std::string::npos);
    EXPECT_NE(log.find("[WARNING] The setting ironing_enabled is on in mesh group 0, but it has no effect: this engine lays no ironing lines"), std::string::npos) << log;
}

} // namespace
} // namespace plyra::test
