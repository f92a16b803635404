// sliceOrdinaryPrinter and sliceBundledPrinter: one whole slice through Slice
// on the ordinary printer or the bundled one, as the library's whole-slice
// tests run it.
#pragma once

#include "plyra/slice.h"
#include "test_host.h"
#include "testsupport/definitions_config.h"
#include "testsupport/ordinary_printer.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace plyra::test
{

/*!
 * Slices `models` on the ordinary printer with each map of `changes` laid
 * over it in turn (a later map wins), on a pool of `pool_threads` workers; a
 * key none of them names answers "0". Returns the G-code; the log goes to
 * `*log` when given. The next Slice starts a pool of its usual size.
 */
inline std::string sliceOrdinaryPrinter(const std::vector<std::shared_ptr<TestModel>>& models, std::initializer_list<std::map<std::string, std::string>> changes,
                                        std::size_t pool_threads, std::string* log = nullptr)
{
    auto config = std::make_shared<MapConfig>();
    config->values = MapConfig::minimalValues();
    for (const auto& [key, value] : ordinaryPrinterValues())
    {
        config->values[key] = value;
    }
    for (const auto& layer : changes)
    {
        for (const auto& [key, value] : layer)
        {
            config->values[key] = value;
        }
    }
    config->fallback = "0";
    std::vector<std::shared_ptr<ISliceModel>> host_models(models.begin(), models.end());
    std::ostringstream gcode;
    getThreadPool() = std::make_unique<ThreadPool>(pool_threads);
    testing::internal::CaptureStderr();
    Slice(config, host_models, &gcode, nullptr);
    const std::string captured = testing::internal::GetCapturedStderr();
    if (log != nullptr)
    {
        *log = captured;
    }
    getThreadPool().reset();
    return gcode.str();
}

/*!
 * Slices `models` at the bundled printer's defaults (resources/definitions,
 * plyra_p300: what a user of it gets) with `changes`, on a pool of
 * `pool_threads` workers; fails the test on a key the definitions lack. The
 * log goes to `*log` when given.
 */
inline std::string sliceBundledPrinter(const std::vector<std::shared_ptr<ISliceModel>>& models, const std::map<std::string, std::string>& changes, std::size_t pool_threads,
                                       std::string* log = nullptr)
{
    auto config = std::make_shared<DefinitionsSliceConfig>(PLYRA_DEFINITIONS_DIR, "plyra_p300");
    config->values = changes;
    getThreadPool() = std::make_unique<ThreadPool>(pool_threads);
    std::ostringstream gcode;
    testing::internal::CaptureStderr();
    Slice(config, models, &gcode, nullptr);
    const std::string captured = testing::internal::GetCapturedStderr();
    getThreadPool().reset();
    EXPECT_EQ(config->missingKeys(), std::vector<std::string>{});
    if (log != nullptr)
    {
        *log = captured;
    }
    return gcode.str();
}

} // namespace plyra::test
