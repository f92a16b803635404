#include "tool_start.h"

#include "main_window.h"

#include "upkeeper/product_mgr.h"
#include "upkeeper/slicer_update_product.h"
#include "upkeeper/update_files.h"
#include "upkeeper/update_settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QResource>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

void MaintrixInitResources()
{
    Q_INIT_RESOURCE(maintrix);
    Q_INIT_RESOURCE(maintrix_i18n);
}

namespace Kyt
{

namespace
{

const char* const languageCodes[] = {"en_US", "zh_CN", "de_DE", "zh_TW", "fr_FR", "ja_JP"};
constexpr int languageCount = 6;

QString& language()
{
    static QString code = QStringLiteral("en_US");
    return code;
}

//! The index the suite's own language file names, or -1 for none.
int indexFromLanguageFile(bool& fileExists)
{
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/VELMORA_LUX/slicer_language.txt";
    fileExists = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    if (! fileExists)
    {
        return -1;
    }
    QFile file(path);
    // A pipe or a device in its place would hold up every start.
    if (! OpenRegularFile(file, QIODevice::ReadOnly | QIODevice::Text) || file.size() == 0)
    {
        return -1;
    }
    bool ok = false;
    const int index = QString::fromUtf8(file.readLine(64)).trimmed().toInt(&ok);
    return ok ? index : 0;
}

//! The index of the code on the "language" line of the installed version.ini, or -1.
int indexFromVersionIni()
{
    QFile file(UpdateSettings::commonAppDataFolder() + QStringLiteral("/VELMORATOOL/VELMORA LUX/version.ini"));
    if (! OpenRegularFile(file, QIODevice::ReadOnly | QIODevice::Text))
    {
        return -1;
    }
    // A settings file of a few lines; anything past this is not looked at.
    constexpr qint64 MaxBytes = 1 << 20;
    while (! file.atEnd() && file.pos() < MaxBytes)
    {
        const QString line = QString::fromUtf8(file.readLine(4096)).remove(QLatin1Char('\n'));
        if (line.contains(QLatin1String("language")))
        {
            const QString value = line.mid(line.lastIndexOf(QLatin1Char('=')) + 1);
            for (int i = 0; i < languageCount; ++i)
            {
                if (value == QLatin1String(languageCodes[i]))
                {
                    return i;
                }
            }
            return -1;
        }
    }
    return -1;
}

} // namespace

const QString& CurrentLanguage()
{
    return language();
}

QString LanguageCode(int index)
{
    return index >= 1 && index < languageCount ? QString::fromLatin1(languageCodes[index])
                                               : QStringLiteral("en_US");
}

QString GetLanguage()
{
    bool fileExists = false;
    int index = indexFromLanguageFile(fileExists);
    if (! fileExists)
    {
        index = indexFromVersionIni();
    }
    language() = LanguageCode(index < 0 ? 0 : index);
    return language();
}

StartOption ParseStartOption(const QCoreApplication& app)
{
    QCommandLineParser parser;
    const QCommandLineOption start(QStringLiteral("start"), QStringLiteral("Start the suite; resume a pending update."));
    const QCommandLineOption check(QStringLiteral("check"), QStringLiteral("Check for an update or resume one."));
    const QCommandLineOption restore(QStringLiteral("restore"), QStringLiteral("Restore (does nothing)."));
    const QCommandLineOption backup(QStringLiteral("backup"), QStringLiteral("Back up the user data."));
    const QCommandLineOption autocheck(QStringLiteral("autocheck"),
                                       QStringLiteral("Check quietly; show the window only for a newer version."));
    parser.addOptions({start, check, restore, backup, autocheck});
    parser.process(app);
    if (parser.isSet(start))
        return StartOption::Start;
    if (parser.isSet(check))
        return StartOption::Check;
    if (parser.isSet(restore))
        return StartOption::Restore;
    if (parser.isSet(backup))
        return StartOption::Backup;
    if (parser.isSet(autocheck))
        return StartOption::AutoCheck;
    return StartOption::None;
}

namespace
{

#ifndef Q_OS_WIN
//! A real folder (not a link) of the running user that no one else may write to.
bool isPrivateFolder(const QString& path)
{
    struct stat info {};
    return ! path.isEmpty() && lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
#endif

} // namespace

QString SingleInstanceName()
{
#ifdef Q_OS_WIN
    // Local socket names are named pipes there: the account names the pipe.
    return QStringLiteral("Maintrix-") + qEnvironmentVariable("USERNAME");
#else
    const QString id = QString::number(geteuid());
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (! isPrivateFolder(folder))
    {
        folder = QDir::tempPath() + QStringLiteral("/maintrix-") + id;
        mkdir(QFile::encodeName(folder).constData(), S_IRWXU);
        if (! isPrivateFolder(folder))
        {
            qWarning() << "Maintrix: no folder of this user only for the single-instance socket (" << folder
                       << "belongs to another account or others may write to it); running without one";
            return QString();
        }
    }
    return folder + QStringLiteral("/Maintrix-") + id;
#endif
}

SingleInstance::SingleInstance(const QString& name)
{
    if (name.isEmpty())
    {
        return;
    }
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    other = socket.waitForConnected(1000);
    socket.abort();
    if (! server.listen(name) && server.serverError() == QAbstractSocket::AddressInUseError && ! other)
    {
        // Left behind by an instance that ended without closing it.
        QLocalServer::removeServer(name);
        server.listen(name);
    }
}

bool RegisterFontBundle()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/fonts.rcc");
    if (QResource::registerResource(path))
    {
        qDebug() << "RegisterResource Success";
        return true;
    }
    qDebug() << "FontPath" << path;
    qDebug() << "RegisterResource Failed";
    return false;
}

int RunTool(int& argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    MaintrixInitResources();
    const SingleInstance instance;

    QTranslator translator;
    if (translator.load(QStringLiteral(":/i18n/") + GetLanguage()))
    {
        QCoreApplication::installTranslator(&translator);
    }
    const StartOption option = ParseStartOption(app);
    // A backup does not touch the update: it is made while a window is open too.
    if (option != StartOption::Start && option != StartOption::Backup && instance.otherInstanceRuns())
    {
        return 0;
    }
    RegisterFontBundle();

    MainWindow window;
    auto manager = std::make_shared<ProductMgr>();
    auto product = std::make_shared<SlicerUpdateProduct>();
    product->init();
    auto data = std::make_shared<SlicerProductData>();
    manager->Init(product, data);
    window.SetProductMgr(manager);

    const auto runWindow = [&](int mode) {
        window.show();
        window.SetMode(mode);
        // A resumed step can finish inside SetMode, closing the window before the loop runs.
        return window.isVisible() ? app.exec() : 0;
    };
    switch (option)
    {
    case StartOption::Start:
    {
        const auto startSuite = [&] {
            QString program = QString::fromStdString(manager->GetExecutePath());
            program.replace(QLatin1Char('\\'), QLatin1Char('/'));
            if (program.isEmpty())
            {
                return;
            }
            if (manager->UpdateProgramRuns())
            {
                // It would run under an uninstaller or setup program that is
                // removing or replacing it.
                QTextStream(stderr) << "Maintrix: the suite is being updated; it is not started now\n";
                return;
            }
            QProcess suite;
            suite.setProgram(program);
            suite.setArguments({program});
            suite.setWorkingDirectory(program.left(program.lastIndexOf(QLatin1Char('/')) + 1));
            // The suite gets no share of the tool's standard input.
            suite.setStandardInputFile(QProcess::nullDevice());
            if (! suite.startDetached())
            {
                qWarning() << "Maintrix: cannot start" << program;
            }
        };
        if (manager->HasPendingUpdate() && ! instance.otherInstanceRuns())
        {
            // The update is finished first: the uninstaller and the setup
            // program must not work under a running suite, and once they have
            // run, the suite to start is the one the new version.ini names.
            const int code = runWindow(MainWindow::ModeResume);
            product->init();
            startSuite();
            return code;
        }
        startSuite();
        return 0;
    }
    case StartOption::Check:
    {
        const int mode = manager->HasPendingUpdate() ? MainWindow::ModeResume : MainWindow::ModeCheckNothingPending;
        return runWindow(mode);
    }
    case StartOption::Restore:
        window.SetMode(MainWindow::ModeRestore);
        return 0;
    case StartOption::Backup:
    {
        // The backup runs to completion here; a backup that failed is not an exit code of 0.
        if (manager->ExportCustomItems({}) == 0)
        {
            return 0;
        }
        const QString reason = data->exportFailure().isEmpty() ? manager->ExportFailure() : data->exportFailure();
        QTextStream(stderr) << "Maintrix: the backup failed: " << reason << '\n';
        return 1;
    }
    case StartOption::AutoCheck:
    {
        if (manager->InstallUnderWay() && manager->HasPendingUpdate())
        {
            // An installation under way is finished before anything else: a
            // check that finds nothing newer (or a skipped version) must not forget it.
            return runWindow(MainWindow::ModeResume);
        }
        window.SetMode(MainWindow::ModeAutoCheck);
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < 5000)
        {
            QEventLoop loop;
            QTimer::singleShot(static_cast<int>(5000 - since.elapsed()), &loop, &QEventLoop::quit);
            loop.exec();
        }
        return 0;
    }
    case StartOption::None:
    default:
        // The old version may be gone: the installation is finished first.
        return runWindow(manager->InstallUnderWay() && manager->HasPendingUpdate() ? MainWindow::ModeResume
                                                                                   : MainWindow::ModeCheck);
    }
}

} // namespace Kyt
