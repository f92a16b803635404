// DownLoadManager: fetches one file over HTTP into "<target>_tmp", renames it
// to the target once every byte is there, and reports to an IProgress. With a
// log file it records the target and the bytes on disk after every chunk, so a
// later run continues with a range request. Only the body of a 200, or of a
// 206 that continues exactly where the temp file ends, is ever written; every
// transfer fails when it stalls, when it falls below a minimum rate, and
// when it would grow past its bound.
#pragma once

#include "upkeeper/export.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class QTimer;

namespace Kyt
{

class HttpTransfer;
class IProgress;

class UPKEEPER_EXPORT DownLoadManager : public QObject
{
    Q_OBJECT
public:
    //! progress is not owned and must outlive every transfer's final report.
    explicit DownLoadManager(IProgress* progress, QObject* parent = nullptr);
    ~DownLoadManager() override;

    //! Asks only for the bytes from the resume offset on at the next start.
    void setResume(bool resume);
    //! Bytes already in the temp file.
    void setResumeOffset(qint64 offset);
    //! The whole file may hold at most this many bytes (-1, the default: no
    //! bound). A larger announced size fails the transfer at its headers, a
    //! body that grows past it fails when it does.
    void setMaximumSize(qint64 bytes);
    //! The whole file must be exactly size bytes with this SHA-256 (hex). A
    //! transfer that announces or brings another size fails, and one for which
    //! the volume has no room fails before anything is written; a complete file
    //! with another digest fails and is deleted, since resuming it cannot mend
    //! it. Progress is measured against this size, and reaches 100 only once
    //! the file has passed that check.
    void setExpectedFile(qint64 size, const QByteArray& sha256);
    //! Starts a transfer; ignored while one runs. An address that is not on the
    //! update server fails the transfer (Status -1 from the event loop).
    void downloadFile(const QString& address, const QString& fileName, const QString& logPath);
    //! Ends the running transfer without a report.
    void stopWork();

    bool isIdle() const { return idle; }

signals:
    void signalDownloadProcess(qint64 bytesReceived, qint64 bytesTotal);
    void signalReplyFinished(int statusCode);
    void signalDownloadError();
    //! After the one final Status report of a transfer.
    void transferEnded();

public slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onReadyRead();
    void onFinished();
    void onError(QNetworkReply::NetworkError code);

private:
    void onMetaData();
    //! Checks the status and the size the server announces, once per transfer;
    //! false (the transfer has failed) when the body must not be written.
    bool acceptAnswer();
    //! Ends holding a whole answer back: the part on disk makes way for it.
    void startOver();
    //! True when the temp file's volume has room for bytes more; else why not.
    bool roomFor(qint64 bytes, QString& why) const;
    //! Ends the running transfer as failed; the temp file and the log stay.
    void fail(const QString& reason);
    //! The whole file's size as far as it is known; -1 when unknown.
    qint64 fullSize() const;
    void report(int code);
    void releaseReply(bool abort);
    //! Fails the transfer when it has fallen below the minimum rate over the last window.
    void checkRate();
    void dropUnresumableTemp();
    void writeLog();
    QString targetPath() const;

    //! The running transfer on a connection of the downloader's own, or none.
    HttpTransfer* reply = nullptr;
    //! Why the running transfer failed, as its connection said.
    QString failureText;
    QUrl url;
    QString tempPath;
    QString logPath;
    bool resume = false;
    qint64 received = 0;
    qint64 total = 0;
    qint64 offset = 0;
    bool idle = true;
    qint64 maximumSize = -1;
    qint64 expectedSize = -1;
    QByteArray expectedSha256;
    //! The status and announced size of this transfer's answer have been checked.
    bool answerChecked = false;
    //! A whole answer of unknown size to a range request, held in the transfer
    //! until it is more than a page in the file's place could be.
    bool holdingWhole = false;
    //! Restarted whenever anything arrives; firing means the transfer stalled.
    QTimer* stallTimer = nullptr;
    //! Fires once per rate window while a transfer runs.
    QTimer* rateTimer = nullptr;
    qint64 receivedAtWindowStart = 0;
    qint64 minimumRate = 0;
    IProgress* progress = nullptr;
};

} // namespace Kyt
