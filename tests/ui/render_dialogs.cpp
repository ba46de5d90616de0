// Renders every page of the install dialog to a PNG, driven by the engine's signals as in the
// tests. scripts/render-dialogs.sh runs it under Xvfb so the pages can be looked at.
#include "dialogtestutils.h"
#include "resources/coreresources.h"
#include "support/testisolation.h"
#include "ui/gui.h"
#include "ui/installdialog.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QStyleFactory>
#include <QTest>

#include <cstdio>
#include <functional>

using DialogTest::fromEngine;

namespace {

struct Page
{
    const char *name;
    Installer::Mode mode;
    std::function<void(InstallDialog *, InstallerManager *)> drive;
};

const QString WelcomeText = QStringLiteral(
    "<center><font size='+1'>Welcome to <b>Marrowgleam</b></font></center>"
    "<p>Marrowgleam keeps your sketches, notes and reference images together. This installer "
    "sets it up for your user account and adds it to your application menu.</p>");

bool render(const QString &folder, const QString &suffix, const Page &page)
{
    auto *core = new CoreManager(page.mode);
    QPointer<InstallDialog> dialog = new InstallDialog(core);
    dialog->onApplicationStarted();
    if (!QTest::qWaitForWindowExposed(dialog))
        return false;
    page.drive(dialog, core->installer());
    QTest::qWait(100);
    const QString path = QDir(folder).filePath(QString::fromLatin1(page.name) + suffix + ".png");
    const bool saved = dialog->grab().save(path);
    std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", qPrintable(path), dialog->width(),
                dialog->height());
    delete dialog;
    delete core;
    return saved;
}

} // namespace

int main(int argc, char **argv)
{
    TestIsolation::isolate();
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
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

    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    QString suffix = QStringLiteral("-x%1").arg(Gui::Utils::dpiFactor());
    if (QLocale::system().language() == QLocale::German)
        suffix += QStringLiteral("-de");

    const QList<Page> pages = {
        { "01-install-start", Installer::Install,
          [](InstallDialog *, InstallerManager *installer) {
              fromEngine(installer, [=] {
                  emit installer->installInfoTextChanged(WelcomeText);
                  emit installer->instructionsLoaded();
              });
          } },
        { "02-install-start-strip", Installer::Install,
          [](InstallDialog *, InstallerManager *installer) {
              fromEngine(installer, [=] {
                  emit installer->installInfoTextChanged(WelcomeText);
                  emit installer->instructionsLoaded();
                  emit installer->installerUpdateAvailable(Model::RemoteFile());
              });
          } },
        { "03-update-start", Installer::Update,
          [](InstallDialog *, InstallerManager *installer) {
              DialogTest::setAvailableVersion(installer, QStringLiteral("1.3.0"));
              DialogTest::scanInstalledVersions(installer, { QStringLiteral("1.2.0") });
              fromEngine(installer, [=] { emit installer->instructionsLoaded(); });
          } },
        { "04-progress", Installer::Install,
          [](InstallDialog *, InstallerManager *installer) {
              fromEngine(installer, [=] {
                  emit installer->progressed(42, 100);
                  emit installer->statusMessage(
                      QStringLiteral("Downloading files (12.4 MB of 29.6 MB complete)"));
              });
          } },
        { "05-error-try-again", Installer::Install,
          [](InstallDialog *, InstallerManager *installer) {
              fromEngine(installer, [=] {
                  emit installer->progressed(12, 100);
                  emit installer->error(QStringLiteral("Cannot download installation files."
                                                       "<br/>HTTP status 503."),
                                        true);
              });
          } },
        { "06-error-final", Installer::Install,
          [](InstallDialog *, InstallerManager *installer) {
              fromEngine(installer, [=] {
                  emit installer->error(
                      QStringLiteral("No suitable file was found for your system."), false);
              });
          } },
        { "07-success", Installer::Install,
          [](InstallDialog *, InstallerManager *installer) {
              fromEngine(installer, [=] {
                  emit installer->progressed(0, -1);
                  emit installer->installed();
              });
          } },
    };

    bool ok = true;
    for (const Page &page : pages)
        ok = render(folder, suffix, page) && ok;
    return ok ? 0 : 1;
}
