// Benchmarks of the convex hull: a random cloud (few hull vertices) and points
// all on a sphere (every point a hull vertex), 100k and 1M points each; a
// finely tessellated cylinder upright in single precision and turned in
// double precision, the turned one also as a mesh lists its points.
#include <convexa/convex_hull.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{

// Uniform in a 200 mm cube: the hull keeps only a few hundred of the points.
Eigen::MatrixXd randomCloud(Eigen::Index count)
{
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
    Eigen::MatrixXd points(count, 3);
    for (Eigen::Index i = 0; i < count; ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            points(i, k) = coordinate(random);
        }
    }
    return points;
}

// Evenly spread on a sphere of radius 100 mm: the worst case, every point is on the hull.
Eigen::MatrixXd sphere(Eigen::Index count)
{
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    Eigen::MatrixXd points(count, 3);
    for (Eigen::Index i = 0; i < count; ++i)
    {
        const double z = 1.0 - 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(count);
        const double r = std::sqrt(1.0 - z * z);
        points(i, 0) = 100.0 * r * std::cos(golden * static_cast<double>(i));
        points(i, 1) = 100.0 * r * std::sin(golden * static_cast<double>(i));
        points(i, 2) = 100.0 * z;
    }
    return points;
}

// A finely tessellated cylinder as a model file has it: two circles of count
// points each, radius 20 mm, 30 mm apart, in single precision. Each cap is
// one large flat face. (In double precision a circle this fine is finer than
// single precision can tell, and such a hull is refused.)
Eigen::MatrixXd cylinder(Eigen::Index count)
{
    Eigen::MatrixXd points(2 * count, 3);
    for (Eigen::Index i = 0; i < count; ++i)
    {
        const double angle = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count);
        for (int cap = 0; cap < 2; ++cap)
        {
            points(cap * count + i, 0) = static_cast<float>(20.0 * std::cos(angle));
            points(cap * count + i, 1) = static_cast<float>(20.0 * std::sin(angle));
            points(cap * count + i, 2) = static_cast<float>(30.0 * cap);
        }
    }
    return points;
}

// The same cylinder as a user turns it on the plate (about z by 0.1, y by
// 0.4, x by 0.2 radians) and moves it to (100, 100, 100), in double
// precision: each cap lies on its plane only to within rounding.
Eigen::MatrixXd turnedCylinder(Eigen::Index count)
{
    const Eigen::Matrix3d turn = (Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()) *
                                  Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()) *
                                  Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()))
                                     .toRotationMatrix();
    Eigen::MatrixXd points(2 * count, 3);
    for (Eigen::Index i = 0; i < count; ++i)
    {
        const double angle = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count);
        for (int cap = 0; cap < 2; ++cap)
        {
            const Eigen::Vector3d point = turn * Eigen::Vector3d(20.0 * std::cos(angle), 20.0 * std::sin(angle), 30.0 * cap) +
                                          Eigen::Vector3d(100.0, 100.0, 100.0);
            points.row(cap * count + i) = point.transpose();
        }
    }
    return points;
}

// The turned cylinder as a triangle mesh lists its points: each corner once
// for every triangle that has it (six times here).
Eigen::MatrixXd turnedCylinderAsMesh(Eigen::Index count)
{
    const Eigen::MatrixXd once = turnedCylinder(count);
    Eigen::MatrixXd points(6 * once.rows(), 3);
    for (Eigen::Index copy = 0; copy < 6; ++copy)
    {
        points.middleRows(copy * once.rows(), once.rows()) = once;
    }
    return points;
}

void runHull(benchmark::State& state, const Eigen::MatrixXd& points)
{
    Eigen::MatrixXd vertices;
    Eigen::MatrixXi triangles;
    for (auto _ : state)
    {
        Kyt::calculateConvexHull(points, vertices, triangles);
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(triangles.data());
    }
    state.SetItemsProcessed(state.iterations() * points.rows());
    state.counters["vertices"] = static_cast<double>(vertices.rows());
    state.counters["triangles"] = static_cast<double>(triangles.rows());
}

void BM_HullRandomCloud(benchmark::State& state)
{
    runHull(state, randomCloud(state.range(0)));
}

void BM_HullSphere(benchmark::State& state)
{
    runHull(state, sphere(state.range(0)));
}

void BM_HullCylinder(benchmark::State& state)
{
    runHull(state, cylinder(state.range(0)));
}

void BM_HullTurnedCylinder(benchmark::State& state)
{
    runHull(state, turnedCylinder(state.range(0)));
}

void BM_HullTurnedCylinderAsMesh(benchmark::State& state)
{
    runHull(state, turnedCylinderAsMesh(state.range(0)));
}

} // namespace

BENCHMARK(BM_HullRandomCloud)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HullSphere)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HullCylinder)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HullTurnedCylinder)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HullTurnedCylinderAsMesh)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
