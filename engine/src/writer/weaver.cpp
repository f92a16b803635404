// Weaver: builds the wire frame of a mesh group from its outlines sampled
// every wireframe_height.
#include "writer/weaver.h"

#include "geometry/aabb.h"
#include "geometry/polygon_utils.h"
#include "progress/progress.h"
#include "slicing/adaptive_layer_heights.h"
#include "slicing/slicer.h"
#include "storage/mesh_group.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

namespace plyra
{

namespace
{

//! The last point of the last non-empty path.
std::optional<IntPoint> lastPoint(const Polygons& polygons)
{
    for (auto path = polygons.end(); path != polygons.begin();)
    {
        --path;
        if (! path->empty())
        {
            return path->back();
        }
    }
    return std::nullopt;
}

bool hasPoints(const Polygons& polygons)
{
    return lastPoint(polygons).has_value();
}

coord_t length3(const Point3& v)
{
    return static_cast<coord_t>(std::sqrt(double(v.x) * double(v.x) + double(v.y) * double(v.y) + double(v.z) * double(v.z)));
}

} // namespace

Weaver::Weaver(SettingsBaseVirtual* settings_base)
    : SettingsMessenger(settings_base)
{
    initial_layer_thickness = getSettingInMicrons("layer_height_0");
    connection_height = getSettingInMicrons("wireframe_height");
    extrusion_width = getSettingInMicrons("wall_line_width_x");
    roof_inset = getSettingInMicrons("wireframe_roof_inset");
    nozzle_outer_diameter = getSettingInMicrons("machine_nozzle_tip_outer_diameter");
    nozzle_expansion_angle = getSettingInAngleRadians("machine_nozzle_expansion_angle");
    nozzle_clearance = getSettingInMicrons("wireframe_nozzle_clearance");
    const double top = std::tan(nozzle_expansion_angle) * static_cast<double>(connection_height) + static_cast<double>(nozzle_outer_diameter) + static_cast<double>(nozzle_clearance);
    nozzle_top_diameter = std::isfinite(top) && std::fabs(top) < 1e15 ? static_cast<coord_t>(top) : 0;
}

bool Weaver::weave(MeshGroup* meshgroup)
{
    wire_frame = WeaveModel();
    wire_frame.meshgroup = meshgroup;

    // Every check before slicing: a zero height divides by zero, a zero
    // spacing or inset never ends the sampling and ring loops. The first
    // layer is refused as a normal slice refuses it: at or below the plate
    // the bottom would be printed into the bed.
    if (initial_layer_thickness <= 0 || initial_layer_thickness > std::numeric_limits<int>::max())
    {
        logError("Initial layer height %lld is disallowed.\n", static_cast<long long>(initial_layer_thickness));
        return false;
    }
    if (connection_height <= 0)
    {
        logError("wireframe_height=%s: wire printing needs a connection height above 0; nothing is printed.\n", getSettingString("wireframe_height").c_str());
        return false;
    }
    if (connection_height > std::numeric_limits<int>::max())
    {
        logError("wireframe_height=%s: a connection height beyond 2147 m cannot be sliced; nothing is printed.\n", getSettingString("wireframe_height").c_str());
        return false;
    }
    if (roof_inset <= 0)
    {
        logError("wireframe_roof_inset=%s: wire printing needs a roof inset above 0; nothing is printed.\n", getSettingString("wireframe_roof_inset").c_str());
        return false;
    }
    if (nozzle_top_diameter <= 0)
    {
        logError("The nozzle is %lld microns wide one connection height above its tip (machine_nozzle_tip_outer_diameter=%s, machine_nozzle_expansion_angle=%s, wireframe_nozzle_clearance=%s); wire printing needs a width above 0; nothing is printed.\n",
                 static_cast<long long>(nozzle_top_diameter), getSettingString("machine_nozzle_tip_outer_diameter").c_str(), getSettingString("machine_nozzle_expansion_angle").c_str(),
                 getSettingString("wireframe_nozzle_clearance").c_str());
        return false;
    }
    // The outlines are sampled every connection height from the middle of
    // the first layer, as the spacing of the wires asks, and once more just
    // under the model's top, so the frame ends where the model does: the
    // regular samples alone stop up to a connection height and a half below it.
    const coord_t model_top = meshgroup->max().z;
    // A model above the plate is printed from the plate, as a normal slice
    // prints it: its outlines are sampled from its own lowest point, as they
    // would be were it standing there, so that it is lowered by no more than
    // it floats and reaches its full height.
    const coord_t drop = std::clamp<coord_t>(meshgroup->min().z, 0, model_top);
    const coord_t regular_count_wide = (model_top - drop - initial_layer_thickness) / connection_height + 2;
    if (regular_count_wide < 2 || regular_count_wide > INT32_MAX - 1)
    {
        logError("The model is %lld microns high: with layer_height_0=%s and wireframe_height=%s that is no layer to wire print; nothing is printed.\n", static_cast<long long>(model_top),
                 getSettingString("layer_height_0").c_str(), getSettingString("wireframe_height").c_str());
        return false;
    }
    std::vector<std::vector<AdaptiveLayerEntry>> planes; // per mesh
    int layer_count = 0;
    for (Mesh& mesh : meshgroup->meshes)
    {
        const std::vector<int> heights = Slicer::layerPlaneHeights(static_cast<int>(initial_layer_thickness), static_cast<int>(connection_height), static_cast<int>(regular_count_wide),
                                                                   mesh.getSettingAsSlicingTolerance("slicing_tolerance"));
        std::vector<AdaptiveLayerEntry>& mesh_planes = planes.emplace_back();
        for (const int plane : heights)
        {
            const coord_t z = plane + drop;
            if (z >= model_top || (! mesh_planes.empty() && z <= mesh_planes.back().z_position))
            {
                break;
            }
            mesh_planes.push_back({ static_cast<int>(connection_height), static_cast<int>(z) });
        }
        if (mesh_planes.empty())
        {
            mesh_planes.push_back({ static_cast<int>(connection_height), static_cast<int>(std::min<coord_t>(heights.front() + drop, std::numeric_limits<int>::max())) });
        }
        // A last outline closer to the top than a wire is thick would be laid onto the one below.
        const coord_t top_plane = model_top - 1;
        if (top_plane - mesh_planes.back().z_position > std::max<coord_t>(extrusion_width, 1) && top_plane <= std::numeric_limits<int>::max())
        {
            mesh_planes.push_back({ static_cast<int>(top_plane - mesh_planes.back().z_position), static_cast<int>(top_plane) });
        }
        if (planes.size() == 1)
        {
            layer_count = static_cast<int>(mesh_planes.size());
        }
    }
    for (std::vector<AdaptiveLayerEntry>& mesh_planes : planes)
    {
        // Every mesh is cut at as many heights as the first.
        while (static_cast<int>(mesh_planes.size()) > layer_count)
        {
            mesh_planes.pop_back();
        }
        while (static_cast<int>(mesh_planes.size()) < layer_count)
        {
            mesh_planes.push_back(planes.front()[mesh_planes.size()]);
        }
    }
    std::cerr << "Layer count: " << layer_count << "\n";

    std::vector<std::unique_ptr<Slicer>> slicers;
    for (size_t mesh_idx = 0; mesh_idx < meshgroup->meshes.size(); ++mesh_idx)
    {
        slicers.push_back(std::make_unique<Slicer>(&meshgroup->meshes[mesh_idx], static_cast<int>(initial_layer_thickness), static_cast<int>(connection_height), layer_count,
                                                   getSettingBoolean("meshfix_keep_open_polygons"), getSettingBoolean("meshfix_extensive_stitching"), true, &planes[mesh_idx]));
    }
    auto layerPolygons = [&slicers](int layer_nr) {
        Polygons polygons;
        for (const std::unique_ptr<Slicer>& slicer : slicers)
        {
            if (static_cast<size_t>(layer_nr) < slicer->layers.size())
            {
                polygons.add(slicer->layers[layer_nr].polygons);
            }
        }
        return polygons;
    };
    auto layerZ = [&slicers](int layer_nr) { return slicers.front()->layers[layer_nr].z; };

    int first_layer = 0;
    while (first_layer < layer_count && ! hasPoints(layerPolygons(first_layer)))
    {
        ++first_layer;
    }
    if (slicers.empty() || first_layer == layer_count)
    {
        // Nothing to print: an empty frame, only start and end code follow.
        return true;
    }
    if (first_layer > 0)
    {
        logWarning("First %i layers are empty!\n", first_layer);
    }

    std::cerr << "chainifying layers..." << "\n";
    wire_frame.bottom_outline = layerPolygons(first_layer);
    // The woven layers are lowered onto the plate by the height of the
    // bottom's slice; the bottom goes there too, in the first layer, not
    // where a model above the plate starts.
    wire_frame.z_bottom = static_cast<int>(std::min(layerZ(first_layer), layerZ(0)) - drop);

    IntPoint start_point;
    {
        const AABB box(wire_frame.bottom_outline);
        start_point = IntPoint((box.min.X + box.max.X) / 2, (box.min.Y + box.max.Y) / 2);
    }

    // The outlines of each layer that got wires, and those too short for any.
    std::vector<Polygons> woven(static_cast<size_t>(layer_count));
    std::vector<Polygons> unwoven(static_cast<size_t>(layer_count));
    std::optional<int> starting_z;
    for (int layer_nr = first_layer + 1; layer_nr < layer_count; ++layer_nr)
    {
        Progress::messageProgress(Progress::Stage::INSET_SKIN, layer_nr + 1, layer_count);
        const Polygons polygons = layerPolygons(layer_nr);
        Polygons chain;
        std::vector<size_t> dropped;
        chainify(polygons, start_point, chain, &dropped);
        for (size_t polygon_idx = 0, dropped_idx = 0; polygon_idx < polygons.size(); ++polygon_idx)
        {
            const bool is_dropped = dropped_idx < dropped.size() && dropped[dropped_idx] == polygon_idx;
            dropped_idx += is_dropped ? 1 : 0;
            (is_dropped ? unwoven : woven)[static_cast<size_t>(layer_nr)].add(polygons[polygon_idx]);
        }
        if (chain.empty())
        {
            continue;
        }
        if (! starting_z)
        {
            starting_z = layerZ(layer_nr - 1);
        }
        WeaveLayer& layer = wire_frame.layers.emplace_back();
        layer.z0 = layerZ(layer_nr - 1) - *starting_z;
        layer.z1 = layerZ(layer_nr) - *starting_z;
        layer.supported = std::move(chain);
        start_point = *lastPoint(layer.supported);
    }

    // An outline too short to hold two wires leaves its part of the model
    // unprinted, and what stands on it would be printed lower, or on air.
    // Only the tip of a part that narrows within a layer over woven outlines
    // (a dome's last slice) is left to the sampling, as the wires between
    // two samples are, and no more of it than they leave: at most a
    // connection height above the woven outline under it. A tip on a regular
    // sample may reach up to the next one, two heights above that outline
    // (a pin on a lower part of the model), so only the outline sampled just
    // under the model's top can be such a tip.
    size_t refused_count = 0;
    int refused_lowest = -1;
    int refused_highest = -1;
    AABB refused_first;
    // Each outline taken as the area it bounds, holes too, with its box:
    // an outline is compared only with those whose boxes meet its own.
    struct Outline
    {
        Polygons area;
        AABB box;
    };
    const auto outlinesOf = [](const Polygons& polygons) {
        std::vector<Outline> outlines;
        for (ConstPolygonRef polygon : polygons)
        {
            if (polygon.empty())
            {
                continue;
            }
            Outline& outline = outlines.emplace_back();
            outline.area.add(polygon);
            if (outline.area[0].area() < 0)
            {
                outline.area[0].reverse();
            }
            outline.box = AABB(polygon);
        }
        return outlines;
    };
    const auto overlaps = [](const Outline& outline, const std::vector<Outline>& others) {
        Polygons near;
        for (const Outline& other : others)
        {
            if (other.box.min.X < outline.box.max.X && outline.box.min.X < other.box.max.X && other.box.min.Y < outline.box.max.Y && outline.box.min.Y < other.box.max.Y)
            {
                near.add(other.area);
            }
        }
        return ! near.empty() && outline.area.intersection(near.unionPolygons()).area() > 0;
    };
    for (int layer_nr = first_layer + 1; layer_nr < layer_count; ++layer_nr)
    {
        const Polygons& dropped = unwoven[static_cast<size_t>(layer_nr)];
        if (dropped.empty())
        {
            continue;
        }
        const std::vector<Outline> above = layer_nr + 1 < layer_count ? outlinesOf(layerPolygons(layer_nr + 1)) : std::vector<Outline>();
        // What the part may reach above the woven outlines below: up to the next sample, or the model's top.
        const coord_t left_out = std::min<coord_t>(model_top, static_cast<coord_t>(layerZ(layer_nr)) + connection_height) - layerZ(layer_nr - 1);
        const std::vector<Outline> below = layer_nr - 1 > first_layer && left_out <= connection_height ? outlinesOf(woven[static_cast<size_t>(layer_nr - 1)]) : std::vector<Outline>();
        for (const Outline& outline : outlinesOf(dropped))
        {
            const bool tip = ! overlaps(outline, above) && overlaps(outline, below);
            if (tip)
            {
                continue;
            }
            if (refused_count == 0)
            {
                refused_first = outline.box;
                refused_lowest = layer_nr;
            }
            ++refused_count;
            refused_highest = layer_nr;
        }
    }
    if (refused_count > 0)
    {
        logError("Wire printing cannot weave %zu outline%s of the model between Z %.3f and %.3f mm (the first %.3f x %.3f mm at X %.3f Y %.3f): an outline must be long enough to hold "
                 "wires %.3f mm apart, the nozzle's width one connection height above its tip (machine_nozzle_tip_outer_diameter=%s, machine_nozzle_expansion_angle=%s, "
                 "wireframe_nozzle_clearance=%s, wireframe_height=%s), and the print would leave them out; nothing is printed.\n",
                 refused_count, refused_count == 1 ? "" : "s", static_cast<double>(layerZ(refused_lowest)) / 1000.0, static_cast<double>(layerZ(refused_highest)) / 1000.0,
                 static_cast<double>(refused_first.max.X - refused_first.min.X) / 1000.0, static_cast<double>(refused_first.max.Y - refused_first.min.Y) / 1000.0,
                 static_cast<double>(refused_first.min.X) / 1000.0, static_cast<double>(refused_first.min.Y) / 1000.0, static_cast<double>(nozzle_top_diameter) / 1000.0,
                 getSettingString("machine_nozzle_tip_outer_diameter").c_str(), getSettingString("machine_nozzle_expansion_angle").c_str(),
                 getSettingString("wireframe_nozzle_clearance").c_str(), getSettingString("wireframe_height").c_str());
        wire_frame = WeaveModel();
        wire_frame.meshgroup = meshgroup;
        return false;
    }

    if (wire_frame.layers.empty())
    {
        // The bottom is printed only under a woven layer: without one the
        // file would hold start and end code around an empty first layer.
        logError("wireframe_height=%s: the model is %.3f mm high, so no layer is woven above its first (layer_height_0=%s); nothing is printed.\n",
                 getSettingString("wireframe_height").c_str(), static_cast<double>(model_top) / 1000.0, getSettingString("layer_height_0").c_str());
        wire_frame = WeaveModel();
        wire_frame.meshgroup = meshgroup;
        return false;
    }

    std::cerr << "finding horizontal parts..." << "\n";
    const int woven_count = static_cast<int>(wire_frame.layers.size());
    for (int layer_idx = 0; layer_idx < woven_count; ++layer_idx)
    {
        Progress::messageProgress(Progress::Stage::SUPPORT, layer_idx + 1, woven_count);
        WeaveLayer& layer = wire_frame.layers[layer_idx];
        const Polygons next = layer_idx + 1 < woven_count ? wire_frame.layers[layer_idx + 1].supported : Polygons();
        createRoofs(layer.supported, next.offset(static_cast<int>(connection_height)), layer.z1, layer.roofs);
        createFloors(layer.supported, next.offset(-static_cast<int>(connection_height)), layer.z1, layer.roofs);
        for (WeaveRoofPart& inset : layer.roofs.roof_insets)
        {
            collapseShortSegmentPairs(inset);
        }
    }

    std::cerr << "connecting layers..." << "\n";
    Polygons lower = wire_frame.bottom_outline;
    int lower_z = wire_frame.z_bottom;
    for (WeaveLayer& layer : wire_frame.layers)
    {
        connect(lower, lower_z, layer.supported, layer.z1, layer);
        layer.supported.add(layer.roofs.roof_outlines);
        lower = layer.supported;
        lower_z = layer.z1;
    }

    if (! wire_frame.layers.empty())
    {
        WeaveLayer& top = wire_frame.layers.back();
        createRoofs(top.supported, Polygons(), top.z1, top.roofs);
        createRoofs(wire_frame.bottom_outline, Polygons(), wire_frame.layers.front().z0, wire_frame.bottom_infill);
    }
    return true;
}

void Weaver::chainify(const Polygons& polygons, IntPoint start_point, Polygons& result, std::vector<size_t>* dropped) const
{
    for (size_t polygon_idx = 0; polygon_idx < polygons.size(); ++polygon_idx)
    {
        ConstPolygonRef polygon = polygons[polygon_idx];
        if (polygon.empty())
        {
            continue;
        }
        const ClosestPolygonPoint closest = PolygonUtils::findClosest(start_point, polygon);
        const int start_vertex = closest.point_idx == NO_INDEX ? 0 : static_cast<int>(closest.point_idx);

        PolygonRef chain = result.newPoly();
        IntPoint current = polygon[start_vertex];
        int step = 0;
        GivenDistPoint next{};
        while (PolygonUtils::getNextPointWithDistance(current, nozzle_top_diameter, polygon, step, start_vertex, next))
        {
            if (next.location == current && next.pos == step)
            {
                break; // no progress at this spacing: the polygon is done
            }
            chain.add(current);
            current = next.location;
            step = next.pos;
        }
        if (chain.empty())
        {
            result.remove(result.size() - 1);
            if (dropped)
            {
                dropped->push_back(polygon_idx);
            }
        }
        else
        {
            start_point = chain.back();
        }
    }
}

void Weaver::connect(const Polygons& lower, int z0, const Polygons& upper, int z1, WeaveConnection& result) const
{
    if (! hasPoints(lower))
    {
        std::cerr << "lower layer has zero parts!\n";
        return;
    }
    result.z0 = z0;
    result.z1 = z1;
    for (size_t path_idx = 0; path_idx < upper.size(); ++path_idx)
    {
        WeaveConnectionPart& part = result.connections.emplace_back();
        part.supported_index = static_cast<int>(path_idx);
        bool first = true;
        for (const IntPoint& upper_point : upper[path_idx])
        {
            const IntPoint lower_point = PolygonUtils::findClosest(upper_point, lower).location;
            if (first)
            {
                part.from = Point3(lower_point.X, lower_point.Y, z0);
                first = false;
            }
            else
            {
                part.segments.emplace_back(Point3(lower_point.X, lower_point.Y, z0), WeaveSegmentType::DOWN);
            }
            part.segments.emplace_back(Point3(upper_point.X, upper_point.Y, z1), WeaveSegmentType::UP);
        }
    }
}

std::size_t Weaver::maxRingCount(const Polygons& area) const
{
    // Each ring moves roof_inset further; no ring can lie beyond the box's diagonal.
    const AABB box(area);
    if (box.min.X > box.max.X)
    {
        return 0;
    }
    const double diagonal = std::hypot(static_cast<double>(box.max.X - box.min.X), static_cast<double>(box.max.Y - box.min.Y));
    return static_cast<std::size_t>(diagonal / static_cast<double>(roof_inset)) + 2;
}

void Weaver::createRoofs(const Polygons& supporting, const Polygons& to_be_supported, int z, WeaveRoof& roof) const
{
    if (supporting.empty())
    {
        return;
    }
    const int inset = static_cast<int>(roof_inset);
    // Opening by the inset drops parts narrower than two rings.
    const Polygons area = supporting.difference(to_be_supported).offset(-inset).offset(inset);
    if (area.empty())
    {
        return;
    }
    Polygons area_outlines;
    Polygons area_holes;
    for (const PolygonsPart& part : area.splitIntoParts())
    {
        if (part.empty())
        {
            continue;
        }
        area_outlines.add(part[0]);
        for (size_t hole_idx = 1; hole_idx < part.size(); ++hole_idx)
        {
            Polygon hole(part[hole_idx]);
            hole.reverse();
            area_holes.add(hole);
        }
    }
    Polygons ring;
    for (const PolygonsPart& part : supporting.splitIntoParts())
    {
        if (! part.empty())
        {
            ring.add(part[0]);
        }
    }

    Polygons previous_chain = supporting;
    const std::size_t max_rings = maxRingCount(supporting);
    for (std::size_t ring_nr = 0; ! ring.empty() && ring_nr < max_rings; ++ring_nr)
    {
        Polygons next_ring = ring.offset(-inset, ClipperLib::jtRound);
        const Polygons level = next_ring.intersection(area_outlines).unionPolygons(area_holes, ClipperLib::pftNonZero);
        if (level.empty())
        {
            break;
        }
        WeaveRoofPart& inset_part = roof.roof_insets.emplace_back();
        const std::optional<IntPoint> start = hasPoints(previous_chain) ? lastPoint(previous_chain) : lastPoint(level);
        chainify(level, start.value_or(IntPoint(0, 0)), inset_part.supported);
        if (hasPoints(previous_chain))
        {
            connect(previous_chain, z, inset_part.supported, z, inset_part);
        }
        previous_chain = inset_part.supported;
        ring = std::move(next_ring);
    }
    roof.roof_outlines.add(area);
}

void Weaver::createFloors(const Polygons& supporting, const Polygons& to_be_supported, int z, WeaveRoof& roof) const
{
    if (supporting.empty() || to_be_supported.empty())
    {
        return;
    }
    const int inset = static_cast<int>(roof_inset);
    const Polygons area = to_be_supported.difference(supporting).offset(-inset).offset(inset);
    if (area.empty())
    {
        return;
    }
    Polygons area_outlines;
    Polygons area_holes;
    for (const PolygonsPart& part : area.splitIntoParts())
    {
        if (part.empty())
        {
            continue;
        }
        area_outlines.add(part[0]);
        for (size_t hole_idx = 1; hole_idx < part.size(); ++hole_idx)
        {
            area_holes.add(part[hole_idx]);
        }
    }

    Polygons previous_chain = supporting;
    Polygons ring = supporting;
    // The rings grow until they cover the area, when they equal its outlines
    // and are excluded; should Clipper never return them exactly, the count
    // of rings that fit the area still ends the loop.
    const std::size_t max_rings = maxRingCount(area.unionPolygons(supporting));
    for (std::size_t ring_nr = 0; ! ring.empty() && ring_nr < max_rings; ++ring_nr)
    {
        Polygons level = ring.offset(inset, ClipperLib::jtRound).intersection(area);
        level = excludeMatchingPolygons(level, area_holes);
        level = excludeMatchingPolygons(level, area_outlines);

        WeaveRoofPart& inset_part = roof.roof_insets.emplace_back();
        if (! level.empty())
        {
            const std::optional<IntPoint> start = hasPoints(previous_chain) ? lastPoint(previous_chain) : lastPoint(level);
            chainify(level, start.value_or(IntPoint(0, 0)), inset_part.supported);
            if (hasPoints(previous_chain))
            {
                connect(previous_chain, z, inset_part.supported, z, inset_part);
            }
        }
        previous_chain = inset_part.supported;
        ring = std::move(level);
    }
    roof.roof_outlines.add(area);
}

Polygons Weaver::excludeMatchingPolygons(const Polygons& polygons, const Polygons& excluded)
{
    Polygons result;
    for (ConstPolygonRef polygon : polygons)
    {
        if (polygon.empty())
        {
            result.add(polygon);
            continue;
        }
        bool matched = false;
        for (ConstPolygonRef other : excluded)
        {
            if (other.size() != polygon.size())
            {
                continue;
            }
            size_t start = 0;
            coord_t best = vSize2(other[0] - polygon[0]);
            for (size_t point_idx = 1; point_idx < other.size(); ++point_idx)
            {
                const coord_t distance2 = vSize2(other[point_idx] - polygon[0]);
                if (distance2 < best)
                {
                    best = distance2;
                    start = point_idx;
                }
            }
            bool equal = true;
            for (size_t k = 0; k < polygon.size() && equal; ++k)
            {
                equal = other[(start + k) % other.size()] == polygon[k];
            }
            if (equal)
            {
                matched = true;
                break;
            }
        }
        if (! matched)
        {
            result.add(polygon);
        }
    }
    return result;
}

void Weaver::collapseShortSegmentPairs(WeaveRoofPart& inset) const
{
    for (WeaveConnectionPart& part : inset.connections)
    {
        std::vector<WeaveConnectionSegment>& segments = part.segments;
        auto segmentLength = [&](size_t idx) {
            const Point3& previous = idx == 0 ? part.from : segments[idx - 1].to;
            return length3(segments[idx].to - previous);
        };
        size_t idx = 0;
        while (idx < segments.size())
        {
            if (segmentLength(idx) >= extrusion_width)
            {
                idx += 2;
                continue;
            }
            std::optional<size_t> long_idx;
            for (size_t candidate = idx + 2; candidate < segments.size(); candidate += 2)
            {
                if (segmentLength(candidate) >= extrusion_width)
                {
                    long_idx = candidate;
                    break;
                }
            }
            if (! long_idx)
            {
                segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(idx), segments.end());
                break;
            }
            // The last short pair before the long wire takes the place of the run.
            segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(idx), segments.begin() + static_cast<std::ptrdiff_t>(*long_idx - 2));
            segments[idx].segment_type = WeaveSegmentType::MOVE;
            segments[idx + 1].segment_type = WeaveSegmentType::DOWN_AND_FLAT;
            idx += 4;
        }
    }
}

} // namespace plyra
