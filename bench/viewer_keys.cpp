// What the viewer's window costs per user action after a file has loaded,
// each as the page's reaction (bars, view ranges, current move, text panel)
// plus the repaint of the view that follows: the arrow keys, the layer and
// step bars' handles, every colour scheme, and opening the text panel. An
// action should cost what it changes, not the size of the file: on ordinary
// prints (tens of thousands to a hundred thousand moves) every one of them
// answers well within a tenth of a second.
//
// Without files the benchmark times ordinary prints sliced by the project's
// engine (plyraengine beside this program) with the bundled printer: a 60 mm
// cube (about 30,000 moves) and an 80 mm cube with dense infill (about
// 100,000 moves). Then two files of its own: one layer of many moves (a file
// without layer comments) and the same moves in layers of 100. Given files
// are timed instead of all these.
//
// Usage: bench_viewer_keys [moves, default 4000000] [G-code file ...]
#include "bench_mode.h"
#include "process_measure.h"
#include "gcode_reader.h"
#include "main_window.h"
#include "resources.h"
#include "simulation_widget.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return 1000.0 * plyra::bench::seconds(start);
}

// CPU time of the calling thread, ms: on a shared machine the wall clock
// also counts the time other programs had the processor.
double ThreadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The slowest of `runs` goes of an action, split into its reaction and the
// repaint of the view after it (wall clock), and the GUI thread's CPU time
// for both.
void Time(Kyt::SimulationWidget* page, const char* name, int runs, const std::function<void(int)>& action)
{
    double react = 0, paint = 0, cpu = 0;
    for (int run = 0; run < runs; ++run) {
        const double cpu_start = ThreadCpuMilliseconds();
        auto start = std::chrono::steady_clock::now();
        action(run);
        QApplication::processEvents();
        react = std::max(react, Milliseconds(start));
        start = std::chrono::steady_clock::now();
        page->view()->GetWidget()->repaint();
        paint = std::max(paint, Milliseconds(start));
        cpu = std::max(cpu, ThreadCpuMilliseconds() - cpu_start);
    }
    std::printf("  %-26s reaction %7.1f ms  repaint %7.1f ms  total %7.1f ms  cpu %7.1f ms\n", name, react, paint,
                react + paint, cpu);
}

// Writes an axis-aligned cube of `edge` mm standing on the plate as a text STL.
bool WriteCube(const QString& path, double edge)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const double s = edge;
    const double corners[8][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
    // Two outward-facing triangles per side.
    const int faces[12][3] = {{0, 3, 2}, {0, 2, 1}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {3, 7, 6}, {3, 6, 2}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    QByteArray text = "solid cube\n";
    for (const auto& face : faces) {
        text += "  facet normal 0 0 0\n    outer loop\n";
        for (const int corner : face) {
            text += "      vertex " + QByteArray::number(corners[corner][0]) + " " + QByteArray::number(corners[corner][1]) +
                    " " + QByteArray::number(corners[corner][2]) + "\n";
        }
        text += "    endloop\n  endfacet\n";
    }
    text += "endsolid cube\n";
    return file.write(text) == text.size();
}

// Slices a cube with the engine and the bundled printer; empty when the
// engine is not there or fails.
QString SliceCube(const QTemporaryDir& dir, double edge, const QStringList& settings)
{
    const QString engine = QCoreApplication::applicationDirPath() + QStringLiteral("/plyraengine");
    if (!QFileInfo(engine).isExecutable()) return QString();
    const QString stl = dir.filePath(QStringLiteral("cube%1.stl").arg(edge));
    const QString gcode = dir.filePath(QStringLiteral("cube%1-%2.gcode").arg(edge).arg(settings.size()));
    if (!WriteCube(stl, edge)) return QString();
    QStringList arguments{QStringLiteral("slice"), QStringLiteral("-j"),
                          QStringLiteral(PLYRA_DEFINITIONS_DIR "/plyra_p300.def.json")};
    for (const QString& setting : settings) arguments << QStringLiteral("-s") << setting;
    arguments << QStringLiteral("-l") << stl << QStringLiteral("-o") << gcode;
    QProcess slice;
    slice.setStandardInputFile(QProcess::nullDevice());
    slice.setProcessChannelMode(QProcess::MergedChannels);
    slice.start(engine, arguments);
    if (!slice.waitForFinished(600000) || slice.exitCode() != 0) return QString();
    return QFileInfo(gcode).size() > 0 ? gcode : QString();
}

void TimeFile(const QString& path)
{
    Kyt::MainWindow window;
    window.resize(1280, 800);
    window.show();
    Kyt::SimulationWidget* page = window.page();
    auto start = std::chrono::steady_clock::now();
    page->LoadGcodeFile(path);
    QApplication::processEvents();
    std::printf("  %-26s %8.1f ms\n", "load", Milliseconds(start));
    start = std::chrono::steady_clock::now();
    page->view()->GetWidget()->repaint();
    std::printf("  %-26s %8.1f ms\n", "first repaint", Milliseconds(start));

    Time(page, "open the text panel", 1, [&](int) { page->onViewGCode(); });
    for (const auto& [key, name] : {std::pair{Qt::Key_Down, "key Down"}, std::pair{Qt::Key_Left, "key Left"},
                                    std::pair{Qt::Key_Right, "key Right"}, std::pair{Qt::Key_Up, "key Up"}}) {
        Time(page, name, 5, [&, key = key](int) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(page, &press);
        });
    }
    // Every scheme over all layers but the top one.
    QComboBox* schemes = page->visibilityPanel()->comboBox();
    const int count = schemes->count();
    Time(page, "each colour scheme", count, [&](int run) { schemes->setCurrentIndex((run + 1) % count); });
    Kyt::VerticalAnimationBar* layers = page->layerBar();
    const uint64_t top = layers->Maximum();
    Time(page, "layer bar to the middle", 3, [&](int run) { layers->MoveToLayer(top / 2 + static_cast<uint64_t>(run)); });
    Time(page, "layer bar upper handle", 3, [&](int run) { layers->onSliderUpdateUpper(40 + 10 * run); });
    Time(page, "layer bar lower handle", 3, [&](int run) { layers->onSliderUpdateLower(10 + 5 * run); });
    Kyt::HorizontalAnimationBar* steps = page->stepBar();
    Time(page, "step bar current handle", 3, [&](int run) { steps->onSliderUpdateMiddle(30 + 20 * run); });
    Time(page, "step bar upper handle", 3, [&](int run) { steps->onSliderUpdateUpper(60 + 15 * run); });
    window.close();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PathscopeInitResources();
    QCoreApplication::setApplicationName(QStringLiteral("bench_viewer_keys-%1").arg(QCoreApplication::applicationPid()));
    long moves = plyra::bench::benchShort() ? 100000 : 4000000;
    std::vector<QString> files;
    for (int i = 1; i < argc; ++i) {
        if (QFileInfo(QString::fromLocal8Bit(argv[i])).isFile()) {
            files.push_back(QString::fromLocal8Bit(argv[i]));
        } else {
            moves = std::atol(argv[i]);
        }
    }
    for (const QString& path : files) {
        std::printf("file: %s, %.1f MB\n", qPrintable(QFileInfo(path).fileName()), QFileInfo(path).size() / 1e6);
        TimeFile(path);
    }
    if (!files.empty()) return 0;

    QTemporaryDir dir;
    const std::pair<double, QStringList> prints[] = {{60.0, {}}, {80.0, {QStringLiteral("infill_line_distance=2")}}};
    for (const auto& [edge, settings] : prints) {
        const QString path = SliceCube(dir, edge, settings);
        if (path.isEmpty()) {
            std::printf("print: %.0f mm cube not sliced (plyraengine missing or failed)\n", edge);
            continue;
        }
        std::printf("print: %.0f mm cube%s, sliced by the engine, %.1f MB\n", edge,
                    settings.isEmpty() ? "" : " with dense infill", QFileInfo(path).size() / 1e6);
        TimeFile(path);
    }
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
        TimeFile(path);
    }
    return 0;
}
