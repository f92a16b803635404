// GyroidGenerator: wavy infill lines that approximate a gyroid surface layer by layer.
#include "infill/gyroid_infill.h"

#include "infill/chain_end_connection.h"
#include "geometry/aabb.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace plyra
{

namespace
{

//! asin that tolerates a ratio a rounding step beyond ±1.
double clampedAsin(double ratio)
{
    // The ratio can be exactly ±1 in theory, for instance when |cos z| = |sin z| and cos r = ±1 in
    // the column case. A last-bit error beyond that would make std::asin return NaN, which would
    // end up in the sample table.
    return std::asin(std::clamp(ratio, -1.0, 1.0));
}

//! Walks the points of one column or row: keeps the parts inside the outline and records where the line crosses it.
class GyroidWalk
{
public:
    GyroidWalk(const Polygons& outline, bool zig_zaggify, Polygons& result, InfillChains& chains)
        : outline(outline), zig_zaggify(zig_zaggify), result(result), chains(chains)
    {
    }

    // Without the reset, the last sample of one line would be joined to the first sample of the
    // next.
    void startLine(int number)
    {
        line_number = number;
        has_previous = false;
        chains.startLine();
    }

    // Each call handles the segment from the previous sample to p. A change between inside and
    // outside clips it and gives one chain end, so that entering and leaving pair up into a chain.
    void walk(const IntPoint& p)
    {
        const bool inside = outline.inside(p, true);
        if (has_previous)
        {
            if (inside && previous_inside)
            {
                result.add(Polygon({ previous, p }));
            }
            else if (inside != previous_inside)
            {
                Polygons segment;
                segment.add(Polygon({ previous, p }));
                const Polygons pieces = outline.intersectionPolyLines(segment, false);
                if (! pieces.empty() && pieces[0].size() >= 2)
                {
                    ConstPolygonRef piece = pieces[0];
                    result.add(Polygon({ piece[0], piece[1] }));
                    if (zig_zaggify)
                    {
                        // One end of the clipped piece is a sample and the other the crossing;
                        // comparing with both samples picks the crossing whichever way round the
                        // piece came back.
                        addChainEnd(piece[0] == previous || piece[0] == p ? piece[1] : piece[0]);
                    }
                }
                else if (zig_zaggify)
                {
                    // Clipping left nothing usable, yet the change of side must still count, or
                    // later crossings on this line would pair with the wrong partner. The inside
                    // sample stands in for the crossing.
                    addChainEnd(previous_inside ? previous : p);
                }
            }
        }
        previous = p;
        previous_inside = inside;
        has_previous = true;
    }

private:
    const Polygons& outline;
    bool zig_zaggify;
    Polygons& result;
    InfillChains& chains;
    int line_number = 0;
    bool has_previous = false;
    IntPoint previous;
    bool previous_inside = false;

    void addChainEnd(const IntPoint& end) { chains.addCrossing(end, line_number); }
};

} // namespace

// For a line distance of 1000 the pitch starts at 2410 and the step at 602, above 500, so 8 steps
// of 301 are used. The pitch is then rebuilt as 2408, so that whole steps fill it exactly and one
// period of samples runs into the next without a gap.
GyroidGenerator::Period GyroidGenerator::period(coord_t line_distance)
{
    // A line distance of 1 makes the sample step and the pitch 0, and one
    // above the bound leaves 32 bits: both have no usable period.
    if (line_distance < 2 || line_distance > max_line_distance)
    {
        return Period{ 0, 0, 0 };
    }
    const int32_t pitch0 = static_cast<int32_t>(static_cast<double>(line_distance) * 2.41);
    int32_t steps = 4;
    int32_t step = pitch0 / 4;
    while (step > 500 && steps < 16)
    {
        steps *= 2;
        step = pitch0 / steps;
    }
    return Period{ step, steps, static_cast<coord_t>(step) * steps };
}

void GyroidGenerator::generateLines(Polygons& result_lines, bool zig_zaggify, coord_t line_distance, const Polygons& outline, coord_t z)
{
    result_lines.clear();
    const Period sampling = period(line_distance);
    if (sampling.pitch <= 0)
    {
        return;
    }
    const AABB box(outline);
    if (box.min.X > box.max.X)
    {
        return; // no outline points
    }

    const coord_t step = sampling.step;
    const coord_t pitch = sampling.pitch;
    const coord_t half_pitch = pitch / 2;

    // The height within one period: the same angle for every z one pitch
    // apart, where the plain product would differ in its last bits and move
    // a truncated sample by a micron.
    const coord_t z_in_period = ((z % pitch) + pitch) % pitch;
    // Far too fine a line distance for the area would walk for hours.
    const double columns_or_rows = static_cast<double>(std::max(box.max.X - box.min.X, box.max.Y - box.min.Y)) / static_cast<double>(half_pitch) + 6.0;
    // The larger box side goes into both factors, so the estimate serves columns and rows alike.
    // For pitch 2408 with 8 steps and a box 100000 wide it is about 89 × 356, or 31,700 points.
    const double samples_per_line = (static_cast<double>(std::max(box.max.X - box.min.X, box.max.Y - box.min.Y)) / static_cast<double>(pitch) + 3.0) * static_cast<double>(sampling.steps);
    if (columns_or_rows * samples_per_line > max_walk_points)
    {
        logError("Gyroid infill: an infill line distance of %lld microns is too fine for an area %lld microns wide; no gyroid lines there.\n",
                 static_cast<long long>(line_distance), static_cast<long long>(std::max(box.max.X - box.min.X, box.max.Y - box.min.Y)));
        return;
    }

    const double zr = 2.0 * M_PI * static_cast<double>(z_in_period) / static_cast<double>(pitch);
    const double cos_z = std::cos(zr);
    const double sin_z = std::sin(zr);
    // The larger of the two goes into h below, which keeps h at about √½ or more and the divisions
    // by it well conditioned.
    const bool columns = std::abs(cos_z) >= std::abs(sin_z);

    std::vector<coord_t> odd_table;
    std::vector<coord_t> even_table;
    // The wave repeats after one pitch, so one period per table is enough. c_even is c_odd with
    // its sign turned, which is what sets neighbouring lines apart.
    for (coord_t x = 0; x < pitch; x += step)
    {
        double phase;
        double b;
        double c_odd;
        double c_even;
        double h;
        if (columns)
        {
            phase = M_PI + (cos_z < 0 ? M_PI : 0.0);
            const double r = 2.0 * M_PI * static_cast<double>(x) / static_cast<double>(pitch) + phase;
            b = std::sin(r);
            c_odd = std::cos(r) * sin_z;
            c_even = std::cos(r + M_PI) * sin_z;
            h = std::sqrt(b * b + cos_z * cos_z);
        }
        else
        {
            phase = sin_z < 0 ? M_PI : 0.0;
            const double r = 2.0 * M_PI * static_cast<double>(x) / static_cast<double>(pitch) + phase;
            b = std::cos(r);
            c_odd = std::sin(r + M_PI) * cos_z;
            c_even = std::sin(r) * cos_z;
            h = std::sqrt(b * b + sin_z * sin_z);
        }
        const double turn = columns ? -M_PI / 2 : M_PI / 2;
        const double odd_angle = (h == 0 ? 0.0 : clampedAsin(c_odd / h) + clampedAsin(b / h)) + turn;
        const double even_angle = (h == 0 ? 0.0 : clampedAsin(c_even / h) + clampedAsin(b / h)) + turn;
        // An angle of π becomes a whole pitch here and the walk halves the entry, so a full turn
        // shifts a sample by one pitch. At z = 0 and x = 0 the angle is about -π/2, the entry
        // about -pitch / 2 and the shift about -pitch / 4.
        odd_table.push_back(static_cast<coord_t>(odd_angle / M_PI * static_cast<double>(pitch)));
        even_table.push_back(static_cast<coord_t>(even_angle / M_PI * static_cast<double>(pitch)));
    }

    InfillChains chains;
    GyroidWalk walk(outline, zig_zaggify, result_lines, chains);
    // Division truncates toward zero, so for a negative minimum q × pitch can lie almost a pitch
    // above it, and the loops start further back. With min.Y = -3000 and pitch 2408, q_y is -1 and
    // y starts at -4816.
    const coord_t q_x = box.min.X / pitch;
    const coord_t q_y = box.min.Y / pitch;
    const size_t sample_count = odd_table.size();
    int line_number = 0;
    if (columns)
    {
        // Entries lie between -1.5 and 0.5 pitch in this case, so after halving and adding a pitch
        // a sample sits 0.25 to 1.25 pitches right of x. Starting 2.25 pitches back therefore puts
        // the first column left of the box.
        for (coord_t x = static_cast<coord_t>((static_cast<double>(q_x) - 2.25) * static_cast<double>(pitch)); x <= box.max.X + half_pitch; x += half_pitch)
        {
            walk.startLine(line_number);
            const std::vector<coord_t>& table = line_number % 2 != 0 ? odd_table : even_table;
            for (coord_t y = static_cast<coord_t>((static_cast<double>(q_y) - 1.0) * static_cast<double>(pitch)); y <= box.max.Y + pitch; y += pitch)
            {
                for (size_t i = 0; i < sample_count; ++i)
                {
                    walk.walk(IntPoint(x + table[i] / 2 + pitch, y + static_cast<coord_t>(i) * step));
                }
            }
            ++line_number;
        }
    }
    else
    {
        for (coord_t y = static_cast<coord_t>((static_cast<double>(q_y) - 1.0) * static_cast<double>(pitch)); y <= box.max.Y + half_pitch; y += half_pitch)
        {
            walk.startLine(line_number);
            const std::vector<coord_t>& table = line_number % 2 != 0 ? odd_table : even_table;
            for (coord_t x = static_cast<coord_t>((static_cast<double>(q_x) - 1.0) * static_cast<double>(pitch)); x <= box.max.X + pitch; x += pitch)
            {
                for (size_t i = 0; i < sample_count; ++i)
                {
                    walk.walk(IntPoint(x + static_cast<coord_t>(i) * step, y + table[i] / 2));
                }
            }
            ++line_number;
        }
    }

    // Runs last, because all chains must be known before their ends can be matched along the
    // outline.
    if (zig_zaggify && ! chains.empty())
    {
        connectChainEnds(chains, outline, ConnectorOutput::POLYLINE, result_lines);
    }
}

} // namespace plyra
