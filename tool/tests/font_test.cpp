// The fonts the tool carries: together they must draw every text of every
// language the tool speaks, on a machine that has no fonts of its own for them.
#include "main_window.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QRawFont>
#include <QTextLayout>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace Kyt;

namespace
{

// Reads the font from the program's Qt resources. A missing file gives an invalid QRawFont, which
// the caller has to test with isValid().
QRawFont bundledFont(const char* name)
{
    QFile file(QStringLiteral(":/Fonts/") + QLatin1String(name));
    if (! file.open(QIODevice::ReadOnly))
    {
        return QRawFont();
    }
    // The size of 14 pixels has no bearing on which characters the font supports.
    return QRawFont(file.readAll(), 14);
}

//! Every translated text of a Qt translation source.
QStringList translations(const QString& path)
{
    QFile file(path);
    if (! file.open(QIODevice::ReadOnly))
    {
        return {};
    }
    QStringList texts;
    QXmlStreamReader xml(&file);
    while (! xml.atEnd())
    {
        // readElementText() also moves the reader past the element's end. Malformed XML makes
        // atEnd() true, so the loop stops and returns the texts read so far.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("translation"))
        {
            texts << xml.readElementText();
        }
    }
    return texts;
}

} // namespace

TEST(ToolFont, TheBundledFontsDrawEveryTextOfEveryLanguage)
{
    const QRawFont latin = bundledFont("DejaVuSans.ttf");
    const QRawFont cjk = bundledFont("wqy-microhei.ttc");
    ASSERT_TRUE(latin.isValid());
    ASSERT_TRUE(cjk.isValid()) << "the bundle carries a font for Chinese and Japanese";
    for (const char* code : {"zh_CN", "zh_TW", "ja_JP", "de_DE", "fr_FR"})
    {
        const QStringList texts = translations(QStringLiteral(MAINTRIX_TRANSLATIONS_DIR "/") + code + ".ts");
        // A file that is missing or cut short would yield few texts and so no missing glyphs; this
        // keeps such a run from passing.
        ASSERT_GT(texts.size(), 20) << code;
        QString missing;
        for (const QString& text : texts)
        {
            // UCS-4 gives one value per character, even for those that take two UTF-16 units.
            const QVector<uint> characters = text.toUcs4();
            for (const uint character : characters)
            {
                // Control characters and the space, up to 0x20, need no glyph. One of the two
                // fonts is enough for the rest.
                if (character > 0x20 && ! latin.supportsCharacter(character) && ! cjk.supportsCharacter(character))
                {
                    missing += QString::fromUcs4(&character, 1);
                }
            }
        }
        EXPECT_TRUE(missing.isEmpty()) << code << " has no glyphs for: " << missing.toStdString();
    }
}

TEST(ToolFont, ChineseAndJapaneseTextFallsToTheBundledFont)
{
    MainWindow window; // loads the bundled fonts and makes them the application's
    EXPECT_TRUE(QFontDatabase().families().contains(QStringLiteral("WenQuanYi Micro Hei")));
    for (const QString& text : {QStringLiteral("正在检查更新"), QStringLiteral("更新を確認しています")})
    {
        // Lays out a single line without painting it, just to learn which fonts Qt picks for the
        // characters.
        QTextLayout layout(text, ApplicationFont());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        ASSERT_FALSE(runs.isEmpty());
        for (const QGlyphRun& run : runs)
        {
            // A run has one font, so a character drawn from another font would show up as a run
            // with a different family.
            EXPECT_EQ(run.rawFont().familyName(), QStringLiteral("WenQuanYi Micro Hei")) << text.toStdString();
            for (const quint32 glyph : run.glyphIndexes())
            {
                // Glyph 0 is the font's "missing character" glyph.
                EXPECT_NE(glyph, 0u) << text.toStdString() << ": a box instead of a character";
            }
        }
    }
}
