<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Kyt::CheckingWidget</name>
    <message>
        <source>Not all of the release notes are shown here; the Release notes link has all of them.</source>
        <translation>Nicht alle Versionshinweise werden hier angezeigt; der Link zu den Versionshinweisen enthält alle.</translation>
    </message>
    <message>
        <source>Newest Version</source>
        <translation>Neueste Version</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>Wird geprüft...</translation>
    </message>
    <message>
        <source>This version is already the latest.</source>
        <translation>Diese Version ist bereits die neueste.</translation>
    </message>
    <message>
        <source>Failed to check for updates.</source>
        <translation>Die Suche nach Updates ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The update server did not publish a checksum for this version's setup program, so it cannot be installed safely from here. Please get it from the VELMORA LUX website.</source>
        <translation>Der Update-Server hat keine Prüfsumme für das Setup-Programm dieser Version veröffentlicht, daher kann sie hier nicht sicher installiert werden. Bitte laden Sie sie von der VELMORA LUX-Website herunter.</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Aktuelle Version</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Jetzt aktualisieren</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Skip this version</source>
        <translation>Diese Version überspringen</translation>
    </message>
    <message>
        <source>New Features</source>
        <translation>Neue Funktionen</translation>
    </message>
</context>
<context>
    <name>Kyt::DownloadingWidget</name>
    <message>
        <source>Updating</source>
        <translation>Aktualisierung</translation>
    </message>
    <message>
        <source>Downloading The New Version</source>
        <translation>Die neue Version wird heruntergeladen</translation>
    </message>
    <message>
        <source>Before updating, please close VELMORA LUX. If you are still reminded that the program is running, please wait for a while or restart your computer to try again.</source>
        <translation>Bitte schließen Sie VELMORA LUX vor dem Aktualisieren. Wird weiterhin gemeldet, dass das Programm läuft, warten Sie eine Weile oder starten Sie den Computer neu und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Downloading... </source>
        <translation>Wird heruntergeladen... </translation>
    </message>
    <message>
        <source>Failed to download... </source>
        <translation>Download fehlgeschlagen... </translation>
    </message>
</context>
<context>
    <name>Kyt::StepPage</name>
    <message>
        <source>Updating</source>
        <translation>Aktualisierung</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Wiederholen</translation>
    </message>
</context>
<context>
    <name>Kyt::UninstallingWidget</name>
    <message>
        <source>Uninstalling The Old Version</source>
        <translation>Die alte Version wird deinstalliert</translation>
    </message>
    <message>
        <source>Uninstalling...</source>
        <translation>Wird deinstalliert...</translation>
    </message>
    <message>
        <source>Failed to Uninstall</source>
        <translation>Deinstallation fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>Kyt::InstallingWidget</name>
    <message>
        <source>Installing The New Version</source>
        <translation>Die neue Version wird installiert</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Wird installiert...</translation>
    </message>
    <message>
        <source>Failed to Install</source>
        <translation>Installation fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>VELMORA LUX Management Tools</source>
        <translation>VELMORA LUX Verwaltungswerkzeuge</translation>
    </message>
</context>
</TS>
