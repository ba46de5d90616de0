// Installs the product that a setup JSON names with the real engine, headless, and exits:
// 0 when installed() arrived, 1 on an engine error, 2 on bad arguments.
//
//     bench_install --setup-url https://127.0.0.1:PORT/setup.json --ca-file ca.pem
//
// The CA file is trusted in addition to the system's CAs, as the in-process tests do. Used by
// bench/install_benchmark.py; the base folder and the archive cache follow XDG_DATA_HOME and
// TMPDIR. On success it prints the length of the phases the engine's log marks, in seconds:
//
//     phase download 0.912     (archive request to its checked digest)
//     phase unpack 1.204       (unpacking, the installer copy and package.json)
#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager_p.h"
#include "engine/logmanager.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>

#include <cstdio>

namespace {

// Milliseconds from the first log line that starts with from to the first later one that starts
// with to; -1 when either is missing.
qint64 phaseMs(const QList<LogLine> &lines, const char *from, const char *to)
{
    QDateTime start;
    for (const LogLine &line : lines) {
        if (!start.isValid()) {
            if (line.text().startsWith(QLatin1String(from)))
                start = line.timestamp();
        } else if (line.text().startsWith(QLatin1String(to))) {
            return start.msecsTo(line.timestamp());
        }
    }
    return -1;
}

void printPhase(const char *name, qint64 ms)
{
    if (ms >= 0)
        std::printf("phase %s %.3f\n", name, double(ms) / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromUtf8(Installer::Organization));
    QCoreApplication::setApplicationName(QString::fromUtf8(Installer::Name));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));

    QCommandLineParser parser;
    const QCommandLineOption setupUrl("setup-url", "URL of the setup JSON", "url");
    const QCommandLineOption caFile("ca-file", "PEM file of a CA to trust", "file");
    const QCommandLineOption verbose("verbose", "print the engine's log at the end");
    parser.addOptions({ setupUrl, caFile, verbose });
    parser.process(app);
    if (!parser.isSet(setupUrl)) {
        std::fprintf(stderr, "bench_install: --setup-url is required\n");
        return 2;
    }
    if (parser.isSet(caFile)) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(parser.value(caFile));
        if (extra.isEmpty()) {
            std::fprintf(stderr, "bench_install: no certificate in %s\n",
                         qPrintable(parser.value(caFile)));
            return 2;
        }
        configuration.setCaCertificates(configuration.caCertificates() + extra);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    auto *core = new CoreManager(Installer::Install);
    InstallerManager *installer = core->installer();
    InstallerManagerPrivate::get(installer)->setupJsonUrl = parser.value(setupUrl);

    int result = 1;
    bool started = false;
    QObject::connect(installer, &InstallerManager::instructionsLoaded, &app, [&] {
        if (!started) {
            started = true;
            core->startInstallation();
        }
    });
    QObject::connect(installer, &InstallerManager::installed, &app, [&] {
        result = 0;
        app.quit();
    });
    QObject::connect(installer, &InstallerManager::error, &app, [&](const QString &text, bool) {
        if (text.isEmpty())
            return; // a retry clears the error first
        std::fprintf(stderr, "bench_install: %s\n", qPrintable(text));
        app.quit();
    });
    core->start();
    app.exec();
    const QList<LogLine> lines = core->logs()->lines();
    if (result == 0) {
        printPhase("download",
                   phaseMs(lines, "Writing setup archive to disk", "Verifying SHA512 checksum"));
        printPhase("unpack", phaseMs(lines, "Unzipping files to", "Creating uninstall entry"));
    }
    if (parser.isSet(verbose))
        QTextStream(stderr) << LogLine::toPlainText(lines);
    delete core;
    return result;
}
