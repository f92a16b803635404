/*
 * Keeps the extruder trains and meshes of one print, hands out a train by slot, reports how far
 * the printed meshes reach and moves the meshes to their place on the machine. finalize() shifts a
 * mesh's vertices and box by the same offset, so min() and max(), which read only the boxes, give
 * positions on the machine once it has run. An extruder slot that is out of range or empty, or a
 * position too far out, is logged and then ends the slice by throwing SliceAbandoned.
 */
#include "storage/mesh_group.h"

#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace plyra
{

namespace
{
// Only these three flags take a mesh out of the extent; one flagged support_mesh still counts in
// min() and max().
bool isPrinted(const Mesh& mesh)
{
    return ! mesh.getSettingBoolean("infill_mesh") && ! mesh.getSettingBoolean("cutting_mesh") && ! mesh.getSettingBoolean("anti_overhang_mesh");
}

void checkSlot(int extruder_nr)
{
    if (extruder_nr < 0 || extruder_nr >= MAX_EXTRUDERS)
    {
        logError("Extruder %d does not exist: extruder numbers run from 0 to %d.\n", extruder_nr, MAX_EXTRUDERS - 1);
        throw SliceAbandoned("extruder number " + std::to_string(extruder_nr) + " out of range");
    }
}
} // namespace

MeshGroup::MeshGroup()
    : SettingsBase(nullptr)
{
}

MeshGroup::~MeshGroup()
{
    // Members are destroyed in reverse order of declaration, which would take the meshes before
    // the trains; emptying both here by hand turns that order round.
    for (std::unique_ptr<ExtruderTrain>& train : extruders)
    {
        train.reset();
    }
    meshes.clear();
}

ExtruderTrain& MeshGroup::getExtruderTrain(int extruder_nr) const
{
    checkSlot(extruder_nr);
    if (! extruders[extruder_nr])
    {
        logError("Extruder %d has no extruder train.\n", extruder_nr);
        throw SliceAbandoned("extruder " + std::to_string(extruder_nr) + " has no train");
    }
    return *extruders[extruder_nr];
}

int MeshGroup::getExtruderCount()
{
    // -1 marks the count as unread. Once read it is kept, so a later change of
    // machine_extruder_count shows only after finalize(), which reads it afresh.
    if (extruder_count == -1)
    {
        extruder_count = getSettingAsCount("machine_extruder_count");
    }
    return extruder_count;
}

Point3 MeshGroup::min() const
{
    if (meshes.empty())
    {
        return Point3(0, 0, 0);
    }
    Point3 result(INT32_MAX, INT32_MAX, INT32_MAX);
    for (const Mesh& mesh : meshes)
    {
        if (! isPrinted(mesh))
        {
            continue;
        }
        result.x = std::min(result.x, mesh.aabb.min.x);
        result.y = std::min(result.y, mesh.aabb.min.y);
        result.z = std::min(result.z, mesh.aabb.min.z);
    }
    return result;
}

Point3 MeshGroup::max() const
{
    if (meshes.empty())
    {
        return Point3(0, 0, 0);
    }
    Point3 result(INT32_MIN, INT32_MIN, INT32_MIN);
    for (const Mesh& mesh : meshes)
    {
        if (! isPrinted(mesh))
        {
            continue;
        }
        result.x = std::max(result.x, mesh.aabb.max.x);
        result.y = std::max(result.y, mesh.aabb.max.y);
        result.z = std::max(result.z, mesh.aabb.max.z);
    }
    return result;
}

// Copies the numbers into plain fields; a role setting changed afterwards is not seen until this
// runs again.
void MeshGroup::cacheRoleExtruders()
{
    raft_base_extruder_nr = getSettingAsExtruderNr("raft_base_extruder_nr");
    raft_interface_extruder_nr = getSettingAsExtruderNr("raft_interface_extruder_nr");
    raft_surface_extruder_nr = getSettingAsExtruderNr("raft_surface_extruder_nr");
    raft_skin_extruder_nr = getSettingAsExtruderNr("raft_skin_extruder_nr");
    support_extruder_nr_layer_0 = getSettingAsExtruderNr("support_extruder_nr_layer_0");
    support_infill_extruder_nr = getSettingAsExtruderNr("support_infill_extruder_nr");
    support_roof_extruder_nr = getSettingAsExtruderNr("support_roof_extruder_nr");
    support_bottom_extruder_nr = getSettingAsExtruderNr("support_bottom_extruder_nr");
    support_roof_skin_extruder_nr = getSettingAsExtruderNr("support_roof_skin_extruder_nr");
    support_bottom_skin_extruder_nr = getSettingAsExtruderNr("support_bottom_skin_extruder_nr");
}

// Meant to run once, after the meshes are in: a second run would add the position and bed centre
// again to a mesh without center_object, while a centred one would get a zero offset.
void MeshGroup::finalize()
{
    extruder_count = getSettingAsCount("machine_extruder_count");

    coord_t bed_centre_x = 0;
    coord_t bed_centre_y = 0;
    if (! getSettingBoolean("machine_center_is_zero"))
    {
        bed_centre_x = getSettingInMicrons("machine_width") / 2;
        bed_centre_y = getSettingInMicrons("machine_depth") / 2;
    }

    int mesh_nr = -1;
    for (Mesh& mesh : meshes)
    {
        // Counted before empty meshes are skipped, so the number in the error below is the mesh's
        // index in meshes.
        ++mesh_nr;
        if (mesh.vertices.empty())
        {
            continue; // nothing to move, and its empty box must stay the empty box
        }
        // A position past what microns can count would read as 0 and put the
        // model on the plate; nearer ones are refused with the model's extent.
        for (const char* key : { "mesh_position_x", "mesh_position_y", "mesh_position_z" })
        {
            const std::string text = mesh.getSettingString(key);
            const double millimetres = std::strtod(text.c_str(), nullptr);
            if (std::isinf(millimetres) || std::fabs(millimetres) > 1e9)
            {
                logError("Mesh %d lies too far from the machine: %s=%s is beyond the 500 m around the origin that the engine works in; nothing is sliced.\n", mesh_nr, key, text.c_str());
                throw SliceAbandoned(std::string(key) + " too far from the machine");
            }
        }
        coord_t dz = mesh.getSettingInMicrons("mesh_position_z");
        coord_t dy = mesh.getSettingInMicrons("mesh_position_y");
        coord_t dx = mesh.getSettingInMicrons("mesh_position_x");
        if (mesh.getSettingBoolean("center_object"))
        {
            // Z puts the bottom of the box, not its middle, at the position. X and Y use the
            // middle: a box from 10000 to 30000 in X with position 0 gives dx = -20000, and a bed
            // 200000 wide then adds 100000, so the box ends at 90000 to 110000.
            dz -= mesh.aabb.min.z;
            dy -= (mesh.aabb.max.y - mesh.aabb.min.y) / 2 + mesh.aabb.min.y;
            dx -= mesh.aabb.min.x + (mesh.aabb.max.x - mesh.aabb.min.x) / 2;
        }
        dx += bed_centre_x;
        dy += bed_centre_y;
        if (dx == 0 && dy == 0 && dz == 0)
        {
            continue;
        }
        const Point3 offset(dx, dy, dz);
        for (MeshVertex& vertex : mesh.vertices)
        {
            vertex.p = vertex.p + offset;
        }
        mesh.aabb.min = mesh.aabb.min + offset;
        mesh.aabb.max = mesh.aabb.max + offset;
    }
}

} // namespace plyra
