// MAX_EXTRUDERS: the number of extruder train slots the engine has.
#pragma once

namespace plyra
{

//! Extruder numbers run from 0 to MAX_EXTRUDERS - 1; per-extruder tables have this many slots.
constexpr int MAX_EXTRUDERS = 16;

} // namespace plyra
