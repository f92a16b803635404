// A whole small G-code file written by the exporter alone, for every flavour, read back by the standalone checker.
#include "export/gcode_export.h"

#include "testsupport/gcode_checker.h"
#include "testsupport/gcode_export_fixture.h"
#include "export/gcode_flavor_rules.h"
#include "export/gcode_number_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace plyra
{

namespace
{

// Writes a complete two-layer print to a temporary file, once per flavour, and has a separate
// checker read it back. The header goes in first with start values. Once the print is written,
// currentHeaderValues() collects the final ones from the exporter and the header is overwritten in
// place. That works only if both blocks have the same length, so the file is read before and after
// the rewrite and the two texts are compared. Files are opened in binary mode to keep \r\n and \n
// as written.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lists run in parallel: index i in each of them belongs to extruder i. They hold what the
// header calls take as separate arguments.
struct HeaderValues
{
    std::vector<bool> used;
    double time = 0.0;
    std::vector<double> volumes;
    std::vector<double> weights;
    std::vector<std::string> names;
    std::vector<std::string> keys;
};

HeaderValues currentHeaderValues(const GCodeExport& gcode, int extruder_count)
{
    HeaderValues values;
    values.time = gcode.getSumTotalPrintTimes();
    for (int i = 0; i < extruder_count; ++i)
    {
        const ExtruderTrainAttributes& attributes = gcode.getExtruderAttributes(i);
        values.used.push_back(attributes.is_used);
        values.volumes.push_back(gcode.getTotalFilamentUsed(i));
        // A volume in mm³ times a density in g/cm³, divided by 1000, gives grams: 2000 mm³ at 1.24
        // g/cm³ is 2.48 g.
        values.weights.push_back(gcode.getTotalFilamentUsed(i) * attributes.density / 1000.0);
        values.names.push_back(attributes.material_name);
        values.keys.push_back(attributes.material_key);
    }
    return values;
}

//! Two layers of a 20 mm square with infill, a retraction wipe, an arc, a tool change with end and start code, and the finish.
void writeSmallPrint(GCodeExport& gcode, const RetractionSettings& retraction)
{
    // This empty line and the G28 line after it mark the end of the header. The test searches for
    // exactly this pair to find the start of the body, so both must stay first.
    gcode.writeUncountedLine("");
    gcode.writeUncountedLine("G28 ;home all axes");
    gcode.writeBedTemperatureCommand(60, true);
    gcode.writeTemperatureCommand(0, 215, true);
    gcode.writeExtrusionMode(false);
    gcode.startExtruder(0);
    gcode.writeExtruderStartCode();
    gcode.writePrimeTrain(150);
    gcode.writeRetraction(retraction);
    gcode.writeComment("LAYER_COUNT:2");
    gcode.setLayerCount(2);

    const double wall_rate = 0.4 * 0.2; // mm³ per mm of a 0.4 mm line, 0.2 mm high
    for (int layer = 0; layer < 2; ++layer)
    {
        const coord_t z = 200 + layer * 200;
        gcode.setCurrentLayerZ(z);
        gcode.writeComment("LAYER:" + std::to_string(layer));
        gcode.writePrintAcceleration(layer == 0 ? 500 : 1000);
        gcode.writeTravelAcceleration(2000);
        gcode.writeJerk(10);
        gcode.writeFanCommand(layer == 0 ? 0 : 100, gcode.getExtruderNr());
        if (layer == 1)
        {
            // The second extruder comes into use here for the first time, long after the header
            // was written. This is what makes the rewritten header differ in more than time and
            // amounts.
            gcode.switchExtruder(1, retraction);
            gcode.writeExtruderStartCode();
            gcode.writeTemperatureCommand(1, 210, true);
        }
        gcode.writeTravel(IntPoint(10000, 10000), 150, RetractionAction::Prime, ZHopAction::End);
        gcode.writeTypeComment(PrintFeatureType::WallOuter);
        for (const IntPoint& corner : { IntPoint(30000, 10000), IntPoint(30000, 30000), IntPoint(10000, 30000), IntPoint(10000, 10000) })
        {
            gcode.writeExtrusion(corner, 30, wall_rate, PrintFeatureType::WallOuter);
        }
        gcode.writeRetractionWipe({ IntPoint(10400, 10000), IntPoint(10800, 10000) }, 1000, 150, true);
        gcode.writeTravel(IntPoint(11000, 11000), 150, RetractionAction::Retract, ZHopAction::Start);
        gcode.writeTypeComment(PrintFeatureType::Fill);
        for (int line = 0; line < 5; ++line)
        {
            const coord_t y = 11000 + line * 2000;
            // On the first pass the head is already at (11000, 11000), so this travel writes
            // nothing. The extrusion after it then has to end the hop and prime the filament.
            gcode.writeTravel(IntPoint(11000, y), 150);
            gcode.writeExtrusion(IntPoint(29000, y), 60, wall_rate, PrintFeatureType::Fill, true);
        }
        // The last infill line ended at (29000, 19000). With the centre 1 mm further in Y, this is
        // a half circle of 1 mm radius that ends at (29000, 21000).
        gcode.writeArc(IntPoint(29000, 21000), 45, wall_rate, 0.0, 1.0, 3.14159, true);
        gcode.writeSlopedExtrusion(IntPoint(20000, 21000), z + 100, 30, wall_rate, PrintFeatureType::WallInner);
        gcode.writeDelay(0.5);
        gcode.updateTotalPrintTime();
    }
    gcode.writeRetraction(retraction);
    gcode.finalize("M84");
    gcode.writeExtrusionMode(false);
    gcode.writeTemperatureCommand(0, 0);
    gcode.writeTemperatureCommand(1, 0);
    gcode.writeComment("End of Gcode");
}

class GCodeFileForFlavour : public testing::TestWithParam<const char*>
{
};

} // namespace

TEST_P(GCodeFileForFlavour, WholeFileParsesAndHeaderIsRewrittenInPlace)
{
    test::PrinterSettings settings(2, GetParam());
    settings.trains[0]->setSetting("machine_extruder_end_code", "G1 X5 Y5 F6000\nM104 T0 S150");
    settings.trains[1]->setSetting("machine_extruder_start_code", "G92 E0\nG1 E-2 F1200");
    settings.trains[1]->setSetting("material_name", "PETG\nM104 S300"); // a newline must not reach the printer
    settings.trains[0]->setSetting("prime_blob_enable", "true");

    // The process number keeps test processes that run at the same time from writing to the same
    // file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / ("plyra_gcode_file_test_" + std::to_string(::getpid()) + ".gcode");
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    ASSERT_TRUE(file.is_open());

    GCodeExport gcode;
    gcode.setOutputStream(&file);
    gcode.preSetup(settings.global, settings.list());
    gcode.resetTotalPrintTimeAndFilament();
    gcode.setInitialTemps(settings.list(), 0);
    const RetractionSettings retraction = test::testRetraction();
    gcode.setRetractionConfigs({ retraction, retraction });

    const HeaderValues start = currentHeaderValues(gcode, 2);
    // Given by hand instead of start.used, because extruder 0 is marked as used only when the
    // print starts it.
    std::vector<bool> start_used = { true, false };
    gcode.writeHeaderBlock(start_used, start.time, start.volumes, start.weights, start.names, start.keys);
    writeSmallPrint(gcode, retraction);
    // readFile() opens the file a second time and sees only what has left this stream's buffer.
    file.flush();
    const std::string before_rewrite = readFile(path);

    const HeaderValues final_values = currentHeaderValues(gcode, 2);
    EXPECT_TRUE(final_values.used[1]); // the second extruder became used after the start block was written
    EXPECT_GT(final_values.time, 1.0);
    ASSERT_TRUE(gcode.rewriteHeaderBlock(final_values.used, final_values.time, final_values.volumes, final_values.weights, final_values.names, final_values.keys));
    file.close();
    const std::string text = readFile(path);
    std::filesystem::remove(path);

    const std::string line_end = flavorLineEnd(gcode.getFlavor());
    const test::GCodeCheck check = test::checkGCode(text, line_end);
    EXPECT_TRUE(check.problems.empty()) << [&] {
        std::string all;
        for (const std::string& problem : check.problems)
        {
            all += problem + "\n";
        }
        return all;
    }();
    // Guards against a checker that finds no problems because it found hardly any commands.
    EXPECT_GT(check.command_lines, 50);

    // Same size, the body untouched, and the final block at the start.
    ASSERT_EQ(text.size(), before_rewrite.size());
    const std::string final_block = gcode.getFixedWidthHeader(final_values.used, final_values.time, final_values.volumes, final_values.weights, final_values.names, final_values.keys);
    EXPECT_EQ(text.compare(0, final_block.size(), final_block), 0);
    const std::size_t body_start = text.find(line_end + line_end + "G28 ;home all axes");
    ASSERT_NE(body_start, std::string::npos);
    EXPECT_EQ(text.substr(body_start), before_rewrite.substr(body_start));
    // The header must really have changed. Without this, a rewrite that did nothing would pass the
    // size and body checks.
    EXPECT_NE(text.compare(0, body_start, before_rewrite, 0, body_start), 0);

    // The final values are in the text.
    const bool full = flavorHasFullHeader(gcode.getFlavor());
    // The full header has whole seconds, cut off and not rounded, so 12.9 becomes 12. The other
    // header keeps the fraction. Both are padded to a width of 10, so that a longer time does not
    // move the body.
    const std::string time_line = full ? ";PRINT.TIME:" + formatFixedWidth(static_cast<long long>(final_values.time), 10) : ";TIME:" + formatFixedWidth(final_values.time, 10);
    EXPECT_NE(text.find(time_line), std::string::npos);
    EXPECT_NE(text.find(";PRINT.TOTAL.LINES:" + formatFixedWidth(gcode.getLineCount(), 10)), std::string::npos);
    // Works in both directions: a full header must have the name with its newline escaped, and the
    // other headers must not have this line at all.
    EXPECT_EQ(full, text.find(";EXTRUDER_TRAIN.1.MATERIAL.NAME:PETG\\nM104 S300") != std::string::npos);
    EXPECT_NE(text.find(";LAYER:1"), std::string::npos);
    // ";End of Gcode" is 13 characters long and has to be the last text before the final line end,
    // which is one or two characters depending on the flavour.
    EXPECT_EQ(text.compare(text.size() - 13 - line_end.size(), 13, ";End of Gcode"), 0);
}

INSTANTIATE_TEST_SUITE_P(AllFlavours, GCodeFileForFlavour, testing::Values("Marlin", "RepRap (RepRap)", "Vorlane", "QuonGCode", "Makerbot", "BFB", "MACH3", "RepRap (Volumetric)", "Repetier"));

} // namespace plyra
