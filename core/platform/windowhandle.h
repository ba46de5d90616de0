#pragma once

#include <QSharedDataPointer>
#include <QString>

class WindowHandlePrivate;

// A running program as the process list saw it: name, process id, command line and the real user
// id of its owner. A snapshot that may go stale at once.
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

    QString executablePath() const;
    void setExecutablePath(const QString &executablePath);

    // Real user id from the process's status file; -1 when unknown.
    int userId() const;
    void setUserId(int userId);

private:
    QSharedDataPointer<WindowHandlePrivate> d;
};
