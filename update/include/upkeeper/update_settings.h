// The update library's settings: where the common application-data folder is,
// which server the update descriptions come from, where an optional local list
// of trusted SHA-256 digests lies, and how long a transfer may stall. Each has a setter
// and an environment variable (read when no setter ran), so that a deployment
// and the tests can point it elsewhere.
#pragma once

#include "upkeeper/export.h"

#include <QString>
#include <QUrl>

namespace Kyt
{

class UPKEEPER_EXPORT UpdateSettings
{
public:
    //! The all-users application-data folder below which "VELMORATOOL" lives.
    //! UPKEEPER_COMMON_APPDATA, else the platform's folder ("ProgramData" on
    //! Windows, "/var/lib" elsewhere).
    static QString commonAppDataFolder();
    static void setCommonAppDataFolder(const QString& folder);

    //! Scheme, host and port of the update server. UPKEEPER_UPDATE_SERVER,
    //! else the maker's server on plain HTTP port 8880.
    static QUrl updateServer();
    static void setUpdateServer(const QUrl& server);

    //! An optional file in the form sha256sum writes ("<hex digest>  <file
    //! name>"), an extra check beside the digests of the update description:
    //! where it is installed it must vouch for the uninstaller, and a setup
    //! program it names must match it. UPKEEPER_TRUSTED_DIGESTS, else
    //! "update-digests.sha256" beside the running program (the install folder,
    //! which only an administrator can change).
    static QString trustedDigestFile();
    static void setTrustedDigestFile(const QString& path);

    //! How long a transfer may go without receiving anything before it fails,
    //! in milliseconds. UPKEEPER_STALL_TIMEOUT_MS, else 30 s.
    static int stallTimeoutMs();
    static void setStallTimeoutMs(int milliseconds);

    //! The slowest a transfer may go: fewer than bytesPerSecond on average over
    //! any window of windowMs (counted from the start of the transfer) fails
    //! it, however regularly the bytes come. UPKEEPER_MIN_RATE (bytes per
    //! second) and UPKEEPER_RATE_WINDOW_MS, else 1024 bytes/s over 30 s.
    static int minimumRateBytesPerSecond();
    static int rateWindowMs();
    static void setMinimumRate(int bytesPerSecond, int windowMs);

    //! Forgets every setter call, so the environment and defaults apply again.
    static void reset();
};

//! True for an http or https address on the configured update server's host:
//! the only addresses the library downloads from.
UPKEEPER_EXPORT bool IsUpdateServerUrl(const QUrl& url);

} // namespace Kyt
