/*
 * Checks that on Linux the backend's privilege, installed-software and uninstall-entry operations
 * give fixed answers and write nothing. checkPrivileges must return false and never request a
 * restart, installedSoftware must be empty, and creating or removing an uninstall entry must
 * return false. The home and XDG data folders must list the same entries before and after. Each
 * test builds its own CoreManager and passes its installer to the backend.
 */
#include "engine/coremanager.h"
#include "engine/installermanager.h"
#include "model/elevationcondition.h"
#include "model/installedpackage.h"
#include "model/instructions.h"
#include "platform/installerbackend.h"
#include "support/testisolation.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QtTest>

// The backend operations that have no effect on Linux: they answer the same whatever they get
// and leave the machine alone.
class TestInstallerBackend : public QObject
{
    Q_OBJECT

    // Every path under the test's home and data folders, to see that nothing changed.
    static QStringList snapshot()
    {
        QStringList paths;
        // The walk takes hidden and system entries too, recursing into every subfolder.
        for (const QString &root : { QDir::homePath(), qEnvironmentVariable("XDG_DATA_HOME") }) {
            QDirIterator it(root,
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                paths << it.next();
        }
        // Sorting makes the comparison independent of the order in which the walk returns entries.
        paths.sort();
        return paths;
    }

private slots:
    // The rows cover an empty list with the flag false, and two conditions with the flag already
    // true.
    void checkPrivilegesNeverElevates_data()
    {
        QTest::addColumn<int>("conditions");
        QTest::addColumn<bool>("restartBefore");
        QTest::newRow("no conditions") << 0 << false;
        QTest::newRow("conditions, flag set before") << 2 << true;
    }

    void checkPrivilegesNeverElevates()
    {
        QFETCH(int, conditions);
        QFETCH(bool, restartBefore);
        CoreManager hub(Installer::Install);
        InstallerBackend backend(hub.installer(), &hub);
        const Model::Instructions instructions(InstallerManager::appBaseFolderPath(),
                                               QJsonObject());
        QList<Model::ElevationCondition> list;
        for (int i = 0; i < conditions; ++i)
            list << Model::ElevationCondition(instructions,
                                              QJsonObject { { "file_pattern", "/usr/lib/*.so" } });
        // The flag is passed in and read back. The test expects it to be false afterwards even
        // when it was true going in.
        bool restartRequested = restartBefore;
        QVERIFY(!backend.checkPrivileges(list, restartRequested));
        QVERIFY(!restartRequested);
    }

    void installedSoftwareAndUninstallEntryDoNothing()
    {
        CoreManager hub(Installer::Install);
        InstallerBackend backend(hub.installer(), &hub);
        // The snapshot is taken before any backend call that could write.
        const QStringList before = snapshot();
        QVERIFY(backend.installedSoftware().isEmpty());
        QJsonObject setup { { "app_name", "Marrowgleam" }, { "app_version", "1.2.3" } };
        QVERIFY(!backend.createUninstallEntry(
            Model::Instructions(InstallerManager::appBaseFolderPath(), setup)));
        QVERIFY(!backend.removeUninstallEntry());
        // Only the paths are compared, so this catches files that were added or removed but not
        // files whose contents changed.
        QCOMPARE(snapshot(), before);
    }
};

INSTALLER_TEST_MAIN(TestInstallerBackend)
#include "tst_installerbackend.moc"
