// One QApplication for every test of the viewer (widgets need it); made
// before the first test and kept to the end of the run.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QStandardPaths>

#include "resources.h"
#include "unpack_cache.h"

#include <gtest/gtest.h>

namespace {

class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        static int argc = 1;
        static char name[] = "viewer_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        // The tests run as parallel processes; each gets its own data folder
        // (and with it its own cache of unpacked jobs), so one test emptying
        // or filling the cache cannot be seen by another.
        QCoreApplication::setApplicationName(QStringLiteral("viewer_tests-%1").arg(QCoreApplication::applicationPid()));
        PathscopeInitResources();
        // As the program does at start: the icon font comes from the resources.
        QFontDatabase::addApplicationFont(":/fonts/Velm.ttf");
    }
    void TearDown() override
    {
        // This process's folder in the cache, and its mark, go first.
        Kyt::UnpackCache::OfThisProcess().Remove();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
