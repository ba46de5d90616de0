// TestHttpsServer: a real HTTPS server on 127.0.0.1 for network tests.
//
// It runs tests/support/https_server.py (Python standard library) in a child process. At start the
// script makes a fresh test CA and a certificate for 127.0.0.1/localhost with openssl, plus a
// second CA that nobody trusts, and listens on two ports chosen by the system: url() uses the
// trusted certificate, untrustedUrl() the untrusted one. The child ends with the test process.
//
// Typical use in a Qt test:
//
//     TestHttpsServer server;
//     QVERIFY2(server.start(rootFolder), qPrintable(server.errorString())); // rootFolder optional
//     server.trustCaForThisProcess();          // QSslConfiguration::setDefaultConfiguration
//     server.setRoutes({{"/api", TestHttpsServer::reply(500, "text/plain", "no", 11)},
//                       {"/file.zip", QJsonObject{{"file", "product.zip"}, {"stall", true}}}});
//     ... make requests to server.url("/api") ...
//     QVERIFY(server.waitForRequests(11));
//     const auto requests = server.requests(); // in arrival order
//     QCOMPARE(requests.at(0).body, expectedBody);
//     QCOMPARE(requests.at(0).head, expectedRequestLineAndHeaders); // byte for byte
//
// A route is a path ("/a", matched with and then without its query) or "METHOD /a"; its value is
// one reply object or an array of them, served in turn ("times": N answers N requests, the last
// reply repeats). Reply fields: status, content_type, headers, body, body_base64, file (under the
// root folder, streamed), redirect, delay, gate (held until openGate()), chunk_size, chunk_delay,
// trickle, stall (+ stall_after), close_after, reset_after, endless (+ filler), gzip, times. Paths
// that no route names are served from the root folder, or get 404. setRoutes() may be called again
// at any time; counters start again with each call. The full description is at the top of https_server.py.
//
// Out-of-process tests (the program as a whole) can pass caFile() to a build's
// INSTALLER_EXTRA_CA_FILE, or start the script themselves.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class TestHttpsServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path; // with its query
        bool untrusted = false; // arrived on the untrusted port
        qint64 msecsSinceEpoch = 0; // arrival time
        QList<QPair<QByteArray, QByteArray>> headers; // in the order sent
        QByteArray head; // request line and headers as sent, ending with the empty line
        QByteArray body;

        QByteArray header(const QByteArray &name) const; // first match, case-insensitive
    };

    TestHttpsServer();
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer &) = delete;
    TestHttpsServer &operator=(const TestHttpsServer &) = delete;

    // Starts the server; files not named by a route are served from rootFolder (none when empty).
    bool start(const QString &rootFolder = QString());
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    int port() const { return m_port; }
    int untrustedPort() const { return m_untrustedPort; }
    QUrl baseUrl() const; // https://127.0.0.1:port
    QUrl url(const QString &path) const; // path begins with "/"
    QUrl untrustedUrl(const QString &path) const;
    QString caFile() const { return m_caFile; }
    QString untrustedCaFile() const { return m_untrustedCaFile; }
    QList<QSslCertificate> caCertificates() const;

    // Adds the test CA to the default TLS configuration of this process, so every
    // QNetworkAccessManager created afterwards trusts url(); the untrusted port stays untrusted.
    void trustCaForThisProcess() const;

    // Replaces the whole route table (see above); key -> reply object or array of reply objects.
    bool setRoutes(const QJsonObject &routes);
    bool setRoute(const QString &key, const QJsonValue &replies);

    // Lets the replies that carry "gate": name go out; the gate stays open.
    bool openGate(const QString &name);

    // One reply object; times 0 means "for ever".
    static QJsonObject reply(int status, const QByteArray &contentType = QByteArray(),
                             const QByteArray &body = QByteArray(), int times = 0);

    // Every request recorded since start() or the last clearRequests(), oldest first.
    QList<Request> requests() const;
    int requestCount() const;
    void clearRequests();
    // Connections accepted since start() on the trusted or the untrusted port, handshakes that
    // failed included.
    int connectionCount(bool untrusted) const;
    // Keeps the caller's event loop running until at least count requests were recorded.
    bool waitForRequests(int count, int timeoutMs = 10000) const;

private:
    QTemporaryDir m_state;
    QProcess m_process;
    QJsonObject m_routes;
    QString m_error;
    QString m_caFile;
    QString m_untrustedCaFile;
    QString m_requestsFile;
    int m_port = 0;
    int m_untrustedPort = 0;
    int m_skipped = 0;
};
