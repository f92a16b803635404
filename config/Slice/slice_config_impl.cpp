// Slice configuration, composition: machine and extruders, per-extruder
// nozzle, material and quality, print modes, the matching record, change
// notification and the values derived from the selection.
#include "slice_config_impl.h"

#include <QDebug>

#include <nodehive/data_node_interfaces.h>

namespace Kyt
{

namespace
{

// The same text serves as the database category in SelectMachine, the level name in GetInfo and
// the id given to the observer, so changing it affects all three.
const QString kMachine = QStringLiteral("Machine");
const QString kRegular = QStringLiteral("regular");

// Text that is not an integer, or does not fit an int, reads as 0, so callers get extruder 0 and
// not an error. "-1" passes through as -1, which the mode code uses for "no extruder".
int toInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

// Only the extruder index is set; the other fields keep the defaults of SliceContext, so the
// context names no particular model or layer range beyond those.
SliceContext extruderContext(int extruder)
{
    SliceContext context;
    context.ExtruderIndex = extruder;
    return context;
}

} // namespace

SliceConfigImpl::SliceConfigImpl(const std::shared_ptr<ConfigDb>& db, bool templateValuesApart)
    : templateValuesApart_(templateValuesApart), db_(db)
{
}

SliceConfigImpl::~SliceConfigImpl() = default;

// Only the raw pointer is kept, so the observer must outlive its registration; passing null ends
// the notifications.
void SliceConfigImpl::SetObserver(IObserver* observer)
{
    observer_ = observer;
}

// Sends a change at once, or queues it while AllOrNothing runs. The ExtraChange passed on lives on
// this method's stack, so its address is good only for the duration of the observer's call.
void SliceConfigImpl::Notify(const QString& id, const QVariant& value)
{
    // Tested before the observer, so a change is queued even when nobody listens yet; whoever is
    // registered at replay time gets it.
    if (heldNotes_ != nullptr)
    {
        heldNotes_->emplace_back(id, value);
        return;
    }
    if (observer_ == nullptr)
    {
        return;
    }
    ExtraChange change;
    change.code = 1;
    change.value = value;
    observer_->NotifyChange(id, &change);
}

// Copies the composition members, runs the change with notifications queued, then either replays
// the queue or assigns the copies back. A member that a change may touch has to appear in both the
// saving and the restoring list, or a failed step leaves it altered.
bool SliceConfigImpl::AllOrNothing(const std::function<bool()>& change)
{
    // A nested step takes no copies and adds its notes to the outer queue. Its partial changes
    // stay until the outermost step returns false, so an outer change that swallows an inner
    // failure also keeps what the inner one did.
    if (heldNotes_ != nullptr)
    {
        return change(); // the outer step puts everything back
    }
    // The sets of the database are never changed; the value sets are the
    // configuration's own and are kept with their contents, so that a set
    // the application shares (a model override) is the same object after.
    const auto printMode = printMode_;
    const auto extraPrintMode = extraPrintMode_;
    const auto compositeProfileKey = compositeProfileKey_;
    const auto mainExtruder = mainExtruder_;
    const auto slaveExtruder = slaveExtruder_;
    const auto extruderMode = extruderMode_;
    const auto machineChain = machineChain_;
    const auto machine = machine_;
    const auto extruderChains = extruderChains_;
    const auto extruders = extruders_;
    const auto nozzles = nozzles_;
    const auto materials = materials_;
    const auto qualities = qualities_;
    const auto templateValues = templateValues_;
    const auto machineValues = machineValues_;
    const auto extruderValues = extruderValues_;
    const auto modelOverrides = modelOverrides_;
    const auto layerOverrides = layerOverrides_;
    const auto modelExtruders = modelExtruders_;
    // The map copies above duplicate only pointers, so edits made inside a value set would survive
    // restoring them. Here each set is paired with a full copy of its contents, taken before the
    // change runs.
    std::vector<std::pair<SetPtr, ConfigSet>> contents;
    auto keep = [&contents](const SetPtr& set) {
        if (set)
        {
            contents.emplace_back(set, *set);
        }
    };
    keep(machineValues_);
    for (const auto* sets : { &templateValues_, &extruderValues_, &modelOverrides_, &layerOverrides_ })
    {
        for (const auto& entry : *sets)
        {
            keep(entry.second);
        }
    }

    std::vector<std::pair<QString, QVariant>> notes;
    struct Hold
    {
        std::vector<std::pair<QString, QVariant>>*& held;
        ~Hold() { held = nullptr; }
    } hold{ heldNotes_ };
    heldNotes_ = &notes;
    const bool done = change();
    // Must be cleared before the replay: otherwise Notify would append each note to the very
    // vector being looped over and the observer would hear nothing.
    heldNotes_ = nullptr;
    if (done)
    {
        const std::weak_ptr<char> alive = alive_;
        for (const auto& note : notes)
        {
            if (alive.expired())
            {
                break; // dropped by the observer it told before
            }
            Notify(note.first, note.second);
        }
        return true;
    }
    printMode_ = printMode;
    extraPrintMode_ = extraPrintMode;
    compositeProfileKey_ = compositeProfileKey;
    mainExtruder_ = mainExtruder;
    slaveExtruder_ = slaveExtruder;
    extruderMode_ = extruderMode;
    machineChain_ = machineChain;
    machine_ = machine;
    extruderChains_ = extruderChains;
    extruders_ = extruders;
    nozzles_ = nozzles;
    materials_ = materials;
    qualities_ = qualities;
    templateValues_ = templateValues;
    machineValues_ = machineValues;
    extruderValues_ = extruderValues;
    modelOverrides_ = modelOverrides;
    layerOverrides_ = layerOverrides;
    modelExtruders_ = modelExtruders;
    // Writes the old contents into the same objects, so others holding a pointer to a set see the
    // earlier values too. Sets created during the change are not listed here and simply drop out
    // with the restored maps.
    for (auto& [set, content] : contents)
    {
        *set = std::move(content);
    }
    return false;
}

int SliceConfigImpl::GetExtruderCount()
{
    return static_cast<int>(extruders_.size());
}

int SliceConfigImpl::GetMainExtruder()
{
    return mainExtruder_;
}

int SliceConfigImpl::GetSlaveExtruder()
{
    return slaveExtruder_;
}

// The test for -1 keeps IsExtruderUsed(-1) from answering true when there is no slave extruder.
bool SliceConfigImpl::IsExtruderUsed(int extruder)
{
    return extruder == mainExtruder_ || (slaveExtruder_ != -1 && extruder == slaveExtruder_);
}

QMap<int, int> SliceConfigImpl::GetModelExtruders()
{
    return modelExtruders_;
}

// Returns false for a model without an entry and then leaves the output argument untouched, so the
// caller must not read it without checking the result.
bool SliceConfigImpl::GetModelExtruder(int model, int& extruder)
{
    const auto found = modelExtruders_.constFind(model);
    if (found == modelExtruders_.constEnd())
    {
        return false;
    }
    extruder = found.value();
    return true;
}

void SliceConfigImpl::SetModelExtruder(int model, int extruder)
{
    modelExtruders_.insert(model, extruder);
}

// With no models the main extruder is the answer. Models all on 1 give 1, while models on 0 and 1
// give 0; a result of 0 therefore does not prove that the models agree.
int SliceConfigImpl::GetCommonModelExtruder()
{
    if (modelExtruders_.isEmpty())
    {
        return mainExtruder_;
    }
    int common = -1;
    for (const int extruder : modelExtruders_)
    {
        if (extruder == -1 && common == -1)
        {
            continue;
        }
        if (common == -1)
        {
            common = extruder;
        }
        else if (extruder != common)
        {
            return 0;
        }
    }
    return common;
}

// Fills the conditions step by step and returns just before adding the selection of the requested
// level itself. For "Quality" the record holds machine, extruder, nozzle and material but not the
// quality now selected, which is what MatchQuality needs to look for a new one. A level not named
// here runs through to the end and gets everything.
bool SliceConfigImpl::GetInfo(const QString& level, int extruder, ConfigContext& info)
{
    // -100 stands for "whichever extruder is main now"; it is resolved first because the map
    // lookups below need a real index.
    if (extruder == -100)
    {
        extruder = mainExtruder_;
    }
    info.Category = level;
    auto& c = info.Conditions;
    // A caller may pass a record used before; without clearing, conditions of a deeper level would
    // remain and narrow the match.
    c.clear();
    c[QStringLiteral("PrintMode")] = printMode_;
    c[QStringLiteral("ExtraPrintMode")] = extraPrintMode_;
    c[QStringLiteral("MainExtruder")] = QString::number(mainExtruder_);
    c[QStringLiteral("SlaveExtruder")] = QString::number(slaveExtruder_);
    c[QStringLiteral("ExtruderMode")] = extruderMode_;
    c[QStringLiteral("SliceConfig")] = compositeProfileKey_;
    if (level == kMachine)
    {
        return true;
    }
    if (machine_)
    {
        c[QStringLiteral("Machine")] = machine_.set->ExtraMeta.value(QStringLiteral("machine")).toString();
        c[QStringLiteral("MachineKey")] = machine_.key;
        c[QStringLiteral("MachineName")] = machine_.set->Meta.DisplayName;
    }
    if (const auto found = extruders_.find(extruder); found != extruders_.end())
    {
        c[QStringLiteral("Extruder")] = found->second.key;
    }
    if (level == QLatin1String("Nozzle"))
    {
        return true;
    }
    // An extruder without a nozzle adds no nozzle conditions at all, instead of empty ones;
    // material and quality below work the same way.
    if (const auto found = nozzles_.find(extruder); found != nozzles_.end() && found->second)
    {
        const ConfigSet& nozzle = *found->second.set;
        c[QStringLiteral("Nozzle")] = found->second.key;
        c[QStringLiteral("NozzleName")] = nozzle.Meta.DisplayName;
        c[QStringLiteral("NozzleSize")] = nozzle.Values.value(QStringLiteral("machine_nozzle_size"));
    }
    if (level == QLatin1String("Material"))
    {
        return true;
    }
    if (const auto found = materials_.find(extruder); found != materials_.end() && found->second)
    {
        const ConfigSet& material = *found->second.set;
        c[QStringLiteral("Material")] = found->second.key;
        c[QStringLiteral("MaterialName")] = material.Meta.DisplayName;
        c[QStringLiteral("MaterialColor")] = material.ExtraMeta.value(QStringLiteral("color_code")).toString();
        // The display name stands in only when the entry is absent; an entry that is present but
        // empty stays empty.
        c[QStringLiteral("MaterialType")] = material.ExtraMeta.contains(QStringLiteral("MaterialType"))
            ? material.ExtraMeta.value(QStringLiteral("MaterialType")).toString()
            : material.Meta.DisplayName;
    }
    if (level == QLatin1String("Quality"))
    {
        return true;
    }
    if (const auto found = qualities_.find(extruder); found != qualities_.end() && found->second)
    {
        c[QStringLiteral("Quality")] = found->second.key;
        c[QStringLiteral("QualityName")] = found->second.set->Meta.DisplayName;
    }
    return true;
}

// Rebuilds the machine, its chain and the extruder maps from the machine's own metadata. It leaves
// nozzles, materials, qualities and modes alone, so the caller has to reset those that belonged to
// the former machine.
void SliceConfigImpl::BuildExtruders(const Db& db, const Held& machine)
{
    machineChain_.clear();
    db->GetAncester(machine.set.get(), machineChain_);
    machine_ = machine;
    PrinterMeta meta;
    meta.fromJson(machine.set->ExtraMeta);
    extruders_.clear();
    extruderChains_.clear();
    // Each entry maps an extruder index written as text to the key of its set: an entry "1" with
    // key K puts the set found under K at index 1.
    for (auto it = meta.extruders.cbegin(); it != meta.extruders.cend(); ++it)
    {
        const QString key = it.value().toString();
        SetPtr set = db->Get(QStringLiteral("Extruder"), key);
        // An extruder may be stored under either category; "Extruder" wins when both have the key.
        if (! set)
        {
            set = db->Get(QStringLiteral("Schema"), key);
        }
        const int index = toInt(it.key());
        // Entries with a negative index or an unknown set are left out, so GetExtruderCount
        // reports the extruders that were found, not those the machine lists.
        if (index < 0 || ! set)
        {
            continue;
        }
        extruders_[index] = Held{ key, set };
        std::vector<SetPtr>& chain = extruderChains_[index];
        db->GetAncester(set.get(), chain);
    }
}

bool SliceConfigImpl::SetMachine(const Db& db, const QString& machineKey, const QString& profileKey)
{
    return SelectMachine(db, machineKey, profileKey, ProfileSets::Required);
}

// Asking for the machine already held succeeds before the database is looked at, and the profile
// key is then ignored. Otherwise the whole switch runs as one step, so a profile that fails to
// load also undoes the new extruders and modes.
bool SliceConfigImpl::SelectMachine(const Db& db, const QString& machineKey, const QString& profileKey,
                                    ProfileSets sets)
{
    if (machine_ && machine_.key == machineKey)
    {
        qDebug() << "Same machine key, skip";
        return true;
    }
    if (! db)
    {
        return false;
    }
    const SetPtr set = db->Get(kMachine, machineKey);
    if (! set)
    {
        return false;
    }
    // A composite profile that cannot be loaded (it names a set the
    // database lacks) leaves the machine as it was.
    return AllOrNothing([&] {
        // Both print modes return to their defaults, while extruderMode_ carries over from the
        // previous machine.
        printMode_ = QStringLiteral("parallel");
        extraPrintMode_ = kRegular;
        BuildExtruders(db, Held{ machineKey, set });
        mainExtruder_ = 0;
        // A machine with one extruder has no slave (-1); one with two starts with main 0 and slave
        // 1.
        slaveExtruder_ = extruders_.size() == 1 ? -1 : 1;
        // Placed models stay in the map but move to extruder 0, the new main one, since the new
        // machine may lack the index they had.
        for (auto it = modelExtruders_.begin(); it != modelExtruders_.end(); ++it)
        {
            it.value() = 0;
        }
        // Cleared before the profile loads, so that sets of the old machine do not mix with those
        // the profile brings.
        nozzles_.clear();
        materials_.clear();
        qualities_.clear();
        extruderValues_.clear();

        PrinterMeta meta;
        meta.fromJson(set->ExtraMeta);
        QString profile = profileKey;
        // A requested profile the database lacks counts as no request, so the first recommended
        // profile of the machine is tried next. If there is none either, no profile is loaded and
        // the step still succeeds.
        if (! profile.isEmpty() && ! db->Get(QStringLiteral("SliceConfig"), profile))
        {
            profile.clear();
        }
        if (profile.isEmpty() && ! meta.recommended_profile_templates.isEmpty())
        {
            profile = meta.recommended_profile_templates.first();
        }
        // A recommended profile the database lacks (an imported database has
        // none) loads nothing; one that is there must load.
        if (! profile.isEmpty())
        {
            compositeProfileKey_.clear();
            if (! LoadProfile(db, profile, sets) && db->Get(QStringLiteral("SliceConfig"), profile))
            {
                qWarning().noquote() << QStringLiteral("Kyt::SliceConfigImpl::SetMachine: the machine \"%1\" is "
                                                       "not selected: its composite profile \"%2\" does not load")
                                            .arg(ShownInLog(machineKey), ShownInLog(profile));
                return false;
            }
        }
        modelOverrides_.clear();
        layerOverrides_.clear();
        // Only queued at this point, behind any notes from loading the profile; the observer hears
        // it once the step has succeeded and the new composition is complete.
        Notify(kMachine);
        return true;
    });
}

// Returns the member map itself, so that the caller can store into it. Any other category,
// "Machine" and "Extruder" included, gives null.
std::map<int, SliceConfigImpl::Held>* SliceConfigImpl::SetsOf(const QString& category)
{
    if (category == QLatin1String("Nozzle"))
    {
        return &nozzles_;
    }
    if (category == QLatin1String("Material"))
    {
        return &materials_;
    }
    if (category == QLatin1String("Quality"))
    {
        return &qualities_;
    }
    return nullptr;
}

// Replaces one set of an extruder. A key already held returns true at once: no notification, no
// quality match, and the composite profile stays. An unknown key returns false with nothing
// changed. When only the quality match fails, the result is also false, but the new set remains
// selected and is announced.
bool SliceConfigImpl::SelectExtruderSet(const Db& db, const QString& category, int extruder, const QString& key,
                                        bool matchQuality, bool dropProfile)
{
    std::map<int, Held>* sets = SetsOf(category);
    if (sets == nullptr || ! db)
    {
        return false;
    }
    // MatchQuality selects its result through this method, so matching again for a quality would
    // make the two call each other.
    if (category == QLatin1String("Quality"))
    {
        matchQuality = false;
    }
    if (const auto held = sets->find(extruder); held != sets->end() && held->second && held->second.key == key)
    {
        return true;
    }
    const SetPtr set = db->Get(category, key);
    if (! set)
    {
        return false;
    }
    (*sets)[extruder] = Held{ key, set };
    // A hand-picked set departs from the composite profile, so its key and its template values go
    // together, for every extruder and not just this one.
    if (dropProfile)
    {
        compositeProfileKey_.clear();
        templateValues_.clear();
    }
    // Matching comes first, so when a new material brings a new quality the observer hears
    // "Quality" before "Material", and both sets are in place by then.
    const bool result = matchQuality ? MatchQuality(db, extruder) : true;
    Notify(category, extruder);
    return result;
}

// Looks up a quality for the current machine, nozzle and material and selects it. The composite
// profile is dropped whenever the quality changes, even if the call that led here asked to keep
// it. If no set is found for the key, the old quality and the extruder's values stay.
bool SliceConfigImpl::MatchQuality(const Db& db, int extruder)
{
    ConfigContext info;
    GetInfo(QStringLiteral("Quality"), extruder, info);
    const QString key = db->Find(&info);
    if (! SelectExtruderSet(db, QStringLiteral("Quality"), extruder, key, false, true))
    {
        return false;
    }
    // The extruder's values are emptied even when the match finds the quality already held. The
    // set object itself stays, so pointers to it remain good.
    if (const auto values = extruderValues_.find(extruder); values != extruderValues_.end() && values->second)
    {
        values->second->Values.clear();
    }
    // Runs after the clearing, so that freshly written derived values are not wiped with the rest.
    UpdateDerivedValues();
    return true;
}

// Applies one mode and adjusts the extruders and models that depend on it. The observer is told
// only on a real change, and only of the mode named, not of the side effects. The value for the
// two print modes and the extruder mode is stored as given, without a check against known ones.
void SliceConfigImpl::SetMode(const QString& name, const QString& value)
{
    bool changed = false;
    auto allModelsTo = [this](int extruder) {
        for (auto it = modelExtruders_.begin(); it != modelExtruders_.end(); ++it)
        {
            it.value() = extruder;
        }
    };
    if (name == QLatin1String("PrintMode"))
    {
        if (value != printMode_)
        {
            printMode_ = value;
            // Sequential printing drops the slave extruder; going back to "parallel" does not
            // restore it, so it has to be set again.
            if (value == QLatin1String("sequential"))
            {
                slaveExtruder_ = -1;
            }
            changed = true;
        }
    }
    else if (name == QLatin1String("MainExtruder"))
    {
        const int n = toInt(value);
        // Outside the regular extra mode, only extruder 0 can be main, matching the reset made
        // when that mode is chosen.
        if (extraPrintMode_ != kRegular && n != 0)
        {
            return;
        }
        // An extruder the machine does not have cannot print.
        if (n != -1 && (n < 0 || n >= GetExtruderCount()))
        {
            qDebug() << "Kyt::SliceConfigImpl::SetMode" << "no extruder" << ShownInLog(value) << "on this machine";
            return;
        }
        if (n != -1 && n != mainExtruder_)
        {
            // Choosing the slave as main swaps the two: main 0 and slave 1 with a value of "1"
            // become main 1 and slave 0. The slave must take the old main before mainExtruder_ is
            // overwritten.
            if (n == slaveExtruder_)
            {
                slaveExtruder_ = mainExtruder_;
            }
            mainExtruder_ = n;
            allModelsTo(n);
            changed = true;
        }
    }
    else if (name == QLatin1String("SlaveExtruder"))
    {
        const int n = toInt(value);
        // These modes allow no slave, so the requested value is ignored, and the observer is not
        // told.
        if (extraPrintMode_ != kRegular || printMode_ == QLatin1String("sequential"))
        {
            slaveExtruder_ = -1;
        }
        else if (n != slaveExtruder_)
        {
            if (n != -1 && (n < 0 || n >= GetExtruderCount()))
            {
                qDebug() << "Kyt::SliceConfigImpl::SetMode" << "no extruder" << ShownInLog(value) << "on this machine";
                return;
            }
            slaveExtruder_ = n;
            if (n == -1)
            {
                compositeProfileKey_.clear();
            }
            changed = true;
        }
        // Without a slave, every model must print with the main extruder. This runs even when the
        // slave was already -1.
        if (slaveExtruder_ == -1)
        {
            allModelsTo(mainExtruder_);
        }
    }
    else if (name == QLatin1String("ExtraPrintMode"))
    {
        if (value != extraPrintMode_)
        {
            extraPrintMode_ = value;
            mainExtruder_ = 0;
            if (value != kRegular)
            {
                slaveExtruder_ = -1;
                allModelsTo(0);
            }
            else
            {
                // Back in regular mode, a two-extruder machine regains slave 1 beside main 0; any
                // other count gets no slave.
                slaveExtruder_ = GetExtruderCount() == 2 ? 1 : -1;
            }
            changed = true;
        }
    }
    else if (name == QLatin1String("ExtruderMode"))
    {
        if (value != extruderMode_)
        {
            extruderMode_ = value;
            if (value == QLatin1String("feature"))
            {
                // The common extruder is worked out before the loop starts changing the map.
                // Models on 0 and 1 all end up on 0; models all on 1 stay there.
                allModelsTo(GetCommonModelExtruder());
            }
            else if (value == QLatin1String("model"))
            {
                DropOptionalExtruderValues();
            }
            changed = true;
        }
    }
    // Refreshed before the notification, so an observer that reads values in response sees those
    // of the new mode.
    UpdateDerivedValues();
    if (changed)
    {
        Notify(name);
    }
}

// Mirrors the selection into settings, using WriteValue to bypass the checks of SetValue. Call it
// after any change of modes, machine or materials, or the settings keep describing the earlier
// selection.
void SliceConfigImpl::UpdateDerivedValues()
{
    const SliceContext global;
    WriteValue(QStringLiteral("extruders_assignment"), global, extruderMode_);
    // The setting takes the extra print mode; the parallel or sequential choice in printMode_ is
    // not written here.
    WriteValue(QStringLiteral("print_mode"), global, extraPrintMode_);
    // "1" needs main 0 with no slave. Main 1 with no slave still gives "2", as does any pair.
    WriteValue(QStringLiteral("extruders_enabled_count"), global,
             mainExtruder_ == 0 && slaveExtruder_ == -1 ? QStringLiteral("1") : QStringLiteral("2"));
    WriteValue(QStringLiteral("enable"), extruderContext(mainExtruder_), QStringLiteral("True"));
    if (GetExtruderCount() < 2)
    {
        WriteValue(QStringLiteral("enable"), global, QStringLiteral("False"));
    }
    else
    {
        // 1 - mainExtruder_ is the other head of a pair: main 0 gives 1 and main 1 gives 0. This
        // relies on the main extruder being 0 or 1.
        WriteValue(QStringLiteral("enable"), extruderContext(1 - mainExtruder_),
                 slaveExtruder_ != -1 ? QStringLiteral("True") : QStringLiteral("False"));
    }
    if (machine_)
    {
        PrinterMeta meta;
        meta.fromJson(machine_.set->ExtraMeta);
        WriteValue(QStringLiteral("machine_name"), global, machine_.set->Meta.DisplayName);
        WriteValue(QStringLiteral("machine_key"), global, machine_.key);
        WriteValue(QStringLiteral("machine"), global, meta.machine);
    }
    for (int extruder : { 0, 1 })
    {
        // The second extruder's material settings are written only while at least two materials
        // are held; otherwise those written earlier are left as they are.
        if (extruder == 1 && materials_.size() < 2)
        {
            break;
        }
        const auto material = materials_.find(extruder);
        // Uses find rather than the index operator, which would insert an empty entry and so
        // change the size tested above.
        if (material != materials_.end() && material->second)
        {
            WriteValue(QStringLiteral("material_key"), extruderContext(extruder), material->second.key);
            WriteValue(QStringLiteral("material_name"), extruderContext(extruder),
                     material->second.set->Meta.DisplayName);
        }
    }
}

} // namespace Kyt
