#include "engine/coremanager.h"
#include "engine/installermanager.h"
#include "engine/installermanager_p.h"
#include "engine/logmanager.h"
#include "engine/ziputils.h"
#include "platform/linuxdesktopentry.h"
#include "support/enginerecorder.h"
#include "support/otheruser.h"
#include "support/testisolation.h"
#include "utils/ioutils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Removal of the lowest installed version by the real engine worker, on trees that the tests lay
// out the way an installation leaves them: the version folder with its package.json, desktop
// entries, marked folders, and the odd entries a user's machine collects over time.
class TestUninstall : public QObject
{
    Q_OBJECT

    std::unique_ptr<CoreManager> hub;
    QStringList events;

    InstallerManager *engine() const { return hub->installer(); }

    static QString baseFolder() { return InstallerManager::appBaseFolderPath(); }
    static QString versionFolder(const QString &name) { return baseFolder() + '/' + name; }
    static QString home() { return QDir::homePath(); }
    static QString desktop() { return home() + QStringLiteral("/Desktop"); }
    static QString outside() { return home() + QStringLiteral("/outside"); }
    static QString downloads() { return home() + QStringLiteral("/Downloads"); }

    static bool makeFile(const QString &path, const QByteArray &content = "content")
    {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    static bool makeLink(const QString &target, const QString &link)
    {
        return QDir().mkpath(QFileInfo(link).absolutePath()) && QFile::link(target, link);
    }

    // Every entry below the folder, links not followed, hidden and special entries included.
    static QStringList tree(const QString &folder)
    {
        QStringList entries;
        QDirIterator it(folder,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            entries << info.absoluteFilePath()
                    + (info.isSymLink() ? QStringLiteral(" -> ") + info.symLinkTarget()
                                        : QString());
        }
        entries.sort();
        return entries;
    }

    static QStringList everything() { return tree(baseFolder()) + tree(home()); }

    static QJsonObject shortcut(const QString &name, const QString &folder = desktop())
    {
        return { { "name", name },
                 { "folder", folder },
                 { "target", "%PATH_APP%/app.sh" },
                 { "icon", "%PATH_APP%/icon.png" } };
    }

    static QJsonObject folder(const QString &name, bool marked = true,
                              const QString &parent = home())
    {
        return { { "name", name }, { "folder", parent }, { "uninstall_remove", marked } };
    }

    // The uninstall description as the installation writes it.
    static QJsonObject package(const QString &version, const QJsonArray &shortcuts = {},
                               const QJsonArray &folders = {})
    {
        return { { "exe_name", "app.sh" },   { "app_name", "Marrowgleam" },
                 { "app_version", version }, { "shortcuts", shortcuts },
                 { "folders", folders },     { "uid", "uid-" + version } };
    }

    static QByteArray bytes(const QJsonObject &object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Indented);
    }

    // A version folder with a start script, a library folder and its package.json (unless the
    // content is null), and the desktop entries its shortcuts name.
    static bool addVersion(const QString &name, const QByteArray &packageContent)
    {
        const QString folder = versionFolder(name);
        if (!makeFile(folder + "/app.sh", "#!/bin/sh\n") || !makeFile(folder + "/lib/libapp.so"))
            return false;
        if (packageContent.isNull())
            return true;
        for (const QJsonValue &item :
             QJsonDocument::fromJson(packageContent)["shortcuts"].toArray()) {
            const QJsonObject entry = item.toObject();
            if (!makeFile(entry["folder"].toString() + '/' + entry["name"].toString() + ".desktop",
                          "[Desktop Entry]\n"))
                return false;
        }
        return makeFile(folder + "/package.json", packageContent);
    }

    static bool addVersion(const QString &name, const QJsonObject &object)
    {
        return addVersion(name, bytes(object));
    }

    // Returns once every step posted to the worker so far has run and its signals have arrived.
    void settle()
    {
        QMetaObject::invokeMethod(
            InstallerManagerPrivate::get(engine()), [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void rescan()
    {
        QMetaObject::invokeMethod(
            InstallerManagerPrivate::get(engine()),
            [w = InstallerManagerPrivate::get(engine())] { w->searchForInstalledPackages(); },
            Qt::BlockingQueuedConnection);
        settle();
        events.clear();
    }

    void uninstall(const QString &programFolder = QString())
    {
        // The check whether the installer runs from inside the version folder looks here.
        InstallerManagerPrivate::get(engine())->programFolderPath = programFolder;
        engine()->uninstall();
        settle();
    }

    // Makes the entries of a folder undeletable, or deletable again: only the immutable flag
    // does, since the removal gives a read-only folder of the user's back its write permission.
    // Answers whether the lock holds.
    static bool setLocked(const QString &path, bool locked)
    {
        const QFile::Permissions readOnly
            = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
        if (!locked)
            QProcess::execute("chattr", { "-i", path });
        QFile::setPermissions(path, locked ? readOnly : readOnly | QFile::WriteOwner);
        if (locked)
            QProcess::execute("chattr", { "+i", path });
        // What the removal would try: write permission first, then a change inside.
        QFile::setPermissions(path, readOnly | QFile::WriteOwner);
        QFile probe(path + "/probe");
        const bool writable = probe.open(QIODevice::WriteOnly);
        if (writable)
            probe.remove();
        if (locked)
            QFile::setPermissions(path, readOnly);
        return locked != writable;
    }

    // Permission bits stop only an ordinary user. As root, the current test row runs again in a
    // copy of this program under the "nobody" account, in folders of its own; answers whether it
    // did (its result is then this row's result).
    static bool runAsOrdinaryUser()
    {
        if (::geteuid() != 0 || qEnvironmentVariableIsSet("TST_UNINSTALL_ORDINARY_USER"))
            return false;
        // A build folder that "nobody" cannot reach (below a private home, say) leaves the row
        // to root, where it proves less but still runs.
        const QStringList asNobody = { "--reuid=65534", "--regid=65534", "--clear-groups" };
        if (QProcess::execute(
                "setpriv",
                asNobody + QStringList { "test", "-x", QCoreApplication::applicationFilePath() })
            != 0) {
            qWarning("this test program cannot be run as nobody; the row runs as root");
            return false;
        }
        // Not below this program's own temporary folder, which only its owner may enter.
        QTemporaryDir root(TestIsolation::startTempPath()
                           + QStringLiteral("/uninstall-ordinary-user-XXXXXX"));
        if (!root.isValid())
            return false;
        if (!QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFile::ExeOther)
            || QProcess::execute("setpriv", asNobody + QStringList { "test", "-x", root.path() })
                != 0) {
            qWarning("the temporary folder this run was started in is out of nobody's reach; the "
                     "row runs as root");
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TST_UNINSTALL_ORDINARY_USER", "1");
        const QStringList folders = { "HOME",           "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
                                      "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR" };
        for (const QString &name : folders) {
            const QString path = root.path() + '/' + name.toLower();
            if (!QDir().mkpath(path))
                return false;
            environment.insert(name, path);
        }
        if (QProcess::execute("chown", { "-R", "65534:65534", root.path() }) != 0)
            return false;
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QString row = QString::fromUtf8(QTest::currentTestFunction()) + ':'
            + QString::fromUtf8(QTest::currentDataTag());
        child.start("setpriv",
                    asNobody + QStringList { QCoreApplication::applicationFilePath(), row });
        const bool passed = child.waitForFinished(60000)
            && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        if (!passed)
            qWarning("%s", child.readAll().constData());
        [&] { QVERIFY2(passed, "the row failed as an ordinary user"); }();
        return true;
    }

    // Unpacks an archive written by Python's zipfile with the real unpacking into folder: each
    // item is "name:MODE" (octal), a folder when the name ends in "/".
    static bool unpackWithModes(const QString &folder, const QStringList &items)
    {
        const QString archive = QDir::tempPath() + QStringLiteral("/modes.zip");
        const QString script
            = QStringLiteral("import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    for item in sys.argv[2:]:\n"
                             "        name, mode = item.rsplit(':', 1)\n"
                             "        info = zipfile.ZipInfo(name)\n"
                             "        info.create_system = 3\n"
                             "        kind = 0o040000 if name.endswith('/') else 0o100000\n"
                             "        info.external_attr = ((kind | int(mode, 8)) << 16) | (0x10 "
                             "if kind == 0o040000 else 0)\n"
                             "        z.writestr(info, b'' if name.endswith('/') else b'data')\n");
        return QProcess::execute("python3", QStringList { "-c", script, archive } + items) == 0
            && ZipUtils::unzip(archive, folder) && QFile::remove(archive);
    }

    // The mode of what stands at path (not followed), -1 when nothing does.
    static int modeOf(const QString &path)
    {
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return -1;
        return int(status.st_mode & 07777);
    }

    QStringList logTexts() const { return EngineTest::logTexts(hub.get()); }

    // Gives the engine's worker thread the rights of the given user, or root's again for 0. The
    // kernel checks each thread's own credentials, and the raw system call (unlike the C
    // library's wrapper) changes only the calling thread's, so only the worker's file work runs
    // as that user.
    bool setWorkerUser(uid_t uid, gid_t gid)
    {
        bool done = false;
        QMetaObject::invokeMethod(
            InstallerManagerPrivate::get(engine()),
            [&done, uid, gid] {
                if (uid == 0) {
                    done = ::syscall(SYS_setresuid, -1, 0, -1) == 0
                        && ::syscall(SYS_setresgid, -1, 0, -1) == 0;
                } else {
                    done = ::syscall(SYS_setresgid, -1, gid, -1) == 0
                        && ::syscall(SYS_setresuid, -1, uid, -1) == 0;
                }
            },
            Qt::BlockingQueuedConnection);
        return done;
    }

    QStringList installedNames() const
    {
        QStringList names;
        const QList<Model::InstalledVersion> versions = engine()->installedVersions();
        for (const Model::InstalledVersion &version : versions)
            names << QFileInfo(version.absoluteFolderPath()).fileName();
        return names;
    }

    static QStringList entryPairs(const QString &name, int index, int count)
    {
        return { QStringLiteral("progressed %1 %2").arg(index).arg(count),
                 QStringLiteral("status Removing '%1'").arg(name) };
    }

private slots:
    void init()
    {
        QDir(baseFolder()).removeRecursively();
        QDir(home()).removeRecursively();
        QVERIFY(QDir().mkpath(home()));
        QVERIFY(QDir().mkpath(desktop()));

        hub = std::make_unique<CoreManager>(Installer::Uninstall);
        events.clear();
        InstallerManager *facade = engine();
        connect(facade, &InstallerManager::installedVersionsChanged, this,
                [this] { events << QStringLiteral("versions"); });
        connect(facade, &InstallerManager::error, this, [this](const QString &text, bool again) {
            events << QStringLiteral("error %1 %2").arg(text, again ? "true" : "false");
        });
        connect(facade, &InstallerManager::progressed, this, [this](int value, int max) {
            events << QStringLiteral("progressed %1 %2").arg(value).arg(max);
        });
        connect(facade, &InstallerManager::statusMessage, this,
                [this](const QString &text) { events << QStringLiteral("status ") + text; });
        connect(facade, &InstallerManager::uninstalled, this,
                [this] { events << QStringLiteral("uninstalled"); });
        connect(facade, &InstallerManager::installed, this,
                [this] { events << QStringLiteral("installed"); });
    }

    void cleanup() { hub.reset(); }

    void refusesWithoutUsableInstructions_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asLink");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("message");

        const QJsonArray shortcuts { shortcut("Marrowgleam") };
        const QJsonArray folders { folder("Projects") };
        const QString noVersion = "No installed version found to remove.";
        const QString noInformation = "No uninstall information found.";
        const QString missing = "No instructions found at '%1'";
        const QString invalid = "Instructions in '%1' not valid for uninstall";

        QJsonObject noExe = package("1.0.0", shortcuts, folders);
        noExe.remove("exe_name");
        QJsonObject emptyExe = package("1.0.0", shortcuts, folders);
        emptyExe["exe_name"] = "";

        QTest::newRow("nothing installed")
            << QString() << QByteArray() << false << "Found no version to uninstall" << noVersion;
        QTest::newRow("no package.json")
            << "1.0.0" << QByteArray() << false << missing << noInformation;
        QTest::newRow("package.json is a link to valid instructions elsewhere")
            << "1.0.0" << bytes(package("1.0.0", shortcuts, folders)) << true << missing
            << noInformation;
        QTest::newRow("version 0.0.0") << "1.0.0" << bytes(package("0.0.0", shortcuts, folders))
                                       << false << invalid << noInformation;
        QTest::newRow("no exe_name")
            << "1.0.0" << bytes(noExe) << false << invalid << noInformation;
        QTest::newRow("empty exe_name")
            << "1.0.0" << bytes(emptyExe) << false << invalid << noInformation;
        QTest::newRow("not JSON") << "1.0.0" << QByteArray("{\"exe_name\": \"app.sh\", \"app_")
                                  << false << invalid << noInformation;
        QTest::newRow("JSON array at the top")
            << "1.0.0" << QByteArray("[{\"exe_name\": \"app.sh\", \"app_version\": \"1.0.0\"}]")
            << false << invalid << noInformation;
    }

    void refusesWithoutUsableInstructions()
    {
        QFETCH(QString, installed);
        QFETCH(QByteArray, content);
        QFETCH(bool, asLink);
        QFETCH(QString, logLine);
        QFETCH(QString, message);

        const QString packagePath = versionFolder(installed) + "/package.json";
        if (!installed.isEmpty())
            QVERIFY(addVersion(installed, asLink ? QByteArray() : content));
        if (asLink) {
            QVERIFY(makeFile(outside() + "/package.json", content));
            QVERIFY(makeLink(outside() + "/package.json", packagePath));
        }
        // Whatever the instructions would remove if they were read.
        QVERIFY(makeFile(desktop() + "/Marrowgleam.desktop"));
        QVERIFY(QDir().mkpath(home() + "/Projects"));
        rescan();
        const QStringList before = everything();

        uninstall();

        QCOMPARE(events, QStringList { QStringLiteral("error %1 false").arg(message) });
        QCOMPARE(everything(), before);
        QCOMPARE(installedNames(), installed.isEmpty() ? QStringList() : QStringList { installed });
        const QString expectedLine = logLine.contains("%1") ? logLine.arg(packagePath) : logLine;
        QTRY_VERIFY(logTexts().contains(expectedLine));
        const QStringList log = logTexts();
        QVERIFY(log.indexOf("Uninstall started") < log.indexOf(expectedLine));
    }

    void unreadableInstructionsAreNamed_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");

        QTest::newRow("larger than any installation writes") << "large"
                                                             << "larger than 16 MiB";
        QTest::newRow("no permission to read them") << "unreadable"
                                                    << "access denied";
    }

    // Instructions that are there but cannot be read stop the removal with a message that
    // names them and says why. Nothing is removed, not even a newer version that could be:
    // the user asked for the lowest one.
    void unreadableInstructionsAreNamed()
    {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        if (cause == "unreadable" && runAsOrdinaryUser())
            return;

        const QString packagePath = versionFolder("1.0.0") + "/package.json";
        QVERIFY(addVersion("1.0.0", package("1.0.0", { shortcut("Marrowgleam 1") })));
        QVERIFY(addVersion("2.0.0", package("2.0.0", { shortcut("Marrowgleam 2") })));
        QFile file(packagePath);
        if (cause == "large") {
            // Valid instructions, padded with blanks past the bound (a sparse file would do for
            // the size, but its content must parse for the row to mean anything).
            QVERIFY(file.open(QIODevice::Append));
            const QByteArray blanks(1024 * 1024, ' ');
            for (int i = 0; i <= 16; ++i)
                QVERIFY(file.write(blanks) == blanks.size());
            file.close();
        } else {
            QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
            QFile probe(packagePath);
            if (probe.open(QIODevice::ReadOnly))
                QSKIP("This user reads files without read permission");
        }
        const auto restore = qScopeGuard(
            [&] { file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); });
        rescan();
        const QStringList before = everything();
        QSignalSpy failed(engine(), &InstallerManager::uninstallFailed);

        uninstall();

        const QString message = QStringLiteral("The uninstall information %1 cannot be read (%2). "
                                               "Nothing was removed.")
                                    .arg(packagePath, reason);
        QCOMPARE(events, QStringList { "error " + message + " false" });
        QCOMPARE(failed.size(), 1);
        QCOMPARE(everything(), before);
        QCOMPARE(installedNames(), QStringList({ "1.0.0", "2.0.0" }));
        QTRY_VERIFY(
            !logTexts().filter(QStringLiteral("Cannot read '%1': ").arg(packagePath)).isEmpty());
    }

    void removesOnlyTheLowestVersionThenRescans()
    {
        QVERIFY(addVersion(
            "2.0.0", package("2.0.0", { shortcut("Marrowgleam 2") }, { folder("Projects 2") })));
        QVERIFY(addVersion(
            "1.0.0", package("1.0.0", { shortcut("Marrowgleam 1") }, { folder("Projects 1") })));
        QVERIFY(QDir().mkpath(home() + "/Projects 1"));
        QVERIFY(QDir().mkpath(home() + "/Projects 2"));
        rescan();
        QCOMPARE(installedNames(), QStringList({ "1.0.0", "2.0.0" }));
        const QStringList secondBefore = tree(versionFolder("2.0.0"));

        uninstall();

        QCOMPARE(events.size(), 14);
        QCOMPARE(events.mid(0, 5),
                 QStringList({ "progressed 1 1", "status Removing shortcut Marrowgleam 1",
                               "progressed 1 1", "status Removing folder Projects 1",
                               "progressed 0 3" }));
        // The version's entries in any order, but package.json last, so that a removal that
        // could not take the folder out of sight and was cut short still finds its instructions.
        const QStringList first = entryPairs("app.sh", 1, 3) + entryPairs("lib", 2, 3);
        const QStringList swapped = entryPairs("lib", 1, 3) + entryPairs("app.sh", 2, 3);
        QVERIFY2(events.mid(5, 4) == first || events.mid(5, 4) == swapped,
                 qPrintable(events.join('\n')));
        QCOMPARE(events.mid(9),
                 entryPairs("package.json", 3, 3)
                     + QStringList({ "progressed 0 -1", "versions", "uninstalled" }));

        QVERIFY(!QFileInfo::exists(versionFolder("1.0.0")));
        QVERIFY(!QFileInfo::exists(desktop() + "/Marrowgleam 1.desktop"));
        QVERIFY(!QFileInfo::exists(home() + "/Projects 1"));
        QCOMPARE(installedNames(), QStringList { "2.0.0" });
        QCOMPARE(tree(versionFolder("2.0.0")), secondBefore);
        QVERIFY(QFileInfo::exists(desktop() + "/Marrowgleam 2.desktop"));
        QVERIFY(QFileInfo::exists(home() + "/Projects 2"));

        QTRY_VERIFY(logTexts().contains(
            QStringLiteral("Found installation at '%1'").arg(versionFolder("2.0.0"))));
        const QStringList log = logTexts();
        const QStringList expected {
            "Uninstall started",
            "Checking the removal of 1 shortcuts",
            QStringLiteral("Removing shortcut 'Marrowgleam 1' in '%1' -> '%2/app.sh'")
                .arg(desktop(), versionFolder("1.0.0")),
            "Checking the removal of 1 folders",
            QStringLiteral("Removing folder 'Projects 1' in '%1' -> '%1/Projects 1'").arg(home()),
            "Removing app folder path",
            QStringLiteral("Found installation at '%1'").arg(versionFolder("2.0.0")),
        };
        int at = log.lastIndexOf("Uninstall started");
        for (const QString &line : expected) {
            const int next = log.indexOf(line, at);
            QVERIFY2(next >= at, qPrintable(line));
            at = next;
        }
    }

    void shortcutNamesAreCheckedAsOnCreation()
    {
        const QString inner = desktop() + "/inner";
        QVERIFY(QDir().mkpath(inner));
        QVERIFY(addVersion("1.0.0",
                           package("1.0.0",
                                   { shortcut("Marrowgleam", inner), shortcut("../Victim", inner),
                                     shortcut("sub/Victim", desktop()) })));
        rescan();
        // Whatever unchecked names would reach beside or below the shortcut folder.
        QVERIFY(QFileInfo::exists(desktop() + "/Victim.desktop"));
        QVERIFY(QFileInfo::exists(desktop() + "/sub/Victim.desktop"));

        uninstall();

        QVERIFY(events.contains("uninstalled"));
        QVERIFY(!QFileInfo::exists(inner + "/Marrowgleam.desktop"));
        QVERIFY(QFileInfo::exists(desktop() + "/Victim.desktop"));
        QVERIFY(QFileInfo::exists(desktop() + "/sub/Victim.desktop"));
    }

    void removesMarkedFoldersOnlyWhenEmpty()
    {
        QVERIFY(QDir().mkpath(home() + "/Empty"));
        QVERIFY(makeFile(home() + "/Full/notes.txt"));
        QVERIFY(QDir().mkpath(home() + "/Unmarked"));
        QVERIFY(QDir().mkpath(outside() + "/Elsewhere"));
        QVERIFY(makeLink(outside() + "/Elsewhere", home() + "/Linked"));
        QVERIFY(addVersion("1.0.0",
                           package("1.0.0", {},
                                   { folder("Empty"), folder("Full"), folder("Unmarked", false),
                                     folder("Linked") })));
        rescan();

        uninstall();

        QCOMPARE(events.mid(0, 7),
                 QStringList({ "progressed 1 3", "status Removing folder Empty", "progressed 2 3",
                               "status Removing folder Full", "progressed 3 3",
                               "status Removing folder Linked", "progressed 0 3" }));
        QVERIFY(!QFileInfo::exists(home() + "/Empty"));
        QVERIFY(QFileInfo::exists(home() + "/Full/notes.txt"));
        QVERIFY(QFileInfo(home() + "/Unmarked").isDir());
        QVERIFY(QFileInfo(home() + "/Linked").isSymLink());
        QVERIFY(QFileInfo(outside() + "/Elsewhere").isDir());
    }

    void linkedFoldersElsewhereSurvive()
    {
        QVERIFY(makeFile(outside() + "/shared/keep.txt"));
        QVERIFY(makeFile(outside() + "/cache/deep/keep.bin"));
        QVERIFY(makeFile(outside() + "/settings.ini"));
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        QVERIFY(makeLink(outside() + "/shared", versionFolder("1.0.0") + "/shared"));
        QVERIFY(makeLink(outside() + "/cache", versionFolder("1.0.0") + "/lib/cache"));
        QVERIFY(
            makeLink(outside() + "/settings.ini", versionFolder("1.0.0") + "/lib/settings.ini"));
        rescan();
        const QStringList outsideBefore = tree(outside());

        uninstall();

        QVERIFY(events.contains("progressed 0 4"));
        QVERIFY(!QFileInfo::exists(versionFolder("1.0.0")));
        QCOMPARE(tree(outside()), outsideBefore);
        QCOMPARE(IOUtils::readFileIntoByteArray(outside() + "/shared/keep.txt"),
                 QByteArray("content"));
    }

    void whatCannotBeDeletedKeepsTheVersionListed_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("left"); // the first entry that stays, inside the version
        QTest::addColumn<QString>("reason");

        QTest::newRow("an immutable folder in the version") << "immutable"
                                                            << "data/locked.bin"
                                                            << "not permitted";
        QTest::newRow("an immutable folder in a version an earlier removal left hidden")
            << "hidden"
            << "data/locked.bin"
            << "not permitted";
        QTest::newRow("a version folder made by root, removed by another user") << "other user"
                                                                                << "app.sh"
                                                                                << "access denied";
    }

    // A removal that cannot delete every entry says which one stayed and why, instead of
    // reporting success; the version keeps its name and its instructions, so the next removal
    // lists it, tries again and, once the cause is gone, removes it.
    void whatCannotBeDeletedKeepsTheVersionListed()
    {
        QFETCH(QString, cause);
        QFETCH(QString, left);
        QFETCH(QString, reason);

        const QString folder = versionFolder("1.0.0");
        const QString hidden = baseFolder() + "/.removing-1.0.0";
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        QVERIFY(makeFile(folder + "/data/locked.bin"));
        std::unique_ptr<OtherUser> user;
        bool locked = false;
        const auto unlock = qScopeGuard([&] {
            for (const QString &at : { folder, hidden }) {
                if (locked && QFileInfo::exists(at + "/data"))
                    setLocked(at + "/data", false);
            }
        });
        if (cause == "other user") {
            user = std::make_unique<OtherUser>();
            if (!user->isValid())
                QSKIP(qPrintable(user->skipReason()));
            // The base folder is the user's; the version folder stays root's, as a run with
            // root rights leaves it. The folders above are opened for passing through.
            QVERIFY(user->chown(baseFolder()));
            for (const QString &above : { QFileInfo(baseFolder()).path(), home() + "/.." }) {
                QVERIFY(QFile::setPermissions(above, QFile::permissions(above) | QFile::ExeOther));
            }
            if (!user->run("test", { "-w", baseFolder() }))
                QSKIP("The test's folders are out of the other user's reach");
            QVERIFY(setWorkerUser(user->uid(), user->gid()));
        } else {
            locked = setLocked(folder + "/data", true);
            if (!locked)
                QSKIP("This machine offers no way to make a folder's entries undeletable");
            if (cause == "hidden")
                QVERIFY(QDir().rename(folder, hidden));
        }
        rescan();
        const QStringList before = everything();

        uninstall();

        const QString message
            = QStringLiteral("Version 1.0.0 could not be removed completely: '%1/%2' could not "
                             "be deleted (%3). Remove it again once this is fixed.")
                  .arg(folder, left, reason);
        if (user) {
            // Another user's folder is found before anything is removed, and nothing is.
            QCOMPARE(events, QStringList { "error " + message + " false" });
            QCOMPARE(everything(), before);
        } else {
            QCOMPARE(events.mid(events.size() - 3),
                     QStringList({ "progressed 0 -1", "versions", "error " + message + " false" }));
        }
        QVERIFY(!events.contains("uninstalled"));
        QCOMPARE(installedNames(), QStringList { "1.0.0" });
        QVERIFY(!QFileInfo::exists(hidden));
        QVERIFY(QFileInfo::exists(folder + "/package.json"));
        QVERIFY(QFileInfo::exists(folder + '/' + left));
        const QString line = QStringLiteral("Cannot delete '%1/%2': ").arg(folder, left);
        QTRY_VERIFY2(!logTexts().filter(line).isEmpty(), qPrintable(line));

        // Once the cause is gone, the next removal finds the version and finishes it.
        if (user)
            QVERIFY(setWorkerUser(0, 0));
        else
            QVERIFY(setLocked(folder + "/data", false));
        events.clear();
        uninstall();
        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(installedNames(), QStringList());
    }

    void failedLastStepKeepsTheInstructions_data()
    {
        QTest::addColumn<bool>("baseReadOnly"); // else a file appears in the version folder

        QTest::newRow("the base folder cannot be written") << true;
        QTest::newRow("a file appears in the version folder after it was listed") << false;
    }

    // Every file of the version is gone and only its folder is left to remove when that fails:
    // the instructions are still in the folder, so the next removal, once the cause is gone,
    // lists the version, reads them and finishes.
    void failedLastStepKeepsTheInstructions()
    {
        QFETCH(bool, baseReadOnly);

        const QString folder = versionFolder("1.0.0");
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        std::unique_ptr<OtherUser> user;
        QMetaObject::Connection late;
        if (baseReadOnly) {
            // The version is the user's, the base folder above it root's, as a run with root
            // rights leaves it: the removal can empty the version folder but not remove it.
            user = std::make_unique<OtherUser>();
            if (!user->isValid())
                QSKIP(qPrintable(user->skipReason()));
            for (const QString &path : tree(folder) + QStringList { folder })
                QVERIFY(user->chown(path));
            for (const QString &above : { QFileInfo(baseFolder()).path(), home() + "/.." }) {
                QVERIFY(QFile::setPermissions(above, QFile::permissions(above) | QFile::ExeOther));
            }
            if (!user->run("test", { "-w", folder }))
                QSKIP("The test's folders are out of the other user's reach");
            QVERIFY(setWorkerUser(user->uid(), user->gid()));
        } else {
            // The moment the removal has listed the folder empty but for its instructions, a
            // program still working in it writes a file there.
            late = connect(
                engine(), &InstallerManager::statusMessage, engine(),
                [](const QString &text) {
                    if (text != QStringLiteral("Removing 'package.json'"))
                        return;
                    for (const QString &at :
                         { baseFolder() + "/.removing-1.0.0", versionFolder("1.0.0") }) {
                        if (QFileInfo(at).isDir())
                            makeFile(at + "/late.txt");
                    }
                },
                Qt::DirectConnection);
        }
        rescan();

        uninstall();

        const QString message
            = QStringLiteral("Version 1.0.0 could not be removed completely: '%1' could not be "
                             "deleted (%2). Remove it again once this is fixed.")
                  .arg(baseReadOnly ? folder : folder + "/late.txt",
                       baseReadOnly ? QStringLiteral("access denied")
                                    : QString::fromLocal8Bit(std::strerror(ENOTEMPTY)));
        QCOMPARE(events.last(), "error " + message + " false");
        QCOMPARE(installedNames(), QStringList { "1.0.0" });
        QVERIFY(QFileInfo::exists(folder + "/package.json"));

        disconnect(late);
        if (baseReadOnly)
            QVERIFY(setWorkerUser(0, 0));
        else
            QVERIFY(QFile::remove(folder + "/late.txt"));
        events.clear();
        uninstall();
        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(installedNames(), QStringList());
    }

    void lookAlikeFoldersAreNeitherChosenNorRemoved_data()
    {
        QTest::addColumn<QString>("lookAlike");
        QTest::newRow("backup copy of the version") << "1.0.0-backup";
        QTest::newRow("renamed copy of a newer version") << "2.0.0.bak";
        QTest::newRow("notes that begin like a lower version") << "0.1.0 notes";
    }

    // A folder of the user's that only begins like a version, even one holding a copy of the
    // instructions, is no installed version: the removal takes the real one and leaves it be.
    void lookAlikeFoldersAreNeitherChosenNorRemoved()
    {
        QFETCH(QString, lookAlike);
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        QVERIFY(makeFile(versionFolder(lookAlike) + "/my-notes.txt", "mine"));
        QVERIFY(makeFile(versionFolder(lookAlike) + "/package.json", bytes(package("1.0.0"))));
        rescan();
        QCOMPARE(installedNames(), QStringList { "1.0.0" });
        const QStringList before = tree(versionFolder(lookAlike));

        uninstall();

        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QVERIFY(!QFileInfo::exists(versionFolder("1.0.0")));
        QCOMPARE(tree(versionFolder(lookAlike)), before);
        QCOMPARE(installedNames(), QStringList());
    }

    void entriesLeadingIntoAnotherVersionStay_data()
    {
        QTest::addColumn<QStringList>("exec"); // the words of the entry's command line
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("asLink"); // the entry is a link to a file with that text
        QTest::addColumn<bool>("kept");

        const QString newer = versionFolder("2.0.0");
        const QString own = versionFolder("1.0.0");
        QTest::newRow("program in the newer version")
            << QStringList { newer + "/app.sh" } << newer + "/icon.png" << false << true;
        QTest::newRow("folder in the newer version, opened with xdg-open")
            << QStringList { "xdg-open", newer + "/lib" } << newer + "/icon.png" << false << true;
        QTest::newRow("quoted program path with a blank and a percent sign in the newer version")
            << QStringList { newer + "/my app/50% run.sh" } << QString() << false << true;
        QTest::newRow("only the icon in the newer version")
            << QStringList { own + "/app.sh" } << newer + "/icon.png" << false << true;
        QTest::newRow("program in the version being removed")
            << QStringList { own + "/app.sh" } << own + "/icon.png" << false << false;
        QTest::newRow("program in a look-alike of the newer version")
            << QStringList { newer + "-backup/app.sh" } << QString() << false << false;
        QTest::newRow("path that only climbs into the newer version")
            << QStringList { own + "/../2.0.0/app.sh" } << QString() << false << true;
        QTest::newRow("relative program name")
            << QStringList { "app.sh" } << "icon" << false << false;
        QTest::newRow("link to an entry that leads into the newer version")
            << QStringList { newer + "/app.sh" } << newer + "/icon.png" << true << false;
    }

    // A stale older version, left beside a newer one by an installation cut short before it
    // removed the old versions: its removal leaves the desktop entries that the newer
    // installation wrote again, even where the newer version's information does not list them,
    // and still removes those that lead into itself.
    void entriesLeadingIntoAnotherVersionStay()
    {
        QFETCH(QStringList, exec);
        QFETCH(QString, icon);
        QFETCH(bool, asLink);
        QFETCH(bool, kept);

        const QJsonArray shortcuts { shortcut("Marrowgleam"), shortcut("Marrowgleam Docs") };
        QVERIFY(addVersion("2.0.0", package("2.0.0")));
        QVERIFY(addVersion("1.0.0", package("1.0.0", shortcuts)));
        LinuxDesktopEntry entry;
        entry.setType("Application");
        entry.setName("Marrowgleam");
        entry.setExec(LinuxDesktopEntry::commandLine(exec));
        entry.setIconFilePath(icon);
        const QString entryPath = desktop() + "/Marrowgleam.desktop";
        const QByteArray text = entry.toString().toUtf8();
        if (asLink) {
            QVERIFY(makeFile(outside() + "/Marrowgleam.desktop", text));
            QVERIFY(QFile::remove(entryPath));
            QVERIFY(makeLink(outside() + "/Marrowgleam.desktop", entryPath));
        } else {
            QVERIFY(makeFile(entryPath, text));
        }
        entry.setName("Marrowgleam Docs");
        entry.setExec(LinuxDesktopEntry::commandLine({ versionFolder("1.0.0") + "/docs.sh" }));
        entry.setIconFilePath(versionFolder("1.0.0") + "/docs.png");
        QVERIFY(makeFile(desktop() + "/Marrowgleam Docs.desktop", entry.toString().toUtf8()));
        rescan();

        uninstall();

        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QCOMPARE(installedNames(), QStringList { "2.0.0" });
        QCOMPARE(QFileInfo(entryPath).exists() || QFileInfo(entryPath).isSymLink(), kept);
        if (kept)
            QCOMPARE(IOUtils::readFileIntoByteArray(entryPath), text);
        QVERIFY(!QFileInfo::exists(desktop() + "/Marrowgleam Docs.desktop"));
        const QString line = QStringLiteral("Keeping shortcut 'Marrowgleam' in '%1': it leads "
                                            "into '%2'")
                                 .arg(desktop(), versionFolder("2.0.0"));
        QTRY_VERIFY(logTexts().contains("Removing app folder path"));
        QCOMPARE(logTexts().contains(line), kept);
        QVERIFY(QFileInfo::exists(outside() + "/Marrowgleam.desktop") == asLink);
        // Only what goes is announced.
        QCOMPARE(events.contains("status Removing shortcut Marrowgleam"), !kept);
        QCOMPARE(
            logTexts()
                .filter(QStringLiteral("Removing shortcut 'Marrowgleam' in '%1'").arg(desktop()))
                .isEmpty(),
            kept);
    }

    void entriesAnotherVersionListsStay_data()
    {
        QTest::addColumn<QString>("newerShortcutFolder");
        QTest::addColumn<QString>("newerFolderParent");
        QTest::addColumn<bool>("kept");

        QTest::newRow("the newer version lists the same shortcut and folder")
            << desktop() << downloads() << true;
        QTest::newRow("the same names in other folders") << home() + "/Menu" << home() << false;
    }

    // A stale older version and the newer one beside it both list a desktop shortcut to a
    // projects folder and the folder itself: removing the older one leaves both to the newer
    // one, and says nothing of removing them.
    void entriesAnotherVersionListsStay()
    {
        QFETCH(QString, newerShortcutFolder);
        QFETCH(QString, newerFolderParent);
        QFETCH(bool, kept);

        const QString projects = "Marrowgleam Projects";
        const auto projectsShortcut = [&](const QString &folder) {
            return QJsonObject { { "name", projects },
                                 { "folder", folder },
                                 { "target", downloads() + '/' + projects } };
        };
        QVERIFY(addVersion(
            "2.0.0",
            package("2.0.0", { projectsShortcut(newerShortcutFolder), shortcut("Marrowgleam") },
                    { folder(projects, true, newerFolderParent) })));
        QVERIFY(
            addVersion("1.0.0",
                       package("1.0.0", { projectsShortcut(desktop()), shortcut("Marrowgleam 1") },
                               { folder(projects, true, downloads()) })));
        QVERIFY(QDir().mkpath(downloads() + '/' + projects));
        const QString entry = desktop() + '/' + projects + ".desktop";
        rescan();

        uninstall();

        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QCOMPARE(installedNames(), QStringList { "2.0.0" });
        QCOMPARE(QFileInfo::exists(entry), kept);
        QCOMPARE(QFileInfo::exists(downloads() + '/' + projects), kept);
        QVERIFY(!QFileInfo::exists(desktop() + "/Marrowgleam 1.desktop"));
        QVERIFY(QFileInfo::exists(desktop() + "/Marrowgleam.desktop"));

        const QStringList removals = kept
            ? QStringList { "progressed 1 1", "status Removing shortcut Marrowgleam 1" }
            : QStringList { "progressed 1 2", "status Removing shortcut " + projects,
                            "progressed 2 2", "status Removing shortcut Marrowgleam 1",
                            "progressed 1 1", "status Removing folder " + projects };
        QCOMPARE(events.mid(0, removals.size() + 1), removals + QStringList { "progressed 0 3" });

        QTRY_VERIFY(logTexts().contains("Removing app folder path"));
        const QStringList log = logTexts();
        const QString lister = versionFolder("2.0.0");
        QCOMPARE(log.contains(QStringLiteral("Keeping shortcut '%1' in '%2': the installation at "
                                             "'%3' lists it too")
                                  .arg(projects, desktop(), lister)),
                 kept);
        QCOMPARE(log.contains(QStringLiteral("Keeping folder '%1' in '%2': the installation at "
                                             "'%3' lists it too")
                                  .arg(projects, downloads(), lister)),
                 kept);
        QCOMPARE(log.contains(QStringLiteral("Removing shortcut '%1' in '%2' -> '%3/%1'")
                                  .arg(projects, desktop(), downloads())),
                 !kept);
        QCOMPARE(log.contains(QStringLiteral("Removing folder '%1' in '%2' -> '%2/%1'")
                                  .arg(projects, downloads())),
                 !kept);
        QVERIFY(log.contains("Checking the removal of 2 shortcuts"));
        QVERIFY(log.contains("Checking the removal of 1 folders"));
    }

    // The version folder is replaced by a link to a look-alike after the scan at the start
    // listed it: the removal, which reads the versions again, finds none, and the look-alike's
    // instructions are not read, so nothing they name is removed.
    void versionFolderSwappedForALinkAfterTheScanLeadsNowhere()
    {
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        rescan();
        const QString lookAlike = outside() + "/look-alike";
        QVERIFY(makeFile(lookAlike + "/app.sh", "#!/bin/sh\n"));
        QVERIFY(
            makeFile(lookAlike + "/package.json",
                     bytes(package("1.0.0", { shortcut("Marrowgleam") }, { folder("Projects") }))));
        QVERIFY(makeFile(desktop() + "/Marrowgleam.desktop"));
        QVERIFY(QDir().mkpath(home() + "/Projects"));
        QVERIFY(QDir().rename(versionFolder("1.0.0"), home() + "/moved-away"));
        QVERIFY(makeLink(lookAlike, versionFolder("1.0.0")));
        const QStringList before = everything();

        uninstall();

        QCOMPARE(events,
                 QStringList({ "versions", "error No installed version found to remove. false" }));
        QCOMPARE(everything(), before);
    }

    // A data folder moved elsewhere and linked back: the base folder is reached through the
    // link, and only what lies below it is never followed.
    void baseFolderReachedThroughALinkIsServed()
    {
        QVERIFY(QDir().mkpath(home() + "/relocated"));
        QVERIFY(!QFileInfo::exists(baseFolder()));
        QVERIFY(makeLink(home() + "/relocated", baseFolder()));
        const auto unlink = qScopeGuard([] { QFile::remove(baseFolder()); });
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        QVERIFY(makeFile(baseFolder() + "/.staging-2.0.0/half.bin"));
        rescan();

        uninstall();

        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QCOMPARE(installedNames(), QStringList());
        QCOMPARE(QDir(home() + "/relocated")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // Staging and removal folders that an interrupted run left go first, with a log line each;
    // other hidden entries of the base folder are not the installer's to remove.
    void leftoversOfAnInterruptedRunGoFirst()
    {
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        QVERIFY(makeFile(baseFolder() + "/.staging-2.0.0/half/written.bin"));
        QVERIFY(makeFile(baseFolder() + "/.removing-0.9.0/lib/libapp.so"));
        QVERIFY(makeLink(outside(), baseFolder() + "/.removing-0.8.0"));
        QVERIFY(makeFile(outside() + "/keep.txt"));
        QVERIFY(makeFile(baseFolder() + "/.user-notes/keep.txt"));
        rescan();

        uninstall();

        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        const QStringList left
            = QDir(baseFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(left, QStringList { ".user-notes" });
        QVERIFY(QFileInfo::exists(outside() + "/keep.txt"));
        const QStringList log = logTexts();
        for (const QString name : { ".staging-2.0.0", ".removing-0.9.0", ".removing-0.8.0" }) {
            const QString line = QStringLiteral("Removing '%1/%2' left by an interrupted run")
                                     .arg(baseFolder(), name);
            QVERIFY2(log.contains(line), qPrintable(line));
            QVERIFY(log.indexOf(line) < log.indexOf("Removing app folder path"));
        }
    }

    // A program of the version still runs while the version is removed and keeps writing its
    // cache into the version folder by its path, which makes the folder again: the removal says
    // so instead of reporting success. The folder that came back holds no instructions; once the
    // program has ended, it does not keep a newer version that has them from being removed.
    void versionFolderMadeAgainByARunningProgram()
    {
        const QString folder = versionFolder("1.0.0");
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        const QString program
            = QStringLiteral("%1/cache-%2.sh").arg(folder).arg(QCoreApplication::applicationPid());
        // "echo", not ":": a redirection that fails on a special built-in ends a POSIX shell, and
        // the removal can take the folder away between the mkdir and the write.
        QVERIFY(makeFile(program,
                         "#!/bin/sh\nwhile :; do\n    mkdir -p \"$1\" && echo > \"$1/cache.bin\"\n"
                         "    sleep 0.005\ndone\n"));
        QVERIFY(
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess product;
        product.start(program, { folder });
        QVERIFY2(product.waitForStarted(), qPrintable(product.errorString()));
        const auto stop = qScopeGuard([&] {
            product.kill();
            product.waitForFinished();
        });
        QTRY_VERIFY(QFileInfo::exists(folder + "/cache.bin"));
        rescan();
        // Once the folder is out of the scan's sight, the removal goes on only after the program
        // has written again: it must not matter how quickly the removal runs.
        bool waited = false;
        const QMetaObject::Connection wait = connect(
            engine(), &InstallerManager::statusMessage, engine(),
            [&waited, folder](const QString &text) {
                if (waited || !text.startsWith(QStringLiteral("Removing '")))
                    return;
                waited = true;
                QDeadlineTimer deadline(20000);
                while (!QFileInfo::exists(folder + "/cache.bin") && !deadline.hasExpired())
                    QThread::msleep(5);
            },
            Qt::DirectConnection);
        QSignalSpy failed(engine(), &InstallerManager::uninstallFailed);

        uninstall();

        disconnect(wait);
        const QString message = QStringLiteral("Version 1.0.0 was removed, but '%1/cache.bin' "
                                               "appeared again in its place. A program of this "
                                               "version may still be running: close it, then "
                                               "delete the folder %1.")
                                    .arg(folder);
        QCOMPARE(events.last(), "error " + message + " false");
        QVERIFY(!events.contains("uninstalled"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(installedNames(), QStringList { "1.0.0" });

        product.kill();
        QVERIFY(product.waitForFinished());
        QVERIFY(addVersion("2.0.0", package("2.0.0")));
        rescan();
        uninstall();

        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QVERIFY(!QFileInfo::exists(versionFolder("2.0.0")));
        QCOMPARE(installedNames(), QStringList { "1.0.0" });
        QVERIFY(QFileInfo::exists(folder + "/cache.bin"));
        QTRY_VERIFY(logTexts().contains(
            QStringLiteral("Leaving '%1' in place: it holds no uninstall information")
                .arg(folder)));
    }

    // A removal cut short in the moment its instructions stood aside while the emptied folder
    // went: the next run puts them back into the version's folder where it is still there, so
    // it can be removed, and drops them where the folder is gone.
    void instructionsSetAsideByAnInterruptedRemovalGoBack()
    {
        QVERIFY(addVersion("1.0.0", QByteArray()));
        QVERIFY(makeFile(baseFolder() + "/.removing-1.0.0.package.json", bytes(package("1.0.0"))));
        QVERIFY(makeFile(baseFolder() + "/.removing-0.9.0.package.json", bytes(package("0.9.0"))));
        rescan();

        uninstall();

        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QVERIFY(!QFileInfo::exists(versionFolder("1.0.0")));
        QCOMPARE(
            QDir(baseFolder())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    }

    void hiddenAndSpecialEntriesGoWithTheVersion()
    {
        const QString folder = versionFolder("1.0.0");
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        QVERIFY(makeFile(folder + "/.hidden"));
        QVERIFY(makeFile(folder + "/.config/app/settings.ini"));
        QVERIFY(makeFile(folder + "/lib/.cache/blob"));
        QVERIFY(makeLink(folder + "/gone", folder + "/dangling"));
        QVERIFY(makeLink("/nonexistent/.target", folder + "/.dangling"));
        QVERIFY(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600) == 0);
        rescan();

        uninstall();

        // Only visible files and folders count as entries; the rest goes without a status line.
        QCOMPARE(events.filter("progressed 0 ").first(), QStringLiteral("progressed 0 3"));
        QCOMPARE(events.mid(events.size() - 3),
                 QStringList({ "progressed 0 -1", "versions", "uninstalled" }));
        QVERIFY(!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink());
        QCOMPARE(installedNames(), QStringList());

        // Nothing is left to remove a second time.
        events.clear();
        uninstall();
        QCOMPARE(events, QStringList { "error No installed version found to remove. false" });
    }

    void readOnlyFoldersGoWithTheVersion_data()
    {
        QTest::addColumn<QStringList>("readOnly");
        QTest::newRow("read-only folder") << QStringList { "lib" };
        QTest::newRow("read-only folders inside each other") << QStringList { "lib/x", "lib" };
    }

    // Archives made on other systems often mark folders read-only, and the installation keeps
    // those permissions; the version must go all the same.
    void readOnlyFoldersGoWithTheVersion()
    {
        QFETCH(QStringList, readOnly);
        if (runAsOrdinaryUser())
            return;

        const QString folder = versionFolder("1.0.0");
        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        QVERIFY(makeFile(folder + "/lib/x/data.bin"));
        const auto restore = qScopeGuard([&] {
            for (const QString &name : readOnly)
                QFile::setPermissions(folder + '/' + name,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        for (const QString &name : readOnly) {
            QVERIFY(QFile::setPermissions(folder + '/' + name,
                                          QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther
                                              | QFile::ExeOther));
        }
        rescan();

        uninstall();

        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(installedNames(), QStringList());
    }

    void baseFolderGoesOnlyWhenEmpty_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("remains");

        QTest::newRow("nothing else") << QString() << false << false;
        QTest::newRow("installer copy") << "installer.run" << false << true;
        QTest::newRow("hidden file") << ".keep" << false << true;
        QTest::newRow("folder that is no version") << "notes" << true << true;
        QTest::newRow("another version") << "3.0.0" << true << true;
    }

    void baseFolderGoesOnlyWhenEmpty()
    {
        QFETCH(QString, leftover);
        QFETCH(bool, isFolder);
        QFETCH(bool, remains);

        QVERIFY(addVersion("1.0.0", package("1.0.0")));
        if (!leftover.isEmpty())
            QVERIFY(isFolder ? QDir().mkpath(versionFolder(leftover))
                             : makeFile(versionFolder(leftover)));
        rescan();

        uninstall();

        QCOMPARE(events.mid(events.size() - 3),
                 QStringList({ "progressed 0 -1", "versions", "uninstalled" }));
        QVERIFY(!QFileInfo::exists(versionFolder("1.0.0")));
        QCOMPARE(QFileInfo::exists(baseFolder()), remains);
        if (!leftover.isEmpty())
            QVERIFY(QFileInfo::exists(versionFolder(leftover)));
    }

    void keepsTheFolderTheInstallerRunsFrom_data()
    {
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<bool>("kept");

        const QString lowerBase
            = QFileInfo(baseFolder()).path() + '/' + baseFolder().section('/', -1).toLower();
        QTest::newRow("the version folder") << versionFolder("1.0.0") << true;
        QTest::newRow("a folder inside it") << versionFolder("1.0.0") + "/bin" << true;
        QTest::newRow("inside it through a link") << home() + "/link/bin" << true;
        QTest::newRow("a sibling whose name extends it") << versionFolder("1.0.0b") << false;
        QTest::newRow("the base folder") << baseFolder() << false;
        QTest::newRow("same path in other letter case") << lowerBase + "/1.0.0" << false;
    }

    void keepsTheFolderTheInstallerRunsFrom()
    {
        QFETCH(QString, programFolder);
        QFETCH(bool, kept);

        const QString versionPath = versionFolder("1.0.0");
        QVERIFY(addVersion("1.0.0",
                           package("1.0.0", { shortcut("Marrowgleam") }, { folder("Projects") })));
        QVERIFY(QDir().mkpath(home() + "/Projects"));
        QVERIFY(makeLink(versionPath, home() + "/link"));
        QVERIFY(QDir().mkpath(programFolder));
        rescan();
        const QStringList versionBefore = tree(versionPath);

        uninstall(programFolder);

        // Shortcuts and marked folders go either way.
        QVERIFY(!QFileInfo::exists(desktop() + "/Marrowgleam.desktop"));
        QVERIFY(!QFileInfo::exists(home() + "/Projects"));
        QCOMPARE(events.mid(events.size() - 3),
                 QStringList({ "progressed 0 -1", "versions", "uninstalled" }));
        QTRY_VERIFY(logTexts().contains("Uninstall started"));
        const QString keepLine = "Installer file within app folder. Cannot remove";
        if (kept) {
            QCOMPARE(events.size(), 7);
            QCOMPARE(tree(versionPath), versionBefore);
            QVERIFY(installedNames().contains("1.0.0"));
            QTRY_VERIFY(logTexts().contains(keepLine));
            QVERIFY(!logTexts().contains("Removing app folder path"));
        } else {
            QVERIFY(!QFileInfo::exists(versionPath));
            QVERIFY(!installedNames().contains("1.0.0"));
            QTRY_VERIFY(logTexts().contains("Removing app folder path"));
            QVERIFY(!logTexts().contains(keepLine));
        }
    }

    void foldersOfAnyModeGo_data()
    {
        QTest::addColumn<QString>("where");

        QTest::newRow("archive folders of mode 000 and 300 in the version") << "version";
        QTest::newRow("a version folder of mode 555") << "read-only version";
        QTest::newRow("a cache folder the product makes mode 300 while it runs") << "product";
        QTest::newRow("archive folders of mode 000 and 300 in a hidden staging leftover")
            << "staging";
    }

    // Folders of the user's own that the user may not read, write or search (an archive made
    // them so, or the product did at run time) are no obstacle: the version and the leftover of
    // an interrupted installation go whole. Permission bits bind only an ordinary user, so as
    // root the row runs again as one.
    void foldersOfAnyModeGo()
    {
        QFETCH(QString, where);
        if (runAsOrdinaryUser())
            return;

        const QString folder = versionFolder("1.0.0");
        const QString staging = baseFolder() + "/.staging-2.0.0";
        const QStringList archived { "app.sh:755",         "lib/:755",
                                     "lib/locked/:000",    "lib/locked/data.bin:644",
                                     "lib/wo/:300",        "lib/wo/inner/:000",
                                     "lib/wo/inner/x:644", "lib/wo/inner/deeper/:100" };
        const auto restore = qScopeGuard([&] {
            QProcess::execute("chmod", { "-R", "u+rwx", baseFolder() });
        });
        if (where == "staging") {
            QVERIFY(addVersion("1.0.0", package("1.0.0")));
            QVERIFY(unpackWithModes(staging, archived));
            QCOMPARE(modeOf(staging + "/lib/locked"), 0);
        } else if (where == "version") {
            QVERIFY(unpackWithModes(folder, archived));
            QVERIFY(makeFile(folder + "/package.json", bytes(package("1.0.0"))));
            QCOMPARE(modeOf(folder + "/lib/wo"), 0300);
        } else if (where == "read-only version") {
            QVERIFY(addVersion("1.0.0", package("1.0.0")));
            QVERIFY(QDir().mkpath(folder + "/lib/x"));
            QCOMPARE(::chmod(QFile::encodeName(folder + "/lib").constData(), 0100), 0);
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        } else {
            // The product, a real process of the version, keeps its cache to itself.
            QVERIFY(addVersion("1.0.0", package("1.0.0")));
            QVERIFY(
                makeFile(folder + "/cache.sh",
                         "#!/bin/sh\nmkdir -p \"$1/cache/blobs\" && echo > \"$1/cache/blobs/a\" "
                         "&& chmod 300 \"$1/cache\" && chmod 000 \"$1/cache/blobs\"\n"));
            QVERIFY(QFile::setPermissions(folder + "/cache.sh",
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QCOMPARE(QProcess::execute("/bin/sh", { folder + "/cache.sh", folder }), 0);
            QCOMPARE(modeOf(folder + "/cache"), 0300);
        }
        rescan();

        uninstall();

        QCOMPARE(events.last(), QStringLiteral("uninstalled"));
        QCOMPARE(installedNames(), QStringList());
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY(!QFileInfo::exists(baseFolder() + "/.removing-1.0.0"));
    }

    void anotherUsersFolderStaysWhole_data()
    {
        QTest::addColumn<bool>("inVersion"); // else in a hidden staging leftover

        QTest::newRow("in the version") << true;
        QTest::newRow("in the leftover of an interrupted installation") << false;
    }

    // A folder of another user, below a folder of the user's own that even they may not enter,
    // is found before anything is deleted, and then nothing is: in the version, the removal
    // names it with the reason and changes nothing, neither the version nor its shortcuts; in
    // a leftover, the leftover stays whole, the log names it, and the version goes. The folder
    // of mode 000 keeps its mode.
    void anotherUsersFolderStaysWhole()
    {
        QFETCH(bool, inVersion);
        OtherUser user;
        if (!user.isValid())
            QSKIP(qPrintable(user.skipReason()));
        const QString folder = versionFolder("1.0.0");
        const QString holder = inVersion ? folder : baseFolder() + "/.staging-2.0.0";
        QVERIFY(addVersion("1.0.0", package("1.0.0", { shortcut("Marrowgleam") })));
        QVERIFY(makeFile(holder + "/mine.bin"));
        QVERIFY(makeFile(holder + "/lib/sealed/theirs/data.bin"));
        // Everything is the user's but the folder "theirs", which stays root's.
        for (const QString &path : tree(baseFolder()) + QStringList { baseFolder() }) {
            if (!path.contains("/theirs"))
                QVERIFY(user.chown(path));
        }
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(holder + "/lib/sealed",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        QCOMPARE(::chmod(QFile::encodeName(holder + "/lib/sealed").constData(), 0), 0);
        for (const QString &above : { QFileInfo(baseFolder()).path(), home() + "/.." })
            QVERIFY(QFile::setPermissions(above, QFile::permissions(above) | QFile::ExeOther));
        if (!user.run("test", { "-w", baseFolder() }))
            QSKIP("The test's folders are out of the other user's reach");
        rescan();
        const QStringList before = everything();
        const QStringList holderBefore = tree(holder);
        QSignalSpy failed(engine(), &InstallerManager::uninstallFailed);
        QVERIFY(setWorkerUser(user.uid(), user.gid()));

        uninstall();

        QVERIFY(setWorkerUser(0, 0));
        const QString theirs = holder + "/lib/sealed/theirs/data.bin";
        if (inVersion) {
            const QString message
                = QStringLiteral("Version 1.0.0 could not be removed completely: '%1' could not "
                                 "be deleted (access denied). Remove it again once this is "
                                 "fixed.")
                      .arg(theirs);
            QCOMPARE(events, QStringList { "error " + message + " false" });
            QCOMPARE(failed.size(), 1);
            QCOMPARE(everything(), before);
            QCOMPARE(installedNames(), QStringList { "1.0.0" });
        } else {
            QCOMPARE(events.last(), QStringLiteral("uninstalled"));
            QCOMPARE(tree(holder), holderBefore);
            QVERIFY(!QFileInfo::exists(folder));
            const QString line = QStringLiteral("Cannot delete '%1': %2")
                                     .arg(theirs, QString::fromLocal8Bit(std::strerror(EACCES)));
            QTRY_VERIFY2(logTexts().contains(line), qPrintable(line));
        }
        QCOMPARE(modeOf(holder + "/lib/sealed"), 0);
    }
};

INSTALLER_TEST_MAIN(TestUninstall)
#include "tst_uninstall.moc"
