// Following a G-code file as a printer runs it, move by move.
#include "testsupport/printer_reading.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <unordered_map>

namespace plyra::test
{
namespace
{

// Turns G-code text into a list of moves and measures how far the travels between extrusions run
// outside the printed outer walls. readAsPrinter splits the text into lines, has parseGCodeLine
// break each command into words, and carries position, modes and filament balance from one line to
// the next, so lines must be read in file order. The resulting moves feed filamentOfLayers, which
// sums them, and travelsOverAir, which first has outerWallOutlines build one LayerOutline per
// layer. It then walks the same moves again, gathers those between two extrusions and asks the
// outline of each move's layer for the length outside.
constexpr double pi = 3.14159265358979323846;

//! The points of an arc from (x0, y0) to (x1, y1) around (x0 + i, y0 + j), the end included, no further apart than 10 degrees.
std::vector<double> arcPoints(double x0, double y0, double x1, double y1, double i, double j, bool ccw)
{
    const double cx = x0 + i;
    const double cy = y0 + j;
    const double r = std::hypot(i, j);
    const double a0 = std::atan2(y0 - cy, x0 - cx);
    double a1 = std::atan2(y1 - cy, x1 - cx);
    // atan2 gives angles within one turn, so the end angle is shifted by a full turn where needed
    // to lie on the side the arc turns to. Equal angles are shifted too: an arc that ends where it
    // starts becomes a full circle, not nothing.
    if (ccw && a1 <= a0)
    {
        a1 += 2 * pi;
    }
    if (! ccw && a1 >= a0)
    {
        a1 -= 2 * pi;
    }
    // Rounding up keeps each step within 10 degrees: an arc of 95 degrees gets 10 steps of 9.5. At
    // least one step keeps the division below valid.
    const int steps = std::max(1, static_cast<int>(std::ceil(std::abs(a1 - a0) / (pi / 18))));
    std::vector<double> points;
    for (int s = 1; s < steps; ++s)
    {
        const double a = a0 + (a1 - a0) * s / steps;
        points.push_back(cx + r * std::cos(a));
        points.push_back(cy + r * std::sin(a));
    }
    // The end is taken from the command, not computed from the angle, so the next move starts
    // exactly where this arc stops.
    points.push_back(x1);
    points.push_back(y1);
    return points;
}

// ---- The outlines of a layer: its outer walls, closed ----

struct Edge
{
    double ax, ay, bx, by;
};

// Edges and queries are sorted into bands by the same height, so changing it alters how many edges
// a query looks at, not the answer.
constexpr double band_height = 1.0; // mm

// The closed loops of one layer, kept as loose edges. Which loop an edge came from is not
// remembered, as the even-odd count in inside() doesn't need it.
class LayerOutline
{
public:
    void addLoop(const std::vector<double>& xy)
    {
        const size_t n = xy.size() / 2;
        // Fewer than three points enclose no area.
        if (n < 3)
        {
            return;
        }
        for (size_t k = 0; k < n; ++k)
        {
            // The modulo joins the last point to the first, which closes a wall that stops short
            // of its start. If the loop already ends on its start, this adds an edge of no length,
            // which neither inside() nor outsideLength() counts.
            const size_t next = (k + 1) % n;
            addEdge({ xy[2 * k], xy[2 * k + 1], xy[2 * next], xy[2 * next + 1] });
        }
    }

    //! Even-odd over every loop.
    bool inside(double x, double y) const
    {
        // An edge that crosses the height y is listed in the band of y, so one band is enough. No
        // band means no edge at this height, hence outside.
        const auto band = bands.find(bandOf(y));
        if (band == bands.end())
        {
            return false;
        }
        bool in = false;
        for (const int index : band->second)
        {
            const Edge& e = edges[static_cast<size_t>(index)];
            // Counts the edges crossed by a ray towards larger x. The half-open test counts a
            // corner shared by two edges on a rising or falling outline once, and skips horizontal
            // edges, which would divide by zero below. In a square from 0 to 10, the point (5, 5)
            // has only the edge at x = 10 to its right: one flip, inside. A point in a hole flips
            // twice.
            if ((e.ay <= y) != (e.by <= y))
            {
                const double cross_x = e.ax + (y - e.ay) * (e.bx - e.ax) / (e.by - e.ay);
                in = in != (cross_x > x);
            }
        }
        return in;
    }

    //! The length of the segment that lies outside every loop.
    double outsideLength(double x0, double y0, double x1, double y1) const
    {
        const double length = std::hypot(x1 - x0, y1 - y0);
        if (length == 0.0)
        {
            return 0.0;
        }
        // Positions along the segment as fractions of its length. The two ends are included so
        // that the pieces between neighbouring cuts cover the whole segment.
        std::vector<double> cuts = { 0.0, 1.0 };
        const long first = bandOf(std::min(y0, y1));
        const long last = bandOf(std::max(y0, y1));
        // A new stamp makes every edge unvisited again without clearing `seen`. Raising it before
        // use matters, since new edges carry 0. Calls on the same outline share this state and
        // must not overlap.
        ++stamp;
        for (long b = first; b <= last; ++b)
        {
            const auto band = bands.find(b);
            if (band == bands.end())
            {
                continue;
            }
            for (const int index : band->second)
            {
                // A tall edge is listed in several bands but needs cutting only once.
                if (seen[static_cast<size_t>(index)] == stamp)
                {
                    continue;
                }
                seen[static_cast<size_t>(index)] = stamp;
                const Edge& e = edges[static_cast<size_t>(index)];
                const double dx = x1 - x0, dy = y1 - y0, ex = e.bx - e.ax, ey = e.by - e.ay;
                const double denominator = dx * ey - dy * ex;
                // Parallel edges and edges of no length have no single crossing point, and the
                // division below would fail.
                if (denominator == 0.0)
                {
                    continue;
                }
                // Solves start + t * (dx, dy) = a + u * (ex, ey): t is the place on the segment, u
                // the place on the edge.
                const double t = ((e.ax - x0) * ey - (e.ay - y0) * ex) / denominator;
                const double u = ((e.ax - x0) * dy - (e.ay - y0) * dx) / denominator;
                if (t > 0.0 && t < 1.0 && u >= 0.0 && u <= 1.0)
                {
                    cuts.push_back(t);
                }
            }
        }
        std::sort(cuts.begin(), cuts.end());
        double outside = 0.0;
        for (size_t k = 0; k + 1 < cuts.size(); ++k)
        {
            // No edge is crossed between two cuts, so the midpoint speaks for the whole piece. A
            // segment from x = -5 to 15 at y = 5, over a square from 0 to 10, is cut at 0.25 and
            // 0.75; the outer pieces are 5 mm each, so the result is 10. Pieces of no length, as
            // from a corner that cut twice, are skipped.
            const double t = (cuts[k] + cuts[k + 1]) / 2;
            if (cuts[k + 1] > cuts[k] && ! inside(x0 + t * (x1 - x0), y0 + t * (y1 - y0)))
            {
                outside += (cuts[k + 1] - cuts[k]) * length;
            }
        }
        return outside;
    }

private:
    std::vector<Edge> edges;
    std::unordered_map<long, std::vector<int>> bands; //!< edge indices by the bands of height band_height their Y range touches
    // For each edge, the stamp of the last outsideLength() call that visited it; grows in step
    // with `edges`.
    mutable std::vector<long> seen;
    mutable long stamp = 0;

    static long bandOf(double y)
    {
        return static_cast<long>(std::floor(y / band_height));
    }

    void addEdge(const Edge& e)
    {
        const int index = static_cast<int>(edges.size());
        edges.push_back(e);
        seen.push_back(0);
        // Both end bands are included: an edge from y = 0.5 to 2.2 goes into bands 0, 1 and 2.
        // Leaving one out would make inside() miss crossings there.
        for (long b = bandOf(std::min(e.ay, e.by)); b <= bandOf(std::max(e.ay, e.by)); ++b)
        {
            bands[b].push_back(index);
        }
    }
};

// Chains consecutive outer wall extrusions into loops. The result is indexed by layer, and a layer
// without outer walls gets an empty outline, over which everything counts as air.
std::vector<LayerOutline> outerWallOutlines(const std::vector<PrinterMove>& moves)
{
    std::vector<LayerOutline> layers;
    std::vector<double> loop;
    int loop_layer = -1;
    auto close = [&]() {
        // A loop_layer of -1 means no loop is open, so closing twice does no harm.
        if (loop_layer >= 0)
        {
            layers[static_cast<size_t>(loop_layer)].addLoop(loop);
        }
        loop.clear();
        loop_layer = -1;
    };
    for (const PrinterMove& move : moves)
    {
        if (move.layer < 0)
        {
            continue;
        }
        if (static_cast<size_t>(move.layer) >= layers.size())
        {
            layers.resize(static_cast<size_t>(move.layer) + 1);
        }
        const bool wall = move.feature == "WALL-OUTER" && move.extrudes();
        if (! wall)
        {
            // Only a move in XY or a change of layer ends the loop. A retraction or a feed rate
            // change in place leaves the wall open to continue.
            if (move.movesXY() || move.layer != loop_layer)
            {
                close();
            }
            continue;
        }
        if (loop.empty() || move.layer != loop_layer)
        {
            close();
            // The start point is stored once here; after that each move adds just its end, or its
            // arc points.
            loop = { move.x0, move.y0 };
            loop_layer = move.layer;
        }
        if (move.arc)
        {
            loop.insert(loop.end(), move.arc_points.begin(), move.arc_points.end());
        }
        else
        {
            loop.push_back(move.x1);
            loop.push_back(move.y1);
        }
    }
    // A wall that runs up to the last move has nothing after it to close it.
    close();
    return layers;
}

} // namespace

GCodeLineWords parseGCodeLine(const std::string& line)
{
    // As the firmware reads a line: the comment and a checksum ("*" on) cut
    // off, a leading line number ("N10") skipped, words written together or
    // apart, letters in either case, the command's number read as a number
    // ("G01" is "G1").
    GCodeLineWords parsed;
    // A missing character gives npos, the largest value, so min picks whichever comes first, and
    // npos keeps the whole line.
    const std::string text = line.substr(0, std::min(line.find(';'), line.find('*')));
    bool first = true;
    size_t i = 0;
    while (i < text.size())
    {
        if (! std::isalpha(static_cast<unsigned char>(text[i])))
        {
            ++i;
            continue;
        }
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        const size_t start = ++i;
        // Any letter ends a number, so "G1X5Y2" splits into three words. An exponent is no
        // exception: "X1E5" reads as X1 and E5.
        while (i < text.size() && ! std::isalpha(static_cast<unsigned char>(text[i])) && text[i] != ' ' && text[i] != '\t')
        {
            ++i;
        }
        const std::string number = text.substr(start, i - start);
        // `first` stays true here, so the word after the line number becomes the command.
        if (first && letter == 'N' && parsed.command.empty())
        {
            continue;
        }
        if (first)
        {
            first = false;
            try
            {
                size_t used = 0;
                const int value = std::stoi(number, &used);
                // The number is normalised only if stoi read all of it: "G01" becomes "G1", but
                // "G92.1" stays as written and isn't taken for G92.
                parsed.command = letter + (used == number.size() ? std::to_string(value) : number);
            }
            catch (const std::exception&)
            {
                parsed.command = letter + number;
            }
            continue;
        }
        try
        {
            // A letter given twice keeps its last number.
            parsed.values[letter] = std::stod(number);
        }
        catch (const std::exception&)
        {
            // A word that is no number moves nothing.
        }
    }
    return parsed;
}

std::vector<PrinterMove> readAsPrinter(const std::string& gcode, const std::string& e_letters)
{
    std::vector<PrinterMove> moves;
    std::istringstream lines(gcode);
    bool xyz_relative = false;
    bool e_relative_m83 = false;
    double unit = 1.0; // millimetres per unit of the file
    double x = 0, y = 0, z = 0; // mm
    double e_coordinate = 0; // the extruder axis in the file's terms, absolute
    double filament = 0; // pushed so far, physically
    double furthest = 0; // the most ever pushed
    bool firmware_retracted = false;
    int layer = -1;
    std::string feature;
    int line_nr = 0;
    auto readLine = [&](const std::string& line) {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            // Layers are counted, not read from the tag, so the first is 0 whatever number it
            // carries.
            ++layer;
            return;
        }
        if (line.rfind(";TYPE:", 0) == 0)
        {
            feature = line.substr(6);
            while (! feature.empty() && (feature.back() == '\r' || feature.back() == ' '))
            {
                feature.pop_back();
            }
            return;
        }
        const GCodeLineWords command = parseGCodeLine(line);
        if (command.command.empty())
        {
            return;
        }
        const std::string& c = command.command;
        if (c == "G90" || c == "G91")
        {
            // The M82/M83 choice is left alone: after M83, a G90 does not make the extruder
            // absolute.
            xyz_relative = c == "G91";
            return;
        }
        if (c == "M82" || c == "M83")
        {
            e_relative_m83 = c == "M83";
            return;
        }
        if (c == "G20" || c == "G21")
        {
            unit = c == "G20" ? 25.4 : 1.0;
            return;
        }
        // If several extruder letters appear on one line, the last one in `e_letters` order wins.
        std::optional<double> e_word;
        for (const char letter : e_letters)
        {
            if (const std::optional<double> value = command.word(letter))
            {
                e_word = value;
            }
        }
        if (c == "G92")
        {
            // Only the coordinates change; nothing moves.
            x = command.word('X') ? *command.word('X') * unit : x;
            y = command.word('Y') ? *command.word('Y') * unit : y;
            z = command.word('Z') ? *command.word('Z') * unit : z;
            if (e_word)
            {
                // `filament` and `furthest` stay untouched, so a retraction outlives a reset.
                // After 10 mm pushed and 2 drawn back, "G92 E0" and then an absolute "G1 E2" push
                // exactly those 2 back.
                e_coordinate = *e_word * unit;
            }
            if (command.values.empty())
            {
                x = y = z = e_coordinate = 0;
            }
            return;
        }
        if (c == "G28")
        {
            const bool all = ! command.word('X') && ! command.word('Y') && ! command.word('Z');
            x = all || command.word('X') ? 0 : x;
            y = all || command.word('Y') ? 0 : y;
            z = all || command.word('Z') ? 0 : z;
            return;
        }
        const bool firmware = c == "G10" || c == "G11";
        // With an S word, G10 and G11 are not taken as retract and prime, and are ignored further
        // down.
        if (firmware && ! command.word('S'))
        {
            PrinterMove move;
            move.line_nr = line_nr;
            move.layer = layer;
            move.feature = feature;
            move.x0 = move.x1 = x;
            move.y0 = move.y1 = y;
            move.z0 = move.z1 = z;
            firmware_retracted = c == "G10";
            // A G11 ends only the firmware's retraction; filament drawn back by E words still
            // counts. The move itself has no filament amount, so it doesn't enter
            // filamentOfLayers().
            move.retracted = firmware_retracted || furthest - filament > 1e-3;
            moves.push_back(move);
            return;
        }
        if (c != "G0" && c != "G1" && c != "G2" && c != "G3")
        {
            return;
        }
        PrinterMove move;
        move.line_nr = line_nr;
        move.layer = layer;
        move.feature = feature;
        move.x0 = x;
        move.y0 = y;
        move.z0 = z;
        auto axis = [&](char letter, double current) {
            const std::optional<double> value = command.word(letter);
            if (! value)
            {
                return current;
            }
            return xyz_relative ? current + *value * unit : *value * unit;
        };
        x = axis('X', x);
        y = axis('Y', y);
        z = axis('Z', z);
        move.x1 = x;
        move.y1 = y;
        move.z1 = z;
        if (e_word)
        {
            const bool e_relative = xyz_relative || e_relative_m83;
            // With the coordinate at 10, an absolute E10.5 and a relative E0.5 both push 0.5. The
            // coordinate advances in both modes, so a later switch to absolute starts from the
            // right value.
            const double delta = e_relative ? *e_word * unit : *e_word * unit - e_coordinate;
            e_coordinate += delta;
            move.filament = delta;
            filament += delta;
            furthest = std::max(furthest, filament);
        }
        if (c == "G2" || c == "G3")
        {
            move.arc = true;
            move.arc_points = arcPoints(move.x0, move.y0, move.x1, move.y1, command.word('I').value_or(0) * unit, command.word('J').value_or(0) * unit, c == "G3");
        }
        // `furthest` minus `filament` is what is still drawn back; the small margin absorbs
        // rounding. This comes after the move's own E word, so a move that draws back while
        // travelling counts as retracted.
        move.retracted = firmware_retracted || furthest - filament > 1e-3;
        moves.push_back(move);
    };
    std::vector<std::string> pieces;
    for (std::string file_line; std::getline(lines, file_line);)
    {
        ++line_nr;
        // A carriage return ends a line for the firmware as a newline does.
        pieces.clear();
        // Running up to and including the size yields an empty last piece after a trailing
        // carriage return, which readLine ignores. All pieces share the line number of their file
        // line.
        for (size_t from = 0; from <= file_line.size();)
        {
            const size_t end = std::min(file_line.find('\r', from), file_line.size());
            pieces.push_back(file_line.substr(from, end - from));
            from = end + 1;
        }
        for (const std::string& line : pieces)
        {
            readLine(line);
        }
    }
    return moves;
}


double filamentOfLayers(const std::vector<PrinterMove>& moves)
{
    double total = 0;
    for (const PrinterMove& move : moves)
    {
        // Start code is left out, but anything after the last layer tag still belongs to that
        // layer, a final retraction included.
        if (move.layer >= 0)
        {
            total += move.filament;
        }
    }
    return total;
}

AirTravelReport travelsOverAir(const std::vector<PrinterMove>& moves, const AirTravelLimits& limits)
{
    const std::vector<LayerOutline> outlines = outerWallOutlines(moves);
    AirTravelReport report;
    std::vector<const PrinterMove*> travel;
    bool extruded = false;
    double layer_z = 0;
    // Judges the gathered travel and empties the list on every path, so the next one starts fresh.
    auto finish = [&]() {
        if (travel.empty())
        {
            return;
        }
        const PrinterMove& first = *travel.front();
        const PrinterMove& last = *travel.back();
        // Measured straight from start to end, not along the path: a detour that returns close to
        // its start is dropped.
        if (std::hypot(last.x1 - first.x0, last.y1 - first.y0) <= limits.min_travel)
        {
            travel.clear();
            return;
        }
        double air = 0, unretracted = 0, unlifted = 0;
        for (const PrinterMove* move : travel)
        {
            if (! move->movesXY() || static_cast<size_t>(move->layer) >= outlines.size())
            {
                continue;
            }
            // Each move is checked against its own layer, since a travel may run across a layer
            // change.
            const double outside = outlines[static_cast<size_t>(move->layer)].outsideLength(move->x0, move->y0, move->x1, move->y1);
            air += outside;
            unretracted += move->retracted ? 0.0 : outside;
            // The lower end of the move must be clear of the last extrusion's height. With that at
            // 0.2, a travel at 0.6 is lifted, while one climbing from 0.2 to 0.6 is not.
            unlifted += std::min(move->z0, move->z1) > layer_z + 0.01 ? 0.0 : outside;
        }
        if (air > limits.max_air)
        {
            ++report.air_travels;
            // Crossing up to max_air before the retraction is tolerated: with a limit of 1 mm, 0.6
            // mm unretracted out of 12 still passes.
            const bool retracted = unretracted <= limits.max_air;
            const bool lifted = unlifted <= limits.max_air;
            report.retracted += retracted ? 1 : 0;
            report.hopped += lifted ? 1 : 0;
            auto problem = [&](const std::string& what) {
                // Only the messages are capped; the counters go on. One travel can add two
                // messages.
                if (report.problems.size() < 20)
                {
                    std::ostringstream text;
                    text.precision(3);
                    text << "line " << first.line_nr << " (layer " << first.layer << "): a travel over " << std::fixed << air << " mm of air " << what;
                    report.problems.push_back(text.str());
                }
            };
            if (! retracted)
            {
                problem("without a retraction");
            }
            if (limits.expect_hop && ! lifted)
            {
                problem("without a hop");
            }
        }
        travel.clear();
    };
    for (const PrinterMove& move : moves)
    {
        if (move.layer < 0)
        {
            continue;
        }
        if (move.extrudes())
        {
            // Must come before layer_z is updated, since the travel is judged against the height
            // of the extrusion it left.
            finish();
            extruded = true;
            layer_z = move.z1;
            continue;
        }
        if (extruded)
        {
            travel.push_back(&move);
        }
    }
    // What follows the last extrusion is the end code's parking, not a travel of the print.
    return report;
}

} // namespace plyra::test
