/*
 * Shows how the download of the setup program stands and offers the step that fits it. Percentages
 * and status reports come from UIController; the last percentage is kept so that a later status
 * can repeat it in its text. One button serves both as Retry and as Update, and its text is the
 * state that decides what a click does. Clicks go back to the controller as signals.
 */
#include "downloading_widget.h"

#include "status_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace Kyt
{

namespace
{

// A style sheet rule that selects by object name is not applied anew when the name changes;
// unpolishing and polishing again makes the style look the widget up afresh.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

DownloadingWidget::DownloadingWidget(QWidget* parent)
    : QWidget(parent)
{
    UIController* hub = UIController::instance();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeStatusHeader(tr("Updating"), tr("Downloading The New Version"), this));

    auto* block = new QVBoxLayout;
    block->setContentsMargins(36, 10, 36, 10);
    block->setSpacing(10);
    statusLabel = new QLabel(QObject::tr("Downloading... "), this);
    statusLabel->setObjectName(QStringLiteral("CommonNormalText_Style1"));
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("ProgressBar"));
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(16);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    warningLabel = new QLabel(tr("Before updating, please close VELMORA LUX. If you are still reminded that the "
                                 "program is running, please wait for a while or restart your computer to try again."),
                              this);
    warningLabel->setObjectName(QStringLiteral("WarningLabel"));
    warningLabel->setWordWrap(true);
    warningLabel->hide();
    block->addWidget(statusLabel);
    block->addWidget(progressBar);
    block->addSpacing(20);
    block->addWidget(warningLabel);
    block->addStretch();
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
    auto* quit = new QPushButton(tr("Quit"), commands);
    quit->setObjectName(QStringLiteral("CommonCmdPushButtonStyle2"));
    quit->setFixedSize(110, 32);
    row->addWidget(retryButton, 0, Qt::AlignCenter);
    row->addWidget(quit, 0, Qt::AlignCenter);
    layout->addWidget(commands);

    connect(retryButton, &QPushButton::clicked, this, &DownloadingWidget::onRetryOrUpdate);
    // clearTmp goes first, so that the manager is asked to clear up before requestQuit closes the
    // window.
    connect(quit, &QPushButton::clicked, hub, [hub] {
        emit hub->clearTmp();
        emit hub->requestQuit();
    });
    connect(hub, &UIController::updateDownloadingPercent, this, &DownloadingWidget::updateDownloadingPercent);
    connect(hub, &UIController::downloadingStatusChanged, this, &DownloadingWidget::downloadingStatusChanged);
}

QString DownloadingWidget::percentText(int percent)
{
    // A download whose size is not known has no percentage to show.
    return percent < 0 ? QString() : QStringLiteral("%1%").arg(percent);
}

// Sets text, bar and button from one figure: 37 gives "37%", a partly filled bar and no button; -1
// gives no figure and a busy bar; exactly 100 offers Update and shows the warning to close the
// program.
void DownloadingWidget::updateDownloadingPercent(int percent)
{
    lastPercent = percent;
    statusLabel->setText(QObject::tr("Downloading... ") + percentText(percent));
    if (percent < 0)
    {
        progressBar->setRange(0, 0); // a busy bar rather than a false figure
    }
    else
    {
        // Has to be set again, because an earlier negative figure leaves the range at 0 to 0.
        progressBar->setRange(0, 100);
        progressBar->setValue(std::min(percent, 100));
    }
    if (percent == 100)
    {
        retryButton->setText(tr("Update"));
        retryButton->show();
        warningLabel->show();
    }
    else
    {
        retryButton->hide();
        if (warningLabel->isVisible())
        {
            warningLabel->hide();
        }
    }
}

// Leaves the percentage as it was, so a failure at 37 reads "Failed to download... 37%". Any
// status but Downloading shows the button as Retry, even if it read Update before.
void DownloadingWidget::downloadingStatusChanged(UIController::EnumDownloadingStatus status)
{
    if (status == UIController::DownloadFailed)
    {
        statusLabel->setText(QObject::tr("Failed to download... ") + percentText(lastPercent));
        statusLabel->setObjectName(QStringLiteral("CommonNormalText_Style5"));
        progressBar->setObjectName(QStringLiteral("ProgressBar_Warning"));
    }
    else
    {
        statusLabel->setText(QObject::tr("Downloading... ") + percentText(lastPercent));
        statusLabel->setObjectName(QStringLiteral("CommonNormalText_Style1"));
        progressBar->setObjectName(QStringLiteral("ProgressBar"));
    }
    repolish(statusLabel);
    repolish(progressBar);
    if (status == UIController::Downloading)
    {
        retryButton->hide();
    }
    else
    {
        retryButton->setText(tr("Retry"));
        retryButton->show();
    }
}

// Compares with the same translated text that the other methods set; a changed wording has to
// change in all of these places.
void DownloadingWidget::onRetryOrUpdate()
{
    UIController* hub = UIController::instance();
    if (retryButton->text() == tr("Retry"))
    {
        emit hub->retryDownloadingEvent();
    }
    else
    {
        // The page is switched before the event, because its handler in MainWindow may switch on
        // to the installing page; in the reverse order that choice would be overwritten.
        emit hub->SetupStatusChanged(UIController::DisplayUninstalling);
        emit hub->retryUninstallingEvent();
    }
}

} // namespace Kyt
