// MainWindow: the management tool's frameless window. It holds the update
// manager, turns the manager's reports into page changes and next steps, and
// answers the pages' requests.
#pragma once

#include "upkeeper/update_interfaces.h"

#include <QFont>
#include <QMainWindow>

#include <memory>
#include <string>

namespace Kyt
{

//! The tool's font: the bundled families that together draw all six languages.
QFont ApplicationFont();

class ContentWidget;
class ProductMgr;
class TitleBar;
class UIController;
class MainWindow;

//! The tool's receiver of the manager's reports.
class DownloadProgress : public IProgress
{
public:
    explicit DownloadProgress(MainWindow* window);
    //! Emits the percentage, truncated, to the download page.
    void Update(float percent, std::string& text) override;
    void Status(int code, std::string& text) override;

private:
    MainWindow* window;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // What SetMode does.
    enum Mode
    {
        ModeCheck = 0,
        ModeResume = 1,
        ModeRestore = 2,
        ModeBackup = 3,
        ModeCheckNothingPending = 4,
        ModeAutoCheck = 5,
    };

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void SetProductMgr(const std::shared_ptr<ProductMgr>& manager);
    void SetMode(int mode);
    void OnStatus(int code, std::string& text);

    TitleBar* titleBar() const { return title; }
    ContentWidget* content() const { return pages; }

signals:
    //! The window has been closed.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void LoadFonts();
    void connectRequests();

    UIController* controller = nullptr;
    std::shared_ptr<ProductMgr> manager;
    std::shared_ptr<DownloadProgress> progress;
    TitleBar* title = nullptr;
    ContentWidget* pages = nullptr;
};

} // namespace Kyt
