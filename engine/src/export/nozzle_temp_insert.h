// NozzleTempInsert: a temperature command placed before or inside a path of an extruder plan.
#ifndef PLYRA_PATHPLANNING_NOZZLE_TEMP_INSERT_H
#define PLYRA_PATHPLANNING_NOZZLE_TEMP_INSERT_H

#include <cstddef>

namespace plyra
{

class GCodeExport;

//! Written once the plan's writing reaches path_idx and time_after_path_start seconds into it.
struct NozzleTempInsert
{
    size_t path_idx = 0;
    double time_after_path_start = 0.0; //!< seconds
    int extruder = 0;
    double temperature = 0.0; //!< °C
    bool wait = false;
    bool enabled = true; //!< disabled inserts are dropped without output

    NozzleTempInsert() = default;
    NozzleTempInsert(size_t path_idx, int extruder, double temperature, bool wait, double time_after_path_start = 0.0)
        : path_idx(path_idx), time_after_path_start(time_after_path_start), extruder(extruder), temperature(temperature), wait(wait)
    {
    }

    //! Writes the temperature command through the exporter (nothing when disabled).
    void write(GCodeExport& gcode) const;
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_NOZZLE_TEMP_INSERT_H
