// DownLoadManager: one HTTP transfer into a temp file, resumable through a log.
#include "upkeeper/download_manager.h"

#include "upkeeper/update_interfaces.h"
#include "upkeeper/update_settings.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <cmath>
#include <string>

namespace Kyt
{

DownLoadManager::DownLoadManager(IProgress* progress, QObject* parent)
    : QObject(parent)
    , network(new QNetworkAccessManager(this))
    , progress(progress)
{
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
}

DownLoadManager::~DownLoadManager()
{
    stopWork();
}

void DownLoadManager::setResume(bool on)
{
    resume = on;
}

void DownLoadManager::setResumeOffset(qint64 bytes)
{
    offset = bytes;
}

QString DownLoadManager::targetPath() const
{
    return tempPath.left(tempPath.lastIndexOf(QStringLiteral("_tmp")));
}

void DownLoadManager::downloadFile(const QString& address, const QString& fileName, const QString& log)
{
    if (! idle)
    {
        return;
    }
    idle = false;
    url = QUrl(address, QUrl::TolerantMode);
    tempPath = fileName + QStringLiteral("_tmp");
    logPath = log;
    received = 0;
    total = 0;
    checkedRangeAnswer = false;

    if (! IsUpdateServerUrl(url))
    {
        qCritical() << "Kyt::DownLoadManager::downloadFile: refusing" << address << "which is not on the update server"
                    << UpdateSettings::updateServer().toString();
        // Reported from the event loop like every other outcome, never from inside the call.
        QMetaObject::invokeMethod(
            this,
            [this] {
                idle = true;
                report(-1);
                emit signalDownloadError();
            },
            Qt::QueuedConnection);
        return;
    }
    // A resume only continues a temp file that holds exactly the bytes it claims.
    if (offset > 0 && QFileInfo(tempPath).size() != offset)
    {
        qDebug() << "Kyt::DownLoadManager::downloadFile:" << tempPath << "does not hold" << offset
                 << "bytes; starting over";
        offset = 0;
    }
    if (offset < 1)
    {
        QFile::remove(tempPath);
    }
    {
        // The temp file exists from the start, so an empty file downloads as one.
        QFile temp(tempPath);
        temp.open(QIODevice::WriteOnly | QIODevice::Append);
    }

    QNetworkRequest request(url);
    if (resume)
    {
        request.setRawHeader("Range", QStringLiteral("bytes=%1-").arg(offset).toLatin1());
    }
    reply = network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownLoadManager::onDownloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &DownLoadManager::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &DownLoadManager::onFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &DownLoadManager::onError);
}

void DownLoadManager::stopWork()
{
    releaseReply(true);
}

void DownLoadManager::releaseReply(bool abort)
{
    if (reply == nullptr)
    {
        return;
    }
    idle = true;
    disconnect(reply, nullptr, this, nullptr);
    if (abort)
    {
        reply->abort();
    }
    reply->deleteLater();
    reply = nullptr;
}

void DownLoadManager::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (idle)
    {
        return;
    }
    received = bytesReceived;
    total = bytesTotal;
    const double done = static_cast<double>(offset + received);
    const double whole = static_cast<double>(offset + total);
    // An unknown size (-1) gives a figure without meaning, passed on as it is;
    // nothing at all gives no figure rather than a division by zero.
    if (whole != 0.0)
    {
        std::string text;
        if (progress != nullptr)
        {
            progress->Update(static_cast<float>(done / whole * 100.0), text);
        }
    }
    emit signalDownloadProcess(offset + received, offset + total);
}

void DownLoadManager::onReadyRead()
{
    if (idle || reply == nullptr)
    {
        return;
    }
    if (! checkedRangeAnswer)
    {
        checkedRangeAnswer = true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (offset > 0 && status == 200)
        {
            // The whole file instead of the remainder: appending it would corrupt the download.
            qDebug() << "Kyt::DownLoadManager::onReadyRead: the server sent the whole file; starting over";
            QFile::remove(tempPath);
            offset = 0;
        }
    }
    QFile temp(tempPath);
    if (! temp.open(QIODevice::WriteOnly | QIODevice::Append))
    {
        return; // the data stays in the reply and goes out with the next chunk
    }
    const QByteArray data = reply->readAll();
    if (temp.write(data) != data.size() || ! temp.flush())
    {
        qCritical() << "Kyt::DownLoadManager::onReadyRead: cannot write" << tempPath << temp.errorString();
        temp.close();
        stopWork();
        report(-1);
        emit signalDownloadError();
        return;
    }
    temp.close();
    writeLog();
}

void DownLoadManager::writeLog()
{
    if (logPath.isEmpty())
    {
        return;
    }
    const qint64 size = QFileInfo(tempPath).size();
    if (size == offset + total)
    {
        QFile::remove(logPath);
        return;
    }
    QFile log(logPath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        log.write(targetPath().toUtf8() + '\n' + QByteArray::number(size));
    }
}

void DownLoadManager::onFinished()
{
    if (reply == nullptr)
    {
        return;
    }
    QNetworkReply* finished = reply;
    const QVariant statusAttribute = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    if (finished->error() == QNetworkReply::NoError && finished->bytesAvailable() > 0)
    {
        onReadyRead();
        if (reply == nullptr)
        {
            return; // the last chunk could not be written and has been reported
        }
    }
    idle = true;
    reply = nullptr;
    finished->deleteLater();

    bool ok = true;
    if (finished->error() != QNetworkReply::NoError)
    {
        qDebug() << "__________" << finished->errorString();
        ok = false;
    }
    else if (status != 0 && (status < 200 || status > 299))
    {
        qDebug() << "__________ HTTP status" << status << "for" << url.toString();
        ok = false;
    }
    else
    {
        const qint64 size = QFileInfo(tempPath).size();
        const QString target = targetPath();
        const QVariant length = finished->header(QNetworkRequest::ContentLengthHeader);
        const qint64 expected = length.isValid() ? length.toLongLong() : total;
        if (! QFileInfo::exists(tempPath) || (expected >= 0 && size != offset + expected))
        {
            // Incomplete: the temp file and the log stay for a later resume.
            qDebug() << "Kyt::DownLoadManager::onFinished:" << tempPath << "holds" << size << "of" << offset + expected
                     << "bytes";
            ok = false;
        }
        else if (QFileInfo::exists(target) && ! QFile::remove(target))
        {
            qCritical() << "Kyt::DownLoadManager::onFinished: cannot replace" << target;
            ok = false;
        }
        else if (! QFile::rename(tempPath, target))
        {
            qCritical() << "Kyt::DownLoadManager::onFinished: cannot rename" << tempPath << "to" << target;
            ok = false;
        }
        else if (! logPath.isEmpty())
        {
            QFile::remove(logPath);
        }
    }
    report(ok ? 1 : -1);
    emit signalReplyFinished(status);
}

void DownLoadManager::onError(QNetworkReply::NetworkError)
{
    if (reply == nullptr)
    {
        return;
    }
    qDebug() << "__________" << reply->errorString();
    // The reply has ended with its error already; aborting it again would report it twice.
    releaseReply(false);
    received = 0;
    total = 0;
    offset = 0;
    report(-1);
    emit signalDownloadError();
}

void DownLoadManager::report(int code)
{
    std::string text;
    if (progress != nullptr)
    {
        progress->Status(code, text);
    }
    emit transferEnded();
}

} // namespace Kyt
