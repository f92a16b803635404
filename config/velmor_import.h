// The importer of an older installation ("Velmor"): its setting definitions,
// printer and extruder definitions, material and quality profiles, read into
// an empty configuration database as the built-in meta file
// ":/ConfigDb/Velmor_meta.json" says, plus three nozzle sets of its own.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

#include "profilery/config_db.h"
#include "profilery/export.h"
#include "qserializer.h"

namespace Kyt
{

//! One item of the meta file: a definition file to read, or a template
//! folder of profiles, and how the resulting set is filed.
class PROFILERY_EXPORT VelmorMetaItem : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(type, QString);   //!< "Schema", "Machine", "Extruder", "MaterialTemplate", "QualityTemplate", "Material", "Quality"
    QS_FIELD(prefix, QString); //!< templates: text before the profile name in each file name
    QS_FIELD(surfix, QString); //!< templates: text after the profile name
    QS_FIELD(path, QString);   //!< relative to the installation folder, beginning with "/"
    QS_FIELD(key, QString);    //!< key of the stored set; for templates the key prefix
    QS_FIELD(machine_prefix, QString);
    QS_FIELD(support_machine, QString);
    QS_FIELD(support_nozzle_size, QString);
    QS_FIELD(support_material, QString);
    QS_FIELD(support_quality, QString);
};

class PROFILERY_EXPORT VelmorCategory : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(Items, QMap<QString, VelmorMetaItem>);
};

class PROFILERY_EXPORT VelmorMeta : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(Categories, QMap<QString, VelmorCategory>);
};

/*!
 * Fills \p db from an older installation. False (database untouched) when a
 * folder is not one of that kind or the meta file cannot be read; an item
 * that cannot be read is skipped and the import goes on. The "Material"
 * condition of each imported quality is spelt like the material key it names
 * when the two differ only in letter case, as the older installation matched them.
 */
PROFILERY_EXPORT bool ImportVelmorInstallation(const QString& installFolder, const QString& customDataFolder,
                                               const std::shared_ptr<ConfigDb>& db);
PROFILERY_EXPORT bool IsValidInstallFolder(const QString& folder);
PROFILERY_EXPORT bool IsValidCustomDataFolder(const QString& folder);
//! Reads and files one item; a template expands into one item per profile file.
PROFILERY_EXPORT bool ImportMetaItem(const QString& installFolder, const VelmorMetaItem& item,
                                     const std::shared_ptr<ConfigDb>& db);
PROFILERY_EXPORT bool ReadDefinitionFile(const QString& path, ConfigSet& set);
//! Stores every setting of a definition tree flat, each with the category that encloses it.
PROFILERY_EXPORT void ReadSettingTree(const QJsonObject& tree, ConfigSet& set, const QString& category);
PROFILERY_EXPORT QJsonObject BuildPrinterMeta(const ConfigSet& machineSet, const QString& printerKey);
PROFILERY_EXPORT void CreateNozzleSets(const std::shared_ptr<ConfigDb>& db);

//! Fills the table of setting names used in material files (always the same entries).
PROFILERY_EXPORT void InitMaterialLabelTable();
//! The setting key of a material file's setting name; empty when the table lacks it.
PROFILERY_EXPORT QString MaterialLabelKey(const QString& name);
PROFILERY_EXPORT QStringList ListMaterialProfiles(const QString& installFolder, const VelmorMetaItem& templateItem);
PROFILERY_EXPORT QStringList ListQualityProfiles(const QString& installFolder, const VelmorMetaItem& templateItem);
PROFILERY_EXPORT bool ReadMaterialFile(const QString& path, const QString& templateKey, ConfigSet& set);
PROFILERY_EXPORT void AddSecondaryMaterials(const QString& displayName, const QString& templateKey, QStringList& list);
//! Reads an INI quality profile as text (no stored Qt value is decoded: such
//! a value is refused by its key). False when the file cannot be read or a
//! section header is not closed.
PROFILERY_EXPORT bool ReadQualityFile(const QString& path, ConfigSet& set);
PROFILERY_EXPORT void SplitQualityName(const QString& name, const QString& templateKey, VelmorMetaItem& item);
//! \p text as a single-quoted expression literal: "\" and "'" escaped.
PROFILERY_EXPORT QString QuotedLiteral(const QString& text);

} // namespace Kyt
