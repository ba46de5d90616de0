/*
 * Tests general helpers in Utils against one temporary folder shared by all tests. The helpers
 * cover beta detection from an executable path, choosing the command-line argument to forward,
 * streamed checksum checks and reading a JSON object from a file. initTestCase must run first: it
 * writes a script standing for the program and a symbolic link to it under another name. The
 * argument rows rely on both to check that a start through the link, or a second argument naming
 * the program, is recognized. Checksum and JSON rows remove the previous row's file, and a null
 * content means no file is created at all.
 */
#include "support/testfiles.h"
#include "support/testisolation.h"
#include "utils/utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

namespace {

using TestFiles::writeFile;

} // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    // m_dir is a member, so the script and link exist for every test function in this class.
    void initTestCase()
    {
        QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
        m_program = m_dir.filePath(QStringLiteral("marrowgleam-installer"));
        m_link = m_dir.filePath(QStringLiteral("Setup Marrowgleam.run"));
        QVERIFY(writeFile(m_program, "#!/bin/sh\n"));
        QVERIFY(QFile::link(m_program, m_link));
    }

    // Only the file name counts, not the folder. "beta" must follow at least one '-', '_' or '.',
    // in any letter case, and may be followed by more text; a name starting with it is not beta.
    void applicationNameIsBeta_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("beta");

        QTest::newRow("dash") << "/opt/dl/installer-beta.run" << true;
        QTest::newRow("underscore, upper case, trailing digit")
            << "/opt/dl/installer_BETA2" << true;
        QTest::newRow("point at the end") << "/opt/dl/installer.beta" << true;
        QTest::newRow("longer word") << "/opt/dl/setup-betamax" << true;
        QTest::newRow("several separators") << "/opt/dl/setup-_.Beta" << true;
        QTest::newRow("no separator") << "/opt/dl/installerbeta" << false;
        QTest::newRow("beta at the start") << "/opt/dl/beta-installer" << false;
        QTest::newRow("only the folder is beta") << "/opt/app-beta/installer" << false;
        QTest::newRow("plain name") << "/opt/dl/marrowgleam-installer" << false;
    }

    void applicationNameIsBeta()
    {
        QFETCH(QString, path);
        QFETCH(bool, beta);
        QCOMPARE(Utils::applicationNameIsBeta(path), beta);
    }

    // The rows show the second argument being forwarded with its quotes removed, unless it names
    // the program. The file name comparison is case-sensitive, and a third argument is never
    // taken.
    void extractFileNameFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("forwarded");

        const QString program = m_program;
        const QString link = m_link;
        QTest::newRow("program alone") << QStringList { program } << QString();
        QTest::newRow("mode word") << QStringList { program, "update" } << "update";
        QTest::newRow("quoted path loses its quotes")
            << QStringList { program, "\"/home/u/My File.zip\"" } << "/home/u/My File.zip";
        QTest::newRow("second argument naming the program is skipped")
            << QStringList { program, "/elsewhere/marrowgleam-installer", "third" } << QString();
        QTest::newRow("quoted program path is skipped")
            << QStringList { "\"" + program + "\"", "force" } << "force";
        QTest::newRow("third argument is never taken")
            << QStringList { program, "\"marrowgleam-installer\"", "third" } << QString();
        QTest::newRow("started through a link, alone") << QStringList { link } << QString();
        QTest::newRow("started through a link with an argument")
            << QStringList { link, "uninstall" } << "uninstall";
        // The relative path resolves only because extractFileNameFromArguments runs with m_dir as
        // the current folder.
        QTest::newRow("relative start through a link")
            << QStringList { "./Setup Marrowgleam.run" } << QString();
        QTest::newRow("name case counts")
            << QStringList { program, "/x/MARROWGLEAM-INSTALLER" } << "/x/MARROWGLEAM-INSTALLER";
        QTest::newRow("no arguments at all") << QStringList() << QString();
    }

    void extractFileNameFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, forwarded);

        // The current folder is restored before QCOMPARE, so a failing row does not leave later
        // tests in m_dir.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        const QString result = Utils::extractFileNameFromArguments(m_program, arguments);
        QDir::setCurrent(previous);
        QCOMPARE(result, forwarded);
    }

    // The expected digest is raw bytes, so hex text of the right digest never matches.
    void verifyChecksum_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<bool>("matches");

        const int sha512 = QCryptographicHash::Sha512;
        const QByteArray archive("PK\x03\x04 archive bytes");
        const QByteArray digest = QCryptographicHash::hash(archive, QCryptographicHash::Sha512);
        QByteArray wrong = digest;
        // A SHA-512 digest is 64 bytes, so this flips the lowest bit of the last byte.
        wrong[63] = static_cast<char>(wrong.at(63) ^ 1);
        // Crosses the internal chunk size several times and ends mid-chunk.
        QByteArray large(1024 * 1024 + 17, '\0');
        for (int i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>(i * 31 + i / 977);

        QTest::newRow("matching digest") << archive << digest << sha512 << true;
        QTest::newRow("one bit off") << archive << wrong << sha512 << false;
        QTest::newRow("digest of a shorter length")
            << archive << digest.left(32) << sha512 << false;
        QTest::newRow("digest as hex text is not raw bytes")
            << archive << digest.toHex() << sha512 << false;
        // The empty file and the missing file compare against the same digest of no data, yet only
        // the existing file matches.
        QTest::newRow("empty file compares the digest of no data")
            << QByteArray("") << QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha512)
            << sha512 << true;
        // An empty expected digest never matches.
        QTest::newRow("empty expected digest") << archive << QByteArray() << sha512 << false;
        QTest::newRow("missing file")
            << QByteArray() << QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha512)
            << sha512 << false;
        QTest::newRow("file larger than one read")
            << large << QCryptographicHash::hash(large, QCryptographicHash::Sha512) << sha512
            << true;
        // A digest of only the first 256 KiB must fail, so the whole file has to be read.
        QTest::newRow("large file with the digest of its first part")
            << large << QCryptographicHash::hash(large.left(256 * 1024), QCryptographicHash::Sha512)
            << sha512 << false;
        QTest::newRow("other algorithm")
            << archive << QCryptographicHash::hash(archive, QCryptographicHash::Sha256)
            << static_cast<int>(QCryptographicHash::Sha256) << true;
    }

    void verifyChecksum()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        QFETCH(int, algorithm);
        QFETCH(bool, matches);

        const QString path = m_dir.filePath(QStringLiteral("checked.zip"));
        QFile::remove(path);
        if (!content.isNull())
            QVERIFY(writeFile(path, content));
        QCOMPARE(Utils::verifyChecksum(path, expected,
                                       static_cast<QCryptographicHash::Algorithm>(algorithm)),
                 matches);
    }

    // Archives reach a gigabyte: hashing must not pull the file into memory.
    void verifyChecksumMemoryStaysBounded()
    {
        // 128 MiB of zeros from a resized file. The reference digest adds 1 MiB of zeros 128
        // times, giving the same bytes without a buffer of the full size.
        const qint64 size = 128 * 1024 * 1024;
        const QString path = m_dir.filePath(QStringLiteral("sparse.zip"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size)); // sparse: costs no disk space
        file.close();

        QCryptographicHash reference(QCryptographicHash::Sha512);
        const QByteArray zeros(1024 * 1024, '\0');
        for (qint64 done = 0; done < size; done += zeros.size())
            reference.addData(zeros);

        rusage before;
        QCOMPARE(getrusage(RUSAGE_SELF, &before), 0);
        QVERIFY(Utils::verifyChecksum(path, reference.result(), QCryptographicHash::Sha512));
        rusage after;
        QCOMPARE(getrusage(RUSAGE_SELF, &after), 0);
        QFile::remove(path);

        // On Linux ru_maxrss is the peak resident size in KiB. Allowing 32 MiB of growth stays
        // well below the 128 MiB file, so reading it whole would fail.
        const long grownKiB = after.ru_maxrss - before.ru_maxrss;
        QVERIFY2(grownKiB < 32 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
    }

    // A folder path gives false, even against the digest of no data.
    void verifyChecksumOfFolderIsFalse()
    {
        QVERIFY(!Utils::verifyChecksum(
            m_dir.path(), QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha512),
            QCryptographicHash::Sha512));
    }

    // Anything but a complete JSON object yields an empty object, including an array, invalid or
    // trailing text, an empty file and a missing file.
    void readJsonObjectFromFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("empty");

        QTest::newRow("object") << QByteArray("{\"uid\": \"abc\", \"exe_name\": \"x\"}") << "abc"
                                << false;
        QTest::newRow("array") << QByteArray("[1, 2]") << QString() << true;
        QTest::newRow("invalid JSON") << QByteArray("{\"uid\": ") << QString() << true;
        QTest::newRow("trailing garbage")
            << QByteArray("{\"uid\": \"abc\"} x") << QString() << true;
        QTest::newRow("empty file") << QByteArray("") << QString() << true;
        QTest::newRow("missing file") << QByteArray() << QString() << true;
    }

    void readJsonObjectFromFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, uid);
        QFETCH(bool, empty);

        const QString path = m_dir.filePath(QStringLiteral("package.json"));
        QFile::remove(path);
        if (!content.isNull())
            QVERIFY(writeFile(path, content));
        const QJsonObject object = Utils::readJsonObjectFromFile(path);
        QCOMPARE(object.isEmpty(), empty);
        QCOMPARE(object.value(QStringLiteral("uid")).toString(), uid);
    }

private:
    QTemporaryDir m_dir;
    QString m_program;
    QString m_link;
};

INSTALLER_TEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
