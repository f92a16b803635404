// Slice configuration, values and overrides: the lookups of each level, the
// merged schema item, writing and removing user values, snapshots, per-model
// override sets and the recording of keys that evaluations read.
#include "slice_config_impl.h"
#include "per_extruder_settings.h"
#include "whole_print_settings.h"

#include <QDebug>
#include <QRegExp>

#include <functional>

#include <set>

namespace Kyt
{

namespace
{

//! The set's value of key when it is not empty.
bool NonEmptyValue(const std::shared_ptr<ConfigSet>& set, const QString& key, QString& value)
{
    if (! set)
    {
        return false;
    }
    value = set->GetValue(key);
    return ! value.isEmpty();
}

template<class Map>
std::shared_ptr<ConfigSet> SetAt(const Map& map, int index)
{
    const auto found = map.find(index);
    return found == map.end() ? nullptr : found->second;
}

} // namespace

bool SliceConfigImpl::GetUserValue(const QString& key, const SliceContext& context, QString& value)
{
    if (NonEmptyValue(SetAt(layerOverrides_, context.LayerRangeId), key, value))
    {
        return true;
    }
    if (NonEmptyValue(SetAt(modelOverrides_, context.ModelId), key, value))
    {
        return true;
    }
    if (context.ExtruderIndex == -1)
    {
        return NonEmptyValue(machineValues_, key, value);
    }
    return NonEmptyValue(SetAt(extruderValues_, context.ExtruderIndex), key, value);
}

bool SliceConfigImpl::GetMachineValue(const QString& key, QString& value)
{
    return NonEmptyValue(machineValues_, key, value);
}

bool SliceConfigImpl::GetTemplateValue(const QString& key, const int& extruder, QString& value)
{
    if (NonEmptyValue(SetAt(templateValues_, extruder), key, value))
    {
        return true;
    }
    return extruder != -1 && NonEmptyValue(SetAt(templateValues_, -1), key, value);
}

bool SliceConfigImpl::GetProfileValue(const QString& key, const int& extruder, QString& value)
{
    // Settings that all models share: asked machine-wide, they come from the
    // extruder that every model prints with.
    static const std::set<QString> shared{ QStringLiteral("layer_height"), QStringLiteral("layer_height_0"),
                                           QStringLiteral("wall_thickness"), QStringLiteral("wall_line_count"),
                                           QStringLiteral("retraction_combing") };
    const bool common = extruder == -1 && shared.count(key) > 0;
    const int commonExtruder = common ? GetCommonModelExtruder() : -1;
    for (const std::map<int, Held>* sets : { &qualities_, &materials_, &nozzles_ })
    {
        const auto own = sets->find(extruder);
        if (own != sets->end() && NonEmptyValue(own->second.set, key, value))
        {
            return true;
        }
        if (common)
        {
            const auto other = sets->find(commonExtruder);
            if (other != sets->end() && NonEmptyValue(other->second.set, key, value))
            {
                return true;
            }
        }
    }
    return false;
}

bool SliceConfigImpl::GetSchemaItem(const QString& key, int extruder, SchemaItem& item)
{
    SchemaItem extruderPart;
    bool extruderFound = false;
    const auto chain = extruderChains_.find(extruder);
    if (const auto own = extruders_.find(extruder); own != extruders_.end() && own->second)
    {
        extruderFound = own->second.set->GetSchema(key, extruderPart);
    }
    if (chain != extruderChains_.end())
    {
        for (const SetPtr& set : chain->second)
        {
            SchemaItem inherited;
            if (set && set->GetSchema(key, inherited))
            {
                extruderPart.Inherit(inherited);
                extruderFound = true;
            }
        }
    }
    SchemaItem machinePart;
    bool machineFound = machine_ && machine_.set->GetSchema(key, machinePart);
    for (const SetPtr& set : machineChain_)
    {
        SchemaItem inherited;
        if (set && set->GetSchema(key, inherited))
        {
            machinePart.Inherit(inherited);
            machineFound = true;
        }
    }
    if (extruderFound || machineFound)
    {
        extruderPart.Inherit(machinePart);
        item = extruderPart;
        return true;
    }
    if (! db_)
    {
        return false;
    }
    // Not defined by the held chains: newer versions of the chain's schemas may define it.
    auto newest = [this, &key](const std::vector<SetPtr>& sets, SchemaItem& part) {
        bool found = false;
        for (const SetPtr& start : sets)
        {
            if (! start)
            {
                continue;
            }
            std::set<const ConfigSet*> visited{ start.get() };
            QString name = start->Meta.Update;
            while (! name.isEmpty())
            {
                const SetPtr next = db_->Get(QStringLiteral("Schema"), name);
                if (! next || ! visited.insert(next.get()).second)
                {
                    break;
                }
                if (next->Meta.Update.isEmpty())
                {
                    SchemaItem inherited;
                    if (next->GetSchema(key, inherited))
                    {
                        part.Inherit(inherited);
                        found = true;
                    }
                    break;
                }
                name = next->Meta.Update;
            }
        }
        return found;
    };
    SchemaItem first;
    SchemaItem second;
    bool found = chain != extruderChains_.end() && newest(chain->second, first);
    found = newest(machineChain_, second) || found;
    if (! found)
    {
        return false;
    }
    first.Inherit(second);
    item = first;
    return true;
}

SliceConfigImpl::SetPtr SliceConfigImpl::SetFor(const SliceContext& context) const
{
    if (context.LayerRangeId >= 0)
    {
        return SetAt(layerOverrides_, context.LayerRangeId);
    }
    if (context.ModelId >= 0)
    {
        return SetAt(modelOverrides_, context.ModelId);
    }
    if (context.ExtruderIndex >= 0)
    {
        return SetAt(extruderValues_, context.ExtruderIndex);
    }
    return machineValues_;
}

bool SliceConfigImpl::PrintsEveryModel(int extruder) const
{
    if (modelExtruders_.isEmpty())
    {
        return extruder == mainExtruder_;
    }
    for (const int assigned : modelExtruders_)
    {
        if ((assigned == -1 ? mainExtruder_ : assigned) != extruder)
        {
            return false;
        }
    }
    return true;
}

QString SliceConfigImpl::WholePrintPlace(const QString& key, SliceContext& context) const
{
    if (! IsWholePrintSetting(key))
    {
        return QString();
    }
    if (context.LayerRangeId >= 0)
    {
        return QStringLiteral("it is read once for the whole print, not per layer range; set it machine-wide");
    }
    if (context.ModelId >= 0)
    {
        return QStringLiteral("it is read once for the whole print, not per model; set it machine-wide");
    }
    if (context.ExtruderIndex < 0)
    {
        return QString();
    }
    // Given for the head that prints every model, it is meant for the whole
    // print and lands where the whole print is read.
    if (PrintsEveryModel(context.ExtruderIndex))
    {
        context.ExtruderIndex = -1;
        return QString();
    }
    return QStringLiteral("it is read once for the whole print, not per extruder, and extruder %1 %2; set it machine-wide")
        .arg(context.ExtruderIndex)
        .arg(PrintsNoModel(context.ExtruderIndex) ? QStringLiteral("prints none of the models")
                                                  : QStringLiteral("does not print every model"));
}

QString SliceConfigImpl::PerExtruderPlace(const QString& key, const SliceContext& context) const
{
    if (! IsPerExtruderSetting(key) || (context.LayerRangeId < 0 && context.ModelId < 0))
    {
        return QString();
    }
    return QStringLiteral("it is read per extruder, not per %1; set it for the extruder that prints the model, or machine-wide")
        .arg(context.LayerRangeId >= 0 ? QStringLiteral("layer range") : QStringLiteral("model"));
}

bool SliceConfigImpl::PrintsNoModel(int extruder) const
{
    if (modelExtruders_.isEmpty())
    {
        return extruder != mainExtruder_;
    }
    for (const int assigned : modelExtruders_)
    {
        if ((assigned == -1 ? mainExtruder_ : assigned) == extruder)
        {
            return false;
        }
    }
    return true;
}

bool SliceConfigImpl::SetValue(const QString& key, const SliceContext& given, const QString& value)
{
    // A setting the engine reads only for the whole print is printed only
    // from a machine-wide value: given elsewhere it would be shown back as set
    // and never printed.
    SliceContext context = given;
    QString place = WholePrintPlace(key, context);
    // Likewise a setting read only per extruder, given for a model.
    if (place.isEmpty())
    {
        place = PerExtruderPlace(key, context);
    }
    if (! place.isEmpty())
    {
        if (! holdRefusals_)
        {
            qWarning().noquote() << QStringLiteral("The value '%1' of %2 is refused: %3.").arg(ShownInLog(value), ShownInLog(key, 200), place);
        }
        return false;
    }
    const SetPtr set = SetFor(context);
    if (! set)
    {
        if (! holdRefusals_)
        {
            const QString where = context.LayerRangeId >= 0 ? QStringLiteral("layer range %1").arg(context.LayerRangeId)
                : context.ModelId >= 0                     ? QStringLiteral("model %1").arg(context.ModelId)
                                                           : QStringLiteral("extruder %1").arg(context.ExtruderIndex);
            qWarning().noquote() << QStringLiteral("The value '%1' of %2 is refused: %3 has no values of its own to hold it.")
                                        .arg(ShownInLog(value), ShownInLog(key, 200), where);
        }
        return false;
    }
    // A key no schema defines is read by nobody: a misspelt name would be
    // shown back as set and never printed.
    SchemaItem item;
    if (! GetSchemaItem(key, context.ExtruderIndex, item))
    {
        if (holdRefusals_)
        {
            return false;
        }
        qWarning().noquote() << QStringLiteral("The setting '%1' is refused: no setting of this printer has that name.")
                                    .arg(ShownInLog(key, 200));
        return false;
    }
    // The trial resolutions below are not the application's questions: the
    // keys they read are not recorded.
    struct Recording
    {
        bool& flag;
        bool saved;
        ~Recording() { flag = saved; }
    } recording{ recording_, recording_ };
    recording_ = false;
    // A value that the engine would misread (a temperature of 5000, a wall
    // count of -3, a pattern it does not know) must not reach a printer: it
    // is refused here, where the user still sees which setting it was.
    const QString stored = SliceConfigDataImpl::IsTextType(item.type) ? value : value.trimmed();
    bridge_.SetContext(this, context);
    QString checked = stored;
    QString why;
    if (! bridge_.CheckUserValue(key, item, checked, why))
    {
        if (! holdRefusals_)
        {
            qWarning().noquote() << QStringLiteral("The value '%1' of %2 is refused: it %3.").arg(ShownInLog(value), key, why);
        }
        return false;
    }
    // The value may fit and still fail where it is read: a formula that
    // leads back to itself, or a setting that reads it and then divides by
    // zero or leaves its own bounds. It is tried in place and refused then.
    const bool had = set->Values.contains(key);
    const QString old = set->Values.value(key);
    set->SetValue(key, stored);
    const QString problem = ProblemOfValue(key, context, [&](bool use) {
        if (use)
        {
            set->SetValue(key, stored);
        }
        else if (had)
        {
            set->SetValue(key, old);
        }
        else
        {
            set->RemoveValue(key);
        }
    });
    if (! problem.isEmpty())
    {
        if (! holdRefusals_)
        {
            qWarning().noquote() << QStringLiteral("The value '%1' of %2 is refused: %3.").arg(ShownInLog(value), key, ShownInLog(problem, 2000));
        }
        return false;
    }
    if (given.ExtruderIndex >= 0 && context.ExtruderIndex < 0)
    {
        // Moved to the whole print: an older value of the head's own would
        // only stand behind it.
        if (const SetPtr own = SetAt(extruderValues_, given.ExtruderIndex))
        {
            own->RemoveValue(key);
        }
    }
    return true;
}

std::vector<SliceContext> SliceConfigImpl::ReadingContexts(const SliceContext& context) const
{
    // The engine reads a machine-wide value for the machine and, through each
    // extruder's own questions, for every extruder.
    std::vector<SliceContext> contexts{ context };
    if (context.ExtruderIndex < 0)
    {
        for (const auto& entry : extruders_)
        {
            SliceContext head = context;
            head.ExtruderIndex = entry.first;
            contexts.push_back(head);
        }
    }
    return contexts;
}

QStringList SliceConfigImpl::KeysReading(const QString& key) const
{
    // Every formula of every level (schema items and their bounds, profiles,
    // composite profile, the user's values), by the key it belongs to; a key
    // reads every name its formulas mention. A name mentioned in a branch not
    // taken counts as well: that costs a resolution, never a missed failure.
    std::map<QString, std::set<QString>> readers; // name -> keys whose formulas mention it
    const QRegExp name(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"));
    auto mention = [&](const QString& owner, const QString& text) {
        for (int at = name.indexIn(text, 0); at >= 0; at = name.indexIn(text, at + name.matchedLength()))
        {
            const QString word = name.cap(0);
            if (word != owner)
            {
                readers[word].insert(owner);
            }
        }
    };
    auto schemas = [&](const SetPtr& set) {
        if (! set)
        {
            return;
        }
        for (auto it = set->Schemas.cbegin(); it != set->Schemas.cend(); ++it)
        {
            for (const QString* text : { &it->value, &it->resolve, &it->minimum_value, &it->maximum_value })
            {
                if (! text->isEmpty())
                {
                    mention(it.key(), *text);
                }
            }
        }
    };
    auto values = [&](const SetPtr& set) {
        if (! set)
        {
            return;
        }
        for (auto it = set->Values.cbegin(); it != set->Values.cend(); ++it)
        {
            mention(it.key(), it.value());
        }
    };
    schemas(machine_.set);
    for (const SetPtr& set : machineChain_)
    {
        schemas(set);
    }
    for (const auto& entry : extruders_)
    {
        schemas(entry.second.set);
    }
    for (const auto& entry : extruderChains_)
    {
        for (const SetPtr& set : entry.second)
        {
            schemas(set);
        }
    }
    for (const std::map<int, Held>* sets : { &qualities_, &materials_, &nozzles_ })
    {
        for (const auto& entry : *sets)
        {
            values(entry.second.set);
        }
    }
    for (const std::map<int, SetPtr>* sets : { &templateValues_, &extruderValues_, &modelOverrides_, &layerOverrides_ })
    {
        for (const auto& entry : *sets)
        {
            values(entry.second);
        }
    }
    values(machineValues_);

    QStringList found;
    std::set<QString> seen{ key };
    for (int next = -1; next < found.size(); ++next)
    {
        const auto readersOf = readers.find(next < 0 ? key : found.at(next));
        if (readersOf == readers.end())
        {
            continue;
        }
        for (const QString& reader : readersOf->second)
        {
            if (seen.insert(reader).second)
            {
                found.push_back(reader);
            }
        }
    }
    return found;
}

QString SliceConfigImpl::ProblemOfValue(const QString& key, const SliceContext& context,
                                        const std::function<void(bool)>& useNewValue)
{
    struct Quiet
    {
        SliceConfigDataImpl& bridge;
        ~Quiet() { bridge.SetQuiet(false); }
    } quiet{ bridge_ };
    bridge_.SetQuiet(true);
    const std::vector<SliceContext> contexts = ReadingContexts(context);
    QString value;
    for (const SliceContext& reading : contexts)
    {
        if (! GetValue(key, reading, value))
        {
            const QString reason = bridge_.LastFailure();
            useNewValue(false);
            return QStringLiteral("it %1").arg(reason.isEmpty() ? QStringLiteral("cannot be worked out") : reason);
        }
    }
    // The settings that read it, each where the engine reads it; one that
    // fails now but not with the earlier value fails because of this one.
    std::vector<std::pair<QString, SliceContext>> failing;
    std::vector<QString> reasons;
    for (const QString& reader : KeysReading(key))
    {
        for (const SliceContext& reading : contexts)
        {
            if (! GetValue(reader, reading, value))
            {
                failing.emplace_back(reader, reading);
                reasons.push_back(bridge_.LastFailure());
            }
        }
    }
    if (failing.empty())
    {
        return QString();
    }
    useNewValue(false);
    for (std::size_t i = 0; i < failing.size(); ++i)
    {
        if (GetValue(failing[i].first, failing[i].second, value))
        {
            const QString& reason = reasons[i];
            return QStringLiteral("%1, which reads it, %2")
                .arg(failing[i].first, reason.isEmpty() ? QStringLiteral("cannot be worked out") : reason);
        }
    }
    useNewValue(true);
    return QString();
}

void SliceConfigImpl::WriteValue(const QString& key, const SliceContext& context, const QString& value)
{
    if (const SetPtr set = SetFor(context))
    {
        set->SetValue(key, value);
    }
}

void SliceConfigImpl::RemoveValue(const QString& key, const SliceContext& context)
{
    if (context.LayerRangeId >= 0)
    {
        if (const SetPtr set = SetAt(layerOverrides_, context.LayerRangeId))
        {
            set->RemoveValue(key);
        }
    }
    if (context.ModelId >= 0)
    {
        if (const SetPtr set = SetAt(modelOverrides_, context.ModelId))
        {
            set->RemoveValue(key);
        }
    }
    if (context.ExtruderIndex < 0)
    {
        if (machineValues_)
        {
            machineValues_->RemoveValue(key);
        }
        for (auto& entry : templateValues_)
        {
            if (entry.second)
            {
                entry.second->RemoveValue(key);
            }
        }
    }
    else
    {
        if (const SetPtr set = SetAt(extruderValues_, context.ExtruderIndex))
        {
            set->RemoveValue(key);
        }
        // The head that prints every model gave its whole-print values to the
        // machine (SetValue): taken back from there too.
        if (context.LayerRangeId < 0 && context.ModelId < 0 && IsWholePrintSetting(key) && PrintsEveryModel(context.ExtruderIndex)
            && machineValues_)
        {
            machineValues_->RemoveValue(key);
        }
    }
}

void SliceConfigImpl::ExportUserValues(UserValues& values)
{
    values.ExtruderValues.clear();
    values.ModelValues.clear();
    values.LayerRangeValues.clear();
    auto copy = [](const std::map<int, SetPtr>& sets, std::map<int, QMap<QString, QString>>& out) {
        for (const auto& entry : sets)
        {
            if (entry.second)
            {
                out[entry.first] = entry.second->Values;
            }
        }
    };
    copy(extruderValues_, values.ExtruderValues);
    copy(modelOverrides_, values.ModelValues);
    copy(layerOverrides_, values.LayerRangeValues);
    values.MachineValues = machineValues_ ? machineValues_->Values : QMap<QString, QString>();
}

void SliceConfigImpl::ImportUserValues(UserValues& values)
{
    // An index without a set gets an empty one, so that no value is lost.
    auto exchange = [](std::map<int, SetPtr>& sets, std::map<int, QMap<QString, QString>>& in) {
        for (auto& entry : in)
        {
            SetPtr& set = sets[entry.first];
            if (! set)
            {
                set = std::make_shared<ConfigSet>();
            }
            std::swap(set->Values, entry.second);
        }
    };
    exchange(extruderValues_, values.ExtruderValues);
    exchange(modelOverrides_, values.ModelValues);
    exchange(layerOverrides_, values.LayerRangeValues);
    if (! machineValues_)
    {
        machineValues_ = std::make_shared<ConfigSet>();
    }
    std::swap(machineValues_->Values, values.MachineValues);
}

void SliceConfigImpl::ApplyUserValues(const UserValues& values)
{
    // Values that fit only together (a temperature and a formula that reads
    // it) may be refused one at a time in the order given: those are tried
    // again after all the others, as long as a round takes one of them (a
    // chain of such values needs a round for each link).
    struct Refused
    {
        QString key;
        SliceContext context;
        QString value;
    };
    std::vector<Refused> refused;
    holdRefusals_ = true;
    auto set = [this, &refused](const QString& key, const SliceContext& context, const QString& value) {
        if (! SetValue(key, context, value))
        {
            refused.push_back({ key, context, value });
        }
    };
    for (auto it = values.MachineValues.cbegin(); it != values.MachineValues.cend(); ++it)
    {
        set(it.key(), SliceContext(), it.value());
    }
    auto apply = [&set](const std::map<int, QMap<QString, QString>>& entries, std::int32_t SliceContext::*level) {
        for (const auto& entry : entries)
        {
            SliceContext context;
            context.*level = entry.first;
            for (auto it = entry.second.cbegin(); it != entry.second.cend(); ++it)
            {
                set(it.key(), context, it.value());
            }
        }
    };
    apply(values.ExtruderValues, &SliceContext::ExtruderIndex);
    apply(values.ModelValues, &SliceContext::ModelId);
    apply(values.LayerRangeValues, &SliceContext::LayerRangeId);
    for (std::size_t before = refused.size() + 1; ! refused.empty() && refused.size() < before;)
    {
        before = refused.size();
        std::vector<Refused> round;
        round.swap(refused);
        for (const Refused& again : round)
        {
            set(again.key, again.context, again.value);
        }
    }
    // Those still refused are said once, each naming its key and why.
    holdRefusals_ = false;
    for (const Refused& again : refused)
    {
        SetValue(again.key, again.context, again.value);
    }
}

bool SliceConfigImpl::GetModelOverride(int model, std::shared_ptr<ConfigSet>& set)
{
    const SetPtr found = SetAt(modelOverrides_, model);
    if (! found)
    {
        return false;
    }
    set = found;
    return true;
}

void SliceConfigImpl::SetModelOverride(int model, const std::shared_ptr<ConfigSet>& set)
{
    if (set)
    {
        modelOverrides_[model] = set;
    }
    else
    {
        modelOverrides_.erase(model);
    }
}

void SliceConfigImpl::StartKeyRecording()
{
    recording_ = true;
}

void SliceConfigImpl::StopKeyRecording(std::vector<QString>& keys)
{
    recording_ = false;
    keys.insert(keys.end(), recordedKeys_.begin(), recordedKeys_.end());
    recordedKeys_.clear();
}

void SliceConfigImpl::RecordKey(const QString& key)
{
    if (recording_)
    {
        recordedKeys_.push_back(key);
    }
}

} // namespace Kyt
