// A small HTTP/1.1 server on loopback standing in for the maker's update
// server: it serves files held in memory, honours "Range: bytes=N-" requests,
// answers 404 for unknown paths, and can misbehave the ways real servers and
// networks do: drop a connection after some body bytes, stall, send a header
// or a body without end, leave out the Content-Length or claim a wrong one.
// It runs on the calling thread's event loop; everything it sends without end
// stops by itself after a bounded amount and time.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QPair>
#include <QUrl>

#include <functional>

namespace Kyt::Testing
{

class UpdateServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QString path;
        QByteArray range; // the Range header as sent, empty when none
        QByteArray acceptEncoding; // the Accept-Encoding header as sent, empty when none
    };

    explicit UpdateServer(QObject* parent = nullptr);
    ~UpdateServer() override;

    //! Listens on 127.0.0.1 on the port (0: a free one); false when it cannot.
    bool start(quint16 port = 0);
    quint16 port() const;
    //! "http://127.0.0.1:<port>" followed by path.
    QString url(const QString& path) const;
    QUrl base() const;

    void setFile(const QString& path, const QByteArray& body);
    void removeFile(const QString& path);
    //! The next answer for path sends its headers and only bytes body bytes,
    //! then closes the connection.
    void dropNextAfter(const QString& path, qint64 bytes);
    //! Answer range requests with the whole file (status 200), as a server
    //! without range support does.
    void setIgnoreRange(bool ignore);

    //! How the answers for a path go wrong, until cleared with Normal.
    enum class Behaviour
    {
        Normal,
        //! Headers without Content-Length; the body ends when the connection
        //! closes. A non-zero amount sends it in pieces of that many bytes, one
        //! every 20 ms.
        NoContentLength,
        //! A Content-Length of claimedLength, whatever the body's size.
        WrongContentLength,
        //! A 200 without Content-Length whose body never ends (stops after 64 MiB or 20 s).
        EndlessBody,
        //! A status line and header lines that never end (stops after 20 s).
        EndlessHeader,
        //! Reads the request and sends nothing; the connection stays open.
        StallBeforeHeaders,
        //! Sends the headers and amount body bytes, then nothing; the connection stays open.
        StallInBody,
        //! Answers with the status code amount and a small HTML error page.
        ErrorStatus,
        //! Sends the headers and half the body at once, and closes the
        //! connection amount milliseconds later.
        CutAfterDelay,
        //! Sends the headers with the true Content-Length, then the body one
        //! byte every amount milliseconds (stops after 20 s).
        Trickle,
        //! A chunked answer whose first chunk size is negative ("-10"); the
        //! connection stays open. A non-zero amount then sends that many bytes
        //! of further "-10" lines every 20 ms (stops after 20 s).
        NegativeChunkSize,
        //! The file's bytes as they are, sent with "Content-Encoding: gzip"
        //! (the test gives gzip data), whatever the request asked for.
        GzipEncoded,
        //! The file chunked, amount bytes a chunk (the sizes in upper-case hex
        //! with an extension), a trailer after the last; sent as it is made,
        //! 16 KiB every millisecond from the headers on.
        Chunked,
        //! The file's bytes are the whole answer, status line and headers
        //! included, sent as they are; then the connection closes.
        Raw,
    };
    void setBehaviour(const QString& path, Behaviour behaviour, qint64 amount = 0);

    const QList<Request>& requests() const { return received; }
    //! Connections from clients that are still open.
    int openConnections() const;

private:
    void onConnection();
    void answer(class QTcpSocket* socket, const QByteArray& head);
    //! Keeps writing what produce() gives while the socket is open, for at most
    //! maxBytes and 20 s; each call gives the next piece, empty to stop.
    void keepSending(class QTcpSocket* socket, const std::function<QByteArray()>& produce, qint64 maxBytes,
                     int intervalMs);

    QTcpServer server;
    QHash<QString, QByteArray> files;
    QHash<QString, qint64> drops;
    QHash<QString, QPair<Behaviour, qint64>> behaviours;
    bool ignoreRange = false;
    QList<Request> received;
};

} // namespace Kyt::Testing
