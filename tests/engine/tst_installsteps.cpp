/*
 * Runs the installer engine end to end against a local HTTPS server and checks what each
 * installation leaves on disk and reports to the dialog. Each test first builds the folders around
 * the base folder, then calls serve to publish an archive with its setup JSON, creates a core with
 * makeCore and calls install, which waits until the run has ended. The checks then compare the
 * recorded events and error strings with expected values, and compare folder listings taken before
 * and after the run. makeTree, writeArchive and treeOf share one item notation, so a row of data
 * can describe an installed version, an archive and the expected result as string lists that
 * compare directly. initTestCase builds the product archive and starts the server once, and init
 * resets the machine and the server's request log before every test.
 */
#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "engine/installermanager_p.h"
#include "engine/zipreader.h"
#include "platform/sleepcopy.h"
#include "support/enginerecorder.h"
#include "support/fulldisk.h"
#include "support/otheruser.h"
#include "support/productfixture.h"
#include "support/testfiles.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "support/zipbuilder.h"
#include "utils/fsutils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <memory>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace EngineTest;

namespace {

// A product that keeps saving its cache file ($1) by absolute path, making its folder again
// whenever it is missing. Asked to end, it saves on for two more seconds and then ends
// ($2 "ends"), or takes no notice ($2 "stays").
const QByteArray savingProduct(
    "#!/bin/sh\n"
    "cache=$1\n"
    "timer=\n"
    "if [ \"$2\" = stays ]; then trap '' TERM; else trap 'sleep 2 & timer=$!' TERM; fi\n"
    "while [ -z \"$timer\" ] || kill -0 \"$timer\" 2>/dev/null; do\n"
    "    mkdir -p \"$(dirname \"$cache\")\" && echo saved > \"$cache\"\n"
    "    sleep 0.02\n"
    "done\n");

} // namespace

// The installation steps on a real archive served by a local HTTPS server: what ends up in the
// version folder, beside it and around it, in which order the dialog hears of it, and what a
// refused or failed installation leaves untouched.
class TestInstallSteps : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    // Holds every file the server hands out, because the server is started on this folder's path,
    // and every archive a test writes.
    QTemporaryDir served;
    QString productArchive; // Info-ZIP archive of the product tree

    // The version 1.5.0 matches the version that serve writes into the setup JSON, so this is the
    // folder each installation writes to.
    static QString versionFolder() { return baseFolder() + QStringLiteral("/1.5.0"); }
    // The installer copies itself to this path next to the versions; the tests compare it with the
    // running test binary.
    static QString installerCopy() { return baseFolder() + QStringLiteral("/installer.run"); }

    // A missing or unreadable file gives an empty array, so comparing the result with an empty
    // array cannot tell a missing file from an empty one.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Creates the missing parent folders first. A failed QVERIFY here ends only this helper; the
    // calling test records the failure and goes on.
    static void writeFile(const QString &path, const QByteArray &data)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    // Serves archive under fileName and a setup JSON naming it with its digest.
    void serve(const QString &archive, const QString &fileName, const QJsonObject &extra = {})
    {
        // The archive's name in the setup JSON is fileName, so the archive is placed under that
        // name in the served folder.
        const QString target = served.filePath(fileName);
        // The archive may already be that very file, because writeArchive and writeZipWithPython
        // write into served; removing the target would then delete the source, so the copy is
        // skipped. Otherwise the old file is removed first, because QFile::copy does not overwrite
        // an existing file.
        if (archive != target) {
            QFile::remove(target);
            QVERIFY(QFile::copy(archive, target));
        }
        // The digest is taken from the file as it is being served, after any changes a test made
        // to its bytes. A damaged archive therefore passes the digest check, and only unpacking
        // can fail.
        const QJsonObject json = ProductFixture::setupJson(server.url("/" + fileName),
                                                           ProductFixture::sha512Hex(target),
                                                           QStringLiteral("1.5.0"), extra);
        // Only the setup JSON gets an explicit route; the archive's URL points to fileName under
        // the served folder.
        server.setRoutes(
            { { "/setup/package.json",
                TestHttpsServer::reply(200, "application/json", QJsonDocument(json).toJson()) } });
    }

    // Starts the engine, asks for the installation and waits until it ended either way.
    static void install(CoreManager *core, const EngineRecorder &recorder)
    {
        // start comes before startInstallation on every path these tests take.
        core->start();
        core->startInstallation();
        QDeadlineTimer deadline(30000);
        // Polls rather than waiting for one signal, because the run can end either in "installed"
        // or in an error.
        for (;;) {
            bool failed = false;
            // An error whose text begins with '|' does not end the wait; any other error ends it.
            for (const QString &error : recorder.errors())
                failed = failed || !error.startsWith('|');
            if (failed || recorder.count("installed") > 0)
                break;
            // The 30-second limit fails the test instead of letting it hang; QVERIFY returns from
            // this helper.
            QVERIFY(!deadline.hasExpired());
            // qWait runs the event loop, so queued signals from the engine reach the recorder
            // between the checks.
            QTest::qWait(10);
        }
        // Waits for the engine to go idle, so the checks that follow see the finished state and
        // not a run that is still cleaning up.
        waitUntilIdle(core);
    }

    // Versions 1.0.0 and 2.0.0 with some content; returns their listing.
    static QStringList addOtherVersions()
    {
        // Gives each version one file so it has content; the returned listing is what later checks
        // compare otherVersionsListing against.
        writeFile(baseFolder() + "/1.0.0/Marrowgleam.sh", "old\n");
        writeFile(baseFolder() + "/2.0.0/data/notes.txt", "newer\n");
        QStringList listing;
        for (const QString name : { "1.0.0", "2.0.0" })
            listing << ProductFixture::listing(baseFolder() + "/" + name);
        return listing;
    }

    // Builds the same listing again after a run, so that a QCOMPARE with addOtherVersions' result
    // shows both versions are unchanged.
    static QStringList otherVersionsListing()
    {
        QStringList listing;
        for (const QString name : { "1.0.0", "2.0.0" })
            listing << ProductFixture::listing(baseFolder() + "/" + name);
        return listing;
    }

    // The mode an item of makeTree gives its folder ("path/:300").
    static mode_t modeIn(const QString &item)
    {
        // Takes the digits after "/:" and reads them as octal: "wo/:300" gives 0300 and "none/:0"
        // gives 0. An item without "/:" would give 0, so both callers check for "/:" first.
        return mode_t(item.section("/:", 1).toUInt(nullptr, 8));
    }

    // Small trees for the reinstall cases, one item a line: "path/" a folder (":555" after it
    // for another mode than 755, "./:555" for the version folder itself), "path=content" a file,
    // "path->target" a link, where "@" stands for a folder outside the version. In an archive,
    // "path=!" is a file whose deflated data cannot be inflated and "path=#n" a file of n zero
    // bytes.
    static void makeTree(const QString &folder, const QStringList &items, const QString &outside)
    {
        // Items are handled in list order, so a folder's mode item comes after its files
        // ("ro/same.txt=old" before "ro/:555"); making a folder read-only first would make the
        // later writeFile calls into it fail.
        for (const QString &item : items) {
            // The path ends at the first "=", "->", "/:" or trailing "/": "lib/sub/" gives
            // lib/sub, "ro/:555" gives ro, "x->@" gives x, and "./:555" gives folder/. so that the
            // chmod acts on the folder itself.
            const QString path
                = folder + '/' + item.section(QRegularExpression("=|->|/:|/$"), 0, 0);
            // Links are checked before files, so a link whose target contains '=' still becomes a
            // link; each '@' in the target becomes the outside folder.
            if (item.contains("->")) {
                QVERIFY(QFile::link(item.section("->", 1).replace('@', outside), path));
            } else if (item.contains('=')) {
                writeFile(path, item.section('=', 1).toUtf8());
            } else {
                // mkpath succeeds when the folder already exists, so a later "ro/:555" item for a
                // folder made earlier only changes its mode.
                QVERIFY(QDir().mkpath(path));
                if (item.contains("/:"))
                    QVERIFY(::chmod(QFile::encodeName(path).constData(), modeIn(item)) == 0);
            }
        }
    }

    static void writeArchive(const QString &archive, const QStringList &items)
    {
        ZipBuilder zip;
        for (const QString &item : items) {
            // The split differs from makeTree's: "ro/:555" and "ro/" both give "ro/", so folder
            // entry names keep their trailing slash, while "x=new" gives x. Entries go into the
            // archive in list order.
            const QByteArray name = item.section(QRegularExpression("=|->|:"), 0, 0).toUtf8();
            if (item.contains("->")) {
                zip.add(ZipBuilder::symlink(name, item.section("->", 1).toUtf8()));
            } else if (!item.contains('=')) {
                // A folder entry without a ":mode" part gets 0755, the mode treeOf writes as a
                // bare "x/".
                zip.add(ZipBuilder::folder(name, item.contains("/:") ? modeIn(item) : 0755));
            } else if (item.section('=', 1) == "!") {
                ZipBuilder::Entry entry = ZipBuilder::file(name, QByteArray(4000, 'n'));
                // A block of the reserved type: no inflater gets past it.
                entry.payload = QByteArray("\x07") + QByteArray(200, '\xa5');
                // Since serve hashes the archive as written, the digest matches, and the failure
                // only appears while unpacking this entry.
                entry.usePayload = true;
                zip.add(entry);
            } else if (item.section('=', 1).startsWith('#')) {
                // "#4194304" yields 4 MiB of zero bytes, four times the 1 MiB full disk and file
                // size limit of the failedReinstall rows, so writing this entry fails partway
                // through.
                zip.add(ZipBuilder::file(name, QByteArray(item.section('#', 1).toInt(), '\0')));
            } else {
                zip.add(ZipBuilder::file(name, item.section('=', 1).toUtf8()));
            }
        }
        // A failed write fails the test here; the returned archive would otherwise be served
        // half-written.
        QVERIFY(zip.write(archive));
    }

    // The tree below folder in the item form of makeTree, sorted, links never followed;
    // package.json is left out.
    static QStringList treeOf(const QString &folder, const QString &outside)
    {
        // Only entries below folder are listed, never folder itself, so the mode of the version
        // folder is checked separately with modeOf.
        QStringList items;
        // Hidden and system entries are included so that no leftover or odd file escapes the
        // comparison. Without FollowSymlinks the iterator does not descend into linked folders.
        QDirIterator it(folder,
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(folder).relativeFilePath(path);
            struct stat status;
            // lstat describes the link itself and not its target; an entry that cannot be examined
            // is left out.
            if (relative == "package.json"
                || ::lstat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            if (S_ISLNK(status.st_mode)) {
                // readlink does not add a terminating NUL, so only the returned length is used; a
                // failure (-1) becomes length 0 and an empty target.
                char target[PATH_MAX];
                const ssize_t length
                    = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
                // The outside folder's path is written back as "@": a link to <outside>/victim.txt
                // reads "x->@/victim.txt", the same form makeTree was given.
                items << relative + "->"
                        + QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(length, 0))))
                              .replace(outside, "@");
            } else if (S_ISDIR(status.st_mode)) {
                const mode_t mode = status.st_mode & 07777;
                // A folder of mode 0755 gives a bare "x/", so data rows need no mode for ordinary
                // folders; 0555 gives "ro/:555" and 0 gives "none/:0".
                items << relative + (mode == 0755 ? "/" : "/:" + QString::number(mode, 8));
            } else
                items << relative + '=' + QString::fromUtf8(readFile(path));
        }
        // After sorting, "ro/:555" comes before "ro/keep.txt=old", because ':' sorts before
        // letters.
        items.sort();
        return items;
    }

    // Version 1.5.0 as an earlier installation of it left it: the items and its package.json.
    static void addInstalledVersion(const QStringList &items, const QString &outside)
    {
        // The version folder is created even when items is empty, so a row with no items still has
        // an installed version to reinstall over.
        QVERIFY(QDir().mkpath(versionFolder()));
        makeTree(versionFolder(), items, outside);
        // This is the installed version's uninstall record; treeOf leaves package.json out, so
        // tree comparisons are not affected by it.
        const QJsonObject package { { "exe_name", "Marrowgleam.sh" }, { "app_name", "Marrowgleam" },
                                    { "app_version", "1.5.0" },       { "shortcuts", QJsonArray() },
                                    { "folders", QJsonArray() },      { "uid", "uid-earlier" } };
        writeFile(versionFolder() + "/package.json", QJsonDocument(package).toJson());
    }

    // The base folder's entries other than the installer copy and a full disk's filler.
    static QStringList baseFolderEntries()
    {
        // Leaves out the two names that may legitimately be there, so a result of exactly {
        // "1.5.0" } shows that no staging folder, backup or temporary file was left beside the
        // version.
        QStringList names = TestFiles::entries(baseFolder());
        names.removeAll("installer.run");
        names.removeAll(".filler");
        names.sort();
        return names;
    }

private slots:
    void initTestCase()
    {
        // The application version is set before any engine is created.
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY(served.isValid());
        productArchive = served.filePath(QStringLiteral("product.zip"));
        QVERIFY2(ProductFixture::makeArchive(productArchive),
                 qPrintable(ProductFixture::lastError()));
        // The server serves from the served folder, the same folder serve copies archives into.
        QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
        server.trustCaForThisProcess();
    }

    void init()
    {
        // Each test starts from a reset machine, because tests create versions, shortcuts and
        // files under the home folder.
        resetMachine();
        // Clearing the request log lets the "archive was asked for" checks see only the current
        // test's requests.
        server.clearRequests();
    }

    void installsTheProductAndReportsEachStepInOrder()
    {
        // Around the installation: a program the close rule ends, an old uninstaller, versions
        // to remove, one to keep, and a link in an old version that leads outside it.
        SleepCopy running;
        // The auto_close rule below matches this running program by name; endedByTerm checks at
        // the end that the installation ended it.
        QVERIFY(running.start());
        const QString home = QDir::homePath();
        // The old uninstaller writes its first argument to a file; the rule's command
        // "./uninstall.sh --silent" should leave "--silent" there, and "~/OldApp/App*" matches
        // App1.
        writeFile(home + "/OldApp/App1/uninstall.sh",
                  "#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/old-uninstaller-ran\"\n");
        QFile::setPermissions(home + "/OldApp/App1/uninstall.sh",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        addOtherVersions();
        // The new package.json later carries the uid "u-2", so the installation takes the uid from
        // an old version's record.
        writeFile(baseFolder() + "/2.0.0/package.json", R"({"uid": "u-2"})");
        // 1.5.0b and notes are not version folders and must outlive the removal of old versions.
        writeFile(baseFolder() + "/1.5.0b/kept.txt", "same version, other folder\n");
        QVERIFY(QDir().mkpath(baseFolder() + "/notes"));
        QTemporaryDir outside;
        writeFile(outside.filePath("keep.txt"), "outside\n");
        // A link from an old version to a folder outside it: removing 1.0.0 must not follow it, so
        // keep.txt outside survives.
        QVERIFY(QFile::link(outside.path(), baseFolder() + "/1.0.0/outside"));

        // auto_start runs the product, and the final QTRY_COMPARE expects the marker to read
        // "started"; MARKER tells the product where the marker is.
        const QString marker = QDir::temp().filePath("auto-start-marker");
        qputenv("MARKER", QFile::encodeName(marker));
        const QJsonObject extra {
            { "auto_start", "%PATH_APP%/Marrowgleam.sh" },
            { "auto_close",
              QJsonArray {
                  QJsonObject { { "os", "linux" },
                                { "patterns", QJsonObject { { "name", running.name() } } } } } },
            { "uninstall",
              QJsonArray { QJsonObject {
                  { "os", "linux" },
                  { "patterns",
                    QJsonObject { { "path", "~/OldApp/App*" },
                                  { "uninstall", "./uninstall.sh --silent" } } } } } },
            { "folders",
              QJsonArray { QJsonObject { { "name", "Marrowgleam Projects" },
                                         { "folder", "%PATH_DOWNLOADS%" },
                                         { "uninstall_remove", true } } } },
            { "shortcuts",
              QJsonArray { QJsonObject { { "os", "linux" },
                                         { "name", "Marrowgleam" },
                                         { "folder", "%PATH_DESKTOP%" },
                                         { "target", "%PATH_APP%/Marrowgleam.sh" },
                                         { "icon", "%PATH_APP%/data/notes.txt" } } } },
        };
        // extra adds the close, uninstall, folder and shortcut rules to the setup JSON.
        serve(productArchive, "product.zip", extra);

        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);
        // install returns at "installed", so the close request, which comes later, is waited for
        // separately.
        QVERIFY(recorder.waitFor("closeRequested"));
        QCOMPARE(recorder.errors(), QStringList());

        // After the download: one pair per archive entry, in archive order, then the folder and
        // the shortcut, the removal, the end and the request to close.
        QStringList expected;
        // The expected events are one progress report and one status message per archive entry, in
        // the archive's order: with 3 entries, progressed(1, 3) and the first name, up to
        // progressed(3, 3).
        const QList<ZipReader::FileInfo> entries = ZipReader(productArchive).fileInfoList();
        for (int i = 0; i < entries.size(); ++i) {
            expected << QStringLiteral("progressed(%1, %2)").arg(i + 1).arg(entries.size())
                     << "statusMessage(Extracting file " + entries.at(i).filePath + ")";
        }
        expected << "progressed(1, 1)"
                 << "statusMessage(Creating folder Marrowgleam Projects)"
                 << "progressed(1, 1)"
                 << "statusMessage(Creating shortcut Marrowgleam)"
                 << "statusMessage(Removing old version(s))"
                 << "progressed(0, -1)"
                 << "installed()"
                 << "closeRequested(true)";
        // Each "Downloading files" status clears what has been collected so far, so only the
        // events after the last such status are compared; download progress varies from run to run
        // and is left out.
        QStringList actual;
        for (const EngineRecorder::Event &event : recorder.events) {
            if (event.name == "statusMessage"
                && event.arguments.at(0).toString().startsWith("Downloading files")) {
                actual.clear();
            } else {
                actual << event.toString();
            }
        }
        QCOMPARE(actual, expected);

        // The version folder holds exactly what unzip makes of the archive, plus package.json.
        QTemporaryDir reference;
        // The unzip tool's result serves as the reference, and package.json is left out of the
        // version's listing because the archive does not contain it.
        QVERIFY(ProductFixture::unzipWithTool(productArchive, reference.path()));
        QCOMPARE(ProductFixture::listing(versionFolder(), { "package.json" }),
                 ProductFixture::listing(reference.path()));

        const QJsonObject uninstallJson
            = QJsonDocument::fromJson(readFile(versionFolder() + "/package.json")).object();
        // The uid comes from 2.0.0's package.json, the only old record here that has one.
        QCOMPARE(uninstallJson.value("uid").toString(), QStringLiteral("u-2"));
        QCOMPARE(uninstallJson.value("app_version").toString(), QStringLiteral("1.5.0"));
        QCOMPARE(uninstallJson.value("exe_name").toString(), QStringLiteral("Marrowgleam.sh"));

        // The copy must match the running binary byte for byte and keep its execute bit.
        QCOMPARE(readFile(installerCopy()), readFile(QCoreApplication::applicationFilePath()));
        QVERIFY(QFileInfo(installerCopy()).permissions() & QFile::ExeOwner);

        // Both old versions are gone, while the look-alike 1.5.0b, the notes folder and the file
        // behind the link remain.
        QVERIFY(!QFileInfo::exists(baseFolder() + "/1.0.0"));
        QVERIFY(!QFileInfo::exists(baseFolder() + "/2.0.0"));
        QVERIFY(QFileInfo::exists(baseFolder() + "/1.5.0b/kept.txt"));
        QVERIFY(QFileInfo(baseFolder() + "/notes").isDir());
        QCOMPARE(readFile(outside.filePath("keep.txt")), QByteArray("outside\n"));

        // The program matched by the close rule has ended on SIGTERM within 5 seconds.
        QVERIFY(running.endedByTerm(5000));
        QCOMPARE(readFile(home + "/old-uninstaller-ran"), QByteArray("--silent"));
        const QString downloads
            = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(QFileInfo(downloads + "/Marrowgleam Projects").isDir());
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        QVERIFY(QFileInfo::exists(desktop + "/Marrowgleam.desktop"));
        // The auto-started product may write the marker after "installed", so the check polls
        // until it appears.
        QTRY_COMPARE(readFile(marker), QByteArray("started"));
        QFile::remove(marker);
    }

    // Folders of the user's beside the versions that only begin like one: a backup copy, a
    // renamed copy, notes. The installation removes the old version and none of them.
    void lookAlikeFoldersSurviveAnInstallation()
    {
        writeFile(baseFolder() + "/1.0.0/Marrowgleam.sh", "old\n");
        // Each name begins with a version number and then goes on. Each folder holds a
        // package.json with a uid, which must not end up in the new version.
        const QStringList lookAlikes { "1.0.0-backup", "2.0.0.bak", "0.1.0 notes" };
        QStringList before;
        for (const QString &name : lookAlikes) {
            writeFile(baseFolder() + "/" + name + "/mine.txt", name.toUtf8());
            writeFile(baseFolder() + "/" + name + "/package.json", R"({"uid": "copied"})");
            before << ProductFixture::listing(baseFolder() + "/" + name);
        }

        serve(productArchive, "product.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);
        // Exactly one "installed" event; the look-alikes neither stop the run nor are removed.
        QCOMPARE(recorder.count("installed"), 1);

        QVERIFY(!QFileInfo::exists(baseFolder() + "/1.0.0"));
        QStringList after;
        for (const QString &name : lookAlikes)
            after << ProductFixture::listing(baseFolder() + "/" + name);
        QCOMPARE(after, before);
        // Nothing was read from them either.
        const QJsonObject uninstallJson
            = QJsonDocument::fromJson(readFile(versionFolder() + "/package.json")).object();
        QCOMPARE(uninstallJson.value("uid").toString(), QString());
    }

    void entriesTheRemovalWouldRefuseAreNotCreated_data()
    {
        QTest::addColumn<QString>("kind"); // "folders" or "shortcuts"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");

        // "../../" in the folder's name climbs two levels out of Downloads.
        QTest::newRow("folder name climbing out of Downloads") << "folders"
                                                               << "../../outside/folder"
                                                               << "%PATH_DOWNLOADS%";
        QTest::newRow("parent folder climbing out of Downloads")
            << "folders"
            << "folder"
            << "%PATH_DOWNLOADS%/../../outside";
        // A relative parent folder would be resolved against the working folder, which the test
        // points at a temporary folder of its own.
        QTest::newRow("relative parent folder") << "folders"
                                                << "folder"
                                                << "outside";
        QTest::newRow("shortcut folder climbing out of the desktop")
            << "shortcuts"
            << "Marrowgleam"
            << "%PATH_DESKTOP%/../../outside";
        QTest::newRow("relative shortcut folder") << "shortcuts"
                                                  << "Marrowgleam"
                                                  << "outside";
    }

    // An entry the removal would refuse or could not find again from another working folder is
    // not created at all, so nothing is left behind for good; a sound entry beside it is made
    // and removed as usual.
    void entriesTheRemovalWouldRefuseAreNotCreated()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, folder);
        // The working folder is a temporary folder, so a relative entry would appear as
        // workingFolder/outside, which the checks at the end look for.
        QTemporaryDir workingFolder;
        QVERIFY2(workingFolder.isValid(), qPrintable(workingFolder.errorString()));
        const QString startFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workingFolder.path()));
        // The guard restores the working folder even when a QVERIFY returns early.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(startFolder); });
        // The path the climbing rows would reach when Downloads or the desktop sits directly in
        // the home folder; it is removed first, so finding it afterwards means the entry was
        // created.
        const QString outside = QDir::cleanPath(QDir::homePath() + "/../outside");
        QVERIFY(QDir(outside).removeRecursively());
        const QString relative = workingFolder.filePath("outside");

        // A folder entry is marked for removal at uninstall, while a shortcut entry needs a
        // target.
        QJsonObject entry { { "name", name }, { "folder", folder } };
        if (kind == QLatin1String("folders"))
            entry.insert("uninstall_remove", true);
        else
            entry.insert("target", "%PATH_APP%/Marrowgleam.sh");
        const QJsonObject sound { { "name", "Marrowgleam Projects" },
                                  { "folder", "%PATH_DOWNLOADS%" },
                                  { "uninstall_remove", true } };
        // The sound folder comes first in folders, so the refused entry sits beside a valid one in
        // the same list.
        const QJsonArray folders
            = kind == QLatin1String("folders") ? QJsonArray { sound, entry } : QJsonArray { sound };
        const QJsonArray shortcuts
            = kind == QLatin1String("shortcuts") ? QJsonArray { entry } : QJsonArray {};
        serve(productArchive, "product.zip",
              { { "folders", folders }, { "shortcuts", shortcuts } });

        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);
        QCOMPARE(recorder.count("installed"), 1);
        const QString projects = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
            + "/Marrowgleam Projects";
        QVERIFY(QFileInfo(projects).isDir());
        QVERIFY2(!QFileInfo::exists(outside), qPrintable(outside));
        QVERIFY2(!QFileInfo::exists(relative), qPrintable(relative));
        // The log must name the skipped entry exactly once, with its name in quotes.
        const QString skipped
            = (kind == QLatin1String("folders") ? "Skipping folder '" : "Skipping shortcut '")
            + name + "' in '";
        QCOMPARE(countLogLines(core.get(), skipped), 1);
        // The installing engine is destroyed before the removing one is made, so the two engines
        // do not run at the same time.
        core.reset();

        // The removal, run by a second engine in Uninstall mode, takes the sound folder away and
        // finds nothing outside to remove.
        auto removal = makeCore(server.url("/setup/package.json"), Installer::Uninstall);
        EngineRecorder removed(removal->installer());
        removal->start();
        removal->startRemoval();
        QVERIFY(removed.waitFor("uninstalled"));
        QVERIFY(!QFileInfo::exists(projects));
        QVERIFY(!QFileInfo::exists(outside));
        QVERIFY(!QFileInfo::exists(relative));
    }

    void installFolderOfAnotherUserOrOpenToOthersIsNeverUsed_data()
    {
        QTest::addColumn<QString>("folder"); // "base" or "version"
        QTest::addColumn<bool>("foreign"); // another user's, else the user's own

        QTest::newRow("base folder of another user in a shared sticky folder") << "base" << true;
        QTest::newRow("version folder of another user") << "version" << true;
        QTest::newRow("own base folder open to everybody is narrowed") << "base" << false;
        QTest::newRow("own version folder open to everybody is narrowed") << "version" << false;
    }

    // The data folder is a folder that everybody shares, with the sticky bit, as /tmp is.
    // Another user's base or version folder there, open to all, would let them replace what the
    // user's shortcuts run: the installation stops before it writes anything, on an error that
    // names the folder, and leaves the folder as it is. The user's own folder is narrowed instead.
    void installFolderOfAnotherUserOrOpenToOthersIsNeverUsed()
    {
        QFETCH(QString, folder);
        QFETCH(bool, foreign);
        // Another user is needed only for the foreign rows; the rows for the user's own folders
        // run without one.
        OtherUser other;
        if (foreign && !other.isValid())
            QSKIP(qPrintable(other.skipReason()));

        // Created under the start temp path and opened to everyone with the sticky bit (01777),
        // like /tmp.
        QTemporaryDir shared(TestIsolation::startTempPath() + QStringLiteral("/shared-XXXXXX"));
        QVERIFY2(shared.isValid(), qPrintable(shared.errorString()));
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(shared.path()));
        // The guard restores XDG_DATA_HOME, so later tests use their usual data folder again.
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });
        // Confirms that the base folder now lies inside the shared folder, so the rows below
        // really act there.
        QCOMPARE(baseFolder(), shared.path() + QStringLiteral("/Marrowgleam"));

        // In the "version" rows the base folder is the user's 0755 and only the version folder is
        // open to everyone.
        const QString target = folder == QLatin1String("base") ? baseFolder() : versionFolder();
        // What the other user keeps there, and a name like the installer's own leftovers.
        writeFile(target + "/theirs.txt", "theirs\n");
        QVERIFY(QDir().mkpath(target + "/.staging-1.5.0"));
        // Only existing folders are changed: in the "base" rows the version folder does not exist.
        // The target gets 0777, the other 0755.
        for (const QString &path : { baseFolder(), versionFolder() }) {
            if (QFileInfo::exists(path))
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), path == target ? 0777 : 0755),
                         0);
        }
        // The folder and both of its entries are handed to the other user, including the
        // staging-like name, which the installer must not remove as a leftover of its own.
        if (foreign) {
            for (const QString &path :
                 { target, target + "/theirs.txt", target + "/.staging-1.5.0" })
                QVERIFY(other.chown(path));
        }
        // The target's listing before the run; a refusal must leave it exactly the same.
        const QStringList before = ProductFixture::listing(target);

        serve(productArchive, "product.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);
        // The refusal comes only after the setup JSON was loaded, so that event is waited for as
        // well.
        QVERIFY(recorder.waitFor("instructionsLoaded"));

        if (!foreign) {
            QCOMPARE(recorder.errors(), QStringList());
            QCOMPARE(recorder.count("installed"), 1);
            // The user's own folder is narrowed from 0777 to 0755, and the installation goes on.
            QCOMPARE(TestFiles::modeOf(target), 0755);
            return;
        }
        // The error names the folder, and its trailing "|false" differs from the "|true" of the
        // error for a folder that cannot be created.
        QCOMPARE(recorder.errors(),
                 QStringList { QStringLiteral("Cannot install into the folder %1: it belongs to "
                                              "another user, or other users can change it.<br/>"
                                              "Remove the folder or make it your own, then start "
                                              "the installer again.|false")
                                   .arg(target) });
        QCOMPARE(recorder.count("installed"), 0);
        QCOMPARE(ProductFixture::listing(target), before);
        // Mode and owner are unchanged, and no installer copy was written into the base folder.
        QCOMPARE(TestFiles::modeOf(target), 0777);
        QCOMPARE(QFileInfo(target).ownerId(), other.uid());
        QVERIFY(!QFileInfo::exists(baseFolder() + "/installer.run"));
    }

    void unusableBaseFolderStopsTheInstallationBeforeTheDownload_data()
    {
        QTest::addColumn<bool>("parent"); // a file where the data folder must be, else the base

        QTest::newRow("a file where the base folder must be") << false;
        QTest::newRow("a file where the folder above it must be") << true;
    }

    // A base folder that cannot be made or written is named before anything is downloaded, with
    // the reason, and "Try again" goes on once it is fixed.
    void unusableBaseFolderStopsTheInstallationBeforeTheDownload()
    {
        QFETCH(bool, parent);
        // The data folder points below home/blocked, and the guard removes that whole tree
        // afterwards.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QString data = QDir::homePath() + QStringLiteral("/blocked/share");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_DATA_HOME", dataHome);
            QDir(QDir::homePath() + QStringLiteral("/blocked")).removeRecursively();
        });
        // Either the data folder itself is a file, so the base folder inside it cannot be made, or
        // the base folder's own path is a file.
        const QString blocker = parent ? data : baseFolder();
        writeFile(blocker, "not a folder\n");

        serve(productArchive, "product.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);

        // This error ends in "|true", and the retry further down succeeds once the file is gone.
        QCOMPARE(recorder.errors(),
                 QStringList { QStringLiteral("Cannot install into the folder %1: it cannot be "
                                              "created or written (a file is in the way).<br/>"
                                              "Make sure that you can write there, then try "
                                              "again.|true")
                                   .arg(baseFolder()) });
        // The refusal happened before the download, because the archive was never requested.
        for (const TestHttpsServer::Request &request : server.requests())
            QVERIFY2(request.path != "/product.zip", "the archive was asked for");
        QCOMPARE(readFile(blocker), QByteArray("not a folder\n"));

        // Once the blocking file is removed, retry on the same engine must reach "installed"
        // without a new start.
        QVERIFY(QFile::remove(blocker));
        core->installer()->retry();
        QVERIFY(recorder.waitFor("installed", 1, 30000));
        QVERIFY(QFileInfo::exists(versionFolder() + "/package.json"));
    }

    void folderNamedInBytesTheToolkitMisreadsIsNeverReplaced_data()
    {
        QTest::addColumn<QByteArray>("variable"); // names a folder "caf\xe9", not UTF-8
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("below"); // the base folder below that folder
        QTest::addColumn<QString>("error");

        // The same error text serves both rows of a mode; only the folder named differs.
        const QString install = QStringLiteral(
            "Cannot install into the folder %1: it cannot be created or written (its name is "
            "not valid text in the system's character encoding).<br/>Make sure that you can "
            "write there, then try again.|false");
        const QString uninstall = QStringLiteral(
            "Cannot uninstall from the folder %1: it cannot be read (its name is not valid text "
            "in the system's character encoding).|false");
        QTest::newRow("data folder, installation")
            << QByteArray("XDG_DATA_HOME") << int(Installer::Install) << QByteArray("/Marrowgleam")
            << install;
        // With XDG_DATA_HOME unset, the base folder is derived from HOME as
        // .local/share/Marrowgleam.
        QTest::newRow("home without a data folder, installation")
            << QByteArray("HOME") << int(Installer::Install)
            << QByteArray("/.local/share/Marrowgleam") << install;
        QTest::newRow("data folder, removal")
            << QByteArray("XDG_DATA_HOME") << int(Installer::Uninstall)
            << QByteArray("/Marrowgleam") << uninstall;
        QTest::newRow("home without a data folder, removal")
            << QByteArray("HOME") << int(Installer::Uninstall)
            << QByteArray("/.local/share/Marrowgleam") << uninstall;
    }

    // The toolkit reads a byte that is no text as U+FFFD, and so a name as that of another
    // folder, a look-alike. The folder is named in the error before anything is downloaded,
    // nothing is made or removed in the look-alike, and the folder itself stays as it was.
    void folderNamedInBytesTheToolkitMisreadsIsNeverReplaced()
    {
        QFETCH(QByteArray, variable);
        QFETCH(int, mode);
        QFETCH(QByteArray, below);
        QFETCH(QString, error);

        // The odd name holds the byte \xe9, which is not valid UTF-8. The look-alike holds U+FFFD
        // in UTF-8 in its place, the name the toolkit would read the odd one as.
        const QByteArray parent = QFile::encodeName(QDir::homePath()) + "/odd";
        const QByteArray odd = parent + "/caf\xe9";
        const QByteArray lookAlike = parent + "/caf\xef\xbf\xbd";
        QVERIFY(QDir().mkpath(QFile::decodeName(parent)));
        // Created with a raw mkdir, because a QString could not carry that byte; mode 0700.
        QVERIFY(::mkdir(odd.constData(), 0700) == 0);
        const QByteArray home = qgetenv("HOME");
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", home);
            qputenv("XDG_DATA_HOME", dataHome);
            ::rmdir(odd.constData());
            QDir(QFile::decodeName(parent)).removeRecursively();
        });
        qputenv(variable.constData(), odd);
        // The HOME rows unset XDG_DATA_HOME so that the base folder is derived from HOME.
        if (variable == "HOME")
            qunsetenv("XDG_DATA_HOME");
        // A version in the look-alike, from a run that took it for the folder.
        const QString lookAlikeVersion = QFile::decodeName(lookAlike + below) + "/1.0.0";
        // Only the removal rows put a version into the look-alike, the one a removal there would
        // find and delete.
        if (mode == Installer::Uninstall) {
            writeFile(lookAlikeVersion + "/package.json", "{}");
            writeFile(lookAlikeVersion + "/Marrowgleam.sh", "old\n");
        }
        const QStringList lookAlikeBefore = ProductFixture::listing(QFile::decodeName(lookAlike));

        serve(productArchive, "product.zip");
        auto core = makeCore(server.url("/setup/package.json"), Installer::Mode(mode));
        EngineRecorder recorder(core->installer());
        if (mode == Installer::Install) {
            install(core.get(), recorder);
        } else {
            core->start();
            core->startRemoval();
            // A removal has no "installed" event to wait for, so it waits for the error and then
            // for the engine to go idle.
            QVERIFY(recorder.waitFor("error"));
            waitUntilIdle(core.get());
        }

        // The folder as the environment names it, each byte that is no text written out.
        const QString named
            = QFile::decodeName(parent) + QStringLiteral("/caf\\xE9") + QString::fromLatin1(below);
        QCOMPARE(recorder.errors(), QStringList { error.arg(named) });
        // The version in the look-alike must not appear as an installed version.
        QVERIFY(core->installer()->installedVersions().isEmpty());
        QCOMPARE(recorder.count("installed") + recorder.count("uninstalled"), 0);
        for (const TestHttpsServer::Request &request : server.requests())
            QVERIFY2(request.path != "/product.zip", "the archive was asked for");
        QCOMPARE(ProductFixture::listing(QFile::decodeName(lookAlike)), lookAlikeBefore);
        // The look-alike exists afterwards only in the removal rows, where the test made it, so an
        // installation must not create it.
        QCOMPARE(QFileInfo::exists(QFile::decodeName(lookAlike)), mode == Installer::Uninstall);
        // rmdir succeeds only on an empty folder, so it confirms that nothing was made in the odd
        // folder.
        QVERIFY2(::rmdir(odd.constData()) == 0, "something was made in the folder");
    }

    void archiveKindIsCheckedBeforeAnythingChanges_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("error");

        // The extension check ignores case in both directions: ".ZIP" is unpacked and ".TGZ" is
        // refused like ".tar.gz".
        QTest::newRow("upper-case .ZIP is unpacked") << "setup.ZIP" << QString();
        QTest::newRow(".tar.gz") << "product.tar.gz"
                                 << "GZIP compression isn't supported yet|false";
        QTest::newRow(".tgz") << "product.TGZ"
                              << "GZIP compression isn't supported yet|false";
        QTest::newRow(".7z") << "product.7z"
                             << "Invalid compression format|false";
    }

    void archiveKindIsCheckedBeforeAnythingChanges()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, error);

        SleepCopy running;
        QVERIFY(running.start());
        // A running program under a close rule shows whether the refusal came before programs were
        // closed.
        const QJsonObject closeRule { { "os", "linux" },
                                      { "patterns", QJsonObject { { "name", running.name() } } } };
        serve(productArchive, fileName, { { "auto_close", QJsonArray { closeRule } } });
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);

        if (error.isEmpty()) {
            QCOMPARE(recorder.count("installed"), 1);
            QVERIFY(QFileInfo::exists(versionFolder() + "/Marrowgleam.sh"));
            QVERIFY(running.endedByTerm(5000));
            return;
        }
        QCOMPARE(recorder.errors(), QStringList { error });
        QCOMPARE(recorder.count("installed"), 0);
        // On a refusal, the version folder is never made and the program is still running after
        // 300 ms.
        QVERIFY(!QFileInfo::exists(versionFolder()));
        QVERIFY(running.isRunningAfter(300));
    }

    void closedProgramsGetTimeToEndBeforeOldVersionsGo_data()
    {
        QTest::addColumn<bool>("endsWhenAsked");

        QTest::newRow("program that saves for two seconds once asked to end") << true;
        QTest::newRow("program that ignores the request to end") << false;
    }

    // A program of the old version that the close rule asks to end may go on saving into the
    // old version's folder for a moment. The installation waits for it before removing that
    // version, so the folder does not come back behind it; a program that does not end is left
    // running after a short wait, and the log names it.
    void closedProgramsGetTimeToEndBeforeOldVersionsGo()
    {
        QFETCH(bool, endsWhenAsked);

        // The old versions are the removal's targets; the program saves into 1.0.0 and would
        // recreate that folder.
        addOtherVersions();
        const QString oldVersion = baseFolder() + "/1.0.0";
        const QString cache = oldVersion + "/cache/state";
        QTemporaryDir programFolder;
        QVERIFY2(programFolder.isValid(), qPrintable(programFolder.errorString()));
        // A unique name, so the close rule matches only this program.
        const QString name = SleepCopy::uniqueName();
        const QString program = programFolder.filePath(name);
        writeFile(program, savingProduct);
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
        QProcess running;
        // The argument "ends" makes the script keep saving for two seconds after SIGTERM and then
        // end; "stays" makes it ignore SIGTERM.
        running.start(program, { cache, endsWhenAsked ? "ends" : "stays" });
        QVERIFY(running.waitForStarted(5000));
        // The guard kills the program in every case, including the "stays" row where it outlives
        // the installation.
        const auto stop = qScopeGuard([&] {
            running.kill();
            running.waitForFinished(5000);
        });
        // Its first save comes after it has set up its answer to the request.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(cache), 10000);

        const QJsonObject closeRule { { "os", "linux" },
                                      { "patterns", QJsonObject { { "name", name } } } };
        serve(productArchive, "product.zip", { { "auto_close", QJsonArray { closeRule } } });
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);
        QCOMPARE(recorder.errors(), QStringList());
        QCOMPARE(recorder.count("installed"), 1);
        QVERIFY(QFileInfo::exists(versionFolder() + "/package.json"));

        // The expected log line carries the 5000 ms wait and the program's PID.
        const QString stillRunning = QStringLiteral("Closed programs still running after 5000 ms, "
                                                    "left running: PID %1")
                                         .arg(running.processId());
        // A program that ignores the request is left running, and the log names it once.
        if (!endsWhenAsked) {
            QCOMPARE(running.state(), QProcess::Running);
            QCOMPARE(countLogLines(core.get(), stillRunning), 1);
            return;
        }
        QCOMPARE(countLogLines(core.get(), stillRunning), 0);
        QCOMPARE(countLogLines(core.get(), "Closed programs ended after "), 1);
        // The script ends on its own after its two-second timer, and its normal exit shows that it
        // was not killed by a signal.
        QVERIFY(running.state() == QProcess::NotRunning || running.waitForFinished(10000));
        QCOMPARE(running.exitStatus(), QProcess::NormalExit);
        // Removing 1.0.0 after the program has ended means that its last mkdir -p did not bring
        // the folder back.
        QVERIFY2(!QFileInfo::exists(oldVersion), "the old version's folder came back");
    }

    void failedUnpackLeavesEveryOtherVersionIntact_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("reinstall");

        QTest::newRow("entry blocked by a file of the same name") << "blocked" << false;
        QTest::newRow("corrupt deflated data") << "corrupt" << false;
        QTest::newRow("corrupt data over an existing version folder") << "corrupt" << true;
    }

    void failedUnpackLeavesEveryOtherVersionIntact()
    {
        QFETCH(QString, damage);
        QFETCH(bool, reinstall);

        // 4000 lines give a deflated stream long enough for the scramble at a fixed offset to land
        // inside the data.
        QByteArray text;
        for (int i = 0; i < 4000; ++i)
            text += "row " + QByteArray::number(i) + " of the table\n";
        const QString archive = served.filePath("damaged.zip");
        // "clash" is written as a file, so "clash/inner.txt" cannot be created below it.
        if (damage == "blocked") {
            QVERIFY2(
                ProductFixture::writeZipWithPython(archive,
                                                   { { "Marrowgleam.sh", "#!/bin/sh\n" },
                                                     { "clash", "a file" },
                                                     { "clash/inner.txt", "cannot be made" } }),
                qPrintable(ProductFixture::lastError()));
        } else {
            QVERIFY2(ProductFixture::writeZipWithPython(archive, { { "table.txt", text } }),
                     qPrintable(ProductFixture::lastError()));
            // Scramble the middle of the deflated data; the archive's own digest then matches.
            QFile file(archive);
            // 30 is the fixed size of a ZIP local header and 9 is the length of "table.txt", so,
            // with no extra field, the write starts 40 bytes into the entry's data.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(30 + 9 + 40));
            file.write(QByteArray(24, '\xa5'));
        }
        // Listing taken after the archive was written and before the run, compared again
        // afterwards.
        const QStringList others = addOtherVersions();
        // Only the reinstall row has an existing version folder; earlier.txt must survive the
        // failure.
        if (reinstall)
            writeFile(versionFolder() + "/earlier.txt", "from the earlier installation\n");

        serve(archive, "damaged.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);

        // Both kinds of damage give the same unpack error.
        QCOMPARE(recorder.errors(), QStringList { "Cannot extract installer data.|false" });
        QCOMPARE(recorder.count("installed"), 0);
        // The old versions are unchanged and no installer copy exists, so the failure ended the
        // run before the copy and before the removal.
        QCOMPARE(otherVersionsListing(), others);
        QVERIFY(!QFileInfo::exists(installerCopy()));
        QVERIFY(!QFileInfo::exists(versionFolder() + "/package.json"));
        // A folder this run made goes again; one that was there before keeps its files.
        QCOMPARE(QFileInfo::exists(versionFolder()), reinstall);
        if (reinstall)
            QVERIFY(QFileInfo::exists(versionFolder() + "/earlier.txt"));
    }

    void reinstallPutsTheArchiveOverTheInstalledVersion_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("archive");
        QTest::addColumn<QStringList>("expected");

        // Row notation as in makeTree and writeArchive: keep.txt and only-old/ are missing from
        // the archive and stay, while same.txt is replaced at each depth and new files are added.
        QTest::newRow("files replaced, files the archive lacks kept, at every depth")
            << QStringList { "keep.txt=old",         "same.txt=old",         "lib/",
                             "lib/keep.txt=old",     "lib/same.txt=old",     "lib/sub/",
                             "lib/sub/same.txt=old", "lib/sub/keep.txt=old", "only-old/",
                             "only-old/keep.txt=old" }
            << QStringList { "same.txt=new", "lib/same.txt=new", "lib/new.txt=new",
                             "lib/sub/same.txt=new", "lib/sub/deeper/new.txt=new" }
            << QStringList { "keep.txt=old",
                             "lib/",
                             "lib/keep.txt=old",
                             "lib/new.txt=new",
                             "lib/same.txt=new",
                             "lib/sub/",
                             "lib/sub/deeper/",
                             "lib/sub/deeper/new.txt=new",
                             "lib/sub/keep.txt=old",
                             "lib/sub/same.txt=new",
                             "only-old/",
                             "only-old/keep.txt=old",
                             "same.txt=new" };
        // The old link pointed at the outside file victim.txt; it is replaced by a file, and
        // victim.txt keeps its content.
        QTest::newRow("file in place of a link, which is not followed")
            << QStringList { "x->@/victim.txt" } << QStringList { "x=new" }
            << QStringList { "x=new" };
        QTest::newRow("folder in place of a link to a folder elsewhere")
            << QStringList { "x->@" } << QStringList { "x/inner.txt=new" }
            << QStringList { "x/", "x/inner.txt=new" };
        QTest::newRow("folder in place of a file")
            << QStringList { "x=old" } << QStringList { "x/inner.txt=new" }
            << QStringList { "x/", "x/inner.txt=new" };
        // The link takes the file's place and points to a file that the archive lacks and that
        // stays.
        QTest::newRow("link in place of a file")
            << QStringList { "x=old", "target.txt=old" } << QStringList { "x->target.txt" }
            << QStringList { "target.txt=old", "x->target.txt" };
        QTest::newRow("empty folder gives way to a file")
            << QStringList { "x/" } << QStringList { "x=new" } << QStringList { "x=new" };
        // The folder of mode 0555 still receives same.txt, keeps keep.txt and ends with its mode
        // back at 555.
        QTest::newRow("read-only folder filled, keeping what the archive lacks")
            << QStringList { "ro/", "ro/same.txt=old", "ro/keep.txt=old", "ro/:555" }
            << QStringList { "ro/:555", "ro/same.txt=new" }
            << QStringList { "ro/:555", "ro/keep.txt=old", "ro/same.txt=new" };
    }

    // Installing the installed version again: each entry of the archive takes its place, in
    // whatever form it is there (a link is replaced, never followed); what the archive does not
    // hold stays.
    void reinstallPutsTheArchiveOverTheInstalledVersion()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, archive);
        QFETCH(QStringList, expected);

        // The outside folder is the place the rows' links lead to; it must be the same afterwards.
        QTemporaryDir outside;
        QVERIFY2(outside.isValid(), qPrintable(outside.errorString()));
        // '@' in the rows becomes this folder, so "x->@/victim.txt" points at the file made here.
        makeTree(outside.path(), { "victim.txt=precious", "folder/" }, outside.path());
        const QStringList outsideBefore = treeOf(outside.path(), outside.path());
        addInstalledVersion(installed, outside.path());
        // Every archive also carries the product's executable, the exe_name of the earlier
        // package.json; the expected list gets it added below.
        writeArchive(served.filePath("again.zip"), QStringList { "Marrowgleam.sh=new" } + archive);

        serve(served.filePath("again.zip"), "again.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);

        // Errors that start with '|' are tolerated; every other error fails the comparison.
        QCOMPARE(recorder.errors().filter(QRegularExpression("^[^|]")), QStringList());
        QCOMPARE(recorder.count("installed"), 1);
        expected << "Marrowgleam.sh=new";
        expected.sort();
        QCOMPARE(treeOf(versionFolder(), outside.path()), expected);
        const QJsonObject package
            = QJsonDocument::fromJson(readFile(versionFolder() + "/package.json")).object();
        QCOMPARE(package.value("app_version").toString(), QStringLiteral("1.5.0"));
        // Nothing is left beside the version: no staging folder and no backup of the earlier
        // files.
        QCOMPARE(baseFolderEntries(), QStringList { "1.5.0" });
        // The files behind the replaced links are unchanged.
        QCOMPARE(treeOf(outside.path(), outside.path()), outsideBefore);
    }

    void failedReinstallLeavesTheInstalledVersionAsItWas_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("archive");
        QTest::addColumn<QString>("error");

        // These three entries replace installed files; the rows then add a later entry that fails
        // or is refused.
        const QStringList replacing { "Marrowgleam.sh=new", "lib/same.txt=new",
                                      "lib/sub/same.txt=new" };
        const QString unpackError = "Cannot extract installer data.|false";
        // The undecodable entry comes after the replacing ones, so the failure occurs partway
        // through the unpack.
        QTest::newRow("deflated entry that does not inflate, after good ones")
            << "none" << replacing + QStringList { "lib/t.txt=!", "lib/u.txt=new" } << unpackError;
        // Refused, naming the folder, before anything changes.
        QTest::newRow("folder holding other files where the archive has a file")
            << "none" << replacing + QStringList { "lib/new.txt=new", "newer/x.txt=new", "zz=new" }
            << "Cannot install version 1.5.0 again: the folder " + versionFolder()
                + "/zz holds files that are not part of it, where the new version has a "
                  "file.<br/>Move those files elsewhere, then try again.|false";
        // 4 MiB of zeros on a file system of 1 MiB, or under a file size limit of 1 MiB, fails
        // while that entry is being written.
        QTest::newRow("file system full midway")
            << "full" << replacing + QStringList { "lib/zz.bin=#4194304" } << unpackError;
        QTest::newRow("file size limit reached midway")
            << "limit" << replacing + QStringList { "lib/zz.bin=#4194304" } << unpackError;
    }

    // An archive that passes its digest but cannot be unpacked whole leaves the installed
    // version byte for byte as it was, with its package.json, and nothing beside it.
    void failedReinstallLeavesTheInstalledVersionAsItWas()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, archive);
        QFETCH(QString, error);

        ::FullFileSystem disk;
        if (failure == "full" && !disk.mount(baseFolder(), 1024 * 1024))
            QSKIP(qPrintable(disk.errorString()));
        // The installed zz/ holds a file, which is what makes the row with "zz=new" refuse.
        addInstalledVersion({ "Marrowgleam.sh=old", "keep.txt=old", "lib/", "lib/same.txt=old",
                              "lib/sub/", "lib/sub/same.txt=old", "zz/", "zz/inner.txt=old" },
                            QString());
        // This listing includes package.json, so the earlier record must survive as well.
        const QStringList before = ProductFixture::listing(versionFolder());
        writeArchive(served.filePath("damaged.zip"), archive);

        serve(served.filePath("damaged.zip"), "damaged.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        {
            std::unique_ptr<FileSizeLimit> limit;
            // Only the "limit" row sets a limit; the unique_ptr stays empty in the other rows.
            if (failure == "limit") {
                limit = std::make_unique<FileSizeLimit>(1024 * 1024);
                QVERIFY(limit->isActive());
            }
            install(core.get(), recorder);
        }

        // A refusal and an unpack failure differ only in their error; the version is byte for byte
        // the same in both.
        QCOMPARE(recorder.errors(), QStringList { error });
        QCOMPARE(recorder.count("installed"), 0);
        QCOMPARE(ProductFixture::listing(versionFolder()), before);
        QCOMPARE(baseFolderEntries(), QStringList { "1.5.0" });
    }

    void reinstallAsTheUserHandlesFoldersOfAnyMode_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("archive");
        QTest::addColumn<QStringList>("expected"); // empty: refused, nothing changed

        // Rows use the makeTree notation. Folders of mode 000 and 300 are in both the installed
        // version and the archive; mine.txt is only in the installed version and must stay.
        QTest::newRow("archive folders of mode 000 and 300, the user's files in them kept")
            << QStringList { "none/", "none/same.txt=old", "none/mine.txt=old", "none/:0",
                             "wo/",   "wo/same.txt=old",   "wo/mine.txt=old",   "wo/:300" }
            << QStringList { "none/:0", "none/same.txt=new", "wo/:300", "wo/same.txt=new",
                             "wo/sub/:0" }
            << QStringList { "none/:0",         "none/mine.txt=old", "none/same.txt=new", "wo/:300",
                             "wo/mine.txt=old", "wo/same.txt=new",   "wo/sub/:0" };
        // "@zip": the archive is made by Info-ZIP's zip from a tree of those modes.
        QTest::newRow("Info-ZIP archive with folders of mode 000 and 300")
            << QStringList { "none/", "none/same.txt=old", "none/mine.txt=old", "none/:0",
                             "wo/",   "wo/same.txt=old",   "wo/mine.txt=old",   "wo/:300" }
            << QStringList { "@zip",    "none/", "none/same.txt=new",
                             "none/:0", "wo/",   "wo/same.txt=new",
                             "wo/:300" }
            << QStringList { "none/:0", "none/mine.txt=old", "none/same.txt=new",
                             "wo/:300", "wo/mine.txt=old",   "wo/same.txt=new" };
        // "./:555" makes the version folder itself read-only; its mode is compared separately from
        // the tree.
        QTest::newRow("version folder of mode 555")
            << QStringList { "same.txt=old", "mine.txt=old", "./:555" }
            << QStringList { "same.txt=new" } << QStringList { "mine.txt=old", "same.txt=new" };
        // Folders the product made for itself, absent from the archive, keep their files and
        // modes.
        QTest::newRow("the product's own folder of mode 300 and 000, which the archive lacks")
            << QStringList { "cache/", "cache/c.bin=old", "cache/:300", "empty/:0" }
            << QStringList { "same.txt=new" }
            << QStringList { "cache/:300", "cache/c.bin=old", "empty/:0", "same.txt=new" };
        // The expected list is empty because the run must refuse: the expected error says that
        // theirs cannot be moved.
        QTest::newRow("folder of another user's that the archive lacks: refused")
            << QStringList { "theirs/", "theirs/t.txt=old", "same.txt=old" }
            << QStringList { "same.txt=new" } << QStringList();
    }

    // The installer as an ordinary user installs a version again over folders of any mode that
    // the user owns, the archive's or the product's own: each gets what it needs through its
    // parent and its mode back where it stays. What the user cannot change (another user's
    // folder that has to move) refuses the reinstall before anything changed.
    void reinstallAsTheUserHandlesFoldersOfAnyMode()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, archive);
        QFETCH(QStringList, expected);
        // The switched-to user comes from OtherUser; without one, every row is skipped.
        OtherUser user;
        if (!user.isValid())
            QSKIP(qPrintable(user.skipReason()));

        // The whole base folder goes to that user, so as the user the installer owns everything in
        // it except theirs.
        addInstalledVersion(installed, QString());
        const QString owner = QStringLiteral("%1:%2").arg(user.uid()).arg(user.gid());
        QCOMPARE(QProcess::execute("chown", { "-R", owner, baseFolder() }), 0);
        // theirs is then handed back to uid and gid 0, so the switched user cannot change it.
        if (installed.contains("theirs/"))
            QCOMPARE(QProcess::execute("chown", { "-R", "0:0", versionFolder() + "/theirs" }), 0);
        // The cache and the folders on the way, as the user's own login has them.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + '/'
            + QString::fromUtf8(Installer::Prefix) + "-installer";
        // The cache folder is created in advance and handed to the user.
        QVERIFY(QDir().mkpath(cache));
        QCOMPARE(QProcess::execute("chown", { owner, cache }), 0);
        // Walks from each start's parent up to, but not including, "/" and "/tmp", adding search
        // permission for others: for a base folder /a/b/c that is /a/b and then /a.
        for (const QString &start : { baseFolder(), cache }) {
            for (QString above = QFileInfo(start).path(); above != "/" && above != "/tmp";
                 above = QFileInfo(above).path())
                QVERIFY(QFile::setPermissions(above, QFile::permissions(above) | QFile::ExeOther));
        }
        // The tree and the mode of the version folder before the run, for the refusal row's
        // checks.
        const QStringList treeBefore = treeOf(versionFolder(), QString());
        const int modeBefore = TestFiles::modeOf(versionFolder());
        // Rows reuse the name modes.zip; zip -r adds to an archive that already exists, so the
        // previous row's archive is deleted first.
        QFile::remove(served.filePath("modes.zip"));
        // removeAll returns how many markers it took out, and the remaining items describe the
        // tree.
        if (archive.removeAll("@zip") > 0) {
            QTemporaryDir tree;
            QVERIFY2(tree.isValid(), qPrintable(tree.errorString()));
            // The tree is made with the rows' modes and zipped from inside it; -y stores links as
            // links.
            makeTree(tree.path(), QStringList { "Marrowgleam.sh=new" } + archive, QString());
            QProcess zip;
            zip.setWorkingDirectory(tree.path());
            zip.start("zip", { "-q", "-r", "-y", served.filePath("modes.zip"), "." });
            QVERIFY(zip.waitForFinished(60000));
            QCOMPARE(zip.exitCode(), 0);
            // Opened again so that the temporary tree can go.
            QCOMPARE(QProcess::execute("chmod", { "-R", "u+rwx", tree.path() }), 0);
        } else {
            // Rows without the marker build the archive directly with the given modes.
            writeArchive(served.filePath("modes.zip"),
                         QStringList { "Marrowgleam.sh=new" } + archive);
        }

        serve(served.filePath("modes.zip"), "modes.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        bool switched = false;
        // Runs the lambda on the thread of the engine's private object and returns once it has
        // run; BlockingQueuedConnection requires that object to live in another thread. The raw
        // syscalls change only the calling thread, where the glibc wrappers would switch every
        // thread. The group goes first because, once the effective uid is the user's, changing it
        // would be refused; -1 keeps the real and saved ids.
        QMetaObject::invokeMethod(
            InstallerManagerPrivate::get(core->installer()),
            [&switched, &user] {
                // This thread only: the worker acts as the ordinary user from here on.
                switched = ::syscall(SYS_setresgid, -1, user.gid(), -1) == 0
                    && ::syscall(SYS_setresuid, -1, user.uid(), -1) == 0;
            },
            Qt::BlockingQueuedConnection);
        // Without the switch the run would go on as before the switch, so the test stops here.
        QVERIFY(switched);
        install(core.get(), recorder);

        // For the refusal, the error names theirs, and the tree and the version folder's mode are
        // exactly as before.
        if (expected.isEmpty()) {
            QCOMPARE(recorder.errors(),
                     QStringList { "Cannot install version 1.5.0 again: " + versionFolder()
                                   + "/theirs cannot be moved (access denied).<br/>Make sure "
                                     "that you can change it, then try again.|false" });
            QCOMPARE(treeOf(versionFolder(), QString()), treeBefore);
            QCOMPARE(TestFiles::modeOf(versionFolder()), modeBefore);
            QCOMPARE(baseFolderEntries(), QStringList { "1.5.0" });
            return;
        }
        // Errors that start with '|' are tolerated, as in
        // reinstallPutsTheArchiveOverTheInstalledVersion.
        QCOMPARE(recorder.errors().filter(QRegularExpression("^[^|]")), QStringList());
        QCOMPARE(recorder.count("installed"), 1);
        expected << "Marrowgleam.sh=new";
        expected.sort();
        // The version folder's own mode is restored to what it was, even for the row where it was
        // 0555.
        QCOMPARE(treeOf(versionFolder(), QString()), expected);
        QCOMPARE(TestFiles::modeOf(versionFolder()), modeBefore);
        QCOMPARE(baseFolderEntries(), QStringList { "1.5.0" });
    }

    void somethingElseWhereTheVersionFolderBelongsIsNamedAndLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("named");

        QTest::newRow("FIFO") << "fifo"
                              << "a FIFO (named pipe)";
        QTest::newRow("file") << "file"
                              << "a file";
        QTest::newRow("link to a folder") << "link"
                                          << "a symbolic link";
    }

    // Refused before anything is written, on an error that says what stands there; it stays.
    void somethingElseWhereTheVersionFolderBelongsIsNamedAndLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, named);
        QTemporaryDir outside;
        QVERIFY2(outside.isValid(), qPrintable(outside.errorString()));
        // Only the base folder exists; something other than a folder stands at the version
        // folder's path.
        QVERIFY(QDir().mkpath(baseFolder()));
        const QByteArray path = QFile::encodeName(versionFolder());
        // A FIFO of mode 0600, a file with the user's content, or a link to an empty temporary
        // folder.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == "file")
            writeFile(versionFolder(), "the user's");
        else
            QVERIFY(QFile::link(outside.path(), versionFolder()));

        serve(productArchive, "product.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);

        QCOMPARE(recorder.errors(),
                 QStringList { "Cannot install into the folder " + versionFolder() + ": " + named
                               + " stands where the folder belongs.<br/>Move it elsewhere, then "
                                 "try again.|false" });
        // lstat shows the entry itself: its type must be unchanged, and a link must still be a
        // link.
        struct stat status;
        QCOMPARE(::lstat(path.constData(), &status), 0);
        QCOMPARE(S_ISFIFO(status.st_mode), kind == "fifo");
        QCOMPARE(S_ISREG(status.st_mode), kind == "file");
        QCOMPARE(S_ISLNK(status.st_mode), kind == "link");
        if (kind == "file")
            QCOMPARE(readFile(versionFolder()), QByteArray("the user's"));
        // Nothing was written through the link into the folder it points to.
        QCOMPARE(TestFiles::entries(outside.path()), QStringList());
        // The base folder holds only what the test put there: no installer copy and no staging
        // folder.
        QCOMPARE(
            QDir(baseFolder())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "1.5.0" });
    }

    void unwritableUninstallJsonStopsTheInstallation()
    {
        // The archive itself puts a folder where package.json belongs.
        const QString archive = served.filePath("blocking.zip");
        // The entry "package.json/x.txt" makes a folder named package.json, so the record cannot
        // be written as a file.
        QVERIFY2(
            ProductFixture::writeZipWithPython(
                archive, { { "Marrowgleam.sh", "#!/bin/sh\n" }, { "package.json/x.txt", "x" } }),
            qPrintable(ProductFixture::lastError()));
        const QStringList others = addOtherVersions();
        serve(archive, "blocking.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);

        // The failure comes after unpacking, and it removes the freshly made version folder while
        // the other versions stay.
        QCOMPARE(recorder.errors(), QStringList { "Cannot write to disk.|false" });
        QCOMPARE(recorder.count("installed"), 0);
        QVERIFY(!QFileInfo::exists(versionFolder()));
        QCOMPARE(otherVersionsListing(), others);
    }

    void installerCopyReplacesWhatIsThere_data()
    {
        QTest::addColumn<QString>("before");

        QTest::newRow("no copy yet") << "none";
        QTest::newRow("older copy") << "older";
        QTest::newRow("link to another file") << "link";
        QTest::newRow("link to the running program") << "self";
    }

    void installerCopyReplacesWhatIsThere()
    {
        QFETCH(QString, before);

        // A file outside the base folder; a link to it must be replaced, not written through.
        QTemporaryDir elsewhere;
        const QString other = elsewhere.filePath("other.run");
        writeFile(other, "another program\n");
        QVERIFY(QDir().mkpath(baseFolder()));
        // Each row leaves a different thing at the copy's path: nothing, an old file, a link
        // elsewhere, or a link to the running binary.
        if (before == "older")
            writeFile(installerCopy(), "an older installer\n");
        else if (before == "link")
            QVERIFY(QFile::link(other, installerCopy()));
        else if (before == "self")
            QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), installerCopy()));

        serve(productArchive, "product.zip");
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        install(core.get(), recorder);
        QCOMPARE(recorder.count("installed"), 1);

        // The file the link pointed to is unchanged.
        QCOMPARE(readFile(other), QByteArray("another program\n"));
        const QFileInfo copy(installerCopy());
        // Running from the copy (as its canonical path tells) leaves it as it is.
        QCOMPARE(copy.isSymLink(), before == "self");
        // In every row the copy, read through the link in the "self" row, has the running binary's
        // content and the execute bit.
        QCOMPARE(readFile(installerCopy()), readFile(QCoreApplication::applicationFilePath()));
        QVERIFY(copy.permissions() & QFile::ExeOwner);
        // installer.run is the only file left in the base folder, so no temporary copy remains.
        QCOMPARE(QDir(baseFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList { "installer.run" });
    }

    void secondEngineLeavesARunningOneAlone_data()
    {
        QTest::addColumn<bool>("uninstall");

        QTest::newRow("second installation") << false;
        QTest::newRow("removal") << true;
    }

    // Two installers of one user that did not find each other (another runtime folder, say)
    // on one base folder: while the first installs, the second neither sweeps away what the
    // first is writing nor works beside it; it says that another installer is running.
    void secondEngineLeavesARunningOneAlone()
    {
        QFETCH(bool, uninstall);

        // 1.0.0 gets a full record, so the second engine sees an installed version it could
        // remove.
        addOtherVersions();
        writeFile(baseFolder() + "/1.0.0/package.json",
                  R"({"exe_name": "Marrowgleam.sh", "app_name": "Marrowgleam",
                      "app_version": "1.0.0", "shortcuts": [], "folders": [], "uid": ""})");
        const QString gate = QStringLiteral("held-%1").arg(uninstall);
        // This setup JSON points at /product.zip, whose reply is tied to the gate that openGate
        // releases further down, so the first engine stays busy in its download.
        const QJsonObject json = ProductFixture::setupJson(
            server.url("/product.zip"), ProductFixture::sha512Hex(productArchive), "1.5.0");
        server.setRoutes(
            { { "/setup/package.json",
                TestHttpsServer::reply(200, "application/json", QJsonDocument(json).toJson()) },
              { "/product.zip", QJsonObject { { "file", "product.zip" }, { "gate", gate } } } });

        auto first = makeCore(server.url("/setup/package.json"));
        EngineRecorder firstRecorder(first->installer());
        first->start();
        first->startInstallation();
        // Waits until the first engine has requested the archive, so it is in the middle of its
        // run when the second one starts.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const TestHttpsServer::Request &request : server.requests()) {
                    if (request.path == "/product.zip")
                        return true;
                }
                return false;
            }(),
            30000);
        // What the first one writes in the meantime, under the names of its hidden files.
        const QString staging = baseFolder() + "/.staging-1.5.0/Marrowgleam.sh";
        // The temporary name FsUtils::temporaryNameFor gives installer.run; the second engine must
        // leave this file and the staging file alone.
        const QString copy
            = baseFolder() + '/' + QFile::decodeName(FsUtils::temporaryNameFor("installer.run"));
        writeFile(staging, "being unpacked\n");
        writeFile(copy, "being copied\n");

        // The second engine uses the same setup URL and, depending on the row, installs or
        // removes.
        auto second = makeCore(server.url("/setup/package.json"),
                               uninstall ? Installer::Uninstall : Installer::Install);
        EngineRecorder secondRecorder(second->installer());
        second->start();
        // The second engine has listed the installed versions before it is told to act.
        QVERIFY(secondRecorder.waitFor("installedVersionsChanged"));
        if (uninstall)
            second->startRemoval();
        else
            second->startInstallation();
        const QString busy = QStringLiteral("Another installer is running. Please wait until it "
                                            "has finished, then try again.");
        // Installing gets "|true" and removing gets "|false" after the same message.
        QVERIFY(secondRecorder.waitFor("error", 1, 30000));
        QCOMPARE(secondRecorder.errors(), QStringList { busy + (uninstall ? "|false" : "|true") });
        waitUntilIdle(second.get());
        // The first engine's files are untouched and 1.0.0 was not removed.
        QCOMPARE(readFile(staging), QByteArray("being unpacked\n"));
        QCOMPARE(readFile(copy), QByteArray("being copied\n"));
        QVERIFY(QFileInfo::exists(baseFolder() + "/1.0.0/package.json"));
        QCOMPARE(secondRecorder.count("uninstalled"), 0);

        // Once the first has finished, the second's "Try again" goes ahead.
        QVERIFY(server.openGate(gate));
        QVERIFY(firstRecorder.waitFor("installed", 1, 30000));
        waitUntilIdle(first.get());
        // Only the installing row retries, and its retry now reaches "installed".
        if (!uninstall) {
            second->installer()->retry();
            QVERIFY(secondRecorder.waitFor("installed", 1, 30000));
        }
    }
};

INSTALLER_TEST_MAIN(TestInstallSteps)
#include "tst_installsteps.moc"
