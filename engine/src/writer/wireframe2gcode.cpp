// Wireframe2gcode: writes the wire frame of a Weaver as G-code.
#include "writer/wireframe2gcode.h"

#include "export/gcode_export.h"
#include "export/extruder_settings.h"
#include "export/gcode_flavor_rules.h"
#include "progress/progress.h"
#include "settings/max_extruders.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace plyra
{

namespace
{

// Turns a woven wire frame into printer moves: a bottom layer first, then for each weave layer its
// upward and downward wires, a level pass over them, and the roof rings and outlines. The
// constructor turns the wire settings into members; the exporter holds the nozzle's position, the
// current layer height and the extrusion mode that the moves depend on. writeGCode drives the
// print and hands the segments to writers chosen by segment type and strategy, which end in
// travelTo, moveTo and extrudeTo. movesFitTheMachine and speedsCanBeWritten write no moves but
// judge beforehand whether the print is possible. writeGCode does not call them, so a caller has
// to ask them first.
constexpr double pi = 3.14159265358979323846;

// The squares are formed in double, where micron coordinates cannot overflow as they could in an
// integer, and the root loses its fraction: (2000, 0, 3000) gives 3605, not 3605.55.
coord_t length3(const Point3& v)
{
    return static_cast<coord_t>(std::sqrt(double(v.x) * double(v.x) + double(v.y) * double(v.y) + double(v.z) * double(v.z)));
}

IntPoint xy(const Point3& p)
{
    return IntPoint(p.x, p.y);
}

/*!
 * a × numerator / denominator in integer arithmetic, truncated towards 0 as
 * plain integer division is; the product is taken in 128 bits, so a setting
 * of any size cannot overflow it, and the result is held within ±1e15
 * microns (a thousand kilometres: beyond any machine, which the check before
 * writing then refuses).
 */
coord_t scaledValue(coord_t a, coord_t numerator, coord_t denominator)
{
    constexpr __int128 limit = 1000000000000000LL;
    // The cast stands before the multiplication so that the product itself is formed in 128 bits.
    // The denominator must not be 0 here; the two scaled overloads and compensatedUpWireEnd test
    // for that before they call. Truncation means -7 × 1 / 2 gives -3.
    const __int128 value = static_cast<__int128>(a) * numerator / denominator;
    return static_cast<coord_t>(std::clamp(value, -limit, limit));
}

//! v × numerator / denominator per axis, in integer arithmetic; 0 for a zero denominator.
Point3 scaled(const Point3& v, coord_t numerator, coord_t denominator)
{
    if (denominator == 0)
    {
        return Point3();
    }
    return Point3(scaledValue(v.x, numerator, denominator), scaledValue(v.y, numerator, denominator), scaledValue(v.z, numerator, denominator));
}

// Given a vector's own length as denominator, this yields a step of numerator microns in the
// vector's direction: (3000, 4000) with 600 and 5000 gives (360, 480). A zero vector has length 0
// and so gives no step instead of a division by zero.
IntPoint scaled(const IntPoint& v, coord_t numerator, coord_t denominator)
{
    if (denominator == 0)
    {
        return IntPoint(0, 0);
    }
    return IntPoint(scaledValue(v.X, numerator, denominator), scaledValue(v.Y, numerator, denominator));
}

//! End of the segment before segment_idx: the part's start for the first.
const Point3& segmentStart(const WeaveConnectionPart& part, size_t segment_idx)
{
    // This is the planned end, not the place where the nozzle stopped: a compensated or knotted
    // wire ends elsewhere, and directions measured from here stay free of that shift. The result
    // refers into part and lives only as long as it does.
    return segment_idx == 0 ? part.from : part.segments[segment_idx - 1].to;
}

//! End of the segment after segment_idx, wrapping to the first.
const Point3& nextSegmentEnd(const WeaveConnectionPart& part, size_t segment_idx)
{
    // The part must have segments, or the modulo divides by zero. With four segments, index 3
    // looks at segment 0, so the part is treated as a closed ring.
    return part.segments[(segment_idx + 1) % part.segments.size()].to;
}

} // namespace

Wireframe2gcode::Wireframe2gcode(Weaver& weaver, GCodeExport& gcode, SettingsBaseVirtual* settings_base)
    : SettingsMessenger(settings_base)
    , gcode(gcode)
    , wire_frame(weaver.wire_frame)
{
    // Negative values become 0. Since std::max returns its first argument when the comparison is
    // false, a NaN becomes 0 as well, which is why 0.0 stands first.
    auto notNegative = [this](const char* key) { return std::max(0.0, getSettingAsNumber(key)); };

    initial_layer_thickness = getSettingInMicrons("layer_height_0");
    connection_height = getSettingInMicrons("wireframe_height");
    extrusion_width = getSettingInMicrons("wall_line_width_x");
    flow_connection = notNegative("wireframe_flow_connection");
    flow_flat = notNegative("wireframe_flow_flat");
    // The wire is taken as a round strand as wide as the line, so the volume per millimetre is the
    // area of that circle times the flow percentage. A width of 400 microns gives a radius of 0.2
    // mm and, at 100 %, about 0.126 mm³ per mm.
    const double radius_mm = static_cast<double>(extrusion_width) / 1000.0 * 0.5;
    extrusion_per_mm_connection = pi * radius_mm * radius_mm * flow_connection / 100.0;
    extrusion_per_mm_flat = pi * radius_mm * radius_mm * flow_flat / 100.0;
    nozzle_outer_diameter = getSettingInMicrons("machine_nozzle_tip_outer_diameter");
    nozzle_expansion_angle = getSettingInAngleRadians("machine_nozzle_expansion_angle");
    nozzle_clearance = getSettingInMicrons("wireframe_nozzle_clearance");
    // Width of the nozzle cone at the height of one connection, with the clearance added. An angle
    // of 45 degrees, a connection height of 3000, a tip of 1000 and a clearance of 500 give 4500
    // microns. retractsBefore measures travels against twice this value.
    const double top = std::tan(nozzle_expansion_angle) * static_cast<double>(connection_height) + static_cast<double>(nozzle_outer_diameter) + static_cast<double>(nozzle_clearance);
    // Near a right angle the tangent grows without bound, and converting a double that coord_t
    // cannot hold is undefined behaviour, so such values become 0. With 0, the first test in
    // retractsBefore holds for every distance.
    nozzle_top_diameter = std::isfinite(top) && std::fabs(top) < 1e15 ? static_cast<coord_t>(top) : 0;
    // The four print speeds are taken over as they are, without raising negatives to 0;
    // speedsCanBeWritten is the place that rejects the ones that cannot be written.
    speed_bottom = getSettingInMillimetersPerSecond("wireframe_printspeed_bottom");
    speed_up = getSettingInMillimetersPerSecond("wireframe_printspeed_up");
    speed_down = getSettingInMillimetersPerSecond("wireframe_printspeed_down");
    speed_flat = getSettingInMillimetersPerSecond("wireframe_printspeed_flat");
    flat_delay = notNegative("wireframe_flat_delay");
    bottom_delay = notNegative("wireframe_bottom_delay");
    top_delay = notNegative("wireframe_top_delay");
    up_dist_half_speed = getSettingInMicrons("wireframe_up_half_speed");
    top_jump_dist = getSettingInMicrons("wireframe_top_jump");
    fall_down = getSettingInMicrons("wireframe_fall_down");
    drag_along = getSettingInMicrons("wireframe_drag_along");

    // The definitions write the strategies in lower case, hosts may capitalise them.
    const std::string strategy_text = getSettingString("wireframe_strategy");
    // The lower-case copy is for comparing; the original text is kept for the warning, so the user
    // sees the value as it was entered.
    std::string strategy_name = strategy_text;
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which a plain char can hold for non-ASCII text.
    std::transform(strategy_name.begin(), strategy_name.end(), strategy_name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Compensate is also the fallback for an unknown name, so strategy has a valid value whatever
    // the setting says; the warning below reports that case.
    strategy = strategy_name == "knot" ? Strategy::Knot : strategy_name == "retract" ? Strategy::Retract : Strategy::Compensate;
    if (strategy_name != "knot" && strategy_name != "retract" && strategy_name != "compensate")
    {
        logWarning("wireframe_strategy = '%s' is none of compensate, knot and retract; the upward wires are compensated.\n", strategy_text.c_str());
    }

    // A percentage of the down wire: above 100 the horizontal stretch would
    // overshoot the wire's end by any distance.
    const double straight_before_down = notNegative("wireframe_straight_before_down");
    if (straight_before_down > 100.0)
    {
        logWarning("wireframe_straight_before_down=%s is a percentage of the down wire and at most 100; 100 is used.\n", getSettingString("wireframe_straight_before_down").c_str());
    }
    // The fraction is dropped, so 49.9 becomes 49 and 0.5 becomes 0, which switches the horizontal
    // stretch in writeDownWire off. The upper limit of 100 keeps the point computed there between
    // the nozzle and the wire's end.
    straight_first_when_going_down = static_cast<int>(std::min(straight_before_down, 100.0));
    roof_fall_down = getSettingInMicrons("wireframe_roof_fall_down");
    roof_drag_along = getSettingInMicrons("wireframe_roof_drag_along");
    roof_outer_delay = notNegative("wireframe_roof_outer_delay");

    // Without retraction a travel draws nothing back, as in a normal slice.
    standard_retraction_config.distance = getSettingBoolean("retraction_enable") ? getSettingAsNumber("retraction_amount") : 0.0;
    standard_retraction_config.speed = getSettingInMillimetersPerSecond("retraction_retract_speed");
    standard_retraction_config.primeSpeed = getSettingInMillimetersPerSecond("retraction_prime_speed");
    standard_retraction_config.prime_volume = notNegative("retraction_extra_prime_amount");
    standard_retraction_config.zHop = getSettingInMicrons("retraction_hop");
    standard_retraction_config.retraction_min_travel_distance = getSettingInMicrons("retraction_min_travel");
    standard_retraction_config.retraction_extrusion_window = getSettingAsNumber("retraction_extrusion_window");
    standard_retraction_config.retraction_count_max = getSettingAsCount("retraction_count_max");
}

// Writes one mesh group in printing order: exporter setup, start code or the passage from the
// previous group, bottom, weave layers, closing retraction. Level travels take their height from
// the exporter's current layer height, so setCurrentLayerZ has to precede the polygons and roofs
// of each layer. The frame must have a mesh group, because its pointer is dereferenced at once.
void Wireframe2gcode::writeGCode()
{
    MeshGroup& group = *wire_frame.meshgroup;
    ExtruderSettingsList trains;
    // The clamp keeps a negative or too large count from running the loop outside the supported
    // extruders. The list holds plain pointers; the trains still belong to the group, which has to
    // outlive their use here.
    const int extruder_count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        trains.push_back(group.extruders[extruder_nr].get());
    }
    // Read before preSetup so that the comparisons below can tell whether the extrusion mode has
    // changed across the setup. Read any later, the old mode would be lost and a change would go
    // unnoticed.
    const bool relative_before = gcode.isRelativeExtrusion();
    gcode.preSetup(group, trains);
    gcode.setInitialTemps(trains, getSettingAsCount("adhesion_extruder_nr"));
    // The header's layer total: the bottom layer and one layer per weave layer, as written below.
    gcode.setLayerCount(static_cast<int>(wire_frame.layers.size()) + 1);

    // The printer starts in absolute mode (as the exporter does), or in the
    // earlier group's mode, or in whatever mode the start code (written again
    // for every group) left it: E words of the other kind would push or pull
    // the wrong amounts. The start code may also have set the printer's E to
    // anything: it starts again from 0.
    if (write_header_block)
    {
        writeStartCode(gcode.isRelativeExtrusion() != relative_before);
    }
    else
    {
        writeNextGroupCode(gcode.isRelativeExtrusion() != relative_before);
    }
    gcode.resetExtrusionValue();

    // Must come before the first polygon: travelTo with a flat point has no height of its own and
    // takes this one.
    gcode.setCurrentLayerZ(initial_layer_thickness);
    gcode.writeUncountedLine(";LAYER:0");
    gcode.writeTypeComment(PrintFeatureType::Skirt);
    for (ConstPolygonRef polygon : wire_frame.bottom_infill.roof_outlines)
    {
        if (polygon.empty())
        {
            continue;
        }
        // Starting at the last point closes the loop: for points p0, p1, p2 the nozzle travels to
        // p2 and then extrudes to p0, p1 and p2, which makes three edges from three points.
        travelTo(polygon.back());
        for (const IntPoint& point : polygon)
        {
            extrudeTo(Point3(point.X, point.Y, initial_layer_thickness), speed_bottom, extrusion_per_mm_flat, PrintFeatureType::Skin);
        }
    }

    // On the bottom, connections are extruded straight to their planned ends at one speed, with no
    // drag, fall or delay, and without regard to the strategy. moveReach relies on this when it
    // treats the bottom's upward wires as plain points.
    auto write_bottom_connection = [this](const WeaveConnectionPart& part, size_t segment_idx) {
        const WeaveConnectionSegment& segment = part.segments[segment_idx];
        if (segment.segment_type == WeaveSegmentType::MOVE || segment.segment_type == WeaveSegmentType::DOWN_AND_FLAT)
        {
            travelTo(segment.to);
        }
        else
        {
            extrudeTo(segment.to, speed_bottom, extrusion_per_mm_connection, PrintFeatureType::Skin);
        }
    };
    // The level pass of the bottom. DOWN_AND_FLAT segments are left out here because the
    // connection writer above has already travelled along them, and writeRoof has filtered out the
    // DOWN segments before it calls this.
    auto write_bottom_flat = [this](const WeaveConnectionSegment& segment) {
        if (segment.segment_type == WeaveSegmentType::MOVE)
        {
            travelTo(segment.to);
        }
        else if (segment.segment_type != WeaveSegmentType::DOWN_AND_FLAT)
        {
            extrudeTo(segment.to, speed_bottom, extrusion_per_mm_flat, PrintFeatureType::Skin);
        }
    };
    // The outlines are passed as an empty set because the loop above has just written them;
    // passing them here would print them twice.
    writeRoof(wire_frame.bottom_infill.roof_insets, Polygons(), write_bottom_connection, write_bottom_flat);

    auto write_roof_connection = [this](const WeaveConnectionPart& part, size_t segment_idx) { writeRoofConnectionSegment(part, segment_idx); };
    // Differs from the bottom's level writer in its speed and in the pause after each line. It
    // also serves the roof outlines, which writeRoof passes in as FLAT segments.
    auto write_roof_flat = [this](const WeaveConnectionSegment& segment) {
        if (segment.segment_type == WeaveSegmentType::MOVE)
        {
            travelTo(segment.to);
        }
        else if (segment.segment_type != WeaveSegmentType::DOWN_AND_FLAT)
        {
            extrudeTo(segment.to, speed_flat, extrusion_per_mm_flat, PrintFeatureType::Skin);
            gcode.writeDelay(flat_delay);
        }
    };

    const int layer_count = static_cast<int>(wire_frame.layers.size());
    for (int layer_idx = 0; layer_idx < layer_count; ++layer_idx)
    {
        const WeaveLayer& layer = wire_frame.layers[layer_idx];
        Progress::messageProgress(Progress::Stage::EXPORT, layer_idx + 1, layer_count);
        // The bottom is layer 0, so weave layer 0 is written as LAYER:1. This numbering matches
        // the total of weave layers plus one given to setLayerCount.
        gcode.writeUncountedLine(";LAYER:" + std::to_string(layer_idx + 1));

        if (layer_idx == 0 && getSettingBoolean("machine_heated_bed"))
        {
            // As a normal slice does: the first layer's bed temperature holds for the bottom only.
            const double bed = getSettingAsNumber("material_bed_temperature");
            // No command is written when the temperature stays the same or is negative. The false
            // asks for no waiting, so printing goes on while the bed moves to its new temperature.
            if (bed >= 0.0 && bed != getSettingAsNumber("material_bed_temperature_layer_0"))
            {
                gcode.writeBedTemperatureCommand(bed, false);
            }
        }

        if (layer_idx == 0)
        {
            // The nozzle too: its first layer's temperature was for the bottom.
            gcode.writeTemperatureCommand(gcode.getExtruderNr(), getSettingAsNumber("material_print_temperature"), false);
        }

        // The first woven layer gets the minimum fan speed and later ones the maximum; a negative
        // setting counts as 0.
        const double fan_speed = layer_idx == 0 ? std::max(0.0, getSettingAsNumber("cool_fan_speed_min")) : std::max(0.0, getSettingAsNumber("cool_fan_speed_max"));
        gcode.writeFanCommand(fan_speed, gcode.getExtruderNr());

        for (const WeaveConnectionPart& part : layer.connections)
        {
            if (part.segments.empty())
            {
                continue;
            }
            gcode.writeTypeComment(PrintFeatureType::Support);
            // From far away, arrive from above the layer so the travel does not drag through the wires.
            if (vSize2(gcode.getPositionXY() - xy(part.from)) > connection_height)
            {
                // The point lies 100 microns above the layer's top, and moveTo adds the hop to it.
                // moveReach reserves the same layer.z1 + 100 + hop, so the two have to change
                // together.
                travelTo(Point3(part.from.x, part.from.y, layer.z1 + 100));
            }
            travelTo(part.from);
            // First pass over the part: the wires between the lower and the upper level, in
            // segment order. The order matters, as the writers look at the neighbouring segments
            // and start from where the previous one left the nozzle.
            for (size_t segment_idx = 0; segment_idx < part.segments.size(); ++segment_idx)
            {
                const WeaveConnectionSegment& segment = part.segments[segment_idx];
                switch (segment.segment_type)
                {
                case WeaveSegmentType::UP:
                    switch (strategy)
                    {
                    case Strategy::Knot:
                        writeUpWireKnot(part, segment_idx);
                        break;
                    case Strategy::Retract:
                        writeUpWireRetract(part, segment_idx);
                        break;
                    case Strategy::Compensate:
                        writeUpWireCompensate(part, segment_idx);
                        break;
                    }
                    break;
                case WeaveSegmentType::DOWN:
                    writeDownWire(part, segment_idx);
                    break;
                case WeaveSegmentType::FLAT:
                    // Nothing is moved here: the piece is extruded by the level pass below, which
                    // treats FLAT like the end of an upward wire.
                    logWarning("Warning: flat piece in wire print connection.\n");
                    break;
                case WeaveSegmentType::MOVE:
                    travelTo(segment.to);
                    break;
                case WeaveSegmentType::DOWN_AND_FLAT:
                    logError("Down and flat move in non-horizontal connection!\n");
                    break;
                }
            }

            gcode.writeTypeComment(PrintFeatureType::WallOuter);
            // Second pass over the same segments: a level line joins the planned ends of the
            // upward wires. It aims at segment.to itself, not at the shifted end that the
            // strategies may have used in the first pass.
            for (const WeaveConnectionSegment& segment : part.segments)
            {
                // The end of a downward wire is not on the upper line, so it is passed over and
                // the line runs on to the next upward wire's end.
                if (segment.segment_type == WeaveSegmentType::DOWN)
                {
                    continue;
                }
                if (segment.segment_type == WeaveSegmentType::MOVE)
                {
                    travelTo(segment.to);
                }
                else
                {
                    extrudeTo(segment.to, speed_flat, extrusion_per_mm_flat, PrintFeatureType::WallOuter);
                    gcode.writeDelay(flat_delay);
                }
            }
        }

        // The roof lies on top of this layer. Without this, the level travels and the outlines in
        // writeRoof would still use the previous layer's height.
        gcode.setCurrentLayerZ(layer.z1);
        writeRoof(layer.roofs.roof_insets, layer.roofs.roof_outlines, write_roof_connection, write_roof_flat);
    }

    // back() on an empty vector is undefined, so a frame without weave layers uses height 0.
    gcode.setCurrentLayerZ(wire_frame.layers.empty() ? 0 : wire_frame.layers.back().z1);
    gcode.writeRetraction(standard_retraction_config, false, false);
    gcode.updateTotalPrintTime();
    gcode.writeDelay(0.3);
    gcode.writeFanCommand(0, gcode.getExtruderNr());
    // The end code, the heaters off and the final header follow once, in the
    // finishing step after the last mesh group, as for a normal slice.
}

// The whole frame is printed by the extruder named in adhesion_extruder_nr, so at most that one is
// marked. If its number lies outside the machine's extruders, the list keeps its length with
// nothing marked: 2 extruders and number 5 give false, false.
std::vector<bool> Wireframe2gcode::extrudersUsed() const
{
    const int machine_extruder_count = std::clamp(getSettingAsCount("machine_extruder_count"), 0, MAX_EXTRUDERS);
    const int start_extruder = getSettingAsCount("adhesion_extruder_nr");
    std::vector<bool> used(static_cast<size_t>(machine_extruder_count), false);
    if (start_extruder >= 0 && start_extruder < machine_extruder_count)
    {
        used[static_cast<size_t>(start_extruder)] = true;
    }
    return used;
}

// The order is part of the output: the header block comes first, then the heating commands, then
// the machine's own start code, and last the commands that choose or prime the extruder.
// write_mode tells whether the extrusion mode has changed and is passed on to the exporter after
// the start code.
void Wireframe2gcode::writeStartCode(bool write_mode)
{
    const int machine_extruder_count = std::clamp(getSettingAsCount("machine_extruder_count"), 0, MAX_EXTRUDERS);
    const int start_extruder = getSettingAsCount("adhesion_extruder_nr");
    const std::vector<bool> used = extrudersUsed();
    if (write_header_block)
    {
        // The block a normal slice starts with, so the finishing step
        // rewrites it in place with the print's size, time and material.
        const int slots = std::clamp(std::max(machine_extruder_count, gcode.getExtruderCount()), 0, MAX_EXTRUDERS);
        std::vector<double> materials;
        std::vector<double> weights;
        std::vector<std::string> names;
        std::vector<std::string> keys;
        for (int extruder_nr = 0; extruder_nr < slots; ++extruder_nr)
        {
            const ExtruderTrainAttributes& attributes = gcode.getExtruderAttributes(extruder_nr);
            const double material = gcode.getTotalFilamentUsed(extruder_nr);
            materials.push_back(material);
            weights.push_back(material * attributes.density / 1000.0);
            names.push_back(attributes.material_name);
            keys.push_back(attributes.material_key);
        }
        gcode.writeHeaderBlock(used, gcode.getSumTotalPrintTimes(), materials, weights, names, keys);
    }
    gcode.writeComment("Generated with Plyra_Drevnik 3.3.1");

    const GCodeFlavor flavor = gcode.getFlavor();
    // These two flavours get no heating commands ahead of the start code. For Vorlane the start
    // extruder is heated further down, once it has been selected.
    if (flavor != GCodeFlavor::QuonGCode && flavor != GCodeFlavor::Vorlane)
    {
        // The first layer's bed temperature; the bed's own follows with the first woven layer.
        const double bed_temperature = getSettingAsNumber("material_bed_temperature_layer_0");
        // A bed temperature of 0 counts as no temperature given, so neither a command nor a wait
        // is written for it.
        if (getSettingBoolean("material_bed_temp_prepend") && getSettingBoolean("machine_heated_bed") && bed_temperature != 0)
        {
            gcode.writeBedTemperatureCommand(bed_temperature, getSettingBoolean("material_bed_temp_wait"));
        }
        if (getSettingBoolean("material_print_temp_prepend"))
        {
            const double print_temperature = firstLayerPrintTemperature();
            // All extruders are first told to heat without waiting and only then waited for in
            // turn, so they warm up side by side; waiting within the first loop would heat them
            // one after another.
            for (int extruder_nr = 0; extruder_nr < machine_extruder_count; ++extruder_nr)
            {
                gcode.writeTemperatureCommand(extruder_nr, print_temperature, false);
            }
            if (getSettingBoolean("material_print_temp_wait"))
            {
                for (int extruder_nr = 0; extruder_nr < machine_extruder_count; ++extruder_nr)
                {
                    gcode.writeTemperatureCommand(extruder_nr, print_temperature, true);
                }
            }
        }
    }

    const std::string start_code = getSettingString("machine_start_gcode");
    gcode.writeUncountedLine(start_code);
    // The inserted text is the user's and may change the printer's state behind the exporter's
    // back, so the exporter is given the text itself and has to be told right after it, before the
    // next command is written.
    gcode.writeStateAfterInsertedCode(start_code, write_mode);

    if (flavor == GCodeFlavor::BFB)
    {
        gcode.writeComment("enable auto-retraction");
        // Microns × 2560 / 1000 means 2560 units per millimetre: a retraction of 6.5 mm is 6500
        // microns and gives 16640. Multiplying before dividing keeps the part below a millimetre.
        const long long amount = static_cast<long long>(getSettingInMicrons("retraction_amount")) * 2560 / 1000;
        gcode.writeLine("M227 S" + std::to_string(amount) + " P" + std::to_string(amount));
    }
    else if (flavor == GCodeFlavor::Vorlane)
    {
        // The steps build on each other: the tool is selected, its extruder started, then heated
        // with waiting, and only then primed, since cold filament cannot be pushed out. The
        // closing retraction draws the filament back before the first travel.
        gcode.writeUncountedLine("T0");
        gcode.startExtruder(start_extruder);
        gcode.writeTemperatureCommand(start_extruder, firstLayerPrintTemperature(), true);
        // The cast through long long drops the fraction of the travel speed, so 150.7 is passed as
        // 150.
        gcode.writePrimeTrain(static_cast<double>(static_cast<long long>(getSettingInMillimetersPerSecond("speed_travel"))));
        gcode.writeRetraction(standard_retraction_config, false, false);
    }
    // Vorlane has started its extruder above. For the others a switch is written only if the
    // number is one the exporter has and is not already the active extruder, which avoids a
    // needless tool change.
    if (flavor != GCodeFlavor::Vorlane && start_extruder >= 0 && start_extruder < gcode.getExtruderCount() && start_extruder != gcode.getExtruderNr())
    {
        // The whole frame is printed by the start extruder, which the header names.
        gcode.startExtruder(start_extruder);
    }
}

double Wireframe2gcode::firstLayerPrintTemperature() const
{
    // A first-layer temperature of 0 means that none is set: 0 and 210 give 210, while 215 and 210
    // give 215.
    const double first_layer = getSettingAsNumber("material_print_temperature_layer_0");
    return first_layer != 0 ? first_layer : getSettingAsNumber("material_print_temperature");
}

// Aims 5 mm above what is already printed, but not so high that the hop moveTo adds would leave
// the machine, and in no case below printed_top. With printed_top 40000, a machine height of 43000
// and a hop of 1000, the limit is 42000 and the result 42000; with a machine height of 40500 the
// limit is 39500 and printed_top wins.
coord_t Wireframe2gcode::crossingHeight() const
{
    const coord_t machine_top = getSettingInMicrons("machine_height") - gcode.getZHopHeight();
    return std::max(printed_top, std::min(printed_top + 5000, machine_top));
}

// Takes the place of the start code for a group after the first. The heating and the waiting come
// before the lift, so the nozzle stays where the last group ended until the bed is ready.
void Wireframe2gcode::writeNextGroupCode(bool write_mode)
{
    gcode.writeComment("Generated with Plyra_Drevnik 3.3.1");
    // The mode is written only when it has changed; otherwise the printer is still in the mode
    // that the earlier group used.
    if (write_mode)
    {
        gcode.writeExtrusionMode(gcode.isRelativeExtrusion());
    }
    // The earlier group's first woven layer set the nozzle and the bed to
    // their own temperatures: the nozzle heats back while the bed is waited for.
    const int extruder = gcode.getExtruderNr();
    if (extruder >= 0)
    {
        gcode.writeTemperatureCommand(extruder, firstLayerPrintTemperature(), false);
    }
    const double bed_temperature = getSettingAsNumber("material_bed_temperature_layer_0");
    if (getSettingBoolean("machine_heated_bed") && bed_temperature != 0)
    {
        gcode.writeBedTemperatureCommand(bed_temperature, true);
    }
    // Straight up from where the last group ended; the first travel of this
    // group then crosses at this height and only then goes down.
    const Point3 position = gcode.getPosition();
    travelTo(Point3(position.x, position.y, crossingHeight()));
}

// Moves without extruding and without retracting; travelTo decides on the retraction before it
// calls this. The strategies call it directly where a jump at a wire's top has to follow at once.
// The target is raised by the exporter's current hop.
void Wireframe2gcode::moveTo(const Point3& to, double speed)
{
    const coord_t hop = gcode.getZHopHeight();
    if (gcode.getFlavor() == GCodeFlavor::BFB)
    {
        gcode.writeMoveBFB(to.x, to.y, to.z + hop, speed, 0.0, PrintFeatureType::Travel);
        return;
    }
    const coord_t top = to.z + hop;
    const coord_t current = gcode.getPositionZ();
    // A nozzle already between the target and the hop height keeps its height and saves a move up.
    // For a target of 3000 and a hop of 1000, a nozzle at 3500 stays there, while one at 3000 or
    // at 5000 goes to 4000.
    const coord_t z = (current > to.z && current < top) ? current : top;
    gcode.writeTravel(to.x, to.y, z, speed, RetractionAction::None, ZHopAction::None, false, RetractionVariant::Plain);
}

// Either limit is enough. With a nozzle_top_diameter of 3000 and a minimum travel of 10000, a
// travel of 6000 retracts by the first test; with a minimum of 1500, one of 2000 retracts by the
// second. The test for distance > 0 keeps a minimum travel of 0 from asking for a retraction
// without a move.
bool Wireframe2gcode::retractsBefore(coord_t distance) const
{
    return distance >= 2 * nozzle_top_diameter || (distance > 0 && distance >= standard_retraction_config.retraction_min_travel_distance);
}

// The distance is measured in space, so a purely vertical move can call for a retraction too. The
// retraction has to be written first, while the nozzle still stands at the end of the last wire.
void Wireframe2gcode::travelTo(const Point3& to)
{
    if (retractsBefore(length3(gcode.getPosition() - to)))
    {
        gcode.writeRetraction(standard_retraction_config, false, false);
    }
    moveTo(to, move_speed);
}

// For level work: only the horizontal distance decides on the retraction, and the height is the
// exporter's current layer height, which must have been set for this layer.
void Wireframe2gcode::travelTo(const IntPoint& to)
{
    if (retractsBefore(vSize(gcode.getPositionXY() - to)))
    {
        gcode.writeRetraction(standard_retraction_config, false, false);
    }
    moveTo(Point3(to.X, to.Y, gcode.getCurrentLayerZ()), move_speed);
}

// Extrudes from wherever the nozzle stands, so callers have to bring it to the wire's start first.
// mm3_per_mm is a volume per length: a writer that lengthens a path lowers it if the total is to
// stay the same.
void Wireframe2gcode::extrudeTo(const Point3& to, double speed, double mm3_per_mm, PrintFeatureType feature)
{
    if (gcode.getFlavor() == GCodeFlavor::BFB)
    {
        gcode.writeMoveBFB(to.x, to.y, to.z, speed, mm3_per_mm, feature);
        return;
    }
    const Point3 from = gcode.getPosition();
    // Only a move that changes both height and position is sloped. Purely vertical ones, such as
    // the rise at the end of writeDownWire, and level ones go through the plain extrusion.
    if (to.z != from.z && (to.x != from.x || to.y != from.y))
    {
        // A wire through the air is one straight move: the plain extrusion
        // would first change height on the spot and then extrude level.
        if (gcode.isZHopped())
        {
            // The hop has to be undone first, or the wire would start at the raised height instead
            // of at the end of the wire it joins.
            gcode.writeZhopEnd();
        }
        gcode.writeSlopedExtrusion(IntPoint(to.x, to.y), to.z, speed, mm3_per_mm, feature);
        return;
    }
    gcode.writeExtrusion(to.x, to.y, to.z, speed, mm3_per_mm, feature, false, false, RetractionVariant::Plain);
}

// Starts from the nozzle's actual position, which the strategy of the preceding upward wire may
// have shifted, and ends at the planned point. With a half-speed rise set, the nozzle then stands
// above that point, and the next wire starts from there.
void Wireframe2gcode::writeDownWire(const WeaveConnectionPart& part, size_t segment_idx)
{
    const Point3& to = part.segments[segment_idx].to;
    if (straight_first_when_going_down <= 0)
    {
        extrudeTo(to, speed_down, extrusion_per_mm_connection, PrintFeatureType::WallOuter);
    }
    else
    {
        // First a horizontal stretch, so the nozzle does not cut through the wire it just made.
        const Point3 current = gcode.getPosition();
        // The multiplication comes before the division by 100, so the percentage is not lost in
        // integer arithmetic. From (0, 0, 3000) to (4000, 0, 0) with 50 the first point is (2000,
        // 0, 3000), and the rest of the way slopes down from there.
        const Point3 first(current.x + (to.x - current.x) * straight_first_when_going_down / 100, current.y + (to.y - current.y) * straight_first_when_going_down / 100, current.z);
        const coord_t a = length3(to - first);
        const coord_t b = vSize(xy(first) - xy(current));
        const coord_t t = length3(to - current);
        // t is 0 when the nozzle already stands at the wire's end, which would make this a
        // division by zero. The lower bound of 1 keeps the speed from becoming 0 and the flow
        // below from being divided by 0.
        const coord_t factor = t > 0 ? std::max<coord_t>(1, (a + b + 5) / t) : 1;
        extrudeTo(first, speed_down * static_cast<double>(factor), extrusion_per_mm_connection / static_cast<double>(factor), PrintFeatureType::WallOuter);
        extrudeTo(to, speed_down * static_cast<double>(factor), extrusion_per_mm_connection / static_cast<double>(factor), PrintFeatureType::WallOuter);
    }
    gcode.writeDelay(bottom_delay);
    if (up_dist_half_speed > 0)
    {
        // A straight rise after the pause: half the speed with twice the volume per millimetre
        // leaves the volume per second as it was and makes the foot of the next wire thicker.
        // moveReach adds this rise to the heights.
        extrudeTo(gcode.getPosition() + Point3(0, 0, up_dist_half_speed), speed_up * 0.5, extrusion_per_mm_connection * 2, PrintFeatureType::WallOuter);
    }
}

// Extrudes to the planned top, then jumps up and half a step back, waits, and comes down one step
// ahead. With the top at (10000, 0, 3000), the next end at (14000, 0, 0) and top_jump_dist 600,
// the step is (600, 0): the jump goes to (9700, 0, 3600) and then to (10600, 0, 3000), with the
// hop added to both. The next wire starts from that last point.
void Wireframe2gcode::writeUpWireKnot(const WeaveConnectionPart& part, size_t segment_idx)
{
    const Point3& to = part.segments[segment_idx].to;
    extrudeTo(to, speed_up, extrusion_per_mm_connection, PrintFeatureType::WallOuter);
    const IntPoint step = knotStep(part, segment_idx);
    moveTo(Point3(to.x - step.X / 2, to.y - step.Y / 2, to.z + top_jump_dist), speed_up);
    gcode.writeDelay(top_delay);
    moveTo(Point3(to.x + step.X, to.y + step.Y, to.z), speed_up);
}

// Stops extruding 500 microns before the wire's top, retracts, and moves without extruding to 500
// microns beyond it. For a vertical wire from 0 to 3000 the extrusion ends at 2500 and the move at
// 3500 plus the hop. The zHop of 0 belongs to this retraction alone; moveTo still asks the
// exporter for its height.
void Wireframe2gcode::writeUpWireRetract(const WeaveConnectionPart& part, size_t segment_idx)
{
    // Half a millimetre of filament, quickly: enough to break the wire off
    // at its top. Not a setting.
    RetractionSettings retraction;
    retraction.distance = 0.5;
    retraction.speed = 20;
    retraction.primeSpeed = 15;
    retraction.prime_volume = 0;
    retraction.zHop = 0;
    retraction.retraction_min_travel_distance = getSettingInMicrons("retraction_min_travel");
    retraction.retraction_extrusion_window = getSettingAsNumber("retraction_extrusion_window");
    retraction.retraction_count_max = getSettingAsCount("retraction_count_max");

    const Point3& to = part.segments[segment_idx].to;
    const Point3 step = retractStep(part, segment_idx);
    extrudeTo(to - step, speed_up, extrusion_per_mm_connection, PrintFeatureType::WallOuter);
    gcode.writeRetraction(retraction, false, false);
    moveTo(to + step, speed_up);
    gcode.writeDelay(2);
}

// Shifts the wire's end against the deformation expected later: up by the fall, further along the
// wire by the drag, and away from the next wire's pull. With previous (0, 0, 0), to (0, 0, 3000),
// next (4000, 0, 0), connection height 3000, fall_down 500 and drag_along 600 the end is (-600, 0,
// 4100). It is shared with moveReach, so the check sees the same point that is written.
Point3 Wireframe2gcode::compensatedUpWireEnd(const WeaveConnectionPart& part, size_t segment_idx) const
{
    const Point3& previous = segmentStart(part, segment_idx);
    const Point3& to = part.segments[segment_idx].to;
    const Point3& next = nextSegmentEnd(part, segment_idx);

    const Point3 direction = to - previous;
    const coord_t length = length3(direction);
    // fall_down applies to a wire as long as the connection height and grows with the length: with
    // 500 and a height of 3000, a wire of 6000 is raised by 1000. A connection height of 0 would
    // divide by zero and gives no fall.
    const coord_t fall = connection_height != 0 ? scaledValue(fall_down, length, connection_height) : 0;
    const Point3 drag = scaled(direction, drag_along, length);

    const IntPoint onward = xy(next) - xy(to);
    const coord_t onward_length = vSize(onward);
    // Points towards the next end and is subtracted below, so the wire leans away from where the
    // following one will drag it. If the next end lies straight above or below, there is no such
    // direction and nothing is pulled back.
    const IntPoint pull_back = onward_length > 0 ? scaled(onward, drag_along, onward_length) : IntPoint(0, 0);

    return Point3(to.x + drag.x - pull_back.X, to.y + drag.y - pull_back.Y, to.z + fall + drag.z);
}

// Speed and flow are changed by inverse factors, so the volume per second stays the same while the
// longer way over the shifted end is covered faster and with a thinner strand.
void Wireframe2gcode::writeUpWireCompensate(const WeaveConnectionPart& part, size_t segment_idx)
{
    const Point3& previous = segmentStart(part, segment_idx);
    const Point3& to = part.segments[segment_idx].to;
    const Point3& next = nextSegmentEnd(part, segment_idx);
    const Point3 target = compensatedUpWireEnd(part, segment_idx);
    // a is the planned way through this wire and the next, b the same way over the shifted end.
    // The 1 in each keeps both above 0, so neither division below can fail. For the wire in the
    // example of compensatedUpWireEnd, a is 5000 + 1 + 3000 = 8001 and b is 6161 + 1 + 4143 =
    // 10305, which makes the speed about 1.29 times as high.
    const double a = static_cast<double>(length3(next - to) + 1 + length3(to - previous));
    const double b = static_cast<double>(length3(next - target) + 1 + length3(target - previous));
    extrudeTo(target, speed_up * b / a, extrusion_per_mm_connection * a / b, PrintFeatureType::WallOuter);
}

// Shared by the bottom and the roofs, which differ in the two writers passed in. Each part is gone
// over twice, first its connections and then its level line, and the outlines follow after the
// last ring. The exporter's current layer height must already be that of this roof.
void Wireframe2gcode::writeRoof(const std::vector<WeaveRoofPart>& rings, const Polygons& outlines, const ConnectionWriter& write_connection, const FlatWriter& write_flat)
{
    gcode.writeTypeComment(PrintFeatureType::Fill);
    for (const WeaveRoofPart& ring : rings)
    {
        for (const WeaveConnectionPart& part : ring.connections)
        {
            gcode.writeTypeComment(PrintFeatureType::Support);
            size_t first = 0;
            // Leading moves are skipped, so the nozzle goes straight to where the first real
            // segment starts: for MOVE, MOVE, UP first becomes 2 and the travel ends at the second
            // move's end.
            while (first < part.segments.size() && part.segments[first].segment_type == WeaveSegmentType::MOVE)
            {
                ++first;
            }
            // Also true for a part without segments, as first is then 0. Such a part, or one of
            // moves only, has nothing to extrude.
            if (first == part.segments.size())
            {
                continue;
            }
            travelTo(first == 0 ? part.from : part.segments[first - 1].to);
            for (size_t segment_idx = first; segment_idx < part.segments.size(); ++segment_idx)
            {
                write_connection(part, segment_idx);
            }
            gcode.writeTypeComment(PrintFeatureType::WallInner);
            // Starts again at segment 0, so the moves skipped above do take place here and lead
            // the level line to its start. The DOWN segments are dropped for every level writer,
            // which therefore need not handle them.
            for (const WeaveConnectionSegment& segment : part.segments)
            {
                if (segment.segment_type != WeaveSegmentType::DOWN)
                {
                    write_flat(segment);
                }
            }
        }
    }

    gcode.writeTypeComment(PrintFeatureType::WallOuter);
    for (ConstPolygonRef polygon : outlines)
    {
        if (polygon.empty())
        {
            continue;
        }
        // Closes the loop as for the bottom outlines, at the current layer height.
        travelTo(polygon.back());
        for (const IntPoint& point : polygon)
        {
            // The point is wrapped as a FLAT segment so the same level writer, with its speed and
            // pause, serves the outline. The caller's writer must therefore extrude FLAT.
            write_flat(WeaveConnectionSegment(Point3(point.X, point.Y, gcode.getCurrentLayerZ()), WeaveSegmentType::FLAT));
        }
    }
}

// The roof's counterpart of compensatedUpWireEnd; the fall is added as it is, not scaled by the
// wire's length. With previous (0, 0, 0), to (3000, 0, 4000), next (6000, 0, 0), a drag of 500 and
// a fall of 700, the drag is (300, 0, 400), the pull back (500, 0) and the end (2800, 0, 5100).
Point3 Wireframe2gcode::roofUpWireEnd(const WeaveConnectionPart& part, size_t segment_idx) const
{
    const Point3& previous = segmentStart(part, segment_idx);
    const Point3& to = part.segments[segment_idx].to;
    const Point3 direction = to - previous;
    Point3 target = to + scaled(direction, roof_drag_along, length3(direction)) + Point3(0, 0, roof_fall_down);
    const IntPoint onward = xy(nextSegmentEnd(part, segment_idx)) - xy(to);
    if (onward != IntPoint(0, 0))
    {
        const IntPoint pull_back = scaled(onward, roof_drag_along, vSize(onward));
        target.x -= pull_back.X;
        target.y -= pull_back.Y;
    }
    return target;
}

// A level step of top_jump_dist towards the next segment's end. If that end lies straight above or
// below, the step is zero and the knot is a jump straight up and down.
IntPoint Wireframe2gcode::knotStep(const WeaveConnectionPart& part, size_t segment_idx) const
{
    const IntPoint direction = xy(nextSegmentEnd(part, segment_idx)) - xy(part.segments[segment_idx].to);
    return scaled(direction, top_jump_dist, vSize(direction));
}

// Follows the wire's own direction, height included, unlike knotStep, which looks ahead to the
// next segment. A wire without length gives a zero step.
Point3 Wireframe2gcode::retractStep(const WeaveConnectionPart& part, size_t segment_idx) const
{
    const Point3 direction = part.segments[segment_idx].to - segmentStart(part, segment_idx);
    return scaled(direction, 500, length3(direction)); // 500 microns along the wire
}

// Replays the frame without writing and collects the lowest and highest coordinate per axis, along
// with the setting behind each extreme. It uses the same end-point helpers as the writers, but the
// hop, the 100 microns on arrival and the half-speed rise are repeated by hand: a change to a
// writer's moves has to be made here as well.
Wireframe2gcode::MoveReach Wireframe2gcode::moveReach() const
{
    MoveReach reach;
    for (AxisReach* axis : { &reach.x, &reach.y, &reach.z })
    {
        // The range starts inverted so the first value sets both ends. If nothing is visited it
        // stays inverted, which movesFitTheMachine reads as no move on that axis.
        axis->lowest = axis->model_lowest = std::numeric_limits<coord_t>::max();
        axis->highest = axis->model_highest = std::numeric_limits<coord_t>::min();
    }
    const coord_t hop = gcode.getZHopHeight();
    const auto extend = [](AxisReach& axis, coord_t low, coord_t high, const char* by) {
        // Without a named setting the value is one of the model's own points and also widens the
        // model's range. That second range later tells whether the model itself or a setting
        // causes an overrun.
        if (*by == '\0')
        {
            axis.model_lowest = std::min(axis.model_lowest, low);
            axis.model_highest = std::max(axis.model_highest, high);
        }
        // The comparison is strict, so on a tie the earlier cause stays: a setting that merely
        // reaches as far as a model point is not blamed for it.
        if (low < axis.lowest)
        {
            axis.lowest = low;
            axis.lowest_by = by;
        }
        if (high > axis.highest)
        {
            axis.highest = high;
            axis.highest_by = by;
        }
    };
    // A travel goes up by the hop on its way; an extrusion goes to its point.
    const auto visit = [&](const Point3& p, bool travel, const char* by) {
        extend(reach.x, p.x, p.x, by);
        extend(reach.y, p.y, p.y, by);
        extend(reach.z, p.z, travel ? p.z + hop : p.z, by);
    };
    // Heights keep naming the connection height: it scales the wires' fall
    // and is what a user changes when the frame does not fit the machine.
    const char* const height_key = "wireframe_height";
    extend(reach.z, initial_layer_thickness, initial_layer_thickness, height_key);
    const auto outline = [&](const Polygons& polygons, coord_t z) {
        for (ConstPolygonRef polygon : polygons)
        {
            for (const IntPoint& point : polygon)
            {
                // An outline begins with a travel to its last point; all its points are counted
                // with the hop, which can only overstate the height.
                visit(Point3(point.X, point.Y, z), true, "");
            }
        }
    };
    // The segments of a connection part as its writers move: every end, and
    // where an upward wire or a travel goes beyond its end.
    // The bottom's rings extrude straight to each end; a roof's upward wires are dragged and fall.
    const auto parts = [&](const std::vector<WeaveConnectionPart>& connections, bool roof, bool bottom = false) {
        for (const WeaveConnectionPart& part : connections)
        {
            visit(part.from, true, "");
            for (size_t segment_idx = 0; segment_idx < part.segments.size(); ++segment_idx)
            {
                const WeaveConnectionSegment& segment = part.segments[segment_idx];
                const bool travel = segment.segment_type == WeaveSegmentType::MOVE || segment.segment_type == WeaveSegmentType::DOWN_AND_FLAT;
                visit(segment.to, travel, "");
                // The bottom's upward wires end at the planned point already visited above, so
                // only wires of roofs and layers need their shifted end.
                if (segment.segment_type == WeaveSegmentType::UP && ! bottom)
                {
                    if (roof)
                    {
                        const Point3 end = roofUpWireEnd(part, segment_idx);
                        extend(reach.x, end.x, end.x, "wireframe_roof_drag_along");
                        extend(reach.y, end.y, end.y, "wireframe_roof_drag_along");
                        extend(reach.z, end.z, end.z, height_key);
                        // Roof wires do not depend on the strategy, so the switch below must not
                        // add its points for them.
                        continue;
                    }
                    switch (strategy)
                    {
                    case Strategy::Compensate:
                    {
                        const Point3 end = compensatedUpWireEnd(part, segment_idx);
                        extend(reach.x, end.x, end.x, "wireframe_drag_along");
                        extend(reach.y, end.y, end.y, "wireframe_drag_along");
                        extend(reach.z, end.z, end.z, height_key);
                        break;
                    }
                    case Strategy::Knot:
                    {
                        const IntPoint step = knotStep(part, segment_idx);
                        // The two stops of writeUpWireKnot. Both are written by moveTo, so the hop
                        // is added to their height.
                        for (const Point3& knot : { Point3(segment.to.x - step.X / 2, segment.to.y - step.Y / 2, segment.to.z + top_jump_dist), Point3(segment.to.x + step.X, segment.to.y + step.Y, segment.to.z) })
                        {
                            extend(reach.x, knot.x, knot.x, "wireframe_top_jump");
                            extend(reach.y, knot.y, knot.y, "wireframe_top_jump");
                            extend(reach.z, knot.z, knot.z + hop, height_key);
                        }
                        break;
                    }
                    case Strategy::Retract:
                    {
                        const Point3 step = retractStep(part, segment_idx);
                        // writeUpWireRetract extrudes to the point before the top, without a hop,
                        // and travels to the one beyond it, with a hop. The length of the step is
                        // fixed, so no setting is named.
                        visit(segment.to - step, false, "");
                        visit(segment.to + step, true, "");
                        break;
                    }
                    }
                }
                else if (segment.segment_type == WeaveSegmentType::DOWN && ! roof && up_dist_half_speed > 0)
                {
                    extend(reach.z, segment.to.z, segment.to.z + up_dist_half_speed, height_key);
                }
            }
        }
    };
    outline(wire_frame.bottom_infill.roof_outlines, initial_layer_thickness);
    for (const WeaveRoofPart& ring : wire_frame.bottom_infill.roof_insets)
    {
        parts(ring.connections, true, true);
    }
    for (const WeaveLayer& layer : wire_frame.layers)
    {
        extend(reach.z, layer.z1, layer.z1 + 100 + hop, height_key); // arriving from far away
        parts(layer.connections, false);
        for (const WeaveRoofPart& ring : layer.roofs.roof_insets)
        {
            parts(ring.connections, true);
        }
        outline(layer.roofs.roof_outlines, layer.z1);
    }
    return reach;
}

// Gives the lowest and highest Z in microns. The range is not empty even for a frame without
// moves, since moveReach starts the heights with the initial layer.
std::pair<coord_t, coord_t> Wireframe2gcode::moveHeightRange() const
{
    const MoveReach reach = moveReach();
    return { reach.z.lowest, reach.z.highest };
}

// Checks X, then Y, then the top and the bottom of Z, and logs only the first overrun it meets.
// Moves that exactly reach a limit are accepted.
bool Wireframe2gcode::movesFitTheMachine() const
{
    const MoveReach reach = moveReach();
    const bool centred = getSettingBoolean("machine_center_is_zero");
    const struct
    {
        const char* name;
        const char* size_key;
        const AxisReach& reach;
    } axes[] = { { "X", "machine_width", reach.x }, { "Y", "machine_depth", reach.y } };
    for (const auto& axis : axes)
    {
        if (axis.reach.lowest > axis.reach.highest)
        {
            continue; // no move on this axis: nothing is printed at all
        }
        const coord_t size = getSettingInMicrons(axis.size_key);
        // The upper limit is derived from the lower one, so an odd size loses nothing to the
        // halving: 200001 gives -100000 to 100001. Without centring the range is 0 to 200001.
        const coord_t low = centred ? -size / 2 : 0;
        const coord_t high = low + size;
        // If both sides overrun, the lower one is reported; position and the named setting below
        // follow the same choice, so the message stays consistent.
        const bool under = axis.reach.lowest < low;
        if (! under && axis.reach.highest <= high)
        {
            continue;
        }
        const coord_t position = under ? axis.reach.lowest : axis.reach.highest;
        // A setting is named only when the model's own points lie within the machine.
        const bool model_outside = axis.reach.model_lowest < low || axis.reach.model_highest > high;
        const std::string by = model_outside ? std::string() : under ? axis.reach.lowest_by : axis.reach.highest_by;
        const std::string cause = by.empty() ? std::string("Wire printing the model") : "Wire printing with " + by + "=" + getSettingString(by);
        logError("%s would move the nozzle to %s %.3f mm, outside the machine's %s %.3f to %.3f mm (%s=%s); nothing is printed.\n", cause.c_str(), axis.name,
                 static_cast<double>(position) / 1000.0, axis.name, static_cast<double>(low) / 1000.0, static_cast<double>(high) / 1000.0, axis.size_key,
                 getSettingString(axis.size_key).c_str());
        return false;
    }
    const coord_t machine_height = getSettingInMicrons("machine_height");
    if (reach.z.highest > machine_height)
    {
        logError("Wire printing with wireframe_height=%s would move the nozzle up to Z %.3f mm, above the machine's height of %.3f mm (machine_height=%s); nothing is printed.\n",
                 getSettingString("wireframe_height").c_str(), static_cast<double>(reach.z.highest) / 1000.0, static_cast<double>(machine_height) / 1000.0, getSettingString("machine_height").c_str());
        return false;
    }
    if (reach.z.lowest < 0)
    {
        logError("Wire printing with wireframe_height=%s would move the nozzle down to Z %.3f mm, into the build plate; nothing is printed.\n", getSettingString("wireframe_height").c_str(),
                 static_cast<double>(reach.z.lowest) / 1000.0);
        return false;
    }
    return true;
}

// Goes through the speeds in table order and stops at the first that cannot be written, so one
// message appears per attempt. A speed newly used for wires or retractions has to be added to the
// table, or it goes unchecked.
bool Wireframe2gcode::speedsCanBeWritten() const
{
    // Every wire is written at one of these, every travel is preceded by a
    // retraction at the other two: one written as F0 never ends.
    const struct
    {
        const char* key;
        double value;
    } speeds[] = {
        { "wireframe_printspeed_bottom", speed_bottom },
        { "wireframe_printspeed_up", speed_up },
        { "wireframe_printspeed_down", speed_down },
        { "wireframe_printspeed_flat", speed_flat },
        { "retraction_retract_speed", standard_retraction_config.speed },
        { "retraction_prime_speed", standard_retraction_config.primeSpeed },
    };
    for (const auto& speed : speeds)
    {
        if (GCodeExport::writesFeedRate(speed.value))
        {
            continue;
        }
        // Separates a speed that is positive but rounds to nothing from one that is not positive.
        // 0.0008 mm/s is 0.048 mm/min and is written as 0.0, while 0.00084 is 0.0504 and becomes
        // 0.1.
        if (speed.value > 0.0)
        {
            logError("The setting %s is %s, but a speed must be above 0 mm/s as written: it would be written as the feed rate F0 (mm/min with one decimal), a move that never "
                     "ends; the least speed that can be written is 0.00084 mm/s. Nothing is printed.\n",
                     speed.key, getSettingString(speed.key).c_str());
        }
        else
        {
            logError("The setting %s is %s, but a speed must be above 0 mm/s: a feed rate of 0 is a move that never ends. Nothing is printed.\n", speed.key,
                     getSettingString(speed.key).c_str());
        }
        return false;
    }
    return true;
}

// The connection writer that writeGCode passes to writeRoof for the roofs of weave layers. It
// expects to be called in segment order, because wires start from where the previous call left the
// nozzle, and it looks at both neighbours of the segment.
void Wireframe2gcode::writeRoofConnectionSegment(const WeaveConnectionPart& part, size_t segment_idx)
{
    const WeaveConnectionSegment& segment = part.segments[segment_idx];
    const Point3& previous = segmentStart(part, segment_idx);
    const Point3& to = segment.to;
    switch (segment.segment_type)
    {
    case WeaveSegmentType::UP:
        // A wire without length is skipped: roofUpWireEnd would still add the fall and the pull
        // back to it, and a stray piece of wire would be extruded.
        if (to != previous)
        {
            extrudeTo(roofUpWireEnd(part, segment_idx), speed_up, extrusion_per_mm_connection, PrintFeatureType::Skin);
        }
        break;
    case WeaveSegmentType::DOWN:
        extrudeTo(to, speed_down, extrusion_per_mm_connection, PrintFeatureType::Skin);
        gcode.writeDelay(roof_outer_delay);
        break;
    case WeaveSegmentType::FLAT:
        logError("Flat move in connection!\n");
        break;
    case WeaveSegmentType::MOVE:
    case WeaveSegmentType::DOWN_AND_FLAT:
        // In a run of DOWN_AND_FLAT segments only the last is travelled to, as the ones before it
        // have another behind them: for DOWN_AND_FLAT, DOWN_AND_FLAT, UP the nozzle goes straight
        // to the second end. A move that ends the part is left out, since no wire follows it in
        // this pass.
        if (segment_idx + 1 < part.segments.size() && part.segments[segment_idx + 1].segment_type != WeaveSegmentType::DOWN_AND_FLAT)
        {
            travelTo(to);
        }
        break;
    }
}

} // namespace plyra
