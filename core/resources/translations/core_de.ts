<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>AbstractDialog</name>
    <message>
        <source>Contact support</source>
        <translation>Support kontaktieren</translation>
    </message>
    <message>
        <source>Installation Error (inst_%1)</source>
        <translation>Fehler bei der Installation (inst_%1)</translation>
    </message>
    <message>
        <source>It might help to restart this installer or your system</source>
        <translation>Ein Neustart des Systems oder Installers könnte helfen</translation>
    </message>
    <message>
        <source>Please describe your problem here. Don't forget to add your customer number:&#xd;
&#xd;
</source>
        <translation>Bitte beschreibe das Problem hier und füge deine Kundennummer ein (sofern vorhanden):

</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Nochmal versuchen</translation>
    </message>
</context>
<context>
    <name>InstallDialog</name>
    <message>
        <source>A new version &lt;b&gt;%1&lt;/b&gt; of &lt;b&gt;%2&lt;/b&gt; is available.</source>
        <translation>Eine neue Version &lt;b&gt;%1&lt;/b&gt; von &lt;b&gt;%2&lt;/b&gt; ist verfügbar.</translation>
    </message>
    <message>
        <source>A new version of this installer is available.&lt;br/&gt;&lt;a href='#update'&gt;Click here to download.&lt;/a&gt;</source>
        <translation>Eine neue Version dieses Installers ist verfügbar.&lt;br/&gt;&lt;a href='#update'&gt;Jetzt herunterladen.&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Download and Install Update</source>
        <translation>Update laden und installieren</translation>
    </message>
    <message>
        <source>Download complete</source>
        <translation>Download abgeschlossen</translation>
    </message>
    <message>
        <source>Download complete. Would you like to start the new installer?</source>
        <translation>Soll der neue Installer jetzt gestartet werden?</translation>
    </message>
    <message>
        <source>Downloading new installer (%1 of %2 complete)</source>
        <translation>Lade neuen Installer (%1 von %2 geladen)</translation>
    </message>
    <message>
        <source>Executables (*.%1)</source>
        <translation>Ausführbare Dateien (*.%1)</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Installation is complete. You may close this window now.</source>
        <translation>Installation erfolgreich abgeschlossen.&lt;br/&gt;Du kannst das Fenster nun schließen.</translation>
    </message>
    <message>
        <source>Save new installer</source>
        <translation>Neuen Installer speichern</translation>
    </message>
    <message>
        <source>You're currently using version %1.</source>
        <translation>Du benutzt aktuell Version %1.</translation>
    </message>
</context>
<context>
    <name>InstallerManager</name>
    <message>
        <source>Another installer is running. Please wait until it has finished, then try again.</source>
        <translation>Ein anderes Installationsprogramm läuft gerade. Bitte warte, bis es beendet ist, und versuche es dann erneut.</translation>
    </message>
    <message>
        <source>Cannot download installation files.&lt;br/&gt;HTTP status %1.</source>
        <translation>Installations-Dateien können nicht geladen werden.&lt;br&gt;HTTP-Status %1.</translation>
    </message>
    <message>
        <source>Cannot extract installer data.</source>
        <translation>Installations-Dateien können nicht entpackt werden.</translation>
    </message>
    <message>
        <source>Cannot install into the folder %1: it belongs to another user, or other users can change it.&lt;br/&gt;Remove the folder or make it your own, then start the installer again.</source>
        <translation>In den Ordner %1 kann nicht installiert werden: Er gehört einem anderen Benutzer, oder andere Benutzer können ihn ändern.&lt;br/&gt;Entferne den Ordner oder mach ihn zu deinem eigenen und starte das Installationsprogramm dann erneut.</translation>
    </message>
    <message>
        <source>Cannot open file.</source>
        <translation>Datei kann nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Cannot write to disk.</source>
        <translation>Festplatte kann nicht beschrieben werden.</translation>
    </message>
    <message>
        <source>Creating folder %1</source>
        <translation>Erstelle Ordner '%1'</translation>
    </message>
    <message>
        <source>Creating shortcut %1</source>
        <translation>Erstelle Verknüpfung '%1'</translation>
    </message>
    <message>
        <source>Downloading files (%1 of %2 complete)</source>
        <translation>Lade Dateien (%1 von %2 geladen)</translation>
    </message>
    <message>
        <source>Extracting file %1</source>
        <translation>Entpacke Datei '%1'</translation>
    </message>
    <message>
        <source>File verification failed.</source>
        <translation>Datei-Verifizierung fehlgeschlagen.</translation>
    </message>
    <message>
        <source>GZIP compression isn't supported yet</source>
        <translation>GZIP-Kompression wird noch nicht unterstützt</translation>
    </message>
    <message>
        <source>Invalid compression format</source>
        <translation>Ungültiges Kompressions-Format</translation>
    </message>
    <message>
        <source>No install information was found.</source>
        <translation>Keine Installations-Informationen gefunden.</translation>
    </message>
    <message>
        <source>No installed version found to remove.</source>
        <translation>Keine installierte Version zum Entfernen gefunden.</translation>
    </message>
    <message>
        <source>No suitable file was found for your system.</source>
        <translation>Es wurde keine passende Installations-Datei für dein System gefunden.</translation>
    </message>
    <message>
        <source>No uninstall information found.</source>
        <translation>Keine Informationen zum Entfernen der Dateien gefunden.</translation>
    </message>
    <message>
        <source>Removing '%1'</source>
        <translation>Entferne '%1'</translation>
    </message>
    <message>
        <source>Removing folder %1</source>
        <translation>Entferne Ordner '%1'</translation>
    </message>
    <message>
        <source>Removing old version(s)</source>
        <translation>Entferne alte Version(en)</translation>
    </message>
    <message>
        <source>Removing shortcut %1</source>
        <translation>Entferne Verknüpfung '%1'</translation>
    </message>
    <message>
        <source>Version %1 could not be removed completely: '%2' could not be deleted (%3). Remove it again once this is fixed.</source>
        <translation>Version %1 konnte nicht vollständig entfernt werden: '%2' konnte nicht gelöscht werden (%3). Entferne sie erneut, sobald das behoben ist.</translation>
    </message>
    <message>
        <source>Version %1 cannot be installed: its uninstall information would be larger than %2 MiB, too large to be read back to remove it again.</source>
        <translation>Version %1 kann nicht installiert werden: Die Deinstallationsinformationen dieser Version wären größer als %2 MiB und damit zu groß, um sie zum Entfernen wieder einzulesen.</translation>
    </message>
    <message>
        <source>The uninstall information %1 cannot be read (%2). Nothing was removed.</source>
        <translation>Die Deinstallationsinformationen %1 können nicht gelesen werden (%2). Es wurde nichts entfernt.</translation>
    </message>
    <message>
        <source>larger than %1 MiB</source>
        <translation>größer als %1 MiB</translation>
    </message>
    <message>
        <source>access denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>in use</source>
        <translation>wird verwendet</translation>
    </message>
    <message>
        <source>not permitted</source>
        <translation>nicht erlaubt</translation>
    </message>
    <message>
        <source>read-only file system</source>
        <translation>schreibgeschütztes Dateisystem</translation>
    </message>
    <message>
        <source>its name is not valid text in the system's character encoding</source>
        <translation>sein Name ist in der Zeichenkodierung des Systems kein gültiger Text</translation>
    </message>
    <message>
        <source>Cannot uninstall from the folder %1: it cannot be read (%2).</source>
        <translation>Aus dem Ordner %1 kann nicht deinstalliert werden: Er kann nicht gelesen werden (%2).</translation>
    </message>
    <message>
        <source>Cannot install into the folder %1: it cannot be created or written (%2).&lt;br/&gt;Make sure that you can write there, then try again.</source>
        <translation>In den Ordner %1 kann nicht installiert werden: Er kann nicht angelegt oder beschrieben werden (%2).&lt;br/&gt;Sorge dafür, dass du dort schreiben kannst, und versuche es dann erneut.</translation>
    </message>
    <message>
        <source>a file is in the way</source>
        <translation>eine Datei ist im Weg</translation>
    </message>
    <message>
        <source>Version %1 was removed, but '%2' appeared again in its place. A program of this version may still be running: close it, then delete the folder %3.</source>
        <translation>Version %1 wurde entfernt, aber '%2' ist an ihrer Stelle wieder aufgetaucht. Vielleicht läuft noch ein Programm dieser Version: Schließe es und lösche dann den Ordner %3.</translation>
    </message>
    <message>
        <source>a symbolic link</source>
        <translation>eine symbolische Verknüpfung</translation>
    </message>
    <message>
        <source>a FIFO (named pipe)</source>
        <translation>ein FIFO (eine benannte Pipe)</translation>
    </message>
    <message>
        <source>a socket</source>
        <translation>ein Socket</translation>
    </message>
    <message>
        <source>a device</source>
        <translation>ein Gerät</translation>
    </message>
    <message>
        <source>a file</source>
        <translation>eine Datei</translation>
    </message>
    <message>
        <source>Cannot install into the folder %1: %2 stands where the folder belongs.&lt;br/&gt;Move it elsewhere, then try again.</source>
        <translation>In den Ordner %1 kann nicht installiert werden: An seiner Stelle steht %2.&lt;br/&gt;Verschiebe das, was dort steht, an einen anderen Ort und versuche es dann erneut.</translation>
    </message>
    <message>
        <source>Cannot install version %1 again: an interrupted installation of it could not be finished.</source>
        <translation>Version %1 kann nicht erneut installiert werden: Eine unterbrochene Installation dieser Version konnte nicht abgeschlossen werden.</translation>
    </message>
    <message>
        <source>Cannot install version %1 again: the folder %2 holds files that are not part of it, where the new version has a file.&lt;br/&gt;Move those files elsewhere, then try again.</source>
        <translation>Version %1 kann nicht erneut installiert werden: Der Ordner %2 enthält Dateien, die nicht zu ihr gehören, und die neue Version hat an seiner Stelle eine Datei.&lt;br/&gt;Verschiebe diese Dateien an einen anderen Ort und versuche es dann erneut.</translation>
    </message>
    <message>
        <source>Cannot install version %1 again: %2 cannot be moved (%3).&lt;br/&gt;Make sure that you can change it, then try again.</source>
        <translation>Version %1 kann nicht erneut installiert werden: %2 kann nicht verschoben werden (%3).&lt;br/&gt;Stelle sicher, dass du es ändern kannst, und versuche es dann erneut.</translation>
    </message>
    <message>
        <source>Cannot install version %1 again: %2 cannot be read (%3).</source>
        <translation>Version %1 kann nicht erneut installiert werden: %2 kann nicht gelesen werden (%3).</translation>
    </message>
</context>
<context>
    <name>UninstallDialog</name>
    <message>
        <source>Are you sure you want to delete %1 and all of its components?</source>
        <translation>Willst du %1 und alle seine Komponenten wirklich löschen?</translation>
    </message>
    <message>
        <source>Finished.&lt;br/&gt;You may close this window now.</source>
        <translation>Fertig!&lt;br/&gt;Du kannst das Fenster nun schließen.</translation>
    </message>
</context>
</TS>
