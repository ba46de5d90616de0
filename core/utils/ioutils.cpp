#include "utils/ioutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "utils/fsutils.h"

#include <fcntl.h>
#include <sys/stat.h>

QByteArray IOUtils::readFileIntoByteArray(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool IOUtils::writeByteArrayToFile(const QByteArray &bytes, const QString &filePath)
{
    if (filePath.isEmpty())
        return false;
    const QFileInfo info(filePath);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    // The folder may be reached through links (a desktop folder often is one); the file itself
    // never is.
    const FsUtils::UniqueFd folder(::open(QFile::encodeName(info.absolutePath()).constData(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return false;
    // Only a regular file, or nothing, may stand where a file of ours belongs: a link, a FIFO
    // or a device there is refused rather than written through or replaced.
    struct stat status;
    if (::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISREG(status.st_mode))
        return false;
    // Written under a hidden temporary name and renamed only once every byte is on disk, so a
    // full disk never leaves a short file in place of the old one.
    return FsUtils::replaceFileAt(folder.get(), name, bytes);
}

int IOUtils::removeFilesOlderThan(const QString &folderPath, const QDateTime &cutoff)
{
    const QFileInfo folder(folderPath);
    // A link in place of the folder leads to somebody else's files: treat it as no folder at all.
    if (folderPath.isEmpty() || folder.isSymLink() || !folder.isDir())
        return 0;

    int remaining = 0;
    const QFileInfoList entries
        = QDir(folderPath).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (cutoff < entry.lastModified()) {
            ++remaining;
            continue;
        }
        // Only files go; removing a link deletes the link, never what it points to.
        if (!entry.isDir() || entry.isSymLink())
            QFile::remove(entry.absoluteFilePath());
    }
    return remaining;
}

bool IOUtils::removeDirectory(const QString &folderPath)
{
    if (folderPath.isEmpty() || QDir::isRelativePath(folderPath))
        return false;
    const QString path = QDir::cleanPath(folderPath);
    // cleanPath leaves "/.." as it stands; the kernel takes it, and any link on the way, to "/".
    QByteArray resolved;
    if (path == QLatin1String("/")
        || !FsUtils::resolvePath(QFile::encodeName(folderPath), &resolved) || resolved == "/")
        return false;
    const QFileInfo folder(path);
    if (folder.isSymLink() || !folder.isDir())
        return false;

    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files)
        QFile::remove(file.absoluteFilePath());
    return QDir().rmdir(path);
}
