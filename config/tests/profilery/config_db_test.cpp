// The configuration database: filing, searches and their order, newest
// versions, schema chains and import.
#include <gtest/gtest.h>

#include "profilery/config_db.h"

namespace
{

using namespace Kyt;

// Support and Weight are parallel lists: entry i of one belongs to entry i of the other. Without
// machines no condition is stored at all, so the set scores 0 in its own category, whereas a
// condition naming other machines scores -1. Several tests below depend on that difference.
std::shared_ptr<ConfigSet> makeSet(const QString& type, const QString& id, const std::map<QString, float>& machines = {},
                                   bool internal = false, bool user = false)
{
    auto set = std::make_shared<ConfigSet>();
    set->Meta.Type = type;
    set->ID = id;
    set->Meta.Internal = internal;
    set->Meta.UserConfig = user;
    if (! machines.empty())
    {
        SupportCondition condition;
        for (const auto& [machine, weight] : machines)
        {
            condition.Support.append(machine);
            condition.Weight.append(weight);
        }
        set->Meta.Supported["Machine"] = condition;
    }
    return set;
}

// Keeps the order of the list, so comparing against it checks the order of the result as well as
// its content.
std::vector<QString> keys(std::initializer_list<const char*> list)
{
    return std::vector<QString>(list.begin(), list.end());
}

TEST(ConfigDb, EmptyCategoriesAndKeysAndTheIndexNameAreRefused)
{
    // A set's file is "/" + category + "/" + key + ".json" in a database
    // folder: these names would put it beside or over the folder's own index.
    const struct
    {
        // The index name is refused whatever its case, because on a file system that ignores case
        // "META.Json" and "meta.json" are the same file.
        const char* category;
        const char* key;
    } refused[] = { { "", "meta" }, { "", "other" }, { "Material", "" }, { "meta.json", "x" }, { "META.Json", "x" } };
    // Each pair gets a fresh database, so a category wrongly created by one pair cannot be blamed
    // on another.
    for (const auto& names : refused)
    {
        auto db = std::make_shared<ConfigDb>();
        db->Upsert(names.category, names.key, makeSet("Material", "1"));
        EXPECT_TRUE(db->Categories().empty()) << names.category << "/" << names.key;
        QString problem;
        EXPECT_FALSE(ConfigDb::FileableNames(names.category, names.key, &problem));
        EXPECT_FALSE(problem.isEmpty());
    }
    auto db = std::make_shared<ConfigDb>();
    for (const char* category : { "", "meta.json", "Meta.JSON" })
    {
        db->Delete(category, "x");
    }
    EXPECT_TRUE(db->Categories().empty()) << "a delete does not create such a category either";
    // Only the category is held against the index name. These two pairs give "/Material/meta.json"
    // and "/meta/meta.json", both one folder below the index. The reason pointer may be left out.
    EXPECT_TRUE(ConfigDb::FileableNames("Material", "meta"));
    EXPECT_TRUE(ConfigDb::FileableNames("meta", "meta.json"));
}

TEST(ConfigDb, FilesSetsByCategoryAndKey)
{
    auto db = std::make_shared<ConfigDb>();
    EXPECT_TRUE(db->Categories().empty());
    // Nothing is stored yet, so this delete has no set to remove, and its one visible effect is
    // the new category.
    db->Delete("Material", "anything");
    EXPECT_EQ(db->Categories(), keys({ "Material" })) << "a delete creates the category, empty";
    EXPECT_TRUE(db->Keys("Material").empty());
    EXPECT_TRUE(db->Keys("Nozzle").empty());

    auto first = makeSet("Material", "1");
    first->Meta.DisplayName = "PLA";
    // "Material" exists by now, so what is refused here is the empty key alone.
    db->Upsert("Material", "", first);
    EXPECT_EQ(db->Get("Material", ""), nullptr) << "an empty key finds nothing";
    db->Upsert("Material", "pla", first);
    // GetName reports through its return value and writes the name only on success. The hit
    // replaces "untouched" with "PLA", and the miss on "abs" must then leave "PLA" in place.
    QString name = "untouched";
    EXPECT_TRUE(db->GetName("Material", "pla", name));
    EXPECT_EQ(name, "PLA");
    EXPECT_FALSE(db->GetName("Material", "abs", name));
    EXPECT_EQ(name, "PLA");

    // Upsert on a used key swaps the stored pointer and does not write into the old set, so code
    // still working with the old one sees no change under its hands.
    const std::shared_ptr<ConfigSet> held = db->Get("Material", "pla");
    db->Upsert("Material", "pla", makeSet("Material", "2"));
    EXPECT_EQ(db->Get("Material", "pla")->ID, "2");
    EXPECT_EQ(held->ID, "1") << "holders of the replaced set keep it";
}

TEST(ConfigDb, FindTakesTheFirstBestSetScoringAboveZero)
{
    auto db = std::make_shared<ConfigDb>();
    ConfigContext context{ "Quality", { { "Machine", "m" } } };
    EXPECT_EQ(db->Find(&context), "");

    // A set without conditions fits the category but earns no weight, so it scores exactly 0.
    db->Upsert("Quality", "a_none", makeSet("Quality", "1"));
    EXPECT_EQ(db->Find(&context), "") << "a score of 0 is never chosen";

    // "b" and "c" tie at 2, while the internal set scores 3 and wins as long as it is filed. Once
    // it is deleted the tie decides, and the earlier key "b" is taken.
    db->Upsert("Quality", "b", makeSet("Quality", "2", { { "m", 2 } }));
    db->Upsert("Quality", "c", makeSet("Quality", "3", { { "m", 2 } }));
    db->Upsert("Quality", "d_internal", makeSet("Quality", "4", { { "m", 3 } }, true));
    EXPECT_EQ(db->Find(&context), "d_internal") << "an internal set can be found";
    db->Delete("Quality", "d_internal");
    EXPECT_EQ(db->Find(&context), "b");
}

// Weights 1 and 1.00005 count as equal here: "b" stays between "a" and "d" instead of moving ahead
// of "a". The internal set is left out despite its weight of 9, unlike in Find, which does return
// internal sets.
TEST(ConfigDb, CandidatesComeBestFirstWithTiesInKeyOrder)
{
    auto db = std::make_shared<ConfigDb>();
    db->Upsert("Quality", "a", makeSet("Quality", "a", { { "m", 1 } }));
    db->Upsert("Quality", "b", makeSet("Quality", "b", { { "m", 1.00005f } }));
    db->Upsert("Quality", "c", makeSet("Quality", "c", { { "m", 2 } }));
    db->Upsert("Quality", "d", makeSet("Quality", "d", { { "m", 1 } }));
    db->Upsert("Quality", "e_none", makeSet("Quality", "e"));
    db->Upsert("Quality", "f_other", makeSet("Quality", "f", { { "x", 5 } }));
    db->Upsert("Quality", "g_internal", makeSet("Quality", "g", { { "m", 9 } }, true));

    ConfigContext context{ "Quality", { { "Machine", "m" } } };
    // The second argument is the lowest score accepted, and the bound is inclusive: 1 keeps "a"
    // and "d", which score exactly 1. Lowering it to 0 adds the set without conditions, and -1
    // adds even "f_other", whose machine does not match.
    EXPECT_EQ(db->FindCandidates(&context, 1), keys({ "c", "a", "b", "d" }));
    EXPECT_EQ(db->FindCandidates(&context, 0), keys({ "c", "a", "b", "d", "e_none" }));
    EXPECT_EQ(db->FindCandidates(&context, -1), keys({ "c", "a", "b", "d", "e_none", "f_other" }));
    EXPECT_EQ(db->FindCandidates(&context, 1.5f), keys({ "c" }));

    ConfigContext absent{ "Nozzle", {} };
    EXPECT_TRUE(db->FindCandidates(&absent, -1).empty());

    // A set has to pass both contexts. Quality sets score -1 against a Material context, so none
    // is left, however well they match the first one.
    ConfigContext otherType{ "Material", {} };
    EXPECT_TRUE(db->FindCandidatesAdvanced(&context, &otherType).empty());
    // Without conditions this context rejects no Quality set, so the first context alone shapes
    // the result: "e_none" passes with 0, and "f_other" is still out with -1.
    ConfigContext any{ "Quality", {} };
    EXPECT_EQ(db->FindCandidatesAdvanced(&context, &any), keys({ "c", "a", "b", "d", "e_none" }));
}

// "builtin" has the highest weight but is not a user set, and "mine_hidden" is a user set but
// internal, so each fails one of the two requirements.
TEST(ConfigDb, CustomCandidatesAreTheUsersVisibleSetsComparedByBaseKey)
{
    auto db = std::make_shared<ConfigDb>();
    db->Upsert("Quality", "builtin", makeSet("Quality", "1", { { "m", 5 } }));
    db->Upsert("Quality", "mine", makeSet("Quality", "2", { { "m", 1 } }, false, true));
    db->Upsert("Quality", "mine_hidden", makeSet("Quality", "3", { { "m", 1 } }, true, true));

    // The machine carries a stamp, and its base key is "m". Exact mode compares the full text and
    // finds no match, while the custom search compares base keys even when that mode is set, so
    // "mine" is found.
    ConfigContext context{ "Quality",
                           { { "Machine", "m_20250101120000" }, { "CandidateMatchMode", "Exact_Match" } } };
    EXPECT_EQ(db->FindCustomCandidates(&context, 0), keys({ "mine" }));
    EXPECT_TRUE(db->FindCandidates(&context, 0).empty()) << "exact mode rejects the stamped key";
    ConfigContext any{ "Quality", {} };
    EXPECT_EQ(db->FindCustomCandidatesAdvanced(&context, &any), keys({ "mine" }));
}

// "abcd_20990101120000" has the latest stamp and "ab" is a prefix of the other keys. A search by
// prefix instead of by whole base key would pick the wrong one. Stamps have a fixed length, so
// text order is also time order, and the bare key sorts before its stamped versions.
TEST(ConfigDb, NewestKeyIsTheGreatestVersionOfTheBaseKey)
{
    auto db = std::make_shared<ConfigDb>();
    for (const char* key : { "abc", "abc_20240101120000", "abc_20250101120000", "abcd_20990101120000", "ab" })
    {
        db->Upsert("Material", key, makeSet("Material", key));
    }
    for (const char* key : { "abc", "abc_20240101120000", "abc_20250101120000" })
    {
        EXPECT_EQ(db->GetNewestKey("Material", key), "abc_20250101120000") << key;
    }
    // The key asked for takes part in the comparison even though it is not filed: 2030 is greater
    // than the stored 2025, so it comes back itself. In the same way an unknown category or an
    // empty key returns its input.
    EXPECT_EQ(db->GetNewestKey("Material", "abc_20300101120000"), "abc_20300101120000");
    EXPECT_EQ(db->GetNewestKey("Material", "ab"), "ab");
    EXPECT_EQ(db->GetNewestKey("Nozzle", "abc"), "abc");
    EXPECT_EQ(db->GetNewestKey("Material", ""), "");
}

TEST(ConfigDb, AncestorChainListsParentsAndEndsOnACycle)
{
    auto db = std::make_shared<ConfigDb>();
    auto a = makeSet("Schema", "A");
    auto b = makeSet("Schema", "B");
    a->Meta.SchemaBase = "B";
    db->Upsert("Schema", "A", a);
    db->Upsert("Schema", "B", b);
    // The starting set need not be in the database. Only its SchemaBase is looked up, as a key in
    // the "Schema" category, and parents are appended nearest first.
    ConfigSet machine;
    machine.Meta.SchemaBase = "A";

    // The null entry stands for earlier content: it must still be at index 0 after the call, with
    // the parents behind it.
    std::vector<std::shared_ptr<ConfigSet>> chain{ nullptr };
    db->GetAncester(&machine, chain);
    ASSERT_EQ(chain.size(), 3u) << "the chain is appended to, not cleared";
    EXPECT_EQ(chain[1], a);
    EXPECT_EQ(chain[2], b);

    ConfigSet orphan;
    orphan.Meta.SchemaBase = "missing";
    chain.clear();
    db->GetAncester(&orphan, chain);
    EXPECT_TRUE(chain.empty());

    // B names A again: the walk stops instead of looping.
    b->Meta.SchemaBase = "A";
    chain.clear();
    db->GetAncester(&machine, chain);
    EXPECT_EQ(chain.size(), 2u);
    a->Meta.SchemaBase = "A";
    chain.clear();
    db->GetAncester(a.get(), chain);
    EXPECT_TRUE(chain.empty()) << "a set that names itself has no ancestors";
}

TEST(ConfigDb, ImportKeepsEqualIdsAndFilesClashesUnderCopyKeys)
{
    auto db = std::make_shared<ConfigDb>();
    db->Upsert("Material", "pla", makeSet("Material", "one"));
    // Importing a database into itself finds the same ID under every key, so nothing is added.
    db->Import(db);
    EXPECT_EQ(db->Keys("Material"), keys({ "pla" }));

    auto second = std::make_shared<ConfigDb>();
    // Same key but a different ID: the set already filed keeps "pla" and the newcomer goes to
    // "pla_copy". "Nozzle" has no clash, so its category is created and the key stays as it is.
    const auto two = makeSet("Material", "two");
    second->Upsert("Material", "pla", two);
    second->Upsert("Nozzle", "0.4", makeSet("Nozzle", "n"));
    db->Import(second);
    EXPECT_EQ(db->Keys("Material"), keys({ "pla", "pla_copy" }));
    // This compares pointers, so both databases now share one object and a change made through
    // either shows in both.
    EXPECT_EQ(db->Get("Material", "pla_copy"), two) << "the imported set itself is filed";
    EXPECT_EQ(db->Keys("Nozzle"), keys({ "0.4" }));

    auto third = std::make_shared<ConfigDb>();
    // Both "pla" and "pla_copy" are held by sets with other IDs, so the suffix is added again
    // until a key is free.
    third->Upsert("Material", "pla", makeSet("Material", "three"));
    db->Import(third);
    EXPECT_EQ(db->Keys("Material"), keys({ "pla", "pla_copy", "pla_copy_copy" }));
    // Set "two" differs from "one" under "pla" but equals the set under "pla_copy", so the search
    // for a free key ends there without filing it.
    db->Import(second);
    EXPECT_EQ(db->Keys("Material").size(), 3u) << "a set already imported is not filed again";
}

} // namespace
