/*
 * Checks Model::Instructions, which reads a setup document for a base folder and derives from it
 * the app version and version folder, path-variable resolution, the executable name, the installer
 * and product files for this machine, the rule, folder and shortcut lists, and the smaller
 * document kept for uninstalling. The anonymous-namespace helpers read the shared setup.json,
 * prepare table documents and turn lists into comparable strings. initTestCase skips everything on
 * machines that are not 64-bit and requires the C locale. The tests cover a realistic document,
 * its round trip through package.json, substitution, executable naming, version and validity,
 * install texts, malformed documents and a default-built object.
 */
#include "model/instructions.h"
#include "support/testisolation.h"
#include "utils/ioutils.h"
#include "utils/platformutils.h"
#include "utils/utils.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using Model::Instructions;

namespace {

// Both helpers return the running machine's locations, which are the values expected for
// %PATH_DESKTOP% and %PATH_DOWNLOADS%.
QString desktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// initTestCase checks that this is not empty before any test depends on it.
QJsonObject realisticSetupJson()
{
    return Utils::readJsonObjectFromFile(
        QStringLiteral(INSTALLER_TESTS_DATA_DIR "/setupjson/setup.json"));
}

// Documents in the tables name a complete product file by "@sha" in place of its digest.
QJsonObject parse(const QString &text)
{
    // Each "@sha" becomes 128 'a' characters, a well-formed hex text as long as a SHA-512 digest,
    // so the product file has a complete digest.
    QString json = text;
    json.replace(QLatin1String("@sha"), QString(QLatin1Char('a')).repeated(128));
    // Invalid JSON gives an empty object, so the test methods verify that the result is not empty
    // to catch a broken table row.
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

QString exeNameOf(const Instructions &instructions)
{
    // The executable name is read back through the uninstall document's "exe_name".
    return instructions.toUninstallJson().value(QLatin1String("exe_name")).toString();
}

QStringList shortcutNames(const Instructions &instructions)
{
    QStringList names;
    for (const Model::Shortcut &shortcut : instructions.shortcuts())
        names << shortcut.resolvedName();
    return names;
}

QStringList folderPaths(const Instructions &instructions)
{
    QStringList paths;
    for (const Model::Folder &folder : instructions.folders())
        paths << folder.folderFilePath();
    return paths;
}

} // namespace

class TestInstructions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void realisticSetupJsonOnThisMachine();
    void uninstallJsonOfAnInstallationReadsBackForUninstallation();
    void pathVariables_data();
    void pathVariables();
    void executableName_data();
    void executableName();
    void versionAndValidity_data();
    void versionAndValidity();
    void installTextFallsBackToEnglish_data();
    void installTextFallsBackToEnglish();
    void documentsOfTheWrongShape_data();
    void documentsOfTheWrongShape();
    void defaultInstructionsAreValidForNoMode();
};

void TestInstructions::initTestCase()
{
    // The documents below describe a 64-bit Linux machine like the ones the product ships for.
    if (Platform::Utils::systemBits() != 64)
        QSKIP("These documents choose files for a 64-bit machine");
    // Under the C locale no "de" entry is chosen, so the English install text is expected.
    QCOMPARE(QLocale::system().name(), QStringLiteral("C"));
    QVERIFY(!realisticSetupJson().isEmpty());
}

void TestInstructions::realisticSetupJsonOnThisMachine()
{
    const QJsonObject json = realisticSetupJson();
    // The base folder is never created here; every check compares paths as text.
    const QString base = QStringLiteral("/home/user/.local/share/Marrowgleam");
    const QString app = base + QStringLiteral("/3.4.2");
    const Instructions instructions(base, json);

    // The complete document is valid for all three modes.
    QVERIFY(instructions.isValid(Installer::Install));
    QVERIFY(instructions.isValid(Installer::Update));
    QVERIFY(instructions.isValid(Installer::Uninstall));
    // Install texts are shown as written; path variables resolve only in paths and programs.
    QCOMPARE(instructions.installText(),
             QStringLiteral(
                 "Marrowgleam 3.4 is ready.<br>Your <b>projects</b> stay in %PATH_DOWNLOADS%."));

    // The first file meant for this machine wins; Windows, macOS and 32-bit builds are passed over.
    const Model::RemoteFile installer = instructions.suitableInstallerFile();
    QVERIFY(!installer.isNull());
    QVERIFY(installer.url().endsWith(QLatin1String("/Marrowgleam_installer.run")));
    QCOMPARE(installer.version().toString(), QStringLiteral("1.1.0"));
    // The product file is chosen the same way as the installer file: the first entry meant for
    // this machine.
    const Model::RemoteFile product = instructions.suitableProductFile();
    QVERIFY(!product.isNull());
    QCOMPARE(product.fileName(), QStringLiteral("Marrowgleam 3.4.2 linux-x86_64.zip"));
    // sha512() holds the decoded digest, which is 64 bytes for SHA-512.
    QCOMPARE(product.sha512().size(), 64);
    QCOMPARE(product.sha512().toHex().left(8), QByteArray("d038eb6f"));

    // The product file's version replaces "app_version" and names the version folder.
    QCOMPARE(instructions.appVersion().toString(), QStringLiteral("3.4.2"));
    QCOMPARE(instructions.appFolderPath(), app);
    // The auto start resolves to the script inside the version folder.
    QCOMPARE(instructions.autoStart(), app + QStringLiteral("/marrowgleam.sh"));
    QCOMPARE(exeNameOf(instructions), QStringLiteral("marrowgleam.sh"));

    const QList<Model::ElevationCondition> conditions = instructions.elevationConditions();
    // The first condition sits under the version folder through %PATH_APP%; the second is a fixed
    // path split at its last slash.
    QCOMPARE(conditions.size(), 2);
    QCOMPARE(conditions.at(0).pathPatterns(),
             (QVector<QPair<QString, QString>> { { app + QStringLiteral("/lib"), "*.so" } }));
    QCOMPARE(conditions.at(1).pathPatterns(),
             (QVector<QPair<QString, QString>> { { "/opt/marrowgleam/bin", "marrowgleam-*" } }));

    const QList<Model::Action> closeRules = instructions.autoClose();
    QCOMPARE(closeRules.size(), 2);
    QCOMPARE(closeRules.at(0).type(), Model::Action::AutoCloseRule);
    // pattern() finds the rule's patterns under the lower-case key constants.
    QCOMPARE(closeRules.at(0).pattern(Model::Action::NamePattern), QStringLiteral("marrowgleam*"));
    QCOMPARE(closeRules.at(0).pattern(Model::Action::ExePattern), QStringLiteral("/Marrowgleam/"));
    QCOMPARE(closeRules.at(1).pattern(Model::Action::NamePattern), QStringLiteral("mg-render-*"));
    // The log text keeps the item's own key spelling "Name" and its extra "note", while
    // pattern(NamePattern) above still found the name.
    QCOMPARE(closeRules.at(1).toString(),
             QStringLiteral(
                 R"({"patterns":{"Name":"mg-render-*","note":"helpers of versions before 3.0"}})"));

    // Uninstall rules keep their texts as written: no path variables, "~" only when run.
    const QList<Model::Action> uninstallRules = instructions.uninstalls();
    QCOMPARE(uninstallRules.size(), 2);
    QCOMPARE(uninstallRules.at(0).type(), Model::Action::UninstallRule);
    // The "path" key has no constant, so the literal is used.
    QCOMPARE(uninstallRules.at(0).pattern(QStringLiteral("path")),
             QStringLiteral("~/.local/share/MarrowgleamLegacy*"));
    QCOMPARE(uninstallRules.at(0).pattern(Model::Action::UninstallPattern),
             QStringLiteral("uninstall.sh --quiet --keep-projects"));
    QCOMPARE(uninstallRules.at(1).pattern(QStringLiteral("path")),
             QStringLiteral("%PATH_APP%/../legacy-*"));

    // Folders come back in document order with their parents resolved; the third lies in the
    // version folder.
    QCOMPARE(folderPaths(instructions),
             (QStringList { downloads() + "/Marrowgleam Projects",
                            desktop() + "/Marrowgleam/Exports", app + "/Plugins" }));
    const QList<Model::Folder> folders = instructions.folders();
    // Only the first folder is removable, and it alone reaches the uninstall document below.
    QVERIFY(folders.at(0).isRemoveOnUninstall());
    QVERIFY(!folders.at(1).isRemoveOnUninstall());
    QVERIFY(!folders.at(2).isRemoveOnUninstall());

    const QList<Model::Shortcut> shortcuts = instructions.shortcuts();
    QCOMPARE(shortcutNames(instructions),
             (QStringList { "Marrowgleam", "Marrowgleam Projects", "Marrowgleam Manual" }));
    // Every shortcut in this document is placed on the desktop.
    for (const Model::Shortcut &shortcut : shortcuts)
        QCOMPARE(shortcut.folderPath(), desktop());
    QCOMPARE(shortcuts.at(0).targetFilePath(), app + QStringLiteral("/marrowgleam.sh"));
    QCOMPARE(shortcuts.at(0).iconPath(), app + QStringLiteral("/share/marrowgleam.png"));
    // A shortcut may target a folder that the document also creates.
    QCOMPARE(shortcuts.at(1).targetFilePath(),
             downloads() + QStringLiteral("/Marrowgleam Projects"));
    // A shortcut without an icon gives an empty path.
    QCOMPARE(shortcuts.at(1).iconPath(), QString());
    // The lone percent sign in "100% offline" is not a variable and stays.
    QCOMPARE(shortcuts.at(2).targetFilePath(),
             app + QStringLiteral("/doc/Manual (100% offline).pdf"));

    // The uninstall JSON carries the shortcuts made and the removable folders as written.
    const QJsonArray sourceShortcuts = json.value(QLatin1String("shortcuts")).toArray();
    const QJsonArray sourceFolders = json.value(QLatin1String("folders")).toArray();
    // The expected uninstall document holds exactly the executable, the app name, the resolved
    // version, all three shortcuts as written in setup.json and only the removable folder; no
    // other key from the setup document is kept.
    const QJsonObject expected {
        { "exe_name", "marrowgleam.sh" },
        { "app_name", "Marrowgleam" },
        { "app_version", "3.4.2" },
        { "shortcuts",
          QJsonArray { sourceShortcuts.at(0), sourceShortcuts.at(1), sourceShortcuts.at(2) } },
        { "folders", QJsonArray { sourceFolders.at(0) } },
    };
    QCOMPARE(instructions.toUninstallJson(), expected);
}

void TestInstructions::uninstallJsonOfAnInstallationReadsBackForUninstallation()
{
    // The temporary directory gives the version folder a writable place and is removed when the
    // test ends.
    QTemporaryDir home;
    QVERIFY2(home.isValid(), qPrintable(home.errorString()));
    const QString base = home.filePath(QStringLiteral("Marrowgleam"));
    const Instructions installed(base, realisticSetupJson());
    // The version folder must exist before package.json can be written into it.
    QVERIFY(QDir().mkpath(installed.appFolderPath()));

    // Written as the installation writes it: indented, with the installation uid added.
    QJsonObject uninstallJson = installed.toUninstallJson();
    // The uid is an extra key; the comparison further down shows that it does not appear in the
    // regenerated document.
    uninstallJson.insert(QStringLiteral("uid"), QStringLiteral("inst-7f3a9c"));
    const QString packageJson = installed.appFolderPath() + QStringLiteral("/package.json");
    // QJsonDocument::toJson writes indented text by default.
    QVERIFY(IOUtils::writeByteArrayToFile(QJsonDocument(uninstallJson).toJson(), packageJson));

    const QJsonObject stored = Utils::readJsonObjectFromFile(packageJson);
    // The file must give back exactly what was written before it is read as instructions.
    QCOMPARE(stored, uninstallJson);
    const Instructions removal(base, stored);

    QVERIFY(removal.isValid(Installer::Uninstall));
    // The stored document has no product files, so it is valid only for uninstalling and chooses
    // no product file.
    QVERIFY(!removal.isValid(Installer::Install));
    QVERIFY(removal.suitableProductFile().isNull());
    // The stored "app_version" gives the same version, and so the same version folder, as the
    // installation.
    QCOMPARE(removal.appVersion().toString(), QStringLiteral("3.4.2"));
    QCOMPARE(removal.appFolderPath(), installed.appFolderPath());
    QCOMPARE(removal.appFolderPath(), base + QStringLiteral("/3.4.2"));
    // Reading the stored document and writing it again gives the same uninstall document.
    QCOMPARE(removal.toUninstallJson(), installed.toUninstallJson());

    // The same desktop entries are removed; only the removable folder is remembered.
    QCOMPARE(shortcutNames(removal), shortcutNames(installed));
    // Shortcuts come back in the same order, with the same folders and icons.
    for (int i = 0; i < removal.shortcuts().size(); ++i) {
        QCOMPARE(removal.shortcuts().at(i).folderPath(), installed.shortcuts().at(i).folderPath());
        QCOMPARE(removal.shortcuts().at(i).iconPath(), installed.shortcuts().at(i).iconPath());
    }
    // The stored document names its program by "exe_name", read after the paths, so a target
    // written with "%APP_EXE_NAME%" now ends at the version folder.
    QCOMPARE(removal.shortcuts().at(0).targetFilePath(),
             removal.appFolderPath() + QLatin1Char('/'));
    // Only the removable folder was stored, so it is the only one read back, and it is still
    // marked removable.
    QCOMPARE(folderPaths(removal), QStringList { downloads() + "/Marrowgleam Projects" });
    QVERIFY(removal.folders().at(0).isRemoveOnUninstall());

    // The stored document has no auto start, rules or conditions, so each of these comes back
    // empty.
    QVERIFY(removal.autoStart().isEmpty());
    QVERIFY(removal.autoClose().isEmpty());
    QVERIFY(removal.uninstalls().isEmpty());
    QVERIFY(removal.elevationConditions().isEmpty());
}

// Rows expect path variables to match in any letter case except %APP_EXE_NAME%, which must be in
// capitals. A %...% of letters, digits, dashes and underscores that is not known rejects the whole
// value, and percent signs around anything else stay literal. Tilde, environment variables and
// wildcards are never expanded.
void TestInstructions::pathVariables_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<QString>("expected");

    // This is the version folder that the base and version used in pathVariables resolve to.
    const QString app = QStringLiteral("/srv/Marrowgleam/1.2.3");
    QTest::newRow("plain path") << "/usr/bin/tool" << false << "/usr/bin/tool";
    QTest::newRow("empty text") << "" << false << "";
    QTest::newRow("executable name") << "%APP_EXE_NAME%/x" << false << "app.sh/x";
    QTest::newRow("version folder") << "%PATH_APP%/bin" << false << app + "/bin";
    QTest::newRow("version folder in lower case") << "%path_app%" << false << app;
    QTest::newRow("version folder in mixed case") << "%Path_App%/a" << false << app + "/a";
    QTest::newRow("desktop") << "%PATH_DESKTOP%/x.desktop" << false << desktop() + "/x.desktop";
    QTest::newRow("downloads in lower case") << "%path_downloads%" << false << downloads();
    QTest::newRow("every variable in one value")
        << "%PATH_DESKTOP%:%PATH_DOWNLOADS%:%PATH_APP%/%APP_EXE_NAME%" << false
        << desktop() + ":" + downloads() + ":" + app + "/app.sh";
    // Every occurrence is replaced, so the same variable twice gives the folder twice.
    QTest::newRow("same variable twice") << "%PATH_APP%%PATH_APP%" << false << app + app;
    QTest::newRow("executable name in lower case rejects the value")
        << "%PATH_APP%/%app_exe_name%" << true << "";
    QTest::newRow("executable name in mixed case rejects the value")
        << "%App_Exe_Name%" << true << "";
    QTest::newRow("unknown variable rejects the value")
        << "%PATH_APP%/%LOCALAPPDATA%" << true << "";
    QTest::newRow("unknown name of digits, dashes and underscores")
        << "/opt/%x-1_b%/c" << true << "";
    QTest::newRow("lone percent sign stays")
        << "/doc/100% offline.pdf" << false << "/doc/100% offline.pdf";
    // "%%" has no name between the signs, so it is left alone.
    QTest::newRow("two adjacent percent signs stay") << "/a/%%/b" << false << "/a/%%/b";
    QTest::newRow("blank between percent signs stays") << "% x %" << false << "% x %";
    QTest::newRow("name with a point stays") << "%a.b%" << false << "%a.b%";
    QTest::newRow("unclosed variable stays") << "%PATH_APP" << false << "%PATH_APP";
    QTest::newRow("tilde is not expanded") << "~/x" << false << "~/x";
    QTest::newRow("environment variables are not expanded") << "$HOME/x" << false << "$HOME/x";
    // substituteAndExpand does not expand the wildcard, so it returns the pattern as a one-element
    // list.
    QTest::newRow("wildcards are not expanded") << "%PATH_APP%/*.so" << false << app + "/*.so";
}

void TestInstructions::pathVariables()
{
    QFETCH(QString, text);
    QFETCH(bool, rejected);
    QFETCH(QString, expected);

    const Instructions instructions(
        QStringLiteral("/srv/Marrowgleam"),
        parse(QStringLiteral(R"({"exe_base_name": "app", "app_version": "1.2.3"})")));
    // A rejected value must give an empty text and an empty list; otherwise both calls give the
    // same single value.
    QCOMPARE(instructions.substitute(text), rejected ? QString() : expected);
    QCOMPARE(instructions.substituteAndExpand(text),
             rejected ? QStringList() : QStringList(expected));
}

// Rows expect "exe_base_name", when it is a non-empty text, to be used with ".sh" appended and to
// win over "exe_name". Otherwise "exe_name" is used unchanged, but only a base name gives
// %APP_EXE_NAME% a value. A document is valid for uninstalling only when it has an executable
// name.
void TestInstructions::executableName_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("exeName");
    QTest::addColumn<QString>("autoStart");
    QTest::addColumn<bool>("validForUninstall");

    // "<app>" stands for the version folder.
    QTest::newRow("base name gets the script suffix")
        << R"({"exe_base_name": "app", "auto_start": "%APP_EXE_NAME%/x"})"
        << "app.sh"
        << "app.sh/x" << true;
    QTest::newRow("base name wins over the executable name")
        << R"({"exe_base_name": "app", "exe_name": "app.bin", "auto_start": "<%APP_EXE_NAME%>"})"
        << "app.sh"
        << "<app.sh>" << true;
    // %APP_EXE_NAME% resolves to an empty text here, so the auto start ends at "/srv/base/1.0.0/".
    QTest::newRow("executable name alone is taken unchanged but resolves to nothing")
        << R"({"exe_name": "app.bin", "auto_start": "%PATH_APP%/%APP_EXE_NAME%"})"
        << "app.bin"
        << "<app>/" << true;
    QTest::newRow("empty base name falls back to the executable name")
        << R"({"exe_base_name": "", "exe_name": "app.bin"})"
        << "app.bin"
        << "" << true;
    QTest::newRow("base name that is not a text falls back to the executable name")
        << R"({"exe_base_name": 7, "exe_name": "app.bin"})"
        << "app.bin"
        << "" << true;
    QTest::newRow("executable name that is not a text") << R"({"exe_name": ["app.bin"]})"
                                                        << ""
                                                        << "" << false;
    // With no executable name the auto start still resolves, but uninstalling is invalid.
    QTest::newRow("no executable at all") << R"({"auto_start": "%PATH_APP%/run"})"
                                          << ""
                                          << "<app>/run" << false;
    // An unknown variable rejects the auto start, which then starts nothing.
    QTest::newRow("auto start with an unknown variable starts nothing")
        << R"({"exe_base_name": "app", "auto_start": "%PROGRAMFILES%/app.exe"})"
        << "app.sh"
        << "" << true;
    QTest::newRow("auto start that is not a text starts nothing")
        << R"({"exe_base_name": "app", "auto_start": true})"
        << "app.sh"
        << "" << true;
}

void TestInstructions::executableName()
{
    QFETCH(QString, document);
    QFETCH(QString, exeName);
    QFETCH(QString, autoStart);
    QFETCH(bool, validForUninstall);

    QJsonObject json = parse(document);
    QVERIFY(!json.isEmpty());
    // Every row gets version 1.0.0, so "<app>" in the expectations becomes "/srv/base/1.0.0".
    json.insert(QStringLiteral("app_version"), QStringLiteral("1.0.0"));
    const Instructions instructions(QStringLiteral("/srv/base"), json);
    QCOMPARE(exeNameOf(instructions), exeName);
    QCOMPARE(instructions.autoStart(),
             autoStart.replace(QLatin1String("<app>"), QLatin1String("/srv/base/1.0.0")));
    QCOMPARE(instructions.isValid(Installer::Uninstall), validForUninstall);
}

// Rows vary "app_version" and "product_files" behind a shared head that holds the executable and
// the app name; productComplete says whether the chosen product file is non-null. Update validity
// is expected to equal install validity in every row.
void TestInstructions::versionAndValidity_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("validForInstall");
    QTest::addColumn<bool>("validForUninstall");
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<QString>("productUrl");
    QTest::addColumn<bool>("productComplete");

    const QString head = QStringLiteral(R"({"exe_base_name": "app", "app_name": "App", )");
    QTest::newRow("product file's version replaces the app version")
        << head + R"("app_version": "2.0.0", "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "version": "2.0.1", "checksums": {"sha512": "@sha"}}]})"
        << true << true << "2.0.1"
        << "https://h/a.zip" << true;
    QTest::newRow("product file without version keeps the app version")
        << head + R"("app_version": "2.0.0", "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "checksums": {"sha512": "@sha"}}]})"
        << true << true << "2.0.0"
        << "https://h/a.zip" << true;
    // A product version of 0.0.0 counts as none, so "app_version" is kept.
    QTest::newRow("product file of version 0.0.0 keeps the app version")
        << head + R"("app_version": "2.0.0", "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "version": "0.0.0", "checksums": {"sha512": "@sha"}}]})"
        << true << true << "2.0.0"
        << "https://h/a.zip" << true;
    // An app version of 0.0.0 makes every mode invalid, though the product file is still chosen
    // and complete.
    QTest::newRow("app version 0.0.0 is valid for no mode")
        << head + R"("app_version": "0.0.0", "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "checksums": {"sha512": "@sha"}}]})"
        << false << false << "0.0.0"
        << "https://h/a.zip" << true;
    // Two numbers are read as major and patch with minor 0, so "2.1" becomes 2.0.1.
    QTest::newRow("app version of two numbers reads as major.0.patch")
        << head + R"("app_version": "2.1", "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "checksums": {"sha512": "@sha"}}]})"
        << true << true << "2.0.1"
        << "https://h/a.zip" << true;
    // An unreadable version prints as "-1.-1.-1" and the folder path takes that text; the product
    // file keeps its URL but is null.
    QTest::newRow("app version with a suffix is not a version")
        << head + R"("app_version": "2.0.0-beta", "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "checksums": {"sha512": "@sha"}}]})"
        << false << false << "-1.-1.-1"
        << "https://h/a.zip" << false;
    QTest::newRow("app version given as a number") << head + R"("app_version": 2, "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "checksums": {"sha512": "@sha"}}]})"
                                                   << false << false << "-1.-1.-1"
                                                   << "https://h/a.zip" << false;
    QTest::newRow("product file's version stands in for a missing app version")
        << head + R"("product_files": [
               {"os": "linux", "url": "https://h/a.zip", "version": "2.0.1", "checksums": {"sha512": "@sha"}}]})"
        << true << true << "2.0.1"
        << "https://h/a.zip" << true;
    // The first matching file is chosen even without its digest: it is null, install is invalid
    // and its version 2.0.1 is not adopted, while uninstalling stays valid.
    QTest::newRow("first file for this machine lacks its digest")
        << head + R"("app_version": "2.0.0", "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "version": "2.0.1"},
               {"os": "linux", "url": "https://h/b.zip", "version": "2.0.2", "checksums": {"sha512": "@sha"}}]})"
        << false << true << "2.0.0"
        << "https://h/a.zip" << false;
    // Only the last file fits a 64-bit Linux machine: "windows", "linux*32" and the "< 2.0.0"
    // bound are passed over, and the last file's version 2.0.5 becomes the app version.
    QTest::newRow("files for other machines are passed over")
        << head + R"("app_version": "2.0.0", "product_files": [
               {"os": "windows", "url": "https://h/w.zip", "checksums": {"sha512": "@sha"}},
               {"os": "linux*32", "url": "https://h/l32.zip", "checksums": {"sha512": "@sha"}},
               {"os": "linux < 2.0.0", "url": "https://h/old.zip", "checksums": {"sha512": "@sha"}},
               {"os": "linux*64", "url": "https://h/l64.zip", "version": "2.0.5", "checksums": {"sha512": "@sha"}}]})"
        << true << true << "2.0.5"
        << "https://h/l64.zip" << true;
    // A product file needs a non-blank os to be chosen, unlike rules, which apply everywhere
    // without one.
    QTest::newRow("file without a system condition is never chosen")
        << head + R"("app_version": "2.0.0", "product_files": [
               {"url": "https://h/a.zip", "checksums": {"sha512": "@sha"}},
               {"os": " ", "url": "https://h/b.zip", "checksums": {"sha512": "@sha"}}]})"
        << false << true << "2.0.0"
        << "" << false;
    QTest::newRow("no product file for this machine")
        << head + R"("app_version": "2.0.0", "product_files": [
               {"os": "mac", "url": "https://h/m.zip", "checksums": {"sha512": "@sha"}}]})"
        << false << true << "2.0.0"
        << "" << false;
    // The app name is needed for install and update but not for uninstalling.
    QTest::newRow("no app name")
        << R"({"exe_base_name": "app", "app_version": "2.0.0", "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "checksums": {"sha512": "@sha"}}]})"
        << false << true << "2.0.0"
        << "https://h/a.zip" << true;
    // Without an executable no mode is valid.
    QTest::newRow("no executable")
        << R"({"app_name": "App", "app_version": "2.0.0", "product_files": [
               {"os": "linux", "url": "https://h/a.zip", "checksums": {"sha512": "@sha"}}]})"
        << false << false << "2.0.0"
        << "https://h/a.zip" << true;
}

void TestInstructions::versionAndValidity()
{
    QFETCH(QString, document);
    QFETCH(bool, validForInstall);
    QFETCH(bool, validForUninstall);
    QFETCH(QString, appVersion);
    QFETCH(QString, productUrl);
    QFETCH(bool, productComplete);

    const QJsonObject json = parse(document);
    QVERIFY(!json.isEmpty());
    const Instructions instructions(QStringLiteral("/srv/base"), json);
    QCOMPARE(instructions.isValid(Installer::Install), validForInstall);
    QCOMPARE(instructions.isValid(Installer::Update), validForInstall);
    QCOMPARE(instructions.isValid(Installer::Uninstall), validForUninstall);
    QCOMPARE(instructions.appVersion().toString(), appVersion);
    // The version folder is built from the version's text, so an unreadable version gives
    // "/srv/base/-1.-1.-1".
    QCOMPARE(instructions.appFolderPath(), QStringLiteral("/srv/base/") + appVersion);
    // The first file meant for this machine is chosen even when it is incomplete.
    QCOMPARE(instructions.suitableProductFile().url(), productUrl);
    QCOMPARE(instructions.suitableProductFile().isNull(), !productComplete);
    // The uninstall document records the same version text.
    QCOMPARE(instructions.toUninstallJson().value(QLatin1String("app_version")).toString(),
             appVersion);
}

// Under the C locale only "en" is read: German is ignored even when it is the only entry, and
// English that is not a text, or texts that are not an object, give nothing.
void TestInstructions::installTextFallsBackToEnglish_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("installText");

    QTest::newRow("German and English") << R"({"install_texts": {"de": "Hallo", "en": "Hello"}})"
                                        << "Hello";
    QTest::newRow("German only") << R"({"install_texts": {"de": "Hallo"}})"
                                 << "";
    QTest::newRow("English that is not a text") << R"({"install_texts": {"en": 1}})"
                                                << "";
    QTest::newRow("texts given as an array") << R"({"install_texts": ["Hello"]})"
                                             << "";
    QTest::newRow("texts given as a text") << R"({"install_texts": "Hello"})"
                                           << "";
}

void TestInstructions::installTextFallsBackToEnglish()
{
    QFETCH(QString, document);
    QFETCH(QString, installText);

    const QJsonObject json = parse(document);
    QVERIFY(!json.isEmpty());
    QCOMPARE(Instructions(QStringLiteral("/srv/base"), json).installText(), installText);
}

// Rows feed unreadable or oddly typed documents; closeRules and uninstallRules count the rules
// expected to remain, and every other list is expected to be empty.
void TestInstructions::documentsOfTheWrongShape_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("validForUninstall");
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<int>("closeRules");
    QTest::addColumn<int>("uninstallRules");

    QTest::newRow("empty object") << QByteArray("{}") << false << "-1.-1.-1" << 0 << 0;
    // Bytes that are not JSON, or that are cut short, give an empty object, the same as "{}".
    QTest::newRow("not JSON") << QByteArray("<html>502 Bad Gateway</html>") << false << "-1.-1.-1"
                              << 0 << 0;
    QTest::newRow("truncated JSON")
        << QByteArray(R"({"exe_base_name": "app", "app_vers)") << false << "-1.-1.-1" << 0 << 0;
    // A top-level array is not an object, so its contents are never read.
    QTest::newRow("array at the top")
        << QByteArray(R"([{"exe_base_name": "app", "app_version": "1.0.0"}])") << false
        << "-1.-1.-1" << 0 << 0;
    // Top-level values of the wrong type count as missing, so there is no executable and no
    // version.
    QTest::newRow("texts of other types")
        << QByteArray(R"({"exe_base_name": 5, "app_name": true, "app_version": 1.5,
                          "auto_start": ["x"], "exe_name": null})")
        << false << "-1.-1.-1" << 0 << 0;
    // Lists given as a single object or as a text are not read as lists; the valid head still
    // makes uninstalling valid.
    QTest::newRow("lists given as objects and texts")
        << QByteArray(R"({"exe_base_name": "app", "app_name": "App", "app_version": "1.0.0",
              "install_texts": ["en"], "installer_files": {"os": "linux"},
              "product_files": {"os": "linux", "url": "https://h/a.zip"},
              "elevation_conditions": {"file_pattern": "/a/b"}, "auto_close": {"patterns": {}},
              "uninstall": "uninstall.sh", "folders": {"name": "a", "folder": "/b"},
              "shortcuts": {"name": "a", "folder": "/b", "target": "/c"}})")
        << true << "1.0.0" << 0 << 0;
    // Non-object items are kept in the rule lists: "auto_close": [1] gives one rule and the three
    // uninstall items give three. Non-object files, conditions and folders are dropped, and so is
    // the empty shortcut object.
    QTest::newRow("items that are not objects")
        << QByteArray(R"({"exe_base_name": "app", "app_name": "App", "app_version": "1.0.0",
              "installer_files": ["https://h/i.run"], "product_files": [3, null],
              "elevation_conditions": [2, "/a/b"], "auto_close": [1],
              "uninstall": ["x", null, []], "folders": [1, "/a"], "shortcuts": [true, {}]})")
        << true << "1.0.0" << 1 << 3;
    // Each rule list has one object item with wrongly typed values and keeps it as one rule; the
    // product files, condition, folders and shortcuts with such values are all rejected.
    QTest::newRow("item values of other types")
        << QByteArray(R"({"exe_base_name": "app", "app_name": "App", "app_version": "1.0.0",
              "product_files": [{"os": 64, "url": 1, "version": [], "checksums": "abc"},
                                {"os": "linux", "url": "https://h/a.zip", "checksums": {"sha512": 7}}],
              "elevation_conditions": [{"file_pattern": ["/a/b"]}],
              "auto_close": [{"os": ["linux"], "patterns": ["name"]}],
              "uninstall": [{"os": {}, "patterns": {"path": 1, "uninstall": null}}],
              "folders": [{"name": "a", "folder": {"path": "/b"}}, {"name": 1, "folder": "/b"}],
              "shortcuts": [{"name": "a", "folder": "/b", "target": {}},
                            {"name": ["a"], "folder": "/b", "target": "/c"}]})")
        << true << "1.0.0" << 1 << 1;
    // Top-level keys are matched case-sensitively, so none of these is read and the document acts
    // as empty.
    QTest::newRow("keys in another letter case")
        << QByteArray(R"({"EXE_BASE_NAME": "app", "App_Name": "App", "APP_VERSION": "1.0.0",
              "Auto_Close": [{}], "FOLDERS": [{"name": "a", "folder": "/b"}]})")
        << false << "-1.-1.-1" << 0 << 0;
}

void TestInstructions::documentsOfTheWrongShape()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, validForUninstall);
    QFETCH(QString, appVersion);
    QFETCH(int, closeRules);
    QFETCH(int, uninstallRules);

    // What the engine hands over for any reply: the top-level object, or an empty one.
    const QJsonObject json = QJsonDocument::fromJson(document).object();
    const Instructions instructions(QStringLiteral("/srv/base"), json);

    // No document in the table can be installed or updated.
    QVERIFY(!instructions.isValid(Installer::Install));
    QVERIFY(!instructions.isValid(Installer::Update));
    QCOMPARE(instructions.isValid(Installer::Uninstall), validForUninstall);
    QCOMPARE(instructions.appVersion().toString(), appVersion);
    QCOMPARE(instructions.appFolderPath(), QStringLiteral("/srv/base/") + appVersion);
    QVERIFY(instructions.installText().isEmpty());
    QVERIFY(instructions.suitableInstallerFile().isNull());
    QVERIFY(instructions.suitableProductFile().isNull());
    QVERIFY(instructions.autoStart().isEmpty());
    QVERIFY(instructions.elevationConditions().isEmpty());
    QVERIFY(instructions.folders().isEmpty());
    QVERIFY(instructions.shortcuts().isEmpty());
    // A rule is never dropped for its shape: an unreadable item applies everywhere, matching
    // nothing, since all its patterns are empty.
    QCOMPARE(instructions.autoClose().size(), closeRules);
    QCOMPARE(instructions.uninstalls().size(), uninstallRules);
    // Joining both lists with + lets one loop check every remaining rule.
    for (const Model::Action &rule : instructions.autoClose() + instructions.uninstalls()) {
        QVERIFY(rule.pattern(Model::Action::NamePattern).isEmpty());
        QVERIFY(rule.pattern(Model::Action::ExePattern).isEmpty());
        QVERIFY(rule.pattern(QStringLiteral("path")).isEmpty());
        QVERIFY(rule.pattern(Model::Action::UninstallPattern).isEmpty());
    }

    const QJsonObject uninstallJson = instructions.toUninstallJson();
    // Even when nothing was read, the uninstall document holds empty shortcut and folder arrays
    // instead of leaving the keys out.
    QCOMPARE(uninstallJson.value(QLatin1String("shortcuts")), QJsonValue(QJsonArray()));
    QCOMPARE(uninstallJson.value(QLatin1String("folders")), QJsonValue(QJsonArray()));
}

void TestInstructions::defaultInstructionsAreValidForNoMode()
{
    // A default-built object has no version, is valid for no mode and chooses no file.
    const Instructions instructions;
    QVERIFY(!instructions.isValid(Installer::Install));
    QVERIFY(!instructions.isValid(Installer::Update));
    QVERIFY(!instructions.isValid(Installer::Uninstall));
    QVERIFY(instructions.appVersion().isNull());
    QVERIFY(instructions.suitableProductFile().isNull());
    // The static findSuitableFile also gives a null file when given an empty argument.
    QVERIFY(Instructions::findSuitableFile({}).isNull());
}

INSTALLER_TEST_GUILESS_MAIN(TestInstructions)
#include "tst_instructions.moc"
