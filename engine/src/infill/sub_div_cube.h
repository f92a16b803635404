// SubDivCube: the octree of cubic subdivision infill, cubes that shrink toward the mesh's walls.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/point3.h"
#include "geometry/point_matrix.h"
#include "geometry/polygon.h"

#include <array>
#include <memory>
#include <vector>

namespace plyra
{

class SliceMeshStorage;

/*!
 * A cube standing on a corner (body diagonal vertical) with up to eight
 * children. A cube is split only where the sphere around a child comes close
 * to the mesh's walls, so cubes are large deep inside the model and small
 * near its outline. Each layer that cuts a cube draws three line directions
 * 120° apart through it.
 *
 * The octree is built once per mesh before the layers are filled and then
 * only read, by many layer threads at once.
 */
class SubDivCube
{
public:
    //! Sizes of the cubes of one depth, microns (each product truncated).
    struct CubeProperties
    {
        coord_t side_length = 0;
        coord_t height = 0; //!< side × √3: the vertical extent of the cube on its corner
        coord_t square_height = 0; //!< side × √2
        coord_t max_draw_z_diff = 0; //!< side / √3: beyond this height difference the cube draws nothing
        coord_t max_line_offset = 0; //!< side / √6
    };

    //! About a gigabyte of cubes.
    static constexpr size_t default_cube_budget = 10000000;

    /*!
     * What every cube of one octree shares. Each octree has its own, so that
     * meshes with different line distances or angles keep their own steps.
     */
    struct Tables
    {
        std::vector<CubeProperties> cube_properties_per_recursion_step; //!< index = depth, smallest first
        int radius_addition = 0; //!< microns added to the sphere around a child
        PointMatrix rotation_matrix; //!< the infill angle, applied to the lines
        std::array<std::array<double, 3>, 3> rotation_3d{}; //!< infill angle × tilt onto the corner
        /*!
         * Cubes the octree may hold; once reached no further child is made.
         * A line distance far below the wall detail would otherwise build
         * cubes without end near every wall.
         */
        size_t cube_budget = default_cube_budget;
        //! Cubes made so far (the root not counted); counted while the octree is built on one thread.
        mutable size_t cubes_built = 0;
        //! A needed cube was not made for the budget.
        mutable bool budget_exceeded = false;
    };


    /*!
     * Builds the octree of \p mesh around (\p infill_origin, z = 0) from its
     * settings and stores the root as the mesh's subdiv_cube_root. An octree
     * that would exceed the cube budget is dropped after one error line, and
     * the mesh gets no cubic subdivision infill.
     */
    static void precomputeOctree(SliceMeshStorage& mesh, const IntPoint& infill_origin, size_t cube_budget = default_cube_budget);

    /*!
     * One cube of depth \p depth at \p center, and recursively its needed
     * children. A depth that is not a valid step of \p tables (a negative one
     * included) gives a cube without children.
     */
    SubDivCube(const SliceMeshStorage& mesh, const Point3& center, int depth, std::shared_ptr<const Tables> tables);

    SubDivCube(const SubDivCube&) = delete;
    SubDivCube& operator=(const SubDivCube&) = delete;

    //! Appends the lines of height \p z (two-point lines, uncropped) to \p result.
    void generateLinesAtZ(coord_t z, Polygons& result) const;

    int getDepth() const { return depth; }
    const Point3& getCenter() const { return center; }
    const Tables& getTables() const { return *tables; }
    //! The children in creation order; the unused slots hold null.
    const std::array<std::unique_ptr<SubDivCube>, 8>& getChildren() const { return children; }

    /*!
     * Whether a sphere of \p radius around \p center reaches near the walls of
     * \p mesh, or lies inside on some tested layer and outside on another.
     */
    static bool childIsNeeded(const SliceMeshStorage& mesh, const Point3& center, coord_t radius);

    /*!
     * 2 when \p layer_nr is outside the mesh's layers (\p distance2 untouched);
     * otherwise sets \p distance2 to the squared distance from \p location to
     * the nearest point of the layer's second or innermost walls and returns 1
     * when the location is inside them, 0 when not.
     */
    static int distanceToMesh(const SliceMeshStorage& mesh, int layer_nr, const IntPoint& location, coord_t& distance2);

    //! Appends from → to to \p group, joining lines whose ends lie within 10 µm in X and Y.
    static void addLineMerging(Polygons& group, IntPoint from, IntPoint to);

private:
    int depth; //!< 0 is the finest level
    Point3 center;
    std::array<std::unique_ptr<SubDivCube>, 8> children;
    std::shared_ptr<const Tables> tables;

    //! Adds this cube's lines at \p z to the three direction groups, then its children's.
    void collectLinesAtZ(coord_t z, std::array<Polygons, 3>& directional_line_groups) const;
};

} // namespace plyra
