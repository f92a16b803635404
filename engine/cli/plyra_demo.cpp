// plyra_demo: drives the library entry Slice with a small in-memory host and
// shows what the host receives: progress fractions and the G-code stream.
#include "plyra/slice.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The host's configuration: one table for every scope; a key the table
// lacks is answered with "0", as a host with a complete profile would answer
// something for every key.
class DemoConfig : public ISliceConfig
{
public:
    // The result is true even for a missing key, so the caller cannot tell a real "0" from the
    // fallback. A setting that needs another value must be added to the table below.
    bool get(const std::string& key, const SettingScope&, std::string& value) override
    {
        const auto found = values.find(key);
        value = found == values.end() ? "0" : found->second;
        return true;
    }

    // The extruder keys name extruder 0, which fits a machine_extruder_count of 1 and the 0 that
    // CubeModel::getExtruder returns. Change them together.
    std::map<std::string, std::string> values{
        { "machine_extruder_count", "1" },         { "extruder_nr", "0" },
        { "raft_base_extruder_nr", "0" },          { "raft_interface_extruder_nr", "0" },
        { "raft_surface_extruder_nr", "0" },       { "raft_skin_extruder_nr", "0" },
        { "support_extruder_nr_layer_0", "0" },    { "support_infill_extruder_nr", "0" },
        { "support_roof_extruder_nr", "0" },       { "support_bottom_extruder_nr", "0" },
        { "support_roof_skin_extruder_nr", "0" },  { "support_bottom_skin_extruder_nr", "0" },
        { "machine_width", "200" },                { "machine_depth", "200" },
        { "machine_height", "200" },               { "layer_height", "0.2" },
        { "layer_height_0", "0.3" },               { "machine_nozzle_size", "0.4" },
        { "line_width", "0.4" },                   { "wall_line_width_0", "0.4" },
        { "wall_line_width_x", "0.4" },            { "wall_line_count", "2" },
        { "material_print_temperature", "200" },   { "center_object", "True" },
    };
};

class DemoProgress : public IProgresFeedback
{
public:
    void progress(float fraction) override
    {
        // The fraction is scaled to percent here: 0.5 prints as " 50.0%", and the width of 5 keeps
        // values up to "100.0" aligned.
        std::printf("progress: %5.1f%%\n", fraction * 100.0);
    }
};

// A 20 mm cube as twelve triangles.
class CubeModel : public ISliceModel
{
public:
    int getModelId() override
    {
        return 1;
    }

    void collectFaces(ISliceModelCollector* collector) override
    {
        const float s = 20.0f;
        // Corners 0 to 3 go round the bottom at z = 0, and corners 4 to 7 lie above them in the
        // same order, so corner n + 4 is straight above corner n.
        const std::array<std::array<float, 3>, 8> v{ { { 0, 0, 0 }, { s, 0, 0 }, { s, s, 0 }, { 0, s, 0 }, { 0, 0, s }, { s, 0, s }, { s, s, s }, { 0, s, s } } };
        // Two rows make one side of the cube. The corners run counterclockwise seen from outside,
        // so normals point outward: { 0, 2, 1 } gives a normal along -z for the bottom. Swapping
        // two indices would turn a triangle inside out.
        const int faces[12][3] = { { 0, 2, 1 }, { 0, 3, 2 }, { 4, 5, 6 }, { 4, 6, 7 }, { 0, 1, 5 }, { 0, 5, 4 },
                                   { 1, 2, 6 }, { 1, 6, 5 }, { 2, 3, 7 }, { 2, 7, 6 }, { 3, 0, 4 }, { 3, 4, 7 } };
        for (const auto& f : faces)
        {
            const auto& a = v[f[0]];
            const auto& b = v[f[1]];
            const auto& c = v[f[2]];
            collector->addFace(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]);
        }
    }

    void getBoundingBox(float* min_xyz, float* max_xyz) override
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            // The box repeats the cube's extent by hand, so it must change together with s in
            // collectFaces.
            min_xyz[axis] = 0.0f;
            max_xyz[axis] = 20.0f;
        }
    }

    std::size_t getFaceCount() override
    {
        // Must equal the number of rows in the faces table of collectFaces.
        return 12;
    }

    int getMeshKind() override
    {
        return 1;
    }

    int getExtruder() override
    {
        return 0;
    }

    std::map<std::string, std::string> getSettings() override
    {
        return {};
    }
};

} // namespace

int main()
{
    auto config = std::make_shared<DemoConfig>();
    std::vector<std::shared_ptr<ISliceModel>> models{ std::make_shared<CubeModel>() };
    std::ostringstream gcode;

    std::printf("Slicing a 20 mm cube through the library entry...\n");
    // Slice gets a plain pointer to the local stream, which stays owned by main and is read once
    // the call has returned.
    Slice(config, models, &gcode, std::make_shared<DemoProgress>());

    std::printf("--- the G-code stream received %zu bytes ---\n", gcode.str().size());
    std::cout << gcode.str() << std::flush;
    // An empty stream counts as failure, so a script can tell from the exit code whether any
    // G-code arrived.
    return gcode.str().empty() ? 1 : 0;
}
