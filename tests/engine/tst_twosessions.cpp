#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "model/installedversion.h"
#include "support/enginerecorder.h"
#include "support/productfixture.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace EngineTest;

// Two sessions of one user on one base folder, each with an engine of its own: the first runs in
// this test program, the second in a probe process with a runtime folder of its own, so the two
// never meet as single instances. Whatever the second did while the first showed its window, the
// first acts on the versions installed when it works, not on those it listed at its start.
class TestTwoSessions : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    QTemporaryDir served;
    QTemporaryDir runtime; // the second session's runtime folder

    static QString versionFolder(const QString &name) { return baseFolder() + '/' + name; }

    // The setup JSON offers the product archive as the given version.
    void offer(const QString &version)
    {
        const QString archive = served.filePath("product.zip");
        const QJsonObject json = ProductFixture::setupJson(
            server.url("/product.zip"), ProductFixture::sha512Hex(archive), version);
        QVERIFY(server.setRoutes(
            { { "/setup/package.json",
                TestHttpsServer::reply(200, "application/json", QJsonDocument(json).toJson()) } }));
    }

    // The second session installs (the version offered) or uninstalls, to its end.
    void secondSession(const QString &action)
    {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        probe.setProcessEnvironment(environment);
        probe.start(probeProgram(),
                    { action, server.url("/setup/package.json").toString(), server.caFile() });
        QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
        QVERIFY(probe.waitForFinished(120000));
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
                 probe.readAllStandardError().constData());
    }

    static QStringList listed(const CoreManager *core)
    {
        QStringList names;
        const QList<Model::InstalledVersion> versions = core->installer()->installedVersions();
        for (const Model::InstalledVersion &version : versions)
            names << QFileInfo(version.absoluteFolderPath()).fileName();
        return names;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY(served.isValid() && runtime.isValid());
        QVERIFY2(ProductFixture::makeArchive(served.filePath("product.zip")),
                 qPrintable(ProductFixture::lastError()));
        QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
        server.trustCaForThisProcess();
    }

    void init() { resetMachine(); }

    void removalTakesWhatIsInstalledWhenTheUserSaysYes_data()
    {
        QTest::addColumn<QString>("meanwhile"); // what the second session does
        QTest::addColumn<QString>("error"); // of the first session's removal, empty for none

        QTest::newRow("another session updated to a newer version") << "install" << QString();
        QTest::newRow("another session removed the version")
            << "uninstall"
            << "No installed version found to remove.|false";
    }

    // The first session asks whether to remove 1.0.0; meanwhile the second updates it to 1.2.0
    // (which removes 1.0.0) or removes it. Yes then removes 1.2.0, the version installed then,
    // or says that nothing is left to remove.
    void removalTakesWhatIsInstalledWhenTheUserSaysYes()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, error);

        offer("1.0.0");
        secondSession("install");
        auto first = makeCore(server.url("/setup/package.json"), Installer::Uninstall);
        EngineRecorder recorder(first->installer());
        first->start();
        QVERIFY(recorder.waitFor("instructionsLoaded"));
        QCOMPARE(listed(first.get()), QStringList { "1.0.0" });

        offer("1.2.0");
        secondSession(meanwhile);
        QCOMPARE(QFileInfo::exists(versionFolder("1.2.0")), meanwhile == "install");
        QVERIFY(!QFileInfo::exists(versionFolder("1.0.0")));

        first->startRemoval();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count("uninstalled") + recorder.errors().size() > 0,
                                 60000);
        waitUntilIdle(first.get());
        QCOMPARE(recorder.errors(), error.isEmpty() ? QStringList() : QStringList { error });
        QCOMPARE(recorder.count("uninstalled"), error.isEmpty() ? 1 : 0);
        QVERIFY(!QFileInfo::exists(versionFolder("1.2.0")));
        QCOMPARE(listed(first.get()), QStringList());
    }

    // The first session has listed no version when it starts; meanwhile the second installs
    // 1.0.0. The first one's installation of 1.5.0 removes 1.0.0 as well.
    void installationRemovesWhatIsInstalledWhenItEnds()
    {
        offer("1.5.0");
        auto first = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(first->installer());
        first->start();
        QVERIFY(recorder.waitFor("instructionsLoaded"));
        QCOMPARE(listed(first.get()), QStringList());

        offer("1.0.0");
        secondSession("install");
        QVERIFY(QFileInfo::exists(versionFolder("1.0.0") + "/package.json"));

        first->startInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count("installed") + recorder.errors().size() > 0, 60000);
        waitUntilIdle(first.get());
        QCOMPARE(recorder.errors(), QStringList());
        QCOMPARE(QDir(baseFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList { "1.5.0" });
    }
};

INSTALLER_TEST_MAIN(TestTwoSessions)
#include "tst_twosessions.moc"
