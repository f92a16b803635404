// Raft: the footprint of the raft and the heights and layer counts of the
// raft stack (base, interface layers, surface layers and the raft skin).
#pragma once

namespace plyra
{

class SliceDataStorage;

/*!
 * Static questions about the raft of a storage. Each raft role (base,
 * interface, surface, skin) reads its settings on the extruder train the
 * mesh group names for it.
 */
class Raft
{
public:
    /*!
     * Fills the storage's raftOutline: the first layer with support and prime
     * tower grown by margin (microns), rings under the draft and ooze shields,
     * then either the convex hull of every piece (raft_remove_inside_corners)
     * or a closing by raft_smoothing.
     */
    static void generate(SliceDataStorage& storage, int margin);

    //! Base + interface layers + surface layers + skin, in microns; does not look at adhesion_type.
    static int getTotalThickness(const SliceDataStorage& storage);

    //! The gap from the raft top to the first model layer's top (microns, never negative); 0 without a raft.
    static int getZDiffToFirstLayer(const SliceDataStorage& storage);

    //! The air gap measured in layer heights, rounded half up; 0 for a layer height of 0 or less.
    static unsigned int getFillerLayerCount(const SliceDataStorage& storage);

    //! All raft layers including the filler layers; 0 without a raft.
    static int getTotalExtraLayers(const SliceDataStorage& storage);
};

} // namespace plyra
