#pragma once

#include "model/systeminfo.h"
#include "platform/windowhandle.h"
#include "utils/fsutils.h"

#include <QList>
#include <QSet>
#include <QString>

#include <vector>

// Running processes on Linux, read from the proc file system.
class LinuxUtils
{
public:
    // Every process that "/proc" shows with a valid process id, in listing order (names sorted as
    // text, so "10" comes before "9"). The calling process is among them.
    static QList<WindowHandle> processList();
    // The same for a proc tree at another place; lets a test feed hand-made status files.
    static QList<WindowHandle> processList(const QString &procPath);

    // The installer's own process and every process it descends from (the shell, terminal or
    // file manager that started it, up to the first process), by process id.
    static QSet<int> ownLineage();

    // Whether the installer may ask this process to end: one of the user's own processes, never
    // process 1, never the installer itself nor a process it descends from. The second form
    // takes the lineage from ownLineage(), read once for a whole list.
    static bool mayClose(const WindowHandle &handle);
    static bool mayClose(const WindowHandle &handle, const QSet<int> &lineage);

    // A process that close() asked to end. fd refers to that very process (a process
    // descriptor), whatever its id is given to later; it is invalid where the kernel offers no
    // process descriptors, and the process is then watched by its id.
    struct ClosedProcess
    {
        int pid = -1;
        FsUtils::UniqueFd fd;
    };

    // Sends SIGTERM when mayClose() allows it and the id still belongs to the process that was
    // listed (the same start time); true when the signal was delivered. The signal goes through
    // a process descriptor opened before that check, so a process that took the id over
    // meanwhile never gets it; where the kernel offers none, it goes by the id. With closed, the
    // descriptor is kept there for waitForEndOf(). Nothing waits for the process to end.
    static bool close(const WindowHandle &handle, ClosedProcess *closed = nullptr);

    // Waits until each of the processes has ended (a process that waits for its parent to
    // collect its exit status counts as ended) or the time is up, whichever comes first, and
    // returns those still running then, in the given order. Returns at once for an empty list.
    static QList<int> waitForEnd(const QList<int> &pids, int milliseconds);
    // The same for processes that close() asked to end, each watched through the descriptor
    // that the signal went through.
    static QList<int> waitForEndOf(const std::vector<ClosedProcess> &processes, int milliseconds);

    // Marks a desktop entry as trusted the way Ubuntu's desktop asks for it, through
    // "dbus-launch gio set"; waits at most two seconds and ends a helper that takes longer.
    static void markTrusted(const QString &desktopEntryPath);

    // The distribution facts that the desktop-entry step goes by: Platform::Utils::systemInfo()
    // unless another source was set. Lets a test play a distribution the machine is not.
    static Model::SystemInfo systemInfo();
    static void setSystemInfoSource(Model::SystemInfo (*source)());
};
