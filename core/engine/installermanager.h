#pragma once

#include "installermode.h"
#include "model/installedversion.h"
#include "model/remotefile.h"
#include "model/semanticversion.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

class CoreManager;
class InstallerManagerPrivate;

// The engine's facade on the GUI thread. Every action is posted to the worker, which runs on a
// thread of its own; the queries read the worker's state under its mutex. The engine's signals
// are emitted on the worker thread, so receivers on the GUI thread get them queued, in order.
class InstallerManager : public QObject
{
    Q_OBJECT

public:
    InstallerManager(CoreManager *core, Installer::Mode mode);
    // Stops the worker thread and waits for it before the worker goes away.
    ~InstallerManager() override;

    void start();
    void stop();
    void install();
    void uninstall();
    void retry();

    Installer::Mode mode() const;
    Model::SemanticVersion availableVersion() const;
    QList<Model::InstalledVersion> installedVersions() const;
    // Any thread; the text is stored and announced on the worker, so the stored text and the
    // last installInfoTextChanged() always agree.
    void setInstallInfoText(const QString &text);

    // Waits at most msecs for the worker thread to end after stop(); true when it has ended or
    // is already gone.
    bool waitForWorker(int msecs);

    // The user's data folder + "/" + Installer::Prefix: the base folder of the installed versions.
    static QString appBaseFolderPath();

    // The largest uninstall JSON (package.json) that is read back, and so the largest that an
    // installation writes: it refuses a version whose uninstall JSON would be larger. The
    // uninstall JSON keeps each shortcut and marked folder of the setup JSON whole, unread keys
    // included, and its indented form adds a line and an indentation for every value, so it can
    // be several times the size of a setup JSON, whose bound is 4 MiB.
    static constexpr qint64 UninstallJsonBound = 16 * 1024 * 1024;

    // For tests: the worker's thread.
    QThread *workerThread() const { return m_thread; }

signals:
    void installedVersionsChanged();
    void instructionsLoaded();
    void installerUpdateAvailable(const Model::RemoteFile &file);
    void installInfoTextChanged(const QString &newText);
    void error(const QString &error, bool recoverable);
    void progressed(int value, int max);
    void statusMessage(const QString &message);
    void installed();
    void uninstalled();
    // A removal that could not delete every entry of the version; error() has said what stayed.
    void uninstallFailed();
    void closeRequested(bool finished);

private:
    friend class InstallerManagerPrivate;
    InstallerManagerPrivate *d;
    QPointer<QThread> m_thread; // a child until it ends; then it deletes itself
};
