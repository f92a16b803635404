// AreaSupport: the driver of area support, modifier meshes, overhang
// detection, the split into support infill parts and the cross provider.
#include "support/area_support.h"
#include "support/outlines_near.h"

#include "geometry/aabb.h"
#include "settings/settings_base.h"
#include "slicing/slicer.h"
#include "storage/extruder_train.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "storage/plate_area.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"
#include "utils/exception_capture.h"
#include "utils/logoutput.h"
#include "utils/regular_file.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <unistd.h>

namespace plyra
{

namespace
{

/*!
 * Support grown past the edge of the build plate (a large support_offset, a
 * conical support that widens going down, a support mesh) would be printed in
 * the air beside the machine: it is cut back to the plate (round or
 * rectangular, where the support's head reaches it with its nozzle offset,
 * the left half in the copy modes), kept half a line width inside its edge so
 * that the outermost line lies on it too. Areas
 * wholly on the plate are left untouched, point for point.
 */
class BuildPlateClip
{
public:
    // The plate outline is moved inwards by half the line width, for example 200 for a width of
    // 400. A negative width counts as 0, so the outline never grows beyond the plate.
    BuildPlateClip(MeshGroup& group, int extruder_nr, coord_t line_width)
        : plate(plateOutline(group, extruder_nr, -std::max<coord_t>(line_width / 2, 0)))
        , box(plate)
    {
    }

    void apply(Polygons& area) const
    {
        // The containment test comes first because an intersection may reorder or merge points
        // even where it cuts nothing away.
        if (area.empty() || within(area))
        {
            return;
        }
        // With no plate left after the inset there is nowhere to print, so the whole area is
        // dropped.
        area = plate.empty() ? Polygons() : area.intersection(plate);
    }

private:
    // Must stay declared before box: members are initialised in declaration order, and box is
    // computed from plate.
    Polygons plate;
    AABB box;

    //! Whether every corner of the area's box lies on the (convex) plate.
    bool within(const Polygons& area) const
    {
        if (plate.empty())
        {
            return false;
        }
        const AABB extent(area);
        // Four corners are enough because the plate is convex: if it holds them all, it holds the
        // whole box and everything in it. The plain comparison with the plate's box comes first
        // and spares the costlier polygon test for corners far out.
        for (const IntPoint& corner : { extent.min, extent.max, IntPoint(extent.min.X, extent.max.Y), IntPoint(extent.max.X, extent.min.Y) })
        {
            if (corner.X < box.min.X || corner.X > box.max.X || corner.Y < box.min.Y || corner.Y > box.max.Y || ! plate.inside(corner, true))
            {
                return false;
            }
        }
        return true;
    }
};

} // namespace

// Chooses one destination from the settings and then appends to it layer by layer. The result is
// true for any modifier mesh, even if no layer was filed because one of the lists was empty.
bool AreaSupport::handleSupportModifierMesh(SliceDataStorage& storage, const SettingsBaseVirtual& mesh_settings, const std::vector<SlicerLayer>& slicer_layers)
{
    enum class Target
    {
        AntiOverhang,
        SupportDropDown,
        Support,
    };
    Target target;
    // The order of the tests decides for a mesh with both settings on: it is treated as an
    // anti-overhang mesh.
    if (mesh_settings.getSettingBoolean("anti_overhang_mesh"))
    {
        target = Target::AntiOverhang;
    }
    else if (mesh_settings.getSettingBoolean("support_mesh"))
    {
        target = mesh_settings.getSettingBoolean("support_mesh_drop_down") ? Target::SupportDropDown : Target::Support;
    }
    else
    {
        return false;
    }

    std::vector<SupportLayer>& support_layers = storage.support.supportLayers;
    const size_t layer_count = std::min(slicer_layers.size(), support_layers.size());
    for (size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        SupportLayer& support_layer = support_layers[layer_nr];
        Polygons& area = target == Target::AntiOverhang      ? support_layer.anti_overhang_area
                       : target == Target::SupportDropDown ? support_layer.support_mesh_drop_down_area
                                                            : support_layer.support_mesh_area;
        area.add(slicer_layers[layer_nr].polygons);
    }
    return true;
}

// Prepares the per-layer lists, looks for tower candidates and then computes the overhang of the
// layers in parallel. The early returns come after the lists are set up, so a mesh with support
// enabled has its entries even when nothing is detected.
void AreaSupport::generateOverhangAreasForMesh(SliceDataStorage& storage, SliceMeshStorage& mesh)
{
    const bool is_support_mesh = mesh.getSettingBoolean("support_mesh");
    if (! mesh.getSettingBoolean("support_enable") && ! is_support_mesh)
    {
        return;
    }
    const int layer_count = std::max(storage.layer_count, 0);
    mesh.overhang_full_areas.assign(static_cast<size_t>(layer_count), Polygons());
    mesh.overhang_basic_areas.resize(mesh.overhang_basic_areas.size() + static_cast<size_t>(layer_count));
    if (is_support_mesh)
    {
        return; // its support comes from its filed outlines, not from overhangs
    }
    const coord_t layer_height = storage.layer_height;
    if (layer_height <= 0)
    {
        return;
    }
    const coord_t top_distance = mesh.support_top_distance;
    // A positive gap is rounded up to whole layers so that it never gets smaller than asked: 250
    // at a layer height of 100 gives (250 + 99) / 100 = 3 layers. Zero and negative distances use
    // plain division.
    const coord_t top_distance_layers = top_distance > 0 ? (top_distance + layer_height - 1) / layer_height : top_distance / layer_height;
    // With a gap of 3 layers the model needs at least 5 layers; below that no overhang is looked
    // for.
    if (top_distance_layers + 2 > layer_count)
    {
        return;
    }

    const coord_t minimal_diameter = mesh.getSettingInMicrons("support_minimal_diameter");
    if (mesh.getSettingBoolean("support_use_towers") && minimal_diameter > 0)
    {
        detectTowerCandidates(storage, mesh, minimal_diameter);
    }

    // Each layer writes only its own two entries.
    ExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 1)
    for (int layer_idx = 1; layer_idx < layer_count; ++layer_idx)
    {
        // An exception must not leave an OpenMP loop body, as that would end the program. It is
        // caught inside the iteration and thrown again once the loop is over.
        capture.run([&] {
            std::pair<Polygons, Polygons> overhang = computeLayerOverhang(storage, mesh, static_cast<unsigned>(layer_idx));
            mesh.overhang_basic_areas[static_cast<size_t>(layer_idx)] = std::move(overhang.first);
            mesh.overhang_full_areas[static_cast<size_t>(layer_idx)] = std::move(overhang.second);
        });
    }
    capture.rethrowIfCaught();
}

// Grows the outlines of the layer below by the distance a wall may step out and subtracts them
// from this layer; what is left is the basic overhang. The full overhang is the same area widened
// a little within the layer. Only reads the storage, which lets the caller run it for many layers
// at once.
std::pair<Polygons, Polygons> AreaSupport::computeLayerOverhang(const SliceDataStorage& storage, const SliceMeshStorage& mesh, unsigned layer_idx)
{
    // The first layer has nothing below it to compare with, and layers beyond the mesh have no
    // outlines.
    if (layer_idx == 0 || layer_idx >= mesh.layers.size())
    {
        return {};
    }
    // How far a wall may step out per layer without support. From 90 degrees
    // on a wall may step out any distance: nothing overhangs.
    if (! (mesh.support_angle < M_PI / 2))
    {
        // Written as a negated comparison, the test also ends here for an angle that is not a
        // number.
        return {};
    }
    // At 60 degrees and a layer height of 200 this is (1.732 - 0.01) * 200 = 344.4, cut to 344. At
    // 0 degrees the result is slightly negative, so the layer below is shrunk instead of grown.
    const std::optional<int> max_dist_from_lower_layer = truncateToInteger<int>((std::tan(mesh.support_angle) - 0.01) * static_cast<double>(mesh.layer_height));
    if (! max_dist_from_lower_layer)
    {
        return {}; // just below 90 degrees: further than any offset reaches
    }
    const Polygons outlines = mesh.layers[layer_idx].getOutlines();
    // Only the model below within the reach of the offset can hold up this
    // layer: on a plate of many parts each part looks at its neighbours.
    const coord_t reach = 2 * std::abs(static_cast<coord_t>(*max_dist_from_lower_layer)) + 1000; // miter corners reach further than the offset
    // For a step of 344 the box around this layer grows by 2 * 344 + 1000 = 1688 on each side.
    const OutlinesNear below(storage, OutlinesNear::grown(AABB(outlines), reach));
    const Polygons supported = below.at(static_cast<int>(layer_idx) - 1).offset(*max_dist_from_lower_layer);
    Polygons basic = outlines.difference(supported);
    // Layers without a support layer get an empty area. The reference keeps the temporary made by
    // this expression alive until the function returns.
    const Polygons& anti_overhang = layer_idx < storage.support.supportLayers.size() ? storage.support.supportLayers[layer_idx].anti_overhang_area : Polygons();
    if (! anti_overhang.empty())
    {
        // The filed outlines are raw and may overlap. Differences use the even-odd rule, under
        // which two overlapping outlines would cancel out, so they are united first.
        basic = basic.difference(anti_overhang.unionPolygons());
    }
    // Widens the overhang by 100 microns back over the supported part, while the intersection
    // keeps it inside the layer's own outline. It has to be computed before basic is moved into
    // the result.
    Polygons full = basic.offset(100).intersection(outlines);
    return { std::move(basic), std::move(full) };
}

// Keeps a part only if it is small, does not touch the mesh one layer down and is not fully
// blocked by anti-overhang areas. The list is rebuilt from scratch on every call.
void AreaSupport::detectTowerCandidates(SliceDataStorage& storage, SliceMeshStorage& mesh, coord_t minimal_diameter)
{
    const size_t layer_count = static_cast<size_t>(std::max(storage.layer_count, 0));
    mesh.overhang_tower_areas.assign(layer_count, {});
    // A diameter of 3000 gives a limit of 9,000,000 square microns, the area of a square with that
    // side rather than of a circle.
    const double minimal_area = static_cast<double>(minimal_diameter) * static_cast<double>(minimal_diameter);
    for (size_t layer_idx = 1; layer_idx < layer_count && layer_idx < mesh.layers.size(); ++layer_idx)
    {
        // Only this mesh's own layer counts here, whereas computeLayerOverhang looks at the
        // outlines of the whole storage near the layer.
        const Polygons below = mesh.layers[layer_idx - 1].getOutlines();
        const Polygons* anti_overhang = layer_idx < storage.support.supportLayers.size() ? &storage.support.supportLayers[layer_idx].anti_overhang_area : nullptr;
        for (const SliceLayerPart& part : mesh.layers[layer_idx].parts)
        {
            // Measures the first polygon alone, so holes do not make a part count as smaller. The
            // absolute value makes the result independent of the winding direction.
            if (part.outline.empty() || std::abs(part.outline[0].area()) >= minimal_area)
            {
                continue;
            }
            if (! part.outline.intersection(below).empty())
            {
                continue; // rests on the mesh below
            }
            Polygons candidate = anti_overhang != nullptr ? part.outline.difference(*anti_overhang) : Polygons(part.outline);
            if (! candidate.empty())
            {
                mesh.overhang_tower_areas[layer_idx].push_back(std::move(candidate));
            }
        }
    }
}

// Works in stages on one list of areas per layer. Each mesh adds its support, the sums are united,
// the interface steps then work on the united areas, and what remains is split into infill parts.
// The stages cannot be swapped, since each one reads what the one before left in that list.
void AreaSupport::generateSupportAreas(SliceDataStorage& storage)
{
    const size_t layer_count = static_cast<size_t>(std::max(storage.layer_count, 0));
    std::vector<Polygons> global_support_areas_per_layer(layer_count);

    SupportStorage& support = storage.support;
    int highest = static_cast<int>(support.supportLayers.size()) - 1;
    while (highest >= 0 && support.supportLayers[static_cast<size_t>(highest)].support_mesh_area.empty()
           && support.supportLayers[static_cast<size_t>(highest)].support_mesh_drop_down_area.empty())
    {
        --highest;
    }
    // Ends up as -1 when no layer holds support mesh outlines.
    support.max_filled_layer = highest;
    for (int layer_idx = 0; layer_idx < highest; ++layer_idx)
    {
        SupportLayer& layer = support.supportLayers[static_cast<size_t>(layer_idx)];
        layer.anti_overhang_area = layer.anti_overhang_area.unionPolygons();
        layer.support_mesh_drop_down_area = layer.support_mesh_drop_down_area.unionPolygons();
        layer.support_mesh_area = layer.support_mesh_area.unionPolygons();
    }
    // Only ever lengthens the list, so support layers filed beyond the layer count are kept. It
    // follows the search above because the added layers are empty.
    if (support.supportLayers.size() < layer_count)
    {
        support.supportLayers.resize(layer_count);
    }

    MeshGroup& group = *storage.meshgroup;
    const BuildPlateClip plate_clip(group, group.support_infill_extruder_nr, group.getExtruderTrain(group.support_infill_extruder_nr).support_line_width);
    bool had_drop_down_support_mesh = false;
    bool had_plain_support_mesh = false;
    for (size_t mesh_idx = 0; mesh_idx < storage.meshes.size(); ++mesh_idx)
    {
        SliceMeshStorage& mesh = storage.meshes[mesh_idx];
        if (mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("cutting_mesh"))
        {
            continue;
        }
        // An ordinary mesh is supported with its own settings. A support mesh takes them from the
        // extruder trains of the group, because its areas are shared with other support meshes.
        const SettingsBaseVirtual* infill_settings = &mesh;
        const SettingsBaseVirtual* roof_settings = &mesh;
        const SettingsBaseVirtual* bottom_settings = &mesh;
        const SettingsBaseVirtual* roof_skin_settings = &mesh;
        const SettingsBaseVirtual* bottom_skin_settings = &mesh;
        if (mesh.getSettingBoolean("support_mesh"))
        {
            // All support meshes share the support layers' areas: one pass per kind.
            bool& had_kind = mesh.support_mesh_drop_down ? had_drop_down_support_mesh : had_plain_support_mesh;
            // With two drop-down meshes and one plain one, the second drop-down mesh is skipped
            // here. Handling it again would only repeat the same shared areas.
            if (had_kind)
            {
                continue;
            }
            had_kind = true;
            infill_settings = &group.getExtruderTrain(group.support_infill_extruder_nr);
            roof_settings = &group.getExtruderTrain(group.support_roof_extruder_nr);
            bottom_settings = &group.getExtruderTrain(group.support_bottom_extruder_nr);
            roof_skin_settings = &group.getExtruderTrain(group.support_roof_skin_extruder_nr);
            bottom_skin_settings = &group.getExtruderTrain(group.support_bottom_skin_extruder_nr);
        }

        std::vector<Polygons> mesh_support_areas(layer_count);
        generateSupportAreasForMesh(storage, *infill_settings, *roof_settings, *bottom_settings, *roof_skin_settings, *bottom_skin_settings, mesh_idx, static_cast<unsigned>(layer_count), mesh_support_areas);

        for (size_t layer_idx = 0; layer_idx < layer_count; ++layer_idx)
        {
            Polygons& area = mesh_support_areas[layer_idx];
            // Clipping comes before the size filter, so a scrap left over at the plate's edge is
            // judged by its remaining size. Both act on this mesh's support alone, before it is
            // merged with that of other meshes.
            plate_clip.apply(area);
            if (mesh.minimum_support_area > 0.0)
            {
                area.removeSmallAreas(mesh.minimum_support_area);
            }
            global_support_areas_per_layer[layer_idx].add(area);
        }
    }

    parallel_for<size_t>(0, global_support_areas_per_layer.size(), [&](size_t layer_idx) {
        Polygons& area = global_support_areas_per_layer[layer_idx];
        // Supports of different meshes were merely appended and may overlap. They become one clean
        // outline set per layer here, and each task touches only its own entry.
        area = area.unionPolygons();
    });

    // A second loop is needed because the interface steps work on the shared areas, which are
    // complete only after every mesh has added its support.
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("anti_overhang_mesh"))
        {
            continue;
        }
        // The four generate steps receive the shared areas for modification, so their order is
        // part of the result: roofs, bottoms, then the skins of each. The finishing steps no
        // longer get the areas.
        if (mesh.support_roof_enable)
        {
            generateRoofs(storage, mesh, global_support_areas_per_layer);
        }
        if (mesh.support_bottom_enable)
        {
            generateBottoms(storage, mesh, global_support_areas_per_layer);
        }
        if (mesh.support_roof_enable)
        {
            generateRoofSkins(storage, mesh, global_support_areas_per_layer);
        }
        if (mesh.support_bottom_enable)
        {
            generateBottomSkins(storage, mesh, global_support_areas_per_layer);
        }
        if (mesh.support_roof_enable)
        {
            finishRoofSkins(storage, mesh);
        }
        if (mesh.support_bottom_enable)
        {
            finishBottomSkins(storage, mesh);
        }
    }

    splitIntoSupportInfillParts(storage, global_support_areas_per_layer, static_cast<unsigned>(layer_count));
    buildCrossInfillProvider(storage);
}

void AreaSupport::splitIntoSupportInfillParts(SliceDataStorage& storage, const std::vector<Polygons>& global_support_areas_per_layer, unsigned layer_count)
{
    // Guards the subtraction below: layer_count is unsigned, and 0 - 1 would wrap to a huge
    // number.
    if (layer_count == 0)
    {
        return;
    }
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& train = group.getExtruderTrain(group.support_infill_extruder_nr);
    const EFillMethod pattern = train.support_pattern;
    const bool raft = storage.getSettingAsAdhesionType("adhesion_type") == EAdhesionType::RAFT;
    // An exclusive end. With 10 layers and lists of the same length it is 9, so layers 0 to 8 are
    // filled and the topmost gets no parts. The two list sizes keep the index within both lists.
    const size_t last = std::min<size_t>({ layer_count - 1, global_support_areas_per_layer.size(), storage.support.supportLayers.size() });
    // Each layer fills only its own list of parts.
    parallel_for<size_t>(0, last, [&](size_t layer_idx) {
        int wall_count = train.support_wall_count;
        if (layer_idx == 0 && (pattern == EFillMethod::LINES || pattern == EFillMethod::ZIG_ZAG))
        {
            ++wall_count; // the first layer's lines hold better with a wall around them
        }
        SupportLayer& support_layer = storage.support.supportLayers[layer_idx];
        const Polygons& area = global_support_areas_per_layer[layer_idx];
        if (area.empty())
        {
            support_layer.support_infill_parts.clear();
            return;
        }
        coord_t line_width = train.support_line_width;
        // The first layer's width factor applies only when that layer lies on the plate: a width
        // of 400 and a factor of 1.5 give 600. On a raft the normal width stays.
        if (layer_idx == 0 && ! raft)
        {
            line_width = truncateOr<coord_t>(static_cast<double>(line_width) * train.initial_layer_line_width_factor, line_width);
        }
        for (const PolygonsPart& part : area.splitIntoParts())
        {
            // Width and wall count are stored in each part, so first layer adjustments travel with
            // it. The final 0 is the part's line distance override.
            support_layer.support_infill_parts.emplace_back(part, line_width, true, wall_count, 0);
        }
    });
}

// Encloses all meshes that can receive support in one box, widened by their support offsets, and
// builds a single provider over it for the whole mesh group.
void AreaSupport::buildCrossInfillProvider(SliceDataStorage& storage)
{
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& train = group.getExtruderTrain(group.support_infill_extruder_nr);
    const EFillMethod pattern = train.support_pattern;
    const coord_t line_distance = train.support_line_distance;
    // The provider's curve needs a positive line distance; without one the
    // writer prints no support infill anyway.
    if (! (pattern == EFillMethod::CROSS || pattern == EFillMethod::CROSS_3D) || line_distance <= 0)
    {
        return;
    }
    AABB3D total_box;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("anti_overhang_mesh"))
        {
            continue;
        }
        AABB3D box = mesh.bounding_box;
        const coord_t offset = mesh.getSettingBoolean("support_mesh") ? train.support_offset : mesh.getSettingInMicrons("support_offset");
        // An offset of 800 makes a box 10000 wide 11600 wide. A negative offset is ignored, which
        // leaves the box larger than needed but never too small. Height is unaffected.
        if (offset > 0)
        {
            box.min.x -= offset;
            box.min.y -= offset;
            box.max.x += offset;
            box.max.y += offset;
        }
        total_box.include(box.min);
        total_box.include(box.max);
    }
    const std::string image = train.getSettingString("cross_support_density_image");
    // Only whether it can be read matters here: never opened to find out, as a FIFO would wait for a writer.
    const bool image_readable = ! image.empty() && isRegularFile(image) && ::access(image.c_str(), R_OK) == 0;
    // The return matters: without it the provider built from the image would be replaced by the
    // plain one at the end.
    if (image_readable)
    {
        storage.support.cross_fill_provider = SierpinskiFillProvider::create(total_box, line_distance, train.support_line_width, image);
        return;
    }
    if (! image.empty())
    {
        // An unusable image is not fatal: after the message the provider is built without it. An
        // empty setting gets there without a message.
        logError("Cannot find density image '%s'.\n", image.c_str());
    }
    storage.support.cross_fill_provider = SierpinskiFillProvider::create(total_box, line_distance, train.support_line_width);
}

} // namespace plyra
