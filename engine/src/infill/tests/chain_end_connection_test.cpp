// Tests of the joining of pattern line ends along the outline.
#include "infill/chain_end_connection.h"

#include <gtest/gtest.h>

namespace plyra
{
namespace
{

Polygons square10mm()
{
    Polygons result;
    result.add(Polygon({ IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(0, 10000) }));
    return result;
}

TEST(ChainEndConnection, JoinsNeighbouringLinesButNeverClosesALoop)
{
    // Two horizontal lines across the square. The right side joins them;
    // joining them again on the left would close a loop.
    for (const ConnectorOutput output : { ConnectorOutput::POLYLINE, ConnectorOutput::SEGMENTS })
    {
        // The chains are made anew for each output form, since connectChainEnds records its links
        // in them.
        InfillChains chains;
        chains.add(IntPoint(0, 2000), IntPoint(10000, 2000), 0);
        chains.add(IntPoint(0, 4000), IntPoint(10000, 4000), 1);
        Polygons result;
        connectChainEnds(chains, square10mm(), output, result);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(*result[0], ClipperLib::Path({ IntPoint(10000, 2000), IntPoint(10000, 4000) }));
        // Entry i is the chain joined to that end of chain i, and -1 means unjoined: the second
        // ends, at x = 10000, point at each other, while the first ends on the left stay free.
        EXPECT_EQ(chains.connection1, std::vector<int>({ 1, 0 }));
        EXPECT_EQ(chains.connection0, std::vector<int>({ -1, -1 }));
    }
}

TEST(ChainEndConnection, ConnectorsFollowTheOutlineAroundCorners)
{
    InfillChains chains;
    chains.add(IntPoint(0, 2000), IntPoint(6000, 0), 0);
    chains.add(IntPoint(10000, 7000), IntPoint(3000, 10000), 1);
    Polygons polyline;
    connectChainEnds(chains, square10mm(), ConnectorOutput::POLYLINE, polyline);
    ASSERT_GE(polyline.size(), 1u);
    // The connector leaves the end at (6000, 0), passes the corner (10000, 0) and stops at the end
    // 7000 µm up the right side. Just the first connector is compared, so others may follow it.
    EXPECT_EQ(*polyline[0], ClipperLib::Path({ IntPoint(6000, 0), IntPoint(10000, 0), IntPoint(10000, 7000) }));

    // The same connector as two-point segments.
    InfillChains again;
    again.add(IntPoint(0, 2000), IntPoint(6000, 0), 0);
    again.add(IntPoint(10000, 7000), IntPoint(3000, 10000), 1);
    Polygons segments;
    connectChainEnds(again, square10mm(), ConnectorOutput::SEGMENTS, segments);
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(*segments[0], ClipperLib::Path({ IntPoint(6000, 0), IntPoint(10000, 0) }));
    // The corner is repeated as the start of the second segment, so the two together cover the
    // same path as the polyline.
    EXPECT_EQ(*segments[1], ClipperLib::Path({ IntPoint(10000, 0), IntPoint(10000, 7000) }));
}

TEST(ChainEndConnection, AnEndNextToTheLastConnectorPointReplacesIt)
{
    // The end at (9995, 10000) lies 5 µm from the corner the connector has just reached.
    InfillChains chains;
    chains.add(IntPoint(0, 2000), IntPoint(10000, 2000), 0);
    chains.add(IntPoint(9995, 10000), IntPoint(0, 6000), 1);
    Polygons result;
    connectChainEnds(chains, square10mm(), ConnectorOutput::POLYLINE, result);
    ASSERT_GE(result.size(), 1u);
    // Without the replacement the corner (10000, 10000) would stand between these two points and
    // leave a last stretch of 5 µm.
    EXPECT_EQ(*result[0], ClipperLib::Path({ IntPoint(10000, 2000), IntPoint(9995, 10000) }));
}

TEST(ChainEndConnection, EndsOffTheOutlineAreNeverJoined)
{
    // Matching ends are 1000 µm apart but at least 4000 µm from the outline, so nearness to each
    // other alone does not join them.
    InfillChains chains;
    chains.add(IntPoint(5000, 5000), IntPoint(6000, 5000), 0);
    chains.add(IntPoint(5000, 6000), IntPoint(6000, 6000), 1);
    Polygons result;
    connectChainEnds(chains, square10mm(), ConnectorOutput::POLYLINE, result);
    EXPECT_TRUE(result.empty());
}

} // namespace
} // namespace plyra
