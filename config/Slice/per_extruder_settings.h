// The settings the engine reads only per extruder.
#pragma once

#include <QString>

namespace Kyt
{

//! Whether the engine reads \p key only from an extruder's settings (or the
//! machine's), never from a model's: a value given for a model or one of its
//! layer ranges would never be printed.
bool IsPerExtruderSetting(const QString& key);

} // namespace Kyt
