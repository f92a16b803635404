// The words the engine knows for the settings it reads as a choice.
#include "setting_choices.h"

#include <QHash>

namespace Kyt
{

// The G-code flavour is not listed: printers imported from older
// installations name flavours of their own, which the engine reads as its
// default flavour on purpose.
const QStringList* SettingChoices(const QString& key)
{
    // Built by the lambda on the first call and const from then on. That is what lets the function
    // hand out pointers into the table: nothing is inserted later that could move the lists.
    static const QHash<QString, QStringList> choices = [] {
        // One list serves all the pattern settings below, so a word added here becomes acceptable
        // for each of them, from infill_pattern to support_interface_pattern.
        const QStringList fills = { "lines",         "grid",       "cubic",     "cubicsubdiv",    "tetrahedral",
                                    "quarter_cubic", "triangles",  "trihexagon", "concentric",    "concentric_3d",
                                    "zigzag",        "cross",      "cross_3d",  "gyroid",         "honeycomb" };
        QHash<QString, QStringList> table;
        for (const char* pattern : { "infill_pattern", "ironing_pattern", "roofing_pattern", "flooring_pattern",
                                     "top_bottom_pattern", "top_bottom_pattern_0", "support_pattern",
                                     "support_pattern_layer_0", "support_roof_pattern", "support_bottom_pattern",
                                     "support_roof_skin_pattern", "support_bottom_skin_pattern",
                                     "support_interface_pattern" })
        {
            table.insert(QString::fromLatin1(pattern), fills);
        }
        // "none" is also the word GetInitialExtruderIndex compares with to answer extruder 0, so
        // the two spellings must stay the same.
        table.insert("adhesion_type", { "skirt", "brim", "raft", "none" });
        table.insert("support_type", { "buildplate", "everywhere" });
        table.insert("z_seam_type", { "random", "shortest", "direction", "sharpest_corner" });
        // These words carry the setting's name as a prefix: "z_seam_corner_inner" is in the list,
        // a bare "inner" is not.
        table.insert("z_seam_corner", { "z_seam_corner_none", "z_seam_corner_inner", "z_seam_corner_outer",
                                        "z_seam_corner_any" });
        table.insert("z_seam_position",
                     { "backleft", "back", "backright", "right", "frontright", "front", "frontleft", "left" });
        table.insert("magic_mesh_surface_mode", { "normal", "surface", "both" });
        table.insert("support_structure", { "normal", "tree" });
        table.insert("retraction_combing", { "off", "all", "noskin" });
        table.insert("support_xy_overrides_z", { "xy_overrides_z", "z_overrides_xy" });
        table.insert("slicing_tolerance", { "middle", "inclusive", "exclusive" });
        table.insert("prime_tower_type", { "ring", "nested" });
        table.insert("wipe_retraction_mode", { "none", "retract_while_wiping", "retract_before_wiping" });
        table.insert("perimeter_generator_type", { "variable_width", "classic" });
        table.insert("draft_shield_height_limitation", { "full", "limited" });
        table.insert("print_mode", { "regular", "mirror", "duplication" });
        table.insert("extruders_assignment", { "model", "feature" });
        return table;
    }();
    const auto found = choices.constFind(key);
    // The pointer refers to the table's own list, so the caller must not delete it, and it stays
    // valid until the static is destroyed at program exit. For slicing_tolerance it leads to three
    // words; for a key without an entry, such as speed_travel, it is null and must be checked
    // before use.
    return found == choices.constEnd() ? nullptr : &found.value();
}

} // namespace Kyt
