#include "platform/gcode_model.h"
#include "platform/graphic_viewer.h"
#include "platform/path_scene.h"
#include "filament.h"
#include "estimate_panel.h"
#include "gcode_reader.h"
#include "line_ends.h"
#include "test_files.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace Kyt;
using namespace Kyt::render;

namespace {

std::shared_ptr<GcodeModel> Parse(const QByteArray& text, unsigned threads = 0)
{
    return ParseGcodeText(text.constData(), static_cast<size_t>(text.size()), {}, threads);
}

} // namespace

TEST(GcodeModel, CutsTheEngineCubeIntoItsLayersAndFeatures)
{
    const auto model = ParseGcodeFile(test::CubeGcode());
    ASSERT_EQ(model->layers.size(), 50u);
    EXPECT_EQ(model->line_count, 1564u);
    for (size_t i = 0; i < model->layers.size(); ++i) {
        EXPECT_EQ(model->layers[i].number, static_cast<int>(i));
        EXPECT_LT(model->layers[i].first, model->layers[i].end) << "layer " << i << " has moves";
    }
    // 0.3 mm first layer, then 0.2 mm.
    EXPECT_NEAR(model->layers[0].z, 0.3, 1e-4);
    EXPECT_NEAR(model->layers[0].height, 0.3, 1e-4);
    EXPECT_NEAR(model->layers[49].z, 10.1, 1e-3);
    EXPECT_NEAR(model->layers[1].height, 0.2, 1e-4);
    // Every wall, skin and infill kind the file names, and travels.
    for (int type : {LineOuterWall, LineInnerWall, LineSkin, LineInfill, LineTravel}) {
        EXPECT_GT(model->count[static_cast<size_t>(type)], 0u) << "line type " << type;
    }
    EXPECT_EQ(model->count[LineSupport], 0u);
    // Extrusions stay in the cube's footprint grown by a line width.
    EXPECT_NEAR(model->bounds_min[0], 150.2, 0.5);
    EXPECT_NEAR(model->bounds_max[0], 159.8, 0.5);
    // Steps are line numbers in file order.
    for (size_t i = 1; i < model->moves.size(); ++i) {
        ASSERT_LE(model->moves[i - 1].line, model->moves[i].line);
    }
}

TEST(GcodeModel, ValueRangesCoverTheAttributesOfTheFile)
{
    const auto model = ParseGcodeFile(test::CubeGcode());
    // Layer height 0.2 to 0.3, widths around the 0.4 mm nozzle.
    EXPECT_NEAR(model->minimum[NephogramLayerHeight], 0.2, 1e-4);
    EXPECT_NEAR(model->maximum[NephogramLayerHeight], 0.3, 1e-4);
    EXPECT_GT(model->minimum[NephogramLineWidth], 0.2);
    EXPECT_LT(model->maximum[NephogramLineWidth], 0.8);
    EXPECT_FLOAT_EQ(model->maximum[NephogramTemperature], 215.0f);
    EXPECT_FLOAT_EQ(model->maximum[NephogramFanSpeed], 255.0f);
    EXPECT_GT(model->maximum[NephogramFlowRate], model->minimum[NephogramFlowRate]);
    // Travel moves are faster than any extrusion.
    EXPECT_GT(model->maximum[NephogramTravelSpeed], model->maximum[NephogramSpeed]);
    EXPECT_GT(model->minimum[NephogramLayerTime], 0.0f);
    for (int i = 0; i < NephogramCount; ++i) {
        EXPECT_LE(model->minimum[i], model->maximum[i]) << "scheme " << i;
    }
}

TEST(GcodeModel, ResultDoesNotDependOnTheThreadCount)
{
    // Big enough for several chunks.
    QByteArray text;
    text += ";LAYER:0\nG1 F1200\n";
    for (int i = 0; i < 400000; ++i) {
        if (i % 50000 == 0) text += ";LAYER:" + QByteArray::number(i / 50000 + 1) + "\nG0 Z" + QByteArray::number(i / 50000 + 1) + "\n";
        text += "G1 X" + QByteArray::number(i % 100) + " Y" + QByteArray::number(i % 7) + " E" + QByteArray::number(i) + "\n";
    }
    // Read from a file as from memory, with carriage returns at any place
    // where the reading's batches may end.
    QTemporaryDir dir;
    QByteArray crlf = text;
    crlf.replace("\n", "\r\n");
    const QString path = test::WriteFile(dir, "threads.gcode", text);
    const QString crlf_path = test::WriteFile(dir, "threads-crlf.gcode", crlf);
    const auto one = Parse(text, 1);
    for (const auto& many : {Parse(text, 8), ParseGcodeFile(path, {}, 1), ParseGcodeFile(path, {}, 3),
                             ParseGcodeFile(crlf_path, {}, 1), ParseGcodeFile(crlf_path, {}, 8)}) {
        ASSERT_EQ(one->moves.size(), many->moves.size());
        ASSERT_EQ(one->layers.size(), many->layers.size());
        for (size_t i = 0; i < one->moves.size(); ++i) {
            ASSERT_EQ(one->moves[i].line, many->moves[i].line);
            ASSERT_EQ(one->moves[i].x, many->moves[i].x);
            ASSERT_EQ(one->moves[i].type, many->moves[i].type);
        }
        EXPECT_EQ(one->line_count, many->line_count);
    }
}

TEST(GcodeModel, TellsTravelsWipesRetractionsAndExtrusionModes)
{
    const auto model = Parse(";LAYER:0\n"
                             "M83\n"
                             ";TYPE:WALL-OUTER\n"
                             "G1 F600 X10 Y0 E1\n"   // extrusion, starts
                             "G1 E-1\n"              // retraction
                             "G0 F6000 X20\n"        // travel
                             ";WIPE_START\n"
                             "G1 X21\n"              // wipe
                             ";WIPE_END\n"
                             "G1 E1\n"               // un-retraction
                             ";TYPE:BRIDGE\n"
                             "G1 X30 E0.5\n"         // bridge, relative E
                             "G2 X40 Y0 I5 J0 E1\n"  // arc, split into pieces
                             "G92 E0\n"
                             "G1 F1200 X40 Y0 E0\n"); // nothing moves
    std::vector<int> types;
    for (const Move& m : model->moves) types.push_back(m.type);
    ASSERT_GE(types.size(), 8u);
    EXPECT_EQ(types[0], LineOuterWall);
    EXPECT_TRUE(model->moves[0].flags & MoveStarts);
    EXPECT_EQ(types[1], LineRetraction);
    EXPECT_EQ(types[2], LineTravel);
    EXPECT_EQ(types[3], LineWipe);
    EXPECT_EQ(types[4], LineUnretraction);
    EXPECT_EQ(types[5], LineBridge);
    EXPECT_NEAR(model->moves[0].speed, 10.0, 1e-5);
    // The arc is several moves on one line, ending where it was asked to.
    EXPECT_GT(types.size(), 8u);
    EXPECT_EQ(model->moves.back().line, 13u);
    EXPECT_NEAR(model->moves.back().x, 40.0, 1e-4);
    EXPECT_NEAR(model->moves.back().y, 0.0, 1e-4);
}

TEST(GcodeModel, EmptyAndCommentOnlyTextGiveAnEmptyModel)
{
    for (const QByteArray& text : {QByteArray(), QByteArray(";only\n;comments"), QByteArray("garbage here\n\x01\x02")}) {
        const auto model = Parse(text);
        EXPECT_TRUE(model->moves.empty());
        EXPECT_TRUE(model->layers.empty());
        EXPECT_FALSE(model->has_extrusion);
    }
    EXPECT_THROW(ParseGcodeFile("/nonexistent/file.gcode"), std::runtime_error);
}

class RenderLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        parent_.resize(800, 600);
        view_ = engine_.CreateView(&parent_);
        ASSERT_TRUE(view_);
        EXPECT_EQ(view_->GetWidget()->parentWidget(), &parent_);
    }
    QWidget parent_;
    GraphicEngine engine_;
    std::shared_ptr<GraphicViewer> view_;
};

TEST_F(RenderLayer, LoadsTheEngineFileAndAnswersRanges)
{
    std::vector<int> progress;
    ASSERT_TRUE(view_->LoadGcode(test::CubeGcode(), QString(), nullptr, [&](int p) { progress.push_back(p); }));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);

    size_t first = 0, last = 0;
    view_->GetLayerRange(first, last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 49u);
    EXPECT_EQ(view_->GetLayerCount(), 50u);
    view_->GetStepRange(first, last);
    EXPECT_GT(first, 30u);  // after the header
    EXPECT_LE(last, 1564u);
    EXPECT_GT(last, 1500u);
    EXPECT_NEAR(view_->GetCurrentLayerHeight(), 10.1, 1e-3);

    std::vector<float> minima, maxima;
    view_->GetValueRanges(minima, maxima);
    ASSERT_GE(minima.size(), 10u);
    ASSERT_GE(maxima.size(), 10u);
    EXPECT_NEAR(maxima[NephogramLayerHeight], 0.3, 1e-4);
    EXPECT_LE(maxima[NephogramFanSpeed], 255.0f);
}

TEST_F(RenderLayer, LayerAndStepRangesFollowEachOther)
{
    ASSERT_TRUE(view_->LoadGcode(test::CubeGcode(), QString(), nullptr, {}));
    view_->SetLayerRange(3, 5);
    size_t first = 0, last = 0;
    view_->GetLayerRange(first, last);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(last, 5u);
    size_t step_first = 0, step_last = 0;
    view_->GetStepRange(step_first, step_last);
    EXPECT_NEAR(view_->GetCurrentLayerHeight(), 0.3 + 5 * 0.2, 1e-3);

    // Setting the current step inside layer 4 makes layer 4 the current one.
    const unsigned in_layer4 = view_->NextStep(4, 0);
    view_->SetCurrentStep(static_cast<int>(in_layer4));
    view_->GetLayerRange(first, last);
    EXPECT_EQ(last, 4u);
    float x, y, z, e;
    view_->GetCurrentPosition(x, y, z, e);
    EXPECT_NEAR(z, 0.3 + 4 * 0.2, 1e-3);

    // Previous and next stay inside their layer.
    const unsigned next = view_->NextStep(4, in_layer4);
    EXPECT_GT(next, in_layer4);
    EXPECT_EQ(view_->PreviousStep(4, next), in_layer4);
    EXPECT_EQ(view_->PreviousStep(4, in_layer4), in_layer4);

    // A step range outside the shown layers is kept inside them.
    view_->SetStepRange(0.0f, 1e9f);
    view_->GetStepRange(first, last);
    EXPECT_EQ(first, step_first);
    EXPECT_EQ(last, step_last);

    VertexAttribute attribute;
    view_->SetCurrentStep(static_cast<int>(in_layer4));
    view_->GetCurrentVertexAttribute(attribute);
    EXPECT_NEAR(attribute.layerHeight, 0.2, 1e-4);
}

TEST_F(RenderLayer, AnEmptyTopLayerKeepsTheStepsOfTheLayersBelowIt)
{
    // Layer 2 names no move; shown as the top layer, it borrows the steps of
    // layer 1, and giving back the same steps (a bar handle, a key) keeps them.
    QTemporaryDir dir;
    const QString path = test::WriteFile(
        dir, "empty_layer.gcode",
        ";LAYER:0\nG1 X10 Y10 Z0.2\nG1 X20 Y10 E1\nG1 X20 Y20 E2\n;LAYER:1\nG1 Z0.4\nG1 X10 Y20 E3\n"
        "G1 X10 Y10 E4\n;LAYER:2\n;LAYER:3\nG1 Z0.8\nG1 X20 Y10 E5\nG1 X20 Y20 E6\n");
    ASSERT_TRUE(view_->LoadGcode(path, QString(), nullptr, {}));
    view_->SetLayerRange(0, 2);
    size_t first = 0, last = 0;
    view_->GetStepRange(first, last);
    EXPECT_EQ(last, 8u); // the last move of layer 1
    view_->SetStepRange(static_cast<float>(first), static_cast<float>(last));
    size_t now_first = 0, now_last = 0;
    view_->GetStepRange(now_first, now_last);
    EXPECT_EQ(now_first, first);
    EXPECT_EQ(now_last, last);
    view_->SetCurrentStep(7);
    view_->GetStepRange(now_first, now_last);
    EXPECT_EQ(now_last, 7u);
    size_t layer_first = 0, layer_last = 0;
    view_->GetLayerRange(layer_first, layer_last);
    EXPECT_EQ(layer_last, 1u);
}

TEST_F(RenderLayer, DrawsTheLayersInTheirFeatureColours)
{
    ASSERT_TRUE(view_->LoadGcode(test::CubeGcode(), QString(), nullptr, {}));
    view_->SwitchHomeView();
    const QImage image = view_->RenderImage(QSize(800, 600));
    ASSERT_FALSE(image.isNull());
    image.save(test::ScreenshotPath("render_layer_cube.png"));

    // The outer wall's red and the skin's orange are on the picture, in
    // some shade of their hue.
    const auto count_hue = [](const QImage& picture, int hue) {
        int n = 0;
        for (int y = 0; y < picture.height(); y += 2) {
            for (int x = 0; x < picture.width(); x += 2) {
                const QColor c = picture.pixelColor(x, y).toHsv();
                if (c.hsvSaturation() > 200 && c.value() > 60 && std::abs(c.hsvHue() - hue) <= 4) ++n;
            }
        }
        return n;
    };
    EXPECT_GT(count_hue(image, 0), 2000);
    EXPECT_GT(count_hue(image, 40), 500);

    // With walls and skin hidden, only what is left is drawn.
    std::vector<bool> visible(16, true);
    visible[1] = false;
    visible[4] = false;
    view_->SetLineTypeVisible(visible);
    const QImage hidden = view_->RenderImage(QSize(800, 600));
    hidden.save(test::ScreenshotPath("render_layer_cube_no_walls.png"));
    EXPECT_EQ(count_hue(hidden, 0), 0);
    EXPECT_EQ(count_hue(hidden, 40), 0);

    // In the layer-height scheme the scale's colours appear instead.
    view_->SetLineTypeVisible(std::vector<bool>(16, true));
    view_->SetNephogramType(NephogramLayerHeight);
    const QImage heights = view_->RenderImage(QSize(800, 600));
    heights.save(test::ScreenshotPath("render_layer_cube_layer_height.png"));
    EXPECT_NE(heights, image);
}

TEST_F(RenderLayer, SlicesOfTheEngineLoadWithTheirLayerCount)
{
    // A fresh slice from the engine, so a change of its format shows here.
    QTemporaryDir dir;
    QProcess cube;
    cube.start(PLYRA_SOURCE_DIR "/scripts/make_cube", {dir.filePath("cube.stl"), "6"});
    ASSERT_TRUE(cube.waitForFinished(30000));
    // And for 2.85 mm filament, whose lines must be as wide, and whose
    // length is its volume over its own cross-section.
    QProcess engine, thick;
    const QStringList slice = {"slice", "-j", PLYRA_SOURCE_DIR "/resources/definitions/plyra_p300.def.json"};
    engine.start(PLYRA_ENGINE_BIN, slice + QStringList{"-l", dir.filePath("cube.stl"), "-o", dir.filePath("cube.gcode")});
    thick.start(PLYRA_ENGINE_BIN, slice + QStringList{"-e0", "-s", "material_diameter=2.85", "-l", dir.filePath("cube.stl"),
                                                      "-o", dir.filePath("thick.gcode")});
    ASSERT_TRUE(engine.waitForFinished(120000) && thick.waitForFinished(120000));
    ASSERT_EQ(engine.exitCode(), 0) << engine.readAllStandardError().toStdString();
    ASSERT_EQ(thick.exitCode(), 0) << thick.readAllStandardError().toStdString();
    double median_width[2] = {0, 0};
    const char* names[2] = {"cube.gcode", "thick.gcode"};
    const double diameters[2] = {1.75, 2.85};
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(names[i]);
        ASSERT_TRUE(view_->LoadGcode(path, QString(), nullptr, {}));
        GcodeHeader header;
        ASSERT_TRUE(GcodeReader::ReadHeader(path, header));
        EXPECT_EQ(view_->GetLayerCount(), static_cast<size_t>(header.PRINT_TOTAL_LAYERS));
        EXPECT_EQ(view_->GetLayerCount(), 30u); // 6 mm: 0.3 mm, then 0.2 mm layers
        EXPECT_FALSE(view_->FilamentDiameterAssumed()) << names[i];
        EXPECT_FLOAT_EQ(header.EXTRUDER_TRAIN_0_MATERIAL_DIAMETER, diameters[i]);
        std::vector<float> widths;
        const auto model = ParseGcodeFile(path);
        for (const Move& m : model->moves) {
            if (m.type == LineOuterWall && (m.flags & MoveExtrudes)) widths.push_back(m.width);
        }
        ASSERT_FALSE(widths.empty());
        std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
        median_width[i] = widths[widths.size() / 2];
        EstimatePanel panel;
        panel.LoadFromFile(path);
        const double metres = header.EXTRUDER_TRAIN_0_MATERIAL_VOLUME_USED / FilamentArea(diameters[i]) / 1000;
        EXPECT_EQ(panel.jobBox().length->text(), QString::number(metres, 'f', 2) + "m") << names[i];
    }
    EXPECT_NEAR(median_width[0], 0.4, 0.02);
    EXPECT_NEAR(median_width[1], median_width[0], 0.01);
}

TEST_F(RenderLayer, FarOffAndRunawayCoordinatesStillDraw)
{
    // Past float precision a 10 mm grid step no longer moves on; relative
    // moves can run off to infinity. Either used to stall the drawing.
    QTemporaryDir dir;
    const QByteArray files[] = {
        "G1 X0 Y0\nG1 X1e9 Y1e9 E1\n",
        "G91\nG1 X3e38 E1\nG1 X3e38 E1\nG1 Y-3e38 E1\nG1 Y-3e38 E1\n",
    };
    for (const QByteArray& text : files) {
        const QString path = test::WriteFile(dir, "far.gcode", text);
        ASSERT_TRUE(view_->LoadGcode(path, QString(), nullptr, {})) << text.constData();
        EXPECT_FALSE(view_->RenderImage(QSize(200, 150)).isNull()) << text.constData();
    }
}

TEST_F(RenderLayer, TimesAndStepsBeyondTheirTypesAreHeldAtTheirLimits)
{
    // A crawl over a far distance takes longer than a float counts; a step
    // range asked beyond every line. Both are held, and draw.
    QTemporaryDir dir;
    const QString path = test::WriteFile(dir, "crawl.gcode", "G1 X10 Y10 F600\nG1 F1e-30\nG1 X3e38 E1\nG1 X1 E2\n");
    ASSERT_TRUE(view_->LoadGcode(path, QString(), nullptr, {}));
    std::vector<float> minima, maxima;
    view_->GetValueRanges(minima, maxima);
    EXPECT_TRUE(std::isfinite(maxima[NephogramLayerTime]));
    view_->SetNephogramType(NephogramLayerTime);
    EXPECT_FALSE(view_->RenderImage(QSize(120, 90)).isNull());
    view_->SetStepRange(1e30f, 3e38f);
    size_t first = 0, last = 0;
    view_->GetStepRange(first, last);
    EXPECT_EQ(last, 4u);
    view_->SetStepRange(-std::numeric_limits<float>::infinity(), 2);
    view_->GetStepRange(first, last);
    EXPECT_EQ(last, 4u); // not finite: the range stays
}

TEST(GcodeModel, NumbersOutOfRangeAreClampedOrIgnored)
{
    // A layer number beyond 32 bits is held at the limit; "nan" is no number.
    EXPECT_EQ(Parse(";LAYER:1e20\nG1 X1 E1\n")->layers.at(0).number, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(Parse(";LAYER:-1e20\nG1 X1 E1\n")->layers.at(0).number, std::numeric_limits<int32_t>::min());
    const auto nan_layer = Parse(";LAYER:5\nG1 X1 E1\n;LAYER:nan\nG1 X2 E2\n");
    ASSERT_EQ(nan_layer->layers.size(), 1u);
    EXPECT_EQ(nan_layer->layers[0].number, 5);
    // A huge tool number heats the last extruder, not the first.
    const auto tools = Parse("M104 T1e20 S200\nG1 X1 E1\nT255\nG1 X2 E2\n");
    ASSERT_EQ(tools->moves.size(), 2u);
    EXPECT_EQ(tools->moves[0].temperature, 0.0f);
    EXPECT_EQ(tools->moves[1].temperature, 200.0f);
    // A feedrate of 0 or below is none: the move runs at the one before, as
    // on a printer, and no speed or time comes out at 0 or below.
    const auto feeds = Parse("G1 X10 F600\nG1 X20 E1 F-600\nG1 X30 E2 F0\nG1 X40 E3 F-0.0001\n");
    ASSERT_EQ(feeds->moves.size(), 4u);
    for (const Move& m : feeds->moves) EXPECT_EQ(m.speed, 10.0f) << "line " << m.line;
    EXPECT_EQ(feeds->minimum[NephogramSpeed], 10.0f);
    EXPECT_NEAR(feeds->layers.at(0).time, 4.0, 1e-5);
}

TEST(GcodeModel, NumbersBeyondAFloatAreSkippedLikeNanAndInf)
{
    // Neither an extrusion to the origin nor a drop of Z to 0.
    const auto model = Parse("G1 X5 Y5 Z1\nG1 X1e308 Y1e308 E1\nG1 Z1e308\nG1 X-1e400 E2\nG1 Xinf Ynan E3\n");
    ASSERT_FALSE(model->moves.empty());
    for (const Move& m : model->moves) {
        EXPECT_EQ(m.x, 5.0f) << m.line;
        EXPECT_EQ(m.y, 5.0f) << m.line;
        EXPECT_EQ(m.z, 1.0f) << m.line;
        EXPECT_FALSE(m.flags & MoveExtrudes) << m.line;
    }
    // Too small for a float is 0.
    EXPECT_EQ(Parse("G1 X1e-50 Y2 E1\n")->moves.at(0).x, 0.0f);
}

TEST(GcodeModel, CarriageReturnsAloneEndLinesAsLineFeedsDo)
{
    const QByteArray lf = ";LAYER:0\nG1 X1 Y1\nG1 X2 Y2 E1\n;LAYER:1\nG1 Z0.4 X3 Y3 E2\n";
    QByteArray cr = lf;
    cr.replace('\n', '\r');
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    QByteArray mixed = ";LAYER:0\rG1 X1 Y1\r\nG1 X2 Y2 E1\n;LAYER:1\rG1 Z0.4 X3 Y3 E2";
    const auto expected = Parse(lf);
    ASSERT_EQ(expected->moves.size(), 3u);
    for (const QByteArray& text : {cr, crlf, mixed}) {
        const auto model = Parse(text);
        ASSERT_EQ(model->moves.size(), 3u) << text.constData();
        EXPECT_EQ(model->layers.size(), 2u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(model->moves[i].line, expected->moves[i].line);
    }
    // Cut into chunks at any thread count, a large file of carriage returns
    // gives the same model.
    QByteArray big;
    for (int i = 0; i < 300000; ++i) big += "G1 X" + QByteArray::number(i % 100) + " Y1 E" + QByteArray::number(i) + "\r";
    const auto one = Parse(big, 1);
    const auto many = Parse(big, 8);
    ASSERT_EQ(one->moves.size(), many->moves.size());
    EXPECT_EQ(one->moves.back().line, 300000u);
    EXPECT_EQ(many->moves.back().line, 300000u);
    EXPECT_EQ(one->line_count, 300000u);
    EXPECT_EQ(many->line_count, 300000u);
}

TEST_F(RenderLayer, AFarOffMoveLeavesThePrintAndThePlateInView)
{
    QTemporaryDir dir;
    const QByteArray print = "G1 X0 Y0 Z0.2\nG1 X20 Y0 E1\nG1 X20 Y20 E2\nG1 X0 Y20 E3\nG1 X0 Y0 E4\n";
    const QString plain = test::WriteFile(dir, "plain.gcode", print);
    const QString far = test::WriteFile(dir, "far.gcode", print + "G1 X3.4e38 E5\nG91\nG1 Y3e38 E1\nG1 Y3e38 E1\n");
    // Pixels that are not the background.
    const auto drawn = [](const QImage& image) {
        int n = 0;
        const QColor background(15, 20, 26);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) != background;
        }
        return n;
    };
    ASSERT_TRUE(view_->LoadGcode(plain, QString(), nullptr, {}));
    const int expected = drawn(view_->RenderImage(QSize(400, 300)));
    ASSERT_TRUE(view_->LoadGcode(far, QString(), nullptr, {}));
    const QImage image = view_->RenderImage(QSize(400, 300));
    image.save(test::ScreenshotPath("render_layer_far_move.png"));
    // The same print in the same frame, and the far lines at most add to it.
    EXPECT_GE(drawn(image), expected * 9 / 10);
    float lo[3], hi[3];
    ASSERT_TRUE(view_->GetBounds(lo, hi));
    EXPECT_EQ(hi[0], 20.0f);
    EXPECT_EQ(hi[1], 20.0f);
}

TEST(PaintScene, RepaintsFromTheCachesPicturesLookAsPaintedAfresh)
{
    // Two layers of more moves than one piece holds, then many small ones.
    QByteArray text = ";LAYER:0\n;TYPE:WALL-OUTER\n";
    int e = 0;
    for (int layer = 0; layer < 2; ++layer) {
        if (layer) text += ";LAYER:1\n;TYPE:FILL\nG0 Z0.4\n";
        for (int i = 0; i < 140000; ++i) {
            text += "G1 X" + QByteArray::number(10 + (i * 7) % 90) + " Y" + QByteArray::number(10 + (i * 13) % 80) +
                    " E" + QByteArray::number(++e) + "\n";
        }
    }
    for (int layer = 2; layer < 200; ++layer) {
        ++e;
        text += ";LAYER:" + QByteArray::number(layer) + "\n;TYPE:SKIN\nG0 Z" + QByteArray::number(0.2 * layer) +
                " X10 Y10\nG1 X40 Y" + QByteArray::number(10 + layer % 30) + " E" + QByteArray::number(e) +
                "\nG1 E" + QByteArray::number(e - 1) + "\n";
    }
    const auto model = Parse(text);
    ASSERT_EQ(model->layers.size(), 200u);
    Camera camera;
    camera.Home(model.get());
    const QSize size(240, 180);
    const auto paint = [&](const ViewState& view, PaintCache* cache) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        PaintScene(painter, size, model.get(), view, camera, cache);
        return image;
    };
    PaintCache cache;
    ViewState view;
    view.Reset(*model);
    view.line_visible.assign(16, true);
    // As keys and bars move the top: down a layer, back steps inside the
    // large layers, up again, a new first layer.
    const auto last_of = [&](size_t layer) { return model->moves[model->layers[layer].end - 1].line; };
    std::vector<std::pair<size_t, uint64_t>> tops = {{199, last_of(199)}, {198, last_of(198)}, {150, last_of(150)},
                                                     {1, last_of(1)},     {1, last_of(1) - 1},  {1, last_of(1) - 70000},
                                                     {0, last_of(0) - 3}, {1, last_of(1) - 5},  {199, last_of(199)}};
    int step = 0;
    for (const auto& [layer, line] : tops) {
        view.layer_last = layer;
        view.step_current = line;
        EXPECT_EQ(paint(view, &cache), paint(view, nullptr)) << "top " << step;
        EXPECT_LE(cache.pictures.size(), 24u);
        ++step;
    }
    view.layer_first = 1;
    view.step_first = model->moves[model->layers[1].first].line;
    EXPECT_EQ(paint(view, &cache), paint(view, nullptr));
    view.nephogram = NephogramLayerHeight;
    EXPECT_EQ(paint(view, &cache), paint(view, nullptr));
    // Drawn in one band of rows or in many at once, the picture is the same.
    view.Reset(*model);
    SetPaintBands(1);
    const QImage one = paint(view, nullptr);
    SetPaintBands(7);
    const QImage seven = paint(view, nullptr);
    SetPaintBands(0);
    EXPECT_EQ(one, seven);
}

TEST(GcodeModel, AFileCutShortWhileItLoadsGivesWhatWasReadAndSpecialFilesAreRefused)
{
    QTemporaryDir dir;
    QByteArray text = ";LAYER:0\n";
    for (int i = 0; text.size() < (6 << 20); ++i) text += "G1 X" + QByteArray::number(i % 200) + " Y5 E" + QByteArray::number(i) + "\n";
    const QString path = test::WriteFile(dir, "rewritten.gcode", text);
    // A slicer writes the same path anew while the viewer loads it.
    bool cut = false;
    const auto model = ParseGcodeFile(path, [&](int value) {
        if (value > 0 && !cut) cut = QFile::resize(path, 1000);
    }, 1);
    ASSERT_TRUE(cut);
    EXPECT_GT(model->moves.size(), 0u);
    EXPECT_LT(model->moves.size(), static_cast<size_t>(text.count('\n')));

    // A FIFO, a folder and a device in a G-code file's place are refused at
    // once (a FIFO would block the open, a device never end).
    const QString fifo = dir.filePath("fifo.gcode");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& special : {fifo, dir.path(), QString("/dev/zero")}) {
        EXPECT_THROW(ParseGcodeFile(special), std::runtime_error) << special.toStdString();
    }
}

TEST(GcodeModel, ArcsAreCutByTheirSizeAndTheirMovesBounded)
{
    // A tiny arc is one or two moves, a large one many, each ending on the arc.
    const auto small = Parse("G1 X10 Y10\nG2 X10.2 Y10 I0.1 J0 E1\n");
    EXPECT_LE(small->moves.size(), 3u);
    const auto large = Parse("G1 X150 Y50\nG2 X150 Y50 I0 J100 E1\n");
    EXPECT_GT(large->moves.size(), 30u);
    for (size_t i = 1; i < large->moves.size(); ++i) {
        EXPECT_NEAR(std::hypot(large->moves[i].x - 150.0, large->moves[i].y - 150.0), 100.0, 1e-3);
    }
    // Many full circles: the moves stay within the bound whatever the count.
    QByteArray circles = "G1 X100 Y100\n";
    const int count = 120000;
    for (int i = 0; i < count; ++i) circles += "G2 X100 Y100 I5 E1\n";
    const auto model = Parse(circles);
    EXPECT_GT(model->moves.size(), static_cast<size_t>(count) * 4);
    EXPECT_LE(model->moves.size(), 2000000u + static_cast<size_t>(count) * 4 + 1);
    EXPECT_EQ(model->moves.back().line, static_cast<uint32_t>(count + 1));
}

TEST(GcodeModel, LinesEndedByCarriageReturnsAloneAreFoundInLinearTime)
{
    // A megabyte of carriage returns alone is a million empty lines; with a
    // search for line feeds through the rest of the text this took seconds.
    const QByteArray returns(1 << 20, '\r');
    const auto model = Parse(returns, 2);
    EXPECT_EQ(model->line_count, static_cast<uint64_t>(1 << 20));
    const char* next = nullptr;
    const char* end = returns.constData() + returns.size();
    EXPECT_EQ(LineEnd(returns.constData(), end, next), returns.constData());
    EXPECT_EQ(next, returns.constData() + 1);
}

TEST(PaintScene, AStepOrLayerChangeAltersPixelsOnlyWithinItsChangedArea)
{
    const auto model = ParseGcodeFile(test::CubeGcode());
    Camera camera;
    camera.Home(model.get());
    const QSize size(400, 300);
    const auto paint = [&](const ViewState& view) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        PaintScene(painter, size, model.get(), view, camera);
        return image;
    };
    ViewState all;
    all.Reset(*model);
    const auto last_of = [&](size_t layer) { return model->moves[model->layers[layer].end - 1].line; };
    // A key down, a step back, a jump far down, the first layer raised, no change.
    struct Change
    {
        size_t layer_first, layer_last;
        uint64_t step_first, step_current;
    };
    const size_t top = model->layers.size() - 1;
    const uint64_t first_line = model->moves.front().line;
    const Change changes[] = {
        {0, top - 1, first_line, last_of(top - 1)},
        {0, top, first_line, last_of(top) - 5},
        {0, 3, first_line, last_of(3)},
        {10, top, model->moves[model->layers[10].first].line, last_of(top)},
        {0, top, first_line, last_of(top)},
    };
    const QImage before = paint(all);
    for (const Change& c : changes) {
        ViewState after = all;
        after.layer_first = c.layer_first;
        after.layer_last = c.layer_last;
        after.step_first = c.step_first;
        after.step_current = c.step_current;
        const QImage now = paint(after);
        const QRect area = ChangedArea(*model, camera, size, ShownMovesOf(*model, all), ShownMovesOf(*model, after));
        QRect differs;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                if (before.pixel(x, y) != now.pixel(x, y)) differs |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_TRUE(area.contains(differs) || differs.isEmpty())
            << "layers " << c.layer_first << ".." << c.layer_last << ": area " << area.x() << "," << area.y() << " "
            << area.width() << "x" << area.height() << " misses " << differs.x() << "," << differs.y() << " "
            << differs.width() << "x" << differs.height();
        // A key's change is small; no change is none.
        if (c.layer_last == top - 1) {
            EXPECT_LT(area.width() * area.height(), size.width() * size.height() / 2);
        }
        if (c.layer_first == 0 && c.layer_last == top && c.step_current == last_of(top)) {
            EXPECT_TRUE(area.isEmpty());
        }
    }
}

TEST(PaintScene, MovesToFarOffPointsDrawAlikeInAnyBandsAndTheirChangesAreRepainted)
{
    // A print of enough moves to be drawn in bands of rows at once, and one
    // move out to a point whose place on the picture lies beyond what an int
    // counts (seen from the side, without perspective, nothing shrinks it).
    for (const char* far : {"G1 X1e30 Y50 E3", "G1 X-1e30 Y50 E3", "G1 Y-3e30 E3", "G1 X50 Y50 Z1e20 E3"}) {
        QByteArray text = ";LAYER:0\n;TYPE:WALL-OUTER\nG1 X10 Y10\nG1 X50 Y10 E1\nG1 X50 Y50 E2\n";
        text += far;
        text += "\nG1 X10 Y50 E4\nG1 X10 Y10 E5\n";
        for (int i = 0; i < 20000; ++i) {
            text += "G1 X" + QByteArray::number(10 + (i * 7) % 40) + " Y" + QByteArray::number(10 + (i * 13) % 40) +
                    " E" + QByteArray::number(6 + i) + "\n";
        }
        const auto model = Parse(text);
        for (const bool perspective : {false, true}) {
            Camera camera;
            camera.Home(model.get());
            camera.perspective = perspective;
            const QSize size(400, 300);
            const auto paint = [&](const ViewState& view) {
                QImage image(size, QImage::Format_ARGB32_Premultiplied);
                QPainter painter(&image);
                PaintScene(painter, size, model.get(), view, camera);
                return image;
            };
            ViewState all;
            all.Reset(*model);
            SetPaintBands(1);
            const QImage one = paint(all);
            SetPaintBands(8);
            const QImage eight = paint(all);
            SetPaintBands(0);
            EXPECT_EQ(one, eight) << far << (perspective ? " perspective" : " orthographic");
            // Stepping back over the far move changes pixels only where the
            // repaint reaches.
            ViewState before = all;
            before.step_current = 3;
            const QImage shorter = paint(before);
            const QRect area = ChangedArea(*model, camera, size, ShownMovesOf(*model, before), ShownMovesOf(*model, all));
            QRect differs;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    if (shorter.pixel(x, y) != one.pixel(x, y)) differs |= QRect(x, y, 1, 1);
                }
            }
            EXPECT_TRUE(differs.isEmpty() || area.contains(differs))
                << far << (perspective ? " perspective" : " orthographic") << ": area " << area.x() << ","
                << area.y() << " " << area.width() << "x" << area.height();
        }
    }
}

TEST(GcodeModel, ArcsGivenByTheirRadiusFollowTheirCircle)
{
    // From (10, 10) to (30, 10) with radius R: the centre lies on the chord's
    // bisector, to the right of the way for clockwise arcs, to the left for
    // counter-clockwise ones, and across for a negative radius (the long way).
    struct Case
    {
        const char* arc;
        double cx, cy, r;
        bool above; // the arc passes above the chord (y > 10)
    };
    const double h = std::sqrt(15.0 * 15.0 - 10.0 * 10.0);
    const Case cases[] = {
        {"G2 X30 Y10 R10 E1", 20, 10, 10, true},
        {"G3 X30 Y10 R10 E1", 20, 10, 10, false},
        {"G2 X30 Y10 R15 E1", 20, 10 - h, 15, true},
        {"G3 X30 Y10 R15 E1", 20, 10 + h, 15, false},
        {"G2 X30 Y10 R-15 E1", 20, 10 + h, 15, true},
        {"G3 X30 Y10 R-15 E1", 20, 10 - h, 15, false},
        // A radius shorter than half the chord is taken as half of it.
        {"G2 X30 Y10 R2 E1", 20, 10, 10, true},
    };
    for (const Case& c : cases) {
        const auto model = Parse(QByteArray("G1 X10 Y10\n") + c.arc + "\n");
        ASSERT_GT(model->moves.size(), 8u) << c.arc;
        EXPECT_FLOAT_EQ(model->moves.back().x, 30.0f) << c.arc;
        EXPECT_FLOAT_EQ(model->moves.back().y, 10.0f) << c.arc;
        for (size_t i = 1; i < model->moves.size(); ++i) {
            const Move& m = model->moves[i];
            EXPECT_NEAR(std::hypot(m.x - c.cx, m.y - c.cy), c.r, 1e-3) << c.arc << " move " << i;
            if (i + 1 < model->moves.size()) {
                EXPECT_EQ(m.y > 10, c.above) << c.arc << " move " << i;
            }
        }
    }
    // An arc back to where it starts has no circle by its radius: one move.
    EXPECT_EQ(Parse("G1 X10 Y10\nG2 X10 Y10 R5 E1\n")->moves.size(), 2u);
}

TEST(GcodeModel, ArcsOnCirclesBeyondAnyMachineAreDrawnAsTheirChord)
{
    // Centres and radii near a float's limit leave no angle to cut by (the
    // piece count was 0 / 0 turned into an int): each arc is one straight
    // move to its end, with finite widths.
    for (const char* arc : {"G3 I3.4e38 Y0.0000001 E1", "G2 I-3.4e38 J3.4e38 X11 E1", "G2 X30 Y10 R3e38 E1",
                            "G3 X10 Y10.01 J-3e38 E1", "G2 X20 I1e6 E1"}) {
        const auto model = Parse(QByteArray("G1 X10 Y10\n") + arc + "\n");
        ASSERT_EQ(model->moves.size(), 2u) << arc;
        const Move& m = model->moves.back();
        EXPECT_EQ(m.line, 2u) << arc;
        EXPECT_TRUE(m.flags & MoveExtrudes) << arc;
        EXPECT_TRUE(std::isfinite(m.x) && std::isfinite(m.y) && std::isfinite(m.width) && std::isfinite(m.flow)) << arc;
    }
    // An extrusion of E3e38 over a hair's length: widths held within a float.
    const auto wide = Parse("G1 X10 Y10 F600\nG1 X10.00001 E3e38\nG1 X10 E-3e38\nG1 X20 E1\n");
    for (int scheme : {NephogramLineWidth, NephogramFlowRate}) {
        EXPECT_TRUE(std::isfinite(wide->maximum[scheme]) && std::isfinite(wide->minimum[scheme])) << scheme;
    }
}

TEST(GcodeModel, WidthsAndFlowsAreMeasuredByTheFilamentTheFileGives)
{
    // 1 mm of E over 10 mm at 0.2 mm layers: 1.2026 mm wide for 1.75 mm
    // filament, 2.65 times that for 2.85 mm, wherever the file says so.
    const QByteArray moves = ";LAYER_HEIGHT:0.2\n;LAYER:0\nG1 Z0.2 F600\nG1 X10 E1\nT1\nG1 X20 E2\n";
    const double thin = FilamentArea(1.75) / (10 * 0.2);
    const double thick = FilamentArea(2.85) / (10 * 0.2);
    struct Case
    {
        const char* what;
        QByteArray text;
        double first, second; // widths of the moves of T0 and T1
        bool assumed;
    };
    const Case cases[] = {
        {"header", ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:2.85000\n;EXTRUDER_TRAIN.1.MATERIAL.DIAMETER:2.85000\n" + moves,
         thick, thick, false},
        {"settings at the end", moves + "; filament_diameter = 2.85,1.75\n", thick, thin, false},
        {"one extruder given", ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:2.85000\n" + moves, thick, thin, true},
        {"none", moves, thin, thin, true},
        {"no real diameter", ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:0\n; filament_diameter = nan,1e9\n" + moves, thin,
         thin, true},
        // Read as the estimate panel reads it: a value that is not one
        // number is none (the panel says the diameter is unknown).
        {"not one number", ";EXTRUDER_TRAIN.0.MATERIAL.DIAMETER:2,85\n;EXTRUDER_TRAIN.1.MATERIAL.DIAMETER: 2.85 \n" + moves,
         thin, thick, true},
        // E in mm³: no diameter needed.
        {"volumetric", ";FLAVOR:Marlin(Volumetric)\n" + moves, 1 / (10 * 0.2), 1 / (10 * 0.2), false},
    };
    for (const Case& c : cases) {
        const auto model = Parse(c.text);
        ASSERT_EQ(model->moves.size(), 3u) << c.what;
        EXPECT_NEAR(model->moves[1].width, c.first, 1e-4) << c.what;
        EXPECT_NEAR(model->moves[2].width, c.second, 1e-4) << c.what;
        EXPECT_NEAR(model->moves[1].flow, c.first * 0.2 * 10, 1e-4) << c.what; // mm³/s at 10 mm/s
        EXPECT_EQ(model->filament_diameter_assumed, c.assumed) << c.what;
        EXPECT_NEAR(model->maximum[NephogramLineWidth], std::max(c.first, c.second), 1e-4) << c.what;
        EXPECT_NEAR(model->minimum[NephogramLineWidth], std::min(c.first, c.second), 1e-4) << c.what;
    }
}

TEST(GcodeModel, OtherSlicersFilesAreCutAtTheirMarksOrWhereTheyPrintAtANewHeight)
{
    QFile file(test::OtherSlicerGcode());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray marked = file.readAll();
    // Without its ";LAYER_CHANGE" marks (a line of its own each, kept empty
    // so that line numbers stay) the file is cut by its heights.
    QByteArray unmarked = marked;
    unmarked.replace(";LAYER_CHANGE\n", "\n");
    ASSERT_NE(unmarked, marked);
    std::vector<uint32_t> mark_lines;
    for (uint32_t line = 1, from = 0; from < static_cast<uint32_t>(marked.size()); ++line) {
        if (marked.mid(from).startsWith(";LAYER_CHANGE\n")) mark_lines.push_back(line);
        const int feed = marked.indexOf('\n', static_cast<int>(from));
        if (feed < 0) break;
        from = static_cast<uint32_t>(feed) + 1;
    }
    ASSERT_EQ(mark_lines.size(), 4u);
    for (const bool by_marks : {true, false}) {
        SCOPED_TRACE(by_marks ? "by its marks" : "by heights");
        const auto model = Parse(by_marks ? marked : unmarked);
        ASSERT_EQ(model->layers.size(), 4u); // the hop over the part in the first layer starts none
        const float heights[4] = {0.3f, 0.2f, 0.2f, 0.2f};
        for (size_t i = 0; i < 4; ++i) {
            const Layer& layer = model->layers[i];
            EXPECT_EQ(layer.number, static_cast<int>(i));
            EXPECT_NEAR(layer.z, 0.3 + 0.2 * i, 1e-5) << i;
            EXPECT_NEAR(layer.height, heights[i], 1e-5) << i;
            EXPECT_GT(layer.time, 0.0f) << i;
            EXPECT_EQ(layer.first, i == 0 ? 0u : model->layers[i - 1].end) << i;
            if (i > 0) {
                const Move& first = model->moves[layer.first];
                const Move& before = model->moves[layer.first - 1];
                if (by_marks) {
                    // The layer opens at its mark, with the retraction
                    // that the file writes after it.
                    EXPECT_GT(first.line, mark_lines[i]) << i;
                    EXPECT_LT(before.line, mark_lines[i]) << i;
                } else {
                    // The layer opens with the lift to its height; the
                    // retraction before it stays with the layer it ends.
                    EXPECT_FALSE(first.flags & MoveExtrudes) << i;
                    EXPECT_NEAR(first.z, layer.z, 1e-5) << i;
                    EXPECT_EQ(before.type, LineRetraction) << i;
                    EXPECT_NEAR(before.z, model->layers[i - 1].z, 1e-5) << i;
                }
            }
            for (uint32_t k = layer.first; k < layer.end; ++k) {
                const Move& m = model->moves[k];
                if (!(m.flags & MoveExtrudes)) continue;
                EXPECT_NEAR(m.z, layer.z, 1e-5) << "line " << m.line;
                // The file says 0.45 mm (";WIDTH:") for its walls and skirt, of
                // 2.85 mm filament, in layers of either height.
                if (m.type == LineOuterWall || m.type == LineInnerWall || m.type == LineSkirtBrim) {
                    EXPECT_NEAR(m.width, 0.45, 0.005) << "line " << m.line;
                }
            }
        }
        EXPECT_EQ(model->moves.back().line, 158u); // the lift after the print, in the last layer
        EXPECT_EQ(model->layers.back().end, model->moves.size());
        EXPECT_FALSE(model->filament_diameter_assumed);
        // Its names of features are the line types they mean.
        for (int type : {LineOuterWall, LineInnerWall, LineInfill, LineSkin, LineSkirtBrim}) {
            EXPECT_GT(model->count[static_cast<size_t>(type)], 0u) << type;
        }
        for (const Move& m : model->moves) {
            EXPECT_FALSE((m.flags & MoveExtrudes) && m.type == LineOther) << "line " << m.line;
        }
        EXPECT_NEAR(model->minimum[NephogramLayerHeight], 0.2, 1e-5);
        EXPECT_NEAR(model->maximum[NephogramLayerHeight], 0.3, 1e-5);
        EXPECT_NEAR(model->maximum[NephogramLineWidth], 0.45, 0.01);
    }

    // Two parts one after the other: the second starts low again, its first
    // layer as high as its height. A file with ";LAYER:" keeps its marks,
    // whatever heights its start code prints at.
    const auto sequence = Parse("G1 Z0.2 F600\nG1 X10 E1\nG1 Z0.4\nG1 X0 E2\nG1 Z5\nG1 X50 Y50\nG1 Z0.2\n"
                                "G1 X60 E3\nG1 Z0.4\nG1 X50 E4\n");
    ASSERT_EQ(sequence->layers.size(), 4u);
    for (const Layer& layer : sequence->layers) EXPECT_NEAR(layer.height, 0.2, 1e-5);
    const auto engine_marked = Parse("G1 Z0.5 F600\nG1 X10 E1\nG1 Z0.8\nG1 X0 E2\n;LAYER:0\nG1 Z0.3\nG1 X10 E3\n"
                                     ";LAYER:1\nG1 Z0.5\nG1 X0 E4\n");
    ASSERT_EQ(engine_marked->layers.size(), 2u);
    EXPECT_EQ(engine_marked->layers[0].first, 0u);
    EXPECT_EQ(engine_marked->layers[1].number, 1);
}

TEST(GcodeModel, VasesPrintedAsASpiralKeepTheirLayersAndWidths)
{
    // A 10 mm square at 0.2 mm, then two turns of a spiral that climbs
    // 0.2 mm a turn while it prints, then a flat layer at 0.8 mm: every line
    // 0.4 mm wide (0.8 mm³ of 1.75 mm filament per 10 mm side).
    const double e = 0.4 * 0.2 * 10 / FilamentArea(1.75);
    const auto side = [&](int k, double z, bool climbs) {
        static const char* corners[4] = {"X10 Y0", "X10 Y10", "X0 Y10", "X0 Y0"};
        QByteArray line = QByteArray("G1 ") + corners[k];
        if (climbs) line += " Z" + QByteArray::number(z, 'f', 3);
        return line + " E" + QByteArray::number(e, 'f', 5) + "\n";
    };
    const auto mark = [](double z) {
        return ";LAYER_CHANGE\n;Z:" + QByteArray::number(z, 'f', 1) + "\n;HEIGHT:0.2\n";
    };
    QByteArray text = "M83\nG1 X0 Y0 F1200\n" + mark(0.2) + "G1 Z0.2\n";
    for (int k = 0; k < 4; ++k) text += side(k, 0.2, false);
    for (int turn = 0; turn < 2; ++turn) {
        text += mark(0.4 + 0.2 * turn);
        for (int k = 0; k < 4; ++k) text += side(k, 0.2 + 0.2 * turn + 0.05 * (k + 1), true);
    }
    // The lift to the top layer stops a hair short, and its first line
    // climbs the rest while it prints: a new layer all the same, as the
    // nozzle moved up before it.
    text += mark(0.8) + "G1 Z0.799\n";
    for (int k = 0; k < 4; ++k) text += side(k, 0.8, k == 0);
    QByteArray unmarked = text;
    unmarked.replace(";LAYER_CHANGE\n", "");

    struct Case
    {
        const char* what;
        QByteArray text;
        std::vector<float> z; // of each layer's first extrusion
    };
    // Without marks a spiral is one layer: a move that climbs on from where
    // the last one printed starts none.
    const Case cases[] = {
        {"marked", text, {0.2f, 0.25f, 0.45f, 0.8f}},
        {"unmarked", unmarked, {0.2f, 0.8f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto model = Parse(c.text);
        ASSERT_EQ(model->layers.size(), c.z.size());
        for (size_t i = 0; i < c.z.size(); ++i) {
            EXPECT_NEAR(model->layers[i].z, c.z[i], 1e-5) << i;
            EXPECT_NEAR(model->layers[i].height, 0.2, 1e-5) << i;
        }
        size_t extrusions = 0;
        for (const Move& m : model->moves) {
            if (!(m.flags & MoveExtrudes)) continue;
            ++extrusions;
            EXPECT_NEAR(m.width, 0.4, 0.001) << "line " << m.line;
        }
        EXPECT_EQ(extrusions, 16u);
    }

    // A slicer user's own ";LAYER:<n>" beside its ";LAYER_CHANGE" marks
    // (after or before them, in every layer or in some) marks the same
    // layers, not more.
    for (const bool before : {false, true}) {
        for (const bool every : {true, false}) {
            SCOPED_TRACE(std::string(before ? "before" : "after") + (every ? ", every layer" : ", layer 2 only"));
            QByteArray both = text;
            for (int n = 0, at = 0; (at = both.indexOf(";LAYER_CHANGE\n", at)) >= 0; ++n) {
                const int where = before ? at : both.indexOf(";HEIGHT:0.2\n", at) + 12;
                if (every || n == 2) both.insert(where, ";LAYER:" + QByteArray::number(n) + "\n");
                at = both.indexOf(";LAYER_CHANGE\n", at) + 1;
            }
            const auto model = Parse(both);
            ASSERT_EQ(model->layers.size(), 4u);
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(model->layers[i].number, static_cast<int>(i));
                EXPECT_NEAR(model->layers[i].z, cases[0].z[i], 1e-5) << i;
            }
        }
    }
}

TEST(GcodeModel, LineNumbersAndChecksumsAsAPrinterHostSendsThemLeaveTheCommands)
{
    // "N<number>" before the command and "*<checksum>" after it, as a host
    // writes the lines it sends; the moves are those of the plain lines.
    const auto numbered = Parse("N1 G1 X10 Y0 F600*33\nN2 G1 X20 Y0 E1*35\nn3 g1 x20 y10 e2 *96\nN4 M107*10\n");
    const auto plain = Parse("G1 X10 Y0 F600\nG1 X20 Y0 E1\nG1 X20 Y10 E2\nM107\n");
    ASSERT_EQ(numbered->moves.size(), plain->moves.size());
    ASSERT_EQ(numbered->moves.size(), 3u);
    for (size_t i = 0; i < plain->moves.size(); ++i) {
        EXPECT_EQ(numbered->moves[i].x, plain->moves[i].x) << i;
        EXPECT_EQ(numbered->moves[i].y, plain->moves[i].y) << i;
        EXPECT_EQ(numbered->moves[i].e, plain->moves[i].e) << i;
        EXPECT_EQ(numbered->moves[i].type, plain->moves[i].type) << i;
        EXPECT_EQ(numbered->moves[i].line, plain->moves[i].line) << i;
    }
}
