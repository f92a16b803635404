/*
 * Connects the update manager with the pages. Requests arrive as UIController signals and become
 * manager calls; the manager's reports come back through DownloadProgress to OnStatus(), which
 * turns them into controller signals that switch or change a page. A finished download or
 * uninstallation starts the next step from OnStatus() itself, so an update runs on without further
 * clicks. SetProductMgr() has to come before SetMode(), which does nothing without a manager.
 */
#include "main_window.h"

#include "content_widget.h"
#include "title_bar.h"
#include "tool_start.h"
#include "ui_controller.h"

#include "upkeeper/product_mgr.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>

namespace Kyt
{

// LoadFonts() registers the bundled files before it calls this, so that the family names can be
// resolved to them.
QFont ApplicationFont()
{
    // DejaVu draws the Latin texts and the symbols; the Chinese and Japanese
    // ones fall to WenQuanYi Micro Hei, which the bundle carries as well.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    return font;
}

// Keeps a plain pointer and does not own the window; ~MainWindow() detaches the progress object
// from the manager before the window is gone.
DownloadProgress::DownloadProgress(MainWindow* window)
    : window(window)
{
}

// The cast cuts off the fraction: 99.9 is passed on as 99, so DownloadingWidget, which offers
// Update at exactly 100, does not do so early.
void DownloadProgress::Update(float percent, std::string&)
{
    // A negative figure stands for "size unknown" and is passed on as -1.
    emit UIController::instance()->updateDownloadingPercent(percent < 0.0f ? -1 : static_cast<int>(percent));
}

void DownloadProgress::Status(int code, std::string& text)
{
    window->OnStatus(code, text);
}

// Fonts and style sheet are set before the child widgets are made. connectRequests() comes last
// because it needs both title and controller.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    LoadFonts();
    QFile styleSheet(QStringLiteral(":/Local/Resources/StyleSheet/StyleSheet.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
    {
        qApp->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    }
    setFixedSize(750, 450);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    controller = UIController::instance();
    title = new TitleBar(this);
    setMenuWidget(title);
    pages = new ContentWidget(this);
    setCentralWidget(pages);
    connectRequests();
}

MainWindow::~MainWindow()
{
    // The manager may outlive the window; it must not report into it any more.
    if (manager)
    {
        manager->clearProgressPtr();
    }
}

void MainWindow::LoadFonts()
{
    const int regular = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/DejaVuSans.ttf"));
    qDebug() << "AddApplicationFont1" << regular;
    const int bold = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/DejaVuSans-Bold.ttf"));
    qDebug() << "AddApplicationFont2" << bold;
    const int cjk = QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/wqy-microhei.ttc"));
    qDebug() << "AddApplicationFont3" << cjk;
    QApplication::setFont(ApplicationFont());
}

// Runs before SetProductMgr(), which is why the handlers test manager before they use it.
void MainWindow::connectRequests()
{
    connect(title, &TitleBar::minimizeApp, this, &QWidget::showMinimized);
    connect(title, &TitleBar::closeApp, this, &QWidget::close);
    connect(controller, &UIController::requestQuit, this, [this] {
        if (manager)
        {
            manager->ClearStatus();
        }
        close();
    });
    connect(controller, &UIController::skipVersion, this, [this] {
        if (manager)
        {
            manager->recordSkipVersion();
        }
        close();
    });
    connect(controller, &UIController::clearTmp, this, [this] {
        if (manager)
        {
            manager->ClearTmp();
        }
    });
    connect(controller, &UIController::doUpdateEvent, this, [this] {
        // Page and figure are set before UpdateProduct(), so that what it reports while it runs is
        // not overwritten by them.
        emit controller->SetupStatusChanged(UIController::DisplayDownloading);
        emit controller->updateDownloadingPercent(0);
        if (! manager)
        {
            return;
        }
        // Release notes that had no entry for the language, or failed to come,
        // leave the step there; the check itself has finished all the same.
        if (manager->GetUpdateStep() == StepDownloadLog)
        {
            manager->UpdateStep(StepCheckFinished);
        }
        manager->UpdateProduct();
    });
    connect(controller, &UIController::retryDownloadingEvent, this, [this] {
        emit controller->downloadingStatusChanged(UIController::Downloading);
        if (manager)
        {
            manager->UpdateProduct();
        }
    });
    connect(controller, &UIController::retryUninstallingEvent, this, [this] {
        // The Update button on the download page has already switched to the uninstalling page;
        // this moves on to the installing page when the recorded step calls for it.
        if (manager && manager->GetUpdateStep() == StepInstalling)
        {
            // The old version was removed before the setup program had to be
            // downloaded again: what follows the download is the installation.
            emit controller->SetupStatusChanged(UIController::DisplayInstalling);
            emit controller->installingStatusChanged(UIController::Installing);
        }
        else
        {
            emit controller->uninstallingStatusChanged(UIController::Uninstalling);
        }
        if (manager)
        {
            manager->UpdateProduct();
        }
    });
    connect(controller, &UIController::retryInstallingEvent, this, [this] {
        emit controller->installingStatusChanged(UIController::Installing);
        if (manager)
        {
            manager->UpdateProduct();
        }
    });
    // Only the check is given up: the markers of an update under way stay.
    connect(controller, &UIController::cancelCheckingEvent, this, &QWidget::close);
    connect(controller, &UIController::retryCheckingEvent, this, [this] {
        emit controller->checkingStatusChanged(UIController::Checking);
        if (manager)
        {
            manager->DownloadUpdateJson(1);
        }
    });
}

// newManager must not be null, as its version is read at once. The progress object is attached
// last, when manager is set and OnStatus() can act on its reports.
void MainWindow::SetProductMgr(const std::shared_ptr<ProductMgr>& newManager)
{
    title->setTitle(tr("VELMORA LUX Management Tools"));
    manager = newManager;
    progress = std::make_shared<DownloadProgress>(this);
    emit controller->updateCurrentVersion(QString::fromStdString(manager->GetCurrentVersion()));
    manager->SetProgress(progress);
}

// Starts the work for a mode; a mode without a case of its own runs a plain check.
void MainWindow::SetMode(int mode)
{
    if (! manager)
    {
        return;
    }
    switch (mode)
    {
    case ModeResume:
    {
        const std::string step = manager->GetUpdateStep();
        // Only the page is chosen here. A step not listed leaves the current page showing, and
        // UpdateProduct() is called either way.
        if (step == StepDownloadSetup)
            emit controller->SetupStatusChanged(UIController::DisplayDownloading);
        else if (step == StepDownloadJson)
            emit controller->SetupStatusChanged(UIController::DisplayChecking);
        else if (step == StepUninstall)
            emit controller->SetupStatusChanged(UIController::DisplayUninstalling);
        else if (step == StepInstalling)
            emit controller->SetupStatusChanged(UIController::DisplayInstalling);
        manager->UpdateProduct();
        break;
    }
    case ModeRestore:
        break;
    case ModeBackup:
        manager->ExportCustomItems({});
        break;
    case ModeAutoCheck:
        // Set before the check starts, because OnStatus() asks autoUpdateStatus() whether to show
        // the window for an offer or quit when there is none.
        controller->SetAutoUpdateStatus(true);
        manager->SetAutoCheck(controller->autoUpdateStatus());
        manager->DownloadUpdateJson(1);
        break;
    default:
        manager->DownloadUpdateJson(1);
        break;
    }
}

// The manager's step decides how to read a report. While it is StepDownloadJson, code is the
// outcome of the check (1 offered, 0 not newer, -1 failed) and text carries the offered version
// for 1; otherwise text names the step that reports. So code 1 with StepDownloadSetup as text
// means that the download is done and uninstalling follows.
void MainWindow::OnStatus(int code, std::string& text)
{
    if (! manager)
    {
        return;
    }
    const std::string step = manager->GetUpdateStep();
    if (step == StepDownloadJson)
    {
        if (code == 1)
        {
            emit controller->checkingStatusChanged(manager->IsOfferedInstallable()
                                                       ? UIController::NewVersionOffered
                                                       : UIController::OfferedNotInstallable);
            emit controller->updateLatestVersion(QString::fromStdString(text));
            manager->DownloadLog(CurrentLanguage().toStdString());
            if (controller->autoUpdateStatus())
            {
                // An automatic check shows the window only now. The nested loop keeps OnStatus(),
                // and with it the caller that reported, from returning until closed() is emitted;
                // clicks handled meanwhile can lead to further reports, so this method may be
                // entered again before it returns.
                show();
                QEventLoop loop;
                connect(this, &MainWindow::closed, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
        else if (code == 0)
        {
            // No release notes here: the offered version is not newer, and its
            // "New Features" would read as the installed version's.
            manager->UpdateStep(StepCheckFinished);
            manager->ClearStatus();
            if (controller->autoUpdateStatus())
            {
                // There is nothing to offer, so an automatic check ends the program without
                // showing the window here.
                QCoreApplication::exit(0);
            }
            else
            {
                emit controller->checkingStatusChanged(UIController::AlreadyLatest);
            }
        }
        else if (code == -1)
        {
            // Without this the page would wait for a result that never comes.
            emit controller->checkingStatusChanged(UIController::CheckFailed);
        }
        return;
    }

    if (text == StepCheckFinished)
    {
        if (code != 0)
        {
            emit controller->updateNewFeatureInfo(QString::fromStdString(manager->GetLogPath()));
        }
    }
    else if (text == StepDownloadSetup)
    {
        if (code == 1)
        {
            emit controller->SetupStatusChanged(UIController::DisplayUninstalling);
            manager->UpdateProduct();
        }
        else
        {
            // The page is switched back first, since the download may have been repeated while a
            // later page was showing.
            emit controller->SetupStatusChanged(UIController::DisplayDownloading);
            emit controller->downloadingStatusChanged(UIController::DownloadFailed);
        }
    }
    else if (text == StepUninstall)
    {
        if (code == 1)
        {
            emit controller->SetupStatusChanged(UIController::DisplayInstalling);
            manager->UpdateProduct();
        }
        else
        {
            emit controller->SetupStatusChanged(UIController::DisplayUninstalling);
            emit controller->uninstallingStatusChanged(UIController::UninstallFailed);
        }
    }
    else if (text == StepInstalling)
    {
        // Only a failure changes the page here; the window closes on a report whose text is
        // StatusFinish.
        if (code == -1)
        {
            emit controller->SetupStatusChanged(UIController::DisplayInstalling);
            emit controller->installingStatusChanged(UIController::InstallFailed);
        }
    }
    else if (text == StatusFinish)
    {
        close();
    }
}

// closed() is emitted only for an accepted close, because it ends the nested loop in OnStatus(); a
// refused close leaves the window and that loop running.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (manager && manager->IsRunningProgram())
    {
        // Leaving now would lose the uninstaller's or setup program's outcome,
        // and with it where the update stands.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
    {
        emit closed();
    }
}

} // namespace Kyt
