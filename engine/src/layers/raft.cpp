// Raft: the footprint of the raft and the heights and layer counts of the
// raft stack (base, interface layers, surface layers and the raft skin).
#include "layers/raft.h"

#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace plyra
{

namespace
{

// Turns the raft settings and the first layer's outlines into the raft's footprint, its thickness
// and its layer counts. The methods keep no state: generate writes raftOutline into the storage
// and the others just compute a number. The layer count builds on the filler count, which builds
// on the gap to the first layer, so a change to the gap formula moves all three. Sums are made in
// 64 bits and clamped back to int, so a huge setting saturates instead of wrapping.
int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! The ring printed under a shield: from margin + half a line inside it to a line outside it.
Polygons shieldRing(const Polygons& shield, int line_width, int margin)
{
    // Margin 5000 and line width 400 give -5200. Where the shield is too narrow for that inset,
    // the inner area is empty and the ring becomes a filled patch.
    const int inner = clampToInt(-int64_t(margin) - line_width / 2);
    return shield.offset(line_width, ClipperLib::jtMiter, 1.2).difference(shield.offset(inner, ClipperLib::jtRound));
}

} // namespace

void Raft::generate(SliceDataStorage& storage, int margin)
{
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& base = group.getExtruderTrain(group.raft_base_extruder_nr);
    const int line_width = clampToInt(base.getSettingInMicrons("skirt_brim_line_width"));

    // The margin is applied before the shields are joined, so it does not widen their rings.
    Polygons footprint = storage.getLayerOutlines(0, true, false).offset(margin, ClipperLib::jtRound);
    if (! storage.draft_shield.empty())
    {
        footprint = footprint.unionPolygons(shieldRing(storage.draft_shield, line_width, margin));
    }
    if (! storage.ooze_shield.empty() && ! storage.ooze_shield[0].empty())
    {
        footprint = footprint.unionPolygons(shieldRing(storage.ooze_shield[0], line_width, margin));
    }

    if (base.getSettingBoolean("raft_remove_inside_corners"))
    {
        footprint.makeConvex();
    }
    else
    {
        const int smoothing = clampToInt(base.getSettingInMicrons("raft_smoothing"));
        // Growing and shrinking by the same distance fills gaps and notches up to twice that wide:
        // 5000 joins pieces 10000 apart, while straight outer edges return to their place.
        footprint = footprint.offset(smoothing, ClipperLib::jtRound).offset(-smoothing, ClipperLib::jtRound);
    }
    storage.raftOutline = std::move(footprint);
}

int Raft::getTotalThickness(const SliceDataStorage& storage)
{
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& base = group.getExtruderTrain(group.raft_base_extruder_nr);
    const ExtruderTrain& interface = group.getExtruderTrain(group.raft_interface_extruder_nr);
    const ExtruderTrain& surface = group.getExtruderTrain(group.raft_surface_extruder_nr);
    const ExtruderTrain& skin = group.getExtruderTrain(group.raft_skin_extruder_nr);
    // Summed in 64 bits and held at the 32-bit range: settings far beyond any
    // printer could otherwise overflow.
    const int64_t total = int64_t(clampToInt(base.getSettingInMicrons("raft_base_thickness")))
                        + int64_t(clampToInt(interface.getSettingInMicrons("raft_interface_thickness"))) * interface.getSettingAsCount("raft_interface_layers")
                        + int64_t(clampToInt(surface.getSettingInMicrons("raft_surface_thickness"))) * surface.getSettingAsCount("raft_surface_layers")
                        + int64_t(clampToInt(skin.getSettingInMicrons("raft_skin_thickness")));
    // Base 300, two interface layers of 250, three surface layers of 200 and skin 100 give 1500.
    return clampToInt(total);
}

int Raft::getZDiffToFirstLayer(const SliceDataStorage& storage)
{
    if (storage.getSettingAsAdhesionType("adhesion_type") != EAdhesionType::RAFT)
    {
        return 0;
    }
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& skin = group.getExtruderTrain(group.raft_skin_extruder_nr);
    const int64_t airgap = std::max<int64_t>(0, clampToInt(skin.getSettingInMicrons("raft_airgap")));
    // First layer 200, air gap 300 and overlap 150 give 350. An overlap larger than the other two
    // together would go negative, hence the floor of 0 below.
    const int64_t diff = int64_t(clampToInt(storage.getSettingInMicrons("layer_height_0"))) + airgap - clampToInt(skin.getSettingInMicrons("layer_0_z_overlap"));
    return clampToInt(std::max<int64_t>(0, diff));
}

unsigned int Raft::getFillerLayerCount(const SliceDataStorage& storage)
{
    const int64_t layer_height = clampToInt(storage.getSettingInMicrons("layer_height"));
    if (layer_height <= 0)
    {
        return 0; // no layer height to count the gap in
    }
    // Adding half a layer before the integer division does the rounding: at layer height 200 a gap
    // of 350 gives 450 / 200 = 2, and one of 290 gives 1.
    return static_cast<unsigned int>((layer_height / 2 + getZDiffToFirstLayer(storage)) / layer_height);
}

int Raft::getTotalExtraLayers(const SliceDataStorage& storage)
{
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& base = group.getExtruderTrain(group.raft_base_extruder_nr);
    if (base.getSettingAsAdhesionType("adhesion_type") != EAdhesionType::RAFT)
    {
        return 0;
    }
    const ExtruderTrain& interface = group.getExtruderTrain(group.raft_interface_extruder_nr);
    const ExtruderTrain& surface = group.getExtruderTrain(group.raft_surface_extruder_nr);
    // The 2 are the base and the skin, which have no count setting. Three surface, two interface
    // and two filler layers make 9.
    const int64_t total = int64_t(surface.getSettingAsCount("raft_surface_layers")) + interface.getSettingAsCount("raft_interface_layers")
                        + int64_t(getFillerLayerCount(storage)) + 2;
    return clampToInt(total);
}

} // namespace plyra
