// Tests of the G-code header: the fixed-width block, its rewrite in place, and the classic header text.
#include "export/gcode_export.h"

#include "testsupport/gcode_export_fixture.h"
#include "utils/date.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

namespace plyra
{

using test::ExporterUnderTest;

namespace
{

//! The value after a header key, up to the line end.
std::string valueOf(const std::string& header, const std::string& key)
{
    // Takes the first place where the key occurs, so a key should be given with its extruder
    // number and colon.
    const std::size_t start = header.find(key);
    if (start == std::string::npos)
    {
        // Keeps an absent key distinct from a key with an empty value.
        return "<missing>";
    }
    const std::size_t value = start + key.size();
    // If no newline follows, the count becomes huge and substr stops at the end of the text.
    return header.substr(value, header.find('\n', value) - value);
}

//! A stream buffer that only appends: it cannot tell its position or seek.
class AppendOnlyBuffer : public std::streambuf
{
public:
    std::string text;

protected:
    // No put area is set up, so single characters arrive here while blocks go to xsputn. The seek
    // functions are not overridden, and those of std::streambuf report failure, which makes tellp
    // return -1.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
        {
            text += static_cast<char>(c);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // The full count must be returned; with a smaller one the stream would take the write as
        // failed.
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
};

} // namespace

// The block is written before the print and overwritten afterwards, so its length may not depend
// on the values. Zeros and realistic numbers are compared for that reason.
TEST(GCodeHeader, FixedWidthBlockKeepsItsLengthWithRealNumbers)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    const std::vector<bool> used = { true, false };
    const std::string first = exporter.gcode.getFixedWidthHeader(used, 0.0, { 0.0, 0.0 }, { 0.0, 0.0 }, { "PLA", "PLA" }, { "k", "k" });
    EXPECT_EQ(exporter.gcode.getHeaderLength(), first.size());

    exporter.gcode.setCurrentLayerZ(300);
    exporter.gcode.writeTravel(IntPoint(0, 67890), 100);
    // The two lines run from X -12.345 to X 123.456, which gives the box a negative minimum and a
    // three-digit maximum, both seven characters wide.
    exporter.gcode.writeExtrusion(IntPoint(-12345, 67890), 50, 0.1, PrintFeatureType::WallOuter);
    exporter.gcode.writeExtrusion(IntPoint(123456, 67890), 50, 0.1, PrintFeatureType::WallOuter);
    exporter.gcode.updateTotalPrintTime();
    exporter.gcode.setLayerCount(1234);
    exporter.gcode.setBuildTemperature(85.5);
    const std::string final_block = exporter.gcode.getFixedWidthHeader(used, 3725.4, { 98765.4321, 0.0 }, { 122.5, 0.0 }, { "PLA", "PLA" }, { "k", "k" });
    EXPECT_EQ(final_block.size(), first.size());
    EXPECT_EQ(valueOf(first, ";PRINT.TIME:"), "0.00000000");
    // The time loses its fraction (3725.4 becomes 3725) and is then filled with decimals to ten
    // characters, the width of the zero above.
    EXPECT_EQ(valueOf(final_block, ";PRINT.TIME:"), "3725.00000");
    EXPECT_EQ(valueOf(final_block, ";PRINT.SIZE.MIN.X:"), "-12.345");
    EXPECT_EQ(valueOf(final_block, ";PRINT.SIZE.MAX.X:"), "123.456");
    // The nearest float to 98765.4321 is 98765.4296875. Its digits are cut at ten characters, not
    // rounded, which gives .4296 and not .4297.
    EXPECT_EQ(valueOf(final_block, ";EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:"), "98765.4296"); // single precision
    EXPECT_EQ(valueOf(final_block, ";EXTRUDER_TRAIN.0.NOZZLE.DIAMETER:"), "0.40");
    EXPECT_EQ(valueOf(final_block, ";PRINT.TOTAL.LAYERS:"), "1234.00");
    EXPECT_EQ(valueOf(final_block, ";PRINT.BUILD_TEMPERATURE:"), "85.5000");
    EXPECT_EQ(valueOf(final_block, ";GENERATOR.BUILD_DATE:"), Date::getDate().toStringDashed());
}

TEST(GCodeHeader, EachUsedExtruderGivesItsFilamentDiameterAtAFixedWidth)
{
    // Without the diameter a reader takes the volumes and E amounts for the
    // wrong filament: 2.85 mm read as 1.75 mm is 2.65 times too thin.
    ExporterUnderTest exporter;
    // Only the second extruder changes, so a header that used one diameter for both would fail
    // below.
    exporter.settings.trains[1]->setSetting("material_diameter", "2.85");
    exporter.setUp();
    const std::vector<bool> both = { true, true };
    const std::string first = exporter.gcode.getFixedWidthHeader(both, 0.0, { 0.0, 0.0 }, { 0.0, 0.0 }, { "PLA", "PLA" }, { "", "" });
    const std::string final_block = exporter.gcode.getFixedWidthHeader(both, 3725.4, { 98765.4, 1.5 }, { 1.0, 2.0 }, { "PLA", "PLA" }, { "", "" });
    EXPECT_EQ(final_block.size(), first.size());
    EXPECT_NE(final_block.find(";EXTRUDER_TRAIN.0.NOZZLE.DIAMETER:0.40\n;EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:1.75000\n"), std::string::npos) << final_block;
    EXPECT_EQ(valueOf(final_block, ";EXTRUDER_TRAIN.1.MATERIAL.DIAMETER:"), "2.85000");

    ExporterUnderTest classic(1, "Repetier");
    classic.setUp();
    // The list marks extruder 0 as unused, yet the short form still describes it.
    EXPECT_EQ(valueOf(classic.gcode.getFixedWidthHeader({ false }, 1.0, {}, {}, {}, {}), ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:"), "1.75000");
}

// The full form lists the extruders marked as used, while the short form describes extruder 0
// whatever the list says. Searching with rfind from position 0 tests that the text starts with the
// given lines.
TEST(GCodeHeader, BlockLayoutOfBothForms)
{
    ExporterUnderTest marlin;
    marlin.setUp();
    const std::string full = marlin.gcode.getFixedWidthHeader({ false, true }, std::nullopt, {}, {}, {}, {});
    // The generator version differs between the two headers: 4.4.0 in this block, 4.5.0 in the
    // classic text tested further down.
    EXPECT_EQ(full.rfind(";START_OF_HEADER\n;FLAVOR:Marlin\n;GENERATOR.VERSION:4.4.0\n;GENERATOR.BUILD_DATE:", 0), 0u);
    EXPECT_EQ(full.find(";EXTRUDER_TRAIN.0."), std::string::npos); // not used
    EXPECT_NE(full.find(";EXTRUDER_TRAIN.1.INITIAL_TEMPERATURE:175.000\n"), std::string::npos);
    EXPECT_EQ(full.find(";PRINT.TIME:"), std::string::npos); // no time given
    EXPECT_NE(full.find(";PRINT.MODE:Regular\n;PRINT_TIME.LINE_TYPE.WALL-OUTER:0.00000000\n;PRINT_TIME.LINE_TYPE.WALL-INNER:"), std::string::npos);
    EXPECT_NE(full.find(";PRINT_TIME.LINE_TYPE.RETRACTION:0.00000000\n;END_OF_HEADER\n"), std::string::npos);

    ExporterUnderTest repetier(2, "Repetier");
    repetier.setUp();
    repetier.gcode.setPrintMode(2);
    // Only one volume is given for two extruders; the absent one must be written as 0 and not read
    // past the end of the list.
    const std::string classic = repetier.gcode.getFixedWidthHeader({ false, true }, 12.0, { 5.0 }, {}, {}, {});
    EXPECT_EQ(classic.rfind(";FLAVOR:QuonGCode\n;TIME:12.0000000\n;MATERIAL:5.00000000\n;MATERIAL2:0\n;START_OF_HEADER\n;FLAVOR:SD CARD\n", 0), 0u);
    EXPECT_NE(classic.find(";EXTRUDER_TRAIN.0.INITIAL_TEMPERATURE:215.000\n"), std::string::npos); // extruder 0 always
    EXPECT_EQ(classic.find(";EXTRUDER_TRAIN.1."), std::string::npos);
    EXPECT_NE(classic.find(";PRINT.MODE:Duplication\n"), std::string::npos);
}

// Before any extrusion the box is inverted, with its maximum below its minimum. The headers print
// fixed numbers instead, and not the same ones: the minimum is 1000 in the block and 1 in the
// classic text.
TEST(GCodeHeader, EmptyPrintBoxIsReplacedInTheTextOnly)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    const std::string block = exporter.gcode.getFixedWidthHeader({ true }, 0.0, {}, {}, {}, {});
    EXPECT_EQ(valueOf(block, ";PRINT.SIZE.MIN.X:"), "1000.00");
    EXPECT_EQ(valueOf(block, ";PRINT.SIZE.MAX.X:"), "0.00100");
    EXPECT_EQ(valueOf(block, ";PRINT.SIZE.MAX.Z:"), "0.00100");
    const std::string classic = exporter.gcode.getFileHeader({ true }, 0.0, {}, {}, {}, {});
    EXPECT_EQ(valueOf(classic, ";PRINT.SIZE.MIN.Y:"), "1.000000");
    EXPECT_EQ(valueOf(classic, ";PRINT.SIZE.MAX.Y:"), "0.001000");
    // The box itself must stay inverted, so that asking for a header early does not affect the
    // size reported after printing.
    EXPECT_LT(exporter.gcode.getTotalBoundingBox().max.x, exporter.gcode.getTotalBoundingBox().min.x); // still empty
}

// A raw line break in a name would end the comment, and the printer would run the rest of the name
// as a command. Line breaks must therefore come out as a visible backslash and letter.
TEST(GCodeHeader, TextValuesCannotBreakOutOfTheirComment)
{
    ExporterUnderTest exporter;
    exporter.settings.global.setSetting("machine_name", "Evil\nM104 S999");
    exporter.setUp();
    const std::string block = exporter.gcode.getFixedWidthHeader({ true, false }, 0.0, {}, {}, { "PLA\r\nG28" }, { "key\nM84" });
    const std::string classic = exporter.gcode.getFileHeader({ true, false }, 0.0, { 1, 1 }, { 1, 1 }, { "PLA\nG28", "" }, { "x", "" });
    for (const std::string& text : { block, classic })
    {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
        {
            // Ends the test at an empty line, because front() on an empty string is undefined.
            ASSERT_FALSE(line.empty());
            EXPECT_EQ(line.front(), ';') << line;
        }
    }
    EXPECT_NE(block.find(";TARGET_MACHINE.NAME:Evil\\nM104 S999\n"), std::string::npos);
    EXPECT_NE(block.find(";EXTRUDER_TRAIN.0.MATERIAL.NAME:PLA\\r\\nG28\n"), std::string::npos);
}

// The block is overwritten within the space reserved for it at the start, and the G-code after it
// cannot be moved. The final block is longer than the first, so the reserve has to cover the
// extruder and the time that were not yet known.
TEST(GCodeHeader, RewriteFitsALongerFinalBlockWithoutTouchingTheBody)
{
    ExporterUnderTest exporter(3);
    exporter.setUp();
    // Moves the header away from position 0, so a rewrite that went to the start of the stream
    // would destroy this text.
    exporter.out << "; written by the host before the engine\n";
    const std::size_t header_start = exporter.out.str().size();
    exporter.gcode.writeHeaderBlock({ true, false, false }, std::nullopt, {}, {}, {}, {});
    exporter.gcode.writeLine("G28");
    exporter.gcode.startExtruder(2);
    const std::string before = exporter.out.str();

    // A used extruder and the print time appear only at the end: the block grows.
    const std::string final_block = exporter.gcode.getFixedWidthHeader({ true, false, true }, 60.0, {}, {}, {}, {});
    // Gets the same arguments as the call above, so the bytes in the stream can be compared with
    // final_block.
    ASSERT_TRUE(exporter.gcode.rewriteHeaderBlock({ true, false, true }, 60.0, {}, {}, {}, {}));
    const std::string after = exporter.out.str();
    // Equal size shows that the rewrite stayed inside the reserve; the substr positions below rely
    // on it.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, header_start), before.substr(0, header_start));
    EXPECT_EQ(after.compare(header_start, final_block.size(), final_block), 0);
    const std::size_t body = before.find("G28\n");
    EXPECT_EQ(after.substr(body), before.substr(body));
    EXPECT_EQ(after[body - 1], '\n');
    EXPECT_EQ(after.substr(header_start + final_block.size(), 1), ";"); // the padding comment
    // Then one empty line before the body, also after the rewrite.
    EXPECT_EQ(after.substr(body - 2, 2), "\n\n");
    EXPECT_NE(after[body - 3], '\n');
    // Writing goes on at the end.
    exporter.gcode.writeLine("M84");
    // The rewrite has to put the write position back at the end, otherwise M84 would land on top
    // of text already written.
    EXPECT_EQ(exporter.out.str().substr(after.size()), "M84\n");
}

TEST(GCodeHeader, RewriteOnAStreamThatCannotSeekLeavesTheText)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    AppendOnlyBuffer buffer;
    std::ostream stream(&buffer);
    exporter.gcode.setOutputStream(&stream);
    exporter.gcode.writeHeaderBlock({ true }, 0.0, {}, {}, {}, {});
    exporter.gcode.writeLine("G28");
    const std::string before = buffer.text;
    // A stream without a position cannot be rewritten; the call reports this and leaves the first
    // header as it is.
    EXPECT_FALSE(exporter.gcode.rewriteHeaderBlock({ true }, 100.0, {}, {}, {}, {}));
    EXPECT_EQ(buffer.text, before);
    exporter.gcode.writeLine("M84");
    // A failed seek sets the stream's fail bit, after which output is dropped. That M84 still
    // arrives shows the stream stays usable after the refusal.
    EXPECT_EQ(buffer.text, before + "M84\n");

    ExporterUnderTest nothing_written;
    nothing_written.setUp();
    // With no header block written before, there is nothing to replace, and the call may not write
    // one now.
    EXPECT_FALSE(nothing_written.gcode.rewriteHeaderBlock({ true }, 100.0, {}, {}, {}, {}));
    EXPECT_EQ(nothing_written.out.str(), "");
}

TEST(GCodeHeader, ClassicHeaderPerFlavour)
{
    const struct
    {
        const char* flavor;
        // Without a time the Makerbot row expects the fixed value 6666; a given time is cut to
        // whole seconds, so 61.9 gives 61.
        std::optional<double> time;
        const char* expected;
    } cases[] = {
        { "Makerbot", std::nullopt, ";FLAVOR:Makerbot\n;TIME:6666\n" },
        { "Makerbot", 61.9, ";FLAVOR:Makerbot\n;TIME:61\n" },
        { "QuonGCode", 10.0, ";FLAVOR:QuonGCode\n;TIME:10\n;MATERIAL:1234\n;MATERIAL2:56\n;NOZZLE_DIAMETER:0.400000\n" },
        { "RepRap (RepRap)", 10.0, ";FLAVOR:RepRap\n;TIME:10\n;Filament used: 0.513079m\n;Layer height: 0.200000\n" },
    };
    for (const auto& c : cases)
    {
        ExporterUnderTest exporter(2, c.flavor);
        exporter.setUp();
        EXPECT_EQ(exporter.gcode.getFileHeader({ true, true }, c.time, { 1234.1, 56.9 }, { 1, 1 }, {}, {}), c.expected) << c.flavor;
    }

    ExporterUnderTest marlin;
    marlin.setUp();
    // The fractions are chosen to tell cutting from rounding: 3725.9 gives 3725, 1234.9 gives 1234
    // and 1.5 gives 1.
    const std::string classic = marlin.gcode.getFileHeader({ true, false }, 3725.9, { 1234.9, 0 }, { 1.5, 0 }, { "PLA", "" }, { "", "" });
    EXPECT_EQ(classic.rfind(";START_OF_HEADER\n;HEADER_VERSION:0.1\n;FLAVOR:Marlin\n;GENERATOR.NAME:Velmora_Drevnik\n;GENERATOR.VERSION:4.5.0\n", 0), 0u);
    EXPECT_NE(classic.find(";TARGET_MACHINE.Key:test_420\n"), std::string::npos);
    // Compared as one run of text, so the order of the extruder lines and their place directly
    // before the print time are fixed too.
    EXPECT_NE(classic.find(";EXTRUDER_TRAIN.0.INITIAL_TEMPERATURE:215\n;EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:1234\n;EXTRUDER_TRAIN.0.MATERIAL.WEIGHT_USED:1\n;EXTRUDER_TRAIN.0.MATERIAL.NAME:PLA\n;EXTRUDER_TRAIN.0.NOZZLE.DIAMETER:0.400000\n;EXTRUDER_TRAIN.0.NOZZLE.NAME:AA 0.4\n;PRINT.TIME:3725\n"),
              std::string::npos)
        << classic;
    EXPECT_EQ(classic.find("MATERIAL.KEY"), std::string::npos); // empty keys are left out
    EXPECT_EQ(classic.find(";EXTRUDER_TRAIN.1."), std::string::npos);
}

} // namespace plyra
