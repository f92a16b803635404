// NozzleTempInsert: a temperature command placed before or inside a path of an extruder plan.
#include "export/nozzle_temp_insert.h"

#include "export/gcode_export.h"

namespace plyra
{

void NozzleTempInsert::write(GCodeExport& gcode) const
{
    if (enabled)
    {
        gcode.writeTemperatureCommand(extruder, temperature, wait);
    }
}

} // namespace plyra
