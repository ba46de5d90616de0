/*
 * Exercises ZipReader and ZipUtils::unzip against archives assembled byte by byte with ZipBuilder,
 * plus archives written by python3, the unzip tool and stored test data. Each test slot writes its
 * archive into a fresh temporary folder made by init, then reads or unpacks it and compares the
 * result with expected entry descriptions, bytes, or a sorted one-line-per-item listing from
 * treeOf. Most slots are data-driven: a matching _data slot supplies rows that each change one
 * ZipBuilder field to reach one format edge, from end-record placement and ZIP64 markers to
 * deflate streams ending on buffer boundaries. The unpacking tests check that paths and links stay
 * below the destination and that the umask is applied. They also check that progress follows
 * finished work, and that a failed write keeps earlier files and leaves no temporary files behind.
 */
#include "engine/zipbuffers.h"
#include "engine/zipreader.h"
#include "engine/ziputils.h"
#include "support/fulldisk.h"
#include "support/testfiles.h"
#include "support/testisolation.h"
#include "support/zipbuilder.h"
#include "utils/fsutils.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Entry = ZipBuilder::Entry;
using EntryList = QList<Entry>;
using Tweak = std::function<void(ZipBuilder &)>;
// Registering these types lets QTest::addColumn and QFETCH carry whole entries, entry lists and
// builder tweaks as row values.
Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(EntryList)
Q_DECLARE_METATYPE(Tweak)

namespace {

// Turns octal Unix permission bits into Qt flags by shifting one mask per read, write and execute
// position. For example, 0755 gives read, write and execute to the owner, and read and execute to
// group and other. Owner bits are paired with the User flags, so the result is compared as one set
// against what the reader reports.
QFile::Permissions permissionsOf(int mode)
{
    QFile::Permissions permissions;
    const QFile::Permissions owner[]
        = { QFile::ReadOwner | QFile::ReadUser, QFile::WriteOwner | QFile::WriteUser,
            QFile::ExeOwner | QFile::ExeUser };
    const QFile::Permission group[] = { QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup };
    const QFile::Permission other[] = { QFile::ReadOther, QFile::WriteOther, QFile::ExeOther };
    for (int bit = 0; bit < 3; ++bit) {
        if (mode & (0400 >> bit))
            permissions |= owner[bit];
        if (mode & (040 >> bit))
            permissions |= group[bit];
        if (mode & (04 >> bit))
            permissions |= other[bit];
    }
    return permissions;
}

using TestFiles::modeOf;

// One line per thing below root, without following links: "dir/", "file <sha1 prefix>" or
// "link -> target", followed by the mode (links excepted) when asked.
QStringList treeOf(const QString &root, bool withModes = true)
{
    QStringList lines;
    // Hidden and System make dot-files, dangling links and special files show up, so left-over
    // temporary files and links that stayed behind are visible to the comparisons.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString line = QDir(root).relativeFilePath(path);
        // Links are tested first because isDir and isFile follow links and would describe the
        // target instead.
        if (info.isSymLink()) {
            // readlink does not add a terminating zero, so the target is built from the returned
            // length. A failure returns -1, which qMax turns into an empty target.
            char target[4096];
            const ssize_t n
                = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            line += QStringLiteral(" -> ")
                + QString::fromLocal8Bit(target, int(qMax<ssize_t>(n, 0)));
        } else if (info.isDir()) {
            line += QLatin1Char('/');
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            // Only the first 12 hex digits of the SHA-1 are kept, so expected lines in the rows
            // stay short while still telling contents apart.
            line += QLatin1Char(' ')
                + QString::fromLatin1(
                      QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex())
                      .left(12);
        }
        // The mode is padded to four octal digits, so 755 prints as 0755.
        if (withModes && !info.isSymLink())
            line += QStringLiteral(" %1").arg(modeOf(path), 4, 8, QLatin1Char('0'));
        lines.append(line);
    }
    // Sorting makes the listing independent of directory iteration order, so two trees compare
    // line by line.
    lines.sort();
    return lines;
}

// Gives the same 12-digit prefix that treeOf appends to file lines. It is used to build expected
// lines for files the test writes itself.
QString sha1Prefix(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex())
        .left(12);
}

// Returns an empty array when the file cannot be opened, so a missing file compares unequal to any
// non-empty expected content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the process umask for the lifetime of the object.
class UmaskScope
{
public:
    // umask installs the new mask and returns the previous one, which the destructor puts back.
    explicit UmaskScope(mode_t mask)
        : m_old(::umask(mask))
    { }
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

// Produces deterministic filler: one 32-bit linear congruential step per byte, wrapping modulo
// 2^32 through unsigned overflow, with the top eight bits of the state emitted. The same size and
// seed always give the same bytes, so expected data can be rebuilt anywhere.
QByteArray pseudoRandom(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// Repetitive text of exactly size bytes: deflates to long matches, like zeros, but with literals.
QByteArray textOfSize(qint64 size)
{
    // The line is 42 bytes long. For size 100 it is repeated 100 / 42 + 1 = 3 times, giving 126
    // bytes, then cut to 100; the extra repetition covers the remainder.
    const QByteArray line("all work and no play makes a dull archive\n");
    return line.repeated(int(size / line.size()) + 1).left(int(size));
}

// Empty when the two are equal, else where they first differ.
QString differenceOf(const QByteArray &actual, const QByteArray &expected)
{
    if (actual == expected)
        return {};
    // For "abc" against "abd" the loop stops at index 2. If one array is a prefix of the other,
    // the reported index is the shorter length.
    int at = 0;
    while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
        ++at;
    return QStringLiteral("%1 bytes instead of %2, first difference at byte %3")
        .arg(actual.size())
        .arg(expected.size())
        .arg(at);
}

} // namespace

// Test slots run in declaration order. Each slot ending in _data supplies rows for the slot of the
// same name without the suffix, and init runs before every test function and row.
class TestZipReader : public QObject
{
    Q_OBJECT

private:
    // Writes the builder's archive into the current temporary folder and returns its path. A write
    // failure aborts the whole run through qFatal, since no later step of the calling test could
    // mean anything.
    QString archiveFrom(const ZipBuilder &builder, const QString &name = QStringLiteral("a.zip"))
    {
        const QString path = m_dir->filePath(name);
        if (!builder.write(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Replaced by init before every test function, so each one starts in an empty folder.
    // QTemporaryDir removes the previous folder when the pointer is reset.
    QScopedPointer<QTemporaryDir> m_dir;

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    }

    // Each row gives one entry, plus the path, kind and permission bits the reader should report
    // for it. Unix modes sit in the upper 16 bits of the external attributes, which is why rows
    // shift octal modes left by 16. Rows built with dosEntry pass DOS attribute bits instead. A
    // type the reader does not map is expected as kind none.
    void describesEntries_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("mode");

        QTest::newRow("unix file rwxr-xr-x")
            << ZipBuilder::file("bin/tool", "x", 0755) << "bin/tool"
            << "file" << 0755;
        QTest::newRow("unix folder") << ZipBuilder::folder("share/", 0750) << "share"
                                     << "dir" << 0750;
        QTest::newRow("unix link") << ZipBuilder::symlink("lib/a.so", "a.so.1") << "lib/a.so"
                                   << "link" << 0777;
        Entry fifo = ZipBuilder::file("pipe", "");
        // 010644 puts the FIFO type in front of the 0644 bits. The entry is then neither file,
        // folder nor link, yet its permission bits are still expected.
        fifo.externalAttributes = 010644u << 16;
        QTest::newRow("unix fifo has no kind") << fifo << "pipe"
                                               << "none" << 0644;
        Entry bare = ZipBuilder::file("notes.txt", "x");
        // With no file type bits at all, the name decides: a plain name gives a file, and a name
        // ending in a slash gives a folder, as the next row shows.
        bare.externalAttributes = 0600u << 16;
        QTest::newRow("unix bits without type are a file") << bare << "notes.txt"
                                                           << "file" << 0600;
        Entry bareDir = bare;
        bareDir.name = "notes/";
        bareDir.externalAttributes = 0755u << 16;
        QTest::newRow("unix bits without type ending in slash are a folder") << bareDir << "notes"
                                                                             << "dir" << 0755;
        // The trailing slash wins over the file type bits this entry carries.
        QTest::newRow("name ending in slash is always a folder")
            << ZipBuilder::file("odd/", "", 0755) << "odd"
            << "dir" << 0755;
        // DOS attribute 0x01 is read-only, so the write bits go and 0444 is expected instead of
        // 0666.
        QTest::newRow("ntfs read-only file")
            << ZipBuilder::dosEntry("readme.txt", "x", 0x01, 11) << "readme.txt"
            << "file" << 0444;
        // 0x10 is the DOS directory attribute, and the backslash at the end is read as a
        // separator, giving the folder Folder with 0777.
        QTest::newRow("ms-dos folder") << ZipBuilder::dosEntry("Folder\\", "", 0x10, 0) << "Folder"
                                       << "dir" << 0777;
        // 0x20 says nothing about access, so the file keeps read and write for everyone, 0666.
        QTest::newRow("vfat file") << ZipBuilder::dosEntry("a.txt", "x", 0x20, 14) << "a.txt"
                                   << "file" << 0666;
        QTest::newRow("host 10 read like ntfs")
            << ZipBuilder::dosEntry("w.txt", "x", 0x01, 10) << "w.txt"
            << "file" << 0444;
        Entry darwin = ZipBuilder::file("mac/tool", "x", 0700);
        darwin.host = 19;
        QTest::newRow("host 19 read like unix") << darwin << "mac/tool"
                                                << "file" << 0700;
        Entry amiga = ZipBuilder::file("amiga.txt", "x");
        // An unsupported host makes the reader report an empty path, no kind and no permissions.
        amiga.host = 1;
        QTest::newRow("unsupported host") << amiga << ""
                                          << "none" << 0;
        // Leading dots, dot-slashes and slashes are stripped so every path is relative to the
        // destination. A hidden name such as .config therefore loses its dot.
        QTest::newRow("leading dot removed")
            << ZipBuilder::file(".config/app.ini", "x") << "config/app.ini"
            << "file" << 0644;
        QTest::newRow("leading dot slash removed")
            << ZipBuilder::file("./bin/tool", "x") << "bin/tool"
            << "file" << 0644;
        QTest::newRow("leading slash removed") << ZipBuilder::file("/abs/x", "x") << "abs/x"
                                               << "file" << 0644;
        QTest::newRow("backslashes become slashes")
            << ZipBuilder::file("docs\\readme.txt", "x") << "docs/readme.txt"
            << "file" << 0644;
        Entry utf8 = ZipBuilder::file("gr\xc3\xb6\xc3\x9f"
                                      "e.txt",
                                      "x");
        // General purpose flag bit 11 (0x0800) marks the name as UTF-8, so the same bytes are
        // expected back decoded as UTF-8.
        utf8.flags = 0x0800;
        QTest::newRow("utf-8 name") << utf8
                                    << QString::fromUtf8("gr\xc3\xb6\xc3\x9f"
                                                         "e.txt")
                                    << "file" << 0644;
        // The name is built with an explicit length of 12, so the zero byte and the tail really
        // reach the archive. The reported path stops at the zero.
        QTest::newRow("name cut at zero byte")
            << ZipBuilder::file(QByteArray("cut.txt\0tail", 12), "x") << "cut.txt"
            << "file" << 0644;
    }

    void describesEntries()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(int, mode);

        ZipBuilder builder;
        builder.add(entry);
        ZipReader reader(archiveFrom(builder));
        // Exactly one entry was added, so any extra or missing FileInfo means the reader split or
        // dropped it.
        const QList<ZipReader::FileInfo> files = reader.fileInfoList();
        QCOMPARE(files.size(), 1);
        const ZipReader::FileInfo &info = files.first();
        QCOMPARE(info.filePath, path);
        const QString actualKind = info.isDir ? QStringLiteral("dir")
            : info.isFile                     ? QStringLiteral("file")
            : info.isSymLink                  ? QStringLiteral("link")
                                              : QStringLiteral("none");
        QCOMPARE(actualKind, kind);
        // At most one kind flag may be set. The chain above alone would hide a second true flag
        // behind the first.
        QCOMPARE(int(info.isDir) + int(info.isFile) + int(info.isSymLink) <= 1, true);
        QCOMPARE(info.permissions, permissionsOf(mode));
    }

    void reportsStoredFacts()
    {
        ZipBuilder builder;
        Entry entry = ZipBuilder::file("a.txt", "hello");
        // A DOS date packs the year since 1980, the month and the day into 7, 4 and 5 bits: (41 <<
        // 9) | (7 << 5) | 14 = 21230.
        entry.dosDate = quint16(((2021 - 1980) << 9) | (7 << 5) | 14);
        // A DOS time keeps seconds halved, so 58 s is stored as 29 and (13 << 11) | (45 << 5) | 29
        // = 28093. Odd seconds cannot be represented.
        entry.dosTime = quint16((13 << 11) | (45 << 5) | (58 / 2));
        builder.add(entry);
        // value(0) is used rather than first(), so an unreadable archive yields a default FileInfo
        // and failed comparisons instead of undefined behaviour.
        const ZipReader::FileInfo info = ZipReader(archiveFrom(builder)).fileInfoList().value(0);
        QCOMPARE(info.size, qint64(5));
        QCOMPARE(info.crc, uint(ZipBuilder::crc32Of("hello")));
        QCOMPARE(info.lastModified, QDateTime(QDate(2021, 7, 14), QTime(13, 45, 58)));

        // A default FileInfo must be empty, sized 0 and without a valid date, since value(0) above
        // falls back to one.
        const ZipReader::FileInfo empty;
        QVERIFY(empty.filePath.isEmpty() && !empty.isDir && !empty.isFile && !empty.isSymLink);
        QCOMPARE(empty.size, qint64(0));
        QVERIFY(!empty.lastModified.isValid());
    }

    // Each row alters the end record or directory of a two-entry archive. It states how many
    // entries the reader should list, whether extractAll should succeed, and whether one.txt, the
    // first entry, should appear anyway.
    void readsDirectory_data()
    {
        QTest::addColumn<Tweak>("tweak");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("unpacks");
        QTest::addColumn<bool>("firstUnpacked");

        QTest::newRow("plain archive") << Tweak([](ZipBuilder &) {}) << 2 << true << true;
        QTest::newRow("comment of 100 bytes")
            << Tweak([](ZipBuilder &b) { b.comment = QByteArray(100, 'c'); }) << 2 << true << true;
        QTest::newRow("longest comment")
            << Tweak([](ZipBuilder &b) { b.comment = QByteArray(65535, 'c'); }) << 2 << true
            << true;
        // A four-byte tail is expected not to stop the end record from being found. The 65536-byte
        // tail in the next row is expected to put it out of reach, one byte beyond the longest
        // possible comment.
        QTest::newRow("uncounted bytes after the end record")
            << Tweak([](ZipBuilder &b) { b.trailing = "junk"; }) << 2 << true << true;
        QTest::newRow("end record too far from the end")
            << Tweak([](ZipBuilder &b) { b.trailing = QByteArray(65536, 'x'); }) << 0 << false
            << false;
        QTest::newRow("no entries at all")
            << Tweak([](ZipBuilder &b) { b.entries().clear(); }) << 0 << false << false;
        // A ZIP64 end locator is expected to make the whole archive refused, whatever its count
        // says.
        QTest::newRow("zip64 end locator")
            << Tweak([](ZipBuilder &b) { b.zip64Locator = true; }) << 0 << false << false;
        QTest::newRow("zip64 entry count with its end locator") << Tweak([](ZipBuilder &b) {
            b.entryCount = 0xffff;
            b.zip64Locator = true;
        }) << 0 << false << false;
        // 0xffff alone is taken as a plain count, so both entries are still listed. Extracting
        // fails before even the first entry is written, just as when three entries are announced
        // and two are present.
        QTest::newRow("entry count of all ones without ZIP64 records is a count")
            << Tweak([](ZipBuilder &b) { b.entryCount = 0xffff; }) << 2 << false << false;
        // An offset of 1 MiB lies past the end of this small archive, so nothing is listed.
        QTest::newRow("directory beyond the end")
            << Tweak([](ZipBuilder &b) { b.directoryOffset = 1 << 20; }) << 0 << false << false;
        QTest::newRow("more entries announced than present")
            << Tweak([](ZipBuilder &b) { b.entryCount = 3; }) << 2 << false << false;
        // Version 45 and an all-ones compressed size on the second entry still list two entries
        // and write the first file, but extractAll reports failure.
        QTest::newRow("zip64 entry") << Tweak([](ZipBuilder &b) {
            b.entries()[1].versionNeeded = 45;
            b.entries()[1].compressedSize = 0xffffffff;
        }) << 2 << false << true;
    }

    void readsDirectory()
    {
        QFETCH(Tweak, tweak);
        QFETCH(int, entries);
        QFETCH(bool, unpacks);
        QFETCH(bool, firstUnpacked);

        ZipBuilder builder;
        builder.add(ZipBuilder::file("one.txt", "1")).add(ZipBuilder::file("two.txt", "2"));
        tweak(builder);
        const QString archive = archiveFrom(builder);
        ZipReader reader(archive);
        QCOMPARE(reader.fileInfoList().size(), entries);
        const QString out = m_dir->filePath(QStringLiteral("out"));
        // The result of extractAll and the presence of one.txt are checked separately, since a
        // failed unpack may still have written entries before the failing one.
        QCOMPARE(reader.extractAll(out), unpacks);
        QCOMPARE(QFile::exists(out + QStringLiteral("/one.txt")), firstUnpacked);
    }

    void entryCountAtTheFormatsLimit_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("entries");

        // 65535 is the largest value a 16-bit count holds. 65536 entries force python's zipfile to
        // write ZIP64 records, so nothing is expected to be listed.
        QTest::newRow("65,535 entries, the most without ZIP64") << 65535 << 65535;
        QTest::newRow("65,536 entries need ZIP64") << 65536 << 0;
    }

    // Real archives of Python's zipfile at the limit of the plain end record: the largest count
    // it holds is read as a count, one more makes the archive ZIP64, which is refused.
    void entryCountAtTheFormatsLimit()
    {
        QFETCH(int, count);
        QFETCH(int, entries);
        const QString archive = m_dir->filePath(QStringLiteral("many-%1.zip").arg(count));
        QProcess python;
        python.start(QStringLiteral("python3"),
                     { QStringLiteral("-c"),
                       QStringLiteral("import sys, zipfile\n"
                                      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                      "    for i in range(int(sys.argv[2])):\n"
                                      "        z.writestr('f/%d' % i, str(i))\n"),
                       archive, QString::number(count) });
        // A timeout of two minutes or a failed start skips the test instead of failing it, since
        // the limit cannot be reached without a real writer.
        if (!python.waitForFinished(120000) || python.error() == QProcess::FailedToStart)
            QSKIP("python3 is not available");
        QCOMPARE(python.exitCode(), 0);
        ZipReader reader(archive);
        const QList<ZipReader::FileInfo> list = reader.fileInfoList();
        QCOMPARE(list.size(), entries);
        if (entries > 0) {
            // The last entry is found and read: the whole directory was taken.
            const QString last = QStringLiteral("f/%1").arg(count - 1);
            QCOMPARE(list.last().filePath, last);
            // Each entry holds its own index as text, so the last one must read back as count - 1.
            QCOMPARE(reader.fileData(last), QByteArray::number(count - 1));
        }
    }

    void refusesWhatIsNotAZipFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("text") << QByteArray("hello, this is not an archive");
        // Covers inputs without a usable end record: nothing at all, plain text, and only a
        // four-byte local header signature.
        QTest::newRow("local header only") << QByteArray("PK\x03\x04", 4);
    }

    void refusesWhatIsNotAZipFile()
    {
        QFETCH(QByteArray, content);
        const QString archive = m_dir->filePath(QStringLiteral("bad.zip"));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // The destination is two levels deep and does not exist yet. Unzip is expected to create
        // it even when the archive is refused, and to leave it empty.
        const QString out = m_dir->filePath(QStringLiteral("deep/out"));
        QVERIFY(!ZipUtils::unzip(archive, out));
        QVERIFY(QFileInfo(out).isDir());
        QVERIFY(QDir(out).isEmpty());
        // A missing archive is refused the same way, with the destination already in place.
        QVERIFY(!ZipUtils::unzip(m_dir->filePath(QStringLiteral("missing.zip")), out));
    }

    void refusesArchivesOf2GiB()
    {
        // A sparse file: a valid archive at the start, then a hole up to 2 GiB and a second
        // end record at the very end.
        ZipBuilder builder;
        builder.add(ZipBuilder::file("a.txt", "a"));
        QByteArray bytes = builder.build();
        const QString archive = m_dir->filePath(QStringLiteral("huge.zip"));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The last 22 bytes of the built archive are its end record when the archive carries no
        // comment.
        const QByteArray end = bytes.right(22);
        // The file grows to 2^31 - 21 bytes, so after the 22-byte record it holds 2^31 + 1 bytes,
        // one byte past 2 GiB. A file system that cannot grow the file this far skips the test.
        if (!file.resize((qint64(1) << 31) - 22 + 1))
            QSKIP("the file system cannot hold a sparse file of 2 GiB");
        file.seek(file.size());
        file.write(end);
        file.close();
        ZipReader reader(archive);
        QVERIFY(reader.fileInfoList().isEmpty());
        QVERIFY(!reader.extractAll(m_dir->filePath(QStringLiteral("out"))));
        // The sparse file is removed at once rather than waiting for the temporary folder to go.
        QFile::remove(archive);
    }

    void givesEntryData_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("askFor");
        QTest::addColumn<QByteArray>("expected");

        // text is 126000 bytes of 42-byte lines. noise is 3 MiB of seeded pseudo-random bytes,
        // larger than the reading buffers according to the row names.
        const QByteArray text
            = QByteArray("all work and no play makes a dull archive\n").repeated(3000);
        const QByteArray noise = pseudoRandom(3 << 20, 42);

        Entry longStored = ZipBuilder::file("s.txt", "hello", 0644);
        // Method 0 stores the data as is. The payload written is longer than the five bytes the
        // entry states, and only those five are expected back.
        longStored.method = 0;
        longStored.usePayload = true;
        longStored.payload = "hello world, and more";
        QTest::newRow("stored entry cut to its size")
            << longStored << "s.txt" << QByteArray("hello");

        Entry sizeZero = ZipBuilder::file("z.txt", text);
        // A stated size of 0 on a deflated entry must not cut the output; the whole stream is
        // expected inflated.
        sizeZero.uncompressedSize = 0;
        QTest::newRow("deflated entry stating size 0") << sizeZero << "z.txt" << text;

        Entry bigStored = ZipBuilder::file("big.bin", noise);
        bigStored.method = 0;
        QTest::newRow("stored entry larger than the buffers") << bigStored << "big.bin" << noise;
        QTest::newRow("deflated entry larger than the buffers")
            << ZipBuilder::file("big.bin", noise + text) << "big.bin" << noise + text;

        // fileData matches the name as stored in the archive, not the path normalised for
        // unpacking, as the next row confirms.
        QTest::newRow("found by its stored name")
            << ZipBuilder::file("./bin/tool", "tool") << "./bin/tool" << QByteArray("tool");
        QTest::newRow("not found by its normalised path")
            << ZipBuilder::file("./bin/tool", "tool") << "bin/tool" << QByteArray();

        // From here on every row expects an empty array. The entries need version 4.5, are
        // encrypted (flag bit 0), use method 12, carry a wrong CRC, have a deflate stream cut to
        // 50 bytes or replaced by 0xff bytes, have stored data shorter than its size, have data
        // past the end of the file, or have a local header offset that points at no header.
        Entry zip64 = ZipBuilder::file("a.txt", "data");
        zip64.versionNeeded = 45;
        QTest::newRow("needs version 45") << zip64 << "a.txt" << QByteArray();
        Entry encrypted = ZipBuilder::file("a.txt", "data");
        encrypted.flags = 0x0001;
        QTest::newRow("encrypted") << encrypted << "a.txt" << QByteArray();
        Entry bzip2 = ZipBuilder::file("a.txt", "data");
        bzip2.method = 12;
        QTest::newRow("bzip2 method") << bzip2 << "a.txt" << QByteArray();
        Entry badCrc = ZipBuilder::file("a.txt", "data");
        badCrc.crc = 0x12345678;
        QTest::newRow("crc mismatch") << badCrc << "a.txt" << QByteArray();
        Entry truncated = ZipBuilder::file("a.txt", text);
        truncated.usePayload = true;
        truncated.payload = ZipBuilder::rawDeflate(text).left(50);
        QTest::newRow("deflate stream cut short") << truncated << "a.txt" << QByteArray();
        Entry garbage = ZipBuilder::file("a.txt", text);
        garbage.usePayload = true;
        garbage.payload = QByteArray(64, '\xff');
        QTest::newRow("not a deflate stream") << garbage << "a.txt" << QByteArray();
        Entry shortStored = ZipBuilder::file("a.txt", "hello");
        shortStored.method = 0;
        shortStored.compressedSize = 2;
        QTest::newRow("stored entry shorter than its size")
            << shortStored << "a.txt" << QByteArray();
        Entry beyond = ZipBuilder::file("a.txt", "hello");
        beyond.compressedSize = 1 << 20;
        QTest::newRow("data beyond the end") << beyond << "a.txt" << QByteArray();
        Entry badLocal = ZipBuilder::file("a.txt", "hello");
        badLocal.localHeaderOffset = 7;
        QTest::newRow("no local header at its offset") << badLocal << "a.txt" << QByteArray();
    }

    void givesEntryData()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, askFor);
        QFETCH(QByteArray, expected);

        ZipBuilder builder;
        // first.txt comes before the entry under test, so every row also checks that a bad entry
        // does not disturb reading a good one, and that an unknown name gives an empty array.
        builder.add(ZipBuilder::file("first.txt", "first")).add(entry);
        ZipReader reader(archiveFrom(builder));
        QCOMPARE(reader.fileData(askFor), expected);
        QCOMPARE(reader.fileData(QStringLiteral("first.txt")), QByteArray("first"));
        QVERIFY(reader.fileData(QStringLiteral("missing.txt")).isEmpty());
    }

    void unpacksEntryData()
    {
        // Every kind of entry data reaches its file: stored and deflated, empty, larger than any
        // buffer, and with names that differ from their paths.
        const QByteArray noise = pseudoRandom(5 << 20, 7);
        // This is 13-byte lines repeated 200000 times, 2,600,000 bytes of highly repetitive text.
        const QByteArray text = QByteArray("line of text\n").repeated(200000);
        Entry stored = ZipBuilder::file("big/stored.bin", noise);
        stored.method = 0;
        Entry sizeZero = ZipBuilder::file("sizezero.txt", text);
        sizeZero.uncompressedSize = 0;
        Entry utf8 = ZipBuilder::file("gr\xc3\xb6\xc3\x9f"
                                      "e.txt",
                                      "utf8");
        utf8.flags = 0x0800;
        ZipBuilder builder;
        // One archive mixes stored and deflated data, an empty file, a deflated entry stating size
        // 0, and names that lose a leading ./ or /, use a backslash, or are flagged UTF-8.
        builder.add(stored)
            .add(ZipBuilder::file("big/text.txt", text))
            .add(ZipBuilder::file("empty.txt", ""))
            .add(sizeZero)
            .add(ZipBuilder::file("./dot/x.txt", "dot"))
            .add(ZipBuilder::file("/slash/x.txt", "slash"))
            .add(ZipBuilder::file("back\\x.txt", "back"))
            .add(utf8);
        const QString out = m_dir->filePath(QStringLiteral("out"));
        QVERIFY(ZipUtils::unzip(archiveFrom(builder), out));
        QCOMPARE(readAll(out + QStringLiteral("/big/stored.bin")), noise);
        QCOMPARE(readAll(out + QStringLiteral("/big/text.txt")), text);
        QCOMPARE(QFileInfo(out + QStringLiteral("/empty.txt")).size(), qint64(0));
        QCOMPARE(readAll(out + QStringLiteral("/sizezero.txt")), text);
        QCOMPARE(readAll(out + QStringLiteral("/dot/x.txt")), QByteArray("dot"));
        QCOMPARE(readAll(out + QStringLiteral("/slash/x.txt")), QByteArray("slash"));
        QCOMPARE(readAll(out + QStringLiteral("/back/x.txt")), QByteArray("back"));
        QCOMPARE(readAll(out
                         + QString::fromUtf8("/gr\xc3\xb6\xc3\x9f"
                                             "e.txt")),
                 QByteArray("utf8"));
    }

    void unpacksDataEndingAtBufferEdges_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("level");

        // Inflating stops whenever the output buffer fills, possibly in the middle of a match
        // whose last bytes are still pending; the data must come out whole wherever it ends.
        QList<qint64> edges { ZipBuffers::InputSize, ZipBuffers::OutputSize, 64 * 1024 };
        // When buffer sizes coincide with each other or with 64 KiB, sort and unique keep each
        // edge once, so no two rows get the same name.
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        const struct
        {
            const char *name;
            int method;
            int level;
        } encodings[] = { { "stored", 0, 0 },
                          { "deflated at level 1", 8, 1 },
                          { "deflated at level 9", 8, 9 } };
        // Each size is edge * multiple + past. For example, 65536 * 2 + 257 = 131329 bytes, and
        // past 0 ends exactly on the edge. Every edge gives 2 * 4 * 2 * 3 = 48 rows.
        for (const qint64 edge : qAsConst(edges)) {
            for (const int multiple : { 1, 2 }) {
                for (const int past : { 0, 1, 10, 257 }) {
                    for (const char *content : { "zeros", "text" }) {
                        for (const auto &encoding : encodings) {
                            // Names such as "zeros stored, 1 x 64 KiB + 0" carry every loop value,
                            // which keeps each row name unique.
                            const QByteArray name
                                = QStringLiteral("%1 %2, %3 x %4 KiB + %5")
                                      .arg(QLatin1String(content), QLatin1String(encoding.name))
                                      .arg(multiple)
                                      .arg(edge / 1024)
                                      .arg(past)
                                      .toLatin1();
                            QTest::newRow(name.constData())
                                << QString::fromLatin1(content) << edge * multiple + past
                                << encoding.method << encoding.level;
                        }
                    }
                }
            }
        }
    }

    void unpacksDataEndingAtBufferEdges()
    {
        QFETCH(QString, content);
        QFETCH(qint64, size);
        QFETCH(int, method);
        QFETCH(int, level);

        const QByteArray data
            = content == QLatin1String("zeros") ? QByteArray(int(size), '\0') : textOfSize(size);
        Entry entry = ZipBuilder::file("edge.bin", data);
        entry.method = quint16(method);
        entry.level = level;
        ZipBuilder builder;
        builder.add(entry);
        ZipReader reader(archiveFrom(builder));

        // Both ways out are checked, fileData into memory and extractAll onto disk. differenceOf
        // turns a mismatch into a readable message instead of dumping megabytes.
        const QString viaFileData = differenceOf(reader.fileData(QStringLiteral("edge.bin")), data);
        QVERIFY2(viaFileData.isEmpty(), qPrintable(viaFileData));
        const QString out = m_dir->filePath(QStringLiteral("out"));
        QVERIFY(reader.extractAll(out));
        const QString viaFile = differenceOf(readAll(out + QStringLiteral("/edge.bin")), data);
        QVERIFY2(viaFile.isEmpty(), qPrintable(viaFile));
    }

    void refusesUnsupportedEntries_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<bool>("leavesNothing");

        // Each row is an entry that unzip must refuse without creating anything at bad.txt, placed
        // between two good entries.
        Entry encrypted = ZipBuilder::file("bad.txt", "data");
        encrypted.flags = 0x0001;
        QTest::newRow("encrypted") << encrypted << true;
        Entry bzip2 = ZipBuilder::file("bad.txt", "data");
        bzip2.method = 12;
        QTest::newRow("other method") << bzip2 << true;
        Entry zip64 = ZipBuilder::file("bad.txt", "data");
        zip64.versionNeeded = 45;
        QTest::newRow("version above 2.0") << zip64 << true;
        Entry host = ZipBuilder::file("bad.txt", "data");
        host.host = 1;
        QTest::newRow("unsupported host") << host << true;
        // A FIFO type has no kind, so it cannot be unpacked either.
        Entry fifo = ZipBuilder::file("bad.txt", "");
        fifo.externalAttributes = 010644u << 16;
        QTest::newRow("fifo") << fifo << true;
        Entry badCrc = ZipBuilder::file("bad.txt", QByteArray("data").repeated(1000));
        // A wrong CRC can only be detected once all data is out, yet no bad.txt may remain, so the
        // written data must not be left behind.
        badCrc.crc = 1;
        QTest::newRow("crc mismatch") << badCrc << true;
        Entry truncated = ZipBuilder::file("bad.txt", QByteArray("data").repeated(1000));
        truncated.usePayload = true;
        truncated.payload = ZipBuilder::rawDeflate(truncated.data).left(10);
        QTest::newRow("deflate stream cut short") << truncated << true;
        // Links are refused when encrypted, when their target is empty, and when their target is
        // 5000 bytes long.
        Entry encryptedLink = ZipBuilder::symlink("bad.txt", "keep.txt");
        encryptedLink.flags = 0x0001;
        QTest::newRow("encrypted link") << encryptedLink << true;
        QTest::newRow("link without target") << ZipBuilder::symlink("bad.txt", "") << true;
        QTest::newRow("link target longer than a path")
            << ZipBuilder::symlink("bad.txt", QByteArray(5000, 'a')) << true;
    }

    void refusesUnsupportedEntries()
    {
        QFETCH(Entry, entry);
        ZipBuilder builder;
        builder.add(ZipBuilder::file("keep.txt", "keep"))
            .add(entry)
            .add(ZipBuilder::file("after/keep.txt", "after"));
        const QString out = m_dir->filePath(QStringLiteral("out"));
        int calls = 0;
        // The callback is counted for all three entries, the refused middle one included, and the
        // entries before and after it are still unpacked.
        QVERIFY(!ZipUtils::unzip(archiveFrom(builder), out,
                                 [&](const QString &, int, int) { ++calls; }));
        QCOMPARE(calls, 3);
        QCOMPARE(readAll(out + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QCOMPARE(readAll(out + QStringLiteral("/after/keep.txt")), QByteArray("after"));
        // lstat rather than stat is used, so even a dangling link named bad.txt would count as
        // left behind.
        struct stat info;
        QVERIFY(::lstat(QFile::encodeName(out + QStringLiteral("/bad.txt")).constData(), &info)
                != 0);
    }

    void confinesEntries_data()
    {
        // Each row lists hostile entries, items to create in the destination first, and the
        // expected listing below it without modes.
        QTest::addColumn<EntryList>("entries");
        QTest::addColumn<QStringList>("existing"); // "name -> target" made before, @OUT@ = outside
        QTest::addColumn<QStringList>("tree");

        const auto file = [](const char *name) { return ZipBuilder::file(name, "x"); };
        const auto link = [](const char *name, const char *target) {
            return ZipBuilder::symlink(name, target);
        };
        // This suffix is the hash prefix treeOf prints for a file holding the single byte "x", the
        // content every file() entry here carries.
        const QString x = QStringLiteral(" 11f6ad8ec52a");

        // A path that climbs out is dropped while the rest of the archive goes on. A dot-dot that
        // stays inside is resolved, giving b.txt.
        QTest::newRow("dot-dot climbing out")
            << EntryList { file("a/../../evil.txt"), file("ok.txt") } << QStringList()
            << QStringList { "ok.txt" + x };
        QTest::newRow("dot-dot staying inside")
            << EntryList { file("a/../b.txt") } << QStringList() << QStringList { "b.txt" + x };
        // Backslashes become separators and the climbing parts are dropped, leaving evil.txt at
        // the top of the destination.
        QTest::newRow("backslash climbing made relative")
            << EntryList { file("..\\..\\evil.txt") } << QStringList()
            << QStringList { "evil.txt" + x };
        // A link whose target is absolute or resolves above the destination is not created.
        QTest::newRow("absolute link target") << EntryList { link("etc", "/etc"), file("ok.txt") }
                                              << QStringList() << QStringList { "ok.txt" + x };
        QTest::newRow("relative link climbing out")
            << EntryList { file("a/keep.txt"), link("a/out", "../../outside") } << QStringList()
            << QStringList { "a/", "a/keep.txt" + x };
        // The refused link up is not made, so the later entry lands in a real folder named up
        // instead of above the destination.
        QTest::newRow("link to the parent, then entries through it")
            << EntryList { link("up", ".."), file("up/evil.txt") } << QStringList()
            << QStringList { "up/", "up/evil.txt" + x };
        // Targets that stay inside are kept verbatim, including lib/../lib, which leaves lib and
        // comes back.
        QTest::newRow("link inside is made")
            << EntryList { file("lib/libfoo.so.1"), link("lib/libfoo.so", "libfoo.so.1"),
                           link("docs", "lib/../lib") }
            << QStringList()
            << QStringList { "docs -> lib/../lib", "lib/", "lib/libfoo.so -> libfoo.so.1",
                             "lib/libfoo.so.1" + x };
        // a leads to sub, so a/esc would be sub/esc pointing two levels up, outside the
        // destination. A link is judged by where it really resolves, not only by its own name.
        QTest::newRow("link held by a link climbing out")
            << EntryList { ZipBuilder::folder("sub/"), link("a", "sub"), link("a/esc", "../..") }
            << QStringList() << QStringList { "a -> sub", "sub/" };
        // b is dangling when it is made. Once x -> . exists, x/.. resolves to the parent of the
        // destination, so b must go even though it passed at first.
        QTest::newRow("dangling link made to climb by a later link")
            << EntryList { link("b", "x/.."), link("x", ".") } << QStringList()
            << QStringList { "x -> ." };
        // Of two links pointing at each other only p is expected to remain, so the loop is never
        // completed.
        QTest::newRow("link loop") << EntryList { link("p", "q"), link("q", "p"), file("ok.txt") }
                                   << QStringList() << QStringList { "ok.txt" + x, "p -> q" };
        // Every link below the destination that leads outside goes, not only those just made.
        QTest::newRow("existing link to outside on a file's path")
            << EntryList { file("lib/evil.txt"), file("ok.txt") } << QStringList { "lib -> @OUT@" }
            << QStringList { "ok.txt" + x };
        // A folder entry below an outside link removes that link and creates nothing.
        QTest::newRow("existing link to outside on a folder's path")
            << EntryList { ZipBuilder::folder("lib/sub/") } << QStringList { "lib -> @OUT@" }
            << QStringList();
        // An existing link at the entry's own place is replaced by the file. The outside
        // victim.txt it pointed at must keep its content, which the comparison of everything
        // outside the destination checks.
        QTest::newRow("existing link at a file's place is replaced")
            << EntryList { file("victim.txt") } << QStringList { "victim.txt -> @OUT@/victim.txt" }
            << QStringList { "victim.txt" + x };
        // An outside link at a link entry's place is replaced by the new link.
        QTest::newRow("existing link at a link's place is replaced")
            << EntryList { file("t.txt"), link("l", "t.txt") } << QStringList { "l -> @OUT@" }
            << QStringList { "l -> t.txt", "t.txt" + x };
        // A link that stays inside is followed: the file lands in real/ and the link stays as it
        // was.
        QTest::newRow("existing link inside is followed")
            << EntryList { file("lib/new.txt") } << QStringList { "real/", "lib -> real" }
            << QStringList { "lib -> real", "real/", "real/new.txt" + x };
        // Paths that normalise to nothing, ./ and /, are skipped without creating anything.
        QTest::newRow("entry with an empty path")
            << EntryList { ZipBuilder::folder("./"), file("/"), file("ok.txt") } << QStringList()
            << QStringList { "ok.txt" + x };
    }

    void confinesEntries()
    {
        QFETCH(EntryList, entries);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, tree);

        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        const QString out = m_dir->filePath(QStringLiteral("dest/out"));
        QVERIFY(QDir().mkpath(outside) && QDir().mkpath(out));
        QFile victim(outside + QStringLiteral("/victim.txt"));
        QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("victim") == 6);
        victim.close();
        for (const QString &item : qAsConst(existing)) {
            const QStringList parts = item.split(QStringLiteral(" -> "));
            if (parts.size() == 1) {
                QVERIFY(QDir(out).mkpath(parts.first()));
                continue;
            }
            QString target = parts.at(1);
            target.replace(QStringLiteral("@OUT@"), outside);
            // QFile::link takes the target first and the link path second. The target is written
            // as given, so a relative target resolves from the link's folder.
            QVERIFY(QFile::link(target, out + QLatin1Char('/') + parts.first()));
        }
        // The listing is taken with modes before unpacking, so any change of content or mode
        // outside the destination shows in the final comparison.
        const QStringList before = treeOf(m_dir->path());

        ZipBuilder builder;
        for (const Entry &entry : qAsConst(entries))
            builder.add(entry);
        // The archive sits in dest/, next to out, so the outside comparison must exclude it by
        // name.
        const QString archive = archiveFrom(builder, QStringLiteral("dest/hostile.zip"));
        // The result is not checked because some rows hold entries that must be refused; only the
        // resulting trees matter.
        ZipUtils::unzip(archive, out);

        QStringList actual = treeOf(out, false);
        // Links pointing outside print the absolute outside path, which is written back as @OUT@
        // to match the rows.
        actual.replaceInStrings(outside, QStringLiteral("@OUT@"));
        QCOMPARE(actual, tree);
        // Nothing appeared or changed anywhere but below the destination.
        const auto outsideOf = [&](QStringList lines) {
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [](const QString &line) {
                                           return line.startsWith(QLatin1String("dest/out/"))
                                               || line.startsWith(QLatin1String("dest/hostile"));
                                       }),
                        lines.end());
            return lines;
        };
        QCOMPARE(outsideOf(treeOf(m_dir->path())), outsideOf(before));
    }

    void checksLinksLeftByAnEarlierUnpack_data()
    {
        // A first archive leaves links that a second unpack into the same destination can
        // redirect. Every row expects both unpacks to succeed and gives the listing after the
        // second one.
        QTest::addColumn<EntryList>("first");
        QTest::addColumn<EntryList>("second");
        QTest::addColumn<QStringList>("tree");

        const auto link = [](const char *name, const char *target) {
            return ZipBuilder::symlink(name, target);
        };
        QTest::newRow("dangling link made to climb by a later unpack")
            << EntryList { link("b", "x/..") } << EntryList { link("x", ".") }
            << QStringList { "x -> ." };
        // This is the same case in a subfolder: sub/b reaches ../x/.., which climbs out once x
        // becomes a link to the destination itself.
        QTest::newRow("dangling link in a folder made to climb by a later unpack")
            << EntryList { ZipBuilder::folder("sub/"), link("sub/b", "../x/..") }
            << EntryList { link("x", ".") } << QStringList { "sub/", "x -> ." };
        // b -> x/y becomes ./y once x is made, which is still inside, so b stays.
        QTest::newRow("earlier link that stays inside is kept")
            << EntryList { link("b", "x/y") } << EntryList { link("x", ".") }
            << QStringList { "b -> x/y", "x -> ." };
    }

    void checksLinksLeftByAnEarlierUnpack()
    {
        QFETCH(EntryList, first);
        QFETCH(EntryList, second);
        QFETCH(QStringList, tree);

        const QString out = m_dir->filePath(QStringLiteral("dest/out"));
        const auto unpack = [&](const EntryList &entries, const QString &name) {
            ZipBuilder builder;
            for (const Entry &entry : entries)
                builder.add(entry);
            return ZipUtils::unzip(archiveFrom(builder, name), out);
        };
        QVERIFY(unpack(first, QStringLiteral("first.zip")));
        QVERIFY(unpack(second, QStringLiteral("second.zip")));
        QCOMPARE(treeOf(out, false), tree);
    }

    void appliesUmaskToPermissions_data()
    {
        QTest::addColumn<int>("umask");
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 077") << 077;
        QTest::newRow("umask 002") << 002;
    }

    void appliesUmaskToPermissions()
    {
        QFETCH(int, umask);
        ZipBuilder builder;
        builder.add(ZipBuilder::file("setuid", "x", 04777))
            .add(ZipBuilder::folder("sticky/", 01777))
            .add(ZipBuilder::file("sticky/open.txt", "x", 0666))
            .add(ZipBuilder::folder("ro/", 0555))
            .add(ZipBuilder::file("ro/inner/file.txt", "x", 0444))
            .add(ZipBuilder::dosEntry("dos.txt", "x", 0x20))
            .add(ZipBuilder::file("implicit/deep/file.txt", "x", 0640))
            .add(ZipBuilder::symlink("ro/link", "inner/file.txt"));
        const QString archive = archiveFrom(builder);
        const QString out = m_dir->filePath(QStringLiteral("out"));
        {
            // Only permission bits are passed to umask. The scope closes before the checks, so the
            // test's own later files are not affected.
            UmaskScope scope(mode_t(umask & 0777));
            QVERIFY(ZipUtils::unzip(archive, out));
        }
        // Each expected mode is reduced by the umask: with 022, 0666 becomes 0644 and 0777 becomes
        // 0755.
        const auto expect = [&](const char *path, int mode) {
            QCOMPARE(QString::number(modeOf(out + QLatin1Char('/') + QLatin1String(path)), 8),
                     QString::number(mode & ~umask, 8));
        };
        // Setuid and sticky bits are dropped, leaving 0777 for both before the umask.
        expect("setuid", 0777);
        expect("sticky", 0777);
        expect("sticky/open.txt", 0666);
        // ro is 0555, yet ro/inner and its file are still expected inside it. Folders made only
        // because a file path passes through them get 0777 less the umask.
        expect("ro", 0555);
        expect("ro/inner", 0777);
        expect("ro/inner/file.txt", 0444);
        // A DOS entry with only the archive attribute gets 0666.
        expect("dos.txt", 0666);
        expect("implicit", 0777);
        expect("implicit/deep", 0777);
        expect("implicit/deep/file.txt", 0640);
        // symLinkTarget resolves the relative target against the link's folder, so it must end at
        // the file inside ro/inner.
        QCOMPARE(QFile::symLinkTarget(out + QStringLiteral("/ro/link")),
                 out + QStringLiteral("/ro/inner/file.txt"));
    }

    void reportsProgressAsEntriesUnpack()
    {
        // This is 9-byte lines repeated 300000 times, 2,700,000 bytes, so the third report would
        // come well before big.txt is complete if reports ran ahead of the work.
        const QByteArray big = QByteArray("progress\n").repeated(300000);
        ZipBuilder builder;
        builder.add(ZipBuilder::folder("dir/"))
            .add(ZipBuilder::file("dir/big.txt", big))
            .add(ZipBuilder::symlink("link", "dir/big.txt"))
            .add(ZipBuilder::file("last.txt", "last"));
        const QString out = m_dir->filePath(QStringLiteral("out"));
        QStringList calls;
        qint64 bigSizeAtLast = -1;
        // The callback gets the entry path, an index counting from 1, and the total number of
        // entries, folders and links included.
        const bool ok = ZipUtils::unzip(
            archiveFrom(builder), out, [&](const QString &path, int index, int total) {
                calls << QStringLiteral("%1 %2/%3").arg(path).arg(index).arg(total);
                if (index == 4)
                    bigSizeAtLast = QFileInfo(out + QStringLiteral("/dir/big.txt")).size();
            });
        QVERIFY(ok);
        QCOMPARE(calls, (QStringList { "dir 1/4", "dir/big.txt 2/4", "link 3/4", "last.txt 4/4" }));
        // The bar follows the real work: an entry is reported once the ones before it are done.
        QCOMPARE(bigSizeAtLast, qint64(big.size()));
    }

    void unpacksAgainOverAnEarlierResult()
    {
        ZipBuilder builder;
        // Unpacking the same archive twice must give an identical listing with modes, even though
        // ro/ is read-only after the first run and its file has to be rewritten.
        builder.add(ZipBuilder::folder("ro/", 0555))
            .add(ZipBuilder::file("ro/file.txt", "old", 0444))
            .add(ZipBuilder::file("bin/tool", "tool", 0755))
            .add(ZipBuilder::symlink("bin/alias", "tool"))
            .add(ZipBuilder::symlink("docs", "ro"));
        const QString archive = archiveFrom(builder);
        const QString out = m_dir->filePath(QStringLiteral("out"));
        QVERIFY(ZipUtils::unzip(archive, out));
        const QStringList first = treeOf(out);
        QVERIFY(ZipUtils::unzip(archive, out));
        QCOMPARE(treeOf(out), first);
        // ro keeps the read-only owner bits 0500 after the second run, so no write access used to
        // replace ro/file.txt stays behind.
        QCOMPARE(modeOf(out + QStringLiteral("/ro")) & 0700, 0500);
    }

    void unpacksAgainOverWhatIsThere_data()
    {
        // Each row lists what exists before unpacking, the entries, and the listing afterwards.
        // Lines ending in old are files the test wrote with the content old; lines ending in x
        // come from the archive.
        QTest::addColumn<QStringList>("existing"); // "name", "name/" or "name -> target"
        QTest::addColumn<EntryList>("entries");
        QTest::addColumn<QStringList>("tree");

        const auto file = [](const char *name) { return ZipBuilder::file(name, "x"); };
        const QString x = QStringLiteral(" 11f6ad8ec52a");
        const QString old = QStringLiteral(" ") + sha1Prefix("old");

        QTest::newRow("files the archive does not hold stay")
            << QStringList { "a.txt", "keep.txt", "sub/keep.txt" }
            << EntryList { file("a.txt"), file("sub/new.txt") }
            << QStringList { "a.txt" + x, "keep.txt" + old, "sub/", "sub/keep.txt" + old,
                             "sub/new.txt" + x };
        // Temporary names take the form of a dot, the name, .installer-tmp- and six characters.
        // Those in folders the unpacking writes into are expected gone.
        QTest::newRow("temporary files a killed unpacking left in its folders go")
            << QStringList { "a.txt", ".a.txt.installer-tmp-Ab12Cd", "sub/.b.installer-tmp-x1Y2z3" }
            << EntryList { file("a.txt"), file("sub/b") }
            << QStringList { "a.txt" + x, "sub/", "sub/b" + x };
        // A left-over temporary link is itself removed, never followed; victim.txt outside is
        // checked unchanged at the end.
        QTest::newRow("temporary link a killed unpacking left goes, unfollowed")
            << QStringList { "a.txt", ".l.installer-tmp-Ab12Cd -> a.txt",
                             ".m.installer-tmp-Ab12Cd -> @OUT@/victim.txt" }
            << EntryList { file("a.txt") } << QStringList { "a.txt" + x };
        // lib/ is only passed through on the way to lib/sub/c, yet its temporary file goes too.
        QTest::newRow("temporary file in a folder only passed through goes")
            << QStringList { "a.txt", "lib/.c.installer-tmp-Ab12Cd" }
            << EntryList { file("lib/sub/c") }
            << QStringList { "a.txt" + old, "lib/", "lib/sub/", "lib/sub/c" + x };
        // Names that only resemble the pattern stay. These are a five-character suffix, .notes, a
        // folder with a temporary-looking name, and a temporary file in other/, which no entry
        // enters.
        QTest::newRow("look-alikes and folders the unpacking does not enter stay")
            << QStringList { "a.txt", ".notes", ".a.installer-tmp-short",
                             ".d.installer-tmp-Ab12Cd/", "other/.c.installer-tmp-Ab12Cd" }
            << EntryList { file("a.txt") }
            << QStringList { ".a.installer-tmp-short" + old,
                             ".d.installer-tmp-Ab12Cd/",
                             ".notes" + old,
                             "a.txt" + x,
                             "other/",
                             "other/.c.installer-tmp-Ab12Cd" + old };
        // The link l is expected to point at b.txt afterwards, and the read-only ro/r.txt is
        // overwritten inside the read-only ro folder.
        QTest::newRow("link and read-only file replaced")
            << QStringList { "a.txt", "l -> a.txt", "ro/", "ro/r.txt" }
            << EntryList { file("b.txt"), ZipBuilder::symlink("l", "b.txt"),
                           ZipBuilder::file("ro/r.txt", "x", 0444) }
            << QStringList { "a.txt" + old, "b.txt" + x, "l -> b.txt", "ro/", "ro/r.txt" + x };
    }

    void unpacksAgainOverWhatIsThere()
    {
        QFETCH(QStringList, existing);
        QFETCH(EntryList, entries);
        QFETCH(QStringList, tree);

        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        const QString out = m_dir->filePath(QStringLiteral("dest/out"));
        QVERIFY(QDir().mkpath(outside) && QDir().mkpath(out));
        QVERIFY(TestFiles::writeFile(outside + QStringLiteral("/victim.txt"), "victim"));
        for (const QString &item : qAsConst(existing)) {
            const QStringList parts = item.split(QStringLiteral(" -> "));
            const QString path = out + QLatin1Char('/') + parts.first();
            // Items are links written as "name -> target", folders ending in a slash, or files
            // holding old with their parent folders made first.
            if (parts.size() == 2) {
                QString target = parts.at(1);
                QVERIFY(QFile::link(target.replace(QStringLiteral("@OUT@"), outside), path));
            } else if (path.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(path));
            } else {
                QVERIFY(QDir().mkpath(QFileInfo(path).path()));
                QVERIFY(TestFiles::writeFile(path, "old"));
            }
        }
        ::chmod(QFile::encodeName(out + QStringLiteral("/ro")).constData(), 0555);

        ZipBuilder builder;
        for (const Entry &entry : qAsConst(entries))
            builder.add(entry);
        QVERIFY(ZipUtils::unzip(archiveFrom(builder, QStringLiteral("dest/again.zip")), out));
        ::chmod(QFile::encodeName(out + QStringLiteral("/ro")).constData(), 0755);
        QCOMPARE(treeOf(out, false), tree);
        // victim.txt is checked unchanged to show that no temporary link was written through.
        QCOMPARE(readAll(outside + QStringLiteral("/victim.txt")), QByteArray("victim"));
    }

    void fullDiskFailsAndKeepsTheEarlierFile_data()
    {
        // An empty earlier value stands for an empty destination, so the first row checks that no
        // partial file appears.
        QTest::addColumn<QByteArray>("earlier"); // empty: an empty destination
        QTest::addColumn<int>("method");
        QTest::newRow("into an empty folder") << QByteArray() << 8;
        QTest::newRow("over an earlier file, deflated") << pseudoRandom(3000, 5) << 8;
        QTest::newRow("over an earlier file, stored") << pseudoRandom(3000, 5) << 0;
    }

    void fullDiskFailsAndKeepsTheEarlierFile()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(int, method);
        // A 1 MiB limit faces a 4 MiB entry, so writing big.bin must fail partway whether the
        // entry is deflated or stored.
        const qint64 limit = 1 << 20;
        Entry big = ZipBuilder::file("data/big.bin", pseudoRandom(4 << 20, 3));
        big.method = quint16(method);
        ZipBuilder builder;
        builder.add(ZipBuilder::file("first.txt", "1")).add(big);
        const QString archive = archiveFrom(builder);
        const QString out = m_dir->filePath(QStringLiteral("out"));
        if (!earlier.isEmpty()) {
            QVERIFY(QDir().mkpath(out + QStringLiteral("/data")));
            QVERIFY(TestFiles::writeFile(out + QStringLiteral("/data/big.bin"), earlier));
        }

        // A file-size limit stands in for a full disk: every write past it fails with EFBIG.
        bool unpacked;
        {
            // The limit object lives only for this block, and isActive must hold or the expected
            // failure would prove nothing.
            const FileSizeLimit fileSizeLimit(limit);
            QVERIFY(fileSizeLimit.isActive());
            unpacked = ZipUtils::unzip(archive, out);
        }

        QVERIFY(!unpacked);
        // With no earlier file, the failed one must not appear. Otherwise the earlier content must
        // be intact byte for byte.
        if (earlier.isEmpty())
            QVERIFY(!FsUtils::pathExists(out + QStringLiteral("/data/big.bin")));
        else
            QCOMPARE(readAll(out + QStringLiteral("/data/big.bin")), earlier);
        // No temporary file of the failed write may remain anywhere below the destination.
        QCOMPARE(treeOf(out, false).filter(QStringLiteral(".installer-tmp-")), QStringList());
    }

    void reportsWhatCannotBeWritten()
    {
        // A folder stands where a file must go: that entry is not unpacked and the result says so.
        ZipBuilder builder;
        builder.add(ZipBuilder::file("first.txt", "1")).add(ZipBuilder::file("taken", "2"));
        const QString out = m_dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out + QStringLiteral("/taken")));
        // Unzip reports the failure, and the folder standing in the way stays a folder.
        QVERIFY(!ZipUtils::unzip(archiveFrom(builder), out));
        QVERIFY(QFileInfo(out + QStringLiteral("/taken")).isDir());

        // A file stands where a folder must go.
        ZipBuilder nested;
        // This reuses out, where the run above unpacked first.txt as a file, so a path through it
        // cannot become a folder.
        nested.add(ZipBuilder::file("first.txt/inner.txt", "x"));
        QVERIFY(!ZipUtils::unzip(archiveFrom(nested, QStringLiteral("b.zip")), out));
    }

    void unpacksLikeUnzip_data()
    {
        QTest::addColumn<QString>("archive");
        // Each row is an archive from the test data folder, unpacked by both the unzip tool and
        // this reader.
        QTest::newRow("info-zip with links") << QStringLiteral("infozip-links.zip");
        QTest::newRow("info-zip without folder entries") << QStringLiteral("infozip-nodirs.zip");
        QTest::newRow("info-zip -9 of data ending just past 1 MiB")
            << QStringLiteral("infozip-zeros-past-1mib.zip");
        QTest::newRow("python zipfile writestr") << QStringLiteral("python-writestr.zip");
    }

    void unpacksLikeUnzip()
    {
        QFETCH(QString, archive);
        // INSTALLER_TESTS_DATA_DIR is a string literal, joined with the slash at compile time.
        const QString path = QStringLiteral(INSTALLER_TESTS_DATA_DIR "/") + archive;
        const QString theirs = m_dir->filePath(QStringLiteral("unzip"));
        const QString ours = m_dir->filePath(QStringLiteral("ours"));
        const mode_t mask = 022;
        // The scope lasts for the rest of the function, so the unzip tool and this reader both run
        // under 022.
        UmaskScope scope(mask);
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"),
                    { QStringLiteral("-q"), path, QStringLiteral("-d"), theirs });
        // A timeout of 30 seconds or a failed start skips the test instead of failing it.
        if (!unzip.waitForFinished(30000) || unzip.error() == QProcess::FailedToStart)
            QSKIP("unzip is not available");
        QCOMPARE(unzip.exitCode(), 0);
        QVERIFY(ZipUtils::unzip(path, ours));

        // unzip restores the stored permissions as they are; this reader takes the umask off.
        QStringList expected = treeOf(theirs, false);
        QStringList actual = treeOf(ours, false);
        QCOMPARE(actual, expected);
        // Each line's path is the text before its first space, with a folder's trailing slash
        // removed. Links are skipped because only file and folder modes are compared.
        for (const QString &line : qAsConst(expected)) {
            const QString relative = line.section(QLatin1Char(' '), 0, 0)
                                         .remove(QRegularExpression(QStringLiteral("/$")));
            if (QFileInfo(theirs + QLatin1Char('/') + relative).isSymLink())
                continue;
            const int theirMode = modeOf(theirs + QLatin1Char('/') + relative);
            // Ours must equal theirs less the umask; for example, a stored 0775 that unzip
            // restores as is must come out as 0755 here.
            QCOMPARE(QString::number(modeOf(ours + QLatin1Char('/') + relative), 8),
                     QString::number(theirMode & ~int(mask), 8));
        }
        // Guards against both sides extracting nothing and passing the comparisons vacuously.
        QVERIFY(!expected.isEmpty());
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestZipReader)
#include "tst_zipreader.moc"
