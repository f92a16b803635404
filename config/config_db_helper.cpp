// The database folder form: index, set files and the user repository.
#include "profilery/config_db_helper.h"

#include "json_object_file.h"
#include "log_text.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QCryptographicHash>
#include <QLockFile>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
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
    for (const QChar c : name)
    {
        const ushort code = c.unicode();
        if (code < 0x20 || code == 0x7f || refused.contains(c))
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

//! A relative path as a case-insensitive file system compares it.
QString Folded(const QString& relative)
{
    return relative.normalized(QString::NormalizationForm_C).toCaseFolded();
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

//! One set file of an index as read: its path (empty when it would leave the
//! folder), whether it could be opened, and its object when it parsed as one.
struct LoadedFile
{
    QString category;
    QString key;
    QString relative;
    QString path;
    bool opened = false;
    bool parsed = false;
    QString error;
    std::shared_ptr<Kyt::ConfigSet> set;
};

void ReadSetFile(LoadedFile& entry)
{
    if (entry.path.isEmpty())
    {
        return;
    }
    QJsonObject object;
    const Kyt::JsonFileState state = Kyt::ReadJsonObjectFile(entry.path, object, entry.error);
    entry.opened = state != Kyt::JsonFileState::CannotOpen;
    entry.parsed = state == Kyt::JsonFileState::Object;
    if (entry.parsed)
    {
        entry.set = std::make_shared<Kyt::ConfigSet>();
        entry.set->Init(object);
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

/*!
 * Whether a write at path (folder + a relative path) stays inside folder: no
 * part of the path below the folder is a link that leads out of it, or
 * nowhere. A save never writes through such a link: it would change a file
 * that is not the database's, or put the database's files elsewhere.
 */
bool StaysInside(const QString& folder, const QString& path)
{
    const QString root = QDir::cleanPath(folder);
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty() || ! path.startsWith(root + QLatin1Char('/')))
    {
        return false;
    }
    QString current = root;
    for (const QString& part : path.mid(root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts))
    {
        current += QLatin1Char('/') + part;
        const QFileInfo info(current);
        if (! info.isSymLink())
        {
            continue;
        }
        const QString target = info.canonicalFilePath(); // empty for a link to nothing
        if (target.isEmpty() || ! (target == canonicalRoot || target.startsWith(canonicalRoot + QLatin1Char('/'))))
        {
            return false;
        }
    }
    return true;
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
    // Only a lock whose process has gone is taken over, however long a save lasts.
    lock.setStaleLockTime(0);
    if (! lock.tryLock(kLockWaitMs))
    {
        if (lock.error() == QLockFile::LockFailedError)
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
    if (! StaysInside(folder, QDir::cleanPath(folder + kIndex)))
    {
        qCritical() << caller << "the index of" << ShownInLog(folder) << "is a link out of the folder; not written";
        return false;
    }
    return true;
}

/*!
 * The entries of the old index that must stay in the new one: sets the
 * database neither holds nor had deleted. Loading never filed them (their
 * file was missing or did not parse, or another process saved them since),
 * so the database cannot list them; dropping them would take them out of
 * the database for good while their files stay.
 */
QJsonObject KeptEntries(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db, const QJsonObject& old)
{
    QJsonObject kept;
    for (auto category = old.constBegin(); category != old.constEnd(); ++category)
    {
        const QJsonObject keys = category.value().toObject();
        QJsonObject entries;
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key)
        {
            const QString relative = key.value().toString();
            if (! Kyt::ConfigDb::FileableNames(category.key(), key.key()) || PathUnder(folder, relative).isEmpty()
                || db->Get(category.key(), key.key()) || db->WasDeleted(category.key(), key.key()))
            {
                continue;
            }
            entries.insert(key.key(), relative);
        }
        if (! entries.isEmpty())
        {
            kept.insert(category.key(), entries);
        }
    }
    return kept;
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

//! The old index's path of a set, empty when it has none.
QString OldPath(const QJsonObject& old, const QString& category, const QString& key)
{
    return old.value(category).toObject().value(key).toString();
}

//! A set's path with a digest of its category and key: the name of a set
//! whose plain path another set's file already takes on a file system that
//! ignores letter case.
QString DigestPath(const QString& category, const QString& key)
{
    return QLatin1Char('/') + EncodeComponent(category, true) + QLatin1Char('/')
        + DigestComponent(PlainComponent(key, false), category + QLatin1Char('/') + key) + QStringLiteral(".json");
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
    QSaveFile file(path);
    if (! file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    {
        qDebug() << "failed to write to file:" << path;
        return false;
    }
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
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
    std::vector<LoadedFile> entries;
    for (auto category = index.constBegin(); category != index.constEnd(); ++category)
    {
        QString why;
        if (! category.value().isObject())
        {
            qCritical() << "ConfigDbHelper::LoadDb" << "index entry of category" << ShownInLog(category.key())
                        << "is not an object, skipped";
            continue;
        }
        if (! Kyt::ConfigDb::FileableNames(category.key(), QStringLiteral("-"), &why))
        {
            qCritical() << "ConfigDbHelper::LoadDb" << "index category skipped:" << why;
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
    ParallelFor(entries.size(), [&entries](size_t i) { ReadSetFile(entries[i]); });
    bool whole = true;
    for (LoadedFile& entry : entries)
    {
        if (entry.path.isEmpty())
        {
            qCritical() << "ConfigDbHelper::LoadDb" << "index path outside the database folder skipped:"
                        << ShownInLog(entry.relative);
            continue;
        }
        if (! entry.opened)
        {
            // The rest still loads; the entry stays in the folder's index
            // (a save keeps entries it never loaded), so the set is back
            // once its file is.
            qCritical() << "Failed to load config file:" << ShownInLog(entry.relative) << ", db loading failed!";
            if (problems != nullptr)
            {
                *problems << QStringLiteral("%1: the file %2 of %3 \"%4\" is missing or unreadable")
                                 .arg(ShownInLog(folder), ShownInLog(entry.relative), ShownInLog(entry.category),
                                      ShownInLog(entry.key));
            }
            whole = false;
            continue;
        }
        if (! entry.parsed)
        {
            // Filing an empty set here would let the next save overwrite the
            // user's file with it; the next save keeps its index entry instead.
            qCritical() << "ConfigDbHelper::LoadDb" << "config file is not a JSON object, skipped:"
                        << ShownInLog(entry.path) << entry.error;
            continue;
        }
        db->Upsert(entry.category, entry.key, entry.set);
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
    const QJsonObject kept = KeptEntries(folder, db, old);

    struct Item
    {
        QString category;
        QString key;
        std::shared_ptr<Kyt::ConfigSet> set;
        QString relative;
        bool written = false;
    };
    bool ok = true;
    std::vector<QString> categories;
    std::vector<Item> items;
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
                items.push_back(Item{ category, key, std::move(set), QString(), false });
            }
        }
    }

    // File names: no two may be one file where letter case is not told
    // apart. The files of kept entries are taken first, then the names the
    // old index already gives the sets, then the plain names, and a set
    // whose plain name is taken gets one with a digest.
    std::set<QString> taken;
    for (auto category = kept.constBegin(); category != kept.constEnd(); ++category)
    {
        const QJsonObject keys = category.value().toObject();
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key)
        {
            taken.insert(Folded(QDir::cleanPath(key.value().toString())));
        }
    }
    auto claim = [&taken](Item& item, const QString& relative) {
        if (! taken.insert(Folded(QDir::cleanPath(relative))).second)
        {
            return false;
        }
        item.relative = relative;
        return true;
    };
    for (Item& item : items)
    {
        const QString previous = OldPath(old, item.category, item.key);
        if (previous == RelativePath(item.category, item.key) || previous == DigestPath(item.category, item.key))
        {
            claim(item, previous);
        }
    }
    for (Item& item : items)
    {
        if (item.relative.isEmpty() && ! claim(item, RelativePath(item.category, item.key))
            && ! claim(item, DigestPath(item.category, item.key)))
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
        if (QFileInfo(categoryFolder).isSymLink() && ! StaysInside(folder, categoryFolder))
        {
            qCritical() << caller << "the folder" << ShownInLog(categoryFolder)
                        << "is a link out of the database folder; its sets are not written";
            ok = false;
            continue;
        }
        if (! QFileInfo(categoryFolder).isDir() && ! QDir().mkdir(categoryFolder))
        {
            qDebug() << caller << "cannot create the folder" << ShownInLog(categoryFolder);
            ok = false;
            continue;
        }
        usable.insert(category);
    }
    // Every file is synced before it replaces the old one, which makes each
    // write slow on its own; the files are independent, so several threads
    // write them.
    ParallelFor(items.size(), [&](size_t i) {
        Item& item = items[i];
        if (item.relative.isEmpty() || usable.count(item.category) == 0)
        {
            return;
        }
        const QString path = PathUnder(folder, item.relative);
        if (path.isEmpty() || ! StaysInside(folder, path))
        {
            qCritical() << "ConfigDbHelper::SaveDb" << "not written through a link out of the database folder:"
                        << ShownInLog(path);
            return;
        }
        item.written = WriteFile(path, item.set->toJson());
    });
    for (const QString& category : usable)
    {
        SyncFolder(folder + QLatin1Char('/') + EncodeComponent(category, true));
    }

    QJsonObject index;
    for (const QString& category : categories)
    {
        index.insert(category, QJsonObject());
    }
    std::map<QString, QJsonObject> entries;
    for (const Item& item : items)
    {
        QJsonObject& keys = entries[item.category];
        if (item.written)
        {
            keys.insert(item.key, item.relative);
            continue;
        }
        // The set's old file, untouched, stays listed.
        ok = false;
        const QString previous = OldPath(old, item.category, item.key);
        if (! PathUnder(folder, previous).isEmpty())
        {
            keys.insert(item.key, previous);
        }
    }
    for (auto& [category, keys] : entries)
    {
        index.insert(category, keys);
    }
    AddKeptEntries(index, kept);
    if (! WriteFile(folder + kIndex, index))
    {
        return false;
    }
    SyncFolder(folder);
    return ok;
}

bool ConfigDbHelper::UpdateMetaForUserRepo(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db)
{
    if (! db)
    {
        return false;
    }
    QLockFile lock(folder + QLatin1Char('/') + kLockName);
    QJsonObject old;
    if (! BeginSave(folder, lock, old, "ConfigDbHelper::UpdateMetaForUserRepo"))
    {
        return false;
    }
    const QJsonObject kept = KeptEntries(folder, db, old);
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
            // The name a save gave the file, else the plain one.
            for (const QString& relative : { OldPath(old, category, key), RelativePath(category, key) })
            {
                const QString path = PathUnder(folder, relative);
                if (! path.isEmpty() && QFileInfo(path).isFile())
                {
                    keys.insert(key, relative);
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
    return true;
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
