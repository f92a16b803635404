// The command-line engine's entry: start-up, command dispatch, usage text,
// command echo, the arithmetic-fault handler and the connect command.
#pragma once

#include "setting_definitions.h"

#include <memory>

namespace plyra
{

class FffProcessor;

//! The version the start banner shows.
constexpr const char* plyraengine_version = "3.3.1";

//! What one run of the program works on: the root of all settings and the definitions it loaded.
struct CommandLineContext
{
    std::shared_ptr<FffProcessor> processor;
    SettingDefinitionRegistry registry;
};

//! printf-style text to standard error whatever the verbosity, without a prefix; flushed.
void logAlways(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

//! The usage text of every command.
void writeUsage();

//! "Command called:" and every argument from the program name on, as error lines.
void printCommandCalled(int argc, const char* const* argv);

//! For SIGFPE: says so on standard error and ends the program with exit code 1 (async-signal-safe).
void arithmeticFaultHandler(int signal_number);

//! For SIGINT, SIGTERM and SIGHUP: removes the file in progress, then ends the program by the same signal.
void interruptionHandler(int signal_number);

/*!
 * Installs arithmeticFaultHandler, and interruptionHandler for the signals
 * it handles that are not ignored. When output_file_in_progress is set, the
 * handlers also remove that file, so a fault or an interruption leaves no
 * half-written G-code; the text is copied into a fixed buffer (a longer name
 * is not removed).
 */
void installArithmeticFaultHandler();
void setOutputFileInProgress(const char* path);

//! From now on an interrupting signal waits (for a file being rewritten in place) ...
void holdInterruptions();
//! ... until here, where a signal that came meanwhile takes effect.
void releaseInterruptions();

/*!
 * The connect command: takes the host, reads "-j" and "-v", opens no
 * connection.
 *
 * \throws ProgramExit when a definition file fails to load or "-j" has no file name
 */
void connectCommand(int argc, const char* const* argv, CommandLineContext& context);

//! Start-up switches for running the entry inside another program (the tests).
struct EntryOptions
{
    bool startup_sleep = true; //!< the program always waits five seconds before anything else
};

/*!
 * The whole program: start-up, then the command of argv[1].
 *
 * \return the exit code: 0 when the command completed, 1 on argument errors
 * and files that cannot be used, -1 for a setting without a value anywhere
 */
int runPlyraEngine(int argc, const char* const* argv, const EntryOptions& options = EntryOptions());

} // namespace plyra
