// The G-code viewer's repaint: a file of many short layers (a tall thin
// print, or a hostile file of a layer per move) painted by the rendering
// layer, whole and with only the top layers shown, so that the cost per
// layer can be read against the lines drawn.
//
// A second file has the same layers with travels only, which the view hides
// at first: its repaint draws nothing, so what it costs is the cost per layer.
//
// Given G-code files (engine-made prints, say), each is painted whole and
// with its top layer stepped down once, instead.
//
// Usage: bench_viewer_paint [layers, default 1000000] [G-code file ...]
#include "bench_mode.h"
#include "platform/gcode_model.h"
#include "platform/path_scene.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    long layers = plyra::bench::benchShort() ? 20000 : 1000000;
    std::vector<QString> files;
    for (int i = 1; i < argc; ++i) {
        if (QFileInfo(QString::fromLocal8Bit(argv[i])).isFile()) {
            files.push_back(QString::fromLocal8Bit(argv[i]));
        } else {
            layers = std::atol(argv[i]);
        }
    }
    for (const QString& path : files) {
        const auto model = Kyt::render::ParseGcodeFile(path);
        std::printf("file: %s, %zu layers, %zu moves\n", qPrintable(QFileInfo(path).fileName()), model->layers.size(),
                    model->moves.size());
        Kyt::render::Camera camera;
        camera.Home(model.get());
        QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
        Kyt::render::ViewState view;
        view.Reset(*model);
        for (int scheme : {Kyt::render::NephogramLineType, Kyt::render::NephogramSpeed}) {
            view.nephogram = scheme;
            double best = 1e300;
            for (int run = 0; run < 3; ++run) {
                const auto start = std::chrono::steady_clock::now();
                QPainter painter(&image);
                Kyt::render::PaintScene(painter, image.size(), model.get(), view, camera);
                painter.end();
                best = std::min(best, Milliseconds(start));
            }
            std::printf("  scheme %d, all layers, afresh %10.1f ms per repaint\n", scheme, best);
        }
    }
    if (!files.empty()) return 0;

    for (const bool travels_only : {false, true}) {
        // Two moves per layer: a travel and, unless travels only, one
        // extrusion; each layer 0.01 mm up.
        std::string text = "G90\nM82\nG92 E0\n";
        text.reserve(static_cast<size_t>(layers) * 64);
        double e = 0;
        for (long layer = 0; layer < layers; ++layer) {
            const double z = 0.2 + layer * 0.01;
            text += ";LAYER:" + std::to_string(layer) + "\n;TYPE:WALL-OUTER\nG0 X10 Y10 Z" + std::to_string(z) + "\n";
            e += 0.5;
            text += std::string(travels_only ? "G0" : "G1") + " X20 Y" + std::to_string(10 + layer % 7) +
                    (travels_only ? "" : " E" + std::to_string(e)) + "\n";
        }
        const auto model = Kyt::render::ParseGcodeText(text.data(), text.size());
        std::printf("file: %ld layers, %zu moves, %s, %.1f MB\n", layers, model->moves.size(),
                    travels_only ? "travels only (hidden)" : "one extrusion each", text.size() / 1e6);

        Kyt::render::Camera camera;
        camera.Home(model.get());
        QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
        const auto paint = [&](const Kyt::render::ViewState& view, const char* what) {
            constexpr int kRuns = 3;
            double best = 1e300;
            for (int run = 0; run < kRuns; ++run) {
                const auto start = std::chrono::steady_clock::now();
                QPainter painter(&image);
                Kyt::render::PaintScene(painter, image.size(), model.get(), view, camera);
                painter.end();
                best = std::min(best, Milliseconds(start));
            }
            const double shown = static_cast<double>(view.layer_last - view.layer_first + 1);
            std::printf("  %-26s %10.1f ms per repaint  %8.3f us per shown layer\n", what, best, best * 1e3 / shown);
        };
        Kyt::render::ViewState all;
        all.Reset(*model);
        paint(all, "all layers");
        Kyt::render::ViewState top = all;
        top.layer_first = all.layer_last >= 99 ? all.layer_last - 99 : 0;
        top.step_first = model->moves[model->layers[top.layer_first].first].line;
        paint(top, "top 100 layers");
    }
    return 0;
}
