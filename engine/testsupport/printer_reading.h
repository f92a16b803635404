// Following a G-code file as a printer runs it, move by move: where the
// nozzle goes, how much filament each move really pushes in the modes the
// printer is in (whatever the writer meant), whether the filament is drawn
// back, and what that says about travels over air.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plyra::test
{

//! The words of one command line: the command and each letter's number, in upper case, the comment cut off.
struct GCodeLineWords
{
    std::string command;
    std::map<char, double> values; //!< a word that is no number is left out

    std::optional<double> word(char letter) const
    {
        const auto found = values.find(letter);
        return found == values.end() ? std::nullopt : std::optional<double>(found->second);
    }
};

GCodeLineWords parseGCodeLine(const std::string& line);

//! One move of the nozzle or the filament, in millimetres, as the printer takes it.
struct PrinterMove
{
    int line_nr = 0; //!< 1-based line of the file
    int layer = -1; //!< index of the ";LAYER:" block it lies in (0 for the first), -1 before the first
    std::string feature; //!< the last ";TYPE:" tag, empty before any
    double x0 = 0, y0 = 0, z0 = 0; //!< where the move starts
    double x1 = 0, y1 = 0, z1 = 0; //!< where it ends
    double filament = 0; //!< filament pushed (negative: drawn back)
    bool retracted = false; //!< after the move the filament stands back (or the firmware holds it retracted)
    bool arc = false; //!< G2/G3: the points of the arc follow in `arc_points` (end included)
    std::vector<double> arc_points; //!< x, y pairs along an arc

    bool extrudes() const
    {
        return filament > 1e-6 && (x0 != x1 || y0 != y1 || arc);
    }
    bool movesXY() const
    {
        return x0 != x1 || y0 != y1;
    }
};

/*!
 * The moves of a G-code text, read as a Marlin-like firmware reads it: G90 and
 * G91 set every axis (the extruder too) absolute or relative, M82 and M83 the
 * extruder alone, G91 or M83 making it relative; G20 and G21 switch inches and
 * millimetres; G92 sets positions without moving; G10 and G11 retract and
 * prime in the firmware. \p e_letters are the letters of the extruder axis.
 * The start code's moves are included (layer -1).
 */
std::vector<PrinterMove> readAsPrinter(const std::string& gcode, const std::string& e_letters);

//! The filament the printer pushes in the layers (net of what it draws back), in millimetres.
double filamentOfLayers(const std::vector<PrinterMove>& moves);

struct AirTravelLimits
{
    //! A travel whose ends lie at most this far apart (mm) need not retract ("retraction_min_travel").
    double min_travel = 0.8;
    //! Air crossed (mm, over the travel) that still counts as none: leaving a wall's centre line by a little is not air.
    double max_air = 1.0;
    //! Every travel over air must also lift the nozzle ("retraction_hop_enabled").
    bool expect_hop = false;
};

struct AirTravelReport
{
    int air_travels = 0; //!< travels that cross more than `max_air` of air
    int retracted = 0; //!< of those, the ones that crossed it retracted
    int hopped = 0; //!< of those, the ones that crossed it lifted
    std::vector<std::string> problems; //!< at most 20, each with the line of the travel's first move
};

/*!
 * Every travel of the layers that crosses air: outside all outer walls
 * (";TYPE:WALL-OUTER" loops, closed) of its layer. A travel runs from the end
 * of one extrusion to the start of the next; the filament must stand back
 * over all of its air, and the nozzle be lifted there when asked. Travels
 * before the first extrusion of the layers (from the start code's position)
 * are not counted.
 */
AirTravelReport travelsOverAir(const std::vector<PrinterMove>& moves, const AirTravelLimits& limits);

} // namespace plyra::test
