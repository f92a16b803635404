// PlyraMeshCollector and PlyraFaceCollector: turn the host's models into the
// meshes of the mesh group.
#pragma once

#include "plyra/slice.h"
#include "geometry/point3.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace plyra
{

class Mesh;
class MeshGroup;

/*!
 * Appends one mesh per host model to the group: the model's scope, its kind
 * flag (or its extruder), its own settings and its triangles in microns.
 */
class PlyraMeshCollector
{
public:
    PlyraMeshCollector(MeshGroup* group, std::shared_ptr<ISliceConfig> config);
    virtual ~PlyraMeshCollector() = default;

    /*!
     * Collects the models in list order; the i-th model becomes mesh i.
     * Exceptions of the host's operations pass through; a null model handle
     * ends the slice with an error naming its position.
     */
    void collect(const std::vector<std::shared_ptr<ISliceModel>>& models);

private:
    MeshGroup* group; // not owned
    std::shared_ptr<ISliceConfig> config;
};

/*!
 * Receives one model's triangles (millimetres) from the host and adds them to
 * the mesh in microns, scaled about the compensation centre when size
 * compensation is on. A triangle with a corner that is not a finite number,
 * or lies beyond the range meshes are kept in, is dropped; the model gets one
 * warning for all of them when the collector goes.
 */
class PlyraFaceCollector final : public ISliceModelCollector
{
public:
    //! Reads the compensation ratios and switch through the mesh's settings.
    explicit PlyraFaceCollector(Mesh& mesh);
    ~PlyraFaceCollector();
    PlyraFaceCollector(const PlyraFaceCollector&) = delete;
    PlyraFaceCollector& operator=(const PlyraFaceCollector&) = delete;

    void addFace(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2) override;

    //! One corner in microns, rounded half away from zero; nothing when it cannot be represented.
    std::optional<Point3> toMicrons(float x, float y, float z) const;

private:
    Mesh& mesh; // not owned
    float size_compensation_ratio[3];
    bool size_compensation_enable;
    float size_compensation_centre[3];
    std::size_t dropped_faces = 0;
};

} // namespace plyra
