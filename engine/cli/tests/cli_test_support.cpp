// Helpers of the command-line engine's tests: running the entry in this
// process or the real program in a child process, and the paths they use.
#include "cli_test_support.h"

#include "command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace plyra::test
{

// PLYRA_SOURCE_DIR must be defined by the build as a string literal. The tests read these files
// from the source tree, so it has to be present when they run.
std::string definitionsDir()
{
    return std::string(PLYRA_SOURCE_DIR) + "/resources/definitions";
}

std::string bundledPrinter()
{
    return definitionsDir() + "/plyra_p300.def.json";
}

std::string calibrationCube()
{
    return std::string(PLYRA_SOURCE_DIR) + "/testdata/calibration_cube.stl";
}

// Calls the engine's entry as a function and collects its output in two ways: std::cout by
// exchanging its stream buffer, standard error through GoogleTest's capture. Output written to
// stdout past std::cout is not collected; runProgram() gets that too.
RunResult runInProcess(const std::vector<std::string>& arguments)
{
    // The pointers refer to the caller's strings, which outlive the call. There is no null pointer
    // at the end, so argc alone tells where the list stops.
    std::vector<const char*> argv{ "plyraengine" };
    for (const std::string& argument : arguments)
    {
        argv.push_back(argument.c_str());
    }
    RunResult result;
    std::ostringstream captured_output;
    std::streambuf* const saved = std::cout.rdbuf(captured_output.rdbuf());
    testing::internal::CaptureStderr();
    result.exit_code = runPlyraEngine(static_cast<int>(argv.size()), argv.data(), EntryOptions{ false });
    result.standard_error = testing::internal::GetCapturedStderr();
    // The old buffer must be back before captured_output is destroyed, or std::cout would keep
    // writing to a buffer that no longer exists.
    std::cout.rdbuf(saved);
    std::cout.clear();
    result.standard_output = captured_output.str();
    return result;
}

// Starts the built program in a child process, reads its output to the end and then collects its
// exit status. Standard error goes to a file, so there is just one pipe to drain.
RunResult runProgram(const std::vector<std::string>& arguments)
{
    // Standard output is a pipe, as when G-code is piped on: it cannot be rewound.
    const std::string err_path = scratchDir() + "/stderr";
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
    {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipe_ends[0]);
        if (dup2(pipe_ends[1], STDOUT_FILENO) < 0 || std::freopen(err_path.c_str(), "w", stderr) == nullptr)
        {
            // _exit skips the exit handlers and the flushing of buffers that the child copied from
            // the test process. The code 120 means that redirecting failed, 121 that the program
            // could not be started.
            _exit(120);
        }
        std::vector<char*> argv{ const_cast<char*>(PLYRAENGINE_PATH) };
        for (const std::string& argument : arguments)
        {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(PLYRAENGINE_PATH, argv.data());
        _exit(121);
    }
    // The parent has to close its copy of the write end: while it is open, read never reports the
    // end and the loop below would wait forever.
    close(pipe_ends[1]);
    RunResult result;
    char buffer[4096];
    // Read everything before waiting for the child. A child that fills the pipe blocks until
    // somebody reads, so waiting first could leave both sides stuck.
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof(buffer))) > 0;)
    {
        result.standard_output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives 128 plus the signal number, as in a shell: 139 for a
    // segmentation fault (signal 11).
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.standard_error = readFile(err_path);
    return result;
}

namespace
{

// The process id keeps test programs that run at the same time out of each other's folders.
std::filesystem::path scratchRoot()
{
    return std::filesystem::temp_directory_path() / ("plyraengine_tests_" + std::to_string(getpid()));
}

// Removes this process's scratch folders after the last test.
class ScratchCleanUp : public testing::Environment
{
public:
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the tests.
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(scratchRoot(), ignored);
    }
};

// Registered while the program's globals are set up, before the tests start. GoogleTest takes
// ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] testing::Environment* const scratch_clean_up = testing::AddGlobalTestEnvironment(new ScratchCleanUp);

} // namespace

// Gives the running test a folder of its own, created on demand. Later calls in the same test
// return the same folder with its files still in it. Call it from inside a test: there is no
// current test info elsewhere.
std::string scratchDir()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
    {
        // Names of parameterised tests contain slashes, which would make nested folders:
        // "P/Suite.Case/0" becomes "P_Suite.Case_0".
        if (c == '/')
        {
            c = '_';
        }
    }
    const std::filesystem::path dir = scratchRoot() / name;
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Returns the bytes unchanged. A missing file gives an empty string, so use fileExists() where the
// difference from an empty file matters.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Replaces any earlier content. The folder must exist already, and the file is closed on return,
// so a run started next sees the whole text.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

bool fileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Counts without overlap, since the search goes on behind each match: "aa" occurs twice in "aaaa".
// The text must not be empty, or the search would never move on.
int countOccurrences(const std::string& haystack, const std::string& text)
{
    int count = 0;
    for (std::size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size()))
    {
        ++count;
    }
    return count;
}

std::string tail(const std::string& text)
{
    return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

// Each box is given as its lowest corner followed by its highest, { x0, y0, z0, x1, y1, z1 }, and
// becomes 12 triangles. The highest must exceed the lowest on all three axes, or the faces no
// longer point outwards.
std::string boxesStl(const std::vector<std::array<double, 6>>& boxes)
{
    std::ostringstream stl;
    stl << "solid boxes\n";
    for (const auto& b : boxes)
    {
        const double p[8][3] = { { b[0], b[1], b[2] }, { b[3], b[1], b[2] }, { b[3], b[4], b[2] }, { b[0], b[4], b[2] },
                                 { b[0], b[1], b[5] }, { b[3], b[1], b[5] }, { b[3], b[4], b[5] }, { b[0], b[4], b[5] } };
        // Corners 0 to 3 go round the bottom and 4 to 7 lie above them. Each face runs
        // anticlockwise seen from outside; the normals are written as zero, so this order alone
        // tells which side is out.
        const int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
        for (const auto& q : quads)
        {
            for (const auto& tri : { std::array<int, 3>{ q[0], q[1], q[2] }, std::array<int, 3>{ q[0], q[2], q[3] } })
            {
                stl << " facet normal 0 0 0\n  outer loop\n";
                for (const int corner : tri)
                {
                    stl << "   vertex " << p[corner][0] << " " << p[corner][1] << " " << p[corner][2] << "\n";
                }
                stl << "  endloop\n endfacet\n";
            }
        }
    }
    stl << "endsolid boxes\n";
    return stl.str();
}

// Follows the absolute X and Y positions through the G-code and samples each extruding move,
// sorted by the layer it belongs to. Moves before the first layer comment update the position but
// give no points.
ExtrusionPoints extrusionPoints(const std::string& gcode)
{
    ExtrusionPoints points;
    std::istringstream lines(gcode);
    std::optional<int> layer;
    bool support = false;
    double x = 0;
    double y = 0;
    // A letter the command leaves out keeps its current value, as in G-code: "G1 X5 E1" stays at
    // the old Y.
    const auto word = [](const std::string& command, char letter, double current) {
        const size_t at = command.find(std::string(" ") + letter);
        return at == std::string::npos ? current : std::stod(command.substr(at + 2));
    };
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            layer = std::stoi(line.substr(7));
        }
        else if (line.rfind(";TYPE:", 0) == 0)
        {
            // Matches the start only, so types whose names merely begin with SUPPORT count as
            // well. The state lasts until the next type comment, across layer changes too.
            support = line.rfind(";TYPE:SUPPORT", 0) == 0;
        }
        else if (line.rfind("G1 ", 0) == 0 || line.rfind("G0 ", 0) == 0)
        {
            const std::string command = line.substr(0, line.find(';'));
            const double nx = word(command, 'X', x);
            const double ny = word(command, 'Y', y);
            // Leaves out travel moves and moves of E alone, such as a retraction on the spot.
            if (layer && line[1] == '1' && command.find(" E") != std::string::npos && (nx != x || ny != y))
            {
                // One step more than the length needs keeps the spacing below 0.5: a move of 2
                // gives 5 steps of 0.4 and, with both ends, 6 points.
                const int steps = static_cast<int>(std::hypot(nx - x, ny - y) / 0.5) + 1;
                for (int step = 0; step <= steps; ++step)
                {
                    const double f = static_cast<double>(step) / steps;
                    const std::array<double, 2> point = { x + f * (nx - x), y + f * (ny - y) };
                    points.all[*layer].push_back(point);
                    if (support)
                    {
                        points.support[*layer].push_back(point);
                    }
                }
            }
            // Travel moves must update the position too, or the next extrusion would be sampled
            // from the wrong start.
            x = nx;
            y = ny;
        }
    }
    return points;
}


} // namespace plyra::test
