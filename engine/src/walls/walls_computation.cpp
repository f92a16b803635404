// WallsComputation: the variable-width walls of the layer parts of one layer.
#include "walls/walls_computation.h"

#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "walls/wall_tool_paths.h"

#include <algorithm>
#include <atomic>

namespace plyra
{

namespace
{

// Once per process: every part of every affected layer would repeat it.
std::atomic_flag zero_width_reported = ATOMIC_FLAG_INIT;

//! A simplification limit as the int the polygon operations take.
int toIntLength(coord_t value)
{
    // Callers negate the result for inward offsets, so the limit is the same on both sides:
    // 3,000,000,000 becomes 1,073,741,824, and its negative still fits an int.
    constexpr coord_t limit = coord_t(1) << 30;
    return static_cast<int>(std::clamp(value, -limit, limit));
}

} // namespace

int WallsComputation::alternate() const
{
    // The remainder takes the sign of the left side: layer -3 gives -1, adding 2 makes it 1, and
    // the second remainder brings the non-negative results back to 0 or 1.
    return ((layer_nr % 2) + 2) % 2;
}

int WallsComputation::spiralBonus(const SliceMeshStorage& mesh, bool spiralize) const
{
    // The comparison is strict, while walls are still made on the layer equal to bottom_layers:
    // with 4 bottom layers, layers 1 and 3 get the bonus and layer 4 gets walls without it.
    return spiralize && layer_nr < mesh.bottom_layers && alternate() == 1 ? 5 : 0;
}

coord_t WallsComputation::layerLineWidth(const SliceDataStorage& storage, coord_t width, int extruder_nr) const
{
    if (layer_nr != 0)
    {
        return width;
    }
    const double factor = storage.meshgroup->getExtruderTrain(extruder_nr).initial_layer_line_width_factor;
    // 350 microns times a factor of 1.25 is 437.5 and becomes 437. A result of 0 is caught later
    // by widthsArePrintable.
    return truncateOr<coord_t>(static_cast<double>(width) * factor, 0);
}

bool WallsComputation::widthsArePrintable(coord_t width_0, coord_t width_x) const
{
    if (width_0 > 0 && width_x > 0)
    {
        return true;
    }
    if (! zero_width_reported.test_and_set())
    {
        logError(
            "Wall line widths of %lld and %lld microns on layer %d (check the wall line widths and initial_layer_line_width_factor); parts get no walls.\n",
            static_cast<long long>(width_0),
            static_cast<long long>(width_x),
            layer_nr);
    }
    return false;
}

void WallsComputation::generateExpandWallLines(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part) const
{
    if (part.expand_lines.empty())
    {
        return;
    }
    const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(mesh.wall_0_extruder_nr);
    // The simplification changes expand_lines itself, so a second pass over the same part starts
    // from lines that are already simplified. An empty list returns above and leaves
    // expand_wall_lines as it was.
    part.expand_lines.simplify(toIntLength(train.meshfix_maximum_resolution), toIntLength(train.meshfix_maximum_deviation), false);
    part.expand_lines.removeDegenerateVerts();
    part.expand_wall_lines = part.expand_lines;
}

void WallsComputation::generateVariableWalls(
    const SliceMeshStorage& mesh,
    SliceLayerPart& part,
    const Polygons& outline,
    coord_t bead_width_0,
    coord_t bead_width_x,
    int wall_count,
    coord_t wall_0_inset) const
{
    // A negative count must become 0 before the cast, or -1 would turn into the largest size_t.
    WallToolPaths wall_tool_paths(outline, bead_width_0, bead_width_x, static_cast<size_t>(std::max(0, wall_count)), wall_0_inset, mesh);
    // The first request runs the generation, and the inner contour then comes from that same run.
    // Both assignments replace what an earlier pass left in the part.
    part.wall_toolpaths = wall_tool_paths.getToolPaths();
    part.inner_area = wall_tool_paths.getInnerContour();
}

void WallsComputation::generateWalls(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayer& layer) const
{
    for (SliceLayerPart& part : layer.parts)
    {
        generateWallsForPart(storage, mesh, part);
    }
}

void WallsComputation::generateWallsForPart(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part) const
{
    int wall_count = layer_nr == 0 ? mesh.first_layer_wall_count : mesh.wall_line_count;
    // Tested before the extra walls are added, so a count of 0 stays without walls on odd layers
    // too, and the whole outline becomes the inner area.
    if (wall_count <= 0)
    {
        part.print_outline = part.outline;
        part.inner_area = part.outline;
        return;
    }
    const bool spiralize = mesh.getSettingBoolean("magic_spiralize");
    // The extras add up: a count of 2 on layer 3 of 4 bottom layers becomes 7 when spiralizing,
    // and 8 with the alternate extra wall.
    wall_count += spiralBonus(mesh, spiralize);
    if (mesh.alternate_extra_perimeter)
    {
        wall_count += alternate();
    }

    const coord_t width_0 = layerLineWidth(storage, mesh.wall_line_width_0, mesh.wall_0_extruder_nr);
    const coord_t width_x = layerLineWidth(storage, mesh.wall_line_width_x, mesh.wall_x_extruder_nr);
    const coord_t wall_0_inset = mesh.wall_0_inset;
    if (! widthsArePrintable(width_0, width_x))
    {
        part.print_outline = part.outline;
        return;
    }

    generateExpandWallLines(storage, mesh, part);

    if (spiralize)
    {
        // The spiral outline is made on each layer that gets here; ordinary walls join it only up
        // to and including layer bottom_layers.
        generateSpiralInsets(storage, mesh, part, width_0, wall_0_inset);
        if (layer_nr <= mesh.bottom_layers)
        {
            generateVariableWalls(mesh, part, part.outline, width_0, width_x, wall_count, wall_0_inset);
        }
    }
    else if (mesh.getSettingBoolean("outer_wall_fixed_width"))
    {
        generateFixedOuterWall(mesh, part);
        if (wall_count > 1)
        {
            // The fixed wall takes one from the count. What remains are inner walls, so both
            // widths are the inner one, and the shift is 0 because the area already ends at the
            // inner edge of the fixed wall.
            generateVariableWalls(mesh, part, part.fixed_wall_inner_area, width_x, width_x, wall_count - 1, 0);
        }
        else if (! part.insets.empty() && ! part.inset_line_widths.empty())
        {
            part.inner_area = part.insets[0].offset(-static_cast<int>(part.inset_line_widths[0] * 0.5f));
        }
        // generateVariableWalls assigns wall_toolpaths afresh, so whatever this call adds there
        // would be lost if it came first.
        part.prependFixedOuterWall();
    }
    else
    {
        generateVariableWalls(mesh, part, part.outline, width_0, width_x, wall_count, wall_0_inset);
    }
    part.print_outline = part.outline;
    WallToolPaths::setLineAreas(part.wall_toolpaths);
}

// The wall is appended but then handled as index 0, so insets and inset_line_widths must be empty
// on entry. Each branch leaves the two lists equally long.
void WallsComputation::generateFixedOuterWall(const SliceMeshStorage& mesh, SliceLayerPart& part) const
{
    const coord_t width = mesh.wall_line_width_0;
    const int half_width = toIntLength(width / 2);
    const bool try_variable = mesh.getSettingBoolean("try_variable_wall_line_width");
    part.variable_wall_width_used = false;

    Polygons variable_wall;
    double mean_thickness = 0;
    if (try_variable)
    {
        variable_wall = part.outline.offset(-half_width);
        if (variable_wall.empty())
        {
            const coord_t perimeter = part.outline.polygonLength();
            // For a long strip, twice the area over the perimeter is close to its thickness: 10000
            // by 300 microns gives 6,000,000 / 20,600, about 291. A perimeter of 0 gives 0, which
            // fails the test below.
            mean_thickness = perimeter > 0 ? 2.0 * part.outline.area() / static_cast<double>(perimeter) : 0.0;
            if (static_cast<double>(width) * 0.5 < mean_thickness && mean_thickness < static_cast<double>(width) * 1.5)
            {
                part.variable_wall_width_used = true;
                // The loop passes along both sides of the strip, so each pass covers half the
                // thickness and its centre lies a quarter in: for 291 microns, a line about 145
                // wide, shifted by 72.
                variable_wall = part.outline.offset(truncateOr<int>(-mean_thickness * 0.25, 0));
            }
        }
    }

    if (part.variable_wall_width_used)
    {
        part.insets.push_back(variable_wall);
        part.inset_line_widths.push_back(static_cast<float>(mean_thickness * 0.5));
        part.insets[0].simplify(10, 5);
        part.insets[0].removeDegenerateVerts();
        if (part.insets[0].empty())
        {
            part.insets.erase(part.insets.begin());
            part.inset_line_widths.erase(part.inset_line_widths.begin());
        }
        if (! part.insets.empty())
        {
            part.fixed_wall_inner_area = part.insets[0].offset(truncateOr<int>(-(mean_thickness * 0.5) * 0.5, 0));
        }
        return;
    }

    part.insets.push_back(part.outline.offset(-half_width));
    part.inset_line_widths.push_back(static_cast<float>(width));
    part.insets[0].simplify(10, 5);
    part.insets[0].removeDegenerateVerts();
    const size_t piece_count = part.insets[0].size();
    if (try_variable && piece_count > 4)
    {
        // A wall that shatters into many pieces may hold together when slightly narrower.
        for (const coord_t narrower_by : { 10, 13, 19 })
        {
            const Polygons narrower = part.outline.offset(-toIntLength((width - narrower_by) / 2));
            // piece_count is at least 5 here, so the unsigned subtraction cannot wrap. Starting
            // from 6 pieces, a narrower wall must leave fewer than 3, and the first width that
            // does is taken. At 400 microns the offsets tried are 195, 193 and 190.
            if (narrower.size() < piece_count - 3)
            {
                part.insets[0] = narrower;
                part.inset_line_widths[0] = static_cast<float>(width - narrower_by);
                break;
            }
        }
        part.insets[0].simplify(10, 5);
        part.insets[0].removeDegenerateVerts();
    }
    if (! part.insets.empty())
    {
        part.fixed_wall_inner_area = part.insets[0].offset(-static_cast<int>(part.inset_line_widths[0] / 2));
    }
}

void WallsComputation::generateSpiralInsets(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part, coord_t outer_width, coord_t outer_inset) const
{
    const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(mesh.wall_0_extruder_nr);
    part.spiral_wall = part.outline.offset(-toIntLength(outer_inset + outer_width / 2));
    part.spiral_wall.simplify(toIntLength(train.meshfix_maximum_resolution), toIntLength(train.meshfix_maximum_deviation), false);
    part.spiral_wall.removeDegenerateVerts();
}

void WallsComputation::generateWallsForLayer(const SliceDataStorage& storage, const SliceMeshStorage& mesh, SliceLayerPart& part, int wall_count) const
{
    bool roof = false;
    bool floor = false;
    bool plain = false;
    bool top_only = false;
    bool bottom_only = false;
    if (! part.skin_parts.empty())
    {
        for (const SkinPart& skin : part.skin_parts)
        {
            roof |= ! skin.roofing_fill.empty();
            floor |= ! skin.flooring_fill.empty();
            plain |= ! skin.skin_fill.empty();
        }
        const bool bare = part.infill_area.empty();
        // A part is a pure top or bottom surface when it has neither infill nor plain skin. With
        // both roof and floor in such a part, both flags are set and the bottom count wins below.
        top_only = bare && roof && ! plain;
        bottom_only = bare && floor && ! plain;
    }

    const auto clear_part = [&part]()
    {
        // The walls of the first pass stay.
        part.print_outline = part.outline;
        part.inner_area = part.outline;
    };

    int top_count = mesh.top_layer_wall_count;
    int bottom_count = mesh.bottom_layer_wall_count;
    int top_skin_count = mesh.top_skin_layer_wall_count;
    int bottom_skin_count = mesh.bottom_skin_layer_wall_count;
    // A count of 0 asks for no walls on that surface, so it is checked before the extras could
    // lift it to 1 or more.
    if ((roof && top_count == 0) || (floor && bottom_count == 0) || (top_only && top_skin_count == 0) || (bottom_only && bottom_skin_count == 0))
    {
        clear_part();
        return;
    }

    const bool spiralize = mesh.getSettingBoolean("magic_spiralize");
    const int extra = spiralBonus(mesh, spiralize) + (mesh.alternate_extra_perimeter ? alternate() : 0);
    top_count += extra;
    bottom_count += extra;
    top_skin_count += extra;
    bottom_skin_count += extra;

    const bool roofing_widths = top_only || roof;
    const coord_t width_0 = layerLineWidth(storage, roofing_widths ? mesh.roofing_outer_wall_line_width : mesh.flooring_outer_wall_line_width, mesh.wall_0_extruder_nr);
    const coord_t width_x = layerLineWidth(storage, roofing_widths ? mesh.roofing_inner_wall_line_width : mesh.flooring_inner_wall_line_width, mesh.wall_x_extruder_nr);
    const coord_t wall_0_inset = mesh.wall_0_inset;

    int count = wall_count;
    // bottom_only implies floor and top_only implies roof, so the narrower case has to be asked
    // first. The extras are in the four surface counts, not in the caller's wall_count.
    if (bottom_only)
    {
        count = bottom_skin_count;
    }
    else if (floor)
    {
        count = bottom_count;
    }
    else if (top_only)
    {
        count = top_skin_count;
    }
    else if (roof)
    {
        count = top_count;
    }
    // Negative settings and a caller's 0 pass the test above and end here: a count of -1 with one
    // extra wall is 0.
    if (count <= 0)
    {
        clear_part();
        return;
    }
    if (! widthsArePrintable(width_0, width_x))
    {
        part.print_outline = part.outline;
        return;
    }

    generateExpandWallLines(storage, mesh, part);

    if (spiralize)
    {
        generateSpiralInsets(storage, mesh, part, width_0, wall_0_inset);
        if (layer_nr <= mesh.bottom_layers)
        {
            generateVariableWalls(mesh, part, part.outline, width_0, width_x, count, wall_0_inset);
        }
    }
    else
    {
        generateVariableWalls(mesh, part, part.outline, width_0, width_x, count, wall_0_inset);
    }
    part.print_outline = part.outline;
    WallToolPaths::setLineAreas(part.wall_toolpaths);
}

} // namespace plyra
