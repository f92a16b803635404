// Dual extrusion at the built-in dual printer's defaults (its recommended
// composite profile, prime tower included), through the application's road:
// a configuration composed from the built-in database answers the engine
// through the test host's adapter. Two bunnies, one per head, placed so that
// the prime tower at the back right stands inside the box the two span but
// clear of both. Prints the seconds of each slice and the G-code's size;
// asserts nothing.
//
// In the short mode (PLYRA_BENCH_SHORT=1) the bunnies are 40 mm instead of
// 120 mm tall and one slice is timed instead of three.
//
// Usage: bench_slice_dual_extrusion [stl-models folder]
#include "bench_mode.h"
#include "qt_messages.h"
#include "stl_models_folder.h"
#include "storage/load_model.h"
#include "storage/mesh.h"

#include "../testhost/slice_host.h"

#include <profilery/profilery.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <sstream>

using namespace plyra;

namespace
{

//! The bunny's triangles scaled to \p height mm and moved so that its box ends at \p x (its right side when \p right, else its
//! left) and \p y (its back when \p back, else its front) on the plate (mm, plate centre at 0).
std::vector<std::array<float, 9>> bunnyAt(const Mesh& mesh, double height, double x, bool right, double y, bool back)
{
    double low[3] = { std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::max() };
    double high[3] = { std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest() };
    for (const MeshVertex& vertex : mesh.vertices)
    {
        const double p[3] = { static_cast<double>(vertex.p.x), static_cast<double>(vertex.p.y), static_cast<double>(vertex.p.z) };
        for (int axis = 0; axis < 3; ++axis)
        {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    }
    const double scale = height / (high[2] - low[2]);
    x -= right ? (high[0] - low[0]) * scale : 0.0;
    y -= back ? (high[1] - low[1]) * scale : 0.0;
    std::vector<std::array<float, 9>> faces;
    for (const MeshFace& face : mesh.faces)
    {
        std::array<float, 9> corners;
        for (int corner = 0; corner < 3; ++corner)
        {
            const Point3& p = mesh.vertices[face.vertex_index[corner]].p;
            corners[corner * 3 + 0] = static_cast<float>((static_cast<double>(p.x) - low[0]) * scale + x);
            corners[corner * 3 + 1] = static_cast<float>((static_cast<double>(p.y) - low[1]) * scale + y);
            corners[corner * 3 + 2] = static_cast<float>((static_cast<double>(p.z) - low[2]) * scale);
        }
        faces.push_back(corners);
    }
    return faces;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    plyra::bench::hideDebugLines();
    const std::string path = stlModelsFolder(argc, argv) + "/objects/bunny.bin.stl";
    Mesh mesh;
    // Read in microns (the file is in metres); scaled to the wanted height below.
    Matrix3x3 metres_to_millimetres;
    for (int axis = 0; axis < 3; ++axis)
    {
        metres_to_millimetres.m[axis][axis] = 1000.0;
    }
    if (! readStlFile(mesh, path, metres_to_millimetres))
    {
        std::fprintf(stderr, "Cannot read %s (install the stl-models package or pass its folder).\n", path.c_str());
        return 1;
    }
    const bool short_mode = plyra::bench::benchShort();
    const double height = short_mode ? 40.0 : 120.0;
    Profilery::Init();
    const int runs = short_mode ? 1 : 3;
    for (int run = 0; run < runs; ++run)
    {
        const auto db = Profilery::LoadConfigDb(":/ConfigDb", QString());
        const auto config = Profilery::GenerateSliceConfig(db, true);
        if (! config->SetMachine(db, "mervikcore420", QString()))
        {
            std::fprintf(stderr, "the built-in dual printer did not compose\n");
            return 1;
        }
        config->SetModelExtruder(1, 0);
        config->SetModelExtruder(2, 1);
        // The plate is 420 x 420 mm with its centre at 0 here; the tower stands
        // at the back right. One bunny reaches the back, the other the right.
        const std::vector<std::shared_ptr<ISliceModel>> models{
            std::make_shared<testhost::TriangleModel>(1, 0, bunnyAt(mesh, height, -150, false, 190, true)),
            std::make_shared<testhost::TriangleModel>(2, 1, bunnyAt(mesh, height, 205, true, -190, false)),
        };
        auto host = std::make_shared<testhost::ComposedConfig>(config);
        std::ostringstream gcode;
        const auto start = std::chrono::steady_clock::now();
        Slice(host, models, &gcode, nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool finished = gcode.str().find(";End of Gcode") != std::string::npos;
        std::printf("two bunnies of %.0f mm, %zu faces each: %7.3f s  G-code %7.2f MB%s\n", height, mesh.faces.size(), seconds,
                    static_cast<double>(gcode.str().size()) / 1e6, finished ? "" : "  (NOT FINISHED)");
    }
    Profilery::UnInit();
    return 0;
}
