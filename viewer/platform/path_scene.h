// What a view shows of its loaded model (layers, moves, kinds, scheme) and
// from where (the camera), and the painting of that onto any paint device.
#pragma once

#include "gcode_model.h"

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

void PaintScene(QPainter& painter, const QSize& size, const GcodeModel* model, const ViewState& view,
                const Camera& camera);

} // namespace render
} // namespace Kyt
