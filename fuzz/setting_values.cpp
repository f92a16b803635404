// Fuzz harness: one setting value text read through every typed getter
// (numbers, lengths, angles, ratios, lists, flow-temperature graphs, the
// rotation matrix, every enumeration), as an object's own value and as a
// host's answer.
#include "geometry/matrix3x3.h"
#include "settings/settings_base.h"
#include "utils/slice_abandoned.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace
{

//! Answers every key with the fuzzed text, as a host that passes texts on unchecked.
class TextHost : public ISliceConfig
{
public:
    explicit TextHost(std::string text) : text_(std::move(text)) {}
    bool get(const std::string&, const SettingScope&, std::string& value) override
    {
        value = text_;
        return true;
    }

private:
    std::string text_;
};

void readEveryWay(const plyra::SettingsBaseVirtual& settings)
{
    try
    {
        (void)settings.getSettingAsCount("value");
        (void)settings.getSettingAsNumber("value");
        (void)settings.getSettingInMicrons("value");
        (void)settings.getSettingInAngleRadians("value");
        (void)settings.getSettingBoolean("value");
        (void)settings.getSettingInMillimetersPerSecond("value");
        (void)settings.getSettingAsRatio("value");
        (void)settings.getSettingAsIntegerList("value");
        (void)settings.getSettingAsFlowTempGraph("value");
        (void)plyra::getSettingAsMatrix3x3(settings, "value");
        (void)settings.getSettingAsGCodeFlavor("value");
        (void)settings.getSettingAsFillMethod("value");
        (void)settings.getSettingAsAdhesionType("value");
        (void)settings.getSettingAsSupportType("value");
        (void)settings.getSettingAsZSeamType("value");
        (void)settings.getSettingAsZSeamCorner("value");
        (void)settings.getSettingAsZSeamPosition("value");
        (void)settings.getSettingAsSurfaceMode("value");
        (void)settings.getSettingAsSupportStructure("value");
        (void)settings.getSettingAsCombingMode("value");
        (void)settings.getSettingAsSupportXYOverridesZ("value");
        (void)settings.getSettingAsSlicingTolerance("value");
        (void)settings.getSettingAsPrimeTowerType("value");
        (void)settings.getSettingAsPrimeTowerHeightType("value");
        (void)settings.getSettingAsInsetDirection("value");
        (void)settings.getSettingAsWipeRetractionMode("value");
        (void)settings.getSettingAsPerimeterGeneratorType("value");
        (void)settings.getSettingAsDraftShieldHeightLimitation("value");
    }
    catch (const plyra::SliceAbandoned&)
    {
        // A value the engine refuses ends the slice with an error line: a result, not a fault.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The command line's road: the text is the object's own value.
    plyra::SettingsBase settings;
    settings.setSetting("value", text);
    readEveryWay(settings);
    // The library's road: the host answers with the text.
    plyra::SettingsBase hosted;
    hosted.setHostConfig(std::make_shared<TextHost>(text), SettingScope{});
    readEveryWay(hosted);
    return 0;
}
