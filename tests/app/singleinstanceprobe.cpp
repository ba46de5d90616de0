// A small program around SingleApplication for the single-instance process tests. It reports
// what happens on standard output, one line per event, and ends when its standard input closes
// or reads "quit".
//
//   first              this process holds the channel
//   child:PID          a program it started (INSTALLER_PROBE_CHILD set) runs on by itself
//   waiting            another instance holds it; this one waits for it to end
//   handed-over 0|1    the wait is over and the argument was sent (1) or could not be (0)
//   message:TEXT       a message arrived
//   restored           the window left its minimised state
//   activated          the window became the active window
//
// INSTALLER_PROBE_PAUSE_MS shortens the two-second pause between checks for the cases that do
// not depend on it. With INSTALLER_PROBE_CHILD set, the first instance starts "sleep 60" detached,
// as the installer starts the installed product.
#include "singleapplication.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QWidget>
#include <QtGui/QWindowStateChangeEvent>

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class ProbeWindow : public QWidget
{
protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            const auto *change = static_cast<QWindowStateChangeEvent *>(event);
            if ((change->oldState() & Qt::WindowMinimized)
                && !(windowState() & Qt::WindowMinimized))
                report(QStringLiteral("restored"));
        } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
            report(QStringLiteral("activated"));
        }
        QWidget::changeEvent(event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    SingleApplication app(argc, argv, QStringLiteral("Marrowgleam Installer"));
    if (app.isRunning()) {
        report(QStringLiteral("waiting"));
        const int pause = qEnvironmentVariableIsSet("INSTALLER_PROBE_PAUSE_MS")
            ? qEnvironmentVariableIntValue("INSTALLER_PROBE_PAUSE_MS")
            : 2000;
        if (app.waitWhileRunning(5, pause)) {
            const QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
            report(QStringLiteral("handed-over %1").arg(app.sendMessage(argument) ? 1 : 0));
            return 0;
        }
    }
    report(QStringLiteral("first"));
    if (qEnvironmentVariableIsSet("INSTALLER_PROBE_CHILD")) {
        qint64 child = 0;
        if (QProcess::startDetached(QStringLiteral("sleep"), { QStringLiteral("60") }, QString(),
                                    &child))
            report(QStringLiteral("child:%1").arg(child));
    }

    ProbeWindow window;
    window.resize(200, 100);
    window.showMinimized();
    app.setActivationWindow(&window, true);
    QObject::connect(&app, &SingleApplication::messageAvailable,
                     [](const QString &message) { report(QStringLiteral("message:") + message); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&app, &input] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, static_cast<int>(n)).contains("quit")) {
            input.setEnabled(false);
            app.quit();
        }
    });
    return app.exec();
}
