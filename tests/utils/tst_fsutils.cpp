/*
 * Tests the FsUtils path and descriptor helpers with Qt Test: path checks, link resolution,
 * bounded reads, atomic file replacement, temporary names and removal walks that must never follow
 * links. Each `_data` slot fills rows that the slot of the same name reads with QFETCH. Plain
 * tests build their trees in a QTemporaryDir through makeLayout. Tests that need another user,
 * owners or a low open-file limit go through inChild, which lays the tree out with layOut,
 * snapshots it, forks, and takes the child's failure text back through a pipe, empty meaning
 * success.
 */
#include "utils/fsutils.h"

#include "support/testfiles.h"
#include "support/testisolation.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FsUtils;

// Private static helpers build fixtures; each private slot is one test, run in declaration order
// by the Qt Test main at the end.
class TestFsUtils : public QObject
{
    Q_OBJECT

private:
    // The umask can only be read by setting it, so it is set to 0 and restored at once. For
    // example, a umask of 022 makes fileReplacement expect 0666 & ~022 = 0644 on a new file.
    static int currentUmask()
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return int(mask);
    }

    // Converts a path to the local 8-bit encoding that the POSIX calls and the byte-array FsUtils
    // overloads take.
    static QByteArray native(const QString &path) { return QFile::encodeName(path); }

    // The target is stored exactly as given, so a relative target such as ".." is resolved from
    // the link's own folder, not from the working directory; an existing name makes symlink fail
    // and this answer false.
    static bool makeLink(const QByteArray &target, const QString &at)
    {
        return ::symlink(target.constData(), native(at).constData()) == 0;
    }

    // Lays out "folder/", "file" and "link -> target" items below root.
    static bool makeLayout(const QString &root, const QStringList &layout)
    {
        for (const QString &item : layout) {
            // Only the first space-separated word names the item, so "top -> a" is made at
            // root/top.
            const QString path = root + QLatin1Char('/') + item.section(QLatin1Char(' '), 0, 0);
            bool made;
            // Links are recognised before the trailing slash is checked; section(" -> ", 1) takes
            // everything after the first arrow as the target.
            if (item.contains(QLatin1String(" -> ")))
                made = makeLink(native(item.section(QStringLiteral(" -> "), 1)), path);
            else if (item.endsWith(QLatin1Char('/')))
                made = QDir().mkpath(path);
            else
                made = TestFiles::writeFile(path, "x");
            // The first item that cannot be made stops the layout; what was made stays for the
            // temporary folder's own cleanup.
            if (!made)
                return false;
        }
        return true;
    }

    // A tree of depth levels below the folder open as rootFd, "d/d/d/...", each level holding a
    // file "f" and every tenth one a link "l" to its parent; made with at most two descriptors
    // open at a time. Answers the number of links.
    static int makeDeepTree(int rootFd, int depth)
    {
        // The duplicate lets the walk close each level's descriptor through `current` without
        // closing the caller's rootFd.
        UniqueFd current(::dup(rootFd));
        int links = 0;
        // The loop stops after depth levels; every failure inside returns -1 at once, so reaching
        // the end means every level was made.
        for (int i = 0; i < depth && current.isValid(); ++i) {
            if (::mkdirat(current.get(), "d", 0700) != 0)
                return -1;
            UniqueFd next = openFolderAt(current.get(), "d");
            if (!next.isValid())
                return -1;
            // O_EXCL makes a leftover "f" an error rather than a reused file; the descriptor
            // closes when `file` leaves scope at the end of the iteration.
            UniqueFd file(::openat(next.get(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!file.isValid())
                return -1;
            // Levels with i = 9, 19, …, 299 get the link, so a depth of 300 yields 30 links, each
            // pointing back up to its parent, which a walk that followed it would loop on.
            if (i % 10 == 9) {
                if (::symlinkat("..", next.get(), "l") != 0)
                    return -1;
                ++links;
            }
            // Moving `next` in closes the previous level's descriptor, which keeps the number of
            // levels open at one.
            current = std::move(next);
        }
        return current.isValid() ? links : -1;
    }

    // The user the child of inChild() runs as when this runs as root: "nobody", for whom
    // permission bits count.
    static constexpr uid_t OrdinaryUid = 65534;

    // Runs body in a child process, given a fresh folder holding layout (see layOut), and
    // answers what it reports: empty when all went well. With ordinaryUser, and when this runs
    // as root, the folder lies where the child can reach it, everything in it not marked
    // foreign is given to "nobody", and body runs as "nobody". With fileLimit above 0, every
    // descriptor but the standard ones is closed and the open-file limit, soft and hard,
    // lowered to it before body runs. snapshots (when given) learn the folder's entries
    // before and after.
    static QString inChild(const std::function<QString(const QByteArray &)> &body,
                           bool ordinaryUser, rlim_t fileLimit = 0, const QStringList &layout = {},
                           QStringList *before = nullptr, QStringList *after = nullptr)
    {
        // The child drops to the ordinary user only when that is asked for and this process really
        // is root; otherwise it runs as whoever runs the test.
        const bool drop = ordinaryUser && ::geteuid() == 0;
        // mkdtemp replaces the trailing XXXXXX in place, which is why the name is kept in a
        // writable QByteArray that afterwards holds the real path.
        QByteArray folder = native((drop ? TestIsolation::startTempPath() : QDir::tempPath())
                                   + QStringLiteral("/fsutils-XXXXXX"));
        if (!::mkdtemp(folder.data()))
            return QStringLiteral("cannot make a folder: %1").arg(std::strerror(errno));
        // The guard runs on every return from here on, error returns included.
        const auto remove = qScopeGuard([&] {
            // Whatever modes the child left, the folder goes.
            QProcess::execute("chmod", { "-R", "u+rwx", QString::fromLocal8Bit(folder) });
            removeTree(QString::fromLocal8Bit(folder));
        });
        // An owner of uid_t(-1) tells layOut to leave ownership alone.
        if (!layOut(folder, layout, drop ? OrdinaryUid : uid_t(-1)))
            return QStringLiteral("cannot lay out the folder");
        // The before snapshot is taken by this process, before the child can touch anything.
        if (before)
            *before = snapshot(folder);
        // The top folder is given away last, after layOut has filled it as root, so that the child
        // may remove its entries.
        if (drop && ::chown(folder.constData(), OrdinaryUid, OrdinaryUid) != 0)
            return QStringLiteral("cannot give the folder away: %1").arg(std::strerror(errno));
        // answer[0] is the read end kept by the parent; answer[1] is the write end used by the
        // child.
        int answer[2];
        if (::pipe(answer) != 0)
            return QStringLiteral("no pipe");
        // Flushing before the fork leaves no pending stdio output that the child's copy of the
        // buffers could write a second time.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(answer[0]);
            QString failure;
            // Supplementary groups go first and the group ids before the user id, because once the
            // uid is no longer 0 the process may no longer change its groups.
            if (drop
                && (::setgroups(0, nullptr) != 0
                    || ::setresgid(OrdinaryUid, OrdinaryUid, OrdinaryUid) != 0
                    || ::setresuid(OrdinaryUid, OrdinaryUid, OrdinaryUid) != 0)) {
                failure = QStringLiteral("cannot become an ordinary user");
            }
            if (failure.isEmpty() && fileLimit > 0) {
                // The answer goes out on descriptor 2's neighbour, kept below the limit.
                if (::dup2(answer[1], 3) != 3)
                    failure = QStringLiteral("cannot keep the answer's descriptor");
                // Descriptor 3 survives the close loop that starts at 4 and lies below any limit
                // above 3, so the answer can still be written.
                answer[1] = 3;
                // Closing a number that is not open just fails with EBADF, so the loop needs no
                // knowledge of which descriptors the test runner left open.
                for (int fd = 4; fd < 65536; ++fd)
                    ::close(fd);
                // Soft and hard limit are lowered together, so the body cannot raise the soft
                // limit back up.
                const rlimit limit { fileLimit, fileLimit };
                if (failure.isEmpty() && ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    failure = QStringLiteral("cannot lower the open-file limit");
            }
            // The body only runs when the setup went well; otherwise the setup failure is the
            // answer.
            if (failure.isEmpty())
                failure = body(folder);
            const QByteArray text = failure.toUtf8();
            // The child reports through FsUtils::writeAll and leaves with _exit, which skips the
            // exit handlers and static destructors belonging to the parent's state; exit code 1
            // means the answer could not be written.
            const bool written = writeAll(answer[1], text.constData(), text.size());
            ::_exit(written ? 0 : 1);
        }
        ::close(answer[1]);
        // A failed fork leaves only the read end open, which is closed here before answering.
        if (child < 0) {
            ::close(answer[0]);
            return QStringLiteral("cannot start a child");
        }
        QByteArray text;
        char buffer[512];
        ssize_t n;
        // Reading goes on until end-of-file; a read interrupted by a signal (EINTR) appends
        // nothing, since qMax turns its -1 into 0.
        while ((n = ::read(answer[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            text.append(buffer, int(qMax<ssize_t>(n, 0)));
        ::close(answer[0]);
        int status = 0;
        // waitpid is retried on EINTR so that the child's status is always collected.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        // The after snapshot is taken only once the child has ended, so it shows the final state.
        if (after)
            *after = snapshot(folder);
        // A signal or a non-zero exit code makes this an error, with whatever text did arrive
        // attached.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return QStringLiteral("the child ended abnormally: %1 %2")
                .arg(status)
                .arg(QString::fromUtf8(text));
        return QString::fromUtf8(text);
    }

    // Lays out items below root: "folder/ [MODE] [foreign]", "file [foreign]" or
    // "link -> target". With owner set, everything not marked foreign is given to that user;
    // folders get their modes last, deepest first, so they can be filled.
    static bool layOut(const QByteArray &root, const QStringList &layout, uid_t owner = uid_t(-1))
    {
        // Modes wait until everything is made. Prepending reverses the layout's
        // parent-before-child order: for "tree/a/ 000" followed by "tree/a/b/ 300", b gets 300
        // while a is still 0700, and only then does a get 000.
        QList<QPair<QByteArray, mode_t>> modes;
        for (const QString &item : layout) {
            // Words are split on single spaces: the name, then an optional octal mode, then an
            // optional "foreign", so names and targets cannot hold spaces.
            const QStringList words = item.split(QLatin1Char(' '));
            const QString name = words.first();
            const QByteArray path = joinPath(root, native(name));
            bool made;
            if (item.contains(QLatin1String(" -> "))) {
                // words.last() is the link target.
                made = ::symlink(native(words.last()).constData(), path.constData()) == 0;
            } else if (name.endsWith(QLatin1Char('/'))) {
                // Every folder starts at 0700 so that it can be filled; its mode from the layout
                // is applied in the final loop.
                made = ::mkdir(path.constData(), 0700) == 0;
                // The second word is parsed as octal unless it is "foreign". For example,
                // "tree/locked/other/ 755 foreign" gives mode 0755 and keeps its owner.
                if (words.size() > 1 && words.at(1) != QLatin1String("foreign"))
                    modes.prepend({ path, mode_t(words.at(1).toUInt(nullptr, 8)) });
            } else {
                made = TestFiles::writeFile(QString::fromLocal8Bit(path), "x");
            }
            // lchown gives away the link itself rather than its target; items marked foreign keep
            // the uid of the process running the test.
            if (made && owner != uid_t(-1) && !words.contains(QLatin1String("foreign")))
                made = ::lchown(path.constData(), owner, owner) == 0;
            if (!made) {
                // errno still holds the reason from the call that failed just before.
                qWarning("cannot make %s: %s", qPrintable(name), std::strerror(errno));
                return false;
            }
        }
        for (const auto &mode : qAsConst(modes)) {
            if (::chmod(mode.first.constData(), mode.second) != 0)
                return false;
        }
        return true;
    }

    // Every entry below the folder with its permissions and owner, as root sees it.
    static QStringList snapshot(const QByteArray &folder)
    {
        QStringList entries;
        // Hidden and System make dot-names, links and FIFOs appear; without FollowSymlinks the
        // iteration does not descend through links.
        QDirIterator it(QString::fromLocal8Bit(folder),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QByteArray path = native(it.next());
            struct stat status;
            // lstat reports a link itself. Each line reads "relative-path octal-mode uid"; for
            // example, a 0700 folder made for the ordinary user reads "tree 700 65534".
            if (::lstat(path.constData(), &status) == 0)
                entries << QStringLiteral("%1 %2 %3")
                               .arg(QString::fromLocal8Bit(path.mid(folder.size() + 1)))
                               .arg(status.st_mode & 07777, 0, 8)
                               .arg(status.st_uid);
        }
        // Sorting makes snapshots comparable whatever order the iteration used.
        entries.sort();
        return entries;
    }

    // Answers the permission bits of path in octal, or "missing" when lstat fails; a link is
    // reported itself, not followed.
    static QString modeText(const QByteArray &path)
    {
        struct stat status;
        if (::lstat(path.constData(), &status) != 0)
            return QStringLiteral("missing");
        return QString::number(status.st_mode & 07777, 8);
    }

private slots:
    // Rows for FsUtils::isInside, which treats the root itself as inside.
    void isInside_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");

        QTest::newRow("the root itself") << "/a/b"
                                         << "/a/b" << true;
        QTest::newRow("a child") << "/a/b"
                                 << "/a/b/c" << true;
        QTest::newRow("a deep child") << "/a/b"
                                      << "/a/b/c/d/e" << true;
        // This row shows the comparison is by whole path components: a shared string prefix is not
        // enough.
        QTest::newRow("a sibling sharing the prefix") << "/a/1.0.0"
                                                      << "/a/1.0.0b" << false;
        QTest::newRow("the parent") << "/a/b"
                                    << "/a" << false;
        QTest::newRow("anything below the file-system root") << "/"
                                                             << "/etc" << true;
        // A trailing separator on the root does not change the answer.
        QTest::newRow("root with a trailing separator") << "/a/"
                                                        << "/a/b" << true;
        // An empty path or an empty root is never inside anything.
        QTest::newRow("empty path") << "/a"
                                    << "" << false;
        QTest::newRow("empty root") << ""
                                    << "/a" << false;
        // Case is significant: "App" and "app" are different folders.
        QTest::newRow("case differs") << "/a/App"
                                      << "/a/app/x" << false;
    }

    void isInside()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(FsUtils::isInside(root, path), inside);
        // The QString and byte-array overloads must agree on every row.
        QCOMPARE(FsUtils::isInside(native(root), native(path)), inside);
    }

    void resolvePath_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("resolved");

        // Below a root that holds dir/, dir/up -> .., abs -> /etc and dir/chain -> up/..
        QTest::newRow("plain folder") << QByteArray("dir/file") << QByteArray("dir/file");
        QTest::newRow("missing parts stay as written")
            << QByteArray("no/such") << QByteArray("no/such");
        // ".." climbs out of dir, which exists, leaving the path "dir/x".
        QTest::newRow("dot dot climbs") << QByteArray("dir/../dir/x") << QByteArray("dir/x");
        QTest::newRow("relative link to the parent") << QByteArray("dir/up/x") << QByteArray("x");
        QTest::newRow("absolute link") << QByteArray("abs/passwd") << QByteArray("/etc/passwd");
        // dir/chain -> up/.. ; up is the root, so "up/.." is the root's parent, expected as ".."
        // beside the root and cleaned below.
        QTest::newRow("chain of links climbs out") << QByteArray("dir/chain") << QByteArray("..");
    }

    void resolvePath()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, resolved);

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        // The temporary path is itself resolved so that links in the temp location do not show up
        // in the comparison with a fully resolved result.
        char real[PATH_MAX];
        QVERIFY(::realpath(native(dir.path()).constData(), real));
        const QByteArray root(real);
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("dir")));
        QVERIFY(makeLink("..", dir.path() + QStringLiteral("/dir/up")));
        QVERIFY(makeLink("/etc", dir.path() + QStringLiteral("/abs")));
        QVERIFY(makeLink("up/..", dir.path() + QStringLiteral("/dir/chain")));

        QByteArray result;
        QVERIFY(FsUtils::resolvePath(joinPath(root, path), &result));
        // Absolute expectations are used as written; relative ones are joined to the root and
        // cleaned. For example, "x" becomes root/x and ".." becomes the parent of root.
        const QByteArray expected = resolved.startsWith('/')
            ? resolved
            : QDir::cleanPath(QString::fromLocal8Bit(joinPath(root, resolved))).toLocal8Bit();
        QCOMPARE(result, expected);
    }

    // loop1 -> loop2 -> loop1 can never resolve; resolvePath must answer false rather than keep
    // following.
    void resolvePathRefusesALoop()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QVERIFY(makeLink("loop2", dir.path() + QStringLiteral("/loop1")));
        QVERIFY(makeLink("loop1", dir.path() + QStringLiteral("/loop2")));
        QByteArray result;
        QVERIFY(!FsUtils::resolvePath(native(dir.path() + QStringLiteral("/loop1/x")), &result));
    }

    // Both openFolder and openFolderAt refuse a link in the final component even when it points to
    // a real folder; "real" itself opens.
    void openFolderRefusesALinkInTheLastPlace()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real")));
        QVERIFY(makeLink("real", dir.path() + QStringLiteral("/link")));

        QVERIFY(openFolder(native(dir.path() + QStringLiteral("/real"))).isValid());
        QVERIFY(!openFolder(native(dir.path() + QStringLiteral("/link"))).isValid());
        const UniqueFd parent = openFolder(native(dir.path()));
        QVERIFY(parent.isValid());
        QVERIFY(openFolderAt(parent.get(), "real").isValid());
        QVERIFY(!openFolderAt(parent.get(), "link").isValid());
    }

    // Each row lists a layout and the paths of the links below it, relative to the root and
    // sorted.
    void linksBelow_data()
    {
        QTest::addColumn<QStringList>("layout"); // "folder/", "file" or "link -> target"
        QTest::addColumn<QStringList>("links");

        QTest::newRow("no links") << QStringList { "a/", "a/file" } << QStringList();
        // "deep -> ../.." points above the root and "top" points into it; both are only reported,
        // never entered.
        QTest::newRow("links at every depth")
            << QStringList { "a/", "a/b/", "top -> a", "a/b/deep -> ../.." }
            << QStringList { "a/b/deep", "top" };
        QTest::newRow("a link to a folder is not entered")
            << QStringList { "real/", "real/inner -> x", "via -> real" }
            << QStringList { "real/inner", "via" };
        // Dangling and mutually looping links are still listed as links.
        QTest::newRow("dangling and looping links")
            << QStringList { "d -> missing", "p -> q", "q -> p" } << QStringList { "d", "p", "q" };
        // Entries whose names start with a dot are found like any other.
        QTest::newRow("hidden names")
            << QStringList { ".h/", ".h/.l -> ." } << QStringList { ".h/.l" };
    }

    void linksBelow()
    {
        QFETCH(QStringList, layout);
        QFETCH(QStringList, links);

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QVERIFY(makeLayout(dir.path(), layout));
        const QByteArray root = native(dir.path());
        const UniqueFd folder = openFolder(root);
        QVERIFY(folder.isValid());

        QStringList found;
        QList<QByteArray> paths;
        // The root path passed beside the descriptor becomes the prefix of every result, which the
        // loop checks and strips; results are sorted because no order is assumed.
        QVERIFY(FsUtils::linksBelow(folder.get(), root, &paths));
        for (const QByteArray &path : paths) {
            QVERIFY(path.startsWith(root + '/'));
            found.append(QString::fromLocal8Bit(path.mid(root.size() + 1)));
        }
        found.sort();
        QCOMPARE(found, links);
    }

    void removeEmptyFolderNeverFollowsLinks_data()
    {
        QTest::addColumn<QStringList>("layout"); // "folder/", "file" or "link -> target"
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QStringList>("kept");

        // Rows give the layout, the name to remove, whether it disappears and which paths must
        // remain.
        QTest::newRow("an empty folder goes")
            << QStringList { "a/" } << "a" << true << QStringList();
        QTest::newRow("an empty folder below another goes, the other stays")
            << QStringList { "a/", "a/b/" } << "a/b" << true << QStringList { "a" };
        QTest::newRow("a folder that holds a file stays")
            << QStringList { "a/", "a/file" } << "a" << false << QStringList { "a/file" };
        // A link standing at the name is not removed, nor is the empty folder it points to.
        QTest::newRow("a link at the name stays with its empty target")
            << QStringList { "target/", "a -> target" } << "a" << false << QStringList { "target" };
        // "a/b" reaches target/b only through the link "a", so it must stay.
        QTest::newRow("a link on the way is not followed")
            << QStringList { "target/", "target/b/", "a -> target" } << "a/b" << false
            << QStringList { "target/b" };
        // A name with ".." is refused even though it would reach an empty folder inside the root.
        QTest::newRow("a name that climbs is refused")
            << QStringList { "a/", "x/" } << "a/../x" << false << QStringList { "x" };
    }

    void removeEmptyFolderNeverFollowsLinks()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, name);
        QFETCH(bool, removed);
        QFETCH(QStringList, kept);

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QVERIFY(makeLayout(dir.path(), layout));

        // The answer is not checked; the outcome is read from the disk instead.
        removeEmptyFolder(dir.path(), name);
        QCOMPARE(!pathExists(dir.path() + QLatin1Char('/') + name), removed);
        for (const QString &path : qAsConst(kept))
            QVERIFY2(pathExists(dir.path() + QLatin1Char('/') + path), qPrintable(path));
    }

    void writeAllWritesEverythingOrFails()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString path = dir.path() + QStringLiteral("/out");
        // The buffer is large and not a round size, and i * 31 varies its bytes, so any short or
        // misplaced write shows in the comparison.
        QByteArray data(3 * 1024 * 1024 + 7, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 31);
        UniqueFd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        QVERIFY(fd.isValid());
        QVERIFY(writeAll(fd.get(), data.constData(), data.size()));
        // The descriptor is closed before the contents are read back.
        fd.reset();
        QCOMPARE(TestFiles::contents(path), data);

        UniqueFd readOnly(::open(native(path).constData(), O_RDONLY));
        // On a read-only descriptor the write fails, and writeAll must answer false.
        QVERIFY(!writeAll(readOnly.get(), data.constData(), 1));
    }

    void fileReplacement_data()
    {
        // "" means nothing stands at the name, "file" means an old file of mode 0740, and "link"
        // means a link to outside.
        QTest::addColumn<QString>("standing"); // what stands at the final name before
        QTest::addColumn<bool>("commit");
        QTest::newRow("new file appears whole") << "" << true;
        QTest::newRow("old file replaced, its rights kept") << "file" << true;
        QTest::newRow("link replaced, its target untouched") << "link" << true;
        QTest::newRow("discarded: old file untouched") << "file" << false;
        QTest::newRow("discarded: link and its target untouched") << "link" << false;
    }

    // While it is written the file stands under a hidden name a later run recognises as this
    // system's own; the final name shows the old state or the whole new file, nothing between.
    void fileReplacement()
    {
        QFETCH(QString, standing);
        QFETCH(bool, commit);
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString final = dir.filePath("entry.desktop");
        // outside is the link's target in the link rows and must read "precious" at the end of
        // every row.
        const QString outside = dir.filePath("outside");
        QVERIFY(TestFiles::writeFile(outside, "precious"));
        if (standing == "file") {
            QVERIFY(TestFiles::writeFile(final, "old"));
            // ReadOwner | WriteOwner | ExeOwner | ReadGroup is 0740, the mode a commit must carry
            // over.
            QVERIFY(QFile::setPermissions(
                final, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup));
        } else if (standing == "link") {
            QVERIFY(makeLink(native(outside), final));
        }
        // Entries before opening, used to show the temporary file is the only addition.
        const QStringList before = TestFiles::entries(dir.path());
        const QByteArray oldContent = TestFiles::contents(final);

        const UniqueFd folder = openFolder(native(dir.path()));
        FileReplacement file;
        QVERIFY(file.open(folder.get(), "entry.desktop"));
        QVERIFY(file.write("new ", 4));
        QVERIFY(file.write("content", 7));
        QVERIFY(isTemporaryName(file.temporaryName()));
        QVERIFY(file.temporaryName().startsWith(".entry.desktop"));
        // While the writer is open, exactly one entry has been added and the final name still
        // shows its old content.
        QCOMPARE(TestFiles::entries(dir.path()).size(), before.size() + 1);
        QCOMPARE(TestFiles::contents(final), oldContent);

        if (commit) {
            QVERIFY(file.commit());
            QCOMPARE(TestFiles::contents(final), QByteArray("new content"));
            QVERIFY(!QFileInfo(final).isSymLink());
            // A replaced file keeps 0740; a new name or a replaced link gets 0666 minus the umask,
            // so the link's target mode is not copied.
            QCOMPARE(TestFiles::modeOf(final), standing == "file" ? 0740 : 0666 & ~currentUmask());
        } else {
            file.discard();
            QCOMPARE(TestFiles::contents(final), oldContent);
            QCOMPARE(QFileInfo(final).isSymLink(), standing == "link");
        }
        QStringList after = TestFiles::entries(dir.path());
        QStringList expected = before;
        // Only a commit can add the final name, and only when nothing stood there; the link row
        // already had it.
        if (commit && !expected.contains("entry.desktop"))
            expected << "entry.desktop";
        after.sort();
        expected.sort();
        QCOMPARE(after, expected);
        QCOMPARE(TestFiles::contents(outside), QByteArray("precious"));
    }

    void removeTreeNeverFollowsLinks()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString outside = dir.path() + QStringLiteral("/outside");
        const QString tree = dir.path() + QStringLiteral("/tree");
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("outside/keep")));
        QVERIFY(TestFiles::writeFile(outside + QStringLiteral("/keep/file"), "precious"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tree/sub/.hidden")));
        QVERIFY(TestFiles::writeFile(tree + QStringLiteral("/sub/file"), "x"));
        // One link to a folder outside and one to a file outside: removal must delete the links,
        // not what they point to.
        QVERIFY(makeLink(native(outside), tree + QStringLiteral("/to-outside")));
        QVERIFY(makeLink(native(outside + QStringLiteral("/keep/file")),
                         tree + QStringLiteral("/sub/to-file")));
        QVERIFY(makeLink("missing", tree + QStringLiteral("/dangling")));
        // A FIFO in the tree is neither file nor folder, and opening one for reading can block.
        QCOMPARE(::mkfifo(native(tree + QStringLiteral("/fifo")).constData(), 0600), 0);
        // A read-only folder of ours must not keep its contents.
        QCOMPARE(::chmod(native(tree + QStringLiteral("/sub")).constData(), 0555), 0);

        QVERIFY(removeTree(tree));
        QVERIFY(!pathExists(tree));
        QCOMPARE(TestFiles::contents(outside + QStringLiteral("/keep/file")),
                 QByteArray("precious"));
    }

    void removeTreeOfALinkRemovesOnlyTheLink()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target")));
        QVERIFY(TestFiles::writeFile(dir.path() + QStringLiteral("/target/file"), "x"));
        const QString link = dir.path() + QStringLiteral("/link");
        QVERIFY(makeLink("target", link));

        QVERIFY(removeTree(link));
        QVERIFY(!pathExists(link));
        QVERIFY(QFile::exists(dir.path() + QStringLiteral("/target/file")));
    }

    // Rows removeTree must refuse: a relative path, the file-system root, a path ending in "..",
    // and an empty path.
    void removeTreeRefuses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("relative path") << "some/folder";
        QTest::newRow("file-system root") << "/";
        QTest::newRow("ends in dot dot") << "/tmp/..";
        QTest::newRow("empty") << "";
    }

    void removeTreeRefuses()
    {
        QFETCH(QString, path);
        QVERIFY(!removeTree(path));
    }

    void removeTreeOfNothingSucceeds()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        // A missing entry counts as already removed, but a missing parent is a failure.
        QVERIFY(removeTree(dir.path() + QStringLiteral("/missing")));
        QVERIFY(!removeTree(dir.path() + QStringLiteral("/missing-parent/missing")));
    }

    void removeContentsKeepsTheNamedEntry()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QVERIFY(TestFiles::writeFile(dir.path() + QStringLiteral("/package.json"), "{}"));
        QVERIFY(TestFiles::writeFile(dir.path() + QStringLiteral("/a"), "a"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("b/c")));
        const UniqueFd folder = openFolder(native(dir.path()));
        QVERIFY(folder.isValid());
        // Everything in the folder goes except the named entry, nested folders included, so the
        // listing holds only that name.
        QVERIFY(removeContentsAt(folder.get(), "package.json"));
        QList<QByteArray> names;
        QVERIFY(listEntriesAt(folder.get(), &names));
        QCOMPARE(names, QList<QByteArray> { "package.json" });
    }

    // What may stand at the name before the file is made; "outside" is a file beside the folder.
    void standingEntries_data()
    {
        QTest::addColumn<QString>("standing");
        QTest::newRow("nothing") << "";
        QTest::newRow("a plain file") << "file";
        QTest::newRow("a link to a file outside") << "link";
        QTest::newRow("a dangling link") << "dangling";
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a folder with a link inside") << "folder";
    }

    // Puts the standing entry at folder/name; outside is a file that must never change.
    static bool plant(const QString &standing, const QString &folder, const QString &outside)
    {
        // Every kind of entry is made at folder/name.
        const QString at = folder + QStringLiteral("/name");
        if (standing == QLatin1String("file"))
            return TestFiles::writeFile(at, "old");
        if (standing == QLatin1String("link"))
            return makeLink(native(outside), at);
        if (standing == QLatin1String("dangling"))
            return makeLink(native(outside + QStringLiteral("-missing")), at);
        if (standing == QLatin1String("fifo"))
            return ::mkfifo(native(at).constData(), 0600) == 0;
        if (standing == QLatin1String("folder"))
            return QDir(folder).mkpath(QStringLiteral("name"))
                && makeLink(native(outside), at + QStringLiteral("/link"));
        return true;
    }

    void createFileAtMakesAFreshFileWhateverStoodThere_data() { standingEntries_data(); }

    void createFileAtMakesAFreshFileWhateverStoodThere()
    {
        QFETCH(QString, standing);
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString outside = dir.path() + QStringLiteral("/outside");
        QVERIFY(TestFiles::writeFile(outside, "precious"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("cache")));
        const QString cache = dir.path() + QStringLiteral("/cache");
        QVERIFY(plant(standing, cache, outside));

        const UniqueFd folder = openFolder(native(cache));
        // Whatever stood at "name" is replaced; the result must be a new regular file of mode 0600
        // holding just what was written.
        UniqueFd fd = createFileAt(folder.get(), "name");
        QVERIFY(fd.isValid());
        QVERIFY(writeAll(fd.get(), "new", 3));
        fd.reset();

        struct stat status;
        QCOMPARE(::lstat(native(cache + QStringLiteral("/name")).constData(), &status), 0);
        QVERIFY(S_ISREG(status.st_mode));
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        QCOMPARE(TestFiles::contents(cache + QStringLiteral("/name")), QByteArray("new"));
        QCOMPARE(TestFiles::contents(outside), QByteArray("precious"));
        // The dangling link's target was not created, so nothing was written through the link.
        QVERIFY(!pathExists(outside + QStringLiteral("-missing")));
    }

    void temporaryNamesAreHiddenAndRecognised_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("desktop entry") << QByteArray("Marrowgleam.desktop");
        QTest::newRow("installer copy") << QByteArray("installer.run");
        QTest::newRow("hidden name") << QByteArray(".config");
        // A name of NAME_MAX bytes: its temporary name must still fit in NAME_MAX, so the original
        // part must be shortened.
        QTest::newRow("longest name") << QByteArray(NAME_MAX, 'n');
    }

    void temporaryNamesAreHiddenAndRecognised()
    {
        QFETCH(QByteArray, name);
        const QByteArray temporary = temporaryNameFor(name);
        QVERIFY(temporary.startsWith('.'));
        QVERIFY(temporary.size() <= NAME_MAX);
        QVERIFY2(isTemporaryName(temporary), temporary.constData());
        // Two calls for the same name give different temporary names.
        QVERIFY(temporaryNameFor(name) != temporary);
        // The original name is never taken for a temporary one.
        QVERIFY(!isTemporaryName(name));
    }

    void usersHiddenFilesAreNotTemporaryNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("hidden file") << QByteArray(".bashrc");
        QTest::newRow("editor backup") << QByteArray(".notes.txt.swp");
        // Each row differs from a recognised temporary name in one way: not hidden, a suffix one
        // character short, a dash in the suffix, or no name before the marker.
        QTest::newRow("save file leftover") << QByteArray("Marrowgleam.desktop.aB3dE9");
        QTest::newRow("marker not hidden") << QByteArray("x.installer-tmp-aB3dE9");
        QTest::newRow("short suffix") << QByteArray(".x.installer-tmp-aB3dE");
        QTest::newRow("suffix not alphanumeric") << QByteArray(".x.installer-tmp-aB3d-9");
        QTest::newRow("marker alone") << QByteArray(".installer-tmp-aB3dE9");
    }

    void usersHiddenFilesAreNotTemporaryNames()
    {
        QFETCH(QByteArray, name);
        QVERIFY(!isTemporaryName(name));
    }

    void readFileAtReadsOnlyARegularFile_data() { standingEntries_data(); }

    void readFileAtReadsOnlyARegularFile()
    {
        QFETCH(QString, standing);
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString outside = dir.path() + QStringLiteral("/outside");
        QVERIFY(TestFiles::writeFile(outside, "precious"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("version")));
        QVERIFY(plant(standing, dir.path() + QStringLiteral("/version"), outside));

        const UniqueFd folder = openFolder(native(dir.path() + QStringLiteral("/version")));
        QByteArray content;
        const bool read = readFileAt(folder.get(), "name", &content);
        // Only a plain file is read; nothing at the name, links, a FIFO or a folder all answer
        // false and leave content empty.
        QCOMPARE(read, standing == QLatin1String("file"));
        QCOMPARE(content, read ? QByteArray("old") : QByteArray());
    }

    void readFileAtTakesNoMoreThanItsBound_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("bound");
        QTest::addColumn<bool>("read");

        QTest::newRow("empty file") << 0 << 16 << true;
        QTest::newRow("exactly the bound") << 16 << 16 << true;
        QTest::newRow("one byte over the bound") << 17 << 16 << false;
        // SmallFileLimit is the default bound; a file three times its size is refused.
        QTest::newRow("far over the default bound") << int(SmallFileLimit) * 3 << -1 << false;
        QTest::newRow("the default bound") << int(SmallFileLimit) << -1 << true;
    }

    void readFileAtTakesNoMoreThanItsBound()
    {
        QFETCH(int, size);
        QFETCH(int, bound);
        QFETCH(bool, read);
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QByteArray data(size, 'x');
        QVERIFY(TestFiles::writeFile(dir.path() + QStringLiteral("/name"), data));

        const UniqueFd folder = openFolder(native(dir.path()));
        QByteArray content("before");
        // A negative bound in the row selects the overload that uses the default bound.
        const bool answer = bound < 0 ? readFileAt(folder.get(), "name", &content)
                                      : readFileAt(folder.get(), "name", &content, bound);
        QCOMPARE(answer, read);
        // On refusal the content still reads "before", so it is changed only on success.
        QCOMPARE(content, read ? data : QByteArray("before"));
    }

    void readFileAtRefusesWhatItCannotHold_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<bool>("read");

        const qint64 gib = qint64(1) << 30;
        // A bound beyond 2 GiB is usable for a small file. In the third row the file is within its
        // bound and still refused, because it is too big to hold.
        QTest::newRow("small file, bound beyond 2 GiB") << qint64(5) << 3 * gib << true;
        QTest::newRow("file just under 2 GiB, bound beyond it")
            << qint64(INT_MAX) - 2 << 3 * gib << false;
        QTest::newRow("file just under 2 GiB, bound just under 2 GiB")
            << qint64(INT_MAX) - 2 << qint64(INT_MAX) - 1 << false;
        QTest::newRow("file of 3 GiB, bound beyond it") << 3 * gib << 4 * gib << false;
    }

    // Bounds beyond what one byte array holds are refused before anything is read; the big files
    // here are sparse, so they take neither disk space nor time.
    void readFileAtRefusesWhatItCannotHold()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, bound);
        QFETCH(bool, read);
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QFile file(dir.path() + QStringLiteral("/name"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
        // resize extends the file with a hole; a file system that cannot do so skips the row.
        if (!file.resize(size))
            QSKIP("The temporary folder cannot hold a sparse file of that size");
        file.close();

        const UniqueFd folder = openFolder(native(dir.path()));
        QByteArray content("before");
        QCOMPARE(readFileAt(folder.get(), "name", &content, bound), read);
        QCOMPARE(content, read ? QByteArray("hello") : QByteArray("before"));
    }

    // A file whose size says nothing of what it holds (as the kernel's own files do) is read
    // in growing steps, each within the bound.
    void readFileAtReadsAFileThatGrowsWhileRead_data()
    {
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<bool>("read");
        QTest::newRow("bound beyond 2 GiB") << (qint64(3) << 30) << true;
        QTest::newRow("default bound") << qint64(-1) << true;
        // A bound of 8 bytes is below the file's content, so the growing read must stop and answer
        // false.
        QTest::newRow("bound below the content") << qint64(8) << false;
    }

    void readFileAtReadsAFileThatGrowsWhileRead()
    {
        QFETCH(qint64, bound);
        QFETCH(bool, read);
        // /proc/self/status reports a size of 0 yet has content, which begins with the "Name:"
        // line.
        const UniqueFd folder = openFolder("/proc/self");
        struct stat status;
        if (!folder.isValid() || ::fstatat(folder.get(), "status", &status, 0) != 0
            || !S_ISREG(status.st_mode) || status.st_size != 0)
            QSKIP("This machine has no /proc/self/status that reports a size of 0");

        QByteArray content;
        const bool answer = bound < 0 ? readFileAt(folder.get(), "status", &content)
                                      : readFileAt(folder.get(), "status", &content, bound);
        QCOMPARE(answer, read);
        QCOMPARE(content.startsWith("Name:"), read);
    }

    void walksAreNotBoundedByOpenFiles_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("removeEntryAt") << "entry";
        QTest::newRow("removeContentsAt") << "contents";
        QTest::newRow("linksBelow") << "links";
    }

    // A tree far deeper than the open-file limit (soft and hard) would allow descriptors for,
    // one for each level: removed whole, its links all found.
    void walksAreNotBoundedByOpenFiles()
    {
        QFETCH(QString, call);
        // 300 levels against a limit of 24 descriptors means a walk that kept one descriptor per
        // level would run out about 20 levels down.
        constexpr int Depth = 300;
        constexpr rlim_t FileLimit = 24;
        // Only the file limit is lowered here; the child keeps the test's own user.
        const QString failure = inChild(
            [call](const QByteArray &folder) -> QString {
                const UniqueFd root = openFolder(folder);
                const int links = makeDeepTree(root.get(), Depth);
                if (links < 0)
                    return QStringLiteral("cannot make the tree: %1").arg(std::strerror(errno));
                if (call == QLatin1String("links")) {
                    QList<QByteArray> found;
                    int error = 0;
                    if (!FsUtils::linksBelow(root.get(), folder, &found, &error))
                        return QStringLiteral("failed: %1").arg(std::strerror(error));
                    return found.size() == links
                        ? QString()
                        : QStringLiteral("%1 of %2 links found").arg(found.size()).arg(links);
                }
                RemovalFailure failure;
                bool removed;
                QByteArray keep;
                if (call == QLatin1String("entry")) {
                    // "entry" removes the top level "d" and everything below it.
                    removed = removeEntryAt(root.get(), "d", &failure);
                } else {
                    // "contents" empties the top level "d" except its "f", so "d" must be left
                    // holding just "f".
                    const UniqueFd top = openFolderAt(root.get(), "d");
                    removed = removeContentsAt(top.get(), "f", &failure);
                    keep = "d";
                }
                QList<QByteArray> left;
                if (!removed)
                    return QStringLiteral("failed at %1: %2")
                        .arg(QString::fromLocal8Bit(failure.path), std::strerror(failure.error));
                // After "entry" the top level no longer exists, top is invalid, and only the
                // root's listing is checked.
                const UniqueFd top = openFolderAt(root.get(), "d");
                if (!listEntriesAt(root.get(), &left)
                    || left != (keep.isEmpty() ? QList<QByteArray>() : QList<QByteArray> { keep })
                    || (top.isValid()
                        && (!listEntriesAt(top.get(), &left) || left != QList<QByteArray> { "f" })))
                    return QStringLiteral("reported removed, but entries are left");
                return QString();
            },
            false, FileLimit);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void removalOfFoldersOfAnyMode_data()
    {
        QTest::addColumn<QStringList>("layout"); // below a folder of the user's own
        QTest::addColumn<QString>(
            "call"); // entry: of "tree"; contents: of "tree"; check: of "tree"
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("stayed"); // the first entry that stayed, and why
        QTest::addColumn<QStringList>("modes"); // "path MODE" of folders that stay

        // Modes 000, 300 and 100 mean the owner cannot list, cannot list, and can only pass
        // through; each folder holds a file.
        const QStringList nested { "tree/",          "tree/a/ 000",   "tree/a/file",
                                   "tree/a/b/ 300",  "tree/a/b/file", "tree/a/b/c/ 100",
                                   "tree/a/b/c/file" };
        // A mix of read-only, write-only and listing-only folders, a folder of mode 000 holding a
        // link to "/", and a file "keep" for the contents call.
        const QStringList partial { "tree/ 555",     "tree/r/ 555",        "tree/r/file",
                                    "tree/w/ 200",   "tree/w/file",        "tree/x/ 500",
                                    "tree/x/s/ 000", "tree/x/s/link -> /", "tree/keep" };
        // A folder of mode 000 owned by the ordinary user, holding another user's folder and file
        // that the ordinary user cannot remove.
        const QStringList foreign { "tree/", "tree/mine", "tree/locked/ 000",
                                    "tree/locked/other/ 755 foreign",
                                    "tree/locked/other/file foreign" };
        const QStringList sealed { "tree/", "tree/mine", "tree/sealed/ foreign",
                                   "tree/sealed/file foreign" };
        const QStringList sealedTree { "tree/ foreign", "tree/file foreign" };
        // The expected failure text is "path reason", with the reason built from strerror(EACCES).
        const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));

        QTest::newRow("folders of mode 000, 300 and 100 inside each other go")
            << nested << "entry" << true << QString() << QStringList();
        QTest::newRow("folders of mode 555, 200, 500 and 000 go")
            << partial << "entry" << true << QString() << QStringList();
        QTest::newRow("the contents of a kept folder of mode 555 go, its mode comes back")
            << partial << "contents" << true << QString() << QStringList { "tree 555" };
        // The top folder is back at 700 and the locked folder at mode 0, so any mode opened up for
        // the walk was restored.
        QTest::newRow("another user's folder stays, and the mode of its folder comes back")
            << foreign << "entry" << false << "tree/locked/other/file " + denied
            << QStringList { "tree 700", "tree/locked 0" };
        QTest::newRow("another user's folder that cannot be listed stays")
            << sealed << "entry" << false << "tree/sealed " + denied << QStringList { "tree 700" };
        // The failure path is empty because the kept folder itself cannot be listed; its mode must
        // stay 311.
        QTest::newRow("a folder that cannot be listed is not taken for an empty one")
            << sealedTree << "contents" << false << " " + denied << QStringList { "tree 311" };
        QTest::newRow("check: folders of any mode can go, nothing changes")
            << nested << "check" << true << QString() << QStringList();
        QTest::newRow("check: another user's folder is found inside one of mode 000")
            << foreign << "check" << false << "tree/locked/other/file " + denied << QStringList();
        QTest::newRow("check: another user's folder that cannot be listed is found")
            << sealed << "check" << false << "tree/sealed " + denied << QStringList();
    }

    // Permission bits bind only an ordinary user: as root the calls run as "nobody". Folders of
    // the user's own go whatever their mode; another user's folder stops the removal and is
    // named with the reason, and every folder that stays keeps the mode it had. The check finds
    // the same without changing anything.
    void removalOfFoldersOfAnyMode()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, call);
        QFETCH(bool, done);
        QFETCH(QString, stayed);
        QFETCH(QStringList, modes);
        // Foreign items need root to exist, so those rows are skipped for an ordinary user.
        if (!layout.filter(QStringLiteral(" foreign")).isEmpty() && ::geteuid() != 0)
            QSKIP("Another user's folder needs root to make");
        // Mode 311 lets its owner write and pass through, and lets others only pass through, so
        // the ordinary user can enter the folder but cannot list it.
        if (layout.contains(QStringLiteral("tree/ foreign")))
            layout.replace(0, QStringLiteral("tree/ 311 foreign"));
        // Mode 711 lets the ordinary user pass through the sealed folder but not list it.
        if (layout.contains(QStringLiteral("tree/sealed/ foreign")))
            layout.replace(layout.indexOf(QStringLiteral("tree/sealed/ foreign")),
                           QStringLiteral("tree/sealed/ 711 foreign"));

        QStringList before;
        QStringList after;
        const QString failure = inChild(
            [&](const QByteArray &folder) -> QString {
                const UniqueFd root = openFolder(folder);
                RemovalFailure failure;
                bool answer;
                if (call == QLatin1String("entry")) {
                    answer = removeEntryAt(root.get(), "tree", &failure);
                } else if (call == QLatin1String("check")) {
                    answer = canRemoveEntryAt(root.get(), "tree", &failure);
                } else {
                    // A folder that cannot be read is still reached by a descriptor of its own.
                    UniqueFd tree = openFolderAt(root.get(), "tree");
                    if (!tree.isValid())
                        tree = UniqueFd(::openat(root.get(), "tree", O_PATH | O_DIRECTORY));
                    answer = removeContentsAt(tree.get(), "keep", &failure);
                }
                // found stays empty when nothing was reported, else it reads "path reason".
                const QString found = failure.error == 0
                    ? QString()
                    : QStringLiteral("%1 %2").arg(QString::fromLocal8Bit(failure.path),
                                                  std::strerror(failure.error));
                if (answer != done || found != stayed)
                    return QStringLiteral("answered %1, stayed: '%2'").arg(answer).arg(found);
                return QString();
            },
            true, 0, layout, &before, &after);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The check must leave every entry, mode and owner as it was.
        if (call == QLatin1String("check")) {
            QCOMPARE(after, before);
            return;
        }
        // For each "path MODE", the snapshot line starting with that path and a space is found,
        // and its first two fields are compared. For example, "tree/locked 0 65534" gives
        // "tree/locked 0"; a missing line gives an empty string.
        for (const QString &item : qAsConst(modes)) {
            const QString path = item.section(QLatin1Char(' '), 0, 0);
            const QString line = after
                                     .filter(QRegularExpression(QStringLiteral("^%1 ").arg(
                                         QRegularExpression::escape(path))))
                                     .value(0);
            QCOMPARE(line.section(QLatin1Char(' '), 0, 1), item);
        }
        // After a full removal nothing whose path starts with "tree" is left.
        if (done && call == QLatin1String("entry"))
            QVERIFY2(after.filter(QRegularExpression("^tree")).isEmpty(),
                     qPrintable(after.join('\n')));
        // After emptying, exactly one entry below tree remains: "tree/keep".
        if (done && call == QLatin1String("contents"))
            QCOMPARE(after.filter(QRegularExpression("^tree/")).size(), 1);
        // When removal stops early, tree and at least one entry below it remain.
        if (!done)
            QVERIFY(after.filter(QRegularExpression("^tree")).size() > 1);
    }

    void checkFindsWhatAMountKeeps_data()
    {
        QTest::addColumn<bool>("inside");
        QTest::newRow("a file system mounted inside the tree") << true;
        QTest::newRow("the tree on a read-only file system") << false;
    }

    // A mount point cannot be removed, nor anything on a read-only file system: the check
    // finds either before anything goes.
    void checkFindsWhatAMountKeeps()
    {
        QFETCH(bool, inside);
        if (::geteuid() != 0)
            QSKIP("Mounting a file system needs root");
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        // Inside: a file system is mounted at tree/mnt. Otherwise the tree lies on a file system
        // that is later remounted read-only.
        const QString mountPoint = dir.path() + (inside ? "/tree/mnt" : "/ro");
        QVERIFY(QDir().mkpath(mountPoint));
        if (QProcess::execute("mount", { "-t", "tmpfs", "-o", "size=1m", "none", mountPoint }) != 0)
            QSKIP("This machine does not let the test mount a file system");
        // The mount is undone on every exit from the test, failures included.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", { mountPoint }); });
        const QString kept = inside ? dir.path() + "/tree/mine" : mountPoint + "/tree/sub/file";
        QVERIFY(QDir().mkpath(QFileInfo(kept).path()));
        QVERIFY(TestFiles::writeFile(kept, "x"));
        QVERIFY(TestFiles::writeFile(mountPoint + "/file", "x"));
        // The remount happens only after the files are written, so the tree exists on a file
        // system that can no longer change.
        if (!inside)
            QCOMPARE(QProcess::execute("mount", { "-o", "remount,ro", mountPoint }), 0);

        // The parent is the temporary folder when the mount is inside the tree, and the mount
        // point when the tree is on the read-only file system.
        const UniqueFd parent = openFolder(native(inside ? dir.path() : mountPoint));
        RemovalFailure failure;
        QVERIFY(!canRemoveEntryAt(parent.get(), "tree", &failure));
        // The failure path is relative to the parent: the mount point "tree/mnt" with EBUSY, or
        // "tree" itself with EROFS.
        QCOMPARE(failure.path, inside ? QByteArray("tree/mnt") : QByteArray("tree"));
        QCOMPARE(failure.error, inside ? EBUSY : EROFS);
        // The check removed nothing, so the file outside the failing place is still there.
        QVERIFY(QFile::exists(kept));
    }
};

// The class is declared with Q_OBJECT in this .cpp file, so its moc output is included right after
// the main.
INSTALLER_TEST_GUILESS_MAIN(TestFsUtils)
#include "tst_fsutils.moc"
