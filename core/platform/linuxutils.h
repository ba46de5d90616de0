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

    // The program a process runs, read from its proc entry when asked (never while listing, so
    // that no path of a process that no rule names is resolved). Paths are bytes as the kernel
    // gives them, never decoded.
    struct Program
    {
        // The executable ("/proc/<pid>/exe"; a " (deleted)" mark after it is dropped). Where it
        // cannot be read (the process forbids it, or has ended and waits to be collected), the
        // first argument stands in, resolved against the working folder. Empty when neither can
        // be read.
        QByteArray executable;
        // When the executable is an interpreter, the script it runs: the first argument that is
        // neither one of its options nor an option's value, resolved against the working folder
        // with links followed. The interpreters are recognised by the executable's file name:
        // the shells sh, bash, dash, zsh, ksh and mksh, python, perl and ruby (each also with a
        // version after the name, as in python3.11), node and nodejs. Empty for any other
        // program, and for an interpreter that runs code given on its command line (sh -c,
        // python -c or -m, perl -e) or read from standard input.
        QByteArray script;
    };
    static Program programOf(int pid);
    // The same for a proc tree at another place; lets a test feed hand-made entries.
    static Program programOf(const QString &procPath, int pid);
    // Whether the program lies inside one of the folders: its executable, or the script it
    // runs. The folders are absolute and cleaned or canonical; whole names are compared as
    // bytes, so a folder 1.0.10 is not inside 1.0.1. Arguments that name files never count.
    static bool runsFrom(const Program &program, const QList<QByteArray> &folders);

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
    // descriptor is kept there for waitForEndOf(). With folders, the program the process runs
    // is read again once the descriptor holds it, and only a process that still runs from one
    // of them (runsFrom) is signalled: one that has run another program since it was matched is
    // left alone. Nothing waits for the process to end.
    static bool close(const WindowHandle &handle, ClosedProcess *closed = nullptr,
                      const QList<QByteArray> &folders = QList<QByteArray>());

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
