// Helpers of the command-line engine's tests: running the entry in this
// process or the real program in a child process, and the paths they use.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

namespace plyra::test
{

//! What one run of the program left behind.
struct RunResult
{
    int exit_code = 0;
    std::string standard_output;
    std::string standard_error;
};

//! The project's own definitions folder and the bundled printer.
std::string definitionsDir();
std::string bundledPrinter();
//! The bundled calibration cube (a text STL the project makes itself).
std::string calibrationCube();

/*!
 * Runs runPlyraEngine in this process without the start-up wait; arguments
 * start with the command word. Standard output and error are captured.
 */
RunResult runInProcess(const std::vector<std::string>& arguments);

/*!
 * Runs the real plyraengine program (with its start-up wait) in a child
 * process, its standard output a pipe; arguments start with the command word.
 * The exit code is as the shell sees it (-1 becomes 255).
 */
RunResult runProgram(const std::vector<std::string>& arguments);

//! A fresh empty folder under the system's temporary folder, named after the running test.
std::string scratchDir();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

//! How often text occurs in haystack.
int countOccurrences(const std::string& haystack, const std::string& text);

//! The last 3000 characters of a long text (a log shown on failure).
std::string tail(const std::string& text);

//! A text STL of axis-aligned boxes, each given as its two corners in millimetres.
std::string boxesStl(const std::vector<std::array<double, 6>>& boxes);

/*!
 * Per layer of the G-code: the points every 0.5 mm along its extrusions, of
 * every kind and of support alone.
 */
struct ExtrusionPoints
{
    std::map<int, std::vector<std::array<double, 2>>> all;
    std::map<int, std::vector<std::array<double, 2>>> support;
};

ExtrusionPoints extrusionPoints(const std::string& gcode);

} // namespace plyra::test
