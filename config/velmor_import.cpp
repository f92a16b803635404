// Import of an older installation: entry, folder checks, items, definition
// files, the printer record of machines and the nozzle sets.
#include "velmor_import.h"

#include "json_object_file.h"
#include "log_text.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

#include <map>

#include "profilery/config_db_helper.h"
#include "profilery/slice_config_records.h"

namespace Kyt
{

namespace
{

// The ":/" prefix makes Qt look in the resources built into the program, not on disk. If the
// resource is not there, ReadFile fails and the import returns false before anything is filed.
const QString kMetaFile = QStringLiteral(":/ConfigDb/Velmor_meta.json");

// Each sub folder name must begin with "/", as it is appended to the folder as it stands. The
// folder itself is tested first, so an empty path is refused instead of turning "/resources" into
// a path from the file system root.
bool HasSubFolders(const QString& folder, std::initializer_list<const char*> subFolders)
{
    if (! QFileInfo(folder).isDir())
    {
        return false;
    }
    for (const char* sub : subFolders)
    {
        if (! QFileInfo(folder + QLatin1String(sub)).isDir())
        {
            return false;
        }
    }
    return true;
}

//! A name that can be a key filed as one plain file name.
bool IsSinglePathComponent(const QString& name)
{
    // The ".." test covers the whole name, so "a..b" is refused as well. The colon is barred
    // because Windows reads it as a drive or stream separator, and the null character because a
    // QString can hold one while a C string path would end there.
    return ! name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && ! name.contains(QLatin1Char('/')) && ! name.contains(QLatin1Char('\\')) && ! name.contains(QLatin1Char(':'))
        && ! name.contains(QChar(0)) && ! name.contains(QLatin1String(".."));
}

// Support and Weight are parallel lists: entry n of one belongs to entry n of the other, so they
// may only grow together. An empty value adds nothing and does not even create the criterion,
// since operator[] runs after the check.
void AddSupport(ConfigSet& set, const QString& criterion, const QString& value, float weight)
{
    if (value.isEmpty())
    {
        return;
    }
    SupportCondition& condition = set.Meta.Supported[criterion];
    condition.Support.append(value);
    condition.Weight.append(weight);
}

/*!
 * Spells the "Material" condition of every quality set filed by this import
 * (new, or other than the one in \p before) like the material key it names.
 * Quality profile names are lower case while material keys keep the case of
 * their file names ("..._PLA"), and the older installation found a quality's
 * material whatever the letter case; the database's matching compares exactly,
 * so without this no material quality would ever match its material.
 */
void MatchMaterialCase(const std::shared_ptr<ConfigDb>& db,
                       const std::map<QString, std::shared_ptr<ConfigSet>>& before)
{
    // Two views of the material keys: the exact spellings, and a lookup from lower case to one
    // real spelling. Where several keys differ only in case, the first one met is kept in the
    // lookup.
    QSet<QString> exact;
    QMap<QString, QString> byLowerCase;
    for (const QString& key : db->Keys(QStringLiteral("Material")))
    {
        const QString base = GetBaseKey(key);
        exact.insert(base);
        if (! byLowerCase.contains(base.toLower()))
        {
            byLowerCase.insert(base.toLower(), base);
        }
    }
    for (const QString& key : db->Keys(QStringLiteral("Quality")))
    {
        const std::shared_ptr<ConfigSet> set = db->Get(QStringLiteral("Quality"), key);
        const auto old = before.find(key);
        // Sets are compared by pointer, not content. A quality that still has the pointer noted
        // before the import was not filed by it and keeps its conditions as they are.
        if (! set || (old != before.end() && old->second == set))
        {
            continue;
        }
        const auto condition = set->Meta.Supported.find(QStringLiteral("Material"));
        if (condition == set->Meta.Supported.end())
        {
            continue;
        }
        // The loop takes references, so the names change in place inside the shared set and no
        // Upsert follows. Only the text changes, never the number of entries, which keeps Support
        // in step with Weight.
        for (QString& material : condition->Support)
        {
            const auto spelt = byLowerCase.constFind(GetBaseKey(material).toLower());
            // An exact spelling wins over the lookup: with keys "x_PLA" and "x_pla", a condition
            // naming either one stays untouched. A name with no counterpart in any case is also
            // left alone.
            if (! exact.contains(GetBaseKey(material)) && spelt != byLowerCase.constEnd())
            {
                material = spelt.value();
            }
        }
    }
}

} // namespace

// The material and quality readers and the template expansion live beside the label table.
bool ImportTemplate(const QString& installFolder, const VelmorMetaItem& item, const std::shared_ptr<ConfigDb>& db);

bool IsValidInstallFolder(const QString& folder)
{
    return HasSubFolders(folder, { "/resources", "/resources/definitions", "/resources/extruders",
                                   "/resources/materials", "/resources/quality" });
}

bool IsValidCustomDataFolder(const QString& folder)
{
    return HasSubFolders(folder,
                         { "/definition_changes", "/machine_instances", "/extruders", "/materials", "/quality", "/user" });
}

bool ImportVelmorInstallation(const QString& installFolder, const QString& customDataFolder,
                              const std::shared_ptr<ConfigDb>& db)
{
    if (! IsValidInstallFolder(installFolder))
    {
        qDebug() << installFolder << " is not a valid Velmor installation folder";
        return false;
    }
    if (! IsValidCustomDataFolder(customDataFolder))
    {
        qDebug() << customDataFolder << " is not a valid custome data folder";
        return false;
    }
    QJsonObject metaJson;
    if (! db || ! ConfigDbHelper::ReadFile(kMetaFile, metaJson))
    {
        return false;
    }
    // One label stands as the probe for the whole table. This has to come before the item loop, as
    // the material files are read there.
    if (MaterialLabelKey(QStringLiteral("density")).isEmpty())
    {
        // Profilery::Init fills the table; an import without it would drop every material setting.
        InitMaterialLabelTable();
    }
    VelmorMeta meta;
    meta.fromJson(metaJson);
    // Taken before the first item is filed, because MatchMaterialCase can tell imported qualities
    // from earlier ones only by comparing with this state.
    std::map<QString, std::shared_ptr<ConfigSet>> qualitiesBefore;
    for (const QString& key : db->Keys(QStringLiteral("Quality")))
    {
        qualitiesBefore.emplace(key, db->Get(QStringLiteral("Quality"), key));
    }
    for (const VelmorCategory& category : meta.Categories)
    {
        for (const VelmorMetaItem& item : category.Items)
        {
            ImportMetaItem(installFolder, item, db);
        }
    }
    // Has to wait until every item is filed: the QMaps are walked in key order, so a quality may
    // well be stored before the material it names.
    MatchMaterialCase(db, qualitiesBefore);
    CreateNozzleSets(db);
    return true;
}

// Builds the set in layers: the reader for the item's type fills it from the file, then the item's
// own key, type and conditions are laid over that. The set is local until the end, so after a
// failed read, or for an unknown type, the later steps still run but nothing reaches the database.
bool ImportMetaItem(const QString& installFolder, const VelmorMetaItem& item, const std::shared_ptr<ConfigDb>& db)
{
    if (item.type == QLatin1String("MaterialTemplate") || item.type == QLatin1String("QualityTemplate"))
    {
        return ImportTemplate(installFolder, item, db);
    }
    ConfigSet set;
    bool result = false;
    const QString path = installFolder + item.path;
    if (item.type == QLatin1String("Schema") || item.type == QLatin1String("Machine")
        || item.type == QLatin1String("Extruder"))
    {
        result = ReadDefinitionFile(path, set);
        if (item.type == QLatin1String("Extruder"))
        {
            // An extruder gets this base whatever its file says under "inherits", and the file's
            // metadata is dropped.
            set.Meta.SchemaBase = QStringLiteral("extruder_base");
            set.ExtraMeta = QJsonObject();
            // Filed under the file's own id, which must be a plain name.
            if (result && item.key.isEmpty() && ! IsSinglePathComponent(set.Key))
            {
                qDebug() << "Kyt::ImportMetaItem" << path << "has no usable extruder id:" << ShownInLog(set.Key);
                result = false;
            }
        }
        else
        {
            if (set.Meta.SchemaBase == QLatin1String("fdmprinter"))
            {
                set.Meta.SchemaBase = QStringLiteral("printer_base");
            }
            // At this point set.Key is still the id from the file. These comparisons must stay
            // above the step that puts item.key in its place.
            if (set.Key == QLatin1String("mervikcore420"))
            {
                set.Meta.DisplayName = QStringLiteral("MERVIK CORE 420");
            }
            else if (set.Key == QLatin1String("mervikcore520_m1"))
            {
                set.Meta.DisplayName = QStringLiteral("MERVIK CORE 520 M1");
            }
            else if (set.Key == QLatin1String("mervikcore520_m2"))
            {
                set.Meta.DisplayName = QStringLiteral("MERVIK CORE 520 M2");
            }
            // BuildPrinterMeta reads the extruder trains from the file's metadata in
            // set.ExtraMeta, so it has to run before that field is overwritten with its result. A
            // schema keeps no metadata at all.
            set.ExtraMeta = item.type == QLatin1String("Machine") ? BuildPrinterMeta(set, item.key) : QJsonObject();
        }
    }
    else if (item.type == QLatin1String("Material"))
    {
        result = ReadMaterialFile(path, item.machine_prefix, set);
    }
    else if (item.type == QLatin1String("Quality"))
    {
        result = ReadQualityFile(path, set);
    }
    if (! item.key.isEmpty())
    {
        // The item's key wins over the file's, but an ID that was already read stays. A file with
        // id "a" under an item with key "b" is thus filed as "b" with ID "a".
        set.Key = item.key;
        if (set.ID.isEmpty())
        {
            set.ID = item.key;
        }
    }
    set.Meta.Type = item.type;
    AddSupport(set, QStringLiteral("Machine"), item.support_machine, 1.0f);
    AddSupport(set, QStringLiteral("NozzleSize"), item.support_nozzle_size, 1.25f);
    AddSupport(set, QStringLiteral("Material"), item.support_material, 1.5f);
    // The weight depends on the display name, so the reader must have filled it by now: "Draft
    // Quality" gets 1.8, every other name 1.75.
    AddSupport(set, QStringLiteral("Quality"), item.support_quality,
               set.Meta.DisplayName == QLatin1String("Draft Quality") ? 1.8f : 1.75f);
    if (result)
    {
        db->Upsert(item.type, set.Key, std::make_shared<ConfigSet>(set));
    }
    return result;
}

bool ReadDefinitionFile(const QString& path, ConfigSet& set)
{
    // A damaged file would otherwise give an empty machine or schema that
    // looks imported.
    QJsonObject definition;
    QString problem;
    const JsonFileState state = ReadJsonObjectFile(path, definition, problem);
    // Returns before the set is touched, so after a failure the caller's set is as it was. Only
    // the NotAnObject state is logged here.
    if (state != JsonFileState::Object)
    {
        if (state == JsonFileState::NotAnObject)
        {
            qDebug() << "Kyt::ReadDefinitionFile" << path << "is not a JSON object:" << problem;
        }
        return false;
    }
    set.Version = 1;
    // Without an "id" the key the caller put in stays, and the ID below follows it. An "id" that
    // is not a string gives an empty key.
    if (definition.contains(QStringLiteral("id")))
    {
        set.Key = definition.value(QStringLiteral("id")).toString();
    }
    set.ID = set.Key;
    set.ExtraMeta = definition.value(QStringLiteral("metadata")).toObject();
    set.Meta.DisplayName = definition.value(QStringLiteral("name")).toString();
    set.Meta.SchemaBase = definition.value(QStringLiteral("inherits")).toString();
    // Either object may be absent: it then reads as an empty one and adds nothing. Both trees go
    // into the same flat Schemas.
    ReadSettingTree(definition.value(QStringLiteral("settings")).toObject(), set, QString());
    ReadSettingTree(definition.value(QStringLiteral("overrides")).toObject(), set, QString());
    return true;
}

// Walks the tree depth first. A category is not stored itself but gives its name to what lies
// below it; a setting is stored even when it has children. For example, category "c" holding
// setting "a" with child "b" yields "a" and "b", both filed under "c".
void ReadSettingTree(const QJsonObject& tree, ConfigSet& set, const QString& enclosing)
{
    QString category = enclosing;
    for (auto member = tree.constBegin(); member != tree.constEnd(); ++member)
    {
        SchemaItemOld old;
        old.Init(member.value());
        if (old.type == QLatin1String("category"))
        {
            category = member.key();
        }
        else
        {
            set.Schemas.insert(member.key(), SchemaItem(old, category));
        }
        const QJsonValue children = member.value().toObject().value(QStringLiteral("children"));
        if (children.isObject())
        {
            ReadSettingTree(children.toObject(), set, category);
        }
    }
}

QJsonObject BuildPrinterMeta(const ConfigSet& machineSet, const QString& printerKey)
{
    PrinterMeta meta;
    meta.machine = printerKey;
    meta.brand = QStringLiteral("TORVEX");
    const QJsonObject trains = machineSet.ExtraMeta.value(QStringLiteral("machine_extruder_trains")).toObject();
    // A machine that lists no trains is given a single extruder, numbered "0", on the common base.
    if (trains.isEmpty())
    {
        meta.extruders.insert(QStringLiteral("0"), QStringLiteral("extruder_base"));
    }
    else
    {
        for (auto it = trains.constBegin(); it != trains.constEnd(); ++it)
        {
            meta.extruders.insert(it.key(), it.value().toVariant());
        }
    }
    // A setting the set does not have counts as 0, so a machine without "machine_width" gets
    // size_x 0.
    auto size = [&machineSet](const char* key) {
        SchemaItem item;
        return machineSet.GetSchema(QLatin1String(key), item) ? item.default_value.toFloat() : 0.0f;
    };
    meta.size_x = size("machine_width");
    meta.size_y = size("machine_depth");
    meta.size_z = size("machine_height");

    static const QStringList k420{ QStringLiteral("mervikcore420"), QStringLiteral("mervikcore420_vask"),
                                   QStringLiteral("mervikcore420_zenq") };
    // This one flag drives both print modes and all three distances, so a key outside the list
    // gets false and 0 throughout. The match is exact, including letter case.
    const bool duplicating = k420.contains(printerKey);
    meta.support_duplicate_print = duplicating;
    meta.support_mirror_print = duplicating;
    meta.avoid_distance_x_minus = duplicating ? 45.0f : 0.0f;
    meta.avoid_distance_x_plus = duplicating ? 45.0f : 0.0f;
    meta.avoid_distance_x_center = duplicating ? 80.0f : 0.0f;

    struct Family
    {
        QStringList keys;
        float offsetX;
        float offsetY;
        const char* description;
    };
    // Built once, on the first call, and it copies k420, which therefore has to be declared above
    // it.
    static const Family families[] = {
        { { "mervikhx" }, 20.0f, 19.5f, "MERVIK HX: a compact printer with a heated chamber for engineering plastics." },
        { k420, 12.0f, 11.5f,
          "MERVIK CORE 420: independent dual extruders with mirror and duplication printing." },
        { { "mervikcore520m1", "mervikcore520m2" }, 19.5f, 26.5f,
          "MERVIK CORE 520: a large heated chamber for high-temperature materials." },
        { { "mervikcore730", "mervikcore730lx" }, 27.5f, 28.5f,
          "MERVIK CORE 730: industrial build volume for PEEK, PEI and fibre-filled materials." },
    };
    // Every key in the families table needs an entry here too. A missing one would not fail but
    // give a list holding one empty template name.
    static const QMap<QString, QString> recommended{
        { "mervikhx", "HX_ABS_Balance" },
        { "mervikcore420", "420_PLA_PVA_Balance" },
        { "mervikcore420_vask", "420_vask_PLA_PVA_Balance" },
        { "mervikcore420_zenq", "420_zenq_PLA_PVA_Balance" },
        { "mervikcore520m1", "520_PLA_PVA_Balance" },
        { "mervikcore520m2", "520_PLA_PVA_Balance" },
        { "mervikcore730", "730_ABS_HIPS_Balance" },
        { "mervikcore730lx", "730_ABS_HIPS_Balance" },
    };
    for (const Family& family : families)
    {
        // For "mervikcore520m2" this gives offsets 19.5 and 26.5 and the template
        // "520_PLA_PVA_Balance". A key in no family leaves these four fields as PrinterMeta sets
        // them up.
        if (family.keys.contains(printerKey))
        {
            meta.offset_x = family.offsetX;
            meta.offset_y = family.offsetY;
            meta.description = QString::fromUtf8(family.description);
            meta.recommended_profile_templates = { recommended.value(printerKey) };
        }
    }
    return meta.toJson();
}

void CreateNozzleSets(const std::shared_ptr<ConfigDb>& db)
{
    const QStringList all{ "mervikhx", "mervikcore420", "mervikcore", "mervikcore520m1",
                           "mervikcore520m2", "mervikcore730", "mervikcore730lx", "custom" };
    const QStringList large{ "mervikcore730", "mervikcore730lx", "custom" };
    // Pairs each size with a pointer to its machine list, so 0.6 and 0.8 share one. The lists are
    // locals of this function and outlive the loop.
    const std::pair<const char*, const QStringList*> sizes[] = { { "0.4", &all }, { "0.6", &large }, { "0.8", &large } };
    for (const auto& [size, machines] : sizes)
    {
        // A new set for each size, because the database is handed the shared pointer itself and
        // not a copy made here.
        auto set = std::make_shared<ConfigSet>();
        set->Version = 1;
        set->Key = QString::fromLatin1(size);
        set->ID = set->Key;
        set->Meta.DisplayName = set->Key + QStringLiteral(" mm");
        set->Meta.Type = QStringLiteral("Nozzle");
        // The size is kept as text, the same "0.4" that serves as key and ID; only the display
        // name adds the unit, "0.4 mm".
        set->Values.insert(QStringLiteral("machine_nozzle_size"), set->Key);
        set->ExtraMeta.insert(QStringLiteral("brand"), QStringLiteral("TORVEX"));
        for (const QString& machine : *machines)
        {
            // Adds one name and one weight per machine, so the 0.6 set ends up with three
            // "Machine" entries of weight 1.0 each.
            AddSupport(*set, QStringLiteral("Machine"), machine, 1.0f);
        }
        db->Upsert(QStringLiteral("Nozzle"), set->Key, set);
    }
}

} // namespace Kyt
