// Print limits: models that cannot fit the machine and values its nozzle
// cannot print, refused before any slicing; values it prints badly, warned.
#pragma once

namespace plyra
{

class MeshGroup;
class SliceDataStorage;

/*!
 * Refuses a mesh group whose printed models (with their moulds) measure more
 * than the machine's build volume on some axis ("machine_width",
 * "machine_depth", "machine_height"; an axis of 0 is not checked): one error
 * naming both sizes, then SliceAbandoned; so are models more than 500 m
 * from the origin across the plate (the wall skeleton's range, with room for
 * what grows around them) or a kilometre up. Such a model cannot print, and
 * slicing it would cost time and memory that grow with its size.
 */
void refuseModelsLargerThanTheMachine(const MeshGroup& group, int mesh_group_number);

/*!
 * Refuses, by key and settings object, the values the nozzle cannot print,
 * then ends the slice (SliceAbandoned):
 *
 * - a line width of a feature that prints (walls, skin, infill, support
 *   other than tree support, which checks its own,
 *   skirt or brim, raft, prime tower) that is not above 0, below a tenth of
 *   the nozzle or more than three times the nozzle; the same for the width
 *   on the first layer ("initial_layer_line_width_factor");
 * - an infill or support line distance above 0 but below its line width
 *   (the lines would overlap and overfill the part);
 * - a support line distance of 0 or less while support is on, and the same
 *   for the first layers' support, roofs, bottoms and their skins while
 *   they are on: nothing would be printed under what stands on them;
 * - tree support whose branches cannot stand: a branch (or, in the library,
 *   a tip) narrower than the support line width, or a top rate below 15 %
 *   (tips farther apart than the top support layer can bridge).
 *
 * Warns once, by key, of a layer height beyond the nozzle size and of a
 * layer height taller than the models.
 */
void refuseUnprintableSettings(const SliceDataStorage& storage);

} // namespace plyra
