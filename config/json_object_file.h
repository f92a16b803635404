// Reading the configuration library's JSON files: set files, the folder
// index and definition files all hold one JSON object.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

namespace Kyt
{

enum class JsonFileState
{
    CannotOpen, //!< missing or unreadable
    NotAnObject, //!< truncated, unparsable, or JSON that is not an object
    Object,
};

/*!
 * Reads the object of the file at path. A byte-order mark is skipped (Qt's
 * parser does not take one). For NotAnObject, problem says why.
 */
inline JsonFileState ReadJsonObjectFile(const QString& path, QJsonObject& object, QString& problem)
{
    QFile file(path);
    if (! file.open(QIODevice::ReadOnly))
    {
        return JsonFileState::CannotOpen;
    }
    QByteArray data = file.readAll();
    file.close();
    if (data.startsWith("\xEF\xBB\xBF"))
    {
        data.remove(0, 3);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || ! document.isObject())
    {
        problem = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
        return JsonFileState::NotAnObject;
    }
    object = document.object();
    return JsonFileState::Object;
}

} // namespace Kyt
