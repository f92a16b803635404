// Tests of combing: legs inside a part, crossings between parts, travels
// through air and the cases where combing gives up.
#include "plan/comb.h"

#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"

#include <gtest/gtest.h>

#include <memory>

namespace plyra
{
namespace
{

// Distances are in micrometres. A 10 mm square from 0 to 10000 gets a comb boundary from 400 to
// 9600, and points pulled inside end up 100 further in, at 500 or 9500. Many coordinates in the
// tests follow from these numbers.
constexpr coord_t boundary_offset = 400;
constexpr coord_t avoid_distance = 625; // inside-to-outside offset 1025: "near" below 2050
constexpr coord_t pull_in = 100;

Polygon rectangle(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    return Polygon({ IntPoint(x0, y0), IntPoint(x1, y0), IntPoint(x1, y1), IntPoint(x0, y1) });
}

Polygon hole(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    // The corners run the opposite way to those of rectangle(). The winding marks this as a hole,
    // so shrinking the part by 400 makes the hole larger: 8000 to 12000 becomes 7600 to 12400.
    return Polygon({ IntPoint(x0, y0), IntPoint(x0, y1), IntPoint(x1, y1), IntPoint(x1, y0) });
}

/*!
 * One layer of a small print: a storage with one extruder and the given
 * outlines, and a comb whose boundary is those outlines shrunk by
 * boundary_offset (as the layer plan makes it).
 */
class CombTest : public testing::Test
{
public:
    // Declared before the storage, which is given a pointer to it, so that the storage is
    // destroyed first.
    MeshGroup meshgroup;
    std::unique_ptr<SliceDataStorage> storage;
    SettingsBase train_settings; // what calc() reads of the current extruder
    Polygons outlines;

    void SetUp() override
    {
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 { "machine_width", "200" }, { "machine_depth", "200" }, { "machine_height", "200" }, { "machine_center_is_zero", "false" },
                 { "layer_height", "0.2" }, { "machine_extruder_count", "1" }, { "prime_tower_type", "nested" }, { "prime_tower_enable", "false" },
                 { "adhesion_type", "skirt" }, { "skirt_brim_extruder_nr", "0" }, { "support_enable", "false" }, { "raft_airgap", "0" },
                 { "layer_0_z_overlap", "0" }, { "raft_base_thickness", "0.3" }, { "raft_interface_thickness", "0.2" },
                 { "raft_interface_layers", "1" }, { "raft_surface_thickness", "0.2" }, { "raft_surface_layers", "2" }, { "raft_skin_thickness", "0" } })
        {
            meshgroup.setSetting(key, value);
        }
        meshgroup.extruders[0] = std::make_unique<ExtruderTrain>(0, &meshgroup);
        // Avoiding parts is a setting of the extruder in the mesh group, while the hop settings
        // below go into the separate object passed to calc(). A test has to change the right one
        // of the two.
        setAvoidOtherParts(false);
        meshgroup.extruders[0]->setSetting("travel_avoid_supports", "false");
        train_settings.setSetting("retraction_hop_enabled", "false");
        train_settings.setSetting("retraction_hop_only_when_collides", "false");
    }

    void setAvoidOtherParts(bool avoid) { meshgroup.extruders[0]->setSetting("travel_avoid_other_parts", avoid ? "true" : "false"); }

    //! The comb of layer 0 over \p layer_outlines.
    std::unique_ptr<Comb> makeComb(const Polygons& layer_outlines, coord_t offset = boundary_offset)
    {
        outlines = layer_outlines;
        // Each call replaces the storage, and the comb is built on it. A test should therefore
        // work with one comb at a time, as an older one was given a storage that no longer exists.
        storage = std::make_unique<SliceDataStorage>(&meshgroup, nullptr);
        storage->layer_count = 1;
        storage->layer_print_outlines = { outlines };
        storage->skirt_brim_lines[0].add(rectangle(-90000, -90000, -89000, -89000)); // marks extruder 0 as used
        // A negative offset shrinks the outlines. Parts narrower than twice the offset vanish from
        // the boundary, though they stay in the storage's outlines.
        const Polygons boundary = outlines.offset(-static_cast<int>(offset));
        return std::make_unique<Comb>(*storage, 0, boundary, boundary, offset, avoid_distance, pull_in);
    }

    // The gap is measured between the outlines. Between the comb boundaries it is 800 wider, 400
    // from each square.
    static Polygons twoSquares(coord_t gap)
    {
        Polygons parts;
        parts.add(rectangle(0, 0, 10000, 10000));
        parts.add(rectangle(10000 + gap, 0, 20000 + gap, 10000));
        return parts;
    }
};

bool legsCross(const CombLegs& legs, const Polygons& polygons)
{
    for (const CombLeg& leg : legs)
    {
        // Starting at 1 skips legs with fewer than two points. The step from one leg's last point
        // to the next leg's first is not tested.
        for (size_t i = 1; i < leg.points.size(); ++i)
        {
            if (PolygonUtils::polygonCollidesWithLineSegment(polygons, leg.points[i - 1], leg.points[i]))
            {
                return true;
            }
        }
    }
    return false;
}

TEST_F(CombTest, TravelWithinTheStraightLimitAppendsNothing)
{
    const auto comb = makeComb(twoSquares(10000));
    CombLegs legs;
    // The travel is 300 by 400, exactly 500 long, so the limit of 500 includes its own value.
    // Success with no legs means that no combed path is needed.
    EXPECT_TRUE(comb->calc(train_settings, IntPoint(2000, 2000), IntPoint(2300, 2400), legs, true, true, 500));
    EXPECT_TRUE(legs.empty());
}

TEST_F(CombTest, TravelWithinOnePartIsOneStraightLegWithoutOutsideBoundaries)
{
    const auto comb = makeComb(twoSquares(10000));
    CombLegs legs;
    // Both points lie more than 100 inside the comb boundary, so neither is moved. The limit of 0
    // keeps the shortcut for short travels out of play, here and in the tests below.
    ASSERT_TRUE(comb->calc(train_settings, IntPoint(2000, 2000), IntPoint(8000, 7000), legs, true, true, 0));
    ASSERT_EQ(legs.size(), 1u);
    ASSERT_EQ(legs[0].points.size(), 2u);
    EXPECT_EQ(legs[0].points[0], IntPoint(2000, 2000));
    EXPECT_EQ(legs[0].points[1], IntPoint(8000, 7000));
    EXPECT_FALSE(legs.through_air);
    // The boundaries outside the parts are worked out on demand, and a travel that stays inside
    // must not cause that work.
    EXPECT_FALSE(comb->outsideBoundariesComputed());
}

TEST_F(CombTest, TravelWithinOnePartGoesAroundItsHole)
{
    Polygons part;
    part.add(rectangle(0, 0, 20000, 20000));
    part.add(hole(8000, 8000, 12000, 12000));
    const auto comb = makeComb(part);
    CombLegs legs;
    // The line at y 10500 would run straight through the hole, so a leg of two points would be
    // wrong.
    ASSERT_TRUE(comb->calc(train_settings, IntPoint(2000, 10500), IntPoint(18000, 10500), legs, true, true, 0));
    ASSERT_EQ(legs.size(), 1u);
    EXPECT_GT(legs[0].points.size(), 2u);
    Polygons grown_hole;
    // The path may run along the boundary's hole at 7600 to 12400. Testing against a hole 100
    // smaller on each side keeps such touching from counting as a crossing.
    grown_hole.add(hole(7700, 7700, 12300, 12300)); // the comb boundary's hole, a little shrunk
    EXPECT_FALSE(legsCross(legs, grown_hole));
}

TEST_F(CombTest, EndPointCloseToTheBoundaryIsMovedInside)
{
    const auto comb = makeComb(twoSquares(10000));
    CombLegs legs;
    // The comb boundary's right edge is at x 9600; the end lies 10 inside it.
    ASSERT_TRUE(comb->calc(train_settings, IntPoint(2000, 5000), IntPoint(9590, 5000), legs, true, true, 0));
    ASSERT_EQ(legs.size(), 1u);
    // 9600 less the pull-in of 100 gives 9500. The leg ends at the moved point, so its last point
    // need not be the end that was asked for.
    EXPECT_EQ(legs[0].points.back(), IntPoint(9500, 5000));
}

TEST_F(CombTest, PointsFlaggedInsideThatCannotBeMovedInsideTravelStraight)
{
    const auto comb = makeComb(twoSquares(10000));
    CombLegs legs;
    // Both points are flagged as inside but lie 5400 from the nearest comb boundary. The call
    // still succeeds and keeps them unchanged.
    ASSERT_TRUE(comb->calc(train_settings, IntPoint(-5000, 5000), IntPoint(-5000, 25000), legs, true, true, 0));
    ASSERT_EQ(legs.size(), 1u);
    ASSERT_EQ(legs[0].points.size(), 2u);
    EXPECT_EQ(legs[0].points[0], IntPoint(-5000, 5000));
    EXPECT_EQ(legs[0].points[1], IntPoint(-5000, 25000));
}

TEST_F(CombTest, LeavingAPartForAFarPointWithoutAvoidingPartsGoesThroughAir)
{
    const auto comb = makeComb(twoSquares(10000));
    CombLegs legs;
    const IntPoint end(5000, 30000);
    // The start is inside and the end is not, so there is no end leg: one leg leads to the
    // crossing point and one goes through the air. The end is 20 mm from the part, far beyond the
    // 2050 that counts as near.
    ASSERT_TRUE(comb->calc(train_settings, IntPoint(5000, 5000), end, legs, true, false, 0));
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_TRUE(legs.through_air);
    // The start leg ends at the crossing point, just inside the comb boundary's top edge at y 9600.
    ASSERT_FALSE(legs[0].points.empty());
    const IntPoint crossing = legs[0].points.back();
    EXPECT_GT(crossing.Y, 9500);
    EXPECT_LT(crossing.Y, 9600);
    ASSERT_EQ(legs[1].points.size(), 2u);
    EXPECT_TRUE(legs[1].cross_boundary);
    EXPECT_EQ(legs[1].points[0], crossing);
    EXPECT_EQ(legs[1].points[1], end);
}

TEST_F(CombTest, NearPartsAreJoinedByOneStraightCrossing)
{
    const auto comb = makeComb(twoSquares(500)); // the crossing points are about 1.4 mm apart
    CombLegs legs;
    // With a gap of 500 the comb boundaries end at 9600 and start again at 10900. Pulled a little
    // inside, the crossing points are below the near distance of 2050, so a direct crossing is
    // taken even with avoiding parts off.
    ASSERT_TRUE(comb->calc(train_settings, IntPoint(5000, 5000), IntPoint(15500, 5000), legs, true, true, 0));
    ASSERT_EQ(legs.size(), 3u);
    EXPECT_TRUE(legs.through_air);
    ASSERT_EQ(legs[1].points.size(), 2u);
    EXPECT_TRUE(legs[1].cross_boundary);
    // Neighbouring legs share their end points, so the three legs form one unbroken travel.
    EXPECT_EQ(legs[1].points[0], legs[0].points.back());
    EXPECT_EQ(legs[1].points[1], legs[2].points.front());
    EXPECT_EQ(legs[2].points.back(), IntPoint(15500, 5000));
}

TEST_F(CombTest, NearPointsOutsideAreOneLegThatCrossesOnlyWhenTheModelIsInTheWay)
{
    Polygons parts = twoSquares(10000);
    // The wall is 500 thick and shrinking takes 400 from each side, so it is gone from the comb
    // boundary. The crossing in the second case can therefore not be found from that boundary.
    parts.add(rectangle(40000, 0, 40500, 10000)); // a thin wall
    const auto comb = makeComb(parts);
    struct Case
    {
        IntPoint from, to;
        bool crosses;
    };
    for (const Case& c : { Case{ IntPoint(25000, -2000), IntPoint(26000, -2000), false }, Case{ IntPoint(39500, 5000), IntPoint(41000, 5000), true } })
    {
        CombLegs legs;
        ASSERT_TRUE(comb->calc(train_settings, c.from, c.to, legs, false, false, 0));
        ASSERT_EQ(legs.size(), 1u);
        EXPECT_TRUE(legs.through_air);
        ASSERT_EQ(legs[0].points.size(), 2u);
        EXPECT_EQ(legs[0].points[0], c.from);
        EXPECT_EQ(legs[0].points[1], c.to);
        EXPECT_EQ(legs[0].cross_boundary, c.crosses);
    }
}

TEST_F(CombTest, HopOnEveryTravelGivesUpOnTravelsThatLeaveTheirPart)
{
    // SetUp() leaves "retraction_hop_only_when_collides" off, so the hop applies to every travel.
    // Leaving the part then returns false, while a travel within one part is still combed.
    train_settings.setSetting("retraction_hop_enabled", "true");
    const auto comb = makeComb(twoSquares(10000));
    CombLegs leaving;
    EXPECT_FALSE(comb->calc(train_settings, IntPoint(5000, 5000), IntPoint(25000, 5000), leaving, true, true, 0));
    CombLegs staying;
    EXPECT_TRUE(comb->calc(train_settings, IntPoint(2000, 5000), IntPoint(8000, 5000), staying, true, true, 0));
}

TEST_F(CombTest, AvoidingOtherPartsTravelsAroundThemThroughTheAir)
{
    // Set before the comb is built and used, since SetUp() turns it off.
    setAvoidOtherParts(true);
    Polygons parts = twoSquares(20000);
    // Stands between the squares across y 5000, so the direct line between the two points would
    // hit it.
    const Polygon obstacle = rectangle(14000, 1000, 16000, 9000);
    parts.add(obstacle);
    const auto comb = makeComb(parts);
    CombLegs legs;
    ASSERT_TRUE(comb->calc(train_settings, IntPoint(5000, 5000), IntPoint(35000, 5000), legs, true, true, 0));
    EXPECT_TRUE(legs.through_air);
    EXPECT_TRUE(comb->outsideBoundariesComputed());
    ASSERT_GE(legs.size(), 3u);
    EXPECT_EQ(legs.back().points.back(), IntPoint(35000, 5000));
    Polygons middle_part;
    middle_part.add(obstacle);
    EXPECT_FALSE(legsCross(legs, middle_part));
}

TEST_F(CombTest, ZeroBoundaryOffsetMeansNoCombing)
{
    EXPECT_FALSE(Comb::canComb(0, avoid_distance));
    // 400 and -400 add up to 0, which is refused just like a boundary offset of 0. An avoid
    // distance of 0 is fine as long as the sum stays above 0.
    EXPECT_FALSE(Comb::canComb(400, -400));
    EXPECT_TRUE(Comb::canComb(400, 0));
    const auto comb = makeComb(twoSquares(10000), 0);
    CombLegs legs;
    EXPECT_FALSE(comb->calc(train_settings, IntPoint(2000, 2000), IntPoint(8000, 8000), legs, true, true, 0));
    // A travel without length is within the limit of 0 and succeeds although combing is off. The
    // length check must therefore come before the check that combing is possible.
    EXPECT_TRUE(comb->calc(train_settings, IntPoint(2000, 2000), IntPoint(2000, 2000), legs, true, true, 0));
}

} // namespace
} // namespace plyra
