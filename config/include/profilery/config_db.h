// ConfigDb: the in-memory configuration database, sets filed by category and key.
#pragma once

#include <QByteArray>
#include <QReadWriteLock>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "profilery/config_set.h"
#include "profilery/export.h"

namespace Kyt
{

/*!
 * Every configuration set by category ("Machine", "Extruder", "Nozzle",
 * "Material", "Quality", "Schema", "SliceConfig") and key. Sets are shared,
 * never copied: Upsert and Import file the pointers they are given.
 *
 * One non-recursive reader/writer lock guards the two maps (searches shared,
 * changes exclusive), not the sets inside them. Always held by a shared_ptr.
 */
class PROFILERY_EXPORT ConfigDb
{
public:
    ConfigDb();
    ~ConfigDb();
    ConfigDb(const ConfigDb&) = delete;
    ConfigDb& operator=(const ConfigDb&) = delete;

    //! Every category in order, empty ones included.
    std::vector<QString> Categories();
    //! The category's keys in order; empty when the category is absent.
    std::vector<QString> Keys(const QString& category);
    //! The stored set; empty for an empty key or an absent category or key.
    std::shared_ptr<ConfigSet> Get(const QString& category, const QString& key);
    //! The set's display name; false and \p name untouched when there is no set.
    bool GetName(const QString& category, const QString& key, QString& name);
    //! Files \p set under category and key, replacing an earlier set. Names
    //! that FileableNames refuses are logged and nothing is filed.
    void Upsert(const QString& category, const QString& key, const std::shared_ptr<ConfigSet>& set);
    //! Removes the key; the category is created (empty) when it did not exist
    //! and its name is one FileableNames takes. A removed key is remembered
    //! (WasDeleted) until a set is filed under it again.
    void Delete(const QString& category, const QString& key);
    /*!
     * Whether Delete removed the key since a set was last filed under it. A
     * save keeps the folder's index entries of sets the database neither
     * holds nor deleted: they were never loaded (a missing file, one that
     * does not parse, another process's set), and dropping them from the
     * index would lose them.
     */
    bool WasDeleted(const QString& category, const QString& key);
    //! The set Delete removed under category and key, as it was then; empty
    //! when WasDeleted is false. An index refresh of a user repository
    //! tells by it whether the set's file is still what this database held.
    std::shared_ptr<ConfigSet> DeletedSet(const QString& category, const QString& key);
    //! Files every set of \p other here; a key held by a set of another "ID"
    //! is retried with "_copy" appended, an equal "ID" leaves the existing set.
    void Import(const std::shared_ptr<ConfigDb>& other);

    //! The key of the best set scoring above 0; the first key wins ties.
    QString Find(ConfigContext* context);
    //! Visible sets scoring at least \p threshold, best first, ties in key order.
    std::vector<QString> FindCandidates(ConfigContext* context, float threshold);
    //! Visible sets scoring 0 or more for both contexts, best sum first.
    std::vector<QString> FindCandidatesAdvanced(ConfigContext* first, ConfigContext* second);
    //! As FindCandidates over the user's visible sets, comparing by base keys.
    std::vector<QString> FindCustomCandidates(ConfigContext* context, float threshold);
    //! As FindCandidatesAdvanced over the user's visible sets, comparing by base keys.
    std::vector<QString> FindCustomCandidatesAdvanced(ConfigContext* first, ConfigContext* second);

    //! The greatest stored key with the same base key, or \p key when it is greater.
    QString GetNewestKey(const QString& category, const QString& key);
    //! Appends the schema chain of \p set (parent first, the set itself not
    //! included); a chain that comes back to a set already met ends there.
    void GetAncester(ConfigSet* set, std::vector<std::shared_ptr<ConfigSet>>& chain);

    /*!
     * Whether a set may be filed under category and key: both must be non-empty
     * (a set's file lives at "/" + category + "/" + key + ".json" of a database
     * folder, and an empty name would put it beside, or over, the folder's own
     * files), and the category must not be the folder's index name
     * "meta.json" in any letter case. False with the reason in \p problem.
     */
    static bool FileableNames(const QString& category, const QString& key, QString* problem = nullptr);

    /*!
     * What a database folder held of one set when this database last loaded
     * it from there or saved it there: the set's index path, a digest of its
     * file's text (empty when the file could not be read) and whether the
     * set was filed from it. A save of that folder writes only the sets whose
     * text would differ from that file, and refuses a change over a file
     * that another process changed meanwhile.
     */
    struct FileOrigin
    {
        QString relative;
        QByteArray fileDigest;
        bool loaded = false;
        //! The set as loaded, in the form a save writes, when that is not the
        //! file's own form (a hand's or an older writer's): empty otherwise.
        QByteArray setDigest;
    };
    //! Category and key → origin, for one folder.
    using FileOrigins = std::map<std::pair<QString, QString>, FileOrigin>;
    //! Replaces what is known of the folder (ConfigDbHelper names it by its canonical path).
    void SetOrigins(const QString& folder, FileOrigins origins);
    //! What is known of the folder; false when this database never loaded or saved it.
    bool Origins(const QString& folder, FileOrigins& origins);

private:
    using KeyMap = std::map<QString, std::shared_ptr<ConfigSet>>;

    void ImportItem(const QString& category, const QString& key, const std::shared_ptr<ConfigSet>& set);
    std::vector<QString> Candidates(const ConfigContext* first, const ConfigContext* second, float threshold,
                                    bool custom);

    QReadWriteLock lock_;
    std::map<QString, KeyMap> store_;
    std::map<std::pair<QString, QString>, std::shared_ptr<ConfigSet>> deleted_;
    std::map<QString, FileOrigins> origins_;
    const std::shared_ptr<ConfigSet> none_;
};

} // namespace Kyt
