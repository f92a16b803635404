// The analyse command: the settings graph of a definition file, in Graphviz
// text, with SettingsGraphAnalyser.
#include "analyse_command.h"

#include "command_line.h"
#include "setting_definitions.h"
#include "utils/logoutput.h"
#include "utils/regular_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace plyra
{

namespace
{

//! Words of a formula that name no setting.
const std::set<std::string> formula_keywords = { "if", "else", "and", "or", "math", "ceil", "int", "round", "max", "log", "grid", "triangles", "cubic", "tetrahedral", "raft" };

/*!
 * A key as a Graphviz identifier: unchanged when it is a plain one, else
 * quoted, so a key from a definition file can neither break the graph nor
 * add attributes to it.
 */
std::string dotId(const std::string& key)
{
    // An empty key or one that starts with a digit takes the quoted form, so 2nd_wall comes out in
    // quotes while wall_2 stays bare. The cast to unsigned char matters because the character
    // tests are undefined for negative values, which bytes of UTF-8 text can have.
    const bool plain = ! key.empty() && ! std::isdigit(static_cast<unsigned char>(key[0]))
                    && std::all_of(key.begin(), key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    if (plain)
    {
        return key;
    }
    std::string quoted = "\"";
    for (const char c : key)
    {
        // Inside the quotes a quote or backslash gets a backslash before it, and a line break
        // becomes a space, so one key stays one identifier on one line.
        if (c == '"' || c == '\\')
        {
            quoted += '\\';
        }
        quoted += c == '\n' || c == '\r' ? ' ' : c;
    }
    return quoted + "\"";
}

//! The folder of a file name: before its last slash, else its last backslash; the current folder without either.
std::string directoryOf(const std::string& file_name)
{
    std::size_t separator = file_name.rfind('/');
    if (separator == std::string::npos)
    {
        separator = file_name.rfind('\\');
    }
    // For "/a.def.json" the result is empty rather than "/"; the caller adds the slash itself, so
    // the joined path still starts at the root.
    return separator == std::string::npos ? std::string(".") : file_name.substr(0, separator);
}

// Gives different spellings of one path the same text, so that the cycle check can compare plain
// strings: "defs/../defs/a" and "defs/a" match. When the path cannot be resolved the name is used
// as given.
std::string identityOf(const std::string& file_name)
{
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(file_name, error);
    return error ? file_name : canonical.string();
}

//! A boolean member, or true when it is missing or no boolean.
bool settableFlag(const rapidjson::Value& entry, const char* member)
{
    return ! entry.HasMember(member) || ! entry[member].IsBool() || entry[member].GetBool();
}

void writeAnalyseUsage()
{
    static const char* const pieces[] = {
        "\n",
        "usage:\n",
        "PlyraEngine analyse <fdmPrinter.def.json> <output.gv> <engine_settings_list> -[p|i|e|w]\n",
        "\tGenerate a grpah to visualize the setting inheritance structure.\n",
        "\t<fdmPrinter.def.json>\n\tThe base seting definitions file.\n",
        "\t<output.gv>\n\tThe output file.\n",
        "\t<engine_settings_list>\n\tA text file with all setting keys used in the engine, separated by newlines.\n",
        "\t-[p|i|e|w]\n\tOptions for what to include in the visualization\n",
        "\t\tp\tVisualize the parent-child relationship.\n",
        "\t\ti\tVisualize inheritance function relationships.\n",
        "\t\te\tVisualize (max/min) error function relationships.\n",
        "\t\tw\tVisualize (max/min) warning function relationships.\n",
        "\n",
    };
    for (const char* piece : pieces)
    {
        logAlways("%s", piece);
    }
}

} // namespace

// The stream reference is bound before the file is opened, and relies on output_file being
// declared ahead of output in the class. The settings list is read even when the graph file did
// not open; callers are expected to ask isOpen first.
SettingsGraphAnalyser::SettingsGraphAnalyser(const std::string& graph_file, const std::string& engine_settings_file, const Options& options)
    : output(output_file.getStream())
    , options(options)
{
    if (output_file.open(graph_file))
    {
        output << "digraph G {\n";
    }
    readEngineSettings(engine_settings_file);
}

void SettingsGraphAnalyser::readEngineSettings(const std::string& list_file)
{
    // Every key the engine reads fits in a few kB; a device or a FIFO named
    // here would be read without end, or waited on.
    constexpr off_t most = 16 * 1024 * 1024;
    if (! isRegularFile(list_file))
    {
        struct stat status;
        // Tells a path that exists but is of the wrong kind, which earns a warning, from one that
        // cannot be found, which is passed over silently.
        if (::stat(list_file.c_str(), &status) == 0)
        {
            logWarning("The engine settings list %s is not a regular file (a folder, a pipe, a device or a socket); it is read as empty.\n", list_file.c_str());
        }
        return;
    }
    off_t size = 0;
    const int fd = openRegularFile(list_file, &size);
    if (fd < 0)
    {
        return;
    }
    if (size > most)
    {
        logWarning("The engine settings list %s is %lld bytes; only its first %lld are read.\n", list_file.c_str(), static_cast<long long>(size), static_cast<long long>(most));
    }
    std::string text;
    std::vector<char> chunk(1 << 16);
    while (static_cast<off_t>(text.size()) < most)
    {
        // Asks for no more than what is left below the limit, so the text can reach exactly 16 MiB
        // but never pass it, even if the file grows after its size was taken.
        const ssize_t got = ::read(fd, chunk.data(), static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(chunk.size()), most - static_cast<off_t>(text.size()))));
        // A read interrupted by a signal is tried again; without this the list would be cut short
        // at that point.
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        // Zero is the end of the file and a negative result an error; either way the text read so
        // far is still used.
        if (got <= 0)
        {
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        // getline removes only the newline, so a list with Windows line ends would otherwise hold
        // keys ending in a carriage return that match no setting.
        if (! line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        engine_settings.insert(line);
    }
}

bool SettingsGraphAnalyser::isOpen() const
{
    return output_file.isOpen();
}

int SettingsGraphAnalyser::analyseAndClose(const std::string& definition_file)
{
    std::vector<std::string> inherits_chain;
    // Starts with an empty chain; analyseDefinitionFile adds each file to it while that file's
    // parent is being analysed.
    const int result = isOpen() ? analyseDefinitionFile(definition_file, inherits_chain) : 1;
    if (isOpen())
    {
        output << "}\n";
        write_failed = ! output_file.commit(); // a full disk or a device that takes nothing; said by commit
    }
    return result;
}

// Recurses into the inherited file first, then walks this file's own settings, so the base file's
// entries are seen before those that build on them. inherits_chain holds the identities of the
// files that led here, not of this one.
int SettingsGraphAnalyser::analyseDefinitionFile(const std::string& definition_file, std::vector<std::string>& inherits_chain)
{
    const std::string identity = identityOf(definition_file);
    // If a inherits b and b inherits a, the third call finds a in the chain [a, b] and stops.
    // Without this the recursion would run on until the depth limit.
    if (std::find(inherits_chain.begin(), inherits_chain.end(), identity) != inherits_chain.end())
    {
        logError("Definition file %s inherits from itself.\n", definition_file.c_str());
        return DEFINITION_INHERITS_CYCLE;
    }
    if (inherits_chain.size() >= max_inheritance_depth)
    {
        logError("Definition file %s is more than %zu files down an \"inherits\" chain; no definition inherits that deeply.\n", definition_file.c_str(), max_inheritance_depth);
        return DEFINITION_INHERITS_TOO_DEEPLY;
    }

    rapidjson::Document document;
    const int parsed = parseJsonFile(definition_file, document);
    if (parsed != 0)
    {
        return parsed;
    }
    if (! document.IsObject())
    {
        logError("JSON file is not an object: %s\n", definition_file.c_str());
        return DEFINITION_NOT_AN_OBJECT;
    }

    if (document.HasMember("inherits") && document["inherits"].IsString())
    {
        // The "inherits" text as a file beside this one; a bare definition
        // name (as the loader takes it) is found with ".def.json" added.
        const std::string inherits = document["inherits"].GetString();
        std::string inherited = directoryOf(definition_file) + "/" + inherits;
        std::error_code error;
        // An exact file name wins; the suffix is added only when that name is no regular file and
        // the longer one is. If neither exists the name stays as it was, and the failure comes
        // from parsing it. The error_code overloads keep these tests from throwing.
        if (! std::filesystem::is_regular_file(inherited, error) && std::filesystem::is_regular_file(inherited + ".def.json", error))
        {
            inherited += ".def.json";
        }
        // Pushed only for the duration of the recursive call, so the chain always describes the
        // current path.
        inherits_chain.push_back(identity);
        const int result = analyseDefinitionFile(inherited, inherits_chain);
        inherits_chain.pop_back();
        // A failure in an inherited file ends the analysis here too, before any setting of this
        // file is written.
        if (result != 0)
        {
            return result;
        }
    }

    if (document.HasMember("settings") && document["settings"].IsObject())
    {
        for (const auto& member : document["settings"].GetObject())
        {
            analyseSettingEntry("", member.name.GetString(), member.value);
        }
    }
    return 0;
}

// Handles one entry and then its children, depth first. An empty parent_key means there is no
// parent setting, as for entries at the top level or directly under a category.
void SettingsGraphAnalyser::analyseSettingEntry(const std::string& parent_key, const std::string& key, const rapidjson::Value& entry)
{
    if (! entry.IsObject())
    {
        return;
    }
    const bool is_setting = entry.HasMember("type") && entry["type"].IsString() && std::string(entry["type"].GetString()) != "category";
    if (is_setting)
    {
        // The first definition of a key decides its colour; since inherited files go first, an
        // entry in a later file does not change it.
        if (options.colour_by_scope && node_colours.count(key) == 0)
        {
            // Takes the first scope that is not switched off. A missing flag counts as true, so an
            // entry without flags is green, and one with only settable_per_mesh false is yellow.
            // Red needs all three to be false.
            const char* colour = settableFlag(entry, "settable_per_mesh") ? "green" : settableFlag(entry, "settable_per_extruder") ? "yellow" : settableFlag(entry, "settable_per_meshgroup") ? "orange" : "red";
            node_colours.emplace(key, colour);
        }
        bool refers_to_parent = false;
        // The |= operator evaluates its right side each time; a short-circuiting || would skip the
        // remaining formulas, and their edges, once one had named the parent.
        refers_to_parent |= analyseExpression(entry, "value", parent_key, key, EdgeKind::Inheritance);
        refers_to_parent |= analyseExpression(entry, "maximum_value", parent_key, key, EdgeKind::ErrorLimit);
        refers_to_parent |= analyseExpression(entry, "minimum_value", parent_key, key, EdgeKind::ErrorLimit);
        refers_to_parent |= analyseExpression(entry, "maximum_value_warning", parent_key, key, EdgeKind::WarningLimit);
        refers_to_parent |= analyseExpression(entry, "minimum_value_warning", parent_key, key, EdgeKind::WarningLimit);
        // The formulas already wrote the parent edge if one of them named the parent, so it is
        // added here only when none did.
        if (! refers_to_parent && ! parent_key.empty())
        {
            writeEdge(parent_key, key, EdgeKind::ParentChild);
        }
    }
    if (entry.HasMember("children") && entry["children"].IsObject())
    {
        // A category is no node in the graph, so its children are passed an empty parent instead
        // of its key.
        const std::string children_parent = is_setting ? key : std::string();
        for (const auto& child : entry["children"].GetObject())
        {
            analyseSettingEntry(children_parent, child.name.GetString(), child.value);
        }
    }
}

// Splits the formula into words and writes an edge for each one taken as a setting. With parent p
// and key k, "parent_value * 0.5 + w" gives p -> k as a parent edge and w -> k in the given kind;
// 0 and 5 are separate words and both are skipped as numbers.
bool SettingsGraphAnalyser::analyseExpression(const rapidjson::Value& entry, const char* member, const std::string& parent_key, const std::string& key, EdgeKind kind)
{
    // A limit or value given as a plain number or boolean mentions no setting and yields no edge.
    if (! entry.HasMember(member) || ! entry[member].IsString())
    {
        return false;
    }
    const std::string formula = entry[member].GetString();
    const auto is_word_character = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    bool refers_to_parent = false;
    // Each run of letters, digits and underscores, scanned by hand: a
    // definition's formula may be of any length.
    for (std::size_t start = 0; start < formula.size();)
    {
        if (! is_word_character(formula[start]))
        {
            ++start;
            continue;
        }
        std::size_t after = start;
        while (after < formula.size() && is_word_character(formula[after]))
        {
            ++after;
        }
        const std::string word = formula.substr(start, after - start);
        start = after;
        if (word == "parent_value")
        {
            writeEdge(parent_key, key, EdgeKind::ParentChild);
            refers_to_parent = true;
        }
        else if (word.find_first_not_of("0123456789") == std::string::npos || formula_keywords.count(word) != 0 || (after < formula.size() && formula[after] == '\''))
        {
            // A number, a keyword, or the end of a quoted text.
        }
        else if (word == parent_key)
        {
            // Naming the parent by its key counts the same as "parent_value": the edge is shown
            // under the parent-child option, whatever kind the formula has.
            writeEdge(word, key, EdgeKind::ParentChild);
            refers_to_parent = true;
        }
        else
        {
            writeEdge(word, key, kind);
        }
    }
    return refers_to_parent;
}

bool SettingsGraphAnalyser::isDrawn(EdgeKind kind) const
{
    switch (kind)
    {
    case EdgeKind::ParentChild:
        return options.show_parent_child;
    case EdgeKind::Inheritance:
        return options.show_inheritance;
    case EdgeKind::ErrorLimit:
        return options.show_errors;
    case EdgeKind::WarningLimit:
        return options.show_warnings;
    }
    return false;
}

void SettingsGraphAnalyser::writeNode(const std::string& key)
{
    // The two colourings exclude each other. A scope colour is known only once the entry has been
    // visited, so a source defined further on gets no line here yet; it gets one when a later edge
    // involves it.
    if (options.colour_by_scope)
    {
        const auto colour = node_colours.find(key);
        if (colour != node_colours.end())
        {
            output << dotId(key) << " [color=" << colour->second << "];\n";
        }
    }
    else if (engine_settings.count(key) != 0)
    {
        output << dotId(key) << " [color=green];\n";
    }
}

void SettingsGraphAnalyser::writeEdge(const std::string& source, const std::string& target, EdgeKind kind)
{
    // Node lines are written before the kind is tested, so a setting can appear coloured in the
    // graph even when the edge itself is hidden.
    writeNode(source);
    writeNode(target);
    if (! isDrawn(kind))
    {
        return;
    }
    // Indexed by the value of EdgeKind, so the order here must follow the enumerators:
    // WarningLimit is 3 and gives orange.
    static const char* const colours[] = { "black", "blue", "red", "orange" };
    // In Graphviz this sets the default for the edges that follow, so it must come before the edge
    // line and be repeated for each edge.
    output << "edge [color=" << colours[static_cast<int>(kind)] << "];\n";
    output << dotId(source) << " -> " << dotId(target) << ";\n";
}

int analyseCommand(int argc, const char* const* argv)
{
    const int arguments = argc - 2; // after the program name and the command word
    SettingsGraphAnalyser::Options options;
    if (arguments < 4)
    {
        writeAnalyseUsage();
        // With exactly three arguments the usage is shown but the work goes on with every option
        // off, so the graph gets node lines and no edges.
        if (arguments < 3)
        {
            return 1;
        }
    }
    else if (argv[5][0] == '-')
    {
        // Letters may be combined, as in -pi. An unknown one is reported with the usage, and the
        // rest are still applied.
        for (const char* letter = argv[5] + 1; *letter != '\0'; ++letter)
        {
            switch (*letter)
            {
            case 'e':
                options.show_errors = true;
                break;
            case 'g':
                options.colour_by_scope = true;
                break;
            case 'i':
                options.show_inheritance = true;
                break;
            case 'p':
                options.show_parent_child = true;
                break;
            case 'w':
                options.show_warnings = true;
                break;
            default:
                logError("Unknown option: %c\n", *letter);
                printCommandCalled(argc, argv);
                writeUsage();
                break;
            }
        }
    }

    SettingsGraphAnalyser analyser(argv[3], argv[4], options);
    if (! analyser.isOpen())
    {
        const std::string& why = analyser.whyNotOpen();
        logError("Cannot create the graph file %s%s.\n", argv[3], why.empty() ? "" : (": " + why).c_str());
        return 1;
    }
    // A failed analysis is only logged; the exit code depends on whether the graph was written.
    if (analyser.analyseAndClose(argv[2]) != 0)
    {
        logError("Failed to analyse json file: %s\n", argv[2]);
    }
    return analyser.writeFailed() ? 1 : 0;
}

} // namespace plyra
