#include "utils/ioutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "utils/fsutils.h"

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
    // QSaveFile would write to a link's target, and its rename would swap a FIFO or a device for
    // a plain file: only a regular file, or nothing, may stand where a file of ours belongs.
    struct stat status;
    if (::lstat(QFile::encodeName(filePath).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return false;

    // Written under a temporary name and renamed on commit, so a failed or partial write never
    // leaves a truncated file behind, and the old content survives the failure.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size())
        return false; // the temporary file is discarded with the object
    return file.commit();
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
