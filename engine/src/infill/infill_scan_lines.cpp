// Infill: the scan-line engine and the patterns made of parallel line sets.
#include "infill/infill.h"
#include "infill/zigzag_connector_processor.h"
#include "geometry/point_matrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plyra
{

namespace
{

//! Division rounding toward negative infinity; divisor above 0.
coord_t floorDiv(coord_t dividend, coord_t divisor)
{
    coord_t quotient = dividend / divisor;
    // C++ division truncates toward zero, so only a negative dividend with a remainder has to be
    // lowered: -5 / 10 gives 0 and becomes -1, while -10 / 10 is already exact.
    if ((dividend % divisor != 0) && (dividend < 0))
    {
        --quotient;
    }
    return quotient;
}

//! A crossing of the contour with one scan line, kept for the contour connector.
struct ScanCrossing
{
    IntPoint point; //!< in the rotated frame
    size_t polygon_idx;
    size_t vertex_idx; //!< the vertex that ends the crossed edge
};

} // namespace

// Scan lines have a constant X in the rotated frame, so only the X coordinate of the turned
// infill_origin matters as a shift. At angle 0 an origin of (1000, 200) gives 1000.
coord_t Infill::originShift(double angle) const
{
    if (infill_origin.X == 0 && infill_origin.Y == 0)
    {
        return 0;
    }
    const double radians = angle * M_PI / 180.0;
    return static_cast<coord_t>(std::cos(radians) * static_cast<double>(infill_origin.X) - std::sin(radians) * static_cast<double>(infill_origin.Y));
}

void Infill::generateLineSet(Polygons& result, coord_t line_distance, double angle, coord_t shift)
{
    const PointMatrix rotation(angle);
    NoZigZagConnectorProcessor no_connectors(rotation, result);
    generateScanLines(result, line_distance, rotation, no_connectors, false, shift + originShift(angle));
}

// Draws two line sets at plus and minus the same offset, which drift apart and together again as z
// rises. With line_distance 1000, line width 400, no pattern shift and z 1000, the lines lie at
// ±707 in every period of 2000.
void Infill::generateHalfTetrahedral(float pattern_z_shift, int angle_shift, Polygons& result)
{
    const coord_t period = line_distance * 2;
    const float shifted_z = static_cast<float>(z) + 2.0f * static_cast<float>(period) * pattern_z_shift;
    const coord_t along = static_cast<coord_t>(static_cast<double>(shifted_z) * 0.7071067811865476);
    coord_t offset = along % period;
    // Folds the offset into a triangle wave between 0 and half a period. The two clamps after it
    // keep lines one line width apart: at width 400 and period 2000 the offset stays within 200 to
    // 800, so the pair is 400 apart at the low end and equally far from the next period's lines at
    // the high end.
    offset = std::min(offset, period - offset);
    offset = std::min(offset, period / 2 - infill_line_width / 2);
    offset = std::max(offset, infill_line_width / 2);
    generateLineSet(result, period, fill_angle + angle_shift, offset);
    generateLineSet(result, period, fill_angle + angle_shift, -offset);
}

void Infill::generateZigZagInfill(Polygons& result, coord_t line_distance, double angle)
{
    const PointMatrix rotation(angle);
    ZigzagConnectorProcessor connectors(rotation, result, use_end_pieces, connect_zigzags, skip_some_zags, zag_skip_count);
    generateScanLines(result, line_distance, rotation, connectors, connect_zigzags, originShift(angle));
}

// Rotates a copy of the contour so that scan lines become vertical, then walks its edges once to
// collect the crossings. With connect_lines the crossings become line_segments linked to the
// contour vertices; otherwise addScanLineSegments writes plain lines to result. The connector
// processor is fed during the walk in either case.
void Infill::generateScanLines(Polygons& result, coord_t line_distance, const PointMatrix& rotation_matrix, ZigzagConnectorProcessor& zigzag_connector_processor, bool connected_zigzags, coord_t extra_shift)
{
    // The spacing is a divisor throughout the function, so it has to be positive.
    if (line_distance <= 0 || inner_contour.empty())
    {
        return;
    }

    // The copy keeps polygon and vertex order, so indices found on it are equally valid for
    // inner_contour.
    Polygons outline = inner_contour;
    for (PolygonRef polygon : outline)
    {
        for (IntPoint& point : polygon)
        {
            point = rotation_matrix.apply(point);
        }
    }

    // Bringing the shift into one spacing does not move the set of lines: -300 at a spacing of
    // 1000 becomes 700.
    coord_t shift_total = extra_shift + shift;
    // A negative multiple of the spacing reduces to the spacing itself: the same scan lines.
    shift_total = shift_total >= 0 ? shift_total % line_distance : line_distance - ((-shift_total) % line_distance);

    const AABB boundary(outline);
    if (boundary.min.X > boundary.max.X)
    {
        return; // no points at all
    }
    // Covers the line at or left of the outline up to the last one within it. An outline from 0 to
    // 2500 with spacing 1000 and no shift gives indices 0 to 2, the upper index 3 being exclusive.
    const coord_t scanline_min_idx = floorDiv(boundary.min.X - shift_total, line_distance);
    const coord_t scanline_max_idx = floorDiv(boundary.max.X - shift_total, line_distance) + 1;
    const size_t line_count = static_cast<size_t>(scanline_max_idx - scanline_min_idx);

    std::vector<std::vector<coord_t>> cut_list(line_count);
    // The edge walk never produces a crossing on the lowest index, so the first cut list stays
    // empty and this vector does without that slot; hence the extra -1 where it is filled.
    std::vector<std::vector<ScanCrossing>> crossings_per_scanline(line_count - 1);

    if (connect_lines)
    {
        // Only grows, so crossings stored by an earlier line set survive when several sets are
        // generated for the same contour.
        if (crossings_on_line.size() < inner_contour.size())
        {
            crossings_on_line.resize(inner_contour.size());
        }
        for (size_t poly_idx = 0; poly_idx < inner_contour.size(); ++poly_idx)
        {
            crossings_on_line[poly_idx].resize(inner_contour[poly_idx].size());
        }
    }

    for (size_t poly_idx = 0; poly_idx < outline.size(); ++poly_idx)
    {
        const ConstPolygonRef polygon = outline[poly_idx];
        if (polygon.empty())
        {
            zigzag_connector_processor.registerPolyFinished();
            continue;
        }
        // Starting from the last vertex makes the closing edge the first one handled.
        IntPoint p0 = polygon.back();
        zigzag_connector_processor.registerVertex(p0);
        for (size_t point_idx = 0; point_idx < polygon.size(); ++point_idx)
        {
            const IntPoint p1 = polygon[point_idx];
            // An edge parallel to the scan lines has no single crossing, and its X difference of 0
            // would be the divisor below.
            if (p1.X != p0.X)
            {
                // A vertex exactly on a scan line counts for the edge that
                // ends in it when moving right, and for the edge that starts
                // in it when moving left: each crossing is met once.
                const bool rightward = p0.X < p1.X;
                const coord_t first = rightward ? floorDiv(p0.X - shift_total, line_distance) + 1 : floorDiv(p0.X - shift_total, line_distance);
                const coord_t last = rightward ? floorDiv(p1.X - shift_total, line_distance) : floorDiv(p1.X - shift_total, line_distance) + 1;
                const coord_t direction = rightward ? 1 : -1;
                for (coord_t scanline_idx = first; rightward ? scanline_idx <= last : scanline_idx >= last; scanline_idx += direction)
                {
                    const coord_t x = scanline_idx * line_distance + shift_total;
                    // Multiplying before dividing keeps the precision of the integer
                    // interpolation. From (0, 0) to (2000, 1000) at x = 1000 this is 1000 + (-1000
                    // * -1000) / -2000 = 500.
                    const coord_t y = p1.Y + (x - p1.X) * (p0.Y - p1.Y) / (p0.X - p1.X);
                    cut_list[static_cast<size_t>(scanline_idx - scanline_min_idx)].push_back(y);
                    zigzag_connector_processor.registerScanlineSegmentIntersection(IntPoint(x, y), static_cast<int>(scanline_idx));
                    crossings_per_scanline[static_cast<size_t>(scanline_idx - scanline_min_idx - 1)].push_back(ScanCrossing{ IntPoint(x, y), poly_idx, point_idx });
                }
            }
            zigzag_connector_processor.registerVertex(p1);
            p0 = p1;
        }
        zigzag_connector_processor.registerPolyFinished();
    }

    if (! connect_lines)
    {
        size_t lists_with_crossings = 0;
        size_t crossings_in_last = 0;
        for (const std::vector<coord_t>& cuts : cut_list)
        {
            if (! cuts.empty())
            {
                ++lists_with_crossings;
                crossings_in_last = cuts.size();
            }
        }
        if (lists_with_crossings == 0)
        {
            return;
        }
        if (connected_zigzags && lists_with_crossings == 1 && crossings_in_last <= 2)
        {
            // A single zag with connected end pieces is all connector.
            return;
        }
        addScanLineSegments(result, rotation_matrix, scanline_min_idx, line_distance, boundary, cut_list, shift_total);
        return;
    }

    for (std::vector<ScanCrossing>& crossings : crossings_per_scanline)
    {
        std::sort(crossings.begin(), crossings.end(), [](const ScanCrossing& a, const ScanCrossing& b) { return a.point.Y < b.point.Y; });
        // Sorted by Y, crossings alternate between entering and leaving the infill area, so the
        // piece from 0 to 1 is inside and that from 1 to 2 is a gap.
        for (size_t i = 0; i + 1 < crossings.size(); i += 2)
        {
            const ScanCrossing& first = crossings[i];
            const ScanCrossing& second = crossings[i + 1];
            const IntPoint start = rotation_matrix.unapply(first.point);
            const IntPoint end = rotation_matrix.unapply(second.point);
            if (start == end)
            {
                continue;
            }
            line_segments.emplace_back(start, first.vertex_idx, first.polygon_idx, end, second.vertex_idx, second.polygon_idx);
            // Both ends register the same segment by pointer, so elements of line_segments must
            // keep their address while more are appended.
            InfillLineSegment* segment = &line_segments.back();
            crossings_on_line[first.polygon_idx][first.vertex_idx].push_back(segment);
            crossings_on_line[second.polygon_idx][second.vertex_idx].push_back(segment);
        }
    }
}

// Expects one cut list per scan line starting at scanline_min_idx, sorts each in place and turns
// consecutive pairs of cuts into lines in the original orientation.
void Infill::addScanLineSegments(Polygons& result, const PointMatrix& rotation_matrix, coord_t scanline_min_idx, coord_t line_distance, const AABB& boundary, std::vector<std::vector<coord_t>>& cut_list, coord_t shift)
{
    const bool emit = ! zig_zaggify || pattern == EFillMethod::LINES || pattern == EFillMethod::ZIG_ZAG;
    const coord_t min_length = infill_line_width / 8;
    coord_t x = scanline_min_idx * line_distance + shift;
    // x and the list index advance together. A line exactly on the right boundary is left out, as
    // it would only run along the outline.
    for (size_t scanline = 0; x < boundary.max.X && scanline < cut_list.size(); ++scanline, x += line_distance)
    {
        std::vector<coord_t>& cuts = cut_list[scanline];
        std::sort(cuts.begin(), cuts.end());
        for (size_t i = 0; i + 1 < cuts.size(); i += 2)
        {
            // Pieces under an eighth of the line width are dropped, such as those below 50 for a
            // width of 400; this also removes the zero-length pair of a tip that touches the line.
            if (cuts[i + 1] - cuts[i] < min_length || ! emit)
            {
                continue;
            }
            PolygonRef line = result.newPoly();
            line.add(rotation_matrix.unapply(IntPoint(x, cuts[i])));
            line.add(rotation_matrix.unapply(IntPoint(x, cuts[i + 1])));
        }
    }
}

} // namespace plyra
