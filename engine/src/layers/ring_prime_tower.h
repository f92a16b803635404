// RingPrimeTower: the prime tower of every type but "nested": the same rings
// for every extruder, printed once per layer by the first extruder switched
// to, with an optional pre-wipe and purge at the tower's edge.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"
#include "geometry/polygon_utils.h"
#include "layers/prime_tower.h"
#include "settings/enums.h"

#include <optional>
#include <vector>

namespace plyra
{

class ExtruderTrain;
class GCodeExport;
class LayerPlan;
class SliceDataStorage;

/*!
 * The storage decides whether the tower is enabled and makes it only then;
 * the layer processing stage builds its rings, wipe locations and base and
 * keeps support away from it; the G-code writer asks it to add itself to each
 * layer plan. Read-only once built: layer plans for different layers may call
 * addToGcode on different threads at once.
 */
class RingPrimeTower
{
public:
    bool enabled = false;
    int extruder_count = 0;
    bool hollow = false; //!< the rings leave an empty core
    bool wipe_from_centre = false; //!< pre-wipes start from the centre (with a hop over the rings)
    Polygons outline; //!< the footprint, as the nested tower's
    IntPoint centre;
    IntPoint wipe_point; //!< the centre too
    std::vector<ClosestPolygonPoint> wipe_locations; //!< points on the footprint's edge for pre-wipes
    int wipe_location_step = 13; //!< consecutive layers use locations this far apart
    int wipe_location_count = 21;
    std::vector<TowerPattern> rings_per_extruder; //!< per extruder index: the rings of the layers above the first
    std::vector<TowerPattern> first_layer_rings; //!< per extruder index: the rings of the first layer
    std::vector<std::vector<std::vector<Polygons>>> base_rings; //!< per extruder index, per base layer: ring sets, outermost first
    std::vector<std::vector<Polygons>> base_outlines; //!< per extruder index, per base layer

    RingPrimeTower() = default;

    //! The footprint, whether the rings leave a hollow core, and the per-extruder values printing reads.
    explicit RingPrimeTower(const SliceDataStorage& storage);

    //! "prime_tower_line_count" rings of "prime_tower_line_width" for every extruder, and the first layer's at each extruder's first-layer width.
    void generateRings(const SliceDataStorage& storage);
    //! Where pre-wipes start: all around the outline from the centre, or along the edge that faces the approach point.
    void placeWipeLocations(const SliceDataStorage& storage);
    //! The widening base, per extruder.
    void generateBase(const SliceDataStorage& storage);
    //! Removes the footprint from the support infill of every layer the tower stands on.
    void excludeFromSupport(SliceDataStorage& storage) const;

    /*!
     * Adds the tower to the plan once per layer (the first call wins), not on
     * raft layers and not above the last multi-extruder layer + 1 with the
     * "normal" height type. On an extruder switch: pre-wipe and purge when the
     * new extruder asks for them, the rings, and a wipe move when the previous
     * extruder asks for one.
     */
    void addToGcode(const SliceDataStorage& storage, LayerPlan& plan, const GCodeExport& gcode, int prev_extruder, int new_extruder) const;

    //! The base and the rings \p extruder prints on the plan's layer.
    void addRingsToLayer(LayerPlan& plan, int extruder) const;

    //! The average absolute start position of the extruders that have one; else the machine's centre.
    IntPoint getApproachPoint(const SliceDataStorage& storage) const;

    //! Travels to the layer's wipe location (purging on the way when asked), then moves inside the tower.
    void preWipe(const SliceDataStorage& storage, LayerPlan& plan, int extruder) const;

    /*!
     * Extrudes \p volume (mm³) on the move from \p from to \p to, at most
     * 3 mm³/s. \return false, adding nothing, when the move, the speed, the
     * line width or the layer height is 0 and no flow can be computed.
     */
    bool purgeAlong(LayerPlan& plan, int extruder, const ExtruderTrain& train, const IntPoint& from, const IntPoint& to, double volume) const;

    /*!
     * The points off the footprint that \p extruder's moves to the tower
     * reach (its approach points, two nozzle widths outside, and the start of a purge two more), so that a
     * tower at the plate's edge is refused before they leave the plate.
     */
    std::vector<IntPoint> pointsReachedOutside(int extruder) const;

private:
    //! What printing reads of each extruder, read once.
    struct ExtruderValues
    {
        bool dual_pre_wipe = false;
        bool wipe_enabled = false; //!< "prime_tower_wipe_enabled"
        coord_t nozzle_size = 0;
        double purge_volume = 0.0; //!< mm³, 0 when not positive
    };
    EPrimeTowerHeightType height_type = EPrimeTowerHeightType::NORMAL;
    std::vector<ExtruderValues> extruder_values;
};

} // namespace plyra
