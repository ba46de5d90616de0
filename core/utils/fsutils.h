#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

#include <utility>

// Descriptor-level file-system helpers for code that writes into or deletes from folders that
// somebody else might change meanwhile: nothing here follows a symbolic link unless it says so.
namespace FsUtils {

// Owns one file descriptor and closes it when it goes.
class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1)
        : m_fd(fd)
    { }
    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    { }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    void reset(int fd = -1);
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Opens a folder by path for reading entries and as the base of *at() calls. Links on the way
// to it are followed (a desktop folder often is one); the last part must not be a link.
UniqueFd openFolder(const QByteArray &path);
// Opens the folder called name inside the folder open as parentFd, never through a link.
UniqueFd openFolderAt(int parentFd, const QByteArray &name);

// Creates the file called name in the folder open as folderFd for writing, and only that file:
// whatever stood at the name (a link, a FIFO, a folder) is removed first without being followed,
// and the file is made with O_EXCL | O_NOFOLLOW, so nothing planted meanwhile is written through.
UniqueFd createFileAt(int folderFd, const QByteArray &name, int mode = 0600);

// The most readFileAt() takes by default: far above the small text files the system reads back
// (an uninstall JSON, a desktop entry), far below what would strain the memory.
constexpr qint64 SmallFileLimit = 1024 * 1024;

// The most readFileAt() can take at all: one byte array holds a little less than 2 GiB. A larger
// bound counts as this one.
constexpr qint64 LargestReadLimit = 0x7fffffff - 64;

// The content of the regular file called name in the folder open as folderFd, never read
// through a link; false when there is no such file, it cannot be read, it holds more than
// maxSize bytes (or more than LargestReadLimit) or the memory for it cannot be had. A FIFO or a
// device planted at the name is refused without blocking or being read. Never throws. When it
// answers false, error (when given) learns why: the errno of the call that failed, EFBIG for a
// file larger than the bound, ENOMEM when the memory was missing, EINVAL for what is no regular
// file.
bool readFileAt(int folderFd, const QByteArray &name, QByteArray *content,
                qint64 maxSize = SmallFileLimit, int *error = nullptr);

// Hidden names for files while they are written, renamed over their final name once whole:
// "." + name + ".installer-tmp-" + six letters or digits. The marker lets a later run tell this
// system's leftovers (a run killed before its rename) from the user's own hidden files; long
// names are shortened so the result stays a valid file name.
QByteArray temporaryNameFor(const QByteArray &name);
bool isTemporaryName(const QByteArray &name);

// The size of each write() when a large file is written piece by piece (unpacking, downloads,
// copies). Chosen by measurement, not for fewer calls: unpacking 500 MB into ext4 (Linux 6.18)
// cost 0.36-0.39 s of system time in pieces of 64 to 256 KiB, 0.51 s in 512 KiB, 1.2 s in 1 MiB
// and 1.9 s in 2 MiB pieces.
constexpr int WritePieceSize = 256 * 1024;

// Writes all of data, retrying after interruptions and short writes.
bool writeAll(int fd, const char *data, qint64 size);

// One file written whole or not at all. Its bytes go to a temporary file in the folder, made
// with O_CREAT | O_EXCL | O_NOFOLLOW, and only commit() renames it over the final name, once
// every write, the sync to disk and the close succeeded: a full disk or a cut-off run never
// leaves a short file under that name, and whatever stood there stays until then. Anything
// that fails, and discard(), removes the temporary file. The final name itself is never
// followed: a link there is replaced by the rename, not written through.
class FileReplacement
{
public:
    FileReplacement() = default;
    ~FileReplacement() { discard(); }
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Makes the temporary file under a fresh hidden name (temporaryNameFor) in the folder open
    // as folderFd, with mode (less the umask), or with the permissions of the regular file that
    // stands at name, which it is to replace. The folder descriptor is duplicated.
    bool open(int folderFd, const QByteArray &name, int mode = 0666);
    // Makes the temporary file under a fixed name, removing whatever stood there first
    // (createFileAt), for a file whose half-written state has a name of its own.
    bool openNamed(int folderFd, const QByteArray &temporaryName, const QByteArray &name,
                   int mode = 0600);

    bool isOpen() const { return m_file.isValid(); }
    int fd() const { return m_file.get(); }
    QByteArray temporaryName() const { return m_temporaryName; }

    // Writes all of data; false (for good) after a failed write.
    bool write(const char *data, qint64 size);
    // Ends writing: syncs the file to disk when asked, closes it and checks both. The file
    // keeps its temporary name; false when any step failed, and the file is then gone.
    bool close(bool syncToDisk = true);
    // close() unless done, then the rename over the final name.
    bool commit(bool syncToDisk = true);
    // Removes the temporary file, whatever state it is in.
    void discard();
    // The system's reason for the first failure.
    QString errorString() const;

private:
    // Forgets any earlier file and keeps a descriptor of its own for the folder.
    bool begin(int folderFd, const QByteArray &name);
    bool fail();

    UniqueFd m_folder;
    UniqueFd m_file;
    QByteArray m_name;
    QByteArray m_temporaryName;
    int m_error = 0;
    bool m_closed = false;
};

// Writes bytes whole to the file called name in the folder open as folderFd (FileReplacement).
bool replaceFileAt(int folderFd, const QByteArray &name, const QByteArray &bytes);

// folder + "/" + name, without doubling a separator.
QByteArray joinPath(const QByteArray &folder, const QByteArray &name);

// Whether path is root or lies below it. Both must be absolute and already cleaned or
// canonical; the test is whole-name, so /a/1.0.0b is not inside /a/1.0.0. An empty path or root
// is inside nothing.
bool isInside(const QByteArray &root, const QByteArray &path);
bool isInside(const QString &root, const QString &path);

// Resolves an absolute path as the kernel would, following every symbolic link on it (also in
// the last place) and taking the parts that do not exist as they stand. False on a loop.
bool resolvePath(const QByteArray &path, QByteArray *resolved);

// Whether anything, a dangling link included, stands at the path.
bool pathExists(const QString &path);

// The names in the folder open as folderFd, without "." and "..". Reads through a descriptor
// of its own, so folderFd's position stays untouched. A folder that cannot be opened or read to
// its end is a failure, never an empty folder: false, and error (when given) learns the errno
// of the call that failed.
bool listEntriesAt(int folderFd, QList<QByteArray> *names, int *error = nullptr);

// Gives this user read, write and search rights on the folder called name in the folder open as
// parentFd, when it is a folder of this user's own that lacks them: changed through the parent,
// without opening the folder first and never through a link. previousMode (when given) learns
// its permissions before, to put back where the folder stays; it equals the mode now when
// nothing had to change. False, with error (when given), when it is no folder, not this user's,
// or the change failed (a read-only mount).
bool grantOwnerAccessAt(int parentFd, const QByteArray &name, mode_t *previousMode = nullptr,
                        int *error = nullptr);

// The paths of the symbolic links in the folder open as folderFd and in every folder below it,
// found without following any link, into links. folderPath is that folder's path, which the
// paths begin with. A folder that cannot be opened or listed is a failure: false, with error
// (when given). Trees of any depth are walked with a few descriptors.
bool linksBelow(int folderFd, const QByteArray &folderPath, QList<QByteArray> *links,
                int *error = nullptr);

// The first entry a removal could not delete and the system's reason (errno); error is 0 while
// nothing failed. The path is relative to the folder the removal was given.
struct RemovalFailure
{
    QByteArray path;
    int error = 0;
};

// Deletes one entry of the folder open as parentFd, with everything in it. A link, dangling or
// not, is unlinked itself; a folder is entered only through a descriptor opened without
// following links, so a link swapped in meanwhile cannot lead the removal anywhere else. A
// folder of this user's own that lacks any of the owner's rights (mode 000, 300, 555 ...) is
// opened up to them through its parent first, never through a link; one that stays (something
// in it could not go) gets its mode back, and so does the folder open as parentFd. Trees of
// any depth are removed with a few descriptors. Every failed call counts: a folder that cannot
// be listed is never taken for an empty one. True when nothing is left at the name; otherwise
// failure, when given and still empty, learns the first entry that stayed.
bool removeEntryAt(int parentFd, const QByteArray &name, RemovalFailure *failure = nullptr);

// Finds, before removeEntryAt() runs and without deleting anything, what this user cannot
// change that would keep part of the entry called name from going: a folder of another user
// that they may not empty or list, a read-only mount, a mount point, a parent that is not
// theirs to write. Folders of the user's own are opened up to look into and get their modes
// back at once. False, with failure as for removeEntryAt(), at the first such entry. What only
// shows when tried (an immutable file, a full quota) is not found.
bool canRemoveEntryAt(int parentFd, const QByteArray &name, RemovalFailure *failure = nullptr);

// Deletes everything in the folder open as folderFd except the entry named keep, as
// removeEntryAt() does; the folder stays, with its mode. True when everything else is gone;
// failure as for removeEntryAt().
bool removeContentsAt(int folderFd, const QByteArray &keep = QByteArray(),
                      RemovalFailure *failure = nullptr);

// Deletes the entry at an absolute path with everything in it, as removeEntryAt does. Only the
// folders leading to it may be links. True when nothing is left there.
bool removeTree(const QString &path);

// Whether the folder at path is a real folder (not a symbolic link) that belongs to this user.
// With makePrivate its mode is set to 0700, so nobody else can plant or swap files in it.
bool isOwnFolder(const QString &path, bool makePrivate);
// Makes the folder at path (and the folders leading to it) when missing; true when it is then
// one of this user's own, private to it (see isOwnFolder).
bool makeOwnFolder(const QString &path);

// Removes the folder named by name inside parentPath when it is empty. Only the parent may be
// reached through a link (a desktop folder often is one); no part of the name is followed.
void removeEmptyFolder(const QString &parentPath, const QString &name);

} // namespace FsUtils
