// CliTreeSupport: the command-line engine's tree support: contact nodes on a
// grid under the overhangs, lowered and merged layer by layer along spanning
// trees, drawn as growing polygons into the support layers.
#include "support/cli_tree_support.h"

#include "geometry/aabb.h"
#include "geometry/geometry_error.h"
#include "geometry/polygon_utils.h"
#include "progress/progress.h"
#include "storage/slice_data_storage.h"
#include "storage/support_infill_part.h"
#include "support/spanning_tree.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace plyra
{

namespace
{

constexpr coord_t coord_max = std::numeric_limits<coord_t>::max();

//! a², saturating at the largest coord_t.
coord_t squared(coord_t a)
{
    const __int128 square = static_cast<__int128>(a) * a;
    return square > coord_max ? coord_max : static_cast<coord_t>(square);
}

//! a + b for non-negative values, saturating.
coord_t saturatingAdd(coord_t a, coord_t b)
{
    return a > coord_max - b ? coord_max : a + b;
}

//! Whether v is strictly shorter than length.
bool shorterThan(const IntPoint& v, coord_t length)
{
    return static_cast<__int128>(vSize2(v)) < static_cast<__int128>(length) * length;
}

//! \p to, drawn back along the line from \p from to at most \p length away from it.
IntPoint withinReach(const IntPoint& from, const IntPoint& to, coord_t length)
{
    const IntPoint step = to - from;
    if (! shorterThan(step, saturatingAdd(length, 1)))
    {
        const coord_t size = vSize(step);
        return from + IntPoint(static_cast<coord_t>(static_cast<__int128>(step.X) * length / size), static_cast<coord_t>(static_cast<__int128>(step.Y) * length / size));
    }
    return to;
}

bool insidePolygon(ConstPolygonRef polygon, const IntPoint& point, bool border_result)
{
    Polygons single;
    single.add(polygon);
    return single.inside(point, border_result);
}

//! Double to coord_t, truncated toward zero, kept within ±1e15 microns.
coord_t truncated(double value)
{
    if (! std::isfinite(value))
    {
        return 0;
    }
    return static_cast<coord_t>(std::clamp(value, -1e15, 1e15));
}

/*!
 * Node takes in absorbed: a tip drawn along the other diagonal would stand
 * on this one's ellipse only where the two cross, and end in mid-air beyond;
 * from here down the branch is drawn along both.
 */
void takeInTip(CliTreeSupport::Node& node, const CliTreeSupport::Node& absorbed)
{
    node.both_diagonals = node.both_diagonals || absorbed.both_diagonals || absorbed.oval_direction != node.oval_direction;
}

//! The nodes of one group, keyed by position in the order they came; a later node at a taken position replaces the earlier.
struct NodeGroup
{
    std::vector<IntPoint> order;
    std::unordered_map<IntPoint, CliTreeSupport::Node*, IntPointHash> by_position;

    void add(CliTreeSupport::Node* node)
    {
        auto [slot, inserted] = by_position.emplace(node->position, node);
        if (inserted)
        {
            order.push_back(node->position);
        }
        else
        {
            // Two branches met at one point: the newer one goes on and takes
            // the older one in, so that pruning the newer one's branch also
            // removes the older one and everything that stood on it. Left
            // alone, the older node would end in mid-air.
            CliTreeSupport::Node* replaced = slot->second;
            node->layers_below_tip = std::max(node->layers_below_tip, replaced->layers_below_tip);
            node->roof_layers_left = std::max(node->roof_layers_left, replaced->roof_layers_left);
            takeInTip(*node, *replaced);
            node->absorbed_nodes.push_back(replaced);
            slot->second = node;
        }
    }
};

/*!
 * Simplifies the support of a layer, but keeps a branch that the
 * simplification would take away or shrink by more than a quarter as it was
 * drawn. The allowed error is the collision resolution, larger than a thin
 * branch drawn at its tip's width: a layer of such branches vanished and
 * everything above it stood on air.
 */
void simplifyKeepingBranches(Polygons& area, int smallest_line_segment, int allowed_error_distance)
{
    const coord_t smallest2 = static_cast<coord_t>(smallest_line_segment) * smallest_line_segment;
    const coord_t error2 = static_cast<coord_t>(allowed_error_distance) * allowed_error_distance;
    Polygons simplified;
    for (ConstPolygonRef path : area)
    {
        Polygon copy(path);
        copy.simplify(smallest2, error2);
        const double drawn = ConstPolygonRef(path).area();
        if (drawn > 0 && (copy.size() < 3 || copy.area() < drawn * 0.75))
        {
            simplified.add(path);
        }
        else if (copy.size() >= 3)
        {
            simplified.add(copy);
        }
    }
    area = std::move(simplified);
}

//! An outline to unite, with the middle of its box along x for ordering by place.
struct PlacedOutline
{
    const std::vector<IntPoint>* outline;
    coord_t middle_x;
};

//! Outlines united in one pass at the bottom of the strips: a run this short is a strip too narrow to split.
constexpr size_t strip_leaf_size = 32;
//! Runs each strip is split into.
constexpr size_t strips_per_level = 8;

/*!
 * The union of the outlines, less every area of \p minus: one pass of the
 * clipping library over the paths, each set filled by the nonzero rule.
 */
Polygons uniteLess(const ClipperLib::Paths& paths, const std::vector<const Polygons*>& minus)
{
    ClipperLib::Paths result;
    try
    {
        ClipperLib::Clipper clipper;
        clipper.AddPaths(paths, ClipperLib::ptSubject, true);
        for (const Polygons* area : minus)
        {
            for (ConstPolygonRef path : *area)
            {
                clipper.AddPath(ClipperLib::Path(path.begin(), path.end()), ClipperLib::ptClip, true);
            }
        }
        clipper.Execute(ClipperLib::ctDifference, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    }
    catch (const ClipperLib::clipperException& error)
    {
        throw GeometryError(std::string("tree support union: ") + error.what());
    }
    return Polygons(std::move(result));
}

/*!
 * The union of outlines sorted by the middle of their boxes along x, less
 * the areas of \p minus: split into runs of neighbours, each united the
 * same way, and the runs united in one pass. A pass of the clipping library
 * costs about its corners times the edges a line across crosses; in strips
 * side by side, each run's pass is crossed only by its own strip's edges,
 * and only the last pass by the whole width.
 */
Polygons uniteInStrips(std::vector<PlacedOutline>::const_iterator begin, std::vector<PlacedOutline>::const_iterator end, const std::vector<const Polygons*>& minus)
{
    const size_t count = static_cast<size_t>(end - begin);
    ClipperLib::Paths paths;
    if (count <= strip_leaf_size)
    {
        for (auto it = begin; it != end; ++it)
        {
            paths.push_back(*it->outline);
        }
        return uniteLess(paths, minus);
    }
    const size_t strips = std::min(strips_per_level, count);
    for (size_t strip = 0; strip < strips; ++strip)
    {
        const auto from = begin + static_cast<std::ptrdiff_t>(count * strip / strips);
        const auto to = begin + static_cast<std::ptrdiff_t>(count * (strip + 1) / strips);
        if (from != to)
        {
            Polygons united = uniteInStrips(from, to, {});
            for (ConstPolygonRef path : united)
            {
                paths.emplace_back(path.begin(), path.end());
            }
        }
    }
    return uniteLess(paths, minus);
}

} // namespace

Polygons CliTreeSupport::uniteOutlines(const std::vector<std::vector<IntPoint>>& outlines, const std::vector<const Polygons*>& minus)
{
    std::vector<PlacedOutline> placed;
    placed.reserve(outlines.size());
    for (const std::vector<IntPoint>& outline : outlines)
    {
        if (outline.empty())
        {
            continue;
        }
        coord_t min_x = outline.front().X;
        coord_t max_x = min_x;
        for (const IntPoint& point : outline)
        {
            min_x = std::min(min_x, point.X);
            max_x = std::max(max_x, point.X);
        }
        placed.push_back(PlacedOutline{ &outline, min_x / 2 + max_x / 2 });
    }
    if (placed.empty())
    {
        return Polygons();
    }
    // Stable: outlines with the same middle keep their order, so the result does not depend on the sort's implementation.
    std::stable_sort(placed.begin(), placed.end(), [](const PlacedOutline& a, const PlacedOutline& b) { return a.middle_x < b.middle_x; });
    return uniteInStrips(placed.cbegin(), placed.cend(), minus);
}

CliTreeSupport::CliTreeSupport(const SliceDataStorage& storage)
    : volumes(storage)
{
    readBranchSettings(storage);
}

bool CliTreeSupport::isWanted(const SliceDataStorage& storage)
{
    auto wants = [](const SettingsBaseVirtual& settings) { return settings.getSettingBoolean("support_enable") && settings.getSettingAsSupportStructure("support_structure") == ESupportStructure::TREE; };
    if (wants(storage))
    {
        return true;
    }
    return std::any_of(storage.meshes.begin(), storage.meshes.end(), [&](const SliceMeshStorage& mesh) { return wants(mesh); });
}

CliTreeSupport::Node* CliTreeSupport::newNode(const Node& node)
{
    nodes.push_back(node);
    return &nodes.back();
}

void CliTreeSupport::readBranchSettings(const SliceDataStorage& storage)
{
    layer_height = storage.getSettingInMicrons("layer_height"); // above 0: the volumes refused it otherwise
    branch_radius = storage.getSettingInMicrons("support_tree_branch_diameter") / 2;
    if (branch_radius <= 0)
    {
        logError("support_tree_branch_diameter=%s: tree support needs a branch diameter of at least 2 microns.\n", storage.getSettingString("support_tree_branch_diameter").c_str());
        throw SliceAbandoned("support_tree_branch_diameter too small");
    }
    // No branch can be wider than the build plate: a wider one would be drawn
    // as areas far beyond the machine that the writer then fills.
    const double plate_width = static_cast<double>(storage.getSettingInMicrons("machine_width"));
    const double plate_depth = static_cast<double>(storage.getSettingInMicrons("machine_depth"));
    const double plate_diagonal = std::sqrt(plate_width * plate_width + plate_depth * plate_depth);
    if (static_cast<double>(branch_radius) * 2.0 > plate_diagonal)
    {
        logError("support_tree_branch_diameter=%s: tree support needs a branch at most as wide as the build plate's diagonal, %.1f mm.\n",
                 storage.getSettingString("support_tree_branch_diameter").c_str(), plate_diagonal / 1000.0);
        throw SliceAbandoned("support_tree_branch_diameter wider than the build plate");
    }
    // As the library's tree support refuses it: the branch tips and the support parts need a line width.
    if (storage.getSettingInMicrons("support_line_width") < 3)
    {
        logError("tree support setting 'support_line_width' = '%s' must be at least 0.003 mm.\n", storage.getSettingString("support_line_width").c_str());
        throw SliceAbandoned("support_line_width too small for tree support");
    }
    tip_layers = static_cast<std::uint64_t>(branch_radius / layer_height);
    diameter_scale = std::sin(storage.getSettingInAngleRadians("support_tree_branch_diameter_angle")) * static_cast<double>(layer_height) / static_cast<double>(branch_radius);
}

coord_t CliTreeSupport::radiusAt(std::uint64_t layers_below_tip) const
{
    if (layers_below_tip > tip_layers)
    {
        return branch_radius + truncated(static_cast<double>(layers_below_tip) * static_cast<double>(branch_radius) * diameter_scale);
    }
    if (tip_layers == 0)
    {
        return branch_radius; // a branch thinner than a layer is high has no tip to grow over
    }
    return static_cast<coord_t>(layers_below_tip) * branch_radius / static_cast<coord_t>(tip_layers);
}

void CliTreeSupport::generateSupportAreas(SliceDataStorage& storage)
{
    if (! isWanted(storage))
    {
        return;
    }
    nodes.clear();
    NodeLayers contact_nodes(storage.support.supportLayers.size());
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingAsSupportStructure("support_structure") == ESupportStructure::TREE)
        {
            placeContactNodes(mesh, contact_nodes);
        }
    }
    lowerNodes(storage, contact_nodes);
    drawNodes(storage, contact_nodes);
    nodes.clear();
    storage.support.generated = true;
}

void CliTreeSupport::placeContactNodes(const SliceMeshStorage& mesh, NodeLayers& contact_nodes)
{
    const coord_t spacing = mesh.getSettingInMicrons("support_tree_branch_distance");
    if (spacing <= 0)
    {
        logError("support_tree_branch_distance=%s: tree support needs a branch distance above 0.\n", mesh.getSettingString("support_tree_branch_distance").c_str());
        throw SliceAbandoned("support_tree_branch_distance of 0 or less");
    }
    const coord_t mesh_layer_height = mesh.getSettingInMicrons("layer_height");
    if (mesh_layer_height <= 0)
    {
        logError("layer_height=%s: tree support needs a layer height above 0.\n", mesh.getSettingString("layer_height").c_str());
        throw SliceAbandoned("layer_height of 0 or less for tree support");
    }
    const coord_t top_distance = std::max<coord_t>(0, mesh.getSettingInMicrons("support_top_distance"));
    const int z_distance_layers = static_cast<int>(std::min<coord_t>((top_distance + mesh_layer_height - 1) / mesh_layer_height + 1, 1 << 30));
    const int roof_layers = mesh.getSettingBoolean("support_roof_enable")
                              ? truncateOr<int>(std::floor(static_cast<double>(mesh.getSettingInMicrons("support_roof_height")) / static_cast<double>(mesh_layer_height) + 0.5), 1 << 30)
                              : 0;
    const coord_t half_overhang_step = std::clamp<coord_t>(truncated(std::tan(mesh.getSettingInAngleRadians("support_angle")) * static_cast<double>(mesh_layer_height) * 0.5), 0, 1000000000);

    // The grid: a square grid turned by 22 degrees, over the mesh's box.
    const AABB3D& box = mesh.bounding_box;
    const IntPoint middle((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2);
    const double angle = 22.0 * M_PI / 180.0;
    const double cos_a = std::cos(angle);
    const double sin_a = std::sin(angle);
    const double size_x = static_cast<double>(box.max.x - box.min.x);
    const double size_y = static_cast<double>(box.max.y - box.min.y);
    const coord_t half_width = truncated(size_x * cos_a + size_y * sin_a) / 2;
    const coord_t half_height = truncated(size_x * sin_a + size_y * cos_a) / 2;
    // The grid covers the model's box: its size bounds the contact nodes and
    // all work on them. A spacing that would make it larger is refused.
    const auto gridPoints = [&](double distance) { return (std::floor(2.0 * static_cast<double>(half_width) / distance) + 1.0) * (std::floor(2.0 * static_cast<double>(half_height) / distance) + 1.0); };
    if (gridPoints(static_cast<double>(spacing)) > static_cast<double>(max_contact_grid_points))
    {
        double least = std::ceil(std::sqrt(4.0 * static_cast<double>(half_width) * static_cast<double>(half_height) / static_cast<double>(max_contact_grid_points)));
        while (gridPoints(least) > static_cast<double>(max_contact_grid_points))
        {
            least += 1.0;
        }
        logError("support_tree_branch_distance=%s: over the model's %.1f x %.1f mm the contact grid would hold %.0f points, more than the %lld tree support can place; it needs a branch distance of at least %.3f mm for this model.\n",
                 mesh.getSettingString("support_tree_branch_distance").c_str(), size_x / 1000.0, size_y / 1000.0, gridPoints(static_cast<double>(spacing)), static_cast<long long>(max_contact_grid_points), least / 1000.0);
        throw SliceAbandoned("support_tree_branch_distance too small for the model");
    }
    std::vector<IntPoint> grid;
    for (coord_t x = -half_width; x <= half_width; x += spacing)
    {
        for (coord_t y = -half_height; y <= half_height; y += spacing)
        {
            const IntPoint candidate = middle + IntPoint(truncated(x * cos_a - y * sin_a), truncated(x * sin_a + y * cos_a));
            if (candidate.X >= box.min.x && candidate.X <= box.max.x && candidate.Y >= box.min.y && candidate.Y <= box.max.y)
            {
                grid.push_back(candidate);
            }
        }
    }

    auto contact = [&](const IntPoint& position, bool oval_direction) {
        Node node;
        node.position = position;
        node.oval_direction = oval_direction;
        node.roof_layers_left = roof_layers;
        return newNode(node);
    };

    const int overhang_count = static_cast<int>(mesh.overhang_basic_areas.size());
    // From layer 0: an overhang just above the top distance gets its
    // contact nodes on the first layer, not none at all.
    for (int layer = 0; layer < overhang_count - z_distance_layers && static_cast<size_t>(layer) < contact_nodes.size(); ++layer)
    {
        const Polygons& overhang = mesh.overhang_basic_areas[layer + z_distance_layers];
        if (overhang.empty())
        {
            continue;
        }
        std::vector<Node*>& layer_nodes = contact_nodes[layer];
        const Polygons& collision = volumes.getCollision(0, layer);
        for (ConstPolygonRef polygon : overhang)
        {
            if (polygon.empty())
            {
                continue;
            }
            Polygons single;
            single.add(polygon);
            AABB reach(polygon);
            reach.min -= IntPoint(half_overhang_step, half_overhang_step);
            reach.max += IntPoint(half_overhang_step, half_overhang_step);
            bool added = false;
            for (const IntPoint& grid_point : grid)
            {
                if (grid_point.X < reach.min.X || grid_point.X > reach.max.X || grid_point.Y < reach.min.Y || grid_point.Y > reach.max.Y)
                {
                    continue;
                }
                IntPoint candidate = grid_point;
                PolygonUtils::moveInside(single, candidate, 1, squared(half_overhang_step));
                if (single.inside(candidate, true) && ! collision.inside(candidate, true))
                {
                    layer_nodes.push_back(contact(candidate, (layer + z_distance_layers) % 2 == 1));
                    added = true;
                }
            }
            if (! added)
            {
                // Too small for the grid: one node, moved in from the middle of the mesh.
                IntPoint candidate = middle;
                PolygonUtils::moveInside(single, candidate, 0);
                layer_nodes.push_back(contact(candidate, layer % 2 == 1));
            }
        }
        for (ConstPolygonRef polygon : overhang)
        {
            if (polygon.area() >= 0)
            {
                continue;
            }
            layer_nodes.erase(std::remove_if(layer_nodes.begin(), layer_nodes.end(), [&](const Node* node) { return insidePolygon(polygon, node->position, false); }), layer_nodes.end());
        }
    }
}

void CliTreeSupport::lowerNodes(const SliceDataStorage& storage, NodeLayers& contact_nodes)
{
    const coord_t xy_distance = storage.getSettingInMicrons("support_xy_distance");
    const bool rests_on_model = storage.getSettingAsSupportType("support_type") == ESupportType::EVERYWHERE;
    const coord_t max_move = volumes.max_move;
    const coord_t resolution = volumes.radius_step;
    const coord_t outward = -(resolution + 100);
    const coord_t max_move_distance2 = squared(saturatingAdd(max_move, resolution + 100));
    // The push out of the way of the model adds the margin and the radius
    // rounding to the step: a thin branch pushed around a wall that starts
    // below it jumped more than a millimetre, and the layer above stood on
    // air beside it. A step goes at most one support line beyond the largest
    // move; a branch that needs more stays inside the avoidance, where it no
    // longer counts as reaching the plate.
    const coord_t line_width = std::max<coord_t>(0, storage.getSettingInMicrons("support_line_width"));
    const coord_t max_step = saturatingAdd(max_move, line_width);
    const int layer_count = static_cast<int>(contact_nodes.size());
    // The model that a branch on a layer can stand on: that layer's model
    // where the layer above leaves room for support, its top. The side of a
    // wall that goes on upwards holds nothing: the branch above keeps the
    // xy distance from it. Computed for one layer at a time, when needed.
    int exposed_layer = -1;
    Polygons exposed_model;
    // Whether that model lies under a branch at position: at most reach from its centre.
    const auto modelUnder = [&](const IntPoint& position, coord_t reach, int layer) {
        if (static_cast<size_t>(layer) >= volumes.layer_outlines.size())
        {
            return false;
        }
        if (exposed_layer != layer)
        {
            exposed_model = volumes.layer_outlines[layer].difference(volumes.getCollision(0, layer + 1));
            exposed_layer = layer;
        }
        if (exposed_model.inside(position, true))
        {
            return true;
        }
        const ClosestPolygonPoint closest = PolygonUtils::findClosest(position, exposed_model);
        return closest.point_idx != NO_INDEX && shorterThan(closest.location - position, reach);
    };

    std::deque<std::pair<int, Node*>> unsupported; // (layer, node): branches that cannot go on
    std::unordered_set<const Node*> pruned;
    size_t tips = 0;
    for (const std::vector<Node*>& layer_nodes : contact_nodes)
    {
        tips += layer_nodes.size(); // only contact nodes so far
    }

    for (int layer = layer_count - 1; layer >= 1; --layer)
    {
        // Group 0 goes to the build plate; one further group per part of the model's avoidance.
        const std::vector<PolygonsPart> parts = volumes.getAvoidance(xy_distance, layer).splitIntoParts();
        std::vector<NodeGroup> groups(parts.size() + 1);
        for (Node* node : contact_nodes[layer])
        {
            if (! rests_on_model && ! node->plate_bound)
            {
                unsupported.emplace_front(layer, node);
                continue;
            }
            if (! rests_on_model || node->plate_bound || parts.empty())
            {
                groups[0].add(node);
                continue;
            }
            std::optional<size_t> part_of_node;
            for (size_t part_idx = 0; part_idx < parts.size() && ! part_of_node; ++part_idx)
            {
                const PolygonsPart& part = parts[part_idx];
                if (part.empty() || ! insidePolygon(part[0], node->position, true))
                {
                    continue;
                }
                bool in_hole = false;
                for (size_t hole_idx = 1; hole_idx < part.size() && ! in_hole; ++hole_idx)
                {
                    in_hole = insidePolygon(part[hole_idx], node->position, true);
                }
                if (! in_hole)
                {
                    part_of_node = part_idx;
                }
            }
            if (! part_of_node)
            {
                coord_t best = coord_max;
                for (size_t part_idx = 0; part_idx < parts.size(); ++part_idx)
                {
                    const ClosestPolygonPoint closest = PolygonUtils::findClosest(node->position, parts[part_idx]);
                    const coord_t distance2 = closest.point_idx == NO_INDEX ? coord_max : vSize2(closest.location - node->position);
                    if (! part_of_node || distance2 < best)
                    {
                        best = distance2;
                        part_of_node = part_idx;
                    }
                }
            }
            groups[*part_of_node + 1].add(node);
        }

        std::vector<SpanningTree> trees;
        trees.reserve(groups.size());
        for (const NodeGroup& group : groups)
        {
            trees.emplace_back(group.order);
        }

        auto lowerArea = [&](size_t group_idx, coord_t radius) -> const Polygons& { return group_idx == 0 ? volumes.getAvoidance(radius, layer - 1) : volumes.getCollision(radius, layer - 1); };

        std::unordered_set<const Node*> to_delete;
        // First pass: lone pairs fuse halfway; nodes merge their near neighbours.
        for (size_t group_idx = 0; group_idx < groups.size(); ++group_idx)
        {
            const NodeGroup& group = groups[group_idx];
            const SpanningTree& tree = trees[group_idx];
            for (const IntPoint& position : group.order)
            {
                Node* node = group.by_position.at(position);
                if (to_delete.count(node))
                {
                    continue;
                }
                const std::vector<IntPoint>& neighbours = tree.adjacentPoints(position);
                if (neighbours.size() == 1 && shorterThan(neighbours[0] - position, max_move) && tree.adjacentPoints(neighbours[0]).size() == 1)
                {
                    Node* neighbour = group.by_position.at(neighbours[0]);
                    IntPoint next_position = (position + neighbours[0]) / 2;
                    const coord_t radius = radiusAt(node->layers_below_tip + 1);
                    PolygonUtils::moveInside(lowerArea(group_idx, radius), next_position, static_cast<int>(outward), max_move_distance2);
                    // Both fused nodes stand on the new one: it stays within a step of each.
                    next_position = withinReach((position + neighbours[0]) / 2, next_position, max_step - vSize(neighbours[0] - position) / 2);
                    Node next;
                    next.layers_below_tip = std::max(node->layers_below_tip, neighbour->layers_below_tip) + 1;
                    next.position = next_position;
                    next.oval_direction = node->oval_direction;
                    next.both_diagonals = node->both_diagonals;
                    takeInTip(next, *neighbour);
                    next.roof_layers_left = std::max(node->roof_layers_left, neighbour->roof_layers_left) - 1;
                    next.plate_bound = ! volumes.getAvoidance(radius, layer - 1).inside(next_position, false);
                    next.parent = node;
                    contact_nodes[layer - 1].push_back(newNode(next));
                    node->absorbed_nodes.insert(node->absorbed_nodes.begin(), neighbour);
                    to_delete.insert(node);
                    to_delete.insert(neighbour);
                }
                else if (neighbours.size() > 1)
                {
                    for (const IntPoint& neighbour_position : neighbours)
                    {
                        if (! shorterThan(neighbour_position - position, max_move))
                        {
                            continue;
                        }
                        Node* neighbour = group.by_position.at(neighbour_position);
                        node->layers_below_tip = std::max(node->layers_below_tip, neighbour->layers_below_tip);
                        node->roof_layers_left = std::max(node->roof_layers_left, neighbour->roof_layers_left);
                        takeInTip(*node, *neighbour);
                        node->absorbed_nodes.insert(node->absorbed_nodes.begin(), neighbour);
                        node->absorbed_nodes.insert(node->absorbed_nodes.end(), neighbour->absorbed_nodes.begin(), neighbour->absorbed_nodes.end());
                        to_delete.insert(neighbour);
                    }
                }
            }
        }

        // Second pass: every remaining node one layer down, towards its neighbours and out of the way of the model.
        const Polygons& collision_here = volumes.getCollision(0, layer);
        for (size_t group_idx = 0; group_idx < groups.size(); ++group_idx)
        {
            const NodeGroup& group = groups[group_idx];
            const SpanningTree& tree = trees[group_idx];
            for (const IntPoint& position : group.order)
            {
                Node* node = group.by_position.at(position);
                if (to_delete.count(node))
                {
                    continue;
                }
                if (group_idx != 0 && collision_here.inside(position, false))
                {
                    // Inside the model's clearance: the branch rests, stops or goes on.
                    coord_t radius = radiusAt(node->layers_below_tip);
                    if (node->layers_below_tip <= tip_layers)
                    {
                        const __int128 extra = static_cast<__int128>(tip_layers - node->layers_below_tip) * max_move;
                        radius = extra > coord_max - radius ? coord_max : radius + static_cast<coord_t>(extra);
                    }
                    const ClosestPolygonPoint closest = PolygonUtils::findClosest(position, collision_here);
                    const coord_t depth = vSize(closest.location - position);
                    // A branch that comes down into the clearance by more
                    // than a line where the clearance starts (the top of a
                    // model part) is drawn here only clipped by it, and the
                    // layer above hangs over the clearance unless it stops
                    // on the model.
                    const auto entersClearance = [&]() {
                        if (depth < line_width || layer + 1 >= layer_count)
                        {
                            return false;
                        }
                        const Polygons& clearance_above = volumes.getCollision(0, layer + 1);
                        if (! clearance_above.inside(position, false))
                        {
                            return true;
                        }
                        return vSize(PolygonUtils::findClosest(position, clearance_above).location - position) + line_width <= depth;
                    };
                    if (depth >= radius || entersClearance())
                    {
                        // The clearance around the model reaches out by the
                        // xy distance, so inside it the branch may still
                        // stand beside the model over nothing: it rests only
                        // where the model itself is under it, and goes with
                        // everything above it otherwise.
                        if (! rests_on_model || ! modelUnder(position, std::min(radius, line_width), layer))
                        {
                            unsupported.emplace_front(layer, node);
                        }
                        continue;
                    }
                }

                IntPoint next_position = position;
                const std::vector<IntPoint>& neighbours = tree.adjacentPoints(position);
                if (neighbours.size() > 1 || (neighbours.size() == 1 && ! shorterThan(neighbours[0] - position, max_move)))
                {
                    IntPoint sum(0, 0);
                    for (const IntPoint& neighbour : neighbours)
                    {
                        sum += neighbour - position;
                    }
                    if (static_cast<__int128>(vSize2(sum)) <= static_cast<__int128>(max_move) * max_move)
                    {
                        next_position += sum;
                    }
                    else
                    {
                        // Towards the neighbours, but no further than a branch may move in one layer.
                        const coord_t length = vSize(sum);
                        if (length == 0)
                        {
                            next_position += IntPoint(max_move, 0);
                        }
                        else
                        {
                            next_position += IntPoint(static_cast<coord_t>(static_cast<__int128>(sum.X) * max_move / length), static_cast<coord_t>(static_cast<__int128>(sum.Y) * max_move / length));
                        }
                    }
                }
                const coord_t radius = radiusAt(node->layers_below_tip + 1);
                PolygonUtils::moveInside(lowerArea(group_idx, radius), next_position, static_cast<int>(outward), max_move_distance2);
                next_position = withinReach(position, next_position, max_step);
                Node next;
                next.layers_below_tip = node->layers_below_tip + 1;
                next.position = next_position;
                next.oval_direction = node->oval_direction;
                next.both_diagonals = node->both_diagonals;
                next.roof_layers_left = node->roof_layers_left - 1;
                next.plate_bound = ! volumes.getAvoidance(radius, layer - 1).inside(next_position, false);
                next.parent = node;
                contact_nodes[layer - 1].push_back(newNode(next));
            }
        }

        // Branches that can reach neither the plate nor the model go, with everything above them and merged into them.
        while (! unsupported.empty())
        {
            auto [branch_layer, branch_node] = unsupported.back();
            unsupported.pop_back();
            for (Node* node = branch_node; node != nullptr && branch_layer < layer_count; node = node->parent, ++branch_layer)
            {
                if (! pruned.insert(node).second)
                {
                    break; // pruned before, together with everything above it
                }
                for (Node* absorbed : node->absorbed_nodes)
                {
                    unsupported.emplace_front(branch_layer, absorbed);
                }
            }
        }

        Progress::messageProgress(Progress::Stage::SUPPORT, layer_count - layer, 2 * layer_count);
    }

    const size_t pruned_tips = static_cast<size_t>(std::count_if(pruned.begin(), pruned.end(), [](const Node* node) { return node->parent == nullptr; }));
    if (pruned_tips > 0)
    {
        // Left out without a word, the overhangs over them print in mid-air
        // and the value that left no room passes for one that works.
        if (rests_on_model)
        {
            logWarning("Tree support: %zu of the %zu branch tips under the overhangs can neither reach the build plate nor rest on the model (support_type=%s): they would end beside "
                       "the model, within support_xy_distance (%s) of it, and are left out with their branches%s; a smaller support_xy_distance leaves them room.\n",
                       pruned_tips, tips, storage.getSettingString("support_type").c_str(), storage.getSettingString("support_xy_distance").c_str(),
                       pruned_tips == tips ? ": no tree support is printed" : "");
        }
        else
        {
            logWarning("Tree support: %zu of the %zu branch tips under the overhangs cannot reach the build plate (support_type=%s) and are left out with their branches%s; "
                       "a smaller support_tree_branch_diameter (%s) or support_tree_branch_diameter_angle (%s), or support_type=everywhere, leaves them room.\n",
                       pruned_tips, tips, storage.getSettingString("support_type").c_str(), pruned_tips == tips ? ": no tree support is printed" : "",
                       storage.getSettingString("support_tree_branch_diameter").c_str(), storage.getSettingString("support_tree_branch_diameter_angle").c_str());
        }
    }
    if (! pruned.empty())
    {
        for (std::vector<Node*>& layer_nodes : contact_nodes)
        {
            layer_nodes.erase(std::remove_if(layer_nodes.begin(), layer_nodes.end(), [&](const Node* node) { return pruned.count(node) != 0; }), layer_nodes.end());
        }
    }
}

void CliTreeSupport::drawNodes(SliceDataStorage& storage, const NodeLayers& contact_nodes)
{
    const coord_t line_width = storage.getSettingInMicrons("support_line_width");
    const int wall_count = storage.getSettingAsCount("support_wall_count");
    const coord_t resolution = volumes.radius_step;
    const coord_t bottom_distance = storage.getSettingInMicrons("support_bottom_distance");
    const int bottom_distance_layers = static_cast<int>(std::max<coord_t>(1, (bottom_distance + layer_height - 1) / layer_height));
    const bool bottoms = storage.getSettingBoolean("support_bottom_enable");
    const coord_t bottom_height = std::max<coord_t>(0, storage.getSettingInMicrons("support_bottom_height"));
    const int bottom_layers = static_cast<int>((bottom_height + layer_height - 1) / layer_height);
    const coord_t skip_height = std::max<coord_t>(0, storage.getSettingInMicrons("support_interface_skip_height"));
    // A skip height below one layer would sample the same layer for ever.
    const int skip_layers = std::max(1, static_cast<int>((skip_height + layer_height - 1) / layer_height));

    // The branch cross-section: 16 corners on a circle of the branch radius.
    Polygon circle;
    for (int corner = 0; corner < 16; ++corner)
    {
        const float angle = static_cast<float>(corner) * static_cast<float>(M_PI) / 8.0f;
        circle.add(IntPoint(static_cast<coord_t>(static_cast<float>(branch_radius) * std::cos(angle)), static_cast<coord_t>(static_cast<float>(branch_radius) * std::sin(angle))));
    }
    const coord_t side_length = static_cast<coord_t>(2.0 * static_cast<double>(branch_radius) * std::sin(M_PI / 16));
    const coord_t tip_radius = static_cast<coord_t>(static_cast<double>(line_width / 2) * 1.5);
    // A branch no wider than its smallest tip has no tip layers.
    const coord_t drawn_tip_layers = std::max<coord_t>(0, (branch_radius - tip_radius) / layer_height);

    const int layer_count = static_cast<int>(contact_nodes.size());
    for (int layer = 0; layer < layer_count; ++layer)
    {
        std::vector<std::vector<IntPoint>> support_outlines;
        std::vector<std::vector<IntPoint>> roof_outlines;
        for (const Node* node : contact_nodes[layer])
        {
            std::vector<std::vector<IntPoint>>& outlines = node->roof_layers_left >= 0 ? roof_outlines : support_outlines;
            std::vector<IntPoint> outline;
            outline.reserve(circle.size());
            const coord_t distance = static_cast<coord_t>(std::min<std::uint64_t>(node->layers_below_tip, static_cast<std::uint64_t>(coord_max)));
            if (distance < drawn_tip_layers)
            {
                // The tip: an ellipse from the smallest tip radius along one diagonal to the branch radius.
                const double w = (static_cast<double>(branch_radius - tip_radius) * static_cast<double>(distance) / static_cast<double>(drawn_tip_layers) + static_cast<double>(tip_radius)) / static_cast<double>(branch_radius);
                const double k = node->oval_direction ? 1.0 : -1.0;
                for (const IntPoint& corner : circle)
                {
                    const double x = static_cast<double>(corner.X);
                    const double y = static_cast<double>(corner.Y);
                    outline.push_back(node->position + IntPoint(truncated(x * (0.5 + w / 2) + k * y * (0.5 - w / 2)), truncated(y * (0.5 + w / 2) + k * x * (0.5 - w / 2))));
                }
                if (node->both_diagonals)
                {
                    std::vector<IntPoint> across;
                    across.reserve(circle.size());
                    for (const IntPoint& corner : circle)
                    {
                        const double x = static_cast<double>(corner.X);
                        const double y = static_cast<double>(corner.Y);
                        across.push_back(node->position + IntPoint(truncated(x * (0.5 + w / 2) - k * y * (0.5 - w / 2)), truncated(y * (0.5 + w / 2) - k * x * (0.5 - w / 2))));
                    }
                    outlines.push_back(std::move(across));
                }
            }
            else
            {
                // A branch drawn thinner than its smallest tip would print nothing, and what stands on it would float.
                const double scale = std::max(1.0 + static_cast<double>(distance - drawn_tip_layers) * diameter_scale,
                                              static_cast<double>(tip_radius) / static_cast<double>(branch_radius));
                for (const IntPoint& corner : circle)
                {
                    outline.push_back(node->position + IntPoint(truncated(static_cast<double>(corner.X) * scale), truncated(static_cast<double>(corner.Y) * scale)));
                }
            }
            outlines.push_back(std::move(outline));
        }

        // Clear of the model by the bottom distance below, and of the model
        // on the layer itself: where the model widens upwards within the
        // bottom distance, the lower layer's clearance alone left branches
        // drawn inside it.
        const int gap_layer = std::max(0, layer - bottom_distance_layers + 1);
        std::vector<const Polygons*> model{ &volumes.getCollision(0, layer) };
        if (gap_layer != layer)
        {
            model.push_back(&volumes.getCollision(0, gap_layer));
        }
        // The roof first: the support is drawn clear of it.
        Polygons roof_area = uniteOutlines(roof_outlines, model);
        if (! roof_area.empty())
        {
            model.push_back(&roof_area);
        }
        Polygons support_area = uniteOutlines(support_outlines, model);

        const double segment_count = (static_cast<double>(layer_count - layer) - static_cast<double>(drawn_tip_layers)) * diameter_scale + 1.0;
        if (layer_count - layer - drawn_tip_layers >= 0)
        {
            simplifyKeepingBranches(support_area, static_cast<int>(std::min(segment_count * static_cast<double>(side_length), 1e9)), static_cast<int>(std::min<coord_t>(resolution, std::numeric_limits<int>::max())));
        }

        SupportLayer& support_layer = storage.support.supportLayers[layer];
        if (bottoms)
        {
            // Where a branch stands on the model: samples of the model under it.
            Polygons& bottom = support_layer.support_bottom;
            auto sample = [&](int below) { bottom.add(support_area.intersection(volumes.layer_outlines[std::max(0, layer - below - bottom_distance_layers)])); };
            for (int offset = 0; offset < bottom_layers; offset += skip_layers)
            {
                sample(offset);
            }
            sample(bottom_layers);
            bottom = bottom.unionPolygons();
            support_area = support_area.difference(bottom.offset(10));
        }

        for (const PolygonsPart& part : support_area.splitIntoParts())
        {
            support_layer.support_infill_parts.emplace_back(part, line_width, false, wall_count);
        }
        if (! roof_area.empty())
        {
            support_layer.support_roof = support_layer.support_roof.empty() ? std::move(roof_area) : support_layer.support_roof.unionPolygons(roof_area);
        }
        if (! support_layer.support_infill_parts.empty() || ! support_layer.support_roof.empty())
        {
            storage.support.max_filled_layer = std::max(storage.support.max_filled_layer, layer);
        }
        Progress::messageProgress(Progress::Stage::SUPPORT, layer_count + layer + 1, 2 * layer_count);
    }
}

} // namespace plyra
