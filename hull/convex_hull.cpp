#include <convexa/convex_hull.h>

#include <libqhullcpp/Qhull.h>
#include <libqhullcpp/QhullFacet.h>
#include <libqhullcpp/QhullFacetList.h>
#include <libqhullcpp/QhullFacetSet.h>
#include <libqhullcpp/QhullHyperplane.h>
#include <libqhullcpp/QhullVertex.h>
#include <libqhullcpp/QhullVertexSet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <tuple>
#include <new>
#include <stdexcept>
#include <vector>

namespace Kyt {

namespace {

using Vertex = std::array<float, 3>;
using Point = std::array<double, 3>;
using Triangle = std::array<int, 3>;

// Qhull vertex id to output vertex index, -1 for ids not met yet. Grows to
// the next power of two so that a long walk regrows it only a few times.
class VertexNumbering {
public:
    int& operator[](std::size_t id)
    {
        if (id >= m_index.size()) {
            std::size_t size = 1;
            while (size < id + 1)
                size *= 2;
            m_index.resize(size, -1);
        }
        return m_index[id];
    }

private:
    std::vector<int> m_index;
};

// True when the triangle a, b, c must be turned round to face along the
// facet's outward normal. Decided on the input points in double precision:
// far from the origin the single-precision corners of a small triangle are
// too coarse to tell which way it faces, and neighbouring triangles would
// then disagree.
bool facesInward(const Point& a, const Point& b, const Point& c, const double* normal)
{
    const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double e2[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    const double nx = e1[1] * e2[2] - e1[2] * e2[1];
    const double ny = e1[2] * e2[0] - e1[0] * e2[2];
    const double nz = e1[0] * e2[1] - e1[1] * e2[0];
    double d = ny * normal[1] + nx * normal[0];
    d += nz * normal[2];
    return d < 0;
}

// Qhull keeps what it has to say (errors, and precision warnings such as
// QH7089 for a narrow hull) as a message that its object prints to standard
// error when it goes. A library has no business writing there: the message
// is dropped before the object goes, however the call ends.
class QhullMessageDrop {
public:
    explicit QhullMessageDrop(orgQhull::Qhull& qhull) : m_qhull(qhull) {}
    ~QhullMessageDrop() { m_qhull.clearQhullMessage(); }
    QhullMessageDrop(const QhullMessageDrop&) = delete;
    QhullMessageDrop& operator=(const QhullMessageDrop&) = delete;

private:
    orgQhull::Qhull& m_qhull;
};

// Whether the single-precision vertices still span a solid: at least four
// distinct points, not all on one plane. Far from the origin (a unit cube at
// 3e7) or at tiny sizes (1e-100) the rounding can fold a good hull into a
// point, a line or a plane, and its triangles into nothing.
bool spansASolid(const std::vector<Vertex>& vertices)
{
    if (vertices.size() < 4)
        return false;
    // Differences and products of floats widened to double: the span is
    // measured against the hull's own extent, so any scale works.
    const auto at = [&](std::size_t i) {
        return Point{double(vertices[i][0]), double(vertices[i][1]), double(vertices[i][2])};
    };
    const auto minus = [](const Point& a, const Point& b) { return Point{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto dot = [](const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto cross = [](const Point& a, const Point& b) {
        return Point{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const Point origin = at(0);
    // The farthest vertex from the first, the farthest from that line, the
    // farthest from that plane.
    std::size_t far1 = 0;
    double best = 0.0;
    for (std::size_t i = 1; i < vertices.size(); ++i) {
        const Point d = minus(at(i), origin);
        if (dot(d, d) > best) {
            best = dot(d, d);
            far1 = i;
        }
    }
    if (best == 0.0 || !std::isfinite(best))
        return false;
    const double extent = std::sqrt(best);
    const Point axis = minus(at(far1), origin);
    Point normal{0.0, 0.0, 0.0};
    best = 0.0;
    for (std::size_t i = 1; i < vertices.size(); ++i) {
        const Point n = cross(axis, minus(at(i), origin));
        if (dot(n, n) > best) {
            best = dot(n, n);
            normal = n;
        }
    }
    // Relative to the extent: a sine of 1e-9 is a line for all purposes.
    if (!(std::sqrt(best) > 1e-9 * extent * extent))
        return false;
    const double length = std::sqrt(best);
    double height = 0.0;
    for (std::size_t i = 1; i < vertices.size(); ++i)
        height = std::max(height, std::fabs(dot(normal, minus(at(i), origin))) / length);
    return height > 1e-9 * extent;
}

// Whether the triangle a, b, c of single-precision corners has no area.
// Worked in double, where the products of two differences of floats neither
// overflow nor underflow.
bool hasNoArea(const Vertex& a, const Vertex& b, const Vertex& c)
{
    const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    return e1[1] * e2[2] - e1[2] * e2[1] == 0.0 && e1[2] * e2[0] - e1[0] * e2[2] == 0.0 &&
           e1[0] * e2[1] - e1[1] * e2[0] == 0.0;
}

// Whether two vertices coincide or a triangle has no area. A hull built from
// single-precision points has neither but for Qhull's own rounding (a
// triangulated face may leave a triangle of no area); this is the last word
// on what is handed back as a success.
bool hasCollapsed(const std::vector<Vertex>& vertices, const std::vector<Triangle>& triangles)
{
    for (const Triangle& t : triangles)
        if (hasNoArea(vertices[std::size_t(t[0])], vertices[std::size_t(t[1])], vertices[std::size_t(t[2])]))
            return true;
    std::vector<Vertex> sorted(vertices);
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// Whether vertex, taken for no corner by the angles of its facets, truly
// adds nothing to the hull of the others (up to tolerance): it lies on the
// segment between two of its neighbours (a point on an edge), or its
// neighbours all lie on the plane of one of its facets (a point in a face).
// The angles alone also pass a corner where the surface curves gently, one
// that would be left standing outside the hull.
bool addsNothing(const orgQhull::QhullVertex& vertex, const orgQhull::QhullFacetSet& facets, double tolerance)
{
    const double* v = vertex.point().coordinates();
    std::vector<const double*> link;
    for (const orgQhull::QhullFacet& facet : facets)
        for (const orgQhull::QhullVertex& other : facet.vertices())
            if (other.id() != vertex.id())
                link.push_back(other.point().coordinates());
    if (!facets.isEmpty()) {
        const orgQhull::QhullHyperplane plane = facets.first().hyperplane();
        const double* n = plane.coordinates();
        const double offset = plane.offset();
        bool flat = true;
        for (const double* p : link)
            flat = flat && std::fabs(n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + offset) <= tolerance;
        if (flat)
            return true;
    }
    for (std::size_t i = 0; i < link.size(); ++i) {
        for (std::size_t j = i + 1; j < link.size(); ++j) {
            const double* a = link[i];
            const double* b = link[j];
            const Point ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const Point av{v[0] - a[0], v[1] - a[1], v[2] - a[2]};
            const double length = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
            if (!(length > 0.0))
                continue;
            const double t = (av[0] * ab[0] + av[1] * ab[1] + av[2] * ab[2]) / length;
            if (t <= 0.0 || t >= 1.0)
                continue;
            const Point off{av[0] - t * ab[0], av[1] - t * ab[1], av[2] - t * ab[2]};
            if (off[0] * off[0] + off[1] * off[1] + off[2] * off[2] <= tolerance * tolerance)
                return true;
        }
    }
    return false;
}

// How a hull that Qhull built without merging facets stands.
enum class Unmerged {
    Sound,     // all triangles, convex at every edge, every vertex a corner
    Redundant, // sound but for vertices that are no corners (on an edge or in a face)
    Unsound,   // not all triangles, or not convex: build it with merging
};

// Checks a hull built without merging: every facet a triangle, every edge
// convex (the corners of each neighbour on or below the facet's plane), and
// every vertex a corner, its facets' normals spanning all three directions.
// Fills corner (by Qhull point id) for the vertices that are corners.
Unmerged checkUnmerged(orgQhull::Qhull& qhull, std::vector<char>& corner)
{
    const double tolerance = std::max(10.0 * qhull.qh()->DISTround, 1e-13);
    for (orgQhull::QhullFacet facet = qhull.beginFacet(); facet != qhull.endFacet(); facet = facet.next()) {
        if (facet.vertices().count() != 3)
            return Unmerged::Unsound;
        const orgQhull::QhullHyperplane plane = facet.hyperplane();
        for (const orgQhull::QhullFacet& neighbour : facet.neighborFacets())
            for (const orgQhull::QhullVertex& vertex : neighbour.vertices())
                if (plane.distance(vertex.point()) > tolerance)
                    return Unmerged::Unsound;
    }
    qhull.defineVertexNeighborFacets();
    bool redundant = false;
    for (orgQhull::QhullVertex vertex = qhull.beginVertex(); vertex != qhull.endVertex(); vertex = vertex.next()) {
        // The normal farthest from the first, then the largest volume the
        // three make: a vertex on an edge has two normals (up to rounding),
        // one inside a face has one.
        const orgQhull::QhullFacetSet facets = vertex.neighborFacets();
        const double* n0 = nullptr;
        Point n1{0.0, 0.0, 0.0};
        double best = 0.0;
        for (const orgQhull::QhullFacet& facet : facets) {
            const double* n = facet.hyperplane().coordinates();
            if (!n0) {
                n0 = n;
                continue;
            }
            const Point c{n0[1] * n[2] - n0[2] * n[1], n0[2] * n[0] - n0[0] * n[2], n0[0] * n[1] - n0[1] * n[0]};
            const double size = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
            if (size > best) {
                best = size;
                n1 = c;
            }
        }
        double volume = 0.0;
        for (const orgQhull::QhullFacet& facet : facets) {
            const double* n = facet.hyperplane().coordinates();
            volume = std::max(volume, std::fabs(n1[0] * n[0] + n1[1] * n[1] + n1[2] * n[2]));
        }
        const int id = vertex.point().id();
        if (id < 0 || std::size_t(id) >= corner.size())
            return Unmerged::Unsound;
        corner[std::size_t(id)] = volume > 1e-10 || !addsNothing(vertex, facets, tolerance);
        redundant = redundant || !corner[std::size_t(id)];
    }
    return redundant ? Unmerged::Redundant : Unmerged::Sound;
}

// The indices of the first copy of each point (x, y, z triples), ascending,
// where copies are common; empty when they are not, or there are none. A
// triangle mesh lists each corner once for every triangle that has it (five
// or six times): a copy adds nothing to the hull, and, built without merging,
// copies of points that double precision puts on one plane only to within
// Qhull's tolerance (a turned fine cylinder) cost Qhull time out of
// proportion (six copies of each took it seventeen times as long). Whether
// copies are common is told by a sample of the points, taken at random
// (copies in a mesh lie at regular distances, which a sample at regular
// steps would always or never meet): a set without copies is not sorted.
std::vector<int> firstCopies(const std::vector<double>& coordinates)
{
    const std::size_t count = coordinates.size() / 3;
    const auto at = [&](int point) { return coordinates.data() + std::size_t(point) * 3; };
    // By position (-0.0 and 0.0 are one), then by index.
    const auto before = [&](int a, int b) {
        const double* p = at(a);
        const double* q = at(b);
        for (int k = 0; k < 3; ++k)
            if (p[k] != q[k])
                return p[k] < q[k];
        return a < b;
    };
    const auto same = [&](int a, int b) {
        const double* p = at(a);
        const double* q = at(b);
        return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
    };
    std::vector<int> kept;
    // Enough that copies of half the points show as some thirty pairs.
    const std::size_t sampled = std::max<std::size_t>(8192, std::size_t(16.0 * std::sqrt(double(count))));
    if (sampled < count) {
        std::vector<int> sample(sampled);
        std::uint64_t random = 0x9E3779B97F4A7C15ull;
        for (int& point : sample) {
            random = random * 6364136223846793005ull + 1442695040888963407ull;
            point = int((random >> 33) % count);
        }
        std::sort(sample.begin(), sample.end(), before);
        std::size_t pairs = 0;
        for (std::size_t i = 1; i < sample.size(); ++i)
            pairs += sample[i] != sample[i - 1] && same(sample[i], sample[i - 1]);
        if (pairs < 4)
            return kept;
    }
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), before);
    kept.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        if (i == 0 || !same(order[i], order[i - 1]))
            kept.push_back(order[i]);
    if (kept.size() == count) {
        kept.clear();
        return kept;
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Moves the points of rows (ascending) to the front of coordinates, in
// order, and drops the rest.
void keepRows(std::vector<double>& coordinates, const std::vector<int>& rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            coordinates[i * 3 + k] = coordinates[std::size_t(rows[i]) * 3 + k];
    coordinates.resize(rows.size() * 3);
}

// The points (x, y, z triples) that remain once those that lie in the
// convex hull of others on one plane of constant x, y or z, or of constant
// x + y, x - y (and so on: a plane at 45 degrees to two axes) are dropped: a
// point inside such a polygon or on one of its edges, and every copy of a
// point but the first. None of them is a corner of the hull. Many of them on
// one plane (a flat face of a model, the cap of an upright cylinder whose
// circle is finer than single precision's step: a ragged ring of points, most
// of them just inside it) cost Qhull time in the square of their number,
// merged or not; so does merging many corners of one such polygon. Only
// planes that a sample of the points meets more than once are looked at, so
// a cloud without such planes costs next to nothing. The indices of the
// points kept, ascending; empty when none is dropped. largestFlat: the most
// corners of one such polygon.
std::vector<int> pointsOffFlatInteriors(const std::vector<double>& coordinates, std::size_t& largestFlat)
{
    largestFlat = 0;
    const std::size_t count = coordinates.size() / 3;
    const auto at = [&](int point, int k) { return coordinates[std::size_t(point) * 3 + std::size_t(k)]; };
    // One point in so many is sampled. A plane is looked at when it seems
    // to hold a thousand points or more (fewer cost Qhull little), that is
    // when it holds its share of the sample and at least two.
    constexpr std::size_t kSample = 1024;
    constexpr std::size_t kPointsWorthALook = 1000;
    const std::size_t stride = std::max<std::size_t>(1, count / kSample);
    const std::size_t sampled = (count + stride - 1) / stride;
    const std::size_t hitsWorthALook =
        std::max<std::size_t>(2, (kPointsWorthALook * sampled + count - 1) / std::max<std::size_t>(count, 1));
    std::vector<double> sample;
    sample.reserve(sampled * 3);
    for (std::size_t i = 0; i < count; i += stride)
        sample.insert(sample.end(), coordinates.begin() + std::ptrdiff_t(i * 3), coordinates.begin() + std::ptrdiff_t(i * 3 + 3));
    std::vector<char> dropped;
    std::vector<double> planes;
    std::vector<std::vector<int>> onPlane;
    std::vector<int> distinct;
    std::vector<int> chain;
    std::vector<char> corner; // of the polygon at hand
    // The planes of one family are those of constant x[a] + sign * x[b]
    // (x[a] alone where b is -1); the polygon on each is seen along axis b
    // (along a alone), in the plane of axes u and v.
    struct Family {
        int a, b;
        double sign;
        int u, v;
    };
    static constexpr Family kFamilies[] = {
        {0, -1, 0.0, 1, 2}, {1, -1, 0.0, 2, 0}, {2, -1, 0.0, 0, 1},  {0, 1, 1.0, 0, 2}, {0, 1, -1.0, 0, 2},
        {1, 2, 1.0, 1, 0},  {1, 2, -1.0, 1, 0}, {0, 2, 1.0, 0, 1}, {0, 2, -1.0, 0, 1},
    };
    for (const Family& family : kFamilies) {
        // Exact for single-precision values.
        const auto key = [&](int point) {
            return family.b < 0 ? at(point, family.a) : at(point, family.a) + family.sign * at(point, family.b);
        };
        planes.clear();
        for (std::size_t i = 0; i < sample.size(); i += 3)
            planes.push_back(family.b < 0 ? sample[i + std::size_t(family.a)]
                                          : sample[i + std::size_t(family.a)] + family.sign * sample[i + std::size_t(family.b)]);
        std::sort(planes.begin(), planes.end());
        std::size_t worth = 0;
        for (std::size_t begin = 0, end = 0; begin < planes.size(); begin = end) {
            while (end < planes.size() && planes[end] == planes[begin])
                ++end;
            if (end - begin >= hitsWorthALook)
                planes[worth++] = planes[begin];
        }
        planes.resize(worth);
        if (planes.empty())
            continue;
        if (dropped.empty()) {
            dropped.assign(count, 0);
            corner.assign(count, 0);
        }
        onPlane.assign(planes.size(), {});
        for (std::size_t i = 0; i < count; ++i) {
            const double value = key(int(i));
            const auto found = std::lower_bound(planes.begin(), planes.end(), value);
            if (found != planes.end() && *found == value)
                onPlane[std::size_t(found - planes.begin())].push_back(int(i));
        }
        const int u = family.u, v = family.v;
        // Whether b turns left on the way from a to c, in the plane.
        const auto leftTurn = [&](int a, int b, int c) {
            return (at(b, u) - at(a, u)) * (at(c, v) - at(a, v)) - (at(b, v) - at(a, v)) * (at(c, u) - at(a, u)) > 0.0;
        };
        for (std::vector<int>& points : onPlane) {
            std::sort(points.begin(), points.end(), [&](int a, int b) {
                return std::make_tuple(at(a, u), at(a, v), a) < std::make_tuple(at(b, u), at(b, v), b);
            });
            // Copies of a point lie side by side, the first in front on
            // every plane: the others go, so that the same one stays
            // whichever plane decides.
            distinct.clear();
            for (std::size_t i = 0; i < points.size(); ++i) {
                const int point = points[i];
                if (i > 0 && at(point, u) == at(points[i - 1], u) && at(point, v) == at(points[i - 1], v))
                    dropped[std::size_t(point)] = 1;
                else
                    distinct.push_back(point);
            }
            if (distinct.size() < 3)
                continue;
            // The polygon's corners, lower chain then upper chain; a point
            // on the way that makes no left turn is none.
            chain.clear();
            for (int pass = 0; pass < 2; ++pass) {
                const std::size_t floor = chain.size() + 1;
                for (std::size_t i = 0; i < distinct.size(); ++i) {
                    const int point = distinct[pass == 0 ? i : distinct.size() - 1 - i];
                    while (chain.size() > floor && !leftTurn(chain[chain.size() - 2], chain.back(), point))
                        chain.pop_back();
                    chain.push_back(point);
                }
                chain.pop_back(); // the first point of the other chain
            }
            largestFlat = std::max(largestFlat, chain.size());
            for (const int point : chain)
                corner[std::size_t(point)] = 1;
            for (const int point : distinct)
                dropped[std::size_t(point)] |= !corner[std::size_t(point)];
            for (const int point : chain)
                corner[std::size_t(point)] = 0;
        }
    }
    std::vector<int> kept;
    if (std::find(dropped.begin(), dropped.end(), 1) == dropped.end())
        return kept;
    for (std::size_t i = 0; i < count; ++i)
        if (!dropped[i])
            kept.push_back(int(i));
    return kept;
}

// How Qhull is to build a hull.
enum class Build {
    Unmerged, // without merging facets: fast, but refused where precision troubles Qhull
    Merged,   // merging facets: sound, but slow where many points lie on one plane
};

// The most points handed to Qhull's merging pass as given: merging costs it
// time in the square of the points that double precision puts on one plane
// to within its tolerance (the cap of a finely tessellated cylinder that was
// turned): two seconds and more for two caps of 5,000 points, minutes for two
// of 20,000. Rounded to single precision, such a cap stands out of its plane
// by the rounding, and Qhull builds it without merging.
constexpr Eigen::Index kMostPointsMergedAsGiven = 4000;
// The most corners of one polygon on a plane of constant x, y or z handed to
// Qhull's merging pass: such a polygon is exactly flat, and merging its
// triangles costs time in the square of its corners.
constexpr std::size_t kMostFlatCornersMerged = 4000;

// Runs Qhull and walks its facets into vertices and triangles; throws on any
// failure, whether Qhull's or the input's. Built of the points as given, or,
// with fromSingle, of the points as single precision holds them. Built
// without merging, a hull that Qhull cannot build soundly that way is not
// built: the answer is false and the outputs are left alone. turned tells
// whether the single-precision corners of some triangle face against its
// facet: rounding has moved a corner of a thin triangle across its opposite
// edge, folding the surface.
bool computeHull(const Eigen::MatrixXd& input, bool fromSingle, Build build, std::vector<Vertex>& vertices,
                 std::vector<Triangle>& triangles, bool& turned)
{
    turned = false;
    const Eigen::Index rows = input.rows();
    // The rounded points are stored as floats and read back from there: a
    // conversion to float and straight back to double is an expression that
    // some compilers' vectorizers have been seen to fold into nothing.
    std::vector<float> single(static_cast<std::size_t>(rows) * 3);
    for (Eigen::Index i = 0; i < rows; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double value = input(i, k);
            // Qhull has no answer for a point at infinity or NaN and may loop
            // or give nonsense on one: such an input is refused like a
            // degenerate one.
            if (!std::isfinite(value))
                throw std::domain_error("non-finite coordinate");
            single[static_cast<std::size_t>(i) * 3 + static_cast<std::size_t>(k)] = static_cast<float>(value);
        }
    }
    double largest = 0.0;
    for (const float value : single) {
        // A coordinate beyond single precision's range would come back as
        // infinity: not a hull anyone can use.
        if (std::isinf(value))
            throw std::range_error("coordinate beyond single precision");
        largest = std::max(largest, std::fabs(double(value)));
    }
    // Qhull and the winding work on the points scaled by a power of two (which
    // is exact) so that the largest coordinate lies between 0.5 and 1. At the
    // extremes of double's range the products that decide the winding would
    // otherwise underflow to zero (a hull a hundred-odd orders of magnitude
    // below one) or overflow; the output takes the input coordinates.
    int exponent = 0;
    if (largest > 0.0)
        std::frexp(largest, &exponent);
    std::vector<double> coordinates(static_cast<std::size_t>(rows) * 3);
    for (Eigen::Index i = 0; i < rows; ++i) {
        for (int k = 0; k < 3; ++k) {
            const std::size_t at = static_cast<std::size_t>(i) * 3 + static_cast<std::size_t>(k);
            coordinates[at] = std::ldexp(fromSingle ? double(single[at]) : input(i, k), -exponent);
        }
    }
    // The input row of each point handed to Qhull; all rows, in order, when
    // empty. Copies go first, then points inside flat faces.
    std::vector<int> inputRow = firstCopies(coordinates);
    if (!inputRow.empty())
        keepRows(coordinates, inputRow);
    std::size_t largestFlat = 0;
    std::vector<int> offFlat = pointsOffFlatInteriors(coordinates, largestFlat);
    if (!offFlat.empty()) {
        keepRows(coordinates, offFlat);
        if (!inputRow.empty())
            for (int& row : offFlat)
                row = inputRow[std::size_t(row)];
        inputRow = std::move(offFlat);
    }
    const int count = inputRow.empty() ? static_cast<int>(rows) : static_cast<int>(inputRow.size());

    // Built without merging, the hull is all triangles already. It is kept
    // when every vertex is a corner; points it took as vertices that lie on
    // an edge or in a face of the hull are dropped and the hull built again
    // from the corners alone; anything else (a hull that is not convex,
    // precision trouble) is not built this way.
    std::vector<int> rowOf; // the input row of each point of a reduced set
    std::vector<double> reduced;
    orgQhull::Qhull unmerged[2];
    orgQhull::Qhull merged;
    const QhullMessageDrop dropMessages0(unmerged[0]), dropMessages1(unmerged[1]), dropMergedMessages(merged);
    orgQhull::Qhull* chosen = nullptr;
    if (build == Build::Unmerged) {
        try {
            for (int pass = 0; pass < 2 && !chosen; ++pass) {
                orgQhull::Qhull& qhull = unmerged[pass];
                qhull.disableOutputStream();
                const int points = pass == 0 ? count : static_cast<int>(rowOf.size());
                qhull.runQhull("", 3, points, pass == 0 ? coordinates.data() : reduced.data(), "Qt Q0");
                std::vector<char> corner(static_cast<std::size_t>(points), 0);
                const Unmerged state = checkUnmerged(qhull, corner);
                if (state == Unmerged::Sound) {
                    chosen = &qhull;
                } else if (state == Unmerged::Unsound || pass == 1) {
                    break;
                } else {
                    for (int i = 0; i < points; ++i) {
                        if (!corner[std::size_t(i)])
                            continue;
                        rowOf.push_back(inputRow.empty() ? i : inputRow[std::size_t(i)]);
                        reduced.insert(reduced.end(), coordinates.begin() + 3 * i, coordinates.begin() + 3 * i + 3);
                    }
                    if (rowOf.size() < 4)
                        break;
                }
            }
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            chosen = nullptr;
        }
        if (!chosen)
            return false;
    } else {
        // Refused up front rather than worked on for minutes.
        if (largestFlat > kMostFlatCornersMerged)
            throw std::range_error("hull needs merging of too many points on one plane");
        merged.disableOutputStream();
        merged.runQhull("", 3, count, coordinates.data(), "Qt");
        chosen = &merged;
    }
    if (chosen != &unmerged[1])
        rowOf = std::move(inputRow);
    orgQhull::Qhull& qhull = *chosen;

    VertexNumbering numbering;
    std::vector<Point> points; // the input point of each output vertex, for the winding
    for (orgQhull::QhullFacet facet = qhull.beginFacet(); facet != qhull.endFacet(); facet = facet.next()) {
        int corners[4];
        int count = 0;
        for (const orgQhull::QhullVertex& vertex : facet.vertices()) {
            if (count == 4)
                break;
            int& index = numbering[static_cast<std::size_t>(vertex.id())];
            if (index < 0) {
                index = static_cast<int>(vertices.size());
                const orgQhull::QhullPoint point = vertex.point();
                const double* p = point.coordinates();
                int row = point.id();
                if (!rowOf.empty())
                    row = row >= 0 && std::size_t(row) < rowOf.size() ? rowOf[std::size_t(row)] : -1;
                if (row < 0 || row >= rows)
                    throw std::logic_error("hull vertex is no input point");
                const float* const at = single.data() + static_cast<std::size_t>(row) * 3;
                vertices.push_back({at[0], at[1], at[2]});
                points.push_back({p[0], p[1], p[2]});
            }
            corners[count++] = index;
        }
        if (count != 3)
            continue;
        const int a = corners[0], b = corners[1], c = corners[2];
        const double* const normal = facet.hyperplane().coordinates();
        const bool inward = facesInward(points[a], points[b], points[c], normal);
        if (inward)
            triangles.push_back({a, c, b});
        else
            triangles.push_back({a, b, c});
        const auto rounded = [&](int index) {
            const Vertex& v = vertices[std::size_t(index)];
            return Point{double(v[0]), double(v[1]), double(v[2])};
        };
        // The same question asked of the rounded corners must get the same
        // answer; the check for no area catches the answer "neither".
        if (facesInward(rounded(a), rounded(b), rounded(c), normal) != inward)
            turned = true;
    }
    if (!spansASolid(vertices))
        throw std::range_error("hull collapses in single precision");
    return true;
}

} // namespace

void calculateConvexHull(const Eigen::MatrixXd& points, Eigen::MatrixXd& vertices, Eigen::MatrixXi& triangles)
{
    // A failure leaves no hull behind: the caller reusing its matrices would
    // otherwise take an earlier call's hull for this one's. Resizing to no
    // rows allocates nothing, so it cannot fail itself.
    const auto emptyOutputs = [&] {
        vertices.resize(0, 3);
        triangles.resize(0, 3);
    };
    try {
        if (points.rows() == 0 || points.cols() < 3 || points.rows() > Eigen::Index(std::numeric_limits<int>::max())) {
            emptyOutputs();
            return;
        }

        std::vector<Vertex> hullVertices;
        std::vector<Triangle> hullTriangles;
        bool turned = false;
        const auto build = [&](bool fromSingle, Build how) {
            hullVertices.clear();
            hullTriangles.clear();
            return computeHull(points, fromSingle, how, hullVertices, hullTriangles, turned);
        };
        // Rounded to single precision, the vertices of a hull may coincide
        // and its triangles lose their area (far from the origin, or at a
        // tiny size, where the rounding step is not small against the hull),
        // or a thin triangle turn round and face into the hull.
        const auto sound = [&] { return !turned && !hasCollapsed(hullVertices, hullTriangles); };
        // The hull of the points as given, its vertices rounded, where Qhull
        // builds it without merging and the rounding leaves it whole. Else
        // the hull of the points as single precision holds them, which has
        // none of that: points that double precision puts on one plane to
        // within Qhull's tolerance (the cap of a finely tessellated cylinder
        // that was rotated) stand out of it by their rounding, and Qhull
        // builds them without merging too. Merging is the last resort; the
        // points as given are merged first where they are few.
        const bool builtAsGiven = build(false, Build::Unmerged);
        bool built = builtAsGiven && sound();
        if (!built && !builtAsGiven && points.rows() <= kMostPointsMergedAsGiven)
            built = build(false, Build::Merged) && sound();
        if (!built && !build(true, Build::Unmerged))
            build(true, Build::Merged);
        if (!built && !sound())
            throw std::range_error("hull has coinciding vertices or triangles of no area");

        Eigen::MatrixXd outVertices(static_cast<Eigen::Index>(hullVertices.size()), 3);
        for (std::size_t i = 0; i < hullVertices.size(); ++i)
            for (int k = 0; k < 3; ++k)
                outVertices(Eigen::Index(i), k) = hullVertices[i][k];
        Eigen::MatrixXi outTriangles(static_cast<Eigen::Index>(hullTriangles.size()), 3);
        for (std::size_t i = 0; i < hullTriangles.size(); ++i)
            for (int k = 0; k < 3; ++k)
                outTriangles(Eigen::Index(i), k) = hullTriangles[i][k];
        vertices.swap(outVertices);
        triangles.swap(outTriangles);
    } catch (...) {
        // Qhull's errors, bad input and memory alike.
        emptyOutputs();
    }
}

} // namespace Kyt
