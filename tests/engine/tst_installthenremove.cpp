#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "platform/sleepcopy.h"
#include "support/enginerecorder.h"
#include "support/productfixture.h"
#include "support/testfiles.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace EngineTest;

namespace {

// A product program that keeps saving its cache into the folder given as $1, making the folder
// again whenever it is missing, every few milliseconds. One process, so nothing it started
// writes on after it has ended.
const QByteArray savingProduct("#!/usr/bin/python3\n"
                               "import os, sys, time\n"
                               "folder = sys.argv[1]\n"
                               "while True:\n"
                               "    try:\n"
                               "        os.makedirs(folder, exist_ok=True)\n"
                               "        with open(os.path.join(folder, 'cache.bin'), 'w') as f:\n"
                               "            f.write('saved')\n"
                               "    except OSError:\n"
                               "        pass\n"
                               "    time.sleep(0.003)\n");

} // namespace

// What one run of the installer installs, a later run in uninstall mode removes again: the real
// engine against the local HTTPS server, which serves the same setup JSON to both runs.
class TestInstallThenRemove : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    QTemporaryDir served;
    QString productArchive;

    static QString versionFolder() { return baseFolder() + QStringLiteral("/1.5.0"); }
    static QString desktop()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    }

    // Serves the product archive and a setup JSON naming it, written compact; returns its size.
    qint64 serve(const QJsonObject &extra)
    {
        const QJsonObject json = ProductFixture::setupJson(
            server.url("/product.zip"), ProductFixture::sha512Hex(productArchive),
            QStringLiteral("1.5.0"), extra);
        const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Compact);
        server.setRoutes(
            { { "/setup/package.json", TestHttpsServer::reply(200, "application/json", body) } });
        return body.size();
    }

    static QJsonObject shortcut(const QJsonObject &extra = {})
    {
        QJsonObject item { { "os", "linux" },
                           { "name", "Marrowgleam" },
                           { "folder", "%PATH_DESKTOP%" },
                           { "target", "%PATH_APP%/Marrowgleam.sh" } };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            item.insert(it.key(), it.value());
        return item;
    }

    // Keeps the event loop running until the recorder has seen one of the names or an error
    // that is not empty.
    static bool waitForEnd(const EngineRecorder &recorder, const QString &name)
    {
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            bool failed = false;
            for (const QString &error : recorder.errors())
                failed = failed || !error.startsWith('|');
            if (failed || recorder.count(name) > 0)
                return true;
            QTest::qWait(10);
        }
        return false;
    }

    // One run of the installer in the given mode, from the start to its end.
    static void run(Installer::Mode mode, const QUrl &setupUrl, QStringList *errors,
                    QStringList *log)
    {
        auto core = makeCore(setupUrl, mode);
        EngineRecorder recorder(core->installer());
        core->start();
        QVERIFY(recorder.waitFor("instructionsLoaded"));
        const bool removal = mode == Installer::Uninstall;
        if (removal)
            core->startRemoval();
        else
            core->startInstallation();
        QVERIFY(waitForEnd(recorder, removal ? "uninstalled" : "installed"));
        waitUntilIdle(core.get());
        *errors = recorder.errors();
        errors->removeAll(QStringLiteral("|false"));
        *log = logTexts(core.get());
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY(served.isValid());
        productArchive = served.filePath(QStringLiteral("product.zip"));
        QVERIFY2(ProductFixture::makeArchive(productArchive),
                 qPrintable(ProductFixture::lastError()));
        QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
        server.trustCaForThisProcess();
    }

    void init()
    {
        resetMachine();
        QDir(desktop()).removeRecursively();
        server.clearRequests();
    }

    // A shortcut item carries keys the installer does not read, and the uninstall information
    // keeps them whole: a large one makes a package.json as large as the setup JSON.
    void largeSetupInformationIsRemovedAgain_data()
    {
        QTest::addColumn<int>("commentSize");

        QTest::newRow("comment of 1.1 MiB") << int(1.1 * 1024 * 1024);
        QTest::newRow("setup JSON just below its bound") << 4 * 1024 * 1024 - 4096;
    }

    void largeSetupInformationIsRemovedAgain()
    {
        QFETCH(int, commentSize);

        const QString comment(commentSize, QLatin1Char('c'));
        const qint64 setupSize
            = serve({ { "shortcuts", QJsonArray { shortcut({ { "comment", comment } }) } } });
        QVERIFY2(setupSize < 4 * 1024 * 1024, QByteArray::number(setupSize).constData());
        const QUrl setupUrl = server.url("/setup/package.json");
        QStringList errors;
        QStringList log;

        run(Installer::Install, setupUrl, &errors, &log);
        QCOMPARE(errors, QStringList());
        QVERIFY(QFileInfo(versionFolder() + "/package.json").size() > commentSize);
        QVERIFY(QFileInfo::exists(desktop() + "/Marrowgleam.desktop"));

        run(Installer::Uninstall, setupUrl, &errors, &log);
        QCOMPARE(errors, QStringList());
        QVERIFY(!QFileInfo::exists(versionFolder()));
        QVERIFY(!QFileInfo::exists(desktop() + "/Marrowgleam.desktop"));
    }

    // Keys the installer does not read may hold anything, and nested deep enough their
    // indented form grows far beyond the setup JSON. Such uninstall information could not be
    // read back to remove the version, so the installation is refused before it changes
    // anything.
    void uninstallInformationTooLargeToReadBackIsRefused()
    {
        const QString nest = QString(400, QLatin1Char('[')) + QString(400, QLatin1Char(']'));
        const QJsonArray deep
            = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(nest).toUtf8()).array();
        QCOMPARE(deep.size(), 1);
        QJsonArray nests;
        for (int i = 0; i < 100; ++i)
            nests.append(deep.first());
        const qint64 setupSize
            = serve({ { "shortcuts", QJsonArray { shortcut({ { "layout", nests } }) } },
                      { "folders",
                        QJsonArray { QJsonObject { { "name", "Marrowgleam Projects" },
                                                   { "folder", "%PATH_DOWNLOADS%" },
                                                   { "uninstall_remove", true } } } } });
        QVERIFY2(setupSize < 4 * 1024 * 1024, QByteArray::number(setupSize).constData());
        TestFiles::writeFile(baseFolder() + "/1.0.0/Marrowgleam.sh", "old\n");
        const QStringList before = ProductFixture::listing(baseFolder());

        QStringList errors;
        QStringList log;
        run(Installer::Install, server.url("/setup/package.json"), &errors, &log);

        QCOMPARE(errors,
                 QStringList { "Version 1.5.0 cannot be installed: its uninstall information "
                               "would be larger than 16 MiB, too large to be read back to remove "
                               "it again.|false" });
        QCOMPARE(ProductFixture::listing(baseFolder()), before);
        QVERIFY(!QFileInfo::exists(desktop() + "/Marrowgleam.desktop"));
        const QString downloads
            = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(!QFileInfo::exists(downloads + "/Marrowgleam Projects"));
        for (const TestHttpsServer::Request &request : server.requests())
            QCOMPARE(request.path, QByteArray("/setup/package.json"));
    }

    // A program of the version that keeps writing into its folder would make the folder again
    // behind the removal. The removal asks the programs that the close rules name to end, but
    // only those of the version, and waits for them first; a launcher starts them by a relative
    // path from their folder, so their command line holds no path of the version.
    void removalAsksTheVersionsProgramsToEndFirst_data()
    {
        QTest::addColumn<bool>("fromItsFolder");

        QTest::newRow("started by its absolute path") << false;
        QTest::newRow("started by a relative path from its folder") << true;
    }

    void removalAsksTheVersionsProgramsToEndFirst()
    {
        QFETCH(bool, fromItsFolder);
        const QString name = SleepCopy::uniqueName();
        const QJsonObject closeRule { { "os", "linux" },
                                      { "patterns", QJsonObject { { "name", name } } } };
        serve({ { "auto_close", QJsonArray { closeRule } } });
        const QUrl setupUrl = server.url("/setup/package.json");
        QStringList errors;
        QStringList log;
        run(Installer::Install, setupUrl, &errors, &log);
        QCOMPARE(errors, QStringList());

        // The same program twice: one copy in the version's folder, one elsewhere.
        QTemporaryDir elsewhere;
        QVERIFY2(elsewhere.isValid(), qPrintable(elsewhere.errorString()));
        QList<QProcess *> programs;
        const auto stop = qScopeGuard([&] {
            for (QProcess *program : qAsConst(programs)) {
                program->kill();
                program->waitForFinished(5000);
                delete program;
            }
        });
        for (const QString &folder : { versionFolder(), elsewhere.path() }) {
            const QString path = folder + '/' + name;
            QVERIFY(TestFiles::writeFile(path, savingProduct));
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
            programs << new QProcess;
            if (fromItsFolder) {
                programs.last()->start(
                    "/bin/sh",
                    { "-c", "cd \"$1\" && exec ./\"$2\" cache", "launcher", folder, name });
            } else {
                programs.last()->start(path, { folder + "/cache" });
            }
            QVERIFY2(programs.last()->waitForStarted(5000),
                     qPrintable(programs.last()->errorString()));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + "/cache/cache.bin"), 10000);
        }
        QProcess *inside = programs.at(0);
        QProcess *outside = programs.at(1);
        const qint64 insidePid = inside->processId();

        run(Installer::Uninstall, setupUrl, &errors, &log);

        QCOMPARE(errors, QStringList());
        QVERIFY(inside->state() == QProcess::NotRunning || inside->waitForFinished(10000));
        QCOMPARE(inside->exitStatus(), QProcess::CrashExit);
        QCOMPARE(inside->exitCode(), SIGTERM);
        QVERIFY(!QFileInfo::exists(versionFolder()));
        QCOMPARE(outside->state(), QProcess::Running);
        QVERIFY(log.contains(QStringLiteral("Checking 1 auto-close rules")));
        QVERIFY(log.filter(QRegularExpression("^Closing window '" + name + "' .* with PID "
                                              + QString::number(insidePid) + "$"))
                    .size()
                == 1);
        QVERIFY(log.filter(QStringLiteral("PID %1").arg(outside->processId())).isEmpty());
        QVERIFY(log.indexOf(QRegularExpression("^Closed programs ended after "))
                < log.indexOf(QStringLiteral("Removing app folder path")));
    }
};

INSTALLER_TEST_MAIN(TestInstallThenRemove)
#include "tst_installthenremove.moc"
