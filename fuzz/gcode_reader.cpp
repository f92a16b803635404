// Fuzz harness: one G-code file as the viewer opens it. The reader counts its
// lines, hands out windows of rows and parses the header; the moves are read
// into a model, queried as the step and layer bars do and drawn offscreen.
#include "harness_file.h"

#include "gcode_reader.h"
#include "platform/gcode_model.h"
#include "platform/path_scene.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "fuzz_gcode_reader";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Files that cannot be read log; the log is not what is tested.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_gcode_reader: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    application();
    const QString path = QString::fromStdString(plyra::fuzz::writeInput("fuzz.gcode", data, size));

    Kyt::GcodeReader* reader = Kyt::GcodeReader::Instance();
    reader->SetFile(path);
    const int64_t lines = reader->LineCount();
    check(lines >= 0, "negative line count");
    // The first rows, a window in the middle, the last rows and one past the end.
    const uint64_t last = static_cast<uint64_t>(lines);
    for (const uint64_t start : {uint64_t(0), uint64_t(1), last / 2, last > 3 ? last - 3 : 1, last + 1, last + 2}) {
        const QStringList rows = reader->ReadLines(start, 8);
        check(rows.size() <= 8, "more rows than asked for");
        for (const QString& row : rows) {
            check(row.toUtf8().size() <= 3 * Kyt::GcodeReader::kMaxLineBytes, "row longer than the cut");
        }
    }
    // Every row of the file, in one window, when it is small.
    if (lines > 0 && lines < 4096) {
        const QStringList rows = reader->ReadLines(1, last + 1);
        // A final line feed yields one more, empty row.
        check(static_cast<uint64_t>(rows.size()) == last || static_cast<uint64_t>(rows.size()) == last + 1,
              "rows and counted lines disagree");
    }
    reader->SetCurrentLine(last);

    Kyt::GcodeHeader header;
    check(Kyt::GcodeReader::ReadHeader(path, header), "an existing file's header did not read");

    std::shared_ptr<Kyt::render::GcodeModel> model = Kyt::render::ParseGcodeFile(path);
    check(model != nullptr, "no model");
    for (const Kyt::render::Layer& layer : model->layers) {
        check(layer.first <= layer.end && layer.end <= model->moves.size(), "layer outside the moves");
    }
    if (!model->moves.empty()) {
        const size_t current = model->MoveAtOrBefore(model->moves.back().line);
        check(current < model->moves.size(), "current move outside the moves");
        check(model->LayerOfMove(current) < std::max<size_t>(model->layers.size(), 1), "layer of a move outside");
        (void)model->MoveAtOrBefore(0);
    }

    Kyt::render::ViewState view;
    view.Reset(*model);
    Kyt::render::Camera camera;
    camera.Home(model.get());
    QImage image(48, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        Kyt::render::PaintScene(painter, image.size(), model.get(), view, camera);
    }
    camera.perspective = false;
    {
        QPainter painter(&image);
        Kyt::render::PaintScene(painter, image.size(), model.get(), view, camera);
    }
    return 0;
}
