// Placement: models the engine centred are never sliced into each other, and
// a mesh group printed after another (one at a time, --next) never stands
// where an earlier group's print stands.
#pragma once

#include "geometry/aabb.h"

#include <vector>

namespace plyra
{

class Mesh;
class MeshGroup;
class Slicer;
class SliceDataStorage;

/*!
 * Refuses two printed models (not infill, cutting, anti-overhang, support or
 * ear meshes) whose sliced areas overlap on some layer when at least one of
 * them was placed by the engine ("center_object"): a model placed on another
 * by centring is never meant to share its volume. Models both placed by their
 * own coordinates may overlap (volumes of one object in several materials).
 * One error line per overlapping pair (the first few), then SliceAbandoned.
 * Run on the slicers of a group (slicer i cut mesh i) before the volumes are
 * carved.
 */
void refuseCentredModelsInEachOther(const std::vector<Slicer*>& slicers, const std::vector<Mesh>& meshes);

/*!
 * The box of the plate that the printed models of \p group will cover, with
 * what grows their lines past their meshes (mould, horizontal expansion,
 * fuzzy skin); empty (min above max) when nothing of the group prints. Known
 * before slicing, run after the group is placed (finalize).
 */
AABB modelFootprint(MeshGroup& group);

//! A part of what a group prints, and the plate it covers.
struct FootprintPart
{
    const char* what; //!< what it is, with its verb: "its models cover", "its support covers", ...
    AABB box;
};

/*!
 * The plate that a processed group prints on, by part: its models' layers,
 * support, skirt or brim, raft, shields and prime tower, each grown by half
 * the widest first-layer line. Parts that print nothing are left out.
 */
std::vector<FootprintPart> printFootprint(const SliceDataStorage& storage);

//! Whether the boxes share some area (touching edges do not count); an empty box shares none.
bool footprintsOverlap(const AABB& a, const AABB& b);

} // namespace plyra
