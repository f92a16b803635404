// Tests of the exporter's text over long mixed move streams, compared byte for byte with recorded files.
//
// The recorded files under testdata/gcode_export/ hold what the exporter wrote
// for these streams when they were made. Any change to the text (a digit, a
// space, a line end, the order of words) shows here. To record them again
// after an intended change of the format, run the test with
// PLYRA_RECORD_GCODE_STREAMS=1 and review the difference of the files.
#include "testsupport/gcode_export_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace plyra
{
namespace
{

struct StreamCase
{
    const char* name; //!< file name under testdata/gcode_export/
    const char* flavor;
    bool relative_extrusion;
    bool firmware_retract;
};

std::string recordedPath(const StreamCase& stream_case)
{
    return std::string(PLYRA_TESTDATA_DIR) + "/gcode_export/" + stream_case.name + ".gcode";
}

/*!
 * A few layers of everything the layer plans send: extrusions of changing
 * speed and flow, negative and sub-millimetre coordinates, travels with
 * retractions, primes, hops and retraction while travelling, a wipe, an arc,
 * a sloped extrusion, flow-rate offsets, comments with control characters,
 * fan and temperature commands, a dwell, an extruder switch and the time
 * comment of every layer.
 */
void writeMixedStream(GCodeExport& gcode)
{
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    auto next = [&state](int modulus) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(modulus));
    };
    const PrintFeatureType features[] = { PrintFeatureType::WallOuter, PrintFeatureType::WallInner, PrintFeatureType::Skin, PrintFeatureType::Fill, PrintFeatureType::Support };
    const double speeds[] = { 25.0, 30.0, 45.5, 60.0, 60.0, 60.0, 80.123456, 150.0 };
    const double flows[] = { 0.0, 0.012345, 0.04, 0.08, 0.0666667, 1e-7 };

    gcode.startExtruder(0);
    gcode.writeFanCommand(0.0, 0);
    for (int layer = 0; layer < 5; ++layer)
    {
        gcode.setCurrentLayerZ(200 + 200 * layer - (layer == 3 ? 50 : 0));
        gcode.setFlowRateExtrusionSettings(0.5, layer % 2 == 0 ? 0.0 : 0.01);
        gcode.writeComment("LAYER:" + std::to_string(layer));
        gcode.writeComment(std::string("odd\ttext\nwith\rcontrol ") + char(1));
        if (layer == 1)
        {
            gcode.writeFanCommand(100.0, 0);
            gcode.writeTemperatureCommand(0, 205.5);
        }
        if (layer == 4)
        {
            gcode.switchExtruder(1, test::testRetraction());
            gcode.writeFanCommand(37.25, 1);
        }
        for (int run = 0; run < 24; ++run)
        {
            const PrintFeatureType feature = features[next(5)];
            gcode.writeTypeComment(feature);
            // Draws are sequenced one per statement (the order of the recorded
            // files): the order of arguments in one call is unspecified.
            const coord_t start_y = next(240000) - 20000;
            const coord_t start_x = next(240000) - 20000;
            const IntPoint start(start_x, start_y);
            const RetractionAction retraction = next(3) == 0 ? RetractionAction::None : RetractionAction::Retract;
            const ZHopAction hop = next(4) == 0 ? ZHopAction::Start : ZHopAction::None;
            const bool travel_wipe = next(5) == 0;
            const double travel_speed = 150.0 + next(3) * 50.0;
            gcode.writeTravel(start, travel_speed, retraction, hop, travel_wipe);
            if (next(6) == 0)
            {
                const RetractionVariant variant = next(2) == 0 ? RetractionVariant::SeamPrime : RetractionVariant::Plain;
                const bool prime_wipe = next(2) == 0;
                gcode.writeTravel(IntPoint(start.X + 5, start.Y - 7), 120.0, RetractionAction::Prime, ZHopAction::End, prime_wipe, variant);
            }
            IntPoint point = start;
            const int moves = 5 + next(60);
            for (int move = 0; move < moves; ++move)
            {
                const coord_t dy = next(4001) - 2000;
                const coord_t dx = next(4001) - 2000;
                point = IntPoint(point.X + dx, point.Y + dy);
                const double speed = speeds[next(8)];
                const double flow = flows[next(6)];
                if (move % 17 == 16)
                {
                    const bool counter_clockwise = next(2) == 0;
                    const double arc_length = 1.5 + next(100) / 37.0;
                    const double centre_y = (next(2001) - 1000) / 1003.0;
                    const double centre_x = (next(2001) - 1000) / 997.0;
                    gcode.writeArc(point, speed, flow, centre_x, centre_y, arc_length, counter_clockwise);
                }
                else if (move % 23 == 22)
                {
                    gcode.writeSlopedExtrusion(point, gcode.getCurrentLayerZ() + next(150), speed, flow, feature);
                }
                else
                {
                    const RetractionVariant variant = next(5) == 0 ? RetractionVariant::SeamPrime : RetractionVariant::Plain;
                    const bool update_extrusion_offset = next(4) == 0;
                    gcode.writeExtrusion(point, speed, flow, feature, update_extrusion_offset, move % 11 == 10 ? 30 : 0, false, variant);
                }
            }
            if (run % 9 == 8)
            {
                gcode.writeRetractionWipe({ IntPoint(point.X + 800, point.Y), IntPoint(point.X + 800, point.Y + 600) }, 1200, 40.0, run % 2 == 0);
            }
            if (run % 13 == 12)
            {
                gcode.writeDelay(0.25 * run);
            }
        }
        gcode.updateTotalPrintTime();
    }
    gcode.writeTravel(IntPoint(0, 0), 150.0, RetractionAction::Retract, ZHopAction::Start);
}

std::string writeCase(const StreamCase& stream_case)
{
    test::ExporterUnderTest exporter(2, stream_case.flavor);
    exporter.settings.global.setSetting("relative_extrusion", stream_case.relative_extrusion ? "true" : "false");
    exporter.settings.global.setSetting("machine_firmware_retract", stream_case.firmware_retract ? "true" : "false");
    exporter.setUp();
    writeMixedStream(exporter.gcode);
    return exporter.take();
}

class GCodeExportStream : public testing::TestWithParam<StreamCase>
{
};

TEST_P(GCodeExportStream, WritesTheRecordedTextByteForByte)
{
    const StreamCase& stream_case = GetParam();
    const std::string text = writeCase(stream_case);
    ASSERT_GT(text.size(), 10000u) << "the stream should be long enough to cover every kind of line";

    const std::string path = recordedPath(stream_case);
    const char* record = std::getenv("PLYRA_RECORD_GCODE_STREAMS");
    if (record != nullptr && std::string(record) == "1")
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        ASSERT_TRUE(file.good()) << "cannot write " << path;
        GTEST_SKIP() << "recorded " << path;
    }

    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << "missing recorded file " << path;
    const std::string recorded((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    if (text != recorded)
    {
        // Report the first differing line rather than two long texts.
        std::istringstream written_lines(text);
        std::istringstream recorded_lines(recorded);
        std::string written_line;
        std::string recorded_line;
        int line = 1;
        while (true)
        {
            const bool has_written = static_cast<bool>(std::getline(written_lines, written_line));
            const bool has_recorded = static_cast<bool>(std::getline(recorded_lines, recorded_line));
            if (! has_written || ! has_recorded || written_line != recorded_line)
            {
                FAIL() << path << ": first difference at line " << line << "\n  written:  " << (has_written ? written_line : "<end>") << "\n  recorded: " << (has_recorded ? recorded_line : "<end>");
            }
            ++line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Flavors, GCodeExportStream,
                         testing::Values(StreamCase{ "marlin_absolute", "Marlin", false, false }, StreamCase{ "marlin_relative", "Marlin", true, false },
                                         StreamCase{ "marlin_firmware_retract", "Marlin", false, true }, StreamCase{ "marlin_volumetric", "RepRap (Volumetric)", false, false },
                                         StreamCase{ "mach3_two_extruders", "MACH3", false, false }, StreamCase{ "bfb_crlf", "BFB", false, false }),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

//! A stream buffer that takes a fixed number of bytes and refuses the rest, as a full disk does.
class LimitedBuffer : public std::streambuf
{
public:
    explicit LimitedBuffer(std::size_t limit)
        : room(limit)
    {
    }
    std::string text;

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        const std::size_t taken = std::min(room, static_cast<std::size_t>(count));
        text.append(data, taken);
        room -= taken;
        return static_cast<std::streamsize>(taken);
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
        {
            return traits_type::not_eof(c);
        }
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::size_t room;
};

TEST(GCodeExportStreamState, AStreamThatRefusesBytesTurnsBadAndKeepsWhatItTook)
{
    const std::string full = writeCase(StreamCase{ "marlin_absolute", "Marlin", false, false });

    test::ExporterUnderTest exporter;
    exporter.setUp();
    LimitedBuffer buffer(1000);
    std::ostream limited(&buffer);
    exporter.gcode.setOutputStream(&limited);
    writeMixedStream(exporter.gcode);

    EXPECT_TRUE(limited.bad());
    EXPECT_EQ(buffer.text, full.substr(0, 1000));
}

TEST(GCodeExportStreamState, AFailedOrTiedStreamIsWrittenAsWriteDoes)
{
    test::ExporterUnderTest exporter;
    exporter.setUp();

    // A stream already failed takes nothing, and stays failed.
    std::ostringstream failed;
    failed.setstate(std::ios_base::failbit);
    exporter.gcode.setOutputStream(&failed);
    exporter.gcode.writeExtrusion(IntPoint(1000, 1000), 30.0, 0.05, PrintFeatureType::Fill);
    EXPECT_TRUE(failed.fail());
    EXPECT_EQ(failed.str(), "");

    // A tied stream goes the long way and still gets the whole line.
    std::ostringstream tied_to;
    std::ostringstream tied;
    tied.tie(&tied_to);
    tied_to << "before ";
    exporter.gcode.setOutputStream(&tied);
    exporter.gcode.writeExtrusion(IntPoint(2000, 1000), 30.0, 0.05, PrintFeatureType::Fill);
    EXPECT_TRUE(tied.good());
    EXPECT_EQ(tied.str().rfind("G1 X2 Y1 E", 0), 0u) << tied.str();
    EXPECT_EQ(tied.str().back(), '\n');
}

} // namespace
} // namespace plyra
