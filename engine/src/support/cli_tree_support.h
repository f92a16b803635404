// CliTreeSupport: the command-line engine's tree support: contact nodes on a
// grid under the overhangs, lowered and merged layer by layer along spanning
// trees, drawn as growing polygons into the support layers.
#pragma once

#include "support/cli_tree_model_volumes.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace plyra
{

class SliceDataStorage;
class SliceMeshStorage;

/*!
 * Tree support of the command-line engine (the library has a newer one). It
 * places contact nodes on a rotated grid under every overhang of the meshes
 * that ask for tree support, lowers them layer by layer towards the build
 * plate (or onto the model), merging nearby nodes along a minimum spanning
 * tree and steering them around the model with the volumes, and draws every
 * node as a polygon that grows with its distance from the top. The drawn
 * areas become support infill parts, support roofs and support bottoms of
 * the support layers. Runs on one thread.
 */
class CliTreeSupport
{
public:
    //! One branch on one layer.
    struct Node
    {
        std::uint64_t layers_below_tip = 0; //!< layers between this node and the contact node of its branch
        IntPoint position; //!< centre of the branch on this layer
        bool oval_direction = false; //!< which diagonal the tip's ellipse lies along
        bool both_diagonals = false; //!< the tip is drawn along both diagonals: the branch took in one whose tip lay the other way
        int roof_layers_left = 0; //!< the node is drawn as roof while this is 0 or more
        bool plate_bound = true; //!< the branch can still reach the build plate
        Node* parent = nullptr; //!< the node one layer up it was lowered from; none for contact nodes
        std::vector<Node*> absorbed_nodes; //!< nodes of the same layer merged into this one, newest first
    };
    //! Per support layer, the nodes on it. The lists do not own the nodes.
    using NodeLayers = std::vector<std::vector<Node*>>;

    CliTreeModelVolumes volumes;

    //! The most contact-grid points over one model's box; a finer branch distance is refused.
    static constexpr std::int64_t max_contact_grid_points = 1000000;

    /*!
     * Builds the volumes and reads the branch settings of the storage.
     *
     * \throws SliceAbandoned (after an error line naming the setting) as
     * CliTreeModelVolumes does, for a branch diameter below 2 microns or
     * wider than the build plate's diagonal, and for a support line width
     * below 3 microns
     */
    explicit CliTreeSupport(const SliceDataStorage& storage);

    //! Whether the mesh group, or any mesh, has support enabled with the "tree" structure.
    static bool isWanted(const SliceDataStorage& storage);

    /*!
     * The whole generation: nothing when tree support is not wanted;
     * otherwise the support layers gain parts, roofs and bottoms and the
     * support storage is marked generated.
     *
     * \throws SliceAbandoned (after an error line naming the setting) for a
     * branch distance of 0 or less, or one that would put more than
     * max_contact_grid_points grid points over a model's box
     */
    void generateSupportAreas(SliceDataStorage& storage);

    /*!
     * Adds the contact nodes of one mesh to contact_nodes: on a grid rotated
     * by 22 degrees, under every overhang polygon, at least one per polygon.
     */
    void placeContactNodes(const SliceMeshStorage& mesh, NodeLayers& contact_nodes);

    //! Lowers every node from the top layer down to layer 1, merging and pruning on the way.
    void lowerNodes(const SliceDataStorage& storage, NodeLayers& contact_nodes);

    //! Draws the nodes of every layer into the storage's support layers.
    void drawNodes(SliceDataStorage& storage, const NodeLayers& contact_nodes);

    /*!
     * The union of the outlines (each filled by the nonzero rule) less the
     * union of the areas of \p minus. Thousands of overlapping branch
     * outlines a layer are united in strips of neighbours side by side, and
     * what is taken away goes in the last pass.
     *
     * \throws GeometryError for coordinates beyond the range polygon
     * operations support
     */
    static Polygons uniteOutlines(const std::vector<std::vector<IntPoint>>& outlines, const std::vector<const Polygons*>& minus);

    //! The branch radius at distance from the tip: growing from 0 over the tip layers, then by the diameter angle.
    coord_t radiusAt(std::uint64_t layers_below_tip) const;

private:
    std::deque<Node> nodes; // owns every node of one generation; addresses stay valid
    coord_t layer_height = 0;
    coord_t branch_radius = 0;
    std::uint64_t tip_layers = 0; //!< layers over which a branch grows to its full radius
    double diameter_scale = 0; //!< growth of the radius per layer below the tip layers, as a fraction of the branch radius

    //! Reads the branch settings of the storage; refuses a branch radius of 0.
    void readBranchSettings(const SliceDataStorage& storage);
    Node* newNode(const Node& node);
};

} // namespace plyra
