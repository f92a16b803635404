// Placement: centred models sliced into each other refused; the plate a mesh
// group covers, to keep later groups off earlier prints.
#include "layers/placement.h"

#include "layers/plate_limits.h"
#include "settings/max_extruders.h"
#include "slicing/slicer.h"
#include "storage/extruder_train.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace plyra
{

namespace
{

//! A model that lays lines of its own and takes up its volume (modifier meshes do not).
bool isSolidModel(const Mesh& mesh)
{
    // Stricter than the footprint functions below, which skip only the first three kinds: support
    // and ear meshes still cover plate there, but here they may overlap a model without being
    // refused.
    return ! mesh.getSettingBoolean("infill_mesh") && ! mesh.getSettingBoolean("cutting_mesh") && ! mesh.getSettingBoolean("anti_overhang_mesh")
        && ! mesh.getSettingBoolean("support_mesh") && ! mesh.getSettingBoolean("normal_ear_mesh");
}

//! Whether the boxes share some volume (touching faces do not count).
bool boxesShareVolume(const AABB3D& a, const AABB3D& b)
{
    // Two boxes share volume only when their ranges overlap on all three axes. The strict
    // comparisons let a model whose top is at z 5000 carry another that starts at z 5000.
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y && a.min.z < b.max.z && b.min.z < a.max.z;
}

/*!
 * Overlaps narrower than this (microns) are where two models touch: faces
 * that meet are cut into edges that may cross by a rounding.
 */
constexpr coord_t touching_tolerance = 10;

//! Where two models first share area: the layer's height and the shared region's box; none when they never do.
struct SharedArea
{
    bool found = false;
    coord_t z = 0;
    AABB box;
};

// Walks up from the lowest layer and stops at the first real overlap. Layers are paired by index
// and the height is taken from a, so both slicers must cut the same index at the same height.
// Layers above the shorter model have no partner and are not looked at.
SharedArea firstSharedArea(const Slicer& a, const Slicer& b)
{
    SharedArea shared;
    const std::size_t layer_count = std::min(a.layers.size(), b.layers.size());
    for (std::size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        const Polygons& first = a.layers[layer_nr].polygons;
        const Polygons& second = b.layers[layer_nr].polygons;
        // The box test is cheap and spares the polygon clipping below for layers where the two
        // models are apart.
        if (first.empty() || second.empty() || ! footprintsOverlap(AABB(first), AABB(second)))
        {
            continue;
        }
        const Polygons common = first.intersection(second);
        // The inward offset takes 10 microns off each side, so a shared strip 15 wide vanishes and
        // counts as touching, while one 50 wide keeps 30 and counts as overlap.
        if (common.empty() || common.offset(-touching_tolerance).empty())
        {
            continue;
        }
        shared.found = true;
        shared.z = a.layers[layer_nr].z;
        // The box is that of the unshrunk region on this one layer, so the error names the full
        // overlap there; higher layers may share more.
        shared.box = AABB(common);
        return shared;
    }
    return shared;
}

double mm(coord_t microns)
{
    return static_cast<double>(microns) / 1000.0;
}

// Empty polygons leave the box as it was, so a part that prints nothing keeps its empty box, which
// printFootprint relies on to drop it.
void includeAll(AABB& box, const Polygons& polygons)
{
    for (ConstPolygonRef polygon : polygons)
    {
        for (const IntPoint& point : polygon)
        {
            box.include(point);
        }
    }
}

} // namespace

bool footprintsOverlap(const AABB& a, const AABB& b)
{
    return a.min.X < b.max.X && b.min.X < a.max.X && a.min.Y < b.max.Y && b.min.Y < a.max.Y;
}

void refuseCentredModelsInEachOther(const std::vector<Slicer*>& slicers, const std::vector<Mesh>& meshes)
{
    // Slicers and meshes are matched by index, so only indexes present in both lists are used.
    const std::size_t mesh_count = std::min(slicers.size(), meshes.size());
    std::vector<char> solid(mesh_count);
    std::vector<char> centred(mesh_count);
    bool any_centred = false;
    for (std::size_t mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
    {
        // A missing slicer makes its model count as not solid. The pair loop skips such models,
        // which is what lets it dereference slicers without a null check.
        solid[mesh_idx] = slicers[mesh_idx] != nullptr && isSolidModel(meshes[mesh_idx]);
        centred[mesh_idx] = solid[mesh_idx] && meshes[mesh_idx].getSettingBoolean("center_object");
        any_centred = any_centred || centred[mesh_idx];
    }
    // A pair needs at least one centred model to be refused, so without one the pair loop has
    // nothing to find.
    if (! any_centred)
    {
        return;
    }
    // Every pair is looked at, so that the error names all the models that
    // must be moved; the lines stop after a few.
    constexpr int lines_shown = 5;
    int overlapping_pairs = 0;
    // Taking only earlier indexes for each later one visits every pair once; with fewer than two
    // models the loop does not run.
    for (std::size_t later = 1; later < mesh_count; ++later)
    {
        if (! solid[later])
        {
            continue;
        }
        for (std::size_t earlier = 0; earlier < later; ++earlier)
        {
            // The flag and box tests come first because firstSharedArea clips polygons layer by
            // layer and is by far the dearest step.
            if (! solid[earlier] || (! centred[earlier] && ! centred[later]) || ! boxesShareVolume(meshes[earlier].aabb, meshes[later].aabb))
            {
                continue;
            }
            const SharedArea shared = firstSharedArea(*slicers[earlier], *slicers[later]);
            if (! shared.found)
            {
                continue;
            }
            // Counting goes on after the lines stop: 7 overlapping pairs give 5 detailed lines and
            // then one that says 2 more.
            if (++overlapping_pairs > lines_shown)
            {
                continue;
            }
            const Mesh& first = meshes[earlier];
            const Mesh& second = meshes[later];
            // The pair test above guarantees that at least one is centred, so the last case can
            // only be the second model alone.
            const char* how = centred[earlier] && centred[later] ? "both are centred on the plate (center_object)"
                              : centred[earlier]                 ? "the first is centred on the plate (center_object)"
                                                                 : "the second is centred on the plate (center_object)";
            logError("%s and %s stand in each other: %s, and from Z %.3f mm they share X %.3f to %.3f and Y %.3f to %.3f mm, where one would be printed into the other; nothing "
                     "is sliced. Move them apart with each model's mesh_position_x and mesh_position_y, or turn center_object off to keep the models' own "
                     "coordinates.\n",
                     meshLabel(first).c_str(), meshLabel(second).c_str(), how, mm(shared.z), mm(shared.box.min.X), mm(shared.box.max.X), mm(shared.box.min.Y),
                     mm(shared.box.max.Y));
        }
    }
    if (overlapping_pairs > lines_shown)
    {
        logError("%d more pairs of models stand in each other.\n", overlapping_pairs - lines_shown);
    }
    // Thrown only after all pairs are done, so the log is complete before slicing is abandoned.
    if (overlapping_pairs > 0)
    {
        throw SliceAbandoned("models placed in each other");
    }
}

AABB modelFootprint(MeshGroup& group)
{
    AABB footprint;
    for (const Mesh& mesh : group.meshes)
    {
        if (mesh.faces.empty() || mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("cutting_mesh") || mesh.getSettingBoolean("anti_overhang_mesh"))
        {
            continue; // lays no lines of its own
        }
        // The two corners are enough to cover the whole grown box. The growth differs between
        // first and higher layers, which grownBox already takes into account.
        const AABB box = grownBox(mesh, group);
        footprint.include(box.min);
        footprint.include(box.max);
    }
    return footprint;
}

// Collects the bare outlines and paths of each part in a box of its own, then grows the boxes that
// are not empty at the end. It reads what processing has stored, so it must run after that, and
// storage.meshgroup must be set.
std::vector<FootprintPart> printFootprint(const SliceDataStorage& storage)
{
    AABB models;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("cutting_mesh"))
        {
            continue;
        }
        for (const SliceLayer& layer : mesh.layers)
        {
            for (const SliceLayerPart& part : layer.parts)
            {
                includeAll(models, part.outline);
                includeAll(models, part.print_outline);
                includeAll(models, part.expand_lines);
            }
            includeAll(models, layer.open_polylines);
        }
    }
    AABB support;
    // Support layers are read only when support was generated; otherwise the support box stays
    // empty and is left out.
    if (storage.support.generated)
    {
        for (const SupportLayer& layer : storage.support.supportLayers)
        {
            for (const SupportInfillPart& part : layer.support_infill_parts)
            {
                includeAll(support, part.outline);
            }
            for (const Polygons* areas : { &layer.support_bottom, &layer.support_roof, &layer.support_bottom_skin, &layer.support_roof_skin, &layer.support_fractional_roof })
            {
                includeAll(support, *areas);
            }
        }
    }
    AABB skirt_brim;
    for (const Polygons& lines : storage.skirt_brim_lines)
    {
        includeAll(skirt_brim, lines);
    }
    AABB raft;
    includeAll(raft, storage.raftOutline);
    AABB shields;
    for (const Polygons& shield : storage.ooze_shield)
    {
        includeAll(shields, shield);
    }
    includeAll(shields, storage.draft_shield);
    AABB tower;
    // The storage holds two towers, and this setting decides whose flag, outline and bases are
    // read below. The bases are included because they can be wider than the tower itself.
    const bool nested = storage.getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::NESTED;
    if (nested ? storage.primeTower.enabled : storage.ringPrimeTower.enabled)
    {
        includeAll(tower, nested ? storage.primeTower.outline : storage.ringPrimeTower.outline);
        for (const std::vector<Polygons>& base : nested ? storage.primeTower.base_outlines : storage.ringPrimeTower.base_outlines)
        {
            for (const Polygons& layer : base)
            {
                includeAll(tower, layer);
            }
        }
    }

    // Lines are drawn about their paths: the widest first-layer line reaches
    // past the outlines and the skirt's or brim's middle by half its width.
    coord_t widest = 0;
    const MeshGroup& group = *storage.meshgroup;
    for (const std::unique_ptr<ExtruderTrain>& train : group.extruders)
    {
        if (train != nullptr)
        {
            // A factor below 1 is ignored, so the margin is never less than the plain width needs:
            // 400 microns with factor 1.5 gives 600, with 0.8 it stays 400.
            const double width = static_cast<double>(train->skirt_brim_line_width) * std::max(1.0, train->initial_layer_line_width_factor);
            // Clamped while still a double, because converting a value that does not fit the
            // integer type is undefined; a negative width becomes 0.
            widest = std::max(widest, static_cast<coord_t>(std::clamp(width, 0.0, 1e12)));
        }
    }
    std::vector<FootprintPart> parts;
    for (const FootprintPart& part : { FootprintPart{ "its models cover", models }, FootprintPart{ "its support covers", support }, FootprintPart{ "its skirt or brim covers", skirt_brim },
                                       FootprintPart{ "its raft covers", raft }, FootprintPart{ "its shields cover", shields }, FootprintPart{ "its prime tower covers", tower } })
    {
        // Tested before growing, since the margin could make an empty box look filled. X alone is
        // enough, as including a point sets both axes.
        if (part.box.min.X <= part.box.max.X)
        {
            // A widest line of 600 microns moves each side out by 300. The text pointers refer to
            // string literals, so they stay valid in the returned list.
            parts.push_back({ part.what, AABB(part.box.min - IntPoint(widest / 2, widest / 2), part.box.max + IntPoint(widest / 2, widest / 2)) });
        }
    }
    return parts;
}

} // namespace plyra
