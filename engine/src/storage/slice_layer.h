// SkinPart, SliceLayerPart and SliceLayer: the per-layer records of a mesh
// storage that the pipeline fills and the G-code writer reads.
#pragma once

#include "plan/skin_position_type.h"
#include "layers/top_surface.h"
#include "geometry/aabb.h"
#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <optional>
#include <utility>
#include <vector>

namespace plyra
{

//! One skin region of a layer part.
class SkinPart
{
public:
    PolygonsPart outline; //!< the skin region
    Polygons skin_fill; //!< skin that is neither roofing nor flooring
    Polygons roofing_fill; //!< top-surface skin
    Polygons flooring_fill; //!< bottom-surface skin
    Polygons initial_top_fill; //!< the part of skin_fill over infill on the initial top layers
    std::vector<Polygons> insets; //!< the skin insets
    Polygons inner_infill; //!< inside the last skin inset, or the outline
    int skin_kind = 0; //!< 0 top, 1 bottom, 2 top with roofing, 3 bottom with flooring
};

//! One connected area of a mesh layer with its walls, skins and infill.
class SliceLayerPart
{
public:
    AABB bounding_box; //!< of the expand lines, or of the outline
    PolygonsPart outline; //!< outer contour first, then its holes
    Polygons print_outline; //!< used for print order and travel; set by the walls
    Polygons fixed_wall_inner_area; //!< inside the fixed-width outer wall
    Polygons expand_lines; //!< closed expand lines around the part
    Polygons expand_wall_lines; //!< simplified copy of expand_lines
    Polygons expand_outer_area; //!< inside the last non-empty expand line
    Polygons spiral_wall;
    Polygons inner_area; //!< inside the walls: where skin and infill go
    std::vector<SkinPart> skin_parts;
    std::vector<VariableWidthLines> wall_toolpaths; //!< one list per wall index, outside inward
    std::vector<VariableWidthLines> infill_walls; //!< walls around the infill area
    std::vector<Polygons> insets; //!< classic walls, outermost first
    std::vector<float> inset_line_widths; //!< line width (microns) of each entry of insets
    bool variable_wall_width_used = false;
    int infill_wall_count = 0;
    Polygons infill_area; //!< inner area minus skin
    std::optional<Polygons> infill_area_own; //!< the part's own infill area, when one was set
    //! [density step][count of combined layers]: infill areas.
    std::vector<std::vector<Polygons>> infill_area_per_combine_per_density;
    //! Spaghetti infill delivered to this part: filling area and volume (mm³).
    std::vector<std::pair<Polygons, double>> spaghetti_volumes;

    /*!
     * Turns the classic walls into wall_toolpaths (one closed line per
     * polygon, one list per wall, even for a wall without polygons) and sets
     * inner_area to the last wall shrunk by half its width. Nothing happens
     * without insets.
     */
    void setWallToolpathsFromInsets();

    /*!
     * Puts insets[0] (the fixed-width outer wall) in front of wall_toolpaths
     * as wall 0 and renumbers the lines of the later lists. Nothing happens
     * without insets.
     */
    void prependFixedOuterWall();

    //! ROOFING or FLOORING when the walls enclose only that kind of skin, else OTHER.
    SkinPositionType getInsideWallsKind() const;

    //! infill_area_own when it is set, else infill_area.
    const Polygons& getOwnInfillArea() const;
};

//! The per-layer data the G-code writer keeps: the seam points of the layer's outer walls.
class SeamTrack
{
public:
    std::vector<IntPoint> points;

    void append(const IntPoint& point)
    {
        points.push_back(point);
    }
};

//! One layer of one mesh storage.
class SliceLayer
{
public:
    int print_z = 0; //!< height of the layer's top as printed (microns)
    int thickness = 0; //!< microns
    std::vector<SliceLayerPart> parts;
    Polygons open_polylines;
    SeamTrack seam_track;
    TopSurface top_surface;

    //! Copies of the parts' outlines: only the outer contour of each with external_polys_only, else every path of print_outline.
    Polygons getOutlines(bool external_polys_only = false) const;
    //! As above, appended to result; no union is made.
    void getOutlines(Polygons& result, bool external_polys_only = false) const;

    //! Appends every path of every part's expand_outer_area.
    void getExpandOuterAreas(Polygons& result) const;

    //! Appends per part its second wall, its only wall, or (without walls) its outline.
    void getSecondOrInnermostWalls(Polygons& result) const;
};

} // namespace plyra
