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
#include "utils/fsutils.h"
#include "utils/ioutils.h"
#include "utils/pathutils.h"
#include "utils/platformutils.h"
#include "utils/versionswap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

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

// The names a reinstall uses in the base folder, none of which the scan lists (they begin with a
// ".") nor the clean-up of leftovers deletes, of this installer or of an earlier one (it deletes
// ".staging-*", ".removing-*" and temporary files): the staged build once it is whole (and the
// previous build, after the two folders were exchanged), the previous build where the file
// system cannot exchange them, and the mark that tells the next run what to finish.
const char IncomingPrefix[] = ".reinstalling-";
const char PreviousPrefix[] = ".reinstall-previous-";
const char MarkPrefix[] = ".reinstall-mark-";
const char MarkHeader[] = "reinstall 1\n";
const char PackageFileName[] = "package.json";

bool statAt(int folderFd, const QByteArray &name, struct stat *status)
{
    return ::fstatat(folderFd, name.constData(), status, AT_SYMLINK_NOFOLLOW) == 0;
}

// A rename that never replaces anything; also where the file system lacks the flag (the same
// test, a moment apart: only this installer works in the base folder then).
bool renameNoReplace(int folderFd, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folderFd, from.constData(), folderFd, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    struct stat status;
    if (statAt(folderFd, to, &status)) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && ::renameat(folderFd, from.constData(), folderFd, to.constData()) == 0;
}

// The user's words for what stands where a folder belongs.
QString kindText(mode_t mode)
{
    if (S_ISLNK(mode))
        return InstallerManager::tr("a symbolic link");
    if (S_ISFIFO(mode))
        return InstallerManager::tr("a FIFO (named pipe)");
    if (S_ISSOCK(mode))
        return InstallerManager::tr("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return InstallerManager::tr("a device");
    return InstallerManager::tr("a file");
}

// The mark's content, written once as the check finds it: a header line, a line with the staged
// folder's device, inode and the previous build's mode (octal), then every path that both builds
// hold, each ended by a zero byte. It comes into place whole by a rename.
class MarkWriter
{
public:
    MarkWriter(int baseFd, const QByteArray &name, const struct stat &staged, mode_t previousMode)
    {
        m_ok = m_file.open(baseFd, name, 0600);
        m_buffer = MarkHeader;
        m_buffer += QByteArray::number(qulonglong(staged.st_dev)) + ' '
            + QByteArray::number(qulonglong(staged.st_ino)) + ' '
            + QByteArray::number(uint(previousMode), 8) + '\n';
    }

    bool add(const QByteArray &path)
    {
        m_buffer += path;
        m_buffer += '\0';
        return m_buffer.size() < BufferSize || flush();
    }
    bool commit()
    {
        m_ok = flush() && m_file.commit();
        return m_ok;
    }
    void discard() { m_file.discard(); }
    QString errorString() const { return m_file.errorString(); }

private:
    static constexpr int BufferSize = 64 * 1024;
    bool flush()
    {
        m_ok = m_ok && m_file.write(m_buffer.constData(), m_buffer.size());
        m_buffer.clear();
        return m_ok;
    }

    FsUtils::FileReplacement m_file;
    QByteArray m_buffer;
    bool m_ok = false;
};

} // namespace

// What a mark says (see MarkWriter).
struct InstallerManagerPrivate::ReinstallMark
{
    dev_t device = 0;
    ino_t inode = 0;
    mode_t previousMode = 0755;
    QSet<QByteArray> listed;

    bool isStaged(const struct stat &status) const
    {
        return S_ISDIR(status.st_mode) && status.st_dev == device && status.st_ino == inode;
    }

    bool read(int baseFd, const QByteArray &name, int *error)
    {
        QByteArray content;
        if (!FsUtils::readFileAt(baseFd, name, &content, FsUtils::LargestReadLimit, error))
            return false;
        const int header = int(sizeof(MarkHeader) - 1);
        const int lineEnd = content.indexOf('\n', header);
        const QList<QByteArray> fields = content.mid(header, lineEnd - header).split(' ');
        bool ok = content.startsWith(MarkHeader) && lineEnd > 0 && fields.size() == 3;
        if (ok) {
            bool okDevice = false;
            bool okInode = false;
            device = dev_t(fields.at(0).toULongLong(&okDevice));
            inode = ino_t(fields.at(1).toULongLong(&okInode));
            previousMode = mode_t(fields.at(2).toUInt(&ok, 8)) & 07777;
            ok = ok && okDevice && okInode;
        }
        if (!ok) {
            *error = EINVAL;
            return false;
        }
        int start = lineEnd + 1;
        for (int end = content.indexOf('\0', start); end >= 0;
             start = end + 1, end = content.indexOf('\0', start))
            listed.insert(content.mid(start, end - start));
        return true;
    }
};

bool InstallerManagerPrivate::isPendingReinstallName(const QByteArray &name)
{
    return name.startsWith(IncomingPrefix) || name.startsWith(PreviousPrefix)
        || name.startsWith(MarkPrefix);
}

void InstallerManagerPrivate::extractArchive()
{
    if (state == Installed) {
        verifiedArchive.reset();
        return;
    }
    state = Installing;
    // Checked again here: the download took its time, and now the version folder is known.
    // The base folder may be reached through a link (a data folder moved elsewhere); the
    // version folder is a real folder or nothing at all.
    if (!checkArchiveKind() || !checkInstallFolder(baseFolderPath, true, true)
        || !checkInstallFolder(instructions.appFolderPath(), false, false)
        || !checkVersionFolderPlace()) {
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

bool InstallerManagerPrivate::checkVersionFolderPlace()
{
    const QString path = instructions.appFolderPath();
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || S_ISDIR(status.st_mode))
        return true;
    // Never followed nor deleted: it is not the installer's, and a link would lead the files
    // elsewhere.
    core->debug("Not a folder at '%s' (mode %o)", qUtf8Printable(path), uint(status.st_mode));
    emit facade->error(translated("Cannot install into the folder %1: %2 stands where the "
                                  "folder belongs.<br/>Move it elsewhere, then try again.")
                           .arg(path.toHtmlEscaped(), kindText(status.st_mode)),
                       false);
    return false;
}

bool InstallerManagerPrivate::unpackVersion()
{
    // Every version is unpacked out of the scan's sight, beside the versions, and comes into
    // place only once it is whole with its package.json: a new one with one rename, a version
    // installed again with one exchange of the two folders (replaceVersion). A failure before
    // that leaves the installed versions exactly as they were.
    const QString versionFolder = instructions.appFolderPath();
    const QFileInfo versionInfo(versionFolder);
    const QString stagingFolder = versionInfo.path() + QLatin1Char('/')
        + QLatin1String(StagingPrefix) + versionInfo.fileName();
    struct stat status;
    const bool reinstall = ::lstat(QFile::encodeName(versionFolder).constData(), &status) == 0;
    if (!unpackToStaging(stagingFolder))
        return false;
    copyInstaller();
    if (!writePackageJson(stagingFolder))
        return false;
    if (reinstall)
        return replaceVersion(stagingFolder);
    if (::rename(QFile::encodeName(stagingFolder).constData(),
                 QFile::encodeName(versionFolder).constData())
        != 0) {
        core->debug("Cannot move '%s' into place: %s", qUtf8Printable(versionFolder),
                    strerror(errno));
        abandonVersionFolder(stagingFolder, true);
        emit facade->error(translated("Cannot write to disk."), false);
        return false;
    }
    return true;
}

bool InstallerManagerPrivate::unpackToStaging(const QString &stagingFolder)
{
    removeTree(stagingFolder);
    QDir().mkpath(stagingFolder);
    core->debug("Unzipping files to '%s'", qUtf8Printable(instructions.appFolderPath()));
    const bool unpacked = verifiedArchive
        && ZipUtils::unzip(verifiedArchive.get(), stagingFolder,
                           [this](const QString &path, int index, int total) {
                               emit facade->progressed(index, total);
                               emit facade->statusMessage(
                                   translated("Extracting file %1").arg(path));
                           });
    verifiedArchive.reset();
    if (unpacked)
        return true;
    core->debug("Cannot unzip '%s'", qUtf8Printable(archivePath()));
    abandonVersionFolder(stagingFolder, true);
    emit facade->error(translated("Cannot extract installer data."), false);
    return false;
}

bool InstallerManagerPrivate::writePackageJson(const QString &stagingFolder)
{
    // A version without its uninstall JSON could never be removed again.
    QByteArray uninstallJson;
    if (!makeUninstallJson(&uninstallJson)) {
        abandonVersionFolder(stagingFolder, true);
        return false;
    }
    if (IOUtils::writeByteArrayToFile(uninstallJson,
                                      stagingFolder + QLatin1String("/package.json")))
        return true;
    core->debug("Cannot write '%s'",
                qUtf8Printable(instructions.appFolderPath() + QLatin1String("/package.json")));
    abandonVersionFolder(stagingFolder, true);
    emit facade->error(translated("Cannot write to disk."), false);
    return false;
}

bool InstallerManagerPrivate::replaceVersion(const QString &stagingFolder)
{
    const QByteArray version
        = QFile::encodeName(QFileInfo(instructions.appFolderPath()).fileName());
    const QByteArray staging = QFile::encodeName(QFileInfo(stagingFolder).fileName());
    const QByteArray incoming = IncomingPrefix + version;
    const QByteArray markName = MarkPrefix + version;
    const UniqueFd base = openBaseFolder(QFileInfo(stagingFolder).path());
    const auto refuse = [&](const QString &text) {
        abandonVersionFolder(stagingFolder, true);
        emit facade->error(text, false);
        return false;
    };
    struct stat status = {};
    if (!base.isValid())
        return refuse(translated("Cannot write to disk."));
    if (statAt(base.get(), markName, &status)) {
        // The previous build of an earlier reinstall still holds files of the user's.
        core->debug("The reinstall of '%s' that an interrupted run left is not finished",
                    version.constData());
        return refuse(translated("Cannot install version %1 again: an interrupted installation "
                                 "of it could not be finished.")
                          .arg(QFile::decodeName(version)));
    }

    // Everything that could refuse the reinstall is found before anything changes.
    core->debug("Checking '%s' against the new files",
                qUtf8Printable(instructions.appFolderPath()));
    mode_t previousMode = 0755;
    if (statAt(base.get(), version, &status)) {
        previousMode = status.st_mode & 07777;
        int error = 0;
        if ((previousMode & S_IRWXU) != S_IRWXU && status.st_uid == ::geteuid())
            FsUtils::grantOwnerAccessAt(base.get(), version, nullptr, &error);
    }
    UniqueFd installed = FsUtils::openFolderAt(base.get(), version);
    const UniqueFd staged = FsUtils::openFolderAt(base.get(), staging);
    VersionSwap::Problem problem;
    QSet<QByteArray> listed;
    bool checked = installed.isValid() && staged.isValid() && ::fstat(staged.get(), &status) == 0;
    if (!checked)
        problem = { VersionSwap::Problem::Failed, QByteArray(), errno };
    MarkWriter mark(base.get(), markName, status, previousMode);
    checked = checked
        && VersionSwap::checkReplacement(
                  installed.get(), staged.get(),
                  [&](const QByteArray &path) {
                      listed.insert(path);
                      return mark.add(path);
                  },
                  &problem);
    if (installed.isValid() && (previousMode & S_IRWXU) != S_IRWXU)
        ::fchmod(installed.get(), previousMode);
    installed.reset();
    if (!checked) {
        mark.discard();
        return refuse(reinstallRefusal(problem));
    }

    // The staged build takes a name the clean-up of leftovers keeps, the mark comes into place,
    // and the two folders change places in one step. From here on the run only goes forward.
    if (!FsUtils::removeEntryAt(base.get(), incoming)
        || ::renameat(base.get(), staging.constData(), base.get(), incoming.constData()) != 0
        || !mark.commit() || ::fsync(base.get()) != 0) {
        core->debug("Cannot prepare the exchange of '%s': %s", version.constData(),
                    strerror(errno));
        mark.discard();
        FsUtils::removeEntryAt(base.get(), incoming);
        return refuse(translated("Cannot write to disk."));
    }
    core->debug("Exchanging '%s' for the new files", qUtf8Printable(instructions.appFolderPath()));
    if (::renameat2(base.get(), incoming.constData(), base.get(), version.constData(),
                    RENAME_EXCHANGE)
        != 0) {
        const int exchangeError = errno;
        // Without the exchange, two renames; the mark covers the moment between them.
        const QByteArray previous = PreviousPrefix + version;
        if (exchangeError != EINVAL || !renameNoReplace(base.get(), version, previous)
            || !renameNoReplace(base.get(), incoming, version)) {
            core->debug("Cannot exchange '%s': %s", version.constData(), strerror(errno));
            finishPendingReinstall(base.get(), version);
            emit facade->error(translated("Cannot write to disk."), false);
            return false;
        }
    }
    ReinstallMark known;
    known.device = status.st_dev;
    known.inode = status.st_ino;
    known.previousMode = previousMode;
    known.listed = std::move(listed);
    finishReinstall(base.get(), version, known);
    return true;
}

QString InstallerManagerPrivate::reinstallRefusal(const VersionSwap::Problem &problem) const
{
    const QString version = instructions.appVersion().toString();
    const QString path = instructions.appFolderPath()
        + (problem.path.isEmpty() ? QString() : QLatin1Char('/') + QFile::decodeName(problem.path));
    core->debug("Cannot install '%s' again: '%s': %s", qUtf8Printable(version),
                qUtf8Printable(path),
                problem.kind == VersionSwap::Problem::FolderInTheWay
                    ? "a folder holding other files is in the way"
                    : strerror(problem.error));
    switch (problem.kind) {
    case VersionSwap::Problem::FolderInTheWay:
        return translated("Cannot install version %1 again: the folder %2 holds files that are "
                          "not part of it, where the new version has a file.<br/>Move those "
                          "files elsewhere, then try again.")
            .arg(version, path.toHtmlEscaped());
    case VersionSwap::Problem::CannotMove:
        return translated("Cannot install version %1 again: %2 cannot be moved (%3).<br/>Make "
                          "sure that you can change it, then try again.")
            .arg(version, path.toHtmlEscaped(), fileErrorText(problem.error));
    default:
        return translated("Cannot install version %1 again: %2 cannot be read (%3).")
            .arg(version, path.toHtmlEscaped(), fileErrorText(problem.error));
    }
}

bool InstallerManagerPrivate::finishPendingReinstall(int baseFd, const QByteArray &version)
{
    ReinstallMark mark;
    int error = 0;
    if (!mark.read(baseFd, MarkPrefix + version, &error)) {
        core->debug(
            "Cannot read '%s': %s",
            FsUtils::joinPath(QFile::encodeName(baseFolderPath), MarkPrefix + version).constData(),
            strerror(error));
        return false;
    }
    return finishReinstall(baseFd, version, mark);
}

bool InstallerManagerPrivate::finishReinstall(int baseFd, const QByteArray &version,
                                              const ReinstallMark &mark)
{
    const QByteArray base = QFile::encodeName(baseFolderPath);
    const QByteArray incoming = IncomingPrefix + version;
    const QByteArray previousAside = PreviousPrefix + version;
    const QByteArray markName = MarkPrefix + version;
    struct stat status;
    const bool versionThere = statAt(baseFd, version, &status);
    const bool versionMissing = !versionThere && errno == ENOENT;
    const bool exchanged = versionThere && mark.isStaged(status);
    const bool incomingStaged = statAt(baseFd, incoming, &status) && mark.isStaged(status);
    if (!exchanged && !(incomingStaged && versionMissing)) {
        // Stopped before the step: the previous build is still the version. Where only the
        // first of two renames was made, it gets its name back.
        if (versionMissing && statAt(baseFd, previousAside, &status))
            renameNoReplace(baseFd, previousAside, version);
        // A previous build whose version went meanwhile (removed before its carry-over could
        // end) may hold the user's files: it stays, and so does its mark.
        if (!incomingStaged && statAt(baseFd, incoming, &status)) {
            core->debug("Keeping '%s': the version it was installed over is gone",
                        FsUtils::joinPath(base, incoming).constData());
            return false;
        }
        if (incomingStaged && !FsUtils::removeEntryAt(baseFd, incoming))
            core->debug("Cannot delete '%s'", FsUtils::joinPath(base, incoming).constData());
        ::unlinkat(baseFd, markName.constData(), 0);
        return false;
    }
    // Stopped between the two renames that stand in for the exchange: the second one now.
    if (!exchanged && !renameNoReplace(baseFd, incoming, version)) {
        core->debug("Cannot move '%s' into place: %s",
                    FsUtils::joinPath(base, incoming).constData(), strerror(errno));
        return false;
    }

    // The previous build: where the exchange put it, or aside.
    QByteArray previous;
    if (statAt(baseFd, incoming, &status) && S_ISDIR(status.st_mode) && !mark.isStaged(status))
        previous = incoming;
    else if (statAt(baseFd, previousAside, &status) && S_ISDIR(status.st_mode))
        previous = previousAside;
    const UniqueFd folder = FsUtils::openFolderAt(baseFd, version);
    if (!previous.isEmpty()) {
        core->debug("Moving the files the new version lacks from '%s' into '%s'",
                    FsUtils::joinPath(base, previous).constData(),
                    FsUtils::joinPath(base, version).constData());
        int error = 0;
        if ((status.st_mode & S_IRWXU) != S_IRWXU)
            FsUtils::grantOwnerAccessAt(baseFd, previous, nullptr, &error);
        const UniqueFd previousFolder = FsUtils::openFolderAt(baseFd, previous);
        VersionSwap::Problem problem;
        if (!folder.isValid() || !previousFolder.isValid()
            || !VersionSwap::carryOver(previousFolder.get(), folder.get(), mark.listed, &problem)
            || ::unlinkat(baseFd, previous.constData(), AT_REMOVEDIR) != 0) {
            // Kept with the mark: nothing the user had is lost, and the next run tries again.
            core->debug(
                "Cannot move '%s' into '%s': %s",
                FsUtils::joinPath(FsUtils::joinPath(base, previous), problem.path).constData(),
                FsUtils::joinPath(base, version).constData(),
                strerror(problem.error != 0 ? problem.error : errno));
            return false;
        }
    }
    if (folder.isValid() && ::fstat(folder.get(), &status) == 0
        && (status.st_mode & 07777) != mark.previousMode)
        ::fchmod(folder.get(), mark.previousMode);
    ::unlinkat(baseFd, markName.constData(), 0);
    return true;
}

void InstallerManagerPrivate::finishPendingReinstalls()
{
    const QByteArray base = QFile::encodeName(baseFolderPath);
    const UniqueFd folder = openBaseFolder(baseFolderPath);
    QList<QByteArray> names;
    int error = 0;
    if (!folder.isValid() || !FsUtils::listEntriesAt(folder.get(), &names, &error)) {
        if (folder.isValid())
            core->debug("Cannot list '%s': %s", base.constData(), strerror(error));
        return;
    }
    for (const QByteArray &name : qAsConst(names)) {
        if (!name.startsWith(MarkPrefix))
            continue;
        const QByteArray version = name.mid(int(sizeof(MarkPrefix) - 1));
        core->debug("Finishing the installation of '%s' that an interrupted run left",
                    FsUtils::joinPath(base, version).constData());
        finishPendingReinstall(folder.get(), version);
    }
    // A staged build without its mark never came into place.
    struct stat status;
    for (const QByteArray &name : qAsConst(names)) {
        if (!name.startsWith(IncomingPrefix)
            || statAt(folder.get(), MarkPrefix + name.mid(int(sizeof(IncomingPrefix) - 1)),
                      &status))
            continue;
        core->debug("Removing '%s' left by an interrupted run",
                    FsUtils::joinPath(base, name).constData());
        FsUtils::removeEntryAt(folder.get(), name);
    }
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
