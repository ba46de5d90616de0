/*
 * Checks, one child process per locale, which default QLocale, which catalogues and which texts
 * LocaleManager picks from LANG and LC_ALL. Each data row names a system locale and what should
 * follow from it. runProbeWith starts this same executable with ProbeArgument and that
 * environment, and main sends the child to runProbe. runProbe prints a single compact JSON object,
 * which the parent parses and compares field by field. The child also deletes its manager before
 * one last lookup, so the parent can check that the catalogues go away with it.
 */
#include "engine/localemanager.h"
#include "engine/logmanager.h"
#include "support/testisolation.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <cstdio>

// The system locale is read once per process, so each case runs this executable again as a
// child with its own LANG and LC_ALL. The child sets up a LocaleManager the way the program
// does and prints what it sees as one JSON object.

namespace {

// main compares argv[1] with this exactly and only when it is the sole argument, to tell a child
// run from a normal test run.
const char ProbeArgument[] = "--locale-probe";
// A fixed time lets the log line's month name be checked per row, for example März for de_AT and
// mars for fr_FR.
const QDateTime ProbeTime(QDate(2024, 3, 5), QTime(14, 7, 9));

struct Text
{
    const char *context;
    const char *source;
};

// Texts looked up in the child: the program's own catalogue (the first one ends in carriage
// returns and line feeds) and Qt's base catalogue.
const Text ProbeTexts[] = {
    { "AbstractDialog",
      "Please describe your problem here. Don't forget to add your customer number:\r\n\r\n" },
    { "InstallerManager", "Cannot write to disk." },
    { "InstallerManager", "Cannot download installation files.<br/>HTTP status %1." },
    { "UninstallDialog", "Finished.<br/>You may close this window now." },
    { "QPlatformTheme", "Cancel" },
};

// Installed as an application-wide filter, it sees each LanguageChange event that installing a
// catalogue sends to the application, and passes every event on untouched.
class LanguageChangeCounter : public QObject
{
public:
    // Read once, right after init, so it counts only the changes init caused.
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Child side: everything it learns goes into the JSON on stdout. It returns 0 so that a crash or
// abnormal exit, and nothing else, shows up as a failure in the parent.
int runProbe(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LanguageChangeCounter counter;
    // The filter must be in place before init, or the events sent while catalogues are installed
    // would go uncounted.
    app.installEventFilter(&counter);

    QObject hub;
    auto *locales = new LocaleManager(&hub);
    locales->init();

    // Keys are the source texts and values are what translate returns, so the parent can compare
    // key with value when no catalogue applies.
    QJsonObject texts;
    for (const Text &text : ProbeTexts)
        texts.insert(QString::fromUtf8(text.source),
                     QCoreApplication::translate(text.context, text.source));

    QJsonObject result;
    result.insert(QStringLiteral("defaultLocale"), QLocale().name());
    result.insert(QStringLiteral("catalogueChanges"), counter.count);
    result.insert(QStringLiteral("texts"), texts);
    // Built after init, so its timestamp is formatted in whatever default locale the manager
    // chose.
    result.insert(QStringLiteral("logLine"), LogLine(ProbeTime, QStringLiteral("x")).toPlainText());
    // With one decimal, 1234.5 shows the default locale's group and decimal separators, for
    // example "1.234,5" for de_DE.
    result.insert(QStringLiteral("number"), QLocale().toString(1234.5, 'f', 1));

    // Deleting the manager takes its catalogues out of the application again.
    delete locales;
    result.insert(QStringLiteral("afterDelete"),
                  QCoreApplication::translate("InstallerManager", "Cannot write to disk."));

    // Compact output keeps the whole object on one line. Warnings go to stderr, so stdout carries
    // only this JSON.
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}

} // namespace

class TestLocaleManager : public QObject
{
    Q_OBJECT

private slots:
    // An empty month name or number skips that check, as in the ast_ES row, where only the locale
    // name is compared.
    void systemLocaleChoosesLanguageAndCatalogues_data()
    {
        QTest::addColumn<QString>("systemLocale");
        QTest::addColumn<QString>("defaultLocale");
        QTest::addColumn<bool>("german");
        QTest::addColumn<QString>("monthName");
        QTest::addColumn<QString>("number");

        QTest::newRow("German for Austria gets German texts and the locale of Germany")
            << "de_AT.UTF-8"
            << "de_DE" << true << QStringLiteral("März") << "1.234,5";
        QTest::newRow("English for Great Britain keeps the source texts, locale of the US")
            << "en_GB.UTF-8"
            << "en_US" << false << "March"
            << "1,234.5";
        QTest::newRow("French has no catalogue but writes dates the French way")
            << "fr_FR.UTF-8"
            << "fr_FR" << false << "mars" << QStringLiteral("1\u202F234,5");
        QTest::newRow("C locale stays C") << "C"
                                          << "C" << false << "March"
                                          << "1234.5";
        QTest::newRow("three-letter language is not cut to two letters")
            << "ast_ES.UTF-8"
            << "ast_ES" << false << QString() << QString();
    }

    void systemLocaleChoosesLanguageAndCatalogues()
    {
        QFETCH(QString, systemLocale);
        QFETCH(QString, defaultLocale);
        QFETCH(bool, german);
        QFETCH(QString, monthName);
        QFETCH(QString, number);

        // If the probe failed, runProbeWith returns an empty object, so this first comparison
        // fails against an empty name.
        const QJsonObject probe = runProbeWith(systemLocale);
        QCOMPARE(probe.value("defaultLocale").toString(), defaultLocale);

        // Qt's meta catalogue only names other catalogues, so the German base catalogue and
        // the program's own are the two that take effect.
        QCOMPARE(probe.value("catalogueChanges").toInt(), german ? 2 : 0);

        const QJsonObject texts = probe.value("texts").toObject();
        const QString supportMail = QString::fromUtf8(ProbeTexts[0].source);
        if (german) {
            QCOMPARE(texts.value(supportMail).toString(),
                     QStringLiteral("Bitte beschreibe das Problem hier und füge deine "
                                    "Kundennummer ein (sofern vorhanden):\n\n"));
            QCOMPARE(texts.value("Cannot write to disk.").toString(),
                     QStringLiteral("Festplatte kann nicht beschrieben werden."));
            QCOMPARE(
                texts.value("Cannot download installation files.<br/>HTTP status %1.").toString(),
                QStringLiteral("Installations-Dateien können nicht geladen werden.<br>"
                               "HTTP-Status %1."));
            QCOMPARE(texts.value("Finished.<br/>You may close this window now.").toString(),
                     QStringLiteral("Fertig!<br/>Du kannst das Fenster nun schließen."));
            QCOMPARE(texts.value("Cancel").toString(), QStringLiteral("Abbrechen"));
        } else {
            // With no catalogue installed, translate returns each source unchanged, so every value
            // equals its key.
            for (auto it = texts.begin(); it != texts.end(); ++it)
                QCOMPARE(it.value().toString(), it.key());
        }
        // This holds in every row, German included, because the manager has already been deleted.
        QCOMPARE(probe.value("afterDelete").toString(), QStringLiteral("Cannot write to disk."));

        const QString logLine = probe.value("logLine").toString();
        // The ": x" ending holds in every locale. Only the timestamp before it varies.
        QVERIFY2(logLine.endsWith(QLatin1String(": x")), qPrintable(logLine));
        if (!monthName.isEmpty())
            QVERIFY2(logLine.contains(monthName), qPrintable(logLine));
        if (!number.isEmpty())
            QCOMPARE(probe.value("number").toString(), number);
    }

private:
    // LANG and LC_ALL are set to the row's locale, and LANGUAGE, LC_MESSAGES and LC_NUMERIC are
    // dropped so that values from the machine running the tests cannot reach the child. A timeout,
    // an abnormal exit or a non-zero code gives an empty object. Unparsable output only warns and
    // returns whatever the document holds.
    static QJsonObject runProbeWith(const QString &systemLocale)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), systemLocale);
        environment.insert(QStringLiteral("LC_ALL"), systemLocale);
        environment.remove(QStringLiteral("LANGUAGE"));
        environment.remove(QStringLiteral("LC_MESSAGES"));
        environment.remove(QStringLiteral("LC_NUMERIC"));

        QProcess child;
        child.setProcessEnvironment(environment);
        // The child's stderr appears in the test log, while stdout is kept for reading back as
        // JSON.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    { QString::fromLatin1(ProbeArgument) });
        // After the 30 second timeout the child is killed, and the second wait collects it before
        // returning.
        if (!child.waitForFinished(30000)) {
            child.kill();
            child.waitForFinished();
            qWarning("locale probe did not finish");
            return {};
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            qWarning("locale probe failed with exit code %d", child.exitCode());
            return {};
        }
        QJsonParseError error;
        const QJsonDocument document
            = QJsonDocument::fromJson(child.readAllStandardOutput(), &error);
        if (error.error != QJsonParseError::NoError)
            qWarning("locale probe output: %s", qPrintable(error.errorString()));
        return document.object();
    }
};

int main(int argc, char **argv)
{
    // Isolation runs first in both roles, so the child gets the same isolated setup as the parent.
    TestIsolation::isolate();
    // The probe branch must come before the QCoreApplication below, because runProbe creates its
    // own and a process may hold only one.
    if (argc == 2 && qstrcmp(argv[1], ProbeArgument) == 0)
        return runProbe(argc, argv);
    QCoreApplication app(argc, argv);
    TestLocaleManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_localemanager.moc"
