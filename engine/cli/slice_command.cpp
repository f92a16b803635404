// The slice command: mesh groups from options, definition files and STL
// models, sliced into one G-code output.
#include "slice_command.h"

#include "command_line.h"
#include "processor/fff_processor.h"
#include "library_only_settings.h"
#include "output_file.h"
#include "storage/extruder_train.h"
#include "storage/load_model.h"
#include "storage/mesh_group.h"
#include "program_exit.h"
#include "progress/progress.h"
#include "settings/max_extruders.h"
#include "setting_definitions.h"
#include "utils/logoutput.h"
#include "geometry/matrix3x3.h"
#include "utils/time_keeper.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plyra
{

namespace
{

//! Which object "-s" values and "-j" defaults go to.
struct Focus
{
    enum class Kind
    {
        Processor,
        Group,
        Extruder,
        Model,
    };
    Kind kind = Kind::Processor;
    int index = 0; //!< extruder number or mesh index
};

/*!
 * Whether the G-code header at the start of standard output can be rewritten
 * at the end: only for a file that can seek and is not in append mode (where
 * every write, the rewrite too, lands at the end).
 */
bool standardOutputIsRewritable()
{
    if (::lseek(STDOUT_FILENO, 0, SEEK_CUR) == static_cast<off_t>(-1))
    {
        return false;
    }
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    return flags != -1 && (flags & O_APPEND) == 0;
}

class SliceRun
{
public:
    SliceRun(int argc, const char* const* argv, CommandLineContext& context)
        : argc(argc)
        , argv(argv)
        , context(context)
        , processor(*context.processor)
    {
    }

    ~SliceRun()
    {
        // The writer and the generator must not keep pointing at the output
        // file or the group, which go with this run, when an error ends it.
        processor.gcode_writer.setOutputStream(&std::cout);
        processor.polygon_generator.setParent(&processor);
        processor.gcode_writer.setParent(&processor);
    }

    SliceRun(const SliceRun&) = delete;
    SliceRun& operator=(const SliceRun&) = delete;

    void run()
    {
        refuseOutputAfterNext();
        // Information for a report, not a fault: a warning on every run would hide the real ones.
        processor.settings_dump_as_warning = false;
        // One file for every --next group: they are held to the first group's printer.
        processor.keep_the_machine_between_groups = true;
        processor.time_keeper.restart();
        setLibraryOnlyDefaults(processor);
        startMeshGroup(false);
        processor.gcode_writer.setOutputStream(&std::cout);
        std::cout << std::fixed;

        for (argn = 2; argn < argc; ++argn)
        {
            const std::string argument = argv[argn];
            if (argument.empty() || argument[0] != '-')
            {
                unknownArgument(argument);
            }
            if (argument.size() >= 2 && argument[1] == '-')
            {
                if (equalsNext(argument))
                {
                    finishMeshGroup();
                    startMeshGroup(true);
                }
                else
                {
                    logError("Unknown option: %s\n", argument.c_str());
                }
                continue;
            }
            handleLetters(argument);
        }

        provideExtruderTrains();
        group->finalize();
        log("Loaded from disk in %5.3fs\n", processor.time_keeper.elapsed());
        processor.time_keeper.restart();
        processGroup();
        finishOutput();
        group.reset();
    }

private:
    int argc;
    const char* const* argv;
    CommandLineContext& context;
    FffProcessor& processor;
    int argn = 2;
    std::unique_ptr<MeshGroup> group;
    Focus focus;
    int last_extruder_nr = -1; //!< the train the next model inherits from; -1 for none yet
    OutputFile output_file;
    std::set<std::string> keys_without_effect; //!< library-only keys given with -s, each named once
    //! Values given with -s for the whole print or the group; an extruder's own value of the key hides them.
    std::map<std::string, std::string> values_for_all_extruders;
    std::set<std::string> said_once; //!< warnings about values, each said once per run
    std::set<std::string> given_keys; //!< every key given with -s or -g
    std::set<std::string> keys_read; //!< given keys that some slice read where they were given
    std::set<std::string> shadowed_keys; //!< given keys already said to be hidden by an extruder's own value
    //! A value given for the group, an extruder or a model of the group being read: where, and which key.
    struct PlacedValue
    {
        Focus place;
        std::string key;
        bool operator<(const PlacedValue& other) const
        {
            return std::tie(place.kind, place.index, key) < std::tie(other.place.kind, other.place.index, other.key);
        }
    };
    std::set<PlacedValue> placed_values; //!< of the group being read; cleared with it
    std::vector<std::string> model_names; //!< the file of each model of the group being read
    //! Per place ("the model cube.stl of mesh group 1"), the keys given there whose value there no slice read.
    std::vector<std::pair<std::string, std::vector<std::string>>> unread_where_given;

    static bool equalsNext(const std::string& argument)
    {
        static const std::string next = "--next";
        if (argument.size() != next.size())
        {
            return false;
        }
        for (std::size_t i = 0; i < next.size(); ++i)
        {
            if (std::tolower(static_cast<unsigned char>(argument[i])) != next[i])
            {
                return false;
            }
        }
        return true;
    }

    /*!
     * An "-o" after "--next" would come when the earlier groups' G-code (with
     * the header, the start code and the heat-up) is on standard output
     * already, leaving a file that no printer can start from; it is refused
     * before anything is sliced. Reads the arguments as run() does, without
     * acting on them.
     */
    void refuseOutputAfterNext() const
    {
        bool after_next = false;
        for (int index = 2; index < argc; ++index)
        {
            const std::string argument = argv[index];
            if (argument.size() < 2 || argument[0] != '-')
            {
                continue;
            }
            if (argument[1] == '-')
            {
                after_next = after_next || equalsNext(argument);
                continue;
            }
            for (std::size_t i = 1; i < argument.size(); ++i)
            {
                const char letter = argument[i];
                if (letter == 'e')
                {
                    while (i + 1 < argument.size() && std::isdigit(static_cast<unsigned char>(argument[i + 1])))
                    {
                        ++i;
                    }
                }
                else if (letter == 'g' || letter == 's' || letter == 'j' || letter == 'l' || letter == 'o')
                {
                    if (index + 1 >= argc)
                    {
                        return; // reported when it is reached
                    }
                    ++index;
                    if (letter == 'o' && after_next)
                    {
                        logError("The option -o %s comes after --next: the G-code of the mesh groups before it would go to standard output, and the file would start without the header, the start code and the heat-up. Give -o before the first --next.\n", argv[index]);
                        throw ProgramExit{ 1 };
                    }
                }
            }
        }
    }

    [[noreturn]] void unknownArgument(const std::string& argument)
    {
        logError("Unknown option: %s\n", argument.c_str());
        printCommandCalled(argc, argv);
        writeUsage();
        throw ProgramExit{ 1 };
    }

    //! The argument after the current one, consumed; an error when there is none.
    const char* takeNextArgument(char option)
    {
        if (argn + 1 >= argc)
        {
            logError("The option -%c needs an argument after it.\n", option);
            throw ProgramExit{ 1 };
        }
        ++argn;
        return argv[argn];
    }

    SettingsBaseVirtual& focusObject()
    {
        switch (focus.kind)
        {
        case Focus::Kind::Group:
            return *group;
        case Focus::Kind::Extruder:
            return *group->extruders[static_cast<std::size_t>(focus.index)];
        case Focus::Kind::Model:
            return group->meshes[static_cast<std::size_t>(focus.index)];
        case Focus::Kind::Processor:
            break;
        }
        return processor;
    }

    void handleLetters(const std::string& argument)
    {
        for (std::size_t i = 1; i < argument.size(); ++i)
        {
            const char letter = argument[i];
            switch (letter)
            {
            case 'e':
                i = selectExtruder(argument, i);
                break;
            case 'g':
                focus = Focus{ Focus::Kind::Group, 0 };
                setSetting(takeNextArgument('g'));
                break;
            case 's':
                setSetting(takeNextArgument('s'));
                break;
            case 'j':
                loadDefinitions(takeNextArgument('j'));
                break;
            case 'l':
                loadModel(takeNextArgument('l'));
                break;
            case 'o':
                openOutput(takeNextArgument('o'));
                break;
            case 'p':
                Progress::setShowProgressLines(true);
                break;
            case 'v':
                increaseVerboseLevel();
                break;
            default:
                logError("Unknown option: %c\n", letter);
                printCommandCalled(argc, argv);
                writeUsage();
                throw ProgramExit{ 1 };
            }
        }
    }

    //! "-e" with the digits after it; returns the position of its last digit.
    std::size_t selectExtruder(const std::string& argument, std::size_t letter_position)
    {
        std::size_t position = letter_position + 1;
        long long extruder_nr = 0;
        while (position < argument.size() && std::isdigit(static_cast<unsigned char>(argument[position])))
        {
            // Capped: any number past the slots is refused below, however long.
            if (extruder_nr <= MAX_EXTRUDERS)
            {
                extruder_nr = extruder_nr * 10 + (argument[position] - '0');
            }
            ++position;
        }
        const int extruder_count = group->getSettingAsCount("machine_extruder_count");
        if (extruder_nr >= MAX_EXTRUDERS || extruder_nr >= extruder_count)
        {
            logError("Option -e%s: there is no extruder %lld; machine_extruder_count is %d.\n", argument.substr(letter_position + 1, position - letter_position - 1).c_str(), extruder_nr, extruder_count);
            throw ProgramExit{ 1 };
        }
        const int number = static_cast<int>(extruder_nr);
        provideExtruderTrain(*group, number, context.registry);
        focus = Focus{ Focus::Kind::Extruder, number };
        last_extruder_nr = number;
        return position - 1;
    }

    //! key=value into the focus object; the value is everything after the first "=".
    void setSetting(const std::string& pair)
    {
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos)
        {
            return;
        }
        const std::string key = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        if (isLibraryOnlySetting(key))
        {
            // Said at the normal level: the user asked for something that will not happen.
            if (keys_without_effect.insert(key).second)
            {
                logWarning("The setting %s has no effect in the command-line engine; it is ignored.\n", key.c_str());
            }
            return;
        }
        const SettingDefinition* definition = context.registry.findDefinition(key);
        if (definition != nullptr && ! definition->acceptsType(value))
        {
            logError("The setting %s=%s is not valid: %s wants a value of type %s.\n", key.c_str(), value.c_str(), key.c_str(), definition->type.c_str());
            throw ProgramExit{ 1 };
        }
        focusObject().setSetting(key, value);
        given_keys.insert(key);
        if (focus.kind != Focus::Kind::Processor)
        {
            placed_values.insert(PlacedValue{ focus, key });
        }
        if (focus.kind == Focus::Kind::Processor || focus.kind == Focus::Kind::Group)
        {
            values_for_all_extruders[key] = value;
        }
    }

    void loadDefinitions(const std::string& file_name)
    {
        if (loadDefinitionFile(context.registry, file_name, focusObject(), true) != DEFINITION_LOADED)
        {
            logError("Failed to load json file: %s\n", file_name.c_str());
            throw ProgramExit{ 1 };
        }
    }

    void loadModel(const std::string& file_name)
    {
        log("Loading %s from disk...\n", file_name.c_str());
        const Matrix3x3 matrix = getSettingAsMatrix3x3(focusObject(), "mesh_rotation_matrix");
        if (last_extruder_nr < 0)
        {
            provideExtruderTrain(*group, 0, context.registry);
            last_extruder_nr = 0;
        }
        ExtruderTrain* train = group->extruders[static_cast<std::size_t>(last_extruder_nr)].get();
        if (! loadModelFile(*group, file_name, matrix, train))
        {
            logError("Failed to load model: %s\n", file_name.c_str());
            throw ProgramExit{ 1 };
        }
        focus = Focus{ Focus::Kind::Model, static_cast<int>(group->meshes.size()) - 1 };
        model_names.resize(group->meshes.size());
        model_names.back() = file_name;
    }

    void openOutput(const std::string& file_name)
    {
        if (output_file.isOpen() || ! output_file.open(file_name))
        {
            const std::string why = output_file.isOpen() ? std::string() : output_file.why();
            logError("Failed to open %s for output%s.\n", file_name.c_str(), why.empty() ? "" : (": " + why).c_str());
            throw ProgramExit{ 1 };
        }
        processor.gcode_writer.setOutputStream(&output_file.getStream());
        output_file.getStream() << std::fixed;
    }

    void startMeshGroup(bool after_next)
    {
        group = std::make_unique<MeshGroup>();
        group->setParent(&processor);
        placed_values.clear();
        model_names.clear();
        focus = Focus{ Focus::Kind::Processor, 0 };
        last_extruder_nr = -1;
        if (after_next)
        {
            provideExtruderTrain(*group, 0, context.registry);
            last_extruder_nr = 0;
            focus = Focus{ Focus::Kind::Group, 0 };
        }
    }

    //! Trains 0 to machine_extruder_count - 1, each with its definition.
    void provideExtruderTrains()
    {
        const int extruder_count = processor.getSettingAsCount("machine_extruder_count");
        if (extruder_count < 1 || extruder_count > MAX_EXTRUDERS)
        {
            logError("machine_extruder_count is %d, but it must be a number of extruders from 1 to %d.\n", extruder_count, MAX_EXTRUDERS);
            throw ProgramExit{ 1 };
        }
        for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
        {
            provideExtruderTrain(*group, extruder_nr, context.registry);
        }
    }

    //! The group's per-extruder values and role extruders, read once all its settings are given.
    void prepareGroup()
    {
        for (std::unique_ptr<ExtruderTrain>& train : group->extruders)
        {
            if (train)
            {
                train->cacheSettings();
            }
        }
        group->cacheRoleExtruders();
    }

    /*!
     * Every value the run holds (from -s, -e's -s or a definition's own
     * default) checked against its definition: an enumeration's options and
     * the hard bounds refuse it by key; the warning bounds warn. Then the
     * values given for all extruders that an extruder's own value hides.
     */
    void checkValues()
    {
        std::vector<std::pair<const SettingsBase*, std::string>> objects{ { &processor, "the general settings" }, { group.get(), "the mesh group" } };
        for (const std::unique_ptr<ExtruderTrain>& train : group->extruders)
        {
            if (train)
            {
                objects.emplace_back(train.get(), "extruder " + std::to_string(train->extruder_nr));
            }
        }
        for (std::size_t mesh_nr = 0; mesh_nr < group->meshes.size(); ++mesh_nr)
        {
            objects.emplace_back(&group->meshes[mesh_nr], "mesh " + std::to_string(mesh_nr));
        }
        for (const std::unique_ptr<SettingDefinition>& definition : context.registry.definitions)
        {
            const std::string& key = definition->key;
            if (isLibraryOnlySetting(key))
            {
                continue;
            }
            for (const auto& [object, name] : objects)
            {
                if (! object->hasLocalSetting(key))
                {
                    continue;
                }
                // Peeked, not read: only what the slice reads counts as used.
                const std::string value = object->peekLocalSetting(key);
                std::string refusal = definition->refusalOf(value);
                if (refusal.empty() && definition->type == "extruder")
                {
                    refusal = extruderRefusalOf(key, value);
                }
                if (refusal.empty() && key == "material_flow_temp_graph")
                {
                    refusal = graphRefusalOf(value);
                }
                if (! refusal.empty())
                {
                    logError("The setting %s=%s of %s is not valid: %s.\n", key.c_str(), shownInLog(value).c_str(), name.c_str(), refusal.c_str());
                    throw ProgramExit{ 1 };
                }
                const std::string warning = definition->warningOf(value);
                if (! warning.empty() && said_once.insert("bound " + key + "=" + value).second)
                {
                    logWarning("The setting %s=%s of %s lies past its warning bound: %s.\n", key.c_str(), value.c_str(), name.c_str(), warning.c_str());
                }
            }
        }
        // A key no definition names is read by nothing: most often a typing error.
        if (! context.registry.definitions.empty())
        {
            for (const std::string& key : given_keys)
            {
                if (context.registry.key_map.count(key) == 0 && said_once.insert("unknown " + key).second)
                {
                    logWarning("The setting %s is not defined by the loaded definitions, so nothing reads it and it has no effect; check its spelling.\n", key.c_str());
                }
            }
        }
        takeWholePrintValues();
        for (const auto& [key, value] : values_for_all_extruders)
        {
            for (const std::unique_ptr<ExtruderTrain>& train : group->extruders)
            {
                if (! train || ! train->hasLocalSetting(key))
                {
                    continue;
                }
                const std::string own = train->peekLocalSetting(key);
                if (own == value || ! said_once.insert("shadow " + key + "=" + value + " " + std::to_string(train->extruder_nr)).second)
                {
                    continue;
                }
                shadowed_keys.insert(key);
                const int nr = train->extruder_nr;
                logWarning("The setting %s=%s given for the whole print does not reach extruder %d: the extruder has its own value %s (from its definition or an -e%d -s), and that "
                           "value wins. Give it after -e%d to change it there: -e%d -s %s=%s\n",
                           key.c_str(), value.c_str(), nr, own.c_str(), nr, nr, nr, key.c_str(), value.c_str());
            }
        }
    }

    /*!
     * Keys that hold for the whole print even where the per-model code reads
     * them: every model of a group lies in the same layers, and the writer
     * spirals the whole print or nothing. A model's or an extruder's own
     * value would make that code work to other layers than the print's
     * (a spiralized model lost all layers above its bottom), so it is named
     * and replaced by the print's value.
     */
    std::string modelName(int mesh_nr) const
    {
        const std::size_t index = static_cast<std::size_t>(mesh_nr);
        return index < model_names.size() && ! model_names[index].empty() ? model_names[index] : "number " + std::to_string(mesh_nr);
    }

    void takeWholePrintValues()
    {
        static const std::vector<std::string> whole_print_keys{ "layer_height", "layer_height_0", "magic_spiralize" };
        const std::string group_name = "mesh group " + std::to_string(processor.mesh_group_number);
        // Every extruder and model that holds its own value, whether given
        // with -s or loaded with -j after -e or -l.
        std::vector<std::pair<Focus, SettingsBase*>> places;
        for (const std::unique_ptr<ExtruderTrain>& train : group->extruders)
        {
            if (train)
            {
                places.emplace_back(Focus{ Focus::Kind::Extruder, train->extruder_nr }, train.get());
            }
        }
        for (std::size_t mesh_nr = 0; mesh_nr < group->meshes.size(); ++mesh_nr)
        {
            places.emplace_back(Focus{ Focus::Kind::Model, static_cast<int>(mesh_nr) }, &group->meshes[mesh_nr]);
        }
        for (const std::string& key : whole_print_keys)
        {
            for (const auto& [place, object] : places)
            {
                placed_values.erase(PlacedValue{ place, key });
                if (! object->hasLocalSetting(key))
                {
                    continue;
                }
                const std::string own = object->peekLocalSetting(key);
                const std::string print_value = group->getSettingString(key);
                if (own == print_value)
                {
                    continue;
                }
                const std::string name = place.kind == Focus::Kind::Extruder ? "extruder " + std::to_string(place.index) + " in " + group_name
                                                                              : "the model " + modelName(place.index) + " in " + group_name;
                logWarning("The setting %s=%s given for %s has no effect there: it holds for the whole print, whose value %s is taken. Give it before the first -e or -l to change the print.\n",
                           key.c_str(), own.c_str(), name.c_str(), print_value.c_str());
                object->setSetting(key, print_value);
            }
        }
    }

    /*!
     * An extruder number must name one of the machine's extruders (-1 means
     * the model's own); the engine would fall back to extruder 0 with a
     * warning at every layer.
     */
    std::string extruderRefusalOf(const std::string& key, const std::string& value) const
    {
        char* end = nullptr;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        if (end == value.c_str())
        {
            return ""; // the type check names it
        }
        const int count = processor.getSettingAsCount("machine_extruder_count");
        if (number >= -1 && number < count)
        {
            return "";
        }
        return key + " must name one of the machine's " + std::to_string(count) + " extruders, 0 to " + std::to_string(count - 1) + " (-1 for the model's own extruder)";
    }

    /*!
     * The temperatures of a flow-temperature graph go to the printer as
     * nozzle temperatures: they keep material_print_temperature's bounds.
     */
    std::string graphRefusalOf(const std::string& value) const
    {
        const SettingDefinition* temperature = context.registry.findDefinition("material_print_temperature");
        if (temperature == nullptr)
        {
            return "";
        }
        // Each "[flow,degrees]" pair, scanned by hand: the text is the user's
        // and may be of any length.
        for (std::size_t open = value.find('['); open != std::string::npos; open = value.find('[', open + 1))
        {
            const std::size_t comma = value.find_first_of(",[", open + 1);
            if (comma == std::string::npos || value[comma] != ',')
            {
                continue;
            }
            const std::size_t close = value.find_first_of(",]", comma + 1);
            if (close == std::string::npos || value[close] != ']')
            {
                continue;
            }
            std::string degrees = value.substr(comma + 1, close - comma - 1);
            open = close;
            degrees.erase(0, degrees.find_first_not_of(" \t"));
            degrees.erase(degrees.find_last_not_of(" \t") + 1);
            errno = 0;
            char* end = nullptr;
            const double number = std::strtod(degrees.c_str(), &end);
            if (degrees.empty() || *end != '\0' || errno == ERANGE || ! std::isfinite(number))
            {
                const std::string shown = degrees.size() > 24 ? degrees.substr(0, 24) + "... (" + std::to_string(degrees.size()) + " characters)" : degrees;
                return "its temperature " + shown + " is not a number a nozzle can be set to";
            }
            const std::string refusal = temperature->refusalOf(degrees);
            if (! refusal.empty())
            {
                return "its temperature " + degrees + " is a nozzle temperature, and " + refusal;
            }
        }
        return "";
    }

    void processGroup()
    {
        checkValues();
        prepareGroup();
        const int group_number = processor.mesh_group_number;
        const bool processed = processor.processMeshGroup(group.get());
        // processMeshGroup hands the settings back to the processor only when
        // it gets to its end; the group must never outlive being their parent.
        processor.polygon_generator.setParent(&processor);
        processor.gcode_writer.setParent(&processor);
        if (! processed)
        {
            // The G-code would silently lack this group; a run that says it
            // succeeded must have sliced everything it was given.
            logError("Slicing mesh group %d failed; no G-code is written.\n", group_number);
            throw ProgramExit{ 1 };
        }
        collectReadKeys();
    }

    //! The given keys that this group's slice read where they were given (the group's objects go with it).
    void collectReadKeys()
    {
        std::vector<const SettingsBase*> objects{ &processor };
        if (group)
        {
            objects.push_back(group.get());
            for (const std::unique_ptr<ExtruderTrain>& train : group->extruders)
            {
                if (train)
                {
                    objects.push_back(train.get());
                }
            }
            for (const Mesh& mesh : group->meshes)
            {
                objects.push_back(&mesh);
            }
        }
        for (const std::string& key : given_keys)
        {
            for (const SettingsBase* object : objects)
            {
                if (object->wasRead(key))
                {
                    keys_read.insert(key);
                    break;
                }
            }
        }
    }

    /*!
     * Names once, in one line, the defined keys that were given but that no
     * slice of the run read: a value that changes nothing must not look used.
     */
    void warnAboutUnreadKeys()
    {
        collectReadKeys();
        collectUnreadWhereGiven();
        std::string unread;
        for (const std::string& key : given_keys)
        {
            if (keys_read.count(key) == 0 && shadowed_keys.count(key) == 0 && context.registry.key_map.count(key) != 0)
            {
                unread += (unread.empty() ? "" : ", ") + key;
            }
        }
        if (! unread.empty())
        {
            logWarning("These settings have no effect, as nothing in this slice reads them: %s.\n", unread.c_str());
        }
        // Keys that are read, only not from where they were given: the
        // whole-print code reads the print's value, not a model's.
        for (const auto& [place, keys] : unread_where_given)
        {
            std::string named;
            for (const std::string& key : keys)
            {
                if (keys_read.count(key) != 0 && shadowed_keys.count(key) == 0)
                {
                    named += (named.empty() ? "" : ", ") + key;
                }
            }
            if (! named.empty())
            {
                logWarning("These settings given for %s have no effect there, as nothing in this slice reads them from its own settings, only the whole print's or an extruder's: %s.\n", place.c_str(),
                           named.c_str());
            }
        }
    }

    /*!
     * Notes, before the group goes, the values given for the group, one of
     * its extruders or one of its models that nothing read from there: a
     * per-model layer height looks applied, but the layers are the print's.
     */
    void collectUnreadWhereGiven()
    {
        if (! group)
        {
            return;
        }
        // Called once the group is sliced, when the number has moved on to the next group.
        const std::string group_name = "mesh group " + std::to_string(std::max(processor.mesh_group_number - 1, 0));
        std::map<std::pair<Focus::Kind, int>, std::vector<std::string>> unread;
        for (const PlacedValue& placed : placed_values)
        {
            const SettingsBase* object = group.get();
            if (placed.place.kind == Focus::Kind::Extruder)
            {
                object = group->extruders[static_cast<std::size_t>(placed.place.index)].get();
            }
            else if (placed.place.kind == Focus::Kind::Model)
            {
                object = &group->meshes[static_cast<std::size_t>(placed.place.index)];
            }
            if (object != nullptr && ! object->wasRead(placed.key))
            {
                unread[{ placed.place.kind, placed.place.index }].push_back(placed.key);
            }
        }
        for (auto& [place, keys] : unread)
        {
            std::string name = group_name;
            if (place.first == Focus::Kind::Extruder)
            {
                name = "extruder " + std::to_string(place.second) + " in " + group_name;
            }
            else if (place.first == Focus::Kind::Model)
            {
                name = "the model " + modelName(place.second) + " in " + group_name;
            }
            unread_where_given.emplace_back(std::move(name), std::move(keys));
        }
        placed_values.clear();
    }

    void finishMeshGroup()
    {
        log("Loaded from disk in %5.3fs\n", processor.time_keeper.elapsed());
        processor.time_keeper.restart();
        provideExtruderTrains();
        group->finalize();
        processGroup();
        collectUnreadWhereGiven();
        processor.time_keeper.restart();
        group.reset();
    }

    void finishOutput()
    {
        const bool to_standard_output = ! output_file.isOpen();
        const bool rewritable = to_standard_output ? standardOutputIsRewritable() : output_file.isRewritable();
        if (! rewritable)
        {
            // Said at -v and above: a pipe or a device is a normal place for G-code.
            log(to_standard_output ? "Standard output cannot be rewound, so the G-code header keeps the values written at the start.\n"
                                   : "The output file cannot be rewound, so the G-code header keeps the values written at the start.\n");
        }
        processor.gcode_writer.exporter.setHeaderRewritable(rewritable);
        // A write that failed on the way (a full disk, a closed descriptor)
        // leaves the stream bad; the header rewrite below may clear the
        // state of a stream that only failed to seek, so it is read first.
        const bool written_before_end = ! to_standard_output || static_cast<bool>(std::cout.flush());
        processor.gcode_writer.finalize();
        warnAboutUnreadKeys(); // after the end code, which reads settings of its own
        if (to_standard_output)
        {
            std::cout.flush();
            const bool written = written_before_end && ! std::cout.bad() && ! std::cout.fail();
            std::cout.clear();
            if (! written)
            {
                logError("Failed to write standard output.\n");
                throw ProgramExit{ 1 };
            }
            return;
        }
        processor.gcode_writer.setOutputStream(&std::cout);
        if (! output_file.commit())
        {
            throw ProgramExit{ 1 };
        }
    }
};

} // namespace

void sliceCommand(int argc, const char* const* argv, CommandLineContext& context)
{
    SliceRun run(argc, argv, context);
    run.run();
}

} // namespace plyra
