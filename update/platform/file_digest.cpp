#include "platform/file_digest.h"

#include "upkeeper/update_settings.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Kyt::Platform
{

QByteArray Sha256OfFile(const QString& path)
{
    QFile file(path);
    if (! file.open(QIODevice::ReadOnly))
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

QByteArray TrustedSha256(const QString& fileName)
{
    QFile list(UpdateSettings::trustedDigestFile());
    if (! list.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        return QByteArray();
    }
    // sha256sum's form: the digest, a space, a space or "*" (binary mode), the name.
    static const QRegularExpression line(QStringLiteral("^([0-9A-Fa-f]{64}) [ *](.+)$"));
    while (! list.atEnd())
    {
        const QString text = QString::fromUtf8(list.readLine()).trimmed();
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch() && match.captured(2) == fileName)
        {
            return match.captured(1).toLower().toLatin1();
        }
    }
    return QByteArray();
}

bool TrustedListInstalled()
{
    return QFileInfo(UpdateSettings::trustedDigestFile()).isFile();
}

ListedDigest CheckTrustedList(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const QByteArray expected = TrustedSha256(name);
    if (expected.isEmpty())
    {
        return ListedDigest::NotListed;
    }
    const QByteArray actual = Sha256OfFile(path);
    if (actual != expected)
    {
        qCritical() << "Kyt::Platform::CheckTrustedList: digest of" << path << "is" << actual << "not the trusted"
                    << expected << "listed in" << UpdateSettings::trustedDigestFile();
        return ListedDigest::Differs;
    }
    return ListedDigest::Agrees;
}

} // namespace Kyt::Platform
