// Feeds arbitrary bytes to the ZIP reader as an archive, lists it, reads entries and unpacks it
// into a fresh folder, then aborts if anything appeared outside that folder or a symbolic link in
// it leads outside.
#include "engine/zipreader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Made once by mkdtemp in LLVMFuzzerInitialize and removed at exit.
std::string sandbox; // holds archive.zip, out/ and outside/
std::string tmpRoot; // the folder the sandbox lives in

// Installed as Qt's message handler so that warnings about malformed archives print nothing.
void discard(QtMsgType, const QMessageLogContext &, const QString &) { }

// Aborting makes the fuzzer record the current input as a crash.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "fuzz_zipreader: %s\n", what.c_str());
    std::abort();
}

// Hidden and system entries are included and sorted by name, so the listings compare exactly; a
// missing folder lists as empty.
QStringList listing(const std::string &folder)
{
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                   QDir::Name);
}

// The first walk visits each folder before its contents and grants the owner full rights, so the
// second walk can read it and delete what was unpacked into read-only folders.
int makeRemovable(const char *path, const struct stat *info, int type, struct FTW *)
{
    if (type == FTW_D)
        ::chmod(path, (info->st_mode & 07777) | S_IRWXU);
    return 0;
}

// With FTW_DEPTH a folder comes after its contents, as FTW_DP, so it is already empty here; links
// are not followed and are unlinked like files.
int removeOne(const char *path, const struct stat *, int type, struct FTW *)
{
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

void removeTree(const std::string &path)
{
    ::nftw(path.c_str(), makeRemovable, 16, FTW_PHYS);
    ::nftw(path.c_str(), removeOne, 16, FTW_PHYS | FTW_DEPTH);
}

std::string outRoot;

// A link that realpath cannot resolve, being dangling or looping, passes unchecked. The trailing
// "/" in the comparison keeps "/tmp/s/out2" from passing as inside "/tmp/s/out".
int checkLink(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type != FTW_SL && type != FTW_SLN)
        return 0;
    char resolved[PATH_MAX];
    if (::realpath(path, resolved)) {
        const std::string target(resolved);
        if (target != outRoot && target.compare(0, outRoot.size() + 1, outRoot + "/") != 0)
            fail(std::string("link leads outside: ") + path + " -> " + target);
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(discard);
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    tmpRoot = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = tmpRoot + "/zipfuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        fail("cannot make the sandbox");
    sandbox = pattern;
    ::mkdir((sandbox + "/outside").c_str(), 0755);
    QFile victim(QString::fromStdString(sandbox + "/outside/victim"));
    if (!victim.open(QIODevice::WriteOnly) || victim.write("victim") != 6)
        fail("cannot write the victim file");
    std::atexit([] { removeTree(sandbox); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Taken on the first input, after the sandbox exists, so every later listing of the temporary
    // folder must match it exactly.
    static const QStringList tmpBefore = listing(tmpRoot);
    const QString archive = QString::fromStdString(sandbox + "/archive.zip");
    const std::string out = sandbox + "/out";
    {
        // Scoped so the file is written and closed before ZipReader opens it.
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            fail("cannot write the archive");
    }

    ZipReader reader(archive);
    const QList<ZipReader::FileInfo> files = reader.fileInfoList();
    for (int i = 0; i < files.size() && i < 4; ++i)
        reader.fileData(files.at(i).filePath);
    // Progress must count 1, 2, 3 and so on in order, each time with the total equal to the number
    // of listed entries.
    int expected = 1;
    reader.extractAll(QString::fromStdString(out), [&](const QString &, int index, int total) {
        if (index != expected++ || total != files.size())
            fail("progress out of order");
    });
    reader.close();

    // Extraction may create nothing at all, so the listing passes with or without out.
    const QStringList beside = listing(sandbox);
    if (beside != QStringList({ "archive.zip", "out", "outside" })
        && beside != QStringList({ "archive.zip", "outside" }))
        fail("something appeared beside the destination");
    if (listing(sandbox + "/outside") != QStringList({ "victim" }))
        fail("something appeared outside the destination");
    QFile victim(QString::fromStdString(sandbox + "/outside/victim"));
    if (!victim.open(QIODevice::ReadOnly) || victim.readAll() != "victim")
        fail("the file outside was changed");
    if (listing(tmpRoot) != tmpBefore)
        fail("something appeared beside the sandbox");
    char resolved[PATH_MAX];
    // Resolved so that links are compared with real paths; if out does not exist its path is kept
    // unresolved and nftw finds nothing.
    outRoot = ::realpath(out.c_str(), resolved) ? resolved : out;
    ::nftw(out.c_str(), checkLink, 16, FTW_PHYS);
    // Removed so that the next input starts without an out folder.
    removeTree(out);
    return 0;
}
