/*
 * Tests LinuxUtils's process handling and its helpers. Most tests build a proc-like tree in a
 * temporary folder and hand its path to processList or programOf, so each row chooses the exact
 * cmdline, status, stat, exe and cwd contents; others start SleepCopy processes and read the live
 * /proc. Listing yields WindowHandle values whose pid, name, executablePath and userId feed
 * mayClose and close. The close tests check that a signal goes only to a process of the user's own
 * that is still the one listed and, when folders are given, still runs from them. waitForEnd,
 * markTrusted and the replaceable system-info source are tested on their own.
 */
#include "platform/linuxutils.h"
#include "sleepcopy.h"
#include "support/testfiles.h"
#include "support/testisolation.h"
#include "utils/platformutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Linear search by pid; when nothing matches it returns a default handle, whose pid is -1, so
// later checks fail on its fields.
WindowHandle findPid(const QList<WindowHandle> &processes, int pid)
{
    for (const WindowHandle &process : processes) {
        if (process.pid() == pid)
            return process;
    }
    return WindowHandle();
}

using TestFiles::writeFile;

// A literal whole, the NULs in it included.
template<int N> QByteArray nulText(const char (&text)[N])
{
    // N counts the terminating NUL that the literal adds, so N - 1 keeps every embedded NUL and
    // drops only that one: "a\0b\0" has N = 5 and gives 4 bytes, where the plain char pointer
    // constructor would stop at the first NUL.
    return QByteArray(text, N - 1);
}

// In a table row: a process of the user's own that the test starts.
const int StartedProcess = -2;

} // namespace

class TestLinuxUtils : public QObject
{
    Q_OBJECT

private slots:
    // A default handle holds -1 for pid and user id and texts that are null, not just empty; the
    // copy's changes must leave all of these on the original.
    void handleCopiesDoNotShareChanges()
    {
        WindowHandle original;
        QCOMPARE(original.pid(), -1);
        QCOMPARE(original.userId(), -1);
        QVERIFY(original.name().isNull());
        QVERIFY(original.executablePath().isNull());
        original.setName(QStringLiteral("app"));
        original.setPid(42);

        WindowHandle copy = original;
        copy.setName(QStringLiteral("other"));
        copy.setPid(7);
        copy.setExecutablePath(QStringLiteral("/bin/other"));
        copy.setUserId(1000);
        QCOMPARE(original.name(), QStringLiteral("app"));
        QCOMPARE(original.pid(), 42);
        QVERIFY(original.executablePath().isNull());
        QCOMPARE(original.userId(), -1);
    }

    // A hand-made proc tree holds the files that a live system seldom shows.
    void readsProcessFiles_data()
    {
        QTest::addColumn<QByteArray>("cmdline");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("expectedCommandLine");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<int>("expectedUserId");

        // The Uid line lists four ids; the rows expect the first, 1000, not the 1001 that follows.
        const QByteArray plainStatus("Name:\tfoo\nUid:\t1000\t1001\t1001\t1001\n");
        // The length 18 covers "/usr/bin/foo", a NUL, "--bar" and the final NUL, which adds no
        // empty argument.
        QTest::newRow("arguments joined by blanks, trailing NUL ignored")
            << QByteArray("/usr/bin/foo\0--bar\0", 18) << plainStatus
            << QStringLiteral("/usr/bin/foo --bar") << QStringLiteral("foo") << 1000;
        // The 36 bytes hold four NUL-ended parts; each is trimmed, the blank-only one dropped, and
        // the rest joined with single blanks, while the blank inside "my app" survives.
        QTest::newRow("argument with a blank stays whole, blank parts dropped, ends trimmed")
            << QByteArray("/opt/my app/run\0 \0  --x  \0two words\0", 36) << plainStatus
            << QStringLiteral("/opt/my app/run --x two words") << QStringLiteral("foo") << 1000;
        // An empty cmdline file gives an empty, not null, command line, and the first id of the
        // Uid line, 0, is read.
        QTest::newRow("kernel thread with empty command line")
            << QByteArray() << QByteArray("Name:\tkthreadd\nUid:\t0\t0\t0\t0\n") << QString()
            << QStringLiteral("kthreadd") << 0;
        // Without a Uid line the user id stays -1.
        QTest::newRow("only the first colon separates")
            << QByteArray("x") << QByteArray("Name: a:b\n") << QStringLiteral("x")
            << QStringLiteral("a:b") << -1;
        // Keys are trimmed and compared without case, values are trimmed, lines without a colon
        // and empty lines are skipped, and a repeated key takes its last value.
        QTest::newRow("keys ignore case and the later line wins")
            << QByteArray("x") << QByteArray("NAME: first\nname :  second \nnoise\n\n")
            << QStringLiteral("x") << QStringLiteral("second") << -1;
        // Only lines ended by a line feed count, so the name stays empty while the earlier Uid
        // line gives 5.
        QTest::newRow("last line without line feed is not read")
            << QByteArray("x") << QByteArray("Uid:\t5\t5\t5\t5\nName:\tcut") << QStringLiteral("x")
            << QString() << 5;
        QTest::newRow("status without a name line")
            << QByteArray("x") << QByteArray("State:\tS (sleeping)\n") << QStringLiteral("x")
            << QString() << -1;
        QTest::newRow("name is UTF-8")
            << QByteArray("x") << QByteArray("Name:\tgr\xc3\xbc\xc3\x9f\n") << QStringLiteral("x")
            << QString::fromUtf8("gr\xc3\xbc\xc3\x9f") << -1;
    }

    void readsProcessFiles()
    {
        QFETCH(QByteArray, cmdline);
        QFETCH(QByteArray, status);
        QFETCH(QString, expectedCommandLine);
        QFETCH(QString, expectedName);
        QFETCH(int, expectedUserId);

        // processList reads the given root instead of /proc, so folder 321 is listed as process
        // 321.
        QTemporaryDir proc;
        QVERIFY2(proc.isValid(), qPrintable(proc.errorString()));
        QVERIFY(QDir(proc.path()).mkdir(QStringLiteral("321")));
        QVERIFY(writeFile(proc.filePath(QStringLiteral("321/cmdline")), cmdline));
        QVERIFY(writeFile(proc.filePath(QStringLiteral("321/status")), status));

        const QList<WindowHandle> processes = LinuxUtils::processList(proc.path());
        QCOMPARE(processes.size(), 1);
        const WindowHandle process = processes.first();
        QCOMPARE(process.pid(), 321);
        QCOMPARE(process.executablePath(), expectedCommandLine);
        // Files that exist give a text even when it is empty.
        QVERIFY(!process.executablePath().isNull());
        QCOMPARE(process.name(), expectedName);
        QVERIFY(!process.name().isNull());
        QCOMPARE(process.userId(), expectedUserId);
    }

    // Only folder names made of digits alone count as processes: "self", "sys", "12a" and ".77"
    // are skipped, and so are the file "8" and the folder "0". The link "6" to folder 5 is listed,
    // and the order is by text, so "10" sorts before "5".
    void listsNumericFoldersInTextOrder()
    {
        QTemporaryDir proc;
        QVERIFY2(proc.isValid(), qPrintable(proc.errorString()));
        QDir dir(proc.path());
        for (const char *name : { "9", "10", "0", "self", "sys", "12a", ".77", "5" })
            QVERIFY(dir.mkdir(QString::fromLatin1(name)));
        QVERIFY(
            QFile::link(proc.filePath(QStringLiteral("5")), proc.filePath(QStringLiteral("6"))));
        QVERIFY(writeFile(proc.filePath(QStringLiteral("8")), "not a folder"));
        // A process that ended while being listed: its folder is there, its files are gone.
        QVERIFY(writeFile(proc.filePath(QStringLiteral("9/status")), "Name:\tnine\n"));
        // A file that cannot be read gives an empty text, not a missing one.
        QVERIFY(dir.mkpath(QStringLiteral("10/cmdline")));
        QVERIFY(dir.mkpath(QStringLiteral("10/status")));

        const QList<WindowHandle> processes = LinuxUtils::processList(proc.path());
        QStringList pids;
        for (const WindowHandle &process : processes)
            pids << QString::number(process.pid());
        QCOMPARE(pids, QStringList({ "10", "5", "6", "9" }));

        // Index 0 is process 10, whose cmdline and status are folders: both texts are empty but
        // not null.
        QVERIFY(processes.at(0).executablePath().isEmpty());
        QVERIFY(!processes.at(0).executablePath().isNull());
        QVERIFY(processes.at(0).name().isEmpty());
        QVERIFY(!processes.at(0).name().isNull());
        // Process 5 has no files, so both texts are null; process 9 has only a name.
        QVERIFY(processes.at(1).name().isNull());
        QVERIFY(processes.at(1).executablePath().isNull());
        QCOMPARE(processes.at(3).name(), QStringLiteral("nine"));
        QVERIFY(processes.at(3).executablePath().isNull());
    }

    // Runs against the live /proc: the command line is the copy's path and its arguments joined by
    // blanks, and the user id is the test's own.
    void listsRunningProcesses()
    {
        SleepCopy sleeper;
        QVERIFY(sleeper.start({ QStringLiteral("60"), QStringLiteral("0") }));

        const QList<WindowHandle> processes = LinuxUtils::processList();
        const WindowHandle found = findPid(processes, sleeper.pid());
        QCOMPARE(found.name(), sleeper.name());
        QCOMPARE(found.executablePath(), sleeper.path() + QLatin1String(" 60 0"));
        QCOMPARE(found.userId(), static_cast<int>(::getuid()));

        // The caller is listed too.
        const WindowHandle self = findPid(processes, static_cast<int>(::getpid()));
        QCOMPARE(self.name(), QStringLiteral("tst_linuxutils"));
        QCOMPARE(self.userId(), static_cast<int>(::getuid()));
    }

    // What a process runs, from a hand-made proc entry: "exe" and "cwd" are links (none when
    // the row's text is empty), "cmdline" holds the arguments as the kernel writes them. The
    // paths lie below a folder that does not exist, so no link of this machine resolves them.
    void readsTheProgramAProcessRuns_data()
    {
        QTest::addColumn<QByteArray>("cmdline");
        QTest::addColumn<QByteArray>("exe");
        QTest::addColumn<QByteArray>("cwd");
        QTest::addColumn<QByteArray>("executable");
        QTest::addColumn<QByteArray>("script");

        // v is the working folder of most rows; its text is a prefix of "/mg-none/1.0.10" although
        // it is a different folder.
        const QByteArray v("/mg-none/1.0.1");
        const QByteArray w("/mg-none/work");
        // The executable comes from the exe link, and an argument of a program not taken as an
        // interpreter is never read as a script, even one below the working folder.
        QTest::newRow("a program's arguments never count")
            << nulText("/mg-none/1.0.10/app\0/mg-none/1.0.1/README.txt\0")
            << QByteArray("/mg-none/1.0.10/app") << v << QByteArray("/mg-none/1.0.10/app")
            << QByteArray();
        // The " (deleted)" that the kernel adds to the link of a removed executable is cut off.
        QTest::newRow("deleted executable")
            << nulText("./app\0") << v + "/app (deleted)" << w << v + "/app" << QByteArray();
        // The exe link shows the shell and the script comes from cmdline: "./run.sh" is resolved
        // against the cwd link, giving v + "/run.sh".
        QTest::newRow("the kernel's run of a script by a relative path")
            << nulText("/bin/sh\0./run.sh\0--tray\0") << QByteArray("/usr/bin/dash") << v
            << QByteArray("/usr/bin/dash") << v + "/run.sh";
        // ".." is resolved on the text alone: /mg-none/1.0.1 joined with "../1.0.10/run.sh" gives
        // /mg-none/1.0.10/run.sh, though neither path exists.
        QTest::newRow("script path leaving the working folder")
            << nulText("sh\0../1.0.10/run.sh\0") << QByteArray("/usr/bin/dash") << v
            << QByteArray("/usr/bin/dash") << QByteArray("/mg-none/1.0.10/run.sh");
        // The argument keeps its blanks at both ends and its non-UTF-8 byte.
        QTest::newRow("arguments read byte for byte")
            << nulText("/bin/sh\0 r\xe9n.sh \0") << QByteArray("/usr/bin/dash") << v
            << QByteArray("/usr/bin/dash") << v + "/ r\xe9n.sh ";
        // Options that take a value skip it: the last letter of "-euo" takes "pipefail", "+O"
        // takes "extglob" and "--rcfile" takes "rc"; "-x" takes none, so "run.sh" is the script.
        QTest::newRow("shell options and their values")
            << nulText("bash\0-euo\0pipefail\0+O\0extglob\0--rcfile\0rc\0-x\0run.sh\0")
            << QByteArray("/usr/bin/bash") << v << QByteArray("/usr/bin/bash") << v + "/run.sh";
        // After "--" the next argument is the script, even when it starts with "-".
        QTest::newRow("shell with a script after the end of its options")
            << nulText("sh\0--\0-run.sh\0") << QByteArray("/usr/bin/dash") << v
            << QByteArray("/usr/bin/dash") << v + "/-run.sh";
        // The "c" in "-ec" makes the shell run a command string, so no argument is a script.
        QTest::newRow("shell running a command")
            << nulText("sh\0-ec\0read x\0run.sh\0") << QByteArray("/usr/bin/dash") << v
            << QByteArray("/usr/bin/dash") << QByteArray();
        // The interpreter is recognised by the argument name "python3" while exe shows python3.11;
        // "-W" takes a value, "-Xdev" carries its own, and "-u" and "-bb" take none.
        QTest::newRow("python with a version in its name, options and their values")
            << nulText("python3\0-u\0-W\0ignore\0-Xdev\0-bb\0s.py\0")
            << QByteArray("/usr/bin/python3.11") << v << QByteArray("/usr/bin/python3.11")
            << v + "/s.py";
        // With "-c" no later argument is taken as the script, not even an absolute path below v.
        QTest::newRow("python running inline code")
            << nulText("python3\0-c\0import x\0/mg-none/1.0.1/s.py\0")
            << QByteArray("/usr/bin/python3.11") << v << QByteArray("/usr/bin/python3.11")
            << QByteArray();
        QTest::newRow("python running a module")
            << nulText("python3\0-m\0http.server\0") << QByteArray("/usr/bin/python3") << v
            << QByteArray("/usr/bin/python3") << QByteArray();
        // "-" means the program comes from standard input, so "s.py" is only an argument.
        QTest::newRow("python reading its script from standard input")
            << nulText("python3\0-\0s.py\0") << QByteArray("/usr/bin/python3") << v
            << QByteArray("/usr/bin/python3") << QByteArray();
        // "-I" takes "lib" as its value, while "-Mstrict" carries its own.
        QTest::newRow("perl with a library folder")
            << nulText("perl\0-I\0lib\0-Mstrict\0-w\0s.pl\0") << QByteArray("/usr/bin/perl") << v
            << QByteArray("/usr/bin/perl") << v + "/s.pl";
        QTest::newRow("perl running inline code")
            << nulText("perl\0-ne\0print\0s.pl\0") << QByteArray("/usr/bin/perl") << v
            << QByteArray("/usr/bin/perl") << QByteArray();
        QTest::newRow("ruby with a library to load")
            << nulText("ruby\0-r\0json\0-Ilib\0s.rb\0") << QByteArray("/usr/bin/ruby3.1") << v
            << QByteArray("/usr/bin/ruby3.1") << v + "/s.rb";
        QTest::newRow("node with a module to load")
            << nulText("node\0--require\0mod\0--inspect=9229\0s.js\0")
            << QByteArray("/usr/bin/node") << v << QByteArray("/usr/bin/node") << v + "/s.js";
        QTest::newRow("node running inline code")
            << nulText("node\0-e\0code\0s.js\0") << QByteArray("/usr/bin/node") << v
            << QByteArray("/usr/bin/node") << QByteArray();
        // Interpreters are matched by their whole name, so "shred", though it begins with "sh", is
        // not taken as a shell.
        QTest::newRow("a name that only begins like an interpreter's")
            << nulText("shred\0run.sh\0") << QByteArray("/usr/bin/shred") << v
            << QByteArray("/usr/bin/shred") << QByteArray();
        // A relative script needs the working folder; without the cwd link no script is given.
        QTest::newRow("relative script without a working folder")
            << nulText("sh\0run.sh\0") << QByteArray("/usr/bin/dash") << QByteArray()
            << QByteArray("/usr/bin/dash") << QByteArray();
        // Without the exe link the first argument, resolved against the working folder, is the
        // executable; later arguments still do not count.
        QTest::newRow("executable unreadable: the first argument stands in")
            << nulText("./app\0/mg-none/other/file\0") << QByteArray() << v << v + "/app"
            << QByteArray();
        // The first argument is taken as the executable and, being named python3, still leads to
        // the script.
        QTest::newRow("executable unreadable: an interpreter stands in")
            << nulText("/mg-none/bin/python3\0s.py\0") << QByteArray() << v
            << QByteArray("/mg-none/bin/python3") << v + "/s.py";
        // "./app" cannot be resolved without a working folder, so nothing is returned.
        QTest::newRow("executable and working folder unreadable")
            << nulText("./app\0") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("nothing readable")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    }

    void readsTheProgramAProcessRuns()
    {
        QFETCH(QByteArray, cmdline);
        QFETCH(QByteArray, exe);
        QFETCH(QByteArray, cwd);
        QFETCH(QByteArray, executable);
        QFETCH(QByteArray, script);

        QTemporaryDir proc;
        QVERIFY2(proc.isValid(), qPrintable(proc.errorString()));
        // Kept as bytes because link targets and arguments are byte strings that need not be
        // UTF-8.
        const QByteArray entry = QFile::encodeName(proc.path()) + "/321/";
        QVERIFY(QDir(proc.path()).mkdir(QStringLiteral("321")));
        QVERIFY(writeFile(QFile::decodeName(entry + "cmdline"), cmdline));
        for (const auto &link :
             { qMakePair(QByteArray("exe"), exe), qMakePair(QByteArray("cwd"), cwd) }) {
            // An empty row value means no link, so that part reads as unreadable.
            if (!link.second.isEmpty())
                QCOMPARE(::symlink(link.second.constData(), (entry + link.first).constData()), 0);
        }

        const LinuxUtils::Program program = LinuxUtils::programOf(proc.path(), 321);
        QCOMPARE(program.executable, executable);
        QCOMPARE(program.script, script);
    }

    // Running another program keeps the process id and the start time, so the program is read
    // again once the process is held for signalling.
    void closeWithinFoldersReadsTheProgramAgain_data()
    {
        QTest::addColumn<bool>("runsAnother");

        QTest::newRow("still the version's script") << false;
        QTest::newRow("ran a program outside since it was listed") << true;
    }

    void closeWithinFoldersReadsTheProgramAgain()
    {
        QFETCH(bool, runsAnother);

        QTemporaryDir root;
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        // The root is made canonical so the folders match the resolved paths the kernel shows in
        // the exe and cwd links.
        const QString canonicalRoot = QFileInfo(root.path()).canonicalFilePath();
        const QString version = canonicalRoot + QStringLiteral("/1.0.1");
        const QString outside = canonicalRoot + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(version) && QDir().mkpath(outside));
        // The script execs this copy, which lies outside the version folder.
        SleepCopy other(outside, SleepCopy::uniqueName());
        const QString script = version + QLatin1Char('/') + SleepCopy::uniqueName();
        const QString marker = root.filePath(QStringLiteral("started"));
        // Says it has started, then waits for a line before it runs the program outside.
        QVERIFY(writeFile(script, "#!/bin/sh\n: > \"$MARKER\"\nread line\nexec \"$1\" 60\n", true));

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MARKER"), marker);
        process.setProcessEnvironment(environment);
        // The kernel runs the script through /bin/sh with its path as an argument, so programOf
        // finds the script inside the version folder.
        process.start(script, { other.path() });
        QVERIFY2(process.waitForStarted(5000), qPrintable(process.errorString()));
        // The guard kills and waits for the script however the test ends.
        const auto stop = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished(5000);
        });
        // Listing waits for the marker so that the handle is taken while the script itself is
        // running.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
        const int pid = static_cast<int>(process.processId());
        const WindowHandle listed = findPid(LinuxUtils::processList(), pid);
        const QList<QByteArray> folders { QFile::encodeName(version) };
        // Precondition: at listing time the process runs from the version folder.
        QVERIFY(LinuxUtils::runsFrom(LinuxUtils::programOf(pid), folders));

        if (runsAnother) {
            // The line lets read return, so the script execs the copy outside; the exe link is
            // then polled until it names that copy.
            process.write("go\n");
            QTRY_COMPARE_WITH_TIMEOUT(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)),
                                      other.path(), 30000);
        }
        // close gets the handle listed before the exec, yet must refuse once the process runs from
        // outside, so it reads the program again before signalling.
        QCOMPARE(LinuxUtils::close(listed, nullptr, folders), !runsAnother);
        if (runsAnother) {
            QCOMPARE(process.state(), QProcess::Running);
        } else {
            QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
            // A process ended by a signal shows as CrashExit, with the signal number as exitCode.
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            QCOMPARE(process.exitCode(), SIGTERM);
        }
    }

    void closeEndsOwnProcess()
    {
        SleepCopy sleeper;
        QVERIFY(sleeper.start());
        const WindowHandle handle = findPid(LinuxUtils::processList(), sleeper.pid());
        QVERIFY(LinuxUtils::mayClose(handle));
        // close sends SIGTERM, which the checks below read as a crash exit carrying that signal
        // number.
        QVERIFY(LinuxUtils::close(handle));
        QVERIFY(sleeper.waitForEnd(5000));
        QCOMPARE(sleeper.process()->exitStatus(), QProcess::CrashExit);
        QCOMPARE(sleeper.process()->exitCode(), SIGTERM);

        // The process is gone: nothing left to deliver to.
        QVERIFY(!LinuxUtils::close(handle));
    }

    // The list is a snapshot: by the time a process is asked to end, its id may belong to
    // another process. A hand-made proc tree lists a live process of the test's under its real
    // id with what /proc says of it, or with the start time of an earlier process of that id.
    void closeSignalsOnlyTheProcessThatWasListed_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("signalled");

        QTest::newRow("the listed process itself") << "same" << true;
        QTest::newRow("an earlier process with the same id") << "earlier" << false;
        QTest::newRow("start time never learned") << "unknown" << false;
    }

    // Only the unaltered copy of the live stat leads to a signal, so the start time read at
    // listing must match the live process; an absent stat, leaving the start time unknown, is
    // refused as well.
    void closeSignalsOnlyTheProcessThatWasListed()
    {
        QFETCH(QString, identity);
        QFETCH(bool, signalled);

        SleepCopy sleeper;
        QVERIFY(sleeper.start());
        const QString pid = QString::number(sleeper.pid());
        QFile realStat(QStringLiteral("/proc/%1/stat").arg(pid));
        QVERIFY(realStat.open(QIODevice::ReadOnly));
        QByteArray stat = realStat.readAll();
        // The start time is the 22nd field, the 20th after the name's closing parenthesis.
        const int nameEnd = stat.lastIndexOf(')');
        // Field 3 comes first after ") ", so index 19 is field 22, the start time.
        QList<QByteArray> fields = stat.mid(nameEnd + 2).trimmed().split(' ');
        QVERIFY(fields.size() > 19);
        // One tick earlier is what a previous process with the same id would show; only the
        // "earlier" row writes it back.
        fields[19] = QByteArray::number(fields.at(19).toLongLong() - 1);
        if (identity == "earlier")
            stat = stat.left(nameEnd + 2) + fields.join(' ') + '\n';

        QTemporaryDir proc;
        QVERIFY2(proc.isValid(), qPrintable(proc.errorString()));
        QVERIFY(QDir(proc.path()).mkdir(pid));
        // cmdline and a status with the test's own uid let the handle pass mayClose, checked
        // below, so only the start time decides.
        QVERIFY(writeFile(proc.filePath(pid + "/cmdline"), sleeper.path().toUtf8() + '\0'));
        const QByteArray uid = QByteArray::number(::getuid());
        QVERIFY(writeFile(proc.filePath(pid + "/status"),
                          "Name:\t" + sleeper.name().toUtf8() + "\nUid:\t" + uid + '\t' + uid + '\t'
                              + uid + '\t' + uid + '\n'));
        if (identity != "unknown")
            QVERIFY(writeFile(proc.filePath(pid + "/stat"), stat));

        const QList<WindowHandle> processes = LinuxUtils::processList(proc.path());
        QCOMPARE(processes.size(), 1);
        QVERIFY(LinuxUtils::mayClose(processes.first()));
        QCOMPARE(LinuxUtils::close(processes.first()), signalled);
        // The copy's fate shows whether the signal went out: ended by SIGTERM within 5 s, or still
        // running after 200 ms.
        if (signalled)
            QVERIFY(sleeper.endedByTerm(5000));
        else
            QVERIFY(sleeper.isRunningAfter(200));
    }

    void closeRefusesProcessesThatAreNotTheUsersOwn_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<int>("userId");

        const int uid = static_cast<int>(::getuid());
        // Default handle: no pid and no owner.
        QTest::newRow("default handle") << -1 << -1;
        // Given to kill, pid 0 reaches the caller's whole process group.
        QTest::newRow("process id 0") << 0 << uid;
        QTest::newRow("process 1") << 1 << uid;
        QTest::newRow("the installer itself") << static_cast<int>(::getpid()) << uid;
        // A process every other rule would let go, so only its unknown owner refuses it.
        QTest::newRow("owner unknown") << StartedProcess << -1;
    }

    void closeRefusesProcessesThatAreNotTheUsersOwn()
    {
        QFETCH(int, pid);
        QFETCH(int, userId);
        SleepCopy sleeper;
        // The sentinel row gets the pid of a freshly started copy, so any SIGTERM sent would land
        // on a live process.
        const bool started = pid == StartedProcess;
        if (started) {
            QVERIFY(sleeper.start());
            pid = sleeper.pid();
        }
        WindowHandle handle;
        handle.setPid(pid);
        handle.setUserId(userId);
        QVERIFY(!LinuxUtils::mayClose(handle));
        // Were anything sent, SIGTERM would end this very test or the started process.
        QVERIFY(!LinuxUtils::close(handle));
        if (started)
            QVERIFY(!sleeper.endedByTerm(0));
    }

    // A process counts as ended once it has exited, also while its parent has not collected its
    // exit status yet; the wait ends as soon as the last one has ended, and reports those still
    // running when the time is up.
    void waitForEndReportsWhatStillRuns()
    {
        // running sleeps past the end of the test, ending for half a second.
        SleepCopy running;
        QVERIFY(running.start());
        SleepCopy ending;
        QVERIFY(ending.start({ QStringLiteral("0.5") }));
        // gone is forked, exits and is reaped at once, so its pid no longer exists.
        const pid_t gone = ::fork();
        QVERIFY(gone >= 0);
        if (gone == 0)
            ::_exit(0);
        QCOMPARE(::waitpid(gone, nullptr, 0), gone);
        // zombie exits but is left unreaped: waitid with WNOWAIT waits for the exit without
        // collecting it, and the guard reaps it when the test ends.
        const pid_t zombie = ::fork();
        QVERIFY(zombie >= 0);
        if (zombie == 0)
            ::_exit(0);
        const auto reap = qScopeGuard([zombie] { ::waitpid(zombie, nullptr, 0); });
        siginfo_t info {};
        QCOMPARE(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);

        // Within 300 ms only running is left; gone and zombie both count as ended.
        QCOMPARE(LinuxUtils::waitForEnd({ gone, zombie, running.pid() }, 300),
                 QList<int> { running.pid() });
        QElapsedTimer timer;
        timer.start();
        // ending exits after 0.5 s and zombie already counts as ended, so the wait returns long
        // before its two minutes.
        QCOMPARE(LinuxUtils::waitForEnd({ zombie, ending.pid() }, 120000), QList<int>());
        // Far less than the time allowed; a loaded machine only adds seconds.
        QVERIFY2(timer.elapsed() < 60000, QByteArray::number(timer.elapsed()).constData());
        // An empty list yields an empty result.
        QCOMPARE(LinuxUtils::waitForEnd({}, 120000), QList<int>());
    }

    // The trust step runs "dbus-launch" from the search path; a stand-in records what it got.
    void markTrustedAsksGioThroughDbusLaunch_data()
    {
        QTest::addColumn<QByteArray>("afterRecording");
        QTest::addColumn<bool>("endedByTimeLimit");

        // The exit code 3 is not checked; the recorded arguments are.
        QTest::newRow("helper that ends") << QByteArray("exit 3\n") << false;
        // exec keeps the pid written to record.pid, so the hanging sleep can be looked for
        // afterwards.
        QTest::newRow("helper that hangs is ended after two seconds")
            << QByteArray("exec sleep 120\n") << true;
    }

    void markTrustedAsksGioThroughDbusLaunch()
    {
        QFETCH(QByteArray, afterRecording);
        QFETCH(bool, endedByTimeLimit);

        QTemporaryDir bin;
        QVERIFY2(bin.isValid(), qPrintable(bin.errorString()));
        const QString record = bin.filePath(QStringLiteral("record"));
        const QString standIn = bin.filePath(QStringLiteral("dbus-launch"));
        // The helper writes its pid to record.pid and each argument on its own line to record,
        // then runs the row's tail.
        QVERIFY(writeFile(standIn,
                          "#!/bin/sh\necho $$ > '" + record.toUtf8() + ".pid'\n"
                              + "printf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n"
                              + afterRecording));
        QVERIFY(QFile::setPermissions(standIn, QFile::permissions(standIn) | QFile::ExeOwner));
        const QByteArray oldPath = qgetenv("PATH");
        // Prepending bin makes markTrusted find this helper first; PATH is restored right after
        // the call.
        qputenv("PATH", bin.path().toUtf8() + ':' + oldPath);

        // A shell would split or expand the blanks, the single quote and the "$" in this path, so
        // recording it whole shows that each argument arrives as given.
        const QString entry = QStringLiteral("/home/a b/it's $x.desktop");
        QElapsedTimer timer;
        timer.start();
        LinuxUtils::markTrusted(entry);
        const qint64 elapsed = timer.elapsed();
        qputenv("PATH", oldPath);

        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // The helper received "gio set <entry> metadata::trusted true", one argument per line.
        QCOMPARE(QString::fromUtf8(recorded.readAll()),
                 QStringLiteral("gio\nset\n") + entry
                     + QStringLiteral("\nmetadata::trusted\ntrue\n"));
        // Far less than the hanging helper would take; a loaded machine only adds seconds.
        QVERIFY2(elapsed < 60000, QByteArray::number(elapsed).constData());
        if (endedByTimeLimit) {
            // At least 1.9 s shows that the two-second limit was waited out.
            QVERIFY2(elapsed >= 1900, QByteArray::number(elapsed).constData());
            QFile pidFile(record + QLatin1String(".pid"));
            QVERIFY(pidFile.open(QIODevice::ReadOnly));
            const QString pid = QString::fromLatin1(pidFile.readAll().trimmed());
            // Even a zombie keeps its /proc entry, so an absent folder shows that the hung helper
            // was ended and reaped.
            QVERIFY2(!QFileInfo::exists(QLatin1String("/proc/") + pid), qPrintable(pid));
        }
    }

    void systemInfoSourceCanBeReplaced()
    {
        // The source is a function returning Model::SystemInfo; a name of "Ubuntu" is enough for
        // isUbuntu.
        LinuxUtils::setSystemInfoSource([] {
            Model::SystemInfo info;
            info.setName(QStringLiteral("Ubuntu"));
            return info;
        });
        QVERIFY(LinuxUtils::systemInfo().isUbuntu());
        // nullptr brings back the default source, whose name matches Platform::Utils::systemInfo.
        LinuxUtils::setSystemInfoSource(nullptr);
        QCOMPARE(LinuxUtils::systemInfo().name(), Platform::Utils::systemInfo().name());
    }

    void closeRefusesAnotherUsersProcess()
    {
        if (::getuid() != 0)
            QSKIP("starting a process as another user needs root");
        // Another user must be able to enter the copy's folder, which the test's own temporary
        // folder does not allow.
        SleepCopy sleeper(TestIsolation::startTempPath() + QStringLiteral("/sleepcopy-XXXXXX"));
        // setpriv runs what follows as user and group 65534 with no extra groups.
        const QStringList asNobody
            = { QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups") };
        // First checks that user 65534 can execute the copy; otherwise the test cannot start it
        // and is skipped.
        if (QProcess::execute(asNobody.first(),
                              asNobody.mid(1) + QStringList { "test", "-x", sleeper.path() })
            != 0)
            QSKIP("the temporary folder this run was started in is out of nobody's reach");
        QVERIFY(sleeper.start({ QStringLiteral("60") }, asNobody));
        WindowHandle handle;
        // The pid first shows setpriv, and the copy's name appears only once setpriv has replaced
        // itself with the copy, hence the polling.
        QTRY_COMPARE((handle = findPid(LinuxUtils::processList(), sleeper.pid())).name(),
                     sleeper.name());
        QCOMPARE(handle.userId(), 65534);
        // A process of another user is refused by mayClose and close alike, and it is still
        // running 300 ms later.
        QVERIFY(!LinuxUtils::mayClose(handle));
        QVERIFY(!LinuxUtils::close(handle));
        QVERIFY(!sleeper.waitForEnd(300));
    }
};

// The test class is declared in this file with Q_OBJECT, so its moc output is included after the
// main macro.
INSTALLER_TEST_GUILESS_MAIN(TestLinuxUtils)
#include "tst_linuxutils.moc"
