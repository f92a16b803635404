// Slice configuration, values and overrides: the four user levels, template
// and profile lookups, merged schema items, snapshots and key recording.
#include "slice_fixture.h"

namespace
{

using namespace slice_test;

// Tests the values a slice configuration holds and gives out, every test over a freshly loaded
// database that it may change without touching the others. A test selects a machine, writes values
// one by one or as whole sets, and reads them back level by level. The second constructor argument
// decides where template values lie: with false they stand among the machine's own values, with
// true only GetTemplateValue gives them. The helper here makes a set with one value, to serve as a
// model override.
std::shared_ptr<ConfigSet> setWith(const QString& key, const QString& value)
{
    auto set = std::make_shared<ConfigSet>();
    set->Values[key] = value;
    return set;
}

TEST(SliceValues, UserValuesAnswerFromTheMostSpecificLevelThatHasOne)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    SliceContext model;
    model.ModelId = 5;
    // Model 5 has no override set yet, so this write is dropped, and no other level holds the key
    // that could answer instead.
    config.SetValue("infill_sparse_density", model, "model value");
    QString value;
    EXPECT_FALSE(config.GetUserValue("infill_sparse_density", model, value)) << "a model without an override set takes nothing";

    auto modelSet = std::make_shared<ConfigSet>();
    // The set is shared, not copied: the next SetValue writes into modelSet, and GetModelOverride
    // near the end hands back this same pointer.
    config.SetModelOverride(5, modelSet);
    config.SetValue("infill_sparse_density", model, "40");
    EXPECT_EQ(modelSet->Values.value("infill_sparse_density"), "40") << "the caller's set is written";

    // A layer-range set comes only with restored values; the import also
    // exchanges the machine values, so it comes first.
    UserValues layers;
    layers.LayerRangeValues[3]["infill_sparse_density"] = "30";
    // The model's 40 survives this import although the record names no model; the second case
    // below relies on that.
    config.ImportUserValues(layers);
    config.SetValue("infill_sparse_density", extruder(0), "20");
    config.SetValue("infill_sparse_density", machineWide(), "10");

    SliceContext all = extruder(0);
    all.ModelId = 5;
    all.LayerRangeId = 3;
    // Each of the first four cases drops the most specific level of the one before: 30 from layer
    // range 3, 40 from model 5, 20 from extruder 0, 10 machine-wide. Extruder 1 expects no answer
    // although the machine holds 10, so user values of an extruder do not fall back to
    // machine-wide ones.
    const struct
    {
        SliceContext context;
        const char* expected;
    } cases[] = {
        { all, "30" },
        { [] { SliceContext c = extruder(0); c.ModelId = 5; return c; }(), "40" },
        { [] { SliceContext c = extruder(0); c.LayerRangeId = -1; return c; }(), "20" },
        { machineWide(), "10" },
        { extruder(1), "" },
    };
    for (const auto& c : cases)
    {
        QString found;
        EXPECT_EQ(config.GetUserValue("infill_sparse_density", c.context, found), QString(c.expected) != "") << c.expected;
        if (QString(c.expected) != "")
        {
            EXPECT_EQ(found, c.expected);
        }
    }

    // Removing machine-wide also takes the template values, not the extruders'.
    config.RemoveValue("infill_sparse_density", machineWide());
    EXPECT_FALSE(config.GetMachineValue("infill_sparse_density", value));
    EXPECT_TRUE(config.GetUserValue("infill_sparse_density", extruder(0), value));

    std::shared_ptr<ConfigSet> held;
    EXPECT_TRUE(config.GetModelOverride(5, held));
    EXPECT_EQ(held, modelSet);
    // A null set takes the override away altogether; the model does not keep an empty one.
    config.SetModelOverride(5, nullptr);
    EXPECT_FALSE(config.GetModelOverride(5, held));
}

// Template values kept apart must not pass for the user's own: the same key is missing for
// GetUserValue and True for GetTemplateValue until a write adds the user's False. Removal has to
// clear both, or the template's True would show again from below.
TEST(SliceValues, TemplateValuesApartLieUnderTheUsersValues)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, true);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    QString value;
    EXPECT_FALSE(config.GetUserValue("support_enable", machineWide(), value));
    EXPECT_TRUE(config.GetTemplateValue("support_enable", -1, value));
    EXPECT_EQ(value, "True");
    EXPECT_TRUE(config.GetTemplateValue("support_enable", 1, value)) << "an extruder falls back to machine-wide";
    EXPECT_TRUE(config.GetTemplateValue("speed_print", 1, value));
    EXPECT_EQ(value, "50");

    config.SetValue("support_enable", machineWide(), "False");
    EXPECT_TRUE(config.GetUserValue("support_enable", machineWide(), value));
    EXPECT_EQ(value, "False");
    config.RemoveValue("support_enable", machineWide());
    EXPECT_FALSE(config.GetUserValue("support_enable", machineWide(), value));
    EXPECT_FALSE(config.GetTemplateValue("support_enable", -1, value)) << "both levels lose the key";
}

TEST(SliceValues, ProfileValuesComeFromQualityMaterialAndNozzle)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    QString value;
    EXPECT_TRUE(config.GetProfileValue("layer_height", 1, value));
    EXPECT_EQ(value, "0.2");
    EXPECT_TRUE(config.GetProfileValue("material_print_temperature", 1, value));
    EXPECT_EQ(value, "240");
    EXPECT_TRUE(config.GetProfileValue("machine_nozzle_size", 0, value));
    EXPECT_EQ(value, "0.4");

    // Machine-wide, the five shared keys come from the extruder all models use.
    config.SelectExtruderSet(db, "Quality", 1, "mervikcore420_0.4_petg_fine", false, false);
    // Model 1 is the only one assigned, so extruder 1 becomes the extruder all models use, and its
    // newly selected fine quality gives 0.1 machine-wide.
    config.SetModelExtruder(1, 1);
    EXPECT_TRUE(config.GetProfileValue("layer_height", -1, value));
    EXPECT_EQ(value, "0.1");
    EXPECT_FALSE(config.GetProfileValue("infill_sparse_density", -1, value));
}

TEST(SliceValues, SchemaItemMergesExtruderAndMachineChains)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    SchemaItem item;
    EXPECT_FALSE(config.GetSchemaItem("speed_print", -1, item)) << "nothing before a machine is selected";
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));

    // The merge goes field by field: 80 comes from the override, while type and category, which it
    // leaves empty, are filled from the base.
    ASSERT_TRUE(config.GetSchemaItem("speed_print", 0, item));
    EXPECT_EQ(item.default_value, "80") << "the maker's schema overrides the base default";
    EXPECT_EQ(item.type, "float") << "fields the override leaves empty come from the base";
    EXPECT_EQ(item.category, "speed");

    ASSERT_TRUE(config.GetSchemaItem("machine_nozzle_offset_x", 1, item));
    EXPECT_EQ(item.default_value, "25") << "the extruder set's own item";
    EXPECT_EQ(item.type, "float") << "completed from the extruder schema";
    ASSERT_TRUE(config.GetSchemaItem("machine_nozzle_offset_x", -1, item)) << "the machine's schema defines it too";
    EXPECT_EQ(item.default_value, "0") << "machine-wide has no extruder part";
    EXPECT_TRUE(config.GetSchemaItem("enable", 0, item));
    EXPECT_FALSE(config.GetSchemaItem("enable", -1, item)) << "a setting only the extruder schema defines";
    EXPECT_FALSE(config.GetSchemaItem("no_such_setting", 0, item));
}

TEST(SliceValues, SchemaItemFollowsNewerSchemaVersionsAndStopsOnACycle)
{
    const auto db = builtInDb();
    auto newer = std::make_shared<ConfigSet>();
    newer->Meta.Type = "Schema";
    newer->Schemas["new_setting"].type = "int";
    newer->Schemas["new_setting"].default_value = "3";
    db->Upsert("Schema", "mervik_base_20260101000000", newer);
    // Get hands out the stored set itself, so this edits the database. The link is the only way
    // from mervik_base to the newer set, which has a key of its own.
    db->Get("Schema", "mervik_base")->Meta.Update = "mervik_base_20260101000000";

    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikhx", ""));
    SchemaItem item;
    ASSERT_TRUE(config.GetSchemaItem("new_setting", 0, item));
    EXPECT_EQ(item.default_value, "3");

    // The database holds this same object, so the two sets now point at each other. The lookup has
    // to end, and it gives up even the item it found a moment ago.
    newer->Meta.Update = "mervik_base"; // a lineage that comes back
    EXPECT_FALSE(config.GetSchemaItem("new_setting", 0, item));
}

TEST(SliceValues, SnapshotRestoresEverySetAndApplyWritesOnlyExistingLevels)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    // The key "m" comes in with the set itself and so does not meet the schema check that refuses
    // no_such_setting below.
    config.SetModelOverride(2, setWith("m", "1"));
    UserValues before;
    config.ExportUserValues(before);
    EXPECT_EQ(before.ExtruderValues.size(), 2u);
    EXPECT_EQ(before.ModelValues.at(2).value("m"), "1");
    EXPECT_EQ(before.MachineValues.value("support_enable"), "True");

    config.SetValue("support_enable", machineWide(), "False");
    config.SetValue("speed_print", extruder(1), "70");
    // Import exchanges values with the record it is given, so it gets a copy; before must stay
    // unchanged for the comparisons.
    UserValues record = before;
    config.ImportUserValues(record);
    UserValues after;
    config.ExportUserValues(after);
    EXPECT_EQ(after.MachineValues, before.MachineValues);
    EXPECT_EQ(after.ExtruderValues, before.ExtruderValues);
    EXPECT_EQ(record.MachineValues.value("support_enable"), "False") << "the record holds what the sets held";

    UserValues apply;
    apply.MachineValues["adhesion_type"] = "brim";
    apply.ExtruderValues[0]["speed_print"] = "42";
    apply.ModelValues[9]["infill_sparse_density"] = "3"; // no override set for model 9: dropped
    apply.MachineValues["no_such_setting"] = "1";       // refused like any key no schema defines
    // Unlike an import, this writes key by key, so the two dropped entries do not keep the valid
    // ones out.
    config.ApplyUserValues(apply);
    QString value;
    EXPECT_TRUE(config.GetMachineValue("adhesion_type", value));
    EXPECT_TRUE(config.GetUserValue("speed_print", extruder(0), value));
    SliceContext model9;
    model9.ModelId = 9;
    EXPECT_FALSE(config.GetUserValue("infill_sparse_density", model9, value));
    EXPECT_FALSE(config.GetMachineValue("no_such_setting", value));
}

TEST(SliceValues, KeyRecordingKeepsOrderAndRepeats)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    config.RecordKey("ignored");
    config.StartKeyRecording();
    config.RecordKey("a");
    config.RecordKey("b");
    config.RecordKey("a");
    // Stopping appends to the caller's list, so what was there stays in front.
    std::vector<QString> keys{ "earlier" };
    config.StopKeyRecording(keys);
    EXPECT_EQ(keys, (std::vector<QString>{ "earlier", "a", "b", "a" }));
    keys.clear();
    // The first stop also emptied the recording, so a second one adds nothing.
    config.StopKeyRecording(keys);
    EXPECT_TRUE(keys.empty());
}

} // namespace
