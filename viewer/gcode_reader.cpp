#include "gcode_reader.h"

#include "line_ends.h"
#include "regular_file.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace Kyt {

GcodeReader* GcodeReader::Instance()
{
    // Lives until the process ends; never parented, never deleted.
    static GcodeReader* reader = new GcodeReader();
    return reader;
}

int64_t CountFileLines(const QString& path, std::vector<int64_t>* offsets, int64_t stride)
{
    QFile file;
    if (!OpenRegularFile(file, path)) {
        return -1;
    }
    // Bounded by the size the file had when it was opened: a file that a
    // writer keeps growing is counted as it was.
    qint64 left = file.size();
    if (offsets) {
        offsets->assign(1, 0);
    }
    std::vector<char> buffer(1 << 20);
    int64_t line_ends = 0;
    int64_t position = 0;
    char last = '\n';
    // A line ends at a line feed, or at a carriage return that no line feed
    // follows (see line_ends.h); the carriage return at the end of one block
    // is settled by the first byte of the next.
    bool pending_cr = false;
    const auto line_ended = [&](int64_t next_line_offset) {
        ++line_ends;
        if (offsets && stride > 0 && line_ends % stride == 0) {
            offsets->push_back(next_line_offset);
        }
    };
    for (;;) {
        const qint64 got = file.read(buffer.data(), std::min<qint64>(left, static_cast<qint64>(buffer.size())));
        if (got <= 0) {
            break;
        }
        left -= got;
        const char* const data = buffer.data();
        const char* const end = data + got;
        if (pending_cr) {
            pending_cr = false;
            if (*data != '\n') line_ended(position);
        }
        if (!std::memchr(data, '\r', static_cast<size_t>(got))) {
            // The common case: line feeds only.
            if (offsets && stride > 0) {
                const char* p = data;
                while (const void* feed = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
                    p = static_cast<const char*>(feed) + 1;
                    line_ended(position + (p - data));
                }
            } else {
                line_ends += std::count(data, end, '\n');
            }
        } else {
            for (const char* p = data; p < end; ++p) {
                if (*p == '\n') {
                    line_ended(position + (p + 1 - data));
                } else if (*p == '\r') {
                    if (p + 1 == end) {
                        pending_cr = true;
                    } else if (p[1] != '\n') {
                        line_ended(position + (p + 1 - data));
                    }
                }
            }
        }
        position += got;
        last = buffer[static_cast<size_t>(got - 1)];
    }
    if (pending_cr) {
        ++line_ends; // the file's last line ended with a carriage return
    }
    // A last line without a line end is a line too.
    return line_ends + (last != '\n' && last != '\r' ? 1 : 0);
}

GcodeReader::LineIndex GcodeReader::IndexLines(const QString& path)
{
    LineIndex index;
    if (path.isEmpty()) return index;
    const QFileInfo info(path);
    index.size = info.size();
    index.time = info.lastModified();
    index.count = CountFileLines(path, &index.offsets, kLineStride);
    return index;
}

void GcodeReader::SetFile(const QString& path)
{
    SetFile(path, IndexLines(path));
}

void GcodeReader::SetFile(const QString& path, LineIndex index)
{
    file_path_ = path;
    line_offsets_.clear();
    counted_size_ = -1;
    int64_t count = 0;
    if (!path.isEmpty()) {
        if (index.count < 0) {
            qDebug() << "Failed to open file:" << path;
        } else {
            count = index.count;
            line_offsets_ = std::move(index.offsets);
            counted_size_ = index.size;
            counted_time_ = index.time;
        }
    }
    line_count_ = count;
    error_lines_.clear();
    emit gcodeUpdateEvent();
}

QStringList GcodeReader::ReadLines(uint64_t start, uint64_t count) const
{
    QStringList lines;
    if (file_path_.isEmpty()) {
        return lines;
    }
    QFile file;
    if (!OpenRegularFile(file, file_path_)) {
        qDebug() << "open file failed" << file_path_;
        return lines;
    }
    // The file is read, never mapped: a slicer writing the same path anew
    // truncates it under the reader, and reading a mapping past the new end
    // kills the process. What is read is bounded by the size at opening.
    qint64 left = file.size();
    uint64_t line = 1;
    const auto counted = [&] { return left == counted_size_ && QFileInfo(file_path_).lastModified() == counted_time_; };
    if (start > static_cast<uint64_t>(kLineStride) && !counted()) {
        // The file was written anew since it was counted (a slicer writing
        // the same path again): it is counted once more, so that each later
        // window seeks instead of reading the file from its start again.
        LineIndex index = IndexLines(file_path_);
        if (index.count >= 0) {
            line_offsets_ = std::move(index.offsets);
            counted_size_ = index.size;
            counted_time_ = index.time;
        }
    }
    // Jump to the nearest counted line before the start when the file is
    // still the one that was counted.
    if (start > 1 && !line_offsets_.empty() && counted()) {
        const uint64_t slot = std::min<uint64_t>((start - 1) / kLineStride, line_offsets_.size() - 1);
        const int64_t offset = line_offsets_[slot];
        if (offset > 0 && offset <= left && file.seek(offset)) {
            left -= offset;
            line = 1 + slot * kLineStride;
        }
    }
    const uint64_t first = std::max<uint64_t>(start, 1);
    // Lines are cut from blocks; a line that runs past a block carries its
    // first kMaxLineBytes over, and a carriage return at the end of a block
    // waits for the next byte to know whether a line feed belongs to it.
    std::vector<char> block(static_cast<size_t>(std::min<qint64>(std::max<qint64>(left, 1), 64 * 1024)));
    QByteArray text;      // the current line's text so far, at most kMaxLineBytes
    bool pending_cr = false;
    bool done = count == 0;
    const auto end_line = [&](bool crlf) {
        if (line >= first) {
            if (crlf && text.size() < kMaxLineBytes) text += '\r';
            lines << QString::fromUtf8(text);
            done = static_cast<uint64_t>(lines.size()) >= count;
        }
        text.clear();
        ++line;
    };
    const auto keep = [&](const char* from, const char* to) {
        if (line < first) return;
        const qsizetype room = kMaxLineBytes - text.size();
        if (room > 0) text.append(from, static_cast<int>(std::min<qsizetype>(room, to - from)));
    };
    while (!done && left > 0) {
        const qint64 got = file.read(block.data(), std::min<qint64>(left, static_cast<qint64>(block.size())));
        if (got <= 0) break;
        left -= got;
        const char* p = block.data();
        const char* const end = p + got;
        if (pending_cr) {
            pending_cr = false;
            if (*p == '\n') {
                ++p;
                end_line(true);
            } else {
                end_line(false);
            }
        }
        // Lines before the run are only counted; in a block without carriage
        // returns that is a search for line feeds.
        if (line < first && !std::memchr(p, '\r', static_cast<size_t>(end - p))) {
            while (line < first) {
                const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                if (!feed) break;
                text.clear();
                ++line;
                p = feed + 1;
            }
            if (line < first) continue;
        }
        while (!done && p < end) {
            const char* next = nullptr;
            const char* stop = LineEnd(p, end, next);
            if (stop == end) {
                keep(p, end);
                break;
            }
            if (*stop == '\r' && stop + 1 == end && left > 0) {
                // A line feed may start the next block.
                keep(p, stop);
                pending_cr = true;
                break;
            }
            keep(p, stop);
            end_line(false);
            p = next;
        }
    }
    if (!done) {
        // The file's last line: after a line end it is empty, and it counts
        // when the run reached it.
        if (pending_cr) end_line(false);
        if (!done && line >= first) lines << QString::fromUtf8(text);
    }
    return lines;
}

bool GcodeReader::IsWideText(const QString& path)
{
    QFile file;
    if (!OpenRegularFile(file, path)) return false;
    const QByteArray head = file.read(4096);
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF") || head.startsWith(QByteArray("\0\0\xFE\xFF", 4))) {
        return true;
    }
    // G-code is ASCII: in UTF-16 one byte of each pair is zero, in UTF-32
    // three of each four (a file of zeros alone is no such text).
    int pairs = 0, halves = 0, quads = 0, singles = 0;
    for (int i = 0; i + 1 < head.size(); i += 2) {
        ++pairs;
        if ((head[i] == '\0') != (head[i + 1] == '\0')) ++halves;
    }
    for (int i = 0; i + 3 < head.size(); i += 4) {
        ++quads;
        const int zeros = (head[i] == '\0') + (head[i + 1] == '\0') + (head[i + 2] == '\0') + (head[i + 3] == '\0');
        if (zeros == 3) ++singles;
    }
    return (pairs >= 2 && halves * 4 >= pairs * 3) || (quads >= 1 && singles * 4 >= quads * 3);
}

void GcodeReader::SetCurrentLine(uint64_t line)
{
    current_line_ = line;
    emit CurrentLineChanged(line);
}

bool GcodeReader::IsPausePoint(int64_t line) const
{
    if (line < std::numeric_limits<int32_t>::min() || line > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    return pause_lines_.contains(static_cast<int32_t>(line));
}

namespace {

struct HeaderField
{
    const char* key;
    QString GcodeHeader::*text;
    float GcodeHeader::*number;
};

#define TEXT_FIELD(name) HeaderField{#name, &GcodeHeader::name, nullptr}
#define NUMBER_FIELD(name) HeaderField{#name, nullptr, &GcodeHeader::name}

const HeaderField kHeaderFields[] = {
    TEXT_FIELD(TARGET_MACHINE_NAME),
    TEXT_FIELD(TARGET_MACHINE_KEY),
    NUMBER_FIELD(EXTRUDER_TRAIN_0_INITIAL_TEMPERATURE),
    NUMBER_FIELD(EXTRUDER_TRAIN_0_MATERIAL_VOLUME_USED),
    NUMBER_FIELD(EXTRUDER_TRAIN_0_MATERIAL_WEIGHT_USED),
    TEXT_FIELD(EXTRUDER_TRAIN_0_MATERIAL_NAME),
    TEXT_FIELD(EXTRUDER_TRAIN_0_MATERIAL_KEY),
    NUMBER_FIELD(EXTRUDER_TRAIN_0_NOZZLE_DIAMETER),
    NUMBER_FIELD(EXTRUDER_TRAIN_0_MATERIAL_DIAMETER),
    NUMBER_FIELD(EXTRUDER_TRAIN_1_INITIAL_TEMPERATURE),
    NUMBER_FIELD(EXTRUDER_TRAIN_1_MATERIAL_VOLUME_USED),
    NUMBER_FIELD(EXTRUDER_TRAIN_1_MATERIAL_WEIGHT_USED),
    TEXT_FIELD(EXTRUDER_TRAIN_1_MATERIAL_NAME),
    TEXT_FIELD(EXTRUDER_TRAIN_1_MATERIAL_KEY),
    NUMBER_FIELD(EXTRUDER_TRAIN_1_NOZZLE_DIAMETER),
    NUMBER_FIELD(EXTRUDER_TRAIN_1_MATERIAL_DIAMETER),
    NUMBER_FIELD(PRINT_BUILD_TEMPERATURE),
    NUMBER_FIELD(PRINT_CHAMBER_TEMPERATURE),
    NUMBER_FIELD(PRINT_TIME),
    NUMBER_FIELD(PRINT_SIZE_MIN_X),
    NUMBER_FIELD(PRINT_SIZE_MIN_Y),
    NUMBER_FIELD(PRINT_SIZE_MIN_Z),
    NUMBER_FIELD(PRINT_SIZE_MAX_X),
    NUMBER_FIELD(PRINT_SIZE_MAX_Y),
    NUMBER_FIELD(PRINT_SIZE_MAX_Z),
    NUMBER_FIELD(PRINT_TOTAL_LAYERS),
    TEXT_FIELD(PRINT_MODE),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_WALL_OUTER),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_WALL_INNER),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_FILL),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_SKIN),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_SUPPORT),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_SUPPORT_INTERFACE),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_RAFT),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_SKIRT),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_PRIME_TOWER),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_TRAVEL),
    NUMBER_FIELD(PRINT_TIME_LINE_TYPE_RETRACTION),
};

#undef TEXT_FIELD
#undef NUMBER_FIELD

void StoreHeaderEntry(GcodeHeader& header, const QString& key, const QString& value)
{
    for (const HeaderField& field : kHeaderFields) {
        if (key != QLatin1String(field.key)) {
            continue;
        }
        if (field.text) {
            header.*field.text = value;
            header.given.insert(key);
        } else {
            bool ok = false;
            const float number = value.trimmed().toFloat(&ok); // C locale
            header.*field.number = ok ? number : 0.0f;
            // A later entry that does not convert takes back an earlier one.
            if (ok && std::isfinite(number)) {
                header.given.insert(key);
            } else {
                header.given.remove(key);
            }
        }
        return;
    }
}

void StoreHeaderLine(GcodeHeader& header, const QString& line)
{
    const QStringList parts = line.mid(1).split(QLatin1Char(':'), Qt::KeepEmptyParts);
    QString key = parts.value(0);
    key.replace(QLatin1Char('.'), QLatin1Char('_'));
    key.replace(QLatin1Char('-'), QLatin1Char('_'));
    StoreHeaderEntry(header, key, parts.value(1));
}

} // namespace

bool GcodeReader::ReadHeader(const QString& path, GcodeHeader& header)
{
    QFile file;
    if (!OpenRegularFile(file, path)) {
        return false;
    }
    // The header is read in raw blocks, never as whole lines: a file may be
    // one line of a gigabyte. Only the head of the file is looked at, and a
    // line longer than any header entry is skipped as it streams past.
    std::vector<char> block(64 * 1024);
    QByteArray line;
    bool overlong = false;
    bool at_start = true;
    // True when the line ended the header.
    const auto finish_line = [&]() -> bool {
        const bool first = at_start;
        at_start = false;
        if (overlong) {
            overlong = false;
            line.clear();
            return false;
        }
        if (first && line.startsWith("\xEF\xBB\xBF")) {
            line.remove(0, 3); // a byte-order mark is not part of the text
        }
        const QString text = QString::fromUtf8(line).trimmed();
        line.clear();
        if (text.isEmpty()) {
            return false;
        }
        if (text.startsWith(QLatin1String(";END_OF_HEADER"))) {
            return true;
        }
        if (text.startsWith(QLatin1Char(';')) && text.contains(QLatin1Char(':'))) {
            StoreHeaderLine(header, text);
        }
        return false;
    };
    qint64 consumed = 0;
    while (consumed < kMaxHeaderBytes) {
        const qint64 got =
            file.read(block.data(), std::min<qint64>(static_cast<qint64>(block.size()), kMaxHeaderBytes - consumed));
        if (got <= 0) {
            break;
        }
        consumed += got;
        const char* p = block.data();
        const char* const end = p + got;
        while (p < end) {
            // A carriage return ends a line too; the empty line between it
            // and a line feed is skipped like any empty line.
            const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* cr =
                static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>((feed ? feed : end) - p)));
            if (cr) feed = cr;
            const char* piece_end = feed ? feed : end;
            if (!overlong) {
                if (line.size() + (piece_end - p) > kMaxHeaderLineBytes) {
                    overlong = true;
                    line.clear();
                } else {
                    line.append(p, static_cast<int>(piece_end - p));
                }
            }
            if (!feed) {
                break;
            }
            if (finish_line()) {
                return true;
            }
            p = feed + 1;
        }
    }
    // The last line counts when the whole file was read; a line cut off by
    // the bound is not an entry.
    if (consumed < kMaxHeaderBytes || file.atEnd()) {
        finish_line();
    }
    return true;
}

namespace {

constexpr int kTarWaitMs = 30000;
// How often a running tar is looked at: its output, the clock, a cancel.
constexpr int kTarPollMs = 50;

// The system's archive tool, by its absolute location only: neither the
// search path nor the working folder can put another program in its place.
QString TarProgram()
{
#ifdef Q_OS_WIN
    static const QString program = [] {
        const QString system = qEnvironmentVariable("SystemRoot", QStringLiteral("C:/Windows"));
        const QString path = QDir(system).filePath(QStringLiteral("System32/tar.exe"));
        return QFileInfo(path).isExecutable() ? path : QString();
    }();
#else
    static const QString program =
        QStandardPaths::findExecutable(QStringLiteral("tar"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
#endif
    return program;
}

// tar starts a decompressor for a compressed job by name, and reads default
// options from the environment: it gets a fixed search path of system
// folders and nothing else. Its messages are English, and it lists names in
// UTF-8, printable characters as they are and the others escaped, so that
// a job named in any language can be read from the listing.
QProcessEnvironment TarEnvironment()
{
#ifdef Q_OS_WIN
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TAR_OPTIONS"));
    return environment;
#else
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
#endif
}

// Options that make tar report, about every megabyte, how many bytes it has
// read out of the archive (after decompression), members it skips included.
QStringList ReadCountOptions()
{
#ifdef Q_OS_WIN
    return {};
#else
    return {QStringLiteral("--checkpoint=100"), QStringLiteral("--checkpoint-action=echo=#read %{r}T")};
#endif
}

// A member name that may be joined to the destination folder: one plain name,
// no folder part, nothing that climbs out, no escaped characters.
bool IsPlainEntryName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1String("..")) && !name.contains(QChar(0)) &&
           !QDir::isAbsolutePath(name);
}

// A listed name without the "./" that archivers put before members.
QString WithoutDotSlash(QString name)
{
    while (name.startsWith(QLatin1String("./"))) name.remove(0, 2);
    return name;
}

// What tar reports of one member.
struct Member
{
    QChar type;         // '-' a plain file, 'h' a hard link, 'l' a symbolic link, 'd' a folder, ...
    qint64 size = -1;   // bytes; -1 when tar wrote none (devices)
    QString name;       // as listed (escaped characters stay escaped)
};

enum class TarEnd
{
    Done,       // ended by itself without an error
    Failed,     // did not start, stalled, ended with an error or the sink said stop
    TooMuch,    // wrote or read more than allowed
    TimedOut,   // the unpacking's time ran out
    Canceled,   // the user canceled
};

// What bounds one run of tar.
struct TarBounds
{
    qint64 max_output = 0;                       // bytes on standard output
    qint64 max_read = 0;                         // bytes read out of the archive
    int stall_ms = -1;                           // longest wait for any sign of work; -1 none
    const QDeadlineTimer* deadline = nullptr;    // of the whole unpacking
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(qint64)> read_so_far;     // told the bytes read, as tar reports them
};

// Runs tar and hands its standard output to `sink` piece by piece. tar is
// watched all along and killed as soon as a bound is crossed.
TarEnd RunTar(const QStringList& arguments, const TarBounds& bounds,
              const std::function<bool(const QByteArray&)>& sink)
{
    QProcess tar;
    tar.setProcessEnvironment(TarEnvironment());
    tar.setStandardInputFile(QProcess::nullDevice());
    tar.start(TarProgram(), ReadCountOptions() + arguments, QIODevice::ReadOnly);
    if (!tar.waitForStarted(kTarWaitMs)) {
        return TarEnd::Failed;
    }
    const auto stop = [&tar](TarEnd end) {
        tar.kill();
        tar.waitForFinished(kTarWaitMs);
        return end;
    };
    static const QRegularExpression read_report(QStringLiteral("#read r: (\\d+)"));
    QElapsedTimer quiet;
    quiet.start();
    qint64 total = 0;
    qint64 read = 0;
    QByteArray messages;
    for (;;) {
        if (bounds.cancel && bounds.cancel->load()) {
            return stop(TarEnd::Canceled);
        }
        if (bounds.deadline && bounds.deadline->hasExpired()) {
            return stop(TarEnd::TimedOut);
        }
        bool busy = false;
        // Messages: the read reports count, everything else is dropped
        // (a line without an end is kept to a bound).
        const QByteArray errors = tar.readAllStandardError();
        if (!errors.isEmpty()) {
            busy = true;
            messages += errors;
            int feed;
            while ((feed = messages.indexOf('\n')) >= 0) {
                const QRegularExpressionMatch match = read_report.match(QString::fromLatin1(messages.left(feed)));
                if (match.hasMatch()) read = std::max(read, match.captured(1).toLongLong());
                messages.remove(0, feed + 1);
            }
            if (messages.size() > 65536) messages.clear();
            if (bounds.read_so_far) bounds.read_so_far(read);
            if (read > bounds.max_read) {
                return stop(TarEnd::TooMuch);
            }
        }
        if (tar.bytesAvailable() > 0) {
            busy = true;
            const QByteArray piece = tar.read(1 << 20);
            total += piece.size();
            if (total > bounds.max_output) {
                return stop(TarEnd::TooMuch);
            }
            if (!sink(piece)) {
                return stop(TarEnd::Failed);
            }
            continue;
        }
        if (busy) {
            quiet.restart();
        } else if (tar.state() == QProcess::NotRunning) {
            break;
        } else if (bounds.stall_ms >= 0 && quiet.hasExpired(bounds.stall_ms)) {
            return stop(TarEnd::Failed);
        }
        tar.waitForReadyRead(kTarPollMs);
    }
    const bool ok = tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0;
    return ok ? TarEnd::Done : TarEnd::Failed;
}

// Longest line of a listing, in bytes: a member's name and what tar says of it.
constexpr int kMaxListingLine = 64 * 1024;

// The members of an archive, at most `max_members` of them (more: TooMuch
// with `too_many` set).
TarEnd ListArchive(const QString& archive, int max_members, TarBounds bounds, QVector<Member>& members,
                   bool& too_many)
{
    members.clear();
    QByteArray pending;
    too_many = false;
    // "-rw-r--r-- 0/0   1234 2024-01-31 12:00:00 name" with the options below.
    static const QRegularExpression line_form(QStringLiteral("^(\\S)\\S*\\s+\\S+\\s+(\\S+)\\s+\\S+\\s+\\S+ (.*)$"));
    const auto take_line = [&](QByteArray raw) {
        raw.replace('\r', QByteArray());
        if (raw.isEmpty()) {
            return true;
        }
        // Names are UTF-8; bytes that are not are no name this side can use.
        const QString line = QString::fromUtf8(raw);
        if (line.toUtf8() != raw) {
            return false;
        }
        if (members.size() >= max_members) {
            too_many = true;
            return false;
        }
        const QRegularExpressionMatch match = line_form.match(line);
        if (!match.hasMatch()) {
            return false;
        }
        Member member;
        member.type = match.captured(1).at(0);
        bool ok = false;
        member.size = match.captured(2).toLongLong(&ok);
        if (!ok) member.size = -1;
        member.name = match.captured(3);
        // Links carry their target after the name; their names are not used.
        if (member.type == QLatin1Char('h')) member.name = member.name.section(QLatin1String(" link to "), 0, 0);
        if (member.type == QLatin1Char('l')) member.name = member.name.section(QLatin1String(" -> "), 0, 0);
        members << member;
        return true;
    };
    // The listing is taken line by line as it comes: what it holds is bounded
    // by the members counted and the length of one line, not by the length of
    // the whole listing (a listing of many members is "too many", not "too large").
    bounds.max_output = std::numeric_limits<qint64>::max();
    bounds.stall_ms = kTarWaitMs;
    TarEnd end = RunTar({QStringLiteral("-tvf"), archive, QStringLiteral("--numeric-owner"),
                         QStringLiteral("--full-time")},
                        bounds, [&](const QByteArray& piece) {
                            pending += piece;
                            int from = 0;
                            int feed;
                            while ((feed = pending.indexOf('\n', from)) >= 0) {
                                if (!take_line(pending.mid(from, feed - from))) return false;
                                from = feed + 1;
                            }
                            pending.remove(0, from);
                            // No name this side takes is that long.
                            return pending.size() <= kMaxListingLine;
                        });
    if (end == TarEnd::Done && !pending.isEmpty() && !take_line(pending)) {
        end = TarEnd::Failed;
    }
    if (too_many) {
        end = TarEnd::TooMuch;
    }
    return end;
}

// Writes the one plain member of `archive` listed as `name` to `target`,
// counting its bytes against `budget`; tar streams the content and this side
// writes the file, so what lands on disk is always a plain file of bounded
// size. Members stored under `name` as if it were a folder stay where they are.
TarEnd ExtractMember(const QString& archive, const QString& name, const QString& target, TarBounds bounds,
                     qint64& budget)
{
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return TarEnd::Failed;
    }
    qint64 written = 0;
    bounds.max_output = budget;
    const TarEnd end = RunTar({QStringLiteral("-xOf"), archive, QStringLiteral("--no-wildcards"),
                               QStringLiteral("--no-recursion"), QStringLiteral("--"), name},
                              bounds, [&](const QByteArray& piece) {
                                  written += piece.size();
                                  return out.write(piece) == piece.size();
                              });
    budget -= written;
    out.close();
    if (end == TarEnd::Done && out.error() != QFileDevice::NoError) {
        return TarEnd::Failed;
    }
    return end;
}

// The member of `members` named `name` (a leading "./" aside); null when
// there is none or more than one.
const Member* FindMember(const QVector<Member>& members, const QString& name)
{
    const Member* found = nullptr;
    for (const Member& member : members) {
        if (WithoutDotSlash(member.name) != name) continue;
        if (found) return nullptr;
        found = &member;
    }
    return found;
}

QString Megabytes(qint64 bytes)
{
    return QString::number((bytes + (1 << 20) - 1) >> 20);
}

} // namespace

bool GcodeReader::UnpackPackage(const QString& package, PackageFiles& files)
{
    files.error.clear();
    files.canceled = false;
    const auto fail = [&files](const QString& reason) {
        files.error = reason;
        return false;
    };
    if (TarProgram().isEmpty()) {
        return fail(tr("the system's tar program was not found"));
    }
    const QString package_path = QFileInfo(package).absoluteFilePath();
    QDir folder(files.folder);
    if (!QFileInfo(package_path).isFile() || !folder.exists()) {
        return fail(tr("the job or the cache folder does not exist"));
    }
    const QString not_a_job = tr("the file is not a packed job");
    // What the job may unpack to: the size bound, and a bound by its own size.
    const qint64 package_size = QFileInfo(package_path).size();
    const qint64 by_ratio =
        files.maxRatio > 0 && package_size < std::numeric_limits<qint64>::max() / files.maxRatio
            ? std::max(PackageFiles::kMinUnpackBytes, package_size * files.maxRatio)
            : std::numeric_limits<qint64>::max();
    const qint64 limit = std::min(files.maxBytes, by_ratio);
    const QString too_large =
        limit < files.maxBytes
            ? tr("the job unpacks to more than %1 MB, over %2 times its own size").arg(Megabytes(limit)).arg(files.maxRatio)
            : tr("the job unpacks to more than %1 MB").arg(Megabytes(limit));
    const QString too_many = tr("the job holds more than %1 files").arg(files.maxMembers);
    const QString too_long = tr("unpacking took longer than %1 s").arg((files.maxMilliseconds + 999) / 1000);
    // The message of a run of tar that did not end well.
    const auto failed = [&](TarEnd end, const QString& too_much) {
        files.canceled = end == TarEnd::Canceled;
        switch (end) {
        case TarEnd::TooMuch: return fail(too_much);
        case TarEnd::TimedOut: return fail(too_long);
        case TarEnd::Canceled: return fail(tr("unpacking was canceled"));
        default: return fail(not_a_job);
        }
    };

    const QDeadlineTimer deadline(files.maxMilliseconds);
    // Progress: each run of tar gets its share, told by the bytes it read
    // against what it has to read.
    const auto report = [&files](double done) {
        if (files.progress) files.progress(std::clamp(static_cast<int>(done * 100), 0, 100));
    };
    const auto bounds_for = [&](double from, double to, qint64 expected) {
        TarBounds bounds;
        bounds.max_read = limit;
        bounds.deadline = &deadline;
        bounds.cancel = files.cancel;
        if (files.progress && expected > 0) {
            bounds.read_so_far = [=](qint64 read) {
                report(from + (to - from) * std::min(1.0, static_cast<double>(read) / static_cast<double>(expected)));
            };
        }
        return bounds;
    };
    report(0);

    // 1. The package holds exactly one member, itself an archive, with a plain name.
    QVector<Member> members;
    bool listed_too_many = false;
    TarEnd end = ListArchive(package_path, 1, bounds_for(0, 0.1, package_size), members, listed_too_many);
    if (listed_too_many) {
        end = TarEnd::Failed; // a second member: not a job
    }
    if (end != TarEnd::Done) {
        return failed(end, too_large);
    }
    if (members.size() != 1) {
        return fail(not_a_job);
    }
    const Member entry = members.front();
    const QString entry_name = WithoutDotSlash(entry.name);
    if (entry.type != QLatin1Char('-') || !IsPlainEntryName(entry_name)) {
        return fail(not_a_job);
    }
    if (entry.size > limit) {
        return fail(too_large);
    }

    // Everything is written into a fresh private folder first and removed
    // with it on every way out; only the two expected files move on into the
    // destination folder.
    QTemporaryDir work(folder.absoluteFilePath(QStringLiteral("unpack-XXXXXX")));
    if (!work.isValid()) {
        return fail(tr("the cache folder cannot be written"));
    }
    QFile::setPermissions(work.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto has_room = [&](qint64 bytes) {
        const QStorageInfo storage(work.path());
        return !storage.isValid() || storage.bytesAvailable() < 0 || storage.bytesAvailable() > bytes + kSpareDiskBytes;
    };
    const QString no_room = tr("there is not enough free space in the cache folder");
    if (!has_room(entry.size)) {
        return fail(no_room);
    }

    // 2. Unpack the package's member, the inner archive.
    qint64 budget = limit;
    const QString inner_path = work.path() + QLatin1Char('/') + entry_name;
    end = ExtractMember(package_path, entry.name, inner_path, bounds_for(0.1, 0.4, package_size), budget);
    if (end != TarEnd::Done) {
        return failed(end, too_large);
    }
    // 3.-4. The inner archive must hold the G-code and the picture named
    // after it, as plain files, within the limits.
    QVector<Member> inner_members;
    const qint64 inner_size = QFileInfo(inner_path).size();
    end = ListArchive(inner_path, files.maxMembers, bounds_for(0.4, 0.6, inner_size), inner_members,
                      listed_too_many);
    if (end != TarEnd::Done) {
        return failed(end, listed_too_many ? too_many : too_large);
    }
    const QString base = QFileInfo(inner_path).completeBaseName();
    const QString gcode_name = base + QStringLiteral(".gcode");
    const QString image_name = base + QStringLiteral(".png");
    const Member* gcode = FindMember(inner_members, gcode_name);
    const Member* image = FindMember(inner_members, image_name);
    if (!gcode || !image || !IsPlainEntryName(gcode_name)) {
        return fail(tr("the job holds no single %1 and %2").arg(gcode_name, image_name));
    }
    if (gcode->type != QLatin1Char('-') || image->type != QLatin1Char('-')) {
        return fail(tr("the job's %1 or %2 is a link or a special file").arg(gcode_name, image_name));
    }
    if (gcode->size + image->size > budget) {
        return fail(too_large);
    }
    if (!has_room(gcode->size + image->size)) {
        return fail(no_room);
    }
    const QString unpacked = work.path() + QStringLiteral("/files");
    if (!QDir().mkdir(unpacked)) {
        return fail(tr("the cache folder cannot be written"));
    }
    end = ExtractMember(inner_path, gcode->name, unpacked + QLatin1Char('/') + gcode_name,
                        bounds_for(0.6, 0.8, inner_size), budget);
    if (end == TarEnd::Done) {
        end = ExtractMember(inner_path, image->name, unpacked + QLatin1Char('/') + image_name,
                            bounds_for(0.8, 1.0, inner_size), budget);
    }
    if (end != TarEnd::Done) {
        return failed(end, too_large);
    }
    // What was written must be what the listing promised: nothing more came
    // along under the same name.
    if (QFileInfo(unpacked + QLatin1Char('/') + gcode_name).size() != gcode->size ||
        QFileInfo(unpacked + QLatin1Char('/') + image_name).size() != image->size) {
        return fail(not_a_job);
    }
    // 5. The inner archive goes.
    QFile::remove(inner_path);
    // 6.-7. Both files move into the destination folder.
    files.gcodeFile = gcode_name;
    files.imageFile = image_name;
    for (const QString& name : {files.gcodeFile, files.imageFile}) {
        const QString target = folder.absoluteFilePath(name);
        QFile::remove(target);
        if (!QFile::rename(unpacked + QLatin1Char('/') + name, target)) {
            return fail(tr("the cache folder cannot be written"));
        }
    }
    report(1);
    return QFileInfo(folder.absoluteFilePath(files.gcodeFile)).isFile() &&
           QFileInfo(folder.absoluteFilePath(files.imageFile)).isFile();
}

} // namespace Kyt
