#include "language.h"

#include "ini_text.h"
#include "regular_file.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTranslator>

namespace Kyt {

QString SuiteSettingsPath()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                           QStringLiteral("/../VELMORA_LUX/config.json"));
}

int ReadLanguageType(const QString& settings_path)
{
    // Only a regular file of a settings file's size is read: a FIFO in its
    // place would block the start in open(), a device would never end.
    constexpr qint64 kMaxSettingsBytes = qint64(16) << 20;
    QFile file;
    if (!OpenRegularFile(file, settings_path) || file.size() > kMaxSettingsBytes) return 0;
    // Read as text: the suite and other programs store values there that Qt's
    // settings reader would decode ("@Variant(...)"), and a few bytes of one
    // make that decoding allocate without bound or recurse until the stack
    // ends, before the language is looked at.
    const IniText settings = ReadIniText(file.read(kMaxSettingsBytes));
    // The suite's settings are written where keys do not depend on case, and
    // its group "general" is stored as "[%General]": the key is looked up
    // without regard to case, as the suite itself reads it.
    for (auto it = settings.values.cbegin(); it != settings.values.cend(); ++it) {
        if (it.key().compare(QLatin1String("general/LanguageType"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const int language = it.value().text.toInt(&ok);
            return ok && it.value().refused.isEmpty() ? language : 0;
        }
    }
    return 0;
}

QString TranslationFile(int language)
{
    static const char* const files[] = {
        ":/translation/Pathscope_en_US.qm", ":/translation/Pathscope_zh_CN.qm", ":/translation/Pathscope_de_DE.qm",
        ":/translation/Pathscope_zh_TW.qm", ":/translation/Pathscope_fr_FR.qm", ":/translation/Pathscope_ja_JP.qm",
    };
    if (language < 0 || language >= static_cast<int>(sizeof(files) / sizeof(files[0]))) return QString();
    return QString::fromLatin1(files[language]);
}

bool LoadTranslation(QTranslator& translator, int language)
{
    const QString file = TranslationFile(language);
    return !file.isEmpty() && translator.load(file);
}

} // namespace Kyt
