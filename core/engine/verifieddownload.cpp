/*
 * Streams a download into a temporary file through a fixed PieceSize buffer, hashing exactly the
 * bytes written, and gives the file its final name only in keep(). createInFolder() or
 * createBeside() first discards any earlier temporary file, opens the new one and restarts the
 * digest and counters through begin(). readFrom() and writePending() fill and flush the buffer,
 * and closeFile(), digest() and keep() end the download. A failed write sets m_failed, after which
 * every writing step returns false until the next create call.
 */
#include "engine/verifieddownload.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

VerifiedDownload::VerifiedDownload()
    : m_piece(PieceSize, Qt::Uninitialized)
{ }

VerifiedDownload::~VerifiedDownload()
{
    discard();
}

bool VerifiedDownload::createInFolder(const QByteArray &folderPath, const QByteArray &partName,
                                      const QByteArray &finalName)
{
    // Discarding first lets one object be reused: the previous temporary file and reader handle go
    // before the new file is made.
    discard();
    const FsUtils::UniqueFd folder = FsUtils::openFolder(folderPath);
    if (!folder.isValid()) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // The cache is verified again before each use, so its archive is not synced to disk.
    m_syncOnKeep = false;
    if (!m_file.openNamed(folder.get(), partName, finalName)) {
        m_error = m_file.errorString();
        return false;
    }
    // Opened by name, so it is checked to be the very file just made.
    m_reader = FsUtils::UniqueFd(
        ::openat(folder.get(), partName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // The reader must be the same inode on the same device as the file being written. If its stat
    // fails or the identity differs, the error is reported as EBUSY and the new temporary file is
    // removed.
    struct stat written;
    struct stat read;
    if (!m_reader.isValid() || ::fstat(m_file.fd(), &written) != 0
        || ::fstat(m_reader.get(), &read) != 0 || written.st_dev != read.st_dev
        || written.st_ino != read.st_ino) {
        m_error = QString::fromLocal8Bit(strerror(m_reader.isValid() ? EBUSY : errno));
        discard();
        return false;
    }
    begin();
    return true;
}

bool VerifiedDownload::createBeside(const QString &targetPath)
{
    discard();
    const QFileInfo target(targetPath);
    // The folder the user chose may be reached through links; the file name itself never is.
    const FsUtils::UniqueFd folder(::open(QFile::encodeName(target.absolutePath()).constData(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid()) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    m_syncOnKeep = true;
    if (!m_file.open(folder.get(), QFile::encodeName(target.fileName()))) {
        m_error = m_file.errorString();
        return false;
    }
    begin();
    return true;
}

void VerifiedDownload::begin()
{
    m_hash.reset();
    m_fill = 0;
    m_written = 0;
    m_failed = false;
    m_error.clear();
}

bool VerifiedDownload::isOpen() const
{
    // A failed download still counts as open, so the owner keeps calling readFrom(), which then
    // drains the source.
    return m_file.isOpen() || m_failed;
}

bool VerifiedDownload::readFrom(QIODevice *source)
{
    for (;;) {
        const qint64 n = source->read(m_piece.data() + m_fill, PieceSize - m_fill);
        if (n <= 0)
            return m_file.isOpen() && !m_failed;
        // Drained bytes are read over the unfilled end of the buffer and dropped, because m_fill
        // does not move.
        if (!m_file.isOpen() || m_failed)
            continue;
        m_fill += int(n);
        // Only a full piece is written here. A partial piece stays buffered across calls until
        // more bytes arrive or closeFile() flushes it.
        if (m_fill == PieceSize && !writePending())
            return false;
    }
}

bool VerifiedDownload::writePending()
{
    if (m_failed || !m_file.isOpen())
        return false;
    if (m_fill == 0)
        return true;
    if (!m_file.write(m_piece.constData(), m_fill)) {
        m_failed = true;
        m_error = m_file.errorString();
        m_fill = 0;
        return false;
    }
    // The piece is hashed only after a successful write, so the digest and m_written cover exactly
    // the bytes in the file.
    m_hash.addData(m_piece.constData(), m_fill);
    m_written += m_fill;
    m_fill = 0;
    return true;
}

bool VerifiedDownload::closeFile()
{
    // Flushes the partial piece before closing. The close syncs to disk only for createBeside()
    // files.
    if (m_failed || (m_fill > 0 && !writePending()))
        return false;
    if (!m_file.close(m_syncOnKeep)) {
        m_failed = true;
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

QByteArray VerifiedDownload::digest()
{
    return m_hash.result();
}

bool VerifiedDownload::keep()
{
    if (m_failed || !closeFile())
        return false;
    if (!m_file.commit(m_syncOnKeep)) {
        m_failed = true;
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

void VerifiedDownload::discard()
{
    m_reader.reset();
    m_fill = 0;
    m_file.discard();
}
