// The update manager: leads one installed product through the update steps
// (description, check, release notes, setup download, uninstall, install,
// clean-up) and backs up its user data. Marker files in the product's Status
// folder record how far an update has come so that a later run resumes it.
#pragma once

#include "upkeeper/export.h"
#include "upkeeper/update_interfaces.h"

#include "qserializer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kyt
{

//! The whole content of every marker file.
class UPKEEPER_EXPORT UpdateStatusJson : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(name, QString);
    QS_FIELD(version, QString);
    //! The offered version's update description entry as indented JSON text.
    QS_FIELD(config, QString);
};

// Step texts, spelled as the markers and the tool expect them.
inline constexpr const char* StepDownloadJson = "Download updateJson";
inline constexpr const char* StepDownloadLog = "Download updateLog";
inline constexpr const char* StepDownloadSetup = "Download Setup";
inline constexpr const char* StepUninstall = "Uninstall";
inline constexpr const char* StepInstalling = "Installing";
inline constexpr const char* StepCheckFinished = "CheckFinsh";
inline constexpr const char* StatusFinish = "Finish";

// Marker files in the Status folder.
inline constexpr const char* MarkerCheckFinished = "CheckFinsh.json";
inline constexpr const char* MarkerStartDownload = "StartDownload.json";
inline constexpr const char* MarkerDownloadSetupFinished = "DownloadSetupFinsh.json";
inline constexpr const char* MarkerUninstallFinished = "UninstallFinsh.json";
// Written right before the uninstaller starts, and only when it does start (a
// refused or missing uninstaller leaves the installed version as it is): the
// uninstaller removes the program, itself and "DownloadSetupFinsh.json", so
// after a tool that ended while it ran, this is what says that the
// installation may be gone.
inline constexpr const char* MarkerUninstallStarted = "StartUninstall.json";

} // namespace Kyt

class QLockFile;
class QTimer;

namespace Kyt
{

class UPKEEPER_EXPORT ProductMgr : public IProgress
{
public:
    ProductMgr();
    ~ProductMgr();
    ProductMgr(const ProductMgr&) = delete;
    ProductMgr& operator=(const ProductMgr&) = delete;

    int Init(const std::shared_ptr<IProduct>& product, const std::shared_ptr<IProductData>& productData);
    //! Only the first receiver is kept.
    void SetProgress(const std::shared_ptr<IProgress>& receiver);
    void clearProgressPtr();
    void SetAutoCheck(bool autoCheck);

    //! Starts the download of the public (non-zero) or internal (0) update
    //! description; 1 when no receiver is set.
    int DownloadUpdateJson(int publicDescription);
    void DownloadLog(std::string language);
    //! 0 done; non-zero when the description could not be read or the marker
    //! could not be written.
    int CheckUpdate(bool& hasNew, std::string& newVersion);
    //! Runs the current step; 1 when no receiver is set.
    int UpdateProduct();
    void UpdateStep(std::string step);
    std::string GetUpdateStep();
    //! Removes the Status folder, but never while an installation is under
    //! way (InstallUnderWay): its markers stay until the update has finished.
    void ClearStatus();
    //! Removes the Download folder, but never while an installation is under way.
    void ClearTmp();
    //! The uninstaller of the installed version has started (or has ended
    //! well) and the new version is not yet in place: the installation may be
    //! gone, and only finishing the update mends it.
    bool InstallUnderWay();
    void recordSkipVersion();
    bool HasPendingUpdate();
    std::string GetCurrentVersion();
    std::string GetExecutePath();
    std::string GetLogPath();
    //! True when the offered version's description names the SHA-256 and size
    //! of its setup program: only then can it be installed.
    bool IsOfferedInstallable();
    //! True while the uninstaller or the setup program runs; steps asked for
    //! meanwhile are ignored, and the caller must not end before it is told
    //! how the program ended.
    bool IsRunningProgram() const { return programRunning; }
    //! True while the step waits for an uninstaller or setup program that an
    //! earlier run started (and that outlived it) to end; steps asked for
    //! meanwhile are ignored. Ending meanwhile loses nothing.
    bool IsWaitingForEarlierProgram() const;
    //! True while an uninstaller or setup program of an update runs, whichever
    //! run or session started it: nothing of the suite may start meanwhile.
    bool UpdateProgramRuns();
    //! Backs up the user data into Export/<yyyyMMddhhmmss>.tar.gz, written
    //! under a temporary name and renamed when whole. 0 done, 1 no Export
    //! folder (or another backup runs), -1 the copy could not be made or
    //! packed (a copy that could not be packed stays). ExportFailure says why.
    int ExportCustomItems(const std::map<std::string, std::vector<std::string>>& items);
    //! Why the last ExportCustomItems failed; empty after one that succeeded.
    const QString& ExportFailure() const { return exportFailure; }

    // IProgress: reports of downloads and adapters.
    void Update(float percent, std::string& text) override;
    void Status(int code, std::string& text) override;

private:
    class StepReceiver;

    //! A report of the download or program that belongs to reportStep. One
    //! that arrives after the machine has moved on is handled under its own
    //! step, never as the current one's.
    void onStepStatus(const std::string& reportStep, int code);
    void onStepUpdate(const std::string& reportStep, float percent);
    IProgress* receiverFor(const char* forStep);
    //! Download/<record version>.exe; empty when the version cannot name a file.
    QString setupProgramPath();
    //! The setup program the markers speak of is not on disk: the step goes
    //! back to downloading it, reported as a failed download.
    void downloadAgain(const QString& statusDir);
    QString productName();
    bool statusDir(QString& path);
    void reportToReceiver(int code, const std::string& text);
    void failStep();
    bool onDownloadSetupFinished(const QString& statusDir);
    //! Removes the files of the Download folder (not of its per-user folder).
    void removeEndedDownloads();
    //! Neither the installed main program nor its uninstaller is on disk.
    bool installationGone();
    //! After an uninstall that started and was not seen to end: an uninstaller
    //! that removed its marker, or a gone installation, counts as uninstalled
    //! (the step becomes "Installing"),
    //! else the uninstall is run again (the step becomes "Uninstall", with
    //! the marker by which its outcome is judged put back). False when a
    //! marker cannot be written.
    bool settleStartedUninstall(const QString& statusDir);
    //! Takes (or already holds) the lock beside the Status folder that lets
    //! one process of any session change the installation; false when another
    //! holds it. Held until the update has finished or the manager ends.
    bool claimInstallation(const QString& statusDir);
    //! The uninstall has ended well: records it and moves on to "Installing".
    bool recordUninstalled(const QString& statusDir);
    //! An uninstaller or setup program started by an earlier run still runs:
    //! nothing is started beside it. The step is run again once it has ended,
    //! judged by what it left.
    void waitForEarlierProgram();

    std::shared_ptr<IProduct> product;
    std::shared_ptr<IProductData> productData;
    UpdateStatusJson statusRecord;
    std::string step;
    std::mutex mutex;
    std::shared_ptr<IProgress> receiver;
    bool autoCheck = false;
    bool programRunning = false;
    bool setupDownloading = false;
    //! Polls the program lock while an earlier run's program holds it.
    std::unique_ptr<QTimer> programWait;
    //! One per step, each telling the manager which step its reports belong to.
    std::vector<std::unique_ptr<StepReceiver>> stepReceivers;
    //! The record names a version that can name a setup program, and its
    //! description entry is of that version.
    static bool namesAnUpdate(const UpdateStatusJson& record);
    std::unique_ptr<QLockFile> installLock;
    QString exportFailure;
};

} // namespace Kyt
