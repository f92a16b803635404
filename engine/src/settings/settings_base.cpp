// The settings model: the interface SettingsBaseVirtual with its typed
// getters, the holder SettingsBase and the forwarder SettingsMessenger.
#include "settings/settings_base.h"

#include "settings/setting_text.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace plyra
{

namespace
{

// Finds setting texts along a chain of objects and converts them to typed values. Each typed
// getter fetches its text through the virtual getSettingString and passes it to a converter; for
// numbers, readsHostValues decides whether an unusable text ends the slice or is read leniently. A
// holder looks in its own map first, then asks its host or, without one, a redirection or its
// parent; a messenger passes the call on. Parents and redirection sources are plain pointers, so
// they must outlive the objects that use them.
void warnUnusableNumber(const std::string& key, const std::string& text)
{
    logWarning("Setting '%s' has the value '%s', which is not a usable number here; read as 0.\n", key.c_str(), text.c_str());
}

// A host's value that is not what its reader needs ends the slice: read as 0
// or as its leading digits it would print something the user did not ask for.
[[noreturn]] void refuseHostValue(const std::string& key, const std::string& text, const char* wanted)
{
    // The text itself appears only in this log line; the exception carries just the key and what
    // was wanted.
    logError("The setting %s has the value '%s', which is not %s; nothing is sliced.\n", key.c_str(), text.c_str(), wanted);
    throw SliceAbandoned("the setting '" + key + "' is not " + wanted);
}

// Accepts these four blanks only, whatever the locale. The reader in setting_text.cpp uses
// std::isspace, so a leading form feed is skipped there but makes a host's number unacceptable
// here.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One decimal number and nothing else, blanks around it aside ("0.4", "-3",
// "1e-05"); not "0.4mm", "abc", "inf", "nan" or a formula.
bool isPlainNumber(const std::string& text)
{
    // One index walks the text once: blanks, sign, digits, fraction, exponent, blanks. Only the
    // form is judged, so "1e999" passes and the callers must still check the size.
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && isSpace(text[i]))
    {
        ++i;
    }
    if (i < n && (text[i] == '+' || text[i] == '-'))
    {
        ++i;
    }
    // Digits before and after the point share one counter, so "5." and ".5" pass while "." and "-"
    // fail.
    std::size_t digits = 0;
    for (; i < n && isDigit(text[i]); ++i)
    {
        ++digits;
    }
    if (i < n && text[i] == '.')
    {
        for (++i; i < n && isDigit(text[i]); ++i)
        {
            ++digits;
        }
    }
    if (digits == 0)
    {
        return false;
    }
    // Once an 'e' is seen, an exponent digit is required: "1e" and "1e+" are refused, although
    // leadingDouble would read them as 1.
    if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
        {
            ++i;
        }
        std::size_t exponent = 0;
        for (; i < n && isDigit(text[i]); ++i)
        {
            ++exponent;
        }
        if (exponent == 0)
        {
            return false;
        }
    }
    while (i < n && isSpace(text[i]))
    {
        ++i;
    }
    // Whatever stopped the walk early, such as the "mm" of "0.4mm", leaves i short of n.
    return i == n;
}

// atof of a setting text; a non-finite result reads as 0 with a warning. A
// host's text must be one finite number.
double finiteNumber(const std::string& key, const std::string& text, bool host)
{
    // The form is checked first because leadingDouble ignores what follows the number and would
    // quietly turn "0.4mm" into 0.4.
    if (host && ! isPlainNumber(text))
    {
        refuseHostValue(key, text, "a number");
    }
    const double value = leadingDouble(text);
    // A host's text gets here only by overflow, as with "1e999"; on the other road "inf" and "nan"
    // arrive here as well.
    if (! std::isfinite(value))
    {
        if (host)
        {
            refuseHostValue(key, text, "a finite number");
        }
        warnUnusableNumber(key, text);
        return 0.0;
    }
    return value;
}

// atoi of a setting text into 32 bits; a number beyond them reads as 0 with a
// warning. A host's text must be one number, whose whole part fits.
int checkedCount(const std::string& key, const std::string& text, bool host)
{
    if (host)
    {
        // "1e3" is 1000 and "3.7" counts 3; "1e999" fits no count.
        if (! isPlainNumber(text))
        {
            refuseHostValue(key, text, "a number");
        }
        // The fraction is cut before the range check, so "2147483647.9" still counts as 2147483647
        // where int has 32 bits.
        const double number = std::trunc(leadingDouble(text));
        // The check must precede the cast, since converting a double outside the range of int is
        // undefined. The infinity from "1e999" fails it too.
        if (! (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()))
        {
            refuseHostValue(key, text, "a number of a usable size");
        }
        return static_cast<int>(number);
    }
    // This road reads digits only and stops at the first other character, so "1e3" gives 1 here
    // but 1000 from a host.
    const LeadingInteger read = leadingInteger(text);
    if (read.out_of_range || read.value < std::numeric_limits<int>::min() || read.value > std::numeric_limits<int>::max())
    {
        warnUnusableNumber(key, text);
        return 0;
    }
    return static_cast<int>(read.value);
}

} // namespace

// ---- SettingsBaseVirtual: typed getters ----

int SettingsBaseVirtual::getSettingAsCount(const std::string& key) const
{
    return checkedCount(key, getSettingString(key), readsHostValues());
}

double SettingsBaseVirtual::getSettingAsNumber(const std::string& key) const
{
    return finiteNumber(key, getSettingString(key), readsHostValues());
}

coord_t SettingsBaseVirtual::getSettingInMicrons(const std::string& key) const
{
    const std::string text = getSettingString(key);
    const bool host = readsHostValues();
    if (host && ! isPlainNumber(text))
    {
        refuseHostValue(key, text, "a number");
    }
    // The product is checked, not the parsed number: "1e308" is finite, but times 1000 it
    // overflows to infinity. An ordinary "0.4" becomes 400.
    const std::optional<coord_t> microns = truncateToInteger<coord_t>(leadingDouble(text) * 1000.0);
    if (! microns)
    {
        if (host)
        {
            refuseHostValue(key, text, "a length in millimetres of a usable size");
        }
        warnUnusableNumber(key, text);
        return 0;
    }
    return *microns;
}

double SettingsBaseVirtual::getSettingInAngleRadians(const std::string& key) const
{
    // "90" gives 0.5 after the division and about 1.5708 as the result.
    return finiteNumber(key, getSettingString(key), readsHostValues()) / 180.0 * 3.141592653589793;
}

bool SettingsBaseVirtual::getSettingBoolean(const std::string& key) const
{
    const std::string text = getSettingString(key);
    // These words count as true on both roads and must be tested before the number check, which
    // would refuse them from a host.
    if (text == "on" || text == "yes" || text == "true" || text == "True")
    {
        return true;
    }
    const bool host = readsHostValues();
    // Only a host needs the words for false spelled out. Elsewhere "off" falls through to
    // checkedCount, which finds no digits and gives 0, hence false.
    if (host && (text == "off" || text == "no" || text == "false" || text == "False"))
    {
        return false;
    }
    if (host && ! isPlainNumber(text))
    {
        refuseHostValue(key, text, "True or False");
    }
    // The number is cut to an integer first, so "0.5" is false while "2" and "-1" are true.
    return checkedCount(key, text, host) != 0;
}

double SettingsBaseVirtual::getSettingInMillimetersPerSecond(const std::string& key) const
{
    // std::max would keep a NaN in the first argument; finiteNumber has none.
    const double value = finiteNumber(key, getSettingString(key), readsHostValues());
    // A negative value becomes 0 without a warning, even when it comes from a host.
    return value > 0.0 ? value : 0.0;
}

double SettingsBaseVirtual::getSettingAsRatio(const std::string& key) const
{
    // Nothing is clamped: "150" gives 1.5 and "-10" gives -0.1.
    return finiteNumber(key, getSettingString(key), readsHostValues()) / 100.0;
}

int SettingsBaseVirtual::getSettingAsExtruderNr(const std::string& key) const
{
    int extruder_nr = getSettingAsCount(key);
    if (extruder_nr == -1)
    {
        // The second lookup starts at this same object, so it finds the `extruder_nr` that applies
        // here, own or inherited.
        extruder_nr = getSettingAsCount("extruder_nr");
    }
    const int count = getSettingAsCount("machine_extruder_count");
    if (extruder_nr < -1)
    {
        logWarning("Trying to get extruder %s=%i, which is not an extruder number; using extruder 0.\n", key.c_str(), extruder_nr);
        return 0;
    }
    // A -1 that survived the fallback also passes this test and becomes 0 without a warning. With
    // a count of 2, the number 1 is returned as it is, while 2 goes on to the warning and gives 0.
    if (extruder_nr < count)
    {
        return extruder_nr == -1 ? 0 : extruder_nr;
    }
    logWarning("Trying to get extruder %s=%i, while there are only %i extruders.\n", key.c_str(), extruder_nr, count);
    return 0;
}

std::vector<int> SettingsBaseVirtual::getSettingAsIntegerList(const std::string& key) const
{
    // The parser does not know the key, so it hands back the unreadable elements and the error
    // lines are written here. They do not end the slice, even with a host's text.
    std::vector<RejectedElement> rejected;
    std::vector<int> result = parseIntegerList(getSettingString(key), rejected);
    for (const RejectedElement& element : rejected)
    {
        logError("Couldn't read integer value (%s) in setting '%s'. Ignored.\n", element.first.c_str(), key.c_str());
    }
    return result;
}

FlowTempGraph SettingsBaseVirtual::getSettingAsFlowTempGraph(const std::string& key) const
{
    // As with integer lists, a bad pair is logged and dropped while the remaining pairs are kept,
    // so the graph may come back shorter or empty.
    std::vector<RejectedElement> rejected;
    FlowTempGraph graph = parseFlowTempGraph(getSettingString(key), rejected);
    for (const RejectedElement& element : rejected)
    {
        logError("Couldn't read 2D graph element [%s,%s] in setting '%s'. Ignored.\n", element.first.c_str(), element.second.c_str(), key.c_str());
    }
    return graph;
}

GCodeFlavor SettingsBaseVirtual::getSettingAsGCodeFlavor(const std::string& key) const
{
    // No host check takes place: an unknown text selects Marlin without a message on either road.
    return parseGCodeFlavor(getSettingString(key));
}

EFillMethod SettingsBaseVirtual::getSettingAsFillMethod(const std::string& key) const
{
    // This getter and the enum getters after it only fetch the text; what an unknown word means is
    // decided by the parse function alone.
    return parseFillMethod(getSettingString(key));
}

EAdhesionType SettingsBaseVirtual::getSettingAsAdhesionType(const std::string& key) const
{
    return parseAdhesionType(getSettingString(key));
}

ESupportType SettingsBaseVirtual::getSettingAsSupportType(const std::string& key) const
{
    return parseSupportType(getSettingString(key));
}

EZSeamType SettingsBaseVirtual::getSettingAsZSeamType(const std::string& key) const
{
    return parseZSeamType(getSettingString(key));
}

EZSeamCorner SettingsBaseVirtual::getSettingAsZSeamCorner(const std::string& key) const
{
    return parseZSeamCorner(getSettingString(key));
}

EZSeamPosition SettingsBaseVirtual::getSettingAsZSeamPosition(const std::string& key) const
{
    return parseZSeamPosition(getSettingString(key));
}

ESurfaceMode SettingsBaseVirtual::getSettingAsSurfaceMode(const std::string& key) const
{
    return parseSurfaceMode(getSettingString(key));
}

ESupportStructure SettingsBaseVirtual::getSettingAsSupportStructure(const std::string& key) const
{
    return parseSupportStructure(getSettingString(key));
}

ECombingMode SettingsBaseVirtual::getSettingAsCombingMode(const std::string& key) const
{
    return parseCombingMode(getSettingString(key));
}

ESupportXYOverridesZ SettingsBaseVirtual::getSettingAsSupportXYOverridesZ(const std::string& key) const
{
    return parseSupportXYOverridesZ(getSettingString(key));
}

ESlicingTolerance SettingsBaseVirtual::getSettingAsSlicingTolerance(const std::string& key) const
{
    return parseSlicingTolerance(getSettingString(key));
}

EPrimeTowerType SettingsBaseVirtual::getSettingAsPrimeTowerType(const std::string& key) const
{
    return parsePrimeTowerType(getSettingString(key));
}

EPrimeTowerHeightType SettingsBaseVirtual::getSettingAsPrimeTowerHeightType(const std::string& key) const
{
    return parsePrimeTowerHeightType(getSettingString(key));
}

EInsetDirection SettingsBaseVirtual::getSettingAsInsetDirection(const std::string& key) const
{
    return parseInsetDirection(getSettingString(key));
}

EWipeRetractionMode SettingsBaseVirtual::getSettingAsWipeRetractionMode(const std::string& key) const
{
    return parseWipeRetractionMode(getSettingString(key));
}

EPerimeterGeneratorType SettingsBaseVirtual::getSettingAsPerimeterGeneratorType(const std::string& key) const
{
    return parsePerimeterGeneratorType(getSettingString(key));
}

EDraftShieldHeightLimitation SettingsBaseVirtual::getSettingAsDraftShieldHeightLimitation(const std::string& key) const
{
    return parseDraftShieldHeightLimitation(getSettingString(key));
}

// ---- SettingsBase ----

SettingsBase::SettingsBase(SettingsBaseVirtual* parent)
    : parent(parent)
{
}

// The new object gets a fresh values_lock, since a mutex cannot be moved. The parent, host and
// scope are read before the other's lock is taken, so no thread may be changing them. Objects that
// hold the old address as parent or redirection source keep pointing to the old object.
SettingsBase::SettingsBase(SettingsBase&& other) noexcept
    : parent(other.parent)
    , host_config(other.host_config)
    , scope(other.scope)
{
    std::unique_lock<std::shared_mutex> guard(other.values_lock);
    values = std::move(other.values);
    inherit_sources = std::move(other.inherit_sources);
    // A moved-from map is valid but its content is unspecified; clearing makes sure the old object
    // holds nothing.
    other.values.clear();
    other.inherit_sources.clear();
}

// Copies the text out while the lock is held, because a later store may overwrite the entry.
// Returns false and leaves value untouched when the key is absent.
bool SettingsBase::lookUpLocal(const std::string& key, std::string& value) const
{
    std::shared_lock<std::shared_mutex> guard(values_lock);
    const auto found = values.find(key);
    if (found == values.end())
    {
        return false;
    }
    value = found->second.text;
    // Storing under the shared lock is allowed because the flag is atomic. Testing it first spares
    // frequent readers a write to shared memory, and relaxed order is enough since no other data
    // depends on the flag.
    if (! found->second.read.load(std::memory_order_relaxed))
    {
        found->second.read.store(true, std::memory_order_relaxed);
    }
    return true;
}

std::string SettingsBase::getSettingString(const std::string& key) const
{
    std::string value;
    if (lookUpLocal(key, value))
    {
        return value;
    }
    // With a host the search ends there: askHost returns an answer or throws, and never falls back
    // to the parent.
    if (host_config)
    {
        return askHost(key);
    }
    return askInheritedOrParent(key);
}

std::string SettingsBase::askHost(const std::string& key) const
{
    std::string answer;
    // No lock while the host thinks: it may take long, and other threads
    // must go on reading the values already known.
    SettingScope question_scope = scope;
    // A refusal stores nothing, so a later read of the same key asks the host again.
    if (! host_config->get(key, question_scope, answer))
    {
        logWarning("getSettingString failed! key =%s\n", key.c_str());
        throw SliceAbandoned("no value for the setting '" + key + "'");
    }
    // The map may have changed while the lock was free. If setSetting stored the key meanwhile,
    // that value wins over the host's answer. The result is copied before the guard lets go.
    std::unique_lock<std::shared_mutex> guard(values_lock);
    // When two threads missed the key together, the first stored answer wins;
    // every caller gets that one, so all agree.
    return values.try_emplace(key, std::move(answer)).first->second.text;
}

std::string SettingsBase::askInheritedOrParent(const std::string& key) const
{
    // Redirections and parents are set up by hand on the command-line road; a
    // cycle among them must end in an error, not in a stack overflow.
    thread_local int depth = 0;
    // The counter is shared by all objects on a thread, because a cycle may run through several of
    // them. A chain may therefore nest 256 of these calls; the next one throws.
    constexpr int max_depth = 256;
    if (depth >= max_depth)
    {
        logError("The setting '%s' is redirected or inherited in a cycle; it has no value.\n", key.c_str());
        throw SliceAbandoned("setting redirected in a cycle: '" + key + "'");
    }
    // The destructor lowers the counter on exceptions too. Without that, each failed lookup would
    // leave the thread's depth raised, until valid lookups were reported as cycles.
    struct DepthGuard
    {
        int& depth;
        explicit DepthGuard(int& d)
            : depth(d)
        {
            ++depth;
        }
        ~DepthGuard()
        {
            --depth;
        }
    } guard(depth);

    SettingsBaseVirtual* source = nullptr;
    {
        // The lock covers only the map search and is released before the source is asked. A cycle
        // can lead back to this object, and taking the same shared_mutex twice on one thread is
        // undefined.
        std::shared_lock<std::shared_mutex> lookup(values_lock);
        const auto found = inherit_sources.find(key);
        if (found != inherit_sources.end())
        {
            source = found->second;
        }
    }
    if (source != nullptr)
    {
        // A redirection is final: if the source cannot answer, its exception goes up and this
        // object's parent is not tried.
        return source->getSettingString(key);
    }
    if (parent != nullptr)
    {
        return parent->getSettingString(key);
    }
    logError("Trying to retrieve unregistered setting with no value given: '%s'\n", key.c_str());
    throw SliceAbandoned("no value for the setting '" + key + "'");
}

void SettingsBase::setSetting(const std::string& key, const std::string& value)
{
    std::unique_lock<std::shared_mutex> guard(values_lock);
    // The members are set one by one because StoredValue holds an atomic and cannot be assigned as
    // a whole. An empty text is stored like any other and then answers the key, hiding the
    // parent's value.
    StoredValue& stored = values[key];
    stored.text = value;
    // The mark belongs to the text, so an overwritten value counts as unread until someone fetches
    // it again.
    stored.read.store(false, std::memory_order_relaxed);
}

void SettingsBase::setSettingInheritFrom(const std::string& key, SettingsBaseVirtual* source)
{
    std::unique_lock<std::shared_mutex> guard(values_lock);
    // A further call for the same key is ignored without a message. An own value still comes
    // before the redirection, as lookUpLocal runs first.
    inherit_sources.try_emplace(key, source);
}

bool SettingsBase::readsHostValues() const
{
    // Climbs the parents until one has a host. Redirections play no part, so a redirected text is
    // judged by this object's own chain.
    return host_config != nullptr || (parent != nullptr && parent->readsHostValues());
}

void SettingsBase::setParent(SettingsBaseVirtual* new_parent)
{
    // Lookups read this pointer without values_lock, so changing it while other threads read
    // settings would be a data race.
    parent = new_parent;
}

SettingsBaseVirtual* SettingsBase::getParent() const
{
    return parent;
}

// Answers already kept in values stay there and are found first, so a new host or scope affects
// only keys not yet known. This too is written without the lock.
void SettingsBase::setHostConfig(std::shared_ptr<ISliceConfig> config, const SettingScope& new_scope)
{
    host_config = std::move(config);
    scope = new_scope;
}

const std::shared_ptr<ISliceConfig>& SettingsBase::getHostConfig() const
{
    return host_config;
}

const SettingScope& SettingsBase::getScope() const
{
    return scope;
}

bool SettingsBase::hasLocalSetting(const std::string& key) const
{
    std::shared_lock<std::shared_mutex> guard(values_lock);
    // A key stored with an empty text counts as present.
    return values.find(key) != values.end();
}

std::string SettingsBase::peekLocalSetting(const std::string& key) const
{
    std::shared_lock<std::shared_mutex> guard(values_lock);
    const auto found = values.find(key);
    // An empty result may mean an absent key or a stored empty text; hasLocalSetting tells them
    // apart.
    return found == values.end() ? std::string() : found->second.text;
}

bool SettingsBase::wasRead(const std::string& key) const
{
    std::shared_lock<std::shared_mutex> guard(values_lock);
    const auto found = values.find(key);
    // An absent key gives false, just like one that was stored but not yet read.
    return found != values.end() && found->second.read.load(std::memory_order_relaxed);
}

std::string SettingsBase::getAllLocalSettingsString() const
{
    std::string result;
    std::shared_lock<std::shared_mutex> guard(values_lock);
    // The shared lock is held for the whole walk, so stores wait until the dump is complete. The
    // map is unordered, so the sequence of options must not be relied on.
    for (const auto& [key, value] : values)
    {
        // Empty values are left out, so the dump does not show that such a key was set.
        if (! value.text.empty())
        {
            result += " -s " + key + "=\"" + value.text + "\"";
        }
    }
    return result;
}

// ---- SettingsMessenger ----

SettingsMessenger::SettingsMessenger(SettingsBaseVirtual* parent)
    : parent(parent)
{
    // Refusing null here and in setParent lets the forwarding methods use the pointer without a
    // test.
    if (parent == nullptr)
    {
        throw std::invalid_argument("a settings messenger needs a parent");
    }
}

std::string SettingsMessenger::getSettingString(const std::string& key) const
{
    // The typed getters run on the messenger, but the texts they convert come through here. For an
    // extruder number of -1, the `extruder_nr` used is therefore the parent's.
    return parent->getSettingString(key);
}

void SettingsMessenger::setSetting(const std::string& key, const std::string& value)
{
    // The value lands in the parent and is seen by everyone who reads from it, not just through
    // this messenger.
    parent->setSetting(key, value);
}

void SettingsMessenger::setSettingInheritFrom(const std::string& key, SettingsBaseVirtual* source)
{
    parent->setSettingInheritFrom(key, source);
}

bool SettingsMessenger::readsHostValues() const
{
    // Must be forwarded: the base class answers false, and a host's malformed numbers would then
    // be read leniently through a messenger.
    return parent->readsHostValues();
}

void SettingsMessenger::setParent(SettingsBaseVirtual* new_parent)
{
    // Tested before the assignment, so a refused call leaves the previous parent in place.
    if (new_parent == nullptr)
    {
        throw std::invalid_argument("a settings messenger needs a parent");
    }
    parent = new_parent;
}

SettingsBaseVirtual* SettingsMessenger::getParent() const
{
    return parent;
}

} // namespace plyra
