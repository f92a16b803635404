// The tool-folder rule, JSON files, the packer and the version-text checks.
#include "update_fixture.h"

#include "upkeeper/update_files.h"
#include "upkeeper/update_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Kyt;

// Each refused row stands for one reason: empty text, a parent step, doubled dots, either slash, a
// space, a shell character, a line break and a letter outside ASCII. A new character in the
// alphabet needs a row here.
TEST(VersionText, OnlyTheSafeAlphabetWithoutDoubleDotsMayNameAFile)
{
    const struct
    {
        const char* text;
        bool safe;
    } cases[] = {
        {"1.10.0", true},      {"2.0.0-beta_3", true}, {"V1.2", true},   {"", false},
        {"../../evil", false}, {"1..2", false},        {"1.0/x", false}, {"1.0\\x", false},
        {"1.0 x", false},      {"1.0;rm", false},      {"1.0\n", false}, {"ver\u00e9", false},
    };
    for (const auto& c : cases)
    {
        // Decoding as UTF-8 makes the last row's accented letter one character above the ASCII
        // range, which is the case the row is there to test.
        EXPECT_EQ(IsSafeVersionText(QString::fromUtf8(c.text)), c.safe) << c.text;
    }
    // "<version>.exe_tmp" must fit in a file name: a version may be long, not endless.
    EXPECT_TRUE(IsSafeVersionText(QString(MaxVersionLength, QLatin1Char('1'))));
    // The limit is inclusive: exactly MaxVersionLength characters pass and one more fails.
    EXPECT_FALSE(IsSafeVersionText(QString(MaxVersionLength + 1, QLatin1Char('1'))));
    // A fixed length beside the symbolic one: raising MaxVersionLength to 301 or more makes this
    // line fail.
    EXPECT_FALSE(IsSafeVersionText(QString(301, QLatin1Char('9'))));
}

TEST(VersionText, VersionsCompareByNumericSegments)
{
    // Rows worth tracing: "1.0" against "1.0a" ties on the number 0 and is decided by the leftover
    // "a"; the twenty-digit segment is too large for a 64-bit integer, so it fails if segments are
    // ever converted to one.
    const struct
    {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"1.9.0", "1.10.0", -1}, {"1.10", "1.9", 1},  {"1.2", "1.2.0", 0},  {"1.2.0", "1.2.1", -1},
        {"", "0.0.1", -1},       {"", "", 0},         {"2.0", "10.0", -1},  {"1.0.0-rc1", "1.0.0-rc2", -1},
        {"1.02", "1.2", 0},      {"1.0", "1.0a", -1}, {"99999999999999999999.1", "1.1", 1},
        // A pre-release comes before the version it leads up to, and after the one before.
        {"1.0.0-rc1", "1.0.0", -1}, {"1.0-beta", "1.0.0", -1},  {"1.0.0-rc1", "0.9.9", 1},
        {"1.0.1-rc1", "1.0.0", 1},  {"1.0.0-rc.2", "1.0.0-rc.10", -1},
    };
    for (const auto& c : cases)
    {
        const int result = CompareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign and leave a tie a tie; a sort or an "is newer"
        // test depends on that.
        const int reverse = CompareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a));
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(ToolDir, AskingForAFolderCreatesItBelowTheCommonFolder)
{
    Testing::UpdateFixture fixture;
    QString path = QStringLiteral("untouched");
    ASSERT_TRUE(GetToolDir(QStringLiteral("VELMORA LUX"), QStringLiteral("Download/someone"), path));
    // The sub folder has two levels, so this also shows that missing parents are created on the
    // way.
    EXPECT_EQ(path, fixture.toolDir() + QStringLiteral("/Download/someone"));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(ToolDir, NamesThatLeaveTheFolderOrAnUnknownCommonFolderAreRefused)
{
    Testing::UpdateFixture fixture;
    QString path = QStringLiteral("untouched");
    EXPECT_FALSE(GetToolDir(QStringLiteral("VELMORA LUX"), QStringLiteral("../../outside"), path));
    // The product name is held to the same rule as the sub folder.
    EXPECT_FALSE(GetToolDir(QStringLiteral(".."), QStringLiteral("Status"), path));
    EXPECT_FALSE(GetToolDir(QStringLiteral("VELMORA LUX"), QStringLiteral("/etc"), path));
    UpdateSettings::setCommonAppDataFolder(QString());
    // The names are the valid ones from the test above, so the empty common folder is the sole
    // reason for this refusal.
    EXPECT_FALSE(GetToolDir(QStringLiteral("VELMORA LUX"), QStringLiteral("Status"), path));
    // GetToolDir writes its output on success only, so the starting value has to survive all four
    // refusals.
    EXPECT_EQ(path, QStringLiteral("untouched"));
    // This is where the path would begin if an empty root were joined as it is.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/VELMORATOOL")));
}

TEST(ToolDir, AFolderThatCannotBeCreatedIsReported)
{
    Testing::UpdateFixture fixture;
    // A file where the tool folder's parent should be.
    UpdateSettings::setCommonAppDataFolder(fixture.trustedDigestFile());
    fixture.trust(QStringLiteral("x"), "x");
    QString path;
    // Both names are valid, so ToolDirPath returns a path and the refusal has to come from
    // creating the folder.
    EXPECT_FALSE(GetToolDir(QStringLiteral("VELMORA LUX"), QStringLiteral("Status"), path));
}

TEST(UserFolder, TheAccountNameIsASafeFileNameWhateverTheEnvironmentSays)
{
    qputenv("USERNAME", "../../escape");
    qputenv("USER", "../../escape");
    const QString name = UserFolderName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
    EXPECT_FALSE(name.contains(QLatin1String("..")));
    // A bare "escape" would mean that the folder parts had been cut off the variable's value and
    // the rest used as the name.
    EXPECT_NE(name, QStringLiteral("escape"));
}

TEST(JsonFiles, AnUnwritableMarkerIsReportedAndTextRoundTrips)
{
    Testing::UpdateFixture fixture;
    const QJsonObject object{{"version", "1.10.0"}, {"config", "{}"}};
    // Missing parent folders are not created by the writer; opening fails and the caller is told.
    EXPECT_FALSE(WriteJsonFile(fixture.root() + QStringLiteral("/missing/folder/marker.json"), object));
    const QString path = fixture.root() + QStringLiteral("/marker.json");
    ASSERT_TRUE(WriteJsonFile(path, object));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject back;
    EXPECT_EQ(TextToJson(QString::fromUtf8(file.readAll()), back), 0);
    EXPECT_EQ(back, object);
    // An array is valid JSON but not an object, so it gives the same code 1 as text that does not
    // parse.
    EXPECT_EQ(TextToJson(QStringLiteral("[1, 2]"), back), 1);
    EXPECT_EQ(TextToJson(QStringLiteral("not json"), back), 1);
}

TEST(Packer, PacksEveryEntryOfAFolderAndReportsAFailure)
{
    Testing::UpdateFixture fixture;
    const QString folder = fixture.root() + QStringLiteral("/pack");
    QDir().mkpath(folder + QStringLiteral("/sub"));
    QFile a(folder + QStringLiteral("/a.json"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write("{}");
    a.close();
    QFile b(folder + QStringLiteral("/sub/b.txt"));
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.close();

    // The archive lies beside the packed folder, not in it, so tar does not meet its own output.
    const QString archive = fixture.root() + QStringLiteral("/backup.tar.gz");
    ASSERT_TRUE(PackDirectory(archive, folder));
    QProcess list;
    list.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive});
    ASSERT_TRUE(list.waitForFinished(10000));
    const QString names = QString::fromUtf8(list.readAllStandardOutput());
    // A substring is enough, because packing "." lists the entries with a leading "./".
    EXPECT_TRUE(names.contains(QStringLiteral("a.json"))) << names.toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("sub/b.txt"))) << names.toStdString();

    // tar starts normally here and fails on changing into the folder, so this covers the exit code
    // check and not a failed start.
    EXPECT_FALSE(PackDirectory(fixture.root() + QStringLiteral("/other.tar.gz"), fixture.root() + "/no-such-folder"));
}

TEST(Packer, OnlyTheSystemsTarAndCompressorRunWhateverTheSearchPathHolds)
{
    Testing::UpdateFixture fixture;
    const QString folder = fixture.root() + QStringLiteral("/pack");
    QDir().mkpath(folder);
    QFile a(folder + QStringLiteral("/a.json"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write("{}");
    a.close();
    // Programs named like tar and its compressor, first on the search path
    // and in the working folder (a relative entry).
    const QString fake = fixture.root() + QStringLiteral("/fake");
    QDir().mkpath(fake);
    const QString marker = fake + QStringLiteral("/ran");
    for (const char* name : {"tar", "gzip"})
    {
        QFile script(fake + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Each script notes its own path in the marker and exits with 0, so a run of it would look
        // like success to PackDirectory; the marker is what gives it away.
        script.write("#!/bin/sh\necho \"$0\" >> '" + marker.toUtf8() + "'\nexit 0\n");
        script.close();
        // Without the execute permission a search would pass over the scripts and the test would
        // prove nothing.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray old_path = qgetenv("PATH");
    const QString old_folder = QDir::currentPath();
    qputenv("PATH", ".:" + QFile::encodeName(fake) + ":" + old_path);
    QDir::setCurrent(fake);

    const QString archive = fixture.root() + QStringLiteral("/backup.tar.gz");
    const bool packed = PackDirectory(archive, folder);

    // Folder and search path are put back before any check that can leave the test early, and
    // before the listing below, whose tar looks up its decompressor through PATH.
    QDir::setCurrent(old_folder);
    qputenv("PATH", old_path);
    EXPECT_TRUE(packed);
    EXPECT_FALSE(QFileInfo::exists(marker));
    QProcess list;
    list.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-tzf"), archive});
    ASSERT_TRUE(list.waitForFinished(10000));
    // Reading the entry back shows that a real archive was written, which the scripts would not
    // have done.
    EXPECT_TRUE(QString::fromUtf8(list.readAllStandardOutput()).contains(QStringLiteral("a.json")));
}
