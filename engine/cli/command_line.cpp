// The command-line engine's entry: start-up, command dispatch, usage text,
// command echo, the arithmetic-fault handler and the connect command.
#include "command_line.h"

#include "analyse_command.h"
#include "utils/engine_build.h"
#include "processor/fff_processor.h"
#include "program_exit.h"
#include "progress/progress.h"
#include "slice_command.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"
#include "utils/time_keeper.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <unistd.h>

namespace plyra
{

namespace
{

// The file the slice command is writing, for the fault handler to remove.
// A fixed buffer: the handler may not allocate or take locks.
char output_file_in_progress[4096] = { 0 };
// The name in the buffer counts only while this is 1. It is cleared before a copy and set after
// it, so a handler that cuts in between finds 0 and leaves the half-copied name alone.
volatile std::sig_atomic_t output_file_set = 0;
// While a file is rewritten in place, an interruption waits for the end of it.
volatile std::sig_atomic_t interruptions_held = 0;
// The last signal that arrived during a hold. 0 stands for none, as signal numbers start at 1; a
// second signal in the same hold overwrites the first.
volatile std::sig_atomic_t held_signal = 0;

bool equalsIgnoringCase(const std::string& word, const char* name)
{
    const std::size_t length = std::strlen(name);
    // Equal lengths come first so that one index stays inside both texts: "slices" (6) fails
    // against "slice" (5) here, while "SLICE" goes on to the letters.
    if (word.size() != length)
    {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i)
    {
        // tolower is defined only for EOF and the values of an unsigned char; a plain char holding
        // a non-ASCII byte can be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(word[i])) != std::tolower(static_cast<unsigned char>(name[i])))
        {
            return false;
        }
    }
    return true;
}

// A missing setting is the only fault that ends the program with -1.
bool isMissingSetting(const SliceAbandoned& abandoned)
{
    // rfind with position 0 can match only at the very start, so this is a prefix test. The exit
    // code hangs on the wording: with another message text the run would end with 1 instead of -1,
    // which a shell shows as 255.
    return std::string(abandoned.what()).rfind("no value for the setting", 0) == 0;
}

} // namespace

void logAlways(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fflush(stderr);
}

void writeUsage()
{
    static const char* const pieces[] = {
        "\n",
        "usage:\n",
        "PlyraEngine help\n",
        "\tShow this help message\n",
        "\n",
        "PlyraEngine connect <host>[:<port>] [-j <settings.def.json>]\n",
        "  --connect <host>[:<port>]\n\tConnect to <host> via a command socket, \n\tinstead of passing information via the command line\n",
        "  -j<settings.def.json>\n\tLoad settings.json file to register all settings and their defaults\n",
        "  -v\n\tIncrease the verbose level (show log messages).\n",
        "\n",
        "PlyraEngine slice [-v] [-p] [-j <settings.json>] [-s <settingkey>=<value>] [-g] [-e<extruder_nr>] [-o <output.gcode>] [-l <model.stl>] [--next]\n",
        "  -v\n\tIncrease the verbose level (show log messages).\n",
        "  -p\n\tLog progress information.\n",
        "  -j\n\tLoad settings.def.json file to register all settings and their defaults.\n",
        "  -s <setting>=<value>\n\tSet a setting to a value for the last supplied object, \n\textruder train, or general settings.\n",
        "  -l <model_file>\n\tLoad an STL model. \n",
        "  -g\n\tSwitch setting focus to the current mesh group only.\n\tUsed for one-at-a-time printing.\n",
        "  -e<extruder_nr>\n\tSwitch setting focus to the extruder train with the given number.\n",
        "  --next\n\tGenerate gcode for the previously supplied mesh group and append that to \n\tthe gcode of further models for one-at-a-time printing.\n",
        "  -o <output_file>\n\tSpecify a file to which to write the generated gcode.\n",
        "\n",
        "The settings are appended to the last supplied object:\n",
        "PlyraEngine slice [general settings] \n\t-g [current group settings] \n\t-e0 [extruder train 0 settings] \n\t-l obj_inheriting_from_last_extruder_train.stl [object settings] \n\t--next [next group settings]\n\t... etc.\n",
        "\n",
        "In order to load machine definitions from custom locations, you need to create the environment variable PLYRA_ENGINE_SEARCH_PATH, which should contain all search paths delimited by a (semi-)colon.\n",
        "\n",
    };
    for (const char* piece : pieces)
    {
        logAlways("%s", piece);
    }
}

void printCommandCalled(int argc, const char* const* argv)
{
    logError("Command called:\n");
    for (int i = 0; i < argc; ++i)
    {
        logError("%s ", argv[i]);
    }
    logError("\n");
}

void arithmeticFaultHandler(int)
{
    // Only async-signal-safe calls here: write, unlink and _exit.
    static const char message[] = "[ERROR] Arithmetic exception.\n";
    // write takes a length, so the terminator is left out: the array has 31 bytes and 30 are sent.
    ssize_t written = ::write(STDERR_FILENO, message, sizeof(message) - 1);
    (void)written;
    if (output_file_set)
    {
        ::unlink(output_file_in_progress);
    }
    ::_exit(1);
}

// Run as a handler, the signal is blocked until this function returns, so the one raised at the
// end stays pending and ends the program on return. Called from releaseInterruptions, outside any
// handler, it takes effect within raise.
void interruptionHandler(int signal_number)
{
    // Async-signal-safe only: the file in progress goes, then the signal ends
    // the program as it would have without this handler (the shell sees it).
    // Any thread may take the signal, so holding it is a flag, not a mask.
    if (interruptions_held)
    {
        // Only noted here, and the file stays; releaseInterruptions calls this function again with
        // the number once the flag is down.
        held_signal = signal_number;
        return;
    }
    if (output_file_set)
    {
        ::unlink(output_file_in_progress);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void installArithmeticFaultHandler()
{
    struct sigaction action;
    // Zeroing leaves sa_flags at 0, here and for the interruption signals below. Without
    // SA_RESTART, a blocking call cut short by a held signal can fail with EINTR, so code that
    // runs during a hold has to retry.
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = arithmeticFaultHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);

    for (const int signal_number : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction previous;
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
        {
            continue;
        }
        struct sigaction interruption;
        std::memset(&interruption, 0, sizeof(interruption));
        interruption.sa_handler = interruptionHandler;
        sigemptyset(&interruption.sa_mask);
        sigaction(signal_number, &interruption, nullptr);
    }
}

void holdInterruptions()
{
    // Cleared before the flag goes up: the other way round, a signal arriving between the two
    // lines would be noted and then wiped. The flag is no counter, so holds do not nest; the first
    // release ends them.
    held_signal = 0;
    interruptions_held = 1;
}

void releaseInterruptions()
{
    // Lowered before the note is read: a signal after this line acts at once, and one before it is
    // found in held_signal. Reading first would leave a gap in which a signal is noted but not
    // acted on.
    interruptions_held = 0;
    const int signal_number = held_signal;
    if (signal_number != 0)
    {
        held_signal = 0;
        interruptionHandler(signal_number);
    }
}

void setOutputFileInProgress(const char* path)
{
    output_file_set = 0;
    // The terminator needs a place too: 4095 characters fit, 4096 do not. Null is how a caller
    // says that no file is in progress; in both cases the flag stays 0.
    if (path == nullptr || std::strlen(path) >= sizeof(output_file_in_progress))
    {
        return;
    }
    std::memcpy(output_file_in_progress, path, std::strlen(path) + 1);
    output_file_set = 1;
}

void connectCommand(int argc, const char* const* argv, CommandLineContext& context)
{
    // argv[2] is the host and optional port; no connection is opened.
    for (int argn = 3; argn < argc; ++argn)
    {
        const char* argument = argv[argn];
        if (argument[0] != '-')
        {
            continue;
        }
        // Letters can be joined: "-vj defs.json" raises the verbosity, then j takes the next
        // argument. A lone "-" has no letters and does nothing.
        for (const char* letter = argument + 1; *letter != '\0'; ++letter)
        {
            switch (*letter)
            {
            case 'j':
            {
                // Checked before argn moves: with argc 4 and "-j" as argv[3], 3 + 1 reaches 4, so
                // no argument is left to be the file name.
                if (argn + 1 >= argc)
                {
                    logError("The option -j needs a definition file after it.\n");
                    throw ProgramExit{ 1 };
                }
                ++argn;
                if (loadDefinitionFile(context.registry, argv[argn], *context.processor, true) != DEFINITION_LOADED)
                {
                    logError("Failed to load json file: %s\n", argv[argn]);
                    throw ProgramExit{ 1 };
                }
                break;
            }
            case 'v':
                increaseVerboseLevel();
                break;
            // An unknown letter is reported and reading goes on with the next one, so by itself it
            // does not change the exit code.
            default:
                logError("Unknown option: %c\n", *letter);
                printCommandCalled(argc, argv);
                writeUsage();
                break;
            }
        }
    }
}

int runPlyraEngine(int argc, const char* const* argv, const EntryOptions& options)
{
    if (options.startup_sleep)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    }
    installArithmeticFaultHandler();
    setEngineBuild(EngineBuild::CommandLine);

    CommandLineContext context{ std::make_shared<FffProcessor>(), SettingDefinitionRegistry::fromEnvironment() };
    context.processor->mesh_group_number = 0;
    // One thread: each layer's plan is produced, then consumed, in order.
    context.processor->gcode_writer.setLayerHandOff(FffGcodeWriter::LayerHandOff::LayerThreader, 30);
    context.processor->time_keeper.restart();
    Progress::init();

    logAlways("\n");
    logAlways("Plyra_Drevnik version %s\n", plyraengine_version);

    // Tested before argv[1] is read. The same usage text ends with 1 here but with 0 for "help",
    // where it was asked for.
    if (argc < 2)
    {
        writeUsage();
        return 1;
    }

    const std::string command = argv[1];
    try
    {
        if (equalsIgnoringCase(command, "connect"))
        {
            connectCommand(argc, argv, context);
        }
        else if (equalsIgnoringCase(command, "slice"))
        {
            sliceCommand(argc, argv, context);
        }
        else if (equalsIgnoringCase(command, "help"))
        {
            writeUsage();
        }
        else if (equalsIgnoringCase(command, "analyse"))
        {
            // The only command whose return value becomes the exit code; connect and slice report
            // failure by throwing, and coming back normally means 0.
            return analyseCommand(argc, argv);
        }
        else
        {
            logError("Unknown command: %s\n", argv[1]);
            printCommandCalled(argc, argv);
            writeUsage();
            return 1;
        }
    }
    catch (const ProgramExit& exit)
    {
        return exit.code;
    }
    catch (const SliceAbandoned& abandoned)
    {
        // The reason is logged where the slice was abandoned.
        return isMissingSetting(abandoned) ? -1 : 1;
    }
    catch (const std::exception& error)
    {
        logError("%s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace plyra
