// The move-by-move reading of a print that the whole-slice tests rely on: the
// filament a printer really pushes in the modes it is in, and travels over air.
#include "testsupport/printer_reading.h"

#include <gtest/gtest.h>

#include <string>

namespace plyra::test
{
namespace
{

//! One layer with two 10 mm squares of outer wall 30 mm apart; `between` is written after the first square, before the second.
std::string twoSquares(const std::string& between)
{
    // E is absolute here and each 10 mm side adds 1, so the first square ends at X0 Y0 with E4.
    // `between` therefore has to end at X40 Y0 Z0.2 with the axis reading 4 in absolute mode;
    // otherwise the second square's first side would slant or push a different amount than E5
    // intends.
    return "G92 E0\n;LAYER:0\nG0 X0 Y0 Z0.2\n;TYPE:WALL-OUTER\nG1 X10 Y0 E1\nG1 X10 Y10 E2\nG1 X0 Y10 E3\nG1 X0 Y0 E4\n" + between
         + "G1 X50 Y0 E5\nG1 X50 Y10 E6\nG1 X40 Y10 E7\nG1 X40 Y0 E8\n";
}

TEST(PrinterReading, ATravelOverAirMustBeRetractedAndLiftedWhereAsked)
{
    struct Case
    {
        const char* name;
        std::string between; //!< from the first square's corner (0, 0) to the second's (40, 0)
        bool expect_hop;
        // Stays 1 in each row: the crossing from X10 to X40 counts whether or not it was
        // retracted, and only `problems` tells good from bad.
        int air_travels;
        int problems;
    };
    // In the row primed half way, E3.2 pulls back 0.8 mm, but E4 pushes it out again at X20, in
    // the middle of the gap, so the last 20 mm run unretracted. Its two G0 moves still count as
    // one travel. The relative row ends with M82 and G92 E4 to restore the axis that the second
    // square continues from.
    const Case cases[] = {
        { "plain travel", "G0 X40 Y0\n", false, 1, 1 },
        { "retracted and primed", "G1 E3.2\nG0 X40 Y0\nG1 E4\n", false, 1, 0 },
        { "retracted but primed half way", "G1 E3.2\nG0 X20 Y0\nG1 E4\nG0 X40 Y0\n", false, 1, 1 },
        { "firmware retraction", "G10\nG0 X40 Y0\nG11\n", false, 1, 0 },
        { "relative extrusion", "M83\nG1 E-0.8\nG0 X40 Y0\nG1 E0.8\nM82\nG92 E4\n", false, 1, 0 },
        { "retracted, not lifted, a hop asked for", "G1 E3.2\nG0 X40 Y0\nG1 E4\n", true, 1, 1 },
        { "retracted and lifted", "G1 E3.2\nG0 Z0.4\nG0 X40 Y0\nG0 Z0.2\nG1 E4\n", true, 1, 0 },
        { "inside the square, then a retracted hop", "G0 X5 Y5\nG1 E3.2\nG0 X40 Y0\nG1 E4\n", false, 1, 0 },
        { "over air with the retraction only after", "G0 X40 Y0\nG1 E3.2\nG1 E4\n", false, 1, 1 },
    };
    for (const Case& c : cases)
    {
        AirTravelLimits limits;
        limits.expect_hop = c.expect_hop;
        const AirTravelReport report = travelsOverAir(readAsPrinter(twoSquares(c.between), "E"), limits);
        EXPECT_EQ(report.air_travels, c.air_travels) << c.name;
        EXPECT_EQ(static_cast<int>(report.problems.size()), c.problems) << c.name << (report.problems.empty() ? "" : ": " + report.problems.front());
    }
}

TEST(PrinterReading, TravelsThatStayInsideOrAreShortAreNoAirTravels)
{
    // Across the square's inside, and just outside its wall line.
    const std::string inside = "G92 E0\n;LAYER:0\nG0 X0 Y0 Z0.2\n;TYPE:WALL-OUTER\nG1 X10 Y0 E1\nG1 X10 Y10 E2\nG1 X0 Y10 E3\nG1 X0 Y0 E4\n"
                               ";TYPE:FILL\nG0 X9 Y9\nG1 X1 Y9 E5\nG0 X1 Y1\nG0 X-0.3 Y1\nG0 X9 Y1\nG1 X9 Y5 E6\n";
    // With the default limits, even the unretracted step to X-0.3, 0.3 mm beyond the wall's line
    // at X0, and the way back must not count.
    AirTravelReport report = travelsOverAir(readAsPrinter(inside, "E"), AirTravelLimits{});
    EXPECT_EQ(report.air_travels, 0);
    // A hop of 0.5 mm over a 0.6 mm gap between two walls stays below retraction_min_travel.
    const std::string near = "G92 E0\n;LAYER:0\nG0 X0 Y0 Z0.2\n;TYPE:WALL-OUTER\nG1 X10 Y0 E1\nG1 X10 Y10 E2\nG1 X0 Y10 E3\nG1 X0 Y0 E4\n"
                             "G0 X-0.6 Y0\nG1 X-0.6 Y-10 E5\n";
    AirTravelLimits limits;
    // The travel from X0 to X-0.6 is longer than this allowance, so it has to be left out for its
    // shortness; min_travel keeps its default.
    limits.max_air = 0.1;
    report = travelsOverAir(readAsPrinter(near, "E"), limits);
    EXPECT_EQ(report.air_travels, 0);
}

TEST(PrinterReading, TheFilamentPushedFollowsTheModesThePrinterIsIn)
{
    struct Case
    {
        const char* name;
        std::string gcode;
        double filament;
    };
    // Retractions and primes cancel out: the first row gives 1 + 1 - 0.5 + 0.5 + 1 = 3. Rows that
    // repeat E1 tell the modes apart, since two such moves push 2 mm in relative mode but only 1
    // mm in absolute mode, so an M83 missed behind a line number, checksum or carriage return
    // shows up. In inches, 0.1 × 25.4 = 2.54.
    const Case cases[] = {
        { "absolute", ";LAYER:0\nG1 X10 E1\nG1 X20 E2\nG1 E1.5\nG1 E2\nG1 X30 E3\n", 3.0 },
        { "relative by M83", ";LAYER:0\nM83\nG1 X10 E1\nG1 X20 E1\nG1 X30 E1\n", 3.0 },
        { "absolute values read in relative mode", "M83\n;LAYER:0\nG1 X10 E1\nG1 X20 E2\nG1 X30 E3\n", 6.0 },
        { "G91 makes the extruder relative too", ";LAYER:0\nG91\nG1 X10 E1\nG1 X10 E1\n", 2.0 },
        { "G90 leaves M83 in force", "M83\nG90\n;LAYER:0\nG1 X10 E1\nG1 X20 E1\n", 2.0 },
        { "G92 resets the axis, not the filament", ";LAYER:0\nG1 X10 E5\nG92 E0\nG1 X20 E1\n", 6.0 },
        { "inches", "G20\n;LAYER:0\nG1 X1 E0.1\n", 2.54 },
        { "the start code is not counted", "G1 X5 E10\nG92 E0\n;LAYER:0\nG1 X10 E1\n", 1.0 },
        { "line numbers and checksums", "N10 M83*35\n;LAYER:0\nN11 G1 X10 E1*12\nG1 X20 E1\n", 2.0 },
        { "words written together, lower case", "m83\n;LAYER:0\ng1x10e1\nG01X20E1\n", 2.0 },
        { "a lone carriage return ends a line", "G28\rM83\r\n;LAYER:0\r\nG1 X10 E1\rG1 X20 E1\r\n", 2.0 },
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(filamentOfLayers(readAsPrinter(c.gcode, "E")), c.filament, 1e-9) << c.name;
    }
    // In relative positioning an axis left out of a move stays where it was: X adds up to 20 while
    // Y and Z keep 5 and 1. G91 itself yields no move, hence two entries.
    const std::vector<PrinterMove> moves = readAsPrinter("G91\nG1 X10 Y5 Z1\nG1 X10\n", "E");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_DOUBLE_EQ(moves[1].x1, 20.0);
    EXPECT_DOUBLE_EQ(moves[1].y1, 5.0);
    EXPECT_DOUBLE_EQ(moves[1].z1, 1.0);
}

} // namespace
} // namespace plyra::test
