/*
 * Checks Model::SemanticVersion with table-driven QtTest slots: parsing in strict and loose modes,
 * the null and empty states and the printed form, ordering through compareTo and the six
 * operators, and copying by value across threads. QtTest runs each slot once for each row that its
 * "_data" partner adds, and the slot pulls that row's values with QFETCH. Expected versions are
 * written as "major.minor.patch" text or as "null", and the helper expected() turns them into
 * versions. The QTest::toString specialization makes failed comparisons print both versions and
 * mark the null ones.
 */
#include "model/semanticversion.h"
#include "support/testisolation.h"

#include <QtTest>

using Model::SemanticVersion;

namespace QTest {
// QCOMPARE calls this to print two SemanticVersion values that differ. QtTest frees the text with
// delete[], so it must be a fresh heap copy made by qstrdup.
template<> char *toString(const SemanticVersion &version)
{
    // A null version still shows its numbers in brackets, so a default version prints as "null
    // (-1.-1.-1)".
    return qstrdup(qPrintable(version.isNull() ? QStringLiteral("null (%1)").arg(version.toString())
                                               : version.toString()));
}
} // namespace QTest

namespace {
// "null" stands for a version that did not parse.
SemanticVersion expected(const QString &text)
{
    // "null" gives a default-constructed version, which the nullAndEmpty row "default" shows is
    // null.
    if (text == QLatin1String("null"))
        return SemanticVersion();
    // Every other expected value must have three dot-separated parts, because at(1) and at(2) are
    // read without a check.
    const QStringList parts = text.split(QLatin1Char('.'));
    return SemanticVersion(parts.at(0).toInt(), parts.at(1).toInt(), parts.at(2).toInt());
}
} // namespace

class TestSemanticVersion : public QObject
{
    Q_OBJECT

private slots:
    // The rows show that blanks around the text and leading zeros are ignored, and that two
    // numbers read as major.0.patch. Strict mode accepts a suffix of one or two lower-case letters
    // and optional digits. Loose mode ignores anything after the third number.
    void parsesStrictAndLoose_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("strict");
        QTest::addColumn<QString>("loose");

        const auto row
            = [](const char *name, const QString &text, const char *strict, const char *loose) {
                  QTest::newRow(name)
                      << text << QString::fromLatin1(strict) << QString::fromLatin1(loose);
              };
        row("three numbers", "1.2.3", "1.2.3", "1.2.3");
        row("blanks around", " \t1.2.3 \n", "1.2.3", "1.2.3");
        row("leading zeros", "01.002.3", "1.2.3", "1.2.3");
        // "4.2" gives major 4, minor 0 and patch 2, so it prints as "4.0.2", not "4.2.0".
        row("two numbers are major and patch", "4.2", "4.0.2", "4.0.2");
        row("two numbers, second above nine", "5.10", "5.0.10", "5.0.10");
        row("one number", "7", "null", "null");
        row("empty", "", "null", "null");
        row("blanks only", "   ", "null", "null");
        row("letter in front", "v1.2.3", "null", "null");
        row("empty middle part", "1..3", "null", "null");
        // Strict mode rejects the empty third part, while loose mode reads "1.2." as two numbers,
        // giving 1.0.2.
        row("trailing point", "1.2.", "null", "1.0.2");
        row("one letter suffix", "1.2.3b", "1.2.3", "1.2.3");
        row("letters and digits suffix", "1.2.3rc1", "1.2.3", "1.2.3");
        row("two letters, two digits suffix", "1.2.3ab12", "1.2.3", "1.2.3");
        row("three letters suffix", "1.2.3abc", "null", "1.2.3");
        row("upper-case suffix", "1.2.3B", "null", "1.2.3");
        row("dash suffix", "1.2.3-beta", "null", "1.2.3");
        row("four numbers", "1.2.3.4", "null", "1.2.3");
        row("debian kernel release", "4.19.0-6-amd64", "null", "4.19.0");
        row("ubuntu kernel release", "5.4.0-42-generic", "null", "5.4.0");
        // 2147483648 is one above the largest 32-bit int, and the row expects it to read as 0
        // rather than make the version null.
        row("number beyond 32 bits reads as zero", "2147483648.0.0", "0.0.0", "0.0.0");
        row("largest 32-bit number", "2147483647.1.1", "2147483647.1.1", "2147483647.1.1");
        row("huge patch reads as zero", "1.2.99999999999999999999", "1.2.0", "1.2.0");
        // A non-ASCII digit in front makes both modes fail.
        row("non-ascii digits", QString::fromUtf8("\u0661.2.3"), "null", "null");
    }

    void parsesStrictAndLoose()
    {
        QFETCH(QString, text);
        QFETCH(QString, strict);
        QFETCH(QString, loose);

        const SemanticVersion strictVersion(text, true);
        const SemanticVersion looseVersion(text, false);
        // Nullness is checked on its own, because the comparison of printed text alone cannot tell
        // a null version from a set one that prints the same.
        QCOMPARE(strictVersion.isNull(), strict == QLatin1String("null"));
        QCOMPARE(looseVersion.isNull(), loose == QLatin1String("null"));
        QCOMPARE(strictVersion.toString(), expected(strict).toString());
        QCOMPARE(looseVersion.toString(), expected(loose).toString());
    }

    // Null and empty are separate states. The row "zero" is empty but not null, "negative minor"
    // is null but not empty, and "default" is both. toString prints the stored numbers as they
    // are, negatives included.
    void nullAndEmpty_data()
    {
        QTest::addColumn<SemanticVersion>("version");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<bool>("isEmpty");
        QTest::addColumn<QString>("printed");

        QTest::newRow("default") << SemanticVersion() << true << true << "-1.-1.-1";
        QTest::newRow("failed parse") << SemanticVersion("x", false) << true << true << "-1.-1.-1";
        QTest::newRow("zero") << SemanticVersion(0, 0, 0) << false << true << "0.0.0";
        QTest::newRow("zero parsed") << SemanticVersion("0.0.0", true) << false << true << "0.0.0";
        QTest::newRow("patch only") << SemanticVersion(0, 0, 1) << false << false << "0.0.1";
        QTest::newRow("negative minor") << SemanticVersion(1, -1, 0) << true << false << "1.-1.0";
        QTest::newRow("large numbers")
            << SemanticVersion(10, 200, 3000) << false << false << "10.200.3000";
    }

    void nullAndEmpty()
    {
        QFETCH(SemanticVersion, version);
        QFETCH(bool, isNull);
        QFETCH(bool, isEmpty);
        QFETCH(QString, printed);

        QCOMPARE(version.isNull(), isNull);
        QCOMPARE(version.isEmpty(), isEmpty);
        QCOMPARE(version.toString(), printed);
    }

    // order is the expected sign of left.compareTo(right): -1, 0 or 1.
    void compares_data()
    {
        QTest::addColumn<SemanticVersion>("left");
        QTest::addColumn<SemanticVersion>("right");
        QTest::addColumn<int>("order");

        QTest::newRow("equal") << SemanticVersion(1, 2, 3) << SemanticVersion("1.2.3", true) << 0;
        QTest::newRow("major decides")
            << SemanticVersion(2, 0, 0) << SemanticVersion(1, 99, 99) << 1;
        QTest::newRow("minor decides")
            << SemanticVersion(1, 9, 9) << SemanticVersion(1, 10, 0) << -1;
        QTest::newRow("patch decides") << SemanticVersion(1, 2, 4) << SemanticVersion(1, 2, 3) << 1;
        // Parsed versions compare part by part as numbers: minor 10 is above minor 9, although
        // "1.10.0" sorts below "1.9.9" as text.
        QTest::newRow("numbers, not text")
            << SemanticVersion("1.10.0", true) << SemanticVersion("1.9.9", true) << 1;
        QTest::newRow("set beats null") << SemanticVersion(0, 0, 0) << SemanticVersion() << 1;
        QTest::newRow("null below set") << SemanticVersion() << SemanticVersion(0, 0, 1) << -1;
        QTest::newRow("null whatever its numbers")
            << SemanticVersion(9, -1, 9) << SemanticVersion(0, 0, 0) << -1;
        QTest::newRow("two nulls") << SemanticVersion() << SemanticVersion("7", true) << 0;
    }

    void compares()
    {
        QFETCH(SemanticVersion, left);
        QFETCH(SemanticVersion, right);
        QFETCH(int, order);

        // Each row is checked in both directions and through every operator, so the operators must
        // agree with compareTo and swapping the sides must flip the sign.
        QCOMPARE(left.compareTo(right), order);
        QCOMPARE(right.compareTo(left), -order);
        QCOMPARE(left > right, order > 0);
        QCOMPARE(left < right, order < 0);
        QCOMPARE(left >= right, order >= 0);
        QCOMPARE(left <= right, order <= 0);
        QCOMPARE(left == right, order == 0);
    }

    void copiesAreIndependentAndParseOnAnyThread()
    {
        SemanticVersion original(1, 2, 3);
        SemanticVersion copy = original;
        // Assigning to the original after copying must leave the copy at 1.2.3.
        original = SemanticVersion(4, 5, 6);
        QCOMPARE(copy.toString(), QStringLiteral("1.2.3"));
        QCOMPARE(original.toString(), QStringLiteral("4.5.6"));

        // Versions travel between the worker and the GUI thread by value.
        QThread *thread = QThread::create([copy] {
            for (int i = 0; i < 1000; ++i) {
                SemanticVersion local = copy;
                // The worker alternates strict parsing (even i) with loose parsing (odd i) on its
                // own copies of the captured value.
                local = SemanticVersion(local.toString(), i % 2 == 0);
            }
        });
        thread->start();
        bool allEqual = true;
        for (int i = 0; i < 1000; ++i) {
            SemanticVersion local = copy;
            // This thread uses the opposite parity to the worker. Once allEqual is false, the &&
            // skips the remaining parses.
            allEqual = allEqual && local == SemanticVersion(QStringLiteral("1.2.3"), i % 2 == 1);
        }
        // The thread has no parent, so it is deleted by hand after it has finished. The wait
        // allows up to 10 seconds.
        QVERIFY(thread->wait(10000));
        delete thread;
        // The result is checked only after the thread has been joined, so a failure cannot return
        // while the worker still runs.
        QVERIFY(allEqual);
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestSemanticVersion)
#include "tst_semanticversion.moc"
