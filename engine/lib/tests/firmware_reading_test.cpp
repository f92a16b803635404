// The G-code of real models read line by line as a printer's firmware reads
// it, on every flavour: extrusion that only runs backwards to retract, no
// feed rate of 0, every arc at its own speed, retraction states in pairs.
#include "testsupport/models.h"
#include "plyra/slice.h"
#include "test_host.h"
#include "testsupport/firmware_reading.h"
#include "testsupport/ordinary_printer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace plyra::test
{
namespace
{

// Slices each of two models once per G-code flavour and passes the text to firmwareProblems, which
// returns a list of complaints that must be empty. Every round builds its own config, so no
// setting carries over from one flavour to the next. The log captured from stderr must also be
// free of errors. Checks inside the loop are non-fatal, so one bad flavour does not hide the
// results of those after it.
struct FlavourCase
{
    const char* setting;
    const char* e_letters;
};

class FirmwareReading : public testing::TestWithParam<const char*>
{
};

TEST_P(FirmwareReading, EveryFlavourWritesWhatAFirmwareCanFollow)
{
    const bool bunny = std::string(GetParam()).find("bunny") != std::string::npos;
    const std::shared_ptr<TestModel> model = TestModel::fromStl(GetParam(), bunny ? 1000.0 : 1.0, 1);
    if (! model)
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    // The order matters: a flavour's position picks its retraction and extrusion modes below.
    // MACH3, at index 5, gets both firmware retraction (5 % 2 is 1) and relative extrusion (5 % 3
    // is 2); inserting an entry shifts the modes of all that follow.
    const FlavourCase flavours[] = { { "Marlin", "E" }, { "Vorlane", "E" }, { "QuonGCode", "E" }, { "Makerbot", "E" }, { "BFB", "" },
                                     { "MACH3", "AB" }, { "RepRap (Volumetric)", "E" }, { "Repetier", "E" }, { "RepRap (RepRap)", "E" } };
    int index = 0;
    for (const FlavourCase& flavour : flavours)
    {
        auto config = std::make_shared<MapConfig>();
        config->values = MapConfig::minimalValues();
        // Ordinary values overwrite the minimal ones, so the settings of this test must come after
        // this loop to win.
        for (const auto& [key, value] : ordinaryPrinterValues())
        {
            config->values[key] = value;
        }
        config->fallback = "0";
        config->values["machine_gcode_flavor"] = flavour.setting;
        config->values["enable_arc_fitting"] = "true";
        config->values["max_arc_path_deviation"] = "0.02";
        config->values["max_arc_radius"] = "100";
        config->values["max_arc_path_length_tolerance"] = "1";
        // Half the flavours retract in the firmware, every third extrudes relative, and coasting leaves primes to pay back.
        config->values["machine_firmware_retract"] = index % 2 == 1 ? "true" : "false";
        config->values["relative_extrusion"] = index % 3 == 2 ? "true" : "false";
        config->values["coasting_enable"] = "true";
        config->values["coasting_volume"] = "0.064";
        config->values["coasting_min_volume"] = "0.8";
        config->values["coasting_speed"] = "90";
        config->values["retraction_extra_prime_amount"] = "0.02";
        if (bunny)
        {
            config->values["layer_height"] = "0.3"; // 15 cm tall: coarser layers keep the run short
        }
        // Anything that depends on index must be set above this line.
        ++index;
        std::ostringstream gcode;
        // GoogleTest allows one stderr capture at a time, so this one has to end before the next
        // round.
        testing::internal::CaptureStderr();
        Slice(config, { model }, &gcode, nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << flavour.setting << ": " << log.substr(log.find("[ERROR]") == std::string::npos ? 0 : log.find("[ERROR]"), 1000);
        const std::vector<std::string> problems = firmwareProblems(gcode.str(), flavour.e_letters);
        std::string text;
        for (const std::string& p : problems)
        {
            text += p + "\n";
        }
        EXPECT_TRUE(problems.empty()) << flavour.setting << ":\n" << text;
        // The newline and trailing space match whole commands at a line start, so G28 does not
        // pass for G2.
        if (bunny && std::string(flavour.setting) != "BFB")
        {
            EXPECT_TRUE(gcode.str().find("\nG2 ") != std::string::npos || gcode.str().find("\nG3 ") != std::string::npos) << flavour.setting << ": arcs were asked for";
        }
    }
}

// Test names must be unique and cannot hold the slashes and dots of a path. A third model would
// also be named gearwheel and clash unless this function is extended.
INSTANTIATE_TEST_SUITE_P(StlModels, FirmwareReading, testing::Values("objects/gearwheel.bin.stl", "objects/bunny.bin.stl"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param).find("bunny") != std::string::npos ? std::string("bunny") : std::string("gearwheel"); });

} // namespace
} // namespace plyra::test
