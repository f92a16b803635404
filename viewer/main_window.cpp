/*
 * Builds the frameless main window and the parts around its page: a title bar that stands in for
 * the system's, a message bar that floats above it, and the handling of drops, keys and closing.
 * The title bar only reports drags and double clicks as signals, and the window does the moving
 * and resizing. Errors and warnings go through one registered window to its message bar, which
 * hides itself after three seconds. A dropped file passes from the event to the page, whose
 * finished load reveals the file buttons. The unpack cache is swept when a window is built and
 * cleared when it closes.
 */
#include "main_window.h"
#include "unpack_cache.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>

namespace Kyt {

namespace {

// A QPointer turns null when the window is destroyed, so a report made before a window is
// registered or after it is gone reaches the debug log alone.
QPointer<MainWindow> g_prompt_window;

// The codes passed here lie in Unicode's private use area, so they show an icon only in a widget
// whose font is set to "Velm"; other fonts have no agreed picture for them.
QString Glyph(ushort code)
{
    return QString(QChar(code));
}

// "Kyt--TitleBar" is how a Qt style sheet writes the class Kyt::TitleBar, and the other rules
// match by object name, so renaming the class or an object silently drops its look. Each %1 is a
// corner radius filled in by updateStyle(). Colours of eight digits start with their alpha: #33 is
// 51 of 255, or 20 percent.
const char* const kTitleBarStyle =
    "Kyt--TitleBar{background-color:rgba(25,32,40,1);border-top-left-radius:%1px;border-top-right-radius:%1px;"
    "border-bottom:1px solid rgba(243,244,244,0.08);}"
    "QWidget#IconTitleWidget{border:none;background-color:qlineargradient(x1:0,y1:0,x2:1,y2:0,"
    "stop:0 rgba(50,149,251,0.5),stop:1 rgba(50,149,251,0));border-top-left-radius:%1px;}"
    "QLabel#IconLabel,QLabel#TitleLabel{color:rgba(243,244,244,1);font-size:14px;font-weight:600;"
    "background:transparent;}"
    "QWidget#ToolBar{border:none;border-radius:16px;background-color:rgba(222,229,233,0.09);}"
    "QPushButton#ToolButton{background:transparent;border:none;border-radius:4px;}"
    "QPushButton#ToolButton:hover{background-color:rgba(222,229,233,0.09);}"
    "QPushButton#ToolButton:pressed{background-color:rgba(222,229,233,0.5);}"
    "QLabel#ToolButtonIconLabel,QLabel#ToolButtonTextLabel{color:rgba(243,244,244,1);font-size:14px;"
    "background:transparent;}"
    "QLabel#LineLabel{border:1px solid rgba(222,229,233,0.13);}"
    "QPushButton#MinimizeButton,QPushButton#MaximizeButton,QPushButton#CloseButton{border:none;color:#CCF3F4F4;"
    "font-size:16px;background:transparent;border-radius:4px;}"
    "QPushButton#MinimizeButton:hover,QPushButton#MaximizeButton:hover{background-color:#333295FB;}"
    "QPushButton#CloseButton:hover{background-color:#33FC725A;color:#CCF3F4F4;}"
    "QPushButton#MinimizeButton:pressed,QPushButton#MaximizeButton:pressed{background-color:#333295FB;"
    "color:#3295FB;}"
    "QPushButton#CloseButton:pressed{background-color:#33FC725A;color:#FC725A;}";

} // namespace

void SetPromptWindow(MainWindow* window)
{
    g_prompt_window = window;
}

void ReportError(const QString& text)
{
    qDebug() << "[Error]" << text;
    if (g_prompt_window) g_prompt_window->ShowPromptMessage(3, text);
}

void ReportWarning(const QString& text)
{
    qDebug() << "[Warning]" << text;
    if (g_prompt_window) g_prompt_window->ShowPromptMessage(2, text);
}

// Both steps are needed: this process is still running, so the sweep for leftovers would by its
// own rule spare the folder that the first call removes.
void ClearCacheFolder()
{
    // This viewer's own folder goes, and whatever viewers that no longer run
    // left; the folders of viewers still running stay.
    UnpackCache::OfThisProcess().Remove();
    UnpackCache::RemoveLeftovers(SimulationWidget::CacheFolder());
}

// ---------------------------------------------------------------- title bar

TitleBar::TitleBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(44);
    // A plain QWidget subclass paints no style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    // A click on the bar gives it the focus while its buttons refuse it. Keys pressed afterwards
    // are not handled here and travel up to MainWindow::keyPressEvent().
    setFocusPolicy(Qt::WheelFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(0);

    auto* icon_title = new QWidget(this);
    icon_title->setObjectName("IconTitleWidget");
    icon_title->setFixedHeight(44);
    icon_title->setAttribute(Qt::WA_StyledBackground);
    auto* icon_layout = new QHBoxLayout(icon_title);
    icon_layout->setContentsMargins(20, 10, 20, 10);
    icon_layout->setSpacing(10);
    icon_layout->setSizeConstraint(QLayout::SetFixedSize);
    logo_ = new QLabel(icon_title);
    logo_->setObjectName("IconLabel");
    logo_->setFixedSize(20, 20);
    logo_->setPixmap(QPixmap(":/image/logo_white.png").scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    title_ = new QLabel(tr("VELMORA G-Code Viewer"), icon_title);
    title_->setObjectName("TitleLabel");
    title_->setFixedHeight(24);
    icon_layout->addWidget(logo_);
    icon_layout->addWidget(title_);

    tool_bar_ = new QWidget(this);
    tool_bar_->setObjectName("ToolBar");
    tool_bar_->setFixedHeight(32);
    tool_bar_->setAttribute(Qt::WA_StyledBackground);
    auto* tool_layout = new QHBoxLayout(tool_bar_);
    tool_layout->setContentsMargins(20, 2, 20, 2);
    tool_layout->setSpacing(20);
    // The tool bar takes exactly the size its buttons ask for, so a longer translated text widens
    // it instead of being cut.
    tool_layout->setSizeConstraint(QLayout::SetFixedSize);
    // The heights build on each other: a text of 20 with margins of 4 and 4 makes the button's 28,
    // and the tool bar's margins of 2 and 2 make its 32. Changing one means changing the others.
    const auto file_button = [this](ushort glyph, const QString& text) {
        auto* button = new QPushButton(tool_bar_);
        button->setObjectName("ToolButton");
        button->setFixedHeight(28);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFocusPolicy(Qt::NoFocus);
        auto* inner = new QHBoxLayout(button);
        inner->setContentsMargins(4, 4, 4, 4);
        inner->setSpacing(4);
        inner->setSizeConstraint(QLayout::SetFixedSize);
        auto* icon = new QLabel(Glyph(glyph), button);
        icon->setObjectName("ToolButtonIconLabel");
        icon->setFixedSize(16, 16);
        icon->setFont(QFont("Velm"));
        auto* label = new QLabel(text, button);
        label->setObjectName("ToolButtonTextLabel");
        label->setFixedHeight(20);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        inner->addWidget(icon);
        inner->addWidget(label);
        return button;
    };
    switch_button_ = file_button(0xE6AA, tr("Switch G-Code"));
    view_button_ = file_button(0xE619, tr("View G-Code"));
    auto* line = new QLabel(tool_bar_);
    line->setObjectName("LineLabel");
    line->setFixedSize(1, 14);
    tool_layout->addWidget(switch_button_);
    tool_layout->addWidget(line);
    tool_layout->addWidget(view_button_);

    auto* buttons = new QWidget(this);
    buttons->setObjectName("ButtonWidget");
    buttons->setFixedHeight(24);
    auto* button_layout = new QHBoxLayout(buttons);
    button_layout->setContentsMargins(0, 0, 0, 0);
    button_layout->setSpacing(0);
    minimize_ = new QPushButton(Glyph(0xE6A7), buttons);
    minimize_->setObjectName("MinimizeButton");
    maximize_ = new QPushButton(Glyph(0xE701), buttons);
    maximize_->setObjectName("MaximizeButton");
    close_ = new QPushButton(Glyph(0xE6A9), buttons);
    close_->setObjectName("CloseButton");
    for (QPushButton* button : {minimize_, maximize_, close_}) {
        button->setFixedSize(36, 24);
        button->setFont(QFont("Velm"));
        button->setFocusPolicy(Qt::NoFocus);
        button_layout->addWidget(button);
    }

    layout->addWidget(icon_title);
    layout->addStretch();
    layout->addWidget(tool_bar_);
    layout->addStretch();
    layout->addWidget(buttons);

    connect(switch_button_, &QPushButton::clicked, this, &TitleBar::SwitchGCodeClicked);
    connect(view_button_, &QPushButton::clicked, this, &TitleBar::ViewGCodeClicked);
    // The window is looked up at each click, and the buttons do nothing when the bar sits in
    // something other than a QMainWindow. The slots copy this lambda, because the constructor's
    // locals are gone by the time a click arrives.
    const auto main_window = [this]() { return qobject_cast<QMainWindow*>(window()); };
    connect(minimize_, &QPushButton::clicked, this, [main_window] {
        if (QMainWindow* w = main_window()) w->showMinimized();
    });
    connect(maximize_, &QPushButton::clicked, this, [this, main_window] {
        QMainWindow* w = main_window();
        if (!w) return;
        if (w->windowState() & Qt::WindowMaximized) {
            w->showNormal();
            updateStyle(false);
        } else {
            w->showMaximized();
            updateStyle(true);
        }
    });
    connect(close_, &QPushButton::clicked, this, [main_window] {
        if (QMainWindow* w = main_window()) w->close();
    });
    updateStyle(false);
}

// Only the glyph of the maximize button depends on the state; the radius is 0 in both. The sheet
// is set again between unpolish and polish so that the style is worked out afresh.
void TitleBar::updateStyle(bool isMaximize)
{
    maximize_->setText(Glyph(isMaximize ? 0xE702 : 0xE701));
    style()->unpolish(this);
    setStyleSheet(QString::fromLatin1(kTitleBarStyle).arg(0));
    style()->polish(this);
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) last_pos_ = event->globalPos();
    QWidget::mousePressEvent(event);
}

void TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    // A move event names no single button, so the held ones are asked with buttons(). Positions
    // are global because the bar moves along with the window, which would shift local ones under
    // the cursor. Storing the position after each signal makes the next one carry only the
    // distance since then.
    if (event->buttons() & Qt::LeftButton) {
        emit MoveWindow(last_pos_, event->globalPos());
        last_pos_ = event->globalPos();
    }
    QWidget::mouseMoveEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) emit DoubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

// ---------------------------------------------------------------- messages

PromptMessageBar::PromptMessageBar(QWidget* window)
    : QFrame(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus),
      window_(window)
{
    setObjectName("PromptMessageBarFrame");
    setWindowModality(Qt::NonModal);
    // A message is read, not typed into: it leaves the keys with the window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(4);
    icon_ = new QLabel(this);
    icon_->setObjectName("IconLabel");
    icon_->setFixedSize(20, 20);
    message_ = new QLabel(this);
    message_->setObjectName("MessageLabel");
    // Messages carry file names and header text: never markup.
    message_->setTextFormat(Qt::PlainText);
    layout->addWidget(icon_);
    layout->addWidget(message_);
    // The style sheet picks the background by this property, so it has a valid value before the
    // first message arrives.
    setProperty("Style", QStringLiteral("Success"));
    setStyleSheet(
        "QFrame#PromptMessageBarFrame{border:1px solid #33F3F4F4;border-radius:4px;}"
        "QFrame#PromptMessageBarFrame[Style=\"Success\"]{background-color:#335DC264;}"
        "QFrame#PromptMessageBarFrame[Style=\"Info\"]{background-color:#3354A9FF;}"
        "QFrame#PromptMessageBarFrame[Style=\"Warning\"]{background-color:#33FFAE43;}"
        "QFrame#PromptMessageBarFrame[Style=\"Error\"]{background-color:#33FC725A;}"
        "QLabel#MessageLabel{color:#F3F4F4;font-size:14px;}");
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A window system that activated the bar all the same gets the
        // window it reports for back in front of the keys.
        const bool active = isActiveWindow();
        // Whether the bar is active has to be read before this call, since a hidden window is no
        // longer the active one.
        hide();
        if (active && window_) window_->activateWindow();
    });
    hide();
}

void PromptMessageBar::keyPressEvent(QKeyEvent* event)
{
    // Keys that reach the bar are meant for the window it reports for.
    if (window_) {
        // The event is delivered at once and in place, so an arrow key pressed on the bar ends in
        // MainWindow::keyPressEvent() and moves the page's bars as usual.
        QCoreApplication::sendEvent(window_, event);
        return;
    }
    QFrame::keyPressEvent(event);
}

// The type is an index into the styles: 0 success, 1 info, 2 warning, 3 error. A new message
// replaces the one on show; there is no queue.
void PromptMessageBar::ShowPromptMessage(int type, const QString& text)
{
    qDebug() << "PromptMessageBar::ShowPromptMessage" << type << text;
    static const char* styles[4] = {"Success", "Info", "Warning", "Error"};
    // A type outside 0 to 3 keeps the style and icon of the message before it, but its text is
    // still shown.
    if (type >= 0 && type < 4) {
        setProperty("Style", QString::fromLatin1(styles[type]));
        icon_->setPixmap(QPixmap(QString(":/image/%1.png").arg(styles[type])));
    }
    message_->setText(text);
    // Selectors on a property are not evaluated again when the property changes; without this pair
    // the bar would keep its former colour.
    style()->unpolish(this);
    style()->polish(this);
    // The size must follow the new text before the bar is centred by its width. For a window at x
    // 100, 1280 wide, and a bar 300 wide, the bar goes to 100 + (1280 - 300) / 2 = 590.
    adjustSize();
    if (window_) move(window_->x() + (window_->width() - width()) / 2, window_->y() + 250);
    raise();
    show();
    // Starting a running timer restarts it, so a message that replaces another gets its full three
    // seconds.
    timer_.start(3000);
}

// ---------------------------------------------------------------- window

MainWindow::MainWindow(QWidget* parent, SimulationWidget::ViewFactory factory) : QMainWindow(parent)
{
    setAcceptDrops(true);
    setObjectName("MainWindow");
    // What viewers that were killed while they unpacked left in the cache.
    UnpackCache::RemoveLeftovers(SimulationWidget::CacheFolder());
    resize(1280, 720);
    // Changing the window flags hides a window that is already visible, so this comes before it is
    // shown.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Uses the size set by resize() above: on an available area of 1920 by 1040 the result is
        // (960 - 640, 520 - 360) = (320, 160).
        restore_pos_ = QPoint(available.width() / 2 - width() / 2, available.height() / 2 - height() / 2);
    }
    // The message bar has to exist before the window is registered, because a report goes straight
    // to it without a check. Both come before the page, so that reports made while the page is
    // built can be shown.
    message_bar_ = new PromptMessageBar(this);
    SetPromptWindow(this);
    title_bar_ = new TitleBar(this);
    // There is no file to switch or view yet; the page's LoadFinished signal brings the buttons
    // back.
    title_bar_->fileToolBar()->hide();
    setMenuWidget(title_bar_);
    page_ = new SimulationWidget(this, std::move(factory));
    setCentralWidget(page_);
    showMaximized();
    // The resize events of showMaximized() can emit maximizedChanged before it is connected below,
    // so the glyph is set by hand here.
    title_bar_->updateStyle(isMaximized());

    // The signal comes with every resize event, not only when the state changes. A frameless
    // window may be maximized over the taskbar, so it is fitted to the available area. That can
    // cause one more resize and signal, but setting the same geometry again sends no further
    // resize event, which ends the loop.
    connect(this, &MainWindow::maximizedChanged, this, [this](bool maximized) {
        if (maximized) {
            if (QScreen* s = screen()) {
                const QRect available = s->availableGeometry();
                move(available.topLeft());
                setGeometry(available);
            }
        }
        title_bar_->updateStyle(maximized);
    });
    connect(title_bar_, &TitleBar::DoubleClicked, this, [this] {
        if (!isMaximized()) {
            showMaximized();
        } else {
            move(restore_pos_);
            showNormal();
        }
    });
    connect(title_bar_, &TitleBar::MoveWindow, this, [this](QPoint start, QPoint end) {
        if (start == end) return;
        if (isMaximized()) {
            // Dragging a maximized window restores it under the cursor, keeping the cursor at the
            // same fraction of the width. For a window at x 0, 1920 wide, and a cursor at 960, the
            // ratio is 0.5 and the new left edge is 960 - 0.5 * 1280 = 320. The lower bound of 1
            // prevents a division by zero.
            const double ratio = std::abs(end.x() - x()) / static_cast<double>(std::max(1, width()));
            const QPoint target(static_cast<int>(end.x() - ratio * normal_size_.width()), end.y() - start.y());
            // The window leaves the maximized state first, so that the move applies to the normal
            // window.
            showNormal();
            move(target);
        } else {
            move(pos() + (end - start));
        }
    });
    connect(title_bar_, &TitleBar::SwitchGCodeClicked, page_, &SimulationWidget::onSwitchGCode);
    connect(title_bar_, &TitleBar::ViewGCodeClicked, page_, &SimulationWidget::onViewGCode);
    connect(page_, &SimulationWidget::LoadFinished, this, [this] { title_bar_->fileToolBar()->show(); });
}

MainWindow::~MainWindow()
{
    // The message bar is a top-level window without a parent, so Qt does not delete it along with
    // this one.
    delete message_bar_;
}

void MainWindow::ShowPromptMessage(int type, const QString& text)
{
    message_bar_->ShowPromptMessage(type, text);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Follows every move event, so the centred position from the constructor holds only until the
    // first one arrives.
    restore_pos_ = pos();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    emit maximizedChanged(isMaximized());
    QMainWindow::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    ClearCacheFolder();
    event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Arrow keys that no widget took (the title bar holds the focus after
    // a click on it, or nothing does) still move the bars.
    if (page_->MoveByKey(event->key())) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers no drop unless the drag is accepted here. The kind of file is not checked yet,
    // so that a wrong one can be answered with a message when it is dropped.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    DropUrls(event->mimeData()->urls());
}

void MainWindow::DropUrls(const QList<QUrl>& urls)
{
    if (urls.isEmpty()) return;
    // A URL that is not a local file gives an empty path, which matches neither ending and leads
    // to the error message below.
    const QString path = urls.first().toLocalFile();
    const QFileInfo info(path);
    if (path.endsWith(".gcode", Qt::CaseInsensitive)) {
        // A folder or a missing file with the right ending is ignored without a message.
        if (info.isFile()) page_->LoadGcodeFile(path);
    } else if (path.endsWith(".zpk", Qt::CaseInsensitive)) {
        if (info.isFile()) page_->LoadPackageFile(path);
    } else {
        ReportError(tr("Please select a G-Code file or a ZPK file."));
    }
}

} // namespace Kyt
