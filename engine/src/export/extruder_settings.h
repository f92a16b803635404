// ExtruderSettingsList: the settings objects of the extruder trains, by extruder number.
#pragma once

#include <vector>

namespace plyra
{

class SettingsBaseVirtual;

/*!
 * Entry i is the settings object of extruder train i (not owned, never null
 * for an extruder below the extruder count). The mesh group's trains are such
 * objects; tests pass plain settings holders.
 */
using ExtruderSettingsList = std::vector<const SettingsBaseVirtual*>;

} // namespace plyra
