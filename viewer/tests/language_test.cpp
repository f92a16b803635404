#include "estimate_panel.h"
#include "language.h"
#include "main_window.h"
#include "test_files.h"
#include "visible_control_widget.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Kyt;
using Kyt::test::WriteFile;

TEST(Language, TheSuitesSettingChoosesTheTranslation)
{
    QTemporaryDir dir;
    // The group "general" as the suite's settings write it ("[General]"
    // alone would be the file's top level).
    const std::pair<const char*, int> cases[] = {
        {"[%General]\nLanguageType=2\n", 2}, {"[%General]\nLanguageType=7\n", 7},
        {"[%General]\nLanguageType=German\n", 0}, {"[other]\nLanguageType=3\n", 0}, {"", 0},
        // Values stored by Qt ("@Variant(...)") are not decoded: these bytes
        // would ask for gigabytes and end the viewer before it shows a window.
        {"[%General]\nWindowState=@Variant(\\0\\0\\0\\13\\177\\377\\377\\360)\nLanguageType=2\n", 2},
        {"[%General]\nLanguageType=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x3)\n", 0},
    };
    int file = 0;
    for (const auto& [text, language] : cases) {
        // A file of its own per case: settings files are cached by path.
        const QString name = QString("config%1.json").arg(file++);
        EXPECT_EQ(ReadLanguageType(WriteFile(dir, name, text)), language) << text;
    }
    EXPECT_EQ(ReadLanguageType(dir.filePath("missing.json")), 0);
    // A FIFO or a device in the settings' place gives English at once.
    const QString fifo = dir.filePath("fifo.json");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(ReadLanguageType(fifo), 0);
    EXPECT_EQ(ReadLanguageType("/dev/zero"), 0);
    EXPECT_TRUE(SuiteSettingsPath().endsWith("/VELMORA_LUX/config.json"));

    // Every language of the table carries its translation; other numbers none.
    for (int language = 0; language < 6; ++language) {
        QTranslator translator;
        EXPECT_TRUE(LoadTranslation(translator, language)) << language;
        EXPECT_FALSE(translator.isEmpty()) << language;
    }
    QTranslator none;
    EXPECT_FALSE(LoadTranslation(none, 7));
    EXPECT_FALSE(LoadTranslation(none, -1));
}

TEST(Language, TheReadmesSettingsLinesChooseTheirLanguage)
{
    // The lines the README tells a user to write, written as they stand there.
    QFile readme(PLYRA_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const int start = text.indexOf("```ini\n", text.indexOf("LanguageType"));
    ASSERT_GE(start, 0);
    const int end = text.indexOf("```", start + 7);
    ASSERT_GT(end, start);
    const QString lines = text.mid(start + 7, end - start - 7);
    ASSERT_TRUE(lines.contains("LanguageType=1")) << lines.toStdString();
    QTemporaryDir dir;
    EXPECT_EQ(ReadLanguageType(WriteFile(dir, "config.json", lines.toUtf8())), 1) << lines.toStdString();
    // As the README warns, the group's plain name is the file's top level.
    EXPECT_EQ(ReadLanguageType(WriteFile(dir, "plain.json", "[General]\nLanguageType=1\n")), 0);
    EXPECT_EQ(ReadLanguageType(WriteFile(dir, "lower.json", "[general]\nLanguageType=1\n")), 0);
}

TEST(Language, ALanguageOtherThanEnglishShowsTranslatedTexts)
{
    struct Case
    {
        int language;
        const char* estimate;
        const char* scheme;
        const char* outer_wall;
        const char* title;
    };
    const Case cases[] = {
        {0, "Estimate", "Line Type", "Outer Wall", "VELMORA G-Code Viewer"},
        {1, "预估", "线型", "外壁", "VELMORA G-Code 查看器"},
        {2, "Schätzung", "Linientyp", "Außenwand", "VELMORA G-Code-Betrachter"},
        {3, "預估", "線型", "外壁", "VELMORA G-Code 檢視器"},
        {4, "Estimation", "Type de ligne", "Paroi externe", "Visionneuse G-Code VELMORA"},
        {5, "見積もり", "ライン種別", "外壁", "VELMORA G-Code ビューアー"},
    };
    for (const Case& c : cases) {
        QTranslator translator;
        ASSERT_TRUE(LoadTranslation(translator, c.language));
        QCoreApplication::installTranslator(&translator);
        EstimatePanel estimate;
        VisibleControlWidget visibility;
        TitleBar title;
        EXPECT_EQ(estimate.findChild<QLabel*>("TitleLabel")->text(), QString::fromUtf8(c.estimate)) << c.language;
        EXPECT_EQ(visibility.comboBox()->itemText(0), QString::fromUtf8(c.scheme)) << c.language;
        EXPECT_EQ(visibility.findChildren<QLabel*>("TextLabel").value(1)->text(), QString::fromUtf8(c.outer_wall))
            << c.language;
        EXPECT_EQ(title.findChild<QLabel*>("TitleLabel")->text(), QString::fromUtf8(c.title)) << c.language;
        QCoreApplication::removeTranslator(&translator);
    }
}
