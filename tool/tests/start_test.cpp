// The tool's start: language choice, single instance, and the program's start
// options run as a real process against the loopback server and test scripts.
#include "tool_test_support.h"
#include "update_fixture.h"

#include "tool_start.h"
#include "ui_controller.h"

#include "upkeeper/product_mgr.h"
#include "upkeeper/slicer_update_product.h"
#include "upkeeper/update_files.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kyt;
using Kyt::Testing::UpdateFixture;

namespace
{

// The ASSERT ends this helper alone: when the file can't be opened the test is marked failed, but
// the caller goes on with its next line. Missing parent folders are made first, since QFile does
// not create them. An empty literal gives an existing empty file, which several tests need. The
// bytes are on disk when the helper returns, because the QFile closes as it goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString languageFile(const UpdateFixture& fixture)
{
    return fixture.root() + QStringLiteral("/home/share/VELMORA_LUX/slicer_language.txt");
}

//! What an update to version leaves at marker: the published setup program on
//! disk, and the marker holding its record as the check wrote it.
void pendingUpdate(const UpdateFixture& fixture, const QString& version,
                   const char* marker = MarkerDownloadSetupFinished)
{
    const QString setup = fixture.downloadDir() + QLatin1Char('/') + version + QStringLiteral(".exe");
    writeFile(setup, UpdateFixture::setupProgram());
    UpdateInfo offered;
    offered.version = version;
    offered.setup = setup;
    // Hash and size are taken from the same bytes that were just written to disk, so the record
    // and the setup program agree. If one of them changes alone, the pending update no longer
    // describes its file.
    offered.sha256 = QString::fromLatin1(UpdateFixture::sha256Of(UpdateFixture::setupProgram()));
    offered.size = QString::number(UpdateFixture::setupProgram().size());
    const QJsonObject record{{"version", version}, {"config", JsonToText(offered.toJson())}};
    writeFile(fixture.statusDir() + QLatin1Char('/') + marker, QJsonDocument(record).toJson());
}

} // namespace

// Each row sets up the two sources, or leaves one out, and compares both language functions with
// the expected code. A language file that exists decides even when its content is unusable: "9"
// beside de_DE gives en_US, not de_DE. The version.ini language counts only in the rows without a
// language file, and an unknown one such as xx_XX ends at en_US too.
TEST(ToolLanguage, TheSuitesLanguageFileDecidesAndVersionIniStandsInWithoutIt)
{
    // In "5\n1" only the first line counts, so the row expects the same language as a plain 5
    // would give, ja_JP.
    const struct
    {
        const char* languageFile; // nullptr: no file
        const char* versionIniLanguage;
        const char* expected;
    } cases[] = {
        {"3", "de_DE", "zh_TW"},   {"9", "de_DE", "en_US"},     {"letters", "de_DE", "en_US"},
        {"", "de_DE", "en_US"},    {"5\n1", nullptr, "ja_JP"},  {nullptr, "de_DE", "de_DE"},
        {nullptr, "xx_XX", "en_US"}, {nullptr, nullptr, "en_US"}, {"0", "fr_FR", "en_US"},
    };
    for (const auto& c : cases)
    {
        // A new fixture for each row, so that a language file written for one row can't decide a
        // later row that must have none.
        UpdateFixture fixture;
        if (c.languageFile != nullptr)
        {
            writeFile(languageFile(fixture), c.languageFile);
        }
        // The version line is present in every row; a nullptr language leaves out the whole
        // language line instead of writing an empty value.
        fixture.writeVersionIni(c.versionIniLanguage != nullptr
                                    ? QStringLiteral("version=1.0\nlanguage=%1\n").arg(c.versionIniLanguage)
                                    : QStringLiteral("version=1.0\n"));
        EXPECT_EQ(GetLanguage(), QString::fromLatin1(c.expected))
            << (c.languageFile ? c.languageFile : "(none)") << " / " << (c.versionIniLanguage ? c.versionIniLanguage : "");
        EXPECT_EQ(CurrentLanguage(), QString::fromLatin1(c.expected));
    }
}

// Opening a pipe for reading blocks until somebody opens it for writing, and here nobody does. A
// plain open and read of either file would therefore hang the call, so the tool has to notice that
// the path is not a regular file and use en_US.
TEST(ToolLanguage, ALanguageFileOrVersionIniThatIsAPipeIsNotWaitedOn)
{
    UpdateFixture fixture;
    // mkfifo does not create parent folders, so the folder has to exist before it.
    QDir().mkpath(QFileInfo(languageFile(fixture)).absolutePath());
    ASSERT_EQ(mkfifo(QFile::encodeName(languageFile(fixture)).constData(), 0600), 0);
    EXPECT_EQ(GetLanguage(), QStringLiteral("en_US"));
    // The language file goes before version.ini is tried: while it exists it decides, and the
    // second pipe would not be reached.
    QFile::remove(languageFile(fixture));
    const QString versionIni = fixture.toolDir() + QStringLiteral("/version.ini");
    // mkfifo fails on a name that exists, so the regular version.ini has to make room first.
    QFile::remove(versionIni);
    ASSERT_EQ(mkfifo(QFile::encodeName(versionIni).constData(), 0600), 0);
    EXPECT_EQ(GetLanguage(), QStringLiteral("en_US"));
    // The whole program starts and ends as well.
    const auto run = Testing::runMaintrix({QStringLiteral("--restore")}, {}, 20000);
    // version.ini is still a pipe during this run. A program blocked on it would use up the 20
    // seconds, be killed, and come back with finished false.
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
}

TEST(ToolInstance, ASecondInstanceFindsTheFirstAndAStaleNameIsTakenOver)
{
    QTemporaryDir folder;
    // The name is a full path, so the socket file lies in this test's own folder and can't meet
    // that of a tool in use on the machine.
    const QString name = folder.path() + QStringLiteral("/Maintrix");
    {
        SingleInstance first(name);
        EXPECT_TRUE(first.listening());
        // An instance must not take its own socket for that of another one, or the first start
        // would give way to itself.
        EXPECT_FALSE(first.otherInstanceRuns());
        SingleInstance second(name);
        EXPECT_TRUE(second.otherInstanceRuns());
        EXPECT_FALSE(second.listening());
    }
    // What an instance that crashed leaves behind: the name exists, nobody answers.
    writeFile(name, "");
    // The empty file stands for a leftover socket file. Binding to a path that exists fails, so
    // the name has to be cleared before listening, and that may happen only after finding that
    // nobody answers.
    SingleInstance after(name);
    EXPECT_FALSE(after.otherInstanceRuns());
    EXPECT_TRUE(after.listening());
}

// Goes through the places for the name in order: the runtime folder, then a private folder in the
// temporary folder, then no name at all. The user id is part of both names, so two accounts
// sharing a temporary folder get different ones.
TEST(ToolInstance, TheNameIsTheUsersOwnInAFolderNobodyElseCanWriteTo)
{
    UpdateFixture fixture;
    const QString id = QString::number(geteuid());
    const QString name = SingleInstanceName();
    EXPECT_EQ(name, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Maintrix-") + id);

    // Without a runtime folder, a folder of its own in the temporary folder.
    QTemporaryDir temp;
    writeFile(temp.path() + QStringLiteral("/file"), "");
    // (Qt's own stand-in for a runtime folder cannot be made there either.)
    writeFile(temp.path() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(getpwuid(geteuid())->pw_name), "");
    // The runtime folder is placed below a regular file, so it neither exists nor can be created,
    // and the name has to come from the temporary folder instead.
    qputenv("XDG_RUNTIME_DIR", (temp.path() + QStringLiteral("/file/runtime")).toLocal8Bit());
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const QString own = temp.path() + QStringLiteral("/maintrix-") + id;
    EXPECT_EQ(SingleInstanceName(), own + QStringLiteral("/Maintrix-") + id);
    const QFileInfo folder(own);
    // Asking for the name has created the folder, which is why its owner and permissions can be
    // checked here although nothing listens in it yet.
    EXPECT_EQ(folder.ownerId(), geteuid());
    EXPECT_EQ(folder.permissions() & (QFile::WriteGroup | QFile::WriteOther | QFile::ReadOther), 0);

    // Not one that others may write to, nor a link that another account could have put there.
    chmod(QFile::encodeName(own).constData(), 0777);
    // The folder still belongs to this user, but mode 0777 lets others replace the socket in it.
    // The result is an empty name, not a repaired folder.
    EXPECT_TRUE(SingleInstanceName().isEmpty());
    // rmdir removes only an empty folder. That is enough here, as no instance has listened on the
    // name, and it frees the path for the link below.
    QDir().rmdir(own);
    QTemporaryDir open;
    chmod(QFile::encodeName(open.path()).constData(), 0777);
    ASSERT_TRUE(QFile::link(open.path(), own));
    EXPECT_TRUE(SingleInstanceName().isEmpty());
    // With an empty name the instance neither finds another one nor listens, so the tool can still
    // run, just without noticing a second start.
    SingleInstance alone(SingleInstanceName());
    EXPECT_FALSE(alone.otherInstanceRuns());
    EXPECT_FALSE(alone.listening());
    // The folder temp is deleted when the test ends. A TMPDIR still pointing to it would make
    // later temporary folders fail.
    qunsetenv("TMPDIR");
}

TEST(ToolProgram, AForeignSocketOfTheOldSharedNameDoesNotStopTheTool)
{
    UpdateFixture fixture;
    writeFile(fixture.userDataDir() + QStringLiteral("/localdb/index.json"), "{}");
    QTemporaryDir shared;
    QLocalServer foreign;
    // The option applies to the socket that listen creates, so it has to be set before that call.
    // It lets every account connect, as a socket put there by somebody else might.
    foreign.setSocketOptions(QLocalServer::WorldAccessOption);
    ASSERT_TRUE(foreign.listen(shared.path() + QStringLiteral("/Maintrix")));
    // TMPDIR is changed for the child alone. A tool looking for the bare name "Maintrix" in its
    // temporary folder would find the foreign socket there.
    const auto run = Testing::runMaintrix({QStringLiteral("--backup")}, {QStringLiteral("TMPDIR=") + shared.path()});
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(QDir(fixture.toolDir() + QStringLiteral("/Export")).entryList({QStringLiteral("*.tar.gz")}).size(), 1)
        << "the backup ran: " << run.output.toStdString();
}

TEST(ToolProgram, ASecondStartWithoutStartEndsAtOnceWithoutAWindow)
{
    UpdateFixture fixture;
    QTemporaryDir sockets;
    QLocalServer running;
    // The test process plays the running instance. The child inherits the same XDG_RUNTIME_DIR and
    // so arrives at the same name, although its TMPDIR differs.
    ASSERT_TRUE(running.listen(SingleInstanceName()));
    const auto run = Testing::runMaintrix({QStringLiteral("--check")}, {QStringLiteral("TMPDIR=") + sockets.path()});
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0);
    // Exit code 0 alone would also fit a completed check. The absent status folder and the empty
    // request list show that the child left before doing any work.
    EXPECT_FALSE(QFileInfo::exists(fixture.statusDir())) << "nothing was checked";
    EXPECT_TRUE(fixture.server.requests().isEmpty());
}

TEST(ToolProgram, StartWhileAnotherInstanceRunsLaunchesTheSuiteOnlyAndNeverUnderAnUninstaller)
{
    // The other instance is idle, or its uninstaller runs (holding the lock
    // its programs hold; the test holds it in its place).
    for (const bool uninstallerRuns : {false, true})
    {
        SCOPED_TRACE(uninstallerRuns);
        UpdateFixture fixture;
        // This marker stands for an update whose setup program is downloaded and whose uninstall
        // is due. It tempts the second start to go on with it, which would show as an uninstall
        // line in the script log.
        writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerDownloadSetupFinished, R"({"version": "2.0.0"})");
        int program = -1;
        if (uninstallerRuns)
        {
            // O_CLOEXEC keeps the descriptor out of the child. A flock belongs to the open file
            // and is shared by inherited descriptors, so a copy in the child could keep the lock
            // held after the test closes its own.
            program = open(QFile::encodeName(fixture.toolDir() + QStringLiteral("/Programs.lock")).constData(),
                           O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(flock(program, LOCK_EX), 0);
        }
        QTemporaryDir sockets;
        QLocalServer running;
        ASSERT_TRUE(running.listen(SingleInstanceName()));
        const auto run =
            Testing::runMaintrix({QStringLiteral("--start")}, {QStringLiteral("TMPDIR=") + sockets.path()});
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        if (uninstallerRuns)
        {
            // Closing the only descriptor releases the lock. It happens after the run has ended,
            // so the lock was held for the whole of it.
            close(program);
            EXPECT_TRUE(run.output.contains(QStringLiteral("the suite is being updated"))) << run.output.toStdString();
            // The suite is started detached and may write its line after the tool has ended, so an
            // empty log right away would prove nothing. Half a second is allowed for a wrong start
            // to show.
            EXPECT_FALSE(Testing::waitFor([&] { return ! fixture.scriptLog().isEmpty(); }, 500));
            continue;
        }
        ASSERT_TRUE(Testing::waitFor([&] { return ! fixture.scriptLog().isEmpty(); }));
        // The whole list is compared, so an uninstall line before or after the suite's own would
        // fail as well.
        EXPECT_EQ(fixture.scriptLog(), QStringList{QStringLiteral("started ") + fixture.mainProgramPath()})
            << "the suite started, the pending uninstall did not";
    }
}

// Both options must log the uninstaller first and the installer second; --start adds the suite as
// a third line. The step from 1.9.0 to 1.10.0 also needs versions compared number by number, since
// as text "1.10.0" sorts before "1.9.0".
TEST(ToolProgram, CheckAndStartDriveAPendingUpdateToFinishBeforeTheSuiteStarts)
{
    for (const QString& option : {QStringLiteral("--check"), QStringLiteral("--start")})
    {
        SCOPED_TRACE(option.toStdString());
        UpdateFixture fixture(QStringLiteral("1.9.0"));
        fixture.publish(QStringLiteral("1.10.0"));
        pendingUpdate(fixture, QStringLiteral("1.10.0"));

        QTemporaryDir sockets;
        const auto run = Testing::runMaintrix({option}, {QStringLiteral("TMPDIR=") + sockets.path()});
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        // The suite, started detached, writes its line a little later.
        const bool starts = option == QStringLiteral("--start");
        // The result of the wait is not checked here: if lines are missing, the size check below
        // fails and prints the log and the program's output.
        Testing::waitFor([&] { return fixture.scriptLog().size() >= (starts ? 3 : 2); }, 5000);
        const QStringList log = fixture.scriptLog();
        ASSERT_EQ(log.size(), starts ? 3 : 2) << log.join('\n').toStdString() << run.output.toStdString();
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("uninstall -Mode=update")));
        EXPECT_EQ(log[1], QStringLiteral("install -Mode=update Administrator"));
        if (starts)
        {
            EXPECT_EQ(log[2], QStringLiteral("started ") + fixture.mainProgramPath()) << "the new version, once installed";
        }
        // A finished update leaves neither markers nor the downloaded setup program; a marker left
        // behind would make the next start take the update up again.
        EXPECT_FALSE(QFileInfo::exists(fixture.statusDir()));
        EXPECT_FALSE(QFileInfo::exists(fixture.downloadDir()));
    }
}

// The first tool is killed once its uninstaller has logged its start, and the second is started
// while that uninstaller still waits. The second must say that it waits, start nothing meanwhile,
// and go on with the installer alone once the hold file appears. QProcess is used directly because
// runMaintrix returns only after the program has ended.
TEST(ToolProgram, AToolKilledWhileTheUninstallerRunsAndStartedAgainAtOnceWaitsForIt)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    pendingUpdate(fixture, QStringLiteral("1.1.0"));

    // The uninstaller removes the program, itself and the marker, as real ones
    // do; it waits for the hold file, so that the tool is killed while it runs
    // and started again before it has ended.
    const QString hold = fixture.root() + QStringLiteral("/go-on");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("UPKEEPER_TEST_UNINSTALL_SELF"), QStringLiteral("1"));
    environment.insert(QStringLiteral("UPKEEPER_TEST_UNINSTALL_HOLD"), hold);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess killed;
    killed.setProcessEnvironment(environment);
    killed.setProcessChannelMode(QProcess::ForwardedChannels);
    killed.start(QStringLiteral(MAINTRIX_BIN), {QStringLiteral("--check")});
    ASSERT_TRUE(killed.waitForStarted(10000));
    // The first log line shows that the uninstaller is running. Killing the tool before it would
    // test a different state, in which no uninstaller exists yet.
    ASSERT_TRUE(Testing::waitFor([&] { return ! fixture.scriptLog().isEmpty(); }, 20000));
    // kill ends the tool with SIGKILL, so it can't tidy up or record anything. The uninstaller is
    // a process of its own and goes on waiting for the hold file.
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(5000));

    QProcess again;
    again.setProcessEnvironment(environment);
    again.setProcessChannelMode(QProcess::MergedChannels);
    again.start(QStringLiteral(MAINTRIX_BIN), {QStringLiteral("--check")});
    ASSERT_TRUE(again.waitForStarted(10000));
    QByteArray output;
    // readAll hands out each byte once, so the pieces are gathered in output. A text split between
    // two reads is still found, and failure messages can print everything said so far.
    const auto said = [&](const char* text) {
        return Testing::waitFor([&] { output += again.readAll(); return output.contains(text); }, 20000);
    };
    ASSERT_TRUE(said("started earlier still runs")) << output.toStdString();
    // The log has one line now, that of the first uninstaller. A second line within this second
    // would be another uninstaller or an installer running beside it.
    EXPECT_FALSE(Testing::waitFor([&] { return fixture.scriptLog().size() > 1; }, 1000))
        << "nothing runs beside it: " << fixture.scriptLog().join('\n').toStdString();
    // The hold file is the signal to go on: from here the uninstaller can finish, and the waiting
    // tool with it.
    writeFile(hold, "");
    ASSERT_TRUE(Testing::waitFor([&] { output += again.readAll(); return again.state() == QProcess::NotRunning; },
                                 30000))
        << output.toStdString();
    EXPECT_EQ(again.exitCode(), 0);
    const QStringList log = fixture.scriptLog();
    // Exactly two lines: the uninstaller started by the killed tool is not run a second time, and
    // the installer runs once.
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString() << output.toStdString();
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("uninstall -Mode=update")));
    EXPECT_EQ(log[1], QStringLiteral("install -Mode=update Administrator"));
    EXPECT_TRUE(QFileInfo::exists(fixture.mainProgramPath())) << "the new version is installed, and stays";
    EXPECT_FALSE(QFileInfo::exists(fixture.statusDir()));
    EXPECT_FALSE(QFileInfo::exists(fixture.downloadDir()));
}

namespace
{

//! What an installer killed after placing the new version's version.ini
//! leaves: the old program and uninstaller gone, the verified setup program
//! on disk, and "UninstallFinsh.json" the only record of the update.
void interruptedInstall(const UpdateFixture& fixture, const QString& version,
                        const char* marker = MarkerUninstallFinished)
{
    // The marker is passed on, so the same record can stand for an uninstaller whose end was
    // recorded or for one only known to have started.
    pendingUpdate(fixture, version, marker);
    QFile::remove(fixture.uninstallerPath());
    QFile::remove(fixture.mainProgramPath());
}

} // namespace

// Two markers times four argument lists make eight runs, each with its own fixture. A normal check
// would find nothing to do in them, so the installer can run only because the tool takes up the
// marker left behind.
TEST(ToolProgram, EveryWayOfStartingFinishesAnInterruptedInstall)
{
    // Each way the tool is started, with a server that offers nothing newer
    // (the new version.ini is in place) and that version skipped besides.
    // Killed after the uninstaller (its end recorded, or not seen).
    for (const char* marker : {MarkerUninstallFinished, MarkerUninstallStarted})
    for (const QStringList& arguments :
         {QStringList{}, QStringList{QStringLiteral("--autocheck")}, QStringList{QStringLiteral("--check")},
          QStringList{QStringLiteral("--start")}})
    {
        // Installed and published versions are both 2.0.0, so comparing them offers no update that
        // could hide a marker being ignored.
        UpdateFixture fixture(QStringLiteral("2.0.0"));
        fixture.publish(QStringLiteral("2.0.0"));
        writeFile(fixture.toolDir() + QStringLiteral("/skipversion.ini"), "skipversion=2.0.0");
        interruptedInstall(fixture, QStringLiteral("2.0.0"), marker);

        const auto run = Testing::runMaintrix(arguments);
        // The runs share these checks, so each message carries the marker, the arguments and the
        // program's output to tell which of the eight failed.
        const std::string what =
            std::string(marker) + " " + arguments.join(' ').toStdString() + "\n" + run.output.toStdString();
        ASSERT_TRUE(run.finished) << what;
        EXPECT_EQ(run.exitCode, 0) << what;
        // Looks for the one line instead of comparing the whole log, since --start may add the
        // line of the suite.
        EXPECT_TRUE(fixture.scriptLog().contains(QStringLiteral("install -Mode=update Administrator"))) << what;
        EXPECT_TRUE(QFileInfo::exists(fixture.mainProgramPath())) << "the new version is in place: " << what;
        EXPECT_FALSE(QFileInfo::exists(fixture.statusDir())) << what;
    }
}

// Once the uninstaller has run, the markers and the setup program are the only way back to a
// working suite, so neither the page signals nor the manager's own clearing calls may remove them.
// The second half puts the update back to the step before the uninstaller, where the same signals
// must clear both.
TEST(ToolProgram, NoButtonClearsTheMarkersOfAnInterruptedInstall)
{
    UpdateFixture fixture(QStringLiteral("2.0.0"));
    interruptedInstall(fixture, QStringLiteral("2.0.0"));
    const QString uninstalled = fixture.statusDir() + QLatin1Char('/') + MarkerUninstallFinished;
    const QString setup = fixture.downloadDir() + QStringLiteral("/2.0.0.exe");
    // Made after the markers, so the manager is set up with the interrupted install already on
    // disk.
    Testing::Tool tool;
    // "Quit" of the download page, "OK" of the checking page, "Skip this version".
    emit UIController::instance()->clearTmp();
    emit UIController::instance()->requestQuit();
    emit UIController::instance()->skipVersion();
    tool.manager->ClearStatus();
    tool.manager->ClearTmp();
    EXPECT_TRUE(QFileInfo::exists(uninstalled));
    EXPECT_TRUE(QFileInfo::exists(setup));
    // Surviving files are not enough: the manager must still see the update as pending, and at the
    // installing step.
    ASSERT_TRUE(tool.manager->HasPendingUpdate());
    EXPECT_EQ(tool.manager->GetUpdateStep(), StepInstalling);

    // Before the uninstaller has started, "Quit" still gives up the update.
    QFile::remove(uninstalled);
    writeFile(fixture.statusDir() + QLatin1Char('/') + MarkerDownloadSetupFinished, "{}");
    emit UIController::instance()->clearTmp();
    emit UIController::instance()->requestQuit();
    // Checked right after the emits, with no turn of the event loop in between, so the clearing
    // has to be done by the time they return.
    EXPECT_FALSE(QFileInfo::exists(fixture.statusDir()));
    EXPECT_FALSE(QFileInfo::exists(setup));
}

TEST(ToolProgram, BackupWritesAnArchiveOfTheUserData)
{
    UpdateFixture fixture;
    writeFile(fixture.userDataDir() + QStringLiteral("/localdb/index.json"), "{}");
    QTemporaryDir sockets;
    const auto run = Testing::runMaintrix({QStringLiteral("--backup")}, {QStringLiteral("TMPDIR=") + sockets.path()});
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QStringList archives =
        QDir(fixture.toolDir() + QStringLiteral("/Export")).entryList({QStringLiteral("*.tar.gz")}, QDir::Files);
    EXPECT_EQ(archives.size(), 1);
    // The data is gathered in Export/temp before packing, and a successful backup removes that
    // folder.
    EXPECT_FALSE(QFileInfo::exists(fixture.toolDir() + QStringLiteral("/Export/temp")));

    // The archive is named by the second it is made in: folders in the way
    // of every name of the next minute make the packer fail (the first
    // archive goes, as it may bear the name of this second).
    for (const QString& archive : archives)
    {
        QFile::remove(fixture.toolDir() + QStringLiteral("/Export/") + archive);
    }
    // Blocks the names from this second up to 59 seconds later, so the program has to reach its
    // packing step within that minute. A folder can't be opened as the archive file.
    const QDateTime now = QDateTime::currentDateTime();
    for (int second = 0; second < 60; ++second)
    {
        QDir().mkpath(fixture.toolDir() + QStringLiteral("/Export/") +
                      now.addSecs(second).toString(QStringLiteral("yyyyMMddhhmmss")) + QStringLiteral(".tar.gz"));
    }
    const auto failed = Testing::runMaintrix({QStringLiteral("--backup")}, {QStringLiteral("TMPDIR=") + sockets.path()});
    ASSERT_TRUE(failed.finished);
    EXPECT_NE(failed.exitCode, 0) << "a backup that cannot be packed fails and says so: " << failed.output.toStdString();
    // After a failed packing the gathered copy stays. The contents of localdb lie directly in
    // temp, so localdb/index.json is found as temp/index.json.
    EXPECT_TRUE(QFileInfo::exists(fixture.toolDir() + QStringLiteral("/Export/temp/index.json")));
}

// localdb/config.json and the settings file config.json both map to temp/config.json. The first is
// a folder, so the copy of the second has no place to go.
TEST(ToolProgram, ABackupThatCannotCopyAFileNamesItOnStandardError)
{
    UpdateFixture fixture;
    const QString blocked = fixture.userDataDir() + QStringLiteral("/config.json");
    writeFile(blocked, "{}");
    // A folder of the database where the settings' copy must go: the file
    // cannot be copied, even by an administrator.
    QDir().mkpath(fixture.userDataDir() + QStringLiteral("/localdb/config.json/inner"));
    QTemporaryDir sockets;
    const auto run = Testing::runMaintrix({QStringLiteral("--backup")}, {QStringLiteral("TMPDIR=") + sockets.path()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("Maintrix: the backup failed: cannot copy ") + blocked))
        << run.output.toStdString();
    // Unlike after a failed packing, an incomplete copy is removed and can't be mistaken for a
    // whole one.
    EXPECT_FALSE(QFileInfo::exists(fixture.toolDir() + QStringLiteral("/Export/temp")));
}

// A running instance makes --check end at once, but --backup has to do its work regardless. The
// second half then checks the message for an Export folder that can't be made.
TEST(ToolProgram, ABackupIsMadeBesideAnOpenWindowAndOneNotMadeSaysWhy)
{
    UpdateFixture fixture;
    writeFile(fixture.userDataDir() + QStringLiteral("/localdb/index.json"), "{}");
    // A tool window of the same session is open.
    QLocalServer running;
    ASSERT_TRUE(running.listen(SingleInstanceName()));
    const auto run = Testing::runMaintrix({QStringLiteral("--backup")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_EQ(QDir(fixture.toolDir() + QStringLiteral("/Export")).entryList({QStringLiteral("*.tar.gz")}).size(), 1);
    // The second run is to meet one obstacle only, the file in place of the folder.
    running.close();

    // The Export folder cannot be made: a file stands in its way.
    QDir(fixture.toolDir() + QStringLiteral("/Export")).removeRecursively();
    writeFile(fixture.toolDir() + QStringLiteral("/Export"), "");
    const auto blocked = Testing::runMaintrix({QStringLiteral("--backup")});
    ASSERT_TRUE(blocked.finished);
    EXPECT_EQ(blocked.exitCode, 1);
    // The path appears twice, first as the folder wanted and then as what stands in its way; here
    // both are the same Export path.
    EXPECT_TRUE(blocked.output.contains(QStringLiteral("Maintrix: the backup failed: the folder ") + fixture.toolDir() +
                                        QStringLiteral("/Export cannot be created: ") + fixture.toolDir() +
                                        QStringLiteral("/Export is not a folder")))
        << blocked.output.toStdString();
    EXPECT_FALSE(blocked.output.contains(QStringLiteral("packed"))) << blocked.output.toStdString();
}

TEST(ToolProgram, AnUnknownOptionEndsWithTheParsersMessage)
{
    UpdateFixture fixture;
    QTemporaryDir sockets;
    const auto run = Testing::runMaintrix({QStringLiteral("--bogus")}, {QStringLiteral("TMPDIR=") + sockets.path()});
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.exitCode, 0);
    // Only the option's name is looked for, so the wording around it may change.
    EXPECT_TRUE(run.output.contains(QStringLiteral("bogus"))) << run.output.toStdString();
}

TEST(ToolLanguage, EveryLanguageOfTheSuiteHasItsCompiledTranslation)
{
    for (const char* code : {"zh_CN", "de_DE", "zh_TW", "fr_FR", "ja_JP"})
    {
        QTranslator translator;
        // The path is a Qt resource, so it exists only after the test environment has registered
        // the tool's resources. load returns false when no translation is found there.
        ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/") + QLatin1String(code))) << code;
        // translate gives an empty string for a text the catalogue lacks. Context and source text
        // have to match exactly, so renaming the class or rewording the button makes this fail
        // until the translations follow.
        EXPECT_FALSE(translator.translate("Kyt::MainWindow", "VELMORA LUX Management Tools").isEmpty()) << code;
        EXPECT_FALSE(translator.translate("Kyt::CheckingWidget", "Update Now").isEmpty()) << code;
    }
    // For English only loading is checked, as the source texts are English already and an entry
    // may be missing without harm.
    QTranslator english;
    EXPECT_TRUE(english.load(QStringLiteral(":/i18n/en_US")));
}
