// DownloadingWidget: the download page. Shows the percentage, turns to its
// warning look when the download failed, and offers "Retry" after a failure
// or "Update" once the setup program is complete.
#pragma once

#include "ui_controller.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Kyt
{

class DownloadingWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadingWidget(QWidget* parent = nullptr);

    //! percent is 0 to 100, or negative while the size of the download is unknown.
    void updateDownloadingPercent(int percent);
    void downloadingStatusChanged(UIController::EnumDownloadingStatus status);

private:
    void onRetryOrUpdate();
    static QString percentText(int percent);

    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* warningLabel = nullptr;
    QPushButton* retryButton = nullptr;
    int lastPercent = 0;
};

} // namespace Kyt
