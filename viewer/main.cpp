// Pathscope: opens G-code files and packed jobs from the file dialog or a
// drop and previews them.
#include "main_window.h"
#include "resources.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>
#include <QTranslator>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    PathscopeInitResources();

    QFontDatabase::addApplicationFont(":/fonts/Poppins/Poppins-Regular.ttf");
    QFontDatabase::addApplicationFont(":/fonts/Poppins/Poppins-SemiBold.ttf");
    QFontDatabase::addApplicationFont(":/fonts/Velm.ttf");
    app.setFont(QFont("Poppins"));

    // The suite's settings file sits beside the viewer's data folder.
    const QString settings_path =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/../VELMORA_LUX/config.json";
    QSettings settings(QDir::cleanPath(settings_path), QSettings::IniFormat);
    bool ok = false;
    int language = settings.value("general/LanguageType", 0).toInt(&ok);
    if (!ok) language = 0;
    static const char* const translations[] = {
        ":/translation/Pathscope_en_US.qm", ":/translation/Pathscope_zh_CN.qm", ":/translation/Pathscope_de_DE.qm",
        ":/translation/Pathscope_zh_TW.qm", ":/translation/Pathscope_fr_FR.qm", ":/translation/Pathscope_ja_JP.qm",
    };
    QTranslator translator;
    if (language >= 0 && language < 6) translator.load(QString::fromLatin1(translations[language]));
    app.installTranslator(&translator);

    Kyt::MainWindow window;
    window.show();
    return app.exec();
}
