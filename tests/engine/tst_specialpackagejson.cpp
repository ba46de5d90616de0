#include "engine/installerconstants.h"
#include "support/enginerecorder.h"
#include "support/productfixture.h"
#include "support/testfiles.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace EngineTest;

namespace {

// The probe may not take more memory than this, so an unbounded read ends it at once instead
// of straining the machine. The sanitizers reserve far more address space for themselves, so
// there the bound is left out.
class BoundedProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
#ifndef __SANITIZE_ADDRESS__
        const rlimit limit { 1536ul << 20, 1536ul << 20 };
        ::setrlimit(RLIMIT_AS, &limit);
#endif
    }
};

} // namespace

// Something other than a regular file at the newest version's package.json (a FIFO, a link to
// /dev/zero), met by the real hub and engine in a process of their own: neither of them waits
// on it or reads it, in install and in uninstall mode.
class TestSpecialPackageJson : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    QTemporaryDir served;

    static QString versionFolder(const QString &name) { return baseFolder() + '/' + name; }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY(served.isValid());
        const QString archive = served.filePath("product.zip");
        QVERIFY2(ProductFixture::makeArchive(archive), qPrintable(ProductFixture::lastError()));
        QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
        const QJsonObject json = ProductFixture::setupJson(
            server.url("/product.zip"), ProductFixture::sha512Hex(archive), "1.5.0");
        QVERIFY(server.setRoutes(
            { { "/setup/package.json",
                TestHttpsServer::reply(200, "application/json", QJsonDocument(json).toJson()) } }));
    }

    void init() { resetMachine(); }

    void neitherWaitedForNorRead_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("action");

        for (const QString action : { "install", "uninstall" }) {
            QTest::addRow("FIFO, %s", qPrintable(action)) << "fifo" << action;
            QTest::addRow("link to /dev/zero, %s", qPrintable(action)) << "zero" << action;
        }
    }

    void neitherWaitedForNorRead()
    {
        QFETCH(QString, planted);
        QFETCH(QString, action);

        QVERIFY(QDir().mkpath(versionFolder("1.0.0")));
        QVERIFY(TestFiles::writeFile(versionFolder("1.0.0") + "/Marrowgleam.sh", "old\n"));
        const QString package = versionFolder("1.0.0") + "/package.json";
        if (planted == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(package).constData(), 0600), 0);
        else
            QVERIFY(QFile::link("/dev/zero", package));

        BoundedProcess probe;
        probe.start(EngineTest::probeProgram(),
                    { action, server.url("/setup/package.json").toString(), server.caFile() });
        QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
        // Generous: the probe needs a few seconds at most when nothing holds it up.
        const bool finished = probe.waitForFinished(60000);
        if (!finished) {
            probe.kill();
            probe.waitForFinished();
        }
        const QString output = QString::fromUtf8(probe.readAllStandardOutput());
        const QString errors = QString::fromUtf8(probe.readAllStandardError());
        QVERIFY2(finished, "the probe was held up by what stands at package.json");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);

        const QStringList log = output.split('\n');
        const QString refused
            = QStringLiteral("Cannot read '%1': not a regular file of modest size").arg(package);
        QVERIFY2(log.contains(refused), qPrintable(output));
        if (action == "install") {
            QCOMPARE(probe.exitCode(), 0);
            QVERIFY(QFileInfo::exists(versionFolder("1.5.0") + "/package.json"));
            QVERIFY(!QFileInfo::exists(versionFolder("1.0.0")));
            return;
        }
        QCOMPARE(probe.exitCode(), 1);
        QCOMPARE(errors.section('\n', 0, 0), QStringLiteral("No uninstall information found."));
        QVERIFY(log.contains(QStringLiteral("No instructions found at '%1'").arg(package)));
        // Nothing was removed: what was planted stands as it did.
        QVERIFY(QFileInfo::exists(versionFolder("1.0.0") + "/Marrowgleam.sh"));
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(package).constData(), &status), 0);
        QVERIFY(planted == "fifo" ? S_ISFIFO(status.st_mode) : S_ISLNK(status.st_mode));
    }
};

INSTALLER_TEST_MAIN(TestSpecialPackageJson)
#include "tst_specialpackagejson.moc"
