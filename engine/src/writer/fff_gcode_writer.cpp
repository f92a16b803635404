// FffGcodeWriter: turns the slice storage of a mesh group into layer plans
// and G-code, with its start code, per-print orders and finishing step.
#include "writer/fff_gcode_writer.h"

#include "storage/extruder_train.h"
#include "processor/fff_processor.h"
#include "storage/mesh_group.h"
#include "plan/layer_plan.h"
#include "plan/layer_plan_buffer.h"
#include "progress/progress.h"
#include "layers/raft.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/multiple_producers_ordered_consumer.h"
#include "utils/ordered_layer_threader.h"
#include "utils/slice_abandoned.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <initializer_list>

namespace plyra
{

namespace
{

// Ends the slice for one speed. A value above 0 that still lands here was rounded away in writing:
// 0.0008 mm/s is 0.048 mm/min and comes out as 0.0, while 0.00084 is 0.0504 and comes out as 0.1.
// Values of 0 or less, and those that are not a number, get the second message.
[[noreturn]] void refuseFeedRate(const char* key, const std::string& owner, const std::string& text, double value)
{
    if (value > 0.0)
    {
        logError("The setting %s of %s is %s, but a speed must be above 0 mm/s as written: it would be written as the feed rate F0 (mm/min with one decimal), a move that "
                 "never ends; the least speed that can be written is 0.00084 mm/s.\n",
                 key, owner.c_str(), text.c_str());
        throw SliceAbandoned(std::string("speed written as 0: ") + key);
    }
    logError("The setting %s of %s is %s, but a speed must be above 0 mm/s: a feed rate of 0 is a move that never ends.\n", key, owner.c_str(), text.c_str());
    throw SliceAbandoned(std::string("speed not above 0: ") + key);
}

// Pairs a value already worked out with the key to name in an error. The value may be a product of
// several settings, or an acceleration. The key is not copied, so it must outlive the check; the
// callers pass string literals or entries of static tables.
struct NamedSpeed
{
    const char* key;
    double value;
};

//! Every speed must reach the file as a feed rate above F0, so it is checked as it will be written.
void refuseAnyNotAboveZero(std::initializer_list<NamedSpeed> speeds, const SettingsBaseVirtual& settings, const std::string& owner)
{
    for (const NamedSpeed& speed : speeds)
    {
        // The first failing entry throws, so later ones are not looked at and the order of the
        // list decides which key the user reads about.
        if (! GCodeExport::writesFeedRate(speed.value))
        {
            // The message shows the setting's own text, which can differ from the checked value:
            // for a speed factor the text is the factor, while the value is the resulting speed.
            refuseFeedRate(speed.key, owner, settings.getSettingString(speed.key), speed.value);
        }
    }
}

/*!
 * A maximum Z feed rate above 0 is written as "M203 Z" with two decimals and
 * is the F of every Z move: one that is written as 0 stops the Z axis.
 */
void refuseMaxZFeedrateWrittenAsZero(const GCodeExport& exporter, const char* key, const SettingsBaseVirtual& settings, const std::string& owner)
{
    const double value = settings.getSettingInMillimetersPerSecond(key);
    // A value of 0 or less passes, since just the positive ones that round away are refused here:
    // 0.004 would be written as 0.00, 0.005 as 0.01.
    if (value > 0.0 && ! exporter.writesMaxZFeedrate(value))
    {
        logError("The setting %s of %s is %s, but a maximum Z feed rate above 0 must be at least 0.005 mm/s: it would be written as 0, which stops the Z axis.\n", key,
                 owner.c_str(), settings.getSettingString(key).c_str());
        throw SliceAbandoned(std::string("maximum Z feed rate written as 0: ") + key);
    }
}

/*!
 * Accelerations are written in whole mm/s²: one that is written as 0 ("M204
 * S0") leaves the firmware unable to start a move, and the time estimate
 * divides by it. With accelerations on, those that every print uses (and
 * those of its adhesion and support) are checked by key before any G-code is
 * written; the exporter refuses any other when it comes.
 */
void refuseAccelerationsWrittenAsZero(std::initializer_list<NamedSpeed> accelerations, const SettingsBaseVirtual& settings, const std::string& owner)
{
    for (const NamedSpeed& acceleration : accelerations)
    {
        if (! GCodeExport::writesAcceleration(acceleration.value))
        {
            logError("The setting %s of %s is %s, but an acceleration must be more than 0.5 mm/s^2: it would be written as 0, and a firmware cannot start a move at "
                     "an acceleration of 0.\n",
                     acceleration.key, owner.c_str(), settings.getSettingString(acceleration.key).c_str());
            throw SliceAbandoned(std::string("acceleration written as 0: ") + acceleration.key);
        }
    }
}

void checkAccelerations(const SliceDataStorage& storage, const MeshGroup& group, int extruder_count)
{
    // With the switch off none of these settings is checked, so a 0 left in them does not stop the
    // slice.
    if (! storage.getSettingBoolean("acceleration_enabled"))
    {
        return;
    }
    refuseAccelerationsWrittenAsZero({ { "machine_acceleration", group.getSettingInMillimetersPerSecond("machine_acceleration") } }, group, "the machine");
    const EAdhesionType adhesion = group.getSettingAsAdhesionType("adhesion_type");
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        const std::string owner = "extruder " + std::to_string(extruder_nr);
        refuseAccelerationsWrittenAsZero({ { "acceleration_travel", train.acceleration_travel },
                                           { "acceleration_travel_layer_0", train.acceleration_travel_layer_0 },
                                           { "acceleration_print_layer_0", train.acceleration_print_layer_0 } },
                                         train, owner);
        // Skirt, brim and raft values are looked at only when the print asks for that adhesion, so
        // an unused setting of 0 is no error. Each extruder is checked, whether or not it prints
        // the adhesion.
        if (adhesion == EAdhesionType::SKIRT || adhesion == EAdhesionType::BRIM)
        {
            refuseAccelerationsWrittenAsZero({ { "acceleration_skirt_brim", train.acceleration_skirt_brim } }, train, owner);
        }
        if (adhesion == EAdhesionType::RAFT)
        {
            refuseAccelerationsWrittenAsZero({ { "raft_base_acceleration", train.raft_base_acceleration },
                                               { "raft_interface_acceleration", train.raft_interface_acceleration },
                                               { "raft_surface_acceleration", train.raft_surface_acceleration } },
                                             train, owner);
        }
    }
    bool infill = false, roof = false, bottom = false;
    // One layer with a kind of support is enough to set its flag; a kind that occurs nowhere
    // leaves its acceleration unchecked.
    for (const SupportLayer& layer : storage.support.supportLayers)
    {
        infill = infill || ! layer.support_infill_parts.empty();
        roof = roof || ! layer.support_roof.empty();
        bottom = bottom || ! layer.support_bottom.empty();
    }
    // The pointer to member picks the field, so one lambda serves the three kinds. An extruder
    // number outside the range is skipped and not used as an index.
    const auto support_acceleration = [&](bool used, int extruder_nr, const char* key, double ExtruderTrain::*acceleration)
    {
        if (used && extruder_nr >= 0 && extruder_nr < extruder_count)
        {
            const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
            refuseAccelerationsWrittenAsZero({ { key, train.*acceleration } }, train, "extruder " + std::to_string(extruder_nr));
        }
    };
    support_acceleration(infill, group.support_infill_extruder_nr, "acceleration_support_infill", &ExtruderTrain::acceleration_support_infill);
    support_acceleration(roof, group.support_roof_extruder_nr, "acceleration_support_roof", &ExtruderTrain::acceleration_support_roof);
    support_acceleration(bottom, group.support_bottom_extruder_nr, "acceleration_support_bottom", &ExtruderTrain::acceleration_support_bottom);

    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        refuseAccelerationsWrittenAsZero({ { "acceleration_wall_0", mesh.acceleration_wall_0 },
                                           { "acceleration_wall_x", mesh.acceleration_wall_x },
                                           { "acceleration_infill", mesh.acceleration_infill },
                                           { "acceleration_top", mesh.acceleration_top },
                                           { "acceleration_bottom", mesh.acceleration_bottom },
                                           { "acceleration_print_layer_0", mesh.acceleration_print_layer_0 } },
                                         mesh,
                                         "mesh " + std::to_string(mesh.mesh_idx));
    }
}

/*!
 * No feed rate of 0 or less may reach the file. The speeds that every print
 * uses (and those of the adhesion it asks for) are checked here once, before
 * any G-code is written, so the slice ends with one error that names the
 * setting; the exporter refuses any other such feed rate when it comes.
 */
void checkFeedRates(const SliceDataStorage& storage, const MeshGroup& group, int extruder_count, const GCodeExport& exporter)
{
    const EAdhesionType adhesion = group.getSettingAsAdhesionType("adhesion_type");
    refuseMaxZFeedrateWrittenAsZero(exporter, "machine_max_feedrate_z", group, "the machine");
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        const std::string owner = "extruder " + std::to_string(extruder_nr);
        refuseMaxZFeedrateWrittenAsZero(exporter, "max_feedrate_z_override", train, owner);
        refuseAnyNotAboveZero({ { "speed_travel", train.speed_travel }, { "speed_travel_layer_0", train.speed_travel_layer_0 }, { "speed_print_layer_0", train.speed_print_layer_0 } }, train, owner);
        if (adhesion == EAdhesionType::SKIRT || adhesion == EAdhesionType::BRIM)
        {
            refuseAnyNotAboveZero({ { "skirt_brim_speed", train.skirt_brim_speed } }, train, owner);
        }
        if (adhesion == EAdhesionType::RAFT)
        {
            refuseAnyNotAboveZero({ { "raft_base_speed", train.raft_base_speed }, { "raft_interface_speed", train.raft_interface_speed }, { "raft_surface_speed", train.raft_surface_speed } }, train, owner);
        }
        if (static_cast<size_t>(extruder_nr) < storage.retraction_settings_per_extruder.size())
        {
            const RetractionSettings& retraction = storage.retraction_settings_per_extruder[static_cast<size_t>(extruder_nr)];
            // With a distance of 0 there is no retraction to time, so its speeds may be 0 then.
            if (retraction.distance > 0.0)
            {
                refuseAnyNotAboveZero({ { "retraction_retract_speed", retraction.speed }, { "retraction_prime_speed", retraction.primeSpeed } }, train, owner);
            }
        }
    }
    // Support: the speed of each kind of support area the storage holds.
    bool infill = false, roof = false, bottom = false, roof_skin = false, bottom_skin = false;
    for (const SupportLayer& layer : storage.support.supportLayers)
    {
        infill = infill || ! layer.support_infill_parts.empty();
        roof = roof || ! layer.support_roof.empty();
        bottom = bottom || ! layer.support_bottom.empty();
        roof_skin = roof_skin || ! layer.support_roof_skin.empty();
        bottom_skin = bottom_skin || ! layer.support_bottom_skin.empty();
    }
    const auto support_speed = [&](bool used, int extruder_nr, const char* key, double ExtruderTrain::*speed)
    {
        if (used && extruder_nr >= 0 && extruder_nr < extruder_count)
        {
            const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
            refuseAnyNotAboveZero({ { key, train.*speed } }, train, "extruder " + std::to_string(extruder_nr));
        }
    };
    support_speed(infill, group.support_infill_extruder_nr, "speed_support_infill", &ExtruderTrain::speed_support_infill);
    support_speed(roof, group.support_roof_extruder_nr, "speed_support_roof", &ExtruderTrain::speed_support_roof);
    support_speed(bottom, group.support_bottom_extruder_nr, "speed_support_bottom", &ExtruderTrain::speed_support_bottom);
    support_speed(roof_skin, group.support_roof_skin_extruder_nr, "speed_support_roof_skin", &ExtruderTrain::speed_support_roof_skin);
    support_speed(bottom_skin, group.support_bottom_skin_extruder_nr, "speed_support_bottom_skin", &ExtruderTrain::speed_support_bottom_skin);

    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        refuseAnyNotAboveZero({ { "speed_wall_0", mesh.speed_wall_0 },
                                { "speed_wall_x", mesh.speed_wall_x },
                                { "speed_infill", mesh.speed_infill },
                                { "speed_top", mesh.speed_top },
                                { "speed_bottom", mesh.speed_bottom },
                                { "speed_print_layer_0", mesh.speed_print_layer_0 } },
                              mesh,
                              "mesh " + std::to_string(mesh.mesh_idx));
        // Small features print at a share of the wall speed: a share of 0
        // would write F0 where the key is no longer known.
        const double wall_speed = std::min(mesh.speed_wall_0, mesh.speed_wall_x);
        // The two tables go together by index: entry k of each names the length and the factor of
        // the same level.
        static const char* const length_keys[3] = { "small_feature_max_length", "small_feature_max_length_level_1", "small_feature_max_length_level_2" };
        static const char* const factor_keys[3] = { "small_feature_speed_factor", "small_feature_speed_factor_level_1", "small_feature_speed_factor_level_2" };
        bool small_features = false;
        for (int k = 0; k < 3; ++k)
        {
            // A length below 1 micron switches the level off, and its factor is then not checked.
            if (mesh.getSettingInMicrons(length_keys[k]) >= 1)
            {
                small_features = true;
                // The slower wall speed is the worst case: 30 and 60 mm/s with a ratio of 0.5 give
                // 15, while a ratio of 0 gives 0 and is refused under the factor's key.
                refuseAnyNotAboveZero({ { factor_keys[k], wall_speed * mesh.getSettingAsRatio(factor_keys[k]) } }, mesh, "mesh " + std::to_string(mesh.mesh_idx));
            }
        }
        if (small_features)
        {
            // Layer 0 has one factor for the three levels, so it is checked once when any level is
            // on, against the slowest of the two wall speeds and the first-layer speed.
            refuseAnyNotAboveZero({ { "small_feature_speed_factor_0", std::min(wall_speed, mesh.speed_print_layer_0) * mesh.getSettingAsRatio("small_feature_speed_factor_0") } }, mesh,
                                  "mesh " + std::to_string(mesh.mesh_idx));
        }
        if (mesh.getSettingAsNumber("small_inner_wall_area") > 0)
        {
            // Only the inner wall speed counts here, held down by the first-layer speed: 50 and 20
            // mm/s with a ratio of 0.25 give 5.
            refuseAnyNotAboveZero({ { "inner_wall_small_area_speed_factor", std::min(mesh.speed_wall_x, mesh.speed_print_layer_0) * mesh.getSettingAsRatio("inner_wall_small_area_speed_factor") } },
                                  mesh, "mesh " + std::to_string(mesh.mesh_idx));
        }
    }
}

} // namespace

FffGcodeWriter::FffGcodeWriter(FffProcessor* processor)
    : SettingsMessenger(processor)
    , plan_buffer(this, processor, exporter)
    , processor(processor)
{
    std::fill(std::begin(extruder_prime_layers), std::end(extruder_prime_layers), INT_MAX);
    exporter.setOutputStream(&std::cout);
}

// A writer without a processor takes its settings from the given parent, and meshGroupNumber()
// then returns 0, so each writeGCode call acts as the first mesh group of a file.
FffGcodeWriter::FffGcodeWriter(SettingsBaseVirtual* parent)
    : SettingsMessenger(parent)
    , plan_buffer(this, nullptr, exporter)
    , processor(nullptr)
{
    std::fill(std::begin(extruder_prime_layers), std::end(extruder_prime_layers), INT_MAX);
    exporter.setOutputStream(&std::cout);
}

FffGcodeWriter::~FffGcodeWriter() = default;

void FffGcodeWriter::setOutputStream(std::ostream* stream)
{
    // Null brings back standard output, so the exporter is not left without a stream.
    exporter.setOutputStream(stream != nullptr ? stream : &std::cout);
}

std::ostream* FffGcodeWriter::getOutputStream() const
{
    return &exporter.getOutputStream();
}

void FffGcodeWriter::setLayerHandOff(LayerHandOff hand_off, int max_active_layers)
{
    layer_hand_off = hand_off;
    // A limit below 1 would leave no room for any layer. The value is used by the LayerThreader
    // strategy in planAndWriteLayers.
    threader_max_active_layers = std::max(1, max_active_layers);
}

int FffGcodeWriter::extruderSlotCount(const SettingsBaseVirtual& settings)
{
    // Holds the count within the fixed number of extruder slots, so loops over it can index arrays
    // of that size; a negative setting gives 0.
    return std::clamp(settings.getSettingAsCount("machine_extruder_count"), 0, MAX_EXTRUDERS);
}

int FffGcodeWriter::meshGroupNumber() const
{
    return processor != nullptr ? processor->mesh_group_number : 0;
}

int FffGcodeWriter::fillerLayerCount(const SliceDataStorage& storage) const
{
    const coord_t layer_height = storage.layer_height;
    if (layer_height <= 0)
    {
        return 0;
    }
    const coord_t gap = std::max(0, Raft::getZDiffToFirstLayer(storage));
    // Adding half a layer rounds to the nearest whole count: a gap of 500 microns at 200 per layer
    // gives 3, and a gap of 290 gives 1. A negative gap was raised to 0 above.
    return static_cast<int>((gap + layer_height / 2) / layer_height);
}

// The lists run in step, entry n being extruder n, and the header functions take them side by
// side. The totals are those at the time of the call, which is why finalize collects them again
// for its last rewrite.
FffGcodeWriter::HeaderStatistics FffGcodeWriter::collectHeaderStatistics(const std::vector<bool>& used, size_t extruder_count) const
{
    HeaderStatistics statistics;
    statistics.print_time = exporter.getSumTotalPrintTimes();
    for (size_t extruder = 0; extruder < extruder_count && extruder < MAX_EXTRUDERS; ++extruder)
    {
        const ExtruderTrainAttributes& attributes = exporter.getExtruderAttributes(static_cast<int>(extruder));
        const double material = exporter.getTotalFilamentUsed(static_cast<int>(extruder));
        statistics.materials.push_back(material);
        // An amount of 5000 at a density of 1.24 gives 5000 * 1.24 / 1000 = 6.2.
        statistics.weights.push_back(material * attributes.density / 1000.0);
        statistics.names.push_back(attributes.material_name);
        statistics.keys.push_back(attributes.material_key);
        // The list of used extruders may be shorter than the extruder count; the attribute then
        // decides alone.
        statistics.used.push_back((extruder < used.size() && used[extruder]) || attributes.is_used);
    }
    return statistics;
}

// Runs one mesh group from its settings to its last layer; the writer is kept between groups.
// Settings are read and checked first, then the start or change-over code goes out, orders and
// seams are worked out, and the layers are planned and written last. finalize must follow the last
// group to end the file.
void FffGcodeWriter::writeGCode(SliceDataStorage& storage, TimeKeeper& time_keeper)
{
    MeshGroup& group = *storage.meshgroup;
    const int start_extruder = chooseStartExtruder(storage);
    exporter.setInitialExtruder(start_extruder);
    extruders_in_use = storage.getExtrudersUsed();

    ExtruderSettingsList trains;
    const int extruder_count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        trains.push_back(group.extruders[extruder_nr].get());
    }
    // Read before preSetup, which can switch the mode to that of the new group; the comparison
    // below needs the old one.
    const bool relative_before = exporter.isRelativeExtrusion();
    exporter.preSetup(*this, trains);
    // Later groups must keep the totals, because the header reports the whole file.
    if (meshGroupNumber() == 0)
    {
        exporter.resetTotalPrintTimeAndFilament();
        exporter.setInitialTemps(trains, start_extruder);
    }

    // These lists belong to one group. mesh_orders gets one entry per extruder by push_back
    // further down, so leftovers would shift the entries.
    raft_extruder_orders.clear();
    layer_extruder_orders.clear();
    mesh_orders.clear();
    cooling_settings.clear();
    readCoolingSettings(storage);
    readCoastingSettings(storage);
    readRetractionSettings(storage);
    // The exporter and the retraction check in checkFeedRates both use this list, so the settings
    // have to be read before either.
    exporter.setRetractionConfigs(storage.retraction_settings_per_extruder);
    checkFeedRates(storage, group, extruder_count, exporter);
    checkAccelerations(storage, group, extruder_count);
    plan_buffer.preheat.setConfig(*storage.meshgroup, trains);
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        plan_buffer.extruder_positions.emplace_back(train.getSettingInMicrons("machine_extruder_end_pos_x"), train.getSettingInMicrons("machine_extruder_end_pos_y"));
    }

    if (meshGroupNumber() == 0)
    {
        writeStartCode(storage, start_extruder);
    }
    else
    {
        if (exporter.isRelativeExtrusion() != relative_before)
        {
            // The printer is still in the earlier group's mode: E words of
            // the other kind would push or pull metres of filament.
            exporter.writeExtrusionMode(exporter.isRelativeExtrusion());
            exporter.resetExtrusionValue();
        }
        writeNextMeshGroupCode(storage);
    }

    int total_layers = 0;
    for (SliceMeshStorage& mesh : storage.meshes)
    {
        if (isPrintableMesh(mesh))
        {
            // The tallest printable mesh sets the number of layers; meshes that do not print still
            // get their angles filled but add no layers.
            total_layers = std::max(total_layers, static_cast<int>(mesh.layers.size()));
        }
        fillInfillAndSkinAngles(mesh);
    }
    fillSupportAngles(storage);

    // The raft filler layers are planned as ordinary layers when something prints on them.
    const bool raft = getSettingAsAdhesionType("adhesion_type") == EAdhesionType::RAFT;
    int first_layer = 0;
    if (raft)
    {
        // Layer -1 speaks for all the filler layers: when no extruder is used there, first_layer
        // stays 0 and none is planned.
        const std::vector<bool> filler_used = storage.getExtrudersUsed(LayerIndex(-1));
        if (std::any_of(filler_used.begin(), filler_used.end(), [](bool used) { return used; }))
        {
            // Negative numbers put the fillers right under layer 0: 3 fillers give first_layer -3,
            // and planning runs over -3, -2, -1 and on.
            first_layer = -fillerLayerCount(storage);
        }
    }
    // Every layer handed to the buffer gets its block (one that prints nothing
    // a bare one), so the count of blocks is known before the first is written:
    // the raft's layers and the layers from first_layer on.
    const int layer_blocks = (raft ? raftLayerCount(storage) : 0) + total_layers - first_layer;
    // The header's total covers every mesh group of the file.
    exporter.setLayerCount(meshGroupNumber() == 0 ? layer_blocks : exporter.getLayerCount() + layer_blocks);
    // With 5 raft layers, 100 model layers and first_layer -3 the count is 5 + 100 + 3 = 108. This
    // line carries the group's own count, whereas the exporter was given the sum over the groups.
    exporter.writeUncountedLine(";LAYER_COUNT:" + std::to_string(layer_blocks));

    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        mesh_orders.push_back(computeMeshOrder(storage, extruder_nr));
    }
    computeExtruderOrders(storage);

    if (getSettingBoolean("magic_spiralize"))
    {
        findSpiralSeams(storage, total_layers);
    }

    if (raft)
    {
        planRaftLayers(storage);
    }

    for (SliceMeshStorage& mesh : storage.meshes)
    {
        precomputeWallSeams(mesh);
    }
    if (storage.getSettingBoolean("enable_z_seam_alignment"))
    {
        for (SliceMeshStorage& mesh : storage.meshes)
        {
            alignZSeams(mesh);
        }
    }
    staggerZigzagSupport(storage);
    warnAboutSupportWithoutLineDistance(storage);

    // Each part's walls look at the parts under it: filed by their boxes
    // while the layers are planned, as the parts no longer change.
    for (SliceMeshStorage& mesh : storage.meshes)
    {
        mesh.indexPartBoxes();
    }
    planAndWriteLayers(storage, first_layer, total_layers);
    for (SliceMeshStorage& mesh : storage.meshes)
    {
        // The boxes hold only as long as the parts stay as they are; dropping them here keeps
        // stale ones from outliving a later change.
        mesh.part_boxes.clear();
    }

    // The buffer may still hold back layers; they must be out before the closing retraction, which
    // goes straight to the exporter.
    plan_buffer.flush();
    log("Progress: %s accomplished in %5.3fs\n", "export", time_keeper.elapsed());
    time_keeper.restart();

    highest_model_top = std::max(highest_model_top, storage.model_max.z);
    const int current = exporter.getExtruderNr();
    if (current >= 0 && static_cast<size_t>(current) < storage.retraction_settings_per_extruder.size())
    {
        exporter.writeRetraction(storage.retraction_settings_per_extruder[current], true, false);
    }
}

// Splits the work in two: produce plans a layer and may run on several threads at once, while
// consume hands finished plans to the buffer one at a time in layer order. Writing has to stay in
// consume, because the G-code of a layer depends on what came before it.
void FffGcodeWriter::planAndWriteLayers(const SliceDataStorage& storage, int first_layer, int total_layers)
{
    auto produce = [this, &storage, total_layers](std::int64_t layer_nr) { return planLayer(storage, static_cast<int>(layer_nr), total_layers); };
    auto consume = [this, total_layers](ProducedLayer produced) {
        // Filler layers have negative numbers and are reported as 1, like layer 0; layer 99 of 100
        // is reported as 100.
        Progress::messageProgress(Progress::Stage::EXPORT, std::max(produced.second, 0) + 1, total_layers);
        plan_buffer.handle(std::move(produced.first), exporter);
    };

    if (layer_hand_off == LayerHandOff::LayerThreader)
    {
        // The command-line build's strategy: one thread steps through
        // producing and consuming.
        GcodeLayerThreader<ProducedLayer> threader(first_layer, total_layers, threader_max_active_layers, [&](int layer_nr) { return produce(layer_nr); }, consume);
        while (! threader.finished())
        {
            threader.step();
        }
        return;
    }

    std::unique_ptr<ThreadPool>& pool = getThreadPool();
    if (! pool)
    {
        startThreadPool(pool);
    }
    // Planned layers wait here for the one writer; three per thread keep it
    // fed, and more only hold memory.
    const std::int64_t capacity = 3 * (static_cast<std::int64_t>(pool->thread_count()) + 1);
    // With 7 pool threads the capacity is 3 * (7 + 1) = 24 planned layers.
    MultipleProducersOrderedConsumer hand_off(first_layer, total_layers, produce, consume, capacity);
    // This call has to last until the last layer is consumed: the hand-off object is local, and
    // writeGCode flushes the buffer right after.
    hand_off.run(*pool);
}

void FffGcodeWriter::warnWhenPrintLeavesMachine() const
{
    // Travels count as extrusions do: a nozzle lifted or moved beyond the
    // machine's reach hits its end stops whether it extrudes or not.
    const AABB3D& extruded = exporter.getTotalBoundingBox();
    // A box that took in nothing has its minimum above its maximum, which is the test for empty
    // here and for the moves below.
    if (extruded.min.x > extruded.max.x)
    {
        return; // nothing was extruded: only the start and end code moved
    }
    AABB3D printed = extruded;
    const AABB3D& moved = exporter.getMovesBoundingBox();
    if (moved.min.x <= moved.max.x)
    {
        printed.include(moved.min);
        printed.include(moved.max);
    }
    const coord_t width = getSettingInMicrons("machine_width");
    const coord_t depth = getSettingInMicrons("machine_depth");
    const coord_t height = getSettingInMicrons("machine_height");
    const bool centred = getSettingBoolean("machine_center_is_zero");
    // A centred bed of 220000 microns runs from -110000 to 110000. The upper end is the lower end
    // plus the width, so an odd width keeps its full size: 5 gives -2 to 3.
    const coord_t min_x = centred ? -width / 2 : 0;
    const coord_t min_y = centred ? -depth / 2 : 0;
    const coord_t max_x = min_x + width;
    const coord_t max_y = min_y + depth;
    // Touching the border counts as inside. The Z range starts at 0 whatever the centre setting
    // says.
    if (printed.min.x >= min_x && printed.max.x <= max_x && printed.min.y >= min_y && printed.max.y <= max_y && printed.min.z >= 0 && printed.max.z <= height)
    {
        return;
    }
    // The settings that put it there (a skirt gap, a support offset, a model
    // placed off the plate) are each legal; only the whole shows the fault.
    logWarning("The print reaches outside the machine: it spans x %.3f to %.3f, y %.3f to %.3f and z %.3f to %.3f mm, but the machine holds x %.3f to %.3f, y %.3f to %.3f "
               "and z 0 to %.3f mm.\n",
               printed.min.x / 1000.0, printed.max.x / 1000.0, printed.min.y / 1000.0, printed.max.y / 1000.0, printed.min.z / 1000.0, printed.max.z / 1000.0, min_x / 1000.0,
               max_x / 1000.0, min_y / 1000.0, max_y / 1000.0, height / 1000.0);
}

void FffGcodeWriter::markHeaderBlockWritten(const std::vector<bool>& used)
{
    header_written = true;
    // The list can grow here but not shrink, and new entries start as false. The flags are then
    // merged: true, false with false, false, true becomes true, false, true.
    extruders_in_use.resize(std::max(extruders_in_use.size(), used.size()), false);
    for (size_t extruder = 0; extruder < used.size(); ++extruder)
    {
        extruders_in_use[extruder] = extruders_in_use[extruder] || used[extruder];
    }
}

// Ends the file after the last mesh group. The order matters: limits go back to the machine's
// values before the end code, the extrusion mode and the temperatures are set after it, and the
// header is rewritten last, when the totals no longer change.
void FffGcodeWriter::finalize()
{
    warnWhenPrintLeavesMachine();
    if (! header_written)
    {
        // No mesh group wrote its start: write a header block here, so the
        // final header replaces this one and never the end code.
        const size_t count = static_cast<size_t>(std::max(extruderSlotCount(*this), exporter.getExtruderCount()));
        const HeaderStatistics statistics = collectHeaderStatistics(extruders_in_use, count);
        exporter.writeHeaderBlock(statistics.used, statistics.print_time, statistics.materials, statistics.weights, statistics.names, statistics.keys);
        header_written = true;
    }

    // The larger of the two counts is taken, so an extruder known only to the settings or only to
    // the exporter still gets its entry, up to the fixed number of slots.
    const size_t count = static_cast<size_t>(std::max(extruderSlotCount(*this), exporter.getExtruderCount()));
    const HeaderStatistics statistics = collectHeaderStatistics(extruders_in_use, count);
    const std::string summary = exporter.getFileHeader(statistics.used, statistics.print_time, statistics.materials, statistics.weights, statistics.names, statistics.keys);
    log("Gcode header after slicing:\n");
    log("%s", summary.c_str());
    log("End of gcode header.\n");

    if (getSettingBoolean("acceleration_enabled"))
    {
        // The firmware keeps the last values it was given, so the end code would otherwise run
        // with those of the last printed moves.
        const double acceleration = std::max(0.0, getSettingInMillimetersPerSecond("machine_acceleration"));
        exporter.writePrintAcceleration(acceleration);
        exporter.writeTravelAcceleration(acceleration);
    }
    if (getSettingBoolean("jerk_enabled"))
    {
        exporter.writeJerk(std::max(0.0, getSettingInMillimetersPerSecond("machine_max_jerk_xy")));
    }
    // The limit is put back only if one was in force; at 0 there is nothing to undo.
    if (exporter.getCurrentMaxZFeedrate() > 0.0)
    {
        exporter.writeMaxZFeedrate(std::max(0.0, getSettingInMillimetersPerSecond("machine_max_feedrate_z")));
    }

    const std::string end_code = getSettingString("machine_end_gcode");
    // The end code is taken to use absolute E values, so the mode is switched before it; an empty
    // end code needs no switch.
    if (! end_code.empty() && getSettingBoolean("relative_extrusion"))
    {
        exporter.writeLine("M82 ;absolute extrusion mode");
    }
    exporter.finalize(end_code);
    // After the end code the mode is set once more whatever went before: relative for the RepRap
    // flavor, absolute for the others.
    exporter.writeLine(exporter.getFlavor() == GCodeFlavor::RepRap ? "M83 ;relative extrusion mode" : "M82 ;absolute extrusion mode");

    const int extruder_count = extruderSlotCount(*this);
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        // Goes over the slots of the machine setting, used or not, so no configured extruder keeps
        // a target above 0.
        exporter.writeTemperatureCommand(extruder_nr, 0, false);
    }
    exporter.writeComment(end_comment);

    // The final statistics replace the block at the start in place; the
    // exporter checks that it fits the room reserved there and that the
    // stream can seek, and otherwise leaves the text as it is.
    const HeaderStatistics final_statistics = collectHeaderStatistics(extruders_in_use, count);
    // These figures were collected after the end code was written. The count is the same as for
    // the logged summary, so the number of entries does not change.
    exporter.rewriteHeaderBlock(final_statistics.used, final_statistics.print_time, final_statistics.materials, final_statistics.weights, final_statistics.names, final_statistics.keys);
    exporter.getOutputStream().flush();
}

} // namespace plyra
