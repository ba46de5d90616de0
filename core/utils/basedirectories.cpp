#include "utils/basedirectories.h"

#include <QList>

#include <cstdlib>
#include <sys/stat.h>

namespace BaseDirectories {

namespace {

bool isAbsolute(const QByteArray &path)
{
    return path.startsWith('/');
}

} // namespace

QByteArray usableTemporaryFolder(const QByteArray &value, bool isSet)
{
    struct stat status;
    if (isSet && isAbsolute(value) && ::stat(value.constData(), &status) == 0
        && S_ISDIR(status.st_mode)) {
        return value;
    }
    return QByteArrayLiteral("/tmp");
}

void normalizeEnvironment()
{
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
