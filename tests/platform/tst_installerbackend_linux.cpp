#include "engine/coremanager.h"
#include "engine/logmanager.h"
#include "markerscript.h"
#include "model/action.h"
#include "model/instructions.h"
#include "model/shortcut.h"
#include "model/systeminfo.h"
#include "platform/installerbackend.h"
#include "platform/linuxutils.h"
#include "sleepcopy.h"
#include "support/testfiles.h"
#include "support/testisolation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <unistd.h>

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;

// Wraps the given object under the "patterns" key with empty instructions; both auto-close rules
// (name/exe) and uninstall rules (path/uninstall) are built this way, with only the type telling
// them apart.
Model::Action rule(const QJsonObject &patterns, Model::Action::Type type)
{
    return Model::Action(Model::Instructions(), QJsonObject { { "patterns", patterns } }, type);
}

// Builds a shortcut model from its four JSON fields; without an icon argument an empty string is
// stored as the icon.
Model::Shortcut shortcut(const QString &name, const QString &folder, const QString &target,
                         const QString &icon = QString())
{
    return Model::Shortcut(
        Model::Instructions(),
        QJsonObject {
            { "name", name }, { "folder", folder }, { "target", target }, { "icon", icon } });
}

// Whether a process of that name still runs; a zombie waiting for its parent does not count.
bool isAlive(const QString &name)
{
    const QList<WindowHandle> processes = LinuxUtils::processList();
    for (const WindowHandle &process : processes) {
        if (process.name() != name)
            continue;
        // A process that ended and was reaped since the listing has no status left to read.
        const QString status = readFile(QStringLiteral("/proc/%1/status").arg(process.pid()));
        // The newline before "State:" ties the check to the status field's own line, so a process
        // name holding that text cannot hide a live process.
        if (!status.isEmpty() && !status.contains(QLatin1String("\nState:\tZ")))
            return true;
    }
    return false;
}

// Handed to LinuxUtils::setSystemInfoSource only while shortcutIsMarkedTrustedOnUbuntu runs; with
// this name the test expects createShortcut to add the trust step.
Model::SystemInfo ubuntu()
{
    Model::SystemInfo info;
    info.setName(QStringLiteral("Ubuntu"));
    info.setVersionString(QStringLiteral("24.04"));
    return info;
}

// The source for the whole run from initTestCase on, so shortcut tests expect no trust call unless
// they switch to ubuntu.
Model::SystemInfo debian()
{
    Model::SystemInfo info;
    info.setName(QStringLiteral("Debian GNU/Linux"));
    info.setVersionString(QStringLiteral("12"));
    return info;
}

// Records each start of a stand-in program as one line of its arguments joined by "|".
QByteArray recordingScript(const QString &record)
{
    // IFS='|' makes "$*" join the arguments with "|", so `dbus-launch gio set F metadata::trusted
    // true` appends "gio|set|F|metadata::trusted|true"; ">>" keeps earlier starts, one line each.
    return "#!/bin/sh\nIFS='|'\nprintf '%s\\n' \"$*\" >> '" + record.toUtf8() + "'\n";
}

using PlatformTest::markerScript;

} // namespace

// Slots run in declaration order against one shared backend, so log snapshots are taken before
// each call rather than assuming an empty log.
class TestInstallerBackendLinux : public QObject
{
    Q_OBJECT

private:
    // The backend is given core.get(), so the core must outlive it; cleanupTestCase resets the
    // backend first.
    std::unique_ptr<CoreManager> core;
    // Built once with no parent in initTestCase; backend() dereferences it without a check, so it
    // is usable only after that point.
    std::unique_ptr<InstallerBackend> backendObject;
    QTemporaryDir standIns;
    QString trustRecord;
    // The folder of fake old installations under home; it is also made the working folder, so
    // relative paths in rules would resolve here.
    QString oldUninstallers;
    // Each recorder uninstaller appends one line here; init removes it before every row.
    QString uninstallRecord;

    InstallerBackend &backend() { return *backendObject; }

    // The log keeps lines from earlier tests too, so callers take a copy before acting and compare
    // whole lists afterwards.
    QStringList closingLines() const
    {
        QStringList texts;
        const QList<LogLine> lines = core->logs()->lines();
        for (const LogLine &line : lines) {
            if (line.text().startsWith(QLatin1String("Closing window")))
                texts << line.text();
        }
        return texts;
    }

    QStringList trustCalls() const
    {
        return readFile(trustRecord).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standIns.isValid(), qPrintable(standIns.errorString()));
        // Install mode; the same core and its log serve every slot.
        core = std::make_unique<CoreManager>(Installer::Install);
        backendObject = std::make_unique<InstallerBackend>(nullptr, core.get());
        // Stand-ins for the desktop's helpers, found first on the search path: dbus-launch
        // records the trust step, xdg-open the folder a launcher opens.
        trustRecord = standIns.filePath(QStringLiteral("trust-record"));
        QVERIFY(writeFile(standIns.filePath(QStringLiteral("dbus-launch")),
                          recordingScript(trustRecord), true));
        QVERIFY(writeFile(standIns.filePath(QStringLiteral("xdg-open")), markerScript, true));
        qputenv("PATH", standIns.path().toUtf8() + ':' + qgetenv("PATH"));
        LinuxUtils::setSystemInfoSource(debian);

        // Old installations in the (temporary) home folder.
        const QDir home(QDir::homePath());
        oldUninstallers = home.filePath(QStringLiteral(".local/share/OldApp"));
        uninstallRecord = home.filePath(QStringLiteral("uninstall-record"));
        // Reading one line first means the script blocks until the backend's input reaches its
        // end; it then appends pwd, $0, $# and the arguments joined by "|". Run in App1 as
        // "./uninstall.sh --silent --all" it appends
        // "<folder>/App1|<folder>/App1/uninstall.sh|2|--silent|--all", which the test trims to the
        // row's text.
        const QByteArray recorder = "#!/bin/sh\nread answer\nIFS='|'\n"
                                    "printf '%s|%s|%s|%s\\n' \"$(pwd)\" \"$0\" \"$#\" \"$*\" >> '"
            + uninstallRecord.toUtf8() + "'\n";
        QDir dir(oldUninstallers);
        // App2 is made before App1 so the name-order row checks sorting rather than creation
        // order; the other folders feed the failure rows.
        for (const char *name : { "App2", "App1", "Other", "Failing1", "Linked1", "Noexec1" })
            QVERIFY(dir.mkpath(QString::fromLatin1(name)));
        // Only these three get a working recorder; Failing1, Noexec1 and Linked1 get special
        // scripts below, and Zzz, Gone and Slow are left absent.
        for (const char *name : { "App1", "App2", "Other" })
            QVERIFY(writeFile(dir.filePath(QString::fromLatin1(name) + "/uninstall.sh"), recorder,
                              true));
        // Sits in the base folder, outside every sub-folder, as the target of the absolute, ".."
        // and link rows.
        QVERIFY(writeFile(dir.filePath("escape.sh"), recorder, true));
        // Records its run and then exits with 7, for the row expecting a failing uninstaller to
        // still count as run.
        QVERIFY(writeFile(dir.filePath("Failing1/uninstall.sh"), recorder + "exit 7\n", true));
        // Written without the execute flag, so starting it must fail.
        QVERIFY(writeFile(dir.filePath("Noexec1/uninstall.sh"), recorder));
        // A link inside a matching sub-folder that leads to escape.sh outside it.
        QVERIFY(QFile::link(dir.filePath("escape.sh"), dir.filePath("Linked1/uninstall.sh")));
        // A sub-folder that is itself a link to App1, for the row expecting linked sub-folders to
        // be refused.
        QVERIFY(QFile::link(dir.filePath("App1"), dir.filePath("LinkedDir")));
        // A relative folder would be looked for here.
        QVERIFY(QDir::setCurrent(oldUninstallers));
    }

    void cleanupTestCase()
    {
        // Resetting to nullptr puts back whatever source LinuxUtils uses by default; the backend
        // goes before the core it points to.
        LinuxUtils::setSystemInfoSource(nullptr);
        backendObject.reset();
        core.reset();
    }

    void init()
    {
        // QFile::remove on a missing file just returns false, so the first run needs no check.
        QFile::remove(trustRecord);
        QFile::remove(uninstallRecord);
    }

    // Each row says which of two same-named copies, one in the product folder and one outside, a
    // rule with these patterns should end.
    void closeSignalsMatchingPrograms_data()
    {
        QTest::addColumn<QString>("namePattern");
        QTest::addColumn<QString>("exePattern");
        QTest::addColumn<bool>("closesProduct");
        QTest::addColumn<bool>("closesOther");

        // {N}: the copies' unique name; {OTHER}: the folder of the copy outside the product.
        QTest::newRow("name and exe wildcards, ignoring case")
            << "*{N}*"
            << "*/MARROWGLEAM/*" << true << false;
        // No wildcard: the text only has to appear somewhere, case aside; " 60" is the copy's
        // argument, so the match runs over the command line as the log shows it (path plus
        // arguments).
        QTest::newRow("exe text contained, ignoring case")
            << ""
            << "/marrowgleam/2.1.0/{N} 60" << true << false;
        // With a wildcard the pattern must match from the start, so only the copy under {OTHER}
        // fits and the product copy does not.
        QTest::newRow("exe wildcard anchored at the start") << ""
                                                            << "{OTHER}/*" << false << true;
        // Both copies share the name, so a name-only rule ends both.
        QTest::newRow("name alone") << "{N}"
                                    << "" << true << true;
        // When both patterns are given, both must match; the exe text fits neither copy, so
        // nothing ends.
        QTest::newRow("name matches, exe does not") << "{N}"
                                                    << "/nowhere/" << false << false;
        // A bare "*" must not act as a catch-all that ends every process.
        QTest::newRow("a lone star matches no name") << "*"
                                                     << "" << false << false;
        QTest::newRow("no patterns close nothing") << ""
                                                   << "" << false << false;
    }

    void closeSignalsMatchingPrograms()
    {
        QFETCH(QString, namePattern);
        QFETCH(QString, exePattern);
        QFETCH(bool, closesProduct);
        QFETCH(bool, closesOther);

        QTemporaryDir root;
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        const QString productFolder = root.filePath(QStringLiteral("Marrowgleam/2.1.0"));
        const QString otherFolder = root.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(productFolder) && QDir().mkpath(otherFolder));
        // One name for both copies leaves the folder as the only difference between them.
        const QString name = SleepCopy::uniqueName();
        SleepCopy product(productFolder, name);
        SleepCopy other(otherFolder, name);
        QVERIFY(product.start() && other.start());

        // The name is upper-cased so each row also checks that matching ignores case.
        const auto expand = [&](QString pattern) {
            return pattern.replace(QLatin1String("{N}"), name.toUpper())
                .replace(QLatin1String("{OTHER}"), otherFolder);
        };
        QJsonObject patterns;
        if (!namePattern.isEmpty())
            patterns.insert(QStringLiteral("Name"), expand(namePattern));
        if (!exePattern.isEmpty())
            patterns.insert(QStringLiteral("exe"), expand(exePattern));

        const QStringList logBefore = closingLines();
        const bool result = backend().close(rule(patterns, Model::Action::AutoCloseRule));
        // close reports true once any program matched, whichever of the two it was.
        QCOMPARE(result, closesProduct || closesOther);
        QStringList expectedLog = logBefore;
        for (const SleepCopy *copy : { &product, &other }) {
            if (copy == &product ? closesProduct : closesOther) {
                // Product first, then the other, matching the order the backend is expected to log
                // them; for example "Closing window '<name>' @'<root>/Marrowgleam/2.1.0/<name> 60'
                // with PID <pid>".
                expectedLog << QStringLiteral("Closing window '%1' @'%2 60' with PID %3")
                                   .arg(name, copy->path())
                                   .arg(copy->pid());
            }
        }
        // QTRY retries for a while, since the log line may land after close returns.
        QTRY_COMPARE(closingLines(), expectedLog);
        if (closesProduct)
            QVERIFY(product.endedByTerm(5000));
        if (closesOther)
            QVERIFY(other.endedByTerm(5000));
        // When the other copy was ended, waiting for it already gave any stray signal time to
        // arrive; otherwise a 200 ms wait does so before the check.
        if (!closesProduct)
            QVERIFY(product.isRunningAfter(closesOther ? 0 : 200));
        if (!closesOther)
            QVERIFY(other.isRunningAfter(0));
    }

    void closeLeavesTheInstallerAlone()
    {
        // Finds this test process in the same listing close uses, so the rule below carries
        // exactly the name the backend will see.
        const WindowHandle self = [] {
            const QList<WindowHandle> processes = LinuxUtils::processList();
            for (const WindowHandle &process : processes) {
                if (process.pid() == static_cast<int>(::getpid()))
                    return process;
            }
            return WindowHandle();
        }();
        // An empty name would mean this process was not listed, and the rule below would then
        // prove nothing.
        QVERIFY(!self.name().isEmpty());
        // Matches this very test by name and by its own executable; were SIGTERM sent, the run
        // would end here.
        const QStringList logBefore = closingLines();
        const bool result = backend().close(
            rule({ { "name", self.name() }, { "exe", QCoreApplication::applicationFilePath() } },
                 Model::Action::AutoCloseRule));
        // The installer's own process is skipped before matching, so nothing counts as matched and
        // close returns false.
        QVERIFY(!result);
        // Gives a late log line time to appear before the log is compared.
        QTest::qWait(50);
        QCOMPARE(closingLines(), logBefore);
    }

    // The installer started from a shell whose command line holds the product's folder: a rule
    // written for the product matches that line too, yet the shell (like anything else the
    // installer descends from) is left alone, while the product's own program is still ended.
    void closeLeavesTheInstallersParentChainAlone()
    {
        // This run's own home, so that no program of anyone else on the machine can match.
        const QString productFolder
            = QDir::homePath() + QStringLiteral("/.local/share/Marrowgleam");
        // The product copy runs from <home>/.local/share/Marrowgleam/2.1.0, below the folder the
        // rule names.
        QVERIFY(QDir().mkpath(productFolder + QStringLiteral("/2.1.0")));
        SleepCopy product(productFolder + QStringLiteral("/2.1.0"), SleepCopy::uniqueName());
        QVERIFY(product.start());

        // The trailing slash limits matches to things inside the product folder.
        const QString pattern = productFolder + QLatin1Char('/');
        // INSTALLER_CLOSE_PROBE can point at another probe; otherwise the closeprobe program next
        // to this test binary is used.
        const QString probe = qEnvironmentVariable(
            "INSTALLER_CLOSE_PROBE", QCoreApplication::applicationDirPath() + "/closeprobe");
        QProcess shell;
        // Forwards the probe's error output to this test's output while standard output stays
        // readable for the comparison below.
        shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The shell waits for the probe and then speaks; $0 carries the product's folder.
        shell.start(QStringLiteral("/bin/sh"),
                    { "-c", "\"$@\"; echo shell-alive", pattern + "installer.run", probe, QString(),
                      pattern });
        // The -c script runs "$@" (the probe with an empty argument and the product folder) and
        // then echoes; $0 is set to a path in the product folder, so the shell's own command line
        // matches the rule.
        QVERIFY(shell.waitForFinished(30000));
        const QByteArray output = shell.readAllStandardOutput();
        // The probe's report comes first, then the echo; the echo proves the shell, an ancestor of
        // the probe, was not ended.
        QCOMPARE(output, QByteArray("closed 1\nshell-alive\n"));
        QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
        QCOMPARE(shell.exitCode(), 0);
        // The product's program, which is not in the probe's chain of parents, still receives
        // SIGTERM.
        QVERIFY(product.endedByTerm(5000));
    }

    // A removal asks the programs of the removed version to end, whatever path they were started
    // by, and no others: a program is of the version when its executable lies in the version's
    // folder, or when it is an interpreter running a script that does. Files named on a command
    // line do not count. {P} is the program's path, {N} its file name; {R} and {O} are the
    // removed version's folder and another version's whose name begins with it, {X} a folder
    // outside the base folder, {B} the base folder.
    void closeForRemovalAsksOnlyTheVersionsPrograms_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("workingFolder");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("asked");

        // Launched as ./name from its folder: the script path resolves against the working folder
        // into {R}, so it belongs to the version.
        QTest::newRow("script started by a relative path from its folder")
            << "sh"
            << "{R}"
            << "{R}" << QStringList { "./{N}" } << true;
        // 1.0.10 begins with the text 1.0.1, so a plain prefix test would wrongly claim this
        // script; the README argument must not count either.
        QTest::newRow("script of another version given a file of the removed one")
            << "sh"
            << "{O}"
            << "{X}" << QStringList { "{P}", "{R}/README.txt" } << false;
        QTest::newRow("program of another version given a file of the removed one")
            << "binary"
            << "{O}"
            << "{R}" << QStringList { "{P}", "-f", "{R}/README.txt" } << false;
        QTest::newRow("program of the version given a file of another")
            << "binary"
            << "{R}"
            << "{X}" << QStringList { "{P}", "-f", "{O}/README.txt" } << true;
        QTest::newRow("program outside given a file of the version")
            << "binary"
            << "{X}"
            << "{R}" << QStringList { "{P}", "-f", "{R}/README.txt" } << false;
        // A shell called by name: its script argument 1.0.1/{N} resolves against the working
        // folder {B}, landing in {R}.
        QTest::newRow("shell called by name with a relative script path")
            << "sh"
            << "{R}"
            << "{B}" << QStringList { "sh", "1.0.1/{N}" } << true;
        // Options and their values (-u, -W ignore) come before the script; only the absolute
        // script path counts.
        QTest::newRow("python called by name with options and an absolute script path")
            << "python"
            << "{R}"
            << "{X}" << QStringList { "python3", "-u", "-W", "ignore", "{P}" } << true;
        // The working folder is {R}, but ../1.0.10/{N} resolves into {O}, so the script is not the
        // version's.
        QTest::newRow("python running a script of another version from the version's folder")
            << "python"
            << "{O}"
            << "{R}" << QStringList { "python3", "../1.0.10/{N}" } << false;
        // The value of -I names a folder of the version, yet the script itself lies outside, so
        // nothing is asked.
        QTest::newRow("perl running a script outside with the version's library folder")
            << "perl"
            << "{X}"
            << "{X}" << QStringList { "perl", "-I", "{R}/lib", "{P}" } << false;
    }

    void closeForRemovalAsksOnlyTheVersionsPrograms()
    {
        QFETCH(QString, kind);
        QFETCH(QString, home);
        QFETCH(QString, workingFolder);
        QFETCH(QStringList, command);
        QFETCH(bool, asked);

        QTemporaryDir root;
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        const QString base = root.filePath(QStringLiteral("Marrowgleam"));
        // {O} shares {R}'s text as a prefix; {X} is a sibling of the base folder, outside it.
        const QHash<QString, QString> folders {
            { "{B}", base },
            { "{R}", base + "/1.0.1" },
            { "{O}", base + "/1.0.10" },
            { "{X}", root.filePath(QStringLiteral("elsewhere")) },
        };
        // Each folder gets a lib sub-folder and a README, so every path a command line names
        // exists.
        for (const QString &folder : folders) {
            QVERIFY(QDir().mkpath(folder + "/lib"));
            QVERIFY(writeFile(folder + "/README.txt", "readme\n"));
        }
        const QString marker = root.filePath(QStringLiteral("started"));
        // Scripts carry an extension matching their interpreter; the binary keeps the bare unique
        // name.
        const QString name
            = SleepCopy::uniqueName() + (kind == "binary" ? QString() : QLatin1Char('.') + kind);
        const QString program = folders.value(home) + QLatin1Char('/') + name;
        if (kind == "binary") {
            // Follows the file it is given, as an editor or viewer would keep it open.
            QVERIFY(QFile::copy(QStringLiteral("/usr/bin/tail"), program));
            QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
        } else {
            // Each says it has started, then waits for input that never comes.
            const QHash<QString, QByteArray> scripts {
                { "sh", "#!/bin/sh\n: > \"$MARKER\"\nread never\n" },
                { "python",
                  "#!/usr/bin/python3\nimport os, sys\nopen(os.environ['MARKER'], 'w').close()\n"
                  "sys.stdin.read()\n" },
                { "perl",
                  "#!/usr/bin/perl\nopen(my $f, '>', $ENV{MARKER}); close($f); <STDIN>;\n" },
            };
            QVERIFY(writeFile(program, scripts.value(kind), true));
        }

        const auto expand = [&](QString text) {
            text.replace(QLatin1String("{P}"), program).replace(QLatin1String("{N}"), name);
            for (auto it = folders.cbegin(); it != folders.cend(); ++it)
                text.replace(it.key(), it.value());
            return text;
        };
        QStringList arguments;
        for (const QString &argument : command)
            arguments << expand(argument);
        // Started the way a launcher starts it: from a shell that changes into the working
        // folder and runs the command in its own place.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MARKER"), marker);
        process.setProcessEnvironment(environment);
        // $0 is "launcher", $1 the working folder; after shift, exec replaces the shell, so the
        // started process id becomes the program's own pid that close should report.
        process.start(QStringLiteral("/bin/sh"),
                      QStringList { "-c", "cd \"$1\" && shift && exec \"$@\"", "launcher",
                                    expand(workingFolder) }
                          + arguments);
        QVERIFY2(process.waitForStarted(5000), qPrintable(process.errorString()));
        // Kills and reaps the process however the test ends, so no copy outlives its row.
        const auto stop = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished(5000);
        });
        // Read now: once the process has ended, QProcess no longer tells its id.
        const qint64 pid = process.processId();
        const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
        // Waits until /proc shows the copied binary as the executable, meaning exec has happened;
        // the canonical form is compared because the temporary path may pass through links.
        if (kind == "binary")
            QTRY_COMPARE_WITH_TIMEOUT(QFile::symLinkTarget(exe),
                                      QFileInfo(program).canonicalFilePath(), 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);

        const QStringList logBefore = closingLines();
        InstallerBackend::ClosedPrograms signalled;
        // The rule's exe text is just the unique name, so it fits every row; the third argument,
        // the removed version's folder, alone decides whether the program is asked to end.
        const bool matched
            = backend().close(rule({ { "exe", name } }, Model::Action::AutoCloseRule), &signalled,
                              folders.value("{R}"));
        QCOMPARE(matched, asked);
        QCOMPARE(int(signalled.size()), asked ? 1 : 0);
        QTRY_COMPARE(closingLines().size(), logBefore.size() + (asked ? 1 : 0));
        if (asked) {
            QCOMPARE(qint64(signalled.front().pid), pid);
            QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
            // A process ended by SIGTERM reports CrashExit, with the signal number as its exit
            // code.
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            QCOMPARE(process.exitCode(), SIGTERM);
        } else {
            // Checked right after close with no wait; the scope guard then kills it.
            QCOMPARE(process.state(), QProcess::Running);
        }
    }

    void uninstallRunsOldUninstallers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("uninstall");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("runs");

        // "~" stands for the home folder, so this points at the folder set up in initTestCase.
        const QString base = QStringLiteral("~/.local/share/OldApp/");
        // Sub-folders run in name order, and runs of blanks split into separate arguments; the
        // record shows $# as 2.
        QTest::newRow("matching sub-folders in name order, blanks collapsed")
            << base + "App*"
            << "./uninstall.sh   --silent  --all" << true
            << QStringList { "App1|App1/uninstall.sh|2|--silent|--all",
                             "App2|App2/uninstall.sh|2|--silent|--all" };
        // "oth*" reaches "Other" only if folder matching ignores case.
        QTest::newRow("wildcard ignores case")
            << base + "oth*"
            << "./uninstall.sh" << true << QStringList { "Other|Other/uninstall.sh|0|" };
        // Failing1 exits with 7, yet the expected result is still true.
        QTest::newRow("a failing uninstaller still ran")
            << base + "Failing*"
            << "./uninstall.sh" << true << QStringList { "Failing1|Failing1/uninstall.sh|0|" };
        QTest::newRow("no matching sub-folder") << base + "Zzz*"
                                                << "./uninstall.sh" << false << QStringList();
        QTest::newRow("missing folder") << "~/.local/share/Gone/App*"
                                        << "./uninstall.sh" << false << QStringList();
        QTest::newRow("empty path") << ""
                                    << "./uninstall.sh" << false << QStringList();
        // A path without any slash is refused outright.
        QTest::newRow("path without a slash") << "App*"
                                              << "./uninstall.sh" << false << QStringList();
        // Refused although the working folder holds App1 and App2.
        QTest::newRow("relative folder") << "./App*"
                                         << "./uninstall.sh" << false << QStringList();
        // "/App*" names the root folder, where nothing matches, not the working folder.
        QTest::newRow("leading slash means the root folder, not the working folder")
            << "/App*"
            << "./uninstall.sh" << false << QStringList();
        QTest::newRow("empty uninstall text") << base + "App*"
                                              << "" << false << QStringList();
        QTest::newRow("only blanks") << base + "App*"
                                     << "   " << false << QStringList();
        // The uninstall program must be written as "./" followed by a name inside the matched
        // sub-folder.
        QTest::newRow("program without ./") << base + "App*"
                                            << "uninstall.sh" << false << QStringList();
        QTest::newRow("absolute program")
            << base + "App*" << QDir(oldUninstallers).filePath("escape.sh") << false
            << QStringList();
        QTest::newRow("program leaving its folder with ..")
            << base + "App*"
            << "./../escape.sh" << false << QStringList();
        // The file is a link leading to escape.sh outside its folder, so it is refused.
        QTest::newRow("program linked out of its folder")
            << base + "Linked1"
            << "./uninstall.sh" << false << QStringList();
        // LinkedDir is a link to App1; the row expects linked sub-folders to be refused, with no
        // runs recorded.
        QTest::newRow("sub-folder linked to another folder")
            << base + "LinkedDir"
            << "./uninstall.sh" << false << QStringList();
        // The file lacks the execute bit; no run is recorded and the result is false.
        QTest::newRow("program that cannot start") << base + "Noexec*"
                                                   << "./uninstall.sh" << false << QStringList();
    }

    void uninstallRunsOldUninstallers()
    {
        QFETCH(QString, path);
        QFETCH(QString, uninstall);
        QFETCH(bool, expected);
        QFETCH(QStringList, runs);

        // Each uninstaller reads an answer first: with its input at an end it goes on at once,
        // far from the time limit; a loaded machine only adds seconds.
        QElapsedTimer timer;
        timer.start();
        // The limit is 60; the elapsed-time check below shows no row waits for it to expire.
        const bool result = backend().uninstallAndWait(
            rule({ { "path", path }, { "uninstall", uninstall } }, Model::Action::UninstallRule),
            60);
        QCOMPARE(result, expected);
        QVERIFY2(timer.elapsed() < 30000, QByteArray::number(timer.elapsed()).constData());

        QStringList recorded = readFile(uninstallRecord).split('\n', Qt::SkipEmptyParts);
        const QString prefix = oldUninstallers + QLatin1Char('/');
        // Removes the old-installations prefix so rows read as relative paths, for example
        // "App1|App1/uninstall.sh|2|--silent|--all".
        for (QString &line : recorded)
            line.replace(prefix, QString());
        QCOMPARE(recorded, runs);
    }

    void uninstallerPastItsTimeIsEndedWithItsChildren()
    {
        const QString folder = QDir(oldUninstallers).filePath(QStringLiteral("Slow1"));
        QVERIFY(QDir().mkpath(folder));
        const QString name = SleepCopy::uniqueName();
        SleepCopy child(folder, name);
        // The script starts one copy in the background with 61 and waits on another with 60, so
        // the run lasts about a minute unless ended.
        QVERIFY(writeFile(folder + QLatin1String("/uninstall.sh"),
                          "#!/bin/sh\n'" + child.path().toUtf8() + "' 61 &\n'"
                              + child.path().toUtf8() + "' 60\n",
                          true));

        QElapsedTimer timer;
        timer.start();
        const bool result = backend().uninstallAndWait(
            rule({ { "path", "~/.local/share/OldApp/Slow*" }, { "uninstall", "./uninstall.sh" } },
                 Model::Action::UninstallRule),
            1);
        // Past the limit of 1 the uninstall counts as failed.
        QVERIFY(!result);
        // Ended at its limit, far from the minute its children would run.
        QVERIFY2(timer.elapsed() < 30000, QByteArray::number(timer.elapsed()).constData());
        // Both children share one name, so this waits until neither is left running outside zombie
        // state.
        QTRY_VERIFY_WITH_TIMEOUT(!isAlive(name), 30000);
        // Puts the old-installations folder back as initTestCase made it.
        QVERIFY(QDir(folder).removeRecursively());
    }

    void shortcutLaunchesItsTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("targetFolder");
        QTest::addColumn<bool>("folderTarget");

        // Space, $, backslash, %, quote and ~ all need escaping or quoting inside a desktop
        // entry's Exec value.
        const QString awkward = QStringLiteral("a b$c\\d%e'f~g");
        QTest::newRow("program") << "Marrowgleam"
                                 << "plain" << false;
        QTest::newRow("folder") << "Documents"
                                << "plain" << true;
        QTest::newRow("program in an awkward path") << "Marrowgleam" << awkward << false;
        QTest::newRow("awkward folder") << "Documents" << awkward << true;
        // "=" and "%" have special meanings in desktop entries; % introduces field codes in Exec.
        QTest::newRow("program in a path with \"=\" and \"%\"") << "Marrowgleam"
                                                                << "run x=1 at 50%" << false;
        // A line break and tab in the name must not add Exec or Hidden keys; the test checks that
        // only one Exec line appears.
        QTest::newRow("name with a line break") << "Evil\nExec=rm -rf ~\tHidden=true"
                                                << "plain" << false;
    }

    void shortcutLaunchesItsTarget()
    {
        QFETCH(QString, name);
        QFETCH(QString, targetFolder);
        QFETCH(bool, folderTarget);

        QTemporaryDir root;
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        QDir dir(root.path());
        QVERIFY(dir.mkpath(targetFolder) && dir.mkpath(QStringLiteral("Desktop")));
        const QString folder = dir.filePath(targetFolder);
        const QString program = folder + QLatin1String("/run.sh");
        QVERIFY(writeFile(program, markerScript, true));
        // The entry points at either the folder itself or the script inside it.
        const QString target = folderTarget ? folder : program;
        const QString icon = folder + QLatin1String("/icon.png");
        const QString desktop = dir.filePath(QStringLiteral("Desktop"));

        QVERIFY(backend().createShortcut(shortcut(name, desktop, target, icon), true));
        const QString entryPath = desktop + QLatin1Char('/') + name + QLatin1String(".desktop");
        const QString text = readFile(entryPath);
        // Exactly one Exec line, whatever the name holds.
        QCOMPARE(text.count(QLatin1String("\nExec=")), 1);
        // Only plain paths are checked word for word, since awkward ones come out quoted; for
        // example "\nExec=xdg-open <folder> %u\n" for a folder target.
        if (targetFolder == QLatin1String("plain")) {
            QVERIFY2(text.contains(QLatin1String("\nExec=")
                                   + (folderTarget ? QLatin1String("xdg-open ") : QString())
                                   + target + QLatin1String(" %u\n")),
                     qPrintable(text));
        }

        const QFile::Permissions others = QFile::ExeGroup | QFile::ExeOther;
        const QFile::Permissions permissions = QFile::permissions(entryPath);
        QVERIFY(permissions & QFile::ExeOwner);
        // The owner may always execute the entry; group and others get execute only for folder
        // targets, as the test expects.
        QCOMPARE(bool(permissions & others), folderTarget);
        // Not Ubuntu: no trust step.
        QVERIFY(trustCalls().isEmpty());

        // desktop-file-validate must exit with 0 and print nothing at all.
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), { entryPath });
        QVERIFY(validate.waitForFinished(10000));
        const QByteArray complaints
            = validate.readAllStandardOutput() + validate.readAllStandardError();
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());

        const QString marker = dir.filePath(QStringLiteral("marker"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MARKER"), marker);
        QProcess launch;
        launch.setProcessEnvironment(env);
        launch.start(QStringLiteral("gio"), { QStringLiteral("launch"), entryPath });
        QVERIFY(launch.waitForFinished(10000));
        QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        const QStringList lines = readFile(marker).split(QLatin1Char('\n'));
        // A folder is opened by xdg-open with one argument, the folder; a program is run directly
        // with no arguments.
        if (folderTarget)
            QCOMPARE(lines.mid(1, 3), QStringList({ "1", target, "" }));
        else
            QCOMPARE(lines.mid(0, 3), QStringList({ program, "0", "" }));

        QVERIFY(backend().removeShortcut(shortcut(name, desktop, target, icon)));
        QVERIFY(!QFileInfo::exists(entryPath));
        // A second removal fails because the entry is already gone.
        QVERIFY(!backend().removeShortcut(shortcut(name, desktop, target, icon)));
    }

    void shortcutIsMarkedTrustedOnUbuntu()
    {
        QTemporaryDir desktop;
        QVERIFY2(desktop.isValid(), qPrintable(desktop.errorString()));
        // Switched to Ubuntu only for the three calls below; restored before any check can fail
        // and end the slot early.
        LinuxUtils::setSystemInfoSource(ubuntu);
        const bool created = backend().createShortcut(
            shortcut("Marrowgleam", desktop.path(), "/opt/app/run.sh"), true);
        // A folder that cannot take the entry: nothing follows.
        const bool createdInFile = backend().createShortcut(
            shortcut("Marrowgleam", trustRecord + QLatin1String(".file/x"), "/opt/app/run.sh"),
            true);
        // Now a regular file stands where the folder would be, so creating an entry below it must
        // fail too.
        QVERIFY(writeFile(trustRecord + QLatin1String(".file"), "a file, not a folder"));
        const bool createdBelowFile = backend().createShortcut(
            shortcut("Marrowgleam", trustRecord + QLatin1String(".file"), "/opt/app/run.sh"), true);
        LinuxUtils::setSystemInfoSource(debian);

        QVERIFY(created);
        QVERIFY(!createdInFile);
        QVERIFY(!createdBelowFile);
        // One trust call, for the one entry that was written; the failed attempts make none.
        QCOMPARE(trustCalls(),
                 QStringList { "gio|set|" + desktop.filePath("Marrowgleam.desktop")
                               + "|metadata::trusted|true" });
    }

    void shortcutReplacesWhatStandsAtItsPath()
    {
        QTemporaryDir root;
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        const QString entryPath = root.filePath(QStringLiteral("Marrowgleam.desktop"));

        // Written a second time: the new entry replaces the old one.
        QVERIFY(backend().createShortcut(shortcut("Marrowgleam", root.path(), "/opt/one"), true));
        // Writing the same name again replaces the earlier entry, so "/opt/one" must be gone.
        QVERIFY(backend().createShortcut(shortcut("Marrowgleam", root.path(), "/opt/two"), true));
        QString text = readFile(entryPath);
        QVERIFY2(text.contains("\nExec=/opt/two %u\n") && !text.contains("/opt/one"),
                 qPrintable(text));

        // A link at the entry's path is replaced, and the file it points to stays as it was.
        const QString victim = root.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, "keep"));
        QVERIFY(QFile::remove(entryPath));
        // A link now stands at the entry's path, pointing at the victim file.
        QVERIFY(QFile::link(victim, entryPath));
        QVERIFY(backend().createShortcut(shortcut("Marrowgleam", root.path(), "/opt/three"), true));
        // The link is replaced by a real file instead of being written through.
        QVERIFY(!QFileInfo(entryPath).isSymLink());
        QVERIFY(readFile(entryPath).contains("\nExec=/opt/three %u\n"));
        QCOMPARE(readFile(victim), QStringLiteral("keep"));

        // Removing a link removes the link alone.
        QVERIFY(QFile::remove(entryPath));
        QVERIFY(QFile::link(victim, entryPath));
        // Removing reports success and deletes only the link.
        QVERIFY(backend().removeShortcut(shortcut("Marrowgleam", root.path(), "/opt/three")));
        QVERIFY(!QFileInfo(entryPath).isSymLink());
        QCOMPARE(readFile(victim), QStringLiteral("keep"));
    }

    // Rows of names that are not plain file names; each must be refused outright.
    void shortcutNameMustBeAFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("leaving the folder") << "../escape";
    }

    void shortcutNameMustBeAFileName()
    {
        QFETCH(QString, name);
        QTemporaryDir root;
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        const QString folder = root.filePath(QStringLiteral("Desktop"));
        // Desktop/a exists, so a name "a/b" would land on a real file if joined carelessly.
        QVERIFY(QDir().mkpath(folder + QLatin1String("/a")));
        // Entries that a careless join would have reached.
        for (const char *existing :
             { "Desktop/a/b.desktop", "escape.desktop", "Desktop/..desktop" })
            QVERIFY(writeFile(root.filePath(QString::fromLatin1(existing)), "keep"));

        // Both calls fail; the loop below confirms no file at any reachable path was changed.
        QVERIFY(!backend().createShortcut(shortcut(name, folder, "/opt/app/run.sh"), true));
        QVERIFY(!backend().removeShortcut(shortcut(name, folder, "/opt/app/run.sh")));
        for (const char *existing :
             { "Desktop/a/b.desktop", "escape.desktop", "Desktop/..desktop" })
            QCOMPARE(readFile(root.filePath(QString::fromLatin1(existing))),
                     QStringLiteral("keep"));
        // An empty name or "." would have made ".desktop" or "...desktop" inside the folder.
        QVERIFY(!QFileInfo::exists(folder + QLatin1String("/.desktop")));
        QVERIFY(!QFileInfo::exists(folder + QLatin1String("/...desktop")));
    }
};

INSTALLER_TEST_MAIN(TestInstallerBackendLinux)
#include "tst_installerbackend_linux.moc"
