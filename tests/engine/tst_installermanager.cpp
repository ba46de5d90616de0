/*
 * Drives InstallerManager through a real CoreManager hub and reaches into InstallerManagerPrivate
 * to read or call state on the worker side. Each such access goes through onWorker, so it runs on
 * the worker thread while the test thread blocks until it is done. The tests cover the scan of the
 * base folder at start, how texts from setInstallInfoText are announced in each mode, a RemoteFile
 * signal crossing back to this thread, where the archive cache may live and what stopping removes
 * from it, step order, and the end of the worker thread. init wipes the base folder and the cache
 * name, as a file or link and as a folder, because earlier rows leave either kind there.
 */
#include "engine/coremanager.h"
#include "engine/installermanager_p.h"
#include "engine/logmanager.h"
#include "support/enginerecorder.h"
#include "support/testfiles.h"
#include "support/testisolation.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using EngineTest::logTexts;
using TestFiles::modeOf;

// The engine facade with its real worker thread and service hub: the scan of installed versions,
// the information text, signals across threads, the archive cache folder and the stop step.
class TestInstallerManager : public QObject
{
    Q_OBJECT

    static QString baseFolder() { return InstallerManager::appBaseFolderPath(); }
    // The shared location the engine prefers for its cache: the system temporary folder plus a
    // fixed name. Any user could create an entry at this name first, which cacheFolderRules relies
    // on.
    static QString cacheFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::TempLocation)
            + QStringLiteral("/Marrowgleam-installer");
    }

    // Runs fn on the worker thread and waits for it.
    template<typename Fn> static void onWorker(InstallerManager *engine, Fn fn)
    {
        // The caller must not be the worker thread itself. The test thread waits until fn has
        // returned, so locals captured by reference stay valid.
        QMetaObject::invokeMethod(InstallerManagerPrivate::get(engine), fn,
                                  Qt::BlockingQueuedConnection);
    }

    static QString tempPathOf(InstallerManager *engine)
    {
        QString path;
        // tempPath belongs to the worker object, so it is read on the worker thread and not from
        // the test thread.
        onWorker(engine, [&] { path = InstallerManagerPrivate::get(engine)->tempPath; });
        return path;
    }

    static bool ensureTempPath(InstallerManager *engine)
    {
        bool result = false;
        onWorker(engine, [&] { result = InstallerManagerPrivate::get(engine)->ensureTempPath(); });
        return result;
    }

    static void writeFile(const QString &path, const QDateTime &modified)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write("zip");
        QVERIFY(file.flush()); // a later flush would stamp the file again
        // Backdates the file for the stop step's age check. For example,
        // currentDateTime().addDays(-62) makes an archive 62 days old.
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    // Nothing listens there, so the start step's setup request never leaves this machine.
    static QUrl unreachableSetupUrl()
    {
        return QUrl(QStringLiteral("https://127.0.0.1:1/setup.json"));
    }
    static void keepSetupRequestLocal(CoreManager *hub)
    {
        // Both the stable and the beta URL point at the unreachable address, so the request stays
        // local whichever one the engine picks.
        InstallerManagerPrivate::get(hub->installer())->setupJsonUrl
            = unreachableSetupUrl().toString();
        InstallerManagerPrivate::get(hub->installer())->betaSetupJsonUrl
            = unreachableSetupUrl().toString();
    }

    static void stopAndWait(CoreManager *hub)
    {
        // The spy exists before stop(), so the stopped signal cannot be missed. Exactly one
        // emission is required.
        QSignalSpy stopped(InstallerManagerPrivate::get(hub->installer()),
                           &InstallerManagerPrivate::stopped);
        hub->installer()->stop();
        QVERIFY(hub->installer()->waitForWorker(10000));
        QCOMPARE(stopped.size(), 1);
    }

private slots:
    void init()
    {
        // Earlier rows of cacheFolderRules can leave a plain file or a symbolic link at the cache
        // name. It is removed first as a file or link, then as a folder.
        QDir(baseFolder()).removeRecursively();
        QFile::remove(cacheFolder());
        QDir(cacheFolder()).removeRecursively();
    }

    void scanListsVersionFolders_data()
    {
        QTest::addColumn<QStringList>("entries"); // name, "file:name", "link:name", or "" for none
        QTest::addColumn<QStringList>("versions"); // folder names, ascending by version

        // A single empty entry means the base folder is never made. An empty list makes it and
        // leaves it empty.
        QTest::newRow("no base folder") << QStringList { QString() } << QStringList();
        QTest::newRow("empty base folder") << QStringList() << QStringList();
        // 10.0.0 comes after 2.0.1 in the expected list, so the order is by version, not by name.
        QTest::newRow("versions sorted, non-versions passed over")
            << QStringList { "1.2.3", "2.0.1", "notes", "10.0.0" }
            << QStringList { "1.2.3", "2.0.1", "10.0.0" };
        // Only names the installer itself gives version folders count; the user's copies and
        // notes beside them are not versions, whatever they begin with.
        QTest::newRow("look-alike names are no versions")
            << QStringList { "1.0.0",  "1.0.0-backup", "2.0.0.bak",      "0.1.0 notes",
                             "4.2",    "2.0.1-beta",   "1.5.0b",         "01.0.0",
                             " 3.0.0", "9.9.9 ",       "99999999999.0.0" }
            << QStringList { "1.0.0" };
        // A leading dot, a regular file, or a link pointing at the valid 1.0.0 folder all drop
        // out. Only a real folder with a version name counts.
        QTest::newRow("hidden folder, file and symbolic link are not versions")
            << QStringList { "1.0.0", ".1.0.0", "file:3.0.0", "link:5.0.0" }
            << QStringList { "1.0.0" };
    }

    void scanListsVersionFolders()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, versions);
        if (entries != QStringList { QString() })
            QVERIFY(QDir().mkpath(baseFolder()));
        for (const QString &entry : entries) {
            if (entry.isEmpty())
                continue;
            // section(':', -1) strips the prefix, so link:5.0.0 becomes 5.0.0. Names without a
            // colon come back whole.
            const QString path = baseFolder() + QLatin1Char('/') + entry.section(':', -1);
            if (entry.startsWith("file:"))
                writeFile(path, QDateTime::currentDateTime());
            else if (entry.startsWith("link:"))
                QVERIFY(QFile::link(baseFolder() + "/1.0.0", path));
            else
                QVERIFY(QDir().mkpath(path));
        }

        CoreManager hub(Installer::Install);
        keepSetupRequestLocal(&hub);
        // The spy exists before start(), so the scan's signal is counted however fast the worker
        // is.
        QSignalSpy scanned(hub.installer(), &InstallerManager::installedVersionsChanged);
        hub.start();
        // The worker may report before the wait begins: wait on the count, not for a new signal.
        QTRY_VERIFY_WITH_TIMEOUT(!scanned.isEmpty(), 30000);
        EngineTest::waitUntilIdle(&hub);
        // Once the worker is idle, exactly one report is required from the start step, even when
        // nothing was found.
        QCOMPARE(scanned.size(), 1);

        const QList<Model::InstalledVersion> found = hub.installer()->installedVersions();
        QStringList names;
        for (const Model::InstalledVersion &version : found)
            names << QFileInfo(version.absoluteFolderPath()).fileName();
        QCOMPARE(names, versions);
        // Neighbours must be strictly ascending, so two entries for the same version would fail
        // here.
        for (int i = 1; i < found.size(); ++i)
            QVERIFY(found.at(i - 1) < found.at(i));

        QTRY_VERIFY(logTexts(&hub).contains(QStringLiteral("Installer started")));
        // Logged as listed, in name order.
        QStringList listed = versions;
        // The log follows plain string order. For the sorted row that gives 1.2.3, 10.0.0, 2.0.1,
        // while installedVersions gives 1.2.3, 2.0.1, 10.0.0.
        std::sort(listed.begin(), listed.end());
        QStringList expectedLines;
        for (const QString &name : qAsConst(listed))
            expectedLines
                << QStringLiteral("Found installation at '%1/%2'").arg(baseFolder(), name);
        QCOMPARE(logTexts(&hub).filter(QStringLiteral("Found installation")), expectedLines);
        // Nothing can be fetched from the unreachable setup URL, so no available version is known.
        QVERIFY(hub.installer()->availableVersion().isNull());
    }

    void installInfoText_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("announced");
        // Install mode announces a text only when it differs from the previous one: a, a, b, a
        // gives a, b, a.
        QTest::newRow("install mode announces changes only")
            << int(Installer::Install) << QStringList { "a", "a", "b", "a" }
            << QStringList { "a", "b", "a" };
        // In update and uninstall modes, texts are neither announced nor stored.
        QTest::newRow("update mode keeps no text")
            << int(Installer::Update) << QStringList { "a", "b" } << QStringList();
        QTest::newRow("uninstall mode keeps no text")
            << int(Installer::Uninstall) << QStringList { "a" } << QStringList();
    }

    void installInfoText()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, announced);
        CoreManager hub { Installer::Mode(mode) };
        InstallerManager *engine = hub.installer();
        QSignalSpy changed(engine, &InstallerManager::installInfoTextChanged);
        // Set from the GUI thread, as the callback API does.
        for (const QString &text : texts)
            engine->setInstallInfoText(text);
        // Collects the first argument of each installInfoTextChanged emission seen so far.
        const auto got = [&changed] {
            QStringList texts;
            for (const QList<QVariant> &signal : qAsConst(changed))
                texts << signal.at(0).toString();
            return texts;
        };
        // Every text is handled on the worker; once it is idle, nothing further can arrive.
        QTRY_COMPARE(got(), announced);
        // An empty blocking call returns only after the worker has handled everything posted
        // before it. processEvents then delivers signals still queued here, so a late extra
        // announcement would fail the second comparison.
        onWorker(engine, [] {});
        QCoreApplication::processEvents();
        QCOMPARE(got(), announced);
        QString stored;
        onWorker(engine, [&] {
            // installInfoText is read under the private object's mutex, which guards it.
            QMutexLocker locker(&InstallerManagerPrivate::get(engine)->mutex);
            stored = InstallerManagerPrivate::get(engine)->installInfoText;
        });
        // The stored text is the last one announced, or empty in modes that keep none.
        QCOMPARE(stored, announced.isEmpty() ? QString() : announced.last());
    }

    void remoteFileCrossesThreads()
    {
        CoreManager hub(Installer::Install);
        InstallerManager *engine = hub.installer();
        const QJsonObject item { { "os", "linux" },
                                 { "url", "https://127.0.0.1/files/installer-2.0.0.run" },
                                 { "version", "2.0.0" },
                                 { "checksums", QJsonObject { { "sha512", "abcd" } } } };
        QList<Model::RemoteFile> received;
        QThread *receiverThread = nullptr;
        // The context object is this test object, so the emission from the worker is queued and
        // the lambda runs on the test thread, which is checked below.
        connect(engine, &InstallerManager::installerUpdateAvailable, this,
                [&](const Model::RemoteFile &file) {
                    received << file;
                    receiverThread = QThread::currentThread();
                });
        onWorker(engine, [&] {
            emit engine->installerUpdateAvailable(
                Model::RemoteFile(item, Model::SemanticVersion()));
        });
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(receiverThread, QThread::currentThread());
        QVERIFY(!received.at(0).isNull());
        // The file name is the last segment of the url, and the sha512 is the hex text decoded to
        // bytes.
        QCOMPARE(received.at(0).fileName(), QStringLiteral("installer-2.0.0.run"));
        QCOMPARE(received.at(0).version().toString(), QStringLiteral("2.0.0"));
        QCOMPARE(received.at(0).sha512(), QByteArray::fromHex("abcd"));
    }

    void cacheFolderRules_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("elsewhere"); // the cache goes to the user's own cache folder

        QTest::newRow("missing folder is made") << "none" << false;
        QTest::newRow("own folder open to everybody is narrowed") << "wide" << false;
        QTest::newRow("symbolic link to an own folder is passed by") << "link" << true;
        QTest::newRow("plain file in its place is passed by") << "file" << true;
        QTest::newRow("folder of another user is passed by") << "foreign" << true;
    }

    // The cache lives in a folder other users can write to: only a real folder of this user
    // is trusted there. Anything else at the name is left as it is, the cache goes to a private
    // folder in the user's own cache folder, and the stop step cleans only that.
    void cacheFolderRules()
    {
        QFETCH(QString, setup);
        QFETCH(bool, elsewhere);

        QTemporaryDir outside;
        QVERIFY2(outside.isValid(), qPrintable(outside.errorString()));
        // Two months old, which is old enough for the stop step to remove it. If oldFile survives
        // in a passed-by row, the stop step left that entry alone.
        const QDateTime old = QDateTime::currentDateTime().addMonths(-2);
        QString oldFile = cacheFolder() + QStringLiteral("/old.zip");
        if (setup == "wide" || setup == "foreign") {
            QVERIFY(QDir().mkpath(cacheFolder()));
            // Everyone may write to the folder. In the wide row the engine keeps the folder but
            // narrows it to 0700.
            QVERIFY(::chmod(QFile::encodeName(cacheFolder()).constData(), 0777) == 0);
            writeFile(oldFile, old);
        } else if (setup == "link") {
            // The link points to this same user's temporary folder, so only the fact that it is a
            // link makes the engine pass it by.
            QVERIFY(QFile::link(outside.path(), cacheFolder()));
            oldFile = outside.filePath(QStringLiteral("old.zip"));
            writeFile(oldFile, old);
        } else if (setup == "file") {
            oldFile = cacheFolder();
            writeFile(oldFile, old);
        }
        if (setup == "foreign") {
            const passwd *nobody = ::getpwnam("nobody");
            // Giving the folder away needs root and a nobody account. Without them the row is
            // skipped, and the next init removes the folder made above.
            if (::geteuid() != 0 || !nobody)
                QSKIP("giving a folder to another user needs root and the user nobody");
            QVERIFY(::chown(QFile::encodeName(cacheFolder()).constData(), nobody->pw_uid,
                            nobody->pw_gid)
                    == 0);
        }
        const int modeBefore = modeOf(setup == "link" ? outside.path() : cacheFolder());
        // The fallback uses the same folder name under XDG_CACHE_HOME.
        const QString privateFolder
            = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Marrowgleam-installer");
        const QString expected = elsewhere ? privateFolder : cacheFolder();

        CoreManager hub(Installer::Install);
        QVERIFY(ensureTempPath(hub.installer()));
        QCOMPARE(tempPathOf(hub.installer()), expected);
        // Whichever folder is used ends up with mode 0700, whether it was made new or narrowed
        // from 0777.
        QCOMPARE(modeOf(expected), 0700);
        // A plain file has no folder mode to compare, so that row is left out.
        if (elsewhere && setup != "file") {
            // Passed-by folders keep their mode.
            QCOMPARE(modeOf(setup == "link" ? outside.path() : cacheFolder()), modeBefore);
        }

        stopAndWait(&hub);
        // The folder in use holds no recent archive, so stopping removes it completely.
        QVERIFY(!QFileInfo::exists(expected));
        if (elsewhere)
            QVERIFY2(QFileInfo::exists(oldFile), "a passed-by entry was cleaned");
        if (setup == "foreign")
            QDir(cacheFolder()).removeRecursively();
        // Clears a link or file left at the name, so the next row starts clean.
        QFile::remove(cacheFolder());
    }

    // The check is made on each call, not once per hub. The same hub moves to the private folder
    // when a link replaces the folder, and moves back once the link is gone.
    void cacheFolderIsCheckedOnEveryCall()
    {
        CoreManager hub(Installer::Install);
        QVERIFY(ensureTempPath(hub.installer()));
        QCOMPARE(tempPathOf(hub.installer()), cacheFolder());
        QVERIFY(QDir(cacheFolder()).removeRecursively());
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), cacheFolder()));
        QVERIFY(ensureTempPath(hub.installer()));
        QVERIFY(tempPathOf(hub.installer()) != cacheFolder());
        // The engine leaves the link in place and does not replace it with a folder.
        QVERIFY(QFileInfo(cacheFolder()).isSymLink());
        QFile::remove(cacheFolder());
        QVERIFY(ensureTempPath(hub.installer()));
        QCOMPARE(tempPathOf(hub.installer()), cacheFolder());
        QVERIFY(QFileInfo(cacheFolder()).isDir());
    }

    void emptyPrefixHasNoCache()
    {
        CoreManager hub(Installer::Install);
        InstallerManagerPrivate::get(hub.installer())->prefix.clear(); // before any step is posted
        // With the prefix cleared, ensureTempPath fails and tempPath stays empty; there is no
        // fallback folder in this case.
        QVERIFY(!ensureTempPath(hub.installer()));
        QString path;
        onWorker(hub.installer(),
                 [&] { path = InstallerManagerPrivate::get(hub.installer())->tempPath; });
        QVERIFY(path.isEmpty());
    }

    void stopCleansOldArchives_data()
    {
        QTest::addColumn<bool>("used");
        QTest::addColumn<QList<int>>("ageInDays");
        QTest::addColumn<QStringList>("remaining"); // empty with folderRemoved
        QTest::addColumn<bool>("folderRemoved");

        // File i.zip gets ageInDays[i]. A 62-day archive goes and a 0-day one stays, so only 1.zip
        // remains.
        QTest::newRow("old archive goes, recent one stays")
            << true << QList<int> { 62, 0 } << QStringList { "1.zip" } << false;
        QTest::newRow("only old archives: folder goes too")
            << true << QList<int> { 62, 40 } << QStringList() << true;
        // 29 days is kept while 40 days goes in the row above, so the age limit lies between the
        // two.
        QTest::newRow("a month less a day is kept")
            << true << QList<int> { 29 } << QStringList { "0.zip" } << false;
        // Without ensureTempPath in this run, stop leaves the folder alone, even with archives 400
        // days old.
        QTest::newRow("cache not used in this run is left alone")
            << false << QList<int> { 62, 400 } << QStringList { "0.zip", "1.zip" } << false;
    }

    void stopCleansOldArchives()
    {
        QFETCH(bool, used);
        QFETCH(QList<int>, ageInDays);
        QFETCH(QStringList, remaining);
        QFETCH(bool, folderRemoved);

        QVERIFY(QDir().mkpath(cacheFolder()));
        for (int i = 0; i < ageInDays.size(); ++i) {
            writeFile(cacheFolder() + QStringLiteral("/%1.zip").arg(i),
                      QDateTime::currentDateTime().addDays(-ageInDays.at(i)));
        }
        CoreManager hub(Installer::Install);
        if (used)
            QVERIFY(ensureTempPath(hub.installer()));
        stopAndWait(&hub);

        // Either the folder is gone, or it exists and holds exactly the remaining files in name
        // order.
        QCOMPARE(QFileInfo::exists(cacheFolder()), !folderRemoved);
        if (!folderRemoved)
            QCOMPARE(QDir(cacheFolder()).entryList(QDir::Files, QDir::Name), remaining);
        // The log takes lines in on this thread's event loop.
        QTRY_COMPARE(logTexts(&hub).contains(QStringLiteral("Removing temporary path")),
                     folderRemoved);
    }

    void stepsRunInPostedOrder()
    {
        CoreManager hub(Installer::Install);
        keepSetupRequestLocal(&hub);
        InstallerManager *engine = hub.installer();
        QStringList order;
        QMutex lock;
        engine->install();
        InstallerManagerPrivate *worker = InstallerManagerPrivate::get(engine);
        // A zero timer with the worker as context runs on the worker thread after the steps
        // already queued there. order is shared with the stopped handler, so both write under
        // lock.
        QTimer::singleShot(0, worker, [&] {
            // The install step ran before: it has begun preparing.
            QMutexLocker locker(&lock);
            order << (worker->state == InstallerManagerPrivate::Preparing ? "preparing" : "idle");
        });
        QSignalSpy stopped(InstallerManagerPrivate::get(engine), &InstallerManagerPrivate::stopped);
        // A direct connection runs on the emitting worker thread, so stopped is recorded at the
        // moment it is emitted.
        connect(
            InstallerManagerPrivate::get(engine), &InstallerManagerPrivate::stopped,
            InstallerManagerPrivate::get(engine),
            [&] {
                QMutexLocker locker(&lock);
                order << "stopped";
            },
            Qt::DirectConnection);
        engine->stop();
        QVERIFY(engine->waitForWorker(10000));
        QMutexLocker locker(&lock);
        // The expected sequence means the install step ran, then the timer, then the stop step, in
        // the order they were posted.
        QCOMPARE(order, (QStringList { "preparing", "stopped" }));
    }

    void workerThreadEndsAfterStop()
    {
        CoreManager hub(Installer::Install);
        InstallerManager *engine = hub.installer();
        // QPointer turns null once the thread object is deleted, which is how the test sees the
        // finished thread release itself.
        QPointer<QThread> thread = engine->workerThread();
        QVERIFY(thread && thread->isRunning());
        QVERIFY(!engine->waitForWorker(50)); // still running: no stop yet
        stopAndWait(&hub);
        // The finished thread releases itself; waiting stays safe after that.
        QTRY_VERIFY(thread.isNull());
        QVERIFY(engine->waitForWorker(10));
    }

    // The hub goes away with steps still queued or running: its worker thread has ended by
    // the time it is gone, so nothing runs on against freed objects.
    void closingDuringWorkEndsTheWorkerFirst()
    {
        // Twenty rounds, with events processed only on odd ones. Teardown is tried both with
        // queued work undelivered on this thread and with some of it delivered.
        for (int i = 0; i < 20; ++i) {
            auto hub = EngineTest::makeCore(unreachableSetupUrl(), Installer::Install);
            QAtomicInt ended = 0;
            // A direct connection sets the flag on the thread that emits finished. This thread's
            // event loop does not run before the check.
            connect(
                hub->installer()->workerThread(), &QThread::finished, this,
                [&ended] { ended.storeRelaxed(1); }, Qt::DirectConnection);
            // Queues an API call, the start step, a text, an installation and a stop, without
            // waiting for any of them.
            hub->callApi(QStringLiteral("started"), false);
            hub->start();
            hub->installer()->setInstallInfoText(QStringLiteral("text"));
            hub->startInstallation();
            hub->installer()->stop();
            if (i % 2)
                QCoreApplication::processEvents();
            // Destroying the hub must end the worker thread before it returns, so the flag is
            // already set when it is checked.
            hub.reset();
            QCOMPARE(ended.loadRelaxed(), 1);
        }
    }
};

INSTALLER_TEST_MAIN(TestInstallerManager)
#include "tst_installermanager.moc"
