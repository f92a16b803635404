// FffPolygonGenerator: the prime tower's preparation, the ooze and draft
// shields, platform adhesion (skirt, brim, raft) and the fuzzy skin.
#include "layers/fff_polygon_generator.h"

#include "layers/raft.h"
#include "layers/skirt_brim.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/exception_capture.h"
#include "utils/logoutput.h"
#include "utils/random.h"
#include "walls/wall_tool_paths.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>

namespace plyra
{

namespace
{

int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

/*!
 * One path roughened: points placed along it at random steps of
 * [min_step, min_step + step_range) microns, each moved sideways by a random
 * amount in [-thickness, thickness). Draws from \p random in this order: the
 * start distance, then per point the sideways amount and the step.
 */
Polygon fuzzPath(ConstPolygonRef path, int64_t thickness, int64_t min_step, int64_t step_range, std::mt19937& random)
{
    // Non-negative draws, as the C library's generator gives.
    const auto draw = [&random]() { return static_cast<int64_t>(random() & 0x7fffffffu); };
    const size_t point_count = path.size();
    Polygon result;
    int64_t distance = draw() % (min_step / 2);
    if (point_count < 2)
    {
        return Polygon(path); // no edge to walk
    }
    IntPoint p0 = path[point_count - 1]; // the closing edge first
    for (size_t point_idx = 0; point_idx < point_count; ++point_idx)
    {
        const IntPoint& p1 = path[point_idx];
        const IntPoint delta = p1 - p0;
        const int64_t length = static_cast<int64_t>(std::sqrt(static_cast<double>(delta.X * delta.X + delta.Y * delta.Y)));
        if (distance < length)
        {
            int64_t last = distance;
            while (distance < length)
            {
                const int32_t sideways = static_cast<int32_t>(draw() % (2 * thickness) - thickness);
                const IntPoint across = length == 0 ? IntPoint(sideways, 0) : IntPoint(-delta.Y * sideways / length, delta.X * sideways / length);
                const IntPoint along = length == 0 ? IntPoint(distance, 0) : IntPoint(delta.X * distance / length, delta.Y * distance / length);
                result.add(p0 + along + across);
                last = distance;
                distance += min_step + draw() % step_range;
            }
            distance = length - last;
        }
        else
        {
            distance = -(distance + length); // the next edge starts its first point behind its own start
        }
        p0 = p1;
    }

    // Too few points for a polygon: borrow the original corners from the end backwards.
    for (size_t point_idx = point_count - 1; result.size() < 3 && point_idx-- > 0;)
    {
        result.add(path[point_idx]);
    }
    if (result.size() < 3)
    {
        return Polygon(path);
    }
    return result;
}

/*!
 * A printed wall line roughened the way fuzzPath roughens a polygon, for
 * walls that are not a copy of a polygon (variable-width walls): the same
 * draws and steps, each new point with the width interpolated along its edge.
 * A closed line walks its closing edge first; an open line keeps its two ends
 * where they are, as other lines meet it there. A line that gets too few
 * points stays as it was.
 */
void fuzzLine(ExtrusionLine& line, int64_t thickness, int64_t min_step, int64_t step_range, std::mt19937& random)
{
    const auto draw = [&random]() { return static_cast<int64_t>(random() & 0x7fffffffu); };
    const size_t junction_count = line.size();
    int64_t distance = draw() % (min_step / 2);
    if (junction_count < 2)
    {
        return;
    }
    std::vector<ExtrusionJunction> result;
    ExtrusionJunction j0 = line.is_closed ? line.back() : line.front();
    if (! line.is_closed)
    {
        result.push_back(line.front());
    }
    for (size_t junction_idx = line.is_closed ? 0 : 1; junction_idx < junction_count; ++junction_idx)
    {
        const ExtrusionJunction& j1 = line[junction_idx];
        const IntPoint delta = j1.p - j0.p;
        const int64_t length = static_cast<int64_t>(std::sqrt(static_cast<double>(delta.X * delta.X + delta.Y * delta.Y)));
        if (distance < length)
        {
            int64_t last = distance;
            while (distance < length)
            {
                const int32_t sideways = static_cast<int32_t>(draw() % (2 * thickness) - thickness);
                const IntPoint across = IntPoint(-delta.Y * sideways / length, delta.X * sideways / length);
                const IntPoint along = IntPoint(delta.X * distance / length, delta.Y * distance / length);
                const double at = std::clamp(static_cast<double>(distance) / static_cast<double>(length), 0.0, 1.0);
                const coord_t width = j0.w + static_cast<coord_t>(std::llround(static_cast<double>(j1.w - j0.w) * at));
                result.emplace_back(j0.p + along + across, width, j0.perimeter_index);
                last = distance;
                distance += min_step + draw() % step_range;
            }
            distance = length - last;
        }
        else
        {
            distance = -(distance + length);
        }
        j0 = j1;
    }
    if (! line.is_closed)
    {
        result.push_back(line.back());
    }
    if (result.size() < (line.is_closed ? 3u : 2u) || result.size() <= junction_count / 2)
    {
        return;
    }
    line.junctions = std::move(result);
    line.seam_index = -1;
}

//! Whether \p lines are \p wall path for path, point for point: a wall made from those polygons.
bool linesFollowWall(const VariableWidthLines& lines, const Polygons& wall)
{
    if (lines.size() != wall.size())
    {
        return false;
    }
    for (size_t path_idx = 0; path_idx < wall.size(); ++path_idx)
    {
        const ConstPolygonRef path = wall[path_idx];
        const ExtrusionLine& line = lines[path_idx];
        if (line.size() != path.size())
        {
            return false;
        }
        for (size_t point_idx = 0; point_idx < path.size(); ++point_idx)
        {
            if (line[point_idx].p != path[point_idx])
            {
                return false;
            }
        }
    }
    return true;
}

} // namespace

void FffPolygonGenerator::preparePrimeTower(SliceDataStorage& storage) const
{
    if (getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::NESTED)
    {
        PrimeTower& tower = storage.primeTower;
        tower.generateOutline(storage);
        if (tower.enabled)
        {
            tower.generateRings(storage);
            tower.placeStartLocations();
            tower.generateBase(storage);
        }
        tower.excludeFromSupport(storage);
    }
    else
    {
        RingPrimeTower& tower = storage.ringPrimeTower;
        if (tower.enabled)
        {
            tower.generateRings(storage);
            tower.placeWipeLocations(storage);
            tower.generateBase(storage);
        }
        tower.excludeFromSupport(storage);
    }
}

void FffPolygonGenerator::buildOozeShield(SliceDataStorage& storage) const
{
    if (! getSettingBoolean("ooze_shield_enabled"))
    {
        return;
    }
    const int distance = clampToInt(getSettingInMicrons("ooze_shield_dist"));
    const int last_layer = storage.last_multi_extruder_layer;
    for (int layer_nr = 0; layer_nr <= last_layer; ++layer_nr)
    {
        storage.ooze_shield.push_back(storage.getLayerOutlines(layer_nr, true, false).offset(distance, ClipperLib::jtRound));
    }

    const double angle = getSettingAsNumber("ooze_shield_angle");
    if (angle <= 89)
    {
        constexpr double pi = 3.141592653589793;
        const double step = std::tan(angle / 180 * pi) * static_cast<double>(getSettingInMicrons("layer_height"));
        const int allowed_step = static_cast<int32_t>(std::clamp(std::trunc(step), double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
        std::vector<Polygons>& shield = storage.ooze_shield;
        // Upward, then downward: each entry already holds what the layers before it passed on.
        for (int layer_nr = 1; layer_nr <= last_layer; ++layer_nr)
        {
            shield[layer_nr] = shield[layer_nr].unionPolygons(shield[layer_nr - 1].offset(-allowed_step));
        }
        for (int layer_nr = last_layer; layer_nr >= 1; --layer_nr)
        {
            shield[layer_nr - 1] = shield[layer_nr - 1].unionPolygons(shield[layer_nr].offset(-allowed_step));
        }
    }
    for (Polygons& layer_shield : storage.ooze_shield)
    {
        layer_shield.removeSmallAreas(1.0, false);
    }
}

void FffPolygonGenerator::buildDraftShield(SliceDataStorage& storage) const
{
    int layer_limit = storage.layer_count;
    if (! getSettingBoolean("draft_shield_enabled"))
    {
        return;
    }
    const coord_t layer_height = getSettingInMicrons("layer_height");
    if (layer_height <= 0)
    {
        logWarning("The draft shield needs a positive layer_height, not %lld microns; none is made.\n", static_cast<long long>(layer_height));
        return;
    }
    if (getSettingAsDraftShieldHeightLimitation("draft_shield_height_limitation") == EDraftShieldHeightLimitation::LIMITED)
    {
        const int64_t below_top = (getSettingInMicrons("draft_shield_height") - getSettingInMicrons("layer_height_0")) / layer_height;
        layer_limit = below_top + 1 > 0 ? clampToInt(below_top + 1) : 0;
    }
    if (layer_limit == 0)
    {
        return;
    }

    // Sampling every few layers is enough for a hull.
    const int64_t skipped = 500 / layer_height;
    for (int64_t layer_nr = 0; storage.layer_count > 0 && layer_nr < layer_limit && layer_nr < storage.layer_count; layer_nr += skipped + 1)
    {
        storage.draft_shield = storage.draft_shield.unionPolygons(storage.getLayerOutlines(static_cast<int>(layer_nr), true, false));
    }
    storage.draft_shield = storage.draft_shield.approxConvexHull(clampToInt(getSettingInMicrons("draft_shield_dist")));
}

void FffPolygonGenerator::buildPlatformAdhesion(SliceDataStorage& storage) const
{
    const MeshGroup& group = *storage.meshgroup;
    switch (getSettingAsAdhesionType("adhesion_type"))
    {
    case EAdhesionType::SKIRT:
    case EAdhesionType::BRIM:
    {
        const bool skirt = getSettingAsAdhesionType("adhesion_type") == EAdhesionType::SKIRT;
        const int extruder_count = std::clamp(storage.meshgroup->getExtruderCount(), 0, MAX_EXTRUDERS);
        int primary = getSettingAsCount("skirt_brim_extruder_nr");
        if (primary < 0 || primary >= extruder_count)
        {
            primary = 0; // SkirtBrim::generate says so
        }
        if (extruder_count < 1)
        {
            return;
        }
        const ExtruderTrain& train = group.getExtruderTrain(primary);
        if (skirt)
        {
            SkirtBrim::generate(storage, clampToInt(train.getSettingInMicrons("skirt_gap")), train.getSettingAsCount("skirt_line_count"), true);
        }
        else
        {
            SkirtBrim::generate(storage, 0, train.getSettingAsCount("brim_line_count"), train.getSettingBoolean("brim_outside_only"));
        }
        break;
    }
    case EAdhesionType::RAFT:
        Raft::generate(storage, clampToInt(group.getExtruderTrain(group.raft_base_extruder_nr).getSettingInMicrons("raft_margin")));
        break;
    case EAdhesionType::NONE:
        break;
    }
}

void FffPolygonGenerator::applyFuzzySkin(SliceMeshStorage& mesh) const
{
    if (mesh.wall_line_count == 0)
    {
        return;
    }
    const int64_t thickness = mesh.getSettingInMicrons("magic_fuzzy_skin_thickness");
    const int64_t point_distance = mesh.getSettingInMicrons("magic_fuzzy_skin_point_dist");
    if (thickness < 1 || point_distance < 3)
    {
        // The random draws are taken modulo these, so they cannot be smaller.
        logWarning("Fuzzy skin needs magic_fuzzy_skin_thickness of at least 0.001 mm and magic_fuzzy_skin_point_dist of at least 0.003 mm (%lld and %lld microns given); the walls stay smooth.\n",
                   static_cast<long long>(thickness), static_cast<long long>(point_distance));
        return;
    }
    const int64_t min_step = point_distance * 3 / 4;
    const int64_t step_range = point_distance / 2;
    const bool surface_mode = mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") == ESurfaceMode::SURFACE;

    ExceptionCapture capture;
    const int layer_count = static_cast<int>(mesh.layers.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        capture.run([&] {
            // The layer's own seed makes the result independent of which
            // thread takes the layer; the thread's generator is put back
            // afterwards for whoever draws from it next.
            std::mt19937& random = randomGenerator();
            const std::mt19937 saved = random;
            reseedRandom(static_cast<uint32_t>(layer_nr));
            for (SliceLayerPart& part : mesh.layers[static_cast<size_t>(layer_nr)].parts)
            {
                bool wall_refreshed = false;
                if (surface_mode || ! part.insets.empty())
                {
                    Polygons& source = surface_mode ? part.outline : part.insets[0];
                    // The printed outer wall is a copy of insets[0] with classic and fixed-width outer walls.
                    wall_refreshed = ! surface_mode && ! part.wall_toolpaths.empty() && linesFollowWall(part.wall_toolpaths[0], source);
                    Polygons roughened;
                    for (size_t path_idx = 0; path_idx < source.size(); ++path_idx)
                    {
                        roughened.add(fuzzPath(source[path_idx], thickness, min_step, step_range, random));
                    }
                    source.clear();
                    source.add(roughened);
                    if (wall_refreshed)
                    {
                        std::vector<VariableWidthLines> outer(1);
                        outer[0] = std::move(part.wall_toolpaths[0]);
                        for (size_t path_idx = 0; path_idx < source.size(); ++path_idx)
                        {
                            ExtrusionLine& line = outer[0][path_idx];
                            const ExtrusionJunction model = line.junctions.empty() ? ExtrusionJunction(IntPoint(0, 0), 0, 0) : line.junctions.front();
                            line.junctions.clear();
                            for (const IntPoint& point : source[path_idx])
                            {
                                line.junctions.emplace_back(point, model.w, model.perimeter_index);
                            }
                            line.seam_index = -1;
                        }
                        WallToolPaths::setLineAreas(outer);
                        part.wall_toolpaths[0] = std::move(outer[0]);
                    }
                }
                if (! surface_mode && ! wall_refreshed && ! part.wall_toolpaths.empty())
                {
                    // A variable-width outer wall is its own line, not a copy
                    // of a polygon (and has no insets[0]): it is roughened
                    // where it is printed.
                    std::vector<VariableWidthLines> outer(1);
                    outer[0] = std::move(part.wall_toolpaths[0]);
                    for (ExtrusionLine& line : outer[0])
                    {
                        fuzzLine(line, thickness, min_step, step_range, random);
                    }
                    WallToolPaths::setLineAreas(outer);
                    part.wall_toolpaths[0] = std::move(outer[0]);
                }
            }
            random = saved;
        });
    }
    capture.rethrowIfCaught();
}

} // namespace plyra
