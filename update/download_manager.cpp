// DownLoadManager: one HTTP transfer into a temp file, resumable through a log.
#include "upkeeper/download_manager.h"

#include "http_transfer.h"

#include "upkeeper/update_files.h"
#include "upkeeper/update_interfaces.h"
#include "upkeeper/update_settings.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <string>

namespace Kyt
{

namespace
{

//! The first byte a 206 answer's "Content-Range: bytes <first>-<last>/<whole>"
//! covers, and the whole size (-1 when "*"); false when it has another form.
bool parseContentRange(const QByteArray& header, qint64& first, qint64& whole)
{
    static const QRegularExpression form(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(header.trimmed()));
    if (! match.hasMatch())
    {
        return false;
    }
    bool ok = false;
    first = match.captured(1).toLongLong(&ok);
    if (! ok)
    {
        return false;
    }
    whole = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong(&ok);
    return ok;
}

QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (! OpenRegularFile(file) || ! hash.addData(&file))
    {
        return QByteArray();
    }
    return hash.result().toHex();
}

// Data the transfer may hold while the temp file cannot be opened.
constexpr qint64 ReplyBufferBytes = 4 << 20;

} // namespace

DownLoadManager::DownLoadManager(IProgress* progress, QObject* parent)
    : QObject(parent)
    , stallTimer(new QTimer(this))
    , rateTimer(new QTimer(this))
    , progress(progress)
{
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    stallTimer->setSingleShot(true);
    connect(stallTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("nothing arrived for %1 ms").arg(stallTimer->interval()));
    });
    connect(rateTimer, &QTimer::timeout, this, &DownLoadManager::checkRate);
}

void DownLoadManager::checkRate()
{
    const qint64 window = rateTimer->interval();
    const qint64 arrived = received - receivedAtWindowStart;
    if (arrived * 1000 < minimumRate * window)
    {
        fail(QStringLiteral("only %1 bytes arrived in %2 ms, slower than the %3 bytes/s a transfer must keep up")
                 .arg(arrived)
                 .arg(window)
                 .arg(minimumRate));
        return;
    }
    receivedAtWindowStart = received;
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

void DownLoadManager::setMaximumSize(qint64 bytes)
{
    maximumSize = bytes;
}

void DownLoadManager::setExpectedFile(qint64 size, const QByteArray& sha256)
{
    expectedSize = size;
    expectedSha256 = sha256.toLower();
}

QString DownLoadManager::targetPath() const
{
    return tempPath.left(tempPath.lastIndexOf(QStringLiteral("_tmp")));
}

qint64 DownLoadManager::fullSize() const
{
    if (expectedSize >= 0)
    {
        return expectedSize;
    }
    return total >= 0 ? offset + total : -1;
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
    receivedAtWindowStart = 0;
    total = -1;
    answerChecked = false;
    holdingWhole = false;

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
    // A resume only continues a temp file that holds exactly the bytes it
    // claims, and fewer than the whole file has.
    const qint64 onDisk = QFileInfo(tempPath).size();
    if (offset > 0 && (onDisk != offset || (expectedSize >= 0 && offset >= expectedSize) ||
                       (maximumSize >= 0 && offset > maximumSize)))
    {
        qDebug() << "Kyt::DownLoadManager::downloadFile:" << tempPath << "holds" << onDisk << "bytes, not a part of"
                 << expectedSize << "bytes from" << offset << "on; starting over";
        offset = 0;
    }
    if (offset < 1)
    {
        offset = 0;
        QFile::remove(tempPath);
    }
    const QFileInfo logInfo(logPath);
    if (! logPath.isEmpty() && (logInfo.isSymLink() || (logInfo.exists() && ! logInfo.isFile())))
    {
        // Not a log this downloader wrote: a pipe in its place would hold every
        // write of it until some reader came.
        QFile::remove(logPath);
    }
    if (expectedSize >= 0)
    {
        QString why;
        if (! roomFor(expectedSize - offset, why))
        {
            qCritical().noquote() << "Kyt::DownLoadManager::downloadFile: not downloading" << address << ":" << why;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    idle = true;
                    dropUnresumableTemp();
                    report(-1);
                    emit signalDownloadError();
                },
                Qt::QueuedConnection);
            return;
        }
    }
    {
        // The temp file exists from the start, so an empty file downloads as one.
        QFile temp(tempPath);
        temp.open(QIODevice::WriteOnly | QIODevice::Append);
    }

    // Asked for as they are: a compressed answer would have to be inflated
    // before any bound here could see its size.
    QList<QPair<QByteArray, QByteArray>> headers{{"Accept-Encoding", "identity"}};
    if (resume)
    {
        headers.append({"Range", QStringLiteral("bytes=%1-").arg(offset).toLatin1()});
    }
    failureText.clear();
    reply = new HttpTransfer(this);
    reply->onHeaders = [this] { onMetaData(); };
    reply->onData = [this] { onReadyRead(); };
    reply->onProgress = [this](qint64 bytesReceived, qint64 bytesTotal) {
        onDownloadProgress(bytesReceived, bytesTotal);
    };
    reply->onFinished = [this] { onFinished(); };
    reply->onFailed = [this](const QString& reason) {
        failureText = reason;
        onError(QNetworkReply::UnknownNetworkError);
    };
    reply->start(url, headers);
    stallTimer->start(UpdateSettings::stallTimeoutMs());
    minimumRate = UpdateSettings::minimumRateBytesPerSecond();
    rateTimer->start(UpdateSettings::rateWindowMs());
}

void DownLoadManager::stopWork()
{
    releaseReply(true);
}

void DownLoadManager::releaseReply(bool)
{
    stallTimer->stop();
    rateTimer->stop();
    if (reply == nullptr)
    {
        return;
    }
    idle = true;
    HttpTransfer* ended = reply;
    reply = nullptr;
    // The connection is the downloader's own: it closes here and now, and
    // nothing of the answer is read after this.
    ended->close();
    ended->deleteLater();
}

void DownLoadManager::dropUnresumableTemp()
{
    // Without a log nothing will ever continue the temp file; an empty one
    // holds nothing to continue.
    const QFileInfo temp(tempPath);
    if (! tempPath.isEmpty() && (logPath.isEmpty() || (temp.isFile() && temp.size() == 0)))
    {
        QFile::remove(tempPath);
    }
}

void DownLoadManager::fail(const QString& reason)
{
    if (reply == nullptr)
    {
        return;
    }
    qDebug() << "__________" << url.toString() << reason;
    releaseReply(true);
    dropUnresumableTemp();
    report(-1);
    emit signalDownloadError();
}

void DownLoadManager::onMetaData()
{
    if (reply != nullptr && ! answerChecked)
    {
        stallTimer->start();
        acceptAnswer();
    }
}

bool DownLoadManager::acceptAnswer()
{
    answerChecked = true;
    const int status = reply->status();
    if (status == 206)
    {
        qint64 first = -1;
        qint64 whole = -1;
        if (! resume || ! parseContentRange(reply->header("Content-Range"), first, whole) || first != offset ||
            (expectedSize >= 0 && whole >= 0 && whole != expectedSize))
        {
            fail(QStringLiteral("a partial answer that does not continue the %1 bytes on disk (Content-Range %2)")
                     .arg(offset)
                     .arg(QString::fromLatin1(reply->header("Content-Range").left(128))));
            return false;
        }
    }
    else if (status == 200)
    {
        if (offset > 0)
        {
            // A whole answer to a range request: the whole file, or a page
            // in its place (a login portal). The bytes on disk go only for
            // what can be the whole file.
            const qint64 whole = reply->contentLength();
            if (whole >= 0 && ((expectedSize >= 0 && whole != expectedSize) || (maximumSize >= 0 && whole > maximumSize)))
            {
                fail(QStringLiteral("a whole answer of %1 bytes to the request for the bytes from %2 on is not the file")
                         .arg(whole)
                         .arg(offset));
                return false;
            }
            if (whole < 0)
            {
                // Nothing says yet what it is: the bytes on disk stay until it
                // has shown itself to be more than a page could be.
                holdingWhole = true;
            }
            else
            {
                startOver();
            }
        }
    }
    else
    {
        // An error page, a redirect or anything else is not the file: nothing
        // of it is written, and the bytes already on disk stay for a resume.
        fail(QStringLiteral("HTTP status %1").arg(status));
        return false;
    }
    const QByteArray encoding = reply->header("Content-Encoding").trimmed().toLower();
    if (! encoding.isEmpty() && encoding != "identity")
    {
        fail(QStringLiteral("a body in the Content-Encoding \"%1\" that was not asked for")
                 .arg(QString::fromLatin1(encoding.left(64))));
        return false;
    }
    if (reply->contentLength() >= 0)
    {
        const qint64 announced = offset + reply->contentLength();
        if ((maximumSize >= 0 && announced > maximumSize) || (expectedSize >= 0 && announced != expectedSize))
        {
            fail(QStringLiteral("the server announces %1 bytes, expected %2")
                     .arg(announced)
                     .arg(expectedSize >= 0 ? QStringLiteral("exactly %1").arg(expectedSize)
                                            : QStringLiteral("at most %1").arg(maximumSize)));
            return false;
        }
        QString why;
        if (expectedSize < 0 && ! roomFor(reply->contentLength(), why))
        {
            fail(why);
            return false;
        }
    }
    return true;
}

bool DownLoadManager::roomFor(qint64 bytes, QString& why) const
{
    const QString folder = QFileInfo(tempPath).absolutePath();
    QStorageInfo volume(folder);
    volume.refresh();
    // A volume that cannot say is not refused here: the write itself fails then.
    if (! volume.isValid() || volume.bytesAvailable() < 0 || bytes <= volume.bytesAvailable())
    {
        return true;
    }
    why = QStringLiteral("%1 more bytes are needed, and only %2 are free in %3")
              .arg(bytes)
              .arg(volume.bytesAvailable())
              .arg(folder);
    return false;
}

void DownLoadManager::startOver()
{
    // The whole file instead of the remainder: appending it would corrupt the download.
    qDebug() << "Kyt::DownLoadManager: the server sent the whole file; starting over";
    holdingWhole = false;
    QFile::remove(tempPath);
    offset = 0;
}

void DownLoadManager::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (idle)
    {
        return;
    }
    stallTimer->start();
    received = bytesReceived;
    total = bytesTotal;
    const qint64 whole = fullSize();
    std::string text;
    if (whole > 0)
    {
        double done = static_cast<double>(offset + received) / static_cast<double>(whole) * 100.0;
        if (! expectedSha256.isEmpty())
        {
            // 100 % means a file that has passed its check, and nothing less.
            done = std::min(done, 99.0);
        }
        if (progress != nullptr)
        {
            progress->Update(static_cast<float>(std::clamp(done, 0.0, 100.0)), text);
        }
    }
    else if (whole < 0 && progress != nullptr)
    {
        // Nothing says how much is to come: no percentage can be given.
        progress->Update(UnknownProgress, text);
    }
    emit signalDownloadProcess(offset + received, whole);
}

void DownLoadManager::onReadyRead()
{
    if (idle || reply == nullptr)
    {
        return;
    }
    if (! answerChecked && ! acceptAnswer())
    {
        return;
    }
    stallTimer->start();
    if (holdingWhole)
    {
        const qint64 page = expectedSize >= 0 ? std::min(expectedSize, ReplyBufferBytes) : ReplyBufferBytes;
        if (reply->bytesAvailable() < page)
        {
            return; // held in the transfer until it ends or grows past a page
        }
        startOver();
    }
    QFile temp(tempPath);
    if (! temp.open(QIODevice::WriteOnly | QIODevice::Append))
    {
        if (reply->bytesAvailable() > ReplyBufferBytes)
        {
            fail(QStringLiteral("cannot open the temp file: %1").arg(temp.errorString()));
        }
        return; // the data stays in the reply and goes out with the next chunk
    }
    const QByteArray data = reply->readAll();
    const qint64 bound = expectedSize >= 0 ? expectedSize : maximumSize;
    if (bound >= 0 && temp.size() + data.size() > bound)
    {
        temp.close();
        fail(QStringLiteral("more than the %1 bytes the file may hold").arg(bound));
        return;
    }
    if (temp.write(data) != data.size() || ! temp.flush())
    {
        qCritical() << "Kyt::DownLoadManager::onReadyRead: cannot write" << tempPath << temp.errorString();
        temp.close();
        fail(QStringLiteral("cannot write the temp file"));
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
    if (size == fullSize())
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
    HttpTransfer* finished = reply;
    const int status = finished->status();
    if (! answerChecked && ! acceptAnswer())
    {
        return;
    }
    if (holdingWhole)
    {
        const qint64 whole = finished->bytesAvailable();
        if (expectedSize >= 0 && whole != expectedSize)
        {
            fail(QStringLiteral("a whole answer of %1 bytes to the request for the bytes from %2 on is not the file")
                     .arg(whole)
                     .arg(offset));
            return;
        }
        startOver();
    }
    if (finished->bytesAvailable() > 0)
    {
        onReadyRead();
        if (reply == nullptr)
        {
            return; // the last chunk could not be written and has been reported
        }
    }
    const qint64 announced = finished->contentLength();
    stallTimer->stop();
    rateTimer->stop();
    idle = true;
    reply = nullptr;
    finished->deleteLater();

    bool ok = true;
    {
        const qint64 size = QFileInfo(tempPath).size();
        const QString target = targetPath();
        // Without an expected size, the size the server announced is the
        // measure; with neither, a closed connection is all there is to go by.
        const qint64 whole = expectedSize >= 0 ? expectedSize : (announced >= 0 ? offset + announced : -1);
        if (! QFileInfo::exists(tempPath) || (whole >= 0 && size != whole))
        {
            // Incomplete: the temp file and the log stay for a later resume.
            qDebug() << "Kyt::DownLoadManager::onFinished:" << tempPath << "holds" << size << "of" << whole << "bytes";
            ok = false;
        }
        else if (! expectedSha256.isEmpty() && sha256Of(tempPath) != expectedSha256)
        {
            qCritical() << "Kyt::DownLoadManager::onFinished: the SHA-256 of" << url.toString() << "is"
                        << sha256Of(tempPath) << "not the expected" << expectedSha256 << "; the file is discarded";
            QFile::remove(tempPath);
            if (! logPath.isEmpty())
            {
                QFile::remove(logPath);
            }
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
        if (ok && ! expectedSha256.isEmpty() && progress != nullptr)
        {
            std::string text;
            progress->Update(100.0f, text);
        }
    }
    if (! ok)
    {
        dropUnresumableTemp();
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
    qDebug() << "__________" << url.toString() << failureText;
    releaseReply(false);
    dropUnresumableTemp();
    received = 0;
    total = -1;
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
