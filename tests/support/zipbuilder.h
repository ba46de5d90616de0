#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds ZIP archives in memory, with every header field under the test's control, so that tests
// can make the odd and hostile archives that no real tool writes.
class ZipBuilder
{
public:
    struct Entry
    {
        QByteArray name;
        QByteArray data; // the uncompressed content
        quint16 method = 8; // 0 stored, 8 deflated; any other value stores the bytes as they are
        int level = 9; // zlib's compression level for a deflated entry
        quint8 host = 3; // high byte of "version made by": 0 MS-DOS, 3 Unix, 11 NTFS ...
        quint16 versionNeeded = 20;
        quint16 flags = 0;
        quint32 externalAttributes = 0;
        quint16 dosTime = 0x6000; // 12:00:00
        quint16 dosDate = 0x5a21; // 2025-01-01
        // Values written instead of the computed ones when not -1.
        qint64 crc = -1;
        qint64 compressedSize = -1;
        qint64 uncompressedSize = -1;
        int localMethod = -1;
        qint64 localHeaderOffset = -1;
        // Bytes written as the entry's compressed data instead of data compressed by method.
        QByteArray payload;
        bool usePayload = false;
    };

    static Entry file(const QByteArray &name, const QByteArray &data, quint32 mode = 0644);
    static Entry folder(const QByteArray &name, quint32 mode = 0755);
    static Entry symlink(const QByteArray &name, const QByteArray &target);
    // An entry made on MS-DOS or Windows, described by its attribute byte (0x10 folder, 0x01
    // read-only).
    static Entry dosEntry(const QByteArray &name, const QByteArray &data, quint8 attributes,
                          quint8 host = 0);

    ZipBuilder &add(const Entry &entry);
    QList<Entry> &entries() { return m_entries; }

    QByteArray comment; // archive comment, counted in the end record
    QByteArray trailing; // bytes after the comment that the end record does not count
    bool zip64Locator = false; // write a ZIP64 end locator before the end record
    int entryCount = -1; // entry count written in the end record when not -1
    qint64 directoryOffset = -1; // directory offset written in the end record when not -1

    QByteArray build() const;
    bool write(const QString &path) const;

    static QByteArray rawDeflate(const QByteArray &data, int level = 9);
    static quint32 crc32Of(const QByteArray &data);

private:
    QList<Entry> m_entries;
};
