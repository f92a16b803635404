// What a view shows of its loaded model (layers, moves, kinds, scheme) and
// from where (the camera), and the painting of that onto any paint device.
#pragma once

#include "gcode_model.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QVector3D>

#include <memory>
#include <mutex>
#include <vector>

class QPainter;

namespace Kyt {
namespace render {

struct ViewState
{
    size_t layer_first = 0;     // 0-based, inclusive
    size_t layer_last = 0;
    uint64_t step_first = 0;    // line numbers of the shown moves
    uint64_t step_current = 0;  // the last shown move; the current one
    // As the visibility panel starts: travel, wipe and the retraction marks hidden.
    std::vector<bool> line_visible = {true, true, true, true, true, true, true, true,
                                      true, true, true, false, false, true, false, false};
    std::vector<bool> extruder_visible = std::vector<bool>(256, true);
    int nephogram = NephogramLineType;

    // Everything in range: all layers, all steps.
    void Reset(const GcodeModel& model);
};

struct Camera
{
    QVector3D target;
    float distance = 300;  // mm from the target
    float yaw = -60;       // degrees around Z
    float pitch = 35;      // degrees above the plate
    bool perspective = true;
    static constexpr float kFieldOfView = 30; // degrees, vertical
    // The camera's distance stays between these, mm (also its target's coordinates).
    static constexpr float kNearest = 1;
    static constexpr float kFarthest = 1e5f;

    void Home(const GcodeModel* model);
};

// Shared between a view object, its render widget and its loading thread.
struct Scene
{
    std::mutex mutex;
    std::shared_ptr<const GcodeModel> model;
    ViewState view;
    Camera camera;
};

// Pictures of the lower part of what a view showed, each with the moves
// wholly drawn on it, kept between repaints of one widget: when only the
// top of what is shown changes (an arrow key, a bar), a repaint starts from
// the nearest picture below and draws only the rest. Any other change (the
// file, the camera, the size, the scheme, what is hidden, the first layer or
// step) starts afresh.
struct PaintCache
{
    struct Picture
    {
        uint32_t end = 0; // the shown moves before this index are on the picture
        QImage image;
    };
    static constexpr qint64 kMaxBytes = qint64(192) << 20;

    std::vector<Picture> pictures;
    const GcodeModel* model = nullptr;
    QSize size;
    qreal ratio = 1;
    Camera camera;
    size_t layer_first = 0;
    uint64_t step_first = 0;
    int nephogram = 0;
    std::vector<bool> line_visible;
    std::vector<bool> extruder_visible;
};

// The moves a view shows, as indices [begin, end) into the model's moves
// (kinds and extruders aside), and the index of the current move.
struct ShownMoves
{
    uint32_t begin = 0;
    uint32_t end = 0;
    size_t current = 0;
};
ShownMoves ShownMovesOf(const GcodeModel& model, const ViewState& view);

// Where on a picture of `size` a change from showing `before` to showing
// `after` (same model, camera and filters) can alter pixels: the moves that
// appeared or went, and both current-move marks. Empty when nothing
// changed; the whole picture when the change is too large to look through.
QRect ChangedArea(const GcodeModel& model, const Camera& camera, const QSize& size, const ShownMoves& before,
                  const ShownMoves& after);

// How many bands of rows a picture of many moves is drawn in at once, at
// most (0, the default: one per hardware thread). The picture is the same
// whatever the number.
void SetPaintBands(unsigned bands);

// Paints the plate and the shown moves; with a cache, from its pictures
// where they serve.
void PaintScene(QPainter& painter, const QSize& size, const GcodeModel* model, const ViewState& view,
                const Camera& camera, PaintCache* cache = nullptr);

} // namespace render
} // namespace Kyt
