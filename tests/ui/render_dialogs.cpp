// Renders every page of the install and the uninstall dialog, the installer self-update's strip,
// its download progress and its question to PNG files, driven by the engine's signals as in the
// tests. scripts/render-dialogs.sh runs it under Xvfb so the pages can be looked at.
#include "dialogtestutils.h"
#include "model/remotefile.h"
#include "resources/coreresources.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "ui/alertwidget.h"
#include "ui/gui.h"
#include "ui/installdialog.h"
#include "ui/uninstalldialog.h"
#include "utils/stringformat.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

using DialogTest::fromEngine;

namespace {

// Decides the language of the sample start text and the -de ending of the file names.
bool german()
{
    return QLocale().language() == QLocale::German;
}

// Looks a message up in the engine's translation context, so the pages show what the engine would
// send in this locale; a source with no translation comes back unchanged.
QString engineText(const char *source)
{
    return QCoreApplication::translate("InstallerManager", source);
}

// The setup JSON's information text as it would come in the user's language: a heading and
// paragraphs, as many lines as asked for beyond the welcome.
QString informationText(int extraLines = 0)
{
    // Both languages give the same heading and two paragraphs, so pictures of the two locales
    // differ only in the language.
    QString text = german()
        ? QStringLiteral("<center><font size='+1'>Willkommen bei <b>Marrowgleam</b></font>"
                         "</center><p>Marrowgleam hält deine Skizzen, Notizen und Vorlagen "
                         "zusammen. Dieser Installer richtet es für dein Benutzerkonto ein und "
                         "nimmt es in dein Anwendungsmenü auf.</p><p>Bitte schließe Marrowgleam, "
                         "bevor du fortfährst.</p>")
        : QStringLiteral("<center><font size='+1'>Welcome to <b>Marrowgleam</b></font></center>"
                         "<p>Marrowgleam keeps your sketches, notes and reference images "
                         "together. This installer sets it up for your user account and adds it "
                         "to your application menu.</p><p>Please close Marrowgleam before you "
                         "go on.</p>");
    for (int line = 1; line <= extraLines; ++line) {
        text
            += (german() ? QStringLiteral("Zeile %1 von %2: Pinsel folgen dem Druck deines Stifts "
                                          "genauer, und Ebenen lassen sich in Gruppen ordnen.<br/>")
                         : QStringLiteral("Line %1 of %2: brushes follow the pressure of your pen "
                                          "more closely, and layers can be kept in groups.<br/>"))
                   .arg(line)
                   .arg(extraLines);
    }
    // Two calls with the same count give equal strings, which the drivers rely on when they wait
    // for the label to show a second call's result.
    return text;
}

// One picture to take: the stem of its file name, the mode core and dialog are made in, and the
// driver that brings the dialog to the page.
struct Page
{
    const char *name;
    Installer::Mode mode;
    // Brings the dialog to the page; returns what to save, or null to save the dialog itself.
    std::function<QPixmap(AbstractDialog *, CoreManager *)> drive;
};

// Makes a fresh core and dialog for each page, so no page sees what an earlier driver left behind.
struct Renderer
{
    QString folder;
    // Appended to the page name before .png: a scale factor of 2 under German gives
    // 01-install-start-x2-de.png.
    QString suffix;
    TestHttpsServer *server = nullptr;

    // Returns whether the picture was saved; it prints one line per page either way.
    bool render(const Page &page) const
    {
        // The engine is never started: the pages show only what the driver brings.
        auto *core = new CoreManager(page.mode);
        // Turns null if the dialog is deleted while the driver runs, so the grab, the printed size
        // and the delete below then skip it.
        QPointer<AbstractDialog> dialog;
        // Uninstall gets the uninstall dialog; Install and Update both get the install dialog.
        if (page.mode == Installer::Uninstall) {
            auto *uninstall = new UninstallDialog(core);
            dialog = uninstall;
            uninstall->onApplicationStarted();
        } else {
            auto *install = new InstallDialog(core);
            dialog = install;
            install->onApplicationStarted();
        }
        bool saved = false;
        const QString path = QDir(folder).filePath(QString::fromLatin1(page.name) + suffix
                                                   + QStringLiteral(".png"));
        // The driver runs only once the window is on screen; if it never appears, nothing is saved
        // and the page counts as failed.
        if (QTest::qWaitForWindowExposed(dialog)) {
            QPixmap picture = page.drive(dialog, core);
            // Lets the window system catch up with the last resize before the picture is taken.
            QTest::qWait(100);
            // A null picture from the driver asks for the whole dialog, grabbed from the widget
            // itself.
            if (picture.isNull() && dialog)
                picture = dialog->grab();
            // A failed save becomes FAILED in the printed line and, through main, exit code 1.
            saved = !picture.isNull() && picture.save(path);
        }
        // A deleted dialog is reported as 0x0.
        std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", qPrintable(path),
                    dialog ? dialog->width() : 0, dialog ? dialog->height() : 0);
        // The dialog goes first, as it was made with the core.
        delete dialog;
        delete core;
        return saved;
    }
};

// The null picture that tells render to grab the dialog itself.
QPixmap nothing()
{
    return QPixmap();
}

// Announces a newer installer, saves it through the save dialog and takes a picture of the
// question whether to start it, which is then answered No.
QPixmap selfUpdateQuestion(AbstractDialog *dialog, CoreManager *core, TestHttpsServer *server)
{
    // A short shell script served as the new installer; its real SHA-512 goes into the remote file
    // below, so the downloaded bytes match the checksum the engine is given.
    const QByteArray payload = "#!/bin/sh\nexit 0\n";
    server->setRoute(QStringLiteral("/installer.run"),
                     TestHttpsServer::reply(200, "application/octet-stream", payload));
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(payload, QCryptographicHash::Sha512).toHex());
    const Model::RemoteFile file(
        QJsonObject { { "os", "linux" },
                      { "url", server->url(QStringLiteral("/installer.run")).toString() },
                      { "version", "1.0.9" },
                      { "checksums", QJsonObject { { "sha512", digest } } } },
        Model::SemanticVersion());
    InstallerManager *installer = core->installer();
    // Delivered from the worker thread in this order: the start text, the loaded instructions,
    // then the offer of a newer installer, which brings the strip with the update link.
    fromEngine(installer, [=] {
        emit installer->installInfoTextChanged(informationText());
        emit installer->instructionsLoaded();
        emit installer->installerUpdateAvailable(file);
    });
    // The page is settled with its start text before the link is followed.
    DialogTest::waitForStartText(dialog, informationText());

    QTemporaryDir saveFolder;
    QPixmap picture;
    // Each modal is answered once: the timer fires every 50 ms, and without this list it would
    // type the path again or grab the question a second time.
    QList<QPointer<QWidget>> handled;
    QTimer driver;
    // The save dialog and the question run their own event loops, so they can only be answered
    // from a timer that keeps firing while they are open.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || handled.contains(modal))
            return;
        handled.append(modal);
        if (auto *save = qobject_cast<QFileDialog *>(modal)) {
            // Types the target path into the save dialog's file name box; the temporary folder is
            // removed again when this function returns.
            save->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                ->setText(saveFolder.filePath(QStringLiteral("installer.run")));
            // Queued, so accept runs from the dialog's own loop after this timer slot has
            // returned.
            QMetaObject::invokeMethod(save, &QDialog::accept, Qt::QueuedConnection);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // Grabbed before No is clicked, so the picture holds the unanswered question; No keeps
            // the saved installer from being started.
            picture = box->grab();
            QMetaObject::invokeMethod(box->button(QMessageBox::No), &QAbstractButton::click,
                                      Qt::QueuedConnection);
        }
    });
    driver.start(50);
    const auto labels
        = DialogTest::child<AlertWidget>(dialog, "infoAlert")->findChildren<QLabel *>();
    // Only the wrapping label holds the message with its link, as alertMessage also assumes;
    // emitting its linkActivated with #update acts like a click on that link.
    for (QLabel *label : labels) {
        if (label->wordWrap())
            emit label->linkActivated(QStringLiteral("#update"));
    }
    // Waits up to 20 s for the question; on timeout the null picture is returned and render grabs
    // the dialog instead.
    if (!QTest::qWaitFor([&] { return !picture.isNull(); }, 20000))
        std::fprintf(stderr, "the question about the new installer did not come\n");
    return picture;
}

// Announces a newer installer, saves it through the save dialog and lets its download stop at
// 224.0 KB of 390.7 KB, so the progress page shows the self-update's status line.
QPixmap selfUpdateProgress(AbstractDialog *dialog, CoreManager *core, TestHttpsServer *server)
{
    // Counted in units of 1024, 400077 bytes are 390.7 KB and 229376 are 224.0 KB, the figures the
    // status line is expected to show.
    const qint64 total = 400077;
    const qint64 received = 229376;
    // A body of 400077 characters; the route's settings make the server stop short of the end, so
    // the download stays in progress while the picture is taken.
    server->setRoute(QStringLiteral("/installer-stalled.run"),
                     QJsonObject { { "body", QString(int(total), QLatin1Char('x')) },
                                   { "stall", true },
                                   { "stall_after", received },
                                   // The last bytes a moment later, so their count is reported.
                                   { "trickle", QJsonArray { received - 2, 2, 0.5 } } });
    const Model::RemoteFile file(
        QJsonObject { { "os", "linux" },
                      { "url", server->url(QStringLiteral("/installer-stalled.run")).toString() },
                      { "version", "1.0.9" },
                      { "checksums", QJsonObject { { "sha512", QString(128, 'b') } } } },
        Model::SemanticVersion());
    InstallerManager *installer = core->installer();
    fromEngine(installer, [=] {
        emit installer->installInfoTextChanged(informationText());
        emit installer->instructionsLoaded();
        emit installer->installerUpdateAvailable(file);
    });
    DialogTest::waitForStartText(dialog, informationText());

    QTemporaryDir saveFolder;
    bool saved = false;
    QTimer driver;
    // Only the save dialog is answered; once saved is set, later ticks do nothing and the download
    // runs on with no further modal.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto *save = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!save || saved)
            return;
        saved = true;
        save->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
            ->setText(saveFolder.filePath(QStringLiteral("installer.run")));
        QMetaObject::invokeMethod(save, &QDialog::accept, Qt::QueuedConnection);
    });
    driver.start(50);
    // Here the link is emitted on the alert strip itself rather than on its label.
    emit DialogTest::child<AlertWidget>(dialog, "infoAlert")
        ->linkActivated(QStringLiteral("#update"));
    // Formats both counts with the same StringFormat call for each, so the expected status can be
    // compared with the label as exact text.
    auto format = [](qint64 count) {
        return StringFormat::byteCount(count, StringFormat::Automatic, StringFormat::Bytes, -1);
    };
    // Taken from the install dialog's translation context, so the comparison also holds under
    // German.
    const QString status = QCoreApplication::translate(
                               "InstallDialog", "Downloading new installer (%1 of %2 complete)")
                               .arg(format(received), format(total));
    auto *label = DialogTest::child<QLabel>(dialog, "statusLabel");
    // Waits until the label shows the stalled count; the null picture then has render grab the
    // dialog on its progress page.
    if (!QTest::qWaitFor([&] { return label->text() == status; }, 20000))
        std::fprintf(stderr, "the new installer's download did not show its progress\n");
    return nothing();
}

} // namespace

int main(int argc, char **argv)
{
    TestIsolation::isolate();
    // This attribute only takes effect when set before the QApplication is made, unlike the pixmap
    // attribute set after it.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    // Measures start texts with the installer program built beside this one, under the longer time
    // limit when built with the address sanitizer.
    DialogTest::measureStartTextsWithTheProgram();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    if (Gui::Utils::dpiFactor() >= 2.0) {
        QFont font = QApplication::font();
        font.setPointSize(10);
        QApplication::setFont(font);
    }
    Installer::initCoreResources();
    Q_INIT_RESOURCE(app);
    AbstractDialog::setSupportEmailForTesting(QStringLiteral("support@marrowgleam.example"));

    // Serves the self-update downloads; if it cannot start, no page is rendered and the program
    // exits with 1.
    TestHttpsServer server;
    if (!server.start()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Lets this process accept the server's certificate, so downloads from it over https succeed.
    server.trustCaForThisProcess();

    Renderer renderer;
    // The output folder is the first argument, or else the current folder; it is created if
    // missing.
    renderer.folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    renderer.server = &server;
    QDir().mkpath(renderer.folder);
    // The scale factor goes into every file name, so runs at different scales write side by side.
    renderer.suffix = QStringLiteral("-x%1").arg(Gui::Utils::dpiFactor());
    if (german())
        renderer.suffix += QStringLiteral("-de");

    // Start texts arrive after the window is shown, as they do from the setup JSON.
    auto startText = [](int extraLines) {
        // Counting the welcome as three lines, 0, 10 and 42 extra lines give the 3, 13 and 45
        // lines the page names mention.
        return [extraLines](AbstractDialog *dialog, CoreManager *core) {
            InstallerManager *installer = core->installer();
            fromEngine(installer, [=] {
                emit installer->installInfoTextChanged(informationText(extraLines));
                emit installer->instructionsLoaded();
            });
            // Waits until a measuring child of the program has put the text on the page.
            DialogTest::waitForStartText(dialog, informationText(extraLines));
            return nothing();
        };
    };

    // Rendered in this order, each in its own core and dialog; the number in front keeps the files
    // sorted the same way.
    const QList<Page> pages = {
        { "01-install-start", Installer::Install, startText(0) },
        { "02-install-start-13-lines", Installer::Install, startText(10) },
        { "03-install-start-45-lines", Installer::Install, startText(42) },
        { "04-self-update-strip", Installer::Install,
          [](AbstractDialog *dialog, CoreManager *core) {
              InstallerManager *installer = core->installer();
              fromEngine(installer, [=] {
                  emit installer->installInfoTextChanged(informationText());
                  emit installer->instructionsLoaded();
                  // An empty remote file is enough to bring the strip; its link is never followed
                  // on this page.
                  emit installer->installerUpdateAvailable(Model::RemoteFile());
              });
              DialogTest::waitForStartText(dialog, informationText());
              return nothing();
          } },
        { "05-self-update-question", Installer::Install,
          [&server](AbstractDialog *dialog, CoreManager *core) {
              return selfUpdateQuestion(dialog, core, &server);
          } },
        { "06-update-start", Installer::Update,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              // The available version is set first, then real folders are scanned for the
              // installed 1.2.0, and only then does instructionsLoaded let the dialog compare the
              // two.
              DialogTest::setAvailableVersion(installer, QStringLiteral("1.3.0"));
              DialogTest::scanInstalledVersions(installer, { QStringLiteral("1.2.0") });
              fromEngine(installer, [=] { emit installer->instructionsLoaded(); });
              return nothing();
          } },
        { "07-install-progress", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              // The sizes are fixed strings, so the picture does not depend on a real download.
              const QString status = engineText("Downloading files (%1 of %2 complete)")
                                         .arg(QStringLiteral("12.4 MB"), QStringLiteral("29.6 MB"));
              fromEngine(installer, [=] {
                  // Progress before the status message, in one delivery from the worker thread.
                  emit installer->progressed(42, 100);
                  emit installer->statusMessage(status);
              });
              return nothing();
          } },
        { "08-install-error-try-again", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              const QString error
                  = engineText("Cannot download installation files.<br/>HTTP status %1.").arg(503);
              fromEngine(installer, [=] {
                  emit installer->progressed(12, 100);
                  // true: this error lets the user try again; the pages that pass false show the
                  // final kind.
                  emit installer->error(error, true);
              });
              return nothing();
          } },
        { "09-install-error-final", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              const QString error = engineText("No suitable file was found for your system.");
              fromEngine(installer, [=] { emit installer->error(error, false); });
              return nothing();
          } },
        { "10-install-success", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              fromEngine(installer, [=] {
                  // progressed(0, -1) comes before installed(), the same pair the other success
                  // pages send.
                  emit installer->progressed(0, -1);
                  emit installer->installed();
              });
              return nothing();
          } },
        { "11-uninstall-question", Installer::Uninstall,
          [](AbstractDialog *, CoreManager *) { return nothing(); } },
        { "12-uninstall-removing", Installer::Uninstall,
          [](AbstractDialog *dialog, CoreManager *core) {
              // As after Yes, without a removal behind it.
              DialogTest::child<QWidget>(dialog, "buttons")->setEnabled(false);
              InstallerManager *installer = core->installer();
              // A fixed sample path put into the engine's translated status message.
              const QString status = engineText("Removing folder %1")
                                         .arg(QStringLiteral("~/.local/share/marrowgleam/1.2.0"));
              fromEngine(installer, [=] {
                  emit installer->progressed(3, 5);
                  emit installer->statusMessage(status);
              });
              return nothing();
          } },
        { "13-uninstall-finished", Installer::Uninstall,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              fromEngine(installer, [=] {
                  emit installer->progressed(0, -1);
                  emit installer->uninstalled();
              });
              return nothing();
          } },
        { "14-uninstall-error", Installer::Uninstall,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              const QString error = engineText("No uninstall information found.");
              fromEngine(installer, [=] { emit installer->error(error, false); });
              return nothing();
          } },
        { "15-self-update-progress", Installer::Install,
          [&server](AbstractDialog *dialog, CoreManager *core) {
              return selfUpdateProgress(dialog, core, &server);
          } },
        // The success page after a start text of 25 lines under the information strip: it has the
        // size of its own message, not the start text's.
        { "16-install-success-after-long-text", Installer::Install,
          [](AbstractDialog *dialog, CoreManager *core) {
              InstallerManager *installer = core->installer();
              fromEngine(installer, [=] {
                  // The strip arrives before the start text here, and 22 extra lines make the 25
                  // lines named above.
                  emit installer->installerUpdateAvailable(Model::RemoteFile());
                  emit installer->installInfoTextChanged(informationText(22));
                  emit installer->instructionsLoaded();
              });
              DialogTest::waitForStartText(dialog, informationText(22));
              // Progress is delivered on its own before the success, so the dialog has shown its
              // progress page before it switches.
              fromEngine(installer, [=] { emit installer->progressed(40, 100); });
              fromEngine(installer, [=] {
                  emit installer->progressed(0, -1);
                  emit installer->installed();
              });
              return nothing();
          } },
        // An unpack whose file name has no place to break: cut in the middle.
        { "17-install-progress-long-file-name", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              const QString status
                  = engineText("Extracting file %1")
                        .arg(QStringLiteral("share/marrowgleam/brushes/"
                                            "watercolour_wet_edges_textured_paper_soft_bristles_"
                                            "pressure_opacity_tilt_rotation_preset_v12.brush"));
              fromEngine(installer, [=] {
                  // The short name first, then the long one, so the picture shows the label after
                  // it changed to the name with no place to break.
                  emit installer->progressed(812, 2000);
                  emit installer->statusMessage(
                      engineText("Extracting file %1").arg(QStringLiteral("bin/marrowgleam")));
                  emit installer->statusMessage(status);
              });
              return nothing();
          } },
        // The errors that tell the user what to do before trying again.
        { "18-install-error-another-installer", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              const QString error = engineText(
                  "Another installer is running. Please wait until it has finished, then try "
                  "again.");
              // true, like the other errors that tell the user what to do before trying again.
              fromEngine(installer, [=] { emit installer->error(error, true); });
              return nothing();
          } },
        { "19-install-error-foreign-base-folder", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              // The folder is a fixed sample path, not this machine's base folder.
              const QString error
                  = engineText("Cannot install into the folder %1: it belongs to another user, or "
                               "other users can change it.<br/>Remove the folder or make it your "
                               "own, then start the installer again.")
                        .arg(QStringLiteral("/home/alex/.local/share/Marrowgleam"));
              fromEngine(installer, [=] { emit installer->error(error, false); });
              return nothing();
          } },
        { "20-uninstall-error-partial-removal", Installer::Uninstall,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              // Three arguments in one call, the third itself translated, as the engine would fill
              // them.
              const QString error
                  = engineText("Version %1 could not be removed completely: '%2' could not be "
                               "deleted (%3). Remove it again once this is fixed.")
                        .arg(QStringLiteral("1.2.0"),
                             QStringLiteral("/home/alex/.local/share/Marrowgleam/1.2.0/bin/"
                                            "marrowgleam"),
                             engineText("access denied"));
              fromEngine(installer, [=] { emit installer->error(error, false); });
              return nothing();
          } },
        { "21-install-error-unwritable-base-folder", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              const QString error
                  = engineText("Cannot install into the folder %1: it cannot be created or "
                               "written (%2).<br/>Make sure that you can write there, then try "
                               "again.")
                        .arg(QStringLiteral("/home/alex/.local/share/Marrowgleam"),
                             engineText("access denied"));
              fromEngine(installer, [=] { emit installer->error(error, true); });
              return nothing();
          } },
        { "22-uninstall-error-folder-came-back", Installer::Uninstall,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              const QString folder = QStringLiteral("/home/alex/.local/share/Marrowgleam/1.2.0");
              const QString error
                  = engineText("Version %1 was removed, but '%2' appeared again in its place. A "
                               "program of this version may still be running: close it, then "
                               "delete the folder %3.")
                        .arg(QStringLiteral("1.2.0"), folder + QStringLiteral("/cache/state.bin"),
                             folder);
              fromEngine(installer, [=] { emit installer->error(error, false); });
              return nothing();
          } },
        { "23-install-error-uninstall-information-too-large", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              // Chained: the first arg fills %1 with the version, the second fills %2 with 16.
              const QString error
                  = engineText("Version %1 cannot be installed: its uninstall information would be "
                               "larger than %2 MiB, too large to be read back to remove it again.")
                        .arg(QStringLiteral("1.2.0"))
                        .arg(16);
              fromEngine(installer, [=] { emit installer->error(error, false); });
              return nothing();
          } },
        { "24-uninstall-error-unreadable-instructions", Installer::Uninstall,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              // The reason in brackets is a second translated message with its own argument,
              // nested as the engine nests them.
              const QString error
                  = engineText("The uninstall information %1 cannot be read (%2). Nothing was "
                               "removed.")
                        .arg(QStringLiteral(
                                 "/home/alex/.local/share/Marrowgleam/1.2.0/package.json"),
                             engineText("larger than %1 MiB").arg(16));
              fromEngine(installer, [=] { emit installer->error(error, false); });
              return nothing();
          } },
        // A folder name that does not read back in the system's encoding, shown with its odd byte
        // escaped.
        { "25-install-error-misread-folder-name", Installer::Install,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              // The doubled backslash puts the four characters \xE9 into the text, the escaped
              // form in which the folder name is shown.
              const QString error
                  = engineText("Cannot install into the folder %1: it cannot be created or "
                               "written (%2).<br/>Make sure that you can write there, then try "
                               "again.")
                        .arg(QStringLiteral("/home/alex/caf\\xE9/.local/share/Marrowgleam"),
                             engineText("its name is not valid text in the system's character "
                                        "encoding"));
              fromEngine(installer, [=] { emit installer->error(error, false); });
              return nothing();
          } },
        { "26-uninstall-error-misread-folder-name", Installer::Uninstall,
          [](AbstractDialog *, CoreManager *core) {
              InstallerManager *installer = core->installer();
              // The same unreadable folder name and reason, here in the uninstall dialog's
              // wording.
              const QString error
                  = engineText("Cannot uninstall from the folder %1: it cannot be read (%2).")
                        .arg(QStringLiteral("/home/alex/caf\\xE9/.local/share/Marrowgleam"),
                             engineText("its name is not valid text in the system's character "
                                        "encoding"));
              fromEngine(installer, [=] { emit installer->error(error, false); });
              return nothing();
          } },
    };

    // Every page is rendered even after a failure, since render is called before && is checked;
    // any failed page makes the exit code 1.
    bool ok = true;
    for (const Page &page : pages)
        ok = renderer.render(page) && ok;
    return ok ? 0 : 1;
}
