// upkeeper_serve_folder: the loopback update server of the tests as a program,
// for trying the tool by hand. Serves every file below a folder under its
// relative path, with range requests, on 127.0.0.1 until it is ended.
//
//   upkeeper_serve_folder <folder> [port]   (prints the address it listens on)
#include "update_server.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc != 2 && argc != 3)
    {
        QTextStream(stderr) << "usage: upkeeper_serve_folder <folder> [port]\n";
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    Kyt::Testing::UpdateServer server;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
    {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
        {
            server.setFile(path.mid(folder.size()), file.readAll());
            out << "serving " << path.mid(folder.size()) << "\n";
        }
    }
    if (! server.start(argc == 3 ? static_cast<quint16>(QByteArray(argv[2]).toUShort()) : 0))
    {
        QTextStream(stderr) << "upkeeper_serve_folder: cannot listen on 127.0.0.1\n";
        return 1;
    }
    out << server.base().toString() << "\n";
    out.flush();
    return app.exec();
}
