/*
 * Checks that Model::Shortcut reads a JSON shortcut item against fixed instructions (base folder
 * /srv/base, exe_base_name "app", app_version "1.2.3"). It expands %...% variables in the folder,
 * target and icon, decides from "os" whether the shortcut applies here, and writes itself back to
 * JSON. The rows expect %PATH_APP% to become /srv/base/1.2.3 and %APP_EXE_NAME% to become app.sh.
 * Desktop and download variables take their folders from QStandardPaths.
 */
#include "model/instructions.h"
#include "model/shortcut.h"
#include "support/testisolation.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Each call builds a fresh Instructions, so no test sees another's state.
Model::Instructions instructions()
{
    return Model::Instructions(
        QStringLiteral("/srv/base"),
        QJsonDocument::fromJson(R"({"exe_base_name": "app", "app_version": "1.2.3"})").object());
}

} // namespace

class TestShortcut : public QObject
{
    Q_OBJECT

private slots:
    void readsShortcutItems_data();
    void readsShortcutItems();
    void uninstallObjectReadsBackToTheSameShortcut();
};

// null marks a shortcut that was rejected. The rows reject a missing name or folder, values that
// are not strings, or a target with a variable that cannot be expanded. An icon that cannot be
// expanded only leaves iconPath empty.
void TestShortcut::readsShortcutItems_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<bool>("null");
    QTest::addColumn<bool>("applicable");
    QTest::addColumn<QString>("folderPath");
    QTest::addColumn<QString>("targetFilePath");
    QTest::addColumn<QString>("iconPath");

    // These folders depend on the environment the test runs in, so they are asked for here rather
    // than written out.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The target expands as the base folder, then app_version, then exe_base_name plus ".sh":
    // /srv/base/1.2.3/app.sh.
    QTest::newRow("program on the desktop")
        << QByteArray(R"({"os": "linux", "name": "App", "folder": "%PATH_DESKTOP%",
                          "target": "%PATH_APP%/%APP_EXE_NAME%", "icon": "%PATH_APP%/app.png"})")
        << false << true << desktop << "/srv/base/1.2.3/app.sh"
        << "/srv/base/1.2.3/app.png";
    // "%Path_Desktop%" in mixed case still expands, and an item with no "os" key applies.
    QTest::newRow("folder shortcut without icon")
        << QByteArray(R"({"name": "Projects", "folder": "%Path_Desktop%",
                          "target": "%PATH_DOWNLOADS%/Projects"})")
        << false << true << desktop << downloads + "/Projects"
        << "";
    // The lone "%" in "100%" is not part of a variable, so it stays in the path unchanged.
    QTest::newRow("percent sign in a file name stays")
        << QByteArray(R"({"os": "linux*64", "name": "Manual", "folder": "/a",
                          "target": "%PATH_APP%/Manual (100% offline).pdf"})")
        << false << true << "/a"
        << "/srv/base/1.2.3/Manual (100% offline).pdf"
        << "";
    QTest::newRow("shortcut for another platform")
        << QByteArray(R"({"os": "windows", "name": "App", "folder": "/a", "target": "/b"})")
        << false << false << "/a"
        << "/b"
        << "";
    // An "os" made only of blanks counts as no restriction.
    QTest::newRow("os of blanks applies everywhere")
        << QByteArray(R"({"os": " ", "name": "App", "folder": "/a", "target": "/b"})") << false
        << true << "/a"
        << "/b"
        << "";
    QTest::newRow("icon with an unknown variable is dropped, not the shortcut")
        << QByteArray(R"({"name": "App", "folder": "/a", "target": "/b", "icon": "%ICONS%/a.png"})")
        << false << true << "/a"
        << "/b"
        << "";
    // Even a rejected shortcut still reports the folder it read.
    QTest::newRow("target with an unknown variable")
        << QByteArray(R"({"name": "Cloud", "folder": "/a", "target": "%CLOUD_URL%/login"})") << true
        << true << "/a"
        << ""
        << "";
    QTest::newRow("target with the executable name in lower case")
        << QByteArray(R"({"name": "App", "folder": "/a", "target": "%app_exe_name%"})") << true
        << true << "/a"
        << ""
        << "";
    QTest::newRow("no folder") << QByteArray(R"({"name": "App", "target": "/b"})") << true << true
                               << ""
                               << "/b"
                               << "";
    QTest::newRow("no name") << QByteArray(R"({"folder": "/a", "target": "/b"})") << true << true
                             << "/a"
                             << "/b"
                             << "";
    // Non-string values read as empty paths, so every path is empty and the shortcut is null.
    QTest::newRow("values that are not texts")
        << QByteArray(R"({"name": "App", "folder": ["/a"], "target": 1, "icon": {}})") << true
        << true << ""
        << ""
        << "";
}

void TestShortcut::readsShortcutItems()
{
    QFETCH(QByteArray, item);
    QFETCH(bool, null);
    QFETCH(bool, applicable);
    QFETCH(QString, folderPath);
    QFETCH(QString, targetFilePath);
    QFETCH(QString, iconPath);

    const Model::Shortcut shortcut(instructions(), QJsonDocument::fromJson(item).object());
    QCOMPARE(shortcut.isNull(), null);
    QCOMPARE(shortcut.isApplicable(), applicable);
    QCOMPARE(shortcut.folderPath(), folderPath);
    QCOMPARE(shortcut.targetFilePath(), targetFilePath);
    QCOMPARE(shortcut.iconPath(), iconPath);
}

// toJsonObject must give back the item exactly, including the "categories" key. A shortcut read
// from that output must resolve to the same name, paths and applicability.
void TestShortcut::uninstallObjectReadsBackToTheSameShortcut()
{
    const QJsonObject item
        = QJsonDocument::fromJson(
              R"({"os": "linux", "name": "Marrowgleam", "folder": "%PATH_DESKTOP%",
            "target": "%PATH_APP%/bin/marrowgleam", "icon": "%PATH_APP%/share/icon.png",
            "categories": "Graphics;"})")
              .object();
    const Model::Shortcut shortcut(instructions(), item);
    QVERIFY(!shortcut.isNull());
    QCOMPARE(shortcut.resolvedName(), QStringLiteral("Marrowgleam"));

    // Paths stay as written so that they resolve against the version folder when read back.
    const QJsonObject stored = shortcut.toJsonObject();
    // Equality of the objects proves the stored values still hold the %...% variables, not the
    // expanded paths.
    QCOMPARE(stored, item);

    const Model::Shortcut readBack(instructions(), stored);
    QCOMPARE(readBack.resolvedName(), shortcut.resolvedName());
    QCOMPARE(readBack.folderPath(), shortcut.folderPath());
    QCOMPARE(readBack.targetFilePath(), shortcut.targetFilePath());
    QCOMPARE(readBack.iconPath(), shortcut.iconPath());
    QCOMPARE(readBack.isApplicable(), shortcut.isApplicable());
}

INSTALLER_TEST_GUILESS_MAIN(TestShortcut)
#include "tst_shortcut.moc"
