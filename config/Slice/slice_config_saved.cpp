// Slice configuration, saved forms: the SliceConfigInfo record of a whole
// selection, the user's own sets as JSON, and re-pointing the configuration
// to sets stored again under new keys.
#include "slice_config_impl.h"

#include <QDebug>

namespace Kyt
{

bool SliceConfigImpl::SaveToInfo(SliceConfigInfo& info)
{
    if (! machine_)
    {
        return false;
    }
    info.machine = machine_.key;
    info.print_mode = printMode_;
    info.extra_print_mode = extraPrintMode_;
    info.master_extruder = mainExtruder_;
    info.slave_extruder = slaveExtruder_;
    info.extruder_mode = extruderMode_;
    info.profile_template = compositeProfileKey_;
    for (const auto& extruder : extruders_)
    {
        const int v = extruder.first;
        const auto material = materials_.find(v);
        const auto nozzle = nozzles_.find(v);
        const auto quality = qualities_.find(v);
        if (material == materials_.end() || ! material->second || nozzle == nozzles_.end() || ! nozzle->second
            || quality == qualities_.end() || ! quality->second)
        {
            return false;
        }
        info.materials[v] = material->second.key;
        info.nozzles[v] = nozzle->second.key;
        info.profiles[v] = quality->second.key;
        if (const auto values = templateValues_.find(v); values != templateValues_.end() && values->second)
        {
            info.composite_template_overrides[v] = *values->second;
        }
        if (const auto values = extruderValues_.find(v); values != extruderValues_.end() && values->second)
        {
            info.user_overrides[v] = *values->second;
        }
    }
    if (const auto values = templateValues_.find(-1); values != templateValues_.end() && values->second)
    {
        info.composite_template_overrides[-1] = *values->second;
    }
    info.user_overrides[GetExtruderCount()] = machineValues_ ? *machineValues_ : ConfigSet();
    for (const auto& entry : modelOverrides_)
    {
        if (entry.second)
        {
            info.model_overrides[entry.first] = *entry.second;
        }
    }
    for (const auto& entry : layerOverrides_)
    {
        if (entry.second)
        {
            info.layer_overrides[entry.first] = *entry.second;
        }
    }
    info.model_extruder = modelExtruders_;
    return true;
}

bool SliceConfigImpl::LoadFromInfo(const Db& db, const SliceConfigInfo& info)
{
    // A saved configuration that cannot be restored whole changes nothing:
    // half of it would mix another printer or profile with the user's values,
    // and saving that would pass it off as the user's configuration.
    return AllOrNothing([&] {
        if (! db)
        {
            return false;
        }
        QString missing;
        const bool loaded = LoadSavedSelection(db, info, missing);
        if (! loaded)
        {
            qWarning().noquote() << QStringLiteral("Kyt::SliceConfigImpl::LoadFromInfo: the saved configuration is "
                                                   "not loaded, nothing changed: %1")
                                        .arg(missing);
        }
        return loaded;
    });
}

bool SliceConfigImpl::LoadSavedSelection(const Db& db, const SliceConfigInfo& info, QString& missing)
{
    auto lacks = [&missing](const char* category, const QString& key) {
        missing = QStringLiteral("it names %1 \"%2\", which the database lacks")
                      .arg(QLatin1String(category), ShownInLog(key));
        return false;
    };
    if (! db->Get(QStringLiteral("Machine"), info.machine))
    {
        return lacks("Machine", info.machine);
    }
    // The composite profile's sets are replaced by the saved ones below: one
    // it names that was renamed or deleted since does not stop the restore.
    if (! SelectMachine(db, info.machine, info.profile_template, ProfileSets::Replaced))
    {
        missing = QStringLiteral("the machine \"%1\" cannot be selected with its composite profile")
                      .arg(ShownInLog(info.machine));
        return false;
    }
    printMode_ = info.print_mode;
    extraPrintMode_ = info.extra_print_mode;
    // The indices get the checks of SetMode: an extruder the machine lacks
    // would select no sets and resolve "-1" settings to a missing extruder;
    // an extra print mode prints with extruder 0 alone, and neither it nor
    // the sequential print mode has a second extruder.
    const int count = GetExtruderCount();
    const bool regular = extraPrintMode_ == QLatin1String("regular");
    const bool mainFits = info.master_extruder >= 0 && info.master_extruder < count
        && (regular || info.master_extruder == 0);
    const bool slaveFits = info.slave_extruder == -1
        || (regular && printMode_ != QLatin1String("sequential") && info.slave_extruder >= 0
            && info.slave_extruder < count);
    if (! mainFits || ! slaveFits)
    {
        qDebug() << "Kyt::SliceConfigImpl::LoadFromInfo" << "extruders" << info.master_extruder
                 << info.slave_extruder << "do not fit the machine" << ShownInLog(machine_.key) << "with" << count
                 << "extruders; the main one becomes" << (mainFits ? info.master_extruder : 0)
                 << "and the other" << (slaveFits ? info.slave_extruder : -1);
    }
    mainExtruder_ = mainFits ? info.master_extruder : 0;
    slaveExtruder_ = slaveFits ? info.slave_extruder : -1;
    extruderMode_ = info.extruder_mode;
    compositeProfileKey_ = info.profile_template;
    if (! compositeProfileKey_.isEmpty() && ! db->Get(QStringLiteral("SliceConfig"), compositeProfileKey_))
    {
        return lacks("SliceConfig", compositeProfileKey_);
    }
    for (int i = 0; i < count; ++i)
    {
        if (! SelectExtruderSet(db, QStringLiteral("Nozzle"), i, info.nozzles.value(i), false, false))
        {
            return lacks("Nozzle", info.nozzles.value(i));
        }
        if (! SelectExtruderSet(db, QStringLiteral("Material"), i, info.materials.value(i), false, false))
        {
            return lacks("Material", info.materials.value(i));
        }
        const QString qualityKey = info.profiles.value(i);
        const SetPtr quality = db->Get(QStringLiteral("Quality"), qualityKey);
        if (! quality)
        {
            return lacks("Quality", qualityKey);
        }
        qualities_[i] = Held{ qualityKey, quality };
        // Each extruder's sets come from its own entry: an extruder that was
        // saved without a set has none after the restore.
        if (const auto entry = info.composite_template_overrides.constFind(i);
            entry != info.composite_template_overrides.constEnd())
        {
            templateValues_[i] = Copy(entry.value());
        }
        else
        {
            templateValues_.erase(i);
        }
        if (const auto entry = info.user_overrides.constFind(i); entry != info.user_overrides.constEnd())
        {
            extruderValues_[i] = Copy(entry.value());
        }
        else
        {
            extruderValues_.erase(i);
        }
    }
    if (const auto entry = info.composite_template_overrides.constFind(-1);
        entry != info.composite_template_overrides.constEnd())
    {
        templateValues_[-1] = Copy(entry.value());
    }
    else
    {
        templateValues_.erase(-1);
    }
    // The machine values sit under the extruder count, after the extruders' entries.
    const auto machineEntry = info.user_overrides.constFind(count);
    machineValues_ = machineEntry != info.user_overrides.constEnd() ? Copy(machineEntry.value())
                                                                    : std::make_shared<ConfigSet>();
    for (auto it = info.model_overrides.cbegin(); it != info.model_overrides.cend(); ++it)
    {
        modelOverrides_[it.key()] = Copy(it.value());
    }
    for (auto it = info.layer_overrides.cbegin(); it != info.layer_overrides.cend(); ++it)
    {
        layerOverrides_[it.key()] = Copy(it.value());
    }
    modelExtruders_ = info.model_extruder;
    for (auto it = modelExtruders_.begin(); it != modelExtruders_.end(); ++it)
    {
        // -1 leaves a model to the shared choice; any other index must exist.
        if (it.value() != -1 && (it.value() < 0 || it.value() >= count))
        {
            qDebug() << "Kyt::SliceConfigImpl::LoadFromInfo" << "model" << it.key() << "had extruder" << it.value()
                     << ", which the machine lacks; it prints with the main extruder";
            it.value() = mainExtruder_;
        }
    }
    UpdateDerivedValues();
    SetMode(QStringLiteral("MainExtruder"), QString::number(info.master_extruder));
    SetMode(QStringLiteral("SlaveExtruder"), QString::number(info.slave_extruder));
    return true;
}

void SliceConfigImpl::WriteUserSet(QJsonObject& object, const QString& category, const Held& held)
{
    if (! held || ! held.set->Meta.UserConfig)
    {
        return;
    }
    // Filed under the key the configuration knows it by, so that a database
    // that takes these sets in finds them where the saved selection looks.
    QJsonObject sets = object.value(category).toObject();
    sets.insert(held.key, held.set->toJson());
    object.insert(category, sets);
}

QJsonObject SliceConfigImpl::ToJson(const Db& db)
{
    QJsonObject object;
    if (! compositeProfileKey_.isEmpty() && db)
    {
        WriteUserSet(object, QStringLiteral("SliceConfig"),
                     Held{ compositeProfileKey_, db->Get(QStringLiteral("SliceConfig"), compositeProfileKey_) });
    }
    WriteUserSet(object, QStringLiteral("Machine"), machine_);
    for (const auto& [category, sets] : { std::make_pair(QStringLiteral("Extruder"), &extruders_),
                                          std::make_pair(QStringLiteral("Nozzle"), &nozzles_),
                                          std::make_pair(QStringLiteral("Material"), &materials_),
                                          std::make_pair(QStringLiteral("Quality"), &qualities_) })
    {
        for (const auto& entry : *sets)
        {
            WriteUserSet(object, category, entry.second);
        }
    }
    return object;
}

bool SliceConfigImpl::ReplaceKeys(const Db& db, const QMap<QString, QString>& newKeys)
{
    if (! db)
    {
        return false;
    }
    // The profile in use was stored again under another key: only its key
    // changes. Loading it anew would replace the values the user has changed
    // since it was loaded with the ones it was stored with.
    if (newKeys.contains(compositeProfileKey_) && ! compositeProfileKey_.isEmpty())
    {
        const QString key = newKeys.value(compositeProfileKey_);
        if (db->Get(QStringLiteral("SliceConfig"), key))
        {
            compositeProfileKey_ = key;
        }
        else
        {
            qDebug() << "Kyt::SliceConfigImpl::ReplaceKeys" << "SliceConfig" << ShownInLog(key)
                     << "is not in the database";
        }
    }
    // A new key that the database lacks leaves the old set in place.
    auto replace = [&db, &newKeys](Held& held, const QString& category) {
        if (! held || ! newKeys.contains(held.key))
        {
            return;
        }
        const QString key = newKeys.value(held.key);
        if (const SetPtr set = db->Get(category, key))
        {
            held = Held{ key, set };
        }
        else
        {
            qDebug() << "Kyt::SliceConfigImpl::ReplaceKeys" << ShownInLog(category) << ShownInLog(key)
                     << "is not in the database";
        }
    };
    replace(machine_, QStringLiteral("Machine"));
    for (const auto& [category, sets] : { std::make_pair(QStringLiteral("Extruder"), &extruders_),
                                          std::make_pair(QStringLiteral("Nozzle"), &nozzles_),
                                          std::make_pair(QStringLiteral("Material"), &materials_),
                                          std::make_pair(QStringLiteral("Quality"), &qualities_) })
    {
        for (auto& entry : *sets)
        {
            replace(entry.second, category);
        }
    }
    UpdateDerivedValues();
    return RefreshMachine(db);
}

bool SliceConfigImpl::RefreshMachine(const Db& db)
{
    if (! machine_)
    {
        return false;
    }
    const SetPtr set = db->Get(QStringLiteral("Machine"), machine_.key);
    if (! set)
    {
        return false;
    }
    BuildExtruders(db, Held{ machine_.key, set });
    return true;
}

} // namespace Kyt
