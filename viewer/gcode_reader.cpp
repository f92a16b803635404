#include "gcode_reader.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstring>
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    if (offsets) {
        offsets->assign(1, 0);
    }
    std::vector<char> buffer(1 << 20);
    int64_t line_feeds = 0;
    int64_t position = 0;
    char last = '\n';
    for (;;) {
        const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (got <= 0) {
            break;
        }
        if (offsets && stride > 0) {
            const char* p = buffer.data();
            const char* end = p + got;
            while (const void* feed = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
                p = static_cast<const char*>(feed) + 1;
                ++line_feeds;
                if (line_feeds % stride == 0) {
                    offsets->push_back(position + (p - buffer.data()));
                }
            }
        } else {
            line_feeds += std::count(buffer.data(), buffer.data() + got, '\n');
        }
        position += got;
        last = buffer[static_cast<size_t>(got - 1)];
    }
    // A last line without a line feed is a line too.
    return line_feeds + (last != '\n' ? 1 : 0);
}

void GcodeReader::SetFile(const QString& path)
{
    file_path_ = path;
    int64_t count = 0;
    line_offsets_.clear();
    counted_size_ = -1;
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        counted_size_ = info.size();
        counted_time_ = info.lastModified();
        count = CountFileLines(path, &line_offsets_, kLineStride);
        if (count < 0) {
            qDebug() << "Failed to open file:" << path;
            count = 0;
            line_offsets_.clear();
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
    QFile file(file_path_);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "open file failed" << file_path_;
        return lines;
    }
    const qint64 size = file.size();
    if (size == 0) {
        // Nothing to map: the file is one empty line.
        if (count > 0 && start <= 1) {
            lines << QString();
        }
        return lines;
    }
    uchar* map = file.map(0, size, QFileDevice::MapPrivateOption);
    if (!map) {
        qDebug() << "memory map failed";
        return lines;
    }
    const char* data = reinterpret_cast<const char*>(map);
    const char* end = data + size;
    const char* pos = data;
    uint64_t line = 1;
    // Jump to the nearest counted line before the start when the file is
    // still the one that was counted.
    if (start > 1 && !line_offsets_.empty() && size == counted_size_ &&
        QFileInfo(file_path_).lastModified() == counted_time_) {
        const uint64_t slot = std::min<uint64_t>((start - 1) / kLineStride, line_offsets_.size() - 1);
        if (line_offsets_[slot] <= size) {
            pos = data + line_offsets_[slot];
            line = 1 + slot * kLineStride;
        }
    }
    for (; line < start; ++line) {
        const void* feed = std::memchr(pos, '\n', static_cast<size_t>(end - pos));
        if (!feed) {
            pos = nullptr;
            break;
        }
        pos = static_cast<const char*>(feed) + 1;
    }
    if (pos) {
        while (static_cast<uint64_t>(lines.size()) < count) {
            const void* feed = std::memchr(pos, '\n', static_cast<size_t>(end - pos));
            const char* line_end = feed ? static_cast<const char*>(feed) : end;
            const qsizetype length = std::min<qsizetype>(line_end - pos, kMaxLineBytes);
            lines << QString::fromUtf8(pos, static_cast<int>(length));
            if (!feed) {
                break;
            }
            pos = line_end + 1;
        }
    }
    file.unmap(map);
    return lines;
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
    NUMBER_FIELD(EXTRUDER_TRAIN_1_INITIAL_TEMPERATURE),
    NUMBER_FIELD(EXTRUDER_TRAIN_1_MATERIAL_VOLUME_USED),
    NUMBER_FIELD(EXTRUDER_TRAIN_1_MATERIAL_WEIGHT_USED),
    TEXT_FIELD(EXTRUDER_TRAIN_1_MATERIAL_NAME),
    TEXT_FIELD(EXTRUDER_TRAIN_1_MATERIAL_KEY),
    NUMBER_FIELD(EXTRUDER_TRAIN_1_NOZZLE_DIAMETER),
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
        } else {
            bool ok = false;
            const float number = value.trimmed().toFloat(&ok); // C locale
            header.*field.number = ok ? number : 0.0f;
        }
        return;
    }
}

} // namespace

bool GcodeReader::ReadHeader(const QString& path, GcodeHeader& header)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        line = line.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (line.startsWith(QLatin1String(";END_OF_HEADER"))) {
            break;
        }
        if (!line.startsWith(QLatin1Char(';')) || !line.contains(QLatin1Char(':'))) {
            continue;
        }
        const QStringList parts = line.mid(1).split(QLatin1Char(':'), Qt::KeepEmptyParts);
        QString key = parts.value(0);
        key.replace(QLatin1Char('.'), QLatin1Char('_'));
        key.replace(QLatin1Char('-'), QLatin1Char('_'));
        StoreHeaderEntry(header, key, parts.value(1));
    }
    return true;
}

namespace {

constexpr int kTarWaitMs = 30000;

// The archive tool, found once by absolute path so that nothing on the
// search path or in the working folder can stand in for it.
QString TarProgram()
{
    static const QString program = QStandardPaths::findExecutable(QStringLiteral("tar"));
    return program;
}

// A member name that may be joined to the destination folder: one plain name,
// no folder part, nothing that climbs out.
bool IsPlainEntryName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1String("..")) && !name.contains(QChar(0)) &&
           !QDir::isAbsolutePath(name);
}

// A member path inside an archive that stays below the folder it is unpacked
// into: relative, without ".." steps.
bool IsContainedMemberPath(const QString& member)
{
    if (member.isEmpty() || member.startsWith(QLatin1Char('/')) || member.contains(QLatin1Char('\\')) ||
        QDir::isAbsolutePath(member)) {
        return false;
    }
    for (const QString& part : member.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            return false;
        }
    }
    return true;
}

bool ListArchive(const QString& archive, QStringList& members)
{
    QProcess tar;
    tar.start(TarProgram(), {QStringLiteral("-tf"), archive});
    if (!tar.waitForStarted(kTarWaitMs) || !tar.waitForFinished(kTarWaitMs)) {
        tar.kill();
        tar.waitForFinished();
        return false;
    }
    const QString listing = QString::fromLocal8Bit(tar.readAllStandardOutput());
    members.clear();
    for (QString line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line.remove(QLatin1Char('\r'));
        if (!line.isEmpty()) {
            members << line;
        }
    }
    return true;
}

bool ExtractArchive(const QString& archive, const QString& folder)
{
    QProcess tar;
    // GNU tar already strips leading "/" and skips members with ".." steps;
    // the members were checked before as well. No owners or modes are taken
    // over from the archive.
    tar.start(TarProgram(), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), folder,
                             QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions")});
    if (!tar.waitForStarted(kTarWaitMs)) {
        return false;
    }
    tar.waitForFinished(-1);
    return true;
}

// True when everything below `root` is a plain file or folder that resolves
// inside it (no symbolic links that could lead elsewhere).
bool StaysInside(const QString& root)
{
    const QString canonical_root = QFileInfo(root).canonicalFilePath() + QLatin1Char('/');
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.canonicalFilePath().startsWith(canonical_root)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool GcodeReader::UnpackPackage(const QString& package, PackageFiles& files)
{
    if (TarProgram().isEmpty()) {
        return false;
    }
    const QString package_path = QFileInfo(package).absoluteFilePath();
    QDir folder(files.folder);
    if (!QFileInfo(package_path).isFile() || !folder.exists()) {
        return false;
    }

    // 1. The package holds exactly one member, itself an archive, with a plain name.
    QStringList members;
    if (!ListArchive(package_path, members) || members.size() != 1 || !IsPlainEntryName(members.front())) {
        return false;
    }
    const QString entry = members.front();

    // Everything is unpacked into a fresh private folder first; only the two
    // expected plain files move on into the destination folder.
    QTemporaryDir work(folder.absoluteFilePath(QStringLiteral("unpack-XXXXXX")));
    if (!work.isValid()) {
        return false;
    }
    QFile::setPermissions(work.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // 2. Unpack the package.
    if (!ExtractArchive(package_path, work.path())) {
        return false;
    }
    const QString inner_path = work.path() + QLatin1Char('/') + entry;
    // 3. The inner archive must be there, as a plain file.
    const QFileInfo inner(inner_path);
    if (!inner.exists() || !inner.isFile() || inner.isSymLink() || !StaysInside(work.path())) {
        return false;
    }
    // 4. Unpack the inner archive, after checking every member stays inside.
    QStringList inner_members;
    if (!ListArchive(inner_path, inner_members) || inner_members.isEmpty()) {
        return false;
    }
    for (const QString& member : inner_members) {
        if (!IsContainedMemberPath(member)) {
            return false;
        }
    }
    if (!ExtractArchive(inner_path, work.path()) || !StaysInside(work.path())) {
        return false;
    }
    // 5. The inner archive goes.
    if (QFile::exists(inner_path)) {
        QFile::remove(inner_path);
    }
    // 6. The G-code and the picture are named after the inner archive.
    const QString base = inner.completeBaseName();
    files.gcodeFile = base + QStringLiteral(".gcode");
    files.imageFile = base + QStringLiteral(".png");
    // 7. Both must exist; they move into the destination folder.
    for (const QString& name : {files.gcodeFile, files.imageFile}) {
        const QFileInfo unpacked(work.path() + QLatin1Char('/') + name);
        if (!unpacked.isFile() || unpacked.isSymLink()) {
            return false;
        }
    }
    for (const QString& name : {files.gcodeFile, files.imageFile}) {
        const QString target = folder.absoluteFilePath(name);
        QFile::remove(target);
        if (!QFile::rename(work.path() + QLatin1Char('/') + name, target)) {
            return false;
        }
    }
    return QFileInfo(folder.absoluteFilePath(files.gcodeFile)).isFile() &&
           QFileInfo(folder.absoluteFilePath(files.imageFile)).isFile();
}

} // namespace Kyt
