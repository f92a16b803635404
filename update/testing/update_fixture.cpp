/*
 * Builds a throwaway installation in a temporary folder and points the process at it through
 * environment variables. The constructor starts the loopback server first, because the address it
 * exports contains the port, and then writes the scripts and ini files those variables lead to.
 * Tests change this world through publish(), trust() and writeVersionIni(), and learn from
 * scriptLog() what the started scripts did. The environment belongs to the whole process, so two
 * fixtures alive at once would overwrite each other's values.
 */
#include "update_fixture.h"

#include "upkeeper/update_files.h"
#include "upkeeper/update_settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QEventLoop>
#include <QTimer>

#include <stdexcept>

namespace Kyt::Testing
{

namespace
{

// UPKEEPER_TEST_SCRIPTS must be a string literal set by the build, since it is joined to "/" at
// compile time. A missing file throws, so a test cannot go on with an empty script.
QByteArray readScript(const char* name)
{
    QFile file(QStringLiteral(UPKEEPER_TEST_SCRIPTS "/") + QLatin1String(name));
    if (! file.open(QIODevice::ReadOnly))
    {
        throw std::runtime_error(std::string("missing test script ") + name);
    }
    return file.readAll();
}

// Creates the parent folders, then replaces the whole file. A short write throws just like a
// failed open.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (! file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

} // namespace

UpdateFixture::UpdateFixture(const QString& installedVersion)
{
    // Both members exist before this body runs. Throwing here leaves the environment still
    // untouched.
    if (! folder.isValid() || ! server.start())
    {
        throw std::runtime_error("the update fixture cannot start");
    }
    UpdateSettings::reset();
    qputenv("UPKEEPER_COMMON_APPDATA", commonFolder().toLocal8Bit());
    qputenv("UPKEEPER_UPDATE_SERVER", server.base().toString().toLocal8Bit());
    // The list need not exist yet; the first trust() call creates it.
    qputenv("UPKEEPER_TRUSTED_DIGESTS", trustedDigestFile().toLocal8Bit());
    // A loopback transfer that is silent this long has stalled; the tests of
    // stalls then end in seconds rather than the default half minute.
    qputenv("UPKEEPER_STALL_TIMEOUT_MS", "3000");
    qputenv("XDG_DATA_HOME", (root() + QStringLiteral("/home/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root() + QStringLiteral("/home/config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root() + QStringLiteral("/home/cache")).toLocal8Bit());
    // The user's own runtime folder, where the tool's single-instance socket lives.
    const QString runtime = root() + QStringLiteral("/home/runtime");
    QDir().mkpath(runtime);
    // The XDG specification wants this folder accessible to its owner alone.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QDir().mkpath(toolDir());

    writeFile(uninstallerPath(), uninstallerProgram());
    // The file is created without the execute bit, so it is added to whatever permissions the file
    // already has.
    QFile::setPermissions(uninstallerPath(), QFile::permissions(uninstallerPath()) | QFile::ExeOwner);
    // Same bytes as written above, so the digest in the list matches the file on disk.
    trust(QStringLiteral("uninst.exe"), uninstallerProgram());
    // This script finds the log through the inherited environment and appends one line per start:
    // run with "a b" it writes "started a b", which scriptLog() returns.
    writeFile(mainProgramPath(), "#!/bin/sh\necho \"started $*\" >> \"$UPKEEPER_COMMON_APPDATA/scripts.log\"\n");
    QFile::setPermissions(mainProgramPath(), QFile::permissions(mainProgramPath()) | QFile::ExeOwner);

    // One arg() call with three values fills the places in a single pass, so a "%1" inside a path
    // would not be replaced again.
    writeVersionIni(QStringLiteral("name=VELMORA LUX\nversion=%1\nuninst=%2\nexecuteprogram=%3\nlanguage=en_US\n")
                        .arg(installedVersion, uninstallerPath(), mainProgramPath()));
    writeFile(toolDir() + QStringLiteral("/skipversion.ini"), "skipversion=");
}

UpdateFixture::~UpdateFixture()
{
    // Runs before the members are destroyed, so the server and the folder still exist here.
    UpdateSettings::reset();
}

QString UpdateFixture::commonFolder() const
{
    return root() + QStringLiteral("/common");
}

QString UpdateFixture::toolDir() const
{
    return commonFolder() + QStringLiteral("/VELMORATOOL/VELMORA LUX");
}

QString UpdateFixture::userDownloadDir() const
{
    return downloadDir() + QLatin1Char('/') + UserFolderName();
}

QString UpdateFixture::uninstallerPath() const
{
    return root() + QStringLiteral("/program/uninst.exe");
}

QString UpdateFixture::mainProgramPath() const
{
    return root() + QStringLiteral("/program/Slicer.exe");
}

QString UpdateFixture::userDataDir() const
{
    return root() + QStringLiteral("/home/share/Slicer");
}

QString UpdateFixture::trustedDigestFile() const
{
    return root() + QStringLiteral("/trusted.sha256");
}

void UpdateFixture::writeVersionIni(const QString& text)
{
    writeFile(toolDir() + QStringLiteral("/version.ini"), text.toUtf8());
}

// Appends, so earlier entries stay and a repeated call adds a second line. Each line is 64 hex
// digits, two spaces and the name, the layout sha256sum prints.
void UpdateFixture::trust(const QString& name, const QByteArray& bytes)
{
    QFile list(trustedDigestFile());
    list.open(QIODevice::WriteOnly | QIODevice::Append);
    list.write(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "  " + name.toUtf8() + "\n");
}

QByteArray UpdateFixture::setupProgram()
{
    return readScript("setup.sh");
}

QByteArray UpdateFixture::uninstallerProgram()
{
    return readScript("uninstall.sh");
}

QByteArray UpdateFixture::releaseNotes() const
{
    QByteArray notes = readScript("NewVersionUpdate.json");
    notes.replace("HOST", server.base().host().toUtf8());
    return notes;
}

QByteArray UpdateFixture::sha256Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Nests the entry as Product_info, then the product name, then its fields. The size is written as
// a JSON string, not as a number.
QByteArray UpdateFixture::description(const QString& version, const QString& setupUrl, const QString& meta,
                                      const QByteArray& sha256, const QByteArray& size)
{
    QJsonObject entry{{"name", "VELMORA LUX"}, {"version", version}, {"url", setupUrl}, {"meta", meta}};
    if (! sha256.isEmpty())
    {
        entry.insert("sha256", QString::fromLatin1(sha256));
    }
    if (! size.isEmpty())
    {
        entry.insert("size", QString::fromLatin1(size));
    }
    QJsonObject products{{"VELMORA LUX", entry}};
    return QJsonDocument(QJsonObject{{"Product_info", products}}).toJson();
}

// For "2.0.0" this gives "/setup/VELMORA_LUX_2.0.0.exe", the key under which publish() stores the
// program.
QString UpdateFixture::setupPath(const QString& version)
{
    return QStringLiteral("/setup/VELMORA_LUX_%1.exe").arg(version);
}

// The description and notes have fixed paths, so publishing again replaces them, while the setup
// program of another version stays available at its own path. The trusted list is not changed
// here; that takes a call of trust().
void UpdateFixture::publish(const QString& version, Published published)
{
    const QByteArray program = setupProgram();
    QByteArray digestOf = program;
    if (published == Published::WrongDigest)
    {
        // Only the described bytes change, not the served ones: the description then claims 32
        // bytes more than the program has, and a different digest.
        digestOf = program + "\n# the build that was published\n";
    }
    const bool withDigest = published != Published::NoDigest;
    server.setFile(QStringLiteral("/velmora_windows/updateTest.json"),
                   description(version, server.url(setupPath(version)),
                               QStringLiteral("en_US:") + server.url(QStringLiteral("/notes/en_US.json")),
                               withDigest ? sha256Of(digestOf) : QByteArray(),
                               withDigest ? QByteArray::number(digestOf.size()) : QByteArray()));
    server.setFile(QStringLiteral("/notes/en_US.json"), releaseNotes());
    server.setFile(setupPath(version), program);
}

QStringList UpdateFixture::scriptLog() const
{
    QFile log(commonFolder() + QStringLiteral("/scripts.log"));
    // No log means that no script has written to it yet, which counts as an empty list.
    if (! log.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        return {};
    }
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Calls done() about every 10 ms, and between calls runs a nested event loop so that the server on
// this thread can answer meanwhile. done() may be called many times and must tolerate that.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (! done())
    {
        if (deadline.hasExpired())
        {
            // Asked once more, because the condition may have come true after the check at the top
            // of the loop.
            return done();
        }
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace Kyt::Testing
