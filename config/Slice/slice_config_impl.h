// SliceConfigImpl: the one implementation of SliceConfig. Composition
// (slice_config_impl.cpp), values and overrides (slice_config_values.cpp),
// composite profiles (composite_profile.cpp), saved forms
// (slice_config_saved.cpp) and value queries (slice_config_queries.cpp).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "profilery/export.h"
#include "profilery/slice_config.h"
#include "slice_config_data_impl.h"

namespace Kyt
{

class PROFILERY_EXPORT SliceConfigImpl final : public SliceConfig
{
public:
    SliceConfigImpl(const std::shared_ptr<ConfigDb>& db, bool templateValuesApart);
    ~SliceConfigImpl();
    SliceConfigImpl(const SliceConfigImpl&) = delete;
    SliceConfigImpl& operator=(const SliceConfigImpl&) = delete;

    bool GetInfo(const QString& level, int extruder, ConfigContext& info) override;
    void SetMode(const QString& name, const QString& value) override;
    bool SetMachine(const Db& db, const QString& machineKey, const QString& profileKey) override;
    bool SelectExtruderSet(const Db& db, const QString& category, int extruder, const QString& key,
                           bool matchQuality, bool dropProfile) override;
    bool SaveToInfo(SliceConfigInfo& info) override;
    bool LoadFromInfo(const Db& db, const SliceConfigInfo& info) override;
    bool MakeCompositeProfile(bool withValues, const QString& key, const QString& displayName,
                              const std::shared_ptr<ConfigSet>& profile) override;
    bool LoadCompositeProfile(const Db& db, const QString& key) override;
    bool ReloadCompositeProfile(const Db& db, const QString& key) override;
    bool SwitchCompositeProfile(const Db& db, const QString& key) override;
    bool GetValue(const QString& key, const SliceContext& context, QString& value) override;
    bool GetValueInfo(const QString& key, const SliceContext& context, ValueInfo& info) override;
    bool GetUserValue(const QString& key, const SliceContext& context, QString& value) override;
    bool GetMachineValue(const QString& key, QString& value) override;
    bool GetProfileValue(const QString& key, const int& extruder, QString& value) override;
    bool GetTemplateValue(const QString& key, const int& extruder, QString& value) override;
    bool SetValue(const QString& key, const SliceContext& context, const QString& value) override;
    void RemoveValue(const QString& key, const SliceContext& context) override;
    void ExportUserValues(UserValues& values) override;
    void ImportUserValues(UserValues& values) override;
    void ApplyUserValues(const UserValues& values) override;
    void SetObserver(IObserver* observer) override;
    int GetExtruderCount() override;
    void StartKeyRecording() override;
    void StopKeyRecording(std::vector<QString>& keys) override;
    QMap<int, int> GetModelExtruders() override;
    bool GetModelExtruder(int model, int& extruder) override;
    void SetModelExtruder(int model, int extruder) override;
    bool GetModelOverride(int model, std::shared_ptr<ConfigSet>& set) override;
    void SetModelOverride(int model, const std::shared_ptr<ConfigSet>& set) override;
    int GetCommonModelExtruder() override;
    bool IsExtruderUsed(int extruder) override;
    int GetMainExtruder() override;
    int GetSlaveExtruder() override;
    QJsonObject ToJson(const Db& db) override;
    bool ReplaceKeys(const Db& db, const QMap<QString, QString>& newKeys) override;

    //! The merged schema item of the key for an extruder (-1: machine-wide).
    virtual bool GetSchemaItem(const QString& key, int extruder, SchemaItem& item);

    //! Keeps a key that an evaluation read while keys are recorded.
    void RecordKey(const QString& key);

    //! The key of a saved copy: base + "_copy_" + the local time as yyyyMMddHHmmss.
    static QString MakeCopyKey(const QString& key);

    //! The evaluator bridge of this configuration.
    SliceConfigDataImpl& Bridge() { return bridge_; }

private:
    using SetPtr = std::shared_ptr<ConfigSet>;

    //! A database set with the key it was fetched under, which may differ
    //! from the key the set records (copies, imports).
    struct Held
    {
        QString key;
        SetPtr set;
        explicit operator bool() const { return set != nullptr; }
    };

    void Notify(const QString& id, const QVariant& value = QVariant());
    /*!
     * Runs \p change as one step: when it returns false, the composition
     * (machine, extruders, their sets, modes, composite profile key, every
     * value set and the model map) is put back as it was and the observer
     * hears nothing; when it returns true, the observer hears what it did.
     */
    bool AllOrNothing(const std::function<bool()>& change);
    void UpdateDerivedValues();
    //! The set SetValue writes into for the context; null when it does not exist.
    SetPtr SetFor(const SliceContext& context) const;
    //! The contexts in which the engine reads a value set in \p context.
    std::vector<SliceContext> ReadingContexts(const SliceContext& context) const;
    //! The keys whose formulas read \p key, directly or through others.
    QStringList KeysReading(const QString& key) const;
    /*!
     * Why the value just stored for \p key in \p context cannot be used
     * (empty when it can): the key, or a setting that reads it, fails to
     * resolve. \p useNewValue(false) puts the earlier value back, (true) the
     * new one; on a problem the earlier value is left in place.
     */
    QString ProblemOfValue(const QString& key, const SliceContext& context, const std::function<void(bool)>& useNewValue);
    //! Whether every model prints with \p extruder (the main extruder while no model is placed).
    bool PrintsEveryModel(int extruder) const;
    //! Whether no model prints with \p extruder.
    bool PrintsNoModel(int extruder) const;
    /*!
     * Why a value of a setting the engine reads only for the whole print
     * cannot be held in \p context (empty when it can); a value given for
     * the head that prints every model moves \p context to the machine.
     */
    QString WholePrintPlace(const QString& key, SliceContext& context) const;
    //! Why a value of a setting the engine reads only per extruder cannot be held for a model or a layer range (empty when it can).
    QString PerExtruderPlace(const QString& key, const SliceContext& context) const;
    //! SetValue without the check: the configuration's own derived values.
    void WriteValue(const QString& key, const SliceContext& context, const QString& value);
    //! LoadFromInfo's steps; false with \p missing saying what the database lacks.
    bool LoadSavedSelection(const Db& db, const SliceConfigInfo& info, QString& missing);
    //! What a composite profile that names a set the database lacks does.
    enum class ProfileSets
    {
        Required, //!< it does not load (a head would print with the defaults)
        Replaced, //!< it loads without that set: the caller selects every set next (a saved selection)
    };
    //! SetMachine, with the composite profile's sets required or replaced.
    bool SelectMachine(const Db& db, const QString& machineKey, const QString& profileKey, ProfileSets sets);
    //! LoadCompositeProfile, with the profile's sets required or replaced.
    bool LoadProfile(const Db& db, const QString& key, ProfileSets sets);
    bool MatchQuality(const Db& db, int extruder);
    bool RefreshMachine(const Db& db);
    void BuildExtruders(const Db& db, const Held& machine);
    void DropOptionalExtruderValues();
    QJsonObject BuildValuesObject(bool withValues, const SetPtr& values, int extruder);
    void WriteUserSet(QJsonObject& object, const QString& category, const Held& held);
    std::map<int, Held>* SetsOf(const QString& category);
    static SetPtr Copy(const ConfigSet& set) { return std::make_shared<ConfigSet>(set); }

    QString printMode_ = QStringLiteral("parallel");
    QString extraPrintMode_ = QStringLiteral("regular");
    QString compositeProfileKey_;
    int mainExtruder_ = 0;
    int slaveExtruder_ = 1;
    QString extruderMode_ = QStringLiteral("model");
    std::vector<SetPtr> machineChain_;
    Held machine_;
    std::map<int, std::vector<SetPtr>> extruderChains_;
    std::map<int, Held> extruders_;
    std::map<int, Held> nozzles_;
    std::map<int, Held> materials_;
    std::map<int, Held> qualities_;
    std::map<int, SetPtr> templateValues_; //!< -1: machine-wide
    SetPtr machineValues_;
    std::map<int, SetPtr> extruderValues_;
    std::map<int, SetPtr> modelOverrides_;
    std::map<int, SetPtr> layerOverrides_;
    QMap<int, int> modelExtruders_;
    IObserver* observer_ = nullptr;
    //! Expires when this configuration goes: an observer may drop it from a
    //! notification, and a step that has more to tell must then stop.
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
    SliceConfigDataImpl bridge_;
    bool templateValuesApart_ = false;
    bool recording_ = false;
    bool holdRefusals_ = false; //!< ApplyUserValues' first pass: a refusal may be taken back

    std::vector<QString> recordedKeys_;
    std::shared_ptr<ConfigDb> db_;
    //! While AllOrNothing runs: the notifications held back.
    std::vector<std::pair<QString, QVariant>>* heldNotes_ = nullptr;
};

} // namespace Kyt
