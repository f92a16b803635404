// Adhesion limits: what of the skirt, brim, raft and shields fits on the
// machine, and the refusal of values that would print a broken part.
#include "layers/adhesion_limits.h"

#include "settings/max_extruders.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace plyra
{

namespace
{

// Checks the adhesion and shield settings and ends the slice at the first value that cannot be
// used. The entry point picks one check by adhesion type and then looks at both shields; the
// checks read the values from the extruder train or group that owns them and hand a bad one to
// refuse, which logs it and throws. Because refuse does not return, code after a check may rely on
// the value having passed. The order of the checks decides which of several bad settings the user
// hears about. Limits are computed in microns and shown in millimetres.
[[noreturn]] void refuse(const char* key, const std::string& owner, const SettingsBaseVirtual& settings, const std::string& reason)
{
    logError("The setting %s of %s is %s, but %s.\n", key, owner.c_str(), settings.getSettingString(key).c_str(), reason.c_str());
    throw SliceAbandoned(std::string("unusable adhesion setting: ") + key);
}

std::string trainName(int extruder_nr)
{
    return "extruder " + std::to_string(extruder_nr);
}

std::string millimetres(double microns)
{
    // %g drops trailing zeros and keeps six significant digits: 350 microns become "0.35" and
    // 1234567 become "1234.57".
    char text[64];
    std::snprintf(text, sizeof(text), "%g", microns / 1000.0);
    return text;
}

std::string plateText(const SettingsBaseVirtual& machine)
{
    return millimetres(static_cast<double>(machine.getSettingInMicrons("machine_width"))) + " x " + millimetres(static_cast<double>(machine.getSettingInMicrons("machine_depth")))
         + " mm plate";
}

void refuseNegative(const char* key, const ExtruderTrain& train, int extruder_nr, const std::string& reason)
{
    if (train.getSettingInMicrons(key) < 0)
    {
        refuse(key, trainName(extruder_nr), train, reason);
    }
}

void refuseNegativeCount(const char* key, const ExtruderTrain& train, int extruder_nr, int count)
{
    // The count comes from the caller, which has already read it for its own limits; the train is
    // needed for the text of the refusal.
    if (count < 0)
    {
        refuse(key, trainName(extruder_nr), train, "a count of lines or layers must be 0 or more");
    }
}

void checkSkirtBrim(const SliceDataStorage& storage, bool skirt)
{
    MeshGroup& group = *storage.meshgroup;
    const int extruder_count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    int primary = storage.getSettingAsCount("skirt_brim_extruder_nr");
    if (primary < 0 || primary >= extruder_count)
    {
        primary = 0; // the skirt and brim say so and use extruder 0
    }
    // Must come before the train is fetched: primary is 0 here even when the group has no
    // extruders.
    if (extruder_count < 1)
    {
        return;
    }
    const ExtruderTrain& train = group.getExtruderTrain(primary);
    const char* const count_key = skirt ? "skirt_line_count" : "brim_line_count";
    const int count = train.getSettingAsCount(count_key);
    refuseNegativeCount(count_key, train, primary, count);
    if (skirt)
    {
        refuseNegative("skirt_gap", train, primary, "a skirt at a negative gap lies inside the print: the gap must be 0 mm or more");
    }
    const coord_t width = firstLayerSkirtBrimWidth(train);
    // A width of 0 gives no meaningful limit, so the count is then checked for its sign alone.
    if (width > 0)
    {
        // On a plate of 200 by 200 mm the diagonal is about 282843 microns; lines of 400 microns
        // give 707.1, rounded up to 708, so a count of 709 is refused.
        const int64_t fitting = maxLinesAcrossPlate(group, width);
        if (count > fitting)
        {
            refuse(count_key, trainName(primary), train,
                   "lines of " + millimetres(static_cast<double>(width)) + " mm beyond the first " + std::to_string(fitting) + " lie off the " + plateText(group));
        }
    }
    // Every train's lines grow until they reach its minimal length: no more
    // than the plate's area in lines of its width can lie on the plate.
    const double plate_area = static_cast<double>(group.getSettingInMicrons("machine_width")) * static_cast<double>(group.getSettingInMicrons("machine_depth"));
    // Unlike the line count, the minimal length is checked on all trains and not just the primary
    // one.
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        const ExtruderTrain& each = group.getExtruderTrain(extruder_nr);
        const coord_t each_width = firstLayerSkirtBrimWidth(each);
        // A plate of 200 by 200 mm is 4e10 square microns, which lines of 400 microns fill at a
        // length of 1e8 microns, or 100 m. The division is done only for a positive width.
        const double longest = each_width > 0 ? std::max(0.0, plate_area) / static_cast<double>(each_width) : 0.0;
        // The width is tested again because longest is 0 for a train without one, and any positive
        // length would then be refused.
        if (each_width > 0 && static_cast<double>(each.getSettingInMicrons("skirt_brim_minimal_length")) > longest)
        {
            refuse("skirt_brim_minimal_length", trainName(extruder_nr), each,
                   "lines of " + millimetres(static_cast<double>(each_width)) + " mm longer than " + millimetres(std::floor(longest)) + " mm cannot lie on the " + plateText(group));
        }
    }
}

void checkRaft(const SliceDataStorage& storage)
{
    const MeshGroup& group = *storage.meshgroup;
    // The four raft roles may fall to different extruders, so a setting is read from the train
    // that prints that role, and a refusal names that train.
    const int base_nr = group.raft_base_extruder_nr;
    const int interface_nr = group.raft_interface_extruder_nr;
    const int surface_nr = group.raft_surface_extruder_nr;
    const int skin_nr = group.raft_skin_extruder_nr;
    const ExtruderTrain& base = group.getExtruderTrain(base_nr);
    const ExtruderTrain& interface = group.getExtruderTrain(interface_nr);
    const ExtruderTrain& surface = group.getExtruderTrain(surface_nr);
    const ExtruderTrain& skin = group.getExtruderTrain(skin_nr);

    refuseNegative("raft_margin", base, base_nr, "a raft with a negative margin is smaller than the print's first layer: the margin must be 0 mm or more");
    // The sign of the smoothing matters to this check only while inside corners are not being
    // removed.
    if (! base.getSettingBoolean("raft_remove_inside_corners"))
    {
        refuseNegative("raft_smoothing", base, base_nr, "a negative smoothing eats into the raft instead of closing its gaps: it must be 0 mm or more");
    }
    const int interface_layers = interface.getSettingAsCount("raft_interface_layers");
    const int surface_layers = surface.getSettingAsCount("raft_surface_layers");
    // Counts and thicknesses are refused when negative before the height is summed below; a
    // negative product would lower the total and hide the excess of another part.
    refuseNegativeCount("raft_interface_layers", interface, interface_nr, interface_layers);
    refuseNegativeCount("raft_surface_layers", surface, surface_nr, surface_layers);
    const char* const negative_thickness = "a raft layer of negative thickness lies below the one under it: the thickness must be 0 mm or more";
    refuseNegative("raft_base_thickness", base, base_nr, negative_thickness);
    refuseNegative("raft_interface_thickness", interface, interface_nr, negative_thickness);
    refuseNegative("raft_surface_thickness", surface, surface_nr, negative_thickness);
    refuseNegative("raft_skin_thickness", skin, skin_nr, negative_thickness);

    // The first layer, printed over the air gap, sags by about the overlap and
    // every layer above it is lowered by as much: an overlap deeper than that
    // layer drives the nozzle into it.
    const coord_t first_layer = group.getSettingInMicrons("layer_height_0");
    // An overlap equal to the first layer still passes: with a first layer of 300 microns, 300 is
    // accepted and 301 refused. A first layer height of 0 or less skips the test.
    if (first_layer > 0 && skin.getSettingInMicrons("layer_0_z_overlap") > first_layer)
    {
        refuse("layer_0_z_overlap", trainName(skin_nr), skin,
               "the layers above the first would be lowered into it: the overlap must be at most the first layer's height (layer_height_0) of "
                   + millimetres(static_cast<double>(first_layer)) + " mm");
    }
    const coord_t layer_height = group.getSettingInMicrons("layer_height");
    // Only a warning, since the sag may make up for it. With layers of 200 microns over a first
    // layer of 300, overlaps from 200 to 300 warn and larger ones have already been refused. At
    // 200 the second layer's print height equals the first one's, because the overlap is taken
    // from all layers and given back to the first.
    if (layer_height > 0 && skin.getSettingInMicrons("layer_0_z_overlap") >= layer_height)
    {
        logWarning("The setting layer_0_z_overlap of %s is %s, a whole layer_height of %s mm or more: the second layer prints no higher than the first unless the first "
                   "sags that far into the air gap.\n",
                   trainName(skin_nr).c_str(), skin.getSettingString("layer_0_z_overlap").c_str(), millimetres(static_cast<double>(layer_height)).c_str());
    }

    // Every raft layer is printed: a raft taller than the machine would also
    // keep the writer busy with layers the printer cannot reach.
    const double height = static_cast<double>(group.getSettingInMicrons("machine_height"));
    // Multiplied as doubles, so a huge layer count cannot overflow an integer on its way to the
    // comparison.
    const double interface_part = static_cast<double>(interface.getSettingInMicrons("raft_interface_thickness")) * interface_layers;
    const double surface_part = static_cast<double>(surface.getSettingInMicrons("raft_surface_thickness")) * surface_layers;
    const double total = static_cast<double>(base.getSettingInMicrons("raft_base_thickness")) + interface_part + surface_part
                       + static_cast<double>(skin.getSettingInMicrons("raft_skin_thickness"));
    // A raft exactly as tall as the machine passes. The air gap is not part of the total.
    if (! (total > height))
    {
        return;
    }
    const std::string reason = "the raft would be " + millimetres(total) + " mm thick, more than the machine's height of " + millimetres(height) + " mm";
    // The refusal names the layer count that contributes more height; on a tie it is the
    // interface. With 2 interface layers of 270 microns and 2000 surface layers of 200, the parts
    // are 540 and 400000, so the surface count is named.
    if (interface_part >= surface_part)
    {
        refuse("raft_interface_layers", trainName(interface_nr), interface, reason);
    }
    refuse("raft_surface_layers", trainName(surface_nr), surface, reason);
}

void checkShield(const SliceDataStorage& storage, const char* enabled_key, const char* distance_key)
{
    // The distance is looked at only when its shield is enabled, so a negative value left behind a
    // disabled shield does not stop the slice.
    if (storage.getSettingBoolean(enabled_key) && storage.getSettingInMicrons(distance_key) < 0)
    {
        refuse(distance_key, "the mesh group", storage, "a shield at a negative distance runs through the print: the distance must be 0 mm or more");
    }
}

} // namespace

coord_t firstLayerSkirtBrimWidth(const ExtruderTrain& train)
{
    // Truncation matters for odd factors: a width of 350 at a factor of 1.25 gives 437. The
    // fallback of 0 is a width that checkSkirtBrim takes as no limit.
    return truncateOr<coord_t>(static_cast<double>(train.skirt_brim_line_width) * train.initial_layer_line_width_factor, 0);
}

int64_t maxLinesAcrossPlate(const SettingsBaseVirtual& machine, coord_t line_width)
{
    // Negative plate sizes count as 0, so that squaring inside hypot does not turn them into a
    // usable length.
    const double width = std::max<double>(0.0, static_cast<double>(machine.getSettingInMicrons("machine_width")));
    const double depth = std::max<double>(0.0, static_cast<double>(machine.getSettingInMicrons("machine_depth")));
    // A line width below 1 is raised to 1, which keeps the division defined for any caller.
    const double lines = std::ceil(std::hypot(width, depth) / static_cast<double>(std::max<coord_t>(line_width, 1)));
    // The lower bound covers a plate of size 0, where the quotient is 0. The largest 64-bit value
    // is the fallback for a quotient that does not fit.
    return std::max<int64_t>(1, truncateOr<int64_t>(lines, std::numeric_limits<int64_t>::max()));
}

void refuseUnusableAdhesionSettings(const SliceDataStorage& storage)
{
    switch (storage.getSettingAsAdhesionType("adhesion_type"))
    {
    case EAdhesionType::SKIRT:
        checkSkirtBrim(storage, true);
        break;
    case EAdhesionType::BRIM:
        checkSkirtBrim(storage, false);
        break;
    case EAdhesionType::RAFT:
        checkRaft(storage);
        break;
    case EAdhesionType::NONE:
        break;
    }
    // The shields do not depend on the adhesion type, so they are checked for all types, including
    // none.
    checkShield(storage, "ooze_shield_enabled", "ooze_shield_dist");
    checkShield(storage, "draft_shield_enabled", "draft_shield_dist");
}

} // namespace plyra
