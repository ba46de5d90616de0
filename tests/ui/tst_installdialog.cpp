/*
 * Drives the install dialog through its states without a real installation. makeDialog builds a
 * CoreManager in a given mode, points its setup request at a local port that never answers, and
 * opens the dialog; the tests then emit the engine's signals through fromEngine and check buttons,
 * the current page, label texts, links and keyboard handling. mailto and https URLs are routed to
 * a catcher for the whole suite, so any link the dialog opens is recorded instead of leaving the
 * program. A local HTTPS server with a trusted certificate answers setup and callback requests
 * where a test needs them. cleanup deletes the dialog and its core after every test, so each test
 * starts from a fresh pair.
 */
#include "dialogtestutils.h"
#include "resources/coreresources.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "support/urlcatcher.h"
#include "ui/alertwidget.h"
#include "ui/installdialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using DialogTest::child;
using DialogTest::fromEngine;
using DialogTest::text;

// Registers Installer::Mode as a metatype so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Installer::Mode)

namespace {

QString messageOf(AlertWidget *alert)
{
    return DialogTest::alertMessage(alert);
}

// Builds the label text expected in update mode from the English and German forms given to text();
// e.g. ("1.3.0", "1.2.0") yields the bold first sentence, a line break and the sentence naming
// 1.2.0, wrapped in a centred, larger font.
QString expectedUpdateText(const QString &available, const QString &installed)
{
    QString sentence = text("A new version <b>%1</b> of <b>%2</b> is available.",
                            "Eine neue Version <b>%1</b> von <b>%2</b> ist verfügbar.")
                           .arg(available, QStringLiteral("Marrowgleam"));
    // An empty installed version leaves only the first sentence, as the rows for no, equal or
    // newer installed versions expect.
    if (!installed.isEmpty())
        sentence += "<br/>"
            + text("You're currently using version %1.", "Du benutzt aktuell Version %1.")
                  .arg(installed);
    return QStringLiteral("<center><font size='+1'>%1</font></center>").arg(sentence);
}

} // namespace

class TestInstallDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void buttons_data();
    void buttons();
    void installFlow();
    void installAgainAfterMissingInstructions();
    void forceStartsOneInstallation();

    void updateText_data();
    void updateText();
    void informationText_data();
    void informationText();
    void installerUpdateStrip();
    void keyboard_data();
    void keyboard();

private:
    void makeDialog(Installer::Mode mode, bool force = false);
    QString page() const;

    // Made by makeDialog and deleted in cleanup after each test.
    CoreManager *core = nullptr;
    // Guarded pointer, so tests can wait for it to turn null when the dialog closes, and cleanup
    // can delete it whether or not the dialog still exists.
    QPointer<InstallDialog> dialog;
    // Collects the URLs handed to the desktop services, so a test can show that no link was opened
    // outside the program.
    UrlCatcher catcher;
    QTcpServer silent; // takes connections and never answers
    // Shared HTTPS server used by the keyboard test; forceStartsOneInstallation makes its own.
    TestHttpsServer server;
};

void TestInstallDialog::initTestCase()
{
    Installer::initCoreResources();
    Q_INIT_RESOURCE(app);
    // Registered for the whole suite, so a link the dialog opens through QDesktopServices lands in
    // the catcher instead of a browser or mail program.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    // The port makeDialog points every setup request at.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Lets the engine's HTTPS requests accept the test server's certificate.
    server.trustCaForThisProcess();
}

void TestInstallDialog::cleanup()
{
    // The dialog goes before the core it was opened with; deleting a null QPointer after the
    // dialog closed itself does nothing.
    delete dialog;
    delete core;
    core = nullptr;
    // Caught URLs are cleared so the next test starts with an empty list.
    catcher.urls.clear();
}

void TestInstallDialog::makeDialog(Installer::Mode mode, bool force)
{
    core = new CoreManager(mode);
    // The test plays the engine's part itself: the real engine's setup request (sent when an
    // installation starts) goes to a port that never answers, so it sends nothing of its own.
    InstallerManagerPrivate::get(core->installer())->setupJsonUrl
        = QStringLiteral("https://127.0.0.1:%1/setup.json").arg(silent.serverPort());
    // With force set, loaded instructions start the installation without a click, as
    // forceStartsOneInstallation checks.
    core->setForce(force);
    // Under a German LANG the locale must really be German, or every expected text would be
    // compared in the wrong language.
    if (qEnvironmentVariable("LANG").startsWith(QLatin1String("de")))
        QCOMPARE(QLocale().language(), QLocale::German);
    dialog = DialogTest::openDialog<InstallDialog>(core);
}

QString TestInstallDialog::page() const
{
    return DialogTest::currentPage(dialog);
}

void TestInstallDialog::buttons_data()
{
    QTest::addColumn<Installer::Mode>("mode");
    QTest::addColumn<QString>("install");

    QTest::newRow("install mode") << Installer::Install << text("Install", "Installieren");
    QTest::newRow("update mode") << Installer::Update
                                 << text("Download and Install Update",
                                         "Update laden und installieren");
}

void TestInstallDialog::buttons()
{
    QFETCH(Installer::Mode, mode);
    QFETCH(QString, install);

    makeDialog(mode);
    QPushButton *installButton = child<QPushButton>(dialog, "installButton");
    QPushButton *closeButton = child<QPushButton>(dialog, "closeButton");
    QCOMPARE(installButton->text(), install);
    QCOMPARE(closeButton->text(), text("Close", "Schließen"));
    QVERIFY(installButton->isVisible());
    // Off until the engine reports loaded instructions, which this test sends at its end.
    QVERIFY(!installButton->isEnabled());
    QVERIFY(!closeButton->isVisible());

    // The row sits centred under the pages.
    const int left = installButton->mapTo(dialog, QPoint(0, 0)).x();
    // Right margin taken from the dialog's width; the two margins may differ by one pixel, e.g. an
    // odd leftover of 101 splits as 50 and 51.
    const int right = dialog->width() - (left + installButton->width());
    QVERIFY2(qAbs(left - right) <= 1, qPrintable(QStringLiteral("%1 vs %2").arg(left).arg(right)));

    InstallerManager *installer = core->installer();
    // fromEngine emits the engine's signals on the test's behalf.
    fromEngine(installer, [=] { emit installer->instructionsLoaded(); });
    QVERIFY(installButton->isEnabled());
}

void TestInstallDialog::installFlow()
{
    makeDialog(Installer::Install);
    InstallerManager *installer = core->installer();
    QPushButton *installButton = child<QPushButton>(dialog, "installButton");
    QPushButton *closeButton = child<QPushButton>(dialog, "closeButton");
    fromEngine(installer, [=] { emit installer->instructionsLoaded(); });

    QTest::mouseClick(installButton, Qt::LeftButton);
    // The click disables the button at once, and the start page stays until progress arrives.
    QVERIFY(!installButton->isEnabled());
    QCOMPARE(page(), QStringLiteral("startPanel"));
    fromEngine(installer, [=] {
        emit installer->progressed(40, 100);
        emit installer->statusMessage(QStringLiteral("Downloading files (4 of 10 complete)"));
        // The setup JSON may arrive again meanwhile; a running installation keeps the button off.
        emit installer->instructionsLoaded();
    });
    // The first progress switches to the progress page, and the repeated instructions leave the
    // button off.
    QCOMPARE(page(), QStringLiteral("progressPanel"));
    QVERIFY(!installButton->isEnabled());

    fromEngine(installer, [=] {
        emit installer->progressed(0, -1);
        emit installer->installed();
    });
    // Success shows the alert page with its message, hides the action row and the install button,
    // and shows Close.
    QCOMPARE(page(), QStringLiteral("alertPanel"));
    AlertWidget *alert = child<AlertWidget>(dialog, "alert");
    QCOMPARE(messageOf(alert),
             text("Installation is complete. You may close this window now.",
                  "Installation erfolgreich abgeschlossen.<br/>Du kannst das Fenster nun "
                  "schließen."));
    QVERIFY(!child<QWidget>(dialog, "actionsWidget")->isVisible());
    QVERIFY(!installButton->isVisible());
    QVERIFY(closeButton->isVisible());

    // A later setup JSON does not offer a second installation.
    fromEngine(installer, [=] { emit installer->instructionsLoaded(); });
    QVERIFY(!installButton->isVisible());
    QVERIFY(!installButton->isEnabled());

    QTest::mouseClick(closeButton, Qt::LeftButton);
    // QTRY polls until the guarded pointer turns null, so a dialog deleted later from the event
    // loop also passes.
    QTRY_VERIFY(dialog.isNull());
}

void TestInstallDialog::installAgainAfterMissingInstructions()
{
    makeDialog(Installer::Install);
    InstallerManager *installer = core->installer();
    QPushButton *installButton = child<QPushButton>(dialog, "installButton");
    fromEngine(installer, [=] { emit installer->instructionsLoaded(); });
    QTest::mouseClick(installButton, Qt::LeftButton);

    // The failure itself leaves the button off; the reloaded setup JSON (after "Try again")
    // offers the installation again.
    fromEngine(installer, [=] {
        emit installer->error(QStringLiteral("No install information was found."), true);
    });
    // A failure reported with true leaves the button off; only the reload after it enables the
    // button again.
    QVERIFY(!installButton->isEnabled());
    fromEngine(installer, [=] {
        emit installer->error(QString(), false);
        emit installer->instructionsLoaded();
    });
    QVERIFY(installButton->isEnabled());
    QCOMPARE(page(), QStringLiteral("startPanel"));
}

void TestInstallDialog::forceStartsOneInstallation()
{
    // Each installation that starts reports "started" to the callback API, which shows how often
    // the dialog started one.
    TestHttpsServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.trustCaForThisProcess();
    // Any POST to /api gets an empty JSON object, enough for the callback reports to succeed.
    QVERIFY(server.setRoute(QStringLiteral("POST /api"),
                            TestHttpsServer::reply(200, "application/json", "{}")));

    makeDialog(Installer::Install, true);
    // Set before start(), so the "opened" report already goes to this server.
    core->setCallbackApiUrlForTesting(server.url(QStringLiteral("/api")));
    core->start();
    QVERIFY(server.waitForRequests(1)); // "opened"

    InstallerManager *installer = core->installer();
    QPushButton *installButton = child<QPushButton>(dialog, "installButton");
    fromEngine(installer, [=] { emit installer->instructionsLoaded(); });
    QVERIFY(!installButton->isEnabled()); // started without a click
    // The second request is the "started" report of the installation that force began.
    QVERIFY(server.waitForRequests(2));

    fromEngine(installer, [=] {
        emit installer->error(QStringLiteral("No suitable file was found for your system."), true);
        emit installer->error(QString(), false);
        emit installer->instructionsLoaded();
    });
    // Instructions reloaded after the failure enable the button but must not start a second
    // installation.
    QVERIFY(installButton->isEnabled()); // offered, not started again
    // 300 ms give a third report time to arrive; the count must still be 2.
    QTest::qWait(300);
    const QList<TestHttpsServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // The body of the second request is JSON whose action field must read "started".
    QCOMPARE(QJsonDocument::fromJson(requests.at(1).body).object().value("action").toString(),
             QStringLiteral("started"));
}

void TestInstallDialog::updateText_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("available");
    QTest::addColumn<QString>("startText");

    QTest::newRow("nothing installed: first sentence only")
        << QStringList() << "1.3.0" << expectedUpdateText("1.3.0", QString());
    QTest::newRow("older versions installed: the newest is named")
        << QStringList { "1.0.3", "1.2.0" } << "1.3.0" << expectedUpdateText("1.3.0", "1.2.0");
    QTest::newRow("same version installed: first sentence only")
        << QStringList { "1.3.0" } << "1.3.0" << expectedUpdateText("1.3.0", QString());
    QTest::newRow("newer version installed: first sentence only")
        << QStringList { "2.0.0" } << "1.3.0" << expectedUpdateText("1.3.0", QString());
    // An empty available version means no setup JSON has arrived yet, so the label must be empty.
    QTest::newRow("no setup JSON yet: empty") << QStringList { "1.2.0" } << QString() << QString();
    QTest::newRow("available version 0.0.0: empty")
        << QStringList { "1.2.0" } << "0.0.0" << QString();
}

void TestInstallDialog::updateText()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, available);
    QFETCH(QString, startText);

    makeDialog(Installer::Update);
    InstallerManager *installer = core->installer();
    QLabel *startLabel = child<QLabel>(dialog, "startLabel");
    // A text is set first so that an empty expectation proves the label was rewritten, not just
    // left as it was.
    dialog->setStartText(QStringLiteral("stale"));
    DialogTest::setAvailableVersion(installer, available);
    // The scan must succeed before the label is read.
    QVERIFY(DialogTest::scanInstalledVersions(installer, installed));
    QCOMPARE(startLabel->text(), startText);

    // The same text again once the setup JSON is announced, and the button is offered.
    dialog->setStartText(QStringLiteral("stale"));
    fromEngine(installer, [=] { emit installer->instructionsLoaded(); });
    QCOMPARE(startLabel->text(), startText);
    QVERIFY(child<QPushButton>(dialog, "installButton")->isEnabled());
}

void TestInstallDialog::informationText_data()
{
    QTest::addColumn<Installer::Mode>("mode");
    QTest::addColumn<QString>("startText");

    const QString info = QStringLiteral("Welcome to <b>Marrowgleam</b> 1.3!");
    QTest::newRow("install mode shows the information text") << Installer::Install << info;
    // Update mode shows the update sentence for 1.3.0 with nothing installed and leaves the
    // information text out.
    QTest::newRow("update mode ignores it")
        << Installer::Update << expectedUpdateText("1.3.0", QString());
}

void TestInstallDialog::informationText()
{
    QFETCH(Installer::Mode, mode);
    QFETCH(QString, startText);

    makeDialog(mode);
    InstallerManager *installer = core->installer();
    DialogTest::setAvailableVersion(installer, QStringLiteral("1.3.0"));
    QVERIFY(DialogTest::scanInstalledVersions(installer, {}));
    fromEngine(installer, [=] {
        emit installer->instructionsLoaded();
        emit installer->installInfoTextChanged(
            QStringLiteral("Welcome to <b>Marrowgleam</b> 1.3!"));
    });
    // QTRY polls until the label matches, so a text set once pending events run also passes.
    QTRY_COMPARE(child<QLabel>(dialog, "startLabel")->text(), startText);
}

void TestInstallDialog::installerUpdateStrip()
{
    makeDialog(Installer::Install);
    InstallerManager *installer = core->installer();
    AlertWidget *strip = child<AlertWidget>(dialog, "infoAlert");
    // Hidden until the engine reports a newer installer.
    QVERIFY(!strip->isVisible());

    // Description of the newer installer as the engine sends it: system, download URL, version and
    // a 128-character sha512 checksum.
    const Model::RemoteFile file(
        QJsonObject { { "os", "linux" },
                      { "url", "https://127.0.0.1/files/Marrowgleam_installer.run" },
                      { "version", "1.1.0" },
                      { "checksums", QJsonObject { { "sha512", QString(128, 'b') } } } },
        Model::SemanticVersion(0, 0, 0));
    fromEngine(installer, [=] { emit installer->installerUpdateAvailable(file); });
    QVERIFY(strip->isVisible());
    // The inline style the link must carry, inserted at %1 in both language forms.
    const QString style = QStringLiteral(" style=\"font-weight:bold; text-decoration: underline; "
                                         "color:#245269;\"");
    QCOMPARE(messageOf(strip),
             text("A new version of this installer is available.<br/><a href='#update'%1>Click "
                  "here to download.</a>",
                  "Eine neue Version dieses Installers ist verfügbar.<br/><a "
                  "href='#update'%1>Jetzt herunterladen.</a>")
                 .arg(style));

    // Only "#update", exactly, asks where to save the newer installer (cancelled here); no link
    // opens anything of its own, and the page stays.
    int saveDialogs = 0;
    QTimer canceller;
    // Every 20 ms the timer looks for a modal file dialog; the seen property makes each dialog
    // count once, and the reject is queued so it runs from the event loop.
    connect(&canceller, &QTimer::timeout, [&saveDialogs] {
        if (auto *save = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            if (!save->property("seen").toBool()) {
                save->setProperty("seen", true);
                ++saveDialogs;
                QMetaObject::invokeMethod(save, &QDialog::reject, Qt::QueuedConnection);
            }
        }
    });
    canceller.start(20);
    // Only word-wrapped labels of the strip get the three links; the others are skipped.
    for (QLabel *label : strip->findChildren<QLabel *>()) {
        if (!label->wordWrap())
            continue;
        emit label->linkActivated(QStringLiteral("#update"));
        // Differs only in case, and must not open a second dialog.
        emit label->linkActivated(QStringLiteral("#Update"));
        // A foreign https link must reach neither a save dialog nor the catcher.
        emit label->linkActivated(QStringLiteral("https://127.0.0.1/elsewhere"));
    }
    // Runs pending events, including queued rejects, before counting.
    QCoreApplication::processEvents();
    QCOMPARE(saveDialogs, 1);
    QVERIFY(catcher.urls.isEmpty());
    QCOMPARE(page(), QStringLiteral("startPanel"));
    QVERIFY(strip->isVisible());
}

namespace {
// Selects the path keyboard() takes; stored as int in the data table.
enum KeyboardCase { RetryLink, InstallerLink, SuccessByEnter, SuccessBySpace };
}

void TestInstallDialog::keyboard_data()
{
    QTest::addColumn<int>("what");
    QTest::newRow("Tab and Enter on Try again send the setup request again") << int(RetryLink);
    QTest::newRow("Tab and Enter on the new installer's link ask where to save it")
        << int(InstallerLink);
    QTest::newRow("Enter closes the success page") << int(SuccessByEnter);
    QTest::newRow("Space closes the success page") << int(SuccessBySpace);
}

void TestInstallDialog::keyboard()
{
    QFETCH(int, what);
    makeDialog(Installer::Install);
    QVERIFY(DialogTest::activate(dialog));
    InstallerManager *installer = core->installer();

    if (what == RetryLink) {
        // Every setup request gets status 500, and earlier requests are dropped so the count below
        // starts at zero.
        QVERIFY(server.setRoutes({ { "/setup.json", TestHttpsServer::reply(500) } }));
        server.clearRequests();
        // The setup request now goes to this server instead of the silent port.
        InstallerManagerPrivate::get(installer)->setupJsonUrl
            = server.url("/setup.json").toString();
        core->start();
        // The engine tries three times on its own, then offers "Try again".
        auto *retry = child<QLabel>(dialog, "retryLabel");
        // Up to 30 seconds for the engine's three attempts before the retry label shows.
        QTRY_VERIFY_WITH_TIMEOUT(retry->isVisible(), 30000);
        QCOMPARE(server.requestCount(), 3);
        // One Tab in the dialog must land on the retry label, which then takes Return.
        DialogTest::press(dialog, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), retry);
        DialogTest::press(dialog, Qt::Key_Return);
        // The fourth request is the one sent by the retry.
        QVERIFY(server.waitForRequests(4));
        return;
    }

    if (what == InstallerLink) {
        const Model::RemoteFile file(
            QJsonObject { { "os", "linux" },
                          { "url", server.url("/installer.run").toString() },
                          { "version", "1.1.0" },
                          { "checksums", QJsonObject { { "sha512", QString(128, 'b') } } } },
            Model::SemanticVersion(0, 0, 0));
        fromEngine(installer, [=] { emit installer->installerUpdateAvailable(file); });
        QString caption;
        QTimer canceller;
        // Records the first file dialog's title and rejects it, so the caption can be checked
        // after the dialog closes.
        connect(&canceller, &QTimer::timeout, [&caption] {
            if (auto *save = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                if (caption.isEmpty()) {
                    caption = save->windowTitle();
                    QMetaObject::invokeMethod(save, &QDialog::reject, Qt::QueuedConnection);
                }
            }
        });
        canceller.start(20);
        DialogTest::press(dialog, Qt::Key_Tab);
        // One Tab must move focus into the update strip.
        QVERIFY(child<AlertWidget>(dialog, "infoAlert")->isAncestorOf(QApplication::focusWidget()));
        DialogTest::press(dialog, Qt::Key_Return);
        QTRY_COMPARE(caption, text("Save new installer", "Neuen Installer speichern"));
        return;
    }

    // The two remaining cases share the success page.
    fromEngine(installer, [=] { emit installer->installed(); });
    QCOMPARE(page(), QStringLiteral("alertPanel"));
    // Close has focus on that page, so both Enter and Space reach it.
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>(dialog, "closeButton"));
    DialogTest::press(dialog, what == SuccessByEnter ? Qt::Key_Return : Qt::Key_Space);
    QTRY_VERIFY(dialog.isNull());
}

INSTALLER_TEST_MAIN(TestInstallDialog)
#include "tst_installdialog.moc"
