#include "support/testisolation.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ChannelName = QStringLiteral("Marrowgleam Installer");

QString runtimeFolder()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

// One started probe program (see singleinstanceprobe.cpp) and the lines it has printed.
class Probe
{
public:
    explicit Probe(const QStringList &arguments, int pauseMs = 2000)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("INSTALLER_PROBE_PAUSE_MS"), QString::number(pauseMs));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // CTest names the probe; a run by hand finds it next to this program.
        process.start(qEnvironmentVariable("INSTALLER_PROBE",
                                           QCoreApplication::applicationDirPath()
                                               + QStringLiteral("/singleinstanceprobe")),
                      arguments);
    }
    ~Probe()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }

    // Waits until the probe has printed this line; false when it has not within the time, which
    // only guards against a probe that hangs.
    bool waitForLine(const QString &line, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!readLines().contains(line)) {
            if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                return readLines().contains(line);
            process.waitForReadyRead(50);
        }
        return true;
    }
    QStringList readLines()
    {
        while (process.canReadLine())
            lines.append(QString::fromUtf8(process.readLine()).trimmed());
        return lines;
    }
    bool quit(int timeoutMs = 30000)
    {
        process.write("quit\n");
        process.closeWriteChannel();
        return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }
    // Whether the probe has shown any reaction to a message.
    bool reacted()
    {
        const QStringList all = readLines();
        return all.contains("restored")
            || std::any_of(all.begin(), all.end(),
                           [](const QString &line) { return line.startsWith("message:"); });
    }
    bool finishedWithZero(int timeoutMs)
    {
        return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QProcess process;
    QStringList lines;
};

} // namespace

// Several real processes meeting on the single-instance channel.
class TestSingleApplication : public QObject
{
    Q_OBJECT

private slots:
    void handOver_data();
    void handOver();
    void messageBytes_data();
    void messageBytes();
    void channelIsTheUsersOwn();
    void nextStartTakesOverWhenTheFirstEnds();
    void killedFirstInstanceNeverBlocksAStart();
};

void TestSingleApplication::handOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expectedMessage");

    QTest::newRow("file argument brings the window to the front")
        << QStringList { "setup.zip" } << "setup.zip";
    QTest::newRow("non-ASCII argument arrives intact")
        << QStringList { QString::fromUtf8("Größe ünd €.zip") }
        << QString::fromUtf8("Größe ünd €.zip");
    QTest::newRow("no argument leaves the window alone") << QStringList() << QString();
}

void TestSingleApplication::handOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedMessage);

    Probe first({});
    QVERIFY(first.waitForLine("first"));
    Probe second(arguments, 100);
    QVERIFY(second.waitForLine("waiting"));
    QVERIFY(second.finishedWithZero(30000));
    // An empty text is not a message: nothing is written and the send reports so.
    QCOMPARE(second.readLines().last(),
             expectedMessage.isEmpty() ? QString("handed-over 0") : QString("handed-over 1"));

    if (expectedMessage.isEmpty()) {
        QTest::qWait(1500);
        QVERIFY(!first.reacted());
    } else {
        QVERIFY(first.waitForLine("message:" + expectedMessage));
        QVERIFY(first.waitForLine("restored"));
    }
    QVERIFY(first.quit());
}

void TestSingleApplication::messageBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expectedLine");

    QTest::newRow("text ends at the first zero byte") << QByteArray("abc\0def", 7) << "message:abc";
    QTest::newRow("leading zero byte still activates") << QByteArray("\0xyz", 4) << "message:";
    QTest::newRow("silent connection delivers nothing") << QByteArray() << QString();
}

// A client that writes and then keeps its connection open: the first instance delivers what it
// got and closes the connection itself once the time limit has passed.
void TestSingleApplication::messageBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expectedLine);

    Probe first({});
    QVERIFY(first.waitForLine("first"));
    QLocalSocket client;
    client.connectToServer(runtimeFolder() + "/" + ChannelName);
    QVERIFY2(client.waitForConnected(30000), qPrintable(client.errorString()));
    if (!bytes.isEmpty()) {
        client.write(bytes);
        QVERIFY(client.waitForBytesWritten(30000));
    }
    QVERIFY(client.waitForDisconnected(30000));

    if (expectedLine.isEmpty()) {
        QTest::qWait(300);
        QVERIFY(!first.reacted());
    } else {
        QVERIFY(first.waitForLine(expectedLine));
        QVERIFY(first.waitForLine("restored"));
    }
    QVERIFY(first.quit());
}

void TestSingleApplication::channelIsTheUsersOwn()
{
    Probe first({});
    QVERIFY(first.waitForLine("first"));

    struct stat info;
    const QByteArray socketPath = QFile::encodeName(runtimeFolder() + "/" + ChannelName);
    QVERIFY2(::lstat(socketPath.constData(), &info) == 0, socketPath.constData());
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QCOMPARE(info.st_uid, ::geteuid());
    QVERIFY(QFile::exists(runtimeFolder() + "/" + ChannelName + ".segment"));
    // Nothing of the channel lands in the shared temporary folder.
    QCOMPARE(
        QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList());

    QVERIFY(first.quit());
    QVERIFY(!QFile::exists(QFile::decodeName(socketPath)));
    QVERIFY(!QFile::exists(runtimeFolder() + "/" + ChannelName + ".segment"));
}

// Two starts wait with the real two-second pauses. When the first instance ends, one of them
// takes over at its next check, and the other then reaches the new first instance.
void TestSingleApplication::nextStartTakesOverWhenTheFirstEnds()
{
    Probe first({});
    QVERIFY(first.waitForLine("first"));
    auto second = std::make_unique<Probe>(QStringList { "second.zip" });
    QVERIFY(second->waitForLine("waiting"));
    auto third = std::make_unique<Probe>(QStringList { "third.zip" });
    QVERIFY(third->waitForLine("waiting"));
    QTest::qWait(500);

    QVERIFY(first.quit());
    // A start that never sees the end hands its argument over after its last check instead.
    QTRY_VERIFY2_WITH_TIMEOUT(second->readLines().contains("first")
                                  || third->readLines().contains("first"),
                              "no waiting start took over", 30000);
    // Either may win; the other hands its own argument over to it.
    QString handedOver = QStringLiteral("third.zip");
    if (third->readLines().contains("first")) {
        std::swap(second, third);
        handedOver = QStringLiteral("second.zip");
    }

    QVERIFY(third->finishedWithZero(30000));
    QCOMPARE(third->readLines().last(), QString("handed-over 1"));
    QVERIFY(!third->readLines().contains("first"));
    // Who heard what, should the message go astray.
    QVERIFY2(second->waitForLine("message:" + handedOver),
             qPrintable(QStringLiteral("first: %1; new first: %2")
                            .arg(first.readLines().join('|'), second->readLines().join('|'))));
    QVERIFY(second->quit());
}

void TestSingleApplication::killedFirstInstanceNeverBlocksAStart()
{
    Probe first({});
    QVERIFY(first.waitForLine("first"));
    first.process.kill();
    QVERIFY(first.process.waitForFinished(5000));
    // The killed instance left its segment, its key file and its socket file behind.
    QVERIFY(QFile::exists(runtimeFolder() + "/" + ChannelName));

    Probe next({});
    QVERIFY(next.waitForLine("first"));
    // It took the channel at its first look, without a single pause.
    QVERIFY(!next.readLines().contains("waiting"));

    Probe later({ "later.zip" }, 100);
    QVERIFY(later.finishedWithZero(30000));
    QVERIFY(next.waitForLine("message:later.zip"));
    QVERIFY(next.quit());
}

INSTALLER_TEST_GUILESS_MAIN(TestSingleApplication)
#include "tst_singleapplication.moc"
