// Helpers of the tool's tests: a tool wired as the program wires it, running
// the program itself, and saving screenshots.
#pragma once

#include "main_window.h"

#include "upkeeper/product_mgr.h"
#include "upkeeper/slicer_update_product.h"

#include <QDir>
#include <QProcess>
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

//! Saves what the widget shows now; false when nothing could be saved.
inline bool saveScreenshot(QWidget& widget, const QString& name)
{
    return widget.grab().save(screenshotPath(name));
}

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
