// Tests of multiple volumes: cutting meshes, ear meshes, carving order and
// growing into neighbours.
#include "slicing/multi_volumes.h"
#include "slicing/slicer.h"
#include "testsupport/slicing_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace plyra::test
{
namespace
{

//! A group of boxes sliced into the same layers.
struct VolumesFixture
{
    // The slicers list is what the tested functions take: plain pointers in the order of the
    // group's meshes, so index i means the same mesh in both. The owned list keeps the slicers
    // alive, and its growth does not move them.
    SlicingPrint print;
    std::vector<std::unique_ptr<Slicer>> owned;
    std::vector<Slicer*> slicers;

    //! Boxes first (addBox), then slice() once.
    void slice(int layer_count)
    {
        // A second call would append another slicer for each mesh, and the list would no longer
        // match the meshes one to one. Four layers end at 300 + 3 × 200 = 900 microns, well inside
        // boxes 2000 microns tall.
        for (Mesh& mesh : print.group.meshes)
        {
            owned.push_back(std::make_unique<Slicer>(&mesh, 300, 200, layer_count, false, false, false, nullptr));
            slicers.push_back(owned.back().get());
        }
    }

    double area(size_t mesh_idx, size_t layer_nr) const
    {
        return areaMm2(slicers[mesh_idx]->layers[layer_nr].polygons);
    }
};

TEST(MultiVolumes, CarvingGivesTheOverlapToTheEarlierMeshOrAlternates)
{
    for (const bool alternate : { false, true })
    {
        SCOPED_TRACE(alternate);
        VolumesFixture fixture;
        fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
        fixture.print.addBox(Point3(5000, 0, 0), Point3(15000, 10000, 2000)); // overlap 5 × 10 mm
        fixture.slice(4);
        carveOverlappingVolumes(fixture.slicers, alternate);
        for (size_t layer_nr = 0; layer_nr < 4; ++layer_nr)
        {
            SCOPED_TRACE(layer_nr);
            // Without alternation the first mesh keeps the shared 50 mm² on every layer. With it,
            // the first mesh keeps them on odd layers and the second on even ones, so layer 0
            // gives 50 and 100. The sum stays at 150 mm², as the overlap is never lost or counted
            // twice.
            const bool first_keeps = ! alternate || layer_nr % 2 == 1;
            EXPECT_NEAR(fixture.area(0, layer_nr), first_keeps ? 100.0 : 50.0, 1e-6);
            EXPECT_NEAR(fixture.area(1, layer_nr), first_keeps ? 50.0 : 100.0, 1e-6);
        }
    }

    // An infill mesh is no printed mesh: nothing is carved from or for it.
    VolumesFixture infill;
    infill.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    infill.print.addBox(Point3(5000, 0, 0), Point3(15000, 10000, 2000)).setSetting("infill_mesh", "true");
    infill.slice(2);
    carveOverlappingVolumes(infill.slicers, false);
    EXPECT_NEAR(infill.area(1, 0), 100.0, 1e-6);
}

// The shared 50 mm² move from the model to the cutting mesh, so the two together still cover the
// model's 100 mm². The third box overlaps nothing and must end up empty.
TEST(MultiVolumes, ACuttingMeshKeepsOnlyWhatLiesInsideOtherMeshes)
{
    VolumesFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    fixture.print.addBox(Point3(5000, 0, 0), Point3(15000, 10000, 2000)).setSetting("cutting_mesh", "true");
    fixture.print.addBox(Point3(50000, 0, 0), Point3(60000, 10000, 2000)).setSetting("cutting_mesh", "true"); // alone
    fixture.slice(3);
    applyCuttingMeshes(fixture.slicers, fixture.print.group.meshes);
    for (size_t layer_nr = 0; layer_nr < 3; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        EXPECT_NEAR(fixture.area(0, layer_nr), 50.0, 1e-6);
        EXPECT_NEAR(fixture.area(1, layer_nr), 50.0, 1e-6);
        EXPECT_TRUE(fixture.slicers[2]->layers[layer_nr].polygons.empty());
    }
}

TEST(MultiVolumes, AnEarMeshBecomesAFirstLayerPadBesideTheModel)
{
    VolumesFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    // The ear overlaps the model from x = 8000 to 10000. Only the part from 10000 to 20000 is left
    // for the pad, which is where the 10 × 10 mm come from.
    fixture.print.addBox(Point3(8000, 0, 0), Point3(20000, 10000, 2000)).setSetting("normal_ear_mesh", "true");
    fixture.print.addBox(Point3(50000, 0, 0), Point3(60000, 10000, 2000)).setSetting("normal_ear_mesh", "true"); // touches nothing
    fixture.slice(4);
    processEarMeshes(fixture.slicers, fixture.print.group.meshes);
    const Polygons& pad = fixture.slicers[1]->layers[0].polygons;
    ASSERT_EQ(pad.size(), 1u);
    // What lies beside the model (10 × 10 mm), kept 20 microns clear of it.
    EXPECT_NEAR(areaMm2(pad), 9.96 * 9.96, 0.01);
    // The expected 9.96 mm is 10 - 2 × 0.02, a loss of 20 microns at both ends of each direction.
    // The edge facing the model therefore moves from 10000 to 10020.
    EXPECT_GE(AABB(pad).min.X, 10020);
    for (size_t layer_nr = 1; layer_nr < 4; ++layer_nr)
    {
        EXPECT_TRUE(fixture.slicers[1]->layers[layer_nr].polygons.empty());
    }
    EXPECT_TRUE(fixture.slicers[2]->layers[0].polygons.empty());
    EXPECT_NEAR(fixture.area(0, 1), 100.0, 1e-6); // the model keeps its layers

    // A group of a single ear mesh is left as it is.
    VolumesFixture alone;
    alone.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000)).setSetting("normal_ear_mesh", "true");
    alone.slice(4);
    processEarMeshes(alone.slicers, alone.print.group.meshes);
    // Layer 2 is checked because an ear that had been turned into a pad would be empty above its
    // first layer.
    EXPECT_NEAR(alone.area(0, 2), 100.0, 1e-6);
}

// Both meshes ask for 0.15 mm, and each grows by half of it, 75 microns, across the shared face at
// x = 10000. They then overlap by 150 microns, while the sides facing away from each other must
// not move.
TEST(MultiVolumes, TouchingMeshesGrowHalfTheOverlapIntoEachOther)
{
    VolumesFixture fixture;
    Mesh& left = fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    left.setSetting("multiple_mesh_overlap", "0.15");
    fixture.print.addBox(Point3(10000, 0, 0), Point3(20000, 10000, 2000)).setSetting("multiple_mesh_overlap", "0.15"); // face to face
    fixture.slice(3);
    growVolumesIntoNeighbours(fixture.slicers);
    for (size_t layer_nr = 0; layer_nr < 3; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        const AABB left_box(fixture.slicers[0]->layers[layer_nr].polygons);
        const AABB right_box(fixture.slicers[1]->layers[layer_nr].polygons);
        EXPECT_EQ(left_box.max.X, 10075);
        EXPECT_EQ(left_box.min.X, 0); // never beyond the neighbour widened by 20 microns
        EXPECT_EQ(right_box.min.X, 10000 - 75);
        EXPECT_EQ(right_box.max.X, 20000);
    }
}

} // namespace
} // namespace plyra::test
