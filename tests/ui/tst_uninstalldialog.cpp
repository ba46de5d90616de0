/*
 * Drives UninstallDialog over a real CoreManager in uninstall mode, and checks its pages, buttons,
 * keyboard answers and what is left on disk. init() gives each test a fresh engine whose setup
 * request goes to the shared HTTPS test server, which has no routes at that point, and it empties
 * the application base folder. cleanup() deletes the dialog before the engine. Tests create a
 * version with installVersion() and open the dialog with makeDialog(). They wait with QTRY_*
 * macros for results that arrive from the engine's worker thread, and read state through page()
 * and button().
 */
#include "dialogtestutils.h"
#include "engine/installerconstants.h"
#include "resources/coreresources.h"
#include "support/enginerecorder.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "ui/alertwidget.h"
#include "ui/uninstalldialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

using DialogTest::child;
using DialogTest::fromEngine;
using DialogTest::text;

namespace {

QString question()
{
    // Both the English and the German wording are given to DialogTest::text; the start label must
    // equal its result.
    return text(QStringLiteral("Are you sure you want to delete Marrowgleam and all of its "
                               "components?"),
                QStringLiteral("Willst du Marrowgleam und alle seine Komponenten wirklich "
                               "löschen?"));
}

QString finished()
{
    // The success text of the alert page; the <br/> is part of the rich text the alert keeps.
    return text(QStringLiteral("Finished.<br/>You may close this window now."),
                QStringLiteral("Fertig!<br/>Du kannst das Fenster nun schließen."));
}

// The message of the alert page as set, rich text included.
QString alertMessage(QWidget *dialog)
{
    // The alert widget is found by its object name, and its message is read as it was set.
    return DialogTest::alertMessage(child<AlertWidget>(dialog, "alert"));
}

} // namespace

// The window of uninstall mode, driven by a real engine whose removal runs on its worker thread.
class TestUninstallDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void asksWithNoAsTheDefault();
    void enterAnswersNo();
    void yesRemovesAndShowsTheResult();
    void errorBeforeYesLeavesTheAnswerOpen();
    void failedRemovalKeepsTheButtonsDisabled();
    void removalThatLeavesAnEntryShowsWhichAndWhy();
    void languageChangeAfterTheResult();
    void lateSetupFailureLeavesTheResult();
    void resultPageClosesFromTheKeyboard_data();
    void resultPageClosesFromTheKeyboard();
    void enterAnswersNoUnderAnError();

private:
    void makeDialog();
    bool installVersion(const QString &version);
    QString page() const;
    QPushButton *button(QDialogButtonBox::StandardButton which) const;

    // Created in init() and deleted in cleanup(), so no engine state carries over from one test to
    // the next.
    CoreManager *core = nullptr;
    // Turns null when the closed dialog is deleted, which tests wait for with
    // QTRY_VERIFY(dialog.isNull()).
    QPointer<UninstallDialog> dialog;
    TestHttpsServer server;
};

void TestUninstallDialog::initTestCase()
{
    Installer::initCoreResources();
    Q_INIT_RESOURCE(app);
    // Started without a folder, because every route it serves is set by a test.
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.trustCaForThisProcess();
}

void TestUninstallDialog::init()
{
    // Routes and recorded requests of the previous test are dropped, so waitForRequests() counts
    // only this test's requests.
    QVERIFY(server.setRoutes({}));
    server.clearRequests();
    core = new CoreManager(Installer::Uninstall);
    // The setup request that the engine makes in every mode goes to the test server, when a test
    // starts the engine.
    InstallerManagerPrivate::get(core->installer())->setupJsonUrl
        = server.url("/setup.json").toString();
    // removeRecursively() also returns true when the folder is absent, so every test starts with
    // no installed versions.
    QVERIFY(QDir(InstallerManager::appBaseFolderPath()).removeRecursively());
}

void TestUninstallDialog::cleanup()
{
    // The dialog goes first, while the engine it was opened on still exists; deleting a null
    // QPointer does nothing, so tests that closed the dialog need no care.
    delete dialog;
    delete core;
    core = nullptr;
}

void TestUninstallDialog::makeDialog()
{
    dialog = DialogTest::openDialog<UninstallDialog>(core);
}

// A version folder with its uninstall JSON and one file, scanned by the engine.
bool TestUninstallDialog::installVersion(const QString &version)
{
    // The chain stops at the first failing step, and a write that stores nothing counts as a
    // failure.
    if (!DialogTest::scanInstalledVersions(core->installer(), { version }))
        return false;
    const QString folder = InstallerManager::appBaseFolderPath() + "/" + version;
    const QJsonObject uninstallJson {
        { "exe_name", "marrowgleam.sh" }, { "app_name", "Marrowgleam" }, { "app_version", version },
        { "shortcuts", QJsonArray() },    { "folders", QJsonArray() },   { "uid", "" },
    };
    QFile package(folder + "/package.json");
    QFile program(folder + "/marrowgleam.sh");
    return package.open(QIODevice::WriteOnly)
        && package.write(QJsonDocument(uninstallJson).toJson()) > 0
        && program.open(QIODevice::WriteOnly) && program.write("#!/bin/sh\n") > 0;
}

QString TestUninstallDialog::page() const
{
    return DialogTest::currentPage(dialog);
}

QPushButton *TestUninstallDialog::button(QDialogButtonBox::StandardButton which) const
{
    // QDialogButtonBox::button() returns null for a button the box lacks, which
    // asksWithNoAsTheDefault checks before using any of them.
    return child<QDialogButtonBox>(dialog, "buttons")->button(which);
}

void TestUninstallDialog::asksWithNoAsTheDefault()
{
    makeDialog();
    QVERIFY(dialog->isVisible());
    QCOMPARE(page(), QStringLiteral("startPanel"));
    QCOMPARE(child<QLabel>(dialog, "startLabel")->text(), question());

    QPushButton *yes = button(QDialogButtonBox::Yes);
    QPushButton *no = button(QDialogButtonBox::No);
    QPushButton *close = button(QDialogButtonBox::Close);
    QVERIFY(yes && no && close);
    QVERIFY(yes->isVisible() && yes->isEnabled() && !yes->isDefault());
    // No is the default and holds the focus, so Enter answers No, as enterAnswersNo relies on.
    QVERIFY(no->isVisible() && no->isEnabled() && no->isDefault());
    // Close appears only together with the result.
    QVERIFY(!close->isVisible());
    QCOMPARE(dialog->focusWidget(), no);
    QCOMPARE(no->text(), text("&No", "&Nein"));
}

void TestUninstallDialog::enterAnswersNo()
{
    QVERIFY(installVersion("1.2.0"));
    makeDialog();
    QSignalSpy uninstalled(core->installer(), &InstallerManager::uninstalled);

    // With No as the default, Return closes the dialog without removing anything.
    QTest::keyClick(dialog, Qt::Key_Return);
    QTRY_VERIFY(dialog.isNull());
    // Closing stops the engine; its worker ends after every step posted before.
    QVERIFY(core->installer()->waitForWorker(10000));
    QCOMPARE(uninstalled.count(), 0);
    // The version's files are still in place.
    QVERIFY(QFile::exists(InstallerManager::appBaseFolderPath() + "/1.2.0/package.json"));
}

void TestUninstallDialog::yesRemovesAndShowsTheResult()
{
    QVERIFY(installVersion("1.2.0"));
    makeDialog();
    QPushButton *yes = button(QDialogButtonBox::Yes);
    QPushButton *no = button(QDialogButtonBox::No);
    QPushButton *close = button(QDialogButtonBox::Close);

    QTest::mouseClick(yes, Qt::LeftButton);
    // One removal only: the whole box is disabled at once.
    QVERIFY(!yes->isEnabled() && !no->isEnabled());

    // Close shows once the worker has reported the removal.
    QTRY_VERIFY(close->isVisible());
    QVERIFY(!yes->isVisible() && !no->isVisible());
    QVERIFY(close->isEnabled());
    QCOMPARE(page(), QStringLiteral("alertPanel"));
    QCOMPARE(alertMessage(dialog), finished());
    // The version folder itself is gone.
    QVERIFY(!QFileInfo::exists(InstallerManager::appBaseFolderPath() + "/1.2.0"));

    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(dialog.isNull());
}

void TestUninstallDialog::errorBeforeYesLeavesTheAnswerOpen()
{
    QVERIFY(installVersion("1.2.0"));
    makeDialog();
    InstallerManager *installer = core->installer();
    // The error is emitted from the engine's side, as the engine would emit it.
    fromEngine(installer,
               [installer] { emit installer->error("Cannot download installation files.", true); });
    // The alert page shows, yet both answers stay enabled.
    QCOMPARE(page(), QStringLiteral("alertPanel"));

    QPushButton *yes = button(QDialogButtonBox::Yes);
    QVERIFY(yes->isEnabled() && button(QDialogButtonBox::No)->isEnabled());
    QTest::mouseClick(yes, Qt::LeftButton);
    QTRY_VERIFY(button(QDialogButtonBox::Close)->isVisible());
    // The removal that follows the error still ends on the success text.
    QCOMPARE(alertMessage(dialog), finished());
}

void TestUninstallDialog::failedRemovalKeepsTheButtonsDisabled()
{
    // No versions are known, so Yes leads to exactly one error.
    QVERIFY(DialogTest::scanInstalledVersions(core->installer(), {}));
    makeDialog();
    QSignalSpy errors(core->installer(), &InstallerManager::error);

    QTest::mouseClick(button(QDialogButtonBox::Yes), Qt::LeftButton);
    QTRY_COMPARE(errors.count(), 1);
    // The spy hears the error on the engine's thread; processing events lets the dialog take it
    // before its page is checked.
    QCoreApplication::processEvents();
    QCOMPARE(page(), QStringLiteral("alertPanel"));
    // After this failure the whole box stays disabled and no Close appears.
    QVERIFY(!child<QDialogButtonBox>(dialog, "buttons")->isEnabled());
    QVERIFY(!button(QDialogButtonBox::Close)->isVisible());
    // The window's own close control still works.
    dialog->close();
    QTRY_VERIFY(dialog.isNull());
}

// An entry that cannot be deleted (an immutable folder) turns the result into an error that
// names it, instead of the success page.
void TestUninstallDialog::removalThatLeavesAnEntryShowsWhichAndWhy()
{
    QVERIFY(installVersion("1.2.0"));
    const QString data = InstallerManager::appBaseFolderPath() + "/1.2.0/data";
    QVERIFY(QDir().mkpath(data));
    QFile locked(data + "/locked.bin");
    QVERIFY(locked.open(QIODevice::WriteOnly) && locked.write("x") == 1);
    locked.close();
    // The command may lack the rights it needs; the check below decides, not its exit code.
    QProcess::execute("chattr", { "+i", data });
    // Also where a removal that hid the version left it.
    const QString hiddenData = InstallerManager::appBaseFolderPath() + "/.removing-1.2.0/data";
    // The flag is cleared at both paths on every exit, the skip included, so that the next init()
    // can delete the folder.
    const auto unlock = qScopeGuard([&] {
        for (const QString &at : { data, hiddenData }) {
            if (QFileInfo::exists(at))
                QProcess::execute("chattr", { "-i", at });
        }
    });
    // If the file could be removed, or was not there, the folder is not immutable; a successful
    // remove also leaves nothing to block the removal.
    if (QFile::remove(data + "/locked.bin") || !QFile::exists(data + "/locked.bin"))
        QSKIP("This machine offers no way to make a folder's entries undeletable");

    makeDialog();
    QTest::mouseClick(button(QDialogButtonBox::Yes), Qt::LeftButton);
    const QString expected
        = text(QStringLiteral("Version 1.2.0 could not be removed completely: '%1' could not be "
                              "deleted (not permitted). Remove it again once this is fixed."),
               QStringLiteral("Version 1.2.0 konnte nicht vollständig entfernt werden: '%1' "
                              "konnte nicht gelöscht werden (nicht erlaubt). Entferne sie erneut, "
                              "sobald das behoben ist."))
              .arg(data + "/locked.bin");
    // startsWith, because the message may go on after this text.
    QTRY_VERIFY2(alertMessage(dialog).startsWith(expected), qPrintable(alertMessage(dialog)));
    QCOMPARE(page(), QStringLiteral("alertPanel"));
    QVERIFY(alertMessage(dialog) != finished());
    // The version stays listed and its package.json stays on disk.
    QCOMPARE(core->installer()->installedVersions().size(), 1);
    QVERIFY(QFile::exists(InstallerManager::appBaseFolderPath() + "/1.2.0/package.json"));
}

void TestUninstallDialog::languageChangeAfterTheResult()
{
    QVERIFY(installVersion("1.2.0"));
    makeDialog();
    QTest::mouseClick(button(QDialogButtonBox::Yes), Qt::LeftButton);
    QTRY_VERIFY(button(QDialogButtonBox::Close)->isVisible());

    // Cleared so that only a retranslation can bring the question back.
    child<QLabel>(dialog, "startLabel")->clear();
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(dialog, &change);
    // The question returns, while the page and the buttons stay on the result.
    QCOMPARE(child<QLabel>(dialog, "startLabel")->text(), question());
    QCOMPARE(page(), QStringLiteral("alertPanel"));
    QVERIFY(button(QDialogButtonBox::Close)->isVisible());
    QVERIFY(!button(QDialogButtonBox::Yes)->isVisible());
}

void TestUninstallDialog::lateSetupFailureLeavesTheResult()
{
    QVERIFY(installVersion("1.2.0"));
    // The setup request fails, but only once the removal is over.
    QVERIFY(server.setRoute("/setup.json", QJsonObject { { "status", 500 }, { "gate", "setup" } }));
    makeDialog();
    // start() sends the setup request; waiting for it makes sure it is pending while the removal
    // runs.
    core->start();
    QVERIFY(server.waitForRequests(1));

    QSignalSpy errors(core->installer(), &InstallerManager::error);
    QTest::mouseClick(button(QDialogButtonBox::Yes), Qt::LeftButton);
    QTRY_VERIFY(button(QDialogButtonBox::Close)->isVisible());
    QCOMPARE(alertMessage(dialog), finished());

    QVERIFY(server.openGate("setup"));
    // The engine tries again on its own before it reports the failure. The spy hears it on the
    // engine's thread; the dialog takes it later from its own event loop, and the log line it
    // writes is added later still, so the line is what says the dialog has had it.
    QString failure;
    auto failed = [&errors, &failure] {
        // Emissions with an empty message are passed over; the first non-empty message is taken as
        // the failure.
        for (const QList<QVariant> &arguments : errors) {
            failure = arguments.at(0).toString();
            if (!failure.isEmpty())
                return true;
        }
        return false;
    };
    // The long timeout leaves room for the engine's own retry.
    QTRY_VERIFY_WITH_TIMEOUT(failed(), 60000);
    const QString line = "Not shown during or after the removal: " + failure;
    QTRY_VERIFY2_WITH_TIMEOUT(EngineTest::logTexts(core).contains(line), qPrintable(line), 30000);

    QCOMPARE(page(), QStringLiteral("alertPanel"));
    // After the late failure the result page is unchanged: the success text, actionsWidget hidden,
    // Close visible.
    QCOMPARE(alertMessage(dialog), finished());
    QVERIFY(!child<QWidget>(dialog, "actionsWidget")->isVisible());
    QVERIFY(button(QDialogButtonBox::Close)->isVisible());
}

void TestUninstallDialog::resultPageClosesFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestUninstallDialog::resultPageClosesFromTheKeyboard()
{
    QFETCH(int, key);
    QVERIFY(installVersion("1.2.0"));
    makeDialog();
    // Activated so that key presses reach the focused widget.
    QVERIFY(DialogTest::activate(dialog));
    QTest::mouseClick(button(QDialogButtonBox::Yes), Qt::LeftButton);
    QTRY_VERIFY(button(QDialogButtonBox::Close)->isVisible());

    // Close takes the focus along with the result, so both Enter and Space press it.
    QCOMPARE(QApplication::focusWidget(), button(QDialogButtonBox::Close));
    DialogTest::press(dialog, Qt::Key(key));
    QTRY_VERIFY(dialog.isNull());
}

void TestUninstallDialog::enterAnswersNoUnderAnError()
{
    QVERIFY(installVersion("1.2.0"));
    makeDialog();
    QVERIFY(DialogTest::activate(dialog));
    QSignalSpy uninstalled(core->installer(), &InstallerManager::uninstalled);
    InstallerManager *installer = core->installer();
    fromEngine(installer,
               [installer] { emit installer->error("Cannot download installation files.", true); });
    // The error puts the dialog on the alert page before any answer is given.
    QCOMPARE(page(), QStringLiteral("alertPanel"));

    // Even under the error page, Return answers No.
    DialogTest::press(dialog, Qt::Key_Return);
    QTRY_VERIFY(dialog.isNull());
    // As in enterAnswersNo, the worker must end before the absence of a removal can be checked.
    QVERIFY(core->installer()->waitForWorker(10000));
    QCOMPARE(uninstalled.count(), 0);
    QVERIFY(QFile::exists(InstallerManager::appBaseFolderPath() + "/1.2.0/package.json"));
}

INSTALLER_TEST_MAIN(TestUninstallDialog)
#include "tst_uninstalldialog.moc"
