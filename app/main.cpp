#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "resources/coreresources.h"
#include "singleapplication.h"
#include "startup.h"
#include "ui/gui.h"
#include "ui/installdialog.h"
#include "ui/starttextmeasure.h"
#include "ui/uninstalldialog.h"
#include "utils/basedirectories.h"
#include "utils/utils.h"

#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// How long a waiting start gives the running instance to end: five checks, two seconds apart.
constexpr int WaitPasses = 5;
constexpr int WaitPauseMs = 2000;
// How long the process waits for the engine's worker to finish its last step once the window
// has closed.
constexpr int WorkerWaitMs = 5000;

// Toolkit messages (the ZIP reader's warnings among them) are not for the user; the program
// keeps its own log.
void outputHandler(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

int main(int argc, char *argv[])
{
    // A child that lays out a start text for the window: no single instance, log, network or
    // window, only the program's own resources.
    if (StartTextMeasure::isMeasuringMode(argc, argv)) {
        Installer::initCoreResources();
        Q_INIT_RESOURCE(app);
        return StartTextMeasure::runMeasuringMode(argc, argv);
    }

    BaseDirectories::normalizeEnvironment();
    Installer::initCoreResources();
    Q_INIT_RESOURCE(app);
    qInstallMessageHandler(outputHandler);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    SingleApplication app(argc, argv, QString::fromUtf8(Installer::Name));
    if (app.isRunning() && app.waitWhileRunning(WaitPasses, WaitPauseMs)) {
        app.sendMessage(Utils::extractFileNameFromArguments());
        return 0;
    }

    QCoreApplication::setOrganizationName(QString::fromUtf8(Installer::Organization));
    QCoreApplication::setApplicationName(QString::fromUtf8(Installer::Name));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
    QStringList libraryPaths = QCoreApplication::libraryPaths();
    libraryPaths.append(Startup::pluginFolder(QCoreApplication::applicationDirPath()));
    QCoreApplication::setLibraryPaths(libraryPaths);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    Startup::adjustFontToPixelRatio(Gui::Utils::dpiFactor());

    const Startup::Options options = Startup::readCommandLine(QCoreApplication::arguments());
    const bool beta = Utils::applicationNameIsBeta();

    // The hub lives until the process ends; nothing deletes it.
    auto *core = new CoreManager(options.mode);
    core->setForce(options.force);
    core->setBeta(beta);

    AbstractDialog *dialog = nullptr;
    if (options.mode == Installer::Uninstall) {
        auto *uninstallDialog = new UninstallDialog(core);
        QTimer::singleShot(0, uninstallDialog,
                           [uninstallDialog] { uninstallDialog->onApplicationStarted(); });
        dialog = uninstallDialog;
    } else {
        auto *installDialog = new InstallDialog(core);
        QTimer::singleShot(0, installDialog,
                           [installDialog] { installDialog->onApplicationStarted(); });
        dialog = installDialog;
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    app.setActivationWindow(dialog, true);

    core->start();

    QApplication::setQuitOnLastWindowClosed(true);
    const int exitCode = QApplication::exec();

    // Closing the window asked the engine to stop. Its worker may still be finishing a step
    // (unpacking a large archive takes a while); the toolkit's global objects must not be torn
    // down under it, so when it does not end in time the process ends without that tear-down.
    InstallerManager *engine = core->installer();
    engine->stop();
    if (!engine->waitForWorker(WorkerWaitMs)) {
        app.releaseChannel();
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    return exitCode;
}
