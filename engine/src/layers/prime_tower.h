// PrimeTower: the "nested" prime tower, on which every extruder used on a
// layer prints its own set of rings, nested inside the rings of the others.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"
#include "geometry/polygon_utils.h"
#include "settings/enums.h"

#include <vector>

namespace plyra
{

class GCodeExport;
class LayerPlan;
class SettingsBaseVirtual;
class SliceDataStorage;

//! What one extruder prints on a tower on one kind of layer.
struct TowerPattern
{
    Polygons polygons; //!< closed rings
    Polygons lines; //!< open lines (the towers make none, but print what there is)
};

//! The geometry both tower kinds share: the footprint and the widening base.
namespace tower_geometry
{

/*!
 * The footprint from "prime_tower_size", "prime_tower_circular" and
 * "prime_tower_position_x/_y": a square or a 32-point circle whose corner
 * with the largest X and smallest Y is the position. \p centre becomes the
 * centre of the footprint's square.
 */
void makeFootprint(const SettingsBaseVirtual& settings, Polygons& outline, IntPoint& centre);

/*!
 * The base around the footprint, per extruder index, per base layer: the
 * footprint grown by that layer's base width (\p base_outlines) and the rings
 * that fill it, outermost first (\p base_rings). The base narrows with height
 * as base_size × (1 − u / height) ^ magnitude; \p layer_step (microns) is the
 * height of one base layer. Nothing is made unless the base is switched on
 * ("prime_tower_brim_enable" or a raft) with a positive size and height.
 */
void makeBase(const SliceDataStorage& storage, const Polygons& outline, coord_t layer_step, int extruder_count, std::vector<std::vector<std::vector<Polygons>>>& base_rings,
              std::vector<std::vector<Polygons>>& base_outlines);

//! The point 2 × \p nozzle_size outside the footprint at \p location, and the point 1.5 × \p nozzle_size inside it (\p inner).
IntPoint approachPoint(const ClosestPolygonPoint& location, coord_t nozzle_size, IntPoint& inner);

} // namespace tower_geometry

/*!
 * The tower of type "nested". The storage makes it; the layer processing
 * stage builds its geometry (outline, rings, start locations, base) and keeps
 * support away from it; the G-code writer asks it to add itself to each
 * layer plan. Read-only once built: layer plans for different layers may call
 * addToGcode on different threads at once.
 */
class PrimeTower
{
public:
    bool enabled = false;
    int extruder_count = 0;
    std::vector<int> extruder_order; //!< extruder numbers from the outside in; [0, 0] with one extruder
    bool raft_skin_differs = false; //!< a raft whose skin extruder is not the second tower extruder
    Polygons outline; //!< the footprint: one closed polygon
    IntPoint centre; //!< centre of the footprint's square
    IntPoint wipe_point; //!< where an extruder that primed goes afterwards
    std::vector<ClosestPolygonPoint> start_locations; //!< spread evenly around the outline
    int start_location_count = 21;
    std::vector<TowerPattern> rings_per_extruder; //!< by extruder number: the rings of every layer above the first
    std::vector<TowerPattern> first_layer_rings; //!< in the order of extruder_order: the rings of the first layer
    std::vector<TowerPattern> first_layer_fill; //!< in the order of extruder_order: the whole footprint in rings
    std::vector<std::vector<std::vector<Polygons>>> base_rings; //!< per extruder index, per base layer: ring sets, outermost first
    std::vector<std::vector<Polygons>> base_outlines; //!< per extruder index, per base layer: the footprint grown by the base

    PrimeTower() = default;

    //! Whether the tower exists, its extruders and how a raft's skin is handled.
    explicit PrimeTower(const SliceDataStorage& storage);

    //! The extruder order (the outer wall's extruder outermost), the footprint and its centre.
    void generateOutline(const SliceDataStorage& storage);
    //! The rings of every extruder: nested, the first extruder outermost; and the first layer's rings and fills.
    void generateRings(const SliceDataStorage& storage);
    //! start_location_count points evenly around the outline, from its first vertex.
    void placeStartLocations();
    //! The widening base, per extruder.
    void generateBase(const SliceDataStorage& storage);
    //! Removes the footprint (or the base) from the support infill of every layer the tower stands on.
    void excludeFromSupport(SliceDataStorage& storage) const;

    /*!
     * Adds the tower paths of \p new_extruder to the plan when due on its
     * layer: once per extruder and layer, not on raft layers, not above the
     * last multi-extruder layer + 1 with the "normal" height type. Travels to
     * a start point that moves around the tower from layer to layer, and to
     * the wipe point afterwards when \p prev_extruder asks for a wipe.
     */
    void addToGcode(const SliceDataStorage& storage, LayerPlan& plan, const GCodeExport& gcode, int prev_extruder, int new_extruder) const;

    //! The base and the rings \p extruder prints on the plan's layer.
    void addRingsToLayer(LayerPlan& plan, int extruder) const;

    /*!
     * The points off the footprint that \p extruder's moves to the tower
     * reach (its approach points, two nozzle widths outside), so that a
     * tower at the plate's edge is refused before they leave the plate.
     */
    std::vector<IntPoint> pointsReachedOutside(int extruder) const;

private:
    EPrimeTowerHeightType height_type = EPrimeTowerHeightType::NORMAL;
    std::vector<bool> wipe_enabled_per_extruder; //!< "prime_tower_wipe_enabled"
    std::vector<coord_t> nozzle_size_per_extruder; //!< "machine_nozzle_size", microns
};

} // namespace plyra
