/*
 * Drives the engine's download step against a TestHttpsServer that serves a built archive from a
 * temporary folder. Routes are set per test as JSON reply descriptions. Each test builds a
 * CoreManager with makeCore and follows the installer's signals with an EngineRecorder. It starts
 * the engine and waits for installed or for a given count of error signals. It then checks the
 * error texts, the engine's log lines, the server's request counts and what is left in the cache
 * and version folders. initTestCase builds the archive and its digest once; init resets machine
 * state, routes, request log and transfer timeout before every test.
 */
#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager_p.h"
#include "support/enginerecorder.h"
#include "support/otheruser.h"
#include "support/productfixture.h"
#include "support/testfiles.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "utils/stringformat.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace EngineTest;

// The engine's requests against a local HTTPS server: the setup JSON with its retries, the
// archive streamed into the cache with its digest checked on the way, the cache reused, and
// the replies that must not count.
class TestArchiveDownload : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    // The folder passed to server.start; it holds the product.zip built in initTestCase.
    QTemporaryDir served;
    // Hex SHA-512 of product.zip, put into the setup JSON so the engine accepts the download.
    // archiveBytes holds the file's exact bytes for later comparisons.
    QByteArray archiveDigest;
    QByteArray archiveBytes;

    QUrl setupUrl() const { return server.url(QStringLiteral("/setup/package.json")); }

    // Builds a 200 reply whose body is the compact setup JSON pointing at /product.zip, with the
    // given digest and version 1.5.0. Passing a foreign digest makes every download fail
    // verification.
    QJsonObject setupReply(const QByteArray &digest) const
    {
        const QJsonObject json = ProductFixture::setupJson(
            server.url(QStringLiteral("/product.zip")), digest, QStringLiteral("1.5.0"));
        return TestHttpsServer::reply(200, "application/json",
                                      QJsonDocument(json).toJson(QJsonDocument::Compact));
    }

    // Reply description that serves product.zip from the served folder. Tests copy it and add keys
    // such as gzip, trickle, stall or close_after to change how it is sent.
    static QJsonObject archiveReply()
    {
        return QJsonObject { { "status", 200 },
                             { "content_type", "application/zip" },
                             { "file", "product.zip" } };
    }

    // Counts the requests the server logged for one path. An archive fetched on each of three
    // attempts gives 3.
    int requestsFor(const QByteArray &path) const
    {
        int n = 0;
        const QList<TestHttpsServer::Request> requests = server.requests();
        for (const TestHttpsServer::Request &request : requests)
            n += request.path == path ? 1 : 0;
        return n;
    }

    // Where version 1.5.0, named by setupReply, is unpacked under the base folder.
    static QString versionFolder() { return baseFolder() + QStringLiteral("/1.5.0"); }

    // What a failed download must leave: no archive under either name, nothing unpacked.
    static void verifyNothingKept(const EngineRecorder &recorder)
    {
        QCOMPARE(recorder.count("installed"), 0);
        QVERIFY(!QFileInfo::exists(versionFolder()));
        QVERIFY(!QFileInfo::exists(cacheFolder() + QStringLiteral("/product.zip")));
        QVERIFY(!QFileInfo::exists(cacheFolder() + QStringLiteral("/product.zip.part")));
    }

    // Points an environment variable elsewhere for one test, and back when it ends.
    struct Environment
    {
        // saved and wasSet let the destructor tell an unset variable from a set one. A set
        // variable gets its old value back; an unset one is removed again.
        QByteArray name;
        QByteArray saved;
        bool wasSet;
        Environment(const char *variable, const QByteArray &value)
            : name(variable)
            , saved(qgetenv(variable))
            , wasSet(qEnvironmentVariableIsSet(variable))
        {
            qputenv(variable, value);
        }
        ~Environment()
        {
            if (wasSet)
                qputenv(name.constData(), saved);
            else
                qunsetenv(name.constData());
        }
    };

    // Snapshot of one path, taken without following a link: its lstat result plus the entry names
    // of a folder or the content of a regular file. Comparing two snapshots shows whether an entry
    // was touched.
    struct EntryState
    {
        struct stat status;
        QStringList names;
        QByteArray content;
    };

    static EntryState entryState(const QString &path)
    {
        // The status is zeroed first, so a failed lstat leaves mode 0. That mode is neither folder
        // nor regular file, so names and content stay empty.
        EntryState state;
        ::memset(&state.status, 0, sizeof state.status);
        ::lstat(QFile::encodeName(path).constData(), &state.status);
        // Only folders are listed and only regular files are read. A FIFO or link is compared by
        // its status alone, since opening a FIFO for reading can block until a writer appears.
        if (S_ISDIR(state.status.st_mode))
            state.names = TestFiles::entries(path);
        else if (S_ISREG(state.status.st_mode))
            state.content = TestFiles::contents(path);
        return state;
    }

private slots:
    // Runs once: builds the archive, keeps its digest and bytes, starts the server on the served
    // folder and makes this process trust the server's CA. Every test's HTTPS requests need that
    // trust.
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY(served.isValid());
        const QString archive = served.filePath(QStringLiteral("product.zip"));
        QVERIFY2(ProductFixture::makeArchive(archive), qPrintable(ProductFixture::lastError()));
        archiveDigest = ProductFixture::sha512Hex(archive);
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        archiveBytes = file.readAll();
        QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
        server.trustCaForThisProcess();
    }

    // Every test starts with a reset machine, no routes, an empty request log and a 30-second
    // transfer timeout. stalledServerTakesTheRetryPath lowers that timeout, so it has to be set
    // back here.
    void init()
    {
        resetMachine();
        server.setRoutes({});
        server.clearRequests();
        CoreManager::setTransferTimeoutForTesting(30000);
    }

    // Each row names one failure. status is the number the final error shows, and loggedStatus is
    // the one in the log line. Transport failures show 0 in both. The last three rows received a
    // 200 status line before failing, so they log 200 but report 0.
    void setupRequestFailsThreeTimesThenOffersTryAgain_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("loggedStatus"); // the status line as received

        // The 301 is logged and reported as received. The /elsewhere.json route exists only to
        // show that it is never fetched.
        QTest::newRow("redirect is not followed") << "301" << 301 << 301;
        QTest::newRow("not found") << "404" << 404 << 404;
        QTest::newRow("server error") << "500" << 500 << 500;
        QTest::newRow("connection refused") << "refused" << 0 << 0;
        QTest::newRow("certificate of an unknown CA") << "untrusted" << 0 << 0;
        // A body past the document bound ends the request, which then failed after its status
        // line: not for that status.
        QTest::newRow("body that never ends") << "endless" << 0 << 200;
        QTest::newRow("gzip-encoded body, never unpacked") << "gzip" << 0 << 200;
        QTest::newRow("body announced larger than any setup JSON") << "large" << 0 << 200;
    }

    void setupRequestFailsThreeTimesThenOffersTryAgain()
    {
        QFETCH(QString, failure);
        QFETCH(int, status);
        QFETCH(int, loggedStatus);

        QUrl url = setupUrl();
        if (failure == QLatin1String("301")) {
            server.setRoute("/setup/package.json",
                            QJsonObject { { "status", 301 }, { "redirect", "/elsewhere.json" } });
            server.setRoute("/elsewhere.json", setupReply(archiveDigest));
        } else if (failure == QLatin1String("404") || failure == QLatin1String("500")) {
            server.setRoute("/setup/package.json",
                            TestHttpsServer::reply(status, "text/plain", "no"));
        } else if (failure == QLatin1String("endless") || failure == QLatin1String("gzip")) {
            // The endless and gzip flags are inserted into the reply description under the
            // failure's own name.
            QJsonObject reply = setupReply(archiveDigest);
            reply.insert(failure, true);
            server.setRoute("/setup/package.json", reply);
        } else if (failure == QLatin1String("large")) {
            QJsonObject reply = setupReply(archiveDigest);
            // Decodes the body, appends 8 MiB of spaces and encodes it again, so the reply is far
            // larger than a setup JSON.
            const QByteArray body
                = QByteArray::fromBase64(reply.value("body_base64").toString().toLatin1())
                + QByteArray(8 * 1024 * 1024, ' ');
            reply.insert("body_base64", QString::fromLatin1(body.toBase64()));
            server.setRoute("/setup/package.json", reply);
        } else if (failure == QLatin1String("refused")) {
            // Listens on a free local port and closes it again, leaving a port number that refuses
            // connections.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url.setPort(closed.serverPort());
            closed.close();
        } else {
            // The remaining row, untrusted: the server's other URL, whose certificate comes from a
            // CA this process does not trust.
            url = server.untrustedUrl(QStringLiteral("/setup/package.json"));
            server.setRoute("/setup/package.json", setupReply(archiveDigest));
        }

        auto core = makeCore(url);
        EngineRecorder recorder(core->installer());
        core->start();
        // The setup request is tried three times, so three error signals arrive before the engine
        // gives up.
        QVERIFY(recorder.waitFor("error", 3));
        waitUntilIdle(core.get());
        // Errors are recorded as the text and its flag joined by a bar; only the final one carries
        // true.
        const QString error
            = QStringLiteral("Cannot download installation files.<br/>HTTP status %1.|true")
                  .arg(status);
        // Each automatic retry first clears the error.
        QCOMPARE(recorder.errors(), QStringList({ "|false", "|false", error }));
        // The log holds one GET per attempt, three in all.
        QCOMPARE(countLogLines(core.get(), "GET " + url.toString()), 3);
        const QRegularExpression failed(
            QStringLiteral("^Got error \\d+ and HTTP status code %1 from %2$")
                .arg(loggedStatus)
                .arg(QRegularExpression::escape(url.toString())));
        QCOMPARE(logTexts(core.get()).filter(failed).size(), 1);
        QCOMPARE(recorder.count("instructionsLoaded"), 0);
        QCOMPARE(requestsFor("/elsewhere.json"), 0);

        // "Try again" counts as the first of two retries: two more attempts, then the error.
        core->installer()->retry();
        // A second round yields three more error signals, in the same pattern as the first. Only
        // two more GETs are logged, five in all.
        QVERIFY(recorder.waitFor("error", 6));
        waitUntilIdle(core.get());
        QCOMPARE(recorder.errors().mid(3), QStringList({ "|false", "|false", error }));
        QCOMPARE(countLogLines(core.get(), "GET " + url.toString()), 5);
        QVERIFY(logTexts(core.get()).contains(QStringLiteral("Forcing retry")));

        // Only rows that received a status line can be made to succeed by changing the route. The
        // refused and untrusted rows never reach a route.
        if (loggedStatus != 0) {
            // Once the server answers, "Try again" loads the instructions.
            server.setRoute("/setup/package.json", setupReply(archiveDigest));
            core->installer()->retry();
            QVERIFY(recorder.waitFor("instructionsLoaded"));
            // The successful retry adds exactly one clearing signal on top of the six already
            // recorded.
            QCOMPARE(recorder.errors().size(), 7);
        }
    }

    // Checks that the archive lands in the cache under its final name with the served bytes and
    // that no .part file is left. From the log, the partial file must be opened before the GET is
    // sent, and the digest line must show the expected value matching the file's.
    void archiveIsStreamedVerifiedAndRenamed()
    {
        server.setRoutes({ { "/setup/package.json", setupReply(archiveDigest) },
                           { "/product.zip", archiveReply() } });
        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        core->startInstallation();
        QVERIFY(recorder.waitFor("installed"));
        QCOMPARE(recorder.errors(), QStringList());

        QFile cached(cacheFolder() + QStringLiteral("/product.zip"));
        QVERIFY(cached.open(QIODevice::ReadOnly));
        QVERIFY(cached.readAll() == archiveBytes);
        QVERIFY(!QFileInfo::exists(cached.fileName() + QStringLiteral(".part")));

        waitUntilIdle(core.get());
        const QStringList log = logTexts(core.get());
        const QString part = cached.fileName() + QStringLiteral(".part");
        // indexOf gives -1 for a missing line, so opened >= 0 is checked before the order of the
        // two lines is compared.
        const int opened = log.indexOf("Writing setup archive to disk '" + part + "'");
        const int requested = log.indexOf("GET " + server.url("/product.zip").toString());
        QVERIFY(opened >= 0);
        QVERIFY(requested > opened);
        // The same digest appears twice in this line, once as expected and once as computed from
        // the file.
        QVERIFY(log.contains(QStringLiteral("SHA512: Expected %1 - File %1")
                                 .arg(QString::fromLatin1(archiveDigest))));

        // Nothing is asked for packed: the toolkit would unpack such a body by itself, without
        // any bound, and the archive is checked as it was sent.
        const QList<TestHttpsServer::Request> requests = server.requests();
        QVERIFY(!requests.isEmpty());
        for (const TestHttpsServer::Request &request : requests)
            QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    }

    // Each row plants one kind of entry that is not a regular file, at either the partial name or
    // the final archive name, before the download starts.
    void plantedEntryAtCacheNameIsReplacedNotFollowed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("planted");
        QTest::newRow("partial file: link to a file outside") << "product.zip.part"
                                                              << "link";
        QTest::newRow("partial file: dangling link to a path outside") << "product.zip.part"
                                                                       << "dangling";
        QTest::newRow("partial file: FIFO") << "product.zip.part"
                                            << "fifo";
        QTest::newRow("archive: folder with a file in it") << "product.zip"
                                                           << "folder";
        QTest::newRow("archive: FIFO") << "product.zip"
                                       << "fifo";
        QTest::newRow("archive: link to a file outside") << "product.zip"
                                                         << "link";
        QTest::newRow("archive: link to the matching archive outside") << "product.zip"
                                                                       << "archive link";
    }

    // Whatever stands at the partial file's or the archive's name in the cache and is not a
    // regular file is replaced by a fresh file: the download is never written through it nor
    // read from it, the archive that gets its final name is ours, and nothing outside changes.
    void plantedEntryAtCacheNameIsReplacedNotFollowed()
    {
        QFETCH(QString, name);
        QFETCH(QString, planted);
        QTemporaryDir outside;
        QVERIFY2(outside.isValid(), qPrintable(outside.errorString()));
        const QString victim = outside.filePath(QStringLiteral("victim"));
        // In the archive link row the victim holds the genuine archive bytes, so a link that was
        // followed would even pass the digest check.
        const QByteArray victimBytes = planted == "archive link" ? archiveBytes : "precious";
        QVERIFY(TestFiles::writeFile(victim, victimBytes));
        QVERIFY(QDir().mkpath(cacheFolder()));
        const QString path = cacheFolder() + '/' + name;
        const QByteArray native = QFile::encodeName(path);
        // A path that does not exist: the dangling link points there, and it must still be absent
        // after the installation.
        const QByteArray missing = QFile::encodeName(outside.filePath(QStringLiteral("missing")));
        if (planted == QLatin1String("link") || planted == QLatin1String("archive link")) {
            QCOMPARE(::symlink(QFile::encodeName(victim).constData(), native.constData()), 0);
        } else if (planted == QLatin1String("dangling")) {
            QCOMPARE(::symlink(missing.constData(), native.constData()), 0);
        } else if (planted == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(TestFiles::writeFile(path + QStringLiteral("/inside"), "inside"));
        } else {
            // Both fifo rows take this branch.
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        }

        server.setRoutes({ { "/setup/package.json", setupReply(archiveDigest) },
                           { "/product.zip", archiveReply() } });
        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        core->startInstallation();
        QVERIFY(recorder.waitFor("installed"));
        QCOMPARE(recorder.errors(), QStringList());

        const QString archive = cacheFolder() + QStringLiteral("/product.zip");
        // The final name must now be a regular file, not a link, with the served digest. It must
        // have been fetched exactly once, and the victim outside must be unchanged.
        QVERIFY(QFileInfo(archive).isFile() && !QFileInfo(archive).isSymLink());
        QCOMPARE(ProductFixture::sha512Hex(archive), archiveDigest);
        QCOMPARE(requestsFor("/product.zip"), 1);
        QCOMPARE(TestFiles::contents(victim), victimBytes);
        QVERIFY(!QFileInfo::exists(QFile::decodeName(missing)));
    }

    void cacheNameTakenByAnotherUserIsLeftAlone_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("folder open to everybody, holding the genuine archive") << "folder";
        QTest::newRow("link to a folder of the user's") << "link";
        QTest::newRow("file") << "file";
        QTest::newRow("FIFO") << "fifo";
        // In this row the folder is created 0700 and stays owned by this user; only the archive
        // inside is handed to the other user.
        QTest::newRow("own cache folder, genuine archive of the other user's") << "archive";
    }

    // Another user of the machine takes the cache's name in a shared temporary folder first.
    // The installation goes on in a private folder of the user's own; what the other user
    // planted is never followed, read, changed or deleted, and an archive of theirs is never
    // unpacked, not even one with the right digest.
    void cacheNameTakenByAnotherUserIsLeftAlone()
    {
        QFETCH(QString, planted);
        OtherUser other;
        if (!other.isValid())
            QSKIP(qPrintable(other.skipReason()));

        // A temporary folder that everybody shares, as /tmp is.
        QTemporaryDir shared(TestIsolation::startTempPath() + QStringLiteral("/shared-XXXXXX"));
        QVERIFY2(shared.isValid(), qPrintable(shared.errorString()));
        // 01777 gives everybody full access plus the sticky bit, as on a shared temporary folder.
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        // TMPDIR points into the shared folder so cacheFolder resolves inside it, which the next
        // QCOMPARE asserts. The guard restores the variable when the test ends.
        const Environment temporaryFolder("TMPDIR", QFile::encodeName(shared.path()));
        // A folder of this user's: the link row points at it, and it must still be empty
        // afterwards.
        QTemporaryDir own;
        QVERIFY2(own.isValid(), qPrintable(own.errorString()));

        const QString taken = shared.path() + QStringLiteral("/Marrowgleam-installer");
        QCOMPARE(cacheFolder(), taken);
        const QByteArray native = QFile::encodeName(taken);
        const QString archiveThere = taken + QStringLiteral("/product.zip");
        if (planted == QLatin1String("folder") || planted == QLatin1String("archive")) {
            // mkdir is followed by chmod because the process umask can strip bits from the mode
            // given to mkdir.
            QCOMPARE(::mkdir(native.constData(), planted == "folder" ? 0777 : 0700), 0);
            QCOMPARE(::chmod(native.constData(), planted == "folder" ? 0777 : 0700), 0);
            QVERIFY(TestFiles::writeFile(archiveThere, archiveBytes));
            QVERIFY(other.chown(archiveThere));
            if (planted == QLatin1String("folder"))
                QVERIFY(other.chown(taken));
        } else if (planted == QLatin1String("link")) {
            QCOMPARE(::symlink(QFile::encodeName(own.path()).constData(), native.constData()), 0);
            QVERIFY(other.chown(taken));
        } else if (planted == QLatin1String("file")) {
            QVERIFY(TestFiles::writeFile(taken, "theirs"));
            QVERIFY(other.chown(taken));
        } else {
            QCOMPARE(::mkfifo(native.constData(), 0666), 0);
            QVERIFY(other.chown(taken));
        }
        // Taken before the run, so the entry's inode, mode, owner, names and content can be
        // compared after it.
        const EntryState before = entryState(taken);

        server.setRoutes({ { "/setup/package.json", setupReply(archiveDigest) },
                           { "/product.zip", archiveReply() } });
        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        core->startInstallation();
        QVERIFY(recorder.waitFor("installed"));
        QCOMPARE(recorder.errors(), QStringList());
        QVERIFY(QFileInfo::exists(versionFolder() + QStringLiteral("/Marrowgleam.sh")));
        // Downloaded, never taken from the other user's file.
        QCOMPARE(requestsFor("/product.zip"), 1);
        waitUntilIdle(core.get());

        // In the archive row the folder is this user's and private, so the engine keeps using it.
        // The archive there must now belong to this effective user, and the folder must still be
        // 0700.
        if (planted == QLatin1String("archive")) {
            // The user's own cache: the download took the name of the other user's archive.
            const QFileInfo archive(archiveThere);
            QCOMPARE(archive.ownerId(), ::geteuid());
            QCOMPARE(TestFiles::modeOf(taken), 0700);
            return;
        }
        const EntryState after = entryState(taken);
        // The same inode and mode show the entry was neither replaced nor changed in place, and
        // its owner is still the other user.
        QCOMPARE(after.status.st_ino, before.status.st_ino);
        QCOMPARE(after.status.st_mode, before.status.st_mode);
        QCOMPARE(after.status.st_uid, other.uid());
        QCOMPARE(after.names, before.names);
        QCOMPARE(after.content, before.content);
        QCOMPARE(TestFiles::entries(own.path()), QStringList());

        // The fallback cache sits under XDG_CACHE_HOME, and the log names both the refused path
        // and the one used instead.
        const QString elsewhere
            = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Marrowgleam-installer");
        QVERIFY(logTexts(core.get())
                    .contains(QStringLiteral("Temporary path '%1' is not a private folder of this "
                                             "user, using '%2'")
                                  .arg(taken, elsewhere)));
        QCOMPARE(TestFiles::modeOf(elsewhere), 0700);
        QCOMPARE(ProductFixture::sha512Hex(elsewhere + QStringLiteral("/product.zip")),
                 archiveDigest);
        // Removed so the fallback cache does not carry its archive into later tests.
        QDir(elsewhere).removeRecursively();
    }

    // The archive is unpacked from the very file that was hashed: another archive renamed onto
    // its name in the cache while it downloads is not what gets installed.
    void archiveSwappedDuringDownloadIsNotUnpacked()
    {
        // swap.zip is a different archive whose script holds other content than the genuine
        // tree's.
        QTemporaryDir scratch;
        QVERIFY2(scratch.isValid(), qPrintable(scratch.errorString()));
        const QString swap = scratch.filePath(QStringLiteral("swap.zip"));
        QVERIFY2(ProductFixture::writeZipWithPython(
                     swap, { { QStringLiteral("Marrowgleam.sh"), QByteArray("swapped\n") } }),
                 qPrintable(ProductFixture::lastError()));

        server.setRoutes({ { "/setup/package.json", setupReply(archiveDigest) },
                           { "/product.zip", archiveReply() } });
        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        // Atomic because the handler runs on the engine's worker while the test thread reads the
        // flag afterwards. exchange makes the swap happen on the first percentage report only.
        std::atomic<bool> swapped { false };
        // Runs on the engine's worker, in the middle of the download.
        connect(
            core->installer(), &InstallerManager::progressed, core->installer(),
            [&](int, int max) {
                // Reports with a maximum of 100 are download percentages; all others are ignored.
                if (max != 100 || swapped.exchange(true))
                    return;
                const QString part = cacheFolder() + QStringLiteral("/product.zip.part");
                const QString staged = cacheFolder() + QStringLiteral("/swap.zip");
                // Copied under another name in the cache first, then renamed onto the .part file,
                // so the replacement appears there at once as a whole file.
                QFile::copy(swap, staged);
                ::rename(QFile::encodeName(staged).constData(),
                         QFile::encodeName(part).constData());
            },
            Qt::DirectConnection);
        core->start();
        core->startInstallation();
        QVERIFY(recorder.waitFor("installed"));
        QVERIFY(swapped);
        // The installed script must match the one from the genuine tree, not the swapped
        // archive's.
        const QString reference = scratch.filePath(QStringLiteral("reference"));
        QVERIFY(ProductFixture::makeTree(reference));
        QCOMPARE(TestFiles::contents(versionFolder() + QStringLiteral("/Marrowgleam.sh")),
                 TestFiles::contents(reference + QStringLiteral("/Marrowgleam.sh")));
    }

    void downloadProgressIsThrottledAndEndsComplete()
    {
        // The archive in pieces, and in the middle a stretch that crawls byte by byte for a
        // while within one percent, reported many times over: one signal pair each would flood
        // the dialog.
        QJsonObject slow = archiveReply();
        slow.insert("chunk_size", 16 * 1024);
        slow.insert("trickle", QJsonArray { archiveBytes.size() / 2, 60, 0.025 });
        server.setRoutes(
            { { "/setup/package.json", setupReply(archiveDigest) }, { "/product.zip", slow } });
        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        // When each report leaves the engine, stamped on its own thread.
        QMutex lock;
        // Each pair holds a percentage and the milliseconds since clock start when it left the
        // engine.
        QList<QPair<int, qint64>> sent;
        QElapsedTimer clock;
        clock.start();
        connect(
            core->installer(), &InstallerManager::progressed, this,
            [&](int value, int maximum) {
                QMutexLocker locker(&lock);
                if (maximum == 100)
                    sent.append({ value, clock.elapsed() });
            },
            Qt::DirectConnection);
        core->start();
        core->startInstallation();
        QVERIFY(recorder.waitFor("installed"));

        // A percentage is sent again only once 200 ms have passed since it was last sent, so
        // each run of one percentage is bounded by how long it lasted; a slow machine only
        // loosens that. One more for the end, which is always sent.
        QMutexLocker locker(&lock);
        QVERIFY(!sent.isEmpty());
        // Walks runs of equal consecutive percentages. i goes one past the end so the last run is
        // checked too. For example, five reports of 40% over 450 ms allow 2 + 450 / 200 = 4
        // reports, so five would fail.
        for (int first = 0, i = 1; i <= sent.size(); ++i) {
            if (i < sent.size() && sent.at(i).first == sent.at(first).first)
                continue;
            const int count = i - first;
            const qint64 span = sent.at(i - 1).second - sent.at(first).second;
            QVERIFY2(count <= 2 + span / 200,
                     qPrintable(QStringLiteral("%1%: %2 reports in %3 ms")
                                    .arg(sent.at(first).first)
                                    .arg(count)
                                    .arg(span)));
            first = i;
        }

        QList<int> percentages;
        QStringList statuses;
        // Across the recorded signals, percentages must never go down and must end at 100, and
        // each must come with its own Downloading files status.
        for (const EngineRecorder::Event &event : recorder.events) {
            if (event.name == "progressed" && event.arguments.at(1).toInt() == 100)
                percentages << event.arguments.at(0).toInt();
            if (event.name == "statusMessage"
                && event.arguments.at(0).toString().startsWith("Downloading files"))
                statuses << event.arguments.at(0).toString();
        }
        QVERIFY(std::is_sorted(percentages.begin(), percentages.end()));
        QCOMPARE(percentages.last(), 100);
        QCOMPARE(statuses.size(), percentages.size());
        // The final status shows the full size as both the received amount and the total.
        const QString size = StringFormat::byteCount(archiveBytes.size());
        QCOMPARE(statuses.last(),
                 QStringLiteral("Downloading files (%1 of %1 complete)").arg(size));
    }

    // One report's expected output: received * 100 / total, truncated and capped at 100. An
    // unknown or zero total gives 0 and a total shown as ?.
    void progressOfOneReport_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percentage");
        QTest::addColumn<QString>("totalText");

        QTest::newRow("half") << qint64(512) << qint64(1024) << 50 << StringFormat::byteCount(1024);
        QTest::newRow("truncated, not rounded")
            << qint64(999) << qint64(1000) << 99 << StringFormat::byteCount(1000);
        QTest::newRow("more than announced")
            << qint64(2000) << qint64(1000) << 100 << StringFormat::byteCount(1000);
        QTest::newRow("no size reported") << qint64(512) << qint64(-1) << 0 << "?";
        QTest::newRow("size zero") << qint64(0) << qint64(0) << 0 << "?";
    }

    void progressOfOneReport()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, percentage);
        QFETCH(QString, totalText);

        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        // Calls the worker's requestProgressed on the worker's own thread.
        // BlockingQueuedConnection returns only once the call has run.
        InstallerManagerPrivate *worker = InstallerManagerPrivate::get(core->installer());
        auto report = [worker](qint64 received, qint64 total, bool force) {
            QMetaObject::invokeMethod(
                worker, [=] { worker->requestProgressed(received, total, force); },
                Qt::BlockingQueuedConnection);
        };
        report(received, total, false);
        QVERIFY(recorder.waitFor("statusMessage"));
        QCOMPARE(recorder.events.at(0).toString(),
                 QStringLiteral("progressed(%1, 100)").arg(percentage));
        QCOMPARE(recorder.events.at(1).arguments.at(0).toString(),
                 QStringLiteral("Downloading files (%1 of %2 complete)")
                     .arg(StringFormat::byteCount(received), totalText));

        // The same percentage again at once is not sent; the end of the download always is.
        report(received, total, false);
        // processEvents delivers anything the repeated report queued, so a count still at 2 proves
        // it sent nothing.
        QCoreApplication::processEvents();
        QCOMPARE(recorder.events.size(), 2);
        // force is set, as at the end of a download, so a second status arrives even straight
        // away.
        report(received + 1, total, true);
        QVERIFY(recorder.waitFor("statusMessage", 2));
    }

    // attempts is how many archive requests and error signals to expect. A verification failure
    // ends at once; a broken transfer is tried three times.
    void damagedDownloadIsNeverKept_data()
    {
        QTest::addColumn<QJsonObject>("archive");
        QTest::addColumn<bool>("wrongDigest");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("error");

        const QString mismatch = QStringLiteral("File verification failed.|false");
        // The digest in this row belongs to other bytes, so the genuine archive fails the check.
        QTest::newRow("digest of another file") << archiveReply() << true << 1 << mismatch;
        QTest::newRow("HTML page instead of the archive")
            << TestHttpsServer::reply(200, "text/html", "<html><body>Maintenance</body></html>")
            << false << 1 << mismatch;
        QJsonObject packed = archiveReply();
        packed.insert("gzip", true);
        // The gzip body is hashed as received, not unpacked, so it cannot match the digest.
        QTest::newRow("archive sent gzip-encoded is checked as sent")
            << packed << false << 1 << mismatch;
        // A transfer that broke after its status line failed for the network, not for the
        // status that line gave.
        const QString broken
            = QStringLiteral("Cannot download installation files.<br/>HTTP status 0.|true");
        QJsonObject truncated = archiveReply();
        truncated.insert("close_after", 100000);
        QTest::newRow("body shorter than its Content-Length") << truncated << false << 3 << broken;
        QJsonObject reset = archiveReply();
        reset.insert("reset_after", 100000);
        QTest::newRow("connection reset mid-body") << reset << false << 3 << broken;
    }

    void damagedDownloadIsNeverKept()
    {
        QFETCH(QJsonObject, archive);
        QFETCH(bool, wrongDigest);
        QFETCH(int, attempts);
        QFETCH(QString, error);

        // Hex SHA-512 of unrelated bytes, so no served file can match it.
        const QByteArray digest = wrongDigest
            ? QCryptographicHash::hash("other", QCryptographicHash::Sha512).toHex()
            : archiveDigest;
        server.setRoutes(
            { { "/setup/package.json", setupReply(digest) }, { "/product.zip", archive } });
        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        core->startInstallation();
        QVERIFY(recorder.waitFor("error", attempts));
        waitUntilIdle(core.get());
        QCOMPARE(recorder.errors().last(), error);
        QCOMPARE(requestsFor("/product.zip"), attempts);
        verifyNothingKept(recorder);
    }

    void failedWriteEndsTheDownloadAndTryAgainResumes()
    {
        server.setRoutes({ { "/setup/package.json", setupReply(archiveDigest) },
                           { "/product.zip", archiveReply() } });
        // A file-size limit stands in for a full disk: every write past it fails.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit unlimited;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        struct rlimit limited = unlimited;
        // Only the soft limit is lowered to 512 KiB, so the saved limits can be put back
        // afterwards.
        limited.rlim_cur = 512 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);

        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        core->startInstallation();
        // The limits are restored before the checks, so a failing QVERIFY cannot leave them
        // lowered for later tests.
        const bool failed = recorder.waitFor("error");
        waitUntilIdle(core.get());
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        QVERIFY(failed);
        QCOMPARE(recorder.errors(), QStringList { "Cannot write to disk.|true" });
        QCOMPARE(requestsFor("/product.zip"), 1);
        verifyNothingKept(recorder);

        // With the limit lifted, the retry sends a second archive request and the installation
        // completes.
        core->installer()->retry();
        QVERIFY(recorder.waitFor("installed"));
        QCOMPARE(requestsFor("/product.zip"), 2);
    }

    // A reply that is not JSON still yields instructionsLoaded. The missing product only shows as
    // an error when installation starts, and the archive is never requested.
    void setupWithoutProductStopsBeforeAnyDownload()
    {
        server.setRoute("/setup/package.json",
                        TestHttpsServer::reply(200, "text/html", "<html>not JSON</html>"));
        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        QVERIFY(recorder.waitFor("instructionsLoaded"));
        core->startInstallation();
        QVERIFY(recorder.waitFor("error"));
        QCOMPARE(recorder.errors(), QStringList { "No install information was found.|false" });
        QCOMPARE(requestsFor("/product.zip"), 0);
    }

    // The first run fills the cache. Removing only the base folder forces a second install while
    // the cached archive stays, so the request count must stay at 1.
    void cachedArchiveIsReusedWithoutDownload()
    {
        server.setRoutes({ { "/setup/package.json", setupReply(archiveDigest) },
                           { "/product.zip", archiveReply() } });
        {
            auto core = makeCore(setupUrl());
            EngineRecorder recorder(core->installer());
            core->start();
            core->startInstallation();
            QVERIFY(recorder.waitFor("installed"));
        }
        QCOMPARE(requestsFor("/product.zip"), 1);
        QDir(baseFolder()).removeRecursively();

        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        core->startInstallation();
        QVERIFY(recorder.waitFor("installed"));
        QCOMPARE(requestsFor("/product.zip"), 1);
        QVERIFY(QFileInfo::exists(versionFolder() + QStringLiteral("/Marrowgleam.sh")));
        waitUntilIdle(core.get());
        QVERIFY(logTexts(core.get())
                    .contains(QStringLiteral("File '%1/product.zip' was found in temporary folder")
                                  .arg(cacheFolder())));
    }

    // A half-length archive under the right name in the cache: its digest does not match, so the
    // engine downloads once and the file ends with the served digest.
    void cachedCopyWithWrongDigestIsDownloadedAgain()
    {
        QVERIFY(QDir().mkpath(cacheFolder()));
        // Owner-only access, so the cache folder counts as this user's private one and the stale
        // file in it is considered rather than the folder being passed over.
        QFile::setPermissions(cacheFolder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile stale(cacheFolder() + QStringLiteral("/product.zip"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(archiveBytes.left(archiveBytes.size() / 2));
        stale.close();

        server.setRoutes({ { "/setup/package.json", setupReply(archiveDigest) },
                           { "/product.zip", archiveReply() } });
        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        core->startInstallation();
        QVERIFY(recorder.waitFor("installed"));
        QCOMPARE(recorder.errors(), QStringList());
        QCOMPARE(requestsFor("/product.zip"), 1);
        QCOMPARE(ProductFixture::sha512Hex(stale.fileName()), archiveDigest);
    }

    void stalledServerTakesTheRetryPath()
    {
        QJsonObject stalled = archiveReply();
        stalled.insert("stall", true);
        stalled.insert("stall_after", 4096);
        server.setRoutes(
            { { "/setup/package.json", setupReply(archiveDigest) }, { "/product.zip", stalled } });
        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        QVERIFY(recorder.waitFor("instructionsLoaded"));
        // Short for the stalled archive, and still long for a loaded machine's handshake; the
        // setup request before it had the usual time.
        CoreManager::setTransferTimeoutForTesting(3000);
        core->startInstallation();
        // Three attempts, each bounded by the 3-second timeout, with 60 seconds allowed in total.
        QVERIFY(recorder.waitFor("error", 3, 60000));
        QCOMPARE(requestsFor("/product.zip"), 3);
        QCOMPARE(recorder.errors().last(),
                 QStringLiteral("Cannot download installation files.<br/>HTTP status 0.|true"));
        verifyNothingKept(recorder);

        // Once the server answers again, "Try again" downloads and installs.
        server.setRoute("/product.zip", archiveReply());
        core->installer()->retry();
        QVERIFY(recorder.waitFor("installed"));
    }

    void lateReplyOfAReplacedRequestChangesNothing_data()
    {
        QTest::addColumn<int>("lateStatus");

        QTest::newRow("late failure") << 500;
        QTest::newRow("late success") << 200;
    }

    void lateReplyOfAReplacedRequestChangesNothing()
    {
        QFETCH(int, lateStatus);

        // The first setup request (from the start) answers late, once the install step has
        // replaced it with a second request; that one answers after the late reply was taken in.
        const QString lateGate = QStringLiteral("late-%1").arg(lateStatus);
        const QString liveGate = QStringLiteral("live-%1").arg(lateStatus);
        QJsonObject late = lateStatus == 200 ? setupReply(archiveDigest)
                                             : TestHttpsServer::reply(500, "text/plain", "busy");
        // The route holds two replies in order, and each is held back until its own gate is
        // opened.
        late.insert("gate", lateGate);
        late.insert("times", 1);
        QJsonObject live = setupReply(archiveDigest);
        live.insert("gate", liveGate);
        server.setRoutes({ { "/setup/package.json", QJsonArray { late, live } },
                           { "/product.zip", archiveReply() } });
        const QString line = lateStatus == 200
            ? QStringLiteral("^Received response with status 200 from %1$")
            : QStringLiteral("^Got error \\d+ and HTTP status code 500 from %1$");
        const QRegularExpression pattern(
            line.arg(QRegularExpression::escape(setupUrl().toString())));

        auto core = makeCore(setupUrl());
        EngineRecorder recorder(core->installer());
        core->start();
        // Both requests must have reached the server before the first gate opens, so the late
        // reply arrives after the second request replaced it.
        QVERIFY(server.waitForRequests(1));
        core->startInstallation();
        QVERIFY(server.waitForRequests(2));
        QVERIFY(server.openGate(lateGate));
        // Polls until the late reply's log line shows, proof it was taken in before the live gate
        // opens.
        QTRY_COMPARE(logTexts(core.get()).filter(pattern).size(), 1);
        waitUntilIdle(core.get());
        QCOMPARE(recorder.errors(), QStringList());
        QCOMPARE(recorder.count("instructionsLoaded"), 0);
        QVERIFY(server.openGate(liveGate));
        QVERIFY(recorder.waitFor("installed"));
        waitUntilIdle(core.get());

        QCOMPARE(requestsFor("/setup/package.json"), 2);
        QCOMPARE(recorder.errors(), QStringList());
        QCOMPARE(recorder.count("instructionsLoaded"), 1);
        // The late reply is logged with its status line, and that is all.
        QCOMPARE(logTexts(core.get()).filter(pattern).size(), lateStatus == 200 ? 2 : 1);
    }
};

INSTALLER_TEST_MAIN(TestArchiveDownload)
#include "tst_archivedownload.moc"
