/*
 * Keeps a process snapshot's fields in a shared private object. Copies of a WindowHandle share one
 * WindowHandlePrivate, and a setter's non-const access through QSharedDataPointer first detaches a
 * private copy, so changing one handle never changes another.
 */
#include "platform/windowhandle.h"

#include <QSharedData>

class WindowHandlePrivate : public QSharedData
{
public:
    QString name;
    int pid = -1;
    QString executablePath;
    int userId = -1;
    qint64 startTime = -1;
};

WindowHandle::WindowHandle()
    : d(new WindowHandlePrivate)
{ }

// Defaulted here, where WindowHandlePrivate is a complete type, so the pointer's reference
// counting compiles; a copy only shares the data.
WindowHandle::WindowHandle(const WindowHandle &other) = default;
WindowHandle &WindowHandle::operator=(const WindowHandle &other) = default;
WindowHandle::~WindowHandle() = default;

QString WindowHandle::name() const
{
    return d->name;
}

void WindowHandle::setName(const QString &name)
{
    d->name = name;
}

int WindowHandle::pid() const
{
    return d->pid;
}

void WindowHandle::setPid(int pid)
{
    d->pid = pid;
}

QString WindowHandle::executablePath() const
{
    return d->executablePath;
}

void WindowHandle::setExecutablePath(const QString &executablePath)
{
    d->executablePath = executablePath;
}

int WindowHandle::userId() const
{
    return d->userId;
}

void WindowHandle::setUserId(int userId)
{
    d->userId = userId;
}

qint64 WindowHandle::startTime() const
{
    return d->startTime;
}

void WindowHandle::setStartTime(qint64 startTime)
{
    d->startTime = startTime;
}
