// The suite's language setting and the viewer's translation of it.
#pragma once

#include <QString>

class QTranslator;

namespace Kyt {

// The suite's settings file, beside the viewer's application-local data
// folder: ".../VELMORA_LUX/config.json", an INI file whatever its name says.
QString SuiteSettingsPath();

// "LanguageType" in the group "general" of that file; 0 (English) when the
// file, the group or the key is missing or the value is not a whole number.
int ReadLanguageType(const QString& settings_path);

// The compiled-in translation of a language number (0 English, 1 simplified
// Chinese, 2 German, 3 traditional Chinese, 4 French, 5 Japanese); empty for
// any other number.
QString TranslationFile(int language);

// Loads the translation of a language into `translator`: false when there is none.
bool LoadTranslation(QTranslator& translator, int language);

} // namespace Kyt
