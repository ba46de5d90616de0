#include "engine/verifieddownload.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

VerifiedDownload::VerifiedDownload()
    : m_piece(PieceSize, Qt::Uninitialized)
{ }

VerifiedDownload::~VerifiedDownload()
{
    discard();
}

void VerifiedDownload::setSystemError()
{
    m_error = QString::fromLocal8Bit(strerror(errno));
}

bool VerifiedDownload::createInFolder(const QByteArray &folderPath, const QByteArray &partName,
                                      const QByteArray &finalName)
{
    discard();
    m_folder = FsUtils::openFolder(folderPath);
    m_partName = partName;
    m_finalName = finalName;
    FsUtils::UniqueFd partFd = m_folder.isValid() ? FsUtils::createFileAt(m_folder.get(), partName)
                                                  : FsUtils::UniqueFd();
    auto file = std::make_unique<QFile>();
    if (!partFd.isValid()
        || !file->open(partFd.get(), QIODevice::WriteOnly | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle)) {
        setSystemError();
        m_folder.reset();
        return false;
    }
    partFd.release();
    begin(std::move(file));
    return true;
}

bool VerifiedDownload::createBeside(const QString &targetPath)
{
    discard();
    auto file = std::make_unique<QSaveFile>(targetPath);
    if (!file->open(QIODevice::WriteOnly)) {
        m_error = file->errorString();
        return false;
    }
    begin(std::move(file));
    return true;
}

void VerifiedDownload::begin(std::unique_ptr<QFileDevice> file)
{
    m_file = std::move(file);
    m_hash.reset();
    m_fill = 0;
    m_written = 0;
    m_failed = false;
}

bool VerifiedDownload::isOpen() const
{
    return m_file != nullptr;
}

bool VerifiedDownload::readFrom(QIODevice *source)
{
    for (;;) {
        const qint64 n = source->read(m_piece.data() + m_fill, PieceSize - m_fill);
        if (n <= 0)
            return m_file && !m_failed;
        if (!m_file || m_failed)
            continue;
        m_fill += int(n);
        if (m_fill == PieceSize && !writePending())
            return false;
    }
}

bool VerifiedDownload::writePending()
{
    if (m_failed || !m_file)
        return false;
    if (m_fill == 0)
        return true;
    const qint64 written = m_file->write(m_piece.constData(), m_fill);
    if (written != m_fill) {
        m_failed = true;
        m_error = m_file->errorString();
        m_fill = 0;
        return false;
    }
    m_hash.addData(m_piece.constData(), m_fill);
    m_written += m_fill;
    m_fill = 0;
    return true;
}

bool VerifiedDownload::closeFile()
{
    if (!m_file)
        return false;
    if (auto *saveFile = qobject_cast<QSaveFile *>(m_file.get())) {
        // Closed by keep(); its buffer is written out here.
        if (!saveFile->flush()) {
            m_failed = true;
            m_error = saveFile->errorString();
            return false;
        }
        return !m_failed;
    }
    m_file->close();
    if (m_file->error() != QFileDevice::NoError) {
        m_failed = true;
        m_error = m_file->errorString();
        return false;
    }
    return !m_failed;
}

QByteArray VerifiedDownload::digest()
{
    return m_hash.result();
}

bool VerifiedDownload::keep()
{
    if (!m_file || m_failed)
        return false;
    if (auto *saveFile = qobject_cast<QSaveFile *>(m_file.get())) {
        const bool committed = saveFile->commit();
        if (!committed)
            m_error = saveFile->errorString();
        m_file.reset();
        return committed;
    }
    m_file.reset();
    const FsUtils::UniqueFd folder = std::move(m_folder);
    if (::renameat(folder.get(), m_partName.constData(), folder.get(), m_finalName.constData())
        != 0) {
        setSystemError();
        ::unlinkat(folder.get(), m_partName.constData(), 0);
        return false;
    }
    return true;
}

void VerifiedDownload::discard()
{
    m_fill = 0;
    if (!m_file)
        return;
    if (auto *saveFile = qobject_cast<QSaveFile *>(m_file.get())) {
        // Removes the temporary file; whatever stands at the target path stays untouched.
        saveFile->cancelWriting();
        saveFile->commit();
        m_file.reset();
        return;
    }
    m_file->close();
    m_file.reset();
    if (m_folder.isValid())
        ::unlinkat(m_folder.get(), m_partName.constData(), 0);
    m_folder.reset();
}
