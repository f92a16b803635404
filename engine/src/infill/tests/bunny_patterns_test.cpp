// Whole-model check of the gyroid, honeycomb, cross, cross 3D and cubic subdivision patterns:
// on layers of a sliced real model (stl-models objects/bunny.bin.stl) every pattern stays inside its infill areas.
#include "testsupport/models.h"
#include "layers/fff_polygon_generator.h"
#include "infill/infill.h"
#include "infill/sierpinski_fill_provider.h"
#include "infill/sub_div_cube.h"
#include "storage/slice_data_storage.h"
#include "testsupport/layer_fixture.h"
#include "utils/time_keeper.h"
#include "geometry/polygon_utils.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace plyra::test
{
namespace
{

//! The first point of \p paths, sampled every 0.1 mm, that leaves \p grown; none when all stay inside.
bool leaves(const Polygons& grown, const Polygons& paths, bool closed, IntPoint& where)
{
    for (ConstPolygonRef path : paths)
    {
        // A closed path has one more segment than an open one, the one from its last point back to
        // the first: 4 points give 4 segments closed and 3 open. The empty path is handled apart
        // because size() - 1 on an unsigned 0 would wrap to a huge count.
        const size_t segments = closed ? path.size() : (path.empty() ? 0 : path.size() - 1);
        for (size_t i = 0; i < segments; ++i)
        {
            const IntPoint a = path[i];
            const IntPoint b = path[(i + 1) % path.size()];
            // The division truncates, so a 250 µm segment is cut into 2 steps of 125 µm. The
            // minimum of 1 keeps the division by steps defined for segments shorter than 100 µm,
            // whose two ends are then tested.
            const coord_t steps = std::max<coord_t>(1, vSize(b - a) / 100);
            for (coord_t step = 0; step <= steps; ++step)
            {
                where = a + (b - a) * step / steps;
                if (! grown.inside(where, true))
                {
                    // The offending point stays in where for the failure message; after a return
                    // of false it means nothing.
                    return true;
                }
            }
        }
    }
    return false;
}

// The model is sliced once with cubicsubdiv as its pattern, so that the mesh gets its octree; the
// resulting infill areas are then filled directly with each pattern through parameters built by
// hand.
TEST(SpaceFillingPatterns, StayInsideTheInfillAreasOfBunnyLayers)
{
    SlicingPrint print;
    setLayerSettings(print.group);
    const std::map<std::string, std::string> values = {
        { "layer_height", "0.3" },
        { "top_layers", "4" },
        { "bottom_layers", "3" },
        { "initial_bottom_layers", "3" },
        { "skin_outline_count", "1" },
        { "min_infill_area", "0" },
        { "infill_line_distance", "4" },
        { "infill_line_width", "0.4" },
        { "infill_pattern", "cubicsubdiv" },
        { "infill_offset_x", "0" },
        { "infill_offset_y", "0" },
        { "infill_angles", "[]" },
        { "sub_div_rad_add", "0.4" },
        { "machine_width", "300" },
        { "machine_depth", "300" },
        { "machine_height", "300" },
        { "infill_support_enabled", "false" },
        { "spaghetti_infill_enabled", "false" },
        { "gradual_infill_step_height", "1.5" },
        { "gradual_infill_steps", "0" },
        { "infill_sparse_thickness", "0.3" },
        { "magic_fuzzy_skin_enabled", "false" },
    };
    for (const auto& [key, value] : values)
    {
        print.group.setSetting(key, value);
    }
    if (! print.addStlModel("objects/bunny.bin.stl", 500.0)) // about 75 mm
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    FffPolygonGenerator generator(&print.group);
    generator.setLoopThreadCount(4);
    TimeKeeper time_keeper;
    print.group.extruders[0]->cacheSettings();
    SliceDataStorage storage(&print.group, nullptr);
    ASSERT_TRUE(generator.sliceMeshes(&print.group, time_keeper, storage));
    generator.processSlicedLayers(storage, time_keeper);

    ASSERT_FALSE(storage.meshes.empty());
    const SliceMeshStorage& mesh = storage.meshes[0];
    // The layer stage builds the octree for a cubic subdivision mesh.
    ASSERT_NE(mesh.subdiv_cube_root, nullptr);
    // One provider for the whole bounding box serves every call below; its 4000 and 400 agree with
    // the line_distance and infill_line_width set there.
    const std::unique_ptr<SierpinskiFillProvider> provider = SierpinskiFillProvider::create(mesh.bounding_box, 4000, 400);
    ASSERT_NE(provider, nullptr);

    const EFillMethod patterns[] = { EFillMethod::GYROID, EFillMethod::HONEYCOMB, EFillMethod::CROSS, EFillMethod::CROSS_3D, EFillMethod::CUBICSUBDIV };
    std::map<EFillMethod, size_t> paths_made;
    const size_t layer_count = mesh.layers.size();
    // Integer fractions of the layer count: 250 layers give 50, 125 and 200. All three stay below
    // the count whenever there is at least one layer.
    for (const size_t layer_nr : { layer_count / 5, layer_count / 2, layer_count * 4 / 5 })
    {
        const SliceLayer& layer = mesh.layers[layer_nr];
        for (const SliceLayerPart& part : layer.parts)
        {
            const Polygons& area = part.infill_area;
            if (area.empty())
            {
                continue;
            }
            // Simplification may move a line by its maximum deviation (25 µm).
            const Polygons grown = area.offset(30);
            for (const EFillMethod pattern : patterns)
            {
                for (const bool zig_zaggify : { false, true })
                {
                    // The traces name layer, pattern number and zig-zag flag in a failure; the
                    // checks below are EXPECTs, so one bad combination does not hide the others.
                    SCOPED_TRACE(layer_nr);
                    SCOPED_TRACE(static_cast<int>(pattern));
                    SCOPED_TRACE(zig_zaggify);
                    InfillParameters parameters;
                    parameters.pattern = pattern;
                    parameters.zig_zaggify = zig_zaggify;
                    parameters.outer_contour = area;
                    parameters.infill_line_width = 400;
                    parameters.line_distance = 4000;
                    parameters.z = layer.print_z;
                    parameters.max_resolution = 250;
                    // This is the 25 µm that the 30 µm growth of the area has to cover; a larger
                    // deviation here needs a larger offset there.
                    parameters.max_deviation = 25;
                    parameters.pocket_size = 2000;
                    Infill infill(parameters);
                    std::vector<VariableWidthLines> toolpaths;
                    Polygons polygons;
                    Polygons lines;
                    infill.generate(toolpaths, polygons, lines, mesh, provider.get(), &mesh);
                    paths_made[pattern] += polygons.size() + lines.size();
                    IntPoint where;
                    // The distance is measured to the ungrown area, so it includes the 30 µm
                    // margin: about 35 means some 5 µm too far.
                    EXPECT_FALSE(leaves(grown, lines, false, where)) << "a line leaves the area at " << where.X << "," << where.Y << " by " << vSize(PolygonUtils::findClosest(where, area).location - where);
                    EXPECT_FALSE(leaves(grown, polygons, true, where)) << "a polygon leaves the area at " << where.X << "," << where.Y;
                }
            }
        }
    }
    for (const EFillMethod pattern : patterns)
    {
        // An empty result passes leaves(), so a pattern that made no paths would go unnoticed
        // above. At least 11 paths are asked for, summed over layers, parts and both zig-zag
        // settings.
        EXPECT_GT(paths_made[pattern], 10u) << static_cast<int>(pattern);
    }
}

} // namespace
} // namespace plyra::test
