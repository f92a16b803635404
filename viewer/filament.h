// Filament sizes read from G-code files: which diameters are taken as real,
// and the cross-section that turns an extruded volume into a length.
#pragma once

namespace Kyt {

// A filament diameter in mm that a file may give. Anything else (0, a
// negative or a wild number, no number) leaves the diameter unknown.
inline bool IsFilamentDiameter(double mm)
{
    return mm >= 0.1 && mm <= 50.0;
}

// Cross-section in mm² of filament of this diameter in mm.
inline double FilamentArea(double diameter_mm)
{
    return 3.14159265358979323846 / 4.0 * diameter_mm * diameter_mm;
}

// What line widths are measured by when a file gives no diameter: the
// common filament, said to the user as an assumption.
constexpr double kAssumedFilamentDiameter = 1.75;

} // namespace Kyt
