// FffGcodeWriter: the per-print settings records, angle lists and the
// extruder and mesh orders, decided once per mesh group before planning.
#include "writer/fff_gcode_writer.h"

#include "storage/extruder_train.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "layers/raft.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace plyra
{
namespace
{

//! A number setting as a double, negative values as 0.
double notNegative(const SettingsBaseVirtual& settings, const std::string& key)
{
    return std::max(0.0, settings.getSettingAsNumber(key));
}

//! Length of the segment in whole microns (truncated).
coord_t truncatedDistance(const IntPoint& a, const IntPoint& b)
{
    // The coordinates are subtracted as integers and only the difference becomes a double. The
    // cast at the end drops the fraction, so the segment from (0, 0) to (10, 10) has length 14,
    // not 14.14. Sums of such lengths can be off by a micron or so, which is enough for comparing
    // detours but not for measuring.
    const double dx = static_cast<double>(a.X - b.X);
    const double dy = static_cast<double>(a.Y - b.Y);
    return static_cast<coord_t>(std::sqrt(dx * dx + dy * dy));
}

/*!
 * "cool_fan_full_layer" as an unsigned whole number. Text that does not start
 * with a number, or a value that does not fit, ends the slice.
 */
unsigned long readUnsignedLayer(const SettingsBaseVirtual& settings, const std::string& key)
{
    const std::string text = settings.getSettingString(key);
    size_t start = 0;
    // The cast to unsigned char matters: passing a negative char to isspace or isdigit is
    // undefined behaviour.
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
    {
        ++start;
    }
    // strtoull would accept a leading minus sign and wrap the value round to a huge number. Asking
    // for a digit here turns away "-1" and "+1" as well as empty or blank text.
    if (start >= text.size() || ! std::isdigit(static_cast<unsigned char>(text[start])))
    {
        logError("Setting %s=\"%s\" is not a layer number.\n", key.c_str(), text.c_str());
        throw std::invalid_argument(key + "=\"" + text + "\" is not a layer number");
    }
    // strtoull sets errno on overflow but does not reset it on success, so a value left by an
    // earlier call would be taken for a range error.
    errno = 0;
    char* end = nullptr;
    // Reading stops at the first character that is not a digit, so "4.5" gives 4.
    const unsigned long long value = std::strtoull(text.c_str() + start, &end, 10);
    // The limit is the largest int, not the largest unsigned long, because readCoolingSettings
    // casts the result to int.
    if (errno == ERANGE || value > static_cast<unsigned long long>(std::numeric_limits<int>::max()))
    {
        logError("Setting %s=\"%s\" is out of range.\n", key.c_str(), text.c_str());
        throw std::out_of_range(key + "=\"" + text + "\" is out of range");
    }
    return static_cast<unsigned long>(value);
}

} // namespace

// Picks the extruder that the first mesh group starts with, by what is printed first: skirt, then
// brim or prime tower brim, then raft, and failing those the model itself. computeExtruderOrders
// calls this for mesh group 0 and passes the result into the first layer's order.
int FffGcodeWriter::chooseStartExtruder(const SliceDataStorage& storage) const
{
    MeshGroup& group = *storage.meshgroup;
    const EAdhesionType adhesion = getSettingAsAdhesionType("adhesion_type");
    const bool tower_brim = getSettingBoolean("prime_tower_brim_enable");
    const int count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    // The inner max keeps the upper bound at 0 when there are no extruders; std::clamp is
    // undefined if its upper bound lies below its lower one.
    const int skirt_brim_extruder = std::clamp(group.getSettingAsExtruderNr("skirt_brim_extruder_nr"), 0, std::max(count - 1, 0));

    // A line count of 0 can still give a skirt or brim, as long as a minimal length is asked for.
    // Only when both are 0 or less does the start fall back to extruder 0.
    auto fromLineCount = [&](const char* line_count_key) {
        const ExtruderTrain& train = group.getExtruderTrain(skirt_brim_extruder);
        if (train.getSettingAsCount(line_count_key) > 0)
        {
            return skirt_brim_extruder;
        }
        return train.getSettingInMicrons("skirt_brim_minimal_length") > 0 ? skirt_brim_extruder : 0;
    };
    if (adhesion == EAdhesionType::SKIRT)
    {
        return fromLineCount("skirt_line_count");
    }
    // A tower brim counts like a model brim here, even with another adhesion type. As this test
    // comes before the raft's, a raft print with a tower brim starts by the brim settings, not
    // with the raft base extruder.
    if (adhesion == EAdhesionType::BRIM || tower_brim)
    {
        return fromLineCount("brim_line_count");
    }
    if (adhesion == EAdhesionType::RAFT)
    {
        return std::clamp(group.getSettingAsExtruderNr("raft_base_extruder_nr"), 0, std::max(count - 1, 0));
    }
    // Nothing is laid down ahead of the model, so the lowest numbered extruder that the print uses
    // goes first, or 0 if none is used.
    const std::vector<bool> used = storage.getExtrudersUsed();
    for (size_t extruder = 0; extruder < used.size(); ++extruder)
    {
        if (used[extruder])
        {
            return static_cast<int>(extruder);
        }
    }
    return 0;
}

// Appends one record per extruder in ascending order. Times and speeds below 0 are read as 0,
// while a full-fan layer that cannot be read ends the slice by an exception from
// readUnsignedLayer.
void FffGcodeWriter::readCoolingSettings(SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    const int count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    for (int extruder_nr = 0; extruder_nr < count; ++extruder_nr)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        CoolingSettings cooling;
        cooling.cool_min_layer_time = notNegative(train, "cool_min_layer_time");
        cooling.cool_min_layer_time_fan_speed_max = notNegative(train, "cool_min_layer_time_fan_speed_max");
        cooling.cool_fan_speed_0 = notNegative(train, "cool_fan_speed_0");
        cooling.cool_fan_speed_min = notNegative(train, "cool_fan_speed_min");
        cooling.cool_fan_speed_max = notNegative(train, "cool_fan_speed_max");
        cooling.cool_min_speed = notNegative(train, "cool_min_speed");
        const unsigned long full_layer = readUnsignedLayer(train, "cool_fan_full_layer");
        // The record counts layers from 0, so a setting of 4 is stored as 3. Subtracting from an
        // unsigned 0 would wrap round, so 0 is handled apart: it logs a warning and gives the same
        // layer as a setting of 1.
        if (full_layer >= 1)
        {
            cooling.cool_fan_full_layer = static_cast<int>(full_layer - 1); // the setting counts from 1
        }
        else
        {
            logWarning("Invalid layer number %i for setting %s.\n", 0, "cool_fan_full_layer");
            cooling.cool_fan_full_layer = 0;
        }
        cooling.cool_fan_auto_control_enabled = train.getSettingBoolean("cool_fan_auto_control_enabled");
        // A disabled fan is expressed by zero speeds alone. This has to follow the reads above,
        // which would otherwise overwrite the zeros; the layer times and the minimum speed stay as
        // set.
        if (! train.getSettingBoolean("cool_fan_enabled"))
        {
            cooling.cool_fan_speed_0 = 0;
            cooling.cool_fan_speed_min = 0;
            cooling.cool_fan_speed_max = 0;
        }
        cooling_settings.push_back(cooling);
    }
}

void FffGcodeWriter::readCoastingSettings(SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    const int count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    // The records are appended below, so the list is emptied first to keep a record's index equal
    // to its extruder number.
    storage.coasting_settings_per_extruder.clear();
    for (int extruder_nr = 0; extruder_nr < count; ++extruder_nr)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        CoastingSettings coasting;
        coasting.coasting_enable = train.getSettingBoolean("coasting_enable");
        coasting.coasting_volume = notNegative(train, "coasting_volume");
        // The setting is a percentage and the record holds a factor: 90 becomes 0.9.
        coasting.coasting_speed = notNegative(train, "coasting_speed") / 100.0;
        coasting.coasting_min_volume = notNegative(train, "coasting_min_volume");
        storage.coasting_settings_per_extruder.push_back(coasting);
    }
}

// Fills two records per extruder, one for ordinary retractions and one for those at an extruder
// switch. Both lists are resized to the extruder count and then written by index, so a second call
// overwrites the fields set here instead of adding records.
void FffGcodeWriter::readRetractionSettings(SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    const int count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    storage.retraction_settings_per_extruder.resize(static_cast<size_t>(count));
    storage.switch_retraction_settings_per_extruder.resize(static_cast<size_t>(count));
    for (int extruder_nr = 0; extruder_nr < count; ++extruder_nr)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        RetractionSettings& retraction = storage.retraction_settings_per_extruder[static_cast<size_t>(extruder_nr)];
        // Turning retraction off is stored as a distance of 0; the other fields are still filled
        // in. The switch retraction below does not look at this setting and keeps its own
        // distance.
        retraction.distance = train.getSettingBoolean("retraction_enable") ? train.getSettingAsNumber("retraction_amount") : 0.0;
        // Unlike the speeds, this amount is not raised to 0, so a negative value goes through and
        // takes material away when priming.
        retraction.prime_volume = train.getSettingAsNumber("retraction_extra_prime_amount");
        retraction.speed = notNegative(train, "retraction_retract_speed");
        retraction.primeSpeed = notNegative(train, "retraction_prime_speed");
        retraction.zHop = static_cast<int>(train.getSettingInMicrons("retraction_hop"));
        retraction.retraction_min_travel_distance = static_cast<int>(train.getSettingInMicrons("retraction_min_travel"));
        retraction.retraction_extrusion_window = train.getSettingAsNumber("retraction_extrusion_window");
        retraction.retraction_count_max = train.getSettingAsCount("retraction_count_max");
        retraction.seam_retract_speed = notNegative(train, "retraction_retract_speed_at_z_seam");
        retraction.seam_prime_speed = notNegative(train, "retraction_prime_speed_at_z_seam");
        retraction.seam_extra_prime = train.getSettingAsNumber("retraction_extra_prime_amount_at_z_seam");

        RetractionSettings& switch_retraction = storage.switch_retraction_settings_per_extruder[static_cast<size_t>(extruder_nr)];
        switch_retraction.distance = train.getSettingAsNumber("switch_extruder_retraction_amount");
        switch_retraction.prime_volume = 0.0;
        switch_retraction.speed = notNegative(train, "switch_extruder_retraction_speed");
        switch_retraction.primeSpeed = notNegative(train, "switch_extruder_prime_speed");
        // The hop is shared with the ordinary record, so that one must be filled first.
        switch_retraction.zHop = retraction.zHop;
        // The switch record gets no minimum travel, and a window and count so large that they put
        // practically no limit on it.
        switch_retraction.retraction_min_travel_distance = 0;
        switch_retraction.retraction_extrusion_window = 99999.9;
        switch_retraction.retraction_count_max = 9999999;
    }
}

// Fills the lists that are still empty, first from the settings and then from defaults. Angles
// already present in the mesh are kept, so a second call changes nothing.
void FffGcodeWriter::fillInfillAndSkinAngles(SliceMeshStorage& mesh)
{
    if (mesh.infill_angles.empty())
    {
        mesh.infill_angles = mesh.getSettingAsIntegerList("infill_angles");
        if (mesh.infill_angles.empty())
        {
            const EFillMethod pattern = mesh.getSettingAsFillMethod("infill_pattern");
            if (pattern == EFillMethod::CROSS || pattern == EFillMethod::CROSS_3D)
            {
                mesh.infill_angles.push_back(22);
            }
            else
            {
                // Line and zigzag infill get two directions at right angles, 45 and 135. The
                // remaining patterns, apart from the cross ones above, get the single angle 45.
                mesh.infill_angles.push_back(45);
                if (pattern == EFillMethod::LINES || pattern == EFillMethod::ZIG_ZAG)
                {
                    mesh.infill_angles.push_back(135);
                }
            }
        }
    }
    // Roofing, flooring and skin each go through the same three steps: keep what is there, else
    // take the setting, else use 45 and 135.
    auto fillSkinList = [&mesh](std::vector<int>& angles, const char* key) {
        if (! angles.empty())
        {
            return;
        }
        angles = mesh.getSettingAsIntegerList(key);
        if (angles.empty())
        {
            angles = { 45, 135 };
        }
    };
    fillSkinList(mesh.roofing_angles, "roofing_angles");
    fillSkinList(mesh.flooring_angles, "flooring_angles");
    fillSkinList(mesh.skin_angles, "skin_angles");
}

// Sets the support angle lists from four extruder trains, as infill, first layers, roof and bottom
// may each be printed by a different one. Unlike the mesh lists, these are replaced on each call.
void FffGcodeWriter::fillSupportAngles(SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& infill_train = group.getExtruderTrain(group.getSettingAsExtruderNr("support_infill_extruder_nr"));
    const ExtruderTrain& first_layer_train = group.getExtruderTrain(group.getSettingAsExtruderNr("support_extruder_nr_layer_0"));
    const ExtruderTrain& roof_train = group.getExtruderTrain(group.getSettingAsExtruderNr("support_roof_extruder_nr"));
    const ExtruderTrain& bottom_train = group.getExtruderTrain(group.getSettingAsExtruderNr("support_bottom_extruder_nr"));

    SupportStorage& support = storage.support;
    support.support_infill_angles = infill_train.getSettingAsIntegerList("support_infill_angles");
    if (support.support_infill_angles.empty())
    {
        support.support_infill_angles.push_back(0);
    }

    int first_layers = first_layer_train.getSettingAsCount("support_initial_layer_count");
    if (getSettingAsAdhesionType("adhesion_type") == EAdhesionType::RAFT)
    {
        const int filler_layers = fillerLayerCount(storage);
        if (filler_layers > 0)
        {
            // With a raft the list is lengthened by the filler layers less one: 2 initial layers
            // and 3 filler layers give 4 entries. The check for more than 0 keeps a raft without
            // filler layers from shortening it.
            first_layers += filler_layers - 1;
        }
    }
    support.support_infill_angles_layer_0.clear();
    for (int layer = 0; layer < first_layers; ++layer)
    {
        // Neighbouring layers cross at right angles: four layers get 0, 90, 0, 90. With no first
        // layers the list stays empty.
        support.support_infill_angles_layer_0.push_back(layer % 2 == 0 ? 0 : 90);
    }

    support.support_roof_angles = supportInterfaceAngles(storage, roof_train, "support_roof_angles", roof_train.getSettingAsFillMethod("support_roof_pattern"), "support_roof_height");
    support.support_bottom_angles = supportInterfaceAngles(storage, bottom_train, "support_bottom_angles", bottom_train.getSettingAsFillMethod("support_bottom_pattern"), "support_bottom_height");
}

// Used for both support roofs and support bottoms. Angles given in the setting win over the
// pattern, and the returned list is never empty.
std::vector<int> FffGcodeWriter::supportInterfaceAngles(const SliceDataStorage& storage, const ExtruderTrain& train, const std::string& angles_key, EFillMethod pattern, const std::string& height_key) const
{
    std::vector<int> angles = train.getSettingAsIntegerList(angles_key);
    if (! angles.empty())
    {
        return angles;
    }
    if (pattern == EFillMethod::CONCENTRIC)
    {
        return { 0 };
    }
    if (pattern == EFillMethod::TRIANGLES)
    {
        return { 90 };
    }
    const coord_t height = train.getSettingInMicrons(height_key);
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        // An interface needs room for two layers before crossing directions make sense. At a layer
        // height of 200 microns, a height of 400 adds the pair and 399 does not. Each mesh that
        // passes adds its own pair, so two of them give 45, 135, 45, 135, which still alternates.
        if (height >= 2 * mesh.getSettingInMicrons("layer_height"))
        {
            angles.push_back(45);
            angles.push_back(135);
        }
    }
    // Reached when no mesh had room for two layers, or when there are no meshes: one direction is
    // used throughout.
    if (angles.empty())
    {
        angles.push_back(90);
    }
    return angles;
}

// Walks the layers from the lowest raft layer up and stores an extruder order for each, raft
// layers and model layers in separate lists. The layers must be taken in ascending order, because
// each one starts with the extruder that the one before ended on.
void FffGcodeWriter::computeExtruderOrders(const SliceDataStorage& storage)
{
    // Later mesh groups carry on with the extruder the exporter has active, which avoids a switch
    // between groups.
    int extruder = meshGroupNumber() == 0 ? chooseStartExtruder(storage) : exporter.getExtruderNr();
    const int extra_layers = Raft::getTotalExtraLayers(storage);
    const int roof_skin_extruder = storage.meshgroup->getSettingAsExtruderNr("support_roof_skin_extruder_nr");
    // Keeps the lowest layer seen for an extruder, so repeated calls for higher layers change
    // nothing. Numbers outside the array are ignored.
    auto notePrimeLayer = [this](int extruder_nr, int layer_nr) {
        if (extruder_nr >= 0 && extruder_nr < MAX_EXTRUDERS)
        {
            extruder_prime_layers[extruder_nr] = std::min(extruder_prime_layers[extruder_nr], layer_nr);
        }
    };

    for (int layer_nr = -extra_layers; layer_nr < storage.layer_count; ++layer_nr)
    {
        std::vector<int> order = layerExtruderOrder(storage, extruder, layer_nr);
        // The order holds at least the start extruder, so back() is valid here.
        extruder = order.back();
        notePrimeLayer(extruder, layer_nr);
        if (layer_nr >= 0)
        {
            const std::vector<SupportLayer>& support_layers = storage.support.supportLayers;
            // The roof skin sits on a thinner layer than the model's: its
            // extruder goes first, so the rest of the layer lands on it.
            if (static_cast<size_t>(layer_nr) < support_layers.size() && ! support_layers[static_cast<size_t>(layer_nr)].support_roof_skin.empty()
                && storage.support.roof_skin_layer_thickness < storage.layer_height)
            {
                // The search skips the first entry, as no swap is needed if the roof skin extruder
                // already leads. Otherwise the two change places: with roof skin extruder 2, the
                // order 0, 1, 2 becomes 2, 1, 0. An extruder that is not in this layer's order is
                // not added.
                const auto found = std::find(order.begin() + 1, order.end(), roof_skin_extruder);
                if (found != order.end())
                {
                    std::iter_swap(order.begin(), found);
                }
            }
            // Read again because the swap may have changed the last entry; in the example above it
            // is now 0, and the next layer must start with that. It also has to happen before the
            // order is moved away below.
            extruder = order.back();
            notePrimeLayer(extruder, layer_nr);
            layer_extruder_orders.push_back(std::move(order));
        }
        else
        {
            raft_extruder_orders.push_back(std::move(order));
        }
    }
}

// Collects the extruders a layer needs, first from its content, then from the prime tower and
// start-of-print priming, and lists them after the start extruder in ascending number.
std::vector<int> FffGcodeWriter::layerExtruderOrder(const SliceDataStorage& storage, int start_extruder, int layer_nr) const
{
    const int count = extruderSlotCount(*this);
    std::vector<bool> used = storage.getExtrudersUsed(LayerIndex(layer_nr));
    // Gives the list exactly one flag per extruder slot, so the loop at the end can index it
    // without a bounds check.
    used.resize(static_cast<size_t>(std::max(count, 0)), false);
    auto mark = [&used](int extruder) {
        if (extruder >= 0 && static_cast<size_t>(extruder) < used.size())
        {
            used[static_cast<size_t>(extruder)] = true;
        }
    };
    auto isUsed = [&used](int extruder) { return extruder >= 0 && static_cast<size_t>(extruder) < used.size() && used[static_cast<size_t>(extruder)]; };

    if (getSettingBoolean("prime_tower_enable") && layer_nr >= 0)
    {
        const EPrimeTowerHeightType height_type = getSettingAsPrimeTowerHeightType("prime_tower_height_type");
        // A tower of normal height is only kept up to the last layer that uses several extruders;
        // the other height types keep it going above that. This is why an extruder may be marked
        // on a layer where it prints nothing else.
        if (height_type != EPrimeTowerHeightType::NORMAL || layer_nr <= storage.last_multi_extruder_layer)
        {
            if (getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::NESTED)
            {
                const std::vector<int>& tower_order = storage.primeTower.extruder_order;
                if (! tower_order.empty())
                {
                    if (storage.last_multi_extruder_layer > 0)
                    {
                        mark(tower_order[0]);
                    }
                    else if (isUsed(tower_order[0]))
                    {
                        mark(tower_order[0]);
                    }
                    else if (tower_order.size() > 1 && isUsed(tower_order[1]))
                    {
                        mark(tower_order[1]);
                    }
                }
            }
            else
            {
                // A tower that is not nested is carried on by the outer wall extruder of the first
                // mesh. A number outside the extruder range, such as -1, falls back to 0.
                int wall_extruder = storage.meshes.empty() ? 0 : storage.meshes.front().getSettingAsCount("wall_0_extruder_nr");
                if (wall_extruder < 0 || wall_extruder >= count)
                {
                    wall_extruder = 0;
                }
                mark(wall_extruder);
            }
        }
    }

    const bool has_raft = getSettingAsAdhesionType("adhesion_type") == EAdhesionType::RAFT;
    // Raft layers have negative numbers, so with 5 extra layers the print starts at layer -5, and
    // without a raft at 0.
    const int print_start_layer = has_raft ? -Raft::getTotalExtraLayers(storage) : 0;
    if (layer_nr == print_start_layer && exporter.getFlavor() == GCodeFlavor::Vorlane)
    {
        const std::vector<bool> used_in_print = storage.getExtrudersUsed();
        for (int extruder = 0; extruder < count && static_cast<size_t>(extruder) < used_in_print.size(); ++extruder)
        {
            // On this flavor, extruders that are used anywhere in the print and have the prime
            // blob enabled join the very first layer, even if that layer has no work for them.
            if (used_in_print[static_cast<size_t>(extruder)] && storage.meshgroup->getExtruderTrain(extruder).getSettingBoolean("prime_blob_enable"))
            {
                mark(extruder);
            }
        }
    }

    // The start extruder leads even if the layer does not use it, which also keeps the order from
    // being empty. Starting with 1 on a layer that uses 0 and 2 gives 1, 0, 2.
    std::vector<int> order{ start_extruder };
    for (int extruder = 0; extruder < count; ++extruder)
    {
        if (extruder != start_extruder && used[static_cast<size_t>(extruder)])
        {
            order.push_back(extruder);
        }
    }
    return order;
}

// Builds a short closed round trip by cheapest insertion and returns indices into points. It is a
// heuristic: points are placed in input order and not moved relative to each other later, so the
// result depends on that order and need not be the shortest.
std::vector<size_t> buildInsertionTour(const std::vector<IntPoint>& points)
{
    std::vector<size_t> cycle;
    if (points.size() <= 2)
    {
        for (size_t index = 0; index < points.size(); ++index)
        {
            cycle.push_back(index);
        }
        return cycle;
    }
    // Three points form the same loop in whatever order they are taken, so there is nothing to
    // choose until the fourth.
    cycle = { 0, 1, 2 };
    for (size_t point_idx = 3; point_idx < points.size(); ++point_idx)
    {
        const IntPoint& q = points[point_idx];
        // The extra length of going from a to b by way of q. For a (0, 0), b (10, 0) and q (5, 0)
        // it is 5 + 5 - 10 = 0.
        auto cost = [&](size_t a, size_t b) {
            return truncatedDistance(points[a], q) + truncatedDistance(q, points[b]) - truncatedDistance(points[a], points[b]);
        };
        // Between the last and the first entry first, then each consecutive pair.
        size_t best_position = cycle.size();
        coord_t best_cost = cost(cycle.back(), cycle.front());
        for (size_t position = 0; position + 1 < cycle.size(); ++position)
        {
            const coord_t candidate = cost(cycle[position], cycle[position + 1]);
            // The strict comparison keeps the earliest place on a tie. With the points (0, 0),
            // (10, 0), (10, 10) and then (5, 0), the closing edge costs 11 + 5 - 14 = 2, the first
            // pair 0 and the second 6, so the new index goes to position 1 and the cycle becomes
            // 0, 3, 1, 2.
            if (candidate < best_cost)
            {
                best_cost = candidate;
                best_position = position + 1;
            }
        }
        cycle.insert(cycle.begin() + static_cast<std::ptrdiff_t>(best_position), point_idx);
    }
    return cycle;
}

// Orders the meshes this extruder prints as a round trip over their box centres, entered at the
// centre nearest to the layer start position. The result holds indices into storage.meshes and is
// empty if the extruder prints none.
std::vector<size_t> FffGcodeWriter::computeMeshOrder(const SliceDataStorage& storage, int extruder_nr) const
{
    std::vector<IntPoint> centres;
    std::vector<size_t> mesh_indices;
    for (size_t mesh_idx = 0; mesh_idx < storage.meshes.size(); ++mesh_idx)
    {
        const SliceMeshStorage& mesh = storage.meshes[mesh_idx];
        if (! mesh.getExtruderIsUsed(extruder_nr))
        {
            continue;
        }
        const AABB3D& box = mesh.bounding_box;
        centres.emplace_back((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2);
        // Grows in step with centres, so an index in the tour can be turned back into a mesh index
        // although unused meshes were skipped.
        mesh_indices.push_back(mesh_idx);
    }
    const std::vector<size_t> cycle = buildInsertionTour(centres);
    if (cycle.empty())
    {
        return {};
    }

    const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(extruder_nr);
    const IntPoint layer_start(train.getSettingInMicrons("layer_start_x"), train.getSettingInMicrons("layer_start_y"));
    size_t start = 0;
    long double best = std::numeric_limits<long double>::max();
    for (size_t position = 0; position < cycle.size(); ++position)
    {
        // Squared in long double: a 64-bit square of far coordinates could overflow.
        const long double dx = static_cast<long double>(centres[cycle[position]].X - layer_start.X);
        const long double dy = static_cast<long double>(centres[cycle[position]].Y - layer_start.Y);
        const long double distance = dx * dx + dy * dy;
        // On equal distances the position found first in the tour is kept.
        if (distance < best)
        {
            best = distance;
            start = position;
        }
    }
    std::vector<size_t> order;
    for (size_t step = 0; step < cycle.size(); ++step)
    {
        // Rotates the closed tour so that it begins at start, with the modulo wrapping past its
        // end. For the cycle 0, 2, 1, start 2 and mesh indices 1, 4, 5 the order is 4, 1, 5.
        order.push_back(mesh_indices[cycle[(start + step) % cycle.size()]]);
    }
    return order;
}

} // namespace plyra
