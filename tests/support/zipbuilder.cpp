/*
 * Turns a list of entries into the bytes of a ZIP archive. The factory helpers fill an Entry with
 * the attribute bits its kind needs, and add collects entries in order. build writes each entry's
 * local header and data, gathers its central directory record alongside, then appends the
 * directory, an optional ZIP64 locator and the end record. Each size, checksum, method and offset
 * is computed unless the test has set the override to something other than -1, and every
 * multi-byte field is little-endian.
 */
#include "zipbuilder.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

namespace {

// Keeps only the low 16 bits: 0x12345 goes out as the bytes 45 23.
void putUShort(QByteArray &out, quint32 value)
{
    char bytes[2];
    qToLittleEndian<quint16>(quint16(value), bytes);
    out.append(bytes, 2);
}

// Takes quint64 so that the qint64 sizes and offsets of build can be passed straight in; only
// their low 32 bits are written.
void putUInt(QByteArray &out, quint64 value)
{
    char bytes[4];
    qToLittleEndian<quint32>(quint32(value), bytes);
    out.append(bytes, 4);
}

// -1 alone means no override, so zero or any other negative value is written as it stands.
qint64 pick(qint64 override, qint64 computed)
{
    return override == -1 ? computed : override;
}

} // namespace

ZipBuilder::Entry ZipBuilder::file(const QByteArray &name, const QByteArray &data, quint32 mode)
{
    Entry entry;
    entry.name = name;
    entry.data = data;
    // Unix mode in the upper 16 bits, with 0100000 marking a regular file: the default 0644 gives
    // 0100644 << 16.
    entry.externalAttributes = (0100000 | mode) << 16;
    return entry;
}

ZipBuilder::Entry ZipBuilder::folder(const QByteArray &name, quint32 mode)
{
    Entry entry;
    entry.name = name;
    // Stored, so build writes the empty data as it is instead of running it through deflate.
    entry.method = 0;
    // 040000 marks a directory in the Unix half, and the low byte sets the DOS folder bit 0x10 as
    // well.
    entry.externalAttributes = ((040000 | mode) << 16) | 0x10;
    return entry;
}

ZipBuilder::Entry ZipBuilder::symlink(const QByteArray &name, const QByteArray &target)
{
    Entry entry;
    entry.name = name;
    // The link target is the content, stored uncompressed under mode 0120777: a symbolic link with
    // every permission bit set.
    entry.data = target;
    entry.method = 0;
    entry.externalAttributes = (0120777u) << 16;
    return entry;
}

ZipBuilder::Entry ZipBuilder::dosEntry(const QByteArray &name, const QByteArray &data,
                                       quint8 attributes, quint8 host)
{
    Entry entry;
    entry.name = name;
    entry.data = data;
    entry.host = host;
    entry.externalAttributes = attributes;
    return entry;
}

ZipBuilder &ZipBuilder::add(const Entry &entry)
{
    m_entries.append(entry);
    return *this;
}

QByteArray ZipBuilder::rawDeflate(const QByteArray &data, int level)
{
    z_stream stream {};
    // Negative window bits make zlib write raw deflate data with no zlib header or trailer, the
    // form ZIP entries carry.
    deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the largest output this input can give, so one Z_FINISH call fits, and the
    // buffer is then cut to total_out.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

quint32 ZipBuilder::crc32Of(const QByteArray &data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

QByteArray ZipBuilder::build() const
{
    QByteArray archive;
    QByteArray directory;
    for (const Entry &entry : m_entries) {
        // A payload the test has set wins; otherwise method 8 deflates at the entry's level and
        // every other method writes the data unchanged.
        const QByteArray payload = entry.usePayload ? entry.payload
            : entry.method == 8                     ? rawDeflate(entry.data, entry.level)
                                                    : entry.data;
        // Checksum and uncompressed size come from data even when a payload replaces the written
        // bytes, so a test can make them disagree.
        const qint64 crc = pick(entry.crc, crc32Of(entry.data));
        const qint64 compressed = pick(entry.compressedSize, payload.size());
        const qint64 uncompressed = pick(entry.uncompressedSize, entry.data.size());
        // Taken before this entry's header is appended; an override changes only what the
        // directory record points at.
        const qint64 offset = pick(entry.localHeaderOffset, archive.size());

        putUInt(archive, 0x04034b50);
        putUShort(archive, entry.versionNeeded);
        putUShort(archive, entry.flags);
        // Only the local header takes localMethod; the directory record below keeps method, so the
        // two can differ.
        putUShort(archive, quint32(pick(entry.localMethod, entry.method)));
        putUShort(archive, entry.dosTime);
        putUShort(archive, entry.dosDate);
        putUInt(archive, quint64(crc));
        putUInt(archive, quint64(compressed));
        putUInt(archive, quint64(uncompressed));
        putUShort(archive, quint32(entry.name.size()));
        putUShort(archive, 0);
        archive.append(entry.name);
        archive.append(payload);

        putUInt(directory, 0x02014b50);
        putUShort(directory, (quint32(entry.host) << 8) | 30);
        putUShort(directory, entry.versionNeeded);
        putUShort(directory, entry.flags);
        putUShort(directory, entry.method);
        putUShort(directory, entry.dosTime);
        putUShort(directory, entry.dosDate);
        putUInt(directory, quint64(crc));
        putUInt(directory, quint64(compressed));
        putUInt(directory, quint64(uncompressed));
        putUShort(directory, quint32(entry.name.size()));
        putUShort(directory, 0); // extra field
        putUShort(directory, 0); // comment
        putUShort(directory, 0); // disk
        putUShort(directory, 0); // internal attributes
        putUInt(directory, entry.externalAttributes);
        putUInt(directory, quint64(offset));
        directory.append(entry.name);
    }
    // The directory starts right after the last entry's data.
    const qint64 directoryStart = archive.size();
    archive.append(directory);
    // Locator with disk 0, the directory's start in its offset field and 1 disk in total; no ZIP64
    // end record is written.
    if (zip64Locator) {
        putUInt(archive, 0x07064b50);
        putUInt(archive, 0);
        putUInt(archive, quint64(directoryStart));
        putUInt(archive, 0);
        putUInt(archive, 1);
    }
    // Written twice, for this disk and for all disks, each cut to 16 bits.
    const quint32 count = quint32(pick(entryCount, m_entries.size()));
    putUInt(archive, 0x06054b50);
    putUShort(archive, 0);
    putUShort(archive, 0);
    putUShort(archive, count);
    putUShort(archive, count);
    putUInt(archive, quint64(directory.size()));
    putUInt(archive, quint64(pick(directoryOffset, directoryStart)));
    putUShort(archive, quint32(comment.size()));
    archive.append(comment);
    // Follows the comment without being counted in its length.
    archive.append(trailing);
    return archive;
}

bool ZipBuilder::write(const QString &path) const
{
    QFile file(path);
    const QByteArray bytes = build();
    // True only if the file opened, every byte went out and the flush succeeded.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}
