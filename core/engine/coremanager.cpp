/*
 * Owns the log, the locale and the installer engine, and reports the engine's progress to a
 * callback API as a queue of JSON posts, with only one in flight at a time. Nothing leaves the
 * queue until installedVersionsChanged has looked for the newest installation's uid; that handler
 * sets apiReady and puts "opened" at the front. Each post carries the version, mode, platform, the
 * uid when known and the action. A good JSON reply replaces the uid under the read-write lock and
 * may set the engine's install info text, while a failed post is resent after retryDelay. Every
 * request, callback or httpGet, gets the same TLS roots, transfer timeout and identity encoding.
 */
#include "engine/coremanager.h"

#include "engine/httpsaccessmanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "engine/localemanager.h"
#include "engine/logmanager.h"
#include "engine/replybodylimit.h"
#include "model/installedversion.h"
#include "model/remotefile.h"
#include "model/semanticversion.h"
#include "utils/fsutils.h"
#include "utils/platformutils.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QWriteLocker>

#include <cstdarg>

namespace {

// A request that receives nothing for this long fails and takes the ordinary retry path.
QAtomicInt transferTimeout(30000);

// One queued callback: its action, optional log text, and how many times it has been resent after
// a failure.
struct ApiCall
{
    int retries = 0;
    QString action;
    QString logs;
};

// Uninstall is reported as "remove"; Install and any value outside the switch become "install".
QString modeName(Installer::Mode mode)
{
    switch (mode) {
    case Installer::Update:
        return QStringLiteral("update");
    case Installer::Uninstall:
        return QStringLiteral("remove");
    case Installer::Install:
        break;
    }
    return QStringLiteral("install");
}

} // namespace

// State behind CoreManager; its destructor frees the call in flight and every call still queued.
class CoreManagerPrivate
{
public:
    explicit CoreManagerPrivate(Installer::Mode mode)
        : mode(mode)
    { }
    ~CoreManagerPrivate()
    {
        delete currentCall;
        qDeleteAll(apiQueue);
    }

    mutable QReadWriteLock lock; // guards uid
    const Installer::Mode mode;
    bool force = false;
    bool beta = false;
    LogManager *logManager = nullptr;
    LocaleManager *localeManager = nullptr;
    InstallerManager *installer = nullptr;
    QNetworkAccessManager *networkManager = nullptr;
    // False until installedVersionsChanged has run; processApiQueue sends nothing before that.
    bool apiReady = false;
    // The one call posted or waiting for its retry; while it is set, processApiQueue starts no
    // other.
    ApiCall *currentCall = nullptr;
    QString uid;
    QList<ApiCall *> apiQueue;

    // An empty JsonApiUrl gives an empty URL, and sendCurrentCall then drops every call unsent.
    QUrl apiUrl = QUrl(QString::fromUtf8(Installer::JsonApiUrl), QUrl::TolerantMode);
    // Pause in milliseconds before a failed call is resent; only the testing setter changes it.
    int retryDelay = 1000;
};

CoreManager::CoreManager(Installer::Mode mode)
    : QObject(nullptr)
    , d(new CoreManagerPrivate(mode))
{
    // Registered so that Model::RemoteFile values can travel through queued signal connections.
    qRegisterMetaType<Model::RemoteFile>("Model::RemoteFile");

    d->logManager = new LogManager(this);

    // The font database needs a GUI application; without one the toolkit's fonts stay.
    QFile font(QStringLiteral(":/fonts/DroidSansMono.ttf"));
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && font.open(QIODevice::ReadOnly))
        QFontDatabase::addApplicationFontFromData(font.readAll());

    d->localeManager = new LocaleManager(this);
    d->localeManager->init();

    d->installer = new InstallerManager(this, mode);

    // Each of these reports is queued at the back, behind any call still pending.
    connect(d->installer, &InstallerManager::installed, this,
            [this] { callApi(QStringLiteral("installed"), false); });
    connect(d->installer, &InstallerManager::uninstalled, this,
            [this] { callApi(QStringLiteral("removed"), false); });
    // A removal that left part of the version is no removal; the log stays on this machine
    // unless the user asks for support.
    connect(d->installer, &InstallerManager::uninstallFailed, this,
            [this] { callApi(QStringLiteral("failed"), false); });
}

CoreManager::~CoreManager()
{
    // The worker logs through this hub: it has to end before the log does. The children go
    // while the private part still stands, in case a reply reports back as it is torn down.
    delete d->installer;
    d->installer = nullptr;
    delete d->networkManager;
    d->networkManager = nullptr;
    delete d->localeManager;
    d->localeManager = nullptr;
    delete d->logManager;
    d->logManager = nullptr;
}

// The versions signal is connected only here, so installedVersionsChanged, and with it the whole
// callback queue, waits until start has been called.
void CoreManager::start()
{
    debug("Installer started");
    debug("System version is: %s", qUtf8Printable(Platform::Utils::systemVersion().toString()));
    debug("System architecture: %d bit", Platform::Utils::systemBits());
    connect(d->installer, &InstallerManager::installedVersionsChanged, this,
            &CoreManager::installedVersionsChanged);
    d->installer->start();
}

void CoreManager::setForce(bool force)
{
    d->force = force;
}

bool CoreManager::isForce() const
{
    return d->force;
}

void CoreManager::setBeta(bool beta)
{
    d->beta = beta;
}

bool CoreManager::isBeta() const
{
    return d->beta;
}

// Always grants: the parent is ignored and no check is made.
bool CoreManager::checkPrivileges(QWidget *parent)
{
    Q_UNUSED(parent)
    return true;
}

QString CoreManager::callbackApiUid() const
{
    QReadLocker locker(&d->lock);
    return d->uid;
}

InstallerManager *CoreManager::installer() const
{
    return d->installer;
}

LogManager *CoreManager::logs() const
{
    return d->logManager;
}

void CoreManager::startInstallation()
{
    // Queued before the engine begins, so "started" precedes the "installed" it may lead to.
    callApi(QStringLiteral("started"), false);
    d->installer->install();
}

void CoreManager::startRemoval()
{
    // Nothing is queued here; only the engine's uninstalled or uninstallFailed signals report a
    // removal.
    d->installer->uninstall();
}

QNetworkReply *CoreManager::httpGet(const QString &url)
{
    // The request gets the same TLS roots, timeout and encoding as a callback post.
    ensureNetworkManager();
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    prepareRequest(request);
    return d->networkManager->get(request);
}

// With front the call goes ahead of all queued ones, as "opened" does. Either way, sending waits
// for the event loop through a zero timer, so calls made in one handler keep their order.
void CoreManager::callApi(const QString &action, const QString &logs, bool front)
{
    auto *call = new ApiCall;
    call->action = action;
    call->logs = logs;
    if (front)
        d->apiQueue.prepend(call);
    else
        d->apiQueue.append(call);
    QTimer::singleShot(0, this, &CoreManager::processApiQueue);
}

void CoreManager::callApi(const QString &action, bool front)
{
    callApi(action, QString(), front);
}

// printf-style arguments go through QString::vasprintf; the log manager adds the timestamp.
void CoreManager::debug(const char *format, ...) const
{
    va_list arguments;
    va_start(arguments, format);
    const QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    d->logManager->addLineWithTimestamp(text);
}

QSslConfiguration CoreManager::sslConfiguration()
{
    // Starts from the process default each time, so a default changed later, as the bench tool
    // does, is picked up.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The built-in extra CAs are parsed once; only those not already among the roots are appended.
    static const QList<QSslCertificate> extra
        = QSslCertificate::fromData(QByteArray(Installer::ExtraCaCertificates), QSsl::Pem);
    if (!extra.isEmpty()) {
        QList<QSslCertificate> cas = configuration.caCertificates();
        for (const QSslCertificate &certificate : extra) {
            if (!cas.contains(certificate))
                cas.append(certificate);
        }
        configuration.setCaCertificates(cas);
    }
    return configuration;
}

void CoreManager::prepareRequest(QNetworkRequest &request)
{
    request.setSslConfiguration(sslConfiguration());
    // One process-wide value, shared by every CoreManager and changed by the testing setter.
    request.setTransferTimeout(transferTimeout.loadRelaxed());
    // Without an encoding of its own the toolkit asks for gzip and unpacks the body by itself,
    // with no bound on what it unpacks; and an archive is checked as the server sent it.
    request.setRawHeader("Accept-Encoding", "identity");
}

void CoreManager::setCallbackApiUrlForTesting(const QUrl &url)
{
    d->apiUrl = url;
}

// Affects requests prepared from now on, in every instance.
void CoreManager::setTransferTimeoutForTesting(int milliseconds)
{
    transferTimeout.storeRelaxed(milliseconds);
}

void CoreManager::setRetryDelayForTesting(int milliseconds)
{
    d->retryDelay = milliseconds;
}

// Takes the last listed installation as the newest and reads a uid from its package.json. Whether
// or not a uid is found, the API is opened, and each emission queues another "opened" at the
// front.
void CoreManager::installedVersionsChanged()
{
    const QList<Model::InstalledVersion> versions = d->installer->installedVersions();
    const Model::InstalledVersion newest
        = versions.isEmpty() ? Model::InstalledVersion() : versions.last();
    const QString path = newest.absoluteFolderPath() + QLatin1String("/package.json");
    if (!newest.isNull() && FsUtils::pathExists(path)) {
        debug("Reading info from '%s'", qUtf8Printable(path));
        // Read as the engine reads it for a removal: this runs on the GUI thread, so a FIFO, a
        // device or a link planted there must neither block nor flood it.
        const FsUtils::UniqueFd folder
            = FsUtils::openFolder(QFile::encodeName(newest.absoluteFolderPath()));
        QByteArray content;
        if (!folder.isValid()
            || !FsUtils::readFileAt(folder.get(), "package.json", &content,
                                    InstallerManager::UninstallJsonBound))
            debug("Cannot read '%s': not a regular file of modest size", qUtf8Printable(path));
        // When the read fails, content stays empty, the parse yields an empty object, and the
        // stored uid is left as it was.
        const QString uid
            = QJsonDocument::fromJson(content).object().value(QLatin1String("uid")).toString();
        if (!uid.isEmpty()) {
            debug("Existing installation '%s' (%s)", qUtf8Printable(path), qUtf8Printable(uid));
            QWriteLocker locker(&d->lock);
            d->uid = uid;
        }
    }
    d->apiReady = true;
    callApi(QStringLiteral("opened"), true);
}

void CoreManager::processApiQueue()
{
    if (!d->apiReady || d->currentCall)
        return;
    // With an empty queue, currentCall stays null and sendCurrentCall returns at once.
    if (!d->apiQueue.isEmpty())
        d->currentCall = d->apiQueue.takeFirst();
    sendCurrentCall();
}

void CoreManager::sendCurrentCall()
{
    if (!d->currentCall)
        return;
    if (d->apiUrl.isEmpty()) {
        // The callback API is off: nothing is sent and no network manager is made.
        delete d->currentCall;
        d->currentCall = nullptr;
        qDeleteAll(d->apiQueue);
        d->apiQueue.clear();
        return;
    }

    QJsonObject object;
    object.insert(QStringLiteral("version"), QCoreApplication::applicationVersion());
    object.insert(QStringLiteral("mode"), modeName(d->mode));
    object.insert(QStringLiteral("os"), QStringLiteral("linux"));
    object.insert(QStringLiteral("os_version"), Platform::Utils::systemVersion().toString());
    object.insert(QStringLiteral("os_bits"), Platform::Utils::systemBits());
    const QString uid = callbackApiUid();
    // Before any uid is known the field is left out rather than sent empty.
    if (!uid.isEmpty())
        object.insert(QStringLiteral("uid"), uid);
    object.insert(QStringLiteral("action"), d->currentCall->action);
    if (!d->currentCall->logs.isEmpty())
        object.insert(QStringLiteral("logs"), d->currentCall->logs);
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Indented);

    QNetworkRequest request(d->apiUrl);
    prepareRequest(request);
    request.setRawHeader("Content-Type", "application/json");
    // QLocale().name() gives for example "de_DE", which is sent as "de-DE".
    request.setRawHeader("Accept-Language",
                         QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-')).toLatin1());
    request.setRawHeader("Accept", "application/json");

    ensureNetworkManager();
    QNetworkReply *reply = d->networkManager->post(request, body);
    // An answer past the bound ends as a failed call, long before it could weigh on this thread.
    ReplyBodyLimit::watch(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { requestFinished(reply); });
}

void CoreManager::requestFinished(QNetworkReply *reply)
{
    // deleteLater keeps the reply readable for the rest of this handler.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    // Without a call in flight there is nothing to settle or retry.
    if (!d->currentCall)
        return;
    const QString refusal = ReplyBodyLimit::refusal(reply);
    if (!refusal.isEmpty())
        debug("Reply from %s refused: %s", qUtf8Printable(reply->url().toString()),
              qUtf8Printable(refusal));

    // A reply cut off or timed out after its headers is a failure, whatever its status said.
    if (reply->error() == QNetworkReply::NoError && status == 200
        && contentType.startsWith(QLatin1String("application/json"), Qt::CaseInsensitive)) {
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        if (document.isObject()) {
            const QJsonObject object = document.object();
            {
                QWriteLocker locker(&d->lock);
                // A JSON object without "uid" clears the stored uid, since a missing value reads
                // as empty.
                d->uid = object.value(QLatin1String("uid")).toString();
            }
            const QString text = object.value(QLatin1String("install_info_text")).toString();
            if (!text.isEmpty())
                d->installer->setInstallInfoText(text);
        }
        // The call counts as done on any 200 JSON reply, even one whose body is not an object.
        delete d->currentCall;
        d->currentCall = nullptr;
        // Only a non-empty queue schedules the next call; otherwise callApi schedules its own.
        if (!d->apiQueue.isEmpty())
            QTimer::singleShot(0, this, &CoreManager::processApiQueue);
        return;
    }

    // Failure: the same call again after a pause, at most ten times; then the API stays quiet.
    if (d->currentCall->retries < 10) {
        // retries counts resends, so a call is posted at most eleven times: the first try and ten
        // more. After that it stays in currentCall, and every later call stays queued behind it.
        ++d->currentCall->retries;
        QTimer::singleShot(d->retryDelay, this, &CoreManager::sendCurrentCall);
    }
}

// Only logs each error. ignoreSslErrors is not called, so the reply still fails and takes the
// retry path.
void CoreManager::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    Q_UNUSED(reply)
    for (const QSslError &error : errors)
        debug("Error: %s", qUtf8Printable(error.errorString()));
}

void CoreManager::ensureNetworkManager()
{
    // Made on first use, so with the callback API off and no httpGet the process creates no
    // network manager.
    if (d->networkManager)
        return;
    d->networkManager = new HttpsAccessManager(this);
    connect(d->networkManager, &QNetworkAccessManager::sslErrors, this, &CoreManager::sslErrors);
}
