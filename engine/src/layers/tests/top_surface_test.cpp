// Tests of the top surface: the exposed area of a mesh layer.
#include "testsupport/layer_fixture.h"
#include "layers/top_surface.h"

#include <gtest/gtest.h>

namespace plyra::test
{
namespace
{

TEST(TopSurface, IsTheAreaNotCoveredByTheLayerAbove)
{
    LayerPrint print;
    print.build(3);
    SliceMeshStorage& mesh = print.mesh();
    const Polygons outlines[3] = { rectangle(0, 0, 20000, 10000), rectangle(0, 0, 20000, 10000), rectangle(0, 0, 10000, 10000) };
    for (int layer_nr = 0; layer_nr < 3; ++layer_nr)
    {
        mesh.layers[layer_nr].parts.push_back(makePart(outlines[layer_nr]));
        mesh.layers[layer_nr].parts.back().print_outline = outlines[layer_nr];
    }
    EXPECT_TRUE(TopSurface(mesh, 0).areas.empty()); // fully covered
    EXPECT_NEAR(areaMm2(TopSurface(mesh, 1).areas), 100.0, 1e-6); // the uncovered half
    EXPECT_NEAR(areaMm2(TopSurface(mesh, 2).areas), 100.0, 1e-6); // the highest layer: all of it
    EXPECT_TRUE(TopSurface(mesh, 3).areas.empty()); // outside the mesh
    EXPECT_TRUE(TopSurface(mesh, -1).areas.empty());
}

} // namespace
} // namespace plyra::test
