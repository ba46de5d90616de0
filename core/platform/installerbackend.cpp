/*
 * Holds the backend's constructor and the operations that need no platform work. Both pointers are
 * stored as given, without a Qt parent, and the default destructor deletes neither.
 */
#include "platform/installerbackend.h"

#include "model/installedpackage.h"

InstallerBackend::InstallerBackend(InstallerManager *installer, CoreManager *core)
    : QObject(nullptr)
    , core(core)
    , installer(installer)
{ }

InstallerBackend::~InstallerBackend() = default;

bool InstallerBackend::checkPrivileges(const QList<Model::ElevationCondition> &conditions,
                                       bool &restartRequested)
{
    Q_UNUSED(conditions)
    restartRequested = false;
    return false;
}

QList<InstalledPackage> InstallerBackend::installedSoftware() const
{
    return {};
}

bool InstallerBackend::createUninstallEntry(const Model::Instructions &instructions)
{
    Q_UNUSED(instructions)
    return false;
}

bool InstallerBackend::removeUninstallEntry()
{
    return false;
}
