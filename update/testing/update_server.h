// A small HTTP/1.1 server on loopback standing in for the maker's update
// server: it serves files held in memory, honours "Range: bytes=N-" requests,
// answers 404 for unknown paths, and can drop a connection after a given
// number of body bytes. It runs on the calling thread's event loop.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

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
    };

    explicit UpdateServer(QObject* parent = nullptr);
    ~UpdateServer() override;

    //! Listens on 127.0.0.1 on a free port; false when it cannot.
    bool start();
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

    const QList<Request>& requests() const { return received; }

private:
    void onConnection();
    void answer(class QTcpSocket* socket, const QByteArray& head);

    QTcpServer server;
    QHash<QString, QByteArray> files;
    QHash<QString, qint64> drops;
    bool ignoreRange = false;
    QList<Request> received;
};

} // namespace Kyt::Testing
