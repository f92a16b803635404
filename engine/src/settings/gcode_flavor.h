// GCodeFlavor: the firmware dialect of the G-code output.
#pragma once

#include <string>

namespace plyra
{

/*!
 * Chosen by the setting "machine_gcode_flavor" (see
 * SettingsBaseVirtual::getSettingAsGCodeFlavor): the exporter branches on it
 * for command words, axis letters, units of E and line ends.
 */
enum class GCodeFlavor : int
{
    Marlin = 0, //!< the default: "G0"/"G1" moves, E in mm of filament, the full header block
    QuonGCode = 1, //!< volumetric E (mm³), no bed temperature commands, short header lines
    Makerbot = 2, //!< "M135 T" tool changes, fan by "M126 T0"/"M127 T0", no automatic E reset
    BFB = 3, //!< every move through the BFB move form, "\r\n" line ends, no automatic E reset
    Mach3 = 4, //!< extruder n extrudes on the axis letter 'A' + n; never volumetric
    MarlinVolumetric = 5, //!< Marlin with volumetric E (mm³)
    Vorlane = 6, //!< Marlin-like with the full header, "G280" at an extruder's first prime
    Repetier = 7, //!< Repetier words for acceleration, jerk and maximum Z speed
    RepRap = 8, //!< RepRap words: "M204 P"/"M204 T", jerk in mm/min by "M566"
};

/*!
 * The display name of a flavour, as the G-code header writes it. Differs from
 * the selecting setting text for Mach3 ("Mach3"), MarlinVolumetric
 * ("Marlin(Volumetric)") and RepRap ("RepRap"); any value outside 1..8 shows
 * as "Marlin".
 */
std::string toString(GCodeFlavor flavor);

/*!
 * The flavour that a "machine_gcode_flavor" text selects: the whole text,
 * case-sensitive; any text not listed gives Marlin.
 */
GCodeFlavor parseGCodeFlavor(const std::string& text);

} // namespace plyra

