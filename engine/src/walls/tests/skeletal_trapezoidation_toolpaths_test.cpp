// Tests of bead-count transitions, beading propagation and line extraction on the skeleton.
#include "walls/skeletal_trapezoidation.h"

#include "walls/beading_strategy_factory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace plyra;

namespace
{

// Runs SkeletalTrapezoidation on small outlines whose bead layout can be worked out by hand and
// checks the lines that come out. A test makes a strategy for 400-wide beads, hands it with an
// outline to the skeleton, and gets back lists of lines grouped by inset, 0 being the outermost.
// The strips and the small circle are held to exact positions, the wedge and the zero-setting
// shapes only to the limits in expectSoundLines. Coordinates are whole microns. describe turns the
// lines into text for SCOPED_TRACE, so a failed check also shows them.
constexpr double pi = 3.14159265358979323846;

//! Outer width 400, inner width 400, transition length 400, 10°, up to 2 × \p inset_count beads.
BeadingStrategyPtr strategy(coord_t inset_count = 10, bool print_thin_walls = true)
{
    return BeadingStrategyFactory::makeStrategy(400, 400, 400, pi / 18, print_thin_walls, 200, 100, 0.85, 0.85, inset_count * 2, 0, 1, 0.5);
}

std::vector<VariableWidthLines> toolpathsOf(const Polygons& outline, const BeadingStrategy& beading)
{
    SkeletalTrapezoidation skeleton(outline, beading, beading.getTransitioningAngle(), 100, 100, 400);
    std::vector<VariableWidthLines> toolpaths;
    skeleton.generateToolpaths(toolpaths);
    return toolpaths;
}

Polygons rectangle(coord_t width, coord_t height)
{
    Polygon path;
    path.add(IntPoint(0, 0));
    path.add(IntPoint(width, 0));
    path.add(IntPoint(width, height));
    path.add(IntPoint(0, height));
    Polygons result;
    result.add(path);
    return result;
}

Polygons circle(coord_t radius, int vertex_count)
{
    Polygon path;
    for (int i = 0; i < vertex_count; i++)
    {
        const double angle = 2 * pi * i / vertex_count;
        path.add(IntPoint(std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))));
    }
    Polygons result;
    result.add(path);
    return result;
}

std::string describe(const std::vector<VariableWidthLines>& toolpaths)
{
    std::ostringstream out;
    for (size_t inset = 0; inset < toolpaths.size(); inset++)
    {
        for (const ExtrusionLine& line : toolpaths[inset])
        {
            out << "list " << inset << " inset " << line.inset_idx << (line.is_odd ? " odd" : " even") << ":";
            for (const ExtrusionJunction& j : line)
            {
                out << " (" << j.p.X << "," << j.p.Y << " w" << j.w << " i" << j.perimeter_index << ")";
            }
            out << "\n";
        }
    }
    return out.str();
}

//! A wedge along x: 300 thick at x = 0, \p thick thick at x = 20 mm.
Polygons wedge(coord_t thick)
{
    Polygon path;
    path.add(IntPoint(0, -150));
    path.add(IntPoint(20000, -thick / 2));
    path.add(IntPoint(20000, thick / 2));
    path.add(IntPoint(0, 150));
    Polygons result;
    result.add(path);
    return result;
}

//! Every junction lies in its own inset list, inside the outline, with a width in [min, max] (or 0).
void expectSoundLines(const std::vector<VariableWidthLines>& toolpaths, const Polygons& outline, coord_t min_width, coord_t max_width)
{
    // Five microns of slack, so a junction that rounding puts just over the border still counts as
    // inside.
    const Polygons grown = outline.offset(5);
    for (size_t inset = 0; inset < toolpaths.size(); inset++)
    {
        for (const ExtrusionLine& line : toolpaths[inset])
        {
            // Nothing has been filtered out of the generator's lists, so the position of a list
            // has to be the inset index of its lines.
            EXPECT_EQ(line.inset_idx, inset);
            EXPECT_GE(line.size(), 2u);
            for (const ExtrusionJunction& junction : line)
            {
                EXPECT_EQ(junction.perimeter_index, inset);
                EXPECT_TRUE(grown.inside(junction.p)) << junction.p.X << "," << junction.p.Y;
                if (junction.w != 0) // Zero-width markers trace the inner contour beyond the bead limit.
                {
                    EXPECT_GE(junction.w, min_width);
                    EXPECT_LE(junction.w, max_width);
                }
            }
        }
    }
}

TEST(SkeletalTrapezoidationToolpaths, StripTwoWidthsWideGivesEvenLinesHalfAWidthFromEachSide)
{
    const BeadingStrategyPtr beading = strategy();
    // 800 is two beads of 400, with centres at 200 and 600. Both are inset 0, counted from their
    // own side, hence one list.
    const std::vector<VariableWidthLines> toolpaths = toolpathsOf(rectangle(20000, 800), *beading);
    SCOPED_TRACE(describe(toolpaths));
    ASSERT_EQ(toolpaths.size(), 1u);
    bool sides[2] = { false, false };
    for (const ExtrusionLine& line : toolpaths[0])
    {
        EXPECT_FALSE(line.is_odd);
        for (const ExtrusionJunction& junction : line)
        {
            EXPECT_EQ(junction.w, 400);
            // Between x = 400 and 19600 the strip is 800 thick throughout; nearer the ends the
            // lines turn along the short sides and take other y values.
            if (junction.p.X >= 400 && junction.p.X <= 19600)
            {
                EXPECT_TRUE(junction.p.Y == 200 || junction.p.Y == 600) << junction.p.Y;
                sides[junction.p.Y > 400 ? 1 : 0] = true;
            }
        }
    }
    // Without these flags the loop would also pass if a side had no line at all.
    EXPECT_TRUE(sides[0]);
    EXPECT_TRUE(sides[1]);
}

TEST(SkeletalTrapezoidationToolpaths, StripThreeWidthsWideGivesOneOddCentreLineMadeOnce)
{
    const BeadingStrategyPtr beading = strategy();
    const std::vector<VariableWidthLines> toolpaths = toolpathsOf(rectangle(20000, 1200), *beading);
    SCOPED_TRACE(describe(toolpaths));
    ASSERT_EQ(toolpaths.size(), 2u);
    for (const ExtrusionLine& line : toolpaths[0])
    {
        EXPECT_FALSE(line.is_odd);
    }
    coord_t odd_length = 0;
    for (const ExtrusionLine& line : toolpaths[1])
    {
        EXPECT_TRUE(line.is_odd);
        odd_length += line.getLength();
        for (const ExtrusionJunction& junction : line)
        {
            EXPECT_EQ(junction.p.Y, 600);
        }
    }
    // The centre line runs from 600 to 19400; made twice it would be twice as long.
    EXPECT_EQ(odd_length, 18800);
}

TEST(SkeletalTrapezoidationToolpaths, IsolatedPeakWithOddBeadCountGetsASixPointDot)
{
    const BeadingStrategyPtr beading = strategy();
    // At 500 across, the circle has room for one bead of 400 but not for two, so the peak at its
    // centre has a bead count of 1.
    const std::vector<VariableWidthLines> toolpaths = toolpathsOf(circle(250, 24), *beading);
    SCOPED_TRACE(describe(toolpaths));
    ASSERT_FALSE(toolpaths.empty());
    int dots = 0;
    for (const ExtrusionLine& line : toolpaths[0])
    {
        if (line.size() != 6 || ! line.is_odd)
        {
            continue;
        }
        dots++;
        // Six points at angles k × 60° around the peak, width / 8 from it.
        const coord_t r = line[0].w / 8;
        // Point 0 lies at angle 0, which is r to the right of the centre, so stepping back by r
        // finds the centre without assuming where the peak is. A width of 500 gives r = 62.
        const IntPoint centre = line[0].p - IntPoint(r, 0);
        for (int k = 0; k < 6; k++)
        {
            const IntPoint expected = centre + IntPoint(static_cast<coord_t>(r * std::cos(k * pi / 3)), static_cast<coord_t>(r * std::sin(k * pi / 3)));
            // One micron of tolerance covers truncation: for r = 62 and k = 1 the y offset of
            // 53.69 becomes 53.
            EXPECT_LE(vSize(line[k].p - expected), 1);
        }
    }
    EXPECT_EQ(dots, 1);
}

TEST(SkeletalTrapezoidationToolpaths, WedgeStepsUpThroughBeadCountsWithSoundLines)
{
    const BeadingStrategyPtr beading = strategy();
    // 3000 / 400 is 7.5 beads. Seven are three pairs and a centre line, eight are four pairs, and
    // either way the inset indices run from 0 to 3.
    const Polygons outline = wedge(3000);
    const std::vector<VariableWidthLines> toolpaths = toolpathsOf(outline, *beading);
    SCOPED_TRACE(describe(toolpaths));
    // 3000 thick at the wide end: seven or eight beads, so four inset indices.
    ASSERT_EQ(toolpaths.size(), 4u);
    expectSoundLines(toolpaths, outline, 150, 800);
    bool has_odd = false;
    bool has_even_inner = false;
    for (const VariableWidthLines& lines : toolpaths)
    {
        for (const ExtrusionLine& line : lines)
        {
            has_odd |= line.is_odd;
            // An outer pair appears from two beads up, so only an even line at inset 1 or deeper
            // shows that four or more beads were reached.
            has_even_inner |= ! line.is_odd && line.inset_idx > 0;
        }
    }
    EXPECT_TRUE(has_odd);
    EXPECT_TRUE(has_even_inner);
}

TEST(SkeletalTrapezoidationToolpaths, ZeroTransitionLengthAndFilterDistancesStillGiveSoundLines)
{
    const BeadingStrategyPtr beading = BeadingStrategyFactory::makeStrategy(400, 400, 0, pi / 18, true, 200, 100, 0.85, 0.85, 20, 0, 1, 0.5);
    // The circle is 10000 across, more than the 20 beads of 400 allowed (8000), so it also runs
    // past the bead limit; the rectangle is 2.5 beads wide, between two counts.
    for (const Polygons& outline : { wedge(3000), circle(5000, 60), rectangle(20000, 1000) })
    {
        // Built directly because toolpathsOf passes 100, 100 and 400 where zeros are wanted here.
        SkeletalTrapezoidation skeleton(outline, *beading, beading->getTransitioningAngle(), 0, 0, 0);
        std::vector<VariableWidthLines> toolpaths;
        skeleton.generateToolpaths(toolpaths);
        EXPECT_FALSE(toolpaths.empty());
        expectSoundLines(toolpaths, outline, 100, 800);
    }
}

TEST(SkeletalTrapezoidationToolpaths, EmptyOutlineGivesNothing)
{
    const BeadingStrategyPtr beading = strategy();
    // The result has no lists at all, rather than lists without lines.
    EXPECT_TRUE(toolpathsOf(Polygons(), *beading).empty());
}

} // namespace
