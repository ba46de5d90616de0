/*
 * Reads a ZIP archive from a QIODevice and unpacks its entries. Each public ZipReader method first
 * calls scanFiles, which runs once per reader: it finds the end record, refuses ZIP64 and
 * multi-volume archives, and loads every central directory record into headers. fillFileInfo turns
 * one stored record into a FileInfo. locateData checks an entry and finds where its data starts
 * through the entry's local header. streamData then copies or inflates that data in chunks to a
 * sink and checks its CRC-32; entryData collects it in memory, and extractAll hands the file list
 * to ZipExtractor.
 */
#include "engine/zipreader.h"

#include "engine/zipbuffers.h"
#include "engine/zipextractor.h"
#include "engine/zipreader_p.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>
#include <zlib.h>

namespace {

// The comment length is a 16-bit field, so the end record's comment is never longer than this,
// which bounds the backward search in scanFiles.
constexpr int MaxCommentSize = 65535;
// Offsets and sizes below this fit a signed 32-bit int, which the QByteArray sizes and int casts
// further on rely on.
constexpr qint64 MaxArchiveSize = 0x7fffffff;
// Compared in locateData with the low byte of an entry's version-needed field; entries asking for
// more are refused.
constexpr int HighestVersionNeeded = 20;
constexpr int SignatureSize = 4;
// General-purpose flag bits.
constexpr quint16 EncryptedFlag = 0x0001;
// With this flag set the stored name is decoded as UTF-8, otherwise with the local 8-bit encoding.
constexpr quint16 Utf8NameFlag = 0x0800;
// A size or offset field holding all ones stands for a value in the ZIP64 records.
constexpr quint32 Zip64Value = 0xffffffff;

// Both readers take the little-endian bytes at p and need at least two or four readable bytes
// there.
quint16 readUShort(const char *p)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(p));
}

quint32 readUInt(const char *p)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(p));
}

// The records this reader reads: signature, fixed size and the offsets of their fields, each
// record beginning with its signature. Names and extra fields follow the fixed part.
namespace LocalHeader {
// Every record layout below gives field offsets from the record's first byte, the signature being
// at 0.
constexpr quint32 Signature = 0x04034b50;
constexpr int Size = 30;
enum Field {
    VersionNeeded = 4,
    Flags = 6,
    Method = 8,
    ModTime = 10,
    ModDate = 12,
    Crc = 14,
    CompressedSize = 18,
    UncompressedSize = 22,
    NameLength = 26,
    ExtraLength = 28
};
} // namespace LocalHeader

namespace CentralHeader {
constexpr quint32 Signature = 0x02014b50;
constexpr int Size = 46;
enum Field {
    MadeBy = 4,
    VersionNeeded = 6,
    Flags = 8,
    Method = 10,
    ModTime = 12,
    ModDate = 14,
    Crc = 16,
    CompressedSize = 20,
    UncompressedSize = 24,
    NameLength = 28,
    ExtraLength = 30,
    CommentLength = 32,
    StartDisk = 34,
    InternalAttributes = 36,
    ExternalAttributes = 38,
    LocalHeaderOffset = 42
};
} // namespace CentralHeader

namespace EndOfDirectory {
constexpr quint32 Signature = 0x06054b50;
constexpr int Size = 22;
enum Field {
    ThisDisk = 4,
    DirectoryDisk = 6,
    EntriesHere = 8,
    EntryCount = 10,
    DirectorySize = 12,
    DirectoryOffset = 16,
    CommentLength = 20
};
} // namespace EndOfDirectory

// Stands right before the end record of a ZIP64 archive and points to its own end record,
// which this reader does not read.
namespace Zip64Locator {
constexpr quint32 Signature = 0x07064b50;
constexpr int Size = 20;
enum Field { EndRecordDisk = 4, EndRecordOffset = 8, DiskCount = 16 };
} // namespace Zip64Locator

} // namespace

// A default FileInfo has no kind set, so an entry that fillFileInfo gives up on stays neither
// folder, file nor link.
ZipReader::FileInfo::FileInfo()
    : isDir(false)
    , isFile(false)
    , isSymLink(false)
    , crc(0)
    , size(0)
{ }

ZipReader::FileInfo::FileInfo(const FileInfo &other) = default;
ZipReader::FileInfo &ZipReader::FileInfo::operator=(const FileInfo &other) = default;
ZipReader::FileInfo::~FileInfo() = default;

void QZipPrivate::fillFileInfo(int index, ZipReader::FileInfo &fileInfo) const
{
    const ZipFileHeader &header = headers.at(index);
    const char *record = header.centralRecord.constData();
    // The high byte of the made-by field names the host system, which decides how the external
    // attributes are read below.
    const int host = readUShort(record + CentralHeader::MadeBy) >> 8;
    const quint32 attributes = readUInt(record + CentralHeader::ExternalAttributes);
    const quint16 flags = readUShort(record + CentralHeader::Flags);

    // The name is cut at its first zero byte before decoding, and backslashes are turned into
    // slashes so all later checks see one separator.
    const QByteArray storedName = upToZero(header.fileName);
    QString name
        = flags & Utf8NameFlag ? QString::fromUtf8(storedName) : QString::fromLocal8Bit(storedName);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool namedAsFolder = name.endsWith(QLatin1Char('/'));

    switch (host) {
    case 0: // MS-DOS and FAT
    case 6: // HPFS
    case 10: // Windows NTFS as some tools label it
    case 11: // NTFS
    case 14: // VFAT
        // On these hosts the 0x10 attribute bit or a trailing slash makes a folder; write
        // permission is granted unless the 0x01 bit is set, and folders also get every execute
        // bit.
        fileInfo.isDir = (attributes & 0x10) || namedAsFolder;
        fileInfo.isFile = !fileInfo.isDir;
        fileInfo.permissions
            = QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
        if (!(attributes & 0x01))
            fileInfo.permissions
                |= QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;
        if (fileInfo.isDir)
            fileInfo.permissions
                |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        break;
    case 3: // Unix
    case 19: { // OS X (Darwin), which stores Unix modes
        // Unix modes sit in the upper 16 bits of the external attributes; the top four bits of the
        // mode give the kind.
        const quint32 mode = attributes >> 16;
        switch (mode & 0xF000) {
        case 0x4000:
            fileInfo.isDir = true;
            break;
        case 0x8000:
            fileInfo.isFile = true;
            break;
        case 0xA000:
            fileInfo.isSymLink = true;
            break;
        case 0: // writers that store only the permission bits
            fileInfo.isDir = namedAsFolder;
            fileInfo.isFile = !namedAsFolder;
            break;
        default:
            break;
        }
        // A trailing slash wins over the stored kind, so a name like "a/" is always a folder.
        if (namedAsFolder) {
            fileInfo.isDir = true;
            fileInfo.isFile = fileInfo.isSymLink = false;
        }
        const QFile::Permissions owner[]
            = { QFile::ReadOwner | QFile::ReadUser, QFile::WriteOwner | QFile::WriteUser,
                QFile::ExeOwner | QFile::ExeUser };
        const QFile::Permission group[] = { QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup };
        const QFile::Permission other[] = { QFile::ReadOther, QFile::WriteOther, QFile::ExeOther };
        // Each pass maps one permission bit for owner, group and other: bit 0 tests 0400, 040 and
        // 04 (read), bit 1 the write bits, bit 2 the execute bits; mode 0755 gives owner read,
        // write and execute and read and execute to group and other.
        for (int bit = 0; bit < 3; ++bit) {
            if (mode & (0400 >> bit))
                fileInfo.permissions |= owner[bit];
            if (mode & (040 >> bit))
                fileInfo.permissions |= group[bit];
            if (mode & (04 >> bit))
                fileInfo.permissions |= other[bit];
        }
        break;
    }
    default:
        // The entry keeps its default FileInfo: no kind, no permissions, size, CRC or path.
        qWarning("QZip: Zip entry format at %d is not supported.", index);
        return;
    }

    fileInfo.crc = readUInt(record + CentralHeader::Crc);
    fileInfo.size = readUInt(record + CentralHeader::UncompressedSize);
    const quint16 time = readUShort(record + CentralHeader::ModTime);
    const quint16 date = readUShort(record + CentralHeader::ModDate);
    // DOS time fields: hours in the top five bits, minutes in the next six, seconds halved in the
    // low five; time 28074 gives 13:45:20.
    fileInfo.lastModified
        = QDateTime(QDate(1980 + (date >> 9), (date >> 5) & 0xf, date & 0x1f),
                    QTime(time >> 11, (time >> 5) & 0x3f, (time & 0x1f) * 2), Qt::LocalTime);

    // Every leading dot and slash is dropped and trailing slashes cut, so "../a/b/" becomes "a/b"
    // and "./x" becomes "x"; ZipExtractor still checks that each path stays inside the
    // destination.
    int start = 0;
    while (start < name.size()
           && (name.at(start) == QLatin1Char('.') || name.at(start) == QLatin1Char('/')))
        ++start;
    name.remove(0, start);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    fileInfo.filePath = name;
}

void ZipReaderPrivate::scanFiles()
{
    // Cleared only after the device is open for reading, so an archive that could not be opened is
    // tried again on the next call.
    if (!indexPending)
        return;
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
        return;
    if (!(device->openMode() & QIODevice::ReadOnly))
        return;
    indexPending = false;

    archiveSize = device->size();
    char signature[SignatureSize];
    // An archive must begin with a local header; this also turns away empty and very short files
    // before the end record is searched for.
    if (!readAt(0, signature, SignatureSize) || readUInt(signature) != LocalHeader::Signature) {
        qWarning("QZip: not a zip file!");
        return;
    }
    if (archiveSize > MaxArchiveSize) {
        qWarning("QZip: archives of 2 GiB or more are not supported");
        return;
    }

    // The end record sits at the end, followed only by its comment: search backwards.
    const qint64 tailSize = qMin<qint64>(archiveSize, EndOfDirectory::Size + MaxCommentSize);
    QByteArray tail(int(tailSize), Qt::Uninitialized);
    if (!readAt(archiveSize - tailSize, tail.data(), tailSize)) {
        qWarning("QZip: EndOfDirectory not found");
        return;
    }
    int found = -1;
    // Candidates go back one byte at a time from the last place the record could start; in a
    // 1000-byte archive without comment the first candidate, i = 0, lies at offset 978, which
    // becomes endOffset.
    for (int i = 0; i <= MaxCommentSize && tailSize - EndOfDirectory::Size - i >= 0; ++i) {
        if (readUInt(tail.constData() + tailSize - EndOfDirectory::Size - i)
            == EndOfDirectory::Signature) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        qWarning("QZip: EndOfDirectory not found");
        return;
    }
    const qint64 endOffset = archiveSize - EndOfDirectory::Size - found;
    const char *end = tail.constData() + tailSize - EndOfDirectory::Size - found;
    const quint16 thisDisk = readUShort(end + EndOfDirectory::ThisDisk);
    const quint16 directoryDisk = readUShort(end + EndOfDirectory::DirectoryDisk);
    const quint16 entriesHere = readUShort(end + EndOfDirectory::EntriesHere);
    const quint16 entryCount = readUShort(end + EndOfDirectory::EntryCount);
    const quint32 directorySize = readUInt(end + EndOfDirectory::DirectorySize);
    const quint32 directoryOffset = readUInt(end + EndOfDirectory::DirectoryOffset);
    // A comment length that does not match where the record was found only warns: the record is
    // used all the same.
    if (readUShort(end + EndOfDirectory::CommentLength) != found)
        qWarning("QZip: failed to parse zip file.");

    // An entry count of all ones is also the real count of an archive of exactly 65,535 entries:
    // Info-ZIP and Python's zipfile write it so, without ZIP64 records. Only the end locator
    // says that the count stands for one in the ZIP64 records.
    bool zip64 = directorySize == Zip64Value || directoryOffset == Zip64Value;
    char locator[Zip64Locator::Size];
    // Only the locator's signature is read, right before the end record; it sets zip64 even when
    // no field of the end record holds all ones.
    if (endOffset >= Zip64Locator::Size
        && readAt(endOffset - Zip64Locator::Size, locator, SignatureSize)
        && readUInt(locator) == Zip64Locator::Signature)
        zip64 = true;
    if (zip64) {
        qWarning("QZip: ZIP64 archives are not supported");
        return;
    }
    // A single-volume archive has both disk numbers zero and the same entry count on this disk as
    // in total.
    if (thisDisk != 0 || directoryDisk != 0 || entriesHere != entryCount) {
        qWarning("QZip: multi-volume archives are not supported");
        return;
    }

    if (!device->seek(directoryOffset)) {
        qWarning("QZip: Failed to read complete header, index may be incomplete");
        return;
    }
    // Records are read one after another from the directory's start; any short read or bad
    // signature stops with the headers read so far, and directoryComplete stays false.
    for (int i = 0; i < entryCount; ++i) {
        ZipFileHeader header;
        header.centralRecord = device->read(CentralHeader::Size);
        if (header.centralRecord.size() < CentralHeader::Size) {
            qWarning("QZip: Failed to read complete header, index may be incomplete");
            return;
        }
        const char *record = header.centralRecord.constData();
        if (readUInt(record) != CentralHeader::Signature) {
            qWarning("QZip: invalid header signature, index may be incomplete");
            return;
        }
        const int nameLength = readUShort(record + CentralHeader::NameLength);
        const int extraLength = readUShort(record + CentralHeader::ExtraLength);
        const int commentLength = readUShort(record + CentralHeader::CommentLength);
        header.fileName = device->read(nameLength);
        if (header.fileName.size() != nameLength) {
            qWarning("QZip: Failed to read filename from zip index, index may be incomplete");
            return;
        }
        header.extraField = device->read(extraLength);
        if (header.extraField.size() != extraLength) {
            qWarning("QZip: Failed to read extra field in zip file, skipping file, index may be "
                     "incomplete");
            return;
        }
        header.fileComment = device->read(commentLength);
        if (header.fileComment.size() != commentLength) {
            qWarning("QZip: Failed to read read file comment, index may be incomplete");
            return;
        }
        headers.append(header);
    }
    // Set only here, after all entryCount records were read; extractAll refuses to unpack without
    // it.
    directoryComplete = true;
}

bool ZipReaderPrivate::readAt(qint64 offset, char *data, qint64 size) const
{
    if (offset < 0 || size < 0)
        return false;
    // Only a QFile with an open descriptor gets positioned reads; any other device is seeked and
    // read, which moves its position.
    auto *file = qobject_cast<QFile *>(device);
    const int fd = file ? file->handle() : -1;
    if (fd < 0) {
        return device->isOpen() && device->seek(offset) && device->read(data, size) == size;
    }
    // Plain positioned reads: no extra copy through the device's buffer.
    while (size > 0) {
        // pread may return fewer bytes than asked, so the loop carries on from where it stopped;
        // an interrupted call is retried and end of file (0) fails the read.
        const ssize_t got = ::pread(fd, data, size_t(size), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        offset += got;
        size -= got;
    }
    return true;
}

bool ZipReaderPrivate::locateData(int index, EntryData *data) const
{
    const char *record = headers.at(index).centralRecord.constData();
    // Only the low byte of version-needed is compared; the high byte names the host.
    const int versionNeeded = readUShort(record + CentralHeader::VersionNeeded) & 0xff;
    if (versionNeeded > HighestVersionNeeded) {
        qWarning("QZip: .ZIP specification version %d implementationis needed to extract the data.",
                 versionNeeded);
        return false;
    }
    if (readUShort(record + CentralHeader::Flags) & EncryptedFlag) {
        qWarning("QZip: Unsupported encryption method is needed to extract the data.");
        return false;
    }
    data->compressedSize = readUInt(record + CentralHeader::CompressedSize);
    data->uncompressedSize = readUInt(record + CentralHeader::UncompressedSize);
    data->crc = readUInt(record + CentralHeader::Crc);
    // The local header's offset is taken from the central record and the local header is then read
    // from there.
    const qint64 headerOffset = readUInt(record + CentralHeader::LocalHeaderOffset);
    if (data->compressedSize == Zip64Value || data->uncompressedSize == Zip64Value
        || headerOffset == Zip64Value) {
        qWarning("QZip: ZIP64 entries are not supported");
        return false;
    }

    char local[LocalHeader::Size];
    if (!readAt(headerOffset, local, LocalHeader::Size)
        || readUInt(local) != LocalHeader::Signature) {
        qWarning("QZip: invalid local header at entry %d", index);
        return false;
    }
    data->method = readUShort(local + LocalHeader::Method);
    // Data starts after the local header's own name and extra field, whose lengths may differ from
    // the central record's: at header offset 100 with an 8-byte name and no extra field it begins
    // at 138.
    data->offset = headerOffset + LocalHeader::Size + readUShort(local + LocalHeader::NameLength)
        + readUShort(local + LocalHeader::ExtraLength);
    if (data->offset + data->compressedSize > archiveSize) {
        qWarning("QZip: data of entry %d lies beyond the end of the archive", index);
        return false;
    }
    if (data->method != 0 && data->method != 8) {
        qWarning("QZip: Unsupported compression method %d is needed to extract the data.",
                 data->method);
        return false;
    }
    // Stored data is read as uncompressedSize bytes in streamData, so a shorter compressed size
    // would read past the entry.
    if (data->method == 0 && data->compressedSize < data->uncompressedSize) {
        qWarning("QZip: stored entry %d is shorter than its size", index);
        return false;
    }
    return true;
}

StreamResult ZipReaderPrivate::streamData(const EntryData &entry, const Sink &sink) const
{
    // Both buffers are made on the first call and reused by every later one.
    if (!inBuffer) {
        inBuffer.reset(new char[ZipBuffers::InputSize]);
        outBuffer.reset(new char[ZipBuffers::OutputSize]);
    }
    char *out = outBuffer.get();
    uLong crc = crc32(0, nullptr, 0);

    // Stored data is copied as is, one output buffer at a time, with the CRC updated before each
    // chunk goes to the sink.
    if (entry.method == 0) {
        qint64 offset = entry.offset;
        qint64 remaining = entry.uncompressedSize;
        while (remaining > 0) {
            const qint64 chunk = qMin(remaining, ZipBuffers::OutputSize);
            if (!readAt(offset, out, chunk))
                return StreamResult::DataError;
            crc = crc32(crc, reinterpret_cast<const Bytef *>(out), uInt(chunk));
            if (!sink(out, chunk))
                return StreamResult::SinkError;
            offset += chunk;
            remaining -= chunk;
        }
    } else {
        z_stream stream;
        std::memset(&stream, 0, sizeof stream);
        // A negative window size makes zlib read raw deflate data without a zlib header, as ZIP
        // entries store it.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            qWarning("QZip: Z_MEM_ERROR: Not enough memory");
            return StreamResult::DataError;
        }
        // inflateEnd runs on every return from here on, including the early error returns.
        std::unique_ptr<z_stream, int (*)(z_stream *)> guard(&stream, inflateEnd);
        qint64 offset = entry.offset;
        qint64 remaining = entry.compressedSize;
        // Hands the filled part of the output buffer to the sink, updates the CRC and resets the
        // buffer; an empty part skips the sink and counts as success.
        const auto handOn = [&]() {
            const qint64 produced = ZipBuffers::OutputSize - stream.avail_out;
            crc = crc32(crc, reinterpret_cast<const Bytef *>(out), uInt(produced));
            stream.next_out = reinterpret_cast<Bytef *>(out);
            stream.avail_out = uInt(ZipBuffers::OutputSize);
            return produced == 0 || sink(out, produced);
        };
        stream.next_out = reinterpret_cast<Bytef *>(out);
        stream.avail_out = uInt(ZipBuffers::OutputSize);
        // inflate() stops when the output buffer is full, even in the middle of a match whose
        // bytes it then still holds: it is called again, input left or not, until the stream
        // ends. Only a stream that can make no more progress without ending is corrupt.
        for (;;) {
            // Input is refilled only once inflate has used all of it; remaining counts compressed
            // bytes not yet read.
            if (stream.avail_in == 0 && remaining > 0) {
                const qint64 chunk = qMin(remaining, ZipBuffers::InputSize);
                if (!readAt(offset, inBuffer.get(), chunk))
                    return StreamResult::DataError;
                offset += chunk;
                remaining -= chunk;
                stream.next_in = reinterpret_cast<Bytef *>(inBuffer.get());
                stream.avail_in = uInt(chunk);
            }
            const uInt inBefore = stream.avail_in;
            const uInt outBefore = stream.avail_out;
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_MEM_ERROR) {
                qWarning("QZip: Z_MEM_ERROR: Not enough memory");
                return StreamResult::DataError;
            }
            // Z_BUF_ERROR only means no progress was possible this call; the progress check below
            // decides whether that is an error.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                qWarning("QZip: Z_DATA_ERROR: Input data is corrupted");
                return StreamResult::DataError;
            }
            if (status == Z_STREAM_END || stream.avail_out == 0) {
                if (!handOn())
                    return StreamResult::SinkError;
                if (status == Z_STREAM_END)
                    break;
                continue;
            }
            // Output space was left, so inflate() wanted input: without any, the stream was cut.
            const bool progressed = stream.avail_in != inBefore || stream.avail_out != outBefore;
            // With no progress, leftover input that inflate will not take, or no input left to
            // read, means the stream cannot end; with input still to read the loop refills it.
            if (!progressed && (stream.avail_in > 0 || remaining == 0)) {
                qWarning("QZip: Z_DATA_ERROR: Input data is corrupted");
                return StreamResult::DataError;
            }
        }
    }
    // The CRC covers all bytes given to the sink, so a sink may already have received data of an
    // entry that fails here.
    if (crc != entry.crc) {
        qWarning("QZip: CRC-32 mismatch, the data is corrupted");
        return StreamResult::DataError;
    }
    return StreamResult::Ok;
}

QByteArray ZipReaderPrivate::entryData(int index, qint64 limit) const
{
    EntryData entry;
    if (!locateData(index, &entry))
        return {};
    QByteArray result;
    // A negative limit means no limit; the cap below MaxArchiveSize keeps the size within int even
    // after one more full output chunk.
    const auto append = [&](const char *data, qint64 size) {
        if ((limit >= 0 && result.size() + size > limit)
            || result.size() + size > MaxArchiveSize - 2 * ZipBuffers::OutputSize)
            return false;
        result.append(data, int(size));
        return true;
    };
    // Any failure returns an empty array, which looks the same as an empty entry.
    if (streamData(entry, append) != StreamResult::Ok)
        return {};
    return result;
}

ZipReader::ZipReader(const QString &archive, QIODevice::OpenMode mode)
{
    // A reader made from a path owns its QFile; with NotOpen it stays closed until scanFiles opens
    // it for reading.
    auto *file = new QFile(archive);
    if (mode != QIODevice::NotOpen)
        file->open(mode);
    d = new ZipReaderPrivate(file, true);
}

ZipReader::ZipReader(QIODevice *device)
    : d(new ZipReaderPrivate(device, false))
{ }

ZipReader::~ZipReader()
{
    // Only an owned device is closed; a device passed in is left as it was.
    if (d->ownsDevice)
        close();
    delete d;
}

void ZipReader::close()
{
    d->device->close();
}

QList<ZipReader::FileInfo> ZipReader::fileInfoList() const
{
    d->scanFiles();
    QList<FileInfo> files;
    files.reserve(d->headers.size());
    // Entries keep the central directory's order, so index i here is the header index the other
    // methods take.
    for (int i = 0; i < d->headers.size(); ++i) {
        FileInfo info;
        d->fillFileInfo(i, info);
        files.append(info);
    }
    return files;
}

QByteArray ZipReader::fileData(const QString &fileName) const
{
    d->scanFiles();
    for (int i = 0; i < d->headers.size(); ++i) {
        // Every stored name is decoded with the local 8-bit encoding for this comparison, and the
        // first match wins.
        if (QString::fromLocal8Bit(upToZero(d->headers.at(i).fileName)) == fileName)
            return d->entryData(i);
    }
    return {};
}

bool ZipReader::extractAll(const QString &destination,
                           const std::function<void(const QString &, int, int)> &callback) const
{
    d->scanFiles();
    if (!d->directoryComplete) {
        qWarning("QZip: the archive cannot be read, nothing unpacked");
        return false;
    }
    const QList<FileInfo> files = fileInfoList();
    // ZipExtractor keeps a reference to files, which outlives it because the extractor is a
    // temporary of this statement.
    return ZipExtractor(*d, files).extractAll(destination, callback);
}
