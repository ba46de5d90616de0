// The removal road of the engine's worker: the uninstallation, the removal of one version (also
// of the other versions after an installation), the rule that keeps what another installed
// version lists, and the clean-up of what an interrupted run left behind.

#include "engine/installermanager.h"
#include "engine/installermanager_p.h"

#include "engine/coremanager.h"
#include "model/folder.h"
#include "model/shortcut.h"
#include "platform/installerbackend.h"
#include "utils/fsutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <functional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FsUtils::listEntriesAt;
using FsUtils::RemovalFailure;
using FsUtils::removeContentsAt;
using FsUtils::removeEmptyFolder;
using FsUtils::removeEntryAt;
using FsUtils::UniqueFd;

const char PackageFileName[] = "package.json";
constexpr auto &StagingPrefix = InstallerManagerPrivate::StagingPrefix;
constexpr auto &RemovalPrefix = InstallerManagerPrivate::RemovalPrefix;

UniqueFd openBaseFolder(const QString &path)
{
    return InstallerManagerPrivate::openBaseFolder(path);
}

bool isLeftoverName(const QByteArray &name)
{
    return name.startsWith(StagingPrefix) || name.startsWith(RemovalPrefix);
}

// Removes the files that a run killed before its rename left under a temporary name in a
// folder the system writes files into. Only names this system makes for its temporary files go
// (a user's own hidden files never carry them), never through a link and never a folder.
void removeTemporaryFiles(CoreManager *core, const QString &folderPath)
{
    const QByteArray path = QFile::encodeName(folderPath);
    const UniqueFd folder = openBaseFolder(folderPath);
    QList<QByteArray> names;
    int error = folder.isValid() ? 0 : errno;
    if (folder.isValid() && !listEntriesAt(folder.get(), &names, &error)) {
        core->debug("Cannot list '%s': %s", path.constData(), std::strerror(error));
        return;
    }
    if (error != 0) {
        if (error != ENOENT)
            core->debug("Cannot open '%s': %s", path.constData(), std::strerror(error));
        return;
    }
    for (const QByteArray &name : qAsConst(names)) {
        struct stat status;
        if (!FsUtils::isTemporaryName(name)
            || ::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || S_ISDIR(status.st_mode))
            continue;
        const QByteArray leftover = FsUtils::joinPath(path, name);
        core->debug("Removing '%s' left by an interrupted run", leftover.constData());
        if (::unlinkat(folder.get(), name.constData(), 0) != 0 && errno != ENOENT)
            core->debug("Cannot delete '%s': %s", leftover.constData(), std::strerror(errno));
    }
}

// The temporary files of the installer copy and of the desktop entries, in the base, desktop
// and applications folders.
void removeTemporaryLeftovers(CoreManager *core, const QString &baseFolderPath)
{
    QStringList folders { baseFolderPath,
                          QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                          QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) };
    for (QString &path : folders)
        path = QDir::cleanPath(path);
    folders.removeAll(QString());
    folders.removeDuplicates();
    for (const QString &path : qAsConst(folders))
        removeTemporaryFiles(core, path);
}

// The names of a version folder's visible files and folders (links to them included), sorted
// as a folder listing is. A folder that cannot be listed shows none; the removal of its
// contents then fails with the reason.
QStringList visibleEntries(int folderFd)
{
    QStringList names;
    QList<QByteArray> all;
    if (!listEntriesAt(folderFd, &all))
        return names;
    for (const QByteArray &name : all) {
        struct stat status;
        if (name.startsWith('.') || ::fstatat(folderFd, name.constData(), &status, 0) != 0)
            continue;
        if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
            names << QFile::decodeName(name);
    }
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

// Called before each visible entry of a version folder goes: its number counted from 1, the
// number of entries and its name.
using EntryReport = std::function<void(int, int, const QString &)>;

bool noteFailure(RemovalFailure *failure, const QByteArray &path, int error)
{
    if (failure && failure->error == 0) {
        failure->path = path;
        failure->error = error != 0 ? error : EIO;
    }
    return false;
}

// Gives a removal folder that could not be deleted whole its version's name back, so that the
// version is listed again and a later run removes it again. A folder that took the name
// meanwhile (the version installed again) keeps it, and the removal folder stays hidden.
bool restoreVersionName(int baseFd, const QByteArray &hidden, const QByteArray &name)
{
    if (::renameat2(baseFd, hidden.constData(), baseFd, name.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: the same test, a moment apart.
    struct stat status;
    if (::fstatat(baseFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return false;
    return ::renameat(baseFd, hidden.constData(), baseFd, name.constData()) == 0;
}

// Where a version's instructions wait while its emptied folder is removed:
// ".removing-<version>.package.json" in the base folder. No version is named like that.
const char SetAsideSuffix[] = ".package.json";

QByteArray setAsideName(const QByteArray &version)
{
    return RemovalPrefix + version + SetAsideSuffix;
}

bool isSetAsideName(const QByteArray &name)
{
    return name.startsWith(RemovalPrefix) && name.endsWith(SetAsideSuffix);
}

// Removes the folder called at in the base folder open as baseFd (the folder of version, open
// as folderFd) once nothing but the version's package.json is left in it. The instructions stay
// in the folder until the folder itself goes: they step aside into the base folder for that one
// call and come back when the folder cannot go (something appeared in it, or the base folder
// cannot be written), so a failed removal can always be repeated. A run cut short between the
// two leaves them set aside, and the next run's clean-up puts them back.
bool removeEmptiedFolder(int baseFd, const QByteArray &at, const QByteArray &version, int folderFd,
                         RemovalFailure *failure)
{
    const QByteArray aside = setAsideName(version);
    struct stat status;
    const bool hasPackage = ::fstatat(folderFd, PackageFileName, &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (hasPackage
        && (!removeEntryAt(baseFd, aside)
            || ::renameat(folderFd, PackageFileName, baseFd, aside.constData()) != 0))
        return noteFailure(failure, QByteArray(), errno);
    if (::unlinkat(baseFd, at.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        if (hasPackage)
            removeEntryAt(baseFd, aside);
        return true;
    }
    const int error = errno;
    if (hasPackage)
        ::renameat(baseFd, aside.constData(), folderFd, PackageFileName);
    // Named by what appeared in it; by the folder itself when nothing did or it cannot be listed.
    QList<QByteArray> appeared;
    if (!listEntriesAt(folderFd, &appeared))
        appeared.clear();
    appeared.removeAll(PackageFileName);
    return noteFailure(failure, appeared.value(0), error);
}

// Removes the version folder called name from the base folder open as baseFd, working through
// folderFd, the folder opened without following a link. It first leaves the scan's sight with
// one rename, so that a removal cut short (the window closed, a kill) never leaves a listed
// version with part of its files gone; the next run's clean-up of removal folders finishes it.
// The visible files and folders go first (each announced through report, when given, under the
// name it had in the version folder), hidden and special entries after them, and package.json
// last, once nothing else is left. Where the rename fails, the entries go in place in the same
// order, so the version stays listed (and can be removed again) until everything else is gone.
// What cannot be deleted keeps package.json beside it and gets the version's name back: the
// version stays listed, and a later removal tries again. True when nothing is left of it;
// otherwise failure learns the first entry that stayed, by its path inside the version folder
// (empty for the folder itself).
bool removeVersion(int baseFd, const QByteArray &name, int folderFd, RemovalFailure *failure,
                   const EntryReport &report = EntryReport())
{
    // A version folder of the user's own that they may not write (an archive can leave it
    // read-only) is opened up for its removal, and gets its mode back where it stays.
    struct stat status;
    const bool openUp = ::fstat(folderFd, &status) == 0 && status.st_uid == ::geteuid()
        && (status.st_mode & S_IRWXU) != S_IRWXU
        && ::fchmod(folderFd, (status.st_mode & 07777) | S_IRWXU) == 0;
    const QByteArray hidden = RemovalPrefix + name;
    bool outOfSight = removeEntryAt(baseFd, hidden)
        && ::renameat(baseFd, name.constData(), baseFd, hidden.constData()) == 0;

    const QString packageName = QLatin1String(PackageFileName);
    int index = 0;
    int count = 0;
    if (report) {
        QStringList names = visibleEntries(folderFd);
        const bool hasPackage = names.removeOne(packageName);
        count = names.size() + (hasPackage ? 1 : 0);
        report(0, count, QString());
        for (const QString &entry : qAsConst(names)) {
            report(++index, count, entry);
            removeEntryAt(folderFd, QFile::encodeName(entry), failure);
        }
    }
    removeContentsAt(folderFd, PackageFileName, failure);

    QList<QByteArray> left;
    int listError = 0;
    const bool listed = listEntriesAt(folderFd, &left, &listError);
    bool gone = false;
    if (!listed) {
        noteFailure(failure, QByteArray(), listError);
    } else if (left.isEmpty() || left == QList<QByteArray> { PackageFileName }) {
        if (!left.isEmpty() && report)
            report(++index, count, packageName);
        // Out of sight first, where the first rename failed, so the last step shows nothing half.
        outOfSight = outOfSight
            || (removeEntryAt(baseFd, hidden)
                && ::renameat(baseFd, name.constData(), baseFd, hidden.constData()) == 0);
        gone = removeEmptiedFolder(baseFd, outOfSight ? hidden : name, name, folderFd, failure);
    } else {
        // Something appeared that the removal did not see, or could not be listed.
        noteFailure(failure, left.first(), ENOTEMPTY);
    }
    if (!gone && openUp)
        ::fchmod(folderFd, status.st_mode & 07777);
    if (!gone && outOfSight)
        restoreVersionName(baseFd, hidden, name);
    return gone;
}

// A path that a check of the entry called name reports, made relative to that entry as the
// removal of a version reports its failures (empty for the entry itself).
QByteArray pathBelowEntry(const QByteArray &path, const QByteArray &name)
{
    return path.startsWith(name + '/') ? path.mid(name.size() + 1) : QByteArray();
}

// Whether the running installer lives in the version folder, which then stays.
bool installerLivesIn(const QString &versionFolder, const QString &programFolderPath)
{
    const QString programFolder
        = programFolderPath.isEmpty() ? QCoreApplication::applicationDirPath() : programFolderPath;
    return FsUtils::isInside(QFileInfo(versionFolder).canonicalFilePath(),
                             QFileInfo(programFolder).canonicalFilePath());
}

// Removes the removal folder called name (of version) that an interrupted removal left in the
// base folder open as baseFd, its instructions last, so a version that comes back can be
// removed. A folder of any mode is opened up first and gets its mode back where it stays.
bool removeRemovalFolder(int baseFd, const QByteArray &name, const QByteArray &version,
                         RemovalFailure *failure)
{
    mode_t previousMode = 0;
    const bool openedUp = FsUtils::grantOwnerAccessAt(baseFd, name, &previousMode)
        && (previousMode & S_IRWXU) != S_IRWXU;
    const UniqueFd leftover = FsUtils::openFolderAt(baseFd, name);
    if (!leftover.isValid()) {
        const bool gone = removeEntryAt(baseFd, name, failure);
        if (!gone && failure)
            failure->path = pathBelowEntry(failure->path, name);
        return gone;
    }
    removeContentsAt(leftover.get(), PackageFileName, failure);
    QList<QByteArray> left;
    int listError = 0;
    const bool listed = listEntriesAt(leftover.get(), &left, &listError);
    if (!listed)
        noteFailure(failure, QByteArray(), listError);
    if (listed && (left.isEmpty() || left == QList<QByteArray> { PackageFileName })
        && removeEmptiedFolder(baseFd, name, version, leftover.get(), failure))
        return true;
    if (openedUp)
        ::fchmod(leftover.get(), previousMode);
    return false;
}

// The other listed version whose folder the path lies in; empty when there is none. Only
// absolute paths count, compared after cleaning.
QString versionFolderHolding(const QString &path, const QStringList &versionFolders)
{
    if (!QDir::isAbsolutePath(path))
        return QString();
    const QString cleaned = QDir::cleanPath(path);
    for (const QString &folder : versionFolders) {
        if (FsUtils::isInside(QDir::cleanPath(folder), cleaned))
            return folder;
    }
    return QString();
}

// The desktop entries and marked folders that the uninstall information of the other installed
// versions lists, by cleaned path, each with the folder of a version that lists it.
struct ListedElsewhere
{
    QHash<QString, QString> shortcuts;
    QHash<QString, QString> folders;
};

QString desktopEntryPath(const Model::Shortcut &shortcut)
{
    return QDir::cleanPath(shortcut.folderPath() + QLatin1Char('/') + shortcut.resolvedName()
                           + QLatin1String(".desktop"));
}

// Reads the package.json of each version folder (called by its name in the base folder open as
// baseFd) as the removal reads its own; a version whose information cannot be read lists
// nothing.
ListedElsewhere listedByVersions(int baseFd, const QString &baseFolderPath,
                                 const QStringList &versionFolders)
{
    ListedElsewhere listed;
    for (const QString &versionFolder : versionFolders) {
        const UniqueFd folder
            = FsUtils::openFolderAt(baseFd, QFile::encodeName(QFileInfo(versionFolder).fileName()));
        QByteArray content;
        if (!folder.isValid()
            || !FsUtils::readFileAt(folder.get(), PackageFileName, &content,
                                    InstallerManager::UninstallJsonBound))
            continue;
        const Model::Instructions instructions(baseFolderPath,
                                               QJsonDocument::fromJson(content).object());
        const QList<Model::Shortcut> shortcuts = instructions.shortcuts();
        for (const Model::Shortcut &shortcut : shortcuts)
            listed.shortcuts.insert(desktopEntryPath(shortcut), versionFolder);
        const QList<Model::Folder> folders = instructions.folders();
        for (const Model::Folder &item : folders)
            listed.folders.insert(QDir::cleanPath(item.folderFilePath()), versionFolder);
    }
    return listed;
}

QStringList folderPaths(const QList<Model::InstalledVersion> &versions)
{
    QStringList paths;
    for (const Model::InstalledVersion &version : versions)
        paths << version.absoluteFolderPath();
    return paths;
}

} // namespace

// Removes the staging and removal folders that an interrupted run left in the base folder. A
// removal folder that still holds what cannot be deleted gets its version's name back, and
// instructions that a removal cut short had set aside go back to their version.
void InstallerManagerPrivate::removeLeftovers()
{
    removeTemporaryLeftovers(core, baseFolderPath);
    const QByteArray base = QFile::encodeName(baseFolderPath);
    const UniqueFd folder = openBaseFolder(baseFolderPath);
    if (!folder.isValid())
        return;
    QList<QByteArray> names;
    int listError = 0;
    if (!listEntriesAt(folder.get(), &names, &listError)) {
        core->debug("Cannot list '%s': %s", base.constData(), std::strerror(listError));
        return;
    }
    const auto cannotDelete = [this, &base](const QByteArray &name, const RemovalFailure &failure) {
        core->debug("Cannot delete '%s': %s",
                    FsUtils::joinPath(FsUtils::joinPath(base, name), failure.path).constData(),
                    std::strerror(failure.error));
    };
    for (const QByteArray &name : qAsConst(names)) {
        if (!isLeftoverName(name) || isSetAsideName(name) || isPendingReinstallName(name))
            continue;
        core->debug("Removing '%s' left by an interrupted run",
                    FsUtils::joinPath(base, name).constData());
        // What this user cannot change is found first, and the leftover then stays whole.
        RemovalFailure failure;
        const bool removable = FsUtils::canRemoveEntryAt(folder.get(), name, &failure);
        if (!name.startsWith(RemovalPrefix)) {
            if (!removable || !removeEntryAt(folder.get(), name, &failure))
                cannotDelete(QByteArray(), failure);
            continue;
        }
        const QByteArray version = name.mid(int(sizeof(RemovalPrefix) - 1));
        if (!removable)
            failure.path = pathBelowEntry(failure.path, name);
        else if (removeRemovalFolder(folder.get(), name, version, &failure))
            continue;
        if (Model::SemanticVersion(QFile::decodeName(version), false).toString()
                == QFile::decodeName(version)
            && restoreVersionName(folder.get(), name, version)) {
            core->debug("Cannot delete '%s' (%s): version '%s' is listed again",
                        FsUtils::joinPath(FsUtils::joinPath(base, name), failure.path).constData(),
                        std::strerror(failure.error), version.constData());
        } else {
            cannotDelete(name, failure);
        }
    }
    // Instructions set aside by a removal cut short go back into their version's folder when it
    // is still, or again, there without its own; otherwise the version is gone, and so are they.
    for (const QByteArray &name : names) {
        if (!isSetAsideName(name))
            continue;
        const QByteArray version = name.mid(int(sizeof(RemovalPrefix) - 1),
                                            name.size() - int(sizeof(RemovalPrefix) - 1)
                                                - int(sizeof(SetAsideSuffix) - 1));
        const UniqueFd owner = FsUtils::openFolderAt(folder.get(), version);
        struct stat status;
        if (owner.isValid()
            && ::fstatat(owner.get(), PackageFileName, &status, AT_SYMLINK_NOFOLLOW) != 0
            && errno == ENOENT
            && ::renameat(folder.get(), name.constData(), owner.get(), PackageFileName) == 0) {
            core->debug("Putting '%s' back into '%s'", FsUtils::joinPath(base, name).constData(),
                        FsUtils::joinPath(base, version).constData());
            continue;
        }
        core->debug("Removing '%s' left by an interrupted run",
                    FsUtils::joinPath(base, name).constData());
        RemovalFailure failure;
        if (!removeEntryAt(folder.get(), name, &failure))
            cannotDelete(QByteArray(), failure);
    }
}

void InstallerManagerPrivate::removeOtherVersions()
{
    emit facade->statusMessage(InstallerManager::tr("Removing old version(s)"));
    const QString versionFolder = instructions.appFolderPath();
    const Model::SemanticVersion newVersion = instructions.appVersion();
    const UniqueFd base = openBaseFolder(baseFolderPath);
    // The versions there now: another session of the user's may have installed or removed one
    // since this run listed them at its start.
    const QList<Model::InstalledVersion> versions = scanInstalledVersions();
    for (const Model::InstalledVersion &version : versions) {
        const QString path = version.absoluteFolderPath();
        if (path == versionFolder || version.version() == newVersion || !base.isValid())
            continue;
        const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
        const UniqueFd folder = FsUtils::openFolderAt(base.get(), name);
        if (!folder.isValid()) {
            removeEntryAt(base.get(), name); // a link or a file: deleting it shows nothing half
            continue;
        }
        // What cannot go is found first where it can be: the version then stays whole.
        RemovalFailure failure;
        if (!FsUtils::canRemoveEntryAt(base.get(), name, &failure))
            failure.path = pathBelowEntry(failure.path, name);
        else if (removeVersion(base.get(), name, folder.get(), &failure))
            continue;
        core->debug("Cannot delete '%s/%s': %s", qUtf8Printable(path), failure.path.constData(),
                    std::strerror(failure.error));
    }
}

// What the removal of one version works on: the version chosen, its folder opened once without
// following a link (everything below goes through that handle, so a folder swapped for a link
// after the scan leads nowhere else), and what the other installed versions list.
struct InstallerManagerPrivate::Removal
{
    QString versionFolder;
    QByteArray versionName;
    UniqueFd base;
    UniqueFd folder;
    QStringList otherVersions;
    ListedElsewhere listed;
    RemovalFailure failure;
    bool keptForInstaller = false;
    // Why instructions that are there could not be read (an errno); 0 while nothing failed.
    int readError = 0;
};

void InstallerManagerPrivate::uninstall()
{
    core->debug("Uninstall started");
    if (!beginBaseFolderWork())
        return;
    const auto endWork = qScopeGuard([this] { endBaseFolderWork(); });

    Removal removal;
    if (!chooseVersionToRemove(removal))
        return;
    // What this user cannot change (a folder of another user in the version, a read-only
    // mount) is found before anything is removed, and then nothing is.
    if (!installerLivesIn(removal.versionFolder, programFolderPath)
        && !FsUtils::canRemoveEntryAt(removal.base.get(), removal.versionName, &removal.failure)) {
        removal.failure.path = pathBelowEntry(removal.failure.path, removal.versionName);
        finishRemoval(removal, false);
        return;
    }
    // A program of the version that still runs could write into its folder behind the removal.
    runCloseRules(removal.versionFolder);
    removeShortcuts(removal);
    removeMarkedFolders(removal);
    const bool removed = removeVersionFolder(removal);
    backend->removeUninstallEntry();
    emit facade->progressed(0, -1);
    removeEmptyBaseFolder();
    searchForInstalledPackages();
    finishRemoval(removal, removed);
}

bool InstallerManagerPrivate::chooseVersionToRemove(Removal &removal)
{
    // The versions there now, not those listed when the window opened: another session of the
    // user's may have installed or removed one meanwhile. A list that changed is announced.
    const QList<Model::InstalledVersion> versions = scanInstalledVersions();
    if (folderPaths(versions) != folderPaths(installedVersions()))
        searchForInstalledPackages();
    if (versions.isEmpty()) {
        core->debug("Found no version to uninstall");
        emit facade->error(InstallerManager::tr("No installed version found to remove."), false);
        return false;
    }
    // The lowest version that has its instructions. A folder without them (one that a program
    // still running made again after its version was removed, say) is left where it is: it must
    // not keep a version that has them from being removed.
    for (int i = 0; i < versions.size(); ++i) {
        removal.versionFolder = versions.at(i).absoluteFolderPath();
        if (readUninstallInstructions(removal)) {
            QList<Model::InstalledVersion> others = versions;
            others.removeAt(i);
            removal.otherVersions = folderPaths(others);
            removal.listed
                = listedByVersions(removal.base.get(), baseFolderPath, removal.otherVersions);
            return true;
        }
        // Instructions that are there but cannot be read: removing another version instead is
        // not what the user asked for.
        if (removal.readError != 0) {
            reportUnreadableInstructions(removal);
            return false;
        }
        core->debug("Leaving '%s' in place: it holds no uninstall information",
                    qUtf8Printable(removal.versionFolder));
    }
    emit facade->error(InstallerManager::tr("No uninstall information found."), false);
    return false;
}

bool InstallerManagerPrivate::readUninstallInstructions(Removal &removal)
{
    const QString packagePath
        = removal.versionFolder + QLatin1Char('/') + QLatin1String(PackageFileName);
    removal.versionName = QFile::encodeName(QFileInfo(removal.versionFolder).fileName());
    removal.base = openBaseFolder(QFileInfo(removal.versionFolder).path());
    removal.folder = removal.base.isValid()
        ? FsUtils::openFolderAt(removal.base.get(), removal.versionName)
        : UniqueFd();
    QByteArray packageJson;
    int error = 0;
    if (!removal.folder.isValid()
        || !FsUtils::readFileAt(removal.folder.get(), PackageFileName, &packageJson,
                                InstallerManager::UninstallJsonBound, &error)) {
        // Only a regular file can be instructions; anything else (a link, a FIFO) is none.
        struct stat status;
        if (removal.folder.isValid()
            && ::fstatat(removal.folder.get(), PackageFileName, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode)) {
            removal.readError = error != 0 ? error : EIO;
            core->debug("Cannot read '%s': %s", qUtf8Printable(packagePath),
                        std::strerror(removal.readError));
            return false;
        }
        core->debug("No instructions found at '%s'", qUtf8Printable(packagePath));
        return false;
    }
    const QJsonObject json = QJsonDocument::fromJson(packageJson).object();
    uninstallInstructions = Model::Instructions(baseFolderPath, json);
    if (!uninstallInstructions.isValid(Installer::Uninstall)) {
        core->debug("Instructions in '%s' not valid for uninstall", qUtf8Printable(packagePath));
        return false;
    }
    return true;
}

void InstallerManagerPrivate::reportUnreadableInstructions(const Removal &removal)
{
    const QString packagePath
        = removal.versionFolder + QLatin1Char('/') + QLatin1String(PackageFileName);
    const QString reason = removal.readError == EFBIG
        ? InstallerManager::tr("larger than %1 MiB")
              .arg(InstallerManager::UninstallJsonBound / (1024 * 1024))
        : fileErrorText(removal.readError);
    emit facade->error(InstallerManager::tr("The uninstall information %1 cannot be read (%2). "
                                            "Nothing was removed.")
                           .arg(packagePath.toHtmlEscaped(), reason),
                       false);
    emit facade->uninstallFailed();
}

// Removes the desktop entries of the shortcuts that the installation created. An entry stays
// when another installed version lists it too, or when it leads into another installed version:
// a newer installation has written it again since (a stale older version left beside it by an
// installation cut short), and it is that version's now. Only the entries that go are announced.
void InstallerManagerPrivate::removeShortcuts(const Removal &removal)
{
    const QList<Model::Shortcut> shortcuts = uninstallInstructions.shortcuts();
    const QStringList &otherVersions = removal.otherVersions;
    const ListedElsewhere &listed = removal.listed;
    if (!shortcuts.isEmpty())
        core->debug("Checking the removal of %d shortcuts", shortcuts.size());
    QList<Model::Shortcut> going;
    for (const Model::Shortcut &shortcut : shortcuts) {
        const QString lister = listed.shortcuts.value(desktopEntryPath(shortcut));
        if (!lister.isEmpty()) {
            core->debug("Keeping shortcut '%s' in '%s': the installation at '%s' lists it too",
                        qUtf8Printable(shortcut.resolvedName()),
                        qUtf8Printable(shortcut.folderPath()), qUtf8Printable(lister));
            continue;
        }
        const QStringList paths
            = otherVersions.isEmpty() ? QStringList() : backend->shortcutPaths(shortcut);
        QString owner;
        for (const QString &path : paths) {
            owner = versionFolderHolding(path, otherVersions);
            if (!owner.isEmpty())
                break;
        }
        if (!owner.isEmpty()) {
            core->debug("Keeping shortcut '%s' in '%s': it leads into '%s'",
                        qUtf8Printable(shortcut.resolvedName()),
                        qUtf8Printable(shortcut.folderPath()), qUtf8Printable(owner));
            continue;
        }
        going.append(shortcut);
    }
    reportEach(
        nullptr, going,
        [](const Model::Shortcut &shortcut) {
            return InstallerManager::tr("Removing shortcut %1").arg(shortcut.resolvedName());
        },
        [this](const Model::Shortcut &shortcut) {
            core->debug(
                "Removing shortcut '%s' in '%s' -> '%s'", qUtf8Printable(shortcut.resolvedName()),
                qUtf8Printable(shortcut.folderPath()), qUtf8Printable(shortcut.targetFilePath()));
            // The backend checks the name as on creation, so it cannot reach outside the folder.
            backend->removeShortcut(shortcut);
        });
}

// Removes the folders marked for removal, each only when it is empty and no other installed
// version lists it too. Only the folders that may go are announced.
void InstallerManagerPrivate::removeMarkedFolders(const Removal &removal)
{
    const QList<Model::Folder> allFolders = uninstallInstructions.folders();
    const ListedElsewhere &listed = removal.listed;
    // The installation stores only marked folders; an unmarked one found here all the same is
    // not ours to remove.
    QList<Model::Folder> folders;
    for (const Model::Folder &folder : allFolders) {
        if (folder.isRemoveOnUninstall())
            folders.append(folder);
    }
    if (!folders.isEmpty())
        core->debug("Checking the removal of %d folders", folders.size());
    QList<Model::Folder> going;
    for (const Model::Folder &folder : qAsConst(folders)) {
        const QString lister = listed.folders.value(QDir::cleanPath(folder.folderFilePath()));
        if (lister.isEmpty()) {
            going.append(folder);
            continue;
        }
        core->debug("Keeping folder '%s' in '%s': the installation at '%s' lists it too",
                    qUtf8Printable(folder.name()), qUtf8Printable(folder.folderPath()),
                    qUtf8Printable(lister));
    }
    reportEach(
        nullptr, going,
        [](const Model::Folder &folder) {
            return InstallerManager::tr("Removing folder %1").arg(folder.name());
        },
        [this](const Model::Folder &folder) {
            core->debug("Removing folder '%s' in '%s' -> '%s'", qUtf8Printable(folder.name()),
                        qUtf8Printable(folder.folderPath()),
                        qUtf8Printable(folder.folderFilePath()));
            removeEmptyFolder(folder.folderPath(), folder.name());
        });
}

bool InstallerManagerPrivate::removeVersionFolder(Removal &removal)
{
    if (installerLivesIn(removal.versionFolder, programFolderPath)) {
        core->debug("Installer file within app folder. Cannot remove");
        removal.keptForInstaller = true;
        return true;
    }
    core->debug("Removing app folder path");
    InstallerManager *const facade = this->facade;
    return removeVersion(removal.base.get(), removal.versionName, removal.folder.get(),
                         &removal.failure, [facade](int index, int count, const QString &entry) {
                             emit facade->progressed(index, count);
                             if (index > 0)
                                 emit facade->statusMessage(
                                     InstallerManager::tr("Removing '%1'").arg(entry));
                         });
}

void InstallerManagerPrivate::removeEmptyBaseFolder()
{
    // Hidden entries are not counted; they keep the folder only because it is not empty then.
    const QStringList left
        = QDir(baseFolderPath).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    if (left.isEmpty() && !prefix.isEmpty())
        QDir(QFileInfo(baseFolderPath).path()).rmdir(prefix);
}

void InstallerManagerPrivate::finishRemoval(const Removal &removal, bool removed)
{
    // Removed only when the rescan no longer lists it: a program of the version still running
    // may have made its folder again meanwhile, writing to it by its path.
    if (removed && !removal.keptForInstaller
        && folderPaths(installedVersions()).contains(removal.versionFolder)) {
        reportFolderCameBack(removal);
        return;
    }
    if (removed) {
        emit facade->uninstalled();
        return;
    }
    // The version keeps its name and its instructions: a later removal finds it and tries again.
    const RemovalFailure &failure = removal.failure;
    const QString entryPath = failure.path.isEmpty()
        ? removal.versionFolder
        : removal.versionFolder + QLatin1Char('/') + QFile::decodeName(failure.path);
    core->debug("Cannot delete '%s': %s", qUtf8Printable(entryPath), std::strerror(failure.error));
    emit facade->error(InstallerManager::tr("Version %1 could not be removed completely: '%2' "
                                            "could not be deleted (%3). Remove it again once "
                                            "this is fixed.")
                           .arg(QFileInfo(removal.versionFolder).fileName().toHtmlEscaped(),
                                entryPath.toHtmlEscaped(), fileErrorText(failure.error)),
                       false);
    emit facade->uninstallFailed();
}

void InstallerManagerPrivate::reportFolderCameBack(const Removal &removal)
{
    // Named by what appeared in it, the folder itself when it came back empty.
    const UniqueFd base = openBaseFolder(baseFolderPath);
    const UniqueFd folder
        = base.isValid() ? FsUtils::openFolderAt(base.get(), removal.versionName) : UniqueFd();
    QList<QByteArray> appeared;
    if (!folder.isValid() || !listEntriesAt(folder.get(), &appeared))
        appeared.clear();
    std::sort(appeared.begin(), appeared.end());
    const QString appearedPath = appeared.isEmpty()
        ? removal.versionFolder
        : removal.versionFolder + QLatin1Char('/') + QFile::decodeName(appeared.first());
    core->debug("The folder '%s' came back after its removal: '%s' appeared",
                qUtf8Printable(removal.versionFolder), qUtf8Printable(appearedPath));
    emit facade->error(InstallerManager::tr("Version %1 was removed, but '%2' appeared again in "
                                            "its place. A program of this version may still be "
                                            "running: close it, then delete the folder %3.")
                           .arg(QFileInfo(removal.versionFolder).fileName().toHtmlEscaped(),
                                appearedPath.toHtmlEscaped(),
                                removal.versionFolder.toHtmlEscaped()),
                       false);
    emit facade->uninstallFailed();
}
