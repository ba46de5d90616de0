#include "support/testhttpsserver.h"
#include "support/testisolation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// The HTTPS test server that every network test relies on: trust, scripted replies, recording.
class TestTestHttpsServer : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    QTemporaryDir root;

    struct Result
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        int status = 0;
        QByteArray contentType;
        QByteArray body;
        QByteArray location;
    };

    Result fetch(const QUrl &url, const QByteArray &postBody = QByteArray(), int timeoutMs = 0)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        if (timeoutMs > 0)
            request.setTransferTimeout(timeoutMs);
        QNetworkReply *reply
            = postBody.isNull() ? manager.get(request) : manager.post(request, postBody);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(20000);
        Result result;
        result.error = reply->error();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        result.location = reply->rawHeader("Location");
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
        file.write(QByteArray(300000, 'x'));
        file.close();
        QVERIFY2(server.start(root.path()), qPrintable(server.errorString()));
        server.trustCaForThisProcess();
    }

    void init()
    {
        server.setRoutes({});
        server.clearRequests();
    }

    void servesFilesFromTheRootFolderOnlyOverTrustedCertificate()
    {
        Result ok = fetch(server.url(QStringLiteral("/data.bin")));
        QCOMPARE(ok.error, QNetworkReply::NoError);
        QCOMPARE(ok.body, QByteArray(300000, 'x'));
        QCOMPARE(fetch(server.url(QStringLiteral("/missing"))).status, 404);
        QCOMPARE(fetch(server.untrustedUrl(QStringLiteral("/data.bin"))).error,
                 QNetworkReply::SslHandshakeFailedError);
        // The refused handshake never reaches the request log.
        QCOMPARE(server.requestCount(), 2);
    }

    void countedRepliesThenTheLastOneRepeats()
    {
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
        QTest::newRow("stalled reply ends by the transfer timeout")
            << QJsonObject { { "stall", true }, { "body", "abcdef" }, { "stall_after", 2 } } << 500
            << int(QNetworkReply::OperationCanceledError) << 200;
        QTest::newRow("connection closed mid-body")
            << QJsonObject { { "file", "data.bin" }, { "close_after", 1000 } } << 0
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
        if (reply.contains("redirect"))
            QCOMPARE(result.location, QByteArray("/data.bin"));
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestTestHttpsServer)
#include "tst_testhttpsserver.moc"
