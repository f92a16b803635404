// The settings the engine reads only for the whole print.
#pragma once

#include <QString>

namespace Kyt
{

//! Whether the engine reads \p key once for the whole print (machine-wide),
//! so that only a machine-wide value of it is printed.
bool IsWholePrintSetting(const QString& key);

} // namespace Kyt
