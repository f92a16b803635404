// FffGcodeWriter: turns the slice storage of a mesh group into layer plans
// and G-code, with its start code, per-print orders and finishing step.
#pragma once

#include "export/cooling_settings.h"
#include "export/gcode_export.h"
#include "plan/layer_plan_buffer.h"
#include "settings/enums.h"
#include "settings/max_extruders.h"
#include "settings/settings_base.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"
#include "utils/time_keeper.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace plyra
{

class ExtruderTrain;
class FffProcessor;
class LayerPlan;
class MeshPathConfigs;
class SkinPart;
class SliceDataStorage;
class SliceLayerPart;
class SliceMeshStorage;
struct ExtrusionLine;
struct GCodePathConfig;

/*!
 * The cyclic order in which a tour visits \p points: the first three in the
 * given order, then every further point inserted where it lengthens the tour
 * least (ties go to the pair tried first: last-to-first, then in order).
 * Returns indices into \p points.
 */
std::vector<size_t> buildInsertionTour(const std::vector<IntPoint>& points);

/*!
 * The G-code writer of a slice. Its settings come from its parent (the
 * processor, or the mesh group while one is written). It owns the G-code
 * exporter whose output stream the library entry points at the host's
 * stream.
 *
 * Threads: writeGCode runs on the caller's thread except for planLayer,
 * which runs for different layers on the pool threads at once and only reads
 * the storage and the writer's lists. Everything that writes into the
 * exporter runs on one thread at a time, in layer order.
 */
class FffGcodeWriter : public SettingsMessenger, NoCopy
{
public:
    //! Result of the seam corner searches: whether a corner was found, its vertex and its turn angle in degrees.
    struct SeamCorner
    {
        bool found = false;
        int vertex_idx = -1;
        double turn_angle = 0.0;
    };

    //! A produced layer: the plan and its layer number.
    using ProducedLayer = std::pair<std::unique_ptr<LayerPlan>, int>;

    //! How the layers of a mesh group travel from planning to the buffer.
    enum class LayerHandOff
    {
        OrderedConsumer, //!< planned in parallel on the thread pool, consumed in layer order (the library)
        LayerThreader, //!< planned and consumed by one thread, step by step (the command-line build)
    };

    //! The comment that ends the G-code (without the ';').
    static constexpr const char* end_comment = "End of Gcode";

    coord_t highest_model_top = 0; //!< largest model top (microns) of the mesh groups written so far
    GCodeExport exporter; //!< before plan_buffer, which refers to it
    LayerPlanBuffer plan_buffer; //!< receives every finished layer plan
    std::vector<std::vector<int>> raft_extruder_orders; //!< order of layer n < 0 at (size + n)
    std::vector<std::vector<int>> layer_extruder_orders; //!< order of layer n >= 0 at n
    std::vector<std::vector<size_t>> mesh_orders; //!< per extruder, the meshes it prints in planning order
    int extruder_prime_layers[MAX_EXTRUDERS]; //!< per extruder, the layer of its prime blob; INT_MAX: never
    std::vector<CoolingSettings> cooling_settings; //!< per extruder, for the mesh group being written
    std::vector<bool> extruders_in_use; //!< the storage's used extruders, for finalize
    FffProcessor* processor; //!< the owner; null for a writer made without one (tests)

    //! The writer of \p processor, which is its settings parent and whose mesh-group counter it reads.
    explicit FffGcodeWriter(FffProcessor* processor);
    //! A writer without a processor (its mesh-group counter reads as 0), under \p parent.
    explicit FffGcodeWriter(SettingsBaseVirtual* parent);
    ~FffGcodeWriter() override;

    //! Where G-code goes: standard output until the library entry gives the host's stream.
    void setOutputStream(std::ostream* stream);
    std::ostream* getOutputStream() const;

    /*!
     * Chooses the layer hand-off; \p max_active_layers bounds the plans in
     * flight of the layer threader (at least 1).
     */
    void setLayerHandOff(LayerHandOff hand_off, int max_active_layers = 30);

    //! Writes every layer of one mesh group (start code, orders, raft, layers in order, final retraction).
    void writeGCode(SliceDataStorage& storage, TimeKeeper& time_keeper);

    /*!
     * Completes the file after the last mesh group: end code, heaters off,
     * the closing comment, and the header at the start rewritten with the
     * final statistics. Writes a header block first when nothing was written
     * before (no mesh group), so the rewrite never lands on the body.
     */
    void finalize();

    //! Whether a header block was written at the start of the output, for finalize to rewrite in place.
    bool headerBlockWritten() const { return header_written; }
    /*!
     * Records that another writer (wire printing) wrote the header block at
     * the start of the output, and which extruders it printed with, for the
     * final header.
     */
    void markHeaderBlockWritten(const std::vector<bool>& used);

    // ---- Start code ----

    //! The beginning of the file: header block, homing, temperatures, print mode, start code.
    void writeStartCode(SliceDataStorage& storage, int start_extruder);

    //! Moves clear of the previous mesh group before the next one.
    void writeNextMeshGroupCode(SliceDataStorage& storage);

    /*!
     * The bed temperature \p key ("material_bed_temperature_layer_0" or
     * "material_bed_temperature") of the outer wall's extruder, where a
     * chamber-limited bed stays at most 10 degrees below the chamber.
     */
    double bedTemperature(const SliceDataStorage& storage, const char* key) const;

    // ---- Per-print settings and orders ----

    int chooseStartExtruder(const SliceDataStorage& storage) const;
    void readCoolingSettings(SliceDataStorage& storage);
    void readCoastingSettings(SliceDataStorage& storage);
    void readRetractionSettings(SliceDataStorage& storage);
    void fillInfillAndSkinAngles(SliceMeshStorage& mesh);
    void fillSupportAngles(SliceDataStorage& storage);
    std::vector<int> supportInterfaceAngles(const SliceDataStorage& storage, const ExtruderTrain& train, const std::string& angles_key, EFillMethod pattern, const std::string& height_key) const;
    void computeExtruderOrders(const SliceDataStorage& storage);
    std::vector<int> layerExtruderOrder(const SliceDataStorage& storage, int start_extruder, int layer_nr) const;
    std::vector<size_t> computeMeshOrder(const SliceDataStorage& storage, int extruder_nr) const;

    // ---- Layer planning frame ----

    //! Plans one layer; the caller owns the plan until the buffer takes it.
    ProducedLayer planLayer(const SliceDataStorage& storage, int layer_nr, int total_layers);
    void planSkirtBrim(const SliceDataStorage& storage, LayerPlan& plan, int extruder_nr);
    void planDraftShield(const SliceDataStorage& storage, LayerPlan& plan);
    void planMeshLayerSurfaceMode(const SliceDataStorage& storage, const SliceMeshStorage& mesh, size_t mesh_idx, const MeshPathConfigs& mesh_config, LayerPlan& plan);
    void planMeshOpenPolylines(const SliceMeshStorage& mesh, size_t mesh_idx, const MeshPathConfigs& mesh_config, LayerPlan& plan);

    //! Plans the raft below the model on the calling thread and hands each layer to the buffer.
    void planRaftLayers(const SliceDataStorage& storage);
    //! The number of raft layers planRaftLayers hands to the buffer (its filler layers not included).
    static int raftLayerCount(const SliceDataStorage& storage);

    //! Reverses the support infill paths of staggered zig-zag support layers.
    void staggerZigzagSupport(SliceDataStorage& storage);

    // ---- Extruder switch ----

    void setExtruderAddPrime(const SliceDataStorage& storage, LayerPlan& plan, int extruder_nr);
    void setExtruderAddPrimeSecondTower(const SliceDataStorage& storage, LayerPlan& plan, int extruder_nr);
    void setExtruderAddPrimeByTowerType(const SliceDataStorage& storage, LayerPlan& plan, int extruder_nr);
    void addPrimeTower(const SliceDataStorage& storage, LayerPlan& plan, int prev_extruder);

    // ---- Support planners ----

    //! Once before the layers: names every support line distance of 0 or less whose areas would get no infill.
    void warnAboutSupportWithoutLineDistance(const SliceDataStorage& storage) const;
    bool planSupportInfill(const SliceDataStorage& storage, LayerPlan& plan);
    bool planSupportRoof(const SliceDataStorage& storage, LayerPlan& plan);
    bool planSupportRoofSkin(const SliceDataStorage& storage, LayerPlan& plan);
    bool planSupportBottom(const SliceDataStorage& storage, LayerPlan& plan);
    bool planSupportBottomSkin(const SliceDataStorage& storage, LayerPlan& plan);
    //! The four interface pieces share one planner.
    enum class SupportInterfacePiece
    {
        Roof,
        RoofSkin,
        Bottom,
        BottomSkin,
    };
    bool planSupportInterface(const SliceDataStorage& storage, LayerPlan& plan, SupportInterfacePiece piece);
    //! Support walls with the piece's configuration; whether any line was added.
    bool addSupportWalls(const SliceDataStorage& storage, LayerPlan& plan, const ExtruderTrain& train, int extruder_nr, const GCodePathConfig& config, const std::vector<std::vector<ExtrusionLine>>& walls);
    //! The angle of a layer from a list used cyclically (negative layers count back from the end); 0 for an empty list.
    static int angleForLayer(const std::vector<int>& angles, int layer_nr);
    int supportSkinDefaultAngle(const SliceDataStorage& storage, EFillMethod pattern, const std::string& height_key, int layer_nr) const;

    // ---- Mesh planners: seams, mesh layers, walls, infill and skin of a layer part ----
    // (bodies in fff_gcode_writer_mesh*.cpp)

    //! The spiral seam pass over all layers (sizes the storage's per-layer spiral lists).
    void findSpiralSeams(SliceDataStorage& storage, int total_layers);
    int findLayerSeamsForSpiralize(const SliceDataStorage& storage, const SliceMeshStorage& mesh, int layer_nr, int last_layer_nr);
    void precomputeWallSeams(SliceMeshStorage& mesh);
    void alignZSeams(SliceMeshStorage& mesh);
    SeamCorner findCornerNearSeam(const ExtrusionLine& line, int seam_idx, coord_t line_length, coord_t wall_width) const;
    SeamCorner findCornerNearProjection(const ExtrusionLine& line, coord_t line_length, coord_t wall_width, const IntPoint& projected, int vertex_1, int vertex_2, int seam_idx) const;
    IntPoint pointAlongWall(const ExtrusionLine& line, int vertex_idx, coord_t distance) const;

    void planMeshLayer(const SliceDataStorage& storage, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, LayerPlan& plan);
    bool planMeshPart(const SliceDataStorage& storage, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part, LayerPlan& plan);

    bool planPartWalls(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part);
    void planSpiralWallSlice(const SliceDataStorage& storage, LayerPlan& plan, const GCodePathConfig& outer_wall_config, const SliceLayerPart& part, const SliceMeshStorage& mesh, size_t mesh_idx);

    bool planPartInfill(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part);
    bool planCombinedLayerInfill(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part);
    bool planLayerInfill(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part);
    bool computeSkinEdgeSupport(const LayerPlan& plan, const SliceMeshStorage& mesh, const SliceLayerPart& part, coord_t line_width, Polygons& skin_edge_support, Polygons& remaining_infill) const;

    bool planPartSkins(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part);
    bool planSkinPart(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SkinPart& skin_part);
    void planTopBottomSkin(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SkinPart& skin_part, bool& added);
    void planSkinArea(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, const MeshPathConfigs& mesh_config, size_t mesh_idx, int extruder_nr, const Polygons& area, const GCodePathConfig& config,
                      EFillMethod pattern, double angle, coord_t skin_overlap, double skin_density, bool monotonic, bool& added, int area_kind);
    std::optional<IntPoint> skinLineStartPoint(const Polygons& area, double angle, const IntPoint& current_position) const;

    // ---- End of the mesh planners ----

private:
    //! The statistics that both header blocks carry.
    struct HeaderStatistics
    {
        std::vector<bool> used;
        double print_time = 0.0;
        std::vector<double> materials;
        std::vector<double> weights;
        std::vector<std::string> names;
        std::vector<std::string> keys;
    };

    //! Statistics for \p extruder_count extruders from the exporter's totals and \p used.
    HeaderStatistics collectHeaderStatistics(const std::vector<bool>& used, size_t extruder_count) const;
    //! One warning when what was extruded reaches outside the machine's volume.
    void warnWhenPrintLeavesMachine() const;

    //! "machine_extruder_count" limited to the extruder slots that exist.
    static int extruderSlotCount(const SettingsBaseVirtual& settings);

    //! The processor's mesh-group counter (0 without a processor).
    int meshGroupNumber() const;

    //! Plans the layers [first_layer, total_layers) and hands them to the buffer in order.
    void planAndWriteLayers(const SliceDataStorage& storage, int first_layer, int total_layers);

    //! The order of a layer; a layer outside the computed lists gets the extruder that ended the last listed layer alone.
    std::vector<int> extruderOrderOf(int layer_nr) const;

    //! Plans the prime blob of an extruder when the plan is on its prime layer and the train asks for one.
    void planPrimeBlobWhenDue(LayerPlan& plan, int extruder_nr);

    //! Number of raft filler layers between the raft and the model.
    int fillerLayerCount(const SliceDataStorage& storage) const;

    //! Whether a header block was written at the start of the output (so finalize may rewrite it).
    bool header_written = false;

    LayerHandOff layer_hand_off = LayerHandOff::OrderedConsumer;
    int threader_max_active_layers = 30;
};

} // namespace plyra
