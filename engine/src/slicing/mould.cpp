// Moulds: meshes printed as a shell around the model, sloping outward
// toward the bottom and optionally closed over the top.
#include "slicing/mould.h"

#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "slicing/slicer.h"
#include "utils/checked_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace plyra
{

namespace
{

int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! The settings of one mould mesh, read once.
struct MouldSettings
{
    int width = 0; //!< mold_width, microns
    double angle = 90.0; //!< mold_angle, degrees
    int inset = 0; //!< how far the outside moves in per layer upward, microns
    int roof_layers = 0;
    int line_width = 0; //!< wall_line_width_0, microns
    int line_width_layer_0 = 0; //!< scaled by the outer wall train's initial layer factor
};

} // namespace

void buildMoulds(SliceDataStorage& storage, std::vector<Slicer*>& slicers, int layer_height)
{
    std::vector<bool> has_mould(slicers.size(), false);
    bool any_mould = false;
    for (size_t mesh_idx = 0; mesh_idx < slicers.size(); ++mesh_idx)
    {
        Mesh& mesh = *slicers[mesh_idx]->mesh;
        if (mesh.getSettingBoolean("mold_enabled"))
        {
            has_mould[mesh_idx] = true;
            any_mould = true;
            mesh.expandXY(clampToInt(mesh.getSettingInMicrons("mold_width")));
        }
    }
    if (! any_mould)
    {
        return;
    }

    std::vector<MouldSettings> settings(slicers.size());
    size_t layer_count = 0;
    for (size_t mesh_idx = 0; mesh_idx < slicers.size(); ++mesh_idx)
    {
        layer_count = std::max(layer_count, slicers[mesh_idx]->layers.size());
        if (! has_mould[mesh_idx])
        {
            continue;
        }
        const Mesh& mesh = *slicers[mesh_idx]->mesh;
        MouldSettings& mould = settings[mesh_idx];
        mould.width = clampToInt(mesh.getSettingInMicrons("mold_width"));
        mould.angle = mesh.getSettingAsNumber("mold_angle");
        // tan approaches infinity near 90°: the inset is held at the 32-bit
        // range instead of overflowing (a vertical outside is the 90° road).
        const double inset = std::tan(mould.angle * M_PI / 180.0) * layer_height;
        mould.inset = truncateOr<int>(inset, inset > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min());
        mould.roof_layers = layer_height > 0 ? clampToInt(mesh.getSettingInMicrons("mold_roof_height") / layer_height) : 0;
        const coord_t line_width = mesh.getSettingInMicrons("wall_line_width_0");
        mould.line_width = clampToInt(line_width);
        const ExtruderTrain& outer_wall_train = storage.meshgroup->getExtruderTrain(mesh.getSettingAsExtruderNr("wall_0_extruder_nr"));
        const double factor = outer_wall_train.getSettingAsRatio("initial_layer_line_width_factor");
        mould.line_width_layer_0 = truncateOr<int>(static_cast<double>(line_width) * factor, mould.line_width);
    }

    std::vector<Polygons> mould_outline_above(slicers.size());
    for (size_t layer_nr = layer_count; layer_nr-- > 0;)
    {
        Polygons all_models;
        for (size_t mesh_idx = 0; mesh_idx < slicers.size(); ++mesh_idx)
        {
            Slicer& slicer = *slicers[mesh_idx];
            if (! has_mould[mesh_idx] || slicer.layers.size() <= layer_nr)
            {
                continue;
            }
            const MouldSettings& mould = settings[mesh_idx];
            SlicerLayer& layer = slicer.layers[layer_nr];
            const int line_width = layer_nr == 0 ? mould.line_width_layer_0 : mould.line_width;

            const Polygons model = layer.polygons.unionPolygons(layer.open_polylines.offsetPolylines(line_width / 2));
            layer.open_polylines.clear();
            all_models.add(model);

            if (mould.angle >= 90.0)
            {
                layer.polygons = model.offset(mould.width, ClipperLib::jtRound);
            }
            else
            {
                const Polygons sloped = mould_outline_above[mesh_idx].offset(-mould.inset, ClipperLib::jtMiter, 1.2);
                layer.polygons = sloped.unionPolygons(model.offset(mould.width, ClipperLib::jtRound));
            }

            if (mould.roof_layers != 0 && layer_nr > 0)
            {
                // The section roof-layers lower is not processed yet: the plain
                // model. A negative roof height would point above the layer
                // (already a mould, or past the top); it adds no lid.
                const int64_t lower_layer = std::max<int64_t>(0, int64_t(layer_nr) - mould.roof_layers);
                if (lower_layer <= int64_t(layer_nr))
                {
                    layer.polygons = layer.polygons.unionPolygons(slicer.layers[lower_layer].polygons.offset(mould.width, ClipperLib::jtRound));
                }
            }
            mould_outline_above[mesh_idx] = layer.polygons;
        }

        all_models = all_models.unionPolygons();
        for (size_t mesh_idx = 0; mesh_idx < slicers.size(); ++mesh_idx)
        {
            if (has_mould[mesh_idx] && slicers[mesh_idx]->layers.size() > layer_nr)
            {
                Polygons& polygons = slicers[mesh_idx]->layers[layer_nr].polygons;
                polygons = polygons.difference(all_models);
            }
        }
    }
}

} // namespace plyra
