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

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

bool listEntriesAt(int folderFd, QList<QByteArray> *names, int *error)
{
    names->clear();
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
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    const int cause = errno;
    ::closedir(dir);
    if (cause != 0) {
        names->clear();
        if (error)
            *error = cause;
        return false;
    }
    return true;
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

QList<QByteArray> linksBelow(int folderFd, const QByteArray &folderPath)
{
    QList<QByteArray> links;
    const QList<QByteArray> names = entryNamesAt(folderFd);
    for (const QByteArray &name : names) {
        struct stat status;
        if (::fstatat(folderFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray path = joinPath(folderPath, name);
        if (S_ISLNK(status.st_mode)) {
            links.append(path);
        } else if (S_ISDIR(status.st_mode)) {
            const UniqueFd folder = openFolderAt(folderFd, name);
            if (folder.isValid())
                links += linksBelow(folder.get(), path);
        }
    }
    return links;
}

namespace {

bool removeContentsBelow(int folderFd, const QByteArray &keep, const QByteArray &prefix,
                         RemovalFailure *failure);

// Notes the first entry that stayed; later ones (the folders that hold it) add nothing.
bool failedAt(RemovalFailure *failure, const QByteArray &path)
{
    if (failure && failure->error == 0) {
        failure->path = path;
        failure->error = errno != 0 ? errno : EIO;
    }
    return false;
}

bool removeEntryBelow(int parentFd, const QByteArray &name, const QByteArray &prefix,
                      RemovalFailure *failure)
{
    const QByteArray path = prefix.isEmpty() ? name : prefix + '/' + name;
    struct stat status;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || failedAt(failure, path);
    if (!S_ISDIR(status.st_mode)) {
        return ::unlinkat(parentFd, name.constData(), 0) == 0 || errno == ENOENT
            || failedAt(failure, path);
    }
    UniqueFd folder = openFolderAt(parentFd, name);
    if (!folder.isValid())
        return failedAt(failure, path);
    // Archives can make read-only folders; one of ours must not keep its contents from going.
    if (::fstat(folder.get(), &status) == 0 && status.st_uid == ::geteuid()
        && (status.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(folder.get(), (status.st_mode & 07777) | S_IRWXU);
    removeContentsBelow(folder.get(), QByteArray(), path, failure);
    folder.reset();
    return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT
        || failedAt(failure, path);
}

bool removeContentsBelow(int folderFd, const QByteArray &keep, const QByteArray &prefix,
                         RemovalFailure *failure)
{
    // Names first: deleting while the listing is read could skip entries.
    const QList<QByteArray> names = entryNamesAt(folderFd);
    bool ok = true;
    for (const QByteArray &name : names) {
        if (name != keep)
            ok = removeEntryBelow(folderFd, name, prefix, failure) && ok;
    }
    return ok;
}

} // namespace

bool removeEntryAt(int parentFd, const QByteArray &name, RemovalFailure *failure)
{
    return removeEntryBelow(parentFd, name, QByteArray(), failure);
}

bool removeContentsAt(int folderFd, const QByteArray &keep, RemovalFailure *failure)
{
    return removeContentsBelow(folderFd, keep, QByteArray(), failure);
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
