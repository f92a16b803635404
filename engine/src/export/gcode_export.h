// GCodeExport: the only writer of G-code text, with the machine state that the text implies.
#pragma once

#include "export/extruder_settings.h"
#include "export/extruder_switch_temperatures.h"
#include "export/gcode_number_format.h"
#include "export/gcode_words.h"
#include "export/print_feature.h"
#include "export/retraction_settings.h"
#include "export/time_estimate.h"
#include "settings/gcode_flavor.h"
#include "settings/max_extruders.h"
#include "geometry/aabb3d.h"
#include "geometry/intpoint.h"
#include "geometry/point3.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plyra
{

class GCodeWords;
class Preheat;
class SettingsBaseVirtual;

//! What a travel does with the filament.
enum class RetractionAction : int
{
    Retract = 0, //!< retract with this travel
    Prime = 1, //!< prime (unretract) with this travel
    None = 2,
};

//! What a travel does with the Z hop.
enum class ZHopAction : int
{
    Start = 0, //!< lift the nozzle by the extruder's hop height
    End = 1, //!< lower it back to the layer
    None = 2,
};

/*!
 * Which speeds and amounts a retraction or prime uses. Any value other than
 * the two seam variants means the plain ones.
 */
enum class RetractionVariant : int
{
    SeamPrime = 0, //!< the prime uses the seam prime speed and the seam extra prime
    SeamRetract = 4, //!< the retraction uses the seam retract speed
    Plain = 7,
};

//! Which inserted code planSwitchCodeTemperatures follows.
enum class SwitchCode
{
    EndCode,
    StartCode,
};

//! The output state of one extruder slot.
struct ExtruderTrainAttributes
{
    Point3 prime_pos; //!< µm
    bool prime_pos_is_abs = false;
    bool is_primed = false; //!< the prime at the start of the print was written
    bool nozzle_temp_enabled = false; //!< when false no nozzle temperature command is written
    bool prime_blob_enable = false;
    bool is_used = false; //!< the extruder was started
    coord_t nozzle_size = 0; //!< µm
    IntPoint nozzle_offset; //!< µm
    char extruder_character = 'E'; //!< axis letter of E words
    std::string material_guid;
    std::string material_name;
    std::string material_key;
    std::string start_code;
    std::string end_code;
    std::optional<int> end_code_temperature; //!< °C commanded for this extruder by an M109 of its own end code
    double filament_area = 0.0; //!< mm²
    double density = 0.0; //!< g/cm³
    double total_filament = 0.0; //!< mm³ extruded before the last E reset
    int current_temperature = 0; //!< °C last commanded
    int initial_temperature = 0; //!< °C at the start of the print
    double retraction_e_amount_current = 0.0; //!< E units currently retracted; 0: not retracted
    double retraction_e_amount_at_e_start = 0.0; //!< retracted amount when E was last reset
    double prime_volume = 0.0; //!< mm³ to add at the next prime
    double last_retraction_prime_speed = 0.0; //!< mm/s
    std::string nozzle_id;
    coord_t nozzle_offset_z = 0; //!< µm
    coord_t z_offset_overlap = 0; //!< µm
    //! mm³ extruded at the recent retractions, newest first (minimal extrusion window).
    std::deque<double> extruded_volume_at_previous_n_retractions;
};

/*!
 * Writes every line of the G-code. It keeps the machine state that the text
 * implies (position, E value, speed, accelerations, temperatures, fans,
 * retraction and hop state, the active extruder) and writes nothing when the
 * machine is already in a requested state, so callers may repeat requests.
 *
 * Lengths are integer microns inside and millimetres in the text; speeds are
 * mm/s inside and mm/min in "F" words; E values are mm of filament, or mm³ in
 * the volumetric flavours.
 *
 * Every command line is composed in a fixed buffer and handed to the stream
 * in one write: no allocation per move, no locale-dependent formatting. A
 * number that cannot be written (not finite) ends the slice with
 * SliceAbandoned and nothing of that line reaches the stream.
 *
 * Used by one thread at a time; takes no locks.
 */
class GCodeExport
{
public:
    //! The E argument of a move that carries no E word.
    static constexpr double NO_E = -1000000.0;

    GCodeExport();
    ~GCodeExport();
    GCodeExport(const GCodeExport&) = delete;
    GCodeExport& operator=(const GCodeExport&) = delete;

    // ---- Set-up ----------------------------------------------------------

    /*!
     * Reads the settings of a mesh group: the global ones from \p global and
     * extruder i's from trains[i] for every i below "machine_extruder_count".
     * Ends the slice (SliceAbandoned, after an error line naming the input)
     * when the extruder count lies outside 0..16 or a train is missing, and
     * when a temperature word in an extruder end code holds no number.
     */
    void preSetup(const SettingsBaseVirtual& global, const ExtruderSettingsList& trains);

    //! Stores the flavour with its axis letters and E units.
    void setFlavor(GCodeFlavor flavor);
    GCodeFlavor getFlavor() const { return flavor; }

    /*!
     * Whether \p speed (mm/s) reaches the file as a feed rate above F0:
     * feed rates are written in mm/min with one decimal, so a speed below
     * about 0.00084 mm/s, however far above 0, is written as F0.
     */
    //! Whether an acceleration reaches the file as more than 0 (it is written in whole mm/s²).
    static bool writesAcceleration(double acceleration);
    static bool writesFeedRate(double speed);

    /*!
     * Whether a maximum Z feed rate of \p speed (mm/s) above 0 is written
     * above 0 in this flavour's "M203 Z" (two decimals) and in the F of the Z
     * lines that move at it.
     */
    bool writesMaxZFeedrate(double speed) const;

    /*!
     * The temperatures at the start of the print: the start extruder its
     * initial-layer print temperature (else its print temperature), every
     * other extruder its standby temperature.
     */
    void setInitialTemps(const ExtruderSettingsList& trains, int start_extruder);

    /*!
     * Empties the running totals at the first mesh group of a slice: times,
     * filament, current temperatures, the E value and the estimator's blocks
     * and extra time.
     */
    void resetTotalPrintTimeAndFilament();

    //! Where all text goes (not owned, never closed). Throws std::invalid_argument for null.
    void setOutputStream(std::ostream* stream);
    std::ostream& getOutputStream() const { return *output_stream; }

    // ---- State that other stages set or read ----------------------------

    void setLayerCount(int count) { layer_count = count; }
    int getLayerCount() const { return layer_count; }
    void setCurrentLayerZ(coord_t z) { current_layer_z = z; }
    coord_t getCurrentLayerZ() const { return current_layer_z; }
    void setCurrentLayerThickness(double microns) { current_layer_thickness = microns; }
    double getCurrentLayerThickness() const { return current_layer_thickness; }
    //! Limits of the flow-rate compensated E offset, set per layer.
    void setFlowRateExtrusionSettings(double max_offset, double offset_factor);
    void setPrintMode(int mode) { print_mode = mode; }
    int getPrintMode() const { return print_mode; }
    void setBuildTemperature(double temperature) { build_temperature = temperature; }
    void setChamberTemperature(double temperature) { chamber_temperature = temperature; }
    double getBuildTemperature() const { return build_temperature; }
    double getChamberTemperature() const { return chamber_temperature; }
    //! One entry per extruder; the exporter reads the active extruder's.
    void setRetractionConfigs(std::vector<RetractionSettings> configs) { retraction_configs = std::move(configs); }
    //! The active extruder's configuration (a zero configuration when none was given).
    const RetractionSettings& getRetractionConfig(int extruder) const;
    //! The G-code writer's start extruder: becomes the current extruder and counts as used; writes nothing.
    void setInitialExtruder(int extruder);
    /*!
     * A line written directly selected this extruder on the printer: it
     * becomes the current extruder, so that starting another one writes its
     * tool change. Writes nothing and marks nothing as used.
     */
    void setSelectedExtruder(int extruder);
    //! The next move writes its "F" word even when the speed is unchanged.
    void setForceSpeed(bool force) { force_speed = force; }
    void incrementLayersSinceCleanup(int extruder);
    //! Whether the extruder cleans up every few layers ("enable_extruder_layer_cleanup").
    bool isLayerCleanupEnabled(int extruder) const;
    //! Adds mm³ to what the active extruder primes at its next prime (material left out by coasting).
    void addPrimeVolume(double mm3);
    /*!
     * The temperature an extruder has at the start of the print (truncated to
     * whole degrees); for the flavours that start at it, also its current one.
     */
    void setInitialTemperature(int extruder, double temperature);

    Point3 getPosition() const { return current_position; }
    IntPoint getPositionXY() const { return IntPoint(current_position.x, current_position.y); }
    coord_t getPositionZ() const { return current_position.z; }
    int getExtruderNr() const { return current_extruder; }
    int getExtruderCount() const { return extruder_count; }
    coord_t getZHopHeight() const { return is_z_hopped; }
    bool isZHopped() const { return is_z_hopped != 0; }
    const ExtruderTrainAttributes& getExtruderAttributes(int extruder) const;
    bool isExtruderNewlyUsed() const { return extruder_newly_used; }
    bool cleanupBeforeTopBottomSkin(int extruder) const;
    bool isPreheatEnabled(int extruder) const;
    bool isFirmwareRetract() const { return firmware_retract; }
    bool isRelativeExtrusion() const { return relative_extrusion; }
    bool isVolumetric() const { return is_volumetric; }
    int getLineCount() const { return line_count; }
    double getCurrentEValue() const { return current_e_value; }
    double getCurrentEOffset() const { return current_e_offset; }
    double getCurrentSpeed() const { return current_speed; }
    double getCurrentMaxZFeedrate() const { return current_max_z_feedrate; }
    double getFanSpeed(int extruder) const;
    const AABB3D& getTotalBoundingBox() const { return total_bounding_box; }
    //! Where every move written since the start went, travels and Z moves included (output coordinates).
    const AABB3D& getMovesBoundingBox() const { return moves_bounding_box; }
    const std::string& getMachineName() const { return machine_name; }
    const std::string& getMachineKey() const { return machine_key; }
    std::size_t getHeaderLength() const { return header_length; }
    const PerFeatureTimes& getTotalPrintTimes() const { return total_print_times; }
    //! The sum of the accumulated times of every kind, in seconds.
    double getSumTotalPrintTimes() const;
    TimeEstimateCalculator& getEstimateCalculator() { return estimate_calculator; }

    // ---- Plain lines and comments ---------------------------------------

    //! A command line, counted.
    void writeLine(std::string_view text);
    //! A line written as it is and not counted (inserted code).
    void writeUncountedLine(std::string_view text);
    //! ";" and the text, control characters escaped so the comment stays one line; not counted.
    void writeComment(std::string_view text);
    //! ";TYPE:" and the kind's tag, or nothing for kinds without one.
    void writeTypeComment(PrintFeatureType type);
    void writeWipeStart();
    void writeWipeEnd();
    //! "M83 ;relative extrusion mode" or "M82 ;absolute extrusion mode", counted.
    void writeExtrusionMode(bool relative);
    /*!
     * After inserted user code (the start code, the extruder start and end
     * codes, the clean-up and switch codes): writes again what of the
     * printer's state the code may have changed and the moves after it rely
     * on: the current extruder's tool when the code selects another one (not
     * with \p restore_tool off, for an end code that a tool change follows),
     * absolute positioning ("G90"), millimetres ("G21"), then the exporter's
     * extrusion mode, which is also written when \p write_mode is set.
     * Returns what the code may have changed, so that the caller sets the
     * extruder's coordinate again (writeEPosition, or a reset); a tool
     * selected back counts as a change of that coordinate.
     */
    InsertedCodeChanges writeStateAfterInsertedCode(std::string_view code, bool write_mode, bool restore_tool = true);
    //! "G92" with the E the next move continues from, in absolute mode; nothing in relative mode or for BFB, which writes no E.
    void writeEPosition();
    //! "G4 P" and the milliseconds; the seconds go to the estimate as extra time.
    void writeDelay(double seconds);
    //! "G92" and the E letter with 0, and the extruded volume moved into the totals.
    void resetExtrusionValue();
    //! mm³ used by an extruder so far (the active one including what follows its last E reset).
    double getTotalFilamentUsed(int extruder) const;
    //! Books the estimate of the moves since the last call and writes ";TIME_ELAPSED:".
    void updateTotalPrintTime();

    //! A length in µm as millimetres straight into the stream.
    void writeMicronsAsMm(coord_t microns);
    //! A trimmed double straight into the stream; ends the slice for a non-finite value.
    void writeTrimmedDouble(int precision, double value);

    //! The pieces of a text between delimiters, empty pieces skipped.
    static std::vector<std::string> splitString(const std::string& text, char delimiter);

    /*!
     * Control characters made visible, so a text stays on one comment line:
     * a newline as backslash and n, a carriage return as backslash and r,
     * any other control character as backslash, x and two hex digits.
     */
    static std::string escapeControlCharacters(std::string_view text);

    // ---- Moves, extrusion and retraction ---------------------------------

    /*!
     * A travel to the point, retracting and hopping as asked. Returns false
     * when the nozzle is already there: nothing is written, and a retraction
     * or hop asked for is not done (the caller keeps it for its next move).
     */
    bool writeTravel(const IntPoint& point, double speed, RetractionAction retraction = RetractionAction::None, ZHopAction hop = ZHopAction::None, bool retract_while_travelling = false, RetractionVariant variant = RetractionVariant::Plain);
    bool writeTravel(coord_t x, coord_t y, coord_t z, double speed, RetractionAction retraction = RetractionAction::None, ZHopAction hop = ZHopAction::None, bool retract_while_travelling = false, RetractionVariant variant = RetractionVariant::Plain);
    bool writeTravelWithSeparateZ(const IntPoint& point, coord_t z, double speed, RetractionAction retraction = RetractionAction::None, ZHopAction hop = ZHopAction::None);

    /*!
     * An extrusion to the point at the layer height minus \p z_lowering.
     * A non-finite \p mm3_per_mm logs "Extrusion rate is infinite!" or
     * "Extrusion rate is not a number!", writes nothing and ends the slice.
     * Returns false when the nozzle is already at the point: nothing is
     * written, so a seam prime or a clean-up asked for waits for the next move.
     */
    bool writeExtrusion(const IntPoint& point, double speed, double mm3_per_mm, PrintFeatureType feature, bool update_extrusion_offset = false, coord_t z_lowering = 0, bool force_cleanup = false, RetractionVariant variant = RetractionVariant::Plain);
    bool writeExtrusion(coord_t x, coord_t y, coord_t z, double speed, double mm3_per_mm, PrintFeatureType feature, bool update_extrusion_offset = false, bool force_cleanup = false, RetractionVariant variant = RetractionVariant::Plain);
    //! An extrusion to an explicit Z (sloped and scarf seams).
    void writeSlopedExtrusion(const IntPoint& point, coord_t z, double speed, double mm3_per_mm, PrintFeatureType feature);
    //! A fitted arc at the layer height; I and J in mm; not timed.
    void writeArc(const IntPoint& end, double speed, double mm3_per_mm, double i, double j, double arc_length_mm, bool counter_clockwise);
    //! The move form of the BFB flavour.
    void writeMoveBFB(coord_t x, coord_t y, coord_t z, double speed, double mm3_per_mm, PrintFeatureType feature);
    //! BFB: "M103" when the extruder runs; nothing when it is stopped already.
    void stopExtruderBFB();

private:
    //! Logs an error and ends the slice when \p speed (mm/s) is not a usable feed rate.
    void requireFeedRate(double speed) const;
    //! Refuses (logs and abandons the slice) an acceleration that would be written as 0.
    void requireAcceleration(double acceleration) const;
    //! " F" and the feed rate of \p speed (mm/s) in mm/min, after requireFeedRate.
    void appendFeedRate(double speed);

public:

    void writeRetraction(const RetractionSettings& config, bool force = false, bool extruder_switch = false);
    void writeUnretract(RetractionVariant variant = RetractionVariant::Plain);
    //! Lifts the nozzle by the active extruder's hop height.
    void writeZhopStart();
    void writeZhopStart(coord_t height);
    void writeZhopEnd();
    void writeRetractionWipe(const std::vector<IntPoint>& points, coord_t wipe_length, double speed, bool retract_while_wiping);

    // ---- Machine commands -------------------------------------------------

    void startExtruder(int extruder);
    void switchExtruder(int new_extruder, const RetractionSettings& retraction_config_old_extruder);
    void writeExtruderStartCode();
    void writePrimeTrain(double travel_speed);
    void writeFanCommand(double speed, int extruder);
    void writeTemperatureCommand(int extruder, double temperature, bool wait = false);
    void writeBedTemperatureCommand(double temperature, bool wait = false);
    void writePrintAcceleration(double acceleration);
    void writeTravelAcceleration(double acceleration);
    void writeJerk(double jerk);
    void writeMaxZFeedrate(double max_z_feedrate);
    //! Fan off, the end code, the print-time and material summary in the log, stream flushed.
    void finalize(const std::string& end_code);

    // ---- File header ------------------------------------------------------

    /*!
     * The header block from ";START_OF_HEADER" (or ";FLAVOR:QuonGCode") to
     * ";END_OF_HEADER"; records its length. Lists hold one entry per
     * extruder; missing entries read as 0 or empty.
     */
    std::string getFixedWidthHeader(const std::vector<bool>& extruder_is_used, std::optional<double> print_time, const std::vector<double>& filament_used, const std::vector<double>& material_weights, const std::vector<std::string>& material_names, const std::vector<std::string>& material_keys);

    //! The classic header text (logged by the finishing step, written by wire printing).
    std::string getFileHeader(const std::vector<bool>& extruder_is_used, std::optional<double> print_time, const std::vector<double>& filament_used, const std::vector<double>& material_weights, const std::vector<std::string>& material_names, const std::vector<std::string>& material_keys) const;

    /*!
     * Writes the header block at the start of the file (not counted) and
     * reserves room for the longest block the same print can have at the
     * end: every extruder used and a print time given. The room beyond the
     * block is one padding comment line after ";END_OF_HEADER".
     */
    void writeHeaderBlock(const std::vector<bool>& extruder_is_used, std::optional<double> print_time, const std::vector<double>& filament_used, const std::vector<double>& material_weights, const std::vector<std::string>& material_names, const std::vector<std::string>& material_keys);

    /*!
     * Overwrites the block written by writeHeaderBlock in place with the
     * final values, padded to exactly the reserved room, and returns to the
     * end of the stream. Returns false, leaving the text as it is and logging
     * a warning, when no block was written, the stream cannot seek, or the
     * final block does not fit.
     */
    bool rewriteHeaderBlock(const std::vector<bool>& extruder_is_used, std::optional<double> print_time, const std::vector<double>& filament_used, const std::vector<double>& material_weights, const std::vector<std::string>& material_names, const std::vector<std::string>& material_keys);

    /*!
     * Whether the output can take the final header block over the first one.
     * A caller that knows it cannot (a pipe, a device, a stream in append
     * mode, where a seek back would write a second block at the end) says so
     * here; rewriteHeaderBlock then leaves the text as it is without a warning.
     */
    void setHeaderRewritable(bool rewritable) { header_rewritable = rewritable; }

    // ---- Inserted code ------------------------------------------------------

    //! Follows an extruder start code; returns the net E movement it leaves unprimed (0 or negative).
    double interpretExtruderStartCode(int extruder, const std::string& start_code);
    //! Follows the clean-up code just written: E, retraction and totals, and its time.
    void interpretCleanUpCode(int extruder, coord_t start_x, coord_t start_y, double return_speed);
    //! Follows a model/support switch code: E, fan, where the nozzle ends and its time.
    void interpretSwitchCode(int extruder, const std::string& switch_code, const IntPoint& start, IntPoint& end);

    /*!
     * Simulates the end code (of the extruder of plan A, before a switch) or
     * the start code (of the extruder of plan A, after a switch) for the
     * temperatures of both nozzles and the time taken; writes the results
     * into \p plan_a. Values of \p plan_b that are unset read as the
     * nozzle's standby temperature (temperatures) or 0 (times).
     */
    void planSwitchCodeTemperatures(const IntPoint& start, const Preheat& preheat, int extruder_a, ExtruderSwitchTemperatures& plan_a, int extruder_b, const ExtruderSwitchTemperatures& plan_b, SwitchCode which) const;

    //! A nozzle's temperature after heating or cooling for some seconds from a temperature.
    static double temperatureAfterTime(int extruder, const Preheat& preheat, double temperature, double seconds, bool heating);

private:
    // Per-extruder state.
    std::array<ExtruderTrainAttributes, MAX_EXTRUDERS> extruder_attr;
    bool use_extruder_offset_to_offset_coords = false;
    std::string machine_name;
    std::string machine_key;
    int layer_count = 0;
    int line_count = 0;
    std::ostream* output_stream;
    std::string new_line = "\n";
    double current_e_value = 0.0;
    double current_e_offset = 0.0;
    double max_extrusion_offset = 0.0;
    double extrusion_offset_factor = 0.0;
    Point3 current_position{ 0, 0, 20000 };
    double current_layer_thickness = 0.0;
    double current_speed = 1.0;
    double current_print_acceleration = -1.0;
    double current_travel_acceleration = -1.0;
    double current_jerk = -1.0;
    double current_max_z_feedrate = -1.0;
    //! "machine_max_feedrate_z": the speed of Z lines while no maximum Z feedrate was set.
    double machine_max_feedrate_z = 0.0;
    double last_travel_speed = 1.0;
    AABB3D total_bounding_box;
    AABB3D moves_bounding_box;
    coord_t current_layer_z = 0;
    coord_t is_z_hopped = 0;
    int current_extruder = 0;
    std::array<double, MAX_EXTRUDERS> fan_speed;
    GCodeFlavor flavor = GCodeFlavor::Marlin;
    int print_mode = 0;
    PerFeatureTimes total_print_times{};
    TimeEstimateCalculator estimate_calculator;
    bool is_volumetric = false;
    bool firmware_retract = false;
    bool relative_extrusion = false;
    bool extruder_newly_used = false;
    std::array<bool, MAX_EXTRUDERS> interval_cleanup_enabled{};
    std::array<double, MAX_EXTRUDERS> max_interval_extrusion{};
    std::array<bool, MAX_EXTRUDERS> layer_cleanup_enabled{};
    std::array<int, MAX_EXTRUDERS> cleanup_layer_interval{};
    std::array<bool, MAX_EXTRUDERS> cleanup_before_top_bottom_skin{};
    std::array<std::string, MAX_EXTRUDERS> cleanup_code;
    std::array<double, MAX_EXTRUDERS> extruded_since_cleanup{};
    std::array<int, MAX_EXTRUDERS> layers_since_cleanup{};
    std::array<bool, MAX_EXTRUDERS> enable_preheat{};
    int extruder_count = 0;
    std::vector<RetractionSettings> retraction_configs;
    std::size_t header_length = 0;
    double build_temperature = 0.0;
    double chamber_temperature = 0.0;
    int last_waited_extruder = -1;
    double last_waited_temperature = -100.0;
    bool force_speed = false;
    double layer_height_mm = 0.0; //!< "layer_height", for the RepRap classic header
    /*!
     * The E position the printer was last sent, on the exporter's absolute
     * scale (flow-rate offset included when the last E word carried it).
     * Relative E words are the difference to it, so relative mode moves the
     * filament exactly as absolute mode would.
     */
    double last_output_e = 0.0;

    // Where the header block starts in the stream and how much room it has.
    std::optional<long long> header_start;
    std::size_t header_reserved_length = 0;
    bool header_rewritable = true;

    // The line being composed. Lines longer than the buffer are written in pieces.
    static constexpr std::size_t LINE_CAPACITY = 4096;
    char line_buffer[LINE_CAPACITY];
    std::size_t line_length = 0;

    //! The slot of an extruder number; throws std::out_of_range naming the operation for a number outside 0..15.
    static std::size_t slot(int extruder, const char* operation);

    // ---- Line composition ----
    void reserveLine(std::size_t needed)
    {
        if (line_length + needed > LINE_CAPACITY)
        {
            flushLineBuffer();
        }
    }
    void append(std::string_view text);
    //! A word of fixed text ("G1", " X"): copied with a size known at compile time.
    template<std::size_t N>
    void append(const char (&text)[N])
    {
        constexpr std::size_t size = N - 1; // without the terminating zero
        if (line_length + size > LINE_CAPACITY)
        {
            append(std::string_view(text, size));
            return;
        }
        std::memcpy(line_buffer + line_length, text, size);
        line_length += size;
    }
    void append(char c)
    {
        if (line_length == LINE_CAPACITY)
        {
            flushLineBuffer();
        }
        line_buffer[line_length++] = c;
    }
    //! Hands the composed text to the stream and empties the buffer.
    void flushLineBuffer();
    //! Hands bytes to the stream as ostream::write does, with less overhead per call for a plain good stream.
    void writeBytes(const char* data, std::size_t size);
    void appendInt(long long value);
    void appendMicronsAsMm(coord_t microns)
    {
        reserveLine(MICRONS_TEXT_CAPACITY);
        line_length += formatMicronsAsMm(line_buffer + line_length, microns);
    }
    void appendTrimmedDouble(int precision, double value);
    //! appendTrimmedDouble at a precision fixed when compiling (E words, feed rates); made for 1 and 5.
    template<int precision>
    void appendTrimmedDoubleAt(double value)
    {
        reserveLine(DOUBLE_TEXT_CAPACITY);
        const std::size_t length = formatTrimmedDoubleAt<precision>(line_buffer + line_length, value);
        if (length == 0)
        {
            appendTrimmedDouble(precision, value); // refuses the number as it does everywhere
            return;
        }
        line_length += length;
    }
    //! Appends the line end and hands the line to the stream; counts it when asked.
    void endLine(bool counted)
    {
        if (new_line.size() == 1 && line_length < LINE_CAPACITY)
        {
            line_buffer[line_length++] = new_line[0];
        }
        else
        {
            append(std::string_view(new_line));
        }
        flushLineBuffer();
        if (counted)
        {
            ++line_count;
        }
    }
    //! Discards a half-composed line.
    void discardLine() { line_length = 0; }
    //! Writes text straight into the stream (inserted code, comments).
    void writeRaw(std::string_view text);

    // ---- Helpers of the moves ----
    ExtruderTrainAttributes& activeAttributes() { return extruder_attr[static_cast<std::size_t>(current_extruder)]; }
    const RetractionSettings& activeRetractionConfig() const { return getRetractionConfig(current_extruder); }
    //! mm³ as E units: divided by the filament area unless volumetric.
    double volumeToE(double mm3) const
    {
        if (is_volumetric || mm3 == 0.0)
        {
            return mm3;
        }
        const double area = extruder_attr[static_cast<std::size_t>(current_extruder)].filament_area;
        if (! (area > 0.0))
        {
            refuseFilamentArea(area);
        }
        return mm3 / area;
    }
    //! Ends the slice: a filament area that is not above 0 gives no E amount.
    [[noreturn]] void refuseFilamentArea(double area) const;
    //! E units as mm³.
    double eToVolume(double e) const;
    //! mm³ extruded by the active extruder since its last E reset.
    double getCurrentExtrudedVolume() const;
    //! The speed of Z lines: the maximum Z feedrate, or the machine's while none was set.
    double effectiveMaxZFeedrate() const;
    //! "G0 F.. Z.." or "G1 F.. Z..": a Z line at the maximum Z speed.
    void writeZLine(const char* command, coord_t z);
    //! Ends the slice for an extrusion rate that is not finite; warns of a negative one when asked.
    void checkExtrusionRate(double mm3_per_mm, bool warn_negative) const
    {
        if (! (mm3_per_mm >= 0.0) || mm3_per_mm == std::numeric_limits<double>::infinity())
        {
            refuseExtrusionRate(mm3_per_mm, warn_negative);
        }
    }
    //! What checkExtrusionRate does with a rate that is negative or not finite.
    void refuseExtrusionRate(double mm3_per_mm, bool warn_negative) const;
    /*!
     * The E change of a travel (retraction action 0 or 1) and the state that
     * goes with it; returns the change and raises \p speed to the retract or
     * prime speed.
     */
    std::optional<double> travelEChange(RetractionAction retraction, double& speed);
    void writeFXYZE(double speed, coord_t x, coord_t y, coord_t z, double e, PrintFeatureType feature);
    //! The XY and Z moves of a travel: rising Z first, descending Z last.
    void writeTravelMoves(double speed, coord_t x, coord_t y, coord_t z, bool single_line);
    //! "G1 F.." and an E word: a retraction or prime line of the E amount \p delta.
    void writeEMove(double speed, double delta);
    void writeExtraPrimeComment(double amount);
    //! " E.." for an absolute E target: the target itself, or its difference to the last one in relative mode.
    void appendEWord(double target);
    void planEMove(double speed, PrintFeatureType feature);
    //! The clean-up code with its retraction, hop, return and prime.
    void writeCleanUp(int extruder);
    //! The output position of a coordinate pair: minus the active nozzle offset when configured.
    IntPoint outputXY(coord_t x, coord_t y) const;

    // ---- Helpers of the commands ----
    void writeAccelerationLine(const char* prefix_x, const char* infix_y, double value, int precision);
    //! Reads the M104/M109 lines of an end code into the extruders' current temperatures.
    void applyEndCodeTemperatures(const std::string& end_code, int old_extruder);
    //! The M109 of extruder n's own end code that names n.
    void scanEndCodeTemperature(int extruder);

    // ---- Helpers of the inserted code ----
    void interpretFanWords(const GCodeWords& words);
};

} // namespace plyra
