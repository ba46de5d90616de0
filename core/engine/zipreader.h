#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>

class ZipReaderPrivate;

// Reads a single-volume ZIP archive under 2 GiB with stored and deflated entries and unpacks it
// below a folder. Problems are reported as "QZip: " warnings and show to the caller only as
// fewer entries, empty data or a false result.
class ZipReader
{
public:
    struct FileInfo
    {
        FileInfo();
        FileInfo(const FileInfo &other);
        FileInfo &operator=(const FileInfo &other);
        ~FileInfo();

        QString filePath;
        uint isDir : 1;
        uint isFile : 1;
        uint isSymLink : 1;
        QFile::Permissions permissions;
        uint crc;
        qint64 size;
        QDateTime lastModified;
    };

    explicit ZipReader(const QString &archive, QIODevice::OpenMode mode = QIODevice::ReadOnly);
    // Reads an archive already open for reading, for a caller that must unpack exactly the file
    // it has checked; the device stays the caller's and is left open.
    explicit ZipReader(QIODevice *device);
    ~ZipReader();

    QList<FileInfo> fileInfoList() const;
    QByteArray fileData(const QString &fileName) const;
    bool extractAll(const QString &destination,
                    const std::function<void(const QString &, int, int)> &callback = {}) const;
    void close();

private:
    Q_DISABLE_COPY(ZipReader)
    ZipReaderPrivate *d;
};
