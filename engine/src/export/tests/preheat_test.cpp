// Tests of the nozzle heating model.
#include "export/preheat.h"

#include "utils/engine_build.h"
#include "testsupport/gcode_export_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plyra
{

namespace
{

// Checks how long nozzles take to heat and cool, which coefficients each extruder gets, and how
// temperatures and warm-up points are derived from them. Each test fills in printer settings first
// and then builds a Preheat from them, because the configuration is worked out from the settings
// at that moment. The engine build is shared state that also affects the result, so it too has to
// be chosen before the Preheat is built. Expected times are mostly computed from the model's own
// coefficients, so those tests check the formula and not the tuning.
Preheat makePreheat(test::PrinterSettings& settings)
{
    Preheat preheat;
    preheat.setConfig(settings.global, settings.list());
    return preheat;
}

} // namespace

TEST(Preheat, HeatingIsLinearThenFollowsTheSquareRootApproach)
{
    test::PrinterSettings settings(1);
    settings.global.setSetting("material_print_temperature", "380");
    const Preheat preheat = makePreheat(settings);
    const Preheat::Config& config = preheat.getConfig(0);
    const double heat = config.heat_up_time_per_degree.idle;
    const double k = config.heat_up_sqrt_coefficient.idle;

    // Of the 180 degrees, the first 130 (200 to 330) take linear time, and the last 50 follow the
    // square root.
    EXPECT_NEAR(preheat.getTimeToChangeTemperature(0, 200, 380, false), 130 * heat + std::sqrt(50 / k), 1e-9);
    // Starting 30 degrees below the target, the whole change lies in the square root part, so no
    // linear term appears.
    EXPECT_NEAR(preheat.getTimeToChangeTemperature(0, 350, 380, false), std::sqrt(30 / k), 1e-9);
    // Cooling is linear all the way, here 80 degrees at the rate for printing, which the last
    // argument selects.
    EXPECT_NEAR(preheat.getTimeToChangeTemperature(0, 380, 300, true), 80 * config.cool_down_time_per_degree.printing, 1e-9);
    EXPECT_EQ(preheat.getTimeToChangeTemperature(0, 250, 250, false), 0.0);
    // A difference of a millionth of a degree must give exactly zero, not a very small time.
    EXPECT_EQ(preheat.getTimeToChangeTemperature(0, 250.0, 250.000001, false), 0.0);
}

// The family is recognised from PEEK or PEKK inside a longer material name. For the first two
// trains the coefficient depends on the family; the machine name matters for the other materials.
TEST(Preheat, CoefficientsFollowMaterialFamilyAndPrinterModel)
{
    test::PrinterSettings settings(3);
    settings.global.setSetting("machine_name", "Velox 730 dual");
    settings.trains[0]->setSetting("material_name", "Carbon PEEK-CF 30");
    settings.trains[1]->setSetting("material_name", "PETG");
    settings.trains[2]->setSetting("material_name", "VICTREX PEEK");
    const Preheat large = makePreheat(settings);
    EXPECT_EQ(large.getConfig(0).heat_up_sqrt_coefficient.idle, 0.04); // PEEK family
    EXPECT_EQ(large.getConfig(1).heat_up_sqrt_coefficient.idle, 0.0765); // other material, large model
    // Trains beyond the second get real coefficients, never zeros.
    EXPECT_EQ(large.getConfig(2).heat_up_sqrt_coefficient.idle, 0.0765);
    // The heating time divides by the coefficient under a square root, so a zero coefficient would
    // make it infinite.
    EXPECT_GT(large.getTimeToChangeTemperature(2, 20, 200, false), 0.0);
    EXPECT_TRUE(std::isfinite(GCodeExport::temperatureAfterTime(2, large, 150, 3, true)));

    // The settings object is reused, so the names of the first and third trains still apply; only
    // the machine and the second material change.
    settings.global.setSetting("machine_name", "Velox 420");
    settings.trains[1]->setSetting("material_name", "PEKK blend");
    const Preheat other = makePreheat(settings);
    EXPECT_EQ(other.getConfig(0).heat_up_sqrt_coefficient.idle, 0.04);
    EXPECT_EQ(other.getConfig(1).heat_up_sqrt_coefficient.idle, 0.0385); // PEEK family, second nozzle
    EXPECT_EQ(other.getConfig(2).heat_up_sqrt_coefficient.idle, 0.0512);
    EXPECT_EQ(other.getConfig(0).min_time_window, 2.5);
    EXPECT_EQ(other.getConfig(0).pre_heating_time, -1);
}

// The machine name and material are the same for both builds, so the differences come from the
// build alone. The library build ignores the window settings of 15 and -3 and keeps 2.5.
TEST(Preheat, CommandLineBuildHasNoModelTuningAndReadsItsOwnWindow)
{
    test::PrinterSettings settings(2);
    settings.global.setSetting("machine_name", "Velox 730 dual");
    settings.trains[1]->setSetting("material_name", "PETG");
    settings.trains[0]->setSetting("machine_min_cool_heat_time_window", "15");
    settings.trains[1]->setSetting("machine_min_cool_heat_time_window", "-3");
    setEngineBuild(EngineBuild::CommandLine);
    const Preheat command_line = makePreheat(settings);
    // Switching back before the second Preheat is built also leaves the library build selected for
    // tests that run later in the same process. The first Preheat keeps the values it was built
    // with.
    setEngineBuild(EngineBuild::Library);
    const Preheat library = makePreheat(settings);

    EXPECT_EQ(library.getConfig(1).heat_up_sqrt_coefficient.idle, 0.0765); // large model
    EXPECT_NE(command_line.getConfig(1).heat_up_sqrt_coefficient.idle, 0.0765);
    EXPECT_EQ(library.getConfig(0).min_time_window, 2.5);
    EXPECT_EQ(command_line.getConfig(0).min_time_window, 15.0);
    EXPECT_EQ(command_line.getConfig(1).min_time_window, 0.0) << "a negative window counts as none";
}

TEST(Preheat, TemperatureForFlowFollowsTheGraph)
{
    test::PrinterSettings settings(1);
    settings.global.setSetting("material_flow_dependent_temperature", "true");
    settings.global.setSetting("material_flow_temp_graph", "[[1.0,200],[3.0,220],[3.0,230]]");
    const Preheat preheat = makePreheat(settings);
    // Flow 2.0 lies halfway between the points at 1.0 and 3.0, so the result is halfway between
    // 200 and 220.
    EXPECT_DOUBLE_EQ(preheat.getTemperatureForFlow(0, 2.0, false), 210.0);
    EXPECT_DOUBLE_EQ(preheat.getTemperatureForFlow(0, 0.5, false), 200.0); // too low: the first point
    EXPECT_DOUBLE_EQ(preheat.getTemperatureForFlow(0, 9.0, false), 230.0); // too high: the last point
    // Two points share flow 3.0. Exactly at that flow the first of them counts, and the second
    // only applies above it.
    EXPECT_DOUBLE_EQ(preheat.getTemperatureForFlow(0, 3.0, false), 220.0);
    EXPECT_DOUBLE_EQ(preheat.getTemperatureForFlow(0, 2.0, true), 215.0); // the initial layer's own temperature

    test::PrinterSettings single(1);
    single.global.setSetting("material_flow_dependent_temperature", "true");
    single.global.setSetting("material_flow_temp_graph", "[[1.0,205]]");
    const Preheat one_point = makePreheat(single);
    EXPECT_DOUBLE_EQ(one_point.getTemperatureForFlow(0, 50.0, false), 205.0);

    // Here the whole graph is one repeated flow, so interpolating would divide by a zero flow
    // difference. The last point is expected, unlike at the repeated end point above.
    test::PrinterSettings duplicate(1);
    duplicate.global.setSetting("material_flow_dependent_temperature", "true");
    duplicate.global.setSetting("material_flow_temp_graph", "[[1.0,205],[1.0,215]]");
    EXPECT_DOUBLE_EQ(makePreheat(duplicate).getTemperatureForFlow(0, 1.0, false), 215.0);
}

TEST(Preheat, WarmUpPointsStayInsideTheirWindow)
{
    test::PrinterSettings settings(1);
    const Preheat preheat = makePreheat(settings);

    // A long window: full cool-down to standby, then heating back.
    const Preheat::WarmUpPoint long_window = preheat.getWarmUpPointAfterCoolDown(600, 0, 210, 175, 210);
    EXPECT_EQ(long_window.lowest_temperature, 175);
    // Once standby is reached, the heating time is simply that of going from 175 back to 210,
    // however much longer the window is.
    EXPECT_NEAR(long_window.heating_time, preheat.getTimeToChangeTemperature(0, 175, 210, false), 1e-9);

    // These windows may be too short to reach standby. The nozzle may then turn back early, but
    // the heating must still fit and the lowest temperature must stay between standby and the
    // starting value.
    for (const double window : { 1.0, 5.0, 20.0, 40.0 })
    {
        const Preheat::WarmUpPoint point = preheat.getWarmUpPointAfterCoolDown(window, 0, 210, 175, 210);
        EXPECT_EQ(point.time_window, window);
        EXPECT_GE(point.heating_time, 0.0);
        EXPECT_LE(point.heating_time, window);
        EXPECT_LE(point.lowest_temperature, 210.0);
        EXPECT_GE(point.lowest_temperature, 175.0);
    }

    const double cool_down = preheat.getCoolDownPointAfterWarmUp(60, 0, 210, 205, 195);
    EXPECT_GE(cool_down, 0.0);
    EXPECT_LE(cool_down, 60.0);
    EXPECT_EQ(preheat.getCoolDownPointAfterWarmUp(1, 0, 250, 205, 195), 0.0); // not even the cooling fits
}

// With one train only index 0 is valid. One past the end and a negative index must both throw,
// through the plain getter as well as through the time calculation.
TEST(Preheat, UnknownExtruderIsRefused)
{
    test::PrinterSettings settings(1);
    const Preheat preheat = makePreheat(settings);
    EXPECT_THROW(preheat.getConfig(1), std::out_of_range);
    EXPECT_THROW(preheat.getTimeToChangeTemperature(-1, 0, 10, false), std::out_of_range);
}

} // namespace plyra
