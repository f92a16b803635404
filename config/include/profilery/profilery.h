// Profilery: the configuration library's static facade. Starts and stops the
// expression evaluator, loads and saves whole databases, imports an older
// installation and makes slice configurations.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "profilery/config_db.h"
#include "profilery/export.h"
#include "profilery/slice_config.h"

class PROFILERY_EXPORT Profilery
{
public:
    /*!
     * Starts the library: the importer's material setting names, then the
     * expression evaluator. Call once from the host's thread before any
     * expression is evaluated; a second call before UnInit does nothing.
     */
    static void Init();
    //! Stops the evaluator; afterwards no expression can be evaluated.
    static void UnInit();

    //! A new database loaded from \p first, then \p second (whose sets replace
    //! equal keys). A folder that does not load leaves what it loaded.
    static std::shared_ptr<Kyt::ConfigDb> LoadConfigDb(const QString& first, const QString& second);
    /*!
     * As above, telling a failed load: \p problems (when not null) gets one
     * line for a damaged index and for each listed set that did not load (a
     * file missing, unreadable, too large or not a JSON object, such as one
     * saved as Latin-1 or UTF-16), saying why, and stays empty when
     * everything listed loaded. A folder without an index holds no database
     * and is no problem.
     */
    static std::shared_ptr<Kyt::ConfigDb> LoadConfigDb(const QString& first, const QString& second,
                                                       QStringList* problems);
    //! False for an empty database or when the folder's files could not be written.
    static bool SaveConfigDb(const std::shared_ptr<Kyt::ConfigDb>& db, const QString& folder);
    /*!
     * A new database filled from an older installation's folder and its
     * custom data folder; always a database, empty or partly filled when the
     * import fails (the log says why).
     */
    static std::shared_ptr<Kyt::ConfigDb> InitConfigDbFromVelmor(const QString& installFolder,
                                                                 const QString& dataFolder);
    /*!
     * A new slice configuration over \p db. With \p templateValuesApart a
     * composite profile's values stay apart from the user's, under them.
     */
    static std::shared_ptr<Kyt::SliceConfig> GenerateSliceConfig(const std::shared_ptr<Kyt::ConfigDb>& db,
                                                                 bool templateValuesApart);
};
