// The command line's own tree support: the spanning tree that joins the
// branches of a layer, over points of a jittered grid (10 thousand to a
// million), a whole slice of a 40 x 10 mm T at branch distances down to
// just above the smallest the T accepts, and whole slices of round tables
// (a top 3 mm thick on a leg 4 mm across), 70 and 140 mm across, whose tops
// get thousands of branches a layer, and a chair 105 mm across (bench/make_chair),
// beside area support. Prints the seconds of each; asserts nothing. Short
// mode: the smallest tree, the widest branch distance, a table 40 mm across
// and a chair 30 mm across.
//
// Usage: bench_cli_tree_support
#include "bench_mode.h"
#include "process_measure.h"

#include "command_line.h"
#include "support/spanning_tree.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace plyra;
using namespace plyra::bench;

namespace
{

//! A side × side grid 1 mm apart, each point moved up to 0.3 mm: the contact points of a layer.
std::vector<IntPoint> jitteredGrid(int side)
{
    std::mt19937 random(17);
    std::uniform_int_distribution<int> jitter(-300, 300);
    std::vector<IntPoint> points;
    points.reserve(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (int x = 0; x < side; ++x)
    {
        for (int y = 0; y < side; ++y)
        {
            points.emplace_back(x * 1000 + jitter(random), y * 1000 + jitter(random));
        }
    }
    return points;
}

/*!
 * A text STL of closed boxes, each given as its lower and upper corners
 * { x0, y0, z0, x1, y1, z1 } in mm.
 */
void writeBoxes(const std::string& path, const std::vector<std::array<double, 6>>& boxes)
{
    std::ofstream stl(path);
    stl << "solid boxes\n";
    for (const auto& b : boxes)
    {
        const double p[8][3] = { { b[0], b[1], b[2] }, { b[3], b[1], b[2] }, { b[3], b[4], b[2] }, { b[0], b[4], b[2] },
                                 { b[0], b[1], b[5] }, { b[3], b[1], b[5] }, { b[3], b[4], b[5] }, { b[0], b[4], b[5] } };
        const int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
        for (const auto& q : quads)
        {
            const int triangles[2][3] = { { q[0], q[1], q[2] }, { q[0], q[2], q[3] } };
            for (const auto& tri : triangles)
            {
                stl << " facet normal 0 0 0\n  outer loop\n";
                for (int corner = 0; corner < 3; ++corner)
                {
                    stl << "   vertex " << p[tri[corner]][0] << " " << p[tri[corner]][1] << " " << p[tri[corner]][2] << "\n";
                }
                stl << "  endloop\n endfacet\n";
            }
        }
    }
    stl << "endsolid boxes\n";
}

//! A text STL of the T: a 10 mm square stem 35 mm high under a 40 x 10 mm bar 5 mm thick.
void writeTee(const std::string& path)
{
    writeBoxes(path, { { 15, 0, 0, 25, 10, 35 }, { 0, 0, 35, 40, 10, 40 } });
}

/*!
 * A text STL of a round table: a top `diameter` mm across (128 sides) and 3 mm
 * thick, `height` mm up on a leg 4 mm across (16 sides).
 */
void writeRoundTable(const std::string& path, double diameter, double height)
{
    std::ofstream stl(path);
    stl << "solid table\n";
    const auto prism = [&](double radius, int sides, double z0, double z1) {
        for (int i = 0; i < sides; ++i)
        {
            const double a0 = 2 * M_PI * i / sides;
            const double a1 = 2 * M_PI * (i + 1) / sides;
            const double ax = radius * std::cos(a0);
            const double ay = radius * std::sin(a0);
            const double bx = radius * std::cos(a1);
            const double by = radius * std::sin(a1);
            const double triangles[4][9] = { { 0, 0, z0, bx, by, z0, ax, ay, z0 }, { 0, 0, z1, ax, ay, z1, bx, by, z1 }, { ax, ay, z0, bx, by, z0, bx, by, z1 }, { ax, ay, z0, bx, by, z1, ax, ay, z1 } };
            for (const auto& t : triangles)
            {
                stl << " facet normal 0 0 0\n  outer loop\n";
                for (int corner = 0; corner < 3; ++corner)
                {
                    stl << "   vertex " << t[corner * 3] << " " << t[corner * 3 + 1] << " " << t[corner * 3 + 2] << "\n";
                }
                stl << "  endloop\n endfacet\n";
            }
        }
    };
    prism(2.0, 16, 0.0, height);
    prism(diameter / 2, 128, height, height + 3.0);
    stl << "endsolid table\n";
}

/*!
 * A text STL of a chair `width` mm across: four legs 3 x 3 mm and 20 mm tall,
 * a seat 30 x 30 x 3 mm and a backrest 3 mm thick and 25 mm tall along its
 * back edge, all scaled by width / 30.
 */
void writeChair(const std::string& path, double width)
{
    const double s = width / 30.0;
    std::vector<std::array<double, 6>> boxes;
    for (const double x : { -15.0, 12.0 })
    {
        for (const double y : { -15.0, 12.0 })
        {
            boxes.push_back({ x * s, y * s, 0, (x + 3) * s, (y + 3) * s, 20 * s });
        }
    }
    boxes.push_back({ -15 * s, -15 * s, 20 * s, 15 * s, 15 * s, 23 * s });
    boxes.push_back({ -15 * s, 12 * s, 23 * s, 15 * s, 15 * s, 48 * s });
    writeBoxes(path, boxes);
}

//! Runs plyraengine in this process with its log sent to /dev/null; prints the seconds and the size of the G-code.
void sliceAndReport(const std::string& label, const std::vector<std::string>& arguments, const std::string& output)
{
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
    {
        argv.push_back(argument.c_str());
    }
    // The engine's log would drown the figures.
    std::fflush(stderr);
    const int saved_stderr = dup(STDERR_FILENO);
    const int null_device = open("/dev/null", O_WRONLY);
    dup2(null_device, STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    const int exit_code = runPlyraEngine(static_cast<int>(argv.size()), argv.data(), EntryOptions{ false });
    const double elapsed = seconds(start);
    std::fflush(stderr);
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    close(null_device);
    std::printf("  %s: exit %d, %.2f s, %llu bytes of G-code\n", label.c_str(), exit_code, elapsed,
                static_cast<unsigned long long>(std::filesystem::exists(output) ? std::filesystem::file_size(output) : 0));
}

} // namespace

int main()
{
    const bool quick = benchShort();

    std::printf("Spanning tree over a jittered grid:\n");
    for (const int side : { 100, 300, 1000 })
    {
        if (quick && side > 100)
        {
            break;
        }
        const std::vector<IntPoint> points = jitteredGrid(side);
        const auto start = std::chrono::steady_clock::now();
        const SpanningTree tree(points);
        const double elapsed = seconds(start);
        std::printf("  %8zu points: %.3f s (the first point has %zu edges)\n", points.size(), elapsed, tree.adjacentPoints(points.front()).size());
    }

    const std::string folder = std::filesystem::temp_directory_path().string() + "/bench_cli_tree_support_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const std::string model = folder + "/t.stl";
    writeTee(model);
    const std::string printer = std::string(PLYRA_DEFINITIONS_DIR) + "/plyra_p300.def.json";
    std::printf("The command line's tree support on the 40 x 10 mm T:\n");
    for (const char* distance : { "0.1", "0.05", "0.035" })
    {
        if (quick && std::string(distance) != "0.1")
        {
            break;
        }
        const std::string setting = std::string("support_tree_branch_distance=") + distance;
        const std::string output = folder + "/t.gcode";
        sliceAndReport(setting, { "plyraengine", "slice", "-j", printer, "-s", "support_enable=true", "-s", "support_structure=tree", "-s", setting, "-l", model, "-o", output }, output);
    }

    // Under a wide flat overhang every layer holds thousands of branches: the
    // drawing unites them all, layer by layer. Area support beside it.
    std::printf("The command line's tree support, and area support, under round tables:\n");
    for (const double diameter : quick ? std::vector<double>{ 40.0 } : std::vector<double>{ 70.0, 140.0 })
    {
        const std::string table = folder + "/table.stl";
        writeRoundTable(table, diameter, diameter / 2);
        const std::string output = folder + "/table.gcode";
        for (const char* structure : { "tree", "normal" })
        {
            char label[96];
            std::snprintf(label, sizeof label, "%.0f mm across, %.0f mm up, support_structure=%s", diameter, diameter / 2, structure);
            sliceAndReport(label, { "plyraengine", "slice", "-j", printer, "-s", "support_enable=true", "-s", std::string("support_structure=") + structure, "-l", table, "-o", output }, output);
        }
    }
    // The chair's seat: a square overhang 70 mm up, 105 mm across at full size.
    std::printf("The command line's tree support, and area support, under a chair:\n");
    {
        const double width = quick ? 30.0 : 105.0;
        const std::string chair = folder + "/chair.stl";
        writeChair(chair, width);
        const std::string output = folder + "/chair.gcode";
        for (const char* structure : { "tree", "normal" })
        {
            char label[96];
            std::snprintf(label, sizeof label, "%.0f mm across, support_structure=%s", width, structure);
            sliceAndReport(label, { "plyraengine", "slice", "-j", printer, "-s", "support_enable=true", "-s", std::string("support_structure=") + structure, "-l", chair, "-o", output }, output);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
