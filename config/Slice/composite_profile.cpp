// Slice configuration, composite profiles: loading, reloading and switching
// a stored complete selection, dropping the optional-extruder values, and
// making a new composite profile from the current state.
#include "slice_config_impl.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>

namespace Kyt
{

namespace
{

// Carries a complete selection between the object's own state and a stored set, whose extra
// metadata names the material, nozzle and quality of each extruder and holds the user's values. A
// load makes the checks that can refuse the profile first, then replaces the held sets and values,
// recomputes what depends on them and notifies last. The state is kept in maps by extruder number,
// with -1 for machine-wide template values. Reloading and switching clear the remembered key
// first, because loading the current key again is skipped. Making a profile goes the other way and
// fills an object supplied by the caller.
const QString kSliceConfig = QStringLiteral("SliceConfig");

std::shared_ptr<ConfigSet> SetFromJson(const QJsonObject& json)
{
    auto set = std::make_shared<ConfigSet>();
    set->fromJson(json);
    return set;
}

} // namespace

bool SliceConfigImpl::LoadCompositeProfile(const Db& db, const QString& key)
{
    return LoadProfile(db, key, ProfileSets::Required);
}

// Returns false with the state unchanged when there is no database, no such profile or a required
// set is missing, and also when the key is already the current one. False therefore does not
// always mean a failure.
bool SliceConfigImpl::LoadProfile(const Db& db, const QString& key, ProfileSets sets)
{
    const SetPtr profile = db ? db->Get(kSliceConfig, key) : nullptr;
    if (! profile)
    {
        return false;
    }
    if (key == compositeProfileKey_)
    {
        qDebug() << "same profile,skip";
        return false;
    }
    CompositeProfileMeta meta;
    meta.fromJson(profile->ExtraMeta);
    // Every set the profile names must be there: a head left without its
    // material would print with the defaults (another temperature) without
    // a word. A renamed or deleted set fails the load, which changes nothing.
    // A saved selection names every set itself, so one it replaces may be gone.
    std::vector<std::pair<const char*, QString>> named = { { "Material", meta.master_material },
                                                            { "Nozzle", meta.master_nozzle },
                                                            { "Quality", meta.master_profile } };
    // With a single extruder the second one's sets are not checked, because the load below does
    // not use them either.
    if (GetExtruderCount() >= 2)
    {
        named.insert(named.end(), { { "Material", meta.slave_material },
                                    { "Nozzle", meta.slave_nozzle },
                                    { "Quality", meta.slave_profile } });
    }
    for (const auto& [category, setKey] : named)
    {
        // An empty name means that no set was chosen and passes. When sets are not required, a
        // missing one passes too and leaves its extruder without an entry.
        if (sets == ProfileSets::Required && ! setKey.isEmpty() && ! db->Get(QLatin1String(category), setKey))
        {
            qWarning().noquote() << QStringLiteral("Kyt::SliceConfigImpl::LoadCompositeProfile: the composite "
                                                   "profile \"%1\" names %2 \"%3\", which the database lacks; "
                                                   "it is not loaded")
                                        .arg(ShownInLog(key), QLatin1String(category), ShownInLog(setKey));
            return false;
        }
    }
    // From here on no path returns false, so whatever could refuse the profile has to be checked
    // above.
    compositeProfileKey_ = key;

    // When both materials already sit on the other extruders, exchanging the
    // extruders keeps them in place.
    if (meta.slave_extruder_enabled && materials_.size() == 2 && slaveExtruder_ != -1
        && meta.master_material != meta.slave_material)
    {
        const auto main = materials_.find(mainExtruder_);
        const auto slave = materials_.find(slaveExtruder_);
        if (main != materials_.end() && slave != materials_.end() && main->second.key == meta.slave_material
            && slave->second.key == meta.master_material)
        {
            // Example: extruder 0 is main with material A and 1 is second with B, and the profile
            // wants B as main and A as second. After the swap 1 is main, so B stays on 1 and A on
            // 0. This has to happen before the materials are cleared below.
            std::swap(mainExtruder_, slaveExtruder_);
        }
    }

    // A set the database lacks adds no entry, and as the maps are emptied before the first call,
    // nothing of the earlier selection stays in its place. The parameter named sets hides the
    // function's own parameter of that name.
    auto select = [&db](std::map<int, Held>& sets, int extruder, const QString& category, const QString& setKey) {
        if (const SetPtr set = db->Get(category, setKey))
        {
            sets[extruder] = Held{ setKey, set };
        }
    };
    materials_.clear();
    nozzles_.clear();
    qualities_.clear();
    select(materials_, mainExtruder_, QStringLiteral("Material"), meta.master_material);
    select(nozzles_, mainExtruder_, QStringLiteral("Nozzle"), meta.master_nozzle);
    select(qualities_, mainExtruder_, QStringLiteral("Quality"), meta.master_profile);

    extruderValues_.clear();
    machineValues_ = std::make_shared<ConfigSet>();
    templateValues_.clear();
    // When template values are kept apart, the profile's values go there and the machine's own set
    // starts empty; otherwise they become the machine's values directly.
    if (templateValuesApart_)
    {
        templateValues_[-1] = SetFromJson(meta.global_user_override);
    }
    else
    {
        machineValues_->fromJson(meta.global_user_override);
    }
    if (templateValuesApart_ && extruderMode_ == QLatin1String("model"))
    {
        // At this point only the machine-wide values have been filled in, so values the profile
        // holds for single extruders are not looked at.
        DropOptionalExtruderValues();
    }
    auto place = [this](int extruder, const QJsonObject& json) {
        if (templateValuesApart_)
        {
            templateValues_[extruder] = SetFromJson(json);
            // The extruder still gets an entry of its own, an empty one, apart from the profile's
            // values.
            extruderValues_[extruder] = std::make_shared<ConfigSet>();
        }
        else
        {
            extruderValues_[extruder] = SetFromJson(json);
        }
    };
    place(mainExtruder_, meta.master_user_override);

    if (GetExtruderCount() < 2)
    {
        slaveExtruder_ = -1;
    }
    else
    {
        const int rememberedSlave = slaveExtruder_;
        // The second extruder is set for the time of filling, even if it was off. With main 0 its
        // sets and values land under 1.
        slaveExtruder_ = 1 - mainExtruder_;
        select(materials_, slaveExtruder_, QStringLiteral("Material"), meta.slave_material);
        select(nozzles_, slaveExtruder_, QStringLiteral("Nozzle"), meta.slave_nozzle);
        select(qualities_, slaveExtruder_, QStringLiteral("Quality"), meta.slave_profile);
        place(slaveExtruder_, meta.slave_user_override);
        // A load can switch the second extruder off but not on: it stays on only if it was on
        // before and the profile enables it. What was filled in above remains in the maps either
        // way.
        if (rememberedSlave == -1 || ! meta.slave_extruder_enabled)
        {
            slaveExtruder_ = -1;
        }
    }
    // Derived values need the final extruder roles and values, and the notice comes after them so
    // that listeners find the finished state.
    UpdateDerivedValues();
    Notify(kSliceConfig);
    return true;
}

bool SliceConfigImpl::ReloadCompositeProfile(const Db& db, const QString& key)
{
    // Without this, the check for the same key would skip the load and the stored values would not
    // come back. If the load fails, the key stays empty while the selection itself is unchanged.
    compositeProfileKey_.clear();
    return LoadCompositeProfile(db, key);
}

bool SliceConfigImpl::SwitchCompositeProfile(const Db& db, const QString& key)
{
    UserValues snapshot;
    // The values are exported before the load, which replaces the containers that hold them, and
    // are put back only after it succeeds. A failed load has not touched them, so there is nothing
    // to restore.
    ExportUserValues(snapshot);
    compositeProfileKey_.clear();
    if (! LoadCompositeProfile(db, key))
    {
        return false;
    }
    ImportUserValues(snapshot);
    return true;
}

void SliceConfigImpl::DropOptionalExtruderValues()
{
    // Keys are gathered first and removed afterwards, because removing values during the walk
    // could invalidate the iterators. A key found in several sets is listed and removed once for
    // each.
    std::vector<QString> keys;
    auto collect = [this, &keys](const SetPtr& set) {
        if (! set)
        {
            return;
        }
        for (auto it = set->Values.cbegin(); it != set->Values.cend(); ++it)
        {
            SchemaItem item;
            // A key the schema does not know is left alone.
            if (GetSchemaItem(it.key(), -1, item) && item.type == QLatin1String("optional_extruder"))
            {
                keys.push_back(it.key());
            }
        }
    };
    collect(machineValues_);
    for (const auto& entry : templateValues_)
    {
        collect(entry.second);
    }
    for (const QString& key : keys)
    {
        RemoveValue(key, SliceContext());
    }
}

QJsonObject SliceConfigImpl::BuildValuesObject(bool withValues, const SetPtr& values, int extruder)
{
    auto set = std::make_shared<ConfigSet>();
    if (withValues)
    {
        if (const auto found = templateValues_.find(extruder); found != templateValues_.end())
        {
            // After a load with template values kept apart, the extruder's own set is empty and
            // the profile's values are found only here. Leaving out this merge would lose them
            // from the new profile.
            set->MergeValue(found->second);
        }
        set->MergeValue(values);
    }
    // Without values this is the form of an empty set, the same as main's caller gets for a
    // missing second extruder.
    return set->toJson();
}

bool SliceConfigImpl::MakeCompositeProfile(bool withValues, const QString& key, const QString& displayName,
                                           const std::shared_ptr<ConfigSet>& profile)
{
    const int count = GetExtruderCount();
    // The checks come before the first write, so a refused call leaves the caller's object as it
    // was. Nothing is stored in a database here.
    if (! profile || ! machine_ || (count != 1 && count != 2))
    {
        return false;
    }
    auto keyOf = [](const std::map<int, Held>& sets, int extruder) {
        const auto found = sets.find(extruder);
        return found == sets.end() ? QString() : found->second.key;
    };
    auto nozzleSize = [this](int extruder) {
        const auto found = nozzles_.find(extruder);
        return found == nozzles_.end() || ! found->second
            ? QString()
            : found->second.set->Values.value(QStringLiteral("machine_nozzle_size"));
    };
    auto valuesOf = [this](int extruder) {
        const auto found = extruderValues_.find(extruder);
        return found == extruderValues_.end() ? nullptr : found->second;
    };
    auto support = [&profile](const QString& criterion, const QString& value) {
        SupportCondition& condition = profile->Meta.Supported[criterion];
        // Value and weight are appended together so that the two lists stay in step; a second
        // extruder adds another pair under the same criterion.
        condition.Support.append(value);
        condition.Weight.append(1.0f);
    };

    profile->Version = 1;
    profile->Key = key;
    profile->ID = MakeCopyKey(key);
    profile->Meta.DisplayName = displayName;
    profile->Meta.Type = kSliceConfig;
    profile->Meta.UserConfig = true;
    support(QStringLiteral("Machine"), machine_.set->ExtraMeta.value(QStringLiteral("machine")).toString());
    support(QStringLiteral("Material"), keyOf(materials_, mainExtruder_));
    support(QStringLiteral("NozzleSize"), nozzleSize(mainExtruder_));

    CompositeProfileMeta meta;
    meta.machine = machine_.key;
    meta.brand = QStringLiteral("TORVEX");
    meta.print_mode = printMode_;
    meta.extruder_mode = extruderMode_;
    meta.slave_extruder_enabled = slaveExtruder_ >= 0;
    meta.master_material = keyOf(materials_, mainExtruder_);
    meta.master_nozzle = keyOf(nozzles_, mainExtruder_);
    meta.master_profile = keyOf(qualities_, mainExtruder_);
    meta.global_user_override = BuildValuesObject(withValues, machineValues_, -1);
    meta.master_user_override = BuildValuesObject(withValues, valuesOf(mainExtruder_), mainExtruder_);
    if (count == 2)
    {
        // The second extruder is saved even when it is off: with main 1 and no second one set,
        // this gives 0. The load likewise fills its sets before deciding whether it is on.
        const int other = slaveExtruder_ != -1 ? slaveExtruder_ : 1 - mainExtruder_;
        support(QStringLiteral("Material"), keyOf(materials_, other));
        support(QStringLiteral("NozzleSize"), nozzleSize(other));
        meta.slave_material = keyOf(materials_, other);
        meta.slave_nozzle = keyOf(nozzles_, other);
        meta.slave_profile = keyOf(qualities_, other);
        meta.slave_user_override = BuildValuesObject(withValues, valuesOf(other), other);
    }
    else
    {
        meta.slave_user_override = ConfigSet().toJson();
    }
    profile->ExtraMeta = meta.toJson();
    return true;
}

QString SliceConfigImpl::MakeCopyKey(const QString& key)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    static const QRegularExpression copy(QStringLiteral("^(.*)_copy_\\d{14}$"));
    const QRegularExpressionMatch match = copy.match(key);
    // An earlier copy suffix is cut off before the new one is added, so a copy of a copy keeps one
    // suffix and the key does not grow. The pattern expects 14 digits, the length of the time
    // format above.
    const QString base = match.hasMatch() ? match.captured(1) : key;
    return base + QStringLiteral("_copy_") + time;
}

} // namespace Kyt
