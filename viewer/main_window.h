// The viewer's frameless main window with its own title bar, dropped files,
// the timed message bar that reports errors, and the cache clean-up on close.
#pragma once

#include "simulation_widget.h"

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace Kyt {

class MainWindow;

// Writes "[Error]" and the text to the debug log and shows the text in the
// registered window's message bar.
void ReportError(const QString& text);
// The same as a warning ("[Warning]", prompt type 2).
void ReportWarning(const QString& text);
void SetPromptWindow(MainWindow* window);

class TitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit TitleBar(QWidget* parent = nullptr);
    QWidget* fileToolBar() const { return tool_bar_; }
    QPushButton* switchButton() const { return switch_button_; }
    QPushButton* viewButton() const { return view_button_; }
    QPushButton* maximizeButton() const { return maximize_; }

signals:
    void DoubleClicked();
    void MoveWindow(QPoint startPos, QPoint endPos);
    void SwitchGCodeClicked();
    void ViewGCodeClicked();

public slots:
    void updateStyle(bool isMaximize);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QLabel* logo_;
    QLabel* title_;
    QWidget* tool_bar_;
    QPushButton* switch_button_;
    QPushButton* view_button_;
    QPushButton* minimize_;
    QPushButton* maximize_;
    QPushButton* close_;
    QPoint last_pos_;
};

class PromptMessageBar : public QFrame
{
    Q_OBJECT
public:
    explicit PromptMessageBar(QWidget* window);
    void ShowPromptMessage(int type, const QString& text);
    QString Text() const { return message_->text(); }
    QString Style() const { return property("Style").toString(); }
    QTimer* timer() { return &timer_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* window_;
    QLabel* icon_;
    QLabel* message_;
    QTimer timer_;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr, SimulationWidget::ViewFactory factory = {});
    ~MainWindow() override;

    void ShowPromptMessage(int type, const QString& text);
    // What a drop of these URLs does (only the first counts).
    void DropUrls(const QList<QUrl>& urls);

    TitleBar* titleBar() const { return title_bar_; }
    SimulationWidget* page() const { return page_; }
    PromptMessageBar* messageBar() const { return message_bar_; }
    QPoint RestorePosition() const { return restore_pos_; }

signals:
    void maximizedChanged(bool isMaximized);

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TitleBar* title_bar_;
    SimulationWidget* page_;
    PromptMessageBar* message_bar_;
    QSize normal_size_{1280, 720};
    QPoint restore_pos_;
};

// Removes this viewer's folder in the cache and what viewers that no longer
// run left there.
void ClearCacheFolder();

} // namespace Kyt
