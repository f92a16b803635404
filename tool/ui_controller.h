// UIController: the management tool's signal hub. The main window and the
// pages talk only through it: the window tells the pages what to show, the
// pages ask for actions with the request signals.
#pragma once

#include <QObject>
#include <QString>

namespace Kyt
{

class UIController : public QObject
{
    Q_OBJECT
public:
    enum EnumDisplayStatus
    {
        DisplayChecking = 0,
        DisplayDownloading = 1,
        DisplayUninstalling = 2,
        DisplayInstalling = 3,
    };
    Q_ENUM(EnumDisplayStatus)

    enum EnumCheckingStatus
    {
        Checking = 0,
        AlreadyLatest = 1,
        NewVersionOffered = 2,
        //! The update description could not be fetched or read.
        CheckFailed = 3,
        //! A newer version is offered without the digest of its setup program:
        //! it is shown, but cannot be installed from here.
        OfferedNotInstallable = 4,
    };
    Q_ENUM(EnumCheckingStatus)

    enum EnumDownloadingStatus
    {
        Downloading = 0,
        DownloadFailed = 1,
    };
    Q_ENUM(EnumDownloadingStatus)

    enum EnumUninstallingStatus
    {
        Uninstalling = 0,
        UninstallFailed = 1,
    };
    Q_ENUM(EnumUninstallingStatus)

    enum EnumInstallingStatus
    {
        Installing = 0,
        InstallFailed = 1,
    };
    Q_ENUM(EnumInstallingStatus)

    //! The process-wide instance, made on first use and kept to the end.
    static UIController* instance();

    bool autoUpdateStatus() const { return autoUpdate; }
    //! Emits AutoUpdateStatusChanged only when the flag changes.
    void SetAutoUpdateStatus(bool status);

signals:
    void SetupStatusChanged(Kyt::UIController::EnumDisplayStatus status);
    void checkingStatusChanged(Kyt::UIController::EnumCheckingStatus status);
    void updateDownloadingPercent(int percent);
    void downloadingStatusChanged(Kyt::UIController::EnumDownloadingStatus status);
    void uninstallingStatusChanged(Kyt::UIController::EnumUninstallingStatus status);
    void installingStatusChanged(Kyt::UIController::EnumInstallingStatus status);
    void AutoUpdateStatusChanged(bool status);
    void updateCurrentVersion(const QString& version);
    void updateLatestVersion(const QString& version);
    void updateNewFeatureInfo(const QString& path);
    void doUpdateEvent();
    void retryDownloadingEvent();
    void retryUninstallingEvent();
    void retryInstallingEvent();
    void requestQuit();
    void clearTmp();
    void skipVersion();
    //! Repeat a check that failed.
    void retryCheckingEvent();
    //! The user gives up waiting for the update check.
    void cancelCheckingEvent();

private:
    UIController() = default;
    bool autoUpdate = false;
};

} // namespace Kyt
