// TestHost: a host for driving Slice in tests: configuration from a key/value
// map with chosen faults, a recording progress receiver and small models.
#include "test_host.h"

#include "storage/extruder_train.h"
#include "storage/load_model.h"
#include "storage/mesh.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace plyra::test
{

// Feeds a slicing run with settings and triangles from plain in-memory containers and records what
// the run asks and reports. A test fills a MapConfig, usually from minimalValues plus its own
// overrides, and sets fault and fallback before slicing starts, since get reads those without a
// lock. Only the lists of asked keys and received fractions are guarded by a mutex. Models are
// built in code or loaded from an STL file, then hand their stored faces to the collector one by
// one.
std::map<std::string, std::string> MapConfig::minimalValues()
{
    std::map<std::string, std::string> values = { { "machine_extruder_count", "1" }, { "extruder_nr", "0" } };
    for (const char* role : { "raft_base_extruder_nr", "raft_interface_extruder_nr", "raft_surface_extruder_nr", "raft_skin_extruder_nr",
                              "support_extruder_nr_layer_0", "support_infill_extruder_nr", "support_roof_extruder_nr", "support_bottom_extruder_nr",
                              "support_roof_skin_extruder_nr", "support_bottom_skin_extruder_nr" })
    {
        values[role] = "0";
    }
    // Every value an extruder train caches when it is built.
#define PLYRA_TEST_TRAIN_KEY(type, key, getter) values[#key] = "0";
    // The macro runs once per cached key and stringifies it, so a key added to that list gets "0"
    // here without an edit. Assignments further down replace this "0" where a key occurs in both.
    PLYRA_EXTRUDER_TRAIN_CACHE(PLYRA_TEST_TRAIN_KEY)
#undef PLYRA_TEST_TRAIN_KEY
    // Mesh kinds, placement and size compensation read while the meshes are collected and placed.
    for (const char* flag : { "infill_mesh", "cutting_mesh", "anti_overhang_mesh", "center_object", "machine_center_is_zero", "size_compensation_enable" })
    {
        values[flag] = "false";
    }
    for (const char* key : { "mesh_position_x", "mesh_position_y", "mesh_position_z" })
    {
        values[key] = "0";
    }
    for (const char* key : { "x_size_compensation_ratio", "y_size_compensation_ratio", "z_size_compensation_ratio" })
    {
        values[key] = "1";
    }
    values["machine_width"] = "220";
    values["machine_depth"] = "220";
    return values;
}

// Tries the fault first, then the map, then the fallback. When it returns false, value is left
// untouched.
bool MapConfig::get(const std::string& key, const SettingScope&, std::string& value)
{
    {
        // The lock covers only the recording, and comes before the fault, so a key whose lookup
        // throws still shows up in askedKeys.
        std::lock_guard<std::mutex> guard(mutex);
        asked.push_back(key);
    }
    // A fault hides the map's entry: with AnswersGarbage and fault_key "machine_width", that key
    // yields garbage although the map holds "220", while "machine_depth" still yields "220".
    const bool faulty = fault != Fault::None && (fault_key.empty() || fault_key == key);
    if (faulty)
    {
        switch (fault)
        {
        case Fault::Throws:
            throw std::runtime_error("host failure for " + key);
        case Fault::AnswersFalse:
            return false;
        case Fault::AnswersGarbage:
            value = garbage;
            return true;
        case Fault::None:
            break;
        }
    }
    const auto found = values.find(key);
    if (found != values.end())
    {
        value = found->second;
        return true;
    }
    if (fallback)
    {
        value = *fallback;
        return true;
    }
    return false;
}

std::vector<std::string> MapConfig::askedKeys() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return asked;
}

void RecordingProgress::progress(float fraction)
{
    std::lock_guard<std::mutex> guard(mutex);
    received.push_back(fraction);
}

std::vector<float> RecordingProgress::fractions() const
{
    // The copy is made while the guard is held, so a concurrent progress call cannot change the
    // list midway.
    std::lock_guard<std::mutex> guard(mutex);
    return received;
}

std::shared_ptr<TestModel> TestModel::tetrahedron(int id)
{
    auto model = std::make_shared<TestModel>();
    model->id = id;
    const std::array<float, 3> a{ 0, 0, 0 }, b{ 10, 0, 0 }, c{ 5, 8.66f, 0 }, d{ 5, 2.89f, 8.16f };
    auto face = [](const std::array<float, 3>& p, const std::array<float, 3>& q, const std::array<float, 3>& r) {
        return std::array<float, 9>{ p[0], p[1], p[2], q[0], q[1], q[2], r[0], r[1], r[2] };
    };
    // Corners run counter-clockwise seen from outside, so normals point outward: a, c, b on the
    // base gives a normal along negative z.
    model->faces = { face(a, c, b), face(a, b, d), face(b, c, d), face(c, a, d) };
    return model;
}

std::shared_ptr<TestModel> TestModel::fromStl(const std::string& relative_path, double scale, int id)
{
    const std::string path = std::string(PLYRA_STL_MODELS_DIR) + "/" + relative_path;
    if (! std::ifstream(path).good())
    {
        return nullptr;
    }
    Mesh mesh;
    Matrix3x3 matrix;
    for (int axis = 0; axis < 3; ++axis)
    {
        // Vertices are divided by 1000 below, so a scale of 1000 keeps the file's numbers as
        // millimetres and 500 halves them: 2 becomes 1000, then 1.
        matrix.m[axis][axis] = scale;
    }
    if (! readStlFile(mesh, path, matrix))
    {
        return nullptr;
    }
    auto model = std::make_shared<TestModel>();
    model->id = id;
    for (const MeshFace& face : mesh.faces)
    {
        std::array<float, 9> corners;
        for (int corner = 0; corner < 3; ++corner)
        {
            const Point3& p = mesh.vertices[face.vertex_index[corner]].p;
            for (int axis = 0; axis < 3; ++axis)
            {
                // Corner 2, axis 1 lands at index 7, the third corner's y, matching the order
                // collectFaces passes on.
                corners[corner * 3 + axis] = static_cast<float>((axis == 0 ? p.x : axis == 1 ? p.y : p.z) / 1000.0);
            }
        }
        model->faces.push_back(corners);
    }
    return model;
}

int TestModel::getModelId()
{
    return id;
}

void TestModel::collectFaces(ISliceModelCollector* collector)
{
    for (const auto& f : faces)
    {
        collector->addFace(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    }
}

void TestModel::getBoundingBox(float* min_xyz, float* max_xyz)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        min_xyz[axis] = 0;
        max_xyz[axis] = 0;
    }
}

std::size_t TestModel::getFaceCount()
{
    return faces.size();
}

int TestModel::getMeshKind()
{
    return kind;
}

int TestModel::getExtruder()
{
    return extruder;
}

std::map<std::string, std::string> TestModel::getSettings()
{
    return settings;
}

} // namespace plyra::test
