// CliTreeModelVolumes: the collision and avoidance areas of the command-line
// engine's tree support, per branch radius and layer, computed on first use.
#pragma once

#include "geometry/polygon.h"

#include <map>
#include <utility>
#include <vector>

namespace plyra
{

class SliceDataStorage;

/*!
 * The space the branches of the command-line tree support keep away from.
 * For a branch radius and a layer it answers the collision area (where a
 * branch centre may not be: the model, the machine border and the clearance
 * around them) and the avoidance area (where a branch centre may not be if
 * it is still to reach the build plate, moving at most max_move a layer).
 * Both are computed on the first request and kept for the object's life;
 * references handed out stay valid. One thread only: the getters change the
 * caches.
 */
class CliTreeModelVolumes
{
public:
    Polygons machine_border; //!< a 1 m wide ring around the build plate's outline
    coord_t xy_distance = 0; //!< "support_xy_distance"
    coord_t xy_distance_overhang = 0; //!< "support_xy_distance_overhang"
    int top_gap_layers = 0; //!< layers of z distance below an overhang, plus one
    int distance_rule = 0; //!< "support_xy_overrides_z": 1 when z overrides xy
    coord_t max_move = 0; //!< horizontal branch movement per layer: from the tree angle, at most the branch radius
    coord_t radius_step = 0; //!< "support_tree_collision_resolution": radii round up to a multiple of it
    std::vector<Polygons> layer_outlines; //!< per support layer: the model, without support

    CliTreeModelVolumes() = default;

    /*!
     * Reads the settings of the storage's mesh group and the outlines of
     * every support layer.
     *
     * \throws SliceAbandoned (after an error line naming the setting) for a
     * layer height or collision resolution of 0 or less
     */
    explicit CliTreeModelVolumes(const SliceDataStorage& storage);

    CliTreeModelVolumes(CliTreeModelVolumes&&) = default;
    CliTreeModelVolumes& operator=(CliTreeModelVolumes&&) = default;

    //! Where a branch centre of the radius may not be on the layer.
    const Polygons& getCollision(coord_t radius, int layer);

    //! Where a branch centre of the radius may not be on the layer if it is to reach the build plate.
    const Polygons& getAvoidance(coord_t radius, int layer);

    //! The radius the caches use: raised to the next multiple of radius_step; 0 stays 0.
    coord_t roundRadius(coord_t radius) const;

    //! Whether the avoidance of the (rounded) radius on the layer is computed already.
    bool hasAvoidance(coord_t radius, int layer) const;

private:
    using Key = std::pair<coord_t, int>; //!< (rounded radius, layer), ordered by radius first
    std::map<Key, Polygons> collision_cache;
    std::map<Key, Polygons> avoidance_cache;

    Polygons computeCollision(coord_t radius, int layer) const;
};

} // namespace plyra
