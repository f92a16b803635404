// Benchmark: the G-code exporter alone writing 10 million moves to a file, against plain number formatting.
//
// Usage: bench_gcode_export [moves] [output file]
// Prints MB/s and moves/s of the exporter (moves with E words, travels,
// layer changes with the time estimate) and, for scale, of formatting the
// same numbers into a buffer without an exporter, in the same run.
#include "pathplanning/gcode_export.h"
#include "pathplanning/gcode_number_format.h"
#include "settings/settings_base.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

} // namespace

int main(int argc, char** argv)
{
    const long long moves = argc > 1 ? std::atoll(argv[1]) : 10000000LL;
    const std::filesystem::path path = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "plyra_bench_gcode_export.gcode";
    constexpr long long moves_per_layer = 20000;

    plyra::SettingsBase settings;
    fillSettings(settings);
    std::vector<char> file_buffer(1 << 20);
    std::ofstream file;
    file.rdbuf()->pubsetbuf(file_buffer.data(), static_cast<std::streamsize>(file_buffer.size()));
    file.open(path, std::ios::binary | std::ios::trunc);
    if (! file)
    {
        std::fprintf(stderr, "cannot open %s\n", path.string().c_str());
        return 1;
    }

    auto gcode = std::make_unique<plyra::GCodeExport>();
    gcode->setOutputStream(&file);
    gcode->preSetup(settings, { &settings });
    plyra::RetractionSettings retraction;
    retraction.distance = 1.0;
    retraction.speed = 40.0;
    retraction.primeSpeed = 30.0;
    retraction.retraction_count_max = 100;
    retraction.retraction_extrusion_window = 1.0;
    gcode->setRetractionConfigs({ retraction });
    gcode->startExtruder(0);

    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < moves; ++i)
    {
        if (i % moves_per_layer == 0)
        {
            if (i > 0)
            {
                gcode->updateTotalPrintTime();
            }
            gcode->setCurrentLayerZ(200 + 200 * (i / moves_per_layer));
            gcode->writeTypeComment(plyra::PrintFeatureType::Fill);
        }
        const IntPoint point = pointOf(i);
        if (i % 20 == 0)
        {
            gcode->writeTravel(point, 150.0, plyra::RetractionAction::Retract);
        }
        else
        {
            gcode->writeExtrusion(point, 60.0, 0.08, plyra::PrintFeatureType::Fill);
        }
    }
    gcode->updateTotalPrintTime();
    file.flush();
    const double export_seconds = secondsSince(start);
    file.close();
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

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

    std::printf("exporter: %lld moves, %.1f MB in %.3f s: %.1f MB/s, %.2f M moves/s (file %s)\n", moves, megabytes, export_seconds, megabytes / export_seconds,
                static_cast<double>(moves) / export_seconds / 1e6, path.string().c_str());
    std::printf("number formatting alone: %.1f MB of numbers in %.3f s: %.2f M moves/s\n", static_cast<double>(formatted) / 1e6, format_seconds,
                static_cast<double>(moves) / format_seconds / 1e6);
    std::printf("exporter time per move / formatting time per move: %.2f\n", export_seconds / format_seconds);
    std::printf("estimated print time: %.0f s, %d counted lines\n", gcode->getSumTotalPrintTimes(), gcode->getLineCount());
    if (argc <= 2)
    {
        std::filesystem::remove(path);
    }
    return 0;
}
