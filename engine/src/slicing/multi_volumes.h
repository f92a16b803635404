// Multiple volumes: how the sliced layers of overlapping meshes are shared
// out (cutting meshes, ear meshes, carving and growing into neighbours).
#pragma once

#include <vector>

namespace plyra
{

class Mesh;
class Slicer;

/*
 * All four take the slicers of one mesh group in mesh order (slicer i cut
 * mesh i, all with the same layers) and replace the closed polygons of their
 * layers. A printed mesh is one that is not an infill, anti-overhang or
 * support mesh; boxes overlap when they overlap or touch on all three axes.
 */

/*!
 * Every cutting mesh keeps only what lies inside the other meshes (not
 * cutting or anti-overhang meshes), which lose that region.
 */
void applyCuttingMeshes(std::vector<Slicer*>& slicers, std::vector<Mesh>& meshes);

/*!
 * With more than one mesh, every ear mesh becomes a first-layer pad beside
 * the models it touches on layer 0, kept 20 microns clear of them; its
 * other layers are emptied.
 */
void processEarMeshes(std::vector<Slicer*>& slicers, std::vector<Mesh>& meshes);

/*!
 * Every overlap of two printed meshes goes to the earlier one, or with
 * alternate_carve_order to the later one on even layers.
 */
void carveOverlappingVolumes(std::vector<Slicer*>& slicers, bool alternate_carve_order);

/*!
 * Every printed mesh with a multiple_mesh_overlap grows by up to half of it
 * into the printed meshes it touches (never beyond them widened by 20
 * microns), so neighbouring volumes fuse.
 */
void growVolumesIntoNeighbours(std::vector<Slicer*>& slicers);

} // namespace plyra
