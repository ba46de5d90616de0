// The installation road of the engine's worker: the steps that bring a version into place once
// its archive is verified (unpacking, package.json, folders, shortcuts, the installer's copy).

#include "engine/installermanager.h"
#include "engine/installermanager_p.h"

#include "engine/coremanager.h"
#include "engine/ziputils.h"
#include "model/action.h"
#include "model/filename.h"
#include "model/folder.h"
#include "model/installedpackage.h"
#include "model/shortcut.h"
#include "platform/installerbackend.h"
#include "utils/foldermerge.h"
#include "utils/fsutils.h"
#include "utils/ioutils.h"
#include "utils/pathutils.h"
#include "utils/platformutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FsUtils::pathExists;
using FsUtils::removeTree;
using FsUtils::UniqueFd;

QString translated(const char *text)
{
    return QCoreApplication::translate("InstallerManager", text);
}

// Whether the removal finds again, and may take, what the installation makes for an entry: a
// parent folder that is the same from any working folder and stays where it says, and a name
// that stays inside it. Anything else would be made at installation and left for good.
bool isRemovableFolder(const Model::Folder &folder)
{
    const QStringList parts = folder.name().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !parts.isEmpty() && !parts.contains(QLatin1String("."))
        && !parts.contains(QLatin1String(".."))
        && PathUtils::isPlainAbsolutePath(folder.folderPath());
}

bool isRemovableShortcut(const Model::Shortcut &shortcut)
{
    return PathUtils::isPlainFileName(shortcut.resolvedName())
        && PathUtils::isPlainAbsolutePath(shortcut.folderPath());
}

// Whether a real folder, not a link to one, stands at path.
bool isRealFolder(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether anything, a dangling link included, stands at name in the folder open as folderFd.
bool pathExistsAt(int folderFd, const QByteArray &name)
{
    struct stat status;
    return ::fstatat(folderFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves a version unpacked whole in unpackFolder into the version folder it is installed again
// over (FolderMerge): the archive's entries replace those of the same name, and what the archive
// does not hold stays. False, with everything put back, when that fails.
bool moveIntoVersion(CoreManager *core, const QString &unpackFolder, const QString &versionFolder)
{
    core->debug("Moving the unpacked files into '%s'", qUtf8Printable(versionFolder));
    const UniqueFd base = InstallerManagerPrivate::openBaseFolder(QFileInfo(versionFolder).path());
    const UniqueFd source = base.isValid()
        ? FsUtils::openFolderAt(base.get(), QFile::encodeName(QFileInfo(unpackFolder).fileName()))
        : UniqueFd();
    const UniqueFd target = base.isValid()
        ? FsUtils::openFolderAt(base.get(), QFile::encodeName(QFileInfo(versionFolder).fileName()))
        : UniqueFd();
    if (!source.isValid() || !target.isValid()) {
        core->debug("Cannot open '%s': %s", qUtf8Printable(versionFolder), strerror(errno));
        return false;
    }
    // The version's package.json steps aside into the unpack folder first and the new one comes
    // last: a run cut short in between leaves a folder that no removal takes for a whole
    // version, and the unpack folder, with both, goes at the next run.
    const QByteArray package = QByteArrayLiteral("package.json");
    const QByteArray earlierPackage = FsUtils::temporaryNameFor(package);
    FolderMerge merge(source.get(), target.get());
    const bool moved
        = (!pathExistsAt(target.get(), package) || merge.moveOut(package, earlierPackage))
        && merge.mergeAll({ package, earlierPackage }) && merge.moveIn(package);
    if (moved)
        return true;
    const QByteArray failedPath
        = FsUtils::joinPath(QFile::encodeName(versionFolder), merge.failedPath());
    core->debug("Cannot move '%s' into place: %s", failedPath.constData(),
                merge.error() == EISDIR ? "a folder is in the way" : strerror(merge.error()));
    if (!merge.undo())
        core->debug("Cannot put everything of '%s' back", qUtf8Printable(versionFolder));
    return false;
}

} // namespace

void InstallerManagerPrivate::extractArchive()
{
    if (state == Installed) {
        verifiedArchive.reset();
        return;
    }
    state = Installing;
    // Checked again here: the download took its time, and now the version folder is known.
    // The base folder may be reached through a link (a data folder moved elsewhere); a link at
    // the version folder's name is replaced when the version is unpacked.
    if (!checkArchiveKind() || !checkInstallFolder(baseFolderPath, true, true)
        || !checkInstallFolder(instructions.appFolderPath(), false, false)) {
        verifiedArchive.reset();
        return;
    }
    runCloseRules();
    if (!unpackVersion())
        return;
    core->debug("Creating uninstall entry");
    backend->createUninstallEntry(instructions);
    runUninstallRules();
    createFolders();
    createShortcuts();
    removeOtherVersions();
    finishInstallation();
}

bool InstallerManagerPrivate::checkArchiveKind()
{
    // The kind is known from the name alone, so an archive that cannot be unpacked is refused
    // before any program is ended or any folder made.
    const QString lowerArchive = archivePath().toLower();
    if (lowerArchive.endsWith(QLatin1String(".zip")))
        return true;
    if (lowerArchive.endsWith(QLatin1String(".tgz"))
        || lowerArchive.endsWith(QLatin1String(".tar.gz"))) {
        emit facade->error(translated("GZIP compression isn't supported yet"), false);
    } else {
        emit facade->error(translated("Invalid compression format"), false);
    }
    return false;
}

bool InstallerManagerPrivate::unpackVersion()
{
    const QString archive = archivePath();
    const QString versionFolder = instructions.appFolderPath();
    if (QFileInfo(versionFolder).isSymLink()) {
        // The version folder is ours to write: a link there would send the files elsewhere.
        core->debug("Replacing the symbolic link '%s'", qUtf8Printable(versionFolder));
        QFile::remove(versionFolder);
    }
    // Every version is unpacked out of the scan's sight, beside the versions, and comes into
    // place only once it is whole with its package.json: a new one with one rename, a version
    // installed again entry by entry (moveIntoVersion). A failure before that leaves the
    // installed versions exactly as they were.
    const bool reinstall = isRealFolder(versionFolder);
    const QFileInfo versionInfo(versionFolder);
    const QString unpackFolder = versionInfo.path() + QLatin1Char('/')
        + QLatin1String(StagingPrefix) + versionInfo.fileName();
    removeTree(unpackFolder);
    QDir().mkpath(unpackFolder);

    core->debug("Unzipping files to '%s'", qUtf8Printable(versionFolder));
    const bool unpacked = verifiedArchive
        && ZipUtils::unzip(verifiedArchive.get(), unpackFolder,
                           [this](const QString &path, int index, int total) {
                               emit facade->progressed(index, total);
                               emit facade->statusMessage(
                                   translated("Extracting file %1").arg(path));
                           });
    verifiedArchive.reset();
    if (!unpacked) {
        core->debug("Cannot unzip '%s'", qUtf8Printable(archive));
        abandonVersionFolder(unpackFolder, true);
        emit facade->error(translated("Cannot extract installer data."), false);
        return false;
    }

    copyInstaller();

    // A version without its uninstall JSON could never be removed again.
    QByteArray uninstallJson;
    if (!makeUninstallJson(&uninstallJson)) {
        abandonVersionFolder(unpackFolder, true);
        return false;
    }
    const QString uninstallJsonPath = versionFolder + QLatin1String("/package.json");
    if (!IOUtils::writeByteArrayToFile(uninstallJson,
                                       unpackFolder + QLatin1String("/package.json"))) {
        core->debug("Cannot write '%s'", qUtf8Printable(uninstallJsonPath));
        abandonVersionFolder(unpackFolder, true);
        emit facade->error(translated("Cannot write to disk."), false);
        return false;
    }
    if (reinstall) {
        const bool moved = moveIntoVersion(core, unpackFolder, versionFolder);
        // What is left there now is what the archive replaced, or all of it after a failure.
        abandonVersionFolder(unpackFolder, true);
        if (!moved)
            emit facade->error(translated("Cannot extract installer data."), false);
        return moved;
    }
    if (::rename(QFile::encodeName(unpackFolder).constData(),
                 QFile::encodeName(versionFolder).constData())
        != 0) {
        core->debug("Cannot move '%s' into place: %s", qUtf8Printable(versionFolder),
                    strerror(errno));
        abandonVersionFolder(unpackFolder, true);
        emit facade->error(translated("Cannot write to disk."), false);
        return false;
    }
    return true;
}

namespace {

// What the indented form of a JSON value adds to its compact form, for a value at the given
// depth: a line break after the opening bracket and four blanks a level before each member and
// before the closing bracket; a line break after each member, and a blank after each key's
// colon. Counted, not written, so that measuring a document whose indented form would be huge
// costs no more than its compact form.
qint64 indentationSize(const QJsonValue &value, int depth)
{
    if (!value.isArray() && !value.isObject())
        return 0;
    const qint64 memberIndentation = 4 * (depth + 1) + 1;
    qint64 size = 1 + 4 * depth;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &item : array)
            size += memberIndentation + indentationSize(item, depth + 1);
    } else {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            size += memberIndentation + 1 + indentationSize(it.value(), depth + 1);
    }
    return size;
}

} // namespace

bool InstallerManagerPrivate::makeUninstallJson(QByteArray *json)
{
    QJsonObject object = instructions.toUninstallJson();
    object.insert(QStringLiteral("uid"), core->callbackApiUid());
    const QJsonDocument document(object);
    // The indented document ends with a line break of its own.
    const qint64 size
        = document.toJson(QJsonDocument::Compact).size() + indentationSize(object, 0) + 1;
    constexpr qint64 bound = InstallerManager::UninstallJsonBound;
    if (size <= bound) {
        // Only its size is asked for before the download: no need to write the text out.
        if (!json)
            return true;
        *json = document.toJson(QJsonDocument::Indented);
        if (json->size() <= bound)
            return true;
    }
    core->debug("The uninstall JSON would take %lld bytes, more than the %lld a removal reads",
                static_cast<long long>(size), static_cast<long long>(bound));
    emit facade->error(translated("Version %1 cannot be installed: its uninstall information "
                                  "would be larger than %2 MiB, too large to be read back to "
                                  "remove it again.")
                           .arg(instructions.appVersion().toString())
                           .arg(bound / (1024 * 1024)),
                       false);
    return false;
}

void InstallerManagerPrivate::runUninstallRules()
{
    const QList<Model::Action> uninstallRules = instructions.uninstalls();
    if (uninstallRules.isEmpty())
        return;
    core->debug("Checking %d uninstall rules", uninstallRules.size());
    const QList<InstalledPackage> packages = backend->installedSoftware();
    for (const InstalledPackage &package : packages)
        core->debug("Installed software package: %s", qUtf8Printable(package.toString()));
    for (const Model::Action &rule : uninstallRules) {
        if (!backend->uninstallAndWait(rule, 30)) {
            core->debug("Didn't find any installed software that matches '%s'",
                        qUtf8Printable(rule.toString()));
        }
    }
}

void InstallerManagerPrivate::createFolders()
{
    reportEach(
        "Checking the creation of %d folders", instructions.folders(),
        [](const Model::Folder &folder) {
            return translated("Creating folder %1").arg(folder.name());
        },
        [this](const Model::Folder &folder) {
            if (!isRemovableFolder(folder)) {
                core->debug("Skipping folder '%s' in '%s': not an absolute path that stays "
                            "inside its folder",
                            qUtf8Printable(folder.name()), qUtf8Printable(folder.folderPath()));
                return;
            }
            core->debug("Creating folder '%s' in '%s' -> '%s'", qUtf8Printable(folder.name()),
                        qUtf8Printable(folder.folderPath()),
                        qUtf8Printable(folder.folderFilePath()));
            if (!pathExists(folder.folderFilePath()))
                QDir().mkpath(folder.folderFilePath());
        });
}

void InstallerManagerPrivate::createShortcuts()
{
    reportEach(
        "Checking the creation of %d shortcuts", instructions.shortcuts(),
        [](const Model::Shortcut &shortcut) {
            return translated("Creating shortcut %1").arg(shortcut.resolvedName());
        },
        [this](const Model::Shortcut &shortcut) {
            if (!isRemovableShortcut(shortcut)) {
                core->debug("Skipping shortcut '%s' in '%s': not an absolute path that stays "
                            "inside its folder",
                            qUtf8Printable(shortcut.resolvedName()),
                            qUtf8Printable(shortcut.folderPath()));
                return;
            }
            core->debug(
                "Creating shortcut '%s' in '%s' -> '%s'", qUtf8Printable(shortcut.resolvedName()),
                qUtf8Printable(shortcut.folderPath()), qUtf8Printable(shortcut.targetFilePath()));
            if (!pathExists(shortcut.folderPath()))
                QDir().mkpath(shortcut.folderPath());
            backend->createShortcut(shortcut, true);
        });
}

void InstallerManagerPrivate::finishInstallation()
{
    state = Installed;
    endBaseFolderWork();
    emit facade->progressed(0, -1);
    emit facade->installed();

    const QString program = instructions.autoStart();
    if (program.isEmpty())
        return;
    const QFileInfo programInfo(program);
    const QString workingFolder = programInfo.exists()
        ? QFileInfo(programInfo.absolutePath()).canonicalFilePath()
        : QString();
    if (QProcess::startDetached(program, QStringList(), workingFolder)) {
        core->debug("Started '%s'", qUtf8Printable(program));
        emit facade->closeRequested(true);
    } else {
        core->debug("Cannot start '%s'", qUtf8Printable(program));
    }
}

void InstallerManagerPrivate::copyInstaller()
{
    const QString source
        = Model::FileName(QCoreApplication::applicationFilePath()).absoluteFilePath();
    const QString target
        = baseFolderPath + QLatin1String("/installer.") + Platform::Utils::exeSuffix();
    const QString canonicalSource = QFileInfo(source).canonicalFilePath();
    if (!canonicalSource.isEmpty() && canonicalSource == QFileInfo(target).canonicalFilePath())
        return; // running from the copy itself

    // Written under a hidden temporary name beside the target and renamed over it once every
    // byte is on disk, so the old copy stays whole until the new one is. A link at the target is
    // replaced by the rename, never written through.
    const UniqueFd base = openBaseFolder(baseFolderPath);
    QFile in(source);
    FsUtils::FileReplacement out;
    bool ok = base.isValid() && in.open(QIODevice::ReadOnly)
        && out.open(base.get(), QFile::encodeName(QFileInfo(target).fileName()));
    QByteArray buffer(FsUtils::WritePieceSize, Qt::Uninitialized);
    while (ok) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = out.write(buffer.constData(), n);
    }
    ok = ok && ::fchmod(out.fd(), 0755) == 0 && out.commit();
    if (!ok) {
        const QString reason = !out.errorString().isEmpty() ? out.errorString()
            : in.error() != QFileDevice::NoError            ? in.errorString()
                                                 : QString::fromLocal8Bit(strerror(errno));
        core->debug("Cannot copy the installer to '%s': %s", qUtf8Printable(target),
                    qUtf8Printable(reason));
    }
}

void InstallerManagerPrivate::abandonVersionFolder(const QString &path, bool createdByThisRun)
{
    // A version folder that was there before this run (a reinstall) keeps what it held.
    if (createdByThisRun)
        removeTree(path);
}
