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

// What painting the moves needs between the pieces it draws: per colour
// slot and shade, extrusions first, then thin travel and wipe lines; the
// shade follows the line's direction against a light from the front left,
// so the sides of a print read apart.
class MovePainter
{
public:
    MovePainter(QPainter& painter, const Projector& projector, const GcodeModel& model, const ViewState& view)
        : painter_(painter), projector_(projector), model_(model), view_(view),
          buckets_(2 * kSlotCount * kShades), pens_(buckets_.size(), QPen(Qt::NoPen))
    {
        extrusion_px_ = std::clamp(0.4f * projector.pixels_per_mm, 1.0f, 12.0f);
        dot_px_ = std::clamp(extrusion_px_ * 0.8f, 2.0f, 4.0f);
        dot_colors_[0] = Rgb(LineTypeColor(LineStart));
        dot_colors_[1] = Rgb(LineTypeColor(LineRetraction));
        dot_colors_[2] = Rgb(LineTypeColor(LineUnretraction));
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
            QPen& pen = pens_[static_cast<size_t>(index)];
            if (pen.style() == Qt::NoPen) {
                const int slot = index / kShades;
                const bool thin = slot >= kSlotCount;
                const QColor colour = SlotColor(slot % kSlotCount).darker(100 + 18 * (index % kShades));
                pen = QPen(colour, thin ? 1.0 : extrusion_px_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            }
            painter_.setPen(pen);
            painter_.drawLines(lines);
            lines.resize(0); // keeps its room for the next piece
        }
        filled_.clear();
        // Marks of this piece go over its lines and under the pieces above.
        for (int k = 0; k < 3; ++k) {
            if (dots_[k].isEmpty()) continue;
            painter_.setPen(QPen(dot_colors_[k], dot_px_, Qt::SolidLine, Qt::RoundCap));
            painter_.drawPoints(dots_[k]);
            dots_[k].clear();
        }
    }

    QPainter& painter_;
    const Projector& projector_;
    const GcodeModel& model_;
    const ViewState& view_;
    std::vector<QVector<QLineF>> buckets_;
    // The pen of each bucket, made the first time the bucket draws.
    std::vector<QPen> pens_;
    std::vector<int> filled_;
    QVector<QPointF> dots_[3]; // starts, retractions, un-retractions
    QColor dot_colors_[3];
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

// How far below the top a picture lies, in rough powers of two of pieces:
// pictures are kept one per band, so that stepping down from the top
// repaints at most about as much as lies between the top and the picture.
int Band(uint32_t top, uint32_t end)
{
    if (end >= top) return 0;
    int band = 1;
    for (uint64_t distance = (top - end) / kPieceMoves; distance > 0; distance >>= 1) ++band;
    return band;
}

void PaintCached(QPainter& painter, const QSize& size, const GcodeModel& model, const ViewState& view,
                 const Camera& camera, size_t first_layer, size_t last_layer, const Projector& projector,
                 MovePainter& moves, PaintCache& cache)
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
        {
            QPainter work_painter(&work);
            if (!base) PaintPlate(work_painter, projector, &model);
            work_painter.setRenderHints(painter.renderHints());
            MovePainter lower(work_painter, projector, model, view);
            const uint32_t from = base ? base->end : begin;
            int band = Band(top, from);
            ForEachPiece(model, first_layer, last_layer, from, top, [&](size_t li, uint32_t a, uint32_t b) {
                lower.Piece(li, a, b);
                const int now = Band(top, b);
                if (now < band) {
                    band = now;
                    bool held = false;
                    for (const PaintCache::Picture& picture : cache.pictures) {
                        held = held || (picture.end <= top && Band(top, picture.end) == now);
                    }
                    if (!held || b == top) added.push_back({b, work.copy()});
                }
                return true;
            });
        }
        if (top == begin && !base) added.push_back({top, work.copy()});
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
    painter.drawImage(QPointF(0, 0), work);
    ForEachPiece(model, first_layer, last_layer, top, shown_end, [&](size_t li, uint32_t a, uint32_t b) {
        moves.Piece(li, a, b);
        // Pieces wholly after the current step draw nothing.
        return b < limit;
    });
}

} // namespace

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
    if (!cache) PaintPlate(painter, projector, model);
    painter.setRenderHint(QPainter::Antialiasing, model->moves.size() < 400000);
    const size_t last_layer = std::min(view.layer_last, model->layers.size() - 1);
    const size_t first_layer = std::min(view.layer_first, last_layer);
    MovePainter moves(painter, projector, *model, view);
    if (cache) {
        PaintCached(painter, size, *model, view, camera, first_layer, last_layer, projector, moves, *cache);
    } else {
        ForEachPiece(*model, first_layer, last_layer, 0, static_cast<uint32_t>(model->moves.size()),
                     [&](size_t li, uint32_t from, uint32_t to) {
                         moves.Piece(li, from, to);
                         return true;
                     });
    }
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
