// FffProcessor: the object of one slice request, with its polygon generator,
// G-code writer, mesh group counter and stage timer.
#pragma once

#include "writer/fff_gcode_writer.h"
#include "layers/fff_polygon_generator.h"
#include "settings/settings_base.h"
#include "utils/time_keeper.h"

#include "geometry/aabb.h"
#include "layers/placement.h"

#include <string>
#include <utility>
#include <vector>

namespace plyra
{

class MeshGroup;

/*!
 * Its own settings are the request's (Slice gives it the host's
 * configuration); the polygon generator and the G-code writer take theirs
 * from it, and from the mesh group while a group is processed. Lives for one
 * Slice call.
 */
class FffProcessor : public SettingsBase, NoCopy
{
public:
    FffProcessor();

    FffPolygonGenerator polygon_generator;
    FffGcodeWriter gcode_writer;
    int mesh_group_number = 0; //!< 0 for the first group of the request
    //! The settings dump of every group as a warning (the library's host keeps it in its log); the
    //! command line shows it as information, from -v on.
    bool settings_dump_as_warning = true;
    /*!
     * Whether later groups of the request are held to the printer of the
     * first (the command line's --next); the values are read from the first
     * group once it is written.
     */
    bool keep_the_machine_between_groups = false;
    TimeKeeper time_keeper;

    /*!
     * Slices one mesh group: logs its settings, runs the slicing stage, the
     * layer processing stage and the G-code writer (or the wire-printing road
     * with wireframe_enabled) and logs the time taken.
     *
     * \return false for a null group, when slicing failed (a disallowed
     * layer height) or when the wire-printing settings make no frame;
     * true otherwise
     */
    bool processMeshGroup(MeshGroup* group);

    /*!
     * The settings of the group as command-line options: the processor's own
     * and " -g" for the first group (" --next" otherwise), the group's, every
     * extruder train's after " -e<n>" and every mesh's after
     * " -e<extruder> -l \"<mesh index>\"", then a line break.
     */
    std::string getAllSettingsString(MeshGroup& meshgroup, bool first_meshgroup);

private:
    //! The plate that every group printed so far covers, by group number.
    std::vector<std::pair<int, AABB>> printed_groups;

    /*!
     * Refuses the group being processed (mesh_group_number) when a part of
     * what it prints meets the plate of a group printed before it: the nozzle
     * would run into that print. One error line naming the part, then
     * SliceAbandoned.
     */
    void refuseGroupOnEarlierPrints(const std::vector<FootprintPart>& parts) const;

    /*!
     * The printer's values that the first group of the file was written for,
     * as "key" or "key@extruder" with the value in the form it is compared.
     */
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> first_group_machine; //!< name, (compared form, text)

    /*!
     * Refuses (one error naming the key, then SliceAbandoned) a group after
     * the first whose machine_gcode_flavor differs from the one the file's
     * header and earlier groups were written in: a file has one dialect.
     * The same for the other values that describe the printer rather than
     * the print (its size and origin, heated bed, extruder count, firmware
     * retraction, nozzle offsets, and the filament diameter where E counts
     * volume): the earlier groups' G-code was written for them, and the
     * printer does not change within one file. The first group's are kept
     * when keep_the_machine_between_groups is set.
     */
    void refuseAnotherMachineAfterTheFirstGroup(const MeshGroup& group) const;

    //! The values of the printer that later groups are held to, named "key" or "key@extruder".
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> machineOf(const MeshGroup& group) const;

    //! One warning with the models' size when no layer of the sliced group prints anything.
    void warnWhenNoLayerPrints(const SliceDataStorage& storage) const;

    /*!
     * One warning per group naming a setting that a model turns on and this
     * engine does not carry out (ironing, whose lines it never lays): the
     * print is made without it.
     */
    void warnAboutSettingsNotCarriedOut(const MeshGroup& group) const;
};

} // namespace plyra
