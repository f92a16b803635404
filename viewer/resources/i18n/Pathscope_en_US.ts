<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Kyt::EstimatePanel</name>
    <message>
        <source>The file does not give its filament diameter</source>
        <translation>The file does not give its filament diameter</translation>
    </message>
    <message>
        <source>Estimate</source>
        <translation>Estimate</translation>
    </message>
    <message>
        <source>Extruder</source>
        <translation>Extruder</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unknown</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodeErrorCheckWidget</name>
    <message>
        <source>Examine</source>
        <translation>Examine</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodePanel</name>
    <message>
        <source>G-Code</source>
        <translation>G-Code</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodeReader</name>
    <message>
        <source>the job unpacks to more than %1 MB, over %2 times its own size</source>
        <translation>the job unpacks to more than %1 MB, over %2 times its own size</translation>
    </message>
    <message>
        <source>the system&apos;s tar program was not found</source>
        <translation>the system&apos;s tar program was not found</translation>
    </message>
    <message>
        <source>the job or the cache folder does not exist</source>
        <translation>the job or the cache folder does not exist</translation>
    </message>
    <message>
        <source>the file is not a packed job</source>
        <translation>the file is not a packed job</translation>
    </message>
    <message>
        <source>the job unpacks to more than %1 MB</source>
        <translation>the job unpacks to more than %1 MB</translation>
    </message>
    <message>
        <source>the job holds more than %1 files</source>
        <translation>the job holds more than %1 files</translation>
    </message>
    <message>
        <source>the cache folder cannot be written</source>
        <translation>the cache folder cannot be written</translation>
    </message>
    <message>
        <source>there is not enough free space in the cache folder</source>
        <translation>there is not enough free space in the cache folder</translation>
    </message>
    <message>
        <source>the job holds no single %1 and %2</source>
        <translation>the job holds no single %1 and %2</translation>
    </message>
    <message>
        <source>the job&apos;s %1 or %2 is a link or a special file</source>
        <translation>the job&apos;s %1 or %2 is a link or a special file</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>Please select a G-Code file or a ZPK file.</source>
        <translation>Please select a G-Code file or a ZPK file.</translation>
    </message>
</context>
<context>
    <name>Kyt::ProgressDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>Kyt::SimulationWidget</name>
    <message>
        <source>%1 does not give its filament diameter: line widths and flows are shown for %2 mm filament</source>
        <translation>%1 does not give its filament diameter: line widths and flows are shown for %2 mm filament</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>Loading</translation>
    </message>
    <message>
        <source>Please select a G-Code or ZPK file</source>
        <translation>Please select a G-Code or ZPK file</translation>
    </message>
    <message>
        <source>.gcode or .zpk file</source>
        <translation>.gcode or .zpk file</translation>
    </message>
    <message>
        <source>Select G-Code or ZPK File</source>
        <translation>Select G-Code or ZPK File</translation>
    </message>
    <message>
        <source>Gcode file (*.gcode *.zpk);;All file (*)</source>
        <translation>Gcode file (*.gcode *.zpk);;All file (*)</translation>
    </message>
    <message>
        <source>Failed to load G-code file</source>
        <translation>Failed to load G-code file</translation>
    </message>
    <message>
        <source>%1 holds no moves</source>
        <translation>%1 holds no moves</translation>
    </message>
    <message>
        <source>%1 holds no moves: it is not UTF-8 text</source>
        <translation>%1 holds no moves: it is not UTF-8 text</translation>
    </message>
    <message>
        <source>%1 was not opened: another file is still loading</source>
        <translation>%1 was not opened: another file is still loading</translation>
    </message>
    <message>
        <source>Failed to unzip zpk file to cache folder</source>
        <translation>Failed to unzip zpk file to cache folder</translation>
    </message>
    <message>
        <source>the job is larger than %1 MB</source>
        <translation>the job is larger than %1 MB</translation>
    </message>
    <message>
        <source>Failed to copy zpk file to cache folder</source>
        <translation>Failed to copy zpk file to cache folder</translation>
    </message>
    <message>
        <source>LineWidth</source>
        <translation>LineWidth</translation>
    </message>
    <message>
        <source>LayerHeight</source>
        <translation>LayerHeight</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>FanSpeed</source>
        <translation>FanSpeed</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>LayerTime</source>
        <translation>LayerTime</translation>
    </message>
    <message>
        <source>FlowRate</source>
        <translation>FlowRate</translation>
    </message>
</context>
<context>
    <name>Kyt::TitleBar</name>
    <message>
        <source>VELMORA G-Code Viewer</source>
        <translation>VELMORA G-Code Viewer</translation>
    </message>
    <message>
        <source>Switch G-Code</source>
        <translation>Switch G-Code</translation>
    </message>
    <message>
        <source>View G-Code</source>
        <translation>View G-Code</translation>
    </message>
</context>
<context>
    <name>Kyt::VerticalAnimationBar</name>
    <message>
        <source>Single Layer</source>
        <translation>Single Layer</translation>
    </message>
    <message>
        <source>Multi Layer</source>
        <translation>Multi Layer</translation>
    </message>
</context>
<context>
    <name>Kyt::VisibleControlWidget</name>
    <message>
        <source>Visibility Control</source>
        <translation>Visibility Control</translation>
    </message>
    <message>
        <source>Banded</source>
        <translation>Banded</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>Outer Wall</source>
        <translation>Outer Wall</translation>
    </message>
    <message>
        <source>Inner Wall</source>
        <translation>Inner Wall</translation>
    </message>
    <message>
        <source>Infill</source>
        <translation>Infill</translation>
    </message>
    <message>
        <source>Skin</source>
        <translation>Skin</translation>
    </message>
    <message>
        <source>Bridge</source>
        <translation>Bridge</translation>
    </message>
    <message>
        <source>Substructure</source>
        <translation>Substructure</translation>
    </message>
    <message>
        <source>Support Interface</source>
        <translation>Support Interface</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Skirt/Brim</source>
        <translation>Skirt/Brim</translation>
    </message>
    <message>
        <source>Raft</source>
        <translation>Raft</translation>
    </message>
    <message>
        <source>Prime Tower</source>
        <translation>Prime Tower</translation>
    </message>
    <message>
        <source>Option</source>
        <translation>Option</translation>
    </message>
    <message>
        <source>Travel</source>
        <translation>Travel</translation>
    </message>
    <message>
        <source>Wipe</source>
        <translation>Wipe</translation>
    </message>
    <message>
        <source>Starts</source>
        <translation>Starts</translation>
    </message>
    <message>
        <source>Retraction</source>
        <translation>Retraction</translation>
    </message>
    <message>
        <source>Un-Retraction</source>
        <translation>Un-Retraction</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Line Type</source>
        <translation>Line Type</translation>
    </message>
    <message>
        <source>Line Width</source>
        <translation>Line Width</translation>
    </message>
    <message>
        <source>Layer Height</source>
        <translation>Layer Height</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>Fan Speed</source>
        <translation>Fan Speed</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>Layer Time</source>
        <translation>Layer Time</translation>
    </message>
    <message>
        <source>Flow Rate</source>
        <translation>Flow Rate</translation>
    </message>
    <message>
        <source>Extruder Color</source>
        <translation>Extruder Color</translation>
    </message>
</context>
</TS>
