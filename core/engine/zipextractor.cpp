#include "engine/zipextractor.h"

#include "engine/zipreader_p.h"
#include "utils/fsutils.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FsUtils::isInside;
using FsUtils::joinPath;
using FsUtils::resolvePath;
using FsUtils::UniqueFd;
using FsUtils::writeAll;

mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask & 0777;
}

mode_t toMode(QFile::Permissions permissions)
{
    mode_t mode = 0;
    mode |= permissions & QFile::ReadOwner ? S_IRUSR : 0;
    mode |= permissions & QFile::WriteOwner ? S_IWUSR : 0;
    mode |= permissions & QFile::ExeOwner ? S_IXUSR : 0;
    mode |= permissions & QFile::ReadGroup ? S_IRGRP : 0;
    mode |= permissions & QFile::WriteGroup ? S_IWGRP : 0;
    mode |= permissions & QFile::ExeGroup ? S_IXGRP : 0;
    mode |= permissions & QFile::ReadOther ? S_IROTH : 0;
    mode |= permissions & QFile::WriteOther ? S_IWOTH : 0;
    mode |= permissions & QFile::ExeOther ? S_IXOTH : 0;
    return mode;
}

// The entry's path split into parts, with "." dropped and ".." taking back the part before.
// False when the path climbs above the destination.
bool splitPath(const QString &filePath, QList<QByteArray> *parts)
{
    parts->clear();
    const QStringList names = filePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            if (parts->isEmpty())
                return false;
            parts->removeLast();
            continue;
        }
        parts->append(QFile::encodeName(name));
    }
    return true;
}

// Removes what stands at the place unless it is a folder.
bool clearPlace(int folder, const QByteArray &name, const QByteArray &path)
{
    struct stat info;
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        qWarning("QZip: a folder is in the way of %s", path.constData());
        return false;
    }
    if (::unlinkat(folder, name.constData(), 0) != 0) {
        qWarning("QZip: cannot replace %s: %s", path.constData(), std::strerror(errno));
        return false;
    }
    return true;
}

// Whether a folder stands at the place: no entry ever replaces one.
bool folderInTheWay(int folder, const QByteArray &name, const QByteArray &path)
{
    struct stat info;
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISDIR(info.st_mode))
        return false;
    qWarning("QZip: a folder is in the way of %s", path.constData());
    return true;
}

// A temporary name is random; one that is taken is drawn again, a few times at most.
constexpr int TemporaryNameAttempts = 16;
constexpr int NewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

QByteArray linkTarget(const QByteArray &path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.constData(), target, sizeof target);
    return length < 0 ? QByteArray() : QByteArray(target, int(length));
}

} // namespace

ZipExtractor::ZipExtractor(const ZipReaderPrivate &reader, const QList<ZipReader::FileInfo> &files)
    : m_reader(reader)
    , m_files(files)
{ }

bool ZipExtractor::extractAll(const QString &destination, const Callback &callback)
{
    if (!open(destination))
        return false;

    // Folders first, so that files land in them whatever the order of the entries.
    for (int i = 0; i < m_files.size() && !m_stopped; ++i) {
        if (m_files.at(i).isDir)
            note(makeFolder(i));
    }
    // File data, reporting every entry as it is reached.
    for (int i = 0; i < m_files.size() && !m_stopped; ++i) {
        const ZipReader::FileInfo &info = m_files.at(i);
        if (callback)
            callback(info.filePath, i + 1, m_files.size());
        if (info.isFile) {
            note(writeFile(i));
        } else if (!info.isDir && !info.isSymLink) {
            qWarning("QZip: entry %d has a kind that cannot be unpacked", i);
            note(Outcome::Refused);
        }
    }
    // Links last, so that no file or folder is ever placed through one of them.
    for (int i = 0; i < m_files.size() && !m_stopped; ++i) {
        if (m_files.at(i).isSymLink)
            note(makeLink(i));
    }

    const bool linksChecked = recheckLinks();
    const bool modesSet = applyFolderModes();
    return m_complete && linksChecked && modesSet;
}

bool ZipExtractor::open(const QString &destination)
{
    QDir().mkpath(destination);
    const QByteArray encoded = QFile::encodeName(destination);
    char canonical[PATH_MAX];
    if (!::realpath(encoded.constData(), canonical)) {
        qWarning("QZip: cannot open the destination folder: %s", std::strerror(errno));
        return false;
    }
    m_rootPath = canonical;
    m_root.reset(::open(canonical, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_root.isValid())
        return false;
    // A destination that cannot be listed is not an empty one: unpacking into it could not
    // tell its entries from the archive's.
    QList<QByteArray> names;
    int error = 0;
    if (!FsUtils::listEntriesAt(m_root.get(), &names, &error)) {
        qWarning("QZip: cannot list the destination folder: %s", std::strerror(error));
        return false;
    }
    m_replacing = !names.isEmpty();
    if (m_replacing && !removeLeftovers(m_root.get(), m_rootPath))
        return false;
    m_umask = processUmask();
    if (auto *file = qobject_cast<QFile *>(m_reader.device); file && file->handle() >= 0)
        ::posix_fadvise(file->handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

void ZipExtractor::note(Outcome outcome)
{
    if (outcome == Outcome::Refused || outcome == Outcome::Failed)
        m_complete = false;
    if (outcome == Outcome::Failed)
        m_stopped = true;
}

ZipExtractor::Outcome ZipExtractor::makeFolder(int index)
{
    QList<QByteArray> parts;
    if (!partsOf(index, &parts))
        return Outcome::Skipped;
    UniqueFd folder;
    QByteArray path;
    const Outcome outcome = enterFolders(parts, parts.size(), &folder, &path);
    if (outcome == Outcome::Done)
        m_finalModes.insert(path, toMode(m_files.at(index).permissions) & ~m_umask & 0777);
    return outcome;
}

ZipExtractor::Outcome ZipExtractor::writeFile(int index)
{
    Place place;
    EntryData entry;
    if (!partsOf(index, &place.parts))
        return Outcome::Skipped;
    if (!m_reader.locateData(index, &entry))
        return Outcome::Refused;
    if (const Outcome placed = enterPlace(&place); placed != Outcome::Done)
        return placed;
    QByteArray name;
    UniqueFd out = createFile(place, &name);
    if (!out.isValid())
        return Outcome::Failed;
    const int fd = out.get();
    const StreamResult result = m_reader.streamData(
        entry, [fd](const char *data, qint64 size) { return writeAll(fd, data, size); });
    const mode_t mode = toMode(m_files.at(index).permissions) & ~m_umask & 0777;
    // The close is checked too: it is where a file system may report data it could not store.
    if (result == StreamResult::Ok && ::fchmod(fd, mode) == 0 && ::close(out.release()) == 0
        && putInPlace(place, name))
        return Outcome::Done;
    const int error = errno;
    out.reset();
    // Never leave a partial or corrupt file behind; an old file at the place stays as it was.
    ::unlinkat(place.folder.get(), name.constData(), 0);
    if (result == StreamResult::DataError)
        return Outcome::Refused;
    qWarning("QZip: cannot write %s: %s", place.path.constData(), std::strerror(error));
    return Outcome::Failed;
}

ZipExtractor::Outcome ZipExtractor::makeLink(int index)
{
    Place place;
    if (!partsOf(index, &place.parts))
        return Outcome::Skipped;
    const QByteArray target = upToZero(m_reader.entryData(index, PATH_MAX - 1));
    if (target.isEmpty()) {
        qWarning("QZip: symbolic link %s has no target", qPrintable(m_files.at(index).filePath));
        return Outcome::Refused;
    }
    if (const Outcome placed = enterPlace(&place); placed != Outcome::Done)
        return placed;
    QByteArray resolved;
    if (!resolvePath(target.startsWith('/') ? target : joinPath(place.folderPath, target),
                     &resolved)
        || !isInside(m_rootPath, resolved)) {
        qWarning("QZip: symbolic link %s leads outside the destination, skipped",
                 place.path.constData());
        return Outcome::Skipped;
    }
    QByteArray name;
    if (!makeLinkNamed(place, target, &name)) {
        qWarning("QZip: cannot create symbolic link %s", place.path.constData());
        return Outcome::Failed;
    }
    if (!putInPlace(place, name)) {
        ::unlinkat(place.folder.get(), name.constData(), 0);
        return Outcome::Failed;
    }
    m_links.append({ place.path, target });
    return Outcome::Done;
}

// Creates the file an entry's data goes to, under the name given back in name: the place itself
// in a fresh destination, a new temporary name beside it otherwise.
UniqueFd ZipExtractor::createFile(const Place &place, QByteArray *name)
{
    const int folder = place.folder.get();
    UniqueFd out;
    if (!m_replacing) {
        *name = place.name;
        if (!clearPlace(folder, place.name, place.path))
            return out;
        out.reset(::openat(folder, name->constData(), NewFileFlags, 0600));
    } else if (!folderInTheWay(folder, place.name, place.path)) {
        for (int attempt = 0; attempt < TemporaryNameAttempts && !out.isValid(); ++attempt) {
            *name = FsUtils::temporaryNameFor(place.name);
            out.reset(::openat(folder, name->constData(), NewFileFlags, 0600));
            if (!out.isValid() && errno != EEXIST)
                break;
        }
    } else {
        return out;
    }
    if (!out.isValid())
        qWarning("QZip: cannot create %s: %s", place.path.constData(), std::strerror(errno));
    return out;
}

// Makes the link an entry stands for, under the name given back in name, as createFile() does
// for a file. False when nothing was made.
bool ZipExtractor::makeLinkNamed(const Place &place, const QByteArray &target, QByteArray *name)
{
    const int folder = place.folder.get();
    if (!m_replacing) {
        *name = place.name;
        return clearPlace(folder, place.name, place.path)
            && ::symlinkat(target.constData(), folder, name->constData()) == 0;
    }
    if (folderInTheWay(folder, place.name, place.path))
        return false;
    for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
        *name = FsUtils::temporaryNameFor(place.name);
        if (::symlinkat(target.constData(), folder, name->constData()) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Gives a whole file or link made under a temporary name its place, replacing whatever file or
// link stood there in one step.
bool ZipExtractor::putInPlace(const Place &place, const QByteArray &name)
{
    if (!m_replacing)
        return true;
    const int folder = place.folder.get();
    if (::renameat(folder, name.constData(), folder, place.name.constData()) == 0)
        return true;
    qWarning("QZip: cannot replace %s: %s", place.path.constData(), std::strerror(errno));
    return false;
}

// Removes the temporary files and links that an unpacking killed before its rename left in a
// folder it wrote. Folders are never ours under such a name and stay. False when the folder
// cannot be listed or a leftover cannot be deleted.
bool ZipExtractor::removeLeftovers(int folder, const QByteArray &path)
{
    if (m_sweptFolders.contains(path))
        return true;
    QList<QByteArray> names;
    int error = 0;
    if (!FsUtils::listEntriesAt(folder, &names, &error)) {
        qWarning("QZip: cannot list %s: %s", path.constData(), std::strerror(error));
        return false;
    }
    m_sweptFolders.insert(path);
    for (const QByteArray &name : qAsConst(names)) {
        struct stat info;
        if (FsUtils::isTemporaryName(name)
            && ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))
            && ::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT) {
            qWarning("QZip: cannot delete %s: %s", joinPath(path, name).constData(),
                     std::strerror(errno));
            return false;
        }
    }
    return true;
}

// The entry's path in parts below the destination; false (and the entry skipped) when it is
// empty or climbs out.
bool ZipExtractor::partsOf(int index, QList<QByteArray> *parts) const
{
    if (!splitPath(m_files.at(index).filePath, parts)) {
        qWarning("QZip: %s lies outside the destination, skipped",
                 qPrintable(m_files.at(index).filePath));
        return false;
    }
    return !parts->isEmpty();
}

// The step every file and link takes: the folders that hold it are made or entered, each without
// following a link unless that stays inside, and its place in the last one is named.
ZipExtractor::Outcome ZipExtractor::enterPlace(Place *place)
{
    const Outcome outcome
        = enterFolders(place->parts, place->parts.size() - 1, &place->folder, &place->folderPath);
    if (outcome == Outcome::Done) {
        place->name = place->parts.constLast();
        place->path = joinPath(place->folderPath, place->name);
    }
    return outcome;
}

// Opens (creating when missing) the first count parts below the destination.
ZipExtractor::Outcome ZipExtractor::enterFolders(const QList<QByteArray> &parts, int count,
                                                 UniqueFd *folder, QByteArray *folderPath)
{
    UniqueFd current(::dup(m_root.get()));
    QByteArray path = m_rootPath;
    for (int i = 0; i < count; ++i) {
        const QByteArray &part = parts.at(i);
        QByteArray next = joinPath(path, part);
        bool throughLink = false;
        struct stat info;
        if (::fstatat(current.get(), part.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || ::mkdirat(current.get(), part.constData(), 0700) != 0) {
                qWarning("QZip: cannot create folder %s: %s", next.constData(),
                         std::strerror(errno));
                return Outcome::Failed;
            }
            if (!m_finalModes.contains(next))
                m_finalModes.insert(next, 0777 & ~m_umask);
            m_sweptFolders.insert(next); // new and empty: nothing was left in it
        } else if (S_ISLNK(info.st_mode)) {
            QByteArray resolved;
            if (!resolvePath(next, &resolved) || !isInside(m_rootPath, resolved)) {
                qWarning("QZip: %s leads outside the destination, skipped", next.constData());
                return Outcome::Skipped;
            }
            next = resolved;
            throughLink = true;
        } else if (!S_ISDIR(info.st_mode)) {
            qWarning("QZip: %s is in the way of a folder", next.constData());
            return Outcome::Failed;
        }
        UniqueFd child
            = throughLink ? FsUtils::openFolder(next) : FsUtils::openFolderAt(current.get(), part);
        if (!child.isValid()) {
            qWarning("QZip: cannot open folder %s: %s", next.constData(), std::strerror(errno));
            return Outcome::Failed;
        }
        keepWritable(child.get(), next);
        if (m_replacing && !removeLeftovers(child.get(), next))
            return Outcome::Failed;
        current = std::move(child);
        path = next;
    }
    *folder = std::move(current);
    *folderPath = path;
    return Outcome::Done;
}

// A folder that already exists must stay writable for its owner while it is being filled;
// unless it is an entry of its own it gets its old permissions back afterwards.
void ZipExtractor::keepWritable(int fd, const QByteArray &path)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || (info.st_mode & S_IRWXU) == S_IRWXU)
        return;
    if (!m_finalModes.contains(path))
        m_finalModes.insert(path, info.st_mode & 07777);
    ::fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
}

// A link made later, in this run or an earlier one into the same folder, can change where
// an earlier, then dangling, link leads: every link below the destination is checked again,
// until none leads outside. Those of earlier runs come first, then this run's in the order
// they were made, and the last one of a loop goes; this run's links are known even in a
// folder that cannot be listed. False when a folder below the destination cannot be searched
// for links: one left unchecked could lead outside.
bool ZipExtractor::recheckLinks()
{
    QSet<QByteArray> ours;
    for (const Link &link : qAsConst(m_links))
        ours.insert(link.path);
    QList<QByteArray> earlier;
    int error = 0;
    bool searched = FsUtils::linksBelow(m_root.get(), m_rootPath, &earlier, &error);
    if (!searched)
        qWarning("QZip: cannot search %s for links: %s", m_rootPath.constData(),
                 std::strerror(error));
    std::sort(earlier.begin(), earlier.end());
    QList<Link> all;
    for (const QByteArray &path : qAsConst(earlier)) {
        if (!ours.contains(path))
            all.append({ path, linkTarget(path) });
    }
    all += m_links;
    bool removed = true;
    while (removed) {
        removed = false;
        for (int i = all.size() - 1; i >= 0; --i) {
            const Link &link = all.at(i);
            QByteArray resolved;
            if (resolvePath(link.path, &resolved) && isInside(m_rootPath, resolved))
                continue;
            qWarning("QZip: symbolic link %s leads outside the destination or in a loop, removed",
                     link.path.constData());
            if (linkTarget(link.path) == link.target && ::unlink(link.path.constData()) != 0
                && errno != ENOENT) {
                qWarning("QZip: cannot delete %s: %s", link.path.constData(), std::strerror(errno));
                searched = false;
            }
            all.removeAt(i);
            removed = true;
        }
    }
    return searched;
}

// Folders get their final permissions after their contents, deepest first, so a read-only
// folder can still be filled.
bool ZipExtractor::applyFolderModes()
{
    std::vector<std::pair<QByteArray, mode_t>> folders;
    for (auto it = m_finalModes.cbegin(); it != m_finalModes.cend(); ++it)
        folders.emplace_back(it.key(), it.value());
    std::sort(folders.begin(), folders.end(), [](const auto &a, const auto &b) {
        const int depthA = a.first.count('/');
        const int depthB = b.first.count('/');
        return depthA != depthB ? depthA > depthB : a.first < b.first;
    });
    bool ok = true;
    for (const auto &folder : folders) {
        const UniqueFd fd = FsUtils::openFolder(folder.first);
        if (!fd.isValid() || ::fchmod(fd.get(), folder.second) != 0) {
            qWarning("QZip: cannot set the permissions of %s", folder.first.constData());
            ok = false;
        }
    }
    m_finalModes.clear();
    return ok;
}
