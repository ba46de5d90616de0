#include "utils/basedirectories.h"

#include <QList>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace BaseDirectories {

namespace {

bool isAbsolute(const QByteArray &path)
{
    return path.startsWith('/');
}

bool isFolder(const QByteArray &path)
{
    struct stat status;
    return ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

QByteArray passwordDatabaseHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd *found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found || !found->pw_dir || !isAbsolute(QByteArray(found->pw_dir)))
        return {};
    return QByteArray(found->pw_dir);
}

QByteArray usableTemporaryFolder(const QByteArray &value, bool isSet)
{
    if (isSet && isAbsolute(value) && isFolder(value))
        return value;
    return QByteArrayLiteral("/tmp");
}

void normalizeEnvironment()
{
    const char *home = std::getenv("HOME");
    if (!home || !isAbsolute(QByteArray(home)) || !isFolder(QByteArray(home))) {
        const QByteArray own = passwordDatabaseHome();
        if (!own.isEmpty())
            ::setenv("HOME", own.constData(), 1);
    }
    for (const char *name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                              "XDG_STATE_HOME", "XDG_RUNTIME_DIR" }) {
        const char *value = std::getenv(name);
        if (value && !isAbsolute(QByteArray(value)))
            ::unsetenv(name);
    }
    for (const char *name : { "XDG_DATA_DIRS", "XDG_CONFIG_DIRS" }) {
        const char *value = std::getenv(name);
        if (!value)
            continue;
        QList<QByteArray> kept;
        const QList<QByteArray> entries = QByteArray(value).split(':');
        for (const QByteArray &entry : entries) {
            if (isAbsolute(entry))
                kept.append(entry);
        }
        if (kept.isEmpty())
            ::unsetenv(name);
        else
            ::setenv(name, kept.join(':').constData(), 1);
    }
    const char *temporary = std::getenv("TMPDIR");
    const QByteArray usable = usableTemporaryFolder(temporary, temporary != nullptr);
    if (!temporary || usable != temporary)
        ::setenv("TMPDIR", usable.constData(), 1);
}

} // namespace BaseDirectories
