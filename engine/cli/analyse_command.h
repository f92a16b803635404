// The analyse command: the settings graph of a definition file, in Graphviz
// text, with SettingsGraphAnalyser.
#pragma once

#include "output_file.h"

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

namespace plyra
{

/*!
 * Writes the structure of a setting-definition file as a directed graph:
 * one node per setting, an edge from a parent setting to each child and from
 * every setting a formula mentions to the setting that has the formula.
 * Reads the definition files on its own; touches no settings object.
 */
class SettingsGraphAnalyser
{
public:
    //! The relations the graph can show, each with its edge colour.
    enum class EdgeKind : int
    {
        ParentChild = 0, //!< a child under its parent, or a formula's "parent_value": "black"
        Inheritance = 1, //!< a "value" formula mentions the source: "blue"
        ErrorLimit = 2, //!< a "minimum_value" or "maximum_value" formula: "red"
        WarningLimit = 3, //!< a "minimum_value_warning" or "maximum_value_warning" formula: "orange"
    };

    //! What to draw: the option letters p, i, e, w and g.
    struct Options
    {
        bool show_parent_child = false; //!< p
        bool show_inheritance = false; //!< i
        bool show_errors = false; //!< e
        bool show_warnings = false; //!< w
        bool colour_by_scope = false; //!< g: nodes coloured by where the setting may be set, not by whether the engine reads it
    };

    /*!
     * Opens the graph file as the slice command opens its G-code file (a
     * file it replaces is replaced only when the graph is whole; a FIFO that
     * no program reads is refused at once) and writes its first line; reads
     * the engine settings list, one key a line. A list that cannot be opened,
     * or is no regular file, counts as empty (with a warning for the latter);
     * of a larger list than any engine's, only the first 16 MiB are read.
     */
    SettingsGraphAnalyser(const std::string& graph_file, const std::string& engine_settings_file, const Options& options);

    //! Whether the graph file could be created; nothing is written otherwise.
    bool isOpen() const;
    //! Why it could not, when there is more to say than that.
    const std::string& whyNotOpen() const { return output_file.why(); }
    //! Whether writing or closing the graph file failed (known after analyseAndClose).
    bool writeFailed() const { return write_failed; }

    /*!
     * Analyses the definition file (after the files it inherits from), then
     * closes the graph with its last line, also after a failure.
     *
     * \return 0, or the code of parseJsonFile (1 cannot open, 2 syntax error),
     * 3 for a file whose root is no object, 4 for an "inherits" cycle
     */
    int analyseAndClose(const std::string& definition_file);

private:
    OutputFile output_file;
    std::ostream& output; //!< the graph file's stream
    bool write_failed = false;
    std::set<std::string> engine_settings;
    std::unordered_map<std::string, std::string> node_colours;
    Options options;

    //! Reads the engine settings list into engine_settings: a regular file, at most 16 MiB of it.
    void readEngineSettings(const std::string& list_file);
    int analyseDefinitionFile(const std::string& definition_file, std::vector<std::string>& inherits_chain);
    void analyseSettingEntry(const std::string& parent_key, const std::string& key, const rapidjson::Value& entry);
    //! Writes the edges of one formula; whether it refers to the parent.
    bool analyseExpression(const rapidjson::Value& entry, const char* member, const std::string& parent_key, const std::string& key, EdgeKind kind);
    void writeEdge(const std::string& source, const std::string& target, EdgeKind kind);
    void writeNode(const std::string& key);
    bool isDrawn(EdgeKind kind) const;
};

/*!
 * The analyse command: `analyse <definition file> <graph file> <engine
 * settings list> [-letters]`.
 *
 * \return the exit code: 1 with fewer than three arguments or a graph file
 * that cannot be created, 0 otherwise (also when the analysis failed)
 */
int analyseCommand(int argc, const char* const* argv);

} // namespace plyra
