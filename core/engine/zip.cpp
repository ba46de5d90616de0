/*
 * Reads ZIP archives smaller than 2 GiB and unpacks them below a destination folder.
 * ZipReaderPrivate indexes the central directory once in scanFiles, which every public call runs
 * first. fillFileInfo turns each stored record into a FileInfo, locateData finds an entry's bytes
 * through its local header, and streamData decodes stored or deflated data through two fixed
 * buffers into a sink while checking its CRC-32. extractAll runs only on a fully read directory
 * and works in a fixed order: folders, then files, then links, then a recheck of the links, and
 * finally folder permissions, deepest first. Extraction holds the destination's handle and
 * canonical path, the umask, the pending folder modes and the links it made.
 */
#include "engine/zip.h"

#include "utils/fsutils.h"

#include <QDir>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using FsUtils::isInside;
using FsUtils::joinPath;
using FsUtils::resolvePath;
using FsUtils::UniqueFd;
using FsUtils::writeAll;

// Signatures of the ZIP local header, central record, end record and ZIP64 locator. The sizes
// below are the fixed parts of these records, without their variable name, extra and comment
// fields.
constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndOfDirectorySignature = 0x06054b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndOfDirectorySize = 22;
constexpr int Zip64LocatorSize = 20;
// A comment length is a 16-bit field, so the end record starts at most this many bytes plus its
// own size before the end of the archive.
constexpr int MaxCommentSize = 65535;
// scanFiles refuses larger archives, and entryData keeps one entry held in memory below this size.
constexpr qint64 MaxArchiveSize = 0x7fffffff;
// locateData refuses entries whose version-needed byte is above this.
constexpr int HighestVersionNeeded = 20;
// Each piece read, inflated and written at a time; fixed, so memory does not grow with the
// archive or entry size. The write piece size is what the kernel writes fastest, measured.
constexpr qint64 BufferSize = FsUtils::WritePieceSize;

// ZIP fields are little-endian and may sit at any byte position, so they are read byte-wise
// without alignment.
quint16 readUShort(const char *p)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(p));
}

quint32 readUInt(const char *p)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(p));
}

// Central-directory record offsets
enum CentralField {
    MadeBy = 4,
    VersionNeeded = 6,
    Flags = 8,
    ModTime = 12,
    ModDate = 14,
    Crc = 16,
    CompressedSize = 20,
    UncompressedSize = 24,
    NameLength = 28,
    ExtraLength = 30,
    CommentLength = 32,
    ExternalAttributes = 38,
    LocalHeaderOffset = 42
};

// Names and link targets are cut at the first zero byte; without one, the bytes are returned
// whole.
QByteArray upToZero(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

// umask() can only be read by setting it, so the Umask line of /proc/self/status is read first; it
// is octal, so "Umask:\t0022" gives 022. Only when that file or line is missing is the mask
// briefly set to 022 and then restored, which changes it for the whole process for that moment.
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

// Maps Qt's permission flags to POSIX mode bits one by one. The User flags are not read, so only
// the Owner flags decide the owner bits.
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

} // namespace

// One central-directory entry as read: its fixed 46-byte record, then the name, extra field and
// comment, which follow it in the archive in that order.
struct ZipFileHeader
{
    QByteArray centralRecord;
    QByteArray fileName;
    QByteArray extraField;
    QByteArray fileComment;
};

// Deletes the device only when ownsDevice is set. indexPending stays true until scanFiles passes
// its opening checks, so the directory is read at most once, even when that reading stops partway.
class QZipPrivate
{
public:
    QZipPrivate(QIODevice *device, bool ownsDevice)
        : device(device)
        , ownsDevice(ownsDevice)
    { }
    ~QZipPrivate()
    {
        if (ownsDevice)
            delete device;
    }

    void fillFileInfo(int index, ZipReader::FileInfo &fileInfo) const;

    QIODevice *device;
    bool ownsDevice;
    bool indexPending = true;
    QList<ZipFileHeader> headers;

private:
    Q_DISABLE_COPY(QZipPrivate)
};

// Where an entry's data lies and how to decode it.
struct EntryData
{
    int method = 0;
    // The archive offset of the first data byte, past the local header and its own name and extra
    // field.
    qint64 offset = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    quint32 crc = 0;
};

// DataError means a bad or unreadable entry; SinkError means the consumer refused the bytes.
// extractAll goes on after a DataError but stops after a SinkError.
enum class StreamResult { Ok, DataError, SinkError };
using Sink = std::function<bool(const char *, qint64)>;

class ZipReaderPrivate : public QZipPrivate
{
public:
    using QZipPrivate::QZipPrivate;

    void scanFiles();
    bool readAt(qint64 offset, char *data, qint64 size) const;
    bool locateData(int index, EntryData *data) const;
    StreamResult streamData(const EntryData &entry, const Sink &sink) const;
    QByteArray entryData(int index, qint64 limit = -1) const;

    // The whole directory was read, from an archive this reader supports.
    bool directoryComplete = false;
    // The device size taken in scanFiles. locateData refuses entries whose data would run past it.
    qint64 archiveSize = 0;
    // Allocated on the first streamData call and reused for every later entry. They are mutable
    // because reading goes through const methods.
    mutable std::unique_ptr<char[]> inBuffer;
    mutable std::unique_ptr<char[]> outBuffer;
};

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
    // attributes are read.
    const int host = readUShort(record + MadeBy) >> 8;
    const quint32 attributes = readUInt(record + ExternalAttributes);
    const quint16 flags = readUShort(record + Flags);

    const QByteArray storedName = upToZero(header.fileName);
    // Bit 11 of the flags marks a UTF-8 name; otherwise the name is decoded as local 8-bit.
    QString name
        = flags & 0x0800 ? QString::fromUtf8(storedName) : QString::fromLocal8Bit(storedName);
    // Backslashes are read as separators, so names written with them still split into folders.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool namedAsFolder = name.endsWith(QLatin1Char('/'));

    switch (host) {
    // DOS attributes: 0x10 marks a folder and 0x01 read-only. Every entry is readable, writable
    // unless read-only, and executable only when it is a folder.
    case 0: // MS-DOS and FAT
    case 6: // HPFS
    case 10: // Windows NTFS as some tools label it
    case 11: // NTFS
    case 14: // VFAT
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
        // Unix hosts keep st_mode in the upper 16 bits. The type nibble 0x4000, 0x8000 or 0xA000
        // gives a folder, a regular file or a symbolic link.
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
        // Other types leave all three kinds false, and extractAll refuses such entries.
        default:
            break;
        }
        // A trailing slash wins over the stored type.
        if (namedAsFolder) {
            fileInfo.isDir = true;
            fileInfo.isFile = fileInfo.isSymLink = false;
        }
        const QFile::Permissions owner[]
            = { QFile::ReadOwner | QFile::ReadUser, QFile::WriteOwner | QFile::WriteUser,
                QFile::ExeOwner | QFile::ExeUser };
        const QFile::Permission group[] = { QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup };
        const QFile::Permission other[] = { QFile::ReadOther, QFile::WriteOther, QFile::ExeOther };
        // Walks the read, write and execute bits of each class in turn; for example, mode 0754
        // gives owner rwx, group r-x and other r--.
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
    // An unknown host leaves filePath empty and every kind false, so extractAll reports the entry
    // as one it cannot unpack.
    default:
        qWarning("QZip: Zip entry format at %d is not supported.", index);
        return;
    }

    fileInfo.crc = readUInt(record + Crc);
    // The size comes from the central record's 32-bit field.
    fileInfo.size = readUInt(record + UncompressedSize);
    const quint16 time = readUShort(record + ModTime);
    const quint16 date = readUShort(record + ModDate);
    // DOS date and time pack the year since 1980 in bits 9-15, the month in 5-8 and the day in
    // 0-4. Hours are in 11-15, minutes in 5-10, and seconds in two-second steps. For example, date
    // 0x5021 gives 1980+40=2020, month 1, day 1.
    fileInfo.lastModified
        = QDateTime(QDate(1980 + (date >> 9), (date >> 5) & 0xf, date & 0x1f),
                    QTime(time >> 11, (time >> 5) & 0x3f, (time & 0x1f) * 2), Qt::LocalTime);

    // Leading dots and slashes are stripped, so "./a", "/a" and "../a" all become "a", and
    // trailing slashes are dropped. A ".." further inside the path is left for splitPath.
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
    if (!indexPending)
        return;
    // Opens a closed device read-only. A device already open without read access ends the scan
    // before indexPending is cleared, so a later call tries again.
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
        return;
    if (!(device->openMode() & QIODevice::ReadOnly))
        return;
    indexPending = false;

    archiveSize = device->size();
    char signature[4];
    // An archive that does not begin with a local header is refused.
    if (!readAt(0, signature, 4) || readUInt(signature) != LocalHeaderSignature) {
        qWarning("QZip: not a zip file!");
        return;
    }
    if (archiveSize > MaxArchiveSize) {
        qWarning("QZip: archives of 2 GiB or more are not supported");
        return;
    }

    // The end record sits at the end, followed only by its comment: search backwards.
    const qint64 tailSize = qMin<qint64>(archiveSize, EndOfDirectorySize + MaxCommentSize);
    QByteArray tail(int(tailSize), Qt::Uninitialized);
    if (!readAt(archiveSize - tailSize, tail.data(), tailSize)) {
        qWarning("QZip: EndOfDirectory not found");
        return;
    }
    int found = -1;
    // Step i tries an end record starting i bytes before the last place it could start; found = 5
    // means a 5-byte comment follows it.
    for (int i = 0; i <= MaxCommentSize && tailSize - EndOfDirectorySize - i >= 0; ++i) {
        if (readUInt(tail.constData() + tailSize - EndOfDirectorySize - i)
            == EndOfDirectorySignature) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        qWarning("QZip: EndOfDirectory not found");
        return;
    }
    const qint64 endOffset = archiveSize - EndOfDirectorySize - found;
    const char *end = tail.constData() + tailSize - EndOfDirectorySize - found;
    const quint16 thisDisk = readUShort(end + 4);
    const quint16 directoryDisk = readUShort(end + 6);
    const quint16 entriesHere = readUShort(end + 8);
    const quint16 entryCount = readUShort(end + 10);
    const quint32 directorySize = readUInt(end + 12);
    const quint32 directoryOffset = readUInt(end + 16);
    // The stored comment length should match the bytes after the record; a mismatch only warns.
    if (readUShort(end + 20) != found)
        qWarning("QZip: failed to parse zip file.");

    // All-ones counts, sizes or offsets defer to ZIP64 records, and a ZIP64 locator just before
    // the end record marks such an archive too.
    bool zip64
        = entryCount == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff;
    char locator[Zip64LocatorSize];
    if (endOffset >= Zip64LocatorSize && readAt(endOffset - Zip64LocatorSize, locator, 4)
        && readUInt(locator) == Zip64LocatorSignature)
        zip64 = true;
    if (zip64) {
        qWarning("QZip: ZIP64 archives are not supported");
        return;
    }
    if (thisDisk != 0 || directoryDisk != 0 || entriesHere != entryCount) {
        qWarning("QZip: multi-volume archives are not supported");
        return;
    }

    // The directory is read through the device record by record. A short read or a wrong signature
    // stops the scan with directoryComplete still false, but the headers read so far stay listed.
    if (!device->seek(directoryOffset)) {
        qWarning("QZip: Failed to read complete header, index may be incomplete");
        return;
    }
    for (int i = 0; i < entryCount; ++i) {
        ZipFileHeader header;
        header.centralRecord = device->read(CentralHeaderSize);
        if (header.centralRecord.size() < CentralHeaderSize) {
            qWarning("QZip: Failed to read complete header, index may be incomplete");
            return;
        }
        const char *record = header.centralRecord.constData();
        if (readUInt(record) != CentralHeaderSignature) {
            qWarning("QZip: invalid header signature, index may be incomplete");
            return;
        }
        const int nameLength = readUShort(record + NameLength);
        const int extraLength = readUShort(record + ExtraLength);
        const int commentLength = readUShort(record + CommentLength);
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
    directoryComplete = true;
}

// For a QFile with a handle, reads with pread at absolute offsets, retrying on EINTR and on short
// reads; end of file or an error fails. Other devices seek and read. A negative offset or size
// fails.
bool ZipReaderPrivate::readAt(qint64 offset, char *data, qint64 size) const
{
    if (offset < 0 || size < 0)
        return false;
    auto *file = qobject_cast<QFile *>(device);
    const int fd = file ? file->handle() : -1;
    if (fd < 0) {
        return device->isOpen() && device->seek(offset) && device->read(data, size) == size;
    }
    // Plain positioned reads: no extra copy through the device's buffer.
    while (size > 0) {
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
    // Only the low byte holds the version; the high byte names the host.
    const int versionNeeded = readUShort(record + VersionNeeded) & 0xff;
    if (versionNeeded > HighestVersionNeeded) {
        qWarning("QZip: .ZIP specification version %d implementationis needed to extract the data.",
                 versionNeeded);
        return false;
    }
    if (readUShort(record + Flags) & 0x0001) {
        qWarning("QZip: Unsupported encryption method is needed to extract the data.");
        return false;
    }
    // Sizes and CRC come from the central record. The local header is read only for the method and
    // for the lengths of its own name and extra field, which may differ from the central ones.
    data->compressedSize = readUInt(record + CompressedSize);
    data->uncompressedSize = readUInt(record + UncompressedSize);
    data->crc = readUInt(record + Crc);
    const qint64 headerOffset = readUInt(record + LocalHeaderOffset);
    if (data->compressedSize == 0xffffffff || data->uncompressedSize == 0xffffffff
        || headerOffset == 0xffffffff) {
        qWarning("QZip: ZIP64 entries are not supported");
        return false;
    }

    char local[LocalHeaderSize];
    if (!readAt(headerOffset, local, LocalHeaderSize) || readUInt(local) != LocalHeaderSignature) {
        qWarning("QZip: invalid local header at entry %d", index);
        return false;
    }
    data->method = readUShort(local + 8);
    // For example, a local header at 100 with a 9-byte name and a 4-byte extra field puts the data
    // at 100+30+9+4=143.
    data->offset = headerOffset + LocalHeaderSize + readUShort(local + 26) + readUShort(local + 28);
    if (data->offset + data->compressedSize > archiveSize) {
        qWarning("QZip: data of entry %d lies beyond the end of the archive", index);
        return false;
    }
    if (data->method != 0 && data->method != 8) {
        qWarning("QZip: Unsupported compression method %d is needed to extract the data.",
                 data->method);
        return false;
    }
    // streamData reads uncompressedSize bytes of a stored entry, so the compressed size must cover
    // them.
    if (data->method == 0 && data->compressedSize < data->uncompressedSize) {
        qWarning("QZip: stored entry %d is shorter than its size", index);
        return false;
    }
    return true;
}

StreamResult ZipReaderPrivate::streamData(const EntryData &entry, const Sink &sink) const
{
    if (!inBuffer) {
        inBuffer.reset(new char[BufferSize]);
        outBuffer.reset(new char[BufferSize]);
    }
    char *out = outBuffer.get();
    // The CRC-32 is computed over the decoded output and compared once all of it has reached the
    // sink.
    uLong crc = crc32(0, nullptr, 0);

    // Stored data is copied in BufferSize chunks through the output buffer.
    if (entry.method == 0) {
        qint64 offset = entry.offset;
        qint64 remaining = entry.uncompressedSize;
        while (remaining > 0) {
            const qint64 chunk = qMin(remaining, BufferSize);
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
        // Negative window bits make zlib read raw deflate data without a zlib header, as ZIP
        // stores it.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            qWarning("QZip: Z_MEM_ERROR: Not enough memory");
            return StreamResult::DataError;
        }
        // inflateEnd runs on every return from here on.
        std::unique_ptr<z_stream, int (*)(z_stream *)> guard(&stream, inflateEnd);
        qint64 offset = entry.offset;
        qint64 remaining = entry.compressedSize;
        stream.next_out = reinterpret_cast<Bytef *>(out);
        stream.avail_out = uInt(BufferSize);
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            // Input running out before Z_STREAM_END means the entry's data is cut short.
            if (stream.avail_in == 0) {
                if (remaining == 0) {
                    qWarning("QZip: Z_DATA_ERROR: Input data is corrupted");
                    return StreamResult::DataError;
                }
                const qint64 chunk = qMin(remaining, BufferSize);
                if (!readAt(offset, inBuffer.get(), chunk))
                    return StreamResult::DataError;
                offset += chunk;
                remaining -= chunk;
                stream.next_in = reinterpret_cast<Bytef *>(inBuffer.get());
                stream.avail_in = uInt(chunk);
            }
            status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_MEM_ERROR) {
                qWarning("QZip: Z_MEM_ERROR: Not enough memory");
                return StreamResult::DataError;
            }
            // Z_BUF_ERROR with no input left only means zlib needs more, which the next turn of
            // the loop supplies.
            if (status != Z_OK && status != Z_STREAM_END
                && !(status == Z_BUF_ERROR && stream.avail_in == 0)) {
                qWarning("QZip: Z_DATA_ERROR: Input data is corrupted");
                return StreamResult::DataError;
            }
            // The output buffer goes to the sink when it is full or the stream has ended, then is
            // reused from its start. Compressed bytes after the end of the stream are never read.
            if (stream.avail_out == 0 || status == Z_STREAM_END) {
                const qint64 produced = BufferSize - stream.avail_out;
                crc = crc32(crc, reinterpret_cast<const Bytef *>(out), uInt(produced));
                if (produced > 0 && !sink(out, produced))
                    return StreamResult::SinkError;
                stream.next_out = reinterpret_cast<Bytef *>(out);
                stream.avail_out = uInt(BufferSize);
            }
        }
    }
    // The sink has already taken every byte by now, so extractAll removes the file on this
    // DataError.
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
    // Refuses growth past limit, when limit is not negative, or past MaxArchiveSize less two
    // buffers. A refusal turns into a SinkError and an empty result.
    const auto append = [&](const char *data, qint64 size) {
        if ((limit >= 0 && result.size() + size > limit)
            || result.size() + size > MaxArchiveSize - 2 * BufferSize)
            return false;
        result.append(data, int(size));
        return true;
    };
    // Any failure gives an empty array, which looks the same as an empty entry.
    if (streamData(entry, append) != StreamResult::Ok)
        return {};
    return result;
}

namespace {

// Skipped leaves one entry out and extraction goes on; Failed stops the extraction.
enum class Outcome { Done, Skipped, Failed };

// Places entries below one destination folder. Nothing is ever written through a symbolic link:
// folders are walked one at a time without following links, a link on the way is resolved and
// must stay inside the destination, and whatever stands at a file's or a link's place is
// removed first.
class Extraction
{
public:
    // Creates the destination, then keeps its canonical path, with links resolved, and a handle on
    // it. Every later path is built from this path and compared with it. The umask is read once,
    // here.
    bool open(const QString &destination)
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
        m_umask = processUmask();
        return m_root.isValid();
    }

    // The entry's path split into parts, with "." dropped and ".." taking back the part before.
    // False when the path climbs above the destination.
    static bool splitPath(const QString &filePath, QList<QByteArray> *parts)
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

    // Opens (creating when missing) the first count parts below the destination.
    Outcome enterFolders(const QList<QByteArray> &parts, int count, UniqueFd *folder,
                         QByteArray *folderPath)
    {
        // A duplicate of the root handle, so walking never closes the root itself.
        UniqueFd current(::dup(m_root.get()));
        QByteArray path = m_rootPath;
        for (int i = 0; i < count; ++i) {
            const QByteArray &part = parts.at(i);
            QByteArray next = joinPath(path, part);
            bool throughLink = false;
            struct stat info;
            // A missing folder is made with mode 0700, so it can be filled whatever its final
            // mode. The final mode, 0777 less the umask, is recorded unless one is already set.
            if (::fstatat(current.get(), part.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT || ::mkdirat(current.get(), part.constData(), 0700) != 0) {
                    qWarning("QZip: cannot create folder %s: %s", next.constData(),
                             std::strerror(errno));
                    return Outcome::Failed;
                }
                if (!m_finalModes.contains(next))
                    m_finalModes.insert(next, 0777 & ~m_umask);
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
            // With O_NOFOLLOW, a link put at the name after the check makes the open fail instead
            // of being followed.
            const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            UniqueFd child(throughLink ? ::open(next.constData(), flags)
                                       : ::openat(current.get(), part.constData(), flags));
            if (!child.isValid()) {
                qWarning("QZip: cannot open folder %s: %s", next.constData(), std::strerror(errno));
                return Outcome::Failed;
            }
            keepWritable(child.get(), next);
            current = std::move(child);
            path = next;
        }
        *folder = std::move(current);
        *folderPath = path;
        return Outcome::Done;
    }

    // Records the entry's own mode less the umask for the folder reached, replacing any mode
    // recorded while it was walked. For example, 0755 with umask 022 stays 0755, and 0777 with
    // umask 027 gives 0750.
    Outcome makeFolder(const QList<QByteArray> &parts, mode_t mode)
    {
        UniqueFd folder;
        QByteArray path;
        const Outcome outcome = enterFolders(parts, parts.size(), &folder, &path);
        if (outcome == Outcome::Done)
            m_finalModes.insert(path, mode & ~m_umask & 0777);
        return outcome;
    }

    // Removes what stands at name inside folder unless it is a folder.
    static bool clearPlace(int folder, const QByteArray &name, const QByteArray &path)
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

    mode_t umaskBits() const { return m_umask; }
    const QByteArray &rootPath() const { return m_rootPath; }

    struct Link
    {
        QByteArray path;
        QByteArray target;
    };
    // The path and target text of each link made, for recheckLinks.
    QList<Link> links;

    // Links made later can change where an earlier, then dangling, link leads: check them all
    // again until none leads outside.
    void recheckLinks()
    {
        // Walking backwards keeps earlier indexes valid across removeAt. A pass that removed a
        // link is repeated, since the removal can make another link dangle.
        bool removed = true;
        while (removed) {
            removed = false;
            for (int i = links.size() - 1; i >= 0; --i) {
                QByteArray resolved;
                if (resolvePath(links.at(i).path, &resolved) && isInside(m_rootPath, resolved))
                    continue;
                qWarning(
                    "QZip: symbolic link %s leads outside the destination or in a loop, removed",
                    links.at(i).path.constData());
                char target[PATH_MAX];
                const ssize_t length
                    = ::readlink(links.at(i).path.constData(), target, sizeof target);
                // A link is unlinked only while it still reads as the target it was made with, so
                // anything placed there since is left alone.
                if (length >= 0 && QByteArray(target, int(length)) == links.at(i).target)
                    ::unlink(links.at(i).path.constData());
                links.removeAt(i);
                removed = true;
            }
        }
    }

    // Folders get their final permissions after their contents, deepest first, so a read-only
    // folder can still be filled.
    bool applyFolderModes()
    {
        std::vector<std::pair<QByteArray, mode_t>> folders;
        for (auto it = m_finalModes.cbegin(); it != m_finalModes.cend(); ++it)
            folders.emplace_back(it.key(), it.value());
        // More slashes sort first, so a folder's children get their modes before it; for example,
        // /d/a/b comes before /d/a. Ties are ordered by name.
        std::sort(folders.begin(), folders.end(), [](const auto &a, const auto &b) {
            const int depthA = a.first.count('/');
            const int depthB = b.first.count('/');
            return depthA != depthB ? depthA > depthB : a.first < b.first;
        });
        bool ok = true;
        for (const auto &folder : folders) {
            // O_NOFOLLOW keeps a folder that was replaced by a link from being chmod'ed through
            // it.
            UniqueFd fd(
                ::open(folder.first.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.isValid() || ::fchmod(fd.get(), folder.second) != 0) {
                qWarning("QZip: cannot set the permissions of %s", folder.first.constData());
                ok = false;
            }
        }
        m_finalModes.clear();
        return ok;
    }

private:
    // A folder that already exists must stay writable for its owner while it is being filled;
    // unless it is an entry of its own it gets its old permissions back afterwards.
    void keepWritable(int fd, const QByteArray &path)
    {
        struct stat info;
        // A folder already rwx for its owner is left as it is. Otherwise its old mode is recorded
        // unless a mode is already set, and makeFolder later replaces that record for a folder
        // entry.
        if (::fstat(fd, &info) != 0 || (info.st_mode & S_IRWXU) == S_IRWXU)
            return;
        if (!m_finalModes.contains(path))
            m_finalModes.insert(path, info.st_mode & 07777);
        ::fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
    }

    UniqueFd m_root;
    QByteArray m_rootPath;
    mode_t m_umask = 022;
    // The final mode of each folder by its path, applied by applyFolderModes. A folder entry and a
    // walk through the same folder share one record.
    QHash<QByteArray, mode_t> m_finalModes;
};

} // namespace

// The reader owns the QFile. With NotOpen, or when opening fails, scanFiles opens it read-only on
// first use.
ZipReader::ZipReader(const QString &archive, QIODevice::OpenMode mode)
{
    auto *file = new QFile(archive);
    if (mode != QIODevice::NotOpen)
        file->open(mode);
    d = new ZipReaderPrivate(file, true);
}

ZipReader::~ZipReader()
{
    close();
    delete d;
}

void ZipReader::close()
{
    d->device->close();
}

// One FileInfo for each directory record read, in archive order, even when the scan stopped early.
QList<ZipReader::FileInfo> ZipReader::fileInfoList() const
{
    d->scanFiles();
    QList<FileInfo> files;
    files.reserve(d->headers.size());
    for (int i = 0; i < d->headers.size(); ++i) {
        FileInfo info;
        d->fillFileInfo(i, info);
        files.append(info);
    }
    return files;
}

// Picks the first entry whose stored name, decoded as local 8-bit, matches exactly, before any of
// fillFileInfo's clean-up. The result is empty when no name matches or reading fails.
QByteArray ZipReader::fileData(const QString &fileName) const
{
    d->scanFiles();
    for (int i = 0; i < d->headers.size(); ++i) {
        if (QString::fromLocal8Bit(upToZero(d->headers.at(i).fileName)) == fileName)
            return d->entryData(i);
    }
    return {};
}

bool ZipReader::extractAll(const QString &destination,
                           const std::function<void(const QString &, int, int)> &callback) const
{
    d->scanFiles();
    // A partly read directory could leave entries out, so nothing is unpacked.
    if (!d->directoryComplete) {
        qWarning("QZip: the archive cannot be read, nothing unpacked");
        return false;
    }
    const QList<FileInfo> files = fileInfoList();
    Extraction extraction;
    if (!extraction.open(destination))
        return false;
    // A hint to the kernel that the archive is read front to back.
    if (auto *file = qobject_cast<QFile *>(d->device); file && file->handle() >= 0)
        ::posix_fadvise(file->handle(), 0, 0, POSIX_FADV_SEQUENTIAL);

    bool ok = true;
    QList<QByteArray> parts;
    // Fills parts with the entry's place. The place is false for a path that climbs out of the
    // destination and for one that is empty after splitting, such as "./".
    const auto placeOf = [&](int index) {
        if (!Extraction::splitPath(files.at(index).filePath, &parts)) {
            qWarning("QZip: %s lies outside the destination, skipped",
                     qPrintable(files.at(index).filePath));
            return false;
        }
        return !parts.isEmpty();
    };

    // Folders first, so that files land in them whatever the order of the entries.
    for (int i = 0; i < files.size() && ok; ++i) {
        if (files.at(i).isDir && placeOf(i))
            ok = extraction.makeFolder(parts, toMode(files.at(i).permissions)) != Outcome::Failed;
    }

    // File data, reporting every entry as it is reached.
    bool stop = !ok;
    // The callback gets every entry, skipped ones too, numbered from 1 to the total.
    for (int i = 0; i < files.size() && !stop; ++i) {
        const FileInfo &info = files.at(i);
        if (callback)
            callback(info.filePath, i + 1, files.size());
        // An entry of an unknown kind counts as a failure, but the other entries are still
        // unpacked.
        if (!info.isDir && !info.isFile && !info.isSymLink) {
            qWarning("QZip: entry %d has a kind that cannot be unpacked", i);
            ok = false;
            continue;
        }
        if (!info.isFile || !placeOf(i))
            continue;
        EntryData entry;
        if (!d->locateData(i, &entry)) {
            ok = false;
            continue;
        }
        UniqueFd folder;
        QByteArray folderPath;
        // Walks only the parent folders, that is, every part but the file's name.
        const Outcome outcome
            = extraction.enterFolders(parts, parts.size() - 1, &folder, &folderPath);
        if (outcome != Outcome::Done) {
            stop = outcome == Outcome::Failed;
            continue;
        }
        const QByteArray &name = parts.constLast();
        const QByteArray path = joinPath(folderPath, name);
        if (!Extraction::clearPlace(folder.get(), name, path)) {
            stop = true;
            continue;
        }
        // After clearPlace, O_EXCL and O_NOFOLLOW make creation fail if anything appears at the
        // name in between, rather than writing through it. Mode 0600 holds until the final chmod.
        UniqueFd out(::openat(folder.get(), name.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.isValid()) {
            qWarning("QZip: cannot create %s: %s", path.constData(), std::strerror(errno));
            stop = true;
            continue;
        }
        const int fd = out.get();
        const StreamResult result = d->streamData(
            entry, [fd](const char *data, qint64 size) { return writeAll(fd, data, size); });
        // The entry's mode less the umask; for example, 0666 with umask 027 gives 0640.
        const mode_t mode = toMode(info.permissions) & ~extraction.umaskBits() & 0777;
        // A file stays only when its data, chmod and close all succeed. release() keeps UniqueFd
        // from closing the handle a second time.
        if (result == StreamResult::Ok && ::fchmod(fd, mode) == 0 && ::close(out.release()) == 0)
            continue;
        // Never leave a partial or corrupt file behind.
        ::unlinkat(folder.get(), name.constData(), 0);
        ok = false;
        // A DataError marks one bad entry and extraction goes on. A failure to write, chmod or
        // close stops it.
        if (result != StreamResult::DataError) {
            qWarning("QZip: cannot write %s: %s", path.constData(), std::strerror(errno));
            stop = true;
        }
    }
    ok = ok && !stop;

    // Links last, so that no file or folder is ever placed through one of them.
    for (int i = 0; i < files.size() && !stop; ++i) {
        if (!files.at(i).isSymLink || !placeOf(i))
            continue;
        // The target is the entry's data, capped below PATH_MAX. A longer one comes back empty and
        // is refused as having no target.
        const QByteArray target = upToZero(d->entryData(i, PATH_MAX - 1));
        if (target.isEmpty()) {
            qWarning("QZip: symbolic link %s has no target", qPrintable(files.at(i).filePath));
            ok = false;
            continue;
        }
        UniqueFd folder;
        QByteArray folderPath;
        const Outcome outcome
            = extraction.enterFolders(parts, parts.size() - 1, &folder, &folderPath);
        if (outcome != Outcome::Done) {
            stop = outcome == Outcome::Failed;
            continue;
        }
        const QByteArray &name = parts.constLast();
        const QByteArray path = joinPath(folderPath, name);
        QByteArray resolved;
        // A relative target is resolved from the link's own folder. A link leading outside is
        // skipped without counting as a failure.
        if (!resolvePath(target.startsWith('/') ? target : joinPath(folderPath, target), &resolved)
            || !isInside(extraction.rootPath(), resolved)) {
            qWarning("QZip: symbolic link %s leads outside the destination, skipped",
                     path.constData());
            continue;
        }
        if (!Extraction::clearPlace(folder.get(), name, path)
            || ::symlinkat(target.constData(), folder.get(), name.constData()) != 0) {
            qWarning("QZip: cannot create symbolic link %s", path.constData());
            stop = true;
            continue;
        }
        extraction.links.append({ path, target });
    }
    // Runs even after a stop, so every link made so far is checked.
    extraction.recheckLinks();

    // Folder modes are applied even after a failure, so no folder keeps the temporary owner-only
    // or owner-writable mode.
    const bool modesSet = extraction.applyFolderModes();
    return ok && !stop && modesSet;
}
