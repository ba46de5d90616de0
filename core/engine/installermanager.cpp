#include "engine/installermanager.h"

#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "platform/installerbackend.h"
#include "utils/ioutils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The archive cache sits in a temporary folder that other users can write to, so it is only
// trusted when it is a real folder (not a symbolic link) that belongs to this user. With
// makePrivate its mode is set to 0700, so nobody else can plant or swap archives in it.
bool isOwnFolder(const QString &path, bool makePrivate)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    bool own = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    if (own && makePrivate && (status.st_mode & 07777) != 0700)
        own = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return own;
}

bool makeOwnFolder(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isOwnFolder(path, true);
}

} // namespace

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
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
        + QLatin1String(Installer::Prefix);
}

// ---------------------------------------------------------------------------------------------
// Worker

InstallerManagerPrivate::InstallerManagerPrivate(InstallerManager *facade, CoreManager *core,
                                                 Installer::Mode mode)
    : QObject(nullptr)
    , facade(facade)
    , core(core)
    , runMode(mode)
    , prefix(QString::fromUtf8(Installer::Prefix))
{ }

InstallerManagerPrivate::~InstallerManagerPrivate() = default;

void InstallerManagerPrivate::start()
{
    // The setup request is answered later on this thread's event loop, so the first
    // installedVersionsChanged() always comes before instructionsLoaded() or a request error.
    fetchSetupJson();
    searchForInstalledPackages();
}

void InstallerManagerPrivate::fetchSetupJson()
{
    // The setup request is sent by the request steps.
}

void InstallerManagerPrivate::install()
{
    // The installation steps run here.
}

void InstallerManagerPrivate::uninstall()
{
    // The uninstallation steps run here.
}

void InstallerManagerPrivate::forcedRetry()
{
    // The user's retry of a failed request runs here.
}

void InstallerManagerPrivate::searchForInstalledPackages()
{
    // Symbolic links are passed over: a version folder is only ever one the installer made.
    const QDir base(baseFolderPath);
    const QStringList names
        = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    QList<Model::InstalledVersion> found;
    for (const QString &name : names) {
        const Model::SemanticVersion version(name, false);
        if (version.isNull())
            continue;
        const QString path = baseFolderPath + QLatin1Char('/') + name;
        core->debug("Found installation at '%s'", qUtf8Printable(path));
        found.append(Model::InstalledVersion(path, version));
    }
    std::stable_sort(found.begin(), found.end());
    {
        QMutexLocker locker(&mutex);
        installedVersionList = found;
    }
    emit facade->installedVersionsChanged();
}

bool InstallerManagerPrivate::ensureTempPath()
{
    if (prefix.isEmpty())
        return false;
    const QString path = QStandardPaths::writableLocation(QStandardPaths::TempLocation)
        + QLatin1Char('/') + prefix + QLatin1String("-installer");
    if (!makeOwnFolder(path)) {
        core->debug("Temporary path '%s' is not a private folder of this user",
                    qUtf8Printable(path));
        return false;
    }
    QMutexLocker locker(&mutex);
    tempPath = path;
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
