// Full disks for tests, two ways:
// - FullFileSystem mounts a small tmpfs on a folder of the test and fills it, so the next write
//   there fails with ENOSPC as on a real full disk. Needs root (CI runs as root); skip otherwise.
// - FileSizeLimitedProcess starts a child whose files cannot grow beyond a size limit
//   (RLIMIT_FSIZE, with SIGXFSZ ignored so write() fails with EFBIG instead of killing it).
//   Works without root, so a run by hand reaches the same failures.
// - FileSizeLimit does the same for this process while it lives, for code run in the test itself.
#pragma once

#include <QProcess>
#include <QString>

#include <csignal>

#include <sys/resource.h>

class FullFileSystem
{
public:
    FullFileSystem() = default;
    ~FullFileSystem();
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;

    // Mounts a tmpfs of the given size on folder (made when missing). False with a reason when
    // this process may not mount (not root, or no right to mount in this container).
    bool mount(const QString &folder, qint64 size = 256 * 1024);
    // Fills what is left with one hidden file, so no byte more can be written.
    bool fill();
    void unmount();
    QString errorString() const { return m_error; }

private:
    QString m_folder;
    QString m_error;
};

class FileSizeLimitedProcess : public QProcess
{
public:
    explicit FileSizeLimitedProcess(qint64 limit)
        : m_limit(limit)
    { }

protected:
    void setupChildProcess() override;

private:
    qint64 m_limit;
};

class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Whether the limit is in force.
    bool isActive() const { return m_active; }

private:
    rlimit m_saved {};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_active = false;
};
