/*
 * Tests the installer's self-update path against a local HTTPS test server: an announced newer
 * installer shows a link in the information strip, and following the link opens a save dialog,
 * downloads the file, checks its SHA-512 digest and can start it. init() gives each test fresh
 * server routes, a fresh CoreManager and a fresh InstallDialog. Most tests raise the engine's
 * signals by hand through fromEngine, while one drives the real engine through a setup JSON.
 * ModalDriver answers each modal window as it appears and records what it saw, so the test can
 * check captions, defaults and questions afterwards. The shell Script writes a marker file, which
 * lets a test see whether the downloaded installer was actually started.
 */
#include "dialogtestutils.h"
#include "engine/installerconstants.h"
#include "engine/logmanager.h"
#include "model/remotefile.h"
#include "resources/coreresources.h"
#include "support/enginerecorder.h"
#include "support/testfiles.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "ui/alertwidget.h"
#include "ui/installdialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

// Lets Installer::Mode serve as a QTest data column, as the mode column of
// announcedOnlyInInstallModeForANewerInstaller_data needs.
Q_DECLARE_METATYPE(Installer::Mode)

using DialogTest::child;
using DialogTest::fromEngine;
using DialogTest::text;

namespace {

// What the newer installer does when started: it notes the folder it runs in, under a temporary
// name first, so the test never reads a note that is only half written.
const QByteArray Script
    = "#!/bin/sh\npwd -P > installer-started.part\nmv installer-started.part installer-started\n";
// Written to the chosen path before some runs. A failed download must leave these exact bytes in
// place, while a verified one replaces them with Script.
const QByteArray OldFile = "the user's own file\n";

// Returns the raw 64-byte digest, which callers hex-encode with toHex() for the checksums JSON.
// Announcing sha512(Script) therefore makes the served Script validate, and a digest of any other
// bytes makes it fail.
QByteArray sha512(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha512);
}

using TestFiles::contents;
using TestFiles::entries;

// Answers the modal windows the way a user would, each once and in the order they come: the
// save dialog with a path (or cancels it when the path is empty), the file dialog's own question
// before replacing a file with Yes, and the question about the downloaded installer with answer.
// Every answer is queued, so the timer never runs inside a window it opened.
class ModalDriver : public QObject
{
public:
    // An empty path makes the driver cancel the save dialog instead of typing a name.
    QString saveAs;
    // The button clicked on the installer's question. NoButton means the driver closes the window
    // behind the question instead of answering it.
    QMessageBox::StandardButton answer = QMessageBox::No;
    // Checked before saveAs, so when it is set the save dialog is neither accepted nor rejected.
    bool closeBehindSaveDialog = false; // the window behind the save dialog closes instead

    // What was seen.
    QString saveCaption;
    QString saveDefault;
    QStringList saveFilters;
    bool replaceAsked = false;
    QStringList questions; // "title|text"

    // Polls every 20 ms for as long as the driver lives. Tests create it on the stack just before
    // followLink(), so polling ends when the test function returns.
    ModalDriver()
    {
        connect(&timer, &QTimer::timeout, this, &ModalDriver::look);
        timer.start(20);
    }

private:
    // The queued answer only lands on a later turn of the event loop, so the same window can be
    // active for several ticks; handled makes sure it is answered once. A deleted window leaves a
    // null QPointer in the list, so a new window at the same address is not mistaken for it.
    void look()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || handled.contains(modal))
            return;
        handled.append(modal);
        // Caption, default path and filters are recorded before any answer, so cancellation tests
        // can still compare them.
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            saveCaption = dialog->windowTitle();
            saveDefault = dialog->selectedFiles().value(0);
            saveFilters = dialog->nameFilters();
            if (closeBehindSaveDialog) {
                // Closing the parent while the save dialog is still open lets a test check what
                // happens when the user abandons the window mid-choice.
                QMetaObject::invokeMethod(dialog->parentWidget(), &QWidget::close,
                                          Qt::QueuedConnection);
            } else if (saveAs.isEmpty()) {
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
            } else {
                // Typed into the name field, as a user would; selectFile() leaves a focused
                // field alone.
                dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(saveAs);
                QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            QAbstractButton *button = nullptr;
            // The file dialog's own overwrite question is told apart from the installer's question
            // by its parent being the file dialog, and it is always confirmed with Yes.
            if (qobject_cast<QFileDialog *>(box->parentWidget())) {
                replaceAsked = true;
                button = box->button(QMessageBox::Yes);
            } else {
                questions << box->windowTitle() + QLatin1Char('|') + box->text();
                // Every question from the installer must offer Yes as its default button.
                QVERIFY(box->defaultButton() == box->button(QMessageBox::Yes));
                if (answer == QMessageBox::NoButton) {
                    // The window behind the question closes instead (as the engine can close it).
                    QMetaObject::invokeMethod(box->parentWidget(), &QWidget::close,
                                              Qt::QueuedConnection);
                    return;
                }
                button = box->button(answer);
            }
            QVERIFY(button);
            // The click is queued so it runs after look() returns, not nested inside the timer
            // slot.
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        }
    }

    QTimer timer;
    QList<QPointer<QWidget>> handled;
};

} // namespace

// The newer installer that the setup JSON offers: announced in the information strip, saved where
// the user chooses, checked by its SHA-512 digest, and started on request.
class TestInstallerSelfUpdate : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    // Deleted and nulled in cleanup(). The dialog is a QPointer, so it turns null on its own when
    // the dialog deletes itself on close, and deleting a null pointer does nothing.
    CoreManager *core = nullptr;
    QPointer<InstallDialog> dialog;

    // Deletes the old dialog before the core it was opened on, then builds both again for the
    // given mode.
    void makeDialog(Installer::Mode mode = Installer::Install)
    {
        delete dialog;
        delete core;
        core = new CoreManager(mode);
        dialog = DialogTest::openDialog<InstallDialog>(core);
    }

    // Builds the same kind of entry the setup JSON lists, offering version 1.0.9 from the test
    // server, and emits installerUpdateAvailable on the engine side. The engine's version
    // comparison is skipped here; only announcedOnlyInInstallModeForANewerInstaller exercises it.
    void announce(const QByteArray &digest)
    {
        const QJsonObject item {
            { "os", "linux" },
            { "url", server.url("/installer.run").toString() },
            { "version", "1.0.9" },
            { "checksums", QJsonObject { { "sha512", QString::fromLatin1(digest.toHex()) } } },
        };
        const Model::RemoteFile file(item, Model::SemanticVersion());
        QVERIFY(!file.isNull());
        InstallerManager *installer = core->installer();
        fromEngine(installer,
                   [installer, file] { emit installer->installerUpdateAvailable(file); });
    }

    // Acts like a click on the strip's link by emitting linkActivated with the same "#update"
    // anchor that the strip's HTML carries.
    void followLink() { emit child<AlertWidget>(dialog, "infoAlert")->linkActivated("#update"); }

    QString page() const { return DialogTest::currentPage(dialog); }

    QStringList logTexts() const { return EngineTest::logTexts(core); }

    static QString stripText(QWidget *strip) { return DialogTest::alertMessage(strip); }

    // Expected status line in English or German; %1 and %2 take the already formatted received and
    // total sizes.
    static QString downloadingText(const QString &received, const QString &total)
    {
        return text(QStringLiteral("Downloading new installer (%1 of %2 complete)"),
                    QStringLiteral("Lade neuen Installer (%1 von %2 geladen)"))
            .arg(received, total);
    }

private slots:
    // Runs once for all tests. Trusting the server's CA lets the process accept its certificate,
    // and the Download folder must exist because the save dialog's default path points into it.
    void initTestCase()
    {
        Installer::initCoreResources();
        Q_INIT_RESOURCE(app);
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        server.trustCaForThisProcess();
        QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)));
    }

    // Clears the routes and the recorded requests, so requestCount() and requests() only reflect
    // the current test.
    void init()
    {
        server.setRoutes({});
        server.clearRequests();
        makeDialog();
    }

    // core is reset to null so a later delete does not run on the already freed object.
    void cleanup()
    {
        delete dialog;
        delete core;
        core = nullptr;
    }

    // The strip is hidden until the announcement. Its HTML is turned into plain text through
    // QTextDocument so only the wording is compared, and the page must stay startPanel because the
    // announcement does not navigate.
    void announcementShowsTheStripWithItsLink()
    {
        AlertWidget *strip = child<AlertWidget>(dialog, "infoAlert");
        QVERIFY(!strip->isVisible());
        announce(sha512(Script));
        QVERIFY(strip->isVisible());
        QTextDocument shown;
        shown.setHtml(stripText(strip));
        QCOMPARE(shown.toPlainText(),
                 text("A new version of this installer is available.\nClick here to download.",
                      "Eine neue Version dieses Installers ist verfügbar.\nJetzt herunterladen."));
        QVERIFY(stripText(strip).contains("<a href='#update'"));
        QCOMPARE(page(), QStringLiteral("startPanel"));
    }

    // Of the three rows, only the first expects the strip. The same version as Installer::Version,
    // or Update mode, must not announce anything.
    void announcedOnlyInInstallModeForANewerInstaller_data()
    {
        QTest::addColumn<Installer::Mode>("mode");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("announced");

        QTest::newRow("install mode, newer installer") << Installer::Install << "1.0.9" << true;
        QTest::newRow("install mode, same installer")
            << Installer::Install << QString::fromUtf8(Installer::Version) << false;
        QTest::newRow("update mode, newer installer") << Installer::Update << "1.0.9" << false;
    }

    // The whole way: the setup JSON from the server names the installer, the engine compares
    // versions, the strip's link saves and verifies the download.
    void announcedOnlyInInstallModeForANewerInstaller()
    {
        QFETCH(Installer::Mode, mode);
        QFETCH(QString, offered);
        QFETCH(bool, announced);

        const QString digest = QString::fromLatin1(sha512(Script).toHex());
        const QJsonObject setup {
            { "app_name", "Marrowgleam" },
            { "app_version", "3.4.0" },
            { "exe_base_name", "marrowgleam" },
            { "installer_files",
              QJsonArray {
                  QJsonObject { { "os", "linux" },
                                { "url", server.url("/installer.run").toString() },
                                { "version", offered },
                                { "checksums", QJsonObject { { "sha512", digest } } } } } },
            { "product_files",
              QJsonArray {
                  QJsonObject { { "os", "linux" },
                                { "url", server.url("/product.zip").toString() },
                                { "version", "3.4.0" },
                                { "checksums", QJsonObject { { "sha512", digest } } } } } },
        };
        server.setRoutes(
            { { "/setup.json",
                TestHttpsServer::reply(200, "application/json",
                                       QJsonDocument(setup).toJson(QJsonDocument::Compact)) },
              { "/installer.run",
                TestHttpsServer::reply(200, "application/octet-stream", Script) } });
        makeDialog(mode);
        // Points the engine at the test server's setup JSON through its private data. This must be
        // set before core->start() fetches it.
        InstallerManagerPrivate::get(core->installer())->setupJsonUrl
            = server.url("/setup.json").toString();
        QSignalSpy loaded(core->installer(), &InstallerManager::instructionsLoaded);
        core->start();
        // Allows up to 20 seconds because the real engine fetches over HTTPS. processEvents() then
        // lets queued reactions to the signal reach the dialog before the strip is checked.
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
        QCoreApplication::processEvents();

        AlertWidget *strip = child<AlertWidget>(dialog, "infoAlert");
        QCOMPARE(strip->isVisible(), announced);
        if (!announced)
            return;

        QTemporaryDir folder;
        QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
        ModalDriver driver;
        driver.saveAs = folder.filePath("installer.run");
        driver.answer = QMessageBox::No;
        followLink();
        QTRY_COMPARE(driver.questions.size(), 1);
        // Answering No to the start question leaves only the saved bytes to check.
        QCOMPARE(contents(driver.saveAs), Script);
    }

    void cancelledSaveDialogDownloadsNothing()
    {
        announce(sha512(Script));
        ModalDriver driver;
        followLink();
        // saveAs is left empty, so the driver records these values and cancels the save dialog.
        QCOMPARE(driver.saveCaption, text("Save new installer", "Neuen Installer speichern"));
        QCOMPARE(driver.saveDefault,
                 QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                     + "/Marrowgleam_installer.run");
        QCOMPARE(driver.saveFilters,
                 QStringList { text("Executables (*.run)", "Ausführbare Dateien (*.run)") });
        // The pause gives a download that wrongly started time to reach the server before the
        // request count is checked for zero.
        QTest::qWait(200);
        QCOMPARE(server.requestCount(), 0);
        QCOMPARE(page(), QStringLiteral("startPanel"));
        QVERIFY(child<AlertWidget>(dialog, "infoAlert")->isVisible());
    }

    void verifiedDownload_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("fileStoodThere");
        QTest::addColumn<bool>("throughLinkedFolder");

        // The rows cover starting the installer, replacing an existing file, saving through a
        // symlinked folder and declining the start.
        QTest::newRow("yes starts it in its folder") << int(QMessageBox::Yes) << false << false;
        QTest::newRow("yes after replacing a file") << int(QMessageBox::Yes) << true << false;
        QTest::newRow("yes through a linked folder starts it in the real one")
            << int(QMessageBox::Yes) << false << true;
        QTest::newRow("no keeps the file") << int(QMessageBox::No) << false << false;
    }

    void verifiedDownload()
    {
        QFETCH(int, answer);
        QFETCH(bool, fileStoodThere);
        QFETCH(bool, throughLinkedFolder);

        // real is the actual folder and linked is a symlink to it. The marker must name real's
        // canonical path even when the file was saved through linked.
        QTemporaryDir temporary;
        QVERIFY2(temporary.isValid(), qPrintable(temporary.errorString()));
        const QString folder = temporary.filePath("real");
        QVERIFY(QDir().mkpath(folder));
        QString chosenFolder = folder;
        if (throughLinkedFolder) {
            chosenFolder = temporary.filePath("linked");
            QVERIFY(QFile::link(folder, chosenFolder));
        }
        // The user's chosen path may run through the link, while path and marker below use the
        // real folder, so both name the same file.
        const QString chosen = chosenFolder + "/installer.run";
        if (fileStoodThere) {
            QFile old(chosen);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(OldFile);
        }
        server.setRoute("/installer.run",
                        TestHttpsServer::reply(200, "application/octet-stream", Script));

        announce(sha512(Script));
        ModalDriver driver;
        driver.saveAs = chosen;
        driver.answer = QMessageBox::StandardButton(answer);
        followLink();
        // The overwrite question comes only when a file already stood at the chosen path.
        QCOMPARE(driver.replaceAsked, fileStoodThere);
        QTRY_COMPARE(driver.questions.size(), 1);
        QCOMPARE(driver.questions.at(0),
                 text("Download complete|Download complete. Would you like to start the new "
                      "installer?",
                      "Download abgeschlossen|Soll der neue Installer jetzt gestartet werden?"));

        const QString path = folder + "/installer.run";
        const QString marker = folder + "/installer-started";
        if (answer == int(QMessageBox::Yes)) {
            QTRY_VERIFY(QFile::exists(marker));
            // The script records pwd -P, the physical directory, so the comparison uses
            // canonicalPath(). This proves the installer ran with the file's real folder as its
            // working directory.
            QCOMPARE(contents(marker).trimmed(), QDir(folder).canonicalPath().toUtf8());
            const QFile::Permissions permissions = QFile::permissions(path);
            // After a Yes the owner may execute the file, but group and others may not.
            QVERIFY(permissions & QFile::ExeOwner);
            QVERIFY(!(permissions & (QFile::ExeGroup | QFile::ExeOther)));
            // Closing after a successful start deletes the dialog, which nulls the QPointer.
            QTRY_VERIFY(dialog.isNull()); // closed, and deleted on close
            // The log takes lines in on a later turn of the event loop than the close.
            QTRY_VERIFY(logTexts().contains(QStringLiteral("Starting %1 detached in %2")
                                                .arg(chosen, QDir(folder).canonicalPath())));
            QTRY_VERIFY(!logTexts()
                             .filter(QRegularExpression("^Starting succeeded with PID [1-9][0-9]*, "
                                                        "closing now$"))
                             .isEmpty());
        } else {
            // Gives a start that should not happen time to write its marker before the check.
            QTest::qWait(300);
            QVERIFY(!QFile::exists(marker));
            // After No the saved file keeps no execute bit at all.
            QVERIFY(!(QFile::permissions(path)
                      & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)));
            // After No the dialog stays open on its start page, with the progress bar hidden
            // again.
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(page(), QStringLiteral("startPanel"));
            QVERIFY(!child<QProgressBar>(dialog, "progressBar")->isVisible());
        }
        QCOMPARE(contents(path), Script);
        const QStringList log = logTexts();
        QVERIFY(log.contains("Download of new installer succeeded."));
        QVERIFY(!log.contains("Downloaded file didn't validate"));
    }

    // Closing the main window while the save dialog is open must leave the dialog deleted and the
    // server without any request.
    void closedWhileChoosingThePathDownloadsNothing()
    {
        announce(sha512(Script));
        ModalDriver driver;
        driver.closeBehindSaveDialog = true;
        followLink();
        QTRY_VERIFY(dialog.isNull());
        QTest::qWait(200);
        QCOMPARE(server.requestCount(), 0);
    }

    // NoButton makes the driver close the window behind the question. The saved file stays, but no
    // marker appears and nothing is logged as starting.
    void closedWhileAskingStartsNothing()
    {
        QTemporaryDir folder;
        QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
        server.setRoute("/installer.run",
                        TestHttpsServer::reply(200, "application/octet-stream", Script));
        announce(sha512(Script));
        ModalDriver driver;
        driver.saveAs = folder.filePath("installer.run");
        driver.answer = QMessageBox::NoButton;
        followLink();
        QTRY_VERIFY(dialog.isNull());
        QTest::qWait(200);
        // Only installer.run is in the folder, which shows the script never ran and never wrote
        // its marker.
        QCOMPARE(entries(folder.path()), QStringList { "installer.run" });
        QVERIFY(logTexts().filter("Starting").isEmpty());
    }

    // A wrong digest is produced by announcing the hash of other bytes. The remaining rows serve a
    // cut-off body or a 404 page, with or without an earlier file at the path.
    void failedDownload_data()
    {
        QTest::addColumn<QJsonObject>("route");
        QTest::addColumn<bool>("rightDigest");
        QTest::addColumn<bool>("fileStoodThere");

        const QJsonObject whole = TestHttpsServer::reply(200, "application/octet-stream", Script);
        QJsonObject cutOff = whole;
        cutOff.insert("close_after", 12);
        const QJsonObject missing = TestHttpsServer::reply(404, "text/plain", "not here");

        QTest::newRow("digest mismatch") << whole << false << false;
        QTest::newRow("digest mismatch keeps the file that stood there") << whole << false << true;
        QTest::newRow("cut-off download") << cutOff << true << false;
        QTest::newRow("cut-off download keeps the file that stood there") << cutOff << true << true;
        QTest::newRow("error page instead of the installer") << missing << true << true;
    }

    void failedDownload()
    {
        QFETCH(QJsonObject, route);
        QFETCH(bool, rightDigest);
        QFETCH(bool, fileStoodThere);

        QTemporaryDir folder;
        QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
        const QString chosen = folder.filePath("installer.run");
        if (fileStoodThere) {
            QFile old(chosen);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(OldFile);
        }
        server.setRoute("/installer.run", route);

        // The driver is told to answer Yes, so any question it recorded would mean a bad file was
        // offered for starting.
        announce(sha512(rightDigest ? Script : QByteArray("another installer")));
        ModalDriver driver;
        driver.saveAs = chosen;
        driver.answer = QMessageBox::Yes;
        followLink();
        // The "succeeded" line is logged even after a failed validation, and it comes directly
        // after the validation message. Waiting for it marks the end of the download handling.
        QTRY_VERIFY(logTexts().contains("Download of new installer succeeded."));
        QTest::qWait(300);

        QVERIFY(driver.questions.isEmpty());
        // A failed download leaves either no file at all or the earlier file unchanged.
        QCOMPARE(entries(folder.path()),
                 fileStoodThere ? QStringList { "installer.run" } : QStringList());
        if (fileStoodThere)
            QCOMPARE(contents(chosen), OldFile);
        const QStringList log = logTexts();
        const int invalid = log.indexOf("Downloaded file didn't validate");
        QVERIFY(invalid >= 0);
        // The validation failure must be logged immediately before the closing line.
        QCOMPARE(log.indexOf("Download of new installer succeeded."), invalid + 1);
        QVERIFY(log.filter("Starting").filter("detached").isEmpty());
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(page(), QStringLiteral("startPanel"));
    }

    // The stall route keeps the transfer open after the headers, so progress can be fed by hand
    // through the engine's own QNetworkReply.
    void progressOfTheDownload()
    {
        QTemporaryDir folder;
        QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
        // Headers announce the body, then nothing comes: the transfer stays open.
        server.setRoute("/installer.run",
                        QJsonObject { { "stall", true }, { "body", QString::fromUtf8(Script) } });
        announce(sha512(Script));
        ModalDriver driver;
        driver.saveAs = folder.filePath("installer.run");
        followLink();
        QTRY_VERIFY(server.requestCount() == 1);
        // The engine's reply is found as a child of core while it is still open.
        auto *reply = core->findChild<QNetworkReply *>();
        QVERIFY(reply);
        QProgressBar *bar = child<QProgressBar>(dialog, "progressBar");
        QLabel *status = child<QLabel>(dialog, "statusLabel");

        struct Step
        {
            qint64 received;
            qint64 total;
            int value;
            QString status;
        };
        // 512 of 1024 gives 50 percent. 100 of 1024 is 9.77, shown as 9. 2048 of 1024 shows 100,
        // not 200. 3000 B is 2.93 KB and prints as 2.9 KB, and an unknown total of -1 prints as
        // "?".
        const QList<Step> steps {
            { 512, 1024, 50, downloadingText("512 B", "1.0 KB") },
            { 100, 1024, 9, downloadingText("100 B", "1.0 KB") }, // 9.77 truncated
            { 2048, 1024, 100, downloadingText("2.0 KB", "1.0 KB") },
            // No size reported: the bar stays where it was, the status line still counts.
            { 3000, -1, 100, downloadingText("2.9 KB", "?") },
        };
        for (const Step &step : steps) {
            emit reply->downloadProgress(step.received, step.total);
            QCOMPARE(page(), QStringLiteral("progressPanel"));
            QVERIFY(bar->isVisible());
            QCOMPARE(bar->value(), step.value);
            QCOMPARE(bar->maximum(), 100);
            // In a German locale the sizes use a decimal comma, so the expected text swaps its
            // dots.
            QCOMPARE(status->text(),
                     QLocale().language() == QLocale::German
                         ? QString(step.status).replace('.', ',')
                         : step.status);
        }
        // Closing the dialog mid-transfer stops it and leaves nothing behind.
        QPointer<QNetworkReply> watched = reply;
        // Closing mid-transfer must destroy the reply and leave no partial file in the folder.
        dialog->close();
        QTRY_VERIFY(watched.isNull());
        QCOMPARE(entries(folder.path()), QStringList());
    }

    // The download ends either while the installation is still running or after it has finished.
    void endOfDownloadKeepsTheInstallationsPage_data()
    {
        QTest::addColumn<bool>("finished");

        QTest::newRow("installation running") << false;
        QTest::newRow("installation complete") << true;
    }

    void endOfDownloadKeepsTheInstallationsPage()
    {
        QFETCH(bool, finished);

        QTemporaryDir folder;
        QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
        // The download is held back until the installation has shown its page; the
        // installation's own setup request waits for good, so only the steps sent below move
        // the dialog.
        const QString gate
            = finished ? QStringLiteral("after-install") : QStringLiteral("during-install");
        server.setRoutes(
            { { "/installer.run",
                QJsonObject {
                    { "status", 200 }, { "body", QString::fromUtf8(Script) }, { "gate", gate } } },
              { "/setup.json", QJsonObject { { "gate", "never" } } } });
        // The setup JSON route is gated "never", so the engine's own fetch never answers and only
        // the signals emitted below move the dialog.
        InstallerManagerPrivate::get(core->installer())->setupJsonUrl
            = server.url("/setup.json").toString();
        announce(sha512(Script));
        ModalDriver driver;
        driver.saveAs = folder.filePath("installer.run");
        driver.answer = QMessageBox::No;
        followLink();

        // The installation starts while the download runs and shows its own progress, or has
        // already ended with its result.
        InstallerManager *installer = core->installer();
        // instructionsLoaded is what enables the install button that is clicked next.
        fromEngine(installer, [installer] { emit installer->instructionsLoaded(); });
        QPushButton *install = child<QPushButton>(dialog, "installButton");
        QVERIFY(install->isEnabled());
        install->click();
        // The engine reports 30 percent with a status line and, in the finished row, completion as
        // well.
        fromEngine(installer, [installer, finished] {
            emit installer->progressed(30, 100);
            emit installer->statusMessage(QStringLiteral("Extracting file bin/app"));
            if (finished)
                emit installer->installed();
        });
        QTRY_VERIFY(page() != QStringLiteral("startPanel"));
        const QString installationPage = page();

        const auto downloadAsked = [this] {
            const QList<TestHttpsServer::Request> requests = server.requests();
            return std::any_of(requests.begin(), requests.end(), [](const auto &request) {
                return request.path == "/installer.run";
            });
        };
        QTRY_VERIFY(downloadAsked());
        // The gate opens only after the download request has arrived, so the download ends after
        // the installation has shown its page.
        QVERIFY(server.openGate(gate));
        QTRY_COMPARE(driver.questions.size(), 1);
        // The end of the download, and the question it raises, must not move the dialog off the
        // installation's page.
        QCOMPARE(page(), installationPage);
        if (installationPage == QStringLiteral("progressPanel"))
            QVERIFY(child<QProgressBar>(dialog, "progressBar")->isVisible());
    }
};

INSTALLER_TEST_MAIN(TestInstallerSelfUpdate)
#include "tst_installerselfupdate.moc"
