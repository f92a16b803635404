// Tests of the library entry Slice refusing what cannot print before it
// slices: models larger than the machine and lines the nozzle cannot lay.
#include "plyra/slice.h"
#include "ordinary_slice.h"
#include "test_host.h"

#include "testsupport/ordinary_printer.h"
#include "testsupport/solid_faces.h"

#include <gtest/gtest.h>

#include <sstream>

namespace plyra::test
{
namespace
{

struct BoxRun
{
    std::string gcode;
    std::string log;
};

//! Slices one box of `size` millimetres on the ordinary printer with `changes`.
BoxRun sliceBox(float size_x, float size_y, float size_z, const std::map<std::string, std::string>& changes)
{
    auto model = std::make_shared<TestModel>();
    appendBoxFaces(0, 0, 0, size_x, size_y, size_z, model->faces);
    BoxRun run;
    run.gcode = sliceOrdinaryPrinter({ model }, { changes }, 3, &run.log);
    return run;
}

} // namespace

TEST(PrintLimitsSlice, WhatCannotPrintIsRefusedBeforeSlicingAndNothingIsFinished)
{
    const struct
    {
        float size[3];
        std::map<std::string, std::string> changes;
        std::string message;
    } cases[] = {
        { { 20000, 20000, 20 }, {}, "[ERROR] Mesh group 0 does not fit the machine: its models measure 20000.000 x 20000.000 x 20.000 mm and the build volume is 220 x 220 x 250 mm" },
        { { 20, 20, 1000000 }, {}, "[ERROR] Mesh group 0 does not fit the machine: its models measure 20.000 x 20.000 x 1000000.000 mm" },
        { { 20, 20, 20 }, { { "wall_line_count", "2" }, { "wall_line_width_0", "0" } }, "[ERROR] The setting wall_line_width_0 of mesh 0 is 0, but" },
        { { 20, 20, 20 }, { { "infill_line_distance", "0.001" } }, "[ERROR] The setting infill_line_distance of mesh 0 is 0.001, but" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        const BoxRun run = sliceBox(c.size[0], c.size[1], c.size[2], c.changes);
        EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log.substr(0, 3000);
        EXPECT_EQ(run.log.find("Slicing model"), std::string::npos);
        EXPECT_EQ(run.gcode.find(";End of Gcode"), std::string::npos);
    }
    // The same box at a size and with values that print.
    const BoxRun fits = sliceBox(20, 20, 20, { { "wall_line_count", "2" } });
    EXPECT_EQ(fits.log.find("[ERROR]"), std::string::npos) << fits.log.substr(0, 3000);
    EXPECT_NE(fits.gcode.find(";End of Gcode"), std::string::npos);
}

} // namespace plyra::test
