// SliceConfig: the application's composed slice configuration (machine,
// extruders, per-extruder nozzle, material and quality, print modes,
// composite profile and the user's values), with the request context and the
// value records its queries use.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "profilery/config_db.h"
#include "profilery/config_set.h"
#include "profilery/export.h"
#include "profilery/slice_config_records.h"

namespace Kyt
{

class IObserver;

//! The request context of a value operation; -1 where not set.
struct SliceContext
{
    std::int32_t ExtruderIndex = -1; //!< the extruder asked for; -1 asks machine-wide
    std::int32_t ModelId = -1;       //!< the model whose overrides and assigned extruder apply
    std::int32_t LayerRangeId = -1;  //!< the layer-range override set that applies
};

//! A setting's value for display.
struct ValueInfo
{
    QString Value;        //!< the resolved value, normalised
    QString BaseValue;    //!< the value without any user value, normalised
    bool Changed = false; //!< Value differs from BaseValue
    QString MaximumValue; //!< the evaluated upper bound of a float or int setting
    QString MinimumValue; //!< the evaluated lower bound
    QString Type;         //!< the schema item's type word
    QString Unit;         //!< the schema item's unit
};

//! A snapshot of every user value of a slice configuration.
struct UserValues
{
    std::map<int, QMap<QString, QString>> ExtruderValues;
    std::map<int, QMap<QString, QString>> ModelValues;
    std::map<int, QMap<QString, QString>> LayerRangeValues;
    QMap<QString, QString> MachineValues;
};

/*!
 * The slice configuration as the application sees it. Made only by
 * Profilery::GenerateSliceConfig and owned by the shared_ptr it returns; the
 * slot order of the operations is part of the library's boundary. One thread
 * at a time.
 */
class PROFILERY_EXPORT SliceConfig
{
public:
    using Db = std::shared_ptr<ConfigDb>;

    //! The matching record for a level ("Machine", "Nozzle", "Material",
    //! "Quality", anything else: all entries); extruder -100 is the main extruder.
    virtual bool GetInfo(const QString& level, int extruder, ConfigContext& info) = 0;
    //! "PrintMode", "MainExtruder", "SlaveExtruder", "ExtraPrintMode", "ExtruderMode".
    virtual void SetMode(const QString& name, const QString& value) = 0;
    //! Selects the machine and loads \p profileKey or its first recommended
    //! composite profile. False, with nothing changed, when that profile is
    //! in the database but does not load (it names a set the database lacks).
    virtual bool SetMachine(const Db& db, const QString& machineKey, const QString& profileKey) = 0;
    //! Selects an extruder's "Nozzle", "Material" or "Quality" set.
    virtual bool SelectExtruderSet(const Db& db, const QString& category, int extruder, const QString& key,
                                   bool matchQuality, bool dropProfile) = 0;
    virtual bool SaveToInfo(SliceConfigInfo& info) = 0;
    //! Restores a saved selection. A selection that cannot be restored whole
    //! (a machine, composite profile, nozzle, material or quality the
    //! database lacks) changes nothing: false, with a log line naming it.
    //! The record's own sets replace those of its composite profile, so a
    //! set the profile names that was renamed or deleted since does not count.
    virtual bool LoadFromInfo(const Db& db, const SliceConfigInfo& info) = 0;
    virtual bool MakeCompositeProfile(bool withValues, const QString& key, const QString& displayName,
                                      const std::shared_ptr<ConfigSet>& profile) = 0;
    //! Loads a composite profile's selection and values. False, with nothing
    //! changed and a log line naming it, when the profile names a material,
    //! nozzle or quality the database lacks (renamed or deleted since).
    virtual bool LoadCompositeProfile(const Db& db, const QString& key) = 0;
    virtual bool ReloadCompositeProfile(const Db& db, const QString& key) = 0;
    virtual bool SwitchCompositeProfile(const Db& db, const QString& key) = 0;
    //! The key's value for the context, placeholders expanded. False when it
    //! cannot be resolved, also for a key that no schema defines and no user
    //! value holds (the log names it).
    virtual bool GetValue(const QString& key, const SliceContext& context, QString& value) = 0;
    //! The key's value record for display; false as for GetValue.
    virtual bool GetValueInfo(const QString& key, const SliceContext& context, ValueInfo& info) = 0;
    virtual bool GetUserValue(const QString& key, const SliceContext& context, QString& value) = 0;
    virtual bool GetMachineValue(const QString& key, QString& value) = 0;
    virtual bool GetProfileValue(const QString& key, const int& extruder, QString& value) = 0;
    virtual bool GetTemplateValue(const QString& key, const int& extruder, QString& value) = 0;
    //! Writes a user's value at the most specific level the context names.
    //! False when nothing was written: the level has no set, or the value
    //! does not fit the key's schema item (its type, bounds or choices; a
    //! line names the key and why). A number may be given as a formula that
    //! evaluates to one; it is evaluated again, and checked, when read.
    virtual bool SetValue(const QString& key, const SliceContext& context, const QString& value) = 0;
    virtual void RemoveValue(const QString& key, const SliceContext& context) = 0;
    virtual void ExportUserValues(UserValues& values) = 0;
    virtual void ImportUserValues(UserValues& values) = 0;
    virtual void ApplyUserValues(const UserValues& values) = 0;
    //! The one observer of composition changes, not owned; null removes it.
    virtual void SetObserver(IObserver* observer) = 0;
    virtual int GetExtruderCount() = 0;
    virtual void StartKeyRecording() = 0;
    virtual void StopKeyRecording(std::vector<QString>& keys) = 0;
    virtual QMap<int, int> GetModelExtruders() = 0;
    virtual bool GetModelExtruder(int model, int& extruder) = 0;
    virtual void SetModelExtruder(int model, int extruder) = 0;
    virtual bool GetModelOverride(int model, std::shared_ptr<ConfigSet>& set) = 0;
    virtual void SetModelOverride(int model, const std::shared_ptr<ConfigSet>& set) = 0;
    virtual int GetCommonModelExtruder() = 0;
    virtual bool IsExtruderUsed(int extruder) = 0;
    virtual int GetMainExtruder() = 0;
    virtual int GetSlaveExtruder() = 0;
    //! The user's own sets that the configuration uses: category → key → set.
    virtual QJsonObject ToJson(const Db& db) = 0;
    //! Points the configuration at sets stored again under new keys (old → new).
    //! Only keys change: the composite profile in use is not loaded again, so
    //! the user's values stay as they are. A new key the database lacks
    //! leaves the old one.
    virtual bool ReplaceKeys(const Db& db, const QMap<QString, QString>& newKeys) = 0;

protected:
    SliceConfig() = default;
    SliceConfig(const SliceConfig&) = default;
    SliceConfig(SliceConfig&&) = default;
    SliceConfig& operator=(const SliceConfig&) = default;
    SliceConfig& operator=(SliceConfig&&) = default;
    // Never deleted through this interface: the owning shared_ptr knows the concrete type.
    ~SliceConfig() = default;
};

} // namespace Kyt
