#include "update_server.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

namespace Kyt::Testing
{

UpdateServer::UpdateServer(QObject* parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &UpdateServer::onConnection);
}

UpdateServer::~UpdateServer() = default;

bool UpdateServer::start()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

quint16 UpdateServer::port() const
{
    return server.serverPort();
}

QUrl UpdateServer::base() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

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
    drops.insert(path, bytes);
}

void UpdateServer::setIgnoreRange(bool ignore)
{
    ignoreRange = ignore;
}

void UpdateServer::onConnection()
{
    while (QTcpSocket* socket = server.nextPendingConnection())
    {
        auto* buffer = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end >= 0)
            {
                const QByteArray head = buffer->left(end);
                buffer->clear();
                answer(socket, head);
            }
        });
    }
}

void UpdateServer::answer(QTcpSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.path = QUrl(QString::fromLatin1(requestLine.value(1))).path();
    for (const QByteArray& line : lines.mid(1))
    {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "range")
        {
            request.range = line.mid(colon + 1).trimmed();
        }
    }
    received.append(request);

    QByteArray response;
    const auto file = files.constFind(request.path);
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
    response += "Content-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n";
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
