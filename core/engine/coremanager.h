#pragma once

#include "installermode.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class InstallerManager;
class LogManager;
class QNetworkReply;
class QNetworkRequest;
class QSslConfiguration;
class QSslError;
class QUrl;
class QWidget;

class CoreManagerPrivate;

// The service hub of one run: run mode and flags, installation uid, log, translations, the
// engine facade and the callback API. It lives on the GUI thread from start-up until the
// process ends.
//
// The callback API reports events ("opened", "started", "installed", "removed", "failed") one at
// a time as JSON POST requests. Nothing is sent before the first scan of installed versions has
// been handled; "opened" then goes first. A failed call is retried up to ten times, one second
// apart; after that the API stays silent for the rest of the run. With the default empty
// endpoint every call is dropped unsent and no network manager is made.
class CoreManager : public QObject
{
    Q_OBJECT

public:
    explicit CoreManager(Installer::Mode mode);
    // Waits for the engine's worker before the log and the rest go away.
    ~CoreManager() override;

    // Logs the start and starts the engine (setup request and scan of installed versions).
    void start();

    void setForce(bool force);
    bool isForce() const;
    void setBeta(bool beta);
    bool isBeta() const;

    // The installer runs with the user's rights and never asks for more: always true.
    bool checkPrivileges(QWidget *parent);

    // Any thread.
    QString callbackApiUid() const;

    InstallerManager *installer() const;
    LogManager *logs() const;

    // Queues "started" and posts the installation to the engine.
    void startInstallation();
    // Posts the removal; "removed" follows the engine's uninstalled().
    void startRemoval();

    // A plain GET over the hub's network manager; redirects are not followed and a request that
    // receives nothing for the transfer timeout fails. The caller owns the reply.
    QNetworkReply *httpGet(const QString &url);

    void callApi(const QString &action, const QString &logs, bool front);
    void callApi(const QString &action, bool front);

    // The one logging call of the engine, the platform backend and the dialogs; any thread.
    // printf-style; %s arguments are UTF-8 text.
    void debug(const char *format, ...) const Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

    // The TLS settings of every request the installer makes: the system's CAs plus the ones
    // this build was given (Installer::ExtraCaCertificates; none in release builds).
    static QSslConfiguration sslConfiguration();
    // A request made the installer's way: TLS settings as above, the inactivity timeout, and no
    // content encoding asked for (the body arrives as the server holds it, never unpacked).
    static void prepareRequest(QNetworkRequest &request);

    // Test seams. The endpoint is a build setting; tests point the callback API at a local
    // server, and shorten the inactivity timeout and the pause before a retry.
    void setCallbackApiUrlForTesting(const QUrl &url);
    static void setTransferTimeoutForTesting(int milliseconds);
    void setRetryDelayForTesting(int milliseconds);

private:
    void installedVersionsChanged();
    void processApiQueue();
    void sendCurrentCall();
    void requestFinished(QNetworkReply *reply);
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void ensureNetworkManager();

    std::unique_ptr<CoreManagerPrivate> d;
};
