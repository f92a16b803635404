// The viewer's one reader of the current G-code file: line count, windows of
// lines for the text panel, the current line; plus the header parser and the
// packed-job unpacker, which need no reader state.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace Kyt {

// What the viewer keeps of the comment header the engine writes at the top
// of a G-code file. Keys are the engine's dotted keys with "." and "-" turned
// into "_"; texts start empty, numbers at 0. `given` names the keys the file
// gave, numbers only when they were finite numbers: a key it lacks is
// unknown, not 0.
struct GcodeHeader
{
    QSet<QString> given;
    bool Given(const char* key) const { return given.contains(QLatin1String(key)); }

    QString TARGET_MACHINE_NAME;
    QString TARGET_MACHINE_KEY;
    float EXTRUDER_TRAIN_0_INITIAL_TEMPERATURE = 0;
    float EXTRUDER_TRAIN_0_MATERIAL_VOLUME_USED = 0; // mm³
    float EXTRUDER_TRAIN_0_MATERIAL_WEIGHT_USED = 0; // g
    QString EXTRUDER_TRAIN_0_MATERIAL_NAME;
    QString EXTRUDER_TRAIN_0_MATERIAL_KEY;
    float EXTRUDER_TRAIN_0_NOZZLE_DIAMETER = 0;
    float EXTRUDER_TRAIN_0_MATERIAL_DIAMETER = 0; // mm, of the filament
    float EXTRUDER_TRAIN_1_INITIAL_TEMPERATURE = 0;
    float EXTRUDER_TRAIN_1_MATERIAL_VOLUME_USED = 0;
    float EXTRUDER_TRAIN_1_MATERIAL_WEIGHT_USED = 0;
    QString EXTRUDER_TRAIN_1_MATERIAL_NAME;
    QString EXTRUDER_TRAIN_1_MATERIAL_KEY;
    float EXTRUDER_TRAIN_1_NOZZLE_DIAMETER = 0;
    float EXTRUDER_TRAIN_1_MATERIAL_DIAMETER = 0;
    float PRINT_BUILD_TEMPERATURE = 0;
    float PRINT_CHAMBER_TEMPERATURE = 0;
    float PRINT_TIME = 0; // s
    float PRINT_SIZE_MIN_X = 0, PRINT_SIZE_MIN_Y = 0, PRINT_SIZE_MIN_Z = 0;
    float PRINT_SIZE_MAX_X = 0, PRINT_SIZE_MAX_Y = 0, PRINT_SIZE_MAX_Z = 0;
    float PRINT_TOTAL_LAYERS = 0;
    QString PRINT_MODE;
    float PRINT_TIME_LINE_TYPE_WALL_OUTER = 0;
    float PRINT_TIME_LINE_TYPE_WALL_INNER = 0;
    float PRINT_TIME_LINE_TYPE_FILL = 0;
    float PRINT_TIME_LINE_TYPE_SKIN = 0;
    float PRINT_TIME_LINE_TYPE_SUPPORT = 0;
    float PRINT_TIME_LINE_TYPE_SUPPORT_INTERFACE = 0;
    float PRINT_TIME_LINE_TYPE_RAFT = 0;
    float PRINT_TIME_LINE_TYPE_SKIRT = 0;
    float PRINT_TIME_LINE_TYPE_PRIME_TOWER = 0;
    float PRINT_TIME_LINE_TYPE_TRAVEL = 0;
    float PRINT_TIME_LINE_TYPE_RETRACTION = 0;
};

// A packed job's destination folder (given, ends with "/") and the unpacked
// G-code and preview picture names (returned, relative to the folder).
// Unpacking writes at most its bound in all (the inner archive, removed
// again, counts too) and lets no run of tar read more than that out of an
// archive (members it skips included). The bound is `maxBytes`, and no more
// than `maxRatio` times the job's own size (but at least kMinUnpackBytes):
// G-code packs to a twentieth of its size at best, so a job of a few
// kilobytes that unpacks to gigabytes is refused before it writes them.
// Unpacking takes an inner archive of at most `maxMembers` files and gives
// up after `maxMilliseconds` in all or as soon as `cancel` turns true;
// `error` says in a few words why a job was refused.
// Unpacking may run on any thread; `progress` then gets 0..100 there.
struct PackageFiles
{
    static constexpr qint64 kMinUnpackBytes = qint64(1) << 20;

    QString folder;
    QString gcodeFile;
    QString imageFile;
    qint64 maxBytes = qint64(4) << 30;
    int maxRatio = 100;
    int maxMembers = 1000;
    int maxMilliseconds = 10 * 60 * 1000;
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(int)> progress;
    QString error;
    bool canceled = false; // returned: the refusal was the user's cancel
};

class GcodeReader : public QObject
{
    Q_OBJECT
public:
    // The one reader of the process; GUI thread only.
    static GcodeReader* Instance();

    // What counting a file's lines found: their number and where every
    // kLineStride-th line starts, for the file as it then was.
    struct LineIndex
    {
        int64_t count = 0;
        std::vector<int64_t> offsets;
        qint64 size = -1;
        QDateTime time;
    };
    // Counts the lines of a file (a count of -1: unreadable). Any thread: it
    // reads the file and nothing of the reader, so a large file can be
    // counted away from the window.
    static LineIndex IndexLines(const QString& path);

    void SetFile(const QString& path);
    // SetFile with the lines already counted by IndexLines.
    void SetFile(const QString& path, LineIndex index);
    QString File() const { return file_path_; }
    int64_t LineCount() const { return line_count_; }

    // At most `count` lines from `start` (1-based; 0 also means the first).
    // Each line is cut to its first 1000 bytes.
    QStringList ReadLines(uint64_t start, uint64_t count) const;

    uint64_t GetCurrentLine() const { return current_line_; }
    void SetCurrentLine(uint64_t line);

    bool IsPausePoint(int64_t line) const;
    QVector<int32_t> GetErrorLines() const { return error_lines_; }

    static bool ReadHeader(const QString& path, GcodeHeader& header);
    // True when the head of the file shows text in a wide encoding (UTF-16
    // or UTF-32: a byte-order mark, or zero bytes between the characters),
    // which the viewer does not read as G-code.
    static bool IsWideText(const QString& path);
    static bool UnpackPackage(const QString& package, PackageFiles& files);

    // Longest row text ReadLines hands out, in bytes.
    static constexpr int kMaxLineBytes = 1000;
    // ReadHeader looks at no more than the head of a file (the engine's
    // header is a few kilobytes), and skips lines longer than any entry.
    static constexpr qint64 kMaxHeaderBytes = 1 << 20;
    static constexpr int kMaxHeaderLineBytes = 4096;
    // Unpacking leaves at least this much of the disk free.
    static constexpr qint64 kSpareDiskBytes = qint64(256) << 20;

signals:
    void CurrentLineChanged(uint64_t line);
    void gcodeUpdateEvent();

private:
    GcodeReader() = default;

    QString file_path_;
    int64_t line_count_ = 0;
    uint64_t current_line_ = 0;
    QVector<int32_t> pause_lines_;
    QVector<int32_t> error_lines_;
    // Byte offsets of every kLineStride-th line, taken while counting, so a
    // window near the end of a large file does not scan all of it. Only used
    // while the file still has the size and time it had when it was counted;
    // a window far into a file written anew counts it again.
public:
    static constexpr int64_t kLineStride = 16384;

private:
    mutable std::vector<int64_t> line_offsets_;
    mutable int64_t counted_size_ = -1;
    mutable QDateTime counted_time_;
};

// Counts text lines the way the reader does: a final line feed does not
// start an extra line; an empty or unreadable file has none (-1 unreadable).
// `offsets`, when given, gets the byte offset of lines 1, 1 + stride, ...
int64_t CountFileLines(const QString& path, std::vector<int64_t>* offsets = nullptr, int64_t stride = 0);

} // namespace Kyt
