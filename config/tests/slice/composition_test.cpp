// Slice configuration, composition: machines, extruders, per-extruder sets,
// print modes and the matching record, over the built-in database.
#include "slice_fixture.h"

namespace
{

using namespace slice_test;

TEST(SliceComposition, DualMachineGetsTwoExtrudersAndItsRecommendedProfile)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    RecordingObserver observer;
    // The observer is held by pointer and dies before config, being declared later, so each test
    // that sets one detaches it at the end.
    config.SetObserver(&observer);

    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    EXPECT_EQ(config.GetExtruderCount(), 2);
    EXPECT_EQ(config.GetMainExtruder(), 0);
    EXPECT_EQ(config.GetSlaveExtruder(), 1);
    // The profile is heard before the machine, although the machine was what the caller asked for.
    EXPECT_EQ(observer.ids(), (std::vector<QString>{ "SliceConfig", "Machine" }));
    EXPECT_EQ(observer.codes, (std::vector<int>{ 1, 1 }));

    ConfigContext info;
    // Extruder 1 is queried, so the per-extruder entries below are those of the slave; the main
    // extruder's material is checked separately through heldKey.
    config.GetInfo("Any", 1, info);
    EXPECT_EQ(info.Conditions["SliceConfig"], "420_PLA_PETG_Balance");
    EXPECT_EQ(info.Conditions["Machine"], "mervikcore420");
    EXPECT_EQ(info.Conditions["MachineName"], "MERVIK CORE 420");
    EXPECT_EQ(info.Conditions["Extruder"], "mervikcore420_extruder_1");
    EXPECT_EQ(info.Conditions["Material"], "mervikcore420_petg");
    EXPECT_EQ(info.Conditions["MaterialType"], "PETG");
    EXPECT_EQ(info.Conditions["MaterialColor"], "#2FA84F");
    EXPECT_EQ(info.Conditions["NozzleSize"], "0.4");
    EXPECT_EQ(info.Conditions["Quality"], "mervikcore420_0.4_petg_balance");
    EXPECT_EQ(heldKey(config, "Any", "Material", 0), "mervikcore420_pla");

    // The profile's values became the user's values at each level.
    QString value;
    // Profile values arrive at two scopes, machine-wide and for each extruder, and each has to be
    // looked up where it was stored.
    EXPECT_TRUE(config.GetUserValue("support_enable", machineWide(), value));
    EXPECT_EQ(value, "True");
    EXPECT_TRUE(config.GetUserValue("speed_print", extruder(1), value));
    EXPECT_EQ(value, "50");
    EXPECT_TRUE(config.GetUserValue("infill_sparse_density", extruder(0), value));
    EXPECT_EQ(value, "25");
    // Derived values.
    EXPECT_TRUE(config.GetMachineValue("machine_key", value));
    EXPECT_EQ(value, "mervikcore420");
    // Values are held as text, counts included, and this one follows from how many extruders are
    // in use.
    EXPECT_TRUE(config.GetMachineValue("extruders_enabled_count", value));
    EXPECT_EQ(value, "2");
    EXPECT_TRUE(config.GetUserValue("material_name", extruder(1), value));
    EXPECT_EQ(value, "PETG");
    EXPECT_TRUE(config.GetUserValue("enable", extruder(1), value));
    EXPECT_EQ(value, "True");

    // The same machine again changes nothing and is not heard.
    config.SetMode("PrintMode", "sequential");
    observer.heard.clear();
    // The call succeeds because the machine is already set, but the profile key passed along is
    // ignored: the held profile is still the PLA and PETG one afterwards.
    EXPECT_TRUE(config.SetMachine(db, "mervikcore420", "420_PEEK_PEEK-CF_Balance"));
    EXPECT_TRUE(observer.heard.empty());
    EXPECT_EQ(heldKey(config, "Machine", "PrintMode", 0), "sequential");
    EXPECT_EQ(heldKey(config, "Any", "SliceConfig", 0), "420_PLA_PETG_Balance");
    config.SetObserver(nullptr);
}

TEST(SliceComposition, SingleMachineHasNoSlaveAndTheGivenProfile)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    // A refused machine leaves the configuration usable, as the next call on the same object
    // shows.
    EXPECT_FALSE(config.SetMachine(db, "no_such_machine", ""));
    ASSERT_TRUE(config.SetMachine(db, "mervikhx", "HX_ABS_Balance"));
    EXPECT_EQ(config.GetExtruderCount(), 1);
    EXPECT_EQ(config.GetSlaveExtruder(), -1);
    // ABS proves that the given profile was taken, because the machine's first recommendation is
    // the PLA one.
    EXPECT_EQ(heldKey(config, "Any", "Material", 0), "mervikhx_abs");
    QString value;
    EXPECT_TRUE(config.GetMachineValue("enable", value));
    EXPECT_EQ(value, "False") << "a single-extruder machine writes enable machine-wide";

    // A profile key the database lacks falls back to the first recommendation.
    SliceConfigImpl other(db, false);
    // An unknown profile key does not make the call fail, unlike an unknown machine or a profile
    // that names a missing set.
    ASSERT_TRUE(other.SetMachine(db, "mervikhx", "missing_profile"));
    EXPECT_EQ(heldKey(other, "Any", "SliceConfig", 0), "HX_PLA_Balance");
}

TEST(SliceComposition, InfoRecordStopsAtItsLevel)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    // The record grows from level to level. Each row gives the total number of entries and one key
    // that has to be among them: Nozzle has 4 more than Machine, Material 3 more, Quality 4 more
    // and Other 2 more.
    const struct
    {
        const char* level;
        size_t entries;
        const char* last;
    } cases[] = {
        { "Machine", 6, "SliceConfig" },
        { "Nozzle", 10, "Extruder" },
        { "Material", 13, "NozzleSize" },
        { "Quality", 17, "MaterialType" },
        { "Other", 19, "QualityName" },
    };
    for (const auto& c : cases)
    {
        ConfigContext info;
        EXPECT_TRUE(config.GetInfo(c.level, 0, info));
        EXPECT_EQ(info.Category, c.level);
        // The exact size is checked, so an entry that leaks in from a deeper level fails as surely
        // as one that is missing.
        EXPECT_EQ(info.Conditions.size(), c.entries) << c.level;
        EXPECT_EQ(info.Conditions.count(c.last), 1u) << c.level;
    }
    // Making extruder 1 the main one gives -100 a different answer from index 0, which holds PLA.
    config.SetMode("MainExtruder", "1");
    EXPECT_EQ(heldKey(config, "Other", "Material", -100), "mervikcore420_petg") << "-100 is the main extruder";
}

TEST(SliceComposition, MaterialChangeMatchesAQualityOrKeepsTheMaterial)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    RecordingObserver observer;
    config.SetObserver(&observer);

    // The same key: nothing happens.
    EXPECT_TRUE(config.SelectExtruderSet(db, "Material", 0, "mervikcore420_pla", true, false));
    EXPECT_TRUE(observer.heard.empty());

    QString value;
    // The value has to exist before the change; otherwise its absence afterwards would say nothing
    // about clearing.
    ASSERT_TRUE(config.GetUserValue("infill_sparse_density", extruder(0), value));
    EXPECT_TRUE(config.SelectExtruderSet(db, "Material", 0, "mervikcore420_abs", true, false));
    // Changing the material selects a matching quality along the way, so the quality is heard
    // first and the material itself last, with the extruder's index as its value.
    EXPECT_EQ(observer.ids(), (std::vector<QString>{ "Quality", "Material" }));
    EXPECT_EQ(observer.heard.back().second, QVariant(0));
    EXPECT_EQ(heldKey(config, "Any", "Quality", 0), "mervikcore420_0.4_abs_balance");
    EXPECT_EQ(heldKey(config, "Any", "SliceConfig", 0), "") << "a new quality drops the composite profile";
    EXPECT_FALSE(config.GetUserValue("infill_sparse_density", extruder(0), value)) << "the extruder's values are cleared";

    // No quality of the 0.8 nozzle for ABS: false, the nozzle stays.
    EXPECT_FALSE(config.SelectExtruderSet(db, "Nozzle", 0, "0.8", true, false));
    // The 0.8 nozzle is held although the call returned false, and the quality is still the one
    // for 0.4. A false result here means that no quality matched, not that nothing changed.
    EXPECT_EQ(heldKey(config, "Any", "Nozzle", 0), "0.8");
    EXPECT_EQ(heldKey(config, "Any", "Quality", 0), "mervikcore420_0.4_abs_balance");

    // The machine is not a per-extruder set; the key exists, but the category is refused.
    EXPECT_FALSE(config.SelectExtruderSet(db, "Machine", 0, "mervikhx", false, false));
    EXPECT_FALSE(config.SelectExtruderSet(db, "Material", 0, "absent", false, false));
    config.SetObserver(nullptr);
}

TEST(SliceComposition, ModesMoveExtrudersAndModels)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    RecordingObserver observer;
    config.SetObserver(&observer);
    // Both models start on the main extruder so that the next step can show them following it.
    config.SetModelExtruder(7, 0);
    config.SetModelExtruder(8, 0);

    config.SetMode("MainExtruder", "1");
    EXPECT_EQ(config.GetMainExtruder(), 1);
    EXPECT_EQ(config.GetSlaveExtruder(), 0);
    EXPECT_EQ(config.GetModelExtruders(), (QMap<int, int>{ { 7, 1 }, { 8, 1 } }));
    // The slave and both models moved too, yet only the mode that was set is heard.
    EXPECT_EQ(observer.ids(), std::vector<QString>{ "MainExtruder" });

    // An extruder the machine does not have is refused.
    for (const char* bad : { "2", "5", "-3" })
    {
        config.SetMode("MainExtruder", bad);
        EXPECT_EQ(config.GetMainExtruder(), 1) << bad;
    }
    // Still the one event from the accepted change: a refused mode is silent.
    EXPECT_EQ(observer.heard.size(), 1u);

    // Leaving the regular mode forces extruder 0 back to main and drops the slave, whatever was
    // chosen before.
    config.SetMode("ExtraPrintMode", "mirror");
    EXPECT_EQ(config.GetMainExtruder(), 0);
    EXPECT_EQ(config.GetSlaveExtruder(), -1);
    observer.heard.clear();
    config.SetMode("MainExtruder", "1");
    EXPECT_EQ(config.GetMainExtruder(), 0) << "only extruder 0 leads outside the regular mode";
    EXPECT_TRUE(observer.heard.empty());
    config.SetMode("ExtraPrintMode", "regular");
    // Returning to the regular mode brings the slave back without a separate request.
    EXPECT_EQ(config.GetSlaveExtruder(), 1);
    QString value;
    EXPECT_TRUE(config.GetMachineValue("print_mode", value));
    EXPECT_EQ(value, "regular");

    // Sequential printing also works without a slave, and a request for one is ignored silently
    // until the print mode changes.
    config.SetMode("PrintMode", "sequential");
    EXPECT_EQ(config.GetSlaveExtruder(), -1);
    observer.heard.clear();
    config.SetMode("SlaveExtruder", "1");
    EXPECT_EQ(config.GetSlaveExtruder(), -1);
    EXPECT_TRUE(observer.heard.empty());
    // The derived count follows the lost slave, from 2 down to 1.
    EXPECT_TRUE(config.GetMachineValue("extruders_enabled_count", value));
    EXPECT_EQ(value, "1");

    config.SetMode("PrintMode", "parallel");
    // The slave is set explicitly after the return to parallel, the same request that was ignored
    // a moment ago.
    config.SetMode("SlaveExtruder", "1");
    EXPECT_EQ(config.GetSlaveExtruder(), 1);
    // Puts the two models on different extruders, so that the switch to "feature" has something to
    // bring together.
    config.SetModelExtruder(7, 1);
    config.SetMode("ExtruderMode", "feature");
    EXPECT_EQ(config.GetModelExtruders(), (QMap<int, int>{ { 7, 0 }, { 8, 0 } })) << "models on 1 and 0 share 0";
    config.SetObserver(nullptr);
}

TEST(SliceComposition, CommonModelExtruder)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    // With no models assigned the answer is 0.
    EXPECT_EQ(config.GetCommonModelExtruder(), 0);
    // -1 does not count as an extruder: with -1, 1 and 1 the common one is still 1. Adding a model
    // on 0 leaves no agreement, and the answer falls back to 0.
    config.SetModelExtruder(1, -1);
    config.SetModelExtruder(2, 1);
    config.SetModelExtruder(3, 1);
    EXPECT_EQ(config.GetCommonModelExtruder(), 1);
    config.SetModelExtruder(4, 0);
    EXPECT_EQ(config.GetCommonModelExtruder(), 0);
    // 9 is no index of this machine, so finding it unchanged shows that a failed lookup leaves the
    // output alone.
    int extruderIndex = 9;
    EXPECT_FALSE(config.GetModelExtruder(5, extruderIndex));
    EXPECT_EQ(extruderIndex, 9);
    EXPECT_TRUE(config.IsExtruderUsed(1));
    // Index 2 lies past the machine's two extruders and is answered with false.
    EXPECT_FALSE(config.IsExtruderUsed(2));
}

} // namespace
