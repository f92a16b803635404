// Tests of the analyse command: the settings graph in Graphviz text.
#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace plyra::test
{

namespace
{

// A category with a parent setting and its children, and formulas of every kind.
const char* const fixture_definition = R"json({
  "settings": {
    "machine": {
      "type": "category",
      "children": {
        "top_a": {
          "type": "float",
          "default_value": 1,
          "children": {
            "child_b": { "type": "float", "value": "top_a * 2 + other_c" },
            "child_p": { "type": "float", "value": "parent_value" },
            "child_q": {
              "type": "str",
              "value": "'lines' if min(top_a, 3) else 'grid'",
              "minimum_value": "other_c",
              "maximum_value_warning": "sum(12)"
            }
          }
        },
        "other_c": { "type": "int", "default_value": 3, "settable_per_mesh": false, "settable_per_extruder": true },
        "odd key": { "type": "int", "value": "other_c", "settable_per_mesh": false, "settable_per_extruder": false, "settable_per_meshgroup": false }
      }
    }
  }
})json";

// One run of the analyse command as a test sees it: what the process reported, and the text the
// graph file held right after it. analyse() fills both, and the graph is a copy, so a later run
// that overwrites the file does not change it.
struct Analysis
{
    RunResult run;
    std::string graph;
};

//! Runs analyse on a definition text (or file) with the given option argument ("" for none).
Analysis analyse(const std::string& definition_path, const std::string& option)
{
    // Calls from one test share this folder and write the same graph.gv there. The two names in
    // the settings list are the ones the tests expect to count as used by the engine.
    const std::string dir = scratchDir();
    writeFile(dir + "/engine_settings.txt", "top_a\nother_c\n");
    std::vector<std::string> arguments{ "analyse", definition_path, dir + "/graph.gv", dir + "/engine_settings.txt" };
    // An empty option leaves the argument out altogether instead of passing an empty one, so the
    // command really sees a missing option.
    if (! option.empty())
    {
        arguments.push_back(option);
    }
    Analysis result;
    result.run = runInProcess(arguments);
    // The graph is read even after a failed run; a graph file that was not created gives an empty
    // string here.
    result.graph = readFile(dir + "/graph.gv");
    return result;
}

// Writes the shared definition into the folder of the running test and returns its path. Repeated
// calls write the same text to the same path, so a test may call it for each run.
std::string fixtureFile()
{
    const std::string path = scratchDir() + "/fixture.def.json";
    writeFile(path, fixture_definition);
    return path;
}

//! The edge lines of a graph, each with the colour line before it, as "colour: source -> target".
std::set<std::string> edgesOf(const std::string& graph)
{
    std::set<std::string> edges;
    std::istringstream lines(graph);
    std::string colour;
    for (std::string line; std::getline(lines, line);)
    {
        // A colour line such as "edge [color=blue];" has 18 characters: 12 before the name and 2
        // after it, so substr(12, 4) gives "blue". The colour then holds for the edges below it
        // until the next such line.
        if (line.rfind("edge [color=", 0) == 0)
        {
            colour = line.substr(12, line.size() - 14);
        }
        else if (line.find(" -> ") != std::string::npos)
        {
            // The last character, the semicolon, is cut off: "top_a -> child_b;" under black
            // becomes "black: top_a -> child_b". The set merges equal edges, so a comparison with
            // it does not notice an edge drawn twice.
            edges.insert(colour + ": " + line.substr(0, line.size() - 1));
        }
    }
    return edges;
}

//! Renders a DOT file to PNG with Graphviz; whether dot accepted it and wrote an image.
bool rendersToPng(const std::string& graph_path)
{
    const std::string png = graph_path + ".png";
    const std::string command = "dot -Tpng -o '" + png + "' '" + graph_path + "'";
    // The status is not zero when dot rejects the graph, and also when dot is not installed, so
    // the rendering test needs Graphviz on the search path.
    if (std::system(command.c_str()) != 0)
    {
        return false;
    }
    const std::string image = readFile(png);
    // The eight bytes are the PNG signature. Asking for more than eight refuses a file that ends
    // straight after it.
    return image.size() > 8 && image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

} // namespace

// Runs the same definition once per option and compares the whole set of edges, so an edge too
// many fails as surely as a missing one. The cases for single letters also show that each relation
// has its own colour, and "-piew" that the letters add up.
TEST(AnalyseCommand, DrawsOnlyTheRelationsTheOptionLettersAskFor)
{
    struct Case
    {
        std::string option;
        std::set<std::string> edges;
    };
    // The category "machine" is the parent of top_a but gets no edge: parent edges start at
    // settings, not at categories.
    const std::set<std::string> parent_edges = { "black: top_a -> child_b", "black: top_a -> child_p", "black: top_a -> child_q" };
    std::set<std::string> all = parent_edges;
    // What the formulas leave over once the parent is taken out. In child_q, top_a is the parent
    // and the quoted words, if, else and numbers are no names, which leaves the function min;
    // likewise sum(12) gives just sum. A key with a space must appear in quotes, or the DOT text
    // would not parse.
    all.insert({ "blue: other_c -> child_b", "blue: min -> child_q", "red: other_c -> child_q", "orange: sum -> child_q", "blue: other_c -> \"odd key\"" });
    const std::vector<Case> cases = {
        // A formula naming the parent, or parent_value, stands for the parent edge: no second one.
        { "-p", parent_edges },
        { "-i", { "blue: other_c -> child_b", "blue: min -> child_q", "blue: other_c -> \"odd key\"" } },
        { "-e", { "red: other_c -> child_q" } },
        { "-w", { "orange: sum -> child_q" } },
        { "-piew", all },
        { "piew", {} }, // without a dash no letter counts
    };
    for (const Case& c : cases)
    {
        const Analysis analysis = analyse(fixtureFile(), c.option);
        EXPECT_EQ(analysis.run.exit_code, 0) << analysis.run.standard_error;
        EXPECT_EQ(edgesOf(analysis.graph), c.edges) << c.option << "\n" << analysis.graph;
        // rfind with position 0 tests the start of the text. With the two checks below, the graph
        // must be one block: a single closing brace, and nothing after it.
        EXPECT_EQ(analysis.graph.rfind("digraph G {\n", 0), 0u);
        EXPECT_EQ(countOccurrences(analysis.graph, "}\n"), 1);
        EXPECT_EQ(analysis.graph.substr(analysis.graph.size() - 2), "}\n");
    }
}

// Without "g" a node is green when its name is in the engine settings list; with "g" the colour
// comes from the settable_per flags and the list plays no part, as child_b shows: uncoloured in
// the first run, green in the second.
TEST(AnalyseCommand, ColoursNodesByEngineUseOrByScope)
{
    const Analysis by_engine = analyse(fixtureFile(), "-p");
    // top_a is the source of three parent edges, hence at least three lines. Formulas may add
    // more, so the count is a lower bound.
    EXPECT_GE(countOccurrences(by_engine.graph, "top_a [color=green];\n"), 3); // once for every edge it is an end of
    EXPECT_EQ(countOccurrences(by_engine.graph, "child_b [color="), 0);
    // Formulas write node lines even where their edges are not drawn.
    EXPECT_GE(countOccurrences(by_engine.graph, "other_c [color=green];\n"), 1);

    // The three colours follow the fixture's flags: other_c is barred per mesh but allowed per
    // extruder (yellow), child_b has no flags (green), and "odd key" is barred per mesh, extruder
    // and mesh group (red).
    const Analysis by_scope = analyse(fixtureFile(), "-g");
    EXPECT_NE(by_scope.graph.find("other_c [color=yellow];\n"), std::string::npos) << by_scope.graph;
    EXPECT_NE(by_scope.graph.find("child_b [color=green];\n"), std::string::npos);
    EXPECT_NE(by_scope.graph.find("\"odd key\" [color=red];\n"), std::string::npos);
    EXPECT_EQ(edgesOf(by_scope.graph), std::set<std::string>{});
}

TEST(AnalyseCommand, ArgumentsAndOptionLetters)
{
    const std::string usage = "PlyraEngine analyse <fdmPrinter.def.json> <output.gv> <engine_settings_list> -[p|i|e|w]\n";

    // The settings list is missing here, and that ends the run with 1, whereas a missing option
    // further down still gives 0.
    const RunResult too_few = runInProcess({ "analyse", "a.def.json", "graph.gv" });
    EXPECT_EQ(too_few.exit_code, 1);
    EXPECT_NE(too_few.standard_error.find(usage), std::string::npos) << too_few.standard_error;

    // Without an option argument: the usage, then the analysis with nothing drawn.
    const Analysis plain = analyse(fixtureFile(), "");
    EXPECT_EQ(plain.run.exit_code, 0);
    EXPECT_NE(plain.run.standard_error.find(usage), std::string::npos);
    EXPECT_NE(plain.graph.find("top_a [color=green];\n"), std::string::npos);
    EXPECT_EQ(plain.graph.find("->"), std::string::npos);

    // An unknown letter is reported with the echo and the usage; the others still count.
    const Analysis unknown = analyse(fixtureFile(), "-xp");
    EXPECT_EQ(unknown.run.exit_code, 0);
    EXPECT_NE(unknown.run.standard_error.find("[ERROR] Unknown option: x\n"), std::string::npos);
    EXPECT_NE(unknown.run.standard_error.find("Command called:"), std::string::npos);
    // The three edges are the parent edges that "p" asks for, so the unknown "x" before it did not
    // stop the reading of the letters.
    EXPECT_EQ(edgesOf(unknown.graph).size(), 3u);

    // A graph file that cannot be created.
    const std::string dir = scratchDir();
    writeFile(dir + "/list.txt", "");
    const RunResult unwritable = runInProcess({ "analyse", fixtureFile(), dir + "/no/such/folder/graph.gv", dir + "/list.txt", "-p" });
    EXPECT_EQ(unwritable.exit_code, 1);
    EXPECT_NE(unwritable.standard_error.find("graph.gv"), std::string::npos);

    // A graph file that takes nothing: the graph is lost, and the run says so.
    const RunResult full = runInProcess({ "analyse", fixtureFile(), "/dev/full", dir + "/list.txt", "-p" });
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_NE(full.standard_error.find("[ERROR] Failed to write /dev/full.\n"), std::string::npos) << full.standard_error;
}

// Opening a FIFO normally blocks until the other end is opened, and /dev/zero never reaches an end
// of file. A regression here would therefore show as a test that never returns, not as a failed
// check.
TEST(AnalyseCommand, ASettingsListOrGraphFileThatIsNoRegularFileNeverHangsTheRun)
{
    const std::string dir = scratchDir();
    // Stops the test on failure, because the cases below depend on the path being a FIFO.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // A list that never ends, or that nobody writes: read as empty, and said.
    for (const std::string& list : { std::string("/dev/zero"), dir + "/fifo" })
    {
        const RunResult run = runInProcess({ "analyse", fixtureFile(), dir + "/graph.gv", list, "-p" });
        // An unusable list costs the colours and not the graph, so the run still succeeds. An
        // unusable graph file, below, is an error.
        EXPECT_EQ(run.exit_code, 0) << run.standard_error;
        EXPECT_NE(run.standard_error.find("[WARNING] The engine settings list " + list + " is not a regular file"), std::string::npos) << run.standard_error;
        EXPECT_NE(readFile(dir + "/graph.gv").find("digraph G {"), std::string::npos);
    }
    // A graph file that nobody reads.
    writeFile(dir + "/list.txt", "top_a\n");
    const RunResult unread = runInProcess({ "analyse", fixtureFile(), dir + "/fifo", dir + "/list.txt", "-p" });
    EXPECT_EQ(unread.exit_code, 1);
    EXPECT_NE(unread.standard_error.find("[ERROR] Cannot create the graph file " + dir + "/fifo: it is a FIFO that no program reads from.\n"), std::string::npos) << unread.standard_error;
}

// Three files in a row: grandchild inherits child, which inherits base. The grandchild has no
// settings of its own, so both expected edges must come from the inherited files, and base_x, used
// in the child's formula, is defined in the base.
TEST(AnalyseCommand, InheritedFilesGoFirstIntoTheSameGraph)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/base.def.json", R"({ "settings": { "cat": { "type": "category", "children": { "base_x": { "type": "int", "children": { "base_y": { "type": "int" } } } } } } })");
    // The loader's way of naming the inherited definition, and a path as the text gives it.
    writeFile(dir + "/child.def.json", R"({ "inherits": "base", "settings": { "cat": { "type": "category", "children": { "child_z": { "type": "int", "value": "base_x" } } } } })");
    writeFile(dir + "/grandchild.def.json", R"({ "inherits": "child.def.json", "settings": {} })");

    const Analysis analysis = analyse(dir + "/grandchild.def.json", "-pi");
    EXPECT_EQ(analysis.run.exit_code, 0) << analysis.run.standard_error;
    EXPECT_EQ(edgesOf(analysis.graph), (std::set<std::string>{ "black: base_x -> base_y", "blue: base_x -> child_z" }));
    // The position in the text shows the order: the edge from the base must stand before the one
    // from the child that builds on it.
    EXPECT_LT(analysis.graph.find("base_x -> base_y"), analysis.graph.find("base_x -> child_z"));
    EXPECT_EQ(countOccurrences(analysis.graph, "}\n"), 1);
}

// Each definition fails in its own way: a and b inherit each other, broken is cut off in the
// middle, list is valid JSON but no object, missing does not exist, and chain_0 starts a long
// chain.
TEST(AnalyseCommand, UnreadableOrCyclicDefinitionsFailCleanly)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/a.def.json", R"({ "inherits": "b", "settings": { "s": { "type": "int", "value": "t" } } })");
    writeFile(dir + "/b.def.json", R"({ "inherits": "a" })");
    writeFile(dir + "/broken.def.json", R"({ "settings": )");
    writeFile(dir + "/list.def.json", R"([1, 2])");
    // Writes chain_0 to chain_199. The last one names chain_200, which is never written, so the
    // chain cannot be resolved even by a loader that follows it to the end.
    for (int link = 0; link < 200; ++link)
    {
        writeFile(dir + "/chain_" + std::to_string(link) + ".def.json", "{\"inherits\": \"chain_" + std::to_string(link + 1) + "\"}");
    }
    for (const std::string name : { "a", "broken", "list", "missing", "chain_0" })
    {
        const Analysis analysis = analyse(dir + "/" + name + ".def.json", "-pi");
        EXPECT_EQ(analysis.run.exit_code, 0) << name;
        // The message must name the file given on the command line, even where the trouble lies in
        // an inherited one.
        EXPECT_NE(analysis.run.standard_error.find("Failed to analyse json file: " + dir + "/" + name + ".def.json\n"), std::string::npos) << analysis.run.standard_error;
        // Nothing of a failed definition may reach the graph: a.def.json has a formula that would
        // draw an edge from t to s, yet the result must be the empty graph, still properly closed.
        EXPECT_EQ(analysis.graph, "digraph G {\n}\n") << name;
    }
}

// A formula of any length is split into words without recursion.
TEST(AnalyseCommand, AFormulaOfOneHugeWordIsOneNode)
{
    const std::string dir = scratchDir();
    // 200001 characters that form a single name, long enough to exhaust the stack of a splitter
    // that recursed once per character.
    const std::string word = "w" + std::string(200000, 'x');
    writeFile(dir + "/long.def.json", "{ \"settings\": { \"s\": { \"type\": \"int\", \"value\": \"" + word + " + 12 + parent_value\" } } }");
    const Analysis analysis = analyse(dir + "/long.def.json", "-i");
    EXPECT_EQ(analysis.run.exit_code, 0);
    // Exactly one occurrence means that the word was neither cut into pieces nor written twice.
    EXPECT_EQ(countOccurrences(analysis.graph, word), 1) << analysis.run.standard_error;
    // Numbers in a formula are not names and get no node.
    EXPECT_EQ(analysis.graph.find("12"), std::string::npos);
}

// Checks the DOT text with the real Graphviz parser, on large definitions as well as on the
// fixture with its quoted key. It runs the command directly because its settings list differs from
// the one analyse() writes.
TEST(AnalyseCommand, GraphsOfTheBundledDefinitionsRenderWithGraphviz)
{
    for (const std::string& definition : { definitionsDir() + "/plyra_base.def.json", bundledPrinter(), fixtureFile() })
    {
        for (const std::string option : { "-piew", "-g" })
        {
            const std::string dir = scratchDir();
            writeFile(dir + "/engine_settings.txt", "layer_height\ntop_a\n");
            const RunResult run = runInProcess({ "analyse", definition, dir + "/graph.gv", dir + "/engine_settings.txt", option });
            // Stops here on failure, since a graph from a failed run is not worth rendering.
            ASSERT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.standard_error.find("[ERROR]"), std::string::npos) << run.standard_error;
            EXPECT_TRUE(rendersToPng(dir + "/graph.gv")) << definition << " " << option << "\n" << readFile(dir + "/graph.gv");
        }
    }
}

} // namespace plyra::test
