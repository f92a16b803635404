#include <convexa/convex_hull.h>

#include <libqhullcpp/Qhull.h>
#include <libqhullcpp/QhullFacet.h>
#include <libqhullcpp/QhullFacetList.h>
#include <libqhullcpp/QhullVertex.h>
#include <libqhullcpp/QhullVertexSet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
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

// Runs Qhull and walks its facets into vertices and triangles; throws on any
// failure, whether Qhull's or the input's.
void computeHull(const Eigen::MatrixXd& input, std::vector<Vertex>& vertices, std::vector<Triangle>& triangles)
{
    const Eigen::Index rows = input.rows();
    double largest = 0.0;
    for (Eigen::Index i = 0; i < rows; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double value = input(i, k);
            // Qhull has no answer for a point at infinity or NaN and may loop
            // or give nonsense on one: such an input is refused like a
            // degenerate one.
            if (!std::isfinite(value))
                throw std::domain_error("non-finite coordinate");
            largest = std::max(largest, std::fabs(value));
        }
    }
    // Qhull and the winding work on the points scaled by a power of two (which
    // is exact) so that the largest coordinate lies between 0.5 and 1. At the
    // extremes of double's range the products that decide the winding would
    // otherwise underflow to zero (a hull a hundred-odd orders of magnitude
    // below one) or overflow; the output takes the input coordinates.
    int exponent = 0;
    if (largest > 0.0)
        std::frexp(largest, &exponent);
    std::vector<double> coordinates;
    coordinates.reserve(static_cast<std::size_t>(rows) * 3);
    for (Eigen::Index i = 0; i < rows; ++i)
        for (int k = 0; k < 3; ++k)
            coordinates.push_back(std::ldexp(input(i, k), -exponent));

    orgQhull::Qhull qhull;
    const QhullMessageDrop dropMessages(qhull);
    qhull.disableOutputStream();
    qhull.runQhull("", 3, static_cast<int>(rows), coordinates.data(), "Qt");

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
                const int row = point.id();
                if (row < 0 || row >= rows)
                    throw std::logic_error("hull vertex is no input point");
                const Vertex rounded{float(input(row, 0)), float(input(row, 1)), float(input(row, 2))};
                // A coordinate beyond single precision's range would come back
                // as infinity: not a hull anyone can use.
                for (const float value : rounded)
                    if (std::isinf(value))
                        throw std::range_error("hull vertex beyond single precision");
                vertices.push_back(rounded);
                points.push_back({p[0], p[1], p[2]});
            }
            corners[count++] = index;
        }
        if (count != 3)
            continue;
        const int a = corners[0], b = corners[1], c = corners[2];
        if (facesInward(points[a], points[b], points[c], facet.hyperplane().coordinates()))
            triangles.push_back({a, c, b});
        else
            triangles.push_back({a, b, c});
    }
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
        computeHull(points, hullVertices, hullTriangles);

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
