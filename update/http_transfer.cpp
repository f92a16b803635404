// HttpTransfer: the request, the answer's head and a body by length, by
// chunks or up to the connection's end.
#include "http_transfer.h"

#include <QTcpSocket>

#include <algorithm>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

namespace Kyt
{

namespace
{

// A status line and headers of more than this are no answer of the update server.
constexpr int MaxHeadBytes = 64 * 1024;
// A chunk size line: a few hex digits and perhaps an extension.
constexpr int MaxChunkLineBytes = 1024;
// Interim answers ("100 Continue") before the real one.
constexpr int MaxInterimAnswers = 4;

//! The chunk size of a size line: 1 to 15 hex digits, then nothing or ";"
//! and an extension; -1 for anything else (a sign, spaces inside, no digits).
qint64 parseChunkSize(const QByteArray& line)
{
    QByteArray digits = line;
    const int extension = digits.indexOf(';');
    if (extension >= 0)
    {
        digits.truncate(extension);
    }
    digits = digits.trimmed();
    // Fifteen hex digits are 60 bits, so the sum below cannot overflow a qint64; leading zeros
    // count towards the limit. "1a;x=y" is cut to "1a" and gives 1 * 16 + 10 = 26.
    if (digits.isEmpty() || digits.size() > 15)
    {
        return -1;
    }
    qint64 size = 0;
    for (const char c : digits)
    {
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        if (value < 0)
        {
            return -1;
        }
        size = size * 16 + value;
    }
    return size;
}

} // namespace

HttpTransfer::HttpTransfer(QObject* parent)
    : QObject(parent)
{
}

// Ends without a callback: close() sets ended, after which neither fail() nor finish() reports.
HttpTransfer::~HttpTransfer()
{
    close();
}

// Opens the connection and queues the request; the answer then arrives through onSocketData() and
// onSocketClosed(). One object serves one run, since ended, received and the buffers are not reset
// here.
void HttpTransfer::start(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const quint16 port = static_cast<quint16>(url.port(secure ? 443 : 80));
#if QT_CONFIG(ssl)
    if (secure)
    {
        socket = new QSslSocket(this);
    }
#endif
    // A secure address without a TLS socket stops here; the plain socket made below would send the
    // request unencrypted.
    if (secure && socket == nullptr)
    {
        // Reported from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(
            this, [this] { fail(QStringLiteral("this build has no TLS for https addresses")); }, Qt::QueuedConnection);
        return;
    }
    if (socket == nullptr)
    {
        socket = new QTcpSocket(this);
    }
    connect(socket, &QTcpSocket::readyRead, this, &HttpTransfer::onSocketData);
    connect(socket, &QTcpSocket::disconnected, this, &HttpTransfer::onSocketClosed);
    // A close by the server can show up both as this error and as disconnected. Whichever comes
    // first settles the outcome, and close() cuts the other off.
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
        {
            onSocketClosed();
        }
        else if (socket != nullptr)
        {
            fail(socket->errorString());
        }
    });

    QString host = url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 address without its brackets, but the Host header needs them: "::1"
    // becomes "[::1]".
    if (host.contains(QLatin1Char(':')))
    {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    // Path and query stay percent-encoded, so the request line gets no raw space from them. Path
    // "/a" with query "b=1" becomes "/a?b=1".
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
    {
        target = "/";
    }
    if (url.hasQuery())
    {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host.toLatin1();
    if (port != (secure ? 443 : 80))
    {
        request += ':' + QByteArray::number(port);
    }
    // With one answer per connection, a body that has neither a length nor chunks can be ended by
    // the close, see onSocketClosed().
    request += "\r\nConnection: close\r\nUser-Agent: Upkeeper\r\n";
    for (const auto& [name, value] : headers)
    {
        request += name + ": " + value + "\r\n";
    }
    request += "\r\n";
    // parse() only waits while the stage is Connecting, so this must be set before the first bytes
    // arrive.
    stage = Stage::Headers;
#if QT_CONFIG(ssl)
    if (secure)
    {
        static_cast<QSslSocket*>(socket.data())->connectToHostEncrypted(url.host(), port);
    }
    else
#endif
    {
        socket->connectToHost(url.host(), port);
    }
    // Sent once the connection is there.
    socket->write(request);
}

// Ends the transfer without a report and may be called again. Body bytes already taken stay for
// readAll(), which an onFinished handler relies on.
void HttpTransfer::close()
{
    // Set first: when a callback closes the transfer, the parse() further up the stack stops at
    // its next check of this flag.
    ended = true;
    if (socket != nullptr)
    {
        QTcpSocket* closing = socket;
        socket = nullptr;
        // Cut off before abort(), whose disconnected signal would otherwise come back into
        // onSocketClosed().
        closing->disconnect(this);
        // At once: nothing more is read or sent on it.
        closing->abort();
        // Not deleted directly, because this may run inside one of the socket's own signals.
        closing->deleteLater();
    }
}

// The stored names were lowercased by parseHeaders(). Of several headers with the same name the
// last one wins; an absent one gives an empty array.
QByteArray HttpTransfer::header(const QByteArray& name) const
{
    const QByteArray wanted = name.toLower();
    QByteArray value;
    for (const auto& [key, text] : responseHeaders)
    {
        if (key == wanted)
        {
            value = text;
        }
    }
    return value;
}

QByteArray HttpTransfer::readAll()
{
    QByteArray taken;
    // The swap leaves body empty, so each byte is handed out once.
    taken.swap(body);
    return taken;
}

// Closing before the callback means that at most one of onFailed and onFinished is called, and
// only once. The owner may call close() again from inside it.
void HttpTransfer::fail(const QString& reason)
{
    if (ended)
    {
        return;
    }
    close();
    if (onFailed)
    {
        onFailed(reason);
    }
}

void HttpTransfer::finish()
{
    if (ended)
    {
        return;
    }
    stage = Stage::Done;
    close();
    if (onFinished)
    {
        onFinished();
    }
}

void HttpTransfer::onSocketData()
{
    if (ended || socket == nullptr)
    {
        return;
    }
    buffer += socket->readAll();
    parse();
}

// Decides whether the end of the connection is also the end of the answer. With a length of 100
// and 60 bytes received it is a failure, and so is a chunked body without its closing part.
void HttpTransfer::onSocketClosed()
{
    if (ended)
    {
        return;
    }
    // The last bytes may still be in the socket and may complete the answer, so they are parsed
    // before the close is judged.
    if (socket != nullptr && socket->bytesAvailable() > 0)
    {
        buffer += socket->readAll();
        parse();
        if (ended)
        {
            return;
        }
    }
    if (stage == Stage::Body && length < 0)
    {
        // A body without an announced size ends with the connection.
        finish();
        return;
    }
    fail(QStringLiteral("the connection closed after %1 bytes of the answer's body").arg(received));
}

// Tells the owner about new body bytes once per pass of parse(), however many chunks the pass took
// in.
void HttpTransfer::deliver()
{
    if (! pendingBody)
    {
        return;
    }
    pendingBody = false;
    if (onData)
    {
        onData();
    }
    // onData may have closed the transfer, and then no progress may follow.
    if (! ended && onProgress)
    {
        onProgress(received, length);
    }
}

// Takes one head without its closing blank line and sets the status, headers, chunked and length
// from it. Returns an empty string when the answer can be read, else the reason for fail().
QString HttpTransfer::parseHeaders(const QByteArray& head)
{
    const QString notHttp = QStringLiteral("an answer that is not HTTP");
    const QList<QByteArray> lines = head.split('\n');
    // trimmed() drops the "\r" left by the split. "HTTP/1.1 206 Partial Content" gives 206; a
    // missing second word is empty and fails toInt().
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    bool ok = false;
    statusCode = statusLine.value(1).toInt(&ok);
    if (! statusLine.value(0).startsWith("HTTP/1.") || ! ok || statusCode < 100 || statusCode > 999)
    {
        return notHttp;
    }
    // Emptied for each head, so headers of an interim answer do not mix with those of the real
    // one.
    responseHeaders.clear();
    QList<QByteArray> codings;
    QList<QByteArray> lengths;
    for (int i = 1; i < lines.size(); ++i)
    {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
        {
            if (! line.isEmpty())
            {
                return notHttp;
            }
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        responseHeaders.append({name, value});
        // Every header of these names counts: a body read by one of several
        // differing ones would be read wrong.
        for (const QByteArray& part : value.split(','))
        {
            // "gzip, chunked" gives two entries and so fails the comparison with the single
            // "chunked" below; empty parts are dropped.
            if (name == "transfer-encoding" && ! part.trimmed().isEmpty())
            {
                codings.append(part.trimmed().toLower());
            }
            else if (name == "content-length")
            {
                lengths.append(part.trimmed());
            }
        }
    }
    chunked = ! codings.isEmpty();
    if (chunked && codings != QList<QByteArray>{"chunked"})
    {
        // Asked for as it is: a body in any other transfer coding cannot be the file.
        return QStringLiteral("a body in the transfer coding \"%1\" that was not asked for")
            .arg(QString::fromLatin1(codings.join(", ").left(64)));
    }
    // -1 means that no length is known. A chunked body keeps it even beside a Content-Length,
    // because its chunk sizes decide where it ends.
    length = -1;
    if (! chunked && ! lengths.isEmpty())
    {
        length = lengths.first().toLongLong(&ok);
        if (! ok || length < 0)
        {
            return notHttp;
        }
        // Compared as text: "5, 5" passes as 5, while "5, 6" and also "5, 05" are refused.
        for (const QByteArray& other : lengths)
        {
            if (other != lengths.first())
            {
                return QStringLiteral("an answer with two different lengths");
            }
        }
    }
    return QString();
}

// Works through the buffer stage by stage; each round takes a piece, ends the transfer or sets
// waiting when more bytes are needed. Callbacks run from in here: they may close the transfer, but
// must not delete it outright, as its members are read afterwards.
void HttpTransfer::parse()
{
    // Read from a position and cut the buffer once at the end: removing from
    // its front at every chunk would cost the buffer's length each time.
    int pos = 0;
    int interim = 0;
    const auto rest = [&] { return buffer.size() - pos; };
    const auto lineEnd = [&] { return buffer.indexOf("\r\n", pos); };
    // Callers pass no more than rest() bytes. The owner hears of them only at the next deliver().
    const auto takeBody = [&](qint64 bytes) {
        body.append(buffer.constData() + pos, static_cast<int>(bytes));
        pos += static_cast<int>(bytes);
        received += bytes;
        pendingBody = true;
    };
    // The last data is announced before the end, and the end is left out if onData closed the
    // transfer.
    const auto complete = [&] {
        deliver();
        if (! ended)
        {
            finish();
        }
    };
    while (! ended)
    {
        bool waiting = false;
        switch (stage)
        {
        case Stage::Connecting:
        case Stage::Done:
            waiting = true;
            break;
        case Stage::Headers:
        {
            // Searched from where the last search ended, so a head that comes
            // a byte at a time is not searched from its start each time.
            const int end = buffer.indexOf("\r\n\r\n", std::max(pos, headScanned - 3));
            if (end < 0)
            {
                if (rest() > MaxHeadBytes)
                {
                    fail(QStringLiteral("an answer's head of more than %1 bytes").arg(MaxHeadBytes));
                }
                // The next search starts three bytes before this, as the blank line may be split
                // between reads: with 100 bytes ending in "\r\n\r" it resumes at 97.
                headScanned = buffer.size();
                waiting = true;
                break;
            }
            // A long head can arrive complete in one pass and so miss the limit above; it is
            // measured here before it is parsed.
            const QString wrong = end - pos > MaxHeadBytes ? QStringLiteral("an answer that is not HTTP")
                                                           : parseHeaders(buffer.mid(pos, end - pos));
            if (! wrong.isEmpty())
            {
                fail(wrong);
                break;
            }
            pos = end + 4;
            // An interim head is dropped and the stage stays, so the next round reads the head
            // after it.
            if (statusCode < 200)
            {
                if (++interim > MaxInterimAnswers)
                {
                    fail(QStringLiteral("too many interim answers"));
                }
                break;
            }
            stage = chunked ? Stage::ChunkSize : Stage::Body;
            if (onHeaders)
            {
                onHeaders();
            }
            // No body follows these. A length of 0 left to the Body stage would wait for bytes and
            // then fail when the connection closes.
            if (! ended && (statusCode == 204 || statusCode == 304 || length == 0))
            {
                complete();
            }
            break;
        }
        case Stage::ChunkSize:
        {
            const int end = lineEnd();
            if (end < 0)
            {
                if (rest() > MaxChunkLineBytes)
                {
                    fail(QStringLiteral("a chunk size line of more than %1 bytes").arg(MaxChunkLineBytes));
                }
                waiting = true;
                break;
            }
            const QByteArray line = buffer.mid(pos, end - pos);
            pos = end + 2;
            chunkLeft = parseChunkSize(line);
            if (chunkLeft < 0)
            {
                // A negative or garbled size: the rest cannot be read as this answer.
                fail(QStringLiteral("the chunk size \"%1\" is not a size")
                         .arg(QString::fromLatin1(line.left(32).toPercentEncoding(" "))));
                break;
            }
            // A chunk of size 0 is the last one and has no data, so the trailers come next.
            stage = chunkLeft == 0 ? Stage::Trailers : Stage::ChunkData;
            break;
        }
        case Stage::ChunkData:
        {
            if (rest() == 0)
            {
                waiting = true;
                break;
            }
            // A chunk may be spread over several reads: of 10 bytes with 6 here, 6 are taken and 4
            // stay in chunkLeft.
            const qint64 bytes = std::min<qint64>(chunkLeft, rest());
            chunkLeft -= bytes;
            takeBody(bytes);
            if (chunkLeft == 0)
            {
                stage = Stage::ChunkEnd;
            }
            break;
        }
        case Stage::ChunkEnd:
        {
            // The line break after the data is not part of the chunk's size and may itself arrive
            // in two reads.
            if (rest() < 2)
            {
                waiting = true;
                break;
            }
            if (buffer.at(pos) != '\r' || buffer.at(pos + 1) != '\n')
            {
                fail(QStringLiteral("a chunk that does not end where its size says"));
                break;
            }
            pos += 2;
            stage = Stage::ChunkSize;
            break;
        }
        case Stage::Trailers:
        {
            const int end = lineEnd();
            if (end < 0 && rest() <= MaxChunkLineBytes)
            {
                waiting = true;
                break;
            }
            // Summed over all trailer lines, so many short ones also meet the limit. Their content
            // is dropped and does not reach header().
            trailerBytes += end - pos + 2;
            if (end < 0 || trailerBytes > MaxHeadBytes)
            {
                fail(QStringLiteral("trailers of more than %1 bytes").arg(end < 0 ? MaxChunkLineBytes : MaxHeadBytes));
                break;
            }
            // A line break right at the read position is the empty line that ends the answer.
            const bool last = end == pos;
            pos = end + 2;
            if (last)
            {
                complete();
            }
            break;
        }
        case Stage::Body:
        {
            if (rest() == 0)
            {
                waiting = true;
                break;
            }
            qint64 bytes = rest();
            if (length >= 0)
            {
                // Bytes beyond the announced length are not taken: with length 100, 90 received
                // and 15 waiting, only 10 go to the body.
                bytes = std::min(bytes, length - received);
            }
            takeBody(bytes);
            if (length >= 0 && received >= length)
            {
                complete();
            }
            break;
        }
        }
        if (waiting)
        {
            break;
        }
    }
    if (! ended)
    {
        buffer.remove(0, pos);
        // An index into the buffer, so it moves with the cut; it stops at 0 when more was consumed
        // than had been searched.
        headScanned = std::max(0, headScanned - pos);
        deliver();
    }
}

} // namespace Kyt
