// ConfigDbHelper: a configuration database's folder form, an index
// "meta.json" (category → key → relative path) and one JSON file per set.
#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

#include "profilery/config_db.h"
#include "profilery/export.h"

class PROFILERY_EXPORT ConfigDbHelper
{
public:
    /*!
     * Files every set that the index of \p folder lists into \p db under its
     * index key. False without an index, with a damaged one (not a JSON
     * object; logged, \p db untouched), or at the first listed file that is
     * missing (the sets filed before it stay). A set file that is not a JSON
     * object, an index path that leaves the folder, a category whose entry is
     * not an object, and names that ConfigDb::FileableNames refuses are
     * logged and skipped. \p folder may be a resource path (":/ConfigDb").
     */
    static bool LoadDb(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db);

    /*!
     * Writes the index and one file per set of \p db into \p folder (created
     * when missing; its parent must exist). Keys and categories that are not a
     * plain file name are percent-encoded in the file paths. The entries of
     * the folder's old index whose files loading skipped (they do not parse)
     * stay in the new index unless \p db holds a set under that name. False,
     * with nothing written, when the folder's index is damaged; false when a
     * name is refused (ConfigDb::FileableNames) or any file could not be
     * written; a failed index write stops before the sets.
     */
    static bool SaveDb(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db);

    //! Reads a JSON file; a parse error gives an empty object. False when the file cannot be opened.
    static bool ReadFile(const QString& path, QJsonObject& object);

    //! Writes indented UTF-8 JSON through a temporary file that replaces \p path
    //! only when everything was written: a failed write leaves the old file intact.
    static bool WriteFile(const QString& path, const QJsonObject& object);

    //! Rewrites the index of a user repository: the user's sets whose files
    //! exist, and, as SaveDb does, the old entries of files that do not parse.
    //! False, with nothing written, when the index there is damaged.
    static bool UpdateMetaForUserRepo(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db);

    //! Removes a user's set from \p db (not its file); false for a built-in or absent set.
    static bool DeleteConfigFromUserRepo(const QString& category, const QString& key,
                                         const std::shared_ptr<Kyt::ConfigDb>& db);

    /*!
     * The relative path of a set's file, "/" + category + "/" + key + ".json",
     * with both names encoded so that each stays one plain file name: "%",
     * "/", "\", ":", control characters, and "." of a name that is only dots,
     * are written as %XX.
     */
    static QString RelativePath(const QString& category, const QString& key);
};
