// The INI text reader on its own: the importer's quality profiles and the
// viewer's settings file both go through it.
#include <gtest/gtest.h>

#include "ini_text.h"

using namespace Kyt;

TEST(IniText, SectionHeadersWithoutBracketAreReadInOnePass)
{
    // Each header line without its "]" once made the reader search the rest
    // of the data for one: a few megabytes of them took hours. The keys
    // after them still come back, under the last header, as Qt's reader
    // gives them; the file is marked as not well formed.
    const QByteArray data = QByteArray("[open\n").repeated(700000) + "[%General]\nLanguageType=2\n[values\nk = 1\n";
    const IniText ini = ReadIniText(data);
    EXPECT_FALSE(ini.wellFormed);
    EXPECT_EQ(ini.values.value("General/LanguageType").text, "2");
    EXPECT_EQ(ini.values.value("values/k").text, "1");
    EXPECT_EQ(ini.values.size(), 2);

    // A bracket on a later line does not close a header.
    const IniText later = ReadIniText("[a\nk = ]\n");
    EXPECT_FALSE(later.wellFormed);
    EXPECT_EQ(later.values.keys(), QStringList{ "a/k" });
    EXPECT_EQ(later.values.value("a/k").text, "]");
}
