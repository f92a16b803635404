#include "language.h"

#include "regular_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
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
    if (!IsRegularFile(settings_path) || QFileInfo(settings_path).size() > kMaxSettingsBytes) return 0;
    const QSettings settings(settings_path, QSettings::IniFormat);
    // The suite's settings are written where keys do not depend on case, and
    // its group "general" is stored as "[%General]": the key is looked up
    // without regard to case, as the suite itself reads it.
    for (const QString& key : settings.allKeys()) {
        if (key.compare(QLatin1String("general/LanguageType"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const int language = settings.value(key).toInt(&ok);
            return ok ? language : 0;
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
