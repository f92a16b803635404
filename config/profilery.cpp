// The library facade.
#include "profilery/profilery.h"

#include <exprhost/evaluator.h>

#include "profilery/config_db_helper.h"
#include "Slice/slice_config_impl.h"
#include "velmor_import.h"

namespace
{

// Init and UnInit run on the host's one thread.
bool g_started = false;

} // namespace

void Profilery::Init()
{
    if (g_started)
    {
        return;
    }
    Kyt::InitMaterialLabelTable();
    // Only a result of 0 counts as started. After any other result the flag stays false, so the
    // next Init runs both steps again, the label table included.
    g_started = InitEvaluator() == 0;
}

void Profilery::UnInit()
{
    UninitEvaluator();
    // Lets a later Init start the evaluator again instead of returning early.
    g_started = false;
}

std::shared_ptr<Kyt::ConfigDb> Profilery::LoadConfigDb(const QString& first, const QString& second)
{
    return LoadConfigDb(first, second, nullptr);
}

std::shared_ptr<Kyt::ConfigDb> Profilery::LoadConfigDb(const QString& first, const QString& second,
                                                      QStringList* problems)
{
    // Both folders fill this one database, the first before the second. The pointer returned is
    // never null, so callers learn of failures through the problems list, not from the result.
    auto db = std::make_shared<Kyt::ConfigDb>();
    // A folder that fails still leaves what it loaded, and the other one loads.
    ConfigDbHelper::LoadDb(first, db, problems);
    ConfigDbHelper::LoadDb(second, db, problems);
    return db;
}

bool Profilery::SaveConfigDb(const std::shared_ptr<Kyt::ConfigDb>& db, const QString& folder)
{
    // A null database gives false before SaveDb is called.
    return db && ConfigDbHelper::SaveDb(folder, db);
}

std::shared_ptr<Kyt::ConfigDb> Profilery::InitConfigDbFromVelmor(const QString& installFolder,
                                                                const QString& dataFolder)
{
    // Created before the import, so a non-null result does not show that anything was imported.
    auto db = std::make_shared<Kyt::ConfigDb>();
    Kyt::ImportVelmorInstallation(installFolder, dataFolder, db);
    return db;
}

std::shared_ptr<Kyt::SliceConfig> Profilery::GenerateSliceConfig(const std::shared_ptr<Kyt::ConfigDb>& db,
                                                                 bool templateValuesApart)
{
    return std::make_shared<Kyt::SliceConfigImpl>(db, templateValuesApart);
}
