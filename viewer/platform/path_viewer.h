// The rendering layer's view: a render widget that paints the scene with
// QPainter, and the GraphicViewer that loads files and answers queries.
#pragma once

#include "graphic_viewer.h"
#include "path_scene.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace Kyt {
namespace render {

class PathCanvas : public QWidget
{
    Q_OBJECT
public:
    PathCanvas(std::shared_ptr<Scene> scene, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void Pan(const QPoint& delta);

    std::shared_ptr<Scene> scene_;
    PaintCache cache_;
    std::shared_ptr<const GcodeModel> cached_model_;
    QPoint last_;
    Qt::MouseButton button_ = Qt::NoButton;
};

class PathViewer : public GraphicViewer
{
public:
    explicit PathViewer(QWidget* parent);
    ~PathViewer() override;

    QWidget* GetWidget() override;
    void SwitchHomeView() override;
    void SetViewMode(bool perspective) override;
    void ClearGcode() override;
    bool LoadGcode(const QString& path, const QString& options, void* context,
                   std::function<void(int)> progress) override;
    void GetStepRange(size_t& first, size_t& last) override;
    void GetLayerRange(size_t& first, size_t& last) override;
    void SetStepRange(const float& first, const float& last) override;
    void SetCurrentStep(const int& step) override;
    void SetLayerRange(const size_t& first, const size_t& last) override;
    unsigned PreviousStep(size_t layer, unsigned step) override;
    unsigned NextStep(size_t layer, unsigned step) override;
    double GetCurrentLayerHeight() override;
    void GetCurrentPosition(float& x, float& y, float& z, float& e) override;
    void GetCurrentVertexAttribute(VertexAttribute& attribute) override;
    void SetLineTypeVisible(std::vector<bool> visible) override;
    void SetNephogramType(int type) override;
    void SetExtruderVisible(int extruder, bool visible) override;
    void GetValueRanges(std::vector<float>& minima, std::vector<float>& maxima) override;
    size_t GetLayerCount() override;
    size_t GetMoveCount(int lineType) override;
    QImage RenderImage(const QSize& size) override;
    bool GetBounds(float minimum[3], float maximum[3]) override;
    double GetLayerZ(size_t layer) override;
    bool FilamentDiameterAssumed() override;

private:
    void Repaint();
    // Repaints only where the shown moves changed from `before` (the view's
    // state before a range or step change), so that a key on a large print
    // does not repaint every panel floating over the view.
    void RepaintChange(const std::shared_ptr<const GcodeModel>& model, const ViewState& before);
    // Layer of the current move, not below the first shown layer.
    size_t CurrentLayer(const GcodeModel& model, const ViewState& view) const;

    std::shared_ptr<Scene> scene_;
    QPointer<PathCanvas> canvas_;
};

} // namespace render
} // namespace Kyt
