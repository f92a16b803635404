// Settings the engine reads once for the whole print (the layer height, the
// adhesion, the machine's start code, the prime tower, ...): a value given
// for one head, model or layer range is printed only where the whole print
// is read, so it lands there when the head prints every model and is refused,
// naming the key and where it belongs, everywhere else. Likewise a setting
// the engine reads only per extruder (temperatures, retraction, travel,
// cooling) is refused for a model or a layer range.
#include "host_fixture.h"

#include <profilery/profilery.h>

#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace testhost
{
namespace
{

std::string refusal(Kyt::SliceConfig& config, const char* key, const Kyt::SliceContext& context, const QString& value, bool& taken)
{
    testing::internal::CaptureStderr();
    taken = config.SetValue(key, context, value);
    return testing::internal::GetCapturedStderr();
}

//! The dual printer with model 1 on the main head and \p second on the second head (-1: none).
Composed dualWith(int secondModelExtruder)
{
    Composed composed{ builtInDb(), nullptr };
    composed.config = Profilery::GenerateSliceConfig(composed.db, true);
    EXPECT_TRUE(composed.config->SetMachine(composed.db, "mervikcore420", QString()));
    composed.config->SetModelExtruder(1, 0);
    if (secondModelExtruder >= 0)
    {
        composed.config->SetModelExtruder(2, secondModelExtruder);
    }
    return composed;
}

TEST(WholePrintValues, AValueForAHeadThatDoesNotPrintEveryModelIsRefusedNamingWhereItBelongs)
{
    const struct
    {
        const char* key;
        const char* value;
    } cases[] = { { "layer_height", "0.1" }, { "adhesion_type", "raft" }, { "machine_start_gcode", ";MY START" }, { "prime_tower_size", "15" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // The second head idle, and both heads printing a model each.
        for (const auto& [second, head, why] : std::vector<std::tuple<int, int, std::string>>{
                 { -1, 1, "extruder 1 prints none of the models" },
                 { 1, 1, "extruder 1 does not print every model" },
                 { 1, 0, "extruder 0 does not print every model" } })
        {
            Composed composed = dualWith(second);
            const QString before = valueOf(*composed.config, c.key, -1);
            bool taken = true;
            const std::string log = refusal(*composed.config, c.key, extruderContext(head), c.value, taken);
            EXPECT_FALSE(taken);
            EXPECT_EQ(log, std::string("The value '") + c.value + "' of " + c.key + " is refused: it is read once for the whole print, not per extruder, and "
                          + why + "; set it machine-wide.\n");
            EXPECT_EQ(valueOf(*composed.config, c.key, -1), before);
            QString stored;
            EXPECT_FALSE(composed.config->GetUserValue(c.key, extruderContext(head), stored));
        }
    }
}

TEST(WholePrintValues, AValueForTheHeadThatPrintsEveryModelLandsWhereTheWholePrintIsRead)
{
    Composed composed = dualWith(0);
    ASSERT_TRUE(composed.config->SetValue("layer_height", extruderContext(-1), "0.3"));
    ASSERT_TRUE(composed.config->SetValue("layer_height", extruderContext(0), "0.1"));
    QString stored;
    EXPECT_TRUE(composed.config->GetUserValue("layer_height", extruderContext(-1), stored));
    EXPECT_EQ(stored, "0.1");
    EXPECT_EQ(valueOf(*composed.config, "layer_height", 0), "0.1");
    EXPECT_EQ(valueOf(*composed.config, "layer_height", 1), "0.1");

    // A model moved to the other head later prints with it too: one layer stack.
    composed.config->SetModelExtruder(2, 1);
    auto host = std::make_shared<ComposedConfig>(composed.config);
    testing::internal::CaptureStderr();
    const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, 10, { -30, -10 }), TriangleModel::cube(2, 1, 10, { 10, -10 }) });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(gcode.find(";End of Gcode"), std::string::npos) << log.substr(0, 3000);
    const int layers = cubeLayers(10, numberOf(*composed.config, "layer_height_0", -1), 0.1);
    EXPECT_NE(gcode.find("\n;LAYER:" + std::to_string(layers - 1) + "\n"), std::string::npos);
    EXPECT_EQ(gcode.find("\n;LAYER:" + std::to_string(layers) + "\n"), std::string::npos);

    // Taken back at the head, it is gone from the whole print.
    composed.config->SetModelExtruder(2, 0);
    composed.config->RemoveValue("layer_height", extruderContext(0));
    EXPECT_FALSE(composed.config->GetUserValue("layer_height", extruderContext(-1), stored));
    EXPECT_NE(valueOf(*composed.config, "layer_height", -1), "0.1");
}

TEST(WholePrintValues, AValueForAModelOrLayerRangeIsRefusedWhenOnlyTheWholePrintOrAnExtruderReadsIt)
{
    Composed composed = dualWith(-1);
    Kyt::UserValues ranges;
    ranges.LayerRangeValues[4] = {};
    composed.config->ImportUserValues(ranges);
    composed.config->SetModelOverride(1, std::make_shared<Kyt::ConfigSet>());
    Kyt::SliceContext model;
    model.ModelId = 1;
    Kyt::SliceContext range;
    range.LayerRangeId = 4;
    for (const auto& [context, where] : std::vector<std::pair<Kyt::SliceContext, std::string>>{ { model, "model" }, { range, "layer range" } })
    {
        SCOPED_TRACE(where);
        bool taken = true;
        std::string log = refusal(*composed.config, "layer_height", context, "0.1", taken);
        EXPECT_FALSE(taken);
        EXPECT_EQ(log, "The value '0.1' of layer_height is refused: it is read once for the whole print, not per " + where + "; set it machine-wide.\n");
        log = refusal(*composed.config, "adhesion_type", context, "brim", taken);
        EXPECT_FALSE(taken) << log;
        // Read per extruder only: the model's head holds it.
        log = refusal(*composed.config, "retraction_amount", context, "3", taken);
        EXPECT_FALSE(taken);
        EXPECT_EQ(log, "The value '3' of retraction_amount is refused: it is read per extruder, not per " + where + "; set it for the extruder that prints the model, or machine-wide.\n");
        // A setting read per model stays the model's own.
        EXPECT_TRUE(composed.config->SetValue("infill_sparse_density", context, "35"));
    }
}

TEST(WholePrintValues, AStoredProfilesWholePrintValueForTheHeadThatPrintsEveryModelIsPrinted)
{
    // A composite profile holds the main head's values apart; one made before
    // such values were stored machine-wide holds the layer height there.
    for (bool apart : { true, false })
    {
        SCOPED_TRACE(apart ? "template values apart" : "template values in the user's sets");
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        auto profile = std::make_shared<Kyt::ConfigSet>();
        ASSERT_TRUE(composed.config->MakeCompositeProfile(true, "user_profile", "User", profile));
        QJsonObject master = profile->ExtraMeta.value("master_user_override").toObject();
        QJsonObject values = master.value("Values").toObject();
        values["layer_height"] = "0.3";
        master["Values"] = values;
        profile->ExtraMeta["master_user_override"] = master;
        composed.db->Upsert("SliceConfig", "user_profile", profile);
        const auto config = Profilery::GenerateSliceConfig(composed.db, apart);
        ASSERT_TRUE(config->SetMachine(composed.db, "mervikhx", "user_profile"));
        config->SetModelExtruder(1, 0);
        EXPECT_EQ(valueOf(*config, "layer_height", -1), "0.3");
        auto host = std::make_shared<ComposedConfig>(config);
        testing::internal::CaptureStderr();
        const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, 9, { -10, -10 }) });
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_NE(gcode.find(";End of Gcode"), std::string::npos) << log.substr(0, 3000);
        const int layers = cubeLayers(9, numberOf(*config, "layer_height_0", -1), 0.3);
        EXPECT_NE(gcode.find("\n;LAYER:" + std::to_string(layers - 1) + "\n"), std::string::npos);
        EXPECT_EQ(gcode.find("\n;LAYER:" + std::to_string(layers) + "\n"), std::string::npos);
    }
}

//! The keys the engine asks, each with the scopes it asks them in: 'G' the whole
//! print, 'E' an extruder, 'M' a model; over slices that use the features that
//! read most settings (support of both kinds, each adhesion, both prime towers,
//! shields, ironing, spiralize, mirror and duplication printing, ...).
std::map<std::string, std::set<char>> engineQuestionScopes()
{
    std::map<std::string, std::set<char>> scopes;
    const std::vector<std::vector<std::pair<const char*, const char*>>> variants = {
        {},
        { { "support_enable", "True" } },
        { { "support_enable", "True" }, { "support_structure", "tree" } },
        { { "support_enable", "True" }, { "support_structure", "tree" }, { "support_roof_enable", "True" }, { "support_bottom_enable", "True" },
          { "support_interface_enable", "True" } },
        { { "support_enable", "True" }, { "support_roof_enable", "True" }, { "support_bottom_enable", "True" },
          { "support_interface_enable", "True" }, { "support_conical_enabled", "True" }, { "support_use_towers", "True" } },
        { { "support_enable", "True" }, { "support_extruder_nr", "1" }, { "adhesion_type", "raft" } },
        { { "support_enable", "True" }, { "support_pattern", "zigzag" }, { "support_type", "everywhere" } },
        { { "adhesion_type", "raft" } },
        { { "adhesion_type", "brim" } },
        { { "adhesion_type", "none" } },
        { { "prime_tower_enable", "True" }, { "prime_tower_type", "ring" } },
        { { "ooze_shield_enabled", "True" }, { "draft_shield_enabled", "True" } },
        { { "ironing_enabled", "True" }, { "magic_fuzzy_skin_enabled", "True" } },
        { { "magic_spiralize", "True" } },
        { { "adaptive_layer_height_enabled", "True" } },
        { { "retraction_hop_enabled", "True" }, { "coasting_enable", "True" } },
        { { "bridge_settings_enabled", "True" }, { "roofing_layer_count", "2" }, { "flooring_layer_count", "1" } },
        { { "infill_pattern", "gyroid" } },
        { { "infill_pattern", "cubic" } },
        { { "infill_pattern", "concentric" } },
        { { "z_seam_type", "random" } },
        { { "magic_mesh_surface_mode", "both" } },
        { { "relative_extrusion", "True" }, { "cool_fan_enabled", "False" } },
        { { "acceleration_enabled", "True" }, { "jerk_enabled", "True" }, { "enable_arc_fitting", "True" } },
        { { "wall_0_wipe_dist", "0.4" }, { "wall_x_wipe_dist", "0.4" }, { "wipe_retraction_mode", "retract_while_wiping" }, { "enable_infill_wipe", "True" }, { "enable_skin_wipe", "True" } },
    };
    for (const char* mode : { "regular", "mirror", "duplication" })
    {
        for (const auto& variant : variants)
        {
            const bool regular = std::string(mode) == "regular";
            if (! regular && ! variant.empty())
            {
                continue;
            }
            Composed composed = dualWith(regular ? 1 : -1);
            composed.config->SetMode("ExtraPrintMode", mode);
            for (const auto& [key, value] : variant)
            {
                EXPECT_TRUE(composed.config->SetValue(key, extruderContext(-1), value)) << key;
            }
            std::vector<std::shared_ptr<ISliceModel>> models{ TriangleModel::cube(1, 0, 20, { -60, -10 }) };
            if (regular)
            {
                models.push_back(TriangleModel::cube(2, 1, 20, { -20, -10 }));
            }
            auto host = std::make_shared<ComposedConfig>(composed.config);
            testing::internal::CaptureStderr();
            const std::string gcode = sliceModels(host, models);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_NE(gcode.find(";End of Gcode"), std::string::npos) << mode << "\n" << log.substr(0, 2000);
            for (const ComposedConfig::Answer& answer : host->answers())
            {
                scopes[answer.key].insert(answer.model >= 0 ? 'M' : answer.extruder >= 0 ? 'E' : 'G');
            }
        }
    }
    return scopes;
}

TEST(WholePrintValues, TheSettingsTakenForTheWholePrintAreThoseTheEngineReadsOnlyForIt)
{
    // Read per extruder where the nested tower counts its rings, which the
    // slices here do not reach.
    const std::set<std::string> perExtruderElsewhere{ "prime_tower_line_count" };
    const std::set<std::string> hostKeys{ "MasterExtruderId", "SlaveExtruderId" };
    std::vector<std::string> wrong;
    int wholePrint = 0;
    int perExtruder = 0;
    const std::map<std::string, std::set<char>> asked = engineQuestionScopes();
    for (const auto& [key, scopes] : asked)
    {
        if (hostKeys.count(key) > 0)
        {
            continue;
        }
        const bool onlyWhole = scopes == std::set<char>{ 'G' } && perExtruderElsewhere.count(key) == 0;
        const bool onlyExtruder = scopes == std::set<char>{ 'E' };
        if (! onlyWhole && ! onlyExtruder)
        {
            continue;
        }
        (onlyWhole ? wholePrint : perExtruder)++;
        // Given for the idle second head, in the form it has now.
        Composed composed = dualWith(-1);
        const QString value = valueOf(*composed.config, key.c_str(), 1);
        bool taken = false;
        const std::string log = refusal(*composed.config, key.c_str(), extruderContext(1), value, taken);
        if (taken == onlyWhole)
        {
            wrong.push_back(key + (onlyWhole ? " (read for the whole print only) taken for the idle head"
                                             : " (read per extruder only) refused for the idle head: " + log));
        }
    }
    // Nor is a setting the engine also reads per extruder or per model taken
    // from the head that asks for it (a head's own wipe retraction decides
    // whether it retracts before its wipes), except where the whole print's
    // reading decides what is printed: the one layer stack, the adhesion
    // (asked again of the raft's base head) and the machine's facts.
    const std::map<std::string, std::set<char>> wholeDecides{ { "layer_height", { 'E', 'M' } }, { "adhesion_type", { 'E' } },
                                                               { "machine_width", { 'M' } }, { "machine_depth", { 'M' } },
                                                               { "machine_height", { 'M' } }, { "machine_extruder_count", { 'M' } } };
    for (const auto& [key, scopes] : asked)
    {
        std::set<char> elsewhere = scopes;
        elsewhere.erase('G');
        if (elsewhere.empty() || hostKeys.count(key) > 0)
        {
            continue;
        }
        Composed composed = dualWith(-1);
        bool taken = false;
        refusal(*composed.config, key.c_str(), extruderContext(1), valueOf(*composed.config, key.c_str(), 1), taken);
        const auto known = wholeDecides.find(key);
        if (! taken && (known == wholeDecides.end() || ! std::includes(known->second.begin(), known->second.end(), elsewhere.begin(), elsewhere.end())))
        {
            wrong.push_back(key + " (read per " + std::string(elsewhere.begin(), elsewhere.end()) + " too) refused for the idle head");
        }
    }
    // A setting the engine asks only of an extruder (and of the whole print)
    // is refused for a model, naming the key and where it is read; one it
    // asks of a model is the model's own.
    Composed composed = dualWith(-1);
    composed.config->SetModelOverride(1, std::make_shared<Kyt::ConfigSet>());
    Kyt::SliceContext model;
    model.ModelId = 1;
    // Read per model by the tree support where its tips make roofs, which the cubes here do not reach.
    const std::set<std::string> perModelElsewhere{ "support_roof_offset" };
    int modelRefused = 0;
    for (const auto& [key, scopes] : asked)
    {
        if (hostKeys.count(key) > 0 || scopes.count('E') == 0 || wholeDecides.count(key) > 0)
        {
            continue;
        }
        const bool perModel = scopes.count('M') > 0 || perModelElsewhere.count(key) > 0;
        bool taken = false;
        const std::string log = refusal(*composed.config, key.c_str(), model, valueOf(*composed.config, key.c_str(), 0), taken);
        modelRefused += taken ? 0 : 1;
        if (taken != perModel)
        {
            wrong.push_back(key + (perModel ? " (read per model) refused for a model: " + log : " (read per extruder only) taken for a model"));
        }
        else if (! perModel && log.find(" of " + key + " is refused: it is read ") == std::string::npos)
        {
            wrong.push_back(key + " refused for a model without naming why: " + log);
        }
    }
    EXPECT_GT(wholePrint, 50);
    EXPECT_GT(perExtruder, 100);
    EXPECT_GT(modelRefused, 100);
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
}


TEST(WholePrintValues, ASingleHeadsValuesLandForTheWholePrintAndKeepThroughASavedSelection)
{
    // Before any model is placed, the only head prints every model.
    Composed single{ builtInDb(), nullptr };
    const auto fresh = Profilery::GenerateSliceConfig(single.db, true);
    ASSERT_TRUE(fresh->SetMachine(single.db, "mervikhx", QString()));
    EXPECT_TRUE(fresh->SetValue("layer_height", extruderContext(0), "0.3"));
    EXPECT_TRUE(fresh->SetValue("adhesion_type", extruderContext(0), "brim"));
    EXPECT_EQ(valueOf(*fresh, "layer_height", -1), "0.3");
    fresh->SetModelExtruder(1, 0);
    EXPECT_EQ(valueOf(*fresh, "layer_height", -1), "0.3");
    Kyt::SliceConfigInfo info;
    ASSERT_TRUE(fresh->SaveToInfo(info));
    const auto restored = Profilery::GenerateSliceConfig(single.db, true);
    ASSERT_TRUE(restored->LoadFromInfo(single.db, info));
    EXPECT_EQ(valueOf(*restored, "layer_height", -1), "0.3");
    EXPECT_EQ(valueOf(*restored, "adhesion_type", 0), "brim");
    restored->RemoveValue("layer_height", extruderContext(0));
    EXPECT_NE(valueOf(*restored, "layer_height", -1), "0.3");

    // Machine code keeps letters of any script, tabs and CRLF line ends.
    const QString code = QString::fromUtf8("G28 ;h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x99\x82\r\n\tG1 Z5 ;\xe6\xb8\xa9\xe5\xba\xa6\r\nG92 E0");
    EXPECT_TRUE(fresh->SetValue("machine_start_gcode", extruderContext(-1), code));
    EXPECT_TRUE(fresh->SetValue("machine_start_gcode", extruderContext(0), code));
    EXPECT_TRUE(fresh->SetValue("machine_end_gcode", extruderContext(-1), QString::fromUtf8("M84 ;\xc2\xb0\r\n")));
    auto host = std::make_shared<ComposedConfig>(fresh);
    testing::internal::CaptureStderr();
    const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, 3, { -10, -10 }) });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(gcode.find(";End of Gcode"), std::string::npos) << log.substr(0, 3000);
    EXPECT_NE(gcode.find("G28 ;h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x99\x82"), std::string::npos);
    EXPECT_NE(gcode.find("G1 Z5 ;\xe6\xb8\xa9\xe5\xba\xa6"), std::string::npos);

    // A formula that cannot be worked out is refused with the reason.
    for (const auto& [formula, reason] : std::vector<std::pair<QString, std::string>>{
             { "10/0", "division by zero" }, { "no_such_setting*2", "'no_such_setting' has no value" }, { "(3+", "'(' was never closed" } })
    {
        bool taken = true;
        const std::string why = refusal(*fresh, "infill_sparse_density", extruderContext(0), formula, taken);
        EXPECT_FALSE(taken);
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
    bool taken = false;
    const std::string why = refusal(*fresh, "infill_sparse_density", extruderContext(0), "layer_height*100", taken);
    EXPECT_TRUE(taken) << why;
}

TEST(WholePrintValues, AValueGivenBeforeTheModelsAreAssignedStaysWhenTheyGoToTheOtherHead)
{
    // Given for the main head before any model is placed; then every model goes to the other head.
    Composed composed{ builtInDb(), nullptr };
    composed.config = Profilery::GenerateSliceConfig(composed.db, true);
    ASSERT_TRUE(composed.config->SetMachine(composed.db, "mervikcore420", QString()));
    EXPECT_TRUE(composed.config->SetValue("layer_height", extruderContext(0), "0.3"));
    composed.config->SetModelExtruder(1, 1);
    composed.config->SetModelExtruder(2, 1);
    EXPECT_EQ(valueOf(*composed.config, "layer_height", 1), "0.3");
    EXPECT_TRUE(composed.config->SetValue("layer_height", extruderContext(1), "0.25"));
    EXPECT_EQ(valueOf(*composed.config, "layer_height", -1), "0.25");
    // A model on "-1" (the shared choice) with the main head moved to 1.
    composed.config->SetModelExtruder(2, -1);
    composed.config->SetMode("MainExtruder", "1");
    EXPECT_TRUE(composed.config->SetValue("adhesion_type", extruderContext(1), "none"));
    EXPECT_EQ(valueOf(*composed.config, "adhesion_type", -1), "none");
    Kyt::SliceConfigInfo info;
    ASSERT_TRUE(composed.config->SaveToInfo(info));
    const auto restored = Profilery::GenerateSliceConfig(composed.db, true);
    ASSERT_TRUE(restored->LoadFromInfo(composed.db, info));
    EXPECT_EQ(valueOf(*restored, "layer_height", -1), "0.25");
    EXPECT_EQ(valueOf(*restored, "adhesion_type", -1), "none");
    EXPECT_TRUE(restored->SetValue("layer_height", extruderContext(1), "0.2"));
}

TEST(WholePrintValues, ACompositeProfileMadeAfterAHeadsWholePrintValueKeepsIt)
{
    for (bool apart : { true, false })
    {
        SCOPED_TRACE(apart ? "template values apart" : "template values in the user's sets");
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        const auto config = Profilery::GenerateSliceConfig(composed.db, apart);
        ASSERT_TRUE(config->SetMachine(composed.db, "mervikhx", QString()));
        config->SetModelExtruder(1, 0);
        const QString code = QString::fromUtf8("G28 ;\xc3\xa9\r\n\tM117 ok");
        ASSERT_TRUE(config->SetValue("layer_height", extruderContext(0), "0.3"));
        ASSERT_TRUE(config->SetValue("machine_start_gcode", extruderContext(0), code));
        auto profile = std::make_shared<Kyt::ConfigSet>();
        ASSERT_TRUE(config->MakeCompositeProfile(true, "user_profile", QString::fromUtf8("User \xc3\xa9"), profile));
        composed.db->Upsert("SliceConfig", "user_profile", profile);
        const auto again = Profilery::GenerateSliceConfig(composed.db, apart);
        ASSERT_TRUE(again->SetMachine(composed.db, "mervikhx", "user_profile"));
        again->SetModelExtruder(1, 0);
        EXPECT_EQ(valueOf(*again, "layer_height", -1), "0.3");
        EXPECT_EQ(valueOf(*again, "layer_height", 0), "0.3");
        EXPECT_EQ(valueOf(*again, "machine_start_gcode", -1), code);
        // Changed through the head and taken back there: the profile's value
        // again where it is held apart, the quality's where it was the user's.
        ASSERT_TRUE(again->SetValue("layer_height", extruderContext(0), "0.15"));
        EXPECT_EQ(valueOf(*again, "layer_height", -1), "0.15");
        again->RemoveValue("layer_height", extruderContext(0));
        EXPECT_EQ(valueOf(*again, "layer_height", -1), apart ? "0.3" : valueOf(*composed.config, "layer_height", -1));
    }
}

} // namespace
} // namespace testhost
