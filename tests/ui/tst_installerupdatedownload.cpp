/*
 * Checks that an InstallerUpdateDownload, given a network reply, a target path and a SHA-512
 * digest, leaves at the target only a body whose digest matches, and otherwise keeps what stood
 * there. All tests share one HTTPS server, which serves a random body written once into a
 * temporary root. Each test sets its route and sends a GET through the shared
 * QNetworkAccessManager. It waits for the reply's finished signal and only then calls finish(). It
 * then checks the result, the write error text and the entries of the target folder.
 */
#include "support/fulldisk.h"
#include "support/testfiles.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "ui/installerupdatedownload.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

using TestFiles::contents;
using TestFiles::entries;

// A newer installer on its way to the path the user chose: only a body whose digest matches ever
// stands at that path, and a file that stood there survives every failed download.
class TestInstallerUpdateDownload : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    // Holds the served file for the whole run; the server is started on its path in
    // initTestCase().
    QTemporaryDir root;
    // The bytes the server sends for installer.run, kept so each test can hash them for the digest
    // and compare the written file with them.
    QByteArray body;
    QNetworkAccessManager manager;

    // The digest form the download is given, against which it compares the received body.
    static QByteArray sha512(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha512);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        // 700 * 1024 = 716,800 bytes; the cut-off row's 300000 lies well below this.
        body.resize(700 * 1024);
        // A fixed seed gives the same body on every run, so a failing row can be repeated.
        QRandomGenerator generator(7);
        // bounded(256) yields 0 to 255, so every byte value can occur.
        for (char &c : body)
            c = static_cast<char>(generator.bounded(256));
        QFile file(root.filePath(QStringLiteral("installer.run")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(body), qint64(body.size()));
        file.close();
        // The server is pointed at root, where installer.run was just written and which the routes
        // below name in their file key.
        QVERIFY2(server.start(root.path()), qPrintable(server.errorString()));
        // Lets the manager's HTTPS requests to the test server succeed without a certificate
        // error.
        server.trustCaForThisProcess();
    }

    void finish_data()
    {
        // route is the JSON given to the server for /installer.run; rightDigest picks the body's
        // digest or that of other bytes; fileStoodThere puts an old file at the target first;
        // verified is what finish() and isVerified() must return.
        QTest::addColumn<QJsonObject>("route");
        QTest::addColumn<bool>("rightDigest");
        QTest::addColumn<bool>("fileStoodThere");
        QTest::addColumn<bool>("verified");

        const QJsonObject whole { { "file", "installer.run" } };
        const QJsonObject pieces { { "file", "installer.run" },
                                   { "chunk_size", 50000 },
                                   { "chunk_delay", 0.005 } };
        // 300000 lies below the body's 716,800 bytes, and the row expects no verification even
        // with the right digest.
        const QJsonObject cutOff { { "file", "installer.run" }, { "close_after", 300000 } };
        // A 404 with a short text body whose digest differs from the body's, so the download must
        // not take it for the installer even though rightDigest is true.
        const QJsonObject missing { { "status", 404 }, { "body", "not here" } };

        QTest::newRow("matching body takes the chosen name") << whole << true << false << true;
        QTest::newRow("matching body replaces the file that stood there")
            << whole << true << true << true;
        QTest::newRow("body arriving in pieces") << pieces << true << false << true;
        QTest::newRow("digest mismatch writes nothing") << whole << false << false << false;
        QTest::newRow("digest mismatch keeps the file that stood there")
            << whole << false << true << false;
        QTest::newRow("cut-off body keeps the file that stood there")
            << cutOff << true << true << false;
        QTest::newRow("error page instead of the installer") << missing << true << false << false;
    }

    void finish()
    {
        QFETCH(QJsonObject, route);
        QFETCH(bool, rightDigest);
        QFETCH(bool, fileStoodThere);
        QFETCH(bool, verified);

        // A fresh folder per row, so the entries check sees only what this row left.
        QTemporaryDir folder;
        QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
        const QString target = folder.filePath(QStringLiteral("Marrowgleam_installer.run"));
        if (fileStoodThere) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the user's old file");
        }
        QVERIFY(server.setRoute(QStringLiteral("/installer.run"), route));

        QNetworkReply *reply = manager.get(QNetworkRequest(server.url("/installer.run")));
        // Qt delivers the reply's signals only from the event loop, so the download and the spy,
        // both made before wait() runs it, miss none of them.
        InstallerUpdateDownload download(reply, target, sha512(rightDigest ? body : "other"));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));

        // finish() is called only once the reply has finished.
        QCOMPARE(download.finish(), verified);
        QCOMPARE(download.isVerified(), verified);
        // In these rows any failure comes from the network or the digest, never from writing, so
        // the write error stays empty.
        QVERIFY(download.writeErrorString().isEmpty());
        // Nothing but the chosen file, if any, is left in the folder.
        QCOMPARE(entries(folder.path()),
                 verified || fileStoodThere ? QStringList { "Marrowgleam_installer.run" }
                                            : QStringList());
        if (verified)
            QVERIFY(contents(target) == body);
        else if (fileStoodThere)
            QCOMPARE(contents(target), QByteArray("the user's old file"));
        // The test frees the reply through the event loop rather than leaving it with the shared
        // manager across rows.
        reply->deleteLater();
    }

    void unwritableFolderFailsWithItsCause()
    {
        QTemporaryDir folder;
        QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
        // A file where the folder must be: fails for root too.
        QFile blocker(folder.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A path below a regular file can never be created as a folder, whatever the user's
        // rights.
        const QString target = folder.filePath(QStringLiteral("blocker/installer.run"));

        QVERIFY(server.setRoute(QStringLiteral("/installer.run"),
                                QJsonObject { { "file", "installer.run" } }));
        QNetworkReply *reply = manager.get(QNetworkRequest(server.url("/installer.run")));
        InstallerUpdateDownload download(reply, target, sha512(body));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));

        // Unlike the rows of finish(), the failure here comes from writing, so the write error is
        // set.
        QVERIFY(!download.finish());
        QVERIFY(!download.writeErrorString().isEmpty());
        // Only the blocker remains, with no partial or temporary file beside it.
        QCOMPARE(entries(folder.path()), QStringList { "blocker" });
        reply->deleteLater();
    }

    void fullDiskFailsAndKeepsTheFileThatStoodThere_data()
    {
        QTest::addColumn<bool>("fullFileSystem");
        QTest::newRow("size limit") << false;
        QTest::newRow("full file system") << true;
    }

    // A small installer reaches the disk only at the end: a disk that is full then fails the
    // download, and the file that stood at the chosen path stays as it was.
    void fullDiskFailsAndKeepsTheFileThatStoodThere()
    {
        QFETCH(bool, fullFileSystem);
        QTemporaryDir folder;
        QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
        const QString disk = folder.filePath(QStringLiteral("disk"));
        FullFileSystem full;
        // Mounting may be impossible on this machine; then only the size-limit row runs.
        if (fullFileSystem && !full.mount(disk))
            QSKIP(qPrintable(full.errorString()));
        QVERIFY(QDir().mkpath(disk));
        const QString target = disk + QStringLiteral("/Marrowgleam_installer.run");
        QVERIFY(TestFiles::writeFile(target, "the user's old file"));
        // 4000 bytes, above the 1024-byte limit of the size-limit row.
        const QByteArray small(4000, 'i');
        QVERIFY(server.setRoute(QStringLiteral("/small.run"),
                                QJsonObject { { "body", QString::fromLatin1(small) } }));

        QNetworkReply *reply = manager.get(QNetworkRequest(server.url("/small.run")));
        InstallerUpdateDownload download(reply, target, sha512(small));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));

        bool verified = false;
        if (fullFileSystem) {
            // The file system is filled only after the transfer, so only the write inside finish()
            // meets the full disk.
            QVERIFY2(full.fill(), qPrintable(full.errorString()));
            verified = download.finish();
            // The filler is removed before the checks, so entries(disk) lists only the target and
            // the mount has room again.
            QVERIFY(QFile::remove(disk + QStringLiteral("/.filler")));
        } else {
            // Scoped to this block, the limit holds only while finish() writes: 4000 bytes exceed
            // 1024.
            const FileSizeLimit limit(1024);
            QVERIFY(limit.isActive());
            verified = download.finish();
        }

        QVERIFY(!verified);
        QVERIFY(!download.isVerified());
        QVERIFY(!download.writeErrorString().isEmpty());
        QCOMPARE(contents(target), QByteArray("the user's old file"));
        QCOMPARE(entries(disk), QStringList { "Marrowgleam_installer.run" });
        reply->deleteLater();
    }

    void goingAwayMidTransferStopsItAndLeavesNothing()
    {
        QTemporaryDir folder;
        QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
        QVERIFY(server.setRoute(QStringLiteral("/installer.run"),
                                QJsonObject { { "file", "installer.run" },
                                              { "stall", true },
                                              { "stall_after", 1000 } }));
        // QPointer turns null once the reply is deleted, which the end of the test waits for.
        QPointer<QNetworkReply> reply = manager.get(QNetworkRequest(server.url("/installer.run")));
        // Made on the heap so the test decides when it goes away, which is mid-transfer.
        auto *download = new InstallerUpdateDownload(
            reply, folder.filePath(QStringLiteral("installer.run")), sha512(body));
        QSignalSpy readyRead(reply.data(), &QIODevice::readyRead);
        // Some data has arrived, so the transfer is under way when the download is deleted.
        QVERIFY(readyRead.wait(20000));

        delete download;
        // Deleting the download aborts the reply rather than letting it run on.
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        // The reply is deleted later from the event loop, hence the waiting QTRY_VERIFY.
        QTRY_VERIFY(reply.isNull()); // released
        // The aborted transfer leaves no file, partial or temporary, in the folder.
        QCOMPARE(entries(folder.path()), QStringList());
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestInstallerUpdateDownload)
#include "tst_installerupdatedownload.moc"
