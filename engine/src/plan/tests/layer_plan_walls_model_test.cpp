// Walls of a real model's layer in a layer plan: order, seams and arcs (stl-models: objects/bunny.bin.stl).
#include "testsupport/models.h"
#include "layers/fff_polygon_generator.h"
#include "plan/arc_fitting.h"
#include "order/inset_order_optimizer.h"
#include "plan/layer_plan.h"
#include "testsupport/layer_plan_fixture.h"
#include "testsupport/wall_settings.h"
#include "utils/time_keeper.h"
#include "walls/walls_computation.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace plyra::test
{
namespace
{

using LayerPlanWallsModelTest = LayerPlanFixture;

//! The wall lists of every part of one middle layer of the bunny (about 45 mm tall), or none without the models.
std::vector<std::vector<VariableWidthLines>> bunnyLayerWalls()
{
    WallPrint print;
    // The scale turns the model's millimetres into microns and shrinks it to 30 percent. If the
    // model cannot be added, the empty result tells the caller to report missing models.
    if (! print.print.addStlModel("objects/bunny.bin.stl", 1000.0 * 0.3))
    {
        return {};
    }
    setWallSettings(print.print.group.meshes.back());
    print.print.group.finalize();
    FffPolygonGenerator generator(&print.print.group);
    TimeKeeper time_keeper;
    SliceDataStorage storage(&print.print.group, nullptr);
    if (! generator.sliceMeshes(&print.print.group, time_keeper, storage) || storage.meshes.empty())
    {
        return {};
    }
    SliceMeshStorage& mesh = storage.meshes.back();
    mesh.cacheSettings();
    // Integer division picks a layer a third of the way up: with 150 layers it is number 50. The
    // mesh needs at least one layer for the index to be in range.
    const int layer_nr = static_cast<int>(mesh.layers.size()) / 3;
    SliceLayer& layer = mesh.layers[layer_nr];
    // The parts hold their wall toolpaths after this call, so it has to come before the loop that
    // collects them.
    WallsComputation(layer_nr).generateWalls(storage, mesh, layer);
    std::vector<std::vector<VariableWidthLines>> result;
    for (const SliceLayerPart& part : layer.parts)
    {
        // The toolpaths are copied because the storage that owns them is local and gone once the
        // function returns.
        result.push_back(part.wall_toolpaths);
    }
    return result;
}

TEST_F(LayerPlanWallsModelTest, BunnyLayerWallsArePlannedOutsideInFromTheirSeamsWithArcs)
{
    std::vector<std::vector<VariableWidthLines>> parts = bunnyLayerWalls();
    if (parts.empty())
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    // These values keep the walls on their plain configurations. A scarf seam in particular would
    // start a loop some way off its seam junction, and the count of travels to seams further down
    // would no longer match.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
             { "optimize_wall_printing_order", "false" }, { "inset_direction", "outside_in" }, { "material_alternate_walls", "false" },
             { "filament_scarf_seam_type", "none" }, { "bridge_wall_min_length", "5" }, { "bridge_wall_coast", "0" }, { "small_feature_max_length", "0" },
             { "small_feature_max_length_level_1", "0" }, { "small_feature_max_length_level_2", "0" }, { "small_inner_wall_area", "0" },
             { "wall_overhang_speed_factor_0", "100" }, { "wall_overhang_speed_factor_1", "100" }, { "wall_overhang_speed_factor_2", "100" },
             { "wall_overhang_fan_speed_0", "0" }, { "wall_overhang_fan_speed_1", "0" }, { "wall_overhang_fan_speed_2", "0" } })
    {
        meshgroup.setSetting(key, value);
    }
    setWallSettings(meshgroup);
    auto plan = makePlan(1, ECombingMode::OFF);
    // The checks below recognise a path's kind by the address of its configuration, so this has to
    // be a reference into the plan and not a copy.
    const MeshPathConfigs& configs = plan->configs_storage.mesh_configs[0];

    size_t closed_lines = 0;
    for (std::vector<VariableWidthLines>& walls : parts)
    {
        // Seams as the writer's seam pass leaves them: a fixed junction of every closed line.
        for (VariableWidthLines& lines : walls)
        {
            for (ExtrusionLine& line : lines)
            {
                if (line.is_closed && ! line.empty())
                {
                    // Half the size is a valid index for any line that is not empty: 8 junctions
                    // give 4, a single one gives 0. The lines are changed in place, and the seam
                    // positions are read from them again after planning.
                    line.seam_index = static_cast<int>(line.size() / 2);
                    ++closed_lines;
                }
            }
        }
        // The paths of all parts go into one extruder plan. Starting the check at this index keeps
        // an inner wall of an earlier part from counting against the outer walls of this one.
        const size_t first_path = plan->extruder_plans.back().paths.size();
        InsetOrderOptimizer optimizer(nullptr, *storage, *plan, meshgroup, 0, 0, configs.outer_wall_config, configs.inner_wall_config, configs.bridge_outer_wall_config,
                                      configs.bridge_inner_wall_config, false, 0, 0, 0, 0, ZSeamConfig(), walls, SkinPositionType::OTHER);
        EXPECT_EQ(optimizer.addToLayer(), ! walls.empty());

        // Outside in: once an inner wall was printed, no outer wall of this part follows.
        bool inner_seen = false;
        const std::vector<GCodePath>& paths = plan->extruder_plans.back().paths;
        for (size_t i = first_path; i < paths.size(); ++i)
        {
            inner_seen = inner_seen || paths[i].config == &configs.inner_wall_config;
            EXPECT_FALSE(inner_seen && paths[i].config == &configs.outer_wall_config) << "path " << i;
        }
    }
    // Without a closed line the comparison of travels with closed lines would hold as 0 equals 0
    // and prove nothing.
    ASSERT_GT(closed_lines, 0u);

    // Every closed line starts at its seam: the travel before it ends at the seam junction.
    std::vector<IntPoint> seams;
    for (const std::vector<VariableWidthLines>& walls : parts)
    {
        for (const VariableWidthLines& lines : walls)
        {
            for (const ExtrusionLine& line : lines)
            {
                if (line.is_closed && ! line.empty())
                {
                    seams.push_back(line[line.seam_index].p);
                }
            }
        }
    }
    size_t travels_to_seams = 0;
    const std::vector<GCodePath>& paths = plan->extruder_plans.back().paths;
    for (const GCodePath& path : paths)
    {
        if (path.isTravelPath() && path.between_walls && std::find(seams.begin(), seams.end(), path.points.back()) != seams.end())
        {
            ++travels_to_seams;
        }
    }
    // A line begun away from its seam lowers the count, and a second travel to a seam raises it.
    EXPECT_EQ(travels_to_seams, closed_lines);

    // Arcs where enabled: the curved outer walls fit arcs, and every arc ends on a point of its path.
    size_t paths_with_arcs = 0;
    // Fitting needs the point where a path starts, which is the last point of the path before it,
    // so the loop begins at 1. A predecessor without points gives the origin instead.
    for (size_t i = 1; i < paths.size(); ++i)
    {
        GCodePath& path = plan->extruder_plans.back().paths[i];
        if (! isArcFittingCandidate(path))
        {
            continue;
        }
        path.fitArcs(&paths[i - 1], paths[i - 1].points.empty() ? IntPoint(0, 0) : paths[i - 1].points.back(), 25, 1000000, 0.05);
        if (path.has_fitted_segments)
        {
            ++paths_with_arcs;
            for (const FittedSegment& segment : path.fitted_segments)
            {
                if (segment.is_arc)
                {
                    // The range is asserted first because the next check indexes the path's points
                    // with the segment's end.
                    ASSERT_LT(segment.end_index, path.points.size());
                    EXPECT_EQ(segment.end_point, path.points[segment.end_index]);
                }
            }
            EXPECT_EQ(path.fitted_segments.back().end_index, path.points.size() - 1) << "the list reaches the path's end";
        }
    }
    EXPECT_GT(paths_with_arcs, 0u);
}

} // namespace
} // namespace plyra::test
