#include "utils/versionswap.h"

#include "utils/fsutils.h"

#include <QList>

#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FsUtils::UniqueFd;
using VersionSwap::Problem;

constexpr mode_t OwnerRights = S_IRWXU;

bool fail(Problem *problem, Problem::Kind kind, const QByteArray &path, int error)
{
    problem->kind = kind;
    problem->path = path;
    problem->error = error != 0 ? error : EIO;
    return false;
}

// Whether the folder described by status lacks some of its owner's rights while it is this
// user's: then it is opened up through its parent before it is used.
bool needsOwnerRights(const struct stat &status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & OwnerRights) != OwnerRights;
}

// One position in a folder tree, held with one descriptor however deep it is: entering a folder
// opens it below the current one, leaving opens ".." and checks that it is the folder that was
// entered from. A folder entered with its owner's rights granted gets its mode back when it is
// left, unless it is to go anyway.
class Cursor
{
public:
    explicit Cursor(int rootFd)
        : m_fd(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0))
    {
        struct stat status;
        if (m_fd.isValid() && ::fstat(m_fd.get(), &status) == 0)
            m_frames.push_back({ status.st_dev, status.st_ino, status.st_mode & 07777, false });
        else
            m_fd.reset();
    }
    ~Cursor()
    {
        // Left early (a failure): the modes granted on the way are put back all the same.
        int error = 0;
        while (m_frames.size() > 1 && leave(&error)) { }
        restoreCurrent();
    }
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    bool isValid() const { return m_fd.isValid(); }
    int fd() const { return m_fd.get(); }
    dev_t device() const { return m_frames.front().device; }

    // Enters the folder called name; with restore, a mode changed to open it comes back when it
    // is left.
    bool enter(const QByteArray &name, bool restore, int *error)
    {
        struct stat status;
        if (::fstatat(m_fd.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return fault(error);
        mode_t previous = status.st_mode & 07777;
        const bool grant = needsOwnerRights(status);
        if (grant && !FsUtils::grantOwnerAccessAt(m_fd.get(), name, &previous, error))
            return false;
        UniqueFd child = FsUtils::openFolderAt(m_fd.get(), name);
        if (!child.isValid() || ::fstat(child.get(), &status) != 0)
            return fault(error);
        m_frames.push_back({ status.st_dev, status.st_ino, previous, grant && restore });
        m_fd = std::move(child);
        return true;
    }

    // Back to the folder the current one was entered from.
    bool leave(int *error)
    {
        UniqueFd parent(::openat(m_fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status;
        if (!parent.isValid() || ::fstat(parent.get(), &status) != 0)
            return fault(error);
        const Frame &above = m_frames.at(m_frames.size() - 2);
        if (status.st_dev != above.device || status.st_ino != above.inode) {
            // The folder was moved meanwhile: the walk cannot know where it is.
            *error = ESTALE;
            return false;
        }
        restoreCurrent();
        m_frames.pop_back();
        m_fd = std::move(parent);
        return true;
    }

    // Gives the current folder its owner's rights for entries to be moved into it; its mode
    // comes back when it is left.
    bool makeWritable(int *error)
    {
        struct stat status;
        if (::fstat(m_fd.get(), &status) != 0)
            return fault(error);
        if (!needsOwnerRights(status))
            return true;
        Frame &current = m_frames.back();
        if (!current.restore) {
            current.mode = status.st_mode & 07777;
            current.restore = true;
        }
        return ::fchmod(m_fd.get(), (status.st_mode & 07777) | OwnerRights) == 0 || fault(error);
    }

private:
    struct Frame
    {
        dev_t device;
        ino_t inode;
        mode_t mode;
        bool restore;
    };

    static bool fault(int *error)
    {
        *error = errno != 0 ? errno : EIO;
        return false;
    }

    void restoreCurrent()
    {
        if (!m_frames.empty() && m_frames.back().restore && m_fd.isValid()) {
            ::fchmod(m_fd.get(), m_frames.back().mode);
            m_frames.back().restore = false;
        }
    }

    UniqueFd m_fd;
    std::vector<Frame> m_frames;
};

// One folder of a walk: its entries and how far the walk got through them.
struct Level
{
    QByteArray path; // below the walk's root; empty for the root
    QByteArray name; // in its parent
    QList<QByteArray> names;
    int next = 0;
    bool hasTarget = true; // carry-over: the version holds a folder at this path too
};

QByteArray pathBelow(const QByteArray &folder, const QByteArray &name)
{
    return folder.isEmpty() ? name : folder + '/' + name;
}

bool statAt(int folderFd, const QByteArray &name, struct stat *status)
{
    return ::fstatat(folderFd, name.constData(), status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the walk can delete and move entries in a folder that is not this user's: only when
// its permissions give this user every right, and no sticky bit limits them.
bool isChangeableByUs(int parentFd, const QByteArray &name, const struct stat &status)
{
    return status.st_uid == ::geteuid()
        || ((status.st_mode & S_ISVTX) == 0
            && ::faccessat(parentFd, name.constData(), R_OK | W_OK | X_OK, AT_EACCESS) == 0);
}

// Whether an entry of the previous build that the archive lacks can be moved into the version:
// it must stay on the version's file system, and a folder (whose ".." changes) must be writable
// by this user, or be theirs to open up.
bool isMovable(int parentFd, const QByteArray &name, const struct stat &status, dev_t device)
{
    if (status.st_dev != device)
        return false;
    return !S_ISDIR(status.st_mode) || status.st_uid == ::geteuid()
        || ::faccessat(parentFd, name.constData(), W_OK, AT_EACCESS) == 0;
}

// The entries of the folder called name below folderFd, which is opened up for the listing
// and gets its mode back. Empty when it holds nothing; false when it cannot be listed.
bool listFolder(Cursor &cursor, const QByteArray &name, QList<QByteArray> *names, int *error)
{
    if (!cursor.enter(name, true, error))
        return false;
    const bool listed = FsUtils::listEntriesAt(cursor.fd(), names, error);
    return cursor.leave(error) && listed;
}

// A rename that never replaces anything; also where the file system lacks the flag (the same
// test, a moment apart: only this installer works in these folders then).
bool renameNoReplace(int fromFd, const QByteArray &from, int toFd, const QByteArray &to)
{
    if (::renameat2(fromFd, from.constData(), toFd, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    struct stat status;
    if (statAt(toFd, to, &status)) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && ::renameat(fromFd, from.constData(), toFd, to.constData()) == 0;
}

// Moves the entry called name from the previous build's folder into the version's, beside what
// took its name there meanwhile. A folder of this user's that must be writable for the move
// (its ".." changes) is opened up for it and gets its mode back.
bool carry(Cursor &previous, Cursor &version, const QByteArray &name, const QByteArray &path,
           Problem *problem)
{
    int error = 0;
    if (!version.makeWritable(&error))
        return fail(problem, Problem::Failed, path, error);
    struct stat status;
    if (!statAt(previous.fd(), name, &status))
        return errno == ENOENT || fail(problem, Problem::Failed, path, errno);
    UniqueFd folder;
    mode_t mode = status.st_mode & 07777;
    if (needsOwnerRights(status)) {
        if (!FsUtils::grantOwnerAccessAt(previous.fd(), name, &mode, &error))
            return fail(problem, Problem::CannotMove, path, error);
        folder = FsUtils::openFolderAt(previous.fd(), name);
    }
    static const QByteArray Suffix = QByteArrayLiteral(".before-reinstall");
    bool moved = renameNoReplace(previous.fd(), name, version.fd(), name);
    for (int attempt = 1; !moved && errno == EEXIST && attempt < 100; ++attempt) {
        QByteArray suffix = Suffix;
        if (attempt > 1)
            suffix += '-' + QByteArray::number(attempt);
        const QByteArray beside = name.left(NAME_MAX - suffix.size()) + suffix;
        moved = renameNoReplace(previous.fd(), name, version.fd(), beside);
    }
    error = errno;
    if (folder.isValid())
        ::fchmod(folder.get(), mode);
    return moved || fail(problem, Problem::CannotMove, path, error);
}

} // namespace

namespace VersionSwap {

bool checkReplacement(int installedFd, int stagedFd,
                      const std::function<bool(const QByteArray &)> &listed, Problem *problem)
{
    Cursor installed(installedFd);
    Cursor staged(stagedFd);
    int error = 0;
    if (!installed.isValid() || !staged.isValid())
        return fail(problem, Problem::Failed, QByteArray(), errno);
    std::vector<Level> levels(1);
    if (!FsUtils::listEntriesAt(installed.fd(), &levels.back().names, &error))
        return fail(problem, Problem::Failed, QByteArray(), error);
    while (!levels.empty()) {
        if (levels.back().next == levels.back().names.size()) {
            const QByteArray path = levels.back().path;
            levels.pop_back();
            if (!levels.empty() && (!installed.leave(&error) || !staged.leave(&error)))
                return fail(problem, Problem::Failed, path, error);
            continue;
        }
        Level &level = levels.back();
        const QByteArray name = level.names.at(level.next++);
        const QByteArray path = pathBelow(level.path, name);
        struct stat old;
        struct stat incoming;
        if (!statAt(installed.fd(), name, &old)) {
            if (errno == ENOENT)
                continue;
            return fail(problem, Problem::Failed, path, errno);
        }
        if (!statAt(staged.fd(), name, &incoming)) {
            if (errno != ENOENT)
                return fail(problem, Problem::Failed, path, errno);
            // The user's: carried over as it is.
            if (!isMovable(installed.fd(), name, old, installed.device()))
                return fail(problem, Problem::CannotMove, path,
                            old.st_dev != installed.device() ? EXDEV : EACCES);
            continue;
        }
        if (!listed(path))
            return fail(problem, Problem::Failed, path, errno);
        if (!S_ISDIR(old.st_mode))
            continue; // deleted, the new build has its own
        if (!S_ISDIR(incoming.st_mode)) {
            // Only an empty folder may give way to a file or a link.
            QList<QByteArray> inside;
            if (!listFolder(installed, name, &inside, &error))
                return fail(problem, Problem::Failed, path, error);
            if (!inside.isEmpty())
                return fail(problem, Problem::FolderInTheWay, path, EISDIR);
            continue;
        }
        if (old.st_dev != installed.device() || !isChangeableByUs(installed.fd(), name, old))
            return fail(problem, Problem::CannotMove, path,
                        old.st_dev != installed.device() ? EXDEV : EACCES);
        Level inner;
        inner.path = path;
        inner.name = name;
        if (!installed.enter(name, true, &error) || !staged.enter(name, true, &error)
            || !FsUtils::listEntriesAt(installed.fd(), &inner.names, &error))
            return fail(problem, Problem::Failed, path, error);
        levels.push_back(std::move(inner));
    }
    return true;
}

bool carryOver(int previousFd, int versionFd, const QSet<QByteArray> &listed, Problem *problem)
{
    Cursor previous(previousFd);
    Cursor version(versionFd);
    int error = 0;
    if (!previous.isValid() || !version.isValid())
        return fail(problem, Problem::Failed, QByteArray(), errno);
    std::vector<Level> levels(1);
    if (!FsUtils::listEntriesAt(previous.fd(), &levels.back().names, &error))
        return fail(problem, Problem::Failed, QByteArray(), error);
    while (!levels.empty()) {
        if (levels.back().next == levels.back().names.size()) {
            const Level done = std::move(levels.back());
            levels.pop_back();
            if (levels.empty())
                break;
            if (!previous.leave(&error) || (done.hasTarget && !version.leave(&error)))
                return fail(problem, Problem::Failed, done.path, error);
            // Emptied, the folder goes; one that keeps entries the archive lacks (its place in
            // the version holds no folder) moves over whole.
            if (::unlinkat(previous.fd(), done.name.constData(), AT_REMOVEDIR) == 0
                || errno == ENOENT)
                continue;
            if (errno != ENOTEMPTY && errno != EEXIST)
                return fail(problem, Problem::Failed, done.path, errno);
            if (levels.back().hasTarget && !carry(previous, version, done.name, done.path, problem))
                return false;
            continue;
        }
        Level &level = levels.back();
        const QByteArray name = level.names.at(level.next++);
        const QByteArray path = pathBelow(level.path, name);
        struct stat old;
        if (!statAt(previous.fd(), name, &old)) {
            if (errno == ENOENT)
                continue;
            return fail(problem, Problem::Failed, path, errno);
        }
        if (!listed.contains(path)) {
            // Where the version holds no folder for it, it moves with its folder.
            if (level.hasTarget && !carry(previous, version, name, path, problem))
                return false;
            continue;
        }
        if (!S_ISDIR(old.st_mode)) {
            if (::unlinkat(previous.fd(), name.constData(), 0) != 0 && errno != ENOENT)
                return fail(problem, Problem::Failed, path, errno);
            continue;
        }
        struct stat target;
        Level inner;
        inner.path = path;
        inner.name = name;
        inner.hasTarget
            = level.hasTarget && statAt(version.fd(), name, &target) && S_ISDIR(target.st_mode);
        if (!previous.enter(name, true, &error)
            || (inner.hasTarget && !version.enter(name, true, &error))
            || !FsUtils::listEntriesAt(previous.fd(), &inner.names, &error))
            return fail(problem, Problem::Failed, path, error);
        levels.push_back(std::move(inner));
    }
    return true;
}

} // namespace VersionSwap
