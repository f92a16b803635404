// SubDivCube: the octree of cubic subdivision infill, cubes that shrink toward the mesh's walls.
#include "infill/sub_div_cube.h"

#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"

#include <cmath>
#include <cstdlib>

namespace plyra
{

namespace
{

// Stands a cube on its corner: its body diagonal becomes the Z axis.
constexpr double tilt[3][3] = {
    { -0.7071067811865476, 0.7071067811865476, 0.0 },
    { -0.408248290463863, -0.408248290463863, 0.816496580927726 },
    { 0.5773502691896257, 0.5773502691896257, 0.5773502691896257 },
};

// Children relative to the centre, in the order they take the child slots.
constexpr int child_offsets[8][3] = {
    { 1, 1, 1 }, { -1, 1, 1 }, { 1, -1, 1 }, { 1, 1, -1 }, { -1, -1, -1 }, { 1, -1, -1 }, { -1, 1, -1 }, { -1, -1, 1 },
};

constexpr double cos_120 = -0.5;
constexpr double sin_120 = 0.8660254037844386;

// Sizes of a cube standing on its corner: body diagonal, face diagonal, side / √3 and side / √6. A
// side of 8000 gives 13856, 11313, 4618 and 3265, each truncated to whole microns.
SubDivCube::CubeProperties propertiesOfSide(coord_t side)
{
    const double s = static_cast<double>(side);
    SubDivCube::CubeProperties properties;
    properties.side_length = side;
    properties.height = static_cast<coord_t>(s * std::sqrt(3.0));
    properties.square_height = static_cast<coord_t>(s * std::sqrt(2.0));
    properties.max_draw_z_diff = static_cast<coord_t>(s * 0.5773502691896257);
    properties.max_line_offset = static_cast<coord_t>(s * 0.408248290463863);
    return properties;
}

// Turns counterclockwise about the origin, so it must be applied before a cube's centre is added.
// (1000, 0) becomes (-500, 866).
IntPoint rotate120(const IntPoint& p)
{
    const double x = static_cast<double>(p.X);
    const double y = static_cast<double>(p.Y);
    return IntPoint(static_cast<coord_t>(cos_120 * x - sin_120 * y), static_cast<coord_t>(sin_120 * x + cos_120 * y));
}

} // namespace

// Fills the shared tables first, because the root's constructor builds the whole octree from them
// recursively. If the budget runs out on the way, the partial octree is thrown away, so the mesh
// ends up with a complete octree or none.
void SubDivCube::precomputeOctree(SliceMeshStorage& mesh, const IntPoint& infill_origin, size_t cube_budget)
{
    auto tables = std::make_shared<Tables>();
    tables->cube_budget = cube_budget;
    tables->radius_addition = static_cast<int>(mesh.getSettingInMicrons("sub_div_rad_add"));

    const std::vector<int> angles = mesh.getSettingAsIntegerList("infill_angles");
    // Both are degrees: the fallback turns by 0.785 degrees, not by 45.
    const double infill_angle = angles.empty() ? 0.7853981633974483 : static_cast<double>(angles.front());

    const coord_t machine_width = mesh.getSettingInMicrons("machine_width");
    const coord_t machine_depth = mesh.getSettingInMicrons("machine_depth");
    const coord_t machine_height = mesh.getSettingInMicrons("machine_height");
    const double half_width = static_cast<double>(machine_width / 2);
    const double half_depth = static_cast<double>(machine_depth / 2);
    const double height = static_cast<double>(machine_height);
    // The largest sphere the build volume can need around a cube at its floor centre.
    const coord_t furthest = static_cast<coord_t>(std::floor(std::sqrt(height * height + half_depth * half_depth + half_width * half_width)));

    const coord_t line_distance = mesh.getSettingInMicrons("infill_line_distance");
    // Doubling a side of 0 would never end the loop below. Without a positive distance the table
    // stays empty and the root gets depth -1, which draws nothing.
    if (line_distance > 0)
    {
        // Index 0 holds the smallest cube and each further entry doubles it. With a distance of
        // 4000 and a build volume of 200 mm each way, the furthest distance is 244948, so the
        // sides run from 8000 to 512000: seven entries and a root depth of 6.
        for (coord_t side = 2 * line_distance; side < 4 * furthest; side *= 2)
        {
            tables->cube_properties_per_recursion_step.push_back(propertiesOfSide(side));
        }
    }

    tables->rotation_matrix = PointMatrix(infill_angle);
    const double* m = tables->rotation_matrix.matrix;
    const double infill_rotation[3][3] = { { m[0], m[1], 0.0 }, { m[2], m[3], 0.0 }, { 0.0, 0.0, 1.0 } };
    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
        {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
            {
                // The tilt is the right-hand factor, so a cube is first stood on its corner and
                // then turned about Z by the infill angle. Swapping the two would spoil the
                // upright diagonal.
                sum += infill_rotation[row][k] * tilt[k][col];
            }
            tables->rotation_3d[row][col] = sum;
        }
    }

    const int root_depth = static_cast<int>(tables->cube_properties_per_recursion_step.size()) - 1;
    const std::shared_ptr<const Tables> shared_tables = tables;
    // All cubes point to this one table object, so the count of built cubes and the exceeded flag
    // hold for the whole octree. The root itself is not counted.
    mesh.subdiv_cube_root = std::make_unique<SubDivCube>(mesh, Point3(infill_origin.X, infill_origin.Y, 0), root_depth, shared_tables);
    if (tables->budget_exceeded)
    {
        logError("Cubic subdivision infill needs more than %zu cubes at an infill_line_distance of %lld microns; mesh %d gets no cubic subdivision infill.\n",
                 tables->cube_budget, static_cast<long long>(line_distance), mesh.mesh_idx);
        mesh.subdiv_cube_root.reset();
    }
}

// Builds the needed children depth first, each one finishing its own subtree before the next
// sibling is tested. Kept children are packed into the first slots, so the remaining slots stay
// null.
SubDivCube::SubDivCube(const SliceMeshStorage& mesh, const Point3& center, int depth, std::shared_ptr<const Tables> tables)
    : depth(depth), center(center), tables(std::move(tables))
{
    const std::vector<CubeProperties>& steps = this->tables->cube_properties_per_recursion_step;
    // Depth 0 is the smallest cube and has no children; the same test catches the -1 of an empty
    // table.
    if (depth <= 0 || static_cast<size_t>(depth) >= steps.size())
    {
        return;
    }
    const CubeProperties& properties = steps[static_cast<size_t>(depth)];
    // A child's body diagonal is half of this cube's, so a quarter of the height is the radius of
    // the sphere around the child. A side of 8000 gives 3464 plus the configured addition.
    const coord_t radius = static_cast<coord_t>(static_cast<double>(properties.height) / 4.0 + static_cast<double>(this->tables->radius_addition));
    // Child centres lie a quarter side from this centre along each cube axis.
    const coord_t quarter_side = properties.side_length / 4;
    const auto& rotation = this->tables->rotation_3d;

    size_t free_slot = 0;
    for (const auto& offset : child_offsets)
    {
        const double relative[3] = { static_cast<double>(offset[0] * quarter_side), static_cast<double>(offset[1] * quarter_side), static_cast<double>(offset[2] * quarter_side) };
        coord_t moved[3];
        for (int row = 0; row < 3; ++row)
        {
            moved[row] = static_cast<coord_t>(rotation[row][0] * relative[0] + rotation[row][1] * relative[1] + rotation[row][2] * relative[2]);
        }
        const Point3 child_center = center + Point3(moved[0], moved[1], moved[2]);
        // A sibling's subtree may have used up the budget, so this is tested before the costly
        // look at the walls.
        if (this->tables->budget_exceeded)
        {
            return; // precomputeOctree drops the whole octree
        }
        if (childIsNeeded(mesh, child_center, radius))
        {
            if (this->tables->cubes_built >= this->tables->cube_budget)
            {
                this->tables->budget_exceeded = true;
                return;
            }
            ++this->tables->cubes_built;
            children[free_slot++] = std::make_unique<SubDivCube>(mesh, child_center, depth - 1, this->tables);
        }
    }
}

void SubDivCube::generateLinesAtZ(coord_t z, Polygons& result) const
{
    if (tables->cube_properties_per_recursion_step.empty())
    {
        return;
    }
    // Lines are kept apart by direction so that merging compares only parallel lines that run the
    // same way.
    std::array<Polygons, 3> directional_line_groups;
    collectLinesAtZ(z, directional_line_groups);
    for (const Polygons& group : directional_line_groups)
    {
        for (ConstPolygonRef line : group)
        {
            result.add(line);
        }
    }
}

// Adds the lines of this cube and of all its descendants that reach the height, so a coarse cube's
// lines remain beside those of its children.
void SubDivCube::collectLinesAtZ(coord_t z, std::array<Polygons, 3>& directional_line_groups) const
{
    const std::vector<CubeProperties>& steps = tables->cube_properties_per_recursion_step;
    if (depth < 0 || static_cast<size_t>(depth) >= steps.size())
    {
        return;
    }
    const CubeProperties& properties = steps[static_cast<size_t>(depth)];
    const coord_t z_diff = std::abs(z - center.z);
    if (z_diff > properties.height / 2)
    {
        return; // neither this cube nor any of its children reach height z
    }
    const coord_t max_draw = properties.max_draw_z_diff;
    // A side of 8000 draws within 4618 of its centre height, while its children are visited up to
    // 6928 away. The strict comparison also keeps a zero maximum from reaching the division below.
    if (z_diff < max_draw)
    {
        // Lines are longest at the centre height, where they also pass through the centre. For a
        // side of 8000 the half length there is 5656 and the offset 0; 2309 higher they are 2828
        // and -1633.
        const coord_t half_length = (properties.square_height / 2) * (max_draw - z_diff) / max_draw;
        const coord_t offset = static_cast<coord_t>(static_cast<double>(properties.max_line_offset) - static_cast<double>(z - center.z + max_draw) * 0.7071067811865476);
        IntPoint a = tables->rotation_matrix.apply(IntPoint(half_length, offset));
        IntPoint b = tables->rotation_matrix.apply(IntPoint(-half_length, offset));
        const IntPoint center_xy(center.x, center.y);
        for (size_t direction = 0; direction < 3; ++direction)
        {
            addLineMerging(directional_line_groups[direction], center_xy + a, center_xy + b);
            if (direction < 2)
            {
                a = rotate120(a);
                b = rotate120(b);
            }
        }
    }
    for (const std::unique_ptr<SubDivCube>& child : children)
    {
        if (child)
        {
            child->collectLinesAtZ(z, directional_line_groups);
        }
    }
}

// Decides whether a wall comes near a cube by sampling every third layer through its sphere. The
// cube is needed if its centre axis is inside the mesh on one sample and outside on another, or if
// a wall lies within the sphere's cross-section on a sample.
bool SubDivCube::childIsNeeded(const SliceMeshStorage& mesh, const Point3& center, coord_t radius)
{
    const coord_t layer_height = mesh.layer_height;
    if (layer_height <= 0 || radius <= 0)
    {
        return false; // no layers to test, or a sphere that reaches nothing
    }
    bool was_inside = false;
    bool was_outside = false;
    const coord_t first_layer = (center.z - radius) / layer_height;
    const coord_t last_layer = (center.z + radius) / layer_height;
    for (coord_t layer_nr = first_layer; layer_nr <= last_layer; layer_nr += 3)
    {
        const double t = static_cast<double>(layer_nr * layer_height - center.z) / static_cast<double>(radius);
        // Squared radius of the sphere's cross-section at this layer. Rounding can put the first
        // sample just below the sphere; the value is then negative and no squared distance is
        // smaller.
        const coord_t slice_radius2 = static_cast<coord_t>((1.0 - t * t) * static_cast<double>(radius) * static_cast<double>(radius));
        coord_t distance2 = 0;
        const int inside = distanceToMesh(mesh, static_cast<int>(layer_nr), IntPoint(center.x, center.y), distance2);
        // A layer outside the mesh counts as outside: the mesh ends there.
        if (inside == 1)
        {
            was_inside = true;
        }
        else
        {
            was_outside = true;
        }
        if (was_inside && was_outside)
        {
            return true;
        }
        // For result 2 the distance was never measured and still holds its initial 0, which would
        // wrongly pass as a wall at the centre.
        if (inside != 2 && distance2 < slice_radius2)
        {
            return true;
        }
    }
    return false;
}

// Returns 1 inside the walls, 0 outside them and 2 for a layer number the mesh does not have, in
// which case distance2 is left untouched. The distance is squared, in square microns.
int SubDivCube::distanceToMesh(const SliceMeshStorage& mesh, int layer_nr, const IntPoint& location, coord_t& distance2)
{
    if (layer_nr < 0 || static_cast<size_t>(layer_nr) >= mesh.layers.size())
    {
        return 2;
    }
    Polygons walls;
    mesh.layers[static_cast<size_t>(layer_nr)].getSecondOrInnermostWalls(walls);
    const bool inside = walls.inside(location, false);
    IntPoint nearest(0, 0);
    bool has_point = false;
    for (ConstPolygonRef path : walls)
    {
        has_point = has_point || ! path.empty();
    }
    if (has_point)
    {
        nearest = PolygonUtils::findClosest(location, walls).location;
    }
    distance2 = vSize2(nearest - location);
    return inside ? 1 : 0;
}

// Extends the new line by every stored line it meets end to start, in one pass. With
// (0,0)-(1000,0) and (2000,0)-(3000,0) stored, adding (1004,0)-(1996,0) removes both and stores
// (0,0)-(3000,0). Stored lines must have two points and run the same way as the new one.
void SubDivCube::addLineMerging(Polygons& group, IntPoint from, IntPoint to)
{
    const auto near = [](const IntPoint& a, const IntPoint& b) { return std::abs(a.X - b.X) < 10 && std::abs(a.Y - b.Y) < 10; };
    for (size_t idx = 0; idx < group.size();)
    {
        ConstPolygonRef line = group[idx];
        if (near(line[1], from))
        {
            // The far end is read before the removal, which puts another line into this slot.
            from = line[0];
            group.remove(idx); // the last line moved into this slot is tested next
        }
        else if (near(line[0], to))
        {
            to = line[1];
            group.remove(idx);
        }
        else
        {
            ++idx;
        }
    }
    group.add(Polygon({ from, to }));
}

} // namespace plyra
