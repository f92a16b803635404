#include "unpack_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

namespace Kyt {

namespace {

const QLatin1String kOwnPrefix("viewer-");
const QLatin1String kLockSuffix(".lock");

} // namespace

UnpackCache::UnpackCache(const QString& cache) : cache_(QDir(cache).absolutePath() + QLatin1Char('/')) {}

UnpackCache::~UnpackCache()
{
    // The folder stays for a later start to remove when it was not removed
    // already; the lock goes with this object.
    lock_.reset();
}

QString UnpackCache::Folder()
{
    if (!lock_) {
        if (!QDir().mkpath(cache_)) return QString();
        // The lock is taken before the folder exists, so another viewer
        // looking for leftovers never finds the folder unlocked.
        for (int attempt = 0; attempt < 8 && !lock_; ++attempt) {
            const QString name = kOwnPrefix + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
                                 QString::number(QRandomGenerator::global()->generate(), 16);
            auto lock = std::make_unique<QLockFile>(cache_ + name + kLockSuffix);
            lock->setStaleLockTime(0);
            if (!QFileInfo::exists(cache_ + name) && lock->tryLock(0)) {
                name_ = name;
                lock_ = std::move(lock);
            }
        }
        if (!lock_) return QString();
    }
    const QString folder = cache_ + name_;
    if (!QDir().mkpath(folder)) return QString();
    return folder + QLatin1Char('/');
}

void UnpackCache::Remove()
{
    if (name_.isEmpty()) return;
    RemoveOwnFolder(cache_ + name_);
    lock_.reset();
    name_.clear();
}

bool UnpackCache::IsOwnName(const QString& name)
{
    // "viewer-<process id>-<hex>", as Folder() names them, and the older
    // "unpack-XXXXXX" folders; nothing a user would call a folder of his own.
    static const QRegularExpression own(QStringLiteral("^(viewer-[0-9]+-[0-9a-f]+|unpack-[A-Za-z0-9]{6})$"));
    return own.match(name).hasMatch();
}

bool UnpackCache::IsPlainMark(const QString& path)
{
    // A mark is a few bytes in a plain file, or not there yet. Anything else
    // is not a viewer's: the lock would read a FIFO waiting for a writer that
    // never comes, or a link to a device without end.
    constexpr qint64 kMaxMarkBytes = 4096;
    const QFileInfo mark(path);
    if (mark.isSymLink()) return false;
    return !mark.exists() || (mark.isFile() && mark.size() <= kMaxMarkBytes);
}

bool UnpackCache::RemoveOwnFolder(const QString& path)
{
    // Only a real folder: removing through a link would empty whatever it
    // points to, and the viewer never makes links.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir()) return false;
    return QDir(path).removeRecursively();
}

void UnpackCache::RemoveLeftovers(const QString& cache)
{
    QDir dir(cache);
    if (cache.isEmpty() || !dir.exists()) return;
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Whatever else lies in the cache (a user's notes, a link) is not
        // the viewer's and stays.
        if (entry.isSymLink() || !IsOwnName(name)) continue;
        if (name.startsWith(kOwnPrefix)) {
            // A viewer's folder goes when its viewer no longer runs (its lock
            // is then stale and can be taken), and the lock with it.
            if (!IsPlainMark(dir.filePath(name + kLockSuffix))) continue;
            QLockFile lock(dir.filePath(name + kLockSuffix));
            lock.setStaleLockTime(0);
            if (!lock.tryLock(0)) continue;
            RemoveOwnFolder(entry.absoluteFilePath());
            lock.unlock();
        } else {
            // Older viewers unpacked into folders directly in the cache.
            RemoveOwnFolder(entry.absoluteFilePath());
        }
    }
    // Marks whose folder is gone (a viewer killed between taking its mark
    // and making its folder).
    const QStringList locks = dir.entryList({kOwnPrefix + QStringLiteral("*") + kLockSuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : locks) {
        const QString base = name.chopped(kLockSuffix.size());
        if (!IsOwnName(base) || QFileInfo(dir.filePath(base)).exists() || !IsPlainMark(dir.filePath(name))) {
            continue;
        }
        QLockFile lock(dir.filePath(name));
        lock.setStaleLockTime(0);
        if (lock.tryLock(0)) lock.unlock();
    }
}

QString UnpackCache::FixedPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/Cache/");
}

UnpackCache& UnpackCache::OfThisProcess()
{
    // Made on first use on the GUI thread; lives to the end of the process,
    // when its lock goes.
    static UnpackCache folder(FixedPath());
    return folder;
}

} // namespace Kyt
