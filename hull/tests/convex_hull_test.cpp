#include <convexa/convex_hull.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using Kyt::calculateConvexHull;

namespace {

// x rounded to single precision. Through a float in memory: GCC 12 at -O2
// has been seen to fold double(float(x)) into x where it vectorizes.
double toSingle(double x)
{
    volatile float single = static_cast<float>(x);
    return single;
}

Eigen::MatrixXd pointsOf(const std::vector<Eigen::Vector3d>& list)
{
    Eigen::MatrixXd points(Eigen::Index(list.size()), 3);
    for (std::size_t i = 0; i < list.size(); ++i)
        points.row(Eigen::Index(i)) = list[i].transpose();
    return points;
}

std::vector<Eigen::Vector3d> cubeCorners(double size)
{
    std::vector<Eigen::Vector3d> corners;
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            for (int z = 0; z < 2; ++z)
                corners.emplace_back(x * size, y * size, z * size);
    return corners;
}

// Evenly spread points on a sphere: every one of them is a hull vertex.
std::vector<Eigen::Vector3d> spherePoints(int count, double radius)
{
    std::vector<Eigen::Vector3d> points;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        const double r = std::sqrt(1.0 - z * z);
        points.emplace_back(radius * r * std::cos(golden * i), radius * r * std::sin(golden * i), radius * z);
    }
    return points;
}

// Random points on a sphere: with no regular pattern, neighbouring hull
// triangles are thin in every direction.
std::vector<Eigen::Vector3d> randomSpherePoints(int count, double radius, const Eigen::Vector3d& centre)
{
    std::mt19937 random(1);
    std::normal_distribution<double> normal;
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < count; ++i) {
        const Eigen::Vector3d direction(normal(random), normal(random), normal(random));
        points.push_back(centre + radius * direction.normalized());
    }
    return points;
}

Eigen::Vector3d corner(const Eigen::MatrixXd& vertices, int index)
{
    return vertices.row(index).transpose();
}

// Checks what every hull must be: a closed surface of triangles over the
// output vertices, each edge shared by two triangles running it in opposite
// directions, every vertex used, every triangle facing away from the inside.
void expectClosedOutwardHull(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& triangles)
{
    ASSERT_EQ(vertices.cols(), 3);
    ASSERT_EQ(triangles.cols(), 3);
    const Eigen::Vector3d centre = vertices.colwise().mean().transpose();
    std::map<std::pair<int, int>, int> directedEdges;
    std::set<int> used;
    for (Eigen::Index t = 0; t < triangles.rows(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const int from = triangles(t, k), to = triangles(t, (k + 1) % 3);
            ASSERT_GE(from, 0);
            ASSERT_LT(from, vertices.rows());
            ++directedEdges[{from, to}];
            used.insert(from);
        }
        const Eigen::Vector3d a = corner(vertices, triangles(t, 0));
        const Eigen::Vector3d b = corner(vertices, triangles(t, 1));
        const Eigen::Vector3d c = corner(vertices, triangles(t, 2));
        const Eigen::Vector3d normal = (b - a).cross(c - b);
        EXPECT_GT(normal.dot(a - centre), 0.0) << "triangle " << t << " faces inward";
    }
    EXPECT_EQ(used.size(), std::size_t(vertices.rows())) << "a vertex is used by no triangle";
    for (const auto& edge : directedEdges) {
        EXPECT_EQ(edge.second, 1) << "edge " << edge.first.first << "-" << edge.first.second << " run twice the same way";
        EXPECT_EQ(directedEdges.count({edge.first.second, edge.first.first}), 1u)
            << "edge " << edge.first.first << "-" << edge.first.second << " has no opposite";
    }
    // Euler's formula for a closed surface of genus 0.
    EXPECT_EQ(vertices.rows() - Eigen::Index(directedEdges.size() / 2) + triangles.rows(), 2);
}

} // namespace

TEST(ConvexHull, CubeCornersGiveEightVerticesAndTwelveOutwardTriangles)
{
    const Eigen::MatrixXd points = pointsOf(cubeCorners(10.0));
    Eigen::MatrixXd vertices;
    Eigen::MatrixXi triangles;
    calculateConvexHull(points, vertices, triangles);
    ASSERT_EQ(vertices.rows(), 8);
    ASSERT_EQ(triangles.rows(), 12);
    expectClosedOutwardHull(vertices, triangles);
    // Each output vertex is one of the corners, each corner appears once.
    std::set<std::vector<double>> seen;
    for (Eigen::Index i = 0; i < vertices.rows(); ++i) {
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(vertices(i, k) == 0.0 || vertices(i, k) == 10.0);
        seen.insert({vertices(i, 0), vertices(i, 1), vertices(i, 2)});
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(ConvexHull, TetrahedronGivesFourVerticesAndFourTriangles)
{
    const Eigen::MatrixXd points = pointsOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    Eigen::MatrixXd vertices;
    Eigen::MatrixXi triangles;
    calculateConvexHull(points, vertices, triangles);
    EXPECT_EQ(vertices.rows(), 4);
    EXPECT_EQ(triangles.rows(), 4);
    expectClosedOutwardHull(vertices, triangles);
}

TEST(ConvexHull, InteriorPointsNeverBecomeVertices)
{
    std::vector<Eigen::Vector3d> list;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> inside(0.5, 9.5);
    for (int i = 0; i < 500; ++i)
        list.emplace_back(inside(random), inside(random), inside(random));
    for (const Eigen::Vector3d& c : cubeCorners(10.0))
        list.push_back(c);
    Eigen::MatrixXd vertices;
    Eigen::MatrixXi triangles;
    calculateConvexHull(pointsOf(list), vertices, triangles);
    EXPECT_EQ(vertices.rows(), 8);
    EXPECT_EQ(triangles.rows(), 12);
    expectClosedOutwardHull(vertices, triangles);
}

TEST(ConvexHull, EveryPointOfASphereIsAVertexAndEveryInputPointIsInside)
{
    const int count = 300;
    std::vector<Eigen::Vector3d> list = spherePoints(count, 50.0);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> inside(-20.0, 20.0);
    for (int i = 0; i < 300; ++i)
        list.emplace_back(inside(random), inside(random), inside(random));
    const Eigen::MatrixXd points = pointsOf(list);
    Eigen::MatrixXd vertices;
    Eigen::MatrixXi triangles;
    calculateConvexHull(points, vertices, triangles);
    ASSERT_EQ(vertices.rows(), count);
    EXPECT_EQ(triangles.rows(), 2 * count - 4);
    expectClosedOutwardHull(vertices, triangles);
    for (Eigen::Index t = 0; t < triangles.rows(); ++t) {
        const Eigen::Vector3d a = corner(vertices, triangles(t, 0));
        const Eigen::Vector3d normal =
            (corner(vertices, triangles(t, 1)) - a).cross(corner(vertices, triangles(t, 2)) - a).normalized();
        for (Eigen::Index p = 0; p < points.rows(); ++p)
            ASSERT_LE(normal.dot(points.row(p).transpose() - a), 1e-4) << "point " << p << " outside triangle " << t;
    }
}

TEST(ConvexHull, CoordinatesComeBackRoundedToSinglePrecision)
{
    std::vector<Eigen::Vector3d> list = cubeCorners(1.0);
    for (Eigen::Vector3d& c : list)
        c = c * 0.1 + Eigen::Vector3d(0.1, 0.2, 0.3);
    Eigen::MatrixXd vertices;
    Eigen::MatrixXi triangles;
    calculateConvexHull(pointsOf(list), vertices, triangles);
    ASSERT_EQ(vertices.rows(), 8);
    for (Eigen::Index i = 0; i < vertices.rows(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(vertices(i, k), toSingle(vertices(i, k)));
    bool found = false;
    for (Eigen::Index i = 0; i < vertices.rows(); ++i)
        found |= vertices(i, 0) == double(0.1f) && vertices(i, 1) == double(0.2f) && vertices(i, 2) == double(0.3f);
    EXPECT_TRUE(found) << "the corner (0.1, 0.2, 0.3) is missing or not rounded to single precision";
}

TEST(ConvexHull, ColumnsBeyondTheThirdAreIgnored)
{
    const Eigen::MatrixXd points = pointsOf(spherePoints(40, 5.0));
    Eigen::MatrixXd wide(points.rows(), 5);
    wide << points, Eigen::MatrixXd::Random(points.rows(), 2);
    Eigen::MatrixXd vertices, wideVertices;
    Eigen::MatrixXi triangles, wideTriangles;
    calculateConvexHull(points, vertices, triangles);
    calculateConvexHull(wide, wideVertices, wideTriangles);
    EXPECT_EQ(vertices, wideVertices);
    EXPECT_EQ(triangles, wideTriangles);
}

// A failed call must not look like a success to a caller that reuses its
// matrices: both outputs end up empty, as for an empty input.
TEST(ConvexHull, DegenerateOrUnusableInputEmptiesTheOutputs)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Eigen::MatrixXd points;
    };
    std::vector<Eigen::Vector3d> withNan = cubeCorners(1.0);
    withNan.emplace_back(0.5, nan, 0.5);
    std::vector<Eigen::Vector3d> withInf = cubeCorners(1.0);
    withInf.emplace_back(inf, 0.5, 0.5);
    const Case cases[] = {
        {"one point", pointsOf({{1, 2, 3}})},
        {"three points", pointsOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})},
        {"coplanar points", pointsOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 0.5, 0}})},
        {"collinear points", pointsOf({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}})},
        {"one point repeated", pointsOf({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}})},
        {"a NaN coordinate", pointsOf(withNan)},
        {"an infinite coordinate", pointsOf(withInf)},
        {"two columns", Eigen::MatrixXd::Random(10, 2)},
    };
    for (const Case& c : cases) {
        // The outputs of an earlier, successful call.
        Eigen::MatrixXd vertices;
        Eigen::MatrixXi triangles;
        calculateConvexHull(pointsOf(cubeCorners(1.0)), vertices, triangles);
        ASSERT_EQ(vertices.rows(), 8);
        calculateConvexHull(c.points, vertices, triangles);
        EXPECT_EQ(vertices.rows(), 0) << c.what;
        EXPECT_EQ(vertices.cols(), 3) << c.what;
        EXPECT_EQ(triangles.rows(), 0) << c.what;
        EXPECT_EQ(triangles.cols(), 3) << c.what;
    }
}

// Qhull explains a failure or a doubtful input (QH7089, "the initial hull is
// narrow") in messages that it prints when its object goes; the library
// prints nothing.
TEST(ConvexHull, QhullMessagesNeverReachStandardError)
{
    struct Case {
        const char* what;
        Eigen::MatrixXd points;
    };
    const Case cases[] = {
        {"a nearly flat cloud", pointsOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 0.5, 1e-13}})},
        {"coplanar points", pointsOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 0.5, 0}})},
        {"three points", pointsOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd vertices;
        Eigen::MatrixXi triangles;
        testing::internal::CaptureStderr();
        calculateConvexHull(c.points, vertices, triangles);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    }
}

TEST(ConvexHull, EmptyInputGivesEmptyOutputsEvenWhenTheyHeldData)
{
    Eigen::MatrixXd vertices = Eigen::MatrixXd::Ones(4, 3);
    Eigen::MatrixXi triangles = Eigen::MatrixXi::Ones(2, 3);
    calculateConvexHull(Eigen::MatrixXd(0, 3), vertices, triangles);
    EXPECT_EQ(vertices.rows(), 0);
    EXPECT_EQ(vertices.cols(), 3);
    EXPECT_EQ(triangles.rows(), 0);
    EXPECT_EQ(triangles.cols(), 3);
}

// Far from the origin, single precision cannot tell the corners of a small
// triangle apart well enough to decide which way it faces; the winding still
// comes out consistent and outward. Outward is checked on the input points
// (double) that the output vertices stand for, since the output itself is
// rounded to single precision.
// Small hulls far from the origin, where the single-precision step is not
// small against the hull: many points round alike, or round off the hull.
// What comes back has every vertex one of the points as single precision
// holds them, none twice, no triangle without area, a closed surface wound
// outward, every point on or inside it up to the rounding step. (This test
// once took vertices that coincided in single precision for a success.)
TEST(ConvexHull, SmallHullsFarFromTheOriginComeBackWithoutCoincidingVerticesOrFlatTriangles)
{
    struct Case {
        const char* what;
        std::vector<Eigen::Vector3d> points;
        bool everyPointAVertex;
    };
    const Eigen::Vector3d far(1e4, 1e4, 1e4);
    const Eigen::Vector3d veryFar(1e6, 1e6, 1e6);
    // A quarter unit at 1e6: single precision (steps of 1/16 there) still tells the corners apart.
    std::vector<Eigen::Vector3d> smallCube = cubeCorners(0.25);
    for (Eigen::Vector3d& c : smallCube)
        c += veryFar;
    // Every point given twice, once a hair away: the two round alike.
    std::vector<Eigen::Vector3d> twice = spherePoints(500, 2.0);
    for (std::size_t i = 0, n = twice.size(); i < n; ++i)
        twice.push_back(twice[i] + Eigen::Vector3d(1e-12, 0.0, 0.0));
    for (Eigen::Vector3d& p : twice)
        p += far;
    // Twenty points within 0.01 of 1e4 (steps of about 0.001 there): no two
    // round alike and no triangle loses its area, but rounding turns a thin
    // triangle round, so that it faces into the hull.
    const std::vector<Eigen::Vector3d> turning = {
        {10000.001396942975, 9999.991488500802, 9999.9994150426501},
        {10000.001123577982, 9999.9917890638735, 10000.002704624367},
        {9999.9983733705867, 9999.9944326734803, 10000.00579303939},
        {10000.006064726444, 9999.9958372932106, 9999.9949955584689},
        {9999.9957208363066, 9999.9953987900826, 9999.9994918761131},
        {9999.9961237335356, 9999.9991624910235, 10000.004979815631},
        {10000.002955934504, 10000.0038952183, 9999.9913823790394},
        {10000.000598746195, 9999.9978504786177, 10000.005804110619},
        {10000.001939815007, 9999.9938071421802, 9999.9979674102433},
        {10000.000133763224, 9999.9903904260464, 10000.000409701102},
        {10000.004576767447, 10000.001015732229, 9999.9998862256416},
        {10000.001528610615, 10000.008225251262, 9999.9946208169731},
        {9999.9949210530431, 9999.9997111496541, 10000.001291187747},
        {10000.000824171482, 10000.003219046768, 10000.009228637366},
        {10000.003763323126, 10000.0014415679, 10000.001941167387},
        {10000.002720620885, 9999.9991911229172, 10000.004415138643},
        {10000.005612735215, 10000.004573924969, 9999.9998881326119},
        {10000.007592358419, 10000.002783335905, 10000.003635326399},
        {10000.004358800757, 9999.9982048446891, 9999.9957531691489},
        {9999.9918849789483, 10000.001819169229, 10000.002966913838}
    };
    const Case cases[] = {
        {"twenty points within 0.01 of 1e4", turning, false},
        {"sphere of radius 1 at 1e4", randomSpherePoints(10000, 1.0, far), false},
        {"sphere of radius 0.3 at 1e4", randomSpherePoints(10000, 0.3, far), false},
        {"sphere of radius 1 at 1e6", randomSpherePoints(2000, 1.0, veryFar), false},
        {"sphere of radius 0.01 at 1e4", randomSpherePoints(1000, 0.01, far), false},
        {"cube of 0.25 at 1e6", smallCube, true},
        {"sphere of radius 2 at 1e4, every point twice", twice, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Eigen::MatrixXd vertices;
        Eigen::MatrixXi triangles;
        calculateConvexHull(pointsOf(c.points), vertices, triangles);
        std::set<std::vector<double>> single;
        for (const Eigen::Vector3d& p : c.points)
            single.insert({toSingle(p.x()), toSingle(p.y()), toSingle(p.z())});
        std::vector<Eigen::Vector3d> inputs;
        for (const std::vector<double>& p : single)
            inputs.emplace_back(p[0], p[1], p[2]);
        ASSERT_GE(vertices.rows(), 4);
        if (c.everyPointAVertex) {
            EXPECT_EQ(vertices.rows(), Eigen::Index(single.size()));
        }
        EXPECT_EQ(triangles.rows(), 2 * vertices.rows() - 4);
        expectClosedOutwardHull(vertices, triangles);

        std::set<std::vector<double>> seen;
        for (Eigen::Index i = 0; i < vertices.rows(); ++i) {
            const std::vector<double> v{vertices(i, 0), vertices(i, 1), vertices(i, 2)};
            EXPECT_TRUE(seen.insert(v).second) << "vertex " << i << " comes twice";
            EXPECT_EQ(single.count(v), 1u) << "vertex " << i << " is no input point";
        }
        for (Eigen::Index t = 0; t < triangles.rows(); ++t) {
            const Eigen::Vector3d a = corner(vertices, triangles(t, 0));
            const Eigen::Vector3d normal = (corner(vertices, triangles(t, 1)) - a).cross(corner(vertices, triangles(t, 2)) - a);
            ASSERT_GT(normal.norm(), 0.0) << "triangle " << t << " has no area";
            // On or inside, up to the single-precision step there: a hull
            // whose rounding keeps it whole is the hull of the points as
            // given, rounded.
            const Eigen::Vector3d unit = normal.normalized();
            double worst = 0.0;
            for (const Eigen::Vector3d& p : inputs)
                worst = std::max(worst, unit.dot(p - a));
            EXPECT_LT(worst, 2e-7 * a.norm()) << "a point lies outside triangle " << t;
        }
    }
}

// At the far ends of double's range the winding must still be decided right,
// and a hull whose vertices do not fit the single-precision output is refused
// rather than handed back with infinite coordinates.
TEST(ConvexHull, HullsAtExtremeScalesAreWoundConsistentlyOrRefused)
{
    struct Case {
        double scale;
        bool fits;
    };
    // Below single precision's range the corners all round to zero: no hull.
    const Case cases[] = {{1e-170, false}, {1e-300, false}, {1e-320, false}, {1e-30, true}, {1e-40, true},
                          {1e30, true},    {3e38, true},    {3.5e38, false}, {1e39, false}, {1e300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        std::vector<Eigen::Vector3d> points = cubeCorners(c.scale);
        points.emplace_back(0.5 * c.scale, 0.5 * c.scale, 0.5 * c.scale); // inside
        Eigen::MatrixXd vertices = Eigen::MatrixXd::Ones(2, 3);
        Eigen::MatrixXi triangles = Eigen::MatrixXi::Ones(2, 3);
        calculateConvexHull(pointsOf(points), vertices, triangles);
        if (!c.fits) {
            EXPECT_EQ(vertices.rows(), 0);
            EXPECT_EQ(triangles.rows(), 0);
            EXPECT_EQ(vertices.cols(), 3);
            EXPECT_EQ(triangles.cols(), 3);
            continue;
        }
        ASSERT_EQ(vertices.rows(), 8);
        ASSERT_EQ(triangles.rows(), 12);
        for (Eigen::Index i = 0; i < vertices.rows(); ++i)
            for (int k = 0; k < 3; ++k) {
                const double value = vertices(i, k);
                EXPECT_TRUE(value == 0.0 || value == toSingle(c.scale)) << "corner coordinate " << value;
            }
        std::map<std::pair<int, int>, int> directedEdges;
        for (Eigen::Index t = 0; t < triangles.rows(); ++t)
            for (int k = 0; k < 3; ++k)
                ++directedEdges[{triangles(t, k), triangles(t, (k + 1) % 3)}];
        int badEdges = 0;
        for (const auto& edge : directedEdges)
            badEdges += edge.second != 1 || directedEdges.count({edge.first.second, edge.first.first}) != 1;
        EXPECT_EQ(badEdges, 0) << "inconsistently wound edges";
        if (std::fabs(float(c.scale)) > std::numeric_limits<float>::min() * 1e3f)
            expectClosedOutwardHull(vertices, triangles);
    }
}

TEST(ConvexHull, ConcurrentCallsGiveTheSameHullAsOneCall)
{
    const Eigen::MatrixXd points = pointsOf(spherePoints(2000, 30.0));
    Eigen::MatrixXd expectedVertices;
    Eigen::MatrixXi expectedTriangles;
    calculateConvexHull(points, expectedVertices, expectedTriangles);
    ASSERT_EQ(expectedVertices.rows(), 2000);
    std::vector<Eigen::MatrixXd> vertices(4);
    std::vector<Eigen::MatrixXi> triangles(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { calculateConvexHull(points, vertices[t], triangles[t]); });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(vertices[t], expectedVertices);
        EXPECT_EQ(triangles[t], expectedTriangles);
    }
}

// A hull whose vertices fold onto a point, a line or a plane once rounded to
// single precision is no hull: refused, not handed back as a success made of
// identical vertices and triangles of no area.
TEST(ConvexHull, AHullThatCollapsesInSinglePrecisionIsRefused)
{
    struct Case {
        const char* what;
        double size;
        Eigen::Vector3d at;
        Eigen::Vector3d stretch; // the cube's size along each axis, in sizes
        bool kept;
    };
    const Case cases[] = {
        {"unit cube at 3e7", 1.0, {3e7, 3e7, 3e7}, {1, 1, 1}, false},
        {"cube of 1 micron at 1e6", 0.001, {1e6, 1e6, 1e6}, {1, 1, 1}, false},
        {"cube of 1e-100", 1e-100, {0, 0, 0}, {1, 1, 1}, false},
        {"slab flat in single precision", 1.0, {0, 0, 3e7}, {100, 100, 1}, false},
        {"cube of 8 at 3e7", 8.0, {3e7, 3e7, 3e7}, {1, 1, 1}, true},
        {"cube of 1e-30", 1e-30, {0, 0, 0}, {1, 1, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Eigen::Vector3d> points;
        for (const Eigen::Vector3d& p : cubeCorners(c.size))
            points.push_back(c.at + p.cwiseProduct(c.stretch));
        Eigen::MatrixXd vertices = Eigen::MatrixXd::Ones(2, 3);
        Eigen::MatrixXi triangles = Eigen::MatrixXi::Ones(2, 3);
        calculateConvexHull(pointsOf(points), vertices, triangles);
        if (!c.kept) {
            EXPECT_EQ(vertices.rows(), 0);
            EXPECT_EQ(triangles.rows(), 0);
            continue;
        }
        EXPECT_EQ(vertices.rows(), 8);
        EXPECT_EQ(triangles.rows(), 12);
    }
}

// Cylinders finer than single precision can tell: the rounded points of the
// caps' circles no longer all stand out, and a cylinder turned any way has
// caps that double precision puts on one plane only to within Qhull's
// tolerance. Upright or turned (as a user turns a model on the plate), the
// hull comes back built of the rounded points: a closed surface wound
// outward, no vertex twice, no triangle without area, every point on or
// inside it up to the rounding. (Turned, these once kept Qhull's merging
// pass busy for minutes; upright with 20,000 points a circle, they were
// refused.)
TEST(ConvexHull, CylindersFinerThanSinglePrecisionGiveHullsOfTheirRoundedPoints)
{
    struct Case {
        int perCircle;
        Eigen::Vector3d turn; // about z, then y, then x (radians)
    };
    const Case cases[] = {
        {8000, {0.0, 0.0, 0.0}},
        {20000, {0.0, 0.0, 0.0}},
        {5000, {0.1, 0.4, 0.2}},
        {20000, {0.1, 0.4, 0.2}},
        {20000, {2.1, -0.7, 1.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.perCircle << " turned " << c.turn.transpose());
        const Eigen::Matrix3d turn = (Eigen::AngleAxisd(c.turn.x(), Eigen::Vector3d::UnitZ()) *
                                      Eigen::AngleAxisd(c.turn.y(), Eigen::Vector3d::UnitY()) *
                                      Eigen::AngleAxisd(c.turn.z(), Eigen::Vector3d::UnitX()))
                                         .toRotationMatrix();
        std::vector<Eigen::Vector3d> points;
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < c.perCircle; ++i) {
                const double angle = 2.0 * M_PI * i / c.perCircle;
                points.push_back(turn * Eigen::Vector3d(20.0 * std::cos(angle), 20.0 * std::sin(angle), 30.0 * r) +
                                 Eigen::Vector3d(100.0, 100.0, 100.0));
            }
        Eigen::MatrixXd vertices = Eigen::MatrixXd::Ones(2, 3);
        Eigen::MatrixXi triangles = Eigen::MatrixXi::Ones(2, 3);
        calculateConvexHull(pointsOf(points), vertices, triangles);
        ASSERT_GT(vertices.rows(), c.perCircle / 2) << "many rim points still stand out";
        expectClosedOutwardHull(vertices, triangles);
        std::set<std::vector<double>> seen;
        for (Eigen::Index i = 0; i < vertices.rows(); ++i)
            EXPECT_TRUE(seen.insert({vertices(i, 0), vertices(i, 1), vertices(i, 2)}).second) << "vertex " << i << " comes twice";
        // Outside by no more than the rounding of the corners can tilt a
        // triangle: a long thin one tilts more, in proportion to how far the
        // point lies from it against its height.
        const double rounding = 2.0 * std::numeric_limits<float>::epsilon() * 160.0;
        for (Eigen::Index t = 0; t < triangles.rows(); ++t) {
            const Eigen::Vector3d a = corner(vertices, triangles(t, 0));
            const Eigen::Vector3d b = corner(vertices, triangles(t, 1));
            const Eigen::Vector3d normal = (b - a).cross(corner(vertices, triangles(t, 2)) - a);
            ASSERT_GT(normal.norm(), 0.0) << "triangle " << t << " has no area";
            if (t % 211 != 0)
                continue;
            const double longest = std::max({(b - a).norm(), (corner(vertices, triangles(t, 2)) - b).norm(),
                                             (corner(vertices, triangles(t, 2)) - a).norm()});
            const double height = normal.norm() / longest;
            const Eigen::Vector3d unit = normal.normalized();
            for (const Eigen::Vector3d& p : points) {
                const double outside = unit.dot(p - a);
                if (outside > 0.0) {
                    ASSERT_LE(outside, rounding * (2.0 + 2.0 * (p - a).norm() / height)) << "a point lies outside triangle " << t;
                }
            }
        }
    }
}

// Cylinders whose caps are fine polygons: every cap point is a hull vertex
// and the caps come back as triangles. Side rings between the caps lie on
// the hull's surface, on the lines between the caps, and are no vertices.
TEST(ConvexHull, FinelyTessellatedCylindersGiveClosedTriangulatedHulls)
{
    for (const int rings : {2, 5}) {
        SCOPED_TRACE(rings);
        constexpr int perCircle = 3000;
        std::vector<Eigen::Vector3d> points;
        for (int r = 0; r < rings; ++r)
            for (int i = 0; i < perCircle; ++i) {
                const double angle = 2.0 * M_PI * i / perCircle;
                points.emplace_back(100.0 + 20.0 * std::cos(angle), 50.0 + 20.0 * std::sin(angle), 10.0 * r / (rings - 1));
            }
        points.emplace_back(100.0, 50.0, 5.0); // inside
        Eigen::MatrixXd vertices;
        Eigen::MatrixXi triangles;
        calculateConvexHull(pointsOf(points), vertices, triangles);
        ASSERT_EQ(vertices.rows(), 2 * perCircle);
        EXPECT_EQ(triangles.rows(), 2 * vertices.rows() - 4);
        expectClosedOutwardHull(vertices, triangles);
        for (Eigen::Index i = 0; i < vertices.rows(); ++i)
            EXPECT_TRUE(vertices(i, 2) == 0.0 || vertices(i, 2) == 10.0) << "vertex " << i << " is on no cap";
        for (Eigen::Index t = 0; t < triangles.rows(); ++t) {
            const Eigen::Vector3d a = corner(vertices, triangles(t, 0));
            const Eigen::Vector3d b = corner(vertices, triangles(t, 1));
            const Eigen::Vector3d c = corner(vertices, triangles(t, 2));
            ASSERT_GT((b - a).cross(c - a).norm(), 0.0) << "triangle " << t << " has no area";
        }
    }
}

// A gently curved dome: every point of it is a corner of the hull, however
// slightly it stands out from its neighbours, and none is left outside.
TEST(ConvexHull, EveryPointOfAGentlyCurvedDomeIsOnOrInsideTheHull)
{
    for (const double curvature : {1e-5, 1e-6, 1e-7, 1e-8}) {
        SCOPED_TRACE(curvature);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
        std::vector<Eigen::Vector3d> points;
        for (int i = 0; i < 3000; ++i) {
            const double x = coordinate(random), y = coordinate(random);
            points.emplace_back(x, y, -curvature * (x * x + y * y));
        }
        points.emplace_back(0.0, 0.0, -300.0); // below the dome's rim
        Eigen::MatrixXd vertices;
        Eigen::MatrixXi triangles;
        calculateConvexHull(pointsOf(points), vertices, triangles);
        ASSERT_GT(vertices.rows(), 0);
        expectClosedOutwardHull(vertices, triangles);
        // Outside by more than the single-precision rounding of the output.
        double worst = 0.0;
        for (Eigen::Index t = 0; t < triangles.rows(); ++t) {
            const Eigen::Vector3d a = corner(vertices, triangles(t, 0));
            const Eigen::Vector3d normal =
                (corner(vertices, triangles(t, 1)) - a).cross(corner(vertices, triangles(t, 2)) - a).normalized();
            for (const Eigen::Vector3d& p : points)
                worst = std::max(worst, normal.dot(p - a));
        }
        EXPECT_LT(worst, 2e-5) << "a point lies outside the hull";
    }
}

// Points as a triangle mesh lists them, each corner once for every triangle
// that has it, in any order, give the hull of the points listed once: a
// turned fine cylinder (whose copies once took Qhull ten times as long), a
// box whose faces hold a grid of points (flat faces, whose inner points go
// too) and a sphere.
TEST(ConvexHull, CopiesOfEveryPointGiveTheHullOfThePointsListedOnce)
{
    const Eigen::Matrix3d turn = (Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()) *
                                  Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()))
                                     .toRotationMatrix();
    std::vector<Eigen::Vector3d> cylinder;
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 5000; ++i) {
            const double angle = 2.0 * M_PI * i / 5000;
            cylinder.push_back(turn * Eigen::Vector3d(20.0 * std::cos(angle), 20.0 * std::sin(angle), 30.0 * r) +
                               Eigen::Vector3d(100.0, 100.0, 100.0));
        }
    std::vector<Eigen::Vector3d> box;
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j)
            for (const double side : {0.0, 8.0}) {
                box.emplace_back(side, i * 0.2, j * 0.2);
                box.emplace_back(i * 0.2, side, j * 0.2);
                box.emplace_back(i * 0.2, j * 0.2, side);
            }
    for (const auto& once : {cylinder, box, spherePoints(3000, 50.0)}) {
        SCOPED_TRACE(once.size());
        std::vector<Eigen::Vector3d> mesh;
        for (int copy = 0; copy < 6; ++copy)
            mesh.insert(mesh.end(), once.begin(), once.end());
        std::shuffle(mesh.begin(), mesh.end(), std::mt19937(5));
        mesh.push_back(Eigen::Vector3d(-0.0, 0.0, 0.0) + once.front()); // the same point once more
        Eigen::MatrixXd expectedVertices, vertices;
        Eigen::MatrixXi expectedTriangles, triangles;
        calculateConvexHull(pointsOf(once), expectedVertices, expectedTriangles);
        calculateConvexHull(pointsOf(mesh), vertices, triangles);
        ASSERT_GT(expectedVertices.rows(), 0);
        expectClosedOutwardHull(vertices, triangles);
        EXPECT_EQ(triangles.rows(), expectedTriangles.rows());
        std::set<std::vector<double>> expected, got;
        for (Eigen::Index i = 0; i < expectedVertices.rows(); ++i)
            expected.insert({expectedVertices(i, 0), expectedVertices(i, 1), expectedVertices(i, 2)});
        for (Eigen::Index i = 0; i < vertices.rows(); ++i)
            EXPECT_TRUE(got.insert({vertices(i, 0), vertices(i, 1), vertices(i, 2)}).second) << "vertex " << i << " comes twice";
        EXPECT_EQ(got, expected);
    }
}
