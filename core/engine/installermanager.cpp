#include "engine/installermanager.h"
#include "engine/installermanager_p.h"

#include "engine/coremanager.h"
#include "engine/httpsaccessmanager.h"
#include "engine/installerconstants.h"
#include "engine/replybodylimit.h"
#include "engine/verifieddownload.h"
#include "model/action.h"
#include "platform/installerbackend.h"
#include "utils/basedirectories.h"
#include "utils/fsutils.h"
#include "utils/ioutils.h"
#include "utils/stringformat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslError>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FsUtils::isOwnFolder;
using FsUtils::makeOwnFolder;
using FsUtils::pathExists;
using FsUtils::removeEntryAt;
using FsUtils::removeTree;
using FsUtils::UniqueFd;

// The folder for temporary files: TMPDIR when it names an existing folder by an absolute path,
// else /tmp. Qt gives an empty path for a TMPDIR that does not exist or is relative, and the
// cache must never be made at the root.
QString temporaryRoot()
{
    const QString path
        = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    if (QDir::isAbsolutePath(path) && path != QLatin1String("/") && QFileInfo(path).isDir())
        return path;
    return QStringLiteral("/tmp");
}

// A private folder of this user's for the archive cache when the usual name in the temporary
// folder is taken: the same name in the user's cache folder, else a unique name beside the
// taken one, made exclusively with mode 0700. Empty when neither can be made.
QString makePrivateCacheFolder(const QString &temporaryFolder, const QString &name)
{
    QString cacheHome = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!QDir::isAbsolutePath(cacheHome))
        cacheHome = QDir::homePath() + QLatin1String("/.cache");
    const QString inCache = QDir::cleanPath(cacheHome) + QLatin1Char('/') + name;
    if (QDir::isAbsolutePath(inCache) && makeOwnFolder(inCache))
        return inCache;
    QByteArray unique = QFile::encodeName(temporaryFolder + QLatin1Char('/') + name) + "-XXXXXX";
    if (!::mkdtemp(unique.data()))
        return QString();
    return QFile::decodeName(unique);
}

enum class FolderTrust { Unusable, Own, Foreign };

// Whether the folder at path may be installed into: a folder of this user's that nobody else can
// change, its mode tightened where group or others may write. Another user's folder, or a link
// that another user could turn elsewhere, is Foreign and is left exactly as it is. With create, a
// missing folder is made first, exclusively, so nobody can slip one in between the check and the
// install. A link is followed only with followLink. Anything that is no folder at all is Unusable
// and left to the steps that use it.
FolderTrust trustFolder(const QString &path, bool create, bool followLink)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::lstat(native.constData(), &status) != 0) {
        if (errno != ENOENT || !create || !QDir().mkpath(QFileInfo(path).path())
            || (::mkdir(native.constData(), 0755) != 0 && errno != EEXIST)
            || ::lstat(native.constData(), &status) != 0) {
            return FolderTrust::Unusable;
        }
    }
    if (S_ISLNK(status.st_mode)) {
        if (!followLink)
            return FolderTrust::Unusable;
        if (status.st_uid != ::geteuid() && status.st_uid != 0)
            return FolderTrust::Foreign;
    }
    const UniqueFd folder(::open(
        native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
    if (!folder.isValid() || ::fstat(folder.get(), &status) != 0)
        return FolderTrust::Unusable;
    if (status.st_uid != ::geteuid())
        return FolderTrust::Foreign;
    const mode_t mode = status.st_mode & 07777;
    if ((mode & (S_IWGRP | S_IWOTH)) != 0
        && ::fchmod(folder.get(), mode & ~(S_IWGRP | S_IWOTH)) != 0)
        return FolderTrust::Foreign;
    return FolderTrust::Own;
}

// Makes the folder at path and the folders leading to it; 0, or the reason (errno) why the first
// one that is missing cannot be made.
int makeFolders(const QByteArray &path)
{
    struct stat status;
    if (::stat(path.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const int slash = path.lastIndexOf('/');
    if (slash > 0) {
        const int error = makeFolders(path.left(slash));
        if (error != 0)
            return error;
    }
    return ::mkdir(path.constData(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

} // namespace

QString InstallerManagerPrivate::fileErrorText(int error)
{
    switch (error) {
    case EACCES:
        return InstallerManager::tr("access denied");
    case EPERM:
        return InstallerManager::tr("not permitted");
    case EROFS:
        return InstallerManager::tr("read-only file system");
    case EBUSY:
        return InstallerManager::tr("in use");
    case ENOTDIR:
    case EEXIST:
        return InstallerManager::tr("a file is in the way");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// ---------------------------------------------------------------------------------------------
// Facade

InstallerManager::InstallerManager(CoreManager *core, Installer::Mode mode)
    : QObject(core)
    , d(new InstallerManagerPrivate(this, core, mode))
{
    auto *thread = new QThread(this);
    d->moveToThread(thread);
    // Direct: the thread's loop ends right after the stop step, also when the GUI thread's
    // event loop has already ended.
    connect(d, &InstallerManagerPrivate::stopped, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_thread = thread;
    thread->start(QThread::InheritPriority);

    // No step has been posted yet, so the worker reads these without a lock.
    d->baseFolderPath = appBaseFolderPath();
    d->misreadFolder = BaseDirectories::misreadUserFolder(QByteArray(Installer::Prefix));
    d->backend = new InstallerBackend(this, core);
}

InstallerManager::~InstallerManager()
{
    // The worker may be in the middle of a step; it must end before its object goes away.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
    delete d->backend;
    delete d;
}

void InstallerManager::start()
{
    QTimer::singleShot(0, d, [d = d] { d->start(); });
}

void InstallerManager::stop()
{
    QTimer::singleShot(0, d, [d = d] { d->stop(); });
}

void InstallerManager::install()
{
    QTimer::singleShot(0, d, [d = d] { d->install(); });
}

void InstallerManager::uninstall()
{
    QTimer::singleShot(0, d, [d = d] { d->uninstall(); });
}

void InstallerManager::retry()
{
    QTimer::singleShot(0, d, [d = d] { d->forcedRetry(); });
}

Installer::Mode InstallerManager::mode() const
{
    return d->mode();
}

Model::SemanticVersion InstallerManager::availableVersion() const
{
    return d->availableVersion();
}

QList<Model::InstalledVersion> InstallerManager::installedVersions() const
{
    return d->installedVersions();
}

void InstallerManager::setInstallInfoText(const QString &text)
{
    if (QThread::currentThread() == d->thread()) {
        d->setInstallInfoText(text);
        return;
    }
    // Stored and announced on the worker, in order with the worker's own texts.
    QTimer::singleShot(0, d, [d = d, text] { d->setInstallInfoText(text); });
}

bool InstallerManager::waitForWorker(int msecs)
{
    const QPointer<QThread> thread = m_thread;
    if (!thread || thread->isFinished())
        return true;
    return thread->wait(msecs);
}

QString InstallerManager::appBaseFolderPath()
{
    // A relative XDG_DATA_HOME is to be ignored; Qt 5.15 would take it relative to the working
    // folder.
    QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!QDir::isAbsolutePath(dataFolder))
        dataFolder = QDir::homePath() + QLatin1String("/.local/share");
    return dataFolder + QLatin1Char('/') + QLatin1String(Installer::Prefix);
}

// ---------------------------------------------------------------------------------------------
// Worker

UniqueFd InstallerManagerPrivate::openBaseFolder(const QString &path)
{
    return UniqueFd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

InstallerManagerPrivate::InstallerManagerPrivate(InstallerManager *facade, CoreManager *core,
                                                 Installer::Mode mode)
    : QObject(nullptr)
    , facade(facade)
    , core(core)
    , runMode(mode)
    , prefix(QString::fromUtf8(Installer::Prefix))
    , setupJsonUrl(QString::fromUtf8(Installer::SetupJsonUrl))
    , betaSetupJsonUrl(QString::fromUtf8(Installer::BetaSetupJsonUrl))
{
    // An error that "Try again" cannot help ends the installation: the base folder is free
    // again for another installer. A recoverable one keeps it, as the retry goes on with it.
    connect(
        facade, &InstallerManager::error, this,
        [this](const QString &text, bool recoverable) {
            if (!text.isEmpty() && !recoverable)
                endBaseFolderWork();
        },
        Qt::DirectConnection);
}

InstallerManagerPrivate::~InstallerManagerPrivate() = default;

void InstallerManagerPrivate::start()
{
    // The setup request is answered later on this thread's event loop, so the first
    // installedVersionsChanged() always comes before instructionsLoaded() or a request error.
    fetchSetupJson();
    searchForInstalledPackages();
}

bool InstallerManagerPrivate::checkFolderNames()
{
    if (misreadFolder.isEmpty())
        return true;
    const QString named = BaseDirectories::displayName(misreadFolder);
    core->debug("The name of '%s' is no text in the locale's encoding", qUtf8Printable(named));
    const QString reason
        = InstallerManager::tr("its name is not valid text in the system's character encoding");
    if (runMode == Installer::Uninstall) {
        emit facade->error(InstallerManager::tr("Cannot uninstall from the folder %1: it cannot "
                                                "be read (%2).")
                               .arg(named.toHtmlEscaped(), reason),
                           false);
    } else {
        // Nothing the user does while the installer runs changes its environment.
        emit facade->error(InstallerManager::tr("Cannot install into the folder %1: it cannot be "
                                                "created or written (%2).<br/>Make sure that you "
                                                "can write there, then try again.")
                               .arg(named.toHtmlEscaped(), reason),
                           false);
    }
    return false;
}

bool InstallerManagerPrivate::beginBaseFolderWork()
{
    if (baseFolderLock.isValid())
        return true;
    if (!checkFolderNames())
        return false;
    const QByteArray path = QFile::encodeName(baseFolderPath);
    // An installation makes the folder to lock it; a removal has nothing to do without one.
    const bool create = runMode != Installer::Uninstall;
    // The lock is flock() on the folder itself: it goes with the process however that ends, and
    // the descriptor is close-on-exec, so no program started from here holds it on. A folder
    // removed or replaced between opening and locking is opened again.
    for (int attempt = 0; attempt < 10 && !baseFolderLock.isValid(); ++attempt) {
        const bool made = create && !pathExists(baseFolderPath) && QDir().mkpath(baseFolderPath);
        UniqueFd folder = openBaseFolder(baseFolderPath);
        if (!folder.isValid())
            break;
        int result;
        do {
            result = ::flock(folder.get(), LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0 && errno == EWOULDBLOCK) {
            core->debug("Another installer is working in '%s'", path.constData());
            emit facade->error(InstallerManager::tr("Another installer is running. Please wait "
                                                    "until it has finished, then try again."),
                               runMode != Installer::Uninstall);
            return false;
        }
        struct stat held;
        struct stat current;
        if (result == 0 && ::fstat(folder.get(), &held) == 0
            && ::stat(path.constData(), &current) == 0 && held.st_dev == current.st_dev
            && held.st_ino == current.st_ino) {
            baseFolderLock = std::move(folder);
            madeBaseFolder = made;
        } else if (result != 0) {
            break;
        }
    }
    // Without a folder that can be opened and locked nothing can be written into it either;
    // the steps go on and meet that where they write.
    if (!baseFolderLock.isValid() && pathExists(baseFolderPath))
        core->debug("Cannot lock '%s': %s", path.constData(), strerror(errno));
    // A reinstall cut off is finished first, before anything else changes in the folder. A
    // version that an earlier removal could not delete whole may come back under its name; the
    // steps read the versions again from here on.
    if (baseFolderLock.isValid())
        finishPendingReinstalls();
    removeLeftovers();
    return true;
}

void InstallerManagerPrivate::endBaseFolderWork()
{
    if (!baseFolderLock.isValid())
        return;
    // A folder made for an installation that came to nothing goes again, when it is empty.
    if (madeBaseFolder)
        ::rmdir(QFile::encodeName(baseFolderPath).constData());
    madeBaseFolder = false;
    baseFolderLock.reset();
}

void InstallerManagerPrivate::searchForInstalledPackages()
{
    const QList<Model::InstalledVersion> found = scanInstalledVersions(true);
    {
        QMutexLocker locker(&mutex);
        installedVersionList = found;
    }
    emit facade->installedVersionsChanged();
}

QList<Model::InstalledVersion> InstallerManagerPrivate::scanInstalledVersions(bool log) const
{
    // What Qt would list is the look-alike's.
    if (!misreadFolder.isEmpty())
        return {};
    // Symbolic links are passed over: a version folder is only ever one the installer made.
    const QDir base(baseFolderPath);
    const QStringList names
        = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    QList<Model::InstalledVersion> found;
    for (const QString &name : names) {
        // Only a name exactly as the installer names version folders: a folder that merely
        // begins like one ("1.0.0-backup", "2.0.0.bak", "0.1.0 notes") is the user's, and is
        // never listed, removed, chosen for removal or read.
        const Model::SemanticVersion version(name, false);
        if (version.isNull() || version.toString() != name)
            continue;
        const QString path = baseFolderPath + QLatin1Char('/') + name;
        if (log)
            core->debug("Found installation at '%s'", qUtf8Printable(path));
        found.append(Model::InstalledVersion(path, version));
    }
    std::stable_sort(found.begin(), found.end());
    return found;
}

bool InstallerManagerPrivate::ensureTempPath()
{
    if (prefix.isEmpty())
        return false;
    const QString name = prefix + QLatin1String("-installer");
    const QString path = temporaryRoot() + QLatin1Char('/') + name;
    QString chosen;
    if (makeOwnFolder(path)) {
        chosen = path;
    } else {
        // Anybody can take a name in a shared temporary folder first. What stands there is
        // never followed, read, changed or deleted: the cache goes to a private folder of this
        // user's instead, the one an earlier call chose when it is still that.
        QString previous;
        {
            QMutexLocker locker(&mutex);
            previous = tempPath;
        }
        if (!previous.isEmpty() && previous != path && isOwnFolder(previous, true))
            chosen = previous;
        else
            chosen = makePrivateCacheFolder(temporaryRoot(), name);
        if (chosen.isEmpty()) {
            core->debug("Temporary path '%s' is not a private folder of this user",
                        qUtf8Printable(path));
            return false;
        }
        core->debug("Temporary path '%s' is not a private folder of this user, using '%s'",
                    qUtf8Printable(path), qUtf8Printable(chosen));
    }
    QMutexLocker locker(&mutex);
    tempPath = chosen;
    return true;
}

void InstallerManagerPrivate::setInstallInfoText(const QString &text)
{
    if (runMode != Installer::Install)
        return;
    {
        QMutexLocker locker(&mutex);
        if (text == installInfoText)
            return;
        installInfoText = text;
    }
    emit facade->installInfoTextChanged(text);
}

QList<Model::InstalledVersion> InstallerManagerPrivate::installedVersions() const
{
    QMutexLocker locker(&mutex);
    return installedVersionList;
}

Model::SemanticVersion InstallerManagerPrivate::availableVersion() const
{
    QMutexLocker locker(&mutex);
    return instructions.suitableProductFile().version();
}

void InstallerManagerPrivate::stop()
{
    endBaseFolderWork();
    {
        QMutexLocker locker(&mutex);
        // Only a folder this run has used, and only while it is still our own real folder:
        // a link planted there later must not lead the clean-up elsewhere.
        if (!tempPath.isEmpty() && isOwnFolder(tempPath, false)) {
            const QDateTime cutoff = QDateTime::currentDateTime().addMonths(-1);
            if (IOUtils::removeFilesOlderThan(tempPath, cutoff) == 0) {
                core->debug("Removing temporary path");
                IOUtils::removeDirectory(tempPath);
            }
        }
    }
    emit stopped();
}

// ---------------------------------------------------------------------------------------------
// Requests, archive download and verification

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("InstallerManager", text);
}

} // namespace

QNetworkReply *InstallerManagerPrivate::httpGet(const QString &url)
{
    if (!networkManager) {
        networkManager = new HttpsAccessManager(this);
        connect(networkManager, &QNetworkAccessManager::sslErrors, this,
                &InstallerManagerPrivate::sslErrors);
        connect(networkManager, &QNetworkAccessManager::finished, this,
                &InstallerManagerPrivate::requestFinished);
    }
    core->debug("GET %s", qUtf8Printable(url));
    // TLS settings and the inactivity timeout: a stalled server fails like any other request.
    // Redirects are not followed.
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    CoreManager::prepareRequest(request);
    currentReply = networkManager->get(request);
    return currentReply;
}

void InstallerManagerPrivate::fetchSetupJson()
{
    if (instructions.isValid(runMode))
        return;
    // A request still pending is not waited for: its answer no longer counts when it arrives.
    setupReply = httpGet(core->isBeta() ? betaSetupJsonUrl : setupJsonUrl);
    ReplyBodyLimit::watch(setupReply);
}

void InstallerManagerPrivate::requestFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply == currentReply)
        currentReply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int networkError = int(reply->error());
    const QByteArray url = reply->url().toString().toUtf8();
    const bool failed = networkError != QNetworkReply::NoError || status != 200;
    const QString refusal = ReplyBodyLimit::refusal(reply);
    if (!refusal.isEmpty())
        core->debug("Reply from %s refused: %s", url.constData(), qUtf8Printable(refusal));
    else if (networkError != QNetworkReply::NoError)
        core->debug("Request to %s failed: %s", url.constData(),
                    qUtf8Printable(reply->errorString()));

    // A request that was replaced or released meanwhile. Its answer is only logged: it must not
    // retry, change the state or the retry count, or disturb the request that replaced it.
    if (reply != setupReply && reply != archiveReply) {
        if (failed) {
            core->debug("Got error %d and HTTP status code %d from %s", networkError, status,
                        url.constData());
        } else {
            core->debug("Received response with status %d from %s", status, url.constData());
        }
        return;
    }

    if (failed) {
        if (reply == archiveReply)
            discardPartialArchive();
        if (retry())
            return;
        core->debug("Got error %d and HTTP status code %d from %s", networkError, status,
                    url.constData());
        // A transfer that broke after a success status line (cut short, reset, stalled, past
        // its bound) failed for the network, like one that never got a status.
        const bool successStatus = status >= 200 && status < 300;
        const int shownStatus
            = networkError != QNetworkReply::NoError && successStatus ? 0 : status;
        emit facade->error(
            translated("Cannot download installation files.<br/>HTTP status %1.").arg(shownStatus),
            true);
        return;
    }

    core->debug("Received response with status %d from %s", status, url.constData());
    retryCount = 0;
    if (reply == setupReply) {
        handleSetupReply(reply);
        return;
    }
    archiveReply = nullptr;
    if (state != Downloading) {
        discardPartialArchive();
        return;
    }
    archiveDownloaded(reply);
}

void InstallerManagerPrivate::handleSetupReply(QNetworkReply *reply)
{
    setupReply = nullptr;
    core->debug("Setup info received from %s", qUtf8Printable(reply->url().toString()));
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    {
        QMutexLocker locker(&mutex);
        instructions = Model::Instructions(baseFolderPath, object);
    }

    if (runMode == Installer::Install) {
        core->debug("Checking if update is available");
        const Model::RemoteFile file = instructions.suitableInstallerFile();
        if (file.isNull()) {
            core->debug("No new version of this installer found");
        } else {
            const Model::SemanticVersion running(QCoreApplication::applicationVersion(), true);
            const Model::SemanticVersion offered = file.version();
            core->debug("Checking if %s &lt; %s", qUtf8Printable(running.toString()),
                        qUtf8Printable(offered.toString()));
            if (!running.isNull() && !offered.isNull() && running < offered)
                emit facade->installerUpdateAvailable(file);
        }
    }

    if (state == Preparing)
        prepareInstallation();

    const QString text = instructions.installText();
    if (!text.isEmpty())
        setInstallInfoText(text);
    emit facade->instructionsLoaded();
}

bool InstallerManagerPrivate::retry()
{
    if (currentReply)
        return false;
    for (QNetworkReply *pending : { setupReply.data(), archiveReply.data() }) {
        if (pending)
            pending->deleteLater();
    }
    setupReply = nullptr;
    archiveReply = nullptr;
    discardPartialArchive();
    if (retryCount >= 2)
        return false;
    ++retryCount;
    emit facade->error(QString(), false);

    switch (state) {
    case Idle:
    case Preparing:
        if (!instructions.isValid(runMode))
            QTimer::singleShot(0, this, [this] { fetchSetupJson(); });
        else if (state == Preparing)
            QTimer::singleShot(0, this, [this] { prepareInstallation(); });
        break;
    case Downloading:
        QTimer::singleShot(0, this, [this] { fetchArchive(); });
        break;
    case Installing:
    case Installed:
        break;
    }
    return true;
}

bool InstallerManagerPrivate::forcedRetry()
{
    core->debug("Forcing retry");
    retryCount = 0;
    return retry();
}

void InstallerManagerPrivate::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    Q_UNUSED(reply)
    // Not ignored: the request fails and takes the retry path.
    for (const QSslError &error : errors)
        core->debug("Error: %s", qUtf8Printable(error.errorString()));
}

void InstallerManagerPrivate::requestProgressed(qint64 bytesReceived, qint64 bytesTotal, bool force)
{
    const int percentage
        = bytesTotal > 0 ? int(qMin(100.0, double(bytesReceived) * 100.0 / double(bytesTotal))) : 0;
    // A gigabyte arrives in some hundred thousand pieces; the dialog needs a few updates a
    // second, not one queued signal per piece.
    if (!force && percentage == progressPercent && progressClock.isValid()
        && progressClock.elapsed() < progressIntervalMs) {
        return;
    }
    if (force && bytesReceived == progressReceived && bytesTotal == progressTotal)
        return;
    progressPercent = percentage;
    progressReceived = bytesReceived;
    progressTotal = bytesTotal;
    progressClock.start();
    emit facade->progressed(percentage, 100);
    const QString total
        = bytesTotal > 0 ? StringFormat::byteCount(bytesTotal) : QStringLiteral("?");
    emit facade->statusMessage(translated("Downloading files (%1 of %2 complete)")
                                   .arg(StringFormat::byteCount(bytesReceived), total));
}

void InstallerManagerPrivate::install()
{
    if (state >= Downloading)
        return;
    // Before anything is written there; the leftovers of an earlier run are removed once the
    // base folder is locked.
    if (!checkFolderNames() || !checkInstallFolder(baseFolderPath, false, true))
        return;
    state = Preparing;
    fetchSetupJson();
    prepareInstallation();
}

void InstallerManagerPrivate::prepareInstallation()
{
    if (setupReply)
        return; // the handling of that reply runs the preparation
    if (!beginBaseFolderWork())
        return;
    if (!instructions.isValid(Installer::Install)) {
        emit facade->error(translated("No install information was found."), false);
        return;
    }

    const QList<Model::ElevationCondition> conditions = instructions.elevationConditions();
    if (!conditions.isEmpty()) {
        core->debug("Checking %d elevation conditions", conditions.size());
        bool restartRequested = false;
        if (backend->checkPrivileges(conditions, restartRequested)) {
            core->debug("Elevation not required or already running elevated");
        } else if (restartRequested) {
            emit facade->closeRequested(false);
            return;
        } else {
            core->debug("Elevation required");
        }
    }

    productFile = instructions.suitableProductFile();
    if (productFile.isNull()) {
        emit facade->error(translated("No suitable file was found for your system."), false);
        return;
    }
    // Refused before anything is downloaded or changed: the version could never be removed.
    if (!makeUninstallJson(nullptr)) {
        endBaseFolderWork();
        return;
    }
    if (!checkBaseFolderWritable())
        return;
    if (!ensureTempPath()) {
        emit facade->error(translated("Cannot write to disk."), true);
        return;
    }
    fetchArchive();
}

QString InstallerManagerPrivate::archivePath() const
{
    return tempPath + QLatin1Char('/') + productFile.fileName();
}

QString InstallerManagerPrivate::partialArchivePath() const
{
    return archivePath() + QLatin1String(".part");
}

void InstallerManagerPrivate::fetchArchive()
{
    if (state >= Installing)
        return;
    state = Downloading;
    if (isFileDownloaded()) {
        extractArchive();
        return;
    }
    if (!ensureTempPath()) {
        emit facade->error(translated("Cannot write to disk."), true);
        return;
    }

    // The archive goes to disk as it arrives, under a name the cache test never takes; it gets
    // its final name only once its digest matched.
    discardPartialArchive();
    const QString partPath = partialArchivePath();
    core->debug("Writing setup archive to disk '%s'", qUtf8Printable(partPath));
    // Made afresh beside the archive through the cache folder's handle: whatever stood at the
    // name (a planted link included) is removed, never written through.
    auto download = std::make_unique<VerifiedDownload>();
    if (!download->createInFolder(QFile::encodeName(tempPath),
                                  QFile::encodeName(QFileInfo(partPath).fileName()),
                                  QFile::encodeName(QFileInfo(archivePath()).fileName()))) {
        core->debug("Cannot open '%s': %s", qUtf8Printable(partPath),
                    qUtf8Printable(download->errorString()));
        emit facade->error(translated("Cannot extract installer data."), true);
        return;
    }
    archiveDownload = std::move(download);
    progressPercent = -1;
    progressReceived = -1;
    progressTotal = -1;
    progressClock.invalidate();

    QNetworkReply *reply = httpGet(productFile.url());
    archiveReply = reply;
    reply->setReadBufferSize(readBufferSize);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { archiveDataAvailable(reply); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { requestProgressed(received, total); });
}

void InstallerManagerPrivate::archiveDataAvailable(QNetworkReply *reply)
{
    if (reply == archiveReply && archiveDownload)
        readArchiveData(reply);
}

bool InstallerManagerPrivate::readArchiveData(QNetworkReply *reply)
{
    if (archiveDownload->readFrom(reply))
        return true;
    logArchiveWriteError();
    archiveWriteFailed(reply);
    return false;
}

void InstallerManagerPrivate::logArchiveWriteError()
{
    core->debug("Cannot write to '%s': %s", qUtf8Printable(partialArchivePath()),
                qUtf8Printable(archiveDownload->errorString()));
}

void InstallerManagerPrivate::archiveWriteFailed(QNetworkReply *reply)
{
    // Released first, so the abort's finished signal takes the path of a request that no
    // longer counts.
    if (archiveReply == reply)
        archiveReply = nullptr;
    if (currentReply == reply)
        currentReply = nullptr;
    if (reply->isRunning())
        reply->abort();
    discardPartialArchive();
    emit facade->error(translated("Cannot write to disk."), true);
}

void InstallerManagerPrivate::discardPartialArchive()
{
    if (!archiveDownload)
        return;
    archiveDownload->discard();
    archiveDownload.reset();
}

void InstallerManagerPrivate::archiveDownloaded(QNetworkReply *reply)
{
    if (!archiveDownload)
        return;
    if (!readArchiveData(reply))
        return; // a failed write has been reported
    if (!archiveDownload->writePending()) {
        logArchiveWriteError();
        archiveWriteFailed(reply);
        return;
    }
    const qint64 size = archiveDownload->size();
    if (!archiveDownload->closeFile()) {
        logArchiveWriteError();
        archiveWriteFailed(reply);
        return;
    }
    requestProgressed(size, progressTotal > 0 ? progressTotal : size, true);

    const QString partPath = partialArchivePath();
    const QByteArray digest = archiveDownload->digest();
    const QByteArray expected = productFile.sha512();
    core->debug("Verifying %s checksum of '%s'", "SHA512", qUtf8Printable(partPath));
    core->debug("%s: Expected %s - File %s", "SHA512", expected.toHex().constData(),
                digest.toHex().constData());
    if (digest != expected) {
        // A file that failed its check never stays in the cache.
        discardPartialArchive();
        emit facade->error(translated("File verification failed."), false);
        return;
    }
    const std::unique_ptr<VerifiedDownload> download = std::move(archiveDownload);
    // The bytes just hashed are unpacked through the handle opened on the file as it was made,
    // not by its name.
    FsUtils::UniqueFd reader = download->takeReader();
    if (!download->keep()) {
        core->debug("Cannot rename '%s' to '%s': %s", qUtf8Printable(partPath),
                    qUtf8Printable(archivePath()), qUtf8Printable(download->errorString()));
        emit facade->error(translated("Cannot write to disk."), true);
        return;
    }
    auto archive = std::make_unique<QFile>();
    if (!reader.isValid()
        || !archive->open(reader.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        core->debug("Cannot open '%s'", qUtf8Printable(archivePath()));
        emit facade->error(translated("Cannot open file."), true);
        return;
    }
    reader.release();
    verifiedArchive = std::move(archive);
    extractArchive();
}

bool InstallerManagerPrivate::isFileDownloaded()
{
    verifiedArchive.reset();
    core->debug("Checking if file is already downloaded");
    if (productFile.isNull() || tempPath.isEmpty() || !QFileInfo(tempPath).isDir()) {
        core->debug("File is null or temp path doesn't exist");
        return false;
    }
    const QString path = archivePath();
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const UniqueFd cache = FsUtils::openFolder(QFile::encodeName(tempPath));
    struct stat status;
    if (!cache.isValid()
        || ::fstatat(cache.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        core->debug("File '%s' wasn't found in temporary folder", qUtf8Printable(path));
        return false;
    }
    // Only a regular file can be the cached archive. Anything else at its name (a folder, a
    // FIFO, a link) would never be read as one nor let the download take the name, so it goes,
    // without being followed, as at the download's own name.
    if (!S_ISREG(status.st_mode)) {
        core->debug("Removing '%s', which is not a file", qUtf8Printable(path));
        removeEntryAt(cache.get(), name);
        return false;
    }
    // The archive is opened once: the file whose digest is checked is the file unpacked.
    UniqueFd fd(
        ::openat(cache.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        core->debug("Cannot open '%s': %s", qUtf8Printable(path), strerror(errno));
        return false;
    }
    // Nobody else can write to the cache folder now, but an archive another user put there
    // before it was made private could still be changed by them; the download replaces it.
    if (status.st_uid != ::geteuid()) {
        core->debug("Not using '%s', which belongs to another user", qUtf8Printable(path));
        return false;
    }
    auto archive = std::make_unique<QFile>();
    if (!archive->open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return false;
    }
    fd.release();
    core->debug("File '%s' was found in temporary folder", qUtf8Printable(path));
    core->debug("Installer already downloaded. Verifying checksum");
    if (!verifySha512(*archive, path, productFile.sha512(), false)) {
        archive.reset();
        ::unlinkat(cache.get(), name.constData(), 0);
        return false;
    }
    verifiedArchive = std::move(archive);
    return true;
}

bool InstallerManagerPrivate::verifySha512(QFile &archive, const QString &filePath,
                                           const QByteArray &expected, bool reportErrors)
{
    core->debug("Verifying %s checksum of '%s'", "SHA512", qUtf8Printable(filePath));
    if (!archive.isOpen() || !archive.seek(0)) {
        if (reportErrors)
            emit facade->error(translated("Cannot open file."), true);
        return false;
    }
    const QByteArray digest = Sha512Hash::ofDevice(&archive);
    core->debug("%s: Expected %s - File %s", "SHA512", expected.toHex().constData(),
                digest.toHex().constData());
    if (digest.isEmpty() || digest != expected) {
        if (reportErrors)
            emit facade->error(translated("File verification failed."), false);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Installation steps

bool InstallerManagerPrivate::checkInstallFolder(const QString &path, bool create, bool followLink)
{
    if (trustFolder(path, create, followLink) != FolderTrust::Foreign)
        return true;
    core->debug("Folder '%s' belongs to another user or others can write to it",
                qUtf8Printable(path));
    emit facade->error(translated("Cannot install into the folder %1: it belongs to another user, "
                                  "or other users can change it.<br/>Remove the folder or make it "
                                  "your own, then start the installer again.")
                           .arg(path.toHtmlEscaped()),
                       false);
    return false;
}

bool InstallerManagerPrivate::checkBaseFolderWritable()
{
    // Made by beginBaseFolderWork() where it can be; what stops it is found by trying again.
    UniqueFd folder = openBaseFolder(baseFolderPath);
    int error = folder.isValid() ? 0 : errno;
    if (error == ENOENT) {
        error = makeFolders(QFile::encodeName(baseFolderPath));
        folder = error == 0 ? openBaseFolder(baseFolderPath) : UniqueFd();
        error = error == 0 && !folder.isValid() ? errno : error;
    }
    if (error == 0) {
        // Written to, not judged by its mode: a read-only file system, a full quota or an
        // immutable folder say no only to a write. The name is one the next run sweeps away.
        const QByteArray name = FsUtils::temporaryNameFor("installer.run");
        const UniqueFd probe(::openat(folder.get(), name.constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        error = probe.isValid() ? 0 : errno;
        if (probe.isValid())
            ::unlinkat(folder.get(), name.constData(), 0);
    }
    if (error == 0)
        return true;
    core->debug("Cannot write to '%s': %s", qUtf8Printable(baseFolderPath), std::strerror(error));
    emit facade->error(translated("Cannot install into the folder %1: it cannot be created or "
                                  "written (%2).<br/>Make sure that you can write there, then "
                                  "try again.")
                           .arg(baseFolderPath.toHtmlEscaped(), fileErrorText(error)),
                       true);
    return false;
}

void InstallerManagerPrivate::runCloseRules(const QString &folder)
{
    // Long enough for a program to finish saving, short enough that one that does not end holds
    // the installation up only briefly; it is then left running.
    constexpr int CloseWaitMilliseconds = 5000;
    const QList<Model::Action> closeRules = instructions.autoClose();
    if (!closeRules.isEmpty())
        core->debug("Checking %d auto-close rules", closeRules.size());
    InstallerBackend::ClosedPrograms signalled;
    for (const Model::Action &rule : closeRules)
        backend->close(rule, &signalled, folder);
    // A program asked to end may go on saving into the folder of a version that is about to be
    // removed, and would make that folder again behind the removal.
    backend->waitForClosed(signalled, CloseWaitMilliseconds);
}
