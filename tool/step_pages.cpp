/*
 * Builds one page layout in StepPage and lets two subclasses supply the wording and the signals.
 * Control runs through the shared UIController both ways: its status signal reaches the subclass,
 * which passes its two texts to showState, and a click on "Retry" goes out as the hub's retry
 * signal. The click itself changes nothing on the page; the button disappears when the hub next
 * reports state 0.
 */
#include "step_pages.h"

#include "loop_progress_bar.h"
#include "status_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace Kyt
{

StepPage::StepPage(const QString& subtitle, const QString& running, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeStatusHeader(tr("Updating"), subtitle, this));

    auto* block = new QVBoxLayout;
    block->setContentsMargins(36, 10, 36, 10);
    block->setSpacing(10);
    statusLabel = new QLabel(running, this);
    statusLabel->setObjectName(QStringLiteral("CommonNormalText_Style1"));
    progressBar = new LoopProgressBar(this);
    block->addWidget(statusLabel);
    block->addWidget(progressBar);
    block->addStretch();
    // The stretch of 1 gives spare height to this block, which keeps the button row at the bottom.
    layout->addLayout(block, 1);

    auto* commands = new QWidget(this);
    commands->setObjectName(QStringLiteral("SubWidget"));
    commands->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(commands);
    row->setContentsMargins(250, 10, 250, 10);
    row->setSpacing(10);
    retryButton = new QPushButton(tr("Retry"), commands);
    retryButton->setObjectName(QStringLiteral("CommonCmdPushButtonStyle1"));
    retryButton->hide();
    row->addWidget(retryButton, 0, Qt::AlignCenter);
    layout->addWidget(commands);
}

// A state other than 0 or 1 leaves text, bar and button as they are.
void StepPage::showState(int state, const QString& running, const QString& failed)
{
    if (state == 1)
    {
        statusLabel->setText(failed);
        statusLabel->setObjectName(QStringLiteral("CommonNormalText_Style5"));
        progressBar->SetStatus(1);
        retryButton->show();
    }
    else if (state == 0)
    {
        statusLabel->setText(running);
        statusLabel->setObjectName(QStringLiteral("CommonNormalText_Style1"));
        progressBar->SetStatus(0);
        retryButton->hide();
    }
    // Qt does not look up style sheet rules again when an object name changes, so the label is
    // unpolished and polished; without this it would keep its old look.
    statusLabel->style()->unpolish(statusLabel);
    statusLabel->style()->polish(statusLabel);
}

// tr() is static, so it can be called before the base is constructed.
UninstallingWidget::UninstallingWidget(QWidget* parent)
    : StepPage(tr("Uninstalling The Old Version"), tr("Uninstalling..."), parent)
{
    UIController* hub = UIController::instance();
    connect(retryButton, &QPushButton::clicked, hub, &UIController::retryUninstallingEvent);
    connect(hub, &UIController::uninstallingStatusChanged, this, &UninstallingWidget::uninstallingStatusChanged);
}

void UninstallingWidget::uninstallingStatusChanged(UIController::EnumUninstallingStatus status)
{
    // The enum arrives as an int, so its running and failed values must stay 0 and 1.
    showState(status, tr("Uninstalling..."), tr("Failed to Uninstall"));
}

InstallingWidget::InstallingWidget(QWidget* parent)
    : StepPage(tr("Installing The New Version"), tr("Installing..."), parent)
{
    UIController* hub = UIController::instance();
    connect(retryButton, &QPushButton::clicked, hub, &UIController::retryInstallingEvent);
    connect(hub, &UIController::installingStatusChanged, this, &InstallingWidget::installingStatusChanged);
}

void InstallingWidget::installingStatusChanged(UIController::EnumInstallingStatus status)
{
    showState(status, tr("Installing..."), tr("Failed to Install"));
}

} // namespace Kyt
