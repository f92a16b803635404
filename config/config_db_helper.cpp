// The database folder form: index, set files and the user repository.
#include "profilery/config_db_helper.h"

#include "json_object_file.h"
#include "log_text.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QThread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using Kyt::ShownInLog;

const QString kIndex = QStringLiteral("/meta.json");
//! The lock file a save holds in the folder, beside the index.
const QString kLockName = QStringLiteral("meta.json.lock");

//! Longest name, in UTF-8 bytes, written as it is: with ".json" and the
//! seven characters of a temporary file's suffix it stays within the 255
//! bytes a file name may have. Longer names are shortened with a digest.
constexpr int kMaxPlainBytes = 240;
//! Bytes of a long name kept before its digest.
constexpr int kShortenedPrefixBytes = 160;
//! How long a save waits for another save of the same folder to end.
constexpr int kLockWaitMs = 60000;
//! How old a lock file that names no process must be before it counts as
//! left behind: QLockFile writes its content just after making the file.
constexpr qint64 kUnreadableLockMs = 5000;
//! How old a temporary file of a set must be before a save removes it as
//! left by a save that was killed (a running write renames it within seconds).
constexpr qint64 kStaleTemporaryMs = 10 * 60 * 1000;

QString percent(ushort code)
{
    return QStringLiteral("%%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

//! Whether Windows takes the name for a device: the part before the first
//! dot, without trailing spaces, is one of the reserved device names.
bool IsDeviceName(const QString& name)
{
    QString base = name.section(QLatin1Char('.'), 0, 0);
    while (base.endsWith(QLatin1Char(' ')))
    {
        base.chop(1);
    }
    base = base.toUpper();
    static const QStringList devices = { QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                         QStringLiteral("NUL"), QStringLiteral("CONIN$"),
                                         QStringLiteral("CONOUT$") };
    if (devices.contains(base))
    {
        return true;
    }
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
    {
        const QChar digit = base.at(3);
        return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0xB9)
            || digit == QChar(0xB2) || digit == QChar(0xB3);
    }
    return false;
}

/*!
 * One name as a single plain path component that every file system the
 * suite runs on keeps as it is: "%", "/", "\", ":", the characters Windows
 * refuses (<>"|?*), control characters, the "." of a name that is only dots
 * and the first letter of a Windows device name are written as %XX. A
 * folder name that is the lock file's name is encoded as well.
 */
QString PlainComponent(const QString& name, bool folder)
{
    static const QString refused = QStringLiteral("%/\\:<>\"|?*");
    QString encoded;
    encoded.reserve(name.size());
    for (int i = 0; i < name.size(); ++i)
    {
        const QChar c = name.at(i);
        const ushort code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
        {
            encoded += c;
            encoded += name.at(++i);
        }
        else if (c.isSurrogate())
        {
            // A surrogate without its pair has no UTF-8 form: the file system
            // would get "?" for every one of them, one file for many names.
            encoded += percent(code);
        }
        else if (code < 0x20 || code == 0x7f || refused.contains(c))
        {
            encoded += percent(code);
        }
        else
        {
            encoded += c;
        }
    }
    if (! encoded.isEmpty() && encoded.count(QLatin1Char('.')) == encoded.size())
    {
        encoded.replace(QLatin1Char('.'), percent('.'));
    }
    else if (IsDeviceName(encoded) || (folder && encoded.compare(kLockName, Qt::CaseInsensitive) == 0))
    {
        encoded = percent(encoded.at(0).unicode()) + encoded.mid(1);
    }
    return encoded;
}

/*!
 * The start of an encoded name followed by "%~" and a digest of \p what. A
 * plain encoded name never holds "%~" (its "%" always starts %XX), so such a
 * name never equals a plain one, and the digest keeps shortened names apart.
 */
QString DigestComponent(const QString& encoded, const QString& what)
{
    QString prefix;
    int bytes = 0;
    for (int i = 0; i < encoded.size();)
    {
        // A %XX and a surrogate pair are kept or cut whole.
        int length = 1;
        if (encoded.at(i) == QLatin1Char('%'))
        {
            length = 3;
        }
        else if (encoded.at(i).isHighSurrogate() && i + 1 < encoded.size())
        {
            length = 2;
        }
        const QString part = encoded.mid(i, length);
        bytes += part.toUtf8().size();
        if (bytes > kShortenedPrefixBytes)
        {
            break;
        }
        prefix += part;
        i += length;
    }
    const QByteArray digest = QCryptographicHash::hash(what.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return prefix + QStringLiteral("%~") + QString::fromLatin1(digest);
}

//! The component of a name: plain, or shortened with a digest when too long.
QString EncodeComponent(const QString& name, bool folder)
{
    const QString encoded = PlainComponent(name, folder);
    if (encoded.toUtf8().size() <= kMaxPlainBytes)
    {
        return encoded;
    }
    return DigestComponent(encoded, name);
}

//! A path as a case-insensitive file system compares it: the bytes the file
//! system gets, so that names it cannot tell apart compare equal.
QByteArray Folded(const QString& path)
{
    return QDir::cleanPath(path).normalized(QString::NormalizationForm_C).toCaseFolded().toUtf8();
}

//! The digest of a set file's text, as a save renders it or a load reads it
//! (a byte-order mark and CR LF line ends do not count). It tells a file
//! that another process rewrote from the one read, and a set that changed
//! from its file: two hashes of 32 bits and the length, fast enough to take
//! for every file a load reads.
QByteArray Digest(const QByteArray& read)
{
    QByteArray bytes = read;
    if (bytes.startsWith("\xEF\xBB\xBF"))
    {
        bytes.remove(0, 3);
    }
    if (std::memchr(bytes.constData(), '\r', static_cast<size_t>(bytes.size())) != nullptr)
    {
        bytes.replace("\r\n", "\n");
    }
    const uint first = qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), 0x9e3779b9u);
    const uint second = qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), 0x85ebca6bu);
    QByteArray digest;
    digest.reserve(16);
    for (const quint64 part : { static_cast<quint64>(first), static_cast<quint64>(second),
                                static_cast<quint64>(bytes.size()) })
    {
        digest.append(reinterpret_cast<const char*>(&part), sizeof(part));
    }
    return digest;
}

//! A set or an index as its file holds it. U+FFFD is written as "\ufffd":
//! the JSON reader takes a name holding it as it is written out for the same
//! name as one holding an unpaired surrogate, and keeps only one of them.
//! Its bytes stand only inside strings, where the escape means the same.
QByteArray Rendered(const QJsonObject& object)
{
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (text.contains("\xEF\xBF\xBD"))
    {
        text.replace("\xEF\xBF\xBD", "\\ufffd");
    }
    return text;
}

/*!
 * folder + relative, when the relative path names a file inside the folder
 * (compared after "." and ".." are resolved); empty otherwise.
 */
QString PathUnder(const QString& folder, const QString& relative)
{
    if (relative.contains(QChar(0)) || relative.contains(QLatin1Char('\\')))
    {
        return QString();
    }
    const QString root = QDir::cleanPath(folder);
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (! path.startsWith(prefix) || path.size() == prefix.size())
    {
        return QString();
    }
    return path;
}

//! Runs body(i) for every i below count on up to eight threads, the caller's included.
template<class Body>
void ParallelFor(size_t count, const Body& body)
{
    std::atomic<size_t> next{ 0 };
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++)
        {
            body(i);
        }
    };
    const size_t threads =
        std::min<size_t>({ std::max(1u, std::thread::hardware_concurrency()), 8, count / 16 + 1 });
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t)
    {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers)
    {
        worker.join();
    }
}

/*!
 * Why a file at path (folder + a relative path) must not be read or written
 * through, empty when it may: a folder on the way below the database folder
 * is a link (a category folder linked to another category would give one
 * set another's content; one linked out would put the database's files
 * elsewhere), or the file is a link out of the folder or to nothing.
 */
QString LinkProblem(const QString& folder, const QString& path)
{
    const QString root = QDir::cleanPath(folder);
    if (root.startsWith(QLatin1Char(':')))
    {
        return QString(); // the built-in resource holds no links
    }
    if (! path.startsWith(root + QLatin1Char('/')))
    {
        return QStringLiteral("it is not inside the database folder");
    }
    const QStringList parts = path.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = root;
    for (int i = 0; i < parts.size(); ++i)
    {
        current += QLatin1Char('/') + parts.at(i);
        const QFileInfo info(current);
        if (! info.isSymLink())
        {
            continue;
        }
        if (i + 1 < parts.size())
        {
            return QStringLiteral("the folder %1 is a link").arg(ShownInLog(current));
        }
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        const QString target = info.canonicalFilePath(); // empty for a link to nothing
        if (target.isEmpty() || canonicalRoot.isEmpty() || ! target.startsWith(canonicalRoot + QLatin1Char('/')))
        {
            return QStringLiteral("it is a link out of the database folder");
        }
    }
    return QString();
}

//! One set file of an index as read: its path (empty when it would leave the
//! folder), whether it could be opened, and its object when it parsed as one.
struct LoadedFile
{
    QString category;
    QString key;
    QString relative;
    QString path;
    QString refused; //!< why the path is not read (a link), empty otherwise
    bool opened = false;
    bool parsed = false;
    QString error;
    std::shared_ptr<Kyt::ConfigSet> set;
    Kyt::ConfigDb::FileOrigin origin;
};

//! Reads a set's file; with \p origins, also what the save needs to know of it later.
void ReadSetFile(const QString& folder, const std::map<QString, QString>& folders, LoadedFile& entry, bool origins)
{
    if (entry.path.isEmpty())
    {
        return;
    }
    // The folders on the way were checked once for all their files.
    const auto parent = folders.find(entry.path.left(entry.path.lastIndexOf(QLatin1Char('/'))));
    entry.refused = parent != folders.end() && ! parent->second.isEmpty() ? parent->second
        : QFileInfo(entry.path).isSymLink()                             ? LinkProblem(folder, entry.path)
                                                                        : QString();
    if (! entry.refused.isEmpty())
    {
        return;
    }
    QJsonObject object;
    QByteArray bytes;
    const Kyt::JsonFileState state = Kyt::ReadJsonObjectFile(entry.path, object, entry.error, &bytes);
    entry.opened = state != Kyt::JsonFileState::CannotOpen;
    entry.parsed = state == Kyt::JsonFileState::Object;
    if (entry.parsed)
    {
        entry.set = std::make_shared<Kyt::ConfigSet>();
        entry.set->Init(object);
    }
    if (origins)
    {
        entry.origin.relative = entry.relative;
        entry.origin.fileDigest = entry.opened ? Digest(bytes) : QByteArray();
        entry.origin.loaded = entry.parsed;
        if (entry.parsed)
        {
            // A file in another form than a save writes is no change of this
            // database until the set's own form differs from it.
            const QByteArray setDigest = Digest(Rendered(entry.set->toJson()));
            if (setDigest != entry.origin.fileDigest)
            {
                entry.origin.setDigest = setDigest;
            }
        }
    }
}

//! What an existing index in a folder says about the folder.
enum class IndexState
{
    Missing, //!< no index file: a new folder
    Damaged, //!< an index file that is not a JSON object
    Read,
};

/*!
 * Reads folder's index, telling a missing one from a damaged one (a
 * truncated or unparsable file, or JSON that is not an object).
 */
IndexState ReadIndex(const QString& folder, QJsonObject& index, QString& problem)
{
    switch (Kyt::ReadJsonObjectFile(folder + kIndex, index, problem))
    {
    case Kyt::JsonFileState::CannotOpen:
        return QFileInfo::exists(folder + kIndex) ? IndexState::Damaged : IndexState::Missing;
    case Kyt::JsonFileState::NotAnObject:
        return IndexState::Damaged;
    case Kyt::JsonFileState::Object:
        break;
    }
    return IndexState::Read;
}

//! Puts the names of the files just renamed into a folder on disk, so that
//! they are there before an index that lists them.
void SyncFolder(const QString& folder)
{
#ifdef Q_OS_UNIX
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0)
    {
        ::fsync(descriptor);
        ::close(descriptor);
    }
#else
    Q_UNUSED(folder);
#endif
}

/*!
 * Takes the folder's save lock, waiting up to kLockWaitMs for another save.
 * Only a lock whose process has gone is taken over, however long a save
 * lasts. A lock file that names no process (empty, garbage, a folder, a
 * link to nothing) is what a crash or a hand left behind: once it has been
 * there for kUnreadableLockMs it is removed (an empty folder only) and the
 * lock taken.
 */
bool TakeLock(const QString& folder, QLockFile& lock)
{
    lock.setStaleLockTime(0);
    const QString path = folder + QLatin1Char('/') + kLockName;
    QElapsedTimer waited;
    waited.start();
    for (;;)
    {
        const qint64 left = kLockWaitMs - waited.elapsed();
        const int slice = static_cast<int>(std::max<qint64>(0, std::min<qint64>(left, 500)));
        // QLockFile reads what is at the path: a FIFO or a device there (or a
        // link to one) would block it or never end a line, so such a lock is
        // never handed to it.
        const QFileInfo info(path);
        const bool present = info.exists() || info.isSymLink();
        const bool readable = ! present || (info.isFile() && info.exists());
        if (readable)
        {
            if (lock.tryLock(slice))
            {
                return true;
            }
        }
        else
        {
            QThread::msleep(static_cast<unsigned long>(slice));
        }
        if (left <= 0)
        {
            return false;
        }
        qint64 pid = 0;
        QString host;
        QString application;
        if (readable && lock.getLockInfo(&pid, &host, &application))
        {
            continue; // a lock of a live process: waited for
        }
        // The age of the lock file itself (a link's own, not its target's).
        qint64 ageMs = QDateTime::currentMSecsSinceEpoch() - info.lastModified().toMSecsSinceEpoch();
        bool folderLock = info.isDir() && ! info.isSymLink();
#ifdef Q_OS_UNIX
        struct stat status = {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        {
            continue; // gone meanwhile
        }
        ageMs = QDateTime::currentMSecsSinceEpoch() - static_cast<qint64>(status.st_mtime) * 1000;
        folderLock = S_ISDIR(status.st_mode);
#else
        if (! QFileInfo::exists(path) && ! QFileInfo(path).isSymLink())
        {
            continue;
        }
#endif
        if (ageMs < kUnreadableLockMs)
        {
            continue;
        }
        const bool removed = folderLock ? QDir().rmdir(path) : QFile::remove(path);
        if (! removed && ! QFileInfo::exists(path) && ! QFileInfo(path).isSymLink())
        {
            continue; // another save removed it first: the lock is tried again
        }
        qWarning() << "ConfigDbHelper" << "the lock" << ShownInLog(path) << "names no process"
                   << (removed ? "; removed as stale" : "and cannot be removed");
        if (! removed)
        {
            return false;
        }
    }
}

/*!
 * The start of a save or an index refresh: the folder exists (one level is
 * created), \p lock holds it against other saves, its index is not damaged
 * (\p old holds it, empty for a new folder) and is not a link out of it.
 * False, logged, otherwise; nothing is written then.
 */
bool BeginSave(const QString& folder, QLockFile& lock, QJsonObject& old, const char* caller)
{
    if (! QFileInfo(folder).isDir() && ! QDir().mkdir(folder))
    {
        qDebug() << "failed to write to file:" << ShownInLog(folder + kIndex);
        return false;
    }
    if (! TakeLock(folder, lock))
    {
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock.error() == QLockFile::LockFailedError && lock.getLockInfo(&pid, &host, &application)
            && host != QSysInfo::machineHostName())
        {
            // Whether that process still runs cannot be told from here: a
            // lock left by a crash on another computer (or on this one under
            // an earlier name) stays until someone removes it.
            qCritical().noquote() << QStringLiteral("%1 the folder %2 is locked by process %3 on the computer %4 "
                                                    "(lock %5), not saved; if no save runs there, remove %6")
                                         .arg(QLatin1String(caller), ShownInLog(folder), QString::number(pid),
                                              ShownInLog(host), kLockName,
                                              ShownInLog(folder + QLatin1Char('/') + kLockName));
        }
        else if (lock.error() == QLockFile::LockFailedError)
        {
            qCritical() << caller << "the folder" << ShownInLog(folder) << "is being saved by another process (lock"
                        << kLockName << "), not saved";
        }
        else
        {
            qCritical() << caller << "cannot lock the folder" << ShownInLog(folder) << "to save it (lock" << kLockName
                        << "cannot be written), not saved";
        }
        return false;
    }
    QString problem;
    switch (ReadIndex(folder, old, problem))
    {
    case IndexState::Missing:
        old = QJsonObject();
        break;
    case IndexState::Damaged:
        // It is the only list of the folder's sets: a new index would lose the rest of them.
        qCritical() << caller << "the index of" << ShownInLog(folder) << "is damaged (" << problem
                    << "); it is not written over";
        return false;
    case IndexState::Read:
        break;
    }
    if (! LinkProblem(folder, QDir::cleanPath(folder + kIndex)).isEmpty())
    {
        qCritical() << caller << "the index of" << ShownInLog(folder) << "is a link out of the folder; not written";
        return false;
    }
    return true;
}

//! Adds the kept entries to a new index (a category the index lacks is added).
void AddKeptEntries(QJsonObject& index, const QJsonObject& kept)
{
    for (auto category = kept.constBegin(); category != kept.constEnd(); ++category)
    {
        QJsonObject entries = index.value(category.key()).toObject();
        const QJsonObject add = category.value().toObject();
        for (auto key = add.constBegin(); key != add.constEnd(); ++key)
        {
            entries.insert(key.key(), key.value());
        }
        index.insert(category.key(), entries);
    }
}

//! Category → key → path of every entry of an index.
using IndexEntries = std::map<QString, std::map<QString, QString>>;

/*!
 * The entries of an index, as its iteration gives them. A JSON object does
 * not find a name holding an unpaired surrogate among others by the name
 * (its search and its order disagree there), so sets are looked up here.
 */
IndexEntries Listed(const QJsonObject& index)
{
    IndexEntries listed;
    for (auto category = index.constBegin(); category != index.constEnd(); ++category)
    {
        const QJsonObject keys = category.value().toObject();
        std::map<QString, QString>& entries = listed[category.key()];
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key)
        {
            entries.emplace(key.key(), key.value().toString());
        }
    }
    return listed;
}

//! The old index's path of a set, empty when it has none.
QString OldPath(const IndexEntries& old, const QString& category, const QString& key)
{
    const auto entries = old.find(category);
    if (entries == old.end())
    {
        return QString();
    }
    const auto entry = entries->second.find(key);
    return entry == entries->second.end() ? QString() : entry->second;
}

//! A set's path with a digest of its category and key: the name of a set
//! whose plain path another set's file already takes on a file system that
//! ignores letter case.
QString DigestPath(const QString& category, const QString& key)
{
    return QLatin1Char('/') + EncodeComponent(category, true) + QLatin1Char('/')
        + DigestComponent(PlainComponent(key, false), category + QLatin1Char('/') + key) + QStringLiteral(".json");
}

//! The name under which a database remembers a folder (ConfigDb::SetOrigins).
QString FolderIdentity(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

//! Writes bytes through a temporary file that replaces \p path only when all were written.
bool WriteBytes(const QString& path, const QByteArray& text)
{
    QSaveFile file(path);
    if (! file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    {
        qDebug() << "failed to write to file:" << path;
        return false;
    }
    // QSaveFile::commit does not see a flush that wrote only part of the
    // buffer (a full disk), so the flush is checked on its own first.
    if (file.write(text) != text.size() || ! file.flush() || ! file.commit())
    {
        qDebug() << "failed to write to file:" << path << file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

//! What a folder holds of a set now: its index path (empty when the index
//! does not list it) and the digest of its file (empty when unreadable).
struct DiskState
{
    QString relative;
    QByteArray fileDigest;
};

DiskState CurrentState(const QString& folder, const IndexEntries& index, const QString& category, const QString& key)
{
    DiskState state;
    state.relative = OldPath(index, category, key);
    const QString path = PathUnder(folder, state.relative);
    if (state.relative.isEmpty() || path.isEmpty() || ! LinkProblem(folder, path).isEmpty())
    {
        return state;
    }
    QByteArray bytes;
    QString problem;
    if (Kyt::ReadRegularFile(path, bytes, problem) == Kyt::JsonFileState::Object)
    {
        state.fileDigest = Digest(bytes);
    }
    return state;
}

/*!
 * Remembers, for a set a user index refresh lists, that its file is this
 * database's own when it holds the set exactly as the database does (the
 * host wrote it): a later deletion of the set is then this database's, even
 * after an edit it did not write, while a file another process wrote since
 * still stops it.
 */
void RememberOwnFile(Kyt::ConfigDb::FileOrigins& origins, const QString& category, const QString& key,
                     const QString& relative, const QString& path, const Kyt::ConfigSet& set)
{
    QByteArray bytes;
    QString problem;
    if (Kyt::ReadRegularFile(path, bytes, problem) != Kyt::JsonFileState::Object)
    {
        return;
    }
    const QByteArray digest = Digest(bytes);
    Kyt::ConfigDb::FileOrigin& origin = origins[{ category, key }];
    if (origin.loaded && origin.relative == relative && origin.fileDigest == digest)
    {
        return; // known already
    }
    if (Digest(Rendered(set.toJson())) == digest)
    {
        origin = { relative, digest, true, {} };
    }
    else if (! origin.loaded)
    {
        origins.erase({ category, key });
    }
}

/*!
 * Removes temporary files of set files and of the index that a killed save
 * left in \p folder: regular files named like a finished file plus
 * QSaveFile's six-character suffix, older than kStaleTemporaryMs. Called
 * under the folder's lock.
 */
void RemoveStaleTemporaries(const QString& folder)
{
    static const QRegularExpression pattern(QStringLiteral("^.+\\.json\\.[A-Za-z0-9]{6}$"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : files)
    {
        if (info.isSymLink() || ! info.isFile() || ! pattern.match(info.fileName()).hasMatch()
            || info.lastModified().toUTC().msecsTo(now) < kStaleTemporaryMs)
        {
            continue;
        }
        QFile::remove(info.filePath());
    }
}

} // namespace

QString ConfigDbHelper::RelativePath(const QString& category, const QString& key)
{
    return QLatin1Char('/') + EncodeComponent(category, true) + QLatin1Char('/') + EncodeComponent(key, false)
        + QStringLiteral(".json");
}

bool ConfigDbHelper::ReadFile(const QString& path, QJsonObject& object)
{
    // A file that holds no object reads as an empty one.
    object = QJsonObject();
    QString problem;
    return Kyt::ReadJsonObjectFile(path, object, problem) != Kyt::JsonFileState::CannotOpen;
}

bool ConfigDbHelper::WriteFile(const QString& path, const QJsonObject& object)
{
    return WriteBytes(path, Rendered(object));
}

bool ConfigDbHelper::LoadDb(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db)
{
    return LoadDb(folder, db, nullptr);
}

bool ConfigDbHelper::LoadDb(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db, QStringList* problems)
{
    if (! db)
    {
        return false;
    }
    QJsonObject index;
    QString problem;
    switch (ReadIndex(folder, index, problem))
    {
    case IndexState::Missing:
        return false;
    case IndexState::Damaged:
        // Loading it as an empty database would let the next save replace
        // the index with one that lists only the sets made since.
        qCritical() << "ConfigDbHelper::LoadDb" << "the index" << ShownInLog(folder + kIndex) << "is damaged ("
                    << problem << "), db loading failed!";
        if (problems != nullptr)
        {
            *problems << QStringLiteral("%1: the index is damaged (%2)").arg(ShownInLog(folder + kIndex), problem);
        }
        return false;
    case IndexState::Read:
        break;
    }
    const QString indexLink = LinkProblem(folder, QDir::cleanPath(folder + kIndex));
    if (! indexLink.isEmpty())
    {
        qCritical() << "ConfigDbHelper::LoadDb" << "the index" << ShownInLog(folder + kIndex) << "is not read:"
                    << indexLink << ", db loading failed!";
        if (problems != nullptr)
        {
            *problems << QStringLiteral("%1: the index is not read: %2").arg(ShownInLog(folder + kIndex), indexLink);
        }
        return false;
    }
    // Every listed entry that files no set is logged and named in problems,
    // and the folder did not load whole.
    bool whole = true;
    auto report = [&](const QString& line) {
        if (problems != nullptr)
        {
            *problems << QStringLiteral("%1: %2").arg(ShownInLog(folder), line);
        }
        whole = false;
    };
    std::vector<LoadedFile> entries;
    for (auto category = index.constBegin(); category != index.constEnd(); ++category)
    {
        QString why;
        if (! category.value().isObject())
        {
            qCritical() << "ConfigDbHelper::LoadDb" << "index entry of category" << ShownInLog(category.key())
                        << "is not an object, skipped";
            report(QStringLiteral("the index entry of %1 is not an object").arg(ShownInLog(category.key())));
            continue;
        }
        if (! Kyt::ConfigDb::FileableNames(category.key(), QStringLiteral("-"), &why))
        {
            qCritical() << "ConfigDbHelper::LoadDb" << "index category skipped:" << why;
            report(QStringLiteral("the index category %1 is skipped: %2").arg(ShownInLog(category.key()), why));
            continue;
        }
        const QJsonObject keys = category.value().toObject();
        if (keys.isEmpty())
        {
            // A category without sets is kept as the saved database had it.
            db->Delete(category.key(), QString());
        }
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key)
        {
            if (! Kyt::ConfigDb::FileableNames(category.key(), key.key(), &why))
            {
                qCritical() << "ConfigDbHelper::LoadDb" << "index entry of category" << ShownInLog(category.key())
                            << "skipped:" << why;
                report(QStringLiteral("an index entry of %1 is skipped: %2").arg(ShownInLog(category.key()), why));
                continue;
            }
            LoadedFile entry;
            entry.category = category.key();
            entry.key = key.key();
            entry.relative = key.value().toString();
            entry.path = PathUnder(folder, entry.relative);
            entries.push_back(std::move(entry));
        }
    }
    // The files are read and their sets made side by side, then filed in index order.
    // What was read is remembered for a later save of a folder on disk (the
    // built-in resource is never saved).
    const bool remember = ! folder.startsWith(QLatin1Char(':'));
    std::map<QString, QString> folders;
    for (const LoadedFile& entry : entries)
    {
        if (! entry.path.isEmpty())
        {
            const QString parent = entry.path.left(entry.path.lastIndexOf(QLatin1Char('/')));
            if (folders.count(parent) == 0)
            {
                // A file name that is surely no link: only the folders on the way are looked at.
                folders.emplace(parent, LinkProblem(folder, parent + QStringLiteral("/-")));
            }
        }
    }
    ParallelFor(entries.size(), [&](size_t i) { ReadSetFile(folder, folders, entries[i], remember); });
    Kyt::ConfigDb::FileOrigins origins;
    for (LoadedFile& entry : entries)
    {
        const QString named = QStringLiteral("the file %1 of %2 \"%3\"")
                                  .arg(ShownInLog(entry.relative), ShownInLog(entry.category), ShownInLog(entry.key));
        if (entry.path.isEmpty())
        {
            qCritical() << "ConfigDbHelper::LoadDb" << "index path outside the database folder skipped:"
                        << ShownInLog(entry.relative);
            report(named + QStringLiteral(" is outside the database folder"));
            continue;
        }
        if (remember)
        {
            origins[{ entry.category, entry.key }] = entry.origin;
        }
        if (! entry.refused.isEmpty())
        {
            qCritical() << "ConfigDbHelper::LoadDb" << "config file not read:" << ShownInLog(entry.relative) << ":"
                        << entry.refused;
            report(named + QStringLiteral(" is not read: ") + entry.refused);
            continue;
        }
        if (! entry.opened)
        {
            // The rest still loads; the entry stays in the folder's index
            // (a save keeps entries it never loaded), so the set is back
            // once its file is.
            qCritical() << "Failed to load config file:" << ShownInLog(entry.relative) << ", db loading failed!";
            report(named + QStringLiteral(" is missing or unreadable"));
            continue;
        }
        if (! entry.parsed)
        {
            // Filing an empty set here would let the next save overwrite the
            // user's file with it; the next save keeps its index entry instead.
            qCritical() << "ConfigDbHelper::LoadDb" << "config file is not a JSON object, skipped:"
                        << ShownInLog(entry.path) << entry.error;
            report(named + QStringLiteral(" is not read: ") + entry.error);
            continue;
        }
        db->Upsert(entry.category, entry.key, entry.set);
    }
    if (remember)
    {
        db->SetOrigins(FolderIdentity(folder), std::move(origins));
    }
    return whole;
}

bool ConfigDbHelper::SaveDb(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db)
{
    if (! db)
    {
        return false;
    }
    const char* caller = "ConfigDbHelper::SaveDb";
    QLockFile lock(folder + QLatin1Char('/') + kLockName);
    QJsonObject old;
    if (! BeginSave(folder, lock, old, caller))
    {
        return false;
    }
    RemoveStaleTemporaries(folder);
    const IndexEntries listed = Listed(old);

    // What this database last read from or wrote to the folder. A folder it
    // knows gets only what changed since: another process may have saved
    // the rest meanwhile. A folder it does not know gets every set.
    const QString identity = FolderIdentity(folder);
    Kyt::ConfigDb::FileOrigins origins;
    bool known = db->Origins(identity, origins);
    if (known && ! QFileInfo::exists(folder + kIndex))
    {
        // The folder lost its index since (removed, or made anew): nothing
        // there is another process's work, so it gets every set again.
        known = false;
        origins.clear();
    }

    // The index as the folder has it now, without entries no load could use.
    std::map<QString, std::map<QString, QString>> current;
    for (auto category = old.constBegin(); category != old.constEnd(); ++category)
    {
        if (! Kyt::ConfigDb::FileableNames(category.key(), QStringLiteral("-")) || ! category.value().isObject())
        {
            continue;
        }
        std::map<QString, QString>& entries = current[category.key()];
        const QJsonObject keys = category.value().toObject();
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key)
        {
            const QString relative = key.value().toString();
            if (Kyt::ConfigDb::FileableNames(category.key(), key.key()) && ! PathUnder(folder, relative).isEmpty())
            {
                entries.emplace(key.key(), relative);
            }
        }
    }

    struct Item
    {
        QString category;
        QString key;
        std::shared_ptr<Kyt::ConfigSet> set;
        QByteArray text; //!< rendered when it is needed
        QByteArray digest;
        QString relative;
        bool written = false;
    };
    bool ok = true;
    std::vector<QString> categories;
    std::vector<Item> items;
    std::set<std::pair<QString, QString>> held;
    for (const QString& category : db->Categories())
    {
        QString why;
        if (! Kyt::ConfigDb::FileableNames(category, QStringLiteral("-"), &why))
        {
            qCritical() << caller << "category not saved:" << why;
            ok = false;
            continue;
        }
        categories.push_back(category);
        for (const QString& key : db->Keys(category))
        {
            if (! Kyt::ConfigDb::FileableNames(category, key, &why))
            {
                qCritical() << caller << "set of category" << ShownInLog(category) << "not saved:" << why;
                ok = false;
                continue;
            }
            if (std::shared_ptr<Kyt::ConfigSet> set = db->Get(category, key))
            {
                held.emplace(category, key);
                items.push_back(Item{ category, key, std::move(set), QByteArray(), QByteArray(), QString(), false });
            }
        }
    }

    // Which sets to write: in a known folder, those whose rendering changed
    // since this database read or wrote them, and those it added. Each must
    // find the folder as this database left it: a set that another process
    // changed, added or deleted meanwhile is not written over (the other
    // change would be lost without a word); the save fails naming it.
    Kyt::ConfigDb::FileOrigins updated = origins;
    auto conflict = [&](const QString& category, const QString& key, const char* what) {
        qCritical() << caller << "the set" << ShownInLog(category) << ShownInLog(key)
                    << "was changed in the folder by another process since this database read it;" << what;
        ok = false;
    };
    if (known)
    {
        // Rendering every set is what tells the changed ones; only their text is kept.
        ParallelFor(items.size(), [&](size_t i) {
            Item& item = items[i];
            item.text = Rendered(item.set->toJson());
            item.digest = Digest(item.text);
            const auto origin = origins.find({ item.category, item.key });
            if (origin != origins.end() && origin->second.loaded
                && (origin->second.fileDigest == item.digest || origin->second.setDigest == item.digest))
            {
                item.text.clear();
            }
        });
    }
    std::vector<Item> writes;
    for (Item& item : items)
    {
        if (known && item.text.isEmpty())
        {
            continue; // unchanged
        }
        if (known)
        {
            const auto origin = origins.find({ item.category, item.key });
            const DiskState now = CurrentState(folder, listed, item.category, item.key);
            if (! now.relative.isEmpty() && now.fileDigest == item.digest)
            {
                // The folder holds exactly this already (another process saved the same).
                updated[{ item.category, item.key }] = { now.relative, item.digest, true, {} };
                continue;
            }
            const bool same = origin == origins.end()
                ? now.relative.isEmpty()
                : now.relative == origin->second.relative && now.fileDigest == origin->second.fileDigest;
            if (! same)
            {
                conflict(item.category, item.key, "its change is not saved");
                continue;
            }
        }
        writes.push_back(std::move(item));
    }

    // Sets this database deleted: those it read from the folder and no longer
    // holds (in a known folder), or that it marks deleted (in another).
    std::vector<std::pair<QString, QString>> deletions;
    if (known)
    {
        for (const auto& [name, origin] : origins)
        {
            if (! origin.loaded || held.count(name) != 0)
            {
                continue; // never loaded (kept as it is), or still held
            }
            const DiskState now = CurrentState(folder, listed, name.first, name.second);
            if (now.relative.isEmpty())
            {
                updated.erase(name); // deleted here too
                continue;
            }
            if (now.relative != origin.relative || now.fileDigest != origin.fileDigest)
            {
                conflict(name.first, name.second, "it is not deleted");
                continue;
            }
            deletions.push_back(name);
        }
    }
    else
    {
        for (const auto& [category, entries] : current)
        {
            for (const auto& entry : entries)
            {
                if (held.count({ category, entry.first }) == 0 && db->WasDeleted(category, entry.first))
                {
                    deletions.emplace_back(category, entry.first);
                }
            }
        }
    }

    // File names: no two may be one file where letter case is not told
    // apart, and no new name may be one that the folder's index gives to
    // another set: a save cut short would leave that set with this one's
    // content. A set keeps the name the index gives it when that is one of
    // its own forms, else takes its plain name, else one with a digest.
    std::map<QByteArray, std::set<std::pair<QString, QString>>> owners;
    for (const auto& [category, entries] : current)
    {
        for (const auto& entry : entries)
        {
            // Compared as the file each names: an index written by hand may
            // spell one file without the leading "/" or through "..".
            owners[Folded(PathUnder(folder, entry.second))].emplace(category, entry.first);
        }
    }
    std::set<QByteArray> taken;
    auto claim = [&folder, &owners, &taken](Item& item, const QString& relative) {
        const QByteArray name = Folded(PathUnder(folder, relative));
        const auto owner = owners.find(name);
        if (owner != owners.end()
            && (owner->second.size() > 1 || owner->second.count({ item.category, item.key }) == 0))
        {
            return false;
        }
        if (! taken.insert(name).second)
        {
            return false;
        }
        item.relative = relative;
        return true;
    };
    for (Item& item : writes)
    {
        const QString previous = OldPath(listed, item.category, item.key);
        const QString plain = RelativePath(item.category, item.key);
        const QString digest = DigestPath(item.category, item.key);
        if (! ((previous == plain || previous == digest) && claim(item, previous)) && ! claim(item, plain)
            && ! claim(item, digest))
        {
            qCritical() << caller << "no free file name for" << ShownInLog(item.category) << ShownInLog(item.key);
        }
    }

    // The set files first, each written whole before it replaces the old
    // one; the index that lists them comes last. A save that fails or is cut
    // short leaves the old index, whose files are all whole.
    std::set<QString> usable;
    for (const QString& category : categories)
    {
        const QString categoryFolder = folder + QLatin1Char('/') + EncodeComponent(category, true);
        if (QFileInfo(categoryFolder).isSymLink())
        {
            qCritical() << caller << "the folder" << ShownInLog(categoryFolder)
                        << "is a link; its sets are not written";
            ok = false;
            continue;
        }
        if (! QFileInfo(categoryFolder).isDir() && ! QDir().mkdir(categoryFolder))
        {
            qDebug() << caller << "cannot create the folder" << ShownInLog(categoryFolder);
            ok = false;
            continue;
        }
        RemoveStaleTemporaries(categoryFolder);
        usable.insert(category);
    }
    // Every file is synced before it replaces the old one, which makes each
    // write slow on its own; the files are independent, so several threads
    // write them.
    ParallelFor(writes.size(), [&](size_t i) {
        Item& item = writes[i];
        if (item.relative.isEmpty() || usable.count(item.category) == 0)
        {
            return;
        }
        const QString path = PathUnder(folder, item.relative);
        const QString link = path.isEmpty() ? QStringLiteral("outside the folder") : LinkProblem(folder, path);
        if (! link.isEmpty())
        {
            qCritical() << "ConfigDbHelper::SaveDb" << "not written:" << ShownInLog(path) << ":" << link;
            return;
        }
        if (item.text.isEmpty())
        {
            item.text = Rendered(item.set->toJson());
            item.digest = Digest(item.text);
        }
        item.written = WriteBytes(path, item.text);
        item.text.clear();
    });
    for (const QString& category : usable)
    {
        SyncFolder(folder + QLatin1Char('/') + EncodeComponent(category, true));
    }

    // The new index: the folder's, with the sets written, without the sets
    // deleted; a set that could not be written keeps its old entry.
    for (const QString& category : categories)
    {
        current[category];
    }
    for (const auto& name : deletions)
    {
        current[name.first].erase(name.second);
        updated.erase(name);
    }
    for (const Item& item : writes)
    {
        if (! item.written)
        {
            ok = false;
            if (! known && current[item.category].count(item.key) != 0)
            {
                // From now on the folder is known: the file the set could not
                // replace is what this database found there, and the set is
                // still to be written.
                const DiskState now = CurrentState(folder, listed, item.category, item.key);
                updated[{ item.category, item.key }] = { now.relative, now.fileDigest, true, {} };
            }
            continue;
        }
        current[item.category][item.key] = item.relative;
        updated[{ item.category, item.key }] = { item.relative, item.digest, true, {} };
    }
    QJsonObject index;
    for (const auto& [category, entries] : current)
    {
        QJsonObject keys;
        for (const auto& entry : entries)
        {
            keys.insert(entry.first, entry.second);
        }
        index.insert(category, keys);
    }
    if (! WriteFile(folder + kIndex, index))
    {
        return false;
    }
    SyncFolder(folder);
    db->SetOrigins(identity, std::move(updated));
    return ok;
}

bool ConfigDbHelper::UpdateMetaForUserRepo(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db)
{
    if (! db)
    {
        return false;
    }
    const char* caller = "ConfigDbHelper::UpdateMetaForUserRepo";
    QLockFile lock(folder + QLatin1Char('/') + kLockName);
    QJsonObject old;
    if (! BeginSave(folder, lock, old, caller))
    {
        return false;
    }
    const IndexEntries listed = Listed(old);
    const QString identity = FolderIdentity(folder);
    Kyt::ConfigDb::FileOrigins origins;
    const bool known = db->Origins(identity, origins);
    Kyt::ConfigDb::FileOrigins updated = origins;
    bool ok = true;
    auto conflict = [&](const QString& category, const QString& key, const char* what) {
        qCritical() << caller << "the set" << ShownInLog(category) << ShownInLog(key)
                    << "was changed in the folder by another process since this database read it;" << what;
        ok = false;
    };

    // The old index's entries of sets this database does not hold stay (a
    // set it never loaded, another process's), except those it deleted:
    // they are dropped, as a save drops them, while their file is still
    // the one it loaded or the set as it held it when it deleted it. A file
    // another process wrote meanwhile keeps its entry, and the refresh
    // fails naming the set.
    QJsonObject kept;
    for (const auto& [category, entries] : listed)
    {
        QJsonObject keys;
        for (const auto& [key, relative] : entries)
        {
            if (! Kyt::ConfigDb::FileableNames(category, key) || PathUnder(folder, relative).isEmpty()
                || db->Get(category, key))
            {
                continue;
            }
            const auto origin = origins.find({ category, key });
            const bool loaded = known && origin != origins.end() && origin->second.loaded;
            const std::shared_ptr<Kyt::ConfigSet> deleted = db->DeletedSet(category, key);
            if (loaded || deleted)
            {
                const DiskState now = CurrentState(folder, listed, category, key);
                const bool asLoaded = loaded && now.relative == origin->second.relative
                    && (now.fileDigest == origin->second.fileDigest || now.fileDigest == origin->second.setDigest);
                const bool asHeld = deleted && ! now.fileDigest.isEmpty()
                    && now.fileDigest == Digest(Rendered(deleted->toJson()));
                if (asLoaded || asHeld)
                {
                    updated.erase({ category, key });
                    continue; // deleted by this database
                }
                conflict(category, key, "it is not deleted");
            }
            keys.insert(key, relative);
        }
        if (! keys.isEmpty())
        {
            kept.insert(category, keys);
        }
    }

    QJsonObject index;
    for (const QString& category : db->Categories())
    {
        if (! Kyt::ConfigDb::FileableNames(category, QStringLiteral("-")))
        {
            continue;
        }
        QJsonObject keys;
        for (const QString& key : db->Keys(category))
        {
            if (! Kyt::ConfigDb::FileableNames(category, key))
            {
                continue;
            }
            const std::shared_ptr<Kyt::ConfigSet> set = db->Get(category, key);
            if (! set || ! set->Meta.UserConfig)
            {
                continue;
            }
            const auto origin = origins.find({ category, key });
            if (known && origin != origins.end() && origin->second.loaded && OldPath(listed, category, key).isEmpty())
            {
                // Another process removed it since this database read the
                // folder. Its deletion stands; a change this database made
                // to it since would be lost with it, which is said.
                const QByteArray digest = Digest(Rendered(set->toJson()));
                if (digest != origin->second.fileDigest && digest != origin->second.setDigest)
                {
                    conflict(category, key, "its change is not listed");
                }
                continue;
            }
            // The name a save gave the file, else the plain one.
            for (const QString& relative : { OldPath(listed, category, key), RelativePath(category, key) })
            {
                const QString path = PathUnder(folder, relative);
                if (! path.isEmpty() && LinkProblem(folder, path).isEmpty() && QFileInfo(path).isFile())
                {
                    keys.insert(key, relative);
                    if (known)
                    {
                        RememberOwnFile(updated, category, key, relative, path, *set);
                    }
                    break;
                }
            }
        }
        index.insert(category, keys);
    }
    AddKeptEntries(index, kept);
    if (! WriteFile(folder + kIndex, index))
    {
        return false;
    }
    SyncFolder(folder);
    db->SetOrigins(identity, std::move(updated));
    return ok;
}

bool ConfigDbHelper::DeleteConfigFromUserRepo(const QString& category, const QString& key,
                                              const std::shared_ptr<Kyt::ConfigDb>& db)
{
    if (! db)
    {
        return false;
    }
    const std::shared_ptr<Kyt::ConfigSet> set = db->Get(category, key);
    if (! set || ! set->Meta.UserConfig)
    {
        return false;
    }
    db->Delete(category, key);
    return true;
}
