// TreeSupportTipGenerator and FakeRoofArea: where the branches of tree
// support start under the overhangs of one mesh, and the roofs above them.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"
#include "support/tree/tree_support_element.h"
#include "support/tree/tree_support_settings.h"
#include "utils/layer_index.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plyra
{

class SierpinskiFillProvider;
class SliceDataStorage;
class SliceMeshStorage;
class TreeModelVolumes;

//! A roof-like area printed as support with its own line distance (when real roofs are off).
struct FakeRoofArea
{
    Polygons area;
    coord_t line_distance; //!< microns
    bool fractional; //!< belongs to the fractional layer above the topmost roof layer

    FakeRoofArea(Polygons area, coord_t line_distance, bool fractional)
        : area(std::move(area))
        , line_distance(line_distance)
        , fractional(fractional)
    {
    }
};

struct IntPointHash
{
    size_t operator()(const IntPoint& point) const noexcept { return std::hash<coord_t>()(point.X) * 31 + std::hash<coord_t>()(point.Y); }
};

/*!
 * Turns the overhangs of one mesh into tips (new elements of layer_elements),
 * writes its support roofs into the support layers and hands out the areas
 * to print as ordinary support or as fake roofs. Made per mesh of a settings
 * group after the group's volumes are precalculated; generateTips is called
 * once.
 *
 * The per-layer work runs in parallel; what one layer adds to lower layers
 * (tips, roof-tip areas, dropped overhangs) is collected per layer and
 * applied in layer order afterwards, so which tip wins a grid cell never
 * depends on which thread came first.
 */
class TreeSupportTipGenerator
{
public:
    //! How a point of an overhang line can be supported; higher is better.
    enum class LineStatus : int
    {
        Unplaceable = 0, //!< nothing; never stored with a point
        ModelRest = 1, //!< rests on the model (outside the collision-only avoidance to the model)
        ModelRestGracious = 2, //!< rests on the model gracefully (outside the fast avoidance to the model)
        ModelRestGraciousSafe = 3, //!< the same with the hole-free avoidance to the model
        PlateRest = 4, //!< reaches the build plate (outside the fast avoidance)
        PlateRestSafe = 5, //!< the same with the hole-free avoidance
    };
    using PointStatus = std::pair<IntPoint, LineStatus>;
    using ClassifiedLine = std::vector<PointStatus>;
    using PointTest = std::function<bool(const PointStatus&)>;

    TreeSupportSettings config; //!< the mesh's, with the print z of every mesh layer
    TreeModelVolumes& volumes;
    bool fake_roof_enabled;
    double minimum_support_area; //!< mm²
    double minimum_roof_area; //!< mm²
    uint64_t support_roof_layers;
    coord_t tip_spacing;
    coord_t tip_line_distance;
    coord_t roof_line_distance;
    coord_t support_grow = 0;
    coord_t roof_grow;
    bool tips_make_roof; //!< a tip circle alone is larger than the smallest allowed roof
    bool limit_branch_reach;
    coord_t branch_reach_limit;
    uint64_t overhang_layer_delta; //!< the overhang of layer L + delta is supported from layer L
    bool xy_overrides;
    uint64_t max_drop_layers; //!< how far an unsupportable overhang may be carried down
    double tip_roof_area; //!< mm²
    coord_t min_tip_distance;
    /*!
     * Under a fake roof: the distance of the grid's tip lines and the
     * farthest two tips of one line lie apart (a tip stands on each crossing
     * of the grid). The tip layer still draws each line whole (a tip is
     * stretched toward its neighbours on its lines), so the fake roof's lines
     * bridge between tip lines, and the tip lines between the branches below,
     * no farther than ordinary support lines lie apart. Never below
     * min_tip_distance, nor above twice it.
     */
    coord_t fake_roof_tip_distance;
    /*!
     * False when a setting makes tip spacing undefined ("support_tree_top_rate"
     * of 0 or less); generateTips then places nothing.
     */
    bool usable = true;
    std::vector<std::unordered_set<IntPoint, IntPointHash>> inserted_tip_points; //!< per overhang layer: grid cells that hold a tip
    std::vector<Polygons> roof_areas; //!< per overhang layer
    std::vector<Polygons> roof_top_areas; //!< per overhang layer: the topmost roof layer under its overhang
    std::vector<Polygons> tip_roof_areas; //!< per overhang layer: roofs made by tips

    TreeSupportTipGenerator(const SliceMeshStorage& mesh, TreeModelVolumes& volumes);

    /*!
     * Places the tips of the mesh into layer_elements (which owns them from
     * then on), writes its roofs into the storage's support layers, and adds
     * roof parts too narrow for roof lines to additional_support_areas and
     * fake roofs to placed_line_areas.
     */
    void generateTips(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<ElementSet>& layer_elements, std::vector<Polygons>& additional_support_areas,
                      std::vector<std::vector<FakeRoofArea>>& placed_line_areas);

    //! Fills roof_areas and roof_top_areas.
    void calculateRoofAreas(const SliceMeshStorage& mesh);

    //! Adds to result the overhang areas that no safe outset reaches, carried down while they stay in the collision.
    void dropOverhangAreas(const SliceMeshStorage& mesh, std::vector<Polygons>& result, bool roof);

    /*!
     * Per non-empty polyline one polyline of points spaced distance apart
     * along it, at least min_points of them where they fit; with
     * enforce_distance no two points of a line lie closer than the spacing.
     */
    Polygons placePointsAlongLines(const Polygons& polylines, coord_t distance, size_t min_points, bool enforce_distance) const;

    /*!
     * Per non-empty polyline its two ends, every point where another of the
     * polylines crosses it (the same point on both), and points spread evenly
     * between those, no two neighbours farther apart along the line than
     * max_distance (and a few microns); a line shorter than twice short_line
     * gets one point half way along it.
     */
    static Polygons spreadPointsAlongLines(const Polygons& polylines, coord_t max_distance, coord_t short_line);

    //! Every point with the best support it can get on the layer; runs of points that get none are cut out.
    std::vector<ClassifiedLine> classifyLinePoints(Polygons polylines, LayerIndex layer) const;

    //! The points of every line as a polyline, statuses dropped.
    static Polygons linesToPolylines(std::vector<ClassifiedLine> lines);

    //! The runs of points for which the test holds, then those for which it does not.
    static std::pair<std::vector<ClassifiedLine>, std::vector<ClassifiedLine>> splitByStatus(std::vector<ClassifiedLine> lines, const PointTest& test);

    //! Whether a point of the layer can still be supported one layer lower.
    PointTest getEvaluatePointForNextLayerFunction(const SliceDataStorage& storage, LayerIndex layer) const;

    // The steps of generateTips, in the order it takes them.

    //! A tip that one layer's placement asks for, made once all layers are done.
    struct TipRequest
    {
        int32_t layer;
        PointStatus point;
        uint64_t dont_move_until;
        bool roof;
        bool skip_ovalisation;
        std::vector<IntPoint> ovalisation_targets;
    };

    //! What one layer's placement adds, in the order it was asked for.
    struct LayerAdditions
    {
        std::vector<TipRequest> tips;
        std::vector<std::pair<int32_t, Polygons>> tip_roofs; //!< circles for tip_roof_areas
        std::vector<std::pair<int32_t, Polygons>> roof_tops; //!< circles for roof_top_areas
    };

    /*!
     * Asks for a tip at the point on the layer; nothing when the point's
     * support needs the model and support may not rest on it.
     */
    void insertTip(LayerAdditions& additions, const PointStatus& point, LayerIndex layer, uint64_t dont_move_until, bool roof, bool skip_ovalisation,
                   std::vector<IntPoint> ovalisation_targets);

    /*!
     * Makes the requested tips (the first one per grid cell and layer wins)
     * and adds the roof-tip areas, layer by layer in order.
     */
    void applyAdditions(std::vector<LayerAdditions>& additions, std::vector<ElementSet>& new_tips);

    //! Removes the new tips of a layer that stand on a roof or carry a roof nobody needs.
    void removeUselessAddedPoints(std::vector<ElementSet>& new_tips, const SliceDataStorage& storage, const std::vector<Polygons>& additional_support_areas, LayerIndex layer);

private:
    //! The settings of the storage's first mesh, read by the roof test of roof tips; null without meshes.
    std::unique_ptr<TreeSupportSettings> first_mesh_config;
    const SierpinskiFillProvider* cross_fill_provider = nullptr;

    //! The tip circle of a point: the base circle scaled to the tip radius.
    Polygon tipCircle(const IntPoint& point) const;

    //! The tip lines of an area: support (or roof) lines at the tip line distance.
    Polygons generateTipLines(const Polygons& area, bool roof, LayerIndex layer) const;

    //! The avoidance a tip on the layer must stay out of.
    const Polygons& tipAvoidance(LayerIndex layer) const;

    void addLinesAsInfluenceAreas(LayerAdditions& additions, const SliceDataStorage& storage, std::vector<ClassifiedLine> lines, uint64_t roof_tip_layers, LayerIndex insert_layer,
                                  bool supports_roof, uint64_t dont_move_until, bool connect_points);

    //! Height (microns) over which the overhangs above a layer are gathered when judging a piece of it against the minimum support area.
    static constexpr coord_t gather_height = 1000;
    //! The layers in gather_height (at least 1); pieces kept by their gathered overhang get tips on every so many layers.
    size_t gatheredLayers() const;
    /*!
     * The overhang of \p overhang_layer with the full overhangs of the layers
     * up to gather_height above it, joined, without the parts smaller than the
     * minimum support area.
     */
    Polygons gatheredOverhang(const SliceMeshStorage& mesh, size_t overhang_layer) const;

    //! The tips of one layer (the overhang at layer + overhang_layer_delta and the roofs ending above it).
    void placeTipsOfLayer(LayerAdditions& additions, const SliceDataStorage& storage, const SliceMeshStorage& mesh, LayerIndex layer);

    //! The roof output of one layer into the storage and the lists.
    void writeRoofOfLayer(SliceDataStorage& storage, LayerIndex layer, std::vector<Polygons>& additional_support_areas, std::vector<std::vector<FakeRoofArea>>& placed_line_areas);
};

} // namespace plyra
