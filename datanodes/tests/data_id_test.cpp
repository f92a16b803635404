/*
 * Tests how an id is formed from a parent string and a child string, and how a second id is placed
 * relative to it. An id carries two strings, the full id that names it and the base from which the
 * ids of its children are formed. "#" separates segments, and the first character of the child
 * string decides how both strings are set. The tables hold one case a row, and the relation table
 * also pins what is logged.
 */
#include <nodehive/data_id.h>

#include "log_capture.h"

#include "qt_print.h"

#include <gtest/gtest.h>

using namespace Kyt;

namespace {

// The base id is what a child's id is formed from: an empty child id gives it back.
QString baseOf(const IDataId& id)
{
    return id.CreateDataId(QString())->GetFullId();
}

struct FormingCase {
    const char* parent;
    const char* id;
    const char* base;
    const char* full;
};

} // namespace

TEST(DataId, FormsBaseAndFullIdByTheFirstCharacterOfTheChildId)
{
    // A leading "#" extends both strings, "@" makes the rest the full id and leaves the base at
    // the parent, and other text joins the parent in the full id alone. Later characters do not
    // count: "a#b" under "root" gives root#a#b, yet its base stays root.
    const FormingCase cases[] = {
        {"root", "", "root", "root"},
        {"root", "#a", "root#a", "root#a"},
        {"root", "@x#y", "root", "x#y"},
        {"root", "a", "root", "root#a"},
        {"", "a", "", "#a"},
        {"", "#a", "#a", "#a"},
        {"root", "a#b", "root", "root#a#b"},
        {"root", "@", "root", ""},
    };
    for (const FormingCase& c : cases) {
        const DataIdImpl id(QString::fromLatin1(c.parent), QString::fromLatin1(c.id));
        EXPECT_EQ(baseOf(id), QString::fromLatin1(c.base)) << c.parent << " + " << c.id;
        EXPECT_EQ(id.GetFullId(), QString::fromLatin1(c.full)) << c.parent << " + " << c.id;
    }
}

TEST(DataId, ChildrenOfALeafAreItsSiblingsWhileALevelNestsThem)
{
    const DataIdImpl leaf(QStringLiteral("root"), QStringLiteral("a"));
    EXPECT_EQ(leaf.CreateDataId(QStringLiteral("b"))->GetFullId(), QStringLiteral("root#b"));
    const DataIdImpl level(QStringLiteral("root"), QStringLiteral("#a"));
    EXPECT_EQ(level.CreateDataId(QStringLiteral("b"))->GetFullId(), QStringLiteral("root#a#b"));
    const DataIdImpl absolute(QStringLiteral("root"), QStringLiteral("@x"));
    EXPECT_EQ(absolute.CreateDataId(QStringLiteral("b"))->GetFullId(), QStringLiteral("root#b"));
}

TEST(DataId, CopiesAndAssignmentsCarryBothStrings)
{
    const DataIdImpl level(QStringLiteral("root"), QStringLiteral("#a"));
    const DataIdImpl copy(level);
    DataIdImpl assigned;
    EXPECT_TRUE(assigned.GetFullId().isEmpty());
    assigned = level;
    // The cast gives both pointers one type, without which the element type of the braced list
    // could not be deduced.
    for (const DataIdImpl* id : {&copy, static_cast<const DataIdImpl*>(&assigned)}) {
        EXPECT_EQ(id->GetFullId(), QStringLiteral("root#a"));
        // Checked apart from the full id, since a copy that lost its base would still pass the
        // line above.
        EXPECT_EQ(baseOf(*id), QStringLiteral("root#a"));
    }
}

TEST(DataId, MeetIsExactCaseSensitiveEquality)
{
    const DataIdImpl id(QStringLiteral("root"), QStringLiteral("a"));
    EXPECT_TRUE(id.Meet(QStringLiteral("root#a")));
    EXPECT_FALSE(id.Meet(QStringLiteral("Root#a")));
    EXPECT_FALSE(id.Meet(QStringLiteral("root#a#b")));
    EXPECT_FALSE(id.Meet(QStringLiteral("root")));
}

namespace {

struct RelationCase {
    const char* full;
    const char* asked;
    DataIdRelation relation;
    // First segment below the full id; empty for no relation, for the id itself and where that
    // segment has no text.
    const char* segment;
    bool logged;
};

} // namespace

TEST(DataId, RelationOfAnIdFollowsItsSegmentsBelowTheFullId)
{
    // For root#panel#a#b the part below root#panel is a#b: two segments, so a descendant, reported
    // as "a". root#panels begins with the full id but goes on without "#", which is no relation
    // and is logged; root#pan is no relation either, but silent.
    const RelationCase cases[] = {
        {"root#panel", "root#panel", RelationSelf, "", false},
        {"root#panel", "root#panel#width", RelationChild, "width", false},
        {"root#panel", "root#panel#a#b", RelationDescendant, "a", false},
        {"root#panel", "root#panel#a#b#c", RelationDescendant, "a", false},
        {"root#panel", "root#pan", RelationNone, "", false},
        {"root#panel", "other", RelationNone, "", false},
        {"root#panel", "root#panels", RelationNone, "", true},
        {"root#a", "root#a#", RelationChild, "", false},
        {"root#a", "root#a##b", RelationDescendant, "", false},
        {"root", "Root#a", RelationNone, "", false},
        {"", "", RelationSelf, "", false},
        {"", "#x", RelationChild, "x", false},
        {"", "#x#y", RelationDescendant, "x", false},
        {"", "x", RelationNone, "", true},
    };
    for (const RelationCase& c : cases) {
        // "@" makes the full id exactly the text after it, empty included.
        const DataIdImpl id(QString(), QStringLiteral("@") + QString::fromLatin1(c.full));
        ASSERT_EQ(id.GetFullId(), QString::fromLatin1(c.full));
        // A capture for each row, so that a message from one row does not count for the next.
        LogCapture log;
        const auto relation = id.CheckRelation(QString::fromLatin1(c.asked));
        EXPECT_EQ(relation.first, c.relation) << c.full << " vs " << c.asked;
        EXPECT_EQ(relation.second, QString::fromLatin1(c.segment)) << c.full << " vs " << c.asked;
        if (c.logged) {
            ASSERT_EQ(log.all().size(), 1) << c.full << " vs " << c.asked;
            EXPECT_EQ(log.all().front(), QStringLiteral("Invalid data in CheckRelation: %1 vs %2")
                                             .arg(QString::fromLatin1(c.full), QString::fromLatin1(c.asked)));
        } else {
            EXPECT_TRUE(log.all().isEmpty()) << c.full << " vs " << c.asked;
        }
    }
}
