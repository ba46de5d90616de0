/*
 * Qt Test suite that opens an InstallDialog on a CoreManager and plays the installer engine's
 * part, then checks the pages, progress bar, error actions, support mail, information strip,
 * translation, closing and size the dialog shows. init gives each test function a fresh core whose
 * setup requests go to a local port that never answers, makeDialog opens the dialog, and cleanup
 * deletes both. Engine signals go out through fromEngine. Mail links opened through
 * QDesktopServices land in catcher instead of a mail program. Expected strings built with text()
 * give an English and a German form.
 */
#include "dialogtestutils.h"
#include "engine/installerconstants.h"
#include "engine/logmanager.h"
#include "resources/coreresources.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "support/urlcatcher.h"
#include "ui/alertwidget.h"
#include "ui/gui.h"
#include "ui/installdialog.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTextDocument>
#include <QThread>
#include <QTranslator>
#include <QUrlQuery>
#include <QtTest>

using DialogTest::child;
using DialogTest::fromEngine;
using DialogTest::text;

namespace {

// Support address installed before every test. errorPage replaces it per row, and supportRequest
// expects it as the path of the mailto URL.
const QString SupportAddress = QStringLiteral("help+installer@marrowgleam.example");

// Sentence the dialog appends to every error message after a "<br/>", as errorPage checks.
QString hint()
{
    return text(QStringLiteral("It might help to restart this installer or your system"),
                QStringLiteral("Ein Neustart des Systems oder Installers könnte helfen"));
}

// The alert's message as the user reads it, without the link styling.
QString plainText(const QString &richText)
{
    // Parsing the HTML drops tags and anchors, so a label holding a link with href='#retry' reads
    // as just "Try again".
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// Rich-text message of the dialog's "alert" widget; an empty string once an error has been
// cleared.
QString alertText(QWidget *dialog)
{
    return DialogTest::alertMessage(child<AlertWidget>(dialog, "alert"));
}

} // namespace

// Test class whose slots QtTest runs in order, calling init before and cleanup after each test
// function, once per data row for the data-driven ones.
class TestAbstractDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowAndStartPage_data();
    void windowAndStartPage();

    void progressAndStatus_data();
    void progressAndStatus();
    void noResizeWhileTheProgressPageStays();

    void errorPage_data();
    void errorPage();
    void emptyErrorGoesBackToTheRecordedPage();
    void retryLinkLeavesTheErrorToTheEngine();
    void supportRequest_data();
    void supportRequest();

    void informationStrip();
    void languageChange();

    void closing_data();
    void closing();

    void sizeRules_data();
    void sizeRules();

private:
    void makeDialog(bool beta = false);
    QString page() const;

    // Owned raw pointer, created in init and deleted and reset in cleanup.
    CoreManager *core = nullptr;
    // QPointer turns null when the dialog is deleted on close, which closing waits for and which
    // keeps cleanup's delete harmless.
    QPointer<InstallDialog> dialog;
    // Receives mailto URLs in place of the desktop; its list is emptied in init so each test sees
    // only its own.
    UrlCatcher catcher;
    QTcpServer silent; // takes connections and never answers
};

void TestAbstractDialog::initTestCase()
{
    Installer::initCoreResources();
    Q_INIT_RESOURCE(app);
    // Expected ratio is QT_SCALE_FACTOR when set, otherwise 1.0; the pixel checks in
    // windowAndStartPage and sizeRules depend on it.
    const qreal ratio = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
        ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
        : 1.0;
    QCOMPARE(Gui::Utils::dpiFactor(), ratio);
    // Routes every mailto URL to catcher's "open" slot, so support links are checked without
    // starting a mail program.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    // Listening on port 0 picks a free local port, kept for the whole run and read back by init
    // through serverPort().
    QVERIFY(silent.listen(QHostAddress::LocalHost));
}

void TestAbstractDialog::init()
{
    // Restored each time because errorPage sets an empty address for some rows.
    AbstractDialog::setSupportEmailForTesting(SupportAddress);
    catcher.urls.clear();
    core = new CoreManager(Installer::Install);
    // The test plays the engine's part itself: the real engine's setup requests go to a port
    // that never answers, so the engine sends no signal of its own.
    const QString setupUrl
        = QStringLiteral("https://127.0.0.1:%1/setup.json").arg(silent.serverPort());
    // Both release and beta setup URLs point at the silent port, so the engine waits forever
    // whichever mode makeDialog picks.
    InstallerManagerPrivate::get(core->installer())->setupJsonUrl = setupUrl;
    InstallerManagerPrivate::get(core->installer())->betaSetupJsonUrl = setupUrl;
    // A German LANG must really yield a German locale, or the German expectations given to text()
    // would not match.
    if (qEnvironmentVariable("LANG").startsWith(QLatin1String("de")))
        QCOMPARE(QLocale().language(), QLocale::German);
}

void TestAbstractDialog::cleanup()
{
    // The dialog goes before the core it was opened with; a dialog already deleted on close leaves
    // a null pointer here.
    delete dialog;
    delete core;
    core = nullptr;
}

void TestAbstractDialog::makeDialog(bool beta)
{
    // Beta is set before the dialog opens, so the title already carries the beta suffix.
    core->setBeta(beta);
    dialog = DialogTest::openDialog<InstallDialog>(core);
}

QString TestAbstractDialog::page() const
{
    // Object name of the dialog's current page, such as "startPanel", "progressPanel" or
    // "alertPanel".
    return DialogTest::currentPage(dialog);
}

void TestAbstractDialog::windowAndStartPage_data()
{
    QTest::addColumn<bool>("beta");
    QTest::addColumn<QString>("title");

    // Release title; the beta row expects the same title followed by " (Beta)".
    const QString title = QStringLiteral("Marrowgleam Installer ") + Installer::Version;
    QTest::newRow("release") << false << title;
    QTest::newRow("beta") << true << title + QStringLiteral(" (Beta)");
}

void TestAbstractDialog::windowAndStartPage()
{
    QFETCH(bool, beta);
    QFETCH(QString, title);

    makeDialog(beta);
    QCOMPARE(dialog->windowTitle(), title);
    QVERIFY(!dialog->windowIcon().isNull());
    QCOMPARE(dialog->minimumSize(), QSize(400, 275));
    QVERIFY(dialog->isVisible());

    const QPixmap logo = child<QLabel>(dialog, "logoLabel")->pixmap(Qt::ReturnByValue);
    // The pixmap is in device pixels, so dividing by its ratio gives the logical size: at a ratio
    // of 2 a 500 by 62 pixmap becomes 250 by 31.
    QCOMPARE(logo.size() / logo.devicePixelRatio(), QSize(250, 31));
    QCOMPARE(logo.devicePixelRatio(), Gui::Utils::dpiFactor());
    // 250 + 2 × 20 = 290 wide and 31 + 2 × 20 = 71 high.
    QCOMPARE(child<QLabel>(dialog, "logoLabel")->size(), QSize(290, 71)); // 20 around the logo
    QCOMPARE(child<QLabel>(dialog, "startLabel")->contentsMargins().bottom(), 10);

    QCOMPARE(page(), QStringLiteral("startPanel"));
    QVERIFY(child<QLabel>(dialog, "startLabel")->text().isEmpty());
    QVERIFY(!child<AlertWidget>(dialog, "infoAlert")->isVisible());
    QProgressBar *bar = child<QProgressBar>(dialog, "progressBar");
    // Before any progress the bar stands at 50 of 100, which the status-only row of
    // progressAndStatus relies on.
    QCOMPARE(bar->value(), 50);
    QCOMPARE(bar->maximum(), 100);
}

void TestAbstractDialog::progressAndStatus_data()
{
    // Steps: "value/max" for progressed(value, max), anything else for statusMessage(text).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("barVisible");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("status");

    QTest::newRow("download progress shows the progress page")
        << QStringList { "5/100", "Downloading files (1 of 2 complete)" } << "progressPanel" << true
        << 5 << 100 << "Downloading files (1 of 2 complete)";
    // A status alone already switches to the progress page; the bar keeps its starting 50 of 100.
    QTest::newRow("status before any progress shows the bar at its start")
        << QStringList { "Extracting file bin/app" } << "progressPanel" << true << 50 << 100
        << "Extracting file bin/app";
    // 150 lies above the old maximum of 100, so the bar must take the new range before the value,
    // or 150 would be clamped.
    QTest::newRow("a value that only fits the new range is taken")
        << QStringList { "90/100", "150/300" } << "progressPanel" << true << 150 << 300 << "";
    // A shrinking range: 3 fits only the new maximum of 4, and 90 left from before must not
    // remain.
    QTest::newRow("a smaller range then a value inside it")
        << QStringList { "90/100", "3/4" } << "progressPanel" << true << 3 << 4 << "";
    // A maximum of -1 ends the work: bar and status hide, the start page stays and the bar keeps
    // its starting values.
    QTest::newRow("end of work hides bar and status, the page stays")
        << QStringList { "0/-1" } << "startPanel" << false << 50 << 100 << "";
    // After the end the last value and status stay behind the hidden widgets.
    QTest::newRow("end of work on the progress page")
        << QStringList { "40/100", "Creating shortcut Marrowgleam", "0/-1" } << "progressPanel"
        << false << 40 << 100 << "Creating shortcut Marrowgleam";
    QTest::newRow("progress after the end shows both again")
        << QStringList { "0/-1", "5/100" } << "progressPanel" << true << 5 << 100 << "";
}

void TestAbstractDialog::progressAndStatus()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, page);
    QFETCH(bool, barVisible);
    QFETCH(int, value);
    QFETCH(int, maximum);
    QFETCH(QString, status);

    makeDialog();
    InstallerManager *installer = core->installer();
    for (const QString &step : steps) {
        // "value/max" with optional minus signs, so "0/-1" becomes progressed(0, -1) while
        // "Extracting file bin/app" fails the anchored match and is sent as a status.
        static const QRegularExpression progress(QStringLiteral("^(-?\\d+)/(-?\\d+)$"));
        const QRegularExpressionMatch pair = progress.match(step);
        if (pair.hasMatch()) {
            const int v = pair.captured(1).toInt();
            const int m = pair.captured(2).toInt();
            fromEngine(installer, [=] { emit installer->progressed(v, m); });
        } else {
            fromEngine(installer, [=] { emit installer->statusMessage(step); });
        }
    }

    QCOMPARE(this->page(), page);
    QProgressBar *bar = child<QProgressBar>(dialog, "progressBar");
    QLabel *statusLabel = child<QLabel>(dialog, "statusLabel");
    // One flag covers both widgets, since bar and status label show and hide together in every
    // row.
    QCOMPARE(bar->isVisibleTo(dialog), barVisible);
    QCOMPARE(statusLabel->isVisibleTo(dialog), barVisible);
    QCOMPARE(bar->value(), value);
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(statusLabel->text(), status);
}

// Once the user has moved and resized the window, further progress and status on the same page
// must leave its geometry as it is.
void TestAbstractDialog::noResizeWhileTheProgressPageStays()
{
    makeDialog();
    InstallerManager *installer = core->installer();
    fromEngine(installer, [=] { emit installer->progressed(1, 100); });
    // Arbitrary position and size; any relayout or recentring would change them.
    const QRect moved(17, 23, 640, 480);
    dialog->setGeometry(moved);
    fromEngine(installer, [=] {
        emit installer->progressed(2, 100);
        emit installer->statusMessage(QStringLiteral("Downloading files (2 of 9 complete)"));
    });
    QCOMPARE(dialog->geometry(), moved);
}

void TestAbstractDialog::errorPage_data()
{
    QTest::addColumn<bool>("recoverable");
    QTest::addColumn<QString>("supportAddress");

    // Rows cross the recoverable flag with the presence of a support address.
    QTest::newRow("recoverable, with support") << true << SupportAddress;
    QTest::newRow("recoverable, no support address") << true << QString();
    QTest::newRow("not recoverable, with support") << false << SupportAddress;
    QTest::newRow("not recoverable, no support address") << false << QString();
}

void TestAbstractDialog::errorPage()
{
    QFETCH(bool, recoverable);
    QFETCH(QString, supportAddress);

    // An empty address hides the support link.
    AbstractDialog::setSupportEmailForTesting(supportAddress);
    makeDialog();
    InstallerManager *installer = core->installer();
    const QString error
        = QStringLiteral("Cannot download installation files.<br/>HTTP status 503.");
    fromEngine(installer, [=] {
        // Progress first, so the error replaces the progress page rather than the start page.
        emit installer->progressed(12, 100);
        emit installer->error(error, recoverable);
    });

    QCOMPARE(page(), QStringLiteral("alertPanel"));
    QVERIFY(child<AlertWidget>(dialog, "alert")->isVisible());
    // Engine message, then "<br/>", then the hint.
    QCOMPARE(alertText(dialog), error + "<br/>" + hint());
    QVERIFY(child<QWidget>(dialog, "actionsWidget")->isVisible());
    QLabel *retry = child<QLabel>(dialog, "retryLabel");
    QLabel *support = child<QLabel>(dialog, "supportLabel");
    // Retry shows only for recoverable errors and support only with a non-empty address; the
    // actions area itself shows in every row.
    QCOMPARE(retry->isVisible(), recoverable);
    QCOMPARE(support->isVisible(), !supportAddress.isEmpty());
    QCOMPARE(plainText(retry->text()), text("Try again", "Nochmal versuchen"));
    QCOMPARE(plainText(support->text()), text("Contact support", "Support kontaktieren"));
    // Links point at fragments the dialog handles itself, as retryLinkLeavesTheErrorToTheEngine
    // and supportRequest exercise.
    QVERIFY(retry->text().contains("href='#retry'"));
    QVERIFY(support->text().contains("href='#support'"));
}

void TestAbstractDialog::emptyErrorGoesBackToTheRecordedPage()
{
    makeDialog();
    InstallerManager *installer = core->installer();

    // The error page replaces the progress page without being recorded, so clearing the error
    // goes back to the page before the progress page.
    fromEngine(installer, [=] {
        emit installer->progressed(12, 100);
        emit installer->error(QStringLiteral("File verification failed."), true);
        // An empty message clears the error whatever the recoverable flag says.
        emit installer->error(QString(), false);
    });
    QCOMPARE(page(), QStringLiteral("startPanel"));
    QVERIFY(!child<QWidget>(dialog, "actionsWidget")->isVisibleTo(dialog));
    QCOMPARE(alertText(dialog), QString());

    // On another page an empty error changes no page but still empties the message.
    fromEngine(installer, [=] {
        emit installer->error(QStringLiteral("Cannot write to disk."), false);
        emit installer->progressed(1, 100);
        emit installer->error(QString(), false);
    });
    // Progress had already replaced the error page, so the empty error finds no error page to
    // leave.
    QCOMPARE(page(), QStringLiteral("progressPanel"));
    QCOMPARE(alertText(dialog), QString());
}

void TestAbstractDialog::retryLinkLeavesTheErrorToTheEngine()
{
    makeDialog();
    InstallerManager *installer = core->installer();
    fromEngine(installer,
               [=] { emit installer->error(QStringLiteral("Cannot open file."), true); });

    // The retry goes to the engine, which clears the error itself before trying again; the link
    // opens nothing.
    emit child<QLabel>(dialog, "retryLabel")->linkActivated(QStringLiteral("#retry"));
    // Polled because the retry reaches the engine asynchronously; the log line shows it arrived.
    QTRY_VERIFY(LogLine::toPlainText(core->logs()->lines()).contains("Forcing retry"));
    QTRY_COMPARE(page(), QStringLiteral("startPanel"));
    // The "#retry" fragment never reaches QDesktopServices.
    QVERIFY(catcher.urls.isEmpty());
}

void TestAbstractDialog::supportRequest_data()
{
    QTest::addColumn<QString>("uid");

    QTest::newRow("no installation uid") << QString();
    QTest::newRow("plain uid") << QStringLiteral("c0ffee-42");
    // '%', '&' and '#' must be percent-encoded in the mailto query; otherwise "&body=x" would add
    // a third item and "#top" would cut the query off.
    QTest::newRow("uid with URL delimiters and a percent sign")
        << QStringLiteral("50%41&body=x#top");
}

void TestAbstractDialog::supportRequest()
{
    QFETCH(QString, uid);

    TestHttpsServer server;
    // Local HTTPS server with its own certificate authority, trusted only in this process on the
    // next line.
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.trustCaForThisProcess();
    // The JSON reply {"uid": uid} is how the core learns the installation uid.
    const QByteArray reply = QJsonDocument(QJsonObject { { "uid", uid } }).toJson();
    QVERIFY(server.setRoute(QStringLiteral("POST /api"),
                            TestHttpsServer::reply(200, "application/json", reply)));
    core->setCallbackApiUrlForTesting(server.url(QStringLiteral("/api")));
    makeDialog();
    core->start();
    QVERIFY(server.waitForRequests(1)); // "opened", whose reply brings the uid
    // Polled because the reply is handled after the request arrives.
    QTRY_COMPARE(core->callbackApiUid(), uid);

    fromEngine(core->installer(), [installer = core->installer()] {
        // Not recoverable, so only the support link matters here.
        emit installer->error(QStringLiteral("File verification failed."), false);
    });
    QLabel *support = child<QLabel>(dialog, "supportLabel");
    QVERIFY(support->isVisible());
    emit support->linkActivated(QStringLiteral("#support"));

    // The mail program gets the support address and the prefilled subject and body.
    QCOMPARE(catcher.urls.size(), 1);
    const QUrl mail = catcher.urls.first();
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    QCOMPARE(mail.path(QUrl::FullyDecoded), SupportAddress);
    const QUrlQuery query(mail);
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    // Exactly two items proves the uid's '&body=x' stayed inside the subject.
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).first, QStringLiteral("subject"));
    QCOMPARE(
        items.at(0).second,
        text("Installation Error (inst_%1)", "Fehler bei der Installation (inst_%1)").arg(uid));
    QCOMPARE(items.at(1).first, QStringLiteral("body"));
    // The English body ends in "\r\n\r\n", the German one in "\n\n".
    QCOMPARE(items.at(1).second,
             text("Please describe your problem here. Don't forget to add your customer "
                  "number:\r\n\r\n",
                  "Bitte beschreibe das Problem hier und füge deine Kundennummer ein (sofern "
                  "vorhanden):\n\n"));

    // The whole log goes to the callback API as "failed", after the calls already queued.
    QVERIFY(server.waitForRequests(2));
    // Request 0 was "opened"; the failure report is the second.
    const QJsonObject failed = QJsonDocument::fromJson(server.requests().at(1).body).object();
    QCOMPARE(failed.value("action").toString(), QStringLiteral("failed"));
    // Log text from the start of the run shows that the whole log is sent, not just the error.
    QVERIFY(failed.value("logs").toString().contains(QLatin1String("Installer started")));
    QCOMPARE(failed.value("uid").toString(), uid);

    // The newest log line names the mailto URL in its encoded form, polled until it appears.
    QTRY_VERIFY(!core->logs()->lines().isEmpty()
                && core->logs()->lines().last().toPlainText().contains("Opening '" + mail.toString()
                                                                       + "'"));
}

void TestAbstractDialog::informationStrip()
{
    makeDialog();
    // Spy attached before the message is set, so no forwarded link is missed.
    QSignalSpy stripLinks(child<AlertWidget>(dialog, "infoAlert"), &AlertWidget::linkActivated);
    dialog->setInfoMessage(QStringLiteral("A newer installer is ready.<br/><a href='#update'>Get "
                                          "it.</a> or <a href='mailto:x@y.example'>ask</a>"));
    AlertWidget *strip = child<AlertWidget>(dialog, "infoAlert");
    QVERIFY(strip->isVisible());
    QCOMPARE(page(), QStringLiteral("startPanel"));

    // Links of the strip go to the dialog, never to the desktop.
    for (QLabel *label : strip->findChildren<QLabel *>()) {
        if (label->wordWrap())
            emit label->linkActivated(QStringLiteral("mailto:x@y.example"));
    }
    QCOMPARE(stripLinks.count(), 1);
    QVERIFY(catcher.urls.isEmpty());

    // Page changes leave the strip alone.
    fromEngine(core->installer(), [installer = core->installer()] {
        // An error switches to the error page while the strip stays shown.
        emit installer->error(QStringLiteral("Cannot write to disk."), false);
    });
    QVERIFY(strip->isVisible());
}

void TestAbstractDialog::languageChange()
{
    makeDialog();
    dialog->setStartText(QStringLiteral("Welcome"));
    // The start text must be displayed before the translator goes in, so the check below shows
    // that caller-supplied text is left untranslated.
    QVERIFY(DialogTest::waitForStartText(dialog, QStringLiteral("Welcome")));
    QTranslator german;
    QVERIFY(german.load(QStringLiteral(":/i18n/core_de.qm")));
    // Installing a translator posts a language-change event; processEvents delivers it so the
    // labels are retranslated before the checks.
    QCoreApplication::installTranslator(&german);
    QCoreApplication::processEvents();

    QCOMPARE(plainText(child<QLabel>(dialog, "retryLabel")->text()),
             QStringLiteral("Nochmal versuchen"));
    QCOMPARE(plainText(child<QLabel>(dialog, "supportLabel")->text()),
             QStringLiteral("Support kontaktieren"));
    QCOMPARE(child<QPushButton>(dialog, "installButton")->text(), QStringLiteral("Installieren"));
    QCOMPARE(child<QLabel>(dialog, "startLabel")->text(), QStringLiteral("Welcome"));
    // Removed again so later tests run untranslated; the translator is a local that dies at the
    // end of this function.
    QCoreApplication::removeTranslator(&german);
}

void TestAbstractDialog::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("notBefore"); // ms the dialog stays open at least

    QTest::newRow("escape key") << "escape" << 0;
    QTest::newRow("window close control") << "close" << 0;
    QTest::newRow("engine asks to give way") << "requested-false" << 0;
    // After a finished run with the program started, the dialog must stay at least 1500 ms before
    // closing.
    QTest::newRow("engine finished and started the program") << "requested-true" << 1500;
}

void TestAbstractDialog::closing()
{
    QFETCH(QString, how);
    QFETCH(int, notBefore);

    makeDialog();
    InstallerManager *installer = core->installer();
    // Watches the engine's worker thread, which every way of closing must end.
    QSignalSpy workerStopped(installer->workerThread(), &QThread::finished);
    // Busy engine: closing does not ask the user anything.
    fromEngine(installer, [=] { emit installer->progressed(30, 100); });

    // A delay is a lower bound, which a slow machine only makes longer.
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    if (how == QLatin1String("escape")) {
        QTest::keyClick(dialog, Qt::Key_Escape);
    } else if (how == QLatin1String("close")) {
        dialog->close();
    } else {
        // "requested-true" sends closeRequested(true) and "requested-false" sends
        // closeRequested(false).
        const bool finished = how.endsWith(QLatin1String("true"));
        fromEngine(installer, [=] { emit installer->closeRequested(finished); });
    }
    if (notBefore > 0) {
        QCoreApplication::processEvents();
        // After one event pass the delayed dialog must still be open and visible.
        QVERIFY(dialog && dialog->isVisible());
    }
    // The timeout grows by the delay, so the 1500 ms row still gets 5000 ms beyond it.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000 + notBefore); // closed, and deleted on close
    if (notBefore > 0)
        QVERIFY2(sinceAsked.elapsed() >= notBefore,
                 qPrintable(QString::number(sinceAsked.elapsed())));
    // Either the thread already finished, or the test waits for it to.
    QVERIFY(workerStopped.count() == 1 || workerStopped.wait());
}

void TestAbstractDialog::sizeRules_data()
{
    QTest::addColumn<QString>("scenario");

    // Each scenario leaves the dialog on a different page or content before the size checks.
    QTest::newRow("empty start page") << "start";
    QTest::newRow("long start text") << "long-start";
    QTest::newRow("information strip over a long start text") << "strip";
    QTest::newRow("long error with both links") << "error";
    QTest::newRow("progress with a long status") << "progress";
    QTest::newRow("success") << "success";
    QTest::newRow("error cleared again") << "cleared";
}

void TestAbstractDialog::sizeRules()
{
    QFETCH(QString, scenario);

    makeDialog();
    InstallerManager *installer = core->installer();
    const QString longText = QStringLiteral(
        "<b>Marrowgleam</b> keeps your library of sketches, notes and reference images in one "
        "place. This installer downloads the latest release, checks it and sets up shortcuts "
        "in your application menu. Your own files are never touched.");
    // Every scenario but the empty start page first fills in the long start text.
    if (scenario != QLatin1String("start")) {
        dialog->setStartText(longText);
        QVERIFY(DialogTest::waitForStartText(dialog, longText));
    }
    if (scenario == QLatin1String("strip"))
        dialog->setInfoMessage(QStringLiteral("A new version of this installer is available.<br/>"
                                              "<a href='#update'>Click here to download.</a>"));
    if (scenario == QLatin1String("error") || scenario == QLatin1String("cleared"))
        fromEngine(installer, [=] {
            emit installer->error(
                QStringLiteral("Cannot download installation files.<br/>HTTP status 503. "
                               "The download server did not answer in time."),
                true);
        });
    // "cleared" sends the error and then empties it, returning to the start page.
    if (scenario == QLatin1String("cleared"))
        fromEngine(installer, [=] { emit installer->error(QString(), false); });
    if (scenario == QLatin1String("progress"))
        fromEngine(installer, [=] {
            emit installer->progressed(61, 100);
            emit installer->statusMessage(
                QStringLiteral("Extracting file share/marrowgleam/brushes/watercolour/"
                               "wet-on-wet-large-round.brush"));
        });
    if (scenario == QLatin1String("success"))
        dialog->setSuccessMessage(
            QStringLiteral("Installation is complete. You may close this window now."));
    // Lets pending layout and geometry changes take effect before measuring.
    QCoreApplication::processEvents();

    // The dialog takes its size hint (never less than its minimum), as tall as its wrapped texts
    // need at that width, as far as the screen (less the window's frame) has room ...
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect window = dialog->frameGeometry();
    // Room is the screen's free area less the frame: for an area of 1920 by 1040 and a frame
    // adding 2 by 30, room is 1918 by 1010.
    const QSize room = area.size() - (window.size() - dialog->size());
    // Hint capped to the room, then raised to the minimum of 400 by 275.
    QSize expected = dialog->sizeHint().boundedTo(room).expandedTo(dialog->minimumSize());
    if (dialog->hasHeightForWidth())
        expected.setHeight(dialog->heightForWidth(expected.width()));
    // Height capped to the room again, then raised to the minimum once more.
    expected = QSize(expected.width(), qMin(expected.height(), room.height()))
                   .expandedTo(dialog->minimumSize());
    QCOMPARE(dialog->size(), expected);
    // ... which leaves every visible text room for all its lines (a start text past the screen's
    // height within its scrolling area; only the start text scrolls, so on the small test screen
    // at a ratio of 2 a window as tall as the screen may squeeze the other pages) ...
    auto *startArea = child<QScrollArea>(dialog, "startArea");
    // A window as tall as the room on any page but the start page may cut wrapped labels short.
    const bool squeezed = dialog->height() == room.height() && page() != "startPanel";
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!label->isVisible())
            continue;
        const QString name = label->objectName() + QLatin1Char(' ') + label->text().left(40);
        // Labels inside the start scroll area are judged by the area's rectangle, since their
        // content may scroll past it.
        QWidget *box = startArea->isAncestorOf(label) ? static_cast<QWidget *>(startArea) : label;
        const QRect inDialog(box->mapTo(dialog, QPoint(0, 0)), box->size());
        QVERIFY2(dialog->rect().contains(inDialog), qPrintable(name));
        // Wrapped, non-empty labels need the full height for their width unless squeezed; others
        // need at least their minimum width, with statusLabel exempt.
        if (label->wordWrap() && !label->text().isEmpty() && !squeezed)
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(name));
        else if (label->objectName() != QLatin1String("statusLabel"))
            QVERIFY2(label->width() >= label->minimumSizeHint().width(), qPrintable(name));
    }
    QPushButton *install = child<QPushButton>(dialog, "installButton");
    QVERIFY(dialog->rect().contains(QRect(install->mapTo(dialog, QPoint(0, 0)), install->size())));
    // ... and sits, frame and all, in the middle of the screen.
    const QPoint centred(area.x() + (area.width() - window.width()) / 2,
                         area.y() + (area.height() - window.height()) / 2);
    // At a ratio of 2 the small test screen (400 by 300) is narrower than the window with its
    // frame; the platform rounds a position left of or above the screen through device pixels.
    const int slack = Gui::Utils::dpiFactor() > 1 && (centred.x() < 0 || centred.y() < 0) ? 1 : 0;
    const QString where = QStringLiteral("at %1,%2, centred is %3,%4")
                              .arg(window.x())
                              .arg(window.y())
                              .arg(centred.x())
                              .arg(centred.y());
    // The frame's corner may differ from the centred point by at most the slack, counting x and y
    // steps together.
    QVERIFY2((window.topLeft() - centred).manhattanLength() <= slack, qPrintable(where));
}

INSTALLER_TEST_MAIN(TestAbstractDialog)
#include "tst_abstractdialog.moc"
