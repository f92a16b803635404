// A G-code file cut into moves per layer with their feature kind and
// attributes; what the rendering layer draws and answers queries from.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Kyt {
namespace render {

// Kinds of moves, numbered as the viewer's line-type visibility flags.
enum LineType : uint8_t
{
    LineOther = 0,            // extrusion before any ";TYPE:" (start code); always shown
    LineOuterWall = 1,
    LineInnerWall = 2,
    LineInfill = 3,
    LineSkin = 4,
    LineSupportInterface = 5,
    LineSupport = 6,
    LineSkirtBrim = 7,
    LineRaft = 8,
    LineBridge = 9,
    LinePrimeTower = 10,
    LineTravel = 11,
    LineWipe = 12,
    LineStart = 13,           // never a move's own kind: the flag below marks where extrusion starts
    LineRetraction = 14,      // E goes back without moving
    LineUnretraction = 15,    // E goes forward without moving
    LineTypeCount = 16,
};

// Colour-scheme ids; value ranges are indexed by them.
enum Nephogram : int
{
    NephogramLineType = 0,
    NephogramLineWidth = 1,
    NephogramLayerHeight = 2,
    NephogramSpeed = 3,
    NephogramTemperature = 4,
    NephogramExtruder = 5,
    NephogramFanSpeed = 6,
    NephogramFlowRate = 7,
    NephogramLayerTime = 8,
    NephogramTravelSpeed = 9, // speed, travel and wipe moves included
    NephogramCount = 10,
};

enum MoveFlags : uint8_t
{
    MoveExtrudes = 1,   // E went forward while the head moved
    MoveStarts = 2,     // first extruding move after one that did not extrude
    MoveByVolume = 4,   // its E counted mm³ (a volumetric flavour), not mm of filament
};

// One straight move; its start is the previous move's end (or the model's
// origin for the first). Positions in mm, E as the machine counts it.
struct Move
{
    float x = 0, y = 0, z = 0, e = 0;
    float width = 0;       // mm, extruding moves only
    float speed = 0;       // mm/s
    float flow = 0;        // mm³/s, extruding moves only
    float temperature = 0; // °C of the active extruder
    uint32_t line = 0;     // 1-based line number: the move's step
    uint8_t type = LineOther;
    uint8_t extruder = 0;
    uint8_t fan = 0;       // 0..255
    uint8_t flags = 0;
};

struct Layer
{
    uint32_t first = 0;  // index of the first move
    uint32_t end = 0;    // one past the last move
    int32_t number = 0;  // as written after ";LAYER:"
    float z = 0;         // mm, of the first extrusion (else of the last move)
    float height = 0;    // mm
    float time = 0;      // s
};

struct GcodeModel
{
    std::vector<Move> moves;
    std::vector<Layer> layers;
    std::array<float, 4> origin{{0, 0, 0, 0}}; // where the head stood before the first move
    std::array<float, NephogramCount> minimum{};
    std::array<float, NephogramCount> maximum{};
    std::array<size_t, LineTypeCount> count{};   // moves per kind; starts counted at 13
    // Extrusions of the print (start-code extrusions only when there is nothing else).
    float bounds_min[3] = {0, 0, 0};
    float bounds_max[3] = {0, 0, 0};
    bool has_extrusion = false;
    uint64_t line_count = 0;
    int extruder_count = 1;
    // Widths and flows of E counted in mm of filament need its diameter:
    // the file's (its header, or the settings other slicers list at its
    // end), else kAssumedFilamentDiameter, and then this is true.
    bool filament_diameter_assumed = false;

    // Index of the layer that holds a move index, or the last layer.
    size_t LayerOfMove(size_t move) const;
    // Index of the last move whose line is at most `line` (0 when none).
    size_t MoveAtOrBefore(uint64_t line) const;
};

// Reads a G-code file. Work is split over the hardware threads; the result
// does not depend on their number. `progress` gets 0..100 (may be empty).
// Throws std::runtime_error naming the file when it cannot be read.
// The file is read piece by piece (never mapped) up to its size at opening;
// a file cut short meanwhile gives the model of what could still be read.
// Only regular files are read.
std::shared_ptr<GcodeModel> ParseGcodeFile(const QString& path, const std::function<void(int)>& progress = {},
                                           unsigned threads = 0);
std::shared_ptr<GcodeModel> ParseGcodeText(const char* data, size_t size, const std::function<void(int)>& progress = {},
                                           unsigned threads = 0);

// Colour of a line type in the line-type scheme.
uint32_t LineTypeColor(int type);
// The eleven colours of the numeric schemes, lowest value first.
const std::array<uint32_t, 11>& ScaleColors();
// Colour of an extruder in the extruder scheme.
uint32_t ExtruderColor(int extruder);

} // namespace render
} // namespace Kyt
