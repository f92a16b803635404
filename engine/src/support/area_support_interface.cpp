// AreaSupport: support roofs, bottoms and their skins, carved out of the
// support areas where support touches the model.
#include "support/area_support.h"

#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>

namespace plyra
{

namespace
{

//! Every path of every part of the mesh's layer, appended; layers the mesh does not have add nothing.
void addMeshOutlines(const SliceMeshStorage& mesh, coord_t layer_idx, Polygons& result)
{
    // Callers clamp their index to the support layers, not to this mesh's own layers, so an index
    // past the top of a shorter mesh can arrive here.
    if (layer_idx >= 0 && static_cast<size_t>(layer_idx) < mesh.layers.size())
    {
        mesh.layers[static_cast<size_t>(layer_idx)].getOutlines(result);
    }
}

//! Sampling step (in layers) through an interface of `layers` layers with the mesh's interface skip height.
float interfaceStep(const SliceMeshStorage& mesh, coord_t layers, coord_t layer_height)
{
    // Rounded to the nearest layer and held at 1 or more, because it is the divisor of the next
    // line.
    const coord_t skip = std::max<coord_t>(1, (mesh.support_interface_skip_height + layer_height / 2) / layer_height);
    // An interface thinner than the skip height still gets one scan; without the lower bound the
    // division below would be by zero.
    const coord_t scans = std::max<coord_t>(1, (layers - 1) / skip);
    // Stretches the step so that a scan meets both ends of the interface: 10 layers with a skip of
    // 2 give 9 / 2 = 4 scans and a step of 9 / 4 = 2.25. A one-layer interface would give a step
    // of 0, on which the callers' loops would never end, hence the minimum of 1.
    return std::max(1.0f, static_cast<float>(layers - 1) / static_cast<float>(scans));
}

} // namespace

// Splits support_areas in two: the part close to the model outlines is returned, and the same part
// is taken out of support_areas in place. The two results therefore do not overlap, and a later
// carve from the same areas sees only what this one left. Without model outlines nothing is
// carved.
Polygons AreaSupport::carveInterfaceLayer(Polygons& support_areas, const Polygons& model_outlines, coord_t line_width, coord_t outline_offset, double minimum_area)
{
    // Callers append the outlines of several layers, which can overlap; they are merged into one
    // area first.
    const Polygons model = model_outlines.unionPolygons();
    // Growing by half a line lets support that stops just beside the model count as touching it.
    // With a line width of 400 and support starting 150 from the model's edge, the grown support
    // overlaps the model by 50; the next step grows that strip 400 past the edge, which leaves an
    // interface 250 wide inside the support.
    Polygons interface = support_areas.offset(static_cast<int>(line_width / 2)).intersection(model);
    // The interface reaches a line width into the support and never leaves it.
    interface = interface.offset(static_cast<int>(line_width)).intersection(support_areas);
    if (outline_offset != 0)
    {
        interface = interface.offset(static_cast<int>(outline_offset));
        // Only a positive offset can push the interface out of the support again; a negative one
        // just leaves a wider rim to the support.
        if (outline_offset > 0)
        {
            interface = interface.intersection(support_areas);
        }
    }
    if (minimum_area > 0.0)
    {
        // Has to come before the subtraction below, so that patches too small for an interface
        // stay in the support instead of vanishing from both.
        interface.removeSmallAreas(minimum_area);
    }
    support_areas = support_areas.difference(interface);
    return interface;
}

// For each support layer, gathers the model outlines from the layers just above the top gap and
// carves the support under them into support_roof. The areas passed in shrink by what becomes
// roof.
void AreaSupport::generateRoofs(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<Polygons>& global_support_areas_per_layer)
{
    const coord_t h = storage.layer_height;
    // The layer height is a divisor from here on.
    if (h <= 0)
    {
        return;
    }
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& roof_train = group.getExtruderTrain(group.support_roof_extruder_nr);
    // Rounded to the nearest layer: with layers of 200 a height of 500 gives 3 roof layers, and a
    // height of 90 gives 0, so no roof at all.
    const coord_t roof_layers = (roof_train.support_roof_height + h / 2) / h;
    if (roof_layers <= 0)
    {
        return;
    }
    const coord_t z = static_cast<coord_t>(mesh.support_top_distance / h);
    const float step = interfaceStep(mesh, roof_layers, h);
    // Both containers are indexed by the same layer below, so the shorter one sets the range.
    const coord_t support_layer_count = static_cast<coord_t>(std::min(storage.support.supportLayers.size(), global_support_areas_per_layer.size()));
    // Each layer carves only its own areas.
    parallel_for<coord_t>(0, support_layer_count - z, [&](coord_t layer_idx) {
        const coord_t top = std::min(layer_idx + roof_layers + z, support_layer_count - 1);
        Polygons model;
        // Walks down from the top and stops before the gap. For layer 10 with 3 roof layers and z
        // = 1, a step of 1 reads layers 14, 13 and 12. The highest layer of the range has its top
        // clamped to the gap's end, reads nothing and gets no roof.
        for (float x = static_cast<float>(top); x > static_cast<float>(layer_idx + z); x -= step)
        {
            addMeshOutlines(mesh, std::lround(x), model);
        }
        const Polygons roofs = carveInterfaceLayer(global_support_areas_per_layer[static_cast<size_t>(layer_idx)], model, roof_train.support_roof_line_width, roof_train.support_roof_offset,
                                                   mesh.minimum_roof_area);
        // Added rather than assigned, so roofs already stored on the layer remain.
        storage.support.supportLayers[static_cast<size_t>(layer_idx)].support_roof.add(roofs);
    });
}

// The counterpart of generateRoofs, looking down: support that stands close above the model is
// carved into support_bottom.
void AreaSupport::generateBottoms(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<Polygons>& global_support_areas_per_layer)
{
    const coord_t h = storage.layer_height;
    if (h <= 0)
    {
        return;
    }
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& bottom_train = group.getExtruderTrain(group.support_bottom_extruder_nr);
    const coord_t bottom_layers = (bottom_train.support_bottom_height + h / 2) / h;
    if (bottom_layers <= 0)
    {
        return;
    }
    const coord_t distance = mesh.support_bottom_distance;
    // A positive distance is rounded up, unlike the top distance in generateRoofs: 300 with layers
    // of 200 gives 2 layers here and 1 there.
    const coord_t zb = distance <= 0 ? distance / h : (distance + h - 1) / h;
    const float step = interfaceStep(mesh, bottom_layers, h);
    const coord_t support_layer_count = static_cast<coord_t>(std::min(storage.support.supportLayers.size(), global_support_areas_per_layer.size()));
    // Layers below zb would look for the model under layer 0, so the range starts at zb.
    parallel_for<coord_t>(std::max<coord_t>(zb, 0), support_layer_count, [&](coord_t layer_idx) {
        Polygons model;
        // For layer 10 with zb = 1 and 3 bottom layers, a step of 1 reads layers 6, 7 and 8. The
        // bound tests the rounded index because x can be fractional and the rounded value is the
        // layer that is read.
        for (float x = static_cast<float>(std::max<coord_t>(0, layer_idx - zb - bottom_layers)); std::lround(x) < layer_idx - zb; x += step)
        {
            addMeshOutlines(mesh, std::lround(x), model);
        }
        const Polygons bottoms = carveInterfaceLayer(global_support_areas_per_layer[static_cast<size_t>(layer_idx)], model, bottom_train.support_bottom_line_width, bottom_train.support_bottom_offset,
                                                     mesh.minimum_bottom_area);
        storage.support.supportLayers[static_cast<size_t>(layer_idx)].support_bottom.add(bottoms);
    });
}

// Carves the skin out of the roof where there is one to carve, otherwise straight out of the
// support. In the first case generateRoofs must have filled support_roof already. The thickness
// stored here is read later by finishRoofSkins.
void AreaSupport::generateRoofSkins(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<Polygons>& global_support_areas_per_layer)
{
    const coord_t h = storage.layer_height;
    if (h <= 0)
    {
        return;
    }
    const coord_t distance = mesh.support_top_distance;
    // Rounded down, with the remainder going into the skin thickness: a distance of 300 with
    // layers of 200 gives z = 1 and a skin of 200 - 100 = 100, while 400 gives z = 2 and a full
    // 200.
    const coord_t z = static_cast<coord_t>(distance / h);
    // A top distance that is not a whole number of layers leaves a thinner skin layer.
    storage.support.roof_skin_layer_thickness = static_cast<int>(h - distance % h);

    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& roof_train = group.getExtruderTrain(group.support_roof_extruder_nr);
    const coord_t width = mesh.support_roof_enable ? roof_train.support_roof_line_width : group.getExtruderTrain(group.support_infill_extruder_nr).support_line_width;
    const coord_t offset = roof_train.support_roof_offset;
    const coord_t skin_layers = group.getExtruderTrain(group.support_roof_skin_extruder_nr).support_interface_top_skin_layer_count;
    // With roofs enabled but a roof height of 0, the skin comes out of the support areas.
    const bool from_roof = mesh.support_roof_enable && roof_train.support_roof_height > 0;
    const coord_t support_layer_count = static_cast<coord_t>(std::min(storage.support.supportLayers.size(), global_support_areas_per_layer.size()));
    parallel_for<coord_t>(0, support_layer_count - z, [&](coord_t layer_idx) {
        SupportLayer& layer = storage.support.supportLayers[static_cast<size_t>(layer_idx)];
        Polygons model;
        // One model layer decides, not a scan as for roofs: with z = 1 and 2 skin layers, layer 10
        // reads layer 13. The index is clamped near the top.
        addMeshOutlines(mesh, std::min(layer_idx + z + skin_layers, support_layer_count - 1), model);
        // A reference, so the carving shrinks the stored roof or support itself and the skin does
        // not overlap it.
        Polygons& source = from_roof ? layer.support_roof : global_support_areas_per_layer[static_cast<size_t>(layer_idx)];
        layer.support_roof_skin.add(carveInterfaceLayer(source, model, width, offset, mesh.minimum_roof_area));
    });
}

// Mirrors generateRoofSkins downwards, and needs generateBottoms to have run first when the skin
// is carved from support_bottom.
void AreaSupport::generateBottomSkins(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<Polygons>& global_support_areas_per_layer)
{
    const coord_t h = storage.layer_height;
    if (h <= 0)
    {
        return;
    }
    const coord_t distance = mesh.support_bottom_distance;
    // Rounded down, while generateBottoms rounds up, because the remainder is taken off the skin:
    // 300 with layers of 200 gives zb = 1 and a thickness of 100.
    const coord_t zb = static_cast<coord_t>(distance / h);
    storage.support.bottom_skin_layer_thickness = static_cast<int>(h - distance % h);

    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& bottom_train = group.getExtruderTrain(group.support_bottom_extruder_nr);
    const coord_t width = mesh.support_bottom_enable ? bottom_train.support_bottom_line_width : group.getExtruderTrain(group.support_infill_extruder_nr).support_line_width;
    const coord_t offset = bottom_train.support_bottom_offset;
    const coord_t skin_layers = group.getExtruderTrain(group.support_bottom_skin_extruder_nr).support_interface_bottom_skin_layer_count;
    const bool from_bottom = mesh.support_bottom_enable && bottom_train.support_bottom_height > 0;
    const coord_t support_layer_count = static_cast<coord_t>(std::min(storage.support.supportLayers.size(), global_support_areas_per_layer.size()));
    parallel_for<coord_t>(std::max<coord_t>(zb, 0), support_layer_count, [&](coord_t layer_idx) {
        SupportLayer& layer = storage.support.supportLayers[static_cast<size_t>(layer_idx)];
        Polygons model;
        // Near the plate the index is clamped, so those layers read model layer 0.
        addMeshOutlines(mesh, std::max<coord_t>(0, layer_idx - zb - skin_layers), model);
        Polygons& source = from_bottom ? layer.support_bottom : global_support_areas_per_layer[static_cast<size_t>(layer_idx)];
        layer.support_bottom_skin.add(carveInterfaceLayer(source, model, width, offset, mesh.minimum_bottom_area));
    });
}

// Decides for each layer whether its roof skin is printed thin or at full height, and folds
// full-height skins back into the roof when both would print alike. It relies on the skins and the
// thickness left by generateRoofSkins. The overlap test sees the layer above as this walk left it,
// so the direction matters.
void AreaSupport::finishRoofSkins(SliceDataStorage& storage, const SliceMeshStorage& mesh)
{
    const coord_t h = storage.layer_height;
    if (h <= 0)
    {
        return;
    }
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& roof_train = group.getExtruderTrain(group.support_roof_extruder_nr);
    const ExtruderTrain& skin_train = group.getExtruderTrain(group.support_roof_skin_extruder_nr);
    // Reading both sets of values from roof_train is enough, since the first condition requires
    // the two extruders to be the same.
    const bool same_settings = group.support_roof_extruder_nr == group.support_roof_skin_extruder_nr && roof_train.support_roof_pattern == roof_train.support_roof_skin_pattern
                            && roof_train.support_roof_line_distance == roof_train.support_roof_skin_line_distance && ! roof_train.support_roof_skin_monotonic;
    const int thickness = storage.support.roof_skin_layer_thickness;
    const int skin_layers = skin_train.support_interface_top_skin_layer_count;
    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    const coord_t count = static_cast<coord_t>(layers.size());
    // Signed bounds: with a top distance below one layer the walk starts at
    // the last layer, whose layer above does not exist and counts as empty.
    const coord_t start = std::min(count - static_cast<coord_t>(mesh.support_top_distance / h) - 1, count - 1);
    for (coord_t layer_idx = start; layer_idx >= 0; --layer_idx)
    {
        SupportLayer& layer = layers[static_cast<size_t>(layer_idx)];
        if (layer.support_roof_skin.empty())
        {
            continue;
        }
        // When the top distance is a whole number of layers, skins are full height anyway and the
        // layer's own roof_skin_thickness is not written.
        bool full_thickness = thickness == h;
        if (! full_thickness)
        {
            const bool overlaps_above = layer_idx + 1 < count && ! layer.support_roof_skin.intersection(layers[static_cast<size_t>(layer_idx + 1)].support_roof_skin).empty();
            // With a distance of 300, layers of 200 and 2 skin layers, skins on layers 10 and 9
            // come out as 100 and 200: only the upper one has no skin above it. With a single skin
            // layer an overlap does not count and the skin stays thin.
            full_thickness = skin_layers != 1 && overlaps_above;
            layer.roof_skin_thickness = full_thickness ? static_cast<int>(h) : thickness;
        }
        if (full_thickness && same_settings && ! layer.support_roof.empty())
        {
            // The skin is cleared after joining the roof, so the same area is not held in both.
            layer.support_roof = layer.support_roof.unionPolygons(layer.support_roof_skin);
            layer.support_roof_skin.clear();
        }
    }
}

// The counterpart of finishRoofSkins, going up and comparing each skin with the one below;
// generateBottomSkins must have set the thickness before.
void AreaSupport::finishBottomSkins(SliceDataStorage& storage, const SliceMeshStorage& mesh)
{
    const coord_t h = storage.layer_height;
    if (h <= 0)
    {
        return;
    }
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& bottom_train = group.getExtruderTrain(group.support_bottom_extruder_nr);
    const ExtruderTrain& skin_train = group.getExtruderTrain(group.support_bottom_skin_extruder_nr);
    const bool same_settings = group.support_bottom_extruder_nr == group.support_bottom_skin_extruder_nr && bottom_train.support_bottom_pattern == bottom_train.support_bottom_skin_pattern
                            && bottom_train.support_bottom_line_distance == bottom_train.support_bottom_skin_line_distance && ! bottom_train.support_floor_skin_monotonic;
    const int thickness = storage.support.bottom_skin_layer_thickness;
    const int skin_layers = skin_train.support_interface_bottom_skin_layer_count;
    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    const coord_t count = static_cast<coord_t>(layers.size());
    // Starts at layer 1 at the lowest, because the overlap test reads layer_idx - 1.
    for (coord_t layer_idx = std::max<coord_t>(1, static_cast<coord_t>(mesh.support_bottom_distance / h)); layer_idx < count; ++layer_idx)
    {
        SupportLayer& layer = layers[static_cast<size_t>(layer_idx)];
        if (layer.support_bottom_skin.empty())
        {
            continue;
        }
        bool full_thickness = thickness == h;
        if (! full_thickness)
        {
            const bool overlaps_below = ! layer.support_bottom_skin.intersection(layers[static_cast<size_t>(layer_idx - 1)].support_bottom_skin).empty();
            // Any overlap with the skin below makes the whole layer's skin full height, not just
            // the overlapping part.
            full_thickness = skin_layers != 1 && overlaps_below;
            layer.bottom_skin_thickness = full_thickness ? static_cast<int>(h) : thickness;
        }
        if (full_thickness && same_settings && ! layer.support_bottom.empty())
        {
            layer.support_bottom = layer.support_bottom.unionPolygons(layer.support_bottom_skin);
            layer.support_bottom_skin.clear();
        }
    }
}

} // namespace plyra
