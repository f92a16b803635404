// The settings enumerations (apart from GCodeFlavor) and the parsers that map
// a setting text onto them.
#pragma once

#include <string>

namespace plyra
{

// Every parser compares the whole text, case-sensitive; a text that matches no
// word silently gives the default named at the enumeration.

//! Pattern of walls, skin, infill, support and ironing lines. Default: NONE.
enum class EFillMethod : int
{
    LINES = 0, //!< parallel lines, one direction per layer
    GRID = 1, //!< lines in two crossing directions on every layer
    CUBIC = 2, //!< three line directions shifted with height: cubes standing on a corner
    CUBICSUBDIV = 3, //!< cubic pattern, denser near the model's surface
    TETRAHEDRAL = 4, //!< two line directions shifted with height: octet-truss
    QUARTER_CUBIC = 5, //!< like tetrahedral with a third, fixed direction
    TRIANGLES = 6, //!< lines in three directions meeting in points: triangles
    TRIHEXAGON = 7, //!< three directions with shifted lines: triangles and hexagons
    CONCENTRIC = 8, //!< insets of the area's outline, each inside the last
    CONCENTRIC_3D = 9, //!< concentric rings that alternate with height
    ZIG_ZAG = 10, //!< lines connected at their ends into one zigzag
    CROSS = 11, //!< a space-filling curve of crosses
    CROSS_3D = 12, //!< the cross curve, varying with height
    GYROID = 13, //!< the wavy gyroid surface cut at each layer
    HONEYCOMB = 14, //!< hexagonal cells
    NONE = 15, //!< no pattern; any unknown text
};

//! Platform adhesion. Default: SKIRT (no text selects it; every unknown one does).
enum class EAdhesionType : int
{
    SKIRT = 0, //!< lines around the first layer at a distance, not touching
    BRIM = 1, //!< lines touching the model's first layer outline
    RAFT = 2, //!< a printed platform under the model
    NONE = 3, //!< nothing
};

//! Where support is placed. Default: NONE.
enum class ESupportType : int
{
    NONE = 0, //!< no support
    BUILDPLATE = 1, //!< only support that stands on the build plate
    EVERYWHERE = 2, //!< support also standing on the model
};

//! How the start of closed walls is chosen. Default: SHORTEST.
enum class EZSeamType : int
{
    RANDOM = 0, //!< a random vertex per wall
    SHORTEST = 1, //!< the vertex closest to where the nozzle is
    DIRECTION = 2, //!< the vertex closest to a user-given point
    SHARPEST_CORNER = 3, //!< the sharpest corner, to hide the seam
};

//! Which corners the seam prefers. Default: NONE.
enum class EZSeamCorner : int
{
    NONE = 0, //!< no preference
    INNER = 1, //!< concave corners
    OUTER = 2, //!< convex corners
    ANY = 3, //!< any corner, concave or convex
};

//! Where on the plate the seam's hint point lies. Default: NONE.
enum class EZSeamPosition : int
{
    BACKLEFT = 0, //!< back left corner
    BACK = 1, //!< back middle
    BACKRIGHT = 2, //!< back right corner
    RIGHT = 3, //!< right middle
    FRONTRIGHT = 4, //!< front right corner
    FRONT = 5, //!< front middle
    FRONTLEFT = 6, //!< front left corner
    LEFT = 7, //!< left middle
    NONE = 8, //!< no hint position
};

//! Whether a mesh prints as a volume, a surface or both. Default: NORMAL.
enum class ESurfaceMode : int
{
    NORMAL = 0, //!< closed volumes only
    SURFACE = 1, //!< the outline of every layer as a single line, no volume
    BOTH = 2, //!< closed volumes and the open surfaces
};

//! Kind of support structure. Default: NORMAL.
enum class ESupportStructure : int
{
    NORMAL = 0, //!< support areas straight below overhangs
    TREE = 1, //!< branches that grow towards the overhangs
};

//! Whether travel moves stay inside the model to avoid retracting. Default: ALL.
enum class ECombingMode : int
{
    OFF = 0, //!< travel in straight lines, retracting as needed
    ALL = 1, //!< comb inside every part of the model
    NO_SKIN = 2, //!< comb, but not over top and bottom skin
};

//! Which support distance wins where both apply. Default: XY_OVERRIDES_Z.
enum class ESupportXYOverridesZ : int
{
    XY_OVERRIDES_Z = 0, //!< the horizontal distance wins
    Z_OVERRIDES_XY = 1, //!< the vertical distance wins
};

//! Where a layer's height cuts the model. Default: MIDDLE (no text selects it).
enum class ESlicingTolerance : int
{
    MIDDLE = 0, //!< cut in the middle of the layer
    INCLUSIVE = 1, //!< the union of the layer's top and bottom cut
    EXCLUSIVE = 2, //!< the intersection of the layer's top and bottom cut
};

//! Shape of the prime tower. Default: RING (every text but "nested").
enum class EPrimeTowerType : int
{
    NESTED = 0, //!< nested shells, one per extruder
    RING = 1, //!< the ring tower
};

//! How high the prime tower reaches. Default: OTHER.
enum class EPrimeTowerHeightType : int
{
    NORMAL = 0, //!< as high as the highest layer where two extruders print
    OTHER = 1, //!< the other height rule
};

//! Order in which walls are printed. Default: OTHER.
enum class EInsetDirection : int
{
    INSIDE_OUT = 0, //!< innermost wall first
    OUTSIDE_IN = 1, //!< outer wall first
    OTHER = 2, //!< the optimiser's order
};

//! How a wipe combines with the retraction. Default: OTHER.
enum class EWipeRetractionMode : int
{
    RETRACT_WHILE_WIPING = 0, //!< retract during the wipe move
    RETRACT_BEFORE_WIPING = 1, //!< retract, then wipe
    OTHER = 2, //!< no combined wipe
};

//! Wall generator. Default: VARIABLE_WIDTH (every text but "classic").
enum class EPerimeterGeneratorType : int
{
    CLASSIC = 0, //!< fixed-width insets
    VARIABLE_WIDTH = 1, //!< variable-width walls over the skeleton
};

//! Height of the draft shield. Default: FULL.
enum class EDraftShieldHeightLimitation : int
{
    FULL = 0, //!< as high as the model
    LIMITED = 1, //!< up to the draft shield height setting
};

EFillMethod parseFillMethod(const std::string& text);
EAdhesionType parseAdhesionType(const std::string& text);
ESupportType parseSupportType(const std::string& text);
EZSeamType parseZSeamType(const std::string& text);
EZSeamCorner parseZSeamCorner(const std::string& text);
EZSeamPosition parseZSeamPosition(const std::string& text);
ESurfaceMode parseSurfaceMode(const std::string& text);
ESupportStructure parseSupportStructure(const std::string& text);
ECombingMode parseCombingMode(const std::string& text);
ESupportXYOverridesZ parseSupportXYOverridesZ(const std::string& text);
ESlicingTolerance parseSlicingTolerance(const std::string& text);
EPrimeTowerType parsePrimeTowerType(const std::string& text);
EPrimeTowerHeightType parsePrimeTowerHeightType(const std::string& text);
EInsetDirection parseInsetDirection(const std::string& text);
EWipeRetractionMode parseWipeRetractionMode(const std::string& text);
EPerimeterGeneratorType parsePerimeterGeneratorType(const std::string& text);
EDraftShieldHeightLimitation parseDraftShieldHeightLimitation(const std::string& text);

} // namespace plyra

