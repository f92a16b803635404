// The configuration database: lookups, searches, the schema chain and import.
#include "profilery/config_db.h"

#include <QDebug>

#include "log_text.h"

#include <queue>
#include <set>
#include <utility>

namespace Kyt
{

ConfigDb::ConfigDb() = default;
ConfigDb::~ConfigDb() = default;

// Returns a copy made under the read lock, so a caller can loop over it while the database
// changes. A category without sets is listed too.
std::vector<QString> ConfigDb::Categories()
{
    QReadLocker locker(&lock_);
    std::vector<QString> categories;
    categories.reserve(store_.size());
    for (const auto& entry : store_)
    {
        categories.push_back(entry.first);
    }
    return categories;
}

std::vector<QString> ConfigDb::Keys(const QString& category)
{
    QReadLocker locker(&lock_);
    std::vector<QString> keys;
    // Looks the category up with find, since operator[] would insert a missing one while only the
    // read lock is held.
    const auto found = store_.find(category);
    if (found != store_.end())
    {
        keys.reserve(found->second.size());
        for (const auto& entry : found->second)
        {
            keys.push_back(entry.first);
        }
    }
    return keys;
}

// Every miss, be it an empty key, an unknown category or an unknown key, gives none_. The returned
// pointer shares ownership, so the set outlives a later Delete.
std::shared_ptr<ConfigSet> ConfigDb::Get(const QString& category, const QString& key)
{
    if (key.isEmpty())
    {
        return none_;
    }
    QReadLocker locker(&lock_);
    const auto keys = store_.find(category);
    if (keys == store_.end())
    {
        return none_;
    }
    const auto found = keys->second.find(key);
    return found == keys->second.end() ? none_ : found->second;
}

// Takes no lock of its own: Get locks for the lookup and the shared pointer keeps the set alive
// afterwards. On false, name is left as the caller passed it.
bool ConfigDb::GetName(const QString& category, const QString& key, QString& name)
{
    const std::shared_ptr<ConfigSet> set = Get(category, key);
    if (! set)
    {
        return false;
    }
    name = set->Meta.DisplayName;
    return true;
}

bool ConfigDb::FileableNames(const QString& category, const QString& key, QString* problem)
{
    QString why;
    if (category.isEmpty())
    {
        why = QStringLiteral("the category is empty");
    }
    else if (category.compare(QLatin1String("meta.json"), Qt::CaseInsensitive) == 0)
    {
        why = QStringLiteral("the category \"%1\" is the name of a database folder's index").arg(category);
    }
    else if (key.isEmpty())
    {
        why = QStringLiteral("the key is empty");
    }
    // Written on success as well, as an empty string, so a caller can reuse one variable for many
    // checks.
    if (problem != nullptr)
    {
        *problem = why;
    }
    return why.isEmpty();
}

// Replaces whatever set the key had. Names that cannot be filed are logged and leave the database
// unchanged.
void ConfigDb::Upsert(const QString& category, const QString& key, const std::shared_ptr<ConfigSet>& set)
{
    QString problem;
    if (! FileableNames(category, key, &problem))
    {
        qCritical() << "Kyt::ConfigDb::Upsert" << "set not filed under" << ShownInLog(category)
                    << ShownInLog(key) << ":" << problem;
        return;
    }
    QWriteLocker locker(&lock_);
    store_[category][key] = set;
    // A set filed again no longer counts as deleted; a mark left here would make WasDeleted answer
    // true for a set that is held.
    deleted_.erase({ category, key });
}

// A held set moves to deleted_, a missing key in a known category changes nothing, and an unknown
// category is created empty. LoadDb relies on the last case, with an empty key, to keep categories
// that have no sets.
void ConfigDb::Delete(const QString& category, const QString& key)
{
    QWriteLocker locker(&lock_);
    const auto found = store_.find(category);
    if (found != store_.end())
    {
        const auto set = found->second.find(key);
        if (set != found->second.end())
        {
            // The set is remembered before the erase, which invalidates the iterator it is read
            // through.
            deleted_[{ category, key }] = set->second;
            found->second.erase(set);
        }
    }
    else if (FileableNames(category, QStringLiteral("-")))
    {
        store_[category];
    }
}

bool ConfigDb::WasDeleted(const QString& category, const QString& key)
{
    QReadLocker locker(&lock_);
    return deleted_.count({ category, key }) != 0;
}

// Gives the set as it was held at its deletion, which lets an index refresh compare it with the
// file still in the folder.
std::shared_ptr<ConfigSet> ConfigDb::DeletedSet(const QString& category, const QString& key)
{
    QReadLocker locker(&lock_);
    const auto found = deleted_.find({ category, key });
    return found == deleted_.end() ? none_ : found->second;
}

// Replaces the folder's whole record; nothing is merged with the earlier one.
void ConfigDb::SetOrigins(const QString& folder, FileOrigins origins)
{
    QWriteLocker locker(&lock_);
    origins_[folder] = std::move(origins);
}

// False means the folder was never recorded, which differs from a record without entries. The
// output is cleared then, so no earlier content is taken for this folder's.
bool ConfigDb::Origins(const QString& folder, FileOrigins& origins)
{
    QReadLocker locker(&lock_);
    const auto found = origins_.find(folder);
    if (found == origins_.end())
    {
        origins.clear();
        return false;
    }
    origins = found->second;
    return true;
}

// Each call locks one database and releases it before the next, so the two locks are never held
// together. The sets are shared with the other database, not copied, and its empty categories are
// not taken over.
void ConfigDb::Import(const std::shared_ptr<ConfigDb>& other)
{
    if (! other)
    {
        return;
    }
    for (const QString& category : other->Categories())
    {
        for (const QString& key : other->Keys(category))
        {
            const std::shared_ptr<ConfigSet> set = other->Get(category, key);
            // The set may have been deleted between listing the keys and this lookup.
            if (set)
            {
                ImportItem(category, key, set);
            }
        }
    }
}

// Never overwrites a set. If "A" is taken by a set with another ID, "A_copy" is tried, then
// "A_copy_copy", until a key is free.
void ConfigDb::ImportItem(const QString& category, const QString& key, const std::shared_ptr<ConfigSet>& set)
{
    QString problem;
    if (! FileableNames(category, key, &problem))
    {
        qCritical() << "Kyt::ConfigDb::Import" << "set not filed under" << ShownInLog(category)
                    << ShownInLog(key) << ":" << problem;
        return;
    }
    QWriteLocker locker(&lock_);
    KeyMap& keys = store_[category];
    QString target = key;
    for (;;)
    {
        const auto found = keys.find(target);
        if (found == keys.end())
        {
            keys.emplace(target, set);
            // Clears the mark of the key really used, which may be a "_copy" name and not the one
            // passed in.
            deleted_.erase({ category, target });
            return;
        }
        // The same object or the same ID counts as already imported, so importing twice adds no
        // copies; the set held here stays, even if its content differs.
        if (found->second == set || found->second->ID == set->ID)
        {
            return;
        }
        target += QStringLiteral("_copy");
    }
}

// Returns the key with the highest score, or an empty string when no score is above zero.
QString ConfigDb::Find(ConfigContext* context)
{
    if (context == nullptr)
    {
        return QString();
    }
    QReadLocker locker(&lock_);
    QString result;
    float best = 0.0f;
    const auto keys = store_.find(context->Category);
    if (keys == store_.end())
    {
        return result;
    }
    for (const auto& entry : keys->second)
    {
        if (! entry.second)
        {
            continue;
        }
        const float score = entry.second->GetMatchingScore(context);
        // Strictly greater, so the first of equal scores wins: 0, 2, 2 gives the second entry.
        if (score > best)
        {
            best = score;
            result = entry.first;
        }
    }
    return result;
}

// Does the work of the four candidate searches and returns keys with the best score first. With
// one context the threshold filters; with two it is ignored and the scores are added. The category
// comes from the first context alone.
std::vector<QString> ConfigDb::Candidates(const ConfigContext* first, const ConfigContext* second, float threshold,
                                          bool custom)
{
    std::vector<QString> result;
    if (first == nullptr)
    {
        return result;
    }
    QReadLocker locker(&lock_);
    const auto keys = store_.find(first->Category);
    if (keys == store_.end())
    {
        return result;
    }
    // The scores take a non-const context in their signature but only read it.
    ConfigContext* a = const_cast<ConfigContext*>(first);
    ConfigContext* b = const_cast<ConfigContext*>(second);
    // Ordering value and key; the penalty of n × 0.0001 keeps equal scores in key order.
    std::priority_queue<std::pair<float, QString>> heap;
    int accepted = 0;
    for (const auto& entry : keys->second)
    {
        const ConfigSet* set = entry.second.get();
        if (set == nullptr || set->Meta.Internal || (custom && ! set->Meta.UserConfig))
        {
            continue;
        }
        float score = 0.0f;
        if (b == nullptr)
        {
            score = custom ? set->GetCustomMatchingScore(a) : set->GetMatchingScore(a);
            // Written as a negation so that a NaN score is rejected too; a score equal to the
            // threshold passes.
            if (! (score >= threshold))
            {
                continue;
            }
        }
        else
        {
            const float scoreA = custom ? set->GetCustomMatchingScore(a) : set->GetMatchingScore(a);
            const float scoreB = custom ? set->GetCustomMatchingScore(b) : set->GetMatchingScore(b);
            // Either context can veto a set: 3 and -1 are rejected although their sum is positive,
            // while 0 and 0 are accepted.
            if (scoreA < 0.0f || scoreB < 0.0f)
            {
                continue;
            }
            score = scoreB + scoreA;
        }
        // Three accepted sets scoring 2 are ordered by 2, 1.9999 and 1.9998. Without the penalty
        // the heap would compare the keys of equal scores and give the largest key first.
        const float ordering = static_cast<float>(static_cast<double>(score) - accepted * 0.0001);
        heap.emplace(ordering, entry.first);
        ++accepted;
    }
    result.reserve(heap.size());
    while (! heap.empty())
    {
        result.push_back(heap.top().second);
        heap.pop();
    }
    return result;
}

std::vector<QString> ConfigDb::FindCandidates(ConfigContext* context, float threshold)
{
    return Candidates(context, nullptr, threshold, false);
}

std::vector<QString> ConfigDb::FindCandidatesAdvanced(ConfigContext* first, ConfigContext* second)
{
    // Must be caught here, because Candidates takes a missing second context for a search with one
    // context.
    if (second == nullptr)
    {
        return {};
    }
    return Candidates(first, second, 0.0f, false);
}

// Considers only sets marked UserConfig and scores them with GetCustomMatchingScore.
std::vector<QString> ConfigDb::FindCustomCandidates(ConfigContext* context, float threshold)
{
    return Candidates(context, nullptr, threshold, true);
}

std::vector<QString> ConfigDb::FindCustomCandidatesAdvanced(ConfigContext* first, ConfigContext* second)
{
    if (second == nullptr)
    {
        return {};
    }
    return Candidates(first, second, 0.0f, true);
}

// The newest key is the largest in QString order, compared character by character, so "10" sorts
// before "9". The search starts from the key passed in, which is returned when nothing larger
// shares its base, even if it is not filed.
QString ConfigDb::GetNewestKey(const QString& category, const QString& key)
{
    QString result = key;
    if (key.isEmpty())
    {
        return result;
    }
    const QString base = GetBaseKey(key);
    QReadLocker locker(&lock_);
    const auto keys = store_.find(category);
    if (keys == store_.end())
    {
        return result;
    }
    // Every version of a key starts with its base key; the map's order lets
    // the scan begin there instead of at the category's first key.
    for (auto it = keys->second.lower_bound(base); it != keys->second.end() && it->first.startsWith(base); ++it)
    {
        // A shared prefix is not enough, since a key with a longer base can start with the same
        // text.
        if (GetBaseKey(it->first) == base && it->first > result)
        {
            result = it->first;
        }
    }
    return result;
}

// Appends the parents nearest first, without the set itself and without clearing the chain. A
// parent that is not found ends the walk quietly, keeping those already added.
void ConfigDb::GetAncester(ConfigSet* set, std::vector<std::shared_ptr<ConfigSet>>& chain)
{
    if (set == nullptr)
    {
        return;
    }
    // Starts with the set itself, so that a schema A based on B, which is based on A again, ends
    // with only B in the chain. The raw pointers stay valid because the chain owns each parent.
    std::set<const ConfigSet*> visited{ set };
    QString base = set->Meta.SchemaBase;
    while (! base.isEmpty())
    {
        const std::shared_ptr<ConfigSet> parent = Get(QStringLiteral("Schema"), base);
        if (! parent)
        {
            return;
        }
        if (! visited.insert(parent.get()).second)
        {
            qDebug() << "Kyt::ConfigDb::GetAncester" << "schema chain comes back to" << ShownInLog(base)
                     << ", chain ends there";
            return;
        }
        chain.push_back(parent);
        base = parent->Meta.SchemaBase;
    }
}

} // namespace Kyt
