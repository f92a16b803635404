// Plate limits: models and prime towers off the plate refused, skirt, brim
// and raft kept on it.
#include "layers/plate_limits.h"

#include "geometry/aabb.h"
#include "settings/max_extruders.h"
#include "storage/extruder_train.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace plyra
{

namespace
{

double mm(coord_t microns)
{
    return static_cast<double>(microns) / 1000.0;
}

//! The box of what one head extrudes, in the G-code's coordinates.
struct Extent
{
    coord_t min_x;
    coord_t max_x;
    coord_t min_y;
    coord_t max_y;
};

//! How far \p extent reaches beyond the plate (microns); 0 or less when it lies on it.
coord_t beyond(const Extent& extent, const PlateArea& plate)
{
    return std::max({ plate.min_x - extent.min_x, extent.max_x - plate.max_x, plate.min_y - extent.min_y, extent.max_y - plate.max_y });
}

//! The point of \p areas that some head prints farthest off the plate, in the G-code's coordinates.
struct Farthest
{
    double off = -std::numeric_limits<double>::infinity();
    IntPoint at{ 0, 0 };
};

void includeFarthest(Farthest& farthest, ConstPolygonRef ring, const PlateArea& plate, const IntPoint& offset)
{
    for (const IntPoint& point : ring)
    {
        const IntPoint at = point - offset;
        const double off = beyondPlate(plate, static_cast<double>(at.X), static_cast<double>(at.Y));
        if (off > farthest.off)
        {
            farthest = { off, at };
        }
    }
}

void includeFarthest(Farthest& farthest, const Polygons& areas, const PlateArea& plate, const IntPoint& offset)
{
    for (ConstPolygonRef ring : areas)
    {
        includeFarthest(farthest, ring, plate, offset);
    }
}

//! Off a round plate by more than half a micron.
bool offTheRoundPlate(const Farthest& farthest)
{
    return farthest.off >= 0.5;
}

Extent extentOf(const AABB& box, const IntPoint& offset)
{
    return { box.min.X - offset.X, box.max.X - offset.X, box.min.Y - offset.Y, box.max.Y - offset.Y };
}

std::string plateText(const PlateArea& plate)
{
    char text[256];
    if (plate.elliptic)
    {
        const coord_t depth = plate.max_y - plate.min_y;
        std::snprintf(text, sizeof(text), "the ellipse of %.3f x %.3f mm about X %.3f, Y %.3f mm", mm(plate.machine_width), mm(depth),
                      mm(plate.min_x + plate.machine_width / 2), mm(plate.min_y + depth / 2));
    }
    else
    {
        std::snprintf(text, sizeof(text), "X %.3f to %.3f and Y %.3f to %.3f mm", mm(plate.min_x), mm(plate.max_x), mm(plate.min_y), mm(plate.max_y));
    }
    std::string result = text;
    if (plate.copies == CopyMode::MIRROR)
    {
        result += std::string(plate.elliptic ? " (its left half" : " (the left half") + ": in mirror printing the second head prints the mirrored copy on the right half)";
    }
    else if (plate.copies == CopyMode::DUPLICATION)
    {
        result += std::string(plate.elliptic ? " (its left half, with the copy on it" : " (the left half") + ": in duplication printing the second head prints the copy half the plate to the right)";
    }
    return result;
}

//! The parts of what a model's own lines stand beyond its mesh, in microns, each at least 0.
struct GrowthParts
{
    coord_t mould = 0;
    coord_t expansion = 0; // xy_offset, above the first layers
    coord_t expansion_first = 0; // xy_offset_layer_0, on the first layers
    coord_t fuzzy = 0; // how far fuzzy skin pushes the outer wall's line past the outline
};

GrowthParts growthParts(const Mesh& mesh)
{
    // Each bounded, so that their sums and a box grown by them stay inside 64 bits.
    const auto bounded = [](coord_t value) { return std::clamp<coord_t>(value, 0, 1'000'000'000'000'000'000); };
    GrowthParts parts;
    // A mould stands around its model by its width on every side.
    parts.mould = mesh.getSettingBoolean("mold_enabled") ? bounded(mesh.getSettingInMicrons("mold_width")) : 0;
    // A support mesh is support: what it grows to is clipped to the plate.
    if (! mesh.getSettingBoolean("support_mesh"))
    {
        parts.expansion = bounded(mesh.getSettingInMicrons("xy_offset"));
        parts.expansion_first = bounded(mesh.getSettingInMicrons("xy_offset_layer_0"));
    }
    // Fuzzy skin runs with walls and with a thickness and a point distance
    // it can draw from (otherwise the walls stay smooth).
    if (mesh.getSettingBoolean("magic_fuzzy_skin_enabled") && mesh.getSettingAsCount("wall_line_count") > 0 && mesh.getSettingInMicrons("magic_fuzzy_skin_thickness") >= 1
        && mesh.getSettingInMicrons("magic_fuzzy_skin_point_dist") >= 3)
    {
        // Fuzzy skin moves the outer wall's points sideways by up to its
        // thickness; that wall lies half a line inside the outline, except in
        // surface mode, where the outline itself is the line.
        const coord_t thickness = bounded(mesh.getSettingInMicrons("magic_fuzzy_skin_thickness"));
        const bool surface = mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") == ESurfaceMode::SURFACE;
        parts.fuzzy = surface ? thickness : bounded(thickness - mesh.getSettingInMicrons("wall_line_width_0") / 2);
    }
    return parts;
}

//! " with ... around it" for what grows the model's lines past its mesh, or "".
std::string growthText(const Mesh& mesh)
{
    const GrowthParts parts = growthParts(mesh);
    std::vector<std::string> named;
    char text[128];
    if (parts.mould > 0)
    {
        std::snprintf(text, sizeof(text), "its mould of %.3f mm", mm(parts.mould));
        named.emplace_back(text);
    }
    if (parts.expansion > 0)
    {
        std::snprintf(text, sizeof(text), "its horizontal expansion (xy_offset) of %.3f mm", mm(parts.expansion));
        named.emplace_back(text);
    }
    if (parts.expansion_first > 0)
    {
        std::snprintf(text, sizeof(text), "its first layer's expansion (xy_offset_layer_0) of %.3f mm", mm(parts.expansion_first));
        named.emplace_back(text);
    }
    if (parts.fuzzy > 0)
    {
        std::snprintf(text, sizeof(text), "its fuzzy skin (magic_fuzzy_skin_thickness) reaching %.3f mm out", mm(parts.fuzzy));
        named.emplace_back(text);
    }
    if (named.empty())
    {
        return "";
    }
    std::string result = " with " + named.front();
    for (std::size_t i = 1; i < named.size(); ++i)
    {
        result += (i + 1 == named.size() ? " and " : ", ") + named[i];
    }
    return result + " around it";
}

/*!
 * For a model that keeps its file's coordinates: " ..." saying that they
 * count from the plate's centre (where the machine's origin is a corner), or
 * "". A file drawn for a plate whose origin is its corner lands half the
 * plate away from where it was drawn.
 */
std::string fileOriginText(const Mesh& mesh, const MeshGroup& group)
{
    if (mesh.getSettingBoolean("center_object") || group.getSettingBoolean("machine_center_is_zero"))
    {
        return "";
    }
    char text[256];
    std::snprintf(text, sizeof(text), " With center_object off the file's coordinates count from the plate's centre (X %.3f, Y %.3f mm), moved by mesh_position_x and mesh_position_y.",
                  mm(group.getSettingInMicrons("machine_width") / 2), mm(group.getSettingInMicrons("machine_depth") / 2));
    return text;
}

} // namespace

namespace
{

/*!
 * On a round plate the box of a model says little: its corners may lie off
 * the ellipse while the model does not. Every point of the mesh is measured
 * instead; the ellipse is convex, so what lies between its points (and a
 * mould's width around them) is on the plate when they are.
 */
void refuseOffTheRoundPlate(const Mesh& mesh, const MeshGroup& group, const std::string& name, const PlateArea& plate, const IntPoint& offset, int extruder_nr)
{
    const double half_width = static_cast<double>(plate.machine_width) * 0.5;
    const double half_depth = static_cast<double>(plate.max_y - plate.min_y) * 0.5;
    const double centre_x = static_cast<double>(plate.min_x) + half_width;
    const double centre_y = static_cast<double>(plate.min_y) + half_depth;
    const double shortest = std::min(half_width, half_depth);
    double farthest = 0.0;
    double far_x = 0.0;
    double far_y = 0.0;
    visitGrownCorners(mesh, outlineGrowth(mesh, group), [&](coord_t corner_x, coord_t corner_y, coord_t growth) {
        const double x = static_cast<double>(corner_x - offset.X);
        const double y = static_cast<double>(corner_y - offset.Y);
        if (plate.copies == CopyMode::NONE)
        {
            // A point at this fraction of the way out has at least the rest
            // of the shorter half-axis to the edge: most need no more.
            const double nx = (x - centre_x) / half_width;
            const double ny = (y - centre_y) / half_depth;
            const double reach = std::sqrt(nx * nx + ny * ny);
            if (reach < 1.0 && (1.0 - reach) * shortest > static_cast<double>(growth))
            {
                return;
            }
        }
        const double off = beyondPlate(plate, x, y) + static_cast<double>(growth);
        if (off > farthest)
        {
            farthest = off;
            far_x = x;
            far_y = y;
        }
    });
    if (farthest >= 0.5) // a point within half a micron of the edge lies on it
    {
        const std::string around = growthText(mesh);
        logError("%s lies off the build plate by %.3f mm: extruder %d would print its point at X %.3f, Y %.3f mm%s (its nozzle offset of %.3f, %.3f mm included), but "
                 "the plate holds %s; nothing is sliced. Move the model onto the plate.%s\n",
                 name.c_str(), farthest / 1000.0, extruder_nr, far_x / 1000.0, far_y / 1000.0, around.c_str(), mm(offset.X), mm(offset.Y), plateText(plate).c_str(), fileOriginText(mesh, group).c_str());
        throw SliceAbandoned("a model off the build plate");
    }
}

} // namespace

OutlineGrowth outlineGrowth(const Mesh& mesh, const MeshGroup& group)
{
    const GrowthParts parts = growthParts(mesh);
    OutlineGrowth growth;
    growth.first_layers = parts.mould + parts.expansion_first + parts.fuzzy;
    growth.above = parts.mould + parts.expansion + parts.fuzzy;
    // The first layer's offset goes to the first layer that holds the model,
    // the second when the first comes out empty: its slab reaches up by both
    // heights. What lies above the first layer's height gets the other.
    const double base = std::max(0.0, static_cast<double>(mesh.aabb.min.z));
    // Layer heights are the whole print's.
    const double first_height = std::max(0.0, static_cast<double>(group.getSettingInMicrons("layer_height_0")));
    const double height = std::max(0.0, static_cast<double>(group.getSettingInMicrons("layer_height")));
    constexpr double highest = 4.0e18;
    growth.first_layers_top = static_cast<coord_t>(std::min(highest, base + first_height + height));
    growth.above_from = static_cast<coord_t>(std::min(highest, base + first_height));
    growth.base = static_cast<coord_t>(base);
    return growth;
}

void visitGrownCorners(const Mesh& mesh, const OutlineGrowth& growth, const std::function<void(coord_t x, coord_t y, coord_t growth)>& visit)
{
    const auto cut = [&visit](const Point3& a, const Point3& b, coord_t z, coord_t grown) {
        if ((a.z < z && b.z > z) || (a.z > z && b.z < z))
        {
            const double t = (static_cast<double>(z) - static_cast<double>(a.z)) / (static_cast<double>(b.z) - static_cast<double>(a.z));
            visit(static_cast<coord_t>(std::llround(static_cast<double>(a.x) + t * (static_cast<double>(b.x) - static_cast<double>(a.x)))),
                  static_cast<coord_t>(std::llround(static_cast<double>(a.y) + t * (static_cast<double>(b.y) - static_cast<double>(a.y)))), grown);
        }
    };
    const int vertex_count = static_cast<int>(mesh.vertices.size());
    for (const MeshFace& face : mesh.faces)
    {
        const int* index = face.vertex_index;
        if (index[0] < 0 || index[1] < 0 || index[2] < 0 || index[0] >= vertex_count || index[1] >= vertex_count || index[2] >= vertex_count)
        {
            continue;
        }
        const Point3* corner[3] = { &mesh.vertices[index[0]].p, &mesh.vertices[index[1]].p, &mesh.vertices[index[2]].p };
        // The face cut to each slab is a convex polygon whose corners are its
        // own corners inside the slab and its edges' crossings of the slab's
        // planes: a box or a convex plate that holds those holds the face.
        for (int i = 0; i < 3; ++i)
        {
            const Point3& a = *corner[i];
            const Point3& b = *corner[(i + 1) % 3];
            if (a.z >= growth.base && a.z <= growth.first_layers_top)
            {
                visit(a.x, a.y, growth.first_layers);
            }
            if (a.z >= growth.above_from)
            {
                visit(a.x, a.y, growth.above);
            }
            cut(a, b, growth.base, growth.first_layers);
            cut(a, b, growth.first_layers_top, growth.first_layers);
            cut(a, b, growth.above_from, growth.above);
        }
    }
}

AABB grownBox(const Mesh& mesh, const MeshGroup& group)
{
    const OutlineGrowth growth = outlineGrowth(mesh, group);
    AABB box;
    visitGrownCorners(mesh, growth, [&box](coord_t x, coord_t y, coord_t grown) {
        box.include(IntPoint(x - grown, y - grown));
        box.include(IntPoint(x + grown, y + grown));
    });
    if (box.min.X > box.max.X)
    {
        // Nothing at or above the plate: the mesh's own box, as it is.
        box = AABB(IntPoint(mesh.aabb.min.x - growth.above, mesh.aabb.min.y - growth.above), IntPoint(mesh.aabb.max.x + growth.above, mesh.aabb.max.y + growth.above));
    }
    return box;
}

void refuseModelsOffThePlate(MeshGroup& group)
{
    const PlateArea plate = plateArea(group);
    if (plate.max_x <= plate.min_x || plate.max_y <= plate.min_y)
    {
        return; // no plate to keep to
    }
    const int extruder_count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    for (const Mesh& mesh : group.meshes)
    {
        if (mesh.faces.empty() || mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("cutting_mesh") || mesh.getSettingBoolean("anti_overhang_mesh"))
        {
            continue; // lays no lines of its own
        }
        int extruder_nr = mesh.getSettingAsCount("extruder_nr");
        if (extruder_nr < 0 || extruder_nr >= extruder_count)
        {
            extruder_nr = 0;
        }
        const IntPoint offset = nozzleOffset(group, extruder_nr);
        const AABB box = grownBox(mesh, group);
        const Extent extent = extentOf(box, offset);
        const coord_t off = beyond(extent, plate);
        const std::string name = meshLabel(mesh);
        if (plate.elliptic)
        {
            refuseOffTheRoundPlate(mesh, group, name, plate, offset, extruder_nr);
        }
        else if (off > 0)
        {
            logError("%s lies off the build plate by %.3f mm: extruder %d would print it%s from X %.3f to %.3f and Y %.3f to %.3f mm (its nozzle offset of %.3f, %.3f mm "
                     "included), but the plate holds %s; nothing is sliced. Move the model onto the plate.%s\n",
                     name.c_str(), mm(off), extruder_nr, growthText(mesh).c_str(), mm(extent.min_x), mm(extent.max_x), mm(extent.min_y), mm(extent.max_y), mm(offset.X),
                     mm(offset.Y), plateText(plate).c_str(), fileOriginText(mesh, group).c_str());
            throw SliceAbandoned("a model off the build plate");
        }
        if (plate.height > 0 && mesh.aabb.max.z > plate.height)
        {
            logError("%s reaches %.3f mm above the machine's height of %.3f mm (Z up to %.3f mm); nothing is sliced. Move the model down onto the plate.\n", name.c_str(),
                     mm(mesh.aabb.max.z - plate.height), mm(plate.height), mm(mesh.aabb.max.z));
            throw SliceAbandoned("a model above the machine");
        }
    }
}

void refuseTowerOffThePlateOrInModels(const SliceDataStorage& storage)
{
    const bool nested = storage.getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::NESTED;
    const bool enabled = nested ? storage.primeTower.enabled : storage.ringPrimeTower.enabled;
    const Polygons& outline = nested ? storage.primeTower.outline : storage.ringPrimeTower.outline;
    const std::vector<std::vector<Polygons>>& bases = nested ? storage.primeTower.base_outlines : storage.ringPrimeTower.base_outlines;
    if (! enabled || outline.empty())
    {
        return;
    }
    AABB box(outline);
    for (const std::vector<Polygons>& base : bases)
    {
        for (const Polygons& layer : base)
        {
            for (ConstPolygonRef ring : layer)
            {
                for (const IntPoint& point : ring)
                {
                    box.include(point);
                }
            }
        }
    }
    auto keys = [&storage]() {
        char text[256];
        std::snprintf(text, sizeof(text), "prime_tower_position_x (%s), prime_tower_position_y (%s) or prime_tower_size (%s)",
                      storage.getSettingString("prime_tower_position_x").c_str(), storage.getSettingString("prime_tower_position_y").c_str(),
                      storage.getSettingString("prime_tower_size").c_str());
        return std::string(text);
    };
    MeshGroup& group = *storage.meshgroup;
    const PlateArea plate = plateArea(group);
    const std::vector<bool> used = storage.getExtrudersUsed();
    if (plate.max_x > plate.min_x && plate.max_y > plate.min_y)
    {
        for (int extruder_nr = 0; extruder_nr < static_cast<int>(used.size()); ++extruder_nr)
        {
            if (! used[static_cast<size_t>(extruder_nr)])
            {
                continue;
            }
            const IntPoint offset = nozzleOffset(group, extruder_nr);
            // The travels (and the ring tower's purges) that reach the tower from outside it count as its print.
            Polygon reached;
            for (const IntPoint& point : nested ? storage.primeTower.pointsReachedOutside(extruder_nr) : storage.ringPrimeTower.pointsReachedOutside(extruder_nr))
            {
                reached.add(point);
            }
            if (plate.elliptic)
            {
                Farthest farthest;
                includeFarthest(farthest, outline, plate, offset);
                includeFarthest(farthest, reached, plate, offset);
                for (const std::vector<Polygons>& base : bases)
                {
                    for (const Polygons& layer : base)
                    {
                        includeFarthest(farthest, layer, plate, offset);
                    }
                }
                if (offTheRoundPlate(farthest))
                {
                    logError("The prime tower lies off the build plate by %.3f mm: extruder %d would print it, base and moves to it included, out to X %.3f, Y %.3f mm (its nozzle offset of "
                             "%.3f, %.3f mm included), but the plate holds %s; nothing is sliced. Change %s.\n",
                             farthest.off / 1000.0, extruder_nr, mm(farthest.at.X), mm(farthest.at.Y), mm(offset.X), mm(offset.Y), plateText(plate).c_str(), keys().c_str());
                    throw SliceAbandoned("a prime tower off the build plate");
                }
                continue;
            }
            AABB reach = box;
            for (const IntPoint& point : reached)
            {
                reach.include(point);
            }
            const Extent extent = extentOf(reach, offset);
            const coord_t off = beyond(extent, plate);
            if (off > 0)
            {
                logError("The prime tower lies off the build plate by %.3f mm: extruder %d would print it, base and moves to it included, from X %.3f to %.3f and Y %.3f to %.3f mm (its "
                         "nozzle offset of %.3f, %.3f mm included), but the plate holds %s; nothing is sliced. Change %s.\n",
                         mm(off), extruder_nr, mm(extent.min_x), mm(extent.max_x), mm(extent.min_y), mm(extent.max_y), mm(offset.X), mm(offset.Y),
                         plateText(plate).c_str(), keys().c_str());
                throw SliceAbandoned("a prime tower off the build plate");
            }
        }
    }
    // The tower rises through every layer the heads change on (the whole
    // print for the other height rule): where it shares a layer's area with a
    // model, one is printed through the other. Only the outlines whose boxes
    // meet the tower's are clipped, so a layer far from the tower costs a
    // look at its points and no clipping.
    int top = static_cast<int>(storage.layer_print_outlines.size()) - 1;
    if (storage.getSettingAsPrimeTowerHeightType("prime_tower_height_type") == EPrimeTowerHeightType::NORMAL)
    {
        top = std::min(top, storage.last_multi_extruder_layer + 1);
    }
    // On its lowest layers the tower stands on its base, which is wider.
    std::vector<Polygons> base_reach;
    for (const std::vector<Polygons>& base : bases)
    {
        for (size_t layer_nr = 0; layer_nr < base.size(); ++layer_nr)
        {
            if (base_reach.size() <= layer_nr)
            {
                base_reach.resize(layer_nr + 1, outline);
            }
            base_reach[layer_nr] = base_reach[layer_nr].unionPolygons(base[layer_nr]);
        }
    }
    const AABB footprint_box(outline);
    auto meets = [](const AABB& a, const AABB& b) { return a.max.X > b.min.X && a.min.X < b.max.X && a.max.Y > b.min.Y && a.min.Y < b.max.Y; };
    for (int layer_nr = 0; layer_nr <= top; ++layer_nr)
    {
        const bool on_base = static_cast<size_t>(layer_nr) < base_reach.size();
        const Polygons& reach = on_base ? base_reach[static_cast<size_t>(layer_nr)] : outline;
        const AABB& reach_box = on_base ? box : footprint_box;
        Polygons near;
        for (ConstPolygonRef ring : storage.layer_print_outlines[static_cast<size_t>(layer_nr)])
        {
            if (meets(AABB(ring), reach_box))
            {
                near.add(ring);
            }
        }
        if (near.empty())
        {
            continue;
        }
        const Polygons shared_area = reach.intersection(near);
        const double shared = shared_area.area();
        constexpr double least_area = 100.0 * 100.0; // 0.01 mm²: touching outlines share no print
        if (shared > least_area)
        {
            const AABB where(shared_area);
            logError("The prime tower stands in a model on layer %d: they share %.3f mm² around X %.3f, Y %.3f mm, and one would be printed through the other; nothing is "
                     "sliced. Move the tower or the model: change %s.\n",
                     layer_nr, shared / 1.0e6, mm((where.min.X + where.max.X) / 2), mm((where.min.Y + where.max.Y) / 2), keys().c_str());
            throw SliceAbandoned("a prime tower in a model");
        }
    }
}

void keepAdhesionOnThePlate(SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    const PlateArea plate = plateArea(group);
    if (plate.max_x <= plate.min_x || plate.max_y <= plate.min_y)
    {
        return;
    }
    const int extruder_count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    int dropped = 0;
    int rings = 0;
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        Polygons& lines = storage.skirt_brim_lines[static_cast<size_t>(extruder_nr)];
        if (lines.empty())
        {
            continue;
        }
        const IntPoint offset = nozzleOffset(group, extruder_nr);
        Polygons kept;
        for (ConstPolygonRef ring : lines)
        {
            ++rings;
            bool off = false;
            if (plate.elliptic)
            {
                Farthest farthest;
                includeFarthest(farthest, ring, plate, offset);
                off = offTheRoundPlate(farthest);
            }
            else
            {
                off = beyond(extentOf(AABB(ring), offset), plate) > 0;
            }
            if (off)
            {
                ++dropped;
                continue;
            }
            kept.add(ring);
        }
        lines = std::move(kept);
    }
    if (dropped > 0)
    {
        const bool skirt = storage.getSettingAsAdhesionType("adhesion_type") == EAdhesionType::SKIRT;
        logWarning("%d of the %d %s lines would leave the build plate (%s); they are left out. A smaller %s keeps them all.\n", dropped, rings,
                   skirt ? "skirt" : "brim", plateText(plate).c_str(), skirt ? "skirt_gap or skirt_line_count" : "brim_width or brim_line_count");
    }
    if (! storage.raftOutline.empty() && extruder_count > 0)
    {
        const int raft_extruder = std::clamp(group.raft_base_extruder_nr, 0, extruder_count - 1);
        // The plate in the model's coordinates, where the raft's outline lies.
        const Polygons plate_outline = plateOutline(group, raft_extruder);
        const double before = storage.raftOutline.area();
        Polygons clipped = storage.raftOutline.intersection(plate_outline);
        if (clipped.area() < before)
        {
            logWarning("The raft would reach off the build plate (%s); it is cut at the plate's edge. A smaller raft_margin (%s) keeps it whole.\n",
                       plateText(plate).c_str(), group.getExtruderTrain(raft_extruder).getSettingString("raft_margin").c_str());
            storage.raftOutline = std::move(clipped);
        }
    }
}

} // namespace plyra
