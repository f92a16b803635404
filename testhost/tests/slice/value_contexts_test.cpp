// Values as the application sets them, on their way to the G-code: a value is
// checked against the bounds of the head that prints it, lands where the
// engine reads it, is stored in the form it was checked in, and a value that
// would only fail later (a formula that leads back to itself, a division by
// zero in a setting that reads it, a key no schema knows) is refused where it
// is set, naming the key and why.
#include "host_fixture.h"

#include <profilery/config_db.h>
#include <profilery/profilery.h>

#include <QJsonObject>

#include <gtest/gtest.h>

#include <sstream>

namespace testhost
{
namespace
{

struct SliceResult
{
    std::string gcode;
    std::string log;
};

SliceResult slice(const std::shared_ptr<Kyt::SliceConfig>& config)
{
    std::stringstream gcode;
    testing::internal::CaptureStderr();
    Slice(std::make_shared<ComposedConfig>(config), { TriangleModel::cube(1, 0, 20, { -10, -10 }) }, &gcode, nullptr);
    return { gcode.str(), testing::internal::GetCapturedStderr() };
}

//! MERVIK CORE 420 with PLA on the main head behind \p nozzle at \p quality, the second head idle.
Composed composeNozzle(const QString& nozzle, const QString& quality)
{
    Composed composed = composeForMaterial("mervikcore420", "mervikcore420_pla");
    EXPECT_TRUE(composed.config->SelectExtruderSet(composed.db, "Nozzle", 0, nozzle, false, false));
    EXPECT_TRUE(composed.config->SelectExtruderSet(composed.db, "Quality", 0, quality, false, false));
    return composed;
}

//! The height of the print's third layer above its second (mm), from the ";LAYER:" marks.
double secondLayerStep(const std::string& gcode)
{
    auto zOf = [&gcode](const std::string& mark) {
        const std::size_t at = gcode.find(mark);
        if (at == std::string::npos)
        {
            return -1.0;
        }
        const std::size_t z = gcode.find(" Z", at);
        return z == std::string::npos ? -1.0 : std::stod(gcode.substr(z + 2));
    };
    // Above the first layer: a raft's air gap lies under the first.
    return zOf("\n;LAYER:2\n") - zOf("\n;LAYER:1\n");
}

std::string refusal(Kyt::SliceConfig& config, const char* key, int extruder, const QString& value, bool& taken)
{
    testing::internal::CaptureStderr();
    taken = config.SetValue(key, extruderContext(extruder), value);
    return testing::internal::GetCapturedStderr();
}

TEST(ValueContexts, ALayerHeightIsCheckedAgainstTheNozzleOfTheHeadThatPrintsIt)
{
    const struct
    {
        const char* nozzle;
        const char* quality;
        const char* key;
        const char* value;
    } cases[] = {
        { "0.8", "mervikcore420_0.8_pla_draft", "layer_height", "0.4" },
        { "0.8", "mervikcore420_0.8_pla_draft", "layer_height", "0.64" },
        { "0.6", "mervikcore420_0.6_pla_balance", "layer_height_0", "0.45" },
        { "0.6", "mervikcore420_0.6_pla_balance", "layer_height", "0.4" },
        { "0.6", "mervikcore420_0.6_pla_balance", "line_width", "1.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.nozzle) + " mm nozzle: " + c.key + " = " + c.value);
        Composed composed = composeNozzle(c.nozzle, c.quality);
        bool taken = false;
        const std::string log = refusal(*composed.config, c.key, -1, c.value, taken);
        EXPECT_TRUE(taken) << log;
        EXPECT_NEAR(numberOf(*composed.config, c.key, -1), std::stod(c.value), 1e-9);
        EXPECT_NEAR(numberOf(*composed.config, c.key, 0), std::stod(c.value), 1e-9);
    }
    // The fitted nozzle's bound still holds: 0.8 * 0.8, and it is the bound shown.
    Composed composed = composeNozzle("0.8", "mervikcore420_0.8_pla_draft");
    Kyt::ValueInfo info;
    ASSERT_TRUE(composed.config->GetValueInfo("layer_height", extruderContext(-1), info));
    EXPECT_NEAR(info.MaximumValue.toDouble(), 0.64, 1e-9) << info.MaximumValue.toStdString();
    bool taken = true;
    const std::string log = refusal(*composed.config, "layer_height", -1, "0.65", taken);
    EXPECT_FALSE(taken);
    EXPECT_NE(log.find("The value '0.65' of layer_height is refused: it is above the greatest allowed value, 0.64"),
              std::string::npos) << log;

    // And the engine prints what was set.
    ASSERT_TRUE(composed.config->SetValue("layer_height", extruderContext(-1), "0.4"));
    const SliceResult run = slice(composed.config);
    EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos) << run.log.substr(0, 3000);
    EXPECT_NEAR(secondLayerStep(run.gcode), 0.4, 1e-3);
}

TEST(ValueContexts, AMachineWideValueSetForTheHeadThatPrintsTheModelsReachesTheEngine)
{
    // Set at the main extruder, read by the engine for the whole machine.
    {
        Composed composed = composeNozzle("0.8", "mervikcore420_0.8_pla_draft");
        ASSERT_TRUE(composed.config->SetValue("layer_height", extruderContext(0), "0.4"));
        EXPECT_NEAR(numberOf(*composed.config, "layer_height", -1), 0.4, 1e-9);
        const SliceResult run = slice(composed.config);
        EXPECT_NEAR(secondLayerStep(run.gcode), 0.4, 1e-3) << run.log.substr(0, 3000);
    }
    {
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        ASSERT_TRUE(composed.config->SetValue("layer_height", extruderContext(0), "0.1"));
        ASSERT_TRUE(composed.config->SetValue("adhesion_type", extruderContext(0), "raft"));
        ASSERT_TRUE(composed.config->SetValue("machine_start_gcode", extruderContext(0), ";MY START"));
        const SliceResult run = slice(composed.config);
        EXPECT_NEAR(secondLayerStep(run.gcode), 0.1, 1e-3) << run.log.substr(0, 3000);
        EXPECT_NE(run.gcode.find(";MY START"), std::string::npos);
        EXPECT_NE(run.gcode.find("\n;LAYER:-"), std::string::npos) << "no raft was printed";
    }
}

TEST(ValueContexts, WhiteSpaceAroundAValueIsStoredAsItWasChecked)
{
    const QString spaces[] = { QString(QChar(0x00A0)), QString(QChar(0x2009)), QString(QChar(0x3000)), "\v", "\f", "\r", " ", "\t" };
    for (const QString& space : spaces)
    {
        SCOPED_TRACE("U+" + QString::number(space.at(0).unicode(), 16).toStdString());
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        ASSERT_TRUE(composed.config->SetValue("layer_height", extruderContext(-1), "0.25" + space));
        ASSERT_TRUE(composed.config->SetValue("infill_pattern", extruderContext(0), space + "grid"));
        ASSERT_TRUE(composed.config->SetValue("support_enable", extruderContext(-1), space + "False" + space));
        QString stored;
        ASSERT_TRUE(composed.config->GetUserValue("layer_height", extruderContext(-1), stored));
        EXPECT_EQ(stored, "0.25");
        EXPECT_EQ(valueOf(*composed.config, "infill_pattern", 0), "grid");
        const SliceResult run = slice(composed.config);
        EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos) << run.log.substr(0, 3000);
        EXPECT_NEAR(secondLayerStep(run.gcode), 0.25, 1e-3);
    }
    // A control character inside is not white space.
    Composed nul = composeForMaterial("mervikhx", "mervikhx_pla");
    EXPECT_FALSE(nul.config->SetValue("layer_height", extruderContext(-1), QString("0.2") + QChar(0) + "5"));
    EXPECT_FALSE(nul.config->SetValue("infill_pattern", extruderContext(0), QString("gr") + QChar(0x1b) + "id"));
    // A machine code keeps its own white space.
    Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
    ASSERT_TRUE(composed.config->SetValue("machine_end_gcode", extruderContext(-1), "  M84\n"));
    QString code;
    ASSERT_TRUE(composed.config->GetUserValue("machine_end_gcode", extruderContext(-1), code));
    EXPECT_EQ(code, "  M84\n");
}

TEST(ValueContexts, AControlCharacterInATextIsRefusedByKeyWhereverTheTextComesFrom)
{
    const QString nul = QString("M84") + QChar(0) + "M104 S0\n";
    const struct
    {
        const char* key;
        QString value;
        bool taken;
        const char* why;
    } cases[] = {
        { "machine_start_gcode", nul, false, "U+0000" },
        { "machine_end_gcode", QString("M84") + QChar(0x1b) + "c", false, "U+001b" },
        { "machine_end_gcode", QString("M84") + QChar(0x7f), false, "U+007f" },
        { "machine_end_gcode", QString("M84") + QChar(0x85), false, "U+0085" },
        { "machine_end_gcode", "M84\r\n\tM104 S0\n", true, "" },
        // A line end in a one-line text would start a line of code in the header.
        { "machine_name", "Mine\nG28 X0", false, "U+000a" },
        { "machine_name", "Mine\tToo", true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key + (" = " + c.value.toStdString()));
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        bool taken = ! c.taken;
        const std::string log = refusal(*composed.config, c.key, -1, c.value, taken);
        EXPECT_EQ(taken, c.taken) << log;
        if (! c.taken)
        {
            EXPECT_NE(log.find(std::string(" of ") + c.key + " is refused: it holds the control character " + c.why), std::string::npos) << log;
            EXPECT_EQ(log.find('\0'), std::string::npos) << "the log line shows the character escaped";
        }
    }

    // Stored, past SetValue: a material profile's extruder code and a composite
    // profile's end code stop the slice naming the key, and nothing looks finished.
    for (const char* where : { "material", "composite profile" })
    {
        SCOPED_TRACE(where);
        const bool material = std::string(where) == "material";
        const char* key = material ? "machine_extruder_start_code" : "machine_end_gcode";
        Composed composed{ builtInDb(), nullptr };
        if (material)
        {
            composed.db->Get("Material", "mervikhx_pla")->Values[key] = nul;
        }
        else
        {
            auto profile = std::make_shared<Kyt::ConfigSet>();
            const Composed source = composeForMaterial("mervikhx", "mervikhx_pla");
            ASSERT_TRUE(source.config->MakeCompositeProfile(true, "user_profile", "User", profile));
            QJsonObject global = profile->ExtraMeta.value("global_user_override").toObject();
            QJsonObject values = global.value("Values").toObject();
            values[key] = nul;
            global["Values"] = values;
            profile->ExtraMeta["global_user_override"] = global;
            composed.db->Upsert("SliceConfig", "user_profile", profile);
        }
        composed.config = Profilery::GenerateSliceConfig(composed.db, true);
        ASSERT_TRUE(composed.config->SetMachine(composed.db, "mervikhx", material ? QString() : QString("user_profile")));
        if (material)
        {
            ASSERT_TRUE(composed.config->SelectExtruderSet(composed.db, "Material", 0, "mervikhx_pla", true, true));
        }
        composed.config->SetModelExtruder(1, 0);
        const SliceResult run = slice(composed.config);
        EXPECT_EQ(run.gcode.find('\0'), std::string::npos);
        EXPECT_EQ(run.gcode.find(";End of Gcode"), std::string::npos);
        const std::size_t line = run.log.find(std::string("The setting ") + key + " has no value: it has ");
        ASSERT_NE(line, std::string::npos) << run.log.substr(0, 3000);
        EXPECT_NE(run.log.find("holds the control character U+0000.\n", line), std::string::npos) << run.log.substr(line, 300);
        EXPECT_NE(run.log.find(std::string("[ERROR] The slice was stopped (no value for the setting '") + key), std::string::npos)
            << run.log.substr(0, 3000);
    }
}

TEST(ValueContexts, AFormulaThatLeadsBackToItselfIsRefusedNamingTheCycle)
{
    const struct
    {
        const char* key;
        int extruder;
        const char* value;
        const char* cycle;
    } cases[] = {
        { "speed_print", 0, "speed_print * 0.8", "speed_print -> speed_print" },
        { "speed_print", -1, "speed_print * 0.8", "speed_print -> speed_print" },
        { "infill_sparse_density", 0, "infill_sparse_density", "infill_sparse_density -> infill_sparse_density" },
        { "material_print_temperature", 0, "material_print_temperature_layer_0 - 5",
          "material_print_temperature -> material_print_temperature_layer_0 -> material_print_temperature" },
        { "material_print_temperature", 0, "max(extruderValues('material_print_temperature'))", "material_print_temperature" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        const QString before = valueOf(*composed.config, c.key, c.extruder);
        bool taken = true;
        const std::string log = refusal(*composed.config, c.key, c.extruder, c.value, taken);
        EXPECT_FALSE(taken);
        EXPECT_NE(log.find(std::string("The value '") + c.value + "' of " + c.key + " is refused: it leads back to itself: "),
                  std::string::npos) << log;
        EXPECT_NE(log.find(c.cycle), std::string::npos) << log;
        EXPECT_EQ(valueOf(*composed.config, c.key, c.extruder), before);
        const SliceResult run = slice(composed.config);
        EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos) << run.log.substr(0, 3000);
    }

    // Through placeholders: a G-code text that names itself, or a text that
    // names it.
    Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
    bool taken = true;
    std::string log = refusal(*composed.config, "machine_start_gcode", -1, "G28\n{machine_start_gcode}", taken);
    EXPECT_FALSE(taken);
    EXPECT_NE(log.find("of machine_start_gcode is refused: it leads back to itself through its placeholders: machine_start_gcode -> "
                       "machine_start_gcode."),
              std::string::npos) << log;
    ASSERT_TRUE(composed.config->SetValue("machine_start_gcode", extruderContext(-1), "G28 {machine_end_gcode}"));
    log = refusal(*composed.config, "machine_end_gcode", -1, "M84 {machine_start_gcode}", taken);
    EXPECT_FALSE(taken);
    EXPECT_NE(log.find("The value 'M84 {machine_start_gcode}' of machine_end_gcode is refused: it leads back to itself through its "
                       "placeholders: machine_start_gcode -> machine_end_gcode -> machine_start_gcode."),
              std::string::npos) << log;
    const SliceResult run = slice(composed.config);
    EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos) << run.log.substr(0, 3000);
}

TEST(ValueContexts, AValueThatMakesASettingReadingItFailIsRefusedNamingBoth)
{
    const struct
    {
        const char* key;
        int extruder;
        const char* value;
        const char* why;
    } cases[] = {
        { "wall_line_width_x", 0, "0", ", which reads it, cannot be worked out: ZeroDivisionError: float division by zero." },
        { "material_print_temperature", 0, "500", "material_print_temperature_layer_0, which reads it, would be 505" },
        { "speed_travel", 0, "0.1", ", which reads it, would be " },
        { "machine_nozzle_size", 0, "0.001", ", which reads it, would be " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        const QString before = valueOf(*composed.config, c.key, c.extruder);
        bool taken = true;
        const std::string log = refusal(*composed.config, c.key, c.extruder, c.value, taken);
        EXPECT_FALSE(taken);
        EXPECT_NE(log.find(std::string("The value '") + c.value + "' of " + c.key + " is refused: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
        EXPECT_EQ(valueOf(*composed.config, c.key, c.extruder), before);
    }
    // Restored from a saved selection, past SetValue: the stopped slice says
    // which setting failed and why, not only that one had no value.
    Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
    Kyt::UserValues saved;
    composed.config->ExportUserValues(saved);
    saved.ExtruderValues[0]["wall_line_width_x"] = "0";
    composed.config->ImportUserValues(saved);
    const SliceResult run = slice(composed.config);
    EXPECT_EQ(run.gcode.find(";End of Gcode"), std::string::npos);
    EXPECT_NE(run.log.find("The setting infill_overlap_mm has no value: wall_line_count cannot be worked out: ZeroDivisionError: float "
                           "division by zero."),
              std::string::npos) << run.log.substr(0, 3000);
    EXPECT_NE(run.log.find("[ERROR] The slice was stopped (no value for the setting '"), std::string::npos) << run.log.substr(0, 3000);
}

TEST(ValueContexts, AppliedValuesThatFitOnlyTogetherAreAllTakenAndTrialsRecordNoKeys)
{
    Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
    Kyt::UserValues values;
    // In key order the print temperature comes first; alone it would take the
    // first layer's formula (+ 5) over 500.
    values.ExtruderValues[0]["material_print_temperature"] = "498";
    values.ExtruderValues[0]["material_print_temperature_layer_0"] = "480";
    composed.config->ApplyUserValues(values);
    EXPECT_EQ(valueOf(*composed.config, "material_print_temperature", 0), "498");
    EXPECT_EQ(valueOf(*composed.config, "material_print_temperature_layer_0", 0), "480");

    // A chain: the bed's formula fits only with the print temperature, which
    // fits only with the first layer's, and key order puts them the other
    // way round. An unknown key among them is said once.
    Composed chained = composeForMaterial("mervikhx", "mervikhx_pla");
    Kyt::UserValues chain;
    chain.ExtruderValues[0]["material_bed_temperature"] = "material_print_temperature - 300";
    chain.ExtruderValues[0]["material_print_temperature"] = "498";
    chain.ExtruderValues[0]["material_print_temperature_layer_0"] = "480";
    chain.ExtruderValues[0]["no_such_key"] = "1";
    testing::internal::CaptureStderr();
    chained.config->ApplyUserValues(chain);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(valueOf(*chained.config, "material_bed_temperature", 0), "198.0");
    EXPECT_EQ(valueOf(*chained.config, "material_print_temperature", 0), "498");
    EXPECT_EQ(log, "The setting 'no_such_key' is refused: no setting of this printer has that name.\n");

    composed.config->StartKeyRecording();
    ASSERT_TRUE(composed.config->SetValue("cool_min_layer_time", extruderContext(0), "layer_height * 50"));
    std::vector<QString> keys;
    composed.config->StopKeyRecording(keys);
    EXPECT_TRUE(keys.empty()) << keys.front().toStdString();
}

TEST(ValueContexts, AKeyNoSchemaDefinesIsRefusedByName)
{
    for (const char* key : { "layer_heigth", "Layer_Height", "layer_height ", "no_such_key", "" })
    {
        SCOPED_TRACE(std::string("'") + key + "'");
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        bool taken = true;
        const std::string log = refusal(*composed.config, key, -1, "0.3", taken);
        EXPECT_FALSE(taken);
        EXPECT_NE(log.find(std::string("The setting '") + key + "' is refused: no setting of this printer has that name"),
                  std::string::npos) << log;
        QString stored;
        EXPECT_FALSE(composed.config->GetUserValue(key, extruderContext(-1), stored));
    }
}

TEST(ValueContexts, AValueForAModelOrLayerRangeWithoutValuesOfItsOwnIsRefusedSayingSo)
{
    Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
    Kyt::SliceContext model;
    model.ModelId = 9;
    Kyt::SliceContext range;
    range.LayerRangeId = 4;
    for (const auto& [context, where] : std::vector<std::pair<Kyt::SliceContext, std::string>>{ { model, "model 9" }, { range, "layer range 4" } })
    {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(composed.config->SetValue("infill_sparse_density", context, "30"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "The value '30' of infill_sparse_density is refused: " + where + " has no values of its own to hold it.\n");
    }
    // Applied, it is said once with the others that stay refused.
    Kyt::UserValues values;
    values.ModelValues[9]["infill_sparse_density"] = "30";
    testing::internal::CaptureStderr();
    composed.config->ApplyUserValues(values);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The value '30' of infill_sparse_density is refused: model 9 has no values of its own to hold it.\n");
    composed.config->SetModelOverride(9, std::make_shared<Kyt::ConfigSet>());
    EXPECT_TRUE(composed.config->SetValue("infill_sparse_density", model, "30"));
}

TEST(ValueContexts, AFormulaInAUsersCompositeProfileStaysAFormula)
{
    for (bool apart : { true, false })
    {
        SCOPED_TRACE(apart ? "template values apart" : "template values in the user's sets");
        Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
        ASSERT_TRUE(composed.config->SetValue("cool_min_layer_time", extruderContext(0), "layer_height * 50"));
        auto profile = std::make_shared<Kyt::ConfigSet>();
        ASSERT_TRUE(composed.config->MakeCompositeProfile(true, "user_profile", "User", profile));
        composed.db->Upsert("SliceConfig", "user_profile", profile);
        const auto config = Profilery::GenerateSliceConfig(composed.db, apart);
        ASSERT_TRUE(config->SetMachine(composed.db, "mervikhx", "user_profile"));
        config->SetModelExtruder(1, 0);
        const double layer = numberOf(*config, "layer_height", 0);
        EXPECT_NEAR(numberOf(*config, "cool_min_layer_time", 0), layer * 50, 1e-9);
        const SliceResult run = slice(config);
        EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos) << run.log.substr(0, 3000);
    }
}

TEST(ValueContexts, AWordAStoredProfileGivesIsCheckedLikeAUsersWord)
{
    for (const auto& [key, word] : std::vector<std::pair<const char*, const char*>>{ { "infill_pattern", "Grid" }, { "adhesion_type", "Brim" } })
    {
        SCOPED_TRACE(std::string(key) + " = " + word);
        for (bool apart : { true, false })
        {
            Composed composed = composeForMaterial("mervikhx", "mervikhx_pla");
            auto profile = std::make_shared<Kyt::ConfigSet>();
            ASSERT_TRUE(composed.config->MakeCompositeProfile(true, "user_profile", "User", profile));
            // The word as a hand-edited database folder holds it.
            QJsonObject master = profile->ExtraMeta.value("master_user_override").toObject();
            QJsonObject values = master.value("Values").toObject();
            values[key] = word;
            master["Values"] = values;
            profile->ExtraMeta["master_user_override"] = master;
            composed.db->Upsert("SliceConfig", "user_profile", profile);
            const auto config = Profilery::GenerateSliceConfig(composed.db, apart);
            ASSERT_TRUE(config->SetMachine(composed.db, "mervikhx", "user_profile"));
            config->SetModelExtruder(1, 0);
            const SliceResult run = slice(config);
            EXPECT_EQ(run.gcode.find(";End of Gcode"), std::string::npos) << "a print with the word ignored looks finished";
            EXPECT_NE(run.log.find(std::string("The value '") + word + "' of " + key + " cannot be used: it is not one of"),
                      std::string::npos) << run.log.substr(0, 3000);
        }
    }
}

} // namespace
} // namespace testhost
