/*
 * Lets the user look at a parsed G-code model through a painted widget, with a viewer object that
 * loads the file and changes what is shown. Both halves hold the same Scene, whose mutex guards
 * the model pointer, the view and the camera. A change is written under that lock and a repaint
 * asked for; the paint event then copies the three out and draws from the copies, so drawing does
 * not hold up a load or a query. Shown steps are line numbers of the file, not move indices, so
 * they pass through lookups in the model before they name a move.
 */
#include "path_viewer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QtMath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace Kyt {

namespace {
// One mode for the whole process, shared by the canvases of different views. It is atomic because
// it lies outside the mutex of any scene.
std::atomic<int> g_mouse_mode{MouseMode_None};
}

std::shared_ptr<GraphicViewer> GraphicEngine::CreateView(QWidget* parent)
{
    return std::make_shared<render::PathViewer>(parent);
}

void GraphicEngine::SetMouseMode(MouseMode mode)
{
    g_mouse_mode = mode;
}

MouseMode GraphicEngine::GetMouseMode()
{
    return static_cast<MouseMode>(g_mouse_mode.load());
}

namespace render {

PathCanvas::PathCanvas(std::shared_ptr<Scene> scene, QWidget* parent) : QWidget(parent), scene_(std::move(scene))
{
    // Qt no longer clears the background before a paint event, so PaintScene has to cover the
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive only while a button is held.
    setMouseTracking(false);
    setMinimumSize(10, 10);
}

void PathCanvas::paintEvent(QPaintEvent*)
{
    std::shared_ptr<const GcodeModel> model;
    ViewState view;
    Camera camera;
    {
        // Copying the shared pointer keeps the model alive through the painting, even if
        // ClearGcode or a load drops it from the scene meanwhile.
        std::lock_guard<std::mutex> lock(scene_->mutex);
        model = scene_->model;
        view = scene_->view;
        camera = scene_->camera;
    }
    // The cache's pictures belong to one model; holding it keeps another
    // from taking its place unnoticed.
    if (cached_model_ != model) {
        cache_ = PaintCache();
        cached_model_ = model;
    }
    QPainter painter(this);
    // The full size is passed even for a partial update, because the projection depends on it; Qt
    // clips the painter to the region being repainted.
    PaintScene(painter, size(), model.get(), view, camera, &cache_);
}

void PathCanvas::mousePressEvent(QMouseEvent* event)
{
    last_ = event->pos();
    button_ = event->button();
    event->accept();
}

// Moves the camera's target in the plane of the screen so that the model follows the cursor. The
// caller must hold the scene's mutex, as mouseMoveEvent does; locking here again would deadlock.
void PathCanvas::Pan(const QPoint& delta)
{
    Camera& c = scene_->camera;
    // The height seen at the target's distance, divided by the widget's height in pixels. At 300
    // mm and 30 degrees that is 2 * 300 * tan(15°), about 161 mm, so a widget 600 px high gives
    // about 0.27 mm per pixel. The max avoids a division by zero.
    const float mm_per_px = 2 * c.distance * std::tan(qDegreesToRadians(Camera::kFieldOfView / 2)) /
                            std::max(1, height());
    const float yaw = qDegreesToRadians(c.yaw);
    const float pitch = qDegreesToRadians(c.pitch);
    const QVector3D forward(-std::cos(pitch) * std::cos(yaw), -std::cos(pitch) * std::sin(yaw), -std::sin(pitch));
    // The cross product with the Z axis vanishes when looking straight down or up; the pitch limit
    // of 89 degrees in mouseMoveEvent keeps it usable.
    const QVector3D right = QVector3D::crossProduct(forward, QVector3D(0, 0, 1)).normalized();
    const QVector3D up = QVector3D::crossProduct(right, forward).normalized();
    // The target goes against the drag horizontally. Screen y grows downwards, so a positive
    // delta.y() already means "down" and the target goes up.
    c.target += (-right * delta.x() + up * delta.y()) * mm_per_px;
}

void PathCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint delta = event->pos() - last_;
    // Stored before the early return below, so the next delta is measured from this event in any
    // case.
    last_ = event->pos();
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        Camera& c = scene_->camera;
        int mode = MouseMode_Rotate;
        if (event->buttons() & Qt::LeftButton) {
            // Only the left button obeys the global mode, with "none" treated as rotation; the
            // right and middle buttons pan whatever the mode.
            mode = GraphicEngine::GetMouseMode();
            if (mode == MouseMode_None) mode = MouseMode_Rotate;
        } else if (event->buttons() & (Qt::RightButton | Qt::MiddleButton)) {
            mode = MouseMode_Drag;
        } else {
            return;
        }
        switch (mode) {
        case MouseMode_Drag: Pan(delta); break;
        // The exponential makes zooming proportional and reversible: 10 px down multiplies the
        // distance by about 1.105, and 10 px up divides it by the same, as long as no limit is
        // hit.
        case MouseMode_Scale: c.distance = std::clamp(c.distance * std::exp(delta.y() * 0.01f), Camera::kNearest, Camera::kFarthest); break;
        default:
            // 0.4 degrees per pixel, so a drag of 100 px turns the view by 40 degrees. Yaw may
            // grow past a full turn, which its sine and cosine don't mind; pitch is held short of
            // the vertical, where Pan would lose its right-hand direction.
            c.yaw -= delta.x() * 0.4f;
            c.pitch = std::clamp(c.pitch + delta.y() * 0.4f, -89.0f, 89.0f);
            break;
        }
    }
    update();
}

void PathCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    button_ = Qt::NoButton;
    event->accept();
}

void PathCanvas::wheelEvent(QWheelEvent* event)
{
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        Camera& c = scene_->camera;
        // A usual wheel notch reports 120, so one notch forward takes 300 mm to 270 and one back
        // takes it to about 333. Finer wheels send smaller deltas and get a fractional power.
        c.distance = std::clamp(c.distance * std::pow(0.9f, event->angleDelta().y() / 120.0f), Camera::kNearest,
                                Camera::kFarthest);
    }
    event->accept();
    update();
}

PathViewer::PathViewer(QWidget* parent) : scene_(std::make_shared<Scene>())
{
    // The parent owns the canvas and may delete it before this viewer goes; canvas_ is a QPointer,
    // which then turns null by itself.
    canvas_ = new PathCanvas(scene_, parent);
    scene_->camera.Home(nullptr);
}

PathViewer::~PathViewer()
{
    // The render widget belongs to its parent; it keeps the scene alive itself.
}

QWidget* PathViewer::GetWidget()
{
    return canvas_.data();
}

void PathViewer::Repaint()
{
    // Loading calls this from a worker thread; painting belongs to the GUI
    // thread, and only there is the widget looked at (it may be gone by then).
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The call is queued even when made from the GUI thread, so it returns before any
        // painting. Nothing here takes the scene's mutex, which is why RepaintChange may call it
        // while holding the lock. The lambda carries its own copy of the QPointer and does not
        // need the viewer to be alive.
        QMetaObject::invokeMethod(app, [canvas = canvas_] {
            if (canvas) canvas->update();
        }, Qt::QueuedConnection);
    }
}

// Call this with the scene's mutex released, since it locks it again, and on the GUI thread, since
// it uses the canvas directly. `model` is the one that `before` was taken from.
void PathViewer::RepaintChange(const std::shared_ptr<const GcodeModel>& model, const ViewState& before)
{
    if (!canvas_ || !model) {
        Repaint();
        return;
    }
    ViewState after;
    Camera camera;
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        // A load or clear came in between, so `before` speaks of line numbers in another model and
        // no area can be worked out from it.
        if (scene_->model != model) {
            Repaint();
            return;
        }
        after = scene_->view;
        camera = scene_->camera;
    }
    // Works on copies outside the lock, as comparing the two ranges may take a while on a large
    // model. An empty area means no pixel changed, and then no paint is asked for.
    const QRect area = ChangedArea(*model, camera, canvas_->size(), ShownMovesOf(*model, before),
                                   ShownMovesOf(*model, after));
    if (!area.isEmpty()) canvas_->update(area);
}

void PathViewer::SwitchHomeView()
{
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        scene_->camera.Home(scene_->model.get());
    }
    Repaint();
}

void PathViewer::SetViewMode(bool perspective)
{
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        scene_->camera.perspective = perspective;
    }
    Repaint();
}

void PathViewer::ClearGcode()
{
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        // Drops the scene's reference only; a paint under way holds its own. The camera, the
        // visibility filters and the colour scheme stay as they are for the next file.
        scene_->model.reset();
        scene_->view.layer_first = scene_->view.layer_last = 0;
        scene_->view.step_first = scene_->view.step_current = 0;
    }
    Repaint();
}

// The options and the context are ignored. If the parser throws, the scene has not been touched
// and the previous model stays shown.
bool PathViewer::LoadGcode(const QString& path, const QString&, void*, std::function<void(int)> progress)
{
    // Parsing runs on the calling (worker) thread without the lock; the new
    // model replaces the old one in one step, so painting never sees half a file.
    std::shared_ptr<const GcodeModel> model = ParseGcodeFile(path, progress);
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        scene_->model = model;
        // The view must be reset under the same lock as the model is replaced: the setters index
        // model->layers with layer_first and layer_last unchecked, and a range left over from a
        // longer file would run past the end.
        scene_->view.Reset(*model);
        scene_->camera.Home(model.get());
    }
    Repaint();
    return true;
}

// Goes from the current line number to a move, and from that to its layer, then holds the result
// within the shown layers. With layers 5 to 9 shown, a move found in layer 3 gives 5. It takes no
// lock, so the caller must hold it.
size_t PathViewer::CurrentLayer(const GcodeModel& model, const ViewState& view) const
{
    if (model.moves.empty()) return view.layer_first;
    const size_t layer = model.LayerOfMove(model.MoveAtOrBefore(view.step_current));
    return std::clamp(layer, view.layer_first, view.layer_last);
}

void PathViewer::GetStepRange(size_t& first, size_t& last)
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    first = scene_->view.step_first;
    last = scene_->view.step_current;
}

// The upper value is the layer of the current move, not the top of the chosen range. With layers 0
// to 9 shown and the current step in layer 4, this returns 0 and 4.
void PathViewer::GetLayerRange(size_t& first, size_t& last)
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    first = scene_->view.layer_first;
    last = scene_->model ? CurrentLayer(*scene_->model, scene_->view) : 0;
}

void PathViewer::SetStepRange(const float& first, const float& last)
{
    std::shared_ptr<const GcodeModel> held;
    ViewState before;
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        held = scene_->model;
        // The state before the change is what RepaintChange compares with, so it has to be copied
        // before the first write.
        before = scene_->view;
        const GcodeModel* model = held.get();
        if (!model || model->moves.empty() || !std::isfinite(first) || !std::isfinite(last)) return;
        ViewState& v = scene_->view;
        // An empty layer at the end of the file can have `first` equal to the number of moves,
        // hence the min.
        const size_t first_move = std::min<size_t>(model->layers[v.layer_first].first, model->moves.size() - 1);
        const uint64_t lo = model->moves[first_move].line;
        // An empty top layer borrows the steps below it, as SetLayerRange does.
        const Layer& top = model->layers[v.layer_last];
        const uint64_t hi = top.end > 0 ? model->moves[std::min<size_t>(top.end - 1, model->moves.size() - 1)].line : lo;
        // Steps are 32-bit line numbers: a value beyond them is held before
        // it becomes an integer.
        const auto clamp = [&](float s) {
            const float held = std::clamp(s, 0.0f, static_cast<float>(std::numeric_limits<uint32_t>::max()));
            // The inner max keeps the bounds in order when the top layer's steps end below `lo`,
            // as std::clamp requires.
            return std::clamp<uint64_t>(static_cast<uint64_t>(held), lo, std::max(lo, hi));
        };
        v.step_first = clamp(first);
        // A reversed pair collapses onto its first value: 200 and 150 give 200 and 200.
        v.step_current = std::max(v.step_first, clamp(last));
    }
    // Outside the block above because RepaintChange locks the same mutex.
    RepaintChange(held, before);
}

void PathViewer::SetCurrentStep(const int& step)
{
    std::shared_ptr<const GcodeModel> held;
    ViewState before;
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        held = scene_->model;
        before = scene_->view;
        const GcodeModel* model = held.get();
        if (!model || model->moves.empty()) return;
        ViewState& v = scene_->view;
        const Layer& top = model->layers[v.layer_last];
        const uint64_t hi =
            top.end > 0 ? model->moves[std::min<size_t>(top.end - 1, model->moves.size() - 1)].line : v.step_first;
        v.step_current = std::clamp<uint64_t>(static_cast<uint64_t>(std::max(0, step)), v.step_first,
                                              std::max(v.step_first, hi));
    }
    RepaintChange(held, before);
}

// Chooses the shown layers and resets the steps to the whole of them, dropping any narrower step
// range set before.
void PathViewer::SetLayerRange(const size_t& first, const size_t& last)
{
    std::shared_ptr<const GcodeModel> held;
    ViewState before;
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        held = scene_->model;
        before = scene_->view;
        const GcodeModel* model = held.get();
        if (!model || model->layers.empty()) return;
        ViewState& v = scene_->view;
        const size_t top = model->layers.size() - 1;
        // With 10 layers, 2 and 50 become 2 and 9. A reversed pair shows one layer: 8 and 3 give 8
        // and 8. The order layer_first <= layer_last that results is relied on by the clamp in
        // CurrentLayer.
        v.layer_last = std::min(std::max(first, last), top);
        v.layer_first = std::min(first, v.layer_last);
        if (model->moves.empty()) {
            // Layers named by comments alone have no steps to show.
            v.step_first = v.step_current = 0;
            return;
        }
        // The steps of the shown layers; empty layers borrow their neighbours' steps.
        const Layer& a = model->layers[v.layer_first];
        const Layer& b = model->layers[v.layer_last];
        const size_t first_move = std::min<size_t>(a.first, model->moves.size() - 1);
        // `end` is one past the layer's last move, so a zero must not be decremented.
        const size_t last_move = b.end > 0 ? std::min<size_t>(b.end - 1, model->moves.size() - 1) : 0;
        v.step_first = model->moves[first_move].line;
        v.step_current = std::max(v.step_first, static_cast<uint64_t>(model->moves[last_move].line));
    }
    RepaintChange(held, before);
}

unsigned PathViewer::PreviousStep(size_t layer, unsigned step)
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    const GcodeModel* model = scene_->model.get();
    if (!model || layer >= model->layers.size()) return step;
    const Layer& l = model->layers[layer];
    // An empty layer has no first move to fall back on, so the step is returned as it came.
    if (l.end == l.first) return step;
    auto begin = model->moves.begin() + l.first;
    auto end = model->moves.begin() + l.end;
    auto it = std::lower_bound(begin, end, step, [](const Move& m, unsigned s) { return m.line < s; });
    if (it == begin) return begin->line;
    return std::prev(it)->line;
}

unsigned PathViewer::NextStep(size_t layer, unsigned step)
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    const GcodeModel* model = scene_->model.get();
    if (!model || layer >= model->layers.size()) return step;
    const Layer& l = model->layers[layer];
    auto begin = model->moves.begin() + l.first;
    auto end = model->moves.begin() + l.end;
    auto it = std::upper_bound(begin, end, step, [](unsigned s, const Move& m) { return s < m.line; });
    if (it == end) return step;
    return it->line;
}

double PathViewer::GetCurrentLayerHeight()
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    const GcodeModel* model = scene_->model.get();
    if (!model || model->layers.empty()) return 0;
    return model->layers[CurrentLayer(*model, scene_->view)].z;
}

void PathViewer::GetCurrentPosition(float& x, float& y, float& z, float& e)
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    const GcodeModel* model = scene_->model.get();
    // Zeroed before the check, so the caller gets defined values without a model too.
    x = y = z = e = 0;
    if (!model || model->moves.empty()) return;
    const Move& m = model->moves[model->MoveAtOrBefore(scene_->view.step_current)];
    x = m.x;
    y = m.y;
    z = m.z;
    e = m.e;
}

void PathViewer::GetCurrentVertexAttribute(VertexAttribute& attribute)
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    const GcodeModel* model = scene_->model.get();
    attribute = VertexAttribute();
    if (!model || model->moves.empty()) return;
    const size_t index = model->MoveAtOrBefore(scene_->view.step_current);
    const Move& m = model->moves[index];
    // Height and time are kept per layer, the other attributes per move, so the move's index is
    // needed to find its layer.
    const Layer& layer = model->layers[model->LayerOfMove(index)];
    attribute.flowRate = m.flow;
    attribute.lineWidth = m.width;
    attribute.layerHeight = layer.height;
    attribute.speed = m.speed;
    attribute.fanSpeed = m.fan;
    attribute.temperature = m.temperature;
    attribute.layerTime = layer.time;
}

void PathViewer::SetLineTypeVisible(std::vector<bool> visible)
{
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        for (size_t i = 0; i < LineTypeCount; ++i) {
            // Kind 0 cannot be hidden, and kinds beyond the end of a short vector are hidden:
            // {false, true} shows kinds 0 and 1 alone. The write is unchecked, so line_visible
            // must hold at least LineTypeCount entries.
            scene_->view.line_visible[i] = i == 0 || (i < visible.size() && visible[i]);
        }
    }
    Repaint();
}

void PathViewer::SetNephogramType(int type)
{
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        scene_->view.nephogram = std::clamp(type, 0, NephogramCount - 1);
    }
    Repaint();
}

void PathViewer::SetExtruderVisible(int extruder, bool visible)
{
    // Matches the 256 entries that ViewState gives extruder_visible.
    if (extruder < 0 || extruder > 255) return;
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        scene_->view.extruder_visible[static_cast<size_t>(extruder)] = visible;
    }
    Repaint();
}

void PathViewer::GetValueRanges(std::vector<float>& minima, std::vector<float>& maxima)
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    // Sized and zeroed first, so the caller gets NephogramCount entries even without a model.
    minima.assign(NephogramCount, 0.0f);
    maxima.assign(NephogramCount, 0.0f);
    if (const GcodeModel* model = scene_->model.get()) {
        std::copy(model->minimum.begin(), model->minimum.end(), minima.begin());
        std::copy(model->maximum.begin(), model->maximum.end(), maxima.begin());
    }
}

size_t PathViewer::GetLayerCount()
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    return scene_->model ? scene_->model->layers.size() : 0;
}

// A negative kind asks for the total, and one past the last kind gives 0.
size_t PathViewer::GetMoveCount(int lineType)
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    const GcodeModel* model = scene_->model.get();
    if (!model) return 0;
    if (lineType < 0) return model->moves.size();
    return lineType < LineTypeCount ? model->count[static_cast<size_t>(lineType)] : 0;
}

// Draws the current scene at any size, independent of the widget. No cache is passed, so the
// canvas keeps its pictures, which are tied to its own size.
QImage PathViewer::RenderImage(const QSize& size)
{
    std::shared_ptr<const GcodeModel> model;
    ViewState view;
    Camera camera;
    {
        std::lock_guard<std::mutex> lock(scene_->mutex);
        model = scene_->model;
        view = scene_->view;
        camera = scene_->camera;
    }
    // A QImage made this way has uninitialised pixels, so the result relies on PaintScene filling
    // the whole area.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    PaintScene(painter, size, model.get(), view, camera);
    return image;
}

bool PathViewer::GetBounds(float minimum[3], float maximum[3])
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    const GcodeModel* model = scene_->model.get();
    // On false the two arrays are left untouched; a model with moves but no extrusion counts as
    // having no bounds.
    if (!model || !model->has_extrusion) return false;
    std::copy(model->bounds_min, model->bounds_min + 3, minimum);
    std::copy(model->bounds_max, model->bounds_max + 3, maximum);
    return true;
}

bool PathViewer::FilamentDiameterAssumed()
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    return scene_->model && scene_->model->filament_diameter_assumed;
}

double PathViewer::GetLayerZ(size_t layer)
{
    std::lock_guard<std::mutex> lock(scene_->mutex);
    const GcodeModel* model = scene_->model.get();
    if (!model || layer >= model->layers.size()) return 0;
    return model->layers[layer].z;
}

} // namespace render
} // namespace Kyt
