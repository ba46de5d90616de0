#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "model/installedversion.h"
#include "support/enginerecorder.h"
#include "support/fulldisk.h"
#include "support/productfixture.h"
#include "support/testfiles.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "utils/fsutils.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>

using namespace EngineTest;

// Installations cut short by kill -9, in a probe process that runs the real engine against the
// local HTTPS server, and the runs after them: whatever the moment of the kill, the scan lists
// only whole versions, each with its package.json, the next run clears what the killed one left,
// and every listed version can be removed again.
class TestInterruptedInstall : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    QTemporaryDir served;
    QString bigArchive; // the product tree plus one large entry, data/huge.bin
    QString smallArchive; // the product tree alone
    QString manyArchive; // many small files, m/<n>/f<i>.txt ("new"), ManyFiles of them
    static constexpr int ManyFiles = 8000;

    static QString manyPath(int i) { return QStringLiteral("/m/%1/f%2.txt").arg(i % 100).arg(i); }
    static constexpr qint64 BigEntrySize = 384ll * 1024 * 1024;
    static constexpr int OldBigEntrySize = 1024 * 1024;

    static QString bigEntryPath(const QString &version)
    {
        return versionFolder(version) + "/data/huge.bin";
    }

    // A version whose data/huge.bin an earlier installation wrote with other content.
    static QByteArray addVersionWithOlderBigEntry(const QString &name)
    {
        addVersion(name);
        const QByteArray older(OldBigEntrySize, 'o');
        [&] {
            QVERIFY(QDir().mkpath(QFileInfo(bigEntryPath(name)).path()));
            QVERIFY(TestFiles::writeFile(bigEntryPath(name), older));
        }();
        return older;
    }

    // The files below folder whose names are temporary ones.
    static QStringList temporaryFilesBelow(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (FsUtils::isTemporaryName(QFile::encodeName(it.fileName())))
                found << it.filePath();
        }
        return found;
    }

    static QString versionFolder(const QString &name) { return baseFolder() + '/' + name; }

    // A version as an earlier installation left it: files, a folder and its package.json.
    static void addVersion(const QString &name, int fileCount = 3)
    {
        const QString folder = versionFolder(name);
        for (int i = 0; i < 50; ++i)
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/lib/part%1").arg(i)));
        for (int i = 0; i < fileCount; ++i) {
            QVERIFY(TestFiles::writeFile(
                folder + QStringLiteral("/lib/part%1/file%2.bin").arg(i % 50).arg(i), "old"));
        }
        const QJsonObject package { { "exe_name", "Marrowgleam.sh" }, { "app_name", "Marrowgleam" },
                                    { "app_version", name },          { "shortcuts", QJsonArray() },
                                    { "folders", QJsonArray() },      { "uid", "uid-" + name } };
        QVERIFY(TestFiles::writeFile(folder + "/package.json", QJsonDocument(package).toJson()));
    }

    static QStringList hiddenEntries()
    {
        return QDir(baseFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .filter(QRegularExpression("^\\."));
    }

    // The scan of a fresh engine: the names it lists. Every one of them must be whole, with the
    // package.json that makes it removable.
    static QStringList listedVersions()
    {
        const std::unique_ptr<CoreManager> core = makeCore(QUrl("https://127.0.0.1:1/none"));
        EngineRecorder recorder(core->installer());
        core->start();
        [&] { QVERIFY(recorder.waitFor("installedVersionsChanged")); }();
        QStringList names;
        const QList<Model::InstalledVersion> versions = core->installer()->installedVersions();
        for (const Model::InstalledVersion &version : versions) {
            names << QFileInfo(version.absoluteFolderPath()).fileName();
            [&] {
                QVERIFY2(QFileInfo(version.absoluteFolderPath() + "/package.json").isFile(),
                         qPrintable(version.absoluteFolderPath()));
            }();
        }
        return names;
    }

    void serveBigArchive(const QString &version) { serveArchive(bigArchive, version); }

    void serveArchive(const QString &archive, const QString &version)
    {
        const QString name = QFileInfo(archive).fileName();
        const QJsonObject json = ProductFixture::setupJson(
            server.url("/" + name), ProductFixture::sha512Hex(archive), version);
        QVERIFY(server.setRoutes(
            { { "/setup/package.json",
                TestHttpsServer::reply(200, "application/json", QJsonDocument(json).toJson()) } }));
    }

    // Starts the probe on an installation (or a removal) and kills it with SIGKILL as soon as
    // the condition holds; fails when the probe ends first.
    // With mayEnd, a probe that ends first is no failure (a kill at a random moment may come
    // after the end).
    void killInstallWhen(const std::function<bool()> &condition,
                         const QString &action = QStringLiteral("install"), bool mayEnd = false)
    {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedChannels);
        probe.start(EngineTest::probeProgram(),
                    { action, server.url("/setup/package.json").toString(), server.caFile() });
        QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
        QDeadlineTimer deadline(120000);
        while (!condition()) {
            const bool ended = probe.state() != QProcess::Running || probe.waitForFinished(0);
            if (mayEnd && ended)
                return;
            QVERIFY2(!ended, "the probe ended before the moment of the kill");
            QVERIFY(!deadline.hasExpired());
            QThread::yieldCurrentThread();
        }
        QCOMPARE(::kill(pid_t(probe.processId()), SIGKILL), 0);
        QVERIFY(probe.waitForFinished());
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
    }

    // The run after the kill installs 1.5.0 in this process and then removes every version.
    void installAgainThenRemoveEverything(const QStringList &leftovers)
    {
        {
            const std::unique_ptr<CoreManager> core = makeCore(server.url("/setup/package.json"));
            EngineRecorder recorder(core->installer());
            core->start();
            core->startInstallation();
            QVERIFY(recorder.waitFor("installed", 1, 120000));
            QCOMPARE(recorder.errors().filter(QRegularExpression("^[^|]")), QStringList());
            for (const QString &name : leftovers) {
                const QString line = QStringLiteral("Removing '%1/%2' left by an interrupted run")
                                         .arg(baseFolder(), name);
                QVERIFY2(logTexts(core.get()).contains(line), qPrintable(line));
            }
        }
        QCOMPARE(hiddenEntries(), QStringList());
        QCOMPARE(listedVersions(), QStringList { "1.5.0" });
        QCOMPARE(QFileInfo(bigEntryPath("1.5.0")).size(), BigEntrySize);
        QCOMPARE(temporaryFilesBelow(versionFolder("1.5.0")), QStringList());

        const std::unique_ptr<CoreManager> core
            = makeCore(server.url("/setup/package.json"), Installer::Uninstall);
        EngineRecorder recorder(core->installer());
        core->start();
        QVERIFY(recorder.waitFor("installedVersionsChanged"));
        core->startRemoval();
        QVERIFY(recorder.waitFor("uninstalled", 1, 60000));
        QCOMPARE(recorder.errors(), QStringList());
        // Only the installer copy stays, as after any removal of the last version.
        QCOMPARE(
            QDir(baseFolder())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "installer.run" });
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY(served.isValid());
        bigArchive = served.filePath("big.zip");
        smallArchive = served.filePath("small.zip");
        QVERIFY2(ProductFixture::makeArchive(smallArchive),
                 qPrintable(ProductFixture::lastError()));
        QVERIFY2(ProductFixture::makeArchive(bigArchive), qPrintable(ProductFixture::lastError()));
        // Zeros, so the archive stays small while the entry takes a while to write.
        const QString script
            = "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'a', zipfile.ZIP_DEFLATED) as z:\n"
              "    with z.open('data/huge.bin', 'w') as f:\n"
              "        for _ in range(int(sys.argv[2])):\n"
              "            f.write(bytes(1 << 20))\n";
        QCOMPARE(QProcess::execute(
                     "python3", { "-c", script, bigArchive, QString::number(BigEntrySize >> 20) }),
                 0);
        manyArchive = served.filePath("many.zip");
        const QString many = "import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    for i in range(int(sys.argv[2])):\n"
                             "        z.writestr('m/%d/f%d.txt' % (i % 100, i), b'new')\n";
        QCOMPARE(
            QProcess::execute("python3", { "-c", many, manyArchive, QString::number(ManyFiles) }),
            0);
        QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
        server.trustCaForThisProcess();
    }

    void init() { resetMachine(); }

    void killWhileUnpackingLeavesTheOlderVersionListedAlone()
    {
        addVersion("1.0.0");
        const QStringList before = ProductFixture::listing(versionFolder("1.0.0"));
        serveBigArchive("1.5.0");
        const QString partial = baseFolder() + "/.staging-1.5.0/data/huge.bin";
        killInstallWhen([&] {
            const qint64 size = QFileInfo(partial).size();
            return size > 0 && size < BigEntrySize;
        });

        QCOMPARE(listedVersions(), QStringList { "1.0.0" });
        QCOMPARE(ProductFixture::listing(versionFolder("1.0.0")), before);
        QVERIFY(!QFileInfo::exists(versionFolder("1.5.0")));
        QCOMPARE(hiddenEntries(), QStringList { ".staging-1.5.0" });

        installAgainThenRemoveEverything({ ".staging-1.5.0" });
    }

    // A reinstall unpacks beside the version, out of the scan's sight, as a new version does:
    // killed in the middle, the version is left exactly as it was.
    void killWhileUnpackingAReinstallLeavesTheVersionAsItWas()
    {
        addVersionWithOlderBigEntry("1.5.0");
        const QStringList before = ProductFixture::listing(versionFolder("1.5.0"));
        serveBigArchive("1.5.0");
        const QString partial = baseFolder() + "/.staging-1.5.0/data/huge.bin";
        killInstallWhen([&] {
            const qint64 size = QFileInfo(partial).size();
            return size > 0 && size < BigEntrySize;
        });

        QCOMPARE(listedVersions(), QStringList { "1.5.0" });
        QCOMPARE(ProductFixture::listing(versionFolder("1.5.0")), before);
        QCOMPARE(hiddenEntries(), QStringList { ".staging-1.5.0" });

        installAgainThenRemoveEverything({ ".staging-1.5.0" });
    }

    void killedReinstallLeavesOneWholeBuildAndTheNextRunKeepsTheUsersFiles_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("nextInstalls"); // else the next run is a removal

        for (const char *moment : { "unpacking", "step into place", "carry-over" }) {
            QTest::addRow("%s, then installed again", moment) << moment << true;
            QTest::addRow("%s, then removed", moment) << moment << false;
        }
        // More under stress: INSTALLER_KILL_ROUNDS.
        const int rounds = qEnvironmentVariableIsSet("INSTALLER_KILL_ROUNDS")
            ? qEnvironmentVariableIntValue("INSTALLER_KILL_ROUNDS")
            : 6;
        for (int round = 0; round < rounds; ++round)
            QTest::addRow("random moment %d", round) << "random" << (round % 2 == 0);
    }

    // A reinstall over a version that holds files of the user's the archive lacks (beside the
    // archive's files, in a folder of their own, at the top), killed at a moment of the
    // unpacking, of the step into place or of the carry-over of the user's files: the version
    // folder is one whole build, old or new, with its package.json, and the next run, an
    // installation or a removal, finishes what the killed one began: every file of the user's
    // is in the version, or the version is removed whole.
    void killedReinstallLeavesOneWholeBuildAndTheNextRunKeepsTheUsersFiles()
    {
        QFETCH(QString, moment);
        QFETCH(bool, nextInstalls);

        addVersion("1.5.0", 0);
        const QString folder = versionFolder("1.5.0");
        QHash<QString, QByteArray> users { { "user.txt", "top" }, { "notes/a/b.txt", "notes" } };
        for (int i = 0; i < ManyFiles; ++i) {
            const QString path = folder + manyPath(i);
            if (i < 100) {
                QVERIFY(QDir().mkpath(QFileInfo(path).path()));
                users.insert(QStringLiteral("m/%1/user.txt").arg(i),
                             "user " + QByteArray::number(i));
            }
            QVERIFY(TestFiles::writeFile(path, "old"));
        }
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            QVERIFY(QDir().mkpath(QFileInfo(folder + '/' + it.key()).path()));
            QVERIFY(TestFiles::writeFile(folder + '/' + it.key(), it.value()));
        }
        serveArchive(manyArchive, "1.5.0");

        const QString staging = baseFolder() + "/.staging-1.5.0";
        const QString mark = baseFolder() + "/.reinstall-mark-1.5.0";
        int spins = QRandomGenerator::global()->bounded(200000);
        killInstallWhen(
            [&] {
                if (moment == "unpacking")
                    return QFileInfo::exists(staging + "/m/99") && !QFileInfo::exists(mark);
                // The mark, or whatever first shows the version changing.
                if (moment == "step into place")
                    return QFileInfo::exists(mark) || !QFileInfo::exists(folder + "/package.json");
                if (moment == "carry-over")
                    return TestFiles::contents(folder + manyPath(0)) == "new";
                return QFileInfo::exists(staging + "/m") && spins-- <= 0;
            },
            QStringLiteral("install"), moment == "random");

        // One whole build, old or new, with the package.json that makes it removable.
        QCOMPARE(listedVersions(), QStringList { "1.5.0" });
        QVERIFY(QJsonDocument::fromJson(TestFiles::contents(folder + "/package.json")).isObject());
        const QByteArray content = TestFiles::contents(folder + manyPath(0));
        QVERIFY2(content == "old" || content == "new", content.constData());
        for (int i = 0; i < ManyFiles; ++i)
            QCOMPARE(TestFiles::contents(folder + manyPath(i)), content);

        // The product, started meanwhile, takes the names of files of the user's that are not
        // back yet: both are kept.
        QStringList taken;
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            if (!it.key().startsWith("notes/") && !QFileInfo::exists(folder + '/' + it.key())) {
                QVERIFY(TestFiles::writeFile(folder + '/' + it.key(), "made meanwhile"));
                taken << it.key();
            }
        }

        const std::unique_ptr<CoreManager> core
            = makeCore(server.url("/setup/package.json"),
                       nextInstalls ? Installer::Install : Installer::Uninstall);
        EngineRecorder recorder(core->installer());
        core->start();
        QVERIFY(recorder.waitFor("installedVersionsChanged"));
        if (nextInstalls) {
            core->startInstallation();
            QVERIFY(recorder.waitFor("installed", 1, 120000));
        } else {
            core->startRemoval();
            QVERIFY(recorder.waitFor("uninstalled", 1, 60000));
        }
        waitUntilIdle(core.get());
        QCOMPARE(recorder.errors().filter(QRegularExpression("^[^|]")), QStringList());
        QCOMPARE(hiddenEntries(), QStringList());
        if (!nextInstalls) {
            QVERIFY(!QFileInfo::exists(folder));
            QCOMPARE(listedVersions(), QStringList());
            return;
        }
        QCOMPARE(listedVersions(), QStringList { "1.5.0" });
        for (int i = 0; i < ManyFiles; ++i)
            QCOMPARE(TestFiles::contents(folder + manyPath(i)), QByteArray("new"));
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            const bool wasTaken = taken.contains(it.key());
            QCOMPARE(TestFiles::contents(folder + '/' + it.key()),
                     wasTaken ? QByteArray("made meanwhile") : it.value());
            if (wasTaken)
                QCOMPARE(TestFiles::contents(folder + '/' + it.key() + ".before-reinstall"),
                         it.value());
        }
        QCOMPARE(temporaryFilesBelow(folder), QStringList());
    }

    // A reinstall whose files lie deeper than the open-file limit has descriptors for (soft
    // and hard limit lowered in the installing process): the deep file is replaced, the new one
    // added and the user's own kept, as a fresh installation of the archive has every file.
    void reinstallReachesFilesDeeperThanTheOpenFileLimit()
    {
        constexpr int Depth = 600;
        constexpr int OpenFiles = 1024;
        QString deep;
        for (int level = 0; level < Depth; ++level)
            deep += "d/";
        const QString archive = served.filePath("deep.zip");
        const QString script = "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    z.writestr(sys.argv[2] + 'same.txt', b'new')\n"
                               "    z.writestr(sys.argv[2] + 'added.txt', b'new')\n";
        QCOMPARE(QProcess::execute("python3", { "-c", script, archive, deep }), 0);
        addVersion("1.5.0");
        const QString folder = versionFolder("1.5.0") + '/' + deep;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::writeFile(folder + "same.txt", "old"));
        QVERIFY(TestFiles::writeFile(folder + "mine.txt", "the user's"));
        serveArchive(archive, "1.5.0");

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("INSTALLER_PROBE_OPEN_FILES", QString::number(OpenFiles));
        probe.setProcessEnvironment(environment);
        probe.start(EngineTest::probeProgram(),
                    { "install", server.url("/setup/package.json").toString(), server.caFile() });
        QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
        QVERIFY(probe.waitForFinished(120000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());

        QCOMPARE(TestFiles::contents(folder + "same.txt"), QByteArray("new"));
        QCOMPARE(TestFiles::contents(folder + "added.txt"), QByteArray("new"));
        QCOMPARE(TestFiles::contents(folder + "mine.txt"), QByteArray("the user's"));
        QCOMPARE(hiddenEntries(), QStringList());
        QCOMPARE(listedVersions(), QStringList { "1.5.0" });
    }

    void fullDiskDuringReinstallFailsAndKeepsTheVersion()
    {
        const QByteArray older = addVersionWithOlderBigEntry("1.5.0");
        serveBigArchive("1.5.0");
        // Room for the download and the smaller files, not for data/huge.bin.
        FileSizeLimitedProcess probe(64ll * 1024 * 1024);
        probe.start(EngineTest::probeProgram(),
                    { "install", server.url("/setup/package.json").toString(), server.caFile() });
        QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
        QVERIFY(probe.waitForFinished(120000));
        const QString errors = QString::fromUtf8(probe.readAllStandardError());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(probe.exitCode() == 1 && errors.contains("Cannot extract installer data."),
                 qPrintable(errors));

        QCOMPARE(listedVersions(), QStringList { "1.5.0" });
        QCOMPARE(TestFiles::contents(bigEntryPath("1.5.0")), older);
        QVERIFY(QFileInfo::exists(versionFolder("1.5.0") + "/lib/part0/file0.bin"));
        QCOMPARE(temporaryFilesBelow(versionFolder("1.5.0")), QStringList());

        installAgainThenRemoveEverything({});
    }

    void killWhileRemovingOtherVersionsLeavesEachWholeOrHidden()
    {
        // Many files, so the removal lasts long enough to be caught in the middle even when the
        // watching test is scheduled rarely on a loaded machine.
        addVersion("1.0.0", 20000);
        addVersion("2.0.0", 20000);
        const QStringList before1 = ProductFixture::listing(versionFolder("1.0.0"));
        const QStringList before2 = ProductFixture::listing(versionFolder("2.0.0"));
        serveBigArchive("1.5.0");
        killInstallWhen([] { return !hiddenEntries().filter("removing").isEmpty(); });

        const QStringList listed = listedVersions();
        QVERIFY(listed.contains("1.5.0"));
        QVERIFY2(listed.size() < 3, "one version was being removed");
        if (listed.contains("1.0.0"))
            QCOMPARE(ProductFixture::listing(versionFolder("1.0.0")), before1);
        if (listed.contains("2.0.0"))
            QCOMPARE(ProductFixture::listing(versionFolder("2.0.0")), before2);
        const QStringList left = hiddenEntries();
        QCOMPARE(left.size(), 1);

        installAgainThenRemoveEverything(left);
    }

    // The removal takes the version out of the scan's sight before it deletes anything of it:
    // killed in the middle, the version is no longer listed, and the next run finishes it.
    void killWhileUninstallingLeavesTheVersionUnlisted()
    {
        // Many files, so the removal lasts long enough to be caught in the middle; the first
        // entry to go is a file of its own, so the moment its deletion began can be seen.
        addVersion("1.0.0", 20000);
        QVERIFY(TestFiles::writeFile(versionFolder("1.0.0") + "/a-first.bin", "first"));
        addVersion("2.0.0");
        const QStringList newer = ProductFixture::listing(versionFolder("2.0.0"));
        serveBigArchive("1.5.0");
        const QString hidden = baseFolder() + "/.removing-1.0.0";
        killInstallWhen(
            [&] {
                return !QFileInfo::exists(versionFolder("1.0.0") + "/a-first.bin")
                    && !QFileInfo::exists(hidden + "/a-first.bin");
            },
            "uninstall");

        QCOMPARE(listedVersions(), QStringList { "2.0.0" });
        QCOMPARE(ProductFixture::listing(versionFolder("2.0.0")), newer);
        QCOMPARE(hiddenEntries(), QStringList { ".removing-1.0.0" });
        QVERIFY(QFileInfo::exists(hidden + "/lib"));

        // The next run removes what is left, then the version it was asked to remove.
        const std::unique_ptr<CoreManager> core
            = makeCore(server.url("/setup/package.json"), Installer::Uninstall);
        EngineRecorder recorder(core->installer());
        core->start();
        QVERIFY(recorder.waitFor("installedVersionsChanged"));
        core->startRemoval();
        QVERIFY(recorder.waitFor("uninstalled", 1, 60000));
        QCOMPARE(recorder.errors(), QStringList());
        const QString line = QStringLiteral("Removing '%1' left by an interrupted run").arg(hidden);
        QTRY_VERIFY2(logTexts(core.get()).contains(line), qPrintable(line));
        QVERIFY(!QFileInfo::exists(baseFolder()));
    }

    void leftoverTemporaryFilesGoAtTheNextRun_data()
    {
        QTest::addColumn<bool>("install");
        QTest::newRow("next installation") << true;
        QTest::newRow("next removal") << false;
    }

    // A run killed at the rename that commits a file leaves it under its temporary name in the
    // base, desktop or applications folder. The next run removes those, a link among them as
    // a link, and nothing else: the user's own hidden files, folders and links stay.
    void leftoverTemporaryFilesGoAtTheNextRun()
    {
        QFETCH(bool, install);
        QTemporaryDir outside;
        QVERIFY2(outside.isValid(), qPrintable(outside.errorString()));
        const QString victim = outside.filePath("victim");
        QVERIFY(TestFiles::writeFile(victim, "precious"));
        addVersion("1.0.0");

        QStringList leftovers;
        QStringList kept;
        const QStringList folders {
            baseFolder(), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
            QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)
        };
        for (const QString &folder : folders) {
            if (folder != baseFolder())
                QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(QDir().mkpath(folder));
            const auto temporary = [&](const char *name) {
                return folder + '/' + QFile::decodeName(FsUtils::temporaryNameFor(name));
            };
            const QString whole = temporary("Marrowgleam.desktop");
            const QString empty = temporary("installer.run");
            const QString link = temporary("package.json");
            QVERIFY(TestFiles::writeFile(whole, "[Desktop Entry]\n"));
            QVERIFY(TestFiles::writeFile(empty, QByteArray()));
            QVERIFY(QFile::link(victim, link));
            leftovers << whole << empty << link;

            for (const char *name : { ".hidden", ".notes.installer-tmp-",
                                      ".notes.installer-tmp-ab1", "Marrowgleam.desktop.Ab12Cd" })
                QVERIFY(TestFiles::writeFile(folder + '/' + name, "the user's"));
            const QString folderWithTemporaryName = temporary("photos");
            QVERIFY(QDir().mkpath(folderWithTemporaryName));
            QVERIFY(QFile::link(victim, folder + "/.link-to-outside"));
            kept << folder + "/.hidden" << folder + "/.notes.installer-tmp-"
                 << folder + "/.notes.installer-tmp-ab1" << folder + "/Marrowgleam.desktop.Ab12Cd"
                 << folderWithTemporaryName << folder + "/.link-to-outside";
        }

        serveArchive(smallArchive, "1.5.0");
        const std::unique_ptr<CoreManager> core = makeCore(
            server.url("/setup/package.json"), install ? Installer::Install : Installer::Uninstall);
        EngineRecorder recorder(core->installer());
        core->start();
        QVERIFY(recorder.waitFor("installedVersionsChanged"));
        if (install) {
            core->startInstallation();
            QVERIFY(recorder.waitFor("installed", 1, 120000));
        } else {
            core->startRemoval();
            QVERIFY(recorder.waitFor("uninstalled", 1, 60000));
        }
        waitUntilIdle(core.get());
        QCOMPARE(recorder.errors().filter(QRegularExpression("^[^|]")), QStringList());

        const QStringList log = logTexts(core.get());
        for (const QString &path : qAsConst(leftovers)) {
            const QString line
                = QStringLiteral("Removing '%1' left by an interrupted run").arg(path);
            QVERIFY2(log.contains(line), qPrintable(line));
            QVERIFY2(!FsUtils::pathExists(path), qPrintable(path));
        }
        for (const QString &path : qAsConst(kept))
            QVERIFY2(FsUtils::pathExists(path), qPrintable(path));
        QCOMPARE(TestFiles::contents(victim), QByteArray("precious"));
    }
};

INSTALLER_TEST_MAIN(TestInterruptedInstall)
#include "tst_interruptedinstall.moc"
