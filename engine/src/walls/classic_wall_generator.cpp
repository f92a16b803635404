// ClassicWallGenerator: walls as concentric offsets of a layer part's outline,
// with an optional widening of walls in regions too thin for whole lines.
#include "walls/classic_wall_generator.h"

#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "utils/checked_conversion.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace plyra
{

namespace
{

//! Offsets take 32-bit distances; settings far outside that range saturate.
int toDistance(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The fallback follows the sign, so a double that does not fit an int ends at the int limit on its
// own side instead of in an undefined cast.
int truncDistance(double value)
{
    return truncateOr<int>(value, value < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max());
}

/*!
 * 2 × area / perimeter: the thickness of a long strip. An empty region (or
 * one without length) has no mean width and gives 0.
 */
double meanWidth(const Polygons& region)
{
    const coord_t length = region.polygonLength();
    if (length <= 0)
    {
        return 0.0;
    }
    // A strip of 10000 × 400 gives 2 × 4,000,000 / 20,800, about 385: the short ends count in the
    // perimeter, so the result stays a little under the true thickness.
    return 2.0 * region.area() / static_cast<double>(length);
}

void cleanWall(Polygons& wall)
{
    wall.simplify(10, 5);
    wall.removeDegenerateVerts();
}

} // namespace

ClassicWallParameters classicWallParametersForLayer(const SliceDataStorage& storage, const SliceMeshStorage& mesh, int layer_nr)
{
    // Compared with 0 rather than 1 because −1 % 2 is −1 in C++, so odd negative layer numbers
    // count as odd too.
    const bool odd_layer = layer_nr % 2 != 0;
    int count = layer_nr == 0 ? mesh.first_layer_wall_count : mesh.wall_line_count;
    if (storage.getSettingBoolean("magic_spiralize") && layer_nr < mesh.bottom_layers && odd_layer)
    {
        // Added to the wall count, not put in its place: a count of 1 with four bottom layers
        // gives 6 walls on layers 1 and 3.
        count += 5;
    }
    coord_t w0 = mesh.wall_line_width_0;
    coord_t wx = mesh.wall_line_width_x;
    if (layer_nr == 0)
    {
        const MeshGroup& group = *storage.meshgroup;
        // Each width follows the factor of the extruder that prints that wall; 400 with a factor
        // of 1.5 becomes 600. The unscaled width is the fallback if the product does not fit a
        // coord_t.
        w0 = truncateOr<coord_t>(static_cast<double>(w0) * group.getExtruderTrain(mesh.wall_0_extruder_nr).initial_layer_line_width_factor, w0);
        wx = truncateOr<coord_t>(static_cast<double>(wx) * group.getExtruderTrain(mesh.wall_x_extruder_nr).initial_layer_line_width_factor, wx);
    }
    ClassicWallParameters parameters;
    parameters.wall_0_inset = mesh.wall_0_inset;
    parameters.line_width_0 = w0;
    parameters.line_width_x = wx;
    parameters.inset_count = count + (mesh.alternate_extra_perimeter && odd_layer ? 1 : 0);
    parameters.outline_from_outer_wall = (mesh.getSettingBoolean("support_enable") || mesh.getSettingBoolean("support_tree_enable")) && ! mesh.fill_outline_gaps;
    parameters.remove_parts_without_walls = ! mesh.fill_outline_gaps;
    parameters.try_variable_width = mesh.getSettingBoolean("try_variable_wall_line_width");
    return parameters;
}

ClassicWallGenerator::ClassicWallGenerator(const ClassicWallParameters& parameters)
    : parameters(parameters)
{
}

// Must run when wall 0 is already in insets. Both wall builders call it before they drop an empty
// wall 0, so a part too thin for one then gets an empty print outline, or its own outline when the
// switch is off.
void ClassicWallGenerator::setPrintOutline(SliceLayerPart& part, coord_t half_outer_width) const
{
    if (parameters.outline_from_outer_wall)
    {
        part.print_outline = part.insets.empty() ? Polygons() : part.insets[0].offset(toDistance(half_outer_width), ClipperLib::jtSquare);
    }
    else
    {
        part.print_outline = part.outline;
    }
}

void ClassicWallGenerator::generatePartInsets(SliceLayerPart& part) const
{
    // Both builders append, so the lists must start empty; a second run on the same part would
    // otherwise pile walls up.
    part.insets.clear();
    part.inset_line_widths.clear();
    if (parameters.inset_count <= 0)
    {
        part.print_outline = part.outline;
        part.inner_area = part.outline;
        return;
    }
    if (parameters.try_variable_width && tryVariableWidthWalls(part))
    {
        return;
    }
    generateNormalWalls(part);
}

// Builds full-depth trial walls until one vanishes or breaks up, then measures the mean width m of
// what remains there. If less than two lines' worth remains, it goes either into a wall of its own
// or into the wall before, and the search ends; otherwise the next wall is tried.
bool ClassicWallGenerator::tryVariableWidthWalls(SliceLayerPart& part) const
{
    const coord_t w0 = parameters.line_width_0;
    const coord_t wx = parameters.line_width_x;
    const coord_t s = parameters.wall_0_inset;
    const Polygons& outline = part.outline;

    std::vector<Polygons> walls; // trial walls, unsimplified
    std::vector<float> widths;
    bool accepted = false;
    for (int i = 0; i < parameters.inset_count && ! accepted; ++i)
    {
        if (i == 0)
        {
            walls.push_back(outline.offset(toDistance(-s - w0 / 2)));
            widths.push_back(static_cast<float>(w0));
        }
        else if (i == 1)
        {
            // Adding s back undoes the outer wall's extra shift: with s = 50, w0 = 400 and wx =
            // 300, wall 0 lies 250 deep and wall 1 lies 550 deep, which is w0 + wx / 2, as without
            // the inset.
            walls.push_back(walls[0].offset(toDistance(s - wx / 2 - w0 / 2)));
            widths.push_back(static_cast<float>(wx));
        }
        else
        {
            walls.push_back(walls[i - 1].offset(toDistance(-wx)));
            widths.push_back(static_cast<float>(wx));
        }
        const size_t count = walls[i].size();
        const size_t previous_count = i == 0 ? outline.size() : walls[i - 1].size();
        // A wall counts as fitting if it has polygons and at most three more than the wall before
        // it, or than the outline for wall 0.
        if (count != 0 && count <= previous_count + 3)
        {
            continue;
        }

        if (i == 0)
        {
            const double m = meanWidth(outline);
            if (m > 0 && m < 2.0 * w0)
            {
                // The line runs along both sides, so each side takes half of m with its centre a
                // quarter in: for m = 600 and no inset, 300 wide and 150 deep.
                walls[0] = outline.offset(truncDistance(-m * 0.25 - s));
                widths[0] = static_cast<float>(m * 0.5);
                accepted = true;
            }
        }
        else if (i == 1)
        {
            const Polygons rest = walls[0].offset(truncDistance(-widths[0] * 0.5f));
            const double m = meanWidth(rest);
            if (m > 0 && m < 2.0 * wx)
            {
                // A rest below 1.4 line widths is absorbed by the wall outside it; from there on
                // it gets its own wall. With w0 = wx = 400 and no inset, a rest of 400 makes wall
                // 0 600 wide and 300 deep, while a rest of 600 makes wall 1 300 wide and 550 deep.
                if (m / (2.0 * wx) < 0.7)
                {
                    walls[0] = outline.offset(truncDistance(-(w0 / 2) - m * 0.25 - s));
                    widths[0] = static_cast<float>(m * 0.5 + w0);
                }
                else
                {
                    walls[1] = walls[0].offset(truncDistance(s - w0 / 2 - m * 0.25));
                    widths[1] = static_cast<float>(m * 0.5);
                }
                accepted = true;
            }
        }
        else
        {
            const Polygons rest = walls[i - 1].offset(toDistance(-(wx / 2)));
            const double m = meanWidth(rest);
            if (m > 0 && m < 2.0 * wx)
            {
                if (m / (2.0 * wx) < 0.7)
                {
                    // Moving the centre m / 4 inward while the width grows by m / 2 keeps the
                    // wall's outer edge in place, so it still meets its neighbour.
                    walls[i - 1] = walls[i - 1].offset(truncDistance(-m * 0.25));
                    widths[i - 1] = static_cast<float>(wx + m * 0.5);
                }
                else
                {
                    walls[i] = walls[i - 1].offset(truncDistance(-(wx / 2) - m * 0.25));
                    widths[i] = static_cast<float>(m * 0.5);
                }
                accepted = true;
            }
        }
    }
    if (! accepted)
    {
        return false;
    }

    part.variable_wall_width_used = true;
    for (size_t j = 0; j < walls.size(); ++j)
    {
        part.insets.push_back(std::move(walls[j]));
        part.inset_line_widths.push_back(widths[j]);
        // Cleaned only now, so that no trial wall was offset from a simplified one.
        cleanWall(part.insets.back());
        if (j == 0)
        {
            setPrintOutline(part, truncateOr<coord_t>(widths[0] * 0.5f, 0));
        }
        if (part.insets.back().empty())
        {
            part.insets.pop_back();
            part.inset_line_widths.pop_back();
            break;
        }
    }
    return true;
}

void ClassicWallGenerator::generateNormalWalls(SliceLayerPart& part) const
{
    const coord_t w0 = parameters.line_width_0;
    const coord_t wx = parameters.line_width_x;
    const coord_t s = parameters.wall_0_inset;
    part.variable_wall_width_used = false;

    // The wall i built c microns less deep than a full line.
    const auto buildWall = [&](int i, coord_t c) {
        // Walls 0 and 1 move by half of c, later walls by all of it: with w0 = 400, s = 0 and c =
        // 10, wall 0 lies 195 deep instead of 200.
        if (i == 0)
        {
            return part.outline.offset(toDistance(-s - (w0 - c) / 2));
        }
        if (i == 1)
        {
            return part.insets[0].offset(toDistance(s - wx / 2 - (w0 - c) / 2));
        }
        return part.insets[i - 1].offset(toDistance(c - wx));
    };

    for (int i = 0; i < parameters.inset_count; ++i)
    {
        if (i == 0)
        {
            part.insets.push_back(part.outline.offset(toDistance(-s - w0 / 2)));
        }
        else if (i == 1)
        {
            part.insets.push_back(part.insets[0].offset(toDistance(s - wx / 2 - w0 / 2)));
        }
        else
        {
            part.insets.push_back(part.insets[i - 1].offset(toDistance(-wx)));
        }

        // A wall that shatters into many pieces often holds together when
        // built slightly less deep.
        const size_t count = part.insets[i].size();
        if (parameters.try_variable_width && count > 4 && (i == 0 || count > part.insets[i - 1].size() + 3))
        {
            coord_t c = 10;
            for (int k = 0; k < 3; ++k)
            {
                // Tries c = 10, 13 and 19 and keeps the first that saves at least four pieces, so
                // the wall strays no further from full depth than these steps need.
                c += 3 * k;
                Polygons shallower = buildWall(i, c);
                if (shallower.size() + 3 < count)
                {
                    part.insets[i] = std::move(shallower);
                    break;
                }
            }
        }

        cleanWall(part.insets[i]);
        if (i == 0)
        {
            setPrintOutline(part, w0 / 2);
        }
        if (part.insets[i].empty())
        {
            part.insets.pop_back();
            break;
        }
    }
    for (size_t wall = 0; wall < part.insets.size(); ++wall)
    {
        // Widths are added once the list of walls is final, so a dropped wall leaves none behind.
        part.inset_line_widths.push_back(static_cast<float>(wall == 0 ? w0 : wx));
    }
}

void ClassicWallGenerator::generateInsets(SliceLayer& layer) const
{
    for (SliceLayerPart& part : layer.parts)
    {
        generatePartInsets(part);
        if (! part.insets.empty())
        {
            part.setWallToolpathsFromInsets();
        }
    }
    // With no walls wanted every part would be wall-less: keep them, their
    // inner area is their whole outline.
    if (! parameters.remove_parts_without_walls || parameters.inset_count <= 0)
    {
        return;
    }
    for (size_t part_idx = 0; part_idx < layer.parts.size();)
    {
        if (! layer.parts[part_idx].insets.empty())
        {
            ++part_idx;
            continue;
        }
        if (part_idx + 1 != layer.parts.size())
        {
            layer.parts[part_idx] = std::move(layer.parts.back());
        }
        // The index stays put after a removal, because the part moved into the slot still has to
        // be tested; parts A, B, C with only A wall-less become C, B.
        layer.parts.pop_back();
    }
}

void ClassicWallGenerator::generateSpecialModeWalls(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part)
{
    if (! part.skin_parts.empty())
    {
        bool roof = false;
        bool floor = false;
        bool plain = false;
        for (const SkinPart& skin : part.skin_parts)
        {
            roof = roof || ! skin.roofing_fill.empty();
            floor = floor || ! skin.flooring_fill.empty();
            plain = plain || ! skin.skin_fill.empty();
        }
        const bool bare = part.infill_area.empty();
        // The two skin-layer counts matter only for a part with neither plain skin nor infill; the
        // top and bottom layer counts apply whatever else the part holds.
        const bool cleared = (roof && mesh.top_layer_wall_count == 0) || (floor && mesh.bottom_layer_wall_count == 0)
                          || (! plain && bare && roof && mesh.top_skin_layer_wall_count == 0)
                          || (! plain && bare && floor && mesh.bottom_skin_layer_wall_count == 0);
        if (cleared)
        {
            part.print_outline = part.outline;
            part.inner_area = part.outline;
            return;
        }
    }
    if (! part.expand_lines.empty())
    {
        const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(mesh.wall_0_extruder_nr);
        Polygons lines = part.expand_lines;
        lines.simplify(toDistance(train.meshfix_maximum_resolution), toDistance(train.meshfix_maximum_deviation), false);
        lines.removeDegenerateVerts();
        part.expand_wall_lines = std::move(lines);
    }
}

} // namespace plyra
