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

    // False when the point lies behind the camera.
    bool Map(float x, float y, float z, QPointF& out) const
    {
        const QVector4D clip = matrix * QVector4D(x, y, z, 1);
        if (clip.w() <= 1e-4f) return false;
        out.setX(half_w + clip.x() / clip.w() * half_w);
        out.setY(half_h - clip.y() / clip.w() * half_h);
        return true;
    }
};

int ScaleIndex(float value, float minimum, float maximum)
{
    if (!(maximum > minimum)) return 0;
    const float t = (value - minimum) / (maximum - minimum);
    return std::clamp(static_cast<int>(std::lround(t * 10)), 0, 10);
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

} // namespace

void PaintScene(QPainter& painter, const QSize& size, const GcodeModel* model, const ViewState& view,
                const Camera& camera)
{
    painter.fillRect(QRect(QPoint(0, 0), size), QColor(15, 20, 26));
    if (size.isEmpty()) return;
    const Projector projector(size, camera);
    PaintPlate(painter, projector, model);
    if (!model || model->moves.empty() || model->layers.empty()) return;

    painter.setRenderHint(QPainter::Antialiasing, model->moves.size() < 400000);
    const size_t last_layer = std::min(view.layer_last, model->layers.size() - 1);
    const float extrusion_px = std::clamp(0.4f * projector.pixels_per_mm, 1.0f, 12.0f);
    // Per colour slot and shade: extrusions first, then thin travel and wipe
    // lines. The shade follows the line's direction against a light from the
    // front left, so the sides of a print read apart.
    constexpr int kShades = 4;
    std::vector<QVector<QLineF>> buckets(2 * kSlotCount * kShades);
    // The buckets a layer filled: a layer costs what it draws, not a pass
    // over every bucket (a file may hold a million layers of a few lines).
    std::vector<int> filled;
    // The pen of each bucket, made the first time the bucket draws.
    std::vector<QPen> pens(buckets.size(), QPen(Qt::NoPen));
    const float light[2] = {0.8f, 0.6f};
    QVector<QPointF> dots[3]; // starts, retractions, un-retractions
    const QColor dot_colors[3] = {Rgb(LineTypeColor(LineStart)), Rgb(LineTypeColor(LineRetraction)),
                                  Rgb(LineTypeColor(LineUnretraction))};
    const float dot_px = std::clamp(extrusion_px * 0.8f, 2.0f, 4.0f);
    QPointF current_point;
    bool have_current = false;

    for (size_t li = view.layer_first; li <= last_layer; ++li) {
        const Layer& layer = model->layers[li];
        for (uint32_t i = layer.first; i < layer.end; ++i) {
            const Move& m = model->moves[i];
            if (m.line < view.step_first) continue;
            if (m.line > view.step_current) break;
            const bool shown_kind = m.type == LineOther || view.line_visible[m.type];
            if (!view.extruder_visible[m.extruder]) continue;
            const float* from = i > 0 ? &model->moves[i - 1].x : model->origin.data();
            QPointF a, b;
            if (!projector.Map(from[0], from[1], from[2], a) || !projector.Map(m.x, m.y, m.z, b)) continue;
            if (m.line == view.step_current) {
                current_point = b;
                have_current = true;
            }
            if (m.type == LineRetraction || m.type == LineUnretraction) {
                if (shown_kind) dots[m.type == LineRetraction ? 1 : 2].push_back(b);
                continue;
            }
            if ((m.flags & MoveStarts) && view.line_visible[LineStart]) dots[0].push_back(a);
            if (!shown_kind) continue;
            const bool thin = m.type == LineTravel || m.type == LineWipe;
            const float dx = m.x - from[0], dy = m.y - from[1];
            const float length = std::sqrt(dx * dx + dy * dy);
            float facing = length > 0 ? std::fabs(dx * light[0] + dy * light[1]) / length : 1.0f;
            if (!(facing <= 1.0f)) facing = 1.0f; // also a move of infinite length (NaN)
            const int shade = std::min(kShades - 1, static_cast<int>(facing * kShades));
            const int slot = (SlotOf(m, layer, *model, view.nephogram) + (thin ? kSlotCount : 0)) * kShades + shade;
            QVector<QLineF>& bucket = buckets[static_cast<size_t>(slot)];
            if (bucket.isEmpty()) filled.push_back(slot);
            bucket.push_back(QLineF(a, b));
        }
        // In bucket order, as before: extrusions under travels, shade by shade.
        std::sort(filled.begin(), filled.end());
        for (const int index : filled) {
            QVector<QLineF>& lines = buckets[static_cast<size_t>(index)];
            QPen& pen = pens[static_cast<size_t>(index)];
            if (pen.style() == Qt::NoPen) {
                const int slot = index / kShades;
                const bool thin = slot >= kSlotCount;
                const QColor colour = SlotColor(slot % kSlotCount).darker(100 + 18 * (index % kShades));
                pen = QPen(colour, thin ? 1.0 : extrusion_px, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            }
            painter.setPen(pen);
            painter.drawLines(lines);
            lines.resize(0); // keeps its room for the next layer
        }
        filled.clear();
        // Marks of this layer go over its lines and under the layers above.
        for (int k = 0; k < 3; ++k) {
            if (dots[k].isEmpty()) continue;
            painter.setPen(QPen(dot_colors[k], dot_px, Qt::SolidLine, Qt::RoundCap));
            painter.drawPoints(dots[k]);
            dots[k].clear();
        }
    }
    if (have_current) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor(255, 255, 255), 2));
        painter.setBrush(QColor(93, 194, 100));
        painter.drawEllipse(current_point, 5, 5);
    }
}

} // namespace render
} // namespace Kyt
