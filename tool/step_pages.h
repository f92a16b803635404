// The uninstalling and installing pages, built alike: a header, a status line
// over a looping progress bar, and a "Retry" button shown after a failure.
#pragma once

#include "ui_controller.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace Kyt
{

class LoopProgressBar;

class StepPage : public QWidget
{
    Q_OBJECT
protected:
    StepPage(const QString& subtitle, const QString& running, QWidget* parent);
    //! 0 running, 1 failed.
    void showState(int state, const QString& running, const QString& failed);

    QLabel* statusLabel = nullptr;
    LoopProgressBar* progressBar = nullptr;
    QPushButton* retryButton = nullptr;
};

class UninstallingWidget : public StepPage
{
    Q_OBJECT
public:
    explicit UninstallingWidget(QWidget* parent = nullptr);
    void uninstallingStatusChanged(UIController::EnumUninstallingStatus status);
};

class InstallingWidget : public StepPage
{
    Q_OBJECT
public:
    explicit InstallingWidget(QWidget* parent = nullptr);
    void installingStatusChanged(UIController::EnumInstallingStatus status);
};

} // namespace Kyt
