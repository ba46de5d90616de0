#pragma once

#include <QSharedDataPointer>
#include <QString>

class WindowHandlePrivate;

// A running program as the process list saw it: name, process id, command line, the real user
// id of its owner and its start time. A snapshot that may go stale at once: the process may end
// and its id be given to another one, which the start time tells apart.
class WindowHandle
{
public:
    WindowHandle();
    WindowHandle(const WindowHandle &other);
    WindowHandle &operator=(const WindowHandle &other);
    ~WindowHandle();

    QString name() const;
    void setName(const QString &name);

    int pid() const;
    void setPid(int pid);

    // The command line, its arguments joined by single blanks.
    QString executablePath() const;
    void setExecutablePath(const QString &executablePath);

    // Real user id from the process's status file; -1 when unknown.
    int userId() const;
    void setUserId(int userId);

    // When the process started, in clock ticks after the machine's start ("/proc/<pid>/stat");
    // -1 when unknown. No two processes that hold the same id one after the other share it.
    qint64 startTime() const;
    void setStartTime(qint64 startTime);

private:
    QSharedDataPointer<WindowHandlePrivate> d;
};
