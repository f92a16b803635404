// The files of a product's tool folder and the helpers that read and write
// them: the folder rule, JSON text, the packer, and the checks that version
// texts pass before they become file names or are compared.
#pragma once

#include "upkeeper/export.h"

#include <QFile>
#include <QJsonObject>
#include <QString>

namespace Kyt
{

//! <common application-data folder>/VELMORATOOL/<product>/<subFolder>, created
//! with its missing parents. False (path untouched) when the folder cannot be
//! provided, also when the common folder is unknown or a name would leave it.
UPKEEPER_EXPORT bool GetToolDir(const QString& product, const QString& subFolder, QString& path);

//! The tool folder's path without creating anything; empty when unknown.
UPKEEPER_EXPORT QString ToolDirPath(const QString& product, const QString& subFolder);

//! The per-user download folder's name: the account name of the running
//! user as the operating system gives it, reduced to a safe file name.
UPKEEPER_EXPORT QString UserFolderName();

UPKEEPER_EXPORT QString JsonToText(const QJsonObject& object);

//! 0 and the object when the text is a JSON object; 1 otherwise.
UPKEEPER_EXPORT int TextToJson(const QString& text, QJsonObject& object);

//! Writes the object as indented UTF-8 JSON; false when the file cannot be
//! written completely (a partial file is removed).
UPKEEPER_EXPORT bool WriteJsonFile(const QString& path, const QJsonObject& object);

//! Packs the contents of a folder into a gzip-compressed tar archive and waits
//! for the packer; false when the packer is missing or does not succeed
//! (failure, when given, then says why). Links are archived as links.
UPKEEPER_EXPORT bool PackDirectory(const QString& archive, const QString& folder, QString* failure = nullptr);

//! Why the folder at path cannot be created: the nearest existing folder on
//! its way is not a folder or cannot be written to, or else a general reason.
UPKEEPER_EXPORT QString FolderProblem(const QString& path);

//! Opens an existing file for reading only when it is a regular file (a link
//! is followed), never waiting on a pipe or a device on the way; false, with
//! the reason in the file's error string, otherwise.
UPKEEPER_EXPORT bool OpenRegularFile(QFile& file, QIODevice::OpenMode mode = QIODevice::ReadOnly);

//! The longest version text that may name a file: "<version>.exe_tmp" then
//! stays well inside any file system's limit on a name.
inline constexpr int MaxVersionLength = 64;

//! A version text that may become part of a file name: one to
//! MaxVersionLength of [0-9A-Za-z._-], and no "..".
UPKEEPER_EXPORT bool IsSafeVersionText(const QString& version);

//! Compares two version texts segment by segment at ".": digits compare as
//! numbers ("1.10" after "1.9"), anything after a segment's digits as text, a
//! missing segment as 0; an empty version is older than any other. Text after
//! the first "-" is a pre-release: older than the same version without one
//! ("1.0.0-rc1" before "1.0.0"), and compared by the same rule with another.
//! Negative, 0 or positive like strcmp.
UPKEEPER_EXPORT int CompareVersions(const QString& a, const QString& b);

} // namespace Kyt
