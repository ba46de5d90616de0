/*
 * Checks LinuxDesktopEntry from both ends: the text toString renders, the quoting done by
 * execArgument and commandLine, and the paths referencedPaths reads back from entry text, whether
 * rendered here or written by hand. Each test slot is fed row by row from its _data twin. The
 * rendering rules are pinned with exact expected strings, while the round-trip and launch tests
 * run every name from oddFolderNames through commandLine and toString, then through either
 * referencedPaths or a real launch. The launch test alone needs outside tools: it validates the
 * file with desktop-file-validate, starts it with gio launch and reads a marker file left by an
 * executable written from markerScript.
 */
#include "markerscript.h"
#include "platform/linuxdesktopentry.h"
#include "support/testfiles.h"
#include "support/testisolation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;

using PlatformTest::markerScript;

// Folder names that an entry's command has to carry through quoting and field codes intact;
// "=" beside "%" once made the program path read as a variable assignment.
QStringList oddFolderNames()
{
    // The names cover blanks, shell characters, backslashes, both kinds of quote, a leading tilde,
    // non-ASCII text and "%" next to "="; none holds a line break, which readsBackWhatItLeadsTo
    // adds on its own.
    return { "plain",  "with space",      "dollar$HOME",    "back\\slash", "per%cent %u",    "it's",
             "~tilde", "quote\"and`tick", "semi;amp&star*", "Grüße",       "run x=1 at 50%", "x=1",
             "100%",   "a=1 \"$`\\' 50%" };
}

} // namespace

class TestLinuxDesktopEntry : public QObject
{
    Q_OBJECT

private slots:
    // Each row pins the whole text: the header, then Type, Name, Exec, Icon and
    // StartupNotify=false in that order, with " %u" appended to whatever Exec was set to.
    void rendersKeysInFixedOrder_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("expected");

        QTest::newRow("program") << "Application"
                                 << "Marrowgleam"
                                 << "/opt/app/run.sh"
                                 << "/opt/app/icon.png"
                                 << "[Desktop Entry]\nType=Application\nName=Marrowgleam\n"
                                    "Exec=/opt/app/run.sh %u\nIcon=/opt/app/icon.png\n"
                                    "StartupNotify=false\n";
        QTest::newRow("folder") << "Application"
                                << "Docs"
                                << "xdg-open /home/u/Documents"
                                << ""
                                << "[Desktop Entry]\nType=Application\nName=Docs\n"
                                   "Exec=xdg-open /home/u/Documents %u\nIcon=\n"
                                   "StartupNotify=false\n";
        // setExec stores the command as given, so quoting already present is kept and nothing is
        // quoted again; quoting is the job of execArgument and commandLine.
        QTest::newRow("quotes kept as set")
            << "Application"
            << "A"
            << "\"/home/a b/run.sh\""
            << "/i.png"
            << "[Desktop Entry]\nType=Application\nName=A\nExec=\"/home/a b/run.sh\" %u\n"
               "Icon=/i.png\nStartupNotify=false\n";
        // Line feed, carriage return and tab inside a value are written as the escapes \n, \r and
        // \t, so the "Exec=" and "Hidden=true" placed in the values stay inside the Name and Icon
        // lines, and the only real Exec key is the one set through setExec.
        QTest::newRow("line breaks cannot add keys")
            << "Application"
            << "Evil\nExec=/bin/rm -rf ~\r\tx"
            << "/run"
            << "/i.png\nHidden=true"
            << "[Desktop Entry]\nType=Application\nName=Evil\\nExec=/bin/rm -rf ~\\r\\tx\n"
               "Exec=/run %u\nIcon=/i.png\\nHidden=true\nStartupNotify=false\n";
        // Every backslash in every value is doubled, Exec included: the quoted command holds two
        // backslashes and is rendered with four, and "C:\i" becomes "C:\\i".
        QTest::newRow("backslash escaped in every value")
            << "Application"
            << "a\\b"
            << "\"/x\\\\y\""
            << "C:\\i"
            << "[Desktop Entry]\nType=Application\nName=a\\\\b\nExec=\"/x\\\\\\\\y\" %u\n"
               "Icon=C:\\\\i\nStartupNotify=false\n";
    }

    void rendersKeysInFixedOrder()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, exec);
        QFETCH(QString, icon);
        QFETCH(QString, expected);

        LinuxDesktopEntry entry;
        entry.setType(type);
        entry.setName(name);
        entry.setExec(exec);
        entry.setIconFilePath(icon);
        QCOMPARE(entry.toString(), expected);
    }

    // A default entry still renders every key, and Exec keeps its " %u", so it reads "Exec= %u".
    void emptyEntryRendersEmptyValues()
    {
        QCOMPARE(LinuxDesktopEntry().toString(),
                 QStringLiteral("[Desktop Entry]\nType=\nName=\nExec= %u\nIcon=\n"
                                "StartupNotify=false\n"));
    }

    // Only the copy is changed; the original must render exactly what it rendered before the copy
    // was made.
    void copiesDoNotShareChanges()
    {
        LinuxDesktopEntry original;
        original.setName(QStringLiteral("One"));
        const QString before = original.toString();
        LinuxDesktopEntry copy(original);
        copy.setName(QStringLiteral("Two"));
        copy.setExec(QStringLiteral("/bin/two"));
        QCOMPARE(original.toString(), before);
        QVERIFY(copy.toString().contains(QLatin1String("Name=Two\n")));
    }

    // The rows show when execArgument quotes: a blank, a quote of either kind, a tilde, shell
    // operators or an empty argument wrap the whole argument in double quotes, and inside them
    // "$", "\", the double quote and "`" get a backslash. "%" is doubled whether or not quoting
    // happens and alone does not cause it, so "/50%off" becomes "/50%%off".
    void quotesExecArguments_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain path unchanged") << "/opt/app/run.sh"
                                              << "/opt/app/run.sh";
        QTest::newRow("blank") << "/home/a b/run.sh"
                               << "\"/home/a b/run.sh\"";
        QTest::newRow("dollar") << "/x/$HOME"
                                << "\"/x/\\$HOME\"";
        QTest::newRow("backslash") << "/x\\y"
                                   << "\"/x\\\\y\"";
        QTest::newRow("double quote and backtick") << "/a\"b`c"
                                                   << "\"/a\\\"b\\`c\"";
        QTest::newRow("percent doubled without quotes") << "/50%off"
                                                        << "/50%%off";
        QTest::newRow("percent doubled inside quotes") << "/a b/%u"
                                                       << "\"/a b/%%u\"";
        QTest::newRow("single quote") << "/it's"
                                      << "\"/it's\"";
        QTest::newRow("tilde") << "~/run"
                               << "\"~/run\"";
        QTest::newRow("shell operators") << "/a;b&c|d"
                                         << "\"/a;b&c|d\"";
        // Without the quotes an empty argument would vanish from the command line and shift the
        // arguments after it.
        QTest::newRow("empty argument stays an argument") << ""
                                                          << "\"\"";
    }

    void quotesExecArguments()
    {
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        QCOMPARE(LinuxDesktopEntry::execArgument(argument), expected);
    }

    // commandLine joins the execArgument form of each argument with single blanks.
    void composesCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");

        QTest::newRow("program") << QStringList { "/opt/app/run.sh" } << "/opt/app/run.sh";
        QTest::newRow("folder") << QStringList { "xdg-open", "/home/u/Documents" }
                                << "xdg-open /home/u/Documents";
        QTest::newRow("folder with blank")
            << QStringList { "xdg-open", "/home/a b" } << "xdg-open \"/home/a b\"";
        // A program path holding "%" is not put first: the line starts sh -c 'exec "$0" "$@"' and
        // hands the path over as $0, so the shell runs it with the remaining arguments. The script
        // text is quoted with its "$" and double quotes escaped, and the path still has its "%"
        // doubled, as in "50%%".
        QTest::newRow("program with percent starts through a shell")
            << QStringList { "/opt/x=1 at 50%/run" }
            << "sh -c \"exec \\\"\\$0\\\" \\\"\\$@\\\"\" \"/opt/x=1 at 50%%/run\"";
        // Only the first argument decides on the shell; a later one with "%" just has it doubled.
        QTest::newRow("argument with percent needs no shell")
            << QStringList { "xdg-open", "/50%" } << "xdg-open /50%%";
    }

    void composesCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(LinuxDesktopEntry::commandLine(arguments), expected);
    }

    // What an entry leads to is read back exactly as it was written, whatever the path holds.
    void readsBackWhatItLeadsTo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QStringList names = oddFolderNames();
        // Only this round trip adds a name with a line feed; the launch test uses the list as it
        // is.
        names << QStringLiteral("line\nbreak");
        // Each name gives two rows: a program at /opt/<name>/run.sh and xdg-open on
        // /home/u/<name>.
        for (const QString &name : qAsConst(names)) {
            QTest::addRow("program in '%s'", qPrintable(name))
                << QStringList { "/opt/" + name + "/run.sh" };
            QTest::addRow("folder '%s'", qPrintable(name))
                << QStringList { "xdg-open", "/home/u/" + name };
        }
    }

    // The entry is built with commandLine and rendered with toString; referencedPaths must return
    // each Exec argument unquoted and in order, then the Icon path, which is derived from the last
    // argument so it carries the same odd characters.
    void readsBackWhatItLeadsTo()
    {
        QFETCH(QStringList, arguments);
        LinuxDesktopEntry entry;
        entry.setType(QStringLiteral("Application"));
        entry.setName(QStringLiteral("App"));
        entry.setExec(LinuxDesktopEntry::commandLine(arguments));
        entry.setIconFilePath(arguments.last() + QLatin1String("/icon.png"));

        QStringList expected = arguments;
        // A program path with "%" is started through a shell, which the entry then names first.
        if (arguments.first().contains(QLatin1Char('%')))
            expected = QStringList { "sh", "-c", "exec \"$0\" \"$@\"" } + expected;
        // The icon comes last because referencedPaths reports Exec's arguments before Icon.
        expected << arguments.last() + QLatin1String("/icon.png");
        QCOMPARE(LinuxDesktopEntry::referencedPaths(entry.toString()), expected);
    }

    // Text written by other tools: field codes such as %F and %i are dropped, runs of blanks split
    // like one, "\s" reads as a blank, and CRLF line ends and blanks around "=" are accepted. Only
    // unlocalised keys of the [Desktop Entry] group count, so Icon[de], keys of other groups and
    // keys above the first header are ignored. An icon given by name, like "app", is returned as
    // it stands.
    void readsEntriesWrittenElsewhere_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("paths");

        QTest::newRow("field codes dropped, blanks collapse")
            << "[Desktop Entry]\nExec=/opt/app/run.sh   --x %F %i\nIcon=app\n"
            << QStringList { "/opt/app/run.sh", "--x", "app" };
        QTest::newRow("blank written as escape") << "[Desktop Entry]\nExec=\"/opt/a\\sb/run\"\n"
                                                 << QStringList { "/opt/a b/run" };
        QTest::newRow("line ends with carriage returns, blanks around the equals sign")
            << "[Desktop Entry]\r\nExec = /opt/run\r\nIcon = /opt/i.png\r\n"
            << QStringList { "/opt/run", "/opt/i.png" };
        QTest::newRow("other groups and localised keys are not read")
            << "[Desktop Entry]\nExec=/opt/run\nIcon[de]=/other/i.png\n"
               "[Desktop Action New]\nExec=/elsewhere/run\nIcon=/elsewhere/i.png\n"
            << QStringList { "/opt/run" };
        QTest::newRow("keys before any group are not read")
            << "Exec=/elsewhere/run\n[Desktop Entry]\nIcon=/opt/i.png\n"
            << QStringList { "/opt/i.png" };
        // Empty text has no [Desktop Entry] group and gives an empty list.
        QTest::newRow("no entry at all") << "" << QStringList();
        QTest::newRow("group header with trailing blanks")
            << "[Desktop Entry] \t\nExec=/opt/run\nIcon=/opt/i.png\n"
            << QStringList { "/opt/run", "/opt/i.png" };
        // Only the Exec value is split on blanks; the Icon value is taken whole, trailing blank
        // included.
        QTest::newRow("icon value keeps its trailing blanks")
            << "[Desktop Entry]\nExec=/opt/run\nIcon=/opt/my icon \n"
            << QStringList { "/opt/run", "/opt/my icon " };
    }

    void readsEntriesWrittenElsewhere()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, paths);
        QCOMPARE(LinuxDesktopEntry::referencedPaths(text), paths);
    }

    // The entry passes the freedesktop validator and, launched the way a desktop launches it,
    // starts exactly the file it names.
    void launchesTheNamedTarget_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<bool>("folderTarget");

        const QStringList names = oddFolderNames();
        for (const QString &name : names) {
            QTest::addRow("program in '%s'", qPrintable(name)) << name << false;
            QTest::addRow("folder '%s'", qPrintable(name)) << name << true;
        }
    }

    // Writes an executable from markerScript as the target program and another as bin/xdg-open,
    // builds the entry with commandLine, validates it, launches it with gio, then reads what the
    // marker file recorded.
    void launchesTheNamedTarget()
    {
        QFETCH(QString, folderName);
        QFETCH(bool, folderTarget);
        // Both tools come from the system; without them the test is skipped, not failed.
        if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("gio and desktop-file-validate are needed (scripts/setup.sh installs them)");

        QTemporaryDir root;
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        QDir dir(root.path());
        // bin is put first on PATH below, so a folder entry's xdg-open resolves to the recording
        // script instead of a real file opener.
        QVERIFY(dir.mkpath(QStringLiteral("bin")));
        QVERIFY(dir.mkpath(folderName));
        const QString target = dir.filePath(folderName);
        const QString script = target + QLatin1String("/run.sh");
        QVERIFY(writeFile(script, markerScript, true));
        // Folders open through xdg-open; a stand-in records what it was asked to open.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("bin/xdg-open")), markerScript, true));

        LinuxDesktopEntry entry;
        entry.setType(QStringLiteral("Application"));
        entry.setName(QStringLiteral("Launch ") + folderName);
        entry.setIconFilePath(target + QLatin1String("/icon.png"));
        // Exec comes from commandLine, so its quoting and the shell route for "%" program paths
        // are what gets launched.
        entry.setExec(LinuxDesktopEntry::commandLine(
            folderTarget ? QStringList { QStringLiteral("xdg-open"), target }
                         : QStringList { script }));
        const QString entryPath = dir.filePath(QStringLiteral("launcher.desktop"));
        // Written as UTF-8 because names such as "Grüße" appear in Name, Exec and Icon.
        QVERIFY(writeFile(entryPath, entry.toString().toUtf8()));

        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), { entryPath });
        QVERIFY(validate.waitForFinished(10000));
        const QByteArray complaints
            = validate.readAllStandardOutput() + validate.readAllStandardError();
        // Any output counts as failure too, so warnings fail the test; the output becomes the
        // failure message.
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());

        const QString marker = dir.filePath(QStringLiteral("marker"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // MARKER tells the recording scripts where to write.
        env.insert(QStringLiteral("MARKER"), marker);
        env.insert(QStringLiteral("PATH"),
                   dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value("PATH"));
        QProcess launch;
        launch.setProcessEnvironment(env);
        launch.start(QStringLiteral("gio"), { QStringLiteral("launch"), entryPath });
        QVERIFY(launch.waitForFinished(10000));
        // gio's exit code only shows that the launch was started; the script may still be running
        // afterwards.
        QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());

        // Polled for up to ten seconds because the launched script may write the marker after gio
        // has already returned.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        // Splitting on line feeds leaves an empty last element after the final line feed, and the
        // comparisons below include it.
        const QStringList lines = readFile(marker).split(QLatin1Char('\n'));
        if (folderTarget) {
            // By the values compared, a folder entry must hand xdg-open exactly one argument equal
            // to the target path, while a program entry must start the script by its own path with
            // nothing after it, so %u expanded to nothing.
            QCOMPARE(lines.mid(1, 3), QStringList({ "1", target, "" }));
        } else {
            QCOMPARE(lines.mid(0, 3), QStringList({ script, "0", "" }));
        }
    }
};

// The test class is declared in this file with Q_OBJECT, so its moc output is included after the
// main macro.
INSTALLER_TEST_GUILESS_MAIN(TestLinuxDesktopEntry)
#include "tst_linuxdesktopentry.moc"
