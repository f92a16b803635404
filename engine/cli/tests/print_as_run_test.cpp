// The command line's G-code read as the printer runs it, move by move: two
// cubes apart retract over the air between them, and a start code that
// switches the printer's modes changes nothing of what it prints. A setting
// it does not carry out is named.
#include "cli_test_support.h"

#include "testsupport/printer_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plyra::test
{
namespace
{

TEST(PrintAsRun, TwoCubesApartRetractOverTheAirBetweenThem)
{
    const std::string dir = scratchDir();
    // Two 20 mm cubes, at X 0 to 20 and X 60 to 80, leave 40 mm of air between them.
    writeFile(dir + "/two.stl", boxesStl({ { 0, 0, 0, 20, 20, 20 }, { 60, 0, 0, 80, 20, 20 } }));
    // Both passes write the same two.gcode; the exit code is asserted before the file is read, so
    // a failed second run cannot be judged by the first run's output.
    for (const std::vector<std::string>& changes : { std::vector<std::string>{}, std::vector<std::string>{ "-s", "retraction_hop_enabled=true" } })
    {
        std::vector<std::string> arguments = { "slice", "-j", bundledPrinter(), "-o", dir + "/two.gcode" };
        arguments.insert(arguments.end(), changes.begin(), changes.end());
        arguments.insert(arguments.end(), { "-l", dir + "/two.stl" });
        const RunResult run = runInProcess(arguments);
        ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
        AirTravelLimits limits;
        // Any extra setting is taken to mean hops, which holds only while the hop setting is the
        // single change listed above.
        limits.expect_hop = ! changes.empty();
        const AirTravelReport report = travelsOverAir(readAsPrinter(readFile(dir + "/two.gcode"), "E"), limits);
        // A lower bound, since a layer may cross the gap more than once; the two equalities below
        // then demand that every such crossing retracts, and that all or none of them hop.
        EXPECT_GE(report.air_travels, 100) << "from one cube to the other on each of the 100 layers";
        EXPECT_EQ(report.retracted, report.air_travels);
        EXPECT_EQ(report.hopped, limits.expect_hop ? report.air_travels : 0);
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    }
}

TEST(PrintAsRun, AStartCodeInRelativeExtrusionChangesNothingOfThePrint)
{
    const std::string dir = scratchDir();
    // Slices the cube with absolute extrusion plus the given changes and returns the filament the
    // printer would feed in its layers. The exit code uses EXPECT because ASSERT returns without a
    // value, which a lambda returning a double cannot do.
    auto filament = [&](const std::vector<std::string>& changes) {
        std::vector<std::string> arguments = { "slice", "-j", bundledPrinter(), "-o", dir + "/cube.gcode", "-s", "relative_extrusion=false" };
        arguments.insert(arguments.end(), changes.begin(), changes.end());
        arguments.insert(arguments.end(), { "-l", calibrationCube() });
        const RunResult run = runInProcess(arguments);
        EXPECT_EQ(run.exit_code, 0) << tail(run.standard_error);
        return filamentOfLayers(readAsPrinter(readFile(dir + "/cube.gcode"), "E"));
    };
    const double plain = filament({});
    // Guards the comparisons below: two prints without filament would also agree.
    ASSERT_GT(plain, 1000.0);
    // M83 makes the printer read E as relative. Were that mode still on in the layers, absolute
    // values E1, E2, E3 would feed 6 mm instead of 3.
    EXPECT_NEAR(filament({ "-s", "machine_start_gcode=G28\nM83\nG1 Z5 F3000" }), plain, 0.01);
    // G91 makes the axes relative. This pair has retraction off, so it is compared with its own
    // run under the same settings rather than with plain.
    EXPECT_NEAR(filament({ "-s", "machine_start_gcode=G28\nG91\nG1 Z5 F3000", "-e0", "-s", "retraction_enable=false" }), filament({ "-e0", "-s", "retraction_enable=false" }), 0.01);
}

TEST(PrintAsRun, IroningIsNamedAsNotCarriedOutWhereverItIsGiven)
{
    const std::string dir = scratchDir();
    const std::string line = "[WARNING] The setting ironing_enabled is on in mesh group 0, but it has no effect: this engine lays no ironing lines";
    // The setting goes before -l in the first pass and after it in the second, where it belongs to
    // the model; the expected warning names mesh group 0 both times, and just once.
    for (const bool for_the_model : { false, true })
    {
        std::vector<std::string> arguments = { "slice", "-j", bundledPrinter(), "-o", dir + "/cube.gcode" };
        const std::vector<std::string> ironing = { "-s", "ironing_enabled=true" };
        if (! for_the_model)
        {
            arguments.insert(arguments.end(), ironing.begin(), ironing.end());
        }
        arguments.insert(arguments.end(), { "-l", calibrationCube() });
        if (for_the_model)
        {
            arguments.insert(arguments.end(), ironing.begin(), ironing.end());
        }
        const RunResult run = runInProcess(arguments);
        ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
        EXPECT_EQ(countOccurrences(run.standard_error, line), 1) << tail(run.standard_error);
    }
    // The counterpart without the setting: only the start of the message is searched for, so a
    // warning about any mesh group would be found.
    const RunResult plain = runInProcess({ "slice", "-j", bundledPrinter(), "-o", dir + "/cube.gcode", "-l", calibrationCube() });
    EXPECT_EQ(plain.standard_error.find("The setting ironing_enabled is on"), std::string::npos);
}

} // namespace
} // namespace plyra::test
