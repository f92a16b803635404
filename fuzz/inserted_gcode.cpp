// Fuzz harness: G-code that users insert (extruder start code, clean-up
// code, model/support switch code), followed by the exporter for its E,
// fans, temperatures, travel and time.
#include "testsupport/gcode_export_fixture.h"
#include "utils/slice_abandoned.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string code(reinterpret_cast<const char*>(data), size);
    plyra::test::ExporterUnderTest exporter;
    exporter.settings.global.setSetting("machine_extruder_clean_up_code", code);
    exporter.setUp();
    try
    {
        exporter.gcode.interpretExtruderStartCode(0, code);
        exporter.gcode.interpretCleanUpCode(1, 1000, -2000, 50.0);
        plyra::IntPoint end(0, 0);
        exporter.gcode.interpretSwitchCode(0, code, plyra::IntPoint(5000, 5000), end);
    }
    catch (const plyra::SliceAbandoned&)
    {
        // A line the engine cannot follow ends the slice with an error line: a result, not a fault.
    }
    return 0;
}
