#include "testisolation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set in the environment of an isolated program, so the programs it starts (itself again as a
// child, helper processes) keep the folders and locale it gave them.
const char MarkerVariable[] = "INSTALLER_TEST_ISOLATED";

std::string startTemp;
std::string root;
pid_t owner = 0;

[[noreturn]] void fail(const char *what, const std::string &path)
{
    std::fprintf(stderr, "test isolation: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::fflush(stderr);
    std::_Exit(1);
}

bool sawUnreadable = false;

// Folders the test made read-only must be opened up again before their entries can go. Links
// are never followed (FTW_PHYS), so nothing outside the folder is touched.
int openUp(const char *path, const struct stat *info, int type, FTW *)
{
    if (type == FTW_D || type == FTW_DNR)
        ::chmod(path, (info->st_mode & 07777) | S_IRWXU);
    sawUnreadable = sawUnreadable || type == FTW_DNR;
    return 0;
}

int removeEntry(const char *path, const struct stat *, int type, FTW *)
{
    if (type == FTW_DP || type == FTW_DNR)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

void removeRoot()
{
    // A child made by fork() without exec runs this handler too; only the program that made the
    // folder removes it.
    if (root.empty() || ::getpid() != owner)
        return;
    // A folder that could not be read is not entered on that pass, only opened up for the next.
    for (int pass = 0; pass < 64; ++pass) {
        sawUnreadable = false;
        ::nftw(root.c_str(), openUp, 32, FTW_PHYS);
        if (!sawUnreadable)
            break;
    }
    ::nftw(root.c_str(), removeEntry, 32, FTW_PHYS | FTW_DEPTH);
}

void setVariable(const char *name, const std::string &value)
{
    if (::setenv(name, value.c_str(), 1) != 0)
        fail("cannot set", name);
}

} // namespace

namespace TestIsolation {

void isolate()
{
    const char *given = std::getenv("TMPDIR");
    startTemp = given && *given ? given : "/tmp";
    if (const char *marker = std::getenv(MarkerVariable); marker && *marker)
        return;

    std::string folder = startTemp + "/marrowgleam-test-XXXXXX";
    if (!::mkdtemp(folder.data()))
        fail("cannot make a private folder in", startTemp);
    root = folder;
    owner = ::getpid();
    std::atexit(removeRoot);

    const struct
    {
        const char *variable;
        const char *name;
    } folders[] = {
        { "HOME", "home" },
        { "XDG_DATA_HOME", "data" },
        { "XDG_CONFIG_HOME", "config" },
        { "XDG_CACHE_HOME", "cache" },
        { "XDG_RUNTIME_DIR", "runtime" },
        { "TMPDIR", "tmp" },
    };
    for (const auto &entry : folders) {
        const std::string path = root + '/' + entry.name;
        if (::mkdir(path.c_str(), 0700) != 0)
            fail("cannot make", path);
        setVariable(entry.variable, path);
    }
    setVariable(MarkerVariable, root);

    // The texts the tests expect depend on the locale: English unless a run asks for another
    // one through LC_ALL, whatever else the user's session has set.
    const char *all = std::getenv("LC_ALL");
    const std::string locale = all && *all ? all : "C.UTF-8";
    setVariable("LC_ALL", locale);
    setVariable("LANG", locale);
    ::unsetenv("LANGUAGE");
    if (!std::getenv("QT_QPA_PLATFORM"))
        setVariable("QT_QPA_PLATFORM", "offscreen");
}

QString startTempPath()
{
    return QString::fromStdString(startTemp);
}

} // namespace TestIsolation
