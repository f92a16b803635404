// AdaptiveLayering and AdaptiveLayerEntry: layer heights that follow the
// slope of the model, thin on gentle slopes and thick on steep walls.
#pragma once

#include <cstdint>
#include <vector>

namespace plyra
{

class MeshGroup;

//! One adaptive layer: its thickness and the height of its top (both microns).
struct AdaptiveLayerEntry
{
    int layer_height;
    int z_position;
};

/*!
 * Chooses every layer's height from a list of allowed heights: the thickest
 * one whose layer crosses no face that is too shallow for it, growing by at
 * most one step per layer and shrinking as fast as the model needs.
 *
 * Built once per slice by the slicing stage, which checks first that the
 * settings give a usable list (see allowedHeightsProblem).
 */
class AdaptiveLayering
{
public:
    /*!
     * \param mesh_group the group whose printed meshes set the slopes (not owned)
     * \param base_layer_height `layer_height`, microns
     * \param first_layer_height `layer_height_0`, microns
     * \param variation `adaptive_layer_height_variation`, microns
     * \param variation_step `adaptive_layer_height_variation_step`, microns
     * \param threshold `adaptive_layer_height_threshold`, a plain number
     * compared with lengths in microns
     */
    AdaptiveLayering(MeshGroup* mesh_group, int base_layer_height, int first_layer_height, int variation, int variation_step, double threshold);

    /*!
     * The allowed heights for these settings, largest first: base +
     * variation, then one step less each, down to base − variation and above
     * 0. A step of 0 or less gives an empty list (it would never end).
     */
    static std::vector<int> allowedHeights(int base_layer_height, int variation, int variation_step);

    /*!
     * Why these settings cannot give adaptive layers, as an error line ending
     * in a line break; empty when they can. The list may not be empty, and a
     * step so small that the list would hold more than max_allowed_heights
     * entries is refused rather than allocated.
     */
    static const char* allowedHeightsProblem(int base_layer_height, int variation, int variation_step);

    //! Most allowed heights a setting may produce.
    static constexpr int64_t max_allowed_heights = 100000;

    //! Fills the per-face z ranges and slopes of the considered meshes.
    void computeFaceSlopes();

    /*!
     * Fills the layers. Needs a non-empty list of allowed heights; with none
     * it leaves the list of layers empty.
     */
    void computeLayers();

    const std::vector<int>& getAllowedHeights() const
    {
        return allowed_layer_heights;
    }

    //! The layers, bottom first; at least two once computeLayers has run.
    std::vector<AdaptiveLayerEntry>& getLayers()
    {
        return layers;
    }

private:
    MeshGroup* mesh_group;
    int base_layer_height;
    int first_layer_height;
    int max_variation;
    int variation_step;
    double threshold;
    std::vector<int> allowed_layer_heights; // largest first
    // Per face of the considered meshes, in mesh and face order.
    std::vector<int> face_min_z_values;
    std::vector<int> face_max_z_values;
    std::vector<double> face_slopes; // radians; π for horizontal faces, NaN for degenerate ones
    std::vector<AdaptiveLayerEntry> layers;
};

} // namespace plyra
