#include "gcode_reader.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sys/resource.h>
#include <unistd.h>

using namespace Kyt;
using Kyt::test::WriteFile;

TEST(GcodeReaderHeader, ReadsTheEngineHeaderOfARealFile)
{
    GcodeHeader header;
    ASSERT_TRUE(GcodeReader::ReadHeader(test::CubeGcode(), header));
    EXPECT_EQ(header.TARGET_MACHINE_NAME, "Plyra P300");
    EXPECT_EQ(header.EXTRUDER_TRAIN_0_MATERIAL_NAME, "PLA");
    EXPECT_FLOAT_EQ(header.EXTRUDER_TRAIN_0_INITIAL_TEMPERATURE, 215.0f);
    EXPECT_GT(header.EXTRUDER_TRAIN_0_MATERIAL_VOLUME_USED, 100.0f);
    EXPECT_FLOAT_EQ(header.EXTRUDER_TRAIN_0_NOZZLE_DIAMETER, 0.4f);
    EXPECT_FLOAT_EQ(header.PRINT_TIME, 183.0f);
    EXPECT_FLOAT_EQ(header.PRINT_TOTAL_LAYERS, 50.0f);
    EXPECT_EQ(header.PRINT_MODE, "Regular");
    EXPECT_GT(header.PRINT_TIME_LINE_TYPE_WALL_OUTER, 0.0f);
    EXPECT_TRUE(header.EXTRUDER_TRAIN_1_MATERIAL_NAME.isEmpty());
}

TEST(GcodeReaderHeader, ReadsToTheEndWithoutAnEndMarkerAndIgnoresBodyComments)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "a.gcode",
                                   ";START_OF_HEADER\n"
                                   ";PRINT.TIME:12.5000000\n"
                                   ";LAYER_HEIGHT:0.2\n"
                                   ";TYPE:FILL\n"
                                   "G1 X1 Y1\n"
                                   ";PRINT.TIME:99\n");
    GcodeHeader header;
    EXPECT_TRUE(GcodeReader::ReadHeader(path, header));
    // No end marker: the later entry overwrites the earlier one.
    EXPECT_FLOAT_EQ(header.PRINT_TIME, 99.0f);
}

TEST(GcodeReaderHeader, KeepsTheTextUpToTheSecondColonAndTurnsNonNumbersIntoZero)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "a.gcode",
                                   ";TARGET_MACHINE.NAME:Box:2000:extra\n"
                                   ";EXTRUDER_TRAIN.1.MATERIAL.NAME:\n"
                                   ";PRINT.TIME:soon\n"
                                   ";PRINT.CHAMBER_TEMPERATURE:  70.5000 \n"
                                   ";PRINT_TIME.LINE_TYPE.WALL-OUTER:263.40\n"
                                   ";EXTRUDER_TRAIN.2.MATERIAL.NAME:ignored\n"
                                   "   ;END_OF_HEADER   \n"
                                   ";PRINT.MODE:Mirror\n");
    GcodeHeader header;
    header.EXTRUDER_TRAIN_1_MATERIAL_NAME = "old";
    header.PRINT_TIME = 5;
    ASSERT_TRUE(GcodeReader::ReadHeader(path, header));
    EXPECT_EQ(header.TARGET_MACHINE_NAME, "Box");
    EXPECT_EQ(header.EXTRUDER_TRAIN_1_MATERIAL_NAME, "");
    EXPECT_FLOAT_EQ(header.PRINT_TIME, 0.0f);
    EXPECT_FLOAT_EQ(header.PRINT_CHAMBER_TEMPERATURE, 70.5f);
    EXPECT_FLOAT_EQ(header.PRINT_TIME_LINE_TYPE_WALL_OUTER, 263.4f);
    // The trimmed end marker stopped the reading.
    EXPECT_TRUE(header.PRINT_MODE.isEmpty());
    // What the file gave, apart from what it did not: a number that is no
    // number (or not finite) is not given, whatever it is stored as.
    for (const char* key : {"TARGET_MACHINE_NAME", "EXTRUDER_TRAIN_1_MATERIAL_NAME", "PRINT_CHAMBER_TEMPERATURE",
                            "PRINT_TIME_LINE_TYPE_WALL_OUTER"}) {
        EXPECT_TRUE(header.Given(key)) << key;
    }
    for (const char* key : {"PRINT_TIME", "PRINT_MODE", "EXTRUDER_TRAIN_0_MATERIAL_DIAMETER", "PRINT_BUILD_TEMPERATURE"}) {
        EXPECT_FALSE(header.Given(key)) << key;
    }
}

TEST(GcodeReaderHeader, AMissingFileLeavesTheRecordAlone)
{
    GcodeHeader header;
    header.PRINT_MODE = "kept";
    EXPECT_FALSE(GcodeReader::ReadHeader("/nonexistent/file.gcode", header));
    EXPECT_EQ(header.PRINT_MODE, "kept");
}

TEST(GcodeReaderLines, CountsLinesAndHandsOutWindows)
{
    QTemporaryDir dir;
    GcodeReader* reader = GcodeReader::Instance();
    QSignalSpy updates(reader, &GcodeReader::gcodeUpdateEvent);

    const QString three = WriteFile(dir, "three.gcode", "G0 X1\nG1 X2\n;end\n");
    reader->SetFile(three);
    EXPECT_EQ(reader->LineCount(), 3);
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(reader->ReadLines(1, 50), (QStringList{"G0 X1", "G1 X2", ";end", ""}));
    EXPECT_EQ(reader->ReadLines(0, 2), (QStringList{"G0 X1", "G1 X2"}));
    EXPECT_EQ(reader->ReadLines(2, 1), (QStringList{"G1 X2"}));
    EXPECT_TRUE(reader->ReadLines(10, 5).isEmpty());

    const QString no_feed = WriteFile(dir, "nofeed.gcode", "a\r\nb");
    reader->SetFile(no_feed);
    EXPECT_EQ(reader->LineCount(), 2);
    EXPECT_EQ(reader->ReadLines(1, 5), (QStringList{"a\r", "b"}));

    const QString empty = WriteFile(dir, "empty.gcode", "");
    reader->SetFile(empty);
    EXPECT_EQ(reader->LineCount(), 0);
    EXPECT_EQ(reader->ReadLines(1, 5), QStringList{""});

    reader->SetFile("/nonexistent/x.gcode");
    EXPECT_EQ(reader->LineCount(), 0);
    EXPECT_TRUE(reader->ReadLines(1, 5).isEmpty());

    reader->SetFile(QString());
    EXPECT_EQ(reader->LineCount(), 0);
    EXPECT_TRUE(reader->ReadLines(1, 5).isEmpty());
    EXPECT_EQ(updates.count(), 5);
}

TEST(GcodeReaderLines, CutsLongLinesToAThousandBytes)
{
    QTemporaryDir dir;
    const QByteArray long_line(5000, 'X');
    const QString path = WriteFile(dir, "long.gcode", "G1\n" + long_line + "\nG0\n");
    GcodeReader* reader = GcodeReader::Instance();
    reader->SetFile(path);
    const QStringList lines = reader->ReadLines(2, 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), 1000);
    EXPECT_EQ(lines[1], "G0");
}

TEST(GcodeReaderLines, WindowsOfTheEngineFileMatchItsText)
{
    GcodeReader* reader = GcodeReader::Instance();
    reader->SetFile(test::CubeGcode());
    ASSERT_EQ(reader->LineCount(), 1564);
    EXPECT_EQ(reader->ReadLines(1, 1), QStringList{";START_OF_HEADER"});
    const QStringList tail = reader->ReadLines(1564, 10);
    ASSERT_EQ(tail.size(), 2); // the last line, then the empty one after the final line feed
    EXPECT_EQ(tail[0], ";End of Gcode");
}

TEST(GcodeReaderLines, SetCurrentLineAlwaysSignals)
{
    GcodeReader* reader = GcodeReader::Instance();
    QSignalSpy spy(reader, &GcodeReader::CurrentLineChanged);
    reader->SetCurrentLine(42);
    reader->SetCurrentLine(42);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(reader->GetCurrentLine(), 42u);
    EXPECT_FALSE(reader->IsPausePoint(42));
    EXPECT_FALSE(reader->IsPausePoint(int64_t(1) << 40));
    EXPECT_TRUE(reader->GetErrorLines().isEmpty());
}

namespace {

// Runs tar in `dir` with the given arguments; true when it succeeded.
bool Tar(const QString& dir, const QStringList& args)
{
    QProcess tar;
    tar.setWorkingDirectory(dir);
    tar.start(QStandardPaths::findExecutable("tar"), args);
    return tar.waitForFinished(30000) && tar.exitCode() == 0;
}

} // namespace

TEST(GcodeReaderPackage, UnpacksAJobIntoItsGcodeAndPicture)
{
    QTemporaryDir work;
    QTemporaryDir cache;
    WriteFile(work, "job.gcode", ";START_OF_HEADER\n;END_OF_HEADER\nG1 X1\n");
    WriteFile(work, "job.png", "png");
    ASSERT_TRUE(Tar(work.path(), {"-cf", "job.tar", "job.gcode", "job.png"}));
    ASSERT_TRUE(Tar(work.path(), {"-cf", "job.zpk", "job.tar"}));

    PackageFiles files;
    files.folder = cache.path() + "/";
    ASSERT_TRUE(GcodeReader::UnpackPackage(work.filePath("job.zpk"), files));
    EXPECT_EQ(files.gcodeFile, "job.gcode");
    EXPECT_EQ(files.imageFile, "job.png");
    EXPECT_TRUE(QFileInfo(cache.filePath("job.gcode")).isFile());
    EXPECT_TRUE(QFileInfo(cache.filePath("job.png")).isFile());
    // The inner archive and the work folder are gone.
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"job.gcode", "job.png"}));
}

TEST(GcodeReaderPackage, RejectsJobsThatAreNotOnePlainInnerArchive)
{
    QTemporaryDir work;
    QTemporaryDir cache;
    QDir(work.path()).mkpath("inside");
    WriteFile(work, "victim.tar", "must stay");
    WriteFile(work, "job.gcode", "G1\n");
    WriteFile(work, "job.png", "png");
    ASSERT_TRUE(Tar(work.path(), {"-cf", "job.tar", "job.gcode", "job.png"}));
    // A member that climbs out of the destination folder.
    ASSERT_TRUE(Tar(work.filePath("inside"), {"-cPf", "../climb.zpk", "../victim.tar"}));
    // Two members.
    ASSERT_TRUE(Tar(work.path(), {"-cf", "two.zpk", "job.tar", "job.png"}));
    // An inner archive whose members climb out.
    ASSERT_TRUE(Tar(work.filePath("inside"), {"-cPf", "../bad.tar", "../job.gcode", "../job.png"}));
    ASSERT_TRUE(Tar(work.path(), {"-cf", "badinner.zpk", "bad.tar"}));
    WriteFile(work, "notar.zpk", "this is not an archive");

    for (const char* name : {"two.zpk", "badinner.zpk", "notar.zpk", "missing.zpk"}) {
        PackageFiles files;
        files.folder = cache.filePath("sub") + "/";
        QDir().mkpath(files.folder);
        EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath(name), files)) << name;
    }
    // Unpacked into "inside", the climbing member would name the victim beside it.
    PackageFiles files;
    files.folder = work.filePath("inside") + "/";
    EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath("climb.zpk"), files));
    EXPECT_TRUE(QDir(work.filePath("inside")).isEmpty());
    QFile victim(work.filePath("victim.tar"));
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "must stay");
    // Nothing was left beside the destination folder either.
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sub"});
    EXPECT_TRUE(QDir(cache.filePath("sub")).isEmpty());
}

TEST(GcodeReaderHeader, LongLinesAndHugeFilesAreReadWithinABound)
{
    QTemporaryDir dir;
    const QByteArray long_name(200000, 'x');
    const QString path = WriteFile(dir, "long.gcode",
                                   ";START_OF_HEADER\n;PRINT.TIME:12\n;EXTRUDER_TRAIN.0.MATERIAL.NAME:" + long_name +
                                       "\n;PRINT.MODE:Mirror\n;END_OF_HEADER\n");
    GcodeHeader header;
    ASSERT_TRUE(GcodeReader::ReadHeader(path, header));
    EXPECT_FLOAT_EQ(header.PRINT_TIME, 12.0f);
    // The overlong line is no entry; the reading goes on behind it.
    EXPECT_TRUE(header.EXTRUDER_TRAIN_0_MATERIAL_NAME.isEmpty());
    EXPECT_EQ(header.PRINT_MODE, "Mirror");

    // Entries far behind the head of a file without an end marker are body text.
    const QString late = WriteFile(dir, "late.gcode", QByteArray(2 << 20, ';') + "\n;PRINT.MODE:Mirror\n");
    GcodeHeader late_header;
    ASSERT_TRUE(GcodeReader::ReadHeader(late, late_header));
    EXPECT_TRUE(late_header.PRINT_MODE.isEmpty());

    // A file of 1.1 GB of zero bytes, one line without end: read without
    // holding the line (a sparse file, so the test costs no disk).
    const QString zeros = dir.filePath("zeros.gcode");
    {
        QFile file(zeros);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(1100) << 20));
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    GcodeHeader zero_header;
    zero_header.PRINT_MODE = "kept";
    EXPECT_TRUE(GcodeReader::ReadHeader(zeros, zero_header));
    EXPECT_EQ(zero_header.PRINT_MODE, "kept");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
}

namespace {

// A packed job in `dir`: the inner archive "job.tar" made from the files
// named, packed into `package` (compressed when `gzip`).
bool PackJob(const QString& dir, const QStringList& inner, const QString& package, bool gzip = false)
{
    return Tar(dir, QStringList{"-cf", "job.tar"} + inner) &&
           Tar(dir, {gzip ? "-czf" : "-cf", package, "job.tar"});
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(GcodeReaderPackage, LinkMembersAreRefusedAndLeaveNothingBehind)
{
    QTemporaryDir work;
    QTemporaryDir cache;
    WriteFile(work, "victim.txt", "must stay");
    WriteFile(work, "data", "G1 X1\n");
    WriteFile(work, "job.png", "png");
    // The G-code as a symbolic link to a file outside, and as a hard link.
    ASSERT_TRUE(QFile::link(work.filePath("victim.txt"), work.filePath("job.gcode")));
    ASSERT_TRUE(PackJob(work.path(), {"job.gcode", "job.png"}, "symlink.zpk"));
    QFile::remove(work.filePath("job.gcode"));
    ASSERT_EQ(::link(QFile::encodeName(work.filePath("data")).constData(),
                     QFile::encodeName(work.filePath("job.gcode")).constData()), 0);
    ASSERT_TRUE(PackJob(work.path(), {"data", "job.gcode", "job.png"}, "hardlink.zpk"));
    // The package's one member is itself a link.
    ASSERT_TRUE(QFile::link(work.filePath("job.tar"), work.filePath("linked.tar")));
    ASSERT_TRUE(Tar(work.path(), {"-cf", "outerlink.zpk", "linked.tar"}));

    for (const char* name : {"symlink.zpk", "hardlink.zpk", "outerlink.zpk"}) {
        PackageFiles files;
        files.folder = cache.path() + "/";
        EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath(name), files)) << name;
        EXPECT_FALSE(files.error.isEmpty()) << name;
        EXPECT_TRUE(Entries(cache.path()).isEmpty()) << name << ": " << Entries(cache.path()).join(' ').toStdString();
    }
    QFile victim(work.filePath("victim.txt"));
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "must stay");
}

TEST(GcodeReaderPackage, UnpackingStopsAtItsSizeAndMemberBounds)
{
    QTemporaryDir work;
    QTemporaryDir cache;
    // Three megabytes of zeros pack into a few kilobytes.
    WriteFile(work, "job.gcode", QByteArray(3 << 20, '\0'));
    WriteFile(work, "job.png", "png");
    ASSERT_TRUE(PackJob(work.path(), {"job.gcode", "job.png"}, "big.zpk", true));
    QStringList many{"job.gcode", "job.png"};
    for (int i = 0; i < 10; ++i) many << WriteFile(work, QString("extra%1").arg(i), "x").section('/', -1);
    ASSERT_TRUE(PackJob(work.path(), many, "many.zpk", true));

    PackageFiles files;
    files.folder = cache.path() + "/";
    files.maxBytes = 1 << 20;
    EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath("big.zpk"), files));
    EXPECT_EQ(files.error, "the job unpacks to more than 1 MB");
    EXPECT_TRUE(Entries(cache.path()).isEmpty());

    files.maxBytes = 8 << 20;
    files.maxRatio = 100000; // the size bound alone
    files.maxMembers = 5;
    EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath("many.zpk"), files));
    EXPECT_EQ(files.error, "the job holds more than 5 files");
    EXPECT_TRUE(Entries(cache.path()).isEmpty());

    // A job whose package holds, beside the right inner archive, thousands
    // of empty members is no packed job: its listing is long, not large.
    ASSERT_TRUE(Tar(work.path(), QStringList{"-cf", "job.tar", "job.gcode", "job.png"}));
    QStringList crowd{"job.tar"};
    ASSERT_TRUE(QDir(work.path()).mkdir("crowd"));
    for (int i = 0; i < 3000; ++i) {
        crowd << "crowd/empty-member-with-a-longer-name-" + QString::number(i);
        QFile(work.filePath(crowd.back())).open(QIODevice::WriteOnly);
    }
    ASSERT_TRUE(Tar(work.path(), QStringList{"-cf", "crowded.zpk"} + crowd));
    EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath("crowded.zpk"), files));
    EXPECT_EQ(files.error, "the file is not a packed job");
    EXPECT_TRUE(Entries(cache.path()).isEmpty());

    // Three megabytes out of a job of a few kilobytes: beyond what any
    // G-code packs to, whatever the size bound.
    files.maxMembers = 12;
    files.maxBytes = qint64(4) << 30;
    files.maxRatio = 100;
    EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath("many.zpk"), files));
    EXPECT_EQ(files.error, "the job unpacks to more than 1 MB, over 100 times its own size");
    EXPECT_TRUE(Entries(cache.path()).isEmpty());

    // Within the bounds the same jobs unpack, compressed or not.
    files.maxRatio = 100000;
    ASSERT_TRUE(GcodeReader::UnpackPackage(work.filePath("many.zpk"), files)) << files.error.toStdString();
    EXPECT_EQ(QFileInfo(cache.filePath("job.gcode")).size(), 3 << 20);
    EXPECT_EQ(Entries(cache.path()), (QStringList{"job.gcode", "job.png"}));
}

TEST(GcodeReaderPackage, AJobOfKilobytesHoldingGigabytesIsRefusedBeforeAByteIsWritten)
{
    // A sparse member of 3 GB packs into 10 kB: inside the size bound, far
    // beyond what the job's own size allows. Refused by its listing, so
    // nothing is written and no time spent; an ordinary job still opens.
    QTemporaryDir work;
    {
        QFile gcode(work.filePath("job.gcode"));
        ASSERT_TRUE(gcode.open(QIODevice::WriteOnly));
        ASSERT_TRUE(gcode.resize(qint64(3) << 30));
    }
    WriteFile(work, "job.png", "png");
    ASSERT_TRUE(Tar(work.path(), {"--sparse", "-cf", "job.tar", "job.gcode", "job.png"}));
    ASSERT_TRUE(Tar(work.path(), {"-cf", "sparse.zpk", "job.tar"}));
    ASSERT_LT(QFileInfo(work.filePath("sparse.zpk")).size(), 64 << 10);
    QFile::remove(work.filePath("job.gcode"));
    QFile::copy(test::CubeGcode(), work.filePath("job.gcode"));
    ASSERT_TRUE(PackJob(work.path(), {"job.gcode", "job.png"}, "cube.zpk", true));

    QTemporaryDir cache;
    PackageFiles files;
    files.folder = cache.path() + "/";
    EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath("sparse.zpk"), files));
    EXPECT_TRUE(files.error.startsWith("the job unpacks to more than ")) << files.error.toStdString();
    EXPECT_TRUE(files.error.endsWith(" MB, over 100 times its own size")) << files.error.toStdString();
    EXPECT_TRUE(Entries(cache.path()).isEmpty());
    ASSERT_TRUE(GcodeReader::UnpackPackage(work.filePath("cube.zpk"), files)) << files.error.toStdString();
    EXPECT_EQ(QFileInfo(cache.filePath("job.gcode")).size(), QFileInfo(test::CubeGcode()).size());
}

TEST(GcodeReaderPackage, OnlyTheSystemsTarRunsWhateverTheSearchPathHolds)
{
    QTemporaryDir work;
    QTemporaryDir cache;
    QTemporaryDir fake;
    WriteFile(work, "job.gcode", "G1 X1\n");
    WriteFile(work, "job.png", "png");
    ASSERT_TRUE(PackJob(work.path(), {"job.gcode", "job.png"}, "job.zpk", true));
    // Programs named like tar and its decompressors, first on the search path
    // and in the working folder (a relative entry).
    const QString marker = fake.filePath("ran");
    for (const char* name : {"tar", "gzip", "xz", "bzip2"}) {
        const QString script = WriteFile(fake, name, "#!/bin/sh\necho \"$0\" >> '" + marker.toUtf8() + "'\nexit 0\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray old_path = qgetenv("PATH");
    const QString old_folder = QDir::currentPath();
    qputenv("PATH", ".:" + QFile::encodeName(fake.path()) + ":" + old_path);
    QDir::setCurrent(fake.path());

    PackageFiles files;
    files.folder = cache.path() + "/";
    const bool unpacked = GcodeReader::UnpackPackage(work.filePath("job.zpk"), files);

    QDir::setCurrent(old_folder);
    qputenv("PATH", old_path);
    EXPECT_TRUE(unpacked) << files.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(GcodeReaderPackage, JobsNamedInAnyLanguageAndWithDotSlashNamesOpen)
{
    QTemporaryDir work;
    const QString name = QString::fromUtf8("立方体");
    WriteFile(work, name + ".gcode", "G1 X1\n");
    WriteFile(work, name + ".png", "png");
    ASSERT_TRUE(Tar(work.path(), {"-cf", name + ".tar", name + ".gcode", "./" + name + ".png"}));
    ASSERT_TRUE(Tar(work.path(), {"-czf", "chinese.zpk", name + ".tar"}));
    // The package's one member written as "./job.tar", as inner members may be.
    WriteFile(work, "job.gcode", "G1 X2\n");
    WriteFile(work, "job.png", "png");
    ASSERT_TRUE(Tar(work.path(), {"-cf", "job.tar", "./job.gcode", "./job.png"}));
    ASSERT_TRUE(Tar(work.path(), {"-cf", "dotslash.zpk", "./job.tar"}));

    const std::pair<const char*, QString> cases[] = {{"chinese.zpk", name}, {"dotslash.zpk", "job"}};
    for (const auto& [package, base] : cases) {
        QTemporaryDir cache;
        PackageFiles files;
        files.folder = cache.path() + "/";
        ASSERT_TRUE(GcodeReader::UnpackPackage(work.filePath(package), files))
            << package << ": " << files.error.toStdString();
        EXPECT_EQ(files.gcodeFile, base + ".gcode");
        EXPECT_EQ(Entries(cache.path()), (QStringList{base + ".gcode", base + ".png"}));
    }
}

TEST(GcodeReaderPackage, OnlyTheNamedMemberIsExtractedNotMembersNestedUnderItsName)
{
    QTemporaryDir work;
    QTemporaryDir cache;
    WriteFile(work, "job.gcode", "G1 X1\n");
    WriteFile(work, "job.png", "png");
    WriteFile(work, "extra", "EXTRA BYTES");
    ASSERT_TRUE(Tar(work.path(), {"-cf", "job.tar", "job.gcode", "job.png", "extra", "--transform",
                                  "s,^extra$,job.gcode/extra,"}));
    ASSERT_TRUE(Tar(work.path(), {"-cf", "job.zpk", "job.tar"}));
    PackageFiles files;
    files.folder = cache.path() + "/";
    ASSERT_TRUE(GcodeReader::UnpackPackage(work.filePath("job.zpk"), files)) << files.error.toStdString();
    QFile gcode(cache.filePath("job.gcode"));
    ASSERT_TRUE(gcode.open(QIODevice::ReadOnly));
    EXPECT_EQ(gcode.readAll(), "G1 X1\n");
}

TEST(GcodeReaderPackage, EveryByteTarReadsCountsAndTimeAndCancelEndTheWork)
{
    QTemporaryDir work;
    // The inner archive, itself compressed, holds a small job beside 40 MB
    // of zeros that are never extracted (a sparse file costs no disk).
    WriteFile(work, "job.gcode", "G1 X1\n");
    WriteFile(work, "job.png", "png");
    {
        QFile pad(work.filePath("pad"));
        ASSERT_TRUE(pad.open(QIODevice::WriteOnly));
        ASSERT_TRUE(pad.resize(qint64(40) << 20));
    }
    ASSERT_TRUE(Tar(work.path(), {"-czf", "job.tar", "job.gcode", "job.png", "pad"}));
    ASSERT_TRUE(Tar(work.path(), {"-cf", "bomb.zpk", "job.tar"}));
    ASSERT_LT(QFileInfo(work.filePath("bomb.zpk")).size(), 1 << 20);

    QTemporaryDir cache;
    PackageFiles files;
    files.folder = cache.path() + "/";
    files.maxBytes = 8 << 20;
    files.maxRatio = 100000; // the size bound alone
    EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath("bomb.zpk"), files));
    EXPECT_EQ(files.error, "the job unpacks to more than 8 MB");
    EXPECT_FALSE(files.canceled);
    EXPECT_TRUE(Entries(cache.path()).isEmpty());

    // With room for it the job opens, and progress runs to its end.
    files.maxBytes = 64 << 20;
    QVector<int> progress;
    files.progress = [&progress](int value) { progress << value; };
    ASSERT_TRUE(GcodeReader::UnpackPackage(work.filePath("bomb.zpk"), files)) << files.error.toStdString();
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    QFile::remove(cache.filePath("job.gcode"));
    QFile::remove(cache.filePath("job.png"));

    files.progress = nullptr;
    files.maxMilliseconds = 1;
    EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath("bomb.zpk"), files));
    EXPECT_EQ(files.error, "unpacking took longer than 1 s");

    files.maxMilliseconds = 60000;
    const std::atomic<bool> cancel{true};
    files.cancel = &cancel;
    EXPECT_FALSE(GcodeReader::UnpackPackage(work.filePath("bomb.zpk"), files));
    EXPECT_EQ(files.error, "unpacking was canceled");
    EXPECT_TRUE(files.canceled);
    EXPECT_TRUE(Entries(cache.path()).isEmpty());
}

TEST(GcodeReaderLines, CarriageReturnsAloneEndLinesForCountsWindowsAndTheHeader)
{
    QTemporaryDir dir;
    const QString cr = WriteFile(dir, "cr.gcode", ";START_OF_HEADER\r;PRINT.TIME:42\r;END_OF_HEADER\rG1 X1\rG1 X2\r");
    const QString mixed = WriteFile(dir, "mixed.gcode", ";PRINT.TIME:7\r\nG1 X1\rG1 X2\nlast");
    GcodeReader* reader = GcodeReader::Instance();
    reader->SetFile(cr);
    EXPECT_EQ(reader->LineCount(), 5);
    EXPECT_EQ(reader->ReadLines(4, 3), (QStringList{"G1 X1", "G1 X2", ""}));
    reader->SetFile(mixed);
    EXPECT_EQ(reader->LineCount(), 4);
    EXPECT_EQ(reader->ReadLines(1, 9), (QStringList{";PRINT.TIME:7\r", "G1 X1", "G1 X2", "last"}));
    GcodeHeader header;
    ASSERT_TRUE(GcodeReader::ReadHeader(cr, header));
    EXPECT_FLOAT_EQ(header.PRINT_TIME, 42.0f);

    // A carriage return and its line feed split by the counting's blocks
    // still end one line.
    QByteArray big(1 << 20, 'x');
    big[(1 << 20) - 1] = '\r';
    const QString split = WriteFile(dir, "split.gcode", big + "\nG1 X1\r");
    EXPECT_EQ(CountFileLines(split), 2);
    reader->SetFile(QString());
}

TEST(GcodeReaderLines, SpecialFilesAreRefusedWithoutWaitingAndLongCarriageReturnFilesRead)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.gcode");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    GcodeReader* reader = GcodeReader::Instance();
    for (const QString& special : {fifo, dir.path(), QString("/dev/zero")}) {
        GcodeHeader header;
        EXPECT_FALSE(GcodeReader::ReadHeader(special, header)) << special.toStdString();
        EXPECT_EQ(CountFileLines(special), -1) << special.toStdString();
        reader->SetFile(special);
        EXPECT_EQ(reader->LineCount(), 0);
        EXPECT_TRUE(reader->ReadLines(1, 10).isEmpty());
    }

    // 40 lines from line 16000 of a file whose lines end in carriage returns
    // alone, as of the same file with line feeds.
    QByteArray cr;
    for (int i = 1; i <= 40000; ++i) cr += "G1 X" + QByteArray::number(i) + "\r";
    QByteArray lf = cr;
    lf.replace('\r', '\n');
    reader->SetFile(WriteFile(dir, "cr.gcode", cr));
    const QStringList from_cr = reader->ReadLines(16000, 40);
    reader->SetFile(WriteFile(dir, "lf.gcode", lf));
    EXPECT_EQ(reader->ReadLines(16000, 40), from_cr);
    ASSERT_EQ(from_cr.size(), 40);
    EXPECT_EQ(from_cr.front(), "G1 X16000");
    // A carriage return and its line feed on both sides of the reading's
    // blocks end one line, keeping the carriage return in the text.
    QByteArray split(1 << 20, 'x');
    split[(1 << 20) - 1] = '\r';
    reader->SetFile(WriteFile(dir, "split.gcode", split + "\nG1 X1\r"));
    const QStringList rows = reader->ReadLines(1, 5);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].size(), GcodeReader::kMaxLineBytes);
    EXPECT_EQ(rows[1], "G1 X1");
    EXPECT_EQ(rows[2], "");
    reader->SetFile(QString());
}

namespace {

// Bytes this process has read from files so far (the kernel's count).
qint64 BytesRead()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

TEST(GcodeReaderLines, AFileWrittenAnewIsCountedOnceNotReadWholeForEveryWindow)
{
    // About 8 MB of lines; the text panel asks for windows near the end.
    QTemporaryDir dir;
    QByteArray text;
    for (int i = 0; i < 400000; ++i) text += "G1 X" + QByteArray::number(i % 200) + " Y5 E" + QByteArray::number(i) + "\n";
    const QString path = WriteFile(dir, "resliced.gcode", text);
    GcodeReader* reader = GcodeReader::Instance();
    reader->SetFile(path);
    ASSERT_EQ(reader->LineCount(), 400000);
    // The slicer writes the same path again: one more line at the top.
    WriteFile(dir, "resliced.gcode", ";again\n" + text);
    ASSERT_GE(BytesRead(), 0);
    EXPECT_EQ(reader->ReadLines(390001, 2), (QStringList{"G1 X199 Y5 E389999", "G1 X0 Y5 E390000"}));
    // Later windows of the file as it now is seek to their place.
    const qint64 before = BytesRead();
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(reader->ReadLines(390002 + k, 1), QStringList{"G1 X" + QString::number((390000 + k) % 200) + " Y5 E" +
                                                                  QString::number(390000 + k)});
    }
    // Each reads from the counted line before it: all ten read less than the file once.
    EXPECT_LT(BytesRead() - before, text.size());
    reader->SetFile(QString());
}
