/*
 * Gives an extruder's settings node its index as a setting of its own, and copies typed settings
 * into plain members when cacheSettings() is called after construction.
 */
#include "storage/extruder_train.h"

#include <string>

namespace plyra
{

ExtruderTrain::ExtruderTrain(int extruder_nr, SettingsBaseVirtual* parent)
    : SettingsBase(parent)
    , extruder_nr(extruder_nr)
{
    // Kept as text, so index 1 is stored as "1"; the base class is already constructed here, which
    // makes the call possible.
    setSetting("extruder_nr", std::to_string(extruder_nr));
}

void ExtruderTrain::cacheSettings()
{
// #key turns the member's name into the lookup string, so the support_wall_count row becomes
// support_wall_count = getSettingAsCount("support_wall_count"); and the two spellings cannot drift
// apart.
#define PLYRA_EXTRUDER_TRAIN_READ(type, key, getter) key = getter(#key);
    // Runs one assignment per row, top to bottom; a second call overwrites the members with what
    // the getters return then.
    PLYRA_EXTRUDER_TRAIN_CACHE(PLYRA_EXTRUDER_TRAIN_READ)
#undef PLYRA_EXTRUDER_TRAIN_READ
}

} // namespace plyra
