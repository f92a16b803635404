// Registers the application object for every test of this program.
#include "widget_test_support.h"

namespace {

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new widget_tests::QtApplicationEnvironment);

} // namespace
