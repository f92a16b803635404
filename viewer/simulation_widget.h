// The viewer's page: an invitation to open a file until the first load, then
// the rendering view with the panels and bars floating over it. Loads run on
// a worker thread while a modal progress dialog shows their progress.
#pragma once

#include "animation_bar.h"
#include "estimate_panel.h"
#include "gcode_panel.h"
#include "gcode_reader.h"
#include "platform/graphic_viewer.h"
#include "visible_control_widget.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

class QEventLoop;

namespace Kyt {

class SimulationWidget : public QWidget
{
    Q_OBJECT
public:
    // Makes the rendering view on the play page; tests may pass their own.
    using ViewFactory = std::function<std::shared_ptr<GraphicViewer>(QWidget* parent)>;

    explicit SimulationWidget(QWidget* parent = nullptr, ViewFactory factory = {});

    void LoadGcodeFile(const QString& path);
    void LoadPackageFile(const QString& path);
    void UpdateCurrentInfo();
    void UpdateLayout();
    // What an arrow key does to the bars (Left, Right: steps; Up, Down:
    // layers); false for any other key. The page's own key handler uses it,
    // and so does the window for keys that reach it from elsewhere.
    bool MoveByKey(int key);

    // The application-local cache folder of packed jobs ("/Cache/" under the
    // writable application-local data folder).
    static QString CacheFolder();
    // This viewer's own folder inside the cache, where its packed jobs are
    // copied and unpacked ("/" at the end; empty when it cannot be made).
    static QString UnpackFolder();
    // The bounds a packed job is unpacked within (the folder is filled in
    // by each load).
    PackageFiles& unpackBounds() { return unpack_bounds_; }

    QWidget* emptyPage() const { return empty_page_; }
    QWidget* playPage() const { return play_page_; }
    HorizontalAnimationBar* stepBar() const { return step_bar_; }
    VerticalAnimationBar* layerBar() const { return layer_bar_; }
    VisibleControlWidget* visibilityPanel() const { return visible_panel_; }
    EstimatePanel* estimatePanel() const { return estimate_panel_; }
    GcodePanel* textPanel() const { return gcode_panel_; }
    ProgressDialog* progressDialog() const { return progress_.get(); }
    GraphicViewer* view() const { return view_.get(); }
    QWidget* buttonBar() const { return button_bar_; }
    QPushButton* toolButton(int index) const { return tool_buttons_[index]; }
    bool TextPanelShown() const { return text_panel_shown_; }
    bool IsLoading() const { return loading_; }
    bool PositionTextIsShown() const { return !step_bar_->PositionText().isEmpty(); }

signals:
    void LoadFinished();

public slots:
    void updateProgress(int value);
    void onSwitchGCode();
    void onViewGCode();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnLoadFinished(bool ok, const QString& first_material, const QString& second_material, const QString& path);
    // After a failed load: the view, the reader and every panel emptied,
    // and the invitation to open a file shown again.
    void ShowEmptyPage();
    // True, with a word to the user, when a load is running and `path` must wait.
    bool RefuseWhileLoading(const QString& path);
    void OnMouseTool(int tool, bool checked);
    // Gives the view the keyboard focus when the play page shows.
    void FocusView();
    // Activates the page's window when a dialog of its own closed and left
    // no window of the program active.
    void ReturnActivation();
    void HideProgress();
    void AfterStepChange(uint64_t step);

    QWidget* empty_page_;
    QWidget* play_page_;
    QWidget* button_bar_;
    HorizontalAnimationBar* step_bar_;
    VerticalAnimationBar* layer_bar_;
    VisibleControlWidget* visible_panel_;
    EstimatePanel* estimate_panel_;
    GcodePanel* gcode_panel_;
    std::shared_ptr<GraphicViewer> view_;
    std::unique_ptr<ProgressDialog> progress_;
    bool text_panel_shown_ = false;
    bool loading_ = false;
    GraphicEngine engine_;
    QPushButton* tool_buttons_[5] = {};
    PackageFiles unpack_bounds_;
};

} // namespace Kyt
