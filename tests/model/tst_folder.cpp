/*
 * Checks how Model::Folder reads a folder item: the parent folder after path-variable resolution,
 * the path of the folder itself, whether it is removed on uninstall, and whether it is null.
 * Instructions use base "/srv/base", executable "app" and version 1.2.3. toJsonObject must return
 * the item exactly as given.
 */
#include "model/folder.h"
#include "model/instructions.h"
#include "support/testisolation.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

class TestFolder : public QObject
{
    Q_OBJECT

private slots:
    void readsFolderItems_data();
    void readsFolderItems();
};

void TestFolder::readsFolderItems_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<bool>("null");
    QTest::addColumn<QString>("folderPath");
    QTest::addColumn<QString>("folderFilePath");
    QTest::addColumn<bool>("removeOnUninstall");

    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The full path joins the parent and the name with one slash and no cleanup, so a parent
    // ending in a slash gives "/a/b//c".
    QTest::newRow("fixed parent folder")
        << QByteArray(R"({"name": "c", "folder": "/a/b"})") << false << "/a/b"
        << "/a/b/c" << false;
    QTest::newRow("parent folder ending in a slash")
        << QByteArray(R"({"name": "c", "folder": "/a/b/"})") << false << "/a/b/"
        << "/a/b//c" << false;
    QTest::newRow("removable folder in the downloads")
        << QByteArray(
               R"({"name": "Projects", "folder": "%PATH_DOWNLOADS%", "uninstall_remove": true})")
        << false << downloads << downloads + "/Projects" << true;
    // %PATH_APP% becomes the version folder "/srv/base/1.2.3".
    QTest::newRow("folder inside the version folder")
        << QByteArray(R"({"name": "Plugins", "folder": "%PATH_APP%", "uninstall_remove": false})")
        << false << "/srv/base/1.2.3"
        << "/srv/base/1.2.3/Plugins" << false;
    // Only a JSON true turns removal on; the text "true" and the number 1 leave it off.
    QTest::newRow("removal given as a text is not removal")
        << QByteArray(R"({"name": "c", "folder": "/a", "uninstall_remove": "true"})") << false
        << "/a"
        << "/a/c" << false;
    QTest::newRow("removal given as a number is not removal")
        << QByteArray(R"({"name": "c", "folder": "/a", "uninstall_remove": 1})") << false << "/a"
        << "/a/c" << false;
    // Variables are resolved only in the parent folder; the name is used literally.
    QTest::newRow("name is not resolved")
        << QByteArray(R"({"name": "%PATH_APP%", "folder": "/a"})") << false << "/a"
        << "/a/%PATH_APP%" << false;
    // Without a parent the folder is null, its parent path is empty and the full path starts with
    // a lone slash, yet the removal flag is still read.
    QTest::newRow("no parent folder")
        << QByteArray(R"({"name": "c", "uninstall_remove": true})") << true << ""
        << "/c" << true;
    // An unknown variable rejects the parent path, with the same result as having no parent.
    QTest::newRow("parent folder with an unknown variable")
        << QByteArray(R"({"name": "Cache", "folder": "%XDG_CACHE%/App"})") << true << ""
        << "/Cache" << false;
    // A missing or non-text name also makes the folder null, while the parent path stays and the
    // full path ends in a slash.
    QTest::newRow("no name") << QByteArray(R"({"folder": "/a"})") << true << "/a"
                             << "/a/" << false;
    QTest::newRow("name that is not a text")
        << QByteArray(R"({"name": 1, "folder": "/a"})") << true << "/a"
        << "/a/" << false;
}

void TestFolder::readsFolderItems()
{
    QFETCH(QByteArray, item);
    QFETCH(bool, null);
    QFETCH(QString, folderPath);
    QFETCH(QString, folderFilePath);
    QFETCH(bool, removeOnUninstall);

    const Model::Instructions instructions(
        QStringLiteral("/srv/base"),
        QJsonDocument::fromJson(R"({"exe_base_name": "app", "app_version": "1.2.3"})").object());
    const QJsonObject json = QJsonDocument::fromJson(item).object();
    const Model::Folder folder(instructions, json);
    QCOMPARE(folder.isNull(), null);
    QCOMPARE(folder.folderPath(), folderPath);
    QCOMPARE(folder.folderFilePath(), folderFilePath);
    QCOMPARE(folder.isRemoveOnUninstall(), removeOnUninstall);
    // The uninstall JSON keeps the item as written, so its variables resolve again when read.
    QCOMPARE(folder.toJsonObject(), json);
}

INSTALLER_TEST_GUILESS_MAIN(TestFolder)
#include "tst_folder.moc"
