/*
 * Hashes files and compares them with an optional list of digests. CheckTrustedList gathers the
 * names a file goes by, TrustedSha256 collects the digests listed under them, and the file is
 * hashed only if there is at least one. The list is read again on each lookup, so a changed list
 * counts at once.
 */
#include "platform/file_digest.h"

#include "upkeeper/update_files.h"
#include "upkeeper/update_settings.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace Kyt::Platform
{

QByteArray Sha256OfFile(const QString& path)
{
    QFile file(path);
    // A program path may name a pipe or a device, which would never end.
    if (! OpenRegularFile(file))
    {
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (! hash.addData(&file))
    {
        return QByteArray();
    }
    return hash.result().toHex();
}

QList<QByteArray> TrustedSha256(const QStringList& names)
{
    QFile list(UpdateSettings::trustedDigestFile());
    QList<QByteArray> digests;
    if (! OpenRegularFile(list))
    {
        return digests;
    }
    // sha256sum's form: the digest, a space, a space or "*" (binary mode), the
    // name; a line that starts with "\" has "\\" and "\n" escapes in its name.
    static const QRegularExpression line(QStringLiteral("^(\\\\?)([0-9A-Fa-f]{64}) [ *](.+)$"));
    // Tested before each line is read, so the last line may run past this limit.
    constexpr qint64 MaxListBytes = 1 << 20;
    qint64 read = 0;
    while (! list.atEnd() && read < MaxListBytes)
    {
        const QByteArray raw = list.readLine(4096);
        read += raw.size();
        const QString text = QString::fromUtf8(raw).trimmed();
        const QRegularExpressionMatch match = line.match(text);
        if (! match.hasMatch())
        {
            continue;
        }
        QString name = match.captured(3);
        if (! match.captured(1).isEmpty())
        {
            QString plain;
            for (int i = 0; i < name.size(); ++i)
            {
                // The character after a backslash is taken as it stands, except that n becomes a
                // line feed: a\\b turns into a\b. A lone backslash at the end stays.
                if (name.at(i) == QLatin1Char('\\') && i + 1 < name.size())
                {
                    ++i;
                    plain += name.at(i) == QLatin1Char('n') ? QLatin1Char('\n') : name.at(i);
                }
                else
                {
                    plain += name.at(i);
                }
            }
            name = plain;
        }
        // sha256sum prints the name as it was given, often with the folder
        // the file lay in: the listed file's own name counts too.
        const QString own = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
        // For "build/setup.exe" own is "setup.exe"; without a separator both searches give -1, and
        // mid(0) keeps the whole name.
        if (names.contains(name) || names.contains(own))
        {
            // Lower case matches what toHex gives in Sha256OfFile; the two are later compared byte
            // by byte.
            digests.append(match.captured(2).toLower().toLatin1());
        }
    }
    return digests;
}

bool TrustedListInstalled()
{
    return QFileInfo(UpdateSettings::trustedDigestFile()).isFile();
}

ListedDigest CheckTrustedList(const QString& path, const QStringList& otherNames)
{
    const QFileInfo file(path);
    QStringList names{file.fileName(), path, QDir::toNativeSeparators(path), file.absoluteFilePath(),
                      QDir::toNativeSeparators(file.absoluteFilePath())};
    for (const QString& other : otherNames)
    {
        // An entry that ends in a slash has an empty own name, which an empty name here would
        // match.
        if (! other.isEmpty())
        {
            names.append(other);
        }
    }
    names.removeDuplicates();
    const QList<QByteArray> listed = TrustedSha256(names);
    if (listed.isEmpty())
    {
        return ListedDigest::NotListed;
    }
    const QByteArray actual = Sha256OfFile(path);
    for (const QByteArray& expected : listed)
    {
        // One mismatch decides, so two different digests listed under the file's names give
        // Differs whatever it contains. An unreadable file has an empty digest, which equals no
        // 64-digit entry.
        if (actual != expected)
        {
            qCritical() << "Kyt::Platform::CheckTrustedList: digest of" << path << "is" << actual << "not the trusted"
                        << expected << "listed in" << UpdateSettings::trustedDigestFile() << "under one of" << names;
            return ListedDigest::Differs;
        }
    }
    return ListedDigest::Agrees;
}

} // namespace Kyt::Platform
