// The suite's product adapter: installed settings, the update check, the
// release-notes choice, the setup download, the uninstaller and setup runs,
// and the user-data copy.
#include "recording_progress.h"
#include "update_fixture.h"

#include "upkeeper/product_mgr.h"
#include "upkeeper/slicer_update_product.h"
#include "upkeeper/update_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kyt;
using Kyt::Testing::RecordingProgress;
using Kyt::Testing::UpdateFixture;
using Kyt::Testing::waitFor;

namespace
{

// Puts the settings, descriptions, setup programs and markers on disk from which the tests start
// the product. Missing parent folders are created first, because opening a file for writing does
// not create them, and old content is cut off, so the same path can be written again within a
// test. A failed open is recorded as a fatal failure, but the ASSERT returns from this helper
// only: the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty bytes, so comparing the result with non-empty
// content also fails when the file is missing.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

//! The description as the server gave it, placed where a finished download puts it.
void placeDescription(const UpdateFixture& fixture, const QByteArray& description)
{
    writeFile(fixture.userDownloadDir() + QStringLiteral("/NewVersion.json"), description);
}

// Builds the text that a check would hand on to the later steps, with the version deciding both
// the server address and the local file name. With withDigest false, sha256 and size are left
// unset, which is how the tests describe an update that nobody can verify.
std::string offeredInfo(const UpdateFixture& fixture, const QString& version, bool withDigest = true)
{
    UpdateInfo info;
    info.name = QStringLiteral("VELMORA LUX");
    info.version = version;
    info.url = fixture.server.url(UpdateFixture::setupPath(version));
    // Deliberately not the fixture's uninstaller. The tests that expect the fixture's script in
    // the log thereby show that this field does not choose the program to start.
    info.uninst = QStringLiteral("/tmp/not-the-installed-uninstaller.sh");
    info.setup = fixture.downloadDir() + QLatin1Char('/') + version + QStringLiteral(".exe");
    if (withDigest)
    {
        info.sha256 = QString::fromLatin1(UpdateFixture::sha256Of(UpdateFixture::setupProgram()));
        info.size = QString::number(UpdateFixture::setupProgram().size());
    }
    return JsonToText(info.toJson()).toStdString();
}

//! The downloaded setup program of version, holding bytes.
QString placeSetup(const UpdateFixture& fixture, const QString& version, const QByteArray& bytes)
{
    const QString setup = fixture.downloadDir() + QLatin1Char('/') + version + QStringLiteral(".exe");
    writeFile(setup, bytes);
    return setup;
}

} // namespace

// A value ends at the second equals sign, so "executeprogram=C:/a=b/Slicer.exe" yields "C:/a".
// When a key is repeated the last line counts, here 1.2.4 over 1.2.3, and a line without an equals
// sign does no harm. The 2.0.0 in skipversion.ini replaces the 1.0 given in version.ini.
TEST(SlicerProduct, InitReadsKeysExactlyAndTheSkipFileWins)
{
    UpdateFixture fixture;
    fixture.writeVersionIni(QStringLiteral("version=1.2.3\n"
                                           "name = spaced\n"
                                           "executeprogram=C:/a=b/Slicer.exe\n"
                                           "skipversion=1.0\n"
                                           "language=de_DE\n"
                                           "novalue\n"
                                           "version=1.2.4\n"));
    writeFile(fixture.toolDir() + QStringLiteral("/skipversion.ini"), "skipversion=2.0.0");
    SlicerUpdateProduct product;
    EXPECT_EQ(product.init(), 0);
    EXPECT_EQ(product.installedRecord().version, QStringLiteral("1.2.4"));
    EXPECT_EQ(product.installedRecord().name, QString()) << "a key followed by a space matches nothing";
    EXPECT_EQ(product.installedRecord().executeprogram, QStringLiteral("C:/a"));
    EXPECT_EQ(product.installedRecord().skipversion, QStringLiteral("2.0.0"));

    QFile::remove(fixture.toolDir() + QStringLiteral("/version.ini"));
    SlicerUpdateProduct missing;
    EXPECT_EQ(missing.init(), 1);
    // Preset to "x" so that the test can tell an output that was cleared from one that was never
    // written: after a failed init the version must come back empty.
    std::string version = "x";
    std::string info;
    missing.GetProductInfo(version, info);
    EXPECT_EQ(version, "");
}

TEST(SlicerProduct, TheCheckComparesVersionsNumericallyAndHonoursASkipOnlyWhenAutomatic)
{
    // The parts of a version are compared as numbers: 1.10.0 is newer than 1.9.0 because 10 is
    // greater than 9, although as text it would sort lower. A release candidate ranks below its
    // release, and an empty installed version below 0.1. A skipped 1.10.0 is held back when
    // autoCheck is true, yet offered when the user asks.
    const struct
    {
        const char* installed;
        const char* offered;
        const char* skipped;
        bool autoCheck;
        bool offeredBack;
    } cases[] = {
        {"1.9.0", "1.10.0", "", false, true},  {"1.10.0", "1.9.0", "", false, false},
        {"1.10.0", "1.10.0", "", false, false}, {"1.9.0", "1.10.0", "1.10.0", true, false},
        {"1.9.0", "1.10.0", "1.10.0", false, true}, {"", "0.1", "", false, true},
        {"1.0.0", "1.0.0-rc1", "", false, false},   {"1.0.0-rc1", "1.0.0", "", false, true},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture(QString::fromLatin1(c.installed));
        writeFile(fixture.toolDir() + QStringLiteral("/skipversion.ini"), QByteArray("skipversion=") + c.skipped);
        placeDescription(fixture, UpdateFixture::description(QString::fromLatin1(c.offered),
                                                             fixture.server.url("/setup.exe"), QString()));
        SlicerUpdateProduct product;
        product.init();
        std::string newVersion;
        std::string info;
        // The check returns 0 whether or not there is something to offer. Callers have to look at
        // newVersion, which is empty when the offered version is not newer or is skipped.
        EXPECT_EQ(product.CheckUpdate(c.installed, newVersion, c.autoCheck, info, nullptr), 0);
        EXPECT_EQ(newVersion, c.offeredBack ? c.offered : "") << c.installed << " -> " << c.offered;
        if (c.offeredBack)
        {
            QJsonObject object;
            ASSERT_EQ(TextToJson(QString::fromStdString(info), object), 0);
            // The check fills in the path of the installed uninstaller, whatever the description
            // from the server says about it.
            EXPECT_EQ(object.value("uninst").toString(), fixture.uninstallerPath());
        }
    }
}

TEST(SlicerProduct, ABadVersionTextOrAnUnreadableDescriptionFailsTheCheck)
{
    UpdateFixture fixture;
    SlicerUpdateProduct product;
    product.init();
    std::string newVersion;
    std::string info;
    // CheckUpdate works on the description lying on disk and does not fetch one itself, so without
    // a preceding download it fails with 1.
    EXPECT_EQ(product.CheckUpdate("1.0", newVersion, false, info, nullptr), 1) << "no description on disk";

    placeDescription(fixture, "<html>proxy error</html>");
    EXPECT_NE(product.CheckUpdate("1.0", newVersion, false, info, nullptr), 0);

    // The version becomes part of a file name, as in "2.0.0.exe". Text with slashes and dots like
    // this one would lead out of the download folder, so it must fail the check, although its
    // leading 9.0 is newer than 1.0.
    placeDescription(fixture, UpdateFixture::description(QStringLiteral("9.0/../../../evil"),
                                                         fixture.server.url("/setup.exe"), QString()));
    EXPECT_NE(product.CheckUpdate("1.0", newVersion, false, info, nullptr), 0);
    EXPECT_EQ(newVersion, "");

    // Newer by every measure, but too long to name the setup program's file.
    placeDescription(fixture, UpdateFixture::description(QString(301, QLatin1Char('9')),
                                                         fixture.server.url("/setup.exe"), QString()));
    EXPECT_NE(product.CheckUpdate("1.0", newVersion, false, info, nullptr), 0);
    EXPECT_EQ(newVersion, "");
}

TEST(SlicerProduct, ReleaseNotesComeFromTheEntryOfTheLanguage)
{
    UpdateFixture fixture;
    fixture.server.setFile(QStringLiteral("/notes/zh.json"), "{\"zh\": 1}");
    fixture.server.setFile(QStringLiteral("/notes/en.json"), "{\"en\": 1}");
    // The release notes are given as entries separated by semicolons, each a language, a colon and
    // an address. The addresses contain colons of their own, so only the first colon of an entry
    // ends the language.
    placeDescription(fixture, UpdateFixture::description(QStringLiteral("2.0.0"), fixture.server.url("/setup.exe"),
                                                         QStringLiteral("en_US:%1;zh_CN:%2")
                                                             .arg(fixture.server.url("/notes/en.json"),
                                                                  fixture.server.url("/notes/zh.json"))));
    SlicerUpdateProduct product;
    product.init();
    std::string newVersion;
    std::string info;
    ASSERT_EQ(product.CheckUpdate("1.0.0", newVersion, false, info, nullptr), 0);

    RecordingProgress progress;
    // A return of 0 says only that the request was accepted. The outcome follows as a status once
    // the event loop has run, with 1 for success and -1 for failure, which is why the tests wait
    // before they look at the code.
    EXPECT_EQ(product.DownloadLogJson("zh_CN", &progress), 0);
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
    EXPECT_EQ(progress.lastCode(), 1);
    EXPECT_EQ(readFile(fixture.userDownloadDir() + QStringLiteral("/NewVersionUpdate.json")), "{\"zh\": 1}");

    RecordingProgress none;
    EXPECT_EQ(product.DownloadLogJson("ja_JP", &none), 0);
    // The condition is never true, so this uses up the whole limit of 200 and gives a stray report
    // or request time to show up. A language without an entry is no error: the call returns 0 and
    // no status follows. The single request counted below is the one for zh_CN.
    waitFor([] { return false; }, 200);
    EXPECT_FALSE(none.hasStatus());
    EXPECT_EQ(fixture.server.requests().size(), 1);
}

TEST(SlicerProduct, ASetupProgramAlreadyOnDiskIsReportedDoneAtOnce)
{
    UpdateFixture fixture;
    SlicerUpdateProduct product;
    product.init();
    const QString target = placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
    RecordingProgress progress;
    std::string info = offeredInfo(fixture, QStringLiteral("2.0.0"));
    // The file on disk matches the digest in info, so the reports, one update of 100 and one
    // status of 1, arrive before the call returns. That is why the test looks at them without
    // waiting, and why the server sees no request.
    EXPECT_EQ(product.PrepareInstallation(target.toStdString(), "2.0.0", &progress, info), 0);
    ASSERT_EQ(progress.updates.size(), 1u);
    EXPECT_FLOAT_EQ(progress.updates.front(), 100.0f);
    ASSERT_EQ(progress.statuses.size(), 1u);
    EXPECT_EQ(progress.lastCode(), 1);
    EXPECT_TRUE(fixture.server.requests().isEmpty());
    QJsonObject object;
    ASSERT_EQ(TextToJson(QString::fromStdString(info), object), 0);
    EXPECT_EQ(object.value("setup").toString(), target);
}

TEST(SlicerProduct, ADownloadLogOfAnotherTargetStartsFromTheBeginning)
{
    UpdateFixture fixture;
    fixture.publish(QStringLiteral("2.0.0"));
    SlicerUpdateProduct product;
    product.init();
    const QString target = fixture.downloadDir() + QStringLiteral("/2.0.0.exe");
    // The log holds the path of its target on the first line and the number of bytes received on
    // the second. Here it belongs to 1.5.0.exe, while the ten bytes written next lie under the
    // temporary name of 2.0.0.exe. Resuming at 10 would join the new download to bytes of unknown
    // origin.
    writeFile(fixture.downloadDir() + QStringLiteral("/download.log"),
              fixture.downloadDir().toUtf8() + "/1.5.0.exe\n10");
    writeFile(target + QStringLiteral("_tmp"), "0123456789");
    RecordingProgress progress;
    std::string info = offeredInfo(fixture, QStringLiteral("2.0.0"));
    ASSERT_EQ(product.PrepareInstallation(target.toStdString(), "2.0.0", &progress, info), 0);
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
    EXPECT_EQ(progress.lastCode(), 1);
    // An empty range means that the whole file was requested from byte 0. The comparison after it
    // shows that none of the ten old digits ended up in the result.
    EXPECT_TRUE(fixture.server.requests().last().range.isEmpty());
    EXPECT_EQ(readFile(target), UpdateFixture::setupProgram());
}

TEST(SlicerProduct, ASetupAddressOffTheUpdateServerIsNeverFetched)
{
    UpdateFixture fixture;
    SlicerUpdateProduct product;
    product.init();
    UpdateInfo offered;
    offered.version = QStringLiteral("2.0.0");
    offered.url = QStringLiteral("http://downloads.elsewhere.example/setup.exe");
    std::string info = JsonToText(offered.toJson()).toStdString();
    RecordingProgress progress;
    const QString target = fixture.downloadDir() + QStringLiteral("/2.0.0.exe");
    // The refusal is no error of the call itself: it still returns 0, and the -1 comes later as a
    // status, as for a download that failed.
    ASSERT_EQ(product.PrepareInstallation(target.toStdString(), "2.0.0", &progress, info), 0);
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
    EXPECT_EQ(progress.lastCode(), -1);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(SlicerProduct, TheUninstallerIsTheInstalledOneStartedWithItsArgumentsAndJudgedByTheMarker)
{
    UpdateFixture fixture;
    fixture.publish(QStringLiteral("2.0.0"));
    SlicerUpdateProduct product;
    product.init();
    placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
    // The uninstaller removes this marker when it succeeds. The step is judged by that: marker
    // gone gives 1, marker still there gives -1. It therefore has to exist before each run.
    writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerDownloadSetupFinished, "{}");
    RecordingProgress progress;
    // Uninstall takes this string by reference but leaves it alone; the preset text would reveal
    // any write, even of an empty string.
    std::string output = "untouched";
    EXPECT_EQ(product.Uninstall(offeredInfo(fixture, QStringLiteral("2.0.0")), &progress, output), 0);
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
    EXPECT_EQ(output, "untouched");
    ASSERT_EQ(progress.statuses.size(), 1u);
    EXPECT_EQ(progress.lastCode(), 1);
    const QString folder = QFileInfo(fixture.uninstallerPath()).absolutePath();
    // Comparing with a list of one entry also proves that the script ran exactly once. The last
    // argument is the folder of the installed uninstaller, taken from its own path and not from
    // the uninst field of the offered info.
    EXPECT_EQ(fixture.scriptLog(), QStringList{QStringLiteral("uninstall -Mode=update _?=") + folder});
    EXPECT_FALSE(QFileInfo::exists(fixture.mainProgramPath())) << "the old version is gone";

    // A failing uninstaller leaves its marker: the step failed.
    writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerDownloadSetupFinished, "{}");
    // The script inherits this from the test process when it is started, which may be after
    // Uninstall has returned. The variable must therefore stay set until the status has arrived,
    // and be removed afterwards so that later uninstallers succeed again.
    qputenv("UPKEEPER_TEST_FAIL_UNINSTALL", "1");
    RecordingProgress failed;
    product.Uninstall(offeredInfo(fixture, QStringLiteral("2.0.0")), &failed, output);
    ASSERT_TRUE(waitFor([&] { return failed.hasStatus(); }));
    qunsetenv("UPKEEPER_TEST_FAIL_UNINSTALL");
    EXPECT_EQ(failed.lastCode(), -1);
}

TEST(SlicerProduct, AnUninstallerThatAsksReadsTheEndOfInputAndGoesOn)
{
    UpdateFixture fixture;
    fixture.publish(QStringLiteral("2.0.0"));
    SlicerUpdateProduct product;
    product.init();
    placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
    writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerDownloadSetupFinished, "{}");
    qputenv("UPKEEPER_TEST_UNINSTALL_PROMPT", "1");
    RecordingProgress progress;
    std::string output;
    product.Uninstall(offeredInfo(fixture, QStringLiteral("2.0.0")), &progress, output);
    // The result is kept so that the variable can be unset before the assertion, which leaves the
    // test on failure. Otherwise one timeout would make the uninstallers of all later tests in
    // this process prompt as well.
    const bool ended = waitFor([&] { return progress.hasStatus(); }, 10000);
    qunsetenv("UPKEEPER_TEST_UNINSTALL_PROMPT");
    ASSERT_TRUE(ended) << "the uninstaller waits for an answer nobody gives";
    EXPECT_EQ(progress.lastCode(), 1);
}

TEST(SlicerProduct, SettingsFilesThatArePipesAreNotWaitedOn)
{
    UpdateFixture fixture;
    for (const char* name : {"version.ini", "skipversion.ini"})
    {
        const QString path = fixture.toolDir() + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(path);
        // Opening a named pipe for reading blocks until some process opens it for writing, and
        // here none does. A plain open in init would thus hang the test forever instead of failing
        // it.
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        SlicerUpdateProduct product;
        EXPECT_EQ(product.init(), 1) << name;
        QFile::remove(path);
    }
    const QString description = fixture.userDownloadDir() + QStringLiteral("/NewVersion.json");
    // mkfifo does not create missing folders, so the download folder has to exist first.
    QDir().mkpath(fixture.userDownloadDir());
    ASSERT_EQ(mkfifo(QFile::encodeName(description).constData(), 0600), 0);
    UpdateInfo info;
    EXPECT_EQ(ReadUpdateDescription(description, QStringLiteral("VELMORA LUX"), info), 1);
}

TEST(SlicerProduct, NothingIsUninstalledUnlessTheSetupProgramIsThePublishedOne)
{
    const QByteArray good = UpdateFixture::setupProgram();
    const struct
    {
        const char* name;
        const char* onDisk; // nullptr: no setup program at all
        bool withDigest;
        const char* listed; // the local trusted list's bytes for "2.0.0.exe"; nullptr: not listed
        bool uninstalls;
    } cases[] = {
        {"no setup program, only the marker", nullptr, true, nullptr, false},
        {"a corrupted setup program", "#!/bin/sh\nexit 0\n", true, nullptr, false},
        {"the right bytes but no published digest", "", false, nullptr, false},
        {"the local list names other bytes", "", true, "other bytes", false},
        {"the right bytes, not on the local list", "", true, nullptr, true},
        {"the right bytes, on the local list", "", true, "", true},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture;
        fixture.publish(QStringLiteral("2.0.0"));
        SlicerUpdateProduct product;
        product.init();
        QString setup;
        if (c.onDisk != nullptr)
        {
            // Text with content is written to disk as it stands, while text whose first character
            // is already the terminator selects the true setup program. The listed column below
            // follows the same rule for the bytes whose digest goes on the list.
            setup = placeSetup(fixture, QStringLiteral("2.0.0"), *c.onDisk ? QByteArray(c.onDisk) : good);
        }
        if (c.listed != nullptr)
        {
            fixture.trust(QStringLiteral("2.0.0.exe"), *c.listed ? QByteArray(c.listed) : good);
        }
        // Present in every row, even where there is no setup program. The marker alone must not
        // lead to an uninstall, since the user would then lose the old version with nothing to
        // replace it.
        writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerDownloadSetupFinished, "{}");
        RecordingProgress progress;
        std::string output;
        product.Uninstall(offeredInfo(fixture, QStringLiteral("2.0.0"), c.withDigest), &progress, output);
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); })) << c.name;
        EXPECT_EQ(progress.lastCode(), c.uninstalls ? 1 : -1) << c.name;
        // The status alone could be wrong, so two traces on disk have to agree with it: the
        // script's log and the main program, which disappears only when the uninstaller has really
        // run.
        EXPECT_EQ(fixture.scriptLog().isEmpty(), ! c.uninstalls) << c.name;
        EXPECT_EQ(QFileInfo::exists(fixture.mainProgramPath()), ! c.uninstalls) << c.name;
        if (! c.uninstalls && ! setup.isEmpty())
        {
            // A refused setup program is deleted, even one with the right bytes whose digest was
            // not published. If it stayed, the next attempt would find the same file again instead
            // of downloading a new one.
            EXPECT_FALSE(QFileInfo::exists(setup)) << c.name << ": a setup program that failed is not kept";
        }
    }
}

TEST(SlicerProduct, AnInstalledTrustedListMustVouchForTheUninstaller)
{
    enum class List
    {
        NamesIt,
        NamesOthers,
        None,
    };
    // A missing list and a list without the entry are different cases. With no list installed
    // there is nothing to compare with and the uninstaller runs, even the altered one in the last
    // row. As soon as a list exists, it must name the uninstaller with the matching digest.
    const struct
    {
        const char* name;
        List list;
        bool tampered;
        bool runs;
    } cases[] = {
        {"listed and unchanged", List::NamesIt, false, true},
        {"changed after it was listed", List::NamesIt, true, false},
        {"a list that does not name it", List::NamesOthers, false, false},
        {"no list installed", List::None, true, true},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture; // lists the uninstaller
        fixture.publish(QStringLiteral("2.0.0"));
        if (c.list != List::NamesIt)
        {
            // The fixture has already listed its uninstaller, so that list goes in both other
            // cases. NamesOthers then gets a new list holding only other.exe, while None is left
            // without a file.
            QFile::remove(fixture.trustedDigestFile());
        }
        if (c.list == List::NamesOthers)
        {
            fixture.trust(QStringLiteral("other.exe"), "x");
        }
        if (c.tampered)
        {
            QFile uninstaller(fixture.uninstallerPath());
            ASSERT_TRUE(uninstaller.open(QIODevice::Append));
            // The extra line changes the digest but leaves a script that still works, so a refusal
            // can only come from the comparison with the list and not from a program that fails to
            // run.
            uninstaller.write("echo tampered\n");
        }
        SlicerUpdateProduct product;
        product.init();
        placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
        writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerDownloadSetupFinished, "{}");
        RecordingProgress progress;
        std::string output;
        product.Uninstall(offeredInfo(fixture, QStringLiteral("2.0.0")), &progress, output);
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); })) << c.name;
        EXPECT_EQ(progress.lastCode(), c.runs ? 1 : -1) << c.name;
        EXPECT_EQ(fixture.scriptLog().size(), c.runs ? 1 : 0) << c.name;
    }
}

TEST(SlicerProduct, AProgramPutInPlaceOfTheCheckedOneWhileTheServerIsAskedIsNotStarted)
{
    // All this script does is write to the log, so an empty log at the end proves that it was
    // never started.
    const QByteArray swapped = "#!/bin/sh\necho swapped >> \"$UPKEEPER_COMMON_APPDATA/scripts.log\"\n";
    // The uninstaller, vouched for by the trusted list, and the setup
    // program, checked against the published digest, are each replaced
    // right after the check, while the description is fetched again.
    for (const bool uninstall : {true, false})
    {
        UpdateFixture fixture;
        fixture.publish(QStringLiteral("2.0.0"));
        SlicerUpdateProduct product;
        product.init();
        const QString setup = placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
        // Each step looks for the marker of the step before it: the uninstaller runs after a
        // finished download, the setup program after a finished uninstall.
        writeFile(fixture.statusDir() + QLatin1Char('/') +
                      (uninstall ? MarkerDownloadSetupFinished : MarkerUninstallFinished),
                  "{}");
        RecordingProgress progress;
        std::string output;
        if (uninstall)
        {
            product.Uninstall(offeredInfo(fixture, QStringLiteral("2.0.0")), &progress, output);
        }
        else
        {
            product.Install(offeredInfo(fixture, QStringLiteral("2.0.0")), std::string(), &progress);
        }
        // Both calls return while the description is still being fetched, and that fetch needs the
        // event loop. Nothing runs the loop between here and waitFor, so the replacement below
        // falls reliably between the check and the start.
        ASSERT_FALSE(progress.hasStatus()) << "the server is asked first";
        const QString replaced = uninstall ? fixture.uninstallerPath() : setup;
        writeFile(replaced + QStringLiteral(".new"), swapped);
        // Renaming puts a different file at the path in one step and leaves the checked file
        // itself unchanged. A product that only kept the old file open and compared that again
        // would not notice, because the path now leads to another program.
        ASSERT_EQ(::rename(QFile::encodeName(replaced + QStringLiteral(".new")).constData(),
                           QFile::encodeName(replaced).constData()),
                  0);
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); })) << uninstall;
        EXPECT_EQ(progress.lastCode(), -1) << uninstall;
        EXPECT_TRUE(fixture.scriptLog().isEmpty()) << fixture.scriptLog().join('\n').toStdString();
        // The refusal has to come before the uninstall is recorded as started, or a later start
        // would find an update that seems to have been interrupted halfway.
        EXPECT_FALSE(QFileInfo::exists(fixture.statusDir() + QLatin1Char('/') + MarkerUninstallStarted));
    }
}

TEST(SlicerProduct, TheSetupProgramRunsAsACopyNobodyElseCanChange)
{
    UpdateFixture fixture;
    // Records the folder it runs from, who may write it, and the folder it runs in.
    const QByteArray program = "#!/bin/sh\nd=$(dirname \"$0\")\n"
                               "echo \"$d|$(stat -c %a \"$d\")|$(stat -c %u \"$d\")|$(pwd)\" >> "
                               "\"$UPKEEPER_COMMON_APPDATA/scripts.log\"\n"
                               "rm -f \"$UPKEEPER_COMMON_APPDATA/VELMORATOOL/VELMORA LUX/Status/UninstallFinsh.json\"\n";
    const QString url = fixture.server.url(UpdateFixture::setupPath(QStringLiteral("2.0.0")));
    // The product asks the server again before it runs a program. The published description must
    // therefore carry the digest and size of this special script, and not those of the fixture's
    // standard setup program.
    fixture.server.setFile(QStringLiteral("/velmora_windows/updateTest.json"),
                           UpdateFixture::description(QStringLiteral("2.0.0"), url, QString(),
                                                      UpdateFixture::sha256Of(program),
                                                      QByteArray::number(program.size())));
    SlicerUpdateProduct product;
    product.init();
    const QString setup = placeSetup(fixture, QStringLiteral("2.0.0"), program);
    writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerUninstallFinished, "{}");
    QJsonObject info;
    ASSERT_EQ(TextToJson(QString::fromStdString(offeredInfo(fixture, QStringLiteral("2.0.0"))), info), 0);
    // offeredInfo describes the standard setup program, so both values are replaced to match the
    // script on disk and the description on the server.
    info.insert("sha256", QString::fromLatin1(UpdateFixture::sha256Of(program)));
    info.insert("size", QString::number(program.size()));
    // Twice: what the first run left in the private folder is no hindrance.
    for (int run = 0; run < 2; ++run)
    {
        RecordingProgress progress;
        product.Install(JsonToText(info).toStdString(), std::string(), &progress);
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
        EXPECT_EQ(progress.lastCode(), 1);
        // The script deletes this marker as its last act, which is what makes the run count as a
        // success. It is put back so that the second run finds the same starting point.
        writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerUninstallFinished, "{}");
    }
    const QStringList log = fixture.scriptLog();
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    // The fields are, in order, the folder of the running copy, the permissions of that folder,
    // its owner and the working directory.
    const QStringList words = log[0].split('|');
    ASSERT_EQ(words.size(), 4) << log[0].toStdString();
    EXPECT_NE(words[0], fixture.downloadDir()) << "not the shared folder's file";
    // With 700 only the owner can enter or change the folder, and the owner is the account running
    // the test. No other account can then exchange the copy between its check and its start.
    EXPECT_EQ(words[1], QStringLiteral("700"));
    EXPECT_EQ(words[2], QString::number(geteuid()));
    EXPECT_EQ(words[3], fixture.downloadDir()) << "it runs in its own folder as ever";
    EXPECT_TRUE(QDir(words[0]).isEmpty()) << "the copy goes once it has ended";
    EXPECT_TRUE(QFileInfo::exists(setup)) << "the downloaded one stays";

    // A tool killed while its copy ran leaves the copy to the next start
    // after the program has ended.
    const QString left = words[0] + QStringLiteral("/2.0.0.exe");
    // Recreates what a killed tool leaves behind: a copy in the private folder that nobody waits
    // for any more.
    writeFile(left, program);
    const int orphan = ::open(QFile::encodeName(fixture.toolDir() + QStringLiteral("/Programs.lock")).constData(),
                              O_RDONLY | O_CLOEXEC);
    ASSERT_GE(orphan, 0);
    // Plays the program that outlived its tool. An flock belongs to the open file and not to the
    // process, so this lock also conflicts with the one that a product in the same process tries
    // to take.
    ASSERT_EQ(flock(orphan, LOCK_EX), 0);
    // The cleaning up is part of init. While the lock is held the copy may still be in use and has
    // to stay.
    SlicerUpdateProduct().init();
    EXPECT_TRUE(QFileInfo::exists(left)) << "still running";
    ::close(orphan);
    // Closing the descriptor released the lock, so the next init takes the program for ended and
    // removes its copy.
    SlicerUpdateProduct().init();
    EXPECT_FALSE(QFileInfo::exists(left));
}

TEST(SlicerProduct, TheProgramLockCanBeTakenByEveryAccountWhateverTheUmask)
{
    UpdateFixture fixture;
    fixture.publish(QStringLiteral("2.0.0"));
    SlicerUpdateProduct product;
    product.init();
    placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
    writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerDownloadSetupFinished, "{}");
    // The lock stays once made: one only its maker could open would keep the
    // tools of every other account from updating the shared installation.
    const mode_t before = umask(077);
    RecordingProgress progress;
    std::string output;
    product.Uninstall(offeredInfo(fixture, QStringLiteral("2.0.0")), &progress, output);
    const bool ended = waitFor([&] { return progress.hasStatus(); });
    // The umask belongs to the whole process. It is restored before the assertion can leave the
    // test, as otherwise files created by later tests would lose their permissions for group and
    // others.
    umask(before);
    ASSERT_TRUE(ended);
    EXPECT_EQ(progress.lastCode(), 1);
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(fixture.toolDir() + QStringLiteral("/Programs.lock")).constData(), &info), 0);
    // 0044 are the read bits of group and others, and both must be set. With the umask of 077 a
    // file created with 0644 ends up as 0600, which gives 0 here. Reading is enough for the other
    // accounts, since flock works on a descriptor opened read-only.
    EXPECT_EQ(info.st_mode & 0044, 0044u) << std::oct << info.st_mode;
}

TEST(SlicerProduct, AnotherToolLookingAtTheProgramLockNeitherStopsAProgramNorPassesForOne)
{
    UpdateFixture fixture;
    fixture.publish(QStringLiteral("2.0.0"));
    placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
    writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerDownloadSetupFinished, "{}");
    // Another tool (a "--start" of another session) asks whether an update
    // program runs just as this one looks, or starts its program.
    const QByteArray lockPath = QFile::encodeName(fixture.toolDir() + QStringLiteral("/Programs.lock"));
    // Created if need be, because no product has been set up in this fixture yet.
    const int looking = ::open(lockPath.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(looking, 0);
    // A shared lock stands for a look, an exclusive one for a running program. Shared locks do not
    // exclude each other, so the manager's own look succeeds beside this one and must report that
    // nothing runs.
    ASSERT_EQ(flock(looking, LOCK_SH | LOCK_NB), 0);
    {
        auto product = std::make_shared<SlicerUpdateProduct>();
        product->init();
        ProductMgr manager;
        manager.Init(product, std::make_shared<SlicerProductData>());
        EXPECT_FALSE(manager.UpdateProgramRuns()) << "two looks at once are no program";
    }
    // The other tool's look ends a moment after this one starts its program.
    std::thread ends([looking] {
        // For about 30 milliseconds an exclusive lock cannot be had. A start that falls into this
        // time has to outlast the look instead of giving up with -1, as it would for a real
        // program.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::close(looking);
    });
    SlicerUpdateProduct product;
    product.init();
    RecordingProgress progress;
    std::string output;
    product.Uninstall(offeredInfo(fixture, QStringLiteral("2.0.0")), &progress, output);
    const bool ended = waitFor([&] { return progress.hasStatus(); });
    // Joined before the assertion: if that left the test while the thread was still joinable, the
    // thread's destructor would end the whole process.
    ends.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(progress.lastCode(), 1);
    EXPECT_EQ(fixture.scriptLog().size(), 1);
}

TEST(SlicerProduct, OnlyTheVerifiedSetupProgramOfTheVersionIsStarted)
{
    UpdateFixture fixture;
    fixture.publish(QStringLiteral("2.0.0"));
    SlicerUpdateProduct product;
    product.init();
    writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerUninstallFinished, "{}");
    // The added comment line keeps the script runnable and changes only its digest, so nothing but
    // the verification can stop it.
    const QString setup = placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram() + "# changed\n");
    QJsonObject info;
    ASSERT_EQ(TextToJson(QString::fromStdString(offeredInfo(fixture, QStringLiteral("2.0.0"))), info), 0);

    RecordingProgress changed;
    product.Install(JsonToText(info).toStdString(), std::string(), &changed);
    ASSERT_TRUE(waitFor([&] { return changed.hasStatus(); }));
    EXPECT_EQ(changed.lastCode(), -1);
    EXPECT_FALSE(QFileInfo::exists(setup)) << "a setup program that changed is not kept";

    // The refused file was deleted, so a good one is put back. The next refusal can then only be
    // due to the path that info names.
    placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
    QJsonObject elsewhere = info;
    // Points to a real program that could be started, but not to the setup program of this
    // version. Install must reject the path, although a verified file lies at the expected place.
    elsewhere.insert("setup", fixture.uninstallerPath());
    RecordingProgress named;
    product.Install(JsonToText(elsewhere).toStdString(), std::string(), &named);
    ASSERT_TRUE(waitFor([&] { return named.hasStatus(); }));
    EXPECT_EQ(named.lastCode(), -1);
    EXPECT_TRUE(fixture.scriptLog().isEmpty()) << fixture.scriptLog().join('\n').toStdString();
    // Neither refusal uses up the marker, so the user can try again without uninstalling a second
    // time. The third attempt below relies on this and does not write it anew.
    EXPECT_TRUE(QFileInfo::exists(fixture.statusDir() + QLatin1Char('/') + MarkerUninstallFinished));

    RecordingProgress verified;
    product.Install(JsonToText(info).toStdString(), std::string(), &verified);
    ASSERT_TRUE(waitFor([&] { return verified.hasStatus(); }));
    EXPECT_EQ(verified.lastCode(), 1);
    EXPECT_EQ(fixture.scriptLog(), QStringList{QStringLiteral("install -Mode=update Administrator")});
}

TEST(SlicerProduct, TheTrustedListIsConsultedByEveryNameOfTheSetupProgram)
{
    const QByteArray otherBuild = UpdateFixture::setupProgram() + "# another build\n";
    // The names sha256sum prints: the published name, the local one, the path,
    // the published file where the administrator kept it; an escaped line of
    // sha256sum names a path with a backslash.
    const struct
    {
        const char* name; // "%1" stands for the local path
        bool escaped;
    } names[] = {{"VELMORA_LUX_2.0.0.exe", false}, {"2.0.0.exe", false},
                 {"%1", false}, {"VELMORA_LUX_2.0.0.exe", true},
                 {"./VELMORA_LUX_2.0.0.exe", false}, {"/srv/releases/VELMORA_LUX_2.0.0.exe", false},
                 {"C:\\\\releases\\\\VELMORA_LUX_2.0.0.exe", true}};
    // In the last row four backslashes in the source are two in the list, and the escaping of
    // sha256sum makes those one, so the name is C:\releases\VELMORA_LUX_2.0.0.exe. Only the part
    // after the last separator agrees with the published name, whichever kind of slash is used.
    for (const auto& listed : names)
    {
        UpdateFixture fixture;
        SlicerUpdateProduct product;
        product.init();
        writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerUninstallFinished, "{}");
        const QString setup = placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
        const QString name = QString::fromLatin1(listed.name).arg(setup);
        SCOPED_TRACE(name.toStdString() + (listed.escaped ? " (escaped)" : ""));
        QFile list(fixture.trustedDigestFile());
        // Appending keeps the fixture's entry for the uninstaller, so the list differs from a
        // normal one only by the new line.
        ASSERT_TRUE(list.open(QIODevice::Append));
        // A line is the digest, two spaces and the name; a backslash in front of the digest marks
        // the name as escaped. The digest is that of another build, so a name that is recognised
        // leads to a refusal, while one that is overlooked would not count against the program.
        list.write((listed.escaped ? "\\" : "") + UpdateFixture::sha256Of(otherBuild) + "  " + name.toUtf8() + "\n");
        list.close();

        RecordingProgress refused;
        product.Install(offeredInfo(fixture, QStringLiteral("2.0.0")), std::string(), &refused);
        ASSERT_TRUE(waitFor([&] { return refused.hasStatus(); }));
        EXPECT_EQ(refused.lastCode(), -1);
        EXPECT_TRUE(fixture.scriptLog().isEmpty()) << "a setup program the list disowns never runs";
    }

    // Listed with its own digest under its published name, it runs.
    UpdateFixture fixture;
    SlicerUpdateProduct product;
    product.init();
    writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerUninstallFinished, "{}");
    placeSetup(fixture, QStringLiteral("2.0.0"), UpdateFixture::setupProgram());
    // The counterpart to the loop: a product that refused every listed setup program would pass
    // all the rows above, but fail here.
    fixture.trust(QStringLiteral("VELMORA_LUX_2.0.0.exe"), UpdateFixture::setupProgram());
    RecordingProgress verified;
    product.Install(offeredInfo(fixture, QStringLiteral("2.0.0")), std::string(), &verified);
    ASSERT_TRUE(waitFor([&] { return verified.hasStatus(); }));
    EXPECT_EQ(verified.lastCode(), 1);
}

TEST(SlicerProduct, ASetupProgramIsDownloadedOnlyForADescriptionWithItsDigest)
{
    const struct
    {
        const char* name;
        UpdateFixture::Published published;
        const char* size; // what the description says instead of the true size; nullptr: the true one
        int code;
    } cases[] = {
        {"digest", UpdateFixture::Published::Digest, nullptr, 1},
        {"no digest", UpdateFixture::Published::NoDigest, nullptr, -1},
        {"wrong digest", UpdateFixture::Published::WrongDigest, nullptr, -1},
        // With a body without end: nothing is written for it, and nothing is kept.
        {"a size beyond any setup program", UpdateFixture::Published::Digest, "100000000000", -1},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("2.0.0"), c.published);
        if (c.size != nullptr)
        {
            // Replaces the description just published. The digest stays correct and only the size
            // becomes 100000000000, so the refusal has to come from the size alone.
            fixture.server.setFile(QStringLiteral("/velmora_windows/updateTest.json"),
                                   UpdateFixture::description(
                                       QStringLiteral("2.0.0"), fixture.server.url(UpdateFixture::setupPath("2.0.0")),
                                       QString(), UpdateFixture::sha256Of(UpdateFixture::setupProgram()), c.size));
            fixture.server.setBehaviour(UpdateFixture::setupPath(QStringLiteral("2.0.0")),
                                        Testing::UpdateServer::Behaviour::EndlessBody);
        }
        SlicerUpdateProduct product;
        product.init();
        // The description as the server publishes it.
        RecordingProgress fetched;
        // CheckUpdate reads the description from disk, so the download has to be finished before
        // the check is called.
        product.DownloadJson(&fetched);
        ASSERT_TRUE(waitFor([&] { return fetched.hasStatus(); })) << c.name;
        std::string version;
        std::string info;
        ASSERT_EQ(product.CheckUpdate("1.0.0", version, false, info, nullptr), 0) << c.name;
        EXPECT_EQ(version, "2.0.0") << c.name << ": the version is offered whatever its digest";

        const QString target = fixture.downloadDir() + QStringLiteral("/2.0.0.exe");
        RecordingProgress progress;
        ASSERT_EQ(product.PrepareInstallation(target.toStdString(), version, &progress, info), 0) << c.name;
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); })) << c.name;
        EXPECT_EQ(progress.lastCode(), c.code) << c.name;
        EXPECT_EQ(QFileInfo::exists(target), c.code == 1) << c.name;
        const int setupRequests = static_cast<int>(std::count_if(
            fixture.server.requests().begin(), fixture.server.requests().end(),
            [](const auto& request) { return request.path == UpdateFixture::setupPath(QStringLiteral("2.0.0")); }));
        // The conditional applies to the whole condition before it. A missing digest or an
        // impossible size is known from the description, so the setup program is not requested at
        // all. A wrong digest shows only once the bytes have arrived, which costs one request.
        EXPECT_EQ(setupRequests, c.published == UpdateFixture::Published::NoDigest || c.size != nullptr ? 0 : 1)
            << c.name;
        // The partial file has to go in every case: renamed or removed after a full download, and
        // never left behind by one that was refused.
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("_tmp"))) << c.name;
    }
}

TEST(SlicerProduct, InfoThatIsNotJsonReportsNothingAndFails)
{
    UpdateFixture fixture;
    SlicerUpdateProduct product;
    RecordingProgress progress;
    std::string info = "not json";
    std::string output;
    // Text that cannot be parsed fails at once with 1 and without a status. A caller must take
    // this return as the final answer, unlike a 0, after which it has to wait for the report.
    EXPECT_EQ(product.PrepareInstallation("/tmp/x.exe", "1", &progress, info), 1);
    EXPECT_EQ(product.Uninstall(info, &progress, output), 1);
    EXPECT_EQ(product.Install(info, std::string(), &progress), 1);
    EXPECT_FALSE(progress.hasStatus());
}

TEST(SlicerData, ExportCopiesTheDatabaseAndSettingsOverwritingTheTarget)
{
    UpdateFixture fixture;
    SlicerProductData data;
    EXPECT_EQ(data.dataFolder(), fixture.userDataDir());
    writeFile(fixture.userDataDir() + QStringLiteral("/localdb/index.json"), "{\"new\": 1}");
    writeFile(fixture.userDataDir() + QStringLiteral("/localdb/machines/a.json"), "{}");
    writeFile(fixture.userDataDir() + QStringLiteral("/config.json"), "{\"language\": 2}");
    const QString target = fixture.root() + QStringLiteral("/export");
    writeFile(target + QStringLiteral("/index.json"), "{\"old\": 1}");

    // The content of localdb goes straight into the target and config.json beside it, so
    // localdb/machines/a.json becomes machines/a.json. An index.json already there is replaced,
    // and the call works without a progress object.
    EXPECT_EQ(data.Export(ExportInfo(), target.toStdString(), nullptr), 0);
    EXPECT_EQ(readFile(target + QStringLiteral("/index.json")), "{\"new\": 1}");
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/machines/a.json")));
    EXPECT_EQ(readFile(target + QStringLiteral("/config.json")), "{\"language\": 2}");
}

TEST(SlicerData, CopyingAMissingFolderOnlyCreatesTheTarget)
{
    UpdateFixture fixture;
    const QString target = fixture.root() + QStringLiteral("/copy");
    // A missing source counts as an empty one: the copy succeeds and the target exists afterwards,
    // so callers cannot tell the two apart by the result.
    EXPECT_TRUE(CopyDirectory(fixture.root() + QStringLiteral("/none"), target, true));
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(QDir(target).isEmpty());
}

TEST(UpdateDescription, FieldsOfOtherTypesReadAsTextAndAMissingProductChangesNothing)
{
    UpdateFixture fixture;
    const QString path = fixture.root() + QStringLiteral("/d.json");
    writeFile(path, R"({"Product_info": {"VELMORA LUX": {"version": 2, "url": true, "meta": {"a": 1}}}})");
    UpdateInfo info;
    info.name = QStringLiteral("kept");
    // Numbers and booleans turn into their text, 2 into "2" and true into "true", while an object
    // becomes empty text. None of these makes the read fail.
    EXPECT_EQ(ReadUpdateDescription(path, QStringLiteral("VELMORA LUX"), info), 0);
    EXPECT_EQ(info.version, QStringLiteral("2"));
    EXPECT_EQ(info.url, QStringLiteral("true"));
    EXPECT_EQ(info.meta, QString());
    EXPECT_EQ(info.name, QString()) << "the entry replaces the whole record";

    UpdateInfo other;
    other.version = QStringLiteral("1.0");
    // A product that the description does not name gives 0, just like one that was found, and the
    // record keeps its values. Only a description that cannot be read gives 1.
    EXPECT_EQ(ReadUpdateDescription(path, QStringLiteral("OTHER"), other), 0);
    EXPECT_EQ(other.version, QStringLiteral("1.0"));
    EXPECT_EQ(ReadUpdateDescription(fixture.root() + QStringLiteral("/none.json"), QStringLiteral("X"), other), 1);

    // A record without the setup program's digest writes no such keys, as older descriptions have none.
    const QJsonObject written = other.toJson();
    EXPECT_FALSE(written.contains(QStringLiteral("sha256")));
    EXPECT_FALSE(written.contains(QStringLiteral("size")));
}
