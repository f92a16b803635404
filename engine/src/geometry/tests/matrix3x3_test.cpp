/*
 * Checks how a 3x3 matrix is read from text, first through the parser alone and then through the
 * setting that uses it. The parser is strict about brackets, commas and the number of cells but
 * lenient about blanks and about what a cell holds, and it reports failure with an empty optional.
 * The setting turns that failure into a warning on stderr and the identity matrix, so its callers
 * get a usable matrix either way. Very long inputs check that reading neither retries nor
 * recurses.
 */
#include "settings/settings_base.h"
#include "geometry/matrix3x3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plyra;

TEST(Matrix3x3, ParsesRowsInOrderWithWhiteSpaceAroundBracketsAndCommas)
{
    const std::optional<Matrix3x3> spaced = parseMatrix3x3(" [ [2, 0 ,0] ,[0,2,0],\t[0, 0, 2 ] ] ");
    ASSERT_TRUE(spaced.has_value());
    // Starts as the identity, so setting the diagonal is enough.
    Matrix3x3 doubled;
    for (int i = 0; i < 3; ++i)
    {
        doubled.m[i][i] = 2.0;
    }
    EXPECT_EQ(*spaced, doubled);

    // A quarter turn is not symmetric, so swapped rows and columns would show: the x axis would
    // then map to (0, -1, 0) instead of (0, 1, 0).
    const std::optional<Matrix3x3> turn = parseMatrix3x3("[[0,-1,0],[1,0,0],[0,0,1]]");
    ASSERT_TRUE(turn.has_value());
    double out[3];
    turn->apply(1.0, 0.0, 0.0, out);
    EXPECT_DOUBLE_EQ(out[0], 0.0);
    EXPECT_DOUBLE_EQ(out[1], 1.0);
    EXPECT_DOUBLE_EQ(out[2], 0.0);
}

TEST(Matrix3x3, RefusesTextsOfAnotherShape)
{
    // In turn: a row too few, a missing comma between two cells, text after the last bracket, and
    // no brackets at all.
    for (const char* text : { "[[1,0,0],[0,1,0]]", "[[1 0,0,0],[0,1,0],[0,0,1]]", "[[1,0,0],[0,1,0],[0,0,1]] x", "identity" })
    {
        EXPECT_FALSE(parseMatrix3x3(text).has_value()) << text;
    }
    // Only the shape is strict here: "a" and the empty cell have no numeric prefix and read as 0,
    // while "3x" reads as 3.
    const std::optional<Matrix3x3> words = parseMatrix3x3("[[a,0,0],[0,,0],[0,0,3x]]"); // cells read by their numeric prefix
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->m[0][0], 0.0);
    EXPECT_EQ(words->m[2][2], 3.0);
}

TEST(Matrix3x3, TheSettingGivesTheIdentityForAnEmptyOrBadTextWithAWarning)
{
    SettingsBase settings;
    settings.setSetting("mesh_rotation_matrix", "");
    EXPECT_EQ(getSettingAsMatrix3x3(settings, "mesh_rotation_matrix"), Matrix3x3());

    settings.setSetting("mesh_rotation_matrix", "[[1,0,0],[0,1,0]]");
    // Capturing starts right before the call, so only the output of that call is compared.
    testing::internal::CaptureStderr();
    EXPECT_EQ(getSettingAsMatrix3x3(settings, "mesh_rotation_matrix"), Matrix3x3());
    const std::string text = testing::internal::GetCapturedStderr();
    // The message is compared word for word, including the echoed input, so a new wording has to
    // be changed here too.
    EXPECT_EQ(text, "[WARNING] Mesh transformation matrix could not be parsed!\n\tFormat should be [[f,f,f],[f,f,f],[f,f,f]] allowing whitespace anywhere in between.\n\tWhile what was given was \"[[1,0,0],[0,1,0]]\".\n");

    settings.setSetting("mesh_rotation_matrix", "[[1000,0,0],[0,1000,0],[0,0,1000]]");
    EXPECT_EQ(getSettingAsMatrix3x3(settings, "mesh_rotation_matrix").m[1][1], 1000.0);
}

TEST(Matrix3x3, HostileTextsAreReadInOnePass)
{
    // Blanks of every kind where a cell could also start: no second reading to try.
    const std::string tabs(40, '\t');
    // One row is refused in any case; what counts is that the answer comes quickly. A matcher that
    // tried every way to split the blanks would take far too long.
    EXPECT_FALSE(parseMatrix3x3("[[" + tabs + "," + tabs + "," + tabs + "]]").has_value());
    const std::string newlines(100000, '\n');
    EXPECT_FALSE(parseMatrix3x3("[[" + newlines + "," + newlines + "," + newlines + "]]" + newlines).has_value());

    // Every blank counts alike, around and inside the cells.
    const std::optional<Matrix3x3> tabbed = parseMatrix3x3("\t[\n[\t2\t,\r0,0\f]\v,[0,2,0],[0,0,2]\t]\n");
    ASSERT_TRUE(tabbed.has_value());
    EXPECT_EQ(tabbed->m[0][0], 2.0);
    // Blanks are skipped around a cell but do not join the digits on either side of them into one
    // number.
    EXPECT_FALSE(parseMatrix3x3("[[1\t0,0,0],[0,1,0],[0,0,1]]").has_value());

    // A cell of 30,000 digits is one number, not a recursion 30,000 deep.
    const std::string digits = "0." + std::string(29998, '0') + "1";
    const std::optional<Matrix3x3> tiny = parseMatrix3x3("[[1,0,0],[0," + digits + ",0],[0,0,1]]");
    ASSERT_TRUE(tiny.has_value());
    // The value is 10 to the power -29999, far below the smallest double, so it becomes 0. That is
    // finite, so the matrix is accepted, unlike a cell that overflows.
    EXPECT_EQ(tiny->m[1][1], 0.0);
    EXPECT_EQ(tiny->m[2][2], 1.0);
}

// A cell that is no finite number would put every point of the model at
// infinity (or nowhere): the whole text is refused like a malformed one.
TEST(Matrix3x3, ACellThatIsNoFiniteNumberIsRefusedWithTheWarning)
{
    SettingsBase settings;
    // Some cells spell infinity or NaN in words; the others are ordinary numbers too large for a
    // double. The last is a 1 followed by 29,999 zeros, hence the shortened failure messages.
    for (const std::string& cell : std::vector<std::string>{ "inf", "-inf", "nan", "-NaN", "infinity", "1e999", "-1e400", "1" + std::string(29999, '0') })
    {
        const std::string text = "[[2,0,0],[0," + cell + ",0],[0,0,2]]";
        EXPECT_FALSE(parseMatrix3x3(text).has_value()) << cell.substr(0, 20);
        settings.setSetting("mesh_rotation_matrix", text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(getSettingAsMatrix3x3(settings, "mesh_rotation_matrix"), Matrix3x3()) << cell.substr(0, 20);
        const std::string warning = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix check; the rest of the warning depends on the cell.
        EXPECT_EQ(warning.rfind("[WARNING] Mesh transformation matrix could not be parsed!\n", 0), 0u) << cell.substr(0, 20);
    }
    const std::optional<Matrix3x3> large = parseMatrix3x3("[[1e300,0,0],[0,1,0],[0,0,-1e-300]]"); // finite, however large
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->m[0][0], 1e300);
}
