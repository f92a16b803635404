// Layer parts: the closed outlines of every sliced layer split into parts,
// with the XY compensation of contours and holes and the expand lines.
#include "slicing/layer_parts.h"

#include "settings/settings_base.h"
#include "storage/slice_data_storage.h"
#include "slicing/slicer.h"
#include "geometry/aabb.h"
#include "utils/exception_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace plyra
{

namespace
{

// Turns the sliced polygons of each layer into parts with compensated outlines. buildLayerParts
// runs buildPartsOfLayer for the layers in parallel, and each run writes only to its own layer and
// slicer layer. A run splits the polygons, sends each part through compensateByRatio or
// compensateBySize, which both rebuild changed parts in combineContoursAndHoles, and then derives
// the expand lines and the bounding box from the resulting outline. The highest filled layer is
// looked up only after all layers are done.
constexpr double compensation_epsilon = 0.000001;

// Holds the value at the int range instead of letting it wrap, which could flip the sign of a huge
// size: 3000000000 becomes 2147483647, not -1294967296.
int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

/*!
 * The path scaled by factor about its own centre of mass. A scaled offset
 * beyond the coordinate range of meshes (about ±2 km) is held at that range,
 * so an absurd ratio cannot overflow.
 */
Polygon scaleAboutCentre(ConstPolygonRef path, double factor)
{
    const IntPoint centre = path.centerOfMass();
    constexpr double limit = static_cast<double>(std::numeric_limits<int>::max());
    auto scale = [&](coord_t value) {
        // Clamped while still a double, because casting a double that coord_t cannot hold is
        // undefined. The cast drops the fraction, toward the centre.
        return static_cast<coord_t>(std::clamp(static_cast<double>(value) * factor, -limit, limit));
    };
    Polygon result;
    result.reserve(path.size());
    for (const IntPoint& point : path)
    {
        // With the centre at X 1000 and a factor of 1.5, a point at 1500 lies 500 out and moves to
        // 1750.
        const IntPoint from_centre = point - centre;
        result.add(IntPoint(scale(from_centre.X), scale(from_centre.Y)) + centre);
    }
    return result;
}

/*!
 * The outline from the compensated contours and holes: overlapping holes
 * merge, holes are clipped to the contours and appended as holes.
 */
PolygonsPart combineContoursAndHoles(Polygons contours, const Polygons& holes)
{
    const Polygons united_holes = holes.unionPolygons(Polygons(), ClipperLib::pftNonZero);
    // Has to happen before holes are added to contours. A hole grown past the edge would otherwise
    // leave a reversed path outside the contour.
    const Polygons clipped_holes = united_holes.intersection(contours);
    for (ConstPolygonRef hole : clipped_holes)
    {
        Polygon reversed(hole);
        // The clipping returns filled regions wound like contours, so each is turned round to
        // count as a hole. An island enclosed by merged holes is turned too and stays solid.
        reversed.reverse();
        contours.add(reversed);
    }
    return PolygonsPart(std::move(contours));
}

// Read once per layer and shared by its parts. by_ratio decides whether the sizes (microns) or the
// factors apply; the other pair is ignored.
struct CompensationSettings
{
    bool by_ratio;
    coord_t contour_size;
    coord_t hole_size;
    double contour_ratio; // a factor, 1 leaves the size
    double hole_ratio;
};

// Scales each path about its own centre, so holes keep their place while the contour changes size.
// With both factors at 1 the part comes back as it is, without union or clipping.
PolygonsPart compensateByRatio(const PolygonsPart& part, const CompensationSettings& settings)
{
    const bool scale_contours = std::fabs(1.0 - settings.contour_ratio) > compensation_epsilon;
    const bool scale_holes = std::fabs(1.0 - settings.hole_ratio) > compensation_epsilon;
    if (! scale_contours && ! scale_holes)
    {
        return part;
    }
    Polygons contours;
    Polygons holes;
    for (ConstPolygonRef path : part)
    {
        if (path.area() >= 0)
        {
            contours.add(scale_contours ? scaleAboutCentre(path, settings.contour_ratio) : Polygon(path));
        }
        else
        {
            holes.add(scale_holes ? scaleAboutCentre(path, settings.hole_ratio) : Polygon(path));
        }
    }
    return combineContoursAndHoles(std::move(contours), holes);
}

// Moves edges by a distance instead of a factor: a positive size widens contours and holes alike,
// a negative one narrows them. A square hole 5000 wide with a hole size of 100 becomes 5200 wide,
// as each side moves by 100.
PolygonsPart compensateBySize(const PolygonsPart& part, const CompensationSettings& settings)
{
    if (settings.contour_size == 0 && settings.hole_size == 0)
    {
        return part;
    }
    const int contour_size = clampToInt(settings.contour_size);
    const int hole_size = clampToInt(settings.hole_size);
    Polygons contours;
    Polygons holes;
    for (ConstPolygonRef path : part)
    {
        // The sign of the area tells contours from holes; a path of zero area goes with the
        // contours.
        if (path.area() >= 0)
        {
            if (contour_size == 0)
            {
                contours.add(path);
            }
            else
            {
                contours.add(path.offset(contour_size, ClipperLib::jtMiter, 1.2));
            }
        }
        else if (hole_size == 0)
        {
            holes.add(path);
        }
        else
        {
            // The hole alone as a filled region, so that a positive size enlarges it.
            Polygon filled(path);
            filled.reverse();
            holes.add(filled.offset(hole_size, ClipperLib::jtMiter, 1.2));
        }
    }
    return combineContoursAndHoles(std::move(contours), holes);
}

} // namespace

void buildPartsOfLayer(const SettingsBaseVirtual& settings, SliceLayer& layer, SlicerLayer& slicer_layer, int layer_nr, bool union_all,
                       bool union_all_remove_holes)
{
    layer.open_polylines = slicer_layer.open_polylines;

    if (union_all_remove_holes)
    {
        // All polygons the same way round, so the non-zero union fills every hole.
        for (PolygonRef polygon : slicer_layer.polygons)
        {
            if (polygon.area() >= 0)
            {
                // Inside a hole, an outline at +1 and a hole at -1 cancel to 0; wound the same way
                // they give -2, which non-zero filling keeps solid.
                polygon.reverse();
            }
        }
    }
    // Removing holes works only through the union, so it switches the union on even when union_all
    // is off.
    const std::vector<PolygonsPart> split = slicer_layer.polygons.splitIntoParts(union_all || union_all_remove_holes);

    CompensationSettings compensation;
    compensation.by_ratio = settings.getSettingString("xy_compensation_type") == "ratio_compensation";
    compensation.contour_size = settings.getSettingInMicrons("xy_contour_compensation_size");
    compensation.hole_size = settings.getSettingInMicrons("xy_hole_compensation_size");
    // Percent to factor: 102 becomes 1.02.
    compensation.contour_ratio = settings.getSettingAsNumber("xy_contour_compensation_ratio") / 100.0;
    compensation.hole_ratio = settings.getSettingAsNumber("xy_hole_compensation_ratio") / 100.0;
    const int expand_line_count = settings.getSettingAsCount("expand_line_count");
    const int expand_layer_count = settings.getSettingAsCount("expand_layer_count");
    const coord_t line_width = settings.getSettingInMicrons("wall_line_width_0");
    const coord_t air_gap = settings.getSettingInMicrons("expand_line_air_gap");

    const bool build_expand_lines = layer_nr < expand_layer_count && expand_line_count >= 1;
    layer.parts.reserve(layer.parts.size() + split.size());
    for (const PolygonsPart& split_part : split)
    {
        const size_t part_idx = layer.parts.size();
        layer.parts.emplace_back();
        SliceLayerPart& part = layer.parts.back();
        part.outline = compensation.by_ratio ? compensateByRatio(split_part, compensation) : compensateBySize(split_part, compensation);

        if (build_expand_lines)
        {
            // Kept in 64 bits and held at the 32-bit range: the distance of
            // line i is air gap + 10 + half a line width + i line widths.
            int64_t distance = int64_t(air_gap) + 10;
            for (int line_idx = 0; line_idx < expand_line_count; ++line_idx)
            {
                // With an air gap of 100 and a line width of 400 the lines lie at 310, 710 and
                // 1110.
                distance += line_idx == 0 ? line_width / 2 : line_width;
                distance = std::clamp<int64_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
                Polygons enclosed = part.outline.offset(static_cast<int>(distance), ClipperLib::jtRound, 1.2);
                for (size_t earlier_idx = 0; earlier_idx < part_idx; ++earlier_idx)
                {
                    // Earlier parts keep their ground: where the surroundings of two parts meet,
                    // the later part's lines give way, so the result depends on the order of the
                    // parts.
                    enclosed = enclosed.difference(layer.parts[earlier_idx].expand_outer_area);
                }
                if (! enclosed.empty())
                {
                    part.expand_lines.add(enclosed);
                    // Overwritten by every line that is not empty, so it ends as the area of the
                    // last one. The move must follow the add above, which still needs the
                    // polygons.
                    part.expand_outer_area = std::move(enclosed);
                }
            }
        }
        part.bounding_box = part.expand_lines.empty() ? AABB(part.outline) : AABB(part.expand_lines);
    }
}

void buildLayerParts(SliceMeshStorage& mesh, std::vector<SlicerLayer>& slicer_layers, bool union_all, bool union_all_remove_holes)
{
    const size_t layer_count = slicer_layers.size();
    // The loop below indexes mesh.layers by slicer layer, so too few would be read past the end.
    // Surplus mesh layers are left untouched.
    if (mesh.layers.size() < layer_count)
    {
        return;
    }

    // An exception may not leave an OpenMP parallel region, so it is kept here and thrown again
    // after the loop, before the scan below can read half-built layers.
    ExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 1)
    for (size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        capture.run([&] { buildPartsOfLayer(mesh, mesh.layers[layer_nr], slicer_layers[layer_nr], static_cast<int>(layer_nr), union_all, union_all_remove_holes); });
    }
    capture.rethrowIfCaught();

    // Scans from the top and stops at the first hit. If no layer qualifies, max_filled_layer_nr
    // keeps its earlier value.
    for (size_t layer_nr = layer_count; layer_nr-- > 0;)
    {
        const SliceLayer& layer = mesh.layers[layer_nr];
        // Open polylines alone make a layer count as filled only when the surface mode is not
        // NORMAL.
        if (! layer.parts.empty()
            || (mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") != ESurfaceMode::NORMAL && ! layer.open_polylines.empty()))
        {
            mesh.max_filled_layer_nr = static_cast<int>(layer_nr);
            break;
        }
    }
}

} // namespace plyra
