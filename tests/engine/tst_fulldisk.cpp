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

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace EngineTest;

// Installations onto a full disk: a write that fails is a failed step, never a success. The disk
// is full in two ways: a small full tmpfs where the engine writes (needs root, as in CI), and a
// file size limit on a probe process that runs the real engine (works without root). Either way
// the file that could not be written is not left short under its name, nothing temporary is
// left beside it, and what stood there before stays whole.
class TestFullDisk : public QObject
{
    Q_OBJECT

    enum Place { UninstallJson, DesktopEntry, InstallerCopy };
    enum Way { SizeLimit, FullFileSystem };

    TestHttpsServer server;
    QTemporaryDir served;
    QTemporaryDir scratch;

    static QString desktopFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    }
    static QString applicationsFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    }
    static QString installerCopy() { return baseFolder() + QStringLiteral("/installer.run"); }

    // Entries of a folder, hidden ones included, without the filler of a full tmpfs.
    static QStringList entries(const QString &folder)
    {
        QStringList names = TestFiles::entries(folder);
        names.removeAll(QStringLiteral(".filler"));
        names.sort();
        return names;
    }

    static QStringList listedVersions()
    {
        const std::unique_ptr<CoreManager> core = makeCore(QUrl("https://127.0.0.1:1/none"));
        EngineRecorder recorder(core->installer());
        core->start();
        [&] { QVERIFY(recorder.waitFor("installedVersionsChanged")); }();
        QStringList names;
        const QList<Model::InstalledVersion> versions = core->installer()->installedVersions();
        for (const Model::InstalledVersion &version : versions)
            names << QFileInfo(version.absoluteFolderPath()).fileName();
        return names;
    }

    // Version 1.0.0 and an installer copy, as an earlier installation left them.
    static void addOldInstallation()
    {
        QVERIFY(QDir().mkpath(baseFolder() + "/1.0.0"));
        QVERIFY(TestFiles::writeFile(baseFolder() + "/1.0.0/Marrowgleam.sh", "old\n", true));
        const QJsonObject package { { "exe_name", "Marrowgleam.sh" }, { "app_name", "Marrowgleam" },
                                    { "app_version", "1.0.0" },       { "shortcuts", QJsonArray() },
                                    { "folders", QJsonArray() },      { "uid", "uid-1.0.0" } };
        QVERIFY(TestFiles::writeFile(baseFolder() + "/1.0.0/package.json",
                                     QJsonDocument(package).toJson()));
        QVERIFY(TestFiles::writeFile(installerCopy(), "old installer copy\n", true));
    }

    // The setup JSON of version 1.5.0, whose files are all empty, so they take no room on a
    // full tmpfs and stay below any size limit: only the files the engine writes itself can
    // fail. The uninstall JSON is made the largest of them with a long name, a desktop entry
    // with a long target (every "$" takes three bytes in the entry and one in the JSON).
    void serve(Place place)
    {
        QJsonObject extra;
        if (place == UninstallJson)
            extra.insert("app_name", QString(2000, 'M'));
        if (place == DesktopEntry) {
            const QString target = "%PATH_APP%/" + QString(1500, '$');
            extra.insert("shortcuts",
                         QJsonArray { QJsonObject { { "name", "Marrowgleam" },
                                                    { "folder", "%PATH_DESKTOP%" },
                                                    { "target", target } },
                                      QJsonObject { { "name", "Marrowgleam" },
                                                    { "folder", applicationsFolder() },
                                                    { "target", target } } });
        }
        const QString archive = served.filePath("product.zip");
        const QJsonObject json = ProductFixture::setupJson(
            server.url("/product.zip"), ProductFixture::sha512Hex(archive), "1.5.0", extra);
        QVERIFY(server.setRoutes(
            { { "/setup/package.json",
                TestHttpsServer::reply(200, "application/json", QJsonDocument(json).toJson()) } }));
    }

    // The probe, padded so that the last piece of the installer copy is a short one that a
    // buffered write would hold until the end, and the file size limit that cuts off just that
    // piece; or the probe as it is and a limit that only the engine's own large files exceed.
    bool probeAndLimit(Place place, QString *probe, qint64 *limit)
    {
        *probe = EngineTest::probeProgram();
        *limit = place == UninstallJson ? 1024 : 4000;
        if (place != InstallerCopy)
            return true;
        const QString padded = scratch.filePath("engineprobe");
        QFile::remove(padded);
        if (!QFile::copy(*probe, padded))
            return false;
        QFile file(padded);
        if (!file.open(QIODevice::Append))
            return false;
        const qint64 piece = 256 * 1024;
        file.write(QByteArray(int(piece - file.size() % piece + 100), '\0'));
        file.close();
        *probe = padded;
        *limit = QFileInfo(padded).size() - 50;
        return file.setPermissions(file.permissions() | QFile::ExeOwner);
    }

    // Runs the installation in a probe process whose files may not grow beyond a limit; the
    // probe's exit code and what it wrote to its error output.
    void installWithSizeLimit(Place place, int *exitCode, QString *errorOutput)
    {
        QString probe;
        qint64 limit = 0;
        QVERIFY(probeAndLimit(place, &probe, &limit));
        FileSizeLimitedProcess process(limit);
        process.start(probe,
                      { "install", server.url("/setup/package.json").toString(), server.caFile() });
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        QVERIFY(process.waitForFinished(180000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        *exitCode = process.exitCode();
        *errorOutput = QString::fromUtf8(process.readAllStandardError()).trimmed();
    }

    // Runs the installation in this process; its exit code is 1 when it ended in an error.
    void installHere(int *exitCode, QString *errorOutput)
    {
        const std::unique_ptr<CoreManager> core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        core->start();
        core->startInstallation();
        const auto failures = [&] { return recorder.errors().filter(QRegularExpression("^[^|]")); };
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count("installed") > 0 || !failures().isEmpty(), 60000);
        waitUntilIdle(core.get());
        *exitCode = failures().isEmpty() ? 0 : 1;
        *errorOutput = failures().isEmpty() ? QString() : failures().first().section('|', 0, 0);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY(served.isValid());
        QVERIFY(scratch.isValid());
        QVERIFY2(ProductFixture::writeZipWithPython(
                     served.filePath("product.zip"),
                     { { "Marrowgleam.sh", QByteArray() }, { "data/notes.txt", QByteArray() } }),
                 qPrintable(ProductFixture::lastError()));
        QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
        server.trustCaForThisProcess();
    }

    void init()
    {
        resetMachine();
        QDir(desktopFolder()).removeRecursively();
        QDir(applicationsFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(desktopFolder()));
        QVERIFY(QDir().mkpath(applicationsFolder()));
    }

    void failedWriteIsNeverASuccess_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<int>("way");
        QTest::newRow("uninstall JSON, size limit") << int(UninstallJson) << int(SizeLimit);
        QTest::newRow("uninstall JSON, full file system")
            << int(UninstallJson) << int(FullFileSystem);
        QTest::newRow("desktop entry, size limit") << int(DesktopEntry) << int(SizeLimit);
        QTest::newRow("desktop entry, full file system")
            << int(DesktopEntry) << int(FullFileSystem);
        QTest::newRow("installer copy, size limit") << int(InstallerCopy) << int(SizeLimit);
    }

    void failedWriteIsNeverASuccess()
    {
        QFETCH(int, place);
        QFETCH(int, way);
        serve(Place(place));
        // The tmpfs goes where the file goes: the base folder for the uninstall JSON, the
        // desktop and applications folders for the entries.
        std::vector<std::unique_ptr<::FullFileSystem>> disks;
        if (way == FullFileSystem) {
            const QStringList folders = place == UninstallJson
                ? QStringList { baseFolder() }
                : QStringList { desktopFolder(), applicationsFolder() };
            for (const QString &folder : folders) {
                disks.push_back(std::make_unique<::FullFileSystem>());
                if (!disks.back()->mount(folder, 1024 * 1024))
                    QSKIP(qPrintable(disks.back()->errorString()));
            }
        }
        addOldInstallation();
        const QStringList oldVersion = ProductFixture::listing(baseFolder() + "/1.0.0");
        for (const auto &disk : disks)
            QVERIFY2(disk->fill(), qPrintable(disk->errorString()));

        int exitCode = -1;
        QString errorOutput;
        if (way == SizeLimit)
            installWithSizeLimit(Place(place), &exitCode, &errorOutput);
        else
            installHere(&exitCode, &errorOutput);
        if (QTest::currentTestFailed())
            return;

        // The installer copy did not fit either, except beside the full desktop: the old copy
        // stays whole, and no temporary file is left.
        if (!(place == DesktopEntry && way == FullFileSystem))
            QCOMPARE(TestFiles::contents(installerCopy()), QByteArray("old installer copy\n"));
        if (place == UninstallJson) {
            // Stops the installation; the old version stays and nothing half is listed.
            QCOMPARE(errorOutput, QStringLiteral("Cannot write to disk."));
            QCOMPARE(exitCode, 1);
            QCOMPARE(listedVersions(), QStringList { "1.0.0" });
            QCOMPARE(ProductFixture::listing(baseFolder() + "/1.0.0"), oldVersion);
            QCOMPARE(entries(baseFolder()), (QStringList { "1.0.0", "installer.run" }));
        } else {
            QCOMPARE(errorOutput, QString());
            QCOMPARE(exitCode, 0);
            QCOMPARE(listedVersions(), QStringList { "1.5.0" });
            const QJsonObject package
                = QJsonDocument::fromJson(TestFiles::contents(baseFolder() + "/1.5.0/package.json"))
                      .object();
            QCOMPARE(package.value("app_version").toString(), QStringLiteral("1.5.0"));
            QCOMPARE(entries(baseFolder()), (QStringList { "1.5.0", "installer.run" }));
        }
        // A desktop entry that could not be written is not there at all, not there empty.
        QCOMPARE(entries(desktopFolder()), QStringList());
        QCOMPARE(entries(applicationsFolder()), QStringList());
    }
};

INSTALLER_TEST_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
