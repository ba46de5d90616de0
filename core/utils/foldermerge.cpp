/*
 * Moves the entries of a source folder into a target folder, both reached through open
 * descriptors, and records each rename and permission change as a step so that undo() can put
 * everything back. mergeFolder walks the source in sorted order. An entry missing from the target
 * is moved in. A target that is not a folder is exchanged with the source entry, or moved aside
 * into the source first. Where both are folders, it recurses. renameEntry does every move, lending
 * owner rights to a folder that changes parent, and fail keeps only the first error and its path.
 */
#include "utils/foldermerge.h"

#include "utils/fsutils.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FsUtils::UniqueFd;

// Read, write and search for the owner (0700); an entry counts as writable only when all three
// bits are set.
constexpr mode_t OwnerRights = S_IRWXU;

// A folder that changes its parent must be writable for the rename to update its "..": one that
// is not gets its owner's rights for the rename only.
class WritableWhileMoved
{
public:
    WritableWhileMoved(int parentFd, const QByteArray &name, bool moved = true)
    {
        struct stat status;
        // Nothing to do when the entry does not move, is missing, is no folder or already has all
        // owner rights; m_folder then stays invalid and the destructor changes nothing.
        if (!moved || ::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISDIR(status.st_mode) || (status.st_mode & OwnerRights) == OwnerRights)
            return;
        m_folder = FsUtils::openFolderAt(parentFd, name);
        // All permission bits, setuid, setgid and sticky included, so the destructor restores them
        // exactly; a failed fchmod resets m_folder so nothing is restored.
        m_mode = status.st_mode & 07777;
        if (m_folder.isValid() && ::fchmod(m_folder.get(), m_mode | OwnerRights) != 0)
            m_folder.reset();
    }
    ~WritableWhileMoved()
    {
        // Callers read errno after renameEntry returns false, and the restoring fchmod must not
        // overwrite it.
        const int error = errno;
        if (m_folder.isValid())
            ::fchmod(m_folder.get(), m_mode);
        errno = error;
    }
    WritableWhileMoved(const WritableWhileMoved &) = delete;
    WritableWhileMoved &operator=(const WritableWhileMoved &) = delete;

private:
    UniqueFd m_folder;
    mode_t m_mode = 0;
};

// One rename between two folders; with RENAME_NOREPLACE, also where the file system lacks that
// flag (the same test, a moment apart: only this installer works in these folders then).
bool renameEntry(int fromFd, const QByteArray &from, int toFd, const QByteArray &to,
                 unsigned int flags)
{
    const WritableWhileMoved moved(fromFd, from);
    // Only an exchange moves the target entry into the other folder as well, so only then does it
    // need the same rights.
    const WritableWhileMoved exchanged(toFd, to, (flags & RENAME_EXCHANGE) != 0);
    if (::renameat2(fromFd, from.constData(), toFd, to.constData(), flags) == 0)
        return true;
    // Only a NOREPLACE rename refused with EINVAL falls back; an exchange refused this way returns
    // to exchangeOrMoveAside, which has its own fallback.
    if (errno != EINVAL || flags != RENAME_NOREPLACE)
        return false;
    struct stat status;
    // An existing target is reported as EEXIST, as renameat2 itself would; only a target that is
    // really absent (ENOENT) lets the plain renameat run.
    if (::fstatat(toFd, to.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && ::renameat(fromFd, from.constData(), toFd, to.constData()) == 0;
}

// The folder at path below the folder open as rootFd (itself for an empty path), never through
// a link, made writable for its owner so that entries can be put back into it.
UniqueFd openWritableBelow(int rootFd, const QByteArray &path)
{
    // A duplicate, so that the returned descriptor can be closed without closing rootFd. An empty
    // path splits into one empty part, which is skipped, so the duplicate itself is returned.
    UniqueFd folder(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    const QList<QByteArray> parts = path.split('/');
    for (const QByteArray &part : parts) {
        // After one open fails, the remaining parts are skipped and the invalid descriptor is
        // returned.
        if (!part.isEmpty() && folder.isValid())
            folder = FsUtils::openFolderAt(folder.get(), part);
    }
    struct stat status;
    // A failed fchmod is not reported here; the renames into the folder then fail and mark the
    // step.
    if (folder.isValid() && ::fstat(folder.get(), &status) == 0
        && (status.st_mode & OwnerRights) != OwnerRights)
        ::fchmod(folder.get(), (status.st_mode & 07777) | OwnerRights);
    return folder;
}

QByteArray pathBelow(const QByteArray &folder, const QByteArray &name)
{
    // For example, folder "a/b" and name "c" give "a/b/c"; an empty folder gives "c".
    return folder.isEmpty() ? name : folder + '/' + name;
}

} // namespace

FolderMerge::FolderMerge(int sourceFd, int targetFd)
    : m_source(sourceFd)
    , m_target(targetFd)
{ }

bool FolderMerge::moveOut(const QByteArray &name, const QByteArray &as)
{
    // The step has an empty folder: moveOut and moveIn work only at the top of both folders.
    if (!renameEntry(m_target, name, m_source, as, RENAME_NOREPLACE))
        return fail(QByteArray(), name, errno);
    m_steps.push_back({ Step::Out, QByteArray(), name, as });
    return true;
}

bool FolderMerge::moveIn(const QByteArray &name)
{
    if (!renameEntry(m_source, name, m_target, name, RENAME_NOREPLACE))
        return fail(QByteArray(), name, errno);
    m_steps.push_back({ Step::In, QByteArray(), name, name });
    return true;
}

bool FolderMerge::mergeAll(const QList<QByteArray> &skip)
{
    return mergeFolder(m_source, m_target, QByteArray(), skip);
}

bool FolderMerge::mergeFolder(int sourceFd, int targetFd, const QByteArray &folder,
                              const QList<QByteArray> &skip)
{
    QList<QByteArray> names;
    int error = 0;
    if (!FsUtils::listEntriesAt(sourceFd, &names, &error))
        return fail(QByteArray(), folder, error);
    // Sorted, so that entries are merged in the same order on every run.
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : qAsConst(names)) {
        // skip is applied only at the top level; the recursive calls pass an empty list.
        if (skip.contains(name))
            continue;
        struct stat source;
        struct stat target;
        if (::fstatat(sourceFd, name.constData(), &source, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(folder, name, errno);
        // Any fstatat error other than ENOENT ends the merge with that error.
        if (::fstatat(targetFd, name.constData(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !renameEntry(sourceFd, name, targetFd, name, RENAME_NOREPLACE))
                return fail(folder, name, errno);
            m_steps.push_back({ Step::In, folder, name, name });
            continue;
        }
        // A file or link in the target is replaced by whatever the source holds, even a folder.
        if (!S_ISDIR(target.st_mode)) {
            if (!exchangeOrMoveAside(sourceFd, targetFd, folder, name))
                return false;
            continue;
        }
        // A source file cannot replace a target folder, so nothing is moved for this name.
        if (!S_ISDIR(source.st_mode))
            return fail(folder, name, EISDIR);
        // Both are folders: the source's entries go in one by one, into a folder that stays
        // writable meanwhile, and the folder then takes the source folder's permissions.
        const QByteArray path = pathBelow(folder, name);
        const UniqueFd sourceChild = FsUtils::openFolderAt(sourceFd, name);
        const UniqueFd targetChild = FsUtils::openFolderAt(targetFd, name);
        // Both are checked again through the open descriptors, because the entries could have
        // changed since the fstatat calls.
        if (!sourceChild.isValid() || !targetChild.isValid()
            || ::fstat(sourceChild.get(), &source) != 0 || ::fstat(targetChild.get(), &target) != 0)
            return fail(folder, name, errno);
        // Recorded before any chmod and before the child's steps, so undo restores the target's
        // mode only after everything inside has been put back.
        m_steps.push_back({ Step::Mode, path, QByteArray(), QByteArray(), target.st_mode & 07777 });
        // The source child is made writable too, since entries leave it. For example, a target at
        // 0755 and a source at 0500 become 0755 and 0700; at the end the target takes 0500.
        if (::fchmod(targetChild.get(), (target.st_mode & 07777) | OwnerRights) != 0
            || ::fchmod(sourceChild.get(), (source.st_mode & 07777) | OwnerRights) != 0)
            return fail(folder, name, errno);
        if (!mergeFolder(sourceChild.get(), targetChild.get(), path, {}))
            return false;
        if (::fchmod(targetChild.get(), source.st_mode & 07777) != 0)
            return fail(folder, name, errno);
    }
    return true;
}

bool FolderMerge::exchangeOrMoveAside(int sourceFd, int targetFd, const QByteArray &folder,
                                      const QByteArray &name)
{
    // After the exchange, the old target entry sits in the source under the same name, ready for
    // undo to swap back.
    if (renameEntry(sourceFd, name, targetFd, name, RENAME_EXCHANGE)) {
        m_steps.push_back({ Step::Exchange, folder, name, name });
        return true;
    }
    if (errno != EINVAL)
        return fail(folder, name, errno);
    // A file system that cannot exchange two entries: the old one steps aside into the source
    // first, which leaves the name empty for a moment.
    constexpr int Attempts = 16;
    for (int attempt = 0;; ++attempt) {
        const QByteArray aside = FsUtils::temporaryNameFor(name);
        if (renameEntry(targetFd, name, sourceFd, aside, RENAME_NOREPLACE)) {
            m_steps.push_back({ Step::Out, folder, name, aside });
            break;
        }
        if (errno != EEXIST || attempt + 1 == Attempts)
            return fail(folder, name, errno);
    }
    // If this fails, the Out step is already recorded, so undo returns the old entry to its name.
    if (!renameEntry(sourceFd, name, targetFd, name, RENAME_NOREPLACE))
        return fail(folder, name, errno);
    m_steps.push_back({ Step::In, folder, name, name });
    return true;
}

bool FolderMerge::undo()
{
    bool ok = true;
    // Newest first. A failing step clears ok, but the remaining steps are still tried.
    while (!m_steps.empty()) {
        const Step step = m_steps.back();
        m_steps.pop_back();
        // Each folder is reopened by its path from the roots, because the descriptors of the merge
        // are closed by now.
        const UniqueFd source = openWritableBelow(m_source, step.folder);
        const UniqueFd target = openWritableBelow(m_target, step.folder);
        if (!source.isValid() || !target.isValid()) {
            ok = false;
            continue;
        }
        switch (step.kind) {
        case Step::In:
            ok = renameEntry(target.get(), step.otherName, source.get(), step.name,
                             RENAME_NOREPLACE)
                && ok;
            break;
        case Step::Out:
            // The entry set aside under its temporary name in the source goes back to its own name
            // in the target.
            ok = renameEntry(source.get(), step.otherName, target.get(), step.name,
                             RENAME_NOREPLACE)
                && ok;
            break;
        case Step::Exchange:
            // An exchange undoes itself when repeated.
            ok = renameEntry(source.get(), step.name, target.get(), step.name, RENAME_EXCHANGE)
                && ok;
            break;
        case Step::Mode:
            // Last for its folder: what was put back into it needed it writable.
            ok = ::fchmod(target.get(), step.mode) == 0 && ok;
            break;
        }
    }
    return ok;
}

bool FolderMerge::fail(const QByteArray &folder, const QByteArray &name, int error)
{
    // The first failure wins; recursion unwinding after it adds nothing. An error of 0 becomes
    // EIO, so m_error is never 0 after a failure.
    if (m_error == 0) {
        m_failedPath = pathBelow(folder, name);
        m_error = error != 0 ? error : EIO;
    }
    return false;
}
