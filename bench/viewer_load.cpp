// The G-code viewer's reading of a large file: line counting, header reading,
// the rendering layer's load (MB/s and peak memory, each in its own process)
// and the latency of a window of lines at the start, middle and end.
//
// Usage: bench_viewer_load [size in MB, default 200] [G-code file to repeat]
// The file is built from the engine's calibration cube, layer after layer
// with rising Z, until it reaches the size.
#include "gcode_reader.h"
#include "platform/gcode_model.h"
#include "process_measure.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace plyra::bench;

namespace {

// Builds one large G-code file in a temporary folder, then measures four ways of reading it.
// BuildFile repeats the layers of a small source file, and main takes the size of the result as
// the basis for the throughput figures. The line count and the model load read the whole file and
// go through Report, while the header and line window measurements print a time per call. The
// build must succeed first, since each measurement reads the same path.
bool BuildFile(const QString& source, const QString& target, qint64 bytes)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = in.readAll();
    // The body starts at the first layer mark and stops before the last elapsed time mark, so the
    // source's own ending is not repeated with each copy. A source without either mark is refused,
    // because a missing end mark gives -1, which is less than any valid start.
    const int body_at = text.indexOf(";LAYER:0\n");
    const int end_at = text.lastIndexOf(";TIME_ELAPSED:");
    if (body_at < 0 || end_at < body_at) return false;
    const QByteArray header = text.left(body_at);
    const QList<QByteArray> body = text.mid(body_at, end_at - body_at).split('\n');
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(header);
    int layer = 0;
    double z_offset = 0;
    // The size is checked between whole copies, so the file may pass the target by up to one copy
    // and no layer is cut short. A target of 0, which atof also gives for text that is no number,
    // adds no copies.
    while (out.size() < bytes) {
        QByteArray block;
        for (const QByteArray& line : body) {
            if (line.startsWith(";LAYER:")) {
                block += ";LAYER:" + QByteArray::number(layer++) + "\n";
            } else if (line.contains(" Z")) {
                // Lift every Z of the repeated body above the previous copy.
                QByteArray lifted;
                for (const QByteArray& word : line.split(' ')) {
                    if (word.startsWith('Z')) {
                        // With an offset of 20 in the third copy, the word Z0.2 becomes Z20.200;
                        // the other words pass unchanged.
                        lifted += "Z" + QByteArray::number(word.mid(1).toDouble() + z_offset, 'f', 3) + " ";
                    } else {
                        lifted += word + " ";
                    }
                }
                block += lifted.trimmed() + "\n";
            } else {
                block += line + "\n";
            }
        }
        out.write(block);
        // Z rises from one copy to the next only while the source print is no taller than this 10
        // mm step.
        z_offset += 10;
    }
    out.write(";End of Gcode\n");
    return true;
}

void Report(const char* what, double seconds_taken, double megabytes, double peak)
{
    std::printf("%-28s %8.3f s  %8.1f MB/s  peak %7.1f MB\n", what, seconds_taken, megabytes / seconds_taken, peak);
}

} // namespace

int main(int argc, char** argv)
{
    const double size_mb = argc > 1 ? std::atof(argv[1]) : 200.0;
    const QString source = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                     : QStringLiteral(PLYRA_TESTDATA_DIR "/viewer/cube10.gcode");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.gcode"));
    if (!BuildFile(source, path, static_cast<qint64>(size_mb * 1024 * 1024))) {
        std::fprintf(stderr, "cannot build the benchmark file from %s\n", qPrintable(source));
        return 1;
    }
    // Measured from the finished file, because whole copies rarely end at the requested size.
    const double megabytes = QFileInfo(path).size() / (1024.0 * 1024.0);
    std::printf("file: %.1f MB\n", megabytes);

    inOwnProcess([&] {
        resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        const int64_t lines = Kyt::CountFileLines(path);
        Report("line count", seconds(start), megabytes, peakMemoryMb());
        std::printf("  %lld lines\n", static_cast<long long>(lines));
    });
    inOwnProcess([&] {
        resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        constexpr int kRuns = 1000;
        for (int i = 0; i < kRuns; ++i) {
            Kyt::GcodeHeader header;
            Kyt::GcodeReader::ReadHeader(path, header);
        }
        // Total seconds over 1000 runs, times a million: 0.05 s in all prints as 50 us per read.
        std::printf("%-28s %8.1f us per read\n", "header", seconds(start) / kRuns * 1e6);
    });
    inOwnProcess([&] {
        resetPeakMemory();
        const double before = residentMemoryMb();
        const auto start = std::chrono::steady_clock::now();
        const auto model = Kyt::render::ParseGcodeFile(path);
        Report("rendering layer load", seconds(start), megabytes, peakMemoryMb());
        // Capacity rather than size is counted, so room the two vectors reserved but do not use is
        // part of the figure.
        std::printf("  %zu moves, %zu layers; resident before %.1f MB, model kept %.1f MB\n", model->moves.size(),
                    model->layers.size(), before,
                    (model->moves.capacity() * sizeof(Kyt::render::Move) +
                     model->layers.capacity() * sizeof(Kyt::render::Layer)) / (1024.0 * 1024.0));
    });
    inOwnProcess([&] {
        Kyt::GcodeReader* reader = Kyt::GcodeReader::Instance();
        reader->SetFile(path);
        // Setting the file and counting its lines happen before the clock starts, so the figures
        // below cover the window reads alone.
        const uint64_t n = static_cast<uint64_t>(reader->LineCount());
        // For 1000 lines the windows start at 1, 500 and 960. With 40 lines or fewer the last one
        // starts at 1, since the unsigned subtraction would wrap below zero.
        for (uint64_t at : {uint64_t(1), n / 2, n > 40 ? n - 40 : 1}) {
            constexpr int kRuns = 5;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRuns; ++i) reader->ReadLines(at, 40);
            std::printf("ReadLines(%llu, 40)%*s %8.3f ms\n", static_cast<unsigned long long>(at),
                        static_cast<int>(10 - std::to_string(at).size()), "", seconds(start) / kRuns * 1e3);
        }
    });
    return 0;
}
