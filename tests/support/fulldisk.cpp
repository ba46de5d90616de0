/*
 * Simulates a full disk in two ways: by mounting a size-capped tmpfs and filling it, or by
 * lowering the file size limit of this process or of a child. FullFileSystem needs mount() to
 * succeed before fill() and unmount() have a folder to act on, and its destructor unmounts.
 * FileSizeLimit saves the current limit and SIGXFSZ handler when constructed and puts them back
 * when destroyed. FileSizeLimitedProcess sets the limit only inside the child.
 */
#include "fulldisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

FullFileSystem::~FullFileSystem()
{
    unmount();
}

bool FullFileSystem::mount(const QString &folder, qint64 size)
{
    if (::geteuid() != 0) {
        m_error = QStringLiteral("mounting a tmpfs needs root");
        return false;
    }
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    // With the default size of 256 * 1024, the options are "size=262144,mode=0755".
    const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        m_error = QStringLiteral("cannot mount a tmpfs: %1")
                      .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_folder = folder;
    return true;
}

bool FullFileSystem::fill()
{
    // Appends 4096-byte blocks until write stops returning a positive count.
    const QByteArray path = QFile::encodeName(m_folder + QStringLiteral("/.filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    for (;;) {
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        if (n > 0)
            continue;
        // Only ENOSPC counts as full; a zero return or any other error is reported in m_error and
        // gives false.
        const bool full = n < 0 && errno == ENOSPC;
        ::close(fd);
        if (!full)
            m_error = QStringLiteral("filling stopped: %1")
                          .arg(QString::fromLocal8Bit(strerror(errno)));
        // The last page may take a few bytes more.
        const int tail = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (tail >= 0) {
            while (::write(tail, "f", 1) == 1) { }
            ::close(tail);
        }
        return full;
    }
}

void FullFileSystem::unmount()
{
    if (m_folder.isEmpty())
        return;
    ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    m_folder.clear();
}

void FileSizeLimitedProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: only async-signal-safe calls here. An ignored
    // signal stays ignored across exec.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    // The child sets both soft and hard limits; it cannot raise them again, which is harmless
    // since it runs under this limit until it ends.
    limit.rlim_cur = rlim_t(m_limit);
    limit.rlim_max = rlim_t(m_limit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::FileSizeLimit(qint64 limit)
{
    if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
        return;
    // SIGXFSZ is ignored before the limit drops, so writes past it fail with EFBIG. Only the soft
    // limit is lowered, and the hard limit stays, so the destructor can raise it back without
    // privileges.
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_saved;
    limited.rlim_cur = rlim_t(limit);
    m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_active)
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_previousHandler);
}
