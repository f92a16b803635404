// ConfigDbHelper: a configuration database's folder form, an index
// "meta.json" (category → key → relative path) and one JSON file per set.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "profilery/config_db.h"
#include "profilery/export.h"

class PROFILERY_EXPORT ConfigDbHelper
{
public:
    /*!
     * Files every set that the index of \p folder lists into \p db under its
     * index key. False without an index, with a damaged one (not a JSON
     * object; logged, \p db untouched), or when any listed set is not filed:
     * each such entry is logged and skipped, and the rest still loads. Not
     * filed are: a set file that is missing or unreadable, one that is not a
     * JSON object (cut short, not UTF-8 but Latin-1 or UTF-16, ...), an index
     * path that leaves the folder, a category whose entry is not an object,
     * and names that ConfigDb::FileableNames refuses. A file that is not a
     * regular one (a FIFO, a device), one larger than 64 MB, one reached
     * through a category folder that is a link, and a link out of the folder
     * are not read. \p folder may be a resource path (":/ConfigDb"). For a
     * folder on disk, \p db remembers what each file held, for SaveDb.
     */
    static bool LoadDb(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db);
    //! As above; a damaged index and every entry not filed are also added to
    //! \p problems (when not null), one line each naming it and why.
    static bool LoadDb(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db, QStringList* problems);

    /*!
     * Writes one file per set of \p db into \p folder (created when missing;
     * its parent must exist), then replaces the index "meta.json" at once
     * (written whole beside it, then renamed over it): a save that fails or is
     * cut short leaves the previous index, whose files are all whole. A save
     * holds the lock file "meta.json.lock" of the folder, so that saves of
     * several processes follow one another.
     *
     * A folder that \p db loaded or saved before gets only what changed
     * since: the sets whose file would now differ from what it held then,
     * the sets added, and the removal of the sets deleted. Where the folder
     * changed such a set meanwhile (another process saved, added or removed
     * it), that set is not written and the save returns false, with a log
     * line naming it; the other process's change stays. Any other folder gets
     * every set. The new index is the folder's own with these changes: the
     * entries of sets the database does not hold stay (loading never filed
     * them: a missing file, one that does not parse, another process's set),
     * as does the old entry of a set whose file could not be written.
     *
     * File names are RelativePath's; a set whose name would be the same file
     * as another's where letter case is not told apart, or is a file the
     * index gives another set, gets a name with a digest. Nothing is written
     * through a category folder that is a link or a link out of the folder.
     * A lock file that names no process is taken over after five seconds;
     * temporary files of killed saves older than ten minutes are removed.
     * False, with nothing written, when the folder's index is damaged or the
     * folder cannot be locked; false when a name is refused
     * (ConfigDb::FileableNames), a set is refused as above, or any file
     * could not be written.
     */
    static bool SaveDb(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db);

    //! Reads a JSON file; a parse error gives an empty object. False when the file cannot be opened.
    static bool ReadFile(const QString& path, QJsonObject& object);

    //! Writes indented UTF-8 JSON through a temporary file that replaces \p path
    //! only when everything was written: a failed write leaves the old file intact.
    static bool WriteFile(const QString& path, const QJsonObject& object);

    //! Rewrites the index of a user repository, under the folder's lock: the
    //! user's sets whose files exist, and, as SaveDb does, the old entries of
    //! sets the database neither holds nor deleted. A set this database
    //! deleted is dropped only while its file is the one it loaded, the one
    //! an earlier refresh listed holding the set as this database held it
    //! (the host wrote it), or the set as it held it when it deleted it
    //! (DeleteConfigFromUserRepo); when
    //! another process wrote the file meanwhile, its entry stays and the
    //! result is false with a log line naming it, as SaveDb refuses. A set
    //! this database loaded from the folder that another process has since
    //! removed from the index is not listed again; when this database
    //! changed it since, that is said the same way. False, with nothing
    //! written, when the index there is damaged.
    static bool UpdateMetaForUserRepo(const QString& folder, const std::shared_ptr<Kyt::ConfigDb>& db);

    //! Removes a user's set from \p db (not its file); false for a built-in or absent set.
    static bool DeleteConfigFromUserRepo(const QString& category, const QString& key,
                                         const std::shared_ptr<Kyt::ConfigDb>& db);

    /*!
     * The relative path of a set's file, "/" + category + "/" + key + ".json",
     * with both names encoded so that each stays one plain file name on every
     * file system: "%", "/", "\", ":", <>"|?*, control characters, the "."
     * of a name that is only dots and the first letter of a Windows device
     * name (CON, nul.txt, ...) are written as %XX. A name longer than 240
     * bytes in UTF-8 is cut and ends in "%~" and a digest of the whole name.
     */
    static QString RelativePath(const QString& category, const QString& key);
};
