/*
 * Answers HTTP requests from an in-memory table of files and spoils the answers on demand. Each
 * connection collects bytes until the header block is complete; answer() then records the request
 * and looks up the behaviour set for its path. Some behaviours write their whole answer
 * themselves, while the others only alter the headers or the pacing of the regular file answer.
 * Anything sent over time goes through keepSending(), whose timer lives on the socket. All of it
 * runs on one event loop, so a caller that blocks its thread without running that loop gets no
 * answers.
 */
#include "update_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

namespace Kyt::Testing
{

UpdateServer::UpdateServer(QObject* parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &UpdateServer::onConnection);
}

UpdateServer::~UpdateServer() = default;

// Port 0 lets the system choose a free port, so port(), base() and url() are useful only after
// this has succeeded.
bool UpdateServer::start(quint16 port)
{
    return server.listen(QHostAddress::LocalHost, port);
}

quint16 UpdateServer::port() const
{
    return server.serverPort();
}

QUrl UpdateServer::base() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

// Plain concatenation, so path must begin with "/". The keys given to setFile() need the slash
// too, because they are compared with the path of the request's URL.
QString UpdateServer::url(const QString& path) const
{
    return base().toString() + path;
}

void UpdateServer::setFile(const QString& path, const QByteArray& body)
{
    files.insert(path, body);
}

void UpdateServer::removeFile(const QString& path)
{
    files.remove(path);
}

void UpdateServer::dropNextAfter(const QString& path, qint64 bytes)
{
    // One pending drop per path: a second call before the first is used replaces its byte count.
    drops.insert(path, bytes);
}

void UpdateServer::setIgnoreRange(bool ignore)
{
    ignoreRange = ignore;
}

int UpdateServer::openConnections() const
{
    int open = 0;
    // Accepted sockets are children of the QTcpServer. A closed one remains a child until its
    // deferred deletion runs, hence the check of the state.
    for (const QTcpSocket* socket : server.findChildren<QTcpSocket*>())
    {
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    return open;
}

void UpdateServer::onConnection()
{
    while (QTcpSocket* socket = server.nextPendingConnection())
    {
        // Holds the request bytes received so far, since the header block may arrive in several
        // reads. It is freed with the socket, which deletes itself once disconnected.
        auto* buffer = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            // The blank line ends the headers. Without it the bytes are kept and the next read
            // continues from there.
            if (end >= 0)
            {
                const QByteArray head = buffer->left(end);
                // Also discards whatever followed the blank line, so request bodies and pipelined
                // requests are not handled.
                buffer->clear();
                answer(socket, head);
            }
        });
    }
}

void UpdateServer::setBehaviour(const QString& path, Behaviour behaviour, qint64 amount)
{
    if (behaviour == Behaviour::Normal)
    {
        // No entry means Normal, the default answer() falls back to.
        behaviours.remove(path);
    }
    else
    {
        behaviours.insert(path, qMakePair(behaviour, amount));
    }
}

void UpdateServer::keepSending(QTcpSocket* socket, const std::function<QByteArray()>& produce, qint64 maxBytes,
                               int intervalMs)
{
    // As a child of the socket the timer ends with it, so no tick can reach a deleted socket.
    auto* timer = new QTimer(socket);
    auto* elapsed = new QElapsedTimer;
    elapsed->start();
    // Shared between the timer's ticks, which run long after this method has returned.
    auto sent = std::make_shared<qint64>(0);
    connect(socket, &QObject::destroyed, [elapsed] { delete elapsed; });
    connect(timer, &QTimer::timeout, socket, [socket, timer, elapsed, sent, produce, maxBytes] {
        // The limits are checked before a piece is written, so the total can pass maxBytes by less
        // than one piece. The time limit of 20 s also ends transfers whose peer has stopped
        // reading.
        if (socket->state() != QAbstractSocket::ConnectedState || *sent >= maxBytes || elapsed->elapsed() > 20000)
        {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        // Only as fast as the peer takes it, so nothing piles up here.
        if (socket->bytesToWrite() > (1 << 20))
        {
            // With more than 1 MiB waiting, this tick is skipped without calling produce(), so no
            // piece is lost.
            return;
        }
        const QByteArray piece = produce();
        if (piece.isEmpty())
        {
            timer->stop();
            // Bytes already written are still sent before the connection closes.
            socket->disconnectFromHost();
            return;
        }
        *sent += socket->write(piece);
    });
    timer->start(intervalMs);
}

void UpdateServer::answer(QTcpSocket* socket, const QByteArray& head)
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    // Taking the URL's path drops a query, so "/a.json?x=1" finds the file "/a.json".
    request.path = QUrl(QString::fromLatin1(requestLine.value(1))).path();
    for (const QByteArray& line : lines.mid(1))
    {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "range")
        {
            request.range = line.mid(colon + 1).trimmed();
        }
        else if (colon > 0 && line.left(colon).trimmed().toLower() == "accept-encoding")
        {
            request.acceptEncoding = line.mid(colon + 1).trimmed();
        }
    }
    // Recorded before a behaviour is chosen, so requests() also shows those that stall or fail.
    received.append(request);

    const auto behaviour = behaviours.value(request.path, qMakePair(Behaviour::Normal, qint64(0)));
    switch (behaviour.first)
    {
    case Behaviour::StallBeforeHeaders:
        return; // the socket stays open until the client gives up
    case Behaviour::EndlessHeader:
    {
        // The blank line that would end the headers is never sent. The counter is shared because
        // the lambda is copied, and makes each name differ: X-Filler-1, X-Filler-2 and so on.
        socket->write("HTTP/1.1 200 OK\r\n");
        auto line = std::make_shared<int>(0);
        keepSending(socket, [line] { return "X-Filler-" + QByteArray::number(++*line) + ": " + QByteArray(64, 'h') + "\r\n"; },
                    std::numeric_limits<qint64>::max(), 20);
        return;
    }
    case Behaviour::EndlessBody:
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"Product_info\": \"");
        const QByteArray chunk(64 * 1024, 'x');
        // 64 MiB in pieces of 64 KiB is 1024 pieces, unless the 20 s run out first.
        keepSending(socket, [chunk] { return chunk; }, qint64(64) << 20, 1);
        return;
    }
    case Behaviour::NegativeChunkSize:
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "-10\r\n0123456789abcdef\r\n");
        // A "-10" line is 5 bytes, so an amount of 100 gives 20 lines a tick. An amount below 5
        // gives an empty piece, and keepSending() then closes the connection.
        if (behaviour.second > 0)
        {
            // And then more negative size lines, amount bytes every 20 ms, as long as the client takes them.
            QByteArray piece = QByteArray("-10\r\n").repeated(static_cast<int>(behaviour.second) / 5);
            keepSending(socket, [piece] { return piece; }, std::numeric_limits<qint64>::max(), 20);
        }
        return; // the connection stays open
    }
    case Behaviour::Raw:
    {
        // An unknown path yields no bytes here, so the client just sees the connection close.
        socket->write(files.value(request.path));
        socket->disconnectFromHost();
        return;
    }
    case Behaviour::Chunked:
    {
        // The answer flows from its first byte, a bounded stretch of chunks at
        // a time, as a server streams one: built whole before anything went
        // out, a byte-a-chunk answer kept the client waiting in silence for
        // as long as the building took, which under load outlasted its stall timeout.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        const QByteArray content = files.value(request.path);
        // At least 1, since a chunk size of 0 would never move the position forward.
        const int piece = static_cast<int>(std::max<qint64>(1, behaviour.second));
        auto at = std::make_shared<int>(0);
        auto ended = std::make_shared<bool>(false);
        keepSending(
            socket,
            [content, piece, at, ended] {
                QByteArray out;
                if (*ended)
                {
                    return out;
                }
                constexpr int StretchBytes = 16 * 1024;
                // The limit counts the framing too. At one byte a chunk, "1;part=x", its line end,
                // the byte and another line end make 13 bytes, so one stretch carries 1261 bytes
                // of the file.
                while (*at < content.size() && out.size() < StretchBytes)
                {
                    const int size = std::min(piece, static_cast<int>(content.size()) - *at);
                    out += QByteArray::number(size, 16).toUpper();
                    out += ";part=x\r\n";
                    out.append(content.constData() + *at, size);
                    out += "\r\n";
                    *at += size;
                }
                // The closing chunk goes out with the last stretch. The next call then returns
                // nothing, which makes keepSending() close the connection. An empty file gets the
                // closing chunk alone.
                if (*at >= content.size())
                {
                    out += "0\r\nX-Trailer: end\r\n\r\n";
                    *ended = true;
                }
                return out;
            },
            std::numeric_limits<qint64>::max(), 1);
        return;
    }
    case Behaviour::ErrorStatus:
    {
        const QByteArray body = "<html><body>error " + QByteArray::number(behaviour.second) + "</body></html>";
        socket->write("HTTP/1.1 " + QByteArray::number(behaviour.second) +
                      " Error\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
        return;
    }
    default:
        break;
    }

    QByteArray response;
    const auto file = files.constFind(request.path);
    // Any method other than GET is answered like an unknown path. The behaviours handled in the
    // switch above do not look at the method or at whether the file exists.
    if (requestLine.value(0) != "GET" || file == files.constEnd())
    {
        const QByteArray body = "not found";
        response = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        socket->write(response);
        socket->disconnectFromHost();
        return;
    }
    const QByteArray& content = file.value();
    qint64 from = 0;
    // Only the open-ended form counts. "bytes=0-99" or a list of ranges does not match and gets
    // the whole file with status 200.
    static const QRegularExpression rangeForm(QStringLiteral("^bytes=(\\d+)-$"));
    const QRegularExpressionMatch match = rangeForm.match(QString::fromLatin1(request.range));
    const bool partial = ! ignoreRange && match.hasMatch();
    if (partial)
    {
        from = match.captured(1).toLongLong();
        if (from > content.size())
        {
            socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
    }
    // For a file of 1000 bytes and "bytes=400-" this leaves 600 bytes, announced as "bytes
    // 400-999/1000".
    const QByteArray body = content.mid(static_cast<int>(from));
    if (partial)
    {
        response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + "-" +
                   QByteArray::number(content.size() - 1) + "/" + QByteArray::number(content.size()) + "\r\n";
    }
    else
    {
        response = "HTTP/1.1 200 OK\r\n";
    }
    response += "Content-Type: application/octet-stream\r\n";
    if (behaviour.first == Behaviour::GzipEncoded)
    {
        response += "Content-Encoding: gzip\r\n";
    }
    if (behaviour.first == Behaviour::WrongContentLength)
    {
        response += "Content-Length: " + QByteArray::number(behaviour.second) + "\r\n";
    }
    else if (behaviour.first != Behaviour::NoContentLength)
    {
        // The length of what remains after the range, not of the whole file. The cutting and
        // stalling answers below keep it, so the client can tell that bytes are missing.
        response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    response += "Connection: close\r\n\r\n";
    if (behaviour.first == Behaviour::CutAfterDelay)
    {
        socket->write(response + body.left(body.size() / 2));
        // The socket is the timer's context, so nothing happens if the client has already gone.
        QTimer::singleShot(static_cast<int>(behaviour.second), socket, [socket] { socket->disconnectFromHost(); });
        return;
    }
    if (behaviour.first == Behaviour::StallInBody)
    {
        socket->write(response + body.left(static_cast<int>(behaviour.second)));
        return; // nothing more, and the connection stays open
    }
    if (behaviour.first == Behaviour::Trickle)
    {
        socket->write(response);
        // A copy that outlives this call and shrinks with every piece; once it is empty, the empty
        // piece ends the transfer.
        auto rest = std::make_shared<QByteArray>(body);
        keepSending(
            socket,
            [rest] {
                const QByteArray next = rest->left(1);
                rest->remove(0, next.size());
                return next;
            },
            std::numeric_limits<qint64>::max(), static_cast<int>(std::max<qint64>(1, behaviour.second)));
        return;
    }
    // With an amount of 0 the regular end of this method sends the body at once, and closing marks
    // its end.
    if (behaviour.first == Behaviour::NoContentLength && behaviour.second > 0)
    {
        socket->write(response);
        auto rest = std::make_shared<QByteArray>(body);
        const int piece = static_cast<int>(behaviour.second);
        keepSending(
            socket,
            [rest, piece] {
                const QByteArray next = rest->left(piece);
                rest->remove(0, next.size());
                return next;
            },
            std::numeric_limits<qint64>::max(), 20);
        return;
    }
    // Reached only by answers that did not return earlier, so a drop stays pending through those.
    // For 100 bytes with a drop after 40, the headers promise 100 and 40 follow; the entry is then
    // erased, and a retry with "bytes=40-" gets the other 60.
    const auto drop = drops.find(request.path);
    if (drop != drops.end())
    {
        response += body.left(static_cast<int>(drop.value()));
        drops.erase(drop);
    }
    else
    {
        response += body;
    }
    socket->write(response);
    socket->disconnectFromHost();
}

} // namespace Kyt::Testing
