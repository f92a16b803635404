// Tests of wire printing: the Weaver's frame and the G-code Wireframe2gcode writes from it.
#include "export/gcode_export.h"
#include "processor/fff_processor.h"
#include "testsupport/gcode_checker.h"
#include "testsupport/printer_reading.h"
#include "testsupport/slicing_fixture.h"
#include "utils/slice_abandoned.h"
#include "writer/weaver.h"
#include "writer/wireframe2gcode.h"

#include "plyra/slice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace plyra::test
{
namespace
{

//! Answers "0" for every key a test does not set.
class ZeroHost : public ISliceConfig
{
public:
    bool get(const std::string&, const SettingScope&, std::string& value) override
    {
        value = "0";
        return true;
    }
};

constexpr coord_t initial_layer = 300;
constexpr coord_t connection = 3000;
constexpr coord_t inset = 3000;

/*!
 * A mesh group with every key the weaver, the wire writer and the exporter
 * read; the weaver and the writer take their settings from the group.
 */
struct WirePrint : SlicingPrint
{
    std::ostringstream out;
    GCodeExport gcode;
    std::map<std::string, std::string> settings; //!< every key given to the group

    explicit WirePrint(const std::map<std::string, std::string>& overrides = {})
    {
        group.setHostConfig(std::make_shared<ZeroHost>(), SettingScope{});
        const std::map<std::string, std::string> values = {
            { "layer_height_0", "0.3" },
            { "wireframe_height", "3" },
            { "wall_line_width_x", "0.4" },
            { "wireframe_roof_inset", "3" },
            { "machine_nozzle_tip_outer_diameter", "1" },
            { "machine_nozzle_expansion_angle", "45" },
            { "wireframe_nozzle_clearance", "1" },
            { "wireframe_flow_connection", "100" },
            { "wireframe_flow_flat", "100" },
            { "wireframe_printspeed_bottom", "5" },
            { "wireframe_printspeed_up", "5" },
            { "wireframe_printspeed_down", "5" },
            { "wireframe_printspeed_flat", "5" },
            { "wireframe_flat_delay", "0.1" },
            { "wireframe_bottom_delay", "0.2" },
            { "wireframe_top_delay", "0.3" },
            { "wireframe_up_half_speed", "0.3" },
            { "wireframe_top_jump", "0.6" },
            { "wireframe_fall_down", "0.5" },
            { "wireframe_drag_along", "0.6" },
            { "wireframe_strategy", "Compensate" },
            { "wireframe_straight_before_down", "20" },
            { "wireframe_roof_fall_down", "2" },
            { "wireframe_roof_drag_along", "0.8" },
            { "wireframe_roof_outer_delay", "0.2" },
            { "retraction_enable", "true" },
            { "retraction_amount", "1" },
            { "retraction_retract_speed", "40" },
            { "retraction_prime_speed", "30" },
            { "retraction_min_travel", "1.5" },
            { "retraction_extrusion_window", "1" },
            { "retraction_count_max", "100" },
            { "machine_gcode_flavor", "Marlin" },
            { "machine_start_gcode", "G28" },
            { "machine_end_gcode", "M84" },
            { "machine_heated_bed", "true" },
            { "material_bed_temp_prepend", "true" },
            { "material_bed_temperature", "60" },
            { "material_bed_temperature_layer_0", "60" },
            { "material_print_temp_prepend", "true" },
            { "material_print_temperature", "210" },
            { "material_print_temperature_layer_0", "215" },
            { "material_diameter", "1.75" },
            { "material_density", "1.24" },
            { "machine_nozzle_size", "0.4" },
            { "machine_nozzle_temp_enabled", "true" },
            { "machine_max_feedrate_x", "300" },
            { "machine_max_feedrate_y", "300" },
            { "machine_max_feedrate_z", "10" },
            { "machine_max_feedrate_e", "50" },
            { "machine_max_acceleration_x", "9000" },
            { "machine_max_acceleration_y", "9000" },
            { "machine_max_acceleration_z", "100" },
            { "machine_max_acceleration_e", "10000" },
            { "machine_acceleration", "3000" },
            { "machine_max_jerk_xy", "20" },
            { "machine_max_jerk_z", "0.4" },
            { "machine_max_jerk_e", "5" },
            { "cool_fan_speed_min", "40" },
            { "cool_fan_speed_max", "90" },
            { "speed_travel", "150" },
            { "machine_height", "300" },
            { "machine_width", "300" },
            { "machine_depth", "300" },
        };
        settings = values;
        for (const auto& [key, value] : overrides)
        {
            settings[key] = value;
        }
        for (const auto& [key, value] : settings)
        {
            group.setSetting(key, value);
        }
        gcode.setOutputStream(&out);
    }

    //! A 20 mm square box of the given height standing on the plate.
    void addBlock(coord_t height)
    {
        addBox(Point3(0, 0, 0), Point3(20000, 20000, height));
    }
};

Polygon square(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    return Polygon{ IntPoint(x0, y0), IntPoint(x1, y0), IntPoint(x1, y1), IntPoint(x0, y1) };
}

//! Distance of a point from the outline of the 20 mm square at the origin, inside it.
coord_t insideDistance(const IntPoint& p)
{
    return std::min({ p.X, p.Y, 20000 - p.X, 20000 - p.Y });
}

size_t countOf(const WeaveConnectionPart& part, WeaveSegmentType type)
{
    return static_cast<size_t>(std::count_if(part.segments.begin(), part.segments.end(), [type](const WeaveConnectionSegment& s) { return s.segment_type == type; }));
}

int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t found = text.find(part); found != std::string::npos; found = text.find(part, found + 1))
    {
        ++count;
    }
    return count;
}

//! The lines between the first line holding `from` and the next holding `to`.
std::vector<std::string> linesBetween(const std::string& text, const std::string& from, const std::string& to)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    bool inside = false;
    for (std::string line; std::getline(stream, line);)
    {
        if (! inside)
        {
            inside = line.find(from) != std::string::npos;
            continue;
        }
        if (line.find(to) != std::string::npos)
        {
            break;
        }
        lines.push_back(line);
    }
    return lines;
}

int extrusionsIn(const std::vector<std::string>& lines)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("G1 ", 0) == 0 && line.find(" E") != std::string::npos && line.find(" X") != std::string::npos; }));
}

//! What the processor made of a wire print: whether it printed, its log and the file.
struct ProcessorRun
{
    bool processed = false;
    std::string log;
    std::string gcode;
};

//! A box 10 mm high whose walls lean out by 1 mm over its height, at (x, y).
void addLeaningBox(WirePrint& print, coord_t x = 0, coord_t y = 0)
{
    Mesh& mesh = print.newMesh();
    const Point3 p[8] = { { x, y, 0 }, { x + 10000, y, 0 }, { x + 10000, y + 10000, 0 }, { x, y + 10000, 0 }, { x - 1000, y - 1000, 10000 }, { x + 11000, y - 1000, 10000 }, { x + 11000, y + 11000, 10000 }, { x - 1000, y + 11000, 10000 } };
    const int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
    for (const auto& q : quads)
    {
        mesh.addFace(p[q[0]], p[q[1]], p[q[2]]);
        mesh.addFace(p[q[0]], p[q[2]], p[q[3]]);
    }
    mesh.finish();
}

/*!
 * The wire road of the processor, as a slice takes it: the processor's
 * settings are the print's, the model is the leaning box at (100, 100) mm,
 * and with \p finish the writer's finishing step follows as it does after
 * the last mesh group.
 */
ProcessorRun runWireRoad(const std::map<std::string, std::string>& overrides, bool finish = false)
{
    FffProcessor processor;
    processor.setHostConfig(std::make_shared<ZeroHost>(), SettingScope{});
    std::map<std::string, std::string> settings = overrides;
    settings.emplace("machine_extruder_count", "1");
    WirePrint print(settings);
    print.group.setSetting("wireframe_enabled", "true");
    for (const auto& [key, value] : print.settings)
    {
        processor.setSetting(key, value);
    }
    addLeaningBox(print, 100000, 100000);
    std::stringstream out; // seekable, as a file is: the header is rewritten in place
    processor.gcode_writer.setOutputStream(&out);
    ProcessorRun run;
    testing::internal::CaptureStderr();
    try
    {
        run.processed = processor.processMeshGroup(&print.group);
    }
    catch (const SliceAbandoned&)
    {
        // A print refused before slicing (a model larger than the machine) writes nothing.
        run.processed = false;
    }
    if (finish)
    {
        processor.gcode_writer.finalize();
    }
    run.log = testing::internal::GetCapturedStderr();
    run.gcode = out.str();
    return run;
}

} // namespace

TEST(Weaver, SamplesOneLayerPerConnectionHeightAboveTheFirst)
{
    WirePrint print;
    print.addBlock(initial_layer + 5 * connection);
    Weaver weaver(&print.group);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(weaver.weave(&print.group));
    const std::string log = testing::internal::GetCapturedStderr();
    // Layer 0 is the bottom; five samples a connection height apart from the
    // middle of the first layer, and one just under the top, are woven.
    EXPECT_NE(log.find("Layer count: 7\n"), std::string::npos) << log;
    ASSERT_EQ(weaver.wire_frame.layers.size(), 6u);
    EXPECT_EQ(weaver.wire_frame.layers.back().z1, initial_layer + 5 * connection - 1 - initial_layer / 2);
    EXPECT_FALSE(weaver.wire_frame.bottom_outline.empty());
    EXPECT_NEAR(areaMm2(weaver.wire_frame.bottom_outline), 400.0, 1.0);
}

TEST(Weaver, ABoxIsWovenIntoZigZagsWithARoofAndABottomFill)
{
    WirePrint print;
    print.addBlock(initial_layer + 5 * connection);
    Weaver weaver(&print.group);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(weaver.weave(&print.group));
    testing::internal::GetCapturedStderr();
    const WeaveModel& frame = weaver.wire_frame;

    int previous_z1 = frame.z_bottom;
    for (const WeaveLayer& layer : frame.layers)
    {
        // One outline, so one part, zig-zagging from the lower outline to every chain point.
        ASSERT_EQ(layer.connections.size(), 1u);
        const WeaveConnectionPart& part = layer.connections[0];
        const size_t ups = countOf(part, WeaveSegmentType::UP);
        EXPECT_EQ(ups, layer.supported[0].size());
        EXPECT_GE(ups, 12u); // 80 mm of outline sampled every 5 mm
        EXPECT_EQ(countOf(part, WeaveSegmentType::DOWN), ups - 1);
        EXPECT_EQ(layer.z0, previous_z1);
        // The last sample lies just under the top: its wires are shorter.
        EXPECT_EQ(layer.z1 - layer.z0, &layer == &frame.layers.front() ? layer.z1 - frame.z_bottom : &layer == &frame.layers.back() ? connection / 2 - 1 : connection);
        for (const WeaveConnectionSegment& segment : part.segments)
        {
            EXPECT_EQ(segment.to.z, segment.segment_type == WeaveSegmentType::UP ? layer.z1 : layer.z0);
        }
        previous_z1 = layer.z1;
    }
    // Only the top is horizontal: rings inward, roof_inset apart.
    for (size_t layer_idx = 0; layer_idx + 1 < frame.layers.size(); ++layer_idx)
    {
        EXPECT_TRUE(frame.layers[layer_idx].roofs.roof_insets.empty()) << layer_idx;
    }
    const WeaveRoof& roof = frame.layers.back().roofs;
    ASSERT_GE(roof.roof_insets.size(), 2u);
    for (size_t ring = 0; ring < 2; ++ring)
    {
        for (const IntPoint& point : roof.roof_insets[ring].supported[0])
        {
            EXPECT_NEAR(insideDistance(point), static_cast<coord_t>(ring + 1) * inset, 1500) << "ring " << ring;
        }
    }
    EXPECT_FALSE(roof.roof_outlines.empty());
    EXPECT_FALSE(frame.bottom_infill.roof_insets.empty());
    EXPECT_FALSE(frame.bottom_infill.roof_outlines.empty());
}

TEST(Weaver, SettingsThatCannotMakeAFrameAreRefusedWithOneError)
{
    struct Case
    {
        std::map<std::string, std::string> settings;
        coord_t height;
        const char* named;
    };
    const std::vector<Case> cases = {
        { { { "wireframe_height", "0" } }, 10000, "wireframe_height=0" },
        { { { "wireframe_height", "-2" } }, 10000, "wireframe_height=-2" },
        { { { "wireframe_roof_inset", "0" } }, 10000, "wireframe_roof_inset=0" },
        { { { "machine_nozzle_tip_outer_diameter", "0" }, { "wireframe_nozzle_clearance", "0" }, { "machine_nozzle_expansion_angle", "0" } }, 10000, "machine_nozzle_tip_outer_diameter" },
        { { { "layer_height_0", "20" } }, 10000, "layer_height_0=20" }, // no layer at all
        // At or below the plate, as a normal slice refuses it: the bottom would go into the bed.
        { { { "layer_height_0", "-5" } }, 10000, "Initial layer height -5000 is disallowed." },
        { { { "layer_height_0", "0" } }, 10000, "Initial layer height 0 is disallowed." },
        { { { "wireframe_height", "3e6" } }, 10000, "wireframe_height=3e6" }, // beyond what the slicer counts in
        // A plate thinner than a wire above the middle of its first layer: nothing to weave on the bottom.
        { {}, 400, "the model is 0.400 mm high, so no layer is woven above its first" },
    };
    for (const Case& c : cases)
    {
        WirePrint print(c.settings);
        print.addBlock(c.height);
        Weaver weaver(&print.group);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(weaver.weave(&print.group)) << c.named;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(occurrences(log, "[ERROR]"), 1) << log;
        EXPECT_NE(log.find(c.named), std::string::npos) << log;
        EXPECT_TRUE(weaver.wire_frame.layers.empty());
    }
}

TEST(Weaver, AModelWithoutOutlinesIsAnEmptyFrame)
{
    WirePrint print;
    // A single flat triangle: it has height but cuts no layer into an area.
    Mesh& mesh = print.newMesh();
    mesh.addFace(Point3(0, 0, 8000), Point3(10000, 0, 8000), Point3(0, 10000, 8000));
    mesh.finish();
    Weaver weaver(&print.group);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(weaver.weave(&print.group));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(weaver.wire_frame.layers.empty());
    EXPECT_TRUE(weaver.wire_frame.bottom_outline.empty());

    Wireframe2gcode writer(weaver, print.gcode, &print.group);
    writer.writeGCode();
    const std::string gcode = print.out.str();
    EXPECT_EQ(occurrences(gcode, ";LAYER:"), 1) << gcode;
    EXPECT_EQ(gcode.rfind(";START_OF_HEADER", 0), 0u);
    EXPECT_NE(gcode.rfind("G4 P300\n"), std::string::npos);
}

TEST(Weaver, ChainsSampleOutlinesEveryNozzleTopWidthAndDropTinyOnes)
{
    WirePrint print;
    Weaver weaver(&print.group);
    ASSERT_EQ(weaver.nozzle_top_diameter, 5000); // tan(45°) × 3 mm + 1 mm + 1 mm
    Polygons outlines;
    outlines.add(square(0, 0, 20000, 20000));
    outlines.add(square(30000, 0, 32000, 2000)); // no point 5 mm from any other
    outlines.add(square(40000, 0, 60000, 20000));
    Polygons chains;
    weaver.chainify(outlines, IntPoint(10000, 21000), chains);
    ASSERT_EQ(chains.size(), 2u);
    for (ConstPolygonRef chain : chains)
    {
        // 80 mm around, every 5 mm; the point that would close the loop is left out.
        EXPECT_EQ(chain.size(), 15u);
        for (size_t i = 1; i < chain.size(); ++i)
        {
            EXPECT_NEAR(vSize(chain[i] - chain[i - 1]), 5000, 2);
        }
    }
    // Each starts at the first vertex of the segment nearest to the start point, then to where the last chain ended.
    EXPECT_EQ(chains[0][0], IntPoint(20000, 20000));
    EXPECT_EQ(chains[1][0], IntPoint(40000, 20000)) << chains[0].back().X << "," << chains[0].back().Y;
}

namespace
{

//! A wire print woven and written straight from the weaver, read as the printer runs it.
struct WovenPrint
{
    bool woven = false;
    std::string log;
    std::string gcode;
    std::vector<PrinterMove> moves;
};

WovenPrint weaveAndWrite(WirePrint& print)
{
    WovenPrint result;
    Weaver weaver(&print.group);
    testing::internal::CaptureStderr();
    result.woven = weaver.weave(&print.group);
    if (result.woven)
    {
        Wireframe2gcode writer(weaver, print.gcode, &print.group);
        writer.writeGCode();
    }
    result.log = testing::internal::GetCapturedStderr();
    result.gcode = print.out.str();
    result.moves = readAsPrinter(result.gcode, "E");
    return result;
}

//! Heights (mm) of the level outlines above the bottom, lowest first.
std::vector<double> levelHeights(const std::vector<PrinterMove>& moves)
{
    std::vector<double> heights;
    for (const PrinterMove& move : moves)
    {
        if (move.layer >= 1 && move.feature == "WALL-OUTER" && move.extrudes() && move.z0 == move.z1)
        {
            heights.push_back(move.z1);
        }
    }
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    return heights;
}

//! A chair: a 30 mm seat 3 mm thick on four legs of leg × leg mm, 20 mm high, a backrest 25 mm high.
void addChair(WirePrint& print, coord_t leg, bool backrest = true)
{
    for (const auto& [x, y] : { std::pair<coord_t, coord_t>{ 0, 0 }, { 30000 - leg, 0 }, { 0, 30000 - leg }, { 30000 - leg, 30000 - leg } })
    {
        print.addBox(Point3(x, y, 0), Point3(x + leg, y + leg, 20000));
    }
    print.addBox(Point3(0, 0, 20000), Point3(30000, 30000, 23000));
    if (backrest)
    {
        print.addBox(Point3(0, 27000, 23000), Point3(30000, 30000, 48000));
    }
}

} // namespace

TEST(Wireframe2gcode, EveryLayerIsPrintedFromThePlateUpToTheModelsTop)
{
    // The level outlines follow each other at most a connection height apart,
    // from the plate to the model's top.
    const struct
    {
        const char* model;
        std::map<std::string, std::string> settings;
        std::function<void(WirePrint&)> add;
        double top;
        double reached_within; // how far below its top the last outline may lie
    } cases[] = {
        { "a 30 mm box", {}, [](WirePrint& p) { p.addBox(Point3(0, 0, 0), Point3(30000, 30000, 30000)); }, 30.0, 0.3 },
        { "a 32.9 mm box", {}, [](WirePrint& p) { p.addBox(Point3(0, 0, 0), Point3(30000, 30000, 32900)); }, 32.9, 0.3 },
        { "a 6 mm box", {}, [](WirePrint& p) { p.addBox(Point3(0, 0, 0), Point3(30000, 30000, 6000)); }, 6.0, 0.3 },
        { "a 10 mm box woven every 50 mm", { { "wireframe_height", "50" }, { "machine_nozzle_expansion_angle", "0" } }, [](WirePrint& p) { p.addBox(Point3(0, 0, 0), Point3(30000, 30000, 10000)); }, 10.0, 0.3 },
        { "a T with a 3 mm top", {}, [](WirePrint& p) {
             p.addBox(Point3(10000, 0, 0), Point3(20000, 10000, 27000));
             p.addBox(Point3(0, 0, 27000), Point3(30000, 10000, 30000));
         }, 30.0, 0.3 },
        { "a 30 mm sphere", {}, [](WirePrint& p) { p.addSphere(15000, 24, 48); }, 30.0, 3.0 },
        // A nozzle narrow enough for the 3 mm legs: they stand on the plate.
        { "a chair", { { "wireframe_nozzle_clearance", "0" }, { "machine_nozzle_expansion_angle", "30" } }, [](WirePrint& p) { addChair(p, 3000); }, 48.0, 0.3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.model);
        WirePrint print(c.settings);
        c.add(print);
        const WovenPrint run = weaveAndWrite(print);
        ASSERT_TRUE(run.woven) << run.log;
        const std::vector<double> heights = levelHeights(run.moves);
        ASSERT_FALSE(heights.empty());
        const double spacing = std::stod(print.settings.at("wireframe_height"));
        EXPECT_LE(heights.front(), std::min(spacing, c.top)) << "the lowest woven outline";
        for (size_t i = 1; i < heights.size(); ++i)
        {
            EXPECT_LE(heights[i] - heights[i - 1], spacing + 0.001) << "no outline between Z " << heights[i - 1] << " and " << heights[i];
        }
        EXPECT_LE(heights.back(), c.top);
        EXPECT_GE(heights.back(), c.top - c.reached_within);
        // The last move of the print ends on the top, not above the plate's first layers.
        const auto last_extrusion = std::find_if(run.moves.rbegin(), run.moves.rend(), [](const PrinterMove& move) { return move.extrudes(); });
        ASSERT_NE(last_extrusion, run.moves.rend());
        EXPECT_GE(last_extrusion->z1, c.top - c.reached_within);
    }

    // The T's top is printed beyond its column, 10 to 20 mm: from end to end.
    WirePrint print;
    print.addBox(Point3(10000, 0, 0), Point3(20000, 10000, 27000));
    print.addBox(Point3(0, 0, 27000), Point3(30000, 10000, 30000));
    const WovenPrint run = weaveAndWrite(print);
    ASSERT_TRUE(run.woven) << run.log;
    double low_x = 1e9;
    double high_x = -1e9;
    for (const PrinterMove& move : run.moves)
    {
        if (move.extrudes() && move.z1 > 27.0)
        {
            low_x = std::min({ low_x, move.x0, move.x1 });
            high_x = std::max({ high_x, move.x0, move.x1 });
        }
    }
    EXPECT_LE(low_x, 3.0);
    EXPECT_GE(high_x, 27.0);
}

TEST(Wireframe2gcode, EveryTravelOverAirRetracts)
{
    // Between the parts of a layer, up to the next layer and across a roof's
    // rings the nozzle crosses air: the filament is drawn back first.
    const struct
    {
        const char* model;
        std::function<void(WirePrint&)> add;
    } cases[] = {
        { "a box", [](WirePrint& p) { p.addBox(Point3(0, 0, 0), Point3(30000, 30000, 30000)); } },
        { "a T", [](WirePrint& p) {
             p.addBox(Point3(10000, 0, 0), Point3(20000, 10000, 27000));
             p.addBox(Point3(0, 0, 27000), Point3(30000, 10000, 30000));
         } },
        { "a sphere", [](WirePrint& p) { p.addSphere(15000, 24, 48); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.model);
        WirePrint print;
        c.add(print);
        const WovenPrint run = weaveAndWrite(print);
        ASSERT_TRUE(run.woven) << run.log;
        AirTravelLimits limits;
        limits.min_travel = std::stod(print.settings.at("retraction_min_travel"));
        const AirTravelReport report = travelsOverAir(run.moves, limits);
        EXPECT_GT(report.air_travels, 0);
        EXPECT_EQ(report.retracted, report.air_travels);
        EXPECT_EQ(report.problems, std::vector<std::string>{});
    }

    // Unless retraction is switched off: then nothing is drawn back at all.
    WirePrint print(std::map<std::string, std::string>{ { "retraction_enable", "false" } });
    print.addBox(Point3(0, 0, 0), Point3(30000, 30000, 30000));
    const WovenPrint run = weaveAndWrite(print);
    ASSERT_TRUE(run.woven) << run.log;
    EXPECT_TRUE(std::none_of(run.moves.begin(), run.moves.end(), [](const PrinterMove& move) { return move.filament < 0; })) << run.gcode;
}


namespace
{

//! The commands of a G-code that start with one of \p prefixes, each with the layer it is written in (-1 before the first).
using Commands = std::vector<std::pair<int, std::string>>;
Commands commandsByLayer(const std::string& gcode, std::initializer_list<const char*> prefixes)
{
    Commands commands;
    std::istringstream lines(gcode);
    int layer = -1;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            layer = std::stoi(line.substr(7));
        }
        else if (std::any_of(prefixes.begin(), prefixes.end(), [&](const char* prefix) { return line.rfind(prefix, 0) == 0; }))
        {
            commands.emplace_back(layer, line);
        }
    }
    return commands;
}
} // namespace

TEST(Wireframe2gcode, TheBedHeatsForTheBottomThenToItsOwnTemperature)
{
    const struct
    {
        std::map<std::string, std::string> settings;
        Commands expected; // (layer, command); -1 before the first layer
    } cases[] = {
        { { { "material_bed_temperature_layer_0", "70" }, { "material_bed_temperature", "55" } }, { { -1, "M140 S70" }, { 1, "M140 S55" } } },
        { { { "material_bed_temperature_layer_0", "60" }, { "material_bed_temperature", "60" } }, { { -1, "M140 S60" } } },
        { { { "material_bed_temperature_layer_0", "70" }, { "machine_heated_bed", "false" } }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.settings.begin()->first + "=" + c.settings.begin()->second);
        WirePrint print(c.settings);
        print.addBlock(10000);
        const WovenPrint run = weaveAndWrite(print);
        ASSERT_TRUE(run.woven) << run.log;
        const Commands commands = commandsByLayer(run.gcode, { "M140 ", "M190 " });
        EXPECT_EQ(commands, c.expected);
    }
}

TEST(Weaver, OutlinesTooShortToWeaveAreRefusedByWhatCannotBePrinted)
{
    // The nozzle is 5 mm wide a connection height above its tip: a 3 mm
    // square holds no two wires. Whatever stands on such outlines, or what
    // continues above them, would be left out.
    const struct
    {
        const char* model;
        std::function<void(WirePrint&)> add;
        const char* named;
    } cases[] = {
        { "a chair on 3 mm legs", [](WirePrint& p) { addChair(p, 3000); }, "cannot weave 28 outlines of the model between Z 1.800 and 19.800 mm (the first 3.000 x 3.000 mm at X " },
        { "a stool on 3 mm legs", [](WirePrint& p) { addChair(p, 3000, false); }, "cannot weave 28 outlines of the model between Z 1.800 and 19.800 mm (the first 3.000 x 3.000 mm at X " },
        { "a 3 mm pin beside a box", [](WirePrint& p) {
             p.addBox(Point3(0, 0, 0), Point3(20000, 20000, 10000));
             p.addBox(Point3(30000, 0, 0), Point3(33000, 3000, 10000));
         }, "cannot weave 4 outlines of the model between Z 1.800 and 9.999 mm (the first 3.000 x 3.000 mm at X 30.000 Y 0.000)" },
        // Shorter than two connection heights, the pin has one outline, with
        // nothing above it: still more than the sampling leaves out.
        { "a 3 mm pin 5.7 mm high on a box beside a taller one", [](WirePrint& p) {
             p.addBox(Point3(0, 0, 0), Point3(30000, 30000, 20000));
             p.addBox(Point3(13500, 13500, 20000), Point3(16500, 16500, 25700));
             p.addBox(Point3(40000, 0, 0), Point3(70000, 30000, 40000));
         }, "cannot weave 1 outline of the model between Z 22.800 and 22.800 mm (the first 3.000 x 3.000 mm at X 13.500 Y 13.500)" },
        { "a box with a 3 mm hole", [](WirePrint& p) {
             Mesh& mesh = p.newMesh();
             // A 20 mm square with a 3 mm square hole through it, as one closed mesh.
             const coord_t h = 10000;
             const IntPoint outer[4] = { { 0, 0 }, { 20000, 0 }, { 20000, 20000 }, { 0, 20000 } };
             const IntPoint inner[4] = { { 8000, 8000 }, { 11000, 8000 }, { 11000, 11000 }, { 8000, 11000 } };
             for (int i = 0; i < 4; ++i)
             {
                 const IntPoint& a = outer[i];
                 const IntPoint& b = outer[(i + 1) % 4];
                 const IntPoint& c = inner[(i + 1) % 4];
                 const IntPoint& d = inner[i];
                 for (const coord_t z : { coord_t(0), h })
                 {
                     const bool top = z == h;
                     const Point3 pa(a.X, a.Y, z), pb(b.X, b.Y, z), pc(c.X, c.Y, z), pd(d.X, d.Y, z);
                     top ? mesh.addFace(pa, pb, pc) : mesh.addFace(pa, pc, pb);
                     top ? mesh.addFace(pa, pc, pd) : mesh.addFace(pa, pd, pc);
                 }
                 mesh.addFace(Point3(a.X, a.Y, 0), Point3(b.X, b.Y, 0), Point3(b.X, b.Y, h));
                 mesh.addFace(Point3(a.X, a.Y, 0), Point3(b.X, b.Y, h), Point3(a.X, a.Y, h));
                 mesh.addFace(Point3(d.X, d.Y, 0), Point3(c.X, c.Y, h), Point3(c.X, c.Y, 0));
                 mesh.addFace(Point3(d.X, d.Y, 0), Point3(d.X, d.Y, h), Point3(c.X, c.Y, h));
             }
             mesh.finish();
         }, "(the first 3.000 x 3.000 mm at X 8.000 Y 8.000)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.model);
        WirePrint print;
        c.add(print);
        const WovenPrint run = weaveAndWrite(print);
        EXPECT_FALSE(run.woven);
        EXPECT_EQ(occurrences(run.log, "[ERROR]"), 1) << run.log;
        EXPECT_NE(run.log.find(c.named), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("wires 5.000 mm apart"), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("wireframe_nozzle_clearance=1"), std::string::npos) << run.log;
        EXPECT_EQ(run.gcode, "");
    }
}

TEST(Weaver, ExcludesPolygonsEqualToAnExcludedOneFromAnyStartVertex)
{
    const Polygon square{ IntPoint(0, 0), IntPoint(100, 0), IntPoint(100, 100), IntPoint(0, 100) };
    const Polygon rotated{ IntPoint(100, 100), IntPoint(0, 100), IntPoint(0, 0), IntPoint(100, 0) };
    const Polygon five{ IntPoint(0, 0), IntPoint(50, -10), IntPoint(100, 0), IntPoint(100, 100), IntPoint(0, 100) };
    const Polygon moved{ IntPoint(0, 0), IntPoint(100, 0), IntPoint(100, 100), IntPoint(0, 101) };
    Polygons polygons;
    polygons.add(rotated);
    polygons.add(five);
    polygons.add(moved);
    polygons.newPoly(); // empty: always kept
    Polygons excluded;
    excluded.add(square);

    const Polygons kept = Weaver::excludeMatchingPolygons(polygons, excluded);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].size(), 5u);
    EXPECT_EQ(kept[1][3], IntPoint(0, 101));
    EXPECT_TRUE(kept[2].empty());
}

TEST(Weaver, ShortRoofWiresCollapseIntoAMoveAndADownAndFlat)
{
    WirePrint print;
    Weaver weaver(&print.group); // extrusion width 400
    auto segments = [](std::initializer_list<std::pair<coord_t, WeaveSegmentType>> ends) {
        std::vector<WeaveConnectionSegment> result;
        for (const auto& [x, type] : ends)
        {
            result.emplace_back(Point3(x, 0, 0), type);
        }
        return result;
    };
    using T = WeaveSegmentType;
    WeaveRoofPart ring;
    WeaveConnectionPart& part = ring.connections.emplace_back();
    part.from = Point3(0, 0, 0);
    // Short pairs at 0 and 2, a long wire at 4, then only short ones.
    part.segments = segments({ { 100, T::UP }, { 150, T::DOWN }, { 250, T::UP }, { 300, T::DOWN }, { 1300, T::UP }, { 1350, T::DOWN }, { 1450, T::UP }, { 1500, T::DOWN } });
    weaver.collapseShortSegmentPairs(ring);

    ASSERT_EQ(part.segments.size(), 4u);
    EXPECT_EQ(part.segments[0].to.x, 250);
    EXPECT_EQ(part.segments[0].segment_type, T::MOVE);
    EXPECT_EQ(part.segments[1].segment_type, T::DOWN_AND_FLAT);
    EXPECT_EQ(part.segments[2].to.x, 1300);
    EXPECT_EQ(part.segments[2].segment_type, T::UP);
    EXPECT_EQ(part.segments[3].segment_type, T::DOWN);
}

TEST(Wireframe2gcode, StrategyTextsAreMatchedInAnyCaseAndAnUnknownOneIsNamed)
{
    const struct
    {
        const char* text;
        Wireframe2gcode::Strategy strategy;
        bool known;
    } cases[] = {
        { "compensate", Wireframe2gcode::Strategy::Compensate, true }, // as the definitions write them
        { "knot", Wireframe2gcode::Strategy::Knot, true },
        { "retract", Wireframe2gcode::Strategy::Retract, true },
        { "Compensate", Wireframe2gcode::Strategy::Compensate, true },
        { "Knot", Wireframe2gcode::Strategy::Knot, true },
        { "RETRACT", Wireframe2gcode::Strategy::Retract, true },
        { "knots", Wireframe2gcode::Strategy::Compensate, false },
        { "", Wireframe2gcode::Strategy::Compensate, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        WirePrint print(std::map<std::string, std::string>{ { "wireframe_strategy", c.text } });
        Weaver weaver(&print.group);
        testing::internal::CaptureStderr();
        const Wireframe2gcode writer(weaver, print.gcode, &print.group);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(writer.strategy, c.strategy);
        EXPECT_EQ(occurrences(log, "[WARNING]"), c.known ? 0 : 1) << log;
        if (! c.known)
        {
            EXPECT_NE(log.find(std::string("wireframe_strategy = '") + c.text + "'"), std::string::npos) << log;
        }
    }
}

namespace
{

//! One layer with one part: up, down, up, between heights 0 and 3 mm.
std::string writeZigZag(const std::map<std::string, std::string>& settings)
{
    WirePrint print(settings);
    Weaver weaver(&print.group);
    weaver.wire_frame.meshgroup = &print.group;
    WeaveLayer& layer = weaver.wire_frame.layers.emplace_back();
    layer.z0 = 0;
    layer.z1 = 3000;
    WeaveConnectionPart& part = layer.connections.emplace_back();
    part.from = Point3(10000, 10000, 0);
    part.segments.emplace_back(Point3(12000, 10000, 3000), WeaveSegmentType::UP);
    part.segments.emplace_back(Point3(14000, 10000, 0), WeaveSegmentType::DOWN);
    part.segments.emplace_back(Point3(16000, 10000, 3000), WeaveSegmentType::UP);
    Wireframe2gcode writer(weaver, print.gcode, &print.group);
    writer.writeGCode();
    return print.out.str();
}

} // namespace

TEST(Wireframe2gcode, DownWiresGoStraightFirstByTheGivenPercentage)
{
    // 2 up wires, 1 down wire; with the straight part the down wire is two moves.
    const std::string direct = writeZigZag({ { "wireframe_straight_before_down", "0" }, { "wireframe_up_half_speed", "0" } });
    EXPECT_EQ(extrusionsIn(linesBetween(direct, ";LAYER:1", ";TYPE:WALL-OUTER")), 3) << direct;

    const std::string straight = writeZigZag({ { "wireframe_straight_before_down", "50" }, { "wireframe_up_half_speed", "0" } });
    const std::vector<std::string> lines = linesBetween(straight, ";LAYER:1", ";TYPE:WALL-OUTER");
    EXPECT_EQ(extrusionsIn(lines), 4) << straight;
    // Level, half way from the top of the up wire towards the down wire's end at x = 14, then down.
    const auto down = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("X14 Y10 Z0") != std::string::npos; });
    ASSERT_TRUE(down != lines.end() && down - lines.begin() >= 2) << straight;
    const std::string& level = *(down - 1);
    EXPECT_EQ(level.find(" Z"), std::string::npos) << level;
    const double top_x = std::stod((down - 2)->substr((down - 2)->find(" X") + 2));
    EXPECT_NEAR(std::stod(level.substr(level.find(" X") + 2)), (top_x + 14.0) / 2, 0.002) << straight;
}

TEST(Wireframe2gcode, WiresThroughTheAirAreSingleSlopedMoves)
{
    const std::string gcode = writeZigZag({ { "wireframe_strategy", "Knot" }, { "wireframe_straight_before_down", "0" }, { "wireframe_up_half_speed", "0" } });
    const std::vector<std::string> lines = linesBetween(gcode, ";LAYER:1", ";TYPE:WALL-OUTER");
    // The up wire from (10, 10, 0) ends at (12, 10, 3) in one move, without a Z-only move before it.
    auto up = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("X12 Y10 Z3 E") != std::string::npos; });
    ASSERT_NE(up, lines.end()) << gcode;
    ASSERT_NE(up, lines.begin());
    EXPECT_EQ((up - 1)->find("G1 F600 Z3"), std::string::npos) << gcode;
}

TEST(Wireframe2gcode, UpWireStrategiesFinishTheirWiresTheirOwnWay)
{
    const std::map<std::string, std::string> plain{ { "wireframe_straight_before_down", "0" }, { "wireframe_up_half_speed", "0" } };
    auto with = [&](const std::string& strategy) {
        std::map<std::string, std::string> settings = plain;
        settings["wireframe_strategy"] = strategy;
        return linesBetween(writeZigZag(settings), ";LAYER:1", ";TYPE:WALL-OUTER");
    };
    auto count = [](const std::vector<std::string>& lines, const std::string& start) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };

    // Knot: a hop 0.6 mm above the top with a 0.3 s pause, for each of the two up wires.
    const std::vector<std::string> knot = with("Knot");
    EXPECT_EQ(count(knot, "G4 P300"), 2);
    EXPECT_GE(std::count_if(knot.begin(), knot.end(), [](const std::string& line) { return line.find("Z3.6") != std::string::npos; }), 2);

    // Retract: half a millimetre pulled back at every top, then a 2 s pause.
    const std::vector<std::string> retract = with("Retract");
    EXPECT_EQ(count(retract, "G4 P2000"), 2);
    EXPECT_EQ(count(retract, "G1 F1200 E"), 2);

    // Compensate: no pause; the wire overshoots its top, to be pulled down to it as it sags.
    const std::vector<std::string> compensate = with("Compensate");
    EXPECT_EQ(count(compensate, "G4 P300"), 0);
    EXPECT_EQ(count(compensate, "G4 P2000"), 0);
    EXPECT_EQ(std::count_if(compensate.begin(), compensate.end(), [](const std::string& line) { return line.find(" Z4.") != std::string::npos && line.find(" E") != std::string::npos; }), 2);
}

TEST(Wireframe2gcode, ABoxBecomesCheckedGCodeWithEveryLayerAndTheClosingSequence)
{
    WirePrint print;
    print.addBlock(initial_layer + 5 * connection);
    Weaver weaver(&print.group);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(weaver.weave(&print.group));
    Wireframe2gcode writer(weaver, print.gcode, &print.group);
    writer.writeGCode();
    testing::internal::GetCapturedStderr();
    const std::string gcode = print.out.str();

    EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});
    EXPECT_NE(gcode.find(";Generated with Plyra_Drevnik 3.3.1\n"), std::string::npos);
    EXPECT_LT(gcode.find("M140 S60\n"), gcode.find("G28\n"));
    for (int layer = 0; layer <= 6; ++layer)
    {
        EXPECT_EQ(occurrences(gcode, ";LAYER:" + std::to_string(layer) + "\n"), 1) << layer;
    }
    EXPECT_EQ(occurrences(gcode, ";LAYER:"), 7);
    // The first woven layer runs the fan at its minimum, the others at the maximum.
    EXPECT_LT(gcode.find("M106 T0 S102\n"), gcode.find(";LAYER:2"));
    EXPECT_GT(gcode.find("M106 T0 S229.5\n"), gcode.find(";LAYER:2")) << gcode;

    // Every extrusion stays over the box grown by a line width, and below its top.
    const std::regex move("^G[01] .*X([-0-9.]+) Y([-0-9.]+)");
    std::istringstream lines(gcode.substr(gcode.find(";LAYER:0")));
    for (std::string line; std::getline(lines, line);)
    {
        std::smatch m;
        if (line.find(" E") != std::string::npos && std::regex_search(line, m, move))
        {
            const double x = std::stod(m[1]);
            const double y = std::stod(m[2]);
            EXPECT_TRUE(x >= -1.0 && x <= 21.0 && y >= -1.0 && y <= 21.0) << line;
        }
    }

    // It ends with a retraction, a 0.3 s dwell and the fan off; the end code
    // and the heaters off are the finishing step's, once after the last group.
    const size_t dwell = gcode.rfind("G4 P300\n");
    ASSERT_NE(dwell, std::string::npos);
    EXPECT_GT(gcode.rfind("M107"), dwell);
    EXPECT_EQ(gcode.find("M84"), std::string::npos);
}

TEST(Wireframe2gcode, EveryMoveStaysInsideTheMachinesHeightOrNothingIsWritten)
{
    // A 10 mm box, whose wires lean a little: the compensation of a wire
    // rises with its length over the connection height, so a connection
    // height of a micron would lift them far above the machine.
    const struct
    {
        const char* connection_height;
        const char* machine_height;
        const char* strategy;
        bool fits;
    } cases[] = {
        { "3", "300", "compensate", true },
        { "3", "300", "knot", true },
        { "3", "300", "retract", true },
        { "0.001", "300", "compensate", false },
        { "3", "9", "knot", false }, // the 10 mm model is taller than the machine: refused before weaving
        { "3", "12", "knot", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.connection_height) + " mm in a machine of " + c.machine_height + " mm, " + c.strategy);
        const ProcessorRun run = runWireRoad({ { "wireframe_height", c.connection_height }, { "machine_height", c.machine_height }, { "wireframe_strategy", c.strategy } });
        EXPECT_EQ(run.processed, c.fits) << run.log.substr(0, 2000);
        if (! c.fits)
        {
            const std::string reason = std::stod(c.machine_height) < 10.0 ? std::string("[ERROR] Mesh group 0 does not fit the machine: its models measure")
                                                                          : std::string("Wire printing with wireframe_height=") + c.connection_height + " would move the nozzle up to Z";
            EXPECT_NE(run.log.find(reason), std::string::npos) << run.log.substr(0, 2000);
            EXPECT_EQ(run.gcode, "");
            continue;
        }
        // Every height the file moves to lies between the plate and the machine's top.
        const double top = std::stod(c.machine_height);
        const std::string& gcode = run.gcode;
        ASSERT_NE(gcode.find(";LAYER:3\n"), std::string::npos);
        const std::regex height(" Z(-?[0-9.]+)");
        double highest = 0;
        for (auto it = std::sregex_iterator(gcode.begin(), gcode.end(), height); it != std::sregex_iterator(); ++it)
        {
            const double z = std::stod((*it)[1]);
            EXPECT_GE(z, 0.0);
            highest = std::max(highest, z);
        }
        EXPECT_LE(highest, top);
        EXPECT_GT(highest, 7.0);
    }
}

namespace
{

//! The smallest and largest coordinate after " <axis>" over every move of the file.
std::pair<double, double> axisRange(const std::string& gcode, char axis)
{
    const std::regex word(std::string("\\n(?:G0|G1) [^\\n]* ") + axis + "(-?[0-9.]+)");
    std::pair<double, double> range{ 1e300, -1e300 };
    for (auto it = std::sregex_iterator(gcode.begin(), gcode.end(), word); it != std::sregex_iterator(); ++it)
    {
        const double value = std::stod((*it)[1]);
        range.first = std::min(range.first, value);
        range.second = std::max(range.second, value);
    }
    return range;
}

} // namespace

TEST(Wireframe2gcode, EveryMoveStaysInsideTheMachineOnEveryAxisOrNothingIsWritten)
{
    // The box stands at (100, 100) mm in a 300 mm machine. Settings that
    // drag, jump or fall the wires out of it in X or Y are refused by key,
    // as the height is; a percentage above 100 is held at 100.
    const struct
    {
        std::map<std::string, std::string> settings;
        const char* refusal; // nullptr: printed within the machine
    } cases[] = {
        { { { "wireframe_roof_drag_along", "-1e6" } }, "[ERROR] Wire printing with wireframe_roof_drag_along=-1e6 would move the nozzle to " },
        { { { "wireframe_drag_along", "1e6" } }, "[ERROR] Wire printing with wireframe_drag_along=1e6 would move the nozzle to " },
        { { { "wireframe_drag_along", "1e12" } }, "[ERROR] Wire printing with wireframe_drag_along=1e12 would move the nozzle to " },
        { { { "wireframe_strategy", "knot" }, { "wireframe_top_jump", "500" } }, "[ERROR] Wire printing with wireframe_top_jump=500 would move the nozzle to " },
        { { { "machine_width", "105" } }, "[ERROR] Wire printing the model would move the nozzle to X " },
        { { { "wireframe_straight_before_down", "1e12" } }, nullptr },
        { { { "wireframe_roof_drag_along", "2" }, { "wireframe_drag_along", "1" } }, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.settings.begin()->first + "=" + c.settings.begin()->second);
        const ProcessorRun run = runWireRoad(c.settings);
        if (c.refusal)
        {
            EXPECT_FALSE(run.processed);
            EXPECT_NE(run.log.find(c.refusal), std::string::npos) << run.log.substr(run.log.find("[ERROR]") == std::string::npos ? 0 : run.log.find("[ERROR]"), 600);
            EXPECT_NE(run.log.find("outside the machine's"), std::string::npos);
            EXPECT_EQ(run.gcode, "");
            continue;
        }
        EXPECT_TRUE(run.processed) << run.log.substr(0, 3000);
        for (const char axis : { 'X', 'Y' })
        {
            const auto [lowest, highest] = axisRange(run.gcode, axis);
            EXPECT_GE(lowest, 90.0) << axis;
            EXPECT_LE(highest, 120.0) << axis;
        }
        const auto [lowest_z, highest_z] = axisRange(run.gcode, 'Z');
        EXPECT_GE(lowest_z, 0.0);
        EXPECT_LE(highest_z, 300.0);
        // Each down wire's level stretch ends at the wire's end at most: F stays a feed rate a printer can run.
        const auto [lowest_f, highest_f] = axisRange(run.gcode, 'F');
        EXPECT_LE(highest_f, 60.0 * 1000.0) << "a down wire written at an absurd speed";
        if (c.settings.count("wireframe_straight_before_down"))
        {
            EXPECT_NE(run.log.find("[WARNING] wireframe_straight_before_down=1e12 is a percentage of the down wire and at most 100; 100 is used."), std::string::npos) << run.log.substr(0, 3000);
        }
    }
}

TEST(Wireframe2gcode, WireSpeedsThatAreNoFeedRateAreRefusedByKeyBeforeWriting)
{
    for (const char* key : { "wireframe_printspeed_up", "wireframe_printspeed_down", "wireframe_printspeed_bottom", "wireframe_printspeed_flat", "retraction_retract_speed" })
    {
        for (const char* value : { "0", "-5", "0.0001" })
        {
            SCOPED_TRACE(std::string(key) + "=" + value);
            const ProcessorRun run = runWireRoad({ { key, value } });
            EXPECT_FALSE(run.processed);
            EXPECT_NE(run.log.find(std::string("[ERROR] The setting ") + key + " is " + value + ", but a speed must be above 0 mm/s"), std::string::npos) << run.log.substr(0, 3000);
            EXPECT_EQ(run.log.find("A move would be written with a feed rate"), std::string::npos);
            EXPECT_EQ(run.gcode, "");
        }
    }
}

TEST(Wireframe2gcode, AFrameWithoutAWovenLayerIsRefusedAsPrintingNothing)
{
    // The leaning box is 10 mm high: a nozzle a metre wide a connection
    // height of a metre above its tip, or one widened by its clearance,
    // weaves none of its outlines.
    const struct
    {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        { "wireframe_height", "1000", "[ERROR] Wire printing cannot weave 1 outline of the model between Z 9.999 and 9.999 mm (the first " },
        { "wireframe_nozzle_clearance", "1e6", "[ERROR] Wire printing cannot weave 4 outlines of the model between Z 1.800 and 9.999 mm (the first " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        const ProcessorRun run = runWireRoad({ { c.key, c.value } }, true);
        EXPECT_FALSE(run.processed);
        EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log.substr(0, 3000);
        EXPECT_EQ(run.gcode.find(";LAYER:"), std::string::npos);
    }
}

TEST(Wireframe2gcode, TheHeaderAtTheHeadCarriesThePrintsSizeTimeAndMaterialAndTheEndCodeComesOnce)
{
    const ProcessorRun run = runWireRoad({}, true);
    ASSERT_TRUE(run.processed) << run.log.substr(0, 3000);
    const std::string& gcode = run.gcode;
    ASSERT_EQ(gcode.rfind(";START_OF_HEADER\n", 0), 0u) << gcode.substr(0, 2000);
    EXPECT_EQ(occurrences(gcode, ";START_OF_HEADER"), 1);
    EXPECT_EQ(occurrences(gcode, "M84\n"), 1); // the end code
    EXPECT_EQ(occurrences(gcode, ";End of Gcode"), 1);
    EXPECT_EQ(gcode.substr(gcode.size() - 14), ";End of Gcode\n");
    EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});

    const std::string header = gcode.substr(0, gcode.find(";END_OF_HEADER"));
    const auto value = [&](const std::string& key) {
        const size_t at = header.find(key + ":");
        EXPECT_NE(at, std::string::npos) << key << "\n" << header;
        return at == std::string::npos ? -1.0 : std::stod(header.substr(at + key.size() + 1));
    };
    // The box leans from 100..110 mm at the plate to 99..111 mm at its top, 10 mm high.
    EXPECT_NEAR(value(";PRINT.SIZE.MIN.X"), 99.0, 1.5);
    EXPECT_NEAR(value(";PRINT.SIZE.MAX.X"), 111.0, 1.5);
    EXPECT_NEAR(value(";PRINT.SIZE.MIN.Y"), 99.0, 1.5);
    EXPECT_NEAR(value(";PRINT.SIZE.MAX.Y"), 111.0, 1.5);
    EXPECT_GT(value(";PRINT.SIZE.MIN.Z"), 0.0); // the bottom, on the first slice of the model
    EXPECT_LE(value(";PRINT.SIZE.MIN.Z"), 0.3);
    EXPECT_GT(value(";PRINT.SIZE.MAX.Z"), 9.0);
    EXPECT_GT(value(";PRINT.TIME"), 60.0);
    EXPECT_GT(value(";EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED"), 10.0);
    // The header's layer total counts the layers written.
    EXPECT_EQ(value(";PRINT.TOTAL.LAYERS"), static_cast<double>(occurrences(gcode, ";LAYER:")));
}

TEST(Wireframe2gcode, TheProcessorWritesNothingWhenTheWeaverRefuses)
{
    // The weaver reads the processor's settings: all 0 here, so no first layer
    // (refused as a normal slice refuses it) and no connection height.
    FffProcessor processor;
    processor.setHostConfig(std::make_shared<ZeroHost>(), SettingScope{});
    WirePrint print(std::map<std::string, std::string>{ { "wireframe_enabled", "true" } });
    print.addBlock(10000);
    processor.gcode_writer.exporter.setOutputStream(&print.out);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(processor.processMeshGroup(&print.group));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Initial layer height 0 is disallowed."), std::string::npos) << log;
    EXPECT_EQ(print.out.str(), "");
}

} // namespace plyra::test


namespace plyra::test
{

TEST(Wireframe2gcode, ALaterMeshGroupCrossesOverTheEarlierPrintWithoutASecondStartCode)
{
    // Two wire-printed groups in one file: the leaning box (10 mm high, at
    // 99..111 mm) and then a 10 mm box beyond it, on the line from the
    // printer's home across the first.
    FffProcessor processor;
    processor.setHostConfig(std::make_shared<ZeroHost>(), SettingScope{});
    const std::map<std::string, std::string> settings{ { "machine_extruder_count", "1" }, { "material_bed_temperature_layer_0", "70" }, { "material_bed_temperature", "55" },
                                                       { "material_print_temperature_layer_0", "215" } };
    WirePrint first(settings);
    WirePrint second(settings);
    for (WirePrint* print : { &first, &second })
    {
        print->group.setSetting("wireframe_enabled", "true");
    }
    for (const auto& [key, value] : first.settings)
    {
        processor.setSetting(key, value);
    }
    addLeaningBox(first, 100000, 100000);
    second.addBox(Point3(200000, 200000, 0), Point3(210000, 210000, 20000));
    std::stringstream out;
    processor.gcode_writer.setOutputStream(&out);
    testing::internal::CaptureStderr();
    const bool processed = processor.processMeshGroup(&first.group) && processor.processMeshGroup(&second.group);
    processor.gcode_writer.finalize();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(processed) << log.substr(0, 3000);
    const std::string gcode = out.str();

    EXPECT_EQ(occurrences(gcode, "G28\n"), 1) << "the start code, homing onto the first print";
    EXPECT_EQ(occurrences(gcode, ";LAYER:0\n"), 2);
    // The second group's bottom is on a bed heated for a first layer again.
    const size_t second_start = gcode.rfind(";LAYER:0\n");
    const size_t bed_again = gcode.rfind("M190 S70\n", second_start);
    EXPECT_GT(bed_again, gcode.find(";LAYER:1\n"));
    EXPECT_NE(bed_again, std::string::npos);
    // And so is the nozzle, which the first group's woven layers cooled to 210.
    EXPECT_GT(gcode.rfind("M104 T0 S215\n", second_start), gcode.find(";LAYER:1\n"));

    // Between the last extrusion of the first group and the first of the
    // second, no move passes over the first print lower than its top.
    const std::vector<PrinterMove> moves = readAsPrinter(gcode, "E");
    int second_start_line = 1 + static_cast<int>(std::count(gcode.begin(), gcode.begin() + static_cast<std::ptrdiff_t>(second_start), '\n'));
    auto first_end = std::find_if(moves.rbegin(), moves.rend(), [&](const PrinterMove& m) { return m.line_nr < second_start_line && m.extrudes(); });
    auto second_begin = std::find_if(moves.begin(), moves.end(), [&](const PrinterMove& m) { return m.line_nr > second_start_line && m.extrudes(); });
    ASSERT_NE(first_end, moves.rend());
    ASSERT_NE(second_begin, moves.end());
    int crossings = 0;
    for (auto move = first_end.base(); move != second_begin; ++move)
    {
        if (! move->movesXY())
        {
            continue; // straight up from the print's top, or down onto the plate
        }
        for (int step = 0; step <= 100; ++step)
        {
            const double t = step / 100.0;
            const double x = move->x0 + (move->x1 - move->x0) * t;
            const double y = move->y0 + (move->y1 - move->y0) * t;
            const double z = move->z0 + (move->z1 - move->z0) * t;
            if (x > 98.5 && x < 111.5 && y > 98.5 && y < 111.5)
            {
                ++crossings;
                EXPECT_GT(z, 10.5) << "line " << move->line_nr;
            }
        }
    }
    EXPECT_GT(crossings, 0) << "the way to the second group passes over the first";
}

} // namespace plyra::test

namespace plyra::test
{

TEST(Wireframe2gcode, TheStartExtruderHeatsForTheBottomThenToItsOwnTemperatureAndPrintsItAll)
{
    const struct
    {
        const char* name;
        std::map<std::string, std::string> settings;
        Commands expected; // (layer, command); -1 before the first layer
    } cases[] = {
        { "first layer hotter", { { "material_print_temperature_layer_0", "215" } }, { { -1, "M104 T0 S215" }, { 1, "M104 T0 S210" } } },
        { "the same", { { "material_print_temperature_layer_0", "210" } }, { { -1, "M104 T0 S210" } } },
        { "first layer not set", { { "material_print_temperature_layer_0", "0" } }, { { -1, "M104 T0 S210" } } },
        { "the second of two extruders", { { "machine_extruder_count", "2" }, { "adhesion_extruder_nr", "1" } },
          { { -1, "M104 T0 S215" }, { -1, "M104 T1 S215" }, { -1, "T1" }, { 1, "M104 T1 S210" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WirePrint print(c.settings);
        if (c.settings.count("machine_extruder_count"))
        {
            print.group.extruders[1] = std::make_unique<ExtruderTrain>(1, &print.group);
            print.group.extruders[1]->cacheSettings();
        }
        print.addBlock(10000);
        const WovenPrint run = weaveAndWrite(print);
        ASSERT_TRUE(run.woven) << run.log;
        const Commands commands = commandsByLayer(run.gcode, { "M104 ", "M109 ", "T" });
        EXPECT_EQ(commands, c.expected);
        // The filament goes through the extruder that the header names as used.
        const int start = c.settings.count("adhesion_extruder_nr") ? 1 : 0;
        EXPECT_GT(print.gcode.getTotalFilamentUsed(start), 100.0);
        EXPECT_EQ(print.gcode.getTotalFilamentUsed(1 - start), 0.0);
    }
}

} // namespace plyra::test

namespace plyra::test
{

TEST(Wireframe2gcode, AModelAboveThePlateIsWovenFromTheBottomOnThePlate)
{
    // A box from 10 to 20 mm: the frame is lowered onto the plate, its
    // bottom's rings with it, and its wires rise from there.
    WirePrint print;
    print.addBox(Point3(0, 0, 10000), Point3(20000, 20000, 20000));
    const WovenPrint run = weaveAndWrite(print);
    ASSERT_TRUE(run.woven) << run.log;
    int bottom_extrusions = 0;
    double first_woven_lowest = 1e9;
    for (const PrinterMove& move : run.moves)
    {
        if (move.layer == 0 && move.extrudes())
        {
            ++bottom_extrusions;
            EXPECT_LE(move.z1, 0.3) << "line " << move.line_nr;
        }
        if (move.layer == 1 && move.extrudes())
        {
            first_woven_lowest = std::min({ first_woven_lowest, move.z0, move.z1 });
        }
    }
    EXPECT_LE(first_woven_lowest, 0.3) << "the first woven layer's wires stand on the bottom";
    EXPECT_GT(bottom_extrusions, 8);
    const std::vector<double> heights = levelHeights(run.moves);
    ASSERT_FALSE(heights.empty());
    EXPECT_NEAR(heights.back(), 10.0, 0.3);
}

} // namespace plyra::test
