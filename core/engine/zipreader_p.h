/*
 * Private state behind ZipReader: the archive device and whether the reader owns it, the parsed
 * central-directory headers and two scratch buffers. locateData turns an entry index into an
 * EntryData, and streamData decodes that entry into a Sink, which can refuse bytes by returning
 * false. StreamResult keeps a data error apart from a refused sink.
 */
#pragma once

#include "engine/zipreader.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <functional>
#include <memory>

struct ZipFileHeader
{
    QByteArray centralRecord;
    QByteArray fileName;
    QByteArray extraField;
    QByteArray fileComment;
};

class QZipPrivate
{
public:
    QZipPrivate(QIODevice *device, bool ownsDevice)
        : device(device)
        , ownsDevice(ownsDevice)
    { }
    // A device the reader does not own is neither deleted nor closed here; it stays with its
    // owner.
    ~QZipPrivate()
    {
        if (ownsDevice)
            delete device;
    }

    void fillFileInfo(int index, ZipReader::FileInfo &fileInfo) const;

    QIODevice *device;
    bool ownsDevice;
    // Starts true, so a new reader has not read the archive's directory yet.
    bool indexPending = true;
    QList<ZipFileHeader> headers;

private:
    Q_DISABLE_COPY(QZipPrivate)
};

// Where an entry's data lies and how to decode it.
struct EntryData
{
    int method = 0;
    qint64 offset = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    quint32 crc = 0;
};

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
    qint64 archiveSize = 0;
    // Mutable so that the const read methods can allocate and fill these buffers.
    mutable std::unique_ptr<char[]> inBuffer;
    mutable std::unique_ptr<char[]> outBuffer;
};

// Cuts the bytes at the first NUL, so the bytes a, b, NUL, c give "ab"; bytes without a NUL come
// back whole.
inline QByteArray upToZero(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}
