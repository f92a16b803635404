// AdaptiveLayering and AdaptiveLayerEntry: layer heights that follow the
// slope of the model, thin on gentle slopes and thick on steep walls.
#include "slicing/adaptive_layer_heights.h"

#include "storage/mesh_group.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace plyra
{

namespace
{

struct Vec3f
{
    float x, y, z;
};

Vec3f toMillimetres(const Point3& p)
{
    return { static_cast<float>(p.x) * 0.001f, static_cast<float>(p.y) * 0.001f, static_cast<float>(p.z) * 0.001f };
}

} // namespace

AdaptiveLayering::AdaptiveLayering(MeshGroup* mesh_group, int base_layer_height, int first_layer_height, int variation, int variation_step, double threshold)
    : mesh_group(mesh_group)
    , base_layer_height(base_layer_height)
    , first_layer_height(first_layer_height)
    , max_variation(variation)
    , variation_step(variation_step)
    , threshold(threshold)
    , allowed_layer_heights(allowedHeights(base_layer_height, variation, variation_step))
{
}

std::vector<int> AdaptiveLayering::allowedHeights(int base_layer_height, int variation, int variation_step)
{
    std::vector<int> heights;
    if (variation_step <= 0)
    {
        return heights;
    }
    // In 64 bits: base + variation of two 32-bit values may not fit 32 bits.
    const int64_t lowest = int64_t(base_layer_height) - variation;
    for (int64_t height = int64_t(base_layer_height) + variation; height > 0 && height >= lowest; height -= variation_step)
    {
        if (int64_t(heights.size()) >= max_allowed_heights)
        {
            break;
        }
        heights.push_back(static_cast<int>(std::min<int64_t>(height, std::numeric_limits<int>::max())));
    }
    return heights;
}

const char* AdaptiveLayering::allowedHeightsProblem(int base_layer_height, int variation, int variation_step)
{
    if (variation_step <= 0)
    {
        return "The adaptive layer height variation step must be above 0 (adaptive_layer_height_variation_step).\n";
    }
    const int64_t highest = int64_t(base_layer_height) + variation;
    const int64_t lowest = int64_t(base_layer_height) - variation;
    if (highest <= 0 || highest < lowest)
    {
        return "The adaptive layer height settings allow no layer height (layer_height, adaptive_layer_height_variation).\n";
    }
    if (highest > std::numeric_limits<int>::max())
    {
        return "The largest adaptive layer height does not fit the engine's range (layer_height, adaptive_layer_height_variation).\n";
    }
    const int64_t span = highest - std::max<int64_t>(lowest, 1);
    if (span / variation_step + 1 > max_allowed_heights)
    {
        return "The adaptive layer height variation step is too small for the variation (adaptive_layer_height_variation_step).\n";
    }
    return "";
}

void AdaptiveLayering::computeFaceSlopes()
{
    face_min_z_values.clear();
    face_max_z_values.clear();
    face_slopes.clear();
    for (const Mesh& mesh : mesh_group->meshes)
    {
        if (mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("cutting_mesh") || mesh.getSettingBoolean("anti_overhang_mesh"))
        {
            continue;
        }
        for (const MeshFace& face : mesh.faces)
        {
            const Vec3f a = toMillimetres(mesh.vertices[face.vertex_index[0]].p);
            const Vec3f b = toMillimetres(mesh.vertices[face.vertex_index[1]].p);
            const Vec3f c = toMillimetres(mesh.vertices[face.vertex_index[2]].p);

            const float min_z = std::min({ a.z, b.z, c.z });
            const float max_z = std::max({ a.z, b.z, c.z });
            face_min_z_values.push_back(static_cast<int>(min_z * 1000.0f));
            face_max_z_values.push_back(static_cast<int>(max_z * 1000.0f));

            const Vec3f ab{ b.x - a.x, b.y - a.y, b.z - a.z };
            const Vec3f ac{ c.x - a.x, c.y - a.y, c.z - a.z };
            const Vec3f n{ ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x };
            const float n_length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            // A degenerate face has no normal: 0 / 0 gives NaN, which never
            // wins the smallest slope below.
            float angle = std::acos(std::fabs(n.z) / n_length);
            if (angle == 0.0f)
            {
                angle = static_cast<float>(M_PI); // flat faces never make layers thinner
            }
            face_slopes.push_back(static_cast<double>(angle));
        }
    }
}

void AdaptiveLayering::computeLayers()
{
    layers.clear();
    if (allowed_layer_heights.empty())
    {
        return;
    }
    const ESlicingTolerance tolerance = mesh_group->getSettingAsSlicingTolerance("slicing_tolerance");
    const bool to_layer_top = tolerance == ESlicingTolerance::INCLUSIVE || tolerance == ESlicingTolerance::EXCLUSIVE;
    const int min_height = allowed_layer_heights.back();
    const int64_t top = mesh_group->max().z;

    // A face is a candidate of a layer from z up to u when min z <= u and
    // max z >= z. The layer bottoms only rise, and so does the reach of the
    // largest height, so the faces are swept once in order of their min z:
    // a face enters the active list when the reach passes its min z and
    // leaves it for good once the layer bottom passes its max z.
    std::vector<uint32_t> by_min_z(face_min_z_values.size());
    std::iota(by_min_z.begin(), by_min_z.end(), 0u);
    std::stable_sort(by_min_z.begin(), by_min_z.end(), [this](uint32_t a, uint32_t b) { return face_min_z_values[a] < face_min_z_values[b]; });
    size_t next_face = 0;
    std::vector<uint32_t> active;
    std::vector<uint32_t> candidates;

    int64_t z = first_layer_height;
    layers.push_back({ first_layer_height, static_cast<int>(std::min<int64_t>(z, std::numeric_limits<int>::max())) });
    int previous = first_layer_height;

    auto appendLayer = [&](int height) {
        z += height;
        layers.push_back({ height, static_cast<int>(std::min<int64_t>(z, std::numeric_limits<int>::max())) });
        previous = height;
    };

    while (top >= z || layers.size() < 2)
    {
        bool accepted = false;
        for (size_t height_idx = 0; height_idx < allowed_layer_heights.size(); ++height_idx)
        {
            const int height = allowed_layer_heights[height_idx];
            const int64_t upper = to_layer_top ? z + height : z + height / 2;
            if (height_idx == 0)
            {
                if (face_slopes.empty())
                {
                    break;
                }
                while (next_face < by_min_z.size() && face_min_z_values[by_min_z[next_face]] <= upper)
                {
                    active.push_back(by_min_z[next_face]);
                    ++next_face;
                }
                active.erase(std::remove_if(active.begin(), active.end(), [&](uint32_t face) { return face_max_z_values[face] < z; }), active.end());
                candidates = active;
            }
            else
            {
                candidates.erase(std::remove_if(candidates.begin(), candidates.end(), [&](uint32_t face) { return face_min_z_values[face] > upper; }),
                                 candidates.end());
            }
            if (candidates.empty())
            {
                break;
            }

            // π to start with: when every candidate is degenerate (NaN) the
            // layer is treated as over flat faces.
            double slope = M_PI;
            for (uint32_t face : candidates)
            {
                if (face_slopes[face] < slope)
                {
                    slope = face_slopes[face];
                }
            }

            const bool exceeded = previous > height && previous - height > variation_step;
            if (! exceeded && height - previous > variation_step && height > min_height)
            {
                continue; // a layer may grow by one step at most
            }
            const double tan_slope = std::tan(slope);
            if (tan_slope == 0.0 || threshold >= height / tan_slope || height == min_height || exceeded)
            {
                appendLayer(height);
                accepted = true;
                break;
            }
        }
        if (! accepted)
        {
            appendLayer(allowed_layer_heights.back());
        }
    }
}

} // namespace plyra
