// SkinInfillAreaComputation: which part of the area inside a layer part's
// walls becomes top or bottom skin, roofing, flooring and infill.
#include "layers/skin_infill_area_computation.h"

#include "geometry/boxed_polygons.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "utils/checked_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace plyra
{

namespace
{

constexpr double smallest_area_mm2 = 0.4 * 0.4; // computed in double precision

/*!
 * Above this many parts of other layers touching a part's box, the area
 * they cover is worked out once for the whole layers and each part takes
 * what lies in its box. Parts that cross each other (a book of pages on one
 * spine, spikes through one ball) each touch a different set of hundreds,
 * and clipping those for every part made a layer cost its part count times
 * the crossings of them all. With few, a part clips just its own, as that
 * is cheaper.
 */
constexpr size_t many_touching = 16;

/*!
 * Likewise when the parts touching a part hold this many points and more
 * than big_to_small times the part's own: many small parts beside one large
 * one (spikes round the ball they pass through) each clipped all of it.
 */
constexpr size_t many_points = 1024;
constexpr size_t big_to_small = 64;

int toDistance(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

coord_t layer0Width(coord_t width, int layer_nr, const SliceDataStorage& storage, int extruder_nr)
{
    if (layer_nr != 0)
    {
        return width;
    }
    const double factor = storage.meshgroup->getExtruderTrain(extruder_nr).initial_layer_line_width_factor;
    return truncateOr<coord_t>(static_cast<double>(width) * factor, width);
}

//! The closed perimeter: every segment (the closing one too) truncated to whole microns.
coord_t closedLength(ConstPolygonRef path)
{
    if (path.size() < 2)
    {
        return 0;
    }
    return path.polylineLength() + vSize(path.back() - path.front());
}

/*!
 * Skin narrower than the thinnest printable wall is left out: the width is
 * estimated from area over perimeter, with a larger factor for round shapes.
 * A removed hole leaves its area filled.
 */
Polygons removeThinSkin(const Polygons& skin, coord_t min_wall_line_width)
{
    Polygons kept;
    for (ConstPolygonRef path : skin)
    {
        const double area = path.area();
        const double perimeter = static_cast<double>(closedLength(path));
        double estimated_width = 0.0;
        if (perimeter > 0)
        {
            const double roundness = std::abs(4.0 * M_PI * area / (perimeter * perimeter));
            estimated_width = std::abs(area / perimeter) * (roundness > 0.4 ? 2.2 : 1.8);
        }
        if (static_cast<double>(min_wall_line_width) > estimated_width)
        {
            continue;
        }
        kept.add(path);
    }
    return kept;
}

/*!
 * A fill region smaller than one line width squared, or narrower on average
 * than a quarter line width, is not worth its own settings.
 */
bool tooSmallForOwnFill(const Polygons& fill, coord_t line_width)
{
    const double area = fill.area();
    const coord_t length = fill.polygonLength();
    const int64_t width_squared = static_cast<int64_t>(line_width) * static_cast<int64_t>(line_width);
    if (static_cast<double>(width_squared) > area)
    {
        return true;
    }
    if (length <= 0)
    {
        return true;
    }
    return static_cast<double>(line_width / 4) > area / static_cast<double>(length);
}

} // namespace

SkinInfillAreaComputation::SkinInfillAreaComputation(int layer_nr, const SliceDataStorage& storage, SliceMeshStorage& mesh, bool process_infill)
    : layer_nr(layer_nr)
    , mesh(mesh)
    , bottom_layer_count(mesh.bottom_layers)
    , initial_bottom_layer_count(mesh.initial_bottom_layers)
    , top_layer_count(mesh.top_layers)
    , top_skin_line_width(layer0Width(mesh.top_skin_line_width, layer_nr, storage, mesh.top_bottom_extruder_nr))
    , bottom_skin_line_width(layer0Width(mesh.bottom_skin_line_width, layer_nr, storage, mesh.top_bottom_extruder_nr))
    , skin_inset_count(mesh.skin_outline_count)
    , no_small_gaps_heuristic(mesh.skin_no_small_gaps_heuristic)
    , process_infill(process_infill)
    , top_skin_preshrink(mesh.top_skin_preshrink)
    , bottom_skin_preshrink(mesh.bottom_skin_preshrink)
    , top_skin_expand_distance(mesh.top_skin_expand_distance)
    , bottom_skin_expand_distance(mesh.bottom_skin_expand_distance)
    , bridge_settings_enabled(storage.getSettingBoolean("bridge_settings_enabled"))
    , support_top_distance(storage.getSettingInMicrons("support_top_distance"))
    , min_wall_line_width(storage.getSettingInMicrons("min_wall_line_width"))
{
}

SkinInfillAreaComputation::~SkinInfillAreaComputation() = default;

double SkinInfillAreaComputation::minCoveredArea() const
{
    return mesh.min_infill_area > 0 ? mesh.min_infill_area : smallest_area_mm2;
}

Polygons SkinInfillAreaComputation::outlinesOverlapping(const SliceLayerPart& part, int other_layer_nr) const
{
    Polygons result;
    if (other_layer_nr < 0 || static_cast<size_t>(other_layer_nr) >= mesh.layers.size())
    {
        return result;
    }
    const std::vector<SliceLayerPart>& parts = mesh.layers[other_layer_nr].parts;
    for (const unsigned other : mesh.partsTouching(other_layer_nr, part.bounding_box))
    {
        result.add(parts[other].outline);
    }
    return result;
}

const Polygons& SkinInfillAreaComputation::wholeLayer(int other_layer_nr) const
{
    const auto known = whole_layers.find(other_layer_nr);
    if (known != whole_layers.end())
    {
        return known->second;
    }
    Polygons outlines;
    if (other_layer_nr >= 0 && static_cast<size_t>(other_layer_nr) < mesh.layers.size())
    {
        for (const SliceLayerPart& other : mesh.layers[other_layer_nr].parts)
        {
            outlines.add(other.outline);
        }
    }
    // The parts' outlines count even-odd, as when they are clipped as they are.
    return whole_layers.emplace(other_layer_nr, outlines.empty() ? outlines : outlines.unionEvenOdd()).first->second;
}

std::vector<int> SkinInfillAreaComputation::coveringLayers(int from_layer, int to_layer) const
{
    std::vector<int> layers{ to_layer };
    if (! no_small_gaps_heuristic)
    {
        const int low = std::min(from_layer, to_layer) + 1;
        const int high = std::max(from_layer, to_layer);
        for (int between = low; between < high; ++between)
        {
            layers.push_back(between);
        }
    }
    return layers;
}

Polygons SkinInfillAreaComputation::coveredRange(const SliceLayerPart& part, int from_layer, int to_layer, bool without_small) const
{
    // The covered area depends only on which parts of those layers touch the
    // part's box. Parts fanned round one place all see the same parts above
    // and below, and clipping the same crossing outlines again for each of
    // them made a layer cost its part count times one clip; the result for a
    // set of parts is kept and reused.
    const std::vector<int> layers = coveringLayers(from_layer, to_layer);
    std::vector<int64_t> key;
    std::vector<std::vector<unsigned>> touching;
    touching.reserve(layers.size());
    size_t touching_count = 0;
    for (const int other_layer : layers)
    {
        touching.push_back(mesh.partsTouching(other_layer, part.bounding_box));
        touching_count += touching.back().size();
        key.push_back(other_layer);
        key.push_back(static_cast<int64_t>(touching.back().size()));
        key.insert(key.end(), touching.back().begin(), touching.back().end());
    }
    if (touching_count > many_touching || manyPointsTouch(part, layers, touching))
    {
        // Inside the part's box the whole layers cover what the parts
        // touching it cover; pieces of the covered area are judged small by
        // their whole area, wherever they reach.
        return coveredByWholeLayers(layers, without_small).near(part.bounding_box);
    }
    const auto known = covered_by_parts.find(key);
    if (known == covered_by_parts.end())
    {
        auto outlines = [&](size_t idx) {
            Polygons result;
            for (const unsigned other : touching[idx]) // none for a layer outside the mesh
            {
                result.add(mesh.layers[layers[idx]].parts[other].outline);
            }
            return result;
        };
        Polygons covered = outlines(0);
        for (size_t idx = 1; idx < layers.size() && ! covered.empty(); ++idx)
        {
            covered = covered.intersection(outlines(idx));
        }
        covered_by_parts.emplace(key, std::move(covered));
    }
    Polygons covered = covered_by_parts.find(key)->second;
    if (without_small)
    {
        covered.removeSmallAreas(minCoveredArea());
    }
    return covered;
}

bool SkinInfillAreaComputation::manyPointsTouch(const SliceLayerPart& part, const std::vector<int>& layers, const std::vector<std::vector<unsigned>>& touching) const
{
    size_t touching_points = 0;
    for (size_t idx = 0; idx < layers.size(); ++idx)
    {
        for (const unsigned other : touching[idx])
        {
            touching_points += mesh.layers[layers[idx]].parts[other].outline.pointCount();
        }
    }
    return touching_points > many_points && touching_points > big_to_small * part.outline.pointCount();
}

const BoxedPolygons& SkinInfillAreaComputation::coveredByWholeLayers(const std::vector<int>& layers, bool without_small) const
{
    std::vector<int64_t> key{ without_small ? 1 : 0 };
    key.insert(key.end(), layers.begin(), layers.end());
    const auto known = covered_by_whole_layers.find(key);
    if (known != covered_by_whole_layers.end())
    {
        return *known->second;
    }
    Polygons covered = wholeLayer(layers[0]);
    for (size_t idx = 1; idx < layers.size() && ! covered.empty(); ++idx)
    {
        covered = covered.intersection(wholeLayer(layers[idx]));
    }
    if (without_small)
    {
        covered.removeSmallAreas(minCoveredArea());
    }
    return *covered_by_whole_layers.emplace(std::move(key), std::make_unique<BoxedPolygons>(std::move(covered))).first->second;
}

void SkinInfillAreaComputation::computeSkinAndInfill(SliceLayerPart& part)
{
    const Polygons& inner = part.inner_area;
    Polygons top = top_layer_count > 0 ? inner : Polygons();
    Polygons bottom = (bottom_layer_count > 0 || layer_nr < initial_bottom_layer_count) ? inner : Polygons();

    trimBottomSkin(part, bottom);
    trimTopSkin(part, top);
    expandSkins(inner, top, bottom);

    Polygons skin = top.unionPolygons(bottom);
    double min_skin_area = std::min(mesh.min_skin_area, smallest_area_mm2);
    if (! (min_skin_area > 0))
    {
        min_skin_area = smallest_area_mm2;
    }
    skin.removeSmallAreas(min_skin_area);
    skin = removeThinSkin(skin, min_wall_line_width);

    if (process_infill)
    {
        part.infill_area = inner.difference(skin);
        part.infill_area.removeSmallAreas(smallest_area_mm2);
    }

    part.skin_parts.clear();
    for (PolygonsPart& piece : skin.splitIntoParts())
    {
        SkinPart& skin_part = part.skin_parts.emplace_back();
        const Polygons top_share = piece.intersection(top);
        const Polygons bottom_share = piece.intersection(bottom);
        if (! top_share.empty() && ! bottom_share.empty())
        {
            skin_part.skin_kind = top_share.area() > bottom_share.area() ? 0 : 1;
        }
        else
        {
            skin_part.skin_kind = top_share.empty() ? 1 : 0;
        }
        skin_part.outline = std::move(piece);
    }
}

void SkinInfillAreaComputation::trimBottomSkin(const SliceLayerPart& part, Polygons& bottom) const
{
    if ((bottom_layer_count == 0 && initial_bottom_layer_count == 0) || layer_nr < initial_bottom_layer_count || layer_nr - bottom_layer_count < 0)
    {
        return;
    }
    const Polygons covered = coveredRange(part, layer_nr, layer_nr - bottom_layer_count, true);
    bottom = bottom.difference(covered);
}

void SkinInfillAreaComputation::trimTopSkin(const SliceLayerPart& part, Polygons& top) const
{
    if (top_layer_count <= 0 || int64_t(layer_nr) > int64_t(mesh.layers.size()) - top_layer_count)
    {
        return;
    }
    const Polygons covered = coveredRange(part, layer_nr, layer_nr + top_layer_count, true);
    top = top.difference(covered);
}

void SkinInfillAreaComputation::expandSkin(const Polygons& inner, Polygons& skin, coord_t preshrink, coord_t expand_distance) const
{
    const coord_t half_min_width = mesh.min_skin_width_for_expansion / 2;
    const coord_t min_width = std::max<coord_t>(0, half_min_width - preshrink / 2);
    const coord_t outset = preshrink + expand_distance + min_width;
    if (outset == 0 || skin.empty())
    {
        return;
    }
    const Polygons grown = skin.offset(toDistance(-min_width)).offset(toDistance(outset));
    skin = grown.unionPolygons(skin).intersection(inner);
}

void SkinInfillAreaComputation::expandSkins(const Polygons& inner, Polygons& top, Polygons& bottom) const
{
    expandSkin(inner, top, top_skin_preshrink, top_skin_expand_distance);
    expandSkin(inner, bottom, bottom_skin_preshrink, bottom_skin_expand_distance);
}

coord_t SkinInfillAreaComputation::skinLineWidth(const SkinPart& skin_part) const
{
    return skin_part.skin_kind == 1 ? bottom_skin_line_width : top_skin_line_width;
}

void SkinInfillAreaComputation::buildInsetsOfSkinPart(SkinPart& skin_part) const
{
    const coord_t width = skinLineWidth(skin_part);
    skin_part.insets.clear();
    for (int inset = 0; inset < skin_inset_count; ++inset)
    {
        Polygons wall = inset == 0 ? skin_part.outline.offset(toDistance(10 - width / 2)) : skin_part.insets.back().offset(toDistance(-width));
        wall.simplify(10, 5);
        if (wall.empty())
        {
            break;
        }
        skin_part.insets.push_back(std::move(wall));
    }
}

void SkinInfillAreaComputation::buildSkinInsets(SliceLayerPart& part)
{
    for (SkinPart& skin_part : part.skin_parts)
    {
        buildInsetsOfSkinPart(skin_part);
        if (skin_part.insets.empty())
        {
            skin_part.inner_infill = skin_part.outline;
        }
        else
        {
            skin_part.inner_infill = skin_part.insets.back().offset(toDistance(-(skinLineWidth(skin_part) / 2)));
        }
    }
}

Polygons SkinInfillAreaComputation::areaCoveredAbove(const SliceLayerPart& part, int layer_count) const
{
    Polygons covered = coveredRange(part, layer_nr, layer_nr + layer_count);
    if (layer_nr > 0)
    {
        // Overhanging surfaces never become roofing.
        const Polygons overhang = overhangNear(part);
        if (! overhang.empty())
        {
            covered = covered.unionPolygons(overhang);
        }
    }
    return covered;
}

Polygons SkinInfillAreaComputation::overhangNear(const SliceLayerPart& part) const
{
    if (mesh.partsTouching(layer_nr, part.bounding_box).size() + mesh.partsTouching(layer_nr - 1, part.bounding_box).size() <= many_touching)
    {
        return outlinesOverlapping(part, layer_nr).difference(outlinesOverlapping(part, layer_nr - 1));
    }
    if (! overhang_of_layer)
    {
        overhang_of_layer = std::make_unique<BoxedPolygons>(wholeLayer(layer_nr).difference(wholeLayer(layer_nr - 1)));
    }
    return overhang_of_layer->near(part.bounding_box);
}

Polygons SkinInfillAreaComputation::areaCoveredBelow(const SliceLayerPart& part, int layer_count) const
{
    if (layer_nr < layer_count)
    {
        return Polygons();
    }
    return coveredRange(part, layer_nr, layer_nr - layer_count);
}

void SkinInfillAreaComputation::splitRoofing(SliceLayerPart& part)
{
    const int roofing_layers = std::min(mesh.top_layers, mesh.roofing_layer_count);
    for (SkinPart& skin_part : part.skin_parts)
    {
        if (skin_part.skin_kind != 0 && skin_part.skin_kind != 2)
        {
            continue;
        }
        const Polygons covered = areaCoveredAbove(part, roofing_layers);
        skin_part.roofing_fill = skin_part.outline.difference(covered);
        skin_part.skin_fill = skin_part.outline.intersection(covered);
        if (tooSmallForOwnFill(skin_part.roofing_fill, top_skin_line_width))
        {
            skin_part.skin_fill = skin_part.skin_fill.unionPolygons(skin_part.roofing_fill);
            skin_part.roofing_fill.clear();
        }
        if (! skin_part.roofing_fill.empty())
        {
            skin_part.skin_kind = 2;
        }
    }
}

void SkinInfillAreaComputation::splitFlooring(SliceLayerPart& part)
{
    const int flooring_layers = std::min(mesh.bottom_layers, mesh.flooring_layer_count);
    for (SkinPart& skin_part : part.skin_parts)
    {
        if (skin_part.skin_kind != 1 && skin_part.skin_kind != 3)
        {
            continue;
        }
        const Polygons covered = areaCoveredBelow(part, flooring_layers);
        skin_part.flooring_fill = skin_part.outline.difference(covered);
        skin_part.skin_fill = skin_part.outline.intersection(covered);
        // Bridged bottom skin over support keeps the bridge settings, not the flooring ones.
        const bool bridged = bridge_settings_enabled && support_top_distance > 0;
        if (bridged || tooSmallForOwnFill(skin_part.flooring_fill, bottom_skin_line_width))
        {
            skin_part.skin_fill = skin_part.skin_fill.unionPolygons(skin_part.flooring_fill);
            skin_part.flooring_fill.clear();
        }
        if (! skin_part.flooring_fill.empty())
        {
            skin_part.skin_kind = 3;
        }
    }
}

} // namespace plyra
