// One QApplication for every test of the tool, with the tool's resources and
// font bundle, made before the first test and kept to the end of the run.
#include "tool_start.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace
{

class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tool_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        // Windows that close (on "Finish") must not end anything else of the run.
        QApplication::setQuitOnLastWindowClosed(false);
        MaintrixInitResources();
        Kyt::RegisterFontBundle();
    }
    void TearDown() override
    {
        delete app;
        app = nullptr;
    }

private:
    QApplication* app = nullptr;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
