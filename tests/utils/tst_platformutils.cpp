/*
 * Tests the Linux platform helpers in Utils: the executable suffix, the word size and kernel
 * version taken from a KernelIdentity, parsing of key=value release lines, and
 * determineSystemInfo's chain of sources. That chain reads release files in a folder first, then
 * hostnamectl output, then the kernel identity. Fixture folders are written with writeFixture into
 * temporary folders. The hostnamectl and kernel sources are passed in as lambdas that count their
 * calls, so each row checks both the result and which fallbacks ran. Other tests run real shell
 * scripts through programOutput to check its time limit and PATH lookup, and start several threads
 * at once to check that systemInfo gives one shared answer.
 */
#include "support/testisolation.h"
#include "utils/platformutils.h"

#include <QtTest>

#include <atomic>

using Platform::KernelIdentity;
using Platform::Utils;

// Release-folder fixture: file name -> content. A name ending in "/" makes a folder, a content
// starting with "->" a symbolic link to the rest of the content.
using Files = QMap<QString, QByteArray>;

namespace {

// Fills the identity only from exactly five fields, in the order system name, node name, release,
// version, machine. Any other count, such as the empty list that rows use for "kernel cannot be
// asked", returns the default-constructed identity without setting valid.
KernelIdentity kernelOf(const QStringList &fields)
{
    KernelIdentity kernel;
    if (fields.size() != 5)
        return kernel;
    kernel.valid = true;
    kernel.systemName = fields.at(0).toUtf8();
    kernel.nodeName = fields.at(1).toUtf8();
    kernel.release = fields.at(2).toUtf8();
    kernel.version = fields.at(3).toUtf8();
    kernel.machine = fields.at(4).toUtf8();
    return kernel;
}

// Creates entries in QMap key order and stops at the first failure. In key order "lsb-release"
// comes before "lsb-release.target", so a link can be made before its target exists, which a
// symbolic link allows. The link target text is passed to QFile::link as given.
bool writeFixture(const QString &folder, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = folder + QLatin1Char('/') + it.key();
        if (it.key().endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
        } else if (it.value().startsWith("->")) {
            if (!QFile::link(QString::fromUtf8(it.value().mid(2)), path))
                return false;
        } else {
            QFile file(path);
            // A short write counts as a failure, so a fixture is never silently truncated.
            if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
                return false;
        }
    }
    return true;
}

// Every value here matches the lsb-release lines in the row that uses it, so that row's expected
// name, version and description hold whichever file supplies them.
const char UbuntuOsRelease[] = "NAME=\"Ubuntu\"\n"
                               "VERSION=\"20.04.6 LTS (Focal Fossa)\"\n"
                               "ID=ubuntu\n"
                               "ID_LIKE=debian\n"
                               "PRETTY_NAME=\"Ubuntu 20.04.6 LTS\"\n"
                               "VERSION_ID=\"20.04\"\n";

// Has no DISTRIB_ keys, and the rows using it fall through to hostnamectl or the kernel, so a file
// like this contributes nothing.
const char DebianOsRelease[] = "PRETTY_NAME=\"Debian GNU/Linux 11 (bullseye)\"\n"
                               "NAME=\"Debian GNU/Linux\"\n"
                               "VERSION_ID=\"11\"\n"
                               "ID=debian\n";

// Only the "Operating System:" line matters: its trimmed value becomes the description when no
// release file matched.
const char DebianHostnamectl[] = "   Static hostname: buildbox\n"
                                 "         Icon name: computer-vm\n"
                                 "        Machine ID: 0123456789abcdef0123456789abcdef\n"
                                 "  Operating System: Debian GNU/Linux 11 (bullseye)\n"
                                 "            Kernel: Linux 5.10.0-8-amd64\n"
                                 "      Architecture: x86-64\n";

} // namespace

class TestPlatformUtils : public QObject
{
    Q_OBJECT

private slots:
    void executableSuffix() { QCOMPARE(Utils::exeSuffix(), QStringLiteral("run")); }

    // Only the exact machine text "x86_64" gives 64. Another architecture, a different letter case
    // or an invalid identity all give 32.
    void bitsFromMachineName_data()
    {
        QTest::addColumn<QStringList>("kernel");
        QTest::addColumn<int>("bits");

        const auto machine = [](const char *name) {
            return QStringList { "Linux", "host", "6.1.0-13-amd64", "#1 SMP", name };
        };
        QTest::newRow("x86_64") << machine("x86_64") << 64;
        QTest::newRow("aarch64 is not x86_64") << machine("aarch64") << 32;
        QTest::newRow("i686") << machine("i686") << 32;
        QTest::newRow("case-sensitive") << machine("X86_64") << 32;
        QTest::newRow("kernel cannot be asked") << QStringList() << 32;
    }

    void bitsFromMachineName()
    {
        QFETCH(QStringList, kernel);
        QFETCH(int, bits);
        QCOMPARE(Utils::systemBits(kernelOf(kernel)), bits);
    }

    // The rows show the leading numbers of the release text becoming the version. With only two
    // numbers, "4.9-rc1" gives 4.0.9: the second number lands in the last place and the middle is
    // 0. Text without numbers, or an invalid identity, prints as "-1.-1.-1".
    void versionFromKernelRelease_data()
    {
        QTest::addColumn<QStringList>("kernel");
        QTest::addColumn<QString>("version");

        const auto release = [](const char *text) {
            return QStringList { "Linux", "host", text, "#1 SMP", "x86_64" };
        };
        QTest::newRow("debian") << release("6.1.0-13-amd64") << "6.1.0";
        QTest::newRow("ubuntu") << release("5.4.0-42-generic") << "5.4.0";
        QTest::newRow("two numbers") << release("4.9-rc1") << "4.0.9";
        QTest::newRow("unreadable release") << release("custom") << "-1.-1.-1";
        QTest::newRow("kernel cannot be asked") << QStringList() << "-1.-1.-1";
    }

    void versionFromKernelRelease()
    {
        QFETCH(QStringList, kernel);
        QFETCH(QString, version);
        QCOMPARE(Utils::systemVersion(kernelOf(kernel)).toString(), version);
    }

    // Runs against the real machine. The no-argument systemBits and systemVersion must agree with
    // the results for an explicitly queried identity, and the release text is printed if the
    // version is null.
    void thisMachineAnswers()
    {
        const KernelIdentity kernel = Utils::kernelIdentity();
        QVERIFY(kernel.valid);
        QCOMPARE(Utils::systemBits(), Utils::systemBits(kernel));
        QCOMPARE(Utils::systemVersion().toString(), Utils::systemVersion(kernel).toString());
        QVERIFY2(!Utils::systemVersion().isNull(), kernel.release.constData());
    }

    // Taken from the rows: the value is everything after the first '=', trimmed, then stripped of
    // one leading and one trailing quote each on its own. For example "KEY= \" padded \" " trims
    // to "\" padded \"" and strips to " padded ". A line with no '=' gives an empty value.
    void valueOfKeyValueLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("value");

        QTest::newRow("plain") << "DISTRIB_ID=Ubuntu"
                               << "Ubuntu";
        QTest::newRow("blanks around") << "distrib_id =  Mint \t"
                                       << "Mint";
        QTest::newRow("quoted") << "DISTRIB_DESCRIPTION=\"Ubuntu 20.04.6 LTS\""
                                << "Ubuntu 20.04.6 LTS";
        QTest::newRow("blanks outside the quotes") << "KEY= \" padded \" "
                                                   << " padded ";
        QTest::newRow("opening quote only") << "KEY=\"open"
                                            << "open";
        QTest::newRow("closing quote only") << "KEY=close\""
                                            << "close";
        QTest::newRow("further equals signs stay") << "KEY=\"a=b\""
                                                   << "a=b";
        QTest::newRow("inner quotes stay") << "KEY=\"say \"hi\"\""
                                           << "say \"hi\"";
        QTest::newRow("lone quote") << "KEY=\""
                                    << "";
        QTest::newRow("no equals sign") << "DISTRIB_ID"
                                        << "";
        QTest::newRow("empty value") << "KEY="
                                     << "";
    }

    void valueOfKeyValueLine()
    {
        QFETCH(QString, line);
        QFETCH(QString, value);
        QCOMPARE(Utils::get_value(line), value);
    }

    // The last two columns count hostnamectl runs and kernel queries. Hostnamectl runs only when
    // no DISTRIB_ line matched in any release file. The kernel is asked only when hostnamectl also
    // gave no usable Operating System line.
    void distributionInformation_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QByteArray>("hostnamectl");
        QTest::addColumn<QStringList>("kernel");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("versionString");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("hostnamectlRuns");
        QTest::addColumn<int>("kernelAsked");

        const QStringList kernel { "Linux", "myhost", "5.10.0-8-amd64",
                                   "#1 SMP Debian 5.10.46-4 (2021-08-03)", "x86_64" };
        // The kernel fallback joins the five fields with ", " as the description and uses the node
        // name as the name.
        const QString kernelText = QStringLiteral(
            "Linux, myhost, 5.10.0-8-amd64, #1 SMP Debian 5.10.46-4 (2021-08-03), x86_64");

        // DISTRIB_ID gives the name, DISTRIB_RELEASE the version and DISTRIB_DESCRIPTION the
        // description. Hostnamectl is never run, even though its output is supplied.
        QTest::newRow("lsb-release beside os-release")
            << Files { { "lsb-release",
                         "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=20.04\nDISTRIB_CODENAME=focal\n"
                         "DISTRIB_DESCRIPTION=\"Ubuntu 20.04.6 LTS\"\n" },
                       { "os-release", UbuntuOsRelease } }
            << QByteArray(DebianHostnamectl) << kernel << "Ubuntu"
            << "20.04"
            << "Ubuntu 20.04.6 LTS" << 0 << 0;
        // Files ending in "-release" are read in name order ignoring case, a-release then
        // B-release. So "Second" replaces "First", while the release "1" from a-release survives
        // because B-release sets none.
        QTest::newRow("later file in name order wins, ignoring case")
            << Files { { "a-release", "DISTRIB_ID=First\nDISTRIB_RELEASE=1\n" },
                       { "B-release", "DISTRIB_ID=Second\n" } }
            << QByteArray() << kernel << "Second"
            << "1"
            << "" << 0 << 0;
        // A repeated key takes its last value, and a key not seen again keeps its earlier value.
        QTest::newRow("later line wins, values are never cleared")
            << Files { { "lsb-release",
                         "DISTRIB_ID=Old\nDISTRIB_DESCRIPTION=Kept\nDISTRIB_ID=New\n" } }
            << QByteArray() << kernel << "New"
            << ""
            << "Kept" << 0 << 0;
        // Matching the file name is case-sensitive, unlike the ordering, so the fallback runs.
        QTest::newRow("upper-case file name is not a release file")
            << Files { { "LSB-RELEASE", "DISTRIB_ID=Upper\n" } }
            << QByteArray("Operating System: Fallback\n") << kernel << ""
            << ""
            << "Fallback" << 1 << 0;
        // Dot-files and folders are skipped even when their names end in "-release".
        QTest::newRow("hidden files and folders are not release files")
            << Files { { ".hidden-release", "DISTRIB_ID=Hidden\n" }, { "folder-release/", "" } }
            << QByteArray("Operating System: Fallback\n") << kernel << ""
            << ""
            << "Fallback" << 1 << 0;
        // The symbolic link is followed and its target's content is read.
        QTest::newRow("linked release file is read")
            << Files { { "lsb-release.target", "DISTRIB_ID=Linked\n" },
                       { "lsb-release", "->lsb-release.target" } }
            << QByteArray() << kernel << "Linked"
            << ""
            << "" << 0 << 0;
        QTest::newRow("key prefix ignores case, value trimmed")
            << Files { { "lsb-release", "distrib_id = Mint\n" } } << QByteArray() << kernel
            << "Mint"
            << ""
            << "" << 0 << 0;
        // The key must start the line: leading blanks stop the match.
        QTest::newRow("key with blanks in front is no key")
            << Files { { "lsb-release", "  DISTRIB_ID=Indented\n" } }
            << QByteArray("Operating System: Fallback\n") << kernel << ""
            << ""
            << "Fallback" << 1 << 0;
        // A bare key still counts as a match and yields an empty value. That match alone stops the
        // hostnamectl fallback, so every field stays empty.
        QTest::newRow("matching line without equals sign still counts")
            << Files { { "lsb-release", "DISTRIB_ID\n" } } << QByteArray(DebianHostnamectl)
            << kernel << ""
            << ""
            << "" << 0 << 0;
        // The trailing "\r" is trimmed off each value.
        QTest::newRow("windows line endings")
            << Files { { "lsb-release", "DISTRIB_ID=Ubuntu\r\nDISTRIB_RELEASE=22.04\r\n" } }
            << QByteArray() << kernel << "Ubuntu"
            << "22.04"
            << "" << 0 << 0;
        QTest::newRow("no distribution lines: hostnamectl")
            << Files { { "os-release", DebianOsRelease } } << QByteArray(DebianHostnamectl)
            << kernel << ""
            << ""
            << "Debian GNU/Linux 11 (bullseye)" << 1 << 0;
        // The "Operating System" key matches in any case and a blank value is passed over. The
        // first non-blank line wins, so the third line is never used.
        QTest::newRow("blank operating system line is passed over")
            << Files {}
            << QByteArray("Operating System:   \nOPERATING SYSTEM: Arch Linux\n"
                          "Operating System: Third\n")
            << kernel << ""
            << ""
            << "Arch Linux" << 1 << 0;
        // A line without a colon gives no value, so the kernel is asked once and supplies both the
        // node name and the joined description.
        QTest::newRow("operating system line without colon")
            << Files {} << QByteArray("Operating System Debian\n") << kernel << "myhost"
            << "" << kernelText << 1 << 1;
        QTest::newRow("no hostnamectl: kernel identification")
            << Files { { "os-release", DebianOsRelease } } << QByteArray() << kernel << "myhost"
            << "" << kernelText << 1 << 1;
        // "%1" and "%3" inside the fields appear unchanged in the description, so fields must not
        // be fed through argument substitution.
        QTest::newRow("kernel fields are taken literally")
            << Files {} << QByteArray()
            << QStringList { "Linux", "h%1", "6.1.0", "#2 %3 SMP", "x86_64" } << "h%1"
            << "" << QStringLiteral("Linux, h%1, 6.1.0, #2 %3 SMP, x86_64") << 1 << 1;
        // With every source empty, both fallbacks run exactly once and all results stay empty.
        QTest::newRow("nothing at all") << Files {} << QByteArray() << QStringList() << ""
                                        << ""
                                        << "" << 1 << 1;
    }

    void distributionInformation()
    {
        QFETCH(Files, files);
        QFETCH(QByteArray, hostnamectl);
        QFETCH(QStringList, kernel);
        QFETCH(QString, name);
        QFETCH(QString, versionString);
        QFETCH(QString, description);
        QFETCH(int, hostnamectlRuns);
        QFETCH(int, kernelAsked);

        // The temporary folder stands in for the release folder and is removed when the function
        // returns.
        QTemporaryDir etc;
        QVERIFY2(etc.isValid(), qPrintable(etc.errorString()));
        QVERIFY(writeFixture(etc.path(), files));

        int runs = 0;
        int asked = 0;
        // The counters are captured by reference, so they show how many times determineSystemInfo
        // called each source.
        const Model::SystemInfo info = Utils::determineSystemInfo(
            etc.path(),
            [&] {
                ++runs;
                return hostnamectl;
            },
            [&] {
                ++asked;
                return kernelOf(kernel);
            });
        QCOMPARE(info.name(), name);
        QCOMPARE(info.versionString(), versionString);
        QCOMPARE(info.description(), description);
        QCOMPARE(runs, hostnamectlRuns);
        QCOMPARE(asked, kernelAsked);
    }

    // A folder that does not exist is treated like one without release files. Output with no
    // trailing newline is still parsed.
    void missingReleaseFolderFallsThrough()
    {
        const Model::SystemInfo info = Utils::determineSystemInfo(
            QStringLiteral("/nonexistent-release-folder"),
            [] { return QByteArray("Operating System: Fallback"); },
            [] { return KernelIdentity(); });
        QCOMPARE(info.description(), QStringLiteral("Fallback"));
    }

    void programOutputIsBoundedInTime()
    {
        QTemporaryDir bin;
        QVERIFY2(bin.isValid(), qPrintable(bin.errorString()));
        const QString quick = bin.filePath(QStringLiteral("quick-os-probe"));
        const QString hanging = bin.filePath(QStringLiteral("hanging-os-probe"));
        QVERIFY(writeFixture(bin.path(),
                             { { "quick-os-probe", "#!/bin/sh\necho 'Operating System: Quick'\n" },
                               { "hanging-os-probe",
                                 "#!/bin/sh\necho 'Operating System: Slow'\nexec sleep 120\n" } }));
        // Owner read and execute are enough for the shell to run the script.
        for (const QString &script : { quick, hanging })
            QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));

        QCOMPARE(Utils::programOutput(quick, 2000), QByteArray("Operating System: Quick\n"));

        // What a program wrote before the limit counts; the program itself is ended.
        QElapsedTimer timer;
        timer.start();
        // The script uses exec so that sleep replaces the shell in the same process. The line
        // printed before the 300 ms limit is still returned.
        QCOMPARE(Utils::programOutput(hanging, 300), QByteArray("Operating System: Slow\n"));
        // Far less than the hanging program would take; a loaded machine only adds seconds.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));

        // A program that cannot be started yields empty output.
        QCOMPARE(Utils::programOutput(bin.filePath(QStringLiteral("missing")), 2000), QByteArray());
    }

    // The temporary folder is put first in PATH so the bare name resolves to the script. PATH is
    // restored before QCOMPARE, because a failing comparison returns from the function and would
    // otherwise leave PATH changed for later tests.
    void hostnamectlIsFoundThroughThePath()
    {
        QTemporaryDir bin;
        QVERIFY2(bin.isValid(), qPrintable(bin.errorString()));
        QVERIFY(writeFixture(
            bin.path(), { { "hostnamectl", "#!/bin/sh\necho 'Operating System: OnPath'\n" } }));
        QVERIFY(QFile::setPermissions(bin.filePath(QStringLiteral("hostnamectl")),
                                      QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
        const QByteArray output = Utils::programOutput(QStringLiteral("hostnamectl"), 2000);
        qputenv("PATH", path);
        QCOMPARE(output, QByteArray("Operating System: OnPath\n"));
    }

    void systemInfoIsDeterminedOnceForAllThreads()
    {
        // Several threads ask at once; all must see one and the same determination.
        std::atomic<int> go { 0 };
        QVector<Model::SystemInfo> seen(4);
        QVector<QThread *> threads;
        for (int i = 0; i < seen.size(); ++i) {
            threads.append(QThread::create([&, i] {
                // Each thread spins until go is set, so all of them reach systemInfo as close
                // together as possible.
                while (!go.load()) { }
                seen[i] = Utils::systemInfo();
            }));
            threads.last()->start();
        }
        go = 1;
        for (QThread *thread : qAsConst(threads)) {
            // A thread is deleted only after wait confirms it finished, which also makes its write
            // to seen visible here.
            QVERIFY(thread->wait(30000));
            delete thread;
        }
        const Model::SystemInfo first = Utils::systemInfo();
        for (const Model::SystemInfo &info : qAsConst(seen)) {
            QCOMPARE(info.name(), first.name());
            QCOMPARE(info.versionString(), first.versionString());
            QCOMPARE(info.description(), first.description());
        }
        // At least the name or the description must be filled on a real machine.
        QVERIFY2(!first.description().isEmpty() || !first.name().isEmpty(),
                 "this machine has release files, hostnamectl or uname");
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestPlatformUtils)
#include "tst_platformutils.moc"
