// What one arrow key costs the viewer's window after a large file has
// loaded, part by part: the page's reaction (bars, view ranges, current
// move, text panel) and the repaint of the view that follows. A key press
// should cost what it changes, not the size of the file.
//
// The file has one layer of many moves (a file without layer comments) or
// many layers; both are loaded into a real page of the viewer.
//
// Usage: bench_viewer_keys [moves, default 4000000]
#include "bench_mode.h"
#include "process_measure.h"
#include "gcode_reader.h"
#include "main_window.h"
#include "resources.h"
#include "simulation_widget.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return 1000.0 * plyra::bench::seconds(start);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PathscopeInitResources();
    QCoreApplication::setApplicationName(QStringLiteral("bench_viewer_keys-%1").arg(QCoreApplication::applicationPid()));
    const long moves = argc > 1 ? std::atol(argv[1]) : (plyra::bench::benchShort() ? 100000 : 4000000);
    QTemporaryDir dir;

    for (const long per_layer : {moves, 100L}) {
        std::string text = "G90\nM82\nG92 E0\n;TYPE:WALL-OUTER\n";
        text.reserve(static_cast<size_t>(moves) * 32);
        for (long i = 0; i < moves; ++i) {
            if (i % per_layer == 0) text += ";LAYER:" + std::to_string(i / per_layer) + "\nG0 Z" + std::to_string(0.2 + 0.2 * (i / per_layer)) + "\n";
            text += "G1 X" + std::to_string(10 + (i * 7) % 180) + " Y" + std::to_string(10 + (i * 13) % 170) + " E" +
                    std::to_string(i) + "\n";
        }
        const QString path = dir.filePath(QStringLiteral("keys%1.gcode").arg(per_layer));
        {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(text.data(), static_cast<qint64>(text.size()));
        }
        std::printf("file: %ld moves, %ld per layer, %.1f MB\n", moves, per_layer, text.size() / 1e6);

        Kyt::MainWindow window;
        window.resize(1280, 800);
        window.show();
        Kyt::SimulationWidget* page = window.page();
        auto start = std::chrono::steady_clock::now();
        Kyt::GcodeReader::Instance()->SetFile(path);
        std::printf("  %-28s %10.1f ms\n", "counting the lines", Milliseconds(start));
        start = std::chrono::steady_clock::now();
        page->LoadGcodeFile(path);
        QApplication::processEvents();
        std::printf("  %-28s %10.1f ms\n", "load", Milliseconds(start));
        page->onViewGCode();
        QApplication::processEvents();

        for (const auto& [key, name] : {std::pair{Qt::Key_Down, "Down"}, std::pair{Qt::Key_Left, "Left"},
                                        std::pair{Qt::Key_Right, "Right"}, std::pair{Qt::Key_Up, "Up"}}) {
            // The slowest of five presses in a row.
            double react = 0, paint = 0;
            for (int run = 0; run < 5; ++run) {
                start = std::chrono::steady_clock::now();
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(page, &press);
                react = std::max(react, Milliseconds(start));
                start = std::chrono::steady_clock::now();
                page->view()->GetWidget()->repaint();
                paint = std::max(paint, Milliseconds(start));
            }
            std::printf("  key %-6s reaction %10.1f ms   repaint %10.1f ms\n", name, react, paint);
        }
        window.close();
    }
    return 0;
}
