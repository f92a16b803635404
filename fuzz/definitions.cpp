// Fuzz harness: setting-definition files (".def.json"), loaded the way
// plyraengine's -j option loads them. "inherits" can only reach the harness's
// own folder, so nothing outside the input is read.
#include "harness_file.h"
#include "setting_definitions.h"
#include "settings/settings_base.h"
#include "utils/slice_abandoned.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = plyra::fuzz::writeInput("fuzz.def.json", data, size);
    plyra::SettingDefinitionRegistry registry(plyra::fuzz::harnessFolder().string());
    plyra::SettingsBase settings;
    try
    {
        plyra::loadDefinitionFile(registry, path, settings, false);
    }
    catch (const plyra::SliceAbandoned&)
    {
        // A definition the program refuses ends the command with its own error; that is a result, not a fault.
    }
    return 0;
}
