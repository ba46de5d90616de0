/*
 * Records signals of one InstallerManager as named events with their arguments and offers queries
 * over that list. It also holds helpers that build a CoreManager pointed at a given setup URL,
 * wait for its worker, read its log and locate its folders. Each connection uses the recorder as
 * context, so its lambda is dropped when the recorder is destroyed. Events grow only while this
 * thread's event loop delivers signals. makeCore sets the URLs before the core is started, and
 * waitUntilIdle blocks on the worker and then runs the calling thread's event loop once.
 */
#include "enginerecorder.h"

#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager_p.h"
#include "engine/logmanager.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>

// Joins the arguments, each converted with QVariant::toString, inside parentheses; an error event
// with text "x" and false becomes "error(x, false)".
QString EngineRecorder::Event::toString() const
{
    QStringList parts;
    for (const QVariant &argument : arguments)
        parts << argument.toString();
    return name + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

EngineRecorder::EngineRecorder(InstallerManager *installer)
{
    // Shared by every connection below; it appends to this recorder's events. The argument list
    // defaults to empty for signals without parameters.
    auto record = [this](const char *name, QVariantList arguments = {}) {
        events.append(Event { QString::fromLatin1(name), arguments });
    };
    connect(installer, &InstallerManager::installedVersionsChanged, this,
            [record] { record("installedVersionsChanged"); });
    connect(installer, &InstallerManager::instructionsLoaded, this,
            [record] { record("instructionsLoaded"); });
    connect(installer, &InstallerManager::installerUpdateAvailable, this,
            [record] { record("installerUpdateAvailable"); });
    connect(installer, &InstallerManager::installInfoTextChanged, this,
            [record](const QString &text) { record("installInfoTextChanged", { text }); });
    connect(installer, &InstallerManager::error, this,
            [record](const QString &text, bool recoverable) {
                record("error", { text, recoverable });
            });
    connect(installer, &InstallerManager::progressed, this, [record](int value, int max) {
        record("progressed", { value, max });
    });
    connect(installer, &InstallerManager::statusMessage, this,
            [record](const QString &text) { record("statusMessage", { text }); });
    connect(installer, &InstallerManager::installed, this, [record] { record("installed"); });
    connect(installer, &InstallerManager::uninstalled, this, [record] { record("uninstalled"); });
    connect(installer, &InstallerManager::closeRequested, this,
            [record](bool finished) { record("closeRequested", { finished }); });
}

// Polls count every 10 ms through QTest::qWait, which keeps processing events so queued signals
// can arrive. A count already reached returns true at once. Otherwise it returns false once
// timeoutMs passes; waitFor("installed", 2) needs two installed events in time.
bool EngineRecorder::waitFor(const QString &name, int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (this->count(name) < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Only exact name matches count.
int EngineRecorder::count(const QString &name) const
{
    int n = 0;
    for (const Event &event : events)
        n += event.name == name ? 1 : 0;
    return n;
}

QStringList EngineRecorder::names() const
{
    QStringList list;
    for (const Event &event : events)
        list << event.name;
    return list;
}

// Reads two arguments from each error event, as the error connection above records them;
// error("Disk full", false) gives "Disk full|false".
QStringList EngineRecorder::errors() const
{
    QStringList list;
    for (const Event &event : events) {
        if (event.name == QLatin1String("error")) {
            list << event.arguments.at(0).toString() + QLatin1Char('|')
                    + (event.arguments.at(1).toBool() ? QStringLiteral("true")
                                                      : QStringLiteral("false"));
        }
    }
    return list;
}

namespace EngineTest {

// Both the regular and the beta setup URL get the same value, so either channel fetches from
// setupUrl.
std::unique_ptr<CoreManager> makeCore(const QUrl &setupUrl, Installer::Mode mode)
{
    auto core = std::make_unique<CoreManager>(mode);
    // Set before start() posts the first step, so the worker sees it.
    InstallerManagerPrivate::get(core->installer())->setupJsonUrl = setupUrl.toString();
    InstallerManagerPrivate::get(core->installer())->betaSetupJsonUrl = setupUrl.toString();
    return core;
}

void waitUntilIdle(const CoreManager *core)
{
    // The worker runs this after the work it had in hand; what that work posted to this thread
    // was queued before the call returned, so one pass of the event loop delivers it.
    QMetaObject::invokeMethod(
        InstallerManagerPrivate::get(core->installer()), [] {}, Qt::BlockingQueuedConnection);
    // processEvents runs only what is already posted; anything the worker posts later needs
    // another call.
    QCoreApplication::processEvents();
}

QStringList logTexts(const CoreManager *core)
{
    QStringList texts;
    const QList<LogLine> lines = core->logs()->lines();
    for (const LogLine &line : lines)
        texts << line.text();
    return texts;
}

// Counts log texts by prefix; an empty prefix counts every line.
int countLogLines(const CoreManager *core, const QString &startsWith)
{
    int n = 0;
    const QStringList texts = logTexts(core);
    for (const QString &text : texts)
        n += text.startsWith(startsWith) ? 1 : 0;
    return n;
}

QString baseFolder()
{
    return InstallerManager::appBaseFolderPath();
}

QString cacheFolder()
{
    // The cache path is the temp location plus Installer::Prefix and "-installer".
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QLatin1Char('/')
        + QString::fromUtf8(Installer::Prefix) + QStringLiteral("-installer");
}

void resetMachine()
{
    // removeRecursively succeeds on an absent folder, so this also works on a machine that is
    // already clean; the results are ignored.
    QDir(baseFolder()).removeRecursively();
    QDir(cacheFolder()).removeRecursively();
}

QString probeProgram()
{
    // A non-empty INSTALLER_ENGINE_PROBE takes precedence; otherwise the probe is expected beside
    // the test binary.
    const QString named = qEnvironmentVariable("INSTALLER_ENGINE_PROBE");
    if (!named.isEmpty())
        return named;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/engineprobe");
}

} // namespace EngineTest
