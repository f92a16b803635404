// What differs per G-code flavour: the small questions the exporter asks of a GCodeFlavor.
#pragma once

#include "settings/gcode_flavor.h"

namespace plyra
{

//! Line end of every written line: "\r\n" for BFB, "\n" for all others.
inline const char* flavorLineEnd(GCodeFlavor flavor)
{
    return flavor == GCodeFlavor::BFB ? "\r\n" : "\n";
}

//! E words in mm³ instead of mm of filament (QuonGCode, MarlinVolumetric).
inline bool flavorIsVolumetric(GCodeFlavor flavor)
{
    return flavor == GCodeFlavor::QuonGCode || flavor == GCodeFlavor::MarlinVolumetric;
}

//! Axis letter of extruder n's E words: 'A' + n for Mach3, 'E' otherwise.
inline char flavorExtruderLetter(GCodeFlavor flavor, int extruder_nr)
{
    return flavor == GCodeFlavor::Mach3 ? static_cast<char>('A' + extruder_nr) : 'E';
}

//! Whether a prime resets E once more than 10000 mm³ were extruded since the last reset.
inline bool flavorResetsEAutomatically(GCodeFlavor flavor)
{
    return flavor != GCodeFlavor::BFB && flavor != GCodeFlavor::Makerbot;
}

/*!
 * Whether the file starts with the full header block (Marlin, Vorlane); every
 * other flavour gets the short ";FLAVOR:QuonGCode" lines and a block that
 * reports extruder 0 only.
 */
inline bool flavorHasFullHeader(GCodeFlavor flavor)
{
    return flavor == GCodeFlavor::Marlin || flavor == GCodeFlavor::Vorlane;
}

//! Whether the initial nozzle temperature also counts as the current one (QuonGCode, Vorlane).
inline bool flavorStartsAtInitialTemperature(GCodeFlavor flavor)
{
    return flavor == GCodeFlavor::QuonGCode || flavor == GCodeFlavor::Vorlane;
}

} // namespace plyra
