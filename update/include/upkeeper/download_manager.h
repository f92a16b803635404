// DownLoadManager: fetches one file over HTTP into "<target>_tmp", renames it
// to the target once every byte is there, and reports to an IProgress. With a
// log file it records the target and the bytes on disk after every chunk, so a
// later run continues with a range request.
#pragma once

#include "upkeeper/export.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace Kyt
{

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
    void report(int code);
    void releaseReply(bool abort);
    void writeLog();
    QString targetPath() const;

    QNetworkAccessManager* network = nullptr;
    QNetworkReply* reply = nullptr;
    QUrl url;
    QString tempPath;
    QString logPath;
    bool resume = false;
    qint64 received = 0;
    qint64 total = 0;
    qint64 offset = 0;
    bool idle = true;
    //! The server answered a range request with the whole file: start over.
    bool checkedRangeAnswer = false;
    IProgress* progress = nullptr;
};

} // namespace Kyt
