// The update manager's step machine against the loopback server, the test
// uninstaller and the test setup program, and the markers that let a
// restarted run resume.
#include "recording_progress.h"
#include "update_fixture.h"

#include "upkeeper/product_mgr.h"
#include "upkeeper/slicer_update_product.h"
#include "upkeeper/update_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Kyt;
using Kyt::Testing::RecordingProgress;
using Kyt::Testing::UpdateFixture;
using Kyt::Testing::waitFor;

namespace
{

//! A manager with the suite's adapters and a recording receiver, as the tool makes it.
struct Manager
{
    // The product adapter is initialised before the manager receives it, and the receiver is set
    // last. Steps asked for without a receiver are turned down, so a test can use the manager as
    // soon as this returns.
    Manager()
    {
        product->init();
        mgr.Init(product, data);
        mgr.SetProgress(receiver);
    }
    std::shared_ptr<SlicerUpdateProduct> product = std::make_shared<SlicerUpdateProduct>();
    std::shared_ptr<SlicerProductData> data = std::make_shared<SlicerProductData>();
    std::shared_ptr<RecordingProgress> receiver = std::make_shared<RecordingProgress>();
    // Declared after the three adapters, so it is destroyed before this struct lets go of them.
    ProductMgr mgr;

    // Index of the first status that next() has not handed out yet. It lets a test read the
    // statuses one by one while the receiver keeps them all for counting.
    size_t seen = 0;
    //! Waits for the next status the receiver gets.
    std::pair<int, std::string> next(int timeoutMs = 15000)
    {
        // A status that has already arrived is returned without waiting, so none is lost between
        // two calls. When the time runs out the result is -99, a code no test expects, and the
        // index stays where it is.
        waitFor([&] { return receiver->statuses.size() > seen; }, timeoutMs);
        if (receiver->statuses.size() <= seen)
        {
            return {-99, "no status"};
        }
        return receiver->statuses[seen++];
    }
};

// Only forms the path of a marker in the Status folder. The file may or may not exist, which is
// what most callers want to find out.
QString marker(const UpdateFixture& fixture, const char* name)
{
    return fixture.statusDir() + QLatin1Char('/') + QLatin1String(name);
}

// Unlike a plain write it first makes the folders above the file, so tests can place markers and
// downloads before any manager has created their folders.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

using Status = std::pair<int, std::string>;

//! A marker's content for an update to version whose config carries the
//! published digest of the test setup program, as the check writes it.
QByteArray markerRecord(const UpdateFixture& fixture, const QString& version)
{
    // The offer is complete: version, address, place on disk, digest and size. A manager that
    // finds this marker can therefore check a setup program already there, or download it again,
    // without a new check first.
    UpdateInfo offered;
    offered.name = QStringLiteral("VELMORA LUX");
    offered.version = version;
    offered.url = fixture.server.url(UpdateFixture::setupPath(version));
    offered.setup = fixture.downloadDir() + QLatin1Char('/') + version + QStringLiteral(".exe");
    offered.sha256 = QString::fromLatin1(UpdateFixture::sha256Of(UpdateFixture::setupProgram()));
    offered.size = QString::number(UpdateFixture::setupProgram().size());
    // The config is stored as text inside the outer object, so it is JSON within a JSON string.
    // The version appears both outside and inside, and the two have to agree for the marker to be
    // accepted.
    return QJsonDocument(QJsonObject{{"version", version}, {"config", JsonToText(offered.toJson())}}).toJson();
}

} // namespace

// Follows a whole update through the steps: check, release notes, setup download, uninstall,
// install. Each UpdateProduct call does the work of the current step only. The first tool ends
// after a broken download, and the second has nothing but the markers, the temp file and the log
// to go on.
TEST(UpdateManager, ChecksDownloadsWithResumeAcrossARestartUninstallsAndInstalls)
{
    // The versions are chosen so that a comparison as text would go wrong: "1.10.0" sorts before
    // "1.9.0", yet it is the newer one.
    UpdateFixture fixture(QStringLiteral("1.9.0"));
    fixture.publish(QStringLiteral("1.10.0"));
    const QString setupPath = QStringLiteral("/setup/VELMORA_LUX_1.10.0.exe");
    const int dropAt = 100;
    fixture.server.dropNextAfter(setupPath, dropAt);

    {
        Manager run;
        ASSERT_EQ(run.mgr.DownloadUpdateJson(1), 0);
        // The step is set inside the call, while the result of the check comes later through the
        // receiver.
        EXPECT_EQ(run.mgr.GetUpdateStep(), StepDownloadJson);
        EXPECT_EQ(run.next(), Status(1, "1.10.0")) << "1.10.0 is newer than 1.9.0";
        EXPECT_TRUE(QFileInfo::exists(marker(fixture, MarkerCheckFinished)));
        EXPECT_EQ(run.mgr.GetUpdateStep(), StepDownloadLog);

        run.mgr.DownloadLog("en_US");
        // The status names the finished check, but the manager's own step has already moved on to
        // the setup download. Status text and step are two different things here.
        EXPECT_EQ(run.next(), Status(1, StepCheckFinished));
        EXPECT_EQ(run.mgr.GetUpdateStep(), StepDownloadSetup);
        QFile notes(QString::fromStdString(run.mgr.GetLogPath()));
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
        EXPECT_EQ(notes.readAll(), fixture.releaseNotes());

        ASSERT_EQ(run.mgr.UpdateProduct(), 0);
        // The two markers change places when the download begins. If the first stayed alone, a
        // restart would find no pending update, as a finished check does not count as one.
        EXPECT_FALSE(QFileInfo::exists(marker(fixture, MarkerCheckFinished)));
        EXPECT_TRUE(QFileInfo::exists(marker(fixture, MarkerStartDownload)));
        EXPECT_EQ(run.next(), Status(-1, StepDownloadSetup)) << "the connection dropped";
        EXPECT_EQ(run.mgr.GetUpdateStep(), StepDownloadSetup) << "a failed step keeps its step";
    } // the tool ends here; the markers, the temp file and the log stay

    Manager restarted;
    // HasPendingUpdate does more than answer: it reads the markers and sets the step from them. It
    // has to come before GetUpdateStep and UpdateProduct in a new manager.
    ASSERT_TRUE(restarted.mgr.HasPendingUpdate());
    EXPECT_EQ(restarted.mgr.GetUpdateStep(), StepDownloadSetup);
    ASSERT_EQ(restarted.mgr.UpdateProduct(), 0);
    // A finished setup download reports no status, so waiting with next() would time out. The
    // change of step is the sign to wait for.
    ASSERT_TRUE(waitFor([&] { return restarted.mgr.GetUpdateStep() == StepUninstall; }));
    EXPECT_EQ(fixture.server.requests().last().path, setupPath);
    // The second manager asks for the bytes from 100 on, an offset it can only have taken from
    // what the first one left on disk.
    EXPECT_EQ(fixture.server.requests().last().range, QByteArray("bytes=") + QByteArray::number(dropAt) + "-");
    EXPECT_TRUE(restarted.receiver->statuses.empty()) << "a finished setup download reports no status";
    EXPECT_FLOAT_EQ(restarted.receiver->updates.back(), 100.0f);
    EXPECT_TRUE(QFileInfo::exists(marker(fixture, MarkerDownloadSetupFinished)));
    EXPECT_FALSE(QFileInfo::exists(marker(fixture, MarkerStartDownload)));

    ASSERT_EQ(restarted.mgr.UpdateProduct(), 0);
    EXPECT_EQ(restarted.next(), Status(1, StepUninstall));
    EXPECT_EQ(restarted.mgr.GetUpdateStep(), StepInstalling);
    EXPECT_TRUE(QFileInfo::exists(marker(fixture, MarkerUninstallFinished)));

    // The third call for this manager runs the setup program. Success is reported with the final
    // status, and both the Status and the Download folder are gone afterwards, so the next start
    // finds no update to resume.
    ASSERT_EQ(restarted.mgr.UpdateProduct(), 0);
    EXPECT_EQ(restarted.next(), Status(1, StatusFinish));
    EXPECT_FALSE(QFileInfo::exists(fixture.statusDir()));
    EXPECT_FALSE(QFileInfo::exists(fixture.downloadDir()));
    const QStringList log = fixture.scriptLog();
    ASSERT_EQ(log.size(), 2);
    // The two lines prove the order as well as the number of runs: first the uninstaller, then the
    // setup program, each once.
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("uninstall -Mode=update _?=")));
    EXPECT_EQ(log[1], QStringLiteral("install -Mode=update Administrator"));
}

TEST(UpdateManager, PendingUpdatesResumeAtTheFurthestMarker)
{
    // A finished check alone is not pending, since nothing has been changed yet. Of several
    // markers the most advanced one decides: start of download leads to the download, finished
    // setup to the uninstall, finished uninstall to the installation.
    const struct
    {
        std::vector<const char*> markers;
        bool pending;
        const char* step;
    } cases[] = {
        {{}, false, ""},
        {{MarkerCheckFinished}, false, ""},
        {{MarkerStartDownload}, true, StepDownloadSetup},
        {{MarkerDownloadSetupFinished}, true, StepUninstall},
        {{MarkerStartDownload, MarkerUninstallFinished}, true, StepInstalling},
        {{MarkerCheckFinished, MarkerStartDownload, MarkerDownloadSetupFinished}, true, StepUninstall},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture;
        for (const char* name : c.markers)
        {
            // A minimal record is enough for this: a version outside and the same version in the
            // config. Without the matching inner version the marker would be thrown out and no
            // step would result.
            writeFile(marker(fixture, name), R"({"version": "2.0.0", "config": "{\"version\": \"2.0.0\"}"})");
        }
        Manager run;
        EXPECT_EQ(run.mgr.HasPendingUpdate(), c.pending) << c.step;
        // Read after HasPendingUpdate, which sets it. When nothing is pending the step remains
        // empty.
        EXPECT_EQ(run.mgr.GetUpdateStep(), c.step);
    }
}

// The server offers 1.9.0 to an installed 1.10.0. Compared as text the offer would look newer. The
// expected answer is code 0 with no text, which is different from the -1 of a failed check.
TEST(UpdateManager, ACheckWithNothingNewerWritesNoMarkerAndSaysSo)
{
    UpdateFixture fixture(QStringLiteral("1.10.0"));
    fixture.publish(QStringLiteral("1.9.0"));
    // What an update that ended in the installer leaves: its setup program, a part of another.
    writeFile(fixture.downloadDir() + QStringLiteral("/1.10.0.exe"), UpdateFixture::setupProgram());
    // A part and its log from an update that is no longer offered. They cannot be resumed
    // usefully, so the check is expected to remove them together with the old setup program.
    writeFile(fixture.downloadDir() + QStringLiteral("/1.9.5.exe_tmp"), "part");
    writeFile(fixture.downloadDir() + QStringLiteral("/download.log"), "x\n4");
    Manager run;
    run.mgr.DownloadUpdateJson(1);
    EXPECT_EQ(run.next(), Status(0, ""));
    EXPECT_FALSE(QFileInfo::exists(marker(fixture, MarkerCheckFinished)));
    EXPECT_EQ(run.mgr.GetUpdateStep(), StepDownloadLog);
    // Listed after the status has come, so the clearing must be done by the time the result is
    // reported.
    const QStringList left = QDir(fixture.downloadDir()).entryList(QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << "nothing of ended updates stays: " << left.join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(fixture.userDownloadDir() + QStringLiteral("/NewVersion.json")));

    // But not the setup program of an update whose uninstall has begun.
    writeFile(fixture.downloadDir() + QStringLiteral("/1.10.0.exe"), UpdateFixture::setupProgram());
    // With this marker an uninstall may have removed the program already. The setup program on
    // disk may be the only way back to a working installation, so the same check that emptied the
    // folder before must now leave it.
    writeFile(marker(fixture, MarkerUninstallStarted), markerRecord(fixture, QStringLiteral("1.10.0")));
    run.mgr.DownloadUpdateJson(1);
    EXPECT_EQ(run.next(), Status(0, ""));
    EXPECT_TRUE(QFileInfo::exists(fixture.downloadDir() + QStringLiteral("/1.10.0.exe")));
}

// Code 0 would tell the user that the installation is current, which a failed check cannot know.
// All three rows must give -1 with the step that failed, and leave neither a marker nor a temp
// file.
TEST(UpdateManager, AFailedOrUnreadableCheckIsAFailureNotNothingNewer)
{
    // The version later becomes a file name, as in 1.1.0.exe. One with "../" in it would lead out
    // of the download folder, so it makes the whole description unusable.
    const struct
    {
        const char* name;
        QByteArray description; // empty: the server has none (404)
    } cases[] = {
        {"missing", QByteArray()},
        {"not json", "<html>gateway</html>"},
        {"bad version", UpdateFixture::description(QStringLiteral("2.0/../../x"), QStringLiteral("http://x"),
                                                   QString())},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture;
        // With an empty description nothing is set on the server, which then answers 404 for the
        // path.
        if (! c.description.isEmpty())
        {
            fixture.server.setFile(QStringLiteral("/velmora_windows/updateTest.json"), c.description);
        }
        Manager run;
        run.mgr.DownloadUpdateJson(1);
        EXPECT_EQ(run.next(), Status(-1, StepDownloadJson)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(marker(fixture, MarkerCheckFinished))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(fixture.userDownloadDir() + QStringLiteral("/NewVersion.json_tmp"))) << c.name;
    }
}

// The argument chooses the description: 0 reads updateInterior.json, while the other tests pass 1
// and get updateTest.json. Only the internal one is served here, so a request to the wrong path
// would fail.
TEST(UpdateManager, TheInternalDescriptionComesFromItsOwnPath)
{
    UpdateFixture fixture(QStringLiteral("1.0"));
    fixture.server.setFile(QStringLiteral("/velmora_windows/updateInterior.json"),
                           UpdateFixture::description(QStringLiteral("1.1"), QString(), QString()));
    Manager run;
    run.mgr.DownloadUpdateJson(0);
    EXPECT_EQ(run.next(), Status(1, "1.1"));
}

// Lets first the uninstaller and then the setup program fail once, and repeats each. A failure
// must not advance the step or its marker, and the retry must do the failed step again without
// going back further.
TEST(UpdateManager, AFailedUninstallKeepsItsStepAndMarkersAndCanBeRepeated)
{
    UpdateFixture fixture;
    fixture.publish(QStringLiteral("2.0.0"));
    // The setup program and its marker are put in place by hand, so the test starts at the
    // uninstall and needs no download.
    writeFile(fixture.downloadDir() + QStringLiteral("/2.0.0.exe"), UpdateFixture::setupProgram());
    writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("2.0.0")));

    Manager run;
    ASSERT_TRUE(run.mgr.HasPendingUpdate());
    // The environment is inherited by the programs the manager starts, which is how the test
    // uninstaller learns that it has to fail. It is unset only after the status has come, when
    // that program has ended.
    qputenv("UPKEEPER_TEST_FAIL_UNINSTALL", "1");
    run.mgr.UpdateProduct();
    EXPECT_EQ(run.next(), Status(-1, StepUninstall));
    qunsetenv("UPKEEPER_TEST_FAIL_UNINSTALL");
    EXPECT_EQ(run.mgr.GetUpdateStep(), StepUninstall);
    EXPECT_TRUE(QFileInfo::exists(marker(fixture, MarkerDownloadSetupFinished)));
    EXPECT_FALSE(QFileInfo::exists(marker(fixture, MarkerUninstallFinished)));

    run.mgr.UpdateProduct();
    EXPECT_EQ(run.next(), Status(1, StepUninstall));
    qputenv("UPKEEPER_TEST_FAIL_INSTALL", "1");
    run.mgr.UpdateProduct();
    EXPECT_EQ(run.next(), Status(-1, StepInstalling));
    qunsetenv("UPKEEPER_TEST_FAIL_INSTALL");
    // After a failed installation the finished uninstall stays on record, so a retry or a restart
    // runs the setup program and not the uninstaller again.
    EXPECT_TRUE(QFileInfo::exists(marker(fixture, MarkerUninstallFinished)));
    run.mgr.UpdateProduct();
    EXPECT_EQ(run.next(), Status(1, StatusFinish));
}

// Three reasons why an uninstaller cannot start. The marker for a started uninstall must not
// appear for any of them, because it would make later starts of the tool treat the installation as
// half removed.
TEST(UpdateManager, AnUninstallerThatNeverStartsLeavesNoRecordOfAnUninstallAndTheNextCheckGoesOn)
{
    // Each row changes the fixture after it has been set up. In the second the digest list names
    // the uninstaller with the digest of other bytes; in the third the digest matches, but the
    // content is not an executable, so only the start itself can fail.
    const struct
    {
        const char* name;
        std::function<void(UpdateFixture&)> arrange;
    } cases[] = {
        {"missing", [](UpdateFixture& f) { QFile::remove(f.uninstallerPath()); }},
        {"not vouched for by the trusted list",
         [](UpdateFixture& f) {
             QFile::remove(f.trustedDigestFile());
             f.trust(QStringLiteral("uninst.exe"), "another uninstaller");
         }},
        {"not a program the system can start",
         [](UpdateFixture& f) {
             writeFile(f.uninstallerPath(), "not a program\n");
             QFile::remove(f.trustedDigestFile());
             f.trust(QStringLiteral("uninst.exe"), "not a program\n");
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("1.1.0"));
        writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
        writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("1.1.0")));
        c.arrange(fixture);
        {
            Manager run;
            ASSERT_TRUE(run.mgr.HasPendingUpdate());
            run.mgr.UpdateProduct();
            EXPECT_EQ(run.next(), Status(-1, StepUninstall));
            // This marker has to stand for a process that really ran. Written before a failed
            // start, it would also keep downloads from being removed, as the check spares them
            // while it exists.
            EXPECT_FALSE(QFileInfo::exists(marker(fixture, MarkerUninstallStarted)));
            EXPECT_FALSE(run.mgr.InstallUnderWay()) << "nothing was uninstalled";
        }
        EXPECT_TRUE(fixture.scriptLog().isEmpty());
        // Every way of starting the tool but --check goes to the check then,
        // which goes on as ever.
        Manager later;
        // A new manager stands for the next start of the tool. The failed attempt must not block
        // the check, and the same version is offered again.
        ASSERT_EQ(later.mgr.DownloadUpdateJson(1), 0);
        EXPECT_EQ(later.next(), Status(1, "1.1.0"));
    }
}

// The published description carries a digest that the served setup program does not have. The
// download must fail at the setup step each time, before the uninstaller runs, so the user keeps a
// working version.
TEST(UpdateManager, ASetupProgramThatIsNotThePublishedOneLeavesTheInstalledVersionInPlace)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"), UpdateFixture::Published::WrongDigest);
    Manager run;
    run.mgr.DownloadUpdateJson(1);
    ASSERT_EQ(run.next(), Status(1, "1.1.0"));
    // Sets the manager to the point after the release notes, so that UpdateProduct goes to the
    // setup download.
    run.mgr.UpdateStep(StepCheckFinished); // the release notes are not needed here
    // The second round shows that the rejected file is not kept: found on disk, it could be taken
    // for a finished download.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        run.mgr.UpdateProduct(); // "Update Now", then "Retry"
        EXPECT_EQ(run.next(), Status(-1, StepDownloadSetup)) << attempt;
        EXPECT_EQ(run.mgr.GetUpdateStep(), StepDownloadSetup);
        EXPECT_FALSE(QFileInfo::exists(fixture.downloadDir() + QStringLiteral("/1.1.0.exe")));
        EXPECT_FALSE(QFileInfo::exists(marker(fixture, MarkerDownloadSetupFinished)));
    }
    EXPECT_TRUE(fixture.scriptLog().isEmpty()) << fixture.scriptLog().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(fixture.mainProgramPath())) << "the installed version is still there";

    // A restart resumes at the download, not at the uninstall.
    Manager restarted;
    // The marker of the started download is still there after both failures, which is why the
    // update counts as pending, but no later marker was written.
    ASSERT_TRUE(restarted.mgr.HasPendingUpdate());
    EXPECT_EQ(restarted.mgr.GetUpdateStep(), StepDownloadSetup);
}

// The step read from a marker is only a claim. Before a program is run, the setup program on disk
// is checked, and when it is absent or altered the manager falls back to the download. After a
// good download it returns to the step that matches what has already been uninstalled.
TEST(UpdateManager, AMarkerWithoutAGoodSetupProgramGoesBackToTheDownloadAndNeverUninstalls)
{
    // resumedStep is what the markers say at the start, afterDownload where the fresh download
    // leads. For a finished uninstall both are the installation. For a partial one both are the
    // uninstall, which is then repeated.
    const struct
    {
        const char* name;
        std::vector<const char*> markers;
        const char* onDisk; // nullptr: no setup program; "": the published one
        bool partlyUninstalled;
        const char* resumedStep;
        const char* afterDownload;
    } cases[] = {
        {"forged marker, nothing downloaded", {MarkerDownloadSetupFinished}, nullptr, false, StepUninstall,
         StepUninstall},
        {"a corrupted setup program", {MarkerDownloadSetupFinished}, "#!/bin/sh\nexit 0\n", false, StepUninstall,
         StepUninstall},
        {"removed after the uninstall", {MarkerUninstallFinished}, nullptr, true, StepInstalling, StepInstalling},
        // An uninstaller that stopped after removing the program.
        {"removed after a partial uninstall", {MarkerDownloadSetupFinished, MarkerUninstallStarted}, nullptr, true,
         StepUninstall, StepUninstall},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("2.0.0"));
        for (const char* name : c.markers)
        {
            writeFile(marker(fixture, name), markerRecord(fixture, QStringLiteral("2.0.0")));
        }
        if (c.partlyUninstalled)
        {
            // Removing the main program imitates what the uninstaller did before the tool ended.
            // The uninstaller itself stays in place, which is why these rows can still run it.
            QFile::remove(fixture.mainProgramPath());
        }
        const QString setup = fixture.downloadDir() + QStringLiteral("/2.0.0.exe");
        if (c.onDisk != nullptr)
        {
            writeFile(setup, c.onDisk);
        }
        Manager run;
        ASSERT_TRUE(run.mgr.HasPendingUpdate()) << c.name;
        EXPECT_EQ(run.mgr.GetUpdateStep(), c.resumedStep) << c.name;
        run.mgr.UpdateProduct();
        // This call runs no program. It finds that the setup program cannot be used, reports the
        // download step as failed and leaves it to the next call to download.
        EXPECT_EQ(run.next(), Status(-1, StepDownloadSetup)) << c.name;
        EXPECT_EQ(run.mgr.GetUpdateStep(), StepDownloadSetup) << c.name;
        EXPECT_TRUE(fixture.scriptLog().isEmpty()) << c.name << ": " << fixture.scriptLog().join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(setup)) << c.name;
        if (c.partlyUninstalled)
        {
            // "Quit" of the download page: the records of the uninstall stay.
            run.mgr.ClearTmp();
            run.mgr.ClearStatus();
            EXPECT_TRUE(run.mgr.InstallUnderWay()) << c.name;
            EXPECT_TRUE(Manager().mgr.HasPendingUpdate()) << c.name;
        }

        // "Retry" downloads the published setup program and goes on from there.
        run.mgr.UpdateProduct();
        ASSERT_TRUE(waitFor([&] { return run.mgr.GetUpdateStep() == c.afterDownload; })) << c.name;
        run.mgr.UpdateProduct();
        // One side is made a std::string so that the texts are compared. Two char pointers would
        // be compared by address.
        if (c.afterDownload == std::string(StepUninstall))
        {
            EXPECT_EQ(run.next(), Status(1, StepUninstall)) << c.name;
            run.mgr.UpdateProduct();
        }
        EXPECT_EQ(run.next(), Status(1, StatusFinish)) << c.name;
        // The partly uninstalled rows had lost this file, so finding it again shows that the setup
        // program did its work.
        EXPECT_TRUE(QFileInfo::exists(fixture.mainProgramPath())) << c.name << ": the new version is installed";
    }
}

// If the complete program is already at its place, no transfer is needed. The step then changes
// before UpdateProduct returns, so the checks below need no waitFor.
TEST(UpdateManager, ASetupProgramAlreadyOnDiskCompletesInsideUpdateProduct)
{
    UpdateFixture fixture;
    writeFile(fixture.downloadDir() + QStringLiteral("/2.0.0.exe"), UpdateFixture::setupProgram());
    const QByteArray record = markerRecord(fixture, QStringLiteral("2.0.0"));
    writeFile(marker(fixture, MarkerStartDownload), record);
    Manager run;
    ASSERT_TRUE(run.mgr.HasPendingUpdate());
    run.mgr.UpdateProduct();
    EXPECT_EQ(run.mgr.GetUpdateStep(), StepUninstall);
    EXPECT_TRUE(run.receiver->statuses.empty());
    // Exactly one update, the final 100, lets the receiver show a finished download although no
    // bytes were transferred.
    ASSERT_EQ(run.receiver->updates.size(), 1u);
    EXPECT_FLOAT_EQ(run.receiver->updates.front(), 100.0f);
    QFile finished(marker(fixture, MarkerDownloadSetupFinished));
    ASSERT_TRUE(finished.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(finished.readAll()).object();
    // Both values are the inner config text, so this compares it character by character. A config
    // that was parsed and written anew with changes would differ.
    EXPECT_EQ(written.value("config"), QJsonDocument::fromJson(record).object().value("config"))
        << "the marker holds the record as it was before the info came back";
}

// The description is fetched before any size or digest is known, so only general limits can end a
// server that sends without end or not at all. Every row has to come back as a failed check.
TEST(UpdateManager, TheUpdateDescriptionIsBoundedInSizeAndTime)
{
    using Behaviour = Kyt::Testing::UpdateServer::Behaviour;
    const struct
    {
        const char* name;
        Behaviour behaviour;
        qint64 amount;
    } cases[] = {
        {"endless body", Behaviour::EndlessBody, 0},
        {"endless header", Behaviour::EndlessHeader, 0},
        {"silent server", Behaviour::StallBeforeHeaders, 0},
        {"stalls in the body", Behaviour::StallInBody, 20},
        {"announces 10 GB", Behaviour::WrongContentLength, qint64(10) << 30},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("1.1.0"));
        fixture.server.setBehaviour(QStringLiteral("/velmora_windows/updateTest.json"), c.behaviour, c.amount);
        Manager run;
        run.mgr.DownloadUpdateJson(1);
        EXPECT_EQ(run.next(), Status(-1, StepDownloadJson)) << c.name;
        const QFileInfo temp(fixture.userDownloadDir() + QStringLiteral("/NewVersion.json_tmp"));
        // An absent file counts as size 0 here, so the check allows a removed temp file as well as
        // one kept within the limit.
        EXPECT_LE(temp.size(), MaxUpdateDescriptionBytes) << c.name;
    }
}

// Two transfers overlap: the notes are still coming when the setup download is started. Each
// result has to be credited to its own transfer, although the manager has only one current step.
TEST(UpdateManager, ReleaseNotesThatEndAfterUpdateNowAreReportedAsReleaseNotes)
{
    using Behaviour = Kyt::Testing::UpdateServer::Behaviour;
    // The first row expects a failure under the notes' own step, the second the usual success of
    // the notes. Neither may be reported as a result of the setup download, which succeeds in
    // both.
    const struct
    {
        const char* name;
        Behaviour notes;
        qint64 amount;
        Status reported;
    } cases[] = {
        {"the notes break off", Behaviour::CutAfterDelay, 300, Status(-1, StepDownloadLog)},
        {"the notes come late", Behaviour::NoContentLength, 100, Status(1, StepCheckFinished)},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("1.1.0"));
        fixture.server.setBehaviour(QStringLiteral("/notes/en_US.json"), c.notes, c.amount);
        Manager run;
        run.mgr.DownloadUpdateJson(1);
        ASSERT_EQ(run.next(), Status(1, "1.1.0")) << c.name;
        run.mgr.DownloadLog("en_US");
        // "Update Now" before the notes have come, as the tool does it.
        run.mgr.UpdateStep(StepCheckFinished);
        run.mgr.UpdateProduct();
        ASSERT_TRUE(waitFor([&] { return run.mgr.GetUpdateStep() == StepUninstall; })) << c.name;
        EXPECT_EQ(run.next(), c.reported) << c.name;
        // Handled by the current step alone, the late notes could set the manager back to the
        // download step or mark the finished setup as failed.
        EXPECT_EQ(run.mgr.GetUpdateStep(), StepUninstall) << c.name << ": the finished download stays finished";
        EXPECT_FLOAT_EQ(run.receiver->updates.back(), 100.0f) << c.name;
        // Waits 200 ms more for a stray status. The total must stay at two, one for the check and
        // one for the notes, as the finished setup download reports none.
        waitFor([] { return false; }, 200);
        EXPECT_EQ(run.receiver->statuses.size(), 2u) << c.name;
    }
}

// Asks for the same step twice, first during the setup download and then during the uninstall. The
// second request must be ignored while the work runs. The server's request list and the script log
// show how often each was started.
TEST(UpdateManager, AStepAskedForAgainWhileItsWorkRunsStartsNothingTwice)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    const QString setupPath = UpdateFixture::setupPath(QStringLiteral("1.1.0"));
    // Slows the setup download down, so that the second call surely falls into the running
    // transfer and does not find it finished.
    fixture.server.setBehaviour(setupPath, Kyt::Testing::UpdateServer::Behaviour::NoContentLength, 100);
    const QString hold = fixture.root() + QStringLiteral("/let-the-uninstaller-go");
    // The test uninstaller waits until a file appears at this path. That keeps it running for as
    // long as the test needs.
    qputenv("UPKEEPER_TEST_UNINSTALL_HOLD", hold.toLocal8Bit());
    Manager run;
    run.mgr.DownloadUpdateJson(1);
    ASSERT_EQ(run.next(), Status(1, "1.1.0"));
    run.mgr.UpdateStep(StepCheckFinished);
    run.mgr.UpdateProduct();
    run.mgr.UpdateProduct(); // a second click while the setup program comes
    ASSERT_TRUE(waitFor([&] { return run.mgr.GetUpdateStep() == StepUninstall; }));
    EXPECT_EQ(std::count_if(fixture.server.requests().begin(), fixture.server.requests().end(),
                            [&](const auto& request) { return request.path == setupPath; }),
              1);

    run.mgr.UpdateProduct();
    // The uninstaller writes its line in the log when it starts. Only then is it certain to be
    // running, and not merely asked for.
    ASSERT_TRUE(waitFor([&] { return ! fixture.scriptLog().isEmpty(); }));
    EXPECT_TRUE(run.mgr.IsRunningProgram());
    run.mgr.UpdateProduct(); // and while the uninstaller runs
    // Creating the file lets the uninstaller go on. The temporary QFile is closed at the end of
    // the statement and leaves an empty file behind.
    QFile(hold).open(QIODevice::WriteOnly);
    EXPECT_EQ(run.next(), Status(1, StepUninstall));
    qunsetenv("UPKEEPER_TEST_UNINSTALL_HOLD");
    EXPECT_FALSE(run.mgr.IsRunningProgram());
    // One line after two calls: the second did not start an uninstaller of its own, nor was it
    // queued to run afterwards.
    EXPECT_EQ(fixture.scriptLog().size(), 1) << fixture.scriptLog().join('\n').toStdString();
}

TEST(UpdateManager, AMarkerThatCannotBeWrittenFailsTheStep)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    // A file cannot be opened for writing where a folder is, even by an administrator, so this
    // works whatever rights the test runs with.
    QDir().mkpath(marker(fixture, MarkerCheckFinished)); // a folder where the marker must go
    Manager run;
    run.mgr.DownloadUpdateJson(1);
    // The description was fetched and is newer, yet the check fails. Without its marker the offer
    // would not be on record, so success must not be reported.
    EXPECT_EQ(run.next(), Status(-1, StepDownloadJson));
}

// Both step calls return 1 while no receiver is set, as there would be nobody to tell about the
// result. Once one is set, a second is ignored and gets no updates.
TEST(UpdateManager, StepsNeedAReceiverAndKeepTheFirstOne)
{
    UpdateFixture fixture;
    ProductMgr mgr;
    auto product = std::make_shared<SlicerUpdateProduct>();
    mgr.Init(product, std::make_shared<SlicerProductData>());
    EXPECT_EQ(mgr.DownloadUpdateJson(1), 1);
    EXPECT_EQ(mgr.UpdateProduct(), 1);
    auto first = std::make_shared<RecordingProgress>();
    auto second = std::make_shared<RecordingProgress>();
    mgr.SetProgress(first);
    mgr.SetProgress(second);
    // Update takes its text from a named string here, and the percentage is passed on to the first
    // receiver only.
    std::string text;
    mgr.Update(50.0f, text);
    EXPECT_EQ(first->updates.size(), 1u);
    EXPECT_TRUE(second->updates.empty());

    // An empty step only makes the Status folder.
    QDir(fixture.statusDir()).removeRecursively();
    // A manager without a step has nothing to run. The call counts as successful, makes the folder
    // and sends no status.
    EXPECT_EQ(mgr.UpdateProduct(), 0);
    EXPECT_TRUE(QFileInfo(fixture.statusDir()).isDir());
    EXPECT_TRUE(first->statuses.empty());
}

// The backup works on localdb and the settings file and is finished when the call returns. Older
// archives are kept, while other files in the Export folder, such as stray.txt, are removed.
TEST(UpdateManager, TheBackupIsAnArchiveOfTheUserDataBesideEarlierOnes)
{
    UpdateFixture fixture;
    writeFile(fixture.userDataDir() + QStringLiteral("/localdb/index.json"), "{\"sets\": []}");
    writeFile(fixture.userDataDir() + QStringLiteral("/config.json"), "{}");
    const QString exportDir = fixture.toolDir() + QStringLiteral("/Export");
    writeFile(exportDir + QStringLiteral("/20200101000000.tar.gz"), "earlier");
    writeFile(exportDir + QStringLiteral("/stray.txt"), "x");

    Manager run;
    EXPECT_EQ(run.mgr.ExportCustomItems({}), 0);
    const QStringList entries = QDir(exportDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Two entries are left: the earlier archive and the new one. The list is sorted by name and
    // the names are times, so the earlier one comes first.
    ASSERT_EQ(entries.size(), 2) << entries.join(' ').toStdString();
    EXPECT_EQ(entries[0], QStringLiteral("20200101000000.tar.gz"));
    QProcess list;
    // The archive is read back with tar itself, which proves that it is a complete gzip archive
    // and not just a file with the right name.
    list.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), exportDir + QLatin1Char('/') + entries[1]});
    ASSERT_TRUE(list.waitForFinished(10000));
    const QString names = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_TRUE(names.contains(QStringLiteral("index.json"))) << names.toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("config.json"))) << names.toStdString();
}

// When the packer fails, the copy in the temp folder is the only result of the backup. It is kept
// so that the user's data can still be taken from there.
TEST(UpdateManager, ABackupThatCannotBePackedFailsAndKeepsTheCopy)
{
    UpdateFixture fixture;
    writeFile(fixture.userDataDir() + QStringLiteral("/localdb/index.json"), "{}");
    // The archive is named by the second it is made in: folders in the way
    // of every name of the next minute make the packer fail.
    const QString exportFolder = fixture.toolDir() + QStringLiteral("/Export");
    const QDateTime now = QDateTime::currentDateTime();
    // Covers the names from now to 59 seconds ahead, as the test cannot know in which second the
    // backup will form its name.
    for (int second = 0; second < 60; ++second)
    {
        QDir().mkpath(exportFolder + QLatin1Char('/') +
                      now.addSecs(second).toString(QStringLiteral("yyyyMMddhhmmss")) + QStringLiteral(".tar.gz"));
    }
    Manager run;
    const int result = run.mgr.ExportCustomItems({});
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(QFileInfo::exists(exportFolder + QStringLiteral("/temp/index.json")));
    // The blocking folders end in .gz as well. Listing files only leaves them out, so a
    // half-written archive would be the only thing found.
    EXPECT_TRUE(QDir(exportFolder).entryList({"*.gz"}, QDir::Files).isEmpty());
}

// Prepares the remains of a backup that was killed, then expects the next one to remove them and
// succeed. The unfinished archive carries the extra ending .part, which keeps it from being taken
// for a finished one.
TEST(UpdateManager, AnInterruptedBackupLeavesNothingThatPassesForOneAndTheNextCleansUp)
{
    UpdateFixture fixture;
    writeFile(fixture.userDataDir() + QStringLiteral("/localdb/index.json"), "{}");
    const QString exportDir = fixture.toolDir() + QStringLiteral("/Export");
    // What a backup killed while tar wrote leaves: the copy (with a file since
    // deleted from the user's data) and the unfinished archive.
    writeFile(exportDir + QStringLiteral("/temp/deleted-since.json"), "{}");
    // An earlier backup's unfinished archive, under a name the next backup will not form again. It
    // therefore has to be found by its ending and removed.
    writeFile(exportDir + QStringLiteral("/20200101000000.tar.gz.part"), "half");
    // A power cut leaves the backup's lock empty.
    {
        writeFile(exportDir + QStringLiteral(".lock"), "");
        QFile lock(exportDir + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        // Sets the lock an hour back. An empty lock that is new could belong to a tool still
        // writing it, so only its age shows that nobody holds it.
        ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    // The user's settings are a link to a file outside the data folder.
    writeFile(fixture.root() + QStringLiteral("/elsewhere/config.json"), "{\"secret\": 1}");
    ASSERT_TRUE(QFile::link(fixture.root() + QStringLiteral("/elsewhere/config.json"),
                            fixture.userDataDir() + QStringLiteral("/config.json")));

    Manager run;
    ASSERT_EQ(run.mgr.ExportCustomItems({}), 0) << run.mgr.ExportFailure().toStdString();
    EXPECT_TRUE(run.mgr.ExportFailure().isEmpty());
    // Hidden entries are listed too, so leftovers whose names begin with a dot would also break
    // the count of one.
    const QStringList entries = QDir(exportDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    ASSERT_EQ(entries.size(), 1) << entries.join(' ').toStdString();
    EXPECT_TRUE(entries[0].endsWith(QStringLiteral(".tar.gz")));
    QProcess list;
    list.start(QStringLiteral("tar"), {QStringLiteral("-tvzf"), exportDir + QLatin1Char('/') + entries[0]});
    ASSERT_TRUE(list.waitForFinished(10000));
    const QString names = QString::fromUtf8(list.readAllStandardOutput());
    // The old temp folder must be emptied before the new copy is made. Otherwise a file the user
    // has deleted would come back through the archive.
    EXPECT_FALSE(names.contains(QStringLiteral("deleted-since"))) << names.toStdString();
    // In the verbose list tar prints a link as "name -> target". Seeing that form means the
    // content of the file outside was not packed.
    EXPECT_TRUE(names.contains(QStringLiteral("config.json -> ") + fixture.root() +
                               QStringLiteral("/elsewhere/config.json")))
        << "the settings' link is archived as a link: " << names.toStdString();
}

TEST(UpdateManager, AToolThatEndsWhileTheUninstallerRunsResumesAtTheInstallation)
{
    // The uninstaller removes the program, itself and the setup-finished
    // marker; the tool ends before it sees the uninstaller end, at any point
    // of its work (the uninstaller is stopped there too, or goes on to the end).
    for (int stopAfter = 0; stopAfter <= 3; ++stopAfter)
    {
        SCOPED_TRACE(stopAfter);
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("1.1.0"));
        writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
        writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("1.1.0")));
        qputenv("UPKEEPER_TEST_UNINSTALL_SELF", "1");
        qputenv("UPKEEPER_TEST_UNINSTALL_STOP_AFTER", QByteArray::number(stopAfter));
        {
            auto killed = std::make_unique<Manager>();
            ASSERT_TRUE(killed->mgr.HasPendingUpdate());
            ASSERT_EQ(killed->mgr.GetUpdateStep(), StepUninstall);
            killed->mgr.UpdateProduct();
            // The tool may only be ended after this marker exists. It is the one record that still
            // tells of the update when the uninstaller has removed the setup-finished marker.
            EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(marker(fixture, MarkerUninstallStarted)); }))
                << "recorded as the uninstaller starts";
            // Gone without seeing the uninstaller end (the adapter waits for it, reporting nothing).
            killed.reset();
        }
        // Unset before the restart, or the repeated uninstall in the first two rounds would stop
        // early in the same way.
        qunsetenv("UPKEEPER_TEST_UNINSTALL_STOP_AFTER");
        ASSERT_TRUE(fixture.scriptLog().value(0).startsWith(QStringLiteral("uninstall")));

        Manager restarted;
        ASSERT_TRUE(restarted.mgr.HasPendingUpdate()) << "the update is not lost";
        // From two removals on, neither the program nor its uninstaller exists. There is nothing
        // left to uninstall with, so the restarted tool must go straight to the installation;
        // before that it repeats the uninstall.
        const bool gone = stopAfter >= 2;
        EXPECT_EQ(restarted.mgr.GetUpdateStep(), gone ? StepInstalling : StepUninstall);
        restarted.mgr.UpdateProduct();
        if (! gone)
        {
            EXPECT_EQ(restarted.next(), Status(1, StepUninstall));
            restarted.mgr.UpdateProduct();
        }
        EXPECT_EQ(restarted.next(), Status(1, StatusFinish));
        qunsetenv("UPKEEPER_TEST_UNINSTALL_SELF");
        EXPECT_EQ(fixture.scriptLog().last(), QStringLiteral("install -Mode=update Administrator"));
        EXPECT_TRUE(QFileInfo::exists(fixture.mainProgramPath())) << "the new version is installed";
        // Both folders are gone after success, including the marker of the started uninstall,
        // which would otherwise keep the update alive for good.
        EXPECT_FALSE(QFileInfo::exists(fixture.statusDir()));
        EXPECT_FALSE(QFileInfo::exists(fixture.downloadDir()));
    }
}

// Two managers in one process stand for two tools that share the tool folder. The first to start a
// step keeps the installation for itself until the update is finished, not only while a program is
// running.
TEST(UpdateManager, OneToolAtATimeChangesTheInstallationWhateverItsSession)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
    writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("1.1.0")));
    const QString hold = fixture.root() + QStringLiteral("/go-on");
    // Keeps the first tool's uninstaller running, so the second tool's call surely falls into that
    // time.
    qputenv("UPKEEPER_TEST_UNINSTALL_HOLD", hold.toLocal8Bit());

    // Two tools that found the same pending update (two sessions of one user).
    Manager first;
    Manager second;
    ASSERT_TRUE(first.mgr.HasPendingUpdate());
    ASSERT_TRUE(second.mgr.HasPendingUpdate());
    first.mgr.UpdateProduct();
    second.mgr.UpdateProduct();
    EXPECT_EQ(second.next(), Status(-1, StepUninstall)) << "the second tool waits its turn";
    writeFile(hold, "");
    EXPECT_EQ(first.next(), Status(1, StepUninstall));
    // The uninstaller has ended by now, yet the second tool is refused again. Were it let in
    // between the two steps, both tools could start the setup program.
    second.mgr.UpdateProduct();
    EXPECT_EQ(second.next(), Status(-1, StepUninstall)) << "the first tool is still at it";
    first.mgr.UpdateProduct();
    EXPECT_EQ(first.next(), Status(1, StatusFinish));
    qunsetenv("UPKEEPER_TEST_UNINSTALL_HOLD");

    // The second manager still believes in the uninstall it found at its start. It has to look at
    // the markers again, see that the update is complete and finish without running anything.
    second.mgr.UpdateProduct();
    EXPECT_EQ(second.next(), Status(1, StatusFinish)) << "nothing is left to do";
    EXPECT_EQ(fixture.scriptLog().filter(QStringLiteral("uninstall")).size(), 1) << fixture.scriptLog().join('\n').toStdString();
    // The text "install -Mode" is also part of "uninstall -Mode", so both lines of the log match
    // and the expected number is two.
    EXPECT_EQ(fixture.scriptLog().filter(QStringLiteral("install -Mode")).size(), 2) << "one uninstall, one install";

    // A tool that finds the update moved on by another resumes where that one left it.
    writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
    writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("1.1.0")));
    Manager late;
    ASSERT_TRUE(late.mgr.HasPendingUpdate());
    // Renaming the marker has the effect of another tool completing the uninstall after this one
    // read its step.
    QFile::rename(marker(fixture, MarkerDownloadSetupFinished), marker(fixture, MarkerUninstallFinished));
    late.mgr.UpdateProduct();
    // The first call only takes over the newer step and reports it as not done. The installation
    // runs with the next call, so the user sees the new step before it starts.
    EXPECT_EQ(late.next(), Status(-1, StepInstalling));
    late.mgr.UpdateProduct();
    EXPECT_EQ(late.next(), Status(1, StatusFinish));
}

// An uninstaller can outlive the tool that started it. The restarted tool must wait for it, then
// judge by what it left behind: success needs no second uninstall, a failure does.
TEST(UpdateManager, NothingIsStartedBesideAnUninstallerThatOutlivedTheToolThatStartedIt)
{
    // A tool was killed while its uninstaller ran; the uninstaller goes on,
    // holding the program lock it inherited (the test holds it in its place),
    // and ends having removed everything, only its marker (its sign of
    // success), or nothing.
    enum class Orphan
    {
        RemovesAll,
        RemovesItsMarker,
        Fails,
    };
    for (const Orphan orphanDoes : {Orphan::RemovesAll, Orphan::RemovesItsMarker, Orphan::Fails})
    {
        SCOPED_TRACE(static_cast<int>(orphanDoes));
        const bool orphanSucceeds = orphanDoes != Orphan::Fails;
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("1.1.0"));
        writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
        writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("1.1.0")));
        // Both markers are present, as they are while an uninstaller is at work: the setup program
        // is ready and the uninstall has begun.
        writeFile(marker(fixture, MarkerUninstallStarted), markerRecord(fixture, QStringLiteral("1.1.0")));
        const QByteArray lockPath = QFile::encodeName(fixture.toolDir() + QStringLiteral("/Programs.lock"));
        // O_CLOEXEC keeps the descriptor out of the programs started later in the test. An flock
        // lasts until the last copy of its descriptor is closed, so an inherited one would keep
        // the lock held.
        const int orphan = open(lockPath.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(orphan, 0);
        // flock belongs to this opening of the file, so another opening conflicts with it even
        // within the same process. That lets the test play the part of a foreign uninstaller.
        ASSERT_EQ(flock(orphan, LOCK_EX), 0);

        Manager restarted;
        ASSERT_TRUE(restarted.mgr.HasPendingUpdate());
        EXPECT_EQ(restarted.mgr.GetUpdateStep(), StepUninstall) << "what is not gone yet says nothing";
        restarted.mgr.UpdateProduct();
        EXPECT_TRUE(restarted.mgr.IsWaitingForEarlierProgram());
        // A second call during the wait must neither start a program nor queue a second run.
        restarted.mgr.UpdateProduct();
        // Here the time running out is the good result: for a full second there was neither a
        // status nor a line in the script log.
        EXPECT_FALSE(waitFor([&] { return restarted.receiver->hasStatus() || ! fixture.scriptLog().isEmpty(); }, 1000))
            << "no second uninstaller, no installer while it runs";

        if (orphanDoes == Orphan::RemovesAll)
        {
            QFile::remove(fixture.mainProgramPath());
            QFile::remove(fixture.uninstallerPath());
        }
        if (orphanSucceeds)
        {
            // The uninstaller removes this marker as its last act. Its absence is the proof of
            // success in the second case, where the program files are all still there.
            QFile::remove(marker(fixture, MarkerDownloadSetupFinished));
        }
        // Closing the only descriptor releases the lock, as the end of the real uninstaller would,
        // and the waiting manager goes on by itself without another call.
        close(orphan);
        EXPECT_EQ(restarted.next(), Status(1, StepUninstall));
        EXPECT_FALSE(restarted.mgr.IsWaitingForEarlierProgram());
        restarted.mgr.UpdateProduct();
        EXPECT_EQ(restarted.next(), Status(1, StatusFinish));
        const QStringList log = fixture.scriptLog();
        // After a success the manager adopts the result and logs no uninstall. After a failure it
        // runs the uninstaller once itself. The status is the same in all three cases, so only the
        // log tells them apart.
        EXPECT_EQ(log.filter(QStringLiteral("uninstall")).size(), orphanSucceeds ? 0 : 1) << log.join('\n').toStdString();
        EXPECT_EQ(log.last(), QStringLiteral("install -Mode=update Administrator"));
        EXPECT_TRUE(QFileInfo::exists(fixture.mainProgramPath()));
    }
}

// The program on disk matches the marker in size and digest throughout, so the marker cannot be
// what decides. It may run only if the server's description or the administrator's list names the
// same digest.
TEST(UpdateManager, AMarkerNamingTheDigestOfAnotherProgramNeverHasItRun)
{
    // Anyone who can write the shared tool folder can put a program at the
    // setup program's place and a marker that names its digest.
    const QByteArray foreign = "#!/bin/sh\necho \"foreign $*\" >> \"$UPKEEPER_COMMON_APPDATA/scripts.log\"\n"
                               "rm -f \"$UPKEEPER_COMMON_APPDATA/VELMORATOOL/VELMORA LUX/Status/\"*.json\n";
    enum class Server
    {
        Unreachable,
        PublishesTheRealOne,
        PublishesIt,
    };
    // Without the server, only the list can vouch for the program. With the server, its
    // description decides, and a different published digest leads to a new download. The last
    // column says whether the foreign program may run.
    const struct
    {
        const char* name;
        const char* markerName;
        Server server;
        bool listed; // the administrator's trusted list names it with its digest
        bool runs;
    } cases[] = {
        {"after the uninstall, server unreachable", MarkerUninstallFinished, Server::Unreachable, false, false},
        {"after the uninstall, server publishes another", MarkerUninstallFinished, Server::PublishesTheRealOne, false,
         false},
        {"before the uninstall, server publishes another", MarkerDownloadSetupFinished, Server::PublishesTheRealOne,
         false, false},
        {"on the trusted list, server unreachable", MarkerUninstallFinished, Server::Unreachable, true, true},
        {"published by the server", MarkerUninstallFinished, Server::PublishesIt, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("2.0.0"));
        if (c.server == Server::PublishesIt)
        {
            // Publishes the foreign program's digest and size for version 2.0.0. From the
            // manager's view it then is the published setup program, and it has to run.
            fixture.server.setFile(QStringLiteral("/velmora_windows/updateTest.json"),
                                   UpdateFixture::description(QStringLiteral("2.0.0"),
                                                              fixture.server.url(UpdateFixture::setupPath("2.0.0")),
                                                              QString(), UpdateFixture::sha256Of(foreign),
                                                              QByteArray::number(foreign.size())));
        }
        if (c.listed)
        {
            // The list goes by file name, and the setup program is stored under its version, hence
            // 2.0.0.exe.
            fixture.trust(QStringLiteral("2.0.0.exe"), foreign);
        }
        writeFile(fixture.downloadDir() + QStringLiteral("/2.0.0.exe"), foreign);
        UpdateInfo forged;
        forged.version = QStringLiteral("2.0.0");
        forged.url = fixture.server.url(UpdateFixture::setupPath(QStringLiteral("2.0.0")));
        forged.setup = fixture.downloadDir() + QStringLiteral("/2.0.0.exe");
        forged.sha256 = QString::fromLatin1(UpdateFixture::sha256Of(foreign));
        forged.size = QString::number(foreign.size());
        writeFile(marker(fixture, c.markerName),
                  QJsonDocument(QJsonObject{{"version", "2.0.0"}, {"config", JsonToText(forged.toJson())}}).toJson());
        if (c.server == Server::Unreachable)
        {
            // Points the tool to a port where the test has no server. It is set before the manager
            // is made, so its requests fail at the connection.
            qputenv("UPKEEPER_UPDATE_SERVER", "http://127.0.0.1:1");
        }
        const bool installing = c.markerName == std::string(MarkerUninstallFinished);

        Manager run;
        ASSERT_TRUE(run.mgr.HasPendingUpdate());
        run.mgr.UpdateProduct();
        const Status first = run.next();
        const std::string step = installing ? StepInstalling : StepUninstall;
        EXPECT_EQ(first.first, c.runs ? 1 : -1) << first.second;
        // The foreign program writes a line with this word when it runs, so the log shows directly
        // whether it was started.
        EXPECT_EQ(fixture.scriptLog().filter(QStringLiteral("foreign")).size(), c.runs ? 1 : 0)
            << fixture.scriptLog().join('\n').toStdString();
        EXPECT_TRUE(fixture.scriptLog().filter(QStringLiteral("uninstall")).isEmpty()) << "nothing is uninstalled for it";
        // In the other rows the program was either run or refused for good, so nothing more
        // follows. Only where the server publishes a different program can the update be completed
        // with it.
        if (c.server != Server::PublishesTheRealOne)
        {
            continue;
        }
        // The server's setup program is downloaded in its place and installed.
        EXPECT_EQ(first, Status(-1, StepDownloadSetup));
        run.mgr.UpdateProduct();
        // The download returns to the step the marker stood for: the installation if the uninstall
        // was done, otherwise the uninstall.
        ASSERT_TRUE(waitFor([&] { return run.mgr.GetUpdateStep() == step; }));
        run.mgr.UpdateProduct();
        if (! installing)
        {
            EXPECT_EQ(run.next(), Status(1, StepUninstall));
            run.mgr.UpdateProduct();
        }
        EXPECT_EQ(run.next(), Status(1, StatusFinish));
        EXPECT_EQ(fixture.scriptLog().last(), QStringLiteral("install -Mode=update Administrator"));
        EXPECT_TRUE(fixture.scriptLog().filter(QStringLiteral("foreign")).isEmpty());
    }
}

// When the program and its uninstaller are both gone and an uninstall had begun, the tool goes to
// the installation without an uninstall. That shortcut must not skip the check of the setup
// program.
TEST(UpdateManager, AGoneInstallationIsOnlyInstalledFromAVerifiedSetupProgram)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    // What a self-removing uninstaller leaves when the tool ended meanwhile.
    writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram() + "# changed\n");
    writeFile(marker(fixture, MarkerUninstallStarted), markerRecord(fixture, QStringLiteral("1.1.0")));
    QFile::remove(fixture.uninstallerPath());
    QFile::remove(fixture.mainProgramPath());

    Manager restarted;
    ASSERT_TRUE(restarted.mgr.HasPendingUpdate());
    EXPECT_EQ(restarted.mgr.GetUpdateStep(), StepInstalling);
    restarted.mgr.UpdateProduct();
    EXPECT_EQ(restarted.next(), Status(-1, StepDownloadSetup)) << "the changed setup program is downloaded again";
    EXPECT_TRUE(fixture.scriptLog().isEmpty()) << "nothing unverified ran";
    restarted.mgr.UpdateProduct();
    // The step after this download differs from the usual one. It would normally be the uninstall,
    // but there is no uninstaller left to run.
    ASSERT_TRUE(waitFor([&] { return restarted.mgr.GetUpdateStep() == StepInstalling; }))
        << "downloaded again, the setup program leads to the installation";
    restarted.mgr.UpdateProduct();
    EXPECT_EQ(restarted.next(), Status(1, StatusFinish));
    EXPECT_EQ(fixture.scriptLog(), QStringList{QStringLiteral("install -Mode=update Administrator")});
    EXPECT_TRUE(QFileInfo::exists(fixture.mainProgramPath()));
}

// Two rules for the backup's copy: links are never followed, and a file that cannot be copied
// makes the whole backup fail with its name in the message. A backup that left a file out silently
// would look complete.
TEST(UpdateManager, TheBackupKeepsLinksAsLinksAndNamesAFileItCannotCopy)
{
    UpdateFixture fixture;
    const QString localdb = fixture.userDataDir() + QStringLiteral("/localdb");
    writeFile(localdb + QStringLiteral("/index.json"), "{}");
    writeFile(fixture.root() + QStringLiteral("/outside/secret.txt"), "not the user's data");
    ASSERT_TRUE(QFile::link(fixture.root() + QStringLiteral("/outside/secret.txt"), localdb + QStringLiteral("/link.txt")));
    // A link to a folder is left out altogether, unlike a link to a file, which is kept as a link.
    ASSERT_TRUE(QFile::link(fixture.root() + QStringLiteral("/outside"), localdb + QStringLiteral("/folder-link")));
    const QString exportDir = fixture.toolDir() + QStringLiteral("/Export");

    Manager run;
    ASSERT_EQ(run.mgr.ExportCustomItems({}), 0);
    const QStringList archives = QDir(exportDir).entryList({QStringLiteral("*.tar.gz")}, QDir::Files);
    ASSERT_EQ(archives.size(), 1);
    QProcess list;
    list.start(QStringLiteral("tar"), {QStringLiteral("-tvzf"), exportDir + QLatin1Char('/') + archives[0]});
    ASSERT_TRUE(list.waitForFinished(10000));
    const QString names = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_TRUE(names.contains(QStringLiteral("link.txt -> ") + fixture.root() + QStringLiteral("/outside/secret.txt")))
        << "the link is archived as a link: " << names.toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("folder-link"))) << names.toStdString();
    // Removes the good archive, so that the empty lists expected further down speak only of the
    // failing backups.
    QFile::remove(exportDir + QLatin1Char('/') + archives[0]);

    // A file that cannot be copied: named, and no partial copy stays. (A
    // folder of the database where the settings' copy must go stands in for
    // an unreadable file, which permissions cannot make for an administrator.)
    const QString settings = fixture.userDataDir() + QStringLiteral("/config.json");
    writeFile(settings, "{}");
    // The database is copied with its folder named config.json, and the settings file then needs
    // that same name in the copy. A file cannot replace a filled folder, so its copy fails.
    QDir().mkpath(localdb + QStringLiteral("/config.json/inner"));
    EXPECT_EQ(run.mgr.ExportCustomItems({}), -1);
    EXPECT_TRUE(run.data->exportFailure().contains(settings)) << run.data->exportFailure().toStdString();
    // Takes the obstacle away again, so that the next failure can only come from the file made
    // unreadable below.
    QDir(localdb + QStringLiteral("/config.json")).removeRecursively();
    const QString blocked = localdb + QStringLiteral("/zz-settings.json");
    writeFile(blocked, "{}");
    EXPECT_FALSE(QFileInfo::exists(exportDir + QStringLiteral("/temp"))) << "the partial copy is removed";
    EXPECT_TRUE(QDir(exportDir).entryList({QStringLiteral("*.tar.gz")}, QDir::Files).isEmpty());
    // An administrator can read files whatever their permissions, so the backup would succeed
    // there and the check is left out.
    if (geteuid() != 0)
    {
        QFile::setPermissions(blocked, QFileDevice::Permissions());
        EXPECT_EQ(run.mgr.ExportCustomItems({}), -1);
        // The message starts with the reason and the full path of the source file, so the user can
        // find what stopped the backup.
        EXPECT_TRUE(run.data->exportFailure().startsWith(QStringLiteral("cannot read ") + blocked))
            << run.data->exportFailure().toStdString();
        EXPECT_FALSE(QFileInfo::exists(exportDir + QStringLiteral("/temp"))) << "the partial copy is removed";
        EXPECT_TRUE(QDir(exportDir).entryList({QStringLiteral("*.tar.gz")}, QDir::Files).isEmpty());
    }
}

// A marker counts only if its record can be read, holds a usable version and has the same version
// in its config. Others are removed when the tool looks for a pending update, so one damaged file
// cannot block every later start.
TEST(UpdateManager, AMarkerThatNamesNoUpdateIsNoUpdateUnderWay)
{
    // Nothing can be downloaded or installed from these: they must neither
    // pass for an uninstall that has run nor hold every start of the tool
    // in an update that cannot go on.
    const QByteArray records[] = {
        "",
        "\x01\x02 not JSON",
        "[1, 2, 3]",
        R"({"version": "../../x", "config": "{\"version\": \"../../x\"}"})",
        R"({"version": "1.1.0", "config": "not JSON"})",
        R"({"version": "1.1.0", "config": "{\"version\": \"9.9.9\"}"})",
    };
    for (const char* name : {MarkerStartDownload, MarkerDownloadSetupFinished, MarkerUninstallStarted,
                             MarkerUninstallFinished})
    {
        // Four marker names with six records each give 24 rounds, each with a fixture of its own.
        // The last record is valid JSON in both layers and fails only because 1.1.0 and 9.9.9
        // differ.
        for (const QByteArray& record : records)
        {
            UpdateFixture fixture(QStringLiteral("1.0.0"));
            fixture.publish(QStringLiteral("1.1.0"));
            writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
            writeFile(marker(fixture, name), record);
            Manager manager;
            EXPECT_FALSE(manager.mgr.HasPendingUpdate()) << name << " " << record.toStdString();
            EXPECT_FALSE(manager.mgr.InstallUnderWay()) << name << " " << record.toStdString();
            // HasPendingUpdate has not only ignored the marker but removed it, so the next start
            // does not meet it again.
            EXPECT_TRUE(QDir(fixture.statusDir()).entryList(QDir::Files).isEmpty()) << name;
            EXPECT_TRUE(fixture.scriptLog().isEmpty()) << name;
        }
    }
    // Beside a marker that does name the update, an unreadable later one
    // leaves the update where the good one says.
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
    writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("1.1.0")));
    // An empty marker of a started uninstall beside a good one of a finished download. The empty
    // one is passed over, and the update goes on from the uninstall as the good one says.
    writeFile(marker(fixture, MarkerUninstallStarted), "");
    Manager manager;
    ASSERT_TRUE(manager.mgr.HasPendingUpdate());
    EXPECT_EQ(manager.mgr.GetUpdateStep(), StepUninstall);
    manager.mgr.UpdateProduct();
    EXPECT_EQ(manager.next(), Status(1, StepUninstall));
    manager.mgr.UpdateProduct();
    EXPECT_EQ(manager.next(), Status(1, StatusFinish));
}

// Three situations for the lock files: left behind without a live owner, held by another tool, and
// replaced by a pipe. The first must be taken over, the second respected, the third refused
// without blocking.
TEST(UpdateManager, ALockThatNamesNoOwnerDoesNotHoldTheInstallationAndAPipeInItsPlaceDoesNotHang)
{
    const QString lockName = QStringLiteral("/Status.lock");
    // A power cut right after the lock was made leaves it empty; another
    // writer may leave text that names no process; a tool that was killed
    // names itself on a host that is no longer this one's name (renamed
    // since, or another machine that shares the folder), so that its process
    // cannot be asked after: nothing holds any of them.
    for (const QByteArray& left :
         {QByteArray(), QByteArray("not a lock\n"), QByteArray("4242\nMaintrix\nno-such-host.invalid\n")})
    {
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("1.1.0"));
        writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
        writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("1.1.0")));
        writeFile(fixture.toolDir() + lockName, left);
        // Older than any lock a running tool is still writing.
        const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
        QFile lock(fixture.toolDir() + lockName);
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        ASSERT_TRUE(lock.setFileTime(old, QFileDevice::FileModificationTime));
        lock.close();

        Manager manager;
        ASSERT_TRUE(manager.mgr.HasPendingUpdate());
        manager.mgr.UpdateProduct();
        // Getting through the uninstall means that the lock left behind was taken over. The next
        // step confirms that the manager can go on holding it until the installation is done.
        EXPECT_EQ(manager.next(), Status(1, StepUninstall)) << left.toStdString();
        manager.mgr.UpdateProduct();
        EXPECT_EQ(manager.next(), Status(1, StatusFinish)) << left.toStdString();
    }
    // A lock that another tool holds stays its, however old the file is.
    {
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("1.1.0"));
        writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
        writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("1.1.0")));
        QLockFile other(fixture.toolDir() + lockName);
        // The zero means no waiting: the lock is free in this new fixture, so it has to be
        // obtained at once.
        ASSERT_TRUE(other.tryLock(0));
        QFile lock(fixture.toolDir() + lockName);
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        // Makes the held lock look as old as the abandoned ones above. Age alone must not be
        // enough to take it, because its owner is still running.
        ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        lock.close();
        Manager manager;
        ASSERT_TRUE(manager.mgr.HasPendingUpdate());
        manager.mgr.UpdateProduct();
        EXPECT_EQ(manager.next(), Status(-1, StepUninstall));
        EXPECT_TRUE(fixture.scriptLog().isEmpty());
    }
    // Neither the tool's lock nor the lock its programs hold.
    for (const QString& name : {lockName, QStringLiteral("/Programs.lock")})
    {
        UpdateFixture fixture(QStringLiteral("1.0.0"));
        fixture.publish(QStringLiteral("1.1.0"));
        writeFile(fixture.downloadDir() + QStringLiteral("/1.1.0.exe"), UpdateFixture::setupProgram());
        writeFile(marker(fixture, MarkerDownloadSetupFinished), markerRecord(fixture, QStringLiteral("1.1.0")));
        // Opening a pipe without a partner can block for ever, and reading the owner from it would
        // as well. The file type therefore has to be noticed before the lock is used.
        ASSERT_EQ(mkfifo(QFile::encodeName(fixture.toolDir() + name).constData(), 0600), 0);
        Manager manager;
        ASSERT_TRUE(manager.mgr.HasPendingUpdate());
        manager.mgr.UpdateProduct();
        EXPECT_EQ(manager.next(), Status(-1, StepUninstall)) << "refused, not waiting on the pipe " << name.toStdString();
        EXPECT_TRUE(fixture.scriptLog().isEmpty());
    }
}

// Clearing a folder removes its content with all subfolders. If the folder is a link, that content
// belongs to a place the user chose elsewhere, so clearing and backup must both stop at the link.
TEST(UpdateManager, ToolFoldersThatAreLinksOutOfTheToolFolderAreNeverEmptiedThroughTheLink)
{
    UpdateFixture fixture;
    writeFile(fixture.userDataDir() + QStringLiteral("/localdb/index.json"), "{}");
    // The user moved each folder elsewhere and left a link in its place.
    for (const QString& name : {QStringLiteral("Status"), QStringLiteral("Download"), QStringLiteral("Export")})
    {
        const QString elsewhere = fixture.root() + QStringLiteral("/elsewhere/") + name;
        writeFile(elsewhere + QStringLiteral("/keep.txt"), "mine");
        // A file one level down, so that a recursive removal is noticed even if the files at the
        // top were spared.
        writeFile(elsewhere + QStringLiteral("/sub/keep.txt"), "mine");
        ASSERT_TRUE(QFile::link(elsewhere, fixture.toolDir() + QLatin1Char('/') + name));
    }
    Manager run;
    run.mgr.ClearStatus();
    run.mgr.ClearTmp();
    // The result is 1, not the -1 of a backup that failed while copying or packing: this one is
    // turned down before it starts.
    EXPECT_EQ(run.mgr.ExportCustomItems({}), 1) << "no backup through the link";
    EXPECT_TRUE(run.mgr.ExportFailure().contains(QStringLiteral("is a link"))) << run.mgr.ExportFailure().toStdString();
    for (const QString& name : {QStringLiteral("Status"), QStringLiteral("Download"), QStringLiteral("Export")})
    {
        const QString elsewhere = fixture.root() + QStringLiteral("/elsewhere/") + name;
        EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/keep.txt"))) << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/sub/keep.txt"))) << name.toStdString();
    }
}
