// Slice: the library's entry. Builds the objects of one slice from the host's
// configuration and models, runs the processor and finishes the G-code.
#include "plyra/slice.h"

#include "processor/fff_processor.h"
#include "storage/mesh_group.h"
#include "storage/plyra_mesh_collector.h"
#include "progress/progress.h"
#include "settings/max_extruders.h"
#include "settings/setting_text.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"
#include "utils/thread_pool.h"

#include <ios>
#include <memory>
#include <string>

using namespace plyra;

namespace
{

constexpr SettingScope global_scope{ -1, -1, -1 };

// An extruder id the host may leave out: -1 when it does not answer or
// answers something that is not a 32-bit number.
int optionalExtruderId(ISliceConfig& config, const char* key)
{
    std::string text;
    if (! config.get(key, global_scope, text))
    {
        return -1;
    }
    const LeadingInteger read = leadingInteger(text);
    if (read.out_of_range || read.value < -2147483648LL || read.value > 2147483647LL)
    {
        logWarning("%s is '%s', which is not an extruder number; it is ignored.\n", key, text.c_str());
        return -1;
    }
    return static_cast<int>(read.value);
}

// A temperature below 0 is never written, so its head, bed or chamber is not
// heated: the host hears which value that is. The engine reads each of them
// per extruder.
void warnNegativeTemperatures(ISliceConfig& config, int extruder_count)
{
    static const char* const keys[] = { "material_print_temperature", "material_print_temperature_layer_0",
                                        "material_initial_print_temperature", "material_final_print_temperature",
                                        "material_standby_temperature", "material_bed_temperature",
                                        "material_bed_temperature_layer_0", "chamber_temperature" };
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        for (const char* key : keys)
        {
            std::string text;
            if (config.get(key, SettingScope{ extruder_nr, -1, -1 }, text) && leadingDouble(text) < 0)
            {
                logWarning("%s of extruder %d is %s, below 0; no temperature is set for it.\n", key, extruder_nr, text.c_str());
            }
        }
    }
}

// The number of extruders, or 0 (after an error line) when the host does not
// give one from 1 to MAX_EXTRUDERS.
int extruderCount(ISliceConfig& config)
{
    std::string text = "0";
    if (! config.get("machine_extruder_count", global_scope, text))
    {
        logError("The host gives no value for machine_extruder_count; nothing is sliced.\n");
        return 0;
    }
    const LeadingInteger read = leadingInteger(text);
    if (read.out_of_range || read.value < 1 || read.value > MAX_EXTRUDERS)
    {
        logError("machine_extruder_count is '%s', but it must be a number of extruders from 1 to %d; nothing is sliced.\n", text.c_str(), MAX_EXTRUDERS);
        return 0;
    }
    return static_cast<int>(read.value);
}

void sliceUnguarded(const std::shared_ptr<ISliceConfig>& config,
                    const std::vector<std::shared_ptr<ISliceModel>>& models,
                    std::ostream* output,
                    const std::shared_ptr<IProgresFeedback>& progress)
{
    // Declared first so they are released last, after the group and the collector.
    std::shared_ptr<FffProcessor> processor = std::make_shared<FffProcessor>();
    processor->time_keeper.restart();
    processor->mesh_group_number = 0;

    Progress::init();
    Progress::setReceiver(progress);
    if (progress)
    {
        progress->progress(0.0f);
    }

    const int extruder_count = extruderCount(*config);
    const int master_extruder_id = optionalExtruderId(*config, "MasterExtruderId");
    const int slave_extruder_id = optionalExtruderId(*config, "SlaveExtruderId");
    if (extruder_count == 0)
    {
        return;
    }

    processor->setHostConfig(config, global_scope);
    warnNegativeTemperatures(*config, extruder_count);

    std::shared_ptr<MeshGroup> group = std::make_shared<MeshGroup>();
    group->setHostConfig(config, global_scope);
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        if (group->extruders[extruder_nr])
        {
            continue;
        }
        auto train = std::make_unique<ExtruderTrain>(extruder_nr, group.get());
        train->setHostConfig(config, SettingScope{ extruder_nr, -1, -1 });
        train->setSetting("extruder_nr", std::to_string(extruder_nr));
        train->cacheSettings();
        group->extruders[extruder_nr] = std::move(train);
    }
    group->master_extruder_id = master_extruder_id;
    group->slave_extruder_id = slave_extruder_id;

    group->cacheRoleExtruders();

    auto collector = std::make_unique<PlyraMeshCollector>(group.get(), config);
    collector->collect(models);

    processor->gcode_writer.setOutputStream(output);
    *output << std::fixed;

    group->finalize();

    startThreadPool(getThreadPool());

    // A slice that a stage stopped (a disallowed layer height, say) is not
    // finished off: the end code and a header would make a file that holds
    // no print look like a whole one. The stage logged why.
    if (processor->processMeshGroup(group.get()))
    {
        processor->gcode_writer.finalize();
    }
    else
    {
        logError("The slice was stopped; the G-code is not finished.\n");
    }

    collector.reset();
    group.reset();
    processor.reset();
}

} // namespace

void Slice(const std::shared_ptr<ISliceConfig>& config,
           const std::vector<std::shared_ptr<ISliceModel>>& models,
           std::ostream* output,
           const std::shared_ptr<IProgresFeedback>& progress)
{
    if (! config)
    {
        logError("Slice was given no configuration (a null ISliceConfig); nothing is sliced.\n");
        return;
    }
    if (output == nullptr)
    {
        logError("Slice was given no output stream (a null pointer); nothing is sliced.\n");
        return;
    }
    try
    {
        sliceUnguarded(config, models, output, progress);
    }
    catch (const SliceAbandoned& abandoned)
    {
        // The stage that gave up logged the key and value; this line says what
        // became of the slice, and why, instead of an unknown failure.
        logError("The slice was stopped (%s); the G-code is not finished.\n", abandoned.what());
    }
    catch (...)
    {
        logError("Unknown exception\n");
    }
}
