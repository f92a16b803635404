// The plate's shape: its area in the G-code's coordinates, the copy mode of
// a start code, how far a point lies beyond it and its outline for a head.
#include "storage/plate_area.h"

#include "settings/max_extruders.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace plyra
{

namespace
{

/*!
 * The signed distance from (\p x, \p y) to the ellipse of half-axes \p a and
 * \p b about the origin: positive outside, negative inside. The nearest point
 * of the ellipse is found by a few rounds of fitting the circle of curvature
 * (converges for every point, in the first quadrant by symmetry).
 */
double ellipseDistance(double x, double y, double a, double b)
{
    const double px = std::abs(x);
    const double py = std::abs(y);
    if (a <= 0.0 || b <= 0.0)
    {
        return std::hypot(px, py); // no plate at all: every point is off it
    }
    double tx = M_SQRT1_2;
    double ty = M_SQRT1_2;
    for (int round = 0; round < 6; ++round)
    {
        const double ex = (a * a - b * b) * tx * tx * tx / a;
        const double ey = (b * b - a * a) * ty * ty * ty / b;
        const double rx = a * tx - ex;
        const double ry = b * ty - ey;
        const double qx = px - ex;
        const double qy = py - ey;
        const double r = std::hypot(rx, ry);
        const double q = std::hypot(qx, qy);
        if (q <= 0.0)
        {
            break; // the point is the centre of curvature: the current point is as near as any
        }
        tx = std::clamp((qx * r / q + ex) / a, 0.0, 1.0);
        ty = std::clamp((qy * r / q + ey) / b, 0.0, 1.0);
        const double t = std::hypot(tx, ty);
        tx /= t;
        ty /= t;
    }
    const double distance = std::hypot(px - a * tx, py - b * ty);
    const double nx = px / a;
    const double ny = py / b;
    return nx * nx + ny * ny > 1.0 ? distance : -distance;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

//! The G-code coordinates of a point of the plate are moved by the head's nozzle offset.
IntPoint nozzleOffset(MeshGroup& group, int extruder_nr)
{
    if (extruder_nr < 0 || extruder_nr >= std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS)
        || ! group.getSettingBoolean("machine_use_extruder_offset_to_offset_coords"))
    {
        return IntPoint(0, 0);
    }
    const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
    return IntPoint(train.getSettingInMicrons("machine_nozzle_offset_x"), train.getSettingInMicrons("machine_nozzle_offset_y"));
}

CopyMode copyModeOfStartCode(const std::string& start_code)
{
    std::istringstream lines(start_code);
    for (std::string line; std::getline(lines, line);)
    {
        if (! contains(line, "M605"))
        {
            continue;
        }
        if (contains(line, "S4"))
        {
            return CopyMode::MIRROR;
        }
        if (contains(line, "S2"))
        {
            return CopyMode::DUPLICATION;
        }
    }
    return CopyMode::NONE;
}

PlateArea plateArea(MeshGroup& machine)
{
    PlateArea plate;
    const coord_t width = machine.getSettingInMicrons("machine_width");
    const coord_t depth = machine.getSettingInMicrons("machine_depth");
    const bool centred = machine.getSettingBoolean("machine_center_is_zero");
    plate.min_x = centred ? -width / 2 : 0;
    plate.min_y = centred ? -depth / 2 : 0;
    plate.max_x = plate.min_x + width;
    plate.max_y = plate.min_y + depth;
    plate.height = machine.getSettingInMicrons("machine_height");
    plate.elliptic = machine.getSettingString("machine_shape") == "elliptic";
    plate.machine_width = width;
    // Only a second head can print a copy.
    plate.copies = machine.getExtruderCount() >= 2 ? copyModeOfStartCode(machine.getSettingString("machine_start_gcode")) : CopyMode::NONE;
    if (plate.copies != CopyMode::NONE)
    {
        // A copy half the plate to the right, or mirrored about the middle:
        // either stays on the plate and clear of the original only while the
        // original keeps to the left half.
        plate.max_x = plate.min_x + width / 2;
    }
    return plate;
}

double beyondPlate(const PlateArea& plate, double x, double y)
{
    if (! plate.elliptic)
    {
        return std::max({ static_cast<double>(plate.min_x) - x, x - static_cast<double>(plate.max_x), static_cast<double>(plate.min_y) - y,
                          y - static_cast<double>(plate.max_y) });
    }
    const double half_width = static_cast<double>(plate.machine_width) * 0.5;
    const double half_depth = static_cast<double>(plate.max_y - plate.min_y) * 0.5;
    const double centre_x = static_cast<double>(plate.min_x) + half_width;
    const double centre_y = static_cast<double>(plate.min_y) + half_depth;
    double off = ellipseDistance(x - centre_x, y - centre_y, half_width, half_depth);
    if (plate.copies != CopyMode::NONE)
    {
        // The mirrored copy lies on the ellipse wherever the original does;
        // the duplicate, half the plate to the right, need not.
        off = std::max(off, x - static_cast<double>(plate.max_x));
        if (plate.copies == CopyMode::DUPLICATION)
        {
            off = std::max(off, ellipseDistance(x + half_width - centre_x, y - centre_y, half_width, half_depth));
        }
    }
    return off;
}

Polygons plateOutline(MeshGroup& machine, int extruder_nr, coord_t outset)
{
    const PlateArea plate = plateArea(machine);
    Polygons outline;
    if (plate.max_x <= plate.min_x || plate.max_y <= plate.min_y)
    {
        return outline;
    }
    const IntPoint offset = nozzleOffset(machine, extruder_nr);
    if (! plate.elliptic)
    {
        PolygonRef box = outline.newPoly();
        box.add(IntPoint(plate.min_x + offset.X, plate.min_y + offset.Y));
        box.add(IntPoint(plate.max_x + offset.X, plate.min_y + offset.Y));
        box.add(IntPoint(plate.max_x + offset.X, plate.max_y + offset.Y));
        box.add(IntPoint(plate.min_x + offset.X, plate.max_y + offset.Y));
    }
    else
    {
        // The 50 corners of the machine's border, as the tree supports keep
        // to it: inscribed, so no point of the polygon lies off the ellipse.
        constexpr int point_count = 50;
        const double half_width = static_cast<double>(plate.machine_width) * 0.5;
        const double half_depth = static_cast<double>(plate.max_y - plate.min_y) * 0.5;
        const coord_t centre_x = plate.min_x + plate.machine_width / 2;
        const coord_t centre_y = (plate.min_y + plate.max_y) / 2;
        auto ellipse = [&](coord_t shift_x) {
            Polygons result;
            PolygonRef ring = result.newPoly();
            for (int i = 0; i < point_count; ++i)
            {
                const double angle = i * 2.0 * M_PI / point_count;
                ring.add(IntPoint(static_cast<coord_t>(std::cos(angle) * half_width + static_cast<double>(centre_x)) + shift_x + offset.X,
                                  static_cast<coord_t>(std::sin(angle) * half_depth + static_cast<double>(centre_y)) + offset.Y));
            }
            return result;
        };
        outline = ellipse(0);
        if (plate.copies != CopyMode::NONE)
        {
            Polygons left;
            PolygonRef box = left.newPoly();
            box.add(IntPoint(plate.min_x + offset.X, plate.min_y + offset.Y));
            box.add(IntPoint(plate.max_x + offset.X, plate.min_y + offset.Y));
            box.add(IntPoint(plate.max_x + offset.X, plate.max_y + offset.Y));
            box.add(IntPoint(plate.min_x + offset.X, plate.max_y + offset.Y));
            outline = outline.intersection(left);
            if (plate.copies == CopyMode::DUPLICATION)
            {
                outline = outline.intersection(ellipse(-plate.machine_width / 2));
            }
        }
    }
    return outset == 0 ? outline : outline.offset(outset);
}

} // namespace plyra
