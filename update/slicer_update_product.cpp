// SlicerUpdateProduct and SlicerProductData: the slicer suite's adapters.
#include "upkeeper/slicer_update_product.h"

#include "platform/file_digest.h"
#include "platform/program_lock.h"
#include "platform/program_runner.h"
#include "upkeeper/download_manager.h"
#include "upkeeper/product_mgr.h"
#include "upkeeper/update_files.h"
#include "upkeeper/update_settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <filesystem>
#include <system_error>

namespace Kyt
{

namespace
{

//! Reads "key=value" lines; calls take(key, value) for each line with an "=".
template<class Take>
bool readKeyValueFile(const QString& path, Take take)
{
    QFile file(path);
    // Never a pipe or a device, and never more than a settings file holds.
    if (! OpenRegularFile(file, QIODevice::ReadOnly | QIODevice::Text))
    {
        return false;
    }
    constexpr qint64 MaxBytes = 1 << 20;
    while (! file.atEnd() && file.pos() < MaxBytes)
    {
        const QStringList parts =
            QString::fromUtf8(file.readLine(64 * 1024)).remove(QLatin1Char('\n')).split(QLatin1Char('='));
        if (parts.size() >= 2)
        {
            take(parts[0], parts[1]);
        }
    }
    return true;
}

QString folderOf(const QString& path)
{
    const int slash = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return slash < 0 ? path : path.left(slash);
}

void reportStatus(IProgress* progress, int code)
{
    if (progress != nullptr)
    {
        std::string empty;
        progress->Status(code, empty);
    }
}

} // namespace

// ---- records and free functions ----

int ReadUpdateDescription(const QString& path, const QString& product, UpdateInfo& info, bool* found)
{
    if (found != nullptr)
    {
        *found = false;
    }
    QFile file(path);
    if (! OpenRegularFile(file))
    {
        return 1;
    }
    if (file.size() > MaxUpdateDescriptionBytes)
    {
        qDebug() << "Kyt::ReadUpdateDescription:" << path << "is larger than any update description";
        return 2;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.read(MaxUpdateDescriptionBytes));
    if (! document.isObject())
    {
        qDebug() << "Kyt::ReadUpdateDescription:" << path << "is not a JSON object";
        return 2;
    }
    UpdateInfoList list;
    list.fromJson(document.object());
    const auto entry = list.Product_info.constFind(product);
    if (entry != list.Product_info.constEnd())
    {
        info = entry.value();
        if (found != nullptr)
        {
            *found = true;
        }
    }
    return 0;
}

bool CopyDirectory(const QString& source, const QString& target, bool overwrite, QString* failure)
{
    const auto fail = [failure](const QString& what) {
        qCritical().noquote() << "Kyt::CopyDirectory:" << what;
        if (failure != nullptr)
        {
            *failure = what;
        }
        return false;
    };
    const QDir targetDir(target);
    if (! targetDir.exists() && ! QDir().mkdir(targetDir.absolutePath()))
    {
        return fail(QStringLiteral("cannot create the folder %1").arg(target));
    }
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
    {
        const QString from = entry.absoluteFilePath();
        const QString to = targetDir.absoluteFilePath(entry.fileName());
        if (entry.isSymLink())
        {
            if (entry.isDir())
            {
                // A link to a folder may lead back into the source; it is not followed.
                qWarning() << "Kyt::CopyDirectory: skipping the folder link" << from;
                continue;
            }
            // The link itself: what it leads to may lie outside the source.
            if (overwrite && (QFileInfo::exists(to) || QFileInfo(to).isSymLink()))
            {
                QFile::remove(to);
            }
            std::error_code error;
            std::filesystem::copy_symlink(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(),
                                          error);
            if (error)
            {
                return fail(QStringLiteral("cannot copy the link %1: %2")
                                .arg(from, QString::fromLocal8Bit(error.message().c_str())));
            }
            qInfo() << "Kyt::CopyDirectory: copied" << from << "as a link to" << entry.symLinkTarget();
            continue;
        }
        if (entry.isDir())
        {
            if (! CopyDirectory(from, to, overwrite, failure))
            {
                return false;
            }
            continue;
        }
        if (! entry.isFile())
        {
            // Reading a pipe would wait for a writer that may never come.
            qWarning() << "Kyt::CopyDirectory: skipping" << from << "which is not a regular file";
            continue;
        }
        if (overwrite && (QFileInfo::exists(to) || QFileInfo(to).isSymLink()))
        {
            QFile::remove(to);
        }
        QFile file(from);
        if (! file.open(QIODevice::ReadOnly))
        {
            return fail(QStringLiteral("cannot read %1: %2").arg(from, file.errorString()));
        }
        file.close();
        if (! file.copy(to))
        {
            return fail(QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, file.errorString()));
        }
    }
    return true;
}

bool SetupDigestOf(const UpdateInfo& info, qint64& size, QByteArray& sha256)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    bool ok = false;
    const qint64 bytes = info.size.trimmed().toLongLong(&ok);
    const QString digest = info.sha256.trimmed();
    if (! ok || bytes <= 0 || ! hex.match(digest).hasMatch())
    {
        return false;
    }
    size = bytes;
    sha256 = digest.toLower().toLatin1();
    return true;
}

bool IsVerifiedSetupProgram(const QString& path, const UpdateInfo& info, const QStringList& otherNames)
{
    qint64 size = 0;
    QByteArray sha256;
    if (! SetupDigestOf(info, size, sha256))
    {
        qCritical() << "Kyt::IsVerifiedSetupProgram: the update description gives no SHA-256 and size for the setup "
                       "program of version"
                    << info.version;
        return false;
    }
    const QFileInfo file(path);
    if (! file.isFile())
    {
        qCritical() << "Kyt::IsVerifiedSetupProgram: no setup program at" << path;
        return false;
    }
    if (file.size() != size)
    {
        qCritical() << "Kyt::IsVerifiedSetupProgram:" << path << "holds" << file.size() << "bytes, not" << size;
        return false;
    }
    const QByteArray actual = Platform::Sha256OfFile(path);
    if (actual != sha256)
    {
        qCritical() << "Kyt::IsVerifiedSetupProgram: the SHA-256 of" << path << "is" << actual << "not" << sha256;
        return false;
    }
    // Listed under its local name or the name it was published under (what
    // sha256sum prints for the file as downloaded from the server).
    const QString published = QUrl(info.url, QUrl::TolerantMode).fileName();
    return Platform::CheckTrustedList(path, QStringList{published} + otherNames) != Platform::ListedDigest::Differs;
}

// ---- SlicerUpdateProduct ----

SlicerUpdateProduct::SlicerUpdateProduct() = default;

SlicerUpdateProduct::SlicerUpdateProduct(const SlicerUpdateProduct& other)
    : IProduct(other)
    , productName(other.productName)
    , installed(other.installed)
    , offered(other.offered)
{
}

SlicerUpdateProduct::SlicerUpdateProduct(SlicerUpdateProduct&& other)
    : IProduct(other)
    , productName(other.productName)
    , installed(std::move(other.installed))
    , offered(std::move(other.offered))
    , downloads(std::move(other.downloads))
    , programs(std::move(other.programs))
{
}

SlicerUpdateProduct& SlicerUpdateProduct::operator=(const SlicerUpdateProduct& other)
{
    productName = other.productName;
    installed = other.installed;
    offered = other.offered;
    return *this;
}

SlicerUpdateProduct& SlicerUpdateProduct::operator=(SlicerUpdateProduct&& other)
{
    productName = other.productName;
    installed = std::move(other.installed);
    offered = std::move(other.offered);
    downloads.append(other.downloads);
    other.downloads.clear();
    programs.append(other.programs);
    other.programs.clear();
    return *this;
}

SlicerUpdateProduct::~SlicerUpdateProduct()
{
    delete confirmDownload.data();
    for (const QPointer<DownLoadManager>& download : downloads)
    {
        delete download.data();
    }
    for (const QPointer<QProcess>& program : programs)
    {
        Platform::WaitAndRelease(program.data());
    }
}

void SlicerUpdateProduct::runJudgedByMarker(const QString& program, const QStringList& arguments, const char* marker,
                                            IProgress* progress, const StartCheck& startCheck,
                                            const StartRecord& startRecord)
{
    const QString name = QString::fromStdString(productName);
    const QString markerFile =
        ToolDirPath(name, QStringLiteral("Status")) + QLatin1Char('/') + QLatin1String(marker);
    // Held by the program and whatever it starts, so that no later run starts
    // another beside it, even after this process has gone.
    auto lock = std::make_shared<Platform::ProgramLock>(ToolDirPath(name, QLatin1String(Platform::ProgramLockName)));
    if (! lock->tryTake())
    {
        qCritical().noquote() << "Kyt::SlicerUpdateProduct: not starting" << program << "now:" << lock->errorString();
        reportStatus(progress, -1);
        return;
    }
    // The lock keeps every other run's program from starting meanwhile, so a
    // copy left in the private folder by an earlier run is no longer in use.
    const QString runs = startCheck.privateCopy ? Platform::PrivateCopy(program, privateRunFolder()) : program;
    if (runs.isEmpty() || (startCheck.check && ! startCheck.check(runs)))
    {
        qCritical().noquote() << "Kyt::SlicerUpdateProduct: not starting" << program
                              << ": it is not the program that was checked";
        if (runs != program)
        {
            QFile::remove(runs);
        }
        reportStatus(progress, -1);
        return;
    }
    const QString copy = runs != program ? runs : QString();
    // The record that the program has started, written only now that nothing
    // stands in its way, and taken back when it could not be started after all.
    bool recorded = false;
    if (! startRecord.path.isEmpty() && ! QFileInfo::exists(startRecord.path))
    {
        if (! WriteJsonFile(startRecord.path, startRecord.record))
        {
            qCritical() << "Kyt::SlicerUpdateProduct: not starting" << program << ": cannot write" << startRecord.path;
            if (! copy.isEmpty())
            {
                QFile::remove(copy);
            }
            reportStatus(progress, -1);
            return;
        }
        recorded = true;
    }
    const QString takeBack = recorded ? startRecord.path : QString();
    programs.removeAll(QPointer<QProcess>());
    QProcess* started = Platform::StartProgram(
        runs, arguments,
        [progress, markerFile, lock, takeBack, copy](QProcess* ended) {
            ended->deleteLater();
            lock->release();
            if (! copy.isEmpty())
            {
                QFile::remove(copy);
            }
            if (ended->error() == QProcess::FailedToStart && ! takeBack.isEmpty())
            {
                QFile::remove(takeBack);
            }
            reportStatus(progress, QFileInfo::exists(markerFile) ? -1 : 1);
        },
        lock->inheritableDescriptor(), QFileInfo(program).absolutePath());
    if (started == nullptr)
    {
        if (recorded)
        {
            QFile::remove(startRecord.path);
        }
        if (! copy.isEmpty())
        {
            QFile::remove(copy);
        }
        reportStatus(progress, -1);
        return;
    }
    programs.append(started);
}

QString SlicerUpdateProduct::privateRunFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Upkeeper/") +
           QString::fromStdString(productName) + QStringLiteral("/run");
}

DownLoadManager* SlicerUpdateProduct::newDownloader(IProgress* progress)
{
    downloads.removeAll(QPointer<DownLoadManager>());
    auto* download = new DownLoadManager(progress);
    // Alive until its one final report, then gone; never reused.
    QObject::connect(download, &DownLoadManager::transferEnded, download, &QObject::deleteLater);
    downloads.append(download);
    return download;
}

int SlicerUpdateProduct::init()
{
    const QString name = QString::fromStdString(productName);
    // A copy of a setup program that a killed tool started stays until that
    // program has ended: then nothing holds the program lock, and it goes.
    if (QFileInfo(privateRunFolder()).isDir())
    {
        Platform::ProgramLock lock(ToolDirPath(name, QLatin1String(Platform::ProgramLockName)));
        if (lock.tryTake())
        {
            Platform::RemovePrivateCopies(privateRunFolder());
        }
    }
    const auto take = [this](const QString& key, const QString& value) {
        if (key == QLatin1String("uninst"))
            installed.uninst = value;
        else if (key == QLatin1String("version"))
            installed.version = value;
        else if (key == QLatin1String("name"))
            installed.name = value;
        else if (key == QLatin1String("executeprogram"))
            installed.executeprogram = value;
        else if (key == QLatin1String("skipversion"))
            installed.skipversion = value;
    };
    if (! readKeyValueFile(ToolDirPath(name, QStringLiteral("version.ini")), take))
    {
        return 1;
    }
    const bool skipRead = readKeyValueFile(ToolDirPath(name, QStringLiteral("skipversion.ini")),
                                           [this](const QString& key, const QString& value) {
                                               if (key == QLatin1String("skipversion"))
                                               {
                                                   installed.skipversion = value;
                                               }
                                           });
    return skipRead ? 0 : 1;
}

int SlicerUpdateProduct::GetExePath(std::string& path)
{
    path = installed.executeprogram.toStdString();
    return 0;
}

int SlicerUpdateProduct::GetProductInfo(std::string& version, std::string& info)
{
    version = installed.version.toStdString();
    info = JsonToText(installed.toJson()).toStdString();
    return 0;
}

int SlicerUpdateProduct::CheckUpdate(const std::string& currentVersion, std::string& newVersion, bool autoCheck,
                                     std::string& info, IProgress*)
{
    const QString name = QString::fromStdString(productName);
    const QString description =
        ToolDirPath(name, QStringLiteral("Download/") + UserFolderName()) + QStringLiteral("/NewVersion.json");
    bool found = false;
    const int read = ReadUpdateDescription(description, name, offered, &found);
    if (read != 0)
    {
        return read;
    }
    if (found)
    {
        // What the server publishes now, which a setup program must match.
        published = offered;
    }
    if (! offered.version.isEmpty() && ! IsSafeVersionText(offered.version))
    {
        // The version becomes the setup program's file name.
        if (offered.version.size() > MaxVersionLength)
        {
            qCritical().noquote() << QStringLiteral("Kyt::SlicerUpdateProduct::CheckUpdate: refusing the offered "
                                                    "version, %1 characters long: a version of more than %2 "
                                                    "characters cannot name the setup program's file")
                                         .arg(offered.version.size())
                                         .arg(MaxVersionLength);
        }
        else
        {
            qCritical() << "Kyt::SlicerUpdateProduct::CheckUpdate: refusing the offered version text" << offered.version
                        << ": only letters, digits, \".\", \"_\" and \"-\" may name the setup program's file";
        }
        offered = UpdateInfo();
        return 3;
    }
    if (! autoCheck || installed.skipversion != offered.version)
    {
        if (CompareVersions(QString::fromStdString(currentVersion), offered.version) < 0)
        {
            newVersion = offered.version.toStdString();
            offered.uninst = installed.uninst;
            info = JsonToText(offered.toJson()).toStdString();
        }
    }
    return 0;
}

void SlicerUpdateProduct::recordSkipVersion()
{
    // Written beside and renamed over the old file: never half written, and
    // never an open that waits on a pipe put in its place.
    QSaveFile file(ToolDirPath(QString::fromStdString(productName), QStringLiteral("skipversion.ini")));
    const QByteArray line = "skipversion=" + offered.version.toUtf8();
    if (! file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(line) != line.size() || ! file.commit())
    {
        qDebug() << "Kyt::SlicerUpdateProduct::recordSkipVersion: cannot write" << file.fileName();
    }
}

QString SlicerUpdateProduct::setupProgramPath(const QString& version) const
{
    if (! IsSafeVersionText(version))
    {
        return QString();
    }
    const QString folder = ToolDirPath(QString::fromStdString(productName), QStringLiteral("Download"));
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + version + QStringLiteral(".exe");
}

int SlicerUpdateProduct::PrepareInstallation(const std::string& target, const std::string&, IProgress* progress,
                                             std::string& info)
{
    QJsonObject object;
    if (TextToJson(QString::fromStdString(info), object) != 0)
    {
        return 1;
    }
    offered.fromJson(object);
    if (published && published->version == offered.version)
    {
        // The server's word on what to download, not a marker's.
        offered.url = published->url;
        offered.sha256 = published->sha256;
        offered.size = published->size;
    }
    const QString targetPath = QString::fromStdString(target);
    offered.setup = QDir::toNativeSeparators(targetPath);
    info = JsonToText(offered.toJson()).toStdString();

    qint64 size = 0;
    QByteArray sha256;
    if (! SetupDigestOf(offered, size, sha256))
    {
        // Nothing could tell a good setup program from a bad one.
        qCritical() << "Kyt::SlicerUpdateProduct::PrepareInstallation: version" << offered.version
                    << "cannot be installed: its update description gives no SHA-256 and size for the setup program";
        reportStatus(progress, -1);
        return 0;
    }
    if (size > MaxSetupProgramBytes)
    {
        qCritical() << "Kyt::SlicerUpdateProduct::PrepareInstallation: version" << offered.version
                    << "cannot be installed: its update description gives its setup program" << size
                    << "bytes, more than any setup program has (" << MaxSetupProgramBytes << ")";
        reportStatus(progress, -1);
        return 0;
    }
    if (QFileInfo::exists(targetPath))
    {
        if (IsVerifiedSetupProgram(targetPath, offered))
        {
            std::string empty;
            if (progress != nullptr)
            {
                progress->Update(100.0f, empty);
            }
            reportStatus(progress, 1);
            return 0;
        }
        qDebug() << "Kyt::SlicerUpdateProduct::PrepareInstallation: downloading" << targetPath << "again";
        QFile::remove(targetPath);
    }
    DownLoadManager* download = newDownloader(progress);
    download->setExpectedFile(size, sha256);
    const QString log =
        ToolDirPath(QString::fromStdString(productName), QStringLiteral("Download")) + QStringLiteral("/download.log");
    QFile logFile(log);
    if (OpenRegularFile(logFile, QIODevice::ReadOnly | QIODevice::Text))
    {
        const QString first = QString::fromUtf8(logFile.readLine(64 * 1024)).remove(QLatin1Char('\n'));
        if (first == targetPath && ! logFile.atEnd())
        {
            const QString second = QString::fromUtf8(logFile.readLine(64)).trimmed();
            download->setResume(true);
            download->setResumeOffset(second.toLongLong()); // 0 when it is not a number
        }
    }
    download->downloadFile(offered.url, targetPath, log);
    return 0;
}

int SlicerUpdateProduct::Uninstall(const std::string& info, IProgress* progress, std::string&)
{
    QJsonObject object;
    if (TextToJson(QString::fromStdString(info), object) != 0)
    {
        return 1;
    }
    offered.fromJson(object);
    // Nothing is removed before the new version is known to be good: the
    // setup program of the offered version must be on disk and be the one its
    // description names. A marker alone proves nothing. A bad one is deleted,
    // so that it is downloaded again.
    const QString setup = setupProgramPath(offered.version);
    if (setup.isEmpty() || ! IsVerifiedSetupProgram(setup, offered))
    {
        qCritical() << "Kyt::SlicerUpdateProduct::Uninstall: not uninstalling: the setup program of version"
                    << offered.version << "is missing or not the published one";
        if (! setup.isEmpty())
        {
            QFile::remove(setup);
        }
        reportStatus(progress, -1);
        return 0;
    }
    // The uninstaller is the one the installer recorded in version.ini, never a
    // path carried in a marker of the shared Status folder.
    const QString uninstaller = installed.uninst;
    if (uninstaller.isEmpty() || ! trustedUninstaller(uninstaller))
    {
        qCritical() << "Kyt::SlicerUpdateProduct::Uninstall: not starting the uninstaller" << uninstaller;
        reportStatus(progress, -1);
        return 0;
    }
    // The uninstaller removes this marker when it has succeeded. It runs while
    // the event loop goes on, so that the page saying so is seen. From its
    // start on, the installation may be gone at any moment: the start is
    // recorded, so that a tool that ends meanwhile leaves a trace of the
    // update; a refusal above leaves none, and the installed version stands.
    UpdateStatusJson started;
    started.version = offered.version;
    started.config = QString::fromStdString(info);
    const StartRecord record{ToolDirPath(QString::fromStdString(productName), QStringLiteral("Status")) +
                                 QLatin1Char('/') + QLatin1String(MarkerUninstallStarted),
                             started.toJson()};
    whenSetupConfirmed(setup, progress, [this, uninstaller, progress, record] {
        // Looked at again once the server has answered: the program may have
        // been put in place of the one that was vouched for meanwhile.
        runJudgedByMarker(uninstaller,
                          {QStringLiteral("-Mode=update"), QStringLiteral("_?=") + folderOf(uninstaller)},
                          MarkerDownloadSetupFinished, progress, {&SlicerUpdateProduct::trustedUninstaller, false},
                          record);
    });
    return 0;
}

bool SlicerUpdateProduct::trustedUninstaller(const QString& path)
{
    // An installed list comes with the suite and so can name its uninstaller;
    // then it must. Without a list, the uninstaller version.ini names runs.
    const Platform::ListedDigest listed = Platform::CheckTrustedList(path);
    if (listed == Platform::ListedDigest::Differs ||
        (listed == Platform::ListedDigest::NotListed && Platform::TrustedListInstalled()))
    {
        qCritical() << "Kyt::SlicerUpdateProduct: the trusted list" << UpdateSettings::trustedDigestFile()
                    << "does not vouch for" << path;
        return false;
    }
    return true;
}

int SlicerUpdateProduct::Install(const std::string& info, const std::string&, IProgress* progress)
{
    QJsonObject object;
    if (TextToJson(QString::fromStdString(info), object) != 0)
    {
        return 1;
    }
    offered.fromJson(object);
    // The setup program is the one downloaded for this version, whatever path the info names.
    const QString setup = setupProgramPath(offered.version);
    if (setup.isEmpty() || QDir::fromNativeSeparators(offered.setup) != setup)
    {
        qCritical() << "Kyt::SlicerUpdateProduct::Install: not starting the setup program" << offered.setup;
        reportStatus(progress, -1);
        return 0;
    }
    if (! IsVerifiedSetupProgram(setup, offered))
    {
        // Changed since it was checked: it goes, so that it is downloaded again.
        qCritical() << "Kyt::SlicerUpdateProduct::Install: not starting the setup program" << setup;
        QFile::remove(setup);
        reportStatus(progress, -1);
        return 0;
    }
    // The setup program removes this marker when it has succeeded.
    whenSetupConfirmed(setup, progress, [this, setup, progress] {
        // The Download folder is shared: what runs is a copy of this user's
        // own, confirmed again, never the file there that anyone could swap
        // between the check and the start.
        runJudgedByMarker(
            setup, {QStringLiteral("-Mode=update"), QStringLiteral("Administrator")}, MarkerUninstallFinished, progress,
            {[this, setup](const QString& copy) { return setupConfirmedNow(copy, setup); }, true});
    });
    return 0;
}

namespace
{

//! Hands the one final report of a transfer to a function.
class ReportTo : public IProgress
{
public:
    explicit ReportTo(std::function<void(int)> ended)
        : ended(std::move(ended))
    {
    }
    void Update(float, std::string&) override {}
    void Status(int code, std::string&) override { ended(code); }

private:
    std::function<void(int)> ended;
};

} // namespace

void SlicerUpdateProduct::whenSetupConfirmed(const QString& setup, IProgress* progress,
                                             const std::function<void()>& run)
{
    // An administrator's list that names the program with its digest needs no server.
    const QString publishedName = QUrl(offered.url, QUrl::TolerantMode).fileName();
    if (Platform::CheckTrustedList(setup, {publishedName}) == Platform::ListedDigest::Agrees)
    {
        run();
        return;
    }
    if (published)
    {
        confirmAgainstPublished(setup, progress, run);
        return;
    }
    // Fetched into a folder of this user's own, which nobody else can write.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/Upkeeper/") + QString::fromStdString(productName);
    if (! QDir().mkpath(folder))
    {
        qCritical() << "Kyt::SlicerUpdateProduct: cannot make" << folder << "to confirm the setup program in";
        reportStatus(progress, -1);
        return;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString description = folder + QStringLiteral("/NewVersion.json");
    // One confirmation at a time: an earlier one that still runs is given up
    // without a report before its receiver goes.
    delete confirmDownload.data();
    confirmation = std::make_shared<ReportTo>([this, setup, progress, run, description](int code) {
        UpdateInfo entry;
        bool found = false;
        if (code != 1 || ReadUpdateDescription(description, QString::fromStdString(productName), entry, &found) != 0 ||
            ! found)
        {
            qCritical() << "Kyt::SlicerUpdateProduct: the update server" << UpdateSettings::updateServer().toString()
                        << "did not say which setup program it publishes; not starting anything for version"
                        << offered.version;
            reportStatus(progress, -1);
            return;
        }
        published = entry;
        confirmAgainstPublished(setup, progress, run);
    });
    // Reports into this object's own receiver: it stays with this object when
    // the product is moved, and goes with it.
    confirmDownload = fetchDescription(description, confirmation.get());
    downloads.removeAll(confirmDownload);
}

bool SlicerUpdateProduct::setupConfirmedNow(const QString& file, const QString& setup) const
{
    const QString publishedName = QUrl(offered.url, QUrl::TolerantMode).fileName();
    if (Platform::CheckTrustedList(file, {publishedName, setup}) == Platform::ListedDigest::Agrees)
    {
        return true;
    }
    return published && published->version == offered.version && IsVerifiedSetupProgram(file, *published, {setup});
}

void SlicerUpdateProduct::confirmAgainstPublished(const QString& setup, IProgress* progress,
                                                  const std::function<void()>& run)
{
    if (published->version != offered.version)
    {
        qCritical() << "Kyt::SlicerUpdateProduct: the update server publishes version" << published->version
                    << "now, not" << offered.version << "; its setup program is not started";
        reportStatus(progress, -1);
        return;
    }
    if (! IsVerifiedSetupProgram(setup, *published))
    {
        qCritical() << "Kyt::SlicerUpdateProduct:" << setup << "is not the setup program the update server publishes "
                       "for version" << offered.version << "; it is not started, and it goes";
        QFile::remove(setup);
        reportStatus(progress, -1);
        return;
    }
    run();
}

int SlicerUpdateProduct::DownloadLogJson(const std::string& language, IProgress* progress)
{
    const QString key = QString::fromStdString(language) + QLatin1Char(':');
    QString address;
    bool found = false;
    for (const QString& entry : offered.meta.split(QLatin1Char(';')))
    {
        if (entry.contains(key))
        {
            address = entry.mid(entry.lastIndexOf(key) + key.size());
            found = true;
            break;
        }
    }
    if (! found)
    {
        return 0;
    }
    QString folder;
    if (! GetToolDir(QString::fromStdString(productName), QStringLiteral("Download/") + UserFolderName(), folder))
    {
        return 1;
    }
    DownLoadManager* download = newDownloader(progress);
    download->setMaximumSize(MaxReleaseNotesBytes);
    download->downloadFile(address, folder + QStringLiteral("/NewVersionUpdate.json"), QString());
    return 0;
}

int SlicerUpdateProduct::downloadDescription(const char* serverPath, IProgress* progress)
{
    QString folder;
    if (! GetToolDir(QString::fromStdString(productName), QStringLiteral("Download/") + UserFolderName(), folder))
    {
        return 1;
    }
    descriptionPath = QLatin1String(serverPath);
    fetchDescription(folder + QStringLiteral("/NewVersion.json"), progress);
    return 0;
}

DownLoadManager* SlicerUpdateProduct::fetchDescription(const QString& target, IProgress* progress)
{
    QUrl url = UpdateSettings::updateServer();
    url.setPath(descriptionPath);
    DownLoadManager* download = newDownloader(progress);
    download->setMaximumSize(MaxUpdateDescriptionBytes);
    download->downloadFile(url.toString(), target, QString());
    return download;
}

int SlicerUpdateProduct::DownloadInteriorJson(IProgress* progress)
{
    return downloadDescription(InteriorDescriptionPath, progress);
}

int SlicerUpdateProduct::DownloadJson(IProgress* progress)
{
    return downloadDescription(PublicDescriptionPath, progress);
}

int SlicerUpdateProduct::GetProductName(std::string& name)
{
    name = productName;
    return 0;
}

// ---- SlicerProductData ----

SlicerProductData::SlicerProductData()
    : folder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Slicer"))
{
}

SlicerProductData::~SlicerProductData() = default;

int SlicerProductData::GetExportInfo(ExportInfo&)
{
    return 0;
}

int SlicerProductData::Export(const ExportInfo&, const std::string& targetFolder, IProgress*)
{
    const QString target = QString::fromStdString(targetFolder);
    failure.clear();
    if (! CopyDirectory(folder + QStringLiteral("/localdb"), target, true, &failure))
    {
        return 1;
    }
    QString destination = target + QStringLiteral("/config.json");
    destination.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString source = folder + QStringLiteral("/config.json");
    const QFileInfo sourceInfo(source);
    if (destination != source && sourceInfo.isSymLink())
    {
        // Archived as the link, as the database folder's links are: what it
        // leads to may lie outside the user's data.
        QFile::remove(destination);
        std::error_code error;
        std::filesystem::copy_symlink(QFile::encodeName(source).toStdString(),
                                      QFile::encodeName(destination).toStdString(), error);
        if (error)
        {
            failure = QStringLiteral("cannot copy the link %1: %2")
                          .arg(source, QString::fromLocal8Bit(error.message().c_str()));
            qCritical().noquote() << "Kyt::SlicerProductData::Export:" << failure;
            return 1;
        }
    }
    else if (destination != source && sourceInfo.exists())
    {
        if (! sourceInfo.isFile())
        {
            // A pipe or a device: reading it could wait for ever.
            failure = QStringLiteral("cannot copy %1: it is not a regular file").arg(source);
            qCritical().noquote() << "Kyt::SlicerProductData::Export:" << failure;
            return 1;
        }
        if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        {
            QFile::remove(destination);
        }
        QFile file(source);
        if (! file.copy(destination))
        {
            failure = QStringLiteral("cannot copy %1 to %2: %3").arg(source, destination, file.errorString());
            qCritical().noquote() << "Kyt::SlicerProductData::Export:" << failure;
            return 1;
        }
    }
    return 0;
}

int SlicerProductData::Import(const std::string&, const std::shared_ptr<IProgress>&)
{
    return 0;
}

int SlicerProductData::Migrate(const std::string&, const std::string&, const std::string&,
                               const std::shared_ptr<IProgress>&)
{
    return 0;
}

bool Upkeeper::HasPendingUpdate()
{
    return true;
}

} // namespace Kyt
