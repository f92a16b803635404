// Infill: preparation of the area, pattern dispatch, post-processing, multiplied lines and the thin patterns.
#include "infill/infill.h"

#include "geometry/aabb.h"

#include "infill/gyroid_infill.h"
#include "infill/honeycomb_infill.h"
#include "infill/sierpinski_fill_provider.h"
#include "infill/sub_div_cube.h"
#include "storage/mesh.h"
#include "settings/settings_base.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "geometry/linear_alg_2d.h"
#include "geometry/polygon_connector.h"
#include "geometry/polyline_stitcher.h"
#include "utils/slice_abandoned.h"
#include "walls/wall_tool_paths.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace plyra
{

namespace
{

//! A length as the int that the offset operations take, clamped into range.
int offsetDistance(coord_t distance)
{
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! Forwards reads to a settings object it does not own; writes are refused.
class ReadOnlySettings final : public SettingsBaseVirtual
{
public:
    explicit ReadOnlySettings(const SettingsBaseVirtual& source) : source(source) {}

    std::string getSettingString(const std::string& key) const override
    {
        return source.getSettingString(key);
    }
    void setSetting(const std::string& key, const std::string&) override
    {
        logWarning("Infill settings are read-only; not storing setting '%s'.\n", key.c_str());
    }
    void setSettingInheritFrom(const std::string&, SettingsBaseVirtual*) override {}
    bool readsHostValues() const override
    {
        return source.readsHostValues();
    }

private:
    const SettingsBaseVirtual& source;
};

/*!
 * The wall settings of an infill without a mesh: a mesh storage whose
 * settings cache is read from the settings the caller passed, made on the
 * first need only.
 */
class WallSettingsFromSettings
{
public:
    explicit WallSettingsFromSettings(const SettingsBaseVirtual& settings) : reader(settings), mesh(&reader) {}

    const SliceMeshStorage& get()
    {
        if (! storage)
        {
            storage = std::make_unique<SliceMeshStorage>(&mesh, -1, 0);
            storage->cacheSettings();
        }
        return *storage;
    }

private:
    ReadOnlySettings reader;
    Mesh mesh;
    std::unique_ptr<SliceMeshStorage> storage;
};

//! Closed length with every segment truncated to whole microns.
coord_t closedLength(ConstPolygonRef polygon)
{
    if (polygon.empty())
    {
        return 0;
    }
    coord_t length = 0;
    IntPoint previous = polygon.back();
    for (const IntPoint& point : polygon)
    {
        length += vSize(point - previous);
        previous = point;
    }
    return length;
}

//! Stitches lines (maximum distance line_width, snap 10) and appends the open results to lines_out, the loops to polygons_out.
void stitchInto(const Polygons& lines, coord_t line_width, Polygons& lines_out, Polygons& polygons_out)
{
    Polygons stitched_lines;
    Polygons stitched_polygons;
    PolylineStitcher<Polygons, Polygon, IntPoint>::stitch(lines, stitched_lines, stitched_polygons, line_width, 10);
    lines_out.add(stitched_lines);
    polygons_out.add(stitched_polygons);
}

//! Nets of more points than this (the command line's support under a wide
//! overhang, the tip layer's lattice under tree support, hundreds of holes)
//! were always found to have a narrow band somewhere: the first look at gap
//! lines leaves them out (its inset costs more there than it saves).
constexpr size_t max_gap_line_test_points = 8000;

} // namespace

Infill::Infill(const InfillParameters& parameters)
    : pattern(parameters.pattern)
    , zig_zaggify(parameters.zig_zaggify)
    , connect_lines(parameters.connect_lines)
    , connect_polygons(parameters.connect_polygons)
    , outer_contour(parameters.outer_contour)
    , infill_line_width(parameters.infill_line_width)
    , line_distance(parameters.line_distance)
    , infill_overlap(parameters.infill_overlap)
    , infill_multiplier(parameters.infill_multiplier)
    , fill_angle(parameters.fill_angle)
    , z(parameters.z)
    , shift(parameters.shift)
    , max_resolution(parameters.max_resolution)
    , max_deviation(parameters.max_deviation)
    , wall_line_count(parameters.wall_line_count)
    , infill_origin(parameters.infill_origin)
    , skip_line_stitching(parameters.skip_line_stitching)
    , connect_zigzags(parameters.connect_zigzags)
    , use_end_pieces(parameters.use_end_pieces)
    , skip_some_zags(parameters.skip_some_zags)
    , zag_skip_count(parameters.zag_skip_count)
    , pocket_size(parameters.pocket_size)
    , mirror_offset(parameters.mirror_offset)
    , no_gap_lines(parameters.no_gap_lines)
{
}

void Infill::generate(std::vector<VariableWidthLines>& toolpaths, Polygons& result_polygons, Polygons& result_lines, const SettingsBaseVirtual& settings, const SierpinskiFillProvider* cross_fill_provider, const SliceMeshStorage* mesh)
{
    if (outer_contour.empty())
    {
        return;
    }

    // Support and other callers without a mesh get the wall settings from
    // their own settings; built only when a wall is actually made.
    WallSettingsFromSettings settings_mesh(settings);
    const auto wallSettings = [&]() -> const SliceMeshStorage& { return mesh ? *mesh : settings_mesh.get(); };

    if (wall_line_count > 0)
    {
        inner_contour = generateWallToolPaths(toolpaths, outer_contour, wall_line_count, infill_line_width, infill_overlap, wallSettings());
    }
    else
    {
        outer_contour = outer_contour.offset(offsetDistance(infill_overlap));
        inner_contour = outer_contour;
    }

    const bool scan_line_pattern = pattern == EFillMethod::LINES || pattern == EFillMethod::GRID || pattern == EFillMethod::CUBIC || pattern == EFillMethod::TETRAHEDRAL || pattern == EFillMethod::QUARTER_CUBIC
                                || pattern == EFillMethod::TRIANGLES || pattern == EFillMethod::TRIHEXAGON;
    const bool zig_zaggified_pattern = scan_line_pattern || pattern == EFillMethod::CROSS || pattern == EFillMethod::CROSS_3D || pattern == EFillMethod::GYROID;
    if (! no_gap_lines && (pattern == EFillMethod::ZIG_ZAG || (zig_zaggify && zig_zaggified_pattern) || infill_multiplier % 2 == 0))
    {
        // Regions too narrow for the pattern get a single centre line (a gap
        // line) and are cut out of the area, so the pattern does not
        // print over them.
        Polygons gap_lines;
        // The skeleton is the costly part; an area without a narrow place
        // skips it and is only shrunk as below.
        if (mayHaveGapLines(inner_contour, infill_line_width))
        {
            WallToolPaths gap_walls(inner_contour, infill_line_width, infill_line_width, 1, 0, wallSettings());
            // A closer look at the outline as the skeleton sees it, against
            // the width at which the beads really split; the skeleton
            // reuses the prepared outline. Only for the large nets the first
            // look leaves out (the tip layer's lattice under tree support):
            // beside their skeleton it costs little. On the smaller areas
            // that reach here (area support's) it fails nearly always and
            // would cost more than it saves.
            const std::vector<VariableWidthLines> no_lines;
            const bool look = inner_contour.pointCount() <= max_gap_line_test_points || mayHaveSingleBeads(gap_walls.getPreparedOutline(), gap_walls.singleBeadMinThickness(), gap_walls.singleBeadMaxThickness(), wallSettings().wall_transition_angle);
            for (const VariableWidthLines& group : look ? gap_walls.getToolPaths() : no_lines)
            {
                VariableWidthLines kept;
                for (const ExtrusionLine& line : group)
                {
                    // The length counts the distance back to the first junction too.
                    if (line.is_odd && line.inset_idx == 0 && ! line.isShorterThan(4 * infill_line_width))
                    {
                        kept.push_back(line);
                        gap_lines.add(line.toPolygon());
                    }
                }
                if (! kept.empty())
                {
                    toolpaths.push_back(std::move(kept));
                }
            }
        }
        const int half_width = offsetDistance(infill_line_width / 2);
        const Polygons gap_areas = gap_lines.offsetPolylines(half_width).unionPolygons();
        const Polygons reduced = inner_contour.difference(gap_areas).offset(-half_width);

        inner_contour = reduced;
        // Restore the orientation of each path as the outer contour had it.
        for (size_t i = 0; i < inner_contour.size() && ! outer_contour.empty(); ++i)
        {
            const ConstPolygonRef reference = outer_contour[std::min(i, outer_contour.size() - 1)];
            PolygonRef path = inner_contour[i];
            if (path.empty() || reference.empty())
            {
                continue;
            }
            if ((path.area() >= 0.0) != (reference.area() >= 0.0))
            {
                path.reverse();
            }
        }
    }

    inner_contour.simplify(offsetDistance(max_resolution), offsetDistance(max_deviation), false);

    Polygons fresh_polygons;
    Polygons fresh_lines;
    if (infill_multiplier > 1)
    {
        const bool zig_zaggify_before = zig_zaggify;
        if (infill_multiplier % 2 == 0)
        {
            zig_zaggify = false;
        }
        generatePattern(toolpaths, fresh_polygons, fresh_lines, settings, cross_fill_provider, mesh);
        zig_zaggify = zig_zaggify_before;
        multiplyPattern(fresh_polygons, fresh_lines);
    }
    else
    {
        generatePattern(toolpaths, fresh_polygons, fresh_lines, settings, cross_fill_provider, mesh);
    }
    result_polygons.add(fresh_polygons);
    result_lines.add(fresh_lines);

    if (connect_polygons)
    {
        Polygons long_enough;
        for (const ClipperLib::Path& path : result_polygons)
        {
            if (! ConstPolygonRef(path).shorterThan(infill_line_width * 5 / 2))
            {
                long_enough.add(ConstPolygonRef(path));
            }
        }
        result_polygons = std::move(long_enough);
        PolygonConnector connector(infill_line_width);
        connector.add(result_polygons);
        connector.add(toolpaths);
        Polygons connected_polygons;
        std::vector<VariableWidthLines> connected_paths;
        connector.connect(connected_polygons, connected_paths);
        result_polygons = std::move(connected_polygons);
        toolpaths = std::move(connected_paths);
    }
}

namespace
{
//! The outlines and the holes of a set of paths as the polygon operations orient them.
std::pair<size_t, size_t> outlinesAndHoles(const Polygons& paths)
{
    size_t outlines = 0;
    size_t holes = 0;
    for (const ClipperLib::Path& path : paths)
    {
        (ConstPolygonRef(path).area() > 0.0 ? outlines : holes)++;
    }
    return { outlines, holes };
}

bool strays(const Polygons& piece, const Polygons& left, double reach, std::vector<std::pair<size_t, size_t>>* far = nullptr);

//! mayHaveGapLines for one piece (one outline and its holes), inset by \p inset.
bool pieceMayHaveGapLines(const Polygons& piece, coord_t inset, coord_t neck)
{
    const Polygons left = piece.offset(-offsetDistance(inset));
    const size_t holes = outlinesAndHoles(piece).second;
    const std::pair<size_t, size_t> left_count = outlinesAndHoles(left);
    if (left_count.first == 0 || left_count.second != holes)
    {
        return true; // gone, or a hole joined to another or to the outside
    }
    if (left_count.first > 1)
    {
        // Split at a waist. What is left lies at least an inset from the
        // outline, so its pieces on either side of a gap of air are more
        // than two insets apart; grown by less than an inset they meet only
        // across the material. A short waist (as where two branch circles
        // overlap) is narrow over too short a stretch for a gap line.
        if (outlinesAndHoles(left.offset(offsetDistance(neck / 2))) != std::make_pair(size_t(1), holes))
        {
            return true; // a long narrow stretch, or a hole closed between the pieces
        }
    }
    return strays(piece, left, 1.5 * static_cast<double>(inset));
}

/*!
 * Whether a point of \p piece lies more than \p reach from \p left, what is
 * left of it inset: a spur or a sharp corner. With \p far, up to 64 such
 * points are listed there (path and point index) instead, and only more
 * count.
 */
bool strays(const Polygons& piece, const Polygons& left, double reach, std::vector<std::pair<size_t, size_t>>* far)
{
    const double reach2 = reach * reach;
    std::vector<AABB> boxes;
    boxes.reserve(left.size());
    for (const ClipperLib::Path& path : left)
    {
        boxes.emplace_back(ConstPolygonRef(path));
    }
    // Neighbouring points of the outline are near the same stretch of what
    // is left: the search starts where the last one was found, so it takes
    // a few steps a point. Should it wander (a budget of edges a point), the
    // skeleton is cheaper: true.
    size_t budget = 64 * (piece.pointCount() + left.pointCount());
    size_t last_path = 0;
    size_t last_edge = 0;
    for (size_t piece_path = 0; piece_path < piece.size(); ++piece_path)
    {
        const ConstPolygonRef path = piece[piece_path];
        for (size_t point_idx = 0; point_idx < path.size(); ++point_idx)
        {
            const IntPoint& p = path[point_idx];
            bool near = false;
            for (size_t k = 0; k < left.size() && ! near; ++k)
            {
                const size_t path_idx = (last_path + k) % left.size();
                const AABB& box = boxes[path_idx];
                const double dx = static_cast<double>(std::max({ box.min.X - p.X, coord_t(0), p.X - box.max.X }));
                const double dy = static_cast<double>(std::max({ box.min.Y - p.Y, coord_t(0), p.Y - box.max.Y }));
                if (dx * dx + dy * dy > reach2)
                {
                    continue; // the whole path is out of reach
                }
                const ConstPolygonRef other = left[path_idx];
                const size_t n = other.size();
                for (size_t j = 0; j < n; ++j)
                {
                    if (budget-- == 0)
                    {
                        return true;
                    }
                    const size_t edge = (k == 0 ? last_edge + j : j) % n;
                    if (LinearAlg2D::dist2ToSegment(p, other[edge], other[(edge + 1) % n]) <= reach2)
                    {
                        near = true;
                        last_path = path_idx;
                        last_edge = edge;
                        break;
                    }
                }
            }
            if (! near)
            {
                if (far == nullptr || far->size() >= 64)
                {
                    return true; // a spur or a sharp corner
                }
                far->emplace_back(piece_path, point_idx);
            }
        }
    }
    return false;
}
} // namespace

namespace
{
//! The distance from \p p to the nearest edge of \p paths.
double distanceTo(const Polygons& paths, const IntPoint& p)
{
    double best2 = std::numeric_limits<double>::infinity();
    for (const ClipperLib::Path& path : paths)
    {
        const size_t n = path.size();
        for (size_t j = 0; j < n; ++j)
        {
            best2 = std::min(best2, static_cast<double>(LinearAlg2D::dist2ToSegment(p, path[j], path[(j + 1) % n])));
        }
    }
    return std::sqrt(best2);
}

/*!
 * Whether the run of points from \p first to \p last of \p path (indices
 * taken round the path), each more than one and a half insets from \p left
 * while the points on either side are within it, is the tip of a plain
 * corner: shorter than a quarter inset, the sides that lead into it meet at
 * \p sharpest or wider, and no point of the run lies farther from what is
 * left than such a corner's tip would. The skeleton runs into a corner
 * between its two sides only where they meet at far less than that; a
 * spur, a tooth or a notch is not forgiven.
 */
bool isPlainCorner(ConstPolygonRef path, size_t first, size_t last, const Polygons& left, coord_t inset, double sharpest)
{
    const size_t n = path.size();
    const auto at = [&](size_t i) { return path[i % n]; };
    first += n; // so that stepping back stays positive
    last += n;
    double run = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        run += static_cast<double>(vSize(at(i + 1) - at(i)));
    }
    if (run > static_cast<double>(inset) / 4)
    {
        return false;
    }
    const IntPoint in = at(first) - at(first - 1);
    const IntPoint out = at(last + 1) - at(last);
    const double in_length = static_cast<double>(vSize(in));
    const double out_length = static_cast<double>(vSize(out));
    const double cross = static_cast<double>(in.X) * static_cast<double>(out.Y) - static_cast<double>(in.Y) * static_cast<double>(out.X);
    if (in_length == 0.0 || out_length == 0.0 || cross <= 0.0)
    {
        return false; // not a corner of the material (it lies on the left of every path)
    }
    const double dot = static_cast<double>(in.X) * static_cast<double>(out.X) + static_cast<double>(in.Y) * static_cast<double>(out.Y);
    const double turn = std::acos(std::clamp(dot / (in_length * out_length), -1.0, 1.0));
    const double angle = M_PI - turn;
    if (angle < sharpest)
    {
        return false;
    }
    const double tip = static_cast<double>(inset) / std::sin(angle / 2) + run + 10.0;
    for (size_t i = first; i <= last; ++i)
    {
        if (distanceTo(left, at(i)) > tip)
        {
            return false;
        }
    }
    return true;
}

//! mayHaveSingleBeads for one piece of the prepared outline.
bool pieceMayHaveSingleBeads(const Polygons& piece, const Polygons& left, coord_t inset, double sharpest)
{
    if (outlinesAndHoles(left) != std::make_pair(size_t(1), outlinesAndHoles(piece).second))
    {
        return true; // split, gone, or a hole joined to another or to the outside
    }
    std::vector<std::pair<size_t, size_t>> far;
    if (strays(piece, left, 1.5 * static_cast<double>(inset), &far))
    {
        return true; // many points far
    }
    // The far points come path by path in order: cut them into runs of
    // neighbours. A run across the end of its path is rare: not looked at.
    for (size_t k = 0; k < far.size();)
    {
        const size_t path_idx = far[k].first;
        const size_t n = piece[path_idx].size();
        size_t end = k;
        while (end + 1 < far.size() && far[end + 1].first == path_idx && far[end + 1].second == far[end].second + 1)
        {
            ++end;
        }
        const size_t first = far[k].second;
        const size_t last = far[end].second;
        const size_t next = end + 1;
        if (first == 0 || last == n - 1)
        {
            return true;
        }
        if (last - first + 1 >= n)
        {
            return true; // the whole path is far
        }
        if (! isPlainCorner(ConstPolygonRef(piece[path_idx]), first, last, left, inset, sharpest))
        {
            return true;
        }
        k = next;
    }
    return false;
}
} // namespace

bool Infill::mayHaveSingleBeads(const Polygons& prepared_outline, coord_t min_thickness, coord_t max_thickness, double transitioning_angle)
{
    if (prepared_outline.area() <= 0)
    {
        return false; // the walls leave such an outline out
    }
    if (max_thickness <= 0)
    {
        return true;
    }
    // A few microns inside the range: the offsets and the skeleton's
    // distances are rounded.
    constexpr coord_t rounding = 10;
    const coord_t least = std::max(coord_t(0), min_thickness / 2 - rounding);
    // What is narrower than the least gets no bead: the outline is looked
    // at as it is without it (the skeleton there is the same, its distances
    // less by the least).
    const Polygons outline = least > 0 ? prepared_outline.offset(-offsetDistance(least)) : prepared_outline;
    if (outline.empty())
    {
        return false;
    }
    const coord_t inset = std::max(coord_t(1), max_thickness / 2 + rounding - least);
    // Corners three times as wide as the sharpest the skeleton runs into, and no sharper than 30 degrees.
    const double sharpest = std::max(M_PI / 6, 3 * transitioning_angle);
    // Each piece must keep its one outline and all its holes: where the
    // counts of the whole differ, one of them did not.
    const Polygons left = outline.offset(-offsetDistance(inset));
    const std::pair<size_t, size_t> counts = outlinesAndHoles(outline);
    if (outlinesAndHoles(left) != counts)
    {
        return true;
    }
    if (counts.first == 1)
    {
        return pieceMayHaveSingleBeads(outline, left, inset, sharpest);
    }
    for (const PolygonsPart& piece : outline.splitIntoParts())
    {
        if (pieceMayHaveSingleBeads(piece, piece.offset(-offsetDistance(inset)), inset, sharpest))
        {
            return true;
        }
    }
    return false;
}

bool Infill::mayHaveGapLines(const Polygons& area, coord_t line_width)
{
    if (line_width <= 0 || area.empty() || area.pointCount() > max_gap_line_test_points)
    {
        return true;
    }
    // A little more than a line width: the split into two beads comes below
    // two line widths, and the skeleton's outline is simplified by some tens
    // of microns.
    const coord_t inset = line_width + std::max(line_width / 10, coord_t(50));
    // Pieces of the inset less than one and a half line widths apart are
    // taken for a short waist; shapes of circles joined by bars of every
    // width and length first gave a gap line through the waist at three.
    const coord_t neck = line_width * 3 / 2;
    if (outlinesAndHoles(area).first == 1)
    {
        return pieceMayHaveGapLines(area, inset, neck);
    }
    // Pieces more than two line widths apart get their lines each on its
    // own (none joins them, none is stitched across): each is looked at alone.
    if (outlinesAndHoles(area.offset(offsetDistance(line_width))).first != outlinesAndHoles(area).first)
    {
        return true;
    }
    for (const PolygonsPart& piece : area.splitIntoParts())
    {
        if (pieceMayHaveGapLines(piece, inset, neck))
        {
            return true;
        }
    }
    return false;
}

Polygons Infill::generateWallToolPaths(std::vector<VariableWidthLines>& toolpaths, Polygons& outer_contour, size_t wall_line_count, coord_t line_width, coord_t infill_overlap, const SliceMeshStorage& mesh)
{
    outer_contour = outer_contour.offset(offsetDistance(infill_overlap));
    if (wall_line_count == 0)
    {
        return outer_contour;
    }
    WallToolPaths walls(outer_contour, line_width, line_width, wall_line_count, 0, mesh);
    const std::vector<VariableWidthLines>& wall_groups = walls.getToolPaths();
    toolpaths.insert(toolpaths.end(), wall_groups.begin(), wall_groups.end());
    return walls.getInnerContour();
}

namespace
{
//! Whether this slice has said already that a line distance gave no infill.
std::atomic<bool> line_distance_warned{ false };
} // namespace

void Infill::resetLineDistanceWarning()
{
    line_distance_warned = false;
}

void Infill::generatePattern(std::vector<VariableWidthLines>& toolpaths, Polygons& result_polygons, Polygons& result_lines, const SettingsBaseVirtual& settings, const SierpinskiFillProvider* cross_fill_provider, const SliceMeshStorage* mesh)
{
    if (inner_contour.empty())
    {
        return;
    }
    const bool concentric = pattern == EFillMethod::CONCENTRIC || pattern == EFillMethod::CONCENTRIC_3D;
    if (line_distance < 0 || (line_distance == 0 && concentric))
    {
        // A negative spacing would lay scan lines and rings without end, and
        // rings at no spacing never get smaller: such areas get no pattern.
        // Said once per slice, not for every area of every layer.
        if (! line_distance_warned.exchange(true))
        {
            const char* key = mesh != nullptr ? "infill_line_distance" : "support_line_distance";
            logWarning("The %s infill has a line distance of %lld microns (\"%s\"); its areas get no infill. Set \"%s\" above 0.\n", concentric ? "concentric" : "patterned",
                       static_cast<long long>(line_distance), key, key);
        }
        return;
    }
    if (line_distance == 0)
    {
        return;
    }

    switch (pattern)
    {
    case EFillMethod::LINES:
        generateLineSet(result_lines, line_distance, fill_angle, 0);
        break;
    case EFillMethod::GRID:
        generateLineSet(result_lines, line_distance, fill_angle, 0);
        generateLineSet(result_lines, line_distance, fill_angle + 90, 0);
        break;
    case EFillMethod::CUBIC:
    {
        const coord_t cubic_shift = static_cast<coord_t>(static_cast<double>(z) * 0.7071067811865476);
        generateLineSet(result_lines, line_distance, fill_angle, cubic_shift);
        generateLineSet(result_lines, line_distance, fill_angle + 120, cubic_shift);
        generateLineSet(result_lines, line_distance, fill_angle + 240, cubic_shift);
        break;
    }
    case EFillMethod::CUBICSUBDIV:
        if (! mesh)
        {
            logError("Cannot generate Cubic Subdivision infill without a mesh!\n");
            break;
        }
        generateCubicSubdivision(result_lines, *mesh);
        break;
    case EFillMethod::TETRAHEDRAL:
        generateHalfTetrahedral(0.0f, 0, result_lines);
        generateHalfTetrahedral(0.0f, 90, result_lines);
        break;
    case EFillMethod::QUARTER_CUBIC:
        generateHalfTetrahedral(0.0f, 0, result_lines);
        generateHalfTetrahedral(0.5f, 90, result_lines);
        break;
    case EFillMethod::TRIANGLES:
        generateLineSet(result_lines, line_distance, fill_angle, 0);
        generateLineSet(result_lines, line_distance, fill_angle + 60, 0);
        generateLineSet(result_lines, line_distance, fill_angle + 120, 0);
        break;
    case EFillMethod::TRIHEXAGON:
        generateLineSet(result_lines, line_distance, fill_angle, 0);
        generateLineSet(result_lines, line_distance, fill_angle + 60, 0);
        generateLineSet(result_lines, line_distance, fill_angle + 120, line_distance / 2);
        break;
    case EFillMethod::CONCENTRIC:
        if (mesh)
        {
            generateConcentric(toolpaths, *mesh);
        }
        else
        {
            WallSettingsFromSettings settings_mesh(settings);
            generateConcentric(toolpaths, settings_mesh.get());
        }
        break;
    case EFillMethod::CONCENTRIC_3D:
        break;
    case EFillMethod::ZIG_ZAG:
        generateZigZagInfill(result_lines, line_distance, fill_angle);
        break;
    case EFillMethod::CROSS:
    case EFillMethod::CROSS_3D:
        if (! cross_fill_provider)
        {
            logError("Cannot generate cross infill without a cross fill provider!\n");
            break;
        }
        generateCrossPattern(*cross_fill_provider, result_polygons, result_lines);
        break;
    case EFillMethod::GYROID:
    {
        Polygons gyroid_lines;
        GyroidGenerator::generateLines(gyroid_lines, zig_zaggify, line_distance, inner_contour, z);
        stitchInto(gyroid_lines, infill_line_width, result_lines, result_polygons);
        break;
    }
    case EFillMethod::HONEYCOMB:
    {
        const double turned = std::fmod(std::fmod(fill_angle, 360.0) + 360.0, 360.0);
        HoneycombGenerator honeycomb(zig_zaggify, line_distance, infill_origin, turned / 57.29577951308232, infill_line_width);
        honeycomb.generate(result_lines, inner_contour.offset(offsetDistance(infill_overlap)));
        break;
    }
    default:
        logError("Fill pattern has unknown value.\n");
        break;
    }

    // Post-processing runs whatever the dispatch made or reported.
    if (connect_lines)
    {
        result_lines.clear();
        connectLinesAlongContour(result_lines);
    }

    result_polygons.simplify(offsetDistance(max_resolution), offsetDistance(max_deviation), false);
    for (size_t i = 0; i < result_polygons.size(); ++i)
    {
        const ConstPolygonRef polygon = result_polygons[i];
        if (polygon.size() == 3 && closedLength(polygon) < max_resolution)
        {
            result_polygons.remove(i);
            --i; // the last path moved into this slot
        }
    }

    const bool stitch_pattern = pattern == EFillMethod::ZIG_ZAG || pattern == EFillMethod::CROSS || pattern == EFillMethod::CROSS_3D || pattern == EFillMethod::GYROID || pattern == EFillMethod::CUBICSUBDIV;
    if (! skip_line_stitching && (zig_zaggify || stitch_pattern))
    {
        Polygons stitched_lines;
        Polygons loops;
        PolylineStitcher<Polygons, Polygon, IntPoint>::stitch(result_lines, stitched_lines, loops, infill_line_width, 10);
        result_lines = std::move(stitched_lines);
        result_polygons.add(loops);
    }

    result_lines.simplify(offsetDistance(max_resolution), offsetDistance(max_deviation), true);
    for (size_t i = 0; i < result_lines.size(); ++i)
    {
        const ConstPolygonRef line = result_lines[i];
        if (line.size() == 2 && vSize(line[1] - line[0]) < max_resolution)
        {
            result_lines.remove(i);
            --i; // the last path moved into this slot
        }
    }
}

void Infill::multiplyPattern(Polygons& result_polygons, Polygons& result_lines)
{
    if (pattern == EFillMethod::CONCENTRIC)
    {
        result_polygons = result_polygons.unionEvenOdd(); // rings become areas
    }

    const bool odd_multiplier = infill_multiplier % 2 == 1;
    const int offset = offsetDistance(odd_multiplier ? infill_line_width : infill_line_width / 2);

    const Polygons ring_around_polygons = result_polygons.offset(offset).difference(result_polygons.offset(-offset));
    Polygons first_offset = result_lines.offsetPolylines(offset).unionPolygons(ring_around_polygons, ClipperLib::pftNonZero);
    if (zig_zaggify)
    {
        first_offset = inner_contour.difference(first_offset);
    }

    Polygons result = first_offset;
    if (infill_multiplier > 3)
    {
        Polygons reference = first_offset;
        const int step = offsetDistance(mirror_offset ? -infill_line_width : infill_line_width);
        const size_t extra_count = infill_multiplier / 2 - 1;
        // The count is the user's: the rings stop where they can no longer
        // change the result. A ring farther out from first_offset than the
        // diagonal of the box around it and the contour holds the whole
        // contour and has its edge outside it: without zig_zaggify it is
        // clipped away, and so is every later one; with zig_zaggify every
        // later one covers the contour once more, which the even-odd
        // intersection below counts only by its parity. Rings that shrink end
        // once nothing is left.
        AABB reach_box(first_offset);
        const AABB contour_box(inner_contour);
        reach_box.include(contour_box.min);
        reach_box.include(contour_box.max);
        const double reach = first_offset.empty() ? 0.0 : std::hypot(static_cast<double>(reach_box.max.X - reach_box.min.X), static_cast<double>(reach_box.max.Y - reach_box.min.Y));
        for (size_t extra = 0; extra < extra_count && ! reference.empty(); ++extra)
        {
            Polygons next = reference.offset(step);
            if (step > 0 && static_cast<double>(extra) * step > reach) // one ring to spare for the rounding of the offsets
            {
                if (zig_zaggify && (extra_count - extra) % 2 == 1)
                {
                    result.add(next);
                }
                break;
            }
            result.add(next);
            reference = std::move(next);
        }
    }
    if (zig_zaggify)
    {
        result = result.intersection(inner_contour);
    }

    if (! odd_multiplier)
    {
        // The centre lines themselves are not printed.
        result_polygons.clear();
        result_lines.clear();
    }
    result_polygons.add(result);

    if (! zig_zaggify)
    {
        for (PolygonRef polygon : result_polygons)
        {
            if (! polygon.empty())
            {
                polygon.add(polygon.front()); // closed, as a polyline
            }
        }
        const Polygons clipped = inner_contour.intersectionPolyLines(result_polygons, true);
        result_polygons.clear();
        stitchInto(clipped, infill_line_width, result_lines, result_polygons);
    }
}

void Infill::generateConcentric(std::vector<VariableWidthLines>& toolpaths, const SliceMeshStorage& mesh)
{
    if (line_distance <= 0)
    {
        return; // generatePattern has said so; rings would never get smaller
    }
    const double min_area = static_cast<double>(infill_line_width) * static_cast<double>(infill_line_width);
    if (line_distance == infill_line_width)
    {
        // Rings side by side, as roofs, bottoms and skins have them: ring k
        // is the k-th wall of the area, and one wall skeleton with a wall for
        // every ring places them all. A skeleton per ring, each over all the
        // area left inside, took minutes for the hundreds of rings of a
        // large roof.
        Polygons area = inner_contour;
        area.simplify(10, 5);
        if (area.area() < min_area)
        {
            return;
        }
        // Enough walls to reach the middle of the widest part.
        const AABB box(area);
        const coord_t narrowest_side = std::max<coord_t>(0, std::min(box.max.X - box.min.X, box.max.Y - box.min.Y));
        const size_t ring_count = static_cast<size_t>(narrowest_side / 2 / line_distance) + 2;
        WallToolPaths rings(area, infill_line_width, infill_line_width, ring_count, 0, mesh);
        for (const VariableWidthLines& group : rings.getToolPaths())
        {
            // Every ring is infill, the outermost of its own, as when each had its skeleton.
            VariableWidthLines lines = group;
            for (ExtrusionLine& line : lines)
            {
                line.inset_idx = 0;
                for (ExtrusionJunction& junction : line)
                {
                    junction.perimeter_index = 0;
                }
            }
            toolpaths.push_back(std::move(lines));
        }
        return;
    }
    // Rings with gaps between them (or overlapping): each inset by the gap
    // from the inside of the ring before.
    const int ring_offset = offsetDistance(infill_line_width - line_distance);
    Polygons current = inner_contour;
    double previous_area = std::numeric_limits<double>::infinity();
    while (true)
    {
        current = current.offset(ring_offset);
        current.simplify(10, 5);
        const double area = current.area();
        if (area < min_area || ! (area < previous_area))
        {
            // The second test guards against rings that stop shrinking.
            break;
        }
        previous_area = area;
        WallToolPaths ring(current, infill_line_width, infill_line_width, 1, 0, mesh);
        const std::vector<VariableWidthLines>& ring_groups = ring.getToolPaths();
        toolpaths.insert(toolpaths.end(), ring_groups.begin(), ring_groups.end());
        Polygons inside = ring.getInnerContour();
        current = std::move(inside);
    }
}

void Infill::generateCrossPattern(const SierpinskiFillProvider& cross_fill_provider, Polygons& result_polygons, Polygons& result_lines)
{
    if (! cross_fill_provider.fill)
    {
        logError("Different density sierpinski fill for different layers is not implemented yet!\n");
        throw SliceAbandoned("the cross fill provider holds no fill for all layers");
    }
    const SierpinskiFill& fill = *cross_fill_provider.fill;
    Polygon cross = pattern == EFillMethod::CROSS_3D ? fill.generateCross(z, infill_line_width / 2, pocket_size) : fill.generateCross();
    if (cross.empty())
    {
        return;
    }
    if (zig_zaggify)
    {
        Polygons cross_area;
        cross_area.add(cross);
        result_polygons.add(inner_contour.intersection(cross_area));
        return;
    }
    cross.add(cross.front()); // closed, as a polyline
    Polygons cross_line;
    cross_line.add(cross);
    const Polygons clipped = inner_contour.intersectionPolyLines(cross_line, true);
    stitchInto(clipped, infill_line_width, result_lines, result_polygons);
}

void Infill::generateCubicSubdivision(Polygons& result_lines, const SliceMeshStorage& mesh)
{
    if (! mesh.subdiv_cube_root)
    {
        // The octree is made by the mesh post-processing only for meshes with this pattern and some infill.
        return;
    }
    Polygons uncropped;
    mesh.subdiv_cube_root->generateLinesAtZ(z, uncropped);
    // The area grows by the overlap a second time here, after the wall step.
    result_lines = outer_contour.offset(offsetDistance(infill_overlap)).intersectionPolyLines(uncropped, false);
}

} // namespace plyra
