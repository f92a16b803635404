// TreeSupportTipGenerator: tips from tip lines, tip placement per layer and
// the whole of generateTips.
#include "support/tree/branch_geometry.h"
#include "support/tree/tree_model_volumes.h"
#include "support/tree/tree_support_tip_generator.h"

#include "geometry/aabb.h"
#include "geometry/polygon_utils.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <cmath>
#include <limits>

namespace plyra
{

namespace
{
int offsetDistance(coord_t distance)
{
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! Whether any line holds a point.
bool anyPoint(const std::vector<TreeSupportTipGenerator::ClassifiedLine>& lines)
{
    return std::any_of(lines.begin(), lines.end(), [](const auto& line) { return ! line.empty(); });
}

//! Polylines as lines of points without a status yet.
std::vector<TreeSupportTipGenerator::ClassifiedLine> unplaceable(const Polygons& polylines)
{
    std::vector<TreeSupportTipGenerator::ClassifiedLine> lines;
    for (ConstPolygonRef polyline : polylines)
    {
        TreeSupportTipGenerator::ClassifiedLine line;
        for (const IntPoint& point : polyline)
        {
            line.emplace_back(point, TreeSupportTipGenerator::LineStatus::Unplaceable);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}
} // namespace

Polygon TreeSupportTipGenerator::tipCircle(const IntPoint& point) const
{
    const coord_t scale = std::max<coord_t>(1, config.min_radius / BranchCircle::base_radius);
    Polygon circle;
    for (const IntPoint& corner : BranchCircle::circlePolygon())
    {
        circle.add(corner * scale + point);
    }
    return circle;
}

Polygons TreeSupportTipGenerator::generateTipLines(const Polygons& area, bool roof, LayerIndex layer) const
{
    const coord_t distance = std::max(roof ? roof_line_distance : tip_line_distance, min_tip_distance);
    const bool real_roof = roof && ! fake_roof_enabled;
    // Lines closer than the tips may stand become a grid at the tip distance.
    const bool grid = distance == min_tip_distance;
    // Under a fake roof the grid's lines, drawn whole on the tip layer, need
    // lie no closer than the fake roof's lines can bridge between them.
    const coord_t line_distance = grid && roof && fake_roof_enabled ? fake_roof_tip_distance : distance;
    return BranchGeometry::makeSupportLines(cross_fill_provider, area, config, real_roof, layer, line_distance, real_roof, grid);
}

void TreeSupportTipGenerator::insertTip(LayerAdditions& additions, const PointStatus& point, LayerIndex layer, uint64_t dont_move_until, bool roof, bool skip_ovalisation,
                                        std::vector<IntPoint> ovalisation_targets)
{
    const bool plate_bound = point.second == LineStatus::PlateRest || point.second == LineStatus::PlateRestSafe;
    if (! config.may_rest_on_model && ! plate_bound)
    {
        return;
    }
    additions.tips.push_back(TipRequest{ layer.value, point, dont_move_until, roof, skip_ovalisation, std::move(ovalisation_targets) });
}

void TreeSupportTipGenerator::addLinesAsInfluenceAreas(LayerAdditions& additions, const SliceDataStorage& storage, std::vector<ClassifiedLine> lines, uint64_t roof_tip_layers,
                                                       LayerIndex insert_layer, bool supports_roof, uint64_t dont_move_until, bool connect_points)
{
    const int32_t insert = insert_layer.value;
    uint64_t depth = 0;
    if (config.support_roof_wall_count == 0 && roof_tip_layers != 0 && first_mesh_config)
    {
        for (; depth < roof_tip_layers && insert - static_cast<int64_t>(depth) >= 1; ++depth)
        {
            const LayerIndex layer(insert - static_cast<int32_t>(depth));
            // A point can carry a roof when roof lines fit into its tip circle.
            const PointTest carries_roof_lines = [&](const PointStatus& point) {
                Polygons circle;
                circle.add(tipCircle(point.first));
                return ! BranchGeometry::makeSupportLines(cross_fill_provider, circle.offset(0), *first_mesh_config, true, layer, roof_line_distance, true, false).empty();
            };
            auto [roofing, plain] = splitByStatus(std::move(lines), carries_roof_lines);
            for (const ClassifiedLine& line : plain)
            {
                for (const PointStatus& point : line)
                {
                    insertTip(additions, point, layer, roof_tip_layers - depth, depth != 0, false, {});
                }
            }
            auto [valid, invalid] = splitByStatus(std::move(roofing), getEvaluatePointForNextLayerFunction(storage, layer));
            lines = std::move(valid);
            for (const ClassifiedLine& line : invalid)
            {
                for (const PointStatus& point : line)
                {
                    insertTip(additions, point, layer, roof_tip_layers - depth, depth != 0, false, {});
                }
            }
            Polygons circles;
            for (const ClassifiedLine& line : lines)
            {
                for (const PointStatus& point : line)
                {
                    circles.add(tipCircle(point.first));
                }
            }
            circles = circles.unionPolygons();
            additions.tip_roofs.emplace_back(layer.value, circles);
            if (depth == 0)
            {
                additions.roof_tops.emplace_back(insert, circles);
            }
        }
    }

    const bool skip_ovalisation = ! connect_points && config.min_radius < 3 * config.support_line_width && roof_tip_layers == 0;
    const LayerIndex layer(insert - static_cast<int32_t>(depth));
    const uint64_t hold = dont_move_until > depth ? dont_move_until - depth : 0;
    for (const ClassifiedLine& line : lines)
    {
        for (size_t i = 0; i < line.size(); ++i)
        {
            std::vector<IntPoint> targets;
            if (connect_points)
            {
                if (i > 0)
                {
                    targets.push_back(line[i - 1].first);
                }
                if (i + 1 < line.size())
                {
                    targets.push_back(line[i + 1].first);
                }
            }
            insertTip(additions, line[i], layer, hold, depth != 0 || supports_roof, skip_ovalisation, std::move(targets));
        }
    }
}

void TreeSupportTipGenerator::applyAdditions(std::vector<LayerAdditions>& additions, std::vector<ElementSet>& new_tips)
{
    const coord_t cell = std::max<coord_t>((config.min_radius + 1) / 10, 1);
    // Per layer, the tip made for each grid cell.
    std::vector<std::unordered_map<IntPoint, TreeSupportElement*, IntPointHash>> tip_of_cell(new_tips.size());
    for (LayerAdditions& layer_additions : additions)
    {
        for (TipRequest& request : layer_additions.tips)
        {
            const size_t layer = static_cast<size_t>(request.layer);
            if (request.layer < 0 || layer >= inserted_tip_points.size() || layer >= new_tips.size())
            {
                continue;
            }
            const IntPoint& point = request.point.first;
            // One tip per grid cell and layer: the first one asked for wins.
            const IntPoint key(point.X / cell, point.Y / cell);
            if (! inserted_tip_points[layer].insert(key).second)
            {
                // A point on two tip lines (where they cross) reaches toward
                // its neighbours on both.
                const auto found = tip_of_cell[layer].find(key);
                if (found != tip_of_cell[layer].end() && ! found->second->no_ovalisation)
                {
                    std::vector<IntPoint>& targets = found->second->ovalisation_targets;
                    for (const IntPoint& target : request.ovalisation_targets)
                    {
                        if (target != found->second->placed_point && std::find(targets.begin(), targets.end(), target) == targets.end())
                        {
                            targets.push_back(target);
                        }
                    }
                }
                continue;
            }
            const LineStatus status = request.point.second;
            const bool plate_bound = status == LineStatus::PlateRest || status == LineStatus::PlateRestSafe;
            const bool gracious = status >= LineStatus::ModelRestGracious;
            const bool safe = status == LineStatus::ModelRestGraciousSafe || status == LineStatus::PlateRestSafe;
            auto element = std::make_unique<TreeSupportElement>(0, request.layer, point, plate_bound, gracious, ! xy_overrides, request.dont_move_until, request.roof, safe,
                                                                tips_make_roof && ! request.roof, request.skip_ovalisation, limit_branch_reach, branch_reach_limit);
            Polygons circle;
            PolygonRef path = circle.newPoly();
            for (const IntPoint& corner : BranchCircle::circlePolygon())
            {
                path.add(corner + point);
            }
            element->area = new Polygons(circle.offset(0));
            element->ovalisation_targets = std::move(request.ovalisation_targets);
            tip_of_cell[layer].emplace(key, element.get());
            new_tips[layer].insert(element.release());
        }
        for (auto& [layer, area] : layer_additions.tip_roofs)
        {
            if (layer >= 0 && static_cast<size_t>(layer) < tip_roof_areas.size())
            {
                tip_roof_areas[static_cast<size_t>(layer)].add(area);
            }
        }
        for (auto& [layer, area] : layer_additions.roof_tops)
        {
            if (layer >= 0 && static_cast<size_t>(layer) < roof_top_areas.size())
            {
                roof_top_areas[static_cast<size_t>(layer)].add(area);
            }
        }
    }
}

size_t TreeSupportTipGenerator::gatheredLayers() const
{
    return static_cast<size_t>(std::max<coord_t>(1, gather_height / std::max<coord_t>(config.layer_height, 1)));
}

Polygons TreeSupportTipGenerator::gatheredOverhang(const SliceMeshStorage& mesh, size_t overhang_layer) const
{
    // The full overhang of consecutive layers of a slope are strips that meet
    // edge to edge: grown by a few microns they join into the slope's band.
    const size_t layers = gatheredLayers();
    const size_t end = std::min(mesh.overhang_full_areas.size(), overhang_layer + layers);
    Polygons gathered;
    for (size_t layer = overhang_layer; layer < end; ++layer)
    {
        gathered.add(mesh.overhang_full_areas[layer].offset(10));
    }
    if (overhang_layer < mesh.overhang_basic_areas.size())
    {
        gathered.add(mesh.overhang_basic_areas[overhang_layer].offset(10));
    }
    gathered = gathered.unionPolygons();
    gathered.removeSmallAreas(minimum_support_area, false);
    return gathered;
}

void TreeSupportTipGenerator::placeTipsOfLayer(LayerAdditions& additions, const SliceDataStorage& storage, const SliceMeshStorage& mesh, LayerIndex layer_index)
{
    const int32_t layer = layer_index.value;
    const size_t overhang_layer = static_cast<size_t>(layer) + static_cast<size_t>(overhang_layer_delta);
    const Polygons& overhang = mesh.overhang_basic_areas[overhang_layer];
    const bool roof_above = static_cast<size_t>(layer) + 1 < roof_areas.size() && ! roof_areas[static_cast<size_t>(layer) + 1].empty();
    if (overhang.empty() && ! roof_above)
    {
        return;
    }
    const coord_t tip_radius = config.getRadius(0, 0.0);
    const coord_t radius = config.min_radius;
    const coord_t width = config.support_line_width;
    const coord_t step_limit = radius > width ? static_cast<coord_t>(std::sqrt(static_cast<double>(radius * radius - (radius - width / 2) * (radius - width / 2)))) : radius / 2;
    const coord_t extra_outset = (xy_overrides ? 0 : width / 2) + std::max<coord_t>(radius - width / 2, 0);
    const coord_t safe_step = truncateOr<coord_t>(static_cast<double>(radius) * 1.75 + static_cast<double>(config.xy_distance_min), 0);
    const coord_t min_step = config.line_spacing / 2;
    const Polygons empty;
    const Polygons& roof_here = static_cast<size_t>(layer) < roof_areas.size() ? roof_areas[static_cast<size_t>(layer)] : empty;

    const Polygons relevant_forbidden = tipAvoidance(layer_index).offset(5).unionPolygons();

    std::vector<std::pair<Polygons, bool>> work;
    Polygons regular = overhang;
    if (support_roof_layers != 0 && static_cast<size_t>(layer) + 1 < roof_areas.size())
    {
        // Tips under the bottom of a roof start on the layer below the roof's last layer.
        regular = regular.difference(roof_here);
        for (const PolygonsPart& part : roof_areas[static_cast<size_t>(layer) + 1].difference(roof_here).splitIntoParts(true))
        {
            work.emplace_back(part, true);
        }
    }

    // Grow the overhang as far as it safely can; what it cannot cover lies in forbidden ground.
    const Polygons outset = BranchGeometry::offsetAvoidingStepwise(regular, support_grow, relevant_forbidden, safe_step, 0, 1, min_step, &config.simplifier);
    Polygons remaining = regular.offset(offsetDistance(support_grow)).difference(outset.offset(offsetDistance(truncateOr<coord_t>(static_cast<double>(width) * 0.5, 0)))).intersection(relevant_forbidden);
    regular = outset;
    // Whether uniting regular with nothing gives regular again: once it does,
    // a step that adds nothing leaves it as it is.
    bool regular_settled = false;
    coord_t outset_so_far = 0;
    while (outset_so_far + width / 8 < extra_outset)
    {
        const coord_t step = outset_so_far + 2 * width > radius ? std::min(extra_outset - outset_so_far, width / 8) : std::min(extra_outset - outset_so_far, step_limit);
        if (step <= 0)
        {
            break; // a line width under 8 µm: no step would ever end the loop
        }
        outset_so_far += step;
        // Once nothing remains in forbidden ground, what the outset covers
        // and what grows from the remainder are both nothing: skip them.
        Polygons grown_outside;
        if (! remaining.empty())
        {
            const Polygons& collision = volumes.getCollision(0, layer_index, true);
            const coord_t reach = truncateOr<coord_t>(1.5 * static_cast<double>(outset_so_far), 0);
            // Only what grows into the remainder counts, and nothing grows
            // farther than reach: the outset and the roof are read near the
            // remainder, not over the whole layer (a slope's remainder is a
            // thin strip, the layer's outset can span the model).
            const AABB remaining_box(remaining);
            const coord_t margin = std::max<coord_t>(reach, 0) + width + 10;
            const AABB around(IntPoint(remaining_box.min.X - margin, remaining_box.min.Y - margin), IntPoint(remaining_box.max.X + margin, remaining_box.max.Y + margin));
            const Polygons covered
                = BranchGeometry::offsetAvoidingStepwise(BranchGeometry::near(regular, around), reach, collision, config.xy_distance_min + width, 0, 1, min_step, &config.simplifier);
            // Without roof near the remainder the covered area is taken out
            // as it comes from the growth, united already.
            const Polygons roof_covered = BranchGeometry::near(roof_here, around).offset(offsetDistance(reach));
            remaining = remaining.difference(roof_covered.empty() ? covered : covered.unionPolygons(roof_covered)).unionPolygons();
            if (! remaining.empty())
            {
                grown_outside = BranchGeometry::offsetAvoidingStepwise(remaining, outset_so_far, collision, config.xy_distance_min + width, 0, 1, min_step, &config.simplifier)
                                    .difference(relevant_forbidden);
            }
        }
        if (! grown_outside.empty())
        {
            regular = regular.unionPolygons(grown_outside);
            regular_settled = false;
        }
        else if (! regular_settled)
        {
            Polygons united = regular.unionPolygons();
            regular_settled = united.samePaths(regular);
            regular = std::move(united);
        }
    }

    // What is left of a thin overhang next to the model (a slope: every
    // layer's strip lies in the forbidden ground) can be smaller than the
    // minimum support area on every layer while the overhang itself is not:
    // a piece is judged by the overhang it comes from, gathered over the
    // layers just above, and kept when that is large enough. Such pieces get
    // tips once per gathered height, not on every layer: the branches of one
    // layer's strip stand within reach of the strips of the layers gathered
    // with it, and tips on every layer of every slope made the trees several
    // times dearer than area support for the same hold.
    std::optional<Polygons> gathered;
    std::optional<Polygons> large_overhang;
    const coord_t gather_reach = support_grow + extra_outset + config.xy_distance + radius + width;
    const bool gathers_here = overhang_layer % gatheredLayers() == 0;
    const auto fromLargeOverhang = [&](const Polygons& piece) {
        if (! gathers_here)
        {
            return false;
        }
        if (! gathered)
        {
            gathered = gatheredOverhang(mesh, overhang_layer);
        }
        if (gathered->empty())
        {
            return false; // and so is its outset
        }
        // Only whether they meet counts, so both areas are read near the
        // piece. The outset holds the gathered overhang with room to spare
        // (a tenth of a millimetre at the least, some 3 mm by default): a
        // piece that meets the overhang meets the outset, which is then not
        // made.
        if (gather_reach >= 100 && ! BranchGeometry::intersectionNear(piece, *gathered).empty())
        {
            return true;
        }
        if (! large_overhang)
        {
            large_overhang = gathered->offset(offsetDistance(gather_reach));
        }
        return ! large_overhang->empty() && ! BranchGeometry::intersectionNear(piece, *large_overhang).empty();
    };

    if (xy_overrides)
    {
        // The overhang in forbidden ground gets its own tips on lower layers,
        // where the points leave the avoidance.
        const coord_t min_area = roundOr<coord_t>(minimum_support_area * 1000000.0, 0);
        for (const PolygonsPart& part : remaining.splitIntoParts(false))
        {
            if (! (part.area() > static_cast<double>(min_area)) && ! fromLargeOverhang(part))
            {
                continue;
            }
            Polygons points = placePointsAlongLines(generateTipLines(part, false, layer_index), radius, 1, false);
            if (points.pointCount() <= 3)
            {
                points = placePointsAlongLines(BranchGeometry::asPolylines(part), tip_spacing, 3, true);
            }
            std::vector<ClassifiedLine> pending = unplaceable(points);
            for (uint64_t lag = 1; lag <= max_drop_layers && anyPoint(pending) && layer - static_cast<int64_t>(lag) >= 1; ++lag)
            {
                const LayerIndex lower(layer - static_cast<int32_t>(lag));
                const Polygons& below = tipAvoidance(lower);
                if (support_roof_layers != 0)
                {
                    const Polygons& roof_below = roof_areas[static_cast<size_t>(lower.value)];
                    pending = splitByStatus(std::move(pending), [&](const PointStatus& point) { return roof_below.inside(point.first, true); }).second;
                }
                auto [stay, free] = splitByStatus(std::move(pending), [&](const PointStatus& point) { return below.inside(point.first, true); });
                pending = std::move(stay);
                std::vector<ClassifiedLine> placeable = classifyLinePoints(linesToPolylines(std::move(free)), lower);
                addLinesAsInfluenceAreas(additions, storage, std::move(placeable), tips_make_roof && lag <= support_roof_layers ? support_roof_layers : 0, lower, false,
                                         support_roof_layers, false);
            }
        }
    }

    Polygons kept = regular;
    kept.removeSmallAreas(minimum_support_area, false);
    if (minimum_support_area > 0.0)
    {
        Polygons rescued;
        for (const PolygonsPart& part : regular.splitIntoParts(false))
        {
            if (std::abs(part.area()) < minimum_support_area * 1000000.0 && fromLargeOverhang(part))
            {
                rescued.add(part);
            }
        }
        if (! rescued.empty())
        {
            kept = kept.unionPolygons(rescued);
        }
    }
    for (const PolygonsPart& part : kept.splitIntoParts(true))
    {
        work.emplace_back(part, false);
    }

    for (const auto& [area, roof] : work)
    {
        const size_t min_points = static_cast<size_t>(std::clamp<coord_t>(area.polygonLength() / std::max<coord_t>(tip_spacing, 1), 1, 5));
        const Polygons tip_lines = generateTipLines(area, roof, LayerIndex(roof ? layer + 1 : layer));
        Polygons points;
        if (roof && fake_roof_enabled && fake_roof_tip_distance > min_tip_distance)
        {
            // Under a fake roof the tips of a line are drawn as one line on
            // the tip layer (stretched toward each other), so they need not
            // stand at the smallest distance: only as close as the line can
            // bridge between the branches below.
            points = spreadPointsAlongLines(tip_lines, fake_roof_tip_distance, min_tip_distance);
        }
        else
        {
            points = placePointsAlongLines(tip_lines, roof ? (fake_roof_enabled ? min_tip_distance : tip_spacing) : 2 * radius, 1, false);
        }
        bool connect = true;
        if (points.pointCount() <= min_points)
        {
            // Too few points on the lines: spread points over the outline instead.
            connect = false;
            const Polygons shrunk = area.offset(offsetDistance(truncateOr<coord_t>(-static_cast<double>(width) / 2.2, 0)));
            const Polygons uncovered = area.difference(shrunk.offset(offsetDistance(std::max(width, tip_spacing))));
            const bool use_shrunk = ! shrunk.empty() && (uncovered.empty() || uncovered.area() < 1.0);
            points = placePointsAlongLines(BranchGeometry::asPolylines(use_shrunk ? shrunk : area), tip_spacing, min_points, true);
        }
        if (roof)
        {
            points = BranchGeometry::pushPointsOutside(points, relevant_forbidden, tip_radius + 25);
        }
        std::vector<ClassifiedLine> tips = classifyLinePoints(points, layer_index);
        if (tips.empty())
        {
            // Once more on the outline grown by the tip radius, outside the forbidden ground.
            const Polygons around = area.offset(offsetDistance(tip_radius + 25), ClipperLib::jtRound).difference(relevant_forbidden);
            tips = classifyLinePoints(placePointsAlongLines(BranchGeometry::asPolylines(around), tip_spacing, min_points, true), layer_index);
        }
        addLinesAsInfluenceAreas(additions, storage, std::move(tips), tips_make_roof ? support_roof_layers : 0, layer_index, roof,
                                 roof && ! tips_make_roof ? 0 : support_roof_layers, connect);
    }
}

void TreeSupportTipGenerator::removeUselessAddedPoints(std::vector<ElementSet>& new_tips, const SliceDataStorage& storage, const std::vector<Polygons>& additional_support_areas,
                                                       LayerIndex layer_index)
{
    const size_t layer = static_cast<size_t>(layer_index.value);
    const auto roofOf = [&](size_t roof_layer) {
        if (fake_roof_enabled)
        {
            return roof_layer < roof_areas.size() ? roof_areas[roof_layer] : Polygons();
        }
        const Polygons additional = roof_layer < additional_support_areas.size() ? additional_support_areas[roof_layer] : Polygons();
        return storage.support.supportLayers[roof_layer].support_roof.unionPolygons(additional);
    };
    const Polygons above = roofOf(layer + 1);
    const Polygons here = roofOf(layer);
    const coord_t tip_radius = config.getRadius(0, 0.0);
    ElementSet& tips = new_tips[layer];
    for (auto it = tips.begin(); it != tips.end();)
    {
        TreeSupportElement* tip = *it;
        const IntPoint point = tip->placed_point;
        bool useless = here.inside(point, false); // it would stand on a roof
        if (! useless && tip->carries_roof)
        {
            // A roof-carrying tip needs a roof right above it.
            IntPoint on_border = point;
            PolygonUtils::moveInside(above, on_border, 0, std::numeric_limits<int64_t>::max());
            useless = above.empty() || (! above.inside(point, false) && vSize2(on_border - point) > tip_radius * tip_radius + 2500);
        }
        if (useless)
        {
            delete tip->area;
            delete tip;
            it = tips.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

void TreeSupportTipGenerator::generateTips(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<ElementSet>& layer_elements,
                                           std::vector<Polygons>& additional_support_areas, std::vector<std::vector<FakeRoofArea>>& placed_line_areas)
{
    if (! usable)
    {
        return;
    }
    cross_fill_provider = storage.support.cross_fill_provider.get();
    if (! storage.meshes.empty())
    {
        first_mesh_config = std::make_unique<TreeSupportSettings>(storage.meshes[0]);
    }
    std::vector<ElementSet> new_tips(layer_elements.size());
    // Until they join layer_elements the new tips belong to this call: an
    // error on the way must not leak them.
    struct NewTipsOwner
    {
        std::vector<ElementSet>& tips;
        ~NewTipsOwner()
        {
            for (ElementSet& layer : tips)
            {
                for (TreeSupportElement* tip : layer)
                {
                    delete tip->area;
                    delete tip;
                }
                layer.clear();
            }
        }
    } owner{ new_tips };

    if (support_roof_layers != 0)
    {
        calculateRoofAreas(mesh);
    }

    const int64_t overhang_layers = static_cast<int64_t>(mesh.overhang_basic_areas.size());
    const int32_t end = static_cast<int32_t>(std::max<int64_t>(overhang_layers - static_cast<int64_t>(overhang_layer_delta), 0));
    std::vector<LayerAdditions> additions(static_cast<size_t>(std::max(end, 0)));
    // From layer 0: a roof or an overhang just above the plate has its tips on
    // the first layer, so that what stands under it starts on the plate.
    parallel_for<int32_t>(0, end, [&](int32_t layer) { placeTipsOfLayer(additions[static_cast<size_t>(layer)], storage, mesh, LayerIndex(layer)); });
    applyAdditions(additions, new_tips);

    parallel_for<size_t>(0, roof_areas.size(), [&](size_t layer) {
        writeRoofOfLayer(storage, LayerIndex(static_cast<int32_t>(layer)), additional_support_areas, placed_line_areas);
    });

    const size_t support_layers = storage.support.supportLayers.size();
    parallel_for<size_t>(0, new_tips.size(), [&](size_t layer) {
        if (layer + 1 < support_layers)
        {
            removeUselessAddedPoints(new_tips, storage, additional_support_areas, LayerIndex(static_cast<int32_t>(layer)));
        }
    });

    for (size_t layer = 0; layer < new_tips.size(); ++layer)
    {
        for (TreeSupportElement* tip : new_tips[layer])
        {
            layer_elements[layer].insert(tip);
        }
        new_tips[layer].clear(); // owned by layer_elements now
    }
}

} // namespace plyra
