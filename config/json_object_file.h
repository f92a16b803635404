// Reading the configuration library's JSON files: set files, the folder
// index and definition files all hold one JSON object.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <QTextCodec>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Kyt
{

enum class JsonFileState
{
    CannotOpen, //!< missing, unreadable, or not a regular file (a FIFO, a device, a folder)
    NotAnObject, //!< too large, truncated, unparsable, or JSON that is not an object
    Object,
};

//! The largest configuration file read, in bytes. The largest real ones (a
//! schema, the index of a full database) hold a few MB; the bound keeps a
//! file that never ends, or a huge one, from being read whole.
constexpr qint64 kMaxJsonFileBytes = 64 * 1024 * 1024;

/*!
 * Reads a whole file of at most \p limit bytes. A file that is not a
 * regular file (a FIFO, a device, a folder, a link to one) is refused
 * before anything could block on it: CannotOpen. A larger file gives
 * NotAnObject with \p problem saying so. Resource paths (":/...") are read
 * through Qt's resource system.
 */
inline JsonFileState ReadRegularFile(const QString& path, QByteArray& data, QString& problem,
                                     qint64 limit = kMaxJsonFileBytes)
{
    QFile file;
    qint64 size = -1;
#ifdef Q_OS_UNIX
    if (! path.startsWith(QLatin1Char(':')))
    {
        // Opened without blocking, so that a FIFO nobody writes cannot hold
        // the open; its kind is checked on the open descriptor itself.
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
        {
            return JsonFileState::CannotOpen;
        }
        struct stat status = {};
        if (::fstat(descriptor, &status) != 0 || ! S_ISREG(status.st_mode))
        {
            ::close(descriptor);
            return JsonFileState::CannotOpen;
        }
        size = static_cast<qint64>(status.st_size);
        if (! file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        {
            ::close(descriptor);
            return JsonFileState::CannotOpen;
        }
    }
    else
#endif
    {
        file.setFileName(path);
        if (! file.open(QIODevice::ReadOnly))
        {
            return JsonFileState::CannotOpen;
        }
    }
    if (size < 0)
    {
        size = file.size();
    }
    // Read up to what the file holds, and one byte beyond the bound to see a
    // file that grew past it (asking for the bound itself would allocate it).
    data = size > limit ? QByteArray() : file.read(std::min(limit, size) + 1);
    file.close();
    if (size > limit || data.size() > limit)
    {
        data.clear();
        problem = QStringLiteral("the file is larger than %1 bytes").arg(limit);
        return JsonFileState::NotAnObject;
    }
    return JsonFileState::Object;
}

//! Why JSON text did not parse, in words a user can act on: the file's
//! encoding when it is not UTF-8 (a UTF-16 or Latin-1 file saved by another
//! editor), else the parser's error and where it stopped.
inline QString TextProblem(const QByteArray& data, const QJsonParseError& error)
{
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")
        || (data.size() >= 2 && (data.at(0) == '\0' || data.at(1) == '\0')))
    {
        return QStringLiteral("the file is UTF-16 text, not UTF-8");
    }
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(data.constData(), data.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
    {
        return QStringLiteral("the file is not UTF-8 text (Latin-1 or another encoding?)");
    }
    return QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset);
}

//! The object of JSON text. A byte-order mark is skipped (Qt's parser does
//! not take one). For NotAnObject, problem says why.
inline JsonFileState ParseJsonObject(QByteArray data, QJsonObject& object, QString& problem)
{
    if (data.startsWith("\xEF\xBB\xBF"))
    {
        data.remove(0, 3);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || ! document.isObject())
    {
        problem = error.error != QJsonParseError::NoError ? TextProblem(data, error) : QStringLiteral("not an object");
        return JsonFileState::NotAnObject;
    }
    object = document.object();
    return JsonFileState::Object;
}

/*!
 * Reads the object of the file at path (see ReadRegularFile for the files
 * refused). For NotAnObject, problem says why. \p bytes, when given, gets
 * the file's bytes as read (empty when it could not be read).
 */
inline JsonFileState ReadJsonObjectFile(const QString& path, QJsonObject& object, QString& problem,
                                        QByteArray* bytes = nullptr)
{
    QByteArray data;
    const JsonFileState state = ReadRegularFile(path, data, problem);
    if (bytes != nullptr)
    {
        *bytes = data;
    }
    if (state != JsonFileState::Object)
    {
        return state;
    }
    return ParseJsonObject(data, object, problem);
}

} // namespace Kyt
