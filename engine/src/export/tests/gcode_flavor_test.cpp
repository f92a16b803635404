// The flavour table: every flavour's header and first commands.
#include "export/gcode_export.h"

#include "testsupport/gcode_export_fixture.h"
#include "export/gcode_flavor_rules.h"
#include "export/print_feature.h"

#include <gtest/gtest.h>

#include <sstream>

namespace plyra
{

namespace
{

// Cuts at whichever of CR and LF comes first, so a line ended by CR LF, as BFB writes it, leaves
// no CR behind. Without any line end the search gives npos and substr returns the whole text.
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace

// Runs one fixed sequence of calls on a fresh exporter per row and compares the complete text, so
// a difference between rows comes from the flavour and not from state left by the row before.
TEST(GCodeFlavorTable, EveryFlavourWritesItsOwnDialect)
{
    // The numbers follow from the calls below. F is in mm per minute, so 100 mm/s gives F6000 and
    // 30 mm/s gives F1800. The line is 10 mm long at 0.24 mm³ per mm, which is 2.4 mm³; divided by
    // the 2.405 mm² section of 1.75 mm filament this is E0.9978. The rows that count E by volume
    // have E2.4 instead. RepRap also turns jerk 10 and Z speed 5 into mm per minute, hence X600
    // and Z300.
    const std::string marlin_like = "M140 S60\nT1\nG92 E0\nM106 T1 S255\nM204 S500\nM205 X10 Y10\nM203 Z5\nG0 F6000 X10 Y0.00\nG0 F300 Z0.2\nG1 F1800 X20 Y0.00 E0.9978\n";
    const struct
    {
        // The text of the flavour setting, which can differ from the displayed name: "MACH3" is
        // shown as "Mach3".
        const char* setting;
        GCodeFlavor flavor;
        const char* display;
        // Start of the fixed-width block. Except for Marlin and Vorlane, the rows begin it with
        // the QuonGCode name whatever their own flavour is; their own name stands in the first
        // line of the classic text.
        const char* header_first_line;
        const char* classic_first_line;
        // Compared byte for byte, line ends included. BFB ends its lines with CR LF, repeats Z on
        // its moves and has an M108 line where others have an E word. The QuonGCode row has no
        // M140, so there the bed temperature call must write nothing.
        std::string commands;
    } cases[] = {
        { "Marlin", GCodeFlavor::Marlin, "Marlin", ";START_OF_HEADER", ";START_OF_HEADER", marlin_like },
        { "Vorlane", GCodeFlavor::Vorlane, "Vorlane", ";START_OF_HEADER", ";START_OF_HEADER", marlin_like },
        { "QuonGCode", GCodeFlavor::QuonGCode, "QuonGCode", ";FLAVOR:QuonGCode", ";FLAVOR:QuonGCode",
          "T1\nG92 E0\nM106 T1 S255\nM204 S500\nM205 X10 Y10\nM203 Z5\nG0 F6000 X10 Y0.00\nG0 F300 Z0.2\nG1 F1800 X20 Y0.00 E2.4\n" },
        { "Makerbot", GCodeFlavor::Makerbot, "Makerbot", ";FLAVOR:QuonGCode", ";FLAVOR:Makerbot",
          "M140 S60\nM135 T1\nG92 E0\nM126 T0\nM204 S500\nM205 X10 Y10\nM203 Z5\nG0 F6000 X10 Y0.00\nG0 F300 Z0.2\nG1 F1800 X20 Y0.00 E0.9978\n" },
        { "BFB", GCodeFlavor::BFB, "BFB", ";FLAVOR:QuonGCode", ";FLAVOR:BFB",
          "M140 S60\r\nT1\r\nM106 T1 S255\r\nM204 S500\r\nM205 X10 Y10\r\nM203 Z5\r\nM103\r\nG1 X10 Y0.00 Z0.2 F6000\r\nM108 S44.9\r\nM201\r\nG1 X20 Y0.00 Z0.2 F1800\r\n" },
        { "MACH3", GCodeFlavor::Mach3, "Mach3", ";FLAVOR:QuonGCode", ";FLAVOR:Mach3",
          "M140 S60\nT1\nG92 B0\nM106 T1 S255\nM204 S500\nM205 X10 Y10\nM203 Z5\nG0 F6000 X10 Y0.00\nG0 F300 Z0.2\nG1 F1800 X20 Y0.00 B0.9978\n" },
        { "RepRap (Volumetric)", GCodeFlavor::MarlinVolumetric, "Marlin(Volumetric)", ";FLAVOR:QuonGCode", ";FLAVOR:Marlin(Volumetric)",
          "M140 S60\nT1\nG92 E0\nM106 T1 S255\nM204 S500\nM205 X10 Y10\nM203 Z5\nG0 F6000 X10 Y0.00\nG0 F300 Z0.2\nG1 F1800 X20 Y0.00 E2.4\n" },
        { "Repetier", GCodeFlavor::Repetier, "Repetier", ";FLAVOR:QuonGCode", ";FLAVOR:Repetier",
          "M140 S60\nT1\nG92 E0\nM106 T1 S255\nM201 X500 Y500\nM207 X10\nG0 F6000 X10 Y0.00\nG0 F300 Z0.2\nG1 F1800 X20 Y0.00 E0.9978\n" },
        { "RepRap (RepRap)", GCodeFlavor::RepRap, "RepRap", ";FLAVOR:QuonGCode", ";FLAVOR:RepRap",
          "M140 S60\nT1\nG92 E0\nM106 T1 S255\nM204 P500\nM566 X600 Y600\nM203 Z300\nG0 F6000 X10 Y0.00\nG0 F300 Z0.2\nG1 F1800 X20 Y0.00 E0.9978\n" },
    };
    for (const auto& c : cases)
    {
        test::ExporterUnderTest exporter(2, c.setting);
        exporter.setUp();
        GCodeExport& gcode = exporter.gcode;
        EXPECT_EQ(gcode.getFlavor(), c.flavor) << c.setting;
        EXPECT_EQ(toString(gcode.getFlavor()), c.display);

        const std::string header = gcode.getFixedWidthHeader({ true, false }, 0.0, {}, {}, {}, {});
        EXPECT_EQ(firstLine(header), c.header_first_line) << c.setting;
        // Searched for anywhere in the text, because the short form puts other lines before
        // START_OF_HEADER. Flavours without the full header name "SD CARD" here instead of
        // themselves.
        EXPECT_NE(header.find(std::string(";START_OF_HEADER") + flavorLineEnd(c.flavor) + ";FLAVOR:" + (flavorHasFullHeader(c.flavor) ? c.display : "SD CARD")), std::string::npos) << c.setting;
        EXPECT_EQ(firstLine(gcode.getFileHeader({ true, false }, 0.0, {}, {}, {}, {})), c.classic_first_line) << c.setting;

        // Heights and points are in micrometres: 200 becomes Z0.2 and 10000 becomes X10. The
        // height is set first because the travel below takes the nozzle to it.
        gcode.setCurrentLayerZ(200);
        gcode.writeBedTemperatureCommand(60);
        gcode.startExtruder(1);
        gcode.writeFanCommand(100, 1);
        gcode.writePrintAcceleration(500);
        gcode.writeJerk(10);
        gcode.writeMaxZFeedrate(5);
        gcode.writeTravel(IntPoint(10000, 0), 100);
        gcode.writeExtrusion(IntPoint(20000, 0), 30, 0.24, PrintFeatureType::Fill);
        EXPECT_EQ(exporter.take(), c.commands) << c.setting;
    }
}

// The match is exact, including case. "Mach3" and "RepRap" are displayed names, not setting texts,
// so they fall back to Marlin just as an empty text does.
TEST(GCodeFlavorTable, UnknownSettingTextsSelectMarlin)
{
    for (const char* text : { "marlin", "", "Mach3", "RepRap" })
    {
        test::ExporterUnderTest exporter(1, text);
        exporter.setUp();
        EXPECT_EQ(exporter.gcode.getFlavor(), GCodeFlavor::Marlin) << text;
    }
}

TEST(GCodeFlavorTable, FeatureTypesWriteTheirComments)
{
    test::ExporterUnderTest exporter;
    exporter.setUp();
    for (std::size_t type = 0; type < NUM_PRINT_FEATURE_TYPES; ++type)
    {
        // Goes by the numeric value of the kind, so the expected text depends on the order of the
        // enumeration. Several kinds share one text, such as SUPPORT-INTERFACE, so a kind cannot
        // be read back from its comment.
        exporter.gcode.writeTypeComment(static_cast<PrintFeatureType>(type));
    }
    EXPECT_EQ(exporter.take(), ";TYPE:WALL-OUTER\n;TYPE:WALL-INNER\n;TYPE:SKIN\n;TYPE:SUPPORT\n;TYPE:SKIRT\n;TYPE:FILL\n;TYPE:SUPPORT\n"
                               ";TYPE:SUPPORT-INTERFACE\n;TYPE:SUPPORT-INTERFACE\n;TYPE:SUPPORT-INTERFACE\n;TYPE:PRIME-TOWER\n;TYPE:RAFT\n;TYPE:SKIN\n;TYPE:SKIN\n");
    // Kind 7 prints as support but has no time line of its own in the header.
    for (const HeaderTimeKey& key : HEADER_TIME_KEYS)
    {
        EXPECT_NE(key.type, PrintFeatureType::SupportFill);
    }
    EXPECT_TRUE(isMoveFeature(PrintFeatureType::WipeTravelSecond));
    EXPECT_FALSE(isMoveFeature(PrintFeatureType::ModelOther));
    EXPECT_TRUE(isModelFeature(PrintFeatureType::ModelOther));
    EXPECT_FALSE(allowsCleanUpBefore(PrintFeatureType::FlooringSkin));
    EXPECT_TRUE(allowsCleanUpBefore(PrintFeatureType::Fill));
}

// BFB switches its extruder on and off instead of moving it by an E amount. Both values of the
// firmware retraction setting must give this result, so the setting may not bring in G10 or G11.
TEST(GCodeFlavorTable, BfbWritesNoEWordAndEachStopAndStartOnce)
{
    for (const bool firmware_retract : { false, true })
    {
        test::ExporterUnderTest exporter(1, "BFB");
        exporter.settings.global.setSetting("machine_firmware_retract", firmware_retract ? "true" : "false");
        exporter.setUp();
        GCodeExport& gcode = exporter.gcode;
        gcode.setCurrentLayerZ(200);
        // The section times 0.05 gives 0.05 mm of filament per mm of path, so the 10 mm line takes
        // 0.5 mm.
        const double rate = gcode.getExtruderAttributes(0).filament_area * 0.05;
        const RetractionSettings retraction = test::testRetraction();
        for (int run = 0; run < 3; ++run)
        {
            const coord_t y = run * 2000;
            gcode.writeTravel(IntPoint(0, y), 150, RetractionAction::Prime);
            gcode.writeExtrusion(IntPoint(10000, y), 30, rate, PrintFeatureType::WallOuter);
            gcode.writeSlopedExtrusion(IntPoint(12000, y), 250, 30, rate, PrintFeatureType::WallOuter);
            gcode.writeRetractionWipe({ IntPoint(12500, y), IntPoint(13000, y) }, 1000, 40, true);
            gcode.writeRetraction(retraction);
            // A second retraction in a row finds the extruder already stopped and must not write
            // another M103.
            gcode.writeRetraction(retraction, true);
            gcode.writeTravel(IntPoint(0, y + 1000), 150, RetractionAction::Retract);
            // Nothing is extruded directly after this, so it may not write M101 itself. If it did,
            // the first line and the three unretractions would make at least four starts instead
            // of three.
            gcode.writeUnretract();
        }
        gcode.resetExtrusionValue();
        gcode.writeRetraction(retraction, true); // the end of the print
        const std::string text = exporter.take();
        EXPECT_EQ(text.find(" E"), std::string::npos) << text;
        EXPECT_EQ(text.find("G92"), std::string::npos) << text;
        EXPECT_EQ(text.find("G10"), std::string::npos) << text;
        EXPECT_EQ(text.find("G11"), std::string::npos) << text;
        // Stops ("M103") and starts ("M101") alternate: each change of state written once.
        std::istringstream lines(text);
        // Starts empty, so the first stop or start found passes the comparison whichever it is.
        std::string last_state;
        int starts = 0;
        for (std::string line; std::getline(lines, line);)
        {
            if (line.rfind("M103", 0) == 0 || line.rfind("M101", 0) == 0)
            {
                // Takes four characters because getline removes only the LF, and the CR of a BFB
                // line end would otherwise stay in the text.
                EXPECT_NE(line.substr(0, 4), last_state) << text;
                last_state = line.substr(0, 4);
                starts += last_state == "M101" ? 1 : 0;
            }
        }
        EXPECT_EQ(starts, 3) << text;
        // The sum is used because the reset above sets the E value back; the filament must then
        // show up in the total.
        EXPECT_GT(gcode.getCurrentEValue() + gcode.getTotalFilamentUsed(0), 0.0); // still counted for the statistics
    }
}

} // namespace plyra
