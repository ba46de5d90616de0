/*
 * Drives the Python HTTPS server as a child process and talks to it through its standard streams
 * and files in a private state folder. The first line the child prints gives the ports and file
 * paths. Routes go out as routes.json, open gates as gate- files, and requests come back as JSON
 * lines in the requests file. Closing the child's standard input ends it. setRoutes() may be
 * called before start(), which then writes the stored table; the URL, port and request methods
 * only mean something after start() succeeded. clearRequests() never touches the file: it moves a
 * skip count that requests() applies.
 */
#include "testhttpsserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>

namespace {

QString scriptPath()
{
    // The folder macro is pasted in by string-literal concatenation, so it must be defined as a
    // string literal.
    return QStringLiteral(INSTALLER_TESTS_SUPPORT_DIR "/https_server.py");
}

// Turns one JSON line from the requests file into a Request; missing fields leave empty values or
// zero.
TestHttpsServer::Request parseRequest(const QByteArray &line)
{
    TestHttpsServer::Request request;
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    request.method = object.value(QLatin1String("method")).toString().toLatin1();
    request.path = object.value(QLatin1String("path")).toString().toUtf8();
    // Any port value other than "untrusted" counts as the trusted port.
    request.untrusted
        = object.value(QLatin1String("port")).toString() == QLatin1String("untrusted");
    // The time arrives in seconds as a double and is truncated to milliseconds, e.g. 1.5 gives
    // 1500.
    request.msecsSinceEpoch = qint64(object.value(QLatin1String("time")).toDouble() * 1000.0);
    const QJsonArray headers = object.value(QLatin1String("headers")).toArray();
    for (const QJsonValue &header : headers) {
        const QJsonArray pair = header.toArray();
        request.headers.append(
            qMakePair(pair.at(0).toString().toLatin1(), pair.at(1).toString().toLatin1()));
    }
    request.head
        = QByteArray::fromBase64(object.value(QLatin1String("head_base64")).toString().toLatin1());
    request.body
        = QByteArray::fromBase64(object.value(QLatin1String("body_base64")).toString().toLatin1());
    return request;
}

} // namespace

// Walks the headers in the order they were sent, so "content-length" finds the first
// "Content-Length". An absent header gives an empty array, the same as a header sent with an empty
// value.
QByteArray TestHttpsServer::Request::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

TestHttpsServer::TestHttpsServer()
{
    // The child's standard error goes straight to the test's, while standard output stays readable
    // for the start line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

TestHttpsServer::~TestHttpsServer()
{
    stop();
}

bool TestHttpsServer::start(const QString &rootFolder)
{
    // A running server is kept as it is; a different rootFolder is not applied.
    if (isRunning())
        return true;
    if (!m_state.isValid()) {
        m_error = QStringLiteral("cannot make a state folder");
        return false;
    }
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        m_error = QStringLiteral("python3 not found");
        return false;
    }
    QStringList arguments { scriptPath(), QStringLiteral("--state"), m_state.path() };
    if (!rootFolder.isEmpty())
        arguments << QStringLiteral("--root") << rootFolder;
    if (qEnvironmentVariableIsSet("INSTALLER_TEST_SERVER_VERBOSE"))
        arguments << QStringLiteral("--verbose");
    m_process.start(python, arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    // The first line says where the server listens; making the certificates takes a moment.
    QDeadlineTimer deadline(30000);
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            m_error = QStringLiteral("the server did not start");
            stop();
            return false;
        }
        // Polls in 200 ms steps so an exited child is noticed early instead of only after the
        // whole 30 s.
        m_process.waitForReadyRead(200);
    }
    const QJsonObject ready = QJsonDocument::fromJson(m_process.readLine()).object();
    m_port = ready.value(QLatin1String("port")).toInt();
    m_untrustedPort = ready.value(QLatin1String("untrusted_port")).toInt();
    m_caFile = ready.value(QLatin1String("ca_file")).toString();
    m_untrustedCaFile = ready.value(QLatin1String("untrusted_ca_file")).toString();
    m_requestsFile = ready.value(QLatin1String("requests_file")).toString();
    // The CA file paths are not checked here.
    if (m_port <= 0 || m_untrustedPort <= 0 || m_requestsFile.isEmpty()) {
        m_error = QStringLiteral("unexpected start line from the server");
        stop();
        return false;
    }
    m_skipped = 0;
    // Sends the table given before start(), or an empty one, to the fresh server.
    return setRoutes(m_routes);
}

void TestHttpsServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the server ends when its standard input closes
    // The child gets 5 s to end by itself before it is killed and waited for another 5 s.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool TestHttpsServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QUrl TestHttpsServer::baseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port));
}

QUrl TestHttpsServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QUrl TestHttpsServer::untrustedUrl(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_untrustedPort).arg(path));
}

QList<QSslCertificate> TestHttpsServer::caCertificates() const
{
    // FixedString keeps the file path from being read as a wildcard pattern.
    return QSslCertificate::fromPath(m_caFile, QSsl::Pem,
                                     QSslCertificate::PatternSyntax::FixedString);
}

void TestHttpsServer::trustCaForThisProcess() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = configuration.caCertificates();
    const QList<QSslCertificate> ours = caCertificates();
    for (const QSslCertificate &certificate : ours) {
        // Certificates already present are skipped, so calling this twice adds nothing the second
        // time.
        if (!cas.contains(certificate))
            cas.append(certificate);
    }
    configuration.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

bool TestHttpsServer::setRoutes(const QJsonObject &routes)
{
    // The table is stored even when writing it fails or the server is not running.
    m_routes = routes;
    if (!isRunning())
        return true; // written at start
    // A new file (a rename, so the server never reads half of it) also restarts the counters.
    QSaveFile file(m_state.filePath(QStringLiteral("routes.json")));
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    file.write(QJsonDocument(QJsonObject { { QStringLiteral("routes"), routes } }).toJson());
    // A failed write also makes commit() fail, so only commit() is checked.
    if (!file.commit()) {
        m_error = file.errorString();
        return false;
    }
    return true;
}

bool TestHttpsServer::setRoute(const QString &key, const QJsonValue &replies)
{
    // Builds on the last table given to setRoutes(), even when that one was never written.
    QJsonObject routes = m_routes;
    routes.insert(key, replies);
    return setRoutes(routes);
}

bool TestHttpsServer::openGate(const QString &name)
{
    // The file only has to exist; opening it creates it empty and it is closed on return.
    QFile gate(m_state.filePath(QStringLiteral("gate-") + name));
    if (!gate.open(QIODevice::WriteOnly)) {
        m_error = gate.errorString();
        return false;
    }
    return true;
}

QJsonObject TestHttpsServer::reply(int status, const QByteArray &contentType,
                                   const QByteArray &body, int times)
{
    // The body is always sent, as base64 even when empty; content_type and times are left out when
    // empty or 0.
    QJsonObject object { { QStringLiteral("status"), status },
                         { QStringLiteral("body_base64"), QString::fromLatin1(body.toBase64()) } };
    if (!contentType.isEmpty())
        object.insert(QStringLiteral("content_type"), QString::fromLatin1(contentType));
    if (times > 0)
        object.insert(QStringLiteral("times"), times);
    return object;
}

QList<TestHttpsServer::Request> TestHttpsServer::requests() const
{
    QList<Request> result;
    QFile file(m_requestsFile);
    // Before start() the path is empty, so the list is empty.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // index counts complete lines; the first m_skipped of them are left out, so with five lines
    // and m_skipped 3 only the last two are returned.
    int index = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // The server writes each line whole; a line without its end is still being written.
        if (!line.endsWith('\n'))
            break;
        if (index++ >= m_skipped)
            result.append(parseRequest(line));
    }
    return result;
}

int TestHttpsServer::requestCount() const
{
    // Reads and parses the whole file on every call.
    return requests().size();
}

void TestHttpsServer::clearRequests()
{
    // Adds what requests() returns now: with 3 already skipped and 5 lines recorded, 2 are counted
    // and the skip count becomes 5.
    m_skipped += requestCount();
}

int TestHttpsServer::connectionCount(bool untrusted) const
{
    // The file lies in the state folder; each line holding exactly "trusted" or "untrusted" counts
    // once, and a missing file gives 0.
    QFile file(m_state.filePath(QStringLiteral("connections.log")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray port = untrusted ? "untrusted\n" : "trusted\n";
    int n = 0;
    while (!file.atEnd())
        n += file.readLine() == port ? 1 : 0;
    return n;
}

bool TestHttpsServer::waitForRequests(int count, int timeoutMs) const
{
    // Returns false when the timeout passes first; each check rereads the requests file.
    return QTest::qWaitFor([&]() { return requestCount() >= count; }, timeoutMs);
}
