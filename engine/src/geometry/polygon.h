// Polygon class family: ConstPolygonRef, PolygonRef, Polygon, Polygons, PolygonsPart and PartsView.
#pragma once

#include "geometry/intpoint.h"

#include <polyclipping/clipper.hpp>

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace plyra
{

class Polygons;
class PolygonRef;
class PolygonsPart;
class PartsView;

/*!
 * A read-only handle on one path that lives elsewhere (in a Polygons or a
 * Polygon). It owns nothing and holds a single pointer, so it is cheap to pass
 * by value. It stays valid only while the path stays where it is: appending
 * paths to a Polygons or removing one from it may move the paths.
 *
 * Read as a polygon the path is closed implicitly (the last point connects to
 * the first, which is not repeated); read as a polyline it is open.
 */
class ConstPolygonRef
{
    friend class Polygons;
    friend class PolygonRef;
    friend class Polygon;

protected:
    // Not const, so that PolygonRef can share the member; this class itself
    // never changes the path through it.
    ClipperLib::Path* path;

public:
    ConstPolygonRef(const ClipperLib::Path& polygon) : path(const_cast<ClipperLib::Path*>(&polygon)) {}
    ConstPolygonRef() = delete;
    virtual ~ConstPolygonRef() {}

    size_t size() const { return path->size(); }
    bool empty() const { return path->empty(); }
    const IntPoint& operator[](size_t index) const { return (*path)[index]; }
    const ClipperLib::Path& operator*() const { return *path; }
    const ClipperLib::Path* operator->() const { return path; }
    ClipperLib::Path::const_iterator begin() const { return path->begin(); }
    ClipperLib::Path::const_iterator end() const { return path->end(); }
    const IntPoint& front() const { return path->front(); }
    const IntPoint& back() const { return path->back(); }

    //! Signed area in square microns: positive for counter-clockwise outlines, negative for holes.
    double area() const;

    //! Sum of the truncated segment lengths without the closing segment; 0 below two points.
    coord_t polylineLength() const;

    /*!
     * Whether the closed length (closing segment first, then the others) stays
     * below \p check_length. Stops adding as soon as the sum reaches it.
     */
    bool shorterThan(coord_t check_length) const;

    /*!
     * The area centroid. A polygon without area has no centroid; for it the
     * mean of its points is returned instead (the origin for an empty path),
     * so degenerate slivers still give a point on themselves.
     */
    IntPoint centerOfMass() const;

    /*!
     * The outline grown (positive \p distance) or shrunk by \p distance microns,
     * taken alone without a preceding union. Distance 0 gives one unchanged copy.
     */
    Polygons offset(int distance, ClipperLib::JoinType join_type = ClipperLib::jtMiter, double miter_limit = 1.2) const;

    /*!
     * The nearest point of the closed outline to \p from. Fills \p closest and
     * the indices of the two vertices of the segment it lies on; returns the
     * distance (truncated). Among equal distances the candidate met first
     * stays. An empty path leaves the outputs untouched.
     */
    coord_t closestPointTo(const IntPoint& from, IntPoint& closest, size_t& vertex_a, size_t& vertex_b) const;

    //! Appends every pair of consecutive points as a two-point path to \p result.
    void splitPolylineIntoSegments(Polygons& result) const;

    /*!
     * Fills the empty path \p result with this polygon minus its small zigzag
     * vertices: a vertex goes when its outgoing segment is at most
     * \p remove_length long and both neighbours bend back sharply.
     */
    void smooth(int remove_length, PolygonRef result) const;

    /*!
     * Fills the empty path \p result with this polygon, its sharp inward
     * corners (sharper than \p angle degrees) cut off by a shortcut of
     * \p shortcut_length microns.
     */
    void smoothOutward(double angle, int shortcut_length, PolygonRef result) const;
};

/*!
 * A handle on one path that may change it. Like ConstPolygonRef it owns
 * nothing; assigning one handle to another rebinds it, it does not copy points.
 */
class PolygonRef : public ConstPolygonRef
{
public:
    PolygonRef(ClipperLib::Path& polygon) : ConstPolygonRef(polygon) {}
    PolygonRef(const PolygonRef& other) = default;
    PolygonRef& operator=(const PolygonRef& other) = default;
    PolygonRef() = delete;
    ~PolygonRef() override {}

    IntPoint& operator[](size_t index) { return (*path)[index]; }
    const IntPoint& operator[](size_t index) const { return (*path)[index]; }
    ClipperLib::Path& operator*() { return *path; }
    const ClipperLib::Path& operator*() const { return *path; }
    ClipperLib::Path* operator->() { return path; }
    const ClipperLib::Path* operator->() const { return path; }
    ClipperLib::Path::iterator begin() { return path->begin(); }
    ClipperLib::Path::iterator end() { return path->end(); }
    ClipperLib::Path::const_iterator begin() const { return path->begin(); }
    ClipperLib::Path::const_iterator end() const { return path->end(); }
    IntPoint& front() { return path->front(); }
    IntPoint& back() { return path->back(); }
    const IntPoint& front() const { return path->front(); }
    const IntPoint& back() const { return path->back(); }

    //! Appends one point.
    void add(const IntPoint& point) { path->push_back(point); }
    // The container-style spellings let generic code treat a path and a line alike.
    void push_back(const IntPoint& point) { path->push_back(point); }
    template<typename... Args>
    void emplace_back(Args&&... args) { path->emplace_back(std::forward<Args>(args)...); }
    void pop_back() { path->pop_back(); }
    ClipperLib::Path::iterator insert(ClipperLib::Path::const_iterator position, const IntPoint& point) { return path->insert(position, point); }
    //! Removes the point at \p index, keeping the order of the others.
    void remove(size_t index) { path->erase(path->begin() + static_cast<std::ptrdiff_t>(index)); }
    void clear() { path->clear(); }
    void reserve(size_t count) { path->reserve(count); }
    void resize(size_t count) { path->resize(count); }
    //! Reverses the order of the points (and so the orientation).
    void reverse();

    /*!
     * Single-pass simplification of this path: drops vertices closer than the
     * smallest segment to their predecessor and vertices that move the outline
     * by less than the allowed error. Both limits are given squared.
     */
    void simplify(coord_t smallest_line_segment_squared, coord_t allowed_error_distance_squared, bool processing_polylines = false);

    /*!
     * Removes vertices on a nearly straight line or forming a nearly full spike:
     * those whose corner angle is within \p max_deviation_angle (radians) of 0 or π.
     * Stops once fewer than 4 points are left.
     */
    void removeColinearEdges(double max_deviation_angle);
};

/*!
 * A polygon that owns its path; its handle always points at that own path.
 * Copying copies the points, moving takes them over.
 */
class Polygon : public PolygonRef
{
    ClipperLib::Path poly;

public:
    Polygon() : PolygonRef(poly) {}
    Polygon(const Polygon& other) : PolygonRef(poly), poly(*other.path) {}
    Polygon(Polygon&& other) noexcept : PolygonRef(poly), poly(std::move(other.poly)) {}
    //! A copy of the points of any path.
    Polygon(const ConstPolygonRef& other) : PolygonRef(poly), poly(*other.path) {}
    Polygon(ClipperLib::Path points) : PolygonRef(poly), poly(std::move(points)) {}
    Polygon(std::initializer_list<IntPoint> points) : PolygonRef(poly), poly(points) {}
    ~Polygon() override {}

    Polygon& operator=(const Polygon& other)
    {
        poly = *other.path;
        return *this;
    }
    Polygon& operator=(Polygon&& other) noexcept
    {
        poly = std::move(other.poly);
        return *this;
    }
    Polygon& operator=(const ConstPolygonRef& other)
    {
        if (other.path != &poly)
        {
            poly = *other.path;
        }
        return *this;
    }
};

/*!
 * A set of paths held by value: closed outlines (counter-clockwise, positive
 * area), holes (clockwise, negative area) or open polylines. Nothing is stored
 * about which reading applies; the operation that is called decides.
 *
 * Boolean operations, offsets and queries return new sets and build their own
 * clipping objects, so concurrent read-only use of one set is safe. They raise
 * GeometryError for coordinates beyond the clipping library's range.
 */
class Polygons
{
    friend class ConstPolygonRef;
    friend class PolygonsPart;
    friend class PartsView;

protected:
    ClipperLib::Paths paths;

public:
    Polygons() = default;
    Polygons(const Polygons& other) = default;
    //! Takes over the whole list and leaves \p other empty.
    Polygons(Polygons&& other) noexcept : paths(std::move(other.paths)) { other.paths.clear(); }
    explicit Polygons(ClipperLib::Paths paths) : paths(std::move(paths)) {}
    virtual ~Polygons() = default;

    Polygons& operator=(const Polygons& other) = default;
    //! Takes over the whole list and leaves \p other empty.
    Polygons& operator=(Polygons&& other) noexcept
    {
        if (this != &other)
        {
            paths = std::move(other.paths);
            other.paths.clear();
        }
        return *this;
    }

    size_t size() const { return paths.size(); }
    bool empty() const { return paths.empty(); }
    //! Whether both hold the same paths, point for point and in the same order.
    bool samePaths(const Polygons& other) const { return paths == other.paths; }
    //! The points of all paths together.
    size_t pointCount() const
    {
        size_t count = 0;
        for (const ClipperLib::Path& path : paths)
        {
            count += path.size();
        }
        return count;
    }
    PolygonRef operator[](size_t index) { return PolygonRef(paths[index]); }
    ConstPolygonRef operator[](size_t index) const { return ConstPolygonRef(paths[index]); }
    ConstPolygonRef constPathAt(size_t index) const { return ConstPolygonRef(paths[index]); }
    PolygonRef back() { return PolygonRef(paths.back()); }
    ConstPolygonRef back() const { return ConstPolygonRef(paths.back()); }
    ClipperLib::Paths::iterator begin() { return paths.begin(); }
    ClipperLib::Paths::iterator end() { return paths.end(); }
    ClipperLib::Paths::const_iterator begin() const { return paths.begin(); }
    ClipperLib::Paths::const_iterator end() const { return paths.end(); }

    //! Appends a copy of one path.
    void add(ConstPolygonRef polygon) { paths.push_back(*polygon.path); }
    //! Appends copies of all paths of \p other, in their order.
    void add(const Polygons& other);
    //! Container-style spelling of add(ConstPolygonRef), for generic code.
    void push_back(ConstPolygonRef polygon) { add(polygon); }
    //! Appends an empty path and returns a handle on it.
    PolygonRef newPoly();
    /*!
     * Removes the path at \p index by moving the last path into its slot; the
     * order of the other paths is not kept. Walking loops step back one index
     * so that the moved path is examined in the same slot.
     */
    void remove(size_t index);
    void clear() { paths.clear(); }
    void reserve(size_t count) { paths.reserve(count); }

    // ---- Boolean operations (even-odd unless stated) ----

    //! This set minus \p other; always one clipping pass, also for empty inputs.
    Polygons difference(const Polygons& other) const;
    //! The common area; empty without a clipping pass when either side is empty.
    Polygons intersection(const Polygons& other) const;
    /*!
     * The union with \p other under \p fill_type. A single path against an
     * empty set passes through untouched (not normalised, not resolved).
     */
    Polygons unionPolygons(const Polygons& other, ClipperLib::PolyFillType fill_type = ClipperLib::pftNonZero) const;
    //! This set merged with itself under the non-zero rule; one path comes back unchanged.
    Polygons unionPolygons() const;
    //! This set merged with itself under the even-odd rule; always normalised.
    Polygons unionEvenOdd() const;

    // ---- Offsets (arc tolerance 10 microns) ----

    //! The area grown (positive) or shrunk by \p distance microns, after a union. Distance 0 copies.
    Polygons offset(int distance, ClipperLib::JoinType join_type = ClipperLib::jtMiter, double miter_limit = 1.2) const;
    /*!
     * offset() of an area whose union is already at hand: call it on what
     * unionPolygons() returned for the area, and it gives exactly what
     * offset() of the area gives (which unites it first), without uniting it
     * again. For one area offset by many distances. A distance of 0 returns
     * the united area, where offset() returns the area as it was.
     */
    Polygons offsetUnited(int distance, ClipperLib::JoinType join_type = ClipperLib::jtMiter, double miter_limit = 1.2) const;
    //! Areas around the paths read as open polylines: miter joins, square ends.
    Polygons offsetPolylines(int distance) const;

    // ---- Open-line clipping ----

    /*!
     * The parts of the open \p polylines inside this area. With \p restitch
     * the pieces are joined again; closed loops come back as polylines whose
     * last point repeats the first.
     */
    Polygons intersectionPolyLines(const Polygons& polylines, bool restitch = true) const;
    //! Every polyline cut into its two-point segments.
    Polygons splitPolylinesIntoSegments() const;

    // ---- Queries ----

    /*!
     * Whether \p point lies in the area: on any path's boundary gives
     * \p border_result at once, otherwise an odd number of containing paths.
     */
    bool inside(const IntPoint& point, bool border_result = false) const;
    //! Sum of the signed areas of all paths (square microns).
    double area() const;
    //! Sum over paths of the closed length.
    coord_t polygonLength() const;
    //! Sum over paths of the open length.
    coord_t polyLineLength() const;

    // ---- Parts and nesting ----

    //! The parts (outline first, then its holes); the parts of islands come before their surroundings.
    std::vector<PolygonsPart> splitIntoParts(bool union_all = false) const;
    //! Reorders this set's paths by part and returns the index view over this set.
    PartsView splitIntoPartsView();
    //! Entry d holds the contours at nesting depth d.
    std::vector<Polygons> sortByNesting() const;
    //! Only the outer outlines.
    Polygons getOutsidePolygons() const;
    //! Outlines and the holes that contain something.
    Polygons removeEmptyHoles() const;
    //! The childless holes of the outer outlines.
    Polygons getEmptyHoles() const;

    // ---- In-place clean-up ----

    /*!
     * Removes paths whose area is below \p min_area_size (mm²). Without
     * \p remove_holes a small hole goes only when it lies inside a removed
     * small outline. The order of the paths is not kept.
     */
    void removeSmallAreas(double min_area_size, bool remove_holes = false);
    //! Removes vertices where a path turns straight back or repeats a point.
    void removeDegenerateVerts(bool for_polyline = false);
    //! PolygonRef::removeColinearEdges on every path; paths left below 3 points go.
    void removeColinearEdges(double max_deviation_angle);
    //! Replaces every path of 4 or more points by its walk of strict left turns.
    void makeConvex();

    // ---- Derived shapes ----

    //! A closed approximation of the hull (concavities narrower than ~200 mm closed), grown by \p extra_outset.
    Polygons approxConvexHull(int extra_outset = 0) const;
    //! The ring between the offsets by \p outer_offset and by −\p inner_offset.
    Polygons tubeShape(int inner_offset, int outer_offset) const;

    // ---- Simplification ----

    /*!
     * PolygonRef::simplify on every path with both limits squared; paths left
     * with fewer than 3 points (2 for polylines) are removed.
     */
    void simplify(int smallest_line_segment, int allowed_error_distance, bool processing_polylines);
    void simplify(int smallest_line_segment = 10, int allowed_error_distance = 5);

    // ---- Smoothing ----

    //! A new set with small zigzag vertices removed.
    Polygons smooth(int remove_length) const;
    //! A new set with inward corners sharper than \p angle degrees cut off by shortcuts.
    Polygons smoothOutward(double angle, int shortcut_length) const;
};

/*!
 * One part of an area: the first path is its outline, every further path one
 * of its holes.
 */
class PolygonsPart : public Polygons
{
public:
    PolygonsPart() = default;
    explicit PolygonsPart(Polygons polygons) : Polygons(std::move(polygons)) {}
};

/*!
 * The parts of one Polygons as path indices: one entry per part, each the
 * ordered indices of its paths (outline first, then its holes). It refers to
 * that Polygons and does not own it.
 */
class PartsView : public std::vector<std::vector<unsigned int>>
{
public:
    Polygons& polygons;

    explicit PartsView(Polygons& polygons) : polygons(polygons) {}

    /*!
     * A new set with the paths of part \p part_idx, outline first. The index
     * −1 (and any other index without a part) gives an empty set.
     */
    PolygonsPart assemblePart(size_t part_idx) const;
};

} // namespace plyra
