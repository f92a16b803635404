#include "path_scene.h"

#include <QColor>
#include <QtMath>
#include <QLineF>
#include <QMatrix4x4>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <atomic>
#include <thread>

namespace Kyt {
namespace render {

void ViewState::Reset(const GcodeModel& model)
{
    layer_first = 0;
    layer_last = model.layers.empty() ? 0 : model.layers.size() - 1;
    step_first = model.moves.empty() ? 0 : model.moves.front().line;
    step_current = model.moves.empty() ? 0 : model.moves.back().line;
}

void Camera::Home(const GcodeModel* model)
{
    yaw = -60;
    pitch = 35;
    if (!model || !model->has_extrusion) {
        target = QVector3D(150, 150, 0);
        distance = 500;
        return;
    }
    // In double and within what the mouse can reach: bounds far apart
    // overflow a float's length and would leave nothing to see.
    double centre[3];
    double squared = 0;
    for (int i = 0; i < 3; ++i) {
        const double lo = std::clamp<double>(model->bounds_min[i], -kFarthest, kFarthest);
        const double hi = std::clamp<double>(model->bounds_max[i], -kFarthest, kFarthest);
        centre[i] = std::isfinite(lo + hi) ? (lo + hi) / 2 : 0.0;
        squared += std::isfinite(hi - lo) ? (hi - lo) * (hi - lo) : 0.0;
    }
    target = QVector3D(static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2]));
    const double radius = std::max(5.0, std::sqrt(squared) / 2);
    distance = static_cast<float>(
        std::clamp(radius / std::sin(kFieldOfView / 2 * M_PI / 180) * 1.15, double(kNearest), double(kFarthest)));
}

namespace {

// Most moves drawn as one piece: a layer of more is drawn in pieces.
constexpr uint32_t kPieceMoves = 65536;

QColor Rgb(uint32_t rgb)
{
    return QColor::fromRgb(static_cast<QRgb>(rgb | 0xff000000u));
}

struct Projector
{
    QMatrix4x4 matrix;
    float half_w = 0, half_h = 0;
    float pixels_per_mm = 1; // at the target

    Projector(const QSize& size, const Camera& camera)
    {
        half_w = size.width() / 2.0f;
        half_h = size.height() / 2.0f;
        const float yaw = qDegreesToRadians(camera.yaw);
        const float pitch = qDegreesToRadians(camera.pitch);
        const QVector3D dir(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch));
        const QVector3D eye = camera.target + dir * camera.distance;
        QMatrix4x4 view;
        view.lookAt(eye, camera.target, QVector3D(0, 0, 1));
        QMatrix4x4 projection;
        const float aspect = size.height() > 0 ? static_cast<float>(size.width()) / size.height() : 1.0f;
        const float half_height_mm = camera.distance * std::tan(qDegreesToRadians(Camera::kFieldOfView / 2));
        if (camera.perspective) {
            projection.perspective(Camera::kFieldOfView, aspect, std::max(0.1f, camera.distance / 1000),
                                   camera.distance * 20);
        } else {
            projection.ortho(-half_height_mm * aspect, half_height_mm * aspect, -half_height_mm, half_height_mm,
                             -camera.distance * 20, camera.distance * 20);
        }
        matrix = projection * view;
        pixels_per_mm = half_height_mm > 0 ? half_h / half_height_mm : 1.0f;
    }

    // False when the point lies behind the camera or maps to no finite place.
    bool Map(float x, float y, float z, QPointF& out) const
    {
        const QVector4D clip = matrix * QVector4D(x, y, z, 1);
        if (clip.w() <= 1e-4f) return false;
        out.setX(half_w + clip.x() / clip.w() * half_w);
        out.setY(half_h - clip.y() / clip.w() * half_h);
        // A point too far off for a float lands nowhere.
        return std::isfinite(out.x()) && std::isfinite(out.y());
    }
};

int ScaleIndex(float value, float minimum, float maximum)
{
    if (!(maximum > minimum)) return 0;
    const float t = (value - minimum) / (maximum - minimum);
    // Held within the scale before it becomes a colour's number: a value of
    // no number (0 / 0 of an infinite range) takes the lowest colour.
    if (!(t > 0)) return 0;
    if (t >= 1) return 10;
    return static_cast<int>(std::lround(t * 10));
}

// Colour slot of a move in the current scheme: 0..15 line types, 16..26 the
// scale, 27.. extruders.
constexpr int kScaleSlot = LineTypeCount;
constexpr int kExtruderSlot = kScaleSlot + 11;
constexpr int kSlotCount = kExtruderSlot + 4;

int SlotOf(const Move& m, const Layer& layer, const GcodeModel& model, int scheme)
{
    const bool extrusion = (m.flags & MoveExtrudes) != 0;
    if (scheme == NephogramTravelSpeed && (m.type == LineTravel || m.type == LineWipe)) {
        return kScaleSlot + ScaleIndex(m.speed, model.minimum[NephogramTravelSpeed], model.maximum[NephogramTravelSpeed]);
    }
    if (!extrusion || scheme == NephogramLineType) return m.type;
    float value = 0;
    switch (scheme) {
    case NephogramLineWidth: value = m.width; break;
    case NephogramLayerHeight: value = layer.height; break;
    case NephogramSpeed:
    case NephogramTravelSpeed: value = m.speed; break;
    case NephogramTemperature: value = m.temperature; break;
    case NephogramExtruder: return kExtruderSlot + m.extruder % 4;
    case NephogramFanSpeed: value = m.fan; break;
    case NephogramFlowRate: value = m.flow; break;
    case NephogramLayerTime: value = layer.time; break;
    default: return m.type;
    }
    return kScaleSlot + ScaleIndex(value, model.minimum[scheme], model.maximum[scheme]);
}

QColor SlotColor(int slot)
{
    if (slot < kScaleSlot) return Rgb(LineTypeColor(slot));
    if (slot < kExtruderSlot) return Rgb(ScaleColors()[static_cast<size_t>(slot - kScaleSlot)]);
    return Rgb(ExtruderColor(slot - kExtruderSlot));
}

void PaintPlate(QPainter& painter, const Projector& projector, const GcodeModel* model)
{
    double lo[2] = {0, 0}, hi[2] = {300, 300};
    if (model && model->has_extrusion) {
        for (int i = 0; i < 2; ++i) {
            const double centre = (double(model->bounds_min[i]) + model->bounds_max[i]) / 2;
            const double half = std::max(20.0, (double(model->bounds_max[i]) - model->bounds_min[i]) * 0.8);
            lo[i] = centre - half;
            hi[i] = centre + half;
        }
        // Moves that ran off to infinity leave no extent to draw a plate under.
        if (!std::isfinite(lo[0] + lo[1] + hi[0] + hi[1])) {
            lo[0] = lo[1] = 0;
            hi[0] = hi[1] = 300;
        }
    }
    // A line every 10 mm; every 100, 1000, ... mm when a file's coordinates
    // lie so far apart that there would be more than kMaxLines per axis.
    constexpr double kMaxLines = 200;
    double step = 10;
    while ((hi[0] - lo[0]) / step > kMaxLines || (hi[1] - lo[1]) / step > kMaxLines) step *= 10;
    const auto grid_count = [&](int i) {
        lo[i] = std::floor(lo[i] / step) * step;
        hi[i] = std::ceil(hi[i] / step) * step;
        return static_cast<int>(std::lround((hi[i] - lo[i]) / step));
    };
    const int columns = grid_count(0);
    const int rows = grid_count(1);
    const auto mm = [](double v) {
        return static_cast<float>(std::clamp(v, double(std::numeric_limits<float>::lowest()),
                                             double(std::numeric_limits<float>::max())));
    };
    painter.setPen(QPen(QColor(60, 72, 86), 1));
    QPointF a, b;
    for (int k = 0; k <= columns; ++k) {
        const float x = mm(lo[0] + k * step);
        if (projector.Map(x, mm(lo[1]), 0, a) && projector.Map(x, mm(hi[1]), 0, b)) painter.drawLine(a, b);
    }
    for (int k = 0; k <= rows; ++k) {
        const float y = mm(lo[1] + k * step);
        if (projector.Map(mm(lo[0]), y, 0, a) && projector.Map(mm(hi[0]), y, 0, b)) painter.drawLine(a, b);
    }
}

// Draws lines and marks straight into a picture's pixels, without
// antialiasing: QPainter's wide or antialiased lines cost microseconds each,
// and a print has a hundred thousand moves that a key may repaint. What it
// draws is opaque, so a pixel is either a line's colour or left alone.
class SpanRaster
{
public:
    // Draws into the rows [row_from, row_to) of the picture only (all rows
    // when not given), so that bands of one picture can be drawn at once.
    // `bits` are the picture's pixels, taken once for all bands.
    SpanRaster(const QImage& image, uchar* bits, int row_from, int row_to)
        : width_(image.width()), height_(image.height()), scale_(image.devicePixelRatioF()),
          stride_(image.bytesPerLine() / 4), bits_(reinterpret_cast<uint32_t*>(bits)),
          row_from_(std::max(0, row_from)), row_to_(row_to < 0 ? image.height() : std::min(row_to, image.height()))
    {
    }

    // A line of `width` pixels (of the picture's logical size) from a to b,
    // its ends squared off half the width beyond the points; a width of
    // about one pixel is a one-pixel line.
    void Line(const QPointF& from, const QPointF& to, double width, uint32_t colour)
    {
        double ax = from.x() * scale_, ay = from.y() * scale_, bx = to.x() * scale_, by = to.y() * scale_;
        const double half = std::max(0.5, width * scale_ / 2);
        if (!Clip(ax, ay, bx, by, half + 1)) return;
        if (half <= 0.75) {
            Thin(ax, ay, bx, by, colour);
            return;
        }
        const double dx = bx - ax, dy = by - ay;
        const double length = std::sqrt(dx * dx + dy * dy);
        double ux = 1, uy = 0;
        if (length > 1e-9) {
            ux = dx / length;
            uy = dy / length;
        }
        // Along the line, squared ends; across it, the half width.
        const double ex = ux * half, ey = uy * half, nx = -uy * half, ny = ux * half;
        const double x[4] = {ax - ex + nx, bx + ex + nx, bx + ex - nx, ax - ex - nx};
        const double y[4] = {ay - ey + ny, by + ey + ny, by + ey - ny, ay - ey - ny};
        FillConvex(x, y, colour);
    }

    // A round mark of `diameter` pixels centred on the point.
    void Dot(const QPointF& at, double diameter, uint32_t colour)
    {
        const double cx = at.x() * scale_, cy = at.y() * scale_;
        const double r = std::max(0.5, diameter * scale_ / 2);
        if (!(cx > -r && cy > -r && cx < width_ + r && cy < height_ + r)) return;
        const int y0 = std::max(row_from_, static_cast<int>(std::ceil(cy - r - 0.5)));
        const int y1 = std::min(row_to_ - 1, static_cast<int>(std::floor(cy + r - 0.5)));
        for (int y = y0; y <= y1; ++y) {
            const double dy = y + 0.5 - cy;
            const double half = std::sqrt(std::max(0.0, r * r - dy * dy));
            Span(y, cx - half, cx + half, colour);
        }
    }

private:
    // Cuts the line to the picture grown by `margin` (Liang-Barsky); false
    // when nothing of it is left. Lines out to far-off points stay cheap.
    bool Clip(double& ax, double& ay, double& bx, double& by, double margin) const
    {
        // A far-off end is first pulled in along the line to a distance the
        // cut below resolves: cut from a point at 1e30, the near end of the
        // piece would be lost to rounding and the line drawn to a corner.
        constexpr double kFar = 1e7;
        const auto pull_in = [](double& fx, double& fy, double nx, double ny) {
            const double length = std::hypot(fx - nx, fy - ny);
            if (length > kFar) {
                fx = nx + (fx - nx) * (kFar / length);
                fy = ny + (fy - ny) * (kFar / length);
            }
        };
        const double reach_a = std::max(std::fabs(ax), std::fabs(ay));
        const double reach_b = std::max(std::fabs(bx), std::fabs(by));
        if (reach_b > kFar && reach_a <= kFar) pull_in(bx, by, ax, ay);
        if (reach_a > kFar && reach_b <= kFar) pull_in(ax, ay, bx, by);
        const double dx = bx - ax, dy = by - ay;
        double t0 = 0, t1 = 1;
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {ax + margin, width_ + margin - ax, ay + margin, height_ + margin - ay};
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0) {
                if (q[i] < 0) return false;
                continue;
            }
            const double t = q[i] / p[i];
            if (p[i] < 0) {
                t0 = std::max(t0, t);
            } else {
                t1 = std::min(t1, t);
            }
        }
        if (!(t0 <= t1)) return false; // also NaN
        const double nax = ax + t0 * dx, nay = ay + t0 * dy;
        bx = ax + t1 * dx;
        by = ay + t1 * dy;
        ax = nax;
        ay = nay;
        return true;
    }

    void Thin(double ax, double ay, double bx, double by, uint32_t colour)
    {
        const double dx = bx - ax, dy = by - ay;
        const int steps = static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy))));
        const double sx = steps > 0 ? dx / steps : 0, sy = steps > 0 ? dy / steps : 0;
        double x = ax, y = ay;
        for (int k = 0; k <= steps; ++k, x += sx, y += sy) {
            Put(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), colour);
        }
    }

    // Fills the convex quadrilateral (corners in order around it): every
    // pixel whose centre lies inside. The rows are walked down its left and
    // right chains of edges, a few additions per row.
    void FillConvex(const double* x, const double* y, uint32_t colour)
    {
        int top = 0;
        for (int i = 1; i < 4; ++i) {
            if (y[i] < y[top]) top = i;
        }
        const double bottom = std::max({y[0], y[1], y[2], y[3]});
        if (!(y[top] < row_to_ && bottom > row_from_)) return;
        const int y0 = std::max(row_from_, static_cast<int>(std::ceil(y[top] - 0.5)));
        const int y1 = std::min(row_to_ - 1, static_cast<int>(std::floor(bottom - 0.5)));
        if (y0 > y1) return;
        // One chain walks the corners forwards from the top, the other backwards.
        struct Chain
        {
            int at, step, left;  // current corner, direction, corners left to walk
            double end_y, x, slope;
        };
        const auto start = [&](Chain& c, double cy) {
            // Moves on to the edge that spans the row centre cy.
            while (c.left > 0) {
                const int next = (c.at + c.step + 4) % 4;
                if (y[next] > cy) {
                    const double dy = y[next] - y[c.at];
                    c.slope = (x[next] - x[c.at]) / dy;
                    c.x = x[c.at] + (cy - y[c.at]) * c.slope;
                    c.end_y = y[next];
                    return;
                }
                c.at = next;
                --c.left;
            }
            c.end_y = -1e300;
        };
        Chain a{top, 1, 4, 0, 0, 0};
        Chain b{top, -1, 4, 0, 0, 0};
        double cy = y0 + 0.5;
        start(a, cy);
        start(b, cy);
        for (int row = y0; row <= y1; ++row, cy += 1) {
            if (cy >= a.end_y) start(a, cy);
            if (cy >= b.end_y) start(b, cy);
            if (a.end_y < cy || b.end_y < cy) break;
            const double left = std::min(a.x, b.x), right = std::max(a.x, b.x);
            Span(row, left, right, colour);
            a.x += a.slope;
            b.x += b.slope;
        }
    }

    // The pixels of a row whose centres lie in [left, right].
    void Span(int row, double left, double right, uint32_t colour)
    {
        // Centres x + 0.5 in [left, right]: x from ceil(left - 0.5) to floor(right - 0.5).
        const int from = left > 0.5 ? static_cast<int>(std::ceil(left - 0.5)) : 0;
        const int to = right < width_ + 0.5 ? static_cast<int>(std::floor(right - 0.5)) : width_ - 1;
        uint32_t* line = bits_ + static_cast<ptrdiff_t>(row) * stride_;
        for (int i = from; i <= to; ++i) line[i] = colour;
    }

    void Put(int px, int py, uint32_t colour)
    {
        if (px >= 0 && py >= row_from_ && px < width_ && py < row_to_) bits_[static_cast<ptrdiff_t>(py) * stride_ + px] = colour;
    }

    int width_;
    int height_;
    double scale_;
    ptrdiff_t stride_;
    uint32_t* bits_;
    int row_from_;
    int row_to_;
};

// Bands of rows a picture is drawn in at once at most (0: one per hardware thread).
std::atomic<unsigned> g_paint_bands{0};

// One thing to draw: a line from a to b, or a mark at a.
struct DrawCommand
{
    QPointF a, b;
    float width;
    uint32_t colour;
    bool mark;
};

// Draws the commands in their order, the picture cut into bands of rows
// drawn at once: each band sees every command in the same order, so the
// picture is the same whatever the number of bands.
void DrawCommands(QImage& image, const std::vector<DrawCommand>& commands)
{
    if (commands.empty()) return;
    uchar* const bits = image.bits(); // detached here, once, before the bands share it
    const QImage& shape = image;
    const auto draw = [&](int from, int to) {
        SpanRaster raster(shape, bits, from, to);
        for (const DrawCommand& c : commands) {
            if (c.mark) {
                raster.Dot(c.a, c.width, c.colour);
            } else {
                raster.Line(c.a, c.b, c.width, c.colour);
            }
        }
    };
    const int rows = image.height();
    constexpr size_t kCommandsPerBand = 4096;
    const unsigned chosen = g_paint_bands.load();
    const unsigned hardware = chosen > 0 ? chosen : std::max(1u, std::thread::hardware_concurrency());
    const int bands = static_cast<int>(std::clamp<size_t>(
        std::min<size_t>(commands.size() / kCommandsPerBand, std::min(hardware, 8u)), 1, std::max(1, rows / 16)));
    if (bands <= 1) {
        draw(0, rows);
        return;
    }
    // Bands of about equal work: a print covers some rows densely and others
    // not at all. The work of a row is counted as the commands that reach it.
    std::vector<int64_t> reach(static_cast<size_t>(rows) + 1, 0);
    const double scale = image.devicePixelRatioF();
    for (const DrawCommand& c : commands) {
        const double half = c.width * scale / 2 + 1;
        const double top = std::min(c.a.y(), c.b.y()) * scale - half;
        const double bottom = std::max(c.a.y(), c.b.y()) * scale + half;
        if (!(bottom >= 0 && top < rows)) continue;
        // Clamped before the cast: a far-off point lies beyond what an int holds.
        const int from = static_cast<int>(std::clamp(top, 0.0, double(rows - 1)));
        const int to = static_cast<int>(std::clamp(bottom, 0.0, double(rows - 1)));
        ++reach[static_cast<size_t>(from)];
        --reach[static_cast<size_t>(to) + 1];
    }
    int64_t total = 0, running = 0;
    for (int row = 0; row < rows; ++row) {
        running += reach[static_cast<size_t>(row)];
        reach[static_cast<size_t>(row)] = running + 1; // every row costs a little
        total += running + 1;
    }
    std::vector<int> cuts{0};
    int64_t done = 0;
    for (int row = 0; row < rows && static_cast<int>(cuts.size()) < bands; ++row) {
        done += reach[static_cast<size_t>(row)];
        if (done * bands >= total * static_cast<int64_t>(cuts.size())) cuts.push_back(row + 1);
    }
    cuts.push_back(rows);
    std::vector<std::thread> workers;
    workers.reserve(cuts.size());
    for (size_t band = 1; band + 1 < cuts.size(); ++band) {
        if (cuts[band] < cuts[band + 1]) workers.emplace_back(draw, cuts[band], cuts[band + 1]);
    }
    draw(cuts[0], cuts[1]);
    for (std::thread& worker : workers) worker.join();
}

// What painting the moves needs between the pieces it draws: per colour
// slot and shade, extrusions first, then thin travel and wipe lines; the
// shade follows the line's direction against a light from the front left,
// so the sides of a print read apart.
class MovePainter
{
public:
    MovePainter(QImage& image, const Projector& projector, const GcodeModel& model, const ViewState& view)
        : image_(image), projector_(projector), model_(model), view_(view),
          buckets_(2 * kSlotCount * kShades), colours_(buckets_.size(), 0)
    {
        extrusion_px_ = std::clamp(0.4f * projector.pixels_per_mm, 1.0f, 12.0f);
        dot_px_ = std::clamp(extrusion_px_ * 0.8f, 2.0f, 4.0f);
        dot_colors_[0] = Rgb(LineTypeColor(LineStart)).rgba();
        dot_colors_[1] = Rgb(LineTypeColor(LineRetraction)).rgba();
        dot_colors_[2] = Rgb(LineTypeColor(LineUnretraction)).rgba();
    }

    // Draws the moves [from, to) of layer `li`, then what they filled, as
    // one piece: its lines, then its marks over them.
    void Piece(size_t li, uint32_t from, uint32_t to)
    {
        const Layer& layer = model_.layers[li];
        for (uint32_t i = from; i < to; ++i) {
            const Move& m = model_.moves[i];
            if (m.line < view_.step_first) continue;
            if (m.line > view_.step_current) break;
            const bool shown_kind = m.type == LineOther || view_.line_visible[m.type];
            if (!view_.extruder_visible[m.extruder]) continue;
            const float* from_point = i > 0 ? &model_.moves[i - 1].x : model_.origin.data();
            QPointF a, b;
            if (!projector_.Map(from_point[0], from_point[1], from_point[2], a) || !projector_.Map(m.x, m.y, m.z, b)) {
                continue;
            }
            if (m.type == LineRetraction || m.type == LineUnretraction) {
                if (shown_kind) dots_[m.type == LineRetraction ? 1 : 2].push_back(b);
                continue;
            }
            if ((m.flags & MoveStarts) && view_.line_visible[LineStart]) dots_[0].push_back(a);
            if (!shown_kind) continue;
            const bool thin = m.type == LineTravel || m.type == LineWipe;
            const float dx = m.x - from_point[0], dy = m.y - from_point[1];
            const float length = std::sqrt(dx * dx + dy * dy);
            float facing = length > 0 ? std::fabs(dx * kLight[0] + dy * kLight[1]) / length : 1.0f;
            if (!(facing <= 1.0f)) facing = 1.0f; // also a move of infinite length (NaN)
            const int shade = std::min(kShades - 1, static_cast<int>(facing * kShades));
            const int slot = (SlotOf(m, layer, model_, view_.nephogram) + (thin ? kSlotCount : 0)) * kShades + shade;
            QVector<QLineF>& bucket = buckets_[static_cast<size_t>(slot)];
            if (bucket.isEmpty()) filled_.push_back(slot);
            bucket.push_back(QLineF(a, b));
        }
        Flush();
    }

    // Draws what the pieces so far gathered; the picture is then up to date.
    void Draw()
    {
        DrawCommands(image_, commands_);
        commands_.clear();
    }

    ~MovePainter() { Draw(); }

private:
    static constexpr int kShades = 4;
    static constexpr float kLight[2] = {0.8f, 0.6f};

    void Flush()
    {
        // In bucket order: extrusions under travels, shade by shade. Only the
        // buckets the piece filled: a piece costs what it draws, not a pass
        // over every bucket (a file may hold a million layers of a few lines).
        std::sort(filled_.begin(), filled_.end());
        for (const int index : filled_) {
            QVector<QLineF>& lines = buckets_[static_cast<size_t>(index)];
            uint32_t& colour = colours_[static_cast<size_t>(index)];
            const int slot = index / kShades;
            const bool thin = slot >= kSlotCount;
            if (colour == 0) colour = SlotColor(slot % kSlotCount).darker(100 + 18 * (index % kShades)).rgba();
            // Neighbouring lines of a print touch; without antialiasing, lines
            // exactly as wide as their spacing leave rows of pixel gaps between
            // them, so extrusions are drawn a little wider.
            const float width = thin ? 1.0f : extrusion_px_ + 0.6f;
            for (const QLineF& line : lines) commands_.push_back({line.p1(), line.p2(), width, colour, false});
            lines.resize(0); // keeps its room for the next piece
        }
        filled_.clear();
        // Marks of this piece go over its lines and under the pieces above.
        for (int k = 0; k < 3; ++k) {
            for (const QPointF& at : dots_[k]) commands_.push_back({at, at, dot_px_, dot_colors_[k], true});
            dots_[k].clear();
        }
        // What is gathered is drawn now and then, so it stays bounded.
        if (commands_.size() >= kMostCommands) Draw();
    }

    static constexpr size_t kMostCommands = size_t(1) << 18;

    QImage& image_;
    std::vector<DrawCommand> commands_;
    const Projector& projector_;
    const GcodeModel& model_;
    const ViewState& view_;
    std::vector<QVector<QLineF>> buckets_;
    // The colour of each bucket, made the first time the bucket draws (0: not yet).
    std::vector<uint32_t> colours_;
    std::vector<int> filled_;
    QVector<QPointF> dots_[3]; // starts, retractions, un-retractions
    uint32_t dot_colors_[3];
    float extrusion_px_ = 1;
    float dot_px_ = 2;
};

// Calls `piece` for each piece of the shown layers whose moves lie in
// [from, to): a layer is drawn in pieces of at most kPieceMoves moves, so
// that a layer of millions of moves has places to stop and go on from.
template <typename Piece>
void ForEachPiece(const GcodeModel& model, size_t first_layer, size_t last_layer, uint32_t from, uint32_t to,
                  Piece&& piece)
{
    // The first layer that reaches past `from`.
    auto it = std::upper_bound(model.layers.begin() + static_cast<ptrdiff_t>(first_layer),
                               model.layers.begin() + static_cast<ptrdiff_t>(last_layer) + 1, from,
                               [](uint32_t move, const Layer& l) { return move < l.end; });
    for (size_t li = static_cast<size_t>(it - model.layers.begin()); li <= last_layer; ++li) {
        const Layer& layer = model.layers[li];
        if (layer.first >= to) break;
        for (uint32_t start = layer.first; start < layer.end; start += std::min(kPieceMoves, layer.end - start)) {
            const uint32_t end = start + std::min(kPieceMoves, layer.end - start);
            if (end <= from) continue;
            if (start >= to) break;
            if (!piece(li, start, end)) return;
        }
    }
}

// The end of the last whole piece of the shown moves that lies before
// `limit` (`begin` when there is none).
uint32_t LastWholePieceEnd(const GcodeModel& model, size_t first_layer, size_t last_layer, uint32_t begin,
                           uint32_t limit)
{
    if (limit <= begin) return begin;
    const size_t li = std::clamp(model.LayerOfMove(limit - 1), first_layer, last_layer);
    const Layer& layer = model.layers[li];
    if (limit - 1 < layer.first) return std::max(begin, layer.first);
    const uint32_t piece_start = layer.first + (limit - 1 - layer.first) / kPieceMoves * kPieceMoves;
    const uint32_t piece_end = std::min(piece_start + kPieceMoves, layer.end);
    return std::max(begin, piece_end <= limit ? piece_end : piece_start);
}

// How far below the top a picture lies, in rough powers of two of `unit`
// moves: pictures are kept one per band, so that stepping down from the top
// repaints at most about as much as lies between the top and the picture.
int Band(uint32_t top, uint32_t end, uint32_t unit)
{
    if (end >= top) return 0;
    int band = 1;
    for (uint64_t distance = (top - end) / unit; distance > 0; distance >>= 1) ++band;
    return band;
}

// The band unit of a model: a sixty-fourth of its moves within bounds, so
// that a key on an ordinary print (a layer of some hundred moves) repaints
// about a few layers' worth, not everything below.
uint32_t BandUnit(const GcodeModel& model)
{
    return static_cast<uint32_t>(std::clamp<size_t>(model.moves.size() / 64, 1024, kPieceMoves));
}

void PaintCached(QPainter& painter, const QSize& size, const GcodeModel& model, const ViewState& view,
                 const Camera& camera, size_t first_layer, size_t last_layer, const Projector& projector,
                 PaintCache& cache, bool keep)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const bool same = cache.model == &model && cache.size == size && cache.ratio == ratio &&
                      cache.camera.target == camera.target && cache.camera.distance == camera.distance &&
                      cache.camera.yaw == camera.yaw && cache.camera.pitch == camera.pitch &&
                      cache.camera.perspective == camera.perspective && cache.layer_first == first_layer &&
                      cache.step_first == view.step_first && cache.nephogram == view.nephogram &&
                      cache.line_visible == view.line_visible && cache.extruder_visible == view.extruder_visible;
    if (!same) {
        cache.pictures.clear();
        cache.model = &model;
        cache.size = size;
        cache.ratio = ratio;
        cache.camera = camera;
        cache.layer_first = first_layer;
        cache.step_first = view.step_first;
        cache.nephogram = view.nephogram;
        cache.line_visible = view.line_visible;
        cache.extruder_visible = view.extruder_visible;
    }
    const uint32_t begin = model.layers[first_layer].first;
    const uint32_t shown_end = std::max(begin, model.layers[last_layer].end);
    // Moves up to the current step; the pieces wholly among them can come
    // from a picture, the rest is drawn afresh over it.
    const auto after_current = std::upper_bound(model.moves.begin(), model.moves.end(), view.step_current,
                                                [](uint64_t line, const Move& m) { return line < m.line; });
    const uint32_t limit = std::min(shown_end, static_cast<uint32_t>(after_current - model.moves.begin()));
    const uint32_t top = LastWholePieceEnd(model, first_layer, last_layer, begin, limit);

    // The highest picture at or below the top.
    const PaintCache::Picture* base = nullptr;
    for (const PaintCache::Picture& picture : cache.pictures) {
        if (picture.end <= top && (!base || picture.end > base->end)) base = &picture;
    }
    QImage work;
    if (base && base->end == top) {
        work = base->image;
    } else {
        if (base) {
            work = base->image.copy();
        } else {
            work = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
            work.setDevicePixelRatio(ratio);
            work.fill(QColor(15, 20, 26));
        }
        std::vector<PaintCache::Picture> added;
        if (!base) {
            QPainter work_painter(&work);
            PaintPlate(work_painter, projector, &model);
        }
        {
            MovePainter lower(work, projector, model, view);
            const uint32_t from = base ? base->end : begin;
            const uint32_t unit = BandUnit(model);
            int band = Band(top, from, unit);
            ForEachPiece(model, first_layer, last_layer, from, top, [&](size_t li, uint32_t a, uint32_t b) {
                lower.Piece(li, a, b);
                const int now = Band(top, b, unit);
                if (now < band) {
                    band = now;
                    bool held = false;
                    for (const PaintCache::Picture& picture : cache.pictures) {
                        held = held || (picture.end <= top && Band(top, picture.end, unit) == now);
                    }
                    if (keep && (!held || b == top)) {
                        lower.Draw();
                        added.push_back({b, work.copy()});
                    }
                }
                return true;
            });
        }
        if (keep && top == begin && !base) added.push_back({top, work.copy()});
        for (PaintCache::Picture& picture : added) cache.pictures.push_back(std::move(picture));
    }
    // Room for a few dozen pictures at most; those above the top go first
    // (the farthest first), then those whose neighbours lie closest together
    // for their distance from the top.
    const qint64 bytes = std::max<qint64>(1, static_cast<qint64>(work.sizeInBytes()));
    const size_t room = static_cast<size_t>(std::clamp<qint64>(PaintCache::kMaxBytes / bytes, 4, 24));
    while (cache.pictures.size() > room) {
        auto& pictures = cache.pictures;
        std::sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) { return a.end < b.end; });
        size_t drop = pictures.size();
        if (pictures.back().end > top) {
            drop = pictures.size() - 1;
        } else {
            double best = 1e300;
            for (size_t i = 1; i + 1 < pictures.size(); ++i) {
                const double gap = static_cast<double>(pictures[i + 1].end - pictures[i - 1].end);
                const double score = gap / (1.0 + static_cast<double>(top - pictures[i].end));
                if (score < best) {
                    best = score;
                    drop = i;
                }
            }
            if (drop == pictures.size()) drop = 0;
        }
        pictures.erase(pictures.begin() + static_cast<ptrdiff_t>(drop));
    }
    // The rest is drawn over a picture of this repaint's own (the cached one
    // stays as it is).
    if (top < limit) {
        MovePainter upper(work, projector, model, view);
        ForEachPiece(model, first_layer, last_layer, top, shown_end, [&](size_t li, uint32_t a, uint32_t b) {
            upper.Piece(li, a, b);
            // Pieces wholly after the current step draw nothing.
            return b < limit;
        });
    }
    painter.drawImage(QPointF(0, 0), work);
}

} // namespace

void SetPaintBands(unsigned bands)
{
    g_paint_bands = bands;
}

ShownMoves ShownMovesOf(const GcodeModel& model, const ViewState& view)
{
    ShownMoves shown;
    if (model.moves.empty() || model.layers.empty()) return shown;
    const size_t last_layer = std::min(view.layer_last, model.layers.size() - 1);
    const size_t first_layer = std::min(view.layer_first, last_layer);
    const auto by_line = [](const Move& m, uint64_t line) { return m.line < line; };
    const uint32_t first_step = static_cast<uint32_t>(
        std::lower_bound(model.moves.begin(), model.moves.end(), view.step_first, by_line) - model.moves.begin());
    const uint32_t after_current = static_cast<uint32_t>(
        std::upper_bound(model.moves.begin(), model.moves.end(), view.step_current,
                         [](uint64_t line, const Move& m) { return line < m.line; }) -
        model.moves.begin());
    shown.begin = std::max(model.layers[first_layer].first, first_step);
    shown.end = std::max(shown.begin, std::min(model.layers[last_layer].end, after_current));
    shown.current = model.MoveAtOrBefore(view.step_current);
    return shown;
}

QRect ChangedArea(const GcodeModel& model, const Camera& camera, const QSize& size, const ShownMoves& before,
                  const ShownMoves& after)
{
    const QRect whole(QPoint(0, 0), size);
    if (model.moves.empty()) return whole;
    // Half the widest line or mark, and the current-move mark's radius and pen.
    constexpr int kMargin = 10;
    // Looking through more moves than this costs more than painting them.
    constexpr uint32_t kMostMoves = 200000;
    const Projector projector(size, camera);
    QRectF area;
    bool any = false;
    const auto add = [&](const QPointF& p) {
        // A far-off point is held just outside the picture: the box around
        // it and a near one keeps its extent over the picture, which the
        // sum of a huge and a small coordinate would lose.
        const double x = std::clamp(p.x(), -2.0 * kMargin, size.width() + 2.0 * kMargin);
        const double y = std::clamp(p.y(), -2.0 * kMargin, size.height() + 2.0 * kMargin);
        const QRectF dot(x - kMargin, y - kMargin, 2 * kMargin, 2 * kMargin);
        area = any ? area.united(dot) : dot;
        any = true;
    };
    const auto add_move_end = [&](size_t index) {
        QPointF p;
        const float* at = &model.moves[std::min(index, model.moves.size() - 1)].x;
        if (projector.Map(at[0], at[1], at[2], p)) add(p);
    };
    // The moves in one range and not in the other.
    uint32_t spans[4][2];
    int count = 0;
    const auto differ = [&](uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
        // Parts of [a0, a1) outside [b0, b1).
        if (a0 >= a1) return;
        if (b0 >= b1) {
            spans[count][0] = a0;
            spans[count][1] = a1;
            ++count;
            return;
        }
        if (a0 < std::min(a1, b0)) {
            spans[count][0] = a0;
            spans[count][1] = std::min(a1, b0);
            ++count;
        }
        if (std::max(a0, b1) < a1) {
            spans[count][0] = std::max(a0, b1);
            spans[count][1] = a1;
            ++count;
        }
    };
    differ(before.begin, before.end, after.begin, after.end);
    differ(after.begin, after.end, before.begin, before.end);
    uint64_t total = 0;
    for (int k = 0; k < count; ++k) total += spans[k][1] - spans[k][0];
    if (total > kMostMoves) return whole;
    for (int k = 0; k < count; ++k) {
        const uint32_t from = spans[k][0], to = spans[k][1];
        // A move is drawn from the end of the one before it.
        QPointF p;
        if (from == 0) {
            if (projector.Map(model.origin[0], model.origin[1], model.origin[2], p)) add(p);
        } else {
            add_move_end(from - 1);
        }
        for (uint32_t i = from; i < to; ++i) add_move_end(i);
    }
    if (before.current != after.current || count > 0) {
        add_move_end(before.current);
        add_move_end(after.current);
    }
    if (!any) return QRect();
    return area.toAlignedRect().intersected(whole);
}

void PaintScene(QPainter& painter, const QSize& size, const GcodeModel* model, const ViewState& view,
                const Camera& camera, PaintCache* cache)
{
    painter.fillRect(QRect(QPoint(0, 0), size), QColor(15, 20, 26));
    if (size.isEmpty()) return;
    const Projector projector(size, camera);
    const bool drawable = model && !model->moves.empty() && !model->layers.empty();
    if (!drawable) {
        PaintPlate(painter, projector, model);
        if (cache) cache->pictures.clear();
        return;
    }
    const size_t last_layer = std::min(view.layer_last, model->layers.size() - 1);
    const size_t first_layer = std::min(view.layer_first, last_layer);
    // The moves are drawn into a picture in any case; without a cache to
    // keep its pieces, one of this repaint's own.
    PaintCache own;
    PaintCached(painter, size, *model, view, camera, first_layer, last_layer, projector, cache ? *cache : own,
                cache != nullptr);
    // The current move's mark, wherever its line was drawn from.
    const size_t current = model->MoveAtOrBefore(view.step_current);
    const Move& m = model->moves[current];
    const bool shown = m.line == view.step_current && m.line >= view.step_first &&
                       current >= model->layers[first_layer].first && current < model->layers[last_layer].end &&
                       view.extruder_visible[m.extruder];
    const float* from = current > 0 ? &model->moves[current - 1].x : model->origin.data();
    QPointF a, b;
    if (shown && projector.Map(from[0], from[1], from[2], a) && projector.Map(m.x, m.y, m.z, b)) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor(255, 255, 255), 2));
        painter.setBrush(QColor(93, 194, 100));
        painter.drawEllipse(b, 5, 5);
    }
}

} // namespace render
} // namespace Kyt
