// The settings model: the interface SettingsBaseVirtual with its typed
// getters, the holder SettingsBase and the forwarder SettingsMessenger.
#pragma once

#include "plyra/slice.h" // SettingScope, ISliceConfig
#include "settings/enums.h"
#include "settings/flow_temp_graph.h"
#include "settings/gcode_flavor.h"
#include "geometry/intpoint.h" // coord_t

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace plyra
{

//! An empty base class that forbids copying the class that derives from it.
class NoCopy
{
protected:
    NoCopy() = default;
    ~NoCopy() = default;

public:
    NoCopy(const NoCopy&) = delete;
    NoCopy& operator=(const NoCopy&) = delete;
};

/*!
 * The settings interface. Keys are snake_case texts, values are texts; the
 * typed getters below fetch the text with getSettingString and convert it on
 * every call (nothing is cached), so they work alike on holders and
 * forwarders. Read settings once at the top of a stage, not in inner loops.
 *
 * Every getter ends the slice (throws SliceAbandoned after logging) when
 * nobody can answer the key. Where the texts come from a host through Slice
 * (readsHostValues), a number getter given a text that is not one number, or
 * a number that is not finite or does not fit the result, ends the slice too,
 * with an error naming the key and the text. Elsewhere a text that is not a
 * number reads as its leading number (0 without one) without a word; a number
 * that is not finite or does not fit reads as 0 with a warning.
 */
class SettingsBaseVirtual
{
public:
    virtual ~SettingsBaseVirtual() = default;

    /*!
     * The value text of a key. Returned by value: another thread may store
     * into the same map while the caller reads.
     */
    virtual std::string getSettingString(const std::string& key) const = 0;

    //! Stores a value text under a key (inserting or overwriting).
    virtual void setSetting(const std::string& key, const std::string& value) = 0;

    //! Reads one key from another object from now on; the first redirection of a key wins.
    virtual void setSettingInheritFrom(const std::string& key, SettingsBaseVirtual* source) = 0;

    //! Whether the texts come from a host's configuration (the library's Slice).
    virtual bool readsHostValues() const
    {
        return false;
    }

    //! atoi: a count ("3.7" gives 3).
    int getSettingAsCount(const std::string& key) const;

    //! atof, unscaled: °C, degrees, mm², factors.
    double getSettingAsNumber(const std::string& key) const;

    //! Millimetres as microns, truncated toward zero ("1.005" gives 1004).
    coord_t getSettingInMicrons(const std::string& key) const;

    //! Degrees as radians.
    double getSettingInAngleRadians(const std::string& key) const;

    //! "on", "yes", "true", "True", or an integer that is not 0.
    bool getSettingBoolean(const std::string& key) const;

    //! A speed, acceleration, jerk or fan percentage: never below 0.
    double getSettingInMillimetersPerSecond(const std::string& key) const;

    //! A percentage as a ratio ("95" gives 0.95).
    double getSettingAsRatio(const std::string& key) const;

    /*!
     * An extruder number: -1 means this object's own `extruder_nr` (0 when
     * that is -1 too); a number not below `machine_extruder_count` gives 0
     * with a warning. Any other negative number also gives 0 with a warning,
     * so the result can always index a train.
     */
    int getSettingAsExtruderNr(const std::string& key) const;

    //! The integers of a bracketed list ("[45, -45]"); see parseIntegerList.
    std::vector<int> getSettingAsIntegerList(const std::string& key) const;

    //! The (flow, temperature) pairs of a graph ("[[1.0,200],[2.5,220]]").
    FlowTempGraph getSettingAsFlowTempGraph(const std::string& key) const;

    GCodeFlavor getSettingAsGCodeFlavor(const std::string& key) const;
    EFillMethod getSettingAsFillMethod(const std::string& key) const;
    EAdhesionType getSettingAsAdhesionType(const std::string& key) const;
    ESupportType getSettingAsSupportType(const std::string& key) const;
    EZSeamType getSettingAsZSeamType(const std::string& key) const;
    EZSeamCorner getSettingAsZSeamCorner(const std::string& key) const;
    EZSeamPosition getSettingAsZSeamPosition(const std::string& key) const;
    ESurfaceMode getSettingAsSurfaceMode(const std::string& key) const;
    ESupportStructure getSettingAsSupportStructure(const std::string& key) const;
    ECombingMode getSettingAsCombingMode(const std::string& key) const;
    ESupportXYOverridesZ getSettingAsSupportXYOverridesZ(const std::string& key) const;
    ESlicingTolerance getSettingAsSlicingTolerance(const std::string& key) const;
    EPrimeTowerType getSettingAsPrimeTowerType(const std::string& key) const;
    EPrimeTowerHeightType getSettingAsPrimeTowerHeightType(const std::string& key) const;
    EInsetDirection getSettingAsInsetDirection(const std::string& key) const;
    EWipeRetractionMode getSettingAsWipeRetractionMode(const std::string& key) const;
    EPerimeterGeneratorType getSettingAsPerimeterGeneratorType(const std::string& key) const;
    EDraftShieldHeightLimitation getSettingAsDraftShieldHeightLimitation(const std::string& key) const;
};

/*!
 * The object that holds values. With a host configuration, a key missing from
 * the own values is asked of the host with this object's scope and the answer
 * is kept; parent and redirections are then never consulted. Without one
 * (the command-line road) a miss goes to the key's redirection, then to the
 * parent.
 *
 * Thread rules: getSettingString may be called from many threads at once;
 * values only grow, and values_lock guards them (shared for lookups,
 * exclusive for stores; never held while the host is asked). Parent, host and
 * redirections are set up before the object is shared between threads.
 */
class SettingsBase : public SettingsBaseVirtual
{
public:
    SettingsBase() = default;
    explicit SettingsBase(SettingsBaseVirtual* parent);

    /*!
     * Takes over the other object's values and redirections (leaving it with
     * none), copies its parent and scope and shares its host handle.
     */
    SettingsBase(SettingsBase&& other) noexcept;
    SettingsBase& operator=(SettingsBase&&) = delete;
    SettingsBase(const SettingsBase&) = delete;
    SettingsBase& operator=(const SettingsBase&) = delete;

    std::string getSettingString(const std::string& key) const override;
    void setSetting(const std::string& key, const std::string& value) override;
    void setSettingInheritFrom(const std::string& key, SettingsBaseVirtual* source) override;
    //! With a host, or below a parent that has one.
    bool readsHostValues() const override;

    //! The parent asked on a miss when there is no host (not owned; may be null).
    void setParent(SettingsBaseVirtual* new_parent);
    SettingsBaseVirtual* getParent() const;

    //! Lets this object ask the host, with the given scope, for keys it lacks.
    void setHostConfig(std::shared_ptr<ISliceConfig> config, const SettingScope& new_scope);
    const std::shared_ptr<ISliceConfig>& getHostConfig() const;
    const SettingScope& getScope() const;

    //! Whether the own values (stored or cached) hold the key; asks nobody.
    bool hasLocalSetting(const std::string& key) const;

    //! The own value of a key (empty when absent) without counting as a read: for checks of what was given.
    std::string peekLocalSetting(const std::string& key) const;

    /*!
     * Whether the own value of a key was read through getSettingString (by
     * this object or one that falls back to it) since it was stored; lets the
     * command line say which given values nothing used.
     */
    bool wasRead(const std::string& key) const;

    /*!
     * The own values as command-line options, for the settings dump: for
     * every entry with a non-empty value ` -s key="value"`, in map order.
     */
    std::string getAllLocalSettingsString() const;

private:
    SettingsBaseVirtual* parent = nullptr;
    // Mutable: reading a key may cache the host's answer, which is not a
    // change of the object's observable settings.
    struct StoredValue
    {
        StoredValue() = default;
        explicit StoredValue(std::string text)
            : text(std::move(text))
        {
        }
        std::string text;
        // Set by the first read; readers on many threads only load it after that.
        mutable std::atomic<bool> read{ false };
    };
    mutable std::unordered_map<std::string, StoredValue> values;
    std::unordered_map<std::string, SettingsBaseVirtual*> inherit_sources;
    std::shared_ptr<ISliceConfig> host_config;
    SettingScope scope{ -1, -1, -1 };
    mutable std::shared_mutex values_lock; // guards values and inherit_sources

    //! The own value of a key, under the shared lock.
    bool lookUpLocal(const std::string& key, std::string& value) const;
    //! The host's answer for a miss, kept when the key is still absent.
    std::string askHost(const std::string& key) const;
    //! Redirection, then parent; for the road without a host.
    std::string askInheritedOrParent(const std::string& key) const;
};

/*!
 * Holds nothing: each of the three operations goes unchanged to the parent,
 * which is never null.
 */
class SettingsMessenger : public SettingsBaseVirtual
{
public:
    //! Throws std::invalid_argument when the parent is null.
    explicit SettingsMessenger(SettingsBaseVirtual* parent);

    std::string getSettingString(const std::string& key) const override;
    void setSetting(const std::string& key, const std::string& value) override;
    void setSettingInheritFrom(const std::string& key, SettingsBaseVirtual* source) override;
    bool readsHostValues() const override;

    //! Forwards to another object from now on (throws on null).
    void setParent(SettingsBaseVirtual* new_parent);
    SettingsBaseVirtual* getParent() const;

private:
    SettingsBaseVirtual* parent; // not owned
};

} // namespace plyra
