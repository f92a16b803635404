// What each head extrudes lands on the plate: a model, its copy in mirror or
// duplication printing, a head's nozzle offset and the prime tower are checked
// before anything is printed (refused by model or key, with how far), skirt
// and brim keep to the plate, and a head the mode leaves idle is given no work.
#include "host_fixture.h"

#include "testsupport/solid_faces.h"

#include <profilery/profilery.h>

#include <gtest/gtest.h>

#include <sstream>

namespace testhost
{
namespace
{

struct Sliced
{
    std::string gcode;
    std::string log;
    bool finished() const { return gcode.find(";End of Gcode") != std::string::npos; }
};

Sliced slice(const std::shared_ptr<Kyt::SliceConfig>& config, const std::vector<std::shared_ptr<ISliceModel>>& models)
{
    std::stringstream gcode;
    testing::internal::CaptureStderr();
    Slice(std::make_shared<ComposedConfig>(config), models, &gcode, nullptr);
    return { gcode.str(), testing::internal::GetCapturedStderr() };
}

//! The dual printer (420 x 400 mm) with both heads in use, or in a copy mode.
std::shared_ptr<Kyt::SliceConfig> dualPrinter(const char* mode = "regular")
{
    const auto db = builtInDb();
    auto config = Profilery::GenerateSliceConfig(db, true);
    EXPECT_TRUE(config->SetMachine(db, "mervikcore420", QString()));
    config->SetMode("ExtraPrintMode", mode);
    config->SetModelExtruder(1, 0);
    return config;
}

//! A 20 mm cube whose corner stands at plate X \p x, Y \p y (the host's models are centred on the plate).
std::shared_ptr<TriangleModel> cubeAt(int id, int extruder, float x, float y, float width, float depth)
{
    return TriangleModel::cube(id, extruder, 20, { x - width / 2, y - depth / 2 });
}

void expectRefused(const Sliced& run, const std::string& named)
{
    EXPECT_FALSE(run.finished()) << "a refused print looks finished";
    EXPECT_EQ(run.gcode.find("\n;LAYER:0\n"), std::string::npos);
    EXPECT_NE(run.log.find(named), std::string::npos) << run.log.substr(0, 3000);
}

TEST(PlateLimits, AModelOffThePlateIsRefusedNamingItAndHowFar)
{
    {
        const auto db = builtInDb();
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        // 260 mm plate: a cube from X 250 to 270 lies 10 mm off it.
        expectRefused(slice(composed.config, { cubeAt(1, 0, 250, 100, 260, 260) }),
                      "Mesh 0 (model 1) lies off the build plate by 10.000 mm: extruder 0 would print it from X 250.000 to 270.000");
    }
    {
        // Head 2's cube at plate X 2-22: its 25 mm nozzle offset takes it to X -23 to -3.
        auto config = dualPrinter();
        config->SetModelExtruder(2, 1);
        const Sliced run = slice(config, { cubeAt(1, 0, 200, 200, 420, 400), cubeAt(2, 1, 2, 200, 420, 400) });
        expectRefused(run, "Mesh 1 (model 2) lies off the build plate by 23.000 mm: extruder 1 would print it from X -23.000 to -3.000");
        EXPECT_NE(run.log.find("its nozzle offset of 25.000, 0.000 mm included"), std::string::npos);
    }
}

TEST(PlateLimits, InMirrorAndDuplicationPrintingTheModelKeepsToTheLeftHalf)
{
    for (const char* mode : { "mirror", "duplication" })
    {
        SCOPED_TRACE(mode);
        // From X 296 to 324 the copy would leave the 420 mm plate; across the
        // centre line it would meet the original.
        for (const float x : { 296.0f, 200.0f })
        {
            auto config = dualPrinter(mode);
            const Sliced run = slice(config, { cubeAt(1, 0, x, 180, 420, 400) });
            expectRefused(run, "Mesh 0 (model 1) lies off the build plate by ");
            EXPECT_NE(run.log.find(std::string("the left half: in ") + mode + " printing"), std::string::npos) << run.log.substr(0, 3000);
        }
        auto config = dualPrinter(mode);
        const Sliced run = slice(config, { cubeAt(1, 0, 150, 180, 420, 400) });
        EXPECT_TRUE(run.finished()) << run.log.substr(0, 3000);
    }
}

TEST(PlateLimits, AModelExactlyAtTheEdgeSlicesAndOneLineWidthOverIsRefused)
{
    // The 260 mm plate's right edge; the left half of the 420 mm plate in the copy modes.
    Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
    EXPECT_TRUE(slice(composed.config, { cubeAt(1, 0, 240, 0, 260, 260) }).finished());
    expectRefused(slice(composed.config, { cubeAt(1, 0, 240.4f, 0, 260, 260) }), "lies off the build plate by 0.400 mm");
    for (const char* mode : { "mirror", "duplication" })
    {
        SCOPED_TRACE(mode);
        auto config = dualPrinter(mode);
        const Sliced run = slice(config, { cubeAt(1, 0, 190, 180, 420, 400) });
        EXPECT_TRUE(run.finished()) << run.log.substr(0, 3000);
        expectRefused(slice(config, { cubeAt(1, 0, 190.4f, 180, 420, 400) }), "lies off the build plate by 0.400 mm");
    }
    // A cube whose back face touches the prime tower's front (Y 360).
    auto config = dualPrinter();
    config->SetModelExtruder(2, 1);
    const Sliced touching = slice(config, { cubeAt(1, 0, 100, 100, 420, 400), cubeAt(2, 1, 370, 340, 420, 400) });
    EXPECT_TRUE(touching.finished()) << touching.log.substr(0, 3000);
}

TEST(PlateLimits, APrimeTowerOffThePlateOrInAModelIsRefusedByKey)
{
    // The bounds of the machine refuse the values themselves.
    const struct
    {
        const char* key;
        int extruder;
        const char* value;
    } values[] = {
        { "prime_tower_position_x", -1, "430" }, { "prime_tower_position_x", -1, "-50" }, { "prime_tower_position_x", -1, "15" },
        { "prime_tower_position_y", -1, "-20" }, { "prime_tower_position_y", -1, "500" }, { "prime_tower_size", -1, "500" },
        { "brim_width", -1, "250" },             { "skirt_gap", -1, "240" },            { "raft_margin", -1, "250" },
        { "support_offset", -1, "250" },         { "machine_nozzle_offset_x", 1, "300" },
    };
    for (const auto& v : values)
    {
        SCOPED_TRACE(std::string(v.key) + " = " + v.value);
        auto config = dualPrinter();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(config->SetValue(v.key, extruderContext(v.extruder), v.value));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string("The value '") + v.value + "' of " + v.key + " is refused: it is "), std::string::npos) << log;
    }

    // A cube where the tower stands (back right, X 361-405, Y 360-380).
    auto config = dualPrinter();
    config->SetModelExtruder(2, 1);
    const Sliced through = slice(config, { cubeAt(1, 0, 100, 100, 420, 400), cubeAt(2, 1, 370, 355, 420, 400) });
    expectRefused(through, "The prime tower stands in a model on layer 0");
    EXPECT_NE(through.log.find("change prime_tower_position_x ("), std::string::npos);

    // A tower large enough to reach both models.
    auto large = dualPrinter();
    large->SetModelExtruder(2, 1);
    ASSERT_TRUE(large->SetValue("prime_tower_size", extruderContext(-1), "300"));
    expectRefused(slice(large, { cubeAt(1, 0, 150, 150, 420, 400), cubeAt(2, 1, 250, 150, 420, 400) }), "The prime tower stands in a model");
}

TEST(PlateLimits, APrimeTowerMayStandUnderAModelAboveItsTop)
{
    // The tower rises as high as both heads print (head 2's cube, 10 mm), so
    // a table on head 1 whose top passes over the tower's place at 30 mm
    // stands clear of it; a table top as low as the tower meets it.
    for (const float top : { 30.0f, 6.0f })
    {
        SCOPED_TRACE("table top at " + std::to_string(top) + " mm");
        auto config = dualPrinter();
        config->SetModelExtruder(2, 1);
        std::vector<std::array<float, 9>> table;
        // Plate X 330-418, Y 335-398 around the tower's place (back right, X 361-405, Y 360-380), in the host's centred coordinates.
        const float x0 = 330 - 210, x1 = 418 - 210, y0 = 335 - 200, y1 = 398 - 200, leg = 5;
        for (const auto& [x, y] : std::vector<std::pair<float, float>>{ { x0, y0 }, { x1 - leg, y0 }, { x0, y1 - leg }, { x1 - leg, y1 - leg } })
        {
            plyra::test::appendBoxFaces(x, y, 0, x + leg, y + leg, top, table);
        }
        plyra::test::appendBoxFaces(x0, y0, top, x1, y1, top + 3, table);
        const Sliced run = slice(config, { std::make_shared<TriangleModel>(1, 0, table), TriangleModel::cube(2, 1, 10, { -100, -100 }) });
        if (top > 10)
        {
            EXPECT_TRUE(run.finished()) << run.log.substr(0, 3000);
            EXPECT_GT(featureLines(run.gcode, "PRIME-TOWER"), 0);
        }
        else
        {
            expectRefused(run, "The prime tower stands in a model on layer ");
        }
    }
}

TEST(PlateLimits, ABrimNearThePlatesEdgeKeepsToThePlate)
{
    Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
    ASSERT_TRUE(composed.config->SetValue("adhesion_type", extruderContext(-1), "brim"));
    ASSERT_TRUE(composed.config->SetValue("brim_width", extruderContext(-1), "20"));
    // The cube 5 mm from the plate's left edge: the outer brim lines would leave it.
    const Sliced run = slice(composed.config, { cubeAt(1, 0, 5, 100, 260, 260) });
    EXPECT_TRUE(run.finished()) << run.log.substr(0, 3000);
    EXPECT_NE(run.log.find(" brim lines would leave the build plate"), std::string::npos) << run.log.substr(0, 3000);
    EXPECT_EQ(run.log.find("outside the machine"), std::string::npos) << run.log.substr(0, 3000);
    EXPECT_GT(featureLines(run.gcode, "SKIRT"), 0) << "the lines that fit are kept";
}

TEST(PlateLimits, AHeadTheModeLeavesIdleGetsNoFeature)
{
    // In either order: the extruder set first, then the mode, or the other way.
    {
        auto config = dualPrinter("mirror");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(config->SetValue("support_extruder_nr", extruderContext(-1), "1"));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("The value '1' of support_extruder_nr is refused: it names extruder 1, which the print mode or the chosen heads leave idle"),
                  std::string::npos) << log;
    }
    {
        auto config = dualPrinter();
        ASSERT_TRUE(config->SetValue("support_extruder_nr", extruderContext(-1), "1"));
        config->SetMode("ExtraPrintMode", "mirror");
        const Sliced run = slice(config, { cubeAt(1, 0, 100, 100, 420, 400) });
        expectRefused(run, "The value '1' of support_extruder_nr cannot be used: it names extruder 1, which the print mode or the chosen heads leave idle");
    }
    {
        // One head in use on the dual printer.
        auto config = dualPrinter();
        ASSERT_TRUE(config->SetValue("support_extruder_nr", extruderContext(-1), "1"));
        config->SetMode("SlaveExtruder", "-1");
        ASSERT_EQ(valueOf(*config, "extruders_enabled_count", -1), "1");
        expectRefused(slice(config, { cubeAt(1, 0, 100, 100, 420, 400) }), "of support_extruder_nr cannot be used");
    }
}

TEST(PlateLimits, APrimeTowerInTheHoleOfAModelStandsClearOfIt)
{
    // A frame around the tower (plate X 280-300, Y 300-320) with 12 mm clear
    // all round, base and raft included: the frame's outer and
    // inner outlines both meet the tower's box, and only the wall between
    // them is the model.
    for (const char* adhesion : { "skirt", "brim", "raft" })
    {
        SCOPED_TRACE(adhesion);
        auto config = dualPrinter();
        EXPECT_TRUE(config->SetValue("adhesion_type", extruderContext(-1), adhesion));
        EXPECT_TRUE(config->SetValue("prime_tower_position_x", extruderContext(-1), "300"));
        EXPECT_TRUE(config->SetValue("prime_tower_position_y", extruderContext(-1), "300"));
        EXPECT_TRUE(config->SetValue("prime_tower_size", extruderContext(-1), "20"));
        config->SetModelExtruder(2, 1);
        std::vector<std::array<float, 9>> frame;
        const float x0 = 280 - 210 - 12, x1 = 300 - 210 + 12, y0 = 300 - 200 - 12, y1 = 320 - 200 + 12, w = 4;
        plyra::test::appendBoxFaces(x0 - w, y0 - w, 0, x1 + w, y0, 15, frame);
        plyra::test::appendBoxFaces(x0 - w, y1, 0, x1 + w, y1 + w, 15, frame);
        plyra::test::appendBoxFaces(x0 - w, y0, 0, x0, y1, 15, frame);
        plyra::test::appendBoxFaces(x1, y0, 0, x1 + w, y1, 15, frame);
        const Sliced run = slice(config, { std::make_shared<TriangleModel>(1, 0, frame), TriangleModel::cube(2, 1, 10, { -100, -100 }) });
        EXPECT_TRUE(run.finished()) << run.log.substr(run.log.find("[ERROR]") == std::string::npos ? 0 : run.log.find("[ERROR]"), 3000);
        EXPECT_GT(featureLines(run.gcode, "PRIME-TOWER"), 0);
    }
}

} // namespace
} // namespace testhost
