// Tests of the G-code exporter: set-up, moves, extrusion, retraction and machine commands.
#include "export/gcode_export.h"

#include "testsupport/gcode_export_fixture.h"
#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>

namespace plyra
{

using test::ExporterUnderTest;

// Checks the exact text and the state left behind by single exporter calls and by short sequences
// of them. Each test builds its own ExporterUnderTest and changes settings before setUp(), because
// set-up reads them and refuses bad ones. It then drives exporter.gcode and compares what take()
// returns. take() hands over the text written since the last call, so a bare take() drops lines a
// test does not look at. Positions are in µm and speeds in mm/s, while the text has mm and mm/min.
// A refused call shows up as SliceAbandoned.
TEST(GCodeExportSetup, CommentsStayOnOneLine)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.writeComment(std::string("a\nb"));
    exporter.gcode.writeComment(std::string("c\rd\x01"));
    // A line break inside a comment would let its second half reach the printer as a command, so
    // control characters are written as visible escapes. The count stays at 0 because comment
    // lines are not counted.
    EXPECT_EQ(exporter.take(), ";a\\nb\n;c\\rd\\x01\n");
    EXPECT_EQ(exporter.gcode.getLineCount(), 0);
}

namespace
{

//! A decimal comma and thousands grouping, as some hosts set on their streams.
struct CommaNumbers : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds group sizes as byte values, so "\3" means groups of three digits, not the
    // character 3. With this facet a plain stream prints 1234567 as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

TEST(GCodeExportSetup, NumbersIgnoreTheStreamLocale)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    // The locale takes ownership of the facet, which has the default reference count of 0, and
    // deletes it with the last locale that uses it.
    exporter.out.imbue(std::locale(std::locale::classic(), new CommaNumbers));
    exporter.gcode.setCurrentLayerZ(200);
    // 1234567 µm is 1234.567 mm, which has both a thousands group and decimals. With the facet at
    // work it would read 1.234,567. The speed of 150 mm/s gives F9000.
    exporter.gcode.writeTravel(IntPoint(1234567, 2500), 150);
    exporter.gcode.writeTemperatureCommand(0, 1234.5);
    exporter.gcode.updateTotalPrintTime();
    const std::string text = exporter.take();
    EXPECT_NE(text.find("G0 F9000 X1234.567 Y2.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("M104 T0 S1234.5\n"), std::string::npos);
    // This also covers the elapsed time line. A search for the comma cannot find a grouping dot,
    // which is why the two exact matches above are needed as well.
    EXPECT_EQ(text.find(','), std::string::npos);
}

TEST(GCodeExportSetup, Mach3UsesOneAxisLetterPerExtruder)
{
    ExporterUnderTest exporter(2, "MACH3");
    exporter.setUp();
    exporter.gcode.startExtruder(1);
    // The reset has to name the axis of the new extruder: B for the second one, where other
    // flavours write E.
    EXPECT_EQ(exporter.take(), "T1\nG92 B0\n");
    exporter.gcode.setCurrentLayerZ(200);
    exporter.gcode.writeTravel(IntPoint(0, 0), 100);
    exporter.take();
    exporter.gcode.writeExtrusion(IntPoint(10000, 0), 50, 0.1, PrintFeatureType::Fill);
    // The extrusion must use the same letter as the reset. The travel text was dropped before, so
    // the match can only come from this move.
    EXPECT_NE(exporter.take().find(" B"), std::string::npos);
    EXPECT_FALSE(exporter.gcode.isVolumetric());
}

TEST(GCodeExportSetup, EndCodeTemperatureIsReadByLetter)
{
    const struct
    {
        const char* end_code;
        // The temperature expected for extruder 1, or nullopt if no line of its end code both
        // waits and gives a temperature for that tool.
        std::optional<int> extruder_1;
    } cases[] = {
        { "M109 T1 S215", 215 },
        { "M109 S215 T1", 215 },                // words in any order
        { "G1 X5\nM109 T1 S200\nM109 T1 S190 ; cool", 190 }, // the last counting line wins
        { ";M109 T1 S215", std::nullopt },      // a comment
        { "M109 T10 S215", std::nullopt },      // another tool, not a prefix match
        { "M104 T1 S215", std::nullopt },       // no wait: not the end temperature
        { "M109 T1", std::nullopt },            // no temperature
    };
    for (const auto& c : cases)
    {
        ExporterUnderTest exporter;
        exporter.settings.trains[1]->setSetting("machine_extruder_end_code", c.end_code);
        // This code sits in train 0 but names tool 1. It must give extruder 0 no temperature, and
        // it must not reach extruder 1 either: the nullopt cases would then report 150.
        exporter.settings.trains[0]->setSetting("machine_extruder_end_code", "M109 T1 S150");
        exporter.setUp();
        EXPECT_EQ(exporter.gcode.getExtruderAttributes(1).end_code_temperature, c.extruder_1) << c.end_code;
        EXPECT_FALSE(exporter.gcode.getExtruderAttributes(0).end_code_temperature.has_value()); // names extruder 1 only
    }
    ExporterUnderTest malformed;
    malformed.settings.trains[1]->setSetting("machine_extruder_end_code", "M109 T1 Shot");
    // A temperature word that is not a number ends the set-up. It is not treated like a missing
    // one, which merely leaves the value empty.
    EXPECT_THROW(malformed.setUp(), SliceAbandoned);
}

TEST(GCodeExportSetup, BadExtruderCountsAreRefused)
{
    ExporterUnderTest too_many;
    too_many.settings.global.setSetting("machine_extruder_count", "17");
    EXPECT_THROW(too_many.setUp(), SliceAbandoned);

    // The fixture has one train while the setting asks for two, so set-up would have no settings
    // to read for the second extruder.
    ExporterUnderTest missing_train(1);
    missing_train.settings.global.setSetting("machine_extruder_count", "2");
    EXPECT_THROW(missing_train.setUp(), SliceAbandoned);
}

TEST(GCodeExportSetup, ZLinesUseTheMachineSpeedWhileNoMaximumWasSet)
{
    ExporterUnderTest exporter;
    exporter.settings.global.setSetting("max_feedrate_z_override", "5");
    exporter.setUp();
    // The value -1 stands for "no maximum written yet" and must not be used as a speed.
    EXPECT_EQ(exporter.gcode.getCurrentMaxZFeedrate(), -1.0);
    exporter.gcode.setCurrentLayerZ(200);
    exporter.gcode.writeZhopStart(1000);
    // F600 is 10 mm/s, the machine speed. The override of 5 mm/s would give F300, and the marker
    // -1 would give F-60. The height is the layer's 0.2 mm plus the hop of 1 mm.
    EXPECT_EQ(exporter.take(), "G1 F600 Z1.2\n"); // never "F-60"
}

TEST(GCodeExportMoves, TravelToTheCurrentPositionWritesNothing)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(200);
    exporter.gcode.writeTravel(IntPoint(1000, 1000), 100);
    exporter.take();
    const double e_before = exporter.gcode.getCurrentEValue();
    // The retraction and the hop are asked for along with a move of no length. They must be
    // dropped with it, otherwise E and the hop state would change without a travel that needs
    // them.
    exporter.gcode.writeTravel(IntPoint(1000, 1000), 100, RetractionAction::Retract, ZHopAction::Start);
    EXPECT_EQ(exporter.take(), "");
    EXPECT_EQ(exporter.gcode.getCurrentEValue(), e_before);
    EXPECT_FALSE(exporter.gcode.isZHopped());
}

TEST(GCodeExportMoves, DescendingTravelMovesFirstAndRisingTravelLiftsFirst)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(200);
    exporter.gcode.writeTravel(IntPoint(1000, 2000), 100); // from the start height of 20 mm
    // The nozzle is at 20 mm, far above the layer at 0.2 mm, so it crosses in X and Y first and
    // comes down at the target. Going down first would drag it along at printing height.
    EXPECT_EQ(exporter.take(), "G0 F6000 X1 Y2\nG0 F600 Z0.2\n");
    exporter.gcode.setCurrentLayerZ(400);
    exporter.gcode.writeTravel(IntPoint(3000, 2000), 100);
    // Here the layer is above the nozzle, so Z comes first and the travel runs at the new height,
    // clear of the layer below.
    EXPECT_EQ(exporter.take(), "G0 F600 Z0.4\nG0 F6000 X3 Y2\n");
    // A single-line travel 1 µm higher: a Z difference of 1 µm writes no Z word.
    exporter.gcode.writeTravel(5000, 2000, 401, 100, RetractionAction::None, ZHopAction::None, true);
    // There is no F word because the 6000 of the line before still holds.
    EXPECT_EQ(exporter.take(), "G0 X5 Y2\n");
    // The nozzle is where the file put it: the next step of 1 µm adds up to a Z that is written.
    EXPECT_EQ(exporter.gcode.getPositionZ(), 400);
    exporter.gcode.writeTravel(6000, 2000, 402, 100, RetractionAction::None, ZHopAction::None, true);
    EXPECT_EQ(exporter.take(), "G0 X6 Y2 Z0.402\n");
    EXPECT_EQ(exporter.gcode.getPositionZ(), 402);
}

TEST(GCodeExportMoves, ARampOfMicronStepsWritesEveryZThatAddsUp)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(500);
    exporter.gcode.writeTravel(IntPoint(0, 0), 100);
    exporter.take();
    // The heights asked for are 501, 502, 503 and 504 µm. From 500, the step to 501 is too small
    // to write, 502 is 2 µm away and is written, 503 is skipped again and 504 is written. If each
    // step were compared with the last height asked for, the difference would always be 1 µm and
    // the whole ramp would stay flat.
    for (int step = 1; step <= 4; ++step)
    {
        exporter.gcode.writeSlopedExtrusion(IntPoint(step * 1000, 0), 500 + step, 30, 0.04, PrintFeatureType::WallOuter);
    }
    const std::string text = exporter.take();
    EXPECT_NE(text.find("Z0.502"), std::string::npos) << text;
    EXPECT_NE(text.find("Z0.504"), std::string::npos) << text;
    EXPECT_EQ(exporter.gcode.getPositionZ(), 504);
}

TEST(GCodeExportMoves, RelativeRetractionAndPrime)
{
    ExporterUnderTest exporter;
    exporter.settings.global.setSetting("relative_extrusion", "true");
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(200);
    exporter.gcode.writeTravel(IntPoint(0, 0), 150);
    exporter.take();

    RetractionSettings config = test::testRetraction();
    config.prime_volume = 0.24053; // 0.1 mm of filament
    exporter.gcode.setRetractionConfigs({ config, config });
    exporter.gcode.writeTravel(IntPoint(1000, 0), 150, RetractionAction::Retract);
    // The retraction of 1 mm at 40 mm/s has to be written before the travel, so that the filament
    // is already pulled back when the nozzle leaves.
    EXPECT_EQ(exporter.take(), "G1 F2400 E-1\nG0 F9000 X1 Y0.00\n");
    exporter.gcode.writeExtrusion(IntPoint(2000, 0), 30, 0.0, PrintFeatureType::Fill);
    // The prime gives back the 1 mm that was retracted plus the extra 0.1 mm, hence E1.1. The
    // extra is 0.24053 mm³ over a filament area of about 2.40528 mm², which is 0.100001. A flow of
    // 0 still triggers the prime, but the move itself gets no E word.
    EXPECT_EQ(exporter.take(), ";EXTRA_PRIME_RETRACTION_LENGTH:0.100001\nG1 F1800 E1.1\nG1 X2 Y0.00\n");
}

TEST(GCodeExportMoves, APendingCoastingPrimeSurvivesARetractionInBothExtrusionModes)
{
    // Index 0 holds the total in absolute mode, index 1 the total in relative mode.
    double extruded[2] = { 0.0, 0.0 };
    for (const bool relative : { false, true })
    {
        ExporterUnderTest exporter;
        exporter.settings.global.setSetting("relative_extrusion", relative ? "true" : "false");
        exporter.setUp();
        exporter.gcode.setCurrentLayerZ(200);
        // The area times 0.1 is the volume that pushes 0.1 mm of filament per mm of path, so each
        // 10 mm wall below takes 1 mm of filament.
        const double rate = exporter.gcode.getExtruderAttributes(0).filament_area * 0.1;
        exporter.gcode.writeTravel(IntPoint(0, 0), 150);
        exporter.gcode.writeExtrusion(IntPoint(10000, 0), 30, rate, PrintFeatureType::WallOuter);
        exporter.gcode.addPrimeVolume(exporter.gcode.getExtruderAttributes(0).filament_area * 0.2); // what coasting left out
        // The retraction comes while 0.2 mm is still owed. The debt has to outlive it and be paid
        // by a later prime or extrusion.
        exporter.gcode.writeTravel(IntPoint(20000, 0), 150, RetractionAction::Retract);
        exporter.gcode.writeTravel(IntPoint(20000, 1000), 150, RetractionAction::Prime);
        exporter.gcode.writeExtrusion(IntPoint(30000, 1000), 30, rate, PrintFeatureType::WallOuter);
        // The filament pushed in total: the sum of relative E words, or the last absolute E.
        std::istringstream lines(exporter.take());
        double e = 0.0;
        for (std::string line; std::getline(lines, line);)
        {
            const std::size_t at = line.find(" E");
            // The space before the letter keeps an E inside a longer word from being read as an E
            // value.
            if (at != std::string::npos)
            {
                const double value = std::stod(line.substr(at + 2));
                e = relative ? e + value : value;
            }
        }
        extruded[relative ? 1 : 0] = e;
    }
    // Retraction and prime cancel out, which leaves two walls of 1 mm and the 0.2 mm owed: 2.2 mm.
    // A debt lost in the retraction would give 2.0, one paid twice 2.4.
    EXPECT_NEAR(extruded[0], 1.0 + 0.2 + 1.0, 1e-4);
    EXPECT_NEAR(extruded[1], extruded[0], 1e-4);
}

TEST(GCodeExportMoves, NoFeedRateOfZeroReachesTheText)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(200);
    const double rate = exporter.gcode.getExtruderAttributes(0).filament_area * 0.1;
    // The refusals are logged to stderr. The capture has to start before the first one and is read
    // back after the last.
    testing::internal::CaptureStderr();
    EXPECT_THROW(exporter.gcode.writeTravel(IntPoint(1000, 0), 0.0), SliceAbandoned);
    EXPECT_THROW(exporter.gcode.writeExtrusion(IntPoint(2000, 0), -5.0, rate, PrintFeatureType::Fill), SliceAbandoned);
    EXPECT_THROW(exporter.gcode.writeArc(IntPoint(3000, 0), 0.0, rate, 0.5, 0.0, 1.0, true), SliceAbandoned);
    // Above 0, but written in mm/min with one decimal as F0.
    EXPECT_THROW(exporter.gcode.writeTravel(IntPoint(1000, 0), 0.0001), SliceAbandoned);
    // 0.0008 mm/s is 0.048 mm/min, which rounds to 0.0. The 0.00084 mm/s used further down is
    // 0.0504 mm/min and rounds up to 0.1.
    EXPECT_THROW(exporter.gcode.writeExtrusion(IntPoint(2000, 0), 0.0008, rate, PrintFeatureType::Fill), SliceAbandoned);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("feed rate"), std::string::npos) << log;
    EXPECT_NE(log.find("which is F0"), std::string::npos) << log;
    // Refused travels above went to the same point. This one is written only if they left the
    // known position alone, as a travel to the current position writes nothing.
    exporter.gcode.writeTravel(IntPoint(1000, 0), 0.00084); // the least speed written above F0
    const std::string text = exporter.take();
    // The spaces around F0 matter: without the trailing one, the valid F0.1 would match too.
    EXPECT_EQ(text.find(" F0 "), std::string::npos) << text;
    EXPECT_NE(text.find("G0 F0.1 X1"), std::string::npos) << text;
}

TEST(GCodeExportCommands, AnAccelerationWrittenAsZeroIsRefused)
{
    for (const char* flavor : { "Marlin", "RepRap (RepRap)", "Repetier" })
    {
        ExporterUnderTest exporter(1, flavor);
        exporter.setUp();
        testing::internal::CaptureStderr();
        // Accelerations are written as whole numbers, so 0.3 is above 0 but would still appear as
        // 0, while the 0.6 used below rounds up to 1.
        for (const double acceleration : { 0.0, 0.3, -5.0 })
        {
            EXPECT_THROW(exporter.gcode.writePrintAcceleration(acceleration), SliceAbandoned) << flavor << " " << acceleration;
            EXPECT_THROW(exporter.gcode.writeTravelAcceleration(acceleration), SliceAbandoned) << flavor << " " << acceleration;
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("would be written as 0"), std::string::npos) << log;
        exporter.gcode.writePrintAcceleration(0.6); // written as 1
        const std::string text = exporter.take();
        // Each of these three searches fits one flavour's way of writing an acceleration: S for
        // Marlin, X and Y for Repetier, P for RepRap.
        EXPECT_EQ(text.find(" S0\n"), std::string::npos) << text;
        EXPECT_EQ(text.find(" X0 "), std::string::npos) << text;
        EXPECT_EQ(text.find(" P0\n"), std::string::npos) << text;
    }
}

// Two numbers have to stay above 0: the limit on the M203 line and the F word of the Z lines that
// follow it. Marlin takes the limit in mm/s, so 0.001 is already lost there. RepRap takes mm/min,
// so 0.001 becomes 0.06 and passes on both counts, while 0.0005 becomes 0.03, which is still a
// limit but rounds to F0.
TEST(GCodeExportCommands, AMaximumZFeedRateWrittenAsZeroIsRefused)
{
    const struct
    {
        const char* flavor;
        double speed;
        bool written;
    } cases[] = {
        { "Marlin", 0.001, false }, // M203 Z0
        { "Marlin", 0.005, true },
        { "RepRap (RepRap)", 0.001, true }, // M203 Z0.06, Z lines at F0.1
        { "RepRap (RepRap)", 0.0005, false }, // Z lines at F0
    };
    for (const auto& c : cases)
    {
        ExporterUnderTest exporter(1, c.flavor);
        exporter.setUp();
        // The query must give the same answer as the write call below, so that a caller can ask
        // first instead of running into the exception.
        EXPECT_EQ(exporter.gcode.writesMaxZFeedrate(c.speed), c.written) << c.flavor << " " << c.speed;
        testing::internal::CaptureStderr();
        if (c.written)
        {
            exporter.gcode.writeMaxZFeedrate(c.speed);
        }
        else
        {
            EXPECT_THROW(exporter.gcode.writeMaxZFeedrate(c.speed), SliceAbandoned) << c.flavor << " " << c.speed;
        }
        testing::internal::GetCapturedStderr();
        const std::string text = exporter.take();
        EXPECT_EQ(text.find("M203 Z0\n"), std::string::npos) << text;
    }
}

TEST(GCodeExportMoves, AbsoluteRetractionWithHopAndPrime)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(200);
    const double rate = exporter.gcode.getExtruderAttributes(0).filament_area * 0.15; // 0.15 mm of filament per mm
    exporter.gcode.writeTravel(IntPoint(0, 0), 150);
    exporter.gcode.writeExtrusion(IntPoint(10000, 0), 30, rate, PrintFeatureType::WallOuter);
    // 10 mm of path at 0.15 mm of filament per mm gives E1.5.
    EXPECT_EQ(exporter.take(), "G0 F9000 X0.00 Y0.00\nG0 F600 Z0.2\nG1 F1800 X10 Y0.00 E1.5\n");
    exporter.gcode.writeTravel(IntPoint(20000, 0), 150, RetractionAction::Retract, ZHopAction::Start);
    // Absolute E goes back by the 1 mm retraction, from 1.5 to 0.5. Only then does the nozzle lift
    // by 0.4 mm, from 0.2 to 0.6, and travel.
    EXPECT_EQ(exporter.take(), "G1 F2400 E0.5\nG0 F600 Z0.6\nG0 F9000 X20 Y0.00\n");
    EXPECT_TRUE(exporter.gcode.isZHopped());
    exporter.gcode.writeExtrusion(IntPoint(30000, 0), 30, rate, PrintFeatureType::WallOuter);
    // The extrusion undoes both in reverse order: down to the layer first, then the prime back to
    // 1.5, so that the filament is pushed at printing height. The wall then adds another 1.5,
    // which makes 3.
    EXPECT_EQ(exporter.take(), "G1 F600 Z0.2\nG1 F1800 E1.5\nG1 X30 Y0.00 E3\n");
    EXPECT_FALSE(exporter.gcode.isZHopped());
}

TEST(GCodeExportMoves, RetractionCountLimitsUnforcedRetractionsOnly)
{
    // A limit of 0 and a negative one must act alike: no retraction is allowed unless it is
    // forced.
    for (const int count_max : { 0, -3 })
    {
        ExporterUnderTest exporter;
        exporter.setUp();
        RetractionSettings config = test::testRetraction();
        config.retraction_count_max = count_max;
        exporter.gcode.writeRetraction(config);
        EXPECT_EQ(exporter.take(), "") << count_max;
        exporter.gcode.writeRetraction(config, true);
        EXPECT_EQ(exporter.take(), "G1 F2400 E-1\n") << count_max;
        // With no retractions to count, the forced one leaves no entry in the history either.
        EXPECT_TRUE(exporter.gcode.getExtruderAttributes(0).extruded_volume_at_previous_n_retractions.empty());
    }
}

TEST(GCodeExportMoves, ExtrusionWindowAllowsCountMaxRetractionsPerWindow)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(200);
    RetractionSettings config = test::testRetraction();
    config.retraction_count_max = 2;
    config.retraction_extrusion_window = 5.0;
    exporter.gcode.setRetractionConfigs({ config, config });
    int retractions = 0;
    for (int i = 1; i <= 4; ++i)
    {
        // The line also primes back a retraction made in the round before, so that the next
        // request finds the filament in place.
        exporter.gcode.writeExtrusion(IntPoint(i * 1000, 0), 30, 0.24, PrintFeatureType::Fill); // 0.1 mm of filament each
        exporter.take();
        exporter.gcode.writeRetraction(config);
        retractions += exporter.take().empty() ? 0 : 1;
    }
    // All four rounds together push only about 0.4 mm of filament, far less than the window of 5
    // mm. No earlier retraction drops out of the window, so the first two are written and the last
    // two refused.
    EXPECT_EQ(retractions, 2);
}

TEST(GCodeExportMoves, NonFiniteExtrusionEndsTheSliceAndWritesNothing)
{
    for (const double rate : { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        ExporterUnderTest exporter;
        exporter.setUp();
        exporter.gcode.setCurrentLayerZ(200);
        exporter.gcode.writeTravel(IntPoint(0, 0), 100);
        exporter.take();
        const int lines = exporter.gcode.getLineCount();
        // The rate has to be checked before the first character is written. A late refusal would
        // leave half a line in the file and a line count that no longer fits it.
        EXPECT_THROW(exporter.gcode.writeExtrusion(IntPoint(1000, 0), 30, rate, PrintFeatureType::Fill), SliceAbandoned);
        EXPECT_THROW(exporter.gcode.writeArc(IntPoint(1000, 0), 30, rate, 0.5, 0.0, 1.0, true), SliceAbandoned);
        // Called directly here, so that this move is shown to check the rate by itself.
        EXPECT_THROW(exporter.gcode.writeMoveBFB(1000, 0, 200, 30, rate, PrintFeatureType::Fill), SliceAbandoned);
        EXPECT_EQ(exporter.take(), "");
        EXPECT_EQ(exporter.gcode.getLineCount(), lines);
    }
    ExporterUnderTest exporter;
    exporter.setUp();
    EXPECT_THROW(exporter.gcode.writeTrimmedDouble(5, std::numeric_limits<double>::infinity()), SliceAbandoned);
    // A NaN speed needs a check of its own, because comparisons such as "speed <= 0" are false for
    // it.
    EXPECT_THROW(exporter.gcode.writeTravel(IntPoint(1000, 0), std::numeric_limits<double>::quiet_NaN()), SliceAbandoned);
    EXPECT_EQ(exporter.take(), "");
}

TEST(GCodeExportMoves, RelativeFlowRateOffsetIsNotAccumulated)
{
    for (const bool relative : { false, true })
    {
        ExporterUnderTest exporter;
        exporter.settings.global.setSetting("relative_extrusion", relative ? "true" : "false");
        exporter.setUp();
        exporter.gcode.setCurrentLayerZ(200);
        exporter.gcode.writeTravel(IntPoint(0, 0), 100);
        exporter.gcode.setFlowRateExtrusionSettings(0.05, 1.0);
        exporter.take();
        const double rate = 0.2405281875; // 0.1 mm of filament per mm
        for (int i = 1; i <= 3; ++i)
        {
            exporter.gcode.writeExtrusion(IntPoint(i * 10000, 0), 30, rate, PrintFeatureType::Fill, true);
        }
        // The offset of 0.05 mm is pushed once. In absolute mode it stays in every later E: 1.05,
        // 2.05, 3.05. In relative mode only the first line carries it, because repeating it would
        // push 0.15 mm over three lines. The comment with the offset appears once, as the value
        // does not change.
        const std::string expected = relative ? ";FLOW_RATE_COMPENSATED_OFFSET = 0.050000\nG1 F1800 X10 Y0.00 E1.05\nG1 X20 Y0.00 E1\nG1 X30 Y0.00 E1\n"
                                              : ";FLOW_RATE_COMPENSATED_OFFSET = 0.050000\nG1 F1800 X10 Y0.00 E1.05\nG1 X20 Y0.00 E2.05\nG1 X30 Y0.00 E3.05\n";
        EXPECT_EQ(exporter.take(), expected);
    }
}

TEST(GCodeExportMoves, BFBStartsTheExtruderBeforeTheMove)
{
    ExporterUnderTest exporter(2, "BFB");
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(200);
    exporter.gcode.writeTravel(IntPoint(1000, 0), 100); // stops the extruder
    // This flavour ends its lines with \r\n, puts F last and turns the extruder on and off with
    // separate commands instead of E words.
    EXPECT_EQ(exporter.take(), "M103\r\nG1 X1 Y0.00 Z0.2 F6000\r\n");
    const double rate = exporter.gcode.getExtruderAttributes(0).filament_area * 0.1;
    exporter.gcode.writeExtrusion(IntPoint(2000, 0), 25, rate, PrintFeatureType::Fill);
    // rpm = 0.1 mm/mm × 25 mm/s × 60 / 4 = 37.5
    EXPECT_EQ(exporter.take(), "M108 S37.5\r\nM101\r\nG1 X2 Y0.00 Z0.2 F1500\r\n");
    exporter.gcode.writeTravel(IntPoint(3000, 0), 100);
    exporter.gcode.switchExtruder(1, test::testRetraction());
    exporter.gcode.writeTravel(IntPoint(3500, 0), 100);
    exporter.take();
    exporter.gcode.writeExtrusion(IntPoint(4000, 0), 25, rate, PrintFeatureType::Fill);
    // The second extruder is started with M201, where the first used M101. There is no new M108
    // because the rpm is still 37.5.
    EXPECT_EQ(exporter.take(), "M201\r\nG1 X4 Y0.00 Z0.2 F1500\r\n");
    EXPECT_EQ(exporter.gcode.getTotalBoundingBox().max.x, std::numeric_limits<int32_t>::min()); // BFB moves never widen the box
}

TEST(GCodeExportMoves, CleanUpWaitsForAFeatureThatAllowsIt)
{
    ExporterUnderTest exporter;
    exporter.settings.global.setSetting("enable_extruder_layer_cleanup", "true");
    exporter.settings.global.setSetting("interval_layer_num_cleanup", "1");
    exporter.settings.global.setSetting("machine_extruder_clean_up_code", "G0 X100 Y100 F6000\nG92 E0\nG1 E5 F300");
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(200);
    exporter.gcode.writeTravel(IntPoint(0, 0), 100);
    // The interval is one layer, so this single step makes the clean-up due for extruder 0.
    exporter.gcode.incrementLayersSinceCleanup(0);
    exporter.take();

    exporter.gcode.writeExtrusion(IntPoint(1000, 0), 30, 0.1, PrintFeatureType::WallOuter);
    // An outer wall does not let the clean-up run. It stays due and is not dropped.
    EXPECT_EQ(exporter.take().find("G0 X100"), std::string::npos);
    exporter.gcode.writeExtrusion(IntPoint(2000, 0), 30, 0.1, PrintFeatureType::WallInner);
    const std::string text = exporter.take();
    // The code's E moves are followed; the printer's E is set again to where the exporter goes on from.
    EXPECT_NE(text.find("G0 X100 Y100 F6000\nG92 E0\nG1 E5 F300\nG92 E5\nG0 F6000 X1 Y0.00\n"), std::string::npos) << text;
    // After the clean-up nothing is due until the next layer.
    exporter.gcode.writeExtrusion(IntPoint(3000, 0), 30, 0.1, PrintFeatureType::WallInner);
    EXPECT_EQ(exporter.take().find("G0 X100"), std::string::npos);
}

TEST(GCodeExportCommands, TemperatureCommandsAreWrittenOnlyOnChange)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.writeTemperatureCommand(0, 210);
    exporter.gcode.writeTemperatureCommand(0, 210);
    // The same temperature is not a repeat here: the printer was told to heat but not to wait. The
    // second waiting call is a repeat and writes nothing, nor does the negative temperature after
    // it.
    exporter.gcode.writeTemperatureCommand(0, 210, true);
    exporter.gcode.writeTemperatureCommand(0, 210, true);
    exporter.gcode.writeTemperatureCommand(0, -5);
    EXPECT_EQ(exporter.take(), "M104 T0 S210\nM109 T0 S210\n");
    EXPECT_EQ(exporter.gcode.getLineCount(), 2);
}

TEST(GCodeExportCommands, DuplicationModeCopiesFanAndTemperatureToTheSecondHead)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.setPrintMode(2);
    exporter.gcode.writeFanCommand(100, 0);
    exporter.gcode.writeTemperatureCommand(0, 200.5);
    // Each command is followed by its copy for T1, and both lines are counted. A fan speed of 100
    // percent is S255.
    EXPECT_EQ(exporter.take(), "M106 T0 S255\nM106 T1 S255\nM104 T0 S200.5\nM104 T1 S200.5\n");
    EXPECT_EQ(exporter.gcode.getLineCount(), 4);
    // The second head's stored state follows the copied command. It is kept in whole degrees, 200,
    // while the text has 200.5.
    EXPECT_EQ(exporter.gcode.getExtruderAttributes(1).current_temperature, 200);
}

TEST(GCodeExportCommands, FanIgnoresChangesBelowATenthOfAPercent)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.writeFanCommand(50.0, 0);
    // 50.05 is only 0.05 away from the speed already set, so no line is written for it.
    exporter.gcode.writeFanCommand(50.05, 0);
    exporter.gcode.writeFanCommand(0, 0);
    // Half speed is 127.5 and keeps its fraction. A speed of 0 is written as M107, not as M106
    // with S0.
    EXPECT_EQ(exporter.take(), "M106 T0 S127.5\nM107 T0\n");
}

TEST(GCodeExportCommands, MotionLimitsPerFlavour)
{
    const struct
    {
        const char* flavor;
        const char* expected;
    } cases[] = {
        { "Marlin", "M204 S500\nM204 S1500\nM205 X8.5 Y8.5\nM203 Z12.5\n" },
        { "Repetier", "M201 X500 Y500\nM202 X1500 Y1500\nM207 X8.5\n" },
        { "RepRap (RepRap)", "M204 P500\nM204 T1500\nM566 X510 Y510\nM203 Z750\n" },
    };
    // Marlin uses the same M204 S word for print and travel, while the other two keep them apart.
    // RepRap takes jerk and Z speed in mm/min: 8.5 × 60 = 510 and 12.5 × 60 = 750. The repeated
    // calls below must add no line in any flavour.
    for (const auto& c : cases)
    {
        ExporterUnderTest exporter(1, c.flavor);
        exporter.setUp();
        exporter.gcode.writePrintAcceleration(500);
        exporter.gcode.writePrintAcceleration(500);
        exporter.gcode.writeTravelAcceleration(1500);
        exporter.gcode.writeJerk(8.5);
        exporter.gcode.writeMaxZFeedrate(12.5);
        exporter.gcode.writeMaxZFeedrate(12.5);
        EXPECT_EQ(exporter.take(), c.expected) << c.flavor;
        // The getter answers in mm/s for every flavour, even for Repetier, which gets no line for
        // the Z limit.
        EXPECT_EQ(exporter.gcode.getCurrentMaxZFeedrate(), 12.5);
    }
}

TEST(GCodeExportCommands, StartingTheActiveExtruderOnlyResetsE)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.startExtruder(0);
    // Extruder 0 is active from set-up on, so no T0 is written. It still has to be marked as used
    // and newly used, since starting it is what brings it into the print.
    EXPECT_EQ(exporter.take(), "G92 E0\n");
    EXPECT_TRUE(exporter.gcode.isExtruderNewlyUsed());
    EXPECT_TRUE(exporter.gcode.getExtruderAttributes(0).is_used);
}

TEST(GCodeExportCommands, ToolChangeRunsTheEndCodeAndFollowsItsTemperatures)
{
    ExporterUnderTest exporter;
    // The M104 lines test the following of temperatures: words in swapped order, tool 14, which
    // has no train here but does have a stored state, and tool 99, which must pass through as
    // plain text without stopping the slice.
    exporter.settings.trains[0]->setSetting("machine_extruder_end_code", "G1 X5 F3000\nM104 S150 T0\nM104 T14 S100\nM104 T99 S100");
    exporter.settings.global.setSetting("relative_extrusion", "true");
    exporter.setUp();
    exporter.gcode.setCurrentLayerZ(200);
    exporter.gcode.startExtruder(0);
    exporter.gcode.writeFanCommand(100, 0);
    exporter.gcode.writeTravel(IntPoint(0, 0), 100);
    exporter.take();
    exporter.gcode.switchExtruder(1, test::testRetraction());
    // The order matters: the old extruder retracts while it is still active, its end code then
    // runs in absolute mode whatever the print uses, and the fan goes off before the new tool is
    // chosen.
    EXPECT_EQ(exporter.take(), "G1 F2400 E-1\n"
                               "M82 ;absolute extrusion mode\n"
                               "G1 X5 F3000\nM104 S150 T0\nM104 T14 S100\nM104 T99 S100\n"
                               "M83 ;relative extrusion mode\n"
                               "M107 T0\n"
                               "T1\n");
    EXPECT_EQ(exporter.gcode.getExtruderNr(), 1);
    EXPECT_EQ(exporter.gcode.getExtruderAttributes(0).current_temperature, 150);
    EXPECT_EQ(exporter.gcode.getExtruderAttributes(14).current_temperature, 100);
    exporter.gcode.switchExtruder(1, test::testRetraction());
    EXPECT_EQ(exporter.take(), ""); // already active
}

TEST(GCodeExportCommands, NewExtruderIsPrimedForWhatItsStartCodeRetracted)
{
    ExporterUnderTest exporter;
    // The code ends with the filament pulled back by 5 mm, and the exporter has to notice this
    // from the text.
    exporter.settings.trains[1]->setSetting("machine_extruder_start_code", "G92 E0\n\nG1 E-5 F1200");
    exporter.setUp();
    exporter.gcode.startExtruder(1);
    exporter.take();
    exporter.gcode.writeExtruderStartCode();
    // The code leaves the printer's E at -5: it is set to 0 again, so that
    // the prime pushes the 5 mm back and no more.
    EXPECT_EQ(exporter.take(), "G92 E0\n\nG1 E-5 F1200\nG92 E0\nG1 F1500 E5\nG92 E0\n");
    // The prime clears the flag, which is why the second call below writes the code and the reset
    // but no prime.
    EXPECT_FALSE(exporter.gcode.isExtruderNewlyUsed());
    exporter.gcode.writeExtruderStartCode();
    EXPECT_EQ(exporter.take(), "G92 E0\n\nG1 E-5 F1200\nG92 E0\n"); // no second prime once the extruder is in use
}

TEST(GCodeExportCommands, VorlanePrimesWithG280)
{
    ExporterUnderTest exporter(2, "Vorlane");
    exporter.settings.trains[1]->setSetting("prime_blob_enable", "true");
    exporter.settings.trains[1]->setSetting("extruder_prime_pos_abs", "true");
    exporter.settings.trains[1]->setSetting("extruder_prime_pos_x", "5");
    exporter.settings.trains[1]->setSetting("extruder_prime_pos_y", "6");
    exporter.setUp();
    exporter.gcode.writePrimeTrain(100);
    // Extruder 0 has no prime blob enabled, so it primes where it stands and gets the S1 form. The
    // second call is ignored because the extruder is already primed.
    EXPECT_EQ(exporter.take(), "G280 S1\n");
    exporter.gcode.writePrimeTrain(100);
    EXPECT_EQ(exporter.take(), "");
    exporter.gcode.startExtruder(1);
    exporter.take();
    exporter.gcode.writePrimeTrain(100);
    // With the blob enabled, the nozzle first goes to the prime position, X and Y before Z as it
    // comes down from the start height, and G280 is written without S1.
    EXPECT_EQ(exporter.take(), "G0 F6000 X5 Y6\nG0 F600 Z0.00\nG280\n");
}

TEST(GCodeExportCommands, DelaysAreBookedAsTimeWithoutAFeature)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.writeDelay(2.0);
    EXPECT_EQ(exporter.take(), "G4 P2000\n");
    exporter.gcode.updateTotalPrintTime();
    EXPECT_EQ(exporter.take(), ";TIME_ELAPSED:2.000000\n");
    // A pause belongs to no printed feature but must still count in the total. It is given in
    // seconds and written in ms, so 2.0 becomes P2000.
    EXPECT_DOUBLE_EQ(exporter.gcode.getTotalPrintTimes()[toIndex(PrintFeatureType::NoFeature)], 2.0);
}

TEST(GCodeExportCommands, FinalizeTurnsTheFanOffAndWritesTheEndCode)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    exporter.gcode.writeFanCommand(40, 0);
    exporter.take();
    exporter.gcode.finalize("M84");
    // The fan goes off before the end code runs, so a fan command in that code would have the last
    // word.
    EXPECT_EQ(exporter.take(), "M107 T0\nM84\n");
}

} // namespace plyra
