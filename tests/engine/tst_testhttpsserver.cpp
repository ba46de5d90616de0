/*
 * Checks the HTTPS test server end to end: it serves a temporary folder holding a 300000-byte file
 * under a CA this process trusts, answers routes from JSON reply tables, and logs each request it
 * receives. Each test starts from empty routes and an empty log, sends requests through fetch, and
 * checks both the reply and what the server recorded.
 */
#include "support/testhttpsserver.h"
#include "support/testisolation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The HTTPS test server that every network test relies on: trust, scripted replies, recording.
class TestTestHttpsServer : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    // The served root; data.bin is written into it before the server starts, so every test finds
    // the file.
    QTemporaryDir root;

    // What fetch keeps of one reply; status stays 0 when the reply carries no HTTP status, as
    // after a refused handshake.
    struct Result
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        int status = 0;
        QByteArray contentType;
        QByteArray body;
        QByteArray location;
    };

    // A null postBody means GET, and any non-null body, even an empty one, means POST; a timeoutMs
    // of 0 leaves the transfer timeout unset. It waits at most 20 s, then deletes the reply before
    // returning.
    Result fetch(const QUrl &url, const QByteArray &postBody = QByteArray(), int timeoutMs = 0)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        if (timeoutMs > 0)
            request.setTransferTimeout(timeoutMs);
        QNetworkReply *reply
            = postBody.isNull() ? manager.get(request) : manager.post(request, postBody);
        // The spy is attached before isFinished is checked, so a reply that finishes in between is
        // still caught by the check.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(20000);
        Result result;
        result.error = reply->error();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        result.location = reply->rawHeader("Location");
        // Nothing was read before finished, so readAll returns the whole body.
        result.body = reply->readAll();
        delete reply;
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        QFile file(root.filePath(QStringLiteral("data.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is far longer than the 1000-byte cut-off of the close and reset rows, so those
        // cuts fall inside the body.
        file.write(QByteArray(300000, 'x'));
        file.close();
        QVERIFY2(server.start(root.path()), qPrintable(server.errorString()));
        // Must run before any fetch; untrustedUrl is still expected to fail the handshake.
        server.trustCaForThisProcess();
    }

    void init()
    {
        // Resetting here keeps request counts and route counters from leaking between tests.
        server.setRoutes({});
        server.clearRequests();
    }

    void servesFilesFromTheRootFolderOnlyOverTrustedCertificate()
    {
        Result ok = fetch(server.url(QStringLiteral("/data.bin")));
        QCOMPARE(ok.error, QNetworkReply::NoError);
        QCOMPARE(ok.body, QByteArray(300000, 'x'));
        // The 404 is still logged, which makes 2 with the file request.
        QCOMPARE(fetch(server.url(QStringLiteral("/missing"))).status, 404);
        QCOMPARE(fetch(server.untrustedUrl(QStringLiteral("/data.bin"))).error,
                 QNetworkReply::SslHandshakeFailedError);
        // The refused handshake never reaches the request log.
        QCOMPARE(server.requestCount(), 2);
    }

    void countedRepliesThenTheLastOneRepeats()
    {
        // The first reply is used twice, then the last one repeats: requests 1 and 2 get 500, and
        // requests 3 and 4 get 200.
        server.setRoute(QStringLiteral("/api"),
                        QJsonArray { TestHttpsServer::reply(500, "text/plain", "no", 2),
                                     TestHttpsServer::reply(200, "application/json", "{}") });
        QList<int> statuses;
        for (int i = 0; i < 4; ++i)
            statuses << fetch(server.url(QStringLiteral("/api"))).status;
        QCOMPARE(statuses, (QList<int> { 500, 500, 200, 200 }));
        // A new table starts counting again.
        server.setRoute(QStringLiteral("/api"), TestHttpsServer::reply(500, "text/plain", "", 1));
        QCOMPARE(fetch(server.url(QStringLiteral("/api"))).status, 500);
    }

    void recordsRequestsInOrderByteForByte()
    {
        // Newlines and the two-byte UTF-8 character test that the body is recorded byte for byte;
        // Content-Length counts bytes, here body.size().
        const QByteArray body("{\n    \"a\": \"\xc3\xa4\"\n}\n");
        fetch(server.url(QStringLiteral("/first?x=1")), body);
        fetch(server.url(QStringLiteral("/second")));
        const QList<TestHttpsServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("POST"));
        QCOMPARE(requests.at(0).path, QByteArray("/first?x=1"));
        QCOMPARE(requests.at(0).body, body);
        QVERIFY(requests.at(0).head.startsWith("POST /first?x=1 HTTP/1.1\r\n"));
        QVERIFY(requests.at(0).head.endsWith("\r\n\r\n"));
        // Looked up by its lower-case name.
        QCOMPARE(requests.at(0).header("content-length"), QByteArray::number(body.size()));
        QCOMPARE(requests.at(1).method, QByteArray("GET"));
        QVERIFY(requests.at(1).body.isEmpty());
    }

    void scriptedFailures_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");

        QTest::newRow("redirect is answered, not followed")
            << QJsonObject { { "status", 301 }, { "redirect", "/data.bin" } } << 0
            << int(QNetworkReply::NoError) << 301;
        // The headers with status 200 arrive before the stall, so the status is 200 while the 500
        // ms transfer timeout cancels the reply.
        QTest::newRow("stalled reply ends by the transfer timeout")
            << QJsonObject { { "stall", true }, { "body", "abcdef" }, { "stall_after", 2 } } << 500
            << int(QNetworkReply::OperationCanceledError) << 200;
        // Both a close and a reset mid-body show up as RemoteHostClosedError.
        QTest::newRow("connection closed mid-body")
            << QJsonObject { { "file", "data.bin" }, { "close_after", 1000 } } << 0
            << int(QNetworkReply::RemoteHostClosedError) << 200;
        QTest::newRow("connection reset mid-body")
            << QJsonObject { { "file", "data.bin" }, { "reset_after", 1000 } } << 0
            << int(QNetworkReply::RemoteHostClosedError) << 200;
    }

    void scriptedFailures()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, timeoutMs);
        QFETCH(int, error);
        QFETCH(int, status);
        server.setRoute(QStringLiteral("/x"), reply);
        const Result result = fetch(server.url(QStringLiteral("/x")), QByteArray(), timeoutMs);
        QCOMPARE(int(result.error), error);
        QCOMPARE(result.status, status);
        // Only the redirect row expects a Location header.
        if (reply.contains("redirect"))
            QCOMPARE(result.location, QByteArray("/data.bin"));
    }

    void packedAndEndlessBodies_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::addColumn<bool>("packed");
        QTest::newRow("gzip-encoded file") << false << true;
        QTest::newRow("body that never ends") << true << false;
        QTest::newRow("gzip-encoded body that never ends") << true << true;
    }

    // A plain network manager asks for gzip and unpacks it by itself: what it reads is what the
    // server meant to send, and an endless body goes on for as long as the client reads.
    void packedAndEndlessBodies()
    {
        QFETCH(bool, endless);
        QFETCH(bool, packed);
        // An endless body is the file followed by filler, so its first 300001 bytes are 300000 'x'
        // and one 'y'.
        server.setRoute(QStringLiteral("/x"),
                        QJsonObject { { "file", "data.bin" },
                                      { "endless", endless },
                                      { "gzip", packed },
                                      { "filler", "y" } });
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url("/x"))));
        // 8 MiB is far past the 300001 bytes kept, so an endless reply has shown that it continues
        // beyond the file.
        const qint64 enough = 8 * 1024 * 1024;
        QByteArray start;
        qint64 received = 0;
        // Runs during finished.wait's event loop and captures by reference, so start and received
        // are filled before the checks.
        connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
            const QByteArray piece = reply->readAll();
            // For example, if start holds 299990 bytes and a 100-byte piece arrives, only its
            // first 11 bytes are kept.
            if (start.size() < 300001)
                start += piece.left(300001 - start.size());
            received += piece.size();
            // abort ends the reply with OperationCanceledError and emits finished, which ends the
            // wait.
            if (endless && received > enough)
                reply->abort();
        });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        // The header stays visible even though the manager has already unpacked the body.
        QCOMPARE(reply->rawHeader("Content-Encoding"), packed ? QByteArray("gzip") : QByteArray());
        if (endless) {
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
            QVERIFY(received > enough);
            QCOMPARE(start, QByteArray(300000, 'x') + 'y');
        } else {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(start, QByteArray(300000, 'x'));
        }
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestTestHttpsServer)
#include "tst_testhttpsserver.moc"
