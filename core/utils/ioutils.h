#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Whole-file reads and writes and the clean-up of the archive cache. Nothing here follows a
// symbolic link when it writes or deletes.
class IOUtils
{
public:
    // The whole content; empty when the file cannot be read.
    static QByteArray readFileIntoByteArray(const QString &filePath);

    // Replaces the file atomically: true only when every write, the sync and the close succeeded
    // and the file then took the final name; on failure the old file stays as it was and nothing
    // temporary is left. Anything but a regular file at the path (a link, a FIFO, a device) is
    // refused rather than written through or replaced.
    static bool writeByteArrayToFile(const QByteArray &bytes, const QString &filePath);

    // Deletes the visible files of a folder last modified no later than the cutoff. Hidden entries
    // and old sub-folders stay; returns how many visible entries are newer and remain.
    static int removeFilesOlderThan(const QString &folderPath, const QDateTime &cutoff);

    // Deletes the folder's own visible files, then the folder when it is empty (not recursive).
    // Refuses empty and relative paths, any path that is or leads to root ("/..", a link to "/"),
    // and symbolic links; true when the folder is gone.
    static bool removeDirectory(const QString &folderPath);

private:
    IOUtils() = delete;
};
