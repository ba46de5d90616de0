/*
 * Answers questions about the running machine from the kernel's uname fields, the "*-release"
 * files of a folder and the output of hostnamectl. determineSystemInfo tries these three in that
 * order, asking each later source only when the earlier ones gave nothing, and takes the last two
 * as functions so that given facts can replace this machine's.
 */
#include "utils/platformutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

namespace Platform {

namespace {

// Looks at every "*-release" file of the folder in name order, later values overwriting earlier
// ones. Returns whether any distribution line was found.
bool readReleaseFiles(const QString &folder, QString *name, QString *versionString,
                      QString *description)
{
    bool found = false;
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        // The name sort ignores case but this suffix test does not, so a file ending in "-RELEASE"
        // is skipped.
        if (!entry.fileName().endsWith(QLatin1String("-release")))
            continue;
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QTextStream stream(&file);
        QString line;
        while (stream.readLineInto(&line)) {
            if (line.startsWith(QLatin1String("distrib_id"), Qt::CaseInsensitive)) {
                *name = Utils::get_value(line);
                // A matching line counts even when its value is empty, and that still keeps the
                // hostnamectl and kernel fallbacks from running.
                found = true;
            } else if (line.startsWith(QLatin1String("distrib_release"), Qt::CaseInsensitive)) {
                *versionString = Utils::get_value(line);
                found = true;
            } else if (line.startsWith(QLatin1String("distrib_description"), Qt::CaseInsensitive)) {
                *description = Utils::get_value(line);
                found = true;
            }
        }
    }
    return found;
}

// The first non-empty value of an "Operating System: ..." line.
QString operatingSystemOf(const QByteArray &hostnamectlOutput)
{
    QTextStream stream(hostnamectlOutput, QIODevice::ReadOnly);
    QString line;
    while (stream.readLineInto(&line)) {
        if (!line.contains(QLatin1String("Operating System"), Qt::CaseInsensitive))
            continue;
        const int colon = line.indexOf(QLatin1Char(':'));
        // Everything after the first colon, trimmed: "  Operating System: Foo Linux 2" gives "Foo
        // Linux 2"; a matching line without a colon or with an empty value is passed over for a
        // later one.
        const QString value = colon < 0 ? QString() : line.mid(colon + 1).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

} // namespace

Model::SemanticVersion Utils::systemVersion()
{
    return systemVersion(kernelIdentity());
}

int Utils::systemBits()
{
    return systemBits(kernelIdentity());
}

Model::SemanticVersion Utils::systemVersion(const KernelIdentity &kernel)
{
    if (!kernel.valid)
        return Model::SemanticVersion();
    return Model::SemanticVersion(QString::fromLocal8Bit(kernel.release), false);
}

int Utils::systemBits(const KernelIdentity &kernel)
{
    if (!kernel.valid)
        return 32;
    // Only the exact machine string "x86_64" gives 64; a kernel that cannot be asked also counts
    // as 32.
    return QString::fromLocal8Bit(kernel.machine) == QLatin1String("x86_64") ? 64 : 32;
}

QString Utils::get_value(const QString &line)
{
    const int equals = line.indexOf(QLatin1Char('='));
    if (equals < 0)
        return QString();
    QString value = line.mid(equals + 1).trimmed();
    // Each quote is stripped on its own, so DISTRIB_ID="Foo" gives Foo, and a value with only an
    // opening quote loses that quote as well.
    if (value.startsWith(QLatin1Char('"')))
        value.remove(0, 1);
    if (value.endsWith(QLatin1Char('"')))
        value.chop(1);
    return value;
}

QByteArray Utils::programOutput(const QString &program, int timeoutMs)
{
    QProcess process;
    process.setProgram(program);
    // With standard input at the null device, the program reads end-of-file at once instead of
    // waiting for input that never comes.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    process.waitForFinished(timeoutMs);
    // Still running after the timeout: it is killed and given up to a second more to end; whatever
    // it had written by then is returned, and a program that never started gives an empty array.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    return process.readAllStandardOutput();
}

Model::SystemInfo Utils::determineSystemInfo(const QString &releaseFolder,
                                             const std::function<QByteArray()> &hostnamectlOutput,
                                             const std::function<KernelIdentity()> &kernelIdentity)
{
    QString name;
    QString versionString;
    QString description;
    if (!readReleaseFiles(releaseFolder, &name, &versionString, &description)) {
        // hostnamectl can supply only the description; name and version stay empty on this path.
        description = operatingSystemOf(hostnamectlOutput());
        if (description.isEmpty()) {
            const KernelIdentity kernel = kernelIdentity();
            // Reached only when hostnamectl gave no usable line; the host name becomes the name,
            // and the five uname fields form the description, e.g. "Linux, box, 6.1.0, #1 SMP,
            // x86_64".
            if (kernel.valid) {
                name = QString::fromLocal8Bit(kernel.nodeName);
                // One pass over all five fields, so a "%1" inside a field stays as it is.
                description
                    = QStringLiteral("%1, %2, %3, %4, %5")
                          .arg(QString::fromUtf8(kernel.systemName),
                               QString::fromUtf8(kernel.nodeName),
                               QString::fromUtf8(kernel.release), QString::fromUtf8(kernel.version),
                               QString::fromUtf8(kernel.machine));
            }
        }
    }
    Model::SystemInfo info;
    info.setName(name);
    info.setVersionString(versionString);
    info.setDescription(description);
    return info;
}

} // namespace Platform
