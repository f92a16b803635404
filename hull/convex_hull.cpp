#include <convexa/convex_hull.h>

#include <libqhullcpp/Qhull.h>
#include <libqhullcpp/QhullFacet.h>
#include <libqhullcpp/QhullFacetList.h>
#include <libqhullcpp/QhullVertex.h>
#include <libqhullcpp/QhullVertexSet.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Kyt {

namespace {

using Vertex = std::array<float, 3>;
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
// facet's outward normal. The arithmetic mirrors the stored single-precision
// points exactly, so that the same input always gives the same winding.
bool facesInward(const Vertex& a, const Vertex& b, const Vertex& c, const double* normal)
{
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    const float nx = e1[1] * e2[2] - e1[2] * e2[1];
    const float ny = e1[2] * e2[0] - e1[0] * e2[2];
    const float nz = e1[0] * e2[1] - e1[1] * e2[0];
    double d = double(ny) * normal[1] + double(nx) * normal[0];
    d += double(nz) * normal[2];
    return d < 0;
}

// Runs Qhull and walks its facets into vertices and triangles; throws on any
// failure, whether Qhull's or the input's.
void computeHull(const Eigen::MatrixXd& points, std::vector<Vertex>& vertices, std::vector<Triangle>& triangles)
{
    const Eigen::Index rows = points.rows();
    std::vector<double> coordinates;
    coordinates.reserve(static_cast<std::size_t>(rows) * 3);
    for (Eigen::Index i = 0; i < rows; ++i) {
        const double x = points(i, 0), y = points(i, 1), z = points(i, 2);
        // Qhull has no answer for a point at infinity or NaN and may loop or
        // give nonsense on one: such an input is refused like a degenerate one.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            throw std::domain_error("non-finite coordinate");
        coordinates.push_back(x);
        coordinates.push_back(y);
        coordinates.push_back(z);
    }

    orgQhull::Qhull qhull;
    qhull.disableOutputStream();
    qhull.runQhull("", 3, static_cast<int>(rows), coordinates.data(), "Qt");

    VertexNumbering numbering;
    for (orgQhull::QhullFacet facet = qhull.beginFacet(); facet != qhull.endFacet(); facet = facet.next()) {
        int corners[4];
        int count = 0;
        for (const orgQhull::QhullVertex& vertex : facet.vertices()) {
            if (count == 4)
                break;
            int& index = numbering[static_cast<std::size_t>(vertex.id())];
            if (index < 0) {
                index = static_cast<int>(vertices.size());
                const double* p = vertex.point().coordinates();
                vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
            }
            corners[count++] = index;
        }
        if (count != 3)
            continue;
        const int a = corners[0], b = corners[1], c = corners[2];
        if (facesInward(vertices[a], vertices[b], vertices[c], facet.hyperplane().coordinates()))
            triangles.push_back({a, c, b});
        else
            triangles.push_back({a, b, c});
    }
}

} // namespace

void calculateConvexHull(const Eigen::MatrixXd& points, Eigen::MatrixXd& vertices, Eigen::MatrixXi& triangles)
{
    try {
        if (points.rows() == 0) {
            vertices.resize(0, 3);
            triangles.resize(0, 3);
            return;
        }
        if (points.cols() < 3 || points.rows() > Eigen::Index(std::numeric_limits<int>::max()))
            return;

        std::vector<Vertex> hullVertices;
        std::vector<Triangle> hullTriangles;
        computeHull(points, hullVertices, hullTriangles);

        // Filled aside and swapped in, so that a failure while sizing them
        // leaves the caller's matrices as they were.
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
        // Qhull's errors, bad input and memory alike: the outputs stay untouched.
    }
}

} // namespace Kyt
