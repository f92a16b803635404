// The words the engine knows for the settings it reads as a choice.
#pragma once

#include <QStringList>

namespace Kyt
{

/*!
 * The words an enumeration setting may hold, as the engine reads them; null
 * for a key whose words the engine does not list (any text is taken). The
 * engine reads a word it does not know as one of the others without a word
 * of warning, so a value outside these never reaches it.
 */
const QStringList* SettingChoices(const QString& key);

} // namespace Kyt
