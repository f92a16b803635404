<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>Kyt::EstimatePanel</name>
    <message>
        <source>The file does not give its filament diameter</source>
        <translation>Le fichier n'indique pas le diamètre de son filament</translation>
    </message>
    <message>
        <source>Estimate</source>
        <translation>Estimation</translation>
    </message>
    <message>
        <source>Extruder</source>
        <translation>Extrudeur</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Inconnu</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodeErrorCheckWidget</name>
    <message>
        <source>Examine</source>
        <translation>Examiner</translation>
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
        <translation>la tâche décompressée dépasse %1 Mo, plus de %2 fois sa propre taille</translation>
    </message>
    <message>
        <source>the system&apos;s tar program was not found</source>
        <translation>le programme tar du système est introuvable</translation>
    </message>
    <message>
        <source>the job or the cache folder does not exist</source>
        <translation>la tâche ou le dossier de cache n&apos;existe pas</translation>
    </message>
    <message>
        <source>the file is not a packed job</source>
        <translation>le fichier n&apos;est pas une tâche empaquetée</translation>
    </message>
    <message>
        <source>the job unpacks to more than %1 MB</source>
        <translation>la tâche décompressée dépasse %1 Mo</translation>
    </message>
    <message>
        <source>the job holds more than %1 files</source>
        <translation>la tâche contient plus de %1 fichiers</translation>
    </message>
    <message>
        <source>the cache folder cannot be written</source>
        <translation>impossible d&apos;écrire dans le dossier de cache</translation>
    </message>
    <message>
        <source>there is not enough free space in the cache folder</source>
        <translation>l&apos;espace libre du dossier de cache est insuffisant</translation>
    </message>
    <message>
        <source>the job holds no single %1 and %2</source>
        <translation>la tâche ne contient pas exactement un %1 et un %2</translation>
    </message>
    <message>
        <source>the job&apos;s %1 or %2 is a link or a special file</source>
        <translation>%1 ou %2 de la tâche est un lien ou un fichier spécial</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>Please select a G-Code file or a ZPK file.</source>
        <translation>Veuillez sélectionner un fichier G-Code ou un fichier ZPK.</translation>
    </message>
</context>
<context>
    <name>Kyt::ProgressDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>Kyt::SimulationWidget</name>
    <message>
        <source>%1 does not give its filament diameter: line widths and flows are shown for %2 mm filament</source>
        <translation>%1 n'indique pas le diamètre de son filament : les largeurs de ligne et les débits sont affichés pour un filament de %2 mm</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>Chargement</translation>
    </message>
    <message>
        <source>Please select a G-Code or ZPK file</source>
        <translation>Veuillez sélectionner un fichier G-Code ou ZPK</translation>
    </message>
    <message>
        <source>.gcode or .zpk file</source>
        <translation>fichier .gcode ou .zpk</translation>
    </message>
    <message>
        <source>Select G-Code or ZPK File</source>
        <translation>Sélectionner un fichier G-Code ou ZPK</translation>
    </message>
    <message>
        <source>Gcode file (*.gcode *.zpk);;All file (*)</source>
        <translation>Fichier G-Code (*.gcode *.zpk);;Tous les fichiers (*)</translation>
    </message>
    <message>
        <source>Failed to load G-code file</source>
        <translation>Échec du chargement du fichier G-Code</translation>
    </message>
    <message>
        <source>%1 holds no moves</source>
        <translation>%1 ne contient aucun déplacement</translation>
    </message>
    <message>
        <source>%1 holds no moves: it is not UTF-8 text</source>
        <translation>%1 ne contient aucun déplacement : ce n&apos;est pas du texte UTF-8</translation>
    </message>
    <message>
        <source>%1 was not opened: another file is still loading</source>
        <translation>%1 n&apos;a pas été ouvert : un autre fichier est encore en cours de chargement</translation>
    </message>
    <message>
        <source>Failed to unzip zpk file to cache folder</source>
        <translation>Impossible de décompresser le fichier zpk dans le dossier de cache</translation>
    </message>
    <message>
        <source>the job is larger than %1 MB</source>
        <translation>la tâche dépasse %1 Mo</translation>
    </message>
    <message>
        <source>Failed to copy zpk file to cache folder</source>
        <translation>Impossible de copier le fichier zpk dans le dossier de cache</translation>
    </message>
    <message>
        <source>LineWidth</source>
        <translation>Largeur de ligne</translation>
    </message>
    <message>
        <source>LayerHeight</source>
        <translation>Hauteur de couche</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Vitesse</translation>
    </message>
    <message>
        <source>FanSpeed</source>
        <translation>Vitesse du ventilateur</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Température</translation>
    </message>
    <message>
        <source>LayerTime</source>
        <translation>Temps de couche</translation>
    </message>
    <message>
        <source>FlowRate</source>
        <translation>Débit</translation>
    </message>
</context>
<context>
    <name>Kyt::TitleBar</name>
    <message>
        <source>VELMORA G-Code Viewer</source>
        <translation>Visionneuse G-Code VELMORA</translation>
    </message>
    <message>
        <source>Switch G-Code</source>
        <translation>Changer de G-Code</translation>
    </message>
    <message>
        <source>View G-Code</source>
        <translation>Afficher le G-Code</translation>
    </message>
</context>
<context>
    <name>Kyt::VerticalAnimationBar</name>
    <message>
        <source>Single Layer</source>
        <translation>Couche unique</translation>
    </message>
    <message>
        <source>Multi Layer</source>
        <translation>Plusieurs couches</translation>
    </message>
</context>
<context>
    <name>Kyt::VisibleControlWidget</name>
    <message>
        <source>Visibility Control</source>
        <translation>Contrôle de visibilité</translation>
    </message>
    <message>
        <source>Banded</source>
        <translation>Par paliers</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modèle</translation>
    </message>
    <message>
        <source>Outer Wall</source>
        <translation>Paroi externe</translation>
    </message>
    <message>
        <source>Inner Wall</source>
        <translation>Paroi interne</translation>
    </message>
    <message>
        <source>Infill</source>
        <translation>Remplissage</translation>
    </message>
    <message>
        <source>Skin</source>
        <translation>Surface</translation>
    </message>
    <message>
        <source>Bridge</source>
        <translation>Pont</translation>
    </message>
    <message>
        <source>Substructure</source>
        <translation>Sous-structure</translation>
    </message>
    <message>
        <source>Support Interface</source>
        <translation>Interface de support</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Skirt/Brim</source>
        <translation>Jupe/Bordure</translation>
    </message>
    <message>
        <source>Raft</source>
        <translation>Radeau</translation>
    </message>
    <message>
        <source>Prime Tower</source>
        <translation>Tour de purge</translation>
    </message>
    <message>
        <source>Option</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Travel</source>
        <translation>Déplacement</translation>
    </message>
    <message>
        <source>Wipe</source>
        <translation>Essuyage</translation>
    </message>
    <message>
        <source>Starts</source>
        <translation>Départs</translation>
    </message>
    <message>
        <source>Retraction</source>
        <translation>Rétraction</translation>
    </message>
    <message>
        <source>Un-Retraction</source>
        <translation>Dé-rétraction</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Line Type</source>
        <translation>Type de ligne</translation>
    </message>
    <message>
        <source>Line Width</source>
        <translation>Largeur de ligne</translation>
    </message>
    <message>
        <source>Layer Height</source>
        <translation>Hauteur de couche</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Vitesse</translation>
    </message>
    <message>
        <source>Fan Speed</source>
        <translation>Vitesse du ventilateur</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Température</translation>
    </message>
    <message>
        <source>Layer Time</source>
        <translation>Temps de couche</translation>
    </message>
    <message>
        <source>Flow Rate</source>
        <translation>Débit</translation>
    </message>
    <message>
        <source>Extruder Color</source>
        <translation>Couleur d&apos;extrudeur</translation>
    </message>
</context>
</TS>
