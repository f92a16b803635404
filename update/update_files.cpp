// The tool folder rule, JSON files, the packer and the version-text checks.
#include "upkeeper/update_files.h"

#include "platform/account_name.h"
#include "upkeeper/update_settings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Kyt
{

namespace
{

//! True when no "/"-separated part of a relative name is "..", "." or empty
//! (empty only at the end), so the joined path stays below its root.
bool staysBelow(const QString& name)
{
    // A backslash is refused on every platform: Windows takes it as a separator, and the split on
    // "/" below would not see it.
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
    {
        return false;
    }
    const QStringList parts = name.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i)
    {
        const QString& part = parts[i];
        // "Download/someone" and "a/" pass, "a//b" fails at its empty middle part. An empty name
        // is a single empty last part and passes, which is why ToolDirPath tests the product for
        // emptiness itself.
        if (part == QLatin1String("..") || part == QLatin1String(".") || (part.isEmpty() && i + 1 < parts.size()))
        {
            return false;
        }
    }
    return true;
}

} // namespace

// Works on text only and creates nothing; an empty result means refused. With root "/data",
// product "P" and sub folder "Status" it gives "/data/VELMORATOOL/P/Status".
QString ToolDirPath(const QString& product, const QString& subFolder)
{
    const QString root = UpdateSettings::commonAppDataFolder();
    // An unknown common folder would otherwise put the tool folder at the root of the file system.
    if (root.isEmpty() || product.isEmpty() || ! staysBelow(product) || ! staysBelow(subFolder))
    {
        return QString();
    }
    return root + QStringLiteral("/VELMORATOOL/") + product + QLatin1Char('/') + subFolder;
}

// The caller's path is assigned only once the folder exists, so it keeps its old value whenever
// this returns false.
bool GetToolDir(const QString& product, const QString& subFolder, QString& path)
{
    const QString folder = ToolDirPath(product, subFolder);
    if (folder.isEmpty())
    {
        qDebug() << "Kyt::GetToolDir: no tool folder for" << product << subFolder;
        return false;
    }
    if (! QFileInfo(folder).isDir() && ! QDir().mkpath(folder))
    {
        qDebug() << "Kyt::GetToolDir: cannot create" << folder;
        return false;
    }
    path = folder;
    return true;
}

QString UserFolderName()
{
    QString name = Platform::AccountName();
    for (QChar& c : name)
    {
        // The ranges are spelled out because QChar::isLetterOrNumber would also let through
        // letters and digits outside ASCII.
        const ushort u = c.unicode();
        const bool safe = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '.' ||
                          u == '_' || u == '-';
        if (! safe)
        {
            c = QLatin1Char('_');
        }
    }
    // Runs after the replacement, when only dots can still form a special name: "../../escape" is
    // ".._.._escape" by now and ends as "______escape", while "john.doe" keeps its dot.
    if (name.contains(QLatin1String("..")) || name == QLatin1String("."))
    {
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
    }
    return name;
}

QString JsonToText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Returns 0 for success and 1 for failure, so the result must not be read as a bool. The object is
// left alone on failure.
int TextToJson(const QString& text, QJsonObject& object)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isNull() || ! document.isObject())
    {
        qDebug() << "QStringToJson";
        return 1;
    }
    object = document.object();
    return 0;
}

bool WriteJsonFile(const QString& path, const QJsonObject& object)
{
    // Written beside and renamed over the old file, so a marker is never half there.
    QSaveFile file(path);
    if (! file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    {
        qDebug() << "Kyt::WriteJsonFile: cannot open" << path << file.errorString();
        return false;
    }
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // The rename happens in commit(). Returning before it, as after a short write, drops the
    // temporary file and leaves the old one in place.
    if (file.write(text) != text.size() || ! file.commit())
    {
        qDebug() << "Kyt::WriteJsonFile: cannot write" << path << file.errorString();
        return false;
    }
    return true;
}

namespace
{
// The system's archive tool, by its absolute location only: neither the
// search path nor the working folder can put another program in its place.
QString TarProgram()
{
#ifdef Q_OS_WIN
    const QString system = qEnvironmentVariable("SystemRoot", QStringLiteral("C:/Windows"));
    const QString path = QDir(system).filePath(QStringLiteral("System32/tar.exe"));
    // An empty string stands for "not found", as it does with findExecutable in the other branch;
    // PackDirectory tests for it.
    return QFileInfo(path).isExecutable() ? path : QString();
#else
    // With an explicit folder list findExecutable does not consult PATH; /usr/bin is tried first.
    return QStandardPaths::findExecutable(QStringLiteral("tar"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
#endif
}

// tar starts its compressor by name and reads default options from the
// environment: it gets a search path of system folders only.
QProcessEnvironment TarEnvironment()
{
    // Starts from a copy of this process's environment, so variables other than those changed
    // below still reach tar.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TAR_OPTIONS"));
#ifndef Q_OS_WIN
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
#endif
    return environment;
}
} // namespace

// Blocks until tar has ended, however long that takes. The optional failure text is written only
// when false is returned.
bool PackDirectory(const QString& archive, const QString& folder, QString* failure)
{
    // Logs the reason, hands it to the caller if wanted and returns false, so each error path is a
    // single return.
    const auto fail = [failure](const QString& what) {
        qCritical().noquote() << "Kyt::PackDirectory:" << what;
        if (failure != nullptr)
        {
            *failure = what;
        }
        return false;
    };
    const QString tar = TarProgram();
    if (tar.isEmpty())
    {
        return fail(QStringLiteral("no tar program found in the system's folders"));
    }
    QProcess packer;
    packer.setProgram(tar);
    packer.setProcessEnvironment(TarEnvironment());
    // "." takes every entry of the folder; no shell expands a pattern here.
    packer.setArguments({QStringLiteral("-C"), folder, QStringLiteral("-czf"), archive, QStringLiteral(".")});
    // With no input tar cannot sit waiting for an answer. Standard error is left as a pipe,
    // because the failure message below quotes it.
    packer.setStandardInputFile(QProcess::nullDevice());
    packer.setStandardOutputFile(QProcess::nullDevice());
    packer.start();
    // -1 switches off the default time limit, which a large folder could exceed.
    if (! packer.waitForStarted(-1) || ! packer.waitForFinished(-1))
    {
        return fail(QStringLiteral("cannot run %1: %2").arg(tar, packer.errorString()));
    }
    // Both checks are needed: the exit code means nothing after a crash, and a missing folder ends
    // normally with a non-zero code.
    if (packer.exitStatus() != QProcess::NormalExit || packer.exitCode() != 0)
    {
        const QString said = QString::fromLocal8Bit(packer.readAllStandardError().left(4096)).trimmed();
        // One arg() call with all three texts fills the places in a single pass, so a "%2" inside
        // a folder name is not replaced in turn.
        return fail(QStringLiteral("packing %1 into %2 failed%3")
                        .arg(folder, archive, said.isEmpty() ? QString() : QStringLiteral(": ") + said));
    }
    return true;
}

// Words a message for a folder that could not be used; it changes nothing on disk. It climbs to
// the nearest existing entry: for "/data/a/b" with only "/data" present, the checks below look at
// "/data".
QString FolderProblem(const QString& path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    // exists() follows links and is false for a dangling one. The extra test stops the climb
    // there, so the link itself is named as the obstacle.
    while (! QFileInfo::exists(existing) && ! QFileInfo(existing).isSymLink())
    {
        const QString parent = QFileInfo(existing).absolutePath();
        // The root is its own parent; without this the loop would not end when nothing on the way
        // exists.
        if (parent == existing)
        {
            break;
        }
        existing = parent;
    }
    // The folder is already there, so a message about creating it would mislead.
    if (existing == QFileInfo(path).absoluteFilePath() && QFileInfo(existing).isDir())
    {
        return QStringLiteral("%1 cannot be used").arg(path);
    }
    const QFileInfo nearest(existing);
    if (! nearest.isDir())
    {
        return QStringLiteral("the folder %1 cannot be created: %2 is not a folder").arg(path, existing);
    }
    if (! nearest.isWritable())
    {
        return QStringLiteral("the folder %1 cannot be created: no permission to write in %2").arg(path, existing);
    }
    return QStringLiteral("the folder %1 cannot be created").arg(path);
}

// The file needs its name set and must not be open yet. On the POSIX side the descriptor is
// read-only, so the mode has to be a reading one.
bool OpenRegularFile(QFile& file, QIODevice::OpenMode mode)
{
#ifdef Q_OS_WIN
    if (! QFileInfo(file.fileName()).isFile())
    {
        return false;
    }
    return file.open(mode);
#else
    // Opened without waiting, then looked at: what is opened is what is judged.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        qDebug() << "Kyt::OpenRegularFile: cannot open" << file.fileName() << std::strerror(errno);
        return false;
    }
    struct stat info {};
    // fstat asks about the open descriptor, not the name, so a file swapped in under that name
    // meanwhile does not matter. A pipe gets this far because O_NONBLOCK keeps the open from
    // waiting for a writer.
    if (fstat(fd, &info) != 0 || ! S_ISREG(info.st_mode))
    {
        qWarning() << "Kyt::OpenRegularFile:" << file.fileName() << "is not a regular file; not read";
        ::close(fd);
        return false;
    }
    // The flag was needed for opening only; it is cleared so that the caller gets an ordinary
    // blocking descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the QFile owns the descriptor and closes it with itself; on failure it is still
    // ours to close.
    if (! file.open(fd, mode, QFileDevice::AutoCloseHandle))
    {
        ::close(fd);
        return false;
    }
    return true;
#endif
}

bool IsSafeVersionText(const QString& version)
{
    // Single dots are in the alphabet, so the doubled ones need this separate test.
    if (version.isEmpty() || version.size() > MaxVersionLength || version.contains(QLatin1String("..")))
    {
        return false;
    }
    for (const QChar c : version)
    {
        const ushort u = c.unicode();
        const bool safe = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '.' ||
                          u == '_' || u == '-';
        if (! safe)
        {
            return false;
        }
    }
    return true;
}

namespace
{

//! Compares two digit runs as numbers of any length.
int compareDigits(QStringRef a, QStringRef b)
{
    // Stops at the last digit, so "02" becomes "2" and "000" becomes "0" rather than nothing.
    while (a.size() > 1 && a.at(0) == QLatin1Char('0'))
    {
        a = a.mid(1);
    }
    while (b.size() > 1 && b.at(0) == QLatin1Char('0'))
    {
        b = b.mid(1);
    }
    // A segment without a leading number sorts before one that has any, even 0.
    if (a.isEmpty() != b.isEmpty())
    {
        return a.isEmpty() ? -1 : 1;
    }
    // With leading zeros gone the longer run is the larger number, so nothing is converted and
    // nothing can overflow.
    if (a.size() != b.size())
    {
        return a.size() < b.size() ? -1 : 1;
    }
    // For runs of equal length, text order is number order.
    return a.compare(b);
}

int compareSegment(const QString& a, const QString& b)
{
    int digitsA = 0;
    // isDigit() also accepts digits of other scripts; the bound keeps to ASCII.
    while (digitsA < a.size() && a.at(digitsA).isDigit() && a.at(digitsA).unicode() < 128)
    {
        ++digitsA;
    }
    int digitsB = 0;
    while (digitsB < b.size() && b.at(digitsB).isDigit() && b.at(digitsB).unicode() < 128)
    {
        ++digitsB;
    }
    const int numbers = compareDigits(a.leftRef(digitsA), b.leftRef(digitsB));
    if (numbers != 0)
    {
        return numbers;
    }
    // What follows the number is compared as plain text, so "rc10" comes before "rc2"; written as
    // "rc.10" and "rc.2" they are split at the dot and compare as 10 and 2.
    const int rest = a.midRef(digitsA).compare(b.midRef(digitsB));
    return rest < 0 ? -1 : (rest > 0 ? 1 : 0);
}

int compareDotted(const QString& a, const QString& b)
{
    const QStringList partsA = a.split(QLatin1Char('.'));
    const QStringList partsB = b.split(QLatin1Char('.'));
    const int count = std::max(partsA.size(), partsB.size());
    for (int i = 0; i < count; ++i)
    {
        // A missing segment counts as "0", which makes "1.2" equal to "1.2.0".
        const QString segmentA = i < partsA.size() ? partsA[i] : QStringLiteral("0");
        const QString segmentB = i < partsB.size() ? partsB[i] : QStringLiteral("0");
        const int result = compareSegment(segmentA, segmentB);
        if (result != 0)
        {
            return result;
        }
    }
    return 0;
}

} // namespace

// Negative when a is older, positive when it is newer, 0 for a tie; the size of the number carries
// no meaning. An empty version is older than any other.
int CompareVersions(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
    {
        return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? -1 : 1);
    }
    const int dashA = a.indexOf(QLatin1Char('-'));
    const int dashB = b.indexOf(QLatin1Char('-'));
    // Without a dash the index is -1, and left(-1) returns the whole string, so a plain version
    // needs no case of its own.
    const int release = compareDotted(a.left(dashA), b.left(dashB));
    // A difference in the release part settles it whatever follows the dash: "1.0.1-rc1" is newer
    // than "1.0.0".
    if (release != 0 || (dashA < 0 && dashB < 0))
    {
        return release;
    }
    if ((dashA < 0) != (dashB < 0))
    {
        // Only one is a pre-release of this version: it is the older.
        return dashA < 0 ? 1 : -1;
    }
    // Reached only when both have a dash and equal releases. "rc.2" against "rc.10" ties on "rc"
    // and then compares 2 with 10.
    return compareDotted(a.mid(dashA + 1), b.mid(dashB + 1));
}

} // namespace Kyt
