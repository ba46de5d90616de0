#include "utils/fsutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace FsUtils {

namespace {

constexpr int SymlinkLoopLimit = 40;
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

UniqueFd openFolder(const QByteArray &path)
{
    return UniqueFd(::open(path.constData(), FolderFlags));
}

UniqueFd openFolderAt(int parentFd, const QByteArray &name)
{
    return UniqueFd(::openat(parentFd, name.constData(), FolderFlags));
}

UniqueFd createFileAt(int folderFd, const QByteArray &name, int mode)
{
    if (!removeEntryAt(folderFd, name))
        return UniqueFd();
    return UniqueFd(::openat(folderFd, name.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool readFileAt(int folderFd, const QByteArray &name, QByteArray *content, qint64 maxSize,
                int *error)
{
    const auto fail = [error](int cause) {
        if (error)
            *error = cause;
        return false;
    };
    // O_NONBLOCK: a FIFO planted at the name must not block the open; it is refused below.
    const UniqueFd fd(
        ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The buffer holds one byte more than the bound, and every size it takes stays within that.
    maxSize = qBound(qint64(0), maxSize, LargestReadLimit);
    struct stat status;
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0)
        return fail(errno);
    if (!S_ISREG(status.st_mode))
        return fail(EINVAL);
    if (status.st_size > maxSize)
        return fail(EFBIG);
    // Qt reports memory it cannot get only by throwing; this function answers false instead.
    try {
        // One byte more than allowed is asked for, so a file that grew since fstat() is caught.
        QByteArray data(int(qMin(maxSize, qint64(status.st_size)) + 1), Qt::Uninitialized);
        qint64 size = 0;
        for (;;) {
            if (size == data.size()) {
                if (size > maxSize)
                    return fail(EFBIG);
                data.resize(int(qMin(maxSize + 1, size * 2)));
            }
            const ssize_t n = ::read(fd.get(), data.data() + size, size_t(data.size() - size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(errno);
            if (n == 0)
                break;
            size += n;
        }
        if (size > maxSize)
            return fail(EFBIG);
        data.truncate(int(size));
        *content = data;
        return true;
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }
}

namespace {

const char TemporaryMarker[] = ".installer-tmp-";
constexpr int TemporarySuffixLength = 6;
constexpr int MaxNameLength = NAME_MAX;

} // namespace

QByteArray temporaryNameFor(const QByteArray &name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(TemporarySuffixLength, Qt::Uninitialized);
    for (char &c : suffix)
        c = letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))];
    const int room = MaxNameLength - 1 - int(sizeof(TemporaryMarker) - 1) - TemporarySuffixLength;
    return '.' + name.left(room) + TemporaryMarker + suffix;
}

bool isTemporaryName(const QByteArray &name)
{
    const int markerLength = int(sizeof(TemporaryMarker) - 1);
    if (!name.startsWith('.') || name.size() < 2 + markerLength + TemporarySuffixLength)
        return false;
    const int markerAt = name.size() - TemporarySuffixLength - markerLength;
    if (name.mid(markerAt, markerLength) != TemporaryMarker)
        return false;
    for (const char c : name.right(TemporarySuffixLength)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

namespace {

// Tries of a fresh temporary name before giving up: a name taken means another write of the
// same file is under way, or a leftover carries the same letters.
constexpr int TemporaryNameTries = 16;

} // namespace

bool FileReplacement::begin(int folderFd, const QByteArray &name)
{
    discard();
    m_error = 0;
    m_folder = UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!m_folder.isValid())
        return fail();
    m_name = name;
    return true;
}

bool FileReplacement::open(int folderFd, const QByteArray &name, int mode)
{
    if (!begin(folderFd, name))
        return false;
    for (int i = 0; i < TemporaryNameTries && !m_file.isValid(); ++i) {
        m_temporaryName = temporaryNameFor(name);
        m_file = UniqueFd(::openat(m_folder.get(), m_temporaryName.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!m_file.isValid() && errno != EEXIST)
            break;
    }
    if (!m_file.isValid()) {
        m_temporaryName.clear();
        return fail();
    }
    // The replacement keeps the rights of the file it replaces, as an edit in place would.
    struct stat status;
    if (::fstatat(m_folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(status.st_mode) && ::fchmod(m_file.get(), status.st_mode & 07777) != 0) {
        return fail();
    }
    m_closed = false;
    return true;
}

bool FileReplacement::openNamed(int folderFd, const QByteArray &temporaryName,
                                const QByteArray &name, int mode)
{
    if (!begin(folderFd, name))
        return false;
    m_temporaryName = temporaryName;
    m_file = createFileAt(m_folder.get(), temporaryName, mode);
    if (!m_file.isValid())
        return fail();
    m_closed = false;
    return true;
}

bool FileReplacement::write(const char *data, qint64 size)
{
    if (!m_file.isValid() || m_error != 0)
        return false;
    return writeAll(m_file.get(), data, size) || fail();
}

bool FileReplacement::close(bool syncToDisk)
{
    if (m_closed)
        return m_error == 0;
    if (!m_file.isValid() || m_error != 0)
        return fail();
    // Some file systems report a failed write only when the data is written out, at the sync
    // or at the close.
    if (syncToDisk && ::fsync(m_file.get()) != 0)
        return fail();
    const int fd = m_file.release();
    if (::close(fd) != 0 && errno != EINTR)
        return fail();
    m_closed = true;
    return true;
}

bool FileReplacement::commit(bool syncToDisk)
{
    if (!close(syncToDisk))
        return false;
    if (::renameat(m_folder.get(), m_temporaryName.constData(), m_folder.get(), m_name.constData())
        != 0) {
        return fail();
    }
    m_temporaryName.clear();
    m_folder.reset();
    return true;
}

void FileReplacement::discard()
{
    m_file.reset();
    if (m_folder.isValid() && !m_temporaryName.isEmpty())
        ::unlinkat(m_folder.get(), m_temporaryName.constData(), 0);
    m_temporaryName.clear();
    m_folder.reset();
    m_closed = false;
}

QString FileReplacement::errorString() const
{
    return m_error == 0 ? QString() : QString::fromLocal8Bit(strerror(m_error));
}

bool FileReplacement::fail()
{
    if (m_error == 0)
        m_error = errno != 0 ? errno : EIO;
    const int error = m_error;
    discard();
    m_error = error;
    return false;
}

bool replaceFileAt(int folderFd, const QByteArray &name, const QByteArray &bytes)
{
    FileReplacement file;
    return file.open(folderFd, name) && file.write(bytes.constData(), bytes.size())
        && file.commit();
}

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool isInside(const QByteArray &root, const QByteArray &path)
{
    if (root.isEmpty() || path.isEmpty())
        return false;
    if (path == root)
        return true;
    if (root.endsWith('/'))
        return path.startsWith(root);
    return path.startsWith(root) && path.at(root.size()) == '/';
}

bool isInside(const QString &root, const QString &path)
{
    return isInside(QFile::encodeName(root), QFile::encodeName(path));
}

bool resolvePath(const QByteArray &path, QByteArray *resolved)
{
    QList<QByteArray> pending = path.split('/');
    std::reverse(pending.begin(), pending.end());
    QList<QByteArray> done;
    int links = 0;
    char target[PATH_MAX];
    while (!pending.isEmpty()) {
        const QByteArray part = pending.takeLast();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!done.isEmpty())
                done.removeLast();
            continue;
        }
        done.append(part);
        const QByteArray current = '/' + done.join('/');
        const ssize_t length = ::readlink(current.constData(), target, sizeof target);
        if (length < 0)
            continue;
        if (++links > SymlinkLoopLimit)
            return false;
        done.removeLast();
        const QByteArray linkTarget(target, int(length));
        if (linkTarget.startsWith('/'))
            done.clear();
        const QList<QByteArray> parts = linkTarget.split('/');
        for (auto it = parts.crbegin(); it != parts.crend(); ++it)
            pending.append(*it);
    }
    *resolved = '/' + done.join('/');
    return true;
}

bool pathExists(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

namespace {

// What a look at a folder keeps of its names: the first in byte order, and whether any.
struct FirstName
{
    QByteArray name;
    bool any = false;
};

// Lists the folder open as folderFd through a descriptor of its own; types (when given) learns
// the kind of each name as the listing tells it (DT_UNKNOWN where the file system does not).
// With first given, only the names that may be folders are listed, and first learns the rest.
bool listFolder(int folderFd, QList<QByteArray> *names, QList<unsigned char> *types, int *error,
                FirstName *first = nullptr)
{
    names->clear();
    if (types)
        types->clear();
    if (first)
        *first = FirstName();
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const int cause = errno;
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = cause;
        return false;
    }
    for (;;) {
        // readdir() answers null both at the end and on failure; only errno tells them apart.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (first) {
            if (!first->any || std::strcmp(name, first->name.constData()) < 0)
                first->name = name;
            first->any = true;
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
                continue;
        }
        names->append(QByteArray(name));
        if (types)
            types->append(entry->d_type);
    }
    const int cause = errno;
    ::closedir(dir);
    if (cause != 0) {
        names->clear();
        if (types)
            types->clear();
        if (error)
            *error = cause;
        return false;
    }
    return true;
}

} // namespace

bool listEntriesAt(int folderFd, QList<QByteArray> *names, int *error)
{
    return listFolder(folderFd, names, nullptr, error);
}

bool grantOwnerAccessAt(int parentFd, const QByteArray &name, mode_t *previousMode, int *error)
{
    struct stat status;
    int cause = 0;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        cause = errno;
    else if (!S_ISDIR(status.st_mode))
        cause = ENOTDIR;
    else if (status.st_uid != ::geteuid())
        cause = EPERM;
    if (cause == 0) {
        if (previousMode)
            *previousMode = status.st_mode & 07777;
        if ((status.st_mode & S_IRWXU) == S_IRWXU)
            return true;
        // AT_SYMLINK_NOFOLLOW: a link swapped in since the stat is refused, not followed.
        if (::fchmodat(parentFd, name.constData(), (status.st_mode & 07777) | S_IRWXU,
                       AT_SYMLINK_NOFOLLOW)
            == 0)
            return true;
        cause = errno;
    }
    if (error)
        *error = cause;
    return false;
}

namespace {

QByteArray pathBelow(const QByteArray &folder, const QByteArray &name)
{
    return folder.isEmpty() ? name : joinPath(folder, name);
}

// A folder of this user's own that lacks some of the owner's rights; a walk opens it up.
bool lacksOwnerRights(const struct stat &status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & S_IRWXU) != S_IRWXU;
}

// One folder on a walk's way down a tree.
struct Level
{
    UniqueFd fd; // none for the first level, whose descriptor the caller keeps
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    QByteArray name; // in the level above
    QByteArray path; // where the walk began, then below it
    QList<QByteArray> names;
    QList<unsigned char> types;
    FirstName first; // filled only by a look that lists folders alone
    int next = 0;
    mode_t previousMode = 0;
    bool openedUp = false; // its mode is to be put back where it stays
    bool complete = true; // every entry it held went
};

// Walks down a tree and back up holding descriptors only for the folder it began in (the
// caller's) and the last few it entered, so the depth of a tree is not bounded by open files.
// Deeper down it climbs back through "..", checked against the device and inode noted on the
// way down: a folder moved away meanwhile ends the walk instead of leading it anywhere else.
// Nothing is entered through a link.
class TreeWalk
{
public:
    TreeWalk(int firstFd, const QByteArray &path)
        : m_firstFd(firstFd)
    {
        m_levels.emplace_back();
        m_levels.back().path = path;
        struct stat status;
        if (::fstat(firstFd, &status) == 0) {
            m_levels.back().device = status.st_dev;
            m_levels.back().inode = status.st_ino;
        }
    }

    Level &current() { return m_levels.back(); }
    int fd() const { return m_levels.size() == 1 ? m_firstFd : m_levels.back().fd.get(); }
    bool atFirst() const { return m_levels.size() == 1; }
    // The level above the current one.
    const Level &above() const { return m_levels.at(m_levels.size() - 2); }

    // Enters the folder called name in the current one (status: what fstatat() found there).
    // With openUp, a folder of this user's own that lacks rights is opened up to the owner
    // first, through the current folder; false, with error, when it cannot be entered.
    bool enter(const QByteArray &name, const struct stat &status, bool openUp, int *error)
    {
        Level level;
        level.name = name;
        level.path = pathBelow(current().path, name);
        int openUpError = 0;
        if (openUp && lacksOwnerRights(status)
            && grantOwnerAccessAt(fd(), name, &level.previousMode, &openUpError))
            level.openedUp = true;
        level.fd = openFolderAt(fd(), name);
        struct stat entered;
        if (!level.fd.isValid() || ::fstat(level.fd.get(), &entered) != 0) {
            *error = openUpError != 0 ? openUpError : errno;
            if (level.openedUp)
                ::fchmodat(fd(), name.constData(), level.previousMode, AT_SYMLINK_NOFOLLOW);
            return false;
        }
        level.device = entered.st_dev;
        level.inode = entered.st_ino;
        level.owner = entered.st_uid;
        // Trees of ordinary depth are climbed without opening anything again.
        if (m_levels.size() > KeptLevels)
            m_levels.at(m_levels.size() - KeptLevels).fd.reset();
        m_levels.push_back(std::move(level));
        return true;
    }

    // Climbs from the current folder back to the one above, which becomes current again. The
    // folder left is handed over in left, its descriptor still open; false, with error, when
    // the folder above cannot be reached again as it was.
    bool leave(Level *left, int *error)
    {
        *left = std::move(m_levels.back());
        m_levels.pop_back();
        if (m_levels.size() == 1 || current().fd.isValid())
            return true;
        UniqueFd up(::openat(left->fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status;
        if (!up.isValid() || ::fstat(up.get(), &status) != 0) {
            *error = errno;
            return false;
        }
        if (status.st_dev != current().device || status.st_ino != current().inode) {
            *error = ESTALE;
            return false;
        }
        current().fd = std::move(up);
        return true;
    }

    // Lists the current folder into its level; with foldersOnly, only the names that may be
    // folders, and the first name of all into first.
    bool list(int *error, bool foldersOnly = false)
    {
        Level &level = current();
        level.next = 0;
        return listFolder(fd(), &level.names, &level.types, error,
                          foldersOnly ? &level.first : nullptr);
    }

private:
    // Descriptors kept open besides the caller's.
    static constexpr size_t KeptLevels = 8;

    int m_firstFd;
    std::vector<Level> m_levels;
};

// Gives this user all rights on the folder open as fd while a walk works in it, when it is one
// of theirs that lacks some; put back by the destructor.
class OpenedUpFolder
{
public:
    explicit OpenedUpFolder(int fd)
    {
        struct stat status;
        if (::fstat(fd, &status) == 0 && lacksOwnerRights(status)
            && ::fchmod(fd, (status.st_mode & 07777) | S_IRWXU) == 0) {
            m_fd = fd;
            m_previousMode = status.st_mode & 07777;
        }
    }
    ~OpenedUpFolder()
    {
        if (m_fd >= 0)
            ::fchmod(m_fd, m_previousMode);
    }
    OpenedUpFolder(const OpenedUpFolder &) = delete;
    OpenedUpFolder &operator=(const OpenedUpFolder &) = delete;

private:
    int m_fd = -1;
    mode_t m_previousMode = 0;
};

} // namespace

bool linksBelow(int folderFd, const QByteArray &folderPath, QList<QByteArray> *links, int *error)
{
    links->clear();
    int cause = 0;
    const auto fail = [&](int why) {
        if (error)
            *error = why != 0 ? why : EIO;
        return false;
    };
    TreeWalk walk(folderFd, folderPath);
    if (!walk.list(&cause))
        return fail(cause);
    for (;;) {
        Level &level = walk.current();
        if (level.next < level.names.size()) {
            const QByteArray name = level.names.at(level.next++);
            struct stat status;
            if (::fstatat(walk.fd(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                return fail(errno);
            }
            if (S_ISLNK(status.st_mode))
                links->append(joinPath(level.path, name));
            else if (S_ISDIR(status.st_mode)
                     && (!walk.enter(name, status, false, &cause) || !walk.list(&cause)))
                return fail(cause);
            continue;
        }
        if (walk.atFirst())
            return true;
        Level left;
        if (!walk.leave(&left, &cause))
            return fail(cause);
    }
}

namespace {

// Notes the first entry that stayed; later ones (the folders that hold it) add nothing.
bool noteFailure(RemovalFailure *failure, const QByteArray &path, int error)
{
    if (failure && failure->error == 0) {
        failure->path = path;
        failure->error = error != 0 ? error : EIO;
    }
    return false;
}

// Deletes the entry called name in the walk's current folder: a file or link at once, a folder
// by entering and listing it (its entries go as the walk goes on). False when it could not be
// deleted or entered; a folder that cannot be listed is entered, and left incomplete.
bool startRemoval(TreeWalk &walk, const QByteArray &name, RemovalFailure *failure)
{
    const QByteArray path = pathBelow(walk.current().path, name);
    struct stat status;
    if (::fstatat(walk.fd(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || noteFailure(failure, path, errno);
    if (!S_ISDIR(status.st_mode)) {
        return ::unlinkat(walk.fd(), name.constData(), 0) == 0 || errno == ENOENT
            || noteFailure(failure, path, errno);
    }
    int error = 0;
    if (!walk.enter(name, status, true, &error))
        return noteFailure(failure, path, error);
    if (!walk.list(&error)) {
        walk.current().complete = false;
        noteFailure(failure, path, error);
    }
    return true;
}

// Deletes the names listed in the walk's first level, each with everything in it. A folder
// that stays (something in it could not go) gets back the mode it had.
bool removeListed(TreeWalk &walk, RemovalFailure *failure)
{
    for (;;) {
        Level &level = walk.current();
        if (level.next < level.names.size()) {
            const QByteArray name = level.names.at(level.next++);
            if (!startRemoval(walk, name, failure))
                level.complete = false; // nothing was entered: level is still current
            continue;
        }
        if (walk.atFirst())
            return level.complete;
        Level left;
        int error = 0;
        if (!walk.leave(&left, &error)) {
            if (left.openedUp)
                ::fchmod(left.fd.get(), left.previousMode);
            return noteFailure(failure, left.path, error);
        }
        bool gone = false;
        if (left.complete) {
            gone = ::unlinkat(walk.fd(), left.name.constData(), AT_REMOVEDIR) == 0
                || errno == ENOENT;
            if (!gone)
                noteFailure(failure, left.path, errno);
        }
        if (!gone) {
            if (left.openedUp)
                ::fchmod(left.fd.get(), left.previousMode);
            walk.current().complete = false;
        }
    }
}

} // namespace

bool removeEntryAt(int parentFd, const QByteArray &name, RemovalFailure *failure)
{
    struct stat status;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || noteFailure(failure, name, errno);
    const OpenedUpFolder parent(parentFd);
    TreeWalk walk(parentFd, QByteArray());
    walk.current().names = { name };
    return removeListed(walk, failure);
}

bool removeContentsAt(int folderFd, const QByteArray &keep, RemovalFailure *failure)
{
    const OpenedUpFolder folder(folderFd);
    TreeWalk walk(folderFd, QByteArray());
    int error = 0;
    if (!walk.list(&error))
        return noteFailure(failure, QByteArray(), error);
    walk.current().names.removeAll(keep);
    return removeListed(walk, failure);
}

namespace {

// Whether this user may delete entries in the folder open as fd (search and write) and list it.
bool mayChangeFolder(int fd, int *error)
{
    if (::faccessat(fd, ".", R_OK | W_OK | X_OK, AT_EACCESS) == 0)
        return true;
    *error = errno;
    return false;
}

bool onReadOnlyMount(int fd)
{
    struct statvfs status;
    return ::fstatvfs(fd, &status) == 0 && (status.f_flag & ST_RDONLY) != 0;
}

// The entry to name where a folder cannot be emptied: its first name, the folder itself when
// it holds none.
QByteArray firstEntryOf(const Level &level)
{
    return level.first.any ? pathBelow(level.path, level.first.name) : level.path;
}

// Checks the folder the walk just entered: false, with failure, when this user cannot change
// what stops its removal.
bool checkEnteredFolder(TreeWalk &walk, RemovalFailure *failure)
{
    Level &level = walk.current();
    int error = 0;
    if (level.device != walk.above().device)
        return noteFailure(failure, level.path, EBUSY); // a mount point cannot be removed
    if (!walk.list(&error, true))
        return noteFailure(failure, level.path, error);
    if (!level.first.any)
        return true;
    // A mount below the entry shows as another device and is stopped above; the entry's own
    // mount is looked at once. (A read-only bind mount of the same file system deeper down is
    // met only when the removal tries.)
    if (walk.above().path.isEmpty() && onReadOnlyMount(walk.fd()))
        return noteFailure(failure, firstEntryOf(level), EROFS);
    if (level.owner != ::geteuid() && !mayChangeFolder(walk.fd(), &error))
        return noteFailure(failure, firstEntryOf(level), error);
    return true;
}

} // namespace

bool canRemoveEntryAt(int parentFd, const QByteArray &name, RemovalFailure *failure)
{
    struct stat status;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || noteFailure(failure, name, errno);
    struct stat parent;
    int error = 0;
    if (::fstat(parentFd, &parent) != 0)
        return noteFailure(failure, name, errno);
    if (onReadOnlyMount(parentFd))
        return noteFailure(failure, name, EROFS);
    if (parent.st_uid != ::geteuid() && ::faccessat(parentFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return noteFailure(failure, name, errno);
    if (!S_ISDIR(status.st_mode))
        return true;

    // Folders of the user's own are opened up to look inside, and get their modes back at once.
    TreeWalk walk(parentFd, QByteArray());
    walk.current().names = { name };
    walk.current().types = { DT_DIR };
    bool stopped = false;
    for (;;) {
        Level &level = walk.current();
        if (stopped)
            level.next = level.names.size();
        if (level.next < level.names.size()) {
            const int at = level.next++;
            const QByteArray entry = level.names.at(at);
            const unsigned char type = level.types.value(at, DT_UNKNOWN);
            if (type != DT_DIR && type != DT_UNKNOWN)
                continue;
            if (::fstatat(walk.fd(), entry.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                stopped
                    = errno != ENOENT && !noteFailure(failure, pathBelow(level.path, entry), errno);
                continue;
            }
            if (!S_ISDIR(status.st_mode))
                continue;
            if (!walk.enter(entry, status, true, &error)) {
                stopped = !noteFailure(failure, pathBelow(level.path, entry), error);
                continue;
            }
            stopped = !checkEnteredFolder(walk, failure);
            continue;
        }
        if (walk.atFirst())
            return !stopped;
        Level left;
        const bool climbed = walk.leave(&left, &error);
        if (left.openedUp)
            ::fchmod(left.fd.get(), left.previousMode);
        if (!climbed)
            return noteFailure(failure, left.path, error);
    }
}

bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isAbsolute() || info.fileName().isEmpty())
        return false;
    const UniqueFd parent(::open(QFile::encodeName(info.absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isValid())
        return false;
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name == "." || name == "..")
        return false;
    return removeEntryAt(parent.get(), name);
}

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

} // namespace FsUtils
