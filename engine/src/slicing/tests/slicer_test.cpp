// Tests of the slicer: layer planes, cutting faces, joining segments into
// outlines and the slicer's own rules across layers, on boxes and real models.
#include "testsupport/models.h"
#include "slicing/slicer.h"
#include "testsupport/slicing_fixture.h"
#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace plyra::test
{
namespace
{

/*!
 * Appends the polyline through points as a chain of segments of consecutive
 * faces (first_face, first_face + 1, ...); the last one leads nowhere.
 */
void addChain(SlicerLayer& layer, const std::vector<IntPoint>& points, int first_face)
{
    for (size_t k = 0; k + 1 < points.size(); ++k)
    {
        SlicerSegment segment;
        segment.start = points[k];
        segment.end = points[k + 1];
        segment.face_index = first_face + static_cast<int>(k);
        segment.end_other_face_index = k + 2 < points.size() ? segment.face_index + 1 : -1;
        layer.face_idx_to_segment_idx[segment.face_index] = static_cast<int>(layer.segments.size());
        layer.segments.push_back(segment);
    }
}

struct LayerFixture
{
    SlicingPrint print;
    Mesh& mesh = print.newMesh();
    SlicerLayer layer;

    void make(const char* surface_mode = "normal", bool keep_open = false)
    {
        mesh.setSetting("magic_mesh_surface_mode", surface_mode);
        layer.makePolygons(&mesh, keep_open, false, false);
    }
};

TEST(Slicer, LayerPlanesSitWhereTheSlicingToleranceSays)
{
    const struct
    {
        int initial, normal, count;
        ESlicingTolerance tolerance;
        std::vector<int> planes;
    } cases[] = {
        { 300, 200, 3, ESlicingTolerance::MIDDLE, { 150, 400, 600 } },
        { 300, 200, 3, ESlicingTolerance::INCLUSIVE, { 0, 300, 500 } },
        { 300, 200, 3, ESlicingTolerance::EXCLUSIVE, { 100, 300, 500 } },
        { 100, 200, 2, ESlicingTolerance::EXCLUSIVE, { 0, 100 } },
        { 301, 201, 2, ESlicingTolerance::MIDDLE, { 150, 401 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.planes[0]);
        EXPECT_EQ(Slicer::layerPlaneHeights(c.initial, c.normal, c.count, c.tolerance), c.planes);
    }
    // Far above the 32-bit range the planes are held at its top instead of wrapping.
    const std::vector<int> high = Slicer::layerPlaneHeights(2000000000, 2000000000, 3, ESlicingTolerance::INCLUSIVE);
    EXPECT_EQ(high.back(), std::numeric_limits<int>::max());
}

TEST(Slicer, AVertexOnAPlaneCountsAsOneMicronAboveUnlessTheToleranceIsInclusive)
{
    SlicingPrint print;
    Mesh& mesh = print.newMesh();
    mesh.addFace(Point3(0, 0, 0), Point3(1000, 0, 400), Point3(0, 1000, 800));
    mesh.addFace(Point3(0, 0, 400), Point3(1000, 0, 400), Point3(0, 1000, 400)); // flat, in the plane
    mesh.finish();

    SlicerSegment segment;
    ASSERT_TRUE(Slicer::sliceFace(mesh, 0, 400, false, segment));
    EXPECT_EQ(segment.end_vertex, nullptr);
    EXPECT_EQ(segment.end, IntPoint(997, 0)); // on the edge to the lifted corner, short of it
    EXPECT_EQ(segment.start, IntPoint(0, 500));

    ASSERT_TRUE(Slicer::sliceFace(mesh, 0, 400, true, segment));
    ASSERT_NE(segment.end_vertex, nullptr);
    EXPECT_EQ(segment.end_vertex->p, Point3(1000, 0, 400));
    EXPECT_LE(vSize(segment.end - IntPoint(1000, 0)), 2); // the crossing's rounding stops just short

    EXPECT_FALSE(Slicer::sliceFace(mesh, 1, 400, false, segment));
    EXPECT_FALSE(Slicer::sliceFace(mesh, 1, 400, true, segment));
}

TEST(SlicerLayer, PiecesFifteenMicronsApartCloseInTheFirstPass)
{
    // Surface mode skips the second (10 mm) pass: only the 20 micron pass can close it.
    LayerFixture fixture;
    addChain(fixture.layer, { { 0, 0 }, { 10000, 0 }, { 10000, 10000 } }, 0);
    addChain(fixture.layer, { { 10000, 10015 }, { 0, 10000 }, { 0, 15 } }, 10);
    fixture.make("surface");
    ASSERT_EQ(fixture.layer.polygons.size(), 1u);
    EXPECT_TRUE(fixture.layer.open_polylines.empty());
    EXPECT_NEAR(std::fabs(areaMm2(fixture.layer.polygons)), 100.0, 0.5);
    EXPECT_TRUE(fixture.layer.segments.empty());
}

TEST(SlicerLayer, PiecesMeetingEndToEndCloseOnlyInTheSecondPass)
{
    for (const char* mode : { "normal", "surface", "both" })
    {
        SCOPED_TRACE(mode);
        LayerFixture fixture;
        addChain(fixture.layer, { { 0, 0 }, { 10000, 0 }, { 10000, 10000 } }, 0);
        addChain(fixture.layer, { { 0, 0 }, { 0, 10000 }, { 10000, 10000 } }, 10);
        fixture.make(mode);
        if (std::string(mode) == "normal")
        {
            ASSERT_EQ(fixture.layer.polygons.size(), 1u);
            EXPECT_EQ(fixture.layer.polygons[0].size(), 4u); // the repeated corners are gone
            EXPECT_NEAR(std::fabs(areaMm2(fixture.layer.polygons)), 100.0, 1e-9);
            EXPECT_TRUE(fixture.layer.open_polylines.empty());
        }
        else
        {
            EXPECT_TRUE(fixture.layer.polygons.empty());
            EXPECT_EQ(fixture.layer.open_polylines.size(), 2u);
        }
    }
}

TEST(SlicerLayer, APolylineWithEndsFiveMillimetresApartClosesOnItself)
{
    LayerFixture fixture;
    addChain(fixture.layer, { { 0, 0 }, { 10000, 0 }, { 10000, 10000 }, { 0, 10000 }, { 0, 5000 } }, 0);
    fixture.make();
    ASSERT_EQ(fixture.layer.polygons.size(), 1u);
    EXPECT_TRUE(fixture.layer.open_polylines.empty());
}

// Past the 10 mm stitch, an outline open most of the way round is closed
// across its gap; a sheet whose gap would be closed across the sheet itself
// (a spiral) encloses nothing and stays open.
TEST(SlicerLayer, AWideGapIsClosedOnlyWhereTheClosingEdgeCrossesNothing)
{
    const std::vector<IntPoint> c_shape{ { 20000, 0 }, { 40000, 0 }, { 40000, 40000 }, { 0, 40000 }, { 0, 0 } }; // 20 mm gap, 140 mm long
    std::vector<IntPoint> spiral;
    for (int step = 0; step <= 64; ++step)
    {
        const double angle = step * M_PI / 16; // two turns, the radius growing from 5 to 30 mm
        const double radius = 5000 + 25000 * step / 64.0;
        spiral.emplace_back(static_cast<coord_t>(radius * std::cos(angle)), static_cast<coord_t>(radius * std::sin(angle)));
    }
    for (const auto& [name, points, closes] : { std::tuple{ "C", c_shape, true }, std::tuple{ "spiral", spiral, false } })
    {
        SCOPED_TRACE(name);
        LayerFixture fixture;
        addChain(fixture.layer, points, 0);
        fixture.make();
        EXPECT_EQ(fixture.layer.polygons.size(), closes ? 1u : 0u);
        EXPECT_EQ(fixture.layer.open_polylines.size(), closes ? 0u : 1u);
    }
}

TEST(SlicerLayer, KeptOpenPolylinesAreBothOutlinesAndPolylines)
{
    LayerFixture fixture;
    addChain(fixture.layer, { { 0, 0 }, { 50000, 0 }, { 50000, 50000 } }, 0); // ends 70 mm apart
    fixture.make("normal", true);
    EXPECT_EQ(fixture.layer.polygons.size(), 1u);
    EXPECT_EQ(fixture.layer.open_polylines.size(), 1u);

    LayerFixture dropped;
    addChain(dropped.layer, { { 0, 0 }, { 50000, 0 }, { 50000, 50000 } }, 0);
    dropped.make("normal", false);
    EXPECT_TRUE(dropped.layer.polygons.empty());
    EXPECT_EQ(dropped.layer.open_polylines.size(), 1u);
}

TEST(SlicerLayer, OutlinesShorterThanOneMillimetreAreDropped)
{
    // Perimeters of 300 + 200 + 299 + 200 (truncated) = 999 and 1000 microns.
    LayerFixture fixture;
    addChain(fixture.layer, { { 0, 0 }, { 300, 0 }, { 300, 200 }, { 1, 200 }, { 0, 0 } }, 0);
    addChain(fixture.layer, { { 5000, 0 }, { 5300, 0 }, { 5300, 200 }, { 5000, 200 }, { 5000, 0 } }, 10);
    fixture.layer.segments[3].end_other_face_index = 0; // each chain closes on its first face
    fixture.layer.segments[7].end_other_face_index = 10;
    fixture.make();
    ASSERT_EQ(fixture.layer.polygons.size(), 1u);
    for (const IntPoint& point : fixture.layer.polygons[0])
    {
        EXPECT_GE(point.X, 5000);
    }
}

TEST(SlicerLayer, AtEqualDistanceAStitchWithoutReversalComesFirst)
{
    using Terminus = SlicerLayer::Terminus;
    const SlicerLayer::PossibleStitch reversing{ 100, Terminus(0, true), Terminus(1, true) };
    const SlicerLayer::PossibleStitch in_order{ 100, Terminus(2, true), Terminus(3, false) };
    const SlicerLayer::PossibleStitch nearer{ 99, Terminus(4, false), Terminus(5, false) };
    EXPECT_TRUE(reversing < in_order);
    EXPECT_FALSE(in_order < reversing);
    EXPECT_TRUE(in_order < nearer);

    // In a layer: a polyline end 10 microns from both a start (in order) and an end.
    SlicerLayer layer;
    Polygons open;
    open.add(Polygon{ { 0, 0 }, { 5000, 0 } });
    open.add(Polygon{ { 5010, 0 }, { 9000, 0 } });
    open.add(Polygon{ { 9000, 3000 }, { 5000, 10 } });
    const auto queue = layer.findPossibleStitches(open, 20, 20, true);
    ASSERT_FALSE(queue.empty());
    EXPECT_TRUE(queue.top().in_order());
    EXPECT_EQ(queue.top().terminus_0, Terminus(0, true));
    EXPECT_EQ(queue.top().terminus_1, Terminus(1, false));
}

TEST(SlicerLayer, EndsAtOnePlaceArePairedAmongThemselvesAndACrowdKeepsFewStitchesPerEnd)
{
    using Terminus = SlicerLayer::Terminus;
    // Five polylines start at the origin and three end there: in order the
    // lowest end takes the lowest start, and so on; with reversal the two
    // starts left pair up with each other. Nothing else is queued: no other
    // end is within reach.
    Polygons open;
    for (int i = 0; i < 5; ++i)
    {
        open.add(Polygon{ { 0, 0 }, { 50000, 50000 * (i + 1) } });
    }
    for (int i = 0; i < 3; ++i)
    {
        open.add(Polygon{ { -50000, -50000 * (i + 1) }, { 0, 0 } });
    }
    std::vector<std::pair<size_t, size_t>> pairs;
    for (auto queue = SlicerLayer().findPossibleStitches(open, 10000, 10000, true); ! queue.empty(); queue.pop())
    {
        EXPECT_EQ(queue.top().dist2, 0);
        pairs.emplace_back(queue.top().terminus_0.idx, queue.top().terminus_1.idx);
    }
    const std::vector<std::pair<size_t, size_t>> expected = { { Terminus(5, true).idx, Terminus(0, false).idx },
                                                              { Terminus(6, true).idx, Terminus(1, false).idx },
                                                              { Terminus(7, true).idx, Terminus(2, false).idx },
                                                              { Terminus(3, false).idx, Terminus(4, false).idx } };
    EXPECT_EQ(pairs, expected);

    // A thousand ends on a circle of 2 mm, each within reach of all others:
    // every end keeps only its best few stitches, not the other 999.
    Polygons crowd;
    for (int i = 0; i < 1000; ++i)
    {
        const double angle = 2 * M_PI * i / 1000;
        crowd.add(Polygon{ { std::llround(1000 * std::cos(angle)), std::llround(1000 * std::sin(angle)) }, { 100000 * (i + 1), 0 } });
    }
    const auto queue = SlicerLayer().findPossibleStitches(crowd, 10000, 10000, true);
    EXPECT_GE(queue.size(), 1000u * 16 / 2);
    EXPECT_LE(queue.size(), 1000u * 16);
    EXPECT_LT(queue.top().dist2, 100); // neighbours on the circle, about 6 microns apart
}

TEST(Slicer, ABoxGivesOneSquarePerLayerAndNoOpenPolylines)
{
    SlicingPrint print;
    Mesh& mesh = print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 10000));
    Slicer slicer(&mesh, 300, 200, 50, false, false, false, nullptr);
    ASSERT_EQ(slicer.layers.size(), 50u);
    for (size_t layer_nr = 0; layer_nr < 50; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        const SlicerLayer& layer = slicer.layers[layer_nr];
        ASSERT_EQ(layer.polygons.size(), 1u);
        EXPECT_EQ(layer.polygons[0].size(), 4u);
        EXPECT_NEAR(layer.polygons.area(), 1e8, layer_nr == 49 ? 1e4 : 0); // the top is cut 1 micron below its face
        EXPECT_TRUE(layer.open_polylines.empty());
    }
    EXPECT_EQ(slicer.layers[49].z, 10000); // on the top face, cut 1 micron below it
    EXPECT_EQ(mesh.aabb.min, Point3(0, 0, 0)); // no offset, no growth
}

/*!
 * A book: `pages` thin triangles around one vertical spine edge from
 * (100, 100, 0) to (100, 100, height) mm, page i's far corner 30 mm out at
 * i × 180 / pages degrees and at a height spread over the spine's. Every face
 * holds both spine vertices, so every layer has one end of every page's cut
 * at the same place and the far ends crowded within 10 mm of each other.
 * (testdata/make_book.py writes the same model as an STL file.)
 */
Mesh& addBook(SlicingPrint& print, int pages, coord_t height)
{
    Mesh& mesh = print.newMesh();
    const Point3 spine_low(100000, 100000, 0);
    const Point3 spine_high(100000, 100000, height);
    for (int i = 0; i < pages; ++i)
    {
        const double angle = M_PI * i / pages;
        const double golden = std::fmod(i * 0.6180339887498949, 1.0);
        const Point3 far(100000 + std::llround(30000 * std::cos(angle)), 100000 + std::llround(30000 * std::sin(angle)), std::llround(height * golden));
        mesh.addFace(spine_low, spine_high, far);
    }
    mesh.finish();
    return mesh;
}

TEST(Slicer, AThousandPagesOnOneSpineEdgeAreJoinedIntoOutlinesOnEveryLayer)
{
    // Every page end could stitch to every other one (n² pairs a layer); the
    // slice must finish, with outlines that fill the fan of pages.
    SlicingPrint print;
    Mesh& mesh = addBook(print, 1000, 20000);
    Slicer slicer(&mesh, 300, 200, 100, false, false, false, nullptr);
    ASSERT_EQ(slicer.layers.size(), 100u);
    for (size_t layer_nr = 0; layer_nr < 99; ++layer_nr) // the top layer is cut above the far corners
    {
        SCOPED_TRACE(layer_nr);
        const SlicerLayer& layer = slicer.layers[layer_nr];
        ASSERT_FALSE(layer.polygons.empty());
        const AABB box(layer.polygons);
        EXPECT_GE(box.min.X, 70000 - 10);
        EXPECT_LE(box.max.X, 130000 + 10);
        EXPECT_GE(box.min.Y, 100000 - 10); // the pages fan out over half a turn, toward +Y
        EXPECT_LE(box.max.Y, 130000 + 10);
        // What the layer's parts are cut from (even-odd, as they are split).
        EXPECT_GT(areaMm2(layer.polygons.unionPolygons(Polygons(), ClipperLib::pftEvenOdd)), 1.0);
    }
}

// A corner of a cube cut off: legs of `legs` microns along the axes from the origin.
Mesh& addCorner(SlicingPrint& print, coord_t legs)
{
    Mesh& mesh = print.newMesh();
    const Point3 o(0, 0, 0), x(legs, 0, 0), y(0, legs, 0), z(0, 0, legs);
    mesh.addFace(o, y, x);
    mesh.addFace(o, x, z);
    mesh.addFace(o, z, y);
    mesh.addFace(x, y, z);
    mesh.finish();
    return mesh;
}

TEST(Slicer, TheExclusiveToleranceIntersectsWithTheLayerAboveAndTheInclusiveOneUnites)
{
    // Sections of the corner shrink upward: (10 − z)² / 2 mm² at height z mm.
    auto area = [](int z) { return (10000.0 - z) * (10000.0 - z) / 2.0; };
    SlicingPrint print;
    Mesh& corner = addCorner(print, 10000);

    corner.setSetting("slicing_tolerance", "exclusive");
    Slicer exclusive(&corner, 300, 200, 50, false, false, false, nullptr);
    for (size_t layer_nr = 0; layer_nr + 1 < 45; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        EXPECT_NEAR(exclusive.layers[layer_nr].polygons.area(), area(exclusive.layers[layer_nr + 1].z), 0.002 * area(0));
    }
    EXPECT_TRUE(exclusive.layers.back().polygons.empty());

    corner.setSetting("slicing_tolerance", "inclusive");
    Slicer inclusive(&corner, 300, 200, 50, false, false, false, nullptr);
    // Layer 0 lies on the bottom: its outline runs through the corners on
    // the plane, from face to face around each vertex.
    EXPECT_EQ(inclusive.layers[0].z, 0);
    ASSERT_EQ(inclusive.layers[0].polygons.size(), 1u);
    for (size_t layer_nr = 0; layer_nr < 45; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        EXPECT_NEAR(inclusive.layers[layer_nr].polygons.area(), area(inclusive.layers[layer_nr].z), 0.002 * area(0));
    }
}

TEST(Slicer, AnEmptyFirstLayerPassesTheFirstLayerOffsetToTheSecond)
{
    SlicingPrint print;
    Mesh& mesh = print.addBox(Point3(0, 0, 200), Point3(10000, 10000, 2000));
    mesh.setSetting("xy_offset_layer_0", "0.1");
    mesh.setSetting("xy_offset", "0.05");
    Slicer slicer(&mesh, 300, 200, 6, false, false, false, nullptr);
    EXPECT_TRUE(slicer.layers[0].polygons.empty()); // plane 150 lies below the box
    EXPECT_NEAR(slicer.layers[1].polygons.area(), 10200.0 * 10200.0, 1e6);
    EXPECT_NEAR(slicer.layers[2].polygons.area(), 10100.0 * 10100.0, 1e6);
    EXPECT_EQ(mesh.aabb.min.x, -50);
    EXPECT_EQ(mesh.aabb.max.y, 10050);

    // A support mesh keeps the normal offset on its second layer.
    SlicingPrint support;
    Mesh& support_mesh = support.addBox(Point3(0, 0, 200), Point3(10000, 10000, 2000));
    support_mesh.setSetting("xy_offset_layer_0", "0.1");
    support_mesh.setSetting("support_mesh", "true");
    Slicer support_slicer(&support_mesh, 300, 200, 6, false, false, false, nullptr);
    EXPECT_DOUBLE_EQ(support_slicer.layers[1].polygons.area(), 1e8);
}

// The layers of a model cut the plain way: every face at every plane, then
// the same polygon making. The slicer's face buckets must give exactly this.
std::vector<SlicerLayer> sliceEveryFaceAtEveryPlane(const Mesh& mesh, const std::vector<int>& planes)
{
    std::vector<SlicerLayer> layers(planes.size());
    for (size_t layer_nr = 0; layer_nr < planes.size(); ++layer_nr)
    {
        SlicerLayer& layer = layers[layer_nr];
        layer.z = planes[layer_nr];
        for (size_t face_idx = 0; face_idx < mesh.faces.size(); ++face_idx)
        {
            SlicerSegment segment;
            if (Slicer::sliceFace(mesh, static_cast<int>(face_idx), layer.z, false, segment))
            {
                layer.face_idx_to_segment_idx.emplace(static_cast<int>(face_idx), static_cast<int>(layer.segments.size()));
                layer.segments.push_back(segment);
            }
        }
        layer.makePolygons(&mesh, false, false, layer_nr == 0);
    }
    return layers;
}

TEST(Slicer, FaceBucketsGiveExactlyTheLayersOfCuttingEveryFaceAtEveryPlane)
{
    SlicingPrint print;
    if (! print.addStlModel("objects/bunny.bin.stl", 1000.0))
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    print.group.finalize();
    Mesh* bunny = &print.group.meshes[0];
    const int layer_count = static_cast<int>((bunny->aabb.max.z - 300) / 2000 + 2);
    const std::vector<int> planes = Slicer::layerPlaneHeights(300, 2000, layer_count, ESlicingTolerance::MIDDLE);
    const std::vector<SlicerLayer> expected = sliceEveryFaceAtEveryPlane(*bunny, planes);
    Slicer slicer(bunny, 300, 2000, layer_count, false, false, false, nullptr);
    ASSERT_EQ(slicer.layers.size(), expected.size());
    for (size_t layer_nr = 0; layer_nr < expected.size(); ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        EXPECT_EQ(slicer.layers[layer_nr].z, expected[layer_nr].z);
        EXPECT_TRUE(std::equal(slicer.layers[layer_nr].polygons.begin(), slicer.layers[layer_nr].polygons.end(), expected[layer_nr].polygons.begin(),
                               expected[layer_nr].polygons.end()));
        EXPECT_TRUE(std::equal(slicer.layers[layer_nr].open_polylines.begin(), slicer.layers[layer_nr].open_polylines.end(),
                               expected[layer_nr].open_polylines.begin(), expected[layer_nr].open_polylines.end()));
    }
}

TEST(Slicer, RealModelsGiveClosedOutlinesOfTheirCrossSections)
{
    SlicingPrint print;
    if (! print.addStlModel("polytopes/cube.ascii.stl", 10.0) // 20 mm
        || ! print.addStlModel("polytopes/tetrahedron.ascii.stl", 20.0)) // legs of 20 mm
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    print.group.finalize();
    Mesh* cube = &print.group.meshes[0];
    Mesh* tetrahedron = &print.group.meshes[1];

    Slicer cube_slicer(cube, 300, 200, (20000 - 300) / 200 + 2, false, false, false, nullptr);
    for (size_t layer_nr = 0; layer_nr < cube_slicer.layers.size(); ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        ASSERT_EQ(cube_slicer.layers[layer_nr].polygons.size(), 1u);
        EXPECT_NEAR(areaMm2(cube_slicer.layers[layer_nr].polygons), 400.0, 1e-6);
        EXPECT_TRUE(cube_slicer.layers[layer_nr].open_polylines.empty());
    }

    // A right-angled corner of 20 mm legs: the section at height z is a
    // triangle of legs 20 − z, area (20 − z)² / 2 mm².
    Slicer tetra_slicer(tetrahedron, 300, 200, (20000 - 300) / 200 + 2, false, false, false, nullptr);
    for (size_t layer_nr = 0; layer_nr < tetra_slicer.layers.size(); ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        const double z = tetra_slicer.layers[layer_nr].z / 1000.0;
        const double legs = 20.0 - z;
        const Polygons& polygons = tetra_slicer.layers[layer_nr].polygons;
        if (legs * (2.0 + std::sqrt(2.0)) < 1.0)
        {
            EXPECT_TRUE(polygons.empty()); // a perimeter below 1 mm is dropped
            continue;
        }
        ASSERT_EQ(polygons.size(), 1u);
        EXPECT_NEAR(areaMm2(polygons), legs * legs / 2, 0.01 * legs);
    }
}

} // namespace

//! How often \p needle occurs in \p text.
int countOccurrencesOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    {
        ++count;
    }
    return count;
}
/*!
 * A box 30 mm wide and 10 mm tall, its bottom and top on, with only the
 * first `sides` of its four side walls: every layer is an open outline.
 */
Mesh& addOpenBox(SlicingPrint& print, int sides)
{
    Mesh& open = print.newMesh();
    const coord_t w = 30000, h = 10000;
    const Point3 p[8] = { { 0, 0, 0 }, { w, 0, 0 }, { w, w, 0 }, { 0, w, 0 }, { 0, 0, h }, { w, 0, h }, { w, w, h }, { 0, w, h } };
    const int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
    for (int q = 0; q < 2 + sides; ++q)
    {
        open.addFace(p[quads[q][0]], p[quads[q][1]], p[quads[q][2]]);
        open.addFace(p[quads[q][0]], p[quads[q][2]], p[quads[q][3]]);
    }
    open.finish();
    return open;
}

// A model with a hole in its side (a wall missing) cuts into outlines that go
// most of the way round: they are closed across the gap and printed, never
// dropped with what stands on them left in the air. Outlines whose ends lie
// far apart for their length (an L, a lone sheet) enclose nothing and stay
// open.
TEST(Slicer, AnOutlineLeftOpenByAHoleInTheSideIsClosedAcrossItsGap)
{
    for (const int sides : { 3, 2, 1 })
    {
        SCOPED_TRACE(sides);
        SlicingPrint print;
        Mesh& open = addOpenBox(print, sides);
        testing::internal::CaptureStderr();
        Slicer slicer(&open, 300, 200, 50, false, false, false, nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        for (size_t layer_nr = 0; layer_nr < 49; ++layer_nr)
        {
            SCOPED_TRACE(layer_nr);
            const SlicerLayer& layer = slicer.layers[layer_nr];
            if (sides == 3)
            {
                ASSERT_EQ(layer.polygons.size(), 1u);
                EXPECT_NEAR(std::abs(layer.polygons.area()), 9e8, 1e6);
                EXPECT_TRUE(layer.open_polylines.empty());
            }
            else
            {
                EXPECT_TRUE(layer.polygons.empty());
                EXPECT_EQ(layer.open_polylines.size(), 1u);
            }
        }
        EXPECT_EQ(log.find("holes too wide to stitch") != std::string::npos, sides != 3) << log;
    }
}

TEST(Slicer, OutlinesDroppedForStayingOpenAreWarnedAboutOncePerMeshWithTheSettingsThatKeepThem)
{
    // A box 30 mm wide with two side walls missing: every layer is an L
    // whose ends lie 42 mm apart, too far to stitch and too far for its
    // length to be a wall with a hole in it.
    SlicingPrint print;
    print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 10000)); // closed: no word about it
    Mesh& open = addOpenBox(print, 2);

    for (const bool keep_open : { false, true })
    {
        testing::internal::CaptureStderr();
        Slicer closed_slicer(&print.group.meshes[0], 300, 200, 50, keep_open, false, false, nullptr);
        Slicer open_slicer(&open, 300, 200, 50, keep_open, false, false, nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        if (keep_open)
        {
            EXPECT_EQ(log.find("meshfix_keep_open_polygons"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(countOccurrencesOf(log, "[WARNING]"), 1) << log;
        EXPECT_NE(log.find("Mesh 1 "), std::string::npos) << log;
        EXPECT_NE(log.find("between layer 0 and layer 49"), std::string::npos) << log;
        EXPECT_NE(log.find("\"meshfix_keep_open_polygons\""), std::string::npos) << log;
        EXPECT_NE(log.find("\"meshfix_extensive_stitching\""), std::string::npos) << log;
    }
}

// A model whose middle section is a sheet (two of a box's four walls): its
// outlines there stay open and are dropped. The layers above would print in
// the air, so the slice is refused by the mesh's name; kept open on request,
// they print.
TEST(Slicer, OpenOutlinesDroppedUnderLayersThatPrintRefuseTheSlice)
{
    SlicingPrint print;
    Mesh& mesh = print.newMesh();
    mesh.name = "windowed.stl";
    const coord_t w = 30000;
    const Point3 bottom[4] = { { 0, 0, 0 }, { w, 0, 0 }, { w, w, 0 }, { 0, w, 0 } };
    mesh.addFace(bottom[0], bottom[2], bottom[1]);
    mesh.addFace(bottom[0], bottom[3], bottom[2]);
    mesh.addFace(bottom[0] + Point3(0, 0, 30000), bottom[1] + Point3(0, 0, 30000), bottom[2] + Point3(0, 0, 30000));
    mesh.addFace(bottom[0] + Point3(0, 0, 30000), bottom[2] + Point3(0, 0, 30000), bottom[3] + Point3(0, 0, 30000));
    for (int section = 0; section < 3; ++section)
    {
        const Point3 low(0, 0, section * 10000), high(0, 0, section * 10000 + 10000);
        for (int side = 0; side < (section == 1 ? 2 : 4); ++side)
        {
            const Point3 a = bottom[side], b = bottom[(side + 1) % 4];
            mesh.addFace(a + low, b + low, b + high);
            mesh.addFace(a + low, b + high, a + high);
        }
    }
    mesh.finish();

    for (const bool keep_open : { false, true })
    {
        SCOPED_TRACE(keep_open);
        testing::internal::CaptureStderr();
        bool refused = false;
        try
        {
            Slicer slicer(&mesh, 300, 200, 150, keep_open, false, false, nullptr);
            EXPECT_FALSE(slicer.layers[75].polygons.empty());
        }
        catch (const SliceAbandoned&)
        {
            refused = true;
        }
        const std::string refusal = testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused, ! keep_open) << refusal;
        if (keep_open)
        {
            continue;
        }
        EXPECT_NE(refusal.find("[ERROR] Mesh 0 (windowed.stl) has holes too wide to stitch"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("from layer 50 to layer 99"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("meshfix_keep_open_polygons"), std::string::npos) << refusal;
    }
}

} // namespace plyra::test
