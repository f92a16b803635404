// Test fixture for the G-code exporter: plain settings holders for a printer with its extruder trains.
#pragma once

#include "export/gcode_export.h"
#include "settings/settings_base.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace plyra::test
{

/*!
 * A global settings holder and one holder per extruder train (whose parent
 * is the global one), filled with every key the exporter, the estimator and
 * the heating model read. Tests change single keys before calling setUp.
 */
struct PrinterSettings
{
    SettingsBase global;
    std::vector<std::unique_ptr<SettingsBase>> trains;

    explicit PrinterSettings(int extruder_count = 2, const std::string& flavor = "Marlin")
    {
        global.setSetting("machine_gcode_flavor", flavor);
        global.setSetting("machine_firmware_retract", "false");
        global.setSetting("machine_use_extruder_offset_to_offset_coords", "false");
        global.setSetting("machine_extruder_count", std::to_string(extruder_count));
        global.setSetting("layer_height", "0.2");
        global.setSetting("machine_name", "Test printer 420");
        global.setSetting("machine_key", "test_420");
        global.setSetting("relative_extrusion", "false");
        global.setSetting("machine_max_feedrate_x", "300");
        global.setSetting("machine_max_feedrate_y", "300");
        global.setSetting("machine_max_feedrate_z", "10");
        global.setSetting("machine_max_feedrate_e", "50");
        global.setSetting("machine_minimum_feedrate", "0");
        global.setSetting("machine_acceleration", "3000");
        global.setSetting("machine_max_acceleration_x", "9000");
        global.setSetting("machine_max_acceleration_y", "9000");
        global.setSetting("machine_max_acceleration_z", "100");
        global.setSetting("machine_max_acceleration_e", "10000");
        global.setSetting("machine_max_jerk_xy", "20");
        global.setSetting("machine_max_jerk_z", "0.4");
        global.setSetting("machine_max_jerk_e", "5");

        // Per-extruder keys live on the global holder, so every train answers them through its parent.
        global.setSetting("material_density", "1.24");
        global.setSetting("material_diameter", "1.75");
        global.setSetting("extruder_prime_pos_x", "0");
        global.setSetting("extruder_prime_pos_y", "0");
        global.setSetting("extruder_prime_pos_z", "0");
        global.setSetting("extruder_prime_pos_abs", "false");
        global.setSetting("machine_nozzle_temp_enabled", "true");
        global.setSetting("prime_blob_enable", "false");
        global.setSetting("machine_nozzle_size", "0.4");
        global.setSetting("machine_nozzle_offset_x", "0");
        global.setSetting("machine_nozzle_offset_y", "0");
        global.setSetting("material_guid", "guid");
        global.setSetting("material_name", "PLA");
        global.setSetting("material_key", "pla_key");
        global.setSetting("machine_extruder_start_code", "");
        global.setSetting("machine_extruder_end_code", "");
        global.setSetting("retraction_prime_speed", "25");
        global.setSetting("machine_nozzle_id", "AA 0.4");
        global.setSetting("enable_extruder_interval_cleanup", "false");
        global.setSetting("max_interval_extrusion_value", "0");
        global.setSetting("enable_extruder_layer_cleanup", "false");
        global.setSetting("interval_layer_num_cleanup", "0");
        global.setSetting("enable_clean_extruder_before_top_bottom_Skin_layer", "false");
        global.setSetting("machine_extruder_clean_up_code", "");
        global.setSetting("machine_nozzle_offset_z", "0");
        global.setSetting("z_offset_overlap_coefficient", "0");
        global.setSetting("enable_preheat", "false");
        global.setSetting("max_feedrate_z_override", "0");
        global.setSetting("material_print_temperature", "210");
        global.setSetting("material_print_temperature_layer_0", "215");
        global.setSetting("material_standby_temperature", "175");
        global.setSetting("material_initial_print_temperature", "200");
        global.setSetting("material_final_print_temperature", "195");
        global.setSetting("machine_nozzle_pre_heating_time", "-1");
        global.setSetting("material_flow_dependent_temperature", "false");
        global.setSetting("material_flow_temp_graph", "");

        for (int i = 0; i < extruder_count; ++i)
        {
            trains.push_back(std::make_unique<SettingsBase>(&global));
            trains.back()->setSetting("extruder_nr", std::to_string(i));
        }
    }

    ExtruderSettingsList list() const
    {
        ExtruderSettingsList result;
        for (const auto& train : trains)
        {
            result.push_back(train.get());
        }
        return result;
    }
};

//! A retraction of 1 mm at 40 mm/s, primed at 30 mm/s, with a hop of 0.4 mm.
inline RetractionSettings testRetraction()
{
    RetractionSettings config;
    config.distance = 1.0;
    config.speed = 40.0;
    config.primeSpeed = 30.0;
    config.prime_volume = 0.0;
    config.zHop = 400;
    config.retraction_min_travel_distance = 1500;
    config.retraction_extrusion_window = 1.0;
    config.retraction_count_max = 100;
    config.seam_retract_speed = 20.0;
    config.seam_prime_speed = 10.0;
    config.seam_extra_prime = 0.0;
    return config;
}

//! An exporter set up from the settings, writing into a string stream.
struct ExporterUnderTest
{
    PrinterSettings settings;
    std::stringstream out;
    GCodeExport gcode;

    explicit ExporterUnderTest(int extruder_count = 2, const std::string& flavor = "Marlin")
        : settings(extruder_count, flavor)
    {
    }

    //! preSetup, emptied totals, initial temperatures, retraction configurations; the output is then emptied.
    void setUp()
    {
        gcode.setOutputStream(&out);
        gcode.preSetup(settings.global, settings.list());
        gcode.resetTotalPrintTimeAndFilament();
        gcode.setInitialTemps(settings.list(), 0);
        gcode.setRetractionConfigs(std::vector<RetractionSettings>(settings.trains.size(), testRetraction()));
        out.str("");
    }

    //! The text written since the last take.
    std::string take()
    {
        std::string text = out.str();
        out.str("");
        return text;
    }
};

} // namespace plyra::test
