#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "testsupport/mesh_settings.h"
#include "utils/logoutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace plyra;

namespace
{

// A closed tetrahedron with outward faces, 10 mm edges along the axes.
void addTetrahedron(Mesh& mesh, bool without_last_face = false)
{
    const Point3 o(0, 0, 0), x(10000, 0, 0), y(0, 10000, 0), z(0, 0, 10000);
    mesh.addFace(o, y, x);
    mesh.addFace(o, x, z);
    mesh.addFace(o, z, y);
    if (! without_last_face)
    {
        mesh.addFace(x, y, z);
    }
}

} // namespace

TEST(MeshVertexMerging, CellsThatShareAKeyAndCrowdedCellsKeepTheirVerticesApartAndMergeWithTheRightOne)
{
    Mesh mesh;
    // (30720, 0, 0) and (0, 30, 0) lie far apart in cells whose keys are equal:
    // both stay, and a corner near the second merges with the second.
    // (-14, -14, -14) and (14, 14, 14) share a cell but lie 48 microns apart:
    // both stay, and (13, 13, 13) merges with the nearer, later one.
    mesh.addFace(Point3(30720, 0, 0), Point3(0, 30, 0), Point3(-14, -14, -14));
    mesh.addFace(Point3(14, 14, 14), Point3(30721, 1, 0), Point3(1, 31, 0));
    mesh.addFace(Point3(13, 13, 13), Point3(2, 29, 0), Point3(5000, 5000, 5000));
    ASSERT_EQ(mesh.vertices.size(), 5u);
    EXPECT_EQ(mesh.faces[1].vertex_index[0], 3);
    EXPECT_EQ(mesh.faces[1].vertex_index[1], 0);
    EXPECT_EQ(mesh.faces[1].vertex_index[2], 1);
    EXPECT_EQ(mesh.faces[2].vertex_index[0], 3);
    EXPECT_EQ(mesh.faces[2].vertex_index[1], 1);

    // A grid of 100 x 100 corners, every inner one used by six faces: each
    // corner becomes one vertex however full the index gets.
    Mesh grid;
    for (int i = 0; i < 99; ++i)
    {
        for (int j = 0; j < 99; ++j)
        {
            const Point3 a(i * 1000, j * 1000, 0), b((i + 1) * 1000, j * 1000, 0), c((i + 1) * 1000, (j + 1) * 1000, 0), d(i * 1000, (j + 1) * 1000, 0);
            grid.addFace(a, b, c);
            grid.addFace(a, c, d);
        }
    }
    EXPECT_EQ(grid.vertices.size(), 100u * 100u);
    EXPECT_EQ(grid.faces.size(), 2u * 99u * 99u);
    EXPECT_EQ(grid.vertices[static_cast<size_t>(grid.faces.back().vertex_index[1])].p, Point3(99000, 99000, 0));
    grid.finish();
    EXPECT_TRUE(grid.vertex_hash_map.empty());
}

TEST(MeshVertexMerging, CornersTwentyMicronsApartMergeInOneCellButNotAcrossACellBorder)
{
    Mesh same_cell;
    same_cell.addFace(Point3(0, 0, 0), Point3(1000, 0, 0), Point3(0, 1000, 0));
    same_cell.addFace(Point3(980, 0, 0), Point3(0, 1000, 0), Point3(1000, 1000, 0)); // 980 and 1000: cell 33
    EXPECT_EQ(same_cell.vertices.size(), 4u);
    EXPECT_EQ(same_cell.faces[1].vertex_index[0], 1);
    EXPECT_EQ(same_cell.vertices[1].p, Point3(1000, 0, 0)); // the first position stays

    Mesh across;
    across.addFace(Point3(14, 0, 0), Point3(1000, 0, 0), Point3(0, 1000, 0));
    across.addFace(Point3(34, 0, 0), Point3(0, 1000, 0), Point3(1000, 1000, 0)); // cells 0 and 1
    EXPECT_EQ(across.vertices.size(), 5u);

    Mesh negative; // cells of negative coordinates are keyed without overflow
    negative.addFace(Point3(-100000, -100000, -100000), Point3(-99990, -100000, -100000), Point3(0, 0, 0));
    EXPECT_TRUE(negative.faces.empty());
}

TEST(MeshVertexMerging, CornersLaidOutInAPlainPatternSpreadOverTheIndex)
{
    // Cells whose coordinates cancel in a shift-and-xor key: x = i * 1024 cells,
    // y = i cells. Each corner is its own vertex; the index must not hold them
    // all in one bucket (loading would take quadratic time).
    constexpr int count = 3000;
    constexpr coord_t cell = 30;
    Mesh mesh;
    for (int i = 1; i <= count; ++i)
    {
        const coord_t x = static_cast<coord_t>(i) * 1024 * cell;
        const coord_t y = static_cast<coord_t>(i) * cell;
        mesh.addFace(Point3(x, y, 0), Point3(x, y, 20 * cell), Point3(x, y, 40 * cell));
    }
    ASSERT_EQ(mesh.vertices.size(), static_cast<size_t>(3 * count));
    // Each vertex links to the next of its bucket: the longest walk to the
    // end of a bucket is the largest bucket.
    size_t largest_bucket = 0;
    for (uint32_t idx = 0; idx < mesh.vertices.size(); ++idx)
    {
        size_t length = 1;
        for (uint32_t next = mesh.vertex_hash_map.next(idx); next != VertexCellIndex::none; next = mesh.vertex_hash_map.next(next))
        {
            ++length;
        }
        largest_bucket = std::max(largest_bucket, length);
    }
    EXPECT_LE(largest_bucket, 8u);
}

TEST(MeshVertexMerging, ATriangleWithTwoEqualCornersIsDropped)
{
    Mesh mesh;
    mesh.addFace(Point3(0, 0, 0), Point3(0, 0, 0), Point3(1000, 0, 0));
    EXPECT_TRUE(mesh.faces.empty());
    EXPECT_EQ(mesh.aabb.max, Point3(1000, 0, 0));
}

TEST(MeshNeighbours, AClosedTetrahedronHasThreeNeighboursPerFaceAndNoWarning)
{
    Mesh mesh;
    addTetrahedron(mesh);
    testing::internal::CaptureStderr();
    mesh.finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(mesh.faces.size(), 4u);
    for (size_t f = 0; f < mesh.faces.size(); ++f)
    {
        for (int k = 0; k < 3; ++k)
        {
            const int neighbour = mesh.faces[f].connected_face_index[k];
            ASSERT_GE(neighbour, 0);
            EXPECT_NE(neighbour, static_cast<int>(f));
            // The neighbour holds both ends of edge k.
            const MeshFace& other = mesh.faces[neighbour];
            for (const int end : { mesh.faces[f].vertex_index[k], mesh.faces[f].vertex_index[(k + 1) % 3] })
            {
                EXPECT_TRUE(other.vertex_index[0] == end || other.vertex_index[1] == end || other.vertex_index[2] == end);
            }
        }
    }
    EXPECT_FALSE(mesh.has_disconnected_faces);
    EXPECT_TRUE(mesh.vertex_hash_map.empty());
}

TEST(MeshNeighbours, AnOpenTetrahedronWarnsOnceAndMarksThreeOpenEdges)
{
    Mesh mesh;
    addTetrahedron(mesh, true);
    testing::internal::CaptureStderr();
    mesh.finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Mesh has disconnected faces!\n");
    EXPECT_TRUE(mesh.has_disconnected_faces);
    int open_edges = 0;
    for (const MeshFace& face : mesh.faces)
    {
        for (const int neighbour : face.connected_face_index)
        {
            open_edges += neighbour == -1 ? 1 : 0;
        }
    }
    EXPECT_EQ(open_edges, 3);
}

TEST(MeshNeighbours, AnOpenTetrahedronWritesThreeDebugLines)
{
    // Raising the verbosity is process-wide, so it happens in a child process.
    // The child re-runs the test binary from the start: a plain fork would
    // inherit the thread pool that earlier tests in this process started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            increaseVerboseLevel();
            increaseVerboseLevel();
            Mesh mesh;
            addTetrahedron(mesh, true);
            mesh.finish();
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "Couldn't find face connected to face 0\\.\n"
        "(.|\n)*Mesh has disconnected faces!\n"
        "(.|\n)*Couldn't find face connected to face 1\\.\n"
        "(.|\n)*Couldn't find face connected to face 2\\.\n");
}

TEST(MeshNeighbours, AnEdgeOfThreeFacesStillPicksANeighbour)
{
    Mesh mesh;
    const Point3 a(0, 0, 0), b(10000, 0, 0);
    mesh.addFace(a, b, Point3(5000, 5000, 0));
    mesh.addFace(b, a, Point3(5000, 0, 5000));
    mesh.addFace(b, a, Point3(5000, -5000, 0));
    testing::internal::CaptureStderr();
    mesh.finish();
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Mesh has disconnected faces!"), std::string::npos);
    EXPECT_TRUE(mesh.has_disconnected_faces);
    EXPECT_GE(mesh.faces[0].connected_face_index[0], 1);
}

TEST(MeshExpandXY, AShrinkWiderThanHalfTheBoxEmptiesIt)
{
    Mesh mesh;
    mesh.addFace(Point3(0, 0, 0), Point3(1000, 0, 0), Point3(0, 2000, 500));
    mesh.expandXY(100);
    EXPECT_EQ(mesh.aabb.min, Point3(-100, -100, 0));
    EXPECT_EQ(mesh.aabb.max, Point3(1100, 2100, 500));
    mesh.expandXY(-700);
    EXPECT_EQ(mesh.aabb.min, Point3(INT32_MAX, INT32_MAX, INT32_MAX));
    EXPECT_EQ(mesh.aabb.max, Point3(INT32_MIN, INT32_MIN, INT32_MIN));
}

TEST(MeshGroup, TheExtruderCountIsReadLikeEveryOtherNumber)
{
    // A count beyond 32 bits reads as 0 with a warning naming it, never as
    // whatever its low bits happen to be (4294967297 would be 1).
    for (const auto& [text, expected] : std::vector<std::pair<std::string, int>>{ { "2", 2 }, { "4294967297", 0 }, { "-4294967295", 0 } })
    {
        MeshGroup group;
        group.setSetting("machine_extruder_count", text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(group.getExtruderCount(), expected) << text;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("machine_extruder_count") != std::string::npos, expected == 0) << text << ": " << log;
    }
}

TEST(MeshGroup, MinAndMaxSkipMeshesThatAreNotPrinted)
{
    MeshGroup empty;
    EXPECT_EQ(empty.min(), Point3(0, 0, 0));

    MeshGroup group;
    test::setNeutralSettings(group);
    Mesh infill(&group);
    infill.setSetting("infill_mesh", "true");
    infill.addFace(Point3(0, 0, 0), Point3(1000, 0, 0), Point3(0, 1000, 0));
    group.meshes.push_back(std::move(infill));
    EXPECT_EQ(group.min(), Point3(INT32_MAX, INT32_MAX, INT32_MAX));
    EXPECT_EQ(group.max(), Point3(INT32_MIN, INT32_MIN, INT32_MIN));

    Mesh printed(&group);
    printed.addFace(Point3(-5, 0, 7), Point3(1000, 0, 7), Point3(0, 3000, 9));
    group.meshes.push_back(std::move(printed));
    EXPECT_EQ(group.min(), Point3(-5, 0, 7));
    EXPECT_EQ(group.max(), Point3(1000, 3000, 9));
}

TEST(MeshGroup, FinalizeCentresAnObjectOnTheBed)
{
    MeshGroup group;
    test::setNeutralSettings(group);
    group.setSetting("machine_extruder_count", "2");
    Mesh centred(&group);
    centred.setSetting("center_object", "true");
    centred.addFace(Point3(1000, 2000, 3000), Point3(5000, 2000, 3000), Point3(1000, 8000, 9000));
    Mesh placed(&group);
    placed.setSetting("mesh_position_x", "1.5");
    placed.addFace(Point3(0, 0, 0), Point3(1000, 0, 0), Point3(0, 1000, 0));
    group.meshes.push_back(std::move(centred));
    group.meshes.push_back(std::move(placed));

    group.finalize();
    EXPECT_EQ(group.extruder_count, 2);
    const Mesh& c = group.meshes[0];
    EXPECT_EQ((c.aabb.min.x + c.aabb.max.x) / 2, 110000);
    EXPECT_EQ((c.aabb.min.y + c.aabb.max.y) / 2, 110000);
    EXPECT_EQ(c.aabb.min.z, 0);
    EXPECT_EQ(c.vertices[0].p, Point3(108000, 107000, 0));
    const Mesh& p = group.meshes[1];
    EXPECT_EQ(p.aabb.min, Point3(111500, 110000, 0));
}

TEST(MeshGroup, FinalizeWithTheOriginAtTheCentreOnlyAppliesThePosition)
{
    MeshGroup group;
    test::setNeutralSettings(group);
    group.setSetting("machine_center_is_zero", "true");
    Mesh mesh(&group);
    mesh.addFace(Point3(0, 0, 0), Point3(1000, 0, 0), Point3(0, 1000, 0));
    Mesh without_faces(&group);
    without_faces.setSetting("center_object", "true");
    group.meshes.push_back(std::move(mesh));
    group.meshes.push_back(std::move(without_faces));
    group.finalize();
    EXPECT_EQ(group.meshes[0].aabb.min, Point3(0, 0, 0));
    EXPECT_EQ(group.meshes[1].aabb.min, Point3(INT32_MAX, INT32_MAX, INT32_MAX)); // stays the empty box
}

TEST(MeshGroup, AskingForAMissingTrainEndsTheSliceNamingIt)
{
    MeshGroup group;
    testing::internal::CaptureStderr();
    EXPECT_ANY_THROW(group.getExtruderTrain(3));
    EXPECT_ANY_THROW(group.getExtruderTrain(16));
    EXPECT_ANY_THROW(group.getExtruderTrain(-1));
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Extruder 3 has no extruder train"), std::string::npos);
    EXPECT_NE(text.find("Extruder 16 does not exist"), std::string::npos);
}

// A closed double cone: two fans of faces around their tips, joined at the
// rim. Every face finds its three neighbours, whichever end of an edge holds
// the many faces.
TEST(MeshFaceConnections, FacesOfAFanAroundOneCornerFindTheirNeighbours)
{
    constexpr int sides = 2000;
    const auto rim = [](int i) {
        const double angle = 2.0 * M_PI * (i % sides) / sides;
        return Point3(static_cast<coord_t>(100000 * std::cos(angle)), static_cast<coord_t>(100000 * std::sin(angle)), 0);
    };
    const Point3 top(0, 0, 50000), bottom(0, 0, -50000);
    Mesh mesh;
    for (int i = 0; i < sides; ++i)
    {
        mesh.addFace(top, rim(i), rim(i + 1)); // face 2i
        mesh.addFace(bottom, rim(i + 1), rim(i)); // face 2i + 1
    }
    testing::internal::CaptureStderr();
    mesh.finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(mesh.faces.size(), static_cast<std::size_t>(2 * sides));
    for (int i = 0; i < sides; ++i)
    {
        const int previous = (i + sides - 1) % sides;
        const int next = (i + 1) % sides;
        const auto& upper = mesh.faces[static_cast<std::size_t>(2 * i)].connected_face_index;
        EXPECT_EQ(std::vector<int>(upper, upper + 3), (std::vector<int>{ 2 * previous, 2 * i + 1, 2 * next })) << i;
        const auto& lower = mesh.faces[static_cast<std::size_t>(2 * i + 1)].connected_face_index;
        EXPECT_EQ(std::vector<int>(lower, lower + 3), (std::vector<int>{ 2 * next + 1, 2 * i, 2 * previous + 1 })) << i;
    }
}

namespace
{

/*!
 * The neighbour across edge (a, b) of face f, chosen as the turn from face f
 * to every other face of the edge says: the smallest turn in single
 * precision, the first of equal turns. Written out plainly, one candidate at
 * a time, to hold the mesh's faster choice for crowded edges against.
 */
int neighbourByTurning(const Mesh& mesh, int a, int b, int f, int c)
{
    const auto mm = [&](int v) {
        const Point3& p = mesh.vertices[static_cast<std::size_t>(v)].p;
        return std::array<float, 3>{ static_cast<float>(p.x) * 0.001f, static_cast<float>(p.y) * 0.001f, static_cast<float>(p.z) * 0.001f };
    };
    const auto minus = [](const std::array<float, 3>& p, const std::array<float, 3>& q) { return std::array<float, 3>{ p[0] - q[0], p[1] - q[1], p[2] - q[2] }; };
    const auto cross = [](const std::array<float, 3>& p, const std::array<float, 3>& q) {
        return std::array<float, 3>{ p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0] };
    };
    const auto dot = [](const std::array<float, 3>& p, const std::array<float, 3>& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
    const std::array<float, 3> pa = mm(a);
    const std::array<float, 3> edge = minus(mm(b), pa);
    const std::array<float, 3> normal = cross(minus(mm(c), pa), edge);
    const float edge_length = std::sqrt(dot(edge, edge));
    const std::array<float, 3> unit{ edge[0] / edge_length, edge[1] / edge_length, edge[2] / edge_length };
    double smallest = 1000.0;
    int best = -1;
    for (std::size_t g = 0; g < mesh.faces.size(); ++g)
    {
        const int* v = mesh.faces[g].vertex_index;
        const bool on_edge = std::count(v, v + 3, a) == 1 && std::count(v, v + 3, b) == 1;
        if (static_cast<int>(g) == f || ! on_edge)
        {
            continue;
        }
        const int d = *std::find_if(v, v + 3, [&](int x) { return x != a && x != b; });
        const std::array<float, 3> candidate = cross(edge, minus(mm(d), pa));
        double angle = std::atan2(static_cast<double>(dot(unit, cross(normal, candidate))), static_cast<double>(dot(normal, candidate)));
        angle += angle < 0 ? 2 * M_PI : 0.0;
        if (angle < smallest)
        {
            smallest = angle;
            best = static_cast<int>(g);
        }
    }
    return best;
}

} // namespace

// An edge shared by many faces (a book of triangles, its pages at angles in
// random order, either way round, one page twice) links every page to the
// page the turn from it reaches first, as one face at a time would, without
// every page walking all others. Also where both ends of an edge of few
// faces hold many faces elsewhere, and where a page without area turns by 0.
TEST(MeshFaceConnections, PagesOfABookFindTheNeighbourTheTurnReachesFirst)
{
    struct Case
    {
        int pages;
        int fan_faces; //!< further faces at each end of the edge
        bool flat_page;
    };
    for (const Case c : { Case{ 60, 0, false }, Case{ 60, 0, true }, Case{ 7, 40, false }, Case{ 301, 0, false } })
    {
        std::mt19937 random(static_cast<unsigned>(c.pages + c.fan_faces));
        std::vector<int> degrees;
        while (static_cast<int>(degrees.size()) < c.pages - 1)
        {
            const int degree = static_cast<int>(random() % 3600); // tenths
            // No page exactly opposite another: that turn is 0 in one rounding and 2 pi in another.
            if (std::find(degrees.begin(), degrees.end(), degree) == degrees.end() && std::find(degrees.begin(), degrees.end(), (degree + 1800) % 3600) == degrees.end())
            {
                degrees.push_back(degree);
            }
        }
        degrees.insert(degrees.begin() + static_cast<long>(random() % degrees.size()), degrees[random() % degrees.size()]); // one page twice
        const Point3 a(0, 0, 0), b(0, 0, 10000);
        Mesh mesh;
        for (std::size_t i = 0; i < degrees.size(); ++i)
        {
            const double angle = degrees[i] * M_PI / 1800.0;
            const Point3 page(static_cast<coord_t>(std::lround(10000 * std::cos(angle))), static_cast<coord_t>(std::lround(10000 * std::sin(angle))), 5000);
            random() % 2 ? mesh.addFace(a, b, page) : mesh.addFace(b, a, page);
            if (c.flat_page && i == degrees.size() / 2)
            {
                mesh.addFace(a, b, Point3(0, 0, 20000));
            }
        }
        for (int i = 0; i < c.fan_faces; ++i)
        {
            const double angle = 2.0 * M_PI * i / c.fan_faces;
            const Point3 rim(static_cast<coord_t>(50000 * std::cos(angle)), static_cast<coord_t>(50000 * std::sin(angle)), 0);
            const Point3 next(static_cast<coord_t>(50000 * std::cos(angle + 0.01)), static_cast<coord_t>(50000 * std::sin(angle + 0.01)), 0);
            mesh.addFace(a, rim, next);
            mesh.addFace(b, next, rim);
        }
        testing::internal::CaptureStderr();
        mesh.finish();
        testing::internal::GetCapturedStderr();
        const int ia = mesh.vertices[0].p == a ? 0 : 1;
        const int ib = 1 - ia;
        ASSERT_EQ(mesh.vertices[ib].p, b);
        int checked = 0;
        for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        {
            const MeshFace& face = mesh.faces[f];
            for (int k = 0; k < 3; ++k)
            {
                const int u = face.vertex_index[k];
                const int v = face.vertex_index[(k + 1) % 3];
                if ((u == ia && v == ib) || (u == ib && v == ia))
                {
                    EXPECT_EQ(face.connected_face_index[k], neighbourByTurning(mesh, u, v, static_cast<int>(f), face.vertex_index[(k + 2) % 3])) << "page " << f << " of " << c.pages;
                    ++checked;
                }
            }
        }
        EXPECT_EQ(checked, c.pages + (c.flat_page ? 1 : 0));
    }
}
