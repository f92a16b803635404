// The user's values on their way to the G-code: a value that does not fit its
// schema item is refused where it is set or, when a formula takes it out of
// bounds, where it is read; the engine, given a number setting that is not a
// number, stops the slice naming the key; a stopped slice leaves no file that
// looks finished and no progress of 1.
#include "host_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>

namespace testhost
{
namespace
{

//! The highest fraction the engine reported.
class HighestProgress : public IProgresFeedback
{
public:
    void progress(float fraction) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        highest_ = std::max(highest_, fraction);
    }
    float highest() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return highest_;
    }

private:
    mutable std::mutex mutex_;
    float highest_ = -1.0f;
};

//! A host that answers some keys with texts of its own, as a host that passes values on unchecked does.
class OverridingConfig : public ISliceConfig
{
public:
    OverridingConfig(std::shared_ptr<ISliceConfig> inner, std::map<std::string, std::string> answers)
        : inner_(std::move(inner)), answers_(std::move(answers))
    {
    }
    bool get(const std::string& key, const SettingScope& scope, std::string& value) override
    {
        const auto own = answers_.find(key);
        if (own != answers_.end())
        {
            value = own->second;
            return true;
        }
        return inner_->get(key, scope, value);
    }

private:
    std::shared_ptr<ISliceConfig> inner_;
    std::map<std::string, std::string> answers_;
};

struct SliceRun
{
    std::string gcode;
    std::string log;
    float progress;
};

SliceRun sliceCube(const std::shared_ptr<ISliceConfig>& host)
{
    auto progress = std::make_shared<HighestProgress>();
    std::stringstream gcode;
    testing::internal::CaptureStderr();
    Slice(host, { TriangleModel::cube(1, 0, 20, { -10, -10 }) }, &gcode, progress);
    SliceRun run{ gcode.str(), testing::internal::GetCapturedStderr(), progress->highest() };
    return run;
}

//! What a slice that did not finish must show.
void expectStopped(const SliceRun& run, const std::string& named)
{
    EXPECT_NE(run.log.find(named), std::string::npos) << "the log does not name " << named << ":\n" << run.log.substr(0, 3000);
    EXPECT_EQ(run.gcode.find(";End of Gcode"), std::string::npos) << "a stopped slice looks finished";
    EXPECT_EQ(run.gcode.find("\n;LAYER:"), std::string::npos);
    EXPECT_LT(run.progress, 1.0f) << "progress says the slice finished";
}

Kyt::SliceContext machineWide()
{
    return Kyt::SliceContext();
}

TEST(UserValues, AValueThatDoesNotFitItsSchemaItemIsRefusedNamingTheKeyAndWhy)
{
    const struct
    {
        const char* key;
        int extruder; //!< -1: machine-wide
        const char* value;
        const char* why;
    } cases[] = {
        { "material_print_temperature", 0, "-50", "below the least allowed value, 0" },
        { "material_print_temperature", 0, "5000", "above the greatest allowed value, 500" }, // the printer's hot end
        { "material_bed_temperature", 0, "nan", "not a number" },
        { "cool_fan_speed", 0, "500", "above the greatest allowed value, 100" },
        { "wall_line_count", 0, "-3", "below the least allowed value, 0" },
        { "wall_line_count", 0, "2.5", "not a whole number" },
        { "retraction_amount", 0, "-5", "below the least allowed value, 0" },
        { "adhesion_type", -1, "glue", "not one of skirt, brim, raft, none" },
        { "infill_pattern", 0, "Grid", "not one of" },
        { "support_enable", -1, "maybe", "not True or False" },
        { "first_layer_wall_count", 0, "two", "not a number" },
        { "cool_min_layer_time", 0, "abc", "not a number, and as a formula it cannot be worked out: eval_config.ExpressionError: setting 'abc' has no value" },
        { "cool_min_layer_time", 0, "5 s", "not a number, and as a formula it cannot be worked out: eval_config.ExpressionError: the expression '5 s' is not valid" },
        { "cool_min_layer_time", 0, "layer_height / 0", "not a number, and as a formula it cannot be worked out: ZeroDivisionError" },
        { "cool_min_layer_time", 0, "'slow'", "not a number: as a formula it gives 'slow'" },
        { "layer_height", -1, "0", "below the least allowed value, 0.01" },
        { "layer_height", -1, "inf", "not a number" },
        { "line_width", 0, "0", "below the least allowed value, 0.1" },
        { "support_extruder_nr", -1, "1", "not an extruder of this printer" },
        { "infill_angles", 0, "[45, x]", "not a bracketed list of whole numbers" },
        // Tree support that could not stand: tips too far apart, branches and tips narrower than a support line.
        { "support_tree_top_rate", 0, "14.9", "below the least allowed value, 15" },
        { "support_tree_branch_diameter", 0, "0.3", "below the least allowed value, 0.4" },
        { "support_tree_tip_diameter", 0, "0.002", "below the least allowed value, 0.4" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
        const Kyt::SliceContext context = extruderContext(c.extruder);
        QString before;
        ASSERT_TRUE(composed.config->GetValue(c.key, context, before));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(composed.config->SetValue(c.key, context, c.value));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string("The value '") + c.value + "' of " + c.key + " is refused: it is " + c.why), std::string::npos)
            << log;
        QString after;
        ASSERT_TRUE(composed.config->GetValue(c.key, context, after));
        EXPECT_EQ(after, before) << "the refused value was kept";
    }
}

TEST(UserValues, ValuesThatFitAreTakenAndReachTheGcode)
{
    Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
    Kyt::SliceConfig& config = *composed.config;
    EXPECT_TRUE(config.SetValue("material_print_temperature", extruderContext(0), "250"));
    EXPECT_TRUE(config.SetValue("cool_fan_speed", extruderContext(0), "40"));
    EXPECT_TRUE(config.SetValue("adhesion_type", machineWide(), "brim"));
    EXPECT_TRUE(config.SetValue("support_enable", machineWide(), "False"));
    EXPECT_TRUE(config.SetValue("wall_line_count", extruderContext(0), "3"));
    EXPECT_TRUE(config.SetValue("infill_angles", extruderContext(0), "[0, 90]"));
    // Tree support values at their least.
    EXPECT_TRUE(config.SetValue("support_tree_top_rate", extruderContext(0), "15"));
    EXPECT_TRUE(config.SetValue("support_tree_branch_diameter", extruderContext(0), "0.4"));
    EXPECT_TRUE(config.SetValue("support_tree_tip_diameter", extruderContext(0), "0.4"));
    const SliceRun run = sliceCube(std::make_shared<ComposedConfig>(composed.config));
    EXPECT_EQ(run.log.find("[ERROR]"), std::string::npos) << run.log.substr(0, 2000);
    EXPECT_NE(run.gcode.find("M104 T0 S250"), std::string::npos);
    EXPECT_NE(run.gcode.find("M106 T0 S102"), std::string::npos) << "40 % of 255";
    EXPECT_NE(run.gcode.find(";TYPE:SKIRT"), std::string::npos) << "a brim is written as skirt lines";
    EXPECT_FLOAT_EQ(run.progress, 1.0f);
}

TEST(UserValues, AFormulaForANumberIsEvaluatedAsAProfilesFormulaIs)
{
    Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
    Kyt::SliceConfig& config = *composed.config;
    const double layer = numberOf(config, "layer_height", -1);
    ASSERT_TRUE(config.SetValue("cool_min_layer_time", extruderContext(0), "layer_height * 50"));
    EXPECT_NEAR(numberOf(config, "cool_min_layer_time", 0), layer * 50, 1e-9);

    auto host = std::make_shared<ComposedConfig>(composed.config);
    const SliceRun run = sliceCube(host);
    EXPECT_EQ(run.log.find("[ERROR]"), std::string::npos) << run.log.substr(0, 2000);
    EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos);
    bool asked = false;
    for (const ComposedConfig::Answer& answer : host->answers())
    {
        if (answer.key == "cool_min_layer_time" && answer.extruder == 0)
        {
            asked = true;
            EXPECT_NEAR(std::stod(answer.value), layer * 50, 1e-9) << "the engine reads '" << answer.value << "'";
        }
    }
    EXPECT_TRUE(asked);
    const std::vector<std::string> forms = answerFormProblems(*host, 1);
    EXPECT_TRUE(forms.empty()) << joined(forms);

    // A formula that is no number, or names no setting, is not taken.
    EXPECT_FALSE(config.SetValue("cool_min_layer_time", extruderContext(0), "layer_height *"));
    EXPECT_FALSE(config.SetValue("cool_min_layer_time", extruderContext(0), "no_such_setting * 2"));
    EXPECT_FALSE(config.SetValue("cool_min_layer_time", extruderContext(0), "'fast'"));
}

TEST(UserValues, AValueThatTakesAFormulaOutOfBoundsIsRefusedNamingBothKeys)
{
    Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
    Kyt::SliceConfig& config = *composed.config;
    // The first layer's temperature is the print temperature + 5 by the
    // schema's formula: 498 is allowed, the 503 it gives is not.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config.SetValue("material_print_temperature", extruderContext(0), "498"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("The value '498' of material_print_temperature is refused: material_print_temperature_layer_0, which reads "
                       "it, would be 503.0, which is above the greatest allowed value, 500."),
              std::string::npos) << log;

    // A user's formula that would leave its bounds when what it reads changes.
    ASSERT_TRUE(config.SetValue("material_print_temperature", extruderContext(0), "material_bed_temperature + 350"));
    EXPECT_NEAR(numberOf(config, "material_print_temperature", 0), numberOf(config, "material_bed_temperature", 0) + 350, 1e-9);
    ASSERT_TRUE(config.SetValue("material_print_temperature_layer_0", extruderContext(0), "400"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config.SetValue("material_bed_temperature", extruderContext(0), "200"));
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("The value '200' of material_bed_temperature is refused: material_print_temperature, which reads it, "
                       "has the value 'material_bed_temperature + 350', which is above the greatest allowed value, 500."),
              std::string::npos) << log;
    const SliceRun run = sliceCube(std::make_shared<ComposedConfig>(composed.config));
    EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos) << run.log.substr(0, 2000);
}

TEST(UserValues, ARestoredValueThatTakesAFormulaOutOfBoundsFailsWhereItIsReadAndStopsTheSlice)
{
    // Values restored from a saved selection do not pass SetValue.
    Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
    Kyt::UserValues saved;
    composed.config->ExportUserValues(saved);
    saved.ExtruderValues[0]["material_print_temperature"] = "498";
    composed.config->ImportUserValues(saved);
    QString value;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(composed.config->GetValue("material_print_temperature_layer_0", extruderContext(0), value));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("The value '503.0' of material_print_temperature_layer_0 cannot be used: it is above the greatest allowed value, 500"),
              std::string::npos) << log;
    expectStopped(sliceCube(std::make_shared<ComposedConfig>(composed.config)), "of material_print_temperature_layer_0 cannot be used");
}

TEST(UserValues, ASavedValueThatDoesNotFitIsRefusedWhereItIsRead)
{
    // Values restored from a saved selection do not pass SetValue.
    for (const auto& [key, value] : std::vector<std::pair<QString, QString>>{
             { "adhesion_type", "glue" }, { "support_enable", "maybe" }, { "cool_fan_speed", "500" }, { "wall_line_count", "two" },
             { "speed_print", "speed_travel / (layer_height - layer_height)" } })
    {
        SCOPED_TRACE(key.toStdString() + " = " + value.toStdString());
        Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
        Kyt::UserValues saved;
        composed.config->ExportUserValues(saved);
        saved.MachineValues[key] = value;
        composed.config->ImportUserValues(saved);
        QString read;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(composed.config->GetValue(key, extruderContext(0), read));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("The value '" + value.toStdString() + "' of " + key.toStdString() + " cannot be used: it is"), std::string::npos)
            << log;
        if (key == "speed_print")
        {
            EXPECT_NE(log.find("it is not a number, and as a formula it cannot be worked out: ZeroDivisionError: float division by zero."),
                      std::string::npos) << log;
        }
        const SliceRun run = sliceCube(std::make_shared<ComposedConfig>(composed.config));
        expectStopped(run, key.toStdString());
        if (key == "speed_print")
        {
            expectStopped(run, "has no value: speed_print cannot be worked out: ZeroDivisionError: float division by zero.");
        }
    }
}

TEST(EngineThroughSlice, ANumberSettingThatIsNotANumberStopsTheSliceNamingIt)
{
    // A host that passes its texts on unchecked.
    const struct
    {
        const char* key;
        const char* value;
    } cases[] = {
        { "cool_min_layer_time", "abc" },  { "first_layer_wall_count", "two" }, { "cool_min_layer_time", "layer_height * 50" },
        { "support_enable", "maybe" },     { "wall_line_count", "3 walls" },    { "retraction_amount", "" },
        { "layer_height", "nan" },         { "layer_height_0", "inf" },         { "material_print_temperature", "1e999" },
        { "wall_line_count", "99999999999" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
        Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
        auto host = std::make_shared<OverridingConfig>(std::make_shared<ComposedConfig>(composed.config),
                                                       std::map<std::string, std::string>{ { c.key, c.value } });
        expectStopped(sliceCube(host), std::string("The setting ") + c.key + " has the value '" + c.value + "', which is not");
    }
}

TEST(EngineThroughSlice, ARefusedLayerHeightWritesNoFinishedFile)
{
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             { "layer_height", "0" }, { "layer_height", "-0.1" }, { "layer_height_0", "0" }, { "layer_height_0", "-1" } })
    {
        SCOPED_TRACE(key + " = " + value);
        Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
        auto host = std::make_shared<OverridingConfig>(std::make_shared<ComposedConfig>(composed.config),
                                                       std::map<std::string, std::string>{ { key, value } });
        const SliceRun run = sliceCube(host);
        expectStopped(run, "is disallowed.");
        EXPECT_NE(run.log.find("The slice was stopped; the G-code is not finished."), std::string::npos);
    }
}

TEST(EngineThroughSlice, ANegativeTemperatureIsWarnedByKey)
{
    Composed composed = composeForMaterial("mervikhx", "mervikhx_petg");
    auto host = std::make_shared<OverridingConfig>(
        std::make_shared<ComposedConfig>(composed.config),
        std::map<std::string, std::string>{ { "material_print_temperature", "-50" }, { "material_bed_temperature", "-1" } });
    const SliceRun run = sliceCube(host);
    EXPECT_NE(run.log.find("material_print_temperature of extruder 0 is -50, below 0"), std::string::npos) << run.log.substr(0, 3000);
    EXPECT_NE(run.log.find("material_bed_temperature of extruder 0 is -1, below 0"), std::string::npos) << run.log.substr(0, 3000);
    EXPECT_NE(run.gcode.find(";End of Gcode"), std::string::npos) << "a warning, not a stop";
}

} // namespace
} // namespace testhost
