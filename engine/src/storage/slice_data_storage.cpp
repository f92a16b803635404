/*
 * Holds the results of slicing one mesh group and answers questions about them: which outlines lie
 * on a layer, which extruders print, where the bed ends. Constructing the storage settles its
 * group, the machine box and the prime tower. Each mesh storage then needs its settings cached
 * before the extruder queries mean anything, because they read the cached members. Whole-print
 * queries go mainly by settings, while per-layer queries look at the parts, skins and support
 * generated so far, so they depend on the stages that ran before. Negative layer numbers stand for
 * raft and filler layers, and the filler layers borrow the support of layer 0.
 */
#include "storage/slice_data_storage.h"

#include "processor/fff_processor.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "layers/raft.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace plyra
{

namespace detail
{
// Defined here because destroying the unique_ptr needs the complete MeshGroup, which the header
// only declares.
OwnedMeshGroup::~OwnedMeshGroup() = default;
} // namespace detail

namespace
{
//! The given group, or a new empty one (owned by the holder) whose parent is the processor.
MeshGroup* groupOrOwned(MeshGroup* meshgroup, FffProcessor* processor, std::unique_ptr<MeshGroup>& owned)
{
    // owned is left untouched when a group is given. The SliceDataStorage constructor relies on
    // this: a filled owned_meshgroup tells it that the group was made here.
    if (meshgroup)
    {
        return meshgroup;
    }
    owned = std::make_unique<MeshGroup>();
    if (processor)
    {
        owned->setParent(processor);
    }
    return owned.get();
}
} // namespace

// Support meshes pass this test. getLayerOutlines makes its own choice of meshes, which leaves out
// infill and anti-overhang meshes but not cutting meshes.
bool isPrintableMesh(const SettingsBaseVirtual& settings)
{
    return ! settings.getSettingBoolean("infill_mesh") && ! settings.getSettingBoolean("cutting_mesh") && ! settings.getSettingBoolean("anti_overhang_mesh");
}

// mesh must not be null, since its box is read at once. The box is a copy: a later change to the
// mesh's own box does not reach bounding_box, nor the seam hint computed from it.
SliceMeshStorage::SliceMeshStorage(Mesh* mesh, int mesh_idx, size_t slice_layer_count)
    : SettingsMessenger(mesh)
    , mesh_idx(mesh_idx)
    , layers(slice_layer_count)
    , bounding_box(mesh->aabb)
{
}

void SliceMeshStorage::cacheSettings()
{
// Expands to one assignment per row. The key serves both as the member's name and, turned into a
// string, as the setting's name, so the two cannot drift apart.
#define PLYRA_MESH_STORAGE_READ(type, key, reader) key = reader(#key);
    PLYRA_MESH_STORAGE_CACHE(PLYRA_MESH_STORAGE_READ)
#undef PLYRA_MESH_STORAGE_READ
    // Support cannot reach into the model: a distance below 0 is no distance.
    // Every layer count of support derives from these two; a negative one
    // would run the roof and bottom loops past the last layer.
    const auto noneBelowZero = [this](coord_t& distance, const char* key) {
        // Only the cached copy is raised to 0. The setting keeps its negative value, so code that
        // reads the key again instead of the member would still get it.
        if (distance < 0)
        {
            logWarning("%s = %s mm is below 0; support keeps no distance from the model there.\n", key, getSettingString(key).c_str());
            distance = 0;
        }
    };
    // Has to follow the reads above, which would otherwise overwrite the corrected distances.
    noneBelowZero(support_top_distance, "support_top_distance");
    noneBelowZero(support_bottom_distance, "support_bottom_distance");
    z_seam_hint = getZSeamHint();
}

double SliceMeshStorage::getSettingInRadiansOfOneTurn(const std::string& key) const
{
    const double full_turn = 2.0 * M_PI;
    // The inner fmod keeps the sign of the angle and leaves it between minus and plus one turn;
    // adding a turn makes it positive, and the outer fmod brings it below one turn. For -90
    // degrees: -π/2, then 3π/2, which stays 3π/2. For 450 degrees: π/2, then 5π/2, then π/2 again.
    const double angle = std::fmod(std::fmod(getSettingInAngleRadians(key), full_turn) + full_turn, full_turn);
    // fmod of an infinite or NaN angle is NaN, which would spread through every later calculation;
    // such an angle counts as 0.
    return std::isfinite(angle) ? angle : 0.0;
}

// Reads the settings directly rather than the cache, so it also works before cacheSettings. With
// z_seam_x at 2000 and a box from 10000 to 30000 in x, the relative hint lies at 20000 + 2000 =
// 22000 microns.
IntPoint SliceMeshStorage::getZSeamHint() const
{
    IntPoint hint(getSettingInMicrons("z_seam_x"), getSettingInMicrons("z_seam_y"));
    if (getSettingBoolean("z_seam_relative"))
    {
        hint += IntPoint((bounding_box.min.x + bounding_box.max.x) / 2, (bounding_box.min.y + bounding_box.max.y) / 2);
    }
    return hint;
}

// Asks the layer's grid index when there is a usable one and otherwise compares the box with each
// part in turn, so callers need not know whether indexPartBoxes has run.
std::vector<unsigned> SliceMeshStorage::partsTouching(int layer_nr, const AABB& box) const
{
    if (layer_nr < 0 || static_cast<size_t>(layer_nr) >= layers.size())
    {
        return {};
    }
    const std::vector<SliceLayerPart>& parts = layers[static_cast<size_t>(layer_nr)].parts;
    const size_t layer_idx = static_cast<size_t>(layer_nr);
    // The size comparison rejects an index made before parts were added or removed, whose indices
    // could point at the wrong part or past the end. Boxes that change while the count stays the
    // same go unnoticed here, so indexPartBoxes must run again after such a change.
    if (layer_idx < part_boxes.size() && part_boxes[layer_idx] && part_boxes[layer_idx]->size() == parts.size())
    {
        return part_boxes[layer_idx]->touching(box);
    }
    std::vector<unsigned> touching;
    for (size_t part_idx = 0; part_idx < parts.size(); ++part_idx)
    {
        const AABB& other = parts[part_idx].bounding_box;
        // The comparisons include equality: a box ending at X = 10 touches a part starting at X =
        // 10, provided they also meet in Y.
        if (box.min.X <= other.max.X && other.min.X <= box.max.X && box.min.Y <= other.max.Y && other.min.Y <= box.max.Y)
        {
            touching.push_back(static_cast<unsigned>(part_idx));
        }
    }
    return touching;
}

void SliceMeshStorage::indexPartBoxes()
{
    // Clearing first drops all old indices. A resize alone would keep them, and a layer that now
    // has few parts would hold on to its outdated one.
    part_boxes.clear();
    // The vector gets its full size before the parallel loop, so each iteration writes only its
    // own slot and no lock is needed. Slots that are not filled stay null, which sends
    // partsTouching to its plain scan.
    part_boxes.resize(layers.size());
#pragma omp parallel for schedule(dynamic, 8)
    for (int layer_nr = 0; layer_nr < static_cast<int>(layers.size()); ++layer_nr)
    {
        const std::vector<SliceLayerPart>& parts = layers[static_cast<size_t>(layer_nr)].parts;
        // A few parts are looked through faster than filed.
        if (parts.size() > 16)
        {
            std::vector<AABB> boxes;
            boxes.reserve(parts.size());
            // The boxes are filed in part order, so that a box's position in the index is also the
            // index of its part.
            for (const SliceLayerPart& part : parts)
            {
                boxes.push_back(part.bounding_box);
            }
            part_boxes[static_cast<size_t>(layer_nr)] = std::make_unique<BoxGridIndex>(std::move(boxes));
        }
    }
}

// Judges by the settings alone and never looks at the layers, so it can say yes for an extruder
// whose areas turn out empty. Before cacheSettings the cached numbers are all zero and the answers
// are meaningless.
bool SliceMeshStorage::getExtruderIsUsed(int extruder_nr) const
{
    if (getSettingBoolean("anti_overhang_mesh") || getSettingBoolean("support_mesh"))
    {
        return false;
    }
    // Comes before the other tests because in this mode only the outer wall's extruder counts,
    // whatever the infill, skin and inner wall settings say.
    if (getSettingBoolean("magic_spiralize"))
    {
        return extruder_nr == wall_0_extruder_nr;
    }
    // In a surface mode the outer wall's extruder counts even with a wall_line_count of 0; the
    // per-layer query ties this to the layer's open polylines.
    if (getSettingAsSurfaceMode("magic_mesh_surface_mode") != ESurfaceMode::NORMAL && extruder_nr == wall_0_extruder_nr)
    {
        return true;
    }
    if (wall_line_count != 0 && extruder_nr == wall_0_extruder_nr)
    {
        return true;
    }
    if ((wall_line_count > 1 || alternate_extra_perimeter) && extruder_nr == wall_x_extruder_nr)
    {
        return true;
    }
    if (infill_line_distance > 0 && extruder_nr == infill_extruder_nr)
    {
        return true;
    }
    if ((top_layers != 0 || bottom_layers != 0) && extruder_nr == top_bottom_extruder_nr)
    {
        return true;
    }
    return top_layers != 0 && roofing_layer_count != 0 && extruder_nr == roofing_extruder_nr;
}

bool SliceMeshStorage::getExtruderIsUsed(int extruder_nr, const LayerIndex& layer_nr) const
{
    // Beyond answering for layers that do not exist, this keeps the indexing of layers below in
    // range, raft and filler layers being negative.
    if (layer_nr.value < 0 || static_cast<size_t>(layer_nr.value) >= layers.size())
    {
        return false;
    }
    if (getSettingBoolean("anti_overhang_mesh") || getSettingBoolean("support_mesh"))
    {
        return false;
    }
    const SliceLayer& layer = layers[layer_nr.value];
    const auto anyPart = [&layer](auto&& test) { return std::any_of(layer.parts.begin(), layer.parts.end(), test); };
    const auto anySkinPart = [&anyPart](auto&& test)
    { return anyPart([&test](const SliceLayerPart& part) { return std::any_of(part.skin_parts.begin(), part.skin_parts.end(), test); }); };
    // Looks for one line with the given inset index among all the part's toolpaths. Below, index 0
    // is asked for the outer wall's extruder and index 1 for the inner walls'.
    const auto hasWallLine = [](const SliceLayerPart& part, size_t inset_idx)
    {
        for (const VariableWidthLines& lines : part.wall_toolpaths)
        {
            for (const ExtrusionLine& line : lines)
            {
                if (line.inset_idx == inset_idx)
                {
                    return true;
                }
            }
        }
        return false;
    };

    // The outer wall's extruder also prints the spiral wall and the insets around skin, so a layer
    // without ordinary wall lines can still need it. That is why a skin_outline_count above 0 is
    // enough to look, even with no walls.
    if (extruder_nr == wall_0_extruder_nr && (wall_line_count != 0 || skin_outline_count != 0))
    {
        if (anyPart([&](const SliceLayerPart& part)
                    { return hasWallLine(part, 0) || ! part.spiral_wall.empty() || std::any_of(part.skin_parts.begin(), part.skin_parts.end(), [](const SkinPart& skin) { return ! skin.insets.empty(); }); }))
        {
            return true;
        }
    }
    if (extruder_nr == wall_0_extruder_nr && getSettingAsSurfaceMode("magic_mesh_surface_mode") != ESurfaceMode::NORMAL && ! layer.open_polylines.empty())
    {
        return true;
    }
    if ((wall_line_count > 1 || alternate_extra_perimeter) && extruder_nr == wall_x_extruder_nr && anyPart([&](const SliceLayerPart& part) { return hasWallLine(part, 1); }))
    {
        return true;
    }
    if (infill_line_distance > 0 && extruder_nr == infill_extruder_nr && anyPart([](const SliceLayerPart& part) { return ! part.getOwnInfillArea().empty(); }))
    {
        return true;
    }
    // No layer counts are asked here, unlike in the query for the whole print: the skin areas that
    // were actually made decide.
    if (extruder_nr == top_bottom_extruder_nr && anySkinPart([](const SkinPart& skin) { return ! skin.inner_infill.empty(); }))
    {
        return true;
    }
    return extruder_nr == roofing_extruder_nr && anySkinPart([](const SkinPart& skin) { return ! skin.roofing_fill.empty(); });
}

// The group is settled in the base initialiser, so every setting read in the body already goes
// through it. The meshgroup parameter hides the member of the same name and is null when the
// storage made its own group; the body must therefore use this->meshgroup.
SliceDataStorage::SliceDataStorage(MeshGroup* meshgroup, FffProcessor* processor)
    : SettingsMessenger(groupOrOwned(meshgroup, processor, owned_meshgroup))
    , meshgroup(owned_meshgroup ? owned_meshgroup.get() : meshgroup)
    , processor(processor)
    , layer_height(0)
{
    const coord_t width = getSettingInMicrons("machine_width");
    const coord_t depth = getSettingInMicrons("machine_depth");
    const coord_t height = getSettingInMicrons("machine_height");
    if (getSettingBoolean("machine_center_is_zero"))
    {
        // All three axes are centred, height included: a width of 200000 microns gives x from
        // -100000 to 100000.
        machine_size.include(Point3(-width / 2, -depth / 2, -height / 2));
        machine_size.include(Point3(width / 2, depth / 2, height / 2));
    }
    else
    {
        machine_size.include(Point3(0, 0, 0));
        machine_size.include(Point3(width, depth, height));
    }

    layer_height = getSettingInMicrons("layer_height");

    // A negative count would turn into a huge size in the resize calls.
    const int extruder_count = std::max(0, this->meshgroup->getExtruderCount());
    retraction_settings_per_extruder.resize(extruder_count);
    switch_retraction_settings_per_extruder.resize(extruder_count);

    // Only the chosen tower is built.
    if (getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::RING)
    {
        const bool ring_enabled = getSettingBoolean("prime_tower_enable") && getSettingAsCount("prime_tower_line_count") > 0
                               && getSettingInMicrons("prime_tower_size") > 10;
        if (ring_enabled)
        {
            // The towers are handed this storage, so they are built last, once the machine box,
            // layer height and retraction lists are set. The flag is set after the assignment,
            // which replaces the whole object.
            ringPrimeTower = RingPrimeTower(*this);
            ringPrimeTower.enabled = true;
        }
    }
    else
    {
        primeTower = PrimeTower(*this); // decides by itself whether it is enabled
    }
}

SliceDataStorage::~SliceDataStorage() = default;

Polygons SliceDataStorage::getLayerOutlines(int layer_nr, bool include_support_prime_tower, bool external_polys_only) const
{
    // The zero check must come before the division by layer_height below.
    if (layer_height == 0 || layer_nr >= layer_count)
    {
        return Polygons(); // no layer to measure raft layers in, or no such layer
    }
    // Half a layer is added so that the division rounds to the nearest whole layer. With 200
    // micron layers and a raft of 900: (100 + 900) / 200 = 5, so layers -5 to -1 are filler and -6
    // and below are raft.
    const coord_t lowest_filler_layer = -((layer_height / 2 + Raft::getTotalThickness(*this)) / layer_height);
    if (layer_nr < lowest_filler_layer)
    {
        if (! include_support_prime_tower)
        {
            return Polygons();
        }
        if (! external_polys_only)
        {
            return raftOutline;
        }
        Polygons outer;
        for (const PolygonsPart& part : raftOutline.splitIntoParts())
        {
            if (! part.empty())
            {
                // The first polygon of a part is its outer contour and the rest are holes, so
                // taking only the first leaves the holes out.
                outer.add(part[0]);
            }
        }
        return outer;
    }

    // This combination is answered from the outlines stored earlier instead of being gathered from
    // the meshes. Until layer_print_outlines is filled, the answer is empty.
    if (layer_nr >= 0 && ! include_support_prime_tower && ! external_polys_only)
    {
        return static_cast<size_t>(layer_nr) < layer_print_outlines.size() ? layer_print_outlines[layer_nr] : Polygons();
    }

    Polygons total;
    if (layer_nr >= 0)
    {
        for (const SliceMeshStorage& mesh : meshes)
        {
            if (mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("anti_overhang_mesh"))
            {
                continue;
            }
            if (static_cast<size_t>(layer_nr) >= mesh.layers.size())
            {
                continue;
            }
            const SliceLayer& layer = mesh.layers[layer_nr];
            layer.getOutlines(total, external_polys_only);
            if (mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") != ESurfaceMode::NORMAL)
            {
                // Open polylines enclose no area, so they are widened by 100 microns into polygons
                // before they can join the outlines.
                total = total.unionPolygons(layer.open_polylines.offsetPolylines(100));
            }
        }
    }
    if (include_support_prime_tower)
    {
        // Filler layers have no support entry of their own and take that of layer 0: layer -3
        // reads supportLayers[0]. The tower's base outlines are looked up with the same number.
        const size_t support_layer_nr = static_cast<size_t>(std::max(layer_nr, 0));
        if (support.generated && support_layer_nr < support.supportLayers.size())
        {
            const SupportLayer& support_layer = support.supportLayers[support_layer_nr];
            for (const SupportInfillPart& part : support_layer.support_infill_parts)
            {
                total.add(part.outline);
            }
            total.add(support_layer.support_bottom);
            total.add(support_layer.support_roof);
            total.add(support_layer.support_bottom_skin);
            total.add(support_layer.support_roof_skin);
        }
        const auto addTower = [&](const Polygons& outline, const std::vector<std::vector<Polygons>>& base_outlines)
        {
            // Uses the layer's own base outline where there is one, and the tower's plain outline
            // on layers past the end of that list or when there is no base.
            if (! base_outlines.empty() && support_layer_nr < base_outlines[0].size())
            {
                total.add(base_outlines[0][support_layer_nr]);
            }
            else
            {
                total.add(outline);
            }
        };
        const EPrimeTowerType tower_type = getSettingAsPrimeTowerType("prime_tower_type");
        if (tower_type == EPrimeTowerType::RING && ringPrimeTower.enabled)
        {
            addTower(ringPrimeTower.outline, ringPrimeTower.base_outlines);
        }
        else if (tower_type == EPrimeTowerType::NESTED && primeTower.enabled)
        {
            addTower(primeTower.outline, primeTower.base_outlines);
        }
    }
    return total;
}

// Collects from adhesion, then support, then the meshes. Nothing is ever unmarked, so the order of
// these steps does not change the result.
std::vector<bool> SliceDataStorage::getExtrudersUsed() const
{
    const int extruder_count = std::max(0, meshgroup->getExtruderCount());
    std::vector<bool> used(extruder_count, false);
    const auto mark = [&used](int extruder_nr)
    {
        // Extruder settings can be negative or exceed the number of trains; such numbers are
        // ignored rather than written outside the vector.
        if (extruder_nr >= 0 && static_cast<size_t>(extruder_nr) < used.size())
        {
            used[extruder_nr] = true;
        }
    };

    const EAdhesionType adhesion = getSettingAsAdhesionType("adhesion_type");
    if (adhesion == EAdhesionType::SKIRT || adhesion == EAdhesionType::BRIM)
    {
        // Two limits apply: used has one entry per train, while skirt_brim_lines has a fixed
        // MAX_EXTRUDERS entries.
        for (int extruder_nr = 0; extruder_nr < extruder_count && extruder_nr < MAX_EXTRUDERS; ++extruder_nr)
        {
            if (! skirt_brim_lines[extruder_nr].empty())
            {
                mark(extruder_nr);
            }
        }
        int skirt_brim_extruder_nr = getSettingAsCount("skirt_brim_extruder_nr");
        // A number past the last train falls back to extruder 0, for example 2 on a machine with
        // two extruders. A negative number marks nothing here, leaving only the extruders that
        // have lines.
        if (skirt_brim_extruder_nr >= extruder_count)
        {
            logWarning("Trying to get extruder %s=%i, while there are only %i extruders.\n", "skirt_brim_extruder_nr", skirt_brim_extruder_nr, extruder_count);
            skirt_brim_extruder_nr = 0;
        }
        if (skirt_brim_extruder_nr >= 0)
        {
            mark(skirt_brim_extruder_nr);
        }
    }
    else if (adhesion == EAdhesionType::RAFT)
    {
        mark(meshgroup->raft_base_extruder_nr);
        if (meshgroup->getExtruderTrain(meshgroup->raft_interface_extruder_nr).getSettingAsCount("raft_interface_layers") > 0)
        {
            mark(meshgroup->raft_interface_extruder_nr);
        }
        if (meshgroup->getExtruderTrain(meshgroup->raft_surface_extruder_nr).getSettingAsCount("raft_surface_layers") > 0)
        {
            mark(meshgroup->raft_surface_extruder_nr);
        }
        mark(meshgroup->raft_skin_extruder_nr);
    }

    for (const SliceMeshStorage& mesh : meshes)
    {
        if (! mesh.getSettingBoolean("support_enable") && ! mesh.getSettingBoolean("support_mesh"))
        {
            continue;
        }
        mark(meshgroup->support_extruder_nr_layer_0);
        mark(meshgroup->support_infill_extruder_nr);
        // Asked of the group, not of the mesh in hand: one mesh with support is enough to bring in
        // the group's roof and bottom extruders.
        if (getSettingBoolean("support_roof_enable"))
        {
            mark(meshgroup->support_roof_extruder_nr);
            if (meshgroup->getExtruderTrain(meshgroup->support_roof_skin_extruder_nr).support_interface_top_skin_layer_count > 0)
            {
                mark(meshgroup->support_roof_skin_extruder_nr);
            }
        }
        if (getSettingBoolean("support_bottom_enable"))
        {
            mark(meshgroup->support_bottom_extruder_nr);
            if (meshgroup->getExtruderTrain(meshgroup->support_bottom_skin_extruder_nr).support_interface_bottom_skin_layer_count > 0)
            {
                mark(meshgroup->support_bottom_skin_extruder_nr);
            }
        }
    }

    for (const SliceMeshStorage& mesh : meshes)
    {
        for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
        {
            if (! used[extruder_nr] && mesh.getExtruderIsUsed(extruder_nr))
            {
                used[extruder_nr] = true;
            }
        }
    }
    return used;
}

std::vector<bool> SliceDataStorage::getExtrudersUsed(const LayerIndex& layer_nr) const
{
    const int extruder_count = std::max(0, meshgroup->getExtruderCount());
    std::vector<bool> used(extruder_count, false);
    const auto mark = [&used](int extruder_nr)
    {
        if (extruder_nr >= 0 && static_cast<size_t>(extruder_nr) < used.size())
        {
            used[extruder_nr] = true;
        }
    };
    const int n = layer_nr.value;
    const EAdhesionType adhesion = getSettingAsAdhesionType("adhesion_type");

    bool check_support = false;
    bool check_meshes = false;
    if (n >= 0)
    {
        // Skirt and brim belong to layer 0 only, and here just the lines really made count, not
        // the skirt_brim_extruder_nr setting.
        if (n == 0 && (adhesion == EAdhesionType::SKIRT || adhesion == EAdhesionType::BRIM))
        {
            for (int extruder_nr = 0; extruder_nr < extruder_count && extruder_nr < MAX_EXTRUDERS; ++extruder_nr)
            {
                if (! skirt_brim_lines[extruder_nr].empty())
                {
                    mark(extruder_nr);
                }
            }
        }
        check_support = true;
        check_meshes = true;
    }
    else if (adhesion == EAdhesionType::RAFT)
    {
        const int raft_layers = Raft::getTotalExtraLayers(*this);
        const int interface_layers = meshgroup->getExtruderTrain(meshgroup->raft_interface_extruder_nr).getSettingAsCount("raft_interface_layers");
        meshgroup->getExtruderTrain(meshgroup->raft_surface_extruder_nr).getSettingAsCount("raft_surface_layers"); // asked, as every layer query does
        const int filler_layers = static_cast<int>(Raft::getFillerLayerCount(*this));
        // The raft is numbered upwards from -raft_layers. With 10 raft layers, of which 2
        // interface and 4 filler: -10 is the base, -9 and -8 are interface, -7 and -6 surface, -5
        // the raft skin, and -4 to -1 filler. The order of the branches matters, since the
        // interface test claims its layers before the surface test sees them.
        if (n == -raft_layers)
        {
            mark(meshgroup->raft_base_extruder_nr);
            for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
            {
                // On the raft's lowest layer, each extruder with its prime blob enabled counts as
                // used, even if it prints no raft.
                if (meshgroup->getExtruderTrain(extruder_nr).getSettingBoolean("prime_blob_enable"))
                {
                    mark(extruder_nr);
                }
            }
        }
        else if (n > -raft_layers && n <= interface_layers - raft_layers)
        {
            mark(meshgroup->raft_interface_extruder_nr);
        }
        else if (n > -raft_layers && n < -filler_layers)
        {
            mark(n == -filler_layers - 1 ? meshgroup->raft_skin_extruder_nr : meshgroup->raft_surface_extruder_nr);
        }
        else if (n >= -filler_layers)
        {
            check_support = true; // filler layers print no raft but may print support
        }
    }

    if (check_support && ! support.supportLayers.empty() && n < static_cast<int>(support.supportLayers.size()))
    {
        const SupportLayer& support_layer = support.supportLayers[std::max(n, 0)];
        if (! support_layer.support_infill_parts.empty())
        {
            const ExtruderTrain& first_layers_train = meshgroup->getExtruderTrain(meshgroup->support_extruder_nr_layer_0);
            // With a support_initial_layer_count of 1, layer 0 and the filler layers below it use
            // the first-layer extruder, and layer 1 onwards uses the infill extruder.
            mark(n < first_layers_train.support_initial_layer_count ? meshgroup->support_extruder_nr_layer_0 : meshgroup->support_infill_extruder_nr);
        }
        if (! support_layer.support_bottom.empty())
        {
            mark(meshgroup->support_bottom_extruder_nr);
        }
        if (! support_layer.support_bottom_skin.empty())
        {
            mark(meshgroup->support_bottom_skin_extruder_nr);
        }
        if (! support_layer.support_roof.empty())
        {
            mark(meshgroup->support_roof_extruder_nr);
        }
        if (! support_layer.support_roof_skin.empty())
        {
            mark(meshgroup->support_roof_skin_extruder_nr);
        }
    }

    if (check_meshes)
    {
        for (const SliceMeshStorage& mesh : meshes)
        {
            for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
            {
                // Extruders already marked are skipped, which spares a walk through the layer's
                // parts.
                if (! used[extruder_nr] && mesh.getExtruderIsUsed(extruder_nr, layer_nr))
                {
                    used[extruder_nr] = true;
                }
            }
        }
    }
    return used;
}

Polygons SliceDataStorage::getMachineBorder() const
{
    Polygons border;
    PolygonRef outline = border.newPoly();
    if (getSettingString("machine_shape") == "elliptic")
    {
        constexpr int point_count = 50;
        const double half_width = static_cast<double>(machine_size.max.x - machine_size.min.x) * 0.5;
        const double half_depth = static_cast<double>(machine_size.max.y - machine_size.min.y) * 0.5;
        const coord_t centre_x = (machine_size.min.x + machine_size.max.x) / 2;
        const coord_t centre_y = (machine_size.min.y + machine_size.max.y) / 2;
        for (int i = 0; i < point_count; ++i)
        {
            // Steps of 7.2 degrees, starting at the middle of the right edge. The 50th step would
            // land on the first point again, so the loop stops before it and the polygon closes by
            // itself.
            const double angle = i * 2.0 * M_PI / point_count;
            outline.add(IntPoint(static_cast<coord_t>(std::cos(angle) * half_width + centre_x), static_cast<coord_t>(std::sin(angle) * half_depth + centre_y)));
        }
    }
    else
    {
        // The corners run in the same turning direction as the ellipse's points, so both shapes
        // have the same orientation.
        outline.add(IntPoint(machine_size.min.x, machine_size.min.y));
        outline.add(IntPoint(machine_size.max.x, machine_size.min.y));
        outline.add(IntPoint(machine_size.max.x, machine_size.max.y));
        outline.add(IntPoint(machine_size.min.x, machine_size.max.y));
    }
    return border;
}

} // namespace plyra
