// Weaver and the wire-frame model it builds: sampled outlines every
// wireframe_height, the zig-zag connections between them, the concentric
// roofs and floors of horizontal parts, and the bottom.
#pragma once

#include "geometry/point3.h"
#include "geometry/polygon.h"
#include "settings/settings_base.h"

#include <vector>

namespace plyra
{

class MeshGroup;

//! What one wire of a connection does on its way to its end point.
enum class WeaveSegmentType : int
{
    UP = 0, //!< from the lower outline up to the upper one, through the air
    DOWN = 1, //!< from the upper outline back down to the lower one
    FLAT = 2, //!< along an outline at one height
    MOVE = 3, //!< a travel, nothing extruded
    DOWN_AND_FLAT = 4, //!< a collapsed roof wire: nothing of its own is printed
};

struct WeaveConnectionSegment
{
    Point3 to; //!< end of the wire, microns
    WeaveSegmentType segment_type;

    WeaveConnectionSegment(const Point3& to, WeaveSegmentType segment_type)
        : to(to)
        , segment_type(segment_type)
    {
    }
};

//! The wires of one supported path: they start at from and zig-zag up and down.
struct WeaveConnectionPart
{
    Point3 from; //!< start of the first wire
    std::vector<WeaveConnectionSegment> segments;
    int supported_index = 0; //!< index of the supported path this part belongs to
};

//! The wires between a lower outline at z0 and the upper chains at z1.
struct WeaveConnection
{
    int z0 = -1; //!< height of the lower outline, microns
    int z1 = -1; //!< height of the upper outline, microns
    std::vector<WeaveConnectionPart> connections;
    Polygons supported; //!< the upper outline as chains of sampled points
};

//! One concentric ring of a flat fill: a flat connection (z0 equals z1).
struct WeaveRoofPart : WeaveConnection
{
};

//! The flat fill of a horizontal area.
struct WeaveRoof
{
    std::vector<WeaveRoofPart> roof_insets; //!< the rings, outermost first
    Polygons roof_outlines; //!< the filled areas
};

/*!
 * One sampled outline with the wires up to it and the roofs and floors on
 * it. Its heights are relative to the layer below the first connected
 * layer, except z0 of the first layer (the bottom's own height).
 */
struct WeaveLayer : WeaveConnection
{
    WeaveRoof roofs;
};

//! The whole wire frame of a mesh group.
struct WeaveModel
{
    MeshGroup* meshgroup = nullptr; //!< not owned
    WeaveRoof bottom_infill; //!< flat fill of the lowest outlines
    Polygons bottom_outline; //!< outlines of the lowest non-empty layer
    int z_bottom = 0; //!< that layer's height, microns
    std::vector<WeaveLayer> layers;
};

/*!
 * Builds the wire frame of a mesh group. Holds no values of its own: its
 * settings are read once, at construction, from its parent.
 */
class Weaver : public SettingsMessenger, NoCopy
{
public:
    coord_t initial_layer_thickness; //!< "layer_height_0"
    coord_t connection_height; //!< "wireframe_height": vertical distance of the sampled outlines
    coord_t extrusion_width; //!< "wall_line_width_x"
    coord_t roof_inset; //!< "wireframe_roof_inset": distance of the rings of a flat fill
    coord_t nozzle_outer_diameter; //!< "machine_nozzle_tip_outer_diameter"
    double nozzle_expansion_angle; //!< "machine_nozzle_expansion_angle", radians
    coord_t nozzle_clearance; //!< "wireframe_nozzle_clearance"
    coord_t nozzle_top_diameter; //!< width of the nozzle one connection height above its tip: the spacing of sampled points
    WeaveModel wire_frame;

    explicit Weaver(SettingsBaseVirtual* settings_base);

    /*!
     * Slices the group every connection_height, and once more just under
     * its top, and weaves the frame into wire_frame. A group without
     * outlines gives an empty frame.
     *
     * \return false, after one error line naming the setting, when the
     * settings cannot make a frame (a connection height or roof inset of 0 or
     * less, no layer at all, a nozzle top of no width) or the frame would
     * leave out outlines of the model too short to weave (only the last
     * slice of a part that narrows over woven outlines may be); wire_frame
     * is then left empty and nothing should be printed
     */
    bool weave(MeshGroup* meshgroup);

    /*!
     * Samples each polygon every nozzle_top_diameter along its outline,
     * starting at the vertex nearest to start_point, into one chain of
     * result; each next polygon starts near the last chain's end. A polygon
     * too short for two points gets no chain; its index goes to \p dropped.
     */
    void chainify(const Polygons& polygons, IntPoint start_point, Polygons& result, std::vector<size_t>* dropped = nullptr) const;

    /*!
     * Wires from the lower polygons at z0 up to every point of the upper
     * chains at z1 and back down, one part per upper chain: an UP segment
     * per point, a DOWN segment between two of them.
     */
    void connect(const Polygons& lower, int z0, const Polygons& upper, int z1, WeaveConnection& result) const;

    /*!
     * The flat fill of supporting where nothing is to be supported above
     * it: rings roof_inset apart, from the outline inward.
     */
    void createRoofs(const Polygons& supporting, const Polygons& to_be_supported, int z, WeaveRoof& roof) const;

    /*!
     * The flat fill of to_be_supported beyond supporting (an overhang): rings
     * roof_inset apart, from supporting outward.
     */
    void createFloors(const Polygons& supporting, const Polygons& to_be_supported, int z, WeaveRoof& roof) const;

    /*!
     * Replaces runs of ring wires shorter than extrusion_width by one travel
     * (MOVE) and one DOWN_AND_FLAT segment; short wires at the end of a part
     * are dropped.
     */
    void collapseShortSegmentPairs(WeaveRoofPart& inset) const;

    /*!
     * The polygons, in order, that equal no excluded polygon: same number of
     * points, and every point equal when the excluded polygon is read from
     * its point nearest to the polygon's first point. Empty polygons stay.
     */
    static Polygons excludeMatchingPolygons(const Polygons& polygons, const Polygons& excluded);

private:
    //! The most rings a flat fill of area can have; bounds the ring loops whatever Clipper returns.
    std::size_t maxRingCount(const Polygons& area) const;
};

} // namespace plyra
