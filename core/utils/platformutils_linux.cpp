#include "utils/platformutils.h"

#include <sys/utsname.h>

namespace Platform {

QString Utils::exeSuffix()
{
    return QStringLiteral("run");
}

KernelIdentity Utils::kernelIdentity()
{
    KernelIdentity kernel;
    struct utsname name;
    if (::uname(&name) != 0)
        return kernel;
    kernel.valid = true;
    kernel.systemName = QByteArray(name.sysname);
    kernel.nodeName = QByteArray(name.nodename);
    kernel.release = QByteArray(name.release);
    kernel.version = QByteArray(name.version);
    kernel.machine = QByteArray(name.machine);
    return kernel;
}

Model::SystemInfo Utils::systemInfo()
{
    // Determined once per process; the static's initialisation is thread-safe, so callers on
    // other threads wait for the first determination instead of running their own.
    static const Model::SystemInfo cached = determineSystemInfo(
        QStringLiteral("/etc"), [] { return programOutput(QStringLiteral("hostnamectl"), 2000); },
        [] { return kernelIdentity(); });
    return cached;
}

} // namespace Platform
