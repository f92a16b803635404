// MeshGroup: one print request: the print's settings, its extruder trains and
// the meshes of its models.
#pragma once

#include "storage/extruder_train.h"
#include "storage/mesh.h"
#include "settings/max_extruders.h"
#include "settings/settings_base.h"
#include "geometry/point3.h"

#include <array>
#include <memory>
#include <vector>

namespace plyra
{

/*!
 * The settings of the whole print (no parent; global scope), one extruder
 * train per extruder slot and the models' meshes in the host's order. Lives
 * for one slice; destroying it destroys the trains, then the meshes.
 */
class MeshGroup : public SettingsBase, NoCopy
{
public:
    MeshGroup();
    ~MeshGroup() override;

    //! Owned trains by index; an empty slot holds null.
    std::array<std::unique_ptr<ExtruderTrain>, MAX_EXTRUDERS> extruders;
    int extruder_count = -1; //!< cached machine_extruder_count; -1 until read

    // The extruder of each raft and support role, read once on the group.
    int raft_base_extruder_nr = 0;
    int raft_interface_extruder_nr = 0;
    int raft_surface_extruder_nr = 0;
    int raft_skin_extruder_nr = 0;
    int support_extruder_nr_layer_0 = 0;
    int support_infill_extruder_nr = 0;
    int support_roof_extruder_nr = 0;
    int support_bottom_extruder_nr = 0;
    int support_roof_skin_extruder_nr = 0;
    int support_bottom_skin_extruder_nr = 0;

    int master_extruder_id = -1; //!< the host's master extruder; -1 when it names none
    int slave_extruder_id = -1; //!< the host's slave extruder; -1 when it names none

    std::vector<Mesh> meshes;

    /*!
     * The train in slot extruder_nr. A slot outside 0 to MAX_EXTRUDERS - 1 or
     * an empty slot ends the slice with an error naming the number.
     */
    ExtruderTrain& getExtruderTrain(int extruder_nr) const;

    //! machine_extruder_count, read on first use.
    int getExtruderCount();

    //! Reads the extruder of each raft and support role from the group's settings.
    void cacheRoleExtruders();

    //! Lowest corner over the printed meshes (not infill, cutting or anti-overhang); (0, 0, 0) without meshes.
    Point3 min() const;
    //! Highest corner over the printed meshes; (0, 0, 0) without meshes.
    Point3 max() const;

    /*!
     * Moves every mesh to its place: by its mesh_position_x/y/z, centred on
     * that position when center_object is set, and shifted to the bed's centre
     * unless machine_center_is_zero.
     */
    void finalize();
};

} // namespace plyra
