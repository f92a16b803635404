// Benchmark: the G-code exporter alone writing 10 million moves to a file, against plain number formatting.
//
// Usage: bench_gcode_export [moves] [output file] [repetitions]
// The output file is by default in /dev/shm (memory) where that exists, else
// in the temporary folder.
// Prints MB/s and moves/s of the exporter for two move streams, each the
// median of the repetitions (3 by default):
//  - zig-zag: an infill of moves with E words at one speed and flow, a
//    retracting travel every 20 moves, layer changes with the time estimate;
//  - mixed: what layer plans send, extrusions whose speed and flow change
//    often (F words on many lines), walls and skin, travels with retraction,
//    prime and hop, type and other comments, fan commands, time estimates.
// For scale it also prints the time of formatting the zig-zag numbers into a
// buffer without an exporter, in the same run.
#include "bench_mode.h"
#include "export/gcode_export.h"
#include "export/gcode_number_format.h"
#include "settings/settings_base.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

namespace
{

using plyra::coord_t;
using plyra::IntPoint;

void fillSettings(plyra::SettingsBase& settings)
{
    const char* const values[][2] = {
        { "machine_gcode_flavor", "Marlin" }, { "machine_firmware_retract", "false" }, { "machine_use_extruder_offset_to_offset_coords", "false" },
        { "machine_extruder_count", "1" }, { "layer_height", "0.2" }, { "machine_name", "bench" }, { "machine_key", "bench" }, { "relative_extrusion", "false" },
        { "machine_max_feedrate_x", "300" }, { "machine_max_feedrate_y", "300" }, { "machine_max_feedrate_z", "10" }, { "machine_max_feedrate_e", "50" },
        { "machine_minimum_feedrate", "0" }, { "machine_acceleration", "3000" }, { "machine_max_acceleration_x", "9000" }, { "machine_max_acceleration_y", "9000" },
        { "machine_max_acceleration_z", "100" }, { "machine_max_acceleration_e", "10000" }, { "machine_max_jerk_xy", "20" }, { "machine_max_jerk_z", "0.4" },
        { "machine_max_jerk_e", "5" }, { "material_density", "1.24" }, { "material_diameter", "1.75" }, { "extruder_prime_pos_x", "0" }, { "extruder_prime_pos_y", "0" },
        { "extruder_prime_pos_z", "0" }, { "extruder_prime_pos_abs", "false" }, { "machine_nozzle_temp_enabled", "true" }, { "prime_blob_enable", "false" },
        { "machine_nozzle_size", "0.4" }, { "machine_nozzle_offset_x", "0" }, { "machine_nozzle_offset_y", "0" }, { "material_guid", "" }, { "material_name", "PLA" },
        { "material_key", "" }, { "machine_extruder_start_code", "" }, { "machine_extruder_end_code", "" }, { "retraction_prime_speed", "25" },
        { "machine_nozzle_id", "" }, { "enable_extruder_interval_cleanup", "false" }, { "max_interval_extrusion_value", "0" }, { "enable_extruder_layer_cleanup", "false" },
        { "interval_layer_num_cleanup", "0" }, { "enable_clean_extruder_before_top_bottom_Skin_layer", "false" }, { "machine_extruder_clean_up_code", "" },
        { "machine_nozzle_offset_z", "0" }, { "z_offset_overlap_coefficient", "0" }, { "enable_preheat", "false" }, { "max_feedrate_z_override", "0" },
    };
    for (const auto& entry : values)
    {
        settings.setSetting(entry[0], entry[1]);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

//! A zig-zag infill of one layer after another: point i of the run, with a travel every 20 moves.
IntPoint pointOf(long long i)
{
    const coord_t column = static_cast<coord_t>(i % 400);
    const coord_t row = static_cast<coord_t>((i / 400) % 400);
    return IntPoint(20000 + column * 437 + (row % 2) * 91, 20000 + row * 413 + (column % 7) * 3);
}

void setUp(plyra::GCodeExport& gcode, plyra::SettingsBase& settings, std::ostream& file)
{
    gcode.setOutputStream(&file);
    gcode.preSetup(settings, { &settings });
    plyra::RetractionSettings retraction;
    retraction.distance = 1.0;
    retraction.speed = 40.0;
    retraction.primeSpeed = 30.0;
    retraction.retraction_count_max = 100;
    retraction.retraction_extrusion_window = 1.0;
    retraction.zHop = 200;
    gcode.setRetractionConfigs({ retraction });
    gcode.startExtruder(0);
}

void writeZigZag(plyra::GCodeExport& gcode, long long moves)
{
    constexpr long long moves_per_layer = 20000;
    for (long long i = 0; i < moves; ++i)
    {
        if (i % moves_per_layer == 0)
        {
            if (i > 0)
            {
                gcode.updateTotalPrintTime();
            }
            gcode.setCurrentLayerZ(200 + 200 * (i / moves_per_layer));
            gcode.writeTypeComment(plyra::PrintFeatureType::Fill);
        }
        const IntPoint point = pointOf(i);
        if (i % 20 == 0)
        {
            gcode.writeTravel(point, 150.0, plyra::RetractionAction::Retract);
        }
        else
        {
            gcode.writeExtrusion(point, 60.0, 0.08, plyra::PrintFeatureType::Fill);
        }
    }
    gcode.updateTotalPrintTime();
}

/*!
 * Layers of walls (short moves along outlines), skin and infill lines, with
 * speeds and flows that change as a layer plan's speed look-ahead and
 * variable line widths make them change; a travel (retracting, sometimes
 * with a hop) between the parts of every layer.
 */
void writeMixed(plyra::GCodeExport& gcode, long long moves)
{
    constexpr long long moves_per_layer = 20000;
    constexpr long long moves_per_part = 250;
    const double speeds[] = { 25.0, 30.0, 31.5, 45.0, 50.0, 60.0, 60.0, 72.25 };
    const double flows[] = { 0.0712, 0.0795, 0.08, 0.0834, 0.0917, 0.1043 };
    const plyra::PrintFeatureType features[] = { plyra::PrintFeatureType::WallOuter, plyra::PrintFeatureType::WallInner, plyra::PrintFeatureType::Skin, plyra::PrintFeatureType::Fill };
    std::uint64_t state = 12345;
    auto next = [&state](int modulus) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(modulus));
    };
    IntPoint point(100000, 100000);
    for (long long i = 0; i < moves; ++i)
    {
        if (i % moves_per_layer == 0)
        {
            if (i > 0)
            {
                gcode.updateTotalPrintTime();
            }
            gcode.writeComment("LAYER:" + std::to_string(i / moves_per_layer));
            gcode.setCurrentLayerZ(200 + 200 * (i / moves_per_layer));
            gcode.writeFanCommand(i == 0 ? 0.0 : 100.0, 0);
        }
        if (i % moves_per_part == 0)
        {
            gcode.writeTypeComment(features[(i / moves_per_part) % 4]);
            point = IntPoint(20000 + next(200000), 20000 + next(200000));
            gcode.writeTravel(point, 150.0, plyra::RetractionAction::Retract, next(3) == 0 ? plyra::ZHopAction::Start : plyra::ZHopAction::None);
            continue;
        }
        // Wall-like moves of 0.3 to 2 mm in changing directions, infill-like lines of up to 40 mm.
        const bool long_line = (i / moves_per_part) % 4 == 3;
        const coord_t reach = long_line ? 40000 : 2000;
        point = IntPoint(std::clamp<coord_t>(point.X + next(2 * reach + 1) - reach, 0, 250000), std::clamp<coord_t>(point.Y + next(2 * reach + 1) - reach, 0, 250000));
        gcode.writeExtrusion(point, speeds[next(8)], flows[next(6)], features[(i / moves_per_part) % 4]);
    }
    gcode.updateTotalPrintTime();
}

struct Run
{
    double seconds;
    double megabytes;
    double print_time;
    int lines;
};

template<typename Stream>
Run exportToFile(const std::filesystem::path& path, long long moves, Stream write_stream)
{
    plyra::SettingsBase settings;
    fillSettings(settings);
    std::vector<char> file_buffer(1 << 20);
    std::ofstream file;
    file.rdbuf()->pubsetbuf(file_buffer.data(), static_cast<std::streamsize>(file_buffer.size()));
    file.open(path, std::ios::binary | std::ios::trunc);
    if (! file)
    {
        std::fprintf(stderr, "cannot open %s\n", path.string().c_str());
        std::exit(1);
    }
    auto gcode = std::make_unique<plyra::GCodeExport>();
    setUp(*gcode, settings, file);

    const auto start = std::chrono::steady_clock::now();
    write_stream(*gcode, moves);
    file.flush();
    const double seconds = secondsSince(start);
    file.close();
    return Run{ seconds, static_cast<double>(std::filesystem::file_size(path)) / 1e6, gcode->getSumTotalPrintTimes(), gcode->getLineCount() };
}

template<typename Stream>
Run medianRun(const char* name, const std::filesystem::path& path, long long moves, int repetitions, Stream write_stream)
{
    std::vector<Run> runs;
    for (int i = 0; i < repetitions; ++i)
    {
        runs.push_back(exportToFile(path, moves, write_stream));
    }
    std::vector<double> rates;
    for (const Run& run : runs)
    {
        rates.push_back(run.megabytes / run.seconds);
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    const Run median = runs[runs.size() / 2];
    std::sort(rates.begin(), rates.end());
    std::printf("exporter, %s: %lld moves, %.1f MB in %.3f s: %.1f MB/s, %.2f M moves/s (median of %d; slowest %.1f, fastest %.1f MB/s)\n", name, moves, median.megabytes, median.seconds,
                median.megabytes / median.seconds, static_cast<double>(moves) / median.seconds / 1e6, repetitions, rates.front(), rates.back());
    std::printf("  estimated print time: %.0f s, %d counted lines\n", median.print_time, median.lines);
    return median;
}

} // namespace

int main(int argc, char** argv)
{
    const long long moves = argc > 1 ? std::atoll(argv[1]) : plyra::bench::benchShort() ? 100000LL : 10000000LL;
    // By default the file goes to memory (tmpfs) where there is one, so the disk stays out of the figure.
    std::error_code no_memory_folder;
    const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm", no_memory_folder) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    const std::filesystem::path path = argc > 2 ? std::filesystem::path(argv[2]) : folder / "plyra_bench_gcode_export.gcode";
    std::printf("writing to %s\n", path.string().c_str());
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : plyra::bench::benchShort() ? 1 : 3;

    const Run zig_zag = medianRun("zig-zag", path, moves, repetitions, writeZigZag);
    medianRun("mixed", path, moves, repetitions, writeMixed);
    const double export_seconds = zig_zag.seconds;

    // For scale: format the same numbers (X, Y, E, and an F every 20 moves) into a buffer that is reused.
    char buffer[4 * plyra::DOUBLE_TEXT_CAPACITY];
    std::size_t formatted = 0;
    double e = 0.0;
    const auto format_start = std::chrono::steady_clock::now();
    for (long long i = 0; i < moves; ++i)
    {
        const IntPoint point = pointOf(i);
        std::size_t length = plyra::formatMicronsAsMm(buffer, point.X);
        length += plyra::formatMicronsAsMm(buffer + length, point.Y);
        e += 0.0183;
        length += plyra::formatTrimmedDouble(buffer + length, 5, e);
        if (i % 20 == 0)
        {
            length += plyra::formatTrimmedDouble(buffer + length, 1, 9000.0);
        }
        formatted += length;
    }
    const double format_seconds = secondsSince(format_start);

    std::printf("number formatting alone: %.1f MB of numbers in %.3f s: %.2f M moves/s\n", static_cast<double>(formatted) / 1e6, format_seconds,
                static_cast<double>(moves) / format_seconds / 1e6);
    std::printf("zig-zag exporter time per move / formatting time per move: %.2f\n", export_seconds / format_seconds);
    if (argc <= 2)
    {
        std::filesystem::remove(path);
    }
    return 0;
}
