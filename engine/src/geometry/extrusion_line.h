// ExtrusionLine and VariableWidthLines: lines whose extrusion width varies along them.
#pragma once

#include "geometry/extrusion_junction.h"
#include "geometry/polygon.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace plyra
{

/*!
 * One variable-width wall line: its junctions in print order plus what the
 * wall order, seam choice and layer plan need to know about it.
 */
struct ExtrusionLine
{
    //! Wall index, 0 for the outermost wall; lines made from a plain polygon carry the largest value.
    size_t inset_idx;
    //! The single middle bead of an odd bead count; stitching may join such lines in either direction.
    bool is_odd;
    //! The last junction connects to the first.
    bool is_closed;
    //! Set on lines the layer plan makes from a plain polygon; copied with the line and not read here.
    bool from_polygon;
    std::vector<ExtrusionJunction> junctions;
    //! Area value the small-inner-wall rule compares with when the line is open (0 as the wall computation leaves open lines).
    double area_open;
    //! Area value for closed lines: the absolute area enclosed by the junction positions, set by the wall computation.
    double area_closed;
    //! Junction at which printing starts, chosen by the seam pass; −1 while none is chosen.
    int seam_index;

    ExtrusionLine(size_t inset_idx, bool is_odd)
        : inset_idx(inset_idx), is_odd(is_odd), is_closed(false), from_polygon(false), area_open(0.0), area_closed(0.0), seam_index(-1)
    {
    }
    ExtrusionLine() : ExtrusionLine(0, false) {}
    ExtrusionLine(const ExtrusionLine& other) = default;
    ExtrusionLine(ExtrusionLine&& other) = default;
    //! Copies every field.
    ExtrusionLine& operator=(const ExtrusionLine& other) = default;
    //! Takes over the junction list.
    ExtrusionLine& operator=(ExtrusionLine&& other) = default;

    size_t size() const { return junctions.size(); }
    bool empty() const { return junctions.empty(); }
    ExtrusionJunction& operator[](size_t index) { return junctions[index]; }
    const ExtrusionJunction& operator[](size_t index) const { return junctions[index]; }
    ExtrusionJunction& front() { return junctions.front(); }
    const ExtrusionJunction& front() const { return junctions.front(); }
    ExtrusionJunction& back() { return junctions.back(); }
    const ExtrusionJunction& back() const { return junctions.back(); }
    std::vector<ExtrusionJunction>::iterator begin() { return junctions.begin(); }
    std::vector<ExtrusionJunction>::iterator end() { return junctions.end(); }
    std::vector<ExtrusionJunction>::const_iterator begin() const { return junctions.begin(); }
    std::vector<ExtrusionJunction>::const_iterator end() const { return junctions.end(); }
    void push_back(const ExtrusionJunction& junction) { junctions.push_back(junction); }
    template<typename... Args>
    void emplace_back(Args&&... args) { junctions.emplace_back(std::forward<Args>(args)...); }
    //! Reverses the order of the junctions.
    void reverse();

    /*!
     * Sum of the truncated segment lengths between consecutive junctions, plus
     * the closing segment when is_closed is set; 0 without junctions.
     */
    coord_t getLength() const;

    /*!
     * Whether the length counted with the closing segment (also for open
     * lines) stays below \p check_length; stops once the sum reaches it.
     */
    bool isShorterThan(coord_t check_length) const;

    //! The junction positions in order as a polygon; widths and indices are dropped.
    Polygon toPolygon() const;
};

//! The lines of one wall index.
using VariableWidthLines = std::vector<ExtrusionLine>;

} // namespace plyra
