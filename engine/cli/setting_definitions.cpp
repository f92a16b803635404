// Setting definitions of the command-line engine: the registry, the loader of
// ".def.json" files and the extruder trains that get their definitions from it.
#include "setting_definitions.h"

#include "library_only_settings.h"

#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "program_exit.h"
#include "settings/max_extruders.h"
#include "utils/logoutput.h"
#include "utils/regular_file.h"

#include <algorithm>
#include <utility>
#include <vector>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>

namespace plyra
{

namespace
{

// Used for the warning about a default value of an unusable type. RapidJSON has separate types for
// true and false, and both are reported as "bool".
const char* jsonTypeName(const rapidjson::Value& value)
{
    switch (value.GetType())
    {
    case rapidjson::kNullType:
        return "null";
    case rapidjson::kObjectType:
        return "object";
    case rapidjson::kArrayType:
        return "array";
    case rapidjson::kStringType:
        return "string";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        return "bool";
    case rapidjson::kNumberType:
        return "number";
    }
    return "unknown";
}

// The directory part of a file name: before its last slash, else before its
// last backslash, else the whole name (which then finds nothing as a directory).
std::string directoryOf(const std::string& file_name)
{
    // The slash is tried first, so a backslash counts as a separator only in a name without any
    // slash. A file directly under the root, such as "/a.def.json", gives an empty text, and
    // findDefinitionFile then builds "/" plus the name, which is the root again.
    std::size_t separator = file_name.rfind('/');
    if (separator == std::string::npos)
    {
        separator = file_name.rfind('\\');
    }
    return separator == std::string::npos ? file_name : file_name.substr(0, separator);
}

// The same file whatever way it was named, for spotting an "inherits" cycle.
std::string identityOf(const std::string& file_name)
{
    std::error_code error;
    // The weak form also resolves a path whose last parts do not exist, and the error code
    // overload reports trouble without throwing. On an error the name itself has to serve as the
    // identity.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(file_name, error);
    return error ? file_name : canonical.string();
}

// A decimal member name as an extruder number; text that is no number reads
// as 0, and a number too large for any slot stays too large (it is refused).
long long extruderNumberOf(const char* text)
{
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE from
    // an earlier call would be taken for an overflow here.
    errno = 0;
    const long long number = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE)
    {
        return number < 0 ? -1 : static_cast<long long>(MAX_EXTRUDERS);
    }
    return number;
}

// Reads "metadata"/"machine_extruder_trains"; false (after an error line)
// when it names an extruder beyond the slots a mesh group has.
bool readExtruderTrains(SettingDefinitionRegistry& registry, const rapidjson::Value& root, const std::string& file_name)
{
    if (! root.HasMember("metadata") || ! root["metadata"].IsObject())
    {
        return true;
    }
    const rapidjson::Value& metadata = root["metadata"];
    if (! metadata.HasMember("machine_extruder_trains") || ! metadata["machine_extruder_trains"].IsObject())
    {
        return true;
    }
    for (const auto& member : metadata["machine_extruder_trains"].GetObject())
    {
        const long long number = extruderNumberOf(member.name.GetString());
        // Negative numbers and values that are not strings are skipped without a message, while a
        // number past the last slot fails the whole load below.
        if (number < 0 || ! member.value.IsString())
        {
            continue;
        }
        if (number >= MAX_EXTRUDERS)
        {
            logError("%s lists extruder %s under machine_extruder_trains, but extruder numbers run from 0 to %d.\n", file_name.c_str(), member.name.GetString(), MAX_EXTRUDERS - 1);
            return false;
        }
        const std::size_t index = static_cast<std::size_t>(number);
        // The list grows to the highest number seen, and numbers that were not listed stay as
        // empty names. Listing just "2" gives three entries, of which 0 and 1 are empty. A later
        // file that lists the same number replaces the name.
        if (registry.extruder_definition_names.size() < index + 1)
        {
            registry.extruder_definition_names.resize(index + 1);
        }
        registry.extruder_definition_names[index] = member.value.GetString();
    }
    return true;
}

} // namespace

// ---- SettingDefinition ----

SettingDefinition::SettingDefinition(std::string key, std::string label)
    : key(std::move(key))
    , label(std::move(label))
{
}

// An entry without "default_value" leaves the earlier default in place, which is how an override
// can change a unit or a limit alone. A null, array or object also leaves it, but with a warning.
void SettingDefinition::setDefaultFromJson(const rapidjson::Value& entry)
{
    if (! entry.HasMember("default_value"))
    {
        return;
    }
    const rapidjson::Value& value = entry["default_value"];
    if (value.IsString())
    {
        // Whole: a NUL inside must reach the value check, not cut the text short.
        default_value.assign(value.GetString(), value.GetStringLength());
    }
    else if (value.IsBool())
    {
        default_value = value.GetBool() ? "true" : "false";
    }
    else if (value.IsNumber())
    {
        // A default-configured stream: general notation, 6 significant digits.
        std::ostringstream text;
        // Whole numbers go through double too, so 210 becomes "210". Longer fractions are rounded:
        // 0.1234567 becomes "0.123457".
        text << value.GetDouble();
        default_value = text.str();
    }
    else
    {
        logWarning("WARNING: Unrecognized data type in JSON: %s has type %s\n", key.c_str(), jsonTypeName(value));
    }
}

namespace
{

//! The value as a number, when the whole text is one.
std::optional<double> numberOf(const std::string& value)
{
    const char* const begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(begin, &end);
    // strtod skips leading space by itself, but trailing space has to be stepped over here. So
    // "0.2 " is read as 0.2, while "0.2mm" stops at the "m" and gives no number, and an empty text
    // leaves end at begin.
    while (end != begin && *end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
    {
        ++end;
    }
    if (end == begin || *end != '\0' || errno == ERANGE || ! std::isfinite(number))
    {
        return std::nullopt;
    }
    return number;
}

//! A bound as a number: a JSON number or a text that is one whole finite number; none for a formula.
std::optional<double> boundOf(const rapidjson::Value& bound)
{
    if (bound.IsNumber())
    {
        return bound.GetDouble();
    }
    if (! bound.IsString())
    {
        return std::nullopt;
    }
    return numberOf(bound.GetString());
}

// Decides which types get the range checks in refusalOf and warningOf. Extruder numbers are among
// them, so limits given for such a setting apply as well.
bool isNumberType(const std::string& type)
{
    return type == "float" || type == "int" || type == "extruder";
}

// Writes numbers for the messages with the stream's default six significant digits, so a limit of
// 0.4 shows as "0.4" and not as its full binary expansion.
std::string numberText(double number)
{
    std::ostringstream text;
    text << number;
    return text.str();
}

} // namespace

// Changes just what the entry names, so that a partial entry under "overrides" keeps the other
// limits it inherited.
void SettingDefinition::setLimitsFromJson(const rapidjson::Value& entry)
{
    if (entry.HasMember("options") && entry["options"].IsObject())
    {
        // A new list replaces the inherited one as a whole. The option names are the member names
        // of the object; the texts they map to are not kept.
        options.clear();
        for (const auto& option : entry["options"].GetObject())
        {
            options.emplace_back(option.name.GetString());
        }
    }
    const std::pair<const char*, std::optional<double>*> bounds[] = {
        { "minimum_value", &minimum_value },
        { "maximum_value", &maximum_value },
        { "minimum_value_warning", &minimum_value_warning },
        { "maximum_value_warning", &maximum_value_warning },
    };
    for (const auto& [name, bound] : bounds)
    {
        // A missing member keeps the earlier bound, but a present one is assigned even when
        // boundOf finds no number. An inherited minimum of 0 is therefore dropped when an override
        // gives a formula, since the old number may no longer hold.
        if (entry.HasMember(name))
        {
            *bound = boundOf(entry[name]);
        }
    }
}

namespace
{

//! The first control character of a UTF-8 text other than a line end or a tab
//! (C0, DEL, or C1 written as two bytes), as "U+001b"; empty when none.
std::string controlCharacterIn(const std::string& value)
{
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // 0x100 stands for "nothing found", as the codes looked for end at 0x9f.
        unsigned code = 0x100;
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f)
        {
            code = c;
        }
        else if (c == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 && static_cast<unsigned char>(value[i + 1]) <= 0x9f)
        {
            // In UTF-8 the C1 characters U+0080 to U+009f are the byte 0xc2 followed by 0x80 to
            // 0x9f, so the second byte is the code itself: c2 9b is reported as "U+009b". A letter
            // such as "é" (c3 a9) does not match.
            code = static_cast<unsigned char>(value[i + 1]);
        }
        if (code < 0x100)
        {
            // "U+" with four hex digits and the closing NUL take 7 bytes. The codes are below
            // 0x100, so four digits suffice.
            char text[8];
            std::snprintf(text, sizeof(text), "U+%04x", code);
            return text;
        }
    }
    return "";
}

} // namespace

// Makes a value fit for a message by writing control bytes as hex: an escape becomes "\x1b". A
// carriage return is escaped too, as it could overwrite the line on a terminal. Bytes from 0x80 up
// pass unchanged, so UTF-8 letters stay readable.
std::string shownInLog(const std::string& value)
{
    std::string shown;
    for (const char c : value)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f)
        {
            char text[8];
            std::snprintf(text, sizeof(text), "\\x%02x", byte);
            shown += text;
        }
        else
        {
            shown += c;
        }
    }
    return shown;
}

// Checks the form of the text and not its range. Types without a rule here, such as "enum" or
// "str", accept any text; refusalOf checks enum options itself.
bool SettingDefinition::acceptsType(const std::string& value) const
{
    const char* const begin = value.c_str();
    char* end = nullptr;
    auto onlySpaceAfter = [&end]() {
        while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
        {
            ++end;
        }
        return *end == '\0';
    };
    if (type == "float")
    {
        errno = 0;
        const double number = std::strtod(begin, &end);
        // end must be compared with begin before onlySpaceAfter runs, because that call moves end.
        // For a text of blanks strtod leaves end at begin, and skipping the blanks first would
        // make it look like a number.
        return end != begin && onlySpaceAfter() && errno != ERANGE && std::isfinite(number);
    }
    if (type == "int" || type == "extruder")
    {
        errno = 0;
        const long long number = std::strtoll(begin, &end, 10);
        // strtoll stops at a decimal point, so "3.0" is refused for an int. The limits are those
        // of int, although the parse uses the wider type: 3000000000 parses but is refused.
        return end != begin && onlySpaceAfter() && errno != ERANGE && number >= INT_MIN && number <= INT_MAX;
    }
    if (type == "bool")
    {
        // The words are compared exactly, without trimming or ignoring case, so "TRUE" and "true "
        // are refused.
        for (const char* word : { "true", "false", "True", "False", "on", "off", "yes", "no", "0", "1" })
        {
            if (value == word)
            {
                return true;
            }
        }
        return false;
    }
    return true;
}

// Returns the reason why a value cannot be used, or an empty text when it is accepted. The checks
// go from general to specific: control characters, type, enum options, then length and limits. The
// numeric checks rely on acceptsType having run before them.
std::string SettingDefinition::refusalOf(const std::string& value) const
{
    // A control character in a text (a start code with an escape or a NUL)
    // would reach the G-code as it is; printers stop at it or act on it.
    if (const std::string control = controlCharacterIn(value); ! control.empty())
    {
        return key + " holds the control character " + control + "; a text may hold line ends and tabs only";
    }
    if (! acceptsType(value))
    {
        return key + " wants a value of type " + type;
    }
    // An enum whose definition lists no options skips this check and accepts any text that passed
    // the checks above.
    if (type == "enum" && ! options.empty())
    {
        if (std::find(options.begin(), options.end(), value) != options.end())
        {
            return "";
        }
        std::string allowed;
        for (const std::string& option : options)
        {
            allowed += (allowed.empty() ? "" : ", ") + option;
        }
        return key + " must be one of " + allowed + " (written exactly so)";
    }
    if (! isNumberType(type))
    {
        return "";
    }
    const std::optional<double> number = numberOf(value);
    if (! number)
    {
        return "";
    }
    // A length is read in whole microns; one whose microns fit no 64-bit
    // number would be read as 0 and sliced as if the user had asked for 0.
    constexpr double longest = 9.2e15;
    // 9.2e15 mm are 9.2e18 microns, just under the largest signed 64-bit number of about 9.22e18.
    // The test applies to settings with the unit "mm", whether or not they have limits of their
    // own.
    if (unit == "mm" && std::fabs(*number) > longest)
    {
        return key + " is a length of " + shownInLog(value) + " mm, beyond the " + numberText(longest) + " mm the engine can hold";
    }
    // Both limits are inclusive, and a missing one never refuses. With a minimum of 0, the value 0
    // passes and -0.1 does not.
    const bool below = minimum_value && *number < *minimum_value;
    const bool above = maximum_value && *number > *maximum_value;
    if (! below && ! above)
    {
        return "";
    }
    const std::string in_unit = unit.empty() ? "" : " " + unit;
    // With both limits known the message gives the whole range, whichever side was missed.
    // Otherwise the side that failed is the one with a limit, so the pointer read in the last
    // return is set.
    if (minimum_value && maximum_value)
    {
        return key + " must lie from " + numberText(*minimum_value) + " to " + numberText(*maximum_value) + in_unit;
    }
    return key + (below ? " must be at least " + numberText(*minimum_value) : " must be at most " + numberText(*maximum_value)) + in_unit;
}

// Reports values that are allowed but unusual, and returns an empty text when there is nothing to
// say. It does not repeat the checks of refusalOf, so text that is no number gives no warning
// here.
std::string SettingDefinition::warningOf(const std::string& value) const
{
    if (! isNumberType(type))
    {
        return "";
    }
    const std::optional<double> number = numberOf(value);
    if (! number)
    {
        return "";
    }
    const std::string in_unit = unit.empty() ? "" : " " + unit;
    if (minimum_value_warning && *number < *minimum_value_warning)
    {
        return "values below " + numberText(*minimum_value_warning) + in_unit + " are unusual for " + key;
    }
    if (maximum_value_warning && *number > *maximum_value_warning)
    {
        return "values above " + numberText(*maximum_value_warning) + in_unit + " are unusual for " + key;
    }
    return "";
}

// ---- SettingDefinitionRegistry ----

SettingDefinitionRegistry::SettingDefinitionRegistry(const std::string& search_path)
{
    // The first directory ends only at ";", later ones at any of ";:," (so a
    // Windows drive letter survives in the first one).
    std::size_t position = 0;
    // Example: "C:/defs;/a:/b" gives "C:/defs", "/a" and "/b". The first piece keeps its colon
    // because only ";" ends it, and the later ones are split at the colon.
    bool first = true;
    while (position < search_path.size())
    {
        const char* delimiters = first ? ";" : ";:,";
        // Skipping all delimiters in a row means that empty pieces, as in "a;;b", add no
        // directory.
        const std::size_t begin = search_path.find_first_not_of(delimiters, position);
        if (begin == std::string::npos)
        {
            break;
        }
        const std::size_t end = search_path.find_first_of(first ? ";" : ";:,", begin);
        addSearchDirectory(search_path.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        first = false;
        if (end == std::string::npos)
        {
            break;
        }
        position = end + 1;
    }
}

SettingDefinitionRegistry SettingDefinitionRegistry::fromEnvironment()
{
    const char* search_path = std::getenv("PLYRA_ENGINE_SEARCH_PATH");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return SettingDefinitionRegistry(search_path ? search_path : "");
}

void SettingDefinitionRegistry::addSearchDirectory(const std::string& directory)
{
    // The order is kept because findDefinitionFile takes the first match. Adding a known directory
    // again does not move it, so it keeps its rank.
    if (std::find(search_directories.begin(), search_directories.end(), directory) == search_directories.end())
    {
        search_directories.push_back(directory);
    }
}

const std::vector<std::string>& SettingDefinitionRegistry::getSearchDirectories() const
{
    return search_directories;
}

// Null means either an unknown key or one that loadSettingEntry registered as a category. Callers
// treat both as having no definition.
SettingDefinition* SettingDefinitionRegistry::findDefinition(const std::string& key) const
{
    const auto found = key_map.find(key);
    return found == key_map.end() ? nullptr : found->second;
}

// ---- loading ----

namespace
{

//! Deeper than any definition file needs; the readers below walk a document recursively.
constexpr int max_json_depth = 128;
//! The largest definition file read: the bundled ones together are a few hundred kB.
constexpr off_t max_json_bytes = 64 * 1024 * 1024;

//! Whether the document nests arrays and objects deeper than max_json_depth (walked without recursion).
bool nestsTooDeeply(const rapidjson::Value& root)
{
    // An explicit list of pending values replaces the call stack, so the check itself cannot run
    // out of stack on the files it is meant to refuse. The root has depth 1, and each member or
    // element lies one deeper than its container.
    std::vector<std::pair<const rapidjson::Value*, int>> pending{ { &root, 1 } };
    while (! pending.empty())
    {
        // The pair is copied, not referenced, because pop_back destroys the last element and the
        // emplace_back calls may move the rest.
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > max_json_depth)
        {
            return true;
        }
        if (value->IsObject())
        {
            for (const auto& member : value->GetObject())
            {
                pending.emplace_back(&member.value, depth + 1);
            }
        }
        else if (value->IsArray())
        {
            for (const rapidjson::Value& element : value->GetArray())
            {
                pending.emplace_back(&element, depth + 1);
            }
        }
    }
    return false;
}

} // namespace

int parseJsonFile(const std::string& path, rapidjson::Document& document)
{
    struct stat status;
    // This check exists to give a precise message. When stat fails, for a missing file for
    // instance, the open below fails as well and reports it.
    if (::stat(path.c_str(), &status) == 0 && ! S_ISREG(status.st_mode))
    {
        logError(S_ISDIR(status.st_mode) ? "JSON file %s is a directory, not a definition file.\n" : "JSON file %s is not a regular file (a pipe, a device or a socket).\n", path.c_str());
        return DEFINITION_CANNOT_OPEN;
    }
    off_t size = 0;
    const int fd = openRegularFile(path, &size);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (file == nullptr)
    {
        // A failed fdopen does not take over the descriptor, so it has to be closed here. After a
        // successful one, fclose closes both.
        if (fd >= 0)
        {
            ::close(fd);
        }
        logError("Couldn't open JSON file.\n");
        return DEFINITION_CANNOT_OPEN;
    }
    if (size > max_json_bytes)
    {
        std::fclose(file);
        logError("JSON file %s is %lld bytes, more than a definition file holds (at most %lld); it is not read.\n", path.c_str(), static_cast<long long>(size),
                 static_cast<long long>(max_json_bytes));
        return DEFINITION_CANNOT_OPEN;
    }
    char buffer[4096];
    rapidjson::FileReadStream stream(file, buffer, sizeof(buffer));
    // Iterative: a file nested thousands of levels deep must not use up the stack.
    document.ParseStream<rapidjson::kParseIterativeFlag>(stream);
    std::fclose(file);
    if (document.HasParseError())
    {
        logError("Error parsing JSON(offset %u): %s\n", static_cast<unsigned>(document.GetErrorOffset()), rapidjson::GetParseError_En(document.GetParseError()));
        return DEFINITION_SYNTAX_ERROR;
    }
    // Needed although the parse was iterative: loadSettingList calls itself for each level of
    // "children", and this limit bounds that recursion.
    if (nestsTooDeeply(document))
    {
        logError("JSON file %s nests arrays or objects more than %d levels deep.\n", path.c_str(), max_json_depth);
        return DEFINITION_SYNTAX_ERROR;
    }
    return DEFINITION_LOADED;
}

bool findDefinitionFile(const SettingDefinitionRegistry& registry, const std::string& name, std::string& found_path)
{
    for (const std::string& directory : registry.getSearchDirectories())
    {
        const std::string candidate = directory + "/" + name + ".def.json";
        // Opening the file, and not merely testing that it exists, lets the search go on to the
        // next directory when a candidate cannot be opened.
        const int fd = openRegularFile(candidate);
        if (fd >= 0)
        {
            ::close(fd);
            found_path = candidate;
            return true;
        }
    }
    return false;
}

int loadDefinitionFile(SettingDefinitionRegistry& registry, const std::string& file_name, SettingsBaseVirtual& settings, bool warn_duplicates)
{
    log("Loading %s...\n", file_name.c_str());

    const std::string identity = identityOf(file_name);
    // The chain holds the files whose parents are being loaded right now, not every file loaded so
    // far, so two files may share a parent. If a inherits b and b inherits a, the second visit to
    // a finds it in the chain and logs "a -> b -> a".
    if (std::find(registry.loading_chain.begin(), registry.loading_chain.end(), identity) != registry.loading_chain.end())
    {
        std::string chain;
        for (const std::string& link : registry.loading_chain)
        {
            chain += link + " -> ";
        }
        chain += identity;
        logError("Definition file %s inherits from itself: %s\n", file_name.c_str(), chain.c_str());
        return DEFINITION_INHERITS_CYCLE;
    }
    if (registry.loading_chain.size() >= max_inheritance_depth)
    {
        logError("Definition file %s is more than %zu files down an \"inherits\" chain (from %s); no definition inherits that deeply.\n", file_name.c_str(), max_inheritance_depth,
                 registry.loading_chain.front().c_str());
        return DEFINITION_INHERITS_TOO_DEEPLY;
    }

    rapidjson::Document document;
    const int parsed = parseJsonFile(file_name, document);
    if (parsed != DEFINITION_LOADED)
    {
        return parsed;
    }
    if (! document.IsObject())
    {
        logError("JSON file is not an object.\n");
        return DEFINITION_NOT_AN_OBJECT;
    }

    // Has to come before the parent is looked up, so that a parent beside this file is found. The
    // directory goes to the end of the list, so those added earlier win when both hold the name.
    registry.addSearchDirectory(directoryOf(file_name));

    if (document.HasMember("inherits") && document["inherits"].IsString())
    {
        const std::string parent_name = document["inherits"].GetString();
        std::string parent_path;
        if (! findDefinitionFile(registry, parent_name, parent_path))
        {
            logError("Inherited JSON file \"%s\" not found\n", parent_name.c_str());
            return DEFINITION_INHERITED_NOT_FOUND;
        }
        registry.loading_chain.push_back(identity);
        // The parent is loaded first, so that the content of this file, applied afterwards,
        // replaces the inherited values.
        const int inherited = loadDefinitionFile(registry, parent_path, settings, warn_duplicates);
        // Popped before the result is looked at, so the chain is restored on failure too.
        registry.loading_chain.pop_back();
        if (inherited != DEFINITION_LOADED)
        {
            return inherited;
        }
        // A file may redefine what it inherits without warnings.
        loadDefinitionContent(registry, document, settings, false);
    }
    else
    {
        loadDefinitionContent(registry, document, settings, warn_duplicates);
    }

    // Runs after the parent has been read, so extruder names given here replace the inherited
    // ones.
    if (! readExtruderTrains(registry, document, file_name))
    {
        return DEFINITION_BAD_EXTRUDER_NUMBER;
    }
    return DEFINITION_LOADED;
}

void loadDefinitionContent(SettingDefinitionRegistry& registry, const rapidjson::Value& document, SettingsBaseVirtual& settings, bool warn_duplicates)
{
    // Settings come before overrides, so a file can override a setting that it defines itself.
    if (document.HasMember("settings"))
    {
        loadSettingList(registry, document["settings"], settings, warn_duplicates);
    }
    if (document.HasMember("overrides"))
    {
        const rapidjson::Value& overrides = document["overrides"];
        if (! overrides.IsObject())
        {
            logWarning("\"overrides\" is not an object; it is ignored.\n");
            return;
        }
        for (const auto& member : overrides.GetObject())
        {
            const std::string key = member.name.GetString();
            // An override changes a known setting and never creates one. Categories map to null
            // and are therefore reported as unknown too.
            SettingDefinition* definition = registry.findDefinition(key);
            if (definition == nullptr)
            {
                logWarning("Trying to override unknown setting %s.\n", key.c_str());
                continue;
            }
            applySettingEntry(*definition, member.value, settings);
        }
    }
}

void loadSettingList(SettingDefinitionRegistry& registry, const rapidjson::Value& list, SettingsBaseVirtual& settings, bool warn_duplicates)
{
    if (! list.IsObject())
    {
        logError("json settings list is not an object!\n");
        return;
    }
    for (const auto& member : list.GetObject())
    {
        loadSettingEntry(registry, member.name.GetString(), member.value, settings, warn_duplicates);
        // The children are visited whatever became of their parent entry, and they land in the
        // same flat key_map; the nesting itself is not kept.
        if (member.value.IsObject() && member.value.HasMember("children"))
        {
            loadSettingList(registry, member.value["children"], settings, warn_duplicates);
        }
    }
}

void loadSettingEntry(SettingDefinitionRegistry& registry, const std::string& key, const rapidjson::Value& entry, SettingsBaseVirtual& settings, bool warn_duplicates)
{
    if (! entry.IsObject())
    {
        logError("json setting is not an object!\n");
        return;
    }
    const bool is_category = entry.HasMember("type") && entry["type"].IsString() && std::string(entry["type"].GetString()) == "category";
    if (is_category || entry.HasMember("children"))
    {
        // An entry with children is registered as a category whatever its type says, so it gets no
        // definition or value of its own. The null keeps the key in the map while findDefinition
        // reports nothing for it.
        registry.key_map[key] = nullptr;
        return;
    }
    if (! entry.HasMember("label") || ! entry["label"].IsString())
    {
        logError("json setting \"%s\" has no label!\n", key.c_str());
        return;
    }
    const std::string label = entry["label"].GetString();
    SettingDefinition* definition = registry.findDefinition(key);
    if (definition != nullptr)
    {
        // A redefinition updates the existing definition in place with or without this warning,
        // and the first label stays.
        if (warn_duplicates)
        {
            logWarning("Duplicate definition of setting: %s a.k.a. \"%s\" was already claimed by \"%s\"\n", key.c_str(), label.c_str(), definition->label.c_str());
        }
    }
    else
    {
        // The registry owns the definition through a unique_ptr, so the plain pointers in key_map
        // stay valid when the list grows.
        registry.definitions.push_back(std::make_unique<SettingDefinition>(key, label));
        definition = registry.definitions.back().get();
        registry.key_map[key] = definition;
    }
    applySettingEntry(*definition, entry, settings);
}

// Serves both full definitions and partial overrides: what the entry does not name keeps its
// earlier value. The type is read first because it decides whether the rest is used.
void applySettingEntry(SettingDefinition& definition, const rapidjson::Value& entry, SettingsBaseVirtual& settings)
{
    if (! entry.IsObject())
    {
        logError("json setting is not an object!\n");
        return;
    }
    if (entry.HasMember("type") && entry["type"].IsString())
    {
        definition.type = entry["type"].GetString();
    }
    // Tests the stored type, so an override that names no type is skipped as well when the setting
    // was defined as a polygon.
    if (definition.type == "polygon" || definition.type == "polygons")
    {
        return;
    }
    definition.setDefaultFromJson(entry);
    if (entry.HasMember("unit") && entry["unit"].IsString())
    {
        definition.unit = entry["unit"].GetString();
    }
    definition.setLimitsFromJson(entry);
    if (isLibraryOnlySetting(definition.key))
    {
        return; // keeps the command-line engine's own value (setLibraryOnlyDefaults)
    }
    // Stores the current default even when this entry brought none, so an override that changes
    // only a limit writes the earlier default again.
    settings.setSetting(definition.key, definition.default_value);
}

// ---- extruder trains ----

ExtruderTrain& provideExtruderTrain(MeshGroup& group, int extruder_nr, SettingDefinitionRegistry& registry)
{
    if (extruder_nr < 0 || extruder_nr >= MAX_EXTRUDERS)
    {
        logError("There is no extruder %d: extruder numbers run from 0 to %d.\n", extruder_nr, MAX_EXTRUDERS - 1);
        throw ProgramExit{ 1 };
    }
    std::unique_ptr<ExtruderTrain>& slot = group.extruders[static_cast<std::size_t>(extruder_nr)];
    if (slot)
    {
        return *slot;
    }
    slot = std::make_unique<ExtruderTrain>(extruder_nr, &group);

    if (registry.extruder_definition_names.empty())
    {
        logError("Couldn't find any extruder trains!\n");
    }
    else
    {
        // The fallback affects which definition is read and not the number of the train. With one
        // name listed, extruder 2 loads definition 0 but remains extruder 2.
        int definition_nr = extruder_nr;
        if (static_cast<std::size_t>(extruder_nr) >= registry.extruder_definition_names.size())
        {
            logWarning("Couldn't load extruder.def.json file for extruder %i. Index out of bounds.\n Loading first extruder definition instead.\n", extruder_nr);
            definition_nr = 0;
        }
        std::string path;
        if (findDefinitionFile(registry, registry.extruder_definition_names[static_cast<std::size_t>(definition_nr)], path))
        {
            // Duplicate warnings are off because trains may share a definition, and the registry
            // then already knows its settings from the first one.
            if (loadDefinitionFile(registry, path, *slot, false) == DEFINITION_LOADED)
            {
                return *slot;
            }
        }
        else
        {
            logError("Couldn't find extruder.def.json file for extruder %i.\n", definition_nr);
        }
    }
    logError("Couldn't load extruder.def.json for extruder %i\n", extruder_nr);
    // Reached when no names are listed, the file is not found or its load fails.
    throw ProgramExit{ 1 };
}

} // namespace plyra
