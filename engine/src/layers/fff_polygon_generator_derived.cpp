// FffPolygonGenerator: mesh post-processing (infill support, gradual infill, octree, cross-fill provider, combined layers, fuzzy skin).
#include "layers/fff_polygon_generator.h"

#include "infill/sierpinski_fill_provider.h"
#include "infill/spaghetti_infill.h"
#include "infill/sub_div_cube.h"
#include "layers/skin_infill_area_computation.h"
#include "plan/path_config_storage.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/regular_file.h"

#include <algorithm>

#include <unistd.h>

namespace plyra
{

// Turns a mesh whose walls, skins and infill areas are already known into one ready for path
// planning. Infill support comes first; then either spaghetti infill or the regular chain runs:
// gradual areas, a lookup structure for patterns that need one, and the merging of thin infill
// layers into thicker ones. Results are stored in the mesh itself. Fuzzy skin comes last and
// applies with either kind of infill.
void FffPolygonGenerator::processDerivedFeatures(SliceMeshStorage& mesh)
{
    if (mesh.getSettingBoolean("infill_support_enabled"))
    {
        SkinInfillAreaComputation::buildInfillSupport(mesh);
    }

    if (mesh.getSettingBoolean("spaghetti_infill_enabled"))
    {
        SpaghettiInfill::generateSpaghettiInfill(mesh);
    }
    else
    {
        SkinInfillAreaComputation::buildGradualInfillAreas(mesh, mesh.getSettingInMicrons("gradual_infill_step_height"), mesh.getSettingAsCount("gradual_infill_steps"));

        const coord_t infill_line_distance = mesh.getSettingInMicrons("infill_line_distance");
        const EFillMethod infill_pattern = mesh.getSettingAsFillMethod("infill_pattern");
        if (infill_line_distance > 0 && infill_pattern == EFillMethod::CUBICSUBDIV)
        {
            // The octree is centred on the middle of the bounding box, shifted by the infill
            // offsets: a box from 0 to 100000 in X with an offset of 5000 gives 55000.
            const IntPoint centre((mesh.bounding_box.min.x + mesh.bounding_box.max.x) / 2 + mesh.getSettingInMicrons("infill_offset_x"),
                                  (mesh.bounding_box.min.y + mesh.bounding_box.max.y) / 2 + mesh.getSettingInMicrons("infill_offset_y"));
            SubDivCube::precomputeOctree(mesh, centre);
        }

        if (infill_line_distance > 0 && (infill_pattern == EFillMethod::CROSS || infill_pattern == EFillMethod::CROSS_3D))
        {
            const coord_t infill_line_width = mesh.getSettingInMicrons("infill_line_width");
            const std::string image = mesh.getSettingString("cross_infill_density_image");
            // Never opened to find out: a FIFO would wait for a writer.
            const bool image_opens = ! image.empty() && isRegularFile(image) && ::access(image.c_str(), R_OK) == 0;
            if (image_opens)
            {
                mesh.cross_fill_provider = SierpinskiFillProvider::create(mesh.bounding_box, infill_line_distance, infill_line_width, image);
            }
            else
            {
                // An empty name or a single space means no image was asked for, so the plain
                // provider below is built without an error.
                if (! image.empty() && image != " ")
                {
                    logError("Cannot find density image '%s'.", image.c_str());
                }
                mesh.cross_fill_provider = SierpinskiFillProvider::create(mesh.bounding_box, infill_line_distance, infill_line_width);
            }
        }

        // At least 1 micron, because the value is a divisor two lines down.
        const coord_t layer_height = std::max<coord_t>(1, getSettingInMicrons("layer_height"));
        const coord_t sparse_thickness = mesh.getSettingInMicrons("infill_sparse_thickness");
        // Rounds to the nearest whole number of layers: with 100 micron layers, 250 gives (250 +
        // 50) / 100 = 3 and 240 gives 2.
        coord_t combine_amount = (sparse_thickness + layer_height / 2) / layer_height;
        if (combine_amount < 2)
        {
            // A sparse thickness of zero rounds to 0 layers; 1 means that nothing is combined.
            combine_amount = 1;
        }
        // Each combined depth prints with a path configuration of its own;
        // there are only so many, and infill deeper than that would be dropped.
        const coord_t most = static_cast<coord_t>(MAX_INFILL_COMBINE);
        // The warning is skipped when the line distance is zero, as the mesh then has no sparse
        // infill of its own to be cut short.
        if (combine_amount > most && mesh.getSettingInMicrons("infill_line_distance") > 0)
        {
            logWarning("The setting infill_sparse_thickness of mesh %d is %s, %lld layers of %.3f mm; at most %lld layers of infill are combined, so the infill "
                       "is printed %.3f mm thick.\n",
                       mesh.mesh_idx, mesh.getSettingString("infill_sparse_thickness").c_str(), static_cast<long long>(combine_amount), layer_height / 1000.0,
                       static_cast<long long>(most), static_cast<double>(most * layer_height) / 1000.0);
        }
        // The cap is applied here whether or not the warning was logged.
        SkinInfillAreaComputation::combineSparseInfillLayers(mesh, static_cast<int>(std::min(combine_amount, most)));
    }

    if (mesh.getSettingBoolean("magic_fuzzy_skin_enabled"))
    {
        applyFuzzySkin(mesh);
    }
}

} // namespace plyra
