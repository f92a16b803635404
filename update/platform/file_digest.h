// SHA-256 digests of programs, and the optional local list of trusted digests
// that an administrator may install beside the tool as an extra check on the
// programs the library starts.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Kyt::Platform
{

//! Lower-case hex SHA-256 of the file; empty when it cannot be read.
QByteArray Sha256OfFile(const QString& path);

//! True when the trusted list (UpdateSettings::trustedDigestFile) exists.
bool TrustedListInstalled();

//! Every digest that the trusted list gives for any of the names, lower-case
//! hex; empty when the list or the entries are missing.
QList<QByteArray> TrustedSha256(const QStringList& names);

//! How a file stands against the trusted list.
enum class ListedDigest
{
    //! No list is installed, or it names no file of this name.
    NotListed,
    //! The list names the file and its digest is the file's.
    Agrees,
    //! The list names the file with another digest (or the file cannot be read).
    Differs,
};
//! The file is looked up by every name it goes by: its own file name, its
//! path as given and absolute, and the further names given (the name it was
//! published under). Any entry for one of them that gives another digest
//! makes it Differs.
ListedDigest CheckTrustedList(const QString& path, const QStringList& otherNames = {});

} // namespace Kyt::Platform
