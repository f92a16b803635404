// Comb: keeps the travel moves of one layer inside the printed area.
#ifndef PLYRA_PATHPLANNING_COMB_H
#define PLYRA_PATHPLANNING_COMB_H

#include "plan/comb_legs.h"
#include "geometry/intpoint.h"
#include "utils/lazy_initialization.h"
#include "geometry/polygon.h"
#include "geometry/polygon_utils.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace plyra
{

class SettingsBaseVirtual;
class SliceDataStorage;

/*!
 * Combing of one layer plan: turns a travel into legs that stay inside the
 * layer's comb boundary, leave a part through a short crossing, go around
 * other parts through the air when the extruder avoids them, and enter the
 * end part again. When a travel cannot be combed, calc() says so and the
 * layer plan travels straight.
 *
 * Lives as long as its layer plan and is used by one thread at a time (the
 * plan's builder, later the buffer's connecting travel), so the lazily built
 * outside boundaries take no lock. The storage is only read.
 */
class Comb
{
public:
    /*!
     * \param comb_boundary_inside_minimum Start and end points are moved into
     * it; parts and crossings are taken from it. Copied.
     * \param comb_boundary_inside_preferred Tried first within a part; paths
     * combed in the minimum boundary are pulled into it. Copied.
     * \param comb_boundary_offset Expected distance between the comb boundary
     * and the part outlines (microns); also the cell size of the inside
     * grids. Not positive: there is nothing to comb in, and calc() always
     * fails so that travels go straight.
     * \param travel_avoid_distance Distance kept from parts when travelling
     * through air (microns).
     * \param move_inside_distance How far points of a path combed in the
     * minimum boundary are pulled into the preferred one (microns).
     */
    Comb(const SliceDataStorage& storage,
         int layer_nr,
         const Polygons& comb_boundary_inside_minimum,
         const Polygons& comb_boundary_inside_preferred,
         coord_t comb_boundary_offset,
         coord_t travel_avoid_distance,
         coord_t move_inside_distance);

    Comb(const Comb&) = delete;
    Comb& operator=(const Comb&) = delete;

    /*!
     * Whether a comb boundary offset and travel avoid distance give grids to
     * comb with (both cell sizes positive). A layer plan makes no Comb when
     * this is false.
     */
    static bool canComb(coord_t comb_boundary_offset, coord_t travel_avoid_distance);

    /*!
     * Combs the travel from \p start_point to \p end_point.
     *
     * \param train_settings The current extruder train ("retraction_hop_enabled",
     * "retraction_hop_only_when_collides").
     * \param comb_paths Receives the legs.
     * \param start_inside Whether the start lies inside a part.
     * \param end_inside Whether the end lies inside a part.
     * \param straight_limit A travel no longer than this goes straight (no legs).
     * \return true when the legs describe the travel; false when it could not
     * be combed (legs appended so far are then to be discarded).
     */
    bool calc(const SettingsBaseVirtual& train_settings, IntPoint start_point, IntPoint end_point, CombLegs& comb_paths, bool start_inside, bool end_inside, coord_t straight_limit);

    //! Whether the outside boundaries have been built (only a travel that leaves its part needs them).
    bool outsideBoundariesComputed() const { return outside_boundary.isComputed() || model_outline.isComputed(); }

private:
    static constexpr size_t no_part = static_cast<size_t>(-1);
    static constexpr int offset_from_outlines = 100; //!< start and end points are moved this far inside
    static constexpr int offset_from_crossing = 40; //!< crossing points are moved this far off a boundary
    static constexpr coord_t offset_dist_to_get_from_on_the_polygon_to_outside = 40;

    //! Where a travel leaves its start part or enters its end part.
    class Crossing
    {
    public:
        bool point_inside; //!< the anchor lies in a part of the inside boundary
        IntPoint in_or_mid; //!< inside end of the crossing, or the anchor when it is not inside
        IntPoint out; //!< outside end of the crossing
        Polygons dest_part; //!< the part holding the anchor
        std::optional<ConstPolygonRef> part_outline; //!< its outline in the inside boundary
        const Polygons& boundary_inside;
        const LocToLineGrid& grid_inside;
        IntPoint anchor;
        size_t part_index;

        Crossing(const IntPoint& anchor, bool point_inside, size_t part_index, std::optional<ConstPolygonRef> part_outline, const Polygons& boundary_inside, const LocToLineGrid& grid_inside);

        //! The inside end of the crossing: the point of the part's outline best placed towards \p close_to, moved 40 inside.
        void findCrossingInOrMid(const PartsView& parts_inside, const IntPoint& close_to);

        //! The outside end of the crossing; false when it stays too long and obstacles must not be crossed.
        bool findOutside(const Polygons& outside, const IntPoint& close_to, bool fail_on_unavoidable_obstacles, Comb& comb);

    private:
        //! The best short pair (part outline point, outside boundary point) near the travel.
        std::optional<std::pair<ClosestPolygonPoint, ClosestPolygonPoint>> bestOutsideCrossing(const Polygons& outside, ConstPolygonRef from, const IntPoint& estimated_start, const IntPoint& estimated_end, Comb& comb);
    };

    const SliceDataStorage& storage;
    const int layer_nr;
    const coord_t boundary_offset;
    const coord_t max_move_inside_dist2;
    const coord_t travel_avoid_distance;
    const coord_t inside_to_outside_offset;
    const coord_t max_crossing_length2;
    const bool usable;

    Polygons boundary_inside;
    Polygons boundary_inside_preferred;
    PartsView parts_inside;
    PartsView parts_inside_preferred;
    //! Per polygon of boundary_inside (and of the preferred boundary), the part that holds it.
    std::vector<size_t> part_by_polygon_inside;
    std::vector<size_t> part_by_polygon_inside_preferred;
    std::unique_ptr<LocToLineGrid> grid_inside;
    std::unique_ptr<LocToLineGrid> grid_inside_preferred;

    // Built only when a travel of the layer leaves its part.
    LazyInitialization<Polygons> outside_boundary; //!< layer outlines grown by the travel avoid distance
    LazyInitialization<Polygons> model_outline; //!< layer outlines without support and prime tower
    LazyInitialization<std::unique_ptr<LocToLineGrid>> outside_grid;
    LazyInitialization<std::unique_ptr<LocToLineGrid>> model_outline_grid;

    const coord_t pull_in_distance;

    Polygons computeOutsideBoundary() const;
    std::unique_ptr<LocToLineGrid> makeOutsideGrid(const Polygons& polygons) const;

    /*!
     * Moves a point flagged inside to 100 microns inside the minimum boundary.
     * \return the polygon index in that boundary, or NO_INDEX when the point
     * was not flagged or lies too far outside.
     */
    unsigned int moveInside(bool is_inside, IntPoint& point);

    //! Per polygon index, the first part of \p parts that holds it, or no_part.
    static std::vector<size_t> partsByPolygon(const PartsView& parts, size_t polygon_count);

    //! The part holding polygon \p poly_idx (from partsByPolygon), or no_part.
    static size_t partOf(const std::vector<size_t>& part_by_polygon, unsigned int poly_idx);

    //! The points of \p input, each inner one pulled into the preferred boundary where that works.
    void pullLegInside(const CombLeg& input, CombLeg& output) const;
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_COMB_H
