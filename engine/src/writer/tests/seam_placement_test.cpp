// Tests of the seam passes: corners near a seam, z-seam alignment across layers, spiral seams.
#include "writer/seam_placement.h"

#include "testsupport/layer_fixture.h"
#include "storage/slice_data_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace plyra
{
namespace
{

constexpr coord_t wall_width = 400;

//! A closed outer wall through the points, all at the wall width.
ExtrusionLine closedWall(const std::vector<IntPoint>& points, int seam_index = -1)
{
    ExtrusionLine line(0, false);
    line.is_closed = true;
    for (const IntPoint& p : points)
    {
        line.emplace_back(p, wall_width, 0);
    }
    line.seam_index = seam_index;
    return line;
}

//! A counter-clockwise square of side 10 mm at the origin, its edges split every wall width.
std::vector<IntPoint> splitSquare(coord_t x0 = 0, coord_t y0 = 0)
{
    const coord_t side = 10000;
    const coord_t step = wall_width;
    std::vector<IntPoint> points;
    for (coord_t t = 0; t < side; t += step) points.emplace_back(x0 + t, y0);
    for (coord_t t = 0; t < side; t += step) points.emplace_back(x0 + side, y0 + t);
    for (coord_t t = 0; t < side; t += step) points.emplace_back(x0 + side - t, y0 + side);
    for (coord_t t = 0; t < side; t += step) points.emplace_back(x0, y0 + side - t);
    return points;
}

//! A counter-clockwise regular polygon of `count` vertices, the first at angle `start` (radians).
std::vector<IntPoint> circle(coord_t radius, int count, double start)
{
    std::vector<IntPoint> points;
    for (int i = 0; i < count; ++i)
    {
        const double a = start + 2.0 * M_PI * i / count;
        points.emplace_back(std::llround(radius * std::cos(a)), std::llround(radius * std::sin(a)));
    }
    return points;
}

TEST(SeamPlacement, PointAlongWallWalksBothWaysAndInterpolates)
{
    const ExtrusionLine square = closedWall({ { 0, 0 }, { 10000, 0 }, { 10000, 10000 }, { 0, 10000 } });
    struct Case
    {
        int vertex;
        coord_t distance;
        IntPoint expected;
    };
    const Case cases[] = {
        { 0, 0, { 0, 0 } },
        { 0, 2500, { 2500, 0 } },
        { 0, 10000, { 10000, 0 } }, // lands exactly on a vertex
        { 0, 12500, { 10000, 2500 } }, // past a corner
        { 0, -2500, { 0, 2500 } }, // backward through the closing segment
        { 3, 2500, { 0, 7500 } },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SeamPlacement::pointAlongWall(square, c.vertex, c.distance), c.expected) << "vertex " << c.vertex << " distance " << c.distance;
    }
}

TEST(SeamPlacement, SeamMovesToRightAngleCornerWithinOneWallWidth)
{
    // Seam one wall width (one vertex of a 400-micron split) before the corner at (10000, 0).
    std::vector<IntPoint> points;
    for (coord_t x = 0; x < 10000; x += 400) points.emplace_back(x, 0);
    points.emplace_back(10000, 0);
    points.emplace_back(10000, 10000);
    points.emplace_back(0, 10000);
    const ExtrusionLine line = closedWall(points);
    const int corner = static_cast<int>(points.size()) - 3;
    const SeamPlacement::Corner result = SeamPlacement::findCornerNearSeam(line, corner - 1, line.getLength(), wall_width);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.vertex, corner);
    EXPECT_NEAR(result.angle, 90.0, 0.5);

    // Far from every corner on a straight edge: nothing is found.
    const SeamPlacement::Corner straight = SeamPlacement::findCornerNearSeam(line, 10, line.getLength(), wall_width);
    EXPECT_FALSE(straight.found);
}

TEST(SeamPlacement, CornerSearchOnZeroLengthWallEnds)
{
    const ExtrusionLine point_wall = closedWall({ { 500, 500 }, { 500, 500 }, { 500, 500 } });
    const SeamPlacement::Corner result = SeamPlacement::findCornerNearSeam(point_wall, 1, point_wall.getLength(), wall_width);
    EXPECT_FALSE(result.found);
    EXPECT_EQ(SeamPlacement::pointAlongWall(point_wall, 1, 300), IntPoint(500, 500));
}

struct SeamStack : public ::testing::Test
{
    test::LayerPrint print;

    SliceMeshStorage& build(size_t layers)
    {
        print.set("wall_line_width_0", "0.4");
        print.set("z_seam_type", "direction");
        return print.build(layers).meshes[0];
    }

    static void setWall(SliceMeshStorage& mesh, size_t layer_nr, const ExtrusionLine& line)
    {
        SliceLayerPart part;
        part.wall_toolpaths.push_back({ line });
        mesh.layers[layer_nr].parts.push_back(part);
    }

    static const ExtrusionLine& wall(const SliceMeshStorage& mesh, size_t layer_nr)
    {
        return mesh.layers[layer_nr].parts[0].wall_toolpaths[0][0];
    }
};

TEST_F(SeamStack, SeamsOfASquareStackLineUpAtOneCorner)
{
    SliceMeshStorage& mesh = build(4);
    const std::vector<IntPoint> square = splitSquare();
    // Every layer's seam starts one vertex (one wall width) off the corner (10000, 0), on alternating sides.
    const int corner = 25;
    const int seams[] = { 24, 26, 24, 26 };
    for (size_t layer = 0; layer < 4; ++layer)
    {
        setWall(mesh, layer, closedWall(square, seams[layer]));
    }
    SeamPlacement::alignZSeams(mesh);
    for (size_t layer = 0; layer < 4; ++layer)
    {
        EXPECT_EQ(wall(mesh, layer).seam_index, corner) << "layer " << layer;
        ASSERT_EQ(mesh.layers[layer].seam_track.points.size(), 1u);
        EXPECT_EQ(mesh.layers[layer].seam_track.points[0], IntPoint(10000, 0));
    }
}

TEST_F(SeamStack, RoundWallFollowsTheSeamBelow)
{
    // Layer 0: seam at (10000, 0). Layer 1: the same circle turned, seam on vertex 1.
    struct Case
    {
        const char* name;
        double turn; //!< radians
        bool inserts;
        IntPoint expected_seam;
    };
    const double step = 2.0 * M_PI / 64;
    const Case cases[] = {
        // Half a vertex step: no vertex near the projection, a junction is inserted there.
        { "half step", step / 2, true, IntPoint(std::llround(10000 * std::cos(step / 2)), 0) },
        // Vertex 0 within 5 % of a wall width of the projection: that vertex is taken.
        { "tiny turn", 0.0005, false, IntPoint(10000, 5) },
    };
    for (const Case& c : cases)
    {
        test::LayerPrint local;
        local.set("wall_line_width_0", "0.4");
        SliceMeshStorage& mesh = local.build(2).meshes[0];
        setWall(mesh, 0, closedWall(circle(10000, 64, 0.0), 0));
        setWall(mesh, 1, closedWall(circle(10000, 64, c.turn), 1));
        const size_t junctions_before = wall(mesh, 1).size();

        SeamPlacement::alignZSeams(mesh);

        EXPECT_EQ(mesh.layers[0].seam_track.points.at(0), IntPoint(10000, 0)) << c.name;
        const ExtrusionLine& line = wall(mesh, 1);
        EXPECT_EQ(line.size(), junctions_before + (c.inserts ? 1 : 0)) << c.name;
        const IntPoint seam = line[static_cast<size_t>(line.seam_index)].p;
        EXPECT_LE(vSize(seam - c.expected_seam), 2) << c.name;
        EXPECT_EQ(mesh.layers[1].seam_track.points.at(0), seam) << c.name;
    }
}

TEST_F(SeamStack, DistantWallAndUnchosenSeamsAreLeftAlone)
{
    SliceMeshStorage& mesh = build(2);
    const std::vector<IntPoint> round = circle(10000, 64, 0.0);
    setWall(mesh, 0, closedWall(round, 0));
    // Layer 1: one wall far away (more than five wall widths from its box), one without a seam.
    std::vector<IntPoint> far_round;
    for (const IntPoint& p : round) far_round.push_back(p + IntPoint(50000, 0));
    setWall(mesh, 1, closedWall(far_round, 5));
    mesh.layers[1].parts[0].wall_toolpaths[0].push_back(closedWall(round, -1));

    SeamPlacement::alignZSeams(mesh);

    EXPECT_EQ(wall(mesh, 1).seam_index, 5);
    EXPECT_EQ(wall(mesh, 1).size(), far_round.size());
    EXPECT_EQ(mesh.layers[1].parts[0].wall_toolpaths[0][1].seam_index, -1);
    EXPECT_EQ(mesh.layers[1].seam_track.points.size(), 1u);
}

TEST_F(SeamStack, PrePassChoosesNothingForShortestSeams)
{
    print.set("z_seam_type", "shortest");
    print.set("wall_line_width_0", "0.4");
    SliceMeshStorage& mesh = print.build(1).meshes[0];
    setWall(mesh, 0, closedWall(splitSquare()));
    SeamPlacement::precomputeWallSeams(mesh);
    EXPECT_EQ(wall(mesh, 0).seam_index, -1);
}

TEST_F(SeamStack, PrePassStartsTheWallNearTheUserPoint)
{
    print.set("z_seam_type", "direction");
    print.set("z_seam_x", "10");
    print.set("z_seam_y", "10");
    print.set("wall_line_width_0", "0.4");
    SliceMeshStorage& mesh = print.build(1).meshes[0];
    ASSERT_EQ(mesh.z_seam_type, EZSeamType::DIRECTION);
    setWall(mesh, 0, closedWall(splitSquare()));
    SeamPlacement::precomputeWallSeams(mesh);
    ASSERT_GE(wall(mesh, 0).seam_index, 0);
    EXPECT_EQ(wall(mesh, 0)[static_cast<size_t>(wall(mesh, 0).seam_index)].p, IntPoint(10000, 10000));
}

TEST(SpiralSeams, FirstLayerNearestOriginThenCloseVertexTakenDirectly)
{
    test::LayerPrint print;
    print.set("meshfix_maximum_resolution", "0.05");
    SliceDataStorage& storage = print.build(2);
    SliceMeshStorage& mesh = storage.meshes[0];
    for (size_t layer = 0; layer < 2; ++layer)
    {
        SliceLayerPart part;
        Polygons spiral;
        // Layer 1 is shifted by 30 microns: its vertex near the last seam lies within the resolution.
        const coord_t shift = layer == 0 ? 0 : 30;
        spiral.add(Polygon({ IntPoint(1000 + shift, 1000), IntPoint(11000 + shift, 1000), IntPoint(11000 + shift, 11000), IntPoint(1000 + shift, 11000) }));
        part.spiral_wall = spiral;
        mesh.layers[layer].parts.push_back(part);
    }
    SeamPlacement::findSpiralSeams(storage, { { 0 }, { 0 } }, { { 0 } }, 2);
    ASSERT_EQ(storage.spiral_seam_index_per_layer.size(), 2u);
    EXPECT_EQ(storage.spiral_seam_index_per_layer[0], 0); // (1000, 1000) is nearest the origin
    EXPECT_EQ(storage.spiral_seam_index_per_layer[1], 0);
    EXPECT_EQ(storage.spiral_wall_per_layer[1], &mesh.layers[1].parts[0].spiral_wall);
}

} // namespace
} // namespace plyra
