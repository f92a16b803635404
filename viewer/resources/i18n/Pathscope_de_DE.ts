<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Kyt::EstimatePanel</name>
    <message>
        <source>The file does not give its filament diameter</source>
        <translation>Die Datei nennt den Durchmesser ihres Filaments nicht</translation>
    </message>
    <message>
        <source>Estimate</source>
        <translation>Schätzung</translation>
    </message>
    <message>
        <source>Extruder</source>
        <translation>Extruder</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodeErrorCheckWidget</name>
    <message>
        <source>Examine</source>
        <translation>Prüfen</translation>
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
        <translation>der Auftrag wird beim Entpacken größer als %1 MB, mehr als das %2-Fache seiner eigenen Größe</translation>
    </message>
    <message>
        <source>the system&apos;s tar program was not found</source>
        <translation>das tar-Programm des Systems wurde nicht gefunden</translation>
    </message>
    <message>
        <source>the job or the cache folder does not exist</source>
        <translation>der Auftrag oder der Cache-Ordner existiert nicht</translation>
    </message>
    <message>
        <source>the file is not a packed job</source>
        <translation>die Datei ist kein gepackter Auftrag</translation>
    </message>
    <message>
        <source>the job unpacks to more than %1 MB</source>
        <translation>der Auftrag wird beim Entpacken größer als %1 MB</translation>
    </message>
    <message>
        <source>the job holds more than %1 files</source>
        <translation>der Auftrag enthält mehr als %1 Dateien</translation>
    </message>
    <message>
        <source>the cache folder cannot be written</source>
        <translation>in den Cache-Ordner kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>there is not enough free space in the cache folder</source>
        <translation>im Cache-Ordner ist nicht genug Speicherplatz frei</translation>
    </message>
    <message>
        <source>the job holds no single %1 and %2</source>
        <translation>der Auftrag enthält nicht genau eine %1 und eine %2</translation>
    </message>
    <message>
        <source>the job&apos;s %1 or %2 is a link or a special file</source>
        <translation>%1 oder %2 des Auftrags ist eine Verknüpfung oder eine Spezialdatei</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>Please select a G-Code file or a ZPK file.</source>
        <translation>Bitte wählen Sie eine G-Code-Datei oder eine ZPK-Datei.</translation>
    </message>
</context>
<context>
    <name>Kyt::ProgressDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>Kyt::SimulationWidget</name>
    <message>
        <source>%1 does not give its filament diameter: line widths and flows are shown for %2 mm filament</source>
        <translation>%1 nennt den Durchmesser seines Filaments nicht: Linienbreiten und Flussraten gelten für %2-mm-Filament</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>Wird geladen</translation>
    </message>
    <message>
        <source>Please select a G-Code or ZPK file</source>
        <translation>Bitte wählen Sie eine G-Code- oder ZPK-Datei</translation>
    </message>
    <message>
        <source>.gcode or .zpk file</source>
        <translation>.gcode- oder .zpk-Datei</translation>
    </message>
    <message>
        <source>Select G-Code or ZPK File</source>
        <translation>G-Code- oder ZPK-Datei auswählen</translation>
    </message>
    <message>
        <source>Gcode file (*.gcode *.zpk);;All file (*)</source>
        <translation>G-Code-Datei (*.gcode *.zpk);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Failed to load G-code file</source>
        <translation>G-Code-Datei konnte nicht geladen werden</translation>
    </message>
    <message>
        <source>%1 holds no moves</source>
        <translation>%1 enthält keine Bewegungen</translation>
    </message>
    <message>
        <source>%1 holds no moves: it is not UTF-8 text</source>
        <translation>%1 enthält keine Bewegungen: die Datei ist kein UTF-8-Text</translation>
    </message>
    <message>
        <source>%1 was not opened: another file is still loading</source>
        <translation>%1 wurde nicht geöffnet: eine andere Datei wird noch geladen</translation>
    </message>
    <message>
        <source>Failed to unzip zpk file to cache folder</source>
        <translation>ZPK-Datei konnte nicht in den Cache-Ordner entpackt werden</translation>
    </message>
    <message>
        <source>the job is larger than %1 MB</source>
        <translation>der Auftrag ist größer als %1 MB</translation>
    </message>
    <message>
        <source>Failed to copy zpk file to cache folder</source>
        <translation>ZPK-Datei konnte nicht in den Cache-Ordner kopiert werden</translation>
    </message>
    <message>
        <source>LineWidth</source>
        <translation>Linienbreite</translation>
    </message>
    <message>
        <source>LayerHeight</source>
        <translation>Schichthöhe</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <source>FanSpeed</source>
        <translation>Lüfterdrehzahl</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>LayerTime</source>
        <translation>Schichtzeit</translation>
    </message>
    <message>
        <source>FlowRate</source>
        <translation>Durchfluss</translation>
    </message>
</context>
<context>
    <name>Kyt::TitleBar</name>
    <message>
        <source>VELMORA G-Code Viewer</source>
        <translation>VELMORA G-Code-Betrachter</translation>
    </message>
    <message>
        <source>Switch G-Code</source>
        <translation>G-Code wechseln</translation>
    </message>
    <message>
        <source>View G-Code</source>
        <translation>G-Code anzeigen</translation>
    </message>
</context>
<context>
    <name>Kyt::VerticalAnimationBar</name>
    <message>
        <source>Single Layer</source>
        <translation>Einzelne Schicht</translation>
    </message>
    <message>
        <source>Multi Layer</source>
        <translation>Mehrere Schichten</translation>
    </message>
</context>
<context>
    <name>Kyt::VisibleControlWidget</name>
    <message>
        <source>Visibility Control</source>
        <translation>Sichtbarkeit</translation>
    </message>
    <message>
        <source>Banded</source>
        <translation>Abgestuft</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>Outer Wall</source>
        <translation>Außenwand</translation>
    </message>
    <message>
        <source>Inner Wall</source>
        <translation>Innenwand</translation>
    </message>
    <message>
        <source>Infill</source>
        <translation>Füllung</translation>
    </message>
    <message>
        <source>Skin</source>
        <translation>Außenhaut</translation>
    </message>
    <message>
        <source>Bridge</source>
        <translation>Brücke</translation>
    </message>
    <message>
        <source>Substructure</source>
        <translation>Unterbau</translation>
    </message>
    <message>
        <source>Support Interface</source>
        <translation>Stützschnittstelle</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Stützstruktur</translation>
    </message>
    <message>
        <source>Skirt/Brim</source>
        <translation>Skirt/Rand</translation>
    </message>
    <message>
        <source>Raft</source>
        <translation>Raft</translation>
    </message>
    <message>
        <source>Prime Tower</source>
        <translation>Reinigungsturm</translation>
    </message>
    <message>
        <source>Option</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Travel</source>
        <translation>Leerfahrt</translation>
    </message>
    <message>
        <source>Wipe</source>
        <translation>Abwischen</translation>
    </message>
    <message>
        <source>Starts</source>
        <translation>Startpunkte</translation>
    </message>
    <message>
        <source>Retraction</source>
        <translation>Rückzug</translation>
    </message>
    <message>
        <source>Un-Retraction</source>
        <translation>Rückzug aufheben</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Line Type</source>
        <translation>Linientyp</translation>
    </message>
    <message>
        <source>Line Width</source>
        <translation>Linienbreite</translation>
    </message>
    <message>
        <source>Layer Height</source>
        <translation>Schichthöhe</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <source>Fan Speed</source>
        <translation>Lüfterdrehzahl</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>Layer Time</source>
        <translation>Schichtzeit</translation>
    </message>
    <message>
        <source>Flow Rate</source>
        <translation>Durchfluss</translation>
    </message>
    <message>
        <source>Extruder Color</source>
        <translation>Extruderfarbe</translation>
    </message>
</context>
</TS>
