// InsetOrderOptimizer: the order, direction and start of the walls of one part, added to a layer plan.
#include "order/inset_order_optimizer.h"

#include "writer/fff_gcode_writer.h"
#include "plan/layer_plan.h"
#include "order/path_order_optimizer.h"
#include "storage/slice_data_storage.h"
#include "geometry/aabb.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace plyra
{

// Plans the walls of one part into a layer plan, for one extruder at a time. addToLayer collects
// the lines this extruder prints, derives pairs in which the first line must come before the
// second, lets PathOrderOptimizer sort within those pairs, and then adds the lines one by one. The
// pairs come either from inset numbers or from which line encloses which. Pairs and sorted entries
// are pointers into the collected lines, so that vector must stay alive and unchanged until the
// last wall is added.
InsetOrderOptimizer::InsetOrderOptimizer(FffGcodeWriter* gcode_writer,
                                         const SliceDataStorage& storage,
                                         LayerPlan& gcode_layer,
                                         const SettingsBaseVirtual& settings,
                                         int mesh_idx,
                                         int extruder_nr,
                                         const GCodePathConfig& inset_0_non_bridge_config,
                                         const GCodePathConfig& inset_X_non_bridge_config,
                                         const GCodePathConfig& inset_0_bridge_config,
                                         const GCodePathConfig& inset_X_bridge_config,
                                         bool retract_before_outer_wall,
                                         coord_t wall_0_wipe_dist,
                                         coord_t wall_x_wipe_dist,
                                         std::int64_t wall_0_extruder_nr,
                                         std::int64_t wall_x_extruder_nr,
                                         const ZSeamConfig& z_seam_config,
                                         const std::vector<VariableWidthLines>& paths,
                                         SkinPositionType skin_position)
    : gcode_writer(gcode_writer)
    , storage(storage)
    , gcode_layer(gcode_layer)
    , settings(settings)
    , extruder_nr(extruder_nr)
    , mesh_idx(mesh_idx)
    , inset_0_non_bridge_config(inset_0_non_bridge_config)
    , inset_X_non_bridge_config(inset_X_non_bridge_config)
    , inset_0_bridge_config(inset_0_bridge_config)
    , inset_X_bridge_config(inset_X_bridge_config)
    , retract_before_outer_wall(retract_before_outer_wall)
    , wall_0_wipe_dist(wall_0_wipe_dist)
    , wall_x_wipe_dist(wall_x_wipe_dist)
    , wall_0_extruder_nr(wall_0_extruder_nr)
    , wall_x_extruder_nr(wall_x_extruder_nr)
    , z_seam_config(z_seam_config)
    , paths(paths)
    , layer_nr(gcode_layer.layer_nr)
    , skin_position(skin_position)
{
}

// Without a writer the plan merely changes extruder. With one, the change goes through the writer,
// which takes one of two priming routes depending on the prime tower type. The null test has to
// come first because the type is read from the writer.
void InsetOrderOptimizer::switchExtruder()
{
    const int extruder = static_cast<int>(extruder_nr);
    if (gcode_writer == nullptr)
    {
        gcode_layer.setExtruder(extruder);
        return;
    }
    if (gcode_writer->getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::NESTED)
    {
        gcode_writer->setExtruderAddPrime(storage, gcode_layer, extruder);
    }
    else
    {
        gcode_writer->setExtruderAddPrimeSecondTower(storage, gcode_layer, extruder);
    }
}

// Returns true once a non-empty line has been added. It is false when no lines were collected and
// also when all collected lines are empty.
bool InsetOrderOptimizer::addToLayer()
{
    const bool optimize_order = storage.getSettingBoolean("optimize_wall_printing_order");
    const bool outer_to_inner = storage.getSettingAsInsetDirection("inset_direction") == EInsetDirection::OUTSIDE_IN;
    const bool alternate_walls = storage.getSettingBoolean("material_alternate_walls");

    const bool use_one_extruder = wall_0_extruder_nr == wall_x_extruder_nr;
    // If one extruder prints all walls, the inset direction decides. If they are split, the
    // inner-wall extruder runs in reverse and the outer-wall extruder does not: with wall_0 on 0
    // and wall_x on 1, extruder 1 gives true and extruder 0 gives false.
    const bool reverse = (use_one_extruder && wall_0_extruder_nr == extruder_nr) ? ! outer_to_inner : wall_x_extruder_nr == extruder_nr;

    const std::vector<ExtrusionLine> walls = getWallsToBeAdded(reverse, use_one_extruder);
    if (walls.empty())
    {
        return false;
    }
    // Region order ties a line to its direct neighbours in the nesting, which leaves the optimizer
    // free to finish one region before the next. Inset order ties all walls of one number to all
    // walls of the next.
    const value_type constraints = optimize_order ? getRegionOrder(walls, outer_to_inner) : getInsetOrder(walls, outer_to_inner);

    // Before anything is planned on this layer, the start position of the most recent extruder
    // plan's extruder is used. That needs at least one extruder plan.
    const IntPoint start = gcode_layer.last_planned_position
                               ? *gcode_layer.last_planned_position
                               : gcode_layer.layer_start_pos_per_extruder.at(static_cast<size_t>(gcode_layer.extruder_plans.back().extruder_nr));
    PathOrderOptimizer<const ExtrusionLine*> order(start, z_seam_config, false, nullptr, reverse, constraints, true);
    for (const ExtrusionLine& line : walls)
    {
        order.entries.emplace_back(&line, line.is_closed);
    }
    order.optimize();

    bool added = false;
    for (const PathOrderPath<const ExtrusionLine*>& path : order.entries)
    {
        const ExtrusionLine& line = *path.item;
        // Empty lines take part in the sorting but are dropped here, before they could cause an
        // extruder change or be passed on as a wall.
        if (line.empty())
        {
            continue;
        }
        const bool outer = line.inset_idx == 0;
        const GCodePathConfig& non_bridge_config = outer ? inset_0_non_bridge_config : inset_X_non_bridge_config;
        const GCodePathConfig& bridge_config = outer ? inset_0_bridge_config : inset_X_bridge_config;
        // An odd line of inset 0 is printed with the outer wall configuration but wiped like an
        // inner wall.
        const coord_t wipe_dist = (outer && ! line.is_odd) ? wall_0_wipe_dist : wall_x_wipe_dist;
        const bool always_retract = outer && retract_before_outer_wall;

        // Alternating walls: odd walls on even layers and even walls on odd
        // layers run the other way (layer -1 counts as odd).
        const bool revert_inset = alternate_walls && (line.inset_idx & 1) != 0;
        const bool revert_layer = alternate_walls && (layer_nr.value & 1) != 0;
        // The two flags cancel out when both are set. Inset 1 on layer 2 is flipped, inset 1 on
        // layer 3 is not, and inset 0 on layer 3 is. The flip is applied to the direction the
        // optimizer chose.
        const bool reversed = path.reversed != (revert_inset != revert_layer);
        size_t start_idx = path.start_index;
        if (! line.is_closed && reversed != path.reversed)
        {
            // An open line must start at one of its ends, so flipping it moves the start to the
            // opposite end: with 5 junctions, index 0 becomes 4. A closed line can keep its start
            // in either direction.
            start_idx = line.size() - path.start_index - 1;
        }

        switchExtruder();
        gcode_layer.is_inside = true; // walls lie inside the model
        gcode_layer.addWall(line, mesh_idx, static_cast<int>(start_idx), settings, non_bridge_config, bridge_config, wipe_dist, 1.0f, always_retract, line.is_closed, reversed, skin_position, feature_type);
        added = true;
    }
    return added;
}

// Copies the lines this extruder prints, relying on list 0 being the outer wall. With three lists,
// reverse gives 2, 1, 0 for a shared extruder and 2, 1 for the inner-wall extruder; otherwise the
// result is 0, 1, 2 or just list 0. The order within a list is kept.
std::vector<ExtrusionLine> InsetOrderOptimizer::getWallsToBeAdded(bool reverse, bool use_one_extruder) const
{
    std::vector<ExtrusionLine> result;
    if (paths.empty())
    {
        return result;
    }
    auto take = [&](const VariableWidthLines& lines) { result.insert(result.end(), lines.begin(), lines.end()); };
    if (reverse)
    {
        // All lists (or all but the outer one for the inner-wall extruder), innermost first.
        const size_t first = use_one_extruder ? 0 : 1;
        // The index is compared before it is decremented, so the loop ends properly at first = 0
        // although the type is unsigned.
        for (size_t i = paths.size(); i-- > first;)
        {
            take(paths[i]);
        }
    }
    else if (use_one_extruder)
    {
        for (const VariableWidthLines& lines : paths)
        {
            take(lines);
        }
    }
    else
    {
        take(paths.front());
    }
    return result;
}

// Pairs all walls of neighbouring inset numbers; longer chains follow from these, as 0 before 1
// and 1 before 2 puts 0 before 2. A number without walls breaks the chain, leaving the walls on
// either side of it unordered.
InsetOrderOptimizer::value_type InsetOrderOptimizer::getInsetOrder(const std::vector<ExtrusionLine>& input, bool outer_to_inner)
{
    value_type order;
    std::vector<std::vector<const ExtrusionLine*>> walls;
    std::vector<std::vector<const ExtrusionLine*>> fillers;
    for (const ExtrusionLine& line : input)
    {
        std::vector<std::vector<const ExtrusionLine*>>& groups = line.is_odd ? fillers : walls;
        // Groups are indexed by inset number, so gaps in the numbering leave empty groups behind.
        if (groups.size() <= line.inset_idx)
        {
            groups.resize(line.inset_idx + 1);
        }
        groups[line.inset_idx].push_back(&line);
    }
    for (size_t i = 1; i < walls.size(); ++i)
    {
        for (const ExtrusionLine* outer : walls[i - 1])
        {
            for (const ExtrusionLine* inner : walls[i])
            {
                if (outer_to_inner)
                {
                    order.emplace(outer, inner);
                }
                else
                {
                    order.emplace(inner, outer);
                }
            }
        }
    }
    // Fillers always come after the walls around them, whatever the direction.
    for (size_t i = 1; i < fillers.size(); ++i)
    {
        // A filler of inset i waits for the walls of inset i - 1. If the walls end earlier, as
        // with walls at 0 alone and a filler at 2, there is nothing to wait for and the filler
        // stays unconstrained. Fillers of inset 0 get no pair either.
        if (i - 1 >= walls.size())
        {
            continue;
        }
        for (const ExtrusionLine* filler : fillers[i])
        {
            for (const ExtrusionLine* wall : walls[i - 1])
            {
                order.emplace(wall, filler);
            }
        }
    }
    return order;
}

// Builds a forest of which line directly encloses which, assigns lines to their nearest outer
// wall, and emits a pair for each link on the way from that wall. Lines that no inset 0 line can
// reach get no pairs, so input without outer walls, as for a separate inner-wall extruder, yields
// an empty order.
InsetOrderOptimizer::value_type InsetOrderOptimizer::getRegionOrder(const std::vector<ExtrusionLine>& input, bool outer_to_inner)
{
    value_type order;
    if (input.empty())
    {
        return order;
    }

    // Smallest first, so a line's parent is the first later closed line that encloses it.
    struct Sized
    {
        const ExtrusionLine* line;
        double box_area;
        ClipperLib::Path polygon;
    };
    std::vector<Sized> sorted;
    sorted.reserve(input.size());
    for (const ExtrusionLine& line : input)
    {
        ClipperLib::Path polygon;
        polygon.reserve(line.size());
        for (const ExtrusionJunction& junction : line)
        {
            polygon.push_back(junction.p);
        }
        // Empty lines keep -1 and sort before all others, including straight lines whose box has
        // an area of 0.
        double box_area = -1.0;
        if (! polygon.empty())
        {
            AABB box;
            for (const IntPoint& point : polygon)
            {
                box.include(point);
            }
            box_area = static_cast<double>(box.max.X - box.min.X) * static_cast<double>(box.max.Y - box.min.Y);
        }
        sorted.push_back({ &line, box_area, std::move(polygon) });
    }
    // An enclosed line never has a larger bounding box than the line around it, so children are
    // handled before their parents. The stable sort keeps input order for equal boxes, which makes
    // the result repeatable.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sized& a, const Sized& b) { return a.box_area < b.box_area; });

    actions::LineGraph graph;
    std::vector<const ExtrusionLine*> roots; // in insertion order, so the result never depends on addresses
    for (const Sized& entry : sorted)
    {
        // An open line cannot enclose anything, but it still becomes a root so that a later closed
        // line can adopt it.
        if (entry.line->is_closed)
        {
            std::vector<const ExtrusionLine*> enclosed;
            for (const ExtrusionLine* root : roots)
            {
                // An empty line has no first junction to test. It stays a root and never gets a
                // link.
                if (root->empty())
                {
                    continue;
                }
                // A result of 1 means strictly inside; a point on the boundary gives -1 and does
                // not count. Testing one junction is enough as long as the lines do not cross.
                if (ClipperLib::PointInPolygon(root->front().p, entry.polygon) == 1)
                {
                    // Links go both ways because the walk may start at either side: inward from
                    // the outer contour, or outward from the wall around a hole.
                    graph.emplace(entry.line, root);
                    graph.emplace(root, entry.line);
                    enclosed.push_back(root);
                }
            }
            // Adopted lines stop being roots, so each line has at most one parent. With ring A
            // inside B inside C, B adopts A, and C then finds only B.
            roots.erase(std::remove_if(roots.begin(), roots.end(), [&](const ExtrusionLine* root) { return std::find(enclosed.begin(), enclosed.end(), root) != enclosed.end(); }), roots.end());
        }
        roots.push_back(entry.line);
    }

    std::vector<const ExtrusionLine*> outer_walls;
    for (const ExtrusionLine& line : input)
    {
        if (line.inset_idx == 0)
        {
            outer_walls.push_back(&line);
        }
    }

    struct Nearest
    {
        unsigned int depth;
        const ExtrusionLine* outer_wall;
    };
    // The links form a forest, so there is one path between two connected lines and the depth of
    // the walk is their true distance.
    std::unordered_map<const ExtrusionLine*, Nearest> nearest;
    for (const ExtrusionLine* outer_wall : outer_walls)
    {
        actions::dfs_depth_state(outer_wall, graph, [&](const ExtrusionLine* node, unsigned int depth) {
            const auto found = nearest.find(node);
            // On equal depth the outer wall that comes first in the input keeps the line.
            if (found == nearest.end() || depth < found->second.depth)
            {
                nearest[node] = Nearest{ depth, outer_wall };
            }
        });
    }
    for (const ExtrusionLine* outer_wall : outer_walls)
    {
        actions::dfs_parent_state(outer_wall, graph, [&](const ExtrusionLine* node, const ExtrusionLine* parent) {
            const auto found = nearest.find(node);
            // The outer wall itself has no parent and gives no pair. For a chain O, W1, W2, H with
            // outer walls O and H, W1 belongs to O and W2 to H, so the link between W1 and W2
            // yields no pair and the two sides stay independent.
            if (parent == nullptr || found == nearest.end() || found->second.outer_wall != outer_wall)
            {
                return;
            }
            if (outer_to_inner)
            {
                order.emplace(parent, node);
            }
            else
            {
                order.emplace(node, parent);
            }
        });
    }
    return order;
}

namespace actions
{

// The value the callback returns is handed on to the node's neighbours, so start is reported with
// depth 0 and its neighbours with 1. The visited set keeps the walk from going back along the
// two-way links.
void dfs_depth_state(const ExtrusionLine* start, const LineGraph& graph, const std::function<void(const ExtrusionLine*, unsigned int)>& handler)
{
    std::unordered_set<const ExtrusionLine*> visited;
    dfs<unsigned int>(
        start, graph,
        [&](const ExtrusionLine* node, unsigned int depth) {
            handler(node, depth);
            return depth + 1;
        },
        visited, 0u);
}

// Works like dfs_depth_state, but hands on the node itself, so neighbours learn which node they
// were reached from. The start is reported with a null parent, which handlers must expect.
void dfs_parent_state(const ExtrusionLine* start, const LineGraph& graph, const std::function<void(const ExtrusionLine*, const ExtrusionLine*)>& handler)
{
    std::unordered_set<const ExtrusionLine*> visited;
    dfs<const ExtrusionLine*>(
        start, graph,
        [&](const ExtrusionLine* node, const ExtrusionLine* parent) {
            handler(node, parent);
            return node;
        },
        visited, nullptr);
}

} // namespace actions

} // namespace plyra
