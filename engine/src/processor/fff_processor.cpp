// FffProcessor: the object of one slice request, with its polygon generator,
// G-code writer, mesh group counter and stage timer.
#include "processor/fff_processor.h"

#include "storage/mesh_group.h"
#include "export/gcode_flavor_rules.h"
#include "infill/infill.h"
#include "layers/placement.h"
#include "layers/plate_limits.h"
#include "layers/print_limits.h"
#include "progress/progress.h"
#include "settings/max_extruders.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"
#include "writer/weaver.h"
#include "writer/wireframe2gcode.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace plyra
{

// Takes the mesh groups of one request in turn and turns each into G-code, refusing a group that
// cannot share the file or the plate with those before it. processMeshGroup is the way in: it
// dumps the settings, checks the group, then takes either the wire-printing road or slicing
// followed by the G-code writer. At the end it records the plate the group covers, the printer
// values of the first group and the next group number, which the checks of later calls read. While
// a group is processed, the generator and the writer have it as their settings parent. The
// refusals defined here log one error and throw SliceAbandoned, while failed weaving or slicing
// returns false.
FffProcessor::FffProcessor()
    : polygon_generator(this)
    , gcode_writer(this)
{
}

// Each marker opens the scope that the settings after it belong to. Only local settings are
// listed, so a value that a mesh inherits from its group appears once, with the group.
std::string FffProcessor::getAllSettingsString(MeshGroup& meshgroup, bool first_meshgroup)
{
    std::string settings;
    if (first_meshgroup)
    {
        settings += getAllLocalSettingsString();
        settings += " -g";
    }
    else
    {
        settings += " --next";
    }
    settings += meshgroup.getAllLocalSettingsString();
    const int extruder_count = meshgroup.getExtruderCount();
    // Bounded by MAX_EXTRUDERS as well as by the group's count, so a larger count lists no further
    // trains.
    for (int extruder_nr = 0; extruder_nr < extruder_count && extruder_nr < MAX_EXTRUDERS; ++extruder_nr)
    {
        settings += " -e" + std::to_string(extruder_nr);
        // A missing train still gets its -e marker, with no settings behind it.
        if (meshgroup.extruders[extruder_nr])
        {
            settings += meshgroup.extruders[extruder_nr]->getAllLocalSettingsString();
        }
    }
    for (size_t mesh_idx = 0; mesh_idx < meshgroup.meshes.size(); ++mesh_idx)
    {
        const Mesh& mesh = meshgroup.meshes[mesh_idx];
        // The extruder goes before the mesh index: mesh 0 on extruder 1 starts with -e1 -l "0".
        settings += " -e" + std::to_string(mesh.getSettingAsCount("extruder_nr"));
        settings += " -l \"" + std::to_string(mesh_idx) + "\"";
        settings += mesh.getAllLocalSettingsString();
    }
    settings += "\n";
    return settings;
}

void FffProcessor::warnWhenNoLayerPrints(const SliceDataStorage& storage) const
{
    // One layer that prints anything is enough to stay silent. With a layer count of zero the loop
    // never runs and the warning follows.
    for (int layer_nr = 0; layer_nr < storage.layer_count; ++layer_nr)
    {
        if (! polygon_generator.isEmptyLayer(storage, layer_nr))
        {
            return;
        }
    }
    // Said once per group, with the size: a model drawn in metres or inches
    // slices to nothing in millimetres, and the G-code alone does not say why.
    const Point3& size = storage.model_size;
    // A negative size in any direction means there was nothing to measure, so the message leaves
    // the measurements out.
    if (size.x < 0 || size.y < 0 || size.z < 0)
    {
        logWarning("Mesh group %d gives no layers to print: its models have no faces left to slice.\n", mesh_group_number);
        return;
    }
    // Lengths are kept in micrometres and shown in millimetres: a first layer of 300 is written as
    // 0.300.
    logWarning("Mesh group %d gives no layers to print: its models measure %.3f x %.3f x %.3f mm and the first layer is %.3f mm high. A model drawn in other units "
               "than millimetres needs scaling.\n",
               mesh_group_number, size.x / 1000.0, size.y / 1000.0, size.z / 1000.0, polygon_generator.getSettingInMicrons("layer_height_0") / 1000.0);
}

namespace
{

//! A value of the printer as it is compared between groups: numbers and switches by meaning, not by spelling.
struct MachineValue
{
    const char* key;
    enum class Kind
    {
        Number,
        Switch,
        Text,
    } kind;
    // Read from each extruder train instead of from the group; the name then carries the
    // extruder's number.
    bool per_extruder;
    bool only_volumetric; //!< compared only where the flavour counts E in volume
};

// A row added here holds later groups to that value as well. Rows are compared in this order, so
// when several values differ the error names the first of them.
constexpr MachineValue machine_values[] = {
    { "machine_extruder_count", MachineValue::Kind::Number, false, false },
    { "machine_width", MachineValue::Kind::Number, false, false },
    { "machine_depth", MachineValue::Kind::Number, false, false },
    { "machine_height", MachineValue::Kind::Number, false, false },
    { "machine_shape", MachineValue::Kind::Text, false, false },
    { "machine_center_is_zero", MachineValue::Kind::Switch, false, false },
    { "machine_heated_bed", MachineValue::Kind::Switch, false, false },
    { "machine_firmware_retract", MachineValue::Kind::Switch, false, false },
    { "machine_use_extruder_offset_to_offset_coords", MachineValue::Kind::Switch, false, false },
    { "machine_nozzle_offset_x", MachineValue::Kind::Number, true, false },
    { "machine_nozzle_offset_y", MachineValue::Kind::Number, true, false },
    { "machine_nozzle_offset_z", MachineValue::Kind::Number, true, false },
    { "material_diameter", MachineValue::Kind::Number, true, true },
};

// Gives text that is equal when the values mean the same: "0.40" and "0.4" both read as 0.4 and
// come out alike, so a different spelling does not count as another printer.
std::string meaningOf(const SettingsBaseVirtual& settings, const MachineValue& value)
{
    switch (value.kind)
    {
    case MachineValue::Kind::Number:
    {
        std::ostringstream text;
        // 17 significant digits are enough to tell any two different doubles apart; the stream's
        // default of 6 would merge close values.
        text.precision(17);
        text << settings.getSettingAsNumber(value.key);
        return text.str();
    }
    case MachineValue::Kind::Switch:
        return settings.getSettingBoolean(value.key) ? "true" : "false";
    case MachineValue::Kind::Text:
        // Text has no other form to compare, so it leaves the switch and is returned as given.
        break;
    }
    return settings.getSettingString(value.key);
}

//! The value as compared, then as given.
std::pair<std::string, std::string> comparedForm(const SettingsBaseVirtual& settings, const MachineValue& value)
{
    // The first half decides whether two groups agree. The second is for the error line, which
    // shows the value as it was set.
    return { meaningOf(settings, value), settings.getSettingString(value.key) };
}

} // namespace

std::vector<std::pair<std::string, std::pair<std::string, std::string>>> FffProcessor::machineOf(const MeshGroup& group) const
{
    const bool volumetric = flavorIsVolumetric(group.getSettingAsGCodeFlavor("machine_gcode_flavor"));
    // Keeps the count between zero and the trains that exist, since it is used as an index below:
    // a setting of 5 with 2 trains gives 2, and a negative one gives 0.
    const int extruder_count = std::clamp(group.getSettingAsCount("machine_extruder_count"), 0, static_cast<int>(std::min<std::size_t>(MAX_EXTRUDERS, group.extruders.size())));
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> values;
    for (const MachineValue& value : machine_values)
    {
        // The filament diameter is left out where E counts length.
        if (value.only_volumetric && ! volumetric)
        {
            continue;
        }
        if (! value.per_extruder)
        {
            values.emplace_back(value.key, comparedForm(group, value));
            continue;
        }
        for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
        {
            // A missing train adds no entry, and the comparison passes over names that one side
            // does not have.
            const ExtruderTrain* train = group.extruders[static_cast<std::size_t>(extruder_nr)].get();
            if (train != nullptr)
            {
                // The "@" joins key and extruder, as in "material_diameter@1"; the refusal splits
                // the name at the same sign to word its message.
                values.emplace_back(std::string(value.key) + "@" + std::to_string(extruder_nr), comparedForm(*train, value));
            }
        }
    }
    return values;
}

void FffProcessor::refuseAnotherMachineAfterTheFirstGroup(const MeshGroup& group) const
{
    // Nothing binds the group yet when it is the first, or when no header has been written to the
    // file.
    if (mesh_group_number == 0 || ! gcode_writer.headerBlockWritten())
    {
        return;
    }
    // Compared with the exporter and not with first_group_machine, so a changed flavour is refused
    // even when keep_the_machine_between_groups is off.
    const GCodeFlavor earlier_flavor = gcode_writer.exporter.getFlavor();
    const GCodeFlavor flavor = group.getSettingAsGCodeFlavor("machine_gcode_flavor");
    if (flavor != earlier_flavor)
    {
        logError("The setting machine_gcode_flavor of mesh group %d is %s, but the file's header and the earlier groups are written for %s; one G-code file has one flavour.\n", mesh_group_number,
                 group.getSettingString("machine_gcode_flavor").c_str(), toString(earlier_flavor).c_str());
        throw SliceAbandoned("machine_gcode_flavor changes between mesh groups");
    }
    // Stays empty unless keep_the_machine_between_groups was set when the first group was
    // finished; then only the flavour is held.
    if (first_group_machine.empty())
    {
        return;
    }
    for (const auto& [name, value] : machineOf(group))
    {
        // The name is captured through an initialiser because a structured binding cannot be
        // captured directly before C++20.
        const auto earlier = std::find_if(first_group_machine.begin(), first_group_machine.end(), [&name = name](const auto& entry) { return entry.first == name; });
        // Only the compared form counts. A name the first group did not have, such as a train it
        // lacked, is let through here; a changed extruder count is caught by its own row.
        if (earlier == first_group_machine.end() || earlier->second.first == value.first)
        {
            continue;
        }
        // "machine_nozzle_offset_x@1" gives the key "machine_nozzle_offset_x" and " of extruder
        // 1". Without an "@" the position is npos, and substr then returns the whole name.
        const std::size_t at = name.find('@');
        const std::string key = name.substr(0, at);
        const std::string where = at == std::string::npos ? "" : " of extruder " + name.substr(at + 1);
        const char* why = key == "material_diameter" ? "the flavour counts extrusion in volume, so the file's filament has one diameter: the retraction of an earlier group would be undone with another"
                                                      : "it describes the printer, which does not change within one file";
        const std::string remedy = at == std::string::npos ? "Give it once, before the first --next" : "Give every group the same value, after -e" + name.substr(at + 1);
        logError("The setting %s%s of mesh group %d is %s, but the earlier groups of this G-code file are written for %s; %s. %s.\n", key.c_str(), where.c_str(), mesh_group_number,
                 value.second.c_str(), earlier->second.second.c_str(), why, remedy.c_str());
        throw SliceAbandoned(key + " changes between mesh groups");
    }
}

void FffProcessor::refuseGroupOnEarlierPrints(const std::vector<FootprintPart>& parts) const
{
    // Groups print one after the other: a later group that covers any of the
    // plate an earlier one printed on drives the nozzle into that print.
    for (const FootprintPart& part : parts)
    {
        // Each earlier group is one box. The new group's parts are tested one by one, so that the
        // message can say which of them meets it.
        for (const auto& [number, before] : printed_groups)
        {
            if (! footprintsOverlap(part.box, before))
            {
                continue;
            }
            // The part is recognised by its wording, so this text must stay the same as the one
            // given to the tower's footprint; otherwise the advice about model positions would
            // appear for a tower.
            const bool tower = std::string(part.what) == "its prime tower covers";
            logError("Mesh group %d would be printed into mesh group %d, which is printed before it: %s X %.3f to %.3f and Y %.3f to %.3f mm of the plate, and "
                     "mesh group %d covers X %.3f to %.3f and Y %.3f to %.3f mm; nothing more is sliced. %s\n",
                     mesh_group_number, number, part.what, part.box.min.X / 1000.0, part.box.max.X / 1000.0, part.box.min.Y / 1000.0, part.box.max.Y / 1000.0, number,
                     before.min.X / 1000.0, before.max.X / 1000.0, before.min.Y / 1000.0, before.max.Y / 1000.0,
                     tower ? "Every group prints its own prime tower: give each group a place for it with prime_tower_position_x and prime_tower_position_y."
                           : "Every group is centred on the plate while center_object is on: place the groups apart with mesh_position_x and mesh_position_y of their models.");
            throw SliceAbandoned("mesh group " + std::to_string(mesh_group_number) + " stands on the print of mesh group " + std::to_string(number));
        }
    }
}

bool FffProcessor::processMeshGroup(MeshGroup* group)
{
    // Returns before anything is logged or changed.
    if (group == nullptr)
    {
        return false;
    }
    if (settings_dump_as_warning)
    {
        // The dump is passed as an argument and not as the format, because a setting's value may
        // hold a percent sign.
        logWarning("%s", getAllSettingsString(*group, mesh_group_number == 0).c_str());
    }
    else
    {
        log("%s", getAllSettingsString(*group, mesh_group_number == 0).c_str());
    }
    time_keeper.restart();
    const double group_start = tickSeconds();
    Infill::resetLineDistanceWarning();

    // From here on both take their settings from the group; the end of the method gives them back
    // to the processor.
    polygon_generator.setParent(group);
    gcode_writer.setParent(group);

    // One ordinary mesh is enough to go on. A group without meshes ends in the same early return
    // as one with only modifying meshes.
    bool anything_printed = false;
    for (const Mesh& mesh : group->meshes)
    {
        if (! mesh.getSettingBoolean("infill_mesh") && ! mesh.getSettingBoolean("anti_overhang_mesh"))
        {
            anything_printed = true;
            break;
        }
    }
    if (! anything_printed)
    {
        // Infill and anti-overhang meshes only change the models they lie in.
        logWarning("Mesh group %d has only infill or anti-overhang meshes, which change the models they lie in: nothing of it prints.\n", mesh_group_number);
        // This way out does not reach the end of the method, so it reports the finish itself. The
        // group number is not raised, and the next group takes it over.
        Progress::messageProgress(Progress::Stage::FINISH, 1, 1);
        log("Total time elapsed %5.2fs.\n", tickSeconds() - group_start);
        return true;
    }

    // Before any slicing: its cost grows with the models' size.
    refuseModelsLargerThanTheMachine(*group, mesh_group_number);
    refuseAnotherMachineAfterTheFirstGroup(*group);
    // Before slicing, by its models; once processed, by all it prints.
    AABB footprint = modelFootprint(*group);
    // An early test on the models alone, so that an overlap they already show is refused before
    // the cost of slicing.
    refuseGroupOnEarlierPrints({ FootprintPart{ "its models cover", footprint } });
    warnAboutSettingsNotCarriedOut(*group);

    if (group->getSettingBoolean("wireframe_enabled"))
    {
        if (plateArea(*group).elliptic)
        {
            // The wires keep within the model's outlines, and the moves are
            // checked below against the machine's rectangle only: on a round
            // plate the model's own points say whether they land on it.
            refuseModelsOffThePlate(*group);
        }
        log("starting Weftra Weaver...\n");
        Weaver weaver(this);
        if (! weaver.weave(group))
        {
            return false; // the weaver said why; nothing is printed
        }
        log("starting Weftra Gcode generation...\n");
        Wireframe2gcode wireframe(weaver, gcode_writer.exporter, this);
        // Both answers are needed before writeGCode, so that a refused group has none of its moves
        // written. The second check runs only when the first has passed.
        if (! wireframe.speedsCanBeWritten() || ! wireframe.movesFitTheMachine())
        {
            return false; // said why; nothing is printed
        }
        // Where this print's nozzle reaches, before the crossing of a later group counts in.
        const coord_t wire_top = wireframe.moveHeightRange().second;
        // One file has one header block: it is written here only if no earlier group, on either
        // road, has done so.
        wireframe.write_header_block = ! gcode_writer.headerBlockWritten();
        // Hands over the height of the earlier prints, which this group's moves have to cross.
        wireframe.printed_top = gcode_writer.highest_model_top;
        wireframe.writeGCode();
        gcode_writer.markHeaderBlockWritten(wireframe.extrudersUsed());
        // A later group crosses over this print, whichever road writes it.
        gcode_writer.highest_model_top = std::max(gcode_writer.highest_model_top, wire_top);
        log("finished Weftra Gcode generation...\n");
    }
    else
    {
        // Before any slicing: a model off the plate or a value that cannot
        // print should not cost a wait.
        refuseModelsOffThePlate(*group);
        // The storage lives only until the end of this branch, so the sliced data is released
        // before the group is recorded.
        auto storage = std::make_unique<SliceDataStorage>(group, this);
        refuseUnprintableSettings(*storage);
        // A failure leaves the group unrecorded and its number unused.
        if (! polygon_generator.sliceMeshes(group, time_keeper, *storage))
        {
            return false;
        }
        polygon_generator.processSlicedLayers(*storage, time_keeper);
        // The full footprint is needed only when there is an earlier group to meet or a later one
        // may follow. Otherwise the box of the models, taken above, stays in use.
        if (! printed_groups.empty() || keep_the_machine_between_groups)
        {
            const std::vector<FootprintPart> parts = printFootprint(*storage);
            refuseGroupOnEarlierPrints(parts);
            // Starts again from an empty box and grows it over all parts. The result is one
            // rectangle, gaps included: models at X 0 to 50 mm and a tower at 150 to 170 are
            // recorded as 0 to 170.
            footprint = AABB();
            for (const FootprintPart& part : parts)
            {
                footprint.include(part.box.min);
                footprint.include(part.box.max);
            }
        }
        warnWhenNoLayerPrints(*storage);
        Progress::messageProgressStage(Progress::Stage::EXPORT, &time_keeper);
        gcode_writer.writeGCode(*storage, time_keeper);
    }

    // Taken from the first group alone and only after it has been written, so every later group is
    // compared with the same values.
    if (mesh_group_number == 0 && keep_the_machine_between_groups)
    {
        first_group_machine = machineOf(*group);
    }
    // An empty box has its minimum above its maximum. It covers no plate, so it is not kept for
    // later groups to be tested against.
    if (footprint.min.X <= footprint.max.X)
    {
        printed_groups.emplace_back(mesh_group_number, footprint);
    }
    Progress::messageProgress(Progress::Stage::FINISH, 1, 1);
    log("Total time elapsed %5.2fs.\n", tickSeconds() - group_start);
    // Raised only after the last use above, since the records and messages of this group carry its
    // own number.
    ++mesh_group_number;
    // Takes the group out of the settings chain again, so that neither stage looks values up in it
    // after this return.
    polygon_generator.setParent(this);
    gcode_writer.setParent(this);
    return true;
}

void FffProcessor::warnAboutSettingsNotCarriedOut(const MeshGroup& group) const
{
    for (const Mesh& mesh : group.meshes)
    {
        // Asked of each mesh, as a model can turn it on for itself; the first that does ends the
        // search.
        if (mesh.getSettingBoolean("ironing_enabled"))
        {
            logWarning("The setting ironing_enabled is on in mesh group %d, but it has no effect: this engine lays no ironing lines, and the top surfaces print as they are.\n",
                       mesh_group_number);
            return;
        }
    }
}

} // namespace plyra
