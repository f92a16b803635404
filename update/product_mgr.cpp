// ProductMgr: the step machine over the product adapter and the marker files.
#include "upkeeper/product_mgr.h"

#include "platform/program_lock.h"
#include "upkeeper/slicer_update_product.h"
#include "upkeeper/update_files.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QTimer>

#include <filesystem>
#include <system_error>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace Kyt
{

namespace
{

QString markerPath(const QString& statusDir, const char* marker)
{
    return statusDir + QLatin1Char('/') + QLatin1String(marker);
}

//! A marker is a file this library wrote: a link, a pipe or a folder in a
//! marker's place records nothing.
bool markerPresent(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && ! info.isSymLink();
}

bool removeIfPresent(const QString& path)
{
    return ! QFileInfo::exists(path) || QFile::remove(path);
}

//! Removes one of the tool's folders; one that is a link goes as a link, and
//! what it leads to (the user's own folder) is left alone.
bool removeFolder(const QString& path)
{
    const QFileInfo folder(path);
    if (folder.isSymLink())
    {
        return QFile::remove(path);
    }
    return ! folder.exists() || QDir(path).removeRecursively();
}

using ProgramLockState = Platform::ProgramLock::State;

//! How the lock stands that an uninstaller or setup program holds while it (or
//! what it started) runs, whichever run started it.
ProgramLockState earlierProgram(const QString& product)
{
    const QString lock = ToolDirPath(product, QLatin1String(Platform::ProgramLockName));
    return lock.isEmpty() ? ProgramLockState::Unusable : Platform::ProgramLock::stateOf(lock);
}

// A tool writes its process into the lock right after making it; a lock this
// old that nothing holds was left by a tool that has ended.
constexpr qint64 AbandonedLockSeconds = 30;

//! Takes a lock that holds across sessions. Another thing in the lock's place
//! (a pipe, a link) is refused before anything reads it to learn its owner.
//! A holder keeps a lock on the file itself for as long as it runs, so a lock
//! that nothing holds does not hold the operation for ever, whatever it says
//! of its owner: no process (a power cut), or one on a host that cannot be
//! asked (this machine under an earlier name, or another machine that shares
//! the folder), which the lock's own check of its owner never gives up on.
bool takeLockFile(QLockFile& lock, const QString& path, int timeoutMs)
{
#ifndef Q_OS_WIN
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) == 0 && ! S_ISREG(info.st_mode))
    {
        qCritical() << "Kyt::ProductMgr:" << path << "is not a lock file; nothing is done while it is there";
        return false;
    }
#endif
    if (lock.tryLock(0))
    {
        return true;
    }
    if (lock.error() != QLockFile::LockFailedError)
    {
        qCritical() << "Kyt::ProductMgr: cannot make the lock" << path;
        return false;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    const auto old = [&] {
        // Not one that a starting tool is still writing its process into.
        const QDateTime changed = QFileInfo(path).lastModified();
        return ! changed.isValid() || changed.secsTo(QDateTime::currentDateTime()) >= AbandonedLockSeconds;
    };
    if (old())
    {
        // Looked at again under a lock of its own, so that two tools never
        // both take it over (the second would remove the first one's new
        // lock). The removal itself fails while a holder keeps its lock on
        // the file.
        QLockFile guard(path + QStringLiteral(".rmlock"));
        if (guard.tryLock(0) && old() && lock.removeStaleLockFile())
        {
            qDebug() << "Kyt::ProductMgr:" << path << "is held by nothing; taken over";
            return lock.tryLock(0);
        }
    }
    if (timeoutMs > 0 && lock.tryLock(timeoutMs))
    {
        return true;
    }
    lock.getLockInfo(&pid, &host, &application);
    qCritical() << "Kyt::ProductMgr: another copy of the tool (process" << pid << "on" << host << ") holds" << path;
    return false;
}

} // namespace

class ProductMgr::StepReceiver : public IProgress
{
public:
    StepReceiver(ProductMgr* manager, const char* step)
        : manager(manager)
        , step(step)
    {
    }
    void Update(float percent, std::string&) override { manager->onStepUpdate(step, percent); }
    void Status(int code, std::string&) override { manager->onStepStatus(step, code); }

    ProductMgr* const manager;
    const std::string step;
};

ProductMgr::ProductMgr() = default;

ProductMgr::~ProductMgr() = default;

int ProductMgr::Init(const std::shared_ptr<IProduct>& newProduct, const std::shared_ptr<IProductData>& newData)
{
    product = newProduct;
    productData = newData;
    return 0;
}

void ProductMgr::SetProgress(const std::shared_ptr<IProgress>& newReceiver)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (! receiver)
    {
        receiver = newReceiver;
    }
}

void ProductMgr::clearProgressPtr()
{
    receiver.reset();
}

void ProductMgr::SetAutoCheck(bool value)
{
    autoCheck = value;
}

QString ProductMgr::productName()
{
    if (! product)
    {
        return QString();
    }
    std::string name;
    product->GetProductName(name);
    return QString::fromStdString(name);
}

bool ProductMgr::statusDir(QString& path)
{
    return GetToolDir(productName(), QStringLiteral("Status"), path);
}

void ProductMgr::reportToReceiver(int code, const std::string& text)
{
    // A copy: the receiver may be dropped while it handles the report.
    const std::shared_ptr<IProgress> target = receiver;
    if (target)
    {
        std::string copy = text;
        target->Status(code, copy);
    }
}

void ProductMgr::failStep()
{
    reportToReceiver(-1, step);
}

IProgress* ProductMgr::receiverFor(const char* forStep)
{
    for (const auto& existing : stepReceivers)
    {
        if (existing->step == forStep)
        {
            return existing.get();
        }
    }
    stepReceivers.push_back(std::make_unique<StepReceiver>(this, forStep));
    return stepReceivers.back().get();
}

QString ProductMgr::setupProgramPath()
{
    QString downloads;
    if (! IsSafeVersionText(statusRecord.version) || ! GetToolDir(productName(), QStringLiteral("Download"), downloads))
    {
        return QString();
    }
    return downloads + QLatin1Char('/') + statusRecord.version + QStringLiteral(".exe");
}

bool ProductMgr::IsOfferedInstallable()
{
    QJsonObject config;
    if (TextToJson(statusRecord.config, config) != 0)
    {
        return false;
    }
    UpdateInfo offered;
    offered.fromJson(config);
    qint64 size = 0;
    QByteArray sha256;
    return SetupDigestOf(offered, size, sha256);
}

int ProductMgr::DownloadUpdateJson(int publicDescription)
{
    if (! receiver || ! product)
    {
        return 1;
    }
    step = StepDownloadJson;
    IProgress* reports = receiverFor(StepDownloadJson);
    const int started =
        publicDescription != 0 ? product->DownloadJson(reports) : product->DownloadInteriorJson(reports);
    if (started != 0)
    {
        // Nothing was started, so no report would ever end the check.
        failStep();
    }
    return 0;
}

void ProductMgr::DownloadLog(std::string language)
{
    if (product)
    {
        product->DownloadLogJson(language, receiverFor(StepDownloadLog));
    }
    step = StepDownloadLog;
}

int ProductMgr::CheckUpdate(bool& hasNew, std::string& newVersion)
{
    hasNew = false;
    if (! product)
    {
        return 1;
    }
    std::string current;
    std::string installedInfo;
    product->GetProductInfo(current, installedInfo);
    std::string offered;
    std::string info;
    const int checked = product->CheckUpdate(current, offered, autoCheck, info, receiverFor(StepDownloadJson));
    if (checked != 0)
    {
        qDebug() << "Kyt::ProductMgr::CheckUpdate: the update description could not be read";
        return checked;
    }
    if (offered.empty())
    {
        return 0;
    }
    hasNew = true;
    newVersion = offered;
    statusRecord.config = QString::fromStdString(info);
    statusRecord.version = QString::fromStdString(offered);
    QString folder;
    if (! statusDir(folder))
    {
        return 1;
    }
    if (! WriteJsonFile(markerPath(folder, MarkerCheckFinished), statusRecord.toJson()))
    {
        return -1;
    }
    return 0;
}

int ProductMgr::UpdateProduct()
{
    if (! receiver)
    {
        return 1;
    }
    if (step == StepCheckFinished)
    {
        step = StepDownloadSetup;
    }
    std::string empty;
    Status(0, empty);
    return 0;
}

void ProductMgr::UpdateStep(std::string newStep)
{
    step = std::move(newStep);
}

std::string ProductMgr::GetUpdateStep()
{
    return step;
}

bool ProductMgr::InstallUnderWay()
{
    const QString status = ToolDirPath(productName(), QStringLiteral("Status"));
    return ! status.isEmpty() && (markerPresent(markerPath(status, MarkerUninstallStarted)) ||
                                  markerPresent(markerPath(status, MarkerUninstallFinished)));
}

void ProductMgr::ClearStatus()
{
    if (InstallUnderWay())
    {
        // These markers are the only record that the old version may be gone
        // and the new one not yet in place: only finishing the update ends them.
        qWarning() << "Kyt::ProductMgr::ClearStatus: an installation is under way; its markers stay";
        return;
    }
    QString folder;
    if (statusDir(folder))
    {
        removeFolder(folder);
    }
}

void ProductMgr::ClearTmp()
{
    if (InstallUnderWay())
    {
        // The setup program is the way back to an installation.
        qWarning() << "Kyt::ProductMgr::ClearTmp: an installation is under way; its setup program stays";
        return;
    }
    QString folder;
    if (GetToolDir(productName(), QStringLiteral("Download"), folder))
    {
        removeFolder(folder);
    }
}

void ProductMgr::recordSkipVersion()
{
    if (product)
    {
        product->recordSkipVersion();
    }
}

namespace
{

//! The furthest marker in the Status folder and the step it resumes at; an
//! empty path when there is none.
std::pair<QString, std::string> furthestMarker(const QString& folder)
{
    const std::pair<const char*, const char*> markers[] = {
        {MarkerStartDownload, StepDownloadSetup},
        {MarkerDownloadSetupFinished, StepUninstall},
        {MarkerUninstallStarted, StepUninstall},
        {MarkerUninstallFinished, StepInstalling},
    };
    std::pair<QString, std::string> winner;
    for (const auto& [marker, markerStep] : markers)
    {
        if (markerPresent(markerPath(folder, marker)))
        {
            winner = {markerPath(folder, marker), markerStep};
        }
    }
    return winner;
}

} // namespace

bool ProductMgr::claimInstallation(const QString& folder)
{
    if (installLock && installLock->isLocked())
    {
        return true;
    }
    // Beside the Status folder, so that removing the folder leaves the lock alone.
    installLock = std::make_unique<QLockFile>(folder + QStringLiteral(".lock"));
    // An uninstaller may run for long: only a holder that has ended gives the lock up.
    installLock->setStaleLockTime(0);
    if (! takeLockFile(*installLock, folder + QStringLiteral(".lock"), 0))
    {
        qCritical() << "Kyt::ProductMgr: the installation is not changed here meanwhile";
        installLock.reset();
        return false;
    }
    return true;
}

bool ProductMgr::HasPendingUpdate()
{
    QString folder;
    if (! statusDir(folder))
    {
        return false;
    }
    for (;;)
    {
        const auto [winner, winnerStep] = furthestMarker(folder);
        if (winner.isEmpty())
        {
            return false;
        }
        QFile file(winner);
        if (! OpenRegularFile(file))
        {
            return false;
        }
        // A marker holds one record with one description entry.
        UpdateStatusJson record;
        record.fromJson(QJsonDocument::fromJson(file.read(2 * MaxUpdateDescriptionBytes)).object());
        file.close();
        if (! namesAnUpdate(record))
        {
            // Nothing can be downloaded, uninstalled for or installed from
            // it: kept, it would hold every start in an update that cannot go
            // on, and an unreadable start of the uninstaller would pass for
            // one that has run. An earlier marker may still name the update.
            qCritical() << "Kyt::ProductMgr:" << winner << "names no update that can be carried on; it is removed";
            if (! QFile::remove(winner))
            {
                return false;
            }
            continue;
        }
        step = winnerStep;
        statusRecord = record;
        // While another copy of the tool runs the uninstaller, or an uninstaller
        // outlives the tool that started it, what it has removed so far says
        // nothing about how that will end.
        if (winner == markerPath(folder, MarkerUninstallStarted) && claimInstallation(folder) &&
            earlierProgram(productName()) == ProgramLockState::Free)
        {
            settleStartedUninstall(folder);
        }
        return true;
    }
}

bool ProductMgr::namesAnUpdate(const UpdateStatusJson& record)
{
    QJsonObject config;
    return IsSafeVersionText(record.version) && TextToJson(record.config, config) == 0 &&
           config.value(QStringLiteral("version")).toString() == record.version;
}

void ProductMgr::removeEndedDownloads()
{
    // Nothing newer is offered, so no setup program, part of one or its
    // download log is of use any more; the per-user folder's files stay.
    const QString downloads = ToolDirPath(productName(), QStringLiteral("Download"));
    if (downloads.isEmpty() || InstallUnderWay())
    {
        // Once the uninstall has begun, the setup program is the way back to an installation.
        return;
    }
    const QFileInfoList files = QDir(downloads).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : files)
    {
        if (! QFile::remove(file.absoluteFilePath()))
        {
            qDebug() << "Kyt::ProductMgr: cannot remove" << file.absoluteFilePath();
        }
    }
}

bool ProductMgr::installationGone()
{
    if (! product)
    {
        return false;
    }
    std::string version;
    std::string info;
    product->GetProductInfo(version, info);
    QJsonObject object;
    TextToJson(QString::fromStdString(info), object);
    UpdateInfo installed;
    installed.fromJson(object);
    const auto present = [](const QString& path) {
        return ! path.isEmpty() && QFileInfo::exists(QDir::fromNativeSeparators(path));
    };
    return ! present(installed.uninst) && ! present(installed.executeprogram);
}

bool ProductMgr::settleStartedUninstall(const QString& folder)
{
    // The uninstaller removes "DownloadSetupFinsh.json" when it has succeeded
    // (unless the setup program is being downloaded again, which moves it).
    const bool succeeded = ! QFileInfo::exists(markerPath(folder, MarkerDownloadSetupFinished)) &&
                           ! QFileInfo::exists(markerPath(folder, MarkerStartDownload));
    if (succeeded || installationGone())
    {
        qDebug() << "Kyt::ProductMgr: the uninstall of the installed version has run: going on to install"
                 << statusRecord.version;
        return recordUninstalled(folder);
    }
    // Still (partly) there: the uninstall runs again, judged as ever by the
    // marker it removes when it succeeds.
    const QString finished = markerPath(folder, MarkerDownloadSetupFinished);
    if (! QFileInfo::exists(finished) && ! WriteJsonFile(finished, statusRecord.toJson()))
    {
        return false;
    }
    step = StepUninstall;
    return true;
}

bool ProductMgr::recordUninstalled(const QString& folder)
{
    const QString uninstalled = markerPath(folder, MarkerUninstallFinished);
    if (! QFileInfo::exists(uninstalled) && ! WriteJsonFile(uninstalled, statusRecord.toJson()))
    {
        return false;
    }
    if (! removeIfPresent(markerPath(folder, MarkerDownloadSetupFinished)) ||
        ! removeIfPresent(markerPath(folder, MarkerUninstallStarted)))
    {
        qDebug() << "Kyt::ProductMgr::Status: cannot remove" << MarkerDownloadSetupFinished << "or"
                 << MarkerUninstallStarted;
        return false;
    }
    step = StepInstalling;
    return true;
}

bool ProductMgr::UpdateProgramRuns()
{
    return programRunning || earlierProgram(productName()) == ProgramLockState::Held;
}

bool ProductMgr::IsWaitingForEarlierProgram() const
{
    return programWait && programWait->isActive();
}

void ProductMgr::waitForEarlierProgram()
{
    qWarning() << "Kyt::ProductMgr: an uninstaller or setup program started earlier still runs; step" << step.c_str()
               << "goes on once it has ended";
    if (! programWait)
    {
        programWait = std::make_unique<QTimer>();
        programWait->setInterval(250);
        QObject::connect(programWait.get(), &QTimer::timeout, [this] {
            if (earlierProgram(productName()) == ProgramLockState::Held)
            {
                return;
            }
            programWait->stop();
            // Judged afresh: the markers say what it did.
            std::string empty;
            Status(0, empty);
        });
    }
    programWait->start();
}

std::string ProductMgr::GetCurrentVersion()
{
    if (! product)
    {
        return std::string();
    }
    std::string version;
    std::string info;
    product->GetProductInfo(version, info);
    return version;
}

std::string ProductMgr::GetExecutePath()
{
    if (! product)
    {
        return std::string();
    }
    std::string path;
    product->GetExePath(path);
    return path;
}

std::string ProductMgr::GetLogPath()
{
    QString folder;
    if (! GetToolDir(productName(), QStringLiteral("Download/") + UserFolderName(), folder))
    {
        return std::string();
    }
    return (folder + QStringLiteral("/NewVersionUpdate.json")).toStdString();
}

namespace
{

//! Removes an entry of the Export folder: a link or file as itself, a folder
//! with its contents (never what a link leads to).
void removeEntry(const QFileInfo& entry)
{
    if (entry.isDir() && ! entry.isSymLink())
    {
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
    else
    {
        QFile::remove(entry.absoluteFilePath());
    }
}

// The name an archive has while it is written; renamed to ".tar.gz" when whole.
const QString PartialArchiveSuffix = QStringLiteral(".part");

} // namespace

int ProductMgr::ExportCustomItems(const std::map<std::string, std::vector<std::string>>&)
{
    exportFailure.clear();
    const auto fail = [this](int code, const QString& why) {
        exportFailure = why;
        qCritical().noquote() << "Kyt::ProductMgr::ExportCustomItems:" << why;
        return code;
    };
    QString folder;
    if (! productData)
    {
        return fail(1, QStringLiteral("no user data to back up"));
    }
    if (! GetToolDir(productName(), QStringLiteral("Export"), folder))
    {
        const QString wanted = ToolDirPath(productName(), QStringLiteral("Export"));
        return fail(1, wanted.isEmpty() ? QStringLiteral("the tool folder is unknown") : FolderProblem(wanted));
    }
    if (QFileInfo(folder).isSymLink())
    {
        // Every file but the archives is deleted from this folder: through a
        // link that would be the user's own folder.
        return fail(1, QStringLiteral("the Export folder %1 is a link to %2; no backup is made through it")
                           .arg(folder, QFileInfo(folder).symLinkTarget()));
    }
    // One backup at a time, whichever session asks: they share the copy's folder.
    QLockFile lock(folder + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (! takeLockFile(lock, folder + QStringLiteral(".lock"), 60000))
    {
        return fail(1, QStringLiteral("another backup is being made into %1, or its lock %1.lock is not a lock file").arg(folder));
    }
    // What an interrupted backup left: a copy that may hold files deleted since,
    // and archives that were never finished.
    for (const QFileInfo& entry :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
    {
        if (entry.fileName() == QLatin1String("temp") || entry.fileName().endsWith(PartialArchiveSuffix))
        {
            removeEntry(entry);
        }
    }
    const QString temp = folder + QStringLiteral("/temp");
    if (productData->Export(ExportInfo(), temp.toStdString(), this) != 0)
    {
        // A partial copy is no backup.
        QDir(temp).removeRecursively();
        return fail(-1, QStringLiteral("the user data could not be copied into %1").arg(temp));
    }
    const QString archive =
        folder + QLatin1Char('/') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) +
        QStringLiteral(".tar.gz");
    // Written under another name: a packer that is stopped leaves nothing that passes for a backup.
    const QString partial = archive + PartialArchiveSuffix;
    QString packFailure;
    if (! PackDirectory(partial, temp, &packFailure))
    {
        // The copy stays for the user.
        QFile::remove(partial);
        return fail(-1, QStringLiteral("the copy of the user data in %1 could not be packed into an archive: %2")
                            .arg(temp, packFailure));
    }
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(partial).toStdString(), QFile::encodeName(archive).toStdString(), error);
    if (error)
    {
        QFile::remove(partial);
        return fail(-1, QStringLiteral("the archive %1 could not be given its name %2: %3")
                            .arg(partial, archive, QString::fromLocal8Bit(error.message().c_str())));
    }
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
    {
        if ((entry.isDir() && ! entry.isSymLink()) || entry.suffix() != QLatin1String("gz"))
        {
            removeEntry(entry);
        }
    }
    return 0;
}

void ProductMgr::onStepUpdate(const std::string& reportStep, float percent)
{
    // A late download of an earlier step must not move the current page's bar.
    if (reportStep == step)
    {
        std::string text;
        Update(percent, text);
    }
}

void ProductMgr::Update(float percent, std::string& text)
{
    const std::shared_ptr<IProgress> target = receiver;
    if (target)
    {
        target->Update(percent, text);
    }
}

bool ProductMgr::onDownloadSetupFinished(const QString& folder)
{
    const QString setup = setupProgramPath();
    if (setup.isEmpty() || ! QFileInfo::exists(setup))
    {
        qDebug() << "Kyt::ProductMgr::Status: a finished transfer but no setup program on disk; ignored";
        return false;
    }
    if (QFileInfo::exists(markerPath(folder, MarkerUninstallFinished)))
    {
        // Downloaded again after the old version was removed: install it.
        step = StepInstalling;
        return true;
    }
    const QString finished = markerPath(folder, MarkerDownloadSetupFinished);
    if (! QFileInfo::exists(finished) && ! WriteJsonFile(finished, statusRecord.toJson()))
    {
        failStep();
        return false;
    }
    if (! removeIfPresent(markerPath(folder, MarkerStartDownload)))
    {
        qDebug() << "Kyt::ProductMgr::Status: cannot remove" << MarkerStartDownload;
        failStep();
        return false;
    }
    step = StepUninstall;
    return true;
}

void ProductMgr::downloadAgain(const QString& folder)
{
    qCritical() << "Kyt::ProductMgr: the setup program of version" << statusRecord.version
                << "is not on disk or not the published one; it has to be downloaded again";
    const QString finished = markerPath(folder, MarkerDownloadSetupFinished);
    const QString started = markerPath(folder, MarkerStartDownload);
    if (QFileInfo::exists(finished) && (! removeIfPresent(started) || ! QFile::rename(finished, started)))
    {
        qDebug() << "Kyt::ProductMgr: cannot move" << finished << "to" << started;
        failStep();
        return;
    }
    // A record that the uninstaller started stays: it is written only when
    // one did start, and the installation may be partly gone since.
    step = StepDownloadSetup;
    reportToReceiver(-1, StepDownloadSetup);
}

void ProductMgr::Status(int code, std::string&)
{
    onStepStatus(step, code);
}

void ProductMgr::onStepStatus(const std::string& reportStep, int code)
{
    // A report of how the work ended (code 0 asks for the step to run).
    if (code != 0 && (reportStep == StepUninstall || reportStep == StepInstalling))
    {
        programRunning = false;
    }
    else if (code != 0 && reportStep == StepDownloadSetup)
    {
        setupDownloading = false;
    }
    QString folder;
    if (! product || ! statusDir(folder))
    {
        return;
    }
    if (reportStep != step)
    {
        // Release notes that come (or fail) after "Update Now": their own
        // news, which leaves the download under way alone.
        if (reportStep == StepDownloadLog && (code == 1 || code == -1))
        {
            reportToReceiver(code, code == 1 ? std::string(StepCheckFinished) : reportStep);
        }
        else
        {
            qDebug() << "Kyt::ProductMgr::Status: a late report" << code << "of" << reportStep.c_str()
                     << "during" << step.c_str() << "ignored";
        }
        return;
    }
    if (code == -1)
    {
        const QString setup = setupProgramPath();
        if ((step == StepUninstall || step == StepInstalling) && ! setup.isEmpty() && ! QFileInfo::exists(setup))
        {
            // The program refused to run because the setup program did not verify, and removed it.
            downloadAgain(folder);
            return;
        }
        failStep();
        return;
    }
    if (code != 0 && code != 1)
    {
        return;
    }
    if (step == StepDownloadJson)
    {
        bool hasNew = false;
        std::string version;
        if (CheckUpdate(hasNew, version) != 0)
        {
            // An unreadable description is a failed check, not "nothing newer".
            failStep();
            return;
        }
        if (hasNew)
        {
            reportToReceiver(1, version);
        }
        else
        {
            removeEndedDownloads();
            reportToReceiver(0, std::string());
        }
        step = StepDownloadLog;
        return;
    }

    if (code == 0)
    {
        if (step == StepDownloadSetup && ! setupDownloading)
        {
            QString downloads;
            if (! GetToolDir(productName(), QStringLiteral("Download"), downloads))
            {
                failStep();
                return;
            }
            const QString checked = markerPath(folder, MarkerCheckFinished);
            const QString started = markerPath(folder, MarkerStartDownload);
            if (QFileInfo::exists(checked) && (! removeIfPresent(started) || ! QFile::rename(checked, started)))
            {
                qDebug() << "Kyt::ProductMgr::Status: cannot move" << checked << "to" << started;
                failStep();
                return;
            }
            const QString target = setupProgramPath();
            if (target.isEmpty())
            {
                qCritical() << "Kyt::ProductMgr::Status: refusing the version text" << statusRecord.version
                            << "as a file name";
                failStep();
                return;
            }
            std::string info = statusRecord.config.toStdString();
            const std::string version = statusRecord.version.toStdString();
            // One transfer into the setup program's file at a time.
            setupDownloading = true;
            if (product->PrepareInstallation(target.toStdString(), version, receiverFor(StepDownloadSetup), info) != 0)
            {
                setupDownloading = false;
                failStep();
                return;
            }
            statusRecord.config = QString::fromStdString(info);
        }
        else if ((step == StepUninstall || step == StepInstalling) && ! programRunning &&
                 ! IsWaitingForEarlierProgram())
        {
            // One tool at a time changes the installation, whichever session it runs in.
            if (! claimInstallation(folder))
            {
                failStep();
                return;
            }
            // And one program: an uninstaller or setup program that a killed
            // tool started goes on; whatever it does is seen once it has ended.
            const ProgramLockState programs = earlierProgram(productName());
            if (programs == ProgramLockState::Held)
            {
                waitForEarlierProgram();
                return;
            }
            if (programs != ProgramLockState::Free)
            {
                failStep();
                return;
            }
            const std::string onDisk = furthestMarker(folder).second;
            if (onDisk.empty())
            {
                // Finished (or given up before it began) by another copy of the tool.
                qWarning() << "Kyt::ProductMgr: no update is under way any more; nothing to do";
                step.clear();
                installLock.reset();
                reportToReceiver(1, StatusFinish);
                return;
            }
            if (onDisk != step)
            {
                qWarning() << "Kyt::ProductMgr: another copy of the tool has moved the update on to" << onDisk.c_str();
                step = onDisk;
                failStep();
                return;
            }
            // Never on the strength of a marker alone: without the setup
            // program nothing is uninstalled, nor is anything installed.
            const QString setup = setupProgramPath();
            if (setup.isEmpty() || ! QFileInfo::exists(setup))
            {
                downloadAgain(folder);
                return;
            }
            if (step == StepUninstall && QFileInfo::exists(markerPath(folder, MarkerUninstallStarted)))
            {
                // An uninstaller whose end nobody saw has ended (nothing holds
                // the program lock): what it left says how far it came.
                if (! settleStartedUninstall(folder))
                {
                    failStep();
                    return;
                }
                if (step == StepInstalling)
                {
                    reportToReceiver(1, StepUninstall);
                    return;
                }
            }
            const std::string config = statusRecord.config.toStdString();
            std::string output;
            programRunning = true;
            const int started = step == StepUninstall
                                    ? product->Uninstall(config, receiverFor(StepUninstall), output)
                                    : product->Install(config, std::string(), receiverFor(StepInstalling));
            if (started != 0)
            {
                programRunning = false;
                failStep();
            }
        }
        return;
    }

    // code 1: the current step finished.
    if (step == StepDownloadLog)
    {
        reportToReceiver(1, StepCheckFinished);
        step = StepDownloadSetup;
    }
    else if (step == StepDownloadSetup)
    {
        onDownloadSetupFinished(folder);
    }
    else if (step == StepUninstall)
    {
        if (! recordUninstalled(folder))
        {
            failStep();
            return;
        }
        reportToReceiver(1, StepUninstall);
    }
    else if (step == StepInstalling)
    {
        // The Status folder's sibling, named by the folder rule rather than by editing a path.
        const QString downloads = ToolDirPath(productName(), QStringLiteral("Download"));
        if (! removeFolder(folder) || ! removeFolder(downloads))
        {
            qCritical() << "Kyt::ProductMgr::Status: cannot remove the Status or Download folder after installing";
            failStep();
            return;
        }
        installLock.reset();
        reportToReceiver(1, StatusFinish);
    }
}

} // namespace Kyt
