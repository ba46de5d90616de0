/*
 * Checks how a RemoteFile built from a product item JSON object and a default version reports its
 * null state, URL, decoded file name, version and SHA-512 digest. The data-driven readsItem test
 * gets its rows from three helpers, and each helper changes one key of the complete item from
 * item(). Other tests cover 64-byte digests, the system condition that goes with each file,
 * default construction, and delivering a RemoteFile through a queued signal to another thread.
 */
#include "model/remotefile.h"
#include "support/testisolation.h"

#include <QJsonDocument>
#include <QtTest>

using Model::RemoteFile;
using Model::SemanticVersion;

namespace {

// SHA-512 of the empty text.
const char Digest[] = "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                      "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

// A complete product item, changed by the given keys; an undefined value removes the key.
QJsonObject item(std::initializer_list<QPair<QString, QJsonValue>> changes = {})
{
    // Every row starts from this item, so a row fails only because of the key it changes.
    QJsonObject json {
        { "os", "linux*64" },
        { "url", "https://download.example/downloads/App%20Setup.zip" },
        { "version", "1.2.3" },
        { "checksums", QJsonObject { { "sha512", Digest } } },
    };
    // Changes apply in order, so if a key is listed twice, the last entry wins.
    for (const auto &change : changes) {
        if (change.second.isUndefined())
            json.remove(change.first);
        else
            json.insert(change.first, change.second);
    }
    return json;
}

// Builds the checksums object for the digest rows, keeping every other key of the item intact.
QJsonObject sha512(const QJsonValue &value)
{
    return QJsonObject { { "sha512", value } };
}

} // namespace

// Emits from an object living in the worker thread, so the connection must copy the RemoteFile
// across threads.
class Sender : public QObject
{
    Q_OBJECT
signals:
    void fileReady(Model::RemoteFile file);
};

class TestRemoteFile : public QObject
{
    Q_OBJECT

private slots:
    void readsItem_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<SemanticVersion>("defaultVersion");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("digest");

        // An undefined value tells item() to drop the key rather than set it.
        const QJsonValue removed(QJsonValue::Undefined);
        const SemanticVersion appVersion(2, 0, 0);
        const QByteArray digest(Digest);
        // Version and checksums are left alone, so these rows always expect "1.2.3" and the full
        // digest.
        const auto fileRow = [&](const char *name, const QJsonObject &json, bool isNull,
                                 const QString &fileName) {
            QTest::newRow(name) << json << appVersion << isNull << fileName << "1.2.3" << digest;
        };
        // The URL is left alone, so the name is always "App Setup.zip"; expected is the version's
        // toString text.
        const auto versionRow
            = [&](const char *name, const QJsonValue &version,
                  const SemanticVersion &defaultVersion, bool isNull, const char *expected) {
                  QTest::newRow(name) << item({ { "version", version } }) << defaultVersion
                                      << isNull << "App Setup.zip" << expected << digest;
              };
        // A row expects a null file exactly when its expected digest is empty, so an unreadable
        // sha512 makes the whole file null.
        const auto digestRow
            = [&](const char *name, const QJsonValue &checksums, const QByteArray &expected) {
                  QTest::newRow(name) << item({ { "checksums", checksums } }) << appVersion
                                      << expected.isEmpty() << "App Setup.zip"
                                      << "1.2.3" << expected;
              };

        fileRow("complete", item(), false, "App Setup.zip");
        fileRow("query and fragment are not part of the name",
                item({ { "url", "https://download.example/App.zip?lang=de#top" } }), false,
                "App.zip");
        fileRow("blank in the url", item({ { "url", "https://download.example/App Setup.zip" } }),
                false, "App Setup.zip");
        fileRow("encoded utf-8",
                item({ { "url", "https://download.example/Gr%C3%BC%C3%9Fe.zip" } }), false,
                QString::fromUtf8("Gr\u00fc\u00dfe.zip"));
        fileRow("backslash is an ordinary character",
                item({ { "url", "https://download.example/..%5Cup.zip" } }), false, "..\\up.zip");
        // When no safe, non-empty last path segment can be decoded, the file is expected to be
        // null with an empty name.
        fileRow("url ends with a slash", item({ { "url", "https://download.example/downloads/" } }),
                true, "");
        fileRow("url without path", item({ { "url", "https://download.example" } }), true, "");
        fileRow("url missing", item({ { "url", removed } }), true, "");
        fileRow("url not a string", item({ { "url", 42 } }), true, "");
        fileRow("encoded slash would leave the cache folder",
                item({ { "url", "https://download.example/x/..%2F..%2Fevil.zip" } }), true, "");
        fileRow("encoded parent folder", item({ { "url", "https://download.example/x/%2E%2E" } }),
                true, "");
        fileRow("parent folder", item({ { "url", "https://download.example/x/.." } }), true, "");
        fileRow("current folder", item({ { "url", "https://download.example/x/." } }), true, "");
        fileRow("encoded nul", item({ { "url", "https://download.example/a%00.zip" } }), true, "");
        // A bad os makes the file null but the name is still decoded, so the name does not depend
        // on os.
        fileRow("os missing", item({ { "os", removed } }), true, "App Setup.zip");
        fileRow("os blank", item({ { "os", "  " } }), true, "App Setup.zip");
        fileRow("os not a string", item({ { "os", true } }), true, "App Setup.zip");
        // A foreign platform still gives a complete file; platform matching is left to
        // systemCondition.
        fileRow("os of another platform is complete", item({ { "os", "windows" } }), false,
                "App Setup.zip");

        versionRow("version 4.2 reads as 4.0.2", "4.2", appVersion, false, "4.0.2");
        // Each unusable version below falls back to the default 2.0.0 and keeps the file non-null.
        versionRow("version missing", removed, appVersion, false, "2.0.0");
        versionRow("version empty", "", appVersion, false, "2.0.0");
        versionRow("version 0.0.0", "0.0.0", appVersion, false, "2.0.0");
        versionRow("version of one number", "7", appVersion, false, "2.0.0");
        versionRow("version with a suffix", "1.2.3-beta", appVersion, false, "2.0.0");
        versionRow("version as a number", 1.5, appVersion, false, "2.0.0");
        versionRow("installer default 0.0.0", removed, SemanticVersion(0, 0, 0), false, "0.0.0");
        // With a null default and no version, the file is null and the version prints as
        // "-1.-1.-1".
        versionRow("no default", removed, SemanticVersion(), true, "-1.-1.-1");

        // The digest is compared as toHex text, so upper-case input is expected to come back
        // lower-case.
        digestRow("upper-case digits", sha512(QString::fromLatin1(Digest).toUpper()), Digest);
        digestRow("digits with colons and blanks", sha512("cf:83 e1:35"), "cf83e135");
        // Pairing from the end turns "abc" into "a" and "bc", which gives the bytes 0a bc, shown
        // as "0abc".
        digestRow("odd count pairs from the end", sha512("abc"), "0abc");
        digestRow("checksums missing", removed, "");
        digestRow("checksums not an object", "cf83e135", "");
        digestRow("sha512 missing", QJsonObject { { "md5", "cf83e135" } }, "");
        digestRow("sha512 empty", sha512(""), "");
        digestRow("sha512 not a string", sha512(12), "");
        digestRow("sha512 without hexadecimal digits", sha512("xyz-!"), "");
    }

    void readsItem()
    {
        QFETCH(QJsonObject, json);
        QFETCH(SemanticVersion, defaultVersion);
        QFETCH(bool, isNull);
        QFETCH(QString, fileName);
        QFETCH(QString, version);
        QFETCH(QByteArray, digest);

        const RemoteFile file(json, defaultVersion);
        QCOMPARE(file.isNull(), isNull);
        // The raw url string is expected back even for null files; for a missing key or the number
        // 42, toString() gives an empty string.
        QCOMPARE(file.url(), json.value("url").toString());
        QCOMPARE(file.fileName(), fileName);
        QCOMPARE(file.version().toString(), version);
        QCOMPARE(file.sha512().toHex(), digest);
    }

    void fullDigestIsSixtyFourBytes()
    {
        // Digest holds 128 hex digits, which decode to 64 bytes.
        QCOMPARE(RemoteFile(item(), SemanticVersion()).sha512().size(), 64);
    }

    void conditionTravelsWithTheFile()
    {
        const RemoteFile ours(item(), SemanticVersion());
        // The item's "linux*64" should match when the first argument is 64 but not when it is 32.
        QVERIFY(ours.systemCondition().matches(64, SemanticVersion(5, 4, 0)));
        QVERIFY(!ours.systemCondition().matches(32, SemanticVersion(5, 4, 0)));

        const RemoteFile other(item({ { "os", "windows" } }), SemanticVersion());
        QVERIFY(!other.systemCondition().isNull());
        QVERIFY(!other.systemCondition().matches(64, SemanticVersion(5, 4, 0)));
    }

    void defaultIsNullAndEmpty()
    {
        const RemoteFile file;
        QVERIFY(file.isNull());
        QVERIFY(file.systemCondition().isNull());
        QVERIFY(file.url().isEmpty());
        QVERIFY(file.fileName().isEmpty());
        QVERIFY(file.version().isNull());
        QVERIFY(file.sha512().isEmpty());
    }

    void crossesThreadsInQueuedSignals()
    {
        // Registration lets queued connections copy the value; the returned id must equal the
        // compile-time one.
        QCOMPARE(qRegisterMetaType<Model::RemoteFile>("Model::RemoteFile"),
                 qMetaTypeId<Model::RemoteFile>());

        QThread worker;
        Sender sender;
        sender.moveToThread(&worker);
        RemoteFile received;
        connect(
            &sender, &Sender::fileReady, this,
            [&](const Model::RemoteFile &file) {
                // Runs through the test object's queue, so it must execute in the test thread, not
                // the worker.
                QCOMPARE(QThread::currentThread(), thread());
                received = file;
            },
            Qt::QueuedConnection);
        worker.start();
        // The sender lives in the worker, so the lambda is queued there and runs once the thread
        // started above is running.
        QMetaObject::invokeMethod(
            &sender, [&sender] { emit sender.fileReady(RemoteFile(item(), SemanticVersion())); });
        // QTRY_COMPARE spins the test thread's event loop so the queued slot can deliver the copy.
        QTRY_COMPARE(received.fileName(), QStringLiteral("App Setup.zip"));
        QVERIFY(!received.isNull());
        // The thread is stopped and joined before the QThread is destroyed, giving up after ten
        // seconds.
        worker.quit();
        QVERIFY(worker.wait(10000));
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestRemoteFile)
#include "tst_remotefile.moc"
