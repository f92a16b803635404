// SHA-256 digests of programs and the trusted list they are checked against
// before the library starts them.
#pragma once

#include <QByteArray>
#include <QString>

namespace Kyt::Platform
{

//! Lower-case hex SHA-256 of the file; empty when it cannot be read.
QByteArray Sha256OfFile(const QString& path);

//! The digest that the trusted list (UpdateSettings::trustedDigestFile) gives
//! for a file name, lower-case hex; empty when the list or the entry is missing.
QByteArray TrustedSha256(const QString& fileName);

//! True only when the program's digest equals the trusted one for its file name.
bool IsTrustedProgram(const QString& path);

} // namespace Kyt::Platform
