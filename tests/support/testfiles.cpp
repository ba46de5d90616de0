/*
 * Plain file helpers over QFile and lstat; each one reports a failure through its return value
 * (false, empty text, "<missing>" or -1) rather than stopping the test.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace TestFiles {

bool writeFile(const QString &path, const QByteArray &data, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFile::ExeOwner);
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

int modeOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The setuid, setgid and sticky bits are kept too, so a usual folder gives 0755.
    return int(status.st_mode & 07777);
}

} // namespace TestFiles
