// HttpTransfer: one HTTP/1.1 GET over a socket the downloader owns. Qt's own
// network access runs answers through a thread of its own, which cannot be
// stopped at once on a broken answer and inflates compressed bodies whole;
// here the answer is read as it comes, every part of it is bounded, and
// close() ends the connection there and then.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace Kyt
{

class HttpTransfer : public QObject
{
public:
    explicit HttpTransfer(QObject* parent = nullptr);
    ~HttpTransfer() override;

    //! The status line and headers are in (status, header, contentLength).
    std::function<void()> onHeaders;
    //! Body bytes wait in readAll().
    std::function<void()> onData;
    //! Body bytes received so far and the announced body size (-1 unknown).
    std::function<void(qint64, qint64)> onProgress;
    //! The whole body has come.
    std::function<void()> onFinished;
    //! The transfer has failed; the connection is already closed.
    std::function<void(const QString&)> onFailed;

    //! Connects and sends a GET for url with the extra request headers.
    void start(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers);
    //! Ends the transfer and its connection at once; no callback follows.
    void close();

    int status() const { return statusCode; }
    //! A response header by its name (any case); the last one of several.
    QByteArray header(const QByteArray& name) const;
    //! The announced body size; -1 when none was announced (or the body is chunked).
    qint64 contentLength() const { return length; }
    QByteArray readAll();
    qint64 bytesAvailable() const { return body.size(); }

private:
    enum class Stage
    {
        Connecting,
        Headers,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        Body,
        Done,
    };

    void onSocketData();
    void onSocketClosed();
    void parse();
    //! Reads the status line and headers; what is wrong with them, empty when nothing.
    QString parseHeaders(const QByteArray& head);
    void fail(const QString& reason);
    void finish();
    //! Hands the body bytes taken since the last call to the owner.
    void deliver();

    QPointer<QTcpSocket> socket;
    Stage stage = Stage::Connecting;
    QByteArray buffer;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> responseHeaders;
    int statusCode = 0;
    qint64 length = -1;
    bool chunked = false;
    qint64 chunkLeft = 0;
    qint64 received = 0;
    bool ended = false;
    bool pendingBody = false;
    //! How far the buffer has been searched for the end of the head.
    int headScanned = 0;
    qint64 trailerBytes = 0;
};

} // namespace Kyt
