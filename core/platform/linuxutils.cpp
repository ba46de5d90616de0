#include "platform/linuxutils.h"

#include "utils/fsutils.h"
#include "utils/platformutils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// An empty text that still says "the file was there", unlike a null one.
QString nonNull(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// A file that cannot be opened reads as empty.
QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program and its arguments, joined by single blanks; parts that are only white space go.
QString commandLineFromFile(const QString &path)
{
    if (!QFile::exists(path))
        return QString();
    const QByteArray data = readWholeFile(path);
    QStringList parts;
    for (const QByteArray &raw : data.split('\0')) {
        const QString part = QString::fromUtf8(raw).trimmed();
        if (!part.isEmpty())
            parts.append(part);
    }
    return nonNull(parts.join(QLatin1Char(' ')));
}

// "Key: value" lines up to the last line feed; keys trimmed and lower-cased, a later key wins.
QHash<QString, QString> statusTable(const QByteArray &data)
{
    QHash<QString, QString> table;
    int start = 0;
    for (int end = data.indexOf('\n'); end >= 0; start = end + 1, end = data.indexOf('\n', start)) {
        if (end == start)
            continue;
        const QString line = QString::fromUtf8(data.constData() + start, end - start);
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        table.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return table;
}

void readStatus(const QString &path, WindowHandle &handle)
{
    if (!QFile::exists(path))
        return;
    const QHash<QString, QString> table = statusTable(readWholeFile(path));
    handle.setName(nonNull(table.value(QStringLiteral("name"))));
    // "Uid:" lists the real, effective, saved and file-system user ids; the real one comes first.
    const QString uids = table.value(QStringLiteral("uid"));
    bool ok = false;
    const int realUid = uids.simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
    if (ok && realUid >= 0)
        handle.setUserId(realUid);
}

// The fields of a "/proc/<pid>/stat" text from the third on (the state first); the name in the
// second field may hold blanks and parentheses, so fields are counted after its last ")".
QList<QByteArray> statFields(const QByteArray &stat)
{
    const int nameEnd = stat.lastIndexOf(')');
    return nameEnd < 0 ? QList<QByteArray>() : stat.mid(nameEnd + 1).simplified().split(' ');
}

// The parent's process id, the fourth field; 0 when the process is gone.
int parentPid(int pid)
{
    const QList<QByteArray> fields
        = statFields(readWholeFile(QStringLiteral("/proc/%1/stat").arg(pid)));
    bool ok = false;
    const int parent = fields.size() > 1 ? fields.at(1).toInt(&ok) : 0;
    return ok ? parent : 0;
}

// The start time, the 22nd field; -1 when the file is missing or holds none.
qint64 startTimeFromFile(const QString &path)
{
    const QList<QByteArray> fields = statFields(readWholeFile(path));
    bool ok = false;
    const qint64 ticks = fields.size() > 19 ? fields.at(19).toLongLong(&ok) : -1;
    return ok && ticks >= 0 ? ticks : -1;
}

// Whether the process has ended: gone from "/proc", or a zombie whose parent has not yet
// collected its exit status. The state is the field after the name, which may hold ")".
bool procEntryEnded(int pid)
{
    const QByteArray stat = readWholeFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= stat.size())
        return true;
    const char state = stat.at(nameEnd + 2);
    return state == 'Z' || state == 'X';
}

// A descriptor that becomes readable when that very process ends, whatever its id is later
// given to; -1 with errno set where the kernel offers none.
int openProcessFd(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    Q_UNUSED(pid)
    errno = ENOSYS;
    return -1;
#endif
}

int sendSignal(int processFd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, processFd, signal, nullptr, 0u));
#else
    Q_UNUSED(processFd)
    Q_UNUSED(signal)
    errno = ENOSYS;
    return -1;
#endif
}

// A process being waited for; fd is not owned, -1 when it is watched through its proc entry.
struct WatchedProcess
{
    int pid;
    int fd;
};

bool watchedProcessEnded(const WatchedProcess &process)
{
    if (process.fd < 0)
        return procEntryEnded(process.pid);
    pollfd entry { process.fd, POLLIN, 0 };
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

QList<int> waitForWatched(std::vector<WatchedProcess> running, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        running.erase(std::remove_if(running.begin(), running.end(), watchedProcessEnded),
                      running.end());
        if (running.empty() || deadline.hasExpired())
            break;
        std::vector<pollfd> descriptors;
        for (const WatchedProcess &process : running) {
            if (process.fd >= 0)
                descriptors.push_back({ process.fd, POLLIN, 0 });
        }
        // A process without a descriptor is looked at again after a few milliseconds.
        int timeout = static_cast<int>(deadline.remainingTime());
        if (descriptors.size() < running.size())
            timeout = std::min(timeout, 20);
        ::poll(descriptors.data(), descriptors.size(), timeout);
    }
    QList<int> stillRunning;
    for (const WatchedProcess &process : running)
        stillRunning.append(process.pid);
    return stillRunning;
}

// A link's target byte for byte, without the " (deleted)" mark that the proc file system puts
// after a file or folder deleted since; empty when it cannot be read.
QByteArray readProcLink(const QByteArray &path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.constData(), target, sizeof target);
    if (length <= 0)
        return QByteArray();
    QByteArray link(target, int(length));
    static const QByteArray deleted(" (deleted)");
    if (link.endsWith(deleted))
        link.chop(deleted.size());
    return link;
}

// The arguments of a "cmdline" text byte for byte: split at each NUL, the NUL that ends the last
// one dropped; an empty argument stays.
QList<QByteArray> commandLineArguments(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    QList<QByteArray> arguments = data.split('\0');
    if (data.endsWith('\0'))
        arguments.removeLast();
    return arguments;
}

// The path with every link on it followed, a relative one taken from the folder; empty when
// there is no such path to be had.
QByteArray resolveAgainst(const QByteArray &folder, const QByteArray &path)
{
    if (path.isEmpty())
        return QByteArray();
    QByteArray absolute = path;
    if (!path.startsWith('/')) {
        if (!folder.startsWith('/'))
            return QByteArray();
        absolute = folder + '/' + path;
    }
    QByteArray resolved;
    return FsUtils::resolvePath(absolute, &resolved) ? resolved : QByteArray();
}

// How an interpreter reads its options, so that neither an option nor its value is taken for
// the script it runs.
struct InterpreterOptions
{
    // One-letter options after which no script file follows: the code is on the command line or
    // comes from standard input.
    const char *inlineCode;
    // One-letter options whose value is the rest of their argument, or the next argument when
    // they end it.
    const char *valueMayFollow;
    // One-letter options whose value can only be the rest of their argument.
    const char *valueAttached;
    // Long options whose value is the next argument unless written with "=".
    QList<QByteArray> longWithValue;
    QList<QByteArray> longInlineCode;
    // A shell: "+o name" sets options too, and a lone "-" ends them like "--"; elsewhere a lone
    // "-" reads the script from standard input.
    bool shell;
};

const InterpreterOptions *interpreterOptions(const QByteArray &fileName)
{
    // Which letters do what, in the order of the fields above.
    static const InterpreterOptions shell {
        "cs", "oO", "", { "--rcfile", "--init-file" }, {}, true,
    };
    static const InterpreterOptions python {
        "cm", "WXQ", "", { "--check-hash-based-pycs" }, {}, false,
    };
    static const InterpreterOptions perl {
        "eE", "I", "0CdDFilmMVx", {}, {}, false,
    };
    static const InterpreterOptions ruby {
        "e", "CEIrX", "0FKTWx", { "--encoding", "--external-encoding" }, {}, false,
    };
    static const InterpreterOptions node {
        "ep",
        "rC",
        "",
        { "--require", "--import", "--loader", "--experimental-loader", "--conditions",
          "--input-type", "--title" },
        { "--eval", "--print" },
        false,
    };
    static const QList<QByteArray> shells { "sh", "bash", "dash", "zsh", "ksh", "mksh" };
    if (shells.contains(fileName))
        return &shell;
    if (fileName == "node" || fileName == "nodejs")
        return &node;
    // python, python3, python3.11: the name, then only digits and dots.
    const auto versioned = [&fileName](const char *name) {
        const QByteArray prefix(name);
        if (!fileName.startsWith(prefix))
            return false;
        for (int i = prefix.size(); i < fileName.size(); ++i) {
            const char c = fileName.at(i);
            if (c != '.' && (c < '0' || c > '9'))
                return false;
        }
        return true;
    };
    if (versioned("python"))
        return &python;
    if (versioned("perl"))
        return &perl;
    if (versioned("ruby"))
        return &ruby;
    return nullptr;
}

// The argument that names the interpreter's script; empty when it runs none.
QByteArray scriptArgument(const InterpreterOptions &options, const QList<QByteArray> &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        if (argument == "--" || (argument == "-" && options.shell))
            return arguments.value(i + 1);
        if (argument == "-")
            return QByteArray();
        const bool option = argument.startsWith('-') || (options.shell && argument.startsWith('+'));
        if (!option)
            return argument;
        if (argument.startsWith("--")) {
            const int equals = argument.indexOf('=');
            const QByteArray name = equals < 0 ? argument : argument.left(equals);
            if (options.longInlineCode.contains(name))
                return QByteArray();
            if (equals < 0 && options.longWithValue.contains(name))
                ++i;
            continue;
        }
        // A cluster of one-letter options, such as "-euo pipefail" or "-Wignore".
        for (int k = 1; k < argument.size(); ++k) {
            const char letter = argument.at(k);
            if (std::strchr(options.inlineCode, letter))
                return QByteArray();
            if (std::strchr(options.valueMayFollow, letter)) {
                if (k + 1 == argument.size())
                    ++i;
                break;
            }
            if (std::strchr(options.valueAttached, letter))
                break;
        }
    }
    return QByteArray();
}

std::atomic<Model::SystemInfo (*)()> systemInfoSource { nullptr };

} // namespace

QList<WindowHandle> LinuxUtils::processList()
{
    return processList(QStringLiteral("/proc"));
}

QList<WindowHandle> LinuxUtils::processList(const QString &procPath)
{
    const QRegularExpression numeric(QStringLiteral("^[0-9]+$"));
    const QDir proc(procPath);
    const QStringList entries
        = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);

    QList<WindowHandle> processes;
    for (const QString &entry : entries) {
        if (!numeric.match(entry).hasMatch())
            continue;
        WindowHandle handle;
        bool ok = false;
        const int pid = entry.toInt(&ok, 10);
        if (ok)
            handle.setPid(pid);
        const QString folder = proc.absoluteFilePath(entry);
        handle.setExecutablePath(commandLineFromFile(folder + QLatin1String("/cmdline")));
        handle.setStartTime(startTimeFromFile(folder + QLatin1String("/stat")));
        readStatus(folder + QLatin1String("/status"), handle);
        if (handle.pid() > 0)
            processes.append(handle);
    }
    return processes;
}

LinuxUtils::Program LinuxUtils::programOf(int pid)
{
    return programOf(QStringLiteral("/proc"), pid);
}

LinuxUtils::Program LinuxUtils::programOf(const QString &procPath, int pid)
{
    const QByteArray entry = QFile::encodeName(procPath) + '/' + QByteArray::number(pid) + '/';
    const QList<QByteArray> arguments
        = commandLineArguments(readWholeFile(QFile::decodeName(entry + "cmdline")));
    const QByteArray workingFolder = readProcLink(entry + "cwd");
    Program program;
    program.executable = readProcLink(entry + "exe");
    if (program.executable.isEmpty() && !arguments.isEmpty())
        program.executable = resolveAgainst(workingFolder, arguments.first());
    const InterpreterOptions *options
        = interpreterOptions(program.executable.mid(program.executable.lastIndexOf('/') + 1));
    if (options)
        program.script = resolveAgainst(workingFolder, scriptArgument(*options, arguments));
    return program;
}

bool LinuxUtils::runsFrom(const Program &program, const QList<QByteArray> &folders)
{
    for (const QByteArray &folder : folders) {
        if (FsUtils::isInside(folder, program.executable)
            || FsUtils::isInside(folder, program.script))
            return true;
    }
    return false;
}

QSet<int> LinuxUtils::ownLineage()
{
    QSet<int> lineage;
    int pid = static_cast<int>(::getpid());
    // Bounded, so that a chain read while processes come and go can never loop.
    while (pid > 0 && !lineage.contains(pid) && lineage.size() < 4096) {
        lineage.insert(pid);
        pid = parentPid(pid);
    }
    return lineage;
}

bool LinuxUtils::mayClose(const WindowHandle &handle)
{
    return mayClose(handle, ownLineage());
}

bool LinuxUtils::mayClose(const WindowHandle &handle, const QSet<int> &lineage)
{
    return handle.pid() > 1 && handle.pid() != static_cast<int>(::getpid())
        && !lineage.contains(handle.pid()) && handle.userId() >= 0
        && static_cast<uid_t>(handle.userId()) == ::getuid();
}

bool LinuxUtils::close(const WindowHandle &handle, ClosedProcess *closed,
                       const QList<QByteArray> &folders)
{
    // Without its start time, nothing tells the listed process from a later holder of its id.
    if (!mayClose(handle) || handle.startTime() < 0)
        return false;
    const pid_t pid = static_cast<pid_t>(handle.pid());
    // The descriptor holds the process that has the id now. Whoever has the id when the start
    // time is read below has held it since the listing if the start time is the listed one (a
    // later holder started later), so the descriptor then holds the listed process.
    FsUtils::UniqueFd fd(openProcessFd(pid));
    if (!fd.isValid() && errno != ENOSYS)
        return false;
    if (startTimeFromFile(QStringLiteral("/proc/%1/stat").arg(pid)) != handle.startTime())
        return false;
    // Running another program keeps the id and the start time; what it runs now decides.
    if (!folders.isEmpty() && !runsFrom(programOf(handle.pid()), folders))
        return false;
    if (!fd.isValid() || sendSignal(fd.get(), SIGTERM) != 0) {
        if (fd.isValid() && errno != ENOSYS)
            return false;
        if (::kill(pid, SIGTERM) != 0)
            return false;
    }
    if (closed) {
        closed->pid = pid;
        closed->fd = std::move(fd);
    }
    return true;
}

QList<int> LinuxUtils::waitForEnd(const QList<int> &pids, int milliseconds)
{
    std::vector<FsUtils::UniqueFd> descriptors;
    std::vector<WatchedProcess> running;
    for (const int pid : pids) {
        FsUtils::UniqueFd fd(openProcessFd(pid));
        if (!fd.isValid() && errno == ESRCH)
            continue;
        running.push_back({ pid, fd.get() });
        descriptors.push_back(std::move(fd));
    }
    return waitForWatched(std::move(running), milliseconds);
}

QList<int> LinuxUtils::waitForEndOf(const std::vector<ClosedProcess> &processes, int milliseconds)
{
    std::vector<WatchedProcess> running;
    for (const ClosedProcess &process : processes)
        running.push_back({ process.pid, process.fd.get() });
    return waitForWatched(std::move(running), milliseconds);
}

void LinuxUtils::markTrusted(const QString &desktopEntryPath)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("dbus-launch"),
                  { QStringLiteral("gio"), QStringLiteral("set"), desktopEntryPath,
                    QStringLiteral("metadata::trusted"), QStringLiteral("true") });
    if (!process.waitForFinished(2000) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
}

Model::SystemInfo LinuxUtils::systemInfo()
{
    const auto source = systemInfoSource.load();
    return source ? source() : Platform::Utils::systemInfo();
}

void LinuxUtils::setSystemInfoSource(Model::SystemInfo (*source)())
{
    systemInfoSource.store(source);
}
