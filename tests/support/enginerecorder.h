// EngineRecorder: every signal of one engine facade, in the order the GUI thread receives them,
// with its arguments; plus the helpers the engine tests share to run a real CoreManager against
// the local HTTPS test server.
#pragma once

#include "installermode.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <memory>

class CoreManager;
class InstallerManager;

class EngineRecorder : public QObject
{
public:
    struct Event
    {
        QString name;
        QVariantList arguments;
        QString toString() const; // name(arg, arg)
    };

    explicit EngineRecorder(InstallerManager *installer);

    QList<Event> events;

    // Keeps the event loop running until an event of that name has arrived (count times).
    bool waitFor(const QString &name, int count = 1, int timeoutMs = 20000) const;
    int count(const QString &name) const;
    QStringList names() const; // of every event, in order
    // The error texts with their recoverable flag, "text|true", empty texts included.
    QStringList errors() const;
};

namespace EngineTest {

// A hub in the given mode whose engine asks setupUrl for the setup JSON.
std::unique_ptr<CoreManager> makeCore(const QUrl &setupUrl,
                                      Installer::Mode mode = Installer::Install);

// Returns once the engine's worker has finished what it was doing and everything it sent up to
// then (signals, log lines) has reached this thread.
void waitUntilIdle(const CoreManager *core);

QStringList logTexts(const CoreManager *core);
int countLogLines(const CoreManager *core, const QString &startsWith);

// The engine's folders in this (isolated) run: the base folder of the versions and the cache.
QString baseFolder();
QString cacheFolder();
// Removes both, so every test starts from a machine without installation.
void resetMachine();

// The program that runs the real engine in a process of its own: the one CTest names, or the one
// built beside this test program when it is run by hand.
QString probeProgram();

} // namespace EngineTest
