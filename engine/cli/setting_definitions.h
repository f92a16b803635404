// Setting definitions of the command-line engine: the registry, the loader of
// ".def.json" files and the extruder trains that get their definitions from it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

namespace plyra
{

class ExtruderTrain;
class MeshGroup;
class SettingsBaseVirtual;

//! A setting's value for a log line: control characters other than line ends and tabs shown as "\x" and two hex digits.
std::string shownInLog(const std::string& value);

//! One setting as the definition files describe it.
class SettingDefinition
{
public:
    SettingDefinition(std::string key, std::string label);

    std::string key;
    std::string label;
    std::string type; //!< e.g. "float", "polygon"; replaced by every later entry that gives one
    std::string default_value; //!< the text stored as the setting's default
    std::string unit;
    //! The keys of an enumeration's "options"; empty when the definitions name none.
    std::vector<std::string> options;
    //! Hard bounds ("minimum_value", "maximum_value") and warning bounds, where they are numbers.
    std::optional<double> minimum_value;
    std::optional<double> maximum_value;
    std::optional<double> minimum_value_warning;
    std::optional<double> maximum_value_warning;

    //! Takes "default_value" of an entry as text; a value of no usable JSON type keeps the old text (with a warning).
    void setDefaultFromJson(const rapidjson::Value& entry);

    /*!
     * Takes "options" and the four bounds of an entry, each one it has
     * replacing the earlier one. A bound is kept when it is a number or a
     * text that is a whole number; a formula (a bound that depends on other
     * settings) cannot be evaluated here and leaves the setting without
     * that bound.
     */
    void setLimitsFromJson(const rapidjson::Value& entry);

    /*!
     * Whether a value can be read as the type: a float, an int (or
     * extruder number) within 32 bits, or one of the words of a bool, with
     * nothing but blanks after it. The engine reads a number that is not one
     * as 0, or as its leading digits, and would slice on with it.
     */
    bool acceptsType(const std::string& value) const;

    /*!
     * Why a value cannot be used, from a definition file or an option alike:
     * not of its type ("wants a value of type float"), outside the options
     * or the hard bounds ("must be one of ...", "must be at least ...");
     * empty when it can.
     */
    std::string refusalOf(const std::string& value) const;
    //! Why a value lies past a warning bound; empty when it does not.
    std::string warningOf(const std::string& value) const;
};

/*!
 * What the definition files taught the program: every setting definition,
 * the key map, the extruder definition names of the machine and the
 * directories where a definition is looked up by name.
 */
class SettingDefinitionRegistry
{
public:
    /*!
     * The search directories come from search_path, a
     * PLYRA_ENGINE_SEARCH_PATH text: the first directory ends at ";", each
     * further one at ";", ":" or ","; empty pieces are skipped.
     */
    explicit SettingDefinitionRegistry(const std::string& search_path = "");

    //! A registry set up from the environment variable PLYRA_ENGINE_SEARCH_PATH.
    static SettingDefinitionRegistry fromEnvironment();

    //! The definitions made so far, in the order they were made; never shrinks.
    std::vector<std::unique_ptr<SettingDefinition>> definitions;
    //! Every key met in a "settings" tree; categories and settings with children map to null.
    std::unordered_map<std::string, SettingDefinition*> key_map;
    //! Extruder definition names by extruder number (from "machine_extruder_trains").
    std::vector<std::string> extruder_definition_names;

    //! Adds a directory unless it is there already; directories are tried in the order they were added.
    void addSearchDirectory(const std::string& directory);
    const std::vector<std::string>& getSearchDirectories() const;

    //! The definition of a key, or null (unknown, a category, or a setting with children).
    SettingDefinition* findDefinition(const std::string& key) const;

    //! The files being loaded, outermost first; lets an "inherits" cycle be named instead of recursing forever.
    std::vector<std::string> loading_chain;

private:
    std::vector<std::string> search_directories;
};

//! How many files one "inherits" chain may hold; real ones hold a handful.
constexpr std::size_t max_inheritance_depth = 64;

//! Results of loadDefinitionFile besides 0 (success) and those of parseJsonFile.
enum DefinitionLoadResult : int
{
    DEFINITION_LOADED = 0,
    DEFINITION_CANNOT_OPEN = 1,
    DEFINITION_SYNTAX_ERROR = 2,
    DEFINITION_NOT_AN_OBJECT = 3,
    DEFINITION_INHERITS_CYCLE = 4, //!< the file inherits from itself through its "inherits" chain
    DEFINITION_BAD_EXTRUDER_NUMBER = 5, //!< "machine_extruder_trains" names an extruder beyond the 16 slots
    DEFINITION_INHERITS_TOO_DEEPLY = 6, //!< the "inherits" chain is longer than max_inheritance_depth files
    DEFINITION_INHERITED_NOT_FOUND = -1,
};

//! Parses a whole JSON file into document: 0, or 1 (cannot open) or 2 (syntax error), each with an error line.
int parseJsonFile(const std::string& path, rapidjson::Document& document);

//! The first search directory that holds name + ".def.json", as found_path.
bool findDefinitionFile(const SettingDefinitionRegistry& registry, const std::string& name, std::string& found_path);

/*!
 * Loads a definition file (after the files it inherits from) into the
 * registry and stores its defaults in settings.
 *
 * \return a DefinitionLoadResult; the result of a failed inherited file is
 * passed on. What was loaded before a failure stays loaded.
 */
int loadDefinitionFile(SettingDefinitionRegistry& registry, const std::string& file_name, SettingsBaseVirtual& settings, bool warn_duplicates);

//! "settings", then "overrides" of a parsed definition document.
void loadDefinitionContent(SettingDefinitionRegistry& registry, const rapidjson::Value& document, SettingsBaseVirtual& settings, bool warn_duplicates);

//! Every entry of a "settings" or "children" object, children after their parent.
void loadSettingList(SettingDefinitionRegistry& registry, const rapidjson::Value& list, SettingsBaseVirtual& settings, bool warn_duplicates);

//! One member of a settings list: a category, a parent setting or a leaf.
void loadSettingEntry(SettingDefinitionRegistry& registry, const std::string& key, const rapidjson::Value& entry, SettingsBaseVirtual& settings, bool warn_duplicates);

//! Type, default and unit of an entry into definition; the default is stored in settings (not for polygon types).
void applySettingEntry(SettingDefinition& definition, const rapidjson::Value& entry, SettingsBaseVirtual& settings);

/*!
 * The group's extruder train extruder_nr, created on first use with the group
 * as its settings parent and given the extruder definition the machine lists
 * for it (definition 0 when the machine lists fewer).
 *
 * \throws ProgramExit with code 1 (after an error line) when extruder_nr is
 * not a slot of the group or the definition cannot be found or loaded.
 */
ExtruderTrain& provideExtruderTrain(MeshGroup& group, int extruder_nr, SettingDefinitionRegistry& registry);

} // namespace plyra
