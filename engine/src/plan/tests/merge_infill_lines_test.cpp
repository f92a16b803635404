// Tests of infill-line merging: the pair test, and runs of short lines written through a layer plan.
#include "plan/merge_infill_lines.h"

#include "testsupport/plan_write_fixture.h"

#include <gtest/gtest.h>

namespace plyra::test
{
namespace
{

TEST(MergeInfillLines, LinePairsMergeOnlyWhenShortParallelAndOneLineWidthApart)
{
    GCodeExport gcode;
    std::vector<GCodePath> paths;
    CoolingSettings cooling;
    ExtruderPlan plan(0, 1, false, false, 200, &cooling, nullptr);
    const GCodePathConfig travel(PrintFeatureType::Travel, 0, 200, 0.0, SpeedAccelJerk{ 150, 0, 0 });
    const MergeInfillLines merger(gcode, paths, plan, travel, 400, false, 0);
    struct Case
    {
        const char* what;
        IntPoint a, b, c, d;
        bool merges;
    };
    // With a nozzle size and line width of 400, the limits work out as follows. A length of 450
    // exceeds the nozzle. Middles 500 apart exceed 1.1 * 400 = 440. A spacing of 430 is within 440
    // and is refused for differing from the line width by 30. The direction of the second line
    // does not matter as long as the two are parallel.
    for (const Case& c : {
             Case{ "opposite directions", { 0, 0 }, { 0, 300 }, { 400, 300 }, { 400, 0 }, true },
             Case{ "same direction", { 0, 0 }, { 0, 300 }, { 400, 0 }, { 400, 300 }, true },
             Case{ "longer than the nozzle", { 0, 0 }, { 0, 450 }, { 400, 450 }, { 400, 0 }, false },
             Case{ "middles farther than 1.1 nozzles", { 0, 0 }, { 0, 300 }, { 500, 300 }, { 500, 0 }, false },
             Case{ "spacing 30 microns off the line width", { 0, 0 }, { 0, 300 }, { 430, 300 }, { 430, 0 }, false },
             Case{ "second line starts where the first ended", { 0, 0 }, { 0, 300 }, { 0, 300 }, { 400, 0 }, false },
         })
    {
        IntPoint m1;
        IntPoint m2;
        coord_t width = 0;
        EXPECT_EQ(merger.checkLinePair(c.a, c.b, c.c, c.d, 400, m1, m2, width), c.merges) << c.what;
        // The merged extrusion runs across the lines from middle to middle, so the line length of
        // 300 becomes its width. The first middle is halfway from (0, 0) to (0, 300). For refused
        // pairs the outputs are not checked.
        if (c.merges)
        {
            EXPECT_EQ(width, 300) << c.what;
            EXPECT_EQ(m1, IntPoint(0, 150)) << c.what;
        }
    }
}

// Builds the same geometry with a line configuration chosen by the test, so that the kind of line
// is the one thing that differs between the merging and the non-merging case.
class MergeInfillLinesPlanTest : public PlanWriteFixture
{
public:
    /*!
     * Five 0.3 mm lines 0.4 mm apart, printed alternately up and down, each
     * reached by its own travel, then a travel and a 2 mm wall square.
     */
    std::unique_ptr<LayerPlan> shortLinesThenWall(const GCodePathConfig& (PlanWriteFixture::*line_config)(LayerPlan&))
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        const GCodePathConfig& line = (this->*line_config)(*plan);
        for (int i = 0; i < 5; ++i)
        {
            const coord_t x = 10000 + 400 * i;
            const bool up = i % 2 == 0;
            plan->addTravelSimple(IntPoint(x, up ? 15000 : 15300));
            plan->addExtrusionMove(IntPoint(x, up ? 15300 : 15000), line, PathFillKind::Lines, 0);
        }
        plan->addTravelSimple(IntPoint(15000, 15000));
        for (const IntPoint& p : { IntPoint(17000, 15000), IntPoint(17000, 17000), IntPoint(15000, 17000), IntPoint(15000, 15000) })
        {
            plan->addExtrusionMove(p, outerWall(*plan), PathFillKind::Polygons, 0);
        }
        return plan;
    }
};

TEST_F(MergeInfillLinesPlanTest, FiveShortInfillLinesBecomeOneTravelAndFourWidenedExtrusionsThenTheNextPathIsWrittenOnce)
{
    auto plan = shortLinesThenWall(&PlanWriteFixture::infill);
    // Five travels and five lines give 10 paths. The last travel is one more, and the four wall
    // moves share a configuration and so form a single path, which makes 12.
    ASSERT_EQ(plan->extruder_plans[0].paths.size(), 12u);
    const std::string text = write(*plan);
    EXPECT_NE(text.find(" X10 Y15.15"), std::string::npos) << "a travel to the middle of the first line:\n" << text;
    // Each extrusion ends in the middle of the next line, so five lines give four extrusions. The
    // trailing E in the pattern tells an extrusion from a travel to the same place.
    for (const char* middle : { " X10.4 Y15.15 E", " X10.8 Y15.15 E", " X11.2 Y15.15 E", " X11.6 Y15.15 E" })
    {
        EXPECT_EQ(countOf(text, middle), 1u) << middle << "\n" << text;
    }
    // Each short line has one end at y 15300, so this text would show up if any of them were also
    // written in its original form.
    EXPECT_EQ(countOf(text, "Y15.3"), 0u) << "no short line is written as it is";
    // Feed rates are in mm per minute, so F9000 is 150 mm/s. This travel and the wall behind it
    // check that writing resumes at the path right after the merged run, with nothing skipped or
    // repeated.
    EXPECT_EQ(countOf(text, "G0 F9000 X15 Y15\n"), 1u) << "the travel after the run is not skipped:\n" << text;
    EXPECT_EQ(countOf(text, " X17 Y15 E"), 1u) << "the wall after the run is written exactly once";
    EXPECT_EQ(countOf(text, " X15 Y15 E"), 1u);
}

TEST_F(MergeInfillLinesPlanTest, ShortLinesOfAnotherKindAreWrittenAsTheyAre)
{
    // The lines have the same lengths and spacing as in the test above, so only their outer wall
    // configuration can keep them from being merged. No middle at y 15.15 may appear, and the
    // first line keeps its own end at y 15.3.
    auto plan = shortLinesThenWall(&PlanWriteFixture::outerWall);
    const std::string text = write(*plan);
    EXPECT_EQ(countOf(text, "Y15.15"), 0u);
    EXPECT_EQ(countOf(text, " X10 Y15.3 E"), 1u) << text;
}

} // namespace
} // namespace plyra::test
