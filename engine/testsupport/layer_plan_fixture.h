// LayerPlanFixture: a small print (one mesh, one part with a hole, two extruders) to plan layers over.
#pragma once

#include "storage/extruder_train.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "plan/layer_plan.h"
#include "storage/slice_data_storage.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace plyra::test
{

// Builds a small two-extruder print by hand, so that layer plans can be made and inspected without
// slicing a model. SetUp fills the mesh group's settings, trains, mesh and outline; makeStorage
// turns these into two identical layers with walls and infill areas; makePlan creates a plan over
// that storage, building it first if needed. plannedPoints then flattens a finished plan into a
// list of points that a test can compare. Coordinates and widths are in microns, while the
// settings given as text use millimetres. This path runs counter-clockwise when x0 < x1 and y0 <
// y1, the opposite way to holeRectanglePath.
inline Polygon rectanglePath(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    return Polygon({ IntPoint(x0, y0), IntPoint(x1, y0), IntPoint(x1, y1), IntPoint(x0, y1) });
}

//! Clockwise: a hole.
inline Polygon holeRectanglePath(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    return Polygon({ IntPoint(x0, y0), IntPoint(x0, y1), IntPoint(x1, y1), IntPoint(x1, y0) });
}

/*!
 * A mesh group with two extruder trains and one mesh of two layers. Each
 * layer holds one part: a 20 mm square (10 to 30 mm) with a 4 mm square hole
 * in the middle. The cached settings are set by hand (no host answers the
 * whole list): 400 micron lines, speeds 60 mm/s (initial layer 20), travel
 * 150 mm/s. Tests change settings, then call makeStorage().
 */
class LayerPlanFixture : public testing::Test
{
public:
    // Declared before storage and therefore destroyed after it, which matters because the storage
    // is built with pointers to this group and its mesh.
    MeshGroup meshgroup;
    std::unique_ptr<SliceDataStorage> storage;
    Polygons outline;
    // One entry for each of the two extruder trains; makePlan hands the list to every plan.
    std::vector<CoolingSettings> cooling{ CoolingSettings{}, CoolingSettings{} };

    static constexpr coord_t line_width = 400;

    void SetUp() override
    {
        // These are the values looked up by name, stored as text on the group. The trains created
        // below take the group as their parent. A derived fixture can call this SetUp first and
        // then add or replace keys.
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 { "machine_width", "200" }, { "machine_depth", "200" }, { "machine_height", "200" }, { "machine_center_is_zero", "false" },
                 { "layer_height", "0.2" }, { "layer_height_0", "0.2" }, { "machine_extruder_count", "2" }, { "prime_tower_type", "nested" },
                 { "prime_tower_enable", "false" }, { "adhesion_type", "skirt" }, { "support_enable", "false" }, { "raft_airgap", "0" },
                 { "layer_0_z_overlap", "0" }, { "raft_base_thickness", "0.3" }, { "raft_interface_thickness", "0.2" }, { "raft_interface_layers", "1" },
                 { "raft_surface_thickness", "0.2" }, { "raft_surface_layers", "2" }, { "raft_skin_thickness", "0" }, { "speed_slowdown_layers", "0" },
                 { "retraction_combing", "all" }, { "retraction_combing_max_distance", "0" }, { "infill_mesh", "false" }, { "anti_overhang_mesh", "false" },
                 { "layer_start_x", "0" }, { "layer_start_y", "0" }, { "retraction_hop_enabled", "false" }, { "retraction_hop_after_extruder_switch", "false" },
                 { "retraction_hop_only_when_collides", "false" }, { "retraction_enable", "true" }, { "machine_nozzle_tip_outer_diameter", "1" },
                 { "wall_line_count", "2" }, { "wall_line_width_0", "0.4" }, { "wall_line_width_x", "0.4" }, { "initial_layer_line_width_factor", "100" },
                 { "travel_avoid_other_parts", "true" }, { "travel_avoid_supports", "false" }, { "machine_name", "Test printer" },
                 { "machine_extruder_end_pos_abs", "true" }, { "machine_extruder_end_pos_x", "1" }, { "machine_extruder_end_pos_y", "2" },
                 { "machine_extruder_prev_end_pos_x", "3" }, { "machine_extruder_prev_end_pos_y", "4" }, { "machine_extruder_start_pos_abs", "true" },
                 { "machine_extruder_start_pos_x", "5" }, { "machine_extruder_start_pos_y", "6" }, { "machine_nozzle_offset_x", "0" },
                 { "machine_nozzle_offset_y", "0" }, { "wipe_retraction_mode", "retract_while_wiping" }, { "smooth_spiralized_contours", "false" } })
        {
            meshgroup.setSetting(key, value);
        }
        for (int extruder_nr = 0; extruder_nr < 2; ++extruder_nr)
        {
            meshgroup.extruders[extruder_nr] = std::make_unique<ExtruderTrain>(extruder_nr, &meshgroup);
            ExtruderTrain& train = *meshgroup.extruders[extruder_nr];
            // The numeric members of the train are assigned directly, so changing the text setting
            // of the same name afterwards does not alter them by itself.
            train.speed_travel = 150;
            train.speed_travel_layer_0 = 50;
            train.speed_print_layer_0 = 20;
            // Every other feed rate a plan can use: none may be 0.
            train.raft_base_speed = train.raft_interface_speed = train.raft_surface_speed = train.raft_skin_speed = 20;
            train.speed_support_infill = train.speed_prime_tower = 60;
            train.skirt_brim_speed = 30;
            train.speed_support_roof = train.speed_support_bottom = train.speed_support_roof_skin = train.speed_support_bottom_skin = 40;
            train.material_flow_layer_0 = 1.0;
            // The text setting above holds 100 for this factor, the member holds 1.0.
            train.initial_layer_line_width_factor = 1.0;
            train.support_line_width = 400;
            train.skirt_brim_line_width = 400;
            train.prime_tower_line_width = 400;
            train.support_material_flow = 1.0;
        }
        meshgroup.meshes.emplace_back(&meshgroup);

        // The hole is centred in the square, both having their middle at 20000, and its opposite
        // winding makes a negative offset shrink the square but widen the hole.
        outline.add(rectanglePath(10000, 10000, 30000, 30000));
        outline.add(holeRectanglePath(18000, 18000, 22000, 22000));
    }

    //! The storage with the mesh's two layers filled (walls as offsets of the outline, inner area and infill area inside them).
    SliceDataStorage& makeStorage()
    {
        // Replaces any earlier storage and destroys it, so references returned by a previous call
        // are no longer valid.
        storage = std::make_unique<SliceDataStorage>(&meshgroup, nullptr);
        // This count, the two outlines and the 2 passed to the mesh storage must agree; change
        // them together.
        storage->layer_count = 2;
        storage->layer_print_outlines = { outline, outline };
        storage->skirt_brim_lines[0].add(rectanglePath(-90000, -90000, -89000, -89000)); // marks extruder 0 as used
        storage->meshes.emplace_back(&meshgroup.meshes[0], 0, 2);
        SliceMeshStorage& mesh = storage->meshes.back();
        // Widths, flows and speeds are put straight into the mesh storage. A test that wants other
        // values should change them after makeStorage and before makePlan, since another
        // makeStorage call resets them.
        mesh.wall_line_width_0 = line_width;
        mesh.wall_line_width_x = line_width;
        mesh.infill_line_width = line_width;
        mesh.top_skin_line_width = line_width;
        mesh.bottom_skin_line_width = line_width;
        mesh.initial_top_line_width = line_width;
        mesh.roofing_infill_line_width = line_width;
        mesh.flooring_infill_line_width = line_width;
        mesh.roofing_outer_wall_line_width = line_width;
        mesh.roofing_inner_wall_line_width = line_width;
        mesh.flooring_outer_wall_line_width = line_width;
        mesh.flooring_inner_wall_line_width = line_width;
        mesh.material_flow_layer_0 = 1.0;
        mesh.wall_0_material_flow = 1.0;
        mesh.wall_x_material_flow = 1.0;
        mesh.infill_material_flow = 1.0;
        mesh.speed_wall_0 = 60;
        mesh.speed_wall_x = 60;
        mesh.speed_infill = 60;
        mesh.speed_print_layer_0 = 20;
        mesh.speed_flooring_infill = 60;
        mesh.speed_top = mesh.speed_bottom = mesh.speed_initial_top = mesh.speed_roofing_infill = 30;
        mesh.speed_roofing_outer_wall = mesh.speed_roofing_inner_wall = mesh.speed_flooring_outer_wall = mesh.speed_flooring_inner_wall = 30;
        mesh.bridge_wall_speed = mesh.bridge_skin_speed = mesh.bridge_skin_speed_2 = mesh.bridge_skin_speed_3 = mesh.speed_ironing = 20;
        // 40 microns is a tenth of the line width.
        mesh.infill_overlap_mm = 40;
        mesh.skin_top_overlap_mm = 40;
        for (SliceLayer& layer : mesh.layers)
        {
            layer.parts.emplace_back();
            SliceLayerPart& part = layer.parts.back();
            part.outline.add(outline);
            // Wall centre lines lie half a line and one and a half lines inside the outline, at
            // 200 and 600 microns. The left side at 10000 gives walls at 10200 and 10600, and the
            // hole's left side at 18000 gives 17800 and 17400.
            part.insets = { outline.offset(-line_width / 2), outline.offset(-line_width * 3 / 2) };
            // Two full lines are 800 microns, exactly where the second wall's inner edge ends (600
            // + 200), so the area starts at 10800 on the left.
            part.inner_area = outline.offset(-line_width * 2);
            // The whole inner area becomes infill; no skin is set up here.
            part.infill_area = part.inner_area;
        }
        return *storage;
    }

    std::unique_ptr<LayerPlan> makePlan(int layer_nr, ECombingMode combing = ECombingMode::ALL, int start_extruder = 0)
    {
        // An existing storage is reused, so plans for both layers share one and edits made to it
        // by a test are kept.
        if (! storage)
        {
            makeStorage();
        }
        // The height grows by 200 microns a layer, matching the 0.2 mm layer height: 200 for layer
        // 0 and 400 for layer 1. Only these two layers have data in the storage.
        return std::make_unique<LayerPlan>(nullptr, *storage, layer_nr, 200 * (layer_nr + 1), 200, start_extruder, std::vector<int>{ 0, 1 }, cooling, combing, 400, 100, 625);
    }
};

//! Every point of every path of the plan, in order, with whether it was printed (not a travel).
struct PlannedPoint
{
    IntPoint point;
    bool extruded;
    // Points into the plan and is not owned, so it holds only while the plan lives and its paths
    // are not moved or changed.
    const GCodePath* path;
};

// Walks extruder plans, then paths, then points in stored order. Keep the plan in a variable while
// using the result; a temporary would leave the path pointers dangling.
inline std::vector<PlannedPoint> plannedPoints(const LayerPlan& plan)
{
    std::vector<PlannedPoint> result;
    for (const ExtruderPlan& extruder_plan : plan.extruder_plans)
    {
        for (const GCodePath& path : extruder_plan.paths)
        {
            for (const IntPoint& point : path.points)
            {
                // Being no travel is not enough: a path with a flow of 0 also counts as not
                // extruded.
                result.push_back({ point, ! path.isTravelPath() && path.flow > 0.0f, &path });
            }
        }
    }
    return result;
}

} // namespace plyra::test
