// A product's world for tests: a private common application-data folder with
// the installed suite's version.ini, the test uninstaller at the path that
// names, the trusted digest list, the loopback update server publishing an
// update description, release notes and the test setup program, and the
// environment that points the library (and any program started from the
// test) at all of it.
#pragma once

#include "update_server.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace Kyt::Testing
{

class UpdateFixture
{
public:
    //! Starts the server and sets the environment; the product is installed at installedVersion.
    explicit UpdateFixture(const QString& installedVersion = QStringLiteral("1.9.0"));
    ~UpdateFixture();

    UpdateServer server;

    QString root() const { return folder.path(); }
    QString commonFolder() const;
    //! <common>/VELMORATOOL/VELMORA LUX
    QString toolDir() const;
    QString statusDir() const { return toolDir() + QStringLiteral("/Status"); }
    QString downloadDir() const { return toolDir() + QStringLiteral("/Download"); }
    //! The per-user folder the descriptions and release notes go to.
    QString userDownloadDir() const;
    QString uninstallerPath() const;
    QString mainProgramPath() const;
    //! The per-user data folder (what the backup copies).
    QString userDataDir() const;
    QString trustedDigestFile() const;

    void writeVersionIni(const QString& text);
    //! Adds "<sha256>  name" for these bytes to the trusted list.
    void trust(const QString& name, const QByteArray& bytes);

    static QByteArray setupProgram();
    static QByteArray uninstallerProgram();
    //! The release notes of the test data, links pointing at the server's host.
    QByteArray releaseNotes() const;

    //! An update description offering version, its setup program at setupUrl
    //! with that SHA-256 (hex) and size (both left out when empty) and release
    //! notes at the given "<lang>:<url>;…" text.
    static QByteArray description(const QString& version, const QString& setupUrl, const QString& meta,
                                  const QByteArray& sha256 = QByteArray(), const QByteArray& size = QByteArray());
    //! The description's "sha256" and "size" of these bytes.
    static QByteArray sha256Of(const QByteArray& bytes);

    //! What the published description says of the setup program.
    enum class Published
    {
        //! Its true SHA-256 and size.
        Digest,
        //! Neither: a description of the kind older servers write.
        NoDigest,
        //! The SHA-256 and size of other bytes: the served program is not the published one.
        WrongDigest,
    };
    //! Publishes version on the server: description, release notes (en_US),
    //! setup program.
    void publish(const QString& version, Published published = Published::Digest);
    //! The server path of a published version's setup program.
    static QString setupPath(const QString& version);

    //! Lines the test uninstaller and setup program wrote when they ran.
    QStringList scriptLog() const;

private:
    QTemporaryDir folder;
};

//! Runs the event loop until done() or timeoutMs passed; done()'s last value.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 15000);

} // namespace Kyt::Testing
