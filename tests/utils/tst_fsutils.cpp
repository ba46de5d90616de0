#include "utils/fsutils.h"

#include "support/testfiles.h"
#include "support/testisolation.h"

#include <QtTest>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FsUtils;

class TestFsUtils : public QObject
{
    Q_OBJECT

private:
    static int currentUmask()
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return int(mask);
    }

    static QByteArray native(const QString &path) { return QFile::encodeName(path); }

    static bool makeLink(const QByteArray &target, const QString &at)
    {
        return ::symlink(target.constData(), native(at).constData()) == 0;
    }

    // Lays out "folder/", "file" and "link -> target" items below root.
    static bool makeLayout(const QString &root, const QStringList &layout)
    {
        for (const QString &item : layout) {
            const QString path = root + QLatin1Char('/') + item.section(QLatin1Char(' '), 0, 0);
            bool made;
            if (item.contains(QLatin1String(" -> ")))
                made = makeLink(native(item.section(QStringLiteral(" -> "), 1)), path);
            else if (item.endsWith(QLatin1Char('/')))
                made = QDir().mkpath(path);
            else
                made = TestFiles::writeFile(path, "x");
            if (!made)
                return false;
        }
        return true;
    }

private slots:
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
        QTest::newRow("a sibling sharing the prefix") << "/a/1.0.0"
                                                      << "/a/1.0.0b" << false;
        QTest::newRow("the parent") << "/a/b"
                                    << "/a" << false;
        QTest::newRow("anything below the file-system root") << "/"
                                                             << "/etc" << true;
        QTest::newRow("root with a trailing separator") << "/a/"
                                                        << "/a/b" << true;
        QTest::newRow("empty path") << "/a"
                                    << "" << false;
        QTest::newRow("empty root") << ""
                                    << "/a" << false;
        QTest::newRow("case differs") << "/a/App"
                                      << "/a/app/x" << false;
    }

    void isInside()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(FsUtils::isInside(root, path), inside);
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
        QTest::newRow("dot dot climbs") << QByteArray("dir/../dir/x") << QByteArray("dir/x");
        QTest::newRow("relative link to the parent") << QByteArray("dir/up/x") << QByteArray("x");
        QTest::newRow("absolute link") << QByteArray("abs/passwd") << QByteArray("/etc/passwd");
        QTest::newRow("chain of links climbs out") << QByteArray("dir/chain") << QByteArray("..");
    }

    void resolvePath()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, resolved);

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        char real[PATH_MAX];
        QVERIFY(::realpath(native(dir.path()).constData(), real));
        const QByteArray root(real);
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("dir")));
        QVERIFY(makeLink("..", dir.path() + QStringLiteral("/dir/up")));
        QVERIFY(makeLink("/etc", dir.path() + QStringLiteral("/abs")));
        QVERIFY(makeLink("up/..", dir.path() + QStringLiteral("/dir/chain")));

        QByteArray result;
        QVERIFY(FsUtils::resolvePath(joinPath(root, path), &result));
        const QByteArray expected = resolved.startsWith('/')
            ? resolved
            : QDir::cleanPath(QString::fromLocal8Bit(joinPath(root, resolved))).toLocal8Bit();
        QCOMPARE(result, expected);
    }

    void resolvePathRefusesALoop()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QVERIFY(makeLink("loop2", dir.path() + QStringLiteral("/loop1")));
        QVERIFY(makeLink("loop1", dir.path() + QStringLiteral("/loop2")));
        QByteArray result;
        QVERIFY(!FsUtils::resolvePath(native(dir.path() + QStringLiteral("/loop1/x")), &result));
    }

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

    void linksBelow_data()
    {
        QTest::addColumn<QStringList>("layout"); // "folder/", "file" or "link -> target"
        QTest::addColumn<QStringList>("links");

        QTest::newRow("no links") << QStringList { "a/", "a/file" } << QStringList();
        QTest::newRow("links at every depth")
            << QStringList { "a/", "a/b/", "top -> a", "a/b/deep -> ../.." }
            << QStringList { "a/b/deep", "top" };
        QTest::newRow("a link to a folder is not entered")
            << QStringList { "real/", "real/inner -> x", "via -> real" }
            << QStringList { "real/inner", "via" };
        QTest::newRow("dangling and looping links")
            << QStringList { "d -> missing", "p -> q", "q -> p" } << QStringList { "d", "p", "q" };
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
        const QList<QByteArray> paths = FsUtils::linksBelow(folder.get(), root);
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

        QTest::newRow("an empty folder goes")
            << QStringList { "a/" } << "a" << true << QStringList();
        QTest::newRow("an empty folder below another goes, the other stays")
            << QStringList { "a/", "a/b/" } << "a/b" << true << QStringList { "a" };
        QTest::newRow("a folder that holds a file stays")
            << QStringList { "a/", "a/file" } << "a" << false << QStringList { "a/file" };
        QTest::newRow("a link at the name stays with its empty target")
            << QStringList { "target/", "a -> target" } << "a" << false << QStringList { "target" };
        QTest::newRow("a link on the way is not followed")
            << QStringList { "target/", "target/b/", "a -> target" } << "a/b" << false
            << QStringList { "target/b" };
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
        QByteArray data(3 * 1024 * 1024 + 7, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 31);
        UniqueFd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        QVERIFY(fd.isValid());
        QVERIFY(writeAll(fd.get(), data.constData(), data.size()));
        fd.reset();
        QCOMPARE(TestFiles::contents(path), data);

        UniqueFd readOnly(::open(native(path).constData(), O_RDONLY));
        QVERIFY(!writeAll(readOnly.get(), data.constData(), 1));
    }

    void fileReplacement_data()
    {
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
        const QString outside = dir.filePath("outside");
        QVERIFY(TestFiles::writeFile(outside, "precious"));
        if (standing == "file") {
            QVERIFY(TestFiles::writeFile(final, "old"));
            QVERIFY(QFile::setPermissions(
                final, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup));
        } else if (standing == "link") {
            QVERIFY(makeLink(native(outside), final));
        }
        const QStringList before = TestFiles::entries(dir.path());
        const QByteArray oldContent = TestFiles::contents(final);

        const UniqueFd folder = openFolder(native(dir.path()));
        FileReplacement file;
        QVERIFY(file.open(folder.get(), "entry.desktop"));
        QVERIFY(file.write("new ", 4));
        QVERIFY(file.write("content", 7));
        QVERIFY(isTemporaryName(file.temporaryName()));
        QVERIFY(file.temporaryName().startsWith(".entry.desktop"));
        QCOMPARE(TestFiles::entries(dir.path()).size(), before.size() + 1);
        QCOMPARE(TestFiles::contents(final), oldContent);

        if (commit) {
            QVERIFY(file.commit());
            QCOMPARE(TestFiles::contents(final), QByteArray("new content"));
            QVERIFY(!QFileInfo(final).isSymLink());
            QCOMPARE(TestFiles::modeOf(final), standing == "file" ? 0740 : 0666 & ~currentUmask());
        } else {
            file.discard();
            QCOMPARE(TestFiles::contents(final), oldContent);
            QCOMPARE(QFileInfo(final).isSymLink(), standing == "link");
        }
        QStringList after = TestFiles::entries(dir.path());
        QStringList expected = before;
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
        QVERIFY(makeLink(native(outside), tree + QStringLiteral("/to-outside")));
        QVERIFY(makeLink(native(outside + QStringLiteral("/keep/file")),
                         tree + QStringLiteral("/sub/to-file")));
        QVERIFY(makeLink("missing", tree + QStringLiteral("/dangling")));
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
        QVERIFY(removeContentsAt(folder.get(), "package.json"));
        QCOMPARE(entryNamesAt(folder.get()), QList<QByteArray> { "package.json" });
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
        QVERIFY(!pathExists(outside + QStringLiteral("-missing")));
    }

    void temporaryNamesAreHiddenAndRecognised_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("desktop entry") << QByteArray("Marrowgleam.desktop");
        QTest::newRow("installer copy") << QByteArray("installer.run");
        QTest::newRow("hidden name") << QByteArray(".config");
        QTest::newRow("longest name") << QByteArray(NAME_MAX, 'n');
    }

    void temporaryNamesAreHiddenAndRecognised()
    {
        QFETCH(QByteArray, name);
        const QByteArray temporary = temporaryNameFor(name);
        QVERIFY(temporary.startsWith('.'));
        QVERIFY(temporary.size() <= NAME_MAX);
        QVERIFY2(isTemporaryName(temporary), temporary.constData());
        QVERIFY(temporaryNameFor(name) != temporary);
        QVERIFY(!isTemporaryName(name));
    }

    void usersHiddenFilesAreNotTemporaryNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("hidden file") << QByteArray(".bashrc");
        QTest::newRow("editor backup") << QByteArray(".notes.txt.swp");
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
        const bool answer = bound < 0 ? readFileAt(folder.get(), "name", &content)
                                      : readFileAt(folder.get(), "name", &content, bound);
        QCOMPARE(answer, read);
        QCOMPARE(content, read ? data : QByteArray("before"));
    }

    void readFileAtRefusesWhatItCannotHold_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<bool>("read");

        const qint64 gib = qint64(1) << 30;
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
        QTest::newRow("bound below the content") << qint64(8) << false;
    }

    void readFileAtReadsAFileThatGrowsWhileRead()
    {
        QFETCH(qint64, bound);
        QFETCH(bool, read);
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
};

INSTALLER_TEST_GUILESS_MAIN(TestFsUtils)
#include "tst_fsutils.moc"
