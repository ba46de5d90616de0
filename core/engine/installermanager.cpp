#include "engine/installermanager.h"

#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "platform/installerbackend.h"
#include "utils/ioutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <dirent.h>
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

const char PackageFileName[] = "package.json";

void removeContentsAt(int folderFd, const QByteArray &keep);

// Deletes one entry of the folder open as parentFd. A symbolic link, dangling or not, is unlinked
// itself; only a real folder is entered, through a descriptor opened without following links, so
// a link swapped in meanwhile cannot lead the removal anywhere else.
void removeEntryAt(int parentFd, const QByteArray &name)
{
    struct stat status;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlinkat(parentFd, name.constData(), 0);
        return;
    }
    const int fd
        = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    removeContentsAt(fd, QByteArray());
    ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
}

// The names in the folder open as folderFd, without "." and "..". Reads through a descriptor of
// its own, so folderFd's position and lifetime stay untouched.
QList<QByteArray> entryNamesAt(int folderFd)
{
    QList<QByteArray> names;
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

// Deletes everything in the folder open as folderFd except the entry named keep, hidden and
// special entries included; closes folderFd.
void removeContentsAt(int folderFd, const QByteArray &keep)
{
    // Names first: deleting while the listing is read could skip entries.
    const QList<QByteArray> names = entryNamesAt(folderFd);
    for (const QByteArray &name : names) {
        if (name != keep)
            removeEntryAt(folderFd, name);
    }
    ::close(folderFd);
}

// Removes the folder named by name inside parentPath when it is empty. Only the parent may be
// reached through a link (a desktop folder often is one); no part of the name is followed.
void removeEmptyFolder(const QString &parentPath, const QString &name)
{
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return;
    }
    if (parts.isEmpty())
        return;
    int fd = ::open(QFile::encodeName(parentPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < parts.size() - 1; ++i) {
        const int next = ::openat(fd, QFile::encodeName(parts.at(i)).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return;
    // Fails on a folder that holds anything, and on a link.
    ::unlinkat(fd, QFile::encodeName(parts.last()).constData(), AT_REMOVEDIR);
    ::close(fd);
}

// Whether path lies in folder or is folder itself, both already canonical: a whole-name prefix
// test, so /a/1.0.0b is not inside /a/1.0.0.
bool isWithinFolder(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Removes a version folder whole. The visible files and folders are reported one by one;
// hidden and special entries go silently after them, and package.json goes last and only when
// everything else is gone, so a removal that was cut short can be started again.
void removeVersionFolder(InstallerManager *facade, const QString &folderPath)
{
    const QByteArray native = QFile::encodeName(folderPath);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const QString packageName = QLatin1String(PackageFileName);
    QStringList names;
    if (fd >= 0)
        names = QDir(folderPath).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    const bool hasPackage = names.removeOne(packageName);
    const int count = names.size() + (hasPackage ? 1 : 0);

    emit facade->progressed(0, count);
    int index = 0;
    for (const QString &name : qAsConst(names)) {
        emit facade->progressed(++index, count);
        emit facade->statusMessage(InstallerManager::tr("Removing '%1'").arg(name));
        removeEntryAt(fd, QFile::encodeName(name));
    }
    if (fd < 0)
        return;
    removeContentsAt(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), PackageFileName);
    if (hasPackage) {
        emit facade->progressed(++index, count);
        emit facade->statusMessage(InstallerManager::tr("Removing '%1'").arg(packageName));
        if (entryNamesAt(fd) == QList<QByteArray> { PackageFileName })
            ::unlinkat(fd, PackageFileName, 0);
    }
    ::close(fd);
    ::rmdir(native.constData());
}

// Removes the desktop entries of the shortcuts that the installation created.
void removeShortcuts(InstallerManager *facade, CoreManager *core, InstallerBackend *backend,
                     const QList<Model::Shortcut> &shortcuts)
{
    const int count = shortcuts.size();
    if (count > 0)
        core->debug("Checking the removal of %d shortcuts", count);
    for (int i = 0; i < count; ++i) {
        const Model::Shortcut &shortcut = shortcuts.at(i);
        emit facade->progressed(i + 1, count);
        emit facade->statusMessage(
            InstallerManager::tr("Removing shortcut %1").arg(shortcut.resolvedName()));
        core->debug("Removing shortcut '%s' in '%s' -> '%s'",
                    qUtf8Printable(shortcut.resolvedName()), qUtf8Printable(shortcut.folderPath()),
                    qUtf8Printable(shortcut.targetFilePath()));
        // The backend checks the name as on creation, so it cannot reach outside the folder.
        backend->removeShortcut(shortcut);
    }
}

// Removes the folders marked for removal, each only when it is empty.
void removeMarkedFolders(InstallerManager *facade, CoreManager *core,
                         const QList<Model::Folder> &allFolders)
{
    // The installation stores only marked folders; an unmarked one found here all the same is
    // not ours to remove.
    QList<Model::Folder> folders;
    for (const Model::Folder &folder : allFolders) {
        if (folder.isRemoveOnUninstall())
            folders.append(folder);
    }
    const int count = folders.size();
    if (count > 0)
        core->debug("Checking the removal of %d folders", count);
    for (int i = 0; i < count; ++i) {
        const Model::Folder &folder = folders.at(i);
        emit facade->progressed(i + 1, count);
        emit facade->statusMessage(InstallerManager::tr("Removing folder %1").arg(folder.name()));
        core->debug("Removing folder '%s' in '%s' -> '%s'", qUtf8Printable(folder.name()),
                    qUtf8Printable(folder.folderPath()), qUtf8Printable(folder.folderFilePath()));
        removeEmptyFolder(folder.folderPath(), folder.name());
    }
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
    core->debug("Uninstall started");

    const QList<Model::InstalledVersion> versions = installedVersions();
    if (versions.isEmpty()) {
        core->debug("Found no version to uninstall");
        emit facade->error(InstallerManager::tr("No installed version found to remove."), false);
        return;
    }
    const QString versionFolder = versions.first().absoluteFolderPath();
    const QString packagePath = versionFolder + QLatin1Char('/') + QLatin1String(PackageFileName);

    // Only the file the installation wrote counts; a link there could name any other file.
    struct stat status;
    if (::lstat(QFile::encodeName(packagePath).constData(), &status) != 0
        || !S_ISREG(status.st_mode)) {
        core->debug("No instructions found at '%s'", qUtf8Printable(packagePath));
        emit facade->error(InstallerManager::tr("No uninstall information found."), false);
        return;
    }
    const QJsonObject json
        = QJsonDocument::fromJson(IOUtils::readFileIntoByteArray(packagePath)).object();
    uninstallInstructions = Model::Instructions(baseFolderPath, json);
    if (!uninstallInstructions.isValid(Installer::Uninstall)) {
        core->debug("Instructions in '%s' not valid for uninstall", qUtf8Printable(packagePath));
        emit facade->error(InstallerManager::tr("No uninstall information found."), false);
        return;
    }

    removeShortcuts(facade, core, backend, uninstallInstructions.shortcuts());
    removeMarkedFolders(facade, core, uninstallInstructions.folders());

    const QString programFolder
        = programFolderPath.isEmpty() ? QCoreApplication::applicationDirPath() : programFolderPath;
    if (isWithinFolder(QFileInfo(programFolder).canonicalFilePath(),
                       QFileInfo(versionFolder).canonicalFilePath())) {
        core->debug("Installer file within app folder. Cannot remove");
    } else {
        core->debug("Removing app folder path");
        removeVersionFolder(facade, versionFolder);
    }

    backend->removeUninstallEntry();
    emit facade->progressed(0, -1);

    // Hidden entries are not counted; they keep the folder only because it is not empty then.
    const QStringList left
        = QDir(baseFolderPath).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    if (left.isEmpty() && !prefix.isEmpty())
        QDir(QFileInfo(baseFolderPath).path()).rmdir(prefix);

    searchForInstalledPackages();
    emit facade->uninstalled();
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
