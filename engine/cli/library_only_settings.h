// The setting keys that only the engine library reads; the command-line
// engine lacks the features they control.
#pragma once

#include <string>

namespace plyra
{

/*!
 * Whether the key belongs to a feature of the engine library that the
 * command-line engine does not have (arc fitting, scarf seams, wiping, size
 * compensation, the library's tree support, ...). A value given for such a
 * key on the command line has no effect.
 */
bool isLibraryOnlySetting(const std::string& key);

} // namespace plyra
