// GCodeFlavor: the firmware dialect of the G-code output.
#include "settings/gcode_flavor.h"

namespace plyra
{

// Maps flavours to display names and setting texts to flavours through two separate lists that are
// not inverses: "RepRap (Volumetric)" selects MarlinVolumetric, which prints as
// "Marlin(Volumetric)", a text that would itself parse as Marlin.
std::string toString(GCodeFlavor flavor)
{
    switch (flavor)
    {
    case GCodeFlavor::QuonGCode:
        return "QuonGCode";
    case GCodeFlavor::Makerbot:
        return "Makerbot";
    case GCodeFlavor::BFB:
        return "BFB";
    case GCodeFlavor::Mach3:
        return "Mach3";
    case GCodeFlavor::MarlinVolumetric:
        return "Marlin(Volumetric)";
    case GCodeFlavor::Vorlane:
        return "Vorlane";
    case GCodeFlavor::Repetier:
        return "Repetier";
    case GCodeFlavor::RepRap:
        return "RepRap";
    // Marlin leaves the switch instead of returning, so it shares the last return with values that
    // match no enumerator.
    case GCodeFlavor::Marlin:
        break;
    }
    return "Marlin";
}

GCodeFlavor parseGCodeFlavor(const std::string& text)
{
    if (text == "Vorlane")
        return GCodeFlavor::Vorlane;
    if (text == "QuonGCode")
        return GCodeFlavor::QuonGCode;
    if (text == "Makerbot")
        return GCodeFlavor::Makerbot;
    if (text == "BFB")
        return GCodeFlavor::BFB;
    // Upper case is required here: the display name "Mach3" does not match and would end as
    // Marlin.
    if (text == "MACH3")
        return GCodeFlavor::Mach3;
    if (text == "RepRap (Volumetric)")
        return GCodeFlavor::MarlinVolumetric;
    if (text == "Repetier")
        return GCodeFlavor::Repetier;
    if (text == "RepRap (RepRap)")
        return GCodeFlavor::RepRap;
    return GCodeFlavor::Marlin;
}

} // namespace plyra
