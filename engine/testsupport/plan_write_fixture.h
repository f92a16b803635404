// PlanWriteFixture: layer plans over the small print of LayerPlanFixture, written through an exporter on a string stream.
#pragma once

#include "export/gcode_export.h"
#include "plan/layer_plan.h"
#include "testsupport/gcode_export_fixture.h"
#include "testsupport/layer_plan_fixture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace plyra::test
{

/*!
 * The settings that writing a plan reads, with every optional behaviour off
 * (no acceleration, jerk, look-ahead, arcs, wipes, switch code, coasting),
 * and an exporter for two extruders. Tests change settings, then build plans.
 */
class PlanWriteFixture : public LayerPlanFixture
{
public:
    ExporterUnderTest exporter;

    void SetUp() override
    {
        LayerPlanFixture::SetUp();
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 { "flow_rate_extrusion_offset_factor", "0" }, { "flow_rate_max_extrusion_offset", "0" }, { "acceleration_enabled", "false" }, { "jerk_enabled", "false" },
                 { "enable_speed_look_ahead", "false" }, { "enable_arc_fitting", "false" }, { "machine_key", "test_printer" }, { "enable_retract_while_traveling", "false" },
                 { "wipe_speed", "30" }, { "wipe_length", "2" }, { "enable_skin_wipe", "false" }, { "enable_infill_wipe", "false" }, { "enable_support_wipe", "false" },
                 { "single_extruder_insert_gcode_before_model_support_switch_enable", "false" }, { "single_extruder_prev_model_code", "" },
                 { "single_extruder_prev_support_code", "" }, { "combing_speed", "100" }, { "speed_between_wall_travel", "50" }, { "magic_spiralize", "false" },
                 { "acceleration_between_wall_travel", "500" }, { "jerk_between_wall_travel", "5" }, { "max_arc_path_deviation", "0.02" }, { "max_arc_radius", "100" },
                 { "max_arc_path_length_tolerance", "1" }, { "extreme_angle_threshold", "120" }, { "retract_at_layer_change", "false" },
                 { "travel_retract_before_outer_wall", "false" }, { "inset_direction", "inside_out" }, { "max_feedrate_z_override", "0" },
                 { "material_print_temperature", "210" }, { "material_print_temperature_layer_0", "215" }, { "material_initial_print_temperature", "200" },
                 { "material_standby_temperature", "175" }, { "material_final_print_temperature", "195" }, { "material_name", "PLA" },
                 { "speed_equalize_flow_enabled", "false" }, { "speed_equalize_flow_max", "150" }, { "machine_nozzle_offset_z", "0" },
                 { "z_offset_overlap_coefficient", "0" }, { "cool_lift_head", "false" }, { "filament_scarf_flow_compensation_ratio", "1" } })
        {
            meshgroup.setSetting(key, value);
        }
        exporter.setUp();
        makeStorage();
        storage->retraction_settings_per_extruder.assign(2, testRetraction());
        storage->switch_retraction_settings_per_extruder.assign(2, testRetraction());
    }

    const GCodePathConfig& infill(LayerPlan& plan) { return plan.configs_storage.mesh_configs[0].infill_config[0]; }
    const GCodePathConfig& outerWall(LayerPlan& plan) { return plan.configs_storage.mesh_configs[0].outer_wall_config; }

    //! A plan with a travel to (15, 15) mm and a printed square of 2 mm side there.
    std::unique_ptr<LayerPlan> squarePlan(int layer_nr, const GCodePathConfig* config = nullptr)
    {
        auto plan = makePlan(layer_nr, ECombingMode::OFF);
        const GCodePathConfig& line = config ? *config : outerWall(*plan);
        plan->addTravel(IntPoint(15000, 15000));
        for (const IntPoint& p : { IntPoint(17000, 15000), IntPoint(17000, 17000), IntPoint(15000, 17000), IntPoint(15000, 15000) })
        {
            plan->addExtrusionMove(p, line, PathFillKind::Polygons, 0);
        }
        return plan;
    }

    //! Writes the plan and returns the text it produced.
    std::string write(LayerPlan& plan)
    {
        exporter.take();
        plan.writeGCode(exporter.gcode);
        return exporter.take();
    }
};

//! The number of times \p needle occurs in \p text.
inline size_t countOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    {
        ++count;
    }
    return count;
}

} // namespace plyra::test
