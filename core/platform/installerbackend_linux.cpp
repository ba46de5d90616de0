#include "platform/installerbackend.h"

#include "engine/coremanager.h"
#include "model/action.h"
#include "model/shortcut.h"
#include "platform/linuxdesktopentry.h"
#include "platform/linuxutils.h"
#include "utils/fsutils.h"
#include "utils/ioutils.h"
#include "utils/pathutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A star at either end makes the exe pattern a wildcard over the whole command line; any other
// pattern only has to occur in it.
bool commandLineMatches(const QString &commandLine, const QString &pattern)
{
    if (pattern.isEmpty())
        return true;
    if (pattern.startsWith(QLatin1Char('*')) || pattern.endsWith(QLatin1Char('*')))
        return PathUtils::matchesWildCard(commandLine, pattern);
    return commandLine.contains(pattern, Qt::CaseInsensitive);
}

// An old uninstaller runs in a process group of its own, so that one which outlives its time can
// be ended together with everything it started.
class UninstallerProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Runs one old uninstaller; true when it ended within the time, whatever its exit status.
bool runUninstaller(const QString &program, const QStringList &arguments,
                    const QString &workingFolder, int seconds)
{
    UninstallerProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    // An uninstaller that asks a question reads the end of its input and ends instead of
    // waiting for an answer until it is killed halfway.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        return false;
    if (process.waitForFinished(seconds * 1000))
        return true;
    if (process.state() == QProcess::NotRunning)
        return false;
    // Not yet reaped, so the group id still belongs to this uninstaller.
    ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
    process.kill();
    process.waitForFinished(5000);
    return false;
}

// The name becomes a file name in the shortcut's folder and nothing else.
bool isUsableShortcutName(const QString &name)
{
    return PathUtils::isPlainFileName(name);
}

QString desktopEntryPath(const Model::Shortcut &shortcut)
{
    return shortcut.folderPath() + QLatin1Char('/') + shortcut.resolvedName()
        + QLatin1String(".desktop");
}

} // namespace

bool InstallerBackend::close(const Model::Action &action, ClosedPrograms *signalled,
                             const QString &folder)
{
    const QString namePattern = action.pattern(Model::Action::NamePattern);
    const QString exePattern = action.pattern(Model::Action::ExePattern);
    if (namePattern.isEmpty() && exePattern.isEmpty())
        return false;
    // The folder as given and as it is reached with links followed, which is how the kernel
    // names the programs in it.
    QList<QByteArray> folders;
    if (!folder.isEmpty()) {
        folders << QFile::encodeName(QDir::cleanPath(folder));
        const QByteArray canonical = QFile::encodeName(QFileInfo(folder).canonicalFilePath());
        if (!canonical.isEmpty() && canonical != folders.first())
            folders << canonical;
    }

    int closed = 0;
    const QList<WindowHandle> processes = LinuxUtils::processList();
    const QSet<int> lineage = LinuxUtils::ownLineage();
    for (const WindowHandle &process : processes) {
        // Only the user's own programs; never the installer itself nor what it was started from
        // (a shell whose command line holds the product's folder matches a rule for it).
        if (!LinuxUtils::mayClose(process, lineage))
            continue;
        if (!namePattern.isEmpty() && !PathUtils::matchesWildCard(process.name(), namePattern))
            continue;
        if (!commandLineMatches(process.executablePath(), exePattern))
            continue;
        // Only now that the rule names the process is anything of it resolved.
        if (!folders.isEmpty()
            && !LinuxUtils::runsFrom(LinuxUtils::programOf(process.pid()), folders))
            continue;
        if (core) {
            core->debug("Closing window '%s' @'%s' with PID %lld",
                        process.name().toUtf8().constData(),
                        process.executablePath().toUtf8().constData(),
                        static_cast<long long>(process.pid()));
        }
        LinuxUtils::ClosedProcess closedProcess;
        const bool delivered = LinuxUtils::close(process, &closedProcess, folders);
        if (delivered && signalled
            && std::none_of(signalled->cbegin(), signalled->cend(),
                            [&](const LinuxUtils::ClosedProcess &earlier) {
                                return earlier.pid == closedProcess.pid;
                            }))
            signalled->push_back(std::move(closedProcess));
        ++closed;
    }
    return closed > 0;
}

void InstallerBackend::waitForClosed(const ClosedPrograms &signalled, int milliseconds)
{
    if (signalled.empty())
        return;
    QElapsedTimer waited;
    waited.start();
    const QList<int> stillRunning = LinuxUtils::waitForEndOf(signalled, milliseconds);
    if (!core)
        return;
    if (stillRunning.isEmpty()) {
        core->debug("Closed programs ended after %lld ms",
                    static_cast<long long>(waited.elapsed()));
        return;
    }
    QStringList pids;
    for (const int pid : stillRunning)
        pids.append(QStringLiteral("PID %1").arg(pid));
    core->debug("Closed programs still running after %d ms, left running: %s", milliseconds,
                qUtf8Printable(pids.join(QLatin1String(", "))));
}

bool InstallerBackend::uninstallAndWait(const Model::Action &action, int seconds)
{
    const QString path = Model::Action::substitute(action.pattern(QStringLiteral("path")));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (path.isEmpty() || slash < 0)
        return false;
    // "/App*" names the root folder. A relative folder would depend on where the installer was
    // started from, so it names nothing.
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QString wildcard = path.mid(slash + 1);
    if (!QDir::isAbsolutePath(folder))
        return false;

    QStringList words = action.pattern(Model::Action::UninstallPattern)
                            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    // Only a program inside each matching folder runs, never one found elsewhere.
    const QString program = words.takeFirst();
    if (!program.startsWith(QLatin1String("./")))
        return false;
    const QString relativeProgram = program.mid(2);
    if (relativeProgram.isEmpty()
        || relativeProgram.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return false;

    const QDir dir(folder);
    const QStringList subFolders
        = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    int finished = 0;
    for (const QString &name : subFolders) {
        if (!PathUtils::matchesWildCard(name, wildcard))
            continue;
        const QString subFolder = dir.absoluteFilePath(name);
        const QString command = subFolder + QLatin1Char('/') + relativeProgram;
        // A program that a link leads out of its folder is not the old uninstaller.
        const QString canonicalSubFolder
            = QDir::cleanPath(canonicalFolder + QLatin1Char('/') + name);
        const QString canonicalCommand = QFileInfo(command).canonicalFilePath();
        if (canonicalCommand == canonicalSubFolder
            || !FsUtils::isInside(canonicalSubFolder, canonicalCommand))
            continue;
        if (runUninstaller(command, words, subFolder, seconds))
            ++finished;
    }
    return finished > 0;
}

bool InstallerBackend::createShortcut(const Model::Shortcut &shortcut, bool allUsers)
{
    Q_UNUSED(allUsers)
    if (!isUsableShortcutName(shortcut.resolvedName()))
        return false;

    LinuxDesktopEntry entry;
    entry.setName(shortcut.resolvedName());
    entry.setIconFilePath(shortcut.iconPath());
    entry.setType(QStringLiteral("Application"));
    const QString target = shortcut.targetFilePath();
    const bool folderTarget = QFileInfo(target).isDir();
    entry.setExec(LinuxDesktopEntry::commandLine(
        folderTarget ? QStringList { QStringLiteral("xdg-open"), target }
                     : QStringList { target }));

    const QString filePath = desktopEntryPath(shortcut);
    // A link standing where the entry goes is replaced, never written through.
    if (QFileInfo(filePath).isSymLink())
        QFile::remove(filePath);
    if (!IOUtils::writeByteArrayToFile(entry.toString().toUtf8(), filePath))
        return false;

    const QFile::Permissions execute = folderTarget
        ? QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther
        : QFile::ExeOwner | QFile::ExeUser;
    QFile::setPermissions(filePath, QFile::permissions(filePath) | execute);

    if (LinuxUtils::systemInfo().isUbuntu())
        LinuxUtils::markTrusted(filePath);
    return true;
}

bool InstallerBackend::removeShortcut(const Model::Shortcut &shortcut)
{
    if (!isUsableShortcutName(shortcut.resolvedName()))
        return false;
    const QString filePath = desktopEntryPath(shortcut);
    const QFileInfo info(filePath);
    if (!info.exists() && !info.isSymLink())
        return false;
    return QFile::remove(filePath);
}

QStringList InstallerBackend::shortcutPaths(const Model::Shortcut &shortcut) const
{
    if (!isUsableShortcutName(shortcut.resolvedName()))
        return {};
    // The folder may be reached through links (a desktop folder often is one); the entry is read
    // only when it is a regular file of modest size, never through a link, and never waited for.
    const FsUtils::UniqueFd folder(::open(QFile::encodeName(shortcut.folderPath()).constData(),
                                          O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    QByteArray text;
    if (!folder.isValid()
        || !FsUtils::readFileAt(
            folder.get(),
            QFile::encodeName(shortcut.resolvedName()) + QByteArrayLiteral(".desktop"), &text))
        return {};
    return LinuxDesktopEntry::referencedPaths(QString::fromUtf8(text));
}
