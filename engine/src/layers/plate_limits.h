// Plate limits: what each head extrudes must land on the build plate, in the
// G-code's coordinates (nozzle offsets and the copy head of mirror or
// duplication printing included). Models and prime towers that would leave it
// are refused; skirt, brim and raft are kept on it.
#pragma once

#include "geometry/aabb.h"
#include "geometry/intpoint.h" // coord_t
#include "geometry/polygon.h"
#include "storage/plate_area.h"

#include <functional>
#include <string>

namespace plyra
{

class Mesh;
class MeshGroup;
class SliceDataStorage;

/*!
 * How far a model's own lines may stand beyond its mesh on every side, in
 * microns, never below 0: its mould's width ("mold_enabled", "mold_width"),
 * a positive horizontal expansion ("xy_offset"; "xy_offset_layer_0" on the
 * first layers) and how far fuzzy skin pushes its outer wall out. Support
 * meshes are not counted as grown: their support is clipped to the plate.
 */
struct OutlineGrowth
{
    coord_t first_layers = 0; //!< growth of the slab from base to first_layers_top
    coord_t above = 0; //!< growth from above_from up
    coord_t base = 0; //!< the plate, or the model's bottom when it floats
    coord_t first_layers_top = 0;
    coord_t above_from = 0;
};
OutlineGrowth outlineGrowth(const Mesh& mesh, const MeshGroup& group);

/*!
 * Calls \p visit with every corner of the mesh's faces cut to each slab of
 * \p growth, and that slab's growth: a box or a convex plate that holds every
 * corner grown by its growth holds what the model prints.
 */
void visitGrownCorners(const Mesh& mesh, const OutlineGrowth& growth, const std::function<void(coord_t x, coord_t y, coord_t growth)>& visit);

/*!
 * The box of what the model prints across the plate: visitGrownCorners'
 * corners grown by their growth (the mesh's box grown when nothing of it
 * lies at or above the plate).
 */
AABB grownBox(const Mesh& mesh, const MeshGroup& group);

/*!
 * Refuses, naming the mesh, how far it lies off and the extruder's nozzle
 * offset, a printed model whose own lines would leave the plate (on a round
 * plate, some point of its mesh lies beyond the ellipse) or the
 * machine's height; with copies, one that reaches the right half. One error
 * line, then SliceAbandoned. Run after the group is placed (finalize).
 */
void refuseModelsOffThePlate(MeshGroup& group);

/*!
 * Refuses a prime tower (its base included) that some head would print off
 * the plate, naming prime_tower_position_x, prime_tower_position_y and
 * prime_tower_size, and one that stands in a model on some layer. Run after
 * the tower is prepared.
 */
void refuseTowerOffThePlateOrInModels(const SliceDataStorage& storage);

/*!
 * Keeps the skirt or brim and the raft on the plate: rings of a skirt or brim
 * that would leave it are left out, the raft's outline is cut at its edge;
 * one warning line says so by key. Run after platform adhesion is built.
 */
void keepAdhesionOnThePlate(SliceDataStorage& storage);

} // namespace plyra
