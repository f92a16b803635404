// The setting keys that only the engine library reads; the command-line
// engine lacks the features they control.
#pragma once

#include <string>

namespace plyra
{

class SettingsBaseVirtual;

/*!
 * Whether the key belongs to a feature of the engine library that the
 * command-line engine does not have (arc fitting, scarf seams, wiping, size
 * compensation, the library's tree support, ...). A value given for such a
 * key on the command line has no effect.
 */
bool isLibraryOnlySetting(const std::string& key);

/*!
 * Stores every library-only key with the value it keeps in the command-line
 * engine, whatever a definition file or an option says: the engine code that
 * still asks for such a key gets the value with which the feature is the
 * command-line engine's. Definition files and options never store these keys.
 */
void setLibraryOnlyDefaults(SettingsBaseVirtual& settings);

} // namespace plyra
