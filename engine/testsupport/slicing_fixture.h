// SlicingPrint: a mesh group for slicing tests, with every key the slicing
// stage reads, boxes built in code and the outside STL test models.
#pragma once

#include "storage/load_model.h"
#include "storage/mesh_group.h"
#include "testsupport/mesh_settings.h"
#include "geometry/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

namespace plyra::test
{

//! The keys the slicing stage reads beyond the neutral ones, with plain values.
inline void setSlicingSettings(SettingsBaseVirtual& settings)
{
    setNeutralSettings(settings);
    const std::map<std::string, std::string> values = {
        { "slicing_tolerance", "middle" },
        { "adaptive_layer_height_enabled", "false" },
        { "adaptive_layer_height_variation", "0.1" },
        { "adaptive_layer_height_variation_step", "0.05" },
        { "adaptive_layer_height_threshold", "200" },
        { "meshfix_extensive_stitching", "false" },
        { "meshfix_keep_open_polygons", "false" },
        { "meshfix_union_all", "false" },
        { "meshfix_union_all_remove_holes", "false" },
        { "meshfix_maximum_resolution", "0" },
        { "xy_offset", "0" },
        { "xy_offset_layer_0", "0" },
        { "xy_compensation_type", "size_compensation" },
        { "xy_contour_compensation_size", "0" },
        { "xy_hole_compensation_size", "0" },
        { "xy_contour_compensation_ratio", "100" },
        { "xy_hole_compensation_ratio", "100" },
        { "expand_line_count", "0" },
        { "expand_layer_count", "0" },
        { "expand_line_air_gap", "0" },
        { "wall_line_width_0", "0.4" },
        { "initial_layer_line_width_factor", "100" },
        { "mold_enabled", "false" },
        { "magic_fuzzy_skin_enabled", "false" },
        { "mold_width", "5" },
        { "mold_angle", "90" },
        { "mold_roof_height", "0" },
        { "conical_overhang_enabled", "false" },
        { "conical_overhang_angle", "50" },
        { "normal_ear_mesh", "false" },
        { "multiple_mesh_overlap", "0" },
        { "carve_multiple_volumes", "false" },
        { "alternate_carve_order", "false" },
        { "support_mesh_drop_down", "false" },
        { "wireframe_enabled", "false" },
        { "raft_base_thickness", "0.3" },
        { "raft_interface_thickness", "0.2" },
        { "raft_surface_thickness", "0.15" },
        { "raft_skin_thickness", "0.1" },
        { "raft_margin", "5" },
        { "raft_smoothing", "0" },
        { "raft_remove_inside_corners", "false" },
        { "center_object", "true" },
    };
    for (const auto& [key, value] : values)
    {
        settings.setSetting(key, value);
    }
}

/*!
 * A mesh group with one extruder train and the slicing settings on the group
 * (meshes and the train read them through it).
 */
struct SlicingPrint
{
    MeshGroup group;

    SlicingPrint()
    {
        setSlicingSettings(group);
        group.extruders[0] = std::make_unique<ExtruderTrain>(0, &group);
        group.extruders[0]->cacheSettings();
    }

    //! A new, empty mesh at the end of the group, its settings under the group.
    Mesh& newMesh()
    {
        group.meshes.emplace_back(&group);
        group.meshes.back().mesh_idx = static_cast<int>(group.meshes.size()) - 1;
        return group.meshes.back();
    }

    //! An axis-aligned box (microns), outward faces, neighbours linked.
    Mesh& addBox(const Point3& min, const Point3& max)
    {
        Mesh& mesh = newMesh();
        const Point3 p[8] = { { min.x, min.y, min.z }, { max.x, min.y, min.z }, { max.x, max.y, min.z }, { min.x, max.y, min.z },
                              { min.x, min.y, max.z }, { max.x, min.y, max.z }, { max.x, max.y, max.z }, { min.x, max.y, max.z } };
        const int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
        for (const auto& q : quads)
        {
            mesh.addFace(p[q[0]], p[q[1]], p[q[2]]);
            mesh.addFace(p[q[0]], p[q[2]], p[q[3]]);
        }
        mesh.finish();
        return mesh;
    }

    //! A sphere of stacks × slices quads (triangles at the poles), standing on z = 0.
    Mesh& addSphere(coord_t radius, int stacks, int slices)
    {
        Mesh& mesh = newMesh();
        auto point = [&](int stack, int slice) {
            const double polar = M_PI * stack / stacks;
            const double azimuth = 2 * M_PI * slice / slices;
            return Point3(std::llround(radius * std::sin(polar) * std::cos(azimuth)), std::llround(radius * std::sin(polar) * std::sin(azimuth)),
                          std::llround(radius - radius * std::cos(polar)));
        };
        for (int stack = 0; stack < stacks; ++stack)
        {
            for (int slice = 0; slice < slices; ++slice)
            {
                const Point3 a = point(stack, slice), b = point(stack, slice + 1), c = point(stack + 1, slice + 1), d = point(stack + 1, slice);
                if (stack != 0)
                {
                    mesh.addFace(a, d, b);
                }
                if (stack != stacks - 1)
                {
                    mesh.addFace(b, d, c);
                }
            }
        }
        mesh.finish();
        return mesh;
    }

    /*!
     * Appends one of the outside STL models, scaled by `scale` (its units to
     * millimetres); false when the models are not installed. A pointer to an
     * earlier mesh does not survive this.
     */
    bool addStlModel(const std::string& relative_path, double scale)
    {
        const std::string path = std::string(PLYRA_STL_MODELS_DIR) + "/" + relative_path;
        if (! std::ifstream(path).good())
        {
            return false;
        }
        Matrix3x3 matrix;
        for (int axis = 0; axis < 3; ++axis)
        {
            matrix.m[axis][axis] = scale;
        }
        if (! loadModelFile(group, path, matrix, nullptr))
        {
            return false;
        }
        group.meshes.back().mesh_idx = static_cast<int>(group.meshes.size()) - 1;
        return true;
    }
};

//! The area of a set of paths in square millimetres.
inline double areaMm2(const Polygons& polygons)
{
    return polygons.area() / 1e6;
}

} // namespace plyra::test
