// UpdateSettings: setter values first, then the environment, then defaults.
#include "upkeeper/update_settings.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include <optional>

namespace Kyt
{

namespace
{

// An empty optional means that no setter has run, so a value handed to a setter counts even when
// it is 0 or an empty string. The lock is not recursive, so code holding it must not call another
// getter or setter.
struct Values
{
    QMutex lock;
    std::optional<QString> commonFolder;
    std::optional<QUrl> server;
    std::optional<QString> digests;
    std::optional<int> stallTimeout;
    std::optional<int> minimumRate;
    std::optional<int> rateWindow;
};

// A function-local static is built on the first call, and C++11 makes that thread-safe, so no
// initialisation order between source files matters.
Values& values()
{
    static Values held;
    return held;
}

// The maker's update server; plain HTTP on port 8880.
constexpr const char* DefaultUpdateServer = "http://update.velmora3d.com:8880";

// Long enough for a slow line, short enough that nobody waits on a dead one.
constexpr int DefaultStallTimeoutMs = 30000;

// A line too slow for this would take hours over a setup program; the stall
// timer alone cannot see it when every byte comes just in time.
constexpr int DefaultMinimumRate = 1024;
constexpr int DefaultRateWindowMs = 30000;

// Unset, non-numeric, zero and negative variables end at the fallback: "abc" leaves ok false, and
// "-5" fails the test for value > 0.
int positiveFromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

// The answer is worked out anew on each call, so an environment change shows at the next call
// while no setter value is held. A variable that is set but empty still counts as set and yields
// an empty string, not the platform default.
QString UpdateSettings::commonAppDataFolder()
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    if (v.commonFolder)
    {
        return *v.commonFolder;
    }
    if (qEnvironmentVariableIsSet("UPKEEPER_COMMON_APPDATA"))
    {
        return qEnvironmentVariable("UPKEEPER_COMMON_APPDATA");
    }
#if defined(Q_OS_WIN)
    return qEnvironmentVariable("ProgramData");
#else
    return QStringLiteral("/var/lib");
#endif
}

void UpdateSettings::setCommonAppDataFolder(const QString& folder)
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    v.commonFolder = folder;
}

// The environment text goes straight into QUrl. If it gives no host, IsUpdateServerUrl returns
// false for every address.
QUrl UpdateSettings::updateServer()
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    if (v.server)
    {
        return *v.server;
    }
    if (qEnvironmentVariableIsSet("UPKEEPER_UPDATE_SERVER"))
    {
        return QUrl(qEnvironmentVariable("UPKEEPER_UPDATE_SERVER"));
    }
    return QUrl(QString::fromLatin1(DefaultUpdateServer));
}

void UpdateSettings::setUpdateServer(const QUrl& server)
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    v.server = server;
}

QString UpdateSettings::trustedDigestFile()
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    if (v.digests)
    {
        return *v.digests;
    }
    if (qEnvironmentVariableIsSet("UPKEEPER_TRUSTED_DIGESTS"))
    {
        return qEnvironmentVariable("UPKEEPER_TRUSTED_DIGESTS");
    }
    // applicationDirPath needs a QCoreApplication, so this default is usable only once the
    // application object exists.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/update-digests.sha256");
}

void UpdateSettings::setTrustedDigestFile(const QString& path)
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    v.digests = path;
}

int UpdateSettings::stallTimeoutMs()
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    if (v.stallTimeout)
    {
        // A setter value is returned as it is; the test for a positive number covers only the
        // environment value.
        return *v.stallTimeout;
    }
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("UPKEEPER_STALL_TIMEOUT_MS", &ok);
    return ok && fromEnvironment > 0 ? fromEnvironment : DefaultStallTimeoutMs;
}

void UpdateSettings::setStallTimeoutMs(int milliseconds)
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    v.stallTimeout = milliseconds;
}

int UpdateSettings::minimumRateBytesPerSecond()
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    return v.minimumRate ? *v.minimumRate : positiveFromEnvironment("UPKEEPER_MIN_RATE", DefaultMinimumRate);
}

int UpdateSettings::rateWindowMs()
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    return v.rateWindow ? *v.rateWindow : positiveFromEnvironment("UPKEEPER_RATE_WINDOW_MS", DefaultRateWindowMs);
}

void UpdateSettings::setMinimumRate(int bytesPerSecond, int windowMs)
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    v.minimumRate = bytesPerSecond;
    v.rateWindow = windowMs;
}

// Drops the setter values only, so later calls fall back to the environment and then to the
// defaults.
void UpdateSettings::reset()
{
    Values& v = values();
    QMutexLocker locker(&v.lock);
    v.minimumRate.reset();
    v.rateWindow.reset();
    v.commonFolder.reset();
    v.server.reset();
    v.digests.reset();
    v.stallTimeout.reset();
}

// The host decides, compared without regard to case, and either web scheme will do; the configured
// port and path play no part. updateServer takes the lock itself, so call this without holding it.
bool IsUpdateServerUrl(const QUrl& url)
{
    if (! url.isValid() || url.host().isEmpty())
    {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    {
        return false;
    }
    const QString host = UpdateSettings::updateServer().host();
    return ! host.isEmpty() && url.host().compare(host, Qt::CaseInsensitive) == 0;
}

} // namespace Kyt
