/*
 * Exercises the IOUtils file helpers against real files: reading a whole file, replacing a file's
 * content, pruning old entries from a folder and removing a folder. init gives every test function
 * and every data row a fresh temporary folder, so no row sees files left by another. Write tests
 * check the return value and then the disk: the old bytes are kept, no extra entry is left behind,
 * and links and their targets stay as they were. Failures are driven by data tables (missing
 * folders, FIFOs, a file size limit, a filled file system), and the full file system rows are
 * skipped when the mount fails. Removal tests check that links are not followed and that root,
 * paths that clean to root, and relative names are refused.
 */
#include "support/fulldisk.h"
#include "support/testfiles.h"
#include "support/testisolation.h"
#include "utils/ioutils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using TestFiles::writeFile;

// Reads through QFile rather than IOUtils, so the checks do not depend on the code under test; a
// path that cannot be opened gives an empty array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the modification time of a file or folder (QFile cannot open folders).
bool setModified(const QString &path, const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // utimensat takes the access time first and the modification time second; UTIME_OMIT leaves
    // the access time unchanged.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Splits milliseconds into seconds and nanoseconds, e.g. 1500 ms gives 1 s and 500000000 ns.
    times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[1].tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    // AT_FDCWD resolves a relative path against the current folder, and flag 0 means a final
    // symbolic link is followed.
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

class TestIOUtils : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row; resetting the pointer deletes the previous
    // temporary folder, so every row starts empty.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    }

    void readWholeFile()
    {
        const QString path = m_dir->filePath(QStringLiteral("data.bin"));
        // 100000 bytes is more than a single small read, and the NUL at the start checks that the
        // content is not handled as a C string.
        QByteArray content(100000, 'x');
        content[0] = '\0';
        QVERIFY(writeFile(path, content));
        QCOMPARE(IOUtils::readFileIntoByteArray(path), content);
        QVERIFY(
            IOUtils::readFileIntoByteArray(m_dir->filePath(QStringLiteral("missing"))).isEmpty());
    }

    void writeReplacesWholeContent()
    {
        const QString path = m_dir->filePath(QStringLiteral("package.json"));
        // The old content is 4096 bytes, longer than the new one, so a write that did not truncate
        // would leave trailing 'o' bytes.
        QVERIFY(writeFile(path, QByteArray(4096, 'o')));
        QVERIFY(IOUtils::writeByteArrayToFile("{\"uid\":\"1\"}", path));
        QCOMPARE(readFile(path), QByteArray("{\"uid\":\"1\"}"));

        const QString created = m_dir->filePath(QStringLiteral("new.desktop"));
        // Writing an empty array must still create the file.
        QVERIFY(IOUtils::writeByteArrayToFile(QByteArray(), created));
        QVERIFY(QFileInfo(created).isFile());
        // Exactly these two names prove that no temporary or backup file was left in the folder.
        QCOMPARE(
            QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({ QStringLiteral("new.desktop"), QStringLiteral("package.json") }));
    }

    void writeFailures_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("folder does not exist") << QStringLiteral("missing/file.json");
        QTest::newRow("path is a folder") << QStringLiteral("folder");
        QTest::newRow("empty path") << QString();
        QTest::newRow("path is a FIFO") << QStringLiteral("fifo");
    }

    void writeFailures()
    {
        QFETCH(QString, target);
        // The folder and the FIFO are made for every row, so each row can check that they survive
        // whatever target it uses.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
        const QString fifo = m_dir->filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // An empty target is passed as is, so the call really receives an empty path and not the
        // temporary folder's own path.
        const QString path = target.isEmpty() ? target : m_dir->filePath(target);
        QVERIFY(!IOUtils::writeByteArrayToFile("content", path));
        // The failed write must not create the missing parent folder.
        QVERIFY(!QFileInfo(m_dir->filePath(QStringLiteral("missing"))).exists());
        QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("folder"))).isDir());
        struct stat status;
        // lstat rather than stat, so the check sees the entry itself and proves that the FIFO was
        // not replaced by a regular file.
        QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }

    void writeDoesNotFollowSymbolicLink()
    {
        const QString target = m_dir->filePath(QStringLiteral("target.txt"));
        const QString link = m_dir->filePath(QStringLiteral("link.desktop"));
        // The link points at a file with known content, so a followed link would show up as
        // changed bytes in the target.
        QVERIFY(writeFile(target, "precious"));
        QVERIFY(QFile::link(target, link));

        QVERIFY(!IOUtils::writeByteArrayToFile("overwritten", link));
        QCOMPARE(readFile(target), QByteArray("precious"));
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // A write cut short is a failure and keeps the old content whole, also when the bytes only
    // reach the disk at the end (a small file), and leaves nothing temporary behind.
    void failedWriteIsReportedAndKeepsOldContent_data()
    {
        // The rows cross two ways to stop a write, a 1024-byte file size limit or a full file
        // system, with two sizes: 64 KiB and 4000 bytes, both above the limit.
        QTest::addColumn<bool>("fullFileSystem");
        QTest::addColumn<int>("size");
        QTest::newRow("size limit, content larger than any buffer") << false << 64 * 1024;
        QTest::newRow("size limit, content written out only at the end") << false << 4000;
        QTest::newRow("full file system, content larger than any buffer") << true << 64 * 1024;
        QTest::newRow("full file system, content written out only at the end") << true << 4000;
    }

    void failedWriteIsReportedAndKeepsOldContent()
    {
        QFETCH(bool, fullFileSystem);
        QFETCH(int, size);
        const QString folder = m_dir->filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(folder));
        // The disk object exists in every row but is mounted only for the full file system rows; a
        // failed mount skips the row instead of failing it.
        FullFileSystem disk;
        if (fullFileSystem && !disk.mount(folder))
            QSKIP(qPrintable(disk.errorString()));
        const QString path = folder + QStringLiteral("/package.json");
        // "old" is written before the disk is filled, so the file exists with known content before
        // the write is attempted.
        QVERIFY(writeFile(path, "old"));

        bool written = false;
        if (fullFileSystem) {
            QVERIFY2(disk.fill(), qPrintable(disk.errorString()));
            written = IOUtils::writeByteArrayToFile(QByteArray(size, 'n'), path);
            // The filler is removed before the checks, so the final listing should show only
            // package.json.
            QVERIFY(QFile::remove(folder + QStringLiteral("/.filler")));
        } else {
            // The limit lives only in this block, so it has ended before readFile and the folder
            // listing run.
            const FileSizeLimit limit(1024);
            QVERIFY(limit.isActive());
            written = IOUtils::writeByteArrayToFile(QByteArray(size, 'n'), path);
        }

        QVERIFY(!written);
        QCOMPARE(readFile(path), QByteArray("old"));
        // A single entry proves that no temporary file was left after the failed write.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("package.json")));
    }

    void removeFilesOlderThanKeepsNewAndHiddenEntries()
    {
        // Whole seconds, so every file system stores the times exactly.
        const QDateTime cutoff = QDateTime::fromSecsSinceEpoch(
            QDateTime::currentDateTime().addMonths(-1).toSecsSinceEpoch());
        // Three days on either side of the cutoff keeps the old and new times clearly apart.
        const QDateTime older = cutoff.addDays(-3);
        const QDateTime newer = cutoff.addDays(3);
        QDir dir(m_dir->path());

        struct Entry
        {
            const char *name;
            bool folder;
            QDateTime modified;
            bool staysAfterwards;
        };
        // The last field is the expected outcome: an entry exactly at the cutoff counts as old and
        // goes, while folders and hidden entries stay whatever their age.
        const QVector<Entry> entries = {
            { "old.zip", false, older, false },    { "at-cutoff.zip", false, cutoff, false },
            { "new.zip", false, newer, true },     { "old-folder", true, older, true },
            { "new-folder", true, newer, true },   { ".old-hidden", false, older, true },
            { ".new-hidden", false, newer, true },
        };
        for (const Entry &entry : entries) {
            const QString path = dir.filePath(QLatin1String(entry.name));
            QVERIFY(entry.folder ? dir.mkdir(QLatin1String(entry.name)) : writeFile(path, "x"));
        }
        // The file inside old-folder is created before any times are set, because adding it
        // changes the folder's own modification time.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("old-folder/inside.zip")), "x"));
        // Times are set only after every entry exists, so later creations cannot move them.
        for (const Entry &entry : entries)
            QVERIFY(setModified(dir.filePath(QLatin1String(entry.name)), entry.modified));

        // New file and new folder remain; hidden entries and the old folder are not counted.
        QCOMPARE(IOUtils::removeFilesOlderThan(m_dir->path(), cutoff), 2);
        // QVERIFY2 reports the entry's name, so a failing row shows which entry was wrongly kept
        // or removed.
        for (const Entry &entry : entries)
            QVERIFY2(QFileInfo::exists(dir.filePath(QLatin1String(entry.name)))
                         == entry.staysAfterwards,
                     entry.name);
        // The old folder's content is untouched, so removal does not descend into folders.
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("old-folder/inside.zip"))));

        // Rewriting new.zip gives it the current time; with the cutoff a day ahead it is removed,
        // and the result is 0 because neither remaining folder is newer than that cutoff.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("new.zip")), "x"));
        QCOMPARE(
            IOUtils::removeFilesOlderThan(m_dir->path(), QDateTime::currentDateTime().addDays(1)),
            0);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("new.zip"))));
    }

    void removeFilesOlderThanMissingFolder()
    {
        // A missing folder gives 0 instead of an error.
        QCOMPARE(IOUtils::removeFilesOlderThan(m_dir->filePath(QStringLiteral("missing")),
                                               QDateTime::currentDateTime()),
                 0);
    }

    void removeFilesOlderThanDoesNotFollowLinks()
    {
        QDir dir(m_dir->path());
        QVERIFY(dir.mkdir(QStringLiteral("elsewhere")));
        const QString precious = dir.filePath(QStringLiteral("elsewhere/precious.txt"));
        QVERIFY(writeFile(precious, "x"));
        // A year-old target would be removed if the call followed a link to it.
        QVERIFY(setModified(precious, QDateTime::currentDateTime().addYears(-1)));
        // "cache" is a link to the folder, standing where the real folder would be.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")),
                            dir.filePath(QStringLiteral("cache"))));

        // A link in place of the folder is not the folder.
        QCOMPARE(IOUtils::removeFilesOlderThan(dir.filePath(QStringLiteral("cache")),
                                               QDateTime::currentDateTime()),
                 0);
        QVERIFY(QFileInfo::exists(precious));

        // An old link inside the folder goes, its target stays.
        QVERIFY(dir.mkdir(QStringLiteral("real")));
        // The link inside "real" points at the year-old file.
        const QString link = dir.filePath(QStringLiteral("real/old-link.zip"));
        QVERIFY(QFile::link(precious, link));
        QCOMPARE(IOUtils::removeFilesOlderThan(dir.filePath(QStringLiteral("real")),
                                               QDateTime::currentDateTime().addMonths(-1)),
                 0);
        // isSymLink is used because exists() would follow the link to the surviving target; false
        // here means the link itself was removed.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(precious));
    }

    void removeDirectoryRefusesDangerousPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("root") << QStringLiteral("/");
        // This row and the next three all clean to root by climbing with "..".
        QTest::newRow("cleans to root") << QStringLiteral("/tmp/..");
        QTest::newRow("parent of root") << QStringLiteral("/..");
        QTest::newRow("parent of a doubled root") << QStringLiteral("//..");
        QTest::newRow("climbs above root") << QStringLiteral("/tmp/../..");
        // A leading "@" is replaced in the test by the temporary folder path, where "to-root" is a
        // link to "/".
        QTest::newRow("parent of a link to root") << QStringLiteral("@/to-root/..");
        QTest::newRow("link to root with a trailing separator") << QStringLiteral("@/to-root/");
        QTest::newRow("doubled root") << QStringLiteral("//");
        // Relative names resolve against the current folder, which the test sets to the temporary
        // folder.
        QTest::newRow("relative") << QStringLiteral("cache");
        QTest::newRow("current folder") << QStringLiteral(".");
    }

    void removeDirectoryRefusesDangerousPaths()
    {
        QFETCH(QString, path);
        // Relative paths would resolve here; the files must survive.
        const QString previous = QDir::currentPath();
        QDir dir(m_dir->path());
        QVERIFY(dir.mkdir(QStringLiteral("cache")));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("cache/a.zip")), "x"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("b.zip")), "x"));
        // Gives the "@" rows a link to root inside the temporary folder.
        QVERIFY(QFile::link(QStringLiteral("/"), dir.filePath(QStringLiteral("to-root"))));
        QVERIFY(QDir::setCurrent(m_dir->path()));
        if (path.startsWith(QLatin1Char('@')))
            path = m_dir->path() + path.mid(1);

        const bool removed = IOUtils::removeDirectory(path);
        // The previous folder is restored before the first check, because a failing QVERIFY
        // returns from the function and would leave it changed.
        QDir::setCurrent(previous);

        QVERIFY(!removed);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("cache/a.zip"))));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("b.zip"))));
    }

    void removeDirectory_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QStringList>("left");

        // The folder is removed only when it holds nothing but visible files; a sub-folder or a
        // hidden file makes the call return false.
        QTest::newRow("files only")
            << QStringList { "a.zip", "b.zip" } << QStringList() << true << QStringList();
        QTest::newRow("empty folder") << QStringList() << QStringList() << true << QStringList();
        // a.zip is deleted even though the call fails, so only the sub-folder is left.
        QTest::newRow("sub-folder keeps the folder")
            << QStringList { "a.zip", "sub/c.zip" } << QStringList { "sub" } << false
            << QStringList { "sub" };
        QTest::newRow("hidden file keeps the folder")
            << QStringList { "a.zip", ".hidden" } << QStringList() << false
            << QStringList { ".hidden" };
    }

    void removeDirectory()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(bool, removed);
        QFETCH(QStringList, left);

        QDir base(m_dir->path());
        QVERIFY(base.mkdir(QStringLiteral("cache")));
        QDir cache(base.filePath(QStringLiteral("cache")));
        // Folders are made before files, so "sub/c.zip" has its parent.
        for (const QString &folder : folders)
            QVERIFY(cache.mkdir(folder));
        for (const QString &file : files)
            QVERIFY(writeFile(cache.filePath(file), "x"));

        // A trailing separator names the same folder.
        QCOMPARE(IOUtils::removeDirectory(cache.path() + QLatin1Char('/')), removed);
        QCOMPARE(cache.exists(), !removed);
        if (!removed) {
            // The listing holds only the entries that could not be removed, so deletable files are
            // gone even when the call returns false.
            QCOMPARE(cache.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), left);
            for (const QString &file : files) {
                // Files inside sub-folders must survive, since the folder is not removed
                // recursively.
                if (file.contains(QLatin1Char('/')))
                    QVERIFY2(QFileInfo::exists(cache.filePath(file)), qPrintable(file));
            }
        }
    }

    void removeDirectoryDoesNotFollowLink()
    {
        QDir dir(m_dir->path());
        QVERIFY(dir.mkdir(QStringLiteral("elsewhere")));
        const QString precious = dir.filePath(QStringLiteral("elsewhere/precious.txt"));
        QVERIFY(writeFile(precious, "x"));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), link));

        // A link to a folder is refused; both the link and the target's content survive.
        QVERIFY(!IOUtils::removeDirectory(link));
        QVERIFY(QFileInfo::exists(precious));
        QVERIFY(QFileInfo(link).isSymLink());

        // Inside a folder, a link to a file is removed as a link.
        QVERIFY(dir.mkdir(QStringLiteral("cache")));
        // A link inside the folder points at a file outside it.
        QVERIFY(QFile::link(precious, dir.filePath(QStringLiteral("cache/link.zip"))));
        QVERIFY(IOUtils::removeDirectory(dir.filePath(QStringLiteral("cache"))));
        // Removing the folder removed the link but not the file it pointed to.
        QVERIFY(QFileInfo::exists(precious));
    }

private:
    // Owns the temporary folder for the current row; init replaces it and the old one is deleted
    // with its contents.
    QScopedPointer<QTemporaryDir> m_dir;
};

INSTALLER_TEST_GUILESS_MAIN(TestIOUtils)
#include "tst_ioutils.moc"
