<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>Kyt::CheckingWidget</name>
    <message>
        <source>Not all of the release notes are shown here; the Release notes link has all of them.</source>
        <translation>Les notes de version ne sont pas toutes affichées ici ; le lien vers les notes de version les contient toutes.</translation>
    </message>
    <message>
        <source>Newest Version</source>
        <translation>Dernière version</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>Vérification...</translation>
    </message>
    <message>
        <source>This version is already the latest.</source>
        <translation>Cette version est déjà la plus récente.</translation>
    </message>
    <message>
        <source>Failed to check for updates.</source>
        <translation>La recherche de mises à jour a échoué.</translation>
    </message>
    <message>
        <source>The update server did not publish a checksum for this version's setup program, so it cannot be installed safely from here. Please get it from the VELMORA LUX website.</source>
        <translation>Le serveur de mise à jour n'a publié aucune somme de contrôle pour le programme d'installation de cette version ; elle ne peut donc pas être installée ici en toute sécurité. Veuillez la télécharger sur le site web de VELMORA LUX.</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>Version actuelle</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>Mettre à jour</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Réessayer</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Skip this version</source>
        <translation>Ignorer cette version</translation>
    </message>
    <message>
        <source>New Features</source>
        <translation>Nouveautés</translation>
    </message>
</context>
<context>
    <name>Kyt::DownloadingWidget</name>
    <message>
        <source>Updating</source>
        <translation>Mise à jour</translation>
    </message>
    <message>
        <source>Downloading The New Version</source>
        <translation>Téléchargement de la nouvelle version</translation>
    </message>
    <message>
        <source>Before updating, please close VELMORA LUX. If you are still reminded that the program is running, please wait for a while or restart your computer to try again.</source>
        <translation>Avant la mise à jour, veuillez fermer VELMORA LUX. S'il est encore indiqué que le programme est en cours d'exécution, patientez un moment ou redémarrez l'ordinateur puis réessayez.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Réessayer</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mettre à jour</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Downloading... </source>
        <translation>Téléchargement... </translation>
    </message>
    <message>
        <source>Failed to download... </source>
        <translation>Échec du téléchargement... </translation>
    </message>
</context>
<context>
    <name>Kyt::StepPage</name>
    <message>
        <source>Updating</source>
        <translation>Mise à jour</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Réessayer</translation>
    </message>
</context>
<context>
    <name>Kyt::UninstallingWidget</name>
    <message>
        <source>Uninstalling The Old Version</source>
        <translation>Désinstallation de l'ancienne version</translation>
    </message>
    <message>
        <source>Uninstalling...</source>
        <translation>Désinstallation...</translation>
    </message>
    <message>
        <source>Failed to Uninstall</source>
        <translation>Échec de la désinstallation</translation>
    </message>
</context>
<context>
    <name>Kyt::InstallingWidget</name>
    <message>
        <source>Installing The New Version</source>
        <translation>Installation de la nouvelle version</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Installation...</translation>
    </message>
    <message>
        <source>Failed to Install</source>
        <translation>Échec de l'installation</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>VELMORA LUX Management Tools</source>
        <translation>Outils de gestion VELMORA LUX</translation>
    </message>
</context>
</TS>
