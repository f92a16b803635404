/*
 * Turns the host's models into linked meshes in the group, one per model and in the same order.
 * Each mesh first gets its host scope, kind flag and settings; a face collector built on it then
 * takes the model's triangles, applies the size compensation when enabled, converts millimetres to
 * microns and passes them to the mesh. The settings must be complete before that collector exists,
 * because it reads them once, when built.
 */
#include "storage/plyra_mesh_collector.h"

#include <algorithm>

#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <map>
#include <string>
#include <utility>

namespace plyra
{

namespace
{
// The flag a mesh kind code writes into the mesh; null for a plain model.
const char* kindFlag(int kind)
{
    switch (kind)
    {
    case 3:
        return "anti_overhang_mesh";
    case 4:
        return "support_mesh";
    case 5:
        return "infill_mesh";
    case 6:
        return "cutting_mesh";
    // Both codes set the same flag, so the flag alone does not tell 8 from 9.
    case 8:
    case 9:
        return "normal_ear_mesh";
    default:
        return nullptr;
    }
}
} // namespace

PlyraFaceCollector::PlyraFaceCollector(Mesh& mesh)
    : mesh(mesh)
{
    size_compensation_ratio[0] = static_cast<float>(mesh.getSettingAsNumber("x_size_compensation_ratio"));
    size_compensation_ratio[1] = static_cast<float>(mesh.getSettingAsNumber("y_size_compensation_ratio"));
    size_compensation_ratio[2] = static_cast<float>(mesh.getSettingAsNumber("z_size_compensation_ratio"));
    for (int axis = 0; axis < 3; ++axis)
    {
        size_compensation_centre[axis] = mesh.size_compensation_centre[axis];
    }
    size_compensation_enable = mesh.getSettingBoolean("size_compensation_enable");
}

PlyraFaceCollector::~PlyraFaceCollector()
{
    // Dropped triangles are only counted while they arrive, so a broken model gives one warning
    // with the total instead of one per triangle.
    if (dropped_faces > 0)
    {
        const SettingScope& scope = mesh.getScope();
        logWarning("Model %d (mesh %d): dropped %zu triangles whose corners are not finite numbers or lie beyond the printable range.\n", scope.model_id, mesh.mesh_idx, dropped_faces);
    }
}

std::optional<Point3> PlyraFaceCollector::toMicrons(float x, float y, float z) const
{
    const float millimetres[3] = { x, y, z };
    int64_t microns[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        float v = millimetres[axis];
        if (size_compensation_enable)
        {
            const float c = size_compensation_centre[axis];
            // Scales about the centre, which itself stays put: with centre 10, ratio 1.5 and v =
            // 12 this gives (12 - 10) * 1.5 + 10 = 13 mm, so 13000 microns.
            v = (v - c) * size_compensation_ratio[axis] + c;
        }
        const float scaled = v * 1000.0f; // single precision, as the host's own conversion
        const std::optional<coord_t> converted = meshCoordinateToMicrons(static_cast<double>(scaled));
        if (! converted)
        {
            return std::nullopt;
        }
        microns[axis] = *converted;
    }
    return Point3(microns[0], microns[1], microns[2]);
}

void PlyraFaceCollector::addFace(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2)
{
    const std::optional<Point3> v0 = toMicrons(x0, y0, z0);
    const std::optional<Point3> v1 = toMicrons(x1, y1, z1);
    const std::optional<Point3> v2 = toMicrons(x2, y2, z2);
    if (! v0 || ! v1 || ! v2)
    {
        // One bad corner drops the whole triangle. Triangles that Mesh::addFace drops because
        // their corners merge are not part of this count.
        ++dropped_faces;
        return;
    }
    mesh.addFace(*v0, *v1, *v2);
}

PlyraMeshCollector::PlyraMeshCollector(MeshGroup* group, std::shared_ptr<ISliceConfig> config)
    : group(group)
    , config(std::move(config))
{
}

void PlyraMeshCollector::collect(const std::vector<std::shared_ptr<ISliceModel>>& models)
{
    int mesh_idx = 0;
    for (const std::shared_ptr<ISliceModel>& held : models)
    {
        const std::shared_ptr<ISliceModel> model = held; // held for the whole step
        if (! model)
        {
            logError("Model %d of the host's model list is missing (a null handle); nothing is sliced.\n", mesh_idx);
            throw SliceAbandoned("null model handle");
        }
        Mesh mesh;
        const int extruder = model->getExtruder();
        const int model_id = model->getModelId();
        mesh.setHostConfig(config, SettingScope{ extruder, -1, model_id });
        mesh.mesh_idx = mesh_idx;

        const int kind = model->getMeshKind();
        if (const char* flag = kindFlag(kind))
        {
            mesh.setSetting(flag, "True");
        }
        else if (kind != 2)
        {
            // Reached only by kinds without a flag. A flagged mesh gets an extruder_nr of its own
            // only if the model's settings below contain one, and so does kind 2.
            mesh.setSetting("extruder_nr", std::to_string(model->getExtruder()));
        }
        // A mesh of kind 3 keeps just its flag; the model's own settings are not even asked for.
        if (kind != 3)
        {
            // Ascending key order; a per-object extruder_nr overrides the one above.
            const std::map<std::string, std::string> settings = model->getSettings();
            for (const auto& [key, value] : settings)
            {
                mesh.setSetting(key, value);
            }
        }

        // Has to come before the collector is built, as that copies the centre. With a centre of 0
        // the compensation is a plain scaling about the model's origin.
        for (float& coordinate : mesh.size_compensation_centre)
        {
            coordinate = 0.0f;
        }
        {
            // Room for the faces the host announces (capped: it is only a hint),
            // so that a big model is not copied while its arrays grow.
            const std::size_t announced = std::min<std::size_t>(model->getFaceCount(), std::size_t{ 1 } << 24);
            mesh.faces.reserve(announced);
            // A closed triangle mesh has about half as many vertices as faces; a model that needs
            // more just makes the vector grow.
            mesh.vertices.reserve(announced / 2);
            // Holds a reference to mesh, so the block ends its life, and logs its warning, before
            // the mesh is moved into the group.
            PlyraFaceCollector faces(mesh);
            model->collectFaces(&faces);
        }
        // Needs every face in place, since it drops the vertex index used for merging corners and
        // then links the neighbours.
        mesh.finish();
        group->meshes.push_back(std::move(mesh));
        ++mesh_idx;
    }
}

} // namespace plyra
