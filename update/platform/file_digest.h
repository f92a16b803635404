// SHA-256 digests of programs, and the optional local list of trusted digests
// that an administrator may install beside the tool as an extra check on the
// programs the library starts.
#pragma once

#include <QByteArray>
#include <QString>

namespace Kyt::Platform
{

//! Lower-case hex SHA-256 of the file; empty when it cannot be read.
QByteArray Sha256OfFile(const QString& path);

//! True when the trusted list (UpdateSettings::trustedDigestFile) exists.
bool TrustedListInstalled();

//! The digest that the trusted list gives for a file name, lower-case hex;
//! empty when the list or the entry is missing.
QByteArray TrustedSha256(const QString& fileName);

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
ListedDigest CheckTrustedList(const QString& path);

} // namespace Kyt::Platform
