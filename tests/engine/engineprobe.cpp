// engineprobe: the real engine in a process of its own, so a test can kill it in the middle of
// a step. Runs one installation or removal against the given setup JSON URL, trusting the given
// CA file in addition to the system's, and exits 0 when it ended well, 1 on an error; then
// writes the run's log to standard output, one line each.
//
// Usage: engineprobe install|uninstall <setup JSON URL> <CA file>
// With INSTALLER_PROBE_OPEN_FILES set, the probe's open-file limit, soft and hard, is lowered to
// that number before anything runs.

#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "support/enginerecorder.h"

#include <QApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <cstdio>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("INSTALLER_PROBE_OPEN_FILES")) {
        const rlim_t limit = rlim_t(qEnvironmentVariableIntValue("INSTALLER_PROBE_OPEN_FILES"));
        const struct rlimit lowered = { limit, limit };
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return 2;
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4)
        return 2;
    const bool install = arguments.at(1) == QLatin1String("install");

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(configuration.caCertificates()
                                    + QSslCertificate::fromPath(arguments.at(3)));
    QSslConfiguration::setDefaultConfiguration(configuration);

    const std::unique_ptr<CoreManager> core = EngineTest::makeCore(
        QUrl(arguments.at(2)), install ? Installer::Install : Installer::Uninstall);
    InstallerManager *engine = core->installer();
    QObject::connect(engine, &InstallerManager::installed, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(engine, &InstallerManager::uninstalled, &app,
                     [] { QCoreApplication::exit(0); });
    QObject::connect(engine, &InstallerManager::error, &app, [](const QString &text, bool) {
        if (text.isEmpty())
            return;
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
        QCoreApplication::exit(1);
    });
    core->start();
    if (install)
        core->startInstallation();
    else
        core->startRemoval();
    const int code = app.exec();
    // The log follows on standard output, for the test to read; lines still on their way to it
    // arrive first.
    QCoreApplication::processEvents();
    const QStringList lines = EngineTest::logTexts(core.get());
    for (const QString &line : lines)
        std::printf("%s\n", qUtf8Printable(line));
    return code;
}
