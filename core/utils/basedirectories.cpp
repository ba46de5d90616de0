#include "utils/basedirectories.h"

#include <QFile>
#include <QList>
#include <QStringList>

#include <cerrno>
#include <clocale>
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

bool survivesDecoding(const QByteArray &name)
{
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

QString displayName(const QByteArray &name)
{
    QStringList shown;
    const QList<QByteArray> parts = name.split('/');
    for (const QByteArray &part : parts) {
        if (survivesDecoding(part)) {
            shown.append(QFile::decodeName(part));
            continue;
        }
        QString written;
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7f)
                written += QLatin1Char(c);
            else
                written += QLatin1String("\\x")
                    + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        }
        shown.append(written);
    }
    return shown.join(QLatin1Char('/'));
}

QByteArray misreadUserFolder(const QByteArray &below)
{
    // Where Qt looks for them: a relative XDG_DATA_HOME counts as unset.
    const QByteArray home = qgetenv("HOME");
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray data = isAbsolute(dataHome) ? dataHome : home + "/.local/share";
    if (!survivesDecoding(data))
        return data + '/' + below;
    if (!survivesDecoding(home))
        return home;
    return {};
}

QByteArray usableTemporaryFolder(const QByteArray &value, bool isSet)
{
    if (isSet && isAbsolute(value) && isFolder(value) && survivesDecoding(value))
        return value;
    return QByteArrayLiteral("/tmp");
}

void normalizeEnvironment()
{
    // Qt decodes file names with the encoding of the locale that the environment names, and keeps
    // the encoding it found first; the application object would set the same locale a moment
    // later. Set now, the names read here are decoded as they will be from then on.
    std::setlocale(LC_ALL, "");
    // A home whose name Qt reads as another's stays: the installation names it in its error.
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
    // These have stand-ins (below TMPDIR, in the home) that serve as well.
    for (const char *name : { "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
        const char *value = std::getenv(name);
        if (value && !survivesDecoding(QByteArray(value)))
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
