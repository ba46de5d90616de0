#pragma once

#include "platform/linuxutils.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <vector>

class CoreManager;
class InstalledPackage;
class InstallerManager;

namespace Model {
class Action;
class ElevationCondition;
class Instructions;
class Shortcut;
} // namespace Model

// What the engine leaves to the platform: ending running programs, running old uninstallers and
// writing and removing desktop entries; plus the privilege check, the list of installed software
// and the uninstall entry, which do nothing on Linux. The platform is chosen at build time, so
// the operations are plain member functions. Only the engine's worker thread calls them.
//
// The platform-neutral operations are in installerbackend.cpp; close, waitForClosed,
// uninstallAndWait, createShortcut, removeShortcut and shortcutPaths live in
// installerbackend_linux.cpp.
class InstallerBackend : public QObject
{
public:
    InstallerBackend(InstallerManager *installer, CoreManager *core);
    ~InstallerBackend() override;

    // Always false on Linux, with restartRequested false: the installer runs with the user's
    // rights and never asks for more.
    bool checkPrivileges(const QList<Model::ElevationCondition> &conditions,
                         bool &restartRequested);
    // Linux keeps no such list: always empty.
    QList<InstalledPackage> installedSoftware() const;
    // Linux has no uninstall entry: nothing happens and the answer is false.
    bool createUninstallEntry(const Model::Instructions &instructions);
    bool removeUninstallEntry();

    // The programs that close() asked to end, each held for the wait by what the request went
    // through.
    using ClosedPrograms = std::vector<LinuxUtils::ClosedProcess>;

    // Asks the running programs that the rule names to end; true when any matched. With a
    // folder, only the programs that run from inside it count, however they were started: their
    // executable lies in it, or they are an interpreter running a script that does
    // (LinuxUtils::runsFrom); files named on their command line do not count. The programs that
    // were sent the request are added to signalled, each once.
    bool close(const Model::Action &action, ClosedPrograms *signalled = nullptr,
               const QString &folder = QString());
    // Waits at most the given time for the programs that close() asked to end, and logs whether
    // they ended or which are left running. Costs nothing when the list is empty.
    void waitForClosed(const ClosedPrograms &signalled, int milliseconds);
    // Runs the old uninstallers that the rule names, each waited for at most the given time;
    // true when at least one finished in time.
    bool uninstallAndWait(const Model::Action &action, int seconds);
    // Writes the shortcut's desktop entry; the flag has no meaning on Linux.
    bool createShortcut(const Model::Shortcut &shortcut, bool allUsers);
    bool removeShortcut(const Model::Shortcut &shortcut);
    // What the shortcut's desktop entry on disk leads to (its Exec words and its icon); empty
    // when there is no entry that is a regular file of modest size.
    QStringList shortcutPaths(const Model::Shortcut &shortcut) const;

private:
    CoreManager *core;
    InstallerManager *installer;
};
