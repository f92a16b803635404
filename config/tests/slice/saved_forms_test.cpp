// Slice configuration, saved forms: SliceConfigInfo round trips, the user's
// sets as JSON and key replacement; and the facade end to end.
#include "evaluator_process.h"
#include "slice_fixture.h"

#include <QJsonDocument>
#include <QTemporaryDir>

namespace
{

using namespace slice_test;

//! A dual configuration with values on extruder 1, the machine and a model only.
void compose(SliceConfig& config, const std::shared_ptr<ConfigDb>& db)
{
    // This has to come first, as choosing the machine brings the sets that the next calls change.
    // A failed ASSERT returns from this helper only, so the calling test would go on with an
    // incomplete configuration and a recorded failure.
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    config.SelectExtruderSet(db, "Quality", 1, "mervikcore420_0.4_petg_fine", false, false);
    config.SetValue("speed_print", extruder(1), "44");
    config.SetValue("adhesion_type", machineWide(), "raft");
    auto model = std::make_shared<ConfigSet>();
    // The override belongs to model 3 alone. Model 4 below gets an extruder but no override, so a
    // round trip has to keep both kinds of entry apart.
    model->Values["infill_sparse_density"] = "50";
    config.SetModelOverride(3, model);
    config.SetModelExtruder(3, 1);
    config.SetModelExtruder(4, 0);
    config.SetMode("ExtruderMode", "feature");
}

//! The record as indented JSON text, for comparisons that show what differs.
std::string recordText(const SliceConfigInfo& info)
{
    // QJsonObject keeps its keys sorted, so equal records give equal text whatever the order in
    // which they were filled.
    return QJsonDocument(info.toJson()).toJson().toStdString();
}

//! What the configuration saves now is \p expected.
void expectSavedAs(SliceConfig& config, const SliceConfigInfo& expected)
{
    // Compares through the saved record, which covers machine, sets, user values, models and modes
    // at once and needs no getter for each of them.
    SliceConfigInfo now;
    ASSERT_TRUE(config.SaveToInfo(now));
    EXPECT_EQ(recordText(now), recordText(expected));
}

//! The application stores a set again under a new key and points the configuration at it.
void renameSet(SliceConfig& config, const std::shared_ptr<ConfigDb>& db, const QString& category, const QString& from,
               const QString& to)
{
    // Works on a copy, so the set that the configuration holds keeps its old key until
    // ReplaceKeys. The set must exist under the old key, since the result of Get is dereferenced.
    // Storing comes before ReplaceKeys because a new key that the database lacks would leave the
    // configuration as it was.
    auto renamed = std::make_shared<ConfigSet>(*db->Get(category, from));
    renamed->Key = to;
    db->Upsert(category, to, renamed);
    db->Delete(category, from);
    ASSERT_TRUE(config.ReplaceKeys(db, { { from, to } }));
}

// Saves, restores and saves again; both records have to be equal. It runs once with the template's
// values kept apart from the user's and once with them together, as the two forms fill different
// parts of the record.
TEST(SliceSavedForms, SavedDualConfigurationRestoresIdentical)
{
    const auto db = builtInDb();
    for (const bool apart : { false, true })
    {
        SliceConfigImpl config(db, apart);
        compose(config, db);
        SliceConfigInfo info;
        ASSERT_TRUE(config.SaveToInfo(info));
        // The machine's values have no number of their own and are saved under the count of
        // extruders: 2 on this dual printer, 1 on a single one.
        EXPECT_EQ(info.user_overrides.keys(), (QList<int>{ 0, 1, 2 })) << "2 holds the machine values";
        EXPECT_EQ(info.user_overrides.value(2).Values.value("adhesion_type"), "raft");
        // Unlike the user values, template values of the machine are saved under -1. With values
        // kept together there is nothing to save here and the map stays empty.
        EXPECT_EQ(info.composite_template_overrides.keys(), apart ? (QList<int>{ -1, 0, 1 }) : QList<int>{});
        EXPECT_EQ(info.profiles.value(1), "mervikcore420_0.4_petg_fine");

        // Through JSON, as the application stores it.
        SliceConfigInfo stored;
        // Goes through JSON first, so a field that only one of toJson and fromJson knows would be
        // lost here and show in the comparison below.
        stored.fromJson(info.toJson());
        SliceConfigImpl restored(db, apart);
        ASSERT_TRUE(restored.LoadFromInfo(db, stored));
        SliceConfigInfo again;
        ASSERT_TRUE(restored.SaveToInfo(again));
        EXPECT_EQ(again.toJson(), info.toJson()) << (apart ? "template values apart" : "values together");
        QString value;
        ASSERT_TRUE(restored.GetUserValue("speed_print", extruder(1), value));
        EXPECT_EQ(value, "44");
        EXPECT_EQ(restored.GetModelExtruders(), config.GetModelExtruders());
    }
}

TEST(SliceSavedForms, EachExtruderAndTheMachineRestoreFromTheirOwnEntries)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    compose(config, db);
    SliceConfigInfo info;
    ASSERT_TRUE(config.SaveToInfo(info));
    // An extruder saved without a value set: the others keep their places.
    info.user_overrides.remove(0);

    SliceConfigImpl restored(db, false);
    ASSERT_TRUE(restored.LoadFromInfo(db, info));
    QString value;
    EXPECT_TRUE(restored.GetMachineValue("adhesion_type", value));
    EXPECT_EQ(value, "raft") << "the machine values come from key 2, not from the count of entries";
    EXPECT_TRUE(restored.GetUserValue("speed_print", extruder(1), value));
    EXPECT_EQ(value, "44");
    // Without a value set there is nowhere to put this value, so the query after it must still
    // find nothing. The result of the call is left unchecked on purpose of the query alone
    // deciding.
    restored.SetValue("speed_print", extruder(0), "1");
    EXPECT_FALSE(restored.GetUserValue("speed_print", extruder(0), value)) << "extruder 0 has no value set";

    SliceConfigImpl single(db, false);
    ASSERT_TRUE(single.SetMachine(db, "mervikhx", ""));
    SliceConfigInfo singleInfo;
    ASSERT_TRUE(single.SaveToInfo(singleInfo));
    // With one extruder the machine's values move to key 1. The "brim" there was not set by this
    // test: it comes with the machine from the built-in database.
    EXPECT_EQ(singleInfo.user_overrides.keys(), (QList<int>{ 0, 1 }));
    EXPECT_EQ(singleInfo.user_overrides.value(1).Values.value("adhesion_type"), "brim");
}

TEST(SliceSavedForms, RestoreFailsOnUnknownSetsAndEmptyProfileKeyIsKept)
{
    withEvaluator([] {
        const auto db = builtInDb();
        SliceConfigImpl config(db, false);
        compose(config, db);
        SliceConfigInfo info;
        ASSERT_TRUE(config.SaveToInfo(info));

        // An empty key means that no composite profile is in use. It restores as such, whereas a
        // key that is filled but unknown makes the load fail, as the cases below show.
        info.profile_template = "";
        SliceConfigImpl restored(db, false);
        ASSERT_TRUE(restored.LoadFromInfo(db, info));
        EXPECT_EQ(heldKey(restored, "Any", "SliceConfig", 0), "");

        // A load that fails changes nothing: not the machine, the sets or the
        // user's values, whether the saved configuration is for another
        // printer or for this one; and the observer hears nothing.
        const struct
        {
            const char* name;
            // A plain function pointer is enough, as lambdas without captures convert to it.
            void (*spoil)(SliceConfigInfo&);
        } spoils[] = {
            { "unknown machine", [](SliceConfigInfo& i) { i.machine = "absent"; } },
            { "unknown composite profile", [](SliceConfigInfo& i) { i.profile_template = "absent"; } },
            { "unknown material", [](SliceConfigInfo& i) { i.materials[1] = "absent"; } },
            { "another material and an unknown quality",
              [](SliceConfigInfo& i) {
                  // The first change is valid and the second is not. A load that applied sets one
                  // after another would already have switched the material when it met the unknown
                  // quality, so this case shows that everything is looked up before anything
                  // changes.
                  i.materials[0] = "mervikcore420_abs";
                  i.profiles[0] = "absent";
              } },
        };
        // The saved configuration is for mervikcore420. The first target must keep its different
        // machine after a failed load, and the second must not be treated as half loaded because
        // the machine already fits.
        for (const char* machine : { "mervikhx", "mervikcore420" })
        {
            SliceConfigImpl target(db, false);
            ASSERT_TRUE(target.SetMachine(db, machine, ""));
            // Values on an extruder, on the machine and on a model, so that a failed load which
            // cleared any of these places would change the saved record.
            ASSERT_TRUE(target.SetValue("infill_sparse_density", extruder(0), "33"));
            ASSERT_TRUE(target.SetValue("layer_height", machineWide(), "0.12"));
            target.SetModelExtruder(7, 0);
            SliceConfigInfo before;
            ASSERT_TRUE(target.SaveToInfo(before));
            RecordingObserver observer;
            // Attached after the set-up, so what it has heard comes from the loads alone.
            target.SetObserver(&observer);
            for (const auto& spoil : spoils)
            {
                SCOPED_TRACE(std::string(machine) + ": " + spoil.name);
                // A new copy for each case, so that one spoiled field does not carry over into the
                // next.
                SliceConfigInfo bad = info;
                spoil.spoil(bad);
                LogLines log;
                EXPECT_FALSE(target.LoadFromInfo(db, bad));
                EXPECT_TRUE(log.has({ "not loaded", "absent" })) << log.text();
                expectSavedAs(target, before);
                QString value;
                EXPECT_TRUE(target.GetValue("infill_sparse_density", extruder(0), value));
                EXPECT_EQ(value.toStdString(), "33");
                EXPECT_TRUE(observer.heard.empty());
            }
            // A load that succeeds tells the observer what changed: here the machine.
            EXPECT_TRUE(target.LoadFromInfo(db, info));
            // Going from mervikhx to mervikcore420 changes the machine and is reported; loading
            // onto the same machine leaves the observer with nothing heard.
            EXPECT_EQ(observer.heard.empty(), std::string(machine) == "mervikcore420");
            // The observer is declared after the target and so is destroyed before it. Detaching
            // it here keeps the target from holding a pointer to an object that is gone.
            target.SetObserver(nullptr);
        }
        // No machine has been chosen, so there is nothing that a record could describe and saving
        // fails.
        SliceConfigImpl empty(db, false);
        SliceConfigInfo nothing;
        EXPECT_FALSE(empty.SaveToInfo(nothing));
    });
}

// A saved extruder number may not fit the printer it is loaded on. The load still succeeds and
// puts each bad number in range: a main extruder out of range becomes 0, a slave becomes -1 for
// none, and a model goes to the main extruder.
TEST(SliceSavedForms, RestoredExtrudersGetTheSettersRangeCheck)
{
    withEvaluator([] {
        const auto db = builtInDb();
        const struct
        {
            const char* machine;
            const char* extraPrintMode;
            int main, slave, model;
            int expectedMain, expectedSlave, expectedModel;
        } cases[] = {
            { "mervikhx", "regular", 5, 7, 9, 0, -1, 0 },
            { "mervikhx", "regular", -3, 0, -1, 0, 0, -1 },
            { "mervikcore420", "regular", 1, 7, 2, 1, -1, 1 },
            { "mervikcore420", "regular", 1, 0, 1, 1, 0, 1 },
            { "mervikcore420", "mirror", 1, 1, 0, 0, -1, 0 },
        };
        for (const auto& c : cases)
        {
            const std::string name = std::string(c.machine) + " " + c.extraPrintMode + " "
                + std::to_string(c.main) + "/" + std::to_string(c.slave);
            SliceConfigImpl config(db, false);
            ASSERT_TRUE(config.SetMachine(db, c.machine, ""));
            SliceConfigInfo info;
            ASSERT_TRUE(config.SaveToInfo(info));
            info.extra_print_mode = c.extraPrintMode;
            info.master_extruder = c.main;
            info.slave_extruder = c.slave;
            info.model_extruder[4] = c.model;

            SliceConfigImpl restored(db, false);
            EXPECT_TRUE(restored.LoadFromInfo(db, info)) << name;
            EXPECT_EQ(restored.GetMainExtruder(), c.expectedMain) << name;
            EXPECT_EQ(restored.GetSlaveExtruder(), c.expectedSlave) << name;
            EXPECT_TRUE(restored.IsExtruderUsed(c.expectedMain)) << name;
            // Starts from a number that no case expects, so a call that reports success without
            // writing is noticed.
            int model = -5;
            EXPECT_TRUE(restored.GetModelExtruder(4, model));
            EXPECT_EQ(model, c.expectedModel) << name;

            QString value;
            // The setting is optional and resolves to the main extruder. This shows that the
            // corrected number reaches evaluated values too, and not only the getters.
            EXPECT_TRUE(restored.GetValue("adhesion_extruder_nr", extruder(0), value)) << name;
            EXPECT_EQ(value.toInt(), c.expectedMain) << name;
            EXPECT_TRUE(restored.GetValue("build_volume_temperature", machineWide(), value)) << name;
            SliceContext forModel = extruder(0);
            forModel.ModelId = 4;
            EXPECT_TRUE(restored.GetValue("adhesion_extruder_nr", forModel, value)) << name;
            // The model's extruder takes part in this query. Whatever number was saved for it, the
            // answer must name an extruder that the printer has.
            EXPECT_LT(value.toInt(), restored.GetExtruderCount()) << name;
        }
    });
}

TEST(SliceSavedForms, UserSetsAsJsonAndKeyReplacement)
{
    const auto db = builtInDb();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
    // ToJson gives the sets that belong to the user, and a fresh configuration uses none.
    EXPECT_EQ(config.ToJson(db), QJsonObject()) << "only built-in sets";
    EXPECT_TRUE(config.ReplaceKeys(db, {}));

    auto mine = std::make_shared<ConfigSet>(*db->Get("Material", "mervikcore420_petg"));
    // The flag makes the copy count as the user's own, which is what brings it into the JSON
    // further down.
    mine->Meta.UserConfig = true;
    // Differs from the key it is stored under. The configuration must go by the database's key,
    // my_petg, or the next look-up would ask for a name that does not exist there.
    mine->Key = "recorded_key";
    db->Upsert("Material", "my_petg", mine);
    // The two pairs are handled independently: petg is replaced, pla keeps its set because the new
    // key is absent, and the call as a whole still succeeds.
    ASSERT_TRUE(config.ReplaceKeys(db, { { "mervikcore420_petg", "my_petg" }, { "mervikcore420_pla", "absent" } }));
    EXPECT_EQ(heldKey(config, "Any", "Material", 1), "my_petg");
    EXPECT_EQ(heldKey(config, "Any", "Material", 0), "mervikcore420_pla") << "a key the database lacks keeps the set";
    const QJsonObject json = config.ToJson(db);
    EXPECT_EQ(json.keys(), QStringList{ "Material" });
    EXPECT_EQ(json.value("Material").toObject().keys(), QStringList{ "my_petg" });

    // Even an empty replacement needs the machine in the database. The same call succeeded at the
    // start of the test, when the machine was still there.
    db->Delete("Machine", "mervikcore420");
    EXPECT_FALSE(config.ReplaceKeys(db, {}));
}

TEST(SliceSavedForms, RenamingTheProfileInUseChangesItsKeyOnly)
{
    withEvaluator([] {
        const auto db = builtInDb();
        for (const bool apart : { false, true })
        {
            SCOPED_TRACE(apart ? "template values apart" : "values together");
            SliceConfigImpl config(db, apart);
            ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
            // The profile is made while this value is 3, and the edit to 4 comes after it has been
            // loaded again. A rename that reloaded the profile would bring the 3 back.
            ASSERT_TRUE(config.SetValue("wall_line_count", extruder(0), "3"));
            auto profile = std::make_shared<ConfigSet>();
            ASSERT_TRUE(config.MakeCompositeProfile(true, "mine", "Mine", profile));
            db->Upsert("SliceConfig", "mine", profile);
            ASSERT_TRUE(config.ReloadCompositeProfile(db, "mine"));
            // An edit the user has not saved into the profile.
            ASSERT_TRUE(config.SetValue("wall_line_count", extruder(0), "4"));
            SliceConfigInfo before;
            ASSERT_TRUE(config.SaveToInfo(before));

            // The application stores the profile again under a new key.
            renameSet(config, db, "SliceConfig", "mine", "renamed");
            // The one difference that is allowed: every other part of the record, the unsaved edit
            // included, must be as it was before the rename.
            before.profile_template = "renamed";
            expectSavedAs(config, before);
            QString value;
            ASSERT_TRUE(config.GetValue("wall_line_count", extruder(0), value));
            EXPECT_EQ(value.toStdString(), "4");

            // A new key the database lacks leaves the key as it was.
            ASSERT_TRUE(config.ReplaceKeys(db, { { "renamed", "absent" } }));
            EXPECT_EQ(heldKey(config, "Any", "SliceConfig", 0).toStdString(), "renamed");
            // Both turns of the loop share the database, so the second one starts without the
            // profile of the first. The key "mine" is already gone through renameSet.
            db->Delete("SliceConfig", "renamed");
        }
    });
}

TEST(SliceSavedForms, EveryBuiltInCompositeProfileSavesAndRestores)
{
    withEvaluator([] {
        // A project made with any of the profiles the suite ships can be
        // saved and opened again: a head that a profile leaves without sets
        // (one for a single extruder on a dual printer) made the save fail.
        const auto db = builtInDb();
        for (const QString& key : db->Keys("SliceConfig"))
        {
            SCOPED_TRACE(key.toStdString());
            CompositeProfileMeta meta;
            // The profile itself names the machine it was made for, so each one is tried on its
            // own printer.
            meta.fromJson(db->Get("SliceConfig", key)->ExtraMeta);
            SliceConfigImpl config(db, false);
            ASSERT_TRUE(config.SetMachine(db, meta.machine, key));
            // Makes sure that the profile under test is the one in use; otherwise the round trip
            // would pass on some other selection.
            ASSERT_EQ(heldKey(config, "Any", "SliceConfig", 0), key);
            SliceConfigInfo saved;
            ASSERT_TRUE(config.SaveToInfo(saved));
            SliceConfigImpl restored(db, false);
            ASSERT_TRUE(restored.LoadFromInfo(db, saved));
            expectSavedAs(restored, saved);
        }
    });
}

TEST(SliceSavedForms, ASavedConfigurationRestoresAfterASetItsProfileNamesWasRenamed)
{
    withEvaluator([] {
        for (const bool apart : { false, true })
        {
            SCOPED_TRACE(apart ? "template values apart" : "values together");
            // A new database for each turn, as the test renames a set in it and leaves it that
            // way.
            const auto db = builtInDb();
            SliceConfigImpl config(db, apart);
            ASSERT_TRUE(config.SetMachine(db, "mervikcore420", ""));
            // The user's own material, and a composite profile made with it.
            auto mine = std::make_shared<ConfigSet>(*db->Get("Material", heldKey(config, "Any", "Material", 0)));
            mine->Key = "my_pla";
            mine->Meta.UserConfig = true;
            mine->Values["material_print_temperature"] = "222";
            db->Upsert("Material", "my_pla", mine);
            ASSERT_TRUE(config.SelectExtruderSet(db, "Material", 0, "my_pla", false, false));
            auto profile = std::make_shared<ConfigSet>();
            ASSERT_TRUE(config.MakeCompositeProfile(true, "mine", "Mine", profile));
            db->Upsert("SliceConfig", "mine", profile);
            ASSERT_TRUE(config.ReloadCompositeProfile(db, "mine"));
            ASSERT_TRUE(config.SetValue("infill_sparse_density", machineWide(), "33"));

            // The material is renamed; the profile still names its old key.
            renameSet(config, db, "Material", "my_pla", "my_pla_renamed");
            SliceConfigInfo saved;
            ASSERT_TRUE(config.SaveToInfo(saved));

            // The saved configuration names every set it uses, all of them in
            // the database: it restores whole, the next time as this time.
            SliceConfigImpl restored(db, apart);
            // Lives to the end of the turn, because the failing SetMachine further down is checked
            // in the same log.
            LogLines log;
            ASSERT_TRUE(restored.LoadFromInfo(db, saved)) << log.text();
            expectSavedAs(restored, saved);
            QString value;
            ASSERT_TRUE(restored.GetValue("material_print_temperature", extruder(0), value));
            EXPECT_EQ(value.toStdString(), "222");

            // The profile itself still names the old key: loaded alone it fails, naming it.
            SliceConfigImpl fresh(db, apart);
            EXPECT_FALSE(fresh.SetMachine(db, "mervikcore420", "mine"));
            EXPECT_TRUE(log.has({ "mine", "my_pla", "lacks" })) << log.text();
        }
    });
}

// The application may drop the configuration from the first notification a
// load or a machine switch sends (a window closed on that change): the rest
// of what the step would have told is not sent, and nothing touches the
// configuration after it is gone (the sanitizer build sees any use).
TEST(SliceSavedForms, AnObserverThatDropsTheConfigurationOnItsFirstNotificationIsToldNoMore)
{
    const auto db = builtInDb();
    class DroppingObserver : public IObserver
    {
    public:
        // Counts before letting go: the reset destroys the configuration that is making this very
        // call. The observer itself lives in the test's stack frame and outlasts it.
        void NotifyChange(const QString&, ExtraChange*) override
        {
            ++heard;
            held.reset();
        }
        std::shared_ptr<SliceConfig> held;
        int heard = 0;
    };
    SliceConfigImpl source(db, false);
    compose(source, db);
    SliceConfigInfo info;
    ASSERT_TRUE(source.SaveToInfo(info));
    for (const bool load : { true, false })
    {
        DroppingObserver observer;
        observer.held = std::make_shared<SliceConfigImpl>(db, false);
        ASSERT_TRUE(observer.held->SetMachine(db, "mervikhx", ""));
        // The configuration gets a plain pointer to the observer, while the observer owns the
        // configuration. So held is the only owner and its reset really ends the object.
        observer.held->SetObserver(&observer);
        const std::weak_ptr<SliceConfig> config = observer.held;
        // Called through held without a second shared pointer, so the configuration goes away
        // while its own method is still running. A copy kept here would hold it alive and the case
        // would test nothing.
        const bool done = load ? observer.held->LoadFromInfo(db, info) : observer.held->SetMachine(db, "mervikcore420", "");
        // The step was complete when the notification went out, so it reports success although its
        // object no longer exists.
        EXPECT_TRUE(done) << (load ? "load" : "machine switch");
        EXPECT_TRUE(config.expired());
        EXPECT_EQ(observer.heard, 1) << (load ? "load" : "machine switch");
    }
}

TEST(Profilery, BuiltInDatabaseComposesAndEvaluatesThroughTheFacade)
{
    withEvaluator([] {
        Profilery::Init(); // a second start changes nothing
        // The first path lies in Qt's resources, the second folder does not exist. A missing
        // folder adds nothing and does not make the load fail.
        const auto db = Profilery::LoadConfigDb(":/ConfigDb", "/nonexistent/folder");
        ASSERT_FALSE(db->Keys("Machine").empty());
        const std::shared_ptr<SliceConfig> config = Profilery::GenerateSliceConfig(db, true);
        ASSERT_TRUE(config->SetMachine(db, "mervikcore420", ""));
        QString value;
        ASSERT_TRUE(config->GetValue("infill_line_distance", extruder(0), value));
        EXPECT_EQ(value, "3.2") << "0.4 * 100 / 25 * 2 through three expressions";
        ASSERT_TRUE(config->GetValue("build_volume_temperature", machineWide(), value));
        EXPECT_EQ(value, "0");
        ASSERT_TRUE(config->GetValue("initial_extruder_nr", machineWide(), value));
        EXPECT_EQ(value, "0");

        SliceConfigInfo info;
        ASSERT_TRUE(config->SaveToInfo(info));
        const auto reloaded = Profilery::GenerateSliceConfig(db, true);
        ASSERT_TRUE(reloaded->LoadFromInfo(db, info));
        SliceConfigInfo again;
        ASSERT_TRUE(reloaded->SaveToInfo(again));
        EXPECT_EQ(again.toJson(), info.toJson());
        ASSERT_TRUE(reloaded->GetValue("infill_line_distance", extruder(0), value));
        EXPECT_EQ(value, "3.2");

        QTemporaryDir dir;
        // Without a database nothing is written, and not even the folder is created.
        EXPECT_FALSE(Profilery::SaveConfigDb(nullptr, dir.path() + "/db"));
        EXPECT_FALSE(QFileInfo(dir.path() + "/db").exists());
        EXPECT_TRUE(Profilery::SaveConfigDb(db, dir.path() + "/db"));
        // Only the folder saved just before can supply the sets now, so equal keys show that the
        // saved files hold them.
        const auto both = Profilery::LoadConfigDb("/nonexistent/folder", dir.path() + "/db");
        EXPECT_EQ(both->Keys("Quality"), db->Keys("Quality"));
    });
    // Runs in the parent process, where no evaluator has been started by this test: loading needs
    // none. Two missing folders give an empty database and not a null pointer.
    EXPECT_TRUE(Profilery::LoadConfigDb("/nonexistent/a", "/nonexistent/b")->Categories().empty());
}

} // namespace
