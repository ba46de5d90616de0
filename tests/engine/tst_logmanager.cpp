/*
 * Tests LogManager and LogLine. Lines passed to addLineWithTimestamp reach lines() and lineAdded
 * only once the event loop runs, and they keep each thread's order when two threads write at once.
 * Each line carries a local-time stamp taken at the call and renders as that stamp in the default
 * locale's long format, then ": ", then the text. LogLine::toPlainText on a list joins the lines
 * with CRLF. init and cleanup reset the default locale to C so that the expected stamps, built
 * with QLocale::c(), match.
 */
#include "engine/logmanager.h"
#include "support/testisolation.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Collects each line's text in order, so a history can be compared with a QStringList.
QStringList textsOf(const QList<LogLine> &lines)
{
    QStringList texts;
    for (const LogLine &line : lines)
        texts.append(line.text());
    return texts;
}

} // namespace

class TestLogManager : public QObject
{
    Q_OBJECT

private slots:
    // LogLine formats its stamp with the default locale when it is made, and one case changes that
    // locale, so every case starts and ends in C.
    void init() { QLocale::setDefault(QLocale::c()); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void linesReachTheHistoryOnlyThroughTheEventLoop()
    {
        LogManager log(nullptr);
        QSignalSpy added(&log, &LogManager::lineAdded);
        log.addLineWithTimestamp(QStringLiteral("first"));
        log.addLineWithTimestamp(QStringLiteral("second"));
        log.addLineWithTimestamp(QStringLiteral("third"));

        // Straight after adding, nothing is stored and no signal has fired; the lines wait for the
        // event loop.
        QVERIFY(log.lines().isEmpty());
        QCOMPARE(added.count(), 0);

        QCoreApplication::processEvents();
        const QStringList expected { "first", "second", "third" };
        QCOMPARE(textsOf(log.lines()), expected);
        QCOMPARE(added.count(), 3);
        // Each emission carries its LogLine as the first argument, in the order the lines were
        // added.
        for (int i = 0; i < added.count(); ++i)
            QCOMPARE(added.at(i).at(0).value<LogLine>().text(), expected.at(i));

        // Later passes posted by the same lines find nothing left and add nothing twice.
        QCoreApplication::processEvents();
        QCOMPARE(log.lines().size(), 3);
        QCOMPARE(added.count(), 3);
    }

    void linesFromAnotherThreadKeepTheirOrder()
    {
        LogManager log(nullptr);
        QSignalSpy added(&log, &LogManager::lineAdded);
        const int count = 500;

        // One line from this thread before the writer starts fixes the first entry. Everything
        // after it may interleave in any way.
        log.addLineWithTimestamp(QStringLiteral("gui before"));
        std::unique_ptr<QThread> writer(QThread::create([&log] {
            for (int i = 0; i < count; ++i)
                log.addLineWithTimestamp(QStringLiteral("worker %1").arg(i));
        }));
        writer->start();
        for (int i = 0; i < count; ++i)
            log.addLineWithTimestamp(QStringLiteral("gui %1").arg(i));
        QVERIFY(writer->wait(10000));

        // The writer did not need this thread's event loop to finish.
        QTRY_COMPARE(log.lines().size(), 2 * count + 1);
        QCOMPARE(added.count(), 2 * count + 1);

        const QStringList texts = textsOf(log.lines());
        QCOMPARE(texts.first(), QStringLiteral("gui before"));
        int nextGui = 0;
        int nextWorker = 0;
        // Gui and worker lines may alternate freely, but each stream must keep ascending numbers.
        // The final counts show that none were lost or doubled.
        for (const QString &text : texts.mid(1)) {
            if (text.startsWith(QLatin1String("gui ")))
                QCOMPARE(text, QStringLiteral("gui %1").arg(nextGui++));
            else
                QCOMPARE(text, QStringLiteral("worker %1").arg(nextWorker++));
        }
        QCOMPARE(nextGui, count);
        QCOMPARE(nextWorker, count);
    }

    void lineIsStampedWithTheCurrentTime()
    {
        LogManager log(nullptr);
        // The stamp must fall between two times taken around the call itself, before any event
        // processing. So it is taken inside addLineWithTimestamp, not when the line is stored.
        const QDateTime before = QDateTime::currentDateTime();
        log.addLineWithTimestamp(QStringLiteral("now"));
        const QDateTime after = QDateTime::currentDateTime();
        QTRY_COMPARE(log.lines().size(), 1);
        const QDateTime stamp = log.lines().first().timestamp();
        QVERIFY(stamp >= before && stamp <= after);
        // Stamps are in local time, not UTC.
        QCOMPARE(stamp.timeSpec(), Qt::LocalTime);
    }

    void lineRendersTimestampThenText()
    {
        const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
        // The % signs and %1 come out unchanged, so the text is never used as a format string.
        const LogLine line(when, QStringLiteral("Reading info from '/tmp/100% done/%1'"));
        QCOMPARE(line.toPlainText(),
                 QLocale::c().toString(when, QLocale::LongFormat)
                     + QStringLiteral(": Reading info from '/tmp/100% done/%1'"));
    }

    // A stamp's text is fixed when the line is made: the German line keeps German month and
    // weekday names after the default moves to French and then to C.
    void timestampUsesTheLocaleOfItsMaking()
    {
        const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const LogLine german(when, QStringLiteral("x"));
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        const LogLine french(when, QStringLiteral("x"));
        QLocale::setDefault(QLocale::c());

        QVERIFY2(german.toPlainText().contains(QStringLiteral("März")),
                 qPrintable(german.toPlainText()));
        QVERIFY2(german.toPlainText().contains(QLatin1String("Dienstag")),
                 qPrintable(german.toPlainText()));
        QVERIFY2(french.toPlainText().contains(QLatin1String("mars")),
                 qPrintable(french.toPlainText()));
        QVERIFY(french.toPlainText().endsWith(QLatin1String(": x")));
    }

    void linesJoinWithCarriageReturnAndLineFeed_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("expected");
        // Built with the C locale, matching what init sets, so it equals the stamp each LogLine
        // produces in the test body.
        const QString stamp = QLocale::c().toString(stampTime(), QLocale::LongFormat);
        // An empty list gives an empty string, and no CRLF follows the last line.
        QTest::newRow("empty log") << QStringList() << QString();
        QTest::newRow("one line, no trailing break") << QStringList { "a" } << stamp + ": a";
        QTest::newRow("three lines in order")
            << QStringList { "a", "b", "c" }
            << stamp + ": a\r\n" + stamp + ": b\r\n" + stamp + ": c";
        // A bare "\n" inside a text stays as it is. An empty text still gets its stamp and ": ".
        QTest::newRow("line breaks inside a text are kept")
            << QStringList { "x\ny", "" } << stamp + ": x\ny\r\n" + stamp + ": ";
    }

    void linesJoinWithCarriageReturnAndLineFeed()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, expected);
        QList<LogLine> lines;
        for (const QString &text : texts)
            lines.append(LogLine(stampTime(), text));
        QCOMPARE(LogLine::toPlainText(lines), expected);
    }

    // lines() hands out a copy: the snapshot keeps one entry after a second line arrives, and two
    // lines join with exactly one CRLF.
    void historyCopiesAreIndependentOfLaterLines()
    {
        LogManager log(nullptr);
        log.addLineWithTimestamp(QStringLiteral("one"));
        QTRY_COMPARE(log.lines().size(), 1);
        const QList<LogLine> snapshot = log.lines();
        log.addLineWithTimestamp(QStringLiteral("two"));
        QTRY_COMPARE(log.lines().size(), 2);
        QCOMPARE(snapshot.size(), 1);
        QCOMPARE(LogLine::toPlainText(log.lines()).count(QStringLiteral("\r\n")), 1);
    }

    void emptyLineHasNoTimestamp()
    {
        // A default-made LogLine has a null timestamp, which renders as nothing, leaving just ":
        // ".
        const LogLine line;
        QVERIFY(line.timestamp().isNull());
        QCOMPARE(line.toPlainText(), QStringLiteral(": "));
    }

private:
    // A fixed time lets the _data rows build their expected strings once, before the test body
    // makes its lines.
    static QDateTime stampTime() { return QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58)); }
};

INSTALLER_TEST_GUILESS_MAIN(TestLogManager)
#include "tst_logmanager.moc"
