// Pathscope: opens G-code files and packed jobs from the file dialog or a
// drop and previews them.
#include "language.h"
#include "main_window.h"
#include "resources.h"

#include <QApplication>
#include <QFontDatabase>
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

    // The language is the suite's; a translation that cannot be loaded
    // leaves the source texts, and the translator is installed either way.
    QTranslator translator;
    Kyt::LoadTranslation(translator, Kyt::ReadLanguageType(Kyt::SuiteSettingsPath()));
    app.installTranslator(&translator);

    Kyt::MainWindow window;
    window.show();
    return app.exec();
}
