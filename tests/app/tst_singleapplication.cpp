#include "support/otheruser.h"
#include "support/testisolation.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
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
    // environment: changes to this program's own; a variable set to a null text is removed.
    explicit Probe(const QStringList &arguments, int pauseMs = 2000,
                   const QHash<QString, QString> &changes = {},
                   const QString &workingFolder = QString())
    {
        process.setWorkingDirectory(workingFolder);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                environment.remove(it.key());
            else
                environment.insert(it.key(), it.value());
        }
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

// Starts a later instance with argument, which must wait, hand the argument over to first and end
// with 0. Returns what went wrong instead; empty when first received the argument.
QString handOverProblem(Probe &first, const QString &argument,
                        const QHash<QString, QString> &environment = {},
                        const QString &workingFolder = QString())
{
    Probe next({ argument }, 100, environment, workingFolder);
    if (!next.waitForLine("waiting") || !next.finishedWithZero(30000)
        || next.readLines().last() != QLatin1String("handed-over 1"))
        return QStringLiteral("later start: ") + next.readLines().join('|');
    if (!first.waitForLine("message:" + argument))
        return QStringLiteral("first instance: ") + first.readLines().join('|');
    return {};
}

// A shared sticky folder beside this run's private ones, which another user can reach.
class SharedFolder : public QTemporaryDir
{
public:
    SharedFolder()
        : QTemporaryDir(TestIsolation::startTempPath() + "/shared-XXXXXX")
    {
        if (isValid() && ::chmod(QFile::encodeName(path()).constData(), 01777) != 0)
            remove();
    }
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
    void programsStartedByTheFirstDoNotHoldTheChannel();
    void relativeRuntimeFolderIsIgnored();
    void anotherUserCannotTakeTheChannel_data();
    void anotherUserCannotTakeTheChannel();
    void filesOfAnotherUserInTheRuntimeFolderAreNotTrusted_data();
    void filesOfAnotherUserInTheRuntimeFolderAreNotTrusted();
    void deletedLockFileStillLeadsToTheFirst();
    void anInstanceRemovesOnlyItsOwnSocket();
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
    QVERIFY(QFile::exists(runtimeFolder() + "/" + ChannelName + ".lock"));
    // Nothing of the channel lands in the shared temporary folder.
    QCOMPARE(
        QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList());

    QVERIFY(first.quit());
    QVERIFY(!QFile::exists(QFile::decodeName(socketPath)));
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

// The installer starts the installed product detached, and it runs on after the installer has
// ended; it must not keep the channel taken, or every later start would only wait and exit.
void TestSingleApplication::programsStartedByTheFirstDoNotHoldTheChannel()
{
    Probe first({}, 2000, { { "INSTALLER_PROBE_CHILD", "1" } });
    QVERIFY(first.waitForLine("first"));
    QTRY_VERIFY_WITH_TIMEOUT(!first.readLines().filter(QRegularExpression("^child:")).isEmpty(),
                             30000);
    const qint64 child
        = first.readLines().filter(QRegularExpression("^child:")).first().mid(6).toLongLong();
    QVERIFY(child > 0);
    const auto endChild = qScopeGuard([child] { ::kill(static_cast<pid_t>(child), SIGKILL); });
    QVERIFY(first.quit());
    QCOMPARE(::kill(static_cast<pid_t>(child), 0), 0);

    Probe next({});
    QVERIFY(next.waitForLine("first"));
    QVERIFY(!next.readLines().contains("waiting"));
    QVERIFY(next.quit());
}

// A relative XDG_RUNTIME_DIR is ignored, as the XDG rule says. Read against the working folder,
// starts from two folders would each have a channel of their own and never find each other.
void TestSingleApplication::relativeRuntimeFolderIsIgnored()
{
    QTemporaryDir here;
    QTemporaryDir there;
    for (const QTemporaryDir *dir : { &here, &there }) {
        QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
        QVERIFY(QDir(dir->path()).mkdir("rel-run"));
        QVERIFY(::chmod(QFile::encodeName(dir->filePath("rel-run")).constData(), 0700) == 0);
    }
    const QHash<QString, QString> environment { { "XDG_RUNTIME_DIR", "rel-run" } };

    Probe first({}, 100, environment, here.path());
    QVERIFY(first.waitForLine("first"));
    const QString problem = handOverProblem(first, "second.zip", environment, there.path());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(first.quit());
    for (const QTemporaryDir *dir : { &here, &there }) {
        QCOMPARE(
            QDir(dir->filePath("rel-run"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    }
}

void TestSingleApplication::anotherUserCannotTakeTheChannel_data()
{
    QTest::addColumn<QString>("taken");

    // A shared-memory segment of the other user's, held attached, under the key that an
    // ftok() of a path in the runtime folder gives: such keys are one namespace for the whole
    // machine.
    QTest::newRow("segment at the channel's key") << "segment";
    // XDG_RUNTIME_DIR names a folder that is not the user's (left over from another session).
    QTest::newRow("runtime folder of another user") << "runtime";
    // No XDG_RUNTIME_DIR: the usual stand-in in the shared temporary folder was made first by
    // the other user, who holds a lock in it under the channel's name.
    QTest::newRow("stand-in runtime folder taken, lock held") << "stand-in";
}

// Another local user can neither hold the channel (so that every start only waits and exits
// without a window) nor silence it (so that starts no longer find each other): the first start
// takes the channel, and a second one hands its argument over to it.
void TestSingleApplication::anotherUserCannotTakeTheChannel()
{
    QFETCH(QString, taken);

    OtherUser other;
    if (!other.isValid())
        QSKIP(qPrintable(other.skipReason()));

    SharedFolder shared;
    QVERIFY2(shared.isValid(), qPrintable(shared.errorString()));

    QHash<QString, QString> environment;
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    key_t segmentKey = -1;
    QString othersFolder;
    const auto cleanUp = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(5000);
        if (segmentKey != -1) {
            const int id = ::shmget(segmentKey, 0, 0);
            if (id >= 0)
                ::shmctl(id, IPC_RMID, nullptr);
        }
    });
    if (taken == "segment") {
        const QByteArray keyFile
            = QFile::encodeName(runtimeFolder() + "/" + ChannelName + ".segment");
        QFile file(QFile::decodeName(keyFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        segmentKey = ::ftok(keyFile.constData(), 'Q');
        QVERIFY(segmentKey != -1);
        const QString script = QStringLiteral(
            "import ctypes, sys\n"
            "libc = ctypes.CDLL(None, use_errno=True)\n"
            "libc.shmat.restype = ctypes.c_void_p\n"
            "shmid = libc.shmget(int(sys.argv[1]), 1, 0o1000 | 0o600)\n"
            "if shmid < 0 or libc.shmat(shmid, None, 0) == ctypes.c_void_p(-1).value:\n"
            "    sys.exit(1)\n"
            "print('holding', flush=True)\n"
            "sys.stdin.read()\n");
        other.start(holder, "/usr/bin/python3", { "-c", script, QString::number(segmentKey) });
    } else {
        // The stand-in is named after the user as the system knows the name.
        const passwd *user = ::getpwuid(::geteuid());
        QVERIFY(user);
        othersFolder = shared.filePath(taken == "runtime"
                                           ? QStringLiteral("run-other")
                                           : "runtime-" + QString::fromLocal8Bit(user->pw_name));
        QVERIFY(QDir().mkdir(othersFolder));
        QVERIFY(
            ::chmod(QFile::encodeName(othersFolder).constData(), taken == "runtime" ? 0700 : 0777)
            == 0);
        QVERIFY(other.chown(othersFolder));
        if (taken == "runtime") {
            environment.insert("XDG_RUNTIME_DIR", othersFolder);
            other.start(holder, "sh", { "-c", "echo holding; cat" });
        } else {
            environment.insert("XDG_RUNTIME_DIR", QString());
            environment.insert("TMPDIR", shared.path());
            const QString lock = othersFolder + "/" + ChannelName + ".lock";
            other.start(holder, "flock", { lock, "sh", "-c", "echo holding; cat" });
        }
    }
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("holding"));

    Probe first({}, 100, environment);
    QVERIFY2(first.waitForLine("first"), qPrintable(first.readLines().join('|')));
    const QString problem = handOverProblem(first, "second.zip", environment);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(first.quit());
    if (!othersFolder.isEmpty()) {
        // Nothing of the channel went into the other user's folder.
        const QStringList left
            = QDir(othersFolder)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(left, taken == "runtime" ? QStringList() : QStringList { ChannelName + ".lock" });
    }
}

void TestSingleApplication::filesOfAnotherUserInTheRuntimeFolderAreNotTrusted_data()
{
    QTest::addColumn<mode_t>("mode");

    // The user's own runtime folder, but open to everyone: another user put a held lock file and
    // a listening socket under the channel's names in it.
    QTest::newRow("runtime folder others may write") << mode_t(0777);
    // The same files, left in a folder that has been closed since.
    QTest::newRow("private runtime folder holding another user's files") << mode_t(0700);
}

// The channel's files in the runtime folder belong to another user: the first start takes the
// channel elsewhere instead of waiting for that user's listener and handing it the argument,
// and the runtime folder is left as it is.
void TestSingleApplication::filesOfAnotherUserInTheRuntimeFolderAreNotTrusted()
{
    QFETCH(mode_t, mode);

    OtherUser other;
    if (!other.isValid())
        QSKIP(qPrintable(other.skipReason()));

    SharedFolder shared;
    QVERIFY2(shared.isValid(), qPrintable(shared.errorString()));
    const QString runtime = shared.filePath("run-user");
    QVERIFY(QDir().mkdir(runtime));
    const QByteArray runtimeLocal = QFile::encodeName(runtime);
    QVERIFY(::chmod(runtimeLocal.constData(), 0777) == 0);

    QProcess planter;
    planter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto endPlanter = qScopeGuard([&planter] {
        planter.kill();
        planter.waitForFinished(5000);
    });
    const QString script
        = QStringLiteral("import fcntl, os, socket, sys\n"
                         "lock = open(os.path.join(sys.argv[1], sys.argv[2] + '.lock'), 'w')\n"
                         "fcntl.flock(lock, fcntl.LOCK_EX)\n"
                         "server = socket.socket(socket.AF_UNIX)\n"
                         "server.bind(os.path.join(sys.argv[1], sys.argv[2]))\n"
                         "server.listen(8)\n"
                         "print('holding', flush=True)\n"
                         "while True:\n"
                         "    connection, _ = server.accept()\n"
                         "    print('received:' + connection.recv(65536).decode(), flush=True)\n"
                         "    connection.close()\n");
    other.start(planter, "/usr/bin/python3", { "-c", script, runtime, ChannelName });
    QVERIFY(planter.waitForReadyRead(30000));
    QCOMPARE(planter.readLine().trimmed(), QByteArray("holding"));
    QVERIFY(::chmod(runtimeLocal.constData(), mode) == 0);

    const QHash<QString, QString> environment { { "XDG_RUNTIME_DIR", runtime } };
    // Were it to wait for the planted lock, it would hand this argument to the planted listener.
    Probe first({ "first.zip" }, 100, environment);
    QVERIFY2(first.waitForLine("first"), qPrintable(first.readLines().join('|')));
    const QString problem = handOverProblem(first, "second.zip", environment);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(first.quit());

    QCOMPARE(planter.readAll(), QByteArray());
    struct stat info;
    QVERIFY(::lstat(runtimeLocal.constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode);
    const QStringList left = QDir(runtime).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(left, (QStringList { ChannelName, ChannelName + ".lock" }));
    for (const QString &name : left) {
        QVERIFY(::lstat(QFile::encodeName(runtime + "/" + name).constData(), &info) == 0);
        QCOMPARE(info.st_uid, other.uid());
    }
}

// The lock file deleted while the first instance runs (by hand, or by a clean-up of old files):
// later starts still find the first instance by its socket and hand their arguments to it,
// rather than becoming first instances of their own.
void TestSingleApplication::deletedLockFileStillLeadsToTheFirst()
{
    Probe first({});
    QVERIFY(first.waitForLine("first"));
    QVERIFY(QFile::remove(runtimeFolder() + "/" + ChannelName + ".lock"));

    for (const QString argument : { "second.zip", "third.zip" }) {
        const QString problem = handOverProblem(first, argument);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    QVERIFY(first.quit());

    // With the first instance gone, the next start takes over at once.
    Probe later({});
    QVERIFY(later.waitForLine("first"));
    QVERIFY(!later.readLines().contains("waiting"));
    QVERIFY(later.quit());
}

// Both channel files deleted while the first instance runs: the next start cannot know of it and
// becomes a first instance too. When the older one ends it leaves the newer one's socket alone,
// so a third start still reaches the instance that runs.
void TestSingleApplication::anInstanceRemovesOnlyItsOwnSocket()
{
    const QString socketPath = runtimeFolder() + "/" + ChannelName;
    Probe older({});
    QVERIFY(older.waitForLine("first"));
    QVERIFY(QFile::remove(socketPath + ".lock"));
    QVERIFY(QFile::remove(socketPath));

    Probe newer({});
    QVERIFY(newer.waitForLine("first"));
    struct stat before;
    QVERIFY(::lstat(QFile::encodeName(socketPath).constData(), &before) == 0);
    QVERIFY(older.quit());
    struct stat after;
    QVERIFY(::lstat(QFile::encodeName(socketPath).constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);

    const QString problem = handOverProblem(newer, "third.zip");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(newer.quit());
}

INSTALLER_TEST_GUILESS_MAIN(TestSingleApplication)
#include "tst_singleapplication.moc"
