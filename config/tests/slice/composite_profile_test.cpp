// Slice configuration, composite profiles: load, reload, switch, make, and
// the copy key of a saved set.
#include "slice_fixture.h"

#include <QDateTime>
#include <QRegularExpression>

namespace
{

using namespace slice_test;

TEST(CompositeProfile, LoadingTheLoadedProfileIsRefusedAndReloadResetsValues)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    // The empty profile key makes the machine load its recommended profile, which is the very one
    // requested on the next line.
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    EXPECT_FALSE(config.LoadCompositeProfile(db, "420_PLA_PETG_Balance"));
    EXPECT_FALSE(config.LoadCompositeProfile(db, "absent"));

    // 99 replaces the 25 that came from the profile, so the check after the reload can tell
    // whether the profile's value was put back.
    config.SetValue("infill_sparse_density", extruder(0), "99");
    EXPECT_TRUE(config.ReloadCompositeProfile(db, "420_PLA_PETG_Balance"));
    QString value;
    ASSERT_TRUE(config.GetUserValue("infill_sparse_density", extruder(0), value));
    EXPECT_EQ(value, "25");
}

TEST(CompositeProfile, SwitchKeepsTheUsersValues)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    config.SetValue("speed_print", extruder(0), "33");
    // Unlike a load, a switch takes over the sets the profile names but leaves the user's values
    // as they are, including those that an earlier load put there.
    ASSERT_TRUE(config.SwitchCompositeProfile(db, "420_PEEK_PEEK-CF_Balance"));
    EXPECT_EQ(heldKey(config, "Any", "Material", 0), "mervikcore420_peek");
    EXPECT_EQ(heldKey(config, "Any", "Material", 1), "mervikcore420_peek-cf");
    QString value;
    ASSERT_TRUE(config.GetUserValue("speed_print", extruder(0), value));
    EXPECT_EQ(value, "33");
    EXPECT_TRUE(config.GetUserValue("support_enable", machineWide(), value)) << "the old profile's values were the user's";
    EXPECT_FALSE(config.GetUserValue("adhesion_type", machineWide(), value)) << "the new profile's values are dropped";

    EXPECT_FALSE(config.SwitchCompositeProfile(db, "absent"));
    // A failed switch still empties the held profile key, whereas a failed load leaves it alone.
    EXPECT_EQ(heldKey(config, "Any", "SliceConfig", 0), "");
}

TEST(CompositeProfile, ProfileWithTheMaterialsSwappedExchangesTheExtruders)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    // The extruders now hold the two materials the other way round from the profile, which wants
    // PLA on the main extruder and PETG on the slave.
    config.SelectExtruderSet(db, "Material", 0, "mervikcore420_petg", false, true);
    config.SelectExtruderSet(db, "Material", 1, "mervikcore420_pla", false, true);
    ASSERT_TRUE(config.LoadCompositeProfile(db, "420_PLA_PETG_Balance"));
    // The roles change and the materials stay where they are: extruder 1 already holds PLA, so it
    // becomes the main one.
    EXPECT_EQ(config.GetMainExtruder(), 1);
    EXPECT_EQ(config.GetSlaveExtruder(), 0);
    EXPECT_EQ(heldKey(config, "Any", "Material", 0), "mervikcore420_petg");
    EXPECT_EQ(heldKey(config, "Any", "Material", 1), "mervikcore420_pla");
}

TEST(CompositeProfile, ProfileWithoutSlaveLeavesTheSecondExtruderUnused)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", "420_PLA_Single_Balance"));
    // -1 stands for no slave. The machine still counts two extruders; the second is merely
    // switched off through its "enable" value.
    EXPECT_EQ(config.GetSlaveExtruder(), -1);
    EXPECT_EQ(config.GetExtruderCount(), 2);
    QString value;
    EXPECT_TRUE(config.GetUserValue("enable", extruder(1), value));
    EXPECT_EQ(value, "False");
}

TEST(CompositeProfile, MadeProfileCarriesTheSelectionAndValues)
{
    const auto db = builtInDb();
    SliceConfigImpl dual(db, true);
    ASSERT_TRUE(dual.SetMachine(db, "mervikcore420", ""));
    dual.SetValue("speed_print", extruder(0), "45");
    auto profile = std::make_shared<ConfigSet>();
    // The caller allocates the set and the call fills it in; the result tells whether there was a
    // selection to describe.
    ASSERT_TRUE(dual.MakeCompositeProfile(true, "mine", "My profile", profile));
    EXPECT_EQ(profile->Key, "mine");
    // The key is kept as given, while the ID gets the copy stamp.
    EXPECT_TRUE(profile->ID.startsWith("mine_copy_"));
    EXPECT_TRUE(profile->Meta.UserConfig);
    EXPECT_EQ(profile->Meta.Type, "SliceConfig");
    // The lists run parallel, main extruder first: position 0 is PLA, position 1 PETG, with one
    // weight for each.
    EXPECT_EQ(profile->Meta.Supported["Material"].Support,
              (QVector<QString>{ "mervikcore420_pla", "mervikcore420_petg" }));
    EXPECT_EQ(profile->Meta.Supported["NozzleSize"].Weight, (QVector<float>{ 1, 1 }));
    CompositeProfileMeta meta;
    // ExtraMeta holds the profile's own record in JSON form, so it is read back through the record
    // type.
    meta.fromJson(profile->ExtraMeta);
    EXPECT_EQ(meta.machine, "mervikcore420");
    EXPECT_EQ(meta.brand, "TORVEX");
    EXPECT_TRUE(meta.slave_extruder_enabled);
    EXPECT_EQ(meta.slave_profile, "mervikcore420_0.4_petg_balance");
    ConfigSet master;
    // Each override is a complete ConfigSet nested as an object, which is why another fromJson is
    // needed to reach its values.
    master.fromJson(meta.master_user_override);
    EXPECT_EQ(master.Values.value("speed_print"), "45") << "the user's value wins";
    EXPECT_EQ(master.Values.value("infill_sparse_density"), "25") << "the template's values are carried";

    // Stored and loaded again on another configuration, it gives the same selection.
    db->Upsert("SliceConfig", "mine", profile);
    // A separate configuration is used so that 45 can only have come from the stored profile and
    // not from values set earlier.
    SliceConfigImpl again(db, false);
    ASSERT_TRUE(again.SetMachine(db, "mervikcore420", "mine"));
    QString value;
    ASSERT_TRUE(again.GetUserValue("speed_print", extruder(0), value));
    EXPECT_EQ(value, "45");

    SliceConfigImpl single(db, false);
    ASSERT_TRUE(single.SetMachine(db, "mervikhx", ""));
    auto plain = std::make_shared<ConfigSet>();
    ASSERT_TRUE(single.MakeCompositeProfile(false, "p", "P", plain));
    EXPECT_EQ(plain->Meta.Supported["Material"].Support.size(), 1);
    // With no second extruder the member is missing altogether, not present and empty, while the
    // flag checked next is written even when false.
    EXPECT_FALSE(plain->ExtraMeta.contains("slave_material"));
    EXPECT_EQ(plain->ExtraMeta.value("slave_extruder_enabled"), false);
    // The override has the form of a default set, so a reader can parse it the same way with or
    // without a slave.
    EXPECT_EQ(plain->ExtraMeta.value("slave_user_override").toObject(), ConfigSet().toJson());
    EXPECT_EQ(plain->ExtraMeta.value("global_user_override").toObject(), ConfigSet().toJson())
        << "without values the objects hold none";

    SliceConfigImpl none(db, false);
    EXPECT_FALSE(none.MakeCompositeProfile(true, "x", "X", plain)) << "no machine";
}

TEST(CompositeProfile, ProfileNamingASetTheDatabaseLacksFailsAndChangesNothing)
{
    const auto db = builtInDb();
    SliceConfigImpl maker(db, false);
    ASSERT_TRUE(maker.SetMachine(db, "mervikcore420", ""));
    auto made = std::make_shared<ConfigSet>();
    ASSERT_TRUE(maker.MakeCompositeProfile(true, "mine", "Mine", made));
    // The ordinary way in: a set the profile names was renamed or deleted since.
    const struct
    {
        // The entry in ExtraMeta that is spoiled in this round.
        const char* member;
        // The category that the log has to mention for that entry.
        const char* category;
    } named[] = { { "master_material", "Material" }, { "master_nozzle", "Nozzle" }, { "master_profile", "Quality" },
                  { "slave_material", "Material" },  { "slave_nozzle", "Nozzle" },  { "slave_profile", "Quality" } };
    for (const auto& n : named)
    {
        SCOPED_TRACE(n.member);
        // Copying the intact profile means that exactly one name is wrong in each round, so a
        // failure points to that member.
        auto profile = std::make_shared<ConfigSet>(*made);
        profile->ExtraMeta.insert(n.member, "renamed_away");
        // The same key is used in every round, so each spoiled profile takes the place of the
        // previous one.
        db->Upsert("SliceConfig", "spoiled", profile);

        SliceConfigImpl config(db, false);
        // Starting on the single-extruder machine makes a half-done change visible: the refused
        // machine has two extruders, so the count would no longer be 1.
        ASSERT_TRUE(config.SetMachine(db, "mervikhx", ""));
        SliceConfigInfo before;
        ASSERT_TRUE(config.SaveToInfo(before));
        RecordingObserver observer;
        config.SetObserver(&observer);
        LogLines log;
        EXPECT_FALSE(config.SetMachine(db, "mervikcore420", "spoiled"));
        EXPECT_EQ(config.GetExtruderCount(), 1) << "still the first machine";
        // The profile, the category and the missing key have to be reported together, or a user
        // could not tell which set to restore.
        EXPECT_TRUE(log.has({ "spoiled", n.category, "renamed_away" })) << log.text();

        // The second half starts on the profile's own machine, to reach the load and switch paths
        // without a change of machine.
        ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
        ASSERT_TRUE(config.SaveToInfo(before));
        // The successful SetMachine above is heard as well; without clearing, the check for
        // silence below would fail.
        observer.heard.clear();
        EXPECT_FALSE(config.LoadCompositeProfile(db, "spoiled"));
        EXPECT_FALSE(config.SwitchCompositeProfile(db, "spoiled"));
        SliceConfigInfo after;
        ASSERT_TRUE(config.SaveToInfo(after));
        after.profile_template = before.profile_template; // a failed switch empties the key, as for an absent profile
        EXPECT_EQ(after.toJson(), before.toJson());
        EXPECT_TRUE(observer.heard.empty());
        // The observer is declared after config and so is destroyed first. Detaching it keeps
        // config from holding a pointer to an object that is gone.
        config.SetObserver(nullptr);
    }
    // On a single-extruder machine the other extruder's sets are not used.
    auto single = std::make_shared<ConfigSet>(*made);
    single->ExtraMeta.insert("slave_material", "renamed_away");
    db->Upsert("SliceConfig", "single", single);
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikhx", ""));
    EXPECT_TRUE(config.LoadCompositeProfile(db, "single"));
}

TEST(CompositeProfile, CopyKeyReplacesAnEarlierCopyStamp)
{
    // Only a stamp of exactly fourteen digits at the end counts, the length of yyyyMMddHHmmss.
    const QRegularExpression stamp("^(.*)_copy_(\\d{14})$");
    const struct
    {
        const char* key;
        const char* base;
    } cases[] = {
        { "pla_fine", "pla_fine" },
        { "pla_fine_copy_20240101120000", "pla_fine" },
        { "pla_fine_copy_123", "pla_fine_copy_123" },
    };
    for (const auto& c : cases)
    {
        // The second taken off leaves room for the clock's coarseness at the lower bound.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString key = SliceConfigImpl::MakeCopyKey(c.key);
        const QRegularExpressionMatch match = stamp.match(key);
        ASSERT_TRUE(match.hasMatch()) << key.toStdString();
        // "_copy_123" is too short to be a stamp, so it stays part of the base and the new stamp
        // follows it, while the full stamp in the second case is replaced and not stacked.
        EXPECT_EQ(match.captured(1), c.base);
        const QDateTime time = QDateTime::fromString(match.captured(2), "yyyyMMddHHmmss");
        // The stamp has no milliseconds, so the bound is cut to the whole second too. At
        // 12:00:01.700 before is 12:00:00.700, the bound 12:00:00.000 and the stamp 12:00:01.
        EXPECT_GE(time, before.addMSecs(-before.time().msec()));
        EXPECT_LE(time, QDateTime::currentDateTime());
    }
}

TEST(CompositeProfile, SetsFiledUnderAnotherKeyThanTheyRecordKeepTheirIndexKey)
{
    const auto db = builtInDb();
    // The set is filed under "peek-cf" but records "peekcf"; the assertion makes sure the database
    // still has this mismatch, without which the test would prove nothing.
    ASSERT_EQ(db->Get("Material", "mervikcore420_peek-cf")->Key, "mervikcore420_peekcf");
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", "420_PEEK_PEEK-CF_Balance"));
    EXPECT_EQ(heldKey(config, "Any", "Material", 1), "mervikcore420_peek-cf");
    EXPECT_TRUE(config.SelectExtruderSet(db, "Material", 1, "mervikcore420_peek-cf", true, false))
        << "the held set is recognised by the key it was fetched under";
    EXPECT_EQ(heldKey(config, "Any", "SliceConfig", 0), "420_PEEK_PEEK-CF_Balance") << "nothing was re-selected";
    SliceConfigInfo info;
    ASSERT_TRUE(config.SaveToInfo(info));
    // The saved record needs the index key, since the recorded one is not what the set is filed
    // under.
    EXPECT_EQ(info.materials.value(1), "mervikcore420_peek-cf");
}

} // namespace
