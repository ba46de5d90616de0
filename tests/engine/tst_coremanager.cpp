/*
 * Tests run a CoreManager, built by EngineTest::makeCore with its setup URL on a closed local
 * port, with its callback API aimed at a local TestHttpsServer, and check what reaches that
 * server: request bodies byte for byte against expectedBody, headers, gaps between retries, and
 * the uid the hub keeps afterwards. initTestCase reads the default transfer timeout once, before
 * any test changes it, and init restores it, deletes the base folder and clears the server's
 * routes and recorded requests, so each test starts from an empty machine. addVersion builds
 * version folders for the hub's scan to read, and httpGet is checked separately for timeouts,
 * redirects and certificate failures.
 */
#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "engine/logmanager.h"
#include "support/enginerecorder.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "utils/platformutils.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using EngineTest::logTexts;

// The service hub with its real engine and worker thread: the installation uid, the callback API
// against a local HTTPS server, and plain GET requests.
class TestCoreManager : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    // Holds -1 until initTestCase reads the value; init hands it back through
    // setTransferTimeoutForTesting, so a test that shortens the timeout cannot leak it into the
    // next test.
    int defaultTransferTimeout = -1; // as the program starts, before any test changes it

    // The retry delay, in milliseconds, is what replies() measures the gaps between repeated
    // "opened" requests against; the default of 50 keeps the retrying rows short.
    std::unique_ptr<CoreManager> makeHub(Installer::Mode mode = Installer::Install,
                                         int retryDelay = 50)
    {
        // The setup request stays on this machine: nothing listens on that port.
        auto hub
            = EngineTest::makeCore(QUrl(QStringLiteral("https://127.0.0.1:1/setup.json")), mode);
        hub->setCallbackApiUrlForTesting(server.url(QStringLiteral("/api")));
        hub->setRetryDelayForTesting(retryDelay);
        return hub;
    }

    // init removes this folder recursively before every test, so only throwaway version folders
    // are ever written under it.
    static QString baseFolder() { return InstallerManager::appBaseFolderPath(); }

    // A version folder, with a package.json when json is not null.
    static void addVersion(const QString &name, const QByteArray &json = QByteArray())
    {
        // mkpath also recreates the base folder itself, which init has just deleted.
        const QString folder = baseFolder() + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(folder));
        // Only a null array skips the file: an empty literal such as "" is not null and would
        // write an empty package.json.
        if (json.isNull())
            return;
        QFile file(folder + QStringLiteral("/package.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    // The body exactly as the API receives it: indented JSON, keys in order.
    static QByteArray expectedBody(const QByteArray &action, const QByteArray &uid = QByteArray(),
                                   const QByteArray &logs = QByteArray(),
                                   const QByteArray &mode = "install")
    {
        // The key order action, logs, mode, os, os_bits, os_version, uid, version is alphabetical,
        // matching an object written indented with four spaces and a closing newline. For example
        // expectedBody("opened") has no logs and no uid line, because both are left out when
        // empty, and names the mode "install".
        QByteArray body = "{\n    \"action\": \"" + action + "\",\n";
        if (!logs.isEmpty())
            body += "    \"logs\": \"" + logs + "\",\n";
        body += "    \"mode\": \"" + mode + "\",\n";
        body += "    \"os\": \"linux\",\n";
        body += "    \"os_bits\": " + QByteArray::number(Platform::Utils::systemBits()) + ",\n";
        body += "    \"os_version\": \"" + Platform::Utils::systemVersion().toString().toUtf8()
            + "\",\n";
        if (!uid.isEmpty())
            body += "    \"uid\": \"" + uid + "\",\n";
        body += "    \"version\": \"" + QByteArray(Installer::Version) + "\"\n}\n";
        return body;
    }

    static QByteArray actionOf(const TestHttpsServer::Request &request)
    {
        // Gives an empty array when the body is not a JSON object or has no text "action".
        return QJsonDocument::fromJson(request.body).object().value("action").toString().toUtf8();
    }

private slots:
    void initTestCase()
    {
        QNetworkRequest request;
        // Preparing a blank request shows the timeout that every real request gets; the first test
        // pins it to 30000.
        CoreManager::prepareRequest(request);
        defaultTransferTimeout = request.transferTimeout();
        // The same value expectedBody puts under "version", so the application version and the
        // sent version cannot differ.
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // Makes server.url() verifiable within this process only; untrustedUrl() is meant to keep
        // failing the handshake.
        server.trustCaForThisProcess();
    }

    void init()
    {
        QDir(baseFolder()).removeRecursively();
        // Routes and recorded requests are cleared together, so requestCount() and requests() only
        // see the current test.
        server.setRoutes({});
        server.clearRequests();
        CoreManager::setTransferTimeoutForTesting(defaultTransferTimeout);
    }

    void requestsGiveUpAfterThirtySecondsWithoutData()
    {
        // Read from the default captured in initTestCase, not from a hub, so a test that lowered
        // the timeout cannot hide a wrong default.
        QCOMPARE(defaultTransferTimeout, 30000);
        // And a request really made carries it.
        auto hub = makeHub();
        // No route is set for "/none" after init, so only the timeout carried by the request
        // matters; the wait lets the reply finish before it and the hub go away.
        std::unique_ptr<QNetworkReply> reply(
            hub->httpGet(server.url(QStringLiteral("/none")).toString()));
        QCOMPARE(reply->request().transferTimeout(), 30000);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
    }

    void openedGoesFirstAndWaitingCallsFollowInOrder()
    {
        server.setRoute(QStringLiteral("/api"),
                        TestHttpsServer::reply(200, "application/json", "{}"));
        auto hub = makeHub();
        // Calls made before the first scan wait for it.
        hub->callApi(QStringLiteral("started"), false);
        // The log text is JSON-escaped in the body: the carriage return, newline and quotes become
        // \r, \n and \" as the expected string spells out.
        hub->callApi(QStringLiteral("failed"), QStringLiteral("line one\r\nline \"two\""), false);
        QTest::qWait(200);
        QCOMPARE(server.requestCount(), 0);

        // The scan triggered here sends "opened" ahead of both queued calls, even though they were
        // made earlier.
        hub->start();
        QVERIFY(server.waitForRequests(3));
        // The extra wait catches any fourth request that would break the count of three.
        QTest::qWait(200);
        const QList<TestHttpsServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).body, expectedBody("opened"));
        QCOMPARE(requests.at(1).body, expectedBody("started"));
        QCOMPARE(requests.at(2).body,
                 expectedBody("failed", QByteArray(), "line one\\r\\nline \\\"two\\\""));

        // The request as sent: only the JSON headers and the locale beside the toolkit's own,
        // which are the toolkit's business and change with it.
        const QList<QByteArray> toolkitHeaders
            = { "host", "content-length", "connection", "accept-encoding", "user-agent" };
        // QLocale name with "_" turned into "-", e.g. "en_US" becomes "en-US".
        const QByteArray language = QLocale().name().replace('_', '-').toLatin1();
        const QList<QPair<QByteArray, QByteArray>> expectedHeaders
            = { { "Content-Type", "application/json" },
                { "Accept-Language", language },
                { "Accept", "application/json" } };
        for (const TestHttpsServer::Request &request : requests) {
            QVERIFY(request.head.startsWith("POST /api HTTP/1.1\r\n"));
            QList<QPair<QByteArray, QByteArray>> ownHeaders;
            for (const auto &header : request.headers) {
                // Toolkit headers are matched case-insensitively; the remaining headers must equal
                // expectedHeaders in both content and order.
                if (!toolkitHeaders.contains(header.first.toLower()))
                    ownHeaders << header;
            }
            QCOMPARE(ownHeaders, expectedHeaders);
            // Nothing is asked for packed: the toolkit would unpack it without a bound.
            QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
            // The length must match the body actually received, so nothing was cut or padded.
            QCOMPARE(request.header("Content-Length"), QByteArray::number(request.body.size()));
        }
    }

    void modeIsNamed_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("install") << int(Installer::Install) << QByteArray("install");
        QTest::newRow("update") << int(Installer::Update) << QByteArray("update");
        // Uninstall is sent as "remove", not as "uninstall".
        QTest::newRow("uninstall") << int(Installer::Uninstall) << QByteArray("remove");
    }

    void modeIsNamed()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, name);
        server.setRoute(QStringLiteral("/api"),
                        TestHttpsServer::reply(200, "application/json", "{}"));
        auto hub = makeHub(Installer::Mode(mode));
        hub->start();
        QVERIFY(server.waitForRequests(1));
        QCOMPARE(server.requests().at(0).body,
                 expectedBody("opened", QByteArray(), QByteArray(), name));
    }

    void uidComesFromNewestVersionOnly_data()
    {
        QTest::addColumn<QStringList>("folders"); // "name" or "name=package.json text"
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("uid");

        // With no version folder the uid is empty and no "Reading info from" line is expected.
        QTest::newRow("no installed version") << QStringList() << QString() << QString();
        QTest::newRow("newest version's uid")
            << QStringList { "1.0.0={\"uid\":\"old\"}", "2.0.0={\"uid\":\"new\"}" } << "2.0.0"
            << "new";
        // Compared as text "9.0.0" would sort after "10.0.0"; the expected uid "ten" shows the
        // folders are compared as versions.
        QTest::newRow("newest by version, not by name")
            << QStringList { "9.0.0={\"uid\":\"nine\"}", "10.0.0={\"uid\":\"ten\"}" } << "10.0.0"
            << "ten";
        // The newest package.json has no uid, and the older version's uid must not fill the gap.
        QTest::newRow("older uid is never taken")
            << QStringList { "1.0.0={\"uid\":\"old\"}", "2.0.0={\"app_name\":\"x\"}" } << "2.0.0"
            << QString();
        // "9.0.0-old" and "10.0.0.bak" would beat 2.0.0 if their leading digits counted, yet
        // neither is read.
        QTest::newRow("folder that only begins like a newer version is not read")
            << QStringList { "2.0.0={\"uid\":\"new\"}", "9.0.0-old={\"uid\":\"stale\"}",
                             "10.0.0.bak={\"uid\":\"stale\"}" }
            << "2.0.0"
            << "new";
        // The newest folder lacks package.json; newest is empty, so no read of any file is logged
        // and the older uid stays unused.
        QTest::newRow("newest without package.json")
            << QStringList { "1.0.0={\"uid\":\"old\"}", "2.0.0" } << QString() << QString();
        // A numeric uid is read but yields an empty uid.
        QTest::newRow("uid that is not text")
            << QStringList { "2.0.0={\"uid\":5}" } << "2.0.0" << QString();
        QTest::newRow("package.json that is not JSON")
            << QStringList { "2.0.0=uid" } << "2.0.0" << QString();
    }

    void uidComesFromNewestVersionOnly()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, newest);
        QFETCH(QString, uid);
        for (const QString &folder : folders) {
            // Splits at the first '='; without one the folder gets no package.json because a null
            // array is passed.
            const int equals = folder.indexOf(QLatin1Char('='));
            addVersion(folder.left(equals < 0 ? folder.size() : equals),
                       equals < 0 ? QByteArray() : folder.mid(equals + 1).toUtf8());
        }
        // A reply that is not an object keeps the uid, so "opened" shows what the scan found.
        server.setRoute(QStringLiteral("/api"),
                        TestHttpsServer::reply(200, "application/json", "[]"));
        auto hub = makeHub();
        hub->start();
        QVERIFY(server.waitForRequests(1));
        // The "[]" reply is not an object, so the uid stays as the scan set it.
        QCOMPARE(hub->callbackApiUid(), uid);
        QCOMPARE(server.requests().at(0).body, expectedBody("opened", uid.toUtf8()));

        const QString path
            = baseFolder() + QLatin1Char('/') + newest + QStringLiteral("/package.json");
        // Waiting for "Installer started" before collecting logs keeps the check from running
        // ahead of the scan's own messages.
        QTRY_VERIFY(logTexts(hub.get()).contains(QStringLiteral("Installer started")));
        const QStringList texts = logTexts(hub.get());
        const QStringList reading = texts.filter(QStringLiteral("Reading info from"));
        // Exactly one read, of the newest folder's package.json, or none at all when newest is
        // empty.
        QCOMPARE(reading,
                 newest.isEmpty()
                     ? QStringList()
                     : QStringList { QStringLiteral("Reading info from '%1'").arg(path) });
        // The "Existing installation" line appears only when a uid was found.
        QCOMPARE(texts.contains(QStringLiteral("Existing installation '%1' (%2)").arg(path, uid)),
                 !uid.isEmpty());
    }

    void removalIsReportedAsItEnded_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QByteArray>("action");
        QTest::newRow("everything deleted") << false << QByteArray("removed");
        QTest::newRow("an entry could not be deleted") << true << QByteArray("failed");
    }

    // A removal that left part of the version is reported as a failure, without the log (which
    // leaves the machine only with a support request), never as "removed".
    void removalIsReportedAsItEnded()
    {
        QFETCH(bool, locked);
        QFETCH(QByteArray, action);
        addVersion(QStringLiteral("1.0.0"),
                   R"({"exe_name": "app.sh", "app_version": "1.0.0", "uid": "u1"})");
        // A file inside a subfolder, so removal has a nested entry that can be locked.
        const QString data = baseFolder() + QStringLiteral("/1.0.0/data");
        QVERIFY(QDir().mkpath(data));
        QFile file(data + QStringLiteral("/locked.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
        file.close();
        // Also where a removal that hid the version left it.
        const QString hiddenData = baseFolder() + QStringLiteral("/.removing-1.0.0/data");
        // Runs on every exit, including QSKIP and failed checks, so the next test's
        // removeRecursively is not blocked by an immutable folder.
        const auto unlock = qScopeGuard([&] {
            for (const QString &at : { data, hiddenData }) {
                if (QFileInfo::exists(at))
                    QProcess::execute("chattr", { "-i", at });
            }
        });
        if (locked) {
            // The immutable attribute on the folder stops its entries being deleted.
            QProcess::execute("chattr", { "+i", data });
            // If the file could still be removed, or is gone, chattr had no effect on this machine
            // and the failure row cannot be produced.
            if (QFile::remove(file.fileName()) || !file.exists())
                QSKIP("This machine offers no way to make a folder's entries undeletable");
        }
        server.setRoute(QStringLiteral("/api"),
                        TestHttpsServer::reply(200, "application/json", "{\"uid\": \"u1\"}"));
        auto hub = makeHub(Installer::Uninstall);
        hub->start();
        QVERIFY(server.waitForRequests(1));
        hub->startRemoval();
        // "opened" again after the removal's scan, then the removal's own call.
        QVERIFY(server.waitForRequests(3));
        const QList<TestHttpsServer::Request> requests = server.requests();
        QCOMPARE(actionOf(requests.at(1)), QByteArray("opened"));
        // Even "failed" carries no logs here, and the mode is "remove".
        QCOMPARE(requests.at(2).body, expectedBody(action, "u1", QByteArray(), "remove"));
    }

    void replies_data()
    {
        QTest::addColumn<QJsonArray>("replies");
        QTest::addColumn<int>("retryDelay");
        QTest::addColumn<int>("transferTimeout");
        // How many "opened" requests are expected, retries included.
        QTest::addColumn<int>("attempts"); // of "opened"
        QTest::addColumn<QString>("uidAfter");
        QTest::addColumn<bool>("nextSent");

        const QByteArray json = "application/json";
        QTest::newRow("success with uid")
            << QJsonArray { TestHttpsServer::reply(200, json, "{\"uid\":\"new-uid\"}") } << 50
            << 30000 << 1 << "new-uid" << true;
        // The content type is matched case-insensitively and with a parameter; an object without
        // uid sets the uid to empty.
        QTest::newRow("success without uid empties it, charset parameter allowed") << QJsonArray {
            TestHttpsServer::reply(200, "Application/JSON; charset=utf-8", "{\"other\":1}")
        } << 50 << 30000 << 1 << QString() << true;
        // Non-object and non-JSON bodies count as success yet leave the scanned uid "old".
        QTest::newRow("JSON array leaves the uid")
            << QJsonArray { TestHttpsServer::reply(200, json, "[\"uid\"]") } << 50 << 30000 << 1
            << "old" << true;
        QTest::newRow("body that is not JSON leaves the uid")
            << QJsonArray { TestHttpsServer::reply(200, json, "uid") } << 50 << 30000 << 1 << "old"
            << true;
        // The retry delay is raised to 1000 in this row, so the gap check requires at least 950
        // ms.
        QTest::newRow("text/html is retried one second later")
            << QJsonArray { TestHttpsServer::reply(200, "text/html", "<p>{}</p>", 1),
                            TestHttpsServer::reply(200, json, "{\"uid\":\"x\"}") }
            << 1000 << 30000 << 2 << "x" << true;
        QJsonObject redirect = TestHttpsServer::reply(301, "application/json", "{}", 1);
        redirect.insert("redirect", "/elsewhere");
        // A 301 is not followed to "/elsewhere": the same "/api" is asked again.
        QTest::newRow("redirect is retried, not followed")
            << QJsonArray { redirect, TestHttpsServer::reply(200, json, "{\"uid\":\"y\"}") } << 50
            << 30000 << 2 << "y" << true;
        QJsonObject stall = TestHttpsServer::reply(200, json, "{\"uid\":\"never\"}", 1);
        stall.insert("stall", true);
        // The transfer timeout drops to 3000 so the stalled first reply fails within the 20 s
        // wait.
        QTest::newRow("stalled reply times out and is retried")
            << QJsonArray { stall, TestHttpsServer::reply(200, json, "{\"uid\":\"z\"}") } << 50
            << 3000 << 2 << "z" << true;
        QJsonObject cut = TestHttpsServer::reply(200, json, "{\"uid\":\"cut-off\"}", 1);
        cut.insert("close_after", 3);
        QTest::newRow("reply cut off mid-body is retried")
            << QJsonArray { cut, TestHttpsServer::reply(200, json, "{\"uid\":\"w\"}") } << 50
            << 30000 << 2 << "w" << true;
        // Answers the API never takes whole: a body past the bound, or packed (never asked for,
        // so never unpacked).
        QJsonObject endless = TestHttpsServer::reply(200, json, "{\"uid\":\"", 1);
        endless.insert("endless", true);
        QTest::newRow("reply that never ends is cut off and retried")
            << QJsonArray { endless, TestHttpsServer::reply(200, json, "{\"uid\":\"e\"}") } << 50
            << 30000 << 2 << "e" << true;
        QJsonObject packed = TestHttpsServer::reply(200, json, "{\"uid\":\"packed\"}", 1);
        packed.insert("gzip", true);
        QTest::newRow("gzip-encoded reply is refused and retried")
            << QJsonArray { packed, TestHttpsServer::reply(200, json, "{\"uid\":\"g\"}") } << 50
            << 30000 << 2 << "g" << true;
        // Eleven "opened" attempts, after which nothing more is sent and the uid stays "old".
        QTest::newRow("500 eleven times, then silence")
            << QJsonArray { TestHttpsServer::reply(500, "application/json", "{\"uid\":\"no\"}") }
            << 50 << 30000 << 11 << "old" << false;
    }

    void replies()
    {
        QFETCH(QJsonArray, replies);
        QFETCH(int, retryDelay);
        QFETCH(int, transferTimeout);
        QFETCH(int, attempts);
        QFETCH(QString, uidAfter);
        QFETCH(bool, nextSent);

        // Every "opened" therefore carries uid "old".
        addVersion(QStringLiteral("1.0.0"), "{\"uid\":\"old\"}");
        server.setRoute(QStringLiteral("/api"), replies);
        CoreManager::setTransferTimeoutForTesting(transferTimeout);
        auto hub = makeHub(Installer::Install, retryDelay);
        // Queued before start, so it is sent only after "opened" got an accepted reply.
        hub->callApi(QStringLiteral("started"), false);
        hub->start();

        // For example, the redirect row expects 2 + 1 = 3 requests and the 500 row 11 + 0 = 11.
        const int expected = attempts + (nextSent ? 1 : 0);
        QVERIFY(server.waitForRequests(expected, 20000));
        // Nothing further: a success sends the next call once; a stalled call ends the API.
        if (!nextSent)
            hub->callApi(QStringLiteral("failed"), QStringLiteral("log"), false);
        QTest::qWait(nextSent ? 300 : 1000);
        const QList<TestHttpsServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), expected);
        for (int i = 0; i < attempts; ++i) {
            QCOMPARE(requests.at(i).path, QByteArray("/api"));
            QCOMPARE(requests.at(i).body, expectedBody("opened", "old"));
            if (i > 0) {
                const qint64 gap
                    = requests.at(i).msecsSinceEpoch - requests.at(i - 1).msecsSinceEpoch;
                // The gap may fall 50 ms short of the delay: 950 ms for the 1000 row, any gap for
                // the 50 rows.
                QVERIFY2(gap >= retryDelay - 50, qPrintable(QString::number(gap)));
            }
        }
        if (nextSent)
            QCOMPARE(requests.last().body, expectedBody("started", uidAfter.toUtf8()));
        QCOMPARE(hub->callbackApiUid(), uidAfter);
    }

    void untrustedCertificateIsLoggedAndRetried()
    {
        // Counts connections to the untrusted port, relative to those made by earlier tests.
        const int before = server.connectionCount(true);
        auto hub = makeHub();
        hub->setCallbackApiUrlForTesting(server.untrustedUrl(QStringLiteral("/api")));
        hub->start();
        // Each attempt is a new connection whose handshake fails; a second one is the retry.
        QTRY_VERIFY_WITH_TIMEOUT(server.connectionCount(true) - before >= 2, 20000);
        // The failed handshake shows up as a log line starting with "Error: ".
        QTRY_VERIFY(!logTexts(hub.get()).filter(QRegularExpression("^Error: .+")).isEmpty());
        // No request reaches the HTTP layer, and with no version folder the uid stays empty.
        QCOMPARE(server.requestCount(), 0);
        QCOMPARE(hub->callbackApiUid(), QString());
    }

    void installInfoTextGoesToTheEngine_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("shown");
        QTest::newRow("install mode") << int(Installer::Install) << true;
        QTest::newRow("update mode ignores it") << int(Installer::Update) << false;
    }

    void installInfoTextGoesToTheEngine()
    {
        QFETCH(int, mode);
        QFETCH(bool, shown);
        server.setRoute(QStringLiteral("/api"),
                        TestHttpsServer::reply(200, "application/json",
                                               "{\"install_info_text\":\"<b>Sale</b>\"}"));
        auto hub = makeHub(Installer::Mode(mode));
        QSignalSpy changed(hub->installer(), &InstallerManager::installInfoTextChanged);
        // "started" gets the same reply text, so the check at the end shows the text is announced
        // once, not per reply.
        hub->callApi(QStringLiteral("started"), false);
        hub->start();
        QVERIFY(server.waitForRequests(2));
        QTRY_COMPARE(changed.size(), shown ? 1 : 0);
        QTest::qWait(200);
        QCOMPARE(changed.size(), shown ? 1 : 0); // the same text twice is announced once
        if (shown)
            QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("<b>Sale</b>"));
    }

    void defaultBuildSendsNothingAndMakesNoNetworkManager()
    {
        // Only a build with an empty JsonApiUrl runs this; makeCore is called directly so no test
        // API URL is set.
        if (qstrlen(Installer::JsonApiUrl) != 0)
            QSKIP("this build has a callback API endpoint");
        auto hub = EngineTest::makeCore(QUrl(QStringLiteral("https://127.0.0.1:1/setup.json")),
                                        Installer::Install);
        // installedVersionsChanged marks the end of the scan that "opened" would otherwise follow.
        QSignalSpy scanned(hub->installer(), &InstallerManager::installedVersionsChanged);
        hub->callApi(QStringLiteral("started"), false);
        hub->start();
        // The worker may report before the wait begins: wait on the count, not for a new signal.
        QTRY_VERIFY_WITH_TIMEOUT(!scanned.isEmpty(), 30000);
        // Installation and a "failed" call are also made, so every path that would call the API is
        // covered.
        hub->startInstallation();
        hub->callApi(QStringLiteral("failed"), QStringLiteral("log"), false);
        QTest::qWait(300);
        // No API call was made, so the hub has no network manager child.
        QVERIFY(!hub->findChild<QNetworkAccessManager *>());

        // Only a plain GET makes one.
        std::unique_ptr<QNetworkReply> reply(
            hub->httpGet(server.url(QStringLiteral("/none")).toString()));
        // httpGet creates the manager as a child of the hub.
        QVERIFY(hub->findChild<QNetworkAccessManager *>());
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
    }

    void httpGet_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("untrusted");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("file") << TestHttpsServer::reply(200, "application/octet-stream", "data")
                              << false << int(QNetworkReply::NoError) << 200 << QByteArray("data");
        // A 302 comes back as is, with an empty body and no error.
        QJsonObject redirect { { "status", 302 }, { "redirect", "/other" } };
        QTest::newRow("redirect is not followed")
            << redirect << false << int(QNetworkReply::NoError) << 302 << QByteArray();
        // The timeout cancels the reply after the headers arrived, so the status is 200 while the
        // error is OperationCanceledError.
        QTest::newRow("stalled reply fails after the inactivity timeout")
            << QJsonObject { { "stall", true }, { "body", "abc" } } << false
            << int(QNetworkReply::OperationCanceledError) << 200 << QByteArray();
        // No HTTP response exists after a failed handshake, so the status attribute reads 0.
        QTest::newRow("untrusted certificate fails")
            << TestHttpsServer::reply(200, "text/plain", "data") << true
            << int(QNetworkReply::SslHandshakeFailedError) << 0 << QByteArray();
    }

    void httpGet()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, untrusted);
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server.setRoute(QStringLiteral("/file"), reply);
        // Short for the stalled reply, and still long for a loaded machine's handshake.
        CoreManager::setTransferTimeoutForTesting(3000);
        auto hub = makeHub();
        const QUrl url = untrusted ? server.untrustedUrl(QStringLiteral("/file"))
                                   : server.url(QStringLiteral("/file"));
        std::unique_ptr<QNetworkReply> answer(hub->httpGet(url.toString()));
        QSignalSpy finished(answer.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(int(answer->error()), error);
        QCOMPARE(answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        // The body is only compared on success; a failed reply's content is not defined here.
        if (error == int(QNetworkReply::NoError))
            QCOMPARE(answer->readAll(), body);
        if (untrusted)
            QTRY_VERIFY(!logTexts(hub.get()).filter(QRegularExpression("^Error: .+")).isEmpty());
    }
};

INSTALLER_TEST_MAIN(TestCoreManager)
#include "tst_coremanager.moc"
