// Tests of the cubic subdivision octree: its steps, where it subdivides, its lines and their joining.
#include "infill/sub_div_cube.h"
#include "layers/fff_polygon_generator.h"
#include "utils/time_keeper.h"
#include "testsupport/layer_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plyra::test
{
namespace
{

/*!
 * Meshes whose every layer holds one square part with two walls 400 µm
 * apart; the octree reads the inner one. Settings go on before build().
 */
struct CubicPrint
{
    LayerPrint print;

    // Settings are strings in mm. A line distance of 10 mm gives smallest cubes with a side of 20
    // mm, and layers of 0.2 mm make a mesh of 100 layers 20 mm tall; the expected numbers below
    // rest on both.
    explicit CubicPrint(int mesh_count = 1) : print(mesh_count)
    {
        print.set("machine_width", "300");
        print.set("machine_depth", "300");
        print.set("machine_height", "300");
        print.set("layer_height", "0.2");
        print.set("sub_div_rad_add", "0.4");
        print.set("infill_angles", "[]");
        print.set("infill_line_distance", "10");
    }

    void set(const std::string& key, const std::string& value)
    {
        print.set(key, value);
    }

    void setMesh(size_t mesh_idx, const std::string& key, const std::string& value)
    {
        print.print.group.meshes[mesh_idx].setSetting(key, value);
    }

    SliceDataStorage& build(size_t layer_count, const Polygons& outline)
    {
        // The reference leads to storage kept outside this function, so the CubicPrint has to stay
        // alive while a test uses it.
        SliceDataStorage& storage = print.build(layer_count);
        for (SliceMeshStorage& mesh : storage.meshes)
        {
            for (SliceLayer& layer : mesh.layers)
            {
                layer.parts.push_back(makePart(outline));
                // Walls run 200 and 600 µm inside the outline. For an outline starting at x = 0
                // the octree thus measures to x = 600, a value the distance tests below count on.
                layer.parts.back().insets = { outline.offset(-200), outline.offset(-600) };
            }
        }
        return storage;
    }
};

//! Tables with the given cube sides (smallest first) and no infill rotation.
std::shared_ptr<SubDivCube::Tables> plainTables(std::initializer_list<coord_t> sides)
{
    // Building the tables by hand lets a test construct one cube of a chosen depth directly,
    // without going through precomputeOctree() and its machine-sized root.
    auto tables = std::make_shared<SubDivCube::Tables>();
    for (const coord_t side : sides)
    {
        // The position in the list is the recursion depth: entry 0 describes the smallest cubes,
        // so the sides must be passed in ascending order.
        SubDivCube::CubeProperties properties;
        properties.side_length = side;
        // √3 × side is the diagonal through the cube, which is its height when it stands on a
        // corner; √2 × side is the diagonal of a face. The casts cut off the fraction, so a side
        // of 20000 gives 34641 and 28284.
        properties.height = static_cast<coord_t>(side * std::sqrt(3.0));
        properties.square_height = static_cast<coord_t>(side * std::sqrt(2.0));
        // The factors are 1/√3 and 1/√6. For a side of 20000 they give 11547 and 8164, the same
        // values the octree test expects from precomputeOctree().
        properties.max_draw_z_diff = static_cast<coord_t>(side * 0.5773502691896257);
        properties.max_line_offset = static_cast<coord_t>(side * 0.408248290463863);
        tables->cube_properties_per_recursion_step.push_back(properties);
    }
    // Standing on a corner, not turned about Z.
    tables->rotation_3d = { { { -0.7071067811865476, 0.7071067811865476, 0.0 },
                              { -0.408248290463863, -0.408248290463863, 0.816496580927726 },
                              { 0.5773502691896257, 0.5773502691896257, 0.5773502691896257 } } };
    return tables;
}

TEST(SubDivCubeOctree, StepsDoubleFromTwiceTheLineDistanceToTheMachineReach)
{
    CubicPrint print;
    SliceDataStorage& storage = print.build(20, rectangle(0, 0, 40000, 40000));
    SliceMeshStorage& mesh = storage.meshes[0];
    SubDivCube::precomputeOctree(mesh, IntPoint(20000, 20000));
    ASSERT_NE(mesh.subdiv_cube_root, nullptr);

    // Reach f = ⌊√(300² + 150² + 150²) mm⌋ = 367423 µm; sides 20 mm doubling while below 4f.
    const auto& steps = mesh.subdiv_cube_root->getTables().cube_properties_per_recursion_step;
    // The sides are 20, 40, 80, 160, 320, 640 and 1280 mm. The limit 4f is about 1470 mm, so 1280
    // mm still gets in and 2560 mm does not.
    ASSERT_EQ(steps.size(), 7u);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        EXPECT_EQ(steps[i].side_length, coord_t(20000) << i);
    }
    EXPECT_EQ(steps[0].height, 34641);
    EXPECT_EQ(steps[0].square_height, 28284);
    EXPECT_EQ(steps[0].max_draw_z_diff, 11547);
    // The exact value is 8164.97; lengths are cut off and not rounded.
    EXPECT_EQ(steps[0].max_line_offset, 8164);
    // The root uses the last, largest step, so its depth is the number of steps minus one.
    EXPECT_EQ(mesh.subdiv_cube_root->getDepth(), 6);
    // Only X and Y of the centre are given by the caller; its height is 0, the level of the build
    // plate.
    EXPECT_EQ(mesh.subdiv_cube_root->getCenter(), Point3(20000, 20000, 0));
    EXPECT_EQ(mesh.subdiv_cube_root->getTables().radius_addition, 400);
}

TEST(SubDivCubeOctree, TheInfillAngleTurnsTheLinesAndDefaultsToAFractionOfADegree)
{
    // Only the first angle of the list counts: 60 has no effect. The empty list gives 0.785, which
    // goes through the same division by 180 as the 30 and so is in degrees, a turn of less than
    // one degree.
    for (const auto& [angles, degrees] : { std::pair<const char*, double>{ "[]", 0.7853981633974483 }, { "[30, 60]", 30.0 } })
    {
        SCOPED_TRACE(angles);
        CubicPrint print;
        print.set("infill_angles", angles);
        SliceDataStorage& storage = print.build(5, rectangle(0, 0, 20000, 20000));
        SubDivCube::precomputeOctree(storage.meshes[0], IntPoint(0, 0));
        const PointMatrix& rotation = storage.meshes[0].subdiv_cube_root->getTables().rotation_matrix;
        EXPECT_DOUBLE_EQ(rotation.matrix[0], std::cos(degrees / 180.0 * M_PI));
        EXPECT_DOUBLE_EQ(rotation.matrix[2], std::sin(degrees / 180.0 * M_PI));
    }
}

TEST(SubDivCubeOctree, NoLineDistanceMeansNoStepsAndNoLines)
{
    CubicPrint print;
    print.set("infill_line_distance", "0");
    SliceDataStorage& storage = print.build(10, rectangle(0, 0, 20000, 20000));
    // A root is still made, so the lines can be asked for without a check for null first.
    SubDivCube::precomputeOctree(storage.meshes[0], IntPoint(10000, 10000));
    const SubDivCube& root = *storage.meshes[0].subdiv_cube_root;
    // Zero steps minus one: a depth of -1 marks a root that has no entry in the tables, and its
    // properties must not be looked up.
    EXPECT_EQ(root.getDepth(), -1);
    for (const auto& child : root.getChildren())
    {
        EXPECT_EQ(child, nullptr);
    }
    // Below, at and above the root's centre height of 0.
    for (const coord_t z : { coord_t(-1000), coord_t(0), coord_t(1000) })
    {
        Polygons lines;
        root.generateLinesAtZ(z, lines);
        EXPECT_TRUE(lines.empty());
    }
}

TEST(SubDivCubeOctree, CubesAreSmallestNearTheWalls)
{
    CubicPrint print;
    // The smallest cubes get a side of 6 mm, small enough beside the 60 mm part for several sizes
    // to appear in one layer.
    print.set("infill_line_distance", "3");
    const Polygons outline = rectangle(0, 0, 60000, 60000);
    SliceDataStorage& storage = print.build(100, outline);
    SubDivCube::precomputeOctree(storage.meshes[0], IntPoint(30000, 30000));

    // Half the height of the 20 mm mesh, far from its bottom and top, where small cubes are needed
    // as well and would blur the difference.
    Polygons lines;
    storage.meshes[0].subdiv_cube_root->generateLinesAtZ(10000, lines);
    // The octree covers the reach of the machine, so its lines run beyond the part and are clipped
    // before they are measured.
    const Polygons inside = outline.intersectionPolyLines(lines, false);
    ASSERT_GT(inside.size(), 20u);
    // Lines that cross the part's middle come from larger cubes than those near its walls.
    coord_t longest_near_wall = 0;
    coord_t longest_in_middle = 0;
    for (ConstPolygonRef line : inside)
    {
        ASSERT_EQ(line.size(), 2u);
        const IntPoint mid = (line[0] + line[1]) / 2;
        // A line is sorted by its midpoint: the distance to the closest of the four sides decides
        // whether it counts as near a wall, with the limit at 3 mm.
        const coord_t wall_distance = std::min({ mid.X, mid.Y, 60000 - mid.X, 60000 - mid.Y });
        const coord_t length = vSize(line[1] - line[0]);
        (wall_distance < 3000 ? longest_near_wall : longest_in_middle) = std::max(wall_distance < 3000 ? longest_near_wall : longest_in_middle, length);
    }
    EXPECT_GT(longest_in_middle, longest_near_wall);
}

TEST(SubDivCubeLines, ACubeDrawsItsLongestLinesAtItsCentreHeightAndNoneFromTheDrawDistance)
{
    CubicPrint print;
    SliceDataStorage& storage = print.build(1, rectangle(0, 0, 1000, 1000));
    const auto tables = plainTables({ 20000 });
    // Depth 0 has no children, so each line found comes from this cube alone.
    const SubDivCube cube(storage.meshes[0], Point3(0, 0, 5000), 0, tables);
    const SubDivCube::CubeProperties& properties = tables->cube_properties_per_recursion_step[0];

    Polygons centre;
    cube.generateLinesAtZ(5000, centre);
    // One line for each of the three directions in which the faces of a cube standing on a corner
    // are cut.
    ASSERT_EQ(centre.size(), 3u);
    for (ConstPolygonRef line : centre)
    {
        // End points are whole microns after the rotation, hence the 2 µm of play around 28284.
        EXPECT_NEAR(vSize(line[1] - line[0]), properties.square_height, 2);
    }

    Polygons lower;
    // At half the draw distance, 5773 µm below the centre, the lines must have shrunk clearly: to
    // less than 3/4 of 28284, which is 21213.
    cube.generateLinesAtZ(5000 - properties.max_draw_z_diff / 2, lower);
    ASSERT_EQ(lower.size(), 3u);
    EXPECT_LT(vSize(lower[0][1] - lower[0][0]), properties.square_height * 3 / 4);

    // The draw distance itself is already outside the range, both above and below the centre, so a
    // comparison that includes it would fail here.
    for (const coord_t z : { 5000 + properties.max_draw_z_diff, 5000 - properties.max_draw_z_diff, coord_t(100000) })
    {
        Polygons none;
        cube.generateLinesAtZ(z, none);
        EXPECT_TRUE(none.empty()) << z;
    }
}

TEST(SubDivCubeLines, ChildrenDrawWhereTheirParentNoLongerDoes)
{
    // The mesh is 20 mm tall. The parent's top child, √3 × side / 4 = 8660 µm
    // above it, reaches past the mesh's top and is needed; it draws at a
    // height beyond the parent's draw distance but within its half height.
    CubicPrint print;
    SliceDataStorage& storage = print.build(100, rectangle(-50000, -50000, 50000, 50000));
    // Two steps are the least that give a cube of depth 1 children to build.
    const auto tables = plainTables({ 10000, 20000 });
    const SubDivCube parent(storage.meshes[0], Point3(0, 0, 12000), 1, tables);
    ASSERT_NE(parent.getChildren()[0], nullptr);
    // The centre moves up by √3 × 20000 / 4 = 8660, from 12000 to 20660.
    EXPECT_EQ(parent.getChildren()[0]->getCenter().z, 20660);

    const SubDivCube::CubeProperties& big = tables->cube_properties_per_recursion_step[1];
    const coord_t z = 25000;
    // The height is 13000 above the parent's centre: past its draw distance of 11547, but within
    // its half height of 17320, so it draws nothing itself and still has to ask its children.
    ASSERT_GE(z - 12000, big.max_draw_z_diff);
    ASSERT_LE(z - 12000, big.height / 2);
    Polygons lines;
    parent.generateLinesAtZ(z, lines);
    // All three lines belong to the top child, whose centre is 4340 away and whose draw distance
    // is 5773. The next children sit near 14886, too far below to reach this height.
    EXPECT_EQ(lines.size(), 3u);
}

TEST(SubDivCubeChildren, AChildIsNeededOnlyNearWallsOrWhereTheMeshEnds)
{
    CubicPrint print;
    SliceDataStorage& storage = print.build(100, rectangle(0, 0, 100000, 100000)); // 20 mm tall
    const SliceMeshStorage& mesh = storage.meshes[0];
    struct Case
    {
        Point3 centre;
        coord_t radius;
        bool needed;
    };
    // The sphere has to touch the inner wall or leave the mesh's height. In the second case the
    // wall is 1500 - 600 = 900 away, less than the radius of 2000; in the third the sphere goes
    // down to -1500; in the fourth it goes up to 21500 in a mesh 20000 tall.
    const Case cases[] = {
        { Point3(50000, 50000, 10000), 2000, false }, // deep inside on every tested layer
        { Point3(1500, 50000, 10000), 2000, true }, // the sphere reaches the inner wall at x = 600
        { Point3(50000, 50000, 500), 2000, true }, // reaches below the first layer
        { Point3(50000, 50000, 19500), 2000, true }, // reaches above the last layer
        { Point3(-50000, 50000, 10000), 2000, false }, // outside, far from the walls
        { Point3(50000, 50000, 10000), 0, false }, // a sphere without size reaches nothing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.centre.x);
        SCOPED_TRACE(c.centre.z);
        EXPECT_EQ(SubDivCube::childIsNeeded(mesh, c.centre, c.radius), c.needed);
    }
}

TEST(SubDivCubeChildren, DistanceToMeshMeasuresToTheInnerWall)
{
    CubicPrint print;
    SliceDataStorage& storage = print.build(10, rectangle(0, 0, 10000, 10000));
    const SliceMeshStorage& mesh = storage.meshes[0];
    // A squared distance cannot be negative, so -7 shows whether the function wrote to it.
    coord_t distance2 = -7;
    // The result is 2 for a layer that does not exist, 1 for a point inside and 0 for one outside.
    // With 2 the distance is left as it was, so a caller must look at the result before using it.
    EXPECT_EQ(SubDivCube::distanceToMesh(mesh, -1, IntPoint(5000, 5000), distance2), 2);
    // Ten layers are numbered 0 to 9, so 10 is the first one past the end.
    EXPECT_EQ(SubDivCube::distanceToMesh(mesh, 10, IntPoint(5000, 5000), distance2), 2);
    EXPECT_EQ(distance2, -7);
    EXPECT_EQ(SubDivCube::distanceToMesh(mesh, 3, IntPoint(2000, 5000), distance2), 1);
    // The distance comes back squared, in µm²: 2000 - 600 = 1400 from inside, and 600 + 1000 =
    // 1600 from outside below.
    EXPECT_EQ(distance2, 1400 * 1400); // the second wall runs at x = 600
    EXPECT_EQ(SubDivCube::distanceToMesh(mesh, 3, IntPoint(-1000, 5000), distance2), 0);
    EXPECT_EQ(distance2, 1600 * 1600);
}

TEST(SubDivCubeMerging, LineEndsWithinNineMicronsJoinAndTenApartDoNot)
{
    struct Case
    {
        const char* what;
        IntPoint from;
        IntPoint to;
        size_t lines_after;
    };
    // The group holds (0, 0) → (1000, 0).
    const Case cases[] = {
        { "after its end, 9 µm off in X and Y", IntPoint(1009, 9), IntPoint(2000, 0), 1 },
        { "after its end, 10 µm off in X", IntPoint(1010, 0), IntPoint(2000, 0), 2 },
        { "after its end, 10 µm off in Y", IntPoint(1000, 10), IntPoint(2000, 0), 2 },
        { "before its start, 9 µm off", IntPoint(-1000, 0), IntPoint(-9, -9), 1 },
        { "before its start, 10 µm off", IntPoint(-1000, 0), IntPoint(-10, 0), 2 },
    };
    // X and Y are compared separately: an end 9 µm off in both is 12.7 µm away and still joins,
    // while 10 µm in a single axis is enough to keep the lines apart.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Polygons group;
        group.add(Polygon({ IntPoint(0, 0), IntPoint(1000, 0) }));
        SubDivCube::addLineMerging(group, c.from, c.to);
        EXPECT_EQ(group.size(), c.lines_after);
        if (c.lines_after == 1)
        {
            // A joined line keeps its two outer ends, and the ends that met disappear: (0, 0) →
            // (1000, 0) and (1009, 9) → (2000, 0) become (0, 0) → (2000, 0).
            const bool appended = c.to == IntPoint(2000, 0);
            EXPECT_EQ(group[0][0], appended ? IntPoint(0, 0) : c.from);
            EXPECT_EQ(group[0][1], appended ? c.to : IntPoint(1000, 0));
        }
    }
}

TEST(SubDivCubeMerging, APieceBetweenTwoLinesJoinsAllThree)
{
    Polygons group;
    group.add(Polygon({ IntPoint(0, 0), IntPoint(1000, 0) }));
    // It stands between the two lines to be joined in the list, and its ends are 500 µm or more
    // from theirs, so removing the wrong entry would show.
    group.add(Polygon({ IntPoint(5000, 0), IntPoint(3000, 0) })); // unrelated
    group.add(Polygon({ IntPoint(2000, 0), IntPoint(2500, 0) }));
    SubDivCube::addLineMerging(group, IntPoint(1001, 0), IntPoint(1999, 0));
    ASSERT_EQ(group.size(), 2u);
    // The new piece meets the first line at 1000 and the third at 2000, each within 1 µm. The
    // joined line now has index 1, though its first part had index 0: positions in the group do
    // not survive a merge.
    EXPECT_EQ(*group[1], ClipperLib::Path({ IntPoint(0, 0), IntPoint(2500, 0) }));
}

/*!
 * Boxes of 50 × 50 × 12 mm sliced through the slicing and layer stages with
 * cubic subdivision infill; the second box, when there is one, has its own
 * line distance and angle.
 */
std::unique_ptr<SliceDataStorage> sliceCubicBoxes(SlicingPrint& print, bool second_box)
{
    // The general settings come first, so that the values below replace them where both name the
    // same key.
    setLayerSettings(print.group);
    // Two walls are needed because the octree measures to the second one; without top and bottom
    // layers no skin takes the place of the infill.
    const std::map<std::string, std::string> values = {
        { "machine_width", "300" }, { "machine_depth", "300" }, { "machine_height", "300" }, { "layer_height", "0.2" },
        { "sub_div_rad_add", "0.4" }, { "infill_angles", "[]" }, { "infill_pattern", "cubicsubdiv" }, { "infill_line_distance", "10" },
        { "infill_offset_x", "0" }, { "infill_offset_y", "0" }, { "wall_line_count", "2" }, { "top_layers", "0" }, { "bottom_layers", "0" }, { "initial_bottom_layers", "0" },
    };
    for (const auto& [key, value] : values)
    {
        print.group.setSetting(key, value);
    }
    print.addBox(Point3(0, 0, 0), Point3(50000, 50000, 12000));
    if (second_box)
    {
        Mesh& other = print.addBox(Point3(100000, 0, 0), Point3(150000, 50000, 12000));
        // Set on the mesh and not on the group, so the first box keeps the line distance of 10 mm
        // and the empty angle list.
        other.setSetting("infill_line_distance", "3");
        other.setSetting("infill_angles", "[45]");
    }
    // Called once all settings are in place, before the slicing reads them.
    print.group.extruders[0]->cacheSettings();
    // The storage is given a pointer to the caller's group, which is why the print comes in by
    // reference: it has to outlive the returned storage.
    auto storage = std::make_unique<SliceDataStorage>(&print.group, nullptr);
    FffPolygonGenerator generator(&print.group);
    TimeKeeper time_keeper;
    // ASSERT_TRUE would not compile here, since it returns without a value and this function has
    // to return one.
    EXPECT_TRUE(generator.sliceMeshes(&print.group, time_keeper, *storage));
    // The octrees are made during this step from the sliced walls; the test below never calls
    // precomputeOctree() itself.
    generator.processSlicedLayers(*storage, time_keeper);
    return storage;
}

TEST(SubDivCubeOctree, TwoMeshesSlicedTogetherKeepTheirOwnStepsAndLines)
{
    // Each print is declared before the storage made from it, so it is destroyed after it.
    SlicingPrint alone_print;
    const std::unique_ptr<SliceDataStorage> alone = sliceCubicBoxes(alone_print, false);
    SlicingPrint both_print;
    const std::unique_ptr<SliceDataStorage> both = sliceCubicBoxes(both_print, true);
    ASSERT_EQ(alone->meshes.size(), 1U);
    ASSERT_EQ(both->meshes.size(), 2U);
    const SliceMeshStorage& first = both->meshes[0];
    const SliceMeshStorage& second = both->meshes[1];
    // The roots are dereferenced from here on, so a missing one has to end the test.
    ASSERT_TRUE(alone->meshes[0].subdiv_cube_root && first.subdiv_cube_root && second.subdiv_cube_root);

    // Each octree steps from twice its own mesh's line distance.
    EXPECT_EQ(first.subdiv_cube_root->getTables().cube_properties_per_recursion_step.front().side_length, 20000);
    EXPECT_EQ(second.subdiv_cube_root->getTables().cube_properties_per_recursion_step.front().side_length, 6000);

    // The first box's lines are those it gets when sliced alone, at every height.
    for (const coord_t z : { coord_t(1000), coord_t(6000), coord_t(11000) })
    {
        SCOPED_TRACE("z " + std::to_string(z));
        Polygons expected;
        alone->meshes[0].subdiv_cube_root->generateLinesAtZ(z, expected);
        Polygons lines;
        first.subdiv_cube_root->generateLinesAtZ(z, lines);
        // Two empty results would be equal as well, so there must be lines to compare.
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            // Points are compared exactly and in order: neither the other mesh's steps nor its
            // angle of 45 may leak into this octree.
            EXPECT_EQ(*lines[i], *expected[i]);
        }
        Polygons second_lines;
        second.subdiv_cube_root->generateLinesAtZ(z, second_lines);
        EXPECT_GT(second_lines.size(), lines.size()) << "the denser box draws more lines";
    }
}

TEST(SubDivCubeOctree, AnOctreeBeyondItsCubeBudgetIsDropped)
{
    CubicPrint print;
    print.set("infill_line_distance", "2");
    SliceDataStorage& storage = print.build(50, rectangle(0, 0, 40000, 40000));
    SliceMeshStorage& mesh = storage.meshes[0];
    // This run, with the default budget, finds out how many cubes the tree takes, so the test
    // holds no fixed number that would change with the subdivision.
    SubDivCube::precomputeOctree(mesh, IntPoint(20000, 20000));
    ASSERT_NE(mesh.subdiv_cube_root, nullptr);
    const size_t needed = mesh.subdiv_cube_root->getTables().cubes_built;
    ASSERT_GT(needed, 10u);

    // One cube short drops the whole tree and not just the last cube. The root from the earlier
    // run is gone too, so users of the mesh must expect null.
    SubDivCube::precomputeOctree(mesh, IntPoint(20000, 20000), needed - 1);
    EXPECT_EQ(mesh.subdiv_cube_root, nullptr);
    // The budget is inclusive: a tree of exactly that many cubes is kept, and the count starts
    // again from zero with each call.
    SubDivCube::precomputeOctree(mesh, IntPoint(20000, 20000), needed);
    ASSERT_NE(mesh.subdiv_cube_root, nullptr);
    EXPECT_EQ(mesh.subdiv_cube_root->getTables().cubes_built, needed);
}

} // namespace
} // namespace plyra::test
