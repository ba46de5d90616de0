#pragma once

#include "model/semanticversion.h"
#include "model/systeminfo.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace Platform {

// The identification fields that the kernel reports (uname); valid is false when it could not
// be asked.
struct KernelIdentity
{
    bool valid = false;
    QByteArray systemName;
    QByteArray nodeName;
    QByteArray release;
    QByteArray version;
    QByteArray machine;
};

// The few facts the installer asks about the machine it runs on. Every question gets an answer;
// nothing here fails loudly or logs.
class Utils
{
public:
    // File-name suffix of installer executables on this platform.
    static QString exeSuffix();
    // The kernel release, read loosely as a version; null when the kernel cannot be asked.
    static Model::SemanticVersion systemVersion();
    // 64 on an x86_64 machine, 32 everywhere else.
    static int systemBits();
    // The distribution information, determined on the first call and kept for the process.
    static Model::SystemInfo systemInfo();
    // The value of a key=value line, trimmed and without its enclosing double quotes.
    static QString get_value(const QString &line);

    // The same determinations over given machine facts; the calls above pass this machine's.
    static KernelIdentity kernelIdentity();
    static Model::SemanticVersion systemVersion(const KernelIdentity &kernel);
    static int systemBits(const KernelIdentity &kernel);
    // Standard output of a program started without arguments, waited for at most timeoutMs.
    static QByteArray programOutput(const QString &program, int timeoutMs);
    // Reads the "*-release" files of releaseFolder; asks hostnamectlOutput and then
    // kernelIdentity only while nothing was found.
    static Model::SystemInfo
    determineSystemInfo(const QString &releaseFolder,
                        const std::function<QByteArray()> &hostnamectlOutput,
                        const std::function<KernelIdentity()> &kernelIdentity);
};

} // namespace Platform
