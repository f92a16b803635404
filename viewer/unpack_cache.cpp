#include "unpack_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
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
    QDir(cache_ + name_).removeRecursively();
    lock_.reset();
    name_.clear();
}

void UnpackCache::RemoveLeftovers(const QString& cache)
{
    QDir dir(cache);
    if (cache.isEmpty() || !dir.exists()) return;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith(kOwnPrefix)) {
            // A viewer's folder or its lock: both go when the viewer no longer
            // runs (the lock is then stale and can be taken).
            const QString base = name.endsWith(kLockSuffix) ? name.chopped(kLockSuffix.size()) : name;
            QLockFile lock(dir.filePath(base + kLockSuffix));
            lock.setStaleLockTime(0);
            if (!lock.tryLock(0)) continue;
            QDir(dir.filePath(base)).removeRecursively();
            lock.unlock();
        } else if (entry.isDir() && !entry.isSymLink()) {
            // Older viewers unpacked into folders directly in the cache.
            QDir(entry.absoluteFilePath()).removeRecursively();
        } else {
            QFile::remove(entry.absoluteFilePath());
        }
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
