/*
 * Checks Model::SystemCondition, which parses text such as "linux*64 >= 4.15.0" (a platform, an
 * optional star and bitness, and an optional operator and version) and matches it against a
 * bitness and a kernel version. A hand-made KernelIdentity is passed to
 * Platform::Utils::systemBits and systemVersion, so each row can pose as a given machine and
 * release. Other slots check that matches() with no arguments uses the real machine's facts, that
 * a default condition never matches, and that copies keep their own parse.
 */
#include "model/systemcondition.h"
#include "support/testisolation.h"
#include "utils/platformutils.h"

#include <QtTest>

using Model::SemanticVersion;
using Model::SystemCondition;

class TestSystemCondition : public QObject
{
    Q_OBJECT

private slots:
    // The rows expect the kernel release to be read loosely ("5.4.0-42-generic" becomes 5.4.0). A
    // condition version that does not parse strictly drops the range, so the row still matches. A
    // version with no operator holds only when the kernel is below it. An unknown operator always
    // holds. The platform is compared case-sensitively.
    void matchesMachine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<bool>("matches");

        // Most rows describe a 64-bit machine running kernel 5.4.0-42-generic.
        const auto row
            = [](const char *name, const char *text, bool matches, const char *machine = "x86_64",
                 const char *release = "5.4.0-42-generic", bool isNull = false) {
                  QTest::newRow(name) << QString::fromUtf8(text) << QString::fromLatin1(machine)
                                      << QString::fromLatin1(release) << isNull << matches;
              };
        row("platform only", "linux", true);
        row("matching bitness", "linux*64", true);
        row("other bitness", "linux*32", false);
        // The expected results treat i686 and also aarch64 as 32-bit machines.
        row("32 bits on a 32-bit machine", "linux*32", true, "i686");
        row("32 bits on aarch64", "linux*32", true, "aarch64");
        row("64 bits on aarch64", "linux*64", false, "aarch64");
        row("at least, with blanks", "linux >= 4.15.0", true);
        row("at least, without blanks", "linux>=4.15.0", true);
        row("bitness and range", "linux*64 >= 4.15.0", true);
        row("bitness fails before range", "linux*32 >= 4.15.0", false);
        row("below", "linux < 5.0.0", false);
        // "4.19.0-6-amd64" reads as 4.19.0, which is below 5.0.0.
        row("below, on an older kernel", "linux < 5.0.0", true, "x86_64", "4.19.0-6-amd64");
        row("equal to the release without its suffix", "linux = 5.4.0", true);
        row("double equals", "linux == 5.4.0", true);
        row("equal fails", "linux = 5.4.1", false);
        row("no operator means greater", "linux 5.4.0", false);
        row("no operator, lower version", "linux 5.3.9", true);
        row("reversed at least", "linux => 5.4.0", true);
        row("reversed at most", "linux =< 5.4.0", true);
        row("at most, newer kernel", "linux <= 5.3.0", false);
        row("greater than the same", "linux > 5.4.0", false);
        row("unknown operator holds", "linux <> 9.0.0", true);
        row("two-number version is major.0.patch", "linux >= 4.15", true);
        // "5.10" reads as 5.0.10, which is below 5.4.0, so ">=" holds.
        row("two-number version 5.10 reads as 5.0.10", "linux >= 5.10", true);
        row("one number is no version", "linux >= 9", true);
        row("strictly no version", "linux >= 9.0.0-rc1", true);
        row("blank before the star", "linux *64", true, "i686");
        // A bitness other than 32 or 64 does not block a match.
        row("star with another number", "linux*16", true);
        row("platform is case-sensitive", "Linux", false);
        row("upper-case platform", "LINUX", false);
        row("short platform", "lin", true);
        row("platform with more behind", "linuxmint", true);
        row("platform with a dash", "lin-ux", true);
        row("other platform", "windows", false);
        row("other platform with range", "mac >= 1.0.0", false);
        // Only empty or blank text gives a null condition. Text with no platform, such as "64" or
        // ">= 5.0.0", is not null but never matches.
        row("empty", "", false, "x86_64", "5.4.0-42-generic", true);
        row("blank", "  \t ", false, "x86_64", "5.4.0-42-generic", true);
        row("bitness without platform", "64", false);
        row("star without platform", "*64", false);
        row("range without platform", ">= 5.0.0", false);
        // The release "custom" does not parse, so the kernel version is null and sorts below every
        // version: "<" holds and ">= 0.0.0" fails.
        row("unreadable kernel is below any version", "linux < 1.0.0", true, "x86_64", "custom");
        row("unreadable kernel fails at least", "linux >= 0.0.0", false, "x86_64", "custom");
        row("unreadable kernel without range", "linux*64", true, "x86_64", "custom");
    }

    void matchesMachine()
    {
        QFETCH(QString, text);
        QFETCH(QString, machine);
        QFETCH(QString, release);
        QFETCH(bool, isNull);
        QFETCH(bool, matches);

        Platform::KernelIdentity kernel;
        kernel.valid = true;
        kernel.systemName = "Linux";
        kernel.nodeName = "host";
        kernel.release = release.toLatin1();
        kernel.version = "#1 SMP";
        kernel.machine = machine.toLatin1();

        // matches() is called with the bits and version worked out from the record above, not from
        // the real machine.
        const SystemCondition condition(text);
        QCOMPARE(condition.isNull(), isNull);
        QCOMPARE(condition.matches(Platform::Utils::systemBits(kernel),
                                   Platform::Utils::systemVersion(kernel)),
                 matches);
    }

    // A default condition is null and fails both with and without machine facts.
    void defaultNeverMatches()
    {
        const SystemCondition condition;
        QVERIFY(condition.isNull());
        QVERIFY(!condition.matches());
        QVERIFY(!condition.matches(64, SemanticVersion(5, 4, 0)));
    }

    // The rows are built from this machine's own bitness and release, so each outcome is covered
    // whatever machine runs the test.
    void thisMachineIsAskedForItsFacts_data()
    {
        QTest::addColumn<QString>("text");
        const int bits = Platform::Utils::systemBits();
        const QString release = Platform::Utils::systemVersion().toString();
        QTest::newRow("own bitness") << QStringLiteral("linux*%1").arg(bits);
        QTest::newRow("other bitness") << QStringLiteral("linux*%1").arg(bits == 64 ? 32 : 64);
        QTest::newRow("own release") << QStringLiteral("linux == %1").arg(release);
        QTest::newRow("above own release") << QStringLiteral("linux > %1").arg(release);
        QTest::newRow("other platform") << QStringLiteral("windows");
    }

    void thisMachineIsAskedForItsFacts()
    {
        QFETCH(QString, text);
        const SystemCondition condition(text);
        // The actual result is unknown here; the test only requires matches() with no arguments to
        // agree with matches() given this machine's facts.
        QCOMPARE(
            condition.matches(),
            condition.matches(Platform::Utils::systemBits(), Platform::Utils::systemVersion()));
    }

    // After the original is reassigned, the copy must still hold "linux >= 4.15.0" and match.
    void copiesShareTheParsedCondition()
    {
        SystemCondition condition(QStringLiteral("linux >= 4.15.0"));
        const SystemCondition copy = condition;
        condition = SystemCondition(QStringLiteral("windows"));
        QVERIFY(copy.matches(64, SemanticVersion(5, 4, 0)));
        QVERIFY(!condition.matches(64, SemanticVersion(5, 4, 0)));
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestSystemCondition)
#include "tst_systemcondition.moc"
