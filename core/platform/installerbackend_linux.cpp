#include "platform/installerbackend.h"

// Placeholders until the Linux operations (process list, old uninstallers, desktop entries) are
// written: each does nothing and answers false.

bool InstallerBackend::close(const Model::Action &action)
{
    Q_UNUSED(action)
    return false;
}

bool InstallerBackend::uninstallAndWait(const Model::Action &action, int seconds)
{
    Q_UNUSED(action)
    Q_UNUSED(seconds)
    return false;
}

bool InstallerBackend::createShortcut(const Model::Shortcut &shortcut, bool allUsers)
{
    Q_UNUSED(shortcut)
    Q_UNUSED(allUsers)
    return false;
}

bool InstallerBackend::removeShortcut(const Model::Shortcut &shortcut)
{
    Q_UNUSED(shortcut)
    return false;
}
