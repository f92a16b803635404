// Fuzz harness: one packed job (a tar archive holding one inner tar archive
// with the G-code and its picture), unpacked the way the viewer opens a job.
// Before the bytes are written, the checksum of every tar header, the inner
// archive's included, is set right, so that mutated names, types, link
// targets and sizes reach the unpacker instead of being refused by tar.
// After each run nothing may have been written beside the destination folder,
// the package must be untouched, and the destination may hold nothing but
// plain files: the two named ones when the unpacker says it succeeded.
#include "harness_file.h"

#include "gcode_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr size_t kBlock = 512;

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "fuzz_packed_jobs";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_packed_jobs: %s\n", what);
        std::abort();
    }
}

bool IsHeader(const uint8_t* block)
{
    return std::memcmp(block + 257, "ustar", 5) == 0;
}

// Size field of a header: octal digits up to the first space or NUL.
size_t MemberSize(const uint8_t* block)
{
    size_t size = 0;
    for (size_t i = 124; i < 136; ++i) {
        const uint8_t c = block[i];
        if (c == ' ' || c == 0) {
            if (size > 0) break;
            continue;
        }
        if (c < '0' || c > '7') return 0;
        size = size * 8 + (c - '0');
        if (size > (size_t(1) << 30)) return 0;
    }
    return size;
}

// Sets the checksum of each header in [begin, end), recursing into members
// whose data is itself an archive.
void FixChecksums(uint8_t* begin, uint8_t* end, int depth)
{
    uint8_t* p = begin;
    while (static_cast<size_t>(end - p) >= kBlock) {
        if (!IsHeader(p)) {
            p += kBlock;
            continue;
        }
        std::memset(p + 148, ' ', 8);
        unsigned sum = 0;
        for (size_t i = 0; i < kBlock; ++i) sum += p[i];
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06o", sum & 0777777u);
        std::memcpy(p + 148, digits, 6);
        p[154] = 0;
        p[155] = ' ';
        const size_t size = MemberSize(p);
        p += kBlock;
        const size_t data = std::min(static_cast<size_t>(end - p), size);
        if (depth < 2 && data >= kBlock && IsHeader(p)) {
            FixChecksums(p, p + data, depth + 1);
        }
        p += std::min(static_cast<size_t>(end - p), (size + kBlock - 1) / kBlock * kBlock);
    }
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    application();
    std::vector<uint8_t> bytes(data, data + size);
    FixChecksums(bytes.data(), bytes.data() + bytes.size(), 0);

    // A fresh sandbox: the package, the destination and a folder beside it.
    const std::filesystem::path& base = plyra::fuzz::harnessFolder();
    std::error_code ignored;
    for (const char* name : {"dest", "outside"}) {
        std::filesystem::remove_all(base / name, ignored);
        std::filesystem::create_directory(base / name);
    }
    plyra::fuzz::writeInput("outside/marker", reinterpret_cast<const uint8_t*>("keep"), 4);
    const QString package = QString::fromStdString(plyra::fuzz::writeInput("job.zpk", bytes.data(), bytes.size()));
    const QString root = QString::fromStdString(base.string());
    const QString dest = root + QStringLiteral("/dest");

    Kyt::PackageFiles files;
    files.folder = dest + QLatin1Char('/');
    const bool ok = Kyt::GcodeReader::UnpackPackage(package, files);

    check(Entries(root) == (QStringList{QStringLiteral("dest"), QStringLiteral("job.zpk"), QStringLiteral("outside")}),
          "something was written beside the destination folder");
    check(Entries(root + QStringLiteral("/outside")) == QStringList{QStringLiteral("marker")},
          "the folder beside the destination changed");
    QFile marker(root + QStringLiteral("/outside/marker"));
    check(marker.open(QIODevice::ReadOnly) && marker.readAll() == "keep", "a file beside the destination changed");
    QFile packed(package);
    check(packed.open(QIODevice::ReadOnly) &&
              packed.readAll() == QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())),
          "the package changed");
    for (const QString& name : Entries(dest)) {
        const QFileInfo info(dest + QLatin1Char('/') + name);
        check(!info.isSymLink() && info.isFile(), "the destination holds something other than plain files");
    }
    if (ok) {
        check(!files.gcodeFile.contains(QLatin1Char('/')) && !files.imageFile.contains(QLatin1Char('/')),
              "a returned name has a folder part");
        check(files.gcodeFile.endsWith(QLatin1String(".gcode")) && files.imageFile.endsWith(QLatin1String(".png")),
              "a returned name has the wrong suffix");
        QStringList expected{files.gcodeFile, files.imageFile};
        expected.sort();
        check(Entries(dest) == expected, "a successful unpack left other files than the two it names");
    }
    return 0;
}
