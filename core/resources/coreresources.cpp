#include "resources/coreresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the generated function, which lives in the global namespace.
static void registerCoreTree()
{
    Q_INIT_RESOURCE(core);
}

namespace Installer {

void initCoreResources()
{
    registerCoreTree();
}

} // namespace Installer
