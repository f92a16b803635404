// Helpers of the tool's tests: a tool wired as the program wires it, running
// the program itself, and saving screenshots.
#pragma once

#include "main_window.h"

#include "upkeeper/product_mgr.h"
#include "upkeeper/slicer_update_product.h"

#include <QDir>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace Kyt::Testing
{

//! The window, manager and adapters as RunTool makes them.
struct Tool
{
    Tool()
    {
        product->init();
        manager->Init(product, data);
        window.SetProductMgr(manager);
    }
    ~Tool() { window.close(); }

    MainWindow window;
    std::shared_ptr<ProductMgr> manager = std::make_shared<ProductMgr>();
    std::shared_ptr<SlicerUpdateProduct> product = std::make_shared<SlicerUpdateProduct>();
    std::shared_ptr<SlicerProductData> data = std::make_shared<SlicerProductData>();
};

inline QString screenshotPath(const QString& name)
{
    QString folder = qEnvironmentVariable("MAINTRIX_SCREENSHOT_DIR");
    if (folder.isEmpty())
    {
        folder = QStringLiteral(MAINTRIX_SCREENSHOT_DIR);
    }
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

//! What the screen shows where the window is: the pixels the window system
//! was given, not a fresh rendering of the widget (which grab() would be, and
//! which shows pages that were never painted on the screen). Null when the
//! screen cannot be read.
inline QPixmap screenPicture(QWidget& window)
{
    QScreen* screen = window.screen();
    if (screen == nullptr)
    {
        return QPixmap();
    }
    const QRect area = window.frameGeometry();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

//! Saves what the screen shows of the window now; false when nothing could be saved.
inline bool saveScreenshot(QWidget& window, const QString& name)
{
    const QPixmap picture = screenPicture(window);
    return ! picture.isNull() && picture.save(screenshotPath(name));
}

//! The share of pixels (0 to 1) in which two pictures of one size differ
//! clearly in some colour channel; 1 when the sizes differ.
double differingShare(const QImage& a, const QImage& b);

struct ProgramRun
{
    bool finished = false;
    int exitCode = -1;
    QString output;
};

//! Runs the Maintrix program with arguments and the environment of the test
//! (plus extra), serving the event loop meanwhile so the loopback server answers.
ProgramRun runMaintrix(const QStringList& arguments, const QStringList& extraEnvironment = {},
                       int timeoutMs = 60000);

} // namespace Kyt::Testing
