// The database folder form: index, set files and the user repository.
#include "profilery/config_db_helper.h"

#include "json_object_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace
{

const QString kIndex = QStringLiteral("/meta.json");

QString percent(ushort code)
{
    return QStringLiteral("%%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

//! One name as a single plain path component (see RelativePath).
QString EncodeComponent(const QString& name)
{
    QString encoded;
    encoded.reserve(name.size());
    for (const QChar c : name)
    {
        const ushort code = c.unicode();
        if (code < 0x20 || code == 0x7f || c == QLatin1Char('%') || c == QLatin1Char('/')
            || c == QLatin1Char('\\') || c == QLatin1Char(':'))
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
    return encoded;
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

//! Whether the file at path exists but does not hold a JSON object: a set
//! file that loading skips.
bool IsUnparsableFile(const QString& path)
{
    QJsonObject object;
    QString problem;
    return Kyt::ReadJsonObjectFile(path, object, problem) == Kyt::JsonFileState::NotAnObject;
}

/*!
 * The entries of the index about to be replaced in \p folder that must stay
 * in the new one: sets whose files loading skipped because they do not parse
 * (the database never held them, so it cannot list them), unless the database
 * now holds a set under that category and key. Dropping them would take the
 * user's files out of the database for good. False, with nothing to write,
 * when the folder's index is damaged: it is the only list of the folder's
 * sets, and a new index would lose the rest of them.
 */
bool KeptEntries(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db, QJsonObject& kept,
                 const char* caller)
{
    QJsonObject old;
    QString problem;
    switch (ReadIndex(folder, old, problem))
    {
    case IndexState::Missing:
        return true;
    case IndexState::Damaged:
        qCritical() << caller << "the index of" << folder << "is damaged (" << problem
                    << "); it is not written over";
        return false;
    case IndexState::Read:
        break;
    }
    for (auto category = old.constBegin(); category != old.constEnd(); ++category)
    {
        const QJsonObject keys = category.value().toObject();
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key)
        {
            const QString relative = key.value().toString();
            const QString path = PathUnder(folder, relative);
            if (! Kyt::ConfigDb::FileableNames(category.key(), key.key()) || path.isEmpty()
                || db->Get(category.key(), key.key()) || ! IsUnparsableFile(path))
            {
                continue;
            }
            QJsonObject entries = kept.value(category.key()).toObject();
            entries.insert(key.key(), relative);
            kept.insert(category.key(), entries);
        }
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

} // namespace

QString ConfigDbHelper::RelativePath(const QString& category, const QString& key)
{
    return QLatin1Char('/') + EncodeComponent(category) + QLatin1Char('/') + EncodeComponent(key)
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
        qCritical() << "ConfigDbHelper::LoadDb" << "the index" << folder + kIndex << "is damaged (" << problem
                    << "), db loading failed!";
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
            qCritical() << "ConfigDbHelper::LoadDb" << "index entry of category" << category.key()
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
                qCritical() << "ConfigDbHelper::LoadDb" << "index entry of category" << category.key()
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
    for (LoadedFile& entry : entries)
    {
        if (entry.path.isEmpty())
        {
            qCritical() << "ConfigDbHelper::LoadDb" << "index path outside the database folder skipped:"
                        << entry.relative;
            continue;
        }
        if (! entry.opened)
        {
            qCritical() << "Failed to load config file:" << entry.relative << ", db loading failed!";
            return false;
        }
        if (! entry.parsed)
        {
            // Filing an empty set here would let the next save overwrite the
            // user's file with it; the next save keeps its index entry instead.
            qCritical() << "ConfigDbHelper::LoadDb" << "config file is not a JSON object, skipped:" << entry.path
                        << entry.error;
            continue;
        }
        db->Upsert(entry.category, entry.key, entry.set);
    }
    return true;
}

bool ConfigDbHelper::SaveDb(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db)
{
    if (! db)
    {
        return false;
    }
    QJsonObject kept;
    if (! KeptEntries(folder, db, kept, "ConfigDbHelper::SaveDb"))
    {
        return false;
    }
    bool ok = true;
    std::vector<QString> categories;
    QJsonObject index;
    for (const QString& category : db->Categories())
    {
        QString why;
        if (! Kyt::ConfigDb::FileableNames(category, QStringLiteral("-"), &why))
        {
            qCritical() << "ConfigDbHelper::SaveDb" << "category not saved:" << why;
            ok = false;
            continue;
        }
        categories.push_back(category);
        QJsonObject keys;
        for (const QString& key : db->Keys(category))
        {
            if (! Kyt::ConfigDb::FileableNames(category, key, &why))
            {
                qCritical() << "ConfigDbHelper::SaveDb" << "set of category" << category << "not saved:" << why;
                ok = false;
                continue;
            }
            keys.insert(key, RelativePath(category, key));
        }
        index.insert(category, keys);
    }
    AddKeptEntries(index, kept);
    QDir dir(folder);
    if (! dir.exists())
    {
        QDir().mkdir(folder);
    }
    if (! WriteFile(folder + kIndex, index))
    {
        return false;
    }
    // Every file is written whole and synced before it replaces the old one,
    // which makes each write slow on its own; the files are independent, so
    // several threads write them.
    std::vector<std::pair<QString, QString>> items;
    for (const QString& category : categories)
    {
        const QString categoryFolder = folder + QLatin1Char('/') + EncodeComponent(category);
        if (! QFileInfo(categoryFolder).isDir() && ! QDir().mkdir(categoryFolder))
        {
            qDebug() << "ConfigDbHelper::SaveDb" << "cannot create the folder" << categoryFolder;
            ok = false;
            continue;
        }
        for (const QString& key : db->Keys(category))
        {
            if (Kyt::ConfigDb::FileableNames(category, key))
            {
                items.emplace_back(category, key);
            }
        }
    }
    std::atomic<bool> allWritten{ true };
    ParallelFor(items.size(), [&](size_t i) {
        const auto& [category, key] = items[i];
        const std::shared_ptr<Kyt::ConfigSet> set = db->Get(category, key);
        if (! set)
        {
            return; // gone meanwhile
        }
        const QString path = PathUnder(folder, RelativePath(category, key));
        if (path.isEmpty() || ! WriteFile(path, set->toJson()))
        {
            allWritten = false;
        }
    });
    return ok && allWritten;
}

bool ConfigDbHelper::UpdateMetaForUserRepo(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db)
{
    if (! db)
    {
        return false;
    }
    QJsonObject kept;
    if (! KeptEntries(folder, db, kept, "ConfigDbHelper::UpdateMetaForUserRepo"))
    {
        return false;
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
            const QString relative = RelativePath(category, key);
            const QString path = PathUnder(folder, relative);
            if (set && set->Meta.UserConfig && ! path.isEmpty() && QFileInfo(path).isFile())
            {
                keys.insert(key, relative);
            }
        }
        index.insert(category, keys);
    }
    AddKeptEntries(index, kept);
    if (! QDir(folder).exists())
    {
        QDir().mkdir(folder);
    }
    return WriteFile(folder + kIndex, index);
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
