// Print limits: models that cannot fit the machine and values its nozzle
// cannot print, refused before any slicing; values it prints badly, warned.
#include "layers/print_limits.h"

#include "layers/plate_limits.h"

#include "utils/engine_build.h"
#include "settings/max_extruders.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace plyra
{

namespace
{

//! Lines narrower than this part of the nozzle, or wider than this many nozzles, cannot be laid by it.
constexpr double min_width_per_nozzle = 0.1;
constexpr double max_width_per_nozzle = 3.0;

std::string millimetres(double microns)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", microns / 1000.0);
    return text;
}

[[noreturn]] void refuse(const char* key, const std::string& owner, const SettingsBaseVirtual& settings, const std::string& reason)
{
    logError("The setting %s of %s is %s, but %s.\n", key, owner.c_str(), settings.getSettingString(key).c_str(), reason.c_str());
    throw SliceAbandoned(std::string("unprintable setting: ") + key);
}

/*!
 * Refuses a line width (microns) that the nozzle (microns, 0 when unknown)
 * cannot lay; \p width_key names the width, \p blamed_key the key refused
 * (the first-layer factor when only the first layer's width is wrong).
 */
void checkWidth(const char* blamed_key, const char* width_key, double width, coord_t nozzle, const std::string& owner, const SettingsBaseVirtual& settings)
{
    if (! (width > 0.0))
    {
        refuse(blamed_key, owner, settings, std::string("the lines of ") + width_key + " would be " + millimetres(width) + " mm wide: a line width must be above 0 mm");
    }
    if (nozzle <= 0)
    {
        return;
    }
    const double nozzle_size = static_cast<double>(nozzle);
    if (width < nozzle_size * min_width_per_nozzle || width > nozzle_size * max_width_per_nozzle)
    {
        refuse(blamed_key, owner, settings,
               std::string("the lines of ") + width_key + " would be " + millimetres(width) + " mm wide, which a nozzle of " + millimetres(nozzle_size) + " mm cannot print: it lays lines from "
                   + millimetres(nozzle_size * min_width_per_nozzle) + " to " + millimetres(nozzle_size * max_width_per_nozzle) + " mm wide");
    }
}

//! The width of \p key on all layers and, scaled by initial_layer_line_width_factor, on the first.
void checkLineWidth(const char* key, const SettingsBaseVirtual& settings, const std::string& owner)
{
    const coord_t nozzle = settings.getSettingInMicrons("machine_nozzle_size");
    const double width = static_cast<double>(settings.getSettingInMicrons(key));
    checkWidth(key, key, width, nozzle, owner, settings);
    const double factor = settings.getSettingAsRatio("initial_layer_line_width_factor");
    checkWidth("initial_layer_line_width_factor", key, width * factor, nozzle, owner, settings);
}

void checkLineDistance(const char* distance_key, const char* width_key, const SettingsBaseVirtual& settings, const std::string& owner)
{
    const coord_t distance = settings.getSettingInMicrons(distance_key);
    const coord_t width = settings.getSettingInMicrons(width_key);
    if (distance > 0 && distance < width)
    {
        refuse(distance_key, owner, settings,
               "lines closer together than their width (" + std::string(width_key) + " " + millimetres(static_cast<double>(width))
                   + " mm) overlap and overfill the part: the distance must be 0 mm (none) or at least the line width");
    }
}

/*!
 * Support areas, roofs and bottoms are filled with lines their distance
 * apart; at 0 (or less) they get none, only walls if any, and what stands on
 * them (the model's overhangs, roofs, tree tips, support above a bottom)
 * would print on nothing. Said only by a warning, that printed the model in
 * mid-air: refused by key instead, for the feature that is on.
 */
void checkSupportLinesExist(const char* distance_key, const char* width_key, const char* feature, const SettingsBaseVirtual& settings, const std::string& owner)
{
    if (settings.getSettingInMicrons(distance_key) > 0)
    {
        return;
    }
    refuse(distance_key, owner, settings,
           std::string(feature) + " would get no lines, and what stands on them would print on nothing: the distance must be at least the line width (" + width_key + " "
               + millimetres(static_cast<double>(settings.getSettingInMicrons(width_key))) + " mm)");
}

//! The lowest top rate (%) tree support accepts; see checkTreeSupport.
constexpr double least_tree_top_rate = 15.0;

/*!
 * Tree support values that its definition allows but whose support cannot
 * stand, read from the settings object tree support reads them from.
 *
 * - support_tree_branch_diameter and support_tree_tip_diameter below the
 *   support line width: a branch or tip narrower than one line cannot be
 *   printed as drawn. A branch that thin also steps sideways by less than its
 *   radius a layer, so it cannot lean to the plate; at 2 microns the library's
 *   tree drew one floating layer of tips and the command line's none at all.
 * - support_tree_top_rate below 15 %: tips are spaced 100 / rate line widths
 *   apart (plus the part of the tip wider than a line), and the top support
 *   layer bridges between them. At 15 % that is the spacing, in line widths,
 *   of ordinary support lines at their usual 15 % density, which roofs are
 *   made to bridge; at 10 % parts of the top layer lay 3.5 to 4 mm from any
 *   tip, and at 0.001 % one tip carried a whole 40 mm table top.
 */
void checkTreeSupport(const SettingsBaseVirtual& settings, const std::string& owner)
{
    const coord_t line_width = settings.getSettingInMicrons("support_line_width");
    const auto atLeastALine = [&](const char* key, const char* what) {
        if (settings.getSettingInMicrons(key) < line_width)
        {
            refuse(key, owner, settings,
                   std::string("a tree support ") + what + " narrower than one support line (support_line_width " + millimetres(static_cast<double>(line_width))
                       + " mm) cannot be printed, and branches that thin cannot lean to the plate: it must be at least the support line width");
        }
    };
    atLeastALine("support_tree_branch_diameter", "branch");
    if (engineBuild() == EngineBuild::CommandLine)
    {
        return; // the command line's tree draws its own tips and has no top rate
    }
    atLeastALine("support_tree_tip_diameter", "tip");
    const double top_rate = settings.getSettingAsNumber("support_tree_top_rate");
    if (! (top_rate >= least_tree_top_rate))
    {
        refuse("support_tree_top_rate", owner, settings,
               "tree support tips would stand 100 / rate support line widths apart, farther than the top support layer can bridge: it must be at least "
                   + std::to_string(static_cast<int>(least_tree_top_rate)) + " %");
    }
}

bool wantsTreeSupport(const SettingsBaseVirtual& settings)
{
    return settings.getSettingBoolean("support_enable") && settings.getSettingAsSupportStructure("support_structure") == ESupportStructure::TREE;
}

std::string meshName(const Mesh& mesh)
{
    return "mesh " + std::to_string(mesh.mesh_idx);
}

std::string trainName(int extruder_nr)
{
    return "extruder " + std::to_string(extruder_nr);
}

void checkMesh(const Mesh& mesh)
{
    if (mesh.getSettingBoolean("cutting_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("support_mesh"))
    {
        return; // they lay no lines of their own
    }
    const std::string owner = meshName(mesh);
    const int walls = mesh.getSettingAsCount("wall_line_count");
    if (walls >= 1 || mesh.getSettingBoolean("magic_spiralize"))
    {
        checkLineWidth("wall_line_width_0", mesh, owner);
    }
    if (walls >= 2)
    {
        checkLineWidth("wall_line_width_x", mesh, owner);
    }
    if (mesh.getSettingAsCount("top_layers") > 0)
    {
        checkLineWidth("top_skin_line_width", mesh, owner);
    }
    if (mesh.getSettingAsCount("bottom_layers") > 0)
    {
        checkLineWidth("bottom_skin_line_width", mesh, owner);
    }
    if (mesh.getSettingInMicrons("infill_line_distance") > 0)
    {
        checkLineWidth("infill_line_width", mesh, owner);
        checkLineDistance("infill_line_distance", "infill_line_width", mesh, owner);
    }
}

void checkTrains(const SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    const int extruder_count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    if (extruder_count < 1)
    {
        return;
    }
    const auto train = [&group, extruder_count](int extruder_nr) -> const ExtruderTrain& {
        return group.getExtruderTrain(extruder_nr >= 0 && extruder_nr < extruder_count ? extruder_nr : 0);
    };

    bool support = storage.getSettingBoolean("support_enable");
    bool support_anywhere = support;
    for (const Mesh& mesh : group.meshes)
    {
        support = support || mesh.getSettingBoolean("support_mesh");
        support_anywhere = support_anywhere || mesh.getSettingBoolean("support_mesh") || mesh.getSettingBoolean("support_enable");
    }
    if (support_anywhere)
    {
        const ExtruderTrain& infill = train(group.support_infill_extruder_nr);
        checkSupportLinesExist("support_line_distance", "support_line_width", "support is on (support_enable; a support_infill_rate of 0 % gives this distance): support areas", infill, trainName(infill.extruder_nr));
        const ExtruderTrain& first = train(group.support_extruder_nr_layer_0);
        if (first.getSettingAsCount("support_initial_layer_count") > 0)
        {
            checkSupportLinesExist("support_initial_layer_line_distance", "support_line_width", "support is on: its first layers (support_initial_layer_count)", first,
                                   trainName(first.extruder_nr));
        }
        bool roofs = storage.getSettingBoolean("support_roof_enable");
        bool bottoms = storage.getSettingBoolean("support_bottom_enable");
        for (const Mesh& mesh : group.meshes)
        {
            roofs = roofs || mesh.getSettingBoolean("support_roof_enable");
            bottoms = bottoms || mesh.getSettingBoolean("support_bottom_enable");
        }
        if (roofs)
        {
            const ExtruderTrain& roof = train(group.support_roof_extruder_nr);
            checkSupportLinesExist("support_roof_line_distance", "support_roof_line_width", "support roofs are on (support_roof_enable): roofs", roof, trainName(roof.extruder_nr));
            const ExtruderTrain& skin = train(group.support_roof_skin_extruder_nr);
            if (skin.getSettingAsCount("support_interface_top_skin_layer_count") > 0)
            {
                checkSupportLinesExist("support_roof_skin_line_distance", "support_roof_line_width", "support roof skins are on (support_interface_top_skin_layer_count): roof skins",
                                       skin, trainName(skin.extruder_nr));
            }
        }
        if (bottoms)
        {
            const ExtruderTrain& bottom = train(group.support_bottom_extruder_nr);
            checkSupportLinesExist("support_bottom_line_distance", "support_bottom_line_width", "support bottoms are on (support_bottom_enable): bottoms", bottom,
                                   trainName(bottom.extruder_nr));
            const ExtruderTrain& skin = train(group.support_bottom_skin_extruder_nr);
            if (skin.getSettingAsCount("support_interface_bottom_skin_layer_count") > 0)
            {
                checkSupportLinesExist("support_bottom_skin_line_distance", "support_bottom_line_width",
                                       "support bottom skins are on (support_interface_bottom_skin_layer_count): bottom skins", skin, trainName(skin.extruder_nr));
            }
        }
    }
    // The library's tree support reads its values from each mesh, the
    // command line's from the whole print's settings.
    if (engineBuild() == EngineBuild::CommandLine)
    {
        if (wantsTreeSupport(storage) || std::any_of(group.meshes.begin(), group.meshes.end(), [](const Mesh& mesh) { return wantsTreeSupport(mesh); }))
        {
            checkTreeSupport(storage, "the general settings");
        }
    }
    else
    {
        for (const Mesh& mesh : group.meshes)
        {
            if (wantsTreeSupport(mesh) && ! mesh.getSettingBoolean("infill_mesh") && ! mesh.getSettingBoolean("anti_overhang_mesh") && ! mesh.getSettingBoolean("support_mesh"))
            {
                checkTreeSupport(mesh, meshName(mesh));
            }
        }
    }
    // Tree support checks its own widths, against what its branches need.
    if (support && storage.getSettingAsSupportStructure("support_structure") != ESupportStructure::TREE)
    {
        const ExtruderTrain& infill = train(group.support_infill_extruder_nr);
        checkLineWidth("support_line_width", infill, trainName(infill.extruder_nr));
        checkLineDistance("support_line_distance", "support_line_width", infill, trainName(infill.extruder_nr));
        if (storage.getSettingBoolean("support_roof_enable"))
        {
            const ExtruderTrain& roof = train(group.support_roof_extruder_nr);
            checkLineWidth("support_roof_line_width", roof, trainName(roof.extruder_nr));
        }
        if (storage.getSettingBoolean("support_bottom_enable"))
        {
            const ExtruderTrain& bottom = train(group.support_bottom_extruder_nr);
            checkLineWidth("support_bottom_line_width", bottom, trainName(bottom.extruder_nr));
        }
    }

    switch (storage.getSettingAsAdhesionType("adhesion_type"))
    {
    case EAdhesionType::SKIRT:
    case EAdhesionType::BRIM:
    {
        const ExtruderTrain& skirt = train(storage.getSettingAsCount("skirt_brim_extruder_nr"));
        const char* const count_key = storage.getSettingAsAdhesionType("adhesion_type") == EAdhesionType::SKIRT ? "skirt_line_count" : "brim_line_count";
        if (skirt.getSettingAsCount(count_key) > 0 || skirt.getSettingInMicrons("skirt_brim_minimal_length") > 0)
        {
            checkLineWidth("skirt_brim_line_width", skirt, trainName(skirt.extruder_nr));
        }
        break;
    }
    case EAdhesionType::RAFT:
    {
        const ExtruderTrain& base = train(group.raft_base_extruder_nr);
        const coord_t nozzle = base.getSettingInMicrons("machine_nozzle_size");
        // The raft's lines are laid on the plate, never scaled by the first-layer factor.
        checkWidth("raft_base_line_width", "raft_base_line_width", static_cast<double>(base.getSettingInMicrons("raft_base_line_width")), nozzle, trainName(base.extruder_nr), base);
        const ExtruderTrain& interface = train(group.raft_interface_extruder_nr);
        if (interface.getSettingAsCount("raft_interface_layers") > 0)
        {
            checkWidth("raft_interface_line_width", "raft_interface_line_width", static_cast<double>(interface.getSettingInMicrons("raft_interface_line_width")),
                       interface.getSettingInMicrons("machine_nozzle_size"), trainName(interface.extruder_nr), interface);
        }
        const ExtruderTrain& surface = train(group.raft_surface_extruder_nr);
        if (surface.getSettingAsCount("raft_surface_layers") > 0)
        {
            checkWidth("raft_surface_line_width", "raft_surface_line_width", static_cast<double>(surface.getSettingInMicrons("raft_surface_line_width")),
                       surface.getSettingInMicrons("machine_nozzle_size"), trainName(surface.extruder_nr), surface);
        }
        break;
    }
    case EAdhesionType::NONE:
        break;
    }

    if (storage.getSettingBoolean("prime_tower_enable"))
    {
        for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
        {
            checkLineWidth("prime_tower_line_width", train(extruder_nr), trainName(extruder_nr));
        }
    }
}

//! Said, not refused: a thick layer may still print, only poorly.
void warnAboutLayerHeights(const SliceDataStorage& storage)
{
    const MeshGroup& group = *storage.meshgroup;
    const coord_t layer_height = storage.getSettingInMicrons("layer_height");
    const coord_t layer_height_0 = storage.getSettingInMicrons("layer_height_0");
    for (const Mesh& mesh : group.meshes)
    {
        const coord_t nozzle = mesh.getSettingInMicrons("machine_nozzle_size");
        if (nozzle <= 0)
        {
            continue;
        }
        const char* key = layer_height > nozzle ? "layer_height" : layer_height_0 > nozzle ? "layer_height_0" : nullptr;
        if (key != nullptr)
        {
            logWarning("The setting %s is %s mm, more than the %s mm nozzle of %s can reach: its lines will not bond to the layer below. A layer height is "
                       "best below the nozzle size.\n",
                       key, millimetres(static_cast<double>(storage.getSettingInMicrons(key))).c_str(), millimetres(static_cast<double>(nozzle)).c_str(),
                       meshName(mesh).c_str());
            break;
        }
    }
    const coord_t model_height = group.max().z - group.min().z;
    if (model_height > layer_height_0 && layer_height > model_height - layer_height_0)
    {
        // The first layer prints; every layer after it would lie above the top.
        logWarning("The setting layer_height is %s mm, more than the models' height of %s mm above the first layer: the models give too few layers and print only "
                   "%s mm of their %s mm.\n",
                   millimetres(static_cast<double>(layer_height)).c_str(), millimetres(static_cast<double>(model_height - layer_height_0)).c_str(),
                   millimetres(static_cast<double>(layer_height_0 + (model_height - layer_height_0) / layer_height * layer_height)).c_str(),
                   millimetres(static_cast<double>(model_height)).c_str());
    }
}

} // namespace

void refuseModelsLargerThanTheMachine(const MeshGroup& group, int mesh_group_number)
{
    AABB3D box;
    bool printed = false;
    bool grows_around = false;
    for (const Mesh& mesh : group.meshes)
    {
        if (mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("cutting_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.faces.empty())
        {
            continue;
        }
        // What grows around the model (a mould, a horizontal expansion, fuzzy skin) prints too.
        const OutlineGrowth growth = outlineGrowth(mesh, group);
        grows_around = grows_around || growth.first_layers > 0 || growth.above > 0;
        const AABB across = grownBox(mesh, group);
        box.include(Point3(across.min.X, across.min.Y, mesh.aabb.min.z));
        box.include(Point3(across.max.X, across.max.Y, mesh.aabb.max.z));
        printed = true;
    }
    if (! printed)
    {
        return;
    }
    const double size[3] = { static_cast<double>(box.max.x) - static_cast<double>(box.min.x), static_cast<double>(box.max.y) - static_cast<double>(box.min.y),
                             static_cast<double>(box.max.z) - static_cast<double>(box.min.z) };
    const double machine[3] = { static_cast<double>(group.getSettingInMicrons("machine_width")), static_cast<double>(group.getSettingInMicrons("machine_depth")),
                                static_cast<double>(group.getSettingInMicrons("machine_height")) };
    for (int axis = 0; axis < 3; ++axis)
    {
        if (machine[axis] > 0.0 && size[axis] > machine[axis])
        {
            logError("Mesh group %d does not fit the machine: its models measure %.3f x %.3f x %.3f mm and the build volume is %s x %s x %s mm (machine_width x "
                     "machine_depth x machine_height); nothing is sliced. %s\n",
                     mesh_group_number, size[0] / 1000.0, size[1] / 1000.0, size[2] / 1000.0, millimetres(machine[0]).c_str(), millimetres(machine[1]).c_str(),
                     millimetres(machine[2]).c_str(),
                     grows_around ? "The sizes include what grows around the models (mold_width, xy_offset, xy_offset_layer_0, magic_fuzzy_skin_thickness): check those settings. A model drawn in "
                                    "other units than millimetres needs scaling."
                                  : "A model drawn in other units than millimetres needs scaling.");
            throw SliceAbandoned("models larger than the machine");
        }
    }
    // Distances and their squares are computed in 64-bit microns; a model a
    // kilometre or more from the origin (a position or file in other units)
    // would overflow them, and no machine reaches it. Across the plate the
    // wall skeleton works within 537 m; what grows around the models (skirt,
    // brim, raft, support) keeps tens of metres inside that.
    constexpr double reach_across = 5.0e8;
    constexpr double reach_up = 1.0e9;
    const double lowest[3] = { static_cast<double>(box.min.x), static_cast<double>(box.min.y), static_cast<double>(box.min.z) };
    const double highest[3] = { static_cast<double>(box.max.x), static_cast<double>(box.max.y), static_cast<double>(box.max.z) };
    for (int axis = 0; axis < 3; ++axis)
    {
        const double reach = axis < 2 ? reach_across : reach_up;
        if (lowest[axis] < -reach || highest[axis] > reach)
        {
            logError("Mesh group %d lies too far from the machine: its models reach from X %.3f to %.3f, Y %.3f to %.3f and Z %.3f to %.3f mm, beyond the 500 m "
                     "around the origin in X and Y (1000 m in Z) that the engine works in; nothing is sliced. Check mesh_position_x, mesh_position_y, mesh_position_z%s "
                     "and the models' own coordinates.\n",
                     mesh_group_number, lowest[0] / 1000.0, highest[0] / 1000.0, lowest[1] / 1000.0, highest[1] / 1000.0, lowest[2] / 1000.0, highest[2] / 1000.0,
                     grows_around ? ", what grows around the models (mold_width, xy_offset, xy_offset_layer_0, magic_fuzzy_skin_thickness)" : "");
            throw SliceAbandoned("models too far from the machine");
        }
    }
}

void refuseUnprintableSettings(const SliceDataStorage& storage)
{
    for (const Mesh& mesh : storage.meshgroup->meshes)
    {
        checkMesh(mesh);
    }
    checkTrains(storage);
    warnAboutLayerHeights(storage);
}

} // namespace plyra
