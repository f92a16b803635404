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

TEST(PrintLimitsSlice, OnARoundPlateEveryPointOfTheModelMustLieOnTheEllipse)
{
    // The 220 mm plate's circle about (110, 110); a 20 mm box moved along the
    // diagonal by `position` from the centre: its corner lies (position + 10) × √2 out.
    const struct
    {
        const char* shape;
        const char* position;
        const char* mould; // mold_width, empty: none
        std::string message; // empty: slices
    } cases[] = {
        { "elliptic", "68", "", "[ERROR] Mesh 0 (model 1) lies off the build plate by 0.309 mm: extruder 0 would print its point at X 188.000, Y 188.000 mm" },
        { "elliptic", "-68", "", "lies off the build plate by 0.309 mm: extruder 0 would print its point at X 32.000, Y 32.000 mm" },
        { "elliptic", "66", "", "" },
        { "rectangular", "68", "", "" },
        { "elliptic", "60", "12", "lies off the build plate by 0.995 mm: extruder 0 would print its point at X 180.000, Y 180.000 mm with its mould of 12.000 mm around it" },
        { "elliptic", "60", "10", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.shape) + " at " + c.position + " mould " + c.mould);
        std::map<std::string, std::string> changes = { { "machine_shape", c.shape }, { "mesh_position_x", c.position }, { "mesh_position_y", c.position } };
        if (*c.mould != '\0')
        {
            changes.insert({ { "mold_enabled", "true" }, { "mold_width", c.mould }, { "mold_angle", "40" }, { "mold_roof_height", "0.5" } });
        }
        const BoxRun run = sliceBox(20, 20, 5, changes);
        if (c.message.empty())
        {
            EXPECT_EQ(run.log.find("[ERROR]"), std::string::npos) << run.log.substr(0, 3000);
            EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos);
        }
        else
        {
            EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log.substr(run.log.size() - std::min<size_t>(run.log.size(), 3000));
            EXPECT_NE(run.log.find("but the plate holds the ellipse of 220.000 x 220.000 mm about X 110.000, Y 110.000 mm"), std::string::npos);
            EXPECT_EQ(run.log.find("Slicing model"), std::string::npos);
            EXPECT_EQ(run.gcode.find(";End of Gcode"), std::string::npos);
        }
    }
}


TEST(PrintLimitsSlice, WhatGrowsAroundAModelThatTakesItOffThePlateIsRefused)
{
    // A 20 mm box centred 80 mm right of the 220 mm plate's centre (X 180 to
    // 200 mm), or ("foot") the same box 2 mm up on a 4 mm foot in its middle.
    const struct
    {
        bool foot;
        std::map<std::string, std::string> changes;
        std::string message; // empty: slices
    } cases[] = {
        { false, { { "xy_offset", "25" } },
          "[ERROR] Mesh 0 (model 1) lies off the build plate by 5.000 mm: extruder 0 would print it with its horizontal expansion (xy_offset) of 25.000 mm around it from X 155.000 to 225.000" },
        { false, { { "xy_offset", "-5" }, { "xy_offset_layer_0", "25" } }, "lies off the build plate by 5.000 mm: extruder 0 would print it with its first layer's expansion (xy_offset_layer_0) of 25.000 mm around it" },
        { false, { { "xy_offset", "1000000" } },
          "[ERROR] Mesh group 0 does not fit the machine: its models measure 2000020.000 x 2000020.000 x 5.000 mm and the build volume is 220 x 220 x 250 mm (machine_width x machine_depth x machine_height); nothing is sliced. The sizes include what grows around the models" },
        { false, { { "magic_fuzzy_skin_enabled", "true" }, { "magic_fuzzy_skin_thickness", "20.5" }, { "magic_fuzzy_skin_point_dist", "0.8" } }, "lies off the build plate by 0.300 mm" }, // the wall's line 0.2 mm in, pushed 20.5 mm out
        { false, { { "xy_offset", "15" } }, "" },
        { false, { { "xy_offset", "-1000000" } }, "" }, // shrinks the box away: nothing off the plate
        { false, { { "support_mesh", "true" }, { "xy_offset", "25" }, { "support_line_distance", "2" } }, "" }, // support is clipped to the plate, not refused
        { false, { { "magic_fuzzy_skin_enabled", "true" }, { "magic_fuzzy_skin_thickness", "1" }, { "magic_fuzzy_skin_point_dist", "0.8" } }, "" },
        // Only the first layer grows by xy_offset_layer_0, and there the model is its foot.
        { true, { { "xy_offset_layer_0", "20" } }, "" },
        { true, { { "xy_offset_layer_0", "30" } }, "lies off the build plate by 2.000 mm" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message + (c.foot ? " (foot)" : "") + " " + c.changes.begin()->first + "=" + c.changes.begin()->second);
        std::map<std::string, std::string> changes = c.changes;
        changes.insert({ "mesh_position_x", "80" });
        auto model = std::make_shared<TestModel>();
        if (c.foot)
        {
            appendBoxFaces(8, 8, 0, 12, 12, 2, model->faces);
            appendBoxFaces(0, 0, 2, 20, 20, 5, model->faces);
        }
        else
        {
            appendBoxFaces(0, 0, 0, 20, 20, 5, model->faces);
        }
        BoxRun run;
        run.gcode = sliceOrdinaryPrinter({ model }, { changes }, 3, &run.log);
        if (c.message.empty())
        {
            EXPECT_EQ(run.log.find("off the build plate"), std::string::npos) << run.log.substr(0, 3000);
            EXPECT_EQ(run.log.find("does not fit"), std::string::npos);
            EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos) << run.log.substr(run.log.size() - std::min<size_t>(run.log.size(), 3000));
        }
        else
        {
            EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log.substr(run.log.size() - std::min<size_t>(run.log.size(), 3000));
            EXPECT_EQ(run.log.find("Slicing model"), std::string::npos);
            EXPECT_EQ(run.gcode.find(";End of Gcode"), std::string::npos);
        }
    }
}

} // namespace plyra::test

namespace plyra::test
{

// A host that sends several models to a printer that centres them gets them
// refused by model, not printed on one spot; apart they print.
TEST(PrintLimitsSlice, CentredModelsOfTheHostAreNotSlicedIntoEachOther)
{
    const auto box = [](int id, float size, std::map<std::string, std::string> settings) {
        auto model = std::make_shared<TestModel>();
        model->id = id;
        model->settings = std::move(settings);
        appendBoxFaces(0, 0, 0, size, size, size, model->faces);
        return model;
    };
    std::string log;
    const std::string together = sliceOrdinaryPrinter({ box(1, 20, {}), box(2, 10, {}) }, {}, 3, &log);
    EXPECT_NE(log.find("[ERROR] Mesh 0 (model 1) and Mesh 1 (model 2) stand in each other: both are centred on the plate (center_object)"), std::string::npos)
        << log.substr(0, 3000);
    EXPECT_EQ(together.find(";End of Gcode"), std::string::npos);

    const std::string apart = sliceOrdinaryPrinter({ box(1, 20, {}), box(2, 10, { { "mesh_position_x", "30" } }) }, {}, 3, &log);
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 3000);
    EXPECT_NE(apart.find(";End of Gcode"), std::string::npos);
}

} // namespace plyra::test
