// A host configuration that answers the library from the bundled printer
// definitions (resources/definitions), as the command line reads them: what
// a user's print gets. Needs the command line's library (plyraengine_cli) for
// the definition loader.
#pragma once

#include "plyra/slice.h"
#include "setting_definitions.h"
#include "settings/settings_base.h"
#include "utils/logoutput.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace plyra::test
{

/*!
 * Answers every key from the definitions of one printer and its extruder
 * trains, after the changes in `values`. A key the definitions lack is no
 * default of 0: it is answered false (the slice is abandoned) and kept in
 * missingKeys(), so that a benchmark or test can fail on it. The two host
 * ids of the extruder roles are the host's own and stay unanswered.
 */
class DefinitionsSliceConfig : public ISliceConfig
{
public:
    //! Changes to the defaults, for every scope.
    std::map<std::string, std::string> values;

    /*!
     * Loads `machine` (e.g. "plyra_p300") and the extruder definitions it
     * names from `directory`.
     * \throws std::runtime_error when a file cannot be found or loaded.
     */
    DefinitionsSliceConfig(const std::string& directory, const std::string& machine)
        : registry(directory)
    {
        std::string path;
        if (! findDefinitionFile(registry, machine, path) || loadDefinitionFile(registry, path, global, true) != DEFINITION_LOADED)
        {
            throw std::runtime_error("cannot load the printer definition " + machine + " from " + directory);
        }
        for (const std::string& name : registry.extruder_definition_names)
        {
            trains.push_back(std::make_unique<SettingsBase>());
            if (! findDefinitionFile(registry, name, path) || loadDefinitionFile(registry, path, *trains.back(), false) != DEFINITION_LOADED)
            {
                throw std::runtime_error("cannot load the extruder definition " + name + " from " + directory);
            }
        }
    }

    bool get(const std::string& key, const SettingScope& scope, std::string& value) override
    {
        const auto changed = values.find(key);
        if (changed != values.end())
        {
            value = changed->second;
            return true;
        }
        if (scope.extruder_nr >= 0 && static_cast<std::size_t>(scope.extruder_nr) < trains.size() && trains[scope.extruder_nr]->hasLocalSetting(key))
        {
            value = trains[scope.extruder_nr]->getSettingString(key);
            return true;
        }
        if (global.hasLocalSetting(key))
        {
            value = global.getSettingString(key);
            return true;
        }
        // The keys only the library reads keep their default in the definition, not in the settings.
        if (const SettingDefinition* definition = registry.findDefinition(key))
        {
            value = definition->default_value;
            return true;
        }
        if (key != "MasterExtruderId" && key != "SlaveExtruderId")
        {
            std::lock_guard<std::mutex> guard(missing_lock);
            missing.insert(key);
        }
        return false;
    }

    //! The keys asked for that the definitions lack, sorted.
    std::vector<std::string> missingKeys() const
    {
        std::lock_guard<std::mutex> guard(missing_lock);
        return { missing.begin(), missing.end() };
    }

private:
    SettingDefinitionRegistry registry;
    SettingsBase global;
    std::vector<std::unique_ptr<SettingsBase>> trains;
    mutable std::mutex missing_lock;
    std::set<std::string> missing;
};

} // namespace plyra::test
