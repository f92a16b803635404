#include "gcode_model.h"

#include "filament.h"
#include "line_ends.h"
#include "regular_file.h"

#include <QFile>

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <stdexcept>
#include <thread>

namespace Kyt {
namespace render {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Farthest coordinate that frames the view, mm: a hundred metres.
constexpr float kSaneMm = 1e5f;
// Cross-section of the assumed filament (1.75 mm), mm²: what widths are
// first measured by.
constexpr double kFilamentArea = 2.4052819423377514;

// One command or comment that matters to the model, as the first pass reads it.
enum Op : uint8_t
{
    OpG0, OpG1, OpG2, OpG3, OpG28, OpG90, OpG91, OpG92, OpM82, OpM83,
    OpSetTemperature, OpFanOn, OpFanOff, OpTool,
    OpLayer, OpLayerChange, OpType, OpLayerHeight, OpTimeElapsed, OpWipeStart, OpWipeEnd, OpFlavor, OpFilamentDiameter,
};

enum Axis : uint8_t
{
    AxisX = 1, AxisY = 2, AxisZ = 4, AxisE = 8, AxisF = 16, AxisS = 32, AxisI = 32, AxisJ = 64, AxisR = 128,
};

struct Command
{
    uint32_t line;   // 1-based within its chunk
    uint8_t op;
    uint8_t mask;    // axes given
    int16_t tool;    // T word (-1 none); the type code for OpType; volumetric flag for OpFlavor;
                     // the extruder for OpFilamentDiameter
    float v[8];      // X Y Z E F, then S or I, J, R
};

// A value computed from a file's numbers, as a float: beyond a float's range
// it is held at the limit, and no number (0 / 0) is 0.
inline float ToFloat(double value)
{
    if (!(value == value)) return 0.0f;
    return static_cast<float>(std::clamp<double>(value, std::numeric_limits<float>::lowest(),
                                                 std::numeric_limits<float>::max()));
}

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

inline bool StartsWith(const char* p, const char* end, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

enum class Number
{
    Read,       // a number that fits a float (or "inf" or "nan", which the parser also reads)
    None,       // no number at all
    OutOfRange, // a number beyond what a float holds, such as 1e308: passed over
};

inline Number ReadNumber(const char*& p, const char* end, float& out)
{
    if (p < end && *p == '+') {
        ++p;
    }
    double value = 0;
    const auto result = std::from_chars(p, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        p = result.ptr;
        return Number::OutOfRange;
    }
    if (result.ec != std::errc()) {
        return Number::None;
    }
    p = result.ptr;
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        return Number::OutOfRange;
    }
    // Numbers too small for a float become 0, as for any machine.
    out = static_cast<float>(value);
    return Number::Read;
}

inline bool ParseNumber(const char*& p, const char* end, float& out)
{
    return ReadNumber(p, end, out) == Number::Read;
}

// A number that is not "inf" or "nan" (which the parser also reads).
inline bool ParseFinite(const char*& p, const char* end, float& out)
{
    return ParseNumber(p, end, out) && std::isfinite(out);
}

int FeatureOfTag(const char* p, const char* end)
{
    while (end > p && IsBlank(end[-1])) {
        --end;
    }
    // The engine's tags, then the names other slicers give the same kinds
    // (";TYPE:External perimeter"), so their files show in colour too.
    static const std::pair<const char*, int> kTags[] = {
        {"WALL-OUTER", LineOuterWall},
        {"WALL-INNER", LineInnerWall},
        {"FILL", LineInfill},
        {"SKIN", LineSkin},
        {"SUPPORT-INTERFACE", LineSupportInterface},
        {"SUPPORT", LineSupport},
        {"SKIRT", LineSkirtBrim},
        {"RAFT", LineRaft},
        {"BRIDGE", LineBridge},
        {"PRIME-TOWER", LinePrimeTower},
        {"External perimeter", LineOuterWall},
        {"Overhang perimeter", LineOuterWall},
        {"Perimeter", LineInnerWall},
        {"Internal infill", LineInfill},
        {"Solid infill", LineSkin},
        {"Top solid infill", LineSkin},
        {"Bridge infill", LineBridge},
        {"Skirt/Brim", LineSkirtBrim},
        {"Support material", LineSupport},
        {"Support material interface", LineSupportInterface},
    };
    const size_t length = static_cast<size_t>(end - p);
    for (const auto& [tag, type] : kTags) {
        if (std::strlen(tag) == length && std::memcmp(tag, p, length) == 0) return type;
    }
    return LineOther;
}

// "= 1.75,2.85": the diameter of each extruder's filament, as other slicers
// list their settings at the end of a file ("; filament_diameter = 1.75").
void ParseDiameterList(const char* p, const char* end, Command c, std::vector<Command>& out)
{
    while (p < end && IsBlank(*p)) ++p;
    if (p >= end || *p != '=') return;
    ++p;
    for (int extruder = 0; extruder < 256; ++extruder) {
        while (p < end && IsBlank(*p)) ++p;
        float value = 0;
        if (!ParseFinite(p, end, value)) return;
        c.op = OpFilamentDiameter;
        c.tool = static_cast<int16_t>(extruder);
        c.v[0] = value;
        out.push_back(c);
        while (p < end && IsBlank(*p)) ++p;
        if (p >= end || (*p != ',' && *p != ';')) return;
        ++p;
    }
}

void ParseComment(const char* p, const char* end, uint32_t line, std::vector<Command>& out)
{
    Command c{};
    c.line = line;
    c.tool = -1;
    float value = 0;
    if (StartsWith(p, end, "LAYER:")) {
        p += 6;
        if (!ParseFinite(p, end, value)) return;
        c.op = OpLayer;
        c.v[0] = value;
    } else if (StartsWith(p, end, "TYPE:")) {
        c.op = OpType;
        c.tool = static_cast<int16_t>(FeatureOfTag(p + 5, end));
    } else if (StartsWith(p, end, "LAYER_CHANGE")) {
        // Other slicers' mark of a layer: the lift to it follows.
        const char* rest = p + 12;
        while (rest < end && IsBlank(*rest)) ++rest;
        if (rest != end) return;
        c.op = OpLayerChange;
    } else if (StartsWith(p, end, "LAYER_HEIGHT:") || StartsWith(p, end, "HEIGHT:")) {
        // ";HEIGHT:" is how other slicers give it.
        p += *p == 'L' ? 13 : 7;
        if (!ParseFinite(p, end, value)) return;
        c.op = OpLayerHeight;
        c.v[0] = value;
    } else if (StartsWith(p, end, "TIME_ELAPSED:")) {
        p += 13;
        if (!ParseFinite(p, end, value)) return;
        c.op = OpTimeElapsed;
        c.v[0] = value;
    } else if (StartsWith(p, end, "WIPE_START")) {
        c.op = OpWipeStart;
    } else if (StartsWith(p, end, "WIPE_END")) {
        c.op = OpWipeEnd;
    } else if (StartsWith(p, end, "FLAVOR:")) {
        c.op = OpFlavor;
        c.tool = (StartsWith(p + 7, end, "QuonGCode") || StartsWith(p + 7, end, "Marlin(Volumetric)")) ? 1 : 0;
    } else if (StartsWith(p, end, "EXTRUDER_TRAIN.")) {
        // The header's ";EXTRUDER_TRAIN.<i>.MATERIAL.DIAMETER:<mm>".
        p += 15;
        int extruder = -1;
        const auto index = std::from_chars(p, end, extruder);
        if (index.ec != std::errc() || extruder < 0 || extruder > 255) return;
        p = index.ptr;
        if (!StartsWith(p, end, ".MATERIAL.DIAMETER:")) return;
        p += 19;
        while (p < end && IsBlank(*p)) ++p;
        if (!ParseFinite(p, end, value)) return;
        // The whole value is the number, as the header reader takes it:
        // "2,85" is none, not 2 mm.
        while (p < end && IsBlank(*p)) ++p;
        if (p != end) return;
        c.op = OpFilamentDiameter;
        c.tool = static_cast<int16_t>(extruder);
        c.v[0] = value;
    } else {
        while (p < end && IsBlank(*p)) ++p;
        if (StartsWith(p, end, "filament_diameter")) ParseDiameterList(p + 17, end, c, out);
        return;
    }
    out.push_back(c);
}

void ParseLine(const char* p, const char* end, uint32_t line, std::vector<Command>& out)
{
    while (p < end && IsBlank(*p)) ++p;
    if (p >= end) return;
    if (*p == ';') {
        ParseComment(p + 1, end, line, out);
        return;
    }
    const char* comment = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)));
    if (comment) end = comment;
    // A line number ("N12 G1 X5*47", as a printer host writes the lines it
    // sends) stands before the command; the checksum after it is a word of
    // its own that no command reads.
    if ((*p & ~0x20) == 'N') {
        const char* digits = p + 1;
        while (digits < end && *digits >= '0' && *digits <= '9') ++digits;
        if (digits > p + 1) {
            p = digits;
            while (p < end && IsBlank(*p)) ++p;
            if (p >= end) return;
        }
    }

    const char letter = static_cast<char>(*p & ~0x20);
    ++p;
    int code = 0;
    const auto word = std::from_chars(p, end, code);
    if (word.ec != std::errc()) return;
    p = word.ptr;
    if (p < end && *p == '.') return; // sub-codes such as G29.1 are not moves

    Command c{};
    c.line = line;
    c.tool = -1;
    if (letter == 'T') {
        c.op = OpTool;
        c.tool = static_cast<int16_t>(std::clamp(code, 0, 255));
        out.push_back(c);
        return;
    }
    if (letter == 'G') {
        switch (code) {
        case 0: c.op = OpG0; break;
        case 1: c.op = OpG1; break;
        case 2: c.op = OpG2; break;
        case 3: c.op = OpG3; break;
        case 28: c.op = OpG28; break;
        case 90: c.op = OpG90; break;
        case 91: c.op = OpG91; break;
        case 92: c.op = OpG92; break;
        default: return;
        }
    } else if (letter == 'M') {
        switch (code) {
        case 82: c.op = OpM82; break;
        case 83: c.op = OpM83; break;
        case 104: case 109: c.op = OpSetTemperature; break;
        case 106: c.op = OpFanOn; break;
        case 107: c.op = OpFanOff; break;
        default: return;
        }
    } else {
        return;
    }
    while (p < end) {
        while (p < end && IsBlank(*p)) ++p;
        if (p >= end) break;
        const char axis = static_cast<char>(*p & ~0x20);
        ++p;
        float value = 0;
        const Number number = ReadNumber(p, end, value);
        if (number == Number::OutOfRange) {
            // Skipped like "nan" and "inf": the axis keeps where it was.
            continue;
        }
        if (number == Number::None) {
            // A word without a number (G28 X) still names its axis.
            if (axis == 'X') c.mask |= AxisX;
            if (axis == 'Y') c.mask |= AxisY;
            if (axis == 'Z') c.mask |= AxisZ;
            while (p < end && !IsBlank(*p)) ++p;
            continue;
        }
        if (!std::isfinite(value)) continue;
        switch (axis) {
        case 'X': c.v[0] = value; c.mask |= AxisX; break;
        case 'Y': c.v[1] = value; c.mask |= AxisY; break;
        case 'Z': c.v[2] = value; c.mask |= AxisZ; break;
        case 'E': c.v[3] = value; c.mask |= AxisE; break;
        case 'F': c.v[4] = value; c.mask |= AxisF; break;
        case 'S': c.v[5] = value; c.mask |= AxisS; break;
        case 'I': c.v[5] = value; c.mask |= AxisI; break;
        case 'J': c.v[6] = value; c.mask |= AxisJ; break;
        case 'R': c.v[7] = value; c.mask |= AxisR; break;
        case 'T': c.tool = static_cast<int16_t>(std::clamp(value, 0.0f, 255.0f)); break;
        default: break;
        }
    }
    out.push_back(c);
}

struct Chunk
{
    const char* begin = nullptr;
    const char* end = nullptr;
    uint32_t lines = 0;
    std::vector<Command> commands;
    std::exception_ptr error; // what stopped a worker, rethrown by the reading thread
};

void ParseChunk(Chunk& chunk)
{
    const char* p = chunk.begin;
    uint32_t line = 0;
    while (p < chunk.end) {
        const char* next = nullptr;
        const char* line_end = LineEnd(p, chunk.end, next);
        ++line;
        ParseLine(p, line_end, line, chunk.commands);
        p = next;
    }
    chunk.lines = line;
}

// Turns commands, in file order, into moves and layers.
class ModelBuilder
{
public:
    explicit ModelBuilder(GcodeModel& model) : model_(model)
    {
        model_.minimum.fill(std::numeric_limits<float>::max());
        model_.maximum.fill(std::numeric_limits<float>::lowest());
        for (int i = 0; i < 3; ++i) {
            model_.bounds_min[i] = std::numeric_limits<float>::max();
            model_.bounds_max[i] = std::numeric_limits<float>::lowest();
        }
    }

    void Run(const Command& c, uint64_t line)
    {
        switch (c.op) {
        case OpG0:
        case OpG1: Linear(c, line); break;
        case OpG2:
        case OpG3: Arc(c, line, c.op == OpG2); break;
        case OpG28:
            if ((c.mask & (AxisX | AxisY | AxisZ)) == 0 || (c.mask & AxisX)) pos_[0] = 0;
            if ((c.mask & (AxisX | AxisY | AxisZ)) == 0 || (c.mask & AxisY)) pos_[1] = 0;
            if ((c.mask & (AxisX | AxisY | AxisZ)) == 0 || (c.mask & AxisZ)) pos_[2] = 0;
            break;
        case OpG90: absolute_xyz_ = true; absolute_e_ = true; break;
        case OpG91: absolute_xyz_ = false; absolute_e_ = false; break;
        case OpG92:
            for (int i = 0; i < 4; ++i) {
                if (c.mask & (1 << i)) pos_[i] = c.v[i];
            }
            break;
        case OpM82: absolute_e_ = true; break;
        case OpM83: absolute_e_ = false; break;
        case OpSetTemperature:
            if (c.mask & AxisS) temperature_[c.tool >= 0 ? c.tool : tool_] = c.v[5];
            break;
        case OpFanOn:
            fan_ = (c.mask & AxisS) ? static_cast<uint8_t>(std::clamp(c.v[5], 0.0f, 255.0f)) : 255;
            break;
        case OpFanOff: fan_ = 0; break;
        case OpTool:
            tool_ = static_cast<uint8_t>(c.tool);
            model_.extruder_count = std::max(model_.extruder_count, tool_ + 1);
            break;
        case OpLayer:
            Mark(kLayerMark, static_cast<int32_t>(std::clamp<double>(c.v[0], std::numeric_limits<int32_t>::min(),
                                                                     std::numeric_limits<int32_t>::max())));
            break;
        case OpLayerChange:
            Mark(kChangeMark, layer_changes_);
            if (layer_changes_ < std::numeric_limits<int32_t>::max()) ++layer_changes_;
            break;
        case OpType:
            feature_ = static_cast<uint8_t>(c.tool);
            break;
        case OpLayerHeight: layer_height_ = c.v[0]; break;
        case OpTimeElapsed:
            if (!model_.layers.empty()) {
                model_.layers.back().time = std::max(0.0f, c.v[0] - last_elapsed_);
                layer_timed_ = true;
            }
            last_elapsed_ = c.v[0];
            break;
        case OpWipeStart: wiping_ = true; break;
        case OpWipeEnd: wiping_ = false; break;
        case OpFlavor: volumetric_ = c.tool == 1; break;
        case OpFilamentDiameter:
            // The last word holds; a diameter no filament has is none.
            diameters_[c.tool] = IsFilamentDiameter(c.v[0]) ? c.v[0] : 0.0f;
            break;
        default: break;
        }
    }

    void Finish(uint64_t lines)
    {
        CloseLayer();
        model_.line_count = lines;
        const bool relayered = UseHeightLayers();
        const bool rescaled = MeasureByFilamentDiameters();
        if (relayered || rescaled) {
            // Widths and flows changed since they were first measured.
            for (const int scheme : {NephogramLineWidth, NephogramFlowRate}) {
                model_.minimum[scheme] = std::numeric_limits<float>::max();
                model_.maximum[scheme] = std::numeric_limits<float>::lowest();
            }
            for (const Move& m : model_.moves) {
                if (!(m.flags & MoveExtrudes)) continue;
                Widen(NephogramLineWidth, m.width);
                Widen(NephogramFlowRate, m.flow);
            }
        }
        auto& layers = model_.layers;
        // Layer-time range over the layers.
        for (const Layer& layer : layers) {
            Widen(NephogramLayerTime, layer.time);
        }
        for (int i = 0; i < NephogramCount; ++i) {
            if (model_.minimum[i] > model_.maximum[i]) {
                model_.minimum[i] = model_.maximum[i] = 0;
            }
        }
        if (model_.bounds_min[0] > model_.bounds_max[0]) {
            std::copy(other_min_, other_min_ + 3, model_.bounds_min);
            std::copy(other_max_, other_max_ + 3, model_.bounds_max);
        }
        if (!model_.has_extrusion || model_.bounds_min[0] > model_.bounds_max[0]) {
            for (int i = 0; i < 3; ++i) model_.bounds_min[i] = model_.bounds_max[i] = 0;
        }
    }

private:
    // Widths and flows were taken as if every extruder fed filament of the
    // assumed diameter (a file may give its own only at its end); those of
    // extruders whose diameter the file gives are measured by it now.
    bool MeasureByFilamentDiameters()
    {
        double scale[256];
        bool rescale = false;
        for (size_t i = 0; i < 256; ++i) {
            scale[i] = 1.0;
            if (!length_extruders_[i]) continue;
            if (diameters_[i] == 0.0f) {
                model_.filament_diameter_assumed = true;
                continue;
            }
            scale[i] = FilamentArea(diameters_[i]) / kFilamentArea;
            if (std::fabs(scale[i] - 1.0) <= 1e-6) scale[i] = 1.0; // the assumed filament itself
            rescale = rescale || scale[i] != 1.0;
        }
        if (!rescale) return false;
        for (Move& m : model_.moves) {
            if ((m.flags & MoveExtrudes) && !(m.flags & MoveByVolume)) {
                m.width = ToFloat(m.width * scale[m.extruder]);
                m.flow = ToFloat(m.flow * scale[m.extruder]);
            }
        }
        return true;
    }

    // Layers of a file without marks of its layers (another slicer's, with
    // comments of its own or none), taken from its heights as it is read: a
    // printing move at a new height starts a layer. The layer begins with
    // the first move that left the height of the layer before after its
    // last extrusion (the lift to the new height, a hop), so that the moves
    // there belong to the layer they lead to; moves before any extrusion
    // belong to the first layer. A move that climbs on while it prints from
    // where the last extrusion ended (a spiral, as a vase is printed) stays
    // in the layer it leaves: only its end is at a new height, and every
    // move of a spiral is.
    void TrackHeightLayer(const Move& m, bool extrudes, bool climbs_on, double duration)
    {
        const size_t index = model_.moves.size(); // of m, about to be added
        std::vector<Layer>& layers = height_layers_;
        const bool away = !layers.empty() && !(std::fabs(m.z - layers.back().z) <= kSameHeight);
        if (extrudes && (layers.empty() || (away && !climbs_on))) {
            Layer layer;
            layer.first = 0;
            if (!layers.empty()) {
                layer.first = static_cast<uint32_t>(left_at_ != kNone ? left_at_ : index);
                layers.back().end = layer.first;
                layers.back().time = ToFloat(height_time_);
                height_time_ = left_at_ != kNone ? time_since_left_ : 0.0;
            }
            layer.z = m.z;
            layers.push_back(layer);
            height_tops_.push_back(m.z);
            left_at_ = kNone;
            time_since_left_ = 0;
        } else if (extrudes) {
            // Back at the layer's height (after a hop), or climbing on from
            // it: nothing left it.
            height_time_ += time_since_left_;
            left_at_ = kNone;
            time_since_left_ = 0;
            height_tops_.back() = std::max(height_tops_.back(), m.z);
        } else if (away && left_at_ == kNone) {
            left_at_ = index;
        }
        if (left_at_ != kNone) {
            time_since_left_ += duration;
        } else {
            height_time_ += duration;
        }
    }

    // In a file without marks of its layers, the layers by height take the place
    // of the one layer that held everything; widths were measured by that
    // layer's height and are measured by their own layer's now.
    bool UseHeightLayers()
    {
        if (marked_ || height_layers_.empty() || model_.layers.size() != 1) return false;
        std::vector<Layer>& layers = height_layers_;
        layers.back().end = static_cast<uint32_t>(model_.moves.size());
        layers.back().time = ToFloat(height_time_ + time_since_left_);
        const Layer& single = model_.layers.front();
        const double measured_by = single.height > 0 ? single.height : 0.2;
        model_.minimum[NephogramLayerHeight] = std::numeric_limits<float>::max();
        model_.maximum[NephogramLayerHeight] = std::numeric_limits<float>::lowest();
        float below = 0;
        for (size_t i = 0; i < layers.size(); ++i) {
            Layer& layer = layers[i];
            layer.number = static_cast<int32_t>(std::min<size_t>(i, std::numeric_limits<int32_t>::max()));
            // A layer lower than the one before starts another object
            // printed after the first: its height is its own. A layer rises
            // from the top of the one before, where a spiral ended.
            const float rise = layer.z - below;
            layer.height = rise > 0 ? rise : std::max(0.0f, layer.z);
            below = height_tops_[i];
            Widen(NephogramLayerHeight, layer.height);
            const double scale = measured_by / (layer.height > 0 ? layer.height : 0.2);
            for (uint32_t k = layer.first; k < layer.end; ++k) {
                Move& m = model_.moves[k];
                if (m.flags & MoveExtrudes) m.width = ToFloat(m.width * scale);
            }
        }
        model_.layers.swap(layers);
        std::vector<Layer>().swap(layers);
        std::vector<float>().swap(height_tops_);
        return true;
    }

    // A mark of a layer: the engine's ";LAYER:<n>" or other slicers'
    // ";LAYER_CHANGE". Where a file has both (a ";LAYER:" that a slicer's
    // user adds to its layer code, in every layer or in some), the two
    // marks of one layer, with nothing printed between them, open it once.
    void Mark(uint8_t kind, int32_t number)
    {
        if (!marked_) {
            // The file marks its layers: those by height are not needed.
            marked_ = true;
            std::vector<Layer>().swap(height_layers_);
            std::vector<float>().swap(height_tops_);
        }
        if (opened_by_ != 0 && !(opened_by_ & kind) && !extruded_since_mark_) {
            if (kind == kLayerMark) model_.layers.back().number = number;
            opened_by_ |= kind;
        } else {
            StartLayer(number);
            opened_by_ = kind;
        }
        extruded_since_mark_ = false;
    }

    Layer& CurrentLayer()
    {
        if (model_.layers.empty()) {
            // Moves before the first ";LAYER:" (start code) belong to the first layer.
            StartLayer(0);
            implicit_layer_ = true;
        }
        return model_.layers.back();
    }

    void CloseLayer()
    {
        if (model_.layers.empty()) return;
        Layer& layer = model_.layers.back();
        layer.end = static_cast<uint32_t>(model_.moves.size());
        if (!layer_has_extrusion_) {
            layer.z = pos_[2];
            layer.height = layer_height_ > 0 ? layer_height_ : std::max(0.0f, layer.z - previous_z_);
        }
        if (!layer_timed_) {
            layer.time = ToFloat(layer_duration_);
        }
        previous_z_ = layer.z;
    }

    void StartLayer(int32_t number)
    {
        if (implicit_layer_) {
            // The first ";LAYER:" names the layer that the start code opened.
            model_.layers.back().number = number;
            implicit_layer_ = false;
            return;
        }
        CloseLayer();
        Layer layer;
        layer.first = static_cast<uint32_t>(model_.moves.size());
        layer.end = layer.first;
        layer.number = number;
        model_.layers.push_back(layer);
        layer_has_extrusion_ = false;
        layer_timed_ = false;
        layer_duration_ = 0;
    }

    void Widen(int scheme, float value)
    {
        model_.minimum[scheme] = std::min(model_.minimum[scheme], value);
        model_.maximum[scheme] = std::max(model_.maximum[scheme], value);
    }

    // A feedrate of 0 or below is none: a printer keeps the one it had.
    void TakeFeedrate(const Command& c)
    {
        if ((c.mask & AxisF) && c.v[4] > 0) feed_ = c.v[4];
    }

    void Linear(const Command& c, uint64_t line)
    {
        TakeFeedrate(c);
        float target[4] = {pos_[0], pos_[1], pos_[2], pos_[3]};
        for (int i = 0; i < 3; ++i) {
            if (c.mask & (1 << i)) target[i] = absolute_xyz_ ? c.v[i] : pos_[i] + c.v[i];
        }
        if (c.mask & AxisE) target[3] = absolute_e_ ? c.v[3] : pos_[3] + c.v[3];
        AddMove(target, line);
    }

    void Arc(const Command& c, uint64_t line, bool clockwise)
    {
        TakeFeedrate(c);
        float target[4] = {pos_[0], pos_[1], pos_[2], pos_[3]};
        for (int i = 0; i < 3; ++i) {
            if (c.mask & (1 << i)) target[i] = absolute_xyz_ ? c.v[i] : pos_[i] + c.v[i];
        }
        if (c.mask & AxisE) target[3] = absolute_e_ ? c.v[3] : pos_[3] + c.v[3];
        double cx = pos_[0] + ((c.mask & AxisI) ? c.v[5] : 0.0);
        double cy = pos_[1] + ((c.mask & AxisJ) ? c.v[6] : 0.0);
        if ((c.mask & AxisR) && !(c.mask & (AxisI | AxisJ))) {
            // The centre by the radius: on the bisector of the chord, right
            // of the way for a clockwise arc and left for a counter-clockwise
            // one, across for a negative radius (the arc then goes the long
            // way). A radius under half the chord is taken as half of it.
            const double dx = double(target[0]) - pos_[0], dy = double(target[1]) - pos_[1];
            const double chord = std::hypot(dx, dy);
            if (chord > 0 && std::isfinite(chord)) {
                const double half = chord / 2;
                const double r = c.v[7];
                const double off = std::sqrt(std::max(0.0, r * r - half * half));
                const double side = (clockwise ? 1.0 : -1.0) * (r < 0 ? -1.0 : 1.0);
                cx = pos_[0] + dx / 2 + side * off * dy / chord;
                cy = pos_[1] + dy / 2 - side * off * dx / chord;
            }
        }
        const double radius = std::hypot(pos_[0] - cx, pos_[1] - cy);
        // No arc around a centre at the position, or when a run-away position
        // (infinite after relative moves) leaves no angle to sweep. A circle
        // wider than any machine (a centre 1e38 mm off) is its chord in any
        // picture, and its angles are lost to rounding: it is drawn straight.
        if (!(radius >= 1e-6) || !(radius <= kSaneMm)) {
            AddMove(target, line);
            return;
        }
        const double a0 = std::atan2(pos_[1] - cy, pos_[0] - cx);
        const double a1 = std::atan2(target[1] - cy, target[0] - cx);
        double sweep = a1 - a0;
        if (clockwise) {
            if (sweep >= -1e-9) sweep -= 2 * kPi;
        } else if (sweep <= 1e-9) {
            sweep += 2 * kPi;
        }
        if (!std::isfinite(sweep)) {
            AddMove(target, line);
            return;
        }
        const int pieces = ArcPieces(radius, sweep);
        const float start[4] = {pos_[0], pos_[1], pos_[2], pos_[3]};
        for (int k = 1; k <= pieces; ++k) {
            const double t = static_cast<double>(k) / pieces;
            float point[4];
            if (k == pieces) {
                std::copy(target, target + 4, point);
            } else {
                const double a = a0 + sweep * t;
                point[0] = static_cast<float>(cx + radius * std::cos(a));
                point[1] = static_cast<float>(cy + radius * std::sin(a));
                point[2] = static_cast<float>(start[2] + (target[2] - start[2]) * t);
                point[3] = static_cast<float>(start[3] + (target[3] - start[3]) * t);
            }
            AddMove(point, line);
        }
    }

    // How many straight moves draw an arc: enough that no chord strays more
    // than a screen can show from the arc at a close look, none shorter than
    // a fraction of a line's width, at most kArcMostPieces. The extra moves
    // of all arcs together are bounded too: past kArcExtraMoves every arc
    // gets at most kArcPiecesAfterBudget, so a few megabytes of arcs never
    // become tens of millions of moves.
    int ArcPieces(double radius, double sweep)
    {
        const double angle = std::fabs(sweep);
        const double tolerance = std::min(kArcTolerance, radius);
        const double by_error = angle / (2 * std::acos(1 - tolerance / radius));
        const double by_length = angle * radius / kArcShortestPiece;
        double pieces = std::ceil(std::min({by_error, by_length, double(kArcMostPieces)}));
        if (arc_extra_moves_ >= kArcExtraMoves) pieces = std::min(pieces, double(kArcPiecesAfterBudget));
        // Checked before it becomes an int: an angle too small to divide
        // (0 / 0) leaves no number at all, and that is one piece.
        const int count = pieces >= 1 && pieces <= kArcMostPieces ? static_cast<int>(pieces) : 1;
        arc_extra_moves_ += static_cast<uint64_t>(count - 1);
        return count;
    }

    void AddMove(const float target[4], uint64_t line)
    {
        const double dx = target[0] - pos_[0];
        const double dy = target[1] - pos_[1];
        const double dz = target[2] - pos_[2];
        const double de = target[3] - pos_[3];
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        const bool moves = length > 1e-6;
        if (!moves && std::fabs(de) < 1e-9) {
            return;
        }
        Layer& layer = CurrentLayer();
        if (model_.moves.empty()) {
            model_.origin = {pos_[0], pos_[1], pos_[2], pos_[3]};
        }
        Move m;
        m.x = target[0];
        m.y = target[1];
        m.z = target[2];
        m.e = target[3];
        m.line = static_cast<uint32_t>(std::min<uint64_t>(line, std::numeric_limits<uint32_t>::max()));
        m.extruder = tool_;
        m.fan = fan_;
        m.temperature = temperature_[tool_];
        m.speed = static_cast<float>(feed_ / 60.0);
        const bool extrudes = moves && de > 1e-7;
        if (extrudes) {
            m.type = feature_;
            m.flags |= MoveExtrudes;
            if (!last_extruded_) m.flags |= MoveStarts;
            if (!layer_has_extrusion_) {
                layer_has_extrusion_ = true;
                layer.z = target[2];
                layer.height = layer_height_ > 0 ? layer_height_ : std::max(0.0f, layer.z - previous_z_);
            }
            if (volumetric_) {
                m.flags |= MoveByVolume;
            } else {
                length_extruders_[tool_] = true;
            }
            const double volume = de * (volumetric_ ? 1.0 : kFilamentArea);
            const double height = layer.height > 0 ? layer.height : 0.2;
            m.width = ToFloat(volume / (length * height));
            m.flow = ToFloat(m.speed > 0 ? volume * m.speed / length : 0.0);
            Widen(NephogramLineWidth, m.width);
            Widen(NephogramLayerHeight, layer.height);
            Widen(NephogramSpeed, m.speed);
            Widen(NephogramTemperature, m.temperature);
            Widen(NephogramExtruder, m.extruder);
            Widen(NephogramFanSpeed, m.fan);
            Widen(NephogramFlowRate, m.flow);
            Widen(NephogramLineType, m.type);
            // Start code (prime lines far from the print) counts only when
            // nothing else was extruded.
            float* lo = m.type == LineOther ? other_min_ : model_.bounds_min;
            float* hi = m.type == LineOther ? other_max_ : model_.bounds_max;
            const float point[2][3] = {{pos_[0], pos_[1], pos_[2]}, {m.x, m.y, m.z}};
            for (const auto& p : point) {
                // A point no machine reaches (a typo, a run-away relative
                // move) is drawn but frames nothing.
                if (!(std::fabs(p[0]) <= kSaneMm && std::fabs(p[1]) <= kSaneMm && std::fabs(p[2]) <= kSaneMm)) {
                    continue;
                }
                for (int i = 0; i < 3; ++i) {
                    lo[i] = std::min(lo[i], p[i]);
                    hi[i] = std::max(hi[i], p[i]);
                }
            }
            model_.has_extrusion = true;
            if (m.flags & MoveStarts) ++model_.count[LineStart];
        } else if (moves) {
            m.type = wiping_ ? LineWipe : LineTravel;
        } else {
            m.type = de < 0 ? LineRetraction : LineUnretraction;
        }
        if (moves && m.speed > 0 && m.type != LineRetraction && m.type != LineUnretraction) {
            Widen(NephogramTravelSpeed, m.speed);
        }
        const double duration = m.speed > 0 ? (moves ? length : std::fabs(de)) / m.speed : 0.0;
        layer_duration_ += duration;
        if (!marked_) {
            // Climbing on: printing up from the height where the last
            // extrusion ended, with no lift between.
            const bool climbs_on = extrudes && m.z != pos_[2] && pos_[2] == last_extrusion_z_;
            TrackHeightLayer(m, extrudes, climbs_on, duration);
        }
        if (extrudes) {
            extruded_since_mark_ = true;
            last_extrusion_z_ = m.z;
        }
        ++model_.count[m.type];
        last_extruded_ = extrudes;
        model_.moves.push_back(m);
        std::copy(target, target + 4, pos_);
    }

    static constexpr double kArcTolerance = 0.05;     // mm
    static constexpr double kArcShortestPiece = 0.5;  // mm
    static constexpr int kArcMostPieces = 64;
    static constexpr uint64_t kArcExtraMoves = 2000000;
    static constexpr int kArcPiecesAfterBudget = 4;

    GcodeModel& model_;
    uint64_t arc_extra_moves_ = 0;
    float pos_[4] = {0, 0, 0, 0};
    bool absolute_xyz_ = true;
    bool absolute_e_ = true;
    bool volumetric_ = false;
    double feed_ = 0; // mm/min
    uint8_t fan_ = 0;
    uint8_t tool_ = 0;
    // Marks of layers (see Mark).
    static constexpr uint8_t kLayerMark = 1, kChangeMark = 2;
    bool marked_ = false;              // a mark of either kind was seen
    uint8_t opened_by_ = 0;            // the marks that opened the current layer
    bool extruded_since_mark_ = false;
    int32_t layer_changes_ = 0;        // ";LAYER_CHANGE" marks so far
    // Layers by height while no mark has been seen (see TrackHeightLayer).
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();
    static constexpr float kSameHeight = 1e-3f; // mm: closer heights are one
    std::vector<Layer> height_layers_;
    std::vector<float> height_tops_;  // mm, highest extrusion of each layer by height
    float last_extrusion_z_ = std::numeric_limits<float>::quiet_NaN(); // mm, where the last extrusion ended
    size_t left_at_ = kNone;       // first move that left the current layer's height since its last extrusion
    double height_time_ = 0;       // s, of the current layer before left_at_
    double time_since_left_ = 0;   // s, of the moves from left_at_ on
    float temperature_[256] = {};
    float diameters_[256] = {};             // mm of filament per extruder, 0 where the file gives none
    std::bitset<256> length_extruders_;     // extruders that extruded by E in mm of filament
    uint8_t feature_ = LineOther;
    bool wiping_ = false;
    bool last_extruded_ = false;
    float layer_height_ = 0;   // from ";LAYER_HEIGHT:" or ";HEIGHT:", 0 until one is seen
    float previous_z_ = 0;
    float last_elapsed_ = 0;
    bool implicit_layer_ = false;
    bool layer_has_extrusion_ = false;
    bool layer_timed_ = false;
    double layer_duration_ = 0;
    float other_min_[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::max()};
    float other_max_[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                           std::numeric_limits<float>::lowest()};
};

} // namespace

size_t GcodeModel::LayerOfMove(size_t move) const
{
    if (layers.empty()) return 0;
    auto it = std::upper_bound(layers.begin(), layers.end(), move,
                               [](size_t m, const Layer& l) { return m < l.first; });
    if (it == layers.begin()) return 0;
    return static_cast<size_t>(it - layers.begin()) - 1;
}

size_t GcodeModel::MoveAtOrBefore(uint64_t line) const
{
    auto it = std::upper_bound(moves.begin(), moves.end(), line,
                               [](uint64_t l, const Move& m) { return l < m.line; });
    if (it == moves.begin()) return 0;
    return static_cast<size_t>(it - moves.begin()) - 1;
}

namespace {

// Hands out the text to parse in batches that end where lines end (or at
// the end of the text); the text of a batch stays valid until the next call.
class TextSource
{
public:
    virtual ~TextSource() = default;
    // The next batch of about `bytes` bytes; empty at the end.
    virtual std::pair<const char*, const char*> Next(size_t bytes) = 0;
    // Bytes handed out so far and in all, for the progress.
    virtual uint64_t Done() const = 0;
    virtual uint64_t Total() const = 0;
};

// Where the last whole line of [begin, end) ends, when more text follows:
// after its line feed, or after a carriage return that is not the last byte
// (a line feed may follow it). `begin` when there is none.
const char* LastLineEnd(const char* begin, const char* end)
{
    for (const char* p = end; p > begin; --p) {
        if (p[-1] == '\n' || (p[-1] == '\r' && p != end)) return p;
    }
    return begin;
}

// Where a piece of [from, end) that should end near `cut` ends: after the
// last whole line before `cut`, or, when no line ends there, after the line
// that `cut` falls in. A carriage return and its line feed stay together.
const char* CutAtLineEnd(const char* from, const char* cut, const char* end)
{
    if (cut >= end) return end;
    const char* whole = LastLineEnd(from, cut);
    if (whole > from) return whole;
    const char* next = nullptr;
    LineEnd(cut, end, next);
    return next;
}

class MemorySource : public TextSource
{
public:
    MemorySource(const char* data, size_t size) : p_(data), end_(data + size), size_(size) {}
    std::pair<const char*, const char*> Next(size_t bytes) override
    {
        const char* from = p_;
        const char* cut = CutAtLineEnd(from, from + std::min(bytes, static_cast<size_t>(end_ - from)), end_);
        p_ = cut;
        return {from, cut};
    }
    uint64_t Done() const override { return size_ - static_cast<size_t>(end_ - p_); }
    uint64_t Total() const override { return size_; }

private:
    const char* p_;
    const char* end_;
    size_t size_;
};

// Reads a file piece by piece into a buffer of its own: the file is never
// mapped, so a writer truncating it meanwhile shortens what is read instead
// of killing the process, and no more than its size at opening is read.
class FileSource : public TextSource
{
public:
    explicit FileSource(QFile& file) : file_(file), left_(file.size()), total_(static_cast<uint64_t>(left_)) {}
    std::pair<const char*, const char*> Next(size_t bytes) override
    {
        // The carry-over of the last batch (a line not yet ended) goes first.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(handed_));
        handed_ = 0;
        for (;;) {
            const size_t have = buffer_.size();
            if (left_ > 0 && have < bytes) {
                const size_t want = static_cast<size_t>(std::min<qint64>(left_, static_cast<qint64>(bytes - have)));
                buffer_.resize(have + want);
                const qint64 got = file_.read(buffer_.data() + have, static_cast<qint64>(want));
                buffer_.resize(have + static_cast<size_t>(std::max<qint64>(got, 0)));
                left_ = got > 0 ? left_ - got : 0; // an error or a truncated file ends the text
            }
            const char* begin = buffer_.data();
            const char* end = begin + buffer_.size();
            if (left_ == 0) {
                handed_ = buffer_.size();
                done_ += handed_;
                return {begin, end};
            }
            const char* whole = LastLineEnd(begin, end);
            if (whole > begin) {
                handed_ = static_cast<size_t>(whole - begin);
                done_ += handed_;
                return {begin, whole};
            }
            // One line longer than a batch: its head is kept (no command is
            // that long) and the rest of it passed over up to its end.
            if (buffer_.size() >= kLongestLine) {
                buffer_.resize(kLongestLine / 2);
                skipping_ = true;
            }
            if (skipping_) {
                if (!SkipToLineEnd()) {
                    handed_ = buffer_.size();
                    done_ += handed_;
                    return {buffer_.data(), buffer_.data() + buffer_.size()};
                }
                skipping_ = false;
            }
            bytes = std::max(bytes, buffer_.size() + (size_t(1) << 20));
        }
    }
    uint64_t Done() const override { return done_ + skipped_; }
    uint64_t Total() const override { return total_; }

private:
    static constexpr size_t kLongestLine = size_t(16) << 20;

    // Reads on up to the end of the current line, keeping that end (so the
    // line is ended in the buffer); false at the end of the file.
    bool SkipToLineEnd()
    {
        char piece[65536];
        while (left_ > 0) {
            const qint64 got = file_.read(piece, std::min<qint64>(left_, sizeof piece));
            if (got <= 0) {
                left_ = 0;
                break;
            }
            left_ -= got;
            const char* end = piece + got;
            for (const char* p = piece; p < end; ++p) {
                if (*p == '\n' || *p == '\r') {
                    skipped_ += static_cast<uint64_t>(p - piece);
                    buffer_.insert(buffer_.end(), p, end);
                    return true;
                }
            }
            skipped_ += static_cast<uint64_t>(got);
        }
        return false;
    }

    QFile& file_;
    qint64 left_;
    uint64_t total_;
    std::vector<char> buffer_;
    size_t handed_ = 0;
    uint64_t done_ = 0;
    uint64_t skipped_ = 0;
    bool skipping_ = false;
};

std::shared_ptr<GcodeModel> ParseSource(TextSource& source, const std::function<void(int)>& progress, unsigned threads)
{
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    auto model = std::make_shared<GcodeModel>();
    // About one move per 30 bytes of G-code; spare the copies of a growing list.
    model->moves.reserve(static_cast<size_t>(std::min<uint64_t>(source.Total() / 30, uint64_t(1) << 26)));
    ModelBuilder builder(*model);
    // The text is read in batches of one chunk per thread, chunks ending at
    // line ends. While the workers read batch k + 1, this thread turns the
    // commands of batch k into moves, in file order; only two batches of
    // commands are held at a time, and the text of one batch.
    constexpr size_t kChunkBytes = size_t(2) << 20;
    const auto next_batch = [&] {
        std::vector<Chunk> batch;
        const auto text = source.Next(kChunkBytes * threads);
        const char* p = text.first;
        const char* const end = text.second;
        for (unsigned t = 0; p < end; ++t) {
            Chunk chunk;
            chunk.begin = p;
            const char* cut = t + 1 == threads ? end : CutAtLineEnd(p, p + std::min(kChunkBytes, static_cast<size_t>(end - p)), end);
            chunk.end = cut;
            chunk.commands.reserve(static_cast<size_t>(cut - p) / 24);
            p = cut;
            batch.push_back(std::move(chunk));
        }
        return batch;
    };
    const auto start_reading = [](std::vector<Chunk>& batch) {
        std::vector<std::thread> workers;
        workers.reserve(batch.size());
        for (Chunk& chunk : batch) {
            workers.emplace_back([&chunk] {
                try {
                    ParseChunk(chunk);
                } catch (...) {
                    chunk.error = std::current_exception();
                }
            });
        }
        return workers;
    };

    uint64_t line_base = 0;
    if (progress) progress(0);
    const auto rethrow = [](const std::vector<Chunk>& batch) {
        for (const Chunk& chunk : batch) {
            if (chunk.error) std::rethrow_exception(chunk.error);
        }
    };
    std::vector<Chunk> current = next_batch();
    for (std::thread& w : start_reading(current)) w.join();
    rethrow(current);
    // The text of a batch is needed only while it is parsed: the commands
    // hold no pointers into it.
    while (!current.empty()) {
        std::vector<Chunk> upcoming = next_batch();
        std::vector<std::thread> workers = start_reading(upcoming);
        try {
            for (Chunk& chunk : current) {
                for (const Command& c : chunk.commands) {
                    builder.Run(c, line_base + c.line);
                }
                line_base += chunk.lines;
                std::vector<Command>().swap(chunk.commands);
            }
        } catch (...) {
            for (std::thread& w : workers) w.join();
            throw;
        }
        for (std::thread& w : workers) w.join();
        rethrow(upcoming);
        current = std::move(upcoming);
        if (progress) {
            progress(static_cast<int>(99.0 * static_cast<double>(source.Done()) /
                                      static_cast<double>(std::max<uint64_t>(source.Total(), 1))));
        }
    }
    builder.Finish(line_base);
    // Untouched reserve costs no memory; a copy to trim it would.
    if (model->moves.capacity() > 2 * model->moves.size() + 1024) model->moves.shrink_to_fit();
    if (progress) progress(100);
    return model;
}

} // namespace

std::shared_ptr<GcodeModel> ParseGcodeText(const char* data, size_t size, const std::function<void(int)>& progress,
                                           unsigned threads)
{
    MemorySource source(data, size);
    return ParseSource(source, progress, threads);
}

std::shared_ptr<GcodeModel> ParseGcodeFile(const QString& path, const std::function<void(int)>& progress,
                                           unsigned threads)
{
    QFile file;
    if (!OpenRegularFile(file, path)) {
        throw std::runtime_error("cannot open G-code file " + path.toStdString());
    }
    FileSource source(file);
    return ParseSource(source, progress, threads);
}

uint32_t LineTypeColor(int type)
{
    static const uint32_t colors[LineTypeCount] = {
        0x9aa4ad, // other extrusion
        0xaa0000, // outer wall
        0x00ff00, // inner wall
        0xffff00, // infill
        0xffaa00, // skin
        0x96dcff, // support interface
        0x55aaff, // support
        0x987a32, // skirt/brim
        0x987a32, // raft
        0x665cc7, // bridge
        0x96dcff, // prime tower
        0x5500ff, // travel
        0x9e7eff, // wipe
        0xffffff, // starts
        0x5500ff, // retraction
        0xff0054, // un-retraction
    };
    return colors[std::clamp(type, 0, LineTypeCount - 1)];
}

const std::array<uint32_t, 11>& ScaleColors()
{
    static const std::array<uint32_t, 11> colors{{0x014dff, 0x0196f9, 0x01daf3, 0x01ffc8, 0x50ff9c, 0x83e125,
                                                  0xfbff48, 0xffd601, 0xffa513, 0xff7501, 0xff1101}};
    return colors;
}

uint32_t ExtruderColor(int extruder)
{
    static const uint32_t colors[] = {0x3764ff, 0xe9967a, 0x5dc264, 0xffae43};
    return colors[static_cast<size_t>(std::max(0, extruder)) % 4];
}

} // namespace render
} // namespace Kyt
