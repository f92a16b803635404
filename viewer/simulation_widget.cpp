/*
 * Shows either an empty page with a load button or a play page with the 3D view and its panels,
 * and keeps the two bars, the view and the text panel on the same step and layer. Bar signals go
 * to the view first; the new layer, height and line are then read back and written to the other
 * controls with signals blocked. Loads run on a worker thread while the GUI thread waits in a
 * nested event loop, guarded by loading_. A package is copied and unpacked into the cache, then
 * loaded as plain G-code.
 */
#include "simulation_widget.h"

#include "filament.h"
#include "gcode_reader.h"
#include "main_window.h"
#include "number_text.h"
#include "regular_file.h"
#include "unpack_cache.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPixmap>
#include <QPointer>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace Kyt {

namespace {

QString Glyph(ushort code)
{
    return QString(QChar(code));
}

// The text of the second tool button doubles as its state: the click handler compares it with
// these glyphs to learn which projection is on.
constexpr ushort kPerspective = 0xE603;
constexpr ushort kOrthographic = 0xE602;

// Hands a load's progress from a worker thread to the page. The page is
// looked at only on the GUI thread, where it is created and destroyed; the
// worker merely copies the guard.
void PostProgress(const QPointer<SimulationWidget>& page, int value)
{
    // The call is queued on the application object and not on the page, since the worker must not
    // touch the page to post to it. With no application left the value is dropped.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [page, value] {
            if (page) page->updateProgress(value);
        }, Qt::QueuedConnection);
    }
}

} // namespace

QString SimulationWidget::CacheFolder()
{
    return UnpackCache::FixedPath();
}

SimulationWidget::SimulationWidget(QWidget* parent, ViewFactory factory) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    setMinimumSize(686, 500);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The dialog has no parent and is owned by the unique_ptr. Being modal, it keeps ordinary
    // input from the window during a nested wait. Cancel starts disabled, and LoadPackageFile
    // enables it only for its own wait, as a plain G-code load has no cancel path.
    progress_ = std::make_unique<ProgressDialog>(tr("Loading"));
    progress_->setModal(true);
    progress_->SetCancelEnabled(false);
    progress_->SetValue(0);

    empty_page_ = new QWidget(this);
    empty_page_->setObjectName("EmptyWidget");
    empty_page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* empty_layout = new QVBoxLayout(empty_page_);
    empty_layout->setContentsMargins(10, 10, 10, 10);
    empty_layout->setSpacing(10);
    auto* tip = new QLabel(tr("Please select a G-Code or ZPK file"), empty_page_);
    tip->setObjectName("TipLabel");
    tip->setFixedHeight(22);
    auto* load = new QPushButton(empty_page_);
    load->setObjectName("LoadButton");
    load->setFixedSize(230, 300);
    load->setFocusPolicy(Qt::NoFocus);
    auto* load_layout = new QVBoxLayout(load);
    load_layout->setContentsMargins(20, 80, 20, 40);
    load_layout->setSpacing(30);
    auto* picture = new QLabel(load);
    picture->setFixedSize(80, 80);
    picture->setPixmap(QPixmap(":/image/empty_gcode.png").scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* file_label = new QLabel(tr(".gcode or .zpk file"), load);
    file_label->setObjectName("FileLabel");
    file_label->setFixedSize(190, 20);
    file_label->setAlignment(Qt::AlignCenter);
    load_layout->addWidget(picture, 0, Qt::AlignHCenter);
    load_layout->addWidget(file_label, 0, Qt::AlignHCenter);
    load_layout->addStretch();
    empty_layout->addStretch();
    empty_layout->addWidget(tip, 0, Qt::AlignHCenter);
    empty_layout->addWidget(load, 0, Qt::AlignHCenter);
    empty_layout->addStretch();
    connect(load, &QPushButton::clicked, this, &SimulationWidget::onSwitchGCode);

    play_page_ = new QWidget(this);
    play_page_->setObjectName("PlayWidget");
    play_page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    play_page_->hide();
    layout->addWidget(empty_page_);
    layout->addWidget(play_page_);

    // A given factory replaces the engine's own view. The view is made before the panels because
    // sibling widgets stack in order of creation, and the panels have to lie above it. The play
    // page has no layout, so UpdateLayout places them all.
    view_ = factory ? factory(play_page_) : engine_.CreateView(play_page_);
    view_->GetWidget()->setFocusPolicy(Qt::WheelFocus);

    visible_panel_ = new VisibleControlWidget(play_page_);
    estimate_panel_ = new EstimatePanel(play_page_);
    button_bar_ = new QWidget(play_page_);
    step_bar_ = new HorizontalAnimationBar(play_page_);
    layer_bar_ = new VerticalAnimationBar(play_page_);
    gcode_panel_ = new GcodePanel(play_page_);
    gcode_panel_->hide();

    button_bar_->setObjectName("ButtonBar");
    button_bar_->setFixedHeight(24);
    auto* bar_layout = new QHBoxLayout(button_bar_);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    bar_layout->setSpacing(10);
    bar_layout->setSizeConstraint(QLayout::SetFixedSize);
    const ushort glyphs[5] = {0xE6FC, kPerspective, 0xE604, 0xE605, 0xE606};
    for (int i = 0; i < 5; ++i) {
        auto* button = new QPushButton(Glyph(glyphs[i]), button_bar_);
        button->setObjectName("ToolButton");
        button->setFixedSize(24, 24);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFont(QFont("Velm"));
        // The first two buttons are plain commands; the last three stay down while their mouse
        // tool is active.
        button->setCheckable(i >= 2);
        bar_layout->addWidget(button);
        tool_buttons_[i] = button;
    }
    connect(tool_buttons_[0], &QPushButton::clicked, this, [this] { view_->SwitchHomeView(); });
    connect(tool_buttons_[1], &QPushButton::clicked, this, [this] {
        QPushButton* button = tool_buttons_[1];
        // The button starts with the perspective glyph, so the first click finds perspective_now
        // true, shows the orthographic glyph and passes false to SetViewMode. The next click
        // reverses both.
        const bool perspective_now = button->text() == Glyph(kPerspective);
        button->setText(Glyph(perspective_now ? kOrthographic : kPerspective));
        view_->SetViewMode(!perspective_now);
    });
    // Tools 1 to 3 sit at button indexes 2 to 4, hence tool + 1 here and in OnMouseTool.
    for (int tool = 1; tool <= 3; ++tool) {
        connect(tool_buttons_[tool + 1], &QPushButton::clicked, this,
                [this, tool](bool checked) { OnMouseTool(tool, checked); });
    }

    // These ranges only stand until a load or ShowEmptyPage sets others.
    step_bar_->setValueRange(1, 1000);
    step_bar_->slider()->SetCurrentHandleEnabled(true);
    step_bar_->slider()->SetRangeHandlesEnabled(true);
    step_bar_->SetEditsEnabled(true);
    layer_bar_->setValueRange(1, 1000);
    layer_bar_->slider()->SetCurrentHandleEnabled(false);
    layer_bar_->slider()->SetRangeHandlesEnabled(true);
    layer_bar_->SetEditsEnabled(true);

    connect(visible_panel_, &VisibleControlWidget::ShowTypeChanged, this,
            [this](std::vector<bool> shown) { view_->SetLineTypeVisible(shown); });
    connect(visible_panel_, &VisibleControlWidget::NephogramComboBoxChangeEvent, this, [this](int index) {
        view_->SetNephogramType(index);
        UpdateCurrentInfo();
    });
    connect(visible_panel_, &VisibleControlWidget::extruderVisibleChanged, this,
            [this](int index, bool visible) { view_->SetExtruderVisible(index, visible); });
    connect(step_bar_, &HorizontalAnimationBar::rangeChanged, this, [this](uint64_t start, uint64_t end) {
        view_->SetStepRange(static_cast<float>(start), static_cast<float>(end));
        AfterStepChange(end);
    });
    connect(step_bar_, &HorizontalAnimationBar::posChanged, this, [this](uint64_t pos) {
        // The bar counts in 64 bits but the view takes an int, so larger positions are capped at
        // INT_MAX before the cast.
        view_->SetCurrentStep(static_cast<int>(std::min<uint64_t>(pos, INT_MAX)));
        AfterStepChange(pos);
    });
    connect(layer_bar_, &VerticalAnimationBar::rangeChanged, this, [this](uint64_t low, uint64_t high) {
        // The bar numbers layers from 1 and the view from 0: a range of 1 to 20 becomes 0 to 19. A
        // 0 stays 0, because subtracting from an unsigned zero would wrap to a huge layer.
        view_->SetLayerRange(low > 0 ? low - 1 : 0, high > 0 ? high - 1 : 0);
        size_t first = 0, last = 0;
        view_->GetStepRange(first, last);
        {
            // A new layer range changes which steps are shown, so the step bar takes its range
            // from the view. Without the blocker its rangeChanged would send that range back to
            // the view and run AfterStepChange as well.
            const QSignalBlocker block(step_bar_);
            step_bar_->setValueRange(first, last);
        }
        UpdateCurrentInfo();
        {
            const QSignalBlocker block(layer_bar_);
            layer_bar_->SetLayerHeight(static_cast<float>(view_->GetCurrentLayerHeight()));
        }
        GcodeReader::Instance()->SetCurrentLine(last);
        gcode_panel_->ShowLine(last);
    });
    connect(gcode_panel_, &GcodePanel::GcodePanelCloseEvent, gcode_panel_, [this] {
        // UpdateLayout shows or hides the panel from this flag, so the flag must change first;
        // otherwise the closed panel would be shown again.
        text_panel_shown_ = false;
        UpdateLayout();
    }, Qt::DirectConnection);

    // Qt style sheets write the :: of a namespaced class as --, and the names after # are the
    // object names set above. Renaming one in only one place drops its style without an error.
    setStyleSheet(
        "Kyt--SimulationWidget{border-radius:0px;background-color:rgba(15,20,26,1);}"
        "QLabel#TipLabel{background:transparent;color:rgba(243,244,244,0.6);font-size:16px;}"
        "QPushButton#LoadButton{border-radius:4px;border:1px solid rgba(243,244,244,0.08);"
        "background-color:rgba(222,229,233,0.05);}"
        "QPushButton#LoadButton:hover{background-color:rgba(222,229,233,0.09);}"
        "QPushButton#LoadButton:pressed{background-color:rgba(222,229,233,0.13);}"
        "QPushButton#LoadButton:disabled{background-color:rgba(222,229,233,0.03);}"
        "QLabel#FileLabel{background:transparent;color:rgba(243,244,244,0.6);font-size:14px;}"
        "QWidget#ButtonBar{background:transparent;}"
        "QPushButton#ToolButton{border-radius:12px;border:none;background-color:rgba(41,52,64,0.5);"
        "color:rgba(243,244,244,1);font-size:16px;}"
        "QPushButton#ToolButton:hover{background-color:rgba(41,52,64,0.8);}"
        "QPushButton#ToolButton:checked{background-color:rgba(41,52,64,1);}"
        "QPushButton#ToolButton:pressed{background-color:rgba(41,52,64,1);}"
        "QPushButton#ToolButton:disabled{background-color:rgba(41,52,64,0.3);}");
}

// Second half of both step bar handlers, called once the view has the new step. It reads the layer
// the view has arrived at and passes it to the layer bar, adding 1 for the bar's numbering. The
// blocker keeps the layer bar from answering with a rangeChanged that would reset the step range
// just chosen.
void SimulationWidget::AfterStepChange(uint64_t step)
{
    size_t first_layer = 0, last_layer = 0;
    view_->GetLayerRange(first_layer, last_layer);
    UpdateCurrentInfo();
    {
        const QSignalBlocker block(layer_bar_);
        layer_bar_->setLayer(last_layer + 1);
        layer_bar_->SetLayerHeight(static_cast<float>(view_->GetCurrentLayerHeight()));
    }
    GcodeReader::Instance()->SetCurrentLine(step);
    gcode_panel_->ShowLine(step);
}

// Makes the three checkable buttons act as one group that can also be wholly off. The mouse mode
// is set through a static call on GraphicEngine, not through this page's view. Tool numbers are
// cast straight to MouseMode, so they must keep matching that enum as well as the order of the
// cursor pictures.
void SimulationWidget::OnMouseTool(int tool, bool checked)
{
    if (!checked) {
        GraphicEngine::SetMouseMode(MouseMode_None);
        unsetCursor();
        return;
    }
    for (int other = 1; other <= 3; ++other) {
        // setChecked emits toggled but not clicked, so releasing the other buttons does not run
        // this handler again and reset the mode.
        if (other != tool) tool_buttons_[other + 1]->setChecked(false);
    }
    GraphicEngine::SetMouseMode(static_cast<MouseMode>(tool));
    static const char* cursors[4] = {"", ":/image/cursor_drag.png", ":/image/cursor_zoom.png",
                                     ":/image/cursor_rotate.png"};
    setCursor(QCursor(QPixmap(cursors[tool]), 1, 1));
}

// Picks a loader by the file's suffix, ignoring case. Both loaders normally return only once their
// load has ended, so the focus is given to the view after the pages have been switched. A canceled
// dialog returns an empty path and changes nothing.
void SimulationWidget::onSwitchGCode()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Select G-Code or ZPK File"), QString(),
                                                      tr("Gcode file (*.gcode *.zpk);;All file (*)"), nullptr,
                                                      QFileDialog::ReadOnly);
    ReturnActivation();
    if (!path.isEmpty()) {
        if (path.endsWith(".gcode", Qt::CaseInsensitive)) {
            LoadGcodeFile(path);
        } else if (path.endsWith(".zpk", Qt::CaseInsensitive)) {
            LoadPackageFile(path);
        } else {
            // Picked under "All file (*)": said as for a dropped file.
            ReportError(MainWindow::tr("Please select a G-Code file or a ZPK file."));
        }
    }
    FocusView();
}

void SimulationWidget::onViewGCode()
{
    text_panel_shown_ = !text_panel_shown_;
    UpdateLayout();
    FocusView();
}

void SimulationWidget::updateProgress(int value)
{
    // Progress is posted through the event queue, so a value can arrive after its dialog was
    // hidden; such a late value is dropped.
    if (progress_->isVisible()) progress_->SetValue(value);
}

bool SimulationWidget::RefuseWhileLoading(const QString& path)
{
    if (!loading_) return false;
    // One load at a time: a second one started from inside the first's wait
    // (a drop, a key that reached the window) would run beside it and leave
    // the view showing whichever ended last.
    ReportWarning(tr("%1 was not opened: another file is still loading").arg(QFileInfo(path).fileName()));
    return true;
}

// Loads on a worker thread but returns to its caller only after the wait, with the event loop
// running meanwhile. Paths with another suffix or that are not files are ignored silently.
// loading_ is set only after the refusal check and cleared by the finished handler, so a refused
// call leaves the running load's flag alone.
void SimulationWidget::LoadGcodeFile(const QString& path)
{
    if (!path.toLower().endsWith(".gcode") || !QFileInfo(path).isFile()) return;
    if (RefuseWhileLoading(path)) return;
    loading_ = true;
    QString first_material, second_material;
    GcodeHeader header;
    // The material names are read up front and copied into the finished handler. A header that
    // cannot be read leaves both names empty and does not stop the load.
    if (GcodeReader::ReadHeader(path, header)) {
        first_material = header.EXTRUDER_TRAIN_0_MATERIAL_NAME;
        second_material = header.EXTRUDER_TRAIN_1_MATERIAL_NAME;
    }

    auto* watcher = new QFutureWatcher<bool>(this);
    QEventLoop loop;
    connect(watcher, &QFutureWatcher<bool>::started, this, [this] {
        qDebug() << "started";
        progress_->SetValue(0);
        progress_->show();
    });
    // The lines are counted by the loading thread too: a file of gigabytes
    // takes a while, and the window answers meanwhile.
    auto lines = std::make_shared<GcodeReader::LineIndex>();
    // Everything is captured by value because this function's frame may be gone when the handler
    // runs. It is connected before the loop's quit, so the page is already filled when exec
    // returns. SetFile comes before OnLoadFinished, which sets the current line of the new file.
    connect(watcher, &QFutureWatcher<bool>::finished, this, [=] {
        loading_ = false;
        GcodeReader::Instance()->SetFile(path, std::move(*lines));
        OnLoadFinished(watcher->result(), first_material, second_material, path);
        watcher->deleteLater();
    });
    // The wait may end before the load does (the application quits): the
    // loop is then gone, and so is this connection.
    connect(watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    // The worker holds its own share of the view, so the view stays alive even if the page is
    // destroyed during the load.
    std::shared_ptr<GraphicViewer> view = view_;
    QPointer<SimulationWidget> self(this);
    // The future is set only after the signals are connected, so that none is missed. Exceptions
    // are turned into false inside the worker; one that escaped would be thrown again by result()
    // in the finished handler.
    watcher->setFuture(QtConcurrent::run([view, path, self, lines]() -> bool {
        *lines = GcodeReader::IndexLines(path);
        try {
            return view->LoadGcode(path, QString(), nullptr, [self](int value) { PostProgress(self, value); });
        } catch (const std::exception& error) {
            qWarning() << "Gcode loading failed" << error.what();
            return false;
        } catch (...) {
            qWarning() << "Gcode loading failed";
            return false;
        }
    }));
    loop.exec();
}

// Runs on the GUI thread for good and bad loads alike, and LoadFinished is emitted for both. After
// a good load it goes from the view outwards: step and layer ranges are read from it and put into
// the bars, then the text line, legend and estimates follow. Layout and focus come last, when the
// play page is visible.
void SimulationWidget::OnLoadFinished(bool ok, const QString& first_material, const QString& second_material,
                                      const QString& path)
{
    qDebug() << "finished";
    emit LoadFinished();
    HideProgress();
    if (!ok) {
        // A load that fails is finished too, but the user must hear of it,
        // and nothing of the file before may stay beside what failed.
        ReportError(tr("Failed to load G-code file") + " " + QFileInfo(path).fileName());
        ShowEmptyPage();
        return;
    }
    if (play_page_->isHidden()) {
        empty_page_->hide();
        play_page_->show();
    }
    size_t first = 0, last = 0;
    view_->GetStepRange(first, last);
    {
        // The view already has these ranges. The blockers here and below stop the bars from
        // sending them back while only part of the page has been updated.
        const QSignalBlocker block(step_bar_);
        step_bar_->setValueRange(first, last);
    }
    size_t first_layer = 0, last_layer = 0;
    view_->GetLayerRange(first_layer, last_layer);
    {
        const QSignalBlocker block(layer_bar_);
        // Shifted to the bar's numbering from 1: view layers 0 to 199 appear as 1 to 200.
        layer_bar_->setValueRange(first_layer + 1, last_layer + 1);
        layer_bar_->SetLayerHeight(static_cast<float>(view_->GetCurrentLayerHeight()));
        layer_bar_->SetLayerMode(false, true, true);
    }
    UpdateCurrentInfo();
    GcodeReader::Instance()->SetCurrentLine(last);
    gcode_panel_->ShowLine(last);
    std::vector<float> minima, maxima;
    view_->GetValueRanges(minima, maxima);
    visible_panel_->SetValueRanges(minima, maxima);
    visible_panel_->UpdateLegendRanges();
    visible_panel_->SetMaterialNames(first_material, second_material);
    estimate_panel_->LoadFromFile(path);
    view_->GetStepRange(first, last);
    GcodeReader::Instance()->SetCurrentLine(last);
    UpdateLayout();
    FocusView();
    // Steps are line numbers of moves: none means the file drew nothing.
    const QString name = QFileInfo(path).fileName();
    if (last == 0) {
        ReportWarning(GcodeReader::IsWideText(path) ? tr("%1 holds no moves: it is not UTF-8 text").arg(name)
                                                    : tr("%1 holds no moves").arg(name));
    } else if (view_->FilamentDiameterAssumed()) {
        ReportWarning(tr("%1 does not give its filament diameter: line widths and flows are shown for %2 mm filament")
                          .arg(name)
                          .arg(kAssumedFilamentDiameter));
    }
}

// Takes the failed or previous file out of every place that shows it: view, reader, text, legend,
// material names, estimates and bars. The bars are blocked because their signals would make the
// handlers query the view and move the text line again.
void SimulationWidget::ShowEmptyPage()
{
    view_->ClearGcode();
    GcodeReader* reader = GcodeReader::Instance();
    reader->SetFile(QString());
    reader->SetCurrentLine(0);
    gcode_panel_->ShowLine(0, true);
    visible_panel_->SetValueRanges({}, {});
    visible_panel_->SetMaterialNames(QString(), QString());
    estimate_panel_->LoadFromFile(QString());
    {
        const QSignalBlocker steps(step_bar_);
        const QSignalBlocker layers(layer_bar_);
        step_bar_->setValueRange(0, 0);
        layer_bar_->setValueRange(0, 0);
    }
    play_page_->hide();
    empty_page_->show();
}

namespace {

// How copying a packed job into the cache ended.
enum class CopyEnd
{
    Done,
    Failed,
    Canceled,
};

// Copies `from` to `to` (replacing it) piece by piece, so that a cancel is
// heard during a long copy.
CopyEnd CopyJob(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                const std::function<void(int)>& progress)
{
    // The old copy has to go first because NewOnly refuses to open a name that exists. If the
    // removal fails, the open fails too and the copy ends as Failed.
    QFile::remove(to);
    QFile in;
    QFile out(to);
    if (!OpenRegularFile(in, from) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return CopyEnd::Failed;
    }
    // No more than the job's size when it was opened: a file that grows on
    // is copied as it was.
    qint64 left = in.size();
    // At least 1, so the percentage never divides by zero. An empty job reads 0 bytes at once,
    // leaves the loop without reporting progress and can still end as Done.
    const qint64 size = std::max<qint64>(1, left);
    qint64 copied = 0;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (cancel) return CopyEnd::Canceled;
        // Each read is limited to what is left of the opening size, so left reaches 0 and the next
        // read returns 0, which ends the loop. A job of 3 MiB read in full pieces of 1 MiB reports
        // 33, 66 and 100.
        const qint64 got = in.read(piece.data(), std::min<qint64>(left, piece.size()));
        if (got < 0) return CopyEnd::Failed;
        if (got == 0) break;
        left -= got;
        if (out.write(piece.constData(), got) != got) return CopyEnd::Failed;
        copied += got;
        progress(static_cast<int>(std::min<qint64>(100, copied * 100 / size)));
    }
    // Closing flushes buffered data, and a full disk may show only then, so the error is checked
    // after the close.
    out.close();
    return out.error() == QFileDevice::NoError ? CopyEnd::Done : CopyEnd::Failed;
}

} // namespace

QString SimulationWidget::UnpackFolder()
{
    // LoadPackageFile takes an empty string from here as having no folder to copy into.
    return UnpackCache::OfThisProcess().Folder();
}

// Copies the job into this process's cache folder, unpacks it there and passes the resulting
// G-code file to LoadGcodeFile. The copy is removed after a cancel, a failure or an application
// quit, and kept when unpacking succeeds.
void SimulationWidget::LoadPackageFile(const QString& path)
{
    if (!path.toLower().endsWith(".zpk") || !QFileInfo(path).isFile()) return;
    if (RefuseWhileLoading(path)) return;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(data);
    QDir().mkpath(CacheFolder());
    const QString folder = UnpackFolder();
    // The name is cut at the first dot, so "part.v2.zpk" is copied as "part". The name is joined
    // to the folder without a separator, so the folder string must end with one.
    QString copy_name = QFileInfo(path).fileName().section('.', 0, 0);
    // A job named by its suffix alone (".zpk") still needs a name for its
    // copy: without one the copy would be the folder itself.
    if (copy_name.isEmpty()) copy_name = QStringLiteral("job");
    const QString target = folder + copy_name;
    if (folder.isEmpty()) {
        qDebug() << ("Failed to copy zpk file from [" + path + "] to [" + target + "]");
        ReportError(tr("Failed to copy zpk file to cache folder"));
        return;
    }
    // The packed size is checked before anything is copied. The shift turns bytes into the MB of
    // the message: a bound of 1073741824 is shown as 1024.
    if (QFileInfo(path).size() > unpack_bounds_.maxBytes) {
        qDebug() << ("Failed to unzip zpk file [" + path + "]");
        ReportError(tr("Failed to unzip zpk file to cache folder") + ": " +
                    tr("the job is larger than %1 MB").arg(unpack_bounds_.maxBytes >> 20));
        return;
    }

    // Copying and unpacking run on a worker thread while the progress
    // dialog shows how far they are and offers to cancel; the window keeps
    // answering all the while. Everything the worker touches lives in one
    // shared record, never on this function's stack: the wait below ends
    // early when the application quits, and the worker may still run then.
    struct Job
    {
        QString path;
        QString target;
        PackageFiles files;
        // Atomic because the GUI thread sets it while the worker reads it. files.cancel points at
        // this member, so the record must outlive the worker, which holds a share of it.
        std::atomic<bool> cancel{false};
        // Both results start out as failures and are overwritten only by the steps that really
        // run.
        CopyEnd copied = CopyEnd::Failed;
        bool unpacked = false;
    };
    auto job = std::make_shared<Job>();
    job->path = path;
    job->target = target;
    job->files = unpack_bounds_;
    job->files.folder = folder;
    job->files.cancel = &job->cancel;
    QPointer<SimulationWidget> self(this);
    // Captures only the guarded page pointer, so the worker may call it after the page is gone.
    // Halfway through the unpacking, 50 becomes 10 + 45 = 55.
    const auto post = [self](int value) { PostProgress(self, value); };
    // The copy is the first tenth of the work, the unpacking the rest.
    job->files.progress = [post](int value) { post(10 + value * 9 / 10); };
    loading_ = true;
    QEventLoop loop;
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    // Kept so that it can be cut after the wait; otherwise each package load would leave one more
    // handler, and its job record, attached to the shared dialog.
    const QMetaObject::Connection on_cancel =
        connect(progress_.get(), &ProgressDialog::canceled, this, [job] { job->cancel = true; });
    progress_->SetCancelEnabled(true);
    progress_->SetValue(0);
    progress_->show();
    const QFuture<void> future = QtConcurrent::run([job, post] {
        // The copy's 0 to 100 is divided by 10, so it ends at 10, where the unpacking takes over.
        // Unpacking starts only from a complete copy.
        job->copied = CopyJob(job->path, job->target, job->cancel, [post](int value) { post(value / 10); });
        if (job->copied == CopyEnd::Done) job->unpacked = GcodeReader::UnpackPackage(job->target, job->files);
    });
    watcher->setFuture(future);
    loop.exec();
    watcher->deleteLater();
    disconnect(on_cancel);
    HideProgress();
    progress_->SetCancelEnabled(false);
    // Must be cleared before LoadGcodeFile is called below, which would otherwise refuse the
    // unpacked file as a second load.
    loading_ = false;

    if (!future.isFinished()) {
        // The application is quitting under the wait: the worker stops at
        // its next look at the cancel (a piece copied, a poll of tar) and is
        // waited for, so that nothing it does outlives the window.
        job->cancel = true;
        // waitForFinished is not const, so it is called on a temporary copy, which shares the
        // state of the same run.
        QFuture<void>(future).waitForFinished();
        qDebug() << ("Canceled unpacking zpk file [" + path + "]");
        QFile::remove(target);
        return;
    }
    // A cancel counts only if it stopped the copy or the unpacking. One that arrives after the
    // unpacking has succeeded is ignored and the file is loaded.
    if (job->copied == CopyEnd::Canceled || (job->copied == CopyEnd::Done && !job->unpacked && job->files.canceled)) {
        qDebug() << ("Canceled unpacking zpk file [" + path + "]");
        QFile::remove(target);
        return;
    }
    if (job->copied != CopyEnd::Done || !QFileInfo::exists(target)) {
        qDebug() << ("Failed to copy zpk file from [" + path + "] to [" + target + "]");
        QFile::remove(target);
        ReportError(tr("Failed to copy zpk file to cache folder"));
        return;
    }
    if (job->unpacked) {
        LoadGcodeFile(folder + job->files.gcodeFile);
    } else {
        qDebug() << ("Failed to unzip zpk file [" + target + "]") << job->files.error;
        // The copy of a job that cannot be opened is of no use in the cache.
        QFile::remove(target);
        ReportError(tr("Failed to unzip zpk file to cache folder") + ": " + job->files.error);
    }
}

// Writes the nozzle position and, for the colouring chosen in the visible panel, the name and
// value at the current step into the step bar. Callers move the view first, since everything is
// read from it. Choices without a case leave the name empty and show the position alone.
void SimulationWidget::UpdateCurrentInfo()
{
    float x = 0, y = 0, z = 0, e = 0;
    view_->GetCurrentPosition(x, y, z, e);
    VertexAttribute attribute;
    view_->GetCurrentVertexAttribute(attribute);
    QString name, value;
    float number = 0;
    int decimals = 0;
    switch (visible_panel_->CurrentNephogramType()) {
    case 1: name = tr("LineWidth"); number = attribute.lineWidth; decimals = 2; break;
    case 2: name = tr("LayerHeight"); number = attribute.layerHeight; decimals = 2; break;
    case 3: name = tr("Speed"); number = attribute.speed; decimals = 0; break;
    case 6: name = tr("FanSpeed"); number = attribute.fanSpeed; decimals = 0; break;
    case 4: name = tr("Temperature"); number = attribute.temperature; decimals = 2; break;
    case 8: name = tr("LayerTime"); number = attribute.layerTime; decimals = 2; break;
    case 7: name = tr("FlowRate"); number = attribute.flowRate; decimals = 2; break;
    default: break;
    }
    // The negated comparison also catches NaN, which a plain test for small values would let
    // through. Zero, negative and NaN values hide the name together with the value.
    if (name.isEmpty() || !(number > 0.000001f)) {
        name.clear();
    } else {
        value = NumberText(static_cast<double>(number), decimals);
    }
    const QSignalBlocker block(step_bar_);
    step_bar_->SetPositionInfo(x, y, z, e, name, value);
}

// Places the play page's children by hand from the widget's size and text_panel_shown_. The text
// panel is sized first because the button bar and both bars move left by its width. At a width of
// 1200 with the panel 355 wide, it starts at 835, shift is 365 and the layer bar's right edge lies
// at 825, leaving a gap of 10.
void SimulationWidget::UpdateLayout()
{
    const int w = width();
    const int h = height();
    const int panel = text_panel_shown_ ? gcode_panel_->width() : 0;
    view_->GetWidget()->resize(w, h);
    visible_panel_->move(0, 0);
    visible_panel_->show();
    estimate_panel_->move(visible_panel_->width(), 0);
    estimate_panel_->show();
    gcode_panel_->setVisible(text_panel_shown_);
    int panel_width = 0;
    if (text_panel_shown_) {
        gcode_panel_->resize(355, h - 20);
        gcode_panel_->move(w - gcode_panel_->width() - 10, 10);
        // The line is shown again after the resize, taken from the reader, which keeps the current
        // line while the panel is hidden.
        gcode_panel_->ShowLine(GcodeReader::Instance()->GetCurrentLine());
        panel_width = gcode_panel_->width();
    }
    Q_UNUSED(panel);
    button_bar_->move(w - panel_width - layer_bar_->width() - 190, 10);
    button_bar_->show();
    const int shift = text_panel_shown_ ? panel_width + 10 : 0;
    layer_bar_->SetBarGeometry(w - layer_bar_->width() - 10 - shift, 10, layer_bar_->width(), h - 20);
    layer_bar_->show();
    step_bar_->SetBarGeometry(10, h - step_bar_->height() - 10, w - layer_bar_->width() - 30 - shift,
                              step_bar_->height());
    step_bar_->show();
    layer_bar_->heightInfo()->show();
    // Raised last so that the height label lies above its sibling widgets.
    layer_bar_->heightInfo()->raise();
}

// Turns arrow keys into moves of the bars: left and right by step, up and down by layer. The
// return value tells keyPressEvent whether the key was used.
bool SimulationWidget::MoveByKey(int key)
{
    const uint64_t layer = layer_bar_->CurrentLayer();
    const uint64_t step = step_bar_->CurrentStep();
    // The view wants layers from 0, so the bar's number is lowered by 1, with 0 kept as it is.
    const size_t zero_based = layer > 0 ? static_cast<size_t>(layer - 1) : 0;
    switch (key) {
    case Qt::Key_Left:
        step_bar_->MoveToStep(view_->PreviousStep(zero_based, static_cast<unsigned>(step)));
        return true;
    case Qt::Key_Right:
        // NextStep may return something smaller than the present step; taking the larger of the
        // two means the right key never moves back.
        step_bar_->MoveToStep(std::max<uint64_t>(view_->NextStep(zero_based, static_cast<unsigned>(step)), step));
        return true;
    case Qt::Key_Up:
        layer_bar_->MoveToLayer(layer + 1);
        return true;
    case Qt::Key_Down:
        layer_bar_->MoveToLayer(layer > 0 ? layer - 1 : 0);
        return true;
    default:
        return false;
    }
}

void SimulationWidget::keyPressEvent(QKeyEvent* event)
{
    const bool moved = MoveByKey(event->key());
    // The base class ignores the event, so accept has to come after this call or it would be
    // undone.
    QWidget::keyPressEvent(event);
    // Taken here: the window would otherwise move the bars a second time.
    if (moved) event->accept();
}

void SimulationWidget::ReturnActivation()
{
    // Without a window manager nothing hands the activation back when a
    // dialog of the page closes, and no key reaches the window at all.
    if (!QApplication::activeWindow() && window()->isVisible()) window()->activateWindow();
}

void SimulationWidget::HideProgress()
{
    // Asked before hiding, because a hidden dialog is no longer the active window.
    const bool active = progress_->isActiveWindow();
    progress_->hide();
    // Only a dialog the user was looking at gives the activation back: a
    // load that ends while another program is in front leaves it there.
    if (active) ReturnActivation();
}

void SimulationWidget::FocusView()
{
    // The keys go where the focus is: after a load or a click on the title
    // bar's buttons that is the view, so that they move the bars at once.
    if (play_page_->isVisible()) view_->GetWidget()->setFocus(Qt::OtherFocusReason);
}

void SimulationWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The panels are in no layout, so they would keep their old places without this.
    UpdateLayout();
}

} // namespace Kyt
